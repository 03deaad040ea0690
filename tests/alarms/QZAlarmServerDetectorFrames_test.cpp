// The server, device-input, loop, face-tracker and multi-IO kind pages against the test site: what each shows
// of its stored configuration, what it writes back, and the editor saving two of them to the test server.
#include "alarms/QZAlarmMultiIOFrames.h"
#include "alarms/QZAlarmServerDetectorFrames.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "alarms/QZAlarmModifyDialog.h"
#include "analytics/QZVirtualPaper.h"
#include "testserver/QZTestAccessories.h"
#include "testserver/QZTestAlarmsServerKinds.h"
#include "tests/alarms/QZAlarmKindFrameTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

namespace QZAlarmServerDetectorFrames_test {
namespace {

// Tests pass this position to TestKindDetectorID to get a stored detector's ID. The match is on
// the whole string. A name that is not in the list gives the list's size, one past the last index,
// and no error is raised here.
int32_t IndexOfClass(const std::string& wire) {
    const std::vector<std::string> classes = TQZTestAlarms::KindDetectorClasses();
    return int32_t(std::find(classes.begin(), classes.end(), wire) - classes.begin());
}

// The names keep the record's own order, so comparing the result with a literal list checks the
// key order and the absence of extra keys as well as the presence of the expected ones.
std::vector<std::string> Names(const IQZDataPtr& record) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < record->GetCount(); ++i)
        names.push_back(record->GetName(i));
    return names;
}

// Row texts from top to bottom, so an expected list also fixes the sort order of the page.
std::vector<std::string> Rows(QListWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i)
        rows.push_back(list->item(i)->text().toStdString());
    return rows;
}

// A partly checked row would read as false here, the same as an unticked one.
std::vector<bool> Ticks(QListWidget* list) {
    std::vector<bool> ticks;
    for (int i = 0; i < list->count(); ++i)
        ticks.push_back(list->item(i)->checkState() == Qt::Checked);
    return ticks;
}

// Values are taken by position, so a comparison fails on a different order as well as on a missing
// or additional value.
std::vector<int32_t> Integers(const IQZDataPtr& list) {
    std::vector<int32_t> values;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        values.push_back(list->GetIntegerByIndex(i));
    return values;
}

std::vector<std::string> Strings(const IQZDataPtr& list) {
    std::vector<std::string> values;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        values.push_back(list->GetStringByIndex(i));
    return values;
}

std::vector<TGUID> GUIDs(const IQZDataPtr& list) {
    std::vector<TGUID> values;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        values.push_back(list->GetGUIDByIndex(i));
    return values;
}

// Holds one editor and one page at a time. Make builds both and Saved reads the page's output. The
// members are declared so that the page is destroyed before the editor and the parent widget it
// was given.
class ServerKindTest : public KindFrameSiteFixture {
  protected:
    // The accessory services are registered on each test server under that server's index, and the
    // multi-IO action is added together with its class, because the detector kinds do not cover
    // it.
    void BeforeConnect() override {
        accessories = std::make_unique<TQZTestAccessories>(std::vector<TGUID>{m_testSite->ServerID(0)});
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            accessories->Register(m_testSite->Server(i), i);
        m_alarms.AddActions({MultiIOKindAction()}, {MultiIOKindActionClass()});
    }
    // The page goes first because it was given a raw pointer to the editor. Both must be gone
    // before the base fixture takes the site down.
    void TearDown() override {
        page.reset();
        editor.reset();
        KindFrameSiteFixture::TearDown();
    }
    // A page of the kind detector of that class (or of the definition given), hosted by an editor on the
    // site.
    template <class T> T* Make(const IQZDataPtr& definition, bool withEditor = true) {
        // The previous page is destroyed before its editor is replaced, so it cannot be left with
        // a pointer to a deleted dialog. Pointers returned by an earlier Make are invalid from
        // here on.
        page.reset();
        editor = std::make_unique<TQZAlarmModifyDialog>();
        editor->PageRequestDelay = RequestDelay();
        // The connection is set by hand because these tests do not call Execute on this editor.
        editor->SiteConnection = m_site;
        TQZAlarmSettingsFrameArgs args;
        args.Parent = &parent;
        args.DefinitionData = definition;
        // Without an editor the page gets a null ModifyDialog, which is how a test shows what the
        // page does when it cannot reach the site's data. The editor itself is still built.
        args.ModifyDialog = withEditor ? editor.get() : nullptr;
        // The page reads its stored configuration while it is constructed, so a definition must be
        // complete before Make is called. The fixture keeps ownership and the caller gets a
        // borrowed pointer.
        page.reset(new T(args));
        return static_cast<T*>(page.get());
    }
    template <class T> T* MakeKind(const std::string& wire, bool withEditor = true) {
        return Make<T>(Definition(TestKindDetectorID(IndexOfClass(wire))), withEditor);
    }
    // What the page writes into a definition's "Parameters"/"Config".
    IQZDataPtr Saved() {
        // The target starts empty, so whatever is found in the result was written by the page.
        // Each call writes again, and so shows the state of the controls at that moment.
        IQZDataPtr target = CreateQZData();
        page->WriteToDefinition(target);
        return target->GetQZData("Parameters")->GetQZData("Config");
    }

