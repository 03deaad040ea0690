// The radar detector renderer: reports become items only for "plot" and "track" (case-sensitive), other
// reports purge the expired ones; track classes pick their textures; items fade over 60 s on the tick and
// go once older; a stopped node's data makes no item and the "state" item shows the state; reports from
// another thread reach the items only on the UI thread; positions on the parent's image follow range,
// azimuth and the node's azimuth offset; the applied offset reaches the server only from an editing view.
#include "maps/nodes/QZMapNodeRadarDetector.h"

#include <QCoreApplication>
#include <QImage>
#include <optional>
#include <thread>

#include "foundation/QZTickCount.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/view/QZMapRenderUtils.h"
#include "tests/maps/NullRendererHost.h"
#include "tests/maps/GridPlanForm.h"
#include "tests/maps/NullMap.h"
#include "tests/comm/CommTestUtils.h"

namespace QZMapNodeRadarDetector_test {
using namespace qzgl;

namespace {

const TGUID kMapID = NameToGUID("{31111111-2222-3333-4444-555555555555}");
const TGUID kDetectorID = NameToGUID("{5A5A0003-0000-4000-8000-000000000001}");

// Tests move time by changing this value, so item ages are exact and nothing has to sleep.
uint32_t g_tick = 1000000;
uint32_t TestTick() {
    return g_tick;
}

class FakeMap : public TNullMap {
  public:
    FakeMap() : TNullMap(kMapID) {}
};

class FakeView : public TNullRendererHost {
  public:
    // The menu textures expected below, 123 and 124, lie above this base, while the item texture
    // indexes, 17 to 22, do not include it.
    FakeView() { TextureBase = 100; }
};

// The radar's parent: its image and a fixed radar point (the node's position maps to (cx, cy)).
class ParentRenderer : public TQZMapNodeRenderer {
    // The constructor is protected, so the base class's Create needs friendship to build this
    // type.
    friend class TQZMapNodeRenderer;

  public:
    // Null until a test assigns Image, which lets the position test check the case without an
    // image first.
    IQZMapImageRendererPtr GetCurrentImageRenderer(bool) override { return Image; }
    // The world position is ignored: the node is created at (5, 0, 5), yet its image point is
    // (200, 150) whatever the input.
    void WorldToImage(const D3DXVECTOR3&, D3DXVECTOR2& image) override { image = {200, 150}; }
    void ImageToWorld(const D3DXVECTOR2& image, D3DXVECTOR3& world) override {
        world = {image.x, 0, image.y};
    }
    IQZMapImageRendererPtr Image;

  protected:
    ParentRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node)
        : TQZMapNodeRenderer(std::move(view), std::move(node)) {}
};

IQZMapImagePtr SmallImage() {
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::white);
    return CreateMapImage(PictureForm(picture));
}

// An empty trackClass leaves the field out altogether, so the cases with "" cover a report that
// has no TrackClass. Velocity 3 and ZoneInfo 4 are fixed here and checked again on the item.
IQZDataPtr Report(std::string_view type, int32_t range = 10, int32_t azimuth = 0,
                  std::string_view trackClass = {}) {
    IQZDataPtr data = CreateQZData();
    data->SetString("Type", type);
    data->SetInteger("Range", range);
    data->SetInteger("Azimuth", azimuth);
    data->SetInteger("Velocity", 3);
    data->SetInteger("ZoneInfo", 4);
    if (!trackClass.empty()) data->SetString("TrackClass", trackClass);
    return data;
}

