#pragma once
// Keeps a line that repeats from flooding the debug log. Within one period the first few lines of a text are
// written and the rest only counted; the count goes out as one line ("Repeated %d times in %d s: <text>")
// when the text comes again after its period has ended, when the text is pushed out of the filter's table
// by newer ones, or when the filter is flushed or destroyed.
//
// One filter serves one family of lines (the reconnect attempts of a site, the connection events of a
// manager); lines that must always appear do not go through a filter. The table holds a bounded number of
// texts: the one seen longest ago leaves first. Periods are measured on an injectable clock.
#include <cstdint>
#include <exception>
#include <list>
#include <mutex>
#include <source_location>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/QZThreads.h"

struct TQZLogRepeatFilterOptions {
    // Lines of one text written per period; the rest are counted.
    int32_t LinesPerPeriod = 3;
    int64_t PeriodMs = 60000;
    // Texts tracked at once.
    int32_t MaxTexts = 64;
};

class TQZLogRepeatFilter {
  public:
    // clock measures the periods (nullptr: the system clock).
    explicit TQZLogRepeatFilter(TQZLogRepeatFilterOptions options = {}, TQZWaitClockPtr clock = nullptr);
    // Flush.
    ~TQZLogRepeatFilter();
    TQZLogRepeatFilter(const TQZLogRepeatFilter&) = delete;
    TQZLogRepeatFilter& operator=(const TQZLogRepeatFilter&) = delete;

    // DebugPrint through the filter; true when the line was written.
    bool Print(const std::string& text);
    // "Error in %s: %s" (the caller's name and the exception) through the filter.
    bool PrintProcException(const std::exception& e,
                            std::source_location loc = std::source_location::current());
    // Writes the counts of every text with lines still counted, and forgets every text.
    void Flush();
    // Lines counted instead of written since the filter was made.
    int64_t SuppressedCount();

  private:
    struct TEntry {
        int64_t PeriodStart = 0;
        int64_t LastSeen = 0;
        int32_t Written = 0;
        int32_t Counted = 0;
        std::list<std::string>::iterator Age; // position in m_ages (most recent last)
    };
    static std::string Summary(const std::string& text, int32_t counted, int64_t spanMs);
    static int64_t Span(const TEntry& entry);

    TQZLogRepeatFilterOptions m_options;
    TQZWaitClockPtr m_clock;
    std::mutex m_lock;
    std::unordered_map<std::string, TEntry> m_entries;
    std::list<std::string> m_ages;
    int64_t m_suppressed = 0;
};
