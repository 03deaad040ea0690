#include "sitecomponents/QZEventInfoParsers.h"

#include <climits>

#include <gtest/gtest.h>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"
#include "sitecomponents/QZGenderNames.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/foundation/DebugLogCapture.h"

namespace QZEventInfoParsers_test {
namespace {

class QZEventInfoParsers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LoadTestCatalogue(); }
};

IQZDataPtr Info(std::initializer_list<std::pair<const char*, TQZVariant>> items) {
    IQZDataPtr info = CreateQZData();
    for (const auto& [name, value] : items) {
        if (auto p = std::get_if<int32_t>(&value)) info->SetInteger(name, *p);
        if (auto p = std::get_if<double>(&value)) info->SetDouble(name, *p);
        if (auto p = std::get_if<std::string>(&value)) info->SetString(name, *p);
        if (auto p = std::get_if<IQZDataPtr>(&value)) info->SetQZData(name, *p);
    }
    return info;
}

IQZDataPtr Items(int count) {
    IQZDataPtr items = CreateQZData();
    for (int i = 0; i < count; ++i)
        items->AddInteger(i);
    return items;
}

TEST_F(QZEventInfoParsers, EachKindGivesItsLine) {
    TQZTestLoopInfo fullLoop;
    fullLoop.Plate = "P1";
    fullLoop.LogicalLaneNumber = 1;
    fullLoop.VehicleClass = 3;
    fullLoop.LengthInCM = 2550;
    fullLoop.WeightInKG = 1200;
    fullLoop.SpeedInKMPH = 80;
    fullLoop.ElapsedTimeInMS = 1500;
    fullLoop.DistanceInCM = 250000;
    TQZTestLoopInfo laneOnly;
    laneOnly.LogicalLaneNumber = 2;
    TQZTestLoopInfo classZero;
    classZero.VehicleClass = 0;
    classZero.ElapsedTimeInMS = 0;
    classZero.DistanceInCM = 700;
    IQZDataPtr badLength = laneOnly.Build();
    badLength->GetQZData("LoopData")->SetString("LengthInCM", "long");

    struct Row {
        const char* className;
        int32_t code;
        IQZDataPtr info;
        std::string expected;
    } rows[] = {
        {"AlarmDetectorLPR", 0, TestPlateEventInfo("AB123", "lprBlack", "lprWhite"), "AB123,Black,White"},
        {"AlarmDetectorLicensePlateRecognition", 9,
         TestPlateEventInfo("\xC3\x84"
                            "B-12"),
         "\xC3\x84"
         "B-12"},
        {"AlarmDetectorLPR", 1, TestPlateEventInfo("", "lprBlack", "lprWhite"), ""},
        {"AlarmDetectorLPR", 1, TestPlateEventInfo("X1", "lprRed"), "X1,Red,No color"},
        {"AlarmDetectorLPR", 1, TestPlateEventInfo("X1", "lprPurple", "lprYellow"), "X1,No color,Yellow"},
        {"AlarmDetectorInputCounter", 1, Info({{"Items", Items(3)}}), "3"},
        {"AlarmDetectorInputCounter", 1, Info({{"Other", 1}}), "0"},
        {"AlarmDetectorInputCounter", 2, Info({{"Items", Items(3)}}), ""},
        {"AlarmDetectorIO", 1, Info({{"PortIndex", 4}}), "5"},
        {"AlarmDetectorMultiIOInput", 2, Info({{"PortIndex", INT32_MAX}}), "2147483648"},
        {"AlarmDetectorIO", 2, Info({{"Other", 1}}), "1"},
        {"AlarmDetectorIO", 3, Info({{"PortIndex", 4}}), ""},
        {"AlarmDetectorSpeedAndCount", 7, Info({{"ObjectType", "Car"}, {"SpeedKmPerH", 0.05}}), "Car"},
        {"AlarmDetectorSpeedAndCount", 7, Info({{"ObjectType", "Car"}, {"SpeedKmPerH", 0.1}}), "Car"},
        {"AlarmDetectorSpeedAndCount", 7, Info({{"ObjectType", "Car"}, {"SpeedKmPerH", 0.11}}),
         "Car: 0.11 km/h"},
        {"AlarmDetectorSpeedAndCount", 7, Info({{"SpeedKmPerH", 42.5}}), "42.50 km/h"},
        {"AlarmDetectorSpeedAndCount", 7, Info({{"SpeedKmPerH", 0.0}}), ""},
        {"AlarmDetectorSpeedAndCount", 10, Info({{"SpeedAvgKmPerHPerTimeWindow", 12.5}}), "12.50 km/h"},
        {"AlarmDetectorTraffic", 13, Info({{"SpeedAvgKmPerHPerTimeWindow", 3.0}}), "3.00 km/h"},
        {"AlarmDetectorTraffic", 17, Info({{"ObjectCountPerTimeWindow", 9}}), "9"},
        {"AlarmDetectorSpeedAndCount", 8, Info({{"ObjectCountPerTimeWindow", 9}}), ""},
        {"AlarmDetectorLoop", 0, laneOnly.Build(), "Lane: 2"},
        {"AlarmDetectorLoop", 2, fullLoop.Build(),
         "P1, Lane: 1, Class: 3, Length: 25.50 m, Weight: 1200 kg, Speed: 80 km/h; (2,500.0m; 1.5s)"},
        {"AlarmDetectorLoop", 1, classZero.Build(), "Lane: 1, Class: 0"},
        {"AlarmDetectorLoop", 3, fullLoop.Build(), ""},
        {"AlarmDetectorLoop", 1, badLength, "Lane: 2"}, // a wrongly typed item ends the line where it stood
        {"AlarmDetectorRadar", 1, Info({{"ZoneNumber", 4}}), "4"},
        {"AlarmDetectorRadar", 16, Info({{"ZoneNumber", 12}}), "12"},
        {"AlarmDetectorRadar", 0, Info({{"ZoneNumber", 4}}), ""},
        {"AlarmDetectorRadar", 17, Info({{"ZoneNumber", 4}}), ""},
        {"AlarmDetectorFaceTracker", 1, TestFaceEventInfo("ZUV_GENDER_MALE", 0), "Male"},
        {"AlaramDetectorFaceTracker", 1, TestFaceEventInfo("ZUV_GENDER_FEMALE", 31), "Female, age: 31"},
        {"AlarmDetectorFaceTracker", 1, TestFaceEventInfo("", 20), "Unknown, age: 20"},
        {"AlarmDetectorFaceTracker", 1, TestFaceEventInfo("bogus", -1, 1500), "Unknown, frontal time: 2 s"},
        {"AlarmDetectorFaceTracker", 1, TestFaceEventInfo("ZUV_GENDER_MALE", -1, 2500),
         "Male, frontal time: 2 s"},
        {"AlarmDetectorFaceTracker", 1, TestFaceEventInfo("ZUV_GENDER_MALE", 40, 3500),
         "Male, age: 40, frontal time: 4 s"},
        {"AlarmDetectorFaceTracker", 1, TestFaceEventInfo("", -1, 3500), ""},
        {"AlarmDetectorMotion", 1, Info({{"ZoneNumber", 4}}), ""},
        {"AlarmDetectorRadar", 1, CreateQZData(), ""},
        {"AlarmDetectorRadar", 1, nullptr, ""},
    };
    DebugLogCapture log;
    for (const Row& row : rows) {
        std::string text = "stale";
        ReadEventInfoText(row.className, row.code, row.info, text);
        EXPECT_EQ(text, row.expected) << row.className << " code " << row.code;
    }
    EXPECT_EQ(log.Count("Error in "), 1) << "only the wrongly typed length is logged";
}

