#pragma once
// The slide show: recorded stills of up to four cameras as rows along one zoomable, pannable time axis,
// drawn through a swap chain of its own on a screen panel. Above the rows: a ruler, a strip with the
// window's start, centre (the calendar button) and end times, and the preview. The rows are stacked from the
// bottom of the panel. Pictures are fetched through a private playback manager.
//
// Everything runs on the UI thread. What the slide show needs of the main window, the camera registry, the
// playback engine and timers comes through TQZSlideShowHost, so that tests run it without a main window.
#include <QCalendarWidget>
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZWheelNotches.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "playback/engine/QZClientPlaybackMgrBase.h"
#include "playback/slideshow/QZSlideShowAnimator.h"
#include "playback/slideshow/QZSlideShowChannel.h"
#include "playback/slideshow/QZSlideShowImages.h"
#include "shell/window/MainFrm.h"
#include "uikit/QZCallTimer.h"
#include "video/QZDirectXTypes.h"
#include "platform/gl/QZGLTypes.h"
#include "foundation/QZThreads.h"

class TQZDirectX;
class TQZFastZoom;
class TQZImageShader;
class TQZScreenPanel;
class TQZSlideShow;

// Colours (A8R8G8B8).
inline constexpr uint32_t kSlideShowDefaultAnimatorColor = 0xFF000000;
// What hovered and selected stills add to their picture.
inline constexpr uint32_t kSlideShowPreviewFrame = 0xFF808080;
inline constexpr uint32_t kSlideShowHoverColor = 0xFF808000, kSlideShowSelectedColor = 0xFF008000;
inline constexpr uint32_t kSlideShowRowColor = 0xFF35381D; // RGB 53, 56, 29
inline constexpr uint32_t kSlideShowFrameGrey = 0xFFC0C0C0;
inline constexpr uint32_t kSlideShowRowHighlight = 0xFF1636B4; // RGB 22, 54, 180
inline constexpr uint32_t kSlideShowBackground = 0xFF222413;   // RGB 34, 36, 19
inline constexpr uint32_t kSlideShowTimeText = 0xFFC0C0C0;
inline constexpr uint32_t kSlideShowStripLine = 0xFFFFFFFF;
inline constexpr uint32_t kSlideShowRulerLow = 0xFF606237; // RGB 96, 98, 55
inline constexpr uint32_t kSlideShowRulerHigh = 0xFFFFFF00;
inline constexpr uint32_t kSlideShowCalendarHotBack = 0xFF66693A, kSlideShowCalendarHotFrame = 0xFF848746;
inline constexpr uint32_t kSlideShowCalendarBack = 0xFF32341D, kSlideShowCalendarFrame = 0xFF505228;

// The factor of one zoom step (also the rows' split and merge factor).
inline constexpr double kSlideShowZoomFactor = 2.0;
// No zoom out beyond a window of 90 days, no zoom in below one of 5 s.
inline constexpr int64_t kSlideShowMaxZoomOutMs = 7'776'000'000LL;
inline constexpr int64_t kSlideShowMinZoomInMs = 5'000;
// The zoom animation of the ruler's window.
inline constexpr double kSlideShowZoomAnimationMs = 350;
inline constexpr int32_t kSlideShowMaxRows = 4;
inline constexpr uint32_t kSlideShowOpaqueVertices = 600, kSlideShowTranslucentVertices = 300;
inline constexpr int32_t kSlideShowAnimationMs = 20, kSlideShowRefreshMs = 1000;
// Requests waiting for the image thread, at most.
inline constexpr size_t kSlideShowMaxQueuedRequests = 2048;
// Pixels between the panel's sides and the time axis.
inline constexpr float kSlideShowAxisInset = 20;

// What a time window needs of its owner.
class IQZSlideShowWindowOwner {
  public:
    virtual ~IQZSlideShowWindowOwner() = default;
    virtual float WindowAreaWidth() const = 0;
    virtual float WindowStillWidth() const = 0;
};

