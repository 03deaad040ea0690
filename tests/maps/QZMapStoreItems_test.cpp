// Map store records: the enumerations' names, the base store item's short form and hash states, the
// calibration record (its tree, defaults, comparison and conversions), the PTZ calibration tree, the caption
// record, the position animator's steps and the model thumbnail.
#include "maps/store/QZMapStoreItems.h"

#include <cmath>

#include "maps/store/QZMapImage.h"

namespace QZMapStoreItems_test {
namespace {

::testing::AssertionResult Near(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-5f) {
    // The tolerance holds for each axis by itself and includes the limit, so it is not a distance
    // between the points. A NaN component fails the comparison and so reports a failure.
    if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
        std::fabs(got.z - want.z) <= tolerance)
        return ::testing::AssertionSuccess();
    // EXPECT_TRUE by itself would say no more than "false", so both vectors go into the message.
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") is not ("
                                         << want.x << ", " << want.y << ", " << want.z << ")";
}

// Names are listed in their stored order, so comparing the result with a list checks completeness
// and order at once. An unnamed item adds an empty string.
std::vector<std::string> NamesOf(const IQZDataPtr& data) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        names.push_back(data->GetName(i));
    return names;
}

// FakeNow takes no argument and holds no state, so the time it answers lives here, where a test
// can move it while a FakeClock is in place.
TUTCTime g_now = 0;
TUTCTime FakeNow() {
    return g_now;
}

// Swaps the process-wide GetUTCNow for FakeNow and puts the earlier one back on destruction, also
// when a failed ASSERT leaves the test early. Clocks that overlap must end in reverse order, since
// each restores what it found.
class FakeClock {
  public:
    // The old function is saved in the initialiser, before the body replaces it; saved later, it
    // would be FakeNow itself.
    explicit FakeClock(TUTCTime now) : m_saved(GetUTCNow) {
        g_now = now;
        GetUTCNow = FakeNow;
    }
    ~FakeClock() { GetUTCNow = m_saved; }

  private:
    TGetUTCNow m_saved;
};

// Records hold these names as text, as "Type" does in the item header below, so renaming an
// enumerator would make stored records unreadable.
TEST(MapStoreItemsTest, EnumerationsAreStoredByTheirIdentifiers) {
    EXPECT_EQ(EnumToString(TypeInfo_TQZMapStoreType, stModel), "stModel");
    EXPECT_EQ(EnumToString(TypeInfo_TQZMapMeshType, mstDetector), "mstDetector");
    // The number is checked as well as the name, so a member put in before mstCamera is noticed.
    EXPECT_EQ(GetEnumValue(TypeInfo_TQZMapMeshType, "mstCamera"), 3);
    EXPECT_EQ(EnumToString(TypeInfo_TQZMapRadarTrackClass, mrtReserved1), "mrtReserved1");
    EXPECT_EQ(EnumToString(TypeInfo_TQZMapRadarTrackClass, mrtShip), "mrtShip");
    // Together with the position of mrtHelicopter this fixes the length and order of the names:
    // dropping an earlier one would move 6 to 5.
    EXPECT_EQ(TypeInfo_TQZMapRadarTrackClass.Count(), 8);
    EXPECT_EQ(GetEnumValue(TypeInfo_TQZMapRadarTrackClass, "mrtHelicopter"), 6);
}

TEST(MapStoreItemsTest, SmallHelpersAndTileCounts) {
    EXPECT_EQ(IfNullThen(0, 1024), 1024);
    EXPECT_EQ(IfNullThen(7, 1024), 7);
    // The tolerance lies between the two rows: a difference of 0.00009 is equal, one of 0.0002 is
    // not.
    EXPECT_TRUE(IsPointEqual({1, 2, 3}, {1, 2, 3.00009f}));
    EXPECT_FALSE(IsPointEqual({1, 2, 3}, {1, 2, 3.0002f}));
    // Each side is divided into tiles of 1024 and rounded up: 3100 x 1700 gives 3.03 and 1.66, so
    // 4 x 2. A side of zero or less gives 0, and 65536 tiles wrap round to 0.
    struct Row {
        QSize size, count;
    } rows[] = {
        {{1024, 1024}, {1, 1}},
        {{1025, 1}, {2, 1}},
        {{2048, 100}, {2, 1}},
        {{3100, 1700}, {4, 2}},
        {{1, 1}, {1, 1}},
        {{0, 500}, {0, 1}},
        {{-5, 10}, {0, 1}},
        {{65535 * 1024, 1}, {65535, 1}},
        {{65535 * 1024 + 1, 1}, {0, 1}}, // the counts are 16-bit
    };
    for (const Row& row : rows)
        EXPECT_EQ(GetCutCount(row.size), row.count) << row.size.width() << " x " << row.size.height();
}

