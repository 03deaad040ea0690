/*
 * Draws a camera on the map: its footprint, the live picture projected onto it, a preview shown
 * while the camera is hot, and for PTZ cameras a view-distance circle and figure following. Frames
 * arrive on a delivery thread, where OnFrame converts them and leaves the newest picture under
 * SlotLock; the drawing code later moves it into a texture. Projection, preview and calibration
 * view share one video stream through counted holds, so each SubscribeVideo needs its
 * UnsubscribeVideo. AfterCreate must run after construction, because it sets the subscriber name
 * and registers the node listeners. FrameGuard and FollowEdge outlive the renderer, so late
 * callbacks find out that it is gone.
 */
#include "maps/nodes/QZMapNodeCameraRenderer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>

#include "comm/QZConnectionManager.h"
#include "foundation/QZDebugLog.h"
#include "maps/model/QZMap.h"
#include "maps/nodes/QZMapNodeCameraCalibration.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/view/QZMapRenderUtils.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

// Guards g_projectorFactory, which is both replaced and copied under this lock.
std::mutex g_hooksLock;
TQZMapTrackerProjectorFactory g_projectorFactory;

// Limits a colour sum to one byte. Without it a sum such as 433 or a negative one would spill into
// the neighbouring channels when shifted into place.
uint32_t ClampByte(int value) {
    return uint32_t(std::clamp(value, 0, 255));
}

// A decoded YUYV picture as the texture's rows (B, G, R, opaque alpha; full-range BT.601, as the displays
// convert it).
QImage PictureOfImage(const IQZImagePtr& image) {
    if (!image || image->GetPixelFormat() != kcr::kPixelFormatYUYV) return {};
    const int32_t width = image->GetDxInPixels(), height = image->GetDyInPixels();
    // A width of 1 holds no complete Y0 U Y1 V group, and the odd-width step below reads column
    // width - 2, so at least two columns are required.
    if (width < 2 || height <= 0) return {};
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull()) return {};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* source = image->GetPtrOfPixelRow(y); // Y0 U Y1 V
        auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
        // Each step handles two pixels that share one U and one V, from four source bytes. The
        // condition x + 1 < width keeps the second pixel inside the row, so with width 5 the loop
        // ends after columns 0 to 3.
        for (int32_t x = 0; x + 1 < width; x += 2, source += 4) {
            const int u = source[1] - 128, v = source[3] - 128;
            // Fixed point, 16 fractional bits: 1.402, 0.344136, 0.714136, 1.772.
            const int red = 91881 * v, green = -22554 * u - 46802 * v, blue = 116130 * u;
            for (int i = 0; i < 2; ++i) {
                // Bytes 0 and 2 of the group are the two luma values. Luma is moved up by 16 bits
                // to match the colour terms, and adding 32768 before the shift back rounds to
                // nearest. With Y 255 and V 255 red is 255 + 178 = 433, clamped to 255; with U and
                // V both 128 the colour terms are 0 and the pixel is the grey of its luma.
                const int luma = source[2 * i] << 16;
                row[x + i] = 0xFF000000u | ClampByte((luma + red + 32768) >> 16) << 16 |
                             ClampByte((luma + green + 32768) >> 16) << 8 |
                             ClampByte((luma + blue + 32768) >> 16);
            }
        }
        // The pair loop leaves the last column of an odd width unwritten, so it repeats its left
        // neighbour.
        if (width % 2) row[width - 1] = row[width - 2];
    }
    return picture;
}

// Puts a state of the device back when the drawing ends, by any way.
class TDeviceStateBack {
  public:
    // The states and the texture of stage 0 are captured on construction, so the object has to be
    // made before the first state is changed. The device is kept as a plain pointer and must
    // outlive the object.
    TDeviceStateBack(TQZGLDevice* gl) : Gl(gl), States(gl->SaveStates()), Texture(gl->GetTexture(0)) {}
    ~TDeviceStateBack() {
        Gl->RestoreStates(States);
        Gl->SetTexture(0, Texture);
    }
    // A copy would restore the same states a second time, possibly after later drawing had changed
    // them.
    TDeviceStateBack(const TDeviceStateBack&) = delete;
    TDeviceStateBack& operator=(const TDeviceStateBack&) = delete;

  private:
    TQZGLDevice* Gl;
    TQZGLStates States;
    TQZGLTexturePtr Texture;
};

D3DXMATRIX IdentityMatrix() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

TQZMapVertex MapVertex(float x, float y, float z, uint32_t colour, float u, float v) {
    TQZMapVertex vertex;
    vertex.x = x, vertex.y = y, vertex.z = z;
    vertex.ny = 1;
    vertex.diffuse = colour;
    vertex.u = u, vertex.v = v;
    return vertex;
}

// Settings with both projections and the override switched off. AutoTrack may stay set, because
// ApplySettings honours it only together with ProjectTracker.
TQZMapCameraSettings OffSettings(TQZMapCameraSettings settings) {
    settings.ProjectImage = false;
    settings.ProjectTracker = false;
    settings.OverrideTexture = -1;
    settings.OverrideOn = false;
    return settings;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TQZMapNodeCameraRenderer

TQZMapTrackerProjectorFactory SetMapTrackerProjectorFactory(TQZMapTrackerProjectorFactory factory) {
    // The previous factory is returned, so a caller can put it back afterwards.
    std::lock_guard lock(g_hooksLock);
    return std::exchange(g_projectorFactory, std::move(factory));
}

// The modify-camera dialog of the shown map's dialogs; nothing opens while the map has none.
void TQZMapNodeCameraRenderer::ShowProperties() {
    if (!MapRenderer) return;
    const IQZMapPtr map = MapRenderer->GetMap();
    const TQZMapDialogsPtr dialogs = MapDialogsOf(map);
    if (dialogs && dialogs->ModifyCamera) dialogs->ModifyCamera(MapRenderer, map, shared_from_this());
}

// Goes to DebugLineSink when one is set, otherwise to the common debug output.
void TQZMapNodeCameraRenderer::DebugLine(const std::string& text) const {
    if (DebugLineSink)
        DebugLineSink(text);
    else
        OutputDebugPrint(text);
}

TQZMapNodeCameraRenderer::TQZMapNodeCameraRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node)
    : TQZMapNodeRenderer(std::move(view), std::move(node)) {}

TQZMapNodeCameraRenderer::~TQZMapNodeCameraRenderer() {
    {
        // Taking the lock waits for a frame handler that is already inside OnFrame. Handlers that
        // come later see Destroying and leave the renderer alone, so the members can be taken down
        // below without a frame using them.
        std::lock_guard lock(FrameGuard->Lock);
        FrameGuard->Destroying = true;
    }
    // Followed figures let their PTZ cameras go.
    if (TrackerProjector) TrackerProjector->Clear();
    if (PreviewTimer) PreviewTimer->Stop();
    // A fade in progress holds the view's fast mode.
    if (PreviewAnimator && MapRenderer) MapRenderer->EndFastMode();
    PreviewAnimator.reset();
    RemoveNodeListeners();
    if (TrackerProjector) {
        // The detector was switched on under this subscriber's name, so it is switched off under
        // the same name, and before the stream is closed.
        if (TQZMapNodeCameraPtr node = GetCameraNode())
            if (TQZClientCameraMgrPtr registry = ClientCameraMgr())
                if (TQZBaseClientCameraPtr camera =
                        registry->GetSiteCamera(node->GetSiteID(), node->GetCameraID()))
                    camera->UseDetector(SubscriberName, TrackerDetectorID, false);
        IQZMapCameraTrackerProjectorPtr projector = std::move(TrackerProjector);
        projector->Clear();
    }
    // Projection, preview and calibration view may each still hold the stream; the forced call
    // ends all their holds at once.
    if (SubscribeCount > 0) UnsubscribeVideo(true);
    ReleaseVideoTexture();
}