// The time window that places the stills (and, as a copy that follows zoom changes with an animation, the
// ruler). Seconds per pixel = Zoom × 40.
struct TQZSlideShowTimeWindow {
    float Zoom = 1.0f;
    TUTCTime Start = 0;
    int64_t Margin = 0; // = FrameStep
    TUTCTime End = 0;
    const IQZSlideShowWindowOwner* Owner = nullptr;
    bool Zooming = false;
    double ZoomProgress = 0, TargetZoom = 0, StartZoom = 0;
    int64_t FrameStep = 0; // ms between two stills

    // round(W × Zoom × 40 × 1000) ms.
    int64_t Duration() const;
    // Zoom 1, centred on time.
    void Init(const IQZSlideShowWindowOwner* owner, TUTCTime time);
    void SetStart(TUTCTime start);
    // dx > 0 (dragging to the left) moves the window later.
    void Pan(float dx);
    void SetZoomKeepCentre(double zoom);
    // One zoom step, the centre kept; false when refused.
    bool ZoomStep(bool out);
    void StartZoomAnimation(double target);
    // Advances the zoom animation; true when it is done.
    bool AnimateZoom(uint32_t milliseconds);
};

// The slide show's links to the rest of the client. Empty members: the default (the main window when there
// is one, the camera registry, a playback engine made here, Qt timers).
struct TQZSlideShowHost {
    std::function<TQZMainFormEventsHandle(const TQZMainFormEvents&)> AddEventHandlers;
    std::function<void(TQZMainFormEventsHandle)> RemoveEventHandlers;
    std::function<int32_t(IQZShellBandwidthFrame::THandler)> AddBandwidthChangeHandler;
    std::function<void(int32_t)> RemoveBandwidthChangeHandler;
    // kind 0 monitoring, 1 playback; KB/s, -1 none chosen.
    std::function<int32_t(int32_t kind)> GetBandwidthSetting;
    // True (and the name) when the camera of the site is known.
    std::function<bool(const TGUID& siteID, const TGUID& cameraID, std::string& name)> FindCamera;
    // The private manager (without user interface, EventListSize 100, KeyGroupLimit 3).
    std::function<std::shared_ptr<IQZClientPlaybackManagerBase>()> CreatePlaybackManager;
    std::function<IQZCallTimerPtr()> CreateTimer;
    // The mouse position on the screen (the hover after an animation).
    std::function<QPoint()> CursorPos;
    // Sets the screen cursor while the preview's magnifier is on (-3) or off (0). Empty: the screen's.
    std::function<void(int cursor)> SetCursor;
    // The current UTC time (future stills).
    std::function<TUTCTime()> Now;
    // The working window while the first row joins the manager (text, or empty to end it).
    std::function<void(const std::string& status)> Working;
    // A random number from 0 to range - 1 (the zoom's staggered delays).
    std::function<int32_t(int32_t range)> Random;
    // True while the wheel belongs to the slide show: the main window in playback mode with the slide show
    // active.
    std::function<bool()> WheelAllowed;
    // Starts the drag of a row taken out of the panel at once (no threshold). The drag ends with the show's
    // DragFinished, dropped or not. Empty: rows are not dragged (a press on a title pans).
    std::function<void(TQZSlideShow&)> BeginDrag;
    // A double click on a still: the main window leaves the slide show (which frees it) and normal playback
    // goes to the time. Called from the event loop after the click's handler returned. Empty: the display
    // manager's slide show is ended only.
    std::function<void(TUTCTime time)> ReturnToPlayback;
    // The name of a site (empty when unknown): the preview's caption.
    std::function<std::string(const TGUID& siteID)> SiteName;
    // The camera tree's in-use mark of a row's camera (set while the row exists).
    std::function<void(const TGUID& cameraID, bool inUse)> MarkCameraInUse;
    // False: no image thread is made; requests stay queued (tests that look at the queue).
    bool ImageThread = true;
};
// The maker of a slide show's private playback manager (a host without one gets a bare playback engine).
using TQZSlideShowPlaybackManagerMaker = std::function<std::shared_ptr<IQZClientPlaybackManagerBase>()>;

