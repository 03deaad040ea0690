// The Servers page against the test site: the list with its columns and the state chart, the external
// address column only while a server has one, an unknown state, and the actions (mark as master, add,
// edit, delete) with their questions, refusals and calls.
#include "sysconfig/sites/QZSiteServersCCI.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>

#include "foundation/QZCrypto.h"
#include "sysconfig/sites/QZServerDialogs.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZSiteServersCCI_test {
namespace {

// Connects and wires the page but leaves loading it to Show, so a test decides itself when the
// list is read.
class ServersPageTest : public SitePageFixture {
  protected:
    void SetUp() override {
        SitePageFixture::SetUp();
        ConnectAs();
        m_frame.reset(CreateControlFrame<TQZSiteServersFrame>(nullptr, "Servers"));
        Wire(m_frame.get());
    }
    // The frame goes first because it is wired to the site that the base class takes down.
    void TearDown() override {
        m_frame.reset();
        SitePageFixture::TearDown();
    }
    // The same order as on the other pages: the rights, then the showing of the page.
    void Show() {
        m_frame->RefreshRights();
        m_frame->DoShow();
    }
    // The texts of all columns of one row, left to right. The nodes are collected on each call, so
    // it is correct after a refresh has rebuilt the list, and at() throws for a row that does not
    // exist instead of reading past the end.
    std::vector<std::string> Row(int index) {
        TNodeArray nodes = GetAllVSTNodes(m_frame->ControlVST);
        std::vector<std::string> texts;
        for (int column = 0; column < m_frame->ControlVST->ColumnCount(); ++column)
            texts.push_back(m_frame->ControlVST->Text(nodes.at(size_t(index)), column));
        return texts;
    }
    // Clears the selection first, so exactly one row is selected afterwards whatever was selected
    // before. Called again after a refresh, it picks from the new nodes.
    void Select(int index) {
        TNodeArray nodes = GetAllVSTNodes(m_frame->ControlVST);
        m_frame->ControlVST->clearSelection();
        m_frame->ControlVST->SetSelected(nodes.at(size_t(index)), true);
    }
    std::unique_ptr<TQZSiteServersFrame> m_frame;
};

TEST_F(ServersPageTest, ListsTheServersWithTheirStatesAndChartsOnlyTheKnownStates) {
    Show();
    ASSERT_EQ(m_frame->ControlVST->TotalCount(), 2);
    // The servers' ports are asked from the test site instead of being written into the expected
    // rows.
    const std::string port0 = std::to_string(m_testSite->Address(0).TCPPort);
    const std::string port1 = std::to_string(m_testSite->Address(1).TCPPort);
    EXPECT_EQ(Row(0),
              (std::vector<std::string>{"Test server 1", "Server 1 of the test site", "Online",
                                        "127.0.0.1:" + port0, "127.0.0.1:" + port0, "Master", "2.0.0.1"}));
    // The second server has an empty external address while the first has one; one such server is
    // enough to keep the column visible.
    EXPECT_EQ(Row(1), (std::vector<std::string>{"Test server 2", "Server 2 of the test site", "Unknown",
                                                "127.0.0.1:" + port1, "", "Slave", "2.0.0.1"}));
    EXPECT_TRUE(IsVSTColumnVisible(m_frame->ControlVST, TQZSiteServersFrame::colExternalAddress));
    // Only the online server makes a slice; the unknown state makes none.
    ASSERT_EQ(m_frame->ServersChart->SeriesCount(), 1);
    // Two servers are listed but there is one value, so the server of unknown state is left out of
    // the chart altogether and not counted as offline.
    EXPECT_EQ(m_frame->ServersChart->Series(0).Values, (std::vector<double>{1}));
    EXPECT_EQ(m_frame->ServersChart->Series(0).Colors, (std::vector<uint32_t>{0xFF008000}));
    EXPECT_EQ(m_frame->ServersChart->LegendTexts(), (std::vector<std::string>{"Online"}));
    m_frame->resize(900, 520);
    m_frame->show();
    QApplication::processEvents();
    SaveWidgetPng(m_frame.get(), "site-servers-page");

    // Offline and connecting servers: slices in the order Offline, Connecting, Online.
    m_testSite->SetListedServerState(0, "ssConnecting");
    // The first server is connecting and the second is offline, the reverse of the expected
    // legend. This proves that the slices follow the order of the states and not that of the rows.
    m_testSite->SetListedServerState(1, "ssDisconnected");
    m_testSite->SetListExternalAddress(false);
    // The changed states reach the page only with this new read of the list.
    ASSERT_TRUE(ExecuteAction(m_frame->RefreshAction));
    EXPECT_EQ(m_frame->ServersChart->LegendTexts(), (std::vector<std::string>{"Offline", "Connecting"}));
    // Each colour belongs to the legend text at the same index, so both lists have to change
    // together.
    EXPECT_EQ(m_frame->ServersChart->Series(0).Colors, (std::vector<uint32_t>{0xFFFF0000, 0xFF0000FF}));
    EXPECT_FALSE(IsVSTColumnVisible(m_frame->ControlVST, TQZSiteServersFrame::colExternalAddress))
        << "no server has an external address";

    // Hidden: the list and the chart are emptied.
    m_frame->DoHide();
    EXPECT_EQ(m_frame->ControlVST->TotalCount(), 0);
    EXPECT_TRUE(m_frame->ServersChart->LegendTexts().empty());
}

TEST_F(ServersPageTest, StateAndRoleTexts) {
    // Besides the three named states, the rows hold the values -1 and 3, which belong to none of
    // them and must fall back to "Unknown" instead of failing.
    const std::vector<std::pair<int32_t, std::string>> rows{{ssDisconnected, "Offline"},
                                                            {ssConnecting, "Connecting"},
                                                            {ssConnected, "Online"},
                                                            {-1, "Unknown"},
                                                            {3, "Unknown"}};
    for (const auto& [state, text] : rows)
        EXPECT_EQ(ServerStateText(state), text) << state;
    EXPECT_EQ(ServerRoleText(true), "Master");
    EXPECT_EQ(ServerRoleText(false), "Slave");
}

// Runs the three actions with nothing selected. Each must end with its own message before it asks
// a question or calls the server.
TEST_F(ServersPageTest, ActionsNeedingARowSayWhichWhenNoneIsSelected) {
    Show();
    const std::vector<std::pair<QAction*, std::string>> rows{
        {m_frame->ChangeMasterAction, "You have to select a server before changing master."},
        {m_frame->EditServerAction, "You have to select a server before modifying."},
        {m_frame->DeleteServerAction, "You have to select a server before deleting."}};
    for (const auto& [action, message] : rows) {
        // Emptied for each action, so the count of one box belongs to this action alone.
        m_boxes.Boxes.clear();
        m_frame->ControlVST->clearSelection();
        ExecuteAction(action);
        ASSERT_EQ(m_boxes.Boxes.size(), 1u) << message;
        EXPECT_EQ(m_boxes.Boxes[0].Text, message);
    }
    EXPECT_TRUE(m_testSite->SiteManagerRequests("ChangeMaster").empty());
    // "GetServer" is the call that loads the edit dialog, so none of them means that editing
    // stopped before the dialog was prepared.
    EXPECT_TRUE(m_testSite->SiteManagerRequests("GetServer").empty());
    EXPECT_TRUE(m_testSite->SiteManagerRequests("DeleteServers").empty());
}

TEST_F(ServersPageTest, MarkAsMasterAsksThenSendsChangeMaster) {
    Show();
    Select(1);
    // First the refusal: the question names the selected server, and No must leave the site
    // untouched.
    m_boxes.Answers = {mrNo};
    ExecuteAction(m_frame->ChangeMasterAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Are you sure you want to change the master server to Test server 2?");
    EXPECT_TRUE(m_testSite->SiteManagerRequests("ChangeMaster").empty());
    // The selection survives the refused question, so the same row is used without selecting it
    // again.
    m_boxes.Answers = {mrYes};
    ExecuteAction(m_frame->ChangeMasterAction);
    const auto requests = m_testSite->SiteManagerRequests("ChangeMaster");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->GetGUIDOrNull("ServerID"), m_testSite->ServerID(1));
    // The two roles have swapped while the rows kept their places, since the list is sorted by
    // name and the names did not change.
    EXPECT_EQ(Row(1)[TQZSiteServersFrame::colMaster], "Master") << "refreshed";
    EXPECT_EQ(Row(0)[TQZSiteServersFrame::colMaster], "Slave");
}

TEST_F(ServersPageTest, TheLoggedOnServerCannotBeDeletedAndAnotherGoesAfterTheQuestion) {
    Show();
    // Row 0 is the server this client is logged on to, which the page refuses to delete.
    Select(0);
    ExecuteAction(m_frame->DeleteServerAction);
    // No answer is prepared here: the single box is the error itself, so the confirming question
    // was never asked.
    ASSERT_EQ(m_boxes.Boxes.size(), 1u) << "refused before any question";
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Primary server cannot be deleted (Test server 1).");
    EXPECT_EQ(m_boxes.Boxes[0].Type, mtError);

    m_boxes.Boxes.clear();
    Select(1);
    m_boxes.Answers = {mrYes};
    ExecuteAction(m_frame->DeleteServerAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text,
              "Are you sure you want to delete the selected server (Test server 2) from the site?");
    const auto requests = m_testSite->SiteManagerRequests("DeleteServers");
    ASSERT_EQ(requests.size(), 1u);
    // Asserted first because the next check calls a method on this item.
    ASSERT_TRUE(requests[0]->GetQZData("DeleteItems"));
    EXPECT_EQ(requests[0]->GetQZData("DeleteItems")->GetGUIDs(),
              (std::vector<TGUID>{m_testSite->ServerID(1)}));
    // Two servers less the deleted one; the page has read the list again by itself.
    EXPECT_EQ(m_frame->ControlVST->TotalCount(), 1);
}

TEST_F(ServersPageTest, AddSendsTheAddressAndOnlyThePasswordDigestThenRefreshes) {
    Show();
    // Goes through a refusal and a success in one showing of the dialog, so it proves that a
    // failed call costs the operator none of the other input.
    WhenShown<TQZDialogForm>([](TQZDialogForm* shown) {
        auto* dialog = static_cast<TQZAddServerDialog*>(shown);
        EXPECT_EQ(dialog->windowTitle(), "Add Server");
        EXPECT_EQ(dialog->PortEdit->value(), 53540);
        EXPECT_EQ(dialog->LoginNameEdit->text(), "admin");
        EXPECT_EQ(dialog->PasswordEdit->echoMode(), QLineEdit::Password);
        dialog->AddressEdit->setText("10.0.0.7");
        dialog->PortEdit->setValue(53541);
        dialog->PasswordEdit->setText("wrong");
        SaveWidgetPng(dialog, "add-server-dialog");
        dialog->OKButton->click(); // refused by the server: the dialog stays with its input
        // A closed dialog would mean that the refusal was treated as done; it must remain open
        // with the address for the next try.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->AddressEdit->text(), "10.0.0.7");
        // Only the password is replaced. Address and port are sent again as they were typed the
        // first time.
        dialog->PasswordEdit->setText(QString::fromStdString(kQZTestServerDefaultPassword));
        dialog->OKButton->click();
    });
    ExecuteAction(m_frame->AddServerAction);
    const auto requests = m_testSite->SiteManagerRequests("AddServer");
    // One request for the wrong password and one for the right one. The single box below belongs
    // to the first of them.
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_NE(m_boxes.Boxes[0].Text.find("Invalid login name or password."), std::string::npos);
    const IQZDataPtr sent = requests[1];
    EXPECT_EQ(sent->GetNames(), (std::vector<std::string>{"IP", "TCPPort", "LoginName", "Password"}));
    EXPECT_EQ(sent->GetString("IP", ""), "10.0.0.7");
    // The type is checked on its own, so that a port sent as text could not pass for a number.
    EXPECT_EQ(sent->GetDataTypeByName("TCPPort"), dtInteger);
    EXPECT_EQ(sent->GetInteger("TCPPort", 0), 53541);
    EXPECT_EQ(sent->GetString("LoginName", ""), "admin");
    const std::string digest = sent->GetString("Password", "");
    // RIPEMD-160 yields 160 bits, which is 20 bytes. The length shows that the raw digest is sent,
    // as hexadecimal text would take 40 characters.
    EXPECT_EQ(digest.size(), 20u);
    EXPECT_EQ(digest, TQZRMD160::Hash(kQZTestServerDefaultPassword));
    EXPECT_EQ(requests[0]->GetString("Password", ""), TQZRMD160::Hash("wrong"));
    ASSERT_EQ(m_frame->ControlVST->TotalCount(), 3) << "refreshed";
    EXPECT_EQ(Row(0)[TQZSiteServersFrame::colName], "10.0.0.7") << "sorted by name";
    EXPECT_EQ(Row(0)[TQZSiteServersFrame::colState], "Offline");

    // The refuse knob: shown, and Cancel then ends the dialog without a refresh.
    m_testSite->SetRefuseAddServer(true);
    m_boxes.Boxes.clear();
    // The password is right this time, so the refusal comes from the switch set above and not from
    // the login check.
    WhenShown<TQZDialogForm>([](TQZDialogForm* shown) {
        auto* dialog = static_cast<TQZAddServerDialog*>(shown);
        dialog->AddressEdit->setText("10.0.0.8");
        dialog->PasswordEdit->setText(QString::fromStdString(kQZTestServerDefaultPassword));
        dialog->OKButton->click();
        EXPECT_TRUE(dialog->isVisible());
        // Ends the dialog that the refusal kept open; without it the action would keep waiting for
        // the operator.
        dialog->CancelButton->click();
    });
    ExecuteAction(m_frame->AddServerAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_NE(m_boxes.Boxes[0].Text.find("The server cannot be added to the site."), std::string::npos);
    // The site's record of requests runs on through the test: two from the first dialog and one
    // from this one make three.
    EXPECT_EQ(m_testSite->SiteManagerRequests("AddServer").size(), 3u);
}

TEST_F(ServersPageTest, EditLoadsTheServerAndSendsModifyServerWithItsKey) {
    Show();
    Select(0);
    // Checks what was loaded before changing anything, then renames the server and takes its
    // external address away.
    WhenShown<TQZDialogForm>([&](TQZDialogForm* shown) {
        auto* dialog = static_cast<TQZEditServerDialog*>(shown);
        EXPECT_EQ(dialog->windowTitle(), "Modify Server Settings");
        EXPECT_EQ(dialog->DisplayNameEdit->text(), "Test server 1");
        EXPECT_EQ(dialog->InternalAddressEdit->text(), "127.0.0.1");
        EXPECT_EQ(dialog->InternalPortEdit->value(), m_testSite->Address(0).TCPPort);
        EXPECT_EQ(dialog->ExternalAddressEdit->text(), "127.0.0.1");
        dialog->DisplayNameEdit->setText("Gatehouse");
        dialog->ExternalAddressEdit->setText("");
        // Address and port are cleared together, because the dialog rejects one half of the
        // external pair without the other.
        dialog->ExternalPortEdit->setValue(0);
        SaveWidgetPng(dialog, "edit-server-dialog");
        dialog->OKButton->click();
    });
    // Emits the tree's double-click signal for the first row, so the test also covers that a
    // double click opens the edit dialog.
    m_frame->ControlVST->doubleClicked(m_frame->ControlVST->IndexOf(GetAllVSTNodes(m_frame->ControlVST)[0]));
    const auto loads = m_testSite->SiteManagerRequests("GetServer");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->GetNames(), (std::vector<std::string>{"ServerID"}));
    // The callback has already clicked OK by now, so both the load and the change are on record.
    const auto requests = m_testSite->SiteManagerRequests("ModifyServer");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->GetNames(),
              (std::vector<std::string>{"ServerID", "DisplayName", "Description", "IP", "TCPPort",
                                        "ExternalIP", "ExternalTCPPort"}));
    EXPECT_EQ(requests[0]->GetGUIDOrNull("ServerID"), m_testSite->ServerID(0));
    EXPECT_EQ(requests[0]->GetString("DisplayName", ""), "Gatehouse");
    // The fallback of -1 tells a port that was sent as 0 from one that is missing in the request.
    EXPECT_EQ(requests[0]->GetInteger("ExternalTCPPort", -1), 0);
    EXPECT_EQ(Row(0)[TQZSiteServersFrame::colName], "Gatehouse") << "refreshed";
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

} // namespace

} // namespace QZSiteServersCCI_test
