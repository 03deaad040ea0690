/*
 * Exercises a list page with a tool bar: which buttons the user's rights enable, how the bar and
 * the panel are sized, and what the builder calls for combo boxes, labels and spin edits produce.
 * The page class logs each press that reaches a handler, so a press held back leaves no entry. The
 * fixture gives the page a connection double and refreshes the rights once; later changes to the
 * double show only after another refresh.
 */
#include "uikit/QZControlBarFrame.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QTimeEdit>
#include <QToolBar>

#include "tests/uikit/FrameSiteConnectionDouble.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/PageActionHandler.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "tests/support/QZTestWait.h"

namespace QZControlBarFrame_test {
namespace {

// A server list page as the site manager builds it.
class TServerListPage : public TQZControlListManagerPanelFrame {
  public:
    TServerListPage(const std::string& caption, QWidget* parent)
        : TQZControlListManagerPanelFrame(caption, parent) {
        // The handlers must be in place before the buttons are created, because a button puts its
        // own guard in front of the handler the action has at that moment. The inner lambda copies
        // action, as the loop variable is gone when a press arrives.
        for (auto* action : {Refresh, Add, Edit, Delete, SaveAll})
            SetActionExecute(action, PageHandler(this, [this, action] {
                                 Pressed.push_back(action->text().toStdString());
                             }));
        RefreshButton = AddActionButtonWithRight(Refresh, "AllAccess/SiteMgr/Servers/View", kButtonSeparator);
        AddButton = AddActionButtonWithRight(Add, "AllAccess/SiteMgr/Servers/Change/Add");
        EditButton = AddActionButtonWithRight(Edit, "AllAccess/SiteMgr/Servers/Change/Modify");
        DeleteButton = AddActionButtonWithRight(Delete, "AllAccess/SiteMgr/Servers/Change/Delete");
        // The check looks at the selection of ControlVST when the button is pressed, so the nodes
        // can be added further down.
        DeleteButton->RequireSelectionWithMessage("You have to select a server before deleting.", ControlVST);
        HelpButton = AddActionButton(Help);
        Filter = AddEdit("", 100, kEditSeparator);
        // The value counts days from 30 December 1899, so 45356.5 is noon on 5 March 2024.
        Period = AddDateTimeControls("From:", 0, nullptr, 45356.5);
        SetSaveAction(SaveAll, "AllAccess/SiteMgr/Servers/Change/Modify");
        AddVSTColumn(ControlVST, "Name", 150, 40, kDefaultColumnOptions);
        AddVSTColumn(ControlVST, "Address", 150, 40, kDefaultColumnOptions);
        InitVirtualTree(ControlVST, 0);
        for (const auto& [name, address] : {std::pair{"Gate", "10.0.0.2"}, {"Yard", "10.0.0.3"}}) {
            PVirtualNode node = AddVSTNode(ControlVST, nullptr, amAddChildLast);
            ControlVST->SetText(node, 0, name);
            ControlVST->SetText(node, 1, address);
        }
    }
    QAction* Refresh = new QAction("Refresh", MainActionList);
    QAction* Add = new QAction("Add", MainActionList);
    QAction* Edit = new QAction("Edit", MainActionList);
    QAction* Delete = new QAction("Delete", MainActionList);
    QAction* Help = new QAction("Help", MainActionList);
    QAction* SaveAll = new QAction("Save", MainActionList);
    IQZToolBarButtonPtr RefreshButton, AddButton, EditButton, DeleteButton, HelpButton;
    QLineEdit* Filter = nullptr;
    IQZDateTimeControlsPtr Period;
    std::vector<std::string> Pressed;
};

class ListPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_site->Rights = {"AllAccess/SiteMgr/Servers/View", "AllAccess/SiteMgr/Servers/Change/Modify"};
        m_page = CreateControlFrame<TServerListPage>(nullptr, "Servers");
        m_page->SetSiteConnectionProvider([this] { return m_site; });
        m_page->resize(640, 400);
        m_page->show();
        // Refreshing needs the provider set above, as a button with a right but no connection
        // source throws. RefreshRights then stores whether the user may save, and DoShow comes
        // last and leaves Save disabled.
        for (const auto& control : m_page->ToolBarControls)
            if (auto withRight = std::dynamic_pointer_cast<IQZControlWithRight>(control))
                withRight->RefreshRight();
        m_page->RefreshRights();
        m_page->DoShow();
    }
    // The provider captures the fixture and reads m_site, so the page goes first; m_site is
    // destroyed only after TearDown.
    void TearDown() override { delete m_page; }
    std::shared_ptr<TFrameSiteConnectionDouble> m_site = std::make_shared<TFrameSiteConnectionDouble>();
    TServerListPage* m_page = nullptr;
};

