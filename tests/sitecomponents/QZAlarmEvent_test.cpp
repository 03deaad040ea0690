/*
 * Checks how alarm events and their messages are read from keyed data records, shown as text and
 * written back. Most event tests build a record with the TQZTestEventRecord helper, read it into
 * an event and compare the getters or the saved record. The message table is tested as one
 * sequence of adding, loading, saving and updating, where each step starts from the table the last
 * one left. The clock is replaced during the fixture's tests, because an event without a time
 * takes the time of reading.
 */
#include "sitecomponents/QZAlarmEvent.h"

#include <gtest/gtest.h>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/foundation/DebugLogCapture.h"

namespace QZAlarmEvent_test {
namespace {

// Kept outside the fixture because GetUTCNow is replaced by a plain function, which can't reach
// the fixture's members.
TUTCTime g_now = 0;
TUTCTime TestNow() {
    return g_now;
}

const TGUID kSite{0x10, 0x20, 0x30, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kDetector{0x11, 0x21, 0x31, {1, 2, 3, 4, 5, 6, 7, 9}};

class QZAlarmEvent : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LoadTestCatalogue(); }
    void SetUp() override {
        // Set anew for each test, and different from the event time used in the full record below,
        // so that a time read from a record can't be mistaken for the default.
        g_now = 133100000000000;
        GetUTCNow = TestNow;
    }
    // The clock hook is global to the process; left in place, it would give later tests a frozen
    // time.
    void TearDown() override { GetUTCNow = GetSystemTimeAsUTCTime; }

    static std::shared_ptr<TQZEvent> Read(const IQZDataPtr& record) {
        return std::make_shared<TQZEvent>(*record);
    }
};

// The enum, flag and time values differ from the defaults that the test of absent keys expects, so
// a key that was not read would show up in the getters or in the saved bytes.
TEST_F(QZAlarmEvent, ARecordReadsAndWritesBackInItsKeyOrder) {
    TQZTestEventRecord record;
    record.EventCode = 4;
    record.MessageCode = 0x70002;
    record.MessageText = "Plate found";
    record.EventType = "etAlarm";
    record.FilterOut = true;
    record.SiteID = kSite;
    record.DetectorID = kDetector;
    record.DetectorName = "Gate";
    record.DetectorClassName = "AlarmDetectorLPR";
    record.DetectorClassType = "ctSystemCamera";
    record.DetectorClassVersion = 3;
    record.EventTime = 133000000000123;
    record.DetectorEventType = "detRestore";
    record.State = "desRestored";
    record.LocationType = "ltSystem";
    record.Prepared = true;
    record.HasImages = true;
    record.SourceID = kSite;
    record.SourceName = "Camera 1";
    record.EventInfo = TestPlateEventInfo("AB123");
    const IQZDataPtr built = record.Build();

    auto event = Read(built);
    EXPECT_EQ(event->GetEventCode(), 4);
    EXPECT_TRUE(event->IsAlarm());
    EXPECT_EQ(event->GetEventType(), etAlarm);
    EXPECT_EQ(event->GetDetectorClassType(), ctSystemCamera);
    EXPECT_EQ(event->GetLocationType(), ltSystem);
    EXPECT_EQ(event->GetState(), desRestored);
    EXPECT_EQ(event->GetDetectorEventType(), detRestore);
    EXPECT_EQ(event->GetEventTime(), 133000000000123);
    // The display text is the message text with the plate from the event details added in
    // brackets.
    EXPECT_EQ(event->GetDisplayText(), "Plate found (AB123)");

    IQZDataPtr saved;
    event->SaveToQZData(saved);
    // The order of the names is compared as well as their presence. The message's five keys come
    // first, then the event's own, and the details last.
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"EventCode",
                                                           "MessageCode",
                                                           "MessageText",
                                                           "EventType",
                                                           "FilterOut",
                                                           "SiteID",
                                                           "DetectorID",
                                                           "DetectorName",
                                                           "DetectorClassName",
                                                           "DetectorClassType",
                                                           "DetectorClassVersion",
                                                           "EventTime",
                                                           "DetectorEventType",
                                                           "State",
                                                           "LocationType",
                                                           "Prepared",
                                                           "HasImages",
                                                           "SourceID",
                                                           "SourceName",
                                                           "EventInfo"}));
    EXPECT_EQ(saved->SaveToBytes(), built->SaveToBytes()) << "the same record, byte for byte";

    record.EventInfo = nullptr;
    // The variable still holds the record with 20 keys, so this also shows that saving starts a
    // fresh record: without details there are 19 keys and no leftover EventInfo.
    Read(record.Build())->SaveToQZData(saved);
    EXPECT_EQ(saved->GetCount(), 19);
    EXPECT_FALSE(saved->Exists("EventInfo"));
}

