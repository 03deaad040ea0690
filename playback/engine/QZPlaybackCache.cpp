/*
 * Keeps the frames and event times around the play position in memory and reports the current one
 * through a callback. Records come in as data objects. Camera records become decoded frames,
 * sorted into groups that each hang on one key frame; event records become a plain list of times.
 * Both kinds of item hold a current index that Locate and SetCurrent move, that insertions in
 * front shift along, and that Deliver, NextTime and PrevTime read. So a position has to be set
 * before a delivery. MinTime and MaxTime stand for no time before and no time after.
 */
#include "playback/engine/QZPlaybackCache.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "playback/engine/QZPresentedFrame.h"

// ---- Time positions ----

TQZTimePosition GetTimePosition(std::span<const TUTCTime> times, TUTCTime t) {
    // Expects ascending times. With 10, 20, 30 a t of 25 gives the indexes 1 and 2, a t of 20
    // gives 1 for both, and a t of 35 sets just the index before, 2. An empty list returns the
    // untouched defaults.
    TQZTimePosition position;
    const int32_t count = static_cast<int32_t>(times.size());
    if (count == 0) return position;
    // Split off because nothing lies before the first time: for t = 5 in 10, 20, 30 the index
    // before is -1 and the index after 0.
    if (times[0] >= t) {
        position.AtOrBeforeIndex = times[0] == t ? 0 : -1;
        position.AtOrAfterIndex = 0;
    } else {
        // Assumes t lies past the last time; the loop overwrites this when it finds an equal time
        // or the gap around t.
        position.AtOrBeforeIndex = count - 1;
        for (int32_t i = 0; i < count; ++i) {
            if (times[i] == t) {
                position.AtOrBeforeIndex = position.AtOrAfterIndex = i;
                break;
            }
            if (i + 1 < count && times[i] < t && t < times[i + 1]) {
                position.AtOrBeforeIndex = i;
                position.AtOrAfterIndex = i + 1;
                break;
            }
        }
    }
    // The times are filled in just for the indexes that were found, so -1 is not used as a
    // subscript.
    if (position.AtOrBeforeIndex >= 0) position.AtOrBeforeTime = times[position.AtOrBeforeIndex];
    if (position.AtOrAfterIndex >= 0) position.AtOrAfterTime = times[position.AtOrAfterIndex];
    return position;
}

// ---- Frames ----

TQZPlaybackFrame::TQZPlaybackFrame(const IQZDataPtr& record, bool decode, TQZKeyGroup* group,
                                   const IQZVideoFramePtr& streamBefore)
    : Data(record) {
    Parse(decode, group, streamBefore);
}

// Reads the header fields first and decodes last, so that a caller with decode false gets a cheap
// probe for choosing a group. Records that have no valid time, carry no data or are not video stop
// early and keep no picture.
void TQZPlaybackFrame::Parse(bool decode, TQZKeyGroup* group, const IQZVideoFramePtr& streamBefore) {
    ForceDisplay = Data->GetBoolean("ForceDisplay", false);
    TimeStamp = Data->GetUTCTime("TimeStamp", 0);
    NoData = Data->GetBoolean("NoData", false);
    if (!TimeValid(TimeStamp) || NoData) return;
    StreamClass = Data->GetString("StreamClass", "");
    if (StreamClass != "Video") return;
    OutOfPlace = Data->GetBoolean("OutOfPlace", false);
    KeyFrame = Data->GetBoolean("KeyFrame", false);
    KeyFrameTime = Data->GetUTCTime("KeyFrameTime", 0);
    FrameType = GetVideoFrameType(Data->GetString("FrameType", ""));
    // A record that doesn't say whether it is a reference counts as one exactly when it is a key
    // frame.
    ReferenceFrame = Data->GetBoolean("ReferenceFrame", KeyFrame);
    ReferenceFrameTime = Data->GetUTCTime("ReferenceFrameTime", 0);
    // A predicted frame without a reference time of its own is decoded from its key frame, so the
    // lookup below has a time to search for.
    if (!KeyFrame && ReferenceFrameTime == 0) ReferenceFrameTime = KeyFrameTime;
    if (!decode) return;
    // Notes that the key frame was read with the stream's preceding frame at hand.
    // FramesAfterCurrent lets a chain run across a key frame only with this flag.
    StreamContinued = KeyFrame && streamBefore;
    IQZVideoFramePtr reference = KeyFrame ? streamBefore : nullptr;
    // The search covers the group's key frame as well as its list, since an out-of-place key frame
    // is not listed. No-data frames are passed over because they have no picture to decode from.
    if (!KeyFrame && group)
        if (TQZPlaybackFrame* frame = group->FindFrameAt(false, true, ReferenceFrameTime))
            reference = frame->VideoFrame;
    // A record that fails to read is logged and stays in the cache as a frame with its time but no
    // picture, so the other records of the answer still get in.
    try {
        VideoFrame = ReadPlaybackVideoFrameFromStream(Data, reference);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        VideoFrame = nullptr;
    }
}

// ---- Key groups ----

namespace {

// A key frame that does not differ from the present one: the same time, and the same picture size or no
// picture on either.
bool DiffersFrom(const TQZPlaybackFrame* fresh, const TQZPlaybackFrame* present) {
    // A missing frame on either side counts as different, so a group without a key frame accepts
    // the first one offered.
    if (!fresh || !present || fresh->TimeStamp != present->TimeStamp) return true;
    const IQZVideoFramePtr& a = fresh->VideoFrame;
    const IQZVideoFramePtr& b = present->VideoFrame;
    if (!a && !b) return false;
    if (!a || !b) return true;
    return a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight();
}

} // namespace

// Without a record the group has no key frame and reports MinTime as its key frame time. It then
// serves as a placeholder or as a home for frames whose key frame was not found.
TQZKeyGroup::TQZKeyGroup(TQZPlaybackCameraItem* owner, const IQZDataPtr& record,
                         const IQZVideoFramePtr& streamBefore)
    : Owner(owner) {
    if (record) KeyFrame = MakeFrame(record, nullptr, streamBefore);
}

// Frames built here are read with decoding on, unlike the probes the camera item makes. A null
// reference group means the frame gets no reference from the cache.
TQZPlaybackFramePtr TQZKeyGroup::MakeFrame(const IQZDataPtr& record, TQZKeyGroup* referenceGroup,
                                           const IQZVideoFramePtr& streamBefore) {
    return std::make_shared<TQZPlaybackFrame>(record, true, referenceGroup, streamBefore);
}

// Any index may be asked for; one outside the list gives null. The neighbour methods below lean on
// this at both ends of the list.
TQZPlaybackFrame* TQZKeyGroup::GetFrame(int32_t i) const {
    return i >= 0 && i < GetCount() ? Frames[i].get() : nullptr;
}

// The check for a missing current frame is needed because -1 + 1 would otherwise name frame 0 as
// the next one.
TQZPlaybackFrame* TQZKeyGroup::GetNextFrame() const {
    return Current < 0 ? nullptr : GetFrame(Current + 1);
}

TQZPlaybackFrame* TQZKeyGroup::GetPrevFrame() const {
    return Current < 0 ? nullptr : GetFrame(Current - 1);
}

