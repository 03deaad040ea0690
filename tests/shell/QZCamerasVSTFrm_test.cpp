// The camera tree against the test site, with the program's own services (connection manager, notifier,
// live video engine, camera registry): what the tree lists in Live and Playback mode, sorting and its
// stored state, hover previews with still images, camera and group drags, the marks of cameras in use and
// the detector check boxes of Playback mode.
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "shell/display/QZDisplayPreviewFrm.h"
#include "shell/layouts/QZDragObjects.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestTree.h"
#include "tests/shell/TestClientServices.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "tests/sitecomponents/CameraRegistryWait.h"

namespace QZCamerasVSTFrm_test {
namespace {

// One connected test site and one set of program services serve the whole suite, while each test
// gets its own window, frame and drag objects. A test fills the tree with FillTree, drives it with
// mouse events or by calling its handlers directly, and reads the result back as indented text,
// node styles, pixels or a journal of callbacks. The camera registry outlives a test, so a changed
// image delay, group tree or added detector has to be taken back before the next one starts.
// Stills are fetched on other threads, so tests that count requests first wait for the earlier
// ones to end. Drags go to a lambda of the test, which looks at the items mid-drag and returns the
// drop's result.
bool IsNavy(QRgb p) {
    // The margins around #000080 (blue 128) let the blended edges of letters count too. White
    // passes the blue test with 255 but fails on red and green, and black text fails on blue.
    return qBlue(p) > 90 && qRed(p) < 60 && qGreen(p) < 60;
}

// The static members belong to the suite and the others to one test. Cameras fetched from
// ClientCameraMgr() are shared by all the tests, so what is done to a camera object stays until it
// is undone.
class CameraTreeTest : public ::testing::Test {
  protected:
    // The order matters: the site has to be running before the services connect to it, and the
    // tests may start only when the registry has taken in its data. The four cameras waited for
    // are Entrance, Parking, Dome and the disabled Storage.
    static void SetUpTestSuite() {
        InitializeQZLibException();
        s_site = new TQZTestClientSite;
        s_site->Start();
        s_services = new ProgramServices;
        ASSERT_TRUE(ClientInit(*s_services, nullptr));
        ASSERT_TRUE(ConnectTestClientSite(s_site->Site()));
        ASSERT_TRUE(WaitForRegistrySite(
            [](TQZSiteData& site) { return site.GetCameraCount() == 4 && site.GetDetectorCount() == 2; }));
    }
    static void TearDownTestSuite() {
        // Reverse of the setup: the program ends while its services and the site still exist, and
        // the site goes last because the services were connected to it.
        EndProgram(*s_services);
        delete s_services;
        delete s_site;
    }

    void SetUp() override {
        // The drag objects have to exist before a test starts a drag. TearDown releases them after
        // the window, so the frame never outlives them.
        InitDragObjects();
        m_window = std::make_unique<QWidget>();
        m_window->resize(420, 420);
        m_window->move(40, 40);
        auto* layout = new QVBoxLayout(m_window.get());
        m_frame = new TQZCamerasVSTFrame(m_window.get());
        layout->addWidget(m_frame);
        m_window->show();
        // Mouse moves reach a window only once it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_frame->InitFrame(nullptr, false, false);
        // Without tracking, Qt delivers mouse moves to a widget only while a button is down, and
        // Hover moves the mouse with none pressed.
        Tree()->viewport()->setMouseTracking(true);
    }
    void TearDown() override {
        // Deleting the window deletes the frame in its layout, so m_frame must not be used after
        // this. The frame goes before the drag objects and before the installs are undone, and a
        // test that has already reset the window does no harm here.
        m_window.reset();
        DoneDragObjects();
        m_installs.Undo();
        // The delay is a setting of the shared site; left at 3000 ms by one test, it would slow
        // down the stills of those that follow.
        s_site->CameraRegistry().SetImageDelayMs(0);
        // Requests cancelled by a test may still be running in the registry's threads: the next test counts
        // the server's requests only once they all have come back.
        qztest::WaitServing([] { return ClientCameraMgr()->GetImageThreadCount() == 0; });
        WaitForUnfinishedStills();
    }

    TQZCamerasVST* Tree() const { return m_frame->LiveCamerasVST; }
    QWidget* Viewport() const { return Tree()->viewport(); }

