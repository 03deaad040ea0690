// The maps tree over maps made from records shaped like the test site's map (no server): what it lists,
// how it follows node removals, the hover popup and highlight, the drags it starts and the drops it refuses.
#include "maps/ui/QZMapsVSTFrm.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "maps/model/QZMapNode.h"
#include "shell/display/QZDisplayPreviewFrm.h"
#include "shell/layouts/QZDragObjects.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestMapManager.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "video/QZDrawUtils.h"
#include "tests/QZTestOutput.h"

namespace QZMapsVSTFrm_test {
namespace {

const TGUID kSiteID = NameToGUID("{7B000000-0000-4000-8000-0000000000AA}");
const TGUID kSecondMapID = NameToGUID("{7B000000-0000-4000-8000-0000000000BB}");

// The test site's map, "Test site map": root > "Headquarters" > {"Main building" > "Level 1" ("Entrance"),
// "Level 2" ("Dome"); "Parking"; "Perimeter radar"}.
TQZMapPtr SiteMap() {
    IQZDataPtr root = TestMapNodeRecord("mntRoot", TestSiteMapNodeID(0), "Test site map");
    IQZDataPtr location =
        AddTestMapChild(root, TestMapNodeRecord("mntSite", TestSiteMapNodeID(1), "Headquarters"));
    IQZDataPtr building =
        AddTestMapChild(location, TestMapNodeRecord("mntBuilding", TestSiteMapNodeID(2), "Main building"));
    IQZDataPtr level1 =
        AddTestMapChild(building, TestMapNodeRecord("mntFloor", TestSiteMapNodeID(3), "Level 1"));
    IQZDataPtr level2 =
        AddTestMapChild(building, TestMapNodeRecord("mntFloor", TestSiteMapNodeID(4), "Level 2"));
    AddTestMapChild(level1, TestMapCameraRecord(TestSiteMapNodeID(5), "Entrance", kSiteID, TestCameraID(1)));
    AddTestMapChild(level2, TestMapCameraRecord(TestSiteMapNodeID(6), "Dome", kSiteID, TestCameraID(3)));
    AddTestMapChild(location, TestMapCameraRecord(TestSiteMapNodeID(7), "Parking", kSiteID, TestCameraID(2)));
    AddTestMapChild(location,
                    TestMapDetectorRecord(TestSiteMapNodeID(8), "Perimeter radar", kQZTestRadarDetectorID));
    return CreateMapFromData(TestMapRecord(kQZTestSiteMapID, "Test site map", root), false);
}

TQZMapPtr SecondMap() {
    IQZDataPtr root =
        TestMapNodeRecord("mntRoot", NameToGUID("{7B000000-0000-4000-8000-0000000000C0}"), "Yard");
    AddTestMapChild(
        root, TestMapNodeRecord("mntSite", NameToGUID("{7B000000-0000-4000-8000-0000000000C1}"), "Gate"));
    return CreateMapFromData(TestMapRecord(kSecondMapID, "Yard", root), false);
}

class MapsTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitDragObjects();
        m_maps = {SiteMap(), SecondMap()};
        m_window = std::make_unique<QWidget>();
        m_window->resize(320, 400);
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_frame = new TQZMapsVSTFrame(m_window.get());
        layout->addWidget(m_frame);
        m_frame->SetMapsSource([this] { return m_maps; });
        m_frame->Init(nullptr, false, false);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_frame->RefreshMaps();
        m_frame->MapsVST->expandAll();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        if (m_frame) m_frame->Done();
        m_window.reset();
        DoneDragObjects();
    }

    QWidget* Viewport() const { return m_frame->MapsVST->viewport(); }

