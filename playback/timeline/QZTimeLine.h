#pragma once
// The playback timeline of the main window's Playback page. Time runs downwards: the control shows a vertical
// window of recorded time around the current playback time at one of seven zoom levels, one 21-pixel column
// per sub-device of the playback (a channel). Above the channels: the date and time box, the play, stop,
// previous/next time and event and zoom buttons, the speed and zoom drop-downs and the channel scroll bar;
// below them the Export button. It knows nothing of playback: every change goes out through its events, which
// the client playback manager binds.
//
// Painting goes into a back buffer (client width x screen height) and is copied to the screen picture that
// paintEvent shows; the current-time line and the hover line are drawn on the copy only.
#include <QImage>
#include <QStringList>
#include <QPoint>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "playback/timeline/QZTimeLineChannel.h"
#include "playback/timeline/QZTimeLineDraw.h"
#include "playback/timeline/QZTimeLineRecords.h"
#include "playback/timeline/QZTimeLineWorker.h"
#include "playback/engine/QZDispatcher.h"
#include "shell/window/QZMainFormServices.h"

class QLineEdit;
class QMenu;
class QScrollBar;
class QTimer;

// The value is also the index of the button and its tag.
enum TQZTimeLineButton : int32_t {
    tlbPlayBackward = 0,
    tlbStop = 1,
    tlbPlayForward = 2,
    tlbPrevTime = 3,
    tlbNextTime = 4,
    tlbPrevEvent = 5,
    tlbNextEvent = 6,
    tlbZoomIn = 7,
    tlbZoomOut = 8
};
inline constexpr int kTimeLineButtonCount = 9;

enum TQZTimeLineDragType : int32_t { tldStart = 0, tldStop = 1 };

using TQZTimeLineExportEvent =
    std::function<void(bool beforeSelect, TUTCTime exportStart, TUTCTime exportEnd, bool& accept)>;
using TQZTimeLineMouseWheelEvent = std::function<void(int32_t wheelDelta)>;
using TQZTimeLineDragChangeEvent = std::function<void(TQZTimeLineDragType dragType)>;
using TQZTimeLineSpeedChangeEvent = std::function<void(int32_t newSpeed)>;
using TQZTimeLineButtonClickEvent = std::function<void(TQZTimeLineButton button)>;
using TQZTimeLineChannelCheckEvent = std::function<void(const TGUID& subDeviceID, bool state)>;
using TQZTimeLineChannelSelectEvent = std::function<void(const TGUID& subDeviceID)>;
using TQZTimeLineDateTimeChangeEvent = std::function<void(TUTCTime dateTime)>;
using TQZTimeLineNotifyEvent = std::function<void(QObject* sender)>;

// One zoom level.
struct TQZTimeLineZoom {
    const char* Caption;
    int32_t VisibleSpan;   // seconds
    int32_t DataPiece;     // seconds, the data worker's piece size
    int32_t RefreshFactor; // milliseconds per second of a pixel
    int32_t HelpLineStep;  // minutes
};
inline constexpr std::array<TQZTimeLineZoom, 7> kTimeLineZooms{{
    {"15 min", 900, 180, 5000, 5},
    {"30 min", 1800, 360, 4000, 10},
    {"1 h", 3600, 720, 3000, 15},
    {"3 h", 10800, 2160, 2000, 30},
    {"6 h", 21600, 4320, 1000, 45},
    {"12 h", 43200, 8640, 1000, 60},
    {"24 h", 86400, 17280, 1000, 60},
}};
inline constexpr int32_t kTimeLineMaxZoom = int32_t(kTimeLineZooms.size()) - 1;
// The multipliers of the speed menu.
inline constexpr std::array<int32_t, 6> kTimeLineSpeeds{1, 2, 4, 10, 20, 30};

// A time range, both ends included.
struct TQZTimeLineRange {
    TUTCTime Start = 0;
    TUTCTime End = 0;
    bool operator==(const TQZTimeLineRange&) const = default;
};

// ceiling(visible span / height), 1 for a height of 0 (or less).
int32_t TimeLineSecondsPerPixel(int32_t zoom, int32_t height);
// The time rounded down to a whole multiple of secondsPerPixel seconds counted from the TUTCTime origin.
TUTCTime TimeLineRoundDown(TUTCTime time, int32_t secondsPerPixel);
// The range of `height` pixel rows around the time: b = the rounded time; start = b - p x (N div 2) seconds;
// end = b + p x (N div 2) seconds, less p seconds for an even N.
TQZTimeLineRange TimeLineRange(TUTCTime time, int32_t secondsPerPixel, int32_t height);