// MaxTime means that this group has no next frame, and the camera item then goes on to the next
// filled group.
TUTCTime TQZKeyGroup::GetNextFrameTime() const {
    const TQZPlaybackFrame* frame = GetNextFrame();
    return frame ? frame->TimeStamp : MaxTime;
}

TUTCTime TQZKeyGroup::GetPrevFrameTime() const {
    const TQZPlaybackFrame* frame = GetPrevFrame();
    return frame ? frame->TimeStamp : MinTime;
}

// Gives MinTime when the group has no current frame, the same answer as for a missing previous
// frame.
TUTCTime TQZKeyGroup::GetCurrentFrameTime() const {
    const TQZPlaybackFrame* frame = GetCurrentFrame();
    return frame ? frame->TimeStamp : MinTime;
}

TUTCTime TQZKeyGroup::GetKeyFrameTime() const {
    return KeyFrame ? KeyFrame->TimeStamp : MinTime;
}

// Looks at the key frame first, then at the list from its start, so the first of several frames
// with one time wins. The index tells the cases apart: INT32_MAX for the key frame, a list
// position, or -1 for nothing found.
TQZPlaybackFrame* TQZKeyGroup::FindFrame(bool includeNoData, bool checkKeyFrame, int32_t& index,
                                         TUTCTime time) const {
    if (checkKeyFrame && KeyFrame && KeyFrame->TimeStamp == time) {
        index = INT32_MAX;
        return KeyFrame.get();
    }
    for (int32_t i = 0; i < GetCount(); ++i)
        if (Frames[i]->TimeStamp == time && (includeNoData || !Frames[i]->NoData)) {
            index = i;
            return Frames[i].get();
        }
    index = -1;
    return nullptr;
}

TQZPlaybackFrame* TQZKeyGroup::FindFrameAt(bool includeNoData, bool checkKeyFrame, TUTCTime time) const {
    int32_t index = -1;
    return FindFrame(includeNoData, checkKeyFrame, index, time);
}

// Asks the list alone, so a key frame that is held but not listed gives false. Insert uses this to
// decide whether the key frame still has to be listed.
bool TQZKeyGroup::HasFrameAt(TUTCTime time) const {
    return FindFrameAt(true, false, time) != nullptr;
}

// Puts the frame behind those of the same time, which keeps the order of arrival among equals: 20
// put into 10, 20, 30 lands at index 2. Current is left alone; shifting it is up to the caller.
void TQZKeyGroup::InsertSorted(TQZPlaybackFramePtr frame) {
    const TUTCTime time = frame->TimeStamp;
    auto at = std::find_if(Frames.begin(), Frames.end(),
                           [time](const TQZPlaybackFramePtr& listed) { return listed->TimeStamp > time; });
    Frames.insert(at, std::move(frame));
}

// A match with the key frame comes back as INT32_MAX, which the range check turns into false. The
// key frame is exchanged through ReplaceKeyFrame instead.
bool TQZKeyGroup::ReplaceFrame(const TQZPlaybackFramePtr& frame) {
    int32_t index = -1;
    if (!FindFrame(true, true, index, frame->TimeStamp) || index < 0 || index >= GetCount()) return false;
    Frames[index] = frame;
    return true;
}

void TQZKeyGroup::AddFrame(TQZPlaybackFramePtr frame, bool replace) {
    if (replace && ReplaceFrame(frame)) return;
    InsertSorted(std::move(frame));
}

// A group without a key frame is not searched for a reference, so the frame is read without one.
void TQZKeyGroup::AddRecord(const IQZDataPtr& record, bool replace) {
    AddFrame(MakeFrame(record, KeyFrame ? this : nullptr), replace);
}

// For frames that go in front of the current one, as backward reading brings them: the current
// index moves up by one so that it still names the same frame. With Current 0 on time 20, adding
// 10 makes Current 1, still time 20. A replaced frame shifts nothing.
void TQZKeyGroup::AddFrameBefore(TQZPlaybackFramePtr frame, bool replace) {
    if (replace && ReplaceFrame(frame)) return;
    const bool wasFilled = !Frames.empty();
    InsertSorted(std::move(frame));
    // A group that has no current frame keeps none.
    if (wasFilled && Current >= 0) ++Current;
}

void TQZKeyGroup::AddRecordBefore(const IQZDataPtr& record, bool replace) {
    AddFrameBefore(MakeFrame(record, this), replace);
}

// The new key frame has to be read before the comparison, because the picture size is part of it.
// An equal one is thrown away, so the present frame object with its decoder state stays in use.
void TQZKeyGroup::ReplaceKeyFrame(const IQZDataPtr& record) {
    TQZPlaybackFramePtr fresh = MakeFrame(record, nullptr);
    if (!DiffersFrom(fresh.get(), KeyFrame.get())) return;
    // The key frame is usually in the list too. Both places must hold the same object, or
    // KeepCurrentOnly would no longer recognise the current frame as the key frame.
    auto listed = std::find(Frames.begin(), Frames.end(), KeyFrame);
    const bool wasListed = KeyFrame && listed != Frames.end();
    if (wasListed) *listed = fresh;
    KeyFrame = std::move(fresh);
}

// With the times 10, 20, 30 a t of 25 selects index 1, while 5 and 35 return false and leave the
// current frame as it was.
bool TQZKeyGroup::SetCurrentByTime(TUTCTime t) {
    const int32_t count = GetCount();
    if (count == 0 || t < Frames[0]->TimeStamp) return false;
    // A single frame takes each time from its own on, with no upper end, since there is no later
    // frame to bound it.
    if (count == 1) {
        Current = 0;
        return true;
    }
    // The frame at t when one has that time; else the last frame before t, with t not past the last frame.
    for (int32_t i = 0; i < count; ++i) {
        if (Frames[i]->TimeStamp == t) {
            Current = i;
            return true;
        }
        // The check on the first frame above ensures that i is at least 1 here, so the index
        // cannot become -1.
        if (Frames[i]->TimeStamp > t) {
            Current = i - 1;
            return true;
        }
    }
    return false;
}

void TQZKeyGroup::SetCurrentIndex(int32_t i) {
    if (i >= 0 && i < GetCount()) Current = i;
}

// On an empty list this gives -1, which is the mark for no current frame.
void TQZKeyGroup::SetCurrentToLast() {
    Current = GetCount() - 1;
}

// The current frame moves to index 0. The key frame pointer is kept even when its list entry goes,
// so frames added later can still find their reference.
void TQZKeyGroup::DropBeforeCurrent() {
    if (Current < 0) return;
    Frames.erase(Frames.begin(), Frames.begin() + std::min(Current, GetCount()));
    Current = 0;
}

// The current frame and those before it stay, so the current index needs no change.
void TQZKeyGroup::DropAfterCurrent() {
    if (Current < 0 || Current >= GetCount()) return;
    Frames.erase(Frames.begin() + Current + 1, Frames.end());
}

// Reduces the group to its current frame. Without a current frame both the list and the key frame
// go.
void TQZKeyGroup::KeepCurrentOnly() {
    // This shared copy keeps the frame alive while the list is cleared below.
    TQZPlaybackFramePtr current = Current >= 0 && Current < GetCount() ? Frames[Current] : nullptr;
    if (KeyFrame != current) KeyFrame = nullptr;
    Frames.clear();
    if (current) {
        Frames.push_back(current);
        // The flag of the frame decides here, not the pointer compared above: a listed key frame
        // that was not the group's own becomes its key frame now.
        if (current->KeyFrame) KeyFrame = current;
        Current = 0;
    } else {
        Current = -1;
    }
}

