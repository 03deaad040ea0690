// The storage statistics helpers: the period on the quarter-hour grid and its limits, the graph resolution,
// the rankings behind the pie charts, merging several servers' answers, the summary list (names, categories,
// number texts, the average of a subdevice without events, sorting), the graph list's limit of eight, the
// graph (missing entries, labels) and the allocation-rate bar. PNGs of the summary charts and the graph.
#include "sysconfig/storage/QZStorageStatistics.h"

#include <QComboBox>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include "foundation/QZGuid.h"
#include "foundation/QZSysUtils.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "tests/sysconfig/ControlCenterDoubles.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "uikit/QZChart.h"

namespace QZStorageStatistics_test {
namespace {

// The number goes into D1 on top of a fixed base and the last byte of D4 is 1, so TestNames can
// get it back by subtraction. SubDevice(500), for example, has D1 0x5D0001F4. A change to this
// layout has to be made in TestNames as well.
TGUID SubDevice(int n) {
    return TGUID{0x5D000000u + uint32_t(n), 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
}

// Names: subdevices 1..99 are cameras "Camera n", 100.. detectors "Detector n", others unknown.
TQZSubDeviceNames TestNames() {
    // The returned function both fills the name and returns the category, the two things a summary
    // or graph row needs. It captures nothing, so it may outlive this call.
    return [](const TGUID& id, std::string& name) -> TQZSubDeviceCategory {
        // The subtraction is unsigned: a D1 below the base wraps to a huge number, fails both
        // range checks and ends in the fallback, so no separate check for smaller values is
        // needed.
        const uint32_t n = id.D1 - 0x5D000000u;
        if (id.D4[7] == 1 && n >= 1 && n < 100) {
            name = "Camera " + std::to_string(n);
            return sdcCamera;
        }
        if (id.D4[7] == 1 && n >= 100 && n < 200) {
            name = "Detector " + std::to_string(n);
            return sdcDetector;
        }
        // A GUID outside both ranges still gets a readable name, its own text. The tests use
        // SubDevice(500) to reach this branch.
        name = GUIDToName(id);
        return sdcOther;
    };
}

// A response of one slot per element of slotList; each slot maps subdevice number -> (count, size).
IQZDataPtr Response(const std::vector<std::map<int, std::pair<int32_t, int64_t>>>& slotList,
                    bool both = true) {
    // With both set, each entry holds the count at index 0 and the size at index 1, and the two
    // index fields say so. Without it an entry has a single value, taken from the first of the
    // pair, and the index fields are left out, as in the graph answers.
    IQZDataPtr response = CreateQZData();
    if (both) {
        response->SetInteger("CountIndex", 0);
        response->SetInteger("SizeIndex", 1);
    }
    IQZDataPtr items = response->SetNewQZData("Items");
    for (const auto& slotValues : slotList) {
        IQZDataPtr slot;
        items->AddNewQZData(slot);
        for (const auto& [n, values] : slotValues) {
            IQZDataPtr entry = CreateQZData();
            entry->AddInteger(values.first);
            if (both) entry->AddInt64(values.second);
            // The entry is stored under the GUID text, so a subdevice that a slot's map doesn't
            // mention has no entry there at all. The graph test needs such gaps, which differ from
            // an entry of zero.
            slot->SetQZData(GUIDToName(SubDevice(n)), entry);
        }
    }
    return response;
}

void SetPickers(QDateEdit* date, QTimeEdit* time, QDate d, QTime t) {
    date->setDate(d);
    time->setTime(t);
}

// Owns the four controls and sets them in one call. Each test makes a new one, so a time written
// back by one period can't leak into the next.
struct Pickers {
    QDateEdit startDate, endDate;
    QTimeEdit startTime, endTime;
    void Set(QDate sd, QTime st, QDate ed, QTime et) {
        SetPickers(&startDate, &startTime, sd, st);
        SetPickers(&endDate, &endTime, ed, et);
    }
};

} // namespace

TEST(StorageStatistics, PeriodIsRoundedToQuartersAndStretchedToHalfAnHour) {
    Pickers p;
    // The start goes down and the end goes up: 10:07 becomes 10:00 and 10:20 becomes 10:30. That
    // is 30 minutes, already equal to the minimum period.
    p.Set(QDate(2026, 3, 10), QTime(10, 7), QDate(2026, 3, 10), QTime(10, 20));
    TUTCTime start = 0, end = 0;
    ProcessTimes(&p.startDate, &p.startTime, &p.endDate, &p.endTime, start, end);
    EXPECT_EQ(p.startTime.time(), QTime(10, 0));
    EXPECT_EQ(p.endTime.time(), QTime(10, 30));
    EXPECT_EQ(end - start, kStorageMinPeriodMs);
    // The start is also checked as a number, because the servers' slots are counted in quarter
    // hours and the control alone would not show a remainder of seconds.
    EXPECT_EQ(start % kStorageQuarterMs, 0);
}

TEST(StorageStatistics, PrepareTimesRoundsTheControlsButKeepsTheirEnd) {
    QLabel startLabel, endLabel;
    Pickers p;
    const IQZDateTimeControlsPtr startControls =
        CreateQZDateTimeControls(&startLabel, &p.startDate, &p.startTime);
    const IQZDateTimeControlsPtr endControls = CreateQZDateTimeControls(&endLabel, &p.endDate, &p.endTime);
    // 10:07 to 10:10 rounds to 10:00 to 10:15, only one quarter. The controls keep these 15
    // minutes, while the period handed back in start and end is stretched to 30.
    p.Set(QDate(2026, 3, 10), QTime(10, 7), QDate(2026, 3, 10), QTime(10, 10));
    TUTCTime start = 0, end = 0;
    PrepareTimes(startControls, endControls, start, end);
    EXPECT_EQ(p.startTime.time(), QTime(10, 0));
    EXPECT_EQ(p.endTime.time(), QTime(10, 15)); // rounded up, not stretched
    EXPECT_EQ(end - start, kStorageMinPeriodMs);
    // The limit applies to the rounded period: 10:01 goes up to 10:15, so this is 40 days and 15
    // minutes although the controls exceed 40 days by a single minute.
    p.Set(QDate(2026, 3, 10), QTime(10, 0), QDate(2026, 4, 19), QTime(10, 1));
    EXPECT_THROW(PrepareTimes(startControls, endControls, start, end), EQZClientStorageStatistics);
}

TEST(StorageStatistics, ResetPickersGivesTodayWithTheCurrentMinute) {
    struct Clock {
        // 37230500 ms after midnight is 10:20:30.5. The value is built as local time and converted
        // to UTC, so the pickers must show the same date and time in whatever time zone the test
        // runs.
        static TUTCTime Now() {
            return LocalFileTimeToUTCTime(UTCTimeToFileTime(int64_t(155000) * 86400000 + 37230500));
        }
    };
    const TGetUTCNow previous = GetUTCNow;
    GetUTCNow = &Clock::Now;
    QWidget owner;
    // The function gets just the owner widget, so the pickers must be its children to be found.
    // The parent also deletes them.
    auto* date = new QDateEdit(&owner);
    auto* time = new QTimeEdit(&owner);
    ResetControlBarsDateTimePickers(&owner);
    // The clock hook is global, so it is put back before the checks; later tests then see the
    // previous clock whatever the checks report.
    GetUTCNow = previous;
    EXPECT_EQ(date->date(), QDate(1601, 1, 1).addDays(155000));
    EXPECT_EQ(time->time(), QTime(10, 20, 0)); // 10:20:30.5 without seconds
}

TEST(StorageStatistics, PeriodLimits) {
    struct Case {
        QDate endDate;
        QTime endTime;
        const char* error; // nullptr: accepted
    } cases[] = {
        {QDate(2026, 4, 19), QTime(8, 0), nullptr},                    // exactly 40 days
        {QDate(2026, 4, 19), QTime(8, 15), "Too long time interval."}, // 40 days and 15 minutes
        {QDate(2026, 3, 10), QTime(7, 0), "Invalid time interval."},   // before the start
    };
    // The start stays at 10 March 08:00, so the end decides each case. The 40th day after it is 19
    // April: 21 days to the end of March and 19 more.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endTime.toString().toStdString());
        Pickers p;
        p.Set(QDate(2026, 3, 10), QTime(8, 0), c.endDate, c.endTime);
        TUTCTime start = 0, end = 0;
        if (!c.error) {
            ProcessTimes(&p.startDate, &p.startTime, &p.endDate, &p.endTime, start, end);
            EXPECT_EQ(end - start, kStorageMaxPeriodMs);
            continue;
        }
        // The exception is caught by hand because its text matters: both limits throw the same
        // type and differ just in the message. ADD_FAILURE covers a call that returns normally.
        try {
            ProcessTimes(&p.startDate, &p.startTime, &p.endDate, &p.endTime, start, end);
            ADD_FAILURE() << "no error";
        } catch (const EQZClientStorageStatistics& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // Nothing written back before the check.
        EXPECT_EQ(p.startTime.time(), QTime(8, 0));
    }
}

TEST(StorageStatistics, GraphResolutionGivesAtMostTwentyPoints) {
    // The expected numbers follow from rounding up twice, first quarters / 20 for the resolution,
    // then quarters / resolution for the slots. 96 quarters give 4.8, so 5, and then 19.2, so 20
    // slots; 21 give 2 and then 10.5, so 11. The longest period, 40 days of 96 quarters, gives 192
    // and exactly 20.
    struct Case {
        int64_t quarters;
        int32_t resolution, slotCount;
    } cases[] = {{96, 5, 20}, {20, 1, 20}, {21, 2, 11}, {2, 1, 2}, {3840, 192, 20}};
    for (const Case& c : cases) {
        int32_t resolution = 0, count = 0;
        GraphResolution(c.quarters, resolution, count);
        EXPECT_EQ(resolution, c.resolution) << c.quarters;
        EXPECT_EQ(count, c.slotCount) << c.quarters;
    }
    int32_t resolution = 0;
    // One day of 96 quarters, so the request must carry the resolution 5 and the 20 slots of the
    // first case above. The second argument, 1, asks for sizes in place of counts.
    const IQZDataPtr request =
        PrepareGraphData({SubDevice(1), SubDevice(2)}, 1, 0, 96 * kStorageQuarterMs, resolution);
    EXPECT_EQ(request->GetInteger("ResolutionInQuarters", 0), 5);
    EXPECT_EQ(request->GetInteger("StatDataNumber", 0), 20);
    // The default passed here is the opposite of the expected value, and likewise in the next
    // check, so a field missing from the request fails the test.
    EXPECT_FALSE(request->GetBoolean("ShowCount", true));
    EXPECT_TRUE(request->GetBoolean("ShowSize", false));
    EXPECT_EQ(request->GetQZData("SubDeviceIDList")->GetGUIDs().size(), 2u);
    // The inner block compares the message and throws again, so that the outer macro can check the
    // type. Without the rethrow the macro would see no exception.
    EXPECT_THROW(
        {
            try {
                PrepareGraphData({}, 0, 0, 96 * kStorageQuarterMs, resolution);
            } catch (const EQZClientStorageStatistics& e) {
                EXPECT_STREQ(e.what(), "You have to select subdevices for the graph.");
                throw;
            }
        },
        EQZClientStorageStatistics);
    int64_t seconds = 0;
    // The summary asks for the whole period as one slot: 8 quarters become the resolution and the
    // slot count is 1. The length comes back in seconds, 8 * 900 = 7200, for the rates per second.
    const IQZDataPtr summary = PrepareSummaryData(0, 8 * kStorageQuarterMs, seconds);
    EXPECT_EQ(seconds, 7200);
    EXPECT_EQ(summary->GetInteger("ResolutionInQuarters", 0), 8);
    EXPECT_EQ(summary->GetInteger("StatDataNumber", 0), 1);
}

TEST(StorageStatistics, RankingsKeepTenNamedSlicesAndOther) {
    // Of the values 12 down to 1 the ten largest, 12 to 3, keep their names. The rest, 2 and 1,
    // are added up in an eleventh slice with the value 3.
    TQZStatisticsRanking twelve;
    for (int v = 12; v >= 1; --v)
        twelve.Add("S" + std::to_string(v), v);
    auto slices = twelve.Slices();
    ASSERT_EQ(slices.size(), 11u);
    EXPECT_EQ(slices[0].Name, "S12");
    EXPECT_EQ(slices[9].Name, "S3");
    EXPECT_EQ(slices[10].Name, "Other");
    EXPECT_DOUBLE_EQ(slices[10].Value, 3);

    // Arrival order does not matter.
    TQZStatisticsRanking shuffled;
    // Here small values come before larger ones, so a slice that was among the first ten has to be
    // pushed out later and its value moved into the rest without being lost or counted twice.
    for (int v : {3, 12, 1, 7, 5, 11, 2, 9, 4, 10, 6, 8})
        shuffled.Add("S" + std::to_string(v), v);
    slices = shuffled.Slices();
    ASSERT_EQ(slices.size(), 11u);
    EXPECT_EQ(slices[9].Name, "S3");
    EXPECT_DOUBLE_EQ(slices[10].Value, 3);

    // With eleven values a single one is left over. It takes the eleventh slice under its own
    // name, as \"Other\" would need the same space and say less.
    TQZStatisticsRanking eleven;
    for (int v = 11; v >= 1; --v)
        eleven.Add("S" + std::to_string(v), v);
    slices = eleven.Slices();
    ASSERT_EQ(slices.size(), 11u);
    EXPECT_EQ(slices[10].Name, "S1");
}

TEST(StorageStatistics, MergeAddsServersAnswers) {
    IQZDataPtr site = CreateQZData();
    // Subdevice 1 is in both answers, 2 only in the first and 3 only in the second, so one merge
    // covers adding, keeping and inserting an entry.
    site->SetQZData("{A}", Response({{{1, {5, 5000}}, {2, {1, 100}}}}));
    site->SetQZData("{B}", Response({{{1, {7, int64_t(1) << 33}}, {3, {2, 200}}}}));
    // The number of servers is counted on the unmerged answers; after the merge an entry no longer
    // tells how many servers it came from.
    const std::map<std::string, int32_t> counts = CountSubDeviceServers(site);
    EXPECT_EQ(counts.at(GUIDToName(SubDevice(1))), 2);
    EXPECT_EQ(counts.at(GUIDToName(SubDevice(3))), 1);
    const IQZDataPtr merged = MergeSiteStatisticsData(site);
    const IQZDataPtr slot = merged->GetQZData("Items")->GetQZDataByIndex(0);
    const IQZDataPtr one = slot->GetQZData(GUIDToName(SubDevice(1)));
    EXPECT_EQ(one->GetIntegerByIndex(0), 12);
    // 2^33 + 5000 doesn't fit 32 bits, so the sizes must be added as 64-bit numbers, while the
    // counts are read as plain integers.
    EXPECT_EQ(one->GetInt64ByIndex(1), (int64_t(1) << 33) + 5000);
    ASSERT_TRUE(slot->GetQZData(GUIDToName(SubDevice(3))));
    EXPECT_EQ(slot->GetCount(), 3);

    // A further answer with more slots than the first cannot be merged.
    IQZDataPtr uneven = CreateQZData();
    uneven->SetQZData("{A}", Response({{{1, {1, 1}}}}));
    // Slots are matched by position, so the second slot of this answer has no partner in the first
    // answer. The merge has to fail with a message here.
    uneven->SetQZData("{B}", Response({{{1, {1, 1}}}, {{1, {1, 1}}}}));
    try {
        MergeSiteStatisticsData(uneven);
        ADD_FAILURE() << "uneven answers were merged";
    } catch (const EQZClientStorageStatistics& e) {
        EXPECT_STREQ(e.what(), "The servers answered with different numbers of time slots.");
    }
    // A site without a single answer gives a null pointer rather than an empty answer, so callers
    // must check the result before they read from it.
    EXPECT_EQ(MergeSiteStatisticsData(CreateQZData()), nullptr);
}

TEST(StorageStatistics, NumberTexts) {
    // The units are powers of 1024: 1536 / 1024 is 1.50 and 3 * 2^30 bytes are 3,072 MB. Mind the
    // argument order: the count rate takes the count and then the seconds, 9000 / 3600 = 2.50,
    // while the size rate takes the seconds first, 4096 / 2 / 1024 = 2.00. Zero seconds must give
    // a rate of 0.
    struct Case {
        std::string text, expected;
    } cases[] = {
        {SizeKBText(1536), "1.50 KB"},
        {SizeMBText(int64_t(3) << 30), "3,072.00 MB"},
        {SizeGBText(int64_t(500) << 30), "500.0 GB"},
        {CountPerSecText(9000, 3600), "2.50 events/s"},
        {SizeKBPerSecText(2, 4096), "2.00 KB/s"},
        {CountPerSecText(5, 0), "0.00 events/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(StorageStatistics, SummaryListNamesCategoriesAndCharts) {
    TQZSubDeviceSummaryList list(true);
    TQZChart countChart, sizeChart;
    std::map<int, std::pair<int32_t, int64_t>> slot;
    // Ten cameras, one detector and one unknown subdevice, with counts falling from 12 to 1 and as
    // many GB. Each average size is therefore exactly 1 GB, and the unknown subdevice ranks last.
    for (int k = 0; k < 12; ++k)
        slot[k < 10 ? k + 1 : (k == 10 ? 100 : 500)] = {12 - k, int64_t(12 - k) << 30};
    // This replaces Camera 2's count of 11, so the total in the caption further down is 78 - 11 =
    // 67 and its sum leaves out 11.
    slot[2] = {0, 0}; // no events: no average
    std::map<std::string, int32_t> servers{{GUIDToName(SubDevice(1)), 2}};
    PostProcessSummaryData(list, Response({slot}), TestNames(), &servers, 3600, countChart, sizeChart);
    ASSERT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(list.Category(sdcCamera)->childCount(), 10);
    EXPECT_EQ(list.Category(sdcDetector)->childCount(), 1);
    ASSERT_EQ(list.Category(sdcOther)->childCount(), 1);
    EXPECT_EQ(list.Category(sdcOther)->child(0)->text(0).toStdString(), GUIDToName(SubDevice(500)));
    // Column 6 holds the number of servers, which belongs to a single subdevice, so the category
    // row leaves it blank.
    EXPECT_TRUE(list.Category(sdcCamera)->text(6).isEmpty());
    EXPECT_TRUE(list.Category(sdcCamera)->font(0).bold());

    TQZSubDeviceSummaryVSTItem* one = list.FindRow("Camera 1");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->text(1), "12");
    EXPECT_EQ(one->text(6), "2");
    // 12 GB over 12 events is 1 GB per event, shown in KB like the other averages.
    EXPECT_EQ(one->text(3).toStdString(), SizeKBText(double(int64_t(1) << 30)));
    TQZSubDeviceSummaryVSTItem* idle = list.FindRow("Camera 2");
    ASSERT_TRUE(idle);
    // With a count of zero the average must not be divided out; both the average and the rate show
    // a plain zero.
    EXPECT_EQ(idle->text(3), "0.00 KB");
    EXPECT_EQ(idle->text(4), "0.00 events/s");

    // Average size sorts the idle row first, total size by value (hundreds of GB, past 32 bits).
    list.sortByColumn(3, Qt::AscendingOrder);
    EXPECT_EQ(list.Category(sdcCamera)->child(0), idle);
    list.sortByColumn(2, Qt::DescendingOrder);
    // Descending by total size puts the 12 GB of Camera 1 on top. That value is above 2^32, so a
    // comparison cut to 32 bits, or one of the displayed texts, could order the rows differently.
    EXPECT_EQ(list.Category(sdcCamera)->child(0), one);
    list.sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(list.Category(sdcCamera)->child(0)->text(0), "Camera 1");
    // Names sort as text, so \"Camera 10\" comes directly after \"Camera 1\" and before \"Camera
    // 2\".
    EXPECT_EQ(list.Category(sdcCamera)->child(1)->text(0), "Camera 10");

    EXPECT_EQ(countChart.Caption(), "Event count per subdevice\r\nTotal count: " +
                                        std::to_string(12 + 10 + 9 + 8 + 7 + 6 + 5 + 4 + 3 + 2 + 1));
    // Searching backwards from position 0 can match at the start alone, so this is a test for the
    // prefix; the total behind it is left open.
    EXPECT_EQ(sizeChart.Caption().rfind("Event sizes per subdevice (MB)\r\nTotal size: ", 0), 0u);
    EXPECT_FALSE(countChart.isHidden());
    // Eleven rows above zero and one idle row: the eleventh shows under its own name.
    ASSERT_EQ(countChart.LegendTexts().size(), 11u);
    EXPECT_EQ(countChart.LegendTexts().back(), GUIDToName(SubDevice(500)));
    countChart.resize(480, 320);
    countChart.PaintChart();
    SaveWidgetPng(&countChart, "storage_summary_count_chart");

    // An empty answer hides the charts and leaves empty category rows.
    PostProcessSummaryData(list, Response({{}}), TestNames(), nullptr, 3600, countChart, sizeChart);
    EXPECT_TRUE(countChart.isHidden());
    EXPECT_TRUE(list.Category(sdcCamera)->text(1).isEmpty());
}

TEST(StorageStatistics, GraphListRefusesANinthCheck) {
    // Collects the message boxes, so the test can count them and read their texts after the checks
    // below.
    MessageBoxScript boxes;
    TQZSubDeviceGraphList list;
    QComboBox combo;
    RegisterGraphPage(list, combo);
    EXPECT_EQ(combo.currentText(), "Event Count");
    // The list gets its groups from a callback that fills two vectors, which lets the test supply
    // nine cameras without a site: one more than the limit.
    RefreshGraphList(list,
                     [](std::vector<TQZSubDeviceEntry>& cameras, std::vector<TQZSubDeviceEntry>& detectors) {
                         for (int n = 1; n <= 9; ++n)
                             cameras.push_back({SubDevice(n), "Camera " + std::to_string(n)});
                         detectors.push_back({SubDevice(100), "Detector 100"});
                     });
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.topLevelItem(0)->text(0), "Cameras");
    // Group rows can't be ticked, so the limit counts subdevices alone.
    EXPECT_FALSE(list.topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);
    for (int n = 1; n <= 8; ++n)
        list.FindRow(SubDevice(n))->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(boxes.Boxes.empty());
    // The list takes the ninth tick back itself. Doing so changes the item again, and the single
    // box expected below shows that this second change doesn't bring up another message.
    list.FindRow(SubDevice(9))->setCheckState(0, Qt::Checked);
    EXPECT_EQ(list.FindRow(SubDevice(9))->checkState(0), Qt::Unchecked);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Maximum allowed devices reached (8).\r\nYou cannot select more devices.");
    EXPECT_EQ(list.CheckedIDs().size(), 8u);
}

// The graph list's groups on a site: a site without the managers has nothing to list and says nothing (the
// names of the summary rows fall back to the GUIDs); a camera list the server refuses leaves the group empty
// and says why, once.
class CameraManagerSite : public FakeSiteConnection {
  public:
    using FakeSiteConnection::FakeSiteConnection;
    // Null at first, so the site answers like its base class. Once a test sets it, requests for
    // \"CameraManager\" get this object and other components still go to the base.
    std::shared_ptr<TQZClientCameraManager> Cameras;
    IQZClientSiteComponentPtr GetSiteComponent(const std::string& componentID,
                                               std::source_location loc) override {
        if (componentID == "CameraManager" && Cameras) return Cameras;
        return FakeSiteConnection::GetSiteComponent(componentID, loc);
    }
};

TEST(StorageStatistics, SubDeviceListsThatCannotBeReadAreShownNotSwallowed) {
    MessageBoxScript boxes;
    auto site = std::make_shared<CameraManagerSite>(SubDevice(500), "Site");
    TQZSubDeviceGraphList list;
    // Neither manager is there: both group rows appear, empty, and no box is shown, since a
    // missing manager is not treated as an error.
    RefreshGraphList(list, SiteSubDeviceLists(site));
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(list.topLevelItem(1)->childCount(), 0);
    EXPECT_TRUE(boxes.Boxes.empty());
    std::string name;
    // The lookup is made and called at once. Without managers it can't tell a category, so it
    // gives the fallback one and the GUID text as the name.
    EXPECT_EQ(SiteSubDeviceNames(site)(SubDevice(1), name), sdcOther);
    EXPECT_EQ(name, GUIDToName(SubDevice(1)));

    site->Cameras = std::make_shared<TQZClientCameraManager>(site);
    site->FailCalls = true;
    RefreshGraphList(list, SiteSubDeviceLists(site));
    EXPECT_EQ(list.topLevelItem(0)->childCount(), 0);
    // Just the camera manager exists now, so the detector group stays silent as before and the one
    // box belongs to the refused camera list.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_NE(boxes.Boxes[0].Text.find("call refused"), std::string::npos) << boxes.Boxes[0].Text;
    // The manager was built from the site and the site holds the manager. Dropping this reference
    // ends that circle, so neither can keep the other alive after the test.
    site->Cameras = nullptr;
}

TEST(StorageStatistics, GraphDrawsMissingEntriesAsZero) {
    TQZLineChart chart;
    const TUTCTime start =
        1000 * kStorageQuarterMs * 96; // a local midnight is not needed: labels are relative
    const std::vector<TGUID> ids{SubDevice(1), SubDevice(500)};
    // Three slots: subdevice 1 is missing in the second and subdevice 500 in the third. Each
    // series must still have three values with a zero in the gap, or the later points would move
    // to the wrong time.
    const IQZDataPtr response =
        Response({{{1, {4, 0}}, {500, {2, 0}}}, {{500, {3, 0}}}, {{1, {6, 0}}}}, false);
    PostProcessGraphData(ids, response, chart, TestNames(), "Event Count", start,
                         start + 3 * kStorageQuarterMs, 1);
    ASSERT_EQ(chart.SeriesCount(), 2);
    // The series follow the order of ids, not that of the entries in the answer, so index 0 is
    // subdevice 1.
    EXPECT_EQ(chart.Series(0).Values, (std::vector<double>{4, 0, 6}));
    EXPECT_EQ(chart.Series(1).Values, (std::vector<double>{2, 3, 0}));
    EXPECT_EQ(chart.LegendTexts()[0], "Camera 1");
    EXPECT_EQ(chart.LegendTexts()[1], GUIDToName(SubDevice(500)));
    EXPECT_EQ(chart.DataAxisText(), "Event Count");
    EXPECT_EQ(chart.Caption().rfind("Subdevice Statistics\r\n", 0), 0u);
    ASSERT_EQ(chart.Labels().size(), 3u);
    // Point i stands for start + i * resolution, here one quarter after the start. The label also
    // depends on the whole period, which decides whether a date is shown.
    EXPECT_EQ(chart.Labels()[1],
              GraphPointLabel(start + kStorageQuarterMs, start, start + 3 * kStorageQuarterMs));
    chart.resize(640, 360);
    // A few rounds of event handling let the resize and the events it posts take effect before the
    // picture is saved.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    SaveWidgetPng(&chart, "storage_graph");

    // Sizes are drawn in KB.
    const IQZDataPtr sizes = Response({{{1, {2048, 0}}}}, false);
    // The same chart is filled again, so the earlier two series must be replaced, and the axis
    // text gets the unit appended for sizes.
    PostProcessGraphData({SubDevice(1)}, sizes, chart, TestNames(), "Event Size", start,
                         start + kStorageQuarterMs, 1);
    EXPECT_EQ(chart.Series(0).Values, (std::vector<double>{2}));
    EXPECT_EQ(chart.DataAxisText(), "Event Size (KB)");
}

TEST(StorageStatistics, GraphLabelsCarryTheDateOnlyAcrossDays) {
    // The label takes its date from the global format strings, so they are set here and the '/'
    // looked for at the end doesn't depend on the machine's locale.
    InitDateFormatStrings("MM/dd/yyyy", '/');
    // 10 * 3600000 ms after a midnight, taken as local time, so the label must read 10:00 in
    // whatever time zone the test runs.
    const TUTCTime start =
        LocalFileTimeToUTCTime(UTCTimeToFileTime(int64_t(152000) * 86400000 + 10 * 3600000));
    const std::string sameDay = GraphPointLabel(start, start, start + 3600000);
    EXPECT_EQ(sameDay, "10:00");
    const std::string twoDays = GraphPointLabel(start, start, start + 86400000);
    EXPECT_NE(twoDays, "10:00");
    // The last six characters are the blank and the time, so the date stands in front and its
    // exact form is not fixed here.
    EXPECT_EQ(twoDays.substr(twoDays.size() - 6), " 10:00");
    EXPECT_NE(twoDays.find('/'), std::string::npos);
}

TEST(StorageStatistics, PercentageLineFillsTheUsedPart) {
    QImage image(100, 12, QImage::Format_RGB32);
    // A white background makes pixels that the bar leaves alone recognisable, as needed for the
    // check of the top row.
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        DrawPercentageLine(QRect(0, 0, 100, 12), painter, false, 0.25);
    }
    // A quarter of 100 px is about 25 px. The sample points at x 5 and x 95 lie well away from
    // that border and from the edges, so rounding by a pixel doesn't matter.
    EXPECT_EQ(image.pixelColor(5, 6), QColor(0, 0xFF, 0));
    EXPECT_EQ(image.pixelColor(95, 6), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(image.pixelColor(50, 0), QColor(Qt::white)); // 1 px left free at the top
}

} // namespace QZStorageStatistics_test
