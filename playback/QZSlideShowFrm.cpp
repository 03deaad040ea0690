/*
 * Hosts a slide show on a page with one screen panel, which shows a plain background while no show
 * exists. EnterSlideShow stops playback and makes the show at the playback time; LeaveSlideShow
 * frees it and sends playback to the show's centre time. Calls to the rest of the client go
 * through m_links, where entries the caller left empty mostly get defaults that use the
 * process-wide objects. Drags pass through DragOver and DragDrop to the show, and RowDragFinished
 * tells it that the drag has ended.
 */
#include "playback/QZSlideShowFrm.h"

#include <QVBoxLayout>

#include <utility>

#include "foundation/QZDebugLog.h"
#include "playback/QZClientPlaybackMgr.h"
#include "shell/window/MainFrm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"

namespace {

// The page's widget: frees the slide show before its panel (a child) goes.
class TSlideShowPageWidget : public QWidget {
  public:
    using QWidget::QWidget;
    ~TSlideShowPageWidget() override {
        // A destructor's body runs before the QWidget base deletes the children, so the panel
        // still exists during this call.
        if (OnGone) OnGone();
    }
    // Set by CreateWidget with the frame's this in it, so the frame's destructor clears it in case
    // the widget outlives the frame.
    std::function<void()> OnGone;
};

// Fills the empty entries and keeps those the caller set. The defaults look up the manager, the
// main form and the device at each call, so the links can be made before those exist.
// CreatePlaybackManager and SlideShowHost get no default here.
TQZSlideShowFrameLinks CompleteLinks(TQZSlideShowFrameLinks links) {
    if (!links.StopPlayback)
        links.StopPlayback = [] {
            if (const auto manager = ClientPlaybackManager()) manager->Stop();
        };
    if (!links.PlaybackTime)
        links.PlaybackTime = [] {
            const auto manager = ClientPlaybackManager();
            // Without a manager the show opens at the present time.
            return manager ? manager->GetTime() : GetSystemTimeAsUTCTime();
        };
    if (!links.PlaybackGotoTime)
        links.PlaybackGotoTime = [](TUTCTime time) {
            if (const auto manager = ClientPlaybackManager()) manager->GotoTime(true, true, time);
        };
    if (!links.SetStatusText)
        links.SetStatusText = [](const std::string& text) {
            if (TMainForm* form = MainForm) form->SetStatusText(text);
        };
    if (!links.MarkCameraInUse)
        links.MarkCameraInUse = [](const TGUID& cameraID, bool inUse) {
            if (TMainForm* form = MainForm) form->MarkCameraInUse(cameraID, inUse);
        };
    if (!links.IsConnected)
        links.IsConnected = [] {
            TMainForm* form = MainForm;
            return form && form->ConnectionManager && form->ConnectionManager->IsConnected();
        };
    if (!links.ShownCameras)
        links.ShownCameras = []() -> std::vector<TGUID> {
            TMainForm* form = MainForm;
            return form && form->DisplayManager ? form->DisplayManager->GetShownCameras()
                                                : std::vector<TGUID>{};
        };
    if (!links.EndSlideShow)
        links.EndSlideShow = [] {
            if (TMainForm* form = MainForm; form && form->DisplayManager)
                form->DisplayManager->SetSlideShowActive(false);
        };
    // siteID and name are written only when the camera is found; callers must not use them after
    // false.
    if (!links.FindCamera)
        links.FindCamera = [](const TGUID& cameraID, TGUID& siteID, std::string& name) {
            const auto registry = ClientCameraMgr();
            const auto camera = registry ? registry->GetCamera(cameraID) : nullptr;
            if (!camera) return false;
            siteID = camera->GetSiteID();
            name = camera->GetName();
            return true;
        };
    if (!links.Device) links.Device = [] { return MainDirectX; };
    return links;
}

} // namespace

TQZSlideShowFrame::TQZSlideShowFrame(TQZSlideShowFrameLinks links)
    : m_links(CompleteLinks(std::move(links))) {}

// Whatever outlives the frame must lose its pointers to it: the drag object's finish handler, the
// widget's OnGone, the panel's OnPaint and the drag bindings. The show is freed while its panel is
// still there.
TQZSlideShowFrame::~TQZSlideShowFrame() {
    if (DisplayDragObject)
        DisplayDragObject->RemoveFinishHandler(DragFinishHandler<&TQZSlideShowFrame::RowDragFinished>(this));
    if (auto* widget = static_cast<TSlideShowPageWidget*>(m_widget.data())) widget->OnGone = nullptr;
    m_slideShow.reset();
    if (m_panel) {
        m_panel->OnPaint = nullptr;
        // findChildren returns a finished list, so deleting the bindings does not disturb the
        // loop.
        for (auto* binding : m_panel->findChildren<TQZDragTargetBinding*>(Qt::FindDirectChildrenOnly))
            delete binding;
    }
    if (QZDirectXResources) QZDirectXResources->ReleaseSwapChain(m_emptySwapChain);
}

