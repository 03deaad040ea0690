#include "foundation/UTCTime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <atomic>
#include <optional>
#include <thread>

namespace UTCTime_test {
namespace {

// Milliseconds of a UTC calendar instant.
TUTCTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return FileTimeToUTCTime(EncodeFileTime(y, mo, d, h, mi, s, ms));
}

// Installs a rule for one test and puts the process rule back afterwards.
class UTCTimeZone : public ::testing::Test {
  protected:
    void Use(const std::string& posixRule, int startYear = 2024) {
        m_table = std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule(posixRule), startYear);
        m_zone.emplace(m_table);
    }

    std::string LocalText(TUTCTime t) {
        const TFileTimeFields f = DecodeFileTime(UTCTimeToLocalFileTime(t));
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.Year, f.Month, f.Day, f.Hour,
                      f.Minute, f.Second, f.Millisecond);
        return text;
    }

    std::shared_ptr<TTimeZoneUTCBias> m_table;
    std::optional<TQZScopedTimeZoneUTCBias> m_zone;
};

} // namespace

TEST(UTCTime, FileTimeRoundingAndDateTimeValues) {
    struct Row {
        TFileTime fileTime;
        TUTCTime expected;
    };
    const Row rows[] = {{5000, 1}, {4999, 0}, {0, 0}, {15000, 2}, {-5000, 0}, {-5001, 0}, {-15000, -1}};
    for (const Row& row : rows)
        EXPECT_EQ(FileTimeToUTCTime(row.fileTime), row.expected) << row.fileTime;
    EXPECT_EQ(UTCTimeToFileTime(1), 10000);

    // The calendar agrees with an independent count: 2024-03-10 07:00 UTC.
    EXPECT_EQ(At(2024, 3, 10, 7), 13354527600000);
    EXPECT_EQ(At(1601, 1, 1), 0);

    // Date-time values count days from 1899-12-30.
    EXPECT_EQ(DateTimeToFileTime(0.0), kDaysFrom1601To1899 * kFileTimeUnitsPerDay);
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(EncodeFileTime(1899, 12, 31, 12)), 1.5);
    EXPECT_EQ(DateTimeToUTCTime(FileTimeToDateTime(UTCTimeToFileTime(At(2024, 12, 24, 9, 5, 3, 250)))),
              At(2024, 12, 24, 9, 5, 3, 250));
}

TEST(UTCTime, PartsAndDistances) {
    EXPECT_EQ(UTCMilliSecondOf(At(2024, 1, 1, 10, 20, 30, 456)), 456);
    EXPECT_EQ(UTCSecondOf(At(2024, 1, 1, 10, 20, 30, 456)), 30);
    EXPECT_EQ(UTCMinuteOf(At(2024, 1, 1, 10, 20, 30, 456)), 20);
    // Truncation towards zero: parts before the epoch are negative.
    EXPECT_EQ(UTCMilliSecondOf(-1), -1);
    EXPECT_EQ(UTCSecondOf(-61000), -1);

    EXPECT_EQ(UTCSecondsBetween(0, 1999), 1);
    EXPECT_EQ(UTCSecondsBetween(1999, 0), 1);
    EXPECT_EQ(UTCMilliSecondsBetween(5, 2), 3);
    EXPECT_EQ(UTCIncMinute(UTCIncSecond(UTCIncMilliSecond(0, 7), 2), -1), 7 + 2000 - 60000);

    const TFileTime noon = EncodeFileTime(2024, 5, 6, 12, 30);
    EXPECT_EQ(DateOfLocalFileTime(noon), EncodeFileTime(2024, 5, 6));
    EXPECT_EQ(TimeOfLocalFileTime(noon), (12 * 3600 + 30 * 60) * 10000000LL);
}

