#include "foundation/QZExceptionHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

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
    std::string fileDescription;
    std::string fileVersion;
    bool versionInfoSet = false;
    TQZOnException onException;
    TQZOnLogException onLogException;
    TQZOnLogExceptionCode onLogExceptionCode;
    TQZOnLogExceptionFmt onLogExceptionFmt;
    std::terminate_handler previousTerminate = nullptr;
    bool installed = false;
};

THandlerState& State() {
    static THandlerState* state = new THandlerState; // outlives every static destructor that might dump
    return *state;
}

// The serial of the last stack this thread wrote into a dump: a stack goes only into its first dump.
thread_local uint64_t t_lastWrittenStack = 0;

TFileTimeFields LocalNow() { return DecodeFileTime(UTCTimeToLocalFileTime(GetUTCNow())); }

[[noreturn]] void TerminateHandler() {
    std::terminate_handler previous = nullptr;
    {
        THandlerState& s = State();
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
        const uint64_t serial = LastThrowStackSerial();
        if (serial != 0 && serial != t_lastWrittenStack) {
            for (std::string& line : LastThrowStackLines()) lines.push_back(std::move(line));
            t_lastWrittenStack = serial;
        }
        std::string description, version;
        bool ownVersionInfo = false;
        {
            THandlerState& s = State();
            std::lock_guard<std::mutex> guard(s.lock);
            ownVersionInfo = s.versionInfoSet;
            description = s.fileDescription;
            version = s.fileVersion;
        }
        if (!ownVersionInfo) {
            // The program's own version texts (with the product fallback when it carries none).
            description = GetFileDescription();
            version = GetFileVersion();
            if (description.empty())
                description = GetAppKind() == akServer ? "Quorvane Video System Server" : "Quorvane Video System Client";
        }
        record = CreateQZData();
        record->SetUTCTime("DateTime", GetUTCNow());
        record->SetString("FileDescription", description);
        record->SetString("FileVersion", version);
        record->SetInteger("ThreadID", int32_t(GetCurrentThreadID()));
        record->SetString("ThreadName", GetCurrentThreadName());
        IQZDataPtr stack = record->SetNewQZData("ExceptionStack");
        for (const std::string& line : lines) stack->AddString(line);
    } catch (const std::exception& failure) {
        DebugPrint(Format("DumpException(%s): ", {text}) + ExceptionMsg(failure));
        return false;
    }
    try {
        record->SaveToEncryptedFile(fileName, CrypKey2);
        DebugPrint(Format("Exception (%s) dump file created (%s).", {text, fileName}));
        return true;
    } catch (const std::exception& failure) {
        DebugPrint(Format("Cannot dump exception (%s) to file (%s): ", {text, fileName}) + ExceptionMsg(failure));
        return false;
    }
}

} // namespace

void SetExceptionHandlerBaseFolder(const std::string& folder) {
    THandlerState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.baseFolder = folder;
}

std::string GetExceptionHandlerDumpRoot() {
    THandlerState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.dumpRoot;
}

std::string GetExceptionHandlerDumpDir() {
    THandlerState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.dumpDir;
}

void SetExceptionHandlerVersionInfo(const std::string& fileDescription, const std::string& fileVersion) {
    THandlerState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fileDescription = fileDescription;
    s.fileVersion = fileVersion;
    s.versionInfoSet = true;
}

void ClearExceptionHandlerVersionInfo() {
    THandlerState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fileDescription.clear();
    s.fileVersion.clear();
    s.versionInfoSet = false;
}

void ExceptionHandlerInit(TQZOnException onException, TQZOnLogException onLogException,
                          TQZOnLogExceptionCode onLogExceptionCode, TQZOnLogExceptionFmt onLogExceptionFmt) {
    THandlerState& s = State();
    std::string base;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        base = s.baseFolder;
    }
    if (base.empty()) base = DebugLogDefaultFolder();
    const std::string root = base.empty() ? std::string() : base + "/Dumps";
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
        if (!s.installed) s.previousTerminate = std::set_terminate(TerminateHandler);
        s.installed = true;
    }
    DebugPrint(Format("[ExceptionHandler initialized (path: %s)]", {runFolder}));
}

void ExceptionHandlerDone() {
    THandlerState& s = State();
    SetThrowStackRecording(false);
    SetStackTracking(false);
    {
        std::lock_guard<std::mutex> guard(s.lock);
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

void HandleUnhandledException(const std::exception& e) {
    try {
        TQZOnException handler;
        {
            THandlerState& s = State();
            std::lock_guard<std::mutex> guard(s.lock);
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
            THandlerState& s = State();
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
        if (errno != EEXIST || n == 1000000)
            throw EOSError(Format("Cannot create file \"%s\". %s", {name, std::string(std::strerror(errno))}));
    }
}

std::string CreateDumpFileName() {
    const std::string runFolder = GetExceptionHandlerDumpDir();
    if (runFolder.empty() || !MakeFolder(runFolder)) return {};
    const TFileTimeFields t = LocalNow();
    const std::string base = runFolder + "/" +
                             Format("%.2d%.2d%.2d_%.2d-%.2d-%.2d",
                                    {t.Year % 100, t.Month, t.Day, t.Hour, t.Minute, t.Second});
    return CreateNumberedFile(base, "(%d)", ".qze");
}

void DumpException(const std::exception* e, const std::string& fileName) {
    if (!e || fileName.empty()) return;
    WriteDump(*e, fileName);
}

std::string DumpException(const std::exception* e) {
    if (!e) return {};
    std::string fileName;
    try {
        fileName = CreateDumpFileName();
        if (fileName.empty()) return {};
        if (WriteDump(*e, fileName)) return fileName;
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
