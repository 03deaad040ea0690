// Trip wire, people counter and object counter: reading the record (direction, segment colours, counts per
// kind, the objects the tracker of the same frame knows), the count labels, the switches and their menus,
// and the wire's pixels.
#include "analytics/QZTripWireInfo.h"

#include <cmath>

#include "analytics/QZPaneDetectors.h"
#include "analytics/QZTrackerInfo.h"
#include "tests/analytics/OverlayDrawTest.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestAnalyticsCounters.h"
#include "video/core/QZVideoFrame.h"

namespace QZTripWireInfo_test {
namespace {

// Describes a wire or counter record in a small struct, turns it into the client's objects and
// checks what was read, labelled, stored and drawn. WireRecord writes the struct as a record,
// Frame puts it beside an optional tracker record and runs both through the stream reader, and
// WireInfo takes the wire's info out again. The fixture's Wire does all three steps and keeps the
// frame, so a test can compare the wire's objects with that frame's tracker. The kind string picks
// trip wire, people counter or object counter, so one struct serves all three.
struct WireSpec {
    const char* kind = "AlarmDetectorTripwire";
    std::vector<QPoint> points; // virtual
    // One flag per segment, not per point: three points go with two flags.
    std::vector<bool> crossed;
    // The keys depend on the kind: RTL and LTR for a trip wire, also OUT and IN for a people
    // counter, and names such as Out_Human for an object counter.
    std::vector<std::pair<const char*, int>> counts;
    std::vector<std::pair<int64_t, double>> figures; // ID, AlarmPercent
    // Null leaves the Direction key out of the record, while an empty string writes the key with
    // an empty value. The direction test covers both.
    const char* direction = nullptr;
};

// Lines, Crossed, Crossings and Figures are written even when the struct leaves them empty, so a
// default WireSpec gives a record with empty lists.
IQZDataPtr WireRecord(const WireSpec& spec) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", spec.kind);
    IQZDataPtr data = record->SetNewQZData("Data");
    if (spec.direction) data->SetString("Direction", spec.direction);
    IQZDataPtr lines = data->SetNewQZData("Lines");
    for (QPoint p : spec.points) {
        IQZDataPtr point;
        lines->AddNewQZData(point);
        point->SetInteger("X", p.x());
        point->SetInteger("Y", p.y());
    }
    IQZDataPtr crossed = data->SetNewQZData("Crossed");
    for (bool flag : spec.crossed)
        crossed->AddBoolean(flag);
    IQZDataPtr crossings = data->SetNewQZData("Crossings");
    for (auto [key, value] : spec.counts)
        crossings->SetInteger(key, value);
    IQZDataPtr figures = data->SetNewQZData("Figures");
    for (auto [id, percent] : spec.figures) {
        IQZDataPtr figure;
        figures->AddNewQZData(figure);
        figure->SetInt64("Figure_Id", id);
        figure->SetBoolean("Detected", true);
        figure->SetDouble("AlarmPercent", percent);
    }
    return record;
}

// A fixed ID, under which Frame stores the wire's record and WireInfo looks it up again.
const TGUID kWireID{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// A frame carrying the wire record and, when given, the tracker's record.
IQZVideoFramePtr Frame(const IQZDataPtr& wire, const IQZDataPtr& tracker) {
    IQZDataPtr record = CreateQZData();
    record->SetString("FrameType", "Image");
    IQZDataPtr infos = record->SetNewQZData("MotionInfos");
    infos->SetQZData(GUIDToName(kWireID), wire);
    // Without a tracker the key is missing altogether, which is how the tests make a frame whose
    // objects cannot be matched.
    if (tracker) infos->SetQZData(GUIDToName(TrackerDetectorID), tracker);
    TGUID siteID, cameraID;
    return ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 1, 0, 0);
}

// The two counters pass this cast as well, which lets Wire return one type for all three kinds.
std::shared_ptr<TQZTripWireInfo> WireInfo(const IQZVideoFramePtr& frame) {
    return std::dynamic_pointer_cast<TQZTripWireInfo>(frame->GetMotionInfos().GetInfoByID(kWireID));
}

class TripWireTest : public OverlayDrawTest {
  protected:
    // Each call replaces the frame member, so a test that wants the tracker belonging to an info
    // must read it before the next call.
    std::shared_ptr<TQZTripWireInfo> Wire(const WireSpec& spec, bool withTracker = true) {
        frame = Frame(WireRecord(spec), withTracker ? TestTrackerRecord(0) : nullptr);
        return WireInfo(frame);
    }
    static std::vector<std::string> Texts(const std::vector<TQZCountLabel>& labels) {
        std::vector<std::string> texts;
        for (const TQZCountLabel& label : labels)
            texts.push_back(label.Text);
        return texts;
    }
    IQZVideoFramePtr frame;
};

TEST_F(TripWireTest, DirectionSegmentColoursAndPointsAreRead) {
    // A missing, empty or unknown direction reads as 0, the same as "Both", so a bad value never
    // drops the record.
    struct Row {
        const char* direction;
        uint8_t expected;
    } rows[] = {{nullptr, 0}, {"Both", 0}, {"LeftToRight", 1}, {"RightToLeft", 2}, {"Sideways", 0}, {"", 0}};
    for (const Row& row : rows) {
        WireSpec spec;
        spec.direction = row.direction;
        auto info = Wire(spec);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Data->Direction, row.expected) << (row.direction ? row.direction : "(none)");
    }

