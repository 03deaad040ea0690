// The Clients page against the test site: this client's login (bold) and a second client on the other
// server, the clients-per-server chart, and "Kick User" sending every selected row in one call.
#include "sysconfig/sites/QZSiteClientsCCI.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QSplitter>

#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZSiteClientsCCI_test {
namespace {

class ClientsPageTest : public SitePageFixture {
  protected:
    // The frame needs the connection first, and OwnHostID is set before the rights are refreshed
    // so that the rows can be matched against this client when they are loaded.
    void SetUp() override {
        SitePageFixture::SetUp();
        ConnectAs();
        m_frame.reset(CreateControlFrame<TQZSiteClientsFrame>(nullptr, "Clients"));
        m_frame->OwnHostID = m_client->GetHostID();
        Wire(m_frame.get());
        m_frame->RefreshRights();
        m_frame->DoShow();
    }
    // The frame is wired to the fixture's site, so it is destroyed before the base class takes
    // that down.
    void TearDown() override {
        m_frame.reset();
        SitePageFixture::TearDown();
    }
    // Finds a row by its login name and returns null when there is none, which the kick test uses
    // to prove that a row is gone. Nodes are looked up anew on each call, so a result should not
    // be kept across a refresh.
    PVirtualNode NodeOf(const std::string& login) {
        for (PVirtualNode node : GetAllVSTNodes(m_frame->ControlVST))
            if (m_frame->ControlVST->Text(node, TQZSiteClientsFrame::colLoginName) == login) return node;
        return nullptr;
    }
    // Asks the model for the font of the first column, so the check needs no painting. A row
    // without a font of its own yields a default QFont, which is not bold.
    bool Bold(PVirtualNode node) {
        return m_frame->ControlVST->model()
            ->data(m_frame->ControlVST->IndexOf(node, 0), Qt::FontRole)
            .value<QFont>()
            .bold();
    }
    std::unique_ptr<TQZSiteClientsFrame> m_frame;
};

TEST_F(ClientsPageTest, ListsTheLoginsWithThisClientBoldAndChartsThemPerServer) {
    ASSERT_EQ(m_frame->ControlVST->TotalCount(), 2);
    PVirtualNode own = NodeOf("admin");
    PVirtualNode other = NodeOf("operator");
    ASSERT_TRUE(own && other);
    EXPECT_EQ(m_frame->ControlVST->Text(own, TQZSiteClientsFrame::colUsername), "Administrator");
    EXPECT_EQ(m_frame->ControlVST->Text(own, TQZSiteClientsFrame::colServer), "Test server 1");
    // rfind with position 0 can match only at the start, so this is a prefix test. The port after
    // the colon is not fixed and is left out.
    EXPECT_EQ(m_frame->ControlVST->Text(own, TQZSiteClientsFrame::colAddress).rfind("127.0.0.1:", 0), 0u);
    // The login time differs from run to run, so only the length of its text is checked.
    EXPECT_EQ(m_frame->ControlVST->Text(own, TQZSiteClientsFrame::colLoginTime).size(), 19u);
    EXPECT_EQ(m_frame->ControlVST->Text(other, TQZSiteClientsFrame::colAddress), "127.0.0.1:50123");
    EXPECT_EQ(m_frame->ControlVST->Text(other, TQZSiteClientsFrame::colClientVersion), "2.0.0.7");
    EXPECT_EQ(m_frame->ControlVST->Text(other, TQZSiteClientsFrame::colServer), "Test server 2");
    EXPECT_TRUE(Bold(own));
    EXPECT_FALSE(Bold(other));
    EXPECT_EQ(m_frame->ClientsChart->LegendTexts(),
              (std::vector<std::string>{"Test server 1", "Test server 2"}));
    // One login on each of the two servers gives the values 1 and 1, in the order of the legend
    // texts above.
    EXPECT_EQ(m_frame->ClientsChart->Series(0).Values, (std::vector<double>{1, 1}));
    m_frame->resize(900, 560);
    m_frame->show();
    // The splitter has its real sizes only after the shown frame has been laid out, so the events
    // run before they are read.
    QApplication::processEvents();
    const QList<int> sizes = m_frame->ControlListSplitter->sizes();
    ASSERT_EQ(sizes.size(), 2);
    // One pixel of difference is allowed because an odd height cannot be split evenly.
    EXPECT_LE(std::abs(sizes[0] - sizes[1]), 1) << "the chart takes half the height";
    SaveWidgetPng(m_frame.get(), "site-clients-page");

    m_frame->DoHide();
    EXPECT_TRUE(m_frame->ClientsChart->LegendTexts().empty());
}

TEST_F(ClientsPageTest, KickWithoutASelectionSaysSoAndSendsNothing) {
    // Makes the empty selection certain, whatever loading the page has left selected.
    m_frame->ControlVST->clearSelection();
    ExecuteAction(m_frame->KickAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "You have to select a user");
    EXPECT_TRUE(m_testSite->SiteManagerRequests("KickUsers").empty());
}

TEST_F(ClientsPageTest, KickSendsEverySelectedRowInOneCallInSelectionOrder) {
    PVirtualNode own = NodeOf("admin");
    PVirtualNode other = NodeOf("operator");
    // Cancel sends nothing.
    m_frame->ControlVST->SetSelected(other, true);
    // Boxes are answered from this list, so the answer has to be set before the action that asks.
    m_boxes.Answers = {mrCancel};
    ExecuteAction(m_frame->KickAction);
    ASSERT_EQ(m_boxes.Boxes.size(), 1u);
    EXPECT_EQ(m_boxes.Boxes[0].Text, "Are you sure you want to kick the selected user(s) from the site?");
    EXPECT_TRUE(m_testSite->SiteManagerRequests("KickUsers").empty());

    // The operator selected first, then this client.
    m_frame->ControlVST->SetSelected(own, true);
    // The operator's row is still selected from the cancelled attempt, so this kick covers two
    // rows.
    m_boxes.Answers = {mrOk};
    ExecuteAction(m_frame->KickAction);
    const auto requests = m_testSite->SiteManagerRequests("KickUsers");
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<IQZDataPtr> logins = requests[0]->GetQZData("Logins")->GetQZDatas();
    // Two entries inside the one request show that the rows are not sent call by call.
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0]->GetNames(), (std::vector<std::string>{"HostID", "UserID"}));
    EXPECT_EQ(logins[0]->GetGUIDOrNull("HostID"), TQZTestSite::OtherClientHostID());
    EXPECT_EQ(logins[0]->GetGUIDOrNull("UserID"), kQZTestServerOperatorUserID);
    // The list shows this client's row as well, but here the order of selecting counts: the
    // operator was selected first and is entry 0, this client is entry 1.
    EXPECT_EQ(logins[1]->GetGUIDOrNull("HostID"), m_client->GetHostID());
    // Refreshed: the kicked operator is gone.
    EXPECT_EQ(m_frame->ControlVST->TotalCount(), 1);
    EXPECT_FALSE(NodeOf("operator"));
}

} // namespace

} // namespace QZSiteClientsCCI_test
