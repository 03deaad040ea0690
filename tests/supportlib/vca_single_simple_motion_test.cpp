/*
 * Tests the motion detector from its smallest parts upwards: sensitivity to threshold, polygons to
 * row spans, two frames to a count of changed pixels, percentages over time to an alarm, and then
 * the whole area object. An area has to be configured before Measure accepts frames; it then warms
 * up, keeps two reference pictures of different age, and once running returns the changed share of
 * the mask as a percentage. Many expected values sit right at a limit and one step past it,
 * because some limits are strict and others inclusive.
 */
#include "supportlib/vca_single_simple_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "supportlib/base_exports.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace vca_single_simple_motion_test {
namespace {

// A grey view of width x height filled with value.
struct GreyFrame {
    TCImage view;
    GreyFrame(int width, int height, unsigned char value) {
        // The constructor sizes the buffer and the destructor clears it, so the view handed to the
        // code under test is good only while this object lives.
        SizeView(view, 1, width, height);
        Fill(value);
    }
    ~GreyFrame() { ClearView(view); }
    // Rows are filled one at a time because the stride may be larger than the width.
    void Fill(unsigned char value) {
        for (int y = 0; y < view.dy; ++y)
            std::memset(view.data + y * view.stride, value, size_t(view.dx));
    }
    // There is no bounds check, so x and y must lie inside the view.
    void Set(int x, int y, unsigned char value) { view.data[y * view.stride + x] = value; }
};

// Pixel (px, py) of a 16 x 16 frame in virtual coordinates.
TMaskVertex P16(int px, int py) {
    // Virtual coordinates run from 0 to 16384 across a frame of whatever size, so one pixel of 16
    // is 16384 / 16 = 1024 units. On another frame size the same vertex falls on another pixel.
    return {px * 1024, py * 1024};
}

// The rows fit (100 - sensitivity) * 0.4 cut toward zero: 90 gives 4, and 99 gives 0.4 and so 0.
// Sensitivities outside 0 to 100 are not clamped, so 110 gives -4.
TEST(VCASingleSimpleMotion, ThresholdFollowsSensitivity) {
    const struct {
        float sensitivity;
        int32_t threshold;
    } rows[] = {{50, 20}, {90, 4}, {99, 0}, {100, 0}, {0, 40}, {110, -4}, {-10, 44}, {1e30f, INT32_MIN}};
    for (const auto& row : rows)
        EXPECT_EQ(ThresholdFromSensitivity(row.sensitivity), row.threshold)
            << "sensitivity " << row.sensitivity;
    // C++ leaves the conversion of NaN or of an out-of-range float to an integer undefined, so the
    // results for NaN here and for 1e30 above have to be fixed by the function itself.
    EXPECT_EQ(ThresholdFromSensitivity(NAN), 0);
}

TEST(VCASingleSimpleMotion, MaskAreaOfPolygons) {
    // A vertex at 16384 is clamped to the last column or row, and that end is exclusive. On 20 x
    // 10 it therefore covers 19 x 9 = 171 pixels, while a mask without polygons counts all 200.
    const TMaskPolygon wholeFrame = {{0, 0}, {16384, 0}, {16384, 16384}, {0, 16384}};
    const TMaskPolygon beyondFrame = {{-5000, -5000}, {40000, -5000}, {40000, 40000}, {-5000, 40000}};
    const TMaskPolygon rectA = {P16(2, 2), P16(6, 2), P16(6, 5), P16(2, 5)}; // rows 2..4, columns 2..5
    // Shares columns 4..5 of rows 3..4 with rectA, so the union is 12 + 12 - 4 = 20 pixels.
    const TMaskPolygon rectB = {P16(4, 3), P16(8, 3), P16(8, 6), P16(4, 6)}; // rows 3..5, columns 4..7
    const TMaskPolygon lShape = {P16(0, 0), P16(8, 0), P16(8, 2), P16(2, 2), P16(2, 6), P16(0, 6)};
    // The sloped edge makes row y end at column 8 - y, so the rows hold 8, 7, down to 1 pixels, 36
    // in all.
    const TMaskPolygon triangle = {P16(0, 0), P16(8, 0), P16(0, 8)};
    const TMaskPolygon twoVertices = {P16(0, 0), P16(8, 8)};
    const struct {
        const char* name;
        std::vector<TMaskPolygon> polygons;
        uint32_t width, height;
        int32_t area;
    } rows[] = {
        {"no polygon", {}, 20, 10, 200},
        {"only polygons without vertices", {{}, {}}, 20, 10, 200},
        {"polygon around the whole frame", {wholeFrame}, 20, 10, 19 * 9},
        {"vertices beyond the frame are clamped", {beyondFrame}, 20, 10, 19 * 9},
        {"rectangle", {rectA}, 16, 16, 12},
        {"two overlapping rectangles count their union", {rectA, rectB}, 16, 16, 20},
        {"the same rectangle twice", {rectA, rectA}, 16, 16, 12},
        {"concave polygon", {lShape}, 16, 16, 2 * 8 + 4 * 2},
        {"triangle with a sloped edge", {triangle}, 16, 16, 8 + 7 + 6 + 5 + 4 + 3 + 2 + 1},
        {"two vertices cover nothing", {twoVertices}, 16, 16, 0},
        {"two vertices beside a rectangle", {twoVertices, rectA}, 16, 16, 12},
    };
    for (const auto& row : rows) {
        CMaskSpans spans;
        spans.Build(row.polygons, row.width, row.height);
        EXPECT_EQ(spans.GetArea(), row.area) << row.name;
        // There is one entry per frame row even where the mask covers nothing, so rows can be
        // indexed by y directly.
        EXPECT_EQ(spans.GetRows().size(), row.height) << row.name;
    }
}

TEST(VCASingleSimpleMotion, MaskSpansOfUnionAndSlopes) {
    CMaskSpans spans;
    // Spans are half-open column ranges. In row 3 the rectangles give {2, 6} and {4, 8}, which
    // overlap and must merge into {2, 8}; otherwise the shared pixels would be counted twice.
    spans.Build({{P16(2, 2), P16(6, 2), P16(6, 5), P16(2, 5)}, {P16(4, 3), P16(8, 3), P16(8, 6), P16(4, 6)}},
                16, 16);
    using Row = CMaskSpans::Row;
    EXPECT_EQ(spans.GetRows()[1], Row{});
    EXPECT_EQ(spans.GetRows()[2], (Row{{2, 6}}));
    EXPECT_EQ(spans.GetRows()[3], (Row{{2, 8}}));
    EXPECT_EQ(spans.GetRows()[5], (Row{{4, 8}}));
    EXPECT_EQ(spans.GetRows()[6], Row{});

    // Two disjoint pieces of one row stay two spans.
    spans.Build({{P16(0, 0), P16(3, 0), P16(3, 2), P16(0, 2)}, {P16(5, 0), P16(7, 0), P16(7, 2), P16(5, 2)}},
                16, 16);
    // The second Build replaces the spans of the first; the earlier rectangles leave nothing
    // behind in this row.
    EXPECT_EQ(spans.GetRows()[0], (Row{{0, 3}, {5, 7}}));

    spans.Build({{P16(0, 0), P16(8, 0), P16(0, 8)}}, 16, 16);
    EXPECT_EQ(spans.GetRows()[0], (Row{{0, 8}}));
    // The slope has narrowed to one pixel here, 8 - 7 = 1, and the bottom vertex at y = 8 is
    // exclusive, so row 8 stays empty.
    EXPECT_EQ(spans.GetRows()[7], (Row{{0, 1}}));
    EXPECT_EQ(spans.GetRows()[8], Row{});
}

TEST(VCASingleSimpleMotion, CountChangedPixelsUsesStrictThresholdInsideTheMask) {
    GreyFrame reference(8, 2, 100);
    GreyFrame frame(8, 2, 100);
    // Starts at 7, a value the count does not write, so a pixel that was skipped would show up in
    // the comparison with 0 and 255 below.
    GreyFrame difference(8, 2, 7);
    frame.Set(0, 0, 120); // differs by exactly the threshold: unchanged
    frame.Set(1, 0, 121);
    frame.Set(2, 0, 79);
    frame.Set(3, 0, 0);
    frame.Set(6, 1, 255); // changed, but outside the mask
    CMaskSpans spans;
    // 12288 * 8 / 16384 = 6 is the exclusive end column. The lower edge is clamped to row 1, also
    // exclusive, which leaves row 0 alone in the mask.
    spans.Build({{{0, 0}, {12288, 0}, {12288, 16384}, {0, 16384}}}, 8, 2); // columns 0..5 of row 0
    ASSERT_EQ(spans.GetArea(), 6);

    // The differences in row 0 are 20, 21, 21 and 100 and then zeros; three of them are greater
    // than 20.
    EXPECT_EQ(CountChangedPixels(frame.view, reference.view, difference.view, 20, spans, {8, 2}), 3);
    const unsigned char expected[] = {0, 255, 255, 255, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(difference.view.data, expected, 8), 0);
    // The mask limits the count but not the difference picture: this pixel lies outside the mask
    // and is marked all the same.
    EXPECT_EQ(difference.view.data[difference.view.stride + 6], 255);

    // A negative threshold counts every pixel, a threshold of 255 none.
    EXPECT_EQ(CountChangedPixels(frame.view, reference.view, difference.view, -1, spans, {8, 2}), 6);
    // Two grey values differ by at most 255, which is never strictly more than the threshold.
    EXPECT_EQ(CountChangedPixels(frame.view, reference.view, difference.view, 255, spans, {8, 2}), 0);
}

// ---- Alarm state machine ----

struct Step {
    // Milliseconds; the state machine works on the gaps between steps, not on the number of
    // frames.
    int64_t time;
    float percent;
    bool inAlarm;
    // Expected value of GetAlarmPercent after the update. It can be 1 while inAlarm is still
    // false, when a violation is pending.
    float alarmPercent;
};

// Feeds the steps in order to a single state, so the outcome of a step depends on those before it.
// The alarm threshold is 0.9 and the restore threshold 0.6 throughout.
void RunSteps(const char* name, int64_t violationTime, int64_t restoreDelay, const std::vector<Step>& steps) {
    CAlarmState state;
    state.Reset(0.9f, 0.6f, violationTime, restoreDelay);
    for (const Step& step : steps) {
        // Update has to run first, since GetAlarmPercent reports the state it leaves behind.
        EXPECT_EQ(state.Update(step.percent, step.time), step.inAlarm) << name << " at " << step.time;
        EXPECT_EQ(state.GetAlarmPercent(), step.alarmPercent) << name << " at " << step.time;
    }
}

TEST(VCASingleSimpleMotion, AlarmStateMachine) {
    RunSteps("no violation time: the first frame at the threshold alarms", 0, 0,
             {{0, 0.5f, false, 0}, {40, 0.9f, true, 1}});
    // The frame at 40 starts the restore and keeps the alarm; at 80 the elapsed 40 ms is more than
    // 0 and ends it.
    RunSteps("restore delay 0 ends on the second frame at or below the restore threshold", 0, 0,
             {{0, 5, true, 1}, {40, 0.6f, true, 1}, {80, 0.1f, false, 0}, {120, 0.1f, false, 0}});
    // The repeated timestamp gives an elapsed time of 0, which is not more than the delay of 0, so
    // the alarm stays.
    RunSteps("restore delay 0 needs a later second frame", 0, 0,
             {{0, 5, true, 1}, {40, 0.1f, true, 1}, {40, 0.1f, true, 1}});
    // The alarm percent turns to 1 once a hundredth of the violation time has passed, 5 of 500 ms,
    // while the alarm itself waits for the full 500 ms at 1500.
    RunSteps("violation time 500: at least 500 ms at or above the threshold", 500, 0,
             {{1000, 1, false, 0},
              {1004, 1, false, 0},
              {1005, 1, false, 1},
              {1499, 1, false, 1},
              {1500, 1, true, 1}});
    // The frame at 300 discards the violation begun at 0. The new one begins at 600, so 1000 is
    // only 400 ms in and 1100 completes the 500 ms.
    RunSteps("a frame below the threshold restarts the violation", 500, 0,
             {{0, 1, false, 0},
              {300, 0.8f, false, 0},
              {600, 1, false, 0},
              {1000, 1, false, 1},
              {1100, 1, true, 1}});
    RunSteps("violation time 1000: alarm percent steps to 1 from 10 ms", 1000, 0,
             {{0, 1, false, 0}, {9, 1, false, 0}, {10, 1, false, 1}});
    // The 0.7 at 80 lies above 0.6 and drops the restore begun at 40. It begins again at 120 and
    // ends the alarm at 160.
    RunSteps("a percentage between the thresholds cancels a pending restore", 0, 0,
             {{0, 2, true, 1},
              {40, 0.5f, true, 1},
              {80, 0.7f, true, 1},
              {120, 0.5f, true, 1},
              {160, 0.5f, false, 0}});
    // The restore begins at 40; at 140 exactly 100 ms have passed, which is not enough, and 141 is
    // the first time that is.
    RunSteps("restore delay 100 is passed strictly", 0, 100,
             {{0, 2, true, 1}, {40, 0.5f, true, 1}, {140, 0.5f, true, 1}, {141, 0.5f, false, 0}});
    // The elapsed 0 ms on the first low frame is already more than -1.
    RunSteps("a negative restore delay ends the alarm at once", 0, -1,
             {{0, 2, true, 1}, {40, 0.5f, false, 0}});
    // Comparisons with NaN are false, so such a percentage does not count as reaching the
    // threshold. An empty mask produces this value.
    RunSteps("not a number never starts an alarm", 0, 0, {{0, NAN, false, 0}, {40, NAN, false, 0}});
}

// ---- The area ----

TRefDataPtr AreaConfig(int64_t compareTimeDiff = 1000) {
    TRefDataPtr config(new CRefDataObj);
    config->AddInt64("compare_time_diff_ms_", compareTimeDiff);
    return config;
}

TEST(VCASingleSimpleMotion, DefaultsOfAnEmptyConfiguration) {
    CVCASingleSimpleMotion area;
    ASSERT_TRUE(area.Configure(TRefDataPtr(new CRefDataObj), {16, 8}));
    EXPECT_EQ(area.GetState(), CVCABase::kStateConfigured);
    EXPECT_EQ(area.GetSensitivity(), 50.0f);
    EXPECT_EQ(area.GetThreshold(), 20);
    EXPECT_EQ(area.GetMotionPercent(), 0.9f);
    // The product is formed in double and then narrowed; float arithmetic could round differently,
    // and the comparison is exact.
    EXPECT_EQ(area.GetMotionPercentRestore(), static_cast<float>(double(0.9f) * double(0.66667f)));
    EXPECT_EQ(area.GetCompareTimeDiffMs(), 1000);
    EXPECT_EQ(area.GetViolationTimeMs(), 0);
    EXPECT_EQ(area.GetRestoreDelayMs(), 0);
    EXPECT_TRUE(area.GetGenerateMetadata());
    // Without a mask in the configuration the whole frame counts, last row and column included.
    EXPECT_EQ(area.GetMaskArea(), 16 * 8);
}

TEST(VCASingleSimpleMotion, WarmUpAndReferenceRefresh) {
    CVCASingleSimpleMotion area;
    // With a compare time of 1000, a refresh needs more than 2000 ms since the mark and then sets
    // the mark to the frame's time minus 1000. Running starts more than 3 * 1000 + 100 ms after
    // the first frame.
    area.Configure(AreaConfig(1000), {4, 4});
    GreyFrame frame(4, 4, 0);
    // Each frame's brightness is its number, so the references show which frame they hold.
    const struct {
        uint64_t time;
        int state;
        unsigned char bck, prebck;
    } rows[] = {
        {0, 2, 0, 0},    // first frame: no refresh yet (0 is not more than 2000 after the mark 0)
        {2000, 2, 0, 0}, // not strictly more than 2000
        {2001, 2, 0, 3}, // first refresh; mark 1001
        {3001, 2, 0, 3}, // exactly 2000 after the mark: no refresh
        {3002, 2, 3, 5}, // refresh: bck is the previous prebck
        {3100, 2, 3, 5}, // exactly 3100 after the first frame: still warming up
        {3101, 3, 3, 5}, // running
        {4003, 3, 5, 8}, // mark 2002: refresh after 2001
    };
    unsigned char number = 1;
    for (const auto& row : rows) {
        // The number advances with each row, refresh or not, so the third frame has brightness 3.
        frame.Fill(number++);
        TRefDataPtr out;
        const float percent = area.Measure(out, frame.view, row.time);
        EXPECT_EQ(area.GetState(), row.state) << "at " << row.time;
        EXPECT_EQ(area.GetBck().data[0], row.bck) << "at " << row.time;
        EXPECT_EQ(area.GetPrebck().data[0], row.prebck) << "at " << row.time;
        if (row.state == 2) {
            EXPECT_EQ(percent, 0.0f) << "at " << row.time;
        }
    }
}

TEST(VCASingleSimpleMotion, MeasureCountsChangesAgainstTheOlderReferenceOnceRunning) {
    CVCASingleSimpleMotion area;
    area.Configure(AreaConfig(100), {10, 10});
    GreyFrame black(10, 10, 0);
    TRefDataPtr out;
    // The last of these frames comes 400 ms after the first, exactly the warm-up of 3 * 100 + 100
    // ms, so the area is not running yet.
    for (uint64_t t = 1000; t <= 1400; t += 100)
        EXPECT_EQ(area.Measure(out, black.view, t), 0.0f);
    ASSERT_EQ(area.GetState(), CVCABase::kStateConfigured);

    GreyFrame moving(10, 10, 0);
    for (int x = 0; x < 10; ++x)
        moving.Set(x, 0, 200);
    // 401 ms after the first frame: running; the older reference is black.
    EXPECT_FLOAT_EQ(area.Measure(out, moving.view, 1401), 10.0f);
    EXPECT_EQ(area.GetDifference().data[0], 255);
    EXPECT_EQ(area.GetDifference().data[area.GetDifference().stride], 0);

    // The metadata of the frame: the changed pixels as a mask image, the configured mask, the percentage.
    ASSERT_TRUE(out);
    ASSERT_EQ(out->GetCount(), 3);
    EXPECT_EQ(out->GetNameAt(0), "Motion");
    EXPECT_EQ(out->GetTypeAt(0), 'X');
    EXPECT_EQ(out->GetNameAt(1), "");
    EXPECT_EQ(out->GetTypeAt(1), '@');
    EXPECT_EQ(out->GetNameAt(2), "MotionPercent");
    EXPECT_FLOAT_EQ(float(out->GetDoubleAt(2, -1)), 10.0f);
    CQZMem motion;
    out->GetRawAt(0, motion);
    CQZImage image;
    LoadFromQZMem(image, motion);
    EXPECT_EQ(image.Impl().GetPixelFormat(), kPixelFormatBool8);
    EXPECT_EQ(image.Impl().GetDxInPixels(), 10);
    // A changed pixel is 1 in the metadata image but 255 in the difference picture.
    EXPECT_EQ(static_cast<const unsigned char*>(image.GetPtr())[0], 1);
}

TEST(VCASingleSimpleMotion, EmptyMaskGivesNotANumber) {
    TRefDataPtr config = AreaConfig(100);
    TRefDataPtr polygon(new CRefDataObj);
    // A polygon with a vertex counts as a mask even though it covers nothing, unlike a
    // configuration without polygons, which selects the whole frame.
    polygon->AddChild("", TRefDataPtr(new CRefDataObj)); // one vertex at 0, 0
    TRefDataPtr mask(new CRefDataObj);
    mask->AddChild("", polygon);
    config->AddChild("Mask", mask);
    CVCASingleSimpleMotion area;
    area.Configure(config, {8, 8});
    EXPECT_EQ(area.GetMaskArea(), 0);
    GreyFrame frame(8, 8, 0);
    TRefDataPtr out;
    for (uint64_t t = 0; t <= 500; t += 100)
        area.Measure(out, frame.view, t);
    ASSERT_EQ(area.GetState(), CVCABase::kStateRunning);
    const float percent = area.Measure(out, frame.view, 600);
    // No pixel counted over an area of 0 is 0 / 0. The alarm state has to take this value without
    // raising an alarm.
    EXPECT_TRUE(std::isnan(percent));
    EXPECT_FALSE(area.GetAlarmState().Update(percent, 600));
}

TEST(VCASingleSimpleMotion, FramesSmallerThanConfiguredAreRefusedBeforeAnythingChanges) {
    LogCapture log;
    CVCASingleSimpleMotion area;
    TRefDataPtr out;
    GreyFrame frame(8, 8, 0);
    EXPECT_THROW(area.Measure(out, frame.view, 0), CException); // not configured
    EXPECT_NE(log.Text().find("guard condition should be false: ! IsConfigured()"), std::string::npos);
    EXPECT_NE(log.Text().find("[vca_single_simple_motion:"), std::string::npos);

    area.Configure(AreaConfig(), {8, 8});
    // One column short, one row short, and no pixels at all.
    for (const auto& size : {std::pair{7, 8}, std::pair{8, 7}, std::pair{0, 0}}) {
        GreyFrame small(size.first, size.second, 0);
        EXPECT_THROW(area.Measure(out, small.view, 0), CException) << size.first << "x" << size.second;
    }
    EXPECT_THROW(area.Measure(out, TCImage{}, 0), CException);
    // The size check comes before the frame is counted, so a refused frame cannot start the
    // warm-up.
    EXPECT_EQ(area.GetFrameCount(), 0);
    GreyFrame larger(9, 9, 0);
    // A larger frame is accepted; the configured size is a minimum.
    EXPECT_NO_THROW(area.Measure(out, larger.view, 0));
}

TEST(VCASingleSimpleMotion, DebugDataKeepsOnlyTheLatestFrame) {
    TRefDataPtr config = AreaConfig();
    config->AddBool("is_dbg_", true);
    CVCASingleSimpleMotion area;
    area.Configure(config, {4, 4});
    GreyFrame frame(4, 4, 0);
    TRefDataPtr out;
    // All ten frames fall within the warm-up, so debug data is produced before the area runs. Four
    // entries after ten frames show that it is replaced, not appended to.
    for (uint64_t t = 0; t < 10; ++t)
        area.Measure(out, frame.view, t * 40);
    const TRefDataPtr& debug = area.GetDebugData();
    ASSERT_TRUE(debug);
    ASSERT_EQ(debug->GetCount(), 4);
    EXPECT_EQ(debug->GetNameAt(0), "NumOfDiffs");
    EXPECT_EQ(debug->GetNameAt(3), "DiffBin");
}

TEST(VCASingleSimpleMotion, ReconfigureChangesFieldsButNotTheAlarmStateInUse) {
    CVCASingleSimpleMotion area;
    area.Configure(AreaConfig(), {4, 4});
    TRefDataPtr change(new CRefDataObj);
    change->AddDouble("motion_percent_", 5.0);
    change->AddInt("threshold_", 7);
    change->AddDouble("sensitivity_", 90.0);
    EXPECT_TRUE(area.Reconfigure(change));
    EXPECT_EQ(area.GetMotionPercent(), 5.0f);
    // The alarm state keeps the threshold it got from Configure, although the field above already
    // reads 5.
    EXPECT_EQ(area.GetAlarmState().GetAlarmThreshold(), 0.9f);
    // A sensitivity of 90 would give 4, so the explicit threshold stands.
    EXPECT_EQ(area.GetThreshold(), 7); // not recomputed from the new sensitivity
    EXPECT_EQ(area.GetSensitivity(), 90.0f);
    // An area that was never configured refuses the change by returning false and does not throw.
    EXPECT_FALSE(CVCASingleSimpleMotion().Reconfigure(change));
}

} // namespace
} // namespace vca_single_simple_motion_test

} // namespace kcr
