#pragma once
// The domain administration calls of the test site's "DomainManager" (the Domain page's calls): "AddSubSite"
// (checks the login name and the password digest of the site to add; the new site joins the connected site
// as a child), "RemoteDeleteSubSite" and "RemoteExtractFromParentSite" (answer {Success} true or false, or
// fail, as a knob says), "DeleteSubSite" and "ExtractFromParentSite" (change the domain "GetSites" gives from
// then on). Every request is recorded. "GetSites" answers the site's own domain until a change or a knob
// needs another tree, so the site's own domain knobs keep working.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

class TQZTestSite;

// How the notification calls answer.
enum class TQZTestNotifyAnswer { Success, NoSuccess, Failure };

// {0D0A1000-0000-0000-0000-00000000000A}: the parent the connected site gets with SetConnectedSiteParent.
inline constexpr TGUID kQZTestDomainParentSiteID{0x0D0A1000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x0A}};
// {0D0A3000-0000-0000-0000-00000000000A}: the site with long names (SetLongNamesSite).
inline constexpr TGUID kQZTestLongNamesSiteID{0x0D0A3000, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x0A}};

class TQZTestDomainAdmin {
  public:
    // Registers the calls with every server of the site (which must outlive this object's use).
    explicit TQZTestDomainAdmin(TQZTestSite& site);

    // Knobs (they shape the tree until the first change; a change keeps the tree it made).
    void SetNotifyAnswer(TQZTestNotifyAnswer answer);
    // A further child of the connected site with four servers whose names are long.
    void SetLongNamesSite(bool on);
    // The connected site hangs below a parent site "Head office" (one server).
    void SetConnectedSiteParent(bool on);

    // Forgets the changes and the recorded requests (the knobs stay).
    void Reset();
    // The requests of one procedure in arrival order.
    std::vector<IQZDataPtr> Requests(const std::string& procName);
    // The tree "GetSites" gives now.
    IQZDataPtr Domain();
    // The number of sites added with "AddSubSite" so far.
    int32_t AddedSites();

  private:
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);
    // Under m_lock: the tree to change (made from the current answer at the first change).
    IQZDataPtr Tree();
    IQZDataPtr ShapedBase();

    TQZTestSite& m_site;
    std::mutex m_lock;
    IQZDataPtr m_tree;
    TQZTestNotifyAnswer m_notify = TQZTestNotifyAnswer::Success;
    bool m_longNames = false;
    bool m_parent = false;
    int32_t m_added = 0;
    std::vector<std::pair<std::string, IQZDataPtr>> m_requests;
};
