/*
 * Runs a two-page wizard that aligns a map node's camera with the real PTZ camera. Prepare hands
 * over the node and stops its polling, and CloseDown starts polling again. In between, the
 * wizard's page hooks lead into an enter and an exit method for each page, which share one MapView
 * that moves from page to page. Finish reads the angles from the callback or the map view and
 * stores them in the node before the page is torn down. Cancel first puts back the calibration
 * saved when page one was entered. Exceptions from the node and camera are caught at the Qt entry
 * points and either shown or logged.
 */
#include "maps/ui/QZCalibratePTZMapCameraForm.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWizardPage>

#include <algorithm>
#include <cstdio>
#include <numbers>

#include "analytics/QZVideoMonitor.h"
#include "devices/QZClientPTZGUIController.h"
#include "devices/QZDialogVideoMonitor.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZThreadPool.h"
#include "maps/model/QZMap.h"
#include "maps/nodes/QZMapNodeCameraCalibration.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientPTZController.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZDirectX.h"

namespace {

// Half the length of each line of the centre cross on the live video, and how near the centre a hover
// counts as over the cross.
constexpr int kCentreReach = 50;
constexpr int kCentreHover = 10;

// Looks the camera up afresh and returns null for a null node, a missing camera manager or a
// failed lookup. An exception is logged here, so callers need only a null test.
TQZBaseClientCameraPtr NodeCamera(const TQZMapNodePTZCameraPtr& node) {
    if (!node) return nullptr;
    try {
        TQZClientCameraMgrPtr cameras = ClientCameraMgr();
        return cameras ? cameras->GetSiteCamera(node->GetSiteID(), node->GetCameraID()) : nullptr;
    } catch (const std::exception& e) {
        DebugPrintException(e);
        return nullptr;
    }
}

// The working window around a step; it ends on every way out.
class TWorking {
  public:
    TWorking(const std::string& caption, const std::string& status) { StartWorking(caption, status, false); }
    // A destructor that lets an exception out ends the program, so a failure to close the window
    // is only logged.
    ~TWorking() {
        try {
            EndWorking();
        } catch (const std::exception& e) {
            DebugPrintException(e);
        }
    }
    // A copy would call EndWorking a second time for one StartWorking.
    TWorking(const TWorking&) = delete;
    TWorking& operator=(const TWorking&) = delete;
};

// Keeps a page's map view as large as its panel.
class TPanelResizer : public QObject {
  public:
    explicit TPanelResizer(std::function<void(QWidget*, QSize)> resized) : Resized(std::move(resized)) {}
    // Reports the new size and then passes the event on. The base filter returns false, so the
    // panel still handles its own resize.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            if (auto* widget = qobject_cast<QWidget*>(watched))
                Resized(widget, static_cast<QResizeEvent*>(event)->size());
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void(QWidget*, QSize)> Resized;
};

// An expired node locks to null, which NodeCamera turns into a null camera, so the result is null
// whether the node, the camera or the controller is gone.
IQZClientPTZControllerPtr NodeController(const std::weak_ptr<TQZMapNodePTZCamera>& weak) {
    TQZBaseClientCameraPtr camera = NodeCamera(weak.lock());
    return camera ? camera->GetPTZController() : nullptr;
}

} // namespace

// The moves hold the node weakly: a mover that outlives the node does not keep it alive, and its
// calls then do nothing.
TQZPTZCalibrationMover PTZCalibrationMoverForNode(const TQZMapNodePTZCameraPtr& node) {
    if (!node) return {};
    std::weak_ptr<TQZMapNodePTZCamera> weak = node;
    TQZPTZCalibrationMover mover;
    mover.Move = [weak](int32_t x, int32_t y) {
        if (IQZClientPTZControllerPtr c = NodeController(weak)) c->Move(float(x), float(y));
    };
    mover.GoHome = [weak] {
        if (IQZClientPTZControllerPtr c = NodeController(weak)) c->GoHome();
    };
    // The controller is looked up on the calling thread, and the pool task captures it by value,
    // which keeps it alive until SetPosition returns. Move and GoHome run directly on the caller's
    // thread.
    mover.SetPosition = [weak](double pan, double tilt, double zoom) {
        if (IQZClientPTZControllerPtr c = NodeController(weak))
            CallMethodAsync(nullptr, "", 0, [c, pan, tilt, zoom] { c->SetPosition(pan, tilt, zoom); });
    };
    return mover;
}

