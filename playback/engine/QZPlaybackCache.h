#pragma once
// The frame cache of playback. Every server item of a playback manager keeps one item per sub-device it
// plays: a camera item holds the frames received around the playback time, grouped under their key frames,
// each frame read once, when it enters the cache, against its reference frame in the same group; an event
// item holds the times of an event source. Both know a current position, move it to a time, answer the
// next, previous, current and last cached times, take the records of located, stepped and streamed
// answers, drop what playback has left behind, and report the current entry through the caller's callback.
//
// The cache takes no locks of its own: its manager never runs two of its operations at once.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "playback/engine/QZPlaybackCommon.h"
#include "video/core/QZVideoFrame.h"

class TQZKeyGroup;
class TQZPlaybackCameraItem;

// Where a time falls in a sorted list of times: the index and time at or before it and at or after it;
// -1 with MinTime (before) or MaxTime (after) when there is none.
struct TQZTimePosition {
    int32_t AtOrBeforeIndex = -1;
    TUTCTime AtOrBeforeTime = MinTime;
    int32_t AtOrAfterIndex = -1;
    TUTCTime AtOrAfterTime = MaxTime;
};
TQZTimePosition GetTimePosition(std::span<const TUTCTime> times, TUTCTime t);

// Receives every frame a camera item hands to its callback (the playback manager's FrameReceived).
class IQZPlaybackFrameReceiver {
  public:
    virtual ~IQZPlaybackFrameReceiver() = default;
    virtual void FrameReceived(const TGUID& subDeviceID, const IQZVideoFramePtr& frame) = 0;
};

// One record of a camera, parsed from its server record.
class TQZPlaybackFrame {
  public:
    // Keeps the record and parses it; with decode the video frame is read against the frame of the group
    // it refers to (none without a group). A key frame is read with streamBefore, the last frame of the
    // group before it when played on from there (nil: none), so that a decoder of that group that holds
    // pictures back (B-frames) goes on across the key frame.
    TQZPlaybackFrame(const IQZDataPtr& record, bool decode, TQZKeyGroup* group,
                     const IQZVideoFramePtr& streamBefore = nullptr);

    IQZDataPtr Data;
    bool NoData = false;
    bool KeyFrame = false;
    TUTCTime TimeStamp = 0;
    TQZVideoFrameType FrameType = vftImage;
    bool OutOfPlace = false;     // the key frame is not listed among its group's frames
    IQZVideoFramePtr VideoFrame; // nil until read, or when reading failed
    std::string StreamClass;
    bool ForceDisplay = false;
    TUTCTime KeyFrameTime = 0;
    bool ReferenceFrame = false;
    TUTCTime ReferenceFrameTime = 0;
    // A key frame read after the last frame of the group before it (streamBefore given).
    bool StreamContinued = false;

  private:
    void Parse(bool decode, TQZKeyGroup* group, const IQZVideoFramePtr& streamBefore);
};
using TQZPlaybackFramePtr = std::shared_ptr<TQZPlaybackFrame>;

// A key frame and the frames that depend on it. Unless it is out of place the key frame is also an entry of
// Frames (the same object).
class TQZKeyGroup {
  public:
    // Makes the key frame from the record (read without a group, after streamBefore) when a record is given.
    TQZKeyGroup(TQZPlaybackCameraItem* owner, const IQZDataPtr& record,
                const IQZVideoFramePtr& streamBefore = nullptr);

    std::vector<TQZPlaybackFramePtr> Frames; // sorted by TimeStamp
    TQZPlaybackFramePtr KeyFrame;            // nil: a keyless group
    int32_t Current = -1;
    bool Empty = false; // a keyless group that stands for a stretch without recording
    TQZPlaybackCameraItem* Owner = nullptr;

    TQZPlaybackFrame* GetFrame(int32_t i) const;
    int32_t GetCount() const { return static_cast<int32_t>(Frames.size()); }
    TQZPlaybackFrame* GetFirstFrame() const { return GetFrame(0); }
    TQZPlaybackFrame* GetLastFrame() const { return GetFrame(GetCount() - 1); }
    TQZPlaybackFrame* GetCurrentFrame() const { return GetFrame(Current); }
    TQZPlaybackFrame* GetNextFrame() const;
    TQZPlaybackFrame* GetPrevFrame() const;
    TUTCTime GetNextFrameTime() const;    // MaxTime when none
    TUTCTime GetPrevFrameTime() const;    // MinTime when none
    TUTCTime GetCurrentFrameTime() const; // MinTime when none
    TUTCTime GetKeyFrameTime() const;     // MinTime without key frame