// With the type key missing, desRestored gives detRestore, desSignal gives detSignal and other
// states give detSimpleEvent. A key that is present but unknown is not derived: desRestored with
// "detNothing" gives detSimpleEvent, not detRestore.
TEST_F(QZAlarmEvent, TheDetectorEventTypeIsDerivedFromTheStateOnlyWhenItIsMissing) {
    struct Row {
        const char* state; // nullptr: absent
        const char* detectorEventType;
        TQZAlarmDetectorEventState expectedState;
        TQZAlarmDetectorEventType expectedType;
    } rows[] = {
        {"desRestored", nullptr, desRestored, detRestore},
        {"desSignal", nullptr, desSignal, detSignal},
        {"desInitBegin", nullptr, desInitBegin, detSimpleEvent},
        {nullptr, nullptr, desSimpleEvent, detSimpleEvent},
        {"desRestored", "detSignal", desRestored, detSignal},
        {"desRestored", "detNothing", desRestored, detSimpleEvent},
        {"desBogus", nullptr, desSimpleEvent, detSimpleEvent},
    };
    for (const Row& row : rows) {
        TQZTestEventRecord record;
        if (row.state)
            record.State = row.state;
        else
            record.Omit.insert("State");
        if (row.detectorEventType)
            record.DetectorEventType = row.detectorEventType;
        else
            record.Omit.insert("DetectorEventType");
        auto event = Read(record.Build());
        EXPECT_EQ(event->GetState(), row.expectedState) << (row.state ? row.state : "-");
        EXPECT_EQ(event->GetDetectorEventType(), row.expectedType)
            << (row.state ? row.state : "-") << " / "
            << (row.detectorEventType ? row.detectorEventType : "-");
    }
}

TEST_F(QZAlarmEvent, AbsentOrWronglyTypedKeysGiveTheDefaults) {
    auto empty = Read(CreateQZData());
    // The default is -1 because 0 is a usable event code, as the message table's test shows.
    EXPECT_EQ(empty->GetEventCode(), -1);
    EXPECT_EQ(empty->Message->GetMessageCode(), -1);
    EXPECT_EQ(empty->GetEventType(), etSignal);
    EXPECT_EQ(empty->GetEventTime(), g_now) << "the time of reading";
    EXPECT_EQ(empty->GetDetectorClassType(), ctSystem);
    EXPECT_EQ(empty->GetLocationType(), ltOnBoard);
    EXPECT_EQ(empty->GetEventInfo(), nullptr);

    // Most keys get a value of another type than the reader wants, and LocationType gets a string
    // that names no location. Nothing is converted: the string "7" for the event code still gives
    // -1. SourceName alone is right and must come through, which shows that the bad keys don't
    // stop the reading.
    IQZDataPtr wrong = CreateQZData();
    wrong->SetString("EventCode", "7");
    wrong->SetInteger("MessageText", 1);
    wrong->SetInteger("EventType", 1);
    wrong->SetString("FilterOut", "yes");
    wrong->SetString("SiteID", GUIDToName(kSite));
    wrong->SetBoolean("DetectorName", true);
    wrong->SetInteger("DetectorClassType", 2);
    wrong->SetString("DetectorClassVersion", "3");
    wrong->SetInt64("EventTime", 5);
    wrong->SetInteger("DetectorEventType", 1);
    wrong->SetGUID("State", kSite);
    wrong->SetString("LocationType", "ltNowhere");
    wrong->SetInteger("Prepared", 1);
    wrong->SetString("SourceName", "Cam");
    wrong->SetString("EventInfo", "details");
    std::shared_ptr<TQZEvent> event;
    // A fatal check, since the lines below would use a null event if reading threw.
    ASSERT_NO_THROW(event = Read(wrong));
    EXPECT_EQ(event->GetEventCode(), -1);
    EXPECT_EQ(event->Message->GetMessageText(), "");
    EXPECT_EQ(event->GetEventType(), etSignal);
    EXPECT_FALSE(event->Message->GetFilterOut());
    EXPECT_TRUE(IsNullGUID(event->GetSiteID()));
    EXPECT_EQ(event->GetDetectorName(), "");
    EXPECT_EQ(event->GetDetectorClassType(), ctSystem);
    EXPECT_EQ(event->GetDetectorClassVersion(), 0);
    EXPECT_EQ(event->GetEventTime(), g_now);
    EXPECT_EQ(event->GetDetectorEventType(), detSimpleEvent);
    EXPECT_EQ(event->GetState(), desSimpleEvent);
    EXPECT_EQ(event->GetLocationType(), ltOnBoard);
    EXPECT_FALSE(event->GetPrepared());
    EXPECT_EQ(event->GetSourceName(), "Cam");
    EXPECT_EQ(event->GetEventInfo(), nullptr);

    // The message has its own reader, which must fall back in the same way when it is used without
    // an event.
    IQZDataPtr message = CreateQZData();
    message->SetString("MessageCode", "x");
    message->SetString("EventType", "etNothing");
    auto read = TQZAlarmEventMessage::CreateFromQZData(*message);
    EXPECT_EQ(read->GetMessageCode(), -1);
    EXPECT_EQ(read->GetEventType(), etSignal);
}

