#include "foundation/QZSysUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "foundation/QZDebugLog.h"
#include "foundation/QZScheduler.h"
#include "foundation/QZTimerQueue.h"
#include "tests/support/QZTestInstalls.h"

#include <sched.h>
#include <unistd.h>
#include <cmath>
#include <thread>

namespace {

template <class E, class F> std::string RaisedText(F&& body) {
    try {
        body();
    } catch (const E& e) {
        return e.Message();
    }
    return "<nothing raised>";
}

TEST(QZSysUtils, IsValidIPLooksAtTheFirstFourParts) {
    const struct {
        const char* text;
        bool valid;
    } rows[] = {{"10.0.0.1", true},        {"10.0.0.1.7", true}, {" 10.0.0.1 ", true},  {"0.0.0.0", true},
                {"255.255.255.255", true}, {"10.0.0", false},    {"10.0.0.256", false}, {"", false},
                {"10..0.1", false},        {"a.b.c.d", false},   {"10.0.0.1x", false},  {"1000.0.0.1", false},
                {"10.0.0.-1", false}};
    for (const auto& row : rows)
        EXPECT_EQ(IsValidIP(row.text), row.valid) << row.text;
}

TEST(QZSysUtils, IPToCardinalIsInNetworkByteOrder) {
    const uint32_t address = IPToCardinal("192.168.1.20");
    uint8_t bytes[4];
    std::memcpy(bytes, &address, 4);
    EXPECT_EQ(bytes[0], 0xC0);
    EXPECT_EQ(bytes[1], 0xA8);
    EXPECT_EQ(bytes[2], 0x01);
    EXPECT_EQ(bytes[3], 0x14);
    EXPECT_EQ(IPToString(address), "192.168.1.20");
    EXPECT_EQ(IPToCardinal("no address"), 0xFFFFFFFFu);
}

TEST(QZSysUtils, GetURLCarriesCredentialsOnlyWhenGivenAndLogsThemMasked) {
    const struct {
        const char* user;
        const char* password;
        const char* url;
        const char* logged;
    } rows[] = {{"", "", "cam.local", "cam.local"},
                {"admin", "s3cret", "admin:s3cret@cam.local", "admin:***@cam.local"},
                {"admin", "", "admin:@cam.local", "admin:***@cam.local"},
                {"", "s3cret", ":s3cret@cam.local", ":***@cam.local"}};
    for (const auto& row : rows) {
        EXPECT_EQ(GetURL("cam.local", row.user, row.password), row.url);
        EXPECT_EQ(GetURLForLog("cam.local", row.user, row.password), row.logged);
    }
    EXPECT_EQ(RaisedText<EQZSysUtils>([] { GetURL("", "admin", "x"); }), "Invalid IP address.");
    EXPECT_EQ(RaisedText<EQZSysUtils>([] { GetURLForLog("", "admin", "x"); }), "Invalid IP address.");
}

TEST(QZSysUtils, IdAndPathTexts) {
    std::string id = "a/b/c", first;
    GetFirstPartOfID(id, first);
    EXPECT_EQ(first, "a");
    EXPECT_EQ(id, "b/c");
    id = "abc";
    GetFirstPartOfID(id, first);
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(id, "");

    EXPECT_EQ(ExtractPath("Sites/Main/Camera 1"), "Sites/Main");
    EXPECT_EQ(ExtractPath("Camera 1"), "");

    EXPECT_FALSE(ContainsInvalidFileNameChars("Camera 1 (north).jpg"));
    for (char c : std::string("\\/:*?\"<>|"))
        EXPECT_TRUE(ContainsInvalidFileNameChars(std::string("a") + c)) << c;
    std::string name = "a/b:c*d?\"e\"<f>|g\\h";
    ReplaceInvalidFileNameChars(name, "_");
    EXPECT_EQ(name, "a_b_c_d__e__f__g_h");
}

TEST(QZSysUtils, DateFormatsFollowTheLetterOrderOfTheShortDate) {
    const struct {
        const char* shortDate;
        char separator;
        const char* yearMonthDay;
        const char* monthDay;
    } rows[] = {
        {"dd.MM.yyyy", '.', R"(dd"/"mm"/"yy)", R"(dd"."mm".")"},
        {"%d.%m.%Y", '.', R"(dd"/"mm"/"yy)", R"(dd"."mm".")"},
        {"M/d/yyyy", '/', R"(mm"/"dd"/"yy)", R"(mm"/"dd)"},
        {"%m/%d/%y", '/', R"(mm"/"dd"/"yy)", R"(mm"/"dd)"},
        {"yyyy-MM-dd", '-', R"(yy"/"mm"/"dd)", R"(mm"-"dd)"},
        {"%Y-%m-%d", '-', R"(yy"/"mm"/"dd)", R"(mm"-"dd)"},
        {"%F", '-', R"(yy"/"mm"/"dd)", R"(mm"-"dd)"},
        {"ee/MM/dd", '/', R"(yy"/"mm"/"dd)", R"(mm"/"dd)"},
        // %e is a day in a C format, not the era letter.
        {"%e/%m/%y", '/', R"(dd"/"mm"/"yy)", R"(dd"/"mm)"},
        {"", '/', R"(mm"/"dd"/"yy)", R"(mm"/"dd)"},
    };
    for (const auto& row : rows) {
        InitDateFormatStrings(row.shortDate, row.separator);
        EXPECT_EQ(GetShortYearMonthDayFormat(), row.yearMonthDay) << row.shortDate;
        EXPECT_EQ(GetShortMonthDayFormat(), row.monthDay) << row.shortDate;
    }
}

TEST(QZSysUtils, DatesAreWrittenByTheirPattern) {
    TFileTimeFields date{};
    date.Year = 2026, date.Month = 5, date.Day = 4;
    const struct {
        const char* pattern;
        const char* text;
    } rows[] = {
        {R"(yy"/"mm"/"dd)", "26/05/04"},
        {R"(dd"."mm"."yy)", "04.05.26"},
        {R"(mm"/"dd"/"yy)", "05/04/26"},
        {"yyyy-m-d", "2026-5-4"},
        {"'y: 'yyyy", "y: 2026"},
        {"DD MM YY", "04 05 26"},
        {R"(dd"unterminated)", "04unterminated"},
        {"", ""},
        {"d@`d", "4@`4"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatDateByPattern(row.pattern, date), row.text) << row.pattern;
    date.Year = 2005, date.Month = 12, date.Day = 31;
    EXPECT_EQ(FormatDateByPattern(R"(yy"/"m"/"d)", date), "05/12/31");
}

TEST(QZSysUtils, ImperialUnitsOnlyForTheUSMeasurementSystem) {
    InitMeasurementUnitLocalization(true);
    EXPECT_TRUE(MeasurementUnits().Imperial);
    EXPECT_EQ(MeasurementUnits().SpeedUnit, "mph");
    EXPECT_DOUBLE_EQ(MeasurementUnits().SpeedFactor, 1.609344);
    EXPECT_EQ(MeasurementUnits().LengthUnit, "yd");
    EXPECT_DOUBLE_EQ(MeasurementUnits().LengthFactor, 0.9144);
    EXPECT_EQ(MeasurementUnits().DistanceUnit, "km");

    InitMeasurementUnitLocalization(false);
    EXPECT_FALSE(MeasurementUnits().Imperial);
    EXPECT_EQ(MeasurementUnits().SpeedUnit, "km/h");
    EXPECT_EQ(MeasurementUnits().LengthUnit, "m");
    EXPECT_EQ(MeasurementUnits().DistanceUnit, "km");
    EXPECT_DOUBLE_EQ(MeasurementUnits().SpeedFactor, 1.0);
    EXPECT_DOUBLE_EQ(MeasurementUnits().LengthFactor, 1.0);
}

TEST(QZSysUtils, CLocaleWeekStartsOnSundayAndIsMetric) {
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(GetFirstISODayOfWeek(), 0);
    InitMeasurementUnitLocalization();
    EXPECT_FALSE(MeasurementUnits().Imperial);
    InitDateFormatStrings();
    EXPECT_EQ(GetShortYearMonthDayFormat(), R"(mm"/"dd"/"yy)");
    EXPECT_EQ(ShortDayNames()[0], "Sun");
    EXPECT_EQ(LongDayNames()[6], "Saturday");
}

class QZSysUtilsInit : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test program's own scratch folder: programs running side by side share no data folder.
        m_dataHome = std::filesystem::path(::testing::TempDir()) / "qzsysutils-data";
        ::setenv("XDG_DATA_HOME", m_dataHome.c_str(), 1);
        // A test registers version information of its own: none is registered before it or after it.
        ClearVersionInformation();
        m_installs.Add(&ClearVersionInformation);
        m_installs.Keep(&GetCompanyName, &SetCompanyName);
        SetCompanyName(kDefaultCompanyName);
    }
    TQZTestInstalls m_installs;
    std::filesystem::path m_dataHome;
};