    WireSpec spec;
    spec.points = {{100, 200}, {3000, 400}, {9000, 100}};
    spec.crossed = {false, true};
    auto info = Wire(spec);
    // Three points make two segments, and each takes its colour from the flag at the same index.
    EXPECT_EQ(info->GetSegmentColors(), (std::vector<uint32_t>{kTripWireQuietColor, kTripWireCrossedColor}));
    EXPECT_EQ(info->Data->Points, (TPoints{{100, 200}, {3000, 400}, {9000, 100}}));
    TQZFloatRect bound;
    // The bound takes the smallest and largest coordinate over all points, in the record's own
    // units: y values 200, 400 and 100 give top 100 and bottom 400.
    ASSERT_TRUE(info->GetBound(bound));
    EXPECT_EQ(bound.Left, 100);
    EXPECT_EQ(bound.Top, 100);
    EXPECT_EQ(bound.Right, 9000);
    EXPECT_EQ(bound.Bottom, 400);

    spec.crossed.clear();
    spec.points.resize(1);
    info = Wire(spec);
    EXPECT_EQ(info->GetSegmentColors(), std::vector<uint32_t>{kTripWireQuietColor})
        << "empty list: one green";
    EXPECT_FALSE(info->GetBound(bound)) << "one point has no bound";
}

