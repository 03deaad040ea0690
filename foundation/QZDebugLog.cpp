/*
 * Writes time-stamped lines to a ring of ten files and builds procedure names for them, from
 * source locations or from the call stack. Logging calls funnel into DebugPrint, which formats the
 * line outside the lock, then counts, rotates and writes under it. ApplyDebugOptions has to run
 * with the file log enabled before lines reach a file; until then they go to standard error at
 * most. Names from the call stack need LoadDebugInfo and SetStackTracking(true) first. Failures to
 * open or write a file go to standard error through ReportLogFailure, not back into DebugPrint.
 */
#include "foundation/QZDebugLog.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/UTCTime.h"

TQZDebugOptions QZDebugOptions;

namespace {

constexpr int kFileCount = 10;
constexpr const char* kCompanyName = "Quorvane";

// Empty until SetCurrentThreadName runs on the thread; GetCurrentThreadName then falls back to the
// thread id.
thread_local std::string t_threadName;

// The process-wide state of the log. Its lock is the innermost lock of the program: nothing is called
// under it that could take another lock or log.
struct DebugLogState {
    std::mutex lock;
    // -1 means no file is open, and DebugPrint drops its line for the file.
    int fd = -1;
    // Bytes counted for the current file since it was opened, line ends included.
    uint64_t written = 0;
    // Slot in names of the current or next file, from 0 to kFileCount - 1; CloseLocked moves it
    // on.
    int index = 0;
    // Empty until ApplyDebugOptions fills it; OpenLocked opens nothing while it is empty.
    std::vector<std::string> names;
    uint64_t rotationSize = kDebugLogRotationSize;
    std::string userAppDataDir;
};

DebugLogState& StateDebugLog() {
    static DebugLogState* state = new DebugLogState; // never destroyed: threads may log during exit
    return *state;
}

long ThreadId() {
    return long(syscall(SYS_gettid));
}

// "mm.dd hh:nn:ss.zzz" in local time; UTC when the instant has no local time.
std::string TimeStamp() {
    const TUTCTime now = GetUTCNow();
    TFileTime local;
    try {
        local = UTCTimeToLocalFileTime(now);
    } catch (...) {
        local = UTCTimeToFileTime(now);
    }
    const TFileTimeFields f = DecodeFileTime(local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d %02d:%02d:%02d.%03d", f.Month, f.Day, f.Hour, f.Minute,
                  f.Second, f.Millisecond);
    return text;
}

// Gives for example "03.07 14:05:09.042; {4711}; Worker; text". The message is appended after
// formatting, so percent signs in it are not read as format specifiers.
std::string LogLine(const std::string& message) {
    return TimeStamp() + "; " + Format("{%d}; %s", {ThreadId(), GetCurrentThreadName()}) + "; " + message;
}

void WriteStderr(const std::string& text) {
    // Text and newline go out in one write call, which keeps lines of different threads from being
    // split at the newline.
    std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Failures of the log itself never reach the caller; they go to standard error.
void ReportLogFailure(const std::string& text) noexcept {
    // The function is noexcept, so an exception leaving it would terminate the program.
    try {
        WriteStderr(LogLine(text));
    } catch (...) {
    }
}

// Under the lock. Returns an error text (empty on success) to be reported after the lock is released.
std::string OpenLocked(DebugLogState& s) {
    if (s.fd >= 0) {
        ::close(s.fd);
        // Reset at once, so that the early return below leaves the state marked as closed.
        s.fd = -1;
    }
    if (s.names.empty()) return {};
    const std::string& name = s.names[size_t(s.index)];
    s.written = 0;
    // O_TRUNC discards what the slot held from the previous round of the ring. O_CLOEXEC keeps
    // programs started by this process from inheriting the descriptor. If the open fails, fd stays
    // -1 and later lines are dropped until the file is opened anew.
    s.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (s.fd < 0)
        return "Cannot open debug file(" + name +
               "): " + ExceptionMsg(EOSError(Format("CreateFile failed: %d", {errno})));
    return {};
}

// The index advances on closing, so the next OpenLocked takes the next file: 0 to 1, and 9 back to
// 0. Closing an already closed log returns early and skips no slot.
void CloseLocked(DebugLogState& s) {
    if (s.fd < 0) return;
    ::close(s.fd);
    s.fd = -1;
    s.index = s.index < kFileCount - 1 ? s.index + 1 : 0;
}

// write may accept only part of the data, so the loop continues from the first unwritten byte.
void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is also treated as an error, with code 0, because retrying it could loop
        // forever.
        if (n <= 0) throw EOSError(Format("WriteFile failed: %d", {n < 0 ? errno : 0}));
        done += size_t(n);
    }
}

