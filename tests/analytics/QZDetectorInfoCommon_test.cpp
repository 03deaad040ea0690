// Figures, object types, area readers and the mapping of virtual coordinates; pixels of corner marks and
// area outlines under Xvfb.
#include "analytics/QZDetectorInfoCommon.h"

#include <QListWidget>
#include <optional>

#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

namespace QZDetectorInfoCommon_test {
namespace {

// Stores the ID under a key the caller picks, so a test can write one key and read another. An
// empty type leaves "Type" out of the record instead of storing an empty string. The box goes into
// a child record, in whatever units the caller uses: the drawing test below passes virtual ones.
IQZDataPtr FigureRecord(const std::string& idKey, int64_t id, bool tracked, const std::string& type,
                        TQZRect box = {100, 200, 300, 400}) {
    IQZDataPtr record = CreateQZData();
    record->SetInt64(idKey, id);
    record->SetBoolean("Tracked", tracked);
    if (!type.empty()) record->SetString("Type", type);
    IQZDataPtr bounds = record->SetNewQZData("BoundingBox");
    bounds->SetInteger("X1", box.Left);
    bounds->SetInteger("Y1", box.Top);
    bounds->SetInteger("X2", box.Right);
    bounds->SetInteger("Y2", box.Bottom);
    return record;
}

TEST(FigureTest, ReadsTheRecordWithItsIDKeyAndColours) {
    TQZFigure tracked(FigureRecord("TrackID", 77, true, "Vehicle"), "TrackID");
    EXPECT_EQ(tracked.ID, 77);
    EXPECT_EQ(tracked.ObjectType, "Vehicle");
    EXPECT_EQ(tracked.BoundingBox, (TQZRect{100, 200, 300, 400}));
    EXPECT_TRUE(tracked.Tracked);
    EXPECT_EQ(tracked.Color, 0x80FFFF00u) << "tracked: half-transparent yellow";
    EXPECT_TRUE(tracked.ShowType);
    EXPECT_FALSE(tracked.HasDirection);

    // The record holds its ID under "TrackID" while the figure looks for "ID", so the lookup
    // misses and gives -1 rather than 5.
    TQZFigure untracked(FigureRecord("TrackID", 5, false, ""), "ID");
    EXPECT_EQ(untracked.ID, -1) << "another ID key reads the default";
    EXPECT_EQ(untracked.Color, 0x80C0C0C0u) << "untracked: half-transparent silver";

    // Switched off on the source to show what the copying constructor leaves behind: the copy has
    // ShowType on again, and its ID and colour come from the new, untracked record, not from the
    // yellow source.
    tracked.ShowType = false;
    TQZFigure copy(tracked, "ID", FigureRecord("ID", 9, false, ""));
    EXPECT_EQ(copy.ID, 9);
    EXPECT_EQ(copy.IDKey, "ID");
    EXPECT_TRUE(copy.ShowType);
    EXPECT_EQ(copy.Color, 0x80C0C0C0u);

    copy.LoadFromQZData(nullptr);
    EXPECT_EQ(copy.ID, 9) << "a nil record changes nothing";
}

// The stored vector is a movement over "TimeMSec" milliseconds, and the figure keeps it multiplied
// by 1000 / TimeMSec: 100 over 500 ms becomes 200. The last row needs floating point, as 3 * 1000
// / 2000 in whole numbers would give 1 instead of 1.5.
TEST(FigureTest, DirectionVectorIsScaledToOneSecond) {
    struct Row {
        bool withTime;
        int32_t x, y, time;
        float perSecondX, perSecondY;
    } rows[] = {
        {true, 100, -50, 500, 200, -100}, {false, 100, -50, 0, 100, -50}, // no "TimeMSec": per second
        {true, 100, -50, 0, 100, -50},   // 0 would divide by nothing: per second
        {true, 100, -50, -20, 100, -50}, // below 0 likewise
        {true, 3, 1, 2000, 1.5f, 0.5f},
    };
    for (const Row& row : rows) {
        IQZDataPtr record = FigureRecord("ID", 1, true, "");
        IQZDataPtr vector = record->SetNewQZData("DirectionVector");
        vector->SetInteger("X", row.x);
        vector->SetInteger("Y", row.y);
        // Keeps a missing key apart from a stored 0. The two take different ways through the
        // reader but must both leave the vector unscaled.
        if (row.withTime) vector->SetInteger("TimeMSec", row.time);
        TQZFigure figure(record, "ID");
        EXPECT_TRUE(figure.HasDirection);
        EXPECT_FLOAT_EQ(figure.Direction.x, row.perSecondX) << row.time;
        EXPECT_FLOAT_EQ(figure.Direction.y, row.perSecondY) << row.time;
    }
}

// The lookups differ in strictness. The shown text is found whatever the capitals, but only for
// the whole name, so the trailing blank in "Vehicle " makes it "Unknown". The position is found
// only for the exact spelling, and 255 stands for no match.
TEST(ObjectTypesTest, NamesPositionsAndShownTexts) {
    const std::pair<const char*, const char*> shown[] = {
        {"Human", "Human"}, {"human", "Human"}, {"HUMAN", "Human"}, {"SmallObject", "Small Object"},
        {"other", "Other"}, {"", "Unknown"},    {"Dog", "Unknown"}, {"Vehicle ", "Unknown"}};
    for (auto [name, text] : shown)
        EXPECT_EQ(LocalizeTrackerObjectType(name), text) << name;

    const std::pair<const char*, int> index[] = {{"Human", 0}, {"Vehicle", 1}, {"SmallObject", 2},
                                                 {"Other", 3}, {"human", 255}, {"", 255}};
    for (auto [name, position] : index)
        EXPECT_EQ(GetObjectTypeIndex(name), position) << name;

    std::string name = "kept";
    // Positions run from 0 to 3, so 4 is the first one out of range. It must leave the caller's
    // string as it was, which is why the string starts with a recognisable value.
    GetObjectTypeEnum(4, name);
    EXPECT_EQ(name, "kept");
    GetObjectTypeEnum(2, name);
    EXPECT_EQ(name, "SmallObject");
}

// Loading checks the rows whose names match exactly, and saving collects the checked rows from top
// to bottom. The stored order is therefore not kept: "Other" goes in first but comes out after
// "Vehicle", whose row stands higher.
TEST(ObjectTypesTest, CheckListRoundTripIgnoresOtherCapitalisations) {
    REQUIRE_GL_APP();
    QListWidget box;
    FillTrackerObjectTypeCheckListBox(&box);
    ASSERT_EQ(box.count(), 4);
    EXPECT_EQ(box.item(2)->text(), "Small Object");
    IQZDataPtr stored = CreateQZData();
    stored->AddString("Other");
    stored->AddString("human"); // checks no row
    stored->AddString("Vehicle");
    LoadTrackerObjectTypeCheckListBox(&box, stored);
    IQZDataPtr saved = SaveTrackerObjectTypeCheckListBox(&box);
    EXPECT_EQ(saved->GetStrings(), (std::vector<std::string>{"Vehicle", "Other"}));
    // Without a list box, saving still returns an empty record that can be asked for its count.
    // The two calls after it have no result to compare and pass by returning.
    EXPECT_EQ(SaveTrackerObjectTypeCheckListBox(nullptr)->GetCount(), 0);
    LoadTrackerObjectTypeCheckListBox(nullptr, stored);
    FillTrackerObjectTypeCheckListBox(nullptr);
}

// The colour moves from green at 0 to red at 1 while the alpha stays 0x80. Shares outside that
// range end at the nearer limit: 2 would mean red 510 and green -255, which are held to 255 and 0.
TEST(AlarmColorTest, SharesBlendAndSaturatePerChannel) {
    EXPECT_EQ(AlarmPercentColor(0), 0x8000FF00u);
    EXPECT_EQ(AlarmPercentColor(1), 0x80FF0000u);
    EXPECT_EQ(AlarmPercentColor(0.5), 0x80808000u); // 127.5 + 0.5 truncates to 128
    EXPECT_EQ(AlarmPercentColor(2), 0x80FF0000u);
    EXPECT_EQ(AlarmPercentColor(-1), 0x8000FF00u);
}

TEST(AreaTest, ReadsAreasAndMasks) {
    IQZDataPtr mask = CreateQZData();
    IQZDataPtr area;
    // The new area is attached to the mask before it has points. It remains part of the mask, so
    // points added through this pointer afterwards are found when the mask is read.
    mask->AddNewQZData(area);
    for (auto [x, y] : {std::pair{0, 0}, {16384, 8192}, {8192, 16384}}) {
        IQZDataPtr point;
        area->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
    TPoints pixels;
    // A virtual coordinate of 16384 is the full width, so 8192 becomes 8192 * 640 / 16384 = 320.
    // The mask reader further down takes no size and leaves the points in virtual units.
    LoadAreaFromQZData(area, true, 640, pixels);
    EXPECT_EQ(pixels, (TPoints{{0, 0}, {640, 320}, {320, 640}})) << "one size, the width, for both axes";
    TQZMask read;
    LoadMaskFromQZData(mask, read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0][1], QPoint(16384, 8192));
    LoadMaskFromQZData(nullptr, read);
    EXPECT_EQ(read.size(), 1u) << "nil changes nothing";
    EXPECT_EQ(LoadRect(nullptr), TQZRect{});
}

TEST(GeometryTest, MagnifyMapsThroughDestinationZoomAndPictureAspect) {
    TQZRenderData whole = CreateRenderDataWithZoom(TQZFloatRect::Create(10, 20, 650, 500),
                                                   TQZFloatRect::Create(0, 0, 1, 1), false, nullptr);
    // Both axes are scaled by the width of 640: half of it is 320, plus the destination's offset
    // of 10 or 20. Using the height of 480 for Y would give 260 instead of 340.
    EXPECT_EQ(MagnifyVirtualPoint({8192, 8192}, whole), QPoint(330, 340));
    TQZRenderData quarter = CreateRenderDataWithZoom(TQZFloatRect::Create(10, 20, 650, 500),
                                                     TQZFloatRect::Create(0.5f, 0.5f, 1, 1), false, nullptr);
    // Y 12288 lies 480 pixels down the unzoomed picture. The zoom starts at half the height, 240,
    // so 240 pixels remain, are doubled to 480 and moved by the top offset of 20, giving 500.
    EXPECT_EQ(MagnifyVirtualPoint({12288, 12288}, quarter), QPoint(330, 500)) << "distances doubled";
    EXPECT_EQ(MagnifyVirtualPoint({8192, 8192}, quarter), QPoint(10, 180));

    // A 640 x 480 picture stretched over 800 x 480: without its size the bottom edge lands 600 down.
    QPointF size(640, 480);
    TQZRenderData wide = CreateRenderDataWithZoom(TQZFloatRect::Create(0, 0, 800, 480),
                                                  TQZFloatRect::Create(0, 0, 1, 1), false, &size);
    EXPECT_EQ(GetCorrectedWidth(wide), 800);
    // By the width alone 12288 would land at 600. The picture's aspect of 4:3 against the
    // destination's 5:3 gives a factor of 0.8, which brings it to the bottom edge at 480.
    EXPECT_EQ(MagnifyVirtualPoint({16384, 12288}, wide), QPoint(800, 480));
    // A zero size counts as no size. The mapping drops its correction and the aspect falls back to
    // 4:3, so nothing is divided by the zero height.
    wide.PictureSize = QPointF(0, 0);
    EXPECT_EQ(MagnifyVirtualPoint({16384, 12288}, wide), QPoint(800, 600));
    EXPECT_DOUBLE_EQ(GetPictureAspect(wide), 4.0 / 3.0);

    // Only Y changes, by width / height: 4096 * 640 / 320 = 8192.
    EXPECT_EQ(CorrectVirtualPoint({8192, 4096}, 640, 320), QPoint(8192, 8192));
    TQZFloatRect rect = MagnifyVirtualRect({0, 0, 16384, 8192}, whole);
    EXPECT_EQ(rect.Left, 10);
    EXPECT_EQ(rect.Bottom, 340);
}

// A tenth of the longer side, held between 2 and 6, fits each row: 40 x 30 gives 4, 5 x 5 is
// raised from 0.5 to 2, and 10 x 100 is cut from 10 to 6. An empty rectangle still gets arms of 2.
TEST(GeometryTest, CornerArmsAreClampedAndTheLargerWins) {
    struct Row {
        float width, height, arm;
    } rows[] = {{10, 100, 6}, {5, 5, 2}, {40, 30, 4}, {100, 100, 6}, {0, 0, 2}};
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(SpecRectArmLength(TQZFloatRect::Create(0, 0, row.width, row.height)), row.arm)
            << row.width << " x " << row.height;
}

// Records what DrawArea hands a paper.
class TestPaper : public IQZAreaPaper {
  public:
    void AddPolygon(const TPoints& points, bool isVirtual) override {
        polygons.push_back(points);
        virtualPoints = isVirtual;
    }
    void ClearSelection() override { ++clears; }
    std::vector<TPoints> polygons;
    // Starts as the opposite of what the test expects, so the check fails if AddPolygon is not
    // called.
    bool virtualPoints = true;
    int clears = 0;
};

TEST(AreaTest, PaperReceivesMappedPolygonsOfThreePointsOrMore) {
    TestPaper paper;
    TQZRenderData data = CreateRenderDataWithZoom(TQZFloatRect::Create(0, 0, 320, 240),
                                                  TQZFloatRect::Create(0, 0, 1, 1), false, nullptr);
    TQZMask mask = {{{0, 0}, {16384, 0}}, {{0, 0}, {16384, 0}, {8192, 8192}}};
    // With a paper the polygons go there, and no device is needed. They arrive already in pixels,
    // hence the false for isVirtual, and the selection is cleared once for the mask, not once per
    // area.
    DrawMask(mask, data, nullptr, &paper);
    ASSERT_EQ(paper.polygons.size(), 1u) << "a two-point area draws nothing";
    EXPECT_EQ(paper.polygons[0], (TPoints{{0, 0}, {320, 0}, {160, 160}}));
    EXPECT_FALSE(paper.virtualPoints);
    EXPECT_EQ(paper.clears, 1);
}

// Gives each test a small device with a black back buffer. Filtering is off so that edges keep
// exact colours and single pixels can be compared. The gl member is a plain pointer taken from dx,
// so it must not be used after TearDown has reset dx.
class OverlayDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("overlay", 160, 120, {.NoBranding = true}));
        gl = dx->GetDevice();
        dx->SetLinearFiltering(false);
        dx->Clear(0xFF000000);
    }
    void TearDown() override { dx.reset(); }
    QImage Picture() { return gl->ReadSurface(dx->BackBuffer); }
    TQZTestDevice dx;
    TQZGLDevice* gl = nullptr;
};

