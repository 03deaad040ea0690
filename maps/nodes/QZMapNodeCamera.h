#pragma once
// A camera placed on a site map or a floor: which camera of which site, how wide it sees (the real field of
// view for its footprint and projection, the render field of view when the map view looks through it), the
// size of its live image as last seen, and how its view is shown (`TQZMapCameraSettings`). The node record
// carries these under "CameraData" after the common keys.
//
// `CreateMapNodeCamera` picks the class once, at creation: a camera that the client's camera registry knows
// and that has the sub-feature "AxisPTZ" becomes a `TQZMapNodePTZCamera` (with a PTZ position when it also
// has "PTZPosition"); every other camera, unknown ones included, a `TQZMapNodeCamera`.
// `InstallMapNodeCamera` makes the map node model read camera records this way.
//
// Threads: the site and camera IDs, the fields of view, the image size and the settings are read by other
// threads (the live-video delivery thread, the PTZ follow thread) and sit behind the node's lock; the
// settings listeners are used on the UI thread only and called on the thread that calls SetSettings.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/QZThreads.h"
#include "foundation/QZUndo.h"
#include "maps/model/QZMapNode.h"
#include "maps/nodes/QZMapFigureIntf.h"
#include "maps/store/QZMapStoreItems.h"
#include "maps/view/QZMapRenderer.h"
#include "uikit/QZCallTimer.h"

// {88E680E1-4C66-4CDC-BAEC-9BD90B5AE72C}
inline constexpr TGUID IID_IQZMapNodeCamera{
    0x88E680E1, 0x4C66, 0x4CDC, {0xBA, 0xEC, 0x9B, 0xD9, 0x0B, 0x5A, 0xE7, 0x2C}};

// The display name of a camera node whose camera the client does not know.
inline constexpr const char* kQZUnknownCameraName = "Unknown camera";
// The field of view a camera node takes when its record gives none (radians).
inline constexpr double kQZMapCameraDefaultFov = std::numbers::pi / 4;
// The live image size a camera node assumes until its renderer has seen a frame.
inline constexpr int32_t kQZMapCameraDefaultImageWidth = 640, kQZMapCameraDefaultImageHeight = 480;

// How a camera node's view is shown; colours are 0x00BBGGRR.
struct TQZMapCameraSettings {
    bool ProjectImage = false;
    // The projected image is drawn with alpha (130 - Opacity) / 100.
    int32_t Opacity = 0;
    bool ProjectTracker = false;
    // Projected instead of the live image while OverrideOn (-1: none); neither is stored.
    int32_t OverrideTexture = -1;
    bool OverrideOn = false;
    bool FrustumVisible = true;
    bool PTZDistanceVisible = true;
    uint32_t FrustumColor = 0x8000;
    uint32_t PTZDistanceColor = 0x8000;
    // Metres; above 0.01 the footprint is limited to a square of this half-size around the camera.
    double LimitDistance = 0.0;
    bool AutoTrack = false;
    double FigureSizeMultipler = 1.0;
    bool DisplayAsNonPTZ = false;
    bool InstantlyRotatePTZ = false;
    int32_t RotationSensitivity = 6;
    int32_t PredictSensitivity = 1;
    bool ProjectFigureBottom = true;

    bool operator==(const TQZMapCameraSettings&) const = default;
};
using TQZMapCameraSettingsListener = std::function<void(const TQZMapCameraSettings& settings)>;

class TQZMapNodeCamera : public TQZMapNode {
  public:
    ~TQZMapNodeCamera() override;

    TGUID GetSiteID() const;
    TGUID GetCameraID() const override;
    double GetRealFov() const;
    double GetRenderFov() const;
    int32_t GetImageWidth() const;
    int32_t GetImageHeight() const;
    // Stores both; true when either differs from what was stored.
    bool SetImageSize(int32_t width, int32_t height);
    // Sets both fields of view (radians); no listener is told.
    void SetFov(double realFov, double renderFov);
    // Assigns another camera; the image size and the display name follow it.
    void SetCamera(const TGUID& cameraID, const TGUID& siteID);
    bool GetCalibrationView() const;
    void SetCalibrationView(bool value);
    // While set, saving writes "CalibWidth"/"CalibHeight" (the image size).
    void SetStoreImageSize(bool value);
    bool GetStoreImageSize() const;
    TQZMapCameraSettings GetSettings() const;
    // Then every settings listener, in the order added, with the new settings.
    void SetSettings(const TQZMapCameraSettings& settings);
    // Appends the listener and calls it at once with the current settings (when it has code); a handle for
    // RemoveSettingsListener.
    int64_t AddSettingsListener(TQZMapCameraSettingsListener listener);
    void RemoveSettingsListener(int64_t handle);

    void SaveNodeData(IQZDataPtr& data) const override;
    void LoadNodeData(const IQZDataPtr& data) override;
    // A TQZMapNodeCameraRenderer.
    IQZMapNodeRendererPtr CreateRenderer(const IQZMapNodeRendererHostPtr& view) override;

