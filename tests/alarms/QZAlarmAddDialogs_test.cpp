// The new-detector wizard and the new-action dialog against the test site: the system path (type, classes,
// camera for server camera classes; back to the type page), the on-board path (a device is required; the
// new detector carries its DeviceID only), the licence-plate pair and unsupported classes, the checks before
// finishing (a class; a camera), and the action classes by category with unsupported ones disabled. PNGs of
// the pages beside the output.
#include "alarms/QZAlarmAddDialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "tests/alarms/QZAlarmModifyDialogTestSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAlarmAddDialogs_test {
namespace {

// One ID shared by the camera list below and by the checks on what the client sent and what the
// server stored.
const TGUID kGateCameraID = NameToGUID("{CA3E7A00-0000-4000-8000-0000000000C1}");

std::vector<std::string> TopLevelTexts(QTreeWidget* list) {
    std::vector<std::string> texts;
    // Reads the first column of the top-level rows only. Where classes are grouped, the result is
    // therefore the group names in display order, and the classes under them do not appear.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts.push_back(list->topLevelItem(i)->text(0).toStdString());
    return texts;
}

// Adds the wizard's detector classes and a site with a single camera to the editor's fixture. The
// tests drive the dialogs from an OnShown callback, which has to be set up before Execute because
// Execute blocks until the dialog closes.
class AddDialogsTest : public AlarmEditorFixture {
  protected:
    void SetUp() override {
        // Runs first, since the lines below change what m_alarms and m_testSite, both of the base
        // fixture, answer.
        AlarmEditorFixture::SetUp();
        m_alarms.SetDetectorClasses(TQZTestAlarms::WizardSystemDetectorClasses(),
                                    TQZTestAlarms::WizardOnBoardDetectorClasses());
        m_testSite->RegisterProcedure("CameraManager", "GetCameraList", [](const IQZDataPtr&) {
            // A new answer is built for each call, so nothing a client does to one answer can show
            // up in the next.
            IQZDataPtr answer = CreateQZData();
            IQZDataPtr camera;
            // The new list element comes back through the argument, so the fields set on `camera`
            // afterwards land in the answer.
            answer->SetNewQZData("Cameras")->AddNewQZData(camera);
            camera->SetGUID("CameraID", kGateCameraID);
            camera->SetString("Name", "Gate camera");
            return answer;
        });
    }
    // Gives the latest request as the client sent it, not the record the server made of it. Null
    // means that no detector was requested, which is what the cancelled wizard has to leave
    // behind.
    IQZDataPtr Created() {
        const auto calls = m_alarms.CallsOf("CreateDetector");
        return calls.empty() ? nullptr : calls.back();
    }
};

} // namespace

