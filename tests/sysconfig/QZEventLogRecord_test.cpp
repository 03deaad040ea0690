// The event log record as bytes: the fields at their offsets, each length clamped to its field, a short
// item read as zero-filled, the code page of the 8-bit texts, and the description made only from the
// registered text with the record's values as arguments.
#include "sysconfig/eventlog/QZEventLogRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <mutex>
#include <vector>

#include "comm/QZConfigStorage.h"
#include "foundation/QZMessagesHandler.h"
#include "testserver/QZTestEventLog.h"

namespace QZEventLogRecord_test {
namespace {

void LoadMessagesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (GetMessageCount() == 0) InitMessages();
    });
}

std::vector<uint8_t> Record(uint8_t type, uint64_t time, const std::vector<uint8_t>& source, int32_t code,
                            const TBytes& args, const std::vector<uint8_t>& details) {
    std::vector<uint8_t> r(663, 0);
    r[0] = type;
    for (int i = 0; i < 8; ++i)
        r[1 + size_t(i)] = uint8_t(time >> (8 * i));
    std::memcpy(r.data() + 17, source.data(), std::min<size_t>(source.size(), 65));
    r[82] = 5;
    std::memcpy(r.data() + 83, "admin", 5);
    for (int i = 0; i < 4; ++i)
        r[147 + size_t(i)] = uint8_t(uint32_t(code) >> (8 * i));
    std::memcpy(r.data() + 151, args.data(), std::min<size_t>(args.size(), 256));
    std::memcpy(r.data() + 407, details.data(), std::min<size_t>(details.size(), 256));
    return r;
}

TEST(EventLogRecord, FieldsAreReadAtTheirOffsetsWithLengthsClampedToTheirFields) {
    // Length bytes of 255 in the 64-byte fields: only the field's own bytes are taken, never the next field.
    std::vector<uint8_t> source(65, 'S');
    source[0] = 255;
    std::vector<uint8_t> details(256, 'D');
    details[0] = 255;
    std::vector<uint8_t> bytes =
        Record(2, 0x0102030405060708ull, source, 0x10000A, TestVarArrayBytes({"x"}), details);
    bytes[82] = 200; // user: 64 at most, the code after it stays out
    TQZEventLogRecord record;
    ASSERT_TRUE(ParseEventLogRecord(bytes.data(), int32_t(bytes.size()), record));
    EXPECT_EQ(record.Type, 2);
    EXPECT_EQ(record.Time, TUTCTime(0x0102030405060708ll));
    EXPECT_EQ(record.Source, std::string(64, 'S'));
    EXPECT_EQ(record.User.size(), 64u);
    EXPECT_EQ(record.User.substr(0, 5), "admin");
    EXPECT_EQ(record.MessageCode, 0x10000A);
    EXPECT_EQ(record.Details, std::string(255, 'D'));
}

TEST(EventLogRecord, AShortItemReadsAsZeroFilledAndAnEmptyOneIsUnreadable) {
    std::vector<uint8_t> source = {6, 'C', 'a', 'm', 'e', 'r', 'a'};
    const std::vector<uint8_t> full =
        Record(1, 1000, source, 0x10000A, TestVarArrayBytes({"x"}), {3, 'a', 'b', 'c'});
    struct Case {
        int32_t size;
        std::string source, user;
        int32_t code;
    };
    // The source's length byte says 6 where only 2 of its characters came: the rest reads as NULs, which the
    // row's text drops. 150 bytes hold 3 of the code's 4 bytes (its top byte is 0 anyway).
    const Case cases[] = {{1, "", "", 0},
                          {20, std::string("Ca\0\0\0\0", 6), "", 0},
                          {90, "Camera", "admin", 0},
                          {149, "Camera", "admin", 0x0A},
                          {150, "Camera", "admin", 0x10000A},
                          {663, "Camera", "admin", 0x10000A}};
    for (const Case& c : cases) {
        // The item is copied to a buffer of exactly its size, so reading past it would be caught by ASan.
        std::vector<uint8_t> item(full.begin(), full.begin() + c.size);
        TQZEventLogRecord record;
        ASSERT_TRUE(ParseEventLogRecord(item.data(), c.size, record)) << c.size;
        EXPECT_EQ(record.Source, c.source) << c.size;
        EXPECT_EQ(record.User, c.user) << c.size;
        EXPECT_EQ(record.MessageCode, c.code) << c.size;
        EXPECT_EQ(record.Details, c.size == 663 ? "abc" : "") << c.size;
    }
    TQZEventLogRecord record;
    ASSERT_TRUE(ParseEventLogRecord(full.data(), 20, record));
    EXPECT_EQ(EventLogTextToUTF8(record.Source, 1252), "Ca");
    EXPECT_FALSE(ParseEventLogRecord(full.data(), 0, record));
    EXPECT_FALSE(ParseEventLogRecord(nullptr, 10, record));
}

