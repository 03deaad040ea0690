/*
 * Shows a video stream in a Qt control, through a graphics device where one can be had and through
 * QPainter otherwise. Frames are decoded on the delivering thread and queued under QueueLock; a
 * single pending call then has the UI thread drain the queue, refresh the overlays and ask for a
 * repaint. Painting works from the state this leaves behind: the uploaded picture, the display
 * detectors and the flags HasImage, WaitingDraw and CameraLost. CreateWnd, run on the first show,
 * picks the drawing route, and frames are turned away until it sets Ready. Mouse presses are
 * offered to the fast menu before the paper or the popup menu.
 */
#include "analytics/QZVideoMonitor.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analytics/QZPrivacyMasksInfo.h"
#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "platform/gl/QZGLFont.h"
#include "supportlib/qzimage.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

namespace {

// Guards g_hooks, which is reached through SetVideoMonitorHooks and GetVideoMonitorHooks.
std::mutex g_hooksLock;
TQZVideoMonitorHooks g_hooks;

constexpr int kSpeedMeterWindowMs = 2000;
constexpr uint32_t kCameraLostTint = 0x80FF0000;
constexpr int kFastMenuItemSize = 32;
// One more than the item size, which leaves a one-pixel gap between neighbouring items.
constexpr int kFastMenuItemStep = 33;

TQZFloatRect PixelQuad(const TQZRect& rect) {
    // Quads that cover whole pixels sit half a pixel up and left.
    return TQZFloatRect::Create(float(rect.Left) - 0.5f, float(rect.Top) - 0.5f, float(rect.Right) - 0.5f,
                                float(rect.Bottom) - 0.5f);
}

// Folds Qt's modifiers and held buttons into one bit set. Qt leaves the released button out of
// buttons() on a release, so a left release arrives without ssLeft while a left press carries it.
TQZShiftState ShiftOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    TQZShiftState shift = 0;
    if (modifiers & Qt::ShiftModifier) shift |= ssShift;
    if (modifiers & Qt::AltModifier) shift |= ssAlt;
    if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
    if (buttons & Qt::LeftButton) shift |= ssLeft;
    if (buttons & Qt::RightButton) shift |= ssRight;
    if (buttons & Qt::MiddleButton) shift |= ssMiddle;
    return shift;
}

// Returns false for buttons other than these three and leaves the output unset; the callers then
// drop the event, so extra mouse buttons reach neither the paper nor the mouse hooks.
bool ButtonOf(Qt::MouseButton qtButton, TQZMouseButton& button) {
    switch (qtButton) {
    case Qt::LeftButton:
        button = mbLeft;
        return true;
    case Qt::RightButton:
        button = mbRight;
        return true;
    case Qt::MiddleButton:
        button = mbMiddle;
        return true;
    default:
        return false;
    }
}

// The 32-bit bitmap of a picture; the picture itself (shared with the frame's cache) is never converted.
QImage BitmapOfPicture(const IQZImagePtr& picture) {
    // Only the pointer is copied here. A picture in another format is first duplicated through
    // SaveToQZMem, so that SetPixelFormat changes the duplicate.
    IQZImagePtr image = picture;
    if (image->GetPixelFormat() != kcr::kPixelFormatRGB) {
        image = CreateQZImageFromQZMem(picture->SaveToQZMem());
        image->SetPixelFormat(kcr::kPixelFormatRGB);
    }
    const int32_t width = image->GetDxInPixels(), height = image->GetDyInPixels();
    QImage bitmap(width, height, QImage::Format_RGB32);
    // Qt returns a null image when the size is empty or the allocation fails; the caller tests for
    // it before painting.
    if (bitmap.isNull()) return bitmap;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* target = bitmap.scanLine(y);
        // Copied row by row, since the two images may pad their rows differently. The source rows
        // must hold four bytes per pixel, which the conversion above provides for.
        std::memcpy(target, image->GetPtrOfPixelRow(y), size_t(width) * 4);
        for (int32_t x = 0; x < width; ++x)
            target[4 * x + 3] = 0xFF;
    }
    return bitmap;
}

} // namespace

void SetVideoMonitorHooks(TQZVideoMonitorHooks hooks) {
    std::lock_guard guard(g_hooksLock);
    g_hooks = std::move(hooks);
}

// Returns a copy, so callers run a hook after the lock is released; a hook may therefore install
// other hooks without blocking on itself.
TQZVideoMonitorHooks GetVideoMonitorHooks() {
    std::lock_guard guard(g_hooksLock);
    return g_hooks;
}