// ---- Sub-device items ----

TQZPlaybackSubdeviceItem::TQZPlaybackSubdeviceItem(const TGUID& siteID, const TGUID& subDeviceID,
                                                   TQZPlaybackEventProc callback, std::string category,
                                                   bool active)
    : SiteID(siteID), Callback(std::move(callback)), Active(active), Category(std::move(category)),
      SubDeviceID(subDeviceID) {}

// PrevActive holds the state before the latest call, not before the latest change: two calls with
// the same value make both fields equal.
void TQZPlaybackSubdeviceItem::SetActive(bool value) {
    PrevActive = Active;
    Active = value;
}

void TQZPlaybackSubdeviceItem::SetEnabled(bool value) {
    Enabled = value;
}

// Made for log lines: valid times are shown as local clock time without a date, and the markers by
// name, since they cannot be converted to a clock time.
std::string TQZPlaybackSubdeviceItem::UTCTimeToStr(TUTCTime time) {
    if (!TimeValid(time)) {
        if (time == MaxTime) return "Invalid Time(MAX)";
        if (time == MinTime) return "Invalid Time(MIN)";
        return "Invalid Time(0)";
    }
    try {
        const TFileTimeFields f = DecodeFileTime(UTCTimeToLocalFileTime(time));
        return Format("[%.2d:%.2d:%.2d.%.3d]", {f.Hour, f.Minute, f.Second, f.Millisecond});
    } catch (const std::exception&) {
        // A time outside the calendar the local time covers: shown as it is.
        return Format("[%d]", {time});
    }
}

// ---- Event items ----

TQZPlaybackEventItem::TQZPlaybackEventItem(const TGUID& siteID, const TGUID& subDeviceID,
                                           TQZPlaybackEventProc callback)
    : TQZPlaybackSubdeviceItem(siteID, subDeviceID, std::move(callback), "AlarmManager", true) {}

// A linear search, because appended times are taken in order of arrival and are not sorted here.
int32_t TQZPlaybackEventItem::IndexOf(TUTCTime time) const {
    auto found = std::find(Times.begin(), Times.end(), time);
    return found == Times.end() ? -1 : static_cast<int32_t>(found - Times.begin());
}

bool TQZPlaybackEventItem::Contains(TUTCTime time) {
    return IndexOf(time) >= 0;
}

// Removes at most one time per call, from the end the play moves away from, and leaves at least
// one neighbour on that side for a step back. Going forward with Current 2, the first time goes
// and Current becomes 1; with Current 1 nothing is removed.
void TQZPlaybackEventItem::Trim(bool forward) {
    const int32_t count = static_cast<int32_t>(Times.size());
    if (count <= kQZPlaybackEventTrimCount) return;
    if (forward) {
        if (Current > 1) {
            Times.erase(Times.begin());
            // The remaining times moved down by one, so the index follows to stay on the same
            // time.
            --Current;
        }
    } else if (Current < count - 2) {
        Times.pop_back();
    }
}

// The placeholder gives the list a current entry at MinTime. A time appended afterwards is then
// found by NextTime, which answers MaxTime as long as there is no current entry.
void TQZPlaybackEventItem::Reset(bool placeholder) {
    Times.clear();
    if (placeholder) {
        Times.push_back(MinTime);
        Current = 0;
    } else {
        Current = -1;
    }
}

// The current time stays and becomes the first one. With no current entry, or with the first one
// current, there is nothing to drop.
void TQZPlaybackEventItem::DropBefore() {
    if (Current <= 0 || Current >= static_cast<int32_t>(Times.size())) return;
    Times.erase(Times.begin(), Times.begin() + Current);
    Current = 0;
}

void TQZPlaybackEventItem::DropAfter() {
    if (Current < 0 || Current >= static_cast<int32_t>(Times.size())) return;
    Times.erase(Times.begin() + Current + 1, Times.end());
}

// Empties the list and leaves no current entry, whereas the camera item carries its current frame
// over.
void TQZPlaybackEventItem::KeepCurrent() {
    Times.clear();
    Current = -1;
}

void TQZPlaybackEventItem::DumpCache() {
    DebugPrint("");
    DebugPrint("EventItem Cache");
    DebugPrintFmt("Items in Cahce = %d", {static_cast<int32_t>(Times.size())});
    for (int32_t i = 0; i < static_cast<int32_t>(Times.size()); ++i)
        DebugPrintFmt(i == Current ? "Item[%d] = %s (Active)" : "Item[%d] = %s", {i, UTCTimeToStr(Times[i])});
}

// An empty list answers MinTime in both directions. The current index moves just when an entry was
// found on the wanted side, so a failed search keeps the position.
TUTCTime TQZPlaybackEventItem::Locate(bool atOrBefore, bool setCurrent, TUTCTime time) {
    if (Times.empty()) return MinTime;
    const TQZTimePosition position = GetTimePosition(Times, time);
    const int32_t index = atOrBefore ? position.AtOrBeforeIndex : position.AtOrAfterIndex;
    if (setCurrent && index >= 0) Current = index;
    return atOrBefore ? position.AtOrBeforeTime : position.AtOrAfterTime;
}

bool TQZPlaybackEventItem::SetCurrent(TUTCTime time) {
    const int32_t index = IndexOf(time);
    if (index >= 0) Current = index;
    return index >= 0;
}

// Meant for a list that was just reset: the time goes to the end while the current index is set to
// 0. The time limit passed in is not looked at for events.
void TQZPlaybackEventItem::SetFirstRecord(const IQZDataPtr& record, bool, TUTCTime) {
    const TUTCTime time = record->GetUTCTime("TimeStamp", 0);
    if (Contains(time)) return;
    Times.push_back(time);
    Current = 0;
}

// Relies on the list being in ascending order for its binary search. A time that is already there
// is not added again.
void TQZPlaybackEventItem::InsertRecord(const IQZDataPtr& record) {
    const TUTCTime time = record->GetUTCTime("TimeStamp", 0);
    if (Contains(time)) return;
    const auto at = std::upper_bound(Times.begin(), Times.end(), time);
    // Taken before the insertion, which may move the list's memory and make the iterator invalid.
    const int32_t index = static_cast<int32_t>(at - Times.begin());
    Times.insert(at, time);
    // Keeps the same time current. With 10, 20, 30 and Current 1, inserting 15 at index 1 makes
    // Current 2, still time 20; inserting 25 at index 2 changes nothing.
    if (Current >= index) ++Current;
}

// Adds at the end without sorting, so the records have to arrive in ascending order for Locate and
// InsertRecord to work.
void TQZPlaybackEventItem::AppendRecord(const IQZDataPtr& record) {
    const TUTCTime time = record->GetUTCTime("TimeStamp", 0);
    if (!Contains(time)) Times.push_back(time);
}

void TQZPlaybackEventItem::AppendStreamRecord(const IQZDataPtr& record) {
    AppendRecord(record);
}

