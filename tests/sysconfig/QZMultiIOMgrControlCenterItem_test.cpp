// The Multi IOs page against the test site's "MultiIOManager": the list with each module's server and the
// ports its server reports, the output editor's controls, pending changes asked on a row change and on
// leaving, adding through "Add IO Device", editing and applying, removing several modules in one call, the
// failures that are only logged or shown, the rights, and the Accessories folder in the control centre.
#include "sysconfig/QZSysConfigModule.h"
#include "tests/shell/PageModules.h"
#include "sysconfig/accessories/QZMultiIOMgrControlCenterItem.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "sysconfig/QZControlCenter.h"
#include "sysconfig/QZControlCenterPages.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "testserver/QZTestAccessories.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZMultiIOMgrControlCenterItem_test {
namespace {

// Fixture for the page inside a host widget. The fake accessories answer for each server, Open
// connects and activates the page, and the helpers read its lists and combos. Edits made in the
// controls go into the page's module objects at once and reach the server when they are applied,
// so tests compare three places: the controls, the module found through m_item and the record the
// fake holds.
class MultiIOPageTest : public SitePageFixture {
  protected:
    void SetUp() override {
        // The base class builds the test site whose server IDs are needed next.
        SitePageFixture::SetUp();
        std::vector<TGUID> servers;
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            servers.push_back(m_testSite->ServerID(i));
        m_accessories = std::make_unique<TQZTestAccessories>(servers);
        // The fake is told the index of each server, so that a port query can be answered with the
        // ports of the server that was asked.
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_accessories->Register(m_testSite->Server(i), i);
        // The host gets its layout and size before Activate receives it as the parent of the page.
        m_host.setLayout(new QVBoxLayout);
        m_host.resize(900, 640);
    }
    void TearDown() override {
        // A test may have left the page already. Otherwise Deactivate could ask about pending
        // changes, so tests that leave edits behind have to script the answer.
        if (m_item && m_item->GetSiteConnection()) m_item->Deactivate();
        m_item.reset();
        // Takes back the site source that Open installed, once the item it was made from has been
        // released here.
        m_installs.Undo();
        SitePageFixture::TearDown();
    }
    // The site source has to be installed before Activate: reading the module list makes each
    // module query its ports, and these queries find their site through it.
    void Open(const std::vector<std::string>* rights = nullptr) {
        ConnectAs(rights);
        m_item = std::make_shared<TQZMultiIOMgrControlCenterItem>();
        m_installs.Set(&SetMultiIOSiteSource, AccessoryPortSiteSource(m_item));
        m_item->Activate(m_site, "Accessories/MultiIOManager", &m_host);
        m_host.show();
        QApplication::processEvents();
    }
    // Usable from Open on, and still after Deactivate as long as m_item lives.
    TQZMultiIOMgrControlCenterFrame* Frame() { return m_item->PageFrame(); }
    // Gives access to the outputs and ports of the concrete class. The result is null for an
    // unknown ID, and callers dereference it, so they pass IDs known to be listed.
    TQZClientIODevice* Module(const TGUID& id) {
        return dynamic_cast<TQZClientIODevice*>(m_item->FindModule(id));
    }
    // Columns used by the tests: 0 the name, 2 the port, 3 the number of outputs, 4 the server's
    // name.
    std::string Cell(const TGUID& id, int column) {
        return Frame()->ModuleVST->Text(Frame()->NodeOfModule(id), column);
    }
    QStringList Items(QComboBox* combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items;
    }
    // The newest request of that name or null when there was none, which is why tests assert it
    // before reading fields.
    IQZDataPtr LastRequest(const std::string& proc) {
        const auto requests = m_accessories->Requests("MultiIOManager", proc);
        return requests.empty() ? nullptr : requests.back();
    }

    // Keeps the installed hooks so that TearDown can undo them.
    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestAccessories> m_accessories;
    TQZMultiIOMgrControlCenterItemPtr m_item;
    QWidget m_host;
};

} // namespace

