/*
 * Keeps the process-wide playback manager and the factory for further ones under one global lock,
 * and plays synthetic video. The control methods change state under m_lock; Play and GotoTime also
 * wake the thread that executes Run. Run steps the clock and calls DeliverLocked, which has
 * MakeFrame build one picture and hands it to the cameras with the lock released. The thread
 * starts in the constructor and is joined in the destructor.
 */
#include "shell/QZClientPlaybackManager.h"

#include <algorithm>
#include <chrono>

#include "foundation/QZDebugLog.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoDecoder.h"
#include "video/core/QZVideoFrame.h"

namespace {

std::mutex g_lock;
TQZCreatePlaybackManagerProc g_createProc;
IQZClientPlaybackManagerPtr g_clientManager;

constexpr int32_t kFrameWidth = 160;
constexpr int32_t kFrameHeight = 120;
// The bar crosses the picture once in this time.
constexpr TUTCTime kBarPeriod = 10000;

} // namespace

IQZClientPlaybackManagerPtr CreatePlaybackManager(QWidget* timeLine, QWidget* calendar, bool drivesControls,
                                                  int32_t value1, int32_t value2) {
    // The factory is copied under the lock and called outside it, so it may itself use the
    // functions here that take g_lock, which is not recursive.
    TQZCreatePlaybackManagerProc proc;
    {
        std::lock_guard guard(g_lock);
        proc = g_createProc;
    }
    if (proc) return proc(timeLine, calendar, drivesControls, value1, value2);
    // The fallback ignores all five arguments and plays at the default frame interval.
    return std::make_shared<TQZSyntheticPlaybackManager>();
}

void SetCreatePlaybackManagerProc(TQZCreatePlaybackManagerProc proc) {
    std::lock_guard guard(g_lock);
    g_createProc = std::move(proc);
}

// Returns a shared reference, so the manager stays alive for the caller even if another is
// installed meanwhile.
IQZClientPlaybackManagerPtr ClientPlaybackManager() {
    std::lock_guard guard(g_lock);
    return g_clientManager;
}

void SetClientPlaybackManager(IQZClientPlaybackManagerPtr manager) {
    std::lock_guard guard(g_lock);
    g_clientManager = std::move(manager);
}

// ---------------------------------------------------------------------------------------------------------

TQZSyntheticPlaybackManager::TQZSyntheticPlaybackManager(int32_t frameIntervalMs)
    : m_frameInterval(std::max(1, frameIntervalMs)) {
    m_thread = std::thread([this] { Run(); });
}

TQZSyntheticPlaybackManager::~TQZSyntheticPlaybackManager() {
    {
        std::lock_guard guard(m_lock);
        // Set under the lock, so the thread cannot test the flag, miss the notification and then
        // sleep on.
        m_terminated = true;
        m_cameras.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

// The caller must hold m_lock, which guards m_calls.
void TQZSyntheticPlaybackManager::Record(TQZPlaybackCall call) { m_calls.push_back(std::move(call)); }

void TQZSyntheticPlaybackManager::Play() {
    {
        std::lock_guard guard(m_lock);
        Record({"Play"});
        m_state = kQZPlaybackForward;
    }
    m_wake.notify_all();
}

void TQZSyntheticPlaybackManager::Stop() {
    std::lock_guard guard(m_lock);
    Record({"Stop"});
    // No wake is needed: the timed wait in Run tests the state again when its interval ends, and
    // then sends no frame.
    m_state = kQZPlaybackStopped;
}

uint8_t TQZSyntheticPlaybackManager::GetState() {
    std::lock_guard guard(m_lock);
    return m_state;
}

TUTCTime TQZSyntheticPlaybackManager::GetCurrentTime() {
    std::lock_guard guard(m_lock);
    return m_time;
}

// The first parameter is ignored. With locate one frame of the new time goes out even while
// stopped; without it only the clock moves. Several calls before the thread wakes give a single
// frame, of the last time.
void TQZSyntheticPlaybackManager::GotoTime(bool, bool locate, TUTCTime time) {
    {
        std::lock_guard guard(m_lock);
        TQZPlaybackCall call{"GotoTime"};
        call.Time = time;
        call.Flag = locate;
        Record(call);
        m_time = time;
        if (locate) m_deliverNow = true;
    }
    m_wake.notify_all();
}

void TQZSyntheticPlaybackManager::SetLoop(bool enabled, TUTCTime start, TUTCTime end) {
    std::lock_guard guard(m_lock);
    TQZPlaybackCall call{"SetLoop"};
    call.Time = start;
    call.End = end;
    call.Flag = enabled;
    Record(call);
    // The bounds are stored as given and the clock is not moved; they take effect at the next step
    // of Run.
    m_loop = enabled;
    m_loopStart = start;
    m_loopEnd = end;
}

bool TQZSyntheticPlaybackManager::GetAutomaticRefresh() {
    std::lock_guard guard(m_lock);
    return m_automaticRefresh;
}

void TQZSyntheticPlaybackManager::SetAutomaticRefresh(bool on) {
    std::lock_guard guard(m_lock);
    m_automaticRefresh = on;
}

void TQZSyntheticPlaybackManager::AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                                            TQZPlaybackFrameProc onFrame) {
    std::lock_guard guard(m_lock);
    TQZPlaybackCall call{"AddCamera", siteID, cameraID};
    call.Flag = keepStopped;
    Record(call);
    // Duplicates are not filtered: a camera added twice is called twice per round, and one
    // RemoveCamera drops both entries.
    m_cameras.push_back({siteID, cameraID, std::move(onFrame)});
}

void TQZSyntheticPlaybackManager::RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) {
    std::lock_guard guard(m_lock);
    TQZPlaybackCall call{"RemoveCamera", siteID, cameraID};
    call.Flag = keepStopped;
    Record(call);
    std::erase_if(m_cameras, [&](const TCamera& camera) {
        return camera.CameraID == cameraID && camera.SiteID == siteID;
    });
}

