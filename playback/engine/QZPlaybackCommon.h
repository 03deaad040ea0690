#pragma once
// What every user of playback shares: the records through which a playback manager reports the frame or
// the event that belongs to the playback time, the callback that receives them, the markers that stand for
// "nothing before" and "nothing after" a time, and the tests that tell a real time from those markers.
#include <cstdint>
#include <functional>
#include <limits>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "video/core/QZVideoFrame.h"

// Nothing before a playback time.
inline constexpr TUTCTime MinTime = std::numeric_limits<TUTCTime>::min();
// Nothing after a playback time.
inline constexpr TUTCTime MaxTime = std::numeric_limits<TUTCTime>::max();

// True for a real time: none of MinTime, MaxTime and 0 (0 is what a missing time key reads as).
inline constexpr bool TimeValid(TUTCTime t) {
    return t != MinTime && t != MaxTime && t != 0;
}
// True for the markers MinTime and MaxTime only: 0 is neither valid nor not valid, so this is not the
// negation of TimeValid.
inline constexpr bool TimeNotValid(TUTCTime t) {
    return t == MinTime || t == MaxTime;
}

// A camera's entry for a playback time. The frames are shared: a copy of the record keeps both alive.
struct TQZPlaybackVideoFrame {
    bool NoData = false;        // nothing to show for the time
    TUTCTime Time = 0;          // the playback time the record answers
    IQZVideoFramePtr KeyFrame;  // the key frame of the frame's group, nil when none
    IQZVideoFramePtr Frame;     // the frame to show, nil when none
    bool ShowsPrevious = false; // Frame is the frame before a loss-of-signal frame
    // Frame shown at its own time (CreatePresentedFrame) when the frames after it in its stream are cached:
    // with B-frames its picture is the frame's own, not one the codec held back. Nil: Frame is shown.
    IQZVideoFramePtr Presented;
};

// What a playback callback receives: a camera sets IsVideo, an event source IsEvent.
struct TQZPlaybackEvent {
    TQZPlaybackVideoFrame VideoFrame;
    bool IsVideo = false;
    TUTCTime EventTime = 0; // the event's time (event sources)
    bool IsEvent = false;
    bool OldFrame = false; // the frame is more than 6 hours older than the playback time
};

// Called on the thread that owns the playback manager with (SubDeviceID, SiteID, Event).
using TQZPlaybackEventProc =
    std::function<void(const TGUID& subDeviceID, const TGUID& siteID, const TQZPlaybackEvent& event)>;
