/*
 * Writes messages and data trees to disk with password values blanked, and clears such files away
 * again. A logged message passes the option checks, gets a folder and a file name made from
 * sanitized parts, is copied without passwords and saved, and then joins the list of this run's
 * files. That list is shared state behind one mutex; it drives both the limit on the file count
 * and the deletion at shut-down. Clearing works from the file names on disk instead, so it also
 * reaches files of earlier runs. Dumps share the blanking and the name rules but not the list.
 */
#include "foundation/QZCommunicationLog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fnmatch.h>
#include <mutex>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZThreadPool.h"
#include "foundation/UTCTime.h"

namespace fs = std::filesystem;

namespace {

// Room is left in the folder entry for the command's suffix ("_resp_mm-dd_hh-nn-ss.zzz.(n).qzd").
constexpr size_t kMaxComponentLength = 200;
// The show mode "normal" of the desktop's open call.
constexpr int32_t kShowNormal = 1;

struct TLogState {
    std::mutex lock; // the name choice, the saving and the run's list move together
    std::deque<std::string> files;
};

TLogState& State() {
    // Created on first use and never destroyed, so the list and its mutex stay usable while other
    // static objects are being torn down.
    static TLogState* state = new TLogState;
    return *state;
}

const char* KindText(TQZCommunicationKind kind) {
    switch (kind) {
    case ckRequest:
        return "REQ";
    case ckResponse:
        return "resp";
    case ckEventRead:
        return "Read";
    }
    return "";
}

bool KindEnabled(TQZCommunicationKind kind) {
    const auto& o = QZDebugOptions.CommunicationLog;
    switch (kind) {
    case ckRequest:
        return o.LogRequests;
    case ckResponse:
        return o.LogResponses;
    case ckEventRead:
        return o.LogEventReads;
    }
    return false;
}

std::string AutoOpenCommand(TQZCommunicationKind kind) {
    const auto& o = QZDebugOptions.CommunicationLog;
    switch (kind) {
    case ckRequest:
        return o.AutoOpenCommandDataRequest;
    case ckResponse:
        return o.AutoOpenCommandDataResponse;
    case ckEventRead:
        break;
    }
    // Event reads and any unknown kind end up here.
    return o.AutoOpenCommandDataEvent;
}

// Finds the word anywhere in the name and in any case, so "OldPassWordHash" counts. Only the
// name's characters are lowered, so kWord itself must stay lower case.
bool IsPasswordName(std::string_view name) {
    static constexpr std::string_view kWord = "password";
    return std::search(name.begin(), name.end(), kWord.begin(), kWord.end(), [](char a, char b) {
               // std::tolower is undefined for negative values, which a plain char above 0x7F can
               // be; hence the cast.
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != name.end();
}

// The blank keeps the kind of the value, so a reader of the log still sees what type the item had.
// Kinds not listed here are returned unchanged.
TQZVariant BlankedValue(const TQZVariant& value) {
    if (std::holds_alternative<std::string>(value)) return std::string();
    if (std::holds_alternative<TVarRecDynArray>(value)) return TVarRecDynArray();
    if (std::holds_alternative<IQZDataPtr>(value)) return CreateQZData();
    if (std::holds_alternative<IQZMemPtr>(value)) return IQZMemPtr();
    return value;
}

// ancestors: the trees on the way down, so a tree that holds itself is copied once, not forever.
IQZDataPtr CopyBlanked(const IQZDataPtr& source, std::vector<const IQZData*>& ancestors) {
    auto copy = std::dynamic_pointer_cast<TQZData>(CreateQZData());
    ancestors.push_back(source.get());
    const int32_t count = source->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const std::string name = source->GetName(i);
        TQZVariant value = source->GetVariantByIndex(i);
        // The name is tested before the value is looked at, so a tree under a password name is
        // replaced whole and never descended into.
        if (IsPasswordName(name)) {
            value = BlankedValue(value);
        } else if (auto* tree = std::get_if<IQZDataPtr>(&value); tree && *tree) {
            // Only trees on the current path count as a loop. If A holds B and B holds A, the
            // inner A becomes an empty tree; a tree held by two siblings is copied in full both
            // times.
            if (std::find(ancestors.begin(), ancestors.end(), tree->get()) != ancestors.end())
                value = CreateQZData();
            else
                value = CopyBlanked(*tree, ancestors);
        }
        copy->AppendItem(name, std::move(value));
    }
    // Takes this tree off the path again, so that a later sibling holding the same tree is not
    // mistaken for a loop.
    ancestors.pop_back();
    return copy;
}

// Matches "*.qz*" as a wildcard: ".qz" anywhere in the name, so the leftovers of an interrupted write
// ("x.qzd.Ab12Cd", "x.qze.123.456.0.tmp") are cleared with the files themselves.
bool IsLogFileName(const std::string& name) {
    return ::fnmatch("*.qz*", name.c_str(), 0) == 0;
}

// Deletes the "*.qz*" files of Folder (not its folders); silent on failures.
void DeleteLogFiles(const std::string& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        // symlink_status looks at the entry itself, so a link to a folder is not taken for a
        // folder: if its name matches, the link is removed and its target stays. An entry whose
        // status cannot be read is skipped.
        if (fs::is_directory(it->symlink_status(statusError)) || statusError) continue;
        std::error_code removeError;
        if (IsLogFileName(it->path().filename().string())) fs::remove(it->path(), removeError);
    }
}

void OpenWithAssociatedApplication(const std::string& fileName, const TQZOpenFileProc& opener) {
    if (opener)
        opener(fileName);
    else
        AsyncExecuteApp(fileName, "open", "", kShowNormal, "");
}

} // namespace

