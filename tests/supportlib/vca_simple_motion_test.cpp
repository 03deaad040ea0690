/*
 * Exercises motion detection on small grey frames, first through the exported D_SIMPLEMOTION_
 * functions and then through CVCASimpleMotion itself. For the exports a configuration is built as
 * a tree, serialised into a CQZMem block by ToBlock and handed to Configure. Detect takes a frame
 * and its time in milliseconds, returns the alarm flag and leaves the metadata in another block,
 * which FromBlock turns back into a tree. Configure has to succeed before Detect, and the alarm
 * test feeds its frames with rising times.
 */
#include "supportlib/vca_simple_motion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "supportlib/base_exports.h"
#include "supportlib/qzdata.h"
#include "tests/supportlib/library_failure.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace vca_simple_motion_test {
namespace {

std::unique_ptr<CQZMem> ToBlock(const CRefDataObj& tree) {
    CQZData options;
    FromRefData(options, tree);
    auto block = std::make_unique<CQZMem>();
    options.WriteToMem(*block);
    return block;
}

TRefDataPtr FromBlock(const CQZMem& block) {
    CQZData options;
    EXPECT_TRUE(options.ReadFromBuffer(block.GetSize(), block.GetPtr()));
    return ToRefData(options);
}

// A rectangle mask of pixels [x0, x1) x [y0, y1) on a 100 x 100 frame.
TRefDataPtr RectMask(int x0, int y0, int x1, int y1) {
    auto vertex = [](int px, int py) {
        TRefDataPtr v(new CRefDataObj);
        // Vertices use a scale where 16384 is the full frame side. Multiplying first keeps the
        // precision: pixel 7 gives 114688 / 100 = 1146 after truncation, while 7 / 100 would
        // already be 0.
        v->AddInt("X", px * 16384 / 100);
        v->AddInt("Y", py * 16384 / 100);
        return v;
    };
    TRefDataPtr polygon(new CRefDataObj);
    polygon->AddChild("", vertex(x0, y0));
    polygon->AddChild("", vertex(x1, y0));
    polygon->AddChild("", vertex(x1, y1));
    polygon->AddChild("", vertex(x0, y1));
    TRefDataPtr mask(new CRefDataObj);
    mask->AddChild("", polygon);
    return mask;
}

// Top-level tree with the given area trees under "configs".
TRefDataPtr TopConfig(std::vector<TRefDataPtr> areas) {
    TRefDataPtr configs(new CRefDataObj);
    for (const auto& area : areas)
        configs->AddChild("area", area);
    TRefDataPtr top(new CRefDataObj);
    top->AddChild("configs", configs);
    return top;
}

// Owns one motion object, one 8 x 8 grey frame that starts black, and one metadata block. SetUp
// leaves the object unconfigured, so a test must call Configure before it can expect Detect to
// work. The frame and the block are members and outlive the motion object, which TearDown destroys
// first.
class SimpleMotionExports : public ::testing::Test {
  protected:
    void SetUp() override {
        m_motion = D_SIMPLEMOTION_Create();
        m_frame.reset(D_QZIMAGE_CreateBySizeInPixels(kPixelFormatGray, 8, 8));
        Fill(0);
    }
    void TearDown() override { D_SIMPLEMOTION_Destroy(m_motion); }

    void Configure(const CRefDataObj& tree, uint32_t width = 8, uint32_t height = 8) {
        // The temporary block lives until the end of this statement, so its pointer stays valid
        // for the whole call.
        D_SIMPLEMOTION_Configure(m_motion, ToBlock(tree).get(), width, height);
    }
    void Fill(unsigned char value) {
        for (int y = 0; y < 8; ++y)
            std::memset(D_QZIMAGE_GetPtrOfPixelRow(m_frame.get(), y), value, 8);
    }
    unsigned char Detect(uint64_t time) {
        return D_SIMPLEMOTION_Detect(m_motion, &m_metadata, m_frame.get(), time);
    }

