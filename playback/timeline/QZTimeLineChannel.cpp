/*
 * Keeps one vertical strip of time line data: works out which stretches of time are needed, queues
 * them in pieces, and paints the answers into an off-screen image that is later copied to the
 * widget. RequestData and NextRequest lead to AskRange, which notes pieces in WaitList and draws
 * placeholders; DrawResponse accepts an answer only while its exact pair of times stands in that
 * list. The requested range and the image must stay in step, so scrolling shifts one and trims the
 * other, and a new resolution discards both. Times count milliseconds; piece lengths and the time
 * per row count seconds.
 */
#include "playback/timeline/QZTimeLineChannel.h"

#include <QCheckBox>
#include <QPolygon>

#include <algorithm>

#include "playback/timeline/QZTimeLine.h"

namespace {
constexpr int kCheckBoxSize = 14;
constexpr QRgb kSelectedFrameColor = qRgb(255, 0, 0);
constexpr QRgb kExportRangeFill = qRgba(200, 200, 200, 128);
constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kYellow = qRgb(255, 255, 0);
constexpr QRgb kRed = qRgb(255, 0, 0);
const char* const kWaiting = "Waiting...";

// Rounds down to a whole second, for times before the epoch too: adding 1000 keeps the remainder
// positive, so -1 gives a remainder of 999 and becomes -1000 rather than 0.
TUTCTime DropMilliseconds(TUTCTime time) {
    const TUTCTime ms = ((time % 1000) + 1000) % 1000;
    return time - ms;
}

// Fills a rectangle and outlines it in one colour each; x2 and y2 lie one past its last pixel.
void Rectangle(QPainter& painter, int x1, int y1, int x2, int y2, QRgb fill, QRgb outline) {
    if (x2 <= x1 || y2 <= y1) return;
    painter.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), QColor(fill));
    painter.setPen(QColor(outline));
    painter.setBrush(Qt::NoBrush);
    // Qt's one-pixel outline reaches one pixel beyond the width and height given, hence the extra
    // -1: x1 = 1 and x2 = 20 outline columns 1 to 19, the same ones that were filled.
    painter.drawRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
}
} // namespace

int32_t GetPieceTimeByZoom(int32_t zoom) {
    return kTimeLineZooms[size_t(std::clamp(zoom, 0, kTimeLineMaxZoom))].DataPiece;
}

// Whole pieces in the span, plus one. With 600-second pieces, 1500 seconds give 2 + 1 = 3;
// AskRange counts on that extra one and cuts n - 1 pieces.
int64_t GetPieceCountByZoom(TUTCTime start, TUTCTime end, int32_t zoom) {
    return UTCSecondsBetween(start, end) / GetPieceTimeByZoom(zoom) + 1;
}

TQZTimeLineChannel::TQZTimeLineChannel(TQZTimeLine* timeLine, int32_t position, const TQZTimeLineRect& rect,
                                       const TGUID& id, std::string name, std::string category)
    : Position(position), Name(std::move(name)), Category(std::move(category)), SubDeviceID(id),
      m_timeLine(timeLine), m_cache(kTimeLineColumnWidth, kTimeLineCacheHeight, QImage::Format_RGB32) {
    // A new QImage holds undefined pixels, so it is filled before anything can paint from it.
    ClearCache();
    CheckBox = new QCheckBox(timeLine);
    CheckBox->setObjectName("ChannelCheckBox");
    CheckBox->setFixedSize(kCheckBoxSize, kCheckBoxSize);
    CheckBox->setFocusPolicy(Qt::NoFocus);
    CheckBox->setChecked(true);
    CheckBox->hide();
    // The signal is clicked, not toggled, so the setChecked call inside SetChecked does not come
    // back here. The lambda holds this; deleting the box in the destructor ends the connection.
    QObject::connect(CheckBox, &QCheckBox::clicked, timeLine, [this](bool checked) { SetChecked(checked); });
    SetRect(rect);
}

TQZTimeLineChannel::~TQZTimeLineChannel() {
    delete CheckBox;
}

void TQZTimeLineChannel::ClearCache() {
    m_cache.fill(kTimeLineBackColor);
}

