/*
 * Exercises the page base class, the wrappers that tie actions and edits to rights, and the tab
 * frame that hosts pages. A page's Save action becomes enabled when a rights refresh has stored a
 * granted right and the page is then marked modified; showing the page disables it again. Closing
 * or leaving a page with Save enabled asks the user, and the answer decides whether the change
 * goes ahead. The tab frame passes these calls on to its active page. The test page logs its calls
 * so that their order can be checked.
 */
#include "uikit/QZControlFrame.h"

#include <QDateEdit>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>

#include <stdexcept>

#include "tests/foundation/DebugLogCapture.h"
#include "tests/uikit/FrameSiteConnectionDouble.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/PageActionHandler.h"
#include "tests/support/QZTestInstalls.h"
#include "uikit/QZVirtualStringTree.h"

namespace QZControlFrame_test {
namespace {

constexpr const char* kChangeRight = "AllAccess/SiteMgr/Servers/Change/Modify";

// A page with a Save action of its own.
class TServerPage : public TQZControlFrame {
  public:
    using TQZControlFrame::TQZControlFrame;
    QAction* Save = new QAction("Save", this);
    int Saves = 0;
    bool FailSave = false;
    std::vector<std::string> Calls;

    // Counts the attempt before it can throw, so a failed save still shows as one in the tests.
    void SaveClick() {
        ++Saves;
        if (FailSave) throw QZException("The server refused the change.");
    }
    // SetSaveAction comes last because it takes over the handler already bound: from then on a
    // trigger reaches SaveClick only when the user has the right. Call it once per page, as a
    // second takeover throws.
    void Bind() {
        Save->setObjectName("SaveAction");
        SetActionExecute(Save, ActionExecuteOf<&TServerPage::SaveClick>(this));
        SetSaveAction(Save, kChangeRight);
    }
    void DoShow() override {
        Calls.push_back("DoShow " + PlainCaption());
        TQZControlFrame::DoShow();
    }
    void DoHide() override { Calls.push_back("DoHide " + PlainCaption()); }
    void DoDeactivate() override { Calls.push_back("DoDeactivate " + PlainCaption()); }
    void RefreshRights() override {
        Calls.push_back("RefreshRights " + PlainCaption());
        TQZControlFrame::RefreshRights();
    }
};

class ControlFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_site = std::make_shared<TFrameSiteConnectionDouble>();
        m_page = CreateControlFrame<TServerPage>(nullptr, "&Servers");
        m_page->Bind();
        m_page->SetSiteConnectionProvider([this] { return m_site; });
    }
    void TearDown() override { delete m_page; }
    TQZTestInstalls m_installs;
    std::shared_ptr<TFrameSiteConnectionDouble> m_site;
    TServerPage* m_page = nullptr;
};

TEST_F(ControlFrameTest, MarkModifiedEnablesSaveOnlyWithTheRight) {
    EXPECT_FALSE(m_page->Save->isEnabled()) << "bound: saved";
    // MarkModified uses the right stored by the last RefreshRights. Before the first refresh
    // nothing is stored as granted, so Save stays off.
    m_page->MarkModified();
    EXPECT_FALSE(m_page->Save->isEnabled()) << "no rights refresh yet";
    m_page->RefreshRights();
    m_page->MarkModified();
    EXPECT_FALSE(m_page->Save->isEnabled()) << "the user lacks the right";

    m_site->Rights = {kChangeRight};
    m_page->RefreshRights();
    EXPECT_TRUE(m_page->HasRightForSave());
    m_page->MarkModified();
    EXPECT_TRUE(m_page->Save->isEnabled());
    m_page->DoShow();
    EXPECT_FALSE(m_page->Save->isEnabled()) << "a page just shown has nothing to save";

    DebugLogCapture log;
    // The right was granted just before, so the false below shows that a throwing check resets it.
    // RefreshRights has to log the error and not let it out, or the test would end here.
    m_site->FailRightCheck = true;
    m_page->RefreshRights();
    EXPECT_FALSE(m_page->HasRightForSave()) << "a failing check takes the right away";
    EXPECT_TRUE(log.Contains("connection lost"));
}

