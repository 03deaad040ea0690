/*
 * Plays named lists of saved views in a loop and converts them to and from a data tree. Start
 * picks a tour and arms the timer; each tick then shows the view at the current position, arms
 * that view's waiting time and moves the position on, back to the first at the end. The tours, the
 * position and the running flag are shared by the public calls and the tick, under a recursive
 * lock because these methods call one another. Copies between the manager and another set of tours
 * go through the data tree, so the two share no tour objects.
 */
#include "shell/views/QZDisplayViewTourMgr.h"

#include <QTimer>

#include <algorithm>

#include "foundation/QZDebugLog.h"

namespace {

// A nested tree that exists; nil otherwise (GetQZData would add an empty one).
IQZDataPtr ExistingTree(const IQZDataPtr& data, std::string_view name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

// The connection is made once and calls whatever callback the last Start stored. QTimer repeats by
// default, so ticks go on until Stop or a Start with another interval.
class TQtTourTimer : public IQZTourTimer {
  public:
    TQtTourTimer() {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (m_onTick) m_onTick();
        });
    }
    void Start(int32_t intervalMs, std::function<void()> onTick) override {
        m_onTick = std::move(onTick);
        m_timer.start(intervalMs);
    }
    void Stop() override { m_timer.stop(); }

  private:
    QTimer m_timer;
    std::function<void()> m_onTick;
};

} // namespace

std::unique_ptr<IQZTourTimer> CreateQtTourTimer() {
    return std::make_unique<TQtTourTimer>();
}

// ---------------------------------------------------------------------------------------------------------
// TQZDisplayTour

TDisplayTour* TQZDisplayTour::Find(const std::string& name) {
    const int32_t index = IndexOf(name);
    return index < 0 ? nullptr : Tours[size_t(index)].second.get();
}

int32_t TQZDisplayTour::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < Tours.size(); ++i)
        if (Tours[i].first == name) return int32_t(i);
    return -1;
}

TDisplayTour* TQZDisplayTour::Add(const std::string& name) {
    if (TDisplayTour* tour = Find(name)) return tour;
    // Growing the vector moves only the owning pointers, so a tour pointer handed out earlier
    // stays valid until the set is cleared or that tour is removed.
    Tours.emplace_back(name, std::make_unique<TDisplayTour>());
    return Tours.back().second.get();
}

void TQZDisplayTour::LoadFromQZData(const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    // Cleared before the look-up, so nil data or a tree without "Tours" leaves an empty set rather
    // than the old one.
    Tours.clear();
    const IQZDataPtr tours = ExistingTree(data, "Tours");
    if (!tours) return;
    for (int32_t i = 0; i < tours->GetCount(); ++i) {
        const std::string name = tours->GetName(i);
        // Names stay unique: of two equal names the first is kept and the later one is dropped
        // with its presets.
        if (IndexOf(name) >= 0) continue;
        auto tour = std::make_unique<TDisplayTour>();
        if (const IQZDataPtr presets = ExistingTree(tours->GetQZDataByIndex(i), "Presets"))
            for (const IQZDataPtr& preset : presets->GetQZDatas())
                tour->Presets.emplace_back(preset->GetGUIDOrNull("ViewID"),
                                           preset->GetInteger("WaitTime", 0));
        // A tour without a "Presets" tree is still added, with no presets, so the positions of the
        // tours after it do not shift.
        Tours.emplace_back(name, std::move(tour));
    }
}