TEST_F(MultiIOPageTest, ListsTheModulesWithTheirServersAndShowsTheReportedPortsAndOutputs) {
    Open();
    ASSERT_TRUE(m_boxes.Boxes.empty());
    ASSERT_EQ(m_item->Modules.size(), 4u);
    EXPECT_EQ(Frame()->ModuleVST->TotalCount(), 4);
    EXPECT_EQ(Cell(kTestRelayBoxID, 0), "Relay box");
    EXPECT_EQ(Cell(kTestRelayBoxID, 2), "COM2");
    EXPECT_EQ(Cell(kTestRelayBoxID, 3), "2") << "outputs";
    EXPECT_EQ(Cell(kTestRelayBoxID, 4), "Test server 1");
    EXPECT_EQ(Cell(kTestGateIOID, 4), "Test server 2");
    // A record without a port is listed with COM1.
    EXPECT_EQ(Cell(kTestOldPanelID, 2), "COM1") << "a record without a port";
    // Every module asked its own server for its ports, on that server.
    EXPECT_EQ(m_accessories->CallCount("MultiIOManager", "GetAvailableCOMPorts"), 4);
    // The Gate IO belongs to the second server, so it must have that server's ports and not those
    // of the first.
    EXPECT_EQ(Module(kTestGateIOID)->AvailableCOMPorts, TQZTestAccessories::PortsOfServer(1));
    EXPECT_FALSE(Frame()->EditorPanel->isVisible()) << "hidden until one module is selected";

    // A port its server does not report selects nothing.
    ASSERT_TRUE(Frame()->SelectModule(kTestBarrierIOID));
    EXPECT_TRUE(Frame()->EditorPanel->isVisible());
    EXPECT_EQ(Items(Frame()->COMPortCombo), (QStringList{"COM3", "COM4", "COM5"}));
    // An index of -1 leaves the stored port visibly unmatched; choosing the first entry instead
    // would change the module's port unasked.
    EXPECT_EQ(Frame()->COMPortCombo->currentIndex(), -1);
    EXPECT_EQ(Frame()->ServerCombo->currentIndex(), 1);

    ASSERT_TRUE(Frame()->SelectModule(kTestRelayBoxID));
    EXPECT_EQ(Frame()->NameEdit->text(), "Relay box");
    EXPECT_EQ(Frame()->COMPortCombo->currentText(), "COM2");
    ASSERT_EQ(Frame()->InputVST->TotalCount(), 2);
    // The check marks show the state of the two inputs. The list is disabled because inputs can be
    // seen here but not edited.
    EXPECT_EQ(Frame()->InputVST->GetFirst()->CheckState, csCheckedNormal);
    EXPECT_EQ(Frame()->InputVST->GetNext(Frame()->InputVST->GetFirst())->CheckState, csUncheckedNormal);
    EXPECT_FALSE(Frame()->InputVST->isEnabled());
    ASSERT_EQ(Frame()->OutputVST->TotalCount(), 2);
    EXPECT_EQ(Frame()->OutputVST->Text(Frame()->OutputVST->GetFirst(), 2), "Impulse");
    EXPECT_EQ(Frame()->OutputVST->Text(Frame()->OutputVST->GetFirst(), 3), "Yes");

    // The outputs tab must be the current one for its controls to appear in the picture saved
    // below.
    Frame()->PageControl->setCurrentWidget(Frame()->OutputsTab);
    // Outputs are addressed from 0, so index 1 is the one captioned "DO2".
    Frame()->SelectOutput(1); // the signal output: no interval
    EXPECT_EQ(Frame()->OutputEditor->tabText(0), "DO2");
    EXPECT_EQ(Frame()->OutputTypeCombo->currentText(), "Signal");
    EXPECT_TRUE(Frame()->OutputTypeCombo->isEnabled());
    EXPECT_FALSE(Frame()->IntervalSpin->isEnabled());
    EXPECT_FALSE(Frame()->IntervalLabel->isEnabled());
    Frame()->SelectOutput(0);
    // The first output is an impulse output, so its interval of 250 can be edited.
    EXPECT_EQ(Frame()->IntervalSpin->value(), 250);
    EXPECT_TRUE(Frame()->IntervalSpin->isEnabled());
    // Unticking "Enabled" disables what it governs; switching the type back and forth follows the box.
    Frame()->OutputEnabledCheck->setChecked(false);
    EXPECT_FALSE(Frame()->OutputTypeCombo->isEnabled());
    EXPECT_FALSE(Frame()->IntervalSpin->isEnabled());
    // The untick is in the module object before anything is applied.
    EXPECT_FALSE(Module(kTestRelayBoxID)->Outputs[0].Enabled);
    Frame()->OutputEnabledCheck->setChecked(true);
    // The enum value is used as the combo index, so the entries have to stay in the order of the
    // enum.
    Frame()->OutputTypeCombo->setCurrentIndex(iotSignal);
    EXPECT_FALSE(Frame()->IntervalSpin->isEnabled());
    Frame()->OutputTypeCombo->setCurrentIndex(iotImpulse);
    EXPECT_TRUE(Frame()->IntervalSpin->isEnabled());
    QApplication::processEvents();
    SaveWidgetPng(&m_host, "multi-io-page-outputs");

    // The Gate IO's outputs: "Interval" 0 reads 1; a "Type" outside the type reads "Impulse".
    Frame()->Discard();
    ASSERT_TRUE(Frame()->SelectModule(kTestGateIOID));
    ASSERT_EQ(Frame()->OutputVST->TotalCount(), 2);
    Frame()->SelectOutput(0);
    // A stored interval of 0 is raised to 1 when it is read.
    EXPECT_EQ(Frame()->IntervalSpin->value(), 1);
    Frame()->SelectOutput(1);
    EXPECT_EQ(Frame()->OutputTypeCombo->currentText(), "Impulse");
    EXPECT_EQ(Frame()->IntervalSpin->value(), 100);
    // The interval needs two things, an enabled output and the impulse type. Here the type fits
    // but the output is off, so the 100 is shown and locked.
    EXPECT_FALSE(Frame()->IntervalSpin->isEnabled()) << "a disabled output";
    EXPECT_TRUE(m_boxes.Boxes.empty());
    Frame()->PageControl->setCurrentWidget(Frame()->ModuleSettingsTab);
    QApplication::processEvents();
    SaveWidgetPng(&m_host, "multi-io-page");
}

