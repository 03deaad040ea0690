#include "codec/QZCodecSettings.h"

#include <atomic>
#include <mutex>

#include "codec/QZInstanceMgr.h"

namespace {

std::atomic<bool> g_createTrayIcon{false};
std::atomic<bool> g_keyFrameOnly{false};
std::mutex g_scaleLock;
int32_t g_scale = 0;

} // namespace

extern "C" bool SetCreateTrayIconOnLoad(bool value) {
    g_createTrayIcon.store(value);
    return value;
}

extern "C" bool SetDecompressKeyFrameOnly(bool value) {
    g_keyFrameOnly.store(value);
    return value;
}

extern "C" void SetDecompressScale(int32_t value) {
    std::lock_guard guard(g_scaleLock);
    g_scale = value;
}

extern "C" void ShowInstancePopup(int32_t, int32_t, int32_t) {}

extern "C" void SaveInstancesMotionInfo() {
    try {
        if (TQZInstanceMgr* instanceMgr = GetInstanceMgr()) instanceMgr->SaveAllSettings();
    } catch (...) {
        // An export never lets an exception into its host.
    }
}

extern "C" void LoadInstancesMotionInfo() {
    try {
        if (TQZInstanceMgr* instanceMgr = GetInstanceMgr()) instanceMgr->LoadAllSettings();
    } catch (...) {
    }
}

bool CreateTrayIconOnLoad() {
    return g_createTrayIcon.load();
}

bool DecompressKeyFrameOnly() {
    return g_keyFrameOnly.load();
}

int32_t DecompressScale() {
    std::lock_guard guard(g_scaleLock);
    return g_scale;
}