TEST_F(ControlFrameTest, CloseQueryAsksOnlyWithUnsavedChanges) {
    m_site->Rights = {kChangeRight};
    m_page->RefreshRights();
    MessageBoxScript script;
    bool canClose = false;
    m_page->CloseQuery(canClose);
    EXPECT_TRUE(canClose);
    EXPECT_TRUE(script.Boxes.empty()) << "Save disabled: no question";

    // canClose is not reset between rows, so Cancel after the true above and No after Cancel each
    // have to change it. No leaves Save enabled, because dropping the changes does not touch the
    // action.
    struct {
        TModalResult answer;
        bool failSave;
        bool canClose;
        int saves;
        bool saveEnabledAfter;
    } const cases[] = {
        {mrCancel, false, false, 0, true}, // stays
        {mrNo, false, true, 0, true},      // leaves, changes dropped
        {mrYes, false, true, 1, false},    // saved, leaves
        {mrYes, true, false, 1, true},     // the save failed: shown, stays
    };
    for (const auto& c : cases) {
        m_page->Saves = 0;
        m_page->FailSave = c.failSave;
        // Needed for each row: the Yes row that saves leaves the action disabled, and CloseQuery
        // would then ask nothing.
        m_page->MarkModified();
        MessageBoxScript answers;
        answers.Answers = {c.answer};
        m_page->CloseQuery(canClose);
        EXPECT_EQ(canClose, c.canClose) << c.answer << c.failSave;
        EXPECT_EQ(m_page->Saves, c.saves) << c.answer;
        EXPECT_EQ(m_page->Save->isEnabled(), c.saveEnabledAfter) << c.answer;
        ASSERT_GE(answers.Boxes.size(), 1u);
        EXPECT_EQ(answers.Boxes[0].Text, "Would you like to save the changes you have made?");
        EXPECT_EQ(answers.Boxes[0].Buttons, mbYes | mbNo | mbCancel);
        if (c.failSave) {
            ASSERT_EQ(answers.Boxes.size(), 2u);
            EXPECT_EQ(answers.Boxes[1].Text, "The server refused the change.");
        }
    }
}

TEST_F(ControlFrameTest, SaveWithoutTheRightDoesNothing) {
    // Enabling the action by hand skips MarkModified. A disabled QAction ignores trigger, so this
    // is what lets the press reach the handler, where the missing right stops it.
    m_page->Save->setEnabled(true);
    m_page->Save->trigger();
    EXPECT_EQ(m_page->Saves, 0);
}

TEST_F(ControlFrameTest, SiteConnectionPrimaryFallbackAndErrors) {
    auto primary = std::make_shared<TFrameSiteConnectionDouble>();
    m_installs.Set(&SetPrimarySiteConnectionSource, [primary] { return primary; });
    EXPECT_EQ(m_page->GetSiteConnection(), m_site);

    // Without a provider the Try call returns null and the other one throws; the page falls back
    // to the primary only with ffUsePrimaryIfNoSiteConnection set.
    m_page->SetSiteConnectionProvider(nullptr);
    EXPECT_EQ(m_page->TryGetSiteConnection(), nullptr) << "no primary without the flag";
    try {
        m_page->GetSiteConnection();
        FAIL();
    } catch (const EQZControlFrame& e) {
        EXPECT_STREQ(e.what(), "Invalid SiteConnection in TServerPage");
    }
    m_page->Flags = ffUsePrimaryIfNoSiteConnection;
    EXPECT_EQ(m_page->GetSiteConnection(), primary);
    EXPECT_EQ(m_page->SaveStateToQZData()->GetQZData("Flags")->GetStrings(),
              std::vector<std::string>{"ffUsePrimaryIfNoSiteConnection"});
}

TEST_F(ControlFrameTest, CaptionChangesAreReportedOnce) {
    std::vector<std::string> changes;
    m_page->OnCaptionChanged = [&](TQZControlFrame*, const std::string& caption) {
        changes.push_back(caption);
    };
    // The comparison is case-sensitive: the first call repeats the current caption, the second
    // differs only in the letter s, and the third repeats that, so one change is reported.
    // PlainCaption drops the ampersand.
    m_page->SetCaption("&Servers");
    m_page->SetCaption("&servers");
    m_page->SetCaption("&servers");
    EXPECT_EQ(changes, std::vector<std::string>{"&servers"});
    EXPECT_EQ(m_page->PlainCaption(), "servers");
}

TEST_F(ControlFrameTest, ASaveActionIsTakenOverOnce) {
    EXPECT_THROW(m_page->SetSaveAction(m_page->Save, kChangeRight), Exception) << "already taken over";
    QAction bare("Bare");
    try {
        m_page->SetSaveAction(&bare, kChangeRight);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid \"\" action in TServerPage.");
    }
    EXPECT_THROW(m_page->SetSaveAction(nullptr, kChangeRight), Exception);
}