// "/logs/Debug3.log" with ".bak" becomes "/logs/Debug3.bak". A dot that belongs to a folder does
// not count: "/a.b/log" becomes "/a.b/log.bak".
std::string WithExtension(const std::string& name, const std::string& extension) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + extension;
    return name.substr(0, dot) + extension;
}

// An empty variable counts as unset. With neither the variable nor HOME set, ".local/state" yields
// "/tmp/.local/state".
std::string EnvFolder(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/" + fallbackUnderHome;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Lines

namespace {
// A bad format text still leaves a trace of what was meant.
std::string FormatForLog(std::string_view format, TQZFormatArgs args) {
    try {
        return Format(format, args);
    } catch (const std::exception& e) {
        return std::string(format) + " [" + ExceptionMsg(e) + "]";
    }
}
} // namespace

void OutputDebugPrint(const std::string& text) {
    // Standard error stands in for an attached debugger.
    if (QZDebugOptions.OutputDebugString.Enabled) WriteStderr(text);
}

void DebugPrint(const std::string& message) {
    std::string line;
    try {
        line = LogLine(message);
        // Done before the check for an open file, so the standard error copy appears even when no
        // file is open.
        OutputDebugPrint(line);
    } catch (...) {
        return;
    }
    DebugLogState& s = StateDebugLog();
    std::string openError;
    try {
        // Added after the standard error output, so only the file gets this line end.
        line += "\r\n";
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.fd < 0) return;
        // The size is checked before writing, so a file may pass the limit by one line. With a
        // limit of 1000, a 50-byte line at 990 still goes in and makes 1040; the next line starts
        // a new file.
        if (s.written > s.rotationSize) {
            CloseLocked(s);
            openError = OpenLocked(s);
        }
        // Rotation may have failed to open the next file, in which case this line is not written
        // to one.
        if (s.fd >= 0) {
            // Counted before the write, so a line that fails to be written still brings the
            // rotation nearer.
            s.written += line.size();
            WriteAll(s.fd, line);
        }
    } catch (...) {
        // The guard has been released by the time this handler runs, so the failure is reported
        // outside the lock.
        ReportLogFailure(Format("Cannot write debug file: %s", {ExceptionMsg()}));
    }
    // Held back until here because OpenLocked runs under the lock, where nothing may be logged.
    if (!openError.empty()) ReportLogFailure(openError);
}

void DebugPrintFmt(std::string_view format, TQZFormatArgs args) {
    try {
        DebugPrint(FormatForLog(format, args));
    } catch (...) {
    }
}

std::string ExceptionMsg(const std::exception& e) {
    try {
        return Format("%s: %s", {ExceptionClassName(e), e.what()});
    } catch (...) {
        return {};
    }
}

// Rethrows the exception being handled to learn its type. The result is empty outside a handler
// and for exceptions not derived from std::exception.
std::string ExceptionMsg() {
    try {
        if (auto p = std::current_exception()) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return ExceptionMsg(e);
    } catch (...) {
    }
    return {};
}