// The flag has to change before RequestData runs, because that call resets a hidden channel and
// asks for data only for a visible one.
void TQZTimeLineChannel::SetVisible(bool visible) {
    if (m_visible == visible) return;
    m_visible = visible;
    CheckBox->setVisible(visible);
    m_timeLine->PublishWorkerView();
    RequestData();
    m_timeLine->Repaint();
}

void TQZTimeLineChannel::SetTopBottom(int top, int bottom) {
    m_rect.Top = top;
    m_rect.Bottom = bottom;
    // Forgetting the requested range makes NextRequest ask for the whole view and both margins
    // again. The image and WaitList stay as they are.
    Requested = false;
    RequestData();
}

void TQZTimeLineChannel::SetRect(const TQZTimeLineRect& rect) {
    m_rect = rect;
    m_centerX = (rect.Left + rect.Right) / 2;
    CheckBox->move(m_centerX - kCheckBoxSize / 2, rect.Top + 4);
}

// Emptying WaitList means that answers still on their way find no entry in DrawResponse and are
// dropped. LastLoadedTime and DataStart are kept.
void TQZTimeLineChannel::Reset() {
    ClearCache();
    WaitList.clear();
    Requested = false;
}

void TQZTimeLineChannel::RequestData() {
    if (!m_visible) {
        Reset();
        return;
    }
    std::vector<TQZTimeLineDataChannelRequest> pieces;
    NextRequest(pieces);
    if (!pieces.empty()) m_timeLine->QueuePieces(pieces);
}

// Adds at most one range per call, the earlier side first; a shortage on the later side then waits
// for the next call.
void TQZTimeLineChannel::NextRequest(std::vector<TQZTimeLineDataChannelRequest>& pieces) {
    const TQZTimeLineRange visible = m_timeLine->VisibleRange();
    // The margin is a sixth of the visible span, in milliseconds: a span of 3600 seconds gives
    // 600000, so the first request covers 4800 seconds.
    const int64_t m = int64_t(kTimeLineZooms[size_t(m_timeLine->GetZoom())].VisibleSpan / 6) * 1000;
    // 1. What was asked for has left the view altogether.
    if (Requested && (RequestedEnd < visible.Start || RequestedStart > visible.End)) Reset();
    // 2. Nothing asked for: the view and a margin on either side.
    if (!Requested) {
        AskRange(visible.Start - m, visible.End + m, m_timeLine->SecondsPerPixel(), pieces);
        return;
    }
    // 3. The margin before the view runs short.
    if (RequestedStart + m > visible.Start && RequestedStart + m > DataStart) {
        TUTCTime s = RequestedStart - m;
        // If one more margin still would not reach the view, go straight to a margin before it.
        if (s > visible.Start) s = visible.Start - m;
        AskRange(s, RequestedStart, BitmapResolution, pieces);
        return;
    }
    // 4. The margin after the view runs short.
    if (RequestedEnd - m < visible.End) {
        TUTCTime e = RequestedEnd + m;
        if (e < visible.End) e = visible.End + m;
        AskRange(RequestedEnd, e, BitmapResolution, pieces);
    }
}

void TQZTimeLineChannel::AskRange(TUTCTime start, TUTCTime end, int32_t resolution,
                                  std::vector<TQZTimeLineDataChannelRequest>& pieces) {
    // The bounds are remembered as asked, before clipping and rounding, since NextRequest measures
    // its margins from them.
    const TUTCTime askedStart = start;
    const TUTCTime askedEnd = end;
    // A range that is empty or ends by DataStart asks for nothing and leaves Requested unchanged.
    if (!m_visible || end <= std::max(start, DataStart)) return;
    start = std::max(start, DataStart);
    // Rows drawn at another number of seconds per pixel no longer fit the scale, so the image
    // goes, and the remembered range starts afresh from this request.
    if (BitmapResolution != resolution) {
        ClearCache();
        BitmapResolution = resolution;
        Requested = false;
    }
    start = DropMilliseconds(start);
    end = DropMilliseconds(end);
    const int32_t zoom = m_timeLine->GetZoom();
    const int64_t pieceMs = int64_t(GetPieceTimeByZoom(zoom)) * 1000;
    const int64_t n = GetPieceCountByZoom(start, end, zoom);
    auto add = [&](TUTCTime pieceStart, TUTCTime pieceEnd) {
        pieces.push_back({SubDeviceID, pieceStart, pieceEnd, Category});
        // The pair is stored end first; each search of WaitList must build it in that order.
        WaitList.emplace_back(pieceEnd, pieceStart);
        DrawPlaceholder(pieceStart, pieceEnd);
    };
    if (n < 2) {
        add(start, end);
    } else {
        // The last piece runs to the end and takes up the remainder: 1500 seconds in 600-second
        // pieces become 0 to 600 and 600 to 1500. A span shorter than one piece took the branch
        // above and went out whole.
        for (int64_t i = 0; i < n - 1; ++i) {
            const TUTCTime pieceStart = start + i * pieceMs;
            add(pieceStart, i == n - 2 ? end : pieceStart + pieceMs);
        }
    }
    if (Requested) {
        RequestedStart = std::min(RequestedStart, askedStart);
        RequestedEnd = std::max(RequestedEnd, askedEnd);
    } else {
        RequestedStart = askedStart;
        RequestedEnd = askedEnd;
    }
    Requested = true;
}