TEST_F(OverlayDrawTest, CornerMarksOfAVirtualBoxWithAndWithoutPictureSize) {
    // Box (2048, 2048)-(10240, 6144) on a 160-pixel-wide destination: (20, 20)-(100, 60), arms 6.
    TQZFigure figure(FigureRecord("ID", 1, true, "", {2048, 2048, 10240, 6144}), "ID");
    TQZRenderData data = CreateRenderDataWithZoom(TQZFloatRect::Create(0, 0, 160, 120),
                                                  TQZFloatRect::Create(0, 0, 1, 1), false, nullptr);
    figure.RenderVirtual(dx.get(), data);
    QImage image = Picture();
    // A horizontal arm covers the row above and the row of its edge; a vertical one the column left of it.
    for (auto [x, y] :
         {std::pair{21, 20}, {25, 19}, {20, 25}, {19, 21}, {98, 20}, {99, 25}, {98, 60}, {21, 59}})
        EXPECT_TRUE(PixelIs(image, x, y, 0xFFFF00)) << x << "," << y;
    // These points lie just past the ends of the arms, halfway along an edge and inside the box.
    // With arms of 6 the top left one ends near x 26 and the bottom right one begins near x 94, so
    // 28 and 92 must stay black.
    for (auto [x, y] : {std::pair{28, 20}, {60, 20}, {20, 30}, {60, 40}, {92, 60}})
        EXPECT_TRUE(PixelIs(image, x, y, 0x000000)) << x << "," << y;

    // The same box with the picture's size: a 160 x 90 picture stretched to 160 x 120 puts Y 6144 at 80.
    dx->Clear(0xFF000000);
    QPointF size(160, 90);
    data.PictureSize = size;
    figure.RenderVirtual(dx.get(), data);
    image = Picture();
    EXPECT_TRUE(PixelIs(image, 21, 27, 0xFFFF00)) << "top edge at 2048 x 90 / 120 / 16384 x 160 = 26.67";
    EXPECT_TRUE(PixelIs(image, 21, 80, 0xFFFF00));
    EXPECT_TRUE(PixelIs(image, 21, 20, 0x000000));
}

