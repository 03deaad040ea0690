#pragma once
// The server side of the "EventLog" component for tests: one server's log of synthetic events with IDs 1 to
// N (N newest), answering "GetEventInfo", "GetEvents" (one 663-byte raw record per event, newest first,
// compressed when asked) and "SearchItem". The events cycle through what a client must cope with: all three
// types, well-formed arguments, arguments that are no argument array, arguments of the wrong kind for the
// text, a message code without text, a source length byte beyond its field, a short item, Windows-1252
// text, and fields holding the separators of an export.
//
// Knobs: a reported "EventCount" other than the real one (a huge count), events dropped below an ID (the log
// was trimmed after the client asked for its size, so the client's list is out of date), and procedures that
// fail.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/UTCTime.h"
#include "testserver/QZTestServer.h"

// Message codes the synthetic events use (the catalogue's texts).
inline constexpr int32_t kTestEventLogDetectorAdded = 0x10000A;  // "Detector added (%s)."
inline constexpr int32_t kTestEventLogCannotDelete = 0x100001;   // "Cannot delete detector (%s): %s."
inline constexpr int32_t kTestEventLogMotionDetected = 0x103011; // "Motion detected"
inline constexpr int32_t kTestEventLogUnknownCode = 0x7FFE0000;  // no text

// The kinds of the synthetic events, by ID modulo 20.
enum class TQZTestEventKind {
    Plain,           // "Detector added (Detector <id>)."
    TwoArguments,    // id % 20 == 3: "Cannot delete detector (Detector <id>): in use."
    NoArguments,     // id % 20 == 5: "Motion detected"
    UnknownCode,     // id % 20 == 7: code 0x7FFE0000 + id % 1000
    BrokenArguments, // id % 20 == 11: argument bytes that are no argument array
    WrongArgument,   // id % 20 == 13: an integer for "%s"
    LongSource,      // id % 20 == 17: source length byte 200 over 64 bytes of text
    ShortItem,       // id % 20 == 19: only the first 120 bytes
};
TQZTestEventKind TestEventKind(int64_t id);

// The argument array's binary value form (the bytes a record's argument field holds).
TBytes TestVarArrayBytes(std::initializer_list<TVarRecArg> args);

class TQZTestEventLog {
  public:
    // Events 1..count, one a minute up to newest.
    explicit TQZTestEventLog(int64_t count = 3000, TUTCTime newest = 0);
    // Files the procedures with the server under "EventLog".
    void Register(TQZTestServer& server);
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    int64_t Count() const { return m_count; }
    TUTCTime EventTime(int64_t id) const;
    // The record of an event (663 bytes; fewer for a short item).
    TBytes EventBytes(int64_t id) const;
    // What "SearchItem" matches: the source as text, and the description as the client shows it.
    std::string SourceText(int64_t id) const;
    std::string DescriptionText(int64_t id) const;

    // Knob: "GetEventInfo" reports this EventCount; -1 reports the real one.
    void SetReportedEventCount(int64_t count);
    // Knob: "GetEvents" leaves out the events below this ID (0: none), as if they were deleted.
    void SetDropEventsBelow(int64_t id);
    // Knob: the procedure answers with an error.
    void SetFailing(const std::string& procName, bool on);
    // Calls per procedure, and the requests of "GetEvents" and "SearchItem" in order.
    int32_t Calls(const std::string& procName);
    std::vector<IQZDataPtr> Requests(const std::string& procName);
    void ClearRequests();

  private:
    std::mutex m_lock;
    int64_t m_count;
    TUTCTime m_newest;
    int64_t m_reportedCount = -1;
    int64_t m_dropBelow = 0;
    std::set<std::string> m_failing;
    std::map<std::string, int32_t> m_calls;
    std::map<std::string, std::vector<IQZDataPtr>> m_requests;
};
