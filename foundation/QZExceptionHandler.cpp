/*
 * Writes reported exceptions to dump files and passes them to the hooks the program installs.
 * ExceptionHandlerInit comes first: until it has made the dump root and named the run's folder,
 * CreateDumpFileName gives out no name. DumpExceptionLimited decides by exception text and place
 * whether a dump is due; DumpException then creates a numbered file, WriteDump fills it and
 * PruneDumpFolder removes the oldest ones. The handler's settings and the dump counts are
 * process-wide, each under its own lock, and hooks run outside these locks.
 */
#include "foundation/QZExceptionHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSyncObjs.h"
#include "foundation/QZSysUtils.h"
#include "foundation/UTCTime.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kCannotCreateDirectory = 0x10004;

struct THandlerState {
    std::mutex lock;
    std::string baseFolder; // empty: the default folder of the logs
    std::string dumpRoot;
    std::string dumpDir;
    TQZOnException onException;
    TQZOnLogException onLogException;
    TQZOnLogExceptionCode onLogExceptionCode;
    TQZOnLogExceptionFmt onLogExceptionFmt;
    std::terminate_handler previousTerminate = nullptr;
    bool installed = false;
};

THandlerState& HandlerState() {
    static THandlerState* state = new THandlerState; // outlives every static destructor that might dump
    return *state;
}

// One kind of reported exception (class and text, place) and its dumps in the current window.
struct TDumpKind {
    std::string what; // "Class: text"
    std::string place;
    TUTCTime windowStart = 0;
    int32_t written = 0;  // dumps written in this window
    // Survives the start of a new window: it goes back to 0 when a dump of this kind is written,
    // so dumps held back in an earlier window still reach the log.
    int64_t heldBack = 0; // dumps held back since the count was last logged
    TUTCTime lastSeen = 0;
};

// At most this many kinds are remembered; the one seen longest ago makes room.
constexpr size_t kMaxDumpKinds = 64;

struct TDumpLimitState {
    std::mutex lock;
    std::vector<TDumpKind> kinds;
    std::mutex pruneLock; // one pass over the dump folder at a time
};

TDumpLimitState& Limits() {
    static TDumpLimitState* state = new TDumpLimitState;
    return *state;
}

std::string KindTextExceptionHandler(const std::string& what, const std::string& place) {
    return place.empty() ? what : what + " (in " + place + ")";
}

void LogHeldBack(int64_t count, const std::string& what, const std::string& place) {
    if (count > 0)
        DebugPrint(Format("%d identical exception dumps held back: %s",
                          {count, KindTextExceptionHandler(what, place)}));
}

// Removes the oldest dump files of every run until the folder is within its limits; Keep stays.
void PruneDumpFolder(const std::string& keep, const TQZDumpLimits& limits) {
    const std::string root = GetExceptionHandlerDumpRoot();
    if (root.empty()) return;
    TDumpLimitState& state = Limits();
    std::lock_guard<std::mutex> guard(state.pruneLock);
    struct TFile {
        fs::file_time_type time;
        fs::path path;
        int64_t size;
    };
    std::vector<TFile> files;
    int64_t bytes = 0;
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(root, ec)) {
        if (!folder.is_directory(ec)) continue;
        for (const auto& file : fs::directory_iterator(folder.path(), ec)) {
            if (!file.is_regular_file(ec) || file.path().extension() != ".qze") continue;
            const auto size = int64_t(file.file_size(ec));
            const auto time = file.last_write_time(ec);
            files.push_back({time, file.path(), size});
            bytes += size;
        }
    }
    // Both limits count the files of all run folders together, Keep included. With MaxFiles 3 and
    // five small files the two oldest go. Keep is passed over even when it alone is larger than
    // MaxBytes, so the folder can end above its limits.
    if (int64_t(files.size()) <= limits.MaxFiles && bytes <= limits.MaxBytes) return;
    // Oldest first; files with the same time go in path order, so the choice does not depend on
    // how the directory lists them.
    std::sort(files.begin(), files.end(), [](const TFile& a, const TFile& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    int64_t count = int64_t(files.size());
    int64_t removed = 0;
    const fs::path runFolder = GetExceptionHandlerDumpDir();
    for (const TFile& file : files) {
        if (count <= limits.MaxFiles && bytes <= limits.MaxBytes) break;
        if (file.path == fs::path(keep)) continue;
        if (!fs::remove(file.path, ec)) continue;
        --count;
        bytes -= file.size;
        ++removed;
        // A run folder left empty goes too (fails harmlessly while it still holds files).
        if (file.path.parent_path() != runFolder) fs::remove(file.path.parent_path(), ec);
    }
    if (removed > 0) DebugPrint(Format("%d old exception dump files removed (%s).", {removed, root}));
}

// The serial of the last stack this thread wrote into a dump: a stack goes only into its first dump.
thread_local uint64_t t_lastWrittenStack = 0;

TFileTimeFields LocalNow() {
    return DecodeFileTime(UTCTimeToLocalFileTime(GetUTCNow()));
}

// Rethrowing the current exception is the way to reach its type: a std::exception goes to the
// installed hook, anything else gets a log line, and without a current exception neither happens.
// The abort covers a previous handler that is absent or returns, since a terminate handler must
// not return.
[[noreturn]] void TerminateHandler() {
    std::terminate_handler previous = nullptr;
    {
        THandlerState& s = HandlerState();
        std::lock_guard<std::mutex> guard(s.lock);
        previous = s.previousTerminate;
    }
    // The exception that ends the program is still logged and dumped; the program cannot go on.
    try {
        if (auto p = std::current_exception()) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        HandleUnhandledException(e);
    } catch (...) {
        DebugPrint("Exception occured: unknown exception");
    }
    if (previous) previous();
    std::abort();
}

bool MakeFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Another thread may have made it at the same moment: what counts is that it is there now.
    return fs::is_directory(folder, ec);
}