// A flat tool button with a glyph picture; "grey" shows a grey copy of the glyph until the pointer is over
// it. A dark button (the drop-downs and Export) draws itself: a dark frame, the glyph, and its caption in
// white bold, made smaller when it would not fit.
class TQZTimeLineGlyphButton : public QToolButton {
  public:
    explicit TQZTimeLineGlyphButton(QWidget* parent, bool dark = false);
    void SetGlyph(const QImage& glyph);
    const QImage& Glyph() const { return m_glyph; }
    void SetGrey(bool grey);
    bool IsGrey() const { return m_grey; }
    bool IsDark() const { return m_dark; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void UpdateIcon();
    QImage m_glyph;
    bool m_grey = false;
    bool m_dark = false;
};

class TQZTimeLine;

// The glyph pictures of the timeline's buttons. The four play pictures are the timeline's own copies (setting
// PlayForward or PlayBackward also makes it the play button's glyph); the others are the glyphs of their
// buttons; Status is the glyph of both drop-downs (read from the zoom drop-down).
class TQZTimeLineButtonProperties {
  public:
    explicit TQZTimeLineButtonProperties(TQZTimeLine* owner) : m_owner(owner) {}
    QImage PlayForward() const { return m_playForward; }
    QImage PlayBackward() const { return m_playBackward; }
    QImage PlayForwardDown() const { return m_playForwardDown; }
    QImage PlayBackwardDown() const { return m_playBackwardDown; }
    void SetPlayForward(const QImage& picture);
    void SetPlayBackward(const QImage& picture);
    void SetPlayForwardDown(const QImage& picture) { m_playForwardDown = picture.copy(); }
    void SetPlayBackwardDown(const QImage& picture) { m_playBackwardDown = picture.copy(); }
    QImage Stop() const { return Glyph(tlbStop); }
    QImage PrevTime() const { return Glyph(tlbPrevTime); }
    QImage NextTime() const { return Glyph(tlbNextTime); }
    QImage PrevEvent() const { return Glyph(tlbPrevEvent); }
    QImage NextEvent() const { return Glyph(tlbNextEvent); }
    QImage ZoomIn() const { return Glyph(tlbZoomIn); }
    QImage ZoomOut() const { return Glyph(tlbZoomOut); }
    void SetStop(const QImage& picture) { SetGlyph(tlbStop, picture); }
    void SetPrevTime(const QImage& picture) { SetGlyph(tlbPrevTime, picture); }
    void SetNextTime(const QImage& picture) { SetGlyph(tlbNextTime, picture); }
    void SetPrevEvent(const QImage& picture) { SetGlyph(tlbPrevEvent, picture); }
    void SetNextEvent(const QImage& picture) { SetGlyph(tlbNextEvent, picture); }
    void SetZoomIn(const QImage& picture) { SetGlyph(tlbZoomIn, picture); }
    void SetZoomOut(const QImage& picture) { SetGlyph(tlbZoomOut, picture); }
    QImage Status() const;
    void SetStatus(const QImage& picture);
    QImage Export() const;
    void SetExport(const QImage& picture);

  private:
    QImage Glyph(TQZTimeLineButton button) const;
    void SetGlyph(TQZTimeLineButton button, const QImage& picture);
    TQZTimeLine* m_owner;
    QImage m_playForward, m_playBackward, m_playForwardDown, m_playBackwardDown;
};

// The message of the data worker's hand-over to the window thread.
inline constexpr uint32_t kTimeLineDataMessage = 0x0400; // WM_USER
// A duration as the long time format shows it ("h:nn:ss", hours beyond a day counted on).
QString TimeLineDurationText(int64_t milliseconds);
// The locale's time separator; "hh:nn:ss" and the short date of a UTC time in local time.
QString TimeLineTimeSeparator();
QString TimeLineLocalTimeText(TUTCTime time);
QString TimeLineLocalDateText(TUTCTime time);

class TQZTimeLine : public QWidget, public IQZShellTimeLine {
    Q_OBJECT
  public:
    // The export range selection: present from the Export button until the range is complete or cancelled
    // (and through the export started from it). Its creation disables stop and play and makes the Export
    // button "Cancel"; its end undoes that.
    class TExportControl {
      public:
        explicit TExportControl(TQZTimeLine* owner);
        ~TExportControl();
        TExportControl(const TExportControl&) = delete;
        TExportControl& operator=(const TExportControl&) = delete;