    std::unique_ptr<TQZTestAccessories> accessories;
    QWidget parent;
    std::unique_ptr<TQZAlarmModifyDialog> editor;
    std::unique_ptr<TQZAlarmBaseSettingsFrame> page;
};

} // namespace

TEST_F(ServerKindTest, CameraAvailabilityShowsNamesOrGUIDTextsAndSavesNothing) {
    auto* p = MakeKind<TQZAlarmDetectorCameraAvailabilitySettingsFrame>("AlarmDetectorCameraAvailability");
    const std::string kindName = m_registry->GetCamera(kQZTestKindCameraID)->GetName();
    // Both stored cameras are listed. The one in the registry appears under its name, the other
    // falls back to the text form of its GUID.
    EXPECT_EQ((std::vector<std::string>{kindName, GUIDToName(kQZTestLostCameraID)}), Rows(p->LostCameras));
    // isVisibleTo asks whether the widget would be visible if the page were shown, so the check
    // works although Make never shows the page.
    EXPECT_FALSE(p->AllCameras->isVisibleTo(p));
    EXPECT_EQ(1, p->AllCameras->count());
    EXPECT_FALSE(p->ResizesParentForm());
    SaveWidgetPng(p, "alarm_kind_camera_availability");
    // The page still writes a "Config" record, but one without keys. Reading the count would not
    // work if the record were left out.
    EXPECT_EQ(0, Saved()->GetCount());
}

TEST_F(ServerKindTest, LicencePlatesListTheSiteCamerasInOrderAndSaveTheTickedOnes) {
    auto* p = MakeKind<TQZAlarmDetectorLPRSettingsFrame>("AlarmDetectorLicensePlateRecognition");
    ASSERT_EQ(2, p->Cameras->count());
    // Items runs parallel to the list rows, so Items[0] belongs to the first row. The saved IDs
    // further down follow the same order.
    EXPECT_EQ(kQZTestKindCameraID, p->Items[0].CameraID);
    EXPECT_EQ(kQZTestForeignKindCameraID, p->Items[1].CameraID);
    // Just the second camera is enabled in the stored configuration, which makes the effect of
    // both buttons visible: from one tick to two, then to none.
    EXPECT_EQ((std::vector<bool>{false, true}), Ticks(p->Cameras));
    p->SelectAll->click();
    EXPECT_EQ((std::vector<TGUID>{kQZTestKindCameraID, kQZTestForeignKindCameraID}),
              GUIDs(Saved()->GetQZData("EnabledCameras")));
    SaveWidgetPng(p, "alarm_kind_licence_plates");
    p->SelectNone->click();
    // With nothing ticked the "EnabledCameras" list is still written, and it is empty.
    EXPECT_EQ(0, Saved()->GetQZData("EnabledCameras")->GetCount());

    // Without the site's data the list stays empty, and nothing is enabled.
    p = MakeKind<TQZAlarmDetectorLPRSettingsFrame>("AlarmDetectorLicensePlateRecognition", false);
    EXPECT_EQ(0, p->Cameras->count());
    EXPECT_EQ(0, Saved()->GetQZData("EnabledCameras")->GetCount());
}

TEST_F(ServerKindTest, DeviceInputsSaveTheIndicesOfTheTickedPorts) {
    auto* p = MakeKind<TQZAlarmDetectorIOInputSettingsFrame>("AlarmDetectorIO");
    EXPECT_EQ((std::vector<std::string>{"IN1", "IN2"}), Rows(p->Ports));
    // The stored configuration enables port 0. The test swaps the two ticks, so a page that merely
    // returned its stored list would fail.
    EXPECT_EQ((std::vector<bool>{true, false}), Ticks(p->Ports));
    p->Ports->item(0)->setCheckState(Qt::Unchecked);
    p->Ports->item(1)->setCheckState(Qt::Checked);
    IQZDataPtr saved = Saved();
    // One key is expected on each level, the "Inputs" list being nested inside "InnerCFG".
    EXPECT_EQ(std::vector<std::string>{"InnerCFG"}, Names(saved));
    EXPECT_EQ(std::vector<std::string>{"Inputs"}, Names(saved->GetQZData("InnerCFG")));
    // The list holds zero-based row positions and not port names, so ticking "IN2" alone gives
    // {1}.
    EXPECT_EQ(std::vector<int32_t>{1}, Integers(saved->GetQZData("InnerCFG")->GetQZData("Inputs")));
}