// The clock must be in place before the item is made, because the constructor already takes the
// time as its last reference.
TEST(MapStoreItemsTest, BaseItemShortFormAndHashStates) {
    FakeClock clock(123456789);
    TQZMapStoreItem item;
    EXPECT_EQ(item.GetState(), sisHashOnly);
    EXPECT_TRUE(item.GetNeedsWrite());
    EXPECT_TRUE(item.GetHashOnly());
    EXPECT_EQ(item.GetSize(), 0);
    EXPECT_EQ(item.GetLastReference(), 123456789);
    EXPECT_EQ(item.GetItemType(), stImage);
    // Moving the global moves the installed clock, so Touch must read the time again instead of
    // reusing the one from construction.
    g_now = 200000000;
    item.Touch();
    EXPECT_EQ(item.GetLastReference(), 200000000);

    IQZDataPtr header;
    // The header pointer goes in null and SaveHeader creates the tree.
    item.SaveHeader(true, header);
    EXPECT_EQ(NamesOf(header),
              (std::vector<std::string>{"Type", "Size", "Hash", "HashOnly", "LastReference"}));
    EXPECT_EQ(header->GetString("Type", ""), "stImage");
    // The hash is written at its full 20 bytes although this item was never given one.
    EXPECT_EQ(header->GetRawDataSize("Hash"), 20);
    EXPECT_TRUE(header->GetBoolean("HashOnly", false));
    EXPECT_EQ(header->GetUTCTime("LastReference", 0), 200000000);
    // "HashOnly" follows the form being saved, not the item: the item that answered GetHashOnly
    // with true above writes true in the short form and false in the full one.
    item.SaveToQZData(header);
    EXPECT_FALSE(header->GetBoolean("HashOnly", true)) << "the full form says false";

    // Reading: NeedsWrite false and the defaults of an empty tree.
    TQZMapStoreItem read;
    IQZDataPtr tree = CreateQZData();
    tree->SetString("Type", "stModel");
    // The size does not fit in 32 bits, so a narrowing anywhere on the way to GetSize would show.
    tree->SetInt64("Size", 5000000000LL);
    TQZMapHash hash;
    // Twenty different bytes, 1 to 20, so a shifted or shortened copy cannot compare equal.
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = uint8_t(i + 1);
    tree->SetRawDataFromBuffer("Hash", hash.data(), 20);
    read.LoadFromQZData(tree);
    EXPECT_FALSE(read.GetNeedsWrite());
    EXPECT_FALSE(read.GetHashOnly()) << "absent HashOnly reads false";
    EXPECT_EQ(read.GetItemType(), stModel);
    EXPECT_EQ(read.GetSize(), 5000000000LL);
    EXPECT_EQ(read.GetHash(), hash);
    // A missing reference time reads 0; it is not filled in from the clock, which stands at
    // 200000000 here.
    EXPECT_EQ(read.GetLastReference(), 0);
    read.SetNeedsWrite();
    EXPECT_TRUE(read.GetNeedsWrite());
    read.ClearNeedsWrite();
    EXPECT_FALSE(read.GetNeedsWrite());

    // A hash item of another length, or an unknown type, reads as the defaults.
    tree->SetRawDataFromBuffer("Hash", hash.data(), 19);
    tree->SetString("Type", "stSomethingElse");
    // The same object is loaded a second time, so the stModel and the hash of the first load must
    // give way to the defaults and not linger.
    read.LoadFromQZData(tree);
    EXPECT_EQ(read.GetHash(), TQZMapHash{});
    EXPECT_EQ(read.GetItemType(), stImage);

    // CompareHash sets the state besides answering: a different hash marks the item sisOutdated,
    // an equal one sisConfirmed, even after it was outdated. The item's own hash is all zeros
    // since the last load, which is why the empty hash matches.
    EXPECT_FALSE(read.CompareHash(hash));
    EXPECT_EQ(read.GetState(), sisOutdated);
    EXPECT_TRUE(read.CompareHash(TQZMapHash{}));
    EXPECT_EQ(read.GetState(), sisConfirmed);
}