    // With checkKeyFrame a key frame of that time is found first (index MaxInt); else the first listed
    // frame of that time, no-data frames only with includeNoData; nil and -1 when none.
    TQZPlaybackFrame* FindFrame(bool includeNoData, bool checkKeyFrame, int32_t& index, TUTCTime time) const;
    TQZPlaybackFrame* FindFrameAt(bool includeNoData, bool checkKeyFrame, TUTCTime time) const;
    bool HasFrameAt(TUTCTime time) const;

    // Before the first listed frame with a later time (after equal ones), else at the end.
    void InsertSorted(TQZPlaybackFramePtr frame);
    // Puts the frame in place of the listed frame of its time; false when only the key frame, or nothing,
    // has that time.
    bool ReplaceFrame(const TQZPlaybackFramePtr& frame);
    void AddFrame(TQZPlaybackFramePtr frame, bool replace);
    void AddRecord(const IQZDataPtr& record, bool replace);
    // As AddFrame; an insertion into a non-empty list moves the current index up by one (the frame is taken
    // to lie before the current one).
    void AddFrameBefore(TQZPlaybackFramePtr frame, bool replace);
    void AddRecordBefore(const IQZDataPtr& record, bool replace);
    // A key frame of the same time and picture size as the present one changes nothing; another takes the
    // present one's place (listed only where the present one was listed).
    void ReplaceKeyFrame(const IQZDataPtr& record);

    // The frame at t, else the last frame before it; false when t lies before the first frame or (with more
    // than one frame) after the last one.
    bool SetCurrentByTime(TUTCTime t);
    void SetCurrentIndex(int32_t i);
    void SetCurrentToLast();
    void DropBeforeCurrent();
    void DropAfterCurrent();
    // Only the current frame stays listed, and it stays the key frame only when it is one.
    void KeepCurrentOnly();

  private:
    TQZPlaybackFramePtr MakeFrame(const IQZDataPtr& record, TQZKeyGroup* referenceGroup,
                                  const IQZVideoFramePtr& streamBefore = nullptr);
};

// The common part of camera and event items.
class TQZPlaybackSubdeviceItem {
  public:
    TQZPlaybackSubdeviceItem(const TGUID& siteID, const TGUID& subDeviceID, TQZPlaybackEventProc callback,
                             std::string category, bool active);
    virtual ~TQZPlaybackSubdeviceItem() = default;
    TQZPlaybackSubdeviceItem(const TQZPlaybackSubdeviceItem&) = delete;
    TQZPlaybackSubdeviceItem& operator=(const TQZPlaybackSubdeviceItem&) = delete;

    TGUID SiteID{};
    TQZPlaybackEventProc Callback; // an event source's may be empty: its reports are dropped then
    bool Active = false;           // the item currently shows something
    bool Enabled = true;           // the item takes part in delivery and steps
    std::string Category;          // "Camera" or "AlarmManager"
    std::string Name;
    TGUID SubDeviceID{};
    bool Force = false; // deliver even when unchanged
    bool PrevActive = false;

