#pragma once
// One column of the timeline: one sub-device of the playback (a camera or an event source), 21 pixels wide,
// with its name written down the column, a check box at its top and a red frame while selected. The column
// shows the rows of its cache picture (21 x 1600, one row per pixel of the cached time range) that fall into
// the visible range; for now the cache holds the background only (the density drawing and the data worker
// that fills it come with the channel data).
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "playback/timeline/QZTimeLineDraw.h"

class QCheckBox;
class TQZTimeLine;

inline constexpr int kTimeLineColumnWidth = 21;
inline constexpr int kTimeLineCacheHeight = 1600;
// "Nothing loaded yet" of the last loaded time.
inline constexpr TUTCTime kTimeLineNoTime = std::numeric_limits<TUTCTime>::min();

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
    // An invisible channel forgets its picture and what it asked for.
    void RequestData();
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
    QCheckBox* CheckBox = nullptr;
    const QImage& Cache() const { return m_cache; }

  private:
    void ClearCache();

    TQZTimeLine* m_timeLine;
    TQZTimeLineRect m_rect;
    int m_centerX = 0;
    bool m_checked = true;
    bool m_visible = false;
    QImage m_cache;
};