    // The tree as indented names, "[x]" before a checked detector.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        // The walk also visits nodes inside collapsed branches, so a detector shows up here even
        // while its camera is shut, as Storage tamper does in the playback test.
        for (PVirtualNode node = Tree()->GetFirst(); node; node = Tree()->GetNext(node)) {
            std::string line;
            // Two spaces for each ancestor below the tree's hidden root. Parking has Gate, North,
            // Test site and Sites above it, which makes eight spaces, while Sites itself gets
            // none.
            for (PVirtualNode parent = node->Parent; parent && parent != Tree()->RootNode();
                 parent = parent->Parent)
                line += "  ";
            if (node->CheckType == ctCheckBox) line += node->CheckState == csCheckedNormal ? "[x] " : "[ ] ";
            lines.push_back(line + Tree()->Text(node, 0));
        }
        return lines;
    }
    PVirtualNode Find(const std::string& name) const {
        // The first node with this name in tree order wins, so names have to be unique among the
        // rows a test looks up. A miss is recorded as a failure but does not stop the test, and
        // the caller then gets null.
        for (PVirtualNode node = Tree()->GetFirst(); node; node = Tree()->GetNext(node))
            if (Tree()->Text(node, 0) == name) return node;
        ADD_FAILURE() << "no node " << name;
        return nullptr;
    }
    // A point on the node's name (its parents opened first).
    QPoint NamePoint(PVirtualNode node) const {
        // This changes the tree: the parents stay open afterwards. A test that checks which nodes
        // are expanded has to do so before it asks for a point inside them.
        Tree()->ScrollIntoView(node);
        const QRect cell = Tree()->visualRect(Tree()->IndexOf(node, 0));
        return QPoint(cell.left() + 12, cell.center().y());
    }
    // Qt drops a move to where the mouse already is (also from an earlier test's window at the same place):
    // the mouse first goes to the empty bottom of the tree, dx moves it within the name.
    void Hover(PVirtualNode node, int dx = 0) {
        // The target is computed before the mouse moves, because finding it may scroll the tree
        // and shift the rows.
        const QPoint target = NamePoint(node) + QPoint(dx, 0);
        QTest::mouseMove(Viewport(), QPoint(5, Viewport()->height() - 5));
        QTest::mouseMove(Viewport(), target);
        // Handles what the moves have queued, so a caller can check the hot node and the preview
        // right after this returns.
        QCoreApplication::processEvents();
    }
    // Press on the node and move a little with the button down: the tree's drag starts.
    void PressAndMove(PVirtualNode node) {
        // The drag runs to its end inside these calls, through the procedure the test has
        // installed, so its results can be read as soon as this returns. The point is taken once,
        // so press, move and release agree even if the tree changes in between.
        const QPoint at = NamePoint(node);
        QTest::mousePress(Viewport(), Qt::LeftButton, {}, at);
        QTest::mouseMove(Viewport(), at + QPoint(6, 0));
        QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, at + QPoint(6, 0));
    }
    // The list keeps growing over the suite's tests, so a test compares with a count taken earlier
    // or looks at the last entry.
    size_t ImageRequestCount() { return s_site->CameraRegistry().ImageRequests().size(); }
    // Every still request started so far (cancelled ones too) has had its answer from the server.
    static void WaitForUnfinishedStills() {
        EXPECT_TRUE(
            qztest::WaitServing([] { return TQZClientCameraMgr::GetUnfinishedImageThreadCount() == 0; }));
    }

    static TQZTestClientSite* s_site;
    static ProgramServices* s_services;
    TQZTestInstalls m_installs;
    std::unique_ptr<QWidget> m_window;
    TQZCamerasVSTFrame* m_frame = nullptr;
};

TQZTestClientSite* CameraTreeTest::s_site = nullptr;
ProgramServices* CameraTreeTest::s_services = nullptr;

} // namespace

TEST_F(CameraTreeTest, LiveListsEnabledCamerasInTheirGroupsAndSkipsUnknownIDs) {
    m_frame->FillTree(mmLive, {}, true);
    // Storage is disabled and therefore missing here, but its group South stays in the tree
    // without children. Gate is a group inside North, which puts Parking one level deeper than
    // Entrance.
    const std::vector<std::string> expected{
        "Sites",          "  Test site", "    Dome",        "    North",
        "      Entrance", "      Gate",  "        Parking", "    South",
    };
    EXPECT_EQ(Lines(), expected);
    const PVirtualNode entrance = Find("Entrance");
    EXPECT_EQ(Tree()->Text(entrance, 1), "Test camera Entrance");
    const TQZCameraTreeItem* item = TQZCamerasVSTFrame::ItemOf(entrance);
    ASSERT_TRUE(item && item->Camera);
    EXPECT_EQ(item->Kind, ctkCamera);
    EXPECT_EQ(item->ID, TestCameraID(1));
    EXPECT_EQ(TQZCamerasVSTFrame::ItemOf(Find("Test site"))->Kind, ctkSite);
    EXPECT_EQ(TQZCamerasVSTFrame::ItemOf(Find("North"))->Kind, ctkGroup);
    EXPECT_EQ(TQZCamerasVSTFrame::ItemOf(Find("Sites"))->Kind, ctkRoot);
    EXPECT_TRUE(Tree()->Expanded(Find("Sites")));
    EXPECT_TRUE(Tree()->Expanded(Find("Test site")));

    // The owner's filter takes cameras out.
    m_frame->CameraFilter = [](const TQZBaseClientCameraPtr& camera) { return camera->GetName() != "Dome"; };
    m_frame->FillTree(mmLive, {}, true);
    const std::vector<std::string> filtered = Lines();
    EXPECT_EQ(std::count(filtered.begin(), filtered.end(), "    Dome"), 0);
    // One row fewer, 7 instead of 8: the filter removes the camera's row and leaves the groups and
    // the site alone.
    EXPECT_EQ(filtered.size(), expected.size() - 1);
    SaveWidgetPng(m_window.get(), "camera-tree-live");
}

TEST_F(CameraTreeTest, PlaybackListsDisabledCamerasTheirDetectorsAndSystemDetectorsButNoFixedIDs) {
    // The camera's own entries under the fixed IDs never show.
    const TQZBaseClientCameraPtr dome = ClientCameraMgr()->GetCamera(TestCameraID(3));
    const std::vector<TGUID> fixed{NameToGUID("{26797F20-DF5A-4966-BFF4-7F4EC18490E2}"),
                                   NameToGUID("{D920ADD3-361D-4F4B-85DE-2E18F98A04C0}"), TrackerDetectorID,
                                   kQZFrameInfoDetectorID, kQZLPRDetectorID};
    // The entries go onto the camera object that the registry shares with the other tests, so they
    // are taken off again right after the fill. The tree has read them by then, and the checks
    // below still see what the fill made of them.
    for (const TGUID& id : fixed)
        dome->AddDetector(std::make_shared<TQZCameraDetector>(dome->GetSiteID(), TestCameraID(3), id, true,
                                                              "Own", "Own entry", "", ltOnBoard,
                                                              ctOnBoardCamera, nullptr));
    // The set passed in names the detectors that start out checked: one of a camera and one of the
    // site's own system detectors.
    m_frame->FillTree(mmPlayback, {kQZTestEntranceMotionID, kQZTestDoorContactID}, true);
    for (const TGUID& id : fixed)
        dome->RemoveDetector(id);

    // Compared with Live mode, the disabled Storage appears, detectors hang below their cameras,
    // and the system detectors get a node of their own at the end of the site. Dome has no
    // children although five entries were added to it.
    const std::vector<std::string> expected{
        "Sites",
        "  Test site",
        "    Dome",
        "    North",
        "      Entrance",
        "        [x] Entrance motion",
        "      Gate",
        "        Parking",
        "    South",
        "      Storage",
        "        [ ] Storage tamper",
        "    System detectors",
        "      [x] Door contact",
        "      [ ] Panic button",
    };
    EXPECT_EQ(Lines(), expected);
    const PVirtualNode system = Find("System detectors");
    EXPECT_EQ(Tree()->Text(system, 1), "None");
    EXPECT_EQ(TQZCamerasVSTFrame::ItemOf(system)->ID, kSystemDetectorsNodeID);
    // A checked detector's parent is open, an unchecked one's stays shut.
    EXPECT_TRUE(Tree()->Expanded(Find("Entrance")));
    EXPECT_TRUE(Tree()->Expanded(system));
    EXPECT_FALSE(Tree()->Expanded(Find("Storage")));
    // The list starts with an ID that is no checked detector, which shows that GetCheckedDetectors
    // replaces the contents instead of adding to them.
    std::vector<TGUID> checked{TestCameraID(9)};
    m_frame->GetCheckedDetectors(checked);
    EXPECT_EQ(checked, (std::vector<TGUID>{kQZTestEntranceMotionID, kQZTestDoorContactID}));
    SaveWidgetPng(m_window.get(), "camera-tree-playback");
}

