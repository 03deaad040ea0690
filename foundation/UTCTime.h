#pragma once
// Time stamps of the whole system: TUTCTime is milliseconds since 1601-01-01 00:00 UTC (the epoch of
// file times). Nothing is stored in local time; local time exists for display and user input only, and
// comes from one yearly daylight-saving rule (taken from the POSIX TZ rule of the process) that is
// applied to every year from 1899 to 2101.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZScopedOverride.h"

using TUTCTime = int64_t;
// 100-nanosecond units since 1601-01-01 00:00.
using TFileTime = int64_t;
// Whole days since 1899-12-30, fraction = time of day.
using TDateTime = double;

constexpr int64_t kFileTimeUnitsPerDay = 864000000000LL;
constexpr int64_t kDaysFrom1601To1899 = 109205;

// The times the system converts and shows: 1601-01-01 00:00:00.000 to 9999-12-31 23:59:59.999 UTC. A time
// read from a peer or a file outside them is refused (or clamped) where it is read. The conversion to local
// time takes any instant it can hold, and raises EUTCTimeInvalidUTCTime for one it cannot (rather than
// overflow).
constexpr TUTCTime kFirstValidUTCTime = 0;
constexpr TUTCTime kLastValidUTCTime = 265046774399999LL;
constexpr bool IsValidUTCTime(TUTCTime time) {
    return time >= kFirstValidUTCTime && time <= kLastValidUTCTime;
}
// Time when it is valid, else Fallback.
constexpr TUTCTime ValidUTCTimeOr(TUTCTime time, TUTCTime fallback) {
    return IsValidUTCTime(time) ? time : fallback;
}
// Time moved into the valid range.
constexpr TUTCTime ClampUTCTime(TUTCTime time) {
    return time < kFirstValidUTCTime  ? kFirstValidUTCTime
           : time > kLastValidUTCTime ? kLastValidUTCTime
                                      : time;
}

QZ_EXCEPTION_CLASS(EUTCTimeException, Exception)
QZ_EXCEPTION_CLASS(EUTCTimeInvalidYear, EUTCTimeException)
QZ_EXCEPTION_CLASS(EUTCTimeInvalidUTCTime, EUTCTimeException)
QZ_EXCEPTION_CLASS(EUTCTimeInvalidFileTime, EUTCTimeException)

[[noreturn]] void RaiseInvalidYear(int year);
[[noreturn]] void RaiseInvalidInvalidUTCTime(TUTCTime time);
[[noreturn]] void RaiseInvalidFileTime(TFileTime fileTime);

// The calendar fields of a yearly rule, in the layout of the system's time-zone information.
// As a rule: Month 1..12, DayOfWeek 0 = Sunday, Day = week of the month 1..5 (5 = the last one),
// Year 0, and the time of day of the change.
struct TSystemTime {
    uint16_t Year = 0;
    uint16_t Month = 0;
    uint16_t DayOfWeek = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint16_t Milliseconds = 0;
};

// Biases in minutes, UTC minus local time (positive west of Greenwich). StandardDate.Month = 0 means the
// zone has no daylight saving.
struct TTimeZoneInformation {
    int32_t Bias = 0;
    std::string StandardName;
    TSystemTime StandardDate;
    int32_t StandardBias = 0;
    std::string DaylightName;
    TSystemTime DaylightDate;
    int32_t DaylightBias = 0;
};

// Reads a POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"). Only the
// "Mm.w.d" form of the change dates maps onto a yearly rule; any other form, or a text that is not a
// rule, gives a zone without daylight saving (the base offset when it could be read, else UTC).
TTimeZoneInformation TimeZoneInformationFromPosixRule(const std::string& rule);
// The rule of this process: TZ when set (a rule, or a zone file name as ":Area/City" or "Area/City"),
// otherwise the footer line of /etc/localtime.
TTimeZoneInformation GetSystemTimeZoneInformation();

// The time-zone table: transition instants of the yearly rule, extended lazily year by year.
class TTimeZoneUTCBias {
  public:
    // startYear 0 = the year of today's local date.
    explicit TTimeZoneUTCBias(const TTimeZoneInformation& info, int startYear = 0);

    // Bias (ms) in force at a UTC instant; a transition instant belongs to the period that it starts.
    int64_t GetBias(TUTCTime time);
    // Bias (ms) in force at a local wall-clock time; a time in the skipped or repeated hour is taken as
    // daylight time.
    int64_t GetBiasOfLocal(TFileTime localFileTime);

    const TTimeZoneInformation& Information() const { return m_info; }
    bool HasDaylightSaving() const { return m_info.StandardDate.Month != 0; }
    int64_t BiasMs() const { return m_biasMs; }
    int64_t StandardBiasMs() const { return m_standardBiasMs; }
    int64_t DaylightBiasMs() const { return m_daylightBiasMs; }

    // A copy of the table, for inspection.
    struct TTables {
        std::vector<TUTCTime> ForwardUTC, BackwardUTC;
        std::vector<TFileTime> ForwardLocal, BackwardLocal;
        int HighYear = 0, LowYear = 0;
    };
    TTables Tables();