void DebugPrintException(const std::exception& e) {
    DebugPrint(ExceptionMsg(e));
}
void DebugPrintException() {
    DebugPrint(ExceptionMsg());
}
void DebugPrintException(const std::string& prefix, const std::exception& e) {
    try {
        DebugPrint(prefix + ExceptionMsg(e));
    } catch (...) {
    }
}
void DebugPrintExceptionFmt(std::string_view format, TQZFormatArgs args, const std::exception& e) {
    std::string text;
    // If formatting fails, the raw format text serves as the prefix, so the exception itself is
    // still logged.
    try {
        text = Format(format, args);
    } catch (...) {
        text = std::string(format);
    }
    DebugPrintException(text, e);
}

// ---------------------------------------------------------------------------------------------------
// Caller names from source locations

std::string QualifiedProcName(std::string_view signature) {
    // Traced: "void ns::Foo<int>::Bar(int) [with T = int]" loses its suffix, then its parameter
    // list, then "void ", then "<int>", and comes out as "ns.Foo.Bar".
    std::string s(signature);
    // Template functions end in " [with T = ...]"; ABI tags ("[abi:cxx11]") follow names.
    if (!s.empty() && s.back() == ']') {
        const size_t with = s.find(" [with ");
        if (with != std::string::npos) s.erase(with);
    }
    for (size_t at; (at = s.find("[abi:")) != std::string::npos;) {
        // "f[abi:cxx11]()" becomes "f()". A tag without a closing bracket is cut to the end of the
        // text, which also ends the loop.
        const size_t close = s.find(']', at);
        s.erase(at, close == std::string::npos ? std::string::npos : close - at + 1);
    }
    // An operator's symbol would read as brackets: set it aside while the name is cut out.
    std::string opSymbol;
    for (size_t at = s.find("operator"); at != std::string::npos; at = s.find("operator", at + 1)) {
        // Accepts "operator" only as a whole word: names such as "myoperator" or "operators" are
        // passed over and the search goes on.
        const bool wordStart = at == 0 || s[at - 1] == ':' || s[at - 1] == ' ';
        size_t end = at + 8;
        if (!wordStart || end >= s.size() || std::isalnum(static_cast<unsigned char>(s[end])) ||
            s[end] == '_')
            continue;
        // The call operator's own brackets would otherwise be taken for the parameter list.
        // "Box::operator()(int)" turns into "Box::operator", the placeholder and "(int)", and ends
        // as "Box.operator()".
        if (s.compare(end, 2, "()") == 0)
            end += 2;
        else if (s[end] == ' ')
            ++end; // conversion operators: "operator bool"
        else
            while (end < s.size() && std::strchr("<>=!+-*/%^&|~[],", s[end]))
                ++end;
        // For "operator bool" only the space is set aside; left in place, it would make the return
        // type cut below drop the word "operator".
        opSymbol = s.substr(at + 8, end - at - 8);
        s.replace(at + 8, end - at - 8, "\x01");
        break;
    }
    // The parameter list: the first "(" outside template arguments.
    int angle = 0;
    size_t paren = std::string::npos;
    // Counting angle brackets skips parentheses inside template arguments, as in "Run<void
    // (*)(int)>(int)", where the last pair is the parameter list. If none is found, paren stays
    // npos and the whole text is kept.
    for (size_t i = 0; i < s.size() && paren == std::string::npos; ++i) {
        if (s[i] == '<')
            ++angle;
        else if (s[i] == '>' && angle > 0)
            --angle;
        else if (s[i] == '(' && angle == 0 && s.compare(i, 12, "(anonymous n") != 0)
            paren = i;
    }
    std::string name = s.substr(0, paren);
    // The return type and specifiers: everything up to the last space outside template arguments.
    angle = 0;
    size_t start = 0;
    // Spaces inside template arguments are ignored, so "int Map<long, char>::Size" is cut after
    // "int" and not after the comma.
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<')
            ++angle;
        else if (name[i] == '>' && angle > 0)
            --angle;
        else if (name[i] == ' ' && angle == 0)
            start = i + 1;
    }
    name = name.substr(start);
    // Template arguments and anonymous namespaces add nothing a reader needs.
    std::string out;
    // Depth handles nesting: "Map<Key<int>, V>::Add" becomes "Map::Add". Operators such as "<"
    // survive because only their placeholder is in the text here.
    int depth = 0;
    for (const char c : name) {
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    for (const char* anonymous : {"{anonymous}::", "(anonymous namespace)::"}) {
        for (size_t at; (at = out.find(anonymous)) != std::string::npos;)
            out.erase(at, std::char_traits<char>::length(anonymous));
    }
    std::string dotted;
    // The operator symbol returns only in this last pass, when no later step could mistake it for
    // brackets.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "::") == 0) {
            dotted += '.';
            ++i;
        } else if (out[i] == '\x01') {
            dotted += opSymbol;
        } else {
            dotted += out[i];
        }
    }
    return dotted;
}

