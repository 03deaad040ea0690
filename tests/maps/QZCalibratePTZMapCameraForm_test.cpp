// The PTZ calibration wizard over a PTZ camera node whose map records the node commands: polling off while
// open and on again whichever way it ends, what Finish and Cancel send from either page, the camera turned
// to a stored calibration on entering the alignment page, the fine-control moves and the warning for cameras
// that cannot report their position. Each page is also written as a PNG.
#include "maps/ui/QZCalibratePTZMapCameraForm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/QZExceptions.h"
#include "maps/model/QZMapNode.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

namespace QZCalibratePTZMapCameraForm_test {
namespace {

// The tests judge the wizard by what leaves it: FakeMapHost keeps the node commands and TMoves the
// camera moves. MakeNode ties a node to such a host, and Sent reads back the calibration the host
// received. ExecuteCalibratePTZMapCamera returns only when the wizard has closed, so the user's
// steps are given to WhenShown beforehand and most results are compared afterwards. The host
// answers at once, so nothing has to be waited for.
constexpr double kPi = std::numbers::pi;

// The map as the node sees it: the node commands it was asked to send, by name with their data.
class FakeMapHost : public IQZMapNodeHost {
  public:
    TGUID GetMapID() override { return NameToGUID("{7B7B0001-0000-4000-8000-0000000000C1}"); }
    void NodeChanged(const TQZMapNodePtr&, const TQZMapNodePtr&, TQZMapNodeChange) override {}
    // The outer request carries a "Data" record with the command's name and, inside it, the
    // command's own data. Both lists grow together before anything can throw, so equal indexes
    // belong together and a refused command is recorded too.
    IQZDataPtr SendSessionRequest(std::string_view command, const IQZDataPtr& data) override {
        EXPECT_EQ(command, "NodeCommand");
        IQZDataPtr inner = data->GetQZData("Data");
        Commands.push_back(inner->GetString("Command", ""));
        Data.push_back(inner->GetQZData("Data"));
        if (Commands.back() == FailCommand) throw EQZRemoteException("EServerError", "refused");
        // The server completes the calibration it is sent.
        if (Commands.back() == "CalibratePTZ") {
            // The reply is a plain copy of the calibration sent; no camera position is filled in.
            IQZDataPtr reply = CreateQZData();
            reply->Assign(Data.back());
            return reply;
        }
        return CreateQZData();
    }
    std::vector<std::string> Commands;
    std::vector<IQZDataPtr> Data;
    // The command to refuse with an EQZRemoteException; set it before the wizard opens.
    std::string FailCommand;
};

// The calibration is written into the record under NodeData, CameraData, so the node loads it the
// way it loads a stored one. Without it the node starts with Valid false and a view distance of 0.
// Whether the camera reports its position is not part of this record and is set on the finished
// node.
TQZMapNodePTZCameraPtr MakeNode(const IQZMapNodeHostPtr& map, bool hasPosition,
                                const TQZMapPTZCalibration* calibration = nullptr) {
    IQZDataPtr record = BuildNodeCreateData(mntCamera, D3DXVECTOR3(0, 10, 0), "PTZ", TGUID{});
    record->GetQZData("NodeData")->SetGUID("ID", CreateNewGUID());
    if (calibration) {
        IQZDataPtr cameraData = CreateQZData(), stored;
        WriteMapPTZCalibration(*calibration, stored);
        cameraData->SetQZData("PTZCalibration", stored);
        record->GetQZData("NodeData")->SetQZData("CameraData", cameraData);
    }
    auto node = TQZMapNode::CreateFromData<TQZMapNodePTZCamera>(map, record);
    node->SetHasPTZPosition(hasPosition);
    return node;
}

// The values differ from those the tests enter, such as radius 150 or 300 against 80 here, so a
// value that was not restored shows up.
TQZMapPTZCalibration Stored() {
    TQZMapPTZCalibration c;
    c.Valid = true;
    c.Pan = 120;
    c.Tilt = 20;
    c.Zoom = 30;
    c.Direction = D3DXVECTOR3(0, 0, 1);
    c.Yaw = 0.5;
    c.Pitch = 0.25;
    c.ViewDistance = 80;
    return c;
}

// What the real camera was asked to do.
struct TMoves {
    std::vector<std::pair<int32_t, int32_t>> Moves;
    std::vector<std::tuple<double, double, double>> Positions;
    int32_t Homes = 0;
    // The callbacks hold a pointer to this object, so it must outlive the wizard that uses them.
    TQZPTZCalibrationMover Mover() {
        return {[this](int32_t x, int32_t y) { Moves.emplace_back(x, y); }, [this] { ++Homes; },
                [this](double p, double t, double z) { Positions.emplace_back(p, t, z); }};
    }
};

// Runs through the whole list, so the last CalibratePTZ wins; if there was none, the result is a
// default calibration.
TQZMapPTZCalibration Sent(const FakeMapHost& map) {
    TQZMapPTZCalibration c;
    for (size_t i = 0; i < map.Commands.size(); ++i)
        if (map.Commands[i] == "CalibratePTZ") ReadMapPTZCalibration(map.Data[i], c);
    return c;
}

} // namespace

TEST(QZCalibratePTZMapCameraFormTest, FineMovesAndTheDebugLine) {
    using M = TQZPTZFineMove;
    struct TRow {
        M Move;
        int32_t Sensitivity, X, Y;
    };
    // Up and Down move by ten times the sensitivity, which is held between 1 and 10: 7 gives 70, 0
    // counts as 1 and gives 10, 50 counts as 10 and gives 100. Left and Right move by 10 whatever
    // the sensitivity. Up and Left are negative.
    for (const TRow& row : {TRow{M::Up, 1, 0, -10}, TRow{M::Up, 7, 0, -70}, TRow{M::Down, 10, 0, 100},
                            TRow{M::Down, 0, 0, 10}, TRow{M::Up, 50, 0, -100}, TRow{M::Left, 10, -10, 0},
                            TRow{M::Right, 5, 10, 0}, TRow{M::Right, 1, 10, 0}}) {
        SCOPED_TRACE(row.Sensitivity);
        EXPECT_EQ(PTZFineMoveDirection(row.Move, row.Sensitivity), std::make_pair(row.X, row.Y));
    }
    // The angles go in as radians and are printed as degrees with two decimals.
    EXPECT_EQ(FormatPTZSetLine(kPi / 2, -kPi / 4), "PTZ SET, 90.00 yaw, -45.00 pitch");
    EXPECT_EQ(FormatPTZSetLine(0, 0), "PTZ SET, 0.00 yaw, 0.00 pitch");
}

TEST(QZCalibratePTZMapCameraFormTest, CancelOnTheFirstPageSendsNoCalibration) {
    auto map = std::make_shared<FakeMapHost>();
    const TQZMapPTZCalibration stored = Stored();
    TQZMapNodePTZCameraPtr node = MakeNode(map, true, &stored);
    WhenShown<TQZCalibratePTZMapCameraForm>([&](TQZCalibratePTZMapCameraForm* form) {
        EXPECT_EQ(map->Commands, std::vector<std::string>{"PTZStopPositionPolling"});
        EXPECT_DOUBLE_EQ(form->RadiusSpinEdit()->value(), 80);
        EXPECT_FALSE(form->IsWarningShown());
        form->RadiusSpinEdit()->setValue(150);
        EXPECT_DOUBLE_EQ(node->GetPTZCalibration().ViewDistance, 150); // shown on the map, not sent
        SaveWidgetPng(form, "ptz_calibration_page1");
        form->button(QWizard::CancelButton)->click();
    });
    EXPECT_FALSE(ExecuteCalibratePTZMapCamera(node));
    // The full list is compared, so a CalibratePTZ from the radius change or from Cancel would
    // fail here.
    EXPECT_EQ(map->Commands, (std::vector<std::string>{"PTZStopPositionPolling", "PTZStartPositionPolling"}));
    // The 150 was put straight into the node, so Cancel has to restore the 80 there without help
    // from the server.
    EXPECT_DOUBLE_EQ(node->GetPTZCalibration().ViewDistance, 80);
}

TEST(QZCalibratePTZMapCameraFormTest, FinishStoresTheRadiusAndTheMapViewAngles) {
    // A camera without a position differs only in the warning; its calibration is sent all the
    // same.
    for (const bool hasPosition : {true, false}) {
        SCOPED_TRACE(hasPosition);
        auto map = std::make_shared<FakeMapHost>();
        TQZMapNodePTZCameraPtr node = MakeNode(map, hasPosition);
        TMoves moves;
        TQZPTZCalibrationViewAngles angles{kPi / 2, -kPi / 4, D3DXVECTOR3(1, -1, 0)};
        std::string line;
        WhenShown<TQZCalibratePTZMapCameraForm>([&](TQZCalibratePTZMapCameraForm* form) {
            EXPECT_EQ(form->IsWarningShown(), !hasPosition);
            form->RadiusSpinEdit()->setValue(42.5);
            form->next();
            ASSERT_EQ(form->currentId(), TQZCalibratePTZMapCameraForm::PositionPageId);
            EXPECT_TRUE(moves.Positions.empty()); // never calibrated: nowhere to turn to
            SaveWidgetPng(form, hasPosition ? "ptz_calibration_page2" : "ptz_calibration_page2_warning");
            // Any sensitivity other than 1 tells the scaled vertical moves from the fixed
            // horizontal ones.
            form->FineTunePosSensTrackbar()->setValue(3);
            for (TQZPTZFineMove m :
                 {TQZPTZFineMove::Up, TQZPTZFineMove::Down, TQZPTZFineMove::Left, TQZPTZFineMove::Right})
                form->PTZButton(m)->click();
            form->PTZHomeButton()->click();
            form->button(QWizard::FinishButton)->click();
            // Read while the form still exists; the pointer must not be used once the wizard has
            // returned.
            line = form->GetLastPTZSetLine();
        });
        // The node's host is no real map, so the callback supplies the angles that a map view
        // would give.
        EXPECT_TRUE(ExecuteCalibratePTZMapCamera(node, moves.Mover(), [&] { return angles; }));
        EXPECT_EQ(map->Commands, (std::vector<std::string>{"PTZStopPositionPolling", "CalibratePTZ",
                                                           "PTZStartPositionPolling"}));
        const TQZMapPTZCalibration sent = Sent(*map);
        EXPECT_TRUE(sent.Valid);
        EXPECT_DOUBLE_EQ(sent.ViewDistance, 42.5);
        EXPECT_NEAR(sent.Yaw, kPi / 2, 1e-9);
        EXPECT_NEAR(sent.Pitch, -kPi / 4, 1e-9);
        EXPECT_FLOAT_EQ(sent.Direction.x, 1);
        EXPECT_FLOAT_EQ(sent.Direction.y, -1);
        EXPECT_EQ(line, "PTZ SET, 90.00 yaw, -45.00 pitch");
        // Each click gives two moves, the direction and then (0, 0) to stop it. With sensitivity
        // 3, Up is (0, -30) and Down (0, 30), while Left and Right stay at 10.
        EXPECT_EQ(moves.Moves, (std::vector<std::pair<int32_t, int32_t>>{
                                   {0, -30}, {0, 0}, {0, 30}, {0, 0}, {-10, 0}, {0, 0}, {10, 0}, {0, 0}}));
        EXPECT_EQ(moves.Homes, 1);
        EXPECT_TRUE(node->GetPTZCalibration().Valid);
    }
}

TEST(QZCalibratePTZMapCameraFormTest, CancelOnTheSecondPage) {
    struct TRow {
        const char* Case;
        bool Calibrated, HasPosition;
    };
    for (const TRow& row : {TRow{"calibrated: turned, saved values sent back", true, true},
                            TRow{"calibrated, no position: not turned, sent back", true, false},
                            TRow{"never calibrated: nothing sent, radius restored", false, true}}) {
        SCOPED_TRACE(row.Case);
        auto map = std::make_shared<FakeMapHost>();
        const TQZMapPTZCalibration stored = Stored();
        TQZMapNodePTZCameraPtr node = MakeNode(map, row.HasPosition, row.Calibrated ? &stored : nullptr);
        TMoves moves;
        WhenShown<TQZCalibratePTZMapCameraForm>([&](TQZCalibratePTZMapCameraForm* form) {
            // A radius that matches neither the stored 80 nor the 0 of an uncalibrated node, so
            // Cancel has something to undo in every row.
            form->RadiusSpinEdit()->setValue(300);
            form->next();
            form->button(QWizard::CancelButton)->click();
        });
        EXPECT_FALSE(ExecuteCalibratePTZMapCamera(node, moves.Mover()));
        // Turning needs both a stored calibration and a camera that reports its position. Pan 120
        // and tilt 20 come from Stored, while its zoom of 30 is replaced by 360.
        if (row.Calibrated && row.HasPosition)
            EXPECT_EQ(moves.Positions, (std::vector<std::tuple<double, double, double>>{{120, 20, 360}}));
        else
            EXPECT_TRUE(moves.Positions.empty());
        // Unlike Cancel on page one, leaving from here sends the saved calibration again, with the
        // radius of 80 and not the 300 entered above.
        if (row.Calibrated) {
            EXPECT_EQ(map->Commands, (std::vector<std::string>{"PTZStopPositionPolling", "CalibratePTZ",
                                                               "PTZStartPositionPolling"}));
            const TQZMapPTZCalibration sent = Sent(*map);
            EXPECT_DOUBLE_EQ(sent.ViewDistance, 80);
            EXPECT_DOUBLE_EQ(sent.Yaw, 0.5);
            EXPECT_DOUBLE_EQ(sent.Pitch, 0.25);
        } else {
            EXPECT_EQ(map->Commands,
                      (std::vector<std::string>{"PTZStopPositionPolling", "PTZStartPositionPolling"}));
            EXPECT_FALSE(node->GetPTZCalibration().Valid);
        }
        // The node itself must be back as well: 80 from the saved calibration, or 0 where there
        // was none.
        EXPECT_DOUBLE_EQ(node->GetPTZCalibration().ViewDistance, row.Calibrated ? 80 : 0);
    }
}

TEST(QZCalibratePTZMapCameraFormTest, AFinishTheServerRefusedIsShownAndTheWizardStaysOpen) {
    auto map = std::make_shared<FakeMapHost>();
    map->FailCommand = "CalibratePTZ";
    TQZMapNodePTZCameraPtr node = MakeNode(map, true);
    // Must exist before the wizard runs, so that it takes the error box that would otherwise wait
    // for a user.
    MessageBoxScript boxes;
    // -1 means the wizard was closed, so it cannot be mistaken for the page expected below.
    int32_t pageAfterFailure = -1;
    WhenShown<TQZCalibratePTZMapCameraForm>([&](TQZCalibratePTZMapCameraForm* form) {
        form->next();
        form->button(QWizard::FinishButton)->click();
        pageAfterFailure = form->isVisible() ? form->currentId() : -1;
        // The wizard is still open after the refusal, and the call below returns only once it is
        // closed.
        form->button(QWizard::CancelButton)->click();
    });
    // The temporary TMoves lives until the whole expression is done, so the mover's callbacks stay
    // valid while the wizard is open.
    EXPECT_FALSE(ExecuteCalibratePTZMapCamera(node, TMoves().Mover()));
    EXPECT_EQ(pageAfterFailure, TQZCalibratePTZMapCameraForm::PositionPageId);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_NE(boxes.Boxes[0].Text.find("refused"), std::string::npos);
    // Never calibrated: the cancel sends nothing more; polling is on again.
    EXPECT_EQ(map->Commands, (std::vector<std::string>{"PTZStopPositionPolling", "CalibratePTZ",
                                                       "PTZStartPositionPolling"}));
}

} // namespace QZCalibratePTZMapCameraForm_test