TEST_F(ServerKindTest, InputCounterDropsADeletedAuxiliaryDetectorAndWritesIDsOnlyWhenChosen) {
    auto* p = MakeKind<TQZAlarmDetectorInputCounterSettingsFrame>("AlarmDetectorInputCounter");
    // Only the device-input detector is an input detector; the auxiliary combo lists every detector.
    EXPECT_EQ(1, p->InputDetector->count());
    EXPECT_EQ("AlarmDetectorIO test", p->InputDetector->currentText().toStdString());
    // The combo has one row more than there are detectors, for the "(No detector)" choice. That
    // row is selected here because the stored auxiliary detector no longer exists.
    EXPECT_EQ(int(p->Detectors.size()) + 1, p->SecondaryDetector->count());
    EXPECT_EQ("(No detector)", p->SecondaryDetector->currentText().toStdString());
    // The box counts whole seconds: 5500 ms shows as 5 and is written back as 5000 ms, so the half
    // second does not survive a save.
    EXPECT_EQ(5, p->RestoreTimeout->value()); // 5500 ms
    IQZDataPtr saved = Saved();
    // "SecondaryDetectorID" is missing from the keys because no auxiliary detector is chosen,
    // while its ignoring time is written regardless.
    EXPECT_EQ(
        (std::vector<std::string>{"InputDetectorID", "RestoreTimeoutInMS", "SecondaryIgnoringTimeInMS"}),
        Names(saved));
    EXPECT_EQ(TestKindDetectorID(IndexOfClass("AlarmDetectorIO")), saved->GetGUIDOrNull("InputDetectorID"));
    EXPECT_EQ(5000, saved->GetInteger("RestoreTimeoutInMS", 0));
    EXPECT_EQ(3000, saved->GetInteger("SecondaryIgnoringTimeInMS", 0));

    // No input detector chosen, an auxiliary one chosen.
    p->InputDetector->setCurrentIndex(-1);
    // findText returns -1 for an unknown text, and the assertion stops the test before that value
    // could silently clear the combo.
    const int tcp = p->SecondaryDetector->findText("AlarmDetectorTCPEventReceiver test");
    ASSERT_GE(tcp, 0);
    p->SecondaryDetector->setCurrentIndex(tcp);
    p->SecondaryIgnoringTime->setValue(7);
    saved = Saved();
    EXPECT_EQ(
        (std::vector<std::string>{"RestoreTimeoutInMS", "SecondaryDetectorID", "SecondaryIgnoringTimeInMS"}),
        Names(saved));
    EXPECT_EQ(TestKindDetectorID(IndexOfClass("AlarmDetectorTCPEventReceiver")),
              saved->GetGUIDOrNull("SecondaryDetectorID"));
    // Seconds become milliseconds on saving, so 7 is stored as 7000.
    EXPECT_EQ(7000, saved->GetInteger("SecondaryIgnoringTimeInMS", 0));
}

