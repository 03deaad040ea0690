#include "maps/nodes/QZMapNodeCamera.h"

#include <algorithm>

#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"

namespace {

IQZDataPtr SubTree(const IQZDataPtr& data, const char* name) {
    if (data && data->Exists(name) && data->GetDataTypeByName(name) == dtQZData) return data->GetQZData(name);
    return CreateQZData();
}

// The client's camera of that site; nil when the registry or the camera is missing.
TQZBaseClientCameraPtr FindClientCamera(const TGUID& siteID, const TGUID& cameraID) {
    try {
        TQZClientCameraMgrPtr cameras = ClientCameraMgr();
        return cameras ? cameras->GetSiteCamera(siteID, cameraID) : nullptr;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

void WriteSettings(const TQZMapCameraSettings& s, const IQZDataPtr& projection) {
    IQZDataPtr image = projection->SetNewQZData("Image");
    image->SetBoolean("Enabled", s.ProjectImage);
    image->SetInteger("Opacity", s.Opacity);
    projection->SetNewQZData("MotionInfos")->SetBoolean("Tracker", s.ProjectTracker);
    IQZDataPtr frustum = projection->SetNewQZData("Frustum");
    frustum->SetBoolean("Visible", s.FrustumVisible);
    frustum->SetInteger("Color", int32_t(s.FrustumColor));
    frustum->SetBoolean("PTZVisible", s.PTZDistanceVisible);
    frustum->SetInteger("PTZColor", int32_t(s.PTZDistanceColor));
    frustum->SetDouble("LimitDistance", s.LimitDistance);
    IQZDataPtr track = projection->SetNewQZData("AutoTrack");
    track->SetBoolean("Enabled", s.AutoTrack);
    track->SetDouble("FigureSizeMultipler", s.FigureSizeMultipler);
    track->SetBoolean("DisplayAsNonPTZ", s.DisplayAsNonPTZ);
    track->SetBoolean("InstantlyRotatePTZ", s.InstantlyRotatePTZ);
    track->SetInteger("RotationSensitivity", s.RotationSensitivity);
    track->SetInteger("PredictSensitivity", s.PredictSensitivity);
    track->SetBoolean("ProjectFigureBottom", s.ProjectFigureBottom);
}

// Every setting missing from the record takes its initial value; the override pair is not stored.
void ReadSettings(const IQZDataPtr& projection, TQZMapCameraSettings& s) {
    const TQZMapCameraSettings d;
    IQZDataPtr image = SubTree(projection, "Image");
    s.ProjectImage = image->GetBoolean("Enabled", d.ProjectImage);
    s.Opacity = image->GetInteger("Opacity", d.Opacity);
    s.ProjectTracker = SubTree(projection, "MotionInfos")->GetBoolean("Tracker", d.ProjectTracker);
    IQZDataPtr frustum = SubTree(projection, "Frustum");
    s.FrustumVisible = frustum->GetBoolean("Visible", d.FrustumVisible);
    s.FrustumColor = uint32_t(frustum->GetInteger("Color", int32_t(d.FrustumColor)));
    s.PTZDistanceVisible = frustum->GetBoolean("PTZVisible", d.PTZDistanceVisible);
    s.PTZDistanceColor = uint32_t(frustum->GetInteger("PTZColor", int32_t(d.PTZDistanceColor)));
    s.LimitDistance = frustum->GetDouble("LimitDistance", d.LimitDistance);
    IQZDataPtr track = SubTree(projection, "AutoTrack");
    s.AutoTrack = track->GetBoolean("Enabled", d.AutoTrack);
    s.FigureSizeMultipler = track->GetDouble("FigureSizeMultipler", d.FigureSizeMultipler);
    s.DisplayAsNonPTZ = track->GetBoolean("DisplayAsNonPTZ", d.DisplayAsNonPTZ);
    s.InstantlyRotatePTZ = track->GetBoolean("InstantlyRotatePTZ", d.InstantlyRotatePTZ);
    s.RotationSensitivity = track->GetInteger("RotationSensitivity", d.RotationSensitivity);
    s.PredictSensitivity = track->GetInteger("PredictSensitivity", d.PredictSensitivity);
    s.ProjectFigureBottom = track->GetBoolean("ProjectFigureBottom", d.ProjectFigureBottom);
}

TQZMapNodePtr CreateOfCamera(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    IQZDataPtr cameraData = SubTree(SubTree(record, "NodeData"), "CameraData");
    const TGUID siteID = cameraData->GetGUIDOrNull("SiteID");
    const TGUID cameraID = cameraData->GetGUIDOrNull("CameraID");
    // The class is chosen here once; a node keeps it even when the camera's sub-features change later.
    TQZBaseClientCameraPtr camera = FindClientCamera(siteID, cameraID);
    bool ptz = false, ptzPosition = false;
    try {
        ptz = camera && camera->HasSubFeature("AxisPTZ");
        ptzPosition = ptz && camera->HasSubFeature("PTZPosition");
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        ptz = false;
    }
    if (!ptz) return TQZMapNode::CreateFromData<TQZMapNodeCamera>(map, record);
    auto node = TQZMapNode::CreateFromData<TQZMapNodePTZCamera>(map, record);
    node->SetHasPTZPosition(ptzPosition);
    return node;
}

} // namespace

TQZMapNodeCamera::~TQZMapNodeCamera() {
    std::lock_guard guard(CameraLock);
    SettingsListeners.clear();
}

TGUID TQZMapNodeCamera::GetSiteID() const {
    std::lock_guard guard(CameraLock);
    return SiteID;
}

TGUID TQZMapNodeCamera::GetCameraID() const {
    std::lock_guard guard(CameraLock);
    return CameraID;
}

double TQZMapNodeCamera::GetRealFov() const {
    std::lock_guard guard(CameraLock);
    return RealFov;
}

double TQZMapNodeCamera::GetRenderFov() const {
    std::lock_guard guard(CameraLock);
    return RenderFov;
}

int32_t TQZMapNodeCamera::GetImageWidth() const {
    std::lock_guard guard(CameraLock);
    return ImageWidth;
}

int32_t TQZMapNodeCamera::GetImageHeight() const {
    std::lock_guard guard(CameraLock);
    return ImageHeight;
}

bool TQZMapNodeCamera::SetImageSize(int32_t width, int32_t height) {
    std::lock_guard guard(CameraLock);
    const bool changed = width != ImageWidth || height != ImageHeight;
    ImageWidth = width;
    ImageHeight = height;
    return changed;
}

void TQZMapNodeCamera::SetFov(double realFov, double renderFov) {
    std::lock_guard guard(CameraLock);
    RealFov = realFov;
    RenderFov = renderFov;
}

void TQZMapNodeCamera::SetCamera(const TGUID& cameraID, const TGUID& siteID) {
    {
        std::lock_guard guard(CameraLock);
        CameraID = cameraID;
        SiteID = siteID;
    }
    RefreshCamera();
}

bool TQZMapNodeCamera::GetCalibrationView() const {
    std::lock_guard guard(CameraLock);
    return CalibrationView;
}

void TQZMapNodeCamera::SetCalibrationView(bool value) {
    std::lock_guard guard(CameraLock);
    CalibrationView = value;
}

void TQZMapNodeCamera::SetStoreImageSize(bool value) {
    std::lock_guard guard(CameraLock);
    StoreImageSize = value;
}

bool TQZMapNodeCamera::GetStoreImageSize() const {
    std::lock_guard guard(CameraLock);
    return StoreImageSize;
}

TQZMapCameraSettings TQZMapNodeCamera::GetSettings() const {
    std::lock_guard guard(CameraLock);
    return Settings;
}

void TQZMapNodeCamera::SetSettings(const TQZMapCameraSettings& settings) {
    std::vector<TSettingsListenerEntry> listeners;
    {
        std::lock_guard guard(CameraLock);
        Settings = settings;
        listeners = SettingsListeners;
    }
    // Called outside the lock: a listener may read the node.
    for (const auto& entry : listeners)
        if (entry.Listener) entry.Listener(settings);
}

int64_t TQZMapNodeCamera::AddSettingsListener(TQZMapCameraSettingsListener listener) {
    int64_t handle = 0;
    TQZMapCameraSettings current;
    {
        std::lock_guard guard(CameraLock);
        handle = NextSettingsHandle++;
        SettingsListeners.push_back({handle, listener});
        current = Settings;
    }
    if (listener) listener(current);
    return handle;
}

void TQZMapNodeCamera::RemoveSettingsListener(int64_t handle) {
    std::lock_guard guard(CameraLock);
    std::erase_if(SettingsListeners, [&](const auto& entry) { return entry.Handle == handle; });
}

void TQZMapNodeCamera::SaveNodeData(IQZDataPtr& data) const {
    TQZMapNode::SaveNodeData(data);
    IQZDataPtr camera = data->SetNewQZData("CameraData");
    std::lock_guard guard(CameraLock);
    camera->SetGUID("SiteID", SiteID);
    camera->SetGUID("CameraID", CameraID);
    camera->SetDouble("RealFov", RealFov);
    camera->SetDouble("RenderFov", RenderFov);
    if (StoreImageSize) {
        camera->SetInteger("CalibWidth", ImageWidth);
        camera->SetInteger("CalibHeight", ImageHeight);
    }
    WriteSettings(Settings, camera->SetNewQZData("Projection"));
}

void TQZMapNodeCamera::LoadNodeData(const IQZDataPtr& data) {
    TQZMapNode::LoadNodeData(data);
    {
        IQZDataPtr camera = SubTree(data, "CameraData");
        std::lock_guard guard(CameraLock);
        SiteID = camera->GetGUIDOrNull("SiteID");
        CameraID = camera->GetGUIDOrNull("CameraID");
        RealFov = camera->GetDouble("RealFov", kQZMapCameraDefaultFov);
        RenderFov = camera->GetDouble("RenderFov", kQZMapCameraDefaultFov);
        // "CalibWidth"/"CalibHeight" are written for the server's calibration only, never read back.
        ReadSettings(SubTree(camera, "Projection"), Settings);
    }
    RefreshCamera();
}

void TQZMapNodeCamera::RefreshCamera() {
    TGUID siteID, cameraID;
    {
        std::lock_guard guard(CameraLock);
        ImageWidth = kQZMapCameraDefaultImageWidth;
        ImageHeight = kQZMapCameraDefaultImageHeight;
        siteID = SiteID;
        cameraID = CameraID;
    }
    std::string name = kQZUnknownCameraName;
    if (TQZBaseClientCameraPtr camera = FindClientCamera(siteID, cameraID)) {
        try {
            name = camera->GetName();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    SetDisplayName(name);
}

bool TQZMapNodePTZCamera::GetHasPTZPosition() const {
    return HasPTZPosition.load();
}

void TQZMapNodePTZCamera::SetHasPTZPosition(bool value) {
    HasPTZPosition = value;
}

TQZMapNodePtr CreateMapNodeCamera(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    return CreateOfCamera(map, record);
}

IQZDataPtr BuildCameraNodeCreateData(const TGUID& siteID, const TGUID& cameraID, const TGUID& meshID,
                                     const D3DXVECTOR3& position) {
    IQZDataPtr record = BuildNodeCreateData(mntCamera, position, "", meshID);
    IQZDataPtr camera = record->GetQZData("NodeData")->SetNewQZData("CameraData");
    camera->SetGUID("SiteID", siteID);
    camera->SetGUID("CameraID", cameraID);
    camera->SetDouble("Fov", kQZMapCameraDefaultFov);
    return record;
}

TQZMapNodePtr CreateMapNodeCamera(const IQZMapNodeHostPtr& map, const TGUID& siteID, const TGUID& cameraID,
                                  const TGUID& meshID, const D3DXVECTOR3& position) {
    return CreateOfCamera(map, BuildCameraNodeCreateData(siteID, cameraID, meshID, position));
}

void InstallMapNodeCamera() {
    SetMapNodeReader(mntCamera, [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
        return CreateMapNodeCamera(map, record);
    });
}
