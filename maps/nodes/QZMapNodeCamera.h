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
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "maps/model/QZMapNode.h"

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

// The PTZ camera node; its PTZ behaviour builds on this class.
class TQZMapNodePTZCamera : public TQZMapNodeCamera {
  public:
    bool IsPTZCamera() const override { return true; }
    // Whether the camera reports its PTZ position (sub-feature "PTZPosition").
    bool GetHasPTZPosition() const;
    void SetHasPTZPosition(bool value);

  protected:
    friend class TQZMapNode;
    TQZMapNodePTZCamera() = default;

  private:
    std::atomic<bool> HasPTZPosition{false};
};
using TQZMapNodePTZCameraPtr = std::shared_ptr<TQZMapNodePTZCamera>;

// A camera node of the record ({"NodeData", "Nodes"}), of the class its camera calls for.
TQZMapNodePtr CreateMapNodeCamera(const IQZMapNodeHostPtr& map, const IQZDataPtr& record);
// A new camera node (the add-camera dialog): the creation record with "CameraData" {"SiteID", "CameraID",
// "Fov" pi/4}, then the class as above.
TQZMapNodePtr CreateMapNodeCamera(const IQZMapNodeHostPtr& map, const TGUID& siteID, const TGUID& cameraID,
                                  const TGUID& meshID, const D3DXVECTOR3& position);
// The creation record of a new camera node.
IQZDataPtr BuildCameraNodeCreateData(const TGUID& siteID, const TGUID& cameraID, const TGUID& meshID,
                                     const D3DXVECTOR3& position);
// Makes the map node model read camera records with CreateMapNodeCamera (program start-up, once).
void InstallMapNodeCamera();
