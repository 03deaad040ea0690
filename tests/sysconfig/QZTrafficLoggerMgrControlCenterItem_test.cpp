// The Traffic Logger page against the test site's "TrafficLoggerMgr": the list with baud rates and server
// names ("Unknown" for a server the site does not know), a baud-rate-only change asked on a row change with
// Discard restoring it, "Apply" without showing again, "Add Traffic Logger Device" with its checks and the
// default rate, removal with the logger page's question, and the rights.
#include "sysconfig/accessories/QZTrafficLoggerMgrControlCenterItem.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include "testserver/QZTestAccessories.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZTrafficLoggerMgrControlCenterItem_test {
namespace {

// SetUp prepares the accessories and an empty host widget, but the page itself is made in Open,
// because each test chooses the rights to connect with first. TearDown undoes these steps in
// reverse.
class TrafficLoggerPageTest : public SitePageFixture {
  protected:
    void SetUp() override {
        SitePageFixture::SetUp();
        // The accessories need the identifiers of all servers at construction, so they are
        // collected first; after that each server is registered together with its index.
        std::vector<TGUID> servers;
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            servers.push_back(m_testSite->ServerID(i));
        m_accessories = std::make_unique<TQZTestAccessories>(servers);
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_accessories->Register(m_testSite->Server(i), i);
        m_host.setLayout(new QVBoxLayout);
        m_host.resize(900, 560);
    }
    void TearDown() override {
        // A test may already have deactivated the page, or may have failed before Open made one,
        // so both cases are checked. The page goes before its site source is undone and before the
        // base fixture ends the connection.
        if (m_item && m_item->GetSiteConnection()) m_item->Deactivate();
        m_item.reset();
        m_installs.Undo();
        SitePageFixture::TearDown();
    }
    // May be called again in one test, after Deactivate and Disconnect, and then replaces the
    // item. A null list of rights is passed on to ConnectAs as it is.
    void Open(const std::vector<std::string>* rights = nullptr) {
        ConnectAs(rights);
        m_item = std::make_shared<TQZTrafficLoggerMgrControlCenterItem>();
        // The source is set before Activate, so it is in place when the page loads the loggers and
        // their port lists.
        SetTrafficLoggerSiteSource(AccessoryPortSiteSource(m_item));
        // The source has no getter to keep: the loggers have none again once the test ends.
        m_installs.Add([] { SetTrafficLoggerSiteSource(nullptr); });
        m_item->Activate(m_site, "Accessories/TrafficLogger", &m_host);
        m_host.show();
        QApplication::processEvents();
    }
    TQZTrafficLoggerMgrControlCenterFrame* Frame() { return m_item->PageFrame(); }
    TQZTrafficLoggerDevice* Logger(const TGUID& id) {
        // The cast gives null for an unknown identifier as well as for a module of another kind.
        return dynamic_cast<TQZTrafficLoggerDevice*>(m_item->FindModule(id));
    }
    std::string Cell(const TGUID& id, int column) {
        return Frame()->ModuleVST->Text(Frame()->NodeOfModule(id), column);
    }
    // Gives the newest request of that name, or null if none was sent; tests check for null before
    // they read fields.
    IQZDataPtr LastRequest(const std::string& proc) {
        const auto requests = m_accessories->Requests("TrafficLoggerMgr", proc);
        return requests.empty() ? nullptr : requests.back();
    }

    TQZTestInstalls m_installs;
    std::unique_ptr<TQZTestAccessories> m_accessories;
    TQZTrafficLoggerMgrControlCenterItemPtr m_item;
    QWidget m_host;
};

} // namespace