std::string SanitizePathComponent(std::string_view name) {
    std::string result;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        result += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    // Cut before the test for dots, so the result of that test holds for the final name.
    if (result.size() > kMaxComponentLength) result.resize(kMaxComponentLength);
    // A name of dots alone could mean the folder itself or its parent. It is replaced by
    // underscores, one more than it had characters: "" gives "_", "." gives "__" and ".." gives
    // "___". A name such as "a..b" is kept.
    if (result.empty() || result.find_first_not_of('.') == std::string::npos)
        result = std::string(result.size() + 1, '_');
    return result;
}

IQZDataPtr CopyQZDataWithoutPasswords(const IQZDataPtr& data) {
    if (!data) return nullptr;
    std::vector<const IQZData*> ancestors;
    return CopyBlanked(data, ancestors);
}

// Data must not be nil, because the copy is used at once; LogCommunicationData checks this before
// calling.
void SaveAndShowQZData(const std::string& fileName, TQZCommunicationKind kind, const std::string& command,
                       const IQZDataPtr& data, const TQZOpenFileProc& opener) {
    try {
        CopyQZDataWithoutPasswords(data)->SaveToFile(fileName);
        // Only the client has a desktop user to show the file to; the server program never opens one.
        if (GetAppKind() == akClient && !command.empty() && command == AutoOpenCommand(kind))
            OpenWithAssociatedApplication(fileName, opener);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void LogCommunicationData(TQZCommunicationKind kind, const std::string& source, const std::string& command,
                          const IQZDataPtr& data, const TQZOpenFileProc& opener) {
    try {
        const auto& o = QZDebugOptions.CommunicationLog;
        if (!o.Enabled || command.empty() || !KindEnabled(kind)) return;
        if (command == "Test" && !o.LogTestSignals) return;
        // Nothing may stay, so nothing is written.
        const int32_t maxFileNumber = o.MaxFileNumber;
        if (maxFileNumber < 1) return;

        fs::path logDir = fs::path(o.LogDir.Get()).lexically_normal();
        if (!logDir.has_filename()) logDir = logDir.parent_path(); // "dir/" names the same folder as "dir"
        const fs::path folder = source.empty() ? logDir : logDir / SanitizePathComponent(source);
        // The folder must be the log folder or lie directly below it. Both paths derive from the
        // normalized logDir without a trailing separator, otherwise the comparison with
        // parent_path would fail for "dir/".
        if (folder.parent_path() != logDir && folder != logDir)
            throw EOSError("Communication log folder outside the log folder: " + folder.string());
        std::error_code ec;
        fs::create_directories(folder, ec);
        // This test decides, not the result of create_directories, which also returns false when
        // the folder already exists.
        if (!fs::is_directory(folder, ec)) throw EOSError("Cannot create folder " + folder.string());

        const TFileTimeFields t = DecodeFileTime(UTCTimeToLocalFileTime(GetUTCNow()));
        // A request "GetInfo" logged on 7 March at 14:05:09.042 gives the base
        // "GetInfo_REQ_03-07_14-05-09.042". The number and extension are added when the file is
        // created.
        const std::string base =
            (folder / SanitizePathComponent(command)).string() +
            Format("_%s_%.2d-%.2d_%.2d-%.2d-%.2d.%.3d",
                   {KindText(kind), t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond});

        TLogState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        // Created exclusively, so a second program logging into the same folder cannot take the name.
        const std::string fileName = CreateNumberedFile(base, ".(%d)", ".qzd");
        // The file already exists at this point, so without data it simply stays empty.
        // SaveAndShowQZData handles its own exceptions, so the file is listed below even if saving
        // failed.
        if (data) SaveAndShowQZData(fileName, kind, command, data, opener);
        // Makes room for the new file before it is listed. With a limit of 3 and 3 files listed,
        // the oldest goes and the new one makes 3 again. If the limit was lowered from 5 to 2,
        // four go at once. A file that cannot be deleted still leaves the list, so the loop always
        // ends.
        while (!s.files.empty() && int64_t(s.files.size()) >= maxFileNumber) {
            fs::remove(s.files.front(), ec);
            s.files.pop_front();
        }
        s.files.push_back(fileName);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void DeleteDirWithSubFiles(const std::string& folder) {
    DeleteLogFiles(folder);
    std::error_code ec;
    // An error while testing for emptiness, such as a missing folder, leaves everything as it is.
    if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

void InitCommunicationLog() {
    AddDebugOptionsHook("CommunicationLog", [](const TQZDebugOptions& options) {
        if (options.CommunicationLog.DeleteLogFilesOnStartup) ClearCommunicationLog();
    });
}

void ClearCommunicationLog() {
    try {
        const std::string logDir = QZDebugOptions.CommunicationLog.LogDir;
        std::error_code ec;
        // An unset or missing log folder means there is nothing to clear.
        if (logDir.empty() || !fs::is_directory(logDir, ec)) return;
        // The log folder itself: its files only, the folder stays.
        DeleteLogFiles(logDir);
        // One folder per peer. A link is not followed: the clearing never reaches outside the log folder.
        std::vector<std::string> folders;
        for (fs::directory_iterator it(logDir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code statusError;
            if (fs::is_directory(it->symlink_status(statusError))) folders.push_back(it->path().string());
        }
        // Runs only after the walk over the log folder has ended, because it may remove the very
        // folders that walk lists.
        for (const std::string& folder : folders)
            DeleteDirWithSubFiles(folder);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void DoneCommunicationLog() {
    if (!QZDebugOptions.CommunicationLog.DeleteLogFilesOnShutdown) return;
    TLogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    while (!s.files.empty()) {
        const std::string name = s.files.front();
        // Taken off the list before the deletion, so a file that cannot be deleted is reported
        // once and the loop moves on.
        s.files.pop_front();
        std::error_code ec;
        // remove returns false without an error when the file is already gone; that is not
        // reported.
        if (!fs::remove(name, ec) && ec)
            DebugPrintProcMsg(Format("Cannot delete file (%s): %s", {name, ec.message()}));
    }
}

std::vector<std::string> GetCommunicationLogFiles() {
    TLogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Returns a copy made under the lock, so the caller can go through it while logging continues.
    return {s.files.begin(), s.files.end()};
}

void ResetCommunicationLogFiles() {
    TLogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.files.clear();
}

std::string QZDataDump(const IQZDataPtr& data, const std::string& name) {
    if (!data) {
        DebugPrint(Format("Cannot dump QZData (%s), not assigned.", {name}));
        return {};
    }
    // Declared outside the try block so that the failure message can name the file; it is still
    // empty if the folder step failed.
    std::string fileName;
    try {
        const std::string folder = GetExceptionHandlerDumpDir();
        if (folder.empty()) throw EOSError("No dump folder");
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec)) throw EOSError("Cannot create folder " + folder);
        fileName = folder + "/" + SanitizePathComponent(name) + ".qze";
        CopyQZDataWithoutPasswords(data)->SaveToEncryptedFile(fileName, CrypKey2);
        DebugPrint(Format("QZDataDump created (%s).", {fileName}));
        return fileName;
    } catch (const std::exception& e) {
        DebugPrint(Format("Cannot dump QZData to file (%s): ", {fileName}) + ExceptionMsg(e));
        return {};
    }
}

IQZDataPtr LocaleToQZData(const TQZLocale& locale) {
    IQZDataPtr data = CreateQZData();
    data->SetInteger("DefaultLCID", locale.DefaultLCID);
    data->SetInteger("PriLangID", locale.PriLangID);
    data->SetInteger("SubLangID", locale.SubLangID);
    data->SetBoolean("FarEast", locale.FarEast);
    data->SetBoolean("MiddleEast", locale.MiddleEast);
    return data;
}