void TQZMapNodeCameraRenderer::AfterCreate() {
    auto view = std::dynamic_pointer_cast<TQZMapRenderer>(MapRenderer);
    View = view;
    // Only a map view reports whether the footprint is in view. Without one the footprint counts
    // as visible from the start; with one it counts as out of view until the first batch has
    // checked it, which keeps the video closed until then.
    ProjectionInView = !view;
    // The stream and the detector are taken under this name. The instance number separates the map
    // views, so view 3 subscribes as "map3"; without a map view the number is 0.
    SubscriberName = "map" + std::to_string(view ? view->GetInstanceNumber() : 0);
    // The menu callbacks hold the renderer weakly, so an open menu does not keep it alive and a
    // click after its end does nothing.
    std::weak_ptr<TQZMapNodeRenderer> weak = weak_from_this();
    const int videoTexture = MapRenderer ? MapRenderer->GetTexture(kMapTextureVideoAdjust) : -1;
    Menu->AddItem(
        videoTexture, "videoadj", "Video Adjustment", false,
        [weak](TFastMenu::TFastMenuItem*) {
            if (auto self = std::static_pointer_cast<TQZMapNodeCameraRenderer>(weak.lock()))
                self->ShowVideoAdjustment();
        },
        "", TFastMenu::TFastMenuItem::kHintAuto, false);
    const int calibTexture = MapRenderer ? MapRenderer->GetTexture(kMapTextureCalibrate) : -1;
    Menu->AddItem(
        calibTexture, "calib", "Calibrate", false,
        [weak](TFastMenu::TFastMenuItem*) {
            if (auto self = std::static_pointer_cast<TQZMapNodeCameraRenderer>(weak.lock()))
                self->Calibrate();
        },
        "", TFastMenu::TFastMenuItem::kHintAuto, false);
    if (!MapRenderer || !MapRenderer->HasOption(kMapOptionEditing)) Menu->SetItemDisabled("calib", true);

    // The listeners only mark the footprint: they may be called on the thread that changed the node.
    if (TQZMapNodeCameraPtr camera = GetCameraNode()) {
        // The listener shares the flag itself rather than the renderer, so it can still run while
        // the renderer is being destroyed.
        std::shared_ptr<std::atomic<bool>> dirty = Dirty;
        NodeListener = camera->AddListener([dirty](TQZMapNode&) { *dirty = true; });
        SettingsListener =
            camera->AddSettingsListener([dirty](const TQZMapCameraSettings&) { *dirty = true; });
        // The settings' video wish; the node calls its settings listeners on the UI thread.
        std::weak_ptr<TQZMapNodeRenderer> weakSelf = weak_from_this();
        ApplySettingsListener = camera->AddSettingsListener([weakSelf](const TQZMapCameraSettings& settings) {
            if (auto self = std::static_pointer_cast<TQZMapNodeCameraRenderer>(weakSelf.lock()))
                self->ApplySettings(settings);
        });
    }
}

void TQZMapNodeCameraRenderer::RemoveNodeListeners() {
    TQZMapNodeCameraPtr camera = GetCameraNode();
    // An id of 0 stands for no listener. The ids are reset after removal, so this can be called
    // both from DisableProjection and again from the destructor.
    if (!camera) return;
    if (SettingsListener) camera->RemoveSettingsListener(SettingsListener);
    if (ApplySettingsListener) camera->RemoveSettingsListener(ApplySettingsListener);
    ApplySettingsListener = 0;
    if (NodeListener) camera->RemoveListener(NodeListener);
    SettingsListener = NodeListener = 0;
}

TQZMapNodeCameraPtr TQZMapNodeCameraRenderer::GetCameraNode() const {
    return std::dynamic_pointer_cast<TQZMapNodeCamera>(Node);
}

void TQZMapNodeCameraRenderer::SetParentRenderer(const IQZMapNodeRendererPtr& parent) {
    TQZMapNodeRenderer::SetParentRenderer(parent);
    // A renderer taken out of its parent must not go on holding the stream or showing figures.
    if (!parent) DisableProjection();
    MarkDirty();
}

void TQZMapNodeCameraRenderer::ShowMenu(bool show, TQZMapNodeMenuCallback callback) {
    TQZMapNodeRenderer::ShowMenu(show, std::move(callback));
    FadeOutPreview();
}

void TQZMapNodeCameraRenderer::SetFlag(int32_t value, bool toChildren) {
    TQZMapNodeRenderer::SetFlag(value, toChildren);
    TQZMapNodeCameraPtr camera = GetCameraNode();
    if (!camera) return;
    const TQZMapCameraSettings settings = camera->GetSettings();
    // Flag 0 only masks the settings for this renderer; the node keeps its own, and any other flag
    // value applies those again.
    ApplySettings(value != 0 ? settings : OffSettings(settings));
}

void TQZMapNodeCameraRenderer::ApplySettings(const TQZMapCameraSettings& settings) {
    // An active override picture replaces the live one, so it cancels the image, the tracker and
    // automatic tracking alike. With ProjectImage and OverrideOn both set, for example, no video
    // is held for the projection.
    const bool tracker = settings.ProjectTracker && !settings.OverrideOn;
    ImageWanted = settings.ProjectImage && !settings.OverrideOn;
    TrackerWanted = tracker;
    AutoTrackWanted = tracker && settings.AutoTrack;
    // Whatever the steps raise, the video hold follows the wish (taken first: the tracker's detector is
    // switched on the open stream).
    struct TFinally {
        TQZMapNodeCameraRenderer* Self;
        ~TFinally() {
            Self->UpdateProjectionHold();
            Self->MarkDirty();
        }
    } finally{this};
    UpdateProjectionHold();
    TQZBaseClientCameraPtr camera;
    // The site camera is needed only when the tracker is about to be switched on or off, so a
    // change of opacity or colour skips the lookup.
    if (tracker != (TrackerProjector != nullptr))
        if (TQZClientCameraMgrPtr registry = ClientCameraMgr()) {
            TQZMapNodeCameraPtr node = GetCameraNode();
            if (node) camera = registry->GetSiteCamera(node->GetSiteID(), node->GetCameraID());
        }
    if (tracker && !TrackerProjector) {
        TQZMapTrackerProjectorFactory factory;
        {
            // The factory is copied under the lock and called after it is released, so a factory
            // that itself calls SetMapTrackerProjectorFactory does not deadlock.
            std::lock_guard lock(g_hooksLock);
            factory = g_projectorFactory;
        }
        IQZMapCameraTrackerProjectorPtr projector =
            factory
                ? factory(MapRenderer, std::static_pointer_cast<TQZMapNodeCameraRenderer>(shared_from_this()))
                : nullptr;
        // Without a factory, or when it returns null, no projector is set and the detector stays
        // off. The next ApplySettings with the tracker wanted tries again.
        if (projector) {
            SetTrackerProjector(projector);
            if (camera) camera->UseDetector(SubscriberName, TrackerDetectorID, true);
        }
    }
    if (!tracker && TrackerProjector) {
        if (camera) camera->UseDetector(SubscriberName, TrackerDetectorID, false);
        // Out of the frame callback's reach first, so no frame updates figures being cleared.
        IQZMapCameraTrackerProjectorPtr projector = TrackerProjector;
        SetTrackerProjector(nullptr);
        projector->Clear();
    }
}

