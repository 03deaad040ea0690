#pragma once
// The debug log: one text stream of lines stamped with time, thread id and thread name.
// Every thread names itself first thing with SetCurrentThreadName; every swallowed exception is
// logged with DebugPrintProcException ("Error in %s: %s"). Nothing here ever raises.
//
// The "caller's name" of the DebugPrintProc* helpers is taken from std::source_location,
// defaulted at the call site.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZFormat.h"
#include "foundation/QZScopedOverride.h"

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
void DebugPrintProcMsg(const std::string& message,
                       std::source_location loc = std::source_location::current());
void DebugPrintProcMsgFmt(std::string_view format, TQZFormatArgs args,
                          std::source_location loc = std::source_location::current());
void DebugPrintProcLnMsgFmt(std::string_view format, TQZFormatArgs args,
                            std::source_location loc = std::source_location::current());
void DebugPrintProcException(const std::exception& e,
                             std::source_location loc = std::source_location::current());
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
// Stack tracking is switched on by the exception handler; the setter returns the setting it replaced.
bool SetStackTracking(bool enabled);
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
//
// Every thread reads the options (the debug log on each line, the communication log on each message)
// while the settings or a test may change them, so each field is a TQZDebugOption: read and written
// whole, at any time, from any thread. It reads and assigns like the value it holds. A reader that
// needs several fields to agree takes them into locals once; a whole group copied or assigned is
// copied field by field.

template <class T> class TQZDebugOption {
  public:
    TQZDebugOption(T value = T{}) noexcept : m_value(value) {}
    TQZDebugOption(const TQZDebugOption& other) noexcept : m_value(other.Get()) {}
    TQZDebugOption& operator=(const TQZDebugOption& other) noexcept {
        Set(other.Get());
        return *this;
    }
    TQZDebugOption& operator=(T value) noexcept {
        Set(value);
        return *this;
    }
    operator T() const noexcept { return Get(); }
    T Get() const noexcept { return m_value.load(std::memory_order_relaxed); }
    void Set(T value) noexcept { m_value.store(value, std::memory_order_relaxed); }

  private:
    std::atomic<T> m_value;
};

template <> class TQZDebugOption<std::string> {
  public:
    TQZDebugOption() = default;
    TQZDebugOption(std::string value) : m_value(std::move(value)) {}
    TQZDebugOption(const char* value) : m_value(value) {}
    TQZDebugOption(const TQZDebugOption& other) : m_value(other.Get()) {}
    TQZDebugOption& operator=(const TQZDebugOption& other) {
        Set(other.Get());
        return *this;
    }
    TQZDebugOption& operator=(std::string value) {
        Set(std::move(value));
        return *this;
    }
    TQZDebugOption& operator=(const char* value) { return *this = std::string(value); }
    operator std::string() const { return Get(); }
    std::string Get() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value;
    }
    void Set(std::string value) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_value.swap(value); // the previous text is freed once the lock is left
    }
    bool empty() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value.empty();
    }
    friend bool operator==(const TQZDebugOption& option, std::string_view text) {
        return option.Get() == text;
    }
    friend std::ostream& operator<<(std::ostream& out, const TQZDebugOption& option) {
        return out << option.Get();
    }

  private:
    mutable std::mutex m_lock;
    std::string m_value;
};

