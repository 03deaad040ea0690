#pragma once
// The PTZ camera calibration wizard "Calibrate PTZ Camera to MAP": page one sets the viewing-distance radius
// of the node (local only), page two aligns the map camera with the real camera and sets the altitude; Finish
// has the node send "CalibratePTZ", which the server completes with the camera's pan, tilt and zoom.
// Position polling of the node is off from `Prepare` until `CloseDown`, whichever way the wizard ends.
// The real camera is moved through `TQZPTZCalibrationMover` (the camera's PTZ controller in the client); the
// map view's angles come from `TQZPTZCalibrationMapAngles`, else from the page's map view (without either the
// saved ones are kept).
//
// Each page shows the node's map in a map view of its own while a device is there (`SetMapDevice`, default
// the main device) and the node belongs to a map: page one looks down on the node with its viewing-distance
// circle, page two looks through the map camera beside the live video, the altitude spin edit following the
// view. Without a map no map view is made and the pages work without it.
#include <QWizard>

#include <functional>
#include <string>

#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/view/QZMapRenderer.h"

class QCheckBox;
class QKeyEvent;
class TQZVideoMonitor;
class TQZDirectX;
class TQZBaseClientCamera;
class TQZClientPTZGUIController;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;

// Moves of the real camera the wizard asks for (each may be empty).
struct TQZPTZCalibrationMover {
    std::function<void(int32_t x, int32_t y)> Move; // percent; (0, 0) stops
    std::function<void()> GoHome;
    std::function<void(double pan, double tilt, double zoom)> SetPosition; // degrees
};

// The map view's camera when finishing: yaw and pitch (radians) and look-at minus eye.
struct TQZPTZCalibrationViewAngles {
    double Yaw = 0, Pitch = 0;
    D3DXVECTOR3 Direction{0, 0, 0};
};
using TQZPTZCalibrationMapAngles = std::function<TQZPTZCalibrationViewAngles()>;

// The moves sent to the PTZ controller of the node's client camera (looked up at each move, so a camera
// that appears or reconnects later is found); the absolute position from a pool thread, so a slow camera
// server does not hold the UI thread. Empty moves without a node.
TQZPTZCalibrationMover PTZCalibrationMoverForNode(const TQZMapNodePTZCameraPtr& node);

enum class TQZPTZFineMove { Up, Down, Left, Right };
// The fine-control move in percent for a button: up and down scale with the sensitivity (clamped to 1..10),
// left and right always move by 10.
std::pair<int32_t, int32_t> PTZFineMoveDirection(TQZPTZFineMove move, int32_t sensitivity);
// "PTZ SET, %0.2f yaw, %0.2f pitch" with the angles (radians) written in degrees.
std::string FormatPTZSetLine(double yaw, double pitch);

class TQZCalibratePTZMapCameraForm : public QWizard {
    Q_OBJECT
  public:
    enum { DistancePageId = 0, PositionPageId = 1 };
    explicit TQZCalibratePTZMapCameraForm(QWidget* parent = nullptr);
    ~TQZCalibratePTZMapCameraForm() override;

    // Keeps the node, stops its position polling and shows the warning when the camera cannot report or
    // take absolute positions; the distance page becomes current.
    void Prepare(const TQZMapNodePTZCameraPtr& node, TQZPTZCalibrationMover mover = {},
                 TQZPTZCalibrationMapAngles angles = {});
    // Starts the node's position polling again and lets go of it (once).
    void CloseDown();

    bool IsCancelled() const { return Cancelled; }
    bool IsWarningShown() const;
    const TQZMapPTZCalibration& GetSavedCalibration() const { return SavedCalibration; }
    // The last "PTZ SET" line written.
    const std::string& GetLastPTZSetLine() const { return LastPTZSetLine; }