        // Set by the export's progress page; clearing it erases the marker.
        void SetFollow(bool follow);
        bool GetFollow() const { return m_follow; }
        // One progress step of the export of a camera: while following, a green line (XOR) across every
        // selected channel of that camera at the time's y; the view follows the time.
        void ProgressMarker(const TGUID& subDeviceID, TUTCTime time);
        // The export dialog's range: both ends, in order.
        void SetRange(TUTCTime start, TUTCTime end);

        TUTCTime StartTime = 0;
        // The chosen end, or the provisional end at the pointer while only the start is chosen.
        TUTCTime EndTime = 0;
        bool StartChosen = false;
        bool EndChosen = false;
        int MarkerY = -1;
        TGUID MarkerChannel;

      private:
        TQZTimeLine* m_owner;
        bool m_follow = false;
    };
    explicit TQZTimeLine(QWidget* parent = nullptr);
    ~TQZTimeLine() override;

    // --- What the main frame and the playback manager call ---
    QWidget* GetWidget() override { return this; }
    // Both drop-downs get the zoom drop-down's glyph, the play buttons their normal glyphs; then SetTime,
    // the ranges and a repaint.
    void Init(TUTCTime time) override;
    // Stops the refresh timer and the data worker, and waits for the worker while serving the dispatcher (a
    // worker blocked in its hand-over then ends instead of dead-locking).
    void Done() override;
    // SetCurrentTime unless the user drags: time pushed from outside is then ignored.
    void SetTime(TUTCTime time) override;
    void SetShowExportButton(bool show) override;
    bool GetShowExportButton() const { return m_showExportButton; }
    void SetEnableAutomaticRefresh(bool enable) override;
    bool GetEnableAutomaticRefresh() const { return m_enableAutomaticRefresh; }
    // The width becomes count x 21 + 29.
    void SetVisibleChannelCount(int32_t count) override;
    int32_t GetVisibleChannelCount() const { return m_visibleChannelCount; }
    bool TimeLineDragging() const { return m_dragging; }
    bool IsTimeEditing() const { return m_timeEditing; }
    TQZTimeLineButtonProperties& Buttons() { return m_buttons; }

    // Moves the time; fires OnDateTimeChange also for an unchanged time (not when the time was 0 before).
    void SetCurrentTime(TUTCTime time);
    TUTCTime GetCurrentTime() const { return m_currentTime; }
    // 0..6; other values are ignored. Re-applies the current time, so OnDateTimeChange fires.
    void SetZoom(int32_t index);
    int32_t GetZoom() const { return m_zoom; }
    int32_t GetSpeed() const { return m_speed; }
    int32_t SecondsPerPixel() const;
    // Milliseconds between two refreshes: seconds per pixel x the zoom's refresh factor.
    int32_t RefreshInterval() const;

    // A column at the end (position -1 or past the end) or at a position, the following ones one column to
    // the right. A GUID already present is ignored.
    void AddChannel(const std::string& name, const std::string& category, int32_t position, const TGUID& id);
    // Unknown GUIDs are ignored; a selected channel clears the selection (OnSubDeviceSelect with GUID_NULL).
    void RemoveChannel(const TGUID& id);
    // Selects only that channel (GUID_NULL or an unknown GUID clears); fires OnSubDeviceSelect.
    void SelectChannel(const TGUID& id);
    std::vector<TGUID> GetSelectedChannels() const;
    // Raises "Channel not found" for an unknown GUID.
    std::string GetChannelName(const TGUID& id) const;
    // Disabled shows "Connection lost" and hides every channel.
    void SetConnected(bool connected);
    bool GetConnected() const { return m_connected; }
    // Fires OnButtonClick first when asked; then shows the running direction.
    void SetPlayState(bool backward, bool fire);
    void SetStopState(bool fire);
    bool IsPlaying() const { return m_playing; }
    void SetButtonHint(TQZTimeLineButton button, const std::string& text);
    // 4 x seconds per pixel back for a positive delta, forward for a negative one; then OnMouseWheel.
    void MouseWheelScroll(QPoint point, int32_t delta);
    // The main window's move or resize begins and ends: external time is ignored meanwhile, and the end makes
    // every channel reload.
    void EnterSizeMove();
    void ExitSizeMove();
    // Frees the worker's queued items; then every channel asks again for what it shows.
    void ReloadAllChannels();
    // The refresh timer's tick: every channel's refresh piece goes to the worker.
    void RefreshTimerTimer();
    // Scrolls the bitmaps and ranges by whole pixels and asks for the uncovered margins.
    void ScrollBySeconds(int64_t seconds);

