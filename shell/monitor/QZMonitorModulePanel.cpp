// The remote-monitor panel of TQZMonitorModule: the selected far monitor drawn small (rendered into a
// 640 x 480 target and shown stretched on the panel, or drawn with a painter without a device), and the
// layouts, views and cameras dropped on it.
#include <QEvent>
#include <QPainter>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/monitor/QZMonitorModule.h"
#include "shell/monitor/QZMonitorModuleFrame.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "video/QZDirectX.h"
#include "foundation/QZFontFamilies.h"

namespace {

// Painter colours of the panel without a device (VCL colours 0x00BBGGRR as QColors).
const QColor kPainterBack(64, 64, 64);
const QColor kPainterSilver(192, 192, 192);
// Fill of a highlighted pane whose Spot flag is set; a highlighted pane without the flag takes
// kPainterHighlight.
const QColor kPainterSpotHighlight(0, 0, 128);
const QColor kPainterHighlight(0, 92, 0);
// Fill of a pane without a camera. The highlight colours win over it, so an empty pane still shows
// that a drag is above it.
const QColor kPainterEmpty(128, 128, 128);
const QColor kPainterPane(92, 92, 92);

// Quads that cover whole pixels sit half a pixel up and left.
TQZFloatRect PixelQuadMonitorModulePanel(const TQZPixelRect& r) {
    // All four edges move, so the size stays: 0, 0, 640, 480 becomes -0.5, -0.5, 639.5, 479.5.
    // Direct3D 9 puts pixel centres on whole coordinates, and the shift lines the texels up with
    // them.
    return TQZFloatRect::Create(float(r.Left) - 0.5f, float(r.Top) - 0.5f, float(r.Right) - 0.5f,
                                float(r.Bottom) - 0.5f);
}

TQZRect ToRect(const TQZPixelRect& r) {
    return TQZRect{r.Left, r.Top, r.Right, r.Bottom};
}
QRect ToQRect(const TQZPixelRect& r) {
    // Right and Bottom lie just outside the rectangle, while QRect's corner points are both inside
    // it, hence the minus one: Left 0 and Right 320 give columns 0 to 319, a width of 320.
    return QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1));
}

bool HasCamera(const TQZLayoutItem& pane) {
    // A null camera GUID marks an empty pane. Both ways of drawing ask here, so they agree on
    // which panes are empty.
    return !IsNullGUID(pane.CameraID);
}

// RenderMonitor draws the tint only on empty or highlighted panes, so the plain tint never covers
// the picture of a camera.
uint32_t PaneTint(const TQZLayoutItem& pane, bool highlighted) {
    if (!highlighted) return kQZFarMonitorPaneTint;
    return pane.Spot ? kQZFarMonitorHighlightSpotTint : kQZFarMonitorHighlightTint;
}

// The default argument is evaluated where the function is called, so the log names the place that
// caught the exception and not this helper.
void LogDumpMonitorModulePanel(const std::exception& e,
                               std::source_location loc = std::source_location::current()) {
    DebugPrintProcException(e, loc);
    DumpException(&e);
}

// Paint events of the panel draw the selected monitor.
class TPanelPainter : public QObject {
  public:
    // Has no QObject parent: the module owns it through m_panelHooks. Qt drops an event filter
    // when the filter object is destroyed, so resetting that pointer is enough to detach it from
    // the panel.
    TPanelPainter(QWidget* panel, TQZMonitorModule* module) : m_module(module) {
        panel->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* panel = static_cast<QWidget*>(watched);
        try {
            // The picture is made in the panel's own size and can be drawn at 0, 0 unscaled. The
            // hover index goes in as the highlight, which is how a drag over the panel becomes
            // visible.
            const QImage picture =
                m_module->DrawMonitor(panel->width(), panel->height(), m_module->GetHoverPanelIndex());
            QPainter painter(panel);
            painter.drawImage(0, 0, picture);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        // The paint event is used up even after a logged exception, so the panel's own painting
        // does not run after this one.
        return true;
    }

  private:
    TQZMonitorModule* m_module;
};

} // namespace