TEST_F(OverlayDrawTest, AreaOutlineWithoutPaperIsOpaqueRed) {
    TQZRenderData data = CreateRenderDataWithZoom(TQZFloatRect::Create(0, 0, 160, 120),
                                                  TQZFloatRect::Create(0, 0, 1, 1), false, nullptr);
    // With blending on, a half-transparent red would come out darker over black. Reading full
    // 0xFF0000 therefore proves that the outline is opaque.
    dx->SetAlphaBlending(true);
    DrawArea({{2048, 2048}, {12288, 2048}, {12288, 10240}, {2048, 10240}}, data, dx.get(), nullptr);
    QImage image = Picture();
    for (auto [x, y] : {std::pair{60, 20}, {120, 50}, {60, 100}, {20, 50}})
        EXPECT_TRUE(PixelIs(image, x, y, 0xFF0000)) << x << "," << y;
    EXPECT_TRUE(PixelIs(image, 60, 50, 0x000000)) << "an outline, not a fill";

    // The counter shows that nothing was sent to the device at all, which a look at the pixels
    // could not tell from drawing in black.
    uint64_t drawn = gl->DrawnPrimitives();
    DrawArea({{0, 0}, {16384, 16384}}, data, dx.get(), nullptr);
    EXPECT_EQ(gl->DrawnPrimitives(), drawn) << "two points draw nothing";
}