  private:
    struct TTransitions {
        TFileTime daylightLocal, standardLocal;
        TUTCTime daylightUTC, standardUTC;
    };
    TTransitions GetTransitions(int year) const;
    void AddNextYear();
    void AddPreviousYear();
    int64_t Lookup(const std::vector<int64_t>& forward, const std::vector<int64_t>& backward, int64_t value);

    TTimeZoneInformation m_info;
    int64_t m_biasMs = 0;
    int64_t m_standardBiasMs = 0;
    int64_t m_daylightBiasMs = 0;
    std::vector<TUTCTime> m_forwardUTC, m_backwardUTC;
    std::vector<TFileTime> m_forwardLocal, m_backwardLocal;
    int m_highYear = 0, m_lowYear = 0;
    std::mutex m_lock;
};

// The process-wide table, created from GetSystemTimeZoneInformation on first use. A test's own rule holds
// for the life of the object (nullptr: the system's, made again on next use); the previous table comes
// back when it goes.
std::shared_ptr<TTimeZoneUTCBias> TimeZoneUTCBias();
class TQZScopedTimeZoneUTCBias : TQZScopedOverride<std::shared_ptr<TTimeZoneUTCBias>> {
  public:
    explicit TQZScopedTimeZoneUTCBias(std::shared_ptr<TTimeZoneUTCBias> table);
    ~TQZScopedTimeZoneUTCBias();
};

// The source of "now": every part of the system asks GetUTCNow.
using TGetUTCNow = TUTCTime (*)();
extern TGetUTCNow GetUTCNow;

TUTCTime GetSystemTimeAsUTCTime();
TUTCTime GetMonotonicUTCTime();
void UseMonotonicUTCTime(bool use);
// A monotonic source: it follows the system clock, and when the clock is set back by less than 15 minutes it
// keeps rising, slower, on the 32-bit tick count until the clock catches up. It reads the sources it is given
// (nullptr: the system clock and GetTickCount); GetMonotonicUTCTime is the program's, on the real ones, and
// a test makes one of its own on sources of its own.
using TTickCountSource = uint32_t (*)();
class TQZMonotonicClock {
  public:
    explicit TQZMonotonicClock(TGetUTCNow systemTime = nullptr, TTickCountSource tickCount = nullptr);
    TUTCTime Now();

  private:
    std::mutex m_lock;
    const TGetUTCNow m_systemTime;
    const TTickCountSource m_tickCount;
    TUTCTime m_last = 0;
    uint32_t m_lastTick;
};

inline TUTCTime FileTimeToUTCTime(TFileTime fileTime) {
    return (fileTime + 5000) / 10000;
}
inline TFileTime UTCTimeToFileTime(TUTCTime time) {
    return time * 10000;
}
TDateTime FileTimeToDateTime(TFileTime fileTime);
TFileTime DateTimeToFileTime(TDateTime value);
TUTCTime DateTimeToUTCTime(TDateTime value);

int64_t GetTimeZoneUTCBias(TUTCTime time);
int64_t GetTimeZoneUTCBiasOfLocal(TFileTime localFileTime);
TFileTime UTCTimeToLocalFileTime(TUTCTime time);
TUTCTime LocalFileTimeToUTCTime(TFileTime localFileTime);
TDateTime UTCTimeToLocalTime(TUTCTime time);
TUTCTime LocalTimeToUTCTime(TDateTime value);
// The local date and time in the locale's date and time format; the time is left out at midnight.
std::string UTCTimeToStr(TUTCTime time);

inline TFileTime TimeOfLocalFileTime(TFileTime fileTime) {
    return fileTime % kFileTimeUnitsPerDay;
}
inline TFileTime DateOfLocalFileTime(TFileTime fileTime) {
    return fileTime - TimeOfLocalFileTime(fileTime);
}

inline int64_t UTCMilliSecondOf(TUTCTime t) {
    return t % 1000;
}
inline int64_t UTCSecondOf(TUTCTime t) {
    return (t / 1000) % 60;
}
inline int64_t UTCMinuteOf(TUTCTime t) {
    return (t / 60000) % 60;
}
inline TUTCTime UTCIncMilliSecond(TUTCTime t, int64_t count = 1) {
    return t + count;
}
inline TUTCTime UTCIncSecond(TUTCTime t, int64_t count = 1) {
    return t + count * 1000;
}
inline TUTCTime UTCIncMinute(TUTCTime t, int64_t count = 1) {
    return t + count * 60000;
}
inline TUTCTime UTCTimeBetween(TUTCTime a, TUTCTime b) {
    return a > b ? a - b : b - a;
}
inline int64_t UTCMilliSecondsBetween(TUTCTime a, TUTCTime b) {
    return UTCTimeBetween(a, b);
}
inline int64_t UTCSecondsBetween(TUTCTime a, TUTCTime b) {
    return UTCTimeBetween(a, b) / 1000;
}

// Calendar helpers for a file time (no zone conversion): the civil date and time of day.
struct TFileTimeFields {
    int Year, Month, Day, Hour, Minute, Second, Millisecond, DayOfWeek;
};
TFileTimeFields DecodeFileTime(TFileTime fileTime);
TFileTime EncodeFileTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