// Up with sensitivity 3 gives {0, -30}. Down with 25 is clamped to 10 and gives {0, 100}, so the
// result stays within plus or minus 100 percent. Left gives {-10, 0} at any sensitivity.
std::pair<int32_t, int32_t> PTZFineMoveDirection(TQZPTZFineMove move, int32_t sensitivity) {
    const int32_t s = std::clamp(sensitivity, 1, 10);
    switch (move) {
    case TQZPTZFineMove::Up:
        return {0, -10 * s};
    case TQZPTZFineMove::Down:
        return {0, 10 * s};
    case TQZPTZFineMove::Left:
        return {-10, 0};
    case TQZPTZFineMove::Right:
        return {10, 0};
    }
    // Reached only with a value outside the four enumerators; {0, 0} is the stop command, so no
    // movement results.
    return {0, 0};
}

// For example, a yaw of pi/2 and a pitch of -pi/6 give "PTZ SET, 90.00 yaw, -30.00 pitch".
std::string FormatPTZSetLine(double yaw, double pitch) {
    char text[96];
    std::snprintf(text, sizeof text, "PTZ SET, %0.2f yaw, %0.2f pitch", yaw * 180 / std::numbers::pi,
                  pitch * 180 / std::numbers::pi);
    return text;
}

// Builds both pages and connects the controls, but makes no map view and touches no camera. Node
// is still empty here, so the handlers below test Node, MapView or the mover before using them.
TQZCalibratePTZMapCameraForm::TQZCalibratePTZMapCameraForm(QWidget* parent) : QWizard(parent) {
    setWindowTitle("Calibrate PTZ Camera to MAP");
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::HaveHelpButton, true);
    setButtonText(QWizard::BackButton, "< &Back");
    setButtonText(QWizard::NextButton, "&Next >");
    setButtonText(QWizard::FinishButton, "&Finish");
    setButtonText(QWizard::CancelButton, "Cancel");
    setButtonText(QWizard::HelpButton, "&Help");

    // Page one: the viewing-distance radius.
    auto* distance = new QWizardPage;
    distance->setTitle("Step one: Calibrate viewing distance.");
    distance->setSubTitle("Set the radius as big as the camera's viewing distance.");
    auto* distanceLayout = new QVBoxLayout(distance);
    auto* mapPanel = new QLabel("No map");
    mapPanel->setObjectName("MapPanel");
    mapPanel->setAlignment(Qt::AlignCenter);
    mapPanel->setMinimumSize(320, 200);
    mapPanel->setFrameShape(QFrame::StyledPanel);
    distanceLayout->addWidget(mapPanel, 1);
    auto* radiusRow = new QHBoxLayout;
    radiusRow->addWidget(new QLabel("Viewing distance radius (m):"));
    Radius = new QDoubleSpinBox;
    Radius->setObjectName("RadiusSpinEdit");
    Radius->setRange(0, 100000);
    Radius->setDecimals(1);
    radiusRow->addWidget(Radius);
    radiusRow->addStretch();
    distanceLayout->addLayout(radiusRow);
    // Fires for setValue as well as for typing, so loading the saved radius in
    // DistanceCalibPageEnterPage also passes through here and writes to the node. The view is
    // invalidated so that the viewing-distance circle is redrawn with the new radius.
    connect(Radius, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        if (Node) Node->SetViewDistance(value); // local only
        if (MapView) MapView->Invalidate();
    });
    DistanceMapPanel = mapPanel;
    setPage(DistancePageId, distance);

    // Page two: height and direction.
    auto* position = new QWizardPage;
    position->setTitle("Step two: Calibrate height and direction.");
    position->setSubTitle("Adjust height, and turn both real and map's camera to the same point.");
    auto* positionLayout = new QVBoxLayout(position);
    auto* views = new QHBoxLayout;
    auto* video = new TQZVideoMonitor(position);
    VideoMonitor = video;
    video->setObjectName("PTZVideoMonitor");
    video->setMinimumSize(240, 180);
    auto* mapView = new QLabel("No map");
    mapView->setObjectName("PTZMapScreenPanel");
    mapView->setAlignment(Qt::AlignCenter);
    mapView->setMinimumSize(240, 180);
    mapView->setFrameShape(QFrame::StyledPanel);
    views->addWidget(video, 1);
    views->addWidget(mapView, 1);
    PositionMapPanel = mapView;
    positionLayout->addLayout(views, 1);

    auto* tabs = new QTabWidget;
    auto* params = new QWidget;
    auto* paramsLayout = new QFormLayout(params);
    Altitude = new QDoubleSpinBox;
    Altitude->setObjectName("PTZAltitudeSpinEdit");
    Altitude->setRange(0, 10000);
    Altitude->setDecimals(1);
    paramsLayout->addRow("Camera altitude (m):", Altitude);
    ShowCamImage = new QCheckBox("Show camera image on map");
    paramsLayout->addRow(ShowCamImage);
    // Acts only while page two is active with a map view; otherwise the number typed has no effect
    // on the node or the map.
    connect(Altitude, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        if (!MapView || !PositionPageActive) return;
        // The spin edit shows what the view applied (0 without a calibrated plan).
        const double applied = MapView->GetSetAltitude(value);
        // Without the blocker, setValue would emit valueChanged again whenever the applied
        // altitude differs from the typed one, and this handler would re-enter itself.
        const QSignalBlocker block(Altitude);
        Altitude->setValue(applied);
    });
    connect(ShowCamImage, &QCheckBox::toggled, this, [this](bool checked) {
        if (MapView) MapView->SetShowCameraImage(checked);
    });
    tabs->addTab(params, "Parameters");

    auto* control = new QWidget;
    auto* controlLayout = new QGridLayout(control);
    UpButton = new QPushButton("Up");
    DownButton = new QPushButton("Down");
    LeftButton = new QPushButton("Left");
    RightButton = new QPushButton("Right");
    HomeButton = new QPushButton("Home");
    HomeButton->setToolTip("Goto home position");
    controlLayout->addWidget(UpButton, 0, 1);
    controlLayout->addWidget(LeftButton, 1, 0);
    controlLayout->addWidget(HomeButton, 1, 1);
    controlLayout->addWidget(RightButton, 1, 2);
    controlLayout->addWidget(DownButton, 2, 1);
    auto* sensitivityRow = new QHBoxLayout;
    sensitivityRow->addWidget(new QLabel("Sensitivity:"));
    sensitivityRow->addWidget(new QLabel("1"));
    Sensitivity = new QSlider(Qt::Horizontal);
    // The same 1 to 10 range that PTZFineMoveDirection clamps to, so a slider value passes through
    // unchanged.
    Sensitivity->setRange(1, 10);
    Sensitivity->setValue(1);
    sensitivityRow->addWidget(Sensitivity, 1);
    sensitivityRow->addWidget(new QLabel("10"));
    controlLayout->addLayout(sensitivityRow, 3, 0, 1, 3);
    tabs->addTab(control, "Fine PTZ Control");
    positionLayout->addWidget(tabs);
    connect(UpButton, &QPushButton::clicked, this, [this] { FineMove(TQZPTZFineMove::Up); });
    connect(DownButton, &QPushButton::clicked, this, [this] { FineMove(TQZPTZFineMove::Down); });
    connect(LeftButton, &QPushButton::clicked, this, [this] { FineMove(TQZPTZFineMove::Left); });
    connect(RightButton, &QPushButton::clicked, this, [this] { FineMove(TQZPTZFineMove::Right); });
    // Calling an empty std::function throws, hence the test; a mover without GoHome leaves the
    // button without effect.
    connect(HomeButton, &QPushButton::clicked, this, [this] {
        if (Mover.GoHome) Mover.GoHome();
    });

    auto* warnRow = new QHBoxLayout;
    WarnImage = new QLabel;
    WarnImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    WarnLabel = new QLabel(
        "PTZ get/set position feature not supported by camera, so the map PTZ features will be disabled");
    WarnLabel->setWordWrap(true);
    // Hidden explicitly, because child widgets otherwise appear together with their page. Prepare
    // shows both again if the camera lacks absolute positioning, and IsWarningShown reads this
    // same state.
    WarnImage->setVisible(false);
    WarnLabel->setVisible(false);
    warnRow->addWidget(WarnImage);
    warnRow->addWidget(WarnLabel, 1);
    positionLayout->addLayout(warnRow);
    setPage(PositionPageId, position);
    setStartId(DistancePageId);
    resize(640, 520);
    // Both panels share this filter while MapView belongs to one page at a time, so the view is
    // resized only if its own panel is a child of the one that changed. Width and height are held
    // to at least 1, so a panel collapsed to 0 x 150 gives bounds of 1 x 150.
    PanelResizer = std::make_unique<TPanelResizer>([this](QWidget* panel, QSize size) {
        if (MapView && MapView->GetPanel() && MapView->GetPanel()->parentWidget() == panel)
            MapView->SetBounds(TQZFloatRect::Create(0, 0, float(std::max(1, size.width())),
                                                    float(std::max(1, size.height()))));
    });
    DistanceMapPanel->installEventFilter(PanelResizer.get());
    PositionMapPanel->installEventFilter(PanelResizer.get());
}