// Marks a piece as pending in the image itself, where DrawResponse later paints over it. A piece
// whose start and end share a row draws nothing, as Rectangle ignores empty areas.
void TQZTimeLineChannel::DrawPlaceholder(TUTCTime start, TUTCTime end) {
    const TQZTimeLineRange cached = m_timeLine->CachedRange();
    if (end < cached.Start || start > cached.End) return;
    int y1 = m_timeLine->CacheRow(start);
    int y2 = m_timeLine->CacheRow(end);
    if (y1 > y2) std::swap(y1, y2);
    QPainter painter(&m_cache);
    Rectangle(painter, 1, y1, 20, y2, kTimeLineBackColor, kTimeLineBackColor);
    // The hexagon's two tips take ten rows each, so anything lower than 20 rows gets a plain
    // outlined bar instead.
    if (y2 - 1 - y1 >= 20) {
        painter.setPen(QColor(kWhite));
        painter.drawLine(3, y1, 17, y1);
        painter.drawLine(3, y2 - 1, 17, y2 - 1);
        const QPolygon hexagon({QPoint(5, y1 + 10), QPoint(10, y1), QPoint(16, y1 + 10), QPoint(16, y2 - 11),
                                QPoint(10, y2 - 1), QPoint(5, y2 - 11)});
        painter.setPen(QColor(kRed));
        painter.setBrush(QColor(kTimeLineBackColor));
        painter.drawPolygon(hexagon);
        painter.setBrush(Qt::NoBrush);
        GDIP_DrawString(painter, kWaiting, QRect(1, y1, 19, y2 - y1), 6, true, TQZTextAlign::Center,
                        TQZTextAlign::Center, true, qRgba(255, 255, 0, 255));
    } else {
        Rectangle(painter, 1, y1, 20, y2, qRgb(64, 64, 64), kYellow);
    }
}

// Takes out one matching entry only, so a range noted twice goes on waiting for its second answer.
// Returns false if the pair was not there.
bool TQZTimeLineChannel::RemoveWaiting(TUTCTime end, TUTCTime start) {
    const auto it = std::find(WaitList.begin(), WaitList.end(), std::pair(end, start));
    if (it == WaitList.end()) return false;
    WaitList.erase(it);
    return true;
}

// Adds the stretch after the last loaded data to a shared request, once the end of the cached
// range is at least one refresh interval away. Nothing is asked until some answer has set
// LastLoadedTime.
void TQZTimeLineChannel::RefreshRequest(TQZTimeLineDataRequest& request) {
    if (!m_visible || !TimeLineTimeValid(LastLoadedTime)) return;
    const int64_t interval = m_timeLine->RefreshInterval();
    if (UTCTimeBetween(m_timeLine->CachedRange().End, LastLoadedTime) < interval) return;
    // Starts one row early so that the last loaded row is drawn again. At 10 seconds per row and a
    // 60-second interval, data loaded to 12:00:00 asks for 11:59:50 to 12:00:50.
    const TUTCTime start = LastLoadedTime - int64_t(m_timeLine->SecondsPerPixel()) * 1000;
    const TUTCTime end = start + interval;
    WaitList.emplace_back(end, start);
    request.Channels.push_back({SubDeviceID, start, end, Category});
}

