// The locale's date formats, day names, first day of the week and measurement units.
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <mutex>

#include "foundation/QZSysUtils.h"
#include "foundation/UTCTime.h"

namespace {

// Takes the date order, weekday names and unit system from the C library's locale data and keeps
// them in one static record, which the getters read. The initialisers fill that record, writing
// under its lock; until they run, the values given here stand. A date format passes through the
// letter conversion, and its first day, month or year letter picks one of three quoted patterns.
// The formatter turns such a pattern and a date into text without touching the record. The first
// day of the week is asked of the locale anew on each call and not stored.
struct LocaleValues {
    std::mutex lock;
    std::string yearMonthDay = "mm\"/\"dd\"/\"yy";
    std::string monthDay = "mm\"/\"dd";
    std::array<std::string, 7> shortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> longDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    TQZMeasurementUnits units;
};

LocaleValues& Locale() {
    // A function-local static is built on first use, so static initialisers in other units can
    // already call the functions here.
    static LocaleValues values;
    return values;
}

// The process's locale for one category, as the environment names it; the C locale when that one is not
// installed. Freed by the holder.
class CategoryLocale {
  public:
    explicit CategoryLocale(int mask) {
        // The locale object is separate from the one setlocale() governs, so reading the
        // environment here leaves the number and text formatting of running threads unchanged.
        m_locale = newlocale(mask, "", locale_t(0));
        if (!m_locale) m_locale = newlocale(mask, "C", locale_t(0));
    }
    ~CategoryLocale() {
        if (m_locale) freelocale(m_locale);
    }
    // The destructor frees the handle, so a copy would free the same locale twice.
    CategoryLocale(const CategoryLocale&) = delete;
    CategoryLocale& operator=(const CategoryLocale&) = delete;
    // The text belongs to the locale object: copy or read it while that object lives. The empty
    // string returned without a locale lets a caller look at [0] and find zero.
    const char* Info(nl_item item) const { return m_locale ? nl_langinfo_l(item, m_locale) : ""; }

  private:
    locale_t m_locale = locale_t(0);
};

// A C date format turned into the letter form ("%d.%m.%Y" -> "dd.MM.yyyy"), so that the letter scan
// below reads both alike ("%e", a day, must not pass for the era letter E).
std::string LettersOfCFormat(std::string_view format) {
    std::string letters;
    for (size_t i = 0; i < format.size(); ++i) {
        // Plain characters pass through, and so does a lone '%' at the very end, which has no
        // conversion letter after it.
        if (format[i] != '%' || i + 1 == format.size()) {
            letters += format[i];
            continue;
        }
        char c = format[++i];
        // Flags and the E and O modifiers change padding or digits but not the field, so they are
        // skipped: "%-d" gives "dd" and "%Ey" gives "yy". The length check keeps a format ending
        // in "%-" from being read past its end.
        while ((c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || c == 'E' || c == 'O') &&
               i + 1 < format.size())
            c = format[++i];
        switch (c) {
        case 'd':
        case 'e':
            letters += "dd";
            break;
        case 'm':
            letters += "MM";
            break;
        case 'b':
        case 'h':
            letters += "MMM";
            break;
        case 'y':
            letters += "yy";
            break;
        case 'Y':
        case 'C':
            letters += "yyyy";
            break;
        case 'F':
            letters += "yyyy-MM-dd";
            break;
        case 'D':
            letters += "MM/dd/yy";
            break;
        case 'a':
        case 'A':
            letters += "ddd";
            break;
        // Other conversions, such as times, leave nothing behind, so their letters cannot mislead
        // the order scan.
        default:
            break;
        }
    }
    return letters;
}

} // namespace

void InitDateFormatStrings(std::string_view shortDateFormat, char dateSeparator) {
    const std::string letters = shortDateFormat.find('%') != std::string_view::npos
                                    ? LettersOfCFormat(shortDateFormat)
                                    : std::string(shortDateFormat);
    // The first D, E, Y or M decides and the rest is ignored; with none of them the order stays
    // month first. "dd.MM.yyyy" stops at its first letter with dmy, "yyyy-MM-dd" with ymd.
    enum { mdy, dmy, ymd } order = mdy;
    for (char c : letters) {
        // toupper() is undefined for negative values other than EOF, hence the cast for bytes
        // above 127.
        const char upper = char(std::toupper(static_cast<unsigned char>(c)));
        if (upper == 'D') {
            order = dmy;
            break;
        }
        if (upper == 'E' || upper == 'Y') {
            order = ymd;
            break;
        }
        if (upper == 'M') break;
    }
    // The separator is quoted so that FormatDateByPattern copies it literally even if it were a
    // pattern letter. With '.', a day-first format yields dd"."mm".", which prints 24 December as
    // "24.12.".
    const std::string separator = std::string("\"") + dateSeparator + "\"";
    LocaleValues& l = Locale();
    std::lock_guard<std::mutex> guard(l.lock);
    switch (order) {
    case mdy:
        l.yearMonthDay = "mm\"/\"dd\"/\"yy";
        l.monthDay = "mm" + separator + "dd";
        break;
    case dmy:
        l.yearMonthDay = "dd\"/\"mm\"/\"yy";
        l.monthDay = "dd" + separator + "mm";
        break;
    case ymd:
        l.yearMonthDay = "yy\"/\"mm\"/\"dd";
        l.monthDay = "mm" + separator + "dd";
        break;
    }
    // A day-first locale writing "24.12." ends the day-month form with the point, too.
    if (dateSeparator == '.') l.monthDay += "\".\"";
}