class TQZSlideShow : public IQZSlideShowWindowOwner {
  public:
    class TGetImageThread;
    TQZSlideShow(TQZDirectX* device, TUTCTime startTime, const TQZFloatRect& area, TQZScreenPanel* panel,
                 TQZSlideShowHost host = {});
    ~TQZSlideShow() override;
    TQZSlideShow(const TQZSlideShow&) = delete;
    TQZSlideShow& operator=(const TQZSlideShow&) = delete;

    // Nil when four rows exist (or the camera has a row already). Index -1: at the end.
    IQZSlideShowChannelPtr AddChannel(const TGUID& siteID, const TGUID& cameraID, bool showConnecting,
                                      bool wakeThread, int32_t index, const std::string& name);
    // Puts a row into the list at index (-1: 0).
    void InsertChannel(const IQZSlideShowChannelPtr& channel, int32_t index);
    IQZSlideShowChannelPtr GetChannel(int32_t index) const;
    int32_t ChannelCount() const { return int32_t(m_channels.size()); }
    // The first row whose band or title holds the point; -1 when none.
    int32_t ChannelAtPoint(QPointF point) const;
    int32_t GetDropIndex(QPointF point) const;

    TUTCTime GetCentreTime() const { return (m_window.Start + m_window.End) / 2; }
    TUTCTime XToTime(float x) const;
    // Against the window given (default: Window).
    double TimeToX(TUTCTime time) const { return TimeToX(m_window, time); }
    double TimeToX(const TQZSlideShowTimeWindow& window, TUTCTime time) const;
    double SpanToPixels(const TQZSlideShowTimeWindow& window, int64_t span) const;

    // Hands the queued requests to the image thread (counted also without one).
    void WakeImageThread();
    // The handler every row gives the private manager: frames that arrive on the image thread while it
    // locates go to the stills waiting for them; others are ignored.
    void FrameArrived(const TGUID& cameraID, const TQZPlaybackEvent& event);
    // Runs the call on the image thread and waits, serving the UI thread's queued calls meanwhile (the
    // private manager is only ever driven from that thread); at once without an image thread. The wait goes
    // through the server waiter (input held, no Cancel), the working window naming what.
    void RunOnImageThread(const std::string& what, const std::function<void()>& call);
    bool OnImageThread() const;
    // Requests sent more than 20 s ago without an answer: their stills show their neighbours' pictures.
    void TimeoutTimerTick();
    // Runs the call on the UI thread (at once when called there); dropped once the show is going.
    void PostToUIThread(std::function<void()> call);
    // Locates made by the image thread.
    int32_t LocateCount() const;
    // The frame step as the calling thread may read it (the image thread's copy off the UI thread).
    int64_t CurrentFrameStep() const { return OnImageThread() ? m_threadMargin.load() : m_window.FrameStep; }
    bool HasImageThread() const { return bool(m_imageThread); }
    // A still asks for its picture.
    void QueueStill(const qzslideshow::TQZSlideShowFramePtr& still);
    qzslideshow::TImageRequests<qzslideshow::TQZSlideShowFramePtr>& Requests() { return m_requests; }
    qzslideshow::TImageCache& Cache() { return m_cache; }
    TUTCTime Now() const { return m_host.Now(); }
    int32_t Random(int32_t range) const { return range > 0 ? m_host.Random(range) : 0; }
    void ShowWorking(const std::string& status) const {
        if (m_host.Working) m_host.Working(status);
    }
    void MarkCameraInUse(const TGUID& cameraID, bool inUse) const {
        if (m_host.MarkCameraInUse) m_host.MarkCameraInUse(cameraID, inUse);
    }
    void StartAnimationTimer();
    void AddMovingElement(const IQZSlideShowAnimatorPtr& element);
    void AddFadingElement(const IQZSlideShowAnimatorPtr& element);
    bool IsMoving(const IQZSlideShowAnimatorPtr& element) const;

