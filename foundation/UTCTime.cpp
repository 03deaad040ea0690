/*
 * Turns instants into local wall-clock times and back, and supplies the current time. The zone's
 * yearly rule is read from TZ or the system zone file into a TTimeZoneInformation;
 * TTimeZoneUTCBias expands it into sorted transition arrays, and the conversion functions look up
 * a bias in the shared table and subtract it (UTC to local) or add it (local to UTC). The table
 * grows while it is being read, so lookups take its mutex, and a second lock guards the pointer to
 * the table in use. The clock functions at the end are reached through the GetUTCNow pointer,
 * which selects either the system clock or one that resists being set back.
 */
#include "foundation/UTCTime.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "foundation/QZFormat.h"
#include "foundation/QZTickCount.h"

// ---------------------------------------------------------------------------------------------------
// Exceptions

void RaiseInvalidYear(int year) {
    throw EUTCTimeInvalidYear(Format("Invalid year %d", {year}));
}
void RaiseInvalidInvalidUTCTime(TUTCTime time) {
    throw EUTCTimeInvalidUTCTime(Format("Invalid UTCTime %d", {time}));
}
void RaiseInvalidFileTime(TFileTime fileTime) {
    throw EUTCTimeInvalidFileTime(Format("Invalid FileTime %d", {fileTime}));
}

// ---------------------------------------------------------------------------------------------------
// Calendar

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;
// 134774 days make 116444736000000000 units; GetSystemTimeAsUTCTime adds this to Unix time to get
// a file time.
constexpr int64_t kFileTimeOf1970 = kDaysFrom1601To1970 * kFileTimeUnitsPerDay;

// Rounds toward negative infinity where plain division truncates toward zero: FloorDiv(-1, 400) is
// -1, not 0. Dates before an epoch need this to land in the right day and era with a remainder
// that is not negative. The divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so that a leap day is its last day and shifts no later
    // month. January and February therefore belong to the year before.
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const unsigned yoe = unsigned(y - era * 400);
    // The month term gives the days before the month in a March-based year: March gives 0, and
    // January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01. For 1970-01-01 era is 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 =
    // 0.
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same March-based year and 400-year era.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const unsigned doe = unsigned(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the last day of an
    // era: for doe 146096 the sum is 146096 - 100 + 4 - 1 = 145999, which gives year 399; without
    // it the result would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the calendar year that follows their March-based one.
    year = int(int64_t(yoe) + era * 400 + (month <= 2));
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1..12, as it indexes the array; the table's constructor refuses rules with
// other months before this is reached.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// 0 = Sunday; 1970-01-01 was a Thursday.
int WeekdayOfDays1970(int64_t days) {
    // Adding 7 lifts the negative remainder of days before 1970: for -1 the sum is -1 + 7 + 4 =
    // 10, which gives 3, a Wednesday.
    return int(((days % 7) + 7 + 4) % 7);
}

} // namespace

// Parts of a millisecond are dropped downward. Floor division keeps the time of day positive
// before 1601 too: -1 decodes as 1600-12-31 23:59:59.999.
TFileTimeFields DecodeFileTime(TFileTime fileTime) {
    TFileTimeFields f{};
    const int64_t ms = FloorDiv(fileTime, 10000);
    const int64_t days1601 = FloorDiv(ms, kMsPerDay);
    int64_t msOfDay = ms - days1601 * kMsPerDay;
    const int64_t days1970 = days1601 - kDaysFrom1601To1970;
    CivilFromDays(days1970, f.Year, f.Month, f.Day);
    f.DayOfWeek = WeekdayOfDays1970(days1970);
    f.Hour = int(msOfDay / 3600000);
    f.Minute = int(msOfDay / 60000 % 60);
    f.Second = int(msOfDay / 1000 % 60);
    f.Millisecond = int(msOfDay % 1000);
    return f;
}

// The fields are summed without a range check, so a time of day past its end carries over: hour 24
// gives midnight of the next day.
TFileTime EncodeFileTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    const int64_t days1601 = DaysFromCivil(year, unsigned(month), unsigned(day)) + kDaysFrom1601To1970;
    const int64_t ms = days1601 * kMsPerDay + int64_t(hour) * 3600000 + int64_t(minute) * 60000 +
                       int64_t(second) * 1000 + millisecond;
    return ms * 10000;
}