TEST_F(MultiIOPageTest, AnEditedIntervalAsksApplyChangesOnARowChangeAndOnLeaving) {
    Open();
    ASSERT_TRUE(Frame()->SelectModule(kTestRelayBoxID));
    Frame()->SelectOutput(0);
    // Differs from the stored 250, which makes the change pending without a click on Apply.
    Frame()->IntervalSpin->setValue(400);
    // Answers are set beforehand because the question is asked inside SelectModule, which returns
    // after it was dealt with.
    m_boxes.Answers = {mrYes};
    ASSERT_TRUE(Frame()->SelectModule(kTestGateIOID));
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Apply changes?");
    // Yes sends the module being left, not the one being selected.
    const IQZDataPtr applied = LastRequest("ModifyMultiIOModule");
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->GetGUIDOrNull("MultiIOModuleID"), kTestRelayBoxID);
    EXPECT_EQ(applied->GetAsQZData("Outputs")->GetQZDataByIndex(0)->GetInteger("Interval", 0), 400);
    EXPECT_FALSE(applied->Exists("Inputs")) << "inputs are never written";
    // Checks the fake's stored record in addition to the request, so the change has really
    // arrived.
    EXPECT_EQ(m_accessories->Module(kTestRelayBoxID)
                  ->GetAsQZData("Outputs")
                  ->GetQZDataByIndex(0)
                  ->GetInteger("Interval", 0),
              400);
    // After applying, the selection goes on to the row that was asked for.
    EXPECT_EQ(Frame()->NameEdit->text(), "Gate IO");

    // Nothing changed: a row change asks nothing.
    ASSERT_TRUE(Frame()->SelectModule(kTestOldPanelID));
    EXPECT_EQ(m_boxes.Boxes.size(), 1u);

    // No discards: the copy taken on selection comes back, nothing is sent.
    Frame()->NameEdit->setText("Renamed panel");
    // The module object already carries the new name while the server does not; this is what No
    // has to take back.
    EXPECT_EQ(m_item->FindModule(kTestOldPanelID)->DisplayName, "Renamed panel");
    m_boxes.Answers = {mrNo};
    ASSERT_TRUE(Frame()->SelectModule(kTestBarrierIOID));
    ASSERT_EQ(m_boxes.Boxes.size(), 2u);
    EXPECT_EQ(m_item->FindModule(kTestOldPanelID)->DisplayName, "Old panel");
    // Still the one call from the first Yes.
    EXPECT_EQ(m_accessories->CallCount("MultiIOManager", "ModifyMultiIOModule"), 1);

    // Leaving the page asks too.
    Frame()->DescriptionEdit->setText("Changed");
    m_boxes.Answers = {mrYes};
    // Leaving asks before the page lets go of the site, so the Yes can still be sent. Afterwards
    // the list and the modules are empty.
    m_item->Deactivate();
    ASSERT_EQ(m_boxes.Boxes.size(), 3u);
    EXPECT_EQ(m_boxes.Boxes[2].Text, "Apply changes?");
    EXPECT_EQ(m_accessories->Module(kTestBarrierIOID)->GetString("Description", ""), "Changed");
    EXPECT_EQ(Frame()->ModuleVST->TotalCount(), 0);
    EXPECT_TRUE(m_item->Modules.empty());
}