TEST_F(TrafficLoggerPageTest, ListsTheLoggersWithBaudRatesAndServerNames) {
    Open();
    EXPECT_TRUE(m_boxes.Boxes.empty()) << "the unknown server's port query is only logged";
    // One unknown server must not cost the list a row: all three loggers are shown, and the failed
    // port query brings up no box.
    ASSERT_EQ(Frame()->ModuleVST->TotalCount(), 3);
    EXPECT_EQ(Cell(kTestMainRoadLoggerID, 4), "57600");
    EXPECT_EQ(Cell(kTestSideRoadLoggerID, 4), "Custom") << "no BaudRate";
    EXPECT_EQ(Cell(kTestMainRoadLoggerID, 3), "Test server 1");
    EXPECT_EQ(Cell(kTestGhostLoggerID, 3), "Unknown");
    EXPECT_EQ(Cell(kTestGhostLoggerID, 4), "9600");
    // A logger whose server is unknown has no ports to offer, while the side road logger gets
    // exactly the ports of server 1.
    EXPECT_TRUE(Logger(kTestGhostLoggerID)->AvailableCOMPorts.empty());
    EXPECT_EQ(Logger(kTestSideRoadLoggerID)->AvailableCOMPorts, TQZTestAccessories::PortsOfServer(1));

    ASSERT_TRUE(Frame()->SelectModule(kTestMainRoadLoggerID));
    EXPECT_EQ(Frame()->BaudRateCombo->count(), 16);
    EXPECT_EQ(Frame()->BaudRateCombo->currentText(), "57600");
    EXPECT_EQ(Frame()->COMPortCombo->currentText(), "COM2");
    ASSERT_TRUE(Frame()->SelectModule(kTestSideRoadLoggerID));
    EXPECT_EQ(Frame()->BaudRateCombo->currentText(), "Custom");
    ASSERT_TRUE(Frame()->SelectModule(kTestGhostLoggerID));
    // Nothing is selected for the unknown server. Falling back to the first entry would look like
    // a valid assignment and could be saved as one.
    EXPECT_EQ(Frame()->ServerCombo->currentIndex(), -1);
    EXPECT_EQ(Frame()->COMPortCombo->count(), 0);
    ASSERT_TRUE(Frame()->SelectModule(kTestMainRoadLoggerID));
    QApplication::processEvents();
    SaveWidgetPng(&m_host, "traffic-logger-page");
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

TEST_F(TrafficLoggerPageTest, AChangedBaudRateAloneAsksAndDiscardRestoresIt) {
    Open();
    ASSERT_TRUE(Frame()->SelectModule(kTestMainRoadLoggerID));
    // Index 13 is 115200 and the stored one is 12, 57600. A choice in the combo goes straight into
    // the module and its row, before anything is sent, so the old value has to be kept for a
    // discard.
    Frame()->BaudRateCombo->setCurrentIndex(13);
    EXPECT_EQ(Logger(kTestMainRoadLoggerID)->BaudRate, 13);
    EXPECT_EQ(Cell(kTestMainRoadLoggerID, 4), "115200");
    // The answer is set before the row changes, because the question comes up inside SelectModule.
    m_boxes.Answers = {mrNo};
    // \"No\" still lets the selection move on: the call succeeds, the old rate is back in the
    // module and no modify request reaches the server.
    ASSERT_TRUE(Frame()->SelectModule(kTestSideRoadLoggerID));
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Apply changes?");
    EXPECT_EQ(Logger(kTestMainRoadLoggerID)->BaudRate, 12);
    EXPECT_EQ(m_accessories->CallCount("TrafficLoggerMgr", "ModifyTrafficLoggerModule"), 0);

    // Yes sends the whole record with the identifier.
    Frame()->BaudRateCombo->setCurrentIndex(7);
    m_boxes.Answers = {mrYes};
    ASSERT_TRUE(Frame()->SelectModule(kTestMainRoadLoggerID));
    const IQZDataPtr sent = LastRequest("ModifyTrafficLoggerModule");
    ASSERT_TRUE(sent);
    // The whole list of names is compared, so a field that is left out, added or moved to another
    // place fails here.
    EXPECT_EQ(sent->GetNames(), (std::vector<std::string>{"TrafficLoggerModuleID", "ServerID", "COMPort",
                                                          "DisplayName", "Description", "BaudRate"}));
    EXPECT_EQ(sent->GetGUIDOrNull("TrafficLoggerModuleID"), kTestSideRoadLoggerID);
    EXPECT_EQ(sent->GetString("BaudRate", ""), "br9600");

    // "Apply" sends and keeps the editor as it is.
    Frame()->NameEdit->setText("Main road north");
    Frame()->ApplyButton->click();
    EXPECT_EQ(m_accessories->Logger(kTestMainRoadLoggerID)->GetString("DisplayName", ""), "Main road north");
    // Still the two boxes from the row changes: \"Apply\" saves without asking. It must also clear
    // the pending state, or the next row change would ask a third time.
    EXPECT_EQ(m_boxes.Boxes.size(), 2u);
    ASSERT_TRUE(Frame()->SelectModule(kTestSideRoadLoggerID));
    EXPECT_EQ(m_boxes.Boxes.size(), 2u) << "nothing pending after Apply";
}

TEST_F(TrafficLoggerPageTest, AddTrafficLoggerDeviceChecksInOrderAndStoresTheDefaultRate) {
    Open();
    // The script is registered before the action, because it runs while trigger() has the dialog
    // open. The dialog is finished when trigger() returns, so the results can be checked right
    // after it.
    WhenShown<TQZAddTrafficLoggerDeviceDialog>([&](TQZAddTrafficLoggerDeviceDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Add Traffic Logger Device");
        EXPECT_EQ(dialog->DeviceTypeCombo->currentText(), "Raktel");
        EXPECT_EQ(dialog->BaudRateCombo->currentText(), "19200");
        EXPECT_EQ(dialog->COMPortCombo->currentText(), "COM1");
        // Another server has other ports, so COM1 is no longer selected after this. The second
        // press of OK depends on it to reach the port check.
        dialog->ServerCombo->setCurrentIndex(1);
        // Name and port are both missing now, but one message appears: the name is checked first
        // and a failed check leaves the dialog open.
        dialog->OKButton->click();
        dialog->NameEdit->setText("Bridge");
        dialog->OKButton->click();
        // Index 0 now means the first port of server 1, which the request further down carries as
        // COM3.
        dialog->COMPortCombo->setCurrentIndex(0);
        SaveWidgetPng(dialog, "traffic-logger-add-dialog");
        dialog->OKButton->click();
    });
    Frame()->AddAction->trigger();
    ASSERT_EQ(m_boxes.Boxes.size(), 2u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "You must specify device name before add");
    EXPECT_EQ(m_boxes.Boxes[1].Text, "You must select a COM port before add");
    const IQZDataPtr added = LastRequest("AddTrafficLoggerModule");
    ASSERT_TRUE(added);
    // The user never enters an identifier, so the page has to make one before it sends the
    // request.
    EXPECT_FALSE(IsNullGUID(added->GetGUIDOrNull("TrafficLoggerModuleID")));
    EXPECT_EQ(added->GetString("BaudRate", ""), "br19200");
    EXPECT_EQ(added->GetString("COMPort", ""), "COM3");
    EXPECT_EQ(added->GetGUIDOrNull("ServerID"), m_testSite->ServerID(1));
    ASSERT_EQ(Frame()->ModuleVST->TotalCount(), 4);
    // The new logger is the one being edited after the add, so Remove below acts on it without
    // another selection.
    ASSERT_TRUE(Frame()->EditedModule());
    EXPECT_EQ(Frame()->EditedModule()->DisplayName, "Bridge");

    // Remove asks the logger page's question.
    m_boxes.Answers = {mrYes};
    Frame()->RemoveAction->trigger();
    ASSERT_EQ(m_boxes.Boxes.size(), 3u);
    EXPECT_EQ(m_boxes.Boxes[2].Text, "Are you sure to remove selected device(s)?");
    // The request takes a list of identifiers, even for one device, and must hold the new logger's
    // alone.
    EXPECT_EQ(LastRequest("DeleteTrafficLoggerModules")->GetAsQZData("DeleteItems")->GetGUIDs(),
              std::vector<TGUID>{added->GetGUIDOrNull("TrafficLoggerModuleID")});
    EXPECT_EQ(Frame()->ModuleVST->TotalCount(), 3);
    // Nothing is selected after the removal, so the editor is hidden and can't show values of a
    // deleted logger.
    EXPECT_FALSE(Frame()->EditorPanel->isVisible());
}

TEST_F(TrafficLoggerPageTest, RightsOfTheLoggerPage) {
    // With the view right alone the list can be browsed, but the tool bar is hidden and the
    // editor's fields are disabled.
    const std::vector<std::string> viewOnly{"AllAccess/TrafficLogger/View"};
    Open(&viewOnly);
    EXPECT_FALSE(Frame()->ToolBar->isVisible());
    ASSERT_TRUE(Frame()->SelectModule(kTestMainRoadLoggerID));
    EXPECT_FALSE(Frame()->BaudRateCombo->isEnabled());
    EXPECT_FALSE(Frame()->ApplyButton->isEnabled());
    // The page lets go of the site before the connection ends, and Open then builds a new page.
    // Rights are compared on a fresh page, not changed on a running one.
    m_item->Deactivate();
    m_site->Disconnect();
    const std::vector<std::string> all{"AllAccess/TrafficLogger/View", "AllAccess/TrafficLogger/Change/Add",
                                       "AllAccess/TrafficLogger/Change/Delete",
                                       "AllAccess/TrafficLogger/Change/Modify"};
    Open(&all);
    EXPECT_TRUE(Frame()->AddAction->isVisible());
    EXPECT_TRUE(Frame()->RemoveAction->isVisible());
    ASSERT_TRUE(Frame()->SelectModule(kTestMainRoadLoggerID));
    EXPECT_TRUE(Frame()->BaudRateCombo->isEnabled());
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

} // namespace QZTrafficLoggerMgrControlCenterItem_test