// ---- attaching
// ---------------------------------------------------------------------------------------------

void TQZMonitorModule::AttachPanel(QWidget* panel, TQZMonitorModuleFrame* frame, TQZDirectX* directX) {
    // Whatever hangs on the previous panel goes first, while m_panel still names it: the paint
    // filter, the drop binding and the render target. A null panel therefore serves to detach the
    // module.
    m_panelHooks.reset();
    if (m_dropBinding) delete m_dropBinding.data();
    ReleaseRenderTarget();
    m_panel = panel;
    m_frame = frame;
    if (OnPanelVisible) OnPanelVisible(false);
    if (panel) {
        // The picture covers the whole panel, so Qt need not erase the background before each
        // paint, which avoids flicker.
        panel->setAttribute(Qt::WA_OpaquePaintEvent);
        m_panelHooks = std::make_unique<TPanelPainter>(panel, this);
        m_dropBinding = new TQZDragTargetBinding(panel, this);
    }
    // Stands before the device check, which may return early: the tree is filled with or without a
    // device.
    RebuildTree();
    m_directX = directX;
    // m_renderTarget is -1 by now, so without a device the panel is drawn by
    // DrawMonitorWithPainter.
    if (!m_directX || !m_directX->GetDevice() || !QZDirectXResources) return;
    // The target is a default-pool surface: it goes with the device's loss and is made again on first use.
    m_deviceNotify = m_directX->AddDeviceNotify([this](TQZDirectX*) { ReleaseRenderTarget(); },
                                                [this](TQZDirectX*) { ReleaseRenderTarget(); }, nullptr);
    const HRESULT hr =
        QZDirectXResources->CreateRenderTarget(m_directX, kQZFarMonitorTargetWidth, kQZFarMonitorTargetHeight,
                                               qzgl::D3DFMT_A8R8G8B8, 0, 0, true, m_renderTarget);
    // Not fatal: the index goes back to -1, and RenderMonitor tries to create the target again at
    // the next paint.
    if (qzgl::Failed(hr)) {
        DebugPrint("TQZMonitorModule.AttachPanel: no render target: " + GetDirectXErrorText(hr));
        m_renderTarget = -1;
    }
}

// May be called repeatedly, also with no target: -1 means none, and RenderMonitor makes a new one
// when it finds that value.
void TQZMonitorModule::ReleaseRenderTarget() {
    if (m_renderTarget >= 0 && QZDirectXResources) QZDirectXResources->ReleaseSurface(m_renderTarget);
    m_renderTarget = -1;
}

void TQZMonitorModule::TakeSnapshots() {
    // With nothing selected, or a monitor of another class, nothing is loaded and the panel is
    // only repainted. A failed load is logged and ends in the same repaint.
    if (auto* monitor = const_cast<TQZClientFarMonitor*>(SelectedClientMonitor())) {
        try {
            monitor->LoadSnapshots(SnapshotSource);
        } catch (const std::exception& e) {
            LogDumpMonitorModulePanel(e);
        }
    }
    Repaint();
}

void TQZMonitorModule::Repaint() {
    // Every caller of Repaint also loses the drag highlight. DragOver needs to keep it, so it
    // repaints the panel directly.
    m_hoverPanelIndex = -1;
    if (m_panel) m_panel->update();
}

void TQZMonitorModule::RebuildTree() {
    if (m_frame) m_frame->FillTree();
}

// Hit tests use the panel's real size and not that of the render target, so a drag position needs
// no scaling. Without a panel the rectangle is empty.
TQZPixelRect TQZMonitorModule::PanelRect() const {
    return m_panel ? TQZPixelRect{0, 0, m_panel->width(), m_panel->height()} : TQZPixelRect{};
}

const TQZClientFarMonitor* TQZMonitorModule::SelectedClientMonitor() const {
    return dynamic_cast<const TQZClientFarMonitor*>(m_selected.get());
}

