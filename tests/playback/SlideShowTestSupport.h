#pragma once
// Slide-show tests: a host whose timers, main-window registrations and camera registry the test drives.
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "playback/slideshow/QZSlideShow.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoDecoder.h"
#include "video/core/QZVideoFrame.h"
#include "tests/support/QZTestWait.h"

namespace slideshowtest {

// A timer that runs only when the test calls Fire.
class FakeTimer : public IQZCallTimer {
  public:
    void Start(int32_t intervalMs, std::function<void()> call) override {
        Interval = intervalMs;
        Call = std::move(call);
        Running = true;
        ++Starts;
    }
    void Stop() override { Running = false; }
    bool IsRunning() const override { return Running; }
    void Fire() {
        if (Running && Call) Call();
    }
    int32_t Interval = 0;
    std::function<void()> Call;
    bool Running = false;
    int Starts = 0;
};

// The private manager: records what the slide show asks of it; a locate hands each enabled camera the frame
// Deliver gives for it, on the calling thread, as the engine does.
struct GuidLess {
    bool operator()(const TGUID& a, const TGUID& b) const { return std::memcmp(&a, &b, sizeof(TGUID)) < 0; }
};

class FakeManager : public IQZClientPlaybackManagerBase {
  public:
    struct TLocate {
        TUTCTime Time = 0;
        std::vector<TGUID> Enabled, Disabled;
        std::thread::id Thread;
    };
    // (camera, time) -> the record to deliver; nil: nothing is delivered (a camera without recordings).
    std::function<std::optional<TQZPlaybackVideoFrame>(const TGUID& cameraID, TUTCTime time)> Deliver;
    // Called on the caller's thread as a call begins ("AddCamera", "GotoTime"), outside the lock: a test
    // holds the call there.
    std::function<void(const std::string& call)> OnCall;

    std::vector<TLocate> Locates() {
        std::lock_guard guard(Lock);
        return m_locates;
    }
    std::vector<std::string> Calls() {
        std::lock_guard guard(Lock);
        return m_calls;
    }
    std::thread::id CameraThread() {
        std::lock_guard guard(Lock);
        return m_cameraThread;
    }

    void Play(TQZPlaybackState) override {}
    void Stop() override {}
    void StepForward() override {}
    void StepBackward() override {}
    void GotoTime(bool, bool, TUTCTime time) override {
        if (OnCall) OnCall("GotoTime");
        std::vector<std::pair<TGUID, TQZPlaybackEventProc>> cameras;
        {
            std::lock_guard guard(Lock);
            TLocate locate;
            locate.Time = time;
            locate.Thread = std::this_thread::get_id();
            for (const auto& [id, enabled] : m_enabled)
                (enabled ? locate.Enabled : locate.Disabled).push_back(id);
            m_locates.push_back(locate);
            for (const auto& [id, proc] : m_cameras)
                if (m_enabled.count(id) && m_enabled[id]) cameras.emplace_back(id, proc);
        }
        for (const auto& [id, proc] : cameras) {
            if (!Deliver) continue;
            std::optional<TQZPlaybackVideoFrame> record = Deliver(id, time);
            if (!record) continue;
            TQZPlaybackEvent event;
            event.IsVideo = true;
            event.VideoFrame = *record;
            event.VideoFrame.Time = time;
            proc(id, TGUID{}, event);
        }
    }
    void SetLoop(bool, TUTCTime, TUTCTime) override {}
    void SetMotionInfo(const TGUID&, const TGUID&, const TGUID&, bool, bool) override {}
    void SetSubDeviceEnabled(const TGUID& id, bool enabled, bool, bool) override {
        std::lock_guard guard(Lock);
        m_enabled[id] = enabled;
    }
    int32_t GetBandwidthLimitKB() override { return m_bandwidth; }
    void SetBandwidthLimitKB(int32_t kb) override { m_bandwidth = kb; }
    int32_t GetBandwidth() override { return 0; }
    void SetBandwidth(int32_t) override {}
    void AddEventSubDevice(const TGUID&, const TGUID&, const std::string&, TQZPlaybackEventProc) override {}
    void RemoveEventSubDevice(const TGUID&, const TGUID&) override {}
    void AddCamera(const TGUID&, const TGUID& cameraID, TQZPlaybackEventProc callback, bool) override {
        if (OnCall) OnCall("AddCamera");
        std::lock_guard guard(Lock);
        m_cameras[cameraID] = std::move(callback);
        m_calls.push_back("AddCamera");
        m_cameraThread = std::this_thread::get_id();
    }
    void RemoveCamera(const TGUID&, const TGUID& cameraID, bool) override {
        std::lock_guard guard(Lock);
        m_cameras.erase(cameraID);
        m_enabled.erase(cameraID);
        m_calls.push_back("RemoveCamera");
        m_cameraThread = std::this_thread::get_id();
    }
    void Refresh(const std::vector<TGUID>&) override {}
    std::unique_ptr<TQZPlaybackEventList> GetEvents(int32_t, bool, TUTCTime) override { return nullptr; }
    void GetTimeLineData(const TGUID&, int32_t, TUTCTime, TUTCTime, std::vector<uint8_t>&) override {}
    void GetFrameAtTime(const TGUID&, IQZVideoFramePtr&, TUTCTime) override {}
    bool IsExporting() override { return false; }
    TUTCTime GetTime() override { return 0; }
    TQZPlaybackState GetState() override { return psStopped; }
    bool GetShowConnectionErrors() override { return m_showErrors; }
    bool GetNeedLocate() override { return false; }
    bool GetIgnoreTimeLineChanges() override { return false; }
    bool GetRefreshing() override { return false; }
    int32_t GetSpeed() override { return 1; }
    void StoreTime(TUTCTime) override {}
    void SetShowConnectionErrors(bool value) override { m_showErrors = value; }
    void SetIgnoreTimeLineChanges(bool) override {}
    void SetRefreshing(bool) override {}
    void SetNeedLocate(bool) override {}
    void SetSpeed(int32_t) override {}