// The record shared by the calibration tests. Its two points differ by (30, 0, 40), a length of
// 50, and the distance is 5, which makes a round aspect of 10. The other vectors all differ, so a
// mix-up of fields shows.
TQZMapImageInfo Calibrated() {
    return CreateMapImageInfo({10, 0, 20}, {40, 0, 60}, {1, 2, 3}, 5, {4, 5, 6}, true, {2, 1, 2}, {7, 8, 9});
}

TEST(MapStoreItemsTest, CalibrationRecordAndItsTree) {
    const TQZMapImageInfo empty = CreateEmptyMapImageInfo();
    EXPECT_FALSE(empty.Valid);
    // The aspect is 1 here, yet conversions with this record give 0, as a later test checks: Valid
    // decides, not the aspect.
    EXPECT_EQ(empty.PixelAspect, 1.0);
    EXPECT_TRUE(Near(empty.Scale, {1, 1, 1}));
    EXPECT_FALSE(empty.CalibPointsValid);

    const TQZMapImageInfo info = Calibrated();
    EXPECT_TRUE(info.Valid);
    EXPECT_DOUBLE_EQ(info.PixelAspect, 10.0) << "|(30, 0, 40)| / 5";
    // The fix point has no argument of its own; it is taken from the first point.
    EXPECT_TRUE(Near(info.FixPoint, {10, 0, 20}));
    // A scale this close to zero counts as none and becomes (1, 1, 1).
    EXPECT_TRUE(
        Near(CreateMapImageInfo({}, {1, 0, 0}, {}, 1, {}, false, {0, 0, 0.0009f}, {}).Scale, {1, 1, 1}));
    EXPECT_EQ(CreateMapImageInfo({}, {1, 0, 0}, {}, 0, {}, false, {1, 1, 1}, {}).PixelAspect, 0)
        << "a zero distance gives no scale, not infinity";

    IQZDataPtr tree;
    WriteMapImageInfo(info, tree);
    EXPECT_EQ(NamesOf(tree),
              (std::vector<std::string>{"Valid", "PixelAspect", "P1", "P2", "Distance", "FixPoint", "Scale",
                                        "Translation", "CalibPointsValid", "CalibPoints"}));
    EXPECT_EQ(NamesOf(tree->GetQZData("P2")), (std::vector<std::string>{"X", "Y", "Z"}));
    // The vector's members are floats, but its components are stored as doubles.
    EXPECT_EQ(tree->GetQZData("P2")->GetDataTypeByName("X"), dtDouble);
    const IQZDataPtr points = tree->GetQZData("CalibPoints");
    // The check must stop the test, since the item at index 1 is read right after it.
    ASSERT_EQ(points->GetCount(), 2);
    EXPECT_EQ(points->GetName(0), "") << "unnamed items";
    EXPECT_DOUBLE_EQ(points->GetQZDataByIndex(1)->GetDouble("Y", 0), 5);

    TQZMapImageInfo back;
    ReadMapImageInfo(tree, back);
    // This comparison leaves out scale, translation and calibration points, so those are checked
    // one by one below; without these lines their loss would go unseen.
    EXPECT_TRUE(IsEqualMapCalibration(back, info));
    EXPECT_TRUE(Near(back.Scale, {2, 1, 2}));
    EXPECT_TRUE(Near(back.Translation, {7, 8, 9}));
    EXPECT_TRUE(Near(back.CalibPoints[0], {1, 2, 3}));
    EXPECT_TRUE(Near(back.CalibPoints[1], {4, 5, 6}));
    EXPECT_TRUE(back.CalibPointsValid);
}

