/*
 * Locates, writes and reads the driver's settings file, and keeps three process-wide switches that
 * a host sets through exported C functions. A save goes to the data folder if it is writable, else
 * to the user's folder; a load looks in the same two places in that order. The exports that reach
 * open instances go through the instance manager, do nothing without one, and turn exceptions into
 * debugger output.
 */
#include "codec/QZCodecSettings.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "codec/QZCodecDebug.h"
#include "codec/QZInstanceMgr.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"

namespace {

// Atomic because a host may set these on one thread while the driver reads them on another.
std::atomic<bool> g_createTrayIcon{false};
std::atomic<bool> g_keyFrameOnly{false};
std::atomic<int32_t> g_scale{0};

namespace fs = std::filesystem;

constexpr const char* kSettingsFileName = "QuorvaneVideoCodecSettings.qzd";

// Passing this function's own address makes dladdr name the module holding this code, not the host
// program. Symbolic links are resolved, so the folder is the real file's; a failed lookup gives an
// empty path.
fs::path LibraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&LibraryFolder), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    return ec ? fs::path() : file.parent_path();
}

// Creating a file in a folder takes both write and search permission. A folder that does not exist
// fails the test too.
bool WritableFolder(const std::string& folder) {
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

} // namespace

std::string CodecDataFolder() {
    // A variable that is set but empty counts as unset, here and in CodecUserFolder.
    if (const char* env = std::getenv("QZ_CODEC_DIR"); env && *env) return env;
    return LibraryFolder().string();
}

std::string CodecUserFolder() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".local" / "share";
    else
        return {};
    return (base / kDefaultCompanyName).string();
}

std::string CodecSettingsFileName() {
    const std::string data = CodecDataFolder();
    // Tested anew on each call, so the answer follows a change of permissions or environment.
    if (WritableFolder(data)) return (fs::path(data) / kSettingsFileName).string();
    const std::string user = CodecUserFolder();
    if (user.empty()) return {};
    return (fs::path(user) / kSettingsFileName).string();
}

void WriteCodecSettingsFile(const IQZDataPtr& tree) {
    if (!tree) return;
    const std::string name = CodecSettingsFileName();
    if (name.empty()) throw Exception("No folder for the settings file");
    const fs::path file(name);
    std::error_code ec;
    // The user's folder may not exist before the first save. With the error code nothing is thrown
    // here, and the save below meets a folder that could not be made.
    fs::create_directories(file.parent_path(), ec);
    // The tree's own file writing goes through a temporary file of its own beside the target renamed over
    // it, so instances ending together never leave a torn file.
    tree->SaveToFile(name);
}

IQZDataPtr ReadCodecSettingsFile() {
    std::vector<fs::path> candidates;
    if (const std::string data = CodecDataFolder(); !data.empty())
        candidates.push_back(fs::path(data) / kSettingsFileName);
    if (const std::string user = CodecUserFolder(); !user.empty())
        candidates.push_back(fs::path(user) / kSettingsFileName);
    // The first regular file ends the search, even if reading it then fails; the user's folder
    // counts only when the data folder has none.
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return CreateQZDataFromFile(candidate.string());
    }
    return nullptr;
}

extern "C" bool SetCreateTrayIconOnLoad(bool value) {
    g_createTrayIcon.store(value);
    return value;
}

extern "C" bool SetDecompressKeyFrameOnly(bool value) {
    g_keyFrameOnly.store(value);
    return value;
}

extern "C" void SetDecompressScale(int32_t value) {
    g_scale.store(value);
}

extern "C" void ShowInstancePopup(int32_t index, int32_t x, int32_t y) {
    try {
        TQZInstanceMgr* instanceMgr = GetInstanceMgr();
        if (!instanceMgr) return;
        // Looked up and shown on the runner thread under the manager's lock: a host closing the instance
        // meanwhile cannot free it under the menu.
        instanceMgr->RunOnRunner([&] {
            // The local shared pointer keeps the instance alive through the call; an index that
            // yields no instance shows nothing.
            if (TQZCodecInstancePtr instance = instanceMgr->GetInstance(index)) instance->ShowPopup(x, y);
        });
    } catch (...) {
        // An export never lets an exception into its host.
        OutputDebugString("Error in ShowInstancePopup: " + ExceptionMsg());
    }
}

extern "C" void SaveInstancesMotionInfo() {
    try {
        if (TQZInstanceMgr* instanceMgr = GetInstanceMgr()) instanceMgr->SaveAllSettings();
    } catch (...) {
        // An export never lets an exception into its host.
        OutputDebugString("Error in SaveInstancesMotionInfo: " + ExceptionMsg());
    }
}

extern "C" void LoadInstancesMotionInfo() {
    try {
        if (TQZInstanceMgr* instanceMgr = GetInstanceMgr()) instanceMgr->LoadAllSettings();
    } catch (...) {
        OutputDebugString("Error in LoadInstancesMotionInfo: " + ExceptionMsg());
    }
}

bool CreateTrayIconOnLoad() {
    return g_createTrayIcon.load();
}

bool DecompressKeyFrameOnly() {
    return g_keyFrameOnly.load();
}

int32_t DecompressScale() {
    return g_scale.load();
}