// Writes the dump; false when no file was written.
bool WriteDump(const std::exception& e, const std::string& fileName) {
    const std::string text = ExceptionMsg(e);
    IQZDataPtr record;
    try {
        std::vector<std::string> lines{text};
        // Serial 0 is treated as no recorded stack. When the same stack would serve a second dump
        // on this thread, for example after an exception is dumped again further out, that dump
        // holds just the text line.
        const uint64_t serial = LastThrowStackSerial();
        if (serial != 0 && serial != t_lastWrittenStack) {
            for (std::string& line : LastThrowStackLines())
                lines.push_back(std::move(line));
            t_lastWrittenStack = serial;
        }
        // The program's own version texts (with the product fallback when it carries none).
        std::string description = GetFileDescription();
        const std::string version = GetFileVersion();
        if (description.empty())
            description =
                GetAppKind() == akServer ? "Quorvane Video System Server" : "Quorvane Video System Client";
        record = CreateQZData();
        record->SetUTCTime("DateTime", GetUTCNow());
        record->SetString("FileDescription", description);
        record->SetString("FileVersion", version);
        record->SetInteger("ThreadID", int32_t(GetCurrentThreadID()));
        record->SetString("ThreadName", GetCurrentThreadName());
        IQZDataPtr stack = record->SetNewQZData("ExceptionStack");
        for (const std::string& line : lines)
            stack->AddString(line);
    } catch (const std::exception& failure) {
        DebugPrint(Format("DumpException(%s): ", {text}) + ExceptionMsg(failure));
        return false;
    }
    try {
        record->SaveToEncryptedFile(fileName, CrypKey2);
        DebugPrint(Format("Exception (%s) dump file created (%s).", {text, fileName}));
        return true;
    } catch (const std::exception& failure) {
        DebugPrint(Format("Cannot dump exception (%s) to file (%s): ", {text, fileName}) +
                   ExceptionMsg(failure));
        return false;
    }
}

} // namespace

// Takes effect at the next ExceptionHandlerInit, the one place that reads baseFolder, so the
// object must exist before that call. Nested objects must end in reverse order, since each puts
// back the value it replaced.
TQZScopedExceptionHandlerBaseFolder::TQZScopedExceptionHandlerBaseFolder(const std::string& folder) {
    THandlerState& s = HandlerState();
    std::lock_guard<std::mutex> guard(s.lock);
    m_previous = std::exchange(s.baseFolder, folder);
}

TQZScopedExceptionHandlerBaseFolder::~TQZScopedExceptionHandlerBaseFolder() {
    THandlerState& s = HandlerState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.baseFolder = std::move(m_previous);
}

std::string GetExceptionHandlerDumpRoot() {
    THandlerState& s = HandlerState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.dumpRoot;
}

// The folder may not exist yet: CreateDumpFileName makes it with the first dump, so a run without
// dumps leaves no folder behind.
std::string GetExceptionHandlerDumpDir() {
    THandlerState& s = HandlerState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.dumpDir;
}

