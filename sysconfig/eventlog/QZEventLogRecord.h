#pragma once
// One event of a server's event log as the "EventLog" component sends it (a fixed 663-byte little-endian
// record, one raw-data item per event), and the texts of its row in the event log list.
//
//   0   1   type: 0 info, 1 warning, 2 error
//   1   8   time (TUTCTime)
//   9   8   not read
//   17  65  source: length byte + up to 64 characters
//   82  65  user: length byte + up to 64 characters
//   147 4   message code
//   151 256 message arguments (a serialized argument array)
//   407 256 details: length byte + up to 255 characters
//
// The source, user and details bytes are 8-bit text of the server's code page (Windows-1252 unless the
// setting names another) and are decoded into UTF-8.
#include <array>
#include <cstdint>
#include <string>

#include "foundation/UTCTime.h"

class IQZData;
class TQZConfig;

inline constexpr int32_t kEventLogRecordSize = 663;

struct TQZEventLogRecord {
    uint8_t Type = 0;
    TUTCTime Time = 0;
    std::string Source; // raw bytes, at most 64
    std::string User;   // raw bytes, at most 64
    int32_t MessageCode = 0;
    std::array<uint8_t, 256> Arguments{};
    std::string Details; // raw bytes, at most 255
};

// Reads a record from the first size bytes of buffer. A shorter record is read as if zero-filled to its
// full size, and every length byte is clamped to its field (64, 64, 255), so nothing is read past the
// bytes given. False when there is not a single byte.
bool ParseEventLogRecord(const uint8_t* buffer, int32_t size, TQZEventLogRecord& record);

// The code pages the decoder knows: 1252 (Windows Western, the default), 28591 (ISO 8859-1) and 65001
// (UTF-8; invalid sequences become U+FFFD). Any other number decodes as 1252.
inline constexpr int32_t kEventLogDefaultCodePage = 1252;
// 8-bit text of a code page as UTF-8; the text ends at its first NUL byte.
std::string EventLogTextToUTF8(const std::string& bytes, int32_t codePage);

// The setting "DialogSettings"/"EventLog"/"CodePage" of the settings store config (1252 when absent or
// without a store).
int32_t EventLogCodePage(TQZConfig* config);

// The row of one event: caption (the event ID) and the texts "Info type", "Date", "Source", "User",
// "Description" and the hidden details; the image is the type (0 info, 1 warning, 2 error, -1 none).
struct TQZEventLogRow {
    bool Available = false;
    int64_t EventID = -1;
    std::string Caption;
    std::array<std::string, 6> Texts;
    int32_t ImageIndex = -1;
};

// "Info", "Warning", "Error" or "Unknown".
std::string EventLogTypeText(uint8_t type);
// The description: the registered text of the code formatted with the record's arguments; the registered
// text alone when the arguments cannot be read; "[Unknown message (%.8x)]" for a code without text. The
// record's values are only ever arguments of the registered format, never a format themselves.
std::string EventLogDescription(const TQZEventLogRecord& record);
// The row texts of a record.
TQZEventLogRow MakeEventLogRow(int64_t eventID, const TQZEventLogRecord& record, int32_t codePage);
