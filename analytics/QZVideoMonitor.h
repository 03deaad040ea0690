#pragma once
// The video control of the configuration dialogs: it takes a camera's live frames on the stream's thread,
// decodes them there, hands them to the UI thread through a bounded queue and draws them into its own swap
// chain with the overlays of the detectors the dialog asks for, a drawing paper for the dialog's figures, the
// frame rate, a magnifier, a one-item popup menu and an optional row of icon buttons (the fast menu). Without
// a usable rendering device it paints the picture (and the privacy masks) with QPainter.
//
// Frames reach the control only through the handler FrameHandler() gives: the handler holds the control
// weakly and its lock, so a control being destroyed first waits out a delivery in progress and afterwards
// nothing reaches it.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/QZMotionInfos.h"
#include "analytics/QZVirtualPaper.h"
#include "foundation/QZGuid.h"
#include "foundation/QZSpeedMeter.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"
#include "video/QZImageShader.h"
#include "video/core/QZVideoMonitoring.h"

class QMenu;
class TQZVideoMonitor;

using TQZOnVideoMonitorPaint = std::function<void(TQZDirectX* directX)>;
using TQZOnMonitorImageReceive =
    std::function<void(const IQZVideoStreamPtr& videoStream, const IQZVideoFramePtr& videoFrame)>;
// sender, shift state, wheel delta, mouse position, handled (in and out).
using TQZMonitorMouseWheelEvent =
    std::function<void(QObject* sender, TQZShiftState shift, int wheelDelta, QPoint mousePos, bool& handled)>;
using TQZMonitorMouseEvent =
    std::function<void(QObject* sender, TQZMouseButton button, TQZShiftState shift, int x, int y)>;
using TQZMonitorMouseMoveEvent = std::function<void(QObject* sender, TQZShiftState shift, int x, int y)>;

// The paper switches of a video control.
class TQZPaintPaperOptions {
  public:
    explicit TQZPaintPaperOptions(TQZVideoMonitor* monitor) : m_monitor(monitor) {}
    bool EnablePaintPaper = false;
    bool DisableObjectCreating = false;
    TQZVirtualPaperMode GetPaintPaperMode() const;
    // Another mode first finishes the trip wire or polygon still being drawn (FinishDrawnFigure).
    void SetPaintPaperMode(TQZVirtualPaperMode mode);
    int32_t GetMaxPaintObject() const;
    void SetMaxPaintObject(int32_t value);

  private:
    TQZVideoMonitor* m_monitor;
};

struct TQZVideoItem {
    IQZVideoFramePtr VideoFrame;
    IQZVideoStreamPtr VideoStream;
};

// The queue limit: a frame arriving while more than this many wait is dropped.
inline constexpr int kVideoMonitorQueueLimit = 16;
inline constexpr int kVideoMonitorMaxZoomLevel = 32;

// What the control needs of the program: the device of the monitor that shows it, the program option
// "HideCameraLost", the popup menu's display and the debugger output. The defaults take the device manager's
// device, 0, QMenu::popup and the debug log; tests replace them.
struct TQZVideoMonitorHooks {
    std::function<TQZDirectX*(QWidget* control)> DeviceFor;
    std::function<bool()> HideCameraLost;
    std::function<void(QMenu* menu, QPoint globalPos)> Popup;
    std::function<void(const std::string& text)> DebugOutput;
};
void SetVideoMonitorHooks(TQZVideoMonitorHooks hooks);
TQZVideoMonitorHooks GetVideoMonitorHooks();

class TQZVideoMonitor : public QWidget {
    Q_OBJECT
  public:
    class TFastMenu;
    class TFastMenuItem;
    using TFastMenuClick = std::function<void(QObject* owner, TFastMenuItem* item)>;

    class TFastMenuItem {
      public:
        bool Checked = false;
        TFastMenuClick OnClick;
        bool Hovered = false;
        TFastMenu* Menu = nullptr;
        bool Checkable = false;
        int Texture = -1;
        TQZRect Rect;
        // The tint of the item's texture: ARGB(128, R, G, G), R by hover, G 0 for a checked checkable item.
        uint32_t Tint() const;
        // Strictly inside.
        bool Contains(int x, int y) const;
    };

    class TFastMenu {
      public:
        explicit TFastMenu(TQZVideoMonitor* monitor) : Monitor(monitor) {}
        // Placed from the control's size now: the n-th item fills the bottom edge from the right.
        TFastMenuItem* Add(int texture, const std::string& name, bool checked, TFastMenuClick onClick,
                           bool checkable);
        void Delete(const std::string& name);
        TFastMenuItem* ItemAt(int x, int y);
        // True when a click hit an item (it was handled).
        bool MouseDown(int x, int y);
        // True when the hover state changed.
        bool MouseMove(int x, int y);
        bool MouseLeave();
        void Render(TQZDirectX* directX);

        TQZVideoMonitor* Monitor;
        std::vector<std::pair<std::string, std::unique_ptr<TFastMenuItem>>> Items;
    };

    explicit TQZVideoMonitor(QWidget* owner = nullptr);
    ~TQZVideoMonitor() override;