void ExceptionHandlerInit(TQZOnException onException, TQZOnLogException onLogException,
                          TQZOnLogExceptionCode onLogExceptionCode, TQZOnLogExceptionFmt onLogExceptionFmt) {
    THandlerState& s = HandlerState();
    std::string base;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        base = s.baseFolder;
    }
    if (base.empty()) base = DebugLogDefaultFolder();
    const std::string root = base.empty() ? std::string() : base + "/Dumps";
    // Checked before any state is changed: when the root cannot be made, the exception leaves an
    // earlier set-up with its hooks and terminate handler as it was.
    if (root.empty() || !MakeFolder(root)) throw QZException(kCannotCreateDirectory, {root});

    const TFileTimeFields t = LocalNow();
    const std::string runFolder = root + "/" +
                                  Format("From %.2d-%.2d-%.2d_%.2d-%.2d-%.2d",
                                         {t.Year % 100, t.Month, t.Day, t.Hour, t.Minute, t.Second});

    LoadDebugInfo();
    SetStackTracking(true);
    SetThrowStackRecording(true);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.dumpRoot = root;
        s.dumpDir = runFolder;
        s.onException = std::move(onException);
        s.onLogException = std::move(onLogException);
        s.onLogExceptionCode = std::move(onLogExceptionCode);
        s.onLogExceptionFmt = std::move(onLogExceptionFmt);
        // A second call without ExceptionHandlerDone in between must not save the handler again:
        // std::set_terminate would return TerminateHandler itself, and calling that as the
        // previous one would recurse without end.
        if (!s.installed) s.previousTerminate = std::set_terminate(TerminateHandler);
        s.installed = true;
    }
    DebugPrint(Format("[ExceptionHandler initialized (path: %s)]", {runFolder}));
}

void ExceptionHandlerDone() {
    THandlerState& s = HandlerState();
    SetThrowStackRecording(false);
    SetStackTracking(false);
    // The counts of dumps held back are logged; the next run of the handler starts afresh.
    std::vector<TDumpKind> kinds;
    {
        TDumpLimitState& limits = Limits();
        std::lock_guard<std::mutex> guard(limits.lock);
        kinds.swap(limits.kinds);
    }
    for (const TDumpKind& kind : kinds)
        LogHeldBack(kind.heldBack, kind.what, kind.place);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Without a matching ExceptionHandlerInit the terminate handler is left alone. dumpRoot
        // and dumpDir keep their values, so a dump requested later still goes into the last run's
        // folder.
        if (s.installed) std::set_terminate(s.previousTerminate);
        s.installed = false;
        s.previousTerminate = nullptr;
        s.onException = nullptr;
        s.onLogException = nullptr;
        s.onLogExceptionCode = nullptr;
        s.onLogExceptionFmt = nullptr;
    }
    DebugPrint("[ExceptionHandler finalized]");
}

// Does nothing until a hook is installed. An exception from the hook is logged and goes no
// further, which TerminateHandler relies on while the program is ending.
void HandleUnhandledException(const std::exception& e) {
    try {
        TQZOnException handler;
        {
            THandlerState& s = HandlerState();
            std::lock_guard<std::mutex> guard(s.lock);
            // The copy lets the hook run without the lock: it may itself call
            // GetExceptionHandlerDumpDir or DumpException, which take the same non-recursive
            // mutex, and ExceptionHandlerDone may clear the stored hook meanwhile.
            handler = s.onException;
        }
        if (handler) handler(e);
    } catch (const std::exception& failure) {
        DebugPrintProcException(failure);
    } catch (...) {
        DebugPrintProcException();
    }
}

void LogException(const std::exception& e, const std::string& place) {
    try {
        TQZOnLogException handler;
        {
            THandlerState& s = HandlerState();
            std::lock_guard<std::mutex> guard(s.lock);
            handler = s.onLogException;
        }
        if (handler) handler(e, place);
    } catch (const std::exception& failure) {
        DebugPrintProcException(failure);
    } catch (...) {
        DebugPrintProcException();
    }
}

// Returns the name of a file it has just created empty; the caller then writes to it by name. With
// base "a", format "(%d)" and extension ".qze" it tries a.qze, a(2).qze, a(3).qze and so on.
std::string CreateNumberedFile(const std::string& base, const char* numberFormat, const std::string& ext) {
    // O_EXCL makes the existence test and the creation one step: two dumps (or two processes) in the
    // same second can never pick the same name and overwrite each other.
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? base + ext : base + Format(numberFormat, {n}) + ext;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a name already taken leads to the next number. Another error, such as a missing
        // folder, would not be cured by a new number and is thrown at once.
        if (errno != EEXIST || n == 1000000)
            throw EOSError(
                Format("Cannot create file \"%s\". %s", {name, std::string(std::strerror(errno))}));
    }
}

