#pragma once
// Small services the whole program uses: the process-wide product texts and folders, the start-up and
// shut-down of the foundation library, integer, enumeration, set and text helpers, addresses, the
// locale's date formats and measurement units, high-resolution counters, the processor-usage meter and the
// power-event hook.
//
// Sources: QZSysUtils.cpp (values and helpers), QZSysUtilsLocale.cpp (date formats, day names, units),
// QZSysUtilsPower.cpp (processor meter, power events, screen-saver inhibition), QZSysUtilsStartup.cpp
// (the foundation's start-up and shut-down order).
//
// GUID helpers (CreateNewGUID, TryStrToGUID, IsNullGUID, CompareGUID and the GUID arrays) are in
// QZGuid.h and QZGuidArray.h, included here so that users of this unit find them.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZEnum.h"
#include "foundation/QZGuid.h"
#include "foundation/QZGuidArray.h"
#include "foundation/QZList.h"
#include "foundation/QZScopedOverride.h"
#include "foundation/UTCTime.h"

// ---------------------------------------------------------------------------------------------------
// Process-wide values: written during start-up only, read everywhere.

enum TQZAppKind : int32_t { akServer = 0, akClient = 1 };

// The server program's company name; the client takes the branding item "CompanyName" instead.
inline constexpr const char* kDefaultCompanyName = "Quorvane";

// Sets the company name and the product name (company name + " Video System").
void SetCompanyName(const std::string& name);
std::string GetCompanyName();
std::string GetProductName();
TQZAppKind GetAppKind();
// The folder of the executable, with a trailing "/".
std::string GetProgramDir();
// $XDG_DATA_HOME (default ~/.local/share), "/", the company name; set by SysUtilsInit.
std::string GetUserAppDataDir();
// An XDG base folder: the environment variable when set, else $HOME + "/" + underHome.
std::string GetXDGBaseFolder(const char* variable, const char* underHome);
// The folder `name` beside the program when the program's folder is writable (a build), else below the
// per-user data folder (an installed program); with a trailing "/". The two-folder form decides for any pair.
std::string ProgramOrUserFolder(const std::string& name);
std::string ProgramOrUserFolder(const std::string& name, const std::string& programDir,
                                const std::string& userDir);
// The version information of the program. Linux executables carry none, so a program registers its own
// with SetVersionInformation before SysUtilsInit; without it the fallback texts apply
// ("Quorvane Video System Server" / "... Client", empty version).
void SetVersionInformation(const std::string& fileDescription, const std::string& fileVersion);
void ClearVersionInformation();
std::string GetFileDescription();
std::string GetFileVersion();
// When the foundation library started (read by the unit's start-up).
TUTCTime GetStartUTCTime();
// Debug information (symbol names) was available at start-up.
bool IsDebugInfoAvailable();

// Unit start-up (program folder, thread name "Main", start time, date formats, measurement units,
// debug information, counter frequency). Runs once; further calls do nothing.
void SysUtilsUnitInit();
// Called by the common start-up once the company name is known: kind, per-user folder, version texts,
// language id.
void SysUtilsInit(TQZAppKind appKind);
// Common shut-down: "{DEBUG FILE CLOSED}" and the debug log closed, this run's communication-log files
// deleted when so configured, the dead-lock detection stopped.
void SysUtilsDone();

// The language of the program's texts: the user's default language id (GetSysLocale: LC_ALL, LC_MESSAGES
// or LANG as a Windows language id, English when the environment names no known language).
int32_t GetLangID();

// ---------------------------------------------------------------------------------------------------
// The foundation library's start-up in unit order, and the common start-up of the programs.
// Hooks let the targets above the foundation (the Qt target's synchronizer instance) join the order.

using TQZStartupHook = std::function<void()>;
// A step run at the end of QZFoundationInit (and its counterpart at the start of QZFoundationDone).
void AddFoundationStartupHook(const std::string& name, TQZStartupHook init, TQZStartupHook done);
// Time-zone table, cryptography, key store, tick count, system utilities, then the hooks.
void QZFoundationInit();
void QZFoundationDone();
// The common start-up: company name, SysUtilsInit, the support-library exception translator and the week
// scheduler; CommonShutdown runs the reverse.
void CommonStartup(TQZAppKind appKind, const std::string& companyName);
void CommonShutdown();

// ---------------------------------------------------------------------------------------------------
// Integers and other values.

bool IsIntegerInIntegerArray(const std::vector<int32_t>& array, int32_t value);
int64_t SumInt64(const std::vector<int64_t>& array);
// Fills elements 0..high (clamped to the array).
void ResetIntArray(std::vector<int32_t>& array, int32_t high, int32_t value);
void ResetIntArrayToZero(std::vector<int32_t>& array, int32_t high);

inline int32_t InterlockedExchange(std::atomic<int32_t>& target, int32_t value) {
    return target.exchange(value);
}
inline uint32_t BSwap(uint32_t value) {
    return __builtin_bswap32(value);
}
inline uint32_t Reverse(uint32_t value) {
    return __builtin_bswap32(value);
}
template <class T> bool InRange(T value, T low, T high) {
    return low <= value && value <= high;
}
// Both infinite with the same sign, or at most epsilon apart.
bool SameValueINF(double a, double b, double epsilon);

