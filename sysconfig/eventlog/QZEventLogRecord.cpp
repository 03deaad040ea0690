#include "sysconfig/eventlog/QZEventLogRecord.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/QZConfigStorage.h"
#include "foundation/QZData.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZMessageLookup.h"

namespace {

constexpr int32_t kTypeOffset = 0;
constexpr int32_t kTimeOffset = 1;
constexpr int32_t kSourceOffset = 17;
constexpr int32_t kUserOffset = 82;
constexpr int32_t kCodeOffset = 147;
constexpr int32_t kArgumentsOffset = 151;
constexpr int32_t kDetailsOffset = 407;

uint64_t ReadLE(const uint8_t* p, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// A length-prefixed text of a field holding at most maxLength characters: a larger length byte is clamped.
std::string ReadShortText(const uint8_t* field, uint8_t maxLength) {
    const uint8_t length = std::min(field[0], maxLength);
    return std::string(reinterpret_cast<const char*>(field + 1), length);
}

// Windows-1252 0x80..0x9F; the five unassigned bytes keep their C1 code point, as the system's converter
// does.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

bool ParseEventLogRecord(const uint8_t* buffer, int32_t size, TQZEventLogRecord& record) {
    if (!buffer || size <= 0) return false;
    // A short item is read as if it were zero-filled: the fields it lacks are empty.
    std::array<uint8_t, kEventLogRecordSize> bytes{};
    std::memcpy(bytes.data(), buffer, size_t(std::min(size, kEventLogRecordSize)));
    const uint8_t* p = bytes.data();
    record.Type = p[kTypeOffset];
    record.Time = TUTCTime(ReadLE(p + kTimeOffset, 8));
    record.Source = ReadShortText(p + kSourceOffset, 64);
    record.User = ReadShortText(p + kUserOffset, 64);
    record.MessageCode = int32_t(uint32_t(ReadLE(p + kCodeOffset, 4)));
    std::memcpy(record.Arguments.data(), p + kArgumentsOffset, record.Arguments.size());
    record.Details = ReadShortText(p + kDetailsOffset, 255);
    return true;
}

std::string EventLogTextToUTF8(const std::string& bytes, int32_t codePage) {
    const size_t end = std::min(bytes.find('\0'), bytes.size());
    if (codePage == 65001) return QString::fromUtf8(bytes.data(), qsizetype(end)).toStdString();
    std::u16string text;
    text.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        const auto b = uint8_t(bytes[i]);
        text.push_back(codePage != 28591 && b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return QString::fromStdU16String(text).toStdString();
}

int32_t EventLogCodePage(TQZConfig* config) {
    int32_t codePage = kEventLogDefaultCodePage;
    if (config) {
        try {
            TQZStorageAccess section(*config, "DialogSettings", TQZStorageAccess::Read);
            if (const IQZDataPtr eventLog = FindQZData(section.Data(), "EventLog"))
                codePage = eventLog->GetInteger("CodePage", kEventLogDefaultCodePage);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    return codePage;
}

std::string EventLogTypeText(uint8_t type) {
    switch (type) {
    case 0:
        return "Info";
    case 1:
        return "Warning";
    case 2:
        return "Error";
    default:
        return "Unknown";
    }
}

std::string EventLogDescription(const TQZEventLogRecord& record) {
    std::vector<TQZFormatArg> args;
    try {
        const TQZVariant value =
            VarRecArrayLoadFromBuffer(record.Arguments.data(), int32_t(record.Arguments.size()));
        args = std::get<TVarRecDynArray>(value).ToFormatArgs();
    } catch (const std::exception&) {
        // Arguments that are no argument array: the registered text as it stands.
        return GetMessage(record.MessageCode);
    }
    // The registered text is the format; a text the arguments do not fit comes back unformatted.
    return GetFormattedMessage(record.MessageCode, std::span<const TQZFormatArg>(args));
}

TQZEventLogRow MakeEventLogRow(int64_t eventID, const TQZEventLogRecord& record, int32_t codePage) {
    TQZEventLogRow row;
    row.Available = true;
    row.EventID = eventID;
    row.Caption = std::to_string(eventID);
    row.Texts[0] = EventLogTypeText(record.Type);
    // A time before the epoch of the clock is no instant: an empty date rather than an overflowed one.
    if (IsValidUTCTime(record.Time)) {
        try {
            row.Texts[1] = UTCTimeToStr(record.Time);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    row.Texts[2] = EventLogTextToUTF8(record.Source, codePage);
    row.Texts[3] = EventLogTextToUTF8(record.User, codePage);
    row.Texts[4] = EventLogDescription(record);
    row.Texts[5] = EventLogTextToUTF8(record.Details, codePage);
    row.ImageIndex = record.Type <= 2 ? int32_t(record.Type) : -1;
    return row;
}