    virtual bool Contains(TUTCTime time) = 0;
    virtual void SetActive(bool value);
    virtual void SetEnabled(bool value);
    virtual void Trim(bool forward) = 0;
    virtual void Reset(bool placeholder) = 0;
    virtual void DropBefore() = 0;
    virtual void DropAfter() = 0;
    virtual void KeepCurrent() = 0;
    virtual void DumpCache() = 0;
    virtual TUTCTime Locate(bool atOrBefore, bool setCurrent, TUTCTime time) = 0;
    virtual bool SetCurrent(TUTCTime time) = 0;
    virtual void SetFirstRecord(const IQZDataPtr& record, bool checkTime, TUTCTime time) = 0;
    virtual void InsertRecord(const IQZDataPtr& record) = 0;
    virtual void AppendRecord(const IQZDataPtr& record) = 0;
    virtual void AppendStreamRecord(const IQZDataPtr& record) = 0;
    virtual void InsertStreamRecord(const IQZDataPtr& record) = 0;
    virtual void Deliver(bool enabled, TUTCTime time) = 0;
    virtual void ReportNoData(TUTCTime time) = 0;
    // Played forward to the recording's end: the frame delivered last when no frame follows it in the
    // cache, else nil.
    virtual IQZVideoFramePtr LastFrameAtEnd() { return nullptr; }
    // Played forward to time, the recording pauses there: time lies further past the current frame than
    // the camera's frames lie apart (twice the larger gap between its cached frames next to it, at least
    // kQZPlaybackPauseMs). The caller knows that no frame of the time is still on its way. An event source
    // (events are moments) never pauses.
    virtual bool PausesAt(TUTCTime) { return false; }
    // The pane is told there is nothing to show at the time (once for a pause; again when forced, a stop's
    // delivery), and the current frame shows again when it is delivered after the pause.
    virtual void ReportPause(TUTCTime) {}
    // A pause was reported after the current frame and the time still lies in it.
    virtual bool PauseReportedAt(TUTCTime) { return false; }
    // After LastFrameAtEnd: the pictures the last frame's stream still holds (B-frames) are delivered, in
    // display order, each as a frame with the last frame's time (CreateStreamEndFrames), so the pane's last
    // picture is the recording's last.
    virtual void DeliverStreamEnd() {}
    virtual TUTCTime NextTime() = 0;
    virtual TUTCTime PrevTime() = 0;
    virtual TUTCTime CurrentTime() = 0;
    virtual TUTCTime LastTime() = 0;
    virtual IQZDataPtr ItemsInCache(int32_t direction) = 0;

    // The time text of the cache's debug lines: "[hh:nn:ss.zzz]" in local time, or "Invalid Time" with
    // "(MAX)", "(MIN)" or "(0)".
    static std::string UTCTimeToStr(TUTCTime time);
};

// The times of an event source.
class TQZPlaybackEventItem : public TQZPlaybackSubdeviceItem {
  public:
    TQZPlaybackEventItem(const TGUID& siteID, const TGUID& subDeviceID, TQZPlaybackEventProc callback);

    std::vector<TUTCTime> Times; // sorted, except where AppendRecord appends
    int32_t Current = -1;
    TUTCTime LastReported = MinTime;

    bool Contains(TUTCTime time) override;
    void Trim(bool forward) override;
    void Reset(bool placeholder) override;
    void DropBefore() override;
    void DropAfter() override;
    void KeepCurrent() override;
    void DumpCache() override;
    TUTCTime Locate(bool atOrBefore, bool setCurrent, TUTCTime time) override;
    bool SetCurrent(TUTCTime time) override;
    void SetFirstRecord(const IQZDataPtr& record, bool checkTime, TUTCTime time) override;
    void InsertRecord(const IQZDataPtr& record) override;
    void AppendRecord(const IQZDataPtr& record) override;
    void AppendStreamRecord(const IQZDataPtr& record) override;
    void InsertStreamRecord(const IQZDataPtr& record) override;
    void Deliver(bool enabled, TUTCTime time) override;
    void ReportNoData(TUTCTime time) override;
    TUTCTime NextTime() override;
    TUTCTime PrevTime() override;
    TUTCTime CurrentTime() override;
    TUTCTime LastTime() override;
    IQZDataPtr ItemsInCache(int32_t direction) override;

  private:
    int32_t IndexOf(TUTCTime time) const;
};

// Entries above this many are trimmed, one per call, behind the direction of play.
inline constexpr int32_t kQZPlaybackEventTrimCount = 10;
// The most frames after a delivered one its presented frame takes: H.264 holds back at most 16 pictures.
inline constexpr int32_t kQZPlaybackPresentAhead = 16;
// The least time (ms) past a camera's last frame that a play takes for a pause of its recording: the servers
// find a frame up to a second before the time asked for.
inline constexpr int64_t kQZPlaybackPauseMs = 1000;
// A frame older than this (ms) than the playback time is reported with OldFrame.
inline constexpr int64_t kQZPlaybackOldFrameAge = 21600000;

// The frames of a camera, grouped under their key frames.
class TQZPlaybackCameraItem : public TQZPlaybackSubdeviceItem {
  public:
    // The callback must be assigned; the manager may be nil (nothing is told of delivered frames then).
    TQZPlaybackCameraItem(IQZPlaybackFrameReceiver* manager, const TGUID& siteID, const TGUID& subDeviceID,
                          TQZPlaybackEventProc callback, int32_t keyGroupLimit);