std::vector<TQZPlaybackCall> TQZSyntheticPlaybackManager::Calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
}

void TQZSyntheticPlaybackManager::SetNoData(bool on) {
    std::lock_guard guard(m_lock);
    m_noData = on;
}

IQZVideoFramePtr TQZSyntheticPlaybackManager::MakeFrame(TUTCTime time) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(4, kFrameWidth, kFrameHeight); // YUYV
    const int32_t barWidth = kFrameWidth / 8;
    // The second modulo keeps the phase in 0..9999 for times below zero too: -2500 gives 7500.
    const TUTCTime phase = ((time % kBarPeriod) + kBarPeriod) % kBarPeriod;
    // The bar's left edge runs over 160 - 20 = 140 pixels, so the bar never leaves the picture. It
    // is rounded down to even because two YUYV pixels share their colour samples: phase 2500 gives
    // 35, then 34.
    const int32_t left = int32_t(phase * (kFrameWidth - barWidth) / kBarPeriod) & ~1;
    for (int32_t row = 0; row < kFrameHeight; ++row) {
        uint8_t* line = image->GetPtrOfPixelRow(row);
        for (int32_t x = 0; x < kFrameWidth; ++x) {
            line[2 * x] = (x >= left && x < left + barWidth) ? 220 : 60;
            // Neutral chroma, so the picture is grey and only the brightness shows the bar.
            line[2 * x + 1] = 128;
        }
    }
    IQZVideoFramePtr frame = CreateVideoFrame();
    frame->Assign(true, true, false, QuorvaneEncodeImage(image, 80), nullptr, nullptr);
    SetVideoFrameImageTime(frame, time);
    return frame;
}

// Enter with the lock held; it is held again on return. Cameras, time and the no-data flag are
// copied first, so callbacks may call the manager without deadlock.
void TQZSyntheticPlaybackManager::DeliverLocked(std::unique_lock<std::mutex>& lock) {
    const std::vector<TCamera> cameras = m_cameras;
    const TUTCTime time = m_time;
    const bool noData = m_noData;
    lock.unlock();
    try {
        TQZPlaybackFrameNotification notification;
        notification.NoImage = noData;
        // All cameras of the round share this one frame; with no cameras none is encoded.
        if (!noData && !cameras.empty()) notification.Frame = MakeFrame(time);
        for (const TCamera& camera : cameras) {
            if (camera.OnFrame) camera.OnFrame(camera.CameraID, camera.SiteID, notification);
            ++m_frameCount;
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    lock.lock();
}

void TQZSyntheticPlaybackManager::Run() {
    SetCurrentThreadName("Synthetic Playback Thread");
    std::unique_lock lock(m_lock);
    while (!m_terminated) {
        // Tested before the state, so a located frame is delivered while stopped too. The flag is
        // cleared before the lock is released, so a GotoTime during delivery asks for another
        // round.
        if (m_deliverNow) {
            m_deliverNow = false;
            DeliverLocked(lock);
            continue;
        }
        if (m_state == kQZPlaybackStopped) {
            m_wake.wait(lock, [this] { return m_terminated || m_deliverNow || m_state != kQZPlaybackStopped; });
            continue;
        }
        // True means something changed and the loop must look again; false means a full interval
        // passed while playing. A located frame therefore starts the interval anew.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(m_frameInterval),
                            [this] { return m_terminated || m_deliverNow || m_state == kQZPlaybackStopped; }))
            continue;
        m_time += m_frameInterval;
        // The end itself still plays: with end 1000 and interval 200, 1000 is shown, and the next
        // step, 1200, becomes the start.
        if (m_loop && m_time > m_loopEnd) m_time = m_loopStart;
        DeliverLocked(lock);
    }
}
