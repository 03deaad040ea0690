#pragma once
// The base of every per-site manager: bound to its site connection, registered there under its component
// ID, and calling procedures of its server component through it. Refresh and SiteDisconnecting are the two
// calls a component receives from its site connection.
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <utility>

#include "comm/QZClientComponent.h"
#include "comm/QZSiteConnection.h"

QZ_EXCEPTION_CLASS(EQZClientSiteComponent, EQZClientComponent)

class TQZClientSiteComponent : public TQZClientComponent, public IQZClientSiteComponent {
  public:
    explicit TQZClientSiteComponent(IQZSiteConnectionPtr siteConnection);

    std::string GetComponentID() const override = 0;
    // EQZClientSiteComponent "<ComponentID> SiteConnection not available." without one.
    IQZSiteConnectionPtr GetSiteConnection() const;
    TGUID GetSiteID() override;
    void Refresh() override {}
    void SiteDisconnecting() override {}
    IQZDataPtr CallProc(const std::string& procName, const IQZDataPtr& data, int32_t timeout) override;
    IQZDataPtr CallProcCompressed(const std::string& procName, const IQZDataPtr& data,
                                  int32_t timeout) override;
    IQZDataPtr CallServerProc(const TGUID& serverID, const std::string& procName, const IQZDataPtr& data,
                              int32_t timeout) override;
    IQZDataPtr SafeCallProc(const std::string& procName, const IQZDataPtr& data, int32_t timeout,
                            std::source_location loc = std::source_location::current()) override;
    IQZDataPtr SafeCallServerProc(const TGUID& serverID, const std::string& procName, const IQZDataPtr& data,
                                  int32_t timeout,
                                  std::source_location loc = std::source_location::current()) override;
    bool HasRight(const std::string& rightPath) override;
    bool HasAnyRight(std::span<const std::string> rightPaths) override;
    IQZDataPtr GetComponentDebugInfo() override { return GetDebugInfo(); }

  private:
    IQZSiteConnectionPtr m_siteConnection;
};

// Makes a component of class T on the site connection (further arguments go to T's constructor) and files
// it there; fails like GetSiteConnection when there is none.
template <class T, class... Args>
std::shared_ptr<T> CreateSiteComponent(const IQZSiteConnectionPtr& siteConnection, Args&&... args) {
    auto component = std::make_shared<T>(siteConnection, std::forward<Args>(args)...);
    component->GetSiteConnection()->AddSiteComponent(component);
    return component;
}
