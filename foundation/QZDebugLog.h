#pragma once
// The debug log: one text stream of lines stamped with time, thread id and thread name.
// Every thread names itself first thing with SetCurrentThreadName; every swallowed exception is
// logged with DebugPrintProcException ("Error in %s: %s"). Nothing here ever raises.
//
// The "caller's name" of the DebugPrintProc* helpers is taken from std::source_location,
// defaulted at the call site.
#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZFormat.h"

void DebugPrint(const std::string& message);
void DebugPrintFmt(std::string_view format, TQZFormatArgs args);
void OutputDebugPrint(const std::string& text);

// "ClassName: message"; empty when that fails.
std::string ExceptionMsg(const std::exception& e);
// The same for the exception being handled; empty when there is none.
std::string ExceptionMsg();

void DebugPrintException(const std::exception& e);
void DebugPrintException();
void DebugPrintException(const std::string& prefix, const std::exception& e);
void DebugPrintExceptionFmt(std::string_view format, TQZFormatArgs args, const std::exception& e);

// The qualified name ("Class.Method") of the procedure at a source location.
std::string ProcName(const std::source_location& loc);

void DebugPrintProcBegin(std::source_location loc = std::source_location::current());
void DebugPrintProcEnd(std::source_location loc = std::source_location::current());
void DebugPrintProcMsg(const std::string& message, std::source_location loc = std::source_location::current());
void DebugPrintProcMsgFmt(std::string_view format, TQZFormatArgs args,
                          std::source_location loc = std::source_location::current());
void DebugPrintProcLnMsgFmt(std::string_view format, TQZFormatArgs args,
                            std::source_location loc = std::source_location::current());
void DebugPrintProcException(const std::exception& e, std::source_location loc = std::source_location::current());
void DebugPrintProcLnException(const std::exception& e,
                               std::source_location loc = std::source_location::current());
// The exception being handled.
void DebugPrintProcException(std::source_location loc = std::source_location::current());
void DebugPrintProcLnException(std::source_location loc = std::source_location::current());
void DebugPrintProcParams(const std::vector<std::string>& texts,
                          std::source_location loc = std::source_location::current());

// Thread names (thread-local, at most 255 characters).
void SetCurrentThreadName(const std::string& name, uint32_t flags = 0);
std::string GetCurrentThreadName();