// The processor's time-stamp counter (the monotonic nanosecond clock where the processor has none).
uint64_t GetRDTSC();
// A monotonic counter and its frequency (counts per second).
int64_t GetPerformanceCounter();
int64_t GetPerformanceFrequency();

// ---------------------------------------------------------------------------------------------------
// Enumerations, sets and methods (see QZEnum.h for the name tables).

template <class E> int32_t EnumToInteger(const TQZEnumTypeInfo&, E value) {
    return static_cast<int32_t>(value);
}
template <class E> bool InEnumRangeOf(const TQZEnumTypeInfo& info, E value) {
    return InEnumRange(info, static_cast<int>(value));
}
// A set is a bit mask over the ordinals (bit n = ordinal n is a member). The members' identifiers, in
// ordinal order; bits beyond the enumeration are ignored.
std::vector<std::string> GetSetAsStringDynArray(const TQZEnumTypeInfo& info, uint64_t set);
// Same code and same object.
inline bool IsEqualMethod(const TQZMethod& a, const TQZMethod& b) {
    return a == b;
}

// ---------------------------------------------------------------------------------------------------
// Texts.

inline constexpr std::string_view kInvalidFileNameChars = "\\/:*?\"<>|";
bool ContainsInvalidFileNameChars(std::string_view text);
void ReplaceInvalidFileNameChars(std::string& text, std::string_view replacement);
// The part before the last "/" (empty without one).
std::string ExtractPath(std::string_view path);
// Splits at the first "/": first := the part before, id := the rest; without "/" first := id, id := "".
void GetFirstPartOfID(std::string& id, std::string& first);

// The address in network byte order (the first number in the lowest byte of memory); INADDR_NONE
// (0xFFFFFFFF) when the text is no dotted address.
uint32_t IPToCardinal(const std::string& text);
std::string IPToString(uint32_t address);
// After trimming, the first four "."-separated parts are numbers 0..255; text after a fourth "." is not
// examined (so "10.0.0.1.7" passes).
bool IsValidIP(std::string_view text);
// user:password@host when user or password is given, else host; raises EQZSysUtils "Invalid IP address."
// for an empty host. The result carries the password: log GetURLForLog instead.
std::string GetURL(const std::string& host, const std::string& user, const std::string& password);
// The same address as logs and dialogs may show it: user:***@host.
std::string GetURLForLog(const std::string& host, const std::string& user, const std::string& password);

// ---------------------------------------------------------------------------------------------------
// User interface. The foundation has no screen; the program's cursor sink (TQZApplicationCursor,
// foundation/qt) shows the hour glass as Qt's wait cursor, and is only ever called on the main thread.

enum TQZCursor : int32_t { crDefault = 0, crHourGlass = -11 };
bool IsMainThread();
// Where the cursor goes (none: nowhere); a test's sink holds for the life of the object, and the previous
// one comes back when it goes.
using TQZCursorSink = std::function<void(TQZCursor)>;
class TQZScopedCursorSink : TQZScopedOverride<TQZCursorSink> {
  public:
    explicit TQZScopedCursorSink(TQZCursorSink sink);
    ~TQZScopedCursorSink();
};
void SetCursorTo(TQZCursor cursor);
inline void SetCursorToHourGlass() {
    SetCursorTo(crHourGlass);
}
inline void SetCursorToDefault() {
    SetCursorTo(crDefault);
}

// ---------------------------------------------------------------------------------------------------
// Locale: date formats, day names, first day of the week, measurement units.

// Reads the short date format and the date separator of the process's locale (LC_TIME).
void InitDateFormatStrings();
// The same from a given short date format (letters as in "dd.MM.yyyy", or a C format as in "%d.%m.%Y")
// and date separator.
void InitDateFormatStrings(std::string_view shortDateFormat, char dateSeparator);
// 'mm"/"dd"/"yy', 'dd"/"mm"/"yy' or 'yy"/"mm"/"dd': for time stamps painted on video.
std::string GetShortYearMonthDayFormat();
// A date written in such a pattern: a run of y gives the year in its century (two letters) or in four digits
// (more); a run of m or d the month or day, with a leading zero for two letters; quoted texts are copied and
// every other character kept.
std::string FormatDateByPattern(const std::string& pattern, const TFileTimeFields& date);
// Month and day in the locale's order and separator ('dd"."mm"."' in a day-first locale with "."): for
// chart labels.
std::string GetShortMonthDayFormat();
// 0..6, 0 = Sunday.
int32_t GetFirstISODayOfWeek();
// The locale's short and long day names, Sunday first, copied at start-up.
const std::array<std::string, 7>& ShortDayNames();
const std::array<std::string, 7>& LongDayNames();

