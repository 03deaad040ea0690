/*
 * Stands in for real playback with one worker thread and a small state guarded by one mutex. The
 * control calls change the state and the list of calls under the mutex, and those that must take
 * effect at once wake the thread through the condition variable. The thread either hands out a
 * round for the current time on request, sleeps while stopped, or waits one interval, advances the
 * time and hands out a round. Frame callbacks run with the mutex released, so they may call the
 * manager themselves.
 */
#pragma once
// A playback manager for tests of the shell: it plays synthetic recorded video on a thread of its own,
// between the loop bounds, and records every call it gets. Frame callbacks run on its thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "shell/window/QZClientPlaybackManager.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoDecoder.h"
#include "video/core/QZVideoFrame.h"

namespace synthetic_playback {
// The width must stay even, since the YUYV picture stores its pixels in pairs.
constexpr int32_t kFrameWidth = 160;
constexpr int32_t kFrameHeight = 120;
// The bar crosses the picture once in this time.
constexpr TUTCTime kBarPeriod = 10000;
} // namespace synthetic_playback

// One call the synthetic manager got.
struct TQZPlaybackCall {
    // The order of the fields matters: calls are built from braces by position, as in
    // {"AddCamera", siteID, cameraID}. Fields a call has no use for keep their zero values.
    std::string Name; // "Play", "Stop", "GotoTime", "SetLoop", "AddCamera", "RemoveCamera"
    TGUID SiteID{};
    TGUID CameraID{};
    TUTCTime Time = 0; // GotoTime: the time; SetLoop: the start
    TUTCTime End = 0;  // SetLoop: the end
    bool Flag = false; // GotoTime: locate; SetLoop: enabled; AddCamera/RemoveCamera: keep stopped
};

// Plays synthetic recorded video: while playing, every FrameInterval of its clock it advances the current
// time by that interval (back to the loop start past the loop end) and hands each camera a frame of that time
// (an own-format MJPEG picture with a bar whose place follows the time). Everything runs on its own thread,
// named "Synthetic Playback Thread".
class TQZSyntheticPlaybackManager : public IQZShellPlaybackManager {
  public:
    // The interval is both the real wait between rounds and the amount added to the playback time,
    // in milliseconds. Tests that want faster rounds pass a smaller number, which also makes the
    // time steps finer.
    explicit TQZSyntheticPlaybackManager(int32_t frameIntervalMs = 200);
    ~TQZSyntheticPlaybackManager() override;
    TQZSyntheticPlaybackManager(const TQZSyntheticPlaybackManager&) = delete;
    TQZSyntheticPlaybackManager& operator=(const TQZSyntheticPlaybackManager&) = delete;

    void Play() override;
    void Stop() override;
    uint8_t GetState() override;
    TUTCTime GetCurrentTime() override;
    void GotoTime(bool notifyControls, bool locate, TUTCTime time) override;
    void SetLoop(bool enabled, TUTCTime start, TUTCTime end) override;
    bool GetAutomaticRefresh() override;
    void SetAutomaticRefresh(bool on) override;
    void AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                   TQZPlaybackFrameProc onFrame) override;
    void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) override;

    std::vector<TQZPlaybackCall> Calls();
    // Frames handed out so far.
    int32_t FrameCount() const { return m_frameCount.load(); }
    // Every camera gets "no image" notices instead of frames (a camera without recordings).
    void SetNoData(bool on);
    // The picture of a synthetic frame of that time (tests compare against it): 160 x 120.
    static IQZVideoFramePtr MakeFrame(TUTCTime time);

  private:
    struct TCamera {
        TGUID SiteID;
        TGUID CameraID;
        TQZPlaybackFrameProc OnFrame;
    };
    void Record(TQZPlaybackCall call);
    void Run();
    // Takes the lock held and returns with it held, but releases it in between, so the caller must
    // read the state again afterwards.
    void DeliverLocked(std::unique_lock<std::mutex>& lock);

    const int32_t m_frameInterval;
    // Guards the fields below except the atomic frame count and the thread object.
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_terminated = false;
    uint8_t m_state = kQZPlaybackStopped;
    TUTCTime m_time = 0;
    bool m_loop = false;
    TUTCTime m_loopStart = 0;
    TUTCTime m_loopEnd = 0;
    // Only stored for its getter; the playback loop doesn't read it.
    bool m_automaticRefresh = true;
    bool m_noData = false;
    // A request for one round at the current time without advancing it, which is served even while
    // stopped.
    bool m_deliverNow = false;
    std::vector<TCamera> m_cameras;
    std::vector<TQZPlaybackCall> m_calls;
    std::atomic<int32_t> m_frameCount{0};
    std::thread m_thread;
};