    CVCASimpleMotion* m_motion = nullptr;
    std::unique_ptr<CQZImage> m_frame;
    CQZMem m_metadata;
};

TEST_F(SimpleMotionExports, DetectBeforeConfigureFailsWithTheGuard) {
    LogCapture log;
    const std::string text = LibraryFailure([&] { Detect(0); });
    EXPECT_EQ(text.find("Exception [vca_simple_motion:"), 0u) << text;
    EXPECT_NE(text.find("] - guard condition should be false"), std::string::npos) << text;
    EXPECT_NE(log.Text().find("guard condition should be false: ! IsConfigured()\n"), std::string::npos);

    Configure(CRefDataObj());
    EXPECT_EQ(LibraryFailure([&] { Detect(0); }), "<none>");
}

TEST_F(SimpleMotionExports, EmptyConfigurationMakesOneDefaultArea) {
    // The second pass configures the same object again, and the count of 1 shows that areas are
    // replaced rather than added.
    for (const TRefDataPtr& tree : {TRefDataPtr(new CRefDataObj), TopConfig({})}) {
        Configure(*tree);
        ASSERT_EQ(m_motion->GetAreaCount(), 1);
        CVCASingleSimpleMotion& area = m_motion->GetArea(0);
        EXPECT_EQ(area.GetName(), "Motion 0");
        EXPECT_EQ(m_motion->GetChildNames(), std::vector<std::string>{"Motion 0"});
        EXPECT_EQ(area.GetThreshold(), 20);
        // Without a mask the area covers the full frame, 8 * 8 = 64 pixels.
        EXPECT_EQ(area.GetMaskArea(), 64);
        EXPECT_TRUE(m_motion->GetGenerateMetadata());
    }
}

TEST_F(SimpleMotionExports, MetadataLayoutPerArea) {
    TRefDataPtr second(new CRefDataObj);
    // The middle area is silenced to show that it keeps an empty slot, so the position of a child
    // in "Motions" stays the index of its area.
    second->AddBool("generate_metadata_", false);
    Configure(*TopConfig({TRefDataPtr(new CRefDataObj), second, TRefDataPtr(new CRefDataObj)}));
    ASSERT_EQ(m_motion->GetAreaCount(), 3);
    EXPECT_EQ(m_motion->GetArea(2).GetName(), "Motion 2");

    EXPECT_EQ(Detect(5000), 0);
    const TRefDataPtr result = FromBlock(m_metadata);
    ASSERT_EQ(result->GetCount(), 1);
    EXPECT_EQ(result->GetNameAt(0), "Motions");
    const TRefDataPtr motions = result->GetChildAt(0);
    ASSERT_EQ(motions->GetCount(), 3);
    const TRefDataPtr first = motions->GetChildAt(0);
    const struct {
        const char* name;
        char type;
    } items[] = {{"Motion", 'X'}, {"", '@'}, {"MotionPercent", 'F'}, {"AlarmPercent", 'F'}};
    ASSERT_EQ(first->GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first->GetNameAt(i), items[i].name) << i;
        EXPECT_EQ(first->GetTypeAt(i), items[i].type) << i;
    }
    EXPECT_EQ(first->GetChildAt(1)->GetCount(), 0);   // no mask configured
    EXPECT_EQ(motions->GetChildAt(1)->GetCount(), 0); // metadata off for this area
    EXPECT_EQ(motions->GetChildAt(2)->GetCount(), 4);

    // The block holds exactly the serialized tree.
    CQZData written;
    FromRefData(written, *result);
    EXPECT_EQ(m_metadata.GetSize(), written.GetSavedSize());
}

TEST_F(SimpleMotionExports, MetadataFlagOfTheObjectAndOfAnArea) {
    TRefDataPtr area(new CRefDataObj);
    area->AddBool("generate_metadata_", true);
    TRefDataPtr top = TopConfig({area});
    // The flag works on two levels. With false here the "Motions" child stays empty although the
    // area itself reports true, so an area cannot switch metadata on against the object.
    top->AddBool("generate_metadata_", false);
    Configure(*top);
    // The area's own value wins over the one appended from the top level.
    EXPECT_TRUE(m_motion->GetArea(0).GetGenerateMetadata());
    Detect(0);
    const TRefDataPtr result = FromBlock(m_metadata);
    ASSERT_EQ(result->GetCount(), 1);
    EXPECT_EQ(result->GetChildAt(0)->GetCount(), 0);

    // The area inherits the top level's value when it has none of its own.
    top = TopConfig({TRefDataPtr(new CRefDataObj)});
    top->AddBool("generate_metadata_", false);
    Configure(*top);
    EXPECT_FALSE(m_motion->GetArea(0).GetGenerateMetadata());
}

