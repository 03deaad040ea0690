// The alarm objects read from server records: the client's class texts over the record's, defaults of absent
// keys, event messages that survive a write and read, execute servers read from either form without being
// written, objects updated in place, and the supported-action registry.
#include <gtest/gtest.h>

#include <functional>

#include "sitecomponents/QZAlarmObjects.h"
#include "testserver/QZTestAlarms.h"

namespace QZAlarmObjects_test {
namespace {

// Scans in order and returns the first record whose idName key equals id, or nullptr when none
// does. The callers in this file dereference the result unchecked, so the ID they ask for must be
// in the list they pass.
IQZDataPtr FindRecord(const std::vector<IQZDataPtr>& records, const TGUID& id, const char* idName) {
    for (const auto& record : records)
        if (record->GetGUIDOrNull(idName) == id) return record;
    return nullptr;
}

IQZDataPtr DetectorRecord(const TGUID& id) {
    return FindRecord(TQZTestAlarms::DefaultDetectors(), id, "DetectorID");
}

} // namespace

TEST(AlarmObjects, DetectorClassTextsAndDefaults) {
    struct Case {
        const char* Name;
        TGUID ID;
        std::string DisplayName;
        std::string Description;
        uint8_t Classification;
        TQZAlarmDetectorCategory Category;
        int State;
    } cases[] = {
        // The client's table wins over the record's own "ClassDisplayName".
        {"known class", kQZTestLPRDetectorID, "License plate detector", "Detects vehicle license plates", 5,
         dcVehicle, adsOnline},
        // A class in no row takes the record's texts.
        {"unknown class", kQZTestCustomDetectorID, "Fence sensor", "A fence sensor of the server", 0,
         dcObject, adsSignal},
        // No "Category", no "State".
        {"absent keys", kQZTestMotionDetectorID, "Motion detector", "Detects motion", 2, dcMiscellaneous, -1},
    };
    // The three rows cover the ways a value can be found: in the client's table, in the record
    // alone, or nowhere, so that a default applies. The detector version and partition list are
    // the same for all rows and are therefore compared with constants below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto detector = CreateFromQZData<TQZAlarmDetector>(*DetectorRecord(c.ID));
        EXPECT_EQ(c.ID, detector->GetID());
        EXPECT_EQ(c.DisplayName, detector->GetClassDisplayName());
        EXPECT_EQ(c.Description, detector->GetClassDescription());
        EXPECT_EQ(c.Classification, detector->GetClassification());
        EXPECT_EQ(c.Category, detector->GetCategory());
        EXPECT_EQ(c.State, detector->GetState());
        EXPECT_EQ(0x10002, detector->GetDetectorVersion());
        EXPECT_EQ(std::vector<TGUID>{kQZTestPartitionID1}, detector->GetPartitions());
        // GetClassName fills its argument instead of returning the name, hence the separate
        // variable.
        std::string className;
        detector->GetClassDescriptor()->GetClassName(
            className); // the object model's query names the alarm class
        EXPECT_EQ(detector->GetDetectorClass(), className);
    }
}

