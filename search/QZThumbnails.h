#pragma once
// The event-image browser: the events of a query result as a vertically scrolling grid of still pictures,
// one per event, on a page's screen panel. The page hands it the result list (SetSource), keeps its own
// event list in step through OnSelect and SelectEvent, and empties the image cache when it is deactivated.
//
// Input: the panel's mouse (press, drag to scroll, release to select, double click to open the event in
// playback), the main window's wheel (scrolls 158 pixels per notch with easing; with Ctrl it zooms), the
// vertical scroll bar, and the fast menu of three zoom items in a 54-pixel strip at the left. The scroll
// animation runs on a 20 ms timer (AnimationTimerTick; tests drive it).
//
// The browser has a playback manager of its own (never the process-wide one), made through the program's
// hook (search/QZThumbnailServices). The pictures come from an image source (IQZThumbnailImageSource): by
// default the image thread with its cache (search/QZThumbnailImages). Each thumbnail is drawn as its own
// texture plus its animated tint; borders and the menu separator go through two fixed line batches.
//
// UI thread only; StartTimer may be called from any thread and is passed to the UI thread (dropped when the
// browser is gone by then); GetItem, GetItemCount and GetZoomLevel may be called from the image thread.
#include <QPointer>
#include <QScrollBar>

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/QZList.h"
#include "search/QZThumbnailChannel.h"
#include "search/QZThumbnailServices.h"
#include "shell/window/MainFrm.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "video/QZDirectXTypes.h"
#include "video/QZFastZoom.h"

class QObject;
class QTimer;
class TQZDirectX;

using IQZEventSourceList = IQZInt64InterfaceList<IQZEvent>;
using IQZEventSourceListPtr = std::shared_ptr<IQZEventSourceList>;

// The browser's background; a page paints its panel in it while it has no browser.
constexpr uint32_t kThumbnailsBackground = 0xFF202020;

// A browser's panel while its page has no browser (before the first query, after a result is cleared):
// painted in the browser's background through a swap chain of its own, so it never shows what lay on the
// screen before. The panel's device window is drawn only when asked; nothing else paints it. The page hands
// the panel to a new browser with Release (the browser makes its own swap chain and painter) and takes it
// back with Restore once the browser is gone.
class TQZEmptyThumbnailPanel {
  public:
    explicit TQZEmptyThumbnailPanel(TQZScreenPanel* panel);
    ~TQZEmptyThumbnailPanel();
    TQZEmptyThumbnailPanel(const TQZEmptyThumbnailPanel&) = delete;
    TQZEmptyThumbnailPanel& operator=(const TQZEmptyThumbnailPanel&) = delete;

    void Paint();
    void Release();
    void Restore();

  private:
    void ReleaseSwapChain();

    TQZScreenPanel* m_panel;
    int m_swapChainId = -1;
    bool m_painting = false;
};

class TQZThumbnails {
  public:
    using TSelectProc = std::function<void(int32_t index)>;
    // The scroll bar's codes.
    enum class TScrollCode { LineUp, LineDown, PageUp, PageDown, Position, Track, Top, Bottom, EndScroll };

    static constexpr float kThumbWidth = 200.0f, kThumbHeight = 150.0f;
    static constexpr float kMenuWidth = 54.0f;
    static constexpr int32_t kKeyGroupLimit = 3, kEventListSize = 100;
    static constexpr int kTimerInterval = 20;

    // lookup: how the grid finds an event's camera and detector (empty members: the camera registry's).
    TQZThumbnails(TQZDirectX* directX, TSelectProc onSelect, IQZEventSourceListPtr source,
                  TQZScreenPanel* panel, TQZThumbnailLookup lookup = {});
    ~TQZThumbnails();
    TQZThumbnails(const TQZThumbnails&) = delete;
    TQZThumbnails& operator=(const TQZThumbnails&) = delete;

    // ---- What the pages call.
    // Nil is ignored; otherwise the grid is emptied and rebuilt from the first row. The selection, the zoom
    // level and the image cache stay.
    void SetSource(IQZEventSourceListPtr source);
    void SelectEvent(int32_t index);
    void ClearImageCache();
    // The page showing the browser is left: the image cache is emptied unless the installed answer keeps it.
    void PageLeft();