// Each row damages a freshly written tree in one way and names the scale and the two calibration
// points that must come back.
TEST(MapStoreItemsTest, CalibrationTreeDefaults) {
    struct Row {
        const char* name;
        std::function<void(IQZDataPtr&)> change;
        // The two points stand or fall together: unless the flag is present and true and both
        // points exist, both read zero.
        D3DXVECTOR3 scale, calib0, calib1;
    } rows[] = {
        {"as written", [](IQZDataPtr&) {}, {2, 1, 2}, {1, 2, 3}, {4, 5, 6}},
        {"Scale (0, 0, 0)",
         [](IQZDataPtr& t) {
             // A stored zero scale is treated like a missing one and read as (1, 1, 1).
             t->SetQZData("Scale", WriteVector({0, 0, 0}));
         },
         {1, 1, 1},
         {1, 2, 3},
         {4, 5, 6}},
        {"no Scale", [](IQZDataPtr& t) { t->Remove("Scale"); }, {1, 1, 1}, {1, 2, 3}, {4, 5, 6}},
        {"Scale without Y",
         [](IQZDataPtr& t) { t->GetQZData("Scale")->Remove("Y"); },
         {2, 1, 2},
         {1, 2, 3},
         {4, 5, 6}},
        {"Scale with only X = 3",
         [](IQZDataPtr& t) {
             // A missing component reads 1 by itself: X = 3 alone gives (3, 1, 1). The row above
             // cannot show this, as the Y it removes was 1 anyway.
             IQZDataPtr s = CreateQZData();
             s->SetDouble("X", 3);
             t->SetQZData("Scale", s);
         },
         {3, 1, 1},
         {1, 2, 3},
         {4, 5, 6}},
        {"one calibration point",
         [](IQZDataPtr& t) { t->GetQZData("CalibPoints")->Delete(1); },
         {2, 1, 2},
         {0, 0, 0},
         {0, 0, 0}},
        {"CalibPointsValid false",
         [](IQZDataPtr& t) { t->SetBoolean("CalibPointsValid", false); },
         {2, 1, 2},
         {0, 0, 0},
         {0, 0, 0}},
        {"no CalibPointsValid",
         [](IQZDataPtr& t) { t->Remove("CalibPointsValid"); },
         {2, 1, 2},
         {0, 0, 0},
         {0, 0, 0}},
    };
    for (const Row& row : rows) {
        IQZDataPtr tree;
        // The tree is written anew for each row, so the changes do not add up.
        WriteMapImageInfo(Calibrated(), tree);
        row.change(tree);
        TQZMapImageInfo read = Calibrated();
        // The points start at (9, 9, 9), so a zero in the result proves the reader cleared them
        // and did not just leave them alone.
        read.CalibPoints = {D3DXVECTOR3{9, 9, 9}, D3DXVECTOR3{9, 9, 9}};
        ReadMapImageInfo(tree, read);
        EXPECT_TRUE(Near(read.Scale, row.scale)) << row.name;
        EXPECT_TRUE(Near(read.CalibPoints[0], row.calib0)) << row.name;
        EXPECT_TRUE(Near(read.CalibPoints[1], row.calib1)) << row.name;
    }
    // An empty tree: not valid, zero aspect and vectors, unit scale.
    TQZMapImageInfo read = Calibrated();
    ReadMapImageInfo(CreateQZData(), read);
    EXPECT_FALSE(read.Valid);
    // The aspect defaults to 0 when read from a tree, while CreateEmptyMapImageInfo sets 1.
    EXPECT_EQ(read.PixelAspect, 0);
    EXPECT_TRUE(Near(read.P2, {0, 0, 0}));
    EXPECT_TRUE(Near(read.Scale, {1, 1, 1}));
}