class RadarRendererTest : public ::testing::Test {
  protected:
    // Filled in SetUp and released with the fixture object, so the replaced tick source lasts
    // through TearDown.
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    // Reports from other threads arrive through the Qt event queue, which needs an application
    // object. One that already exists is reused. QCoreApplication keeps references to argc and
    // argv, so they are static and outlive this function.
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "radartest";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }
    void SetUp() override {
        m_scopedTickCountSource.emplace(&TestTick);
        // The tick is a global that tests advance, so each test starts it again from the same
        // value.
        g_tick = 1000000;
        View->Map = Map;
        IQZDataPtr record = BuildNodeCreateData(mntDetector, {5, 0, 5}, "Radar", GUID_NULL);
        // The detector's ID and class sit in DetectorData inside NodeData, and must be there
        // before the node is created from the record.
        IQZDataPtr detector = record->GetQZData("NodeData")->SetNewQZData("DetectorData");
        detector->SetGUID("ID", kDetectorID);
        detector->SetString("Class", "AlarmDetectorRadar");
        Node = CreateRadarDetectorMapNode(Map, record);
        Parent = TQZMapNodeRenderer::Create<ParentRenderer>(
            View, CreatePlainMapNode(Map, BuildNodeCreateData(mntSite, {0, 0, 0}, "Site", GUID_NULL)));
        Renderer = std::dynamic_pointer_cast<TQZMapNodeRadarDetectorRenderer>(Node->CreateRenderer(View));
        ASSERT_TRUE(Renderer);
        // Item positions are worked out on the parent's image, so the renderer has to be attached
        // before ItemImagePoint can succeed.
        Parent->AddChildRenderer(Renderer);
    }
    void TearDown() override {
        Renderer.reset();
        Parent.reset();
        Node.reset();
    }

    std::shared_ptr<FakeMap> Map = std::make_shared<FakeMap>();
    std::shared_ptr<FakeView> View = std::make_shared<FakeView>();
    TQZMapNodeRadarDetectorPtr Node;
    std::shared_ptr<ParentRenderer> Parent;
    std::shared_ptr<TQZMapNodeRadarDetectorRenderer> Renderer;
};

// One renderer serves all the cases and its items pile up, so each case compares with the count
// before it. Unknown, missing or unprefixed track classes fall back to the plot texture, 17; a
// type in the wrong case makes no item.
TEST_F(RadarRendererTest, ReportsBecomeItemsWithTheirTextures) {
    struct TCase {
        const char* Type;
        const char* TrackClass;
        int Texture; // -1: no item
    } cases[] = {{"plot", "", 17},
                 {"track", "mrtHuman", 18},
                 {"track", "mrtCar", 19},
                 {"track", "mrtVehicle", 20},
                 {"track", "mrtHelicopter", 21},
                 {"track", "mrtShip", 22},
                 {"track", "mrtUnclassified", 17},
                 {"track", "", 17},
                 {"track", "mrtReserved1", 17},
                 {"track", "Human", 17},
                 {"Plot", "", -1},
                 {"TRACK", "mrtCar", -1},
                 {"", "", -1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Type) + "/" + c.TrackClass);
        const size_t before = Renderer->GetItemCount();
        Node->DeliverData(Report(c.Type, 10, 0, c.TrackClass));
        if (c.Texture < 0) {
            EXPECT_EQ(Renderer->GetItemCount(), before);
            continue;
        }
        ASSERT_EQ(Renderer->GetItemCount(), before + 1);
        // The new item is appended, so the old count is its index.
        const auto& item = Renderer->GetItem(before);
        EXPECT_EQ(item.GetTextureIndex(), c.Texture);
        EXPECT_EQ(item.Kind, std::string(c.Type) == "track" ? 1 : 0);
        EXPECT_EQ(item.Velocity, 3);
        EXPECT_EQ(item.ZoneInfo, 4);
        // Only the range of the jitter is checked, not its value; the 1e-9 allows for rounding at
        // the upper end.
        EXPECT_GE(item.Jitter, 0.0);
        EXPECT_LE(item.Jitter, 0.198 + 1e-9);
    }
}

TEST_F(RadarRendererTest, ItemsFadeOverAMinuteAndOtherReportsPurgeThem) {
    Node->DeliverData(Report("plot"));
    ASSERT_EQ(Renderer->GetItemCount(), 1u);
    const auto& item = Renderer->GetItem(0);
    EXPECT_EQ(TQZMapNodeRadarDetectorRenderer::ItemAlpha(item, g_tick), 255);
    // Half of 255 is 127.5, so a tolerance of 1 accepts rounding either way. The tick is passed
    // in, so these checks leave the clock where it is.
    EXPECT_NEAR(TQZMapNodeRadarDetectorRenderer::ItemAlpha(item, g_tick + 30000), 128, 1);
    EXPECT_EQ(TQZMapNodeRadarDetectorRenderer::ItemAlpha(item, g_tick + 60000), 0);
    // Past 60 s the alpha stays at 0 and does not go negative.
    EXPECT_EQ(TQZMapNodeRadarDetectorRenderer::ItemAlpha(item, g_tick + 90000), 0);

    g_tick += 30000;
    Node->DeliverData(Report("track", 5, 0, "mrtCar"));
    g_tick += 30000; // the first item is exactly 60 s old: kept
    Node->DeliverData(Report("Plot"));
    EXPECT_EQ(Renderer->GetItemCount(), 2u);
    g_tick += 1; // now older than 60 s: the "Plot" report purges it, not the younger track
    Node->DeliverData(Report("Plot"));
    ASSERT_EQ(Renderer->GetItemCount(), 1u);
    EXPECT_EQ(Renderer->GetItem(0).Kind, 1);
}