TEST_F(AddDialogsTest, SystemPathGoesToTheCameraOnlyForServerCameraClasses) {
    TQZAlarmAddDetectorDialog wizard;
    TGUID newID;
    OnShown<TQZAlarmAddDetectorDialog>([this](TQZAlarmAddDetectorDialog* w) {
        EXPECT_EQ(TQZAlarmAddDetectorDialog::LocationTypePage, w->CurrentPage());
        EXPECT_EQ("Detector on server.", w->TypeDescription->text().toStdString());
        SaveWidgetPng(w, "alarm_wizard_type");
        w->NextButton->click();
        ASSERT_EQ(TQZAlarmAddDetectorDialog::DetectorListPage, w->CurrentPage());
        // One group row ("System"); the licence-plate pair shows once; the unsupported class is left out.
        EXPECT_NE(nullptr, w->ClassRow("AlarmDetectorLPR"));
        EXPECT_EQ(nullptr, w->ClassRow("AlarmDetectorLicensePlateRecognition"));
        EXPECT_EQ(nullptr, w->ClassRow("AlarmDetectorSiteState"));
        EXPECT_EQ("System", w->ClassesList->topLevelItem(0)->text(0).toStdString());
        EXPECT_TRUE(w->ClassesList->topLevelItem(0)->font(0).bold());
        EXPECT_EQ(nullptr, w->ClassRow("AlarmDetectorFenceX")->parent()); // group 0: top level

        // This class needs no camera, so the class page is the last one and "Finish" takes the
        // place of "Next". The tripwire class selected next does need one, and the two buttons
        // swap again.
        w->ClassRow("AlarmDetectorFenceX")->setSelected(true);
        EXPECT_FALSE(w->NextButton->isHidden() && w->FinishButton->isHidden());
        EXPECT_FALSE(w->FinishButton->isHidden());
        EXPECT_TRUE(w->NextButton->isHidden());
        // Drops the first class before the other is selected, so that exactly one class decides
        // which button is shown.
        w->ClassesList->clearSelection();
        w->ClassRow("AlarmDetectorTripwire")->setSelected(true);
        EXPECT_FALSE(w->NextButton->isHidden());
        EXPECT_TRUE(w->FinishButton->isHidden());
        SaveWidgetPng(w, "alarm_wizard_classes");

        // Going back to the type page does not lose the chosen class: after ToLastButton the
        // wizard is on the class page again, and "Next" leads on to the cameras without a new
        // selection.
        w->BackButton->click();
        EXPECT_EQ(TQZAlarmAddDetectorDialog::LocationTypePage, w->CurrentPage());
        w->ToLastButton->click();
        EXPECT_EQ(TQZAlarmAddDetectorDialog::DetectorListPage, w->CurrentPage());
        w->NextButton->click();
        ASSERT_EQ(TQZAlarmAddDetectorDialog::CameraListPage, w->CurrentPage());
        EXPECT_EQ(std::vector<std::string>{"Gate camera"}, TopLevelTexts(w->CamerasList));
        // Finishing without a camera is refused.
        w->FinishButton->click();
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ("You have to select a camera for the new detector.", m_boxes.Boxes.back().Text);
        w->CamerasList->topLevelItem(0)->setSelected(true);
        SaveWidgetPng(w, "alarm_wizard_cameras");
        w->FinishButton->click();
    });
    ASSERT_TRUE(wizard.Execute(m_site, newID));
    IQZDataPtr request = Created();
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(newID, request->GetGUIDOrNull("DetectorID"));
    EXPECT_EQ("AlarmDetectorTripwire", request->GetString("DetectorClass", ""));
    // The test typed no name, so this one was supplied by the wizard together with the class.
    EXPECT_EQ("Tripwire detector", request->GetString("DisplayName", ""));
    EXPECT_EQ(kGateCameraID, request->GetGUIDOrNull("CameraID"));
    // Exists tells a key that was left out from one holding a null GUID. A detector on the server
    // names its camera only, a detector on a device its DeviceID only, as the next test checks
    // from the other side.
    EXPECT_FALSE(request->Exists("DeviceID"));
    EXPECT_NE(nullptr, m_alarms.Record("DetectorID", newID));
}

