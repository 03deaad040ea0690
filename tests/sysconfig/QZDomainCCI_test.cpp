// The Domain page against the test site: the layout of the diagram (box widths, padding growth, levels,
// centring), the servers' order and shortened names, which buttons a selection enables, and the delete and
// extraction calls with their questions, as the test site's domain administration answers them.
#include "sysconfig/sites/QZDomainCCI.h"

#include <QAction>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "foundation/QZCrypto.h"
#include "sysconfig/sites/QZServerDialogs.h"
#include "testserver/QZTestDomain.h"
#include "testserver/QZTestDomainAdmin.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDomainCCI_test {
namespace {

// Builds the answer the domain page loads for one site. Children are hung on it afterwards with
// AddTestDomainChild, and an empty server list gives a site without servers.
IQZDataPtr SiteForm(const TGUID& siteID, const TGUID& parentID, const std::string& name,
                    const std::vector<std::string>& servers) {
    IQZDataPtr form = TestDomainSiteForm(siteID, parentID, name, "");
    for (size_t i = 0; i < servers.size(); ++i) {
        IQZDataPtr server = CreateQZData();
        // The ID comes from the position, counted from 1, so a test can work out which entry a
        // server came from even when names repeat.
        const TGUID serverID = TestDomainServerID(siteID, int32_t(i + 1));
        server->SetGUID("ServerID", serverID);
        server->SetString("DisplayName", servers[i]);
        // The first name in the list becomes the master server.
        server->SetBoolean("Master", i == 0);
        // Keyed by ID, not by name, so servers with equal display names stay separate entries.
        form->GetQZData("Servers")->SetQZData(GUIDToName(serverID), server);
    }
    return form;
}

class DomainPageTest : public SitePageFixture {
  protected:
    // The base fixture has to run first, because the administration content and the test admin are
    // both set up on its m_testSite.
    void SetUp() override {
        SitePageFixture::SetUp();
        m_testSite->Security().AddAdministrationContent();
        m_admin = std::make_unique<TQZTestDomainAdmin>(*m_testSite);
    }
    // The page goes first, while the connection it was opened on still stands. The admin that
    // answers its requests is dropped last.
    void TearDown() override {
        m_frame.reset();
        SitePageFixture::TearDown();
        m_admin.reset();
    }
    // Connects and shows the page. Null rights are handed on to ConnectAs as they are. The frame
    // is sized and shown before DoShow, because the layout depends on the width of the viewport.
    // Test site answers must therefore be set before this call.
    void Open(const std::vector<std::string>* rights = nullptr, int width = 900, int height = 420) {
        ConnectAs(rights);
        m_frame.reset(CreateControlFrame<TQZDomainFrame>(nullptr, "Domain"));
        Wire(m_frame.get());
        m_frame->resize(width, height);
        m_frame->show();
        QApplication::processEvents();
        m_frame->RefreshRights();
        m_frame->DoShow();
    }
    // Searches the drawn tree depth first and returns null when no domain is loaded or the ID is
    // not in it. The pointer is borrowed from the frame, so the tests look it up again after each
    // refresh.
    TQZDomainDrawSite* Box(const TGUID& siteID) {
        // The type is spelled out as std::function because the lambda calls itself through this
        // variable, which auto would not allow.
        std::function<TQZDomainDrawSite*(TQZDomainDrawSite&)> find =
            [&](TQZDomainDrawSite& site) -> TQZDomainDrawSite* {
            if (site.ID() == siteID) return &site;
            for (const auto& child : site.DrawChildren())
                if (auto* found = find(*child)) return found;
            return nullptr;
        };
        return m_frame->Domain() ? find(*m_frame->Domain()) : nullptr;
    }
    // Clicks the middle of the site's box; box coordinates are used directly as image coordinates.
    // A failed assertion here leaves only this helper, so the calling test carries on with the
    // selection it had.
    void Click(const TGUID& siteID) {
        TQZDomainDrawSite* box = Box(siteID);
        ASSERT_TRUE(box);
        QTest::mouseClick(m_frame->DomainImage, Qt::LeftButton, {},
                          QPoint((box->Left + box->Right) / 2, (box->Top + box->Bottom) / 2));
    }
    // The viewport's width excludes the scroll area's border and a visible vertical scroll bar, so
    // it is the width the diagram can really use.
    int ClientWidth() { return m_frame->DomainScrollBox->viewport()->width(); }
    // The texts of the message boxes recorded since m_boxes.Boxes was last cleared, in the order
    // they appeared.
    std::vector<std::string> Questions() {
        std::vector<std::string> texts;
        for (const auto& box : m_boxes.Boxes)
            texts.push_back(box.Text);
        return texts;
    }