TEST_F(MultiIOPageTest, AddIODeviceChecksItsFieldsAndAddsOnAReportedPortOfTheChosenServer) {
    Open();
    int shown = 0;
    // The handler is registered before the action is triggered because the trigger returns only
    // after the dialog was closed. It clicks OK three times: without a name, without a port, and
    // with both.
    WhenShown<TQZAddIODeviceDialog>([&](TQZAddIODeviceDialog* dialog) {
        ++shown;
        EXPECT_EQ(dialog->windowTitle(), "Add IO Device");
        EXPECT_EQ(dialog->DeviceTypeCombo->currentText(), "DC Multi IO");
        // The dialog starts with the first server and its ports, the first of which is
        // preselected.
        EXPECT_EQ(Items(dialog->COMPortCombo), (QStringList{"COM1", "COM2", "COM3"}));
        EXPECT_EQ(dialog->COMPortCombo->currentText(), "COM1");
        dialog->OKButton->click();
        ASSERT_EQ(m_boxes.Boxes.size(), 1u);
        EXPECT_EQ(m_boxes.Boxes[0].Text, "You must specify device name before add.");
        // A refused OK must leave the dialog open with what was typed so far.
        ASSERT_TRUE(dialog->isVisible());
        dialog->NameEdit->setText("Yard IO");
        dialog->DescriptionEdit->setText("Lights");
        dialog->ServerCombo->setCurrentIndex(1);
        EXPECT_EQ(Items(dialog->COMPortCombo), (QStringList{"COM3", "COM4", "COM5"}));
        // The port chosen before is looked for in the new list and not replaced by another one.
        EXPECT_EQ(dialog->COMPortCombo->currentIndex(), -1) << "COM1 is not on the second server";
        dialog->OKButton->click();
        ASSERT_EQ(m_boxes.Boxes.size(), 2u);
        EXPECT_EQ(m_boxes.Boxes[1].Text, "You must select a COM port before add.");
        // Index 1 of COM3, COM4, COM5 is COM4, the port expected in the request.
        dialog->COMPortCombo->setCurrentIndex(1);
        SaveWidgetPng(dialog, "multi-io-add-dialog");
        dialog->OKButton->click();
    });
    Frame()->AddAction->trigger();
    // Makes sure the checks inside the handler ran, and ran once.
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(m_boxes.Boxes.size(), 2u);
    const IQZDataPtr added = LastRequest("AddMultiIOModule");
    ASSERT_TRUE(added);
    // The ID is already in the request, so it is made on the page's side and can be used to find
    // the new module after the list is read again.
    const TGUID id = added->GetGUIDOrNull("MultiIOModuleID");
    EXPECT_FALSE(IsNullGUID(id));
    EXPECT_EQ(added->GetString("COMPort", ""), "COM4");
    EXPECT_EQ(added->GetString("DisplayName", ""), "Yard IO");
    EXPECT_EQ(added->GetString("Description", ""), "Lights");
    EXPECT_EQ(added->GetGUIDOrNull("ServerID"), m_testSite->ServerID(1));
    // The list is read again and the new module is the edited one.
    ASSERT_EQ(m_item->Modules.size(), 5u);
    ASSERT_TRUE(Frame()->EditedModule());
    EXPECT_EQ(Frame()->EditedModule()->GetModuleID(), id);
    EXPECT_EQ(Frame()->SelectedModuleIDs(), std::vector<TGUID>{id});
    EXPECT_EQ(Frame()->COMPortCombo->currentText(), "COM4");

    // A second dialog makes another ID; Cancel sends nothing.
    WhenShown<TQZAddIODeviceDialog>([&](TQZAddIODeviceDialog* dialog) { dialog->CancelButton->click(); });
    Frame()->AddAction->trigger();
    EXPECT_EQ(m_accessories->CallCount("MultiIOManager", "AddMultiIOModule"), 1);
}