// A camera that no group of the site's tree holds is the site's own: it is listed under the site's node with
// the cameras the root names, after them and before the groups, in either mode; a site without groups
// lists every camera there.
TEST_F(CameraTreeTest, CamerasInNoGroupAreListedUnderTheSiteAfterTheRootsCameras) {
    // Wraps TestGroupTreeNode to give the groups a default, so a node with cameras alone can be
    // written as node({1}).
    const auto node = [](const std::vector<int32_t>& cameras,
                         const std::vector<std::pair<std::string, IQZDataPtr>>& groups = {}) {
        return TestGroupTreeNode(cameras, groups);
    };
    // Registered before the first change, so TearDown puts the site's usual group tree back even
    // when a check fails midway. The refresh is needed because the registry would otherwise keep
    // the groups it read last.
    m_installs.Add([] {
        s_site->CameraRegistry().SetGroupTree(nullptr);
        ClientCameraMgr()->RefreshCameras();
    });
    struct Row {
        const char* What;
        IQZDataPtr Tree;
        TQZMainFormMode Mode;
        std::vector<std::string> Lines;
    };
    // The root names camera 2 (Parking) and North holds camera 1 (Entrance). Dome and Storage are
    // named nowhere, which makes them the cameras in no group.
    const IQZDataPtr parkingAtRoot = node({2}, {{"North", node({1})}});
    // An empty data object in the last row means a tree without groups, unlike the null passed at
    // cleanup, which brings back the usual one. Storage is missing from both live rows because it
    // is disabled.
    const Row rows[] = {
        {"Dome and the disabled Storage in no group, live",
         parkingAtRoot,
         mmLive,
         {"Sites", "  Test site", "    Parking", "    Dome", "    North", "      Entrance"}},
        {"the same in playback",
         parkingAtRoot,
         mmPlayback,
         {"Sites", "  Test site", "    Parking", "    Dome", "    Storage", "      [ ] Storage tamper",
          "    North", "      Entrance", "        [ ] Entrance motion", "    System detectors",
          "      [ ] Door contact", "      [ ] Panic button"}},
        {"a site without groups, live",
         CreateQZData(),
         mmLive,
         {"Sites", "  Test site", "    Entrance", "    Parking", "    Dome"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        s_site->CameraRegistry().SetGroupTree(row.Tree);
        ClientCameraMgr()->RefreshCameras();
        m_frame->FillTree(row.Mode, {}, true);
        EXPECT_EQ(Lines(), row.Lines);
    }
    // The tree still holds the last row's fill, so this looks at a camera listed without any
    // group: it carries the same kind, ID and camera object as one inside a group.
    const TQZCameraTreeItem* dome = TQZCamerasVSTFrame::ItemOf(Find("Dome"));
    ASSERT_TRUE(dome && dome->Camera);
    EXPECT_EQ(dome->Kind, ctkCamera);
    EXPECT_EQ(dome->ID, TestCameraID(3));
    SaveWidgetPng(m_window.get(), "camera-tree-cameras-in-no-group");
}

TEST_F(CameraTreeTest, ALongDetectorNameInANarrowPanelFitsItsColumnWhenItsCameraOpens) {
    // A panel narrower than the names, with the names' column as a session stores it by default: the
    // column grows past the panel (the tree scrolls sideways).
    m_window->resize(200, 420);
    // The resize reaches the viewport through the layout, so the test waits until the panel really
    // is narrower than 200 pixels.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Viewport()->width() < 200; }));
    m_frame->SetFirstColumnWidth(150);
    const TGUID longID = NameToGUID("{5B1E8D0A-3C2F-4E11-9A7B-2D6C0F4E8A13}");
    const TQZBaseClientCameraPtr dome = ClientCameraMgr()->GetCamera(TestCameraID(3));
    dome->AddDetector(std::make_shared<TQZCameraDetector>(
        dome->GetSiteID(), TestCameraID(3), longID, true, "AlarmDetectorMotion",
        "Highway traffic northbound lanes", "", ltOnBoard, ctOnBoardCamera, nullptr));
    // Only Door contact is checked, so the fill opens System detectors and leaves Dome shut. The
    // long name is therefore hidden at first, and the column has to grow when Dome is opened
    // further down, not during the fill.
    m_frame->FillTree(mmPlayback, {kQZTestDoorContactID}, true);
    dome->RemoveDetector(longID);

    // The text rectangle a row's name is drawn in, as the item delegate lays it out.
    auto textFits = [&](PVirtualNode node) {
        const QModelIndex index = Tree()->IndexOf(node, 0);
        QStyleOptionViewItem option;
        option.initFrom(Viewport());
        option.rect = Tree()->visualRect(index);
        option.font =
            index.data(Qt::FontRole).isValid() ? index.data(Qt::FontRole).value<QFont>() : Tree()->font();
        option.text = index.data(Qt::DisplayRole).toString();
        option.features = QStyleOptionViewItem::HasDisplay;
        if (index.data(Qt::CheckStateRole).isValid())
            option.features |= QStyleOptionViewItem::HasCheckIndicator;
        QStyle* style = Tree()->style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Tree()) + 1;
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, Tree());
        return QFontMetrics(option.font).horizontalAdvance(option.text) <= text.width() - 2 * margin;
    };
    EXPECT_TRUE(textFits(Find("Door contact")));
    Tree()->SetExpanded(Find("Dome"), true);
    for (PVirtualNode node = Tree()->GetFirst(); node; node = Tree()->GetNext(node)) {
        // Rows in branches that are still shut have no valid rectangle and are skipped; they are
        // not drawn, so their names need not fit.
        if (Tree()->visualRect(Tree()->IndexOf(node, 0)).isValid()) {
            EXPECT_TRUE(textFits(node)) << Tree()->Text(node, 0);
        }
    }
    SaveWidgetPng(m_window.get(), "camera-tree-long-name");
}

