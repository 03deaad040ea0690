// Placeholder: the full debug log (file ring, options) replaces this file.
#include "foundation/QZDebugLog.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
thread_local std::string t_threadName;
}

void DebugPrint(const std::string&) {}
void DebugPrintFmt(std::string_view format, TQZFormatArgs args) {
    try {
        DebugPrint(Format(format, args));
    } catch (...) {
    }
}
void OutputDebugPrint(const std::string&) {}
std::string ExceptionMsg(const std::exception& e) {
    try {
        return ExceptionClassName(e) + ": " + e.what();
    } catch (...) {
        return {};
    }
}
std::string ExceptionMsg() {
    try {
        if (auto p = std::current_exception()) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return ExceptionMsg(e);
    } catch (...) {
    }
    return {};
}
void DebugPrintException(const std::exception& e) { DebugPrint(ExceptionMsg(e)); }
void DebugPrintException() { DebugPrint(ExceptionMsg()); }
void DebugPrintException(const std::string& prefix, const std::exception& e) { DebugPrint(prefix + ExceptionMsg(e)); }
void DebugPrintExceptionFmt(std::string_view, TQZFormatArgs, const std::exception& e) { DebugPrintException(e); }
std::string ProcName(const std::source_location& loc) { return loc.function_name(); }
void DebugPrintProcBegin(std::source_location loc) { DebugPrint(ProcName(loc) + ": BEGIN"); }
void DebugPrintProcEnd(std::source_location loc) { DebugPrint(ProcName(loc) + ": END"); }
void DebugPrintProcMsg(const std::string& message, std::source_location loc) { DebugPrint(ProcName(loc) + ": " + message); }
void DebugPrintProcMsgFmt(std::string_view, TQZFormatArgs, std::source_location) {}
void DebugPrintProcLnMsgFmt(std::string_view, TQZFormatArgs, std::source_location) {}
void DebugPrintProcException(const std::exception& e, std::source_location loc) {
    DebugPrint("Error in " + ProcName(loc) + ": " + ExceptionMsg(e));
}
void DebugPrintProcLnException(const std::exception& e, std::source_location loc) { DebugPrintProcException(e, loc); }
void DebugPrintProcException(std::source_location loc) { DebugPrint("Error in " + ProcName(loc) + ": " + ExceptionMsg()); }
void DebugPrintProcLnException(std::source_location loc) { DebugPrintProcException(loc); }
void DebugPrintProcParams(const std::vector<std::string>&, std::source_location) {}
void SetCurrentThreadName(const std::string& name, uint32_t) { t_threadName = name.substr(0, 255); }
std::string GetCurrentThreadName() {
    return t_threadName.empty() ? std::to_string(long(syscall(SYS_gettid))) : t_threadName;
}