void TQZMapNodeCameraRenderer::UpdateProjectionHold() {
    // Automatic tracking keeps the stream even when the footprint is out of view, because figures
    // have to be followed there too. Image and tracker projection need it only while the footprint
    // can be seen: scrolling it off the map releases the hold, and scrolling back takes it again.
    const bool hold = AutoTrackWanted || ((ImageWanted || TrackerWanted) && ProjectionInView);
    // VideoWanted records that the projection has its one hold. Without it, repeated calls with an
    // unchanged wish would raise SubscribeCount each time and the stream would stay open.
    if (hold && !VideoWanted) {
        SubscribeVideo();
        VideoWanted = true;
    } else if (!hold && VideoWanted) {
        UnsubscribeVideo(false);
        VideoWanted = false;
    }
    ProjectionShown = ProjectionInView && VideoWanted;
}

void TQZMapNodeCameraRenderer::SetProjectionInView(bool inView) {
    // This is called with each batch, so only a real change goes on to the hold.
    if (ProjectionInView == inView) return;
    ProjectionInView = inView;
    UpdateProjectionHold();
}

// Says whether decoding a frame is worthwhile: for the projection, for the preview, or because the
// map looks through this camera.
bool TQZMapNodeCameraRenderer::IsPictureShown() const {
    if (ProjectionShown || PreviewShown) return true;
    TQZMapNodeCameraPtr node = GetCameraNode();
    return node && node->GetCalibrationView();
}

void TQZMapNodeCameraRenderer::SetTrackerProjector(IQZMapCameraTrackerProjectorPtr projector) {
    // OnFrame uses the projector under this same lock. Once this returns, no frame is still
    // working with the old projector, and the caller may clear it.
    std::lock_guard lock(FrameGuard->Lock);
    TrackerProjector = std::move(projector);
}

HRESULT TQZMapNodeCameraRenderer::RenderModel(TQZDirectX* device) {
    TQZMapNodeCameraPtr node = GetCameraNode();
    if (node && node->GetCalibrationView()) {
        // The map is looking through this camera, so its own model would stand in the way and is
        // not drawn. The node is still brought up to date from its parent's calibration.
        node->UpdateFromParentCalibration();
        return D3D_OK;
    }
    return TQZMapNodeRenderer::RenderModel(device);
}

IQZMapFigurePtr TQZMapNodeCameraRenderer::GetSelectedFigure() const {
    // A selection counts only while the footprint is valid, even if the projector still has a
    // selected figure.
    return Footprint.GetValid() && TrackerProjector ? TrackerProjector->GetSelectedFigure() : nullptr;
}

void TQZMapNodeCameraRenderer::Refresh() {
    TQZMapNodeCameraPtr node = GetCameraNode();
    // The figures are not drawn while the map looks through this camera.
    if (!TrackerProjector || !node || node->GetCalibrationView()) return;
    if (!node->GetSettings().ProjectTracker) return;
    TrackerProjector->Render();
}

bool TQZMapNodeCameraRenderer::TargetSelectedFigure(const D3DXVECTOR3& point) {
    IQZMapFigurePtr figure = GetSelectedFigure();
    // Returning false tells the caller that there was no selected figure to target.
    if (!figure) return false;
    figure->Target(point, true);
    return true;
}

void TQZMapNodeCameraRenderer::DisableProjection() {
    TQZMapNodeCameraPtr camera = GetCameraNode();
    ApplySettings(OffSettings(camera ? camera->GetSettings() : TQZMapCameraSettings{}));
    // With the listeners gone, a later change of the node's settings does not switch the
    // projection on again.
    RemoveNodeListeners();
}

void TQZMapNodeCameraRenderer::SubscribeVideo() {
    // Only the first hold opens the stream; later ones just count. A preview over a visible
    // projection takes the count from 1 to 2, and its end takes it back to 1 with the stream still
    // running.
    if (SubscribeCount < 1) {
        TQZMapNodeCameraPtr node = GetCameraNode();
        // The ids are kept, because closing must name the same camera that was opened even if the
        // node has been given another one since.
        SubscribedSiteID = node ? node->GetSiteID() : TGUID{};
        SubscribedCameraID = node ? node->GetCameraID() : TGUID{};
        TQZClientCameraMgrPtr registry = ClientCameraMgr();
        if (registry && registry->GetSiteCamera(SubscribedSiteID, SubscribedCameraID)) {
            // A stream that cannot open (no video engine, the name in use) leaves the map without video; the
            // hold is counted all the same, so that its holders release it in pairs.
            try {
                registry->OpenVideoStream(SubscribedSiteID, SubscribedCameraID, SubscriberName, 0, 0,
                                          MakeFrameHandler());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                DebugLine("subscible");
            } catch (const std::exception& error) {
                OutputDebugPrint(std::string("map video: ") + error.what());
            }
        }
    }
    ++SubscribeCount;
}

void TQZMapNodeCameraRenderer::UnsubscribeVideo(bool force) {
    // Closes the stream when the last hold goes or the release is forced. From a count of 2 an
    // unforced call leaves the stream open and the count at 1; the next one closes it.
    if (SubscribeCount < 2 || force) {
        TQZClientCameraMgrPtr registry = ClientCameraMgr();
        if (registry && registry->GetSiteCamera(SubscribedSiteID, SubscribedCameraID)) {
            registry->CloseVideoStream(SubscribedSiteID, SubscribedCameraID, SubscriberName);
            DebugLine("unsubscible");
        }
        // A preview fading out still shows the last picture; the fade's end lets go of it.
        if (!PreviewFadingOut || force) ReleaseVideoTexture();
    }
    // A forced release ends every hold.
    SubscribeCount = force ? 0 : std::max(0, SubscribeCount - 1);
}

TQZVideoFrameHandler TQZMapNodeCameraRenderer::MakeFrameHandler() {
    // The delivery thread never owns the renderer: the guard tells it whether the renderer still is.
    std::shared_ptr<TFrameGuard> guard = FrameGuard;
    TQZMapNodeCameraRenderer* self = this;
    // The handler shares the guard and carries a bare pointer to the renderer. That pointer may be
    // used only under the guard's lock and after the Destroying check, since the destructor sets
    // the flag under the same lock.
    return [guard, self](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool) {
        std::lock_guard lock(guard->Lock);
        if (!guard->Destroying) self->OnFrame(frame);
    };
}