namespace {

// A DeviceFor hook takes precedence over the manager, even when it returns null. A null result,
// also the outcome of a failed lookup, makes CreateWnd fall back to painting with QPainter.
TQZDirectX* DeviceForControl(QWidget* control) {
    if (auto proc = GetVideoMonitorHooks().DeviceFor) return proc(control);
    if (!QZDirectXManager) return nullptr;
    try {
        return QZDirectXManager->GetByControl(control);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

bool HideCameraLostOption() {
    auto proc = GetVideoMonitorHooks().HideCameraLost;
    return proc && proc();
}

void DebuggerOutput(const std::string& text) {
    if (auto proc = GetVideoMonitorHooks().DebugOutput)
        proc(text);
    else
        OutputDebugPrint(text);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Paper options

TQZVirtualPaperMode TQZPaintPaperOptions::GetPaintPaperMode() const {
    // The options object keeps no copy of the mode or the object limit; both live in the paper, so
    // a change made directly on the paper shows up here as well.
    return m_monitor->GetPaper()->Mode;
}
void TQZPaintPaperOptions::SetPaintPaperMode(TQZVirtualPaperMode mode) {
    TQZVirtualPaper* paper = m_monitor->GetPaper();
    // The next click would start a figure of the new kind in place of the one being drawn: end that one
    // first, as its closing click would have.
    if (paper->Mode != mode) paper->FinishDrawnFigure();
    paper->Mode = mode;
}
int32_t TQZPaintPaperOptions::GetMaxPaintObject() const {
    return m_monitor->GetPaper()->MaxObjects;
}
void TQZPaintPaperOptions::SetMaxPaintObject(int32_t value) {
    m_monitor->GetPaper()->MaxObjects = value;
}

// ---------------------------------------------------------------------------------------------------------
// Fast menu

uint32_t TQZVideoMonitor::TFastMenuItem::Tint() const {
    // Colour is alpha, red, green, blue, with alpha fixed at half. An idle item gives 0x80808080
    // and a hovered one 0x80FFFFFF; a checked one loses green and blue, giving 0x80800000, or
    // 0x80FF0000 when hovered.
    const uint32_t red = Hovered ? 255 : 128;
    const uint32_t green = Checkable && Checked ? 0 : Hovered ? 255 : 128;
    return 0x80000000u | red << 16 | green << 8 | green;
}

bool TQZVideoMonitor::TFastMenuItem::Contains(int x, int y) const {
    // The edges do not count as inside: an item spanning 607 to 639 reacts to x from 608 to 638.
    return x > Rect.Left && x < Rect.Right && y > Rect.Top && y < Rect.Bottom;
}

TQZVideoMonitor::TFastMenuItem* TQZVideoMonitor::TFastMenu::Add(int texture, const std::string& name,
                                                                bool checked, TFastMenuClick onClick,
                                                                bool checkable) {
    auto item = std::make_unique<TFastMenuItem>();
    const int n = int(Items.size());
    const int w = Monitor->width(), h = Monitor->height();
    item->Checked = checked;
    item->OnClick = std::move(onClick);
    item->Menu = this;
    item->Checkable = checkable;
    item->Texture = texture;
    // Items line up from the bottom right corner towards the left. In a 640 by 480 control the
    // first gets 607, 447, 639, 479 and the second 574, 447, 606, 479. The place is worked out
    // once, from the control's size and the item count at this moment.
    item->Rect = {w - 1 - kFastMenuItemSize - kFastMenuItemStep * n, h - 1 - kFastMenuItemSize,
                  w - 1 - kFastMenuItemStep * n, h - 1};
    // Taken before the move, because the unique pointer is empty once the list owns the item. The
    // returned pointer is valid until the item is deleted or the menu is destroyed.
    TFastMenuItem* result = item.get();
    Items.emplace_back(name, std::move(item));
    return result;
}

// Removes the first entry of that name and destroys its item; an unknown name changes nothing.
void TQZVideoMonitor::TFastMenu::Delete(const std::string& name) {
    auto it =
        std::find_if(Items.begin(), Items.end(), [&](const auto& entry) { return entry.first == name; });
    if (it != Items.end()) Items.erase(it);
}

TQZVideoMonitor::TFastMenuItem* TQZVideoMonitor::TFastMenu::ItemAt(int x, int y) {
    for (auto& [name, item] : Items)
        if (item->Contains(x, y)) return item.get();
    return nullptr;
}

bool TQZVideoMonitor::TFastMenu::MouseDown(int x, int y) {
    TFastMenuItem* item = ItemAt(x, y);
    if (!item) return false;
    // Toggled before the click handler runs, so the handler reads the new state from the item it
    // is given.
    if (item->Checkable) item->Checked = !item->Checked;
    if (item->OnClick) item->OnClick(Monitor, item);
    return true;
}

// Updates the hover flag of each item and returns true only if one of them changed, which lets the
// control repaint on crossing an item's edge and not on every move.
bool TQZVideoMonitor::TFastMenu::MouseMove(int x, int y) {
    bool changed = false;
    for (auto& [name, item] : Items) {
        const bool hovered = item->Contains(x, y);
        changed |= hovered != item->Hovered;
        item->Hovered = hovered;
    }
    return changed;
}

bool TQZVideoMonitor::TFastMenu::MouseLeave() {
    bool changed = false;
    for (auto& [name, item] : Items) {
        changed |= item->Hovered;
        item->Hovered = false;
    }
    return changed;
}

void TQZVideoMonitor::TFastMenu::Render(TQZDirectX* directX) {
    directX->SetAlphaBlending(true);
    for (auto& [name, item] : Items) {
        directX->SetTexture(item->Texture);
        // The tint multiplies into the blending set up above, so hover and check states need no
        // textures of their own.
        directX->DrawQuad(PixelQuad(item->Rect), item->Tint());
    }
    directX->SetTexture(-1);
    directX->SetAlphaBlending(false);
}

// ---------------------------------------------------------------------------------------------------------
// Control

TQZVideoMonitor::TQZVideoMonitor(QWidget* owner)
    : QWidget(owner), m_intake(std::make_shared<TIntake>()),
      SpeedMeter(std::make_unique<TQZSpeedMeter>(kSpeedMeterWindowMs)),
      Paper(std::make_unique<TQZVirtualPaper>(this, pmPolygon)),
      PaintPaperOptions(std::make_unique<TQZPaintPaperOptions>(this)) {
    m_intake->Monitor = this;
    // Without tracking, Qt sends move events only while a button is held, and hovering over the
    // fast menu and the magnifier would not follow the pointer.
    setMouseTracking(true);
    PopupMenu = new QMenu(this);
    QAction* showFPS = PopupMenu->addAction("Show FPS");
    showFPS->setCheckable(true);
    // Connected to triggered and not toggled: SetShowFPS calls setChecked, which emits toggled but
    // not triggered, so the handler is not entered again.
    connect(showFPS, &QAction::triggered, this, [this](bool) { SetShowFPS(!m_showFPS); });
}

TQZVideoMonitor::~TQZVideoMonitor() {
    // No delivery runs from here on, and none still running reaches freed fields.
    {
        std::lock_guard guard(m_intake->Lock);
        m_intake->Monitor = nullptr;
    }
    std::lock_guard guard(QueueLock);
    Ready = false;
    DestroyWnd();
    FastMenu.reset();
    DisplayDetectors.clear();
    SpeedMeter.reset();
    if (!Queue.empty()) DebuggerOutput("REMAIN " + std::to_string(Queue.size()));
    Queue.clear();
    Paper.reset();
    PaintPaperOptions.reset();
    Zoom.reset();
    Shader.reset();
}

void TQZVideoMonitor::SetShowFPS(bool value) {
    m_showFPS = value;
    // Relies on the FPS action being the first in the menu; an action inserted before it would
    // receive the check mark instead.
    if (!PopupMenu->actions().isEmpty()) PopupMenu->actions().first()->setChecked(value);
    update();
}

TQZVideoFrameHandler TQZVideoMonitor::FrameHandler() {
    // The handler holds the intake weakly, so a stream that keeps the handler does not keep the
    // intake alive. The intake's lock is held for the whole delivery, which makes the destructor
    // wait for a running ReceiveFrame before it clears the Monitor pointer.
    std::weak_ptr<TIntake> weak = m_intake;
    return [weak](const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame, bool) {
        std::shared_ptr<TIntake> intake = weak.lock();
        if (!intake) return;
        std::lock_guard guard(intake->Lock);
        if (!intake->Monitor) return;
        try {
            intake->Monitor->ReceiveFrame(stream, frame);
        } catch (const std::exception& e) {
            // Logged and swallowed here, so a frame that fails to decode does not throw into the
            // code that delivers the stream.
            DebugPrintProcException(e);
        }
    };
}

void TQZVideoMonitor::SetVideoStream(const IQZVideoStreamPtr& stream) {
    VideoStream = stream;
}

void TQZVideoMonitor::ClearStream() {
    if (Paper) Paper->Clear();
    HasImage = false;
    CameraLost = true;
    // Together with HasImage being false, this makes the next paint show the waiting or logo
    // picture; DisplayFrame clears it when a frame arrives.
    WaitingDraw = true;
    VideoStream.reset();
    Picture.reset();
    if (Shader) Shader->ReleaseResources();
    // No real picture has this size, so the next frame fails the size comparison in
    // UpdateImageSize and has its resources created anew.
    ImageSize = {0, 0};
    update();
}

void TQZVideoMonitor::SetShowMotionInfo(bool value) {
    ShowMotionInfo = value;
    RequestMotionInfo(value);
    if (!value) {
        // The dialog's detector is no longer drawn (a fixed overlay such as the masks stays).
        auto it = std::find_if(DisplayDetectors.begin(), DisplayDetectors.end(),
                               [&](const auto& entry) { return entry.first == DetectorID; });
        if (it != DisplayDetectors.end() &&
            !(it->second->MotionInfo && !it->second->MotionInfo->CanDisable()))
            DisplayDetectors.erase(it);
    }
    update();
}

void TQZVideoMonitor::RequestMotionInfo(bool value) {
    // The engine is told only about changes; without a stream nothing is sent and
    // MotionInfoRequested keeps its value.
    if (!VideoStream || value == MotionInfoRequested) return;
    if (IQZVideoMonitoringPtr engine = ClientCameraVideoMonitoring())
        engine->SetMotionInfo(VideoStream, DetectorID, value);
    MotionInfoRequested = value;
}

void TQZVideoMonitor::AddFastMenuItem(int texture, const std::string& name, bool checked,
                                      TFastMenuClick onClick, bool checkable) {
    // The menu exists only after CreateWnd has run with EnableFastMenu set, so an item added
    // earlier is ignored. OnCreateWnd is the first point at which the owner can add items.
    if (FastMenu) FastMenu->Add(texture, name, checked, std::move(onClick), checkable);
}

void TQZVideoMonitor::DeleteFastMenuItem(const std::string& name) {
    if (FastMenu) FastMenu->Delete(name);
}

// ---------------------------------------------------------------------------------------------------------
// Window

void TQZVideoMonitor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_created) CreateWnd();
}

void TQZVideoMonitor::CreateWnd() {
    if (m_created) return;
    m_created = true;
    Picture.reset();
    // Without a validated video card no device is even asked for. Each condition that fails here
    // or below leaves DirectX null, and that null is what the rest of the class tests to choose
    // the QPainter route.
    TQZDirectX* device = DirectXValidated ? DeviceForControl(this) : nullptr;
    if (device && device->Usable && device->GetDevice() && QZDirectXResources) {
        // The device draws into the control's own window; Qt paints nothing of it.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        create();
        // The control's window stays as Qt made it (a raster window, possibly shown already): the device
        // presents into an OpenGL child window it lays over it. Destroying and re-making the window behind
        // the widget's back left the widget without paint events, so nothing drawn reached the screen.
        QWindow* window = windowHandle();
        const HRESULT made = QZDirectXResources->CreateMonitorSwapChain(device, window, SwapChain);
        if (Failed(made)) {
            DebugPrint(
                "TQZVideoMonitor: no swap chain for the control; the picture is painted without the device");
            SwapChain = -1;
        } else {
            // Set only once the swap chain exists, so a non-null DirectX also means that SwapChain
            // can be selected.
            DirectX = device;
            // The callback captures this and must be removed before the control goes away;
            // DestroyWnd does so with the stored token. It switches painting to the waiting
            // picture until the next frame has been displayed.
            m_notifyToken = DirectX->AddDeviceNotify(
                nullptr, [this](TQZDirectX*) { WaitingDraw = true; }, nullptr);
        }
    }
    if (EnableFastMenu) FastMenu = std::make_unique<TFastMenu>(this);
    if (DirectX) {
        Shader = std::make_unique<TQZImageShader>(DirectX);
        Zoom = std::make_unique<TQZFastZoom>(DirectX, false, 1.0);
    }
    // Queued frames are announced to the control itself; the handle only says the window exists.
    WindowHandle = 0;
    // From here ReceiveFrame accepts frames. The device, shader and magnifier are in place by now,
    // so the first queued frame finds them.
    Ready = true;
    if (OnCreateWnd) OnCreateWnd(this);
    // Kept in step with the control by resizeEvent. The clamp at zero stops a negative size from
    // wrapping to a huge unsigned one.
    Viewport = {0, 0, uint32_t(std::max(0, width())), uint32_t(std::max(0, height())), 0, 1};
    if (Paper) Paper->SetPaperRect(ClientRect());
}

void TQZVideoMonitor::DestroyWnd() {
    {
        std::lock_guard guard(QueueLock);
        Ready = false;
    }
    WindowHandle = -1;
    FastMenu.reset();
    if (DirectX) {
        // Comes before the device pointer is dropped, as that pointer is needed to unregister. The
        // magnifier and the shader were built on the device and are likewise released while it is
        // still set.
        DirectX->RemoveDeviceNotify(m_notifyToken);
        if (QZDirectXResources) QZDirectXResources->ReleaseSwapChain(SwapChain);
        Zoom.reset();
        Shader.reset();
        DirectX = nullptr;
    }
    SwapChain = -1;
}

void TQZVideoMonitor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Viewport = {0, 0, uint32_t(std::max(0, width())), uint32_t(std::max(0, height())), 0, 1};
}

QPaintEngine* TQZVideoMonitor::paintEngine() const {
    // Qt expects a null engine from a widget with WA_PaintOnScreen that is drawn by other means;
    // without a device the normal engine has to be returned for QPainter to work.
    return DirectX ? nullptr : QWidget::paintEngine();
}

// ---------------------------------------------------------------------------------------------------------
// Frames

void TQZVideoMonitor::ReceiveFrame(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame) {
    {
        // The lock is held for the checks and again for the push, but not for the decoding between
        // them, so the UI thread can take frames out of the queue meanwhile.
        std::lock_guard guard(QueueLock);
        if (!Ready || Pause || !stream || !frame) return;
        // When the queue is over its bound the new frame is dropped, not the oldest. The test is
        // "greater than", so with exactly kVideoMonitorQueueLimit frames waiting one more is still
        // accepted.
        if (int(Queue.size()) > kVideoMonitorQueueLimit) {
            ++m_dropped;
            // A dropped frame signals too, so that a drain is pending whenever the queue is full.
            PostQueueSignal();
            return;
        }
    }
    // Decoded here, off the UI thread; the frame's cache keeps the picture.
    if (frame->GetFrameType() != vftLossOfSignal) frame->GetImage(1, VideoPixelFormat, false);
    std::lock_guard guard(QueueLock);
    // Checked again because the window may have been destroyed or the monitor paused while the
    // frame was being decoded.
    if (!Ready || Pause) return;
    Queue.push_back({frame, stream});
    PostQueueSignal();
}

void TQZVideoMonitor::PostQueueSignal() {
    // At most one call waits: it drains everything queued by the time it runs, so a UI thread that falls
    // behind the stream costs dropped frames (the queue's bound), never a call per frame in Qt's event list.
    // A frame queued after the run cleared the flag posts the next call.
    if (m_signalPending.exchange(true)) return;
    // A queued call bound to the control: Qt drops it once the control is gone.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the drain. Cleared afterwards, a frame queued between the last peek
            // and the clearing would see the flag set, post nothing, and wait until another frame
            // came.
            m_signalPending.store(false);
            ProcessVideoItems();
        },
        Qt::QueuedConnection);
}