    IQZDataPtr SaveChannels() const;
    void LoadChannels(const IQZDataPtr& data);

    // Lays the rows out; with gapIndex ≠ -1 that place stays empty and is given back in gapRect.
    void Layout(bool wakeThread, int32_t gapIndex, TQZFloatRect* gapRect = nullptr);
    void SetArea(const TQZFloatRect& rect);
    void Render(bool clear);
    void Present();

    // Line batches of one picture: drawn by FlushLines with one call per array.
    void AddLine(QPointF p1, QPointF p2, uint32_t colour1, uint32_t colour2);
    void AddRectangle(const TQZFloatRect& rect, uint32_t colour);
    void FlushLines();

    // The timers' work (called by the timers; tests call them directly).
    void AnimationTimerTick();
    void RefreshTimerTick();
    // The main window's wheel handler: over the preview's picture it zooms the magnifier, over the rows'
    // area one zoom step of the time axis (delta <= 0 out).
    void MouseWheel(int delta, bool& handled);
    // The window was zoomed from old: the ruler follows with an animation, the rows split or merge.
    void ZoomChanged(const TQZSlideShowTimeWindow& old, bool out);
    // The panel's mouse (panel coordinates). A press of the left button starts panning; moves while it is
    // down pan the time axis.
    void MouseDown(Qt::MouseButton button, QPointF point);
    void MouseMove(QPointF point, Qt::MouseButtons buttons);
    void MouseUp(Qt::MouseButton button, QPointF point);
    bool IsPanning() const { return m_panning; }
    // Drag and drop of rows (panel coordinates). DragOver: accepted while fewer than four rows show; the
    // dragged row takes the place under the point, the others make room. A camera dragged in from elsewhere
    // becomes the dragged row on its first accepted DragOver.
    bool DragOver(QPointF point);
    bool DragOverCamera(QPointF point, const TGUID& siteID, const TGUID& cameraID, const std::string& name);
    // Dropped on the panel: the dragged row joins the rows at the drop place.
    void DragDrop();
    // After every drag: a row dragged and not dropped here is gone with its camera and its cached pictures.
    void DragFinished();
    // The mouse left the panel.
    void MouseLeave();
    // A double click on the hovered still returns to playback at its picture's time (after the handler).
    void DoubleClick();
    // The still the preview shows (the hovered one while none is selected), its caption and its rectangle.
    const qzslideshow::TQZSlideShowFramePtr& PreviewStill() const { return m_previewStill; }
    const std::string& PreviewCaption() const { return m_previewCaption; }
    const TQZFloatRect& PreviewRect() const { return m_previewRect; }
    // A new picture cross-fades over the previous one in 200 ms (progress 0..1).
    bool PreviewFading() const { return m_previewFading; }
    double PreviewFadeProgress() const { return m_previewFade; }
    // The magnifier over the preview: on while the mouse is over the previewed picture (the left button up);
    // it shows the picture decoded at full size.
    void PreviewMouseMove(QPointF point, Qt::MouseButtons buttons);
    void UpdateMagnifier(QPointF point);
    void HideMagnifier();
    // A wheel turn over the previewed picture zooms the magnifier (delta < 1 out); false elsewhere.
    bool PreviewMouseWheel(int delta, QPointF point);
    // Whether the point is over the previewed picture, where the wheel zooms the magnifier.
    bool PreviewZoomable(QPointF point) const;
    // Draws the preview alone (with the magnifier) and presents it.
    void PresentPreview();
    bool MagnifierOn() const { return m_magnifierOn; }
    TQZFastZoom* Magnifier() const { return m_magnifier.get(); }
    // The month calendar under the centre time's button (a child of the panel; without a panel none).
    void ShowCalendar();
    void HideCalendar();
    bool CalendarVisible() const;
    QCalendarWidget* Calendar() const { return m_calendar.data(); }
    // A click on the calendar at pos (calendar coordinates): a day moves the window there, keeping the
    // centre's local time of day; a click on the title and navigation part does nothing.
    void CalendarClick(int year, int month, int day, QPoint pos);
    // The window's centre moves to the local date, at the old centre's local time of day; the rows refill.
    void MoveToDate(int year, int month, int day);
    const IQZSlideShowChannelPtr& DraggedChannel() const { return m_draggedChannel; }
    // The hover follows the mouse (force: the still under it is hovered again even when it is the same).
    void UpdateHover(QPointF point, bool force = false);
    // A press and release at one place: the still under the mouse becomes the selected one.
    void ClickStill(QPointF point);
    void ClearSelection(QPointF point);
    const qzslideshow::TQZSlideShowFramePtr& HotStill() const { return m_hotStill; }
    const qzslideshow::TQZSlideShowFramePtr& SelectedStill() const { return m_selectedStill; }
    const IQZSlideShowChannelPtr& HotChannel() const { return m_hotChannel; }
    bool CalendarButtonHot() const { return m_calendarButtonHot; }
    bool MovedSinceDown() const { return m_movedSinceDown; }