TEST_F(RadarRendererTest, StoppedNodeMakesNoItemsAndTheStateItemShowsIt) {
    TFastMenu* menu = Renderer->GetMenu();
    ASSERT_NE(menu, nullptr);
    // Finds the item by key on each call, so the test relies neither on its index nor on a pointer
    // kept while the menu is shown and hidden.
    auto stateItem = [&]() -> TFastMenu::TFastMenuItem* {
        for (int i = 0; i < menu->ItemCount(); ++i)
            if (menu->GetItem(i)->Key == "state") return menu->GetItem(i);
        return nullptr;
    };
    ASSERT_NE(stateItem(), nullptr);
    Renderer->ShowMenu(true, nullptr);
    // The hint names what a click will do, not the current state: a started node offers "Stop".
    EXPECT_EQ(stateItem()->Hint, "Stop");
    EXPECT_EQ(stateItem()->Texture, 124);
    Renderer->ShowMenu(false, nullptr);

    Renderer->ToggleState();
    EXPECT_FALSE(Node->IsStarted());
    Node->DeliverData(Report("plot"));
    EXPECT_EQ(Renderer->GetItemCount(), 0u);
    Renderer->ShowMenu(true, nullptr);
    EXPECT_EQ(stateItem()->Hint, "Start");
    EXPECT_EQ(stateItem()->Texture, 123);
    Renderer->ShowMenu(false, nullptr);

    Renderer->ToggleState();
    Node->DeliverData(Report("plot"));
    // The count is 1, not 2: the report that came while the node was stopped was dropped, not
    // saved for the restart.
    EXPECT_EQ(Renderer->GetItemCount(), 1u);
}

TEST_F(RadarRendererTest, ReportsFromAnotherThreadArriveOnTheUIThread) {
    std::thread reader([&] { Node->DeliverData(Report("plot")); });
    reader.join();
    // The join proves the delivery call has returned, yet this thread has served no events since,
    // so the report is still waiting.
    EXPECT_EQ(Renderer->GetItemCount(), 0u) << "not touched off the UI thread";
    ASSERT_TRUE(qztest::WaitServing([&] { return Renderer->GetItemCount() == 1; }));
    // A renderer gone before the posted report runs drops it; the node no longer calls it.
    std::thread late([&] { Node->DeliverData(Report("plot")); });
    // No events are served between this join and the resets, so the report is still queued when
    // the renderer goes. The parent is released too because the renderer was attached to it.
    late.join();
    Renderer.reset();
    Parent.reset();
    QCoreApplication::processEvents();
    Node->DeliverData(Report("plot")); // no receiver: nothing happens
}