int TQZVideoMonitor::QueueCount() {
    std::lock_guard guard(QueueLock);
    return int(Queue.size());
}

bool TQZVideoMonitor::PeekVideoItem(TQZVideoItem& item) {
    std::lock_guard guard(QueueLock);
    if (Queue.empty()) return false;
    // Copies the front item and leaves it queued, so a frame being displayed still counts towards
    // the queue's bound. The lock is not held while the frame is processed.
    item = Queue.front();
    return true;
}

void TQZVideoMonitor::DeleteVideoItem() {
    std::lock_guard guard(QueueLock);
    // New frames are appended at the back, so a delivery during processing does not move the
    // peeked item away from the front.
    if (!Queue.empty()) Queue.erase(Queue.begin());
}

void TQZVideoMonitor::ProcessVideoItems() {
    TQZVideoItem item;
    while (PeekVideoItem(item)) {
        try {
            if (OnImageReceive) OnImageReceive(item.VideoStream, item.VideoFrame);
            if (!item.VideoFrame || item.VideoFrame->GetFrameType() == vftLossOfSignal) {
                // The last picture is kept: painting draws the camera-lost banner over it until
                // DisplayFrame clears the flag with the next real frame.
                CameraLost = true;
                update();
            } else {
                DisplayFrame(item.VideoFrame);
            }
        } catch (...) {
            // The failing frame is removed before the exception goes on, or the next drain would
            // peek the same frame and fail again. Frames behind it stay queued for the next
            // signal.
            item = {};
            DeleteVideoItem();
            throw;
        }
        item = {};
        DeleteVideoItem();
    }
}