// The message line takes the record's own text first, then the catalogue text of the message code,
// and last a note with the event code. The display line adds the plate details, as in "Own text
// (XY9,Blue,White)", and adds no brackets when the details are missing or hold no plate. With
// event code -1 it shows the invalid code notice even though the message has a text.
TEST_F(QZAlarmEvent, MessageAndDisplayTexts) {
    struct Row {
        int32_t eventCode, messageCode;
        const char* messageText;
        IQZDataPtr eventInfo;
        std::string messageLine, displayLine;
    } rows[] = {
        {-1, 0x70002, "Own", nullptr, "Own", "[Invalid eventcode]"},
        {5, -1, "", nullptr, "[Unknown eventcode (5)]", "[Unknown eventcode (5)]"},
        {5, 0x70002, "", nullptr, "Unable to open local configuration file (%s).",
         "Unable to open local configuration file (%s)."},
        {5, -1, "Own text", TestPlateEventInfo("XY9", "lprBlue", "lprWhite"), "Own text",
         "Own text (XY9,Blue,White)"},
        {5, -1, "Own text", CreateQZData(), "Own text", "Own text"},
        {5, -1, "Own text", TestPlateEventInfo(""), "Own text", "Own text"},
    };
    for (const Row& row : rows) {
        TQZTestEventRecord record;
        record.EventCode = row.eventCode;
        record.MessageCode = row.messageCode;
        record.MessageText = row.messageText;
        record.DetectorClassName = "AlarmDetectorLPR";
        record.EventInfo = row.eventInfo;
        auto event = Read(record.Build());
        EXPECT_EQ(event->GetMessageText(), row.messageLine) << row.eventCode << " " << row.messageText;
        EXPECT_EQ(event->GetDisplayText(), row.displayLine) << row.eventCode << " " << row.messageText;
    }
    auto noMessage = Read(TQZTestEventRecord{}.Build());
    // An event may be without its message: the getters then give -1, an empty text and no alarm
    // instead of failing.
    noMessage->Message = nullptr;
    EXPECT_EQ(noMessage->GetEventCode(), -1);
    EXPECT_EQ(noMessage->GetDisplayText(), "");
    EXPECT_FALSE(noMessage->IsAlarm());
    IQZDataPtr saved;
    noMessage->SaveToQZData(saved);
    // The message's keys are left out when there is no message, so the event's first own key leads
    // the record.
    EXPECT_EQ(saved->GetName(0), "SiteID");
}

// Keeps the order that GetMessages gives, so the comparisons below also check that the table is
// sorted by event code.
std::vector<int32_t> Codes(IQZAlarmEventMessages& messages) {
    TQZAlarmEventMessageArray array;
    messages.GetMessages(array);
    std::vector<int32_t> codes;
    for (const auto& message : array)
        codes.push_back(message->GetEventCode());
    return codes;
}

IQZDataPtr MessageRecord(int32_t eventCode, const char* text) {
    // The message code is derived from the event code, so code 7 gets message code 107 and each
    // record differs in more than its text.
    TQZAlarmEventMessage message(eventCode, 100 + eventCode, etAlarm);
    message.SetMessageText(text);
    IQZDataPtr record;
    message.SaveToQZData(record);
    return record;
}