TEST(EventLogRecord, EightBitTextsAreDecodedByTheCodePage) {
    struct Case {
        std::string bytes;
        int32_t codePage;
        std::string utf8;
    };
    const Case cases[] = {
        {"Caf\xE9", 1252, "Caf\xC3\xA9"},
        {"\x80 \x93q\x94 \x95 \x9F", 1252, "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\xA2 \xC5\xB8"},
        {"\x81\x8D", 1252, "\xC2\x81\xC2\x8D"},  // unassigned bytes keep their C1 code point
        {"\x93\xE9", 28591, "\xC2\x93\xC3\xA9"}, // ISO 8859-1: no 0x80..0x9F characters
        {"Caf\xC3\xA9", 65001, "Caf\xC3\xA9"},   // UTF-8 as it stands
        {"ab\xFF", 65001, "ab\xEF\xBF\xBD"},     // an invalid sequence becomes U+FFFD
        {"Caf\xE9", 437, "Caf\xC3\xA9"},         // an unknown code page decodes as 1252
        {std::string("ab\0cd", 5), 1252, "ab"},  // the text ends at a NUL
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventLogTextToUTF8(c.bytes, c.codePage), c.utf8) << c.codePage;
}

TEST(EventLogRecord, TheCodePageIsTheSettingOfTheStoreGiven) {
    EXPECT_EQ(EventLogCodePage(nullptr), 1252) << "no settings store";
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("eventlog-codepage-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto store = TQZConfig::CreateEmpty("Test", (dir / "Local.qze").string(), "");
    EXPECT_EQ(EventLogCodePage(store.get()), 1252) << "no DialogSettings section";
    {
        TQZStorageAccess section(*store, "DialogSettings", TQZStorageAccess::Write);
        section->SetNewQZData("EventLog")->SetInteger("Other", 1);
    }
    EXPECT_EQ(EventLogCodePage(store.get()), 1252) << "no CodePage value";
    {
        TQZStorageAccess section(*store, "DialogSettings", TQZStorageAccess::Write);
        section->SetNewQZData("EventLog")->SetInteger("CodePage", 28591);
    }
    EXPECT_EQ(EventLogCodePage(store.get()), 28591);
    store.reset();
    std::filesystem::remove_all(dir);
}

TEST(EventLogRecord, TheDescriptionIsTheRegisteredTextWithTheRecordsValuesOnlyAsArguments) {
    LoadMessagesOnce();
    struct Case {
        const char* name;
        int32_t code;
        TBytes args;
        std::string description;
    };
    TBytes broken(256, 0xFF);
    const Case cases[] = {
        {"one argument", 0x10000A, TestVarArrayBytes({"Door"}), "Detector added (Door)."},
        {"two arguments", 0x100001, TestVarArrayBytes({"Door", "in use"}),
         "Cannot delete detector (Door): in use."},
        {"no arguments", 0x103011, TestVarArrayBytes({}), "Motion detected"},
        // A format in the record's value is only text: it is never read as a format.
        {"value holding a format", 0x10000A, TestVarArrayBytes({"%s%s%n%x"}), "Detector added (%s%s%n%x)."},
        {"arguments unreadable", 0x10000A, broken, "Detector added (%s)."},
        {"an integer for %s", 0x10000A, TestVarArrayBytes({42}), "Detector added (%s)."},
        {"too few arguments", 0x100001, TestVarArrayBytes({"Door"}), "Cannot delete detector (%s): %s."},
        {"all zero", 0x10000A, TBytes(256, 0), "Detector added (%s)."},
        {"unknown code", 0x7FFE0007, TestVarArrayBytes({"Door"}), "[Unknown message (7FFE0007)]"},
        {"unknown code, arguments unreadable", int32_t(0xDEADBEEF), broken, "[Unknown message (DEADBEEF)]"},
    };
    for (const Case& c : cases) {
        TQZEventLogRecord record;
        record.MessageCode = c.code;
        std::memcpy(record.Arguments.data(), c.args.data(), std::min<size_t>(c.args.size(), 256));
        EXPECT_EQ(EventLogDescription(record), c.description) << c.name;
    }
}

TEST(EventLogRecord, RowTextsAndImageFollowTheType) {
    LoadMessagesOnce();
    const struct {
        uint8_t type;
        const char* text;
        int32_t image;
    } cases[] = {
        {0, "Info", 0}, {1, "Warning", 1}, {2, "Error", 2}, {3, "Unknown", -1}, {255, "Unknown", -1}};
    for (const auto& c : cases) {
        TQZEventLogRecord record;
        record.Type = c.type;
        record.Time = 13418208000000LL;
        record.Source = "Caf\xE9";
        record.Details = "line";
        record.MessageCode = 0x103011;
        const std::vector<uint8_t> args = TestVarArrayBytes({});
        std::memcpy(record.Arguments.data(), args.data(), args.size());
        const TQZEventLogRow row = MakeEventLogRow(77, record, 1252);
        EXPECT_TRUE(row.Available);
        EXPECT_EQ(row.Caption, "77");
        EXPECT_EQ(row.Texts[0], c.text);
        EXPECT_EQ(row.Texts[1], UTCTimeToStr(record.Time));
        EXPECT_EQ(row.Texts[2], "Caf\xC3\xA9");
        EXPECT_EQ(row.Texts[4], "Motion detected");
        EXPECT_EQ(row.Texts[5], "line");
        EXPECT_EQ(row.ImageIndex, c.image);
    }
    // A time outside the clock's range shows no date instead of an overflowed one.
    TQZEventLogRecord record;
    record.Time = -5;
    EXPECT_EQ(MakeEventLogRow(1, record, 1252).Texts[1], "");
}

} // namespace

} // namespace QZEventLogRecord_test