TEST(AlarmObjects, DetectorWrittenAndReadBackKeepsItsEventMessages) {
    IQZDataPtr record = DetectorRecord(kQZTestLPRDetectorID);
    IQZDataPtr messages = record->SetNewQZData("EventMessages");
    // The codes are added out of order on purpose: 7, 2, 5 must come back as 2, 5, 7, which an
    // implementation that merely kept the insertion order would fail. AddQZData is given no name,
    // so the code can only come from the "EventCode" field.
    for (int code : {7, 2, 5}) { // read as a list, sorted by code
        IQZDataPtr message = CreateQZData();
        message->SetInteger("EventCode", code);
        // Number, text and type all derive from the code, so a message that ends up with another
        // one's fields is noticed. Code 5, for example, gets 0x100005, "text 5" and the only
        // etAlarm.
        message->SetInteger("MessageCode", 0x100000 + code);
        message->SetString("MessageText", "text " + std::to_string(code));
        message->SetString("EventType", code == 5 ? "etAlarm" : "etSignal");
        messages->AddQZData(message);
    }
    auto detector = CreateFromQZData<TQZAlarmDetector>(*record);
    // Passed in empty; SaveToQZData supplies the data object that the checks below read.
    IQZDataPtr written;
    detector->SaveToQZData(written);
    // Written keyed by code, in the record order; the class texts and the classification are not written.
    EXPECT_EQ((std::vector<std::string>{"DetectorID", "DisplayName", "Description", "Enabled", "Supported",
                                        "DetectorClass", "DetectorVersion", "Category", "DetectorClassType",
                                        "LocationType", "EventMessages", "State", "Partitions", "DeviceID",
                                        "CameraID"}),
              written->GetNames());
    // The item names are the codes as text. This is a different layout from the unnamed list that
    // was loaded above.
    EXPECT_EQ((std::vector<std::string>{"2", "5", "7"}), written->GetQZData("EventMessages")->GetNames());

    // The second load starts from the keyed layout, so together the two loads cover both forms in
    // which event messages are accepted.
    auto again = CreateFromQZData<TQZAlarmDetector>(*written);
    TQZAlarmEventMessageArray list;
    again->GetClassDescriptor()->GetEventMessages()->GetMessages(list);
    // The size has to be asserted first: with an empty list the loop below would run no checks and
    // the test would pass.
    ASSERT_EQ(3u, list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // Maps the position to the expected code in sorted order: 0 to 2, 1 to 5, 2 to 7.
        const int code = int(i == 0 ? 2 : i == 1 ? 5 : 7);
        EXPECT_EQ(code, list[i]->GetEventCode());
        EXPECT_EQ(0x100000 + code, list[i]->GetMessageCode());
        EXPECT_EQ("text " + std::to_string(code), list[i]->GetMessageText());
        EXPECT_EQ(code == 5 ? etAlarm : etSignal, list[i]->GetEventType());
    }
    // The class texts were not written, so this one must have been looked up again from the
    // detector class.
    EXPECT_EQ("License plate detector", again->GetClassDisplayName());
}

TEST(AlarmObjects, ReloadUpdatesInPlaceAndRunsTheClassHandlerOnlyOnAChange) {
    auto detector = CreateFromQZData<TQZAlarmDetector>(*DetectorRecord(kQZTestCustomDetectorID));
    EXPECT_EQ("Fence sensor", detector->GetClassDisplayName());
    // Same class, new record text: the text read at the first load stays (it is no longer empty).
    IQZDataPtr record = DetectorRecord(kQZTestCustomDetectorID);
    // Two texts change at once to show the difference: the object's own name follows the record on
    // a reload, while the class text does not as long as the class stays the same.
    record->SetString("ClassDisplayName", "Renamed by the server");
    record->SetString("DisplayName", "Outer fence");
    detector->LoadFromQZDataOrDefault(*record);
    EXPECT_EQ("Outer fence", detector->GetDisplayName());
    EXPECT_EQ("Fence sensor", detector->GetClassDisplayName());
    // A known class now: the client's texts replace the record's.
    record->SetString("DetectorClass", "AlarmDetectorMotion");
    // The record still carries "Renamed by the server", so this load also shows that a class known
    // to the client takes precedence over the record's text.
    detector->LoadFromQZDataOrDefault(*record);
    EXPECT_EQ("Motion detector", detector->GetClassDisplayName());
    // The classification moves with the class: 0 for the unknown class, 2 for the motion detector,
    // as in the table of the first test.
    EXPECT_EQ(2, detector->GetClassification());
}