// Scrolls the image: with rows = 5, old row 5 becomes row 0 and the last five rows turn blank;
// with -5, old row 0 lands on row 5. The cached range read below must already be the moved one.
void TQZTimeLineChannel::ShiftBitmap(int64_t rows) {
    if (!m_visible || rows == 0) return;
    const int height = kTimeLineCacheHeight;
    // Limiting the shift to the image height also keeps the 64-bit count within int after a long
    // jump.
    const int k = int(std::clamp<int64_t>(rows, -height, height));
    QImage shifted(m_cache.size(), m_cache.format());
    shifted.fill(kTimeLineBackColor);
    {
        QPainter painter(&shifted);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (k > 0)
            painter.drawImage(QPoint(0, 0), m_cache, QRect(0, k, m_cache.width(), height - k));
        else
            painter.drawImage(QPoint(0, -k), m_cache, QRect(0, 0, m_cache.width(), height + k));
    }
    m_cache = shifted;
    const TQZTimeLineRange cached = m_timeLine->CachedRange();
    // Rows pushed out of the image are lost, so the requested range is cut to what is still cached
    // and NextRequest can ask for the rest again. If nothing overlaps, the channel starts over.
    if (Requested) {
        RequestedStart = std::max(RequestedStart, cached.Start);
        RequestedEnd = std::min(RequestedEnd, cached.End);
        if (RequestedStart > RequestedEnd) {
            Requested = false;
            ClearCache();
        }
    }
    // Pulled back so that RefreshRequest carries on from the end of the cached range.
    if (TimeLineTimeValid(LastLoadedTime) && LastLoadedTime > cached.End) LastLoadedTime = cached.End;
}

void TQZTimeLineChannel::DrawResponse(const TQZTimeLineDataChannelResponse& response) {
    if (!m_visible) return;
    const auto it =
        std::find(WaitList.begin(), WaitList.end(), std::pair(response.EndTime, response.StartTime));
    // An answer that nobody waits for, such as one arriving after Reset, is ignored.
    if (it == WaitList.end()) return;
    const TQZTimeLineRange cached = m_timeLine->CachedRange();
    if (response.EndTime < cached.Start || response.StartTime > cached.End) {
        WaitList.erase(it);
        return;
    }
    const int32_t p = m_timeLine->SecondsPerPixel();
    // The time up to which data has arrived: the piece's end, or the time the piece was asked at when that
    // lies inside it.
    const TUTCTime r = response.RequestTime;
    // Stays unset when the piece was asked for before its own start, so a piece wholly in the
    // future does not advance LastLoadedTime.
    TUTCTime candidate = kTimeLineNoTime;
    if (r >= response.EndTime)
        candidate = response.EndTime;
    else if (r >= response.StartTime)
        candidate = r;
    if (candidate != kTimeLineNoTime && candidate > LastLoadedTime) {
        TUTCTime t = DropMilliseconds(candidate);
        // Rounds down to a full row: with 10 seconds per row, second 37 loses 7 and becomes 30.
        // The unfinished row is then covered by the next refresh.
        t -= (UTCSecondOf(t) % p) * 1000;
        LastLoadedTime = t;
    }
    if (response.DataStart != kTimeLineNoTime) DataStart = response.DataStart;

    int row = m_timeLine->CacheRow(response.StartTime);
    // One value fills one row, going down from the start time. Rows above the image are skipped
    // while i still advances, so the later values keep their places.
    for (size_t i = 0; i < response.Data.size() && row < kTimeLineCacheHeight; ++i, ++row) {
        if (row < 0) continue;
        // The kinds come from the server: a kind list shorter than the data reads as no kind beyond its end.
        int kind = 0;
        if (i < response.EventTypeData.size()) kind = response.EventTypeData[i] == 1 ? 1 : 2;
        const QRgb colour = m_timeLine->DataColor(response.Data[i], kind);
        auto* line = reinterpret_cast<QRgb*>(m_cache.scanLine(row));
        for (int x = 2; x < 19; ++x)
            line[x] = colour;
        // A row in the background colour gets a single pixel in the middle, which tells answered
        // rows from those never loaded.
        if (colour == kTimeLineBackColor) line[10] = m_timeLine->Palette(0)[90];
    }
    WaitList.erase(
        std::find(WaitList.begin(), WaitList.end(), std::pair(response.EndTime, response.StartTime)));
    m_timeLine->PaintChannel(this);
}

