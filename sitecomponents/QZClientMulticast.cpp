/*
 * Holds the set of multicast sites in memory and mirrors it to the settings section. Construction
 * loads the set, lookups read memory only, and a change rewrites the stored list. Load and Save
 * take the list's lock before the section, and that order must stay the same in both to rule out a
 * deadlock.
 */
#include "sitecomponents/QZClientMulticast.h"

#include "comm/QZConfigStorage.h"
#include "foundation/QZDataRead.h"

TQZClientMulticast* ClientMulticast = nullptr;

namespace {
constexpr const char* kSectionClientMulticast = "ClientMulticast";
} // namespace

TQZClientMulticast::TQZClientMulticast(TQZConfig* config) : m_config(config) {
    Load();
}

// Resolved at each call, so without a store of its own the object follows the current LocalConfig.
TQZConfig& TQZClientMulticast::Config() const {
    if (TQZConfig* config = m_config ? m_config : LocalConfig) return *config;
    throw Exception("Local configuration not available.");
}

void TQZClientMulticast::Load() {
    TQZListLocker locker(m_sites);
    TQZStorageAccess section(Config(), kSectionClientMulticast, TQZStorageAccess::Read);
    m_sites.Clear();
    // Looked up without creating anything: the section is only read here.
    const IQZDataPtr sites = FindQZData(FindQZData(section.Data(), "MulticastEnabled"), "Sites");
    if (!sites) return;
    for (int32_t i = 0; i < sites->GetCount(); ++i)
        if (sites->GetDataTypeByIndex(i) == dtGUID) m_sites.Add(sites->GetGUIDByIndex(i));
}

void TQZClientMulticast::Save() {
    TQZListLocker locker(m_sites);
    TQZStorageAccess section(Config(), kSectionClientMulticast, TQZStorageAccess::Write);
    IQZDataPtr sites = section->SetNewQZData("MulticastEnabled")->SetNewQZData("Sites");
    for (int32_t i = 0; i < m_sites.GetCount(); ++i)
        sites->AddGUID(m_sites.GetItem(i));
}

bool TQZClientMulticast::IsMulticastEnabled(const TGUID& siteID) {
    TQZListLocker locker(m_sites);
    return m_sites.IndexOf(siteID) >= 0;
}

void TQZClientMulticast::SetMulticastEnabled(const TGUID& siteID, bool enabled) {
    // Held across the search, the change and Save, which locks the list again; the lock must
    // therefore be re-entrant.
    TQZListLocker locker(m_sites);
    const int32_t index = m_sites.IndexOf(siteID);
    if (enabled && index < 0)
        m_sites.Add(siteID);
    else if (!enabled && index >= 0)
        m_sites.Delete(index);
    Save();
}

void InitClientMulticast() {
    delete ClientMulticast;
    // Cleared before the construction, which throws when no store exists; the global would
    // otherwise point to the freed object.
    ClientMulticast = nullptr;
    ClientMulticast = new TQZClientMulticast();
}

void DoneClientMulticast() {
    TQZClientMulticast* multicast = ClientMulticast;
    ClientMulticast = nullptr;
    delete multicast;
}