  protected:
    friend class TQZMapNode;
    TQZMapNodeCamera() = default;
    // Image size 640 x 480; display name from the camera registry, "Unknown camera" without the camera.
    void RefreshCamera();

  private:
    struct TSettingsListenerEntry {
        int64_t Handle;
        TQZMapCameraSettingsListener Listener;
    };

    mutable std::mutex CameraLock;
    TGUID SiteID{};
    double RealFov = kQZMapCameraDefaultFov;
    TGUID CameraID{};
    double RenderFov = kQZMapCameraDefaultFov;
    int32_t ImageWidth = kQZMapCameraDefaultImageWidth;
    int32_t ImageHeight = kQZMapCameraDefaultImageHeight;
    bool CalibrationView = false;
    bool StoreImageSize = false;
    TQZMapCameraSettings Settings;
    std::vector<TSettingsListenerEntry> SettingsListeners;
    int64_t NextSettingsHandle = 1;
};
using TQZMapNodeCameraPtr = std::shared_ptr<TQZMapNodeCamera>;
class TQZMapNodePTZCamera;
using TQZMapNodePTZCameraPtr = std::shared_ptr<TQZMapNodePTZCamera>;

// {33C7B324-E159-4134-BD05-5DD625841626}
inline constexpr TGUID IID_IQZMapNodePTZCamera{
    0x33C7B324, 0xE159, 0x4134, {0xBD, 0x05, 0x5D, 0xD6, 0x25, 0x84, 0x16, 0x26}};

// The zoom (field of view in degrees) a PTZ camera is sent for "fully zoomed out".
inline constexpr double kQZPTZZoomedOut = 360.0;
// How long after following stopped the camera is turned back, and how long a look-at step waits first.
inline constexpr int32_t kQZPTZReturnDelayMs = 500;
inline constexpr int32_t kQZPTZLookAtDelayMs = 50;
// The follow thread's queue bound: positions beyond it are dropped (a slow camera server falls behind).
inline constexpr int32_t kQZPTZFollowQueueLength = 64;

// A camera node whose camera can pan, tilt and zoom. The server's position reports turn the node and set its
// field of view, so that its footprint shows where the real camera looks; the other way round the node turns
// the real camera, through the camera's PTZ controller, towards a point clicked on the map (`LookAtPoint`,
// one step on a pool thread) or after a tracked figure (`FollowFigure`, steps on the "PTZ Follow Thread"),
// and 500 ms after following stopped turns it back to where it last looked, fully zoomed out. Pan, tilt and
// zoom are computed from the node's PTZ calibration, which `SetPTZCalibration` has the server complete and
// store.
//
// Threads: `UpdatePTZPosition` runs on the UI thread (the map posts its session's reports there); follow
// steps on the follow thread or a pool thread; `FollowFigure`, `SetPTZCalibration` and the return timer on
// the UI thread (a figure removed on another thread posts the stop there). A look-at step holds the node only
// while it turns the camera: the destructor cancels the waiting steps and waits for the running one. The
// calibration, the online flag and what the follow steps remember sit behind PTZLock; the follow thread and
// the followed figure behind FollowLock. The follow thread uses the node without owning it: stopping (and the
// destructor) waits for it.
class TQZMapNodePTZCamera : public TQZMapNodeCamera, public IQZMapPTZTarget {
  public:
    ~TQZMapNodePTZCamera() override;

    bool IsPTZCamera() const override { return true; }
    // A TQZMapNodePTZCameraRenderer.
    IQZMapNodeRendererPtr CreateRenderer(const IQZMapNodeRendererHostPtr& view) override;
    // The camera node's record, then "CameraData"/"PTZCalibration" while the calibration is valid (read only
    // when present).
    void SaveNodeData(IQZDataPtr& data) const override;
    void LoadNodeData(const IQZDataPtr& data) override;