// Serves both clicks and calls from code. After a click the box already has the new state, so it
// is not set again; OnCheck runs in either case, even if the value did not change.
void TQZTimeLineChannel::SetChecked(bool checked) {
    m_checked = checked;
    if (CheckBox->isChecked() != checked) CheckBox->setChecked(checked);
    if (m_timeLine->OnCheck) m_timeLine->OnCheck(SubDeviceID, checked);
    m_timeLine->Repaint();
}

void TQZTimeLineChannel::PaintTo(QPainter& painter) {
    if (!m_visible) return;
    // The cached rows of the visible range, into the column.
    const TQZTimeLineRange visible = m_timeLine->VisibleRange();
    const int first = std::max(0, m_timeLine->CacheRow(visible.Start));
    const int last = std::min(kTimeLineCacheHeight - 1, m_timeLine->CacheRow(visible.End));
    // When the view begins before the image does, the copy starts lower: a start at row -5 gives
    // first = 0 and a top five pixels down.
    const int top = m_rect.Top + (first - m_timeLine->CacheRow(visible.Start));
    const int rows = std::min(last - first + 1, m_rect.Height());
    if (rows > 0)
        painter.drawImage(QPoint(m_rect.Left, top), m_cache, QRect(0, first, kTimeLineColumnWidth, rows));
    if (Selected) {
        painter.save();
        painter.setPen(QColor(kSelectedFrameColor));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(m_rect.Left, m_rect.Top, m_rect.Width() - 1, m_rect.Height() - 1));
        painter.restore();
        DrawExportRange(painter);
    }
    // The name down the column: a black shadow, then the name colour one pixel right and down.
    const QString name = QString::fromStdString(Name);
    // The name begins 18 pixels down, just below the check box, which sits 4 pixels from the top
    // and is 14 high.
    const QRect nameRect(m_rect.Left, m_rect.Top + 18, m_rect.Width(), std::max(0, m_rect.Height() - 18));
    GDIP_DrawString(painter, name, nameRect, 8, false, TQZTextAlign::Near, TQZTextAlign::Center, true,
                    qRgba(0, 0, 0, 255), false, kTimeLineChannelNameFontName);
    GDIP_DrawString(painter, name, nameRect.translated(1, 1), 8, false, TQZTextAlign::Near,
                    TQZTextAlign::Center, true, kTimeLineChannelNameColor, false,
                    kTimeLineChannelNameFontName);
}

void TQZTimeLineChannel::DrawExportRange(QPainter& painter) {
    const TQZTimeLine::TExportControl* exportControl = m_timeLine->ExportControl();
    // Nothing until the range's start is chosen.
    if (!exportControl || !exportControl->StartChosen) return;
    TUTCTime start = exportControl->StartTime;
    TUTCTime end = exportControl->EndTime;
    // The two ends may have been chosen in either order; only the local copies are swapped.
    if (end < start) std::swap(start, end);
    const TQZTimeLineRange visible = m_timeLine->VisibleRange();
    if (end < visible.Start || start > visible.End) return;
    const TQZTimeLineRect& area = m_timeLine->ChannelArea();
    const int y1 = std::max(m_timeLine->TimeToY(std::max(start, visible.Start)), area.Top);
    // The added pixel takes in the row of the end time itself, as y2 is exclusive.
    const int y2 = std::min(m_timeLine->TimeToY(std::min(end, visible.End)) + 1, area.Bottom);
    if (y2 <= y1) return;
    const QRect range(m_rect.Left + 1, y1, m_rect.Width() - 2, y2 - y1);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    GDIP_DrawRectangle(painter, range, kExportRangeFill, kWhite);
    painter.restore();
    // The label gives the length of the whole range, not just its visible part, and is left out
    // when the strip is five pixels high or less.
    if (range.height() > 5)
        GDIP_DrawString(painter, TimeLineDurationText(end - start), range, 8, false, TQZTextAlign::Center,
                        TQZTextAlign::Center, true, qRgba(0, 0, 0, 255));
}