    // ---- Inside the browser and for its grid.
    int32_t GetItemCount() const;
    IQZEventPtr GetItem(int32_t index) const;
    bool IsValidIndex(int32_t index) const { return index >= 0 && index < GetItemCount(); }
    bool HasSource() const { return bool(Source()); }
    // The frame handler of every camera the grid subscribes: hands frames to the image source while the
    // browser lives.
    TQZThumbnailFrameProc FrameHandler();
    void AddAnimator(const IQZThumbnailAnimatorPtr& animator);
    // Any thread.
    void StartTimer();
    void ScrollBy(bool flushRequests, float dy);
    void FlushImageRequests();
    void ReloadImages();
    void Render();
    // Line batches of the render pass: lines with a colour alpha below 255 go to the translucent batch.
    // Vertices beyond a batch's room are dropped for this pass.
    static constexpr int32_t kOpaqueLineRoom = 600, kTranslucentLineRoom = 300;
    void AddLine(TQZVector2 p1, TQZVector2 p2, uint32_t color);
    void AddGradientLine(TQZVector2 p1, TQZVector2 p2, uint32_t colorAtP2, uint32_t colorAtP1);
    void AddRectOutline(const TQZFloatRect& rect, uint32_t color);
    // Queues the menu separator and draws both batches (one draw call each).
    void FlushLines();
    int32_t GetLineVertexCount() const { return m_lineCount; }
    int32_t GetTranslucentLineVertexCount() const { return m_translucentLineCount; }
    // What the last FlushLines drew: draw calls and lines per batch (tests).
    struct TLineStats {
        int32_t DrawCalls = 0, OpaqueLines = 0, TranslucentLines = 0;
    };
    const TLineStats& GetLastLineStats() const { return m_lastLines; }
    void SetArea(const TQZFloatRect& rect);
    void SelectThumbnail(const IQZThumbnailFramePtr& frame);
    void ClearSelection();
    void ScrollToIndex(int32_t index);
    void UpdateHover(int x, int y);
    void UpdateScrollBarPosition();
    void ScrollBarScroll(TScrollCode code, int scrollPos);
    void Zoom(bool in);
    void ZoomOriginal();
    void BandwidthChanged(int32_t kind, int32_t kb);
    void AnimationTimerTick();

    // ---- Input (panel coordinates); the panel's events come here.
    void MouseDown(Qt::MouseButton button, int x, int y);
    void MouseMove(Qt::MouseButtons buttons, int x, int y);
    void MouseUp(Qt::MouseButton button, int x, int y);
    void MouseEnter();
    void MouseLeave();
    void DoubleClick();
    // The main window's wheel with the modifiers and the pointer in panel coordinates.
    void MouseWheel(int delta, Qt::KeyboardModifiers modifiers, QPoint panelPoint, bool& handled);

    // ---- Read access.
    double GetZoomLevel() const { return m_zoomLevel; }
    // How the grid finds an event's camera and detector (both members set).
    const TQZThumbnailLookup& Lookup() const { return m_lookup; }
    int32_t GetSelectedIndex() const { return m_selectedIndex; }
    float GetThumbWidth() const { return kThumbWidth; }
    float GetThumbHeight() const { return kThumbHeight; }
    const TQZFloatRect& GetArea() const { return m_area; }
    const TQZFloatRect& GetMenuArea() const { return m_menuArea; }
    const IQZThumbnailPlaybackPtr& GetPlaybackManager() const { return m_playbackManager; }
    IQZThumbnailImageSource* GetImageSource() const { return m_imageSource.get(); }
    TQZDirectX* GetDirectX() const { return m_directX; }
    TQZThumbnailChannel* GetChannel() const { return m_channel.get(); }
    const IQZThumbnailFramePtr& GetHoveredFrame() const { return m_hoveredFrame; }
    IQZThumbnailMenu* GetFastMenu() const { return m_fastMenu.get(); }
    QScrollBar* GetScrollBar() const { return m_scrollBar.data(); }
    TQZScreenPanel* GetPanel() const { return m_panel.data(); }
    bool IsTimerActive() const;
    bool IsScrolling() const { return m_scrolling; }
    bool IsPointerInside() const { return m_pointerInside; }
    int32_t GetAnimationCount() const { return int32_t(m_animations.size()); }
    // The scroll bar in the browser's terms: Max includes the page (positions Min .. Max - PageSize + 1).
    struct TScrollInfo {
        int Min = 0, Max = 0, PageSize = 0, Position = 0, SmallChange = 0, LargeChange = 0;
        bool Enabled = false;
    };
    const TScrollInfo& GetScrollInfo() const { return m_scroll; }
    int32_t GetRenderCount() const { return m_renderCount; }
    // The swap chain of the panel's window the browser draws into and presents (-1: none, the browser draws
    // into the device's current target).
    int GetSwapChainId() const { return m_swapChainId; }