TEST(UTCTime, PosixRules) {
    struct Row {
        const char* rule;
        int bias, daylightBias;
        int dstMonth, dstWeek, dstDay, dstHour;
        int stdMonth, stdWeek, stdDay, stdHour;
    };
    const Row rows[] = {
        {"EST5EDT,M3.2.0,M11.1.0", 300, -60, 3, 2, 0, 2, 11, 1, 0, 2},
        {"EST5EDT", 300, -60, 3, 2, 0, 2, 11, 1, 0, 2},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, 3, 5, 0, 2, 10, 5, 0, 3},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", -630, -30, 10, 1, 0, 2, 4, 1, 0, 2},
        {"<+0330>-3:30", -210, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"UTC0", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"no rule", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // Julian-day dates have no yearly month/week form: the base offset stays.
        {"XST3XDT,J60,J300", 180, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        const TTimeZoneInformation info = TimeZoneInformationFromPosixRule(row.rule);
        EXPECT_EQ(info.Bias, row.bias) << row.rule;
        EXPECT_EQ(info.DaylightBias, row.daylightBias) << row.rule;
        EXPECT_EQ(info.DaylightDate.Month, row.dstMonth) << row.rule;
        EXPECT_EQ(info.DaylightDate.Day, row.dstWeek) << row.rule;
        EXPECT_EQ(info.DaylightDate.DayOfWeek, row.dstDay) << row.rule;
        EXPECT_EQ(info.DaylightDate.Hour, row.dstHour) << row.rule;
        EXPECT_EQ(info.StandardDate.Month, row.stdMonth) << row.rule;
        EXPECT_EQ(info.StandardDate.Day, row.stdWeek) << row.rule;
        EXPECT_EQ(info.StandardDate.DayOfWeek, row.stdDay) << row.rule;
        EXPECT_EQ(info.StandardDate.Hour, row.stdHour) << row.rule;
    }

    // A change at a time outside the day cannot be a yearly rule: the zone answers its base bias.
    TTimeZoneUTCBias outside(TimeZoneInformationFromPosixRule("<-02>2<-01>,M3.5.0/-1,M10.5.0/0"), 2024);
    EXPECT_FALSE(outside.HasDaylightSaving());
    EXPECT_EQ(outside.GetBias(At(2024, 7, 1)), 120 * 60000);
}

TEST(UTCTime, RuleFromEnvironment) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    EXPECT_EQ(GetSystemTimeZoneInformation().Bias, -60);
    EXPECT_EQ(GetSystemTimeZoneInformation().StandardDate.Hour, 3);
    if (std::filesystem::exists("/usr/share/zoneinfo/America/New_York")) {
        setenv("TZ", ":America/New_York", 1);
        EXPECT_EQ(GetSystemTimeZoneInformation().Bias, 300);
        EXPECT_EQ(GetSystemTimeZoneInformation().DaylightDate.Month, 3);
    }
    setenv("TZ", "../../etc/passwd", 1);
    EXPECT_EQ(GetSystemTimeZoneInformation().Bias, 0);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
}

TEST_F(UTCTimeZone, NorthernChangesAndTheirHours) {
    Use("EST5EDT,M3.2.0,M11.1.0");
    // Spring: 2024-03-10 02:00 EST = 07:00 UTC; the instant itself is already daylight time.
    EXPECT_EQ(LocalText(At(2024, 3, 10, 7)), "2024-03-10 03:00:00.000");
    EXPECT_EQ(LocalText(At(2024, 3, 10, 6, 59, 59, 999)), "2024-03-10 01:59:59.999");
    // Autumn: 2024-11-03 02:00 EDT = 06:00 UTC.
    EXPECT_EQ(LocalText(At(2024, 11, 3, 6)), "2024-11-03 01:00:00.000");
    EXPECT_EQ(LocalText(At(2024, 11, 3, 5, 59, 59, 999)), "2024-11-03 01:59:59.999");

    // The skipped hour (02:30 does not exist) and the repeated hour (01:30 happens twice) are read as
    // daylight time, the repeated one at its first occurrence.
    EXPECT_EQ(LocalFileTimeToUTCTime(EncodeFileTime(2024, 3, 10, 2, 30)), At(2024, 3, 10, 6, 30));
    EXPECT_EQ(LocalFileTimeToUTCTime(EncodeFileTime(2024, 11, 3, 1, 30)), At(2024, 11, 3, 5, 30));
    EXPECT_EQ(LocalFileTimeToUTCTime(EncodeFileTime(2024, 11, 3, 2, 0)), At(2024, 11, 3, 7));
    EXPECT_EQ(LocalFileTimeToUTCTime(EncodeFileTime(2024, 3, 10, 1, 59)), At(2024, 3, 10, 6, 59));

    // Years far from the start year extend the table on the way.
    EXPECT_EQ(LocalText(At(1950, 7, 1, 12)), "1950-07-01 08:00:00.000");
    EXPECT_EQ(LocalText(At(2090, 1, 1, 12)), "2090-01-01 07:00:00.000");
    EXPECT_EQ(LocalTimeToUTCTime(UTCTimeToLocalTime(At(2030, 6, 1, 12))), At(2030, 6, 1, 12));
}