TEST(AlarmObjects, ActionExecuteServersFromEitherFormNeverWritten) {
    const auto records = TQZTestAlarms::DefaultActions();
    auto flat = CreateFromQZData<TQZAlarmAction>(*FindRecord(records, kQZTestSMSActionID, "ActionID"));
    EXPECT_EQ(smSpecifiedServers, flat->GetExecuteServersMode());
    EXPECT_EQ(std::vector<TGUID>{kQZTestAlarmServerID}, flat->GetExecuteServerIDs());
    // The two reference counts differ, 1 and 2, so reading one in place of the other would fail.
    EXPECT_EQ(1, flat->GetLiveReferences());
    EXPECT_EQ(2, flat->GetAllReferences());

    IQZDataPtr nestedRecord = FindRecord(records, kQZTestMailActionID, "ActionID");
    // Counted before loading, because a lookup that creates a missing item would change the record
    // without changing any value checked here.
    const int32_t countBefore = nestedRecord->GetCount();
    auto nested = CreateFromQZData<TQZAlarmAction>(*nestedRecord);
    EXPECT_EQ(smMasterOnly, nested->GetExecuteServersMode());
    EXPECT_EQ(std::vector<TGUID>{kQZTestAlarmServerID}, nested->GetExecuteServerIDs());
    EXPECT_EQ(countBefore, nestedRecord->GetCount()); // reading added nothing

    // Neither form: all servers, and reading adds no "Servers" item.
    IQZDataPtr bare = CreateQZData();
    // The ID is the only key, so the mode checked below can only be the default.
    bare->SetGUID("ActionID", CreateNewGUID());
    auto none = CreateFromQZData<TQZAlarmAction>(*bare);
    EXPECT_EQ(smAllServers, none->GetExecuteServersMode());
    EXPECT_FALSE(bare->Exists("Servers"));

    IQZDataPtr written;
    // The action written is one with a specified mode and a server ID. Their absence from the
    // output therefore means they are left out deliberately, not skipped for having default
    // values.
    flat->SaveToQZData(written);
    EXPECT_FALSE(written->Exists("Mode"));
    EXPECT_FALSE(written->Exists("ServerIDs"));
    EXPECT_FALSE(written->Exists("Supported"));
    // Guards the three checks above, which an empty output would also satisfy.
    EXPECT_TRUE(written->Exists("ActionClass"));
}

TEST(AlarmObjects, ActionCategoryDefaultAndSupportFromTheRegistry) {
    // Has no "Category", which is what makes the category fall back to acMiscellaneous.
    IQZDataPtr record = CreateQZData();
    record->SetGUID("ActionID", CreateNewGUID());
    record->SetString("ActionClass", "SendSMS");
    auto unsupported = CreateFromQZData<TQZAlarmAction>(*record);
    EXPECT_EQ(acMiscellaneous, unsupported->GetCategory());
    EXPECT_FALSE(unsupported->GetSupported());
    EXPECT_EQ("Send SMS action", unsupported->GetClassDisplayName());

    // The registry is shared by the whole process, so what a test registers it must also
    // unregister, or later tests would see the class as supported.
    RegisterAlarmActionFrameClass("SendSMS", std::function<void()>([] {}));
    // Loaded anew from the unchanged record, so the registration alone accounts for the different
    // result.
    auto supported = CreateFromQZData<TQZAlarmAction>(*record);
    EXPECT_TRUE(supported->GetSupported());
    record->SetString("ActionClass", "sendsms"); // names are case-sensitive
    EXPECT_FALSE(CreateFromQZData<TQZAlarmAction>(*record)->GetSupported());
    UnregisterAlarmActionFrameClass("SendSMS");
}

TEST(AlarmObjects, RegistryRefusesMissingAndRepeatedRegistrations) {
    // Runs f and returns the text of the registry's exception, or "no exception". Exceptions of
    // other types are not caught here and fail the test.
    auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EQZAlarmActionFrameRegistry& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    // An empty name is refused even with a usable value; the next check is the reverse, a proper
    // name with an empty value. Both give the same text.
    EXPECT_EQ("Cannot register frame class.", message([] { RegisterAlarmActionFrameClass("", 1); }));
    EXPECT_EQ("Cannot register frame class.",
              message([] { RegisterAlarmActionFrameClass("RunProgram", {}); }));
    RegisterAlarmActionFrameClass("RunProgram", 42);
    EXPECT_EQ("Frame already registered (RunProgram).",
              message([] { RegisterAlarmActionFrameClass("RunProgram", 7); }));
    // The refused second registration has not replaced the first: the value is still 42, not 7.
    // The cast must name the stored type exactly, or std::any_cast throws.
    EXPECT_EQ(42, std::any_cast<int>(FindAlarmActionFrameClass("RunProgram")));
    EXPECT_TRUE(SupportedActionClass("RunProgram"));
    // An unknown name yields an empty value and no exception, so callers have to test has_value
    // before casting.
    EXPECT_FALSE(FindAlarmActionFrameClass("Unknown").has_value());
    UnregisterAlarmActionFrameClass("RunProgram");
    EXPECT_FALSE(SupportedActionClass("RunProgram"));
}

} // namespace QZAlarmObjects_test
