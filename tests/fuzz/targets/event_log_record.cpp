// An event-log record as the server's log hands it out: parsed from its bytes (byte 0 picks the code page
// of its texts), made into the row the event-log page shows, its description formatted from the registered
// text with the record's arguments.
#include <algorithm>

#include "sysconfig/eventlog/QZEventLogRecord.h"
#include "tests/fuzz/FuzzTargets.h"

void FuzzEventLogRecord(const uint8_t* data, size_t size) {
    if (size < 1) return;
    static const int32_t kCodePages[] = {1252, 28591, 65001, 437};
    const int32_t codePage = kCodePages[data[0] % 4];
    TQZEventLogRecord record;
    if (!ParseEventLogRecord(data + 1, int32_t(std::min<size_t>(size - 1, 0x7FFFFFFF)), record)) return;
    try {
        MakeEventLogRow(1, record, codePage);
        EventLogDescription(record);
    } catch (const std::exception&) {
    }
}
