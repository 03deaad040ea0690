/*
 * Gives a device a widget to draw into, and draws an enlarging box over the picture under the
 * cursor. TQZScreenPanel hands Qt's events on to callbacks. TQZFastZoom works in two steps: Update
 * turns a cursor position into the box, the part of the picture to show and the cursor state, and
 * Render draws from those fields. Render first saves the back buffer under the box;
 * RestoreBackground finds the place again from BoxRect, so it has to run before the next Update
 * moves the box. Surfaces and textures are held as ids in the global QZDirectXResources.
 */
#include "video/QZFastZoom.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <cmath>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

using namespace qzgl;

// ---------------------------------------------------------------------------------------------------------
// Screen panel

TQZScreenPanel::TQZScreenPanel(QWidget* owner) : QWidget(owner) {
    resize(100, 100);
    // The device draws into the panel's own window; Qt paints nothing of it.
    setAttribute(Qt::WA_NativeWindow);
    // Goes with the panel's null paintEngine, which keeps Qt's own buffering out of the way.
    // Without a system background nothing is erased before OnPaint draws, which would show as
    // flicker.
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
}

// The ratio is stored first, because the resize event carries the present size as both old and new
// size and serves only to run the resize handling again under the new ratio. updateGeometry then
// tells the layouts that the panel and its direct child widgets may want another size.
void TQZScreenPanel::SetAspectRatio(float value) {
    m_aspectRatio = value;
    QResizeEvent event(size(), size());
    QCoreApplication::sendEvent(this, &event);
    updateGeometry();
    for (QObject* child : children())
        if (auto* widget = qobject_cast<QWidget*>(child)) widget->updateGeometry();
}