void TQZVideoMonitor::DisplayFrame(const IQZVideoFramePtr& frame) {
    if (DirectX) {
        DirectX->CheckDeviceLost();
        // Must come before UpdateDetectors, which hands Shader->SurfaceId to the overlays: the
        // surface has to be the one made for this frame's size.
        UpdateImageSize(frame);
    }
    UpdateDetectors(frame);
    Picture = frame->GetImage(1, VideoPixelFormat, false);
    // With a device UpdateImageSize has already decided this; without one, having a picture is
    // enough.
    if (!DirectX) HasImage = Picture != nullptr;
    if (Shader && Picture && HasImage) Shader->UploadImage(Picture, false);
    CameraLost = false;
    WaitingDraw = false;
    // One sample per displayed frame, so dropped frames and lost-signal frames do not count
    // towards the rate.
    FrameRate = SpeedMeter->AddSample(1);
    // Qt merges pending updates: five queued frames handled in one drain normally lead to a single
    // paint, which shows the fifth.
    update();
}

void TQZVideoMonitor::UpdateImageSize(const IQZVideoFramePtr& frame) {
    IQZImagePtr picture = frame ? frame->GetImage(1, VideoPixelFormat, false) : nullptr;
    if (!picture || !Shader) {
        HasImage = false;
        return;
    }
    const QPoint size(picture->GetDxInPixels(), picture->GetDyInPixels());
    // Resources are kept while the size stays the same. A stream going from 1280 by 720 to 640 by
    // 480 fails the comparison and gets new ones.
    if (Shader->ResourcesOK && size == ImageSize) {
        HasImage = true;
        return;
    }
    ImageSize = size;
    Shader->ReCreateResources(size, false);
    HasImage = true;
}