inline TQZSyntheticPlaybackManager::TQZSyntheticPlaybackManager(int32_t frameIntervalMs)
    : m_frameInterval(std::max(1, frameIntervalMs)) {
    // Started in the body, when all members are already initialised, because Run uses the mutex
    // and the state at once.
    m_thread = std::thread([this] { Run(); });
}

inline TQZSyntheticPlaybackManager::~TQZSyntheticPlaybackManager() {
    {
        std::lock_guard guard(m_lock);
        // Set under the lock so that the thread can't miss it between testing its wait condition
        // and falling asleep. The join below must come before the members go, as Run still uses
        // them until it returns.
        m_terminated = true;
        m_cameras.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

// The caller must hold m_lock. Calls are only appended, so a test reads them in the order in which
// they took the lock.
inline void TQZSyntheticPlaybackManager::Record(TQZPlaybackCall call) {
    m_calls.push_back(std::move(call));
}

inline void TQZSyntheticPlaybackManager::Play() {
    {
        std::lock_guard guard(m_lock);
        Record({"Play"});
        // The first frame comes one interval later and already carries the advanced time: after
        // GotoTime to 1000 and Play with an interval of 200 it shows 1200.
        m_state = kQZPlaybackForward;
    }
    m_wake.notify_all();
}

inline void TQZSyntheticPlaybackManager::Stop() {
    std::lock_guard guard(m_lock);
    Record({"Stop"});
    // The thread isn't woken here. A wait in progress tests the state again when its interval runs
    // out, sees the stop and goes back to the loop's start without advancing the time. A round
    // already being handed out is not interrupted.
    m_state = kQZPlaybackStopped;
}

inline uint8_t TQZSyntheticPlaybackManager::GetState() {
    std::lock_guard guard(m_lock);
    return m_state;
}

inline TUTCTime TQZSyntheticPlaybackManager::GetCurrentTime() {
    std::lock_guard guard(m_lock);
    return m_time;
}

inline void TQZSyntheticPlaybackManager::GotoTime(bool, bool locate, TUTCTime time) {
    {
        std::lock_guard guard(m_lock);
        TQZPlaybackCall call{"GotoTime"};
        call.Time = time;
        call.Flag = locate;
        Record(call);
        m_time = time;
        // Without locate only the time changes: a stopped manager shows nothing, and a playing one
        // goes on from the new time with its next step.
        if (locate) m_deliverNow = true;
    }
    m_wake.notify_all();
}

inline void TQZSyntheticPlaybackManager::SetLoop(bool enabled, TUTCTime start, TUTCTime end) {
    std::lock_guard guard(m_lock);
    TQZPlaybackCall call{"SetLoop"};
    call.Time = start;
    call.End = end;
    call.Flag = enabled;
    Record(call);
    // The current time is left alone, even when it lies outside the new bounds; they are applied
    // when the thread next advances.
    m_loop = enabled;
    m_loopStart = start;
    m_loopEnd = end;
}

inline bool TQZSyntheticPlaybackManager::GetAutomaticRefresh() {
    std::lock_guard guard(m_lock);
    return m_automaticRefresh;
}

inline void TQZSyntheticPlaybackManager::SetAutomaticRefresh(bool on) {
    std::lock_guard guard(m_lock);
    m_automaticRefresh = on;
}

inline void TQZSyntheticPlaybackManager::AddCamera(const TGUID& siteID, const TGUID& cameraID,
                                                   bool keepStopped, TQZPlaybackFrameProc onFrame) {
    std::lock_guard guard(m_lock);
    TQZPlaybackCall call{"AddCamera", siteID, cameraID};
    call.Flag = keepStopped;
    Record(call);
    // keepStopped is recorded but has no effect on playback. The camera joins the next round, so
    // while stopped it gets nothing until Play or a locating GotoTime. Adding the same camera
    // twice makes two entries, each with its own callback.
    m_cameras.push_back({siteID, cameraID, std::move(onFrame)});
}

inline void TQZSyntheticPlaybackManager::RemoveCamera(const TGUID& siteID, const TGUID& cameraID,
                                                      bool keepStopped) {
    std::lock_guard guard(m_lock);
    TQZPlaybackCall call{"RemoveCamera", siteID, cameraID};
    call.Flag = keepStopped;
    Record(call);
    // Drops every entry with this pair of IDs, so one call undoes repeated adds.
    std::erase_if(m_cameras, [&](const TCamera& camera) {
        return camera.CameraID == cameraID && camera.SiteID == siteID;
    });
}

inline std::vector<TQZPlaybackCall> TQZSyntheticPlaybackManager::Calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
}

inline void TQZSyntheticPlaybackManager::SetNoData(bool on) {
    std::lock_guard guard(m_lock);
    m_noData = on;
}

inline IQZVideoFramePtr TQZSyntheticPlaybackManager::MakeFrame(TUTCTime time) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(4, synthetic_playback::kFrameWidth,
                                                    synthetic_playback::kFrameHeight); // YUYV
    const int32_t barWidth = synthetic_playback::kFrameWidth / 8;
    // The second modulo brings negative times into the range 0 to 9999, as the C++ remainder keeps
    // the sign: -2500 gives -2500, then 7500.
    const TUTCTime phase = ((time % synthetic_playback::kBarPeriod) + synthetic_playback::kBarPeriod) %
                           synthetic_playback::kBarPeriod;
    // The bar's left edge runs from 0 towards 140, the width less the bar's 20 pixels, and is
    // rounded down to an even pixel so that it starts on a pixel pair. Time 2500 gives 35, hence
    // 34. Times close together can share a picture: 0 and 100 both give 0, while 200 gives 2.
    const int32_t left =
        int32_t(phase * (synthetic_playback::kFrameWidth - barWidth) / synthetic_playback::kBarPeriod) & ~1;
    for (int32_t row = 0; row < synthetic_playback::kFrameHeight; ++row) {
        uint8_t* line = image->GetPtrOfPixelRow(row);
        for (int32_t x = 0; x < synthetic_playback::kFrameWidth; ++x) {
            // In YUYV each pixel has its brightness in the first byte and one of the pair's two
            // colour values in the second; 128 is neutral, so the picture is grey with a lighter
            // bar.
            line[2 * x] = (x >= left && x < left + barWidth) ? 220 : 60;
            line[2 * x + 1] = 128;
        }
    }
    IQZVideoFramePtr frame = CreateVideoFrame();
    frame->Assign(true, true, false, QuorvaneEncodeImage(image, 80), nullptr, nullptr);
    SetVideoFrameImageTime(frame, time);
    return frame;
}