void TQZMapNodeCameraRenderer::OnFrame(const IQZVideoFramePtr& frame) {
    if (!frame) return;
    try {
        // The size is taken from each frame before decoding is decided, so the footprint gets the
        // right proportions even when the picture is not decoded.
        TakeFrameSize(frame->GetWidth(), frame->GetHeight());
        // Half size on the map; the calibration view looks through the camera at full size.
        TQZMapNodeCameraPtr node = GetCameraNode();
        const int32_t scaleDown = node && node->GetCalibrationView() ? 1 : 2;
        // On the map view a picture nobody sees (a stream held for the tracker's figures alone) is not
        // decoded: the figures need only its size.
        if (!View.expired() && !IsPictureShown()) {
            if (TrackerProjector)
                TrackerProjector->Update(
                    UndecodedPictureSize(frame->GetWidth(), frame->GetHeight(), scaleDown),
                    frame->GetMotionInfos().GetInfoByID(TrackerDetectorID));
            return;
        }
        // Decoded as the displays decode (YUYV, which the calibration view's image shader also takes) and
        // turned into the texture's B, G, R rows here.
        IQZImagePtr image = frame->GetImage(scaleDown, kcr::kPixelFormatYUYV, true);
        // The decoder's real output size is remembered together with the frame size and scale it
        // belongs to. UndecodedPictureSize can then give the tracker the same size when decoding
        // is skipped.
        if (image)
            DecodedSize = {frame->GetWidth(), frame->GetHeight(), scaleDown,
                           QSize(image->GetDxInPixels(), image->GetDyInPixels())};
        QImage picture = PictureOfImage(image);
        // An image that could not be turned into rows is still kept for GetVideoImage, but the
        // pending picture stays as it was and no redraw is asked for below.
        if (picture.isNull() && image) {
            std::lock_guard lock(SlotLock);
            VideoImage = image;
        } else if (!picture.isNull()) {
            std::lock_guard lock(SlotLock);
            // Only the newest picture is kept. One that the drawing has not fetched yet is
            // replaced and counted as dropped, so slow drawing does not build up a queue.
            if (!PendingPicture.isNull()) ++DroppedPictures;
            PendingPicture = picture;
            LastPicture = picture;
            VideoImage = image;
        }
        if (TrackerProjector)
            TrackerProjector->Update(image, frame->GetMotionInfos().GetInfoByID(TrackerDetectorID));
        if (picture.isNull()) return;
        // From here on the preview may show the video instead of the waiting picture.
        WaitingForFirstFrame = false;
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
        return;
    }
    // A picture nobody sees asks for no frame; one redraw at a time on its way to the UI thread.
    if (!IsPictureShown()) return;
    std::shared_ptr<TQZMapRenderer> view = View.lock();
    QCoreApplication* application = QCoreApplication::instance();
    // The exchange comes last on purpose. If it ran without a view or an application, the flag
    // would stay set with nothing posted to clear it, and no later frame could ask for a redraw.
    if (!view || !application || FrameGuard->InvalidatePosted.exchange(true)) return;
    std::shared_ptr<TFrameGuard> guard = FrameGuard;
    std::weak_ptr<TQZMapRenderer> weakView = view;
    QMetaObject::invokeMethod(
        application,
        [guard, weakView] {
            // Cleared before the redraw is asked for, so a frame that arrives in the meantime can
            // post its own. The posted call holds the guard and a weak view, not the renderer,
            // which may be gone by then.
            guard->InvalidatePosted = false;
            if (auto target = weakView.lock()) target->InvalidatePicture();
        },
        Qt::QueuedConnection);
}

QSize TQZMapNodeCameraRenderer::UndecodedPictureSize(int32_t width, int32_t height, int32_t scaleDown) const {
    // A decoded frame of the same size and scale gives the exact answer. Otherwise the size is
    // estimated by division: 1280 x 720 at scale 2 gives 640 x 360. The lower limit of 1 prevents
    // a division by zero.
    if (DecodedSize.FrameWidth == width && DecodedSize.FrameHeight == height &&
        DecodedSize.ScaleDown == scaleDown)
        return DecodedSize.Picture;
    return QSize(width / std::max(1, scaleDown), height / std::max(1, scaleDown));
}

IQZImagePtr TQZMapNodeCameraRenderer::GetVideoImage() const {
    std::lock_guard lock(SlotLock);
    return VideoImage;
}

uint64_t TQZMapNodeCameraRenderer::GetDroppedPictures() const {
    std::lock_guard lock(SlotLock);
    return DroppedPictures;
}

bool TQZMapNodeCameraRenderer::TakeVideoPicture(TQZDirectX* device) {
    // Checked before the picture is taken out, so without a device it stays pending for a later
    // drawing.
    if (!device || !device->GetDevice() || !QZDirectXResources) return false;
    QImage picture;
    {
        std::lock_guard lock(SlotLock);
        // The swap empties the slot in one short step; the upload then runs without the lock, and
        // the delivery thread does not wait for it.
        picture.swap(PendingPicture);
    }
    if (picture.isNull()) return false;
    // The texture is reused as long as the size stays the same. A change, such as from half to
    // full size when calibration begins, makes a new one.
    if (VideoTexture < 0 || picture.width() != TextureWidth || picture.height() != TextureHeight) {
        ReleaseVideoTexture();
        if (Failed(QZDirectXResources->CreateTexture(device, uint32_t(picture.width()),
                                                     uint32_t(picture.height()), 1, 0, D3DFMT_A8R8G8B8,
                                                     D3DPOOL_MANAGED, VideoTexture))) {
            VideoTexture = -1;
            return false;
        }
        TextureWidth = picture.width();
        TextureHeight = picture.height();
        ++TextureCreations;
    }
    if (TQZDirectXTexture* texture = QZDirectXResources->GetTexture(VideoTexture, true)) {
        // The row length in bytes is passed along because it belongs to the image and need not be
        // derived from its width. The record was fetched with true and is given back by Unlock
        // even if it holds no texture.
        if (texture->Texture)
            texture->Texture->WriteLevel(0, picture.constBits(), int32_t(picture.bytesPerLine()));
        texture->Unlock();
    }
    return true;
}

// Can be called repeatedly, since the index is set to -1 after the release. LastPicture is left in
// place, so a drag picture is still available without a stream.
void TQZMapNodeCameraRenderer::ReleaseVideoTexture() {
    if (VideoTexture >= 0 && QZDirectXResources) QZDirectXResources->ReleaseTexture(VideoTexture);
    VideoTexture = -1;
    TextureWidth = TextureHeight = 0;
    // A picture still waiting would make the texture again.
    std::lock_guard lock(SlotLock);
    PendingPicture = QImage();
}

QImage TQZMapNodeCameraRenderer::GetDragPicture(int width, int height) {
    QImage picture;
    {
        std::lock_guard lock(SlotLock);
        // This copy only shares the pixels, so the lock is held briefly and the slow scaling runs
        // outside it.
        picture = LastPicture;
    }
    if (picture.isNull() || width <= 0 || height <= 0) return {};
    return picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void TQZMapNodeCameraRenderer::TakeFrameSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    // The footprint depends on the picture's proportions, so it is marked for recalculation when
    // the node reports true for the new size.
    if (TQZMapNodeCameraPtr node = GetCameraNode(); node && node->SetImageSize(width, height)) MarkDirty();
}

void TQZMapNodeCameraRenderer::BeginCalibrationView() {
    // Set before the stream is taken, so the first frame is already decoded at full size.
    if (TQZMapNodeCameraPtr node = GetCameraNode()) node->SetCalibrationView(true);
    SubscribeVideo();
}

void TQZMapNodeCameraRenderer::EndCalibrationView() {
    UnsubscribeVideo(false);
    if (TQZMapNodeCameraPtr node = GetCameraNode()) node->SetCalibrationView(false);
    MarkDirty();
}

// ---- preview: selected for 250 ms, the preview holds the video until it fades out

void TQZMapNodeCameraRenderer::OnHotEnter() {
    // Starts a fresh preview cycle. Only the timer is started here; the stream is not touched
    // until the camera has stayed selected for the delay, so passing over cameras quickly opens no
    // video.
    PreviewSubscribed = PreviewShown = false;
    PreviewFadingOut = false;
    WaitingForFirstFrame = true;
    PreviewHidden = false;
    PreviewSelected = true;
    if (!PreviewTimer) PreviewTimer = CreateQtCallTimer(true, true);
    std::weak_ptr<TQZMapNodeRenderer> weak = weak_from_this();
    PreviewTimer->Start(kMapPreviewDelayMs, [weak] {
        if (auto self = std::static_pointer_cast<TQZMapNodeCameraRenderer>(weak.lock())) self->StartPreview();
    });
}

void TQZMapNodeCameraRenderer::OnHotLeave() {
    TQZMapNodeRenderer::OnHotLeave();
    FadeOutPreview();
}