TDateTime FileTimeToDateTime(TFileTime fileTime) {
    return double(fileTime) / double(kFileTimeUnitsPerDay) - double(kDaysFrom1601To1899);
}

// Rounds half to even, as the platform's Round does.
TFileTime DateTimeToFileTime(TDateTime value) {
    return TFileTime(std::nearbyint((value + double(kDaysFrom1601To1899)) * double(kFileTimeUnitsPerDay)));
}

// The last step rounds to the nearest millisecond, which absorbs the small error a day fraction
// has in a double.
TUTCTime DateTimeToUTCTime(TDateTime value) {
    return FileTimeToUTCTime(DateTimeToFileTime(value));
}

// ---------------------------------------------------------------------------------------------------
// The POSIX TZ rule

namespace {

// A cursor over one rule text. The Read methods move m_pos past what they accept and return false
// at the first mismatch, without moving back, so a failed reader is not used for further reading.
// It keeps a reference to the text, which must outlive it.
class PosixRuleReader {
  public:
    explicit PosixRuleReader(const std::string& text) : m_text(text) {}

    // Fills info as it goes, so after a false return the fields read so far are already set. A
    // rule that ends after the standard offset is complete and leaves StandardDate.Month 0, that
    // is, no daylight saving.
    bool Read(TTimeZoneInformation& info) {
        int stdOffset = 0;
        if (!ReadName(info.StandardName) || !ReadOffset(stdOffset)) return false;
        // The rule's offsets are already UTC minus local time, so the sign stays: "EST5EDT" gives
        // 18000 seconds and a Bias of 300.
        info.Bias = stdOffset / 60;
        m_standardRead = true;
        if (AtEnd()) return true;
        if (!ReadName(info.DaylightName)) return false;
        // Without an offset of its own, daylight time is one hour ahead of standard time. For
        // "EST5EDT" that is 14400 seconds, so DaylightBias becomes (14400 - 18000) / 60 = -60.
        int dstOffset = stdOffset - 3600;
        if (!AtEnd() && Peek() != ',' && !ReadOffset(dstOffset)) return false;
        info.DaylightBias = (dstOffset - stdOffset) / 60;
        // Without dates the common rule of the C library applies.
        std::string rules = AtEnd() ? std::string(",M3.2.0,M11.1.0") : m_text.substr(m_pos);
        PosixRuleReader dates(rules);
        // The first date starts daylight time and the second ends it, so this order of calls
        // matters. Text left over after the second date refuses the rule.
        if (!dates.ReadDate(info.DaylightDate) || !dates.ReadDate(info.StandardDate) || !dates.AtEnd())
            return false;
        return true;
    }

    bool StandardPartRead() const { return m_standardRead; }

  private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

    // Reads a run of letters, or a name in angle brackets, which may also hold digits and signs,
    // as in "<+1030>". Names under three characters are refused.
    bool ReadName(std::string& name) {
        if (Peek() == '<') {
            const size_t close = m_text.find('>', m_pos);
            if (close == std::string::npos) return false;
            name = m_text.substr(m_pos + 1, close - m_pos - 1);
            m_pos = close + 1;
            return name.size() >= 3;
        }
        const size_t start = m_pos;
        while (!AtEnd() && std::isalpha(static_cast<unsigned char>(Peek())))
            ++m_pos;
        name = m_text.substr(start, m_pos - start);
        return name.size() >= 3;
    }