void InitDateFormatStrings() {
    CategoryLocale time(LC_TIME_MASK);
    const std::string format = time.Info(D_FMT);
    const std::string letters = LettersOfCFormat(format);
    // Stands when the format holds no punctuation, or is empty because no locale could be opened.
    char separator = '/';
    for (char c : letters)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ') {
            separator = c;
            break;
        }
    // Call this before taking the lock below: the overload locks the same non-recursive mutex. It
    // gets the raw format and converts it again itself, because it still contains '%'.
    InitDateFormatStrings(format, separator);

    static constexpr nl_item kShort[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    static constexpr nl_item kLong[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    LocaleValues& l = Locale();
    std::lock_guard<std::mutex> guard(l.lock);
    // Index 0 is Sunday, as DAY_1 and ABDAY_1 are in the C library.
    for (int day = 0; day < 7; ++day) {
        l.shortDayNames[day] = time.Info(kShort[day]);
        l.longDayNames[day] = time.Info(kLong[day]);
    }
}

std::string GetShortYearMonthDayFormat() {
    std::lock_guard<std::mutex> guard(Locale().lock);
    return Locale().yearMonthDay;
}

// Works through runs of equal letters, whose length picks the width: for 7 March 2024, "d.m.yyyy"
// gives "7.3.2024" and mm"/"dd"/"yy gives "03/07/24".
std::string FormatDateByPattern(const std::string& pattern, const TFileTimeFields& date) {
    // Letters of a run compare without case; any other character only with itself.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; };
    std::string result;
    char buffer[16];
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '"' || c == '\'') {
            size_t end = pattern.find(c, i + 1);
            // An unclosed quote takes the rest of the pattern as literal text; i then lands past
            // the end and the loop stops.
            if (end == std::string::npos) end = pattern.size();
            result += pattern.substr(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        size_t run = i;
        while (run < pattern.size() && lower(pattern[run]) == lower(c))
            ++run;
        const size_t count = run - i;
        switch (lower(c)) {
        case 'y':
            // One or two letters print the year within its century, so 2005 becomes "05"; three or
            // more print at least four digits.
            std::snprintf(buffer, sizeof(buffer), count > 2 ? "%04d" : "%02d",
                          count > 2 ? int(date.Year) : int(date.Year % 100));
            result += buffer;
            break;
        case 'm':
            std::snprintf(buffer, sizeof(buffer), count > 1 ? "%02d" : "%d", int(date.Month));
            result += buffer;
            break;
        case 'd':
            std::snprintf(buffer, sizeof(buffer), count > 1 ? "%02d" : "%d", int(date.Day));
            result += buffer;
            break;
        default:
            result.append(count, c);
        }
        i = run;
    }
    return result;
}

std::string GetShortMonthDayFormat() {
    std::lock_guard<std::mutex> guard(Locale().lock);
    return Locale().monthDay;
}

const std::array<std::string, 7>& ShortDayNames() {
    return Locale().shortDayNames;
}
const std::array<std::string, 7>& LongDayNames() {
    return Locale().longDayNames;
}

int32_t GetFirstISODayOfWeek() {
    CategoryLocale time(LC_TIME_MASK);
    // The locale counts its first weekday (1-based) from the day of _NL_TIME_WEEK_1STDAY, a date such
    // as 19971130 (a Sunday) or 19971201 (a Monday).
    const int firstWeekday = static_cast<unsigned char>(time.Info(_NL_TIME_FIRST_WEEKDAY)[0]);
    // For this item glibc returns the number itself in place of a pointer, so the value is
    // converted and must not be dereferenced.
    const auto weekStart = static_cast<int>(reinterpret_cast<intptr_t>(time.Info(_NL_TIME_WEEK_1STDAY)));
    const int startOffset = weekStart == 19971201 ? 1 : 0;
    // Zero comes from a missing locale; anything outside 1 to 7 falls back to Sunday.
    if (firstWeekday < 1 || firstWeekday > 7) return 0;
    // The result counts from Sunday as 0. First weekday 2 from a Sunday start gives 1, Monday; so
    // does 1 from a Monday start. The remainder brings 7 from a Monday start back to 0.
    return (firstWeekday - 1 + startOffset) % 7;
}

void InitMeasurementUnitLocalization(bool usMeasurementSystem) {
    // Built afresh, so a switch away from the U.S. system returns each field to the type's
    // defaults.
    TQZMeasurementUnits units;
    if (usMeasurementSystem) {
        units.Imperial = true;
        units.LengthUnit = "yd";
        units.SpeedUnit = "mph";
        // Metres in a yard; the speed factor below is kilometres in a mile.
        units.LengthFactor = 0.9144;
        units.SpeedFactor = 1.609344;
    }
    LocaleValues& l = Locale();
    std::lock_guard<std::mutex> guard(l.lock);
    l.units = units;
}

void InitMeasurementUnitLocalization() {
    CategoryLocale measurement(LC_MEASUREMENT_MASK);
    // 1: metric, 2: the U.S. system.
    InitMeasurementUnitLocalization(measurement.Info(_NL_MEASUREMENT_MEASUREMENT)[0] == 2);
}

const TQZMeasurementUnits& MeasurementUnits() {
    return Locale().units;
}