bool TQZMonitorModule::CameraNameOf(const TGUID& siteID, const TGUID& cameraID, std::string& name) const {
    // A CameraName hook replaces the registry altogether: when it returns false, the registry is
    // not asked. Both drawing paths show "Unknown" on false.
    if (CameraName) return CameraName(siteID, cameraID, name);
    const TQZClientCameraMgrPtr registry = ClientCameraMgr();
    const TQZBaseClientCameraPtr camera = registry ? registry->GetSiteCamera(siteID, cameraID) : nullptr;
    if (!camera) return false;
    name = camera->GetName();
    return true;
}

// ---- drawing ---------------------------------------------------------------------------------------------

QImage TQZMonitorModule::DrawMonitor(int width, int height, int32_t highlight) {
    // At least one pixel each way, since a QImage of zero width or height is null and cannot be
    // painted on.
    QImage picture(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    picture.fill(kPainterBack);
    if (!m_selected) return picture;
    QImage target;
    // The fixed-size target is stretched over the whole picture without keeping its proportions:
    // 640 x 480 on an 800 x 240 panel is widened by 1.25 and halved in height. On false the
    // painter draws straight in the panel's size.
    if (RenderMonitor(highlight, target)) {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(picture.rect(), target);
        return picture;
    }
    QPainter painter(&picture);
    DrawMonitorWithPainter(painter, {0, 0, picture.width(), picture.height()}, highlight);
    return picture;
}

bool TQZMonitorModule::RenderMonitor(int32_t highlight, QImage& target) {
    TQZDirectX* dx = m_directX;
    if (!dx || !dx->GetDevice() || !dx->Usable || !QZDirectXResources || !m_selected) return false;
    // The device callbacks set in AttachPanel release the target, so it is made here on the first
    // paint that finds none. If that fails, the painter takes over for this paint.
    if (m_renderTarget < 0 && qzgl::Failed(QZDirectXResources->CreateRenderTarget(
                                  dx, kQZFarMonitorTargetWidth, kQZFarMonitorTargetHeight,
                                  qzgl::D3DFMT_A8R8G8B8, 0, 0, true, m_renderTarget))) {
        m_renderTarget = -1;
        return false;
    }
    const TQZClientFarMonitor* client = SelectedClientMonitor();
    // Keeps "not loaded yet" apart from "loaded, but no picture for this camera"; only the second
    // is shown as an error.
    const bool loaded = client && client->SnapshotsLoaded;
    const TQZPixelRect whole{0, 0, kQZFarMonitorTargetWidth, kQZFarMonitorTargetHeight};
    const std::vector<TQZPixelRect> rects = m_selected->GetPanelRects(whole);
    std::vector<int> textures;
    // Held until the bitmap is read back. The lock is released by hand, so each way out below this
    // line has to call Unlock.
    dx->Lock();
    try {
        dx->BeginRenderToSurface(m_renderTarget, true);
        dx->SetDefaultRenderStates();
        dx->Clear(kQZFarMonitorBackColor);
        dx->SetLinearFiltering(true);
        const int savedFont = dx->FontId;
        dx->FontId = dx->SmallFontId;
        for (size_t i = 0; i < rects.size(); ++i) {
            const TQZLayoutItem& pane = *m_selected->GetLayoutItem(int32_t(i));
            const TQZPixelRect& r = rects[i];
            // The position i pairs a rectangle with its layout item, but the highlight is matched
            // against the Index the item itself carries.
            const bool highlighted = pane.Index == highlight;
            bool snapshot = false;
            // Set anew for each pane, because the pane before it left blending on for its tint and
            // text.
            dx->SetAlphaBlending(false);
            if (!HasCamera(pane)) {
                // Without a logo texture the quad is drawn in opaque black instead of white times
                // texture.
                dx->SetTexture(dx->CompanyLogoTextureId);
                dx->DrawQuad(PixelQuadMonitorModulePanel(r),
                             dx->CompanyLogoTextureId >= 0 ? 0xFFFFFFFF : 0xFF000000);
            } else {
                const QImage picture = loaded ? client->GetSnapshot(pane.CameraID) : QImage();
                // A missing picture and a texture that could not be made both end as a negative id
                // and take the branch with the name.
                const int texture =
                    picture.isNull() ? -1 : dx->CreateTextureFromBitmap(picture, picture.size(), 1);
                if (texture >= 0) {
                    // Collected and not released at once: the textures stay until the scene is
                    // finished, and both ways out release the whole list.
                    textures.push_back(texture);
                    snapshot = true;
                    dx->SetTexture(texture);
                    dx->DrawQuad(PixelQuadMonitorModulePanel(r), 0xFFFFFFFF);
                } else {
                    dx->SetTexture(-1);
                    dx->DrawQuad(PixelQuadMonitorModulePanel(r), kQZFarMonitorNoSnapshotColor);
                    std::string name;
                    if (CameraNameOf(pane.SiteID, pane.CameraID, name)) {
                        // A camera named Gate reads "Gate" before the snapshots are loaded and
                        // "Gate (Snapshot Error)" afterwards if its picture is missing. An unknown
                        // camera gets no suffix.
                        if (loaded) name += " (Snapshot Error)";
                    } else {
                        name = "Unknown";
                    }
                    dx->SetAlphaBlending(true);
                    dx->DrawText(name, ToRect(r), qzgl::DT_CENTER | qzgl::DT_VCENTER | qzgl::DT_SINGLELINE,
                                 false, 0xFFFFFFFF, 0, 0);
                }
            }
            // No texture and blending on: the tint is a plain translucent colour laid over what
            // the pane already shows.
            dx->SetTexture(-1);
            dx->SetAlphaBlending(true);
            if (!HasCamera(pane) || highlighted)
                dx->DrawQuad(PixelQuadMonitorModulePanel(r), PaneTint(pane, highlighted));
            if (!snapshot) dx->DrawRectangle(TQZFloatRect::FromRect(ToRect(r)), kQZFarMonitorOutlineColor, 1);
        }
        // The frame round the whole layout comes after the panes, so no pane's quad covers it.
        const TQZPixelRect area = m_selected->GetLayoutRect(whole);
        dx->DrawRectangle(TQZFloatRect::FromRect(ToRect(area)), kQZFarMonitorOutlineColor, 1);
        dx->SetAlphaBlending(false);
        dx->SetLinearFiltering(false);
        dx->FontId = savedFont;
        dx->EndRenderToSurface();
        // Read after the rendering has ended but still under the lock. From here on the caller
        // works on a QImage and needs the device no more.
        target =
            dx->CreateBitmapFromSurface(m_renderTarget, kQZFarMonitorTargetWidth, kQZFarMonitorTargetHeight);
    } catch (...) {
        // Textures and lock are given back before the exception goes on. It passes through
        // DrawMonitor, so this paint does not fall back to the painter; TPanelPainter logs it.
        for (int& id : textures)
            QZDirectXResources->ReleaseTexture(id);
        dx->Unlock();
        throw;
    }
    for (int& id : textures)
        QZDirectXResources->ReleaseTexture(id);
    dx->Unlock();
    // A null bitmap counts as not rendered and sends DrawMonitor to the painter.
    return !target.isNull();
}

void TQZMonitorModule::DrawMonitorWithPainter(QPainter& painter, const TQZPixelRect& rect,
                                              int32_t highlight) {
    painter.fillRect(ToQRect(rect), kPainterBack);
    if (!m_selected) return;
    QFont font(kQZSansFontFamily);
    font.setPointSize(8);
    painter.setFont(font);
    // The panes are laid out in the given rectangle itself, so the 8-point names are not stretched
    // with the panel. This path shows names only, no snapshots.
    const std::vector<TQZPixelRect> rects = m_selected->GetPanelRects(rect);
    for (size_t i = 0; i < rects.size(); ++i) {
        const TQZLayoutItem& pane = *m_selected->GetLayoutItem(int32_t(i));
        const QRect r = ToQRect(rects[i]);
        QColor fill = kPainterPane;
        if (pane.Index == highlight)
            fill = pane.Spot ? kPainterSpotHighlight : kPainterHighlight;
        else if (!HasCamera(pane))
            fill = kPainterEmpty;
        painter.fillRect(r, fill);
        painter.setPen(kPainterSilver);
        // With a one-pixel pen drawRect covers one column and one row more than the rectangle's
        // size. Taking one off keeps the outline inside: a pane 100 wide is framed on columns 0 to
        // 99.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        if (HasCamera(pane)) {
            std::string name;
            if (!CameraNameOf(pane.SiteID, pane.CameraID, name)) name = "Unknown";
            painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(name));
        }
    }
}