    // Fails when there is no digit at all. Digits beyond maxDigits stay unread for the next step
    // to refuse, and the limit also keeps value from overflowing.
    bool ReadNumber(int& value, int maxDigits) {
        const size_t start = m_pos;
        value = 0;
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek())) &&
               m_pos - start < size_t(maxDigits))
            value = value * 10 + (m_text[m_pos++] - '0');
        return m_pos > start;
    }

    // [+|-]hh[:mm[:ss]] in seconds.
    bool ReadTime(int& seconds) {
        int sign = 1;
        if (Peek() == '+' || Peek() == '-') sign = m_text[m_pos++] == '-' ? -1 : 1;
        int h = 0, m = 0, s = 0;
        if (!ReadNumber(h, 3)) return false;
        if (Peek() == ':') {
            ++m_pos;
            if (!ReadNumber(m, 2)) return false;
            if (Peek() == ':') {
                ++m_pos;
                if (!ReadNumber(s, 2)) return false;
            }
        }
        // The sign covers the whole time, not just the hours: "-10:30" is -(36000 + 1800) = -37800
        // seconds.
        seconds = sign * (h * 3600 + m * 60 + s);
        return true;
    }

    bool ReadOffset(int& seconds) { return ReadTime(seconds); }

    // ",Mm.w.d[/time]". Julian-day forms have no yearly month/week rule and are refused.
    bool ReadDate(TSystemTime& date) {
        if (Peek() != ',') return false;
        ++m_pos;
        if (Peek() != 'M') return false;
        ++m_pos;
        int month = 0, week = 0, weekday = 0;
        if (!ReadNumber(month, 2) || Peek() != '.') return false;
        ++m_pos;
        if (!ReadNumber(week, 1) || Peek() != '.') return false;
        ++m_pos;
        if (!ReadNumber(weekday, 1)) return false;
        // A date without a time changes at 02:00:00.
        int seconds = 7200;
        if (Peek() == '/') {
            ++m_pos;
            if (!ReadTime(seconds)) return false;
        }
        // The week goes into Day, as TSystemTime expects of a rule. Ranges are not checked here;
        // AcceptableRule does that when a table is built from the rule.
        date.Month = uint16_t(month);
        date.Day = uint16_t(week);
        date.DayOfWeek = uint16_t(weekday);
        if (seconds < 0 || seconds >= 86400) {
            // Changes outside the day (extended rules such as "/-1" or "/25") cannot be expressed as a
            // time of day: an impossible hour makes the table refuse the rule.
            date.Hour = 99;
            return true;
        }
        date.Hour = uint16_t(seconds / 3600);
        date.Minute = uint16_t(seconds / 60 % 60);
        date.Second = uint16_t(seconds % 60);
        return true;
    }

    const std::string& m_text;
    size_t m_pos = 0;
    bool m_standardRead = false;
};

// Parses into a local copy, so info is untouched when the text is not a rule. A zone name such as
// "Europe/Paris" fails at the slash, where an offset is expected, and the caller then tries it as
// a file.
bool ParsePosixRule(const std::string& rule, TTimeZoneInformation& info) {
    TTimeZoneInformation parsed;
    PosixRuleReader reader(rule);
    if (!reader.Read(parsed)) return false;
    info = parsed;
    return true;
}

// The footer of a TZif file of version 2 or later: the POSIX rule for instants after its table.
bool ReadTZifFooter(const std::string& path, std::string& footer) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The byte after "TZif" is the version as a digit, and version 1 files have no footer. The
    // size check comes first because data[4] and the search from size - 2 rely on it.
    if (data.size() < 6 || data.compare(0, 4, "TZif") != 0 || data[4] < '2') return false;
    if (data.back() != '\n') return false;
    // The footer stands between the last two newlines, so the search starts just before the final
    // one. With "\nEST5EDT\n" at the end, size - start - 2 is 7, the length of the rule.
    const size_t start = data.rfind('\n', data.size() - 2);
    if (start == std::string::npos) return false;
    footer = data.substr(start + 1, data.size() - start - 2);
    return true;
}

} // namespace

// A failed read may leave half the daylight fields in info, so the fallback is built afresh from
// the standard part alone. "EST5EDT,J60,J300" gives Bias 300 and the name EST, without daylight
// saving.
TTimeZoneInformation TimeZoneInformationFromPosixRule(const std::string& rule) {
    TTimeZoneInformation info;
    PosixRuleReader reader(rule);
    if (reader.Read(info)) return info;
    // Keep the base offset when only the daylight part is unreadable.
    TTimeZoneInformation base;
    if (reader.StandardPartRead()) {
        base.Bias = info.Bias;
        base.StandardName = info.StandardName;
    }
    return base;
}

