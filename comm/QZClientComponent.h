#pragma once
// Component calls: one request that reaches a procedure of a server component ("CallRegisteredProc" on the
// server the client is logged on to, "CallRegisteredProcLocal" on one chosen server), and the base class of
// every client-side counterpart of a server component.
#include <atomic>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

#include "comm/QZSession.h"
#include "foundation/QZData.h"
#include "foundation/QZExceptions.h"

QZ_EXCEPTION_CLASS(EQZClientComponent, QZException)

// The envelope {ComponentID, ProcName[, Data], Timeout}; a nil Data leaves its item out.
IQZDataPtr CreateCallRegProcRequestData(const std::string& componentID, const std::string& procName,
                                        const IQZDataPtr& data, int32_t timeout);

// Sends one component call on the session and returns the procedure's result. Timeout in seconds (0: the
// session's, -1: none). The hour-glass cursor shows while the call runs unless a component-calling worker
// thread is counted; errors pass unchanged, after the cursor is back.
IQZDataPtr SendComponentRequest(const std::string& command, const IQZSessionPtr& session,
                                const std::string& componentID, const std::string& procName,
                                const IQZDataPtr& data, int32_t timeout);

// Worker threads that call components count themselves here while they run.
int32_t AddThread();
int32_t RemoveThread();

struct TQZServerInfo {
    std::string ProgramVersion;
};
void ReadServerInfo(TQZServerInfo& info, const IQZDataPtr& data);

// The base of every client component: names the server component it speaks to.
class TQZClientComponent {
  public:
    virtual ~TQZClientComponent() = default;
    virtual std::string GetComponentID() const = 0;
    virtual IQZDataPtr GetDebugInfo();
    // Writes the component's name and the calling procedure's to the debug log.
    void Trace(std::source_location loc = std::source_location::current());
};
