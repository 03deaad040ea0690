#pragma once
// One column of the timeline: one sub-device of the playback (a camera or an event source), 21 pixels wide,
// with its name written down the column, a check box at its top and a red frame while selected. The column
// shows the rows of its cache picture (21 x 1600, one row per pixel of the cached time range) that fall into
// the visible range. What the picture lacks for the visible range (and a margin of a sixth of the visible
// span on either side) is asked for in pieces through the timeline's data worker; a pending piece shows a
// placeholder until its answer is drawn as recording and event density. Scrolling shifts the picture and asks
// only for the uncovered margin.
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "playback/timeline/QZTimeLineDraw.h"
#include "playback/timeline/QZTimeLineRecords.h"

class QCheckBox;
class TQZTimeLine;

inline constexpr int kTimeLineColumnWidth = 21;
inline constexpr int kTimeLineCacheHeight = 1600;
// "Nothing loaded yet" of the last loaded time.
inline constexpr TUTCTime kTimeLineNoTime = std::numeric_limits<TUTCTime>::min();
// Neither 0 nor the minimum nor the maximum 64-bit value.
inline constexpr bool TimeLineTimeValid(TUTCTime time) {
    return time != 0 && time != std::numeric_limits<TUTCTime>::min() &&
           time != std::numeric_limits<TUTCTime>::max();
}
// The data worker's piece size of a zoom (seconds), and how many pieces a range counts:
// SecondsBetween(start, end) div piece size + 1.
int32_t GetPieceTimeByZoom(int32_t zoom);
int64_t GetPieceCountByZoom(TUTCTime start, TUTCTime end, int32_t zoom);

class TQZTimeLineChannel {
  public:
    TQZTimeLineChannel(TQZTimeLine* timeLine, int32_t position, const TQZTimeLineRect& rect, const TGUID& id,
                       std::string name, std::string category);
    ~TQZTimeLineChannel();
    TQZTimeLineChannel(const TQZTimeLineChannel&) = delete;
    TQZTimeLineChannel& operator=(const TQZTimeLineChannel&) = delete;

    // No effect when unchanged; else shows or hides the check box, asks for data and repaints the timeline.
    void SetVisible(bool visible);
    bool GetVisible() const { return m_visible; }
    // New column top and bottom: what was requested is forgotten and asked for again.
    void SetTopBottom(int top, int bottom);
    // Moves the column and its check box.
    void SetRect(const TQZTimeLineRect& rect);
    const TQZTimeLineRect& GetRect() const { return m_rect; }
    int CenterX() const { return m_centerX; }
    // An invisible channel forgets its picture and what it asked for; a visible one queues what it lacks.
    void RequestData();
    // The pieces this channel lacks for the visible range (appended to pieces), or none.
    void NextRequest(std::vector<TQZTimeLineDataChannelRequest>& pieces);
    // Asks for [start, end] at resolution r: the pieces go to the wait list (with placeholders) and to
    // pieces.
    void AskRange(TUTCTime start, TUTCTime end, int32_t resolution,
                  std::vector<TQZTimeLineDataChannelRequest>& pieces);
    // k rows (positive: time moved forward) against the cached range as it is before the move.
    void ShiftBitmap(int64_t rows);
    // Appends the newest interval (no placeholder) when the channel has loaded something and there is room
    // after it.
    void RefreshRequest(TQZTimeLineDataRequest& request);
    // Draws an answered piece that is still pending.
    void DrawResponse(const TQZTimeLineDataChannelResponse& response);
    // Takes a piece off the wait list; false when it was not there.
    bool RemoveWaiting(TUTCTime end, TUTCTime start);
    // Forgets the picture, the wait list and what was asked for.
    void Reset();
    // Draws the column into the timeline's back buffer.
    void PaintTo(QPainter& painter);
    // Stored by a click on the check box (which also tells the timeline's OnCheck).
    void SetChecked(bool checked);
    bool GetChecked() const { return m_checked; }

    int32_t Position = 0;
    std::string Name;
    std::string Category;
    TGUID SubDeviceID;
    bool Selected = false;
    // The time up to which data has arrived (kTimeLineNoTime: none) and the earliest time worth asking for.
    TUTCTime LastLoadedTime = kTimeLineNoTime;
    TUTCTime DataStart = 0;
    bool Requested = false;
    // The union of every piece asked for since the picture was last cleared.
    TUTCTime RequestedStart = 0;
    TUTCTime RequestedEnd = 0;
    // The seconds per pixel the picture was drawn with (-1: none).
    int32_t BitmapResolution = -1;
    // Pending pieces as (end, start).
    std::vector<std::pair<TUTCTime, TUTCTime>> WaitList;
    QCheckBox* CheckBox = nullptr;
    const QImage& Cache() const { return m_cache; }

  private:
    void ClearCache();
    void DrawPlaceholder(TUTCTime start, TUTCTime end);
    void DrawExportRange(QPainter& painter);

    TQZTimeLine* m_timeLine;
    TQZTimeLineRect m_rect;
    int m_centerX = 0;
    bool m_checked = true;
    bool m_visible = false;
    QImage m_cache;
};