TEST_F(UTCTimeZone, LastWeekRuleTakesTheLastWeekdayOfTheMonth) {
    // Daylight time from the last Sunday of February to the last Sunday of October.
    Use("XST5XDT,M2.5.0,M10.5.0", 2023);
    const TTimeZoneUTCBias::TTables t = m_table->Tables();
    // 2023 (February has four Sundays, the 26th the last); 2024 (leap year: 25th, the 29th is a Thursday).
    ASSERT_GE(t.ForwardLocal.size(), 4u);
    EXPECT_EQ(t.ForwardLocal[0], EncodeFileTime(2023, 2, 26, 2));
    EXPECT_EQ(t.ForwardLocal[1], EncodeFileTime(2023, 10, 29, 2));
    EXPECT_EQ(t.ForwardLocal[2], EncodeFileTime(2024, 2, 25, 2));
    // March 2024 has five Sundays: week 5 is the 31st.
    TTimeZoneUTCBias march(TimeZoneInformationFromPosixRule("XST5XDT,M3.5.0,M10.5.0"), 2024);
    EXPECT_EQ(march.Tables().ForwardLocal[0], EncodeFileTime(2024, 3, 31, 2));
}

TEST_F(UTCTimeZone, SouthernRuleSwapsTheRoles) {
    Use("AEST-10AEDT,M10.1.0,M4.1.0/3");
    const TTimeZoneUTCBias::TTables t = m_table->Tables();
    // Daylight time starts 2024-10-06 02:00 AEST (= 10-05 16:00 UTC) and ends 2024-04-07 03:00 AEDT.
    EXPECT_EQ(t.ForwardUTC[0], At(2024, 10, 5, 16));
    EXPECT_EQ(t.BackwardUTC[0], At(2024, 4, 6, 16));
    EXPECT_EQ(GetTimeZoneUTCBias(At(2024, 1, 15)), -660 * 60000);
    EXPECT_EQ(GetTimeZoneUTCBias(At(2024, 7, 15)), -600 * 60000);
    EXPECT_EQ(GetTimeZoneUTCBias(At(2024, 10, 5, 16)), -660 * 60000);
    EXPECT_EQ(GetTimeZoneUTCBias(At(2024, 10, 5, 15, 59, 59, 999)), -600 * 60000);
    EXPECT_EQ(GetTimeZoneUTCBias(At(2024, 4, 6, 16)), -600 * 60000);
    EXPECT_EQ(LocalText(At(2024, 4, 6, 15, 59, 59, 999)), "2024-04-07 02:59:59.999");
    EXPECT_EQ(LocalText(At(2024, 4, 6, 16)), "2024-04-07 02:00:00.000");
}

TEST_F(UTCTimeZone, TableEndsRaiseWithTheValuePassedIn) {
    Use("EST5EDT,M3.2.0,M11.1.0");
    // The last change the table holds: 2101-11-06 02:00 EDT = 06:00 UTC; the first: 1899-03-12 07:00 UTC.
    const TUTCTime last = At(2101, 11, 6, 6);
    const TUTCTime first = At(1899, 3, 12, 7);
    EXPECT_NO_THROW(UTCTimeToLocalFileTime(last - 1));
    EXPECT_NO_THROW(UTCTimeToLocalFileTime(first));
    for (TUTCTime bad : {last, first - 1}) {
        try {
            UTCTimeToStr(bad);
            ADD_FAILURE() << bad;
        } catch (const EUTCTimeInvalidUTCTime& e) {
            EXPECT_EQ(e.Message(), "Invalid UTCTime " + std::to_string(bad));
        }
    }
    const TFileTime badLocal = EncodeFileTime(2102, 1, 1);
    try {
        LocalFileTimeToUTCTime(badLocal);
        ADD_FAILURE();
    } catch (const EUTCTimeInvalidFileTime& e) {
        EXPECT_EQ(e.Message(), "Invalid FileTime " + std::to_string(badLocal));
    }
    // Without daylight saving every instant converts.
    Use("UTC0");
    EXPECT_NO_THROW(UTCTimeToLocalFileTime(At(1500, 1, 1)));
    EXPECT_NO_THROW(UTCTimeToLocalFileTime(At(2500, 1, 1)));
}

