#pragma once
// The playback manager as the main frame and its instant playback use it, and the stand-in the program uses
// until recorded video can be played: a manager that plays synthetic frames of its cameras on a thread of its
// own, between the loop bounds, and records every call it gets.
//
// The process-wide instance (ClientPlaybackManager) drives the main window's time line; further instances
// come from CreatePlaybackManager (the instant playback of the alarm list makes one that does not drive the
// controls). Frame callbacks run on the manager's thread.
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "shell/QZDisplayManager.h"

// Playback states.
inline constexpr uint8_t kQZPlaybackForward = 0;
inline constexpr uint8_t kQZPlaybackBackward = 1;
inline constexpr uint8_t kQZPlaybackStopped = 2;

class IQZClientPlaybackManager {
  public:
    virtual ~IQZClientPlaybackManager() = default;
    // Plays forwards.
    virtual void Play() = 0;
    virtual void Stop() = 0;
    // kQZPlaybackForward, kQZPlaybackBackward or kQZPlaybackStopped.
    virtual uint8_t GetState() = 0;
    virtual TUTCTime GetCurrentTime() = 0;
    virtual void GotoTime(bool notifyControls, bool locate, TUTCTime time) = 0;
    // While enabled, playing past End goes back to Start.
    virtual void SetLoop(bool enabled, TUTCTime start, TUTCTime end) = 0;
    // True: the time line refreshes itself.
    virtual bool GetAutomaticRefresh() = 0;
    virtual void SetAutomaticRefresh(bool on) = 0;
    // onFrame runs on the manager's thread.
    virtual void AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                           TQZPlaybackFrameProc onFrame) = 0;
    virtual void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) = 0;
};
using IQZClientPlaybackManagerPtr = std::shared_ptr<IQZClientPlaybackManager>;

// A further playback manager bound to the time line and calendar; with drivesControls false it leaves them
// alone. value1 and value2 are the manager's two construction values (the instant playback gives 200 and
// 2000, the main instance 3 and 100).
IQZClientPlaybackManagerPtr CreatePlaybackManager(QWidget* timeLine, QWidget* calendar, bool drivesControls,
                                                  int32_t value1, int32_t value2);
using TQZCreatePlaybackManagerProc = std::function<IQZClientPlaybackManagerPtr(
    QWidget* timeLine, QWidget* calendar, bool drivesControls, int32_t value1, int32_t value2)>;
// Replaces what CreatePlaybackManager makes; empty: the synthetic manager below.
void SetCreatePlaybackManagerProc(TQZCreatePlaybackManagerProc proc);

// The process's playback manager; nil while none is installed.
IQZClientPlaybackManagerPtr ClientPlaybackManager();
void SetClientPlaybackManager(IQZClientPlaybackManagerPtr manager);

// One call the synthetic manager got.
struct TQZPlaybackCall {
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
class TQZSyntheticPlaybackManager : public IQZClientPlaybackManager {
  public:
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
    void AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped, TQZPlaybackFrameProc onFrame) override;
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
    void DeliverLocked(std::unique_lock<std::mutex>& lock);

    const int32_t m_frameInterval;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_terminated = false;
    uint8_t m_state = kQZPlaybackStopped;
    TUTCTime m_time = 0;
    bool m_loop = false;
    TUTCTime m_loopStart = 0;
    TUTCTime m_loopEnd = 0;
    bool m_automaticRefresh = true;
    bool m_noData = false;
    bool m_deliverNow = false;
    std::vector<TCamera> m_cameras;
    std::vector<TQZPlaybackCall> m_calls;
    std::atomic<int32_t> m_frameCount{0};
    std::thread m_thread;
};