std::string ProcName(const std::source_location& loc) {
    try {
        return QualifiedProcName(loc.function_name());
    } catch (...) {
        return {};
    }
}

namespace {
// Gives for example "ns.Foo.Bar(ln=42)", the line being that of the source location.
std::string ProcNameLn(const std::source_location& loc) {
    return Format("%s(ln=%d)", {ProcName(loc), uint64_t(loc.line())});
}
} // namespace

void DebugPrintProcBegin(std::source_location loc) {
    try {
        DebugPrint(Format("%s: BEGIN", {ProcName(loc)}));
    } catch (...) {
    }
}

void DebugPrintProcEnd(std::source_location loc) {
    try {
        DebugPrint(Format("%s: END", {ProcName(loc)}));
    } catch (...) {
    }
}

void DebugPrintProcMsg(const std::string& message, std::source_location loc) {
    try {
        // The message is an argument, not the format, so percent signs in it stay as they are.
        DebugPrint(Format("%s: %s", {ProcName(loc), message}));
    } catch (...) {
    }
}

void DebugPrintProcMsgFmt(std::string_view format, TQZFormatArgs args, std::source_location loc) {
    try {
        // Only the caller's text goes through formatting; joining the name on afterwards keeps it
        // out of the format, and a bad format still logs under the right name.
        DebugPrint(ProcName(loc) + ": " + FormatForLog(format, args));
    } catch (...) {
    }
}

void DebugPrintProcLnMsgFmt(std::string_view format, TQZFormatArgs args, std::source_location loc) {
    try {
        DebugPrint(ProcNameLn(loc) + ": " + FormatForLog(format, args));
    } catch (...) {
    }
}

void DebugPrintProcException(const std::exception& e, std::source_location loc) {
    try {
        DebugPrint(Format("Error in %s: %s", {ProcName(loc), ExceptionMsg(e)}));
    } catch (...) {
    }
}

void DebugPrintProcLnException(const std::exception& e, std::source_location loc) {
    try {
        DebugPrint(Format("Error in %s: %s", {ProcNameLn(loc), ExceptionMsg(e)}));
    } catch (...) {
    }
}

// Meant for use inside a catch block, as it describes the exception being handled; elsewhere the
// text after the colon is empty.
void DebugPrintProcException(std::source_location loc) {
    try {
        DebugPrint(Format("Error in %s: %s", {ProcName(loc), ExceptionMsg()}));
    } catch (...) {
    }
}

void DebugPrintProcLnException(std::source_location loc) {
    try {
        DebugPrint(Format("Error in %s: %s", {ProcNameLn(loc), ExceptionMsg()}));
    } catch (...) {
    }
}

// The texts "a=1" and "b=2" give "ns.Foo.Bar(a=1, b=2)"; an empty list gives "ns.Foo.Bar()".
void DebugPrintProcParams(const std::vector<std::string>& texts, std::source_location loc) {
    try {
        std::string line = ProcName(loc) + "(";
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i) line += ", ";
            line += texts[i];
        }
        DebugPrint(line + ")");
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------------
// Thread names

