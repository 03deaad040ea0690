/*
 * Keeps one shared root pointer, replaced whole on each load and read under the same lock; lookups
 * go through that pointer, and a failed server call falls back to a locally built root.
 */
#include "sitecomponents/QZClientDomainManager.h"

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"

void TQZClientDomainManager::Refresh() {
    TQZClientSiteComponent::Refresh();
    LoadDomain(0);
}

IQZDomainSitePtr TQZClientDomainManager::FindRootSite() {
    // The lock covers only copying the pointer, so callers search the tree without holding it.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_root;
}

IQZDomainSitePtr TQZClientDomainManager::GetRootSite() {
    IQZDomainSitePtr root = FindRootSite();
    if (!root) throw EQZClientDomainManager("Invalid root site.");
    return root;
}

IQZDomainSitePtr TQZClientDomainManager::FindOwnSite() {
    IQZDomainSitePtr root = GetRootSite();
    IQZDomainSitePtr own;
    // The search's own result is not used: own stays nil unless the call fills it.
    root->FindSite(GetSiteID(), own);
    return own;
}

IQZDomainSitePtr TQZClientDomainManager::GetOwnSite() {
    IQZDomainSitePtr own = FindOwnSite();
    if (!own) throw EQZClientDomainManager("Invalid own site.");
    return own;
}

void TQZClientDomainManager::SetRoot(IQZDomainSitePtr root) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_root = std::move(root);
}

void TQZClientDomainManager::LoadDomain(uint8_t domainMode) {
    switch (domainMode) {
    case 0:
        try {
            IQZDataPtr answer = CallProc("GetSites", nullptr, kQZComponentCallTimeout);
            // Thrown inside the try, so a nil answer ends in the fallback below, not at the
            // caller.
            if (!answer) throw EQZClientDomainManager("Invalid root site.");
            SetRoot(TQZDomainSite::CreateFromQZData(*answer));
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            // An exception from here does reach the caller, and the previous root stays.
            BuildDomainFromSite();
        }
        break;
    case 1:
        BuildDomainFromSite();
        break;
    default:
        throw EQZClientDomainManager("Invalid DomainMode");
    }
}

void TQZClientDomainManager::BuildDomainFromSite() {
    IQZSiteConnectionPtr site = GetSiteConnection();
    SetRoot(TQZDomainSite::CreateFromValues(site->GetSiteID(), GUID_NULL, site->GetDisplayName(),
                                            site->GetDescription()));
}