// Counts primitives instead of reading pixels, so the result does not depend on the font. A figure
// without a type gives the number needed for the corner marks alone, and whatever the second
// figure adds in the same rectangle is its label. Heights 30 and 31 sit on both sides of the
// limit.
TEST_F(OverlayDrawTest, TypeLabelOnlyAboveThirtyPixelsAndForANonEmptyType) {
    struct Row {
        const char* type;
        int height;
        bool showType;
        bool label;
    } rows[] = {{"Human", 30, true, false},
                {"Human", 31, true, true},
                {"", 31, true, false},
                {"Human", 31, false, false}};
    TQZFigure plain(FigureRecord("ID", 1, true, ""), "ID");
    for (const Row& row : rows) {
        TQZFigure figure(FigureRecord("ID", 1, true, row.type), "ID");
        figure.ShowType = row.showType;
        uint64_t before = gl->DrawnPrimitives();
        plain.Render(dx.get(), {40, 10, 80, 10 + row.height});
        uint64_t marks = gl->DrawnPrimitives() - before;
        before = gl->DrawnPrimitives();
        figure.Render(dx.get(), {40, 10, 80, 10 + row.height});
        EXPECT_EQ(gl->DrawnPrimitives() - before > marks, row.label) << row.type << " " << row.height;
    }
}

} // namespace

} // namespace QZDetectorInfoCommon_test