TEST_F(QZSysUtilsInit, VersionTextsFallBackToTheProductNamePerKind) {
    SysUtilsInit(akClient);
    EXPECT_EQ(GetAppKind(), akClient);
    EXPECT_EQ(GetFileDescription(), "Quorvane Video System Client");
    EXPECT_EQ(GetFileVersion(), "");
    SysUtilsInit(akServer);
    EXPECT_EQ(GetFileDescription(), "Quorvane Video System Server");

    SetVersionInformation("Operator client", "4.2.0.17");
    SysUtilsInit(akClient);
    EXPECT_EQ(GetFileDescription(), "Operator client");
    EXPECT_EQ(GetFileVersion(), "4.2.0.17");
}

TEST_F(QZSysUtilsInit, CompanyNameNamesProductAndUserFolder) {
    SetCompanyName("Acme");
    SysUtilsInit(akClient);
    EXPECT_EQ(GetProductName(), "Acme Video System");
    EXPECT_EQ(GetUserAppDataDir(), (m_dataHome / "Acme").string());
    // The fallback version text is the product's, whatever the branding says.
    EXPECT_EQ(GetFileDescription(), "Quorvane Video System Client");
}

TEST(QZSysUtils, LanguageIdFromTheEnvironment) {
    const struct {
        const char* lang;
        int32_t id;
    } rows[] = {
        {"de_DE.UTF-8", 0x0407}, {"en_US.UTF-8", 0x0409}, {"fr", 0x040C}, {"C", 0x0409}, {"xx_YY", 0x0409}};
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    for (const auto& row : rows) {
        ::setenv("LANG", row.lang, 1);
        EXPECT_EQ(GetLangID(), row.id) << row.lang;
    }
}