// The rows bracket the tolerances: a distance may differ by 0.0009 but not by 0.002, a point's
// component by 0.00005 but not by 0.001. Changes to scale, translation and calibration points must
// not count however large they are.
TEST(MapStoreItemsTest, CalibrationComparisonIgnoresScaleTranslationAndPoints) {
    const TQZMapImageInfo base = Calibrated();
    struct Row {
        const char* name;
        std::function<void(TQZMapImageInfo&)> change;
        bool equal;
    } rows[] = {
        {"Translation",
         [](TQZMapImageInfo& i) {
             i.Translation = {100, 100, 100};
         },
         true},
        {"Scale",
         [](TQZMapImageInfo& i) {
             i.Scale = {5, 5, 5};
         },
         true},
        {"calibration points",
         [](TQZMapImageInfo& i) {
             i.CalibPoints[0] = {50, 50, 50};
         },
         true},
        {"Distance by 0.001", [](TQZMapImageInfo& i) { i.Distance += 0.0009; }, true},
        {"Distance by 0.002", [](TQZMapImageInfo& i) { i.Distance += 0.002; }, false},
        {"PixelAspect by 0.002", [](TQZMapImageInfo& i) { i.PixelAspect += 0.002; }, false},
        {"P1 by 0.00005", [](TQZMapImageInfo& i) { i.P1.x += 0.00005f; }, true},
        {"P2 by 0.001", [](TQZMapImageInfo& i) { i.P2.z += 0.001f; }, false},
        {"FixPoint", [](TQZMapImageInfo& i) { i.FixPoint.y = 1; }, false},
        {"Valid", [](TQZMapImageInfo& i) { i.Valid = false; }, false},
    };
    for (const Row& row : rows) {
        TQZMapImageInfo changed = base;
        row.change(changed);
        // Both orders are tried, as the answer must not depend on which record comes first.
        EXPECT_EQ(IsEqualMapCalibration(base, changed), row.equal) << row.name;
        EXPECT_EQ(IsEqualMapCalibration(changed, base), row.equal) << row.name;
    }
}

TEST(MapStoreItemsTest, ConversionsByTheCalibration) {
    const TQZMapImageInfo info = Calibrated(); // 10 picture units a metre, origin (10, 0, 20)
    EXPECT_DOUBLE_EQ(PixelsToMeters(info, 250), 25);
    EXPECT_DOUBLE_EQ(MetersToPixels(info, 2.5), 25);
    // The fix point is subtracted, then the result divided by the aspect: (30, 10, 0) less (10, 0,
    // 20) is (20, 10, -20), over 10 gives (2, 1, -2). The way back multiplies first and then adds.
    // The record's scale and translation do not enter.
    EXPECT_TRUE(Near(ImageToMeters(info, {30, 10, 0}), {2, 1, -2}));
    EXPECT_TRUE(Near(MetersToImage(info, {2, 1, -2}), {30, 10, 0}));

    // An uncalibrated picture converts everything to 0.
    const TQZMapImageInfo empty = CreateEmptyMapImageInfo();
    for (double value : {0.0, 1.0, -17.5, 1e12}) {
        EXPECT_EQ(PixelsToMeters(empty, value), 0) << value;
        EXPECT_EQ(MetersToPixels(empty, value), 0) << value;
    }
    EXPECT_TRUE(Near(ImageToMeters(empty, {5, 6, 7}), {0, 0, 0}));
    EXPECT_TRUE(Near(MetersToImage(empty, {5, 6, 7}), {0, 0, 0}));
    TQZMapImageInfo zeroAspect = info;
    // Valid stays true here, so the zero aspect needs a check of its own beside the one for an
    // uncalibrated record.
    zeroAspect.PixelAspect = 0;
    EXPECT_EQ(PixelsToMeters(zeroAspect, 10), 0) << "no division by zero";

    // The image answers by its own record.
    TQZMapImage image;
    EXPECT_EQ(image.PixelsToMeters(123), 0);
    image.SetImageInfo(info);
    EXPECT_DOUBLE_EQ(image.PixelsToMeters(123), 12.3);
    EXPECT_DOUBLE_EQ(image.MetersToPixels(1), 10);
    // The fix point is the origin of the metre coordinates, so it converts to zero.
    EXPECT_TRUE(Near(image.ImageToMeters({10, 0, 20}), {0, 0, 0}));

    const TQZMapImageData data = CreateMapImageData({1, 2, 3, {4}}, info);
    EXPECT_EQ(data.ID, (TGUID{1, 2, 3, {4}}));
    EXPECT_TRUE(IsEqualMapCalibration(data.Info, info));
}