    // The image source of every browser made from now on (empty: the image thread). Returns the procedure it
    // replaced.
    using TCreateImageSourceProc = std::function<IQZThumbnailImageSourcePtr(TQZThumbnails& browser)>;
    static TCreateImageSourceProc SetCreateImageSourceProc(TCreateImageSourceProc proc);
    // Opens a double-clicked event in playback (empty: the main window's display manager); UI thread.
    using TOpenEventProc = std::function<void(const IQZEventPtr& event)>;
    TOpenEventProc OpenEventProc;
    // Whether a page that is left keeps its browser's image cache (the program answers from the main window's
    // mode change); empty: the cache is emptied. Returns the procedure it replaced.
    static std::function<bool()> SetKeepImageCacheProc(std::function<bool()> proc);

  private:
    IQZEventSourceListPtr Source() const;
    class TEventFilter;
    friend class TEventFilter;
    void ComputeScrollBar();
    void ApplyScrollBar();
    int ScrollDistance(int position) const;
    void UnHover();
    void StartFade(uint32_t from, uint32_t to);
    void UpdateMenuItems();
    void ReloadImagesFromCache();
    void RenderPass();

    // The page may free its panel first.
    QPointer<TQZScreenPanel> m_panel;
    std::atomic<double> m_zoomLevel{85}; // read by the image thread
    TQZDirectX* m_directX;
    TQZMainFormEventsHandle m_registeredEvents = nullptr;
    int32_t m_bandwidthHandle = 0;
    TQZFloatRect m_area;
    bool m_destroying = false, m_pointerInside = false;
    bool m_leftDown = false, m_rightDown = false, m_middleDown = false;
    TQZVector2 m_currentPoint, m_targetPoint;
    QPoint m_pressPoint;
    bool m_scrolling = false, m_firstWheel = true;
    TQZFloatRect m_menuArea;
    std::unique_ptr<TQZThumbnailChannel> m_channel;
    IQZThumbnailPlaybackPtr m_playbackManager;
    IQZThumbnailFramePtr m_hoveredFrame;
    IQZThumbnailImageSourcePtr m_imageSource;
    int32_t m_selectedIndex = -1;
    QTimer* m_animationTimer = nullptr;
    TSelectProc m_onSelect;
    std::vector<IQZThumbnailAnimatorPtr> m_animations;
    QPointer<QScrollBar> m_scrollBar; // a child of the panel
    TScrollInfo m_scroll;
    // The image thread reads the items (its crops) while the page may change the source.
    mutable std::mutex m_sourceLock;
    IQZEventSourceListPtr m_source;
    // Made whole (registry defaults) before any frame is; never changed, so any thread reads it.
    const TQZThumbnailLookup m_lookup;
    IQZThumbnailMenuPtr m_fastMenu;
    std::unique_ptr<TEventFilter> m_eventFilter;
    // Queued calls (StartTimer from other threads) aim at this object; it goes with the browser, and Qt
    // drops what is still queued for it.
    std::unique_ptr<QObject> m_guard;
    int32_t m_renderCount = 0;
    int m_swapChainId = -1;
    struct TFrameRelay;
    std::shared_ptr<TFrameRelay> m_frameRelay;
    // The line batches, allocated once.
    std::vector<TQZScreenVertex> m_lineVertices, m_translucentLineVertices;
    int32_t m_lineCount = 0, m_translucentLineCount = 0;
    TLineStats m_lastLines;
};