inline void TQZSyntheticPlaybackManager::DeliverLocked(std::unique_lock<std::mutex>& lock) {
    // Copies taken under the lock let callbacks add or remove cameras without disturbing this
    // loop. Such changes count from the next round on.
    const std::vector<TCamera> cameras = m_cameras;
    const TUTCTime time = m_time;
    const bool noData = m_noData;
    lock.unlock();
    try {
        TQZPlaybackFrameNotification notification;
        notification.NoImage = noData;
        // One frame is made per round and shared by all its cameras; with no cameras the encoding
        // is spared.
        if (!noData && !cameras.empty()) notification.Frame = MakeFrame(time);
        for (const TCamera& camera : cameras) {
            // The callback takes the camera's ID before the site's, the reverse of AddCamera.
            if (camera.OnFrame) camera.OnFrame(camera.CameraID, camera.SiteID, notification);
            ++m_frameCount;
        }
    } catch (const std::exception& e) {
        // A callback that throws ends the round for the cameras after it, but the thread lives on
        // and the lock is taken again below.
        DebugPrintProcException(e);
    }
    lock.lock();
}

inline void TQZSyntheticPlaybackManager::Run() {
    SetCurrentThreadName("Synthetic Playback Thread");
    std::unique_lock lock(m_lock);
    while (!m_terminated) {
        if (m_deliverNow) {
            // Cleared before the delivery, which releases the lock: a GotoTime made meanwhile,
            // even from a callback, sets the flag anew and gets its own round.
            m_deliverNow = false;
            DeliverLocked(lock);
            continue;
        }
        if (m_state == kQZPlaybackStopped) {
            m_wake.wait(lock,
                        [this] { return m_terminated || m_deliverNow || m_state != kQZPlaybackStopped; });
            continue;
        }
        // True means that the wait ended for a stop, a seek or the end, so the time must not
        // advance. A seek therefore starts a full new interval after its own frame.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(m_frameInterval),
                            [this] { return m_terminated || m_deliverNow || m_state == kQZPlaybackStopped; }))
            continue;
        m_time += m_frameInterval;
        // The end itself is still shown, and the overshoot is not carried over: with a loop from
        // 1000 to 1500 and steps of 200 the times run 1200, 1400, 1000, 1200.
        if (m_loop && m_time > m_loopEnd) m_time = m_loopStart;
        DeliverLocked(lock);
    }
}