TEST_F(ServerKindTest, LoopSelectsTheFirstSortedLoggerWhenNoneIsStored) {
    auto* p = MakeKind<TQZAlarmDetectorLoopSettingsFrame>("AlarmDetectorLoop");
    ASSERT_EQ(3, p->LoggerCombo->count());
    EXPECT_EQ("Ghost logger", p->LoggerCombo->itemText(0).toStdString());
    EXPECT_EQ("Main road", p->LoggerCombo->itemText(1).toStdString());
    // Nothing is stored, so the page selects row 0 of the sorted names. Saving then writes that
    // logger's ID although the user picked nothing.
    EXPECT_EQ(0, p->LoggerCombo->currentIndex());
    // Each limit box follows the stored flag of its own limit. The speed limit is switched on and
    // the weight limit is switched off, as the saved flags below confirm.
    EXPECT_TRUE(p->SpeedLimitEdit->isEnabled());
    EXPECT_FALSE(p->WeightLimitEdit->isEnabled());
    SaveWidgetPng(p, "alarm_kind_loop");
    IQZDataPtr saved = Saved();
    EXPECT_EQ(kTestGhostLoggerID, saved->GetGUIDOrNull("TrafficLoggerModuleID"));
    // The fallback given to a getter differs from the expected value, here -1 against 2, so a key
    // that was not written fails the check instead of passing by chance. The boolean checks below
    // use the opposite value for the same reason.
    EXPECT_EQ(2, saved->GetQZData("Lane")->GetInteger("LogicalLaneNumber", -1));
    EXPECT_EQ(5, saved->GetInteger("MinDistanceInM", -1));
    EXPECT_EQ(40, saved->GetInteger("MaxDistanceInM", -1));
    EXPECT_TRUE(saved->GetQZData("SpeedLimit")->GetBoolean("Enabled", false));
    EXPECT_EQ(60, saved->GetQZData("SpeedLimit")->GetInteger("SpeedLimitInKMPH", -1));
    EXPECT_FALSE(saved->GetQZData("WeightLimit")->GetBoolean("Enabled", true));
    EXPECT_TRUE(saved->GetBoolean("RearLP", false));
    EXPECT_FALSE(saved->GetBoolean("EnableHelperInfo", true));

    // A stored logger is selected.
    IQZDataPtr definition = Definition(TestKindDetectorID(IndexOfClass("AlarmDetectorLoop")));
    // The ID is put into the definition before the page is built, since the selection is made
    // during construction.
    definition->GetQZData("Parameters")
        ->GetQZData("Config")
        ->SetGUID("TrafficLoggerModuleID", kTestSideRoadLoggerID);
    p = Make<TQZAlarmDetectorLoopSettingsFrame>(definition);
    EXPECT_EQ("Side road", p->LoggerCombo->currentText().toStdString());
}

TEST_F(ServerKindTest, AFailingLoggerListStopsTheEditorWithItsCannotCreateError) {
    // The page needs the logger list while it is being constructed, so a failing call has to
    // surface when the editor creates its frame.
    accessories->SetFailing("TrafficLoggerMgr", "GetTrafficLoggerModules", true);
    bool shown = false;
    // A separate dialog is used because the error must come out of Execute, the way a user would
    // open the editor.
    TQZAlarmModifyDialog dialog;
    dialog.PageRequestDelay = RequestDelay();
    // This is a way out for the failing case. If the editor did open, Execute would wait for
    // input, so after two seconds the timer records that and closes it. When Execute fails as
    // expected, the dialog is never seen.
    QTimer::singleShot(2000, &dialog, [&] {
        if (!dialog.isVisible()) return;
        shown = true;
        dialog.reject();
    });
    const std::string error = ErrorTextOf([&] {
        dialog.Execute(m_site, aokDetector, false, false,
                       TestKindDetectorID(IndexOfClass("AlarmDetectorLoop")));
    });
    // Position 0 means the text starts with this prefix. The cause that follows it is not fixed by
    // the test.
    EXPECT_EQ(0u, error.find("Cannot create TQZAlarmDetectorLoopSettingsFrame settings frame: ")) << error;
    EXPECT_FALSE(shown);
}