TEST(QZSysUtils, ProgramFolderEndsWithADelimiter) {
    const std::string folder = GetProgramDir();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(folder +
                                        std::filesystem::read_symlink("/proc/self/exe").filename().string()));
}

TEST(QZSysUtils, ProgramFoldersFallBackToTheUserFolderWhenTheProgramsFolderIsNotWritable) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("qz-program-or-user-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base / "bin");
    const std::string user = (base / "user").string();
    // A build's folder is writable: the folder goes beside the program, with or without a trailing "/".
    EXPECT_EQ(ProgramOrUserFolder("Exports", (base / "bin").string() + "/", user),
              (base / "bin").string() + "/Exports/");
    EXPECT_EQ(ProgramOrUserFolder("Exports", (base / "bin").string(), user),
              (base / "bin").string() + "/Exports/");
    // A folder that cannot be written (gone, or read-only for anyone but root) and no folder at all.
    EXPECT_EQ(ProgramOrUserFolder("Exports", (base / "gone").string(), user), user + "/Exports/");
    EXPECT_EQ(ProgramOrUserFolder("Exports", "", user), user + "/Exports/");
    if (::geteuid() != 0) {
        std::filesystem::permissions(base / "bin", std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
        EXPECT_EQ(ProgramOrUserFolder("Exports", (base / "bin").string(), user), user + "/Exports/");
        std::filesystem::permissions(base / "bin", std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
    std::filesystem::remove_all(base);
}

TEST(QZSysUtils, ValueHelpers) {
    EXPECT_TRUE(SameValueINF(INFINITY, INFINITY, 0));
    EXPECT_FALSE(SameValueINF(INFINITY, -INFINITY, 1e300));
    EXPECT_FALSE(SameValueINF(INFINITY, 1e308, 1e308));
    EXPECT_TRUE(SameValueINF(1.0, 1.05, 0.1));
    EXPECT_FALSE(SameValueINF(1.0, 1.2, 0.1));

    EXPECT_EQ(BSwap(0x11223344u), 0x44332211u);
    EXPECT_EQ(SumInt64({int64_t(1) << 40, 5, -6}), (int64_t(1) << 40) - 1);
    std::vector<int32_t> values{1, 2, 3, 4};
    ResetIntArray(values, 1, 9);
    EXPECT_EQ(values, (std::vector<int32_t>{9, 9, 3, 4}));
    ResetIntArrayToZero(values, 10); // beyond the end: only the array
    EXPECT_EQ(values, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_TRUE(InRange(5, 5, 7));
    EXPECT_FALSE(InRange(8, 5, 7));
    std::atomic<int32_t> target{3};
    EXPECT_EQ(InterlockedExchange(target, 8), 3);
    EXPECT_EQ(target.load(), 8);
}

TEST(QZSysUtils, SetMembersInOrdinalOrder) {
    static constexpr std::string_view kNames[] = {"fsRead", "fsWrite", "fsDelete"};
    static constexpr TQZEnumTypeInfo info{"TFileRight", kNames};
    EXPECT_EQ(GetSetAsStringDynArray(info, 0b101), (std::vector<std::string>{"fsRead", "fsDelete"}));
    EXPECT_EQ(GetSetAsStringDynArray(info, 0b11000), std::vector<std::string>{});
}

TEST(QZSysUtils, CursorChangesOnlyOnTheMainThread) {
    std::vector<TQZCursor> seen;
    {
        const TQZScopedCursorSink sink([&](TQZCursor cursor) { seen.push_back(cursor); });
        SetCursorToHourGlass();
        std::thread([] { SetCursorToDefault(); }).join();
        SetCursorToDefault();
    }
    SetCursorToHourGlass(); // no longer seen
    EXPECT_EQ(seen, (std::vector<TQZCursor>{crHourGlass, crDefault}));
}

// ---------------------------------------------------------------------------------------------------
// Usable processors

// A thread restricted to the first `count` processors of its parent's mask counts exactly those; the usable
// count never goes beyond them (a quota may lower it further).
TEST(QZUsableProcessors, FollowTheAffinityMask) {
    cpu_set_t inherited;
    CPU_ZERO(&inherited);
    ASSERT_EQ(sched_getaffinity(0, sizeof inherited, &inherited), 0);
    const int available = CPU_COUNT(&inherited);
    ASSERT_GE(available, 1);
    EXPECT_EQ(AffinityProcessorCount(), available);
    const int32_t quota = CgroupQuotaProcessors("/sys/fs/cgroup", [] {
        std::ifstream file("/proc/self/cgroup");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }());
    for (const int wanted : {1, 2, 4, available}) {
        if (wanted > available) continue;
        SCOPED_TRACE(std::to_string(wanted) + " of " + std::to_string(available) + " processors");
        int32_t affinity = 0, usable = 0;
        // In a thread of its own, so that the test's thread keeps its mask.
        std::thread restricted([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            int taken = 0;
            for (int cpu = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
                if (CPU_ISSET(cpu, &inherited)) CPU_SET(cpu, &set), ++taken;
            if (sched_setaffinity(0, sizeof set, &set) != 0) return;
            affinity = AffinityProcessorCount();
            usable = UsableProcessorCount();
        });
        restricted.join();
        EXPECT_EQ(affinity, wanted);
        EXPECT_EQ(usable, quota > 0 ? std::min(wanted, quota) : wanted);
    }
}

TEST(QZUsableProcessors, CpuMaxTexts) {
    struct Case {
        const char* text;
        int32_t processors;
    } cases[] = {
        {"max 100000\n", 0},         // no limit
        {"400000 100000\n", 4},      // four whole processors
        {"150000 100000\n", 2},      // one and a half: rounded up
        {"50000 100000\n", 1},       // half of one
        {"1 1000000", 1},            // the least quota still leaves one
        {"  200000   50000  \n", 4}, // spacing
        {"0 100000\n", 0},           // not a quota
        {"-1 100000\n", 0},          // the older hierarchy's "no limit"
        {"100000 0\n", 0},           // no period
        {"100000\n", 0},             // the period missing
        {"100000 100000 5\n", 0},    // a field too many
        {"1e5 100000\n", 0},         // not digits
        {"", 0},
        {"9223372036854775807 1", 0},         // beyond what is read
        {"999999999999999999 1", 2147483647}, // clamped
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessorsOfCpuMax(c.text), c.processors) << '"' << c.text << '"';
}

// The tightest quota on the way from the process's groups up to the root counts, in either hierarchy; odd
// group paths leave only the root's own files.
TEST(QZUsableProcessors, QuotaOfTheGroupsAndThoseAboveThem) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("qz_cgroup_" + std::to_string(getpid()));
    fs::remove_all(root);
    auto write = [&](const fs::path& file, const char* text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    // The unified hierarchy.
    write(root / "a" / "cpu.max", "300000 100000\n");
    write(root / "a" / "b" / "cpu.max", "max 100000\n");
    write(root / "a" / "b" / "c" / "cpu.max", "800000 100000\n");
    // The older one: the cpu controller mounted with cpuacct; its groups' quotas of 5 and none.
    const fs::path older = root / "cpu,cpuacct";
    write(older / "v" / "cpu.cfs_quota_us", "500000\n");
    write(older / "v" / "cpu.cfs_period_us", "100000\n");
    write(older / "v" / "w" / "cpu.cfs_quota_us", "-1\n");
    write(older / "v" / "w" / "cpu.cfs_period_us", "100000\n");
    write(older / "q" / "cpu.cfs_quota_us", "100000\n"); // no period beside it
    struct Case {
        const char* selfCgroup;
        int32_t processors;
    } cases[] = {
        {"0::/a/b/c\n", 3},                // c allows 8, a above it 3
        {"0::/a/b/c/\n", 3},               // a trailing slash
        {"0::/a/b\n", 3},                  // b has no limit of its own
        {"0::/a/b/missing\n", 3},          // a group whose folder is not there: its parents still count
        {"0::/\n", 0},                     // the root has no file
        {"1:name=systemd:/x\n0::/a\n", 3}, // the unified line among others
        {"0::/a/../a/b/c\n", 0},           // not followed
        {"0::a/b\n", 0},                   // not absolute
        {"", 0},
        {"garbage\n", 0},
        {"4:cpu,cpuacct:/v/w\n", 5},        // the older hierarchy: w has none, v above it 5
        {"4:cpu,cpuacct:/v/w\n0::/a\n", 3}, // both hierarchies: the tighter
        {"4:cpuacct,cpu:/v\n", 0},          // another controller folder, not there
        {"4:cpuset:/v\n", 0},               // not the cpu controller
        {"4:cpu,cpuacct:/q\n", 0},          // a quota without a period
        {"4:cpu,../..:/v\n", 0},            // a controller list leading out of the root is not followed
    };
    for (const Case& c : cases)
        EXPECT_EQ(CgroupQuotaProcessors(root.string(), c.selfCgroup), c.processors) << c.selfCgroup;
    write(root / "cpu.max", "200000 100000\n");
    EXPECT_EQ(CgroupQuotaProcessors(root.string(), "0::/a/b/c\n"), 2)
        << "the root's own quota is the tightest";
    EXPECT_EQ(CgroupQuotaProcessors(root.string(), "0::/a/../x\n"), 2) << "an odd path still reads the root";
    fs::remove_all(root);
}

// ---------------------------------------------------------------------------------------------------

struct Sample {
    bool ok;
    int64_t systemTime, idleTime;
};

TQZSystemTimesSource SamplesSource(std::deque<Sample>& samples) {
    return [&samples](int64_t& systemTime, int64_t& idleTime) {
        const Sample s = samples.front();
        samples.pop_front();
        systemTime = s.systemTime;
        idleTime = s.idleTime;
        return s.ok;
    };
}

TEST(QZPUUsageMeter, UsageFromIdleAndElapsedTime) {
    // Two processors: idle time counts both.
    std::deque<Sample> samples{
        {true, 1000, 500},  // first call: 0
        {true, 2000, 1500}, // idle 1000 of 2 x 1000: 50 % busy, + 0.5
        {true, 2000, 1500}, // no time passed: the previous value stands
        {false, 0, 0},      // unreadable: 0, samples kept
        {true, 3000, 1500}, // no idle at all: 100 % (+0.5 clamped)
        {true, 4000, 4000}, // more idle than time (clock glitch): clamped to 0
        {true, 3000, 4000}, // time going back: no interval, previous value
    };
    TQZPUUsageMeter meter(SamplesSource(samples), 2);
    const double expected[] = {0, 50.5, 50.5, 0, 100, 0, 0};
    for (double value : expected)
        EXPECT_DOUBLE_EQ(meter.GetUsage(), value);
}

TEST(QZPUUsageMeter, UnboundMeterReadsZeroAndSystemSourceReads) {
    TQZPUUsageMeter unbound(nullptr, 1);
    EXPECT_FALSE(unbound.IsBound());
    EXPECT_EQ(unbound.GetUsage(), 0);

    int64_t systemTime = 0, idleTime = 0;
    ASSERT_TRUE(ReadSystemTimes(systemTime, idleTime));
    EXPECT_GT(systemTime, 0);
    TQZPUUsageMeter system;
    EXPECT_GE(system.ProcessorCount(), 1);
    system.GetUsage();
    const double usage = system.GetUsage();
    EXPECT_GE(usage, 0);
    EXPECT_LE(usage, 100);
}

// ---------------------------------------------------------------------------------------------------

TEST(QZAdvancedPowerManagement, EventsGoToTheHooksUntilOneHandlesThem) {
    std::vector<std::string> calls;
    intptr_t result = 0;
    {
        TQZAdvancedPowerManagement failing(
            [&](TQZAdvancedPowerManagement*, uint32_t code, intptr_t&) -> bool {
                calls.push_back("failing " + std::to_string(code));
                throw std::runtime_error("handler broke");
            });
        TQZAdvancedPowerManagement handling(
            [&](TQZAdvancedPowerManagement* sender, uint32_t code, intptr_t& r) {
                EXPECT_NE(sender, nullptr);
                calls.push_back("handling " + std::to_string(code));
                r = 1;
                return code == PBT_APMSUSPEND;
            });
        TQZAdvancedPowerManagement last([&](TQZAdvancedPowerManagement*, uint32_t code, intptr_t&) {
            calls.push_back("last " + std::to_string(code));
            return false;
        });
        EXPECT_TRUE(DispatchPowerBroadcast(PBT_APMSUSPEND, result));
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(DispatchPowerBroadcast(PBT_APMRESUMESUSPEND, result));
    }
    EXPECT_EQ(calls,
              (std::vector<std::string>{"failing 4", "handling 4", "failing 7", "handling 7", "last 7"}));
    // The hooks are gone with their objects.
    EXPECT_FALSE(DispatchPowerBroadcast(PBT_APMSUSPEND, result));
    EXPECT_EQ(calls.size(), 5u);
}

// ---------------------------------------------------------------------------------------------------

struct CountingParameters : IQZSystemParameters {
    int disables = 0, restores = 0;
    void Disable() override { ++disables; }
    void Restore() override { ++restores; }
};

TEST(QZSysUtils, SystemParametersAreDisabledOnceAndRestoredOnce) {
    DisableSystemParameters(); // no backend: nothing happens, nothing fails
    RestoreSystemParameters();

    auto backend = std::make_shared<CountingParameters>();
    SetSystemParametersBackend(backend);
    DisableSystemParameters();
    DisableSystemParameters();
    EXPECT_TRUE(SystemParametersDisabled());
    EXPECT_EQ(backend->disables, 1);
    RestoreSystemParameters();
    RestoreSystemParameters();
    EXPECT_FALSE(SystemParametersDisabled());
    EXPECT_EQ(backend->restores, 1);

    // A backend replaced while disabled gives its inhibition back.
    DisableSystemParameters();
    SetSystemParametersBackend(nullptr);
    EXPECT_EQ(backend->restores, 2);
    EXPECT_FALSE(SystemParametersDisabled());
}

// ---------------------------------------------------------------------------------------------------

TEST(QZSysUtils, FoundationStartsInOrderAndStopsInReverse) {
    std::vector<std::string> steps;
    AddFoundationStartupHook(
        "first", [&] { steps.push_back("init first"); }, [&] { steps.push_back("done first"); });
    AddFoundationStartupHook(
        "second", [&] { steps.push_back("init second"); }, [&] { steps.push_back("done second"); });
    QZFoundationInit();
    EXPECT_EQ(GetCurrentThreadName(), "Main");
    EXPECT_GT(GetStartUTCTime(), 0);
    // This test program is linked without exported symbols: no procedure can be named.
    EXPECT_FALSE(IsDebugInfoAvailable());
    EXPECT_NE(GlobalDelayedProcessThread(), nullptr);
    QZFoundationInit(); // once only
    QZFoundationDone();
    EXPECT_EQ(GlobalDelayedProcessThread(), nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"init first", "init second", "done second", "done first"}));
}

TEST(QZSysUtils, CommonStartupRunsTheWeekScheduler) {
    const std::string home = (std::filesystem::path(::testing::TempDir()) / "qzsysutils-common").string();
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    CommonStartup(akServer, kDefaultCompanyName);
    EXPECT_NE(QZWeekScheduler(), nullptr);
    EXPECT_EQ(GetFileDescription(), "Quorvane Video System Server");
    CommonShutdown();
    EXPECT_EQ(QZWeekScheduler(), nullptr);
}

} // namespace

// A program of its own: the foundation's start-up is checked in a fresh process (its main thread unnamed
// yet), linked without exported symbols.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