TTimeZoneInformation GetSystemTimeZoneInformation() {
    std::string footer;
    const char* tz = std::getenv("TZ");
    // An empty TZ counts as unset. Once TZ has a value, /etc/localtime is not consulted, even if
    // that value leads nowhere.
    if (tz && *tz) {
        std::string value(tz);
        bool fileOnly = value[0] == ':';
        if (fileOnly) value.erase(0, 1);
        TTimeZoneInformation info;
        if (!fileOnly && ParsePosixRule(value, info)) return info;
        // A zone name: never leave the zone folder through "..".
        if (value.find("..") == std::string::npos && !value.empty()) {
            const std::string path = value[0] == '/' ? value : "/usr/share/zoneinfo/" + value;
            if (ReadTZifFooter(path, footer)) return TimeZoneInformationFromPosixRule(footer);
        }
        // Neither a full rule nor a usable zone file: whatever standard offset the text starts
        // with is kept, else the result is UTC.
        return TimeZoneInformationFromPosixRule(value);
    }
    if (ReadTZifFooter("/etc/localtime", footer)) return TimeZoneInformationFromPosixRule(footer);
    return {};
}

// ---------------------------------------------------------------------------------------------------
// The time-zone table

namespace {

bool ValidTimeOfDay(const TSystemTime& t) {
    return t.Hour < 24 && t.Minute < 60 && t.Second < 60 && t.Milliseconds < 1000;
}

// The caller has already dealt with StandardDate.Month 0, so only the daylight month is tested for
// it here. An hour of 99, set by ReadDate for changes outside the day, fails in ValidTimeOfDay.
bool AcceptableRule(const TTimeZoneInformation& info) {
    const TSystemTime& s = info.StandardDate;
    const TSystemTime& d = info.DaylightDate;
    // Months beyond 12 would index past the calendar: refused like the other malformed rules.
    return s.Year == 0 && d.Year == 0 && d.Month != 0 && s.Month <= 12 && d.Month <= 12 && s.DayOfWeek <= 6 &&
           d.DayOfWeek <= 6 && s.Day != 0 && d.Day != 0 && ValidTimeOfDay(s) && ValidTimeOfDay(d);
}

// Finds the rule's day in one year, with d as a zero-based day of the month. M3.2.0 in 2024: March
// 1 is a Friday (5), so 0 - 5 + 7 = 2 is the first Sunday, and one more week gives 9, March 10.
TFileTime RuleLocalTime(const TSystemTime& rule, int year) {
    const int64_t firstDays = DaysFromCivil(year, rule.Month, 1);
    int d = int(rule.DayOfWeek) - WeekdayOfDays1970(firstDays);
    if (d < 0) d += 7;
    d += (int(rule.Day) - 1) * 7;
    const int daysInMonth = DaysInMonth(year, rule.Month);
    // Week 5 means the last one, so a day past the month's end steps back. M10.5.0 in 2024 gives 5
    // + 28 = 33, then 26, October 27.
    while (d >= daysInMonth)
        d -= 7;
    return EncodeFileTime(year, rule.Month, 1 + d, rule.Hour, rule.Minute, rule.Second, rule.Milliseconds);
}

// Works from the base bias alone. It must not ask the shared table, as it runs while
// TimeZoneUTCBias may be building that table under TableLock, a mutex that cannot be locked twice
// by one thread.
int CurrentLocalYear(int64_t biasMs) {
    return DecodeFileTime(UTCTimeToFileTime(GetSystemTimeAsUTCTime() - biasMs)).Year;
}

} // namespace

