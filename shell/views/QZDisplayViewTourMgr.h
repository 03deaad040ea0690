#pragma once
// Tours of views ("sequences of views" to the operator): named lists of saved views, each with a waiting
// time in seconds. While a tour runs the display manager shows its views one after the other, endlessly.
// Tours refer to saved views by GUID only; the views themselves belong to the site's view manager.
//
// Everything runs on the UI thread. The timer is injectable (tests drive their own clock).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

// One tour: (view GUID, waiting time in seconds) in the order of showing; a view may occur more than once.
class TDisplayTour {
  public:
    std::vector<std::pair<TGUID, int32_t>> Presets;
};

// A set of tours by name, in the order they were added. Names are unique; the stored form keeps names that
// differ only in case apart poorly (tree look-ups fall back to ignoring case), so the dialog refuses them.
class TQZDisplayTour {
  public:
    TQZDisplayTour() = default;
    TQZDisplayTour(const TQZDisplayTour&) = delete;
    TQZDisplayTour& operator=(const TQZDisplayTour&) = delete;

    // Both under the set's lock. Loading clears the set and rebuilds it in the order of "Tours".
    void LoadFromQZData(const IQZDataPtr& data);
    IQZDataPtr SaveToQZData();
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }

    int32_t GetCount() const { return int32_t(Tours.size()); }
    // Nil when no tour has the name (exact comparison).
    TDisplayTour* Find(const std::string& name);
    int32_t IndexOf(const std::string& name) const;
    // Adds an empty tour; an existing name keeps its tour.
    TDisplayTour* Add(const std::string& name);

    std::vector<std::pair<std::string, std::unique_ptr<TDisplayTour>>> Tours;

  private:
    std::recursive_mutex m_lock;
};

// What drives the tour: a repeating timer whose interval may change while it runs. Start re-arms it with
// the interval from now; the default runs a QTimer on the UI thread.
class IQZTourTimer {
  public:
    virtual ~IQZTourTimer() = default;
    virtual void Start(int32_t intervalMs, std::function<void()> onTick) = 0;
    virtual void Stop() = 0;
};
std::unique_ptr<IQZTourTimer> CreateQtTourTimer();

// The longest interval the timer is armed with (Qt's timers take a signed 32-bit count of milliseconds).
inline constexpr int64_t kQZTourMaxIntervalMs = 0x7FFFFFFF;

class TQZDisplayViewTourMgr {
  public:
    // showView: switches the displays to the saved view of the GUID, the whole view; an unknown view does
    // nothing (its waiting time still runs).
    explicit TQZDisplayViewTourMgr(std::function<void(const TGUID& viewID)> showView,
                                   std::unique_ptr<IQZTourTimer> timer = CreateQtTourTimer());
    ~TQZDisplayViewTourMgr();

    // True while the tour's clock runs (also on a view whose waiting time is 0, which never moves on).
    bool IsRunning() const { return m_running; }
    int32_t GetTourCount();
    std::string GetTourName(int32_t index);
    int32_t GetCurrentTour() const { return CurrentTour; }
    int32_t GetCurrentPreset() const { return CurrentPreset; }
    // i >= 0 in the idle state starts tour i at its first preset; a tour that is already current (running,
    // paused or restored) goes on from CurrentPreset whatever i is. -1 when idle does nothing.
    void Start(int32_t tourIndex);
    void Stop();
    void Pause();
    // The manager keeps its own copy (through the stored form). A current tour that no longer exists
    // stops; a preset position past the new end goes back to the first preset.
    void SetTours(TQZDisplayTour& tours);
    // A copy of the tours in force (the dialog edits one).
    void CopyTours(TQZDisplayTour& target);
    IQZDataPtr SaveToQZData();
    // Does not start the timer.
    void LoadFromQZData(const IQZDataPtr& data);

    // The tick (the timer calls it; tests may too).
    void TimerFired();

  private:
    // -1 when there is no current tour or CurrentPreset is outside its presets.
    int32_t CurrentWaitTime();
    void InitTimer();
    void ArmTimer(int32_t waitSeconds);

    TQZDisplayTour Tours;
    std::recursive_mutex Lock;
    std::unique_ptr<IQZTourTimer> Timer;
    int32_t CurrentTour = -1;
    int32_t CurrentPreset = -1;
    bool m_running = false;
    std::function<void(const TGUID&)> m_showView;
};
