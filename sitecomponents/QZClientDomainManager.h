#pragma once
// The domain manager: the site component of "DomainManager". It holds the domain tree of sites as the
// connected site sees it and finds the connected site's own node in it. When the server cannot deliver a
// domain, it builds a domain of one site from the site manager's values, so the rest of the client always
// finds at least its own site.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comm/QZDomainSite.h"
#include "sitecomponents/QZClientSiteComponent.h"

QZ_EXCEPTION_CLASS(EQZClientDomainManager, EQZClientSiteComponent)

class TQZClientDomainManager : public TQZClientSiteComponent {
  public:
    using TQZClientSiteComponent::TQZClientSiteComponent;

    std::string GetComponentID() const override { return "DomainManager"; }
    // LoadDomain(0).
    void Refresh() override;

    // EQZClientDomainManager "Invalid root site." before the first load.
    IQZDomainSitePtr GetRootSite();
    // Nil before the first load.
    IQZDomainSitePtr FindRootSite();
    // The connected site's node; "Invalid root site." before the first load, "Invalid own site." when the
    // tree does not hold it.
    IQZDomainSitePtr GetOwnSite();
    // Nil when the tree does not hold the connected site; "Invalid root site." before the first load.
    IQZDomainSitePtr FindOwnSite();
    // 0: "GetSites" (300 s); a failing call or an unreadable answer is logged and mode 1 follows.
    // 1: a domain of the connected site alone, from the site manager's values.
    // Any other mode raises "Invalid DomainMode" and keeps the previous root.
    void LoadDomain(uint8_t domainMode);

  private:
    void BuildDomainFromSite();
    void SetRoot(IQZDomainSitePtr root);

    std::mutex m_lock;
    IQZDomainSitePtr m_root;
};