    TQZMapPTZCalibration GetPTZCalibration() const;
    // UI thread: the calibration of the map camera's view becomes valid and goes to the server as
    // "CalibratePTZ"; the server completes it with the camera's current pan, tilt and zoom and its answer is
    // taken, then the node is stored. True when the answer holds a valid calibration. Server errors raise.
    bool SetPTZCalibration(const D3DXVECTOR3& direction, double yaw, double pitch, double viewDistance);
    // "PTZStopPositionPolling" / "PTZStartPositionPolling" node commands (server errors raise).
    void StopPositionPolling();
    void StartPositionPolling();
    // The horizontal distance in metres from the node to the point; -1.0 while uncalibrated, without a
    // current picture of the parent in the local store, or beyond the calibration's ViewDistance.
    double GetDistanceInMeters(const D3DXVECTOR3& point) const override;
    // Local only: nothing is sent.
    void SetViewDistance(double value);
    // A position report (degrees): nothing while displayed as non-PTZ; offline keeps rotation and field of
    // view; otherwise both fields of view follow the zoom and, once calibrated, the rotation follows pan and
    // tilt.
    void UpdatePTZPosition(bool online, double pan, double tilt, double zoom) override;
    // One step towards the point (map coordinates; size of the followed object in map units, 0 = a point).
    void FollowPoint(const D3DXVECTOR3& point, bool zoomOnly, double size);
    // One step on a pool thread, 50 ms later, unless following; zoomOnly is not used.
    void LookAtPoint(const D3DXVECTOR3& point, bool zoomOnly, double size) override;
    // Online, or displayed as non-PTZ.
    bool CanShowFootprint() const override;
    bool GetOnline() const;
    // Whether the camera reports and accepts absolute positions (sub-feature "PTZPosition").
    bool GetHasPTZPosition() const override;
    void SetHasPTZPosition(bool value);
    bool IsFollowing() const;
    bool GetCalibrationView() const override { return TQZMapNodeCamera::GetCalibrationView(); }
    // AutoTrack set in the settings and a figure followed now.
    bool IsAutoTrackFollowing() const override;
    IQZMapFigurePtr GetFollowedFigure() const;
    // Queues a step on the follow thread; nothing when not following.
    void QueueFollowPoint(const D3DXVECTOR3& point, bool zoomOnly, double size);
    // Starts following the figure, switches to another one (the thread stays) or, with nil, stops and arms
    // the return timer; the same figure again changes nothing. Carried out on the UI thread: a call from
    // another thread is posted there.
    void FollowFigure(const IQZMapFigurePtr& figure, const D3DXVECTOR3& point, double size);

    // Degrees reduced into [0, 360); tilt limited to [0, 90].
    static double ClampPan(double degrees);
    static double ClampTilt(double degrees);

    // ---- what the follow steps remember (diagnostics and tests)
    struct TFollowState {
        float LastZoom = 0;
        std::optional<float> LastPan, LastTilt;
        int32_t ZoomChangeCount = 0;
        // The name of the thread of the last step that reached the camera command.
        std::string LastStepThread;
    };
    TFollowState GetFollowState() const;
    // Follow threads started so far.
    int32_t GetFollowThreadCount() const;
    // Replaces the return timer (UI thread; nil: a single-shot QTimer made when first needed).
    void SetReturnTimer(IQZCallTimerPtr timer);
    // Measures the look-at step's wait (nil: the system clock).
    void SetWaitClock(TQZWaitClockPtr clock);

  protected:
    friend class TQZMapNode;
    TQZMapNodePTZCamera();

  private:
    class TFollowThread;
    struct TFollowItem;
    struct TLookAtSteps;
    // Cancels the waiting look-at steps and waits for the running one (the destructor).
    void EndLookAtSteps();

    void OnFigureRemoved(const IQZMapFigurePtr& figure);
    void ReturnToPosition();
    void StartReturnTimer();
    // Ends the follow thread after its current step; on the UI thread it ends the thread through the server
    // waiter; keep (the node, alive meanwhile) makes the wait cancellable. False when the operator cancelled
    // it (the thread then ends alone).
    static bool EndFollowThread(std::unique_ptr<TFollowThread, TQZThreadDeleter> thread,
                                const TQZMapNodePtr& keep = nullptr);

    std::atomic<bool> HasPTZPosition{false};
    mutable std::mutex PTZLock;
    bool Online = false;
    TQZMapPTZCalibration Calibration;
    float LastZoom = 0;
    std::optional<float> LastPan, LastTilt;
    int32_t ZoomChangeCount = 0;
    std::string LastStepThread;
    TQZWaitClockPtr WaitClock;
    mutable std::mutex FollowLock;
    std::unique_ptr<TFollowThread, TQZThreadDeleter> FollowThread;
    IQZMapFigurePtr FollowedFigure;
    int32_t FollowThreadCount = 0;
    // UI thread only.
    IQZCallTimerPtr ReturnTimer;
    std::shared_ptr<TLookAtSteps> LookAtSteps;
};

// A camera node of the record ({"NodeData", "Nodes"}), of the class its camera calls for.
TQZMapNodePtr CreateMapNodeCamera(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);
// A new camera node (the add-camera dialog): the creation record with "CameraData" {"SiteID", "CameraID",
// "Fov" pi/4}, then the class as above.
TQZMapNodePtr CreateMapNodeCamera(const IQZMapNodeHostPtr& map, const TGUID& siteID, const TGUID& cameraID,
                                  const TGUID& meshID, const D3DXVECTOR3& position);
// The creation record of a new camera node.
IQZDataPtr BuildCameraNodeCreateData(const TGUID& siteID, const TGUID& cameraID, const TGUID& meshID,
                                     const D3DXVECTOR3& position);
// Makes the map node model read camera records with CreateMapNodeCamera (the maps module; tests too). The
// returned procedure puts the reader it replaced back.
TQZUndoProc InstallMapNodeCamera();