TEST_F(CameraTreeTest, SortingGoesAscendingDescendingOffAndKeepsSystemDetectorsLastAndChecksKept) {
    std::vector<std::string> journal;
    m_frame->SetPlaybackDetector = [&](const TQZCameraDetectorPtr& detector, bool on) {
        journal.push_back((on ? "on " : "off ") + detector->DisplayName);
    };
    m_frame->FillTree(mmPlayback, {kQZTestDoorContactID}, true);
    const std::vector<std::string> groupOrder = Lines();
    auto siteChildren = [&] {
        std::vector<std::string> names;
        for (PVirtualNode node : GetChildNodes(Find("Test site")))
            names.push_back(Tree()->Text(node, 0));
        return names;
    };
    // The defaults make missing entries visible: -99 would mean that no column was stored, and a
    // dash that no direction was. An unsorted tree therefore reads "-1 -", a stored column without
    // a direction.
    auto sortState = [&] {
        const IQZDataPtr state = m_frame->SaveSortState();
        return std::to_string(state->GetInteger("SortColum", -99)) + " " +
               state->GetString("SortDirection", "-");
    };
    EXPECT_EQ(sortState(), "-1 -");

    struct Step {
        const char* What;
        std::vector<std::string> Children;
        std::string State;
    };
    // Three clicks on one header run through the whole cycle. The descending step is the one that
    // proves System detectors stays last, since by name it would come first there. Group order and
    // ascending order look alike for these names, so the state string is what tells the third step
    // from the first.
    const Step steps[] = {
        {"ascending", {"Dome", "North", "South", "System detectors"}, "0 sdAscending"},
        {"descending", {"South", "North", "Dome", "System detectors"}, "0 sdDescending"},
        {"off", {"Dome", "North", "South", "System detectors"}, "-1 -"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.What);
        m_frame->HeaderClick(0);
        EXPECT_EQ(siteChildren(), step.Children);
        EXPECT_EQ(sortState(), step.State);
        // The header shows its arrow during the two sorted steps and drops it once the third click
        // sets the column back to none.
        EXPECT_EQ(Tree()->header()->isSortIndicatorShown(), m_frame->SortColumn == 0);
    }
    // Off again: the group order, the checked detector still checked, the time line told nothing.
    EXPECT_EQ(Lines(), groupOrder);
    EXPECT_TRUE(journal.empty());
    // The check handler is back after the rebuild.
    m_frame->CheckDetector(kQZTestPanicButtonID, false);
    EXPECT_EQ(journal, std::vector<std::string>{"on Panic button"});

    // Another column starts ascending; a fill that restores the sort sorts at once.
    m_frame->HeaderClick(1);
    EXPECT_EQ(sortState(), "1 sdAscending");
    // Coming from column 1, the first click sorts column 0 ascending and the second turns it to
    // descending. The fill with true as its last argument then has to come out in the order of
    // steps[1].
    m_frame->HeaderClick(0);
    m_frame->HeaderClick(0);
    m_frame->FillTree(mmPlayback, {}, true);
    EXPECT_EQ(siteChildren(), steps[1].Children);
    m_frame->FillTree(mmPlayback, {}, false);
    EXPECT_EQ(siteChildren(), steps[0].Children) << "not restored: the group order";
}

TEST_F(CameraTreeTest, TheStoredSortStateIsReadBackWithDefaults) {
    struct Row {
        const char* What;
        int Column;            // -100: left out
        const char* Direction; // null: left out
        int WantColumn;
        TSortDirection WantDirection;
    };
    // A column that is refused does not take the direction with it: 7 becomes NoColumn while
    // sdDescending is still read. A direction that is not known falls back to ascending.
    const Row rows[] = {
        {"empty", -100, nullptr, NoColumn, sdAscending},
        {"descending by description", 1, "sdDescending", 1, sdDescending},
        {"no column", -1, "sdDescending", NoColumn, sdDescending},
        {"a column the tree lacks", 7, "sdDescending", NoColumn, sdDescending},
        {"an unknown direction", 0, "sdSideways", 0, sdAscending},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        IQZDataPtr state = CreateQZData();
        // The marker for a missing entry is -100 because -1 is a value that is really stored,
        // meaning no sort column.
        if (row.Column != -100) state->SetInteger("SortColum", row.Column);
        if (row.Direction) state->SetString("SortDirection", row.Direction);
        // All rows load into the same frame, so a default has to overwrite what the row before
        // left behind. The last row follows a descending one and must still end ascending.
        m_frame->LoadSortState(state);
        EXPECT_EQ(m_frame->SortColumn, row.WantColumn);
        EXPECT_EQ(m_frame->SortDirection, row.WantDirection);
        EXPECT_EQ(Tree()->SortColumn(), row.WantColumn);
    }
    // A null state counts as an empty one and clears the column 0 that the last row has set.
    m_frame->LoadSortState(nullptr);
    EXPECT_EQ(m_frame->SortColumn, NoColumn);
    // The two negations together require the type to be dtInteger: the column is stored even when
    // nothing is sorted, and it is then the single entry.
    EXPECT_FALSE(m_frame->SaveSortState()->GetDataTypeByName("SortColum") != dtInteger);
    EXPECT_EQ(m_frame->SaveSortState()->GetCount(), 1) << "no direction without a sort column";

    m_frame->SetFirstColumnWidth(170);
    EXPECT_EQ(m_frame->GetFirstColumnWidth(), 170);
}