struct TQZDebugOptions {
    struct TOutputDebugString {
        TQZDebugOption<bool> Enabled = false;
    } OutputDebugString;
    struct TDebugMessagesLogFile {
        TQZDebugOption<bool> Enabled = false;
        TQZDebugOption<std::string> FileName; // empty: the program's folder + "Debug.log"
    } DebugMessagesLogFile;
    struct TDialogs {
        TQZDebugOption<bool> ShowErrorDialogOnUnknownException = false;
    } Dialogs;
    struct TCameraLog {
        TQZDebugOption<bool> Enabled = false;
        TQZDebugOption<int32_t> LogFileSizeInMBs = 50;
        // Kept in step by UpdateDebugOptionsCameraLogSize.
        TQZDebugOption<int64_t> LogFileSizeInBytes = 50LL * 1048576;
    } CameraLog;
    struct TCameraFramesLog {
        TQZDebugOption<bool> Enabled = false;
        TQZDebugOption<int32_t> MaxFileNumber = 10;
        TQZDebugOption<bool> RemoveFrameFromFrame = true;
    } CameraFramesLog;
    struct TCameraTest {
        TQZDebugOption<bool> TestSetVideoAdjustment = false;
    } CameraTest;
    struct TFrameRateGuard {
        TQZDebugOption<bool> Enabled = false;
        TQZDebugOption<int32_t> WatchIntervalInMSecs = 0;
        TQZDebugOption<int32_t> MinFrameCountInInterval = 0;
    } FrameRateGuard;
    struct TCommunicationLog {
        TQZDebugOption<bool> Enabled = false;
        TQZDebugOption<std::string> LogDir; // empty: the program's folder + "CommunicationLog"
        TQZDebugOption<int32_t> MaxFileNumber = 5000;
        TQZDebugOption<bool> LogRequests = true;
        TQZDebugOption<bool> LogResponses = true;
        TQZDebugOption<bool> LogEventReads = true;
        TQZDebugOption<bool> LogTestSignals = false;
        TQZDebugOption<bool> DeleteLogFilesOnStartup = true;
        TQZDebugOption<bool> DeleteLogFilesOnShutdown = true;
        TQZDebugOption<std::string> AutoOpenCommandDataRequest;
        TQZDebugOption<std::string> AutoOpenCommandDataResponse;
        TQZDebugOption<std::string> AutoOpenCommandDataEvent;
    } CommunicationLog;
    struct TAlarmManagerLog {
        TQZDebugOption<bool> StoreEventsInEventLog = false;
        TQZDebugOption<bool> OnlyAlarm = false;
    } AlarmManagerLog;
    struct TSiteManagerLog {
        TQZDebugOption<bool> Enabled = false;
        TQZDebugOption<int32_t> MaxListLength = 1000;
    } SiteManagerLog;
    struct TDomainManagerLog {
        TQZDebugOption<bool> Enabled = false;
        TQZDebugOption<int32_t> MaxListLength = 1000;
    } DomainManagerLog;
    struct TClient {
        TQZDebugOption<bool> EnableSecurityRightsPage = false;
        TQZDebugOption<bool> RealTimeLPRQueryFilter = false;
        TQZDebugOption<bool> ShowUnsupportedDetectors = false;
        TQZDebugOption<bool> ShowDetectorsUnsupportedByServer = false;
        TQZDebugOption<bool> ShowDebugFrameInfo = false;
        TQZDebugOption<bool> ShowDisableRenderingOptions = false;
        TQZDebugOption<bool> DontPaintLabelToExportedImages = false;
    } Client;
    struct TServer {
        TQZDebugOption<std::string> StartupTab;
    } Server;
};

extern TQZDebugOptions QZDebugOptions;

// CameraLog.LogFileSizeInBytes := LogFileSizeInMBs x 1048576.
void UpdateDebugOptionsCameraLogSize();
// Reading the options from the "Debug" section: LoadDebugOptions (QZDebugLogOptions.h), a unit above this one
// since it builds on the settings holders.
// Fills the empty folder defaults, runs the hooks that units above the debug log installed (the
// communication log clears its folder there) and, when the log files are enabled, moves the old files aside
// (".bak") and opens the first file of the ring with "{DEBUG FILE OPENED}". A file of the ring is left for
// the next one once more than RotationSize bytes went into it: the program's ring keeps the default, a test
// gives a small size of its own.
constexpr uint64_t kDebugLogRotationSize = 50000000;
void ApplyDebugOptions(uint64_t rotationSize = kDebugLogRotationSize);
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
// Where the log files, the communication log, the camera frame logs and the dumps go by default: the folder
// QZ_LOG_DIR names when set (test programs, and clients run side by side from one program folder, keep theirs
// apart), else beside the program when that folder is writable, else the per-user state folder.
std::string DebugLogDefaultFolder();
// The same for a given program folder, QZ_LOG_DIR aside.
std::string DebugLogFolderFor(const std::string& programFolder);
// The per-user folder named in the opening lines of the log.
void SetDebugLogUserAppDataDir(const std::string& folder);
