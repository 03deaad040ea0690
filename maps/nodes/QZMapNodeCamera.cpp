/*
 * Keeps a camera's place on the map together with its identity, view angles and projection
 * settings, and for PTZ cameras turns the real device towards map points. The reader installed at
 * the end builds a plain or a PTZ node from a record, depending on what the client's camera can
 * do. A point to look at arrives either as a delayed pool step (`LookAtPoint`) or through the
 * queue of a follow thread (`FollowFigure`, `QueueFollowPoint`); both paths end in `FollowPoint`,
 * which converts map angles to pan, tilt and zoom through the calibration. `UpdatePTZPosition`
 * goes the opposite way, from the reported device position to the node's rotation. `CameraLock`
 * guards the common camera data, `PTZLock` the calibration and the last step's values,
 * `FollowLock` the followed figure and its thread. Steps and thread work on the node, so its
 * destructor ends both first.
 */
#include "maps/nodes/QZMapNodeCamera.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZThreadPool.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/store/QZMapImage.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "shell/program/QZClientSites.h"
#include "uikit/QZServerWork.h"

namespace {

// The client's camera of that site; nil when the registry or the camera is missing.
TQZBaseClientCameraPtr FindClientCamera(const TGUID& siteID, const TGUID& cameraID) {
    // A failing lookup is logged and treated like a missing camera, so that a node can still be
    // made and loaded without it.
    try {
        TQZClientCameraMgrPtr cameras = ClientCameraMgr();
        return cameras ? cameras->GetSiteCamera(siteID, cameraID) : nullptr;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

// The keys and groups must stay the same as in `ReadSettings`. Colours are stored as signed
// integers and cast back there: 0x80000000 is written as -2147483648 and comes back unchanged.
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
    // The initial values come from a default-made settings object, so a default changed in the
    // struct also applies to stored records that lack the key.
    const TQZMapCameraSettings d;
    IQZDataPtr image = FindQZDataOrEmpty(projection, "Image");
    s.ProjectImage = image->GetBoolean("Enabled", d.ProjectImage);
    s.Opacity = image->GetInteger("Opacity", d.Opacity);
    s.ProjectTracker = FindQZDataOrEmpty(projection, "MotionInfos")->GetBoolean("Tracker", d.ProjectTracker);
    IQZDataPtr frustum = FindQZDataOrEmpty(projection, "Frustum");
    s.FrustumVisible = frustum->GetBoolean("Visible", d.FrustumVisible);
    s.FrustumColor = uint32_t(frustum->GetInteger("Color", int32_t(d.FrustumColor)));
    s.PTZDistanceVisible = frustum->GetBoolean("PTZVisible", d.PTZDistanceVisible);
    s.PTZDistanceColor = uint32_t(frustum->GetInteger("PTZColor", int32_t(d.PTZDistanceColor)));
    s.LimitDistance = frustum->GetDouble("LimitDistance", d.LimitDistance);
    IQZDataPtr track = FindQZDataOrEmpty(projection, "AutoTrack");
    s.AutoTrack = track->GetBoolean("Enabled", d.AutoTrack);
    s.FigureSizeMultipler = track->GetDouble("FigureSizeMultipler", d.FigureSizeMultipler);
    s.DisplayAsNonPTZ = track->GetBoolean("DisplayAsNonPTZ", d.DisplayAsNonPTZ);
    s.InstantlyRotatePTZ = track->GetBoolean("InstantlyRotatePTZ", d.InstantlyRotatePTZ);
    s.RotationSensitivity = track->GetInteger("RotationSensitivity", d.RotationSensitivity);
    s.PredictSensitivity = track->GetInteger("PredictSensitivity", d.PredictSensitivity);
    s.ProjectFigureBottom = track->GetBoolean("ProjectFigureBottom", d.ProjectFigureBottom);
}

// Looks up the record's camera to choose the node class, then lets the chosen class load itself
// from the same record. With no camera found, the result is a plain camera node.
TQZMapNodePtr CreateOfCamera(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    IQZDataPtr cameraData = FindQZDataOrEmpty(FindQZDataOrEmpty(record, "NodeData"), "CameraData");
    const TGUID siteID = cameraData->GetGUIDOrNull("SiteID");
    const TGUID cameraID = cameraData->GetGUIDOrNull("CameraID");
    // The class is chosen here once; a node keeps it even when the camera's sub-features change later.
    TQZBaseClientCameraPtr camera = FindClientCamera(siteID, cameraID);
    bool ptz = false, ptzPosition = false;
    try {
        ptz = camera && camera->HasSubFeature("AxisPTZ");
        // Asked only for a camera that has the PTZ axis; a position without the axis does not
        // count.
        ptzPosition = ptz && camera->HasSubFeature("PTZPosition");
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // The first question may already have set this to true when the second one throws; the
        // reset makes such a camera a plain node.
        ptz = false;
    }
    if (!ptz) return TQZMapNode::CreateFromData<TQZMapNodeCamera>(map, record);
    auto node = TQZMapNode::CreateFromData<TQZMapNodePTZCamera>(map, record);
    // Without this flag `FollowPoint` sends nothing and `UpdatePTZPosition` leaves the node's
    // rotation alone.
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

// Comparing and storing happen under one lock, so when two callers bring the same new size, only
// one of them is told that it changed.
bool TQZMapNodeCamera::SetImageSize(int32_t width, int32_t height) {
    std::lock_guard guard(CameraLock);
    const bool changed = width != ImageWidth || height != ImageHeight;
    ImageWidth = width;
    ImageHeight = height;
    return changed;
}

// Both angles change under one lock, so that `SaveNodeData` cannot store one old and one new
// value.
void TQZMapNodeCamera::SetFov(double realFov, double renderFov) {
    std::lock_guard guard(CameraLock);
    RealFov = realFov;
    RenderFov = renderFov;
}

// Besides the IDs this also renews the display name and puts the picture size back to its default,
// both through `RefreshCamera`. That method takes `CameraLock` itself, so the lock is released
// before the call.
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

// Decides only whether `SaveNodeData` writes the picture size as the calibration size.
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
    // The list is copied with the change, so listeners may be added or removed while the copies
    // are called. A listener removed at that moment can therefore still get this one call.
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

// Calls the new listener once with the current settings, on the caller's thread and outside the
// lock, so it needs no separate first read. An empty listener gets a handle but is never called.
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

// An unknown or already removed handle changes nothing.
void TQZMapNodeCamera::RemoveSettingsListener(int64_t handle) {
    std::lock_guard guard(CameraLock);
    std::erase_if(SettingsListeners, [&](const auto& entry) { return entry.Handle == handle; });
}

void TQZMapNodeCamera::SaveNodeData(IQZDataPtr& data) const {
    // The base goes first, because the camera's part is added to the same data object.
    TQZMapNode::SaveNodeData(data);
    IQZDataPtr camera = data->SetNewQZData("CameraData");
    std::lock_guard guard(CameraLock);
    camera->SetGUID("SiteID", SiteID);
    camera->SetGUID("CameraID", CameraID);
    camera->SetDouble("RealFov", RealFov);
    camera->SetDouble("RenderFov", RenderFov);
    // Without the flag the two keys are left out altogether, not written as zeros.
    if (StoreImageSize) {
        camera->SetInteger("CalibWidth", ImageWidth);
        camera->SetInteger("CalibHeight", ImageHeight);
    }
    WriteSettings(Settings, camera->SetNewQZData("Projection"));
}

void TQZMapNodeCamera::LoadNodeData(const IQZDataPtr& data) {
    TQZMapNode::LoadNodeData(data);
    {
        // The inner block releases the lock before `RefreshCamera` takes it again.
        IQZDataPtr camera = FindQZDataOrEmpty(data, "CameraData");
        std::lock_guard guard(CameraLock);
        SiteID = camera->GetGUIDOrNull("SiteID");
        CameraID = camera->GetGUIDOrNull("CameraID");
        RealFov = camera->GetDouble("RealFov", kQZMapCameraDefaultFov);
        RenderFov = camera->GetDouble("RenderFov", kQZMapCameraDefaultFov);
        // "CalibWidth"/"CalibHeight" are written for the server's calibration only, never read back.
        ReadSettings(FindQZDataOrEmpty(camera, "Projection"), Settings);
    }
    // Runs after the IDs are loaded, since the name is looked up by them.
    RefreshCamera();
}

// Brings what depends on the camera itself up to date: the picture size returns to the default
// until `SetImageSize` is called again, and the display name is taken from the client's camera.
void TQZMapNodeCamera::RefreshCamera() {
    TGUID siteID, cameraID;
    {
        std::lock_guard guard(CameraLock);
        ImageWidth = kQZMapCameraDefaultImageWidth;
        ImageHeight = kQZMapCameraDefaultImageHeight;
        // The IDs are copied out so that the registry and the camera are asked without holding the
        // lock.
        siteID = SiteID;
        cameraID = CameraID;
    }
    // Stays in use when the camera is missing or its name cannot be read.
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

// ---------------------------------------------------------------------------------------------------------
// PTZ camera node

namespace {

constexpr double kPi = std::numbers::pi;
double DegToRad(double degrees) {
    return degrees * kPi / 180.0;
}
double RadToDeg(double radians) {
    return radians * 180.0 / kPi;
}

// The yaw and pitch (radians) of a map camera at eye looking at lookAt: the angles of its view direction,
// yaw about Y from +Z towards +X, pitch positive downwards (what the map camera's view gives).
void ViewYawPitch(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, double& yaw, double& pitch) {
    const double dx = double(lookAt.x) - eye.x, dy = double(lookAt.y) - eye.y, dz = double(lookAt.z) - eye.z;
    // Points closer than about a millionth of a map unit give no direction; both angles become 0.
    if (dx * dx + dy * dy + dz * dz < 1e-12) {
        yaw = 0;
        pitch = 0;
        return;
    }
    // From (0, 3, 0) to (3, 0, 0) the differences are 3, -3 and 0: the yaw is 90 degrees (towards
    // +X) and the pitch 45 degrees downwards, both returned in radians.
    yaw = std::atan2(dx, dz);
    pitch = -std::atan2(dy, std::sqrt(dx * dx + dz * dz));
}

// Runs the call on the UI thread (queued); with no application object the call is dropped.
void PostToUIThread(std::function<void()> call) {
    UIThreadPoster()(std::move(call));
}

bool OnUIThread() {
    // With no application object the answer is false, so callers that must still work then, such
    // as `FollowFigure`, test for the object themselves.
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

// One request for the follow thread. It is allocated by whoever posts it and freed by the thread's
// `FreeEvent`.
struct TQZMapNodePTZCamera::TFollowItem {
    D3DXVECTOR3 Point;
    bool ZoomOnly;
    double Size;
};

// Carries out the posted points one after another, so that slow PTZ calls hold up neither the UI
// thread nor the thread that reports the figure's movement.
class TQZMapNodePTZCamera::TFollowThread : public TQZEventThread {
  public:
    explicit TFollowThread(TQZMapNodePTZCamera* node)
        : TQZEventThread("PTZ Follow Thread", INFINITE), Node(node) {
        // Bounds the backlog that builds up when points arrive faster than the camera server
        // answers.
        SetMaxQueueLength(kQZPTZFollowQueueLength);
    }
    bool Finished() const { return Done.load(); }

  protected:
    void ProcessEvent(void* event) override {
        const auto* item = static_cast<TFollowItem*>(event);
        Node->FollowPoint(item->Point, item->ZoomOnly, item->Size);
    }
    // The queue knows its items only as untyped pointers, so the cast is needed to delete them as
    // what they are.
    void FreeEvent(void* event) override { delete static_cast<TFollowItem*>(event); }
    void DoTerminate() override { Done = true; }

  private:
    // Not owned: the node ends the thread before it goes.
    TQZMapNodePTZCamera* Node;
    // Atomic, because it is set through `DoTerminate` and may be read from another thread.
    std::atomic<bool> Done{false};
};

// The look-at steps on the pool. They hold the node only while a step turns the camera; the node's
// destructor cancels the waiting ones and waits until none is left, so that no step outlives the node and
// the services a step uses (the camera registry, the sites).
struct TQZMapNodePTZCamera::TLookAtSteps {
    // Guards all the other members.
    std::mutex Lock;
    std::condition_variable Ended;
    // Counts steps from the moment they are queued, not only the running ones; each counted step
    // has its entry in `Delays`.
    int32_t Count = 0;
    // Once set it stays set: from then on no step is queued and a waiting one ends without turning
    // the camera.
    bool Cancelled = false;
    std::vector<IEventPtr> Delays;
};

namespace {
// The steps whose step this thread runs now: a node released by its own step does not wait for that step.
thread_local const void* RunningLookAtSteps = nullptr;
} // namespace

// The state is shared with the pool's steps, so a step that is just ending can still use it when
// the node is gone.
TQZMapNodePTZCamera::TQZMapNodePTZCamera() : LookAtSteps(std::make_shared<TLookAtSteps>()) {}

// Works in three moves: forbid new steps, wake the waiting ones, then wait until they have all
// signed off.
void TQZMapNodePTZCamera::EndLookAtSteps() {
    TLookAtSteps& steps = *LookAtSteps;
    std::vector<IEventPtr> delays;
    {
        std::lock_guard guard(steps.Lock);
        steps.Cancelled = true;
        // Copied so that the events are set without the lock, which every woken step needs in
        // order to finish.
        delays = steps.Delays;
    }
    for (const IEventPtr& delay : delays)
        delay->SetEvent();
    // A step may hold the last reference to the node, and the destructor then runs inside that
    // step. Its own count cannot drop before the destructor returns, so waiting for 0 would never
    // end; 1 is accepted instead.
    const int32_t own = RunningLookAtSteps == &steps ? 1 : 0;
    std::unique_lock guard(steps.Lock);
    steps.Ended.wait(guard, [&] { return steps.Count <= own; });
}

TQZMapNodePTZCamera::~TQZMapNodePTZCamera() {
    // Waiting and ending the thread can throw, and an exception must not leave the destructor.
    try {
        // A running step may be inside a PTZ call: on the UI thread the wait for it goes through the server
        // waiter (without Cancel: the step holds the node).
        RunServerWork(
            "the PTZ camera to stop", [this] { EndLookAtSteps(); }, false);
        // Following ends without turning the camera back: the node is going.
        std::unique_ptr<TFollowThread, TQZThreadDeleter> thread;
        IQZMapFigurePtr figure;
        {
            // Thread and figure are moved out under the lock and dealt with outside it. From here
            // on `QueueFollowPoint` finds no thread and drops its points.
            std::lock_guard guard(FollowLock);
            thread = std::move(FollowThread);
            figure = std::move(FollowedFigure);
        }
        if (figure) {
            figure->ClearTargeted();
            // The removed-callback may stay: it holds the node weakly and does nothing once the
            // node is gone.
            figure->SetPositionCallback(nullptr);
        }
        EndFollowThread(std::move(thread));
        // The timer belongs to the UI thread: freed there when the node goes elsewhere.
        if (ReturnTimer && !OnUIThread()) {
            // A shared pointer, because the posted call is a `std::function`, whose content must
            // be copyable.
            std::shared_ptr<IQZCallTimer> timer(std::move(ReturnTimer));
            PostToUIThread([timer]() mutable { timer.reset(); });
        }
        ReturnTimer.reset();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZMapNodePTZCamera::SaveNodeData(IQZDataPtr& data) const {
    TQZMapNodeCamera::SaveNodeData(data);
    std::lock_guard guard(PTZLock);
    // A node without a valid calibration writes no calibration entry at all.
    if (!Calibration.Valid) return;
    IQZDataPtr calibration;
    WriteMapPTZCalibration(Calibration, calibration);
    // The base class has just made this entry, which is why its `SaveNodeData` must run first.
    data->GetQZData("CameraData")->SetQZData("PTZCalibration", calibration);
}

void TQZMapNodePTZCamera::LoadNodeData(const IQZDataPtr& data) {
    TQZMapNodeCamera::LoadNodeData(data);
    IQZDataPtr camera = FindQZDataOrEmpty(data, "CameraData");
    // A record without the entry leaves the node's present calibration untouched.
    if (!camera->Exists("PTZCalibration")) return;
    IQZDataPtr calibration = FindQZDataOrEmpty(camera, "PTZCalibration");
    std::lock_guard guard(PTZLock);
    ReadMapPTZCalibration(calibration, Calibration);
}

TQZMapPTZCalibration TQZMapNodePTZCamera::GetPTZCalibration() const {
    std::lock_guard guard(PTZLock);
    return Calibration;
}

// Sets the new calibration, has the server complete it and then stores the node. Yaw and pitch are
// radians. Returns whether the completed calibration is valid, and throws when the command fails.
bool TQZMapNodePTZCamera::SetPTZCalibration(const D3DXVECTOR3& direction, double yaw, double pitch,
                                            double viewDistance) {
    IQZDataPtr data;
    TQZMapPTZCalibration previous;
    {
        std::lock_guard guard(PTZLock);
        previous = Calibration;
        Calibration.Valid = true;
        Calibration.Direction = direction;
        Calibration.Yaw = yaw;
        Calibration.Pitch = pitch;
        Calibration.ViewDistance = viewDistance;
        // Written under the lock but sent after it, so that readers of the calibration do not wait
        // for the server.
        WriteMapPTZCalibration(Calibration, data);
    }
    IQZDataPtr result;
    try {
        result = SendNodeCommand("CalibratePTZ", data);
    } catch (...) {
        // The server refused: the node keeps the calibration it had.
        std::lock_guard guard(PTZLock);
        Calibration = previous;
        throw;
    }
    // The answer (completed with the camera's pan, tilt and zoom) is taken before the node is stored, so that
    // the server keeps the completed calibration; an empty answer (no session) leaves it invalid.
    bool valid = false;
    {
        std::lock_guard guard(PTZLock);
        ReadMapPTZCalibration(result ? result : CreateQZData(), Calibration);
        valid = Calibration.Valid;
    }
    // The node is stored whether or not the answer was valid; without a manager or a map the
    // calibration stays in memory only.
    if (IQZMapNodeManagerPtr manager = MapNodeManager())
        if (IQZMapNodeHostPtr map = GetMap()) manager->UpdateNode(map->GetMapID(), shared_from_this());
    return valid;
}

void TQZMapNodePTZCamera::StopPositionPolling() {
    SendNodeCommand("PTZStopPositionPolling", CreateQZData());
}

void TQZMapNodePTZCamera::StartPositionPolling() {
    SendNodeCommand("PTZStartPositionPolling", CreateQZData());
}

// Measures on the ground plane and ignores height: from a camera at (0, 3, 0) to (3, 0, 4) the
// distance is 5 map units, which the parent's picture converts to metres. The result is -1 without
// a valid calibration, without a picture or beyond the view distance.
double TQZMapNodePTZCamera::GetDistanceInMeters(const D3DXVECTOR3& point) const {
    double viewDistance = 0;
    {
        std::lock_guard guard(PTZLock);
        if (!Calibration.Valid) return -1.0;
        viewDistance = Calibration.ViewDistance;
    }
    TQZMapNodePtr parent = GetParent();
    // The cast gives null when the parent's current item is not a picture, and without a picture
    // there is no scale.
    IQZMapImagePtr image =
        parent ? std::dynamic_pointer_cast<IQZMapImage>(parent->FindCurrentImageItem()) : nullptr;
    if (!image) return -1.0;
    const D3DXVECTOR3 position = GetPosition();
    const double dx = double(point.x) - position.x, dz = double(point.z) - position.z;
    const double meters = image->PixelsToMeters(std::sqrt(dx * dx + dz * dz));
    // A point exactly at the view distance still counts as in reach.
    return meters > viewDistance ? -1.0 : meters;
}

// Changes the value in memory only: nothing is sent or stored, and the calibration's validity
// stays as it was.
void TQZMapNodePTZCamera::SetViewDistance(double value) {
    std::lock_guard guard(PTZLock);
    Calibration.ViewDistance = value;
}

void TQZMapNodePTZCamera::UpdatePTZPosition(bool online, double pan, double tilt, double zoom) {
    // A camera shown as a fixed one ignores the reports completely, its online state included.
    if (GetSettings().DisplayAsNonPTZ) return;
    TQZMapPTZCalibration calibration;
    {
        std::lock_guard guard(PTZLock);
        // Recorded even for a camera without a position, because `CanShowFootprint` depends on it.
        Online = online;
        calibration = Calibration;
    }
    if (!GetHasPTZPosition() || !online) return;
    // The reported zoom is a field of view in degrees. It is applied even without a calibration,
    // which only the rotation needs.
    SetFov(DegToRad(zoom), DegToRad(zoom));
    if (!calibration.Valid) return;
    // Pan and tilt are degrees, the calibration's yaw and pitch radians. Calibrated at pan 10 and
    // tilt 20 with yaw and pitch 0, a report of pan 100 and tilt 50 gives differences of 90 and
    // 30, hence a rotation of -30 degrees about X and 90 + 180 = 270 about Y, set in radians.
    const double dPan = pan - calibration.Pan, dTilt = tilt - calibration.Tilt;
    SetRotation(D3DXVECTOR3(float(-(calibration.Pitch + DegToRad(dTilt))),
                            float(DegToRad(dPan) + calibration.Yaw + kPi), 0.0f));
}

// One step towards a point: finds the view angles from the node to the point, shifts them by the
// calibration into pan and tilt, derives a zoom from the figure's size and sends the result. Runs
// on the follow thread or a pool thread, so it takes `PTZLock` only around the shared values and
// not during the PTZ call.
void TQZMapNodePTZCamera::FollowPoint(const D3DXVECTOR3& point, bool zoomOnly, double size) {
    const TQZMapCameraSettings settings = GetSettings();
    if (settings.DisplayAsNonPTZ || !GetHasPTZPosition()) return;
    // Looked up anew at each step, so a camera that has left the registry simply ends the step.
    TQZBaseClientCameraPtr camera = FindClientCamera(GetSiteID(), GetCameraID());
    if (!camera) return;
    double yaw = 0, pitch = 0;
    const D3DXVECTOR3 position = GetPosition();
    ViewYawPitch(position, point, yaw, pitch);

    double pan = 0, tilt = 0, fov = kQZPTZZoomedOut;
    float zoomSent = 0, lastPan = 0, lastTilt = 0, lastZoom = 0;
    {
        std::lock_guard guard(PTZLock);
        if (!Calibration.Valid) return;
        // The reverse of `UpdatePTZPosition`. Calibrated at pan 350 and yaw 0, a point at yaw 20
        // degrees gives a difference of -20 and a pan of 370, wrapped to 10. Calibrated at tilt 20
        // and pitch 10, a point at pitch 45 gives tilt 55.
        const double dYaw = RadToDeg(Calibration.Yaw - yaw);
        const double dPitch = RadToDeg(Calibration.Pitch - pitch);
        pan = ClampPan(Calibration.Pan - dYaw);
        tilt = ClampTilt(Calibration.Tilt - dPitch);
        // Without a size the field of view stays at the zoomed-out value.
        if (std::abs(size) > 0.001) {
            const double maxFov = camera->GetMaxFov(), minFov = camera->GetMinFov();
            // Zooming in stops after a quarter of the camera's range: with limits of 2 and 62
            // degrees the narrowest angle used is 62 - 15 = 47.
            const double minF = DegToRad(maxFov - (maxFov - minFov) / 4);
            const double dx = double(point.x) - position.x, dy = double(point.y) - position.y,
                         dz = double(point.z) - position.z;
            const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            // A figure of size 2 with multiplier 1.5 at distance 3 gives 2 * atan(1), which is 90
            // degrees. The angle shrinks with distance until the lower limit takes over.
            double f = 2 * std::atan(size * settings.FigureSizeMultipler / distance);
            // A figure at the camera itself, or a multiplier of 0, gives no usable angle.
            if (!std::isfinite(f) || f < minF) f = minF;
            fov = RadToDeg(std::abs(f));
            // Small zoom changes are suppressed; a large one takes effect on every fourth request.
            if (std::abs(LastZoom) > 0.0001 && std::abs(LastZoom - fov) > 0.0001) {
                // With 50 remembered, 53 is replaced by 50. A wish for 60 is replaced three times
                // while the counter goes from 0 to 3; the fourth request keeps 60 and resets the
                // counter. Small changes in between do not reset it.
                if (std::abs(LastZoom - fov) <= 5) {
                    fov = LastZoom;
                } else if (ZoomChangeCount < 3) {
                    fov = LastZoom;
                    ++ZoomChangeCount;
                } else {
                    ZoomChangeCount = 0;
                }
            }
        }
        // A remembered zoom of 0 means that there was no step yet; the first step then sends its
        // own zoom.
        if (std::abs(LastZoom) < 0.0001) LastZoom = float(fov);
        // Pan and tilt are optional values because 0 is a real direction and could not stand for
        // "not yet known".
        if (!LastPan) LastPan = float(pan);
        if (!LastTilt) LastTilt = float(tilt);
        lastPan = *LastPan;
        lastTilt = *LastTilt;
        lastZoom = LastZoom;
        zoomSent = LastZoom;
    }
    bool hasPosition = false;
    try {
        // Asked outside the lock. If the question fails nothing is sent, but the new values are
        // still remembered below.
        hasPosition = camera->HasSubFeature("PTZPosition");
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    if (hasPosition) {
        // The zoom sent is the one remembered from the previous step: the value computed now takes effect
        // with the next step.
        IQZClientPTZControllerPtr controller = camera->GetPTZController();
        // A zoom-only step with an unchanged zoom would repeat the camera's present position, so
        // it is left out.
        const bool send = zoomOnly ? std::abs(double(lastZoom) - fov) > 0.001 : true;
        if (controller && send) {
            {
                std::lock_guard guard(PTZLock);
                LastStepThread = GetCurrentThreadName();
            }
            if (zoomOnly)
                controller->SetPosition(lastPan, lastTilt, lastZoom);
            else
                controller->SetPosition(pan, tilt, zoomSent);
        }
    }
    // Taken again only now, after the PTZ call. If that call throws, the values of the step before
    // remain.
    std::lock_guard guard(PTZLock);
    LastZoom = float(fov);
    LastPan = float(pan);
    LastTilt = float(tilt);
}

// Queues a single delayed turn towards a point and returns at once. The unnamed flag has no
// effect.
void TQZMapNodePTZCamera::LookAtPoint(const D3DXVECTOR3& point, bool, double size) {
    {
        std::lock_guard guard(FollowLock);
        // While a figure is being followed, single looks are dropped so that they do not pull the
        // camera away from it.
        if (FollowThread) return;
    }
    TQZWaitClockPtr clock;
    {
        std::lock_guard guard(PTZLock);
        clock = WaitClock;
    }
    std::shared_ptr<TLookAtSteps> steps = LookAtSteps;
    IEventPtr delay = TQZInterfacedEvent::Create(true, false, clock);
    {
        std::lock_guard guard(steps->Lock);
        // The destructor has already begun to end the steps; one queued now would escape its wait.
        if (steps->Cancelled) return;
        // Counted before the pool gets the step, so that the destructor also waits for steps that
        // have not started yet.
        ++steps->Count;
        steps->Delays.push_back(delay);
    }
    // Held weakly, so that a step waiting out its delay does not keep a removed node alive.
    std::weak_ptr<TQZMapNode> weak = weak_from_this();
    CallMethodAsync(nullptr, "", 0, [weak, steps, delay, point, size] {
        // The step is over, however it ends.
        struct TEnd {
            TLookAtSteps& Steps;
            const IEventPtr& Delay;
            // The earlier value is kept and put back at the end, so the mark is also right when
            // one step runs inside another.
            const void* Outer = std::exchange(RunningLookAtSteps, &Steps);
            ~TEnd() {
                RunningLookAtSteps = Outer;
                std::lock_guard guard(Steps.Lock);
                std::erase(Steps.Delays, Delay);
                --Steps.Count;
                Steps.Ended.notify_all();
            }
        } end{*steps, delay};
        // Ends after the delay or as soon as `EndLookAtSteps` sets the event; the check that
        // follows tells the two apart.
        delay->WaitFor(kQZPTZLookAtDelayMs);
        {
            std::lock_guard guard(steps->Lock);
            if (steps->Cancelled) return;
        }
        if (TQZMapNodePtr node = weak.lock())
            static_cast<TQZMapNodePTZCamera&>(*node).FollowPoint(point, false, size);
    });
}

// An offline PTZ camera reports no direction, so its footprint is hidden, unless it is shown as a
// fixed camera whose stored rotation counts.
bool TQZMapNodePTZCamera::CanShowFootprint() const {
    return GetOnline() || GetSettings().DisplayAsNonPTZ;
}

bool TQZMapNodePTZCamera::GetOnline() const {
    std::lock_guard guard(PTZLock);
    return Online;
}

bool TQZMapNodePTZCamera::GetHasPTZPosition() const {
    return HasPTZPosition.load();
}

void TQZMapNodePTZCamera::SetHasPTZPosition(bool value) {
    HasPTZPosition = value;
}

bool TQZMapNodePTZCamera::IsFollowing() const {
    std::lock_guard guard(FollowLock);
    return FollowedFigure != nullptr;
}

bool TQZMapNodePTZCamera::IsAutoTrackFollowing() const {
    return GetSettings().AutoTrack && IsFollowing();
}

IQZMapFigurePtr TQZMapNodePTZCamera::GetFollowedFigure() const {
    std::lock_guard guard(FollowLock);
    return FollowedFigure;
}

void TQZMapNodePTZCamera::QueueFollowPoint(const D3DXVECTOR3& point, bool zoomOnly, double size) {
    // Held while posting, so that the thread cannot be taken away between the test and the post.
    // With no thread the point is dropped.
    std::lock_guard guard(FollowLock);
    if (FollowThread) FollowThread->PostEvent(new TFollowItem{point, zoomOnly, size});
}

// Handles three changes: from none to a figure starts the follow thread, from one figure to
// another keeps that thread, and from a figure to null ends it and starts the return timer. Null
// while nothing is followed leaves everything as it is.
void TQZMapNodePTZCamera::FollowFigure(const IQZMapFigurePtr& figure, const D3DXVECTOR3& point, double size) {
    // Carried out on the UI thread only (its timer lives there): a call from elsewhere is posted.
    if (!OnUIThread() && QCoreApplication::instance()) {
        // The posted call holds the node weakly and does nothing if the node is gone by then.
        std::weak_ptr<TQZMapNode> weak = weak_from_this();
        PostToUIThread([weak, figure, point, size] {
            if (TQZMapNodePtr node = weak.lock())
                static_cast<TQZMapNodePTZCamera&>(*node).FollowFigure(figure, point, size);
        });
        return;
    }
    IQZMapFigurePtr followed;
    {
        std::lock_guard guard(FollowLock);
        followed = FollowedFigure;
    }
    // The same object again changes nothing, and the given point is not queued either.
    if (followed && figure && followed->GetObjectID() == figure->GetObjectID()) return;
    if (followed) {
        // The old figure is released before the new one is entered, so that its movements no
        // longer reach the node.
        followed->ClearTargeted();
        followed->SetPositionCallback(nullptr);
    }
    if (!followed || figure) {
        {
            std::lock_guard guard(FollowLock);
            if (!followed && figure && !FollowThread) {
                FollowThread = CreateThread<TFollowThread>(this);
                ++FollowThreadCount;
            }
            FollowedFigure = figure;
            // The first point is queued at once, so the camera starts turning without waiting for
            // the figure's next update.
            if (figure) FollowThread->PostEvent(new TFollowItem{point, false, size});
        }
        if (figure) {
            // The figure may outlive the node, so its callback must not own or blindly use it.
            std::weak_ptr<TQZMapNode> weak = weak_from_this();
            figure->SetRemovedCallback([weak](const IQZMapFigurePtr& removed) {
                if (TQZMapNodePtr node = weak.lock())
                    static_cast<TQZMapNodePTZCamera&>(*node).OnFigureRemoved(removed);
            });
        }
    }
    if (followed && !figure) {
        std::unique_ptr<TFollowThread, TQZThreadDeleter> thread;
        {
            std::lock_guard guard(FollowLock);
            // Taken out under the lock, so that points arriving during the wait for the thread's
            // end find no queue.
            thread = std::move(FollowThread);
            FollowedFigure = nullptr;
        }
        // Cancelled, the stop ends there: the camera is not turned back either.
        if (EndFollowThread(std::move(thread), shared_from_this())) StartReturnTimer();
    }
}

// Ends the following of a removed figure, on the UI thread.
void TQZMapNodePTZCamera::OnFigureRemoved(const IQZMapFigurePtr& figure) {
    if (!figure) return;
    std::weak_ptr<TQZMapNode> weak = weak_from_this();
    // Only the ID is carried over, so the posted call does not keep the figure alive.
    const int32_t objectID = figure->GetObjectID();
    auto stop = [weak, objectID] {
        TQZMapNodePtr node = weak.lock();
        if (!node) return;
        auto& self = static_cast<TQZMapNodePTZCamera&>(*node);
        // Checked when the call runs, not when it is posted: by then the node may be following
        // another figure, which must not be stopped.
        IQZMapFigurePtr followed = self.GetFollowedFigure();
        if (followed && followed->GetObjectID() == objectID)
            self.FollowFigure(nullptr, D3DXVECTOR3(0, 0, 0), 0);
    };
    // Figures are removed on the video delivery thread: the stop is always carried out on the UI thread.
    if (OnUIThread())
        stop();
    else
        PostToUIThread(stop);
}

void TQZMapNodePTZCamera::StartReturnTimer() {
    // Made on first use, on the UI thread; a timer given through `SetReturnTimer` is used instead.
    if (!ReturnTimer) ReturnTimer = CreateQtCallTimer(true, true);
    std::weak_ptr<TQZMapNode> weak = weak_from_this();
    ReturnTimer->Start(kQZPTZReturnDelayMs, [weak] {
        if (TQZMapNodePtr node = weak.lock()) static_cast<TQZMapNodePTZCamera&>(*node).ReturnToPosition();
    });
}

// Zooms out at the last remembered pan and tilt, so the camera keeps looking where the figure was
// last seen.
void TQZMapNodePTZCamera::ReturnToPosition() {
    // Stopped first, so that one end of following leads to one return only.
    if (ReturnTimer) ReturnTimer->Stop();
    // A figure taken up during the delay has priority over the return.
    if (IsFollowing()) return;
    TQZBaseClientCameraPtr camera = FindClientCamera(GetSiteID(), GetCameraID());
    if (!camera) return;
    float pan = 0, tilt = 0;
    {
        std::lock_guard guard(PTZLock);
        // No step has been completed yet, so there is no direction to keep.
        if (!LastPan || !LastTilt) return;
        pan = *LastPan;
        tilt = *LastTilt;
    }
    IQZClientPTZControllerPtr controller = camera->GetPTZController();
    if (!controller) return;
    // Sent from a pool thread: a slow camera server must not hold the UI thread.
    CallMethodAsync(nullptr, "", 0,
                    [controller, pan, tilt] { controller->SetPosition(pan, tilt, kQZPTZZoomedOut); });
}

bool TQZMapNodePTZCamera::EndFollowThread(std::unique_ptr<TFollowThread, TQZThreadDeleter> thread,
                                          const TQZMapNodePtr& keep) {
    // Nothing to end counts as ended, not as cancelled.
    if (!thread) return true;
    thread->Shutdown();
    // A step in progress may be inside a PTZ call, or wait for the UI thread (a connection made on demand):
    // the thread is ended on a worker while the UI thread waits through the server waiter and serves it.
    // The thread steps with the node it was made for, so only a caller that keeps the node alive (keep)
    // may leave the wait early; a node that is going waits for the end without Cancel.
    auto ending = std::make_shared<std::unique_ptr<TFollowThread, TQZThreadDeleter>>(std::move(thread));
    try {
        RunServerWork(
            "the PTZ camera to stop following", [ending, keep] { ending->reset(); }, keep != nullptr);
        return true;
    } catch (const EQZUserCancelled&) {
        // The work still holds both thread and node through its captures, so the thread can finish
        // ending after the wait was left. Other exceptions go on to the caller.
        return false;
    }
}

// Wraps into 0 up to but not including 360: 370 becomes 10, -30 becomes 330 and 720 becomes 0.
double TQZMapNodePTZCamera::ClampPan(double degrees) {
    double rest = degrees - 360.0 * std::trunc(degrees / 360.0);
    if (rest < 0) rest += 360.0;
    return rest;
}

// Limits instead of wrapping, since tilt is no full circle: -5 becomes 0 and 95 becomes 90.
double TQZMapNodePTZCamera::ClampTilt(double degrees) {
    if (degrees < 0) return 0;
    if (degrees > 90) return 90;
    return degrees;
}

TQZMapNodePTZCamera::TFollowState TQZMapNodePTZCamera::GetFollowState() const {
    std::lock_guard guard(PTZLock);
    // Copied under one lock, so the values belong together.
    return {LastZoom, LastPan, LastTilt, ZoomChangeCount, LastStepThread};
}

int32_t TQZMapNodePTZCamera::GetFollowThreadCount() const {
    std::lock_guard guard(FollowLock);
    return FollowThreadCount;
}

// Takes no lock, so it belongs on the UI thread like every other use of the timer.
void TQZMapNodePTZCamera::SetReturnTimer(IQZCallTimerPtr timer) {
    ReturnTimer = std::move(timer);
}

void TQZMapNodePTZCamera::SetWaitClock(TQZWaitClockPtr clock) {
    // Applies to later `LookAtPoint` calls; a step already queued keeps the clock it was given.
    std::lock_guard guard(PTZLock);
    WaitClock = std::move(clock);
}

TQZMapNodePtr CreateMapNodeCamera(const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
    return CreateOfCamera(map, record);
}

IQZDataPtr BuildCameraNodeCreateData(const TGUID& siteID, const TGUID& cameraID, const TGUID& meshID,
                                     const D3DXVECTOR3& position) {
    // The type is the same for fixed and PTZ cameras: the record does not tell them apart, the
    // camera's features do when the node is made.
    IQZDataPtr record = BuildNodeCreateData(mntCamera, position, "", meshID);
    IQZDataPtr camera = record->GetQZData("NodeData")->SetNewQZData("CameraData");
    camera->SetGUID("SiteID", siteID);
    camera->SetGUID("CameraID", cameraID);
    camera->SetDouble("Fov", kQZMapCameraDefaultFov);
    return record;
}

TQZMapNodePtr CreateMapNodeCamera(const IQZMapNodeHostPtr& map, const TGUID& siteID, const TGUID& cameraID,
                                  const TGUID& meshID, const D3DXVECTOR3& position) {
    // Goes through the same path as a stored record, so the class choice and the loading are
    // identical.
    return CreateOfCamera(map, BuildCameraNodeCreateData(siteID, cameraID, meshID, position));
}

IQZMapNodeRendererPtr TQZMapNodeCamera::CreateRenderer(const IQZMapNodeRendererHostPtr& view) {
    return TQZMapNodeRenderer::Create<TQZMapNodeCameraRenderer>(view, shared_from_this());
}

IQZMapNodeRendererPtr TQZMapNodePTZCamera::CreateRenderer(const IQZMapNodeRendererHostPtr& view) {
    // The renderer gets shared ownership of the node, so the node must already be held by a shared
    // pointer.
    return TQZMapNodeRenderer::Create<TQZMapNodePTZCameraRenderer>(view, shared_from_this());
}

TQZUndoProc InstallMapNodeCamera() {
    TQZUndoList undo;
    // One reader serves both node classes, as their records have the same type. The returned
    // procedure takes the registration back.
    undo.SetAt(&SetMapNodeReader, mntCamera, [](const IQZMapNodeHostPtr& map, const IQZDataPtr& record) {
        return CreateMapNodeCamera(map, record);
    });
    return undo.Release();
}