void TQZMapNodeCameraRenderer::StartPreview() {
    if (PreviewTimer) PreviewTimer->Stop();
    // The selection may have ended while the timer call was on its way, and a preview that is
    // already running must not take a second hold.
    if (!PreviewSelected || PreviewSubscribed) return;
    // A fade-out still running when the camera was selected again gives its fast mode back.
    if (PreviewAnimator && MapRenderer) MapRenderer->EndFastMode();
    // With a map renderer present, a live animator stands for exactly one BeginFastMode. Each
    // place that drops or replaces it therefore calls EndFastMode first.
    PreviewAnimator = std::make_shared<TQZSlideShowAnimator>(PreviewTicks);
    PreviewAnimator->StartColorAnimation(kMapPreviewFadeStartColour, kMapPreviewShownColour, 1.0, 0, 0);
    PreviewColour = PreviewAnimator->GetColor();
    if (MapRenderer) MapRenderer->BeginFastMode();
    PreviewSubscribed = PreviewShown = true;
    SubscribeVideo();
}

void TQZMapNodeCameraRenderer::FadeOutPreview() {
    // Leaving the camera and opening its menu both end up here. Only the first call for a
    // selection starts the fade; the others return at once.
    if (PreviewFadingOut || PreviewHidden || !PreviewSelected) return;
    // Set before the hold is released, because UnsubscribeVideo keeps the texture only while this
    // is true. In the other order the picture would vanish at the start of the fade.
    PreviewFadingOut = true;
    if (PreviewTimer) PreviewTimer->Stop();
    if (PreviewSubscribed) UnsubscribeVideo(false);
    PreviewSubscribed = PreviewShown = false;
    // Ends the fast mode of a fade-in that was cut short, before the fade-out takes its own below.
    if (PreviewAnimator && MapRenderer) MapRenderer->EndFastMode();
    PreviewAnimator = std::make_shared<TQZSlideShowAnimator>(PreviewTicks);
    PreviewAnimator->StartColorAnimation(kMapPreviewFadeStartColour, kMapPreviewHiddenColour, 1.0, 0, 0);
    PreviewColour = PreviewAnimator->GetColor();
    // The fade advances only in RenderPreview. Without a map renderer it would not run to its end,
    // so it is finished immediately.
    if (MapRenderer)
        MapRenderer->BeginFastMode();
    else
        FinishFadeOut();
}

void TQZMapNodeCameraRenderer::FinishFadeOut() {
    // The projection may still be showing the same texture, so it is released only when no hold is
    // left.
    if (SubscribeCount == 0) ReleaseVideoTexture();
    PreviewAnimator.reset();
    PreviewFadingOut = false;
    PreviewHidden = true;
    PreviewSelected = false;
}

bool TQZMapNodeCameraRenderer::IsPreviewVisible() {
    return !PreviewHidden && (GetHot() || PreviewFadingOut);
}

HRESULT TQZMapNodeCameraRenderer::RenderPreview(TQZDirectX* device) {
    if (PreviewHidden || !(GetHot() || PreviewFadingOut)) return D3D_OK;
    if (PreviewAnimator) {
        // The fade moves one fixed step per drawing, so its speed follows the number of frames
        // drawn rather than the clock.
        const bool ended = PreviewAnimator->AnimateColor(kMapPreviewStepMs);
        PreviewColour = PreviewAnimator->GetColor();
        if (ended) {
            PreviewAnimator.reset();
            // The fast mode ends with either fade. After a fade-in the preview simply goes on
            // being drawn in its last colour; after a fade-out nothing more is drawn.
            if (MapRenderer) MapRenderer->EndFastMode();
            if (PreviewFadingOut) {
                FinishFadeOut();
                return D3D_OK;
            }
        }
    }
    TQZGLDevice* gl = device ? device->GetDevice() : nullptr;
    if (!gl) return D3D_OK;
    TakeVideoPicture(device);
    // The picture brightened by the colour (white at the start of a fade), its alpha the colour's alone.
    struct TStageBack {
        TQZGLDevice* Gl;
        // The state guard in Render3DPreview is made after these stage settings and so cannot undo
        // them. This one sets stage 0 to fixed values on each way out.
        ~TStageBack() {
            Gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            Gl->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            Gl->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            Gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            Gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        }
    } stageBack{gl};
    // Adding saturates: a channel of 200 plus a white 255 stays at 255, while with a black colour
    // it remains 200. The picture therefore emerges from white as the colour darkens.
    gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    gl->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    gl->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    return Render3DPreview(device);
}

HRESULT TQZMapNodeCameraRenderer::Render3DPreview(TQZDirectX* device) {
    TQZGLDevice* gl = device->GetDevice();
    if (!Node || !MapRenderer) return D3D_OK;
    const D3DXVECTOR3 p = Node->GetPosition();
    // The top of the camera's model as it stands on the map.
    float y = p.y;
    D3DXVECTOR3 boxMin, boxMax;
    if (MapRenderer->GetModelBounds(Node->GetMeshID(), boxMin, boxMax)) {
        const D3DXMATRIX world = GetWorldMatrix();
        bool first = true;
        // The bits of the counter choose the corner: 5, binary 101, takes the largest x, the
        // smallest y and the largest z. All eight are transformed, because after a rotation any of
        // them may be the highest.
        for (int corner = 0; corner < 8; ++corner) {
            const D3DXVECTOR3 c((corner & 1) ? boxMax.x : boxMin.x, (corner & 2) ? boxMax.y : boxMin.y,
                                (corner & 4) ? boxMax.z : boxMin.z);
            D3DXVECTOR3 t;
            D3DXVec3TransformCoord(&t, c, world);
            // The first corner replaces the node's own height, so a model lying wholly below its
            // position still gives its true top.
            y = first ? t.y : std::max(y, t.y);
            first = false;
        }
    }
    y += 0.3f;
    auto view = View.lock();
    const bool view3D = !view || view->GetViewMode() != 0;
    const D3DXVECTOR3 eye = MapRenderer->GetEyePosition();
    float w;
    D3DXVECTOR3 toCamera(0, 0, -1);
    if (view3D) {
        const D3DXVECTOR3 d(p.x - eye.x, y - eye.y, p.z - eye.z);
        // The width grows with the distance, which keeps the size on screen about constant: a
        // distance of 60 gives 10. From above, the height of the eye takes the place of the
        // distance.
        w = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) / 6;
        toCamera = d;
    } else {
        w = eye.y / 6;
    }
    const TQZViewport viewport = MapRenderer->GetViewport();
    const float sw = float(viewport.Width), sh = float(viewport.Height);
    float h = sw > 0 ? w * sh / sw : w;
    // A lower limit for close views. In a viewport of 1920 x 1080 a width of 10 and height of
    // 5.625 are raised to 19.2 and 10.8.
    if (sw / 100 > w || sh / 100 > h) {
        w = sw / 100;
        h = sh / 100;
    }
    y += h + 0.3f;
    // Until a picture is in the texture, a 4:3 waiting picture of half the width is shown: for w =
    // 19.2 it is 9.6 x 7.2. This check also prevents a division by a texture width of 0 below.
    const bool waiting = WaitingForFirstFrame || VideoTexture < 0 || TextureWidth <= 0;
    const float quadW = waiting ? w / 2 : w;
    const float quadH = waiting ? w / 2 * 0.75f : w * float(TextureHeight) / float(TextureWidth);
    // The quad is built around its centre, so half its height is added. Its lower edge ends up h +
    // 0.7 above the model's top, from the margins 0.3, 0.3 and 0.1.
    y += quadH / 2 + 0.1f;

    D3DXMATRIX rotation;
    if (view3D) {
        // Turned to face the viewer: the signed angle from the horizontal direction towards the camera to
        // (0, -1), half a turn on.
        const float angle = std::atan2(-toCamera.x, -toCamera.z);
        D3DXMatrixRotationY(&rotation, angle + float(std::numbers::pi));
    } else {
        // Seen from above, a quarter turn about X lays the quad flat with its upper edge towards
        // +z.
        D3DXMatrixRotationX(&rotation, float(std::numbers::pi / 2));
    }
    D3DXMATRIX translation;
    D3DXMatrixTranslation(&translation, p.x, y, p.z);
    // Vectors are multiplied from the left, so the quad first turns about its own centre and is
    // then moved to its place.
    const D3DXMATRIX world = rotation * translation;

    TDeviceStateBack back(gl);
    device->SetAlphaBlending(true);
    gl->SetRenderState(D3DRS_LIGHTING, 0);
    // Both sides of the quad are drawn, so its winding does not matter in either view mode.
    gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    gl->SetTransform(D3DTS_WORLD, world);
    const float hw = quadW / 2, hh = quadH / 2;
    const TQZMapVertex quad[4] = {
        MapVertex(-hw, hh, 0, PreviewColour, 0, 0), MapVertex(hw, hh, 0, PreviewColour, 1, 0),
        MapVertex(-hw, -hh, 0, PreviewColour, 0, 1), MapVertex(hw, -hh, 0, PreviewColour, 1, 1)};
    device->SetTexture(waiting ? device->WaitingForRefreshTextureId : VideoTexture);
    HRESULT result = gl->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TQZMapVertex));
    // The outline, over everything.
    const uint32_t alpha = PreviewFadingOut && PreviewAnimator ? (PreviewAnimator->GetColor() >> 24) : 0xFF;
    const uint32_t outline = (alpha << 24) | (kMapPreviewOutlineColour & 0xFFFFFF);
    // The fifth point repeats the first to close the frame, which makes four lines.
    const TQZMapVertex strip[5] = {MapVertex(-hw, hh, 0, outline, 0, 0), MapVertex(hw, hh, 0, outline, 0, 0),
                                   MapVertex(hw, -hh, 0, outline, 0, 0),
                                   MapVertex(-hw, -hh, 0, outline, 0, 0),
                                   MapVertex(-hw, hh, 0, outline, 0, 0)};
    gl->SetTexture(0, nullptr);
    // Without the depth test the outline is not hidden by the model or by the quad lying in the
    // same plane.
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    if (Succeeded(result)) result = gl->DrawPrimitiveUP(D3DPT_LINESTRIP, 4, strip, sizeof(TQZMapVertex));
    device->SetAlphaBlending(false);
    return result;
}