// Empty when ExceptionHandlerInit has not run or the run folder cannot be made; a failure to
// create the file itself is thrown instead.
std::string CreateDumpFileName() {
    const std::string runFolder = GetExceptionHandlerDumpDir();
    if (runFolder.empty() || !MakeFolder(runFolder)) return {};
    const TFileTimeFields t = LocalNow();
    const std::string base =
        runFolder + "/" +
        Format("%.2d%.2d%.2d_%.2d-%.2d-%.2d", {t.Year % 100, t.Month, t.Day, t.Hour, t.Minute, t.Second});
    return CreateNumberedFile(base, "(%d)", ".qze");
}

void DumpException(const std::exception* e, const std::string& fileName) {
    if (!e || fileName.empty()) return;
    WriteDump(*e, fileName);
}

// Returns the name of the dump, or an empty string when none was written. Pruning follows the
// write, so the new file counts towards the limits at its full size and is the one kept.
std::string DumpException(const std::exception* e, const TQZDumpLimits& limits) {
    if (!e) return {};
    std::string fileName;
    try {
        fileName = CreateDumpFileName();
        if (fileName.empty()) return {};
        if (WriteDump(*e, fileName)) {
            PruneDumpFolder(fileName, limits);
            return fileName;
        }
        // Leave no empty file behind the failed dump.
        std::error_code ec;
        fs::remove(fileName, ec);
    } catch (const std::exception& failure) {
        DebugPrintProcException(failure);
    } catch (...) {
        DebugPrintProcException();
    }
    return {};
}

// Exceptions are identical when class, text and place agree. With IdenticalPerWindow 2, five of
// them in one window give two dumps, a notice at the third and silence for the fourth and fifth,
// with heldBack at 3. The next one after the window is dumped and logs "3 identical exception
// dumps held back". A text that holds a changing number makes a new kind each time.
std::string DumpExceptionLimited(const std::exception& e, const std::string& place,
                                 const TQZDumpLimits& limits) {
    try {
        const std::string what = ExceptionMsg(e);
        bool write = false, firstHeldBack = false;
        int64_t heldBack = 0, evictedHeldBack = 0;
        int32_t perWindow = 0;
        int64_t windowMs = 0;
        std::string evictedWhat, evictedPlace;
        {
            TDumpLimitState& state = Limits();
            std::lock_guard<std::mutex> guard(state.lock);
            perWindow = limits.IdenticalPerWindow;
            windowMs = limits.WindowMs;
            const TUTCTime now = GetUTCNow();
            auto kind = std::find_if(state.kinds.begin(), state.kinds.end(),
                                     [&](const TDumpKind& k) { return k.what == what && k.place == place; });
            if (kind == state.kinds.end()) {
                if (state.kinds.size() >= kMaxDumpKinds) {
                    // The texts and the count are taken out before the erase so that they can be
                    // logged once the lock is released. Should the forgotten kind occur again, it
                    // starts with a full allowance.
                    auto oldest = std::min_element(
                        state.kinds.begin(), state.kinds.end(),
                        [](const TDumpKind& a, const TDumpKind& b) { return a.lastSeen < b.lastSeen; });
                    evictedHeldBack = oldest->heldBack;
                    evictedWhat = std::move(oldest->what);
                    evictedPlace = std::move(oldest->place);
                    state.kinds.erase(oldest);
                }
                state.kinds.push_back({what, place, now, 0, 0, now});
                kind = state.kinds.end() - 1;
            }
            // A new window when this one has passed, or when the clock was set back before its start.
            if (now < kind->windowStart || now - kind->windowStart >= windowMs) {
                kind->windowStart = now;
                kind->written = 0;
            }
            kind->lastSeen = now;
            if (kind->written < perWindow) {
                // Counted under the lock before the dump is written, so threads reporting the same
                // exception together cannot exceed the limit. A dump that then fails has still
                // used its place in the window.
                ++kind->written;
                write = true;
                heldBack = kind->heldBack;
                kind->heldBack = 0;
            } else {
                firstHeldBack = kind->heldBack == 0;
                ++kind->heldBack;
            }
        }
        LogHeldBack(evictedHeldBack, evictedWhat, evictedPlace);
        if (!write) {
            // heldBack was 0 before this exception, so the notice appears once per series and not
            // for each exception held back.
            if (firstHeldBack)
                DebugPrint(Format("Identical exception dumps held back (at most %d in %d s): %s",
                                  {perWindow, windowMs / 1000, KindTextExceptionHandler(what, place)}));
            return {};
        }
        LogHeldBack(heldBack, what, place);
        return DumpException(&e, limits);
    } catch (const std::exception& failure) {
        DebugPrintProcException(failure);
    } catch (...) {
        DebugPrintProcException();
    }
    return {};
}