TEST(MapStoreItemsTest, PTZCalibrationTree) {
    TQZMapPTZCalibration calibration;
    calibration.Valid = true;
    calibration.Pan = 10, calibration.Tilt = -20, calibration.Zoom = 45;
    // These fractions are exact in binary, which lets the fields be compared for plain equality
    // after the round trip.
    calibration.Direction = {0.5f, -0.5f, 0.25f};
    calibration.Yaw = 1.25, calibration.Pitch = -0.5, calibration.ViewDistance = 80;
    IQZDataPtr tree;
    WriteMapPTZCalibration(calibration, tree);
    EXPECT_EQ(NamesOf(tree), (std::vector<std::string>{"Valid", "ViewDistance", "MapCamera", "PTZCamera"}));
    EXPECT_EQ(NamesOf(tree->GetQZData("MapCamera")), (std::vector<std::string>{"Direction", "YawPitch"}));
    EXPECT_EQ(NamesOf(tree->GetQZData("MapCamera")->GetQZData("YawPitch")),
              (std::vector<std::string>{"Yaw", "Pitch"}));
    EXPECT_EQ(NamesOf(tree->GetQZData("PTZCamera")), (std::vector<std::string>{"Pan", "Tilt", "Zoom"}));
    TQZMapPTZCalibration back;
    ReadMapPTZCalibration(tree, back);
    EXPECT_TRUE(back.Valid);
    EXPECT_EQ(back.Pan, 10);
    EXPECT_EQ(back.Tilt, -20);
    EXPECT_EQ(back.Zoom, 45);
    EXPECT_TRUE(Near(back.Direction, {0.5f, -0.5f, 0.25f}));
    EXPECT_EQ(back.Yaw, 1.25);
    EXPECT_EQ(back.Pitch, -0.5);
    EXPECT_EQ(back.ViewDistance, 80);

    // Not valid: "Valid" alone, and reading it leaves the other fields as they were.
    TQZMapPTZCalibration off = calibration;
    off.Valid = false;
    // The tree still holds the full record from above; writing must replace it, or the old parts
    // would remain beside "Valid".
    WriteMapPTZCalibration(off, tree);
    EXPECT_EQ(NamesOf(tree), (std::vector<std::string>{"Valid"}));
    TQZMapPTZCalibration kept = calibration;
    ReadMapPTZCalibration(tree, kept);
    EXPECT_FALSE(kept.Valid);
    EXPECT_EQ(kept.Pan, 10);
    EXPECT_EQ(kept.ViewDistance, 80);
    EXPECT_TRUE(Near(kept.Direction, {0.5f, -0.5f, 0.25f}));
    // Valid is set again so that the next read has something to clear.
    kept.Valid = true;
    ReadMapPTZCalibration(CreateQZData(), kept);
    EXPECT_FALSE(kept.Valid) << "absent reads false";
    EXPECT_EQ(kept.Yaw, 1.25);

    // Valid with parts missing: those read 0.
    IQZDataPtr partial = CreateQZData();
    partial->SetBoolean("Valid", true);
    partial->SetDouble("ViewDistance", 3);
    // The record still holds Pan 10 and Yaw 1.25 from before, so the zeros show that a valid tree
    // overwrites missing parts, where one that is not valid leaves them.
    ReadMapPTZCalibration(partial, kept);
    EXPECT_EQ(kept.ViewDistance, 3);
    EXPECT_EQ(kept.Pan, 0);
    EXPECT_EQ(kept.Yaw, 0);
    EXPECT_TRUE(Near(kept.Direction, {0, 0, 0}));

    ClearMapPTZCalibration(calibration);
    EXPECT_FALSE(calibration.Valid);
    EXPECT_EQ(calibration.ViewDistance, 0);
    EXPECT_EQ(calibration.Pan, 10) << "only Valid and ViewDistance are cleared";
}