// Wrappers.
TEST(ControlWithRightTest, RightsEnableOrDisableTheControl) {
    auto site = std::make_shared<TFrameSiteConnectionDouble>();
    QToolBar bar;
    QAction action("Delete");
    SetActionExecute(&action, PageHandler(&bar, [] {}));
    IQZToolBarButtonPtr button = CreateQZToolBarButton(nullptr, &action, "", 0);

    // RefreshRightWith takes the connection as an argument, and with null it denies any right that
    // is not empty. RefreshRight asks the provider instead and throws below, where a right is set
    // but no provider is.
    button->RefreshRightWith(nullptr);
    EXPECT_TRUE(button->GetHasRightForThisItem()) << "an empty right is granted without a site connection";
    EXPECT_TRUE(action.isEnabled());

    button->SetRightIDAndRefreshWith("AllAccess/SiteMgr/Servers/Change/Delete", nullptr);
    EXPECT_FALSE(button->GetHasRightForThisItem());
    EXPECT_FALSE(action.isEnabled()) << "no site connection: disabled";
    EXPECT_TRUE(action.isVisible()) << "without the right a control stays visible";

    try {
        button->RefreshRight();
        FAIL();
    } catch (const EQZControlFrameCommon& e) {
        EXPECT_STREQ(e.what(), "Unavailable SiteConnection in TQZToolBarButton");
    }
    button->SetSiteConnectionProvider([site] { return site; });
    site->Rights = {"AllAccess/SiteMgr/Servers/Change/Delete"};
    button->RefreshRight();
    EXPECT_TRUE(action.isEnabled());
    // Hiding also makes the action report itself disabled. Show has to bring back both states
    // without another rights refresh.
    button->Hide();
    EXPECT_FALSE(action.isVisible());
    EXPECT_FALSE(action.isEnabled());
    button->Show();
    EXPECT_TRUE(action.isVisible() && action.isEnabled());
}

TEST(ToolBarButtonTest, FlagsAndTheExceptionGuard) {
    MessageBoxScript script;
    QToolBar bar;
    struct {
        uint32_t flags;
        bool separator, enabled, visible, guarded;
    } const cases[] = {
        {0, false, true, true, true},
        {kButtonSeparator, true, true, true, true},
        {kButtonKeepHandler, false, true, true, false},
        {kButtonStartDisabled, false, false, true, true},
        {kButtonStartHidden, false, false, false, true}, // Qt: a hidden action reports itself disabled
    };
    for (const auto& c : cases) {
        QAction action("Refresh");
        const TQZActionExecute page = PageHandler(&bar, [] { throw QZException("Refresh failed."); });
        SetActionExecute(&action, page);
        auto* tool = new QToolButton(&bar);
        tool->setDefaultAction(&action);
        AppendToOwner(tool, &bar);
        const int before = int(bar.actions().size());
        IQZToolBarButtonPtr button = CreateQZToolBarButton(tool, &action, "", c.flags);
        EXPECT_EQ(int(bar.actions().size()) - before, c.separator ? 1 : 0) << c.flags;
        EXPECT_EQ(button->GetEnabled(), c.enabled) << c.flags;
        EXPECT_EQ(button->GetVisible(), c.visible) << c.flags;
        EXPECT_EQ(GetActionExecute(&action).Code != page.Code, c.guarded) << c.flags;
        // A disabled action does not fire, and the row that keeps its handler would let the
        // exception out of the page's code, so neither is pressed.
        if (c.guarded && c.enabled) {
            script.Boxes.clear();
            EXPECT_NO_THROW(action.trigger());
            ASSERT_EQ(script.Boxes.size(), 1u) << c.flags;
            EXPECT_EQ(script.Boxes[0].Text, "Refresh failed.");
        }
    }
    EXPECT_FALSE(CreateQZToolBarButton(nullptr, nullptr, "", 0)->Execute()) << "no action";
}

TEST(ToolBarButtonTest, ASelectionIsRequiredBeforeThePagesHandlerRuns) {
    MessageBoxScript script;
    TQZVirtualStringTree tree;
    PVirtualNode node = tree.AddChild(nullptr);
    QAction action("Delete");
    int deletes = 0;
    SetActionExecute(&action, PageHandler(&tree, [&] { ++deletes; }));
    IQZToolBarButtonPtr button = CreateQZToolBarButton(nullptr, &action, "", 0);
    button->RequireSelection(&tree);
    // Execute returns true although the page's handler was held back: the result only says that
    // there was an action to trigger.
    EXPECT_TRUE(button->Execute());
    EXPECT_EQ(deletes, 0);
    ASSERT_EQ(script.Boxes.size(), 1u);
    EXPECT_EQ(script.Boxes[0].Type, mtError);
    EXPECT_EQ(script.Boxes[0].Text, "You have to select an item.");

    tree.SetSelected(node, true);
    button->Execute();
    EXPECT_EQ(deletes, 1);
    EXPECT_THROW(button->RequireSelection(&tree), Exception) << "not twice";

    button->SetVisible(false);
    EXPECT_FALSE(button->ExecuteIfVisible());
    EXPECT_EQ(deletes, 1);
}

