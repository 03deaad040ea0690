// The layout catalogue: groups and thumbnails from a catalogue file, the built-in layouts, look-ups, pane
// limits, the arrangement of the thumbnails, clicks and drags on them, and the shipped catalogue.
#include <QDrag>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>

#include <unistd.h>

#include "foundation/QZDataException.h"
#include "foundation/QZKeys.h"
#include "shell/window/MainFrm.h"
#include "shell/layouts/QZDragObjects.h"
#include "shell/layouts/QZLayoutComponents.h"
#include "shell/layouts/QZLayoutList.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "tests/shell/ShellFakes.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"
#include "tests/QZTestOutput.h"

namespace QZLayoutMgr_test {
namespace {

namespace fs = std::filesystem;

// These repeat GUIDs from kList below: kFour and kSpot are the second and third layouts of
// Landscape, kWide the one layout of WideScreen. A GUID changed there has to change here too.
const TGUID kFour = NameToGUID("{A0000000-0000-0000-0000-000000000004}");
const TGUID kSpot = NameToGUID("{A0000000-0000-0000-0000-000000000006}");
const TGUID kWide = NameToGUID("{B0000000-0000-0000-0000-000000000002}");

// A catalogue of three groups, one of them with a key the catalogue does not know and no aspect.
const char* kList = R"(
group Landscape 4/3
layout {A0000000-0000-0000-0000-000000000001} one
grid 1 1
layout {A0000000-0000-0000-0000-000000000004} four
grid 2 2
layout {A0000000-0000-0000-0000-000000000006} six with a spot
pane 0 0 2/3 2/3 spot
pane 2/3 0 1 1/3
pane 2/3 1/3 1 2/3
pane 0 2/3 1/3 1
pane 1/3 2/3 2/3 1
pane 2/3 2/3 1 1
group WideScreen 16/9
layout {B0000000-0000-0000-0000-000000000002} two
grid 2 1
group Other 4/3
layout {C0000000-0000-0000-0000-000000000001} one
grid 1 1
)";

fs::path TestFolder(const std::string& name) {
    // One folder per process: CTest runs the tests of this program side by side, and one test's SetUp must
    // not remove the catalogue another is reading.
    const fs::path folder =
        fs::path(::testing::TempDir()) / ("layouts-" + name + "-" + std::to_string(::getpid()));
    // The folder starts out empty even if an earlier process with the same ID left one behind. Two
    // calls with one name in the same process give the same path, and the second wipes what the
    // first holds, so a test that needs two catalogues passes two names.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Encrypts the tree into a fresh folder and returns the path for TQZLayoutMgr to load. ConvertKeys
// comes before CrypKey1 is used. Tests of an absent or unreadable file build their path themselves
// and do not come through here.
std::string WriteCatalogue(const std::string& name, const IQZDataPtr& catalogue) {
    ConvertKeys();
    const std::string file = (TestFolder(name) / "Layouts.qze").string();
    catalogue->SaveToEncryptedFile(file, CrypKey1);
    return file;
}

// A tab bar and page list as the main window gives them, with a catalogue on them.
struct Catalogue {
    explicit Catalogue(const std::string& file) {
        auto* layout = new QVBoxLayout(&Window);
        layout->setContentsMargins(0, 0, 0, 0);
        TabSet = new QTabBar(&Window);
        PageList = new QStackedWidget(&Window);
        layout->addWidget(TabSet);
        layout->addWidget(PageList, 1);
        Mgr = std::make_unique<TQZLayoutMgr>(TabSet, PageList, file);
        // Records the call instead of changing a display, so that a test can count the calls and
        // compare every argument.
        Mgr->SetDisplayLayout = [this](int32_t display, const TGUID& id, bool empty, bool keepModified) {
            Set.push_back({display, id, empty, keepModified});
        };
    }
    struct SetCall {
        int32_t Display;
        TGUID ID;
        bool Empty, KeepModified;
    };
    // Members are destroyed from last to first, so Mgr goes before Window. Window is the Qt parent
    // of the tab bar and the page list and deletes them, hence the plain pointers to both.
    QWidget Window;
    QTabBar* TabSet;
    QStackedWidget* PageList;
    std::unique_ptr<TQZLayoutMgr> Mgr;
    std::vector<SetCall> Set;
};

// ---------------------------------------------------------------------------------------------------------

TEST(LayoutCatalogue, TabCaptionsFollowTheGroupKeys) {
    // Keys match by exact case: landscape in lower case gets the same caption as the made-up
    // Ultra. WideScreen is the one known key in the table whose caption differs from it.
    const std::pair<const char*, const char*> rows[] = {
        {"Landscape", "Landscape"}, {"Portrait", "Portrait"},       {"WideScreen", "Wide"},
        {"Other", "Other"},         {"landscape", "Unknown group"}, {"Ultra", "Unknown group"},
    };
    for (const auto& [key, caption] : rows)
        EXPECT_EQ(LayoutGroupCaption(key), caption) << key;
}

// Adds five groups to the three of kList, loads all eight through a file and compares them with
// the table by index. The rows of the table must therefore stay in the order in which the groups
// are added.
TEST(LayoutCatalogue, GroupsBecomeTabsAndPagesWithThumbnailsOfTheirAspect) {
    IQZDataPtr list = ParseLayoutList(kList);
    // Groups whose aspects give the rounding cases: 80 / 32 = 2.5 and 60 / 8 = 7.5 go to the even neighbour.
    for (const auto& [key, aspect, vertical] :
         {std::tuple{"Half", 32.0, false}, std::tuple{"Upright half", 8.0, true},
          std::tuple{"Portrait", 0.75, true}, std::tuple{"No aspect", 0.0, false},
          std::tuple{"Negative", -2.0, false}}) {
        IQZDataPtr group = list->SetNewQZData(key);
        // In this table 0.0 stands for a group without the key, so nothing is written for it. The
        // negative aspect is written as it is, and both cases end at the default.
        if (aspect != 0.0) group->SetDouble("Aspect", aspect);
        group->SetBoolean("Vertical", vertical);
    }
    Catalogue c(WriteCatalogue("groups", list));
    ASSERT_EQ(c.TabSet->count(), 8);
    ASSERT_EQ(c.PageList->count(), 8);
    ASSERT_EQ(c.Mgr->Groups.GetCount(), 8);
    // A horizontal thumbnail is 80 wide and 80 / aspect high: 60 for 4/3 and 45 for 16/9. A
    // vertical one is 60 wide, so an aspect of 0.75 gives a height of 60 / 0.75 = 80. The two
    // rounding cases come out as 2 and 8.
    const struct Row {
        const char* caption;
        int width, height, layouts;
    } rows[] = {
        {"Landscape", 80, 60, 3},     {"Wide", 80, 45, 1},          {"Other", 80, 60, 1},
        {"Unknown group", 80, 2, 0},  {"Unknown group", 60, 8, 0},  {"Portrait", 60, 80, 0},
        {"Unknown group", 80, 60, 0}, {"Unknown group", 80, 60, 0},
    };
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const TQZLayoutGroup* group = c.Mgr->Groups.GetItem(i);
        EXPECT_EQ(c.TabSet->tabText(i).toStdString(), rows[i].caption);
        EXPECT_EQ(group->Caption, rows[i].caption);
        EXPECT_EQ(group->Index, i);
        EXPECT_EQ(group->ThumbWidth, rows[i].width);
        EXPECT_EQ(group->ThumbHeight, rows[i].height);
        EXPECT_EQ(group->Layouts.GetCount(), rows[i].layouts);
        // The page at a tab's index must be the page of the group at that index, or a tab would
        // show the thumbnails of another group.
        EXPECT_EQ(c.PageList->widget(i), group->Page);
    }
    // A group without a positive aspect takes 4/3.
    EXPECT_FLOAT_EQ(c.Mgr->Groups.GetItem(6)->Aspect, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(c.Mgr->Groups.GetItem(7)->Aspect, 4.0f / 3.0f);

    // Entries in file order, each with its thumbnail button.
    const TQZLayoutGroup* landscape = c.Mgr->Groups.GetItem(0);
    const TQZLayoutEx* spot = landscape->Layouts.GetValue(2);
    EXPECT_EQ(spot->Index, 2);
    EXPECT_EQ(spot->Layout->ID, kSpot);
    EXPECT_EQ(spot->Layout->GetCount(), 6);
    // The button is 6 pixels larger than its 80 x 60 thumbnail in both directions.
    EXPECT_EQ(spot->Button->size(), QSize(86, 66));
    // The button carries the index of its entry as a property, the same number as Index above.
    EXPECT_EQ(spot->Button->property("tag").toInt(), 2);
    // The thumbnail: black ground, cream borders, the spot silver and the other panes grey.
    const QImage& t = spot->Thumbnail;
    ASSERT_EQ(t.size(), QSize(80, 60));
    EXPECT_EQ(t.pixel(0, 0), QColor(255, 251, 240).rgb());   // the spot's corner
    // The spot covers 2/3 of both sides, about 53 x 40 pixels, so this point is well clear of its
    // borders.
    EXPECT_EQ(t.pixel(20, 20), QColor(192, 192, 192).rgb()); // inside the spot
    // The height 20 is a third of 60, where the upper right pane meets the one below it, so this
    // point lies on a horizontal border. The next check lies on a vertical one, since 80 * 2/3 is
    // 53.3.
    EXPECT_EQ(t.pixel(66, 20), QColor(255, 251, 240).rgb()); // the right pane's left edge at 53
    EXPECT_EQ(t.pixel(53, 10), QColor(255, 251, 240).rgb());
    EXPECT_EQ(t.pixel(70, 10), QColor(128, 128, 128).rgb());
    // Even the last pixel is cream, so the right and bottom borders are drawn inside the picture
    // and not cut off at its edge.
    EXPECT_EQ(t.pixel(79, 59), QColor(255, 251, 240).rgb());

    // Tabs select the page of their group.
    c.TabSet->setCurrentIndex(1);
    EXPECT_EQ(c.PageList->currentWidget(), c.Mgr->Groups.GetItem(1)->Page);
    c.TabSet->setCurrentIndex(0);
    c.Window.resize(300, 400);
    c.Window.show();
    // Runs the event loop for a moment so that the window is laid out and painted before its
    // picture is saved.
    QTest::qWait(20);
    SaveWidgetPng(&c.Window, "layouts-page-test-catalogue");
}

// Checks the two layouts the manager makes itself and then GetLayout, which falls back on the
// single pane whenever it cannot serve an ID. The look-ups compare addresses, because the caller
// gets the manager's own object and not a copy.
TEST(LayoutCatalogue, BuiltInLayoutsAndLookUps) {
    Catalogue c(WriteCatalogue("lookups", ParseLayoutList(kList)));
    const TQZLayout* single = c.Mgr->SinglePaneLayout.get();
    ASSERT_EQ(single->GetCount(), 1);
    EXPECT_FALSE(single->Vertical);
    EXPECT_FLOAT_EQ(single->Aspect, 4.0f / 3.0f);
    const TQZLayoutItem* pane = single->GetItem(0);
    // The pane covers the whole unit square. Edges are fractions of the display, and 0 and 1 are
    // exact as floating-point numbers, so a plain comparison will do.
    EXPECT_EQ(pane->GetRect().Left, 0);
    EXPECT_EQ(pane->GetRect().Top, 0);
    EXPECT_EQ(pane->GetRect().Right, 1);
    EXPECT_EQ(pane->GetRect().Bottom, 1);
    EXPECT_TRUE(pane->Empty);
    EXPECT_TRUE(IsNullGUID(pane->SiteID));
    EXPECT_TRUE(IsNullGUID(pane->CameraID));
    EXPECT_FALSE(pane->Spot);
    EXPECT_FALSE(pane->SpotEnabled);
    EXPECT_EQ(pane->SpotShow, -1);
    EXPECT_EQ(pane->SpotPrevPanelIndex, -1);
    const TQZLayout* quad = c.Mgr->QuadLayout.get();
    ASSERT_EQ(quad->GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const TQZFractionRect r = quad->GetItem(i)->GetRect();
        EXPECT_FLOAT_EQ(r.Right - r.Left, 0.5f);
        EXPECT_FLOAT_EQ(r.Bottom - r.Top, 0.5f);
        EXPECT_TRUE(quad->GetItem(i)->Empty);
    }
    EXPECT_NE(quad->ID, single->ID);
    EXPECT_EQ(c.Mgr->GetSinglePaneLayoutID(), single->ID);
    EXPECT_EQ(c.Mgr->GetQuadLayoutID(), quad->ID);
    // New GUIDs on every run.
    Catalogue again(WriteCatalogue("lookups-again", ParseLayoutList(kList)));
    // An ID taken from one manager is unknown to the next. GetLayout would answer it there with
    // the single pane, even if it was the ID of a quad.
    EXPECT_NE(again.Mgr->GetSinglePaneLayoutID(), single->ID);
    EXPECT_NE(again.Mgr->GetQuadLayoutID(), quad->ID);

    EXPECT_EQ(c.Mgr->GetLayout(single->ID), single);
    EXPECT_EQ(c.Mgr->GetLayout(quad->ID), quad);
    EXPECT_EQ(c.Mgr->GetLayout(kWide)->GetCount(), 2);
    // Layouts of later groups are found too.
    EXPECT_EQ(c.Mgr->GetLayout(NameToGUID("{C0000000-0000-0000-0000-000000000001}"))->Name, "one");
    // The null GUID and a GUID found in no group are treated alike: both give the single pane
    // instead of a null pointer.
    EXPECT_EQ(c.Mgr->GetLayout(GUID_NULL), single);
    EXPECT_EQ(c.Mgr->GetLayout(NameToGUID("{DEAD0000-0000-0000-0000-000000000000}")), single);
    // A look-up that fails inside gives the single-pane layout too.
    c.Mgr->Groups.GetItem(0)->FindLayout(kFour)->Layout.reset();
    // The entry is still in its group but its Layout pointer is now empty. Neither an exception
    // nor a null pointer reaches the caller.
    EXPECT_EQ(c.Mgr->GetLayout(kFour), single);
}

// TestFolder creates the folder but no file in it. A missing catalogue is no error, unlike one
// that is there but cannot be read, and the built-in layouts still work.
TEST(LayoutCatalogue, WithoutAFileThereAreNoTabsAndOnlyTheBuiltInLayouts) {
    Catalogue c((TestFolder("none") / "Layouts.qze").string());
    EXPECT_EQ(c.TabSet->count(), 0);
    EXPECT_EQ(c.PageList->count(), 0);
    EXPECT_EQ(c.Mgr->GetLayout(kFour), c.Mgr->SinglePaneLayout.get());
    EXPECT_EQ(c.Mgr->GetLayout(c.Mgr->GetQuadLayoutID()), c.Mgr->QuadLayout.get());
    // There is nothing to compare: the call only has to return when there are no groups to
    // arrange.
    c.Mgr->ArrangeAll();
}

TEST(LayoutCatalogue, AnUnreadableFileRaisesTheReadError) {
    const fs::path file = TestFolder("unreadable") / "Layouts.qze";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // manager opens the file.
    std::ofstream(file) << "not a catalogue";
    QTabBar tabs;
    QStackedWidget pages;
    try {
        // The error leaves the constructor, so no manager exists afterwards and the line below is
        // reached only if loading wrongly succeeds.
        TQZLayoutMgr mgr(&tabs, &pages, file.string());
        FAIL() << "no error";
    } catch (const EQZDataException& e) {
        EXPECT_STREQ(e.what(), "Error loading encrypted file.");
    }
}

TEST(LayoutCatalogue, TheDeferredStartShowsTheErrorOfAnUnreadableCatalogue) {
    const fs::path folder = TestFolder("deferred");
    std::ofstream(folder / "Layouts.qze") << "not a catalogue";
    // The data folder has to be switched before the form is made, because the start looks for its
    // catalogue there.
    TQZScopedDataFolder unreadableCatalogueFolder(folder.string());
    MessageBoxScript boxes;
    ShellFakes fakes;
    InstallDragAndLayoutComponents();
    auto form = fakes.MakeForm(true);
    bool shown = false;
    // The start may show other boxes as well, so the error is searched for among all of them.
    for (const TQZMessageBoxRequest& box : boxes.Boxes)
        shown = shown || box.Text.find("Error loading encrypted file.") != std::string::npos;
    EXPECT_TRUE(shown);
    // After a failed load the global pointer stays null, so no half-built manager can be reached
    // through it.
    EXPECT_EQ(LayoutMgr, nullptr);
    form->DoneMainForm();
    form.reset();
    // The shutdown clears the drag object too, although the catalogue never loaded.
    EXPECT_EQ(DisplayDragObject, nullptr);
}

TEST(LayoutCatalogue, MaxPanelCountFollowsTheTextureMemory) {
    // The steps lie at 8, 16, 32 and 64 MiB, and each bound belongs to the lower step: 8 gives 1
    // pane and 9 gives 2, while 64 gives 8 and 65 gives 32. A memory of 0 does not mean no panes
    // but gives the full 32.
    const std::pair<uint32_t, int32_t> rows[] = {{0, 32}, {1, 1},  {8, 1},  {9, 2},  {16, 2},  {17, 4},
                                                 {24, 4}, {32, 4}, {33, 8}, {64, 8}, {65, 32}, {4096, 32}};
    for (const auto& [memory, panes] : rows)
        EXPECT_EQ(GetMaxPanelCountFor(true, memory), panes) << memory;
    // With false as the first argument the memory does not count: the 8 MiB that allow 1 pane
    // above allow 32 here.
    EXPECT_EQ(GetMaxPanelCountFor(false, 8), 32);
}

TEST(LayoutCatalogue, PaneLimitsOfADisplay) {
    Catalogue c((TestFolder("limits") / "Layouts.qze").string());
    // GetLayoutLimitError depends on these two globals, so their values are kept and put back at
    // the end. The loop uses EXPECT and not ASSERT, so that a mismatch does not leave the test
    // before they are restored.
    const bool validated = DirectXValidated;
    const uint32_t memory = TextureMemoryMB;
    DirectXValidated = true;
    const std::string videoMemory8 =
        "Not enough video memory to use this view or layout. You can use only layout "
        "with maximum of 8 part.\r\nBut you can use any view or layout to control a "
        "remote client.";
    const std::string playback = "In playback, you can use only layout with maximum of 16 part.";
    // An empty text means the layout may be used. 64 MiB allow 8 panes, so 9 are refused and 8
    // pass. 4096 MiB allow 32, so 20 panes pass live but break the separate limit of 16 in
    // playback.
    const struct Row {
        uint32_t memory;
        int32_t panes;
        bool playback;
        std::string error;
    } rows[] = {
        {1, 1, false, ""},          {1, 0, false, ""},    {64, 9, false, videoMemory8}, {64, 8, false, ""},
        {4096, 20, true, playback}, {4096, 16, true, ""}, {4096, 20, false, ""},        {4, 1, true, ""},
    };
    for (const Row& row : rows) {
        TextureMemoryMB = row.memory;
        EXPECT_EQ(c.Mgr->GetLayoutLimitError(row.panes, row.playback), row.error)
            << row.memory << " MiB, " << row.panes << " panes";
    }
    DirectXValidated = validated;
    TextureMemoryMB = memory;
}

TEST(LayoutCatalogue, ThumbnailsArrangeInColumnsWithEvenGaps) {
    // The gap is the rest shared among one more space than there are columns, in whole pixels. A
    // width of 300 leaves 300 - 3 * 80 = 60, and 60 / 4 = 15. With the scroll bar, 250 - 20 - 2 *
    // 80 = 70, and 70 / 3 gives 23. A width below one thumbnail gives a rest of 0, not a negative
    // one.
    const struct Row {
        int width, height, count;
        int columns, rest, gap;
        bool scrollBar;
    } rows[] = {
        {300, 400, 3, 3, 60, 15, false}, {250, 400, 3, 2, 90, 30, false},
        {250, 100, 6, 2, 70, 23, true}, // three rows do not fit: the scroll bar's 20 pixels go
        {90, 400, 2, 1, 10, 5, false},  // one column and 10 pixels left
        {50, 400, 2, 1, 0, 0, false},   // narrower than one thumbnail: still one column
        {0, 0, 1, 1, 0, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        const TQZThumbnailArrangement a = ArrangeThumbnails(row.width, row.height, 20, 80, 60, row.count);
        EXPECT_EQ(a.Columns, row.columns);
        EXPECT_EQ(a.Rest, row.rest);
        EXPECT_EQ(a.Gap, row.gap);
        EXPECT_EQ(a.ScrollBar, row.scrollBar);
        ASSERT_EQ(a.Positions.size(), size_t(row.count));
    }
    const TQZThumbnailArrangement a = ArrangeThumbnails(300, 400, 20, 80, 60, 4);
    // Across, the positions step by 80 + 15 = 95 from the first gap. The fourth thumbnail no
    // longer fits and starts a second row at 5 + 60 + 15 = 80.
    EXPECT_EQ(a.Positions, (std::vector<QPoint>{{15, 5}, {110, 5}, {205, 5}, {15, 80}}));
}

// ---------------------------------------------------------------------------------------------------------
// Clicks and drags on a thumbnail

struct ThumbnailMouse : ::testing::Test {
    // Puts the handler from SetUp in the place of the real drag loop, so no test waits for a drop.
    // It lasts as long as the fixture does.
    std::optional<TQZScopedDragExecProc> m_scopedDragExecProc;
    void SetUp() override {
        InitDragObjects();
        C = std::make_unique<Catalogue>(WriteCatalogue("mouse", ParseLayoutList(kList)));
        C->Window.resize(300, 400);
        C->Window.show();
        QTest::qWait(10);
        Group = C->Mgr->Groups.GetItem(0);
        Entry = Group->FindLayout(kFour);
        // Runs while the drag is under way, the only time at which the group can be seen marked as
        // dragging with its scroll box disabled. Both are back to normal once the mouse move
        // returns. IgnoreAction reports that nobody took the drop.
        m_scopedDragExecProc.emplace([this](QDrag& drag) {
            ++Drags;
            EXPECT_TRUE(Group->Dragging);
            EXPECT_FALSE(Group->ScrollBox->isEnabled());
            DragPixmapSize = drag.pixmap().size();
            DragHotSpot = drag.hotSpot();
            return Qt::IgnoreAction;
        });
    }
    // Undoes SetUp in reverse: the catalogue with its thumbnails goes first, then the drag
    // objects.
    void TearDown() override {
        C.reset();
        DoneDragObjects();
    }
    // Sends a move with the left button held, in the button's own coordinates. sendEvent delivers
    // it at once, so a drag it starts has already ended when this returns.
    void Move(QPoint to) {
        QMouseEvent move(QEvent::MouseMove, to, Entry->Button->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(Entry->Button, &move);
    }

    std::unique_ptr<Catalogue> C;
    TQZLayoutGroup* Group = nullptr;
    TQZLayoutEx* Entry = nullptr;
    int Drags = 0;
    QSize DragPixmapSize;
    QPoint DragHotSpot;
};

TEST_F(ThumbnailMouse, AClickMovingUpToThreePixelsSetsTheLayoutOnThePrimaryDisplay) {
    const QPoint press(20, 20);
    // The distance is taken for each axis alone: (3, 3) is still a click, although the pointer
    // moved more than 4 pixels along the diagonal.
    for (const QPoint offset : {QPoint(3, 0), QPoint(0, -3), QPoint(3, 3), QPoint(0, 0)}) {
        SCOPED_TRACE(std::to_string(offset.x()) + "," + std::to_string(offset.y()));
        // Cleared for each offset, so the count below belongs to this click alone.
        C->Set.clear();
        QTest::mousePress(Entry->Button, Qt::LeftButton, {}, press);
        EXPECT_TRUE(Group->MouseIsDown);
        EXPECT_EQ(Group->MouseDownX, 20);
        Move(press + offset);
        QTest::mouseRelease(Entry->Button, Qt::LeftButton, {}, press + offset);
        EXPECT_FALSE(Group->MouseIsDown);
        ASSERT_EQ(C->Set.size(), 1u);
        EXPECT_EQ(C->Set[0].Display, 0);
        EXPECT_EQ(C->Set[0].ID, kFour);
        EXPECT_FALSE(C->Set[0].Empty);
        EXPECT_TRUE(C->Set[0].KeepModified);
    }
    EXPECT_EQ(Drags, 0);
}

TEST_F(ThumbnailMouse, MovingFourPixelsStartsALayoutDragAndSetsNothing) {
    const QPoint press(20, 20);
    // One axis with 4 pixels or more is enough, in either direction: (-5, 2) starts a drag by its
    // x alone.
    for (const QPoint offset : {QPoint(4, 0), QPoint(0, -4), QPoint(-5, 2)}) {
        SCOPED_TRACE(std::to_string(offset.x()) + "," + std::to_string(offset.y()));
        C->Set.clear();
        // Drags keeps counting through the loop, so each round compares with the value before it.
        const int before = Drags;
        QTest::mousePress(Entry->Button, Qt::LeftButton, {}, press);
        Move(press + offset);
        EXPECT_EQ(Drags, before + 1);
        // The drag ended (nobody took it): the group is ready again and its handler is gone.
        EXPECT_FALSE(Group->Dragging);
        EXPECT_TRUE(Group->ScrollBox->isEnabled());
        EXPECT_FALSE(Group->RepaintTimer.isActive());
        // The release that follows a drag must not be taken for the end of a click, which would
        // set the layout.
        QTest::mouseRelease(Entry->Button, Qt::LeftButton, {}, press + offset);
        EXPECT_TRUE(C->Set.empty());
    }
    // The drag object keeps the ID and the picture of the last drag after it has ended, so both
    // can be read here.
    EXPECT_EQ(LayoutDragObject->LayoutID, kFour);
    // The drag picture: the thumbnail at 1.3 times its size (80 x 60 -> 104 x 78).
    EXPECT_EQ(DragPixmapSize, QSize(104, 78));
    // The picture hangs at half its width and a third of its height: 104 / 2 = 52 and 78 / 3 = 26.
    EXPECT_EQ(DragHotSpot, QPoint(52, 26));
    const QImage& image = LayoutDragObject->GetDragImage();
    EXPECT_EQ(image.pixel(10, 10), QColor(128, 128, 128).rgb());
    EXPECT_EQ(image.pixel(0, 0), QColor(255, 251, 240).rgb());
    image.save(QString::fromStdString((TestOutputDir() / "drag-layout.png").string()));
}

TEST_F(ThumbnailMouse, TheRepaintTimerRunsOnceAfterADragStarts) {
    // Stands in for the fixture's handler until the end of this test, so the drag is not counted
    // in Drags.
    TQZScopedDragExecProc scopedDragExecProc([this](QDrag&) {
        EXPECT_TRUE(Group->RepaintTimer.isActive());
        EXPECT_EQ(Group->RepaintTimer.interval(), 100);
        // Calls the timer's handler directly instead of waiting 100 ms. The handler stops the
        // timer itself, and that is what limits it to one run.
        Group->RepaintTimerFired();
        EXPECT_FALSE(Group->RepaintTimer.isActive());
        return Qt::IgnoreAction;
    });
    QTest::mousePress(Entry->Button, Qt::LeftButton, {}, {20, 20});
    Move({30, 20});
    QTest::mouseRelease(Entry->Button, Qt::LeftButton, {}, {30, 20});
    EXPECT_TRUE(C->Set.empty());
}

// ---------------------------------------------------------------------------------------------------------
// The shipped catalogue, written by the build

TEST(LayoutCatalogue, TheShippedCatalogueOffersLandscapeWideAndPortraitLayouts) {
    ConvertKeys();
    TQZScopedDataFolder shippedDataFolder(QZ_BINARY_DIR "/Data");
    InitDragObjects();
    {
        // The inner block bounds the life of the catalogue. LayoutMgr is set while it exists and
        // must be null again after the block, before the drag objects are released.
        TQZShellLayoutCatalogue catalogue;
        ASSERT_NE(LayoutMgr, nullptr);
        ASSERT_EQ(catalogue.GetTabCount(), 3);
        QTabBar* tabs = catalogue.GetTabSet();
        EXPECT_EQ(tabs->tabText(0).toStdString(), "Landscape");
        EXPECT_EQ(tabs->tabText(1).toStdString(), "Wide");
        EXPECT_EQ(tabs->tabText(2).toStdString(), "Portrait");
        const TQZLayoutGroup* landscape = LayoutMgr->Groups.GetItem(0);
        std::vector<int32_t> panes;
        bool spots = false;
        for (int32_t i = 0; i < landscape->Layouts.GetCount(); ++i) {
            const TQZLayout& layout = *landscape->Layouts.GetValue(i)->Layout;
            panes.push_back(layout.GetCount());
            spots = spots || layout.GetSpotCount() > 0;
            for (int32_t p = 0; p < layout.GetCount(); ++p)
                EXPECT_TRUE(layout.GetItem(p)->Empty);
        }
        // Only the first four pane counts are fixed, so layouts can be added to the shipped list
        // after them without breaking this test.
        EXPECT_EQ(std::vector<int32_t>(panes.begin(), panes.begin() + 4),
                  (std::vector<int32_t>{1, 4, 9, 16}));
        EXPECT_TRUE(spots);
        EXPECT_EQ(landscape->Layouts.GetValue(0)->Layout->ID,
                  NameToGUID("{9D39574C-6D0E-4C61-8453-6F2C573BE25A}"));
        // These follow from the sizes tested above: a 16/9 group is 80 wide and 80 * 9 / 16 = 45
        // high, and a vertical group is 60 wide.
        EXPECT_EQ(LayoutMgr->Groups.GetItem(1)->ThumbHeight, 45);
        EXPECT_TRUE(LayoutMgr->Groups.GetItem(2)->Vertical);
        EXPECT_EQ(LayoutMgr->Groups.GetItem(2)->ThumbWidth, 60);

        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(catalogue.CreateWidget(&page));
        page.resize(300, 420);
        page.show();
        QTest::qWait(20);
        SaveWidgetPng(&page, "layouts-page-landscape");
        catalogue.SetTabIndex(1);
        EXPECT_EQ(catalogue.GetTabIndex(), 1);
        QTest::qWait(10);
        SaveWidgetPng(&page, "layouts-page-wide");
        catalogue.SetTabIndex(7); // out of range: nothing changes
        EXPECT_EQ(catalogue.GetTabIndex(), 1);
    }
    EXPECT_EQ(LayoutMgr, nullptr);
    DoneDragObjects();
}

} // namespace

} // namespace QZLayoutMgr_test