TEST_F(ServerKindTest, FaceTrackerKeepsAnUnlistedPathAndCutsTheSpeed) {
    // The wire name is compared letter by letter in IndexOfClass, so it has to stay spelled
    // exactly as it is here.
    auto* p = MakeKind<TQZAlarmSystemFaceTrackerDetectorSettingsFrame>("AlaramDetectorFaceTracker");
    EXPECT_TRUE(p->ResizesParentForm());
    EXPECT_TRUE(p->Camera); // the kind camera is known
    // The stored path value 250 has no row in the combo, so nothing is selected. The page still
    // remembers it and writes 250 back as long as no row is chosen.
    EXPECT_EQ(-1, p->PathCombo->currentIndex());
    // The stored 45 is above the box's highest value, so 30 is shown, and 30 is also what a save
    // writes.
    EXPECT_EQ(30, p->LimitSpeedFPSEdit->value()); // 45 cut
    EXPECT_EQ(2, p->SearchLevelMin->value());
    EXPECT_EQ(6, p->SearchLevelMax->value());
    SaveWidgetPng(p, "alarm_kind_face_tracker");
    IQZDataPtr saved = Saved();
    EXPECT_EQ(250, saved->GetInteger("PathSelect", -1));
    EXPECT_TRUE(saved->GetBoolean("SetSearchLevel", false));
    EXPECT_EQ(30, saved->GetInteger("LimitSpeedFPS", -1));
    // The stored mask comes back as one record with three entries.
    EXPECT_EQ(1, saved->GetQZData("Masks")->GetCount());
    EXPECT_EQ(3, saved->GetQZData("Masks")->GetQZDataByIndex(0)->GetCount());
    // The camera's "dlg" stream is in the video control; no drawing, the delete button hidden.
    EXPECT_TRUE(p->VideoMonitor->VideoStream);
    EXPECT_FALSE(p->VideoMonitor->GetPaintPaperOptions()->EnablePaintPaper);
    EXPECT_FALSE(p->DeleteButton->isVisibleTo(p));
    // Deleting the selected mask asks first; No keeps it.
    TQZVirtualPaper* paper = p->VideoMonitor->GetPaper();
    // DeleteSelectedMask acts on the paper's selection, so a mask must be selected first.
    // Answering No leaves the selection in place, which is why the second call needs no new
    // Select.
    paper->Select(paper->GetItem(0));
    // The answers are used in order: the first question gets No and keeps the mask, the second
    // gets Yes and removes it.
    m_boxes.Answers = {mrNo, mrYes};
    p->DeleteSelectedMask();
    EXPECT_EQ(1, Saved()->GetQZData("Masks")->GetCount());
    p->DeleteSelectedMask();
    EXPECT_EQ(0, Saved()->GetQZData("Masks")->GetCount());
    // Two boxes prove that both calls asked, not just the one that ended in a deletion.
    ASSERT_EQ(2u, m_boxes.Boxes.size());
    EXPECT_EQ("Are you sure to delete selected mask?", m_boxes.Boxes[0].Text);

    p->PathCombo->setCurrentIndex(p->PathCombo->findText("Count stopping persons only"));
    EXPECT_EQ("Count stopping persons only", p->PathCombo->toolTip().toStdString());
    // The saved number belongs to the chosen path and is not its row index. Choosing a row also
    // replaces the remembered 250.
    EXPECT_EQ(500, Saved()->GetInteger("PathSelect", -1));

    // Defaults, and a camera no registry holds: no video, the page goes on.
    IQZDataPtr definition = Definition(TestKindDetectorID(IndexOfClass("AlaramDetectorFaceTracker")));
    definition->SetGUID("CameraID", kQZTestLostCameraID);
    // A new empty record replaces the stored one, so the values checked below are the page's own
    // defaults.
    definition->GetQZData("Parameters")->SetNewQZData("Config");
    p = Make<TQZAlarmSystemFaceTrackerDetectorSettingsFrame>(definition);
    EXPECT_FALSE(p->Camera);
    EXPECT_FALSE(p->VideoMonitor->VideoStream);
    // With no stored path the value is 0, which does have a row, unlike the 250 above.
    EXPECT_EQ(0, p->PathCombo->currentIndex());
    saved = Saved();
    EXPECT_EQ(10, saved->GetInteger("LimitSpeedFPS", -1));
    EXPECT_EQ(3, saved->GetInteger("FaceSearchLevelMin", -1));
    EXPECT_EQ(3, saved->GetInteger("FaceSearchLevelMax", -1));
    EXPECT_EQ(0, saved->GetInteger("PathSelect", -1));
    EXPECT_EQ(0, saved->GetQZData("Masks")->GetCount());
}

TEST_F(ServerKindTest, FaceTrackerSearchLevelHint) {
    // The text comes from a static method, so no page is needed. The lower bound grows with the
    // square of the level: 5.4 * 2 * 2 = 21.60 and 5.4 * 5 * 5 = 135.00. The upper bound is twice
    // the lower one.
    const std::string text = TQZAlarmSystemFaceTrackerDetectorSettingsFrame::SearchLevelHintText();
    EXPECT_EQ("\n\r"
              "   2.    21.60     -    43.20 (pixel)\n\r"
              "   3.    48.60     -    97.20 (pixel)\n\r"
              "   4.    86.40     -    172.80 (pixel)\n\r"
              "   5.    135.00     -    270.00 (pixel)\n\r",
              text);
    // EXPECT_STREQ compares the characters. A plain EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ("Face sizes for search levels",
                 TQZAlarmSystemFaceTrackerDetectorSettingsFrame::kSearchLevelHintTitle);
    EXPECT_EQ(10000, TQZAlarmSystemFaceTrackerDetectorSettingsFrame::kSearchLevelHintMs);
}