// Handles a form destroyed without finish or cancel. The calibration is ended before its view is
// released, and the controls are cleared while the monitor still exists. After a normal close
// these steps find nothing left to do.
TQZCalibratePTZMapCameraForm::~TQZCalibratePTZMapCameraForm() {
    try {
        // Closed without a way out through the pages: nothing the view shows is kept.
        if (MapView && MapView->GetCalibratedCamera()) MapView->EndCameraCalibration(false);
        ReleaseMapView();
        DistanceMapPanel->removeEventFilter(PanelResizer.get());
        PositionMapPanel->removeEventFilter(PanelResizer.get());
        ClearControls();
        CloseDown();
    } catch (...) {
        DebugPrintException();
    }
}

// The saved calibration is the state a cancel returns to; page one reads it again on entry. With a
// null node only the mover, the angles callback and the cleared Cancelled flag take effect, and
// polling is left alone.
void TQZCalibratePTZMapCameraForm::Prepare(const TQZMapNodePTZCameraPtr& node, TQZPTZCalibrationMover mover,
                                           TQZPTZCalibrationMapAngles angles) {
    Cancelled = false;
    Mover = std::move(mover);
    Angles = std::move(angles);
    if (node) {
        // The map camera must not move with the real one while the two are aligned.
        node->StopPositionPolling();
        Node = node;
        // Records that polling was stopped here; CloseDown restarts it only when this is set.
        Prepared = true;
        SavedCalibration = Node->GetPTZCalibration();
        const bool supported = Node->GetHasPTZPosition();
        WarnImage->setVisible(!supported);
        WarnLabel->setVisible(!supported);
    }
}