IQZDataPtr TQZDisplayTour::SaveToQZData() {
    std::lock_guard guard(m_lock);
    IQZDataPtr data = CreateQZData();
    IQZDataPtr tours = data->SetNewQZData("Tours");
    for (const auto& [name, tour] : Tours) {
        // The tree is nested as "Tours", tour name, "Presets", then one entry per preset. Presets
        // are a list and not keyed by view, which lets a view occur twice in a tour.
        IQZDataPtr presets = tours->SetNewQZData(name)->SetNewQZData("Presets");
        for (const auto& [viewID, waitTime] : tour->Presets) {
            IQZDataPtr preset;
            presets->AddNewQZData(preset);
            preset->SetGUID("ViewID", viewID);
            preset->SetInteger("WaitTime", waitTime);
        }
    }
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// TQZDisplayViewTourMgr

TQZDisplayViewTourMgr::TQZDisplayViewTourMgr(std::function<void(const TGUID&)> showView,
                                             std::unique_ptr<IQZTourTimer> timer)
    : Timer(std::move(timer)), m_showView(std::move(showView)) {}

TQZDisplayViewTourMgr::~TQZDisplayViewTourMgr() {
    // The armed callback holds a plain pointer to this manager, so it must not fire once
    // destruction has begun.
    if (Timer) Timer->Stop();
}

int32_t TQZDisplayViewTourMgr::GetTourCount() {
    std::lock_guard guard(Lock);
    return Tours.GetCount();
}

std::string TQZDisplayViewTourMgr::GetTourName(int32_t index) {
    std::lock_guard guard(Lock);
    if (index < 0 || index >= Tours.GetCount()) return {};
    return Tours.Tours[size_t(index)].first;
}

// Takes no lock itself; the callers hold it. Both positions are checked here because a loaded
// position is not checked when it is read.
int32_t TQZDisplayViewTourMgr::CurrentWaitTime() {
    if (CurrentTour < 0 || CurrentTour >= Tours.GetCount()) return -1;
    const TDisplayTour& tour = *Tours.Tours[size_t(CurrentTour)].second;
    if (CurrentPreset < 0 || CurrentPreset >= int32_t(tour.Presets.size())) return -1;
    return tour.Presets[size_t(CurrentPreset)].second;
}

void TQZDisplayViewTourMgr::ArmTimer(int32_t waitSeconds) {
    // A wait of 0 keeps the view until the tour stops: the clock counts as running, but no timer is armed
    // (a zero interval would fire on every pass of the event loop). Negative waits count as 0.
    m_running = true;
    // Multiplied in 64 bits, then capped: 5 seconds give 5000 ms, while 2147484 seconds would give
    // 2147484000 ms and are cut to 2147483647.
    const int64_t interval =
        std::min<int64_t>(int64_t(std::max(waitSeconds, 0)) * 1000, kQZTourMaxIntervalMs);
    if (interval > 0)
        Timer->Start(int32_t(interval), [this] { TimerFired(); });
    else
        Timer->Stop();
}

void TQZDisplayViewTourMgr::InitTimer() {
    const int32_t wait = CurrentWaitTime();
    // Only the clock stops here; CurrentTour is kept, so a tour without presets can be current and
    // not running.
    if (wait == -1) {
        Timer->Stop();
        m_running = false;
        return;
    }
    ArmTimer(wait);
}

void TQZDisplayViewTourMgr::Start(int32_t tourIndex) {
    std::lock_guard guard(Lock);
    if (CurrentTour < 0) {
        if (tourIndex < 0 || tourIndex >= Tours.GetCount()) return;
        // Must come before the assignments, since Stop resets CurrentTour to -1.
        Stop();
        CurrentTour = tourIndex;
        CurrentPreset = 0;
    }
    // Resuming after Pause arms the full waiting time of the current preset, not what was left of
    // it.
    InitTimer();
}

void TQZDisplayViewTourMgr::Stop() {
    std::lock_guard guard(Lock);
    Timer->Stop();
    m_running = false;
    // CurrentPreset keeps its old value; Start sets it to 0 when it next picks a tour.
    CurrentTour = -1;
}

void TQZDisplayViewTourMgr::Pause() {
    std::lock_guard guard(Lock);
    Timer->Stop();
    m_running = false;
}

void TQZDisplayViewTourMgr::TimerFired() {
    TGUID viewID;
    int32_t wait = -1;
    {
        // The lock covers only this block. The view GUID is copied out, so the switch below needs
        // neither the lock nor the preset list, which may be replaced meanwhile.
        std::lock_guard guard(Lock);
        wait = CurrentWaitTime();
        if (wait == -1) {
            // The tours were replaced under the running tour and this position is gone.
            InitTimer();
            return;
        }
        const TDisplayTour& tour = *Tours.Tours[size_t(CurrentTour)].second;
        viewID = tour.Presets[size_t(CurrentPreset)].first;
        ArmTimer(wait);
        // With A for 5 seconds and B for 10, a tick at position 0 arms 5000 ms, moves to 1 and
        // shows A; the next arms 10000 ms, wraps to 0 and shows B.
        if (++CurrentPreset >= int32_t(tour.Presets.size())) CurrentPreset = 0;
    }
    // The switch may take a while and show boxes; the tour's state is settled first.
    try {
        if (m_showView) m_showView(viewID);
    } catch (const std::exception& e) {
        // The next tick is already armed, so a view that fails to show is logged and the tour goes
        // on.
        DebugPrintProcException(e);
    }
}

void TQZDisplayViewTourMgr::SetTours(TQZDisplayTour& tours) {
    std::lock_guard guard(Lock);
    IQZDataPtr copy;
    // Held by hand around the save, hence the unlock on both paths; SaveToQZData locks again on
    // the same thread, which the recursive mutex allows.
    tours.Lock();
    try {
        copy = tours.SaveToQZData();
    } catch (...) {
        tours.Unlock();
        throw;
    }
    tours.Unlock();
    Tours.LoadFromQZData(copy);
    // The current tour is followed by its index, not its name: with tour 2 current, a new set of
    // two tours stops it.
    if (CurrentTour >= Tours.GetCount()) {
        Stop();
    } else if (CurrentTour >= 0) {
        const int32_t presets = int32_t(Tours.Tours[size_t(CurrentTour)].second->Presets.size());
        if (CurrentPreset >= presets) CurrentPreset = 0;
        // A running tour whose presets are all gone stops ticking; it stays current.
        if (m_running && CurrentWaitTime() == -1) InitTimer();
    }
}

void TQZDisplayViewTourMgr::CopyTours(TQZDisplayTour& target) {
    std::lock_guard guard(Lock);
    target.LoadFromQZData(Tours.SaveToQZData());
}

IQZDataPtr TQZDisplayViewTourMgr::SaveToQZData() {
    std::lock_guard guard(Lock);
    IQZDataPtr data = Tours.SaveToQZData();
    // The position sits beside "Tours" in the same tree, so loading can pass the whole tree on to
    // the set of tours.
    data->SetInteger("CurrentTour", CurrentTour);
    data->SetInteger("CurrentPreset", CurrentPreset);
    return data;
}

void TQZDisplayViewTourMgr::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    std::lock_guard guard(Lock);
    Tours.LoadFromQZData(data);
    // Trees without a stored position load as idle, with both values at -1.
    CurrentTour = data->GetInteger("CurrentTour", -1);
    CurrentPreset = data->GetInteger("CurrentPreset", -1);
}