bool IsDebugging() {
    // On Linux the TracerPid line holds the id of the tracing process, or 0 when there is none. If
    // the file cannot be read, the answer is false.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 10, "TracerPid:") == 0) return std::atol(line.c_str() + 10) != 0;
    return false;
}

void SetCurrentThreadName(const std::string& name, uint32_t flags) {
    try {
        // Set before the line below is logged, so that line already carries the new name.
        t_threadName = name.substr(0, 255);
        if (!(flags & kThreadNameNoLog)) DebugPrint("New thread started");
        // kThreadNameAnnounce wins over kThreadNameNoAnnounce. With neither flag, the name is
        // passed on only under a debugger, and only then is the process status read.
        const bool announce =
            (flags & kThreadNameAnnounce) || (!(flags & kThreadNameNoAnnounce) && IsDebugging());
        // The kernel keeps 15 characters: the name a debugger shows for the thread.
        if (announce) pthread_setname_np(pthread_self(), t_threadName.substr(0, 15).c_str());
    } catch (...) {
    }
}

std::string GetCurrentThreadName() {
    return t_threadName.empty() ? std::to_string(ThreadId()) : t_threadName;
}

// ---------------------------------------------------------------------------------------------------
// Procedure names from the call stack

namespace {

// Both this flag and g_stackTracking must be true, or ProcNameAtLevel returns the unknown text and
// GetCallStackInfoArray an empty array.
std::atomic<bool> g_debugInfoLoaded{false};
std::atomic<bool> g_stackTracking{false};

// Returned when names are switched off; the invalid text below means they are on but the frame
// could not be reached or named.
constexpr const char* kUnknownProcLocation = "Unknown proc location";
constexpr const char* kInvalidProcLocation = "Invalid proc location";

// On false only info.Address has been set.
bool Resolve(void* returnAddress, TQZCallStackLocationInfo& info) {
    // A return address points behind the call: one byte back stays inside the calling procedure.
    void* address = static_cast<char*>(returnAddress) - 1;
    info.Address = returnAddress;
    Dl_info dl{};
    // dladdr sees only symbols in the dynamic symbol table, so procedures that are not exported
    // there may have no name.
    if (!dladdr(address, &dl) || !dl.dli_sname) return false;
    int status = 0;
    // __cxa_demangle returns a malloc buffer, hence free as the deleter. It fails for plain C
    // names, and then the raw symbol is used.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(dl.dli_sname, nullptr, nullptr, &status), std::free);
    info.ProcedureName = QualifiedProcName(status == 0 && demangled ? demangled.get() : dl.dli_sname);
    // Measured from the return address itself, not from the byte before it: a procedure at 0x1000
    // returning to 0x1020 gives 0x20.
    info.OffsetFromProcName = static_cast<char*>(returnAddress) - static_cast<char*>(dl.dli_saddr);
    if (dl.dli_fname) info.UnitName = std::filesystem::path(dl.dli_fname).filename().string();
    return true;
}

// frames[0] is this procedure, frames[1] the public helper that called it, frames[2] that helper's
// caller (level 1).
// The index of the caller's frame in a backtrace taken by the procedure that the caller called: normally 1,
// later when an instrumented backtrace (sanitizer builds) puts frames of its own in front. Found by the
// return address into the caller.
int CallerFrameIndex(void* const* frames, int count, void* returnAddress) {
    // Only the first four frames are searched; without a match the normal position 1 is assumed.
    for (int i = 0; i < count && i < 4; ++i)
        if (frames[i] == returnAddress) return i;
    return 1;
}

// Must not be inlined, nor must the public helpers: each is counted as one frame, and a missing
// one would shift the levels. With the helper at index 1, level 1 reads frames[2] and level 2
// reads frames[3].
__attribute__((noinline)) std::string ProcNameAtLevel(int level, bool withLine) {
    if (!g_debugInfoLoaded || !g_stackTracking) return kUnknownProcLocation;
    try {
        void* frames[64];
        const int count = backtrace(frames, 64);
        const int index =
            CallerFrameIndex(frames, count, __builtin_extract_return_addr(__builtin_return_address(0))) +
            level;
        TQZCallStackLocationInfo info;
        // A level below 1 would name the helper or this procedure. Levels past the end of the
        // stack, or past the 64 captured frames, are refused too.
        if (level < 1 || index >= count || !Resolve(frames[index], info)) return kInvalidProcLocation;
        return withLine ? Format("%s(ln=%d)", {info.ProcedureName, info.LineNumber}) : info.ProcedureName;
    } catch (...) {
        return kInvalidProcLocation;
    }
}

// Keeps a call from becoming a jump, which would take the caller's frame off the stack.
inline void KeepFrame() {
    asm volatile("" ::: "memory");
}

} // namespace

