#pragma once
// The maker's camera calibration: "CameraManager"/"GetCalibration3D" answers the camera's stored calibration
// (the input with its "Info" and "ClientDatas"; an empty tree until one is set), "SetCalibration3D" records
// the "Calibration" sent, answers the chosen result (a successful one unless told) and, when it succeeds,
// stores the input with that result for the camera, as a server does. The builders make the results tests
// need: a horizon, valid areas and the two grid planes in virtual coordinates of a picture.
#include <mutex>
#include <vector>

#include "foundation/QZData.h"
#include "testserver/QZTestServer.h"

struct TQZTestCalibrationResult {
    bool Success = true;
    // The end of the first X line of the ground plane, virtual (to test the plane check); it starts at
    // (4096, 3072).
    int32_t FarLineEndX = 4096, FarLineEndY = 7168;
    // The horizon: a point and a direction, virtual.
    int32_t HorizonX = 8192, HorizonY = 1024;
    double DirectionX = 1, DirectionY = 0;
    // Valid areas: this many squares side by side along the top (at most 3).
    int ValidAreas = 3;
    // Lines of each direction of the grids (2: one cell, 3: 2 x 2 cells).
    int GridLines = 3;
};

// A plausible stored calibration of a 640-wide picture: a calibrator of 2.5 m by 4 m with markers 1.8 m high,
// its successful result and no display options.
IQZDataPtr TestStoredCalibration();

class TQZTestCalibration {
  public:
    void Register(TQZTestServer& server);

    // An answer {"Info": {"Success", "Horizon", "ValidAreas", "Grid" {"Plane0", "Plane1"}}}: grid lines every
    // 2048 from (4096, 3072) (the upper plane 1024 higher), the valid areas as squares of 2048 from (1024,
    // 512), 4096 apart.
    static IQZDataPtr MakeResult(const TQZTestCalibrationResult& options);
    // A stored calibration: an input of a calibrator with the given corners, the result and display options.
    static IQZDataPtr MakeStored(const IQZDataPtr& input, const IQZDataPtr& result,
                                 const IQZDataPtr& clientDatas);

    // Knobs. The calibration of every camera that has none of its own.
    void SetStored(const IQZDataPtr& stored);
    // One camera's stored calibration.
    void SetStored(const TGUID& cameraID, const IQZDataPtr& stored);
    // The cameras served; a call for another camera is refused (empty: every camera is served).
    void SetCameras(std::vector<TGUID> cameraIDs);
    void SetAnswer(const IQZDataPtr& answer);
    // "SetCalibration3D" raises.
    void SetFailSet(bool on);
    // The "Calibration" trees received, in order.
    std::vector<IQZDataPtr> Sent() const;

  private:
    // The call's camera, refused when it is not served (m_lock held).
    TGUID CameraOf(const IQZDataPtr& data) const;
    std::vector<std::pair<TGUID, IQZDataPtr>>::iterator FindCamera(const TGUID& cameraID);
    void StoreFor(const TGUID& cameraID, IQZDataPtr stored);

    mutable std::mutex m_lock;
    IQZDataPtr m_stored;
    std::vector<std::pair<TGUID, IQZDataPtr>> m_perCamera;
    std::vector<TGUID> m_cameras;
    IQZDataPtr m_answer;
    bool m_failSet = false;
    std::vector<IQZDataPtr> m_sent;
};