TEST_F(SimpleMotionExports, AlarmStartsAfterWarmUpAndEndsOnTheSecondQuietFrame) {
    TRefDataPtr area(new CRefDataObj);
    area->AddInt64("compare_time_diff_ms_", 1000);
    Configure(*TopConfig({area}));
    // Frames every 100 ms from 0; the area runs from the first frame more than 3100 ms after the first.
    for (uint64_t t = 0; t <= 3100; t += 100) {
        Fill(t % 200 ? 0 : 255); // flickering while warming up never alarms
        ASSERT_EQ(Detect(t), 0) << t;
    }
    // 3100 is not more than 3100, so the area has not started yet.
    EXPECT_EQ(m_motion->GetState(), CVCABase::kStateConfigured);
    Fill(255); // the reference (the frame at 2100) is black
    // The frame at 2200, exactly 1000 ms back, was white because 2200 % 200 is 0. Against it this
    // white frame would show no motion, so the 100 percent below depends on the black frame at
    // 2100 being the reference.
    EXPECT_EQ(Detect(3200), 1);
    const TRefDataPtr area0 = FromBlock(m_metadata)->GetChildAt(0)->GetChildAt(0);
    EXPECT_EQ(area0->GetDoubleAt(2, -1), 100.0);
    EXPECT_EQ(area0->GetDoubleAt(3, -1), 1.0);
    Fill(0);
    // One black frame does not end the alarm at once; the answer turns to 0 with the next.
    EXPECT_EQ(Detect(3300), 1);
    EXPECT_EQ(m_motion->GetState(), CVCABase::kStateRunning);
    EXPECT_EQ(Detect(3400), 0);
}

TEST_F(SimpleMotionExports, BadArgumentsAreLibraryErrors) {
    Configure(CRefDataObj());
    std::unique_ptr<CQZImage> small(D_QZIMAGE_CreateBySizeInPixels(kPixelFormatGray, 8, 7));
    std::unique_ptr<CQZImage> colour(D_QZIMAGE_CreateBySizeInPixels(kPixelFormatRGB, 8, 8));
    CQZImage unassigned;
    const struct {
        const char* name;
        CVCASimpleMotion* motion;
        CQZMem* metadata;
        CQZImage* frame;
        const char* text;
    } rows[] = {
        {"smaller frame", m_motion, &m_metadata, small.get(), "frame smaller than the configured size"},
        {"colour frame", m_motion, &m_metadata, colour.get(), "frame is not an 8-bit grey image"},
        {"unassigned frame", m_motion, &m_metadata, &unassigned, "frame is not an 8-bit grey image"},
        {"no frame", m_motion, &m_metadata, nullptr, "Using null-pointer"},
        {"no metadata block", m_motion, nullptr, m_frame.get(), "Using null-pointer"},
        {"no object", nullptr, &m_metadata, m_frame.get(), "Using null-pointer"},
    };
    for (const auto& row : rows) {
        const std::string text =
            LibraryFailure([&] { D_SIMPLEMOTION_Detect(row.motion, row.metadata, row.frame, 0); });
        EXPECT_NE(text.find(row.text), std::string::npos) << row.name << ": " << text;
    }
    // The configuration was valid, so the refusals came from the arguments, and none of them
    // counted as a frame.
    EXPECT_EQ(m_motion->GetFrameCount(), 0);

    CQZMem empty;
    unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff};
    CQZMem bad(garbage, sizeof garbage);
    EXPECT_NE(LibraryFailure([&] { D_SIMPLEMOTION_Configure(m_motion, &empty, 8, 8); }), "<none>");
    EXPECT_NE(LibraryFailure([&] { D_SIMPLEMOTION_Configure(m_motion, &bad, 8, 8); }), "<none>");
    EXPECT_NE(LibraryFailure([&] { D_SIMPLEMOTION_Configure(m_motion, nullptr, 8, 8); }), "<none>");
    // 0x80000000 is 2147483648, one more than a signed 32-bit integer can hold.
    EXPECT_NE(LibraryFailure([&] { Configure(CRefDataObj(), 0x80000000u, 8); }), "<none>");
    // A configuration that failed half way leaves nothing that could be measured.
    EXPECT_NE(LibraryFailure([&] { Detect(0); }), "<none>");
    // Called outside LibraryFailure, so an error raised for null would escape and fail the test.
    D_SIMPLEMOTION_Destroy(nullptr);
}

// ---- Configuration through the classes ----