TEST(DateTimeControlsTest, RoundingToAStep) {
    QLabel label("From:");
    QDateEdit date;
    QTimeEdit time;
    time.setDisplayFormat("HH:mm");
    IQZDateTimeControlsPtr controls = CreateQZDateTimeControls(&label, &date, &time);
    // Day number counted from 30 December 1899, here 45356; at() adds the time as a fraction of
    // the 86400000 milliseconds in a day.
    const TDateTime day = double(QDate(1899, 12, 30).daysTo(QDate(2024, 3, 5)));
    auto at = [day](int h, int m, int s, int ms) {
        return day + (((h * 60 + m) * 60 + s) * 1000 + ms) / 86400000.0;
    };
    // 10:15:42.300 is 36942300 ms, or 615.7 steps of 60000: down gives 615 steps, 10:15, and up
    // gives 616, 10:16. A value already on a step stays put, as 10:15 does with steps of 900000
    // ms, where it is step 41. 23:59:30 rounded up has to carry into the next date.
    struct {
        TDateTime value;
        bool up;
        int64_t step;
        TDateTime expected;
    } const cases[] = {
        {at(10, 15, 42, 300), false, 60000, at(10, 15, 0, 0)},
        {at(10, 15, 42, 300), true, 60000, at(10, 16, 0, 0)},
        {at(10, 15, 0, 0), true, 60000, at(10, 15, 0, 0)},
        {at(10, 15, 0, 0), false, 900000, at(10, 15, 0, 0)},
        {at(23, 59, 30, 0), true, 60000, day + 1},
    };
    for (const auto& c : cases) {
        controls->SetDateTime(c.value);
        if (c.up)
            controls->RoundUpTo(c.step);
        else
            controls->RoundDownTo(c.step);
        // Half a millisecond absorbs the error of fractions held in a double, yet a result one
        // millisecond off still fails.
        EXPECT_NEAR(controls->GetDateTime(), c.expected, 0.5 / 86400000.0) << c.up << " " << c.step;
    }
    int changes = 0;
    QObject* sender = nullptr;
    controls->SetOnChange([&](QObject* s) {
        ++changes;
        sender = s;
    });
    controls->SetDateTime(at(1, 0, 0, 0));
    EXPECT_EQ(changes, 0) << "a value set by code is no change by the user";
    // Setting the edit directly stands in for input by the user. It has to differ from the 1:00
    // set before, since Qt signals only real changes.
    time.setTime(QTime(2, 0));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(sender, &time);
    controls->SetEnabled(false);
    EXPECT_FALSE(label.isEnabled() || date.isEnabled() || time.isEnabled());
}

// Tab frames.
class TabFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_tabs = CreateControlFrame<TQZControlTabFrame>(nullptr, "Site");
        // Two ways to add a page are covered: a ready frame, bound by the test, and a class that
        // the tab frame instantiates itself. Only the first has its Save action taken over.
        m_servers = CreateControlFrame<TServerPage>(nullptr, "&Servers");
        m_servers->Bind();
        m_servers->SetSiteConnectionProvider([this] { return m_site; });
        m_tabs->AddFrame(m_servers, "AllAccess/SiteMgr/Servers/View");
        m_users = static_cast<TServerPage*>(
            m_tabs->AddFrameOfClass(ControlFrameClass<TServerPage>(), "&Users", "AllAccess/SiteMgr/Users")
                ->GetControl([](QWidget* w) { return dynamic_cast<TServerPage*>(w) != nullptr; },
                             "TServerPage"));
        m_tabs->SetSiteConnectionProvider([this] { return m_site; });
        m_site->Rights = {kChangeRight};
        m_tabs->resize(400, 300);
        m_tabs->show();
    }
    // The pages are child widgets on the sheets and are deleted with the tab frame.
    void TearDown() override { delete m_tabs; }
    // A real click on the tab bar takes the user's path, where the page change can still be
    // refused. tabRect needs the frame laid out, hence the resize and show in SetUp.
    void ClickTab(int index) {
        QTabBar* bar = m_tabs->ControlPages->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    std::shared_ptr<TFrameSiteConnectionDouble> m_site = std::make_shared<TFrameSiteConnectionDouble>();
    TQZControlTabFrame* m_tabs = nullptr;
    TServerPage* m_servers = nullptr;
    TServerPage* m_users = nullptr;
};