void TQZVideoMonitor::UpdateDetectors(const IQZVideoFramePtr& frame) {
    const TQZVideoFrameMotionInfos infos = frame->GetMotionInfos();
    if (TQZBaseDisplayDetector::CanDrawMotionInfos()) {
        // The detector chosen by DetectorID is drawn on request; the loop below adds the others
        // that cannot be disabled, whatever ShowMotionInfo says.
        if (ShowMotionInfo) UpdateDetector(DetectorID, infos);
        for (int32_t i = 0; i < infos.GetCount(); ++i) {
            const TGUID id = infos.GetDetectorID(i);
            if (id == DetectorID) continue;
            IQZMotionInfoPtr info = infos.GetInfo(i);
            if (info && !info->CanDisable()) UpdateDetector(id, infos);
        }
    } else {
        // With motion drawing switched off, the privacy masks are the one overlay still refreshed
        // from the frame.
        UpdateDetector(PrivacyMasksDetectorID, infos);
    }
    // An overlay whose detector the frame no longer carries is not drawn on.
    std::erase_if(DisplayDetectors, [&](const auto& entry) { return infos.IndexOf(entry.first) < 0; });
}

void TQZVideoMonitor::UpdateDetector(const TGUID& detectorID, const TQZVideoFrameMotionInfos& infos) {
    auto it = std::find_if(DisplayDetectors.begin(), DisplayDetectors.end(),
                           [&](const auto& entry) { return entry.first == detectorID; });
    IQZMotionInfoPtr info = infos.GetInfoByID(detectorID);
    // A frame without info for this detector takes its overlay away, so old figures are not
    // painted over a newer picture.
    if (!info) {
        if (it != DisplayDetectors.end()) DisplayDetectors.erase(it);
        return;
    }
    // Passed on with every update, because the surface can change when the picture size does; -1
    // stands for no texture when there is no device.
    const int32_t texture = Shader ? Shader->SurfaceId : -1;
    if (it == DisplayDetectors.end())
        DisplayDetectors.emplace_back(detectorID, CreateDisplayDetector(detectorID, info, texture, DirectX));
    else
        it->second->Update(info, texture);
}