TEST_F(CameraTreeTest, HoverShowsPreviewsAndAStillOfTheCameraHalfASecondLater) {
    m_frame->FillTree(mmLive, {}, true);
    TDisplayPreviewForm* preview = m_frame->PreviewForm.get();
    ASSERT_TRUE(preview);

    // The root: hot, but no frame and no preview.
    Hover(Find("Sites"));
    EXPECT_EQ(m_frame->HotNode, Find("Sites"));
    EXPECT_FALSE(m_frame->HasRowFrame(Find("Sites")));
    EXPECT_TRUE(preview->Hidden);

    // A site: the several-cameras preview beside its row; its timer asks for nothing.
    const PVirtualNode site = Find("Test site");
    Hover(site);
    EXPECT_EQ(m_frame->HotNode, site);
    ASSERT_FALSE(preview->Hidden);
    EXPECT_EQ(preview->Kind, pkGroup);
    EXPECT_EQ(preview->Node, site);
    const QRect row = Tree()->RowFrame(site);
    const QPoint edge = Viewport()->mapToGlobal(QPoint(row.right() + 1, row.top()));
    // The popup starts one pixel right of the row's frame and level with its top, in screen
    // coordinates. It is 210 x 152, of which 200 x 152 is the size later asked for as the still.
    EXPECT_EQ(preview->geometry(), QRect(edge.x(), edge.y(), 10 + 200, 152));
    // The row's frame ends at least 8 pixels before the viewport's last column: in a viewport 400
    // wide its right edge is at most 391.
    EXPECT_LE(row.right(), Viewport()->width() - 1 - 8);
    EXPECT_TRUE(m_frame->StartGetImageTimer->isActive());
    EXPECT_EQ(m_frame->StartGetImageTimer->interval(), 500);
    EXPECT_TRUE(m_frame->StartGetImageTimer->isSingleShot());
    // The handler is called directly, which saves the half second of waiting. For a site it must
    // return without starting a request thread.
    m_frame->StartGetImageTimerTimer();
    EXPECT_EQ(ClientCameraMgr()->GetImageThreadCount(), 0) << "no still is asked for";

    // A camera: the waiting picture, then a still of 200 x 152 asked for when the timer fires.
    const PVirtualNode entrance = Find("Entrance");
    Hover(entrance);
    EXPECT_EQ(preview->Kind, pkCamera);
    EXPECT_EQ(preview->Node, entrance);
    EXPECT_TRUE(m_frame->DragPicture.isNull());
    m_frame->StartGetImageTimerTimer();
    // DragPicture stays null while the popup shows the waiting picture, so its becoming non-null
    // marks the arrival of the still.
    ASSERT_TRUE(qztest::WaitServing([&] { return !m_frame->DragPicture.isNull(); }));
    const IQZDataPtr request = s_site->CameraRegistry().ImageRequests().back();
    EXPECT_EQ(request->GetGUIDOrNull("CameraID"), TestCameraID(1));
    EXPECT_EQ(request->GetInteger("Width", 0), 200);
    EXPECT_EQ(request->GetInteger("Height", 0), 152);
    // The test site's still is flat grey.
    const QPoint middle = preview->PictureArea().center();
    EXPECT_NEAR(qGreen(preview->Canvas().pixel(middle)), 180, 20);
    SaveWidgetPng(m_window.get(), "camera-tree-hover");
    SaveWidgetPng(preview, "camera-tree-preview");

    // A picture of another camera changes nothing.
    const qint64 kept = m_frame->DragPicture.cacheKey();
    QImage red(200, 152, QImage::Format_RGB32);
    red.fill(Qt::red);
    // Camera 2 is not the one being previewed. Pure red has no green at all, so if it were drawn,
    // the check for a green value near 180 would fail.
    m_frame->ImageArrived(nullptr, TestCameraID(2), red);
    EXPECT_EQ(m_frame->DragPicture.cacheKey(), kept);
    EXPECT_NEAR(qGreen(preview->Canvas().pixel(middle)), 180, 20);

    // Without image previews the popup says so, whatever arrives.
    {
        TQZTestInstalls installs;
        // DirectXFunctions is global, so its value is kept before the preview bit is cleared.
        installs.Keep(DirectXFunctions);
        DirectXFunctions &= ~DXF(dxfImagePreviews);
        m_frame->ImageArrived(nullptr, TestCameraID(1), red);
        // A second popup of the same size draws the expected message, and the two picture areas
        // are compared pixel by pixel. That way the check does not depend on the fonts of the
        // machine it runs on.
        TDisplayPreviewForm reference;
        reference.ShowPreview(nullptr, pkCamera, false, nullptr, nullptr, 0, 0, preview->BoxRect.width(),
                              preview->BoxRect.height());
        reference.DrawMessage("Preview is not\n\rsupported by HW.", 12, true);
        EXPECT_EQ(preview->Canvas().copy(preview->PictureArea()),
                  reference.Canvas().copy(reference.PictureArea()));
    }

    // The mouse over the popup closes it and the tree forgets its hot node; leaving the tree hides too.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(preview->x() + 5, preview->y() + 5));
    QApplication::sendEvent(preview, &enter);
    EXPECT_TRUE(preview->Hidden);
    EXPECT_EQ(m_frame->HotNode, nullptr);
    // The row that was hot before has to open the popup again, which shows that closing it did not
    // leave the camera's preview blocked.
    Hover(entrance, 3);
    EXPECT_FALSE(preview->Hidden);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Viewport(), &leave);
    EXPECT_TRUE(preview->Hidden);
    EXPECT_EQ(m_frame->HotNode, nullptr);
}