    // The tree as names indented by two spaces per level.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        TQZMapsVST* tree = m_frame->MapsVST;
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n)) {
            int depth = 0;
            for (PVirtualNode p = n->Parent; p && p != tree->RootNode(); p = p->Parent)
                ++depth;
            lines.push_back(std::string(size_t(2 * depth), ' ') + tree->Text(n, 0));
        }
        return lines;
    }
    PVirtualNode Find(const std::string& name) const {
        TQZMapsVST* tree = m_frame->MapsVST;
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            if (tree->Text(n, 0) == name) return n;
        return nullptr;
    }
    TQZMapNodePtr MapNode(int n) const {
        return std::dynamic_pointer_cast<TQZMapNode>(m_maps[0]->GetRoot()->FindNode(TestSiteMapNodeID(n)));
    }
    // A point inside the node's row, a little right of its left edge.
    QPoint RowPoint(PVirtualNode node) const {
        const QRect rect = m_frame->GetNodeRect(node, true);
        return QPoint(rect.left() + 12, rect.center().y());
    }
    void Hover(QPoint point) {
        // From elsewhere first: a move to where the mouse already is makes no event.
        QTest::mouseMove(Viewport(), point + QPoint(0, point.y() > 3 ? -1 : 1));
        QTest::mouseMove(Viewport(), point);
        QCoreApplication::processEvents();
    }
    QPoint EmptyPoint() const { return QPoint(40, Viewport()->height() - 5); }

    std::vector<TQZMapPtr> m_maps;
    std::unique_ptr<QWidget> m_window;
    TQZMapsVSTFrame* m_frame = nullptr;
};

