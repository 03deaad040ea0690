/*
 * Forwards a component's procedure calls and right tests to its site connection, adding the
 * component's own ID to each procedure call. Every forwarding method goes through
 * GetSiteConnection, which raises an error when there is no connection. The SafeCall variants wrap
 * the plain calls, log the exception and return null instead.
 */
#include "sitecomponents/QZClientSiteComponent.h"

#include "foundation/QZDebugLog.h"

// Accepts a null connection; the error is raised on first use.
TQZClientSiteComponent::TQZClientSiteComponent(IQZSiteConnectionPtr siteConnection)
    : m_siteConnection(std::move(siteConnection)) {}

IQZSiteConnectionPtr TQZClientSiteComponent::GetSiteConnection() const {
    if (!m_siteConnection) throw EQZClientSiteComponent(GetComponentID() + " SiteConnection not available.");
    return m_siteConnection;
}

TGUID TQZClientSiteComponent::GetSiteID() {
    return GetSiteConnection()->GetSiteID();
}

IQZDataPtr TQZClientSiteComponent::CallProc(const std::string& procName, const IQZDataPtr& data,
                                            int32_t timeout) {
    // GetComponentID is virtual, so the derived class decides which server component is addressed.
    return GetSiteConnection()->CallComponentProc(GetComponentID(), procName, data, timeout);
}

IQZDataPtr TQZClientSiteComponent::CallProcCompressed(const std::string& procName, const IQZDataPtr& data,
                                                      int32_t timeout) {
    return GetSiteConnection()->CallComponentProcCompressed(GetComponentID(), procName, data, timeout);
}

IQZDataPtr TQZClientSiteComponent::CallServerProc(const TGUID& serverID, const std::string& procName,
                                                  const IQZDataPtr& data, int32_t timeout) {
    return GetSiteConnection()->CallServerComponentProc(serverID, GetComponentID(), procName, data, timeout);
}

namespace {

// Logs the names of component, procedure and caller with the exception, but not the call's data.
void LogSafeCallError(const std::string& componentID, const std::string& procName,
                      const std::source_location& loc, const std::exception& e) {
    DebugPrintFmt("SafeCall %s.%s error in %s: %s", {componentID, procName, ProcName(loc),
                                                     Format("%s: %s", {ExceptionClassName(e), e.what()})});
}

} // namespace

// A missing connection is raised inside the try block too, so it also ends as a log entry and
// null. Callers must test the result before use, and should take CallProc when they need the
// reason for a failure.
IQZDataPtr TQZClientSiteComponent::SafeCallProc(const std::string& procName, const IQZDataPtr& data,
                                                int32_t timeout, std::source_location loc) {
    try {
        return CallProc(procName, data, timeout);
    } catch (const std::exception& e) {
        LogSafeCallError(GetComponentID(), procName, loc, e);
        return nullptr;
    }
}

IQZDataPtr TQZClientSiteComponent::SafeCallServerProc(const TGUID& serverID, const std::string& procName,
                                                      const IQZDataPtr& data, int32_t timeout,
                                                      std::source_location loc) {
    try {
        return CallServerProc(serverID, procName, data, timeout);
    } catch (const std::exception& e) {
        LogSafeCallError(GetComponentID(), procName, loc, e);
        return nullptr;
    }
}

// TQZClientSecurityManager overrides this with a test against its own role, but leaves HasAnyRight
// to the connection.
bool TQZClientSiteComponent::HasRight(const std::string& rightPath) {
    return GetSiteConnection()->HasRight(rightPath);
}

bool TQZClientSiteComponent::HasAnyRight(std::span<const std::string> rightPaths) {
    return GetSiteConnection()->HasAnyRight(rightPaths);
}