// A repeated call returns the page already made and ignores the parent.
QWidget* TQZSlideShowFrame::CreateWidget(QWidget* parent) {
    if (m_widget) return m_widget;
    auto* widget = new TSlideShowPageWidget(parent);
    widget->setObjectName("QZSlideShowFrame");
    widget->resize(320, 240);
    // The page goes before its panel: the slide show drawing on it goes first.
    widget->OnGone = [this] { m_slideShow.reset(); };
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new TQZScreenPanel(widget);
    panel->setObjectName("SlideShowScreenPanel");
    panel->setAccessibleName("SlideShowScreenPanel");
    layout->addWidget(panel);
    panel->OnPaint = [this] { PaintEmpty(); };
    // Cameras from the tree and the panes, and rows taken out by their title, are dropped here.
    new TQZDragTargetBinding(panel, this);
    m_widget = widget;
    m_panel = panel;
    return widget;
}

TQZFloatRect TQZSlideShowFrame::PanelRect() const {
    if (!m_panel) return {};
    return TQZFloatRect::Create(0, 0, float(m_panel->width()), float(m_panel->height()));
}

void TQZSlideShowFrame::PaintEmpty() {
    if (!m_panel || !QZDirectXResources) return;
    TQZDirectX* device = m_links.Device();
    if (!device || !device->Usable || !device->GetDevice()) return;
    try {
        // A swap chain belongs to the device it was made on, so a different device forces a new
        // one; a negative index means there is none.
        if (m_emptySwapChain < 0 || m_emptyDevice != device) {
            QZDirectXResources->ReleaseSwapChain(m_emptySwapChain);
            // As the slide show's own: the panel's window is a raster surface, so the chain has no window and
            // presents into the panel's.
            m_panel->winId();
            QZDirectXResources->CreateSwapChain(device, nullptr, true, 0, 0, m_emptySwapChain);
            m_emptyDevice = device;
        }
        if (m_emptySwapChain < 0) return;
        TQZGLDevice* gl = device->GetDevice();
        device->Lock();
        device->SelectSwapChain(m_emptySwapChain);
        gl->BeginScene();
        device->Clear(kSlideShowBackground);
        gl->EndScene();
        const TQZRect rect = PanelRect().ToRect();
        device->Present(&rect, &rect, m_panel->windowHandle());
        // The back buffer is selected again before the lock is released, so that the device's next
        // user does not draw into this chain.
        device->SelectBackBuffer();
        device->Unlock();
        // Counts completed paints; one that returned early or threw is not included.
        ++m_emptyPaints;
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
    }
}

IQZDataPtr TQZSlideShowFrame::SaveChannels() {
    return m_slideShow ? m_slideShow->SaveChannels() : nullptr;
}

// Without a show the data is dropped, not kept for later, so this has to follow an EnterSlideShow
// that made one.
void TQZSlideShowFrame::LoadChannels(const IQZDataPtr& data) {
    if (m_slideShow && data) m_slideShow->LoadChannels(data);
}

// Playback stops and the status text changes even when there is no connection, but then no show is
// made. With a show already there, it is kept and the shown cameras are handled again.
void TQZSlideShowFrame::EnterSlideShow(bool addShownCameras) {
    m_links.StopPlayback();
    m_links.SetStatusText("SlideShow");
    if (!m_links.IsConnected()) return;
    if (!m_slideShow) {
        TQZSlideShowHost host;
        host.MarkCameraInUse = m_links.MarkCameraInUse;
        // A double click leaves the page (which frees the show) and playback goes to the still's time. The
        // call comes from the event loop after the show's handler returned, and holds nothing of the show
        // or of this page.
        host.ReturnToPlayback = [end = m_links.EndSlideShow, go = m_links.PlaybackGotoTime](TUTCTime time) {
            // The order matters: leaving the page through LeaveSlideShow sends playback to the
            // show's centre time, which would replace the still's time if it came second.
            end();
            go(time);
        };
        host.BeginDrag = [this](TQZSlideShow& show) { StartRowDrag(show); };
        host.CreatePlaybackManager = m_links.CreatePlaybackManager;
        // Runs after the callbacks above are set and before the host moves into the show.
        if (m_links.SlideShowHost) m_links.SlideShowHost(host);
        m_slideShow = std::make_unique<TQZSlideShow>(m_links.Device(), m_links.PlaybackTime(), PanelRect(),
                                                     m_panel.data(), std::move(host));
    }
    for (const TGUID& cameraID : m_links.ShownCameras()) {
        // The mark is cleared before AddChannel, so a mark made for the new row is not lost. It is
        // cleared for cameras that get no row too.
        m_links.MarkCameraInUse(cameraID, false);
        if (!addShownCameras) continue;
        TGUID siteID{};
        std::string name;
        if (!m_links.FindCamera(cameraID, siteID, name)) continue;
        // A fifth camera and later ones are refused by the slide show.
        m_slideShow->AddChannel(siteID, cameraID, false, false, m_slideShow->ChannelCount(), name);
    }
    m_slideShow->WakeImageThread();
    m_slideShow->Render(true);
}