// Returns null when the detector has no overlay. DisplayDetectors keeps ownership, and the next
// frame may erase the entry, so the pointer should not be stored.
TQZBaseDisplayDetector* TQZVideoMonitor::GetDisplayDetector(const TGUID& detectorID) {
    for (auto& [id, detector] : DisplayDetectors)
        if (id == detectorID) return detector.get();
    return nullptr;
}

std::vector<TGUID> TQZVideoMonitor::GetDisplayDetectorIDs() const {
    std::vector<TGUID> ids;
    for (const auto& [id, detector] : DisplayDetectors)
        ids.push_back(id);
    return ids;
}

std::vector<TQZOverlayRenderer*> TQZVideoMonitor::PrivacyMaskRenderers() {
    std::vector<TQZOverlayRenderer*> renderers;
    if (TQZBaseDisplayDetector* masks = GetDisplayDetector(PrivacyMasksDetectorID))
        renderers.push_back(masks);
    return renderers;
}

// ---------------------------------------------------------------------------------------------------------
// Painting

void TQZVideoMonitor::paintEvent(QPaintEvent*) {
    Paint();
}

void TQZVideoMonitor::Paint() {
    if (DirectX)
        PaintWithDevice();
    else
        PaintWithoutDevice();
}

TQZRect TQZVideoMonitor::CameraLostRect() const {
    return GetOptimalRect(ClientRect(), 640, 96);
}

int TQZVideoMonitor::FontLineHeight() {
    if (DirectX && QZDirectXResources)
        if (TQZDirectXFont* font = QZDirectXResources->GetFont(DirectX->FontId))
            return std::abs(font->Height);
    return 16;
}

void TQZVideoMonitor::DrawStretched(int textureId, const TQZFloatRect& rect, uint32_t color) {
    DirectX->SetTexture(textureId);
    DirectX->DrawQuad(rect, color);
    DirectX->SetTexture(-1);
}