bool TQZMapNodeCameraRenderer::UpdateFootprint() {
    *Dirty = false;
    Footprint.UpdateFootprint(FootprintViewOf(shared_from_this()));
    return Footprint.GetValid();
}

void TQZMapNodeCameraRenderer::AddFootprintToBatch(std::vector<TQZMapVertex>& triangles,
                                                   int32_t& triangleCount, std::vector<TQZMapVertex>& lines,
                                                   int32_t& lineCount) {
    // Batching comes first because it brings the footprint up to date, and the visibility check
    // below relies on its outline.
    BatchFootprint(triangles, triangleCount, lines, lineCount);
    // Only the map view tells what is in view.
    if (!View.expired()) SetProjectionInView(ShowsFootprint() && Footprint.GetValid() && FootprintInView());
}

bool TQZMapNodeCameraRenderer::FootprintInView() {
    IQZMapQuadFrustumPtr frustum = MapRenderer ? MapRenderer->GetFrustum() : nullptr;
    // With nothing to test against, the footprint counts as visible, so the video is not cut off
    // by mistake.
    if (!frustum) return true;
    // The outline's lines run V0-V1, V1-V2, V2-V3, V3-V0.
    const TQZMapVertex* outline = Footprint.GetOutline();
    const TQZMapVertex quad[4] = {outline[0], outline[2], outline[4], outline[6]};
    return frustum->IsQuadVisible(quad, IdentityMatrix());
}

void TQZMapNodeCameraRenderer::BatchFootprint(std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                                              std::vector<TQZMapVertex>& lines, int32_t& lineCount) {
    // Reset first, so an early return does not leave the result of the previous batch standing.
    LastBatchResult = fbrNone;
    TQZDirectX* device = MapRenderer ? MapRenderer->GetDirectX() : nullptr;
    // The picture of the last frame goes into the texture first (the preview shows it too).
    TakeVideoPicture(device);
    TQZMapNodeCameraPtr camera = GetCameraNode();
    if (!camera || !ShowsFootprint()) return;
    if (Dirty->exchange(false)) Footprint.SetDirty();
    const TQZMapCameraSettings settings = camera->GetSettings();
    LastBatchResult = Footprint.AddFootprintToBatch(FootprintViewOf(shared_from_this()), settings,
                                                    camera->GetCalibrationView(), triangles, triangleCount,
                                                    lines, lineCount);
    // A live projection needs a texture too. The stream may be open while no picture has arrived
    // yet.
    const bool live = LastBatchResult == fbrProjectLive && device && VideoTexture >= 0;
    if (LastBatchResult == fbrProjectLive && settings.FrustumVisible) {
        // Until the first picture comes the camera's view is the plain footprint; with the picture on it the
        // footprint's outline still marks the area in the camera's colour.
        if (!live) {
            const TQZMapVertex* fill = Footprint.GetFill();
            // The fill is six vertices, two triangles; the outline below is eight vertices, four
            // lines. The counts must grow in step with the vertices, since the batch is described
            // by both.
            triangles.insert(triangles.end(), fill, fill + 6);
            triangleCount += 2;
        }
        const TQZMapVertex* outline = Footprint.GetOutline();
        lines.insert(lines.end(), outline, outline + 8);
        lineCount += 4;
    }
    if (!device) return;
    // The projection is drawn at once, not batched. An error in it is logged here, so the rest of
    // the map's drawing goes on and the batched triangles and lines remain usable.
    try {
        if (live)
            RenderProjected(device, VideoTexture, ProjectionAlpha(settings.Opacity), true);
        else if (LastBatchResult == fbrProjectOverride)
            RenderProjected(device, settings.OverrideTexture, 255, false);
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
    }
}