// Loads nothing: it tests whether dladdr can place this procedure's own address and records the
// answer.
void LoadDebugInfo() {
    Dl_info dl{};
    g_debugInfoLoaded = dladdr(reinterpret_cast<void*>(&LoadDebugInfo), &dl) != 0;
}

// Returns the previous setting, so a caller can put it back afterwards.
bool SetStackTracking(bool enabled) {
    return g_stackTracking.exchange(enabled);
}

// Works regardless of the two flags that gate the other call-stack procedures.
bool ResolveCallStackAddress(void* returnAddress, TQZCallStackLocationInfo& info) {
    try {
        return Resolve(returnAddress, info);
    } catch (...) {
        return false;
    }
}

// Level 1 is the procedure that calls this one, level 2 its caller, and so on.
__attribute__((noinline)) std::string CallStackLevel(int level) {
    std::string r = ProcNameAtLevel(level, false);
    KeepFrame();
    return r;
}

__attribute__((noinline)) std::string CallStackLevelLn(int level) {
    std::string r = ProcNameAtLevel(level, true);
    KeepFrame();
    return r;
}

__attribute__((noinline)) std::string ThisProc() {
    std::string r = ProcNameAtLevel(1, false);
    KeepFrame();
    return r;
}

// If A calls B and B calls this, the result is A: level 1 would be B.
__attribute__((noinline)) std::string CallerProc() {
    std::string r = ProcNameAtLevel(2, false);
    KeepFrame();
    return r;
}

__attribute__((noinline)) std::string CallerProcLn() {
    std::string r = ProcNameAtLevel(2, true);
    KeepFrame();
    return r;
}

__attribute__((noinline)) std::string CallerCallerProc() {
    std::string r = ProcNameAtLevel(3, false);
    KeepFrame();
    return r;
}

__attribute__((noinline)) std::string ExtractedCallerProc() {
    // Asks ProcNameAtLevel directly, since going through CallerProc would put one more frame on
    // the stack and make level 2 name the wrong procedure.
    std::string r = ExtractCallProcName(ProcNameAtLevel(2, false));
    KeepFrame();
    return r;
}