void TQZVideoMonitor::PaintWithDevice() {
    TQZDirectX* dx = DirectX;
    if (dx->CheckDeviceLost() == 2) return;
    TQZGLDevice* gl = dx->GetDevice();
    if (!gl) return;
    const TQZViewport savedViewport = gl->GetViewport();
    dx->SelectSwapChain(SwapChain);
    // Set after the swap chain is selected, as the selection itself resets the viewport.
    gl->SetViewport(Viewport);
    const TQZRect client = ClientRect();
    const TQZFloatRect clientQuad = PixelQuad(client);
    // Errors in the drawing or in the owner's hooks are caught inside the frame, so presenting it
    // and restoring the device's own target and viewport below still happen.
    try {
        // HasImage is false without usable picture resources; WaitingDraw covers a picture that
        // can no longer be relied on, as after a device notification or ClearStream.
        if (!HasImage || WaitingDraw) {
            dx->Clear(0xFF000000);
            dx->SetAlphaBlending(false);
            DrawStretched(NoCamera ? dx->CompanyLogoTextureId : dx->WaitingForRefreshTextureId, clientQuad,
                          0xFFFFFFFF);
            if (PaintPaperOptions->EnablePaintPaper) Paper->Paint(dx);
        } else {
            // The picture goes first and fills the whole client area, so no clear is needed. What
            // follows is layered upwards: detectors, the owner's drawing, the paper, the frame
            // rate and the magnifier.
            Shader->StretchToBackBuffer(TQZFloatRect::FromRect(client));
            const QPointF pictureSize(ImageSize.x(), ImageSize.y());
            // Maps the whole picture, 0 to 1 in both directions, onto the control without zoom. A
            // 640 by 480 control gives a destination reaching to 639 and 479.
            const TQZRenderData renderData =
                CreateRenderDataWithZoom(TQZFloatRect::Create(0, 0, float(width() - 1), float(height() - 1)),
                                         TQZFloatRect::Create(0, 0, 1, 1), false, &pictureSize);
            for (auto& [id, detector] : DisplayDetectors)
                detector->Render(renderData, nullptr);
            if (OnBeforePaint) OnBeforePaint(dx);
            if (PaintPaperOptions->EnablePaintPaper) Paper->Paint(dx);
            if (m_showFPS) {
                char text[32];
                // Two decimals, so a rate of 25 reads "25.00"; snprintf cuts a longer text to the
                // buffer.
                std::snprintf(text, sizeof(text), "%.2f", FrameRate);
                dx->DrawLabel(text, {0, 0, width(), FontLineHeight()}, DT_CENTER, true);
            }
            if (EnableZoom && MouseInside && Zoom) Zoom->Render(false, true, false);
        }
        if (FastMenu) FastMenu->Render(dx);
        // The banner needs a picture beneath it. With HasImage false the waiting or logo picture
        // is shown alone, even though ClearStream sets CameraLost.
        if (!HideCameraLostOption() && HasImage && CameraLost) {
            dx->SetAlphaBlending(true);
            DrawStretched(dx->CameraLostTextureId, PixelQuad(CameraLostRect()), kCameraLostTint);
            dx->SetAlphaBlending(false);
        }
        // Runs last and in both states, so the owner can draw above the menu and the banner.
        if (OnPaint) OnPaint(dx);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    const TQZRect shown = client;
    dx->Present(&shown, &shown);
    // Selecting a render target resets the viewport, so the device's own comes back last.
    dx->SelectBackBuffer();
    gl->SetViewport(savedViewport);
}

void TQZVideoMonitor::PaintWithoutDevice() {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!Picture) return;
    // Painted on a separate bitmap, so the masks drawn below do not end up in the picture shared
    // through the frame's cache.
    QImage bitmap = BitmapOfPicture(Picture);
    if (bitmap.isNull()) return;
    // The masks are the only overlay on this route. They are drawn in the bitmap's own pixels,
    // before scaling, so they stay on the same part of the picture at any control size.
    if (TQZBaseDisplayDetector* masks = GetDisplayDetector(PrivacyMasksDetectorID))
        if (auto info = std::dynamic_pointer_cast<IQZPrivacyMasksInfo>(masks->MotionInfo))
            info->DrawToBitmap(bitmap, CreateRenderData(TQZFloatRect::Create(0, 0, float(bitmap.width()),
                                                                             float(bitmap.height())),
                                                        false));
    // Stretches to the whole control without keeping the picture's proportions.
    painter.drawImage(rect(), bitmap);
}

QImage TQZVideoMonitor::ReadBackBuffer() {
    if (!DirectX || !QZDirectXResources) return QImage();
    TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(SwapChain);
    if (!chain || !chain->SwapChain) return QImage();
    QImage image = DirectX->GetDevice()->ReadSurface(chain->SwapChain->BackBuffer());
    // The back buffer need not have the control's size, so the result is cut to it. Without a
    // device or swap chain the method returns a null image.
    return image.copy(0, 0, width(), height());
}

// ---------------------------------------------------------------------------------------------------------
// Mouse