TEST_F(AddDialogsTest, OnBoardPathNeedsADeviceAndCarriesItsID) {
    TQZAlarmAddDetectorDialog wizard;
    TGUID newID;
    OnShown<TQZAlarmAddDetectorDialog>([this](TQZAlarmAddDetectorDialog* w) {
        // The wizard opens with the server type selected, as the first test shows by its
        // description, so that row is deselected before the second one is chosen.
        w->TypeList->clearSelection();
        w->TypeList->topLevelItem(1)->setSelected(true);
        EXPECT_EQ("Detector on camera.", w->TypeDescription->text().toStdString());
        w->NextButton->click();
        ASSERT_EQ(TQZAlarmAddDetectorDialog::SubDevicesPage, w->CurrentPage());
        EXPECT_EQ(std::vector<std::string>{"I/O board"}, TopLevelTexts(w->DevicesList));
        // "Next" without a device must leave the wizard where it is and say why; the page check
        // and the message check belong together.
        w->NextButton->click();
        EXPECT_EQ(TQZAlarmAddDetectorDialog::SubDevicesPage, w->CurrentPage());
        EXPECT_EQ("You have to select a subdevice for the new detector.", m_boxes.Boxes.back().Text);
        w->DevicesList->topLevelItem(0)->setSelected(true);
        w->NextButton->click();
        ASSERT_EQ(TQZAlarmAddDetectorDialog::DetectorListPage, w->CurrentPage());
        EXPECT_EQ((std::vector<std::string>{"Sabotage", "Motion", "Object based", "Tracker based", "Traffic",
                                            "IO input"}),
                  TopLevelTexts(w->ClassesList));
        EXPECT_EQ("Motion", w->ClassRow("AlarmDetectorMotion")->parent()->text(0).toStdString());
        EXPECT_EQ("IO input", w->ClassRow("AlarmDetectorIO")->parent()->text(0).toStdString());
        // Selecting a group row does not choose anything; finishing then asks for a class.
        w->ClassesList->topLevelItem(1)->setSelected(true);
        EXPECT_TRUE(w->ClassesList->selectedItems().isEmpty());
        w->FinishButton->click();
        EXPECT_EQ("You have to select a class for the new detector.", m_boxes.Boxes.back().Text);
        // On this path the class page follows the device page, so "Back" leads there and not to
        // the type page. The I/O board is still selected, which is why the next click goes through
        // without choosing it again.
        w->BackButton->click();
        EXPECT_EQ(TQZAlarmAddDetectorDialog::SubDevicesPage, w->CurrentPage());
        w->NextButton->click();
        w->ClassRow("AlarmDetectorMotion")->setSelected(true);
        w->FinishButton->click();
    });
    ASSERT_TRUE(wizard.Execute(m_site, newID));
    IQZDataPtr request = Created();
    EXPECT_EQ("AlarmDetectorMotion", request->GetString("DetectorClass", ""));
    EXPECT_EQ(kQZTestAlarmSubDeviceID, request->GetGUIDOrNull("DeviceID"));
    EXPECT_FALSE(request->Exists("CameraID"));
    // The last request for classes must ask for the on-board ones only. The defaults are the
    // opposite of the expected values, so a missing key would fail the check too.
    auto classesCall = m_alarms.CallsOf("GetDetectorClasses").back();
    EXPECT_TRUE(classesCall->GetBoolean("ShowOnBoard", false));
    EXPECT_FALSE(classesCall->GetBoolean("ShowSystem", true));
}