    QDoubleSpinBox* RadiusSpinEdit() const { return Radius; }
    QDoubleSpinBox* PTZAltitudeSpinEdit() const { return Altitude; }
    QCheckBox* ShowCamImageCheckBox() const { return ShowCamImage; }
    QSlider* FineTunePosSensTrackbar() const { return Sensitivity; }
    QPushButton* PTZButton(TQZPTZFineMove move) const;
    QPushButton* PTZHomeButton() const { return HomeButton; }
    TQZVideoMonitor* PTZVideoMonitor() const { return VideoMonitor; }
    // The map view of the current page (nil without a map or a device) and the device the views draw with.
    const TQZMapRendererPtr& GetMapView() const { return MapView; }
    void SetMapDevice(TQZDirectX* device) { MapDevice = device, MapDeviceSet = true; }
    // The map the pages show (nil: none); the default is the node's own map.
    void SetMapSource(std::function<TQZMapPtr()> source) { MapSource = std::move(source); }
    QWidget* MapPanel() const { return DistanceMapPanel; }
    QWidget* PTZMapScreenPanel() const { return PositionMapPanel; }
    // The mouse PTZ control over the live video while the alignment page shows a camera, else nil.
    const std::shared_ptr<TQZClientPTZGUIController>& GetPTZGUIController() const { return PTZGUIController; }

    void reject() override;

  protected:
    void initializePage(int id) override;
    void cleanupPage(int id) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool validateCurrentPage() override;

  private:
    void DistanceCalibPageEnterPage();
    void DistanceCalibPageExitPage();
    // A map view on the panel showing the map at the node's parent; nil without a map or a device.
    TQZMapRendererPtr CreateMapView(QWidget* panel);
    void ReleaseMapView();
    // The view on page one: a top view over the node.
    void ShowDistanceMapView();
    void UpdateAltitude();
    void CalibPositionPageEnterPage();
    void CalibPositionPageExitPage();
    void CalibPositionPageCancel();
    void CalibPositionPageFinish();
    void FineMove(TQZPTZFineMove move);
    void InitControls();
    void ClearControls();
    void PTZVideoMonitorMouseDown(int button, int x, int y);
    void PTZVideoMonitorMouseMove(int x, int y);
    void PTZVideoMonitorMouseUp();
    void OnPTZCameraPaint(TQZDirectX* directX);

    TQZMapNodePTZCameraPtr Node;
    TQZMapRendererPtr MapView;
    TQZDirectX* MapDevice = nullptr;
    bool MapDeviceSet = false;
    std::function<TQZMapPtr()> MapSource;
    QWidget* DistanceMapPanel = nullptr;
    QWidget* PositionMapPanel = nullptr;
    std::unique_ptr<QObject> PanelResizer;
    TQZPTZCalibrationMover Mover;
    TQZPTZCalibrationMapAngles Angles;
    TQZMapPTZCalibration SavedCalibration;
    TQZPTZCalibrationViewAngles View;
    bool Cancelled = false;
    bool Rejecting = false;
    bool PositionPageActive = false;
    bool Prepared = false;
    std::string LastPTZSetLine;

    QDoubleSpinBox* Radius = nullptr;
    QDoubleSpinBox* Altitude = nullptr;
    QCheckBox* ShowCamImage = nullptr;
    QSlider* Sensitivity = nullptr;
    QPushButton* UpButton = nullptr;
    QPushButton* DownButton = nullptr;
    QPushButton* LeftButton = nullptr;
    QPushButton* RightButton = nullptr;
    QPushButton* HomeButton = nullptr;
    TQZVideoMonitor* VideoMonitor = nullptr;
    std::shared_ptr<TQZBaseClientCamera> Camera;
    std::shared_ptr<TQZClientPTZGUIController> PTZGUIController;
    QLabel* WarnImage = nullptr;
    QLabel* WarnLabel = nullptr;
};

// Shows the wizard modally for the node; whether it closed with Finish. `CloseDown` runs in every case.
// Without a mover the node's own camera is moved (`PTZCalibrationMoverForNode`).
bool ExecuteCalibratePTZMapCamera(const TQZMapNodePTZCameraPtr& node, TQZPTZCalibrationMover mover = {},
                                  TQZPTZCalibrationMapAngles angles = {}, QWidget* parent = nullptr);