TEST_F(CameraTreeTest, WithGroupDropsDisabledOnlyCamerasGetAFrameAndAPreview) {
    bool disabled = true;
    // The lambda reads the variable by reference. Setting it to false further down takes effect at
    // the next hover without another fill, so the frame has to ask again and must not remember the
    // first answer.
    m_frame->DragLinks.DropGroupsDisabled = [&] { return disabled; };
    m_frame->FillTree(mmLive, {}, true);
    Hover(Find("North"));
    EXPECT_EQ(m_frame->HotNode, Find("North"));
    EXPECT_TRUE(m_frame->PreviewForm->Hidden);
    bool bold = false, underline = false;
    QColor color;
    m_frame->GetNodeStyle(Find("North"), bold, underline, color);
    // A group's name is bold even when it is not hot, so the underline is what tells whether the
    // group is offered as something to drag.
    EXPECT_TRUE(bold);
    EXPECT_FALSE(underline);
    Hover(Find("Dome"));
    EXPECT_FALSE(m_frame->PreviewForm->Hidden);
    disabled = false;
    Hover(Find("North"));
    EXPECT_FALSE(m_frame->PreviewForm->Hidden);
    m_frame->GetNodeStyle(Find("North"), bold, underline, color);
    EXPECT_TRUE(bold && underline);
}

TEST_F(CameraTreeTest, CamerasInUseAreNavyBoldTheHighlightedOneRed) {
    m_frame->FillTree(mmLive, {}, true);
    const PVirtualNode entrance = Find("Entrance");
    // Turns the three results into one string, such as "bold #000080", so a failed check shows the
    // complete style at once.
    auto style = [&](PVirtualNode node) {
        bool bold = false, underline = false;
        QColor color;
        m_frame->GetNodeStyle(node, bold, underline, color);
        return std::string(bold ? "bold " : "") + (underline ? "underlined " : "") +
               color.name().toStdString();
    };
    // Counts in a picture of the viewport, which shows that the style really reaches the painting.
    // The row is scrolled into view first, since one outside the viewport would have no pixels to
    // count.
    auto navyPixels = [&] {
        Tree()->ScrollIntoView(entrance);
        const QImage picture = Tree()->viewport()->grab().toImage();
        const QRect row = Tree()->visualRect(Tree()->IndexOf(entrance, 0));
        int count = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x)
                count += IsNavy(picture.pixel(x, y)) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(style(entrance), "#000000");
    EXPECT_EQ(style(Find("North")), "bold #000000");
    EXPECT_EQ(navyPixels(), 0);

    m_frame->MarkCameraInUse(TestCameraID(1), true);
    EXPECT_EQ(style(entrance), "bold #000080");
    EXPECT_GT(navyPixels(), 10);
    SaveWidgetPng(m_window.get(), "camera-tree-in-use");
    // Kept across a fill (the camera keeps it), shown only with ShowInUse.
    m_frame->FillTree(mmLive, {}, true);
    EXPECT_EQ(style(Find("Entrance")), "bold #000080");
    m_frame->ShowInUse = false;
    EXPECT_EQ(style(Find("Entrance")), "#000000");
    m_frame->ShowInUse = true;
    m_frame->MarkCameraInUse(TestCameraID(1), false);
    EXPECT_EQ(style(Find("Entrance")), "#000000");

    // The owner's answer wins over the flag; the highlighted camera is red.
    m_frame->IsCameraInUse = [](const TGUID& id, bool& inUse) { inUse = id == TestCameraID(3); };
    EXPECT_EQ(style(Find("Dome")), "bold #000080");
    m_frame->SetHighlightedCamera(TestCameraID(3));
    EXPECT_EQ(style(Find("Dome")), "bold #ff0000");

    // The hot camera is bold and underlined; with group drops off only with the hand cursor.
    Hover(Find("Parking"));
    EXPECT_EQ(style(Find("Parking")), "bold underlined #000000");
    // The mouse has not moved since Parking became hot, so the style changes because the links and
    // HandCursor are read each time the style is asked for.
    m_frame->DragLinks.DropGroupsDisabled = [] { return true; };
    EXPECT_EQ(style(Find("Parking")), "bold #000000");
    m_frame->HandCursor = true;
    EXPECT_EQ(style(Find("Parking")), "bold underlined #000000");
}