void TQZPlaybackEventItem::InsertStreamRecord(const IQZDataPtr& record) {
    InsertRecord(record);
}

// Marks the item active even when nothing is reported. The same time is not reported twice in a
// row unless Force is set.
void TQZPlaybackEventItem::Deliver(bool enabled, TUTCTime) {
    SetActive(true);
    if (!Callback || !enabled) return;
    const TUTCTime current = CurrentTime();
    if (!Force && current == LastReported) return;
    // Stored before the callback runs, so a delivery started from inside the callback already sees
    // this time as reported.
    LastReported = current;
    TQZPlaybackEvent event;
    event.IsVideo = false;
    event.IsEvent = true;
    event.EventTime = current;
    Callback(SubDeviceID, SiteID, event);
}

// Events have no picture to blank, so only the active state changes and no callback is made.
void TQZPlaybackEventItem::ReportNoData(TUTCTime) {
    SetActive(false);
}

// MaxTime stands both for the end of the list and for a list without a current entry.
TUTCTime TQZPlaybackEventItem::NextTime() {
    if (Current < 0 || Current + 1 >= static_cast<int32_t>(Times.size())) return MaxTime;
    return Times[Current + 1];
}

TUTCTime TQZPlaybackEventItem::PrevTime() {
    if (Current < 1 || Current >= static_cast<int32_t>(Times.size())) return MinTime;
    return Times[Current - 1];
}

TUTCTime TQZPlaybackEventItem::CurrentTime() {
    if (Current < 0 || Current >= static_cast<int32_t>(Times.size())) return MinTime;
    return Times[Current];
}

// The latest entry of the cache, independent of the current one.
TUTCTime TQZPlaybackEventItem::LastTime() {
    return Times.empty() ? MinTime : Times.back();
}

// Events contribute no times to the list of cached frames; the caller gets an empty object, not
// null.
IQZDataPtr TQZPlaybackEventItem::ItemsInCache(int32_t) {
    return CreateQZData();
}

// ---- Camera items ----

TQZPlaybackCameraItem::TQZPlaybackCameraItem(IQZPlaybackFrameReceiver* manager, const TGUID& siteID,
                                             const TGUID& subDeviceID, TQZPlaybackEventProc callback,
                                             int32_t keyGroupLimit)
    : TQZPlaybackSubdeviceItem(siteID, subDeviceID, std::move(callback), "Camera", false), Manager(manager),
      KeyGroupLimit(keyGroupLimit) {}

// Invalid times are turned away first, because groups without a key frame report MinTime and would
// otherwise match it.
TQZKeyGroup* TQZPlaybackCameraItem::FindGroup(TUTCTime keyFrameTime) const {
    if (TimeNotValid(keyFrameTime)) return nullptr;
    for (const auto& group : Groups)
        if (group->GetKeyFrameTime() == keyFrameTime) return group.get();
    return nullptr;
}

TQZKeyGroup* TQZPlaybackCameraItem::GetGroup(int32_t i) const {
    return IsGroupIndex(i) ? Groups[i].get() : nullptr;
}

// Passes over groups without frames, such as placeholders. With no current group the loop starts
// below 0 and finds nothing.
TQZKeyGroup* TQZPlaybackCameraItem::GetPrevFilledGroup() const {
    for (int32_t i = std::min(CurrentGroup, static_cast<int32_t>(Groups.size())) - 1; i >= 0; --i)
        if (Groups[i]->GetCount() > 0) return Groups[i].get();
    return nullptr;
}

TQZKeyGroup* TQZPlaybackCameraItem::GetNextFilledGroup() const {
    // Without this check the search would start at group 0 although there is no position to search
    // from.
    if (CurrentGroup < 0) return nullptr;
    for (int32_t i = CurrentGroup + 1; i < static_cast<int32_t>(Groups.size()); ++i)
        if (Groups[i]->GetCount() > 0) return Groups[i].get();
    return nullptr;
}

// The step back may cross into an earlier group, where the last frame is the nearest one.
TQZPlaybackFrame* TQZPlaybackCameraItem::GetPrevFrame() const {
    if (const TQZKeyGroup* group = GetCurrentGroup())
        if (TQZPlaybackFrame* frame = group->GetPrevFrame()) return frame;
    const TQZKeyGroup* previous = GetPrevFilledGroup();
    return previous ? previous->GetLastFrame() : nullptr;
}

// Tests the span from the first cached frame to the last, not an exact time as the event item
// does. When the first or the last group has no frames the answer is false.
bool TQZPlaybackCameraItem::Contains(TUTCTime time) {
    if (Groups.empty()) return false;
    const TQZPlaybackFrame* first = Groups.front()->GetFirstFrame();
    const TQZPlaybackFrame* last = Groups.back()->GetLastFrame();
    return first && last && first->TimeStamp <= time && time <= last->TimeStamp;
}