TEST_F(TripWireTest, CountLabelsOfTheThreeKinds) {
    // A wire running right with its middle at (150, 120), from which the label positions below are
    // worked out.
    const TQZVector2 p0{100, 120}, p1{200, 120};
    WireSpec trip;
    trip.counts = {{"RTL", 0}, {"LTR", 5}};
    auto labels = Wire(trip)->CountLabels(dx.get(), p0, p1);
    ASSERT_EQ(labels.size(), 2u);
    // A count of zero leaves only the caption, without a colon or number.
    EXPECT_EQ(Texts(labels), (std::vector<std::string>{"RTL", "LTR:5"}));
    // 40 pixels to the left-hand side of the first segment (up, for a wire running right) and to the right.
    EXPECT_EQ(labels[0].Rect, (TQZRect{50, -20, 250, 180}));
    // Each box is 200 by 200 around its centre. The first is centred at (150, 120 - 40) = (150,
    // 80) and the second at (150, 120 + 40) = (150, 160).
    EXPECT_EQ(labels[1].Rect, (TQZRect{50, 60, 250, 260}));

    WireSpec people;
    people.kind = "AlarmDetectorPeopleCounter";
    people.counts = {{"RTL", 3}, {"LTR", 4}};
    EXPECT_EQ(Texts(Wire(people)->CountLabels(dx.get(), p0, p1)), (std::vector<std::string>{"OUT:3", "IN:4"}))
        << "the trip wire's counts under the people counter's captions";
    // With its own keys present the people counter ignores RTL and LTR. The zero under IN is a
    // real count, so the label is a bare "IN" and does not fall back to the 4 under LTR.
    people.counts = {{"RTL", 3}, {"LTR", 4}, {"OUT", 8}, {"IN", 0}};
    EXPECT_EQ(Texts(Wire(people)->CountLabels(dx.get(), p0, p1)), (std::vector<std::string>{"OUT:8", "IN"}));

    WireSpec objects;
    objects.kind = "AlarmDetectorObjectCounter";
    // The totals are 1 + 2 + 0 + 3 = 6 out and 4 in. Kinds missing from the In side add nothing,
    // and RTL is not part of either sum.
    objects.counts = {{"Out_Human", 1}, {"Out_Vehicle", 2}, {"Out_SmallObject", 0},
                      {"Out_Other", 3}, {"In_Vehicle", 4},  {"RTL", 9}};
    auto counter = std::dynamic_pointer_cast<TQZObjectCounterInfo>(Wire(objects));
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->Data->FirstCount, 0) << "the base counts stay 0";
    counter->SetShowDetails(false);
    labels = counter->CountLabels(dx.get(), p0, p1);
    EXPECT_EQ(Texts(labels), (std::vector<std::string>{"All OUT : 6", "All IN : 4"}));
    // Half the box width, 100, added to its left edge gives the centre: (100 + 200) / 2 = 150.
    EXPECT_EQ(labels[0].Rect.Left + 100, 150) << "centred above the segment's middle";
    EXPECT_LT(labels[0].Rect.Top + 100, 120);
    EXPECT_GT(labels[1].Rect.Top + 100, 120);
    counter->SetShowDetails(true);
    // The detailed label lists each kind on its own line and writes zeros out, unlike the trip
    // wire's short label.
    EXPECT_EQ(counter->CountLabels(dx.get(), p0, p1)[0].Text,
              "OUT\r\nHuman : 1\r\nVehicle : 2\r\nSmall Object : 0\r\nOther : 3");

    // A first segment of no length has no side to put labels on (the offsets would divide by its length).
    for (const WireSpec& spec : {trip, people, objects})
        EXPECT_TRUE(Wire(spec)->CountLabels(dx.get(), p0, p0).empty()) << spec.kind;
}

TEST_F(TripWireTest, ObjectsAreTheTrackersFiguresOfTheSameFrame) {
    // The tracker of frame 0 knows IDs 1, -5, 42 and 7 (twice).
    WireSpec spec;
    spec.points = {{0, 0}, {16000, 16000}};
    // One case per entry: a half alarm, an ID the tracker does not know, a percent that is not a
    // number, and an ID the tracker holds twice.
    spec.figures = {{1, 0.5}, {77, 1}, {-5, std::nan("")}, {7, 0}};
    auto info = Wire(spec);
    ASSERT_EQ(info->GetFigureCount(), 3) << "ID 77 is not the tracker's";
    auto* walker = dynamic_cast<TQZTripWireFigure*>(info->GetFigure(0));
    ASSERT_TRUE(walker);
    // Reads the frame kept by the Wire call above, so both boxes come from the same moment.
    auto tracker =
        std::dynamic_pointer_cast<IQZTrackerInfo>(frame->GetMotionInfos().GetInfoByID(TrackerDetectorID));
    ASSERT_TRUE(tracker);
    EXPECT_EQ(walker->ID, 1);
    EXPECT_EQ(walker->BoundingBox, tracker->GetFigureByID(1)->BoundingBox) << "the tracker's box";
    EXPECT_EQ(walker->ObjectType, "Human");
    // Lies between kAlarmQuietColor, used at 0, and kAlarmColor, used at 1.
    EXPECT_EQ(walker->Color, 0x80808000u) << "AlarmPercent 0.5";
    EXPECT_EQ(info->GetFigure(1)->ID, -5);
    // NaN compares false with every number, so an ordinary range check can let it through to the
    // colour calculation.
    EXPECT_EQ(info->GetFigure(1)->Color, kAlarmColor) << "a NaN reads as 1.0";
    // Unknown ID 77 leaves no gap, so the figures are 1, -5 and 7, and index 2 is ID 7.
    EXPECT_EQ(info->GetFigure(2)->Color, kAlarmQuietColor);
    EXPECT_TRUE(info->GetFigure(2)->Tracked) << "the first figure of ID 7, tracked";
    // The switch reaches figures that already exist; the info need not be read again.
    info->SetShowObjectType(false);
    EXPECT_FALSE(info->GetFigure(0)->ShowType);

    EXPECT_EQ(Wire(spec, false)->GetFigureCount(), 0) << "a frame without the tracker's record";
    IQZMotionInfoPtr orphan;
    // Reads the record directly, without a frame. The info is still created, only without objects,
    // as there is no tracker to ask.
    CreateMotionInfo(WireRecord(spec), nullptr, orphan);
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->GetFigureCount(), 0) << "no frame";
}