TTimeZoneUTCBias::TTimeZoneUTCBias(const TTimeZoneInformation& info, int startYear) : m_info(info) {
    m_biasMs = int64_t(m_info.Bias) * 60000;
    if (m_info.StandardDate.Month == 0) return;
    if (!AcceptableRule(m_info)) {
        // Turns a refused rule into a zone without daylight saving: HasDaylightSaving becomes
        // false and Lookup answers with m_biasMs, leaving the arrays empty and unused.
        m_info.StandardDate.Month = 0;
        return;
    }
    m_standardBiasMs = (int64_t(m_info.Bias) + m_info.StandardBias) * 60000;
    m_daylightBiasMs = (int64_t(m_info.Bias) + m_info.DaylightBias) * 60000;
    int year = startYear ? startYear : CurrentLocalYear(m_biasMs);
    // A clock far outside the table's range still gets a usable table.
    year = std::clamp(year, 1900, 2100);
    m_highYear = m_lowYear = year;

    const TTransitions t = GetTransitions(year);
    // The forward arrays run upward from this year's start of daylight time; the backward arrays
    // run downward from the change before it. Where daylight time begins late in the year, as in
    // the south, this year's return to standard time lies before that start and so opens the
    // backward arrays. Lookup depends on this layout: even forward indexes start daylight time,
    // even backward ones standard time.
    m_forwardUTC.push_back(t.daylightUTC);
    m_forwardLocal.push_back(t.daylightLocal);
    if (t.daylightUTC < t.standardUTC) {
        m_forwardUTC.push_back(t.standardUTC);
        m_forwardLocal.push_back(t.standardLocal);
    } else {
        m_backwardUTC.push_back(t.standardUTC);
        m_backwardLocal.push_back(t.standardLocal);
    }
    AddNextYear();
    AddPreviousYear();
}

TTimeZoneUTCBias::TTransitions TTimeZoneUTCBias::GetTransitions(int year) const {
    TTransitions t{};
    t.daylightLocal = RuleLocalTime(m_info.DaylightDate, year);
    t.standardLocal = RuleLocalTime(m_info.StandardDate, year);
    // Each change is read on the clock that was in force before it.
    t.daylightUTC = FileTimeToUTCTime(t.daylightLocal) + m_standardBiasMs;
    t.standardUTC = FileTimeToUTCTime(t.standardLocal) + m_daylightBiasMs;
    return t;
}

// Appends the two changes of the next year in rising order, to the UTC and local arrays in step.
// The last year it can add is 2101; after that it raises before changing anything. It takes no
// lock itself: Lookup already holds m_lock.
void TTimeZoneUTCBias::AddNextYear() {
    if (m_highYear > 2100) RaiseInvalidYear(m_highYear);
    ++m_highYear;
    const TTransitions t = GetTransitions(m_highYear);
    if (t.daylightUTC < t.standardUTC) {
        m_forwardUTC.insert(m_forwardUTC.end(), {t.daylightUTC, t.standardUTC});
        m_forwardLocal.insert(m_forwardLocal.end(), {t.daylightLocal, t.standardLocal});
    } else {
        m_forwardUTC.insert(m_forwardUTC.end(), {t.standardUTC, t.daylightUTC});
        m_forwardLocal.insert(m_forwardLocal.end(), {t.standardLocal, t.daylightLocal});
    }
}

// The mirror of AddNextYear: the later change of the year is appended first, because the backward
// arrays run from new to old. The earliest year it can add is 1899.
void TTimeZoneUTCBias::AddPreviousYear() {
    if (m_lowYear < 1900) RaiseInvalidYear(m_lowYear);
    --m_lowYear;
    const TTransitions t = GetTransitions(m_lowYear);
    if (t.daylightUTC > t.standardUTC) {
        m_backwardUTC.insert(m_backwardUTC.end(), {t.daylightUTC, t.standardUTC});
        m_backwardLocal.insert(m_backwardLocal.end(), {t.daylightLocal, t.standardLocal});
    } else {
        m_backwardUTC.insert(m_backwardUTC.end(), {t.standardUTC, t.daylightUTC});
        m_backwardLocal.insert(m_backwardLocal.end(), {t.standardLocal, t.daylightLocal});
    }
}

// UTC instants and local file times are looked up the same way, each in its own pair of arrays. An odd
// index is a daylight period; a transition belongs to the period it starts.
int64_t TTimeZoneUTCBias::Lookup(const std::vector<int64_t>& forward, const std::vector<int64_t>& backward,
                                 int64_t value) {
    // Needs no lock, since m_info and the biases do not change after construction.
    if (!HasDaylightSaving()) return m_biasMs;
    std::lock_guard<std::mutex> guard(m_lock);
    size_t i;
    if (value >= forward[0]) {
        i = 1;
        for (;;) {
            // The parameters must refer to this table's own arrays: the call lengthens them, and
            // forward[i] then exists. A value beyond the last year ends the loop through the
            // exception.
            if (i == forward.size()) AddNextYear();
            if (forward[i] > value) break;
            ++i;
        }
    } else {
        i = 0;
        for (;;) {
            if (i == backward.size()) AddPreviousYear();
            if (backward[i] <= value) break;
            ++i;
        }
    }
    // With a table started in 2024 for New York, a July instant of that year lies past forward[0]
    // and before forward[1], so i is 1: daylight. A January one lies before forward[0] and after
    // backward[0], November 2023, so i is 0: standard.
    return i % 2 ? m_daylightBiasMs : m_standardBiasMs;
}