TEST_F(MultiIOPageTest, EditsNameServerPortAndOutputsThenRemovesTwoModulesInOneCall) {
    Open();
    ASSERT_TRUE(Frame()->SelectModule(kTestRelayBoxID));
    Frame()->NameEdit->setText("Relay box 2");
    Frame()->DescriptionEdit->setText("Hall and stairs");
    // A new server: its ports are fetched and the stored port is looked for among them.
    Frame()->ServerCombo->setCurrentIndex(1);
    EXPECT_EQ(Items(Frame()->COMPortCombo), (QStringList{"COM3", "COM4", "COM5"}));
    EXPECT_EQ(Frame()->COMPortCombo->currentIndex(), -1);
    Frame()->COMPortCombo->setCurrentIndex(2);
    Frame()->SelectOutput(1);
    // The second output starts as a signal output; only as an impulse output does it have an
    // interval to set.
    Frame()->OutputTypeCombo->setCurrentIndex(iotImpulse);
    Frame()->IntervalSpin->setValue(75);
    Frame()->OutputDescriptionEdit->setText("Beacon");
    Frame()->ApplyButton->click();
    EXPECT_TRUE(m_boxes.Boxes.empty());
    const IQZDataPtr sent = LastRequest("ModifyMultiIOModule");
    ASSERT_TRUE(sent);
    // The names are compared as a complete list in order, so an extra field such as "Inputs" would
    // fail here.
    EXPECT_EQ(sent->GetNames(), (std::vector<std::string>{"ServerID", "MultiIOModuleID", "COMPort",
                                                          "DisplayName", "Description", "Outputs"}));
    EXPECT_EQ(sent->GetGUIDOrNull("ServerID"), m_testSite->ServerID(1));
    EXPECT_EQ(sent->GetString("COMPort", ""), "COM5");
    EXPECT_EQ(sent->GetString("DisplayName", ""), "Relay box 2");
    const IQZDataPtr output = sent->GetAsQZData("Outputs")->GetQZDataByIndex(1);
    EXPECT_EQ(output->GetNames(),
              (std::vector<std::string>{"Enabled", "FactoryName", "Description", "Interval", "Type"}));
    // The type travels as the name of the enum value, not as a number.
    EXPECT_EQ(output->GetString("Type", ""), "iotImpulse");
    EXPECT_EQ(output->GetInteger("Interval", 0), 75);
    EXPECT_EQ(output->GetString("Description", ""), "Beacon");
    // The list shows the new server after applying, without a refresh by the test.
    EXPECT_EQ(Cell(kTestRelayBoxID, 4), "Test server 2");
    EXPECT_EQ(Frame()->EditedOutput(), 1) << "the output row is selected again";

    // Two rows, one call; the question asked first.
    Frame()->ModuleVST->clearSelection();
    Frame()->ModuleVST->SetSelected(Frame()->NodeOfModule(kTestRelayBoxID), true);
    Frame()->ModuleVST->SetSelected(Frame()->NodeOfModule(kTestOldPanelID), true);
    EXPECT_FALSE(Frame()->EditorPanel->isVisible());
    m_boxes.Answers = {mrYes};
    Frame()->RemoveAction->trigger();
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Are you sure to remove the selected device(s)?");
    // Stops unless there was exactly one call, as the request read next has to hold both IDs.
    ASSERT_EQ(m_accessories->CallCount("MultiIOManager", "DeleteMultiIOModules"), 1);
    EXPECT_EQ(LastRequest("DeleteMultiIOModules")->GetAsQZData("DeleteItems")->GetGUIDs(),
              (std::vector<TGUID>{kTestRelayBoxID, kTestOldPanelID}));
    EXPECT_EQ(Frame()->ModuleVST->TotalCount(), 2);

    // No keeps everything.
    Frame()->SelectAll();
    m_boxes.Answers = {mrNo};
    Frame()->RemoveAction->trigger();
    EXPECT_EQ(m_accessories->CallCount("MultiIOManager", "DeleteMultiIOModules"), 1);
    Frame()->DeselectAll();
    EXPECT_EQ(Frame()->ModuleVST->SelectedCount(), 0);
}