// ---- drag and drop --------------------------------------------------------------------------------------

bool TQZMonitorModule::DragOver(TQZCustomDragObject& object, QPoint pos) {
    // Layouts and views are meant for the whole monitor, so no pane is highlighted for them, yet
    // the drag is still accepted.
    if (object.GetKind() != dkCamera || !m_selected) return true;
    const int32_t index = m_selected->GetPanelIndexAt(PanelRect(), pos.x(), pos.y());
    // Redraws only when the pointer enters another pane; moves within one pane cost nothing.
    if (index != m_hoverPanelIndex) {
        object.HideDragImage();
        m_hoverPanelIndex = index;
        // repaint() draws at once, where update() would wait for the event loop. The new highlight
        // must be on the panel before the drag image is shown again.
        if (m_panel) m_panel->repaint();
        object.ShowDragImage();
    }
    return true;
}

void TQZMonitorModule::DragLeave(TQZCustomDragObject&) {
    Repaint();
}

bool TQZMonitorModule::DragDrop(TQZCustomDragObject& object, QPoint pos) {
    try {
        // The kind decides the class of the drag object, and the static casts below rely on that
        // pairing.
        switch (object.GetKind()) {
        case dkLayout: {
            const TGUID layoutID = static_cast<TQZLayoutDragObject&>(object).LayoutID;
            // Without the CatalogueLayout hook, or when it does not find the layout, nothing is
            // sent.
            if (const TQZLayout* layout = CatalogueLayout ? CatalogueLayout(layoutID) : nullptr)
                SendLayout(*layout);
            break;
        }
        case dkView:
            SendView(static_cast<TQZViewDragObject&>(object).ViewID);
            break;
        case dkCamera: {
            auto& cameras = static_cast<TQZDisplayDragObject&>(object);
            IQZDragCameraItem* item = cameras.GetCameraItem();
            if (!item) break;
            const TGUID cameraID = item->GetCameraID();
            TGUID siteID;
            // The first source that applies decides the site: the dragged pane itself, then the
            // CameraSite hook, then the camera registry. The registry is not asked while a hook is
            // set.
            if (auto* paneItem = dynamic_cast<TQZDisplayCameraItem*>(item))
                siteID = paneItem->GetSiteID();
            else if (CameraSite)
                siteID = CameraSite(cameraID);
            else if (const TQZClientCameraMgrPtr registry = ClientCameraMgr())
                if (const TQZBaseClientCameraPtr camera = registry->GetCamera(cameraID))
                    siteID = camera->GetSiteID();
            SendCamera(PanelRect(), pos.x(), pos.y(), cameraID, siteID);
            // A camera dragged out of a display's pane is not released here: the display let the pane's
            // reference go when the drag started, and its drag end releases the dragged copy. One more
            // release would close the stream of a camera another pane still shows.
            cameras.FreeCameraItems();
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& e) {
        // A failed send is only logged; the hover highlight is still cleared below and the drop
        // still counts as handled.
        LogDumpMonitorModulePanel(e);
    }
    Repaint();
    return true;
}
