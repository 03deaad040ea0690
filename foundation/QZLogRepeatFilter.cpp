/*
 * Decides for each text whether it goes to the debug log now or is only counted, and turns the
 * counts into summary lines later. Print and Flush share two structures under m_lock: m_entries
 * maps a text to its counters, and m_ages orders the same texts from longest unseen to latest.
 * Both must hold the same texts, since eviction and Flush look up in the map what they find in the
 * list. PrintProcException only formats its message and passes it to Print.
 */
#include "foundation/QZLogRepeatFilter.h"

#include <algorithm>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"

TQZLogRepeatFilter::TQZLogRepeatFilter(TQZLogRepeatFilterOptions options, TQZWaitClockPtr clock)
    : m_options(options), m_clock(clock ? std::move(clock) : SystemWaitClock()) {
    // Zero is allowed here and means that every line is counted and none written.
    m_options.LinesPerPeriod = std::max(m_options.LinesPerPeriod, 0);
    m_options.PeriodMs = std::max<int64_t>(m_options.PeriodMs, 1);
    // At least one slot, so that a full table is never empty and Print can take m_ages.front().
    m_options.MaxTexts = std::max(m_options.MaxTexts, 1);
}

TQZLogRepeatFilter::~TQZLogRepeatFilter() {
    try {
        Flush();
    } catch (...) {
    }
}

std::string TQZLogRepeatFilter::Summary(const std::string& text, int32_t counted, int64_t spanMs) {
    // Rounds up to whole seconds: 1 ms gives 1, 1500 ms gives 2, and 0 stays 0.
    return Format("Repeated %d times in %d s: %s", {counted, (spanMs + 999) / 1000, text});
}

// From the start of the entry's period to the last line of the text seen in it.
int64_t TQZLogRepeatFilter::Span(const TEntry& entry) {
    return std::max<int64_t>(entry.LastSeen - entry.PeriodStart, 0);
}

bool TQZLogRepeatFilter::Print(const std::string& text) {
    // What is written is collected under the lock and written after it: the log's own lock stays innermost.
    std::vector<std::string> lines;
    bool written = false;
    try {
        std::lock_guard<std::mutex> guard(m_lock);
        const int64_t now = m_clock->NowMs();
        auto it = m_entries.find(text);
        if (it == m_entries.end()) {
            if (int32_t(m_entries.size()) >= m_options.MaxTexts) {
                auto oldest = m_entries.find(m_ages.front());
                if (oldest->second.Counted > 0)
                    lines.push_back(Summary(oldest->first, oldest->second.Counted, Span(oldest->second)));
                m_entries.erase(oldest);
                m_ages.pop_front();
            }
            m_ages.push_back(text);
            it = m_entries.emplace(text, TEntry{now, now, 0, 0, std::prev(m_ages.end())}).first;
        } else {
            // Moves the node itself, so the iterator kept in the entry stays valid.
            m_ages.splice(m_ages.end(), m_ages, it->second.Age);
        }
        TEntry& entry = it->second;
        // With 3 lines per period, ten equal lines in one period give 3 written and 7 counted; the
        // first one after it writes the summary of 7, then itself.
        if (now - entry.PeriodStart >= m_options.PeriodMs) {
            if (entry.Counted > 0) lines.push_back(Summary(text, entry.Counted, Span(entry)));
            entry.PeriodStart = now;
            entry.Written = 0;
            entry.Counted = 0;
        }
        // Set after the summary above, whose span must end at the previous line, not at this one.
        entry.LastSeen = now;
        if (entry.Written < m_options.LinesPerPeriod) {
            ++entry.Written;
            lines.push_back(text);
            written = true;
        } else {
            ++entry.Counted;
            // A running total: neither a new period nor Flush resets it.
            ++m_suppressed;
        }
    } catch (...) {
        // The log never raises to its caller; a line that cannot be filtered is written as it is.
        lines.push_back(text);
        written = true;
    }
    for (const auto& line : lines)
        DebugPrint(line);
    return written;
}

bool TQZLogRepeatFilter::PrintProcException(const std::exception& e, std::source_location loc) {
    try {
        return Print(Format("Error in %s: %s", {ProcName(loc), ExceptionMsg(e)}));
    } catch (...) {
        return false;
    }
}

void TQZLogRepeatFilter::Flush() {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& text : m_ages) {
            const TEntry& entry = m_entries.at(text);
            if (entry.Counted > 0) lines.push_back(Summary(text, entry.Counted, Span(entry)));
        }
        m_entries.clear();
        m_ages.clear();
    }
    for (const auto& line : lines)
        DebugPrint(line);
}

int64_t TQZLogRepeatFilter::SuppressedCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_suppressed;
}