TEST_F(ServerKindTest, TCPEventReceiverEditsItsSource) {
    auto* p = MakeKind<TQZAlarmDetectorTCPEventReceiverSettingsFrame>("AlarmDetectorTCPEventReceiver");
    EXPECT_EQ("10.0.0.5:9100", p->SourceEdit->text().toStdString());
    p->SourceEdit->setText("10.0.0.6:9100");
    IQZDataPtr saved = Saved();
    // The source text is the whole configuration of this kind, so a second key would be a change
    // of the stored format.
    EXPECT_EQ(std::vector<std::string>{"Source"}, Names(saved));
    EXPECT_EQ("10.0.0.6:9100", saved->GetString("Source", ""));
}

TEST_F(ServerKindTest, MultiIOInputEditsTheStoredRecordInPlace) {
    auto* p = MakeKind<TQZAlarmDetectorMultiIOInputSettingsFrame>("AlarmDetectorMultiIOInput");
    // Modules are the top-level rows and their inputs are the children. topLevelItem returns null
    // past the end, so the count is asserted before the rows are used.
    ASSERT_GE(p->Tree->topLevelItemCount(), 2);
    QTreeWidgetItem* relay = p->Tree->topLevelItem(0);
    QTreeWidgetItem* gate = p->Tree->topLevelItem(1);
    EXPECT_EQ("Relay box", relay->text(0).toStdString());
    ASSERT_EQ(2, relay->childCount());
    EXPECT_EQ(Qt::Unchecked, relay->child(0)->checkState(0));
    EXPECT_EQ(Qt::Checked, relay->child(1)->checkState(0));
    EXPECT_EQ(Qt::Checked, gate->child(0)->checkState(0));
    // An input that is not enabled is greyed, yet it keeps its stored tick and is still saved, as
    // the list {0, 1} below shows.
    EXPECT_EQ(QColor(Qt::gray), relay->child(1)->foreground(0).color()); // "Spare" is not enabled
    SaveWidgetPng(p, "alarm_kind_multi_io_input");

    // Unticking the gate's only input drops its entry; the other key stays.
    gate->child(0)->setCheckState(0, Qt::Unchecked);
    relay->child(0)->setCheckState(0, Qt::Checked);
    // Saved starts from an empty definition, so "Note" can only be there because the page writes
    // back its stored record with the modules changed.
    IQZDataPtr saved = Saved();
    EXPECT_EQ("kept", saved->GetString("Note", ""));
    IQZDataPtr modules = saved->GetQZData("Modules");
    ASSERT_EQ(1, modules->GetCount());
    EXPECT_EQ(kTestRelayBoxID, modules->GetQZDataByIndex(0)->GetGUIDOrNull("MultiIOModuleID"));
    // Input 1 was ticked from the start and input 0 was ticked last, but the indices come out in
    // row order.
    EXPECT_EQ((std::vector<int32_t>{0, 1}), Integers(modules->GetQZDataByIndex(0)->GetQZData("Inputs")));

    // Without the module list the page cannot be built. Make has already destroyed the previous
    // page by then, so p, relay and gate must not be used after this.
    accessories->SetFailing("MultiIOManager", "GetMultiIOModules", true);
    EXPECT_NE("", ErrorTextOf([&] {
                  MakeKind<TQZAlarmDetectorMultiIOInputSettingsFrame>("AlarmDetectorMultiIOInput");
              }));
}