    std::vector<std::unique_ptr<TQZKeyGroup>> Groups; // in time order
    IQZPlaybackFrameReceiver* Manager = nullptr;
    int32_t CurrentGroup = -1;
    int32_t KeyGroupLimit = 3;
    TUTCTime LastDelivered = MinTime;
    // The video frame handed out by the last delivery: when another one is delivered, its decoded images
    // are let go (see Deliver).
    std::weak_ptr<IQZVideoFrame> LastDeliveredFrame;
    // The presented frame of the last delivery (nil: none); its picture is let go with the frame's.
    std::weak_ptr<IQZVideoFrame> LastPresentedFrame;

    // The group whose key frame has that time; nil for MinTime and MaxTime.
    TQZKeyGroup* FindGroup(TUTCTime keyFrameTime) const;
    TQZKeyGroup* GetGroup(int32_t i) const;
    bool IsGroupIndex(int32_t i) const { return i >= 0 && i < static_cast<int32_t>(Groups.size()); }
    TQZKeyGroup* GetCurrentGroup() const { return GetGroup(CurrentGroup); }
    // The nearest group before / after the current one that holds frames.
    TQZKeyGroup* GetPrevFilledGroup() const;
    TQZKeyGroup* GetNextFilledGroup() const;
    // The current group's frame before its current one, else the last frame of the previous filled group.
    TQZPlaybackFrame* GetPrevFrame() const;

    bool Contains(TUTCTime time) override;
    void Trim(bool forward) override;
    void Reset(bool placeholder) override;
    void DropBefore() override;
    void DropAfter() override;
    void KeepCurrent() override;
    void DumpCache() override;
    TUTCTime Locate(bool atOrBefore, bool setCurrent, TUTCTime time) override;
    bool SetCurrent(TUTCTime time) override;
    void SetFirstRecord(const IQZDataPtr& record, bool checkTime, TUTCTime time) override;
    void InsertRecord(const IQZDataPtr& record) override;
    void AppendRecord(const IQZDataPtr& record) override;
    void AppendStreamRecord(const IQZDataPtr& record) override;
    void InsertStreamRecord(const IQZDataPtr& record) override;
    void Deliver(bool enabled, TUTCTime time) override;
    void ReportNoData(TUTCTime time) override;
    // The camera's channel was switched off: its pane is told there is nothing to show at the time (whatever
    // the cache holds), and the next delivery after it is switched on again reports its frame afresh.
    void ReportSwitchedOff(TUTCTime time);
    IQZVideoFramePtr LastFrameAtEnd() override;
    void DeliverStreamEnd() override;
    bool PausesAt(TUTCTime time) override;
    void ReportPause(TUTCTime time) override;
    bool PauseReportedAt(TUTCTime time) override;
    TUTCTime NextTime() override;
    TUTCTime PrevTime() override;
    TUTCTime CurrentTime() override;
    TUTCTime LastTime() override;
    IQZDataPtr ItemsInCache(int32_t direction) override;

    // The cached frames after the current one that a decoder fed on from it without starting afresh, in
    // decoding order, at most kQZPlaybackPresentAhead of them.
    std::vector<IQZVideoFramePtr> FramesAfterCurrent() const;
    // frame is a still's (a stopped playback's) whose frames after it were made ready: its delivery's
    // presented frame is made as a still's (CreatePresentedFrame). With chainEnds they were asked for as far
    // as its stream's decoder goes on from it, and the chain ends after count of them (the recording ends or
    // pauses there, or the next frame starts a decoder of its own): a delivery of frame with that chain
    // drains the pictures the decoder holds at its end, so that the still shows its own picture also where
    // fewer than the reorder depth follow.
    void NoteStill(const IQZVideoFramePtr& frame, bool chainEnds, size_t count);

  private:
    // Makes the camera inactive and tells its pane there is nothing to show at the time.
    void SendNoData(TUTCTime time);
    // See NoteStill.
    std::weak_ptr<IQZVideoFrame> m_stillOf;
    bool m_chainEnds = false;
    size_t m_chainEndCount = 0;
    // The time of the frame after which a pause was reported (MinTime: none).
    TUTCTime m_pauseAfter = MinTime;
    void Append(const IQZDataPtr& record, bool logMissingKey);
    void Insert(const IQZDataPtr& record, bool stream);
    void InsertGroupInFront(std::unique_ptr<TQZKeyGroup> group, int32_t at);
    // Where a group starting at time goes among the groups: after the last that starts earlier.
    int32_t InsertionIndex(TUTCTime time) const;
};