TEST_F(AddDialogsTest, OnBoardCamerasAreOfferedAndTheServerGivesTheDetectorItsCamera) {
    // As qz-testserver serves it: the I/O board offers its input class, each camera its on-board classes.
    const TGUID cameraDeviceID = NameToGUID("{DE71CE00-0000-4000-8000-0000000000C1}");
    std::vector<IQZDataPtr> board, cameras;
    // Splits the classes by their type: "ctOnBoard" goes to the I/O board, anything else to the
    // cameras. Both vectors are lvalues of one type, so the conditional yields the vector itself
    // and push_back fills the original, not a copy.
    for (const IQZDataPtr& record : TQZTestAlarms::WizardOnBoardDetectorClasses())
        (record->GetString("DetectorClassType", "") == "ctOnBoard" ? board : cameras).push_back(record);
    m_alarms.SetDetectorClasses(TQZTestAlarms::WizardSystemDetectorClasses(), board);
    m_alarms.SetOnBoardCameras({{cameraDeviceID, kGateCameraID, "Gate camera"}}, cameras);
    TQZAlarmAddDetectorDialog wizard;
    TGUID newID;
    OnShown<TQZAlarmAddDetectorDialog>([](TQZAlarmAddDetectorDialog* w) {
        w->TypeList->clearSelection();
        w->TypeList->topLevelItem(1)->setSelected(true);
        w->NextButton->click();
        ASSERT_EQ(TQZAlarmAddDetectorDialog::SubDevicesPage, w->CurrentPage());
        EXPECT_EQ((std::vector<std::string>{"I/O board", "Gate camera"}), TopLevelTexts(w->DevicesList));
        w->DevicesList->topLevelItem(0)->setSelected(true);
        w->NextButton->click();
        EXPECT_EQ(nullptr, w->ClassRow("AlarmDetectorMotion")) << "an I/O board has no motion detector";
        EXPECT_NE(nullptr, w->ClassRow("AlarmDetectorIO"));
        // Going back and choosing another device must reload the class list. If the first list
        // were kept, the input class of the I/O board would still be offered for the camera and
        // the motion class would be missing.
        w->BackButton->click();
        w->DevicesList->clearSelection();
        w->DevicesList->topLevelItem(1)->setSelected(true);
        w->NextButton->click();
        ASSERT_NE(nullptr, w->ClassRow("AlarmDetectorMotion"));
        EXPECT_EQ(nullptr, w->ClassRow("AlarmDetectorIO"));
        w->ClassRow("AlarmDetectorMotion")->setSelected(true);
        SaveWidgetPng(w, "alarm_wizard_camera_classes");
        w->FinishButton->click();
    });
    ASSERT_TRUE(wizard.Execute(m_site, newID));
    // The device and its camera have separate IDs. The client sends only the device's, and the
    // record below has the camera's as well, so the server found the camera through the device.
    EXPECT_EQ(cameraDeviceID, Created()->GetGUIDOrNull("DeviceID"));
    const IQZDataPtr record = m_alarms.Record("DetectorID", newID);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(kGateCameraID, record->GetGUIDOrNull("CameraID"));
    EXPECT_EQ("ltOnBoard", record->GetString("LocationType", ""));
    EXPECT_EQ("ctOnBoardCamera", record->GetString("DetectorClassType", ""));
}