TEST_F(QZEventInfoParsers, RegistryAndNames) {
    EXPECT_EQ(GetEventInfoParserClass("alarmdetectorlpr"), nullptr) << "class names are case-sensitive";
    EXPECT_EQ(GetEventInfoParserClass("AlarmDetectorLPR"),
              GetEventInfoParserClass("AlarmDetectorLicensePlateRecognition"));
    EXPECT_NE(
        dynamic_cast<const TQZSpeedAndCountEventInfoParser*>(GetEventInfoParserClass("AlarmDetectorTraffic")),
        nullptr);

    static const TQZRadarEventInfoParser custom;
    RegisterEventInfoParserClass("CustomRadar", &custom);
    std::string text;
    ReadEventInfoText("CustomRadar", 3, Info({{"ZoneNumber", 7}}), text);
    EXPECT_EQ(text, "7");

    const std::pair<int32_t, const char*> genders[] = {{ZUV_GENDER_UNIDENTIFIED, "Unknown"},
                                                       {ZUV_GENDER_MALE, "Male"},
                                                       {ZUV_GENDER_FEMALE, "Female"},
                                                       {3, "Unknown"},
                                                       {-1, "Unknown"}};
    for (const auto& [gender, name] : genders)
        EXPECT_EQ(GetGenderName(gender), name) << gender;
    const std::pair<int32_t, const char*> colors[] = {
        {0, "No color"}, {1, "Black"}, {6, "Yellow"}, {7, "No color"}, {-1, "No color"}};
    for (const auto& [color, name] : colors)
        EXPECT_EQ(LoadLPRColorName(color), name) << color;
}

} // namespace

} // namespace QZEventInfoParsers_test