TEST_F(MapsTreeTest, ListsEveryMapWithItsNodesInChildOrder) {
    const std::vector<std::string> expected{
        "Test site map", "  Headquarters", "    Main building", "      Level 1",       "        Entrance",
        "      Level 2", "        Dome",   "    Parking",       "    Perimeter radar", "Yard",
        "  Gate"};
    EXPECT_EQ(Lines(), expected);
    // Each tree node holds its map and its map node.
    const TQZMapsVSTItem* item = TQZMapsVSTFrame::ItemOf(Find("Dome"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Map, m_maps[0]);
    EXPECT_EQ(item->Node, MapNode(6));
    EXPECT_EQ(m_frame->MapsVST->Column(0).Text, "Maps");
    EXPECT_EQ(m_frame->MapsVST->Column(0).Width, 200);
    // A second refresh lists the same, once.
    m_frame->RefreshMaps();
    EXPECT_EQ(Lines(), expected);
    SaveWidgetPng(m_window.get(), "MapsTree_list");

    m_frame->Clear();
    EXPECT_TRUE(Lines().empty());
    // Cleared trees release their maps' nodes.
    EXPECT_EQ(MapNode(6).use_count(), 2); // the parent's list and this expression
}

TEST_F(MapsTreeTest, ARemovedNodeLeavesWithItsSubtreeAndOtherEventsChangeNothing) {
    const std::vector<std::string> before = Lines();
    // Events the tree does not act on: an addition, a removal of a node it does not show.
    m_frame->OnMapEvent(int32_t(mncAdded), MapNode(2));
    m_frame->OnMapEvent(7, MapNode(2));
    m_frame->OnMapEvent(int32_t(mncRemoved), nullptr);
    m_frame->OnMapEvent(int32_t(mncRemoved),
                        std::dynamic_pointer_cast<TQZMapNode>(m_maps[1]->GetRoot()->GetChild(0)));
    EXPECT_EQ(Lines().size(), before.size() - 1); // only "Gate" went
    EXPECT_EQ(Find("Gate"), nullptr);

    // A local edit of the map: the building leaves with its levels and cameras.
    Hover(RowPoint(Find("Dome")));
    ASSERT_EQ(m_frame->HotNode, Find("Dome"));
    TQZMapNodePtr building = MapNode(2);
    MapNode(1)->RemoveChild(building, true);
    const std::vector<std::string> expected{"Test site map", "  Headquarters", "    Parking",
                                            "    Perimeter radar", "Yard"};
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(m_frame->HotNode, nullptr);
    EXPECT_TRUE(m_frame->Preview->Hidden);

    // From another thread the removal arrives on the UI thread.
    TQZMapNodePtr parking = MapNode(7);
    std::thread([&] { MapNode(1)->RemoveChild(parking, true); }).join();
    EXPECT_NE(Find("Parking"), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(Find("Parking"), nullptr);
}

TEST_F(MapsTreeTest, ListensOncePerMapUntilDone) {
    // Refreshing again does not listen twice: removing "Level 1" reports its camera, then the level.
    m_frame->RefreshMaps();
    m_frame->RefreshMaps();
    MapNode(2)->RemoveChild(MapNode(3), true);
    EXPECT_EQ(m_frame->MapEventCount, 2);
    EXPECT_EQ(Find("Level 1"), nullptr);

    m_frame->Done();
    MapNode(1)->RemoveChild(MapNode(2), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_frame->MapEventCount, 2);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(m_frame->Preview, nullptr);
    // A frame gone without Done hears nothing either.
    m_frame->Init(nullptr, false, false);
    m_frame->RefreshMaps();
    delete m_frame;
    m_frame = nullptr;
    MapNode(1)->RemoveChild(MapNode(7), true);
    QCoreApplication::processEvents();
}

TEST_F(MapsTreeTest, HoverShowsTheHintBesideTheItemAndAnEmptyAreaHidesIt) {
    PVirtualNode node = Find("Main building");
    Hover(RowPoint(node));
    ASSERT_EQ(m_frame->HotNode, node);
    TDisplayPreviewForm& preview = *m_frame->Preview;
    ASSERT_FALSE(preview.Hidden);
    EXPECT_EQ(preview.Node, node);
    EXPECT_FALSE(preview.OnClose);
    EXPECT_EQ(preview.BoxRect.size(), QSize(200, 152));
    const QRect item = m_frame->GetNodeRect(node, false);
    const QPoint box = preview.geometry().topLeft() + preview.BoxRect.topLeft();
    EXPECT_EQ(box.x(), item.right() + 1 + 10);
    EXPECT_EQ(box.y(), item.top());
    EXPECT_NE(preview.PointerTop, preview.PointerBottom);
    // The hint is drawn in the box.
    EXPECT_EQ(
        preview.Canvas().copy(preview.BoxRect.adjusted(2, 2, -2, -2)).convertToFormat(QImage::Format_RGB32),
        HelperBitmaps().DragMapToView196.copy(0, 0, 196, 148).convertToFormat(QImage::Format_RGB32));
    // The hot row is cream with a black frame.
    const QImage shot = m_frame->MapsVST->viewport()->grab().toImage();
    const QRect row = m_frame->GetNodeRect(node, true);
    EXPECT_EQ(QColor(shot.pixel(row.left(), row.center().y())), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(row.right() - 3, row.center().y())), QColor(255, 251, 240));
    EXPECT_EQ(Viewport()->cursor().shape(), Qt::ArrowCursor); // no hand cursor without HandCursor
    SaveWidgetPng(m_window.get(), "MapsTree_hover");
    preview.Canvas().save(QString::fromStdString((TestOutputDir() / "MapsTree_popup.png").string()));

    bool closed = false;
    preview.OnClose = [&](TDisplayPreviewForm*) { closed = true; };
    Hover(EmptyPoint());
    EXPECT_EQ(m_frame->HotNode, nullptr);
    EXPECT_TRUE(preview.Hidden);
    EXPECT_FALSE(closed);
    const QImage after = m_frame->MapsVST->viewport()->grab().toImage();
    EXPECT_NE(QColor(after.pixel(row.left(), row.center().y())), QColor(Qt::black));

    // With HandCursor the pointing hand shows over nodes only.
    m_frame->HandCursor = true;
    Hover(RowPoint(Find("Level 1")));
    EXPECT_EQ(Viewport()->cursor().shape(), Qt::PointingHandCursor);
    Hover(EmptyPoint());
    EXPECT_EQ(Viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(MapsTreeTest, DragsCarryTheNodeOrTheParentOfACameraOrDetector) {
    struct TCase {
        const char* Pressed;
        int Carried; // TestSiteMapNodeID
    };
    const TCase cases[] = {{"Main building", 2}, {"Entrance", 3},        {"Dome", 4},
                           {"Parking", 1},       {"Perimeter radar", 1}, {"Headquarters", 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Pressed);
        struct {
            int Count = 0;
            TGUID NodeID;
            IQZMapPtr Map;
            QSize Pixmap;
        } seen;
        TQZScopedDragExecProc scopedDragExecProc([&](QDrag& drag) {
            ++seen.Count;
            seen.NodeID = MapDragObject->Node ? MapDragObject->Node->GetID() : GUID_NULL;
            seen.Map = MapDragObject->Map;
            seen.Pixmap = drag.pixmap().size();
            return Qt::CopyAction;
        });
        const QPoint at = RowPoint(Find(c.Pressed));
        Hover(at);
        QTest::mousePress(Viewport(), Qt::LeftButton, {}, at);
        // Exactly one pixel starts it, at the press point.
        QTest::mouseMove(Viewport(), at + QPoint(1, 0));
        QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, at + QPoint(1, 0));
        EXPECT_EQ(seen.Count, 1);
        EXPECT_EQ(seen.NodeID, TestSiteMapNodeID(c.Carried));
        EXPECT_EQ(seen.Map, m_maps[0]);
        EXPECT_EQ(seen.Pixmap, QSize(100, 75));
        EXPECT_EQ(m_frame->DragStartPoint, at);
        EXPECT_TRUE(m_frame->Preview->Hidden);
    }
    // A press off the nodes, or without drags allowed, starts none.
    int drags = 0;
    TQZScopedDragExecProc scopedDragExecProc([&](QDrag&) {
        ++drags;
        return Qt::IgnoreAction;
    });
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, EmptyPoint());
    QTest::mouseMove(Viewport(), EmptyPoint() + QPoint(0, -3));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, EmptyPoint());
    m_frame->DragAllowed = false;
    const QPoint at = RowPoint(Find("Level 2"));
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, at);
    QTest::mouseMove(Viewport(), at + QPoint(2, 1));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(drags, 0);
}