TEST_F(MultiIOPageTest, AClickOnAnEmptySpotChecksPendingChangesAndHidesTheEditors) {
    Open();
    ASSERT_TRUE(Frame()->SelectModule(kTestRelayBoxID));
    Frame()->PageControl->setCurrentWidget(Frame()->OutputsTab);
    // Lets the newly shown tab be laid out; the click position below is taken from the height of
    // its list.
    QApplication::processEvents();
    Frame()->SelectOutput(0);
    ASSERT_TRUE(Frame()->OutputEditor->isVisible());
    QWidget* outputs = Frame()->OutputVST->viewport();
    // Three pixels above the lower edge lies below the two rows, so the click hits no node.
    QTest::mouseClick(outputs, Qt::LeftButton, {}, QPoint(5, outputs->height() - 3));
    EXPECT_FALSE(Frame()->OutputEditor->isVisible());
    // An index of -1 means that no output is being edited.
    EXPECT_EQ(Frame()->EditedOutput(), -1);

    Frame()->NameEdit->setText("Changed");
    // The click on the empty spot leaves the module just as a row change does, so it asks, and No
    // brings back the old name.
    m_boxes.Answers = {mrNo};
    QWidget* rows = Frame()->ModuleVST->viewport();
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(5, rows->height() - 3));
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Apply changes?");
    EXPECT_EQ(m_item->FindModule(kTestRelayBoxID)->DisplayName, "Relay box");
    EXPECT_FALSE(Frame()->EditorPanel->isVisible());
    EXPECT_EQ(Frame()->ModuleVST->SelectedCount(), 0);
    // With no selection there is no edited module either, so later input cannot reach the relay
    // box.
    EXPECT_EQ(Frame()->EditedModule(), nullptr);
}

TEST_F(MultiIOPageTest, FailingCallsAreLoggedOrShownAndKeepWhatThePageHad) {
    Open();
    ASSERT_TRUE(Frame()->SelectModule(kTestRelayBoxID));
    // A failing port query after a server change is only logged: the former ports stay.
    m_accessories->SetFailing("MultiIOManager", "GetAvailableCOMPorts", true, 1);
    Frame()->ServerCombo->setCurrentIndex(1);
    EXPECT_TRUE(m_boxes.Boxes.empty());
    EXPECT_EQ(Module(kTestRelayBoxID)->AvailableCOMPorts, TQZTestAccessories::PortsOfServer(0));
    // The former ports stay together with the selected one, so the combo still shows a value that
    // fits its list.
    EXPECT_EQ(Frame()->COMPortCombo->currentText(), "COM2");
    m_boxes.Answers = {mrNo};
    // Undoes the change of server without a box, as the count of one after the failing list shows.
    Frame()->Discard();

    // A failing list keeps the rows; the error is shown.
    m_accessories->SetFailing("MultiIOManager", "GetMultiIOModules", true);
    m_item->RefreshModules();
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_NE(m_boxes.Boxes[0].Text.find("GetMultiIOModules failed."), std::string::npos)
        << m_boxes.Boxes[0].Text;
    // The rows read before are kept; an error must not look like an empty list.
    EXPECT_EQ(Frame()->ModuleVST->TotalCount(), 4);

    // A failing modify is shown and the page stays usable.
    m_accessories->SetFailing("MultiIOManager", "ModifyMultiIOModule", true);
    ASSERT_TRUE(Frame()->SelectModule(kTestGateIOID));
    Frame()->NameEdit->setText("Gate");
    Frame()->ApplyButton->click();
    ASSERT_EQ(m_boxes.Boxes.size(), 2u);
    // The box names the call that failed, and the editor stays open so the entry is not lost.
    EXPECT_NE(m_boxes.Boxes[1].Text.find("ModifyMultiIOModule failed."), std::string::npos);
    EXPECT_TRUE(Frame()->EditorPanel->isVisible());

    // A failing port query for the dialog's first server is shown by "Add"; no dialog stays open.
    m_accessories->SetFailing("MultiIOManager", "GetAvailableCOMPorts", true, 0);
    // No handler is set for a dialog, so one that did open would have nothing to close it; the
    // trigger returning with one more box shows that none was left.
    Frame()->AddAction->trigger();
    ASSERT_EQ(m_boxes.Boxes.size(), 3u);
    EXPECT_NE(m_boxes.Boxes[2].Text.find("GetAvailableCOMPorts failed."), std::string::npos);
    EXPECT_EQ(m_accessories->CallCount("MultiIOManager", "AddMultiIOModule"), 0);
}