TEST_F(TripWireTest, SwitchTreesKeepTheirKeysAndCreationValues) {
    TQZTripWireDisplayDetectorSettings trip;
    TQZPeopleCounterDisplayDetectorSettings people;
    TQZObjectCounterDisplayDetectorSettings objects;
    // Takes the trip wire's settings by reference, which works for all three kinds because the
    // counters' settings derive from it.
    auto values = [](const TQZTripWireDisplayDetectorSettings& s) {
        return std::vector<bool>{s.ShowTripCounts, s.ShowForbiddenDirections, s.ShowObjectType};
    };
    EXPECT_EQ(values(trip), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(values(people), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(values(objects), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(objects.ShowDetails);

    for (TQZTripWireDisplayDetectorSettings* settings :
         std::initializer_list<TQZTripWireDisplayDetectorSettings*>{&trip, &people}) {
        EXPECT_EQ(settings->SaveToQZData()->GetNames(),
                  (std::vector<std::string>{"ShowTripCounts", "ShowForbiddenDirections", "ShowObjectType"}));
        // An empty record does not leave the values alone: the people counter starts as true,
        // false, false and ends with the trip wire's false, false, true. Creation values and
        // reading defaults are thus two separate sets.
        settings->LoadFromQZData(CreateQZData());
        EXPECT_EQ(values(*settings), (std::vector<bool>{false, false, true})) << "read defaults";
    }
    objects.ShowDetails = false;
    IQZDataPtr stored = objects.SaveToQZData();
    // The object counter stores ShowDetails alone. Its three inherited switches are neither
    // written nor read, so they keep their creation values after a load.
    EXPECT_EQ(stored->GetNames(), std::vector<std::string>{"ShowDetails"});
    TQZObjectCounterDisplayDetectorSettings loaded;
    loaded.LoadFromQZData(stored);
    EXPECT_FALSE(loaded.ShowDetails);
    loaded.LoadFromQZData(CreateQZData());
    EXPECT_TRUE(loaded.ShowDetails);
    EXPECT_EQ(values(loaded), (std::vector<bool>{true, false, false})) << "not stored: kept";

    EXPECT_TRUE(dynamic_cast<TQZObjectCounterDisplayDetectorSettings*>(
        CreateDisplayDetectorSettingsClass("AlarmDetectorObjectCounter").get()));
    auto peopleSettings = CreateDisplayDetectorSettingsClass("AlarmDetectorPeopleCounter");
    EXPECT_TRUE(dynamic_cast<TQZPeopleCounterDisplayDetectorSettings*>(peopleSettings.get()));
    EXPECT_FALSE(dynamic_cast<TQZObjectCounterDisplayDetectorSettings*>(peopleSettings.get()));
}

TEST_F(TripWireTest, MenusOfTheThreeKinds) {
    auto captions = [](const IQZPopUpItemPtr& item) {
        std::vector<std::string> list;
        for (int i = 0; i < item->ChildCount(); ++i)
            list.push_back(item->Child(i)->GetCaption());
        return list;
    };
    // The settings go in by pointer and are changed by clicks, so the caller keeps them alive as
    // long as the returned item.
    auto menu = [&](const char* kind, TQZBaseDisplayDetectorSettings* settings) {
        WireSpec spec;
        spec.kind = kind;
        auto detector = CreateDisplayDetector(kWireID, Wire(spec), 0, nullptr);
        // EXPECT and not ASSERT, because ASSERT contains a plain return, which does not compile in
        // a lambda that returns a value.
        EXPECT_TRUE(detector->HasMenuItems());
        IQZPopUpItemPtr item = CreateQZPopUpItem(kind, 3, true, nullptr, nullptr);
        detector->AddMenuItems(item, settings, nullptr);
        return item;
    };
    TQZTripWireDisplayDetectorSettings trip;
    IQZPopUpItemPtr item = menu("AlarmDetectorTripwire", &trip);
    EXPECT_EQ(captions(item), (std::vector<std::string>{"Enabled", "Show trip counts",
                                                        "Show forbidden directions", "Show object type"}));
    item->Child(2)->Click();
    EXPECT_TRUE(trip.ShowForbiddenDirections);

    TQZPeopleCounterDisplayDetectorSettings people;
    // The menu offers only the counts, although the people counter's settings hold the other two
    // switches as well.
    EXPECT_EQ(captions(menu("AlarmDetectorPeopleCounter", &people)),
              (std::vector<std::string>{"Enabled", "Show trip counts"}));

    TQZObjectCounterDisplayDetectorSettings objects;
    item = menu("AlarmDetectorObjectCounter", &objects);
    EXPECT_EQ(captions(item), (std::vector<std::string>{"Enabled", "Show trip counts", "Show details"}));
    EXPECT_TRUE(item->Child(2)->GetEnabled());
    item->Child(1)->Click();
    EXPECT_FALSE(objects.ShowTripCounts);
    // Whether "Show details" is enabled is checked on a newly built menu, after the click above
    // has turned the counts off.
    EXPECT_FALSE(menu("AlarmDetectorObjectCounter", &objects)->Child(2)->GetEnabled())
        << "greyed in the next menu while the counts are off";
}

// Matches the label frame's exact grey, so a blended pixel does not count.
bool Frame606060(uint32_t rgb) {
    return rgb == 0x606060;
}

TEST_F(TripWireTest, WireSegmentsLabelsAndSwitchesInPixels) {
    // A three-point wire: (40, 120) - (160, 120) - (280, 120), the second segment crossed.
    WireSpec spec;
    spec.points = {{V(40), V(120)}, {V(160), V(120)}, {V(280), V(120)}};
    spec.crossed = {false, true};
    spec.counts = {{"RTL", 2}, {"LTR", 5}};
    auto detector = CreateDisplayDetector(kWireID, Wire(spec), 0, dx.get());
    TQZTripWireDisplayDetectorSettings settings;
    QImage image = Draw(*detector, &settings, "wire");
    // Samples the middle of each segment: x 100 lies halfway between 40 and 160, and x 220 halfway
    // between 160 and 280.
    const QRgb first = image.pixel(100, 120), second = image.pixel(220, 120);
    EXPECT_GT(qGreen(first), 60);
    EXPECT_EQ(qRed(first), 0) << "the first segment is green";
    EXPECT_GT(qRed(second), 60);
    EXPECT_EQ(qGreen(second), 0) << "the second is red";
    EXPECT_FALSE(AnyPixel(image, {0, 0, kWidth, kHeight}, Frame606060)) << "counts are off by default";

    settings.ShowTripCounts = true;
    image = Draw(*detector, &settings, "wire-counts");
    EXPECT_TRUE(AnyPixel(image, {0, 0, kWidth, kHeight}, Frame606060)) << "label boxes";

    // The first two points on one spot: the wire is drawn, the labels are not (and nothing divides by 0).
    spec.points = {{V(40), V(120)}, {V(40), V(120)}, {V(280), V(120)}};
    // Replaces the info in the same detector. The settings still have the counts on, so missing
    // labels can only come from the zero-length first segment.
    detector->Update(Wire(spec), 0);
    image = Draw(*detector, &settings, "wire-coincident");
    EXPECT_FALSE(AnyPixel(image, {0, 0, kWidth, kHeight}, Frame606060));
    // The second segment now runs from x 40 to x 280, so it must cross this area.
    EXPECT_TRUE(AnyPixel(image, {200, 115, 260, 125}, Lit));
}

TEST_F(TripWireTest, DisplayDetectorsHandTheSwitchesOrTheirDefaults) {
    WireSpec spec;
    spec.kind = "AlarmDetectorObjectCounter";
    auto detector = CreateDisplayDetector(kWireID, Wire(spec), 0, nullptr);
    auto info = std::dynamic_pointer_cast<TQZObjectCounterInfo>(detector->MotionInfo);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->ShowTripCounts) << "created with counts on";
    // Set to the opposite of the default, so that the true expected after the next Render proves
    // that it was overwritten.
    info->SetShowDetails(false);
    // Without settings Render writes its own defaults into the info: counts off, everything else
    // on. These differ from the counter's creation values, where the counts are on.
    detector->Render(CreateRenderData(TQZFloatRect::Create(0, 0, 320, 240), false), nullptr);
    EXPECT_FALSE(info->ShowTripCounts);
    EXPECT_TRUE(info->ShowForbiddenDirections);
    EXPECT_TRUE(info->ShowObjectType);
    EXPECT_TRUE(info->ShowDetails);

    TQZObjectCounterDisplayDetectorSettings settings;
    settings.ShowDetails = false;
    // With settings given, their values replace those left by the previous Render, so a switch set
    // directly on the info lasts only until the next one.
    detector->Render(CreateRenderData(TQZFloatRect::Create(0, 0, 320, 240), false), &settings);
    EXPECT_TRUE(info->ShowTripCounts);
    EXPECT_FALSE(info->ShowForbiddenDirections);
    EXPECT_FALSE(info->ShowDetails);
}

// The second test camera's records through the client's frame reader into a pane.
TEST_F(TripWireTest, TestServerCounterRecordsDrawInAPane) {
    TQZPaneDetectors pane(dx.get());
    const std::pair<TGUID, const char*> detectors[] = {
        {kQZTestTurnDetectorID, "AlarmDetectorTurn"},
        {kQZTestDisappearDetectorID, "AlarmDetectorDisappear"},
        {kQZTestCrowdDetectorID, "AlarmDetectorCrowd"},
        {kQZTestTripWireDetectorID, "AlarmDetectorTripwire"},
        {kQZTestPeopleCounterDetectorID, "AlarmDetectorPeopleCounter"},
        {kQZTestObjectCounterDetectorID, "AlarmDetectorObjectCounter"}};
    for (auto [id, kind] : detectors)
        pane.SwitchOn(id, kind);
    // Takes the same way as a real frame: record, stream reader, pane. Detectors must already be
    // switched on.
    auto feed = [&](int32_t n) {
        IQZDataPtr record = CreateQZData();
        record->SetString("FrameType", "Image");
        record->SetQZData("MotionInfos", TestCounterMotionInfos(n));
        TGUID siteID, cameraID;
        pane.UpdateFromFrame(ReadVideoFrameFromStream(record, siteID, cameraID, nullptr, 1, 0, 0), -1);
    };
    // Makes sure that frame 58 really has no tracker records, otherwise the zero figures expected
    // below would prove nothing.
    ASSERT_FALSE(TestCounterFrameHasTracker(58));
    feed(58);
    TQZBaseDisplayDetector* wire = pane.Find(kQZTestTripWireDetectorID);
    ASSERT_TRUE(wire && wire->MotionInfo);
    EXPECT_EQ(wire->MotionInfo->GetFigureCount(), 0) << "a frame without tracker records";
    feed(60);
    // Looked up again after the new frame instead of relying on the pointer from before the
    // update.
    wire = pane.Find(kQZTestTripWireDetectorID);
    ASSERT_TRUE(wire && wire->MotionInfo);
    ASSERT_EQ(wire->MotionInfo->GetFigureCount(), 2) << "ID 77 is dropped";
    EXPECT_EQ(wire->MotionInfo->GetFigure(1)->ID, -5);
    // All six kinds must have received their info from the one frame before their pixels are
    // checked.
    for (auto [id, kind] : detectors)
        EXPECT_TRUE(pane.Find(id) && pane.Find(id)->MotionInfo) << kind;

    dx->Clear(0xFF000000);
    pane.Render(TQZFloatRect::Create(0, 0, kWidth, kHeight), TQZFloatRect::Create(0, 0, 1, 1), false,
                nullptr);
    QImage image = gl->ReadSurface(dx->BackBuffer);
    SaveTestPicture(image, "pane");
    EXPECT_TRUE(AnyPixel(image, {10, 10, 70, 55}, Lit)) << "the disappear area";
    EXPECT_TRUE(AnyPixel(image, {240, 10, 300, 55}, Lit)) << "the crowd area";
    EXPECT_TRUE(AnyPixel(image, {20, 210, 110, 240}, Lit)) << "the turn lines";
    EXPECT_TRUE(AnyPixel(image, {60, 110, 100, 130}, Lit)) << "the trip wire's first segment";
}

} // namespace

} // namespace QZTripWireInfo_test