// A busy program reads the pointer's moves late and merged: the first move it sees after the press may lie
// off the pressed row. The drag still starts, with the pressed node.
TEST_F(MapsTreeTest, AFirstMoveOffThePressedRowStillDragsThePressedNode) {
    const QPoint at = RowPoint(Find("Main building"));
    const struct {
        const char* Name;
        QPoint To;
    } moves[] = {{"below every row", EmptyPoint()},
                 {"into the indentation", QPoint(1, at.y())},
                 {"onto the next row", RowPoint(Find("Level 1"))}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.Name);
        int drags = 0;
        TGUID carried = GUID_NULL;
        TQZScopedDragExecProc scopedDragExecProc([&](QDrag&) {
            ++drags;
            carried = MapDragObject->Node ? MapDragObject->Node->GetID() : GUID_NULL;
            return Qt::CopyAction;
        });
        Hover(at);
        QTest::mousePress(Viewport(), Qt::LeftButton, {}, at);
        QTest::mouseMove(Viewport(), move.To);
        QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, move.To);
        EXPECT_EQ(drags, 1);
        EXPECT_EQ(carried, TestSiteMapNodeID(2));
        EXPECT_EQ(m_frame->DragStartPoint, at);
    }
}

TEST_F(MapsTreeTest, DropsOntoTheTreeAreRefused) {
    for (TQZDragKind kind : {dkMap, dkCamera, dkLayout, dkView}) {
        std::unique_ptr<QMimeData> mime(CreateDragMimeData(kind));
        const QPoint at = RowPoint(Find("Level 1"));
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(Viewport(), &enter);
        EXPECT_FALSE(enter.isAccepted()) << int(kind);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(Viewport(), &move);
        EXPECT_FALSE(move.isAccepted()) << int(kind);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(Viewport(), &drop);
        EXPECT_FALSE(drop.isAccepted()) << int(kind);
    }
    EXPECT_FALSE(m_frame->MapsVST->acceptDrops());
}

} // namespace

} // namespace QZMapsVSTFrm_test