    // ---- published ----
    bool Pause = false;
    bool GetShowFPS() const { return m_showFPS; }
    void SetShowFPS(bool value);
    bool EnableZoom = false;
    bool EnableFastMenu = false;
    bool PopUpMenuEnabled = true;
    TQZOnVideoMonitorPaint OnPaint, OnBeforePaint;
    std::function<void(QObject* sender)> OnCreateWnd;
    TQZOnMonitorImageReceive OnImageReceive;
    TQZMonitorMouseEvent OnMouseDown, OnMouseUp;
    TQZMonitorMouseMoveEvent OnMouseMove;
    TQZMonitorMouseWheelEvent OnMonitorMouseWheel;
    TQZPaintPaperOptions* GetPaintPaperOptions() { return PaintPaperOptions.get(); }

    // ---- operations ----
    // The handler a dialog gives the camera registry for the stream it opens for this control.
    TQZVideoFrameHandler FrameHandler();
    void SetVideoStream(const IQZVideoStreamPtr& stream);
    void ClearStream();
    void SetShowMotionInfo(bool value);
    void RequestMotionInfo(bool value);
    void AddFastMenuItem(int texture, const std::string& name, bool checked, TFastMenuClick onClick,
                         bool checkable);
    void DeleteFastMenuItem(const std::string& name);
    // Window creation: made on the first show; callable earlier (tests, dialogs that need the device).
    void CreateWnd();
    void DestroyWnd();
    // The paint message.
    void Paint();
    // The queue signal (message 0x40A): processes what the stream thread queued.
    void ProcessQueueSignal() { ProcessVideoItems(); }

    virtual bool PeekVideoItem(TQZVideoItem& item);
    virtual void DeleteVideoItem();
    virtual void UpdateImageSize(const IQZVideoFramePtr& frame);
    virtual void DisplayFrame(const IQZVideoFramePtr& frame);
    virtual void ProcessVideoItems();
    virtual void ReceiveFrame(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame);

    // State for the dialogs and tests.
    int QueueCount();
    int64_t DroppedFrames() const { return m_dropped; }
    bool UsesDevice() const { return DirectX != nullptr; }
    TQZVirtualPaper* GetPaper() { return Paper.get(); }
    TQZImageShader* GetShader() { return Shader.get(); }
    TQZFastZoom* GetZoom() { return Zoom.get(); }
    TFastMenu* GetFastMenu() { return FastMenu.get(); }
    QMenu* GetPopupMenu() { return PopupMenu; }
    TQZBaseDisplayDetector* GetDisplayDetector(const TGUID& detectorID);
    std::vector<TGUID> GetDisplayDetectorIDs() const;
    TQZRect CameraLostRect() const;
    TQZRect ClientRect() const { return {0, 0, width(), height()}; }
    // The swap chain's back buffer as shown after the last paint (a null image without a device).
    QImage ReadBackBuffer();

    // ---- fields ----
    double FrameRate = 0;
    int WindowHandle = -1;
    bool Ready = false;
    TQZDirectX* DirectX = nullptr;
    QPoint LastMouse;
    bool HasImage = false;
    TGUID DetectorID{};
    bool MouseInside = false;
    bool CameraLost = true;
    bool WaitingDraw = true;
    int SwapChain = -1;
    IQZVideoStreamPtr VideoStream;
    IQZImagePtr Picture;
    QPoint ImageSize{0, 0};
    bool ShowMotionInfo = false;
    bool MotionInfoRequested = false;
    bool NoCamera = false;

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QPaintEngine* paintEngine() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  public:
    // The mouse as the control's window gets it (the Qt events call these; tests call them directly).
    void MouseDown(TQZMouseButton button, TQZShiftState shift, int x, int y);
    void MouseUp(TQZMouseButton button, TQZShiftState shift, int x, int y);
    void MouseMove(TQZShiftState shift, int x, int y);
    bool MouseWheel(TQZShiftState shift, int wheelDelta, QPoint mousePos);
    void MouseEnter();
    void MouseLeave();

  private:
    struct TIntake {
        std::mutex Lock;
        TQZVideoMonitor* Monitor = nullptr;
    };
    void PostQueueSignal();
    void UpdateDetectors(const IQZVideoFramePtr& frame);
    void UpdateDetector(const TGUID& detectorID, const TQZVideoFrameMotionInfos& infos);
    void FollowMagnifier();
    std::vector<TQZOverlayRenderer*> PrivacyMaskRenderers();
    void PaintWithDevice();
    void PaintWithoutDevice();
    void DrawStretched(int textureId, const TQZFloatRect& rect, uint32_t color);
    int FontLineHeight();

    std::shared_ptr<TIntake> m_intake;
    std::recursive_mutex QueueLock;
    std::vector<TQZVideoItem> Queue;
    // A queue signal is posted and not yet run: one call drains the queue, however many frames came.
    std::atomic<bool> m_signalPending{false};
    int64_t m_dropped = 0;
    bool m_showFPS = false;
    bool m_created = false;
    int m_notifyToken = 0;
    std::unique_ptr<TQZImageShader> Shader;
    std::unique_ptr<TFastMenu> FastMenu;
    std::unique_ptr<TQZFastZoom> Zoom;
    TQZViewport Viewport;
    std::unique_ptr<TQZSpeedMeter> SpeedMeter;
    std::unique_ptr<TQZVirtualPaper> Paper;
    QMenu* PopupMenu = nullptr;
    std::vector<std::pair<TGUID, std::unique_ptr<TQZBaseDisplayDetector>>> DisplayDetectors;
    std::unique_ptr<TQZPaintPaperOptions> PaintPaperOptions;
};