TEST(MapStoreItemsTest, CaptionRecord) {
    const TQZMapCaptionData full = CreateMapCaptionData(32, {512, 512}, 0xFFFF0000, true);
    EXPECT_EQ(full.TextureID, 32);
    EXPECT_EQ(full.Size, (D3DXVECTOR2{512, 512}));
    EXPECT_EQ(full.Colour, 0xFFFF0000u);
    EXPECT_TRUE(full.Flag);
    // Leaving out the last two arguments gives the default colour and a cleared flag.
    const TQZMapCaptionData plain = CreateMapCaptionData(7, {50, 10});
    EXPECT_FALSE(plain.Flag);
    EXPECT_EQ(plain.Colour, kMapDefaultCaptionColour);
}

// From (0, 0, 0) to (10, 0, 0): faster by half each step to 0.35, cruising to 0.7, slower by a third after;
// the 23rd step passes 1 (the "about 26" of a rough count does not follow from the rule).
TEST(MapStoreItemsTest, PositionAnimatorEasesToTheTargetIn23Steps) {
    const IQZPositionAnimatorPtr animator = CreatePositionAnimator();
    EXPECT_FALSE(animator->GetActive());
    // The last two arguments do not change the number of steps: the second Start below passes 0
    // and 0 and needs 23 as well.
    animator->Start({0, 0, 0}, {10, 0, 0}, 5000, 1000);
    EXPECT_TRUE(animator->GetActive());
    EXPECT_DOUBLE_EQ(animator->GetProgress(), 0.001);
    // Progress already stands at 0.001, which would be 0.01 along the way; the position is still
    // the start itself.
    EXPECT_TRUE(Near(animator->GetPosition(), {0, 0, 0}));
    EXPECT_TRUE(Near(animator->GetTarget(), {10, 0, 0}));
    EXPECT_TRUE(Near(animator->GetStartPosition(), {0, 0, 0}));

    // The same rule worked out independently, step by step.
    double speed = 1, progress = 0.001;
    int steps = 0, finishes = 0;
    std::vector<float> moves;
    float last = 0;
    while (animator->GetActive()) {
        // The limit turns an animation that never ends into a failure instead of a hanging test.
        ASSERT_LT(steps, 100);
        // Eleven steps speed up, to a speed of about 86.5 and a progress of 0.43. Two cruise, to
        // 0.72. Ten slow down, and the last of them passes 1 and is cut to it.
        if (progress < 0.35)
            speed *= 1.5;
        else if (progress >= 0.7)
            speed /= 1.5;
        // The speed changes before it is added, so the first step uses 1.5 and ends at 0.001 + 1.5
        // / 600 = 0.0035.
        progress = std::min(1.0, progress + speed / 600);
        const bool finished = animator->Step();
        ++steps;
        finishes += finished;
        // Step answers true on the very step that makes the animator inactive, not one later.
        EXPECT_EQ(finished, !animator->GetActive()) << "step " << steps;
        EXPECT_DOUBLE_EQ(animator->GetProgress(), progress) << "step " << steps;
        moves.push_back(animator->GetPosition().x - last);
        last = animator->GetPosition().x;
        EXPECT_TRUE(Near(animator->GetTarget(), {10, 0, 0}));
    }
    EXPECT_EQ(steps, 23);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(animator->GetPosition().x, 10.0f) << "exactly the target";
    EXPECT_EQ(animator->GetPosition().y, 0.0f);
    EXPECT_EQ(animator->GetProgress(), 1.0);
    // Accelerating first, slower towards the end than in the middle.
    EXPECT_LT(moves[0], moves[1]);
    EXPECT_LT(moves[1], moves[5]);
    // Index 12 is the last cruising step. The final move is cut short at the target, so the one
    // before it is compared.
    EXPECT_LT(moves[moves.size() - 2], moves[12]);
    // Stepping on after the end is harmless and reports no second finish.
    animator->Start({0, 0, 0}, {-4, 2, 0}, 0, 0);
    int more = 0;
    while (!animator->Step())
        ++more;
    // The loop counts the steps that answered false; the 23rd ends it uncounted. The same number
    // as before shows that Start resets both speed and progress.
    EXPECT_EQ(more, 22);
    EXPECT_TRUE(Near(animator->GetPosition(), {-4, 2, 0}, 0));
}