TEST_F(QZAlarmEvent, TheMessageTableAddsLoadsUpdatesAndSaves) {
    TQZAlarmEventMessages messages;
    // Event code 0 and message code -1 are both accepted; only a negative event code or one
    // already in the table is refused.
    messages.AddMessage(0, -1, etSignal);
    messages.AddMessage(2, 5, etAlarm);
    const std::pair<int32_t, const char*> failures[] = {
        {-3, "Cannot add new event message to detector, invalid event code (-3)."},
        {2, "Cannot add new event message to detector, event code already exists (2)."},
    };
    for (const auto& [code, text] : failures) {
        try {
            messages.AddMessage(code, 1, etSignal);
            // Reported without ending the test, so the other case and the check of the table still
            // run.
            ADD_FAILURE() << "no exception for " << code;
        } catch (const EQZAlarmEventMessage& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        // A refused add must leave the table as it was.
        EXPECT_EQ(Codes(messages), (std::vector<int32_t>{0, 2}));
    }

    // Loading takes each code from the record inside and ignores the item's name, so "first" and
    // "x" are fine. The integer item is skipped. The result 0, 3, 5, 7 is sorted and lacks the
    // earlier code 2, so loading replaces the table.
    IQZDataPtr table = CreateQZData();
    table->SetQZData("first", MessageRecord(7, "seven"));
    table->AddQZData(MessageRecord(3, "three"));
    table->SetInteger("count", 3);
    table->SetQZData("x", MessageRecord(5, "five"));
    table->AddQZData(MessageRecord(0, "zero"));
    messages.LoadFromQZData(*table);
    EXPECT_EQ(Codes(messages), (std::vector<int32_t>{0, 3, 5, 7}));

    IQZDataPtr saved;
    messages.SaveToQZData(saved);
    // Saving names each item by its decimal code, and these are the names by which
    // UpdateFromQZData finds its messages.
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"0", "3", "5", "7"}));
    EXPECT_EQ(saved->GetQZData("5")->GetString("MessageText", ""), "five");

    IQZAlarmEventMessagePtr five;
    // Kept from before the update, to show afterwards that the same object was changed and not
    // swapped for a new one.
    messages.FindMessage(5, five);
    IQZDataPtr update = CreateQZData();
    update->SetQZData("5", MessageRecord(5, "FIVE"));
    update->SetQZData("9", MessageRecord(9, "nine"));
    update->SetQZData("abc", MessageRecord(0, "letters"));
    // This is 2 to the power of 32, which would become 0 if cut to 32 bits and would then
    // overwrite the message "zero". The name must be refused instead.
    update->SetQZData("4294967296", MessageRecord(0, "too large"));
    DebugLogCapture log;
    messages.UpdateFromQZData(*update);
    IQZAlarmEventMessagePtr found, zero;
    messages.FindMessage(5, found);
    messages.FindMessage(0, zero);
    EXPECT_EQ(found, five) << "updated in place";
    EXPECT_EQ(five->GetMessageText(), "FIVE");
    EXPECT_EQ(zero->GetMessageText(), "zero") << "a name outside the 32-bit range names no code";
    // Updating changes known messages only: code 9 is logged and not added.
    EXPECT_EQ(Codes(messages), (std::vector<int32_t>{0, 3, 5, 7}));
    for (const char* name : {"9", "abc", "4294967296"})
        EXPECT_TRUE(log.Contains(std::string("Cannot find EventMessage (") + name + ")")) << name;
    // The variable still points to message 5, so the null result shows that a failed search clears
    // it.
    messages.FindMessage(42, found);
    EXPECT_EQ(found, nullptr);
}

// The whole name must be a decimal number within 32 bits; otherwise the result is -1. 2147483647
// is the largest that fits, and one more gives -1, as do an empty name, a trailing letter and a
// leading space. Negative numbers are read as they are, though the table itself refuses such
// codes.
TEST(QZAlarmEventCodes, ItemNamesReadAsDecimalCodes) {
    const std::pair<const char*, int32_t> rows[] = {
        {"0", 0},           {"17", 17}, {"-4", -4}, {"2147483647", 2147483647},
        {"2147483648", -1}, {"", -1},   {"1a", -1}, {" 1", -1}};
    for (const auto& [name, code] : rows)
        EXPECT_EQ(EventCodeFromName(name), code) << '"' << name << '"';
}

} // namespace

} // namespace QZAlarmEvent_test