    std::unique_ptr<TQZTestDomainAdmin> m_admin;
    std::unique_ptr<TQZDomainFrame> m_frame;
};

// ---------------------------------------------------------------------------------------------------------
// Layout.

TEST_F(DomainPageTest, OneSiteWithOneServerIsABoxOf72Centred) {
    // The one-letter name fits its box, so the padding has no reason to leave its starting value
    // of 20.
    m_testSite->SetDomainAnswer(SiteForm(m_testSite->SiteID(), GUID_NULL, "A", {"S"}));
    Open();
    TQZDomainDrawSite* box = Box(m_testSite->SiteID());
    ASSERT_TRUE(box);
    EXPECT_EQ(m_frame->ServerPadding(), 20);
    // One server slot is twice the padding plus 32: 2 * 20 + 32 = 72.
    EXPECT_EQ(box->BoxWidth, 72);
    // The box plus a margin of 16 on either side: 72 + 32 = 104.
    EXPECT_EQ(box->MinWidth, 104);
    EXPECT_EQ(box->SubtreeWidth, 104);
    EXPECT_EQ(box->Left, (ClientWidth() - 104) / 2 + 16) << "centred in the view";
    EXPECT_EQ(box->Top, 16);
    // The box is 72 high from its top at 16. With 16 more below it, one level takes 104, which is
    // the step between levels in the test of the levels.
    EXPECT_EQ(box->Bottom, 88);
}

TEST_F(DomainPageTest, LongNamesGrowThePaddingOnlyWhileTheDiagramFits) {
    std::string longName;
    for (int i = 0; i < 4; ++i)
        longName += "A site name far too long for any box of this diagram ";
    // Each row gives the number of servers and the width the frame is resized to; the expected
    // padding is worked out from the viewport that results.
    struct Row {
        int Servers;
        int ViewWidth;
    };
    // One server: the padding reaches 40 with room to spare. Five servers: the diagram (10 p + 192 wide)
    // reaches the view's width first, and the padding steps back once.
    for (const Row& row : {Row{1, 900}, Row{5, 520}, Row{5, 460}}) {
        std::vector<std::string> servers(size_t(row.Servers), "Srv");
        m_testSite->SetDomainAnswer(SiteForm(m_testSite->SiteID(), GUID_NULL, longName, servers));
        // Only the first row opens the page. Later rows reuse it, so the resize and refresh below
        // must bring the layout up to date.
        if (!m_site) Open(nullptr, row.ViewWidth);
        m_frame->resize(row.ViewWidth, 420);
        // Lets the resize reach the scroll area before the refresh measures it.
        QApplication::processEvents();
        ExecuteAction(m_frame->RefreshAction);
        const int client = ClientWidth();
        int expected = 20; // the largest padding up to 40 whose diagram is narrower than the view
        // Tries the next padding before taking it. With five servers and a client width of 460,
        // padding 26 needs 10 * 26 + 192 = 452 and fits, while 27 needs 462 and does not, so 26 is
        // expected.
        while (expected < 40 && row.Servers * (2 * (expected + 1) + 32) + 32 < client)
            ++expected;
        EXPECT_EQ(m_frame->ServerPadding(), expected) << row.Servers << " servers, view " << client;
        // Strictly less: a diagram exactly as wide as the view already counts as too wide.
        EXPECT_LT(m_frame->FullWidth(), client) << row.Servers;
    }
    // Short names leave the padding at 20.
    m_testSite->SetDomainAnswer(
        SiteForm(m_testSite->SiteID(), GUID_NULL, "North", {"A", "B", "C", "D", "E"}));
    // The last row left a larger padding behind, so this also shows that a refresh starts again
    // from 20 instead of keeping the grown value.
    ExecuteAction(m_frame->RefreshAction);
    EXPECT_EQ(m_frame->ServerPadding(), 20);
}

TEST_F(DomainPageTest, ALeafWithoutServersAndTheLevels) {
    const TGUID child{0x0D0A5001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    const TGUID empty{0x0D0A5002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    IQZDataPtr root = SiteForm(m_testSite->SiteID(), GUID_NULL, "North", {"A", "B", "C"});
    AddTestDomainChild(*root, SiteForm(child, m_testSite->SiteID(), "Child", {"C1"}));
    AddTestDomainChild(*root, SiteForm(empty, m_testSite->SiteID(), "Empty", {}));
    m_testSite->SetDomainAnswer(root);
    Open();
    TQZDomainDrawSite* leaf = Box(empty);
    ASSERT_TRUE(leaf);
    // No servers means no slots, so the box has no width and the subtree is just the two margins,
    // 16 + 16 = 32.
    EXPECT_EQ(leaf->BoxWidth, 0);
    EXPECT_EQ(leaf->SubtreeWidth, 32);
    // The second level starts 104 below the first and keeps the same offsets inside it, so the box
    // runs from 120 to 192.
    EXPECT_EQ(leaf->Top, 104 + 16);
    EXPECT_EQ(leaf->Bottom, 104 + 88);
    // A site without servers never fits its name, so the padding grew as far as the view allows.
    EXPECT_GT(m_frame->ServerPadding(), 20);
    // The slot is taken from the padding the page really chose. At padding 40 it is 112, making
    // the root's box 336 wide and its subtree 368.
    const int slot = 2 * m_frame->ServerPadding() + 32;
    TQZDomainDrawSite* top = Box(m_testSite->SiteID());
    EXPECT_EQ(top->BoxWidth, 3 * slot);
    EXPECT_EQ(top->SubtreeWidth, 3 * slot + 32);
    EXPECT_EQ(Box(child)->SubtreeWidth, slot + 32);
    // The root is wider than its children: the gap shares the rest on both sides of each child.
    const int gap = (top->MinWidth - (slot + 32 + 32)) / 4;
    // Left is the edge of the box itself; taking off the margin gives the start of the root's
    // subtree, from which the children are placed.
    const int rootX = top->Left - 16;
    EXPECT_EQ(Box(child)->Left, rootX + gap + 16);
    // Past the first child and its two gaps, then the leaf's own gap and margin. At gap 48 that is
    // 48 + 144 + 48 + 48 + 16 = 304 from the root's start.
    EXPECT_EQ(leaf->Left, rootX + gap + (slot + 32) + gap + gap + 16);
    // Two levels need 208, but the picture is never shorter than the viewport, so it covers the
    // visible area.
    EXPECT_EQ(m_frame->DomainImage->Picture.height(),
              std::max(2 * 104, m_frame->DomainScrollBox->viewport()->height()));
}

TEST_F(DomainPageTest, ServersAreSortedByNameKeepingEqualNamesInArrivalOrder) {
    // The site is loaded on its own, without opening the page, since sorting happens while the
    // form is read.
    auto site = std::make_shared<TQZDomainDrawSite>();
    IQZDataPtr form =
        SiteForm(m_testSite->SiteID(), GUID_NULL, "North", {"Server c", "Server a", "Server b", "Server a"});
    site->LoadFromQZData(*form);
    std::vector<std::pair<std::string, TGUID>> order;
    for (const auto& server : site->DrawServers()) {
        std::string name;
        TGUID id;
        server->GetDisplayName(name);
        server->GetServerID(id);
        order.emplace_back(name, id);
    }
    const TGUID siteID = m_testSite->SiteID();
    // The IDs tell the two servers named "Server a" apart: they arrived second and fourth and must
    // stay in that order.
    EXPECT_EQ(order,
              (std::vector<std::pair<std::string, TGUID>>{{"Server a", TestDomainServerID(siteID, 2)},
                                                          {"Server a", TestDomainServerID(siteID, 4)},
                                                          {"Server b", TestDomainServerID(siteID, 3)},
                                                          {"Server c", TestDomainServerID(siteID, 1)}}));
}

TEST_F(DomainPageTest, NamesAreShortenedWithDotsToTheirSlot) {
    QFont font = QApplication::font();
    font.setPointSize(7);
    const QFontMetrics metrics(font);
    struct Row {
        std::string Text;
        int Width;
        bool Shortened;
    };
    // The last two rows mark the limit: a text needs 2 pixels to spare, so a slot of its exact
    // width already shortens it. The one-letter row shows that no dots are added when the slot is
    // far too narrow.
    const std::vector<Row> rows{{"Gate", 72, false},
                                {"Container terminal archive server", 72, true},
                                {"W", 1, false},
                                {"Harbour gate", metrics.horizontalAdvance("Harbour gate") + 2, false},
                                {"Harbour gate", metrics.horizontalAdvance("Harbour gate"), true}};
    for (const Row& row : rows) {
        std::string text = row.Text;
        // A value no row expects, so an offset that was never written would show up.
        int offset = -99;
        ShortenTextToWidth(metrics, text, row.Width, offset);
        const int width = metrics.horizontalAdvance(QString::fromStdString(text));
        EXPECT_EQ(text.ends_with("..."), row.Shortened) << row.Text << " in " << row.Width;
        if (row.Shortened) {
            EXPECT_LE(width, row.Width - 2) << row.Text;
            // Without its three dots, the shortened text must still be the beginning of the
            // original.
            EXPECT_TRUE(row.Text.starts_with(text.substr(0, text.size() - 3))) << text;
        }
        // Centred by the width of the text as it was left. The offset is negative when the text is
        // wider than its slot, as for the single letter in 1 pixel.
        EXPECT_EQ(offset, (row.Width - width) / 2) << row.Text;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Selection and buttons.

TEST_F(DomainPageTest, TheSelectionDecidesTheButtons) {
    // Both settings come before Open, which loads the tree: a parent above the connected site and
    // a child below it.
    m_admin->SetConnectedSiteParent(true);
    m_admin->SetLongNamesSite(true);
    Open();
    struct Row {
        TGUID Site;
        bool Add, Delete;
        const char* What;
    };
    // Adding needs the connected site itself. Deleting works for its child and, as an extraction,
    // for the connected site when it has a parent; the parent offers neither.
    const std::vector<Row> rows{
        {m_testSite->SiteID(), true, true, "the connected site, which has a parent"},
        {kQZTestLongNamesSiteID, false, true, "a child of the connected site"},
        {kQZTestDomainParentSiteID, false, false, "the parent"},
    };
    for (const Row& row : rows) {
        Click(row.Site);
        EXPECT_TRUE(Box(row.Site)->Selected) << row.What;
        EXPECT_EQ(m_frame->AddSiteAction->isEnabled(), row.Add) << row.What;
        EXPECT_EQ(m_frame->DeleteSiteAction->isEnabled(), row.Delete) << row.What;
    }
    SaveWidgetPng(m_frame.get(), "domain-page");
    // Empty space selects nothing and disables both.
    QTest::mouseClick(m_frame->DomainImage, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(m_frame->AddSiteAction->isEnabled());
    EXPECT_FALSE(m_frame->DeleteSiteAction->isEnabled());
    // The last row selected the parent, so this shows that the click cleared the old selection and
    // not just the buttons.
    EXPECT_FALSE(Box(kQZTestDomainParentSiteID)->Selected);
}

TEST_F(DomainPageTest, FramesAndCursorFollowTheMouse) {
    Open();
    TQZDomainDrawSite* box = Box(m_testSite->SiteID());
    ASSERT_TRUE(box);
    const QPoint inside((box->Left + box->Right) / 2, (box->Top + box->Bottom) / 2);
    // Reads the picture anew on each call, one pixel inside the left edge at mid height, where the
    // frame is drawn and no name gets in the way.
    const auto border = [&] { return m_frame->DomainImage->Picture.pixelColor(box->Left + 1, inside.y()); };
    EXPECT_EQ(border(), QColor(0x40, 0x40, 0x40));
    QTest::mouseMove(m_frame->DomainImage, inside);
    QApplication::processEvents();
    EXPECT_EQ(border(), QColor(Qt::red));
    EXPECT_EQ(m_frame->DomainImage->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(m_frame->DomainImage, Qt::LeftButton, {}, inside);
    // The pointer has to leave the box first, because the red frame under the mouse would hide the
    // colour of the selection.
    QTest::mouseMove(m_frame->DomainImage, QPoint(1, 1));
    QApplication::processEvents();
    EXPECT_EQ(border(), QColor(0x80, 0, 0)) << "selected";
    EXPECT_EQ(m_frame->DomainImage->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(DomainPageTest, ADeleteButtonWithoutItsRightStaysDisabled) {
    m_admin->SetLongNamesSite(true);
    // Viewing and adding are granted but deleting is not. The child selected next would otherwise
    // enable the delete button.
    const std::vector<std::string> rights{"AllAccess/Domain/View", "AllAccess/Domain/Change/Add"};
    Open(&rights);
    Click(kQZTestLongNamesSiteID);
    EXPECT_FALSE(m_frame->DeleteSiteAction->isEnabled());
    Click(m_testSite->SiteID());
    EXPECT_TRUE(m_frame->AddSiteAction->isEnabled());
}

// ---------------------------------------------------------------------------------------------------------
// Deleting and extracting.

struct DeleteRow {
    TQZTestNotifyAnswer Notify;
    std::deque<TModalResult> Answers;
    size_t Questions;
    bool Deleted;
    const char* What;
};

TEST_F(DomainPageTest, DeletingAChildSiteNotifiesItThenDeletesItFromTheConfiguration) {
    const std::vector<DeleteRow> rows{
        {TQZTestNotifyAnswer::Success, {mrNo}, 1, false, "No to the first question"},
        {TQZTestNotifyAnswer::NoSuccess, {mrYes, mrNo}, 2, false, "not notified, No"},
        {TQZTestNotifyAnswer::Failure, {mrYes, mrYes}, 2, true, "the notification failed, Yes"},
        {TQZTestNotifyAnswer::Success, {mrYes}, 1, true, "notified"},
    };
    m_admin->SetLongNamesSite(true);
    Open();
    const std::string name = "Regional operations centre of the northern harbour district";
    for (const DeleteRow& row : rows) {
        SCOPED_TRACE(row.What);
        // Clears the recorded requests and brings the child back after a row that deleted it;
        // otherwise the last row would find neither a box to click nor a count of one.
        m_admin->Reset();
        m_admin->SetNotifyAnswer(row.Notify);
        ExecuteAction(m_frame->RefreshAction);
        Click(kQZTestLongNamesSiteID);
        // Cleared after the refresh and the click, so that only questions asked by the deletion
        // are compared.
        m_boxes.Boxes.clear();
        m_boxes.Answers = row.Answers;
        ExecuteAction(m_frame->DeleteSiteAction);
        std::vector<std::string> expected{"Are you sure you want to delete the selected child site?\r\n(" +
                                          name + ")"};
        if (row.Questions == 2)
            expected.push_back("Unable to notify child site. Do you want to delete from configuration?\r\n(" +
                               name + ")");
        EXPECT_EQ(Questions(), expected);
        // The child is notified as soon as the first question is answered with Yes, whatever
        // becomes of the second. A No sends nothing at all.
        EXPECT_EQ(m_admin->Requests("RemoteDeleteSubSite").size(), row.Answers.front() == mrYes ? 1u : 0u);
        const auto deletes = m_admin->Requests("DeleteSubSite");
        // An assertion, not an expectation, because the first request is read by index below.
        ASSERT_EQ(deletes.size(), row.Deleted ? 1u : 0u);
        if (row.Deleted) {
            EXPECT_EQ(deletes[0]->GetGUIDOrNull("SiteID"), kQZTestLongNamesSiteID);
            EXPECT_EQ(deletes[0]->GetGUIDOrNull("ParentID"), m_testSite->SiteID());
            EXPECT_FALSE(Box(kQZTestLongNamesSiteID)) << "refreshed";
        } else {
            EXPECT_TRUE(Box(kQZTestLongNamesSiteID));
        }
    }
}

TEST_F(DomainPageTest, TheConnectedSiteIsExtractedFromItsParent) {
    // The percent signs must come through unchanged in both questions; a name used as a format
    // string would be altered.
    m_testSite->SetSiteInfo("Harbour %s 100%", "");
    m_admin->SetConnectedSiteParent(true);
    // An unsuccessful notification brings up the second question, and its Yes extracts the site
    // from the configuration all the same.
    m_admin->SetNotifyAnswer(TQZTestNotifyAnswer::NoSuccess);
    Open();
    Click(m_testSite->SiteID());
    m_boxes.Answers = {mrYes, mrYes};
    ExecuteAction(m_frame->DeleteSiteAction);
    EXPECT_EQ(Questions(),
              (std::vector<std::string>{
                  "Are you sure you want to extract this site from domain?\r\n(Harbour %s 100%)",
                  "Unable to notify parent site. Do you want to extract this site from configuration?"
                  "\r\n(Harbour %s 100%)"}));
    ASSERT_EQ(m_admin->Requests("RemoteExtractFromParentSite").size(), 1u);
    const auto extracts = m_admin->Requests("ExtractFromParentSite");
    ASSERT_EQ(extracts.size(), 1u);
    EXPECT_EQ(extracts[0]->GetGUIDOrNull("SiteID"), m_testSite->SiteID());
    EXPECT_EQ(extracts[0]->GetGUIDOrNull("ParentID"), kQZTestDomainParentSiteID);
    ASSERT_TRUE(m_frame->Domain());
    // Before the extraction the parent was the root of the tree, so the refreshed tree must now
    // start at the connected site.
    EXPECT_EQ(m_frame->Domain()->ID(), m_testSite->SiteID()) << "the connected site is a root now";
}

TEST_F(DomainPageTest, TheRootAndNothingSelectedAreRefused) {
    Open();
    Click(m_testSite->SiteID());
    EXPECT_TRUE(m_frame->AddSiteAction->isEnabled());
    EXPECT_FALSE(m_frame->DeleteSiteAction->isEnabled()) << "the root has no parent";
    // Called directly because the action is disabled; the method has to refuse the root by itself.
    m_frame->DeleteSite();
    EXPECT_EQ(Questions(), (std::vector<std::string>{"Invalid site selection"}));

    m_boxes.Boxes.clear();
    m_frame->SelectSite(GUID_NULL);
    // A disabled action does not trigger, so it is enabled by hand to reach the check for an empty
    // selection.
    m_frame->DeleteSiteAction->setEnabled(true);
    ExecuteAction(m_frame->DeleteSiteAction);
    EXPECT_EQ(Questions(), (std::vector<std::string>{"You have to select a site before deleting."}));
    // Both refusals must end before any request is sent.
    EXPECT_TRUE(m_admin->Requests("DeleteSubSite").empty());
    EXPECT_TRUE(m_admin->Requests("ExtractFromParentSite").empty());
}

TEST_F(DomainPageTest, AddSiteSendsTheDigestAndShowsTheNewSite) {
    Open();
    Click(m_testSite->SiteID());
    const std::string password = m_testSite->AdminPassword();
    // Registered before the action runs, because the dialog is filled in and closed while
    // ExecuteAction is still under way.
    WhenShown<TQZDialogForm>([password](TQZDialogForm* shown) {
        auto* dialog = static_cast<TQZAddServerDialog*>(shown);
        EXPECT_EQ(dialog->windowTitle(), "Add Site");
        // The port is left at its default, and the request below must carry the same number.
        EXPECT_EQ(dialog->PortEdit->value(), 53540);
        dialog->AddressEdit->setText("10.1.2.3");
        dialog->PasswordEdit->setText(QString::fromStdString(password));
        dialog->OKButton->click();
    });
    ExecuteAction(m_frame->AddSiteAction);
    const auto requests = m_admin->Requests("AddSubSite");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->GetString("LoginName", ""), "admin");
    // The request carries the RIPEMD-160 digest of the password, not the text typed into the
    // dialog.
    EXPECT_EQ(requests[0]->GetString("Password", ""), TQZRMD160::Hash(password));
    EXPECT_EQ(requests[0]->GetInteger("TCPPort", 0), 53540);
    ASSERT_TRUE(m_frame->Domain());
    ASSERT_EQ(m_frame->Domain()->DrawChildren().size(), 1u);
    EXPECT_EQ(m_frame->Domain()->DrawChildren()[0]->Name(), "Added site 1");
    // A successful addition finishes without any message box.
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

} // namespace

} // namespace QZDomainCCI_test