// Drops at most one whole group per call, once the count has reached the limit, and keeps one
// group behind the position. With a limit of 5, five groups and CurrentGroup 2, a forward call
// removes group 0 and CurrentGroup becomes 1; the next call removes nothing until play reaches a
// later group.
void TQZPlaybackCameraItem::Trim(bool forward) {
    if (CurrentGroup == -1) return;
    try {
        const int32_t count = static_cast<int32_t>(Groups.size());
        if (count < KeyGroupLimit) return;
        if (forward) {
            if (CurrentGroup > 1) {
                Groups.erase(Groups.begin());
                --CurrentGroup;
            }
        } else if (CurrentGroup < count - 2) {
            Groups.pop_back();
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// The notes on the still picture and on the reported pause belong to the old content and go with
// it. LastDelivered stays, which is why the first record of the new content is marked for forced
// display.
void TQZPlaybackCameraItem::Reset(bool placeholder) {
    Groups.clear();
    m_stillOf.reset();
    m_pauseAfter = MinTime;
    if (placeholder) {
        // A current group without frames: NextTime looks past it to the first filled group that is
        // appended behind it.
        Groups.push_back(std::make_unique<TQZKeyGroup>(this, nullptr));
        CurrentGroup = 0;
    } else {
        CurrentGroup = -1;
    }
}

// Keeps the current frame, the rest of its group and one group after it. Of six groups with
// CurrentGroup 3, the groups 3 and 4 remain and CurrentGroup becomes 0.
void TQZPlaybackCameraItem::DropBefore() {
    TQZKeyGroup* group = GetCurrentGroup();
    if (!group) return;
    group->DropBeforeCurrent();
    Groups.erase(Groups.begin(), Groups.begin() + CurrentGroup);
    CurrentGroup = 0;
    if (Groups.size() > 2) Groups.erase(Groups.begin() + 2, Groups.end());
}

// Keeps the frames up to the current one and one group before it. Of six groups with CurrentGroup
// 3, the groups 2 and 3 remain and CurrentGroup becomes 1.
void TQZPlaybackCameraItem::DropAfter() {
    TQZKeyGroup* group = GetCurrentGroup();
    if (!group) return;
    group->DropAfterCurrent();
    Groups.erase(Groups.begin() + CurrentGroup + 1, Groups.end());
    if (CurrentGroup > 0) {
        Groups.erase(Groups.begin(), Groups.begin() + CurrentGroup - 1);
        CurrentGroup = 1;
    }
}

// The current group is moved out of the list first, since clearing the list destroys the groups it
// still owns.
void TQZPlaybackCameraItem::KeepCurrent() {
    std::unique_ptr<TQZKeyGroup> current;
    if (IsGroupIndex(CurrentGroup)) current = std::move(Groups[CurrentGroup]);
    Groups.clear();
    if (current) {
        current->KeepCurrentOnly();
        Groups.push_back(std::move(current));
        CurrentGroup = 0;
    } else {
        CurrentGroup = -1;
    }
}

void TQZPlaybackCameraItem::DumpCache() {
    DebugPrint("**** Camera KeyGroups(" + GUIDToName(SubDeviceID) + ")");
    for (int32_t g = 0; g < static_cast<int32_t>(Groups.size()); ++g) {
        const TQZKeyGroup& group = *Groups[g];
        DebugPrint("**** KeyGroup(" + std::to_string(g) + ")" + (g == CurrentGroup ? "(Active)" : ""));
        DebugPrint("****   KeyFrameTime = " + UTCTimeToStr(group.GetKeyFrameTime()));
        for (int32_t f = 0; f < group.GetCount(); ++f)
            DebugPrint("****   Frame[" + std::to_string(f) + "] = " +
                       UTCTimeToStr(group.Frames[f]->TimeStamp) + (f == group.Current ? "(Active)" : ""));
    }
}

// Finds the nearest frame on the wanted side of the time, across group borders. With frames 10, 20
// in one group and 30 in the next, a time of 25 lies between frame 1 of group 0 and frame 0 of
// group 1. Returns MinTime or MaxTime when that side has no frame, but MinTime in both directions
// without groups.
TUTCTime TQZPlaybackCameraItem::Locate(bool atOrBefore, bool setCurrent, TUTCTime time) {
    if (Groups.empty()) return MinTime;
    // GetTimePosition over the groups' frames in their order, walked in place rather than gathered into a
    // list first (this runs for every step of a replay over up to a minute of cached frames).
    struct TPlace {
        int32_t Group = -1;
        int32_t Frame = -1;
        TUTCTime Time = 0;
    };
    TPlace before, after, previous;
    bool any = false;
    bool found = false;
    for (int32_t g = 0; g < static_cast<int32_t>(Groups.size()) && !found; ++g) {
        const TQZKeyGroup& group = *Groups[g];
        for (int32_t f = 0; f < group.GetCount(); ++f) {
            const TPlace here{g, f, group.Frames[f]->TimeStamp};
            // The very first frame has no predecessor to compare with. If it is already later than
            // the time, the place before stays unset.
            if (!any) {
                any = true;
                if (here.Time >= time) {
                    if (here.Time == time) before = here;
                    after = here;
                    found = true;
                    break;
                }
            } else if (previous.Time < time && time < here.Time) {
                before = previous;
                after = here;
                found = true;
                break;
            }
            if (here.Time == time) {
                before = after = here;
                found = true;
                break;
            }
            // Carried over from one group to the next, so that a gap between two groups is
            // recognised like a gap inside one.
            previous = here;
        }
    }
    if (!any) return atOrBefore ? MinTime : MaxTime;
    if (!found) before = previous; // the last frame; none after
    const TPlace& place = atOrBefore ? before : after;
    if (place.Group < 0) return atOrBefore ? MinTime : MaxTime;
    // Group and frame index have to change together, because the current frame is read through
    // both.
    if (setCurrent) {
        CurrentGroup = place.Group;
        Groups[CurrentGroup]->Current = place.Frame;
    }
    return place.Time;
}

// A group whose key frame time is valid takes the times from it up to the next group's key frame time
// (excluded), the last group up to its last frame; a time after a group's last frame and before the next
// key frame takes that last frame.
bool TQZPlaybackCameraItem::SetCurrent(TUTCTime time) {
    const int32_t count = static_cast<int32_t>(Groups.size());
    if (count == 0) return false;
    // A lone group is searched without regard to its key frame time, so a group that has no key
    // frame can be positioned in as well.
    if (count == 1) {
        if (!Groups[0]->SetCurrentByTime(time)) return false;
        CurrentGroup = 0;
        return true;
    }
    for (int32_t i = 0; i < count; ++i) {
        TQZKeyGroup& group = *Groups[i];
        const TUTCTime keyTime = group.GetKeyFrameTime();
        // Groups without a valid key frame time have no known start and are passed over here, as
        // are those starting after the time.
        if (!TimeValid(keyTime) || time < keyTime) continue;
        const bool last = i + 1 == count;
        if (last) {
            const TQZPlaybackFrame* lastFrame = group.GetLastFrame();
            if (!lastFrame || time > lastFrame->TimeStamp) return false;
        } else {
            const TUTCTime nextKeyTime = Groups[i + 1]->GetKeyFrameTime();
            if (!TimeValid(nextKeyTime) || time >= nextKeyTime) continue;
        }
        bool found = group.SetCurrentByTime(time);
        // With frames from 0 to 900 and the next key frame at 1000, a time of 950 lies past the
        // last frame, so the group's own search fails and the frame at 900 is taken.
        if (!found && !last && group.GetCount() > 0) {
            group.SetCurrentToLast();
            found = true;
        }
        // The first group whose span covers the time decides the result. If it has no fitting
        // frame, the current group stays as it was.
        if (found) CurrentGroup = i;
        return found;
    }
    return false;
}

// Starts the cache at a position and makes the record current. The probe reads the header without
// decoding, so the place for the record is known before the real frame is built.
void TQZPlaybackCameraItem::SetFirstRecord(const IQZDataPtr& record, bool checkTime, TUTCTime time) {
    const TQZPlaybackFrame probe(record, false, nullptr);
    // With the check on, a record that begins after the wanted time is refused and the cache stays
    // unchanged.
    if (checkTime && time < probe.TimeStamp) return;
    // Shown on its first delivery even when its time was delivered before.
    record->SetBoolean("ForceDisplay", true);
    if (!TimeValid(probe.TimeStamp)) {
        auto group = std::make_unique<TQZKeyGroup>(this, nullptr);
        // This mark tells an answer without a picture from a mere placeholder; ReportNoData
        // reports just for a group that has it.
        group->Empty = true;
        Groups.push_back(std::move(group));
        CurrentGroup = static_cast<int32_t>(Groups.size()) - 1;
        return;
    }
    // A predicted frame or a no-data frame joins the current group and becomes its current frame.
    // Without a current group there is nowhere to put it and it is dropped.
    if (!probe.KeyFrame || probe.NoData) {
        if (TQZKeyGroup* group = GetCurrentGroup()) {
            group->AddRecord(record, false);
            group->SetCurrentToLast();
        }
        return;
    }
    auto group = std::make_unique<TQZKeyGroup>(this, record);
    // An out-of-place key frame is held for decoding but not listed, so steps don't stop at it.
    // The group then has no current frame until one is added.
    if (!probe.OutOfPlace) group->InsertSorted(group->KeyFrame);
    group->SetCurrentToLast();
    Groups.push_back(std::move(group));
    CurrentGroup = static_cast<int32_t>(Groups.size()) - 1;
}

// Adds a record at the end for forward reading; the current position is not touched. Key frames
// open a group, predicted frames join the group that has their key frame time.
void TQZPlaybackCameraItem::Append(const IQZDataPtr& record, bool logMissingKey) {
    const TQZPlaybackFrame probe(record, false, nullptr);
    if (!TimeValid(probe.TimeStamp) || probe.NoData) return; // no-data frames are not cached
    if (probe.KeyFrame) {
        // The same key frame may come again in a later answer. Its group is kept, and the key
        // frame is exchanged if the picture size differs.
        if (TQZKeyGroup* group = FindGroup(probe.TimeStamp)) {
            group->ReplaceKeyFrame(record);
            return;
        }
        // A stream played on: the key frame follows the last frame of the group before it, whose decoder
        // may go on with it (the pictures a codec with B-frames still holds show).
        IQZVideoFramePtr before;
        if (!Groups.empty())
            if (const TQZPlaybackFrame* last = Groups.back()->GetLastFrame())
                if (last->TimeStamp < probe.TimeStamp) before = last->VideoFrame;
        auto group = std::make_unique<TQZKeyGroup>(this, record, before);
        if (!probe.OutOfPlace) group->InsertSorted(group->KeyFrame);
        Groups.push_back(std::move(group));
        return;
    }
    // A frame of a time already in the list replaces the earlier one, so overlapping answers don't
    // leave duplicates.
    if (TQZKeyGroup* group = FindGroup(probe.KeyFrameTime)) {
        group->AddRecord(record, true);
        return;
    }
    // No group has the key frame, so the frame gets a group of its own. That group cannot be found
    // by a key frame time, so the next frame with the same missing key frame opens another one.
    auto group = std::make_unique<TQZKeyGroup>(this, nullptr);
    group->AddRecord(record, true);
    Groups.push_back(std::move(group));
    if (logMissingKey)
        DebugPrintFmt("Key frame not found. Empty group created. FrameTime = %s KeyTime = %s",
                      {UTCTimeToStr(probe.TimeStamp), UTCTimeToStr(probe.KeyFrameTime)});
}

void TQZPlaybackCameraItem::AppendRecord(const IQZDataPtr& record) {
    Append(record, true);
}

void TQZPlaybackCameraItem::AppendStreamRecord(const IQZDataPtr& record) {
    Append(record, false);
}

void TQZPlaybackCameraItem::InsertGroupInFront(std::unique_ptr<TQZKeyGroup> group, int32_t at) {
    Groups.insert(Groups.begin() + at, std::move(group));
    // The current group stays the same group; without one there is still none.
    if (CurrentGroup >= at) ++CurrentGroup;
}

int32_t TQZPlaybackCameraItem::InsertionIndex(TUTCTime time) const {
    // Behind every group that starts earlier: a backward answer brings its groups newest first, each in front
    // of the ones before, but a server may send them oldest first (a step backward's frame and the one
    // before it), and a group put in front of an earlier one made steps skip a frame.
    int32_t index = 0;
    // The key frame gives a group's start even when it is not listed. With groups starting at 1000
    // and 3000, a time of 2000 gives index 1. Groups without a valid first frame don't count.
    for (int32_t g = 0; g < static_cast<int32_t>(Groups.size()); ++g) {
        const TQZKeyGroup& group = *Groups[g];
        const TQZPlaybackFrame* first = group.KeyFrame ? group.KeyFrame.get() : group.GetFirstFrame();
        if (first && TimeValid(first->TimeStamp) && first->TimeStamp < time) index = g + 1;
    }
    return index;
}

// The counterpart of Append for backward reading. New groups are sorted in by their start, and the
// current index is shifted with them so that the position stays on the same frame.
void TQZPlaybackCameraItem::Insert(const IQZDataPtr& record, bool stream) {
    const TQZPlaybackFrame probe(record, false, nullptr);
    if (!TimeValid(probe.TimeStamp)) {
        if (stream) {
            DebugPrintFmt("FrameTime not valid = %s", {UTCTimeToStr(probe.TimeStamp)});
            return;
        }
        // Outside a stream a record without a valid time leaves a group without frames directly in
        // front of the current one, or at the start when there is no current group.
        InsertGroupInFront(std::make_unique<TQZKeyGroup>(this, nullptr), std::max(CurrentGroup, 0));
        return;
    }
    if (probe.NoData) return;
    if (probe.KeyFrame) {
        TQZKeyGroup* group = FindGroup(probe.TimeStamp);
        if (group) {
            group->ReplaceKeyFrame(record);
        } else {
            // Made without the preceding frame, so StreamContinued stays false and
            // FramesAfterCurrent ends its chain at this key frame.
            auto fresh = std::make_unique<TQZKeyGroup>(this, record);
            group = fresh.get();
            InsertGroupInFront(std::move(fresh), InsertionIndex(probe.TimeStamp));
        }
        // The frame is done here when it serves for decoding only or is already in the list;
        // adding it again would make a step stop twice at one time.
        if (probe.OutOfPlace || group->HasFrameAt(probe.TimeStamp)) return;
        // The key frame itself is listed, so that it is read once.
        if (group->KeyFrame && group->KeyFrame->TimeStamp == probe.TimeStamp)
            group->AddFrameBefore(group->KeyFrame, false);
        else
            group->AddRecordBefore(record, false);
        return;
    }
    if (TQZKeyGroup* group = FindGroup(probe.KeyFrameTime)) {
        group->AddRecordBefore(record, true);
        return;
    }
    auto group = std::make_unique<TQZKeyGroup>(this, nullptr);
    // The new group has no current frame yet, so the plain AddRecord is enough and no index needs
    // shifting.
    group->AddRecord(record, true);
    InsertGroupInFront(std::move(group), InsertionIndex(probe.TimeStamp));
    if (stream)
        DebugPrintFmt("Key frame not found[%s]. Empty group created.", {UTCTimeToStr(probe.TimeStamp)});
    else
        DebugPrintFmt("Key frame not found. Empty group created. FrameTime = %s KeyTime = %s",
                      {UTCTimeToStr(probe.TimeStamp), UTCTimeToStr(probe.KeyFrameTime)});
}

void TQZPlaybackCameraItem::InsertRecord(const IQZDataPtr& record) {
    Insert(record, false);
}

void TQZPlaybackCameraItem::InsertStreamRecord(const IQZDataPtr& record) {
    Insert(record, true);
}

namespace {

// Time minus the frame's image time exceeds the age, without overflowing on the markers.
bool IsOlderThan(TUTCTime time, TUTCTime imageTime, int64_t age) {
    // With the order settled here, the unsigned difference below is right even for MaxTime minus
    // MinTime, which a signed type could not hold.
    if (time <= imageTime) return false;
    return static_cast<uint64_t>(time) - static_cast<uint64_t>(imageTime) > static_cast<uint64_t>(age);
}

} // namespace

// Reports the current frame at the play time. It picks the picture, falls back to another one if
// needed, releases the images shown before, and then tells the manager and the callback. Without a
// picture it ends silently, as reporting no data is left to the other methods.
void TQZPlaybackCameraItem::Deliver(bool enabled, TUTCTime time) {
    SetActive(true);
    if (!enabled) return;
    TQZPlaybackEvent event;
    TQZPlaybackVideoFrame& video = event.VideoFrame;
    TQZKeyGroup* group = GetCurrentGroup();
    TQZPlaybackFrame* p = group ? group->GetCurrentFrame() : nullptr;
    const auto keyVideo = [group]() -> IQZVideoFramePtr {
        return group && group->KeyFrame ? group->KeyFrame->VideoFrame : nullptr;
    };
    if (p) {
        // A play position moves on many times within one frame, so a frame already delivered is
        // skipped unless Force or its own one-time flag asks for it.
        if (!Force && p->TimeStamp == LastDelivered && !p->ForceDisplay) return;
        p->ForceDisplay = false;
        LastDelivered = p->TimeStamp;
        if (p->NoData) {
            // Another frame of the same time may carry the picture that this no-data frame lacks.
            if (const TQZPlaybackFrame* withData = group->FindFrameAt(false, true, p->TimeStamp)) {
                video.Frame = withData->VideoFrame;
                video.KeyFrame = keyVideo();
                video.NoData = false;
            } else {
                video.NoData = true;
            }
        } else {
            video.KeyFrame = keyVideo();
            video.Frame = p->VideoFrame;
            video.NoData = false;
            if (video.Frame && video.Frame->GetFrameType() == vftImage) {
                // The later frames that decode on from this one are handed along for building the
                // presented picture.
                std::vector<IQZVideoFramePtr> after = FramesAfterCurrent();
                const bool still = m_stillOf.lock() == video.Frame;
                // The noted chain end holds only for the same frame with the same number of frames
                // after it. If more frames have arrived since NoteStill, the sizes differ and the
                // note no longer applies.
                const bool chainEnds = still && m_chainEnds && after.size() == m_chainEndCount;
                if (!after.empty() || chainEnds)
                    video.Presented = CreatePresentedFrame(video.Frame, std::move(after), chainEnds, still);
            }
        }
    } else {
        video.NoData = true;
    }
    if (!video.NoData && video.Frame && video.Frame->GetFrameType() == vftLossOfSignal)
        if (const TQZPlaybackFrame* previous = GetPrevFrame()) {
            // The presented picture was made for the frame being replaced, so it must go when the
            // previous frame's picture is shown.
            video.Presented = nullptr;
            video.Frame = previous->VideoFrame;
            video.NoData = false;
            video.ShowsPrevious = true;
        }
    video.Time = time;
    // A frame without a picture of its own, for instance after a failed read, is shown as its
    // group's key frame.
    if (video.KeyFrame && !video.Frame) {
        video.Frame = video.KeyFrame;
        video.NoData = false;
    }
    if (!video.Frame) return;
    // The frame shown before gives its decoded images up before the new one is decoded: a picture of every
    // frame stepped over stayed in memory otherwise (at 1080p 8 MB each), and each new picture was written to
    // memory not touched for many frames, where the image pool now hands the new picture the memory the
    // shown one just gave back. A later chain frame still decodes on from the decoder's place; only showing
    // the earlier frame again decodes it anew.
    if (const IQZVideoFramePtr previous = LastDeliveredFrame.lock(); previous && previous != video.Frame)
        previous->ReleaseImages();
    if (const IQZVideoFramePtr previous = LastPresentedFrame.lock(); previous && previous != video.Presented)
        previous->ReleaseImages();
    // Remembered after the release above, which needs the old values. They are locked before use,
    // so they don't keep a dropped frame alive.
    LastDeliveredFrame = video.Frame;
    LastPresentedFrame = video.Presented;
    if (Manager) Manager->FrameReceived(SubDeviceID, video.Frame);
    event.IsVideo = true;
    event.IsEvent = false;
    event.OldFrame = IsOlderThan(time, video.Frame->GetImageTime(), kQZPlaybackOldFrameAge);
    // Reported again on the next delivery.
    if (event.OldFrame) LastDelivered = MinTime;
    if (Callback) Callback(SubDeviceID, SiteID, event);
}

// Collects the frames that decode on from the current one without a break, at most
// kQZPlaybackPresentAhead of them. The first frame that doesn't fit ends the list, since later
// ones depend on it.
std::vector<IQZVideoFramePtr> TQZPlaybackCameraItem::FramesAfterCurrent() const {
    std::vector<IQZVideoFramePtr> after;
    const TQZKeyGroup* group = GetCurrentGroup();
    const TQZPlaybackFrame* before = group ? group->GetCurrentFrame() : nullptr;
    if (!before || !before->VideoFrame) return after;
    for (int32_t g = CurrentGroup; g < static_cast<int32_t>(Groups.size()); ++g) {
        const TQZKeyGroup& here = *Groups[g];
        // The current group is read from the frame after the current one, the following groups
        // from their start.
        for (int32_t f = g == CurrentGroup ? here.Current + 1 : 0; f < here.GetCount(); ++f) {
            const TQZPlaybackFrame* frame = here.Frames[f].get();
            if (frame->NoData || !frame->VideoFrame || frame->FrameType != vftImage ||
                frame->TimeStamp <= before->TimeStamp)
                return after;
            const IQZVideoFramePtr& video = frame->VideoFrame;
            if (frame->KeyFrame) {
                // A key frame goes on with the decoder of the group before only when it was read after that
                // group's last frame, follows a predicted frame within a second and keeps the stream's format
                // and picture size (video/core's carried decoder); else its decoder starts afresh and shows
                // the new group's pictures, none of the frame before it.
                const IQZVideoFramePtr& last = before->VideoFrame;
                if (!frame->StreamContinued || before->KeyFrame ||
                    frame->TimeStamp - before->TimeStamp > 1000 ||
                    video->GetVideoFormat() != last->GetVideoFormat() ||
                    video->GetWidth() != last->GetWidth() || video->GetHeight() != last->GetHeight())
                    return after;
            } else if (video->GetReferenceFrame() != before->VideoFrame) {
                return after; // not decoded on from the frame before it
            }
            after.push_back(video);
            if (static_cast<int32_t>(after.size()) >= kQZPlaybackPresentAhead) return after;
            // Each frame is compared with the one just accepted, not with the current frame, so
            // that the list is one unbroken chain.
            before = frame;
        }
    }
    return after;
}

// Tells whether the time lies so far after the current frame that the picture should not stand on.
// The limit adapts to cameras with a low frame rate: twice their widest neighbouring gap, but at
// least kQZPlaybackPauseMs.
bool TQZPlaybackCameraItem::PausesAt(TUTCTime time) {
    const TQZKeyGroup* group = GetCurrentGroup();
    const TQZPlaybackFrame* current = group ? group->GetCurrentFrame() : nullptr;
    if (!current || !TimeValid(current->TimeStamp) || time <= current->TimeStamp) return false;
    // The camera's own spacing, from the gaps next to the one the time lies in: the frame before the current
    // one, and the first two after it (a play starts with the current frame alone).
    int64_t spacing = 0;
    if (const TQZPlaybackFrame* previous = GetPrevFrame(); previous && TimeValid(previous->TimeStamp))
        spacing = std::max<int64_t>(spacing, current->TimeStamp - previous->TimeStamp);
    TUTCTime first = MaxTime;
    for (int32_t g = CurrentGroup; g < static_cast<int32_t>(Groups.size()); ++g) {
        const TQZKeyGroup& here = *Groups[g];
        for (int32_t f = g == CurrentGroup ? here.Current + 1 : 0; f < here.GetCount(); ++f) {
            const TQZPlaybackFrame* frame = here.Frames[f].get();
            if (frame->NoData || !TimeValid(frame->TimeStamp) || frame->TimeStamp <= current->TimeStamp)
                continue;
            if (first == MaxTime) {
                first = frame->TimeStamp;
                continue;
            }
            // The gap from the current frame to the first one after it may be the pause itself and
            // is not counted. With frames at 1000, 2000 (current), 9000 and 10500 the spacing is
            // 1500, which makes the limit at least 3000.
            if (frame->TimeStamp > first) spacing = std::max<int64_t>(spacing, frame->TimeStamp - first);
            // Ends the outer loop as well, since the break leaves just the inner one.
            g = static_cast<int32_t>(Groups.size());
            break;
        }
    }
    return time - current->TimeStamp > std::max<int64_t>(kQZPlaybackPauseMs, 2 * spacing);
}

// Reports once for each frame the pause follows, because this is called again as the time moves on
// through the gap. Force repeats the report.
void TQZPlaybackCameraItem::ReportPause(TUTCTime time) {
    const TUTCTime current = CurrentTime();
    if (m_pauseAfter == current && !Force) return;
    m_pauseAfter = current;
    // Delivered again after the pause (a stop, a step back to it).
    LastDelivered = MinTime;
    SendNoData(time);
}

// The validity test comes first because without a current frame both times may be MinTime, which
// would look like a reported pause.
bool TQZPlaybackCameraItem::PauseReportedAt(TUTCTime time) {
    const TUTCTime current = CurrentTime();
    return TimeValid(current) && m_pauseAfter == current && time - current > kQZPlaybackPauseMs;
}

// Remembers for which frame, and with how many frames after it, the chain was found to end or not.
// Deliver compares both before it uses the note.
void TQZPlaybackCameraItem::NoteStill(const IQZVideoFramePtr& frame, bool chainEnds, size_t count) {
    m_stillOf = frame;
    m_chainEnds = chainEnds;
    m_chainEndCount = count;
}

// Gives the last picture only when the item is enabled, no later frame is cached, and the
// delivered picture belongs to the current frame. A picture shown in place of another frame's
// doesn't qualify.
IQZVideoFramePtr TQZPlaybackCameraItem::LastFrameAtEnd() {
    const IQZVideoFramePtr last = LastDeliveredFrame.lock();
    if (!last || !Enabled || !TimeNotValid(NextTime())) return nullptr;
    const TQZKeyGroup* group = GetCurrentGroup();
    const TQZPlaybackFrame* current = group ? group->GetCurrentFrame() : nullptr;
    return current && current->VideoFrame == last ? last : nullptr;
}

// Makes one callback for each frame that CreateStreamEndFrames returns, all with the image time of
// the last frame. LastDelivered and the manager are left out, so the position doesn't change.
void TQZPlaybackCameraItem::DeliverStreamEnd() {
    const IQZVideoFramePtr last = LastFrameAtEnd();
    if (!last || !Callback) return;
    const TQZKeyGroup* group = GetCurrentGroup();
    for (const IQZVideoFramePtr& held : CreateStreamEndFrames(last)) {
        TQZPlaybackEvent event;
        event.VideoFrame.Time = last->GetImageTime();
        event.VideoFrame.KeyFrame = group && group->KeyFrame ? group->KeyFrame->VideoFrame : nullptr;
        event.VideoFrame.Frame = held;
        event.IsVideo = true;
        Callback(SubDeviceID, SiteID, event);
    }
}

// Stays silent for a group that merely has no frames yet; the Empty mark is needed.
void TQZPlaybackCameraItem::ReportNoData(TUTCTime time) {
    const TQZKeyGroup* group = GetCurrentGroup();
    if (!group || !group->Empty) return;
    SendNoData(time);
}

void TQZPlaybackCameraItem::ReportSwitchedOff(TUTCTime time) {
    // Forgets the delivered time, so the same frame is reported again once the camera is switched
    // on.
    LastDelivered = MinTime;
    SendNoData(time);
}

// Marks the item inactive before the callback, so the receiver already sees the new state. The
// next Deliver makes it active again.
void TQZPlaybackCameraItem::SendNoData(TUTCTime time) {
    SetActive(false);
    TQZPlaybackEvent event;
    event.VideoFrame.NoData = true;
    event.VideoFrame.Time = time;
    event.IsVideo = true;
    event.IsEvent = false;
    if (Callback) Callback(SubDeviceID, SiteID, event);
}

// Looks inside the current group first and then at the first frame of the next group that has any.
// MaxTime means that the cache has nothing further, not that the recording ends.
TUTCTime TQZPlaybackCameraItem::NextTime() {
    const TQZKeyGroup* group = GetCurrentGroup();
    if (!group) return MaxTime;
    const TUTCTime next = group->GetNextFrameTime();
    if (!TimeNotValid(next)) return next;
    const TQZKeyGroup* following = GetNextFilledGroup();
    return following ? following->GetFirstFrame()->TimeStamp : MaxTime;
}

// The mirror of NextTime: the last frame of the nearest filled group before is the one next to the
// current group's start.
TUTCTime TQZPlaybackCameraItem::PrevTime() {
    const TQZKeyGroup* group = GetCurrentGroup();
    if (!group) return MinTime;
    const TUTCTime previous = group->GetPrevFrameTime();
    if (!TimeNotValid(previous)) return previous;
    const TQZKeyGroup* preceding = GetPrevFilledGroup();
    return preceding ? preceding->GetLastFrame()->TimeStamp : MinTime;
}

TUTCTime TQZPlaybackCameraItem::CurrentTime() {
    const TQZKeyGroup* group = GetCurrentGroup();
    return group ? group->GetCurrentFrameTime() : MinTime;
}

// Reads the last group alone, so the answer is MinTime when that group has no frames, even if
// earlier ones do.
TUTCTime TQZPlaybackCameraItem::LastTime() {
    const TQZPlaybackFrame* last = Groups.empty() ? nullptr : Groups.back()->GetLastFrame();
    return last ? last->TimeStamp : MinTime;
}

// Lists the times of the cached frames that carry data, group by group. A disabled camera gives an
// empty list.
IQZDataPtr TQZPlaybackCameraItem::ItemsInCache(int32_t) {
    IQZDataPtr items = CreateQZData();
    if (!Enabled) return items;
    // Built for every step request while stopped: the list is sized once instead of growing item by item.
    size_t count = 0;
    for (const auto& group : Groups)
        for (const TQZPlaybackFramePtr& frame : group->Frames)
            if (!frame->NoData) ++count;
    if (count == 0) return items;
    // The cast counts on CreateQZData making a TQZData. The count is capped at the largest
    // capacity before it is narrowed to 32 bits.
    std::static_pointer_cast<TQZData>(items)->SetCapacity(
        static_cast<int32_t>(std::min(count, static_cast<size_t>(kQZDataMaxCapacity))));
    for (const auto& group : Groups)
        for (const TQZPlaybackFramePtr& frame : group->Frames)
            if (!frame->NoData) items->AddUTCTime(frame->TimeStamp);
    return items;
}