    std::mutex Lock;

  private:
    std::map<TGUID, TQZPlaybackEventProc, GuidLess> m_cameras;
    std::map<TGUID, bool, GuidLess> m_enabled;
    std::vector<TLocate> m_locates;
    std::vector<std::string> m_calls;
    std::thread::id m_cameraThread;
    int32_t m_bandwidth = -1;
    bool m_showErrors = true;
};

// An own-format frame of one grey (160 x 120), recorded at imageTime.
inline IQZVideoFramePtr GreyFrame(TUTCTime imageTime, uint8_t luma) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(4, 160, 120); // YUYV
    for (int32_t row = 0; row < 120; ++row) {
        uint8_t* line = image->GetPtrOfPixelRow(row);
        for (int32_t x = 0; x < 160; ++x) {
            line[2 * x] = luma;
            line[2 * x + 1] = 128;
        }
    }
    IQZVideoFramePtr frame = CreateVideoFrame();
    frame->Assign(true, true, false, QuorvaneEncodeImage(image, 90), nullptr, nullptr);
    SetVideoFrameImageTime(frame, imageTime);
    return frame;
}

inline TGUID Guid(uint32_t n) {
    return TGUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// The main window, the camera registry and the timer factory as one test double.
struct FakeHost {
    std::vector<FakeTimer*> Timers; // in creation order: the animation timer, then the refresh timer
    std::vector<std::unique_ptr<TQZMainFormEvents>> EventHandlers;
    int RemovedEventHandlers = 0;
    std::map<int32_t, IQZShellBandwidthFrame::THandler> BandwidthHandlers;
    int32_t NextHandle = 7;
    int32_t PlaybackBandwidth = 256;
    std::map<uint32_t, std::string> Cameras; // camera GUID's D1 -> name
    std::atomic<TUTCTime> NowTime{
        20'000'000'000'000LL}; // the current UTC time the slide show sees (far after its stills)
    // With ImageThread the show starts its image thread and drives Manager; else requests stay queued.
    bool ImageThread = false;
    std::vector<std::string> WorkingTexts; // the working window's texts in order ("" ends it)
    std::shared_ptr<FakeManager> Manager;  // set: the show's private manager

    TQZSlideShowHost Make() {
        TQZSlideShowHost host;
        host.CreateTimer = [this] {
            auto timer = std::make_unique<FakeTimer>();
            Timers.push_back(timer.get());
            return IQZCallTimerPtr(std::move(timer));
        };
        host.AddEventHandlers = [this](const TQZMainFormEvents& events) {
            EventHandlers.push_back(std::make_unique<TQZMainFormEvents>(events));
            return EventHandlers.back().get();
        };
        host.RemoveEventHandlers = [this](TQZMainFormEventsHandle handle) {
            for (auto it = EventHandlers.begin(); it != EventHandlers.end(); ++it)
                if (it->get() == handle) {
                    EventHandlers.erase(it);
                    ++RemovedEventHandlers;
                    return;
                }
        };
        host.AddBandwidthChangeHandler = [this](IQZShellBandwidthFrame::THandler handler) {
            BandwidthHandlers[NextHandle] = std::move(handler);
            return NextHandle++;
        };
        host.RemoveBandwidthChangeHandler = [this](int32_t handle) { BandwidthHandlers.erase(handle); };
        host.GetBandwidthSetting = [this](int32_t kind) { return kind == 1 ? PlaybackBandwidth : 9999; };
        host.FindCamera = [this](const TGUID&, const TGUID& cameraID, std::string& name) {
            auto it = Cameras.find(cameraID.D1);
            if (it == Cameras.end()) return false;
            name = it->second;
            return true;
        };
        host.CursorPos = [] { return QPoint(-1000, -1000); };
        host.Now = [this] { return NowTime.load(); };
        host.ImageThread = ImageThread;
        host.Working = [this](const std::string& status) { WorkingTexts.push_back(status); };
        if (Manager) {
            auto manager = Manager;
            host.CreatePlaybackManager = [manager] {
                return std::shared_ptr<IQZClientPlaybackManagerBase>(manager);
            };
        }
        return host;
    }
    FakeTimer* AnimationTimer() const { return Timers.size() > 0 ? Timers[0] : nullptr; }
    FakeTimer* RefreshTimer() const { return Timers.size() > 1 ? Timers[1] : nullptr; }
    FakeTimer* TimeoutTimer() const { return Timers.size() > 2 ? Timers[2] : nullptr; }
};

// Animations wait out their delays on the real tick count and then move one step per tick of the animation
// timer: fires the timer every 20 ms until every animation ended, at most 250 times (5 s at the timer's
// pace); true once they ended. The bound counts ticks, not time: each tick draws the show, which a slow run
// (the thread checker's) makes many times longer, and a slow tick only lets the delays pass in fewer of them.
inline bool RunAnimations(FakeHost& host) {
    const auto ended = [&] { return !host.AnimationTimer() || !host.AnimationTimer()->Running; };
    for (int tick = 0; tick < 250 && !ended(); ++tick) {
        host.AnimationTimer()->Fire();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ended();
}

} // namespace slideshowtest