void TQZScreenPanel::CheckMouseLeave() {
    m_leaveRequested = false;
    try {
        if (!OnMouseLeave) return;
        // The real cursor position decides, not the event that led here, so a leave event with the
        // cursor still inside calls nothing.
        QPoint cursor = QCursor::pos();
        QRect screenRect(mapToGlobal(QPoint(0, 0)), size());
        // QRect::right() is left + width - 1, hence the + 1. A panel at x 100 with width 50 has
        // right() 149, so 101 to 149 count as inside, while 100, its first column, already counts
        // as outside. Rows work alike.
        bool strictlyInside = cursor.x() > screenRect.left() && cursor.x() < screenRect.right() + 1 &&
                              cursor.y() > screenRect.top() && cursor.y() < screenRect.bottom() + 1;
        if (!strictlyInside) OnMouseLeave();
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
}

void TQZScreenPanel::paintEvent(QPaintEvent*) {
    if (OnPaint) OnPaint();
}

// The base handler, which would ignore the event, is not called, so keys stay accepted here and do
// not go on to the parent widget. A held key arrives repeatedly, as auto-repeat is not filtered
// out.
void TQZScreenPanel::keyPressEvent(QKeyEvent* event) {
    if (OnKeyDown) OnKeyDown(event->key());
}

void TQZScreenPanel::keyReleaseEvent(QKeyEvent* event) {
    if (OnKeyUp) OnKeyUp(event->key());
}

void TQZScreenPanel::leaveEvent(QEvent*) {
    CheckMouseLeave();
}

void TQZScreenPanel::mouseMoveEvent(QMouseEvent* event) {
    // Qt reports the leave by itself; the flag only mirrors the one request per stay.
    m_leaveRequested = true;
    // The base class ignores the event, which lets the move go on to the parent widget.
    QWidget::mouseMoveEvent(event);
}

void TQZScreenPanel::dragEnterEvent(QDragEnterEvent* event) {
    if (OnDragEnter) OnDragEnter(int(event->position().x()), int(event->position().y()));
}

void TQZScreenPanel::dragLeaveEvent(QDragLeaveEvent*) {
    CheckMouseLeave();
}

bool TQZScreenPanel::focusNextPrevChild(bool next) {
    // With NeedArrowKeys the panel keeps the arrow keys (tab still moves on).
    return QWidget::focusNextPrevChild(next);
}

// ---------------------------------------------------------------------------------------------------------
// Magnifier

namespace {
constexpr int kZoomTextureSize = 256;
constexpr int kMaxBoxWidth = 200, kMaxBoxHeight = 150;

// Qt keeps override cursors on a stack, so each set needs exactly one restore. Update passes the
// same value again and again; the flag lets only changes through, so -3, -3, 0 gives one set and
// one restore. It is static and thus shared by the magnifiers that use this default.
void SetScreenCursor(int cursor) {
    // Override cursors need a GUI application; with a plain QCoreApplication, or none, nothing is
    // done.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    static bool hidden = false;
    if (cursor == -3 && !hidden) {
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        hidden = true;
    } else if (cursor != -3 && hidden) {
        QGuiApplication::restoreOverrideCursor();
        hidden = false;
    }
}

bool Enabled() {
    return HasDirectXFunction(DirectXFunctions, dxfFastZoom);
}
} // namespace

TQZFastZoom::TQZFastZoom(TQZDirectX* device, bool sizeByPane, double scale, TQZCursorProc setCursor)
    : Device(device), SizeByPane(sizeByPane), Scale(scale),
      m_setCursor(setCursor ? std::move(setCursor) : TQZCursorProc(SetScreenCursor)) {
    // The surface holds the largest box plus one pixel on each side, 202 by 152, which is the most
    // that BackgroundRect can ask for.
    if (Device && QZDirectXResources)
        QZDirectXResources->CreateRenderTarget(Device, kMaxBoxWidth + 2, kMaxBoxHeight + 2, AdapterFormat, 0,
                                               0, false, BackgroundSurfaceId);
}

TQZFastZoom::~TQZFastZoom() {
    // The list holds pointers the magnifier does not own, so clearing it deletes no renderer.
    Detectors.clear();
    if (QZDirectXResources) {
        QZDirectXResources->ReleaseSurface(BackgroundSurfaceId);
        QZDirectXResources->ReleaseTexture(ZoomTextureId);
    }
}

// The result tells whether the magnifier is enabled, not whether the level changed: at 32 it is
// still true. A new level shows after the next active Update, which works out SourceSize from it.
bool TQZFastZoom::ZoomIn() {
    if (!Enabled()) return false;
    ZoomLevel = std::min(32, ZoomLevel + 1);
    return true;
}

bool TQZFastZoom::ZoomOut() {
    if (!Enabled()) return false;
    ZoomLevel = std::max(0, ZoomLevel - 1);
    return true;
}

void TQZFastZoom::PlaceMagnifier(int x, int y) {
    // By pane, the box is the picture's shown size times Scale, up to the maximum: a picture 320
    // wide at Scale 0.5 gets a box 160 wide.
    if (SizeByPane)
        BoxSize = QPoint(std::min(kMaxBoxWidth, int(std::nearbyint(ImageRect.Width() * Scale))),
                         std::min(kMaxBoxHeight, int(std::nearbyint(ImageRect.Height() * Scale))));
    else
        BoxSize = QPoint(kMaxBoxWidth, kMaxBoxHeight);
    BoxOffset = QPoint(-(BoxSize.x() / 2), -(BoxSize.y() / 2));
    // The box is centred on the cursor, then pushed back from the picture's edges. With a picture
    // from 100 to 700 and a box 200 wide, cursor 120 gives 20 and so 100; cursor 650 gives 550,
    // whose right side 750 lies past 700, and so 500.
    int left = x + BoxOffset.x();
    if (left < ImageRect.Left)
        left = ImageRect.Left;
    else if (left + BoxSize.x() >= ImageRect.Right)
        left = ImageRect.Right - BoxSize.x();
    int top = y + BoxOffset.y();
    if (top < ImageRect.Top)
        top = ImageRect.Top;
    else if (top + BoxSize.y() >= ImageRect.Bottom)
        top = ImageRect.Bottom - BoxSize.y();
    BoxRect = {left, top, left + BoxSize.x(), top + BoxSize.y()};
}

void TQZFastZoom::CreateZoomTexture() {
    // An id of -1 means there is no texture yet, so repeated updates keep using the first one.
    if (ZoomTextureId == -1)
        QZDirectXResources->CreateTexture(Device, kZoomTextureSize, kZoomTextureSize, 1,
                                          D3DUSAGE_RENDERTARGET, AdapterFormat, D3DPOOL_DEFAULT,
                                          ZoomTextureId);
}

// While disabled this returns before touching a field or the cursor. With no source, or a cursor
// outside imageRect, the new state is still stored, but the default cursor is set and the result
// is false.
bool TQZFastZoom::Update(int x, int y, int sourceSurfaceId, const TQZRect* imageRect, const void* source,
                         const std::vector<TQZOverlayRenderer*>* detectors) {
    if (!Enabled()) return false;
    SourceSurfaceId = sourceSurfaceId;
    bool active = source && (!imageRect || PointInRect(*imageRect, x, y));
    if (!active) source = nullptr;
    // Only the pointers are copied, so the renderers have to stay alive until the next Update or
    // Hide replaces the list.
    Detectors = detectors ? *detectors : std::vector<TQZOverlayRenderer*>();
    Source = source;
    ImageRect = imageRect ? *imageRect : TQZRect{};
    if (imageRect) PlaceMagnifier(x, y);
    if (active) {
        CreateZoomTexture();
        double baseWidth = 0;
        if (OriginalSize.x() != 0 && OriginalSize.y() != 0) {
            baseWidth = OriginalSize.x();
        } else if (TQZDirectXSurface* surface = QZDirectXResources->GetSurface(SourceSurfaceId)) {
            baseWidth = surface->Width;
        }
        // At level 0 one picture pixel fills one box pixel: a picture 1600 wide shown 400 wide
        // gives 400 / 1600 * 200 = 50 panel pixels for a box 200 wide. The cap of box / 1.5, here
        // 133.3, keeps an enlargement of at least 1.5 when the picture is shown near or above its
        // own size. With no known width the cap alone decides.
        double sourceWidth = baseWidth > 0 ? ImageRect.Width() / baseWidth * BoxSize.x() : BoxSize.x();
        sourceWidth = std::min(BoxSize.x() / 1.5, sourceWidth);
        // Each level narrows the part by 5 percent, so level 32 leaves about 19 percent of the
        // width. The height follows at three quarters, the shape of the full 200 by 150 box.
        sourceWidth *= std::pow(0.95, ZoomLevel);
        SourceSize = QPointF(sourceWidth, sourceWidth * 0.75);
        float left = float(x - SourceSize.x() / 2), top = float(y - SourceSize.y() / 2);
        float right = left + float(SourceSize.x()), bottom = top + float(SourceSize.y());
        // At an edge the part is moved, not cut, so the enlargement stays the same: a left side of
        // 90 in a picture starting at 100 moves both sides by 10.
        if (left < ImageRect.Left) right += float(ImageRect.Left) - left, left = float(ImageRect.Left);
        if (top < ImageRect.Top) bottom += float(ImageRect.Top) - top, top = float(ImageRect.Top);
        if (right > ImageRect.Right) left -= right - float(ImageRect.Right), right = float(ImageRect.Right);
        if (bottom > ImageRect.Bottom)
            top -= bottom - float(ImageRect.Bottom), bottom = float(ImageRect.Bottom);
        // SourceRect is kept in fractions of the shown picture, so Render can apply it to the
        // surface's own pixel size. The minimum of 1 prevents a division by zero.
        float w = float(std::max(1, ImageRect.Width())), h = float(std::max(1, ImageRect.Height()));
        SourceRect =
            TQZFloatRect::Create((left - float(ImageRect.Left)) / w, (top - float(ImageRect.Top)) / h,
                                 (right - float(ImageRect.Left)) / w, (bottom - float(ImageRect.Top)) / h);
    }
    Cursor = active ? -3 : 0;
    m_setCursor(Cursor);
    return active;
}

// Going through Update with no source empties the detectors and ImageRect and gives back the
// default cursor. The texture is released even while the magnifier is disabled.
void TQZFastZoom::Hide() {
    Update(0, 0, -1, nullptr, nullptr, nullptr);
    if (QZDirectXResources) QZDirectXResources->ReleaseTexture(ZoomTextureId);
}

TQZRect TQZFastZoom::BackgroundRect() const {
    QSize monitor = Device ? QSize(int(Device->PresentParameters.BackBufferWidth),
                                   int(Device->PresentParameters.BackBufferHeight))
                           : QSize();
    if (Device && Device->BackBuffer)
        monitor = QSize(int(Device->BackBuffer->Width()), int(Device->BackBuffer->Height()));
    // One pixel more than the box on each side, cut at the back buffer: a box from 300 to 500
    // gives 299 to 501, and one starting at 0 stays at 0.
    return {std::max(0, BoxRect.Left - 1), std::max(0, BoxRect.Top - 1),
            std::min(monitor.width(), BoxRect.Right + 1), std::min(monitor.height(), BoxRect.Bottom + 1)};
}

void TQZFastZoom::RestoreBackground() {
    if (!Enabled() || !Device) return;
    TQZRect dest = BackgroundRect();
    if (dest.Width() <= 0 || dest.Height() <= 0) return;
    TQZRect source{0, 0, dest.Width(), dest.Height()};
    Device->StretchSurfaceToBackBuffer(BackgroundSurfaceId, &source, &dest, D3DTEXF_NONE);
}

void TQZFastZoom::Render(bool restoreAfter, bool withScene, bool present) {
    if (!Enabled() || !Device || !Device->Usable || !Device->GetDevice()) return;
    TQZDirectXSurface* source = QZDirectXResources->GetSurface(SourceSurfaceId);
    TQZDirectXSurface* background = QZDirectXResources->GetSurface(BackgroundSurfaceId);
    if (!source || !source->Surface || source->Width == 0 || source->Height == 0 || !background ||
        !background->Surface)
        return;
    TQZGLDevice* gl = Device->GetDevice();
    uint32_t filter = StretchRectFilter == 2   ? D3DTEXF_LINEAR
                      : StretchRectFilter == 1 ? D3DTEXF_POINT
                                               : D3DTEXF_NONE;
    // 1. Save what lies under the box.
    TQZRect saved = BackgroundRect();
    if (saved.Width() <= 0 || saved.Height() <= 0) return;
    TQZRect savedTo{0, 0, saved.Width(), saved.Height()};
    // Nothing is drawn unless the save has worked, or RestoreBackground would put back the wrong
    // pixels.
    if (!Device->BackBuffer ||
        Failed(gl->StretchRect(Device->BackBuffer, &saved, background->Surface, &savedTo, filter)))
        return;
    try {
        // Opaque drawing from here.
        Device->SetAlphaTest(false);
        Device->SetAlphaBlending(false);
        // 3. The source in picture pixels, rounded outwards, widened to even edges, clipped to the picture.
        float sw = float(source->Width), sh = float(source->Height);
        float fl = SourceRect.Left * sw, ft = SourceRect.Top * sh, fr = SourceRect.Right * sw,
              fb = SourceRect.Bottom * sh;
        int l = int(std::floor(fl)), t = int(std::floor(ft)), r = int(std::ceil(fr)), b = int(std::ceil(fb));
        float fracLeft = fl - float(l), fracTop = ft - float(t), fracRight = float(r) - fr,
              fracBottom = float(b) - fb;
        // The extra pixels give filtering real neighbours at the edges of the part. Taking two or
        // three makes the copy start and end on even columns: l = 10 takes 2 and starts at 8, l =
        // 5 takes 3 and starts at 2. At the picture's edge there may be fewer, so l = 1 takes 1
        // and starts at 0.
        int widenLeft = std::min(l % 2 == 0 ? 2 : 3, l);
        int widenRight = std::min(r % 2 == 0 ? 2 : 3, int(source->Width) - r);
        int widenTop = std::min(1, t), widenBottom = std::min(1, int(source->Height) - b);
        widenRight = std::max(0, widenRight), widenBottom = std::max(0, widenBottom);
        TQZRect copy{std::max(0, l - widenLeft), std::max(0, t - widenTop),
                     std::min(int(source->Width), r + widenRight),
                     std::min(int(source->Height), b + widenBottom)};
        // The copy goes in unscaled, so it may not be larger than the texture.
        copy.Right = std::min(copy.Right, copy.Left + kZoomTextureSize);
        copy.Bottom = std::min(copy.Bottom, copy.Top + kZoomTextureSize);
        if (copy.Width() <= 0 || copy.Height() <= 0) return;
        // The source copied into the zoom texture.
        TQZRect to{0, 0, copy.Width(), copy.Height()};
        TQZDirectXTexture* zoom = QZDirectXResources->GetTexture(ZoomTextureId);
        if (!zoom || !zoom->Texture) return;
        if (Failed(Device->StretchSurfaceToTexture(SourceSurfaceId, &copy, ZoomTextureId, &to, D3DTEXF_NONE)))
            return;
        // The zoom texture drawn into the box.
        Device->SetTexture(ZoomTextureId);
        Device->SetTextureAddressMode(D3DTADDRESS_CLAMP);
        float size = float(kZoomTextureSize);
        // The coordinates take the widening and rounding off again. With fl = 10.4 and fr = 89.5
        // the copy runs from 8 to 92 and is 84 wide: the left is (2 + 0.4) / 256, and the right
        // (84 - 2 - 0.5) / 256, which is 81.5 texels in, or picture column 89.5.
        TQZFloatRect tex =
            TQZFloatRect::Create((float(widenLeft) + fracLeft) / size, (float(widenTop) + fracTop) / size,
                                 (float(copy.Width()) - float(widenRight) - fracRight) / size,
                                 (float(copy.Height()) - float(widenBottom) - fracBottom) / size);
        // Quads cover whole pixels: their corners sit on pixel edges, half a pixel off the centres.
        TQZFloatRect box = TQZFloatRect::FromRect(BoxRect);
        Device->DrawQuadTexCoords(
            TQZFloatRect::Create(box.Left - 0.5f, box.Top - 0.5f, box.Right - 0.5f, box.Bottom - 0.5f), tex,
            0xFFFFFFFF);
    } catch (const std::exception& e) {
        DebugPrintException(e);
    }
    // 6. Overlays.
    Device->SetTextureAddressMode(D3DTADDRESS_WRAP);
    Device->SetTexture(-1);
    if (!Detectors.empty() && ImageRect.Width() != 0 && ImageRect.Height() != 0) {
        TQZViewport own = gl->GetViewport();
        gl->SetViewport(CreateViewPortFromRect(BoxRect));
        SetPaintPaperTextCoorGenerationDivider(3);
        // Exceptions are caught here so that the divider and the viewport are still put back
        // below. A detector that throws ends the drawing of those after it.
        try {
            TQZRenderData data =
                CreateRenderDataWithZoom(TQZFloatRect::FromRect(BoxRect), SourceRect, false, nullptr);
            for (TQZOverlayRenderer* detector : Detectors)
                if (detector) detector->DoRender(Device, data, nullptr);
        } catch (const std::exception& e) {
            DebugPrintException(e);
        }
        SetDefaultPaintPaperTextCoorGenerationDivider();
        gl->SetViewport(own);
    }
    // 7. The frame.
    Device->DrawRectangle(TQZFloatRect::FromRect(BoxRect), 0xFF808080, 1);
    // Presenting comes before the restore, so the box is shown while the back buffer goes back to
    // what it held without it.
    if (present) Device->Present(&BoxRect, &BoxRect);
    // The background the box covered, when asked.
    if (restoreAfter) RestoreBackground();
}

#include "moc_QZFastZoom.cpp"