// Projects a texture onto the ground as this camera would see it. With diffuseAlpha the
// transparency comes from the given alpha; without it stage 0 keeps the alpha source already set
// on the device.
HRESULT TQZMapNodeCameraRenderer::RenderProjected(TQZDirectX* device, int texture, uint8_t alpha,
                                                  bool diffuseAlpha) {
    TQZGLDevice* gl = device->GetDevice();
    if (!gl || !QZDirectXResources) return D3DERR_INVALIDCALL;
    TQZDirectXTexture* record = QZDirectXResources->GetTexture(texture);
    if (!record || !record->Texture) return D3DERR_INVALIDCALL;
    // Camera space of the view back to the map, through this camera's view and projection, then clip space
    // to texture space: u = x/2 + w/2, v = -y/2 + w/2, divided by w.
    D3DXMATRIX mapView, inverse;
    gl->GetTransform(D3DTS_VIEW, mapView);
    // The device generates texture coordinates from positions in the map view's camera space, so
    // the view has to be undone before this camera's matrices apply. A view without an inverse
    // leaves nothing to project.
    if (!D3DXMatrixInverse(&inverse, nullptr, mapView)) return D3DERR_INVALIDCALL;
    D3DXMATRIX clipToTexture;
    for (auto& row : clipToTexture.m)
        for (float& value : row)
            value = 0;
    clipToTexture.m[0][0] = 0.5f;
    clipToTexture.m[1][1] = -0.5f;
    clipToTexture.m[3][0] = 0.5f;
    clipToTexture.m[3][1] = 0.5f;
    // Puts w into the third coordinate, by which the projected transform divides. A point at the
    // right edge has x = w, so u = (w/2 + w/2) / w = 1; one at the top has y = w, so v = 0.
    clipToTexture.m[3][2] = 1.0f;
    const D3DXMATRIX textureMatrix =
        inverse * Footprint.GetViewMatrix() * Footprint.GetProjectionMatrix() * clipToTexture;

    TDeviceStateBack back(gl);
    // The footprint's vertices are already map coordinates, so no world transform may be left over
    // from an earlier drawing.
    gl->SetTransform(D3DTS_WORLD, IdentityMatrix());
    gl->SetTransform(D3DTS_TEXTURE0, textureMatrix);
    gl->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    gl->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    gl->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    gl->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    if (diffuseAlpha) {
        gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    // Rounding can push coordinates at the footprint's border slightly outside 0 to 1. Clamping
    // repeats the edge pixel there instead of wrapping to the opposite side.
    gl->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    gl->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    gl->SetRenderState(D3DRS_LIGHTING, 0);
    gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    gl->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    gl->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    gl->SetFVF(D3DFVF_MAPVERTEX);
    gl->SetTexture(0, record->Texture);
    // The vertices are recoloured in a copy, because the footprint's own carry the camera's colour
    // and are used again for the plain fill. White leaves the picture's colours unchanged under
    // the modulate operation.
    TQZMapVertex fill[6];
    std::copy(Footprint.GetFill(), Footprint.GetFill() + 6, fill);
    const uint32_t colour = (uint32_t(alpha) << 24) | 0x00FFFFFF;
    for (TQZMapVertex& vertex : fill)
        vertex.diffuse = colour;
    return gl->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, fill, sizeof(TQZMapVertex));
}

bool TQZMapNodeCameraRenderer::PickGroundPoint(const D3DXVECTOR2& imageSize, const D3DXVECTOR2& imagePoint,
                                               D3DXVECTOR3& mapPoint) {
    // Written as a negated comparison, so a size that is not a number is refused along with zero
    // and negative ones. Whenever this method returns false, mapPoint is left as it was.
    if (!Footprint.GetValid() || !(imageSize.x > 0) || !(imageSize.y > 0)) return false;
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    D3DXVECTOR3 origin, direction;
    GetMouseRayDouble(imagePoint.x, imagePoint.y, imageSize.x, imageSize.y, origin, direction, world,
                      Footprint.GetViewMatrix(), Footprint.GetProjectionMatrix());
    // A ray that rises, such as one through a point above the horizon, does not count as hitting
    // the ground.
    if (direction.y > 0) return false;
    D3DXPLANE ground;
    D3DXPlaneFromPointNormal(&ground, D3DXVECTOR3(0, kFootprintGroundY, 0), D3DXVECTOR3(0, 1, 0));
    const D3DXVECTOR3 end(origin.x + direction.x * 1000000.0f, origin.y + direction.y * 1000000.0f,
                          origin.z + direction.z * 1000000.0f);
    D3DXVECTOR3 hit;
    if (!D3DXPlaneIntersectLine(&hit, ground, origin, end)) return false;
    // The line meets the plane; the point must lie on the segment.
    const float t = std::abs(direction.y) > 0 ? (hit.y - origin.y) / (end.y - origin.y) : -1.0f;
    if (!(t >= 0.0f && t <= 1.0f)) return false;
    mapPoint = hit;
    return true;
}

void TQZMapNodeCameraRenderer::ShowVideoAdjustment() {
    TQZMapNodeCameraPtr node = GetCameraNode();
    TQZClientCameraMgrPtr registry = ClientCameraMgr();
    if (!node || !registry) return;
    // The dialog belongs to the client camera, so nothing opens when the registry does not know
    // the node's camera. A missing connection manager is passed on as a null connection.
    TQZBaseClientCameraPtr camera = registry->GetCamera(node->GetCameraID());
    if (!camera) return;
    auto connections = GetConnectionManager();
    IQZDataPtr result;
    camera->ShowSettingDialog(kCameraVideoAdjustDialog,
                              connections ? connections->GetPrimarySiteConnection() : nullptr, result);
}

void TQZMapNodeCameraRenderer::Calibrate() {
    // The map view looks through this camera until the operator applies or cancels.
    if (auto view = std::dynamic_pointer_cast<TQZMapRenderer>(MapRenderer))
        view->BeginCameraCalibration(
            CreateMapCalibratedCamera(std::static_pointer_cast<TQZMapNodeCameraRenderer>(shared_from_this())),
            true);
}

// ---------------------------------------------------------------------------------------------------------
// TQZMapNodePTZCameraRenderer

TQZMapNodePTZCameraPtr TQZMapNodePTZCameraRenderer::GetPTZNode() const {
    return std::dynamic_pointer_cast<TQZMapNodePTZCamera>(Node);
}

bool TQZMapNodePTZCameraRenderer::ShowsFootprint() const {
    TQZMapNodePTZCameraPtr node = GetPTZNode();
    // Until a PTZ position is known the direction of view is unknown, so no footprint is shown.
    return node && node->GetHasPTZPosition() && node->CanShowFootprint();
}

// Returns false with radius 0 when there is no circle to draw.
bool TQZMapNodePTZCameraRenderer::GetViewDistanceCircle(double& radius) const {
    radius = 0;
    TQZMapNodePTZCameraPtr node = GetPTZNode();
    if (!node) return false;
    const TQZMapPTZCalibration calibration = node->GetPTZCalibration();
    const TQZMapCameraSettings settings = node->GetSettings();
    if (!(calibration.ViewDistance > 0) || settings.DisplayAsNonPTZ) return false;
    // During calibration the circle is shown even if the settings hide it.
    if (!node->GetCalibrationView() && !settings.PTZDistanceVisible) return false;
    IQZMapNodeRendererPtr parent = GetParentRenderer();
    IQZMapImageRendererPtr image = parent ? parent->GetCurrentImageRenderer(true) : nullptr;
    IQZMapImagePtr picture = image ? image->GetImage() : nullptr;
    if (!picture) return false;
    // The distance is given in metres and the map is drawn in pixels of its image, so the parent's
    // current image has to supply the scale. Without an image there is no radius.
    radius = picture->MetersToPixels(calibration.ViewDistance);
    return radius > 0;
}

HRESULT TQZMapNodePTZCameraRenderer::RenderViewDistanceCircle(TQZDirectX* device) {
    double radius = 0;
    if (!device || !GetViewDistanceCircle(radius)) return D3D_OK;
    // The node is certainly there, because GetViewDistanceCircle returns false without it. Having
    // no circle to draw counts as success, not as an error.
    const TQZMapCameraSettings settings = GetPTZNode()->GetSettings();
    D3DXVECTOR3 centre = Node->GetPosition();
    centre.y = kFootprintGroundY;
    return Render3DCircle(device, centre, TQZMapCameraFootprint::FillColour(settings.PTZDistanceColor), true,
                          TQZMapCameraFootprint::LineColour(settings.PTZDistanceColor), radius);
}

// The PTZ calibration wizard of the shown map's dialogs; nothing opens while the map has none.
void TQZMapNodePTZCameraRenderer::Calibrate() {
    const TQZMapDialogsPtr dialogs = MapDialogsOf(MapRenderer ? MapRenderer->GetMap() : nullptr);
    if (dialogs && dialogs->CalibratePTZCamera)
        dialogs->CalibratePTZCamera(
            std::static_pointer_cast<TQZMapNodePTZCameraRenderer>(shared_from_this()));
}