TEST(VCASimpleMotion, FullConfigurationWarnsAboutMasksTooSmallForTheThresholds) {
    // On 10000 pixels a mask of 7 rows is 70 pixels or 0.7 percent, 5 rows are 0.5 percent and 10
    // rows 1 percent. At 0.5 percent the mask is below both thresholds, and the message about
    // restoring is the one kept.
    const struct {
        int rows; // of 10 pixels each on a 100 x 100 frame
        const char* message;
    } cases[] = {
        {7, "mask_area_percent < motion_percent_ -> alarm not possible"},
        {5, "mask_area_percent < motion_percent_restore_ -> allways in restore"},
        {10, ""},
    };
    for (const auto& c : cases) {
        TRefDataPtr area(new CRefDataObj);
        area->AddChild("Mask", RectMask(0, 0, 10, c.rows));
        LogCapture log;
        CVCASimpleMotion motion;
        EXPECT_TRUE(motion.ConfigureFull(TopConfig({area}), {100, 100}));
        // The pixel count is exact although vertex positions are truncated: row 7 became 1146,
        // which maps back to about 6.99.
        EXPECT_EQ(motion.GetArea(0).GetMaskArea(), 10 * c.rows);
        EXPECT_EQ(motion.GetArea(0).GetMessage(), c.message) << c.rows;
        EXPECT_EQ(motion.GetArea(0).GetState(), CVCABase::kStateConfigured);
    }
}

TEST(VCASimpleMotion, FullConfigurationHandsTheTimingsToTheAreas) {
    TRefDataPtr own(new CRefDataObj);
    // An area's own value beats the one from the top level, so area 1 keeps 77 while area 0
    // inherits 300.
    own->AddInt64("restore_delay_ms_", 77);
    TRefDataPtr top = TopConfig({TRefDataPtr(new CRefDataObj), own});
    // A negative time is stored as 0, not refused.
    top->AddInt64("violation_time_ms_", -5);
    top->AddInt64("restore_delay_ms_", 300);
    CVCASimpleMotion motion;
    ASSERT_TRUE(motion.ConfigureFull(top, {8, 8}));
    EXPECT_EQ(motion.GetViolationTimeMs(), 0);
    EXPECT_EQ(motion.GetArea(0).GetAlarmState().GetRestoreDelay(), 300);
    EXPECT_EQ(motion.GetArea(1).GetAlarmState().GetRestoreDelay(), 77);

    // The plain configuration reads no timings for the areas.
    ASSERT_TRUE(motion.Configure(top, {8, 8}));
    EXPECT_EQ(motion.GetArea(0).GetRestoreDelayMs(), 0);

    TRefDataPtr written;
    motion.GetFullConfig(written);
    // Written names differ in form from the ones read: restore_delay_ms_ goes in and
    // RestoreDelayMs comes out. The order matters too, since the checks below read children by
    // index.
    const char* names[] = {"IsDbg", "Configs", "GenerateMetadata", "ViolationTimeMs", "RestoreDelayMs"};
    ASSERT_EQ(written->GetCount(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(written->GetNameAt(i), names[i]);
    const TRefDataPtr areaWritten = written->GetChildAt(1)->GetChildAt(0);
    EXPECT_EQ(areaWritten->GetCount(), 8);
    EXPECT_EQ(areaWritten->GetNameAt(1), "Mask");
    EXPECT_EQ(areaWritten->GetNameAt(2), "Sensitivity");
    // The variable still holds the full tree here, so the count of 3 shows that GetConfig replaces
    // it instead of appending.
    motion.GetConfig(written);
    EXPECT_EQ(written->GetCount(), 3);
    EXPECT_EQ(written->GetChildAt(1)->GetChildAt(0)->GetCount(), 3);
}

TEST(VCASimpleMotion, ProcessTimedReportsTheLargestPercentageWithoutAlarms) {
    CVCASimpleMotion motion;
    TRefDataPtr area(new CRefDataObj);
    area->AddInt64("compare_time_diff_ms_", 10);
    // The same tree serves both areas, which become two separate entries in the result.
    motion.Configure(TopConfig({area, area}), {4, 4});
    TCImage frame;
    SizeView(frame, 1, 4, 4);
    std::memset(frame.data, 0, size_t(frame.stride) * 4);
    TRefDataPtr result;
    for (uint64_t t = 0; t <= 200; t += 50)
        motion.ProcessTimed(result, frame, t);
    std::memset(frame.data, 255, size_t(frame.stride) * 4);
    result = TRefDataPtr();
    motion.ProcessTimed(result, frame, 250);
    ASSERT_EQ(result->GetCount(), 2);
    EXPECT_EQ(result->GetChildAt(0)->GetCount(), 2);
    EXPECT_EQ(result->GetNameAt(1), "");
    // The largest percentage has no name and is found by position, behind the child that holds one
    // entry per area.
    EXPECT_EQ(result->GetDoubleAt(1, -1), 100.0);
    // Even at 100 percent the area is not in alarm: ProcessTimed measures without raising one.
    EXPECT_FALSE(motion.GetArea(0).GetAlarmState().IsInAlarm());
    ClearView(frame);
}

} // namespace
} // namespace vca_simple_motion_test

} // namespace kcr