void TQZSlideShowFrame::LeaveSlideShow() {
    m_links.SetStatusText("");
    // With no show there is no time to hand back, and playback stays where it is.
    if (!m_slideShow) return;
    // The show goes first: its rows unmark their cameras as they go, and every shown camera is marked again
    // afterwards.
    const TUTCTime time = m_slideShow->GetCentreTime();
    m_slideShow.reset();
    for (const TGUID& cameraID : m_links.ShownCameras())
        m_links.MarkCameraInUse(cameraID, true);
    if (m_panel) {
        // The panel is painted at once, so the last picture of the freed show does not stay on it.
        m_panel->OnPaint = [this] { PaintEmpty(); };
        PaintEmpty();
    }
    m_links.PlaybackGotoTime(time);
}

// ---- drag and drop

void TQZSlideShowFrame::StartRowDrag(TQZSlideShow& show) {
    TQZDisplayDragObject* object = DisplayDragObject;
    if (!object) {
        // No drag to carry the row: it goes back where it was.
        show.DragDrop();
        return;
    }
    object->Initialize(m_panel.data(), QImage());
    // Added before BeginDrag, so that the end of even a very short drag reaches the show.
    object->AddFinishHandler(DragFinishHandler<&TQZSlideShowFrame::RowDragFinished>(this));
    object->BeginDrag(m_panel.data());
}

void TQZSlideShowFrame::RowDragFinished(bool) {
    // The drag object also serves drags that do not concern this page, so the handler goes after
    // one call. The show may have been freed during the drag.
    if (DisplayDragObject)
        DisplayDragObject->RemoveFinishHandler(DragFinishHandler<&TQZSlideShowFrame::RowDragFinished>(this));
    if (m_slideShow) m_slideShow->DragFinished();
}

// Accepts camera drags only, and the kind check is what permits the cast below. A row of this
// panel is just moved, while a camera from elsewhere must first be found, because the show needs
// its site and name.
bool TQZSlideShowFrame::DragOver(TQZCustomDragObject& object, QPoint pos) {
    if (!m_slideShow || object.GetKind() != dkCamera) return false;
    auto& cameras = static_cast<TQZDisplayDragObject&>(object);
    bool accepted = false;
    if (cameras.Source && cameras.Source.data() == m_panel.data()) {
        // A row of this panel.
        accepted = m_slideShow->DragOver(QPointF(pos));
    } else {
        IQZDragCameraItem* item = cameras.GetCameraItem();
        if (!item) return false;
        const TGUID cameraID = item->GetCameraID();
        TGUID siteID{};
        std::string name;
        if (!m_links.FindCamera(cameraID, siteID, name)) return false;
        accepted = m_slideShow->DragOverCamera(QPointF(pos), siteID, cameraID, name);
    }
    // A camera from elsewhere did not pass through StartRowDrag, so its end is subscribed to here.
    if (accepted) object.AddFinishHandler(DragFinishHandler<&TQZSlideShowFrame::RowDragFinished>(this));
    return accepted;
}

void TQZSlideShowFrame::DragLeave(TQZCustomDragObject&) {
    if (m_slideShow) m_slideShow->MouseLeave();
}

// The drop position is not used: the row's place comes from the DragOver calls before it. Without
// a dragged channel in the show the drop is refused.
bool TQZSlideShowFrame::DragDrop(TQZCustomDragObject& object, QPoint) {
    if (!m_slideShow || object.GetKind() != dkCamera || !m_slideShow->DraggedChannel()) return false;
    auto& cameras = static_cast<TQZDisplayDragObject&>(object);
    // A camera from elsewhere now has its row here; the drag's item is done with.
    if (!cameras.Source || cameras.Source.data() != m_panel.data()) cameras.FreeCameraItems();
    m_slideShow->DragDrop();
    return true;
}
