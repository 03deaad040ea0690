#include "maps/nodes/QZMapNodeCameraRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "comm/QZConnectionManager.h"
#include "foundation/QZDebugLog.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/view/QZMapRenderUtils.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"

using namespace qzgl;

namespace {

std::mutex g_lineSinkLock;
std::function<void(const std::string&)> g_lineSink;

void DebugLine(const std::string& text) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(g_lineSinkLock);
        sink = g_lineSink;
    }
    if (sink)
        sink(text);
    else
        OutputDebugPrint(text);
}

TQZMapCameraSettings OffSettings(TQZMapCameraSettings settings) {
    settings.ProjectImage = false;
    settings.ProjectTracker = false;
    settings.OverrideTexture = -1;
    settings.OverrideOn = false;
    return settings;
}

std::mutex g_cameraProcLock;
TQZModifyMapCameraProc g_modifyCamera;

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TQZMapNodeCameraRenderer

void TQZMapNodeCameraRenderer::SetDebugLineSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(g_lineSinkLock);
    g_lineSink = std::move(sink);
}

TQZMapNodeCameraRenderer::TQZMapNodeCameraRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node)
    : TQZMapNodeRenderer(std::move(view), std::move(node)) {}

TQZMapNodeCameraRenderer::~TQZMapNodeCameraRenderer() {
    {
        std::lock_guard lock(FrameGuard->Lock);
        FrameGuard->Destroying = true;
    }
    if (PreviewTimer) PreviewTimer->Stop();
    RemoveNodeListeners();
    if (SubscribeCount > 0) UnsubscribeVideo(true);
}

