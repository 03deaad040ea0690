#pragma once
// The operator's per-site choice of receiving live video by multicast: the set of site IDs for which it is
// on, kept in the "ClientMulticast" section of the local settings store as
// {"MulticastEnabled": {"Sites": one unnamed GUID item per site}}.
#include "foundation/QZGuid.h"
#include "foundation/QZList.h"

class TQZConfig;

class TQZClientMulticast {
  public:
    // Config: the store to keep the set in (nullptr: the process-wide store). Loads at once.
    explicit TQZClientMulticast(TQZConfig* config = nullptr);

    // Replaces the set by the section's content; a section without "MulticastEnabled" gives an empty set.
    void Load();
    // Rewrites "MulticastEnabled" from the set, in the order of adding; the store saves itself later.
    void Save();
    bool IsMulticastEnabled(const TGUID& siteID);
    // Adds or removes the site as needed, then always saves.
    void SetMulticastEnabled(const TGUID& siteID, bool enabled);
    void Lock() { m_sites.Lock(); }
    void Unlock() { m_sites.Unlock(); }

  private:
    TQZConfig& Config() const;

    TQZConfig* m_config;
    TQZGUIDList m_sites;
};

// The process-wide preference, made by InitClientMulticast and freed by DoneClientMulticast.
extern TQZClientMulticast* ClientMulticast;
void InitClientMulticast();
void DoneClientMulticast();