TEST_F(ServerKindTest, MultiIOActionReadsTheOlderFormAndWritesTheCurrentOne) {
    // An action is looked up by its own ID and handed to Make directly, since MakeKind finds
    // detectors only.
    auto* p = Make<TQZAlarmActionQuorvaneMultiIOSettingsFrame>(
        m_alarms.Record("ActionID", kQZTestKindMultiIOActionID));
    // No server of this site carries "IOSubDeviceManager": only the modules' branch.
    EXPECT_EQ(1, p->Tree->topLevelItemCount());
    EXPECT_EQ("Multi I/O Devices", p->ModulesRoot->text(0).toStdString());
    EXPECT_FALSE(p->SubDevicesRoot);
    QTreeWidgetItem* relay = p->ModulesRoot->child(0);
    EXPECT_EQ("Relay box", relay->text(0).toStdString());
    EXPECT_EQ(Qt::Unchecked, relay->child(0)->checkState(0));
    EXPECT_EQ(Qt::Checked, relay->child(1)->checkState(0)); // "DO2"
    // A module row is bold while at least one of its outputs is ticked, so a closed branch still
    // shows that something is chosen in it.
    EXPECT_TRUE(relay->font(0).bold());
    SaveWidgetPng(p, "alarm_kind_multi_io_action");
    // GetSettingsData is read directly instead of through Saved, because an action keeps its
    // "Config" at the top of the record and not under "Parameters".
    IQZDataPtr saved = p->GetSettingsData();
    // Both keys are written even though this site has no sub-devices, whose list is then empty.
    EXPECT_EQ((std::vector<std::string>{"IOSubDevices", "Modules"}), Names(saved));
    EXPECT_EQ(0, saved->GetQZData("IOSubDevices")->GetCount());
    IQZDataPtr modules = saved->GetQZData("Modules");
    ASSERT_EQ(1, modules->GetCount());
    EXPECT_EQ(kTestRelayBoxID, modules->GetQZDataByIndex(0)->GetGUIDOrNull("MultiIOModuleID"));
    // A module's outputs are saved by name, whereas sub-device outputs and multi-IO inputs are
    // saved as indices.
    EXPECT_EQ(std::vector<std::string>{"DO2"}, Strings(modules->GetQZDataByIndex(0)->GetQZData("Outputs")));

    // Unticking repaints the module row plain.
    relay->child(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(relay->font(0).bold());
    // A module without a ticked output gets no entry at all, not an entry with an empty list.
    EXPECT_EQ(0, p->GetSettingsData()->GetQZData("Modules")->GetCount());
}

TEST_F(ServerKindTest, MultiIOActionListsTheSubDevicesOfAServerThatHasThem) {
    // The sub-device service has to be registered before the page is built, since the tree is
    // filled during construction.
    for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
        RegisterIOSubDevices(m_testSite->Server(i));
    IQZDataPtr definition = m_alarms.Record("ActionID", kQZTestKindMultiIOActionID);
    IQZDataPtr entry;
    IQZDataPtr config = definition->GetQZData("Config");
    // AddNewQZData hands the new element back through entry, so the same variable serves first for
    // the sub-device and then for the module.
    config->SetNewQZData("IOSubDevices")->AddNewQZData(entry);
    entry->SetGUID("IOSubDeviceID", kQZTestIOSubDeviceID);
    entry->SetNewQZData("Outputs")->AddInteger(1);
    // A "Modules" entry of the module wins over the older keys.
    config->SetNewQZData("Modules")->AddNewQZData(entry);
    entry->SetGUID("MultiIOModuleID", kTestRelayBoxID);
    // The older keys of this record tick "DO2", as the previous test shows. Naming "DO1" here
    // makes it visible which of the two forms the page used.
    entry->SetNewQZData("Outputs")->AddString("DO1");
    auto* p = Make<TQZAlarmActionQuorvaneMultiIOSettingsFrame>(definition);
    ASSERT_TRUE(p->SubDevicesRoot);
    EXPECT_EQ("I/O Subdevices", p->SubDevicesRoot->text(0).toStdString());
    QTreeWidgetItem* dome = p->SubDevicesRoot->child(0);
    EXPECT_EQ("Dome I/O", dome->text(0).toStdString());
    EXPECT_EQ(Qt::Unchecked, dome->child(0)->checkState(0));
    EXPECT_EQ(Qt::Checked, dome->child(1)->checkState(0));
    QTreeWidgetItem* relay = p->ModulesRoot->child(0);
    EXPECT_EQ(Qt::Checked, relay->child(0)->checkState(0));
    EXPECT_EQ(Qt::Unchecked, relay->child(1)->checkState(0));
    SaveWidgetPng(p, "alarm_kind_multi_io_action_subdevices");
    dome->child(0)->setCheckState(0, Qt::Checked);
    IQZDataPtr saved = p->GetSettingsData();
    IQZDataPtr devices = saved->GetQZData("IOSubDevices");
    ASSERT_EQ(1, devices->GetCount());
    EXPECT_EQ(kQZTestIOSubDeviceID, devices->GetQZDataByIndex(0)->GetGUIDOrNull("IOSubDeviceID"));
    // Index 1 was stored and index 0 has just been ticked. Both are written, in row order.
    EXPECT_EQ((std::vector<int32_t>{0, 1}), Integers(devices->GetQZDataByIndex(0)->GetQZData("Outputs")));
    EXPECT_EQ(std::vector<std::string>{"DO1"},
              Strings(saved->GetQZData("Modules")->GetQZDataByIndex(0)->GetQZData("Outputs")));
}

TEST_F(ServerKindTest, TheEditorSavesThePagesConfigurationsToTheServer) {
    const TGUID ioID = TestKindDetectorID(IndexOfClass("AlarmDetectorIO"));
    {
        TQZAlarmModifyDialog dialog;
        dialog.PageRequestDelay = RequestDelay();
        // The callback is set up before Execute, because Execute does not return until the dialog
        // is closed, and it is the callback that clicks OK.
        WhenShown<TQZAlarmModifyDialog>([](TQZAlarmModifyDialog* d) {
            auto* p = dynamic_cast<TQZAlarmDetectorIOInputSettingsFrame*>(d->SettingsFrame);
            ASSERT_TRUE(p);
            p->Ports->item(0)->setCheckState(Qt::Unchecked);
            p->Ports->item(1)->setCheckState(Qt::Checked);
            d->OKButton->click();
        });
        EXPECT_TRUE(dialog.Execute(m_site, aokDetector, false, false, ioID));
    }
    // The record is read again from the test server's alarms, so this checks what was stored and
    // not what the page holds.
    IQZDataPtr stored = m_alarms.Record("DetectorID", ioID)->GetQZData("Parameters")->GetQZData("Config");
    EXPECT_EQ(std::vector<int32_t>{1}, Integers(stored->GetQZData("InnerCFG")->GetQZData("Inputs")));

    {
        TQZAlarmModifyDialog dialog;
        dialog.PageRequestDelay = RequestDelay();
        WhenShown<TQZAlarmModifyDialog>([](TQZAlarmModifyDialog* d) {
            ASSERT_TRUE(dynamic_cast<TQZAlarmActionQuorvaneMultiIOSettingsFrame*>(d->SettingsFrame));
            // OK is clicked without touching the page. Opening and saving is enough to turn the
            // older stored form into the current one.
            d->OKButton->click();
        });
        EXPECT_TRUE(dialog.Execute(m_site, aokAction, false, false, kQZTestKindMultiIOActionID));
    }
    stored = m_alarms.Record("ActionID", kQZTestKindMultiIOActionID)->GetQZData("Config");
    EXPECT_EQ((std::vector<std::string>{"IOSubDevices", "Modules"}), Names(stored));
    EXPECT_EQ(std::vector<std::string>{"DO2"},
              Strings(stored->GetQZData("Modules")->GetQZDataByIndex(0)->GetQZData("Outputs")));
}

TEST_F(ServerKindTest, EveryKindSavedThroughTheEditorReadsBackFromTheServer) {
    // Each kind goes through a dialog of its own, and SCOPED_TRACE adds the kind's name to a
    // failure message inside the loop.
    for (const char* wire :
         {"AlarmDetectorCameraAvailability", "AlarmDetectorLicensePlateRecognition", "AlarmDetectorIO",
          "AlarmDetectorInputCounter", "AlarmDetectorLoop", "AlarmDetectorTCPEventReceiver",
          "AlaramDetectorFaceTracker", "AlarmDetectorMultiIOInput"}) {
        SCOPED_TRACE(wire);
        const TGUID id = TestKindDetectorID(IndexOfClass(wire));
        // The callback below fills this by reference. If it never ran, the bytes would stay empty,
        // and the check after the dialog catches that.
        TBytes expected;
        {
            TQZAlarmModifyDialog dialog;
            dialog.PageRequestDelay = RequestDelay();
            WhenShown<TQZAlarmModifyDialog>([&](TQZAlarmModifyDialog* d) {
                ASSERT_TRUE(d->SettingsFrame);
                // The kind's own page, not the pass-through stand-in.
                EXPECT_EQ(QZClassName(typeid(*d->SettingsFrame)),
                          ServerDetectorFrameClass(wire) ? ServerDetectorFrameClass(wire).ClassName
                                                         : MultiIODetectorFrameClass(wire).ClassName);
                // The page's configuration is taken before OK is clicked, while the page is
                // certain to exist.
                expected = d->SettingsFrame->GetSettingsData()->GetQZData("Config")->SaveToBytes();
                if (auto* tabs = d->findChild<QTabWidget*>()) tabs->setCurrentIndex(1); // the kind tab
                SaveWidgetPng(d, std::string("alarm_editor_") + wire);
                d->OKButton->click();
            });
            EXPECT_TRUE(dialog.Execute(m_site, aokDetector, false, false, id));
        }
        IQZDataPtr stored = m_alarms.Record("DetectorID", id)->GetQZData("Parameters")->GetQZData("Config");
        EXPECT_FALSE(expected.empty());
        // Comparing the serialized bytes covers the whole record, so a lost or changed value is
        // found without naming any keys of the kind.
        EXPECT_EQ(expected, stored->SaveToBytes());
    }
}

} // namespace QZAlarmServerDetectorFrames_test