    // Read-outs for drawing and tests.
    const TQZSlideShowTimeWindow& Window() const { return m_window; }
    TQZSlideShowTimeWindow& Window() { return m_window; }
    const TQZSlideShowTimeWindow& RulerWindow() const { return m_rulerWindow; }
    TQZSlideShowTimeWindow& RulerWindow() { return m_rulerWindow; }
    const TQZFloatRect& Area() const { return m_area; }
    float StillWidth() const { return m_stillWidth; }
    float StillHeight() const { return m_stillHeight; }
    float TitleHeight() const { return m_titleHeight; }
    TQZDirectX* Device() const { return m_device; }
    int TitleFont() const { return m_titleFont; }
    int SwapChainId() const { return m_swapChain; }
    int32_t DropIndex() const { return m_dropIndex; }
    const TQZFloatRect& CalendarButton() const { return m_calendarButton; }
    const std::shared_ptr<IQZClientPlaybackManagerBase>& PlaybackManager() const { return m_playbackManager; }
    bool AnimationTimerRunning() const { return m_animationTimer && m_animationTimer->IsRunning(); }
    uint32_t OpaqueLineCount() const { return m_opaqueCount; }
    uint32_t TranslucentLineCount() const { return m_translucentCount; }
    // Line-list draws and image-thread wakes so far.
    int32_t LineDrawCalls() const { return m_lineDrawCalls; }
    int32_t ImageThreadWakes() const { return m_imageThreadWakes; }
    // The texts of the ruler labels drawn in the last picture, left to right per level.
    const std::vector<std::pair<int, std::string>>& RulerLabels() const { return m_rulerLabels; }
    // The local x of every ruler mark of the last picture, with its level.
    const std::vector<std::pair<int, double>>& RulerMarks() const { return m_rulerMarks; }

    // IQZSlideShowWindowOwner
    float WindowAreaWidth() const override { return m_area.Width; }
    float WindowStillWidth() const override { return m_stillWidth; }

  private:
    void DeviceReset();
    void RemoveAllChannels();
    void DrawRuler(const TQZSlideShowTimeWindow& window, float y);
    void DrawStrip(float top);
    void RenderPreview(const TQZFloatRect& rect);
    void ShowPreview(const qzslideshow::TQZSlideShowFramePtr& still);
    // Hover on (HotStill) and off.
    void SelectFrame();
    void DeSelectFrame();
    // The panel's mouse events.
    void PanelMouse(QEvent* event);
    void FadeStill(const qzslideshow::TQZSlideShowFramePtr& still, uint32_t from, uint32_t to, double speed);
    QPointF CursorInPanel() const;
    // The panel's cursor: the hand over the calendar button and while panning, the four arrows on a row's
    // title, else the arrow (the magnifier hides the screen's cursor by itself).
    void SetPanelCursor(Qt::CursorShape shape);
    void SelectFont(int id);

