/*
 * Computes a log of synthetic events from the event ID alone; no event is stored. TestEventKind
 * picks the kind, EventBytes builds the binary record from it, and SourceText and DescriptionText
 * give the matching readable text, so a change to one needs the same change in the others.
 * Register files the procedures with a server, and Handle answers them under one lock that covers
 * the knobs, the call counts and the recorded requests. The event count and newest time are set in
 * the constructor only, so the record and text methods read them without the lock.
 */
#include "testserver/QZTestEventLog.h"
#include "testserver/QZTestServer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"
#include "testserver/QZTestCompression.h"

namespace {

// Offsets in a record: type 0, time 1, ID 9, source 17, user 82, message code 147, arguments 151,
// details 407. The details take a length byte and 255 characters, which gives 407 + 1 + 255 = 663.
constexpr int32_t kRecordSize = 663;
// The cut falls inside the user field (82 to 146), so a short item has no code, arguments or
// details.
constexpr int32_t kShortItemSize = 120;
constexpr int32_t kMaxBlock = 10000;

// Shifting puts the low byte first whatever the host's byte order: 0x10000A in 4 bytes becomes 0A
// 00 10 00. The width must not exceed 8, the size of the value.
void PutLE(uint8_t* p, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// The field takes maxLength + 1 bytes, and maxLength must not exceed 255 or the length byte would
// wrap. Bytes behind the text are left as they were, zero in a fresh record.
void PutShortText(uint8_t* field, const std::string& text, size_t maxLength) {
    const size_t length = std::min(text.size(), maxLength);
    field[0] = uint8_t(length);
    std::memcpy(field + 1, text.data(), length);
}

// The source bytes as the server keeps them (Windows-1252).
std::string SourceBytes(int64_t id) {
    // ID 5 gives 5 % 4 = 1 and so "Camera 6" (5 % 7 + 1); ID 2 gives "Gate" in curly quotes and 3.
    switch (id % 4) {
    case 0:
        return "Caf\xE9 entrance";
    case 1:
        return "Camera " + std::to_string(id % 7 + 1);
    case 2:
        return "\x93Gate\x94 " + std::to_string(id % 5 + 1);
    default:
        return "Server";
    }
}

std::string UserBytes(int64_t id) {
    return id % 2 ? "admin" : "Op\xE9rateur";
}

std::string DetailsBytes(int64_t id) {
    // IDs ending in 9 get quotes, a line break, a bar and a tab. ID 19 loses this text again
    // because it is a short item, so 9, 29 and 49 are the ones that deliver it.
    if (id % 10 == 9) return "Line one; \"two\"\r\nline, three|four\tfive " + std::to_string(id);
    return "Event " + std::to_string(id) + " recorded by the test server.";
}

// Works byte by byte; the unsigned parameter matters because std::tolower is undefined for
// negative values, which bytes above 0x7F would be where char is signed.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Windows-1252 source bytes of the synthetic events as UTF-8 (the few characters they use).
std::string SourceToUTF8(const std::string& bytes) {
    // Bytes without a case here pass unchanged, which is right for ASCII only: a further
    // Windows-1252 character in SourceBytes needs its own case.
    std::string text;
    for (char c : bytes) {
        switch (uint8_t(c)) {
        case 0xE9:
            text += "\xC3\xA9";
            break;
        case 0x93:
            text += "\xE2\x80\x9C";
            break;
        case 0x94:
            text += "\xE2\x80\x9D";
            break;
        default:
            text += c;
        }
    }
    return text;
}

} // namespace

TQZTestEventKind TestEventKind(int64_t id) {
    // Any 20 consecutive IDs hold each special kind once and 13 plain events.
    switch (id % 20) {
    case 3:
        return TQZTestEventKind::TwoArguments;
    case 5:
        return TQZTestEventKind::NoArguments;
    case 7:
        return TQZTestEventKind::UnknownCode;
    case 11:
        return TQZTestEventKind::BrokenArguments;
    case 13:
        return TQZTestEventKind::WrongArgument;
    case 17:
        return TQZTestEventKind::LongSource;
    case 19:
        return TQZTestEventKind::ShortItem;
    default:
        return TQZTestEventKind::Plain;
    }
}

// Gets the value bytes by saving a tree with the single item "A" and cutting away what surrounds
// the value, so the encoding comes from the data class itself.
TBytes TestVarArrayBytes(std::initializer_list<TVarRecArg> args) {
    IQZDataPtr tree = CreateQZData();
    tree->SetVarArray("A", args);
    const TBytes bytes = tree->SaveToBytes();
    // type 'A', name length 1, name "A", 4-byte value length, the value, the list's end byte.
    const size_t start = 1 + 1 + 1 + 4;
    uint32_t length = 0;
    // The length is stored low byte first at offsets 3 to 6, hence the walk from the high byte
    // down.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | bytes.at(3 + size_t(i));
    return TBytes(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(start + length));
}

// A negative count becomes an empty log. Without a positive time a fixed one is used, so event
// times are the same in every run.
TQZTestEventLog::TQZTestEventLog(int64_t count, TUTCTime newest)
    : m_count(std::max<int64_t>(count, 0)), m_newest(newest > 0 ? newest : 13418208000000LL) {}

void TQZTestEventLog::Register(TQZTestServer& server) {
    for (const char* proc : {"GetEventInfo", "GetEvents", "SearchItem"})
        server.RegisterProcedure("EventLog", proc, [this, name = std::string(proc)](const IQZDataPtr& data) {
            return Handle(name, data);
        });
}

// IDs are one minute (60000 ms) apart: with 3000 events, ID 2998 lies 120000 ms before the newest.
TUTCTime TQZTestEventLog::EventTime(int64_t id) const {
    return m_newest - (m_count - id) * 60000;
}

TBytes TQZTestEventLog::EventBytes(int64_t id) const {
    TBytes record(kRecordSize, 0);
    uint8_t* p = record.data();
    const TQZTestEventKind kind = TestEventKind(id);
    p[0] = uint8_t(id % 3);
    PutLE(p + 1, uint64_t(EventTime(id)), 8);
    PutLE(p + 9, uint64_t(id), 8);
    if (kind == TQZTestEventKind::LongSource) {
        // A length byte beyond the field: 64 characters are all there is.
        p[17] = 200;
        // 18 + 64 = 82, so the text ends right before the user field although the length byte
        // claims more.
        std::memset(p + 18, 'L', 64);
    } else {
        PutShortText(p + 17, SourceBytes(id), 64);
    }
    PutShortText(p + 82, UserBytes(id), 64);
    int32_t code = kTestEventLogDetectorAdded;
    TBytes args;
    const std::string detector = "Detector " + std::to_string(id);
    switch (kind) {
    case TQZTestEventKind::TwoArguments:
        code = kTestEventLogCannotDelete;
        args = TestVarArrayBytes({detector, "in use"});
        break;
    case TQZTestEventKind::NoArguments:
        code = kTestEventLogMotionDetected;
        args = TestVarArrayBytes({});
        break;
    case TQZTestEventKind::UnknownCode:
        // ID 1007 is of this kind (1007 % 20 = 7) and gets code 0x7FFE0007; DescriptionText
        // repeats this sum.
        code = kTestEventLogUnknownCode + int32_t(id % 1000);
        args = TestVarArrayBytes({detector});
        break;
    case TQZTestEventKind::BrokenArguments:
        // Fills the whole argument field, leaving no zero bytes behind; the message code stays
        // "Detector added".
        args = TBytes(256, 0xFF);
        break;
    case TQZTestEventKind::WrongArgument:
        args = TestVarArrayBytes({int(id)});
        break;
    default:
        args = TestVarArrayBytes({detector});
        break;
    }
    PutLE(p + 147, uint32_t(code), 4);
    std::memcpy(p + 151, args.data(), std::min<size_t>(args.size(), 256));
    PutShortText(p + 407, DetailsBytes(id), 255);
    if (kind == TQZTestEventKind::ShortItem) record.resize(kShortItemSize);
    return record;
}

std::string TQZTestEventLog::SourceText(int64_t id) const {
    if (TestEventKind(id) == TQZTestEventKind::LongSource) return std::string(64, 'L');
    return SourceToUTF8(SourceBytes(id));
}

std::string TQZTestEventLog::DescriptionText(int64_t id) const {
    const std::string detector = "Detector " + std::to_string(id);
    switch (TestEventKind(id)) {
    case TQZTestEventKind::TwoArguments:
        return "Cannot delete detector (" + detector + "): in use.";
    case TQZTestEventKind::NoArguments:
        return "Motion detected";
    case TQZTestEventKind::UnknownCode:
        return Format("[Unknown message (%.8x)]", {uint32_t(kTestEventLogUnknownCode + int32_t(id % 1000))});
    // The placeholder stays in the text, as neither kind has an argument that fits it.
    case TQZTestEventKind::BrokenArguments:
    case TQZTestEventKind::WrongArgument:
        return "Detector added (%s).";
    // The record ends before its message code, which therefore counts as 0.
    case TQZTestEventKind::ShortItem:
        return "[Unknown message (00000000)]";
    default:
        return "Detector added (" + detector + ").";
    }
}

IQZDataPtr TQZTestEventLog::Handle(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Counted before the failure check, so Calls includes failed calls while Requests does not.
    ++m_calls[procName];
    if (m_failing.count(procName)) throw QZException(Format("EventLog.%s failed.", {procName}));
    IQZDataPtr answer = CreateQZData();
    if (procName == "GetEventInfo") {
        // An empty log reports -1, as no event has ID 0.
        answer->SetInt64("LastEventID", m_count > 0 ? m_count : -1);
        answer->SetInt64("EventCount", m_reportedCount >= 0 ? m_reportedCount : m_count);
        return answer;
    }
    if (!data) throw QZException("Invalid data.");
    // Keeps a copy made through the saved bytes, so later changes to the caller's data don't reach
    // the record.
    m_requests[procName].push_back(CreateQZDataFromBytes(data->SaveToBytes()));
    if (procName == "GetEvents") {
        // LastEventID 3000 with Count 2 gives 3000 and 2999. An ID beyond the log starts at the
        // newest event; a missing one (-1) gives an empty answer.
        const int64_t first = std::min(data->GetInt64("LastEventID", -1), m_count);
        const int32_t count = std::clamp(data->GetInteger("Count", 0), 0, kMaxBlock);
        for (int64_t id = first; id >= 1 && id > first - count; --id) {
            // IDs only fall from here, so the first dropped one ends the block.
            if (id < m_dropBelow) break;
            const TBytes bytes = EventBytes(id);
            answer->AddRawDataFromBuffer(bytes.data(), int32_t(bytes.size()));
        }
        return TestAnswerCompressedWhenAsked(data, answer);
    }
    if (procName == "SearchItem") {
        const int64_t from = data->GetInt64("FromID", -1);
        const std::string source = Lower(data->GetString("SourceKeyword", ""));
        const std::string description = Lower(data->GetString("DescriptionKeyword", ""));
        const bool forward = data->GetBoolean("DirectionForward", true);
        // Both keywords must be found, ignoring case; an empty keyword matches every event.
        const auto matches = [&](int64_t id) {
            return (source.empty() || Lower(SourceText(id)).find(source) != std::string::npos) &&
                   (description.empty() || Lower(DescriptionText(id)).find(description) != std::string::npos);
        };
        int64_t found = -1;
        // Forward runs down the list (older events), backward up; the start itself is not looked at.
        if (forward) {
            // From ID 10 this looks at 9, 8 and so on down to 1; a start past the end begins with
            // the newest event.
            for (int64_t id = std::min(from - 1, m_count); id >= 1 && found < 0; --id)
                if (matches(id)) found = id;
        } else {
            // A missing FromID (-1) is raised to 1, so the search begins with the oldest event.
            for (int64_t id = std::max<int64_t>(from + 1, 1); id <= m_count && found < 0; ++id)
                if (matches(id)) found = id;
        }
        answer->SetInt64("FoundID", found);
        return answer;
    }
    throw QZException(QZTestUnknownRequest(Format("Unknown procedure EventLog.%s", {procName})));
}

void TQZTestEventLog::SetReportedEventCount(int64_t count) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_reportedCount = count;
}

void TQZTestEventLog::SetDropEventsBelow(int64_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dropBelow = id;
}

void TQZTestEventLog::SetFailing(const std::string& procName, bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (on)
        m_failing.insert(procName);
    else
        m_failing.erase(procName);
}

int32_t TQZTestEventLog::Calls(const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls[procName];
}

std::vector<IQZDataPtr> TQZTestEventLog::Requests(const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests[procName];
}

void TQZTestEventLog::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
    m_calls.clear();
}