int64_t TTimeZoneUTCBias::GetBias(TUTCTime time) {
    return Lookup(m_forwardUTC, m_backwardUTC, time);
}

// The local arrays hold the clock reading just before each change. With changes at 02:00, 02:30 on
// the spring day is past the start, and 01:30 on the autumn day is before the end, so both count
// as daylight time.
int64_t TTimeZoneUTCBias::GetBiasOfLocal(TFileTime localFileTime) {
    return Lookup(m_forwardLocal, m_backwardLocal, localFileTime);
}

TTimeZoneUTCBias::TTables TTimeZoneUTCBias::Tables() {
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_forwardUTC, m_backwardUTC, m_forwardLocal, m_backwardLocal, m_highYear, m_lowYear};
}

namespace {
// The table in use and its lock are never destroyed: an exit() from anywhere runs the statics' destructors
// while other threads may still stamp a log line with the local time.
std::mutex& TableLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// The reference is to be used only while TableLock is held.
std::shared_ptr<TTimeZoneUTCBias>& SharedTable() {
    static auto* table = new std::shared_ptr<TTimeZoneUTCBias>;
    return *table;
}
} // namespace

// Creating the table under the lock keeps two threads from each building one. The caller shares
// ownership, so a table it is using survives a replacement.
std::shared_ptr<TTimeZoneUTCBias> TimeZoneUTCBias() {
    std::lock_guard<std::mutex> guard(TableLock());
    std::shared_ptr<TTimeZoneUTCBias>& table = SharedTable();
    if (!table) table = std::make_shared<TTimeZoneUTCBias>(GetSystemTimeZoneInformation());
    return table;
}

TQZScopedTimeZoneUTCBias::TQZScopedTimeZoneUTCBias(std::shared_ptr<TTimeZoneUTCBias> table) {
    std::lock_guard<std::mutex> guard(TableLock());
    m_previous = std::exchange(SharedTable(), std::move(table));
}

// Nested overrides must end in the reverse order of their creation, or a table that was already
// replaced comes back.
TQZScopedTimeZoneUTCBias::~TQZScopedTimeZoneUTCBias() {
    std::lock_guard<std::mutex> guard(TableLock());
    SharedTable() = std::move(m_previous);
}

// ---------------------------------------------------------------------------------------------------
// Conversions

int64_t GetTimeZoneUTCBias(TUTCTime time) {
    return TimeZoneUTCBias()->GetBias(time);
}
int64_t GetTimeZoneUTCBiasOfLocal(TFileTime localFileTime) {
    return TimeZoneUTCBias()->GetBiasOfLocal(localFileTime);
}

TFileTime UTCTimeToLocalFileTime(TUTCTime time) {
    int64_t bias;
    try {
        bias = GetTimeZoneUTCBias(time);
    } catch (...) {
        // A year outside the table is reported as an invalid time, so callers see one kind of
        // exception. The function does not return, so bias is set wherever it is used below.
        RaiseInvalidInvalidUTCTime(time);
    }
    // A time far outside the valid range has no file time: it is refused rather than overflowed.
    TUTCTime local;
    TFileTime fileTime;
    // The first operation stores local and the second reads it; the left-to-right order of ||
    // guarantees this.
    if (__builtin_sub_overflow(time, bias, &local) ||
        __builtin_mul_overflow(local, int64_t{10000}, &fileTime))
        RaiseInvalidInvalidUTCTime(time);
    return fileTime;
}

TUTCTime LocalFileTimeToUTCTime(TFileTime localFileTime) {
    int64_t bias;
    try {
        bias = GetTimeZoneUTCBiasOfLocal(localFileTime);
    } catch (...) {
        RaiseInvalidFileTime(localFileTime);
    }
    return FileTimeToUTCTime(localFileTime) + bias;
}