TEST_F(MultiIOPageTest, RightsShowTheButtonsAndEnableTheEditor) {
    // The expected buttons and whether the editor can be used under these rights.
    struct Case {
        std::vector<std::string> Rights;
        bool Add, Remove, Modify, ToolBar;
    };
    const Case cases[] = {
        {{"AllAccess/MultiIO/View"}, false, false, false, false},
        {{"AllAccess/MultiIO/View", "AllAccess/MultiIO/Change/Add"}, true, false, false, true},
        {{"AllAccess/MultiIO/View", "AllAccess/MultiIO/Change/Delete"}, false, true, false, true},
        {{"AllAccess/MultiIO/View", "AllAccess/MultiIO/Change/Modify"}, false, false, true, false},
    };
    for (const Case& c : cases) {
        // Names the last right of the case in a failure, which is the one that sets it apart.
        SCOPED_TRACE(c.Rights.back());
        Open(&c.Rights);
        EXPECT_EQ(Frame()->AddAction->isVisible(), c.Add);
        EXPECT_EQ(Frame()->RemoveAction->isVisible(), c.Remove);
        // The tool bar needs the right to add or to delete. The right to modify alone leaves it
        // hidden, as Apply and Discard are in the editor.
        EXPECT_EQ(Frame()->ToolBar->isVisible(), c.ToolBar);
        ASSERT_TRUE(Frame()->SelectModule(kTestRelayBoxID));
        // This output is enabled and of the impulse type, so its interval depends on nothing but
        // the right.
        Frame()->SelectOutput(0);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 Frame()->NameEdit, Frame()->ServerCombo, Frame()->COMPortCombo, Frame()->ApplyButton,
                 Frame()->DiscardButton, Frame()->OutputEnabledCheck, Frame()->IntervalSpin})
            EXPECT_EQ(control->isEnabled(), c.Modify) << control->objectName().toStdString();
        m_item->Deactivate();
        // The connection is dropped as well, so that the next case connects with its own rights.
        m_site->Disconnect();
        m_site.reset();
    }
    // Missing rights hide or lock controls and raise no message.
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

// The control centre shows the folder with both pages, and the Multi IOs node shows this page.
class AccessoriesFolderTest : public ConnectedManagerFixture {
  public:
    // The tests connect themselves, after the control centre exists and the rights have been set.
    AccessoriesFolderTest() { m_connectPrimaryOnSetUp = false; }
    // A public way to connect, for the free function below that gets the fixture as an argument.
    void Connect() { ConnectPrimary(); }
};