// "ns.Foo.Bar" gives "Bar". A text without a dot, such as the two location messages, comes back
// unchanged.
std::string ExtractCallProcName(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

__attribute__((noinline)) TQZCallStackLocationInfoArray GetCallStackInfoArray(int skip) {
    TQZCallStackLocationInfoArray result;
    if (!g_debugInfoLoaded || !g_stackTracking) return result;
    // If something throws midway, the entries gathered so far are returned.
    try {
        void* frames[128];
        const int count = backtrace(frames, 128);
        // Our caller's frame follows this procedure's; found by its return address, since an instrumented
        // backtrace (sanitizer builds) puts a frame of its own in front.
        const int callerFrame =
            CallerFrameIndex(frames, count, __builtin_extract_return_addr(__builtin_return_address(0)));
        // A skip of 0 starts with the caller, 1 with the caller's caller; negative values count as
        // 0.
        for (int i = callerFrame + (skip > 0 ? skip : 0); i < count; ++i) {
            TQZCallStackLocationInfo info;
            // Frames without a name stay in the array, so positions still match the stack.
            if (!Resolve(frames[i], info)) info.ProcedureName = kInvalidProcLocation;
            result.push_back(std::move(info));
        }
    } catch (...) {
    }
    KeepFrame();
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Options and the file ring

void UpdateDebugOptionsCameraLogSize() {
    // Widened before multiplying, as 4096 MB is 4294967296 bytes and would not fit in 32 bits. The
    // byte size is a derived value, so this has to run again after the MB value changes.
    QZDebugOptions.CameraLog.LogFileSizeInBytes =
        int64_t(QZDebugOptions.CameraLog.LogFileSizeInMBs) * 1048576;
}

// "/logs/Debug.log" gives "/logs/Debug0.log" to "/logs/Debug9.log". Without an extension the digit
// goes at the end.
std::vector<std::string> DebugLogFileNames(const std::string& baseName) {
    std::vector<std::string> names;
    const size_t slash = baseName.find_last_of('/');
    size_t dot = baseName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = baseName.size();
    for (int i = 0; i < kFileCount; ++i)
        names.push_back(baseName.substr(0, dot) + std::to_string(i) + baseName.substr(dot));
    return names;
}

std::string DebugLogFolderFor(const std::string& programFolder) {
    // An empty folder means the program's location is unknown and leads to the per-user state
    // folder, as does one without write access.
    if (!programFolder.empty() && ::access(programFolder.c_str(), W_OK) == 0) return programFolder;
    std::error_code ec;
    const std::string state = EnvFolder("XDG_STATE_HOME", ".local/state") + "/" + kCompanyName;
    // An error here is ignored; it shows up later, when a file in the folder cannot be opened.
    std::filesystem::create_directories(state, ec);
    return state;
}

std::string DebugLogDefaultFolder() {
    std::error_code ec;
    // The named folder takes precedence and is returned even if it could not be created.
    if (const char* named = std::getenv("QZ_LOG_DIR"); named && *named) {
        std::filesystem::create_directories(named, ec);
        return named;
    }
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return DebugLogFolderFor(ec ? std::string() : program.parent_path().string());
}

// Call before ApplyDebugOptions, which fills in a default only when this is still empty.
void SetDebugLogUserAppDataDir(const std::string& folder) {
    DebugLogState& s = StateDebugLog();
    std::lock_guard<std::mutex> guard(s.lock);
    s.userAppDataDir = folder;
}

void OpenDebugLogFile() {
    DebugLogState& s = StateDebugLog();
    std::string error;
    {
        // The inner block ends the guard before the failure is reported below.
        std::lock_guard<std::mutex> guard(s.lock);
        error = OpenLocked(s);
    }
    if (!error.empty()) ReportLogFailure(error);
}

// Also moves to the next slot, so opening again after closing "Debug0.log" truncates and writes
// "Debug1.log".
void CloseDebugLogFile() {
    DebugLogState& s = StateDebugLog();
    std::lock_guard<std::mutex> guard(s.lock);
    CloseLocked(s);
}

namespace {

struct DebugOptionsHook {
    std::string name;
    std::function<void(const TQZDebugOptions&)> onApply;
};
// Protects the list only; hooks run without it.
std::mutex g_debugOptionsHooksLock;
std::vector<DebugOptionsHook>& DebugOptionsHooks() {
    // Created on first use, so hooks can be added from static initialisers in any unit, whatever
    // their order.
    static std::vector<DebugOptionsHook> hooks;
    return hooks;
}

void RunDebugOptionsHooks(const TQZDebugOptions& options) {
    std::vector<DebugOptionsHook> hooks;
    {
        std::lock_guard<std::mutex> guard(g_debugOptionsHooksLock);
        // Running a copy outside the lock lets a hook call AddDebugOptionsHook without locking
        // itself out; the change takes effect at the next run.
        hooks = DebugOptionsHooks();
    }
    for (const DebugOptionsHook& hook : hooks) {
        // A std::exception from one hook is logged and the rest still run. Other exception types
        // pass through to ApplyDebugOptions, which then gives up opening the log.
        try {
            hook.onApply(options);
        } catch (const std::exception& e) {
            DebugPrintExceptionFmt("Error in %s: ", {"ApplyDebugOptions." + hook.name}, e);
        }
    }
}

} // namespace

// The name is the key: adding it again replaces the procedure and keeps its place in the order.
void AddDebugOptionsHook(const std::string& name, std::function<void(const TQZDebugOptions&)> onApply) {
    std::lock_guard<std::mutex> guard(g_debugOptionsHooksLock);
    for (DebugOptionsHook& hook : DebugOptionsHooks())
        if (hook.name == name) {
            hook.onApply = std::move(onApply);
            return;
        }
    DebugOptionsHooks().push_back({name, std::move(onApply)});
}

void ApplyDebugOptions(uint64_t rotationSize) {
    try {
        TQZDebugOptions& o = QZDebugOptions;
        // The default folder is worked out only when needed, because finding it may create
        // directories.
        if (o.DebugMessagesLogFile.FileName.empty() || o.CommunicationLog.LogDir.empty()) {
            const std::string folder = DebugLogDefaultFolder();
            if (o.DebugMessagesLogFile.FileName.empty())
                o.DebugMessagesLogFile.FileName = folder + "/Debug.log";
            if (o.CommunicationLog.LogDir.empty()) o.CommunicationLog.LogDir = folder + "/CommunicationLog";
        }
        // Runs after the defaults are filled in, so hooks see the final paths, and before the
        // Enabled check, so they run even when the file log is off.
        RunDebugOptionsHooks(o);
        if (!o.DebugMessagesLogFile.Enabled) return;

        const std::vector<std::string> names = DebugLogFileNames(o.DebugMessagesLogFile.FileName.Get());
        for (const std::string& name : names) {
            std::error_code ec;
            // Files of an earlier run become backups before opening can truncate them:
            // "Debug3.log" is renamed to "Debug3.bak", replacing an older backup. A failure is
            // reported and the next file is tried.
            if (!std::filesystem::exists(name, ec)) continue;
            const std::string bak = WithExtension(name, ".bak");
            // Removing a backup that does not exist is no error, so ec stays clear and the rename
            // goes ahead.
            std::filesystem::remove(bak, ec);
            if (!ec) std::filesystem::rename(name, bak, ec);
            if (ec)
                ReportLogFailure("Cannot delete debug file (" + name +
                                 "): " + ExceptionMsg(EOSError(ec.message())));
        }
        DebugLogState& s = StateDebugLog();
        std::string userDir;
        {
            // DebugPrint on other threads reads these fields, so names, index and size change
            // together under the lock.
            std::lock_guard<std::mutex> guard(s.lock);
            s.names = names;
            s.index = 0;
            s.rotationSize = rotationSize;
            if (s.userAppDataDir.empty())
                s.userAppDataDir = EnvFolder("XDG_DATA_HOME", ".local/share") + "/" + kCompanyName;
            // Copied out because DebugPrint below takes the same non-recursive lock.
            userDir = s.userAppDataDir;
        }
        OpenDebugLogFile();
        DebugPrint("{DEBUG FILE OPENED}");
        DebugPrint(Format("ProgramUserAppDataDir set to: \"%s\"", {userDir}));
    } catch (...) {
        ReportLogFailure("ApplyDebugOptions: " + ExceptionMsg());
    }
}

void DoneDebugLog() {
    if (!QZDebugOptions.DebugMessagesLogFile.Enabled) return;
    // Has to come before closing, since DebugPrint drops lines for the file once fd is -1.
    DebugPrint("{DEBUG FILE CLOSED}");
    CloseDebugLogFile();
}
