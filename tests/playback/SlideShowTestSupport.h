#pragma once
// Slide-show tests: a host whose timers, main-window registrations and camera registry the test drives.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "playback/slideshow/QZSlideShow.h"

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

inline TGUID Guid(uint32_t n) { return TGUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// The main window, the camera registry and the timer factory as one test double.
struct FakeHost {
    std::vector<FakeTimer*> Timers; // in creation order: the animation timer, then the refresh timer
    std::vector<std::unique_ptr<TQZMainFormEvents>> EventHandlers;
    int RemovedEventHandlers = 0;
    std::map<int32_t, IQZShellBandwidthFrame::THandler> BandwidthHandlers;
    int32_t NextHandle = 7;
    int32_t PlaybackBandwidth = 256;
    std::map<uint32_t, std::string> Cameras; // camera GUID's D1 -> name
    TUTCTime NowTime = 20'000'000'000'000LL;  // the current UTC time the slide show sees (far after its stills)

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
        host.Now = [this] { return NowTime; };
        return host;
    }
    FakeTimer* AnimationTimer() const { return Timers.size() > 0 ? Timers[0] : nullptr; }
    FakeTimer* RefreshTimer() const { return Timers.size() > 1 ? Timers[1] : nullptr; }
};

} // namespace slideshowtest