TDateTime UTCTimeToLocalTime(TUTCTime time) {
    return FileTimeToDateTime(UTCTimeToLocalFileTime(time));
}

TUTCTime LocalTimeToUTCTime(TDateTime value) {
    return LocalFileTimeToUTCTime(DateTimeToFileTime(value));
}

std::string UTCTimeToStr(TUTCTime time) {
    const TFileTimeFields f = DecodeFileTime(UTCTimeToLocalFileTime(time));
    std::tm tm{};
    tm.tm_year = f.Year - 1900;
    tm.tm_mon = f.Month - 1;
    tm.tm_mday = f.Day;
    tm.tm_hour = f.Hour;
    tm.tm_min = f.Minute;
    tm.tm_sec = f.Second;
    tm.tm_wday = f.DayOfWeek;
    // Milliseconds count too: half a second past midnight still shows a time.
    const bool midnight = f.Hour == 0 && f.Minute == 0 && f.Second == 0 && f.Millisecond == 0;
    char buffer[128];
    // Returns 0 when the text does not fit the buffer, and the result is then an empty string.
    const size_t n = std::strftime(buffer, sizeof buffer, midnight ? "%x" : "%x %X", &tm);
    return std::string(buffer, n);
}

// ---------------------------------------------------------------------------------------------------
// Now

TUTCTime GetSystemTimeAsUTCTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const TFileTime fileTime = kFileTimeOf1970 + int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    // Rounds to the nearest millisecond, so the result can be up to half a millisecond ahead of
    // the clock.
    return FileTimeToUTCTime(fileTime);
}

TGetUTCNow GetUTCNow = GetSystemTimeAsUTCTime;

// The last initializer calls m_tickCount, so that member must stay declared before m_lastTick.
TQZMonotonicClock::TQZMonotonicClock(TGetUTCNow systemTime, TTickCountSource tickCount)
    : m_systemTime(systemTime ? systemTime : GetSystemTimeAsUTCTime),
      m_tickCount(tickCount ? tickCount : GetTickCount), m_lastTick(m_tickCount()) {}

TUTCTime TQZMonotonicClock::Now() {
    std::lock_guard<std::mutex> guard(m_lock);
    const TUTCTime now = m_systemTime();
    const uint32_t tick = m_tickCount();
    const int64_t behind = m_last - now;
    TUTCTime result;
    // On the first call m_last is 0, so the system time is taken. A setback of more than 900000
    // ms, 15 minutes, is followed at once, and the result then does go back.
    if (behind <= 0 || behind > 900000) {
        m_lastTick = tick;
        result = now;
    } else {
        // The system clock was set back: keep rising, slower, until it catches up.
        result = m_last;
        // Unsigned subtraction survives the tick count's wrap: from 4294967291 to 5 it gives 10.
        const uint32_t elapsed = tick - m_lastTick;
        if (behind < 120000) {
            // Runs at three quarters of real speed when less than two minutes remain. Only the
            // ticks used are taken off: 10 elapsed give inc 7 and move m_lastTick by 9, leaving
            // one for the next call, so frequent calls lose no time.
            const uint32_t inc = uint32_t((uint64_t(elapsed) * 3) >> 2);
            if (inc > 0) {
                result = m_last + inc;
                m_lastTick += uint32_t((uint64_t(inc) * 4) / 3);
            }
        } else {
            // For larger gaps the result runs at half speed. A gap of 10 minutes shrinks to 2 in
            // about 16 minutes, and the rest takes about 8 more at the faster rate.
            const uint32_t inc = elapsed >> 1;
            if (inc > 0) {
                result = m_last + inc;
                m_lastTick += 2 * inc;
            }
        }
    }
    m_last = result;
    return result;
}

TUTCTime GetMonotonicUTCTime() {
    static TQZMonotonicClock clock;
    return clock.Now();
}

// Affects only callers that go through GetUTCNow; CurrentLocalYear, for one, reads the system
// clock directly.
void UseMonotonicUTCTime(bool use) {
    GetUTCNow = use ? GetMonotonicUTCTime : GetSystemTimeAsUTCTime;
}