TEST_F(CameraTreeTest, ACameraDragCarriesOneWaitingItemAndTakesTheSnapshotThatArrivesMeanwhile) {
    m_frame->FillTree(mmLive, {}, true);
    // The delay keeps the still from arriving before the drag has begun. The item is then first
    // seen in its waiting state, and the picture comes in while the drag is running.
    s_site->CameraRegistry().SetImageDelayMs(150);
    struct Seen {
        std::vector<TGUID> Cameras;
        std::vector<int32_t> States;
        bool ImageUpdated = false;
        QSize Pixmap;
    } seen;
    // Stands in for the drag's modal loop. The items are copied into seen here because this is the
    // moment a drop target would read them, and the wait keeps serving events so that the still
    // can arrive.
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag& drag) {
        for (const auto& item : DisplayDragObject->CameraItems) {
            seen.Cameras.push_back(item->GetCameraID());
            seen.States.push_back(item->GetState());
        }
        seen.Pixmap = drag.pixmap().size();
        seen.ImageUpdated =
            qztest::WaitServing([] { return DisplayDragObject->GetDragImageWindow() != nullptr; });
        // A copy action reports the drop as accepted, so the items are left to the target and not
        // freed.
        return Qt::CopyAction;
    });
    // A still an earlier test asked for and cancelled may not have reached the server yet.
    WaitForUnfinishedStills();
    const size_t before = ImageRequestCount();
    PressAndMove(Find("Entrance"));
    EXPECT_EQ(seen.Cameras, std::vector<TGUID>{TestCameraID(1)});
    EXPECT_EQ(seen.States, std::vector<int32_t>{dcsWaitingForRefresh});
    EXPECT_EQ(seen.Pixmap, QSize(100, 75));
    EXPECT_TRUE(seen.ImageUpdated) << "the still asked for at the start became the drag image";
    // Only this drag's requests arrived since the count was taken.
    const auto requests = s_site->CameraRegistry().ImageRequests();
    // Requests before the offset belong to earlier tests. Exactly one for Entrance may follow: the
    // drag asks for its still once and does not repeat it.
    EXPECT_EQ(
        std::count_if(requests.begin() + std::ptrdiff_t(before), requests.end(),
                      [](const IQZDataPtr& r) { return r->GetGUIDOrNull("CameraID") == TestCameraID(1); }),
        1);
    EXPECT_EQ(DisplayDragObject->Source.data(), Tree());
    // Taken: the target owns the items now.
    EXPECT_EQ(DisplayDragObject->CameraItems.size(), 1u);
    EXPECT_FALSE(m_frame->DragPending);
}

TEST_F(CameraTreeTest, AnUnacceptedDropFreesTheItemsAndCancelsTheStillRequest) {
    m_frame->FillTree(mmLive, {}, true);
    // Three seconds is far longer than the drag lasts, so the request is sure to be running when
    // the drop is refused and there is something to cancel.
    s_site->CameraRegistry().SetImageDelayMs(3000);
    // Starting at -1 tells a drag that never ran from one that ran without a request, which would
    // give 0.
    int32_t threadsDuringDrag = -1;
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag&) {
        threadsDuringDrag = ClientCameraMgr()->GetImageThreadCount();
        return Qt::IgnoreAction;
    });
    PressAndMove(Find("Parking"));
    EXPECT_EQ(threadsDuringDrag, 1);
    // A cancelled request leaves this count at once, although its thread may still be waiting for
    // the server. TearDown waits for those separately.
    EXPECT_EQ(ClientCameraMgr()->GetImageThreadCount(), 0) << "the request was cancelled";
    EXPECT_TRUE(DisplayDragObject->CameraItems.empty());
    // The handler took itself out: a later finish does not reach the tree.
    DisplayDragObject->NotifyFinished(false);
}

// A camera item as the display manager's links make it: the name tells it from the tree's plain one.
class LinkedCameraItem : public IQZDragCameraItem {
  public:
    explicit LinkedCameraItem(const TQZBaseClientCameraPtr& camera) : m_id(camera->GetCameraID()) {}
    TGUID GetCameraID() const override { return m_id; }
    std::string GetCameraName() const override { return "linked"; }
    int32_t GetState() const override { return dcsWaitingForRefresh; }
    bool IsPortrait() const override { return false; }
    QImage CopyPicture(TQZDirectX*, int, int) override { return {}; }

  private:
    // Just the ID is kept, so an item does not keep its camera alive.
    TGUID m_id;
};

TEST_F(CameraTreeTest, AGroupDragCarriesEveryCameraBelowUnlessGroupDropsAreDisabled) {
    m_frame->FillTree(mmLive, {}, true);
    int drags = 0;
    std::vector<TGUID> cameras;
    std::vector<std::string> names;
    QImage pixmap;
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag& drag) {
        ++drags;
        // The procedure runs once for each drag, so the lists are emptied first and describe the
        // latest one. A press that starts no drag leaves them as they were, and the counter is
        // what shows that.
        cameras.clear();
        names.clear();
        for (const auto& item : DisplayDragObject->CameraItems) {
            cameras.push_back(item->GetCameraID());
            names.push_back(item->GetCameraName());
        }
        pixmap = drag.pixmap().toImage();
        return Qt::CopyAction;
    });
    PressAndMove(Find("North"));
    EXPECT_EQ(drags, 1);
    // Entrance sits directly in North and Parking in its subgroup Gate: the drag collects the
    // whole branch in tree order.
    EXPECT_EQ(cameras, (std::vector<TGUID>{TestCameraID(1), TestCameraID(2)}));
    // The several-cameras picture inside the drag picture's frame.
    const QRect inside(3, 3, 94, 69);
    // Both pictures are brought to the same format before the comparison, since images of
    // different formats are not equal even when they look the same.
    EXPECT_EQ(pixmap.size(), QSize(100, 75));
    EXPECT_EQ(pixmap.convertToFormat(QImage::Format_RGB32).copy(inside),
              HelperBitmaps().MultiplePrevDrag100.convertToFormat(QImage::Format_RGB32).copy(inside));

    PressAndMove(Find("Test site"));
    EXPECT_EQ(drags, 2);
    // Entrance, Parking and Dome; the disabled Storage is not in the live tree and so is not
    // carried along.
    EXPECT_EQ(cameras.size(), 3u) << "the enabled cameras the tree lists";
    EXPECT_EQ(std::count(names.begin(), names.end(), "linked"), 0) << "plain items without the links";

    // With the display manager's links the items are the ones they make, one per camera.
    m_frame->DragLinks.CreateCameraItem =
        [](const TQZBaseClientCameraPtr& camera) -> std::unique_ptr<IQZDragCameraItem> {
        return std::make_unique<LinkedCameraItem>(camera);
    };
    PressAndMove(Find("North"));
    EXPECT_EQ(drags, 3);
    EXPECT_EQ(cameras, (std::vector<TGUID>{TestCameraID(1), TestCameraID(2)}));
    EXPECT_EQ(names, (std::vector<std::string>{"linked", "linked"}));

    // Nothing to drag: the root, an empty group, any group while group drops are disabled.
    PressAndMove(Find("Sites"));
    PressAndMove(Find("South"));
    m_frame->DragLinks.DropGroupsDisabled = [] { return true; };
    PressAndMove(Find("North"));
    // None of the three presses above reached the drag procedure. South is empty because its one
    // camera is disabled, and North, which could be dragged before, is held back by the links.
    EXPECT_EQ(drags, 3);
    // Cameras are not affected by the ban on group drops.
    PressAndMove(Find("Dome"));
    EXPECT_EQ(drags, 4);
    // Without dragging allowed the tree starts none.
    m_frame->InitFrame(nullptr, true, false);
    PressAndMove(Find("Dome"));
    EXPECT_EQ(drags, 4);
}

