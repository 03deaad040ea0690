// The detector settings container and its conversion registry.
#include "analytics/QZMotionDetectorCommon.h"

namespace QZMotionDetectorCommon_test {
namespace {

// Builds a fresh tree and puts the result under a "Config" child, which is where the conversion
// test expects it to be picked up. A Value of 21 gives Converted 42, a missing Value gives 0, and
// null data gives -1.
IQZDataPtr ToConfig(const IQZDataPtr& data) {
    IQZDataPtr result = CreateQZData();
    IQZDataPtr config = result->SetNewQZData("Config");
    config->SetInteger("Converted", data ? data->GetInteger("Value", 0) * 2 : -1);
    return result;
}

// Serves as the second registration for a class that already has ToConfig. The registry test
// compares function pointers, so a distinct function is enough.
IQZDataPtr Other(const IQZDataPtr&) {
    return CreateQZData();
}

class MotionDetectorCommonTest : public ::testing::Test {
  protected:
    // A suite run before may have left the detector kinds' conversions registered: each test starts without.
    void SetUp() override { DoneMotionDetectorSettingsDataConvertProcs(); }
    // Clearing again here keeps ToConfig from staying registered for suites that run later in the
    // same process.
    void TearDown() override { DoneMotionDetectorSettingsDataConvertProcs(); }
};

TEST_F(MotionDetectorCommonTest, RecordWithoutClassTakesTheDefaultAndSharesItsData) {
    IQZDataPtr record = CreateQZData();
    auto settings = CreateMotionDetectorSettings(record, "AlarmDetectorMotion");
    EXPECT_EQ(settings->GetClass(), "AlarmDetectorMotion");
    EXPECT_TRUE(record->Exists("Data")) << "reading creates the child in the record";
    settings->GetData()->SetInteger("Value", 5);
    EXPECT_EQ(record->GetQZData("Data")->GetInteger("Value", 0), 5) << "the tree is shared, not copied";

    // The same record now names a class, so the default passed by the caller no longer counts.
    record->SetString("Class", "Tracker");
    EXPECT_EQ(CreateMotionDetectorSettings(record, "AlarmDetectorMotion")->GetClass(), "Tracker");
}

TEST_F(MotionDetectorCommonTest, SaveWritesClassAndDataAndDropsNilData) {
    IQZDataPtr data = CreateQZData();
    auto settings = CreateMotionDetectorSettingsOfClass("Tracker", data);
    settings->GetData()->SetBoolean("Enabled", true);
    IQZDataPtr saved = settings->SaveToQZData();
    EXPECT_EQ(saved->GetString("Class", ""), "Tracker");
    EXPECT_TRUE(saved->GetQZData("Data")->GetBoolean("Enabled", false)) << "a change through GetData shows";

    // Null data leaves the key out altogether, rather than saving an empty "Data" child, while the
    // class is still written.
    settings->SetData(nullptr);
    saved = settings->SaveToQZData();
    EXPECT_TRUE(saved->Exists("Class"));
    EXPECT_FALSE(saved->Exists("Data"));
}

TEST_F(MotionDetectorCommonTest, ConversionReplacesDataWithItsConfig) {
    IQZDataPtr data = CreateQZData();
    data->SetInteger("Value", 21);
    auto plain = CreateMotionDetectorSettingsOfClass("Tracker", data);
    // No conversion is registered for Tracker, so both saves must agree. Equal stream sizes alone
    // would not prove equal content, hence the check of the value below.
    EXPECT_EQ(plain->SaveConvertedToQZData()->GetStreamSize(), plain->SaveToQZData()->GetStreamSize());
    EXPECT_EQ(plain->SaveConvertedToQZData()->GetQZData("Data")->GetInteger("Value", 0), 21);

    RegisterMotionDetectorSettingsDataConvertProc("AlarmDetectorMotion", ToConfig);
    RegisterMotionDetectorSettingsDataConvertProc("AlarmDetectorMotion", Other);
    EXPECT_EQ(GetMotionDetectorSettingsDataConvertProc("AlarmDetectorMotion"), ToConfig) << "the first wins";
    // Lookup is case-sensitive, and a miss yields the default conversion function rather than
    // null.
    EXPECT_EQ(GetMotionDetectorSettingsDataConvertProc("alarmdetectormotion"),
              DefaultMotionDetectorSettingsDataConvertProc);
    auto motion = CreateMotionDetectorSettingsOfClass("AlarmDetectorMotion", data);
    IQZDataPtr converted = motion->SaveConvertedToQZData();
    EXPECT_EQ(converted->GetString("Class", ""), "AlarmDetectorMotion");
    // 21 doubled is 42, and it is read directly from "Data": the content of "Config" takes that
    // place, without the wrapper level.
    EXPECT_EQ(converted->GetQZData("Data")->GetInteger("Converted", 0), 42);
    // Converting affects only the saved tree; the settings still hold the original 21.
    EXPECT_EQ(motion->SaveToQZData()->GetQZData("Data")->GetInteger("Value", 0), 21)
        << "plain save unchanged";
}

} // namespace

} // namespace QZMotionDetectorCommon_test