TEST_F(TabFrameTest, ForwardsToTheActivePageAndAsksCloseQueryOnAPageChange) {
    EXPECT_EQ(m_tabs->GetActiveFrame(), m_servers);
    EXPECT_EQ(m_tabs->GetRightIDs(),
              (std::vector<std::string>{"AllAccess/SiteMgr/Servers/View", "AllAccess/SiteMgr/Users"}));
    EXPECT_EQ(m_tabs->GetTabPages()[1]->GetTabCaption(), "&Users");
    m_servers->Calls.clear();
    // The refresh stores the save right that MarkModified relies on below, and DoShow, which
    // disables Save, has to come before that.
    m_tabs->RefreshRights();
    m_tabs->DoShow();
    EXPECT_EQ(m_servers->Calls, (std::vector<std::string>{"RefreshRights Servers", "DoShow Servers"}));
    EXPECT_TRUE(m_servers->HasRightForSave()) << "the provider reached the page";

    m_servers->MarkModified();
    // Cleared once for both blocks: the exact list after No shows that the cancelled click and the
    // CloseQuery neither deactivated nor hid the page.
    m_servers->Calls.clear();
    {
        MessageBoxScript script;
        script.Answers = {mrCancel};
        ClickTab(1);
        EXPECT_EQ(m_tabs->ControlPages->currentIndex(), 0) << "Cancel keeps the page";
        EXPECT_EQ(script.Boxes.size(), 1u);
        bool canClose = true;
        script.Answers = {mrCancel};
        m_tabs->CloseQuery(canClose);
        EXPECT_FALSE(canClose) << "the tab frame answers with its active page";
    }
    {
        MessageBoxScript script;
        script.Answers = {mrNo};
        ClickTab(1);
        EXPECT_EQ(m_tabs->ControlPages->currentIndex(), 1);
        EXPECT_EQ(m_servers->Calls, (std::vector<std::string>{"DoDeactivate Servers", "DoHide Servers"}));
        // The log of the users page was never cleared, so this also shows that none of its logged
        // calls ran until its tab was opened.
        EXPECT_EQ(m_users->Calls, (std::vector<std::string>{"RefreshRights Users", "DoShow Users"}))
            << "the sheet shown refreshes and shows its page";
    }
    SaveWidgetPng(m_tabs, "TabFrame");
}

TEST_F(TabFrameTest, TabCaptionsAndRightsOfTheTabs) {
    m_tabs->SetFrameTabCaption(m_users, "Operators");
    EXPECT_EQ(m_tabs->ControlPages->tabText(1), "Operators");
    // A child of m_users on the stack: it is destroyed at the end of the test, before TearDown
    // deletes the page, and removes itself from its parent.
    QLabel nested(m_users);
    m_tabs->SetFrameTabCaption(&nested, "Nested");
    EXPECT_EQ(m_tabs->ControlPages->tabText(1), "Operators") << "not directly on a sheet: nothing";

    IQZControlTabPagePtr users = m_tabs->GetTabPages()[1];
    users->RefreshRight();
    EXPECT_FALSE(users->GetEnabled() && m_tabs->ControlPages->isTabEnabled(1));
    m_site->Rights.insert("AllAccess/SiteMgr/Users");
    users->RefreshRight();
    EXPECT_TRUE(m_tabs->ControlPages->isTabEnabled(1));
    // No message script is needed here, as nothing was marked modified and leaving the servers
    // page asks no question.
    users->Activate();
    EXPECT_EQ(m_tabs->GetActiveFrame(), m_users);
    EXPECT_THROW(
        users->GetControl([](QWidget* w) { return qobject_cast<QTabWidget*>(w) != nullptr; }, "TQZTabs"),
        EQZControlFrameCommon);
    IQZDataPtr state = m_tabs->SaveStateToQZData();
    // The state lists tabs by their current caption, so the renamed page is found as Operators.
    EXPECT_TRUE(state->GetQZData("Tabs")->GetQZData("Operators")->GetBoolean("ActivePage", false));
}

} // namespace

} // namespace QZControlFrame_test