TEST_F(AccessoriesFolderTest, TheFolderHoldsBothPagesAndTheMultiIOsNodeShowsTheModules) {
    std::vector<TGUID> servers;
    for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
        servers.push_back(m_testSite->ServerID(i));
    // Registered before the connection is made, so the modules can be read as soon as the page is
    // shown.
    TQZTestAccessories accessories(servers);
    for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
        accessories.Register(m_testSite->Server(i), i);
    MessageBoxScript boxes;
    TQZTestInstalls installs;
    // The control centre is reached through what this start installs, so it has to come before the
    // frame is created and ControlCenter is called.
    StartPageModuleUntil(installs, CreateSysConfigModule()); // the program's control centre
    QWidget panel;
    auto* frame = CreateSystemFrame(&panel);
    auto centre = std::dynamic_pointer_cast<TQZControlCenter>(ControlCenter());
    ASSERT_TRUE(centre);
    ConnectPrimary();
    // Finds a node by its full tree path; null while the node does not exist.
    const auto nodeAt = [&](const std::string& path) {
        return centre->FindNode([&](const TQZControlCenterNode& n) { return n.Data.TreePath == path; });
    };
    // The tree fills while events are processed after connecting, so the test waits for a node and
    // does not look at once.
    qztest::WaitQt([&] { return nodeAt("Accessories/TrafficLogger") != nullptr; });
    PControlCenterNode folder = nodeAt("Accessories");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Data.Caption, "Accessories");
    ASSERT_TRUE(nodeAt("Accessories/MultiIOManager"));
    EXPECT_EQ(nodeAt("Accessories/MultiIOManager")->Data.Caption, "Multi IOs");
    EXPECT_EQ(nodeAt("Accessories/TrafficLogger")->Data.Caption, "Traffic Logger");
    // Focusing the node is what creates and activates the page, which GetActiveControl then
    // returns.
    ASSERT_TRUE(centre->SetFocusedNode(nodeAt("Accessories/MultiIOManager")));
    auto* page = qobject_cast<TQZMultiIOMgrControlCenterFrame*>(centre->GetActiveControl());
    ASSERT_TRUE(page);
    // Here the program's own start has installed the source that the other fixture sets by hand in
    // Open.
    EXPECT_TRUE(MultiIOSiteConnection()) << "the modules' port queries reach the shown page's site";
    EXPECT_EQ(page->ModuleVST->TotalCount(), 4);
    page->SelectModule(kTestRelayBoxID);
    panel.resize(1000, 640);
    frame->resize(1000, 640);
    frame->SetTreePanelWidth(260);
    panel.show();
    QApplication::processEvents();
    SaveWidgetPng(&panel, "control-centre-multi-ios");
    EXPECT_TRUE(boxes.Boxes.empty());
    // Deleted by hand while the panel, the installs and the fake are still alive. Qt takes a
    // deleted child off its parent, so the panel does not delete it again.
    delete frame;
}

// Either page's view right shows the folder with that page alone.
void ExpectFolderWithOnly(AccessoriesFolderTest& test, TQZTestSite& site, const char* right,
                          const char* page) {
    // The role gets this one right and its user becomes the acting one before the connection is
    // made, so the tree is built under these rights.
    site.Security().SetRoleRights(kQZTestOperatorRoleID, {right}, {});
    site.Security().SetActingUser(kQZTestServerOperatorUserID);
    TQZTestInstalls installs;
    StartPageModuleUntil(installs, CreateSysConfigModule()); // the program's control centre
    QWidget panel;
    auto* frame = CreateSystemFrame(&panel);
    auto centre = std::dynamic_pointer_cast<TQZControlCenter>(ControlCenter());
    // An assertion in here leaves this helper and not the test that called it; nothing follows the
    // call there.
    ASSERT_TRUE(centre);
    test.Connect();
    const auto nodeAt = [&](const std::string& path) {
        return centre->FindNode([&](const TQZControlCenterNode& n) { return n.Data.TreePath == path; });
    };
    // Waits for the page that is expected and then counts the children, so a second page in the
    // folder fails the test.
    qztest::WaitQt([&] { return nodeAt(page) != nullptr; });
    PControlCenterNode folder = nodeAt("Accessories");
    ASSERT_TRUE(folder);
    ASSERT_EQ(folder->Children.size(), 1u);
    EXPECT_EQ(folder->Children[0]->Data.TreePath, page);
    // As in the test above, the frame goes before the objects it was created with.
    delete frame;
}

TEST_F(AccessoriesFolderTest, TheMultiIOViewRightAloneShowsTheFolderWithItsPage) {
    // The site is passed along because the helper is no member and cannot reach m_testSite itself.
    ExpectFolderWithOnly(*this, *m_testSite, "AllAccess/MultiIO/View", "Accessories/MultiIOManager");
}

TEST_F(AccessoriesFolderTest, TheTrafficLoggerViewRightAloneShowsTheFolderWithItsPage) {
    // The mirror case, which makes sure that the folder does not depend on the right to the Multi
    // IOs page.
    ExpectFolderWithOnly(*this, *m_testSite, "AllAccess/TrafficLogger/View", "Accessories/TrafficLogger");
}

} // namespace QZMultiIOMgrControlCenterItem_test
