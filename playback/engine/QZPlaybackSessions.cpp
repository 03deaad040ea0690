/*
 * Keeps the playback sessions with a site's servers and merges what those servers send into one
 * result per sub-device. A server item owns a session and the cached records of its sub-devices;
 * answers and datagrams reach those caches mostly through UpdateDevices. Datagrams are queued
 * under a lock by the thread that receives them and applied one by one in DatagramQueued, which
 * also sets Event when a server's step ends. A site item passes commands to its servers, takes the
 * nearest of the times they return, and lets DeliverFrames pick the server whose item shows a
 * sub-device.
 */
#include "playback/engine/QZPlaybackSessions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZNetworkAddress.h"
#include "foundation/QZServerWait.h"
#include "playback/engine/QZPresentedFrame.h"
#include "sitecomponents/QZClientSecurityManager.h"

namespace {

// An empty id list still gives a created, empty node rather than nil.
IQZDataPtr GUIDList(const std::vector<TGUID>& ids) {
    IQZDataPtr list = CreateQZData();
    for (const TGUID& id : ids)
        list->AddGUID(id);
    return list;
}

bool Contains(const std::vector<TGUID>& ids, const TGUID& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Where a step lands for one item: the record beyond its current one in the step's direction, or the
// current one while the item shows nothing and that record is not behind the playback time.
// An event lasts a moment: a step back from a time after the event the alarm list shows goes to that event,
// not past it, so an event source offers the latest event it holds before the time (the server's answer
// brings the one before the time), wherever its current entry stands (a placeholder after a stop).
TUTCTime StepCandidate(TQZPlaybackSubdeviceItem& item, bool forward, TUTCTime time) {
    // Searching at time - 1 leaves out the playback time itself: from 1000 the search covers 999
    // and earlier. MinTime is answered directly because subtracting from it would overflow.
    if (!forward && item.Category == "AlarmManager")
        return time == MinTime ? MinTime : item.Locate(true, false, time - 1);
    // Stepping forward at 1000, an inactive item whose current record is at 1000 or 1200 offers
    // that record, while one at 900 goes on to its next record. A marker returned here is dropped
    // by the callers' TimeValid tests.
    if (!item.Active) {
        const TUTCTime current = item.CurrentTime();
        if (forward ? current >= time : current <= time) return current;
    }
    return forward ? item.NextTime() : item.PrevTime();
}

} // namespace

// Keeps the order of the "Items" node and skips children that are not data nodes. A missing
// "Items" gives an empty list, so callers can loop over the result without a test.
std::vector<IQZDataPtr> PlaybackItemRecords(const IQZDataPtr& data) {
    std::vector<IQZDataPtr> records;
    const IQZDataPtr items = FindQZData(data, "Items");
    if (!items) return records;
    for (int32_t i = 0; i < items->GetCount(); ++i)
        if (items->GetDataTypeByIndex(i) == dtQZData) records.push_back(items->GetQZDataByIndex(i));
    return records;
}

// ---- Server items ----

// What the session's handlers reach: the server item until it dies.
struct TQZPlaybackServerItem::TLink {
    // Held for the whole of a handler's call into the item, so the destructor, which takes the
    // same lock, waits until a running handler has left.
    std::mutex Lock;
    // Set to nil by the item's destructor; a handler tests it under Lock before each use.
    TQZPlaybackServerItem* Item = nullptr;
};

// Construction opens no session: until Connect succeeds Session stays empty, and the request
// methods return early or give nil.
TQZPlaybackServerItem::TQZPlaybackServerItem(IQZPlaybackSessionOwner* manager, const TGUID& serverID,
                                             const TGUID& siteID)
    : SiteID(siteID), ServerID(serverID), Manager(manager), Event(TQZInterfacedEvent::Create(true, false)),
      m_dispatcher(manager->GetDispatcher()), m_link(std::make_shared<TLink>()) {
    // The target that the posts from the session's handlers are addressed to; the destructor
    // releases it.
    Window = m_dispatcher->CreateTarget();
    // Set last, when the members the handlers use exist.
    m_link->Item = this;
}

// The order matters. The link is cleared first, so no handler can enter the item any more; then
// the target of the posted calls is released, since those calls hold a plain pointer to this item;
// only then do the items and the session go.
TQZPlaybackServerItem::~TQZPlaybackServerItem() {
    {
        std::lock_guard guard(m_link->Lock);
        m_link->Item = nullptr;
    }
    Window->Release();
    Items.clear();
    // An exception leaving a destructor would end the program, so a failure while closing the
    // session is only logged.
    try {
        Session.reset();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// The pointer belongs to Items and is valid only until the sub-device is removed or added again,
// which replaces its item.
TQZPlaybackSubdeviceItem* TQZPlaybackServerItem::FindItem(const TGUID& subDeviceID) const {
    for (const auto& [id, item] : Items)
        if (id == subDeviceID) return item.get();
    return nullptr;
}

// Returns a copy, so RequestStep can send the list and later check the answer against exactly the
// same ids, even if an item's Enabled has changed in between.
std::vector<TGUID> TQZPlaybackServerItem::DisabledIDs() const {
    std::vector<TGUID> ids;
    for (const auto& [id, item] : Items)
        if (!item->Enabled) ids.push_back(id);
    return ids;
}

IQZDataPtr TQZPlaybackServerItem::DisabledDevices() const {
    return GUIDList(DisabledIDs());
}

// The result tells whether the site item should keep this server, not whether a session exists: a
// missing right clears Session and still returns true, so the server is neither tried again nor
// listed as failed. Other failures return false and may be retried.
bool TQZPlaybackServerItem::Connect() {
    try {
        IQZConnectionManager* connections = Manager->GetPlaybackConnectionManager();
        if (!connections) return false;
        // The handlers hold the link weakly and never the item itself. A call that comes late
        // finds the link gone or its Item nil and does nothing.
        std::weak_ptr<TLink> link = m_link;
        TQZSessionHandlers handlers;
        handlers.OnDatagram = [link](const IQZDatagramPtr& datagram) {
            if (auto shared = link.lock()) {
                std::lock_guard guard(shared->Lock);
                if (shared->Item) shared->Item->DatagramReceived(datagram);
            }
        };
        handlers.OnDisconnect = [link](const IQZSessionPtr&) {
            if (auto shared = link.lock()) {
                std::lock_guard guard(shared->Lock);
                if (shared->Item) shared->Item->SessionDisconnected();
            }
        };
        Session = connections->CreateServerSession(SiteID, ServerID, kQZPlaybackManagerComponent,
                                                   kQZPlaybackManagerComponent, handlers);
        if (!Session) return false;
        // The request inside goes through TryRequest, so a failure there is logged and the new
        // session is kept.
        OpenPlayback();
        return true;
    } catch (const QZException& e) {
        DebugPrintProcException(e);
        Session = nullptr;
        // The text is shown only when Connect runs on the owner thread; on another thread the
        // error is just logged.
        if (m_dispatcher->IsOwnerThread()) Manager->ShowMessage(e.what());
        return e.MessageCode() == kQZNoRightMessageCode;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        Session = nullptr;
        return false;
    }
}

void TQZPlaybackServerItem::SessionDisconnected() {
    // On the reader thread: the connection check runs on the owner thread. It is posted rather than sent, so
    // that a reader never blocks on an owner thread that waits for this very session.
    Event->SetEvent();
    m_dispatcher->Post(Window, kQZPlaybackConnectionCheckMessage, [this] {
        Session = nullptr;
        // A preload started before this message ran reset the event while the session still seemed there;
        // nothing will set it any more, and a wait for it (the export's, a stop's) would last its whole
        // time-out or for ever.
        Event->SetEvent();
        // Called after Session is cleared, so that IsDisconnected already counts this server as
        // gone.
        Manager->CheckConnections();
    });
    OutputDebugPrint("      ***    Session to Server disconnected!");
}

// Gives nil without a session but lets the exceptions of a failed request through. LocateServer
// and RequestImageByTime rely on that to tell their callers of a failure.
IQZDataPtr TQZPlaybackServerItem::Request(const std::string& command, const IQZDataPtr& data,
                                          int32_t timeout) {
    if (!Session) return nullptr;
    return Session->SendRequest(command, data, timeout);
}

// For requests whose failure must not stop the caller. Nil can mean no session or a failed
// request, and callers cannot tell which; UpdateDevices takes nil as "nothing to apply".
IQZDataPtr TQZPlaybackServerItem::TryRequest(const std::string& command, const IQZDataPtr& data,
                                             int32_t timeout) {
    try {
        return Request(command, data, timeout);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

// Common start of both play directions: it cuts the camera caches, clears the progress of the
// previous play and numbers the new one. Callers test Session first, so a server without one keeps
// its old state.
IQZDataPtr TQZPlaybackServerItem::NewPlayRequest(TUTCTime time) {
    // Event items keep their records here; StopPlay with keepCurrentOnly, by contrast, cuts the
    // items of both kinds.
    for (auto& [id, item] : Items)
        if (item->Category == "Camera") item->KeepCurrent();
    EndReached = false;
    // Reached can only grow and ReachedBackward can only fall, so each starts at the marker from
    // which the first datagram's time moves it.
    Reached = MinTime;
    ReachedBackward = MaxTime;
    // The end of the window the last play's servers were allowed to send: until this play's first "Last"
    // none is known, and the old one (a play elsewhere) made a datagram of this play end the records.
    EndInterval = 0;
    // SendStop and SendPlaybackStep repeat this number, so it must be raised before the play
    // request is built and not again until the next play.
    ++PlaybackID;
    IQZDataPtr data = CreateQZData();
    data->SetUTCTime("ReferenceTime", time);
    data->SetInteger("PlaybackID", PlaybackID);
    return data;
}

// Tells whether this server can still send something for the time. DeliverFrames asks it before it
// reports "No data".
bool TQZPlaybackServerItem::HasToldAt(TQZPlaybackState state, TUTCTime time) const {
    // A server without a session will tell nothing more; answering false would hold back "No data"
    // for the whole site.
    if (!Session) return true;
    // A datagram's "Time" is its last record's: another record of that time may still come in the next one.
    switch (state) {
    case psForward:
        // The comparison is strict: with Reached at 1000 a play has told about 999 but not yet
        // about 1000.
        return Reached > time;
    case psBackward:
        return ReachedBackward < time;
    default:
        // A stopped playback waits for no datagrams, so there is nothing to hold an answer back
        // for.
        return true;
    }
}

void TQZPlaybackServerItem::OpenPlayback() {
    IQZDataPtr data = CreateQZData();
    data->SetUTCTime("Time", Manager->GetTime());
    // The key is spelled this way in every request here. It is a string sent to the server, so
    // changing the spelling in one place changes that request.
    data->SetInteger("BandwithLimitInKB", Manager->GetBandwidthLimitKB());
    TryRequest("OpenPlayback", data, 0);
}

void TQZPlaybackServerItem::PlayForward(TUTCTime time) {
    if (!Session) return;
    IQZDataPtr data = NewPlayRequest(time);
    data->SetInteger("BandwithLimitInKB", Manager->GetBandwidthLimitKB());
    const double interval = Manager->GetFrameInterval();
    // The interval is in seconds. Below one second only the speed is sent; from one second on the
    // request carries the interval in milliseconds and a speed derived from it, so 2 s gives 2000
    // ms and a speed of 2000 / 125 = 16.
    if (interval < 1) {
        data->SetInteger("SpeedMultipler", Manager->GetSpeed());
    } else {
        // The cap comes before the cast, because converting a double beyond the int32_t range is
        // undefined: 3000000 s would be 3000000000 ms and is cut to 2147483647.
        const int32_t ms = static_cast<int32_t>(std::nearbyint(std::min(interval * 1000, 2147483647.0)));
        data->SetInteger("SpeedMultipler", ms / 125);
        data->SetInteger("TimeBetweenFramesInMS", ms);
    }
    TryRequest("PlayForward", data, 0);
}

// Unlike PlayForward this takes no account of the frame interval: the manager's speed is sent
// whatever the interval is.
void TQZPlaybackServerItem::PlayBackward(TUTCTime time) {
    if (!Session) return;
    IQZDataPtr data = NewPlayRequest(time);
    data->SetInteger("SpeedMultipler", Manager->GetSpeed());
    data->SetInteger("BandwithLimitInKB", Manager->GetBandwidthLimitKB());
    TryRequest("PlayBackward", data, 0);
}

// The caches are moved to the stop time whether or not there is a session; only the message to the
// server needs one.
void TQZPlaybackServerItem::StopPlay(TUTCTime time, bool keepCurrentOnly) {
    LocateItems(true, time);
    if (keepCurrentOnly)
        for (auto& [id, item] : Items)
            item->KeepCurrent();
    SendStop(time);
}

// Leaves the caches alone. FetchFramesAfterStills uses it to put a server back at a still's time
// after asking it for later frames.
void TQZPlaybackServerItem::SendStop(TUTCTime time) {
    if (!Session) return;
    IQZDataPtr data = CreateQZData();
    data->SetUTCTime("Time", time);
    data->SetInteger("PlaybackID", PlaybackID);
    TryRequest("Stop", data, 0);
}

// Empties the caches first and then fills them from the answer, so without a session the reset
// items stay empty. The request goes through Request, so its failure reaches the caller as an
// exception.
void TQZPlaybackServerItem::LocateServer(bool allDevices, bool clearAll, TUTCTime time) {
    // A disabled item keeps its records unless clearAll is set.
    for (auto& [id, item] : Items)
        if (item->Enabled || clearAll) item->Reset(false);
    if (!Session) return;
    IQZDataPtr data = CreateQZData();
    data->SetUTCTime("Time", time);
    data->SetInteger("BandwithLimitInKB", Manager->IsRefreshing() ? -1 : Manager->GetBandwidthLimitKB());
    // With allDevices the list is left out, so disabled devices are not named to the server.
    if (!allDevices) data->SetQZData("DisabledDevices", DisabledDevices());
    IQZDataPtr answer = Request("LocateBackward", data, 0);
    // Handling of disabled items is switched off here: a record for one of them is taken as a
    // first record like the others.
    UpdateDevices(answer, pumFirst, {}, false, time);
}

// Sends the same command as LocateServer with an "ImageByTime" node added, and returns the raw
// answer. The item caches are not touched, so FindFrameServer can ask each server without changing
// what is shown.
IQZDataPtr TQZPlaybackServerItem::RequestImageByTime(bool writeFrameData, TUTCTime time) {
    if (!Session) return nullptr;
    IQZDataPtr data = CreateQZData();
    data->SetUTCTime("Time", time);
    data->SetNewQZData("ImageByTime")->SetBoolean("WriteFrameData", writeFrameData);
    data->SetInteger("BandwithLimitInKB", Manager->IsRefreshing() ? -1 : Manager->GetBandwidthLimitKB());
    data->SetQZData("DisabledDevices", DisabledDevices());
    return Request("LocateBackward", data, 0);
}

IQZDataPtr TQZPlaybackServerItem::ItemsInCacheTree() {
    IQZDataPtr tree = CreateQZData();
    for (auto& [id, item] : Items)
        tree->SetQZData(GUIDToName(id), item->ItemsInCache(0));
    return tree;
}

// One item with no cached neighbour in the step's direction is enough to ask the server; when each
// has one, the step is served from the caches. A step back also asks whenever an item is disabled.
// With no items the answer is false and nothing is sent.
bool TQZPlaybackServerItem::NeedsStep(bool forward) const {
    for (const auto& [id, item] : Items) {
        if (TimeNotValid(forward ? item->NextTime() : item->PrevTime())) return true;
        if (!forward && !item->Enabled) return true;
    }
    return false;
}

void TQZPlaybackServerItem::RequestStep(bool forward, bool includeCache, TUTCTime time) {
    if (!NeedsStep(forward)) return;
    // Taken once, before the request, and used twice: the server is told these ids, and records
    // that come back for them replace the items' caches instead of extending them.
    const std::vector<TGUID> disabled = DisabledIDs();
    IQZDataPtr data = CreateQZData();
    data->SetUTCTime("ReferenceTime", time);
    if (includeCache && !Items.empty()) data->SetQZData("ItemsInCache", ItemsInCacheTree());
    data->SetQZData("DisabledDevices", GUIDList(disabled));
    // Records of a forward step go behind the cached ones, those of a backward step before them. A
    // failed request gives nil and leaves the caches and EndReached as they were.
    UpdateDevices(TryRequest(forward ? "StepForward" : "StepBackward", data, 0),
                  forward ? pumAppend : pumInsert, disabled, true, MinTime);
}

// MaxTime means that no enabled item has anything further. Without a session MinTime is returned,
// which the site item's TimeValid test ignores.
TUTCTime TQZPlaybackServerItem::StepForward(bool includeCache) {
    if (!Session) return MinTime;
    const TUTCTime time = Manager->GetTime();
    RequestStep(true, includeCache, time);
    TUTCTime result = MaxTime;
    for (auto& [id, item] : Items) {
        if (!item->Enabled) continue;
        // The item is moved to the playback time after the answer is in, so its candidate takes
        // the records just added into account.
        item->Locate(true, true, time);
        const TUTCTime candidate = StepCandidate(*item, true, time);
        // The earliest candidate wins, so a step passes over no item's record: 1040 and 1100 give
        // 1040.
        if (TimeValid(candidate)) result = std::min(result, candidate);
    }
    return result;
}

// Mirror of StepForward, with MinTime both for "nothing earlier" and for a missing session.
TUTCTime TQZPlaybackServerItem::StepBackward(bool includeCache) {
    if (!Session) return MinTime;
    const TUTCTime time = Manager->GetTime();
    RequestStep(false, includeCache, time);
    TUTCTime result = MinTime;
    for (auto& [id, item] : Items) {
        if (!item->Enabled) continue;
        item->Locate(false, true, time);
        const TUTCTime candidate = StepCandidate(*item, false, time);
        // StepCandidate may return a record at the playback time itself, which would be no step,
        // hence candidate < time. The latest one wins: at 1000, candidates 900 and 960 give 960.
        if (TimeValid(candidate) && candidate < time && (result == MinTime || candidate > result))
            result = candidate;
    }
    return result;
}

// Extends the cache behind a still until enough later frames are there to present its picture. The
// result says whether the server was asked, not whether frames came: after true the caller has to
// send the server back to the still's time.
bool TQZPlaybackServerItem::FetchFramesAfterStill(TQZPlaybackCameraItem& item) {
    const TQZKeyGroup* group = item.GetCurrentGroup();
    const TQZPlaybackFrame* current = group ? group->GetCurrentFrame() : nullptr;
    // Only a frame of type vftImage with a picture, on an enabled item with a session, gets
    // further; otherwise nothing is asked and false is returned.
    if (!Session || !item.Enabled || !current || current->NoData || !current->VideoFrame ||
        current->FrameType != vftImage)
        return false;
    // Held here: an answer that brought a record of the current frame's time again would replace it.
    const IQZVideoFramePtr frame = current->VideoFrame;
    const TUTCTime frameTime = current->TimeStamp;
    bool asked = false;
    // Each answer brings (at least) the next frame: the depth bounds the rounds, and so does H.264's most.
    for (int32_t round = 0; round < kQZPlaybackPresentAhead; ++round) {
        const std::vector<IQZVideoFramePtr> after = item.FramesAfterCurrent();
        // The depth is the number of later frames wanted. With depth 2 and one frame cached
        // another round is made; with two cached the loop ends without a request.
        const int32_t depth = PresentationReorderDepth(frame, after);
        if (depth <= 0) break;
        item.NoteStill(frame, false, 0);
        if (static_cast<int32_t>(after.size()) >= depth) break;
        // Each round asks from the last frame of the chain, not from the still, so that the answer
        // adds to the chain instead of repeating it.
        const TUTCTime from = after.empty() ? frameTime : after.back()->GetImageTime();
        IQZDataPtr data = CreateQZData();
        data->SetUTCTime("ReferenceTime", from);
        // The cache's times tell the server which frames the next one can be decoded from here; the disabled
        // devices are the playback's own, so that the server keeps playing what it played.
        data->SetQZData("ItemsInCache", ItemsInCacheTree());
        data->SetQZData("DisabledDevices", DisabledDevices());
        const IQZDataPtr answer = TryRequest("StepForward", data, 0);
        asked = true;
        if (!answer) break;
        bool taken = false;
        // The records are appended directly, not through UpdateDevices, so the other items,
        // EndReached and the manager's last frame time stay as they are. Records of other
        // sub-devices, and those not later than the time asked from, are skipped.
        for (const IQZDataPtr& record : PlaybackItemRecords(answer)) {
            if (record->GetGUID("SubDeviceID", GUID_NULL) != item.SubDeviceID ||
                record->GetUTCTime("TimeStamp", 0) <= from)
                continue;
            item.AppendRecord(record);
            taken = true;
        }
        // A record may be taken and still not lengthen the chain, so progress is measured by the
        // chain's length. Without that test the same question would be put again in the next
        // round.
        const size_t now = item.FramesAfterCurrent().size();
        if (!taken || now <= after.size()) {
            // Nothing more decodes on from the chain's last frame.
            item.NoteStill(frame, true, now);
            break;
        }
    }
    return asked;
}

// Creates the local item first and then tells the server. An unknown category adds nothing, which
// the site item notices through FindItem and does not count.
void TQZPlaybackServerItem::AddSubDevice(const std::string& category, const std::string& name, bool async,
                                         TQZPlaybackEventProc callback, const TGUID& subDeviceID) {
    std::unique_ptr<TQZPlaybackSubdeviceItem> item;
    if (category == "Camera")
        item = std::make_unique<TQZPlaybackCameraItem>(Manager, SiteID, subDeviceID, std::move(callback),
                                                       Manager->GetKeyGroupLimit());
    else if (category == "AlarmManager")
        item = std::make_unique<TQZPlaybackEventItem>(SiteID, subDeviceID, std::move(callback));
    else
        return;
    item->Name = name;
    // An id that is already there gets the new item in the same place, so the order of Items
    // stays; the old item and its cached records are destroyed.
    auto existing = std::find_if(Items.begin(), Items.end(),
                                 [&](const auto& entry) { return entry.first == subDeviceID; });
    if (existing != Items.end())
        existing->second = std::move(item);
    else
        Items.emplace_back(subDeviceID, std::move(item));
    // Without a session the item still exists locally, only unknown to the server.
    if (!Session) return;
    if (async) {
        Manager->QueueAsyncAdd(this, subDeviceID, category);
        return;
    }
    // The synchronous way applies the answer at once, as first records for the present playback
    // time. On the asynchronous way this method applies no answer.
    UpdateDevices(SendAddSubDevice(subDeviceID, category, 0), pumFirst, {}, false, Manager->GetTime());
}

// Only sends the request: the caller has to hand the answer to UpdateDevices. Nil stands for a
// failure.
IQZDataPtr TQZPlaybackServerItem::SendAddSubDevice(const TGUID& subDeviceID, const std::string& category,
                                                   int32_t timeout) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("SubDeviceID", subDeviceID);
    data->SetString("Category", category);
    data->SetBoolean("NeedLocate", Manager->GetNeedLocate());
    return TryRequest("AddSubDevice", data, timeout);
}

// The item is erased before the server is told, so records still on their way find no item and are
// skipped by UpdateDevices.
void TQZPlaybackServerItem::RemoveSubDevice(const TGUID& subDeviceID, bool async) {
    std::erase_if(Items, [&](const auto& entry) { return entry.first == subDeviceID; });
    if (!Session) return;
    if (async)
        Manager->QueueAsyncRemove(this, subDeviceID);
    else
        SendRemoveSubDevice(subDeviceID, kRemoveSubDeviceTimeout);
}

void TQZPlaybackServerItem::SendRemoveSubDevice(const TGUID& subDeviceID, int32_t timeout) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("SubDeviceID", subDeviceID);
    TryRequest("RemoveSubDevice", data, timeout);
}

void TQZPlaybackServerItem::SetBandwidthLimit(int32_t kb) {
    IQZDataPtr data = CreateQZData();
    data->SetInteger("BandwithLimitInKB", kb);
    // Needs no test of Session: without one the request gives nil, which is ignored here.
    TryRequest("SetBandwithLimit", data, 0);
}

void TQZPlaybackServerItem::SetMotionInfo(const TGUID& subDeviceID, const TGUID& detectorID, bool enabled) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("SubDeviceID", subDeviceID);
    data->SetNewQZData("MotionInfos")->SetBoolean(GUIDToName(detectorID), enabled);
    TryRequest("SetMotionInfo", data, 0);
    // The item is reset whether or not the request succeeded, and after it, not before.
    if (TQZPlaybackSubdeviceItem* item = FindItem(subDeviceID)) item->Reset(true);
}

// Sent as a datagram, so no answer is awaited; a failure to send is logged and play goes on.
void TQZPlaybackServerItem::SendPlaybackStep(TUTCTime time) {
    if (!Session) return;
    IQZDataPtr data = CreateQZData();
    data->SetUTCTime("Time", time);
    data->SetInteger("PlaybackID", PlaybackID);
    try {
        Session->SendDatagram("PlaybackStep", data);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Returns an empty list when there is no connection manager, the call fails or the answer has no
// "Events". Nil comes only from an exception elsewhere, such as a record that cannot be read, so
// callers must handle both. It goes through the connection manager and does not use Session.
std::unique_ptr<std::vector<IQZEventPtr>> TQZPlaybackServerItem::GetEvents(int32_t count, bool before,
                                                                           TUTCTime time) {
    auto events = std::make_unique<std::vector<IQZEventPtr>>();
    try {
        IQZConnectionManager* connections = Manager->GetPlaybackConnectionManager();
        if (!connections) return events;
        IQZDataPtr request = CreateQZData();
        request->SetUTCTime("Time", time);
        request->SetInteger("EventCount", count);
        IQZDataPtr subDevices = request->SetNewQZData("SubDevices");
        // Only event sources are named; cameras have no part in this request.
        for (const auto& [id, item] : Items)
            if (item->Category == "AlarmManager") subDevices->AddGUID(id);
        IQZDataPtr answer;
        try {
            // Compression is set on the request before the call, and the answer has to be
            // decompressed before "Events" is looked up in it.
            ClientSetCompressionForRequest(request);
            answer = connections->CallServerComponentProc(
                SiteID, ServerID, kQZPlaybackManagerComponent,
                before ? "GetEventsBeforeTime" : "GetEventsAfterTime", request, 300);
            ClientDecompressResponse(answer);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            return events;
        }
        const IQZDataPtr records = FindQZData(answer, "Events");
        if (!records) return events;
        for (int32_t i = 0; i < records->GetCount(); ++i)
            if (records->GetDataTypeByIndex(i) == dtQZData)
                events->push_back(std::make_shared<TQZEvent>(*records->GetQZDataByIndex(i)));
        return events;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

void TQZPlaybackServerItem::LocateItems(bool atOrBefore, TUTCTime time) {
    for (auto& [id, item] : Items) {
        item->Locate(atOrBefore, true, time);
        item->Trim(atOrBefore);
    }
}

void TQZPlaybackServerItem::ResetAll() {
    for (auto& [id, item] : Items)
        item->Reset(true);
}

// Prepares Event for a wait: reset, it stays so until a datagram or a disconnect sets it. Without
// a session no datagram will come, so it is set at once and a waiter is not held up.
void TQZPlaybackServerItem::UpdateEvents() {
    if (Session)
        Event->ResetEvent();
    else
        Event->SetEvent();
}

// Takes disabled items into account too, unlike StepForward. MaxTime means that no item has a
// valid next time.
TUTCTime TQZPlaybackServerItem::GetMinNextTime() {
    TUTCTime result = MaxTime;
    for (auto& [id, item] : Items) {
        const TUTCTime next = item->NextTime();
        // Without this test a missing time, which reads as 0, would win the minimum.
        if (TimeValid(next)) result = std::min(result, next);
    }
    return result;
}

// The latest current time over all items, disabled ones included, or MinTime when none is valid.
TUTCTime TQZPlaybackServerItem::GetMaxCurrentTime() {
    TUTCTime result = MinTime;
    for (auto& [id, item] : Items) {
        const TUTCTime current = item->CurrentTime();
        if (TimeValid(current)) result = std::max(result, current);
    }
    return result;
}

// Applies an answer or a datagram to the caches and returns the number of records it held,
// including those with no item here. Nil data gives 0, and so does an exception, though records
// applied before it stay in the caches.
int32_t TQZPlaybackServerItem::UpdateDevices(const IQZDataPtr& data, TQZPlaybackUpdateMode mode,
                                             const std::vector<TGUID>& disabled, bool handleDisabled,
                                             TUTCTime time) {
    if (!data) return 0;
    try {
        // Overwritten by each answer or datagram applied here: an earlier true is lost when the
        // next one has no "NoMoreData".
        EndReached = data->GetBoolean("NoMoreData", false);
        const std::vector<IQZDataPtr> records = PlaybackItemRecords(data);
        // Disabled items are emptied in a pass of their own. Doing it in the loop below would
        // throw away a record just applied when an id occurs twice.
        if (handleDisabled)
            for (const IQZDataPtr& record : records) {
                const TGUID id = record->GetGUID("SubDeviceID", GUID_NULL);
                if (Contains(disabled, id))
                    if (TQZPlaybackSubdeviceItem* item = FindItem(id)) item->Reset(false);
            }
        for (const IQZDataPtr& record : records) {
            const TGUID id = record->GetGUID("SubDeviceID", GUID_NULL);
            TQZPlaybackSubdeviceItem* item = FindItem(id);
            if (!item) continue;
            if (handleDisabled && Contains(disabled, id)) {
                // A disabled item was not kept in step with the others, so its record starts its
                // cache afresh, whatever the mode.
                item->SetFirstRecord(record, false, time);
            } else {
                switch (mode) {
                case pumInsert:
                    item->InsertRecord(record);
                    break;
                case pumAppend:
                    item->AppendRecord(record);
                    break;
                case pumFirst:
                    item->SetFirstRecord(record, true, time);
                    break;
                case pumAppendStream:
                    item->AppendStreamRecord(record);
                    break;
                case pumInsertStream:
                    item->InsertStreamRecord(record);
                    break;
                }
            }
            const TUTCTime stamp = record->GetUTCTime("TimeStamp", 0);
            // Event records and records without a valid time do not move the manager's last frame
            // time.
            if (item->Category == "Camera" && TimeValid(stamp)) Manager->SetLastFrameTime(stamp);
        }
        return static_cast<int32_t>(records.size());
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return 0;
    }
}

// The producer's half of the queue, called by the session's handler with the link's lock held. In
// the normal case the bounds are tested with the message size before the tree is built; while
// stopping, only the scalar values are read. Each datagram taken is followed by one post, and
// DatagramQueued removes one entry per post.
void TQZPlaybackServerItem::DatagramReceived(const IQZDatagramPtr& datagram) {
    // Whether a datagram is kept is decided before its tree is built: a flood of datagrams that are built
    // only to be dropped costs the reader a few hundred blocks each, freed on the owner thread, and grows the
    // reader's allocator arena.
    const size_t bytes = size_t(std::max<int32_t>(0, datagram->GetMessageSize()));
    IQZDataPtr data;
    bool stepEnd = false;
    if (Manager->BuildsEveryDatagram()) {
        data = datagram->GetData();
    } else if (Manager->IsStopping()) {
        // A stopping playback keeps only the end of a server's step; the datagram's values are read from its
        // bytes, its records never built. The end goes to the owner thread (which knows whether an export
        // runs) as those values alone, and is never refused for the queue's bytes.
        IQZDataPtr values;
        try {
            values = datagram->GetDataScalars();
            stepEnd = values->GetBoolean("Last", false);
        } catch (const std::exception& e) {
            // When the values cannot be read stepEnd stays false, and the datagram is dropped like
            // any other.
            DebugPrintProcException(e);
        }
        if (!stepEnd) {
            std::lock_guard guard(m_queueLock);
            // Counted; logged at the first and every thousandth, so that a flood costs no line each.
            if (++m_droppedDatagrams % 1000 == 1)
                DebugPrintFmt("Playback stopping: datagram dropped unread (%d dropped so far)",
                              {m_droppedDatagrams});
            return;
        }
        data = std::move(values);
    }
    const size_t maxBytes = Manager->GetMaxQueuedDatagramBytes();
    // With a bound of 1000 bytes and 800 queued, a datagram of 300 is refused, while an empty
    // queue takes even one of 5000. A step's end is exempt from the byte bound but not from the
    // count limit. Call it with m_queueLock held.
    const auto refused = [&] {
        // One datagram always fits in an empty queue; behind others it must fit in the byte bound.
        if (m_queue.size() >= kMaxQueuedDatagrams) return true;
        return !stepEnd && !m_queue.empty() && m_queuedBytes + bytes > maxBytes;
    };
    // Changes the counter, so it too must be called with m_queueLock held.
    const auto drop = [&] {
        DebugPrintFmt("Playback datagram queue full: datagram dropped (%d dropped so far)",
                      {++m_droppedDatagrams});
    };
    if (!data) {
        {
            // This first test saves building a tree that would be dropped. The test before the
            // push is still needed: it covers data built further up and changes made to the queue
            // while the lock was free.
            std::lock_guard guard(m_queueLock);
            if (refused()) return drop();
        }
        data = datagram->GetData();
        if (!data) return;
    }
    // A step's end counts as 0 bytes. The number is stored with the entry, so popFront takes off
    // exactly what was added.
    const size_t queued = stepEnd ? 0 : bytes;
    {
        std::lock_guard guard(m_queueLock);
        if (refused()) return drop();
        m_queue.emplace_back(data, queued);
        m_queuedBytes += queued;
    }
    // Posted after the lock is released, so the receiving side can take it without waiting for
    // this thread.
    m_dispatcher->Post(Window, kQZPlaybackDatagramMessage, [this] { DatagramQueued(); });
}

// This and the two getters below take the queue's lock because the receiving thread changes the
// same members.
size_t TQZPlaybackServerItem::QueuedDatagrams() {
    std::lock_guard guard(m_queueLock);
    return m_queue.size();
}

size_t TQZPlaybackServerItem::QueuedDatagramBytes() {
    std::lock_guard guard(m_queueLock);
    return m_queuedBytes;
}

int64_t TQZPlaybackServerItem::DroppedDatagrams() {
    std::lock_guard guard(m_queueLock);
    return m_droppedDatagrams;
}

// The consumer's half: applies the front datagram and then removes it. The entry stays queued
// while it is worked on, so its bytes count against the bound until its records are in the caches.
void TQZPlaybackServerItem::DatagramQueued() {
    IQZDataPtr data;
    {
        std::lock_guard guard(m_queueLock);
        if (m_queue.empty()) return;
        data = m_queue.front().first;
    }
    // The lock was free in between, so the queue is tested again. The std::min keeps the unsigned
    // byte count from wrapping below zero.
    const auto popFront = [this] {
        std::lock_guard guard(m_queueLock);
        if (m_queue.empty()) return;
        m_queuedBytes -= std::min(m_queuedBytes, m_queue.front().second);
        m_queue.pop_front();
    };
    if (Manager->IsStopping()) {
        // A stopping playback throws its caches away: what still comes is not decoded, only the end of
        // the server's step is taken.
        try {
            // An export is not woken by the end of a step: it waits for a position to be reached.
            if (data->GetBoolean("Last", false) && !Manager->IsExporting()) Event->SetEvent();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        popFront();
        return;
    }
    // Read once, so that the records, the time reached and the end of the window are all judged
    // for the same direction.
    const TQZPlaybackState state = Manager->GetState();
    // The records, the time reached and the end of the server's step are taken each on its own: a record or
    // a "Time" that cannot be read must not keep the step's end from being seen, or the waiting side would
    // wait out its whole time-out.
    TUTCTime reached = 0;
    bool recordsTaken = false;
    try {
        // In the stopped state neither branch runs: the records are left out, but a "Last" further
        // down is still taken.
        if (state == psForward)
            UpdateDevices(data, pumAppendStream, {}, false, MinTime);
        else if (state == psBackward)
            UpdateDevices(data, pumInsertStream, {}, false, MinTime);
        recordsTaken = true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        // A datagram whose records were not taken has reached nothing.
        if (recordsTaken)
            reached = data->GetUTCTime("Time", state == psForward    ? MaxTime
                                               : state == psBackward ? MinTime
                                                                     : 0);
        // Unlike above, a missing "Time" leaves the mark where it was. "NoMoreData" moves it to
        // the far end, after which HasToldAt is true for every real time. The mark never goes
        // back: 1200 followed by 1100 stays 1200.
        if (recordsTaken && state == psForward)
            Reached = data->GetBoolean("NoMoreData", false)
                          ? MaxTime
                          : std::max(Reached, data->GetUTCTime("Time", MinTime));
        else if (recordsTaken && state == psBackward)
            ReachedBackward = data->GetBoolean("NoMoreData", false)
                                  ? MinTime
                                  : std::min(ReachedBackward, data->GetUTCTime("Time", MaxTime));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    try {
        if (data->GetBoolean("Last", false)) {
            if (!Manager->IsExporting()) Event->SetEvent();
            // The defaults matter: 0 means that no window is known, and MinTime makes
            // GetNextTimeAfterReload give MinTime for the whole site.
            EndInterval = data->GetUTCTime("EndInterval", 0);
            NextTimeAfterReload = data->GetUTCTime("NextTimeAfterReload", MinTime);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    popFront();
    // Everything below concerns a running play; the entry has already been removed, so leaving
    // here is complete.
    if (state == psStopped) return;
    const TUTCTime time = Manager->GetTime();
    // 0: no "Last" of this play has come yet, so no window of it has ended.
    if (EndInterval != 0) {
        // Forward, a window is used up once the clock is past its end: an EndInterval of 5000 at
        // time 5200 sets EndReached. Backward the comparison is turned round. A true value from
        // "NoMoreData" is kept in both cases.
        if (state == psForward)
            EndReached = EndReached || EndInterval < time;
        else
            EndReached = EndReached || EndInterval > time;
    }
    if (Manager->IsExporting()) {
        // The export's wait ends when the datagram's time gets to the preload position, however
        // many steps that takes.
        if (reached >= Manager->GetPreloadPosition()) Event->SetEvent();
    } else {
        Manager->PreloadTimeReached(reached);
    }
}

// ---- Site items ----

TQZPlaybackSiteItem::TQZPlaybackSiteItem(IQZPlaybackSessionOwner* manager, bool showErrors,
                                         const TGUID& siteID)
    : SiteID(siteID), Manager(manager) {
    // Connects to the site's servers one after another and keeps those that Connect accepts.
    // Without a site connection the object is still built, with no servers, and IsDisconnected is
    // then true.
    IQZConnectionManager* connections = manager->GetPlaybackConnectionManager();
    SiteConnection = connections ? connections->GetSiteConnection(siteID) : nullptr;
    if (!SiteConnection) {
        ShowError("Disconnected from site.");
        return;
    }
    std::vector<std::string> failed;
    // A server's wait the operator cancelled ends the opening: that server and the ones after it are left
    // out.
    const int64_t cancelsBefore = ServerWaitCancelCount();
    try {
        const TGUID connectedSiteID = SiteConnection->GetSiteID();
        for (const TGUID& serverID : SiteConnection->GetServerIDs()) {
            auto server = std::make_unique<TQZPlaybackServerItem>(manager, serverID, connectedSiteID);
            bool connected = false;
            // There is no pause before the first try, only between one try and the next.
            for (int32_t attempt = 0; attempt < TQZPlaybackServerItem::kConnectTries && !connected;
                 ++attempt) {
                // Nothing else holds this event, so nobody can set it: the wait is simply a pause
                // of kConnectPauseMs on the manager's wait clock.
                if (attempt > 0)
                    TQZInterfacedEvent::Create(true, false, manager->GetWaitClock())
                        ->WaitFor(TQZPlaybackServerItem::kConnectPauseMs);
                connected = server->Connect();
                if (ServerWaitCancelCount() != cancelsBefore) break;
            }
            // Tested again because the break above leaves only the loop of tries. The current
            // server is given up here even if its last try succeeded.
            if (ServerWaitCancelCount() != cancelsBefore) {
                DebugPrint("Playback: opening the site's servers was cancelled.");
                break;
            }
            if (connected)
                Servers.emplace_back(serverID, std::move(server));
            else
                failed.push_back(NetworkAddressToString(SiteConnection->GetServerAddress(serverID)));
        }
    } catch (const std::exception& e) {
        // Servers connected before the exception stay in Servers and can be used.
        DebugPrintProcException(e);
        ShowError("Disconnected from site.");
    }
    // showErrors governs only this list; "Disconnected from site." is reported without regard to
    // it.
    if (showErrors && !failed.empty()) {
        std::string text = "Failed to connect to the following servers: \n\r";
        for (const std::string& address : failed)
            text += "\n\r    " + address;
        ShowError(text);
    }
}

TQZPlaybackSiteItem::~TQZPlaybackSiteItem() = default;

// The text is logged on each thread but shown only on the owner thread.
void TQZPlaybackSiteItem::ShowError(const std::string& text) {
    DebugPrint(text);
    if (Manager->GetDispatcher()->IsOwnerThread()) Manager->ShowMessage(text);
}

TQZPlaybackServerItem* TQZPlaybackSiteItem::FindServer(const TGUID& serverID) const {
    for (const auto& [id, server] : Servers)
        if (id == serverID) return server.get();
    return nullptr;
}

void TQZPlaybackSiteItem::StopPlay(TUTCTime time, bool keepCurrentOnly) {
    for (auto& [id, server] : Servers)
        server->StopPlay(time, keepCurrentOnly);
}

void TQZPlaybackSiteItem::SendStop(TUTCTime time) {
    for (auto& [id, server] : Servers)
        server->SendStop(time);
}

void TQZPlaybackSiteItem::SendPlaybackStep(TUTCTime time) {
    for (auto& [id, server] : Servers)
        server->SendPlaybackStep(time);
}

void TQZPlaybackSiteItem::PlayForward(TUTCTime time) {
    for (auto& [id, server] : Servers)
        server->PlayForward(time);
}

void TQZPlaybackSiteItem::PlayBackward(TUTCTime time) {
    for (auto& [id, server] : Servers)
        server->PlayBackward(time);
}

// Goes to each server, because AddSubDevice registers a sub-device with all of them.
void TQZPlaybackSiteItem::SetMotionInfo(const TGUID& subDeviceID, const TGUID& detectorID, bool enabled) {
    for (auto& [id, server] : Servers)
        server->SetMotionInfo(subDeviceID, detectorID, enabled);
}

void TQZPlaybackSiteItem::SetBandwidthLimit(int32_t kb) {
    for (auto& [id, server] : Servers)
        server->SetBandwidthLimit(kb);
}

void TQZPlaybackSiteItem::UpdateEvents() {
    for (auto& [id, server] : Servers)
        server->UpdateEvents();
}

void TQZPlaybackSiteItem::ResetAll() {
    for (auto& [id, server] : Servers)
        server->ResetAll();
}

void TQZPlaybackSiteItem::LocateItems(bool atOrBefore, TUTCTime time) {
    for (auto& [id, server] : Servers)
        server->LocateItems(atOrBefore, time);
}

// Each server is stepped, even when an earlier one has given a near time, because the call also
// fills that server's caches.
TUTCTime TQZPlaybackSiteItem::StepForward(bool includeCache) {
    TUTCTime result = MaxTime;
    for (auto& [id, server] : Servers) {
        const TUTCTime t = server->StepForward(includeCache);
        // A server without a session returns MinTime, which would win the minimum if it were not
        // filtered out.
        if (TimeValid(t)) result = std::min(result, t);
    }
    return result;
}

// The latest time among the servers wins: 900 and 960 give 960. MinTime means that none has
// anything earlier.
TUTCTime TQZPlaybackSiteItem::StepBackward(bool includeCache) {
    TUTCTime result = MinTime;
    for (auto& [id, server] : Servers) {
        const TUTCTime t = server->StepBackward(includeCache);
        if (TimeValid(t) && (result == MinTime || t > result)) result = t;
    }
    return result;
}

// The order matters: the servers' answers fill the caches, then the frames after the stills are
// fetched, and delivery comes last so that it can use both.
void TQZPlaybackSiteItem::Locate(bool allDevices, bool clearAll, TUTCTime time, bool still) {
    for (auto& [id, server] : Servers)
        server->LocateServer(allDevices, clearAll, time);
    if (still) FetchFramesAfterStills(time);
    DeliverFrames(0, true, time, false);
}

// Moves the items within their caches and shows the result; no server is asked.
void TQZPlaybackSiteItem::SetCurrentAll(bool clearEnd, TUTCTime time) {
    for (auto& [id, server] : Servers) {
        for (auto& [itemID, item] : server->Items)
            item->SetCurrent(time);
        if (clearEnd) server->EndReached = false;
    }
    DeliverFrames(0, true, time, false);
}

// endOfData is true only when each server has reached its end, so one that may still send keeps
// the play going. With no servers it is true and the time is MaxTime.
TUTCTime TQZPlaybackSiteItem::GetNextFrameTime(bool& endOfData) {
    TUTCTime result = MaxTime;
    endOfData = true;
    for (auto& [id, server] : Servers) {
        const TUTCTime t = server->GetMinNextTime();
        if (TimeValid(t)) result = std::min(result, t);
        endOfData = endOfData && server->EndReached;
    }
    return result;
}

// Works on the items' current times, not their previous ones, and returns the latest of them.
TUTCTime TQZPlaybackSiteItem::GetPrevFrameTime(bool& endOfData) {
    TUTCTime result = MinTime;
    endOfData = true;
    for (auto& [id, server] : Servers) {
        const TUTCTime t = server->GetMaxCurrentTime();
        if (TimeValid(t) && (result == MinTime || t > result)) result = t;
        endOfData = endOfData && server->EndReached;
    }
    return result;
}

// One server without a valid time makes the whole answer MinTime. Otherwise the earliest is taken,
// so that no server's data is passed over: 3000 and 4500 give 3000.
TUTCTime TQZPlaybackSiteItem::GetNextTimeAfterReload() {
    if (Servers.empty()) return MinTime;
    TUTCTime result = MaxTime;
    for (auto& [id, server] : Servers) {
        if (!TimeValid(server->NextTimeAfterReload)) return MinTime;
        result = std::min(result, server->NextTimeAfterReload);
    }
    return result;
}

// True also for a site with no servers. Servers kept after a missing right have no session and
// count as disconnected.
bool TQZPlaybackSiteItem::IsDisconnected() const {
    for (const auto& [id, server] : Servers)
        if (server->Session) return false;
    return true;
}

// Asks each server for its record of the camera and returns the one with the earliest time; on a
// tie the first server stays. If none has the camera, the results are GUID_NULL and MaxTime.
void TQZPlaybackSiteItem::FindFrameServer(const TGUID& cameraID, TGUID& serverID, TUTCTime& frameTime,
                                          TUTCTime time) {
    serverID = GUID_NULL;
    frameTime = MaxTime;
    for (auto& [id, server] : Servers) {
        IQZDataPtr answer = server->RequestImageByTime(false, time);
        for (const IQZDataPtr& record : PlaybackItemRecords(answer)) {
            if (record->GetGUID("SubDeviceID", GUID_NULL) != cameraID) continue;
            // A record without a time reads as MaxTime and so can never be chosen.
            const TUTCTime stamp = record->GetUTCTime("TimeStamp", MaxTime);
            if (stamp < frameTime) {
                frameTime = stamp;
                serverID = id;
            }
        }
    }
}

// RegistrationCount counts server items, not sub-devices: a camera added on three servers raises
// it by 3.
void TQZPlaybackSiteItem::AddSubDevice(const std::string& category, const std::string& name, bool async,
                                       const TQZPlaybackEventProc& callback, const TGUID& subDeviceID) {
    for (auto& [id, server] : Servers) {
        server->AddSubDevice(category, name, async, callback, subDeviceID);
        if (server->FindItem(subDeviceID)) ++RegistrationCount;
    }
}

void TQZPlaybackSiteItem::RemoveSubDevice(const TGUID& subDeviceID, bool async) {
    for (auto& [id, server] : Servers) {
        // Tested before the removal, which erases the item, so the count falls only for servers
        // that held the sub-device.
        if (!server->FindItem(subDeviceID)) continue;
        server->RemoveSubDevice(subDeviceID, async);
        --RegistrationCount;
    }
}

void TQZPlaybackSiteItem::FetchFramesAfterStills(TUTCTime time) {
    if (Servers.empty()) return;
    std::vector<TGUID> ids;
    // The first server's items stand for the whole site, since AddSubDevice gives each server the
    // same sub-devices.
    for (const auto& [id, item] : Servers.front().second->Items)
        if (item->Category == "Camera") ids.push_back(id);
    for (const TGUID& id : ids) {
        // The item that delivers (as DeliverFrames chooses it): the first with the latest current frame. A
        // camera in a pause of its recording shows no frame.
        TQZPlaybackServerItem* chosenServer = nullptr;
        TQZPlaybackCameraItem* chosen = nullptr;
        TUTCTime best = MinTime;
        for (auto& [serverID, server] : Servers) {
            auto* item = dynamic_cast<TQZPlaybackCameraItem*>(server->FindItem(id));
            if (!item) continue;
            const TUTCTime current = item->CurrentTime();
            // The strict comparison keeps the first server on a tie, which is also the one that
            // delivers in DeliverFrames.
            if (TimeNotValid(current) || (chosen && current <= best)) continue;
            chosen = item;
            chosenServer = server.get();
            best = current;
        }
        // The server was asked for frames after the still: it stands at the still's time again.
        if (chosen && !chosen->PauseReportedAt(time) && chosenServer->FetchFramesAfterStill(*chosen))
            chosenServer->SendStop(time);
    }
}

// Lets one server's item per sub-device deliver the end of its stream: the one whose last frame is
// latest. Sub-devices for which no item has such a frame are passed over.
void TQZPlaybackSiteItem::DeliverStreamEnds() {
    if (Servers.empty()) return;
    std::vector<TGUID> ids;
    for (const auto& [id, item] : Servers.front().second->Items)
        ids.push_back(id);
    for (const TGUID& id : ids) {
        TQZPlaybackSubdeviceItem* chosen = nullptr;
        TUTCTime latest = MinTime;
        for (auto& [serverID, server] : Servers) {
            TQZPlaybackSubdeviceItem* item = server->FindItem(id);
            const IQZVideoFramePtr last = item ? item->LastFrameAtEnd() : nullptr;
            if (last && (!chosen || last->GetImageTime() > latest)) {
                chosen = item;
                latest = last->GetImageTime();
            }
        }
        if (chosen) chosen->DeliverStreamEnd();
    }
}

// Shows each sub-device once for the time, though several servers may hold it. A first pass finds
// the best current time among the servers; a second lets the first item with that time deliver.
// Where no server has a current record, "No data" may be reported instead.
void TQZPlaybackSiteItem::DeliverFrames(int32_t direction, bool enabled, TUTCTime time, bool force) {
    // Finished helper work is applied before delivering.
    Manager->GetDispatcher()->DispatchPending(Manager->GetWindow(), kQZPlaybackHelperResultMessage);
    if (Servers.empty()) return;
    // The ids are copied, so the loop holds no iterator into Items while items deliver.
    std::vector<TGUID> ids;
    for (const auto& [id, item] : Servers.front().second->Items)
        ids.push_back(id);
    const TQZPlaybackState state = Manager->GetState();
    // A lambda, so the servers are asked only where the answer decides between "No data" and
    // leaving the pane alone.
    const auto toldAll = [&] {
        return std::all_of(Servers.begin(), Servers.end(),
                           [&](const auto& server) { return server.second->HasToldAt(state, time); });
    };
    for (const TGUID& id : ids) {
        bool found = false;
        TUTCTime best = MinTime;
        for (auto& [serverID, server] : Servers) {
            TQZPlaybackSubdeviceItem* item = server->FindItem(id);
            if (!item) continue;
            const TUTCTime current = item->CurrentTime();
            if (TimeNotValid(current)) continue;
            // Direction 0 takes the latest time, another direction the earliest: with 1000 and
            // 1040 the choice is 1040 for 0 and 1000 otherwise.
            if (!found || (direction == 0 ? current > best : current < best)) best = current;
            found = true;
        }
        if (found) {
            bool delivered = false;
            for (auto& [serverID, server] : Servers) {
                TQZPlaybackSubdeviceItem* item = server->FindItem(id);
                if (!item) continue;
                // Set on the items that do not deliver too, so none keeps the value of an earlier
                // call.
                item->Force = force;
                if (item->CurrentTime() != best) continue;
                if (!delivered) {
                    // Set before the readiness test, so that no other server's item delivers a
                    // sub-device that is not ready.
                    delivered = true;
                    // A disabled sub-device (its channel unticked) is shown nothing, whatever its servers
                    // still sent for it (a locate of every device brings its frames too).
                    if (!Manager->IsSubDeviceReady(id)) continue;
                    // Played forward into a pause of the camera's recording: "No data" there, once every
                    // server's datagrams have gone past the time (a datagram held back may still bring its
                    // frame), as a locate in the pause says; a stop there keeps saying it. Frame-interval
                    // play leaves frames out on purpose.
                    const bool pause = enabled && item->Enabled &&
                                       ((state == psForward && Manager->GetFrameInterval() < 1 &&
                                         item->PausesAt(time) && toldAll()) ||
                                        (state == psStopped && item->PauseReportedAt(time)));
                    if (pause)
                        item->ReportPause(time);
                    else
                        item->Deliver(enabled && item->Enabled, time);
                } else {
                    // StepCandidate offers an inactive item's current record again, so without
                    // this the frame just shown could come back from a second server as the next
                    // step.
                    item->SetActive(true);
                }
            }
        } else if (TQZPlaybackSubdeviceItem* item = Servers.front().second->FindItem(id)) {
            // "No data" only where the servers have told that there is none: a play whose clock has run
            // past the datagrams received (a busy machine, a slow server or network) keeps the pane as it
            // is until they come, or a recording going on after a pause said "No data" within it.
            if (item->Enabled && Manager->IsSubDeviceReady(id) && toldAll()) item->ReportNoData(time);
        }
    }
}

// Asks through the site connection, so it works without any server session. Nil means no
// connection or a failed call.
IQZDataPtr TQZPlaybackSiteItem::GetEventList(const IQZDataPtr& request) {
    if (!SiteConnection) return nullptr;
    try {
        return SiteConnection->CallComponentProcCompressed(kQZPlaybackManagerComponent, "GetEventList",
                                                           request, 120);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}