TEST_F(CameraTreeTest, DetectorChecksDriveThePlaybackTimeLine) {
    std::vector<std::string> journal;
    m_frame->SetPlaybackDetector = [&](const TQZCameraDetectorPtr& detector, bool on) {
        journal.push_back((on ? "on " : "off ") + detector->DisplayName);
    };
    m_frame->FillTree(mmPlayback, {kQZTestEntranceMotionID}, true);
    EXPECT_TRUE(journal.empty()) << "a fill restores checks quietly";

    // A click on the detector's name toggles it.
    Tree()->SetExpanded(Find("Storage"), true);
    // Both clicks use the same point, so the first one must not move the row.
    const QPoint tamper = NamePoint(Find("Storage tamper"));
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, tamper);
    EXPECT_EQ(Find("Storage tamper")->CheckState, csCheckedNormal);
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, tamper);
    EXPECT_EQ(Find("Storage tamper")->CheckState, csUncheckedNormal);
    EXPECT_EQ(journal, (std::vector<std::string>{"on Storage tamper", "off Storage tamper"}));
    journal.clear();

    m_frame->CheckDetector(kQZTestDoorContactID, true);
    EXPECT_EQ(journal, std::vector<std::string>{"on Door contact"});
    journal.clear();
    // This tells the time line to drop the detectors but leaves their check marks in the tree.
    // That is why unchecking Entrance's detectors below can report Entrance motion a second time.
    m_frame->RemoveCheckedDetectorsFromPlayback();
    EXPECT_EQ(journal, (std::vector<std::string>{"off Entrance motion", "off Door contact"}));
    EXPECT_TRUE(Tree()->Expanded(Find("System detectors")));
    journal.clear();
    // Goes by the camera's ID, so Door contact, a system detector of the site, keeps its check and
    // is the one left in the list.
    m_frame->UncheckDetectorsOfCamera(TestCameraID(1));
    EXPECT_EQ(journal, std::vector<std::string>{"off Entrance motion"});
    std::vector<TGUID> checked;
    m_frame->GetCheckedDetectors(checked);
    EXPECT_EQ(checked, std::vector<TGUID>{kQZTestDoorContactID});
}

TEST_F(CameraTreeTest, PressesReportCamerasAndASitesMulticastMenuShowsNothing) {
    m_frame->FillTree(mmLive, {}, true);
    std::vector<TGUID> clicked;
    m_frame->OnCameraClick = [&](const TQZBaseClientCameraPtr& camera) {
        clicked.push_back(camera->GetCameraID());
    };
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, NamePoint(Find("Dome")));
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, NamePoint(Find("North")));
    // The click on North is not reported, as a group has no camera to hand over. PressPoint is
    // still updated by it, so the press itself is remembered for any row.
    EXPECT_EQ(clicked, std::vector<TGUID>{TestCameraID(3)});
    EXPECT_EQ(m_frame->PressPoint, NamePoint(Find("North")));

    QTest::mouseClick(Viewport(), Qt::RightButton, {}, NamePoint(Find("Test site")));
    // A fatal check, because the next line goes through the pointer. The right click has noted the
    // site even though the menu stays closed.
    ASSERT_TRUE(m_frame->MulticastSite);
    EXPECT_EQ(m_frame->MulticastSite->GetSiteID(), s_site->Site().SiteID());
    EXPECT_FALSE(m_frame->MulticastPopupMenu->isVisible());
}

TEST_F(CameraTreeTest, ThePendingStillOfAFrameThatEndsReachesNothing) {
    m_frame->FillTree(mmLive, {}, true);
    s_site->CameraRegistry().SetImageDelayMs(300);
    Hover(Find("Entrance"));
    ASSERT_EQ(m_frame->PreviewForm->Kind, pkCamera);
    m_frame->StartGetImageTimerTimer();
    ASSERT_EQ(ClientCameraMgr()->GetImageThreadCount(), 1);
    // Ending the frame cancels its request and frees the preview popup, while the frame itself
    // lives on and can be set up again.
    m_frame->DoneFrame();
    EXPECT_EQ(ClientCameraMgr()->GetImageThreadCount(), 0);
    EXPECT_EQ(m_frame->PreviewForm, nullptr);
    // Longer than the server's delay of 300 ms, so a late answer would have come in by now and
    // filled DragPicture.
    QTest::qWait(500);
    EXPECT_TRUE(m_frame->DragPicture.isNull());

    // A frame freed while its request runs: the answer finds nobody.
    m_frame->InitFrame(nullptr, false, false);
    m_frame->FillTree(mmLive, {}, true);
    Hover(Find("Dome"));
    m_frame->StartGetImageTimerTimer();
    // Here the frame is deleted with the request still open. There is nothing left to check, so
    // the test passes if the wait of 500 ms runs past the answer without trouble; m_frame must not
    // be touched any more.
    m_window.reset();
    QTest::qWait(500);
}

} // namespace QZCamerasVSTFrm_test
