/*
 * Plays the records of several sites against one playback time. DoPlay gives the servers a
 * direction and a preload window, and PreloadTimeReached starts the clock thread once that window
 * is filled. The clock asks NextTimeSync for the next moment, sleeps until then and sends the
 * reached time back; SetPlaybackTime and TimeChanged move the time, extend the window and deliver
 * frames. A helper thread sends asynchronous adds and removals, whose answers ApplyHelperResults
 * works in. Both threads reach the manager through the dispatcher's window, so a wait for the
 * clock must serve the dispatcher. Speed changes, locates and steps stop playback, then resume the
 * saved direction.
 */
#include "playback/engine/QZClientPlaybackMgrBase.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZFormat.h"
#include "foundation/QZTickCount.h"
#include "foundation/QZUIServices.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"

namespace {

bool ContainsID(const std::vector<TGUID>& ids, const TGUID& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The events' compare of GetEvents: -1, 0 or 1 by event time, descending or ascending.
int32_t CompareEventItem(const IQZEventPtr& a, const IQZEventPtr& b, bool descending) {
    // Descending order turns the sign round: times 100 and 200 compare as -1 ascending and as 1
    // descending. Equal times give 0 either way.
    const TUTCTime ta = a->GetEventTime();
    const TUTCTime tb = b->GetEventTime();
    const int32_t result = ta < tb ? -1 : (ta > tb ? 1 : 0);
    return descending ? -result : result;
}

// The list sort of the events: a quicksort with the middle element as pivot, exchanging from both ends,
// recursing on the left part and looping on the right (so equal times keep the order it gives them).
void SortInterfaceList(TQZPlaybackEventList& list, int32_t left, int32_t right, bool descending) {
    // Both bounds are inclusive and must name existing elements, because the pivot is read before
    // any bound is tested. GetEvents calls this with two or more events.
    int32_t i;
    do {
        i = left;
        int32_t j = right;
        int32_t p = (left + right) / 2;
        do {
            while (CompareEventItem(list[size_t(i)], list[size_t(p)], descending) < 0)
                ++i;
            while (CompareEventItem(list[size_t(j)], list[size_t(p)], descending) > 0)
                --j;
            if (i <= j) {
                if (i != j) std::swap(list[size_t(i)], list[size_t(j)]);
                // The pivot is known by its place, so p must follow when an exchange moves it;
                // otherwise the later compares would run against another event. With times 3, 1, 2
                // ascending, p starts at place 1; exchanging places 0 and 1 gives 1, 3, 2 and p
                // becomes 0.
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (left < j) SortInterfaceList(list, left, j, descending);
        left = i;
    } while (i < right);
}

std::string BufferingText(double percent) {
    return Format("Buffering (%0.1f%% completed)...", {percent});
}

} // namespace

// ---- The clock ----

int32_t GetPreloadSpanForSpeed(int32_t speed) {
    // The spans are milliseconds of recorded time, not of waiting: at speed 1 the 4000 last four
    // seconds, at speed 60 the 40000 last about two thirds of a second. A speed without a case of
    // its own gets 8000.
    switch (speed) {
    case 1:
        return 4000;
    case 2:
        return 8000;
    case 4:
        return 12000;
    case 10:
        return 16000;
    case 20:
    case 30:
        return 32000;
    case 60:
        return 40000;
    default:
        return 8000;
    }
}

// Playback time is the base time plus or minus the ticks since the base, multiplied by the speed.
// The whole stretch since the base is valued at the speed and direction passed in, so a change of
// either needs a new base; SetSpeed gets one by stopping the clock and playing again. A speed
// below 1 counts as 1, and a stopped playback answers 0.
TUTCTime TQZPlaybackClockBase::CurrentTime(uint32_t tick, int32_t speed, TQZPlaybackState state) {
    if (state == psStopped) return 0;
    const int64_t k = std::max(speed, 1);
    constexpr uint32_t kHalf = 0x80000000u;
    // The unsigned difference stays right when the tick counter wraps: base 0xFFFFFF00 and tick
    // 0x00000100 give 512 ms, which at speed 4 is 2048 ms of playback. The tick must not lie
    // before the base, since the difference would then come out near 2^32.
    uint32_t elapsed = tick - BaseTick;
    // Past half the counter's range the base itself moves on by that half, with the time that
    // belongs to it. The difference therefore does not reach a full wrap, as long as calls come
    // less than 2^31 ms apart.
    if (elapsed > kHalf) {
        BaseTick += kHalf;
        BaseTime += state == psForward ? int64_t(kHalf) * k : -int64_t(kHalf) * k;
        elapsed -= kHalf;
    }
    return state == psForward ? BaseTime + int64_t(elapsed) * k : BaseTime - int64_t(elapsed) * k;
}

// Turns a distance in playback time into real milliseconds, measured in the direction of play. A
// time already reached gives 0.
int64_t TQZPlaybackClockBase::WaitMs(TUTCTime due, TUTCTime now, int32_t speed, TQZPlaybackState state) {
    if (state == psStopped) return 0;
    const int64_t k = std::max(speed, 1);
    // A time past any sensible wait (MaxTime, say) waits as long as a wait can.
    constexpr int64_t kLongest = int64_t(1) << 40;
    int64_t d = 0;
    if (state == psForward)
        d = due > now ? std::min<int64_t>(kLongest, due - now) : 0;
    else
        d = now > due ? std::min<int64_t>(kLongest, now - due) : 0;
    if (d <= 0) return 0;
    // Adding half the speed rounds to the nearest millisecond: 10 ms of playback at speed 4 give
    // (10 + 2) / 4 = 3, and 1 ms gives 0. WaitForTime raises such a 0 to its shortest wait.
    return (d + k / 2) / k;
}

// The clock keeps a plain pointer to the manager, which must outlive it. Shutdown therefore frees
// the current clock and those still ending before it lets go of anything a clock uses.
TPlaybackThread::TPlaybackThread(TQZClientPlaybackManagerBase* manager)
    : m_manager(manager), m_wake(TQZInterfacedEvent::Create(true, false, manager->m_options.WaitClock)),
      m_finished(TQZInterfacedEvent::Create(true, false)) {}

// The wake event has to be set before the thread is waited for, or a clock in a long wait would
// hold up its own destruction until that wait ran out.
void TPlaybackThread::BeforeDestruction() {
    Stop();
    TQZThread::BeforeDestruction();
}

// The flag goes first and the event second, so a clock woken by the event already sees that it is
// to end. This does not wait for the thread; FreeClock does.
void TPlaybackThread::Stop() {
    Terminate();
    m_wake->SetEvent();
}

uint32_t TPlaybackThread::Tick() {
    return m_manager->Tick();
}

// CurrentTime may move m_base, so this has to run under m_lock, which Execute holds when it gets
// here through WaitForTime.
TUTCTime TPlaybackThread::GetCurrentTime() {
    return m_base.CurrentTime(Tick(), m_manager->GetSpeed(), m_manager->GetState());
}

// Sleeps until the playback time is due and answers false when the clock is to end, on which
// Execute leaves its loop. In a long wait nothing but a timeout counts as success, since the wake
// event is set by Stop alone. A short wait lasts at least kMinWaitMs, even for a time already
// past.
bool TPlaybackThread::WaitForTime(TUTCTime time) {
    const int64_t ms =
        TQZPlaybackClockBase::WaitMs(time, GetCurrentTime(), m_manager->GetSpeed(), m_manager->GetState());
    if (ms > kLongWaitMs) {
        // INFINITE itself would mean a wait without a timeout, so the longest wait stays one below
        // it.
        const int64_t wait = std::min<int64_t>(ms, INFINITE - 1);
        m_lastWaitMs.store(wait);
        return m_wake->WaitFor(uint32_t(wait)) == wrTimeout;
    }
    // One wait instead of busy steps; a stop ends it early.
    const int64_t wait = std::max(ms, kMinWaitMs);
    m_lastWaitMs.store(wait);
    m_wake->WaitFor(uint32_t(wait));
    return !Terminated();
}

// Starts the count again from the manager's present time. The clock holds m_lock for a whole pass
// of its loop, including its sent messages, so a caller that runs inside such a message must pass
// false or it would wait for the clock while the clock waits for it.
void TPlaybackThread::ResetBase(bool takeLock) {
    std::unique_lock guard(m_lock, std::defer_lock);
    if (takeLock) guard.lock();
    m_base.Reset(Tick(), m_manager->GetTime());
}

// On the way back the record's fields have another meaning than in NextTimeSync: TimeSyncReached
// passes Flag on as the tick mark and Gap as "only if the time changed". With both set to 1, a
// clock tick that finds the time unmoved does nothing.
bool TPlaybackThread::SetTimeSync(TUTCTime time, uint8_t kind) {
    TQZPlaybackTimeSync sync;
    sync.Flag = 1;
    sync.Time = time;
    sync.Kind = kind;
    sync.Gap = 1;
    // The record lives on this thread's stack and is captured by reference, which works because
    // Send returns after the message has been handled. A Post here would leave the reference
    // dangling.
    return m_manager->m_dispatcher->Send(m_manager->m_window, kQZPlaybackTimeSyncMessage,
                                         [this, &sync] { m_manager->TimeSyncReached(sync); });
}

// The manager fills the record on the thread that serves its dispatcher, where the site lists are
// used, instead of the clock reading those lists itself.
bool TPlaybackThread::GetNextTimeSync(TQZPlaybackTimeSync& sync) {
    return m_manager->m_dispatcher->Send(m_manager->m_window, kQZPlaybackNextTimeMessage,
                                         [this, &sync] { m_manager->NextTimeSync(sync); });
}

void TPlaybackThread::Execute() {
    SetCurrentThreadName("TQZClientPlaybackManager.TPlaybackThread");
    bool endOfData = false;
    bool gap = false;
    {
        std::lock_guard guard(m_lock);
        m_base.Reset(Tick(), m_manager->GetTime());
    }
    // Each pass asks for the next moment, waits for it and reports the time reached. An exception
    // in a pass is logged and the loop goes on with the next one.
    while (!Terminated()) {
        std::lock_guard guard(m_lock);
        try {
            TQZPlaybackTimeSync sync;
            // Not answered: the manager's window is gone.
            if (!GetNextTimeSync(sync)) break;
            endOfData = sync.Flag != 0;
            // The gap is tested before the end of the data, so it wins when both are set. The
            // clock does not cross the gap itself: it ends, and the posted message below steps to
            // the next frame and plays on with a new clock.
            if (sync.Gap) {
                gap = true;
                Stop();
                break;
            }
            if (!endOfData) {
                if (!WaitForTime(sync.Time)) break;
                // A clock that woke late (a busy machine) may stand past the loop's end: it goes only to just
                // past the end, where the manager jumps back to the loop's start, so nothing beyond the loop
                // is shown.
                TUTCTime now = GetCurrentTime();
                if (m_manager->m_loopEnabled.load()) now = std::min(now, m_manager->m_loopEnd.load() + 1);
                if (!Terminated()) SetTimeSync(now, sync.Kind);
            } else {
                // At the end of the records an enabled loop still jumps back, even if the time has
                // not reached the loop's end: with records ending at 8000 and a loop end of 10000,
                // the time sent is 10001, which SetPlaybackTime takes as past the end.
                if (!m_manager->m_loopEnabled.load()) break;
                // A short pause, so that records ending again right after the jump cannot spin.
                m_wake->WaitFor(uint32_t(kMinWaitMs));
                if (!Terminated()) SetTimeSync(m_manager->m_loopEnd.load() + 1, sync.Kind);
            }
        } catch (const std::exception& e) {
            DebugPrintException("Cannot set time", e);
        }
    }
    // Only a clock that ended on its own tells the manager; a stopped one has been replaced or forgotten.
    TQZClientPlaybackManagerBase* manager = m_manager;
    if (gap) {
        // Posted and not sent, because StepForward stops playback and waits for this clock to
        // finish; in a sent message each would wait for the other. The compare with m_clock drops
        // the message when another clock has taken over meanwhile.
        manager->m_dispatcher->Post(manager->m_window, kQZPlaybackGapMessage, [manager, this] {
            if (manager->m_clock.get() == this && manager->GetState() == psForward) manager->StepForward();
        });
    } else if (endOfData && !Terminated()) {
        manager->m_dispatcher->Post(manager->m_window, kQZPlaybackEndOfRecordsMessage, [manager, this] {
            if (manager->m_clock.get() == this) manager->DoStop(1, true);
        });
    }
    DebugPrint("Playback Thread terminated.");
    // This has to stay the last step: FreeClock and FreeEndingClocks take the event as the sign
    // that the clock can be released.
    m_finished->SetEvent();
}

// ---- The helper thread ----

TPlaybackHelperThread::TPlaybackHelperThread(TQZClientPlaybackManagerBase* manager)
    : TQZEventThread("PlaybackHelperThread", INFINITE), m_manager(manager) {
    SetMaxQueueLength(kMaxQueued);
}

// The record belongs to the event queue from PostEvent on and is deleted in FreeEvent; m_waiting
// keeps a second, non-owning pointer to it for CancelQueued and IsBusyWith.
void TPlaybackHelperThread::Queue(THelperItem item) {
    auto* queued = new TQueued{std::move(item)};
    {
        std::lock_guard guard(m_lock);
        // Listed before it is posted. The other way round the thread could process and delete the
        // record first, and the list would then gain a pointer to freed memory.
        m_waiting.push_back(queued);
    }
    PostEvent(queued);
}

// The request is complete before it is queued, so the helper thread has only to send it. The site
// and server IDs travel with it because ApplyHelperResults looks both up again when the answer
// arrives.
void TPlaybackHelperThread::QueueAdd(const IQZSessionPtr& session, const TGUID& siteID,
                                     const TGUID& subDeviceID, const std::string& category, bool needLocate,
                                     const TGUID& serverID) {
    THelperItem item;
    item.Request = CreateQZData();
    item.Request->SetGUID("SubDeviceID", subDeviceID);
    item.Request->SetString("Category", category);
    item.Request->SetBoolean("NeedLocate", needLocate);
    item.Kind = THelperItem::hkAdd;
    item.SiteID = siteID;
    item.Session = session;
    item.ServerID = serverID;
    item.SubDeviceID = subDeviceID;
    Queue(std::move(item));
}

void TPlaybackHelperThread::QueueRemove(const IQZSessionPtr& session, const TGUID& siteID,
                                        const TGUID& subDeviceID, const TGUID& serverID) {
    THelperItem item;
    item.Request = CreateQZData();
    item.Request->SetGUID("SubDeviceID", subDeviceID);
    item.Kind = THelperItem::hkRemove;
    item.SiteID = siteID;
    item.Session = session;
    item.ServerID = serverID;
    item.SubDeviceID = subDeviceID;
    Queue(std::move(item));
}

// Takes back the first waiting request of that kind for the sub-device and answers whether there
// was one. GUID_NULL as the server matches requests to any server. A request already being sent
// has left m_waiting and is not found here.
bool TPlaybackHelperThread::CancelQueued(const TGUID& subDeviceID, THelperItem::TKind kind,
                                         const TGUID& serverID) {
    std::lock_guard guard(m_lock);
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
        if ((*it)->Item.Kind == kind && (*it)->Item.SubDeviceID == subDeviceID &&
            (serverID == GUID_NULL || (*it)->Item.ServerID == serverID)) {
            // The queue still holds the record: it passes it over and frees it.
            (*it)->Cancelled = true;
            m_waiting.erase(it);
            return true;
        }
    return false;
}

// Covers both requests waiting and the one being sent. Answers received but not yet applied are
// not counted here; IsSubDeviceReady looks for those separately.
bool TPlaybackHelperThread::IsBusyWith(const TGUID& subDeviceID) {
    std::lock_guard guard(m_lock);
    if (m_currentSubDevice == subDeviceID) return true;
    return std::any_of(m_waiting.begin(), m_waiting.end(),
                       [&](const TQueued* queued) { return queued->Item.SubDeviceID == subDeviceID; });
}

// The direction in which ApplyHelperResults plays on. It is kept here because playback has been
// stopped by then and the manager's own state no longer tells it.
TQZPlaybackState TPlaybackHelperThread::GetResumeState() {
    std::lock_guard guard(m_lock);
    return m_resumeState;
}

void TPlaybackHelperThread::SetResumeState(TQZPlaybackState state) {
    std::lock_guard guard(m_lock);
    m_resumeState = state;
}

void TPlaybackHelperThread::ProcessEvent(void* event) {
    auto* queued = static_cast<TQueued*>(event);
    {
        // Out of the waiting list and in work in one step, so the sub-device never looks idle between.
        std::lock_guard guard(m_lock);
        // A cancelled record left m_waiting when it was cancelled, so there is nothing to tidy up
        // here; FreeEvent deletes it.
        if (queued->Cancelled) return;
        std::erase(m_waiting, queued);
        if (Terminated()) return;
        m_currentSubDevice = queued->Item.SubDeviceID;
    }
    ProcessItem(*queued);
}

// Runs on the helper thread and holds no lock while the request is out, so the manager can go on
// queueing, cancelling and asking. A failed request is logged and files no result.
void TPlaybackHelperThread::ProcessItem(TQueued& queued) {
    THelperItem& item = queued.Item;
    // The playback time at sending is kept with the item. If the time has moved by the time the
    // answer is applied, the frames in it belong to another moment and ApplyHelperResults passes
    // it over.
    item.Time = m_manager->GetTime();
    bool failed = false;
    try {
        // A server without a session takes the same way as a failed request.
        if (!item.Session) throw Exception("No session");
        item.Response = item.Session->SendRequest(
            item.Kind == THelperItem::hkAdd ? "AddSubDevice" : "RemoveSubDevice", item.Request, 0);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        failed = true;
    }
    {
        std::lock_guard guard(m_lock);
        m_currentSubDevice = GUID_NULL;
    }
    if (!failed && !Terminated()) m_manager->NotifyHelperResult(item);
}

// Also reached for records that ProcessEvent did not take out of the list, so the pointer is
// removed again before the delete; for one already gone the erase does nothing.
void TPlaybackHelperThread::FreeEvent(void* event) {
    auto* queued = static_cast<TQueued*>(event);
    {
        std::lock_guard guard(m_lock);
        std::erase(m_waiting, queued);
    }
    delete queued;
}

// ---- The manager ----

TQZClientPlaybackManagerBase::TQZClientPlaybackManagerBase(int32_t eventListSize, int32_t keyGroupLimit,
                                                           TQZPlaybackManagerOptions options)
    : m_options(std::move(options)), m_time(GetUTCNow()), m_eventListSize(eventListSize),
      m_keyGroupLimit(keyGroupLimit) {
    // The order matters: the window is a target of the dispatcher, and the helper thread gets a
    // manager whose dispatcher and window already exist.
    m_dispatcher = TQZDispatcher::Create(m_options.WaitClock);
    m_window = m_dispatcher->CreateTarget();
    m_helper = CreateThread<TPlaybackHelperThread>(this);
    m_preloadPosition = m_time.load();
}

TQZClientPlaybackManagerBase::~TQZClientPlaybackManagerBase() {
    Shutdown();
}

// Runs once; later calls, the destructor's among them, return at once. Threads go first and what
// they use goes last: the clocks, then the helper, then results, sites and finally the window.
void TQZClientPlaybackManagerBase::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    try {
        // DoStop returns at once when playback is already stopped, so the clocks have to be freed
        // separately below. An error while stopping is logged and does not keep the rest from
        // being released.
        DoStop(0, true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // A clock that ended on its own stays until a stop frees it; one left to end is waited for now.
    FreeClock(std::move(m_clock));
    FreeEndingClocks(true);
    OutputDebugPrint("Playback Helper Thred Destroying...");
    m_helper->Shutdown();
    m_helper.reset(); // waits for the thread
    OutputDebugPrint("Playback Helper Thred Destroy");
    {
        std::lock_guard guard(m_helperResultsLock);
        // Cleared after the helper thread has ended, so no new result can be filed behind it.
        m_helperResults.clear();
    }
    m_eventList.clear();
    {
        std::lock_guard lists(m_listLock);
        // m_subDevices holds plain pointers into the site items, so it is emptied before m_sites
        // lets them go.
        m_subDevices.clear();
        m_sites.clear(); // closes every session
        m_retiredSites.clear();
    }
    m_window->Release();
}

// ---- told to the owner ----

void TQZClientPlaybackManagerBase::UpdateControls(int32_t, const TQZControlValue&) {}
void TQZClientPlaybackManagerBase::RefreshDisplays() {}
void TQZClientPlaybackManagerBase::ShowStatus(const std::string&, int32_t) {}
void TQZClientPlaybackManagerBase::ScrollEventList(TUTCTime) {}
void TQZClientPlaybackManagerBase::ReloadEventList(TUTCTime) {}
void TQZClientPlaybackManagerBase::FrameReceived(const TGUID&, const IQZVideoFramePtr&) {}

// Sent, not posted, so the text is shown before the caller goes on, and callers on other threads
// still reach the view through the dispatcher. Without a bound view nothing is sent.
void TQZClientPlaybackManagerBase::ShowStatusTextCursor(const std::string& text, int32_t cursor) {
    if (!m_viewBound) return;
    m_dispatcher->Send(m_window, kQZPlaybackStatusMessage,
                       [this, text, cursor] { ShowStatus(text, cursor); });
}

void TQZClientPlaybackManagerBase::ShowStatusText(const std::string& text) {
    ShowStatusTextCursor(text, kQZCursorUnchanged);
}

void TQZClientPlaybackManagerBase::ShowMessage(const std::string& text) {
    GetUIServices()->ShowInfo(text);
}

// ---- lookups ----

TQZPlaybackSiteItem* TQZClientPlaybackManagerBase::FindSite(const TGUID& siteID) const {
    // The pointer returned is owned by m_sites and ends with the site item, which RemoveSubDevice
    // may release; it should not be kept across calls that remove sub-devices.
    for (const auto& [id, site] : m_sites)
        if (id == siteID) return site.get();
    return nullptr;
}

TQZPlaybackSiteItem* TQZClientPlaybackManagerBase::FindSubDevice(const TGUID& subDeviceID) const {
    // Finds the site a sub-device is filed with, or null. RemoveSubDevice takes a site's entries
    // out of this list before it drops the site, so the pointers found here stay valid.
    for (const auto& [id, site] : m_subDevices)
        if (id == subDeviceID) return site;
    return nullptr;
}

IQZConnectionManager* TQZClientPlaybackManagerBase::GetPlaybackConnectionManager() {
    if (m_options.Connections) return m_options.Connections.get();
    return GetConnectionManager().get();
}

size_t TQZClientPlaybackManagerBase::PendingHelperResults() {
    std::lock_guard guard(m_helperResultsLock);
    return m_helperResults.size();
}

// ---- state, time and play ----

void TQZClientPlaybackManagerBase::SetTime(TUTCTime time) {
    std::lock_guard guard(m_lock);
    m_time.store(time);
}

// The helper's resume state follows each change. A stop therefore overwrites it with psStopped,
// and whoever wants playback to go on after an asynchronous request has to set it again after the
// stop.
void TQZClientPlaybackManagerBase::SetState(TQZPlaybackState state) {
    m_state.store(state);
    if (m_helper) m_helper->SetResumeState(state);
}

// Stopping makes the next play start a fresh preload window, with the span for the new speed, and
// a fresh clock base. If playback was stopped, both DoStop and DoPlay return at once and just the
// number changes.
void TQZClientPlaybackManagerBase::SetSpeed(int32_t speed) {
    const TQZPlaybackState s = GetState();
    DoStop(0, true);
    m_speed.store(speed);
    DoPlay(s);
}

void TQZClientPlaybackManagerBase::SetLoop(bool enabled, TUTCTime loopStart, TUTCTime loopEnd) {
    m_loopEnabled.store(enabled);
    m_loopStart.store(loopStart);
    m_loopEnd.store(loopEnd);
}

void TQZClientPlaybackManagerBase::Play(TQZPlaybackState direction) {
    DoPlay(direction);
}

// The last argument asks for stills: besides stopping, the frames after the current one are
// fetched so that it can be shown as a still. The stops inside other operations go without this.
void TQZClientPlaybackManagerBase::Stop() {
    DoStop(0, true, true);
}

// ---- the preload window and the clock ----

uint32_t TQZClientPlaybackManagerBase::Tick() {
    return m_options.TickCount ? m_options.TickCount() : GetTickCount();
}

TUTCTime TQZClientPlaybackManagerBase::GetPreloadEnd() {
    std::lock_guard guard(m_lock);
    return m_preloadEnd;
}

TUTCTime TQZClientPlaybackManagerBase::GetNextSecond() {
    std::lock_guard guard(m_lock);
    return m_nextSecond;
}

void TQZClientPlaybackManagerBase::UpdateServerEvents() {
    for (auto& [id, site] : m_sites)
        site->UpdateEvents();
}

std::vector<IEventPtr> TQZClientPlaybackManagerBase::GetServerEventHandles() {
    std::vector<IEventPtr> events;
    for (auto& [siteID, site] : m_sites)
        for (auto& [serverID, server] : site->Servers)
            events.push_back(server->Event);
    return events;
}

// Two marks move here. m_preloadPosition is what the servers are told; m_preloadEnd is the
// playback time at which the next step is due. Forward at speed 1 from 10000, the first call sets
// 14000 and 11000. When the time reaches 11000, AdvancePreload makes them 15000 and 12000, so the
// servers stay about four seconds ahead.
void TQZClientPlaybackManagerBase::SetPreloadPosition(TUTCTime position) {
    const TQZPlaybackState state = GetState();
    m_preloadPosition = position;
    {
        std::lock_guard guard(m_lock);
        m_preloadEnd += state == psBackward ? -1000 : 1000;
    }
    for (auto& [id, site] : m_sites)
        site->SendPlaybackStep(position);
}

void TQZClientPlaybackManagerBase::SetLastFrameTime(TUTCTime time) {
    // Stopped (a locate, a step) the last one counts; while playing the newest in the direction of play.
    const TQZPlaybackState state = GetState();
    if (state == psStopped) {
        m_lastFrameTime.store(time);
        return;
    }
    const bool backward = state == psBackward;
    // Frames may be reported from more than one thread, so the newest time is kept by compare and
    // exchange. A failed exchange reloads last and the test runs again, which keeps an older time
    // from replacing a newer one. An invalid last time is replaced by whatever comes.
    TUTCTime last = m_lastFrameTime.load();
    while ((backward ? time < last : time > last) || !TimeValid(last))
        if (m_lastFrameTime.compare_exchange_weak(last, time)) break;
}

// Opens the window at the start of play with the whole span for the speed. Afterwards
// AdvancePreload extends it in steps of one second.
void TQZClientPlaybackManagerBase::StartPreloadWindow() {
    const TQZPlaybackState state = GetState();
    if (state == psStopped) return;
    UpdateServerEvents();
    m_preloadSpan = GetPreloadSpanForSpeed(GetSpeed());
    SetPreloadPosition(state == psForward ? m_preloadPosition + m_preloadSpan
                                          : m_preloadPosition - m_preloadSpan);
}

// Called by TimeChanged once for each second the playback time has passed, in the direction of
// play.
void TQZClientPlaybackManagerBase::AdvancePreload() {
    ShowStatusText("");
    UpdateServerEvents();
    m_preloadSpan = 1000;
    SetPreloadPosition(GetState() == psBackward ? m_preloadPosition - 1000 : m_preloadPosition + 1000);
}

void TQZClientPlaybackManagerBase::SetPreloadSpan(int32_t ms) {
    UpdateServerEvents();
    m_preloadSpan = ms;
    SetPreloadPosition(m_preloadPosition + ms);
}

// Waits until the servers have signalled the end of their preload step. Each server has its own
// deadline, taken from its session's timeout, and the wait ends with all signalled, all overdue or
// a cancel.
void TQZClientPlaybackManagerBase::WaitForServers() {
    struct TWaited {
        IEventPtr Event;
        int64_t Deadline;
        TGUID ServerID;
    };
    TQZWaitClockPtr clock = m_options.WaitClock ? m_options.WaitClock : SystemWaitClock();
    const int64_t now = clock->NowMs();
    std::vector<TWaited> waited;
    for (auto& [siteID, site] : m_sites)
        for (auto& [serverID, server] : site->Servers) {
            // A server without a session sends nothing more.
            if (!server->Session) continue;
            int32_t seconds = server->Session->GetTimeout();
            if (seconds <= 0) seconds = kQZDefaultSessionTimeout;
            waited.push_back({server->Event, now + int64_t(seconds) * 1000, serverID});
        }
    while (!waited.empty()) {
        // Events are polled afresh on each pass, so it does not matter which one ended the
        // dispatcher's wait below or whether several came together.
        std::erase_if(waited, [](const TWaited& w) { return w.Event->WaitFor(0) == wrSignaled; });
        if (waited.empty()) break;
        const int64_t at = clock->NowMs();
        int64_t nearest = waited.front().Deadline;
        for (const TWaited& w : waited)
            nearest = std::min(nearest, w.Deadline);
        // With timeouts of 30 and 60 seconds the first wait lasts at most 30; then the first
        // server is dropped and counted, and the second still has its remaining 30.
        if (nearest <= at) {
            // A server that never ends its preload step must not hang the stop: go on as if it had.
            std::erase_if(waited, [&](const TWaited& w) {
                if (w.Deadline > at) return false;
                m_serverWaitTimeouts.fetch_add(1);
                DebugPrint("Playback stop: server " + GUIDToName(w.ServerID) +
                           " did not finish its preload step in time; stopping without it.");
                return true;
            });
            continue;
        }
        std::vector<IEventPtr> events;
        for (const TWaited& w : waited)
            events.push_back(w.Event);
        IEventPtr signalled;
        // The wait serves the dispatcher, so messages are handled meanwhile, among them those a
        // clock has sent and waits for. Code they run can therefore find a stop in progress, which
        // m_stopping tells it.
        m_dispatcher->Wait(events, uint32_t(std::min<int64_t>(nearest - at, INFINITE - 1)), signalled);
        if (m_dispatcher->TakeWaitCancelled()) {
            // The operator pressed Cancel: the stop goes on without every server still awaited.
            DebugPrint(
                Format("Playback stop: the wait for %d server(s) was cancelled; stopping without them.",
                       {int32_t(waited.size())}));
            return;
        }
    }
}

void TQZClientPlaybackManagerBase::StartClock() {
    // Datagrams served while a stop waits for the servers start nothing.
    if (m_clock || IsExporting() || m_stopping.load()) return;
    m_clock = CreateThread<TPlaybackThread>(this);
    ShowStatusTextCursor(BufferingText(100.0), kQZCursorDefault);
}

// The window is full when the time has come a whole span away from the base in the direction of
// play: base 10000 and span 4000 are finished forward at 14000 and backward at 6000.
bool TQZClientPlaybackManagerBase::IsFinishPreload(TUTCTime time, TUTCTime base) {
    switch (GetState()) {
    case psForward:
        return base + m_preloadSpan <= time;
    case psBackward:
        return base - m_preloadSpan >= time;
    default:
        return false;
    }
}

void TQZClientPlaybackManagerBase::ShowPreloadProgress() {
    const TQZPlaybackState state = GetState();
    const TUTCTime last = m_lastFrameTime.load();
    const TUTCTime time = GetTime();
    // Once the clock runs the datagrams of the sliding window show no progress (it read 100.0 at the start).
    if (m_clock) return;
    // The share of the span the newest frame has covered: at time 10000 with span 4000, a frame at
    // 11000 gives 25.0. An empty span or an invalid frame time gives 0, and a frame behind the
    // playback time is clamped to 0.
    double fraction = 0;
    if (m_preloadSpan > 0 && TimeValid(last))
        fraction = double(state == psForward ? last - time : time - last) / double(m_preloadSpan);
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (m_stopping.load())
        ShowStatusText("Stopping in progress...");
    else
        ShowStatusText(BufferingText(100.0 * fraction));
}

// Each time reported while the window fills comes here. It starts the clock once the span is
// covered and otherwise shows the progress; with a clock already running neither does anything.
void TQZClientPlaybackManagerBase::PreloadTimeReached(TUTCTime time) {
    if (IsFinishPreload(time, GetTime()))
        StartClock();
    else if (GetState() != psStopped)
        ShowPreloadProgress();
}

// Takes the clock over, stops it and waits for its end before destroying it. Null is allowed.
void TQZClientPlaybackManagerBase::FreeClock(TQZThreadPtr<TPlaybackThread> clock) {
    if (!clock) return;
    clock->Stop();
    // The clock may sit in a sent WM_USER+8/+9: serve the dispatcher until it has ended.
    while (clock->Finished()->WaitFor(0) != wrSignaled) {
        IEventPtr signalled;
        m_dispatcher->Wait({clock->Finished()}, TQZDispatcher::kWaitSliceMs, signalled);
    }
    clock.reset();
}

void TQZClientPlaybackManagerBase::FreeEndingClocks(bool wait) {
    if (wait) {
        // The list is moved out first because FreeClock serves the dispatcher, and a stop handled
        // there may add to m_endingClocks while this loop runs.
        std::vector<TQZThreadPtr<TPlaybackThread>> clocks = std::move(m_endingClocks);
        m_endingClocks.clear();
        for (auto& clock : clocks)
            FreeClock(std::move(clock));
        return;
    }
    // Without waiting, just the clocks that have finished are released; the others stay for a
    // later call.
    std::erase_if(m_endingClocks, [](const TQZThreadPtr<TPlaybackThread>& clock) {
        return clock->Finished()->WaitFor(0) == wrSignaled;
    });
}

// Leaves m_clock empty, whether the clock was waited for or put among those ending. StartClock
// needs that, since it starts nothing while m_clock is set.
void TQZClientPlaybackManagerBase::StopWorkerThread(bool waitForClock) {
    FreeEndingClocks(false);
    // Stopped first, so that no tick moves the window while the servers finish their steps.
    if (m_clock) m_clock->Stop();
    WaitForServers();
    if (!m_clock) return;
    // A stop from inside the clock's own sent message (a delivery callback, say) cannot wait for the clock,
    // which waits for that message: it is left to end and freed later.
    if (waitForClock && m_clockMessageDepth == 0)
        FreeClock(std::move(m_clock));
    else
        m_endingClocks.push_back(std::move(m_clock));
    m_clock.reset();
}

// The earliest next frame of the sites, or MaxTime when none knows one. endOfData needs all sites
// at their end and no valid time, so a single site that still expects frames keeps playback going.
TUTCTime TQZClientPlaybackManagerBase::GetNextFrameTime(bool& endOfData) {
    TUTCTime result = MaxTime;
    bool allAtEnd = true;
    for (auto& [id, site] : m_sites) {
        bool siteEnd = false;
        const TUTCTime t = site->GetNextFrameTime(siteEnd);
        if (!siteEnd) allAtEnd = false;
        if (TimeValid(t) && t < result) result = t;
    }
    endOfData = allAtEnd && !TimeValid(result);
    return result;
}

// The mirror image for playing backward: the latest of the earlier frames, or MinTime when there
// is none.
TUTCTime TQZClientPlaybackManagerBase::GetPrevFrameTime(bool& endOfData) {
    TUTCTime result = MinTime;
    bool allAtEnd = true;
    for (auto& [id, site] : m_sites) {
        bool siteEnd = false;
        const TUTCTime t = site->GetPrevFrameTime(siteEnd);
        if (!siteEnd) allAtEnd = false;
        if (TimeValid(t) && t > result) result = t;
    }
    endOfData = allAtEnd && !TimeValid(result);
    return result;
}

TUTCTime TQZClientPlaybackManagerBase::GetNextTimeAfterReload() {
    TUTCTime result = MaxTime;
    for (auto& [id, site] : m_sites) {
        const TUTCTime t = site->GetNextTimeAfterReload();
        // One site without a valid time is enough to answer MinTime, which NextTimeSync takes as a
        // gap.
        if (!TimeValid(t)) return MinTime;
        result = std::min(result, t);
    }
    return result;
}

// Tells the clock what comes first: the next frame (kind 0), the end of the preload step (kind 1)
// or the next whole second (kind 2). Forward with the next frame at 11010 and both other marks at
// 11000, the answer is 11000 with kind 1, since the second has to be strictly earlier to win.
void TQZClientPlaybackManagerBase::NextTimeSync(TQZPlaybackTimeSync& sync) {
    ++m_clockMessageDepth;
    const auto leave = [this](void*) { --m_clockMessageDepth; };
    // The unique_ptr serves as a scope guard: its deleter lowers the depth on each way out,
    // exceptions included. While the depth is above zero, StopWorkerThread does not wait for the
    // clock.
    std::unique_ptr<void, decltype(leave)> inMessage(this, leave);
    std::lock_guard guard(m_lock);
    sync.Gap = 0;
    const TQZPlaybackState state = GetState();
    const TUTCTime time = GetTime();
    bool endOfData = false;
    if (state == psForward) {
        const TUTCTime next = GetNextFrameTime(endOfData);
        // The next play then starts its window afresh at the current time instead of going on with
        // one that ran past the records.
        if (endOfData) m_needPreloadReset = true;
        sync.Time = m_preloadEnd <= next ? m_preloadEnd : next;
        sync.Kind = m_preloadEnd <= next ? 1 : 0;
        if (m_nextSecond < sync.Time) {
            sync.Time = m_nextSecond;
            sync.Kind = 2;
        }
        // Below speed 10, a time past the newest frame received means the frames have run out, and
        // the choice above is replaced. At time 20000 a next frame at 24000 is simply waited for,
        // but one at 26000 lies more than 5000 ms ahead and counts as a gap.
        if (GetSpeed() < 10 && time > m_lastFrameTime.load()) {
            sync.Time = GetNextTimeAfterReload();
            sync.Kind = 0;
            sync.Gap = !TimeValid(sync.Time) || sync.Time > time + 5000;
        }
    } else if (state == psBackward) {
        const TUTCTime prev = GetPrevFrameTime(endOfData);
        if (endOfData) m_needPreloadReset = true;
        sync.Time = m_preloadEnd >= prev ? m_preloadEnd : prev;
        sync.Kind = m_preloadEnd >= prev ? 1 : 0;
        if (m_nextSecond > sync.Time) {
            sync.Time = m_nextSecond;
            sync.Kind = 2;
        }
    } else {
        // No moment is due in a stopped playback; TimeSyncReached ignores whatever a clock still
        // reports in that state.
        sync.Time = 0;
    }
    sync.Flag = endOfData ? 1 : 0;
}

void TQZClientPlaybackManagerBase::TimeSyncReached(const TQZPlaybackTimeSync& sync) {
    // A clock that a stop has told to end reports nothing more.
    if (m_stopping.load() || GetState() == psStopped) return;
    ++m_clockMessageDepth;
    const auto leave = [this](void*) { --m_clockMessageDepth; };
    std::unique_ptr<void, decltype(leave)> inMessage(this, leave);
    // Flag and Gap carry the meanings SetTimeSync gave them: tick, and only if changed.
    SetPlaybackTime(sync.Kind, sync.Flag != 0, sync.Time, sync.Gap != 0);
}

// Moves the sub-devices, the timeline and the clock to the loop's start. The playback time itself
// must already stand there, because ResetBase takes the clock's new base from it.
void TQZClientPlaybackManagerBase::JumpToLoopStart(bool clearEnd) {
    const TUTCTime start = m_loopStart.load();
    for (const auto& [id, site] : m_subDevices)
        site->SetCurrentAll(clearEnd, start);
    // The whole seconds count from the loop's start again, else the timeline would wait for a second
    // beyond the loop's end.
    {
        std::lock_guard guard(m_lock);
        // The double modulo keeps the remainder between 0 and 999 for negative times too: -200
        // gives 800, and forward the next second is then 0. For 12345 it gives 345, so the next
        // second is 13000 forward and 11000 backward.
        const TUTCTime ms = ((start % 1000) + 1000) % 1000;
        m_nextSecond = GetState() == psBackward ? start - ms - 1000 : start + 1000 - ms;
    }
    UpdateControls(1, int64_t(start));
    // Passed false because this normally runs inside the clock's own sent message, during which
    // the clock holds that lock.
    if (m_clock) m_clock->ResetBase(false);
}

// Sets the state, tells the sites and opens the preload window. The clock is not started here but
// by PreloadTimeReached, once enough frames have come.
void TQZClientPlaybackManagerBase::DoPlay(TQZPlaybackState state) {
    // Asking for psStopped or for the state already held does nothing, so callers can hand back a
    // state they saved without testing it.
    if (m_subDevices.empty() || GetState() == state || state == psStopped) return;
    if (GetState() != psStopped) DoStop(0, true);
    ShowStatusTextCursor("Starting playback...", kQZCursorHourGlass);
    try {
        // StartPlayback
        SetState(state);
        const TUTCTime time = GetTime();
        for (auto& [id, site] : m_sites)
            state == psForward ? site->PlayForward(time) : site->PlayBackward(time);
        // StartPreLoad
        if (m_needPreloadReset || m_prevState != GetState()) {
            // A new window starts at the current time. Without the reset, the marks would still
            // belong to the position or direction of an earlier play.
            std::lock_guard guard(m_lock);
            m_preloadPosition = time;
            m_preloadEnd = time;
            const TUTCTime ms = ((time % 1000) + 1000) % 1000;
            m_nextSecond = state == psForward ? time + 1000 - ms : time - ms - 1000;
            m_needPreloadReset = false;
        }
        StartPreloadWindow();
        // StartTimeLine
        if (m_viewBound) UpdateControls(state == psForward ? 2 : 3, int32_t(1));
    } catch (...) {
        ShowStatusTextCursor(Format("Buffering (%0.1f%% completed)...", {0.0}), kQZCursorDefault);
        throw;
    }
    ShowStatusTextCursor(Format("Buffering (%0.1f%% completed)...", {0.0}), kQZCursorDefault);
}

// Ends playback in a fixed order: clock and servers first, then the sites, then the state, then a
// last delivery of the frame at the current time and the emptying of the caches. The reason
// selects the closing status text, which is shown on failure too.
void TQZClientPlaybackManagerBase::DoStop(int32_t reason, bool waitForClock, bool still) {
    if (GetState() == psStopped) return;
    // Set for the whole stop, since messages are handled while it waits: StartClock then starts no
    // clock, TimeSyncReached drops late ticks and the progress text says that playback is
    // stopping.
    m_stopping.store(true);
    const auto finish = [&] {
        switch (reason) {
        case 1:
            ShowStatusTextCursor("Playback stopped. End of records or may have run out of network bandwidth.",
                                 kQZCursorDefault);
            break;
        case 2:
            ShowStatusTextCursor("Connection lost. Please re-enter to playback mode to reconnect.",
                                 kQZCursorDefault);
            break;
        default:
            ShowStatusTextCursor("", kQZCursorDefault);
        }
    };
    try {
        ShowStatusTextCursor(reason == 1
                                 ? "Stopping playback... End of records or may have run out of network "
                                   "bandwidth."
                                 : "Stopping playback...",
                             kQZCursorHourGlass);
        try {
            StopWorkerThread(waitForClock);
            // Read after the clock has been told to end. Ticks are ignored from here on, so the
            // time stays the same for the sites, the preload marks and the delivery.
            const TUTCTime time = GetTime();
            // The cameras keep the frames after their current one until the stop's delivery: a stream with
            // B-frames shows a frame's own picture only with them (the caches are reset after it).
            for (auto& [id, site] : m_sites)
                site->StopPlay(time, false);
            if (m_viewBound) UpdateControls(0, int32_t(0));
            m_lastFrameTime.store(time);
            m_preloadPosition = time;
            // The old direction is kept before the state changes: DoPlay compares it with the new
            // one to decide about a new window, and the end of records below needs it.
            m_prevState = GetState();
            SetState(psStopped);
            RefreshDisplays();
            if (still) FetchFramesAfterStills(time);
            DeliverAll(true, time);
            // Played forward to the end of the records: the pictures the streams still hold show last.
            if (reason == 1 && m_prevState == psForward)
                for (auto& [id, site] : m_sites)
                    site->DeliverStreamEnds();
            // Last, because the delivery above still takes its frames from the caches.
            ResetAllCaches();
        } catch (...) {
            finish();
            throw;
        }
        finish();
    } catch (...) {
        m_stopping.store(false);
        m_needPreloadReset = true;
        throw;
    }
    m_stopping.store(false);
    // The position can change before the next play, so that play opens its window anew.
    m_needPreloadReset = true;
}

void TQZClientPlaybackManagerBase::ResetAllCaches() {
    for (auto& [id, site] : m_sites)
        site->ResetAll();
}

// Does nothing while playing or exporting; callers can ask without testing for it.
void TQZClientPlaybackManagerBase::FetchFramesAfterStills(TUTCTime time) {
    if (GetState() != psStopped || IsExporting()) return;
    for (auto& [id, site] : m_sites)
        site->FetchFramesAfterStills(time);
}

void TQZClientPlaybackManagerBase::DeliverAll(bool force, TUTCTime time) {
    for (auto& [id, site] : m_sites)
        site->DeliverFrames(0, true, time, force);
}

// Moves the sites to a time with playback stopped and then plays on in the direction held before.
// The play also resumes when the locate fails, before the error goes to the caller.
void TQZClientPlaybackManagerBase::Locate(bool allDevices, bool clearAll, TUTCTime time) {
    const TQZPlaybackState s = GetState();
    DoStop(0, true);
    try {
        ShowStatusTextCursor("Locating...", kQZCursorHourGlass);
        try {
            // Stills are asked for only if playback stood still before; otherwise it runs on and
            // the next frames come by themselves.
            const bool still = s == psStopped && !IsExporting();
            for (auto& [id, site] : m_sites)
                site->Locate(allDevices, clearAll, time, still);
        } catch (...) {
            ShowStatusTextCursor("", kQZCursorDefault);
            throw;
        }
        ShowStatusTextCursor("", kQZCursorDefault);
        m_needPreloadReset = true;
        // Set before DoPlay, which reads the time for its play requests and the new preload
        // window.
        m_time.store(time);
        ReloadEventList(time);
    } catch (...) {
        DoPlay(s);
        throw;
    }
    DoPlay(s);
}

// The time is set before Locate, so the stop inside Locate already works with the new time and not
// with the one being left.
void TQZClientPlaybackManagerBase::GotoTime(bool updateTimeLine, bool allDevices, TUTCTime time) {
    SetTime(time);
    if (updateTimeLine) UpdateControls(1, int64_t(time));
    Locate(allDevices, true, time);
}

// The one way by which clock ticks and steps change the time. Both messages are sent and not
// posted, so the new time is in force when the event list scrolls and when the loop jump below
// runs.
void TQZClientPlaybackManagerBase::SetPlaybackTime(uint8_t kind, bool tick, TUTCTime time,
                                                   bool onlyIfChanged) {
    if (onlyIfChanged && time == GetTime()) return;
    // The jump needs a time beyond the loop's end; the end itself is still played. With a loop
    // from 5000 to 10000, 10000 stays and 10001 becomes 5000.
    const bool wrap = m_loopEnabled.load() && time > m_loopEnd.load();
    if (wrap) time = m_loopStart.load();
    UpdateControls(5, TQZControlDate{std::floor(UTCTimeToLocalTime(time))});
    {
        std::lock_guard guard(m_lock);
        // TimeChanged takes the time from this member, so it has to be stored before the message
        // is sent.
        m_pendingTime = time;
    }
    m_dispatcher->Send(m_window, kQZPlaybackTimeChangeMessage, [this, tick] { TimeChanged(tick); });
    m_dispatcher->Send(m_window, kQZPlaybackScrollEventListMessage, [this] { ScrollEventList(GetTime()); });
    (void)kind;
    // Done after the messages, when the playback time already equals the loop's start, which
    // JumpToLoopStart relies on.
    if (wrap) {
        DebugPrint("       JUMP TO LOOPSTART !");
        JumpToLoopStart(true);
    }
}

// Makes the pending time the playback time and does the work due at it. Commands 6 and 7 to the
// controls enclose that work, and 7 is sent on an error as well.
void TQZClientPlaybackManagerBase::TimeChanged(bool tick) {
    TUTCTime pending;
    {
        std::lock_guard guard(m_lock);
        pending = m_pendingTime;
    }
    SetTime(pending);
    UpdateControls(6, int32_t(0));
    try {
        const TQZPlaybackState state = GetState();
        const TUTCTime time = GetTime();
        // A tick of a running clock moves the timeline, preloads and delivers. For a step the
        // timeline alone follows, since Step has delivered the frames itself.
        if (tick && state != psStopped) {
            const bool forward = state == psForward;
            bool show;
            {
                std::lock_guard guard(m_lock);
                // At high speed one tick can pass several seconds: with the next second at 11000
                // and the time at 13400, the timeline is moved once and the mark goes on to 14000.
                show = forward ? m_nextSecond <= time : m_nextSecond >= time;
                // The timeline moves once per whole second of playback: a tick exactly at the second moves
                // the next one on too (else the following tick showed the same second again).
                if (forward)
                    while (m_nextSecond <= time)
                        m_nextSecond += 1000;
                else
                    while (m_nextSecond >= time)
                        m_nextSecond -= 1000;
            }
            if (show) UpdateControls(1, int64_t(time));
            // One preload step for each second passed, so a tick that skips seconds does not let
            // the servers fall behind: an end of 11000 at time 13400 takes three steps to 14000.
            while (forward ? GetPreloadEnd() <= time : GetPreloadEnd() >= time)
                AdvancePreload();
            for (auto& [id, site] : m_sites) {
                site->LocateItems(forward, time);
                site->DeliverFrames(forward ? 0 : 1, true, time, false);
            }
        } else {
            UpdateControls(1, int64_t(time));
        }
    } catch (...) {
        UpdateControls(7, int32_t(0));
        throw;
    }
    UpdateControls(7, int32_t(0));
}

// ---- steps ----

TUTCTime TQZClientPlaybackManagerBase::StepTime(bool forward, bool includeCache) {
    // The nearest candidate in the direction of the step wins: forward 10040 beats 10080, backward
    // 9960 beats 9920. Sites without a frame are skipped, and if none has one the start value is
    // returned, which Step treats as no step.
    TUTCTime t = forward ? MaxTime : MinTime;
    for (auto& [id, site] : m_sites) {
        const TUTCTime candidate =
            forward ? site->StepForward(includeCache) : site->StepBackward(includeCache);
        if (!TimeValid(candidate)) continue;
        if (forward ? candidate < t : (t == MinTime || candidate > t)) t = candidate;
    }
    return t;
}

// Moves to the next or previous frame. The clock's gap message comes here too, through
// StepForward, which is how playback leaps over a stretch without records. With no frame in that
// direction the time stays where it is.
void TQZClientPlaybackManagerBase::Step(bool forward) {
    const TQZPlaybackState s = GetState();
    DoStop(0, true);
    const auto resume = [&] {
        if (s != psStopped) {
            // The frames fetched for the step are dropped first, since the play request makes the
            // servers send from the new time.
            ResetAllCaches();
            DoPlay(s);
        }
    };
    try {
        // The caches are consulted only if playback stood still before; a playback just stopped
        // has had them emptied by DoStop.
        const TUTCTime t = StepTime(forward, s == psStopped);
        if (TimeValid(t)) {
            for (auto& [id, site] : m_sites) {
                site->LocateItems(true, t);
                if (s == psStopped && !IsExporting()) site->FetchFramesAfterStills(t);
                site->DeliverFrames(0, true, t, false);
            }
            // The frames are delivered before the time moves. The mark for a tick is false, so
            // TimeChanged does not deliver them a second time.
            SetPlaybackTime(0, false, t, true);
            m_needPreloadReset = true;
            // A stopped playback stays here: the servers learn it, or a sub-device added now (a camera put
            // back into the playback) would be located where the last locate or stop had left them. A
            // resumed one tells them with its play request.
            if (s == psStopped)
                for (auto& [id, site] : m_sites)
                    site->SendStop(t);
        }
    } catch (...) {
        resume();
        throw;
    }
    resume();
}

void TQZClientPlaybackManagerBase::StepForward() {
    Step(true);
}

void TQZClientPlaybackManagerBase::StepBackward() {
    Step(false);
}

// ---- bandwidth ----

int32_t TQZClientPlaybackManagerBase::GetBandwidth() {
    return m_bandwidth.load();
}

// Bits per second become kilobytes per second: 32000 gives 4. The value -1 is passed through and
// not divided.
int32_t TQZClientPlaybackManagerBase::GetBandwidthLimitKB() {
    const int32_t bandwidth = m_bandwidth.load();
    return bandwidth == -1 ? -1 : bandwidth / 8000;
}

void TQZClientPlaybackManagerBase::SetBandwidth(int32_t bitsPerSecond) {
    // Small positive limits are raised to 32000, which is 4 KB; a value such as 7999 would
    // otherwise reach the sites as 0. Zero and negative values stay as given.
    if (bitsPerSecond >= 1 && bitsPerSecond <= 31999) bitsPerSecond = 32000;
    m_bandwidth.store(bitsPerSecond);
    const int32_t kb = GetBandwidthLimitKB();
    for (auto& [id, site] : m_sites)
        site->SetBandwidthLimit(kb);
}

void TQZClientPlaybackManagerBase::SetBandwidthLimitKB(int32_t kb) {
    // Multiplied in 64 bits and clamped, because 300000 KB would be 2400000000 bits and not fit
    // the 32-bit value.
    SetBandwidth(
        kb == -1 ? -1 : static_cast<int32_t>(std::clamp<int64_t>(int64_t(kb) * 8000, INT32_MIN, INT32_MAX)));
}

// ---- sub-devices ----

bool TQZClientPlaybackManagerBase::AddSubDevice(const std::string& category, const std::string& name,
                                                bool async, TQZPlaybackEventProc callback,
                                                const TGUID& subDeviceID, const TGUID& siteID) {
    FreeRetiredSites();
    TQZPlaybackSiteItem* site = FindSite(siteID);
    if (!site) {
        try {
            auto created = std::make_shared<TQZPlaybackSiteItem>(this, m_showConnectionErrors, siteID);
            site = created.get();
            std::lock_guard lists(m_listLock);
            m_sites.emplace_back(siteID, std::move(created));
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            return false;
        }
    }
    site->AddSubDevice(category, name, async, callback, subDeviceID);
    std::unique_lock lists(m_listLock);
    auto existing = std::find_if(m_subDevices.begin(), m_subDevices.end(),
                                 [&](const auto& entry) { return entry.first == subDeviceID; });
    if (existing != m_subDevices.end())
        existing->second = site;
    else
        m_subDevices.emplace_back(subDeviceID, site);
    lists.unlock();
    if (!async) {
        FetchFramesAfterStills(GetTime());
        DeliverAll(false, GetTime());
    }
    return true;
}

void TQZClientPlaybackManagerBase::RemoveSubDevice(const TGUID& siteID, const TGUID& subDeviceID,
                                                   bool async) {
    FreeRetiredSites();
    auto site = std::find_if(m_sites.begin(), m_sites.end(),
                             [&](const auto& entry) { return entry.first == siteID; });
    if (site != m_sites.end()) {
        site->second->RemoveSubDevice(subDeviceID, async);
        if (site->second->RegistrationCount <= 0) {
            // Sub-devices still filed with the site item (none registered on a server) go with it.
            TQZPlaybackSiteItem* item = site->second.get();
            std::shared_ptr<TQZPlaybackSiteItem> removed;
            {
                std::lock_guard lists(m_listLock);
                std::erase_if(m_subDevices, [&](const auto& entry) { return entry.second == item; });
                removed = std::move(site->second);
                m_sites.erase(site);
                if (removed.use_count() > 1) m_retiredSites.push_back(std::move(removed));
            }
            removed.reset(); // closes its sessions here, on the owner thread
        }
    }
    std::lock_guard lists(m_listLock);
    std::erase_if(m_subDevices, [&](const auto& entry) { return entry.first == subDeviceID; });
}

std::vector<std::pair<TGUID, std::shared_ptr<TQZPlaybackSiteItem>>>
TQZClientPlaybackManagerBase::SubDeviceSites(const std::vector<TGUID>& subDeviceIDs) {
    std::vector<std::pair<TGUID, std::shared_ptr<TQZPlaybackSiteItem>>> result;
    std::lock_guard lists(m_listLock);
    for (const TGUID& id : subDeviceIDs) {
        auto entry = std::find_if(m_subDevices.begin(), m_subDevices.end(),
                                  [&](const auto& e) { return e.first == id; });
        if (entry == m_subDevices.end()) continue;
        for (const auto& [siteID, site] : m_sites)
            if (site.get() == entry->second) result.emplace_back(id, site);
    }
    return result;
}

void TQZClientPlaybackManagerBase::FreeRetiredSites() {
    std::vector<std::shared_ptr<TQZPlaybackSiteItem>> done;
    {
        std::lock_guard lists(m_listLock);
        for (auto it = m_retiredSites.begin(); it != m_retiredSites.end();)
            if (it->use_count() == 1) {
                done.push_back(std::move(*it));
                it = m_retiredSites.erase(it);
            } else {
                ++it;
            }
    }
    done.clear(); // outside the lock: closing sessions may serve the dispatcher
}

void TQZClientPlaybackManagerBase::AddEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID,
                                                     const std::string&, TQZPlaybackEventProc callback) {
    const TQZPlaybackState s = GetState();
    DoStop(0, true);
    try {
        if (AddSubDevice("AlarmManager", "", false, std::move(callback), subDeviceID, siteID))
            CheckConnections();
    } catch (...) {
        DoPlay(s);
        throw;
    }
    DoPlay(s);
}

void TQZClientPlaybackManagerBase::RemoveEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID) {
    const TQZPlaybackState s = GetState();
    DoStop(0, true);
    try {
        RemoveSubDevice(siteID, subDeviceID, false);
    } catch (...) {
        DoPlay(s);
        throw;
    }
    DoPlay(s);
}

void TQZClientPlaybackManagerBase::AddCamera(const TGUID& siteID, const TGUID& cameraID,
                                             TQZPlaybackEventProc callback, bool async) {
    if (!callback) return;
    try {
        IQZConnectionManager* connections = GetPlaybackConnectionManager();
        IQZSiteConnectionPtr connection = connections ? connections->GetSiteConnection(siteID) : nullptr;
        if (!connection || !GetCameraManager(connection)->FindCamera(cameraID)) return;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return;
    }
    const TQZPlaybackState s = GetState();
    DoStop(0, true);
    m_helper->SetResumeState(s);
    try {
        AddSubDevice("Camera", "", async, std::move(callback), cameraID, siteID);
        CheckConnections();
    } catch (...) {
        if (!async) DoPlay(s);
        throw;
    }
    if (!async) DoPlay(s);
}

void TQZClientPlaybackManagerBase::RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool async) {
    const TQZPlaybackState s = GetState();
    DoStop(0, true);
    m_helper->SetResumeState(s);
    try {
        RemoveSubDevice(siteID, cameraID, async);
    } catch (...) {
        if (!async) DoPlay(s);
        throw;
    }
    if (!async) DoPlay(s);
}

void TQZClientPlaybackManagerBase::SetSubDeviceEnabled(const TGUID& subDeviceID, bool enabled, bool relocate,
                                                       bool clearCache) {
    TQZPlaybackSiteItem* site = FindSubDevice(subDeviceID);
    if (!site) return;
    for (auto& [id, server] : site->Servers)
        if (TQZPlaybackSubdeviceItem* item = server->FindItem(subDeviceID)) {
            item->SetEnabled(enabled);
            if (clearCache) item->Reset(true);
        }
    if (relocate) Locate(true, true, GetTime());
}

void TQZClientPlaybackManagerBase::ReportSwitchedOff(const TGUID& subDeviceID) {
    TQZPlaybackSiteItem* site = FindSubDevice(subDeviceID);
    if (!site || site->Servers.empty()) return;
    // One report for the sub-device, as a delivery makes one, from the site's first server.
    auto* camera = dynamic_cast<TQZPlaybackCameraItem*>(site->Servers.front().second->FindItem(subDeviceID));
    if (camera && !camera->Enabled) camera->ReportSwitchedOff(GetTime());
}

void TQZClientPlaybackManagerBase::SetMotionInfo(const TGUID& subDeviceID, const TGUID& siteID,
                                                 const TGUID& detectorID, bool enabled, bool interactive) {
    TQZPlaybackState s = psStopped;
    if (interactive) {
        s = GetState();
        DoStop(0, true);
    }
    const auto finish = [&] {
        if (!interactive) return;
        if (IsSubDeviceReady(subDeviceID)) Locate(true, true, GetTime());
        DoPlay(s);
    };
    try {
        if (TQZPlaybackSiteItem* site = FindSite(siteID))
            site->SetMotionInfo(subDeviceID, detectorID, enabled);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TQZClientPlaybackManagerBase::Refresh(const std::vector<TGUID>& subDevices) {
    if (GetState() != psStopped) return;
    std::vector<TGUID> disabled;
    for (const auto& [id, site] : m_subDevices)
        if (!ContainsID(subDevices, id)) disabled.push_back(id);
    for (const TGUID& id : disabled)
        SetSubDeviceEnabled(id, false, false, false);
    const auto finish = [&] {
        m_refreshing.store(false);
        for (const TGUID& id : disabled)
            SetSubDeviceEnabled(id, true, false, false);
    };
    m_refreshing.store(true);
    try {
        Locate(false, false, GetTime());
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

bool TQZClientPlaybackManagerBase::CheckConnections() {
    bool lost = true;
    for (auto& [id, site] : m_sites)
        if (!site->IsDisconnected()) lost = false;
    m_connectionLost = lost;
    // A stop throws the caches away: an export writes what its lost servers had sent before it names what
    // never came, and stops its play itself.
    if (lost && !IsExporting()) DoStop(2, false);
    if (m_viewBound) UpdateControls(4, !lost);
    return lost;
}

// ---- queries ----

std::unique_ptr<TQZPlaybackEventList> TQZClientPlaybackManagerBase::GetEvents(int32_t count, bool before,
                                                                              TUTCTime time) {
    auto list = std::make_unique<TQZPlaybackEventList>();
    try {
        for (auto& [siteID, site] : m_sites) {
            for (auto& [serverID, server] : site->Servers) {
                std::unique_ptr<std::vector<IQZEventPtr>> events = server->GetEvents(count, before, time);
                if (events) list->insert(list->end(), events->begin(), events->end());
            }
            if (list->size() > 1) SortInterfaceList(*list, 0, int32_t(list->size()) - 1, before);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
    return list;
}

void TQZClientPlaybackManagerBase::GetTimeLineData(const TGUID& subDeviceID, int32_t secondsPerPixel,
                                                   TUTCTime startTime, TUTCTime endTime,
                                                   std::vector<uint8_t>& data) {
    data.clear();
    TQZPlaybackSiteItem* site = FindSubDevice(subDeviceID);
    // A site without servers has no category to ask with: nothing to show.
    if (!site || site->Servers.empty() || secondsPerPixel <= 0) return;
    TQZPlaybackSubdeviceItem* item = site->Servers.front().second->FindItem(subDeviceID);
    IQZDataPtr request = CreateQZData();
    request->SetInteger("MilliSecondsPerPixel", secondsPerPixel * 1000);
    IQZDataPtr entry = request->SetNewQZData("SubDevices")->SetNewQZData(GUIDToName(subDeviceID));
    entry->SetUTCTime("StartTime", startTime);
    const int64_t seconds = (endTime - startTime) / 1000;
    const int64_t pixels = seconds <= 0 ? 0 : (seconds + secondsPerPixel - 1) / secondsPerPixel;
    entry->SetInteger("PixelCount", int32_t(pixels & 0xFFFF));
    entry->SetString("SubDeviceCategory", item ? item->Category : "");
    IQZDataPtr answer = site->GetEventList(request);
    const IQZDataPtr subDevices = FindQZData(answer, "SubDevices");
    if (!subDevices || subDevices->GetCount() == 0 || subDevices->GetDataTypeByIndex(0) != dtQZData) return;
    IQZDataPtr first = subDevices->GetQZDataByIndex(0);
    if (!first->Exists("Data")) return;
    if (IQZMemPtr raw = first->GetRawData("Data"); raw && raw->GetSize() > 0)
        data.assign(raw->GetPtr(), raw->GetPtr() + raw->GetSize());
}

void TQZClientPlaybackManagerBase::EnableDevices(const std::vector<std::pair<TGUID, bool>>& flags,
                                                 bool raise) {
    // Every flag goes back even when a relocate fails; the first failure is raised afterwards (unless an
    // error is already on its way to the caller).
    std::exception_ptr first;
    for (const auto& [id, enabled] : flags) {
        try {
            SetSubDeviceEnabled(id, enabled, true, false);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            if (!first) first = std::current_exception();
        }
    }
    if (first && raise) std::rethrow_exception(first);
}

void TQZClientPlaybackManagerBase::GetFrameAtTime(const TGUID& cameraID, IQZVideoFramePtr& frame,
                                                  TUTCTime time) {
    frame = nullptr;
    // DisableDevices
    std::vector<std::pair<TGUID, bool>> flags;
    for (const auto& [id, site] : m_subDevices) {
        bool enabled = true;
        for (auto& [serverID, server] : site->Servers)
            if (TQZPlaybackSubdeviceItem* item = server->FindItem(id)) {
                enabled = item->Enabled;
                break;
            }
        flags.emplace_back(id, enabled);
    }
    try {
        for (const auto& [id, enabled] : flags)
            if (id != cameraID) SetSubDeviceEnabled(id, false, true, false);
        TQZPlaybackSiteItem* chosenSite = nullptr;
        TGUID chosenServer{};
        TUTCTime chosenTime = MaxTime;
        for (auto& [siteID, site] : m_sites) {
            TGUID serverID{};
            TUTCTime frameTime = MaxTime;
            site->FindFrameServer(cameraID, serverID, frameTime, time);
            if (frameTime < chosenTime) {
                chosenTime = frameTime;
                chosenServer = serverID;
                chosenSite = site.get();
            }
        }
        if (chosenSite && chosenTime != MaxTime)
            if (TQZPlaybackServerItem* server = chosenSite->FindServer(chosenServer)) {
                IQZDataPtr answer = server->RequestImageByTime(true, time);
                for (const IQZDataPtr& record : PlaybackItemRecords(answer))
                    if (record->GetGUID("SubDeviceID", GUID_NULL) == cameraID) {
                        frame = ReadPlaybackVideoFrameFromStream(record, nullptr);
                        break;
                    }
            }
    } catch (...) {
        EnableDevices(flags, false);
        throw;
    }
    EnableDevices(flags, true);
}

// ---- the helper thread's work ----

bool TQZClientPlaybackManagerBase::IsSubDeviceReady(const TGUID& subDeviceID) {
    if (!m_helper) return true;
    bool ready = !m_helper->IsBusyWith(subDeviceID);
    if (ready) {
        std::lock_guard guard(m_helperResultsLock);
        ready = std::none_of(m_helperResults.begin(), m_helperResults.end(),
                             [&](const auto& entry) { return entry.first == subDeviceID; });
    }
    if (!ready) OutputDebugPrint("Not Ready");
    return ready;
}

void TQZClientPlaybackManagerBase::QueueAsyncAdd(TQZPlaybackServerItem* server, const TGUID& subDeviceID,
                                                 const std::string& category) {
    m_helper->QueueAdd(server->Session, server->SiteID, subDeviceID, category, GetNeedLocate(),
                       server->ServerID);
}

void TQZClientPlaybackManagerBase::QueueAsyncRemove(TQZPlaybackServerItem* server, const TGUID& subDeviceID) {
    // Only this server's waiting add is taken back: one already sent needs its removal.
    if (m_helper->CancelQueued(subDeviceID, THelperItem::hkAdd, server->ServerID)) return;
    m_helper->QueueRemove(server->Session, server->SiteID, subDeviceID, server->ServerID);
}

void TQZClientPlaybackManagerBase::NotifyHelperResult(const THelperItem& item) {
    {
        std::lock_guard guard(m_helperResultsLock);
        m_helperResults.emplace_back(item.SubDeviceID, std::make_unique<THelperItem>(item));
    }
    m_dispatcher->Post(m_window, kQZPlaybackHelperResultMessage, [this] { ApplyHelperResults(); });
}

void TQZClientPlaybackManagerBase::ApplyHelperResults() {
    std::vector<TQZPlaybackSiteItem*> located;
    {
        std::lock_guard guard(m_helperResultsLock);
        if (m_helperResults.empty()) return;
        const TUTCTime time = GetTime();
        for (auto it = m_helperResults.rbegin(); it != m_helperResults.rend(); ++it) {
            const THelperItem& item = *it->second;
            if (item.Kind != THelperItem::hkAdd || item.Time != time) continue;
            TQZPlaybackSiteItem* site = FindSite(item.SiteID);
            if (!site) continue;
            if (TQZPlaybackServerItem* server = site->FindServer(item.ServerID)) {
                server->UpdateDevices(item.Response, pumFirst, {}, false, time);
                if (std::find(located.begin(), located.end(), site) == located.end()) located.push_back(site);
            }
        }
        m_helperResults.clear();
        DoPlay(m_helper->GetResumeState());
    }
    for (TQZPlaybackSiteItem* site : located) {
        if (GetState() == psStopped && !IsExporting()) site->FetchFramesAfterStills(GetTime());
        site->DeliverFrames(0, true, GetTime(), false);
    }
}