void TQZMapNodeCameraRenderer::AfterCreate() {
    auto view = std::dynamic_pointer_cast<TQZMapRenderer>(MapRenderer);
    SubscriberName = "map" + std::to_string(view ? view->GetInstanceNumber() : 0);
    std::weak_ptr<TQZMapNodeRenderer> weak = weak_from_this();
    const int videoTexture = MapRenderer ? MapRenderer->GetTexture(kMapTextureVideoAdjust) : -1;
    Menu->AddItem(
        videoTexture, "videoadj", "Video Adjustment", false,
        [weak](TFastMenu::TFastMenuItem*) {
            if (auto self = std::static_pointer_cast<TQZMapNodeCameraRenderer>(weak.lock())) self->ShowVideoAdjustment();
        },
        "", TFastMenu::TFastMenuItem::kHintAuto, false);
    const int calibTexture = MapRenderer ? MapRenderer->GetTexture(kMapTextureCalibrate) : -1;
    Menu->AddItem(
        calibTexture, "calib", "Calibrate", false,
        [weak](TFastMenu::TFastMenuItem*) {
            if (auto self = std::static_pointer_cast<TQZMapNodeCameraRenderer>(weak.lock())) self->Calibrate();
        },
        "", TFastMenu::TFastMenuItem::kHintAuto, false);
    if (!MapRenderer || !MapRenderer->HasOption(kMapOptionEditing)) Menu->SetItemDisabled("calib", true);

    // The listeners only mark the footprint: they may be called on the thread that changed the node.
    if (TQZMapNodeCameraPtr camera = GetCameraNode()) {
        std::shared_ptr<std::atomic<bool>> dirty = Dirty;
        NodeListener = camera->AddListener([dirty](TQZMapNode&) { *dirty = true; });
        SettingsListener = camera->AddSettingsListener([dirty](const TQZMapCameraSettings&) { *dirty = true; });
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
    if (!parent) DisableProjection();
    MarkDirty();
}

void SetModifyMapCameraProc(TQZModifyMapCameraProc proc) {
    std::lock_guard guard(g_cameraProcLock);
    g_modifyCamera = std::move(proc);
}

void TQZMapNodeCameraRenderer::ShowProperties() {
    TQZModifyMapCameraProc proc;
    {
        std::lock_guard guard(g_cameraProcLock);
        proc = g_modifyCamera;
    }
    if (proc) proc(MapRenderer, MapRenderer ? MapRenderer->GetMap() : nullptr, shared_from_this());
}

void TQZMapNodeCameraRenderer::ShowMenu(bool show, TQZMapNodeMenuCallback callback) {
    TQZMapNodeRenderer::ShowMenu(show, std::move(callback));
    FadeOutPreview();
}

void TQZMapNodeCameraRenderer::ApplySettings(const TQZMapCameraSettings& settings) {
    const bool wanted = (settings.ProjectImage || settings.ProjectTracker) && !settings.OverrideOn;
    if (wanted && !VideoWanted) {
        SubscribeVideo();
        VideoWanted = true;
    }
    if (!wanted && VideoWanted) {
        UnsubscribeVideo(false);
        VideoWanted = false;
    }
    MarkDirty();
}

void TQZMapNodeCameraRenderer::DisableProjection() {
    TQZMapNodeCameraPtr camera = GetCameraNode();
    ApplySettings(OffSettings(camera ? camera->GetSettings() : TQZMapCameraSettings{}));
    RemoveNodeListeners();
}

void TQZMapNodeCameraRenderer::SubscribeVideo() {
    if (SubscribeCount < 1) {
        TQZMapNodeCameraPtr node = GetCameraNode();
        SubscribedSiteID = node ? node->GetSiteID() : TGUID{};
        SubscribedCameraID = node ? node->GetCameraID() : TGUID{};
        TQZClientCameraMgrPtr registry = ClientCameraMgr();
        if (registry && registry->GetSiteCamera(SubscribedSiteID, SubscribedCameraID)) {
            // The delivery thread never owns the renderer: the guard tells it whether the renderer still is.
            std::shared_ptr<TFrameGuard> guard = FrameGuard;
            TQZMapNodeCameraRenderer* self = this;
            // A stream that cannot open (no video engine, the name in use) leaves the map without video; the
            // hold is counted all the same, so that its holders release it in pairs.
            try {
                registry->OpenVideoStream(SubscribedSiteID, SubscribedCameraID, SubscriberName, 0, 0,
                                          [guard, self](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool) {
                                              std::lock_guard lock(guard->Lock);
                                              if (!guard->Destroying) self->OnFrame(frame);
                                          });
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
    if (SubscribeCount < 2 || force) {
        TQZClientCameraMgrPtr registry = ClientCameraMgr();
        if (registry && registry->GetSiteCamera(SubscribedSiteID, SubscribedCameraID)) {
            registry->CloseVideoStream(SubscribedSiteID, SubscribedCameraID, SubscriberName);
            DebugLine("unsubscible");
        }
    }
    // A forced release ends every hold.
    SubscribeCount = force ? 0 : std::max(0, SubscribeCount - 1);
}

void TQZMapNodeCameraRenderer::OnFrame(const IQZVideoFramePtr& frame) {
    // The pictures are not shown yet: the size and the first-frame mark.
    if (frame) TakeFrameSize(frame->GetWidth(), frame->GetHeight());
    WaitingForFirstFrame = false;
}

void TQZMapNodeCameraRenderer::TakeFrameSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    if (TQZMapNodeCameraPtr node = GetCameraNode(); node && node->SetImageSize(width, height)) MarkDirty();
}

void TQZMapNodeCameraRenderer::BeginCalibrationView() {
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
    PreviewSubscribed = false;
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
    if (!PreviewSelected || PreviewSubscribed) return;
    PreviewSubscribed = true;
    SubscribeVideo();
}

void TQZMapNodeCameraRenderer::FadeOutPreview() {
    if (PreviewFadingOut || PreviewHidden || !PreviewSelected) return;
    PreviewFadingOut = true;
    if (PreviewTimer) PreviewTimer->Stop();
    if (PreviewSubscribed) UnsubscribeVideo(false);
    PreviewSubscribed = false;
    // The picture is not drawn yet, so there is nothing to fade.
    FinishFadeOut();
}

void TQZMapNodeCameraRenderer::FinishFadeOut() {
    PreviewFadingOut = false;
    PreviewHidden = true;
    PreviewSelected = false;
}

bool TQZMapNodeCameraRenderer::UpdateFootprint() {
    *Dirty = false;
    Footprint.UpdateFootprint(FootprintViewOf(shared_from_this()));
    return Footprint.GetValid();
}

void TQZMapNodeCameraRenderer::AddFootprintToBatch(std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                                                   std::vector<TQZMapVertex>& lines, int32_t& lineCount) {
    LastBatchResult = fbrNone;
    TQZMapNodeCameraPtr camera = GetCameraNode();
    if (!camera || !ShowsFootprint()) return;
    if (Dirty->exchange(false)) Footprint.SetDirty();
    LastBatchResult = Footprint.AddFootprintToBatch(FootprintViewOf(shared_from_this()), camera->GetSettings(), camera->GetCalibrationView(),
                                                    triangles, triangleCount, lines, lineCount);
}

bool TQZMapNodeCameraRenderer::PickGroundPoint(const D3DXVECTOR2& imageSize, const D3DXVECTOR2& imagePoint,
                                               D3DXVECTOR3& mapPoint) {
    if (!Footprint.GetValid() || !(imageSize.x > 0) || !(imageSize.y > 0)) return false;
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    D3DXVECTOR3 origin, direction;
    GetMouseRayDouble(imagePoint.x, imagePoint.y, imageSize.x, imageSize.y, origin, direction, world,
                      Footprint.GetViewMatrix(), Footprint.GetProjectionMatrix());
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
    TQZBaseClientCameraPtr camera = registry->GetCamera(node->GetCameraID());
    if (!camera) return;
    auto connections = GetConnectionManager();
    IQZDataPtr result;
    camera->ShowSettingDialog(kCameraVideoAdjustDialog, connections ? connections->GetPrimarySiteConnection() : nullptr,
                              result);
}

void TQZMapNodeCameraRenderer::Calibrate() {
    // The view's look through this camera is not there yet; the item stays without action until it is.
}

// ---------------------------------------------------------------------------------------------------------
// TQZMapNodePTZCameraRenderer

TQZMapNodePTZCameraPtr TQZMapNodePTZCameraRenderer::GetPTZNode() const {
    return std::dynamic_pointer_cast<TQZMapNodePTZCamera>(Node);
}

bool TQZMapNodePTZCameraRenderer::ShowsFootprint() const {
    TQZMapNodePTZCameraPtr node = GetPTZNode();
    return node && node->GetHasPTZPosition() && node->CanShowFootprint();
}

bool TQZMapNodePTZCameraRenderer::GetViewDistanceCircle(double& radius) const {
    radius = 0;
    TQZMapNodePTZCameraPtr node = GetPTZNode();
    if (!node) return false;
    const TQZMapPTZCalibration calibration = node->GetPTZCalibration();
    const TQZMapCameraSettings settings = node->GetSettings();
    if (!(calibration.ViewDistance > 0) || settings.DisplayAsNonPTZ) return false;
    if (!node->GetCalibrationView() && !settings.PTZDistanceVisible) return false;
    IQZMapNodeRendererPtr parent = GetParentRenderer();
    IQZMapImageRendererPtr image = parent ? parent->GetCurrentImageRenderer(true) : nullptr;
    IQZMapImagePtr picture = image ? image->GetImage() : nullptr;
    if (!picture) return false;
    radius = picture->MetersToPixels(calibration.ViewDistance);
    return radius > 0;
}

HRESULT TQZMapNodePTZCameraRenderer::RenderViewDistanceCircle(TQZDirectX* device) {
    double radius = 0;
    if (!device || !GetViewDistanceCircle(radius)) return D3D_OK;
    const TQZMapCameraSettings settings = GetPTZNode()->GetSettings();
    D3DXVECTOR3 centre = Node->GetPosition();
    centre.y = kFootprintGroundY;
    return Render3DCircle(device, centre, TQZMapCameraFootprint::FillColour(settings.PTZDistanceColor), true,
                          TQZMapCameraFootprint::LineColour(settings.PTZDistanceColor), radius);
}

// ---------------------------------------------------------------------------------------------------------

uint8_t ProjectionAlpha(int32_t opacity) {
    const double a = std::clamp((130.0 - double(opacity)) / 100.0, 0.0, 1.0);
    return uint8_t(std::lround(255.0 * a));
}

bool IsMapNodePTZCameraRenderer(const IQZMapNodeRendererPtr& renderer) {
    return std::dynamic_pointer_cast<TQZMapNodePTZCameraRenderer>(renderer) != nullptr;
}

bool IsMapNodePTZCamera(const TQZMapNodePtr& node) {
    return std::dynamic_pointer_cast<TQZMapNodePTZCamera>(node) != nullptr;
}