// Imperial units when the locale's measurement system (LC_MEASUREMENT) is the U.S. one.
void InitMeasurementUnitLocalization();
void InitMeasurementUnitLocalization(bool usMeasurementSystem);
struct TQZMeasurementUnits {
    bool Imperial = false;
    std::string LengthUnit = "m";
    std::string DistanceUnit = "km";
    std::string SpeedUnit = "km/h";
    double LengthFactor = 1.0;
    double SpeedFactor = 1.0;
};
const TQZMeasurementUnits& MeasurementUnits();

// ---------------------------------------------------------------------------------------------------
// The processors this process may use.

// The processors in the calling thread's affinity mask, fewer when a CPU quota of the process's control group
// (or of one above it) allows less: a quota of q microseconds per period p counts as q / p processors,
// rounded up. At least 1. Worker pools size themselves by it rather than by the processors the machine has.
int32_t UsableProcessorCount();
// The processors in the calling thread's affinity mask; 0 when it cannot be read.
int32_t AffinityProcessorCount();
// The processors a control group's "cpu.max" text ("<quota> <period>", or "max <period>" for no limit)
// allows, rounded up; 0 for no limit and for a text that is not of that form.
int32_t ProcessorsOfCpuMax(const std::string& text);
// The tightest CPU quota on the process's control groups and those above them, in processors (0: none), for
// the groups named in selfCgroup (the text of /proc/self/cgroup) under the control groups' root folder: the
// unified hierarchy's "cpu.max" files, and the older hierarchy's "cpu.cfs_quota_us" and "cpu.cfs_period_us"
// in the folder of the "cpu" controller.
int32_t CgroupQuotaProcessors(const std::string& root, const std::string& selfCgroup);

// ---------------------------------------------------------------------------------------------------
// Processor usage of the whole system.

// Current system time and the idle time of all processors together, both in 100-ns units; false when
// they cannot be read. The default reads /proc/uptime.
using TQZSystemTimesSource = std::function<bool(int64_t& systemTime, int64_t& idleTime)>;
bool ReadSystemTimes(int64_t& systemTime, int64_t& idleTime);

class TQZPUUsageMeter {
  public:
    // processorCount 0: the processors online.
    explicit TQZPUUsageMeter(TQZSystemTimesSource source = ReadSystemTimes, int32_t processorCount = 0);

    // Percent busy since the previous call, 0..100; 0 on the first call and when the times cannot be
    // read; the previous value when no time passed.
    double GetUsage();
    // The value of the last GetUsage.
    double LastUsage() const { return m_lastUsage.load(); }
    bool IsBound() const { return bool(m_source); }
    int32_t ProcessorCount() const { return m_processorCount; }

  private:
    TQZSystemTimesSource m_source;
    int32_t m_processorCount = 1;
    int64_t m_prevIdleTime = 0;
    int64_t m_prevSystemTime = 0;
    bool m_hasSample = false;
    std::atomic<double> m_lastUsage{0.0};
};

// ---------------------------------------------------------------------------------------------------
// Power events. The program's main loop hands every power notification of the desktop session to
// DispatchPowerBroadcast; each live TQZAdvancedPowerManagement sees it in turn until one handles it.

constexpr uint32_t WM_POWERBROADCAST = 0x218;
constexpr uint32_t PBT_APMSUSPEND = 0x0004;
constexpr uint32_t PBT_APMRESUMESUSPEND = 0x0007;
constexpr uint32_t PBT_APMPOWERSTATUSCHANGE = 0x000A;
constexpr uint32_t PBT_APMRESUMEAUTOMATIC = 0x0012;

class TQZAdvancedPowerManagement;
using TQZPowerEventHandler =
    std::function<bool(TQZAdvancedPowerManagement* sender, uint32_t eventCode, intptr_t& result)>;

class TQZAdvancedPowerManagement {
  public:
    explicit TQZAdvancedPowerManagement(TQZPowerEventHandler handler);
    ~TQZAdvancedPowerManagement();
    TQZAdvancedPowerManagement(const TQZAdvancedPowerManagement&) = delete;
    TQZAdvancedPowerManagement& operator=(const TQZAdvancedPowerManagement&) = delete;

    // True when the handler handled the event; an exception in the handler is logged and counts as not
    // handled.
    bool HandlePowerBroadcast(uint32_t eventCode, intptr_t& result);

  private:
    TQZPowerEventHandler m_handler;
};

// True when a hook handled the event.
bool DispatchPowerBroadcast(uint32_t eventCode, intptr_t& result);

// ---------------------------------------------------------------------------------------------------
// Screen saver and power saving while video is watched. The foundation has no desktop connection: the Qt
// target installs one that talks to the desktop's D-Bus services; without one both calls do nothing.
// Disable twice and Restore once leaves them restored (no counting).

class IQZSystemParameters {
  public:
    virtual ~IQZSystemParameters() = default;
    virtual void Disable() = 0;
    virtual void Restore() = 0;
};
void SetSystemParametersBackend(std::shared_ptr<IQZSystemParameters> backend);
void DisableSystemParameters();
void RestoreSystemParameters();
bool SystemParametersDisabled();