TEST_F(AddDialogsTest, UnsupportedClassesAreListedDisabledWhenTheDebugOptionAsks) {
    // The option is global and is read while the class list is filled, so it has to stay on until
    // Next has returned. It is switched off before the first ASSERT, because a failing ASSERT
    // leaves the test at once and would keep it on for the tests that follow.
    QZDebugOptions.Client.ShowUnsupportedDetectors = true;
    TQZAlarmAddDetectorDialog wizard;
    // Start and Next take the wizard from the type page to the class list without a modal loop, so
    // the rows can be examined directly.
    wizard.Start(m_site);
    wizard.Next();
    QZDebugOptions.Client.ShowUnsupportedDetectors = false;
    ASSERT_NE(nullptr, wizard.ClassRow("AlarmDetectorSiteState"));
    EXPECT_FALSE(wizard.ClassRow("AlarmDetectorSiteState")->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ("System", wizard.ClassRow("AlarmDetectorSiteState")->parent()->text(0).toStdString());

    // A cancelled wizard creates nothing.
    OnShown<TQZAlarmAddDetectorDialog>([](TQZAlarmAddDetectorDialog* w) { w->CancelButton->click(); });
    TGUID newID;
    TQZAlarmAddDetectorDialog cancelled;
    EXPECT_FALSE(cancelled.Execute(m_site, newID));
    EXPECT_EQ(nullptr, Created());
}

TEST_F(AddDialogsTest, NewActionDialogListsClassesByCategory) {
    // Gives "SendSMS" a settings page for the length of the test, which is what makes its row
    // selectable. "PageTheMoon" gets none and stays disabled. The optional allows the override to
    // be removed before the scope ends.
    std::optional<TAlarmFrameOverride> sms(std::in_place, TAlarmFrameOverride::ERegistry::Action, "SendSMS",
                                           AlarmSettingsFrameClass<TestMailFrame>());
    TGUID newID;
    OnShown<TQZAlarmAddActionDialog>([this](TQZAlarmAddActionDialog* d) {
        EXPECT_EQ("Add Action", d->windowTitle().toStdString());
        EXPECT_EQ(
            (std::vector<std::string>{"Client", "Server", "Camera", "Mobile", "Internet", "Miscellaneous"}),
            TopLevelTexts(d->List));
        EXPECT_EQ("Mobile", d->ClassRow("SendSMS")->parent()->text(0).toStdString());
        EXPECT_FALSE(d->ClassRow("PageTheMoon")->flags() & Qt::ItemIsEnabled);
        EXPECT_TRUE(d->ClassRow("SendSMS")->flags() & Qt::ItemIsEnabled);
        d->OKButton->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ("You have to select a class for the new action.", m_boxes.Boxes.back().Text);
        d->ClassRow("SendSMS")->setSelected(true);
        SaveWidgetPng(d, "alarm_new_action");
        d->OKButton->click();
    });
    // The result is kept and checked only after the override is gone, so the registration lasts no
    // longer than the dialog that needs it.
    const bool created = TQZAlarmAddActionDialog::Execute(
        GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager"), newID);
    sms.reset();
    ASSERT_TRUE(created);
    IQZDataPtr request = m_alarms.CallsOf("CreateAction").back();
    EXPECT_EQ(newID, request->GetGUIDOrNull("ActionID"));
    EXPECT_EQ("SendSMS", request->GetString("ActionClass", ""));
    // The test typed no name either; it asks only that the dialog supplied one and leaves the
    // wording open.
    EXPECT_FALSE(request->GetString("DisplayName", "").empty());
}

TEST_F(AddDialogsTest, NewActionDialogShowsEveryDescriptionWholeAndHasAFixedSize) {
    m_alarms.SetActionClasses(TQZTestAlarms::KindActionClasses());
    // Counts the class rows the loop has examined. Without the check at the end, an empty list
    // would pass, as no comparison would have run.
    int rows = 0;
    OnShown<TQZAlarmAddActionDialog>([&](TQZAlarmAddActionDialog* d) {
        QTreeWidget* list = d->List;
        // Qt's item views draw a cell's text inside this margin on both sides, so the text has the
        // column width less twice the margin. With a margin of 3, for example, a column of 300
        // pixels leaves 294, and a longer description would be cut off with dots.
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        for (QTreeWidgetItemIterator it(list); *it; ++it) {
            if ((*it)->data(0, Qt::UserRole + 1).toBool()) continue; // a category row
            ++rows;
            const QString description = (*it)->text(1);
            const QRect cell = list->visualItemRect(*it);
            EXPECT_LE(QFontMetrics((*it)->font(1)).horizontalAdvance(description),
                      list->columnWidth(1) - 2 * margin)
                << description.toStdString();
            // A column can be wide enough and still reach past the visible area, so its right edge
            // is checked against the viewport as well.
            EXPECT_LE(list->columnViewportPosition(1) + list->columnWidth(1), list->viewport()->width())
                << description.toStdString() << " lies beyond the list's right edge";
            // visualItemRect is empty for a row that is not shown, such as one under a collapsed
            // category, so a height of at least 1 means the row was laid out.
            EXPECT_GE(cell.height(), 1);
        }
        // Minimum and maximum alike: the window manager draws no resize handle under the footer.
        EXPECT_EQ(d->minimumSize(), d->maximumSize());
        SaveWidgetPng(d, "alarm_new_action_descriptions");
        d->CancelButton->click();
    });
    TGUID newID;
    EXPECT_FALSE(TQZAlarmAddActionDialog::Execute(
        GetSiteComponentAs<TQZClientAlarmManager>(m_site, "AlarmManager"), newID));
    EXPECT_GE(rows, 5);
}

} // namespace QZAlarmAddDialogs_test