void TQZVideoMonitor::mousePressEvent(QMouseEvent* event) {
    TQZMouseButton button;
    if (!ButtonOf(event->button(), button)) return;
    MouseDown(button, ShiftOf(event->modifiers(), event->buttons()), int(event->position().x()),
              int(event->position().y()));
}

void TQZVideoMonitor::mouseReleaseEvent(QMouseEvent* event) {
    TQZMouseButton button;
    if (!ButtonOf(event->button(), button)) return;
    MouseUp(button, ShiftOf(event->modifiers(), event->buttons()), int(event->position().x()),
            int(event->position().y()));
}

void TQZVideoMonitor::mouseMoveEvent(QMouseEvent* event) {
    MouseMove(ShiftOf(event->modifiers(), event->buttons()), int(event->position().x()),
              int(event->position().y()));
}

void TQZVideoMonitor::wheelEvent(QWheelEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (MouseWheel(ShiftOf(event->modifiers(), event->buttons()), event->angleDelta().y(), pos))
        event->accept();
    else
        event->ignore();
}

void TQZVideoMonitor::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    MouseEnter();
}

void TQZVideoMonitor::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    MouseLeave();
}

void TQZVideoMonitor::MouseDown(TQZMouseButton button, TQZShiftState shift, int x, int y) {
    // A press on a menu item ends here; neither the paper nor OnMouseDown sees it.
    if (FastMenu && FastMenu->MouseDown(x, y)) {
        update();
        return;
    }
    // A right press normally opens the popup menu. It goes to the paper instead while a figure is
    // being drawn, or when Shift is held.
    const bool toPaper = button != mbRight || Paper->Drawing || (shift & ssShift);
    if (toPaper) {
        if (PaintPaperOptions->EnablePaintPaper && !PaintPaperOptions->DisableObjectCreating) {
            // A press can arrive at a point no move event has reported. The paper is moved there
            // first, so it handles the press with an up-to-date pointer position.
            if (QPoint(x, y) != LastMouse) Paper->MouseMove(shift, x, y);
            Paper->MouseDown(button, x, y, shift);
        }
    } else if (PopUpMenuEnabled) {
        const QPoint global = mapToGlobal(QPoint(x, y));
        if (auto popup = GetVideoMonitorHooks().Popup)
            popup(PopupMenu, global);
        else
            PopupMenu->popup(global);
    }
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TQZVideoMonitor::MouseUp(TQZMouseButton button, TQZShiftState shift, int x, int y) {
    // Not held back by DisableObjectCreating, unlike presses and moves, so the paper still learns
    // of the release if creating was disabled while the button was down.
    if (PaintPaperOptions->EnablePaintPaper) Paper->MouseUp(button, x, y, shift);
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TQZVideoMonitor::MouseMove(TQZShiftState shift, int x, int y) {
    // Stored first, because FollowMagnifier takes its position from LastMouse and not from an
    // argument.
    LastMouse = QPoint(x, y);
    FollowMagnifier();
    if (PaintPaperOptions->EnablePaintPaper && !PaintPaperOptions->DisableObjectCreating)
        Paper->MouseMove(shift, x, y);
    if (FastMenu && FastMenu->MouseMove(x, y)) update();
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

bool TQZVideoMonitor::MouseWheel(TQZShiftState shift, int wheelDelta, QPoint mousePos) {
    bool handled = false;
    if (EnableZoom && MouseInside && Zoom) {
        if (wheelDelta >= 1)
            Zoom->ZoomIn();
        else
            Zoom->ZoomOut();
        // The pointer has not moved, so the magnifier has to be refreshed here for the new zoom
        // step to become visible.
        FollowMagnifier();
        handled = true;
    }
    if (OnMonitorMouseWheel) OnMonitorMouseWheel(this, shift, wheelDelta, mousePos, handled);
    return handled;
}

void TQZVideoMonitor::MouseEnter() {
    MouseInside = true;
    if (PaintPaperOptions->EnablePaintPaper) setCursor(Qt::CrossCursor);
}

void TQZVideoMonitor::MouseLeave() {
    MouseInside = false;
    if (EnableZoom && Zoom) {
        Zoom->Hide();
        update();
    }
    if (FastMenu && FastMenu->MouseLeave()) update();
    if (PaintPaperOptions->EnablePaintPaper) unsetCursor();
}

void TQZVideoMonitor::FollowMagnifier() {
    // Covers the QPainter route, where Zoom and Shader are never created, and the time before the
    // first show.
    if (!Zoom || !EnableZoom || !Shader) return;
    const TQZRect client = ClientRect();
    // Handed over so the magnifier can apply the masks to its enlarged view; the list is empty
    // when the frame carries none.
    const std::vector<TQZOverlayRenderer*> masks = PrivacyMaskRenderers();
    Zoom->Update(LastMouse.x(), LastMouse.y(), Shader->SurfaceId, &client, this, &masks);
    update();
}

#include "moc_QZVideoMonitor.cpp"