    TQZSlideShowHost m_host;
    TQZScreenPanel* m_panel = nullptr;
    TQZDirectX* m_device = nullptr;
    TQZMainFormEventsHandle m_mainFormHandlers = nullptr;
    int32_t m_bandwidthHandler = 0;
    bool m_bandwidthHandlerSet = false;
    TQZFloatRect m_area;
    std::atomic<bool> m_destroying{false};
    // A start of the animation timer is posted to the UI thread and has not run yet.
    std::atomic<bool> m_animationStartPending{false};
    float m_titleHeight = 12;
    TQZSlideShowTimeWindow m_window, m_rulerWindow;
    TQZFloatRect m_calendarButton;
    bool m_calendarButtonHot = false;
    std::vector<IQZSlideShowChannelPtr> m_channels; // display order, keyed by camera
    float m_stillWidth = 0, m_stillHeight = 0;
    int32_t m_dropIndex = -1;
    std::shared_ptr<IQZClientPlaybackManagerBase> m_playbackManager;
    bool m_dragOver = true;
    IQZSlideShowChannelPtr m_draggedChannel;
    bool m_panning = false, m_movedSinceDown = false, m_dragEntering = true;
    QPointer<QCalendarWidget> m_calendar;
    qzslideshow::TQZSlideShowFramePtr m_previewStill, m_previewPrevious;
    // The magnifier (zoom factor 0.5 of the preview) and the full-size picture it enlarges, of that still.
    std::unique_ptr<TQZFastZoom> m_magnifier;
    std::unique_ptr<TQZImageShader> m_magnifierShader;
    qzslideshow::TQZSlideShowFramePtr m_magnifierStill;
    bool m_magnifierOn = false;
    double m_previewFade = 1;
    bool m_previewFading = false;
    std::string m_previewCaption;
    TQZFloatRect m_previewRect;
    // The parts of a wheel notch not turned into a step yet.
    TQZWheelNotches m_wheelNotches;
    qzslideshow::TQZSlideShowFramePtr m_hotStill, m_selectedStill;
    IQZSlideShowChannelPtr m_hotChannel;
    QPointF m_lastMouse;
    IQZCallTimerPtr m_animationTimer, m_refreshTimer;
    std::vector<IQZSlideShowAnimatorPtr> m_movingElements, m_fadingElements;
    int m_titleFont = -1, m_rulerFont = -1, m_textFont = -1, m_glyphFont = -1;
    int m_swapChain = -1;
    std::vector<TQZScreenVertex> m_opaqueLines, m_translucentLines;
    uint32_t m_opaqueCount = 0, m_translucentCount = 0;
    int32_t m_lineDrawCalls = 0, m_imageThreadWakes = 0;
    std::vector<std::pair<int, std::string>> m_rulerLabels;
    std::vector<std::pair<int, double>> m_rulerMarks;
    QPointer<QObject> m_panelFilter;
    qzslideshow::TImageRequests<qzslideshow::TQZSlideShowFramePtr> m_requests;
    qzslideshow::TImageCache m_cache;
    IQZCallTimerPtr m_timeoutTimer;
    // The window's ends as the image thread sees them (set on the UI thread at every wake).
    std::atomic<TUTCTime> m_threadStart{0}, m_threadEnd{0};
    std::atomic<int64_t> m_threadMargin{0};
    // Guards the row list against the image thread's reading of the rows' cameras.
    mutable std::recursive_mutex m_channelsLock;
    // Lives as long as the show; its calls to the UI thread check it.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<TGetImageThread, TQZThreadDeleter> m_imageThread;
};