TEST(MapStoreItemsTest, ThumbnailFromItsTree) {
    // Width and height differ so that swapping them would be noticed.
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const IQZMemPtr jpeg = EncodeMapTileJPEG(picture);
    ASSERT_TRUE(jpeg);
    TQZMapHash hash{};
    // Only the last byte is set, so a copy that stops one byte short fails.
    hash[19] = 0xAB;
    auto tree = [&](const char* category, bool isPTZ, const IQZMemPtr& image) {
        IQZDataPtr data = CreateQZData();
        data->SetString("Category", category);
        data->SetString("DisplayName", "Dome PTZ");
        data->SetRawDataFromBuffer("Hash", hash.data(), 20);
        data->SetNewQZData("Additional")->SetBoolean("IsPTZ", isPTZ);
        IQZDataPtr thumbnail = data->SetNewQZData("Thumbnail");
        // Without a picture the "Thumbnail" item stays in the tree but has no "Image".
        if (image) thumbnail->SetRawDataFromBuffer("Image", image->GetMemory(), image->GetSize());
        return data;
    };
    const TGUID id{0x11, 0x22, 0x33, {9, 8, 7, 6, 5, 4, 3, 2}};
    const IQZDataPtr cameraTree = tree("mstCamera", true, jpeg);
    const IQZThumbnailDataPtr camera = CreateThumbnailData(id, cameraTree);
    EXPECT_EQ(camera->GetID(), id);
    EXPECT_EQ(camera->GetCategory(), mstCamera);
    EXPECT_TRUE(camera->GetIsPTZ());
    EXPECT_EQ(camera->GetDisplayName(), "Dome PTZ");
    EXPECT_EQ(camera->GetHash(), hash);
    EXPECT_EQ(camera->GetData(), cameraTree) << "the tree itself is kept";
    ASSERT_TRUE(camera->GetThumbnail());
    EXPECT_EQ(camera->GetThumbnail()->Width(), 16);
    EXPECT_EQ(camera->GetThumbnail()->Height(), 8);
    const IQZDataPtr other = CreateQZData();
    camera->SetData(other);
    EXPECT_EQ(camera->GetData(), other);

    // IsPTZ only counts for cameras; no picture, or bytes that are no JPEG file, leave none.
    const IQZThumbnailDataPtr building = CreateThumbnailData(id, tree("mstBuilding", true, nullptr));
    EXPECT_FALSE(building->GetIsPTZ());
    EXPECT_FALSE(building->GetThumbnail());
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 1, 2, 3};
    IQZMemPtr broken = CreateQZMemSized(sizeof(junk));
    std::memcpy(broken->GetMemory(), junk, sizeof(junk));
    // Bytes that cannot be decoded cost the picture alone: the object is still made and its
    // category read.
    const IQZThumbnailDataPtr bad = CreateThumbnailData(id, tree("mstDetector", false, broken));
    EXPECT_FALSE(bad->GetThumbnail());
    EXPECT_EQ(bad->GetCategory(), mstDetector);
    // An empty tree is accepted and gives mstNone, an empty name and a zero hash.
    const IQZThumbnailDataPtr empty = CreateThumbnailData(GUID_NULL, CreateQZData());
    EXPECT_EQ(empty->GetCategory(), mstNone);
    EXPECT_EQ(empty->GetDisplayName(), "");
    EXPECT_EQ(empty->GetHash(), TQZMapHash{});
}

} // namespace

} // namespace QZMapStoreItems_test