TEST_F(UTCTimeZone, TimesFromOutsideAreCheckedAgainstTheValidRange) {
    Use("UTC0");
    constexpr TUTCTime kMax = std::numeric_limits<TUTCTime>::max();
    constexpr TUTCTime kMin = std::numeric_limits<TUTCTime>::min();
    const struct {
        TUTCTime time;
        bool valid;
        TUTCTime clamped;
        bool converts; // to local time
    } rows[] = {
        {0, true, 0, true},
        {At(2024, 3, 5, 14, 7, 33, 250), true, At(2024, 3, 5, 14, 7, 33, 250), true},
        {At(9999, 12, 31, 23, 59, 59, 999), true, kLastValidUTCTime, true},
        {At(9999, 12, 31, 23, 59, 59, 999) + 1, false, kLastValidUTCTime, true},
        {-1, false, 0, true},
        {At(1500, 1, 1), false, 0, true},
        // The "ImageTime" a server sent: ten million years; its file time does not fit 64 bits.
        {36030144133144237LL, false, kLastValidUTCTime, false},
        {kMax / 10000 + 1, false, kLastValidUTCTime, false},
        {kMax, false, kLastValidUTCTime, false},
        {kMin, false, 0, false},
    };
    EXPECT_EQ(kLastValidUTCTime, At(9999, 12, 31, 23, 59, 59, 999));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.time);
        EXPECT_EQ(IsValidUTCTime(row.time), row.valid);
        EXPECT_EQ(ClampUTCTime(row.time), row.clamped);
        EXPECT_EQ(ValidUTCTimeOr(row.time, 77), row.valid ? row.time : 77);
        if (row.converts) {
            EXPECT_EQ(UTCTimeToLocalFileTime(row.time), row.time * 10000);
        } else {
            try {
                UTCTimeToStr(row.time);
                ADD_FAILURE() << "converted";
            } catch (const EUTCTimeInvalidUTCTime& e) {
                EXPECT_EQ(e.Message(), "Invalid UTCTime " + std::to_string(row.time));
            }
        }
    }
}

TEST_F(UTCTimeZone, TextLeavesTheTimeOutAtMidnight) {
    Use("UTC0");
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(UTCTimeToStr(At(2024, 12, 24, 9, 5, 3, 250)), "12/24/24 09:05:03");
    EXPECT_EQ(UTCTimeToStr(At(2024, 12, 24)), "12/24/24");
}

namespace {
TUTCTime g_systemTime = 0;
uint32_t g_tick = 0;
TUTCTime FakeSystemTime() {
    return g_systemTime;
}
uint32_t FakeTick() {
    return g_tick;
}
} // namespace

TEST(UTCTime, MonotonicSourceCatchesUpAfterTheClockIsSetBack) {
    g_systemTime = 10'000'000;
    g_tick = 0xFFFFFFF0; // the catch-up also works across the tick wrap
    TQZMonotonicClock clock(FakeSystemTime, FakeTick);
    EXPECT_EQ(clock.Now(), 10'000'000);

    // 60 s back: three quarters of real speed, 3 ms per 4 ms of ticks.
    g_systemTime -= 60'000;
    TUTCTime expected = 10'000'000;
    for (int i = 0; i < 5; ++i) {
        g_tick += 4;
        g_systemTime += 4;
        expected += 3;
        EXPECT_EQ(clock.Now(), expected) << i;
    }
    // 5 minutes back: half speed.
    g_systemTime -= 240'000;
    g_tick += 4;
    EXPECT_EQ(clock.Now(), expected + 2);
    // The system clock overtakes: followed again.
    g_systemTime = expected + 100;
    EXPECT_EQ(clock.Now(), expected + 100);
    // 20 minutes back: followed at once.
    g_systemTime -= 1'200'000;
    g_tick += 4;
    EXPECT_EQ(clock.Now(), g_systemTime);
}

TEST(UTCTime, TheProgramsNowCanBeTheMonotonicSource) {
    UseMonotonicUTCTime(true);
    EXPECT_EQ(GetUTCNow, GetMonotonicUTCTime);
    EXPECT_GT(GetUTCNow(), At(2020, 1, 1));
    UseMonotonicUTCTime(false);
    EXPECT_EQ(GetUTCNow, GetSystemTimeAsUTCTime);
}

// exit() runs the statics' destructors while other threads go on; a thread that stamps its log lines with the
// local time then still finds the time zone table (the sanitizers saw it freed under such a thread).
TEST(UTCTime, AnExitWhileAnotherThreadConvertsTimesEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> converting{false};
            std::thread([&converting] {
                for (;;) {
                    (void)UTCTimeToLocalFileTime(At(2024, 6, 1));
                    converting = true;
                }
            }).detach();
            while (!converting)
                std::this_thread::yield();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

} // namespace UTCTime_test