    // --- The data worker ---
    // One work item per channel piece, stamped with the current UTC time and resolution, queued in order.
    void QueueDataRequest(const TQZTimeLineDataRequest& request);
    void QueuePieces(const std::vector<TQZTimeLineDataChannelRequest>& pieces);
    // The hand-over on the window thread (code 0: answered, 1: no longer needed).
    void HandleDataResponse(TQZGetDataThreadObject& item, int32_t code);
    // Worker thread: whether an item is still worth asking for (from the view last published).
    bool WorkerItemNeeded(const TQZGetDataThreadObject& item);
    TQZTimeLineRequestDataEvent DataRequestHandler() const { return OnDataRequest; }
    // What the worker reads of the timeline: enabled, cached range, resolution, visible channels.
    void PublishWorkerView();
    const TQZDispatcherPtr& Dispatcher() const { return m_dispatcher; }
    const TQZDispatchTargetPtr& DispatchTarget() const { return m_dispatchTarget; }
    TQZWorkerThread* Worker() const { return m_worker.get(); }
    // The colour of a density byte of a kind: the background for 0, else the palette entry
    // round(v / (seconds per pixel x 3) x 180), at most 179.
    QRgb DataColor(uint8_t value, int kind) const;
    // A channel paints itself into the back buffer, which goes to the screen.
    void PaintChannel(TQZTimeLineChannel* channel);

    // --- Interaction ---
    void ExportButtonClick();
    TExportControl* ExportControl() const { return m_exportControl.get(); }
    // Ends the export selection (the control goes) and repaints.
    void CancelExportSelection();
    // The hover box's lines: the hover time, and during export selection what to click.
    QStringList HoverLines() const;
    QRect HoverBox() const;
    // Opens and ends the time editor over the date box.
    void StartTimeEditing();

    // --- Geometry and state, for the channels and for tests ---
    TQZTimeLineRange VisibleRange() const { return m_visible; }
    TQZTimeLineRange CachedRange() const { return m_cached; }
    // SecondsBetween(time, visible start) div p + area top (signed, rounded towards minus infinity).
    int TimeToY(TUTCTime time) const;
    TUTCTime YToTime(int y) const;
    // The bitmap row of a time in the cached range.
    int CacheRow(TUTCTime time) const;
    const TQZTimeLineRect& DateBox() const { return m_dateBox; }
    const TQZTimeLineRect& ChannelArea() const { return m_channelArea; }
    TQZTimeLineRect RulerStrip() const;
    int CurrentTimeY() const { return m_currentTimeY; }
    int ColumnsThatFit() const { return m_columnsThatFit; }
    int FirstVisibleChannel() const { return m_firstVisible; }
    // Channels shown from the first visible one: min(count - first, columns that fit).
    int VisibleColumnCount() const;
    int ChannelCount() const { return int(m_channels.size()); }
    TQZTimeLineChannel* Channel(int index) const;
    TQZTimeLineChannel* FindChannel(const TGUID& id) const;
    const TQZTimeLinePalette& Palette(int kind) const { return m_palettes[size_t(std::clamp(kind, 0, 2))]; }
    // The back buffer and the picture the screen shows (null until the control was first shown).
    const QImage& BackBuffer() const { return m_backBuffer; }
    const QImage& ScreenImage() const { return m_screen; }
    int HoverY() const { return m_hoverY; }
    bool HoverDrawn() const { return m_hoverDrawn; }

    // Paints everything into the back buffer and copies it to the screen.
    void Repaint();
    // Copies the back buffer to the screen picture, with the current-time line and the hover line.
    void RefreshScreen();
    // Erases the hover line and refreshes the screen.
    void HideHover();

    // --- Events ---
    TQZTimeLineChannelCheckEvent OnCheck;
    TQZTimeLineExportEvent OnExport;
    TQZTimeLineDragChangeEvent OnDragChange;
    TQZTimeLineMouseWheelEvent OnMouseWheel;
    TQZTimeLineSpeedChangeEvent OnSpeedChange;
    TQZTimeLineRequestDataEvent OnDataRequest;
    TQZTimeLineButtonClickEvent OnButtonClick;
    TQZTimeLineNotifyEvent OnRefreshImages;
    TQZTimeLineDateTimeChangeEvent OnDateTimeChange;
    TQZTimeLineChannelSelectEvent OnSubDeviceSelect;