TEST_F(ListPageTest, ButtonsFollowTheUsersRights) {
    EXPECT_TRUE(m_page->Refresh->isEnabled());
    EXPECT_FALSE(m_page->Add->isEnabled()) << "the user lacks .../Change/Add";
    EXPECT_TRUE(m_page->Edit->isEnabled());
    EXPECT_FALSE(m_page->Delete->isEnabled());
    EXPECT_TRUE(m_page->Help->isEnabled()) << "a button without a right is always granted";
    EXPECT_TRUE(m_page->Add->isVisible()) << "without the right a button stays visible";
    EXPECT_FALSE(m_page->SaveAll->isEnabled());
    m_page->MarkModified();
    EXPECT_TRUE(m_page->SaveAll->isEnabled()) << "the user may change servers";
    SaveWidgetPng(m_page, "ServerListPage");

    // The inserted right has no effect on the action until its button is refreshed. The first
    // press then meets an empty selection and ends in a message box, the second gets through, so
    // Pressed holds one Delete.
    m_site->Rights.insert("AllAccess/SiteMgr/Servers/Change/Delete");
    m_page->DeleteButton->RefreshRight();
    MessageBoxScript script;
    m_page->Delete->trigger();
    ASSERT_EQ(script.Boxes.size(), 1u);
    EXPECT_EQ(script.Boxes[0].Text, "You have to select a server before deleting.");
    ShowAndSelectNode(m_page->ControlVST, m_page->ControlVST->GetFirst());
    m_page->Delete->trigger();
    m_page->Refresh->trigger();
    EXPECT_EQ(m_page->Pressed, (std::vector<std::string>{"Delete", "Refresh"}));

    // A new provider reaches every button.
    auto other = std::make_shared<TFrameSiteConnectionDouble>();
    // The lambda holds its own reference to the second double, which was given no rights, so
    // Refresh turns off when its button is refreshed.
    m_page->SetSiteConnectionProvider([other] { return other; });
    m_page->RefreshButton->RefreshRight();
    EXPECT_FALSE(m_page->Refresh->isEnabled());
}

TEST_F(ListPageTest, LayoutOfTheToolBarAndThePanel) {
    EXPECT_EQ(m_page->MainToolBar->width(), m_page->ControlBar->contentsRect().width());
    m_page->StretchMainToolbarToFrameWidth = false;
    const int width = m_page->MainToolBar->width();
    m_page->resize(900, 400);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_page->width() == 900; }, qztest::kHangGuardMs));
    EXPECT_EQ(m_page->MainToolBar->width(), width);
    m_page->StretchMainToolbarToFrameWidth = true;
    m_page->MainToolBarResize();
    EXPECT_EQ(m_page->MainToolBar->width(), m_page->ControlBar->contentsRect().width());

    // QSplitter leaves the handle out of sizes(), so each half falls a little short of half the
    // height; hence the tolerance of 3 pixels.
    const QList<int> sizes = m_page->ControlListSplitter->sizes();
    EXPECT_LE(std::abs(sizes[1] - m_page->ControlListSplitter->height() / 2), 3) << "the panel takes half";
    // allow enters the first call as true and the second as false, so each call has to write it to
    // pass.
    bool allow = true;
    m_page->ControlBarBeginBandMove(m_page->MainToolBar, allow);
    EXPECT_FALSE(allow);
    m_page->AllowBandMove = true;
    m_page->ControlBarBeginBandMove(m_page->MainToolBar, allow);
    EXPECT_TRUE(allow);

    IQZDataPtr state = m_page->SaveStateToQZData();
    // The two sixes differ: the actions include Save, which has no button, and the controls
    // include the date/time pair but not the Filter edit.
    EXPECT_EQ(state->GetQZData("MainActionList")->GetInteger("ActionCount", 0), 6);
    EXPECT_EQ(state->GetQZData("ToolBarControls")->GetCount(), 6) << "five buttons and the date/time pair";
    EXPECT_EQ(m_page->ControlListSplitter->styleSheet(), "") << "no branding colour: the page keeps its look";
}

TEST_F(ListPageTest, BuilderControls) {
    QComboBox* empty = m_page->AddComboBox({}, -1, 80, 0);
    EXPECT_EQ(empty->count(), 0);
    EXPECT_EQ(empty->currentIndex(), -1);
    int calls = 0;
    // A dummy non-null address, never dereferenced, so that the null sender of the immediate call
    // can be told from no assignment.
    QObject* sender = reinterpret_cast<QObject*>(1);
    // The index applies after sorting, which ignores case: Yard, dock, Gate become dock, Gate,
    // Yard, and index 1 is Gate. A case-sensitive order would put Gate first and select Yard.
    QComboBox* sorted = m_page->AddComboBoxWithEvent(
        {"Yard", "dock", "Gate"},
        [&](QObject* s) {
            ++calls;
            sender = s;
        },
        1, 80, kComboSorted | kComboCallNow | kComboDisabled);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, nullptr) << "called once at once with no sender";
    EXPECT_EQ(sorted->itemText(0), "dock");
    EXPECT_EQ(sorted->currentText(), "Gate");
    EXPECT_FALSE(sorted->isEnabled());
    sorted->setCurrentIndex(2);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(sender, sorted);

    QLabel* label = m_page->AddLabel("Port:", nullptr, kLabelWordWrap | kLabelDisabled);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_FALSE(label->isEnabled());
    QSpinBox* spin = m_page->AddSpinEditWithValue(554, 60, kEditReadOnly);
    EXPECT_EQ(spin->value(), 554);
    EXPECT_TRUE(spin->isReadOnly());
    EXPECT_EQ(m_page->Period->GetDateTime(), 45356.5);
}

TEST(ListPanelBrandingTest, TheSplitterTakesTheBrandingColourOnlyWhenNamed) {
    // The low byte is red, so 0x00332211 becomes #112233. Other names get no colour, and the
    // source is installed before the page is created.
    TQZScopedBrandingColorSource splitterColour([](const std::string& name) -> std::optional<uint32_t> {
        if (name == "Splitter") return 0x00332211;
        return std::nullopt;
    });
    auto* page = CreateControlFrame<TQZControlListManagerPanelFrame>(nullptr, "Events");
    EXPECT_TRUE(page->ControlListSplitter->styleSheet().contains("#112233"));
    delete page;
}

} // namespace

} // namespace QZControlBarFrame_test