HRESULT TQZMapNodePTZCameraRenderer::RenderModel(TQZDirectX* device) {
    TQZMapNodePTZCameraPtr node = GetPTZNode();
    // A camera displayed as a non-PTZ one is drawn by the base class, with its rotation.
    if (!node || node->GetSettings().DisplayAsNonPTZ) return TQZMapNodeCameraRenderer::RenderModel(device);
    node->UpdateFromParentCalibration();
    if (node->GetCalibrationView() || !MapRenderer) return D3D_OK;
    const D3DXVECTOR2 size = MapRenderer->GetCaptionSize(RenderScale);
    if (IsNullGUID(node->GetMeshID()))
        MapRenderer->AddStandIn(GetStandInTexture(), GetWorldMatrixNoRotation(), float(RenderScale),
                                CreateMapCaptionData(CaptionTexture, size), Hot);
    else
        MapRenderer->AddMeshWithCaption(node->GetMeshID(), GetWorldMatrixNoRotation(), float(RenderScale),
                                        CreateMapCaptionData(CaptionTexture, size), Hot);
    return D3D_OK;
}

bool TQZMapNodePTZCameraRenderer::HitTest(QPoint point, D3DXVECTOR3& hit) {
    if (!MapRenderer || !Node) return false;
    if (!IsNullGUID(Node->GetMeshID()) &&
        MapRenderer->PickModel(Node->GetMeshID(), point, hit, GetWorldMatrixNoRotation()))
        return true;
    return MapRenderer->PickStandIn(point, GetWorldMatrixNoRotation(), float(RenderScale), hit);
}

TQZMapNodePTZCameraRenderer::~TQZMapNodePTZCameraRenderer() {
    // Figures may keep their position callbacks longer than this renderer lives. Clearing the node
    // under the lock waits for a report in progress and turns later ones into no-ops.
    std::lock_guard lock(FollowEdge->Lock);
    FollowEdge->Node = nullptr;
    FollowEdge->Valid = false;
}

bool TQZMapNodePTZCameraRenderer::IsFollowing() const {
    TQZMapNodePTZCameraPtr node = GetPTZNode();
    return node && node->IsFollowing();
}

void TQZMapNodePTZCameraRenderer::AddFootprintToBatch(std::vector<TQZMapVertex>& triangles,
                                                      int32_t& triangleCount,
                                                      std::vector<TQZMapVertex>& lines, int32_t& lineCount) {
    TQZMapNodeCameraRenderer::AddFootprintToBatch(triangles, triangleCount, lines, lineCount);
    const TQZMapCameraFootprint& footprint = GetFootprint();
    // The first edge of the outline, V0 to V1, is copied under the lock. Reports from figures
    // compare against this copy and so do not read the footprint while it is being recalculated.
    std::lock_guard lock(FollowEdge->Lock);
    FollowEdge->Node = GetPTZNode().get();
    FollowEdge->Valid = footprint.GetValid();
    if (!FollowEdge->Valid) return;
    const TQZMapVertex* outline = footprint.GetOutline();
    FollowEdge->A = {outline[0].x, outline[0].y, outline[0].z};
    FollowEdge->B = {outline[1].x, outline[1].y, outline[1].z};
}

void TQZMapNodePTZCameraRenderer::FollowFigure(const IQZMapFigurePtr& figure, const D3DXVECTOR3& point,
                                               double size) {
    TQZMapNodePTZCameraPtr node = GetPTZNode();
    if (!node) return;
    {
        std::lock_guard lock(FollowEdge->Lock);
        // Set here as well as in the batch, so a report that arrives before the next drawing
        // already finds its node.
        FollowEdge->Node = node.get();
    }
    node->FollowFigure(figure, point, size);
    // A null figure is still passed on to the node above, but there is nothing to attach a
    // callback to.
    if (!figure) return;
    std::shared_ptr<TFollowEdge> edge = FollowEdge;
    // The callback holds the shared edge and not the renderer, so following a figure does not keep
    // the renderer alive.
    figure->SetPositionCallback(
        [edge](const D3DXVECTOR3& at, double figureSize) { FigureReport(*edge, at, figureSize); });
}

void TQZMapNodePTZCameraRenderer::OnFigurePosition(const D3DXVECTOR3& point, double size) {
    FigureReport(*FollowEdge, point, size);
}

void TQZMapNodePTZCameraRenderer::FigureReport(TFollowEdge& edge, const D3DXVECTOR3& point, double size) {
    // Under the edge's lock: the renderer (and with it its hold on the node) cannot go meanwhile.
    std::lock_guard lock(edge.Lock);
    if (!edge.Node) return;
    const TQZMapCameraSettings settings = edge.Node->GetSettings();
    // With InstantlyRotatePTZ the camera turns on each report, and the distance to the edge is not
    // even looked at.
    const bool zoomOnly =
        !settings.InstantlyRotatePTZ && ZoomOnly(edge, point, size, settings.RotationSensitivity);
    edge.Node->QueueFollowPoint(point, zoomOnly, size);
}

// Answers from the edge and the sensitivity alone; InstantlyRotatePTZ is not taken into account
// here.
bool TQZMapNodePTZCameraRenderer::FollowsByZoomOnly(const D3DXVECTOR3& point, double size) const {
    std::lock_guard lock(FollowEdge->Lock);
    TQZMapNodePTZCameraPtr node = GetPTZNode();
    return node && ZoomOnly(*FollowEdge, point, size, node->GetSettings().RotationSensitivity);
}

// Decides whether a figure is far enough from the footprint's first edge for zooming to be enough.
// The caller must hold the edge's lock. Without a valid edge the answer is false, so the camera
// may rotate.
bool TQZMapNodePTZCameraRenderer::ZoomOnly(const TFollowEdge& edge, const D3DXVECTOR3& point, double size,
                                           int32_t sensitivity) {
    if (!edge.Valid) return false;
    const double dx = double(edge.B.x) - edge.A.x, dz = double(edge.B.z) - edge.A.z;
    const double length = std::hypot(dx, dz);
    // The cross product divided by the edge's length is the distance to the endless line through A
    // and B, measured on the ground. With A (0, 0), B (10, 0) and a point at x 4, z 6 it is 60 /
    // 10 = 6. If A and B coincide, the distance to A is used.
    const double distance =
        length > 0 ? std::abs(dx * (double(point.z) - edge.A.z) - dz * (double(point.x) - edge.A.x)) / length
                   : std::hypot(double(point.x) - edge.A.x, double(point.z) - edge.A.z);
    // The limit grows with the figure's size. At distance 6 and sensitivity 2 a figure of size 2
    // gives 4 < 6, zoom only; size 3 gives 6 < 6, which is false, so the camera rotates.
    return double(sensitivity) * size < distance;
}

// ---------------------------------------------------------------------------------------------------------

uint8_t ProjectionAlpha(int32_t opacity) {
    // A higher value makes the picture more transparent. Up to 30 it is fully opaque with 255, 80
    // gives 127.5 rounded to 128, and from 130 on it is invisible. The clamp keeps values outside
    // that range from overflowing the byte.
    const double a = std::clamp((130.0 - double(opacity)) / 100.0, 0.0, 1.0);
    return uint8_t(std::lround(255.0 * a));
}

bool IsMapNodePTZCameraRenderer(const IQZMapNodeRendererPtr& renderer) {
    // A null renderer gives false, since casting a null pointer yields null again.
    return std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(renderer) != nullptr;
}

bool IsMapNodePTZCamera(const TQZMapNodePtr& node) {
    return std::dynamic_pointer_cast<TQZMapNodePTZCamera>(node) != nullptr;
}