    // --- Parts ---
    std::array<TQZTimeLineGlyphButton*, kTimeLineButtonCount> SpeedButtons{};
    TQZTimeLineGlyphButton* SpeedDropDown = nullptr;
    TQZTimeLineGlyphButton* ZoomDropDown = nullptr;
    QMenu* SpeedMenu = nullptr;
    QMenu* ZoomMenu = nullptr;
    TQZTimeLineGlyphButton* ExportButton = nullptr;
    QScrollBar* ScrollBar = nullptr;
    QLineEdit* TimeEditor = nullptr;
    QTimer* RefreshTimer = nullptr;

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateButtons();
    void CreateMenus();
    void HandleCreated();
    void CreateBackBuffer();
    // The layout steps: width, date box, channel area, columns, ranges; then the buttons' places.
    void ComputeLayout();
    void PlaceButtons();
    void RecomputeRanges();
    void RestartRefreshTimer();
    void ButtonClick(TQZTimeLineButton button);
    void ZoomMenuClick(int32_t index);
    void SpeedMenuClick(int32_t speed);
    void ScrollBarChange(int value);
    void UpdateScrollBar();
    // Places the columns from the first visible index on and shows or hides them.
    void UpdateChannels();
    void EndTimeEditing();
    void FireSubDeviceSelect();
    void PaintBackBuffer();
    void DrawHover(QPainter& painter);
    void DrawExportMarker();
    void StartDragging();
    void StopDragging();
    void DragMove(QPoint at);
    void MoveChannel(QPoint at);
    void ChannelClick(QPoint at, bool ctrl);
    void ExportRangeClick(QPoint at);
    TQZTimeLineChannel* ChannelAt(QPoint at) const;
    void ScrollChannels(int by);

    TQZTimeLineButtonProperties m_buttons;
    int32_t m_zoom = 0;
    int32_t m_speed = 1;
    TUTCTime m_currentTime = 0;
    TQZTimeLineRange m_visible;
    TQZTimeLineRange m_cached;
    std::vector<std::unique_ptr<TQZTimeLineChannel>> m_channels;
    std::vector<TQZTimeLineChannel*> m_selection; // at most 4, in selection order
    int m_firstVisible = 0;
    int m_columnsThatFit = 0;
    TQZTimeLineRect m_dateBox;
    TQZTimeLineRect m_channelArea;
    int m_currentTimeY = 0;
    bool m_handleCreated = false;
    // Whether the site is connected (SetConnected); the widget's effective enabled state also follows its
    // parents.
    bool m_connected = true;
    bool m_playing = false;
    bool m_dragging = false;
    bool m_hoverDrawn = false;
    int m_hoverY = -1;
    TUTCTime m_hoverTime = 0;
    bool m_timeEditing = false;
    TUTCTime m_editStartTime = 0;
    bool m_showExportButton = true;
    bool m_enableAutomaticRefresh = true;
    int32_t m_visibleChannelCount = 8;
    bool m_painting = false;
    std::array<TQZTimeLinePalette, 3> m_palettes;
    QImage m_backBuffer;
    QImage m_screen;

    // Interaction.
    bool m_rightDown = false;
    QPoint m_dragPoint;
    uint32_t m_lastDragTick = 0;
    bool m_moveArmed = false;
    uint32_t m_lastMoveTick = 0;
    std::unique_ptr<TExportControl> m_exportControl;

    // The data worker and its hand-over.
    struct TWorkerView {
        bool Enabled = true;
        TQZTimeLineRange Cached;
        int32_t SecondsPerPixel = 1;
        std::vector<TGUID> Visible;
    };
    std::mutex m_viewLock;
    TWorkerView m_view;
    TQZDispatcherPtr m_dispatcher;
    TQZDispatchTargetPtr m_dispatchTarget;
    TQZThreadPtr<TQZWorkerThread> m_worker;
};

// The main frame's time line factory: the timeline with the default glyphs.
std::function<IQZShellTimeLine*(QWidget* parent)> TimeLineFactory();
// Installs TimeLineFactory() as the main frame's time line (MainFormFactories().TimeLine).
void InstallTimeLine();
