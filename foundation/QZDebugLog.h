#pragma once
// The debug log: one text stream of lines stamped with time, thread id and thread name.
// Every thread names itself first thing with SetCurrentThreadName; every swallowed exception is
// logged with DebugPrintProcException ("Error in %s: %s"). Nothing here ever raises.
//
// The "caller's name" of the DebugPrintProc* helpers is taken from std::source_location,
// defaulted at the call site.
#include <cstdint>
#include <exception>
#include <functional>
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
// Flags: kThreadNameNoLog leaves out the line "New thread started"; the name is announced to an attached
// debugger (the kernel's thread name) always with kThreadNameAnnounce, never with kThreadNameNoAnnounce
// alone, otherwise only while a debugger is attached.
constexpr uint32_t kThreadNameNoLog = 1;
constexpr uint32_t kThreadNameNoAnnounce = 2;
constexpr uint32_t kThreadNameAnnounce = 4;
void SetCurrentThreadName(const std::string& name, uint32_t flags = 0);
std::string GetCurrentThreadName();
// The process runs under a debugger (a tracer is attached).
bool IsDebugging();

// ---------------------------------------------------------------------------------------------------
// Procedure names from the call stack. Level 1 is the procedure that calls CallStackLevel, 2 its caller.
// "Unknown proc location" until LoadDebugInfo has run and stack tracking is on; "Invalid proc location"
// for an address without a symbol. Names come from the dynamic symbol table, so a program that wants
// its own procedures named links with exported symbols (-rdynamic).

struct TQZCallStackLocationInfo {
    const void* Address = nullptr;
    std::string UnitName;      // the module (program or shared library) file name
    std::string ProcedureName; // qualified, "Namespace.Class.Method"
    int64_t OffsetFromProcName = 0;
    int LineNumber = 0; // 0: not known
    int64_t OffsetFromLineNumber = 0;
    std::string SourceName;
};
using TQZCallStackLocationInfoArray = std::vector<TQZCallStackLocationInfo>;

void LoadDebugInfo();
// Stack tracking is switched on by the exception handler.
void SetStackTracking(bool enabled);
std::string CallStackLevel(int level);
std::string CallStackLevelLn(int level);
std::string ThisProc();
std::string CallerProc();
std::string CallerProcLn();
std::string CallerCallerProc();
std::string ExtractedCallerProc();
// The part after the last ".".
std::string ExtractCallProcName(const std::string& name);
// The call stack of the caller (its own frame first) without its skip innermost frames.
TQZCallStackLocationInfoArray GetCallStackInfoArray(int skip = 0);
// Resolves one return address of a recorded stack (module, procedure, offset); false when it has no symbol.
bool ResolveCallStackAddress(void* returnAddress, TQZCallStackLocationInfo& info);
// "void ns::TFoo::Bar(int) const" -> "ns.TFoo.Bar".
std::string QualifiedProcName(std::string_view signature);

// ---------------------------------------------------------------------------------------------------
// Debug options: one process-wide record that other subsystems read directly. Each group is stored as
// a nested tree named after it in the "Debug" section of the local settings store.

struct TQZDebugOptions {
    struct TOutputDebugString {
        bool Enabled = false;
    } OutputDebugString;
    struct TDebugMessagesLogFile {
        bool Enabled = false;
        std::string FileName; // empty: the program's folder + "Debug.log"
    } DebugMessagesLogFile;
    struct TDialogs {
        bool ShowErrorDialogOnUnknownException = false;
    } Dialogs;
    struct TCameraLog {
        bool Enabled = false;
        int32_t LogFileSizeInMBs = 50;
        int64_t LogFileSizeInBytes = 50LL * 1048576; // kept in step by UpdateDebugOptionsCameraLogSize
    } CameraLog;
    struct TCameraFramesLog {
        bool Enabled = false;
        int32_t MaxFileNumber = 10;
        bool RemoveFrameFromFrame = true;
    } CameraFramesLog;
    struct TCameraTest {
        bool TestSetVideoAdjustment = false;
    } CameraTest;
    struct TFrameRateGuard {
        bool Enabled = false;
        int32_t WatchIntervalInMSecs = 0;
        int32_t MinFrameCountInInterval = 0;
    } FrameRateGuard;
    struct TCommunicationLog {
        bool Enabled = false;
        std::string LogDir; // empty: the program's folder + "CommunicationLog"
        int32_t MaxFileNumber = 5000;
        bool LogRequests = true;
        bool LogResponses = true;
        bool LogEventReads = true;
        bool LogTestSignals = false;
        bool DeleteLogFilesOnStartup = true;
        bool DeleteLogFilesOnShutdown = true;
        std::string AutoOpenCommandDataRequest;
        std::string AutoOpenCommandDataResponse;
        std::string AutoOpenCommandDataEvent;
    } CommunicationLog;
    struct TAlarmManagerLog {
        bool StoreEventsInEventLog = false;
        bool OnlyAlarm = false;
    } AlarmManagerLog;
    struct TSiteManagerLog {
        bool Enabled = false;
        int32_t MaxListLength = 1000;
    } SiteManagerLog;
    struct TDomainManagerLog {
        bool Enabled = false;
        int32_t MaxListLength = 1000;
    } DomainManagerLog;
    struct TClient {
        bool EnableSecurityRightsPage = false;
        bool RealTimeLPRQueryFilter = false;
        bool ShowUnsupportedDetectors = false;
        bool ShowDetectorsUnsupportedByServer = false;
        bool ShowDebugFrameInfo = false;
        bool ShowDisableRenderingOptions = false;
        bool DontPaintLabelToExportedImages = false;
    } Client;
    struct TServer {
        std::string StartupTab;
    } Server;
};

extern TQZDebugOptions QZDebugOptions;

// CameraLog.LogFileSizeInBytes := LogFileSizeInMBs x 1048576.
void UpdateDebugOptionsCameraLogSize();
// Reading the options from the "Debug" section: LoadDebugOptions (QZDebugLogOptions.h), a unit above this one
// since it builds on the settings holders.
// Fills the empty folder defaults, runs the hooks that units above the debug log installed (the
// communication log clears its folder there) and, when the log files are enabled, moves the old files aside
// (".bak") and opens the first file of the ring with "{DEBUG FILE OPENED}".
void ApplyDebugOptions();
// A step ApplyDebugOptions runs once the folder defaults are filled, for the units that build on the debug
// log; a hook of the same name is replaced. Exceptions from a hook are logged.
void AddDebugOptionsHook(const std::string& name, std::function<void(const TQZDebugOptions&)> onApply);

// ---------------------------------------------------------------------------------------------------
// The file ring: the base name with 0..9 inserted before its extension ("Debug.log" -> Debug0.log ...).

void OpenDebugLogFile();
void CloseDebugLogFile();
// Shut-down: "{DEBUG FILE CLOSED}" and the file closed, when the log files are enabled.
void DoneDebugLog();
std::vector<std::string> DebugLogFileNames(const std::string& baseName);
// Where the log files and the communication log go by default: beside the program when that folder is
// writable, else the per-user state folder.
std::string DebugLogDefaultFolder();
// The per-user folder named in the opening lines of the log.
void SetDebugLogUserAppDataDir(const std::string& folder);
// Test hook: a file is left for the next one once more than this many bytes went into it.
void SetDebugLogRotationSize(uint64_t bytes);