TEST_F(RadarRendererTest, PositionsFollowRangeAzimuthAndOffset) {
    D3DXVECTOR2 point;
    EXPECT_FALSE(Renderer->ItemImagePoint(30, 0, point)) << "no image on the parent";
    // Made off the UI thread the image renderer only decodes its tiles (there is no device to upload to).
    std::thread loader([&] { Parent->Image = CreateMapImageRenderer(SmallImage(), nullptr); });
    loader.join();
    // Offset and azimuth add up to one angle a, and the point is (200 - 30 sin a, 150 + 30 cos a).
    // For 45 + 45 = 90 that gives (170, 150), the same as 90 + 0 and 0 + 90. Without calibration
    // the range counts as image pixels.
    struct TCase {
        double Offset;
        int32_t Azimuth;
        float X, Y;
    } cases[] = {{90, 0, 200 - 30, 150},
                 {0, 0, 200, 150 + 30},
                 {0, 90, 200 - 30, 150},
                 {180, 0, 200, 150 - 30},
                 {45, 45, 200 - 30, 150}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Azimuth));
        IQZDataPtr config = CreateQZData();
        config->SetDouble("AzimuthOffset", c.Offset);
        Node->SetConfig(config);
        ASSERT_TRUE(Renderer->ItemImagePoint(30, c.Azimuth, point));
        EXPECT_NEAR(point.x, c.X, 1e-3);
        EXPECT_NEAR(point.y, c.Y, 1e-3);
        EXPECT_NEAR(Renderer->GetRadarPoint().x, 200, 1e-6);
    }
    // A calibrated image: the range in metres, 2 pixels a metre.
    IQZMapImagePtr image = Parent->Image->GetImage();
    // This is a copy, so the changes take effect only through SetImageInfo.
    TQZMapImageInfo info = image->GetImageInfo();
    info.Valid = true;
    info.PixelAspect = 2.0;
    image->SetImageInfo(info);
    // A config without AzimuthOffset puts the offset back to 0; the loop left it at 45.
    Node->SetConfig(CreateQZData());
    ASSERT_TRUE(Renderer->ItemImagePoint(30, 0, point));
    EXPECT_NEAR(point.y, 150 + image->MetersToPixels(30), 1e-3);
}

TEST_F(RadarRendererTest, AppliedOffsetIsKeptAndTheOnAppliedHookRunsOnlyWhileConfiguring) {
    int applied = 0;
    // The node's map has no dialogs yet: nothing opens.
    Node->Configure([&] { ++applied; });
    EXPECT_EQ(applied, 0);
    auto dialogs = std::make_shared<TQZMapDialogs>();
    // Stands in for the dialog: it applies at once, inside the call, then returns false. The
    // offset is kept even so.
    dialogs->RadarConfig = [&](const IQZDataPtr& config,
                               const std::function<void(const IQZDataPtr&)>& apply) {
        // The default of -1 would show up if the key were missing, so this proves that the current
        // offset of 0 is passed in.
        EXPECT_DOUBLE_EQ(config->GetDouble("AzimuthOffset", -1), 0.0);
        IQZDataPtr typed = CreateQZData();
        typed->SetDouble("AzimuthOffset", 33.25);
        apply(typed); // the close-time apply
        return false;
    };
    Map->Dialogs = dialogs;
    Node->Configure([&] { ++applied; });
    // The dialog lambda captures locals of this test by reference, so it is taken off the map
    // before they go.
    Map->Dialogs = nullptr;
    EXPECT_EQ(applied, 1);
    EXPECT_DOUBLE_EQ(Node->GetAzimuthOffset(), 33.25);
    Node->ApplyConfiguration(CreateQZData());
    EXPECT_EQ(applied, 1) << "the hook is cleared after the dialog";
}

TEST_F(RadarRendererTest, TheConfigureItemAppliesOnlyFromAnEditingView) {
    std::vector<bool> canApply;
    auto dialogs = std::make_shared<TQZMapDialogs>();
    dialogs->RadarConfig = [&](const IQZDataPtr&, const std::function<void(const IQZDataPtr&)>& apply) {
        // Records whether the dialog was given an apply callback at all; calling an empty
        // std::function would throw, hence the check further down.
        canApply.push_back(bool(apply));
        IQZDataPtr typed = CreateQZData();
        typed->SetDouble("AzimuthOffset", 15);
        if (apply) apply(typed);
        return false;
    };
    Map->Dialogs = dialogs;
    View->Editing = false; // and no site connection granting the map right
    Renderer->ConfigureRadar();
    EXPECT_DOUBLE_EQ(Node->GetAzimuthOffset(), 0.0);
    View->Editing = true;
    Renderer->ConfigureRadar();
    Map->Dialogs = nullptr;
    EXPECT_DOUBLE_EQ(Node->GetAzimuthOffset(), 15.0);
    // The dialog opened both times, but only the editing view handed it a way to apply.
    EXPECT_EQ(canApply, (std::vector<bool>{false, true}));
}

} // namespace

} // namespace QZMapNodeRadarDetector_test