// The node is moved out of the member first, so a second call, such as the one from the destructor
// after ExecuteCalibratePTZMapCamera, finds no node and does not start polling twice. The local
// pointer keeps the node alive during the restart.
void TQZCalibratePTZMapCameraForm::CloseDown() {
    TQZMapNodePTZCameraPtr node = std::move(Node);
    Node.reset();
    if (node && Prepared) {
        Prepared = false;
        node->StartPositionPolling();
    }
}

bool TQZCalibratePTZMapCameraForm::IsWarningShown() const {
    // isHidden reports the label's own explicit state. isVisible would also be false while the
    // wizard or the label's page is not on screen, even with the warning switched on.
    return !WarnLabel->isHidden();
}

QPushButton* TQZCalibratePTZMapCameraForm::PTZButton(TQZPTZFineMove move) const {
    switch (move) {
    case TQZPTZFineMove::Up:
        return UpButton;
    case TQZPTZFineMove::Down:
        return DownButton;
    case TQZPTZFineMove::Left:
        return LeftButton;
    case TQZPTZFineMove::Right:
        return RightButton;
    }
    return nullptr;
}

// QWizard calls this when a page is reached going forward, not on Back. That is why cleanupPage
// has to bring page one's map back itself.
void TQZCalibratePTZMapCameraForm::initializePage(int id) {
    QWizard::initializePage(id);
    // Errors of the node commands and of the camera must not leave through Qt's event handling.
    try {
        if (id == DistancePageId) DistanceCalibPageEnterPage();
        if (id == PositionPageId) CalibPositionPageEnterPage();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZCalibratePTZMapCameraForm::cleanupPage(int id) {
    // Back from the alignment page leaves it like a finish would, without storing; page one shows its map
    // again.
    try {
        // After a cancel on page two, reject has normally run the exit already. PositionPageActive
        // is then false and the exit call returns at once.
        if (id == PositionPageId) {
            CalibPositionPageExitPage();
            // A cancel also cleans the visited pages up: page one's map stays away then.
            if (!Rejecting) ShowDistanceMapView();
        }
        if (id == DistancePageId) DistanceCalibPageExitPage();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    QWizard::cleanupPage(id);
}

TQZMapRendererPtr TQZCalibratePTZMapCameraForm::CreateMapView(QWidget* panel) {
    // MapDeviceSet tells a device deliberately set to null, which means no map view, from one that
    // was not set at all, which falls back to MainDirectX.
    TQZDirectX* device = MapDeviceSet ? MapDevice : MainDirectX;
    if (!device || !Node || !panel) return nullptr;
    // A map source takes precedence over the node's own map, even when it returns null. The cast
    // gives null if the node's map is not a TQZMap, and then no view is made.
    TQZMapPtr map = MapSource ? MapSource() : std::dynamic_pointer_cast<TQZMap>(Node->GetMap());
    if (!map) return nullptr;
    // A panel that has not been laid out yet can be smaller than its minimum, so the larger value
    // is taken per axis: 500 x 30 with a minimum of 320 x 200 becomes 500 x 200. The resize filter
    // corrects the bounds once the layout runs.
    const QSize size = panel->size().expandedTo(panel->minimumSize());
    TQZMapRendererPtr view = CreateMapRenderer(
        panel, device,
        TQZFloatRect::Create(0, 0, float(std::max(1, size.width())), float(std::max(1, size.height()))),
        nullptr);
    view->SetMap(map, Node->GetParent());
    return view;
}

// The member is emptied before the renderer is released, so a handler that runs during the release
// sees no view instead of one being torn down. Calling it without a view does nothing.
void TQZCalibratePTZMapCameraForm::ReleaseMapView() {
    TQZMapRendererPtr view = std::move(MapView);
    MapView = nullptr;
    if (view) ReleaseMapRenderer(view);
}

// Used both on entering page one and on coming back from page two. The radius is not reloaded
// here, so a value the operator changed survives going forward and back.
void TQZCalibratePTZMapCameraForm::ShowDistanceMapView() {
    ReleaseMapView();
    MapView = CreateMapView(DistanceMapPanel);
    // A top view over the node, its viewing-distance circle drawn by its renderer.
    if (MapView) MapView->BeginNodePlacement(Node);
}

// The calibration must be saved before the radius is set, because setValue triggers the handler
// that writes the distance to the node. If the node was never calibrated, the spin edit keeps the
// value it had.
void TQZCalibratePTZMapCameraForm::DistanceCalibPageEnterPage() {
    if (!Node) return;
    SavedCalibration = Node->GetPTZCalibration();
    if (SavedCalibration.Valid) Radius->setValue(SavedCalibration.ViewDistance);
    ShowDistanceMapView();
}

// Placement is ended while the view still exists, then the view is released. Safe to repeat:
// without a view nothing happens.
void TQZCalibratePTZMapCameraForm::DistanceCalibPageExitPage() {
    if (MapView) MapView->EndPlacement();
    ReleaseMapView();
}

// Passes -1, which lies outside the spin edit's range of 0 to 10000 and so cannot be an altitude
// the operator typed, and shows the altitude returned. Signals are blocked so that displaying it
// does not send it back to the view through the valueChanged handler.
void TQZCalibratePTZMapCameraForm::UpdateAltitude() {
    if (!MapView) return;
    const QSignalBlocker block(Altitude);
    Altitude->setValue(MapView->GetSetAltitude(-1));
}

void TQZCalibratePTZMapCameraForm::CalibPositionPageEnterPage() {
    // Set before anything that can throw, so that the exit still cleans up a page that was only
    // partly entered.
    PositionPageActive = true;
    Cancelled = false;
    // QWizard does not clean a page up when moving forward, so page one's placement and view are
    // ended here, before page two makes its own view in the same MapView member.
    DistanceCalibPageExitPage();
    if (!Node) return;
    const TWorking working("Working", "Please wait...");
    InitControls();
    MapView = CreateMapView(PositionMapPanel);
    if (MapView) {
        // The live video is beside the map: the map shows no camera picture unless asked to.
        {
            const QSignalBlocker block(ShowCamImage);
            ShowCamImage->setChecked(false);
        }
        // Told to the view directly: the checkbox signal is blocked above, and an already
        // unchecked box would not emit one for this new view.
        MapView->SetShowCameraImage(false);
        auto renderer = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(MapView->FindNodeRenderer(Node));
        // The callback keeps the altitude box in step with the view while the operator moves the
        // map camera. UpdateAltitude tests MapView, so a late call after the release has no
        // effect.
        MapView->BeginCameraCalibration(CreateMapCalibratedCamera(renderer), false,
                                        [this] { UpdateAltitude(); });
        UpdateAltitude();
    }
    const TQZMapPTZCalibration calibration = Node->GetPTZCalibration();
    // Starts from the stored angles. They are what Finish stores if there is neither an angles
    // callback nor a map view, and what the log line shows if the page is left by Back or Cancel.
    View = {calibration.Yaw, calibration.Pitch, calibration.Direction};
    if (calibration.Valid) {
        // A calibrated camera is turned to its calibrated direction, fully zoomed out, before aligning, and
        // the map camera looks the calibrated way.
        if (Node->GetHasPTZPosition() && Mover.SetPosition)
            Mover.SetPosition(calibration.Pan, calibration.Tilt, kQZPTZZoomedOut);
        // Direction is look-at minus eye, so adding it to the eye position gives the look-at
        // point: eye (10, 20, 5) with direction (1, 0, -1) looks at (11, 20, 4).
        // CalibPositionPageFinish does the reverse subtraction.
        if (MapView) MapView->SetCamera(Node->GetPosition(), Node->GetPosition() + calibration.Direction);
    }
}

// Finish, Cancel and Back all end here. The flag is cleared before the work, so the teardown runs
// once per entry even if two of these paths follow each other.
void TQZCalibratePTZMapCameraForm::CalibPositionPageExitPage() {
    if (!PositionPageActive) return;
    PositionPageActive = false;
    // The node keeps the view's camera unless the operator cancelled.
    if (MapView) {
        // A failure while handing the camera over is only logged, because the map view and the
        // video controls below must still be released.
        try {
            MapView->EndCameraCalibration(!Cancelled);
        } catch (const std::exception& e) {
            DebugPrintException(e);
        }
    }
    LastPTZSetLine = FormatPTZSetLine(View.Yaw, View.Pitch);
    OutputDebugPrint(LastPTZSetLine);
    ReleaseMapView();
    ClearControls();
}

void TQZCalibratePTZMapCameraForm::CalibPositionPageCancel() {
    // Must be set before the exit runs, since the exit passes its negation to EndCameraCalibration
    // to decide whether the node keeps the view's camera.
    Cancelled = true;
    if (Node) {
        // Puts back the direction, angles and radius held from before the wizard changed them,
        // including a radius edited on page one.
        if (SavedCalibration.Valid)
            Node->SetPTZCalibration(SavedCalibration.Direction, SavedCalibration.Yaw, SavedCalibration.Pitch,
                                    SavedCalibration.ViewDistance);
        else
            // Never calibrated: sending the empty values would store a calibration nobody made.
            Node->SetViewDistance(SavedCalibration.ViewDistance);
    }
    CalibPositionPageExitPage();
}

// The angles must be read before the exit, which releases the map view. The callback wins over the
// view, and with neither, View still holds the values loaded on entry.
void TQZCalibratePTZMapCameraForm::CalibPositionPageFinish() {
    const TWorking working("Working", "Applying calibration...");
    if (Angles) {
        View = Angles();
    } else if (MapView) {
        const CBaseCamera& camera = MapView->GetCamera();
        View = {camera.GetYaw(), camera.GetPitch(), MapView->GetLookAt() - camera.GetEye()};
    }
    // If this throws, the exit below is skipped and the page stays active with its view and
    // controls, so the operator can press Finish again.
    if (Node) Node->SetPTZCalibration(View.Direction, View.Yaw, View.Pitch, Radius->value());
    CalibPositionPageExitPage();
}

// Next on page one passes straight through; the calibration is stored only when page two is
// validated. Returning false keeps the wizard open.
bool TQZCalibratePTZMapCameraForm::validateCurrentPage() {
    if (!QWizard::validateCurrentPage()) return false;
    if (currentId() != PositionPageId) return true;
    try {
        CalibPositionPageFinish();
    } catch (const std::exception& e) {
        // Not stored: the operator is told and stays on the page.
        ShowException(e);
        return false;
    }
    return true;
}

// Undoes the changes of the current page before closing. An error is shown, but the wizard closes
// all the same.
void TQZCalibratePTZMapCameraForm::reject() {
    try {
        if (currentId() == PositionPageId && PositionPageActive)
            CalibPositionPageCancel();
        else if (Node && currentId() == DistancePageId) {
            // The radius is only shown on the map until stored: a cancelled change is taken back.
            Node->SetViewDistance(SavedCalibration.ViewDistance);
            DistanceCalibPageExitPage();
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // Tells cleanupPage, which may run inside QWizard::reject, not to build a new map view for
    // page one while the wizard is closing.
    Rejecting = true;
    QWizard::reject();
    Rejecting = false;
}

// Connects the live video and mouse control to the node's camera. Without a camera the monitor
// gets no handlers and there is no PTZ controller, so the mouse and key methods return early or
// just call the base class.
void TQZCalibratePTZMapCameraForm::InitControls() {
    Camera = NodeCamera(Node);
    if (!Camera) return;
    TQZVideoMonitorHandlers handlers;
    handlers.OnPaint = [this](TQZDirectX* directX) { OnPTZCameraPaint(directX); };
    try {
        ConfigureVideoMonitor(VideoMonitor, Camera.get(), GUID_NULL, std::move(handlers));
    } catch (const std::exception& e) {
        // Without live video the camera can still be turned and the calibration stored.
        DebugPrintException(e);
    }
    VideoMonitor->OnMouseDown = [this](QObject*, TQZMouseButton button, TQZShiftState, int x, int y) {
        PTZVideoMonitorMouseDown(int(button), x, y);
    };
    VideoMonitor->OnMouseMove = [this](QObject*, TQZShiftState, int x, int y) {
        PTZVideoMonitorMouseMove(x, y);
    };
    VideoMonitor->OnMouseUp = [this](QObject*, TQZMouseButton, TQZShiftState, int, int) {
        PTZVideoMonitorMouseUp();
    };
    // The wheel event is marked handled only if the controller took it; otherwise the monitor's
    // own handling goes on.
    VideoMonitor->OnMonitorMouseWheel = [this](QObject*, TQZShiftState, int delta, QPoint, bool& handled) {
        if (!PTZGUIController || !PTZGUIController->GetEnabled()) return;
        PTZGUIController->MouseWheel(delta);
        handled = true;
    };
    try {
        const TQZPTZGUIServices& services = PTZGUIServices();
        TQZPanTiltControlMode mode = ptzModeStandard;
        // The mode is set again on failure because GetDefaultMode takes it by reference and may
        // have changed it before returning false.
        if (!services.GetDefaultMode || !services.GetDefaultMode(mode)) mode = ptzModeStandard;
        PTZGUIController = CreateClientPTZGUIController(Camera, mode, VideoMonitor);
        if (PTZGUIController) PTZGUIController->SetEnabled(true);
    } catch (const std::exception& e) {
        // Without a controller the mouse no longer turns the camera, but the video and the
        // fine-control buttons keep working.
        DebugPrintException(e);
        PTZGUIController.reset();
    }
}

// Reverses InitControls. The mouse handlers go first because they capture this form and use the
// controller, and Camera is held until ClearVideoMonitor has used it. A second call finds Camera
// empty and skips the monitor.
void TQZCalibratePTZMapCameraForm::ClearControls() {
    if (Camera) {
        VideoMonitor->OnMouseDown = nullptr;
        VideoMonitor->OnMouseMove = nullptr;
        VideoMonitor->OnMouseUp = nullptr;
        VideoMonitor->OnMonitorMouseWheel = nullptr;
        try {
            ClearVideoMonitor(VideoMonitor, Camera.get());
        } catch (const std::exception& e) {
            DebugPrintException(e);
        }
    }
    Camera.reset();
    PTZGUIController.reset();
}

// A press during a drag is ignored, so holding left and then pressing middle does not start a
// second drag. Left drags to move and middle drags to zoom; other buttons do nothing. Object
// creating on the paint paper is disabled for the length of the drag, until the mouse is released.
void TQZCalibratePTZMapCameraForm::PTZVideoMonitorMouseDown(int button, int x, int y) {
    if (!PTZGUIController || !PTZGUIController->GetEnabled() || PTZGUIController->IsDragging()) return;
    const TQZFloatRect client = TQZFloatRect::FromRect(VideoMonitor->ClientRect());
    TQZPaintPaperOptions* paper = VideoMonitor->GetPaintPaperOptions();
    if (button == int(mbLeft)) {
        if (paper) paper->DisableObjectCreating = true;
        PTZGUIController->BeginDrag(QPoint(x, y), kPTZDragMove, client);
    } else if (button == int(mbMiddle)) {
        PTZGUIController->BeginDrag(QPoint(x, y), kPTZDragZoom, client);
        if (paper) paper->DisableObjectCreating = true;
    }
}

// While dragging, movement goes to the controller alone and the hover state is left as it is.
// Otherwise the highlight and the paper's flag are updated on each move.
void TQZCalibratePTZMapCameraForm::PTZVideoMonitorMouseMove(int x, int y) {
    if (!PTZGUIController || !PTZGUIController->GetEnabled()) return;
    if (PTZGUIController->IsDragging()) {
        PTZGUIController->DragTo(QPoint(x, y));
        return;
    }
    const double dx = x - VideoMonitor->width() / 2.0, dy = y - VideoMonitor->height() / 2.0;
    // Compares squared distances and so needs no square root. With a reach of 10 the limit is 100:
    // an offset of (6, 7) gives 85 and counts as over the cross, while (10, 0) gives exactly 100
    // and does not.
    const bool inCentre = dx * dx + dy * dy < double(kCentreHover) * kCentreHover;
    PTZGUIController->SetTargetHighlight(inCentre, kPTZCursorDefault);
    if (TQZPaintPaperOptions* paper = VideoMonitor->GetPaintPaperOptions())
        paper->DisableObjectCreating = inCentre;
}

// The button is not passed in, so releasing any button ends the drag. Object creating is allowed
// again until the next hover over the centre.
void TQZCalibratePTZMapCameraForm::PTZVideoMonitorMouseUp() {
    if (!PTZGUIController || !PTZGUIController->IsDragging()) return;
    PTZGUIController->EndDrag(kPTZCursorDefault);
    if (TQZPaintPaperOptions* paper = VideoMonitor->GetPaintPaperOptions())
        paper->DisableObjectCreating = false;
}

// The order decides what lies on top: first the lines offset to both sides, then the centre cross
// over them, and last the controller's own drawing.
void TQZCalibratePTZMapCameraForm::OnPTZCameraPaint(TQZDirectX* directX) {
    if (!directX) return;
    const QPoint centre(VideoMonitor->width() / 2, VideoMonitor->height() / 2);
    for (int offset : {-1, 1}) {
        directX->DrawHorizontalFadeLine(centre, kCentreReach, offset, 64, 0, 0, 32, 128);
        directX->DrawVerticalFadeLine(centre, kCentreReach, offset, 64, 0, 0, 32, 128);
    }
    directX->DrawHorizontalFadeLine(centre, kCentreReach, 0, 255, 0, 0, 64, 255);
    directX->DrawVerticalFadeLine(centre, kCentreReach, 0, 255, 0, 0, 64, 255);
    if (PTZGUIController)
        PTZGUIController->Render(directX, TQZFloatRect::FromRect(VideoMonitor->ClientRect()), true);
}

// Qt's code for Shift differs from the virtual-key code the controller is given, so that one key
// is translated and others go through as Qt codes. The base class still gets the event, which
// keeps keys such as Escape working in the wizard.
void TQZCalibratePTZMapCameraForm::keyPressEvent(QKeyEvent* event) {
    if (PTZGUIController)
        PTZGUIController->ShiftKeyDown(event->key() == Qt::Key_Shift ? kVirtualKeyShift : event->key());
    QWizard::keyPressEvent(event);
}

// Uses the same translation as keyPressEvent; otherwise the controller would get a release that
// does not match the press.
void TQZCalibratePTZMapCameraForm::keyReleaseEvent(QKeyEvent* event) {
    if (PTZGUIController)
        PTZGUIController->ShiftKeyUp(event->key() == Qt::Key_Shift ? kVirtualKeyShift : event->key());
    QWizard::keyReleaseEvent(event);
}

// Each click is a short nudge: Up at sensitivity 4 sends (0, -40) and then (0, 0), which stops the
// camera. Without the second call it would go on moving after the click.
void TQZCalibratePTZMapCameraForm::FineMove(TQZPTZFineMove move) {
    if (!Mover.Move) return;
    const auto [x, y] = PTZFineMoveDirection(move, Sensitivity->value());
    Mover.Move(x, y);
    Mover.Move(0, 0);
}

bool ExecuteCalibratePTZMapCamera(const TQZMapNodePTZCameraPtr& node, TQZPTZCalibrationMover mover,
                                  TQZPTZCalibrationMapAngles angles, QWidget* parent) {
    TQZCalibratePTZMapCameraForm form(parent);
    bool ok = false;
    try {
        // The node's own camera is used only if all three moves are empty. A partly filled mover
        // is kept as given, and its empty moves are skipped.
        if (!mover.Move && !mover.GoHome && !mover.SetPosition) mover = PTZCalibrationMoverForNode(node);
        form.Prepare(node, std::move(mover), std::move(angles));
        ok = form.exec() == QDialog::Accepted;
    } catch (...) {
        // Restarts polling before the exception reaches the caller. The form's destructor calls
        // CloseDown again, which then does nothing.
        form.CloseDown();
        throw;
    }
    form.CloseDown();
    return ok;
}

#include "moc_QZCalibratePTZMapCameraForm.cpp"
