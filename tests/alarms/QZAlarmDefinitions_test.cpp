// The alarm definition procedures against the test server's "AlarmManager": every request's shape (one
// table), the whole record sent back by Modify with the keys the client does not know intact, a refused call
// changing nothing, the names and sub-device lists, the server detector classes written back; and, without a
// server, the record keys, the week schedule and the action's event filter and detector's event messages.
#include "alarms/QZAlarmDefinitions.h"

#include "foundation/QZScheduler.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "testserver/QZTestAlarms.h"
#include "tests/sitecomponents/TestSiteConnection.h"

namespace QZAlarmDefinitions_test {
namespace {

const TGUID kNewID = NameToGUID("{0E3E3E3E-0000-4000-8000-0000000000AA}");
// This device and the camera below are handed to CreateDetectorRequest together in each of the
// detector rows, so the keys of the request show which one the class type lets through.
const TGUID kDeviceID = NameToGUID("{0DE71CE0-0000-4000-8000-0000000000BB}");
const TGUID kCameraID = NameToGUID("{0CA3E7A0-0000-4000-8000-0000000000CC}");

// A missing tree gives an empty list, so a comparison fails with both lists printed instead of the
// test crashing on null.
std::vector<std::string> Names(const IQZDataPtr& data) {
    return data ? data->GetNames() : std::vector<std::string>{};
}

// Puts the client's alarm manager in front of the test server's procedures. m_alarms is the server
// side: it holds the records, keeps the requests it received and can refuse procedures by name.
// The definition functions are called with m_manager, and the checks then read m_alarms, so both
// ends of a call are seen.
class DefinitionsTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_alarms.Register(*m_server);
        m_manager = CreateSiteComponent<TQZClientAlarmManager>(m_site);
    }
    void TearDown() override {
        m_manager.reset();
        SiteComponentFixture::TearDown();
    }
    // Gives the latest request under that procedure name as the server received it, or null if
    // there was none. A caller that can't be sure of a call has to check for null before using it.
    IQZDataPtr LastCall(const std::string& procName) {
        const auto calls = m_alarms.CallsOf(procName);
        return calls.empty() ? nullptr : calls.back();
    }

    TQZTestAlarms m_alarms;
    std::shared_ptr<TQZClientAlarmManager> m_manager;
};

} // namespace

// The table is indexed by kind, so the order of its entries must follow the enum. The linked IDs
// form a chain: a detector names partitions, a partition names actions, and an action names
// nothing, hence the empty key.
TEST(AlarmObjectProcs, TheTableNamesEachKindsProcedures) {
    const TQZAlarmObjectProcs& d = kAlarmObjectProcs[aokDetector];
    const TQZAlarmObjectProcs& p = kAlarmObjectProcs[aokPartition];
    const TQZAlarmObjectProcs& a = kAlarmObjectProcs[aokAction];
    EXPECT_EQ((std::vector<std::string>{d.IDKey, d.Get, d.Modify, d.List, d.LinkedIDsKey, d.Enable,
                                        d.Duplicate, d.Delete, d.Create}),
              (std::vector<std::string>{"DetectorID", "GetDetector", "ModifyDetector", "GetDetectors",
                                        "Partitions", "EnableDetectors", "DuplicateDetectors",
                                        "DeleteDetectors", "CreateDetector"}));
    EXPECT_EQ((std::vector<std::string>{p.IDKey, p.Get, p.Modify, p.List, p.LinkedIDsKey, p.Enable,
                                        p.Duplicate, p.Delete, p.Create}),
              (std::vector<std::string>{"PartitionID", "GetPartition", "ModifyPartition", "GetPartitions",
                                        "Actions", "EnablePartitions", "DuplicatePartitions",
                                        "DeletePartitions", "CreatePartition"}));
    EXPECT_EQ(
        (std::vector<std::string>{a.IDKey, a.Get, a.Modify, a.List, a.LinkedIDsKey, a.Enable, a.Duplicate,
                                  a.Delete, a.Create}),
        (std::vector<std::string>{"ActionID", "GetAction", "ModifyAction", "GetActions", "", "EnableActions",
                                  "DuplicateActions", "DeleteActions", "CreateAction"}));
}

// Each row makes one call and compares what arrived at the server. The key lists are compared as
// vectors, so the order in which a request is filled counts as well as the names; moving a line in
// a request builder can fail a row.
TEST_F(DefinitionsTest, RequestShapes) {
    struct Case {
        const char* Name;
        const char* Proc;
        std::function<void(TQZClientAlarmManager&)> Call;
        std::vector<std::string> Keys; // the request's item names as the server received them
        std::function<void(IQZData&)> Check;
    } cases[] = {
        {"get detector",
         "GetDetector",
         [](auto& m) { GetAlarmObjectDefinition(m, aokDetector, kQZTestMotionDetectorID); },
         {"DetectorID"},
         [](IQZData& r) { EXPECT_EQ(kQZTestMotionDetectorID, r.GetGUIDOrNull("DetectorID")); }},
        {"get partition",
         "GetPartition",
         [](auto& m) { GetAlarmObjectDefinition(m, aokPartition, kQZTestPartitionID2); },
         {"PartitionID"},
         [](IQZData& r) { EXPECT_EQ(kQZTestPartitionID2, r.GetGUIDOrNull("PartitionID")); }},
        {"get action",
         "GetAction",
         [](auto& m) { GetAlarmObjectDefinition(m, aokAction, kQZTestMailActionID); },
         {"ActionID"},
         [](IQZData& r) { EXPECT_EQ(kQZTestMailActionID, r.GetGUIDOrNull("ActionID")); }},
        {"create on-board camera detector",
         "CreateDetector",
         [](auto& m) {
             // Both a device and a camera are passed, and ctOnBoardCamera keeps the device: the
             // request has "DeviceID" and no "CameraID".
             CreateAlarmObject(m, aokDetector,
                               CreateDetectorRequest(kNewID, "AlarmDetectorMotion", "Motion", "Block motion",
                                                     ltOnBoard, ctOnBoardCamera, kDeviceID, kCameraID));
         },
         {"DetectorID", "DetectorClass", "DisplayName", "Description", "DeviceID"},
         [](IQZData& r) {
             EXPECT_EQ(kNewID, r.GetGUIDOrNull("DetectorID"));
             EXPECT_EQ("AlarmDetectorMotion", r.GetString("DetectorClass", ""));
             EXPECT_EQ("Block motion", r.GetString("Description", ""));
             EXPECT_EQ(kDeviceID, r.GetGUIDOrNull("DeviceID"));
         }},
        {"create system camera detector",
         "CreateDetector",
         [](auto& m) {
             // ctSystemCamera turns the choice round: the camera goes out and the device is
             // dropped.
             CreateAlarmObject(m, aokDetector,
                               CreateDetectorRequest(kNewID, "AlarmDetectorTripwire", "Wire", "", ltSystem,
                                                     ctSystemCamera, kDeviceID, kCameraID));
         },
         {"DetectorID", "DetectorClass", "DisplayName", "Description", "CameraID"},
         [](IQZData& r) { EXPECT_EQ(kCameraID, r.GetGUIDOrNull("CameraID")); }},
        {"create system detector",
         "CreateDetector",
         [](auto& m) {
             // ctSystem belongs to neither, so both IDs are dropped. The key list proves it, which
             // is why this row's Check is empty.
             CreateAlarmObject(m, aokDetector,
                               CreateDetectorRequest(kNewID, "AlarmDetectorSiteState", "Site", "", ltSystem,
                                                     ctSystem, kDeviceID, kCameraID));
         },
         {"DetectorID", "DetectorClass", "DisplayName", "Description"},
         [](IQZData&) {}},
        {"create partition",
         "CreatePartition",
         [](auto& m) { CreateAlarmObject(m, aokPartition, CreatePartitionRequest(kNewID)); },
         {"PartitionID", "DisplayName", "Description"},
         [](IQZData& r) {
             EXPECT_EQ("Partition", r.GetString("DisplayName", ""));
             EXPECT_EQ("Partition group", r.GetString("Description", ""));
         }},
        {"create action",
         "CreateAction",
         [](auto& m) {
             CreateAlarmObject(m, aokAction, CreateActionRequest(kNewID, "SendEmail", "E-mail", "Mail"));
         },
         {"ActionID", "ActionClass", "DisplayName", "Description"},
         [](IQZData& r) { EXPECT_EQ("SendEmail", r.GetString("ActionClass", "")); }},
        {"enable",
         "EnableDetectors",
         [](auto& m) {
             // One procedure serves both directions, and the name of the list tells them apart:
             // true sends the IDs under "Enable", false under "Disable", as the next row shows for
             // a partition.
             EnableAlarmObjects(m, aokDetector, {kQZTestMotionDetectorID, kQZTestLPRDetectorID}, true);
         },
         {"Enable"},
         [](IQZData& r) {
             EXPECT_EQ((std::vector<TGUID>{kQZTestMotionDetectorID, kQZTestLPRDetectorID}),
                       r.GetQZData("Enable")->GetGUIDs());
         }},
        {"disable",
         "EnablePartitions",
         [](auto& m) { EnableAlarmObjects(m, aokPartition, {kQZTestPartitionID1}, false); },
         {"Disable"},
         [](IQZData& r) {
             EXPECT_EQ(std::vector<TGUID>{kQZTestPartitionID1}, r.GetQZData("Disable")->GetGUIDs());
         }},
        {"duplicate",
         "DuplicateActions",
         [](auto& m) {
             // The request is a list of unnamed records, hence the two empty names in Keys, one
             // per original. Each record pairs the original with the ID its copy is to get.
             DuplicateAlarmObjects(m, aokAction, {kQZTestSMSActionID, kQZTestMailActionID});
         },
         {"", ""},
         [](IQZData& r) {
             EXPECT_EQ(kQZTestSMSActionID, r.GetQZDataByIndex(0)->GetGUIDOrNull("OriginalID"));
             EXPECT_EQ(kQZTestMailActionID, r.GetQZDataByIndex(1)->GetGUIDOrNull("OriginalID"));
             EXPECT_EQ((std::vector<std::string>{"OriginalID", "DuplicatedID"}),
                       r.GetQZDataByIndex(0)->GetNames());
         }},
        {"delete",
         "DeleteDetectors",
         [](auto& m) { DeleteAlarmObjects(m, aokDetector, {kQZTestLPRDetectorID}); },
         {"DeleteItems"},
         [](IQZData& r) {
             EXPECT_EQ(std::vector<TGUID>{kQZTestLPRDetectorID}, r.GetQZData("DeleteItems")->GetGUIDs());
         }},
        {"test plate detector with a plate",
         "TestDetectorConfig",
         [](auto& m) {
             // The plate to test goes to Plate in the event's EventInfo. It is written for the
             // classes "AlarmDetectorLPR" and "AlarmDetectorLicensePlateRecognition"; without a
             // plate EventInfo is still there, but empty.
             TestDetectorConfig(
                 m, TestDetectorConfigRequest(kQZTestLPRDetectorID, "AlarmDetectorLPR", "AB-123"));
         },
         {"Detector", "Event"},
         [](IQZData& r) {
             EXPECT_EQ(kQZTestLPRDetectorID, r.GetQZData("Detector")->GetGUIDOrNull("DetectorID"));
             EXPECT_EQ(Names(r.GetQZData("Event")), std::vector<std::string>{"EventInfo"});
             EXPECT_EQ("AB-123", r.GetQZData("Event")->GetQZData("EventInfo")->GetString("Plate", ""));
         }},
        {"test the other plate class with a plate",
         "TestDetectorConfig",
         [](auto& m) {
             TestDetectorConfig(
                 m, TestDetectorConfigRequest(kNewID, "AlarmDetectorLicensePlateRecognition", "Z 9"));
         },
         {"Detector", "Event"},
         [](IQZData& r) {
             EXPECT_EQ("Z 9", r.GetQZData("Event")->GetQZData("EventInfo")->GetString("Plate", ""));
         }},
        {"test plate detector without a plate",
         "TestDetectorConfig",
         [](auto& m) { TestDetectorConfig(m, TestDetectorConfigRequest(kNewID, "AlarmDetectorLPR", "")); },
         {"Detector", "Event"},
         [](IQZData& r) { EXPECT_EQ(0, r.GetQZData("Event")->GetQZData("EventInfo")->GetCount()); }},
        {"test another class with a plate",
         "TestDetectorConfig",
         [](auto& m) {
             // The class name is compared with regard to case: "AlarmDetectorlpr" is no plate
             // class, so the plate is dropped and EventInfo stays empty.
             TestDetectorConfig(m, TestDetectorConfigRequest(kNewID, "AlarmDetectorlpr", "AB-123"));
         },
         {"Detector", "Event"},
         [](IQZData& r) { EXPECT_EQ(0, r.GetQZData("Event")->GetQZData("EventInfo")->GetCount()); }},
        {"test action",
         "TestActionConfig",
         [](auto& m) {
             // The settings are passed as a tree and arrive whole under "Config", so an action can
             // be tried with edits that have not been stored.
             IQZDataPtr config = CreateQZData();
             config->SetString("Recipient", "desk");
             TestActionConfig(m, TestActionConfigRequest(kQZTestMailActionID, "Mail", "Edited", config));
         },
         {"Action", "Event"},
         [](IQZData& r) {
             IQZDataPtr action = r.GetQZData("Action");
             EXPECT_EQ(
                 (std::vector<std::string>{"ActionID", "DisplayName", "Description", "Enabled", "Config"}),
                 action->GetNames());
             // No argument says whether the action is enabled; the request states true by itself.
             EXPECT_TRUE(action->GetBoolean("Enabled", false));
             EXPECT_EQ("desk", action->GetQZData("Config")->GetString("Recipient", ""));
             IQZDataPtr event = r.GetQZData("Event");
             EXPECT_EQ((std::vector<std::string>{"EventCode", "MessageCode", "EventType", "DetectorName",
                                                 "DetectorClassType", "State", "LocationType", "SourceName"}),
                       event->GetNames());
             EXPECT_EQ(0x100032, event->GetInteger("MessageCode", 0));
             EXPECT_EQ("etAlarm", event->GetString("EventType", ""));
             EXPECT_EQ("desSignal", event->GetString("State", ""));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Several rows use the same procedure, CreateDetector three times for example, so the
        // count before the call is kept and must grow by exactly one.
        const size_t before = m_alarms.CallsOf(c.Proc).size();
        ASSERT_NO_THROW(c.Call(*m_manager));
        ASSERT_EQ(before + 1, m_alarms.CallsOf(c.Proc).size());
        IQZDataPtr sent = LastCall(c.Proc);
        EXPECT_EQ(c.Keys, sent->GetNames());
        c.Check(*sent);
        // Detectors and actions are set back, because rows such as "delete" remove records.
        // Partitions are not: the partition one row creates and the one another row disables stay
        // that way for the rows after them, so a new partition row has to allow for that.
        m_alarms.SetDetectors(TQZTestAlarms::DefaultDetectors()); // each row against the default store
        m_alarms.SetActions(TQZTestAlarms::DefaultActions());
    }
}

TEST_F(DefinitionsTest, TheServerAppliesCreateEnableDuplicateAndDelete) {
    CreateAlarmObject(*m_manager, aokPartition, CreatePartitionRequest(kNewID));
    IQZDataPtr created = GetAlarmObjectDefinition(*m_manager, aokPartition, kNewID);
    EXPECT_EQ("Partition", created->GetString("DisplayName", ""));
    EXPECT_FALSE(DefinitionEnabled(*created));

    EnableAlarmObjects(*m_manager, aokPartition, {kNewID}, true);
    EXPECT_TRUE(DefinitionEnabled(*GetAlarmObjectDefinition(*m_manager, aokPartition, kNewID)));

    // The returned IDs stand in the order of the originals: copies[0] belongs to kNewID and
    // copies[1] to the Entrance partition. They are the IDs the client itself sent, as the
    // comparison with the request shows.
    const std::vector<TGUID> copies =
        DuplicateAlarmObjects(*m_manager, aokPartition, {kNewID, kQZTestPartitionID1});
    ASSERT_EQ(2u, copies.size());
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(copies[1], LastCall("DuplicatePartitions")->GetQZDataByIndex(1)->GetGUIDOrNull("DuplicatedID"));
    EXPECT_EQ("Entrance",
              GetAlarmObjectDefinition(*m_manager, aokPartition, copies[1])->GetString("DisplayName", ""));

    // Deleting an original leaves other copies alone: copies[1] must survive while kNewID and its
    // own copy go. Reading a deleted object raises an error rather than returning null or an empty
    // record.
    DeleteAlarmObjects(*m_manager, aokPartition, {kNewID, copies[0]});
    EXPECT_FALSE(m_alarms.Record("PartitionID", kNewID));
    EXPECT_FALSE(m_alarms.Record("PartitionID", copies[0]));
    EXPECT_TRUE(m_alarms.Record("PartitionID", copies[1]));
    EXPECT_THROW(GetAlarmObjectDefinition(*m_manager, aokPartition, kNewID), std::exception);
}

// Read, edit in place, send back: the record fetched from the server is the one returned, so keys
// the client does not understand travel along. Building a fresh record from the known fields would
// lose them, and this test would catch it.
TEST_F(DefinitionsTest, ModifySendsTheWholeRecordAndUnknownKeysSurvive) {
    struct Case {
        TQZAlarmObjectKind Kind;
        TGUID ID;
        std::function<void(IQZData&)> Edit;
    } cases[] = {
        {aokDetector, kQZTestMotionDetectorID,
         [](IQZData& r) {
             SetDefinitionLinkedIDs(r, aokDetector, {kQZTestPartitionID2});
             WriteDetectorEventMessages(r, {{2, 0x100020, "Door opened", true, false}});
             r.GetQZData("Parameters")->SetNewQZData("Config")->SetInteger("Sensitivity", 5);
         }},
        {aokPartition, kQZTestPartitionID1,
         [](IQZData& r) {
             TQZAlarmWeekHours hours{};
             hours[wsdFriday][9] = true;
             WritePartitionSchedule(r, hours);
             r.SetBoolean("EnableScheduling", true);
         }},
        {aokAction, kQZTestMailActionID,
         [](IQZData& r) {
             WriteActionEventFilter(r, {true, "AlarmDetectorLPR", 2});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kAlarmObjectProcs[c.Kind].Modify);
        IQZDataPtr record = GetAlarmObjectDefinition(*m_manager, c.Kind, c.ID);
        ASSERT_TRUE(record->Exists("ServerBookkeeping"));
        const std::vector<std::string> namesBefore = record->GetNames();
        record->SetString("DisplayName", "Renamed");
        c.Edit(*record);
        ModifyAlarmObject(*m_manager, c.Kind, record);

        IQZDataPtr sent = LastCall(kAlarmObjectProcs[c.Kind].Modify);
        for (const auto& name : namesBefore)
            EXPECT_TRUE(sent->Exists(name)) << name;
        IQZDataPtr stored = GetAlarmObjectDefinition(*m_manager, c.Kind, c.ID);
        EXPECT_EQ("Renamed", stored->GetString("DisplayName", ""));
        EXPECT_EQ(1, stored->GetQZData("ServerBookkeeping")->GetInteger("Revision", 0));
        EXPECT_EQ("test server", stored->GetQZData("ServerBookkeeping")->GetString("Origin", ""));
        // Equal stream sizes catch a key gained or lost in nested parts that the name check above
        // does not reach. Size says nothing about values, hence the single checks before and after
        // it.
        EXPECT_EQ(record->GetStreamSize(), stored->GetStreamSize()); // nothing lost, nothing added
    }
    IQZDataPtr detector = GetAlarmObjectDefinition(*m_manager, aokDetector, kQZTestMotionDetectorID);
    EXPECT_EQ(std::vector<TGUID>{kQZTestPartitionID2}, DefinitionLinkedIDs(*detector, aokDetector));
    EXPECT_EQ(5, detector->GetQZData("Parameters")->GetQZData("Config")->GetInteger("Sensitivity", 0));
    EXPECT_TRUE(ReadPartitionSchedule(
        *GetAlarmObjectDefinition(*m_manager, aokPartition, kQZTestPartitionID1))[wsdFriday][9]);
}

// A refusal must reach the caller as an exception and leave the stored action as it was. Reading
// calls are in the table too, since a refused read has to raise as well.
TEST_F(DefinitionsTest, ARefusedCallRaisesAndChangesNothing) {
    IQZDataPtr record = GetAlarmObjectDefinition(*m_manager, aokAction, kQZTestSMSActionID);
    const std::string stored = record->GetString("DisplayName", "");
    record->SetString("DisplayName", "Never stored");
    struct Case {
        const char* Proc;
        std::function<void()> Call;
    } cases[] = {
        {"ModifyAction", [&] { ModifyAlarmObject(*m_manager, aokAction, record); }},
        {"DeleteActions", [&] { DeleteAlarmObjects(*m_manager, aokAction, {kQZTestSMSActionID}); }},
        {"EnableActions", [&] { EnableAlarmObjects(*m_manager, aokAction, {kQZTestSMSActionID}, false); }},
        {"GetAction", [&] { GetAlarmObjectDefinition(*m_manager, aokAction, kQZTestSMSActionID); }},
        {"GetActionNames", [&] { GetActionNames(*m_manager); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Proc);
        m_alarms.SetRefusedProcedures({c.Proc});
        EXPECT_THROW(c.Call(), std::exception);
        // The record is taken straight from the server's store, because GetAction is itself
        // refused in one pass. The three checks match the changing calls: that the record exists
        // answers DeleteActions, the name ModifyAction, and the enabled state EnableActions.
        IQZDataPtr now = m_alarms.Record("ActionID", kQZTestSMSActionID);
        ASSERT_TRUE(now);
        EXPECT_EQ(stored, now->GetString("DisplayName", ""));
        EXPECT_TRUE(DefinitionEnabled(*now));
    }
}

TEST_F(DefinitionsTest, NamesAndSubDevices) {
    const auto partitions = GetPartitionNames(*m_manager);
    ASSERT_EQ(2u, partitions.size());
    EXPECT_EQ(kQZTestPartitionID1, partitions[0].ID);
    EXPECT_EQ("Entrance", partitions[0].DisplayName);
    EXPECT_EQ("Yard partition", partitions[1].Description);
    const auto actions = GetActionNames(*m_manager);
    ASSERT_EQ(2u, actions.size());
    EXPECT_EQ(kQZTestMailActionID, actions[1].ID);
    EXPECT_EQ("Mail the office", actions[1].DisplayName);
    EXPECT_EQ(0, LastCall("GetPartitionNames")->GetCount()); // no data

    m_alarms.SetSubDevices({{kDeviceID, "Gate board"}, {kQZTestAlarmSubDeviceID, "I/O board"}});
    const auto devices = GetAlarmSubDeviceList(*m_manager);
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ(kDeviceID, devices[0].DeviceID);
    EXPECT_EQ("Gate board", devices[0].Name);
    EXPECT_EQ("I/O board", devices[1].Name);
}

TEST_F(DefinitionsTest, ServerDetectorClassesGoBackAsDeliveredWithTheEditedFilterOut) {
    // The procedure is called directly because the raw records are wanted:
    // SetServerDetectorClasses takes them as the server delivered them, where the typed
    // GetServerDetectorClasses fills descriptors.
    IQZDataPtr answer = m_manager->CallProc("GetServerDetectorClasses", CreateQZData(), kAlarmManagerTimeout);
    std::vector<IQZDataPtr> records = answer->GetQZData("ServerDetectorClasses")->GetQZDatas();
    ASSERT_EQ(1u, records.size());
    IQZDataPtr messages = records[0]->GetQZData("EventMessages");
    // The message tree is shared with records[0] and is not a copy, so the edit on the next line
    // is part of what is sent back below.
    messages->GetQZDataByIndex(0)->SetBoolean("FilterOut", true);
    IQZDataPtr noName = CreateQZData(); // a record without "DetectorClass" has no name to go under
    noName->SetInteger("Category", 1);
    records.push_back(noName);
    SetServerDetectorClasses(*m_manager, records);

    IQZDataPtr sent = LastCall("SetServerDetectorClasses");
    EXPECT_EQ(std::vector<std::string>{"ServerDetectorClasses"}, sent->GetNames());
    // The records go out under their class names. Two were passed, and the one without a name is
    // left out instead of going out under an empty key or raising an error.
    EXPECT_EQ(std::vector<std::string>{"AlarmDetectorLPR"},
              sent->GetQZData("ServerDetectorClasses")->GetNames());

    TQZAlarmDetectorClassDescriptorArray classes;
    m_manager->GetServerDetectorClasses(classes);
    ASSERT_EQ(1u, classes.size());
    IQZDataPtr again = m_manager->CallProc("GetServerDetectorClasses", CreateQZData(), kAlarmManagerTimeout);
    IQZDataPtr first = again->GetQZData("ServerDetectorClasses")->GetQZDataByIndex(0);
    // The fallback is the opposite of the expected value in both lines, so a missing "FilterOut"
    // fails the check instead of passing by default. The first message carries the edit, and the
    // second shows that its neighbour was left alone.
    EXPECT_TRUE(first->GetQZData("EventMessages")->GetQZDataByIndex(0)->GetBoolean("FilterOut", false));
    EXPECT_FALSE(first->GetQZData("EventMessages")->GetQZDataByIndex(1)->GetBoolean("FilterOut", true));
}

TEST(AlarmDefinitionRecord, CommonKeysReadWithTheirDefaults) {
    struct Case {
        const char* Name;
        std::function<void(IQZData&)> Fill;
        bool Enabled;
        TQZAlarmDetectorLocationType Location;
        // Empty for a missing or unknown class type, where the other two fall back to false and
        // ltSystem. A caller must therefore handle the lack of a class type itself.
        std::optional<TQZAlarmDetectorClassType> ClassType;
    } cases[] = {
        {"empty", [](IQZData&) {}, false, ltSystem, std::nullopt},
        {"set",
         [](IQZData& r) {
             r.SetBoolean("Enabled", true);
             r.SetString("LocationType", "ltOnBoard");
             r.SetString("ClassType", "ctSystemCamera");
         },
         true, ltOnBoard, ctSystemCamera},
        {"no identifiers",
         [](IQZData& r) {
             // Values of the wrong type or with unknown names count as missing: the text "yes" is
             // no boolean and gives false, "ltSomewhere" gives ltSystem, and "ctNone" gives no
             // class type.
             r.SetString("Enabled", "yes");
             r.SetString("LocationType", "ltSomewhere");
             r.SetString("ClassType", "ctNone");
         },
         false, ltSystem, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IQZDataPtr record = CreateQZData();
        c.Fill(*record);
        EXPECT_EQ(c.Enabled, DefinitionEnabled(*record));
        EXPECT_EQ(c.Location, DefinitionLocationType(*record));
        EXPECT_EQ(c.ClassType, DefinitionClassType(*record));
    }
    // The kind passed in picks the key, not the record. An action has no linked IDs, so reading
    // gives an empty list, while writing raises an error instead of silently dropping the IDs. The
    // same record then takes links as a partition.
    IQZDataPtr action = CreateQZData();
    EXPECT_TRUE(DefinitionLinkedIDs(*action, aokAction).empty());
    EXPECT_THROW(SetDefinitionLinkedIDs(*action, aokAction, {kNewID}), std::exception);
    SetDefinitionLinkedIDs(*action, aokPartition, {kNewID});
    EXPECT_EQ(std::vector<TGUID>{kNewID}, DefinitionLinkedIDs(*action, aokPartition));
}

// Times are milliseconds since midnight with the end exclusive. A run stops at the day's end:
// Sunday 22 and 23 give 79200000 to 86400000, and Monday 0 starts its own interval from 0 to
// 3600000. A gap splits a day, so Wednesday 1, 2 and 5 give 3600000 to 10800000 and 18000000 to
// 21600000.
TEST(AlarmDefinitionRecord, TheWeekScheduleWritesOneIntervalPerRunOfHours) {
    using Intervals = std::vector<std::pair<int32_t, int32_t>>;
    // The fallback of -1 is no valid time, so a missing start or end shows up as a mismatch
    // instead of reading as midnight.
    auto read = [](IQZData& record, TQZWeekSchedulingDay day) {
        Intervals intervals;
        for (const auto& item :
             record.GetQZData("TimeSchedule")->GetQZData(kWeekSchedulingDayNames[day])->GetQZDatas())
            intervals.emplace_back(item->GetInteger("StartTimeInMS", -1),
                                   item->GetInteger("EndTimeInMS", -1));
        return intervals;
    };
    struct Case {
        const char* Name;
        std::vector<std::pair<TQZWeekSchedulingDay, int>> Checked;
        std::vector<std::pair<TQZWeekSchedulingDay, Intervals>> Expected; // other days: an empty tree
    } cases[] = {
        {"Monday 8 to 17", {}, {{wsdMonday, {{8 * 3600000, 18 * 3600000}}}}},
        {"Sunday night into Monday",
         {{wsdSunday, 22}, {wsdSunday, 23}, {wsdMonday, 0}},
         {{wsdSunday, {{22 * 3600000, 86400000}}}, {wsdMonday, {{0, 3600000}}}}},
        {"two runs on one day",
         {{wsdWednesday, 1}, {wsdWednesday, 2}, {wsdWednesday, 5}},
         {{wsdWednesday, {{3600000, 3 * 3600000}, {5 * 3600000, 6 * 3600000}}}}},
        {"nothing checked", {}, {}},
    };
    // Hours 8 to 17 are ten boxes, and the last one runs to 18:00, so the interval is 28800000 to
    // 64800000. The loop fills the first row, which must therefore stay at index 0.
    for (int h = 8; h <= 17; ++h)
        cases[0].Checked.emplace_back(wsdMonday, h);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TQZAlarmWeekHours hours{};
        for (const auto& [day, hour] : c.Checked)
            hours[day][size_t(hour)] = true;
        IQZDataPtr record = CreateQZData();
        // An old entry is planted to show that writing replaces the schedule tree: the name list
        // below has room for the seven days and nothing else.
        record->SetNewQZData("TimeSchedule")->SetInteger("Stale", 1);
        WritePartitionSchedule(*record, hours);
        EXPECT_EQ(
            std::vector<std::string>(std::begin(kWeekSchedulingDayNames), std::end(kWeekSchedulingDayNames)),
            Names(record->GetQZData("TimeSchedule")));
        for (int day = wsdSunday; day <= wsdSaturday; ++day) {
            Intervals expected;
            for (const auto& [d, intervals] : c.Expected)
                if (d == day) expected = intervals;
            EXPECT_EQ(expected, read(*record, TQZWeekSchedulingDay(day))) << kWeekSchedulingDayNames[day];
        }
        EXPECT_EQ(hours, ReadPartitionSchedule(*record)); // and back
    }
}

TEST(AlarmDefinitionRecord, ReadingAScheduleChecksHoursThatStartInsideAnInterval) {
    IQZDataPtr record = CreateQZData();
    IQZDataPtr schedule = record->SetNewQZData("TimeSchedule");
    // One variable serves the three days: AddNewQZData puts a new record into it each time, so the
    // next day starts without the times of the one before.
    IQZDataPtr interval;
    schedule->SetNewQZData("wsdSunday")->AddNewQZData(interval);
    interval->SetInteger("StartTimeInMS", 1800000); // half past midnight to half past one
    interval->SetInteger("EndTimeInMS", 5400000);
    schedule->SetNewQZData("wsdTuesday")->AddNewQZData(interval);
    interval->SetInteger("EndTimeInMS", 2 * 3600000); // no start: from midnight
    schedule->SetNewQZData("wsdFriday")->AddNewQZData(interval);
    interval->SetInteger("StartTimeInMS", 3600000); // no end: nothing
    const TQZAlarmWeekHours hours = ReadPartitionSchedule(*record);
    auto checked = [&](int day) {
        std::vector<int> result;
        for (int h = 0; h < 24; ++h)
            if (hours[size_t(day)][size_t(h)]) result.push_back(h);
        return result;
    };
    // An hour is checked when its start lies in the interval, the end excluded. From 1800000 to
    // 5400000, hour 0 starts too early at 0, hour 1 at 3600000 fits, and hour 2 at 7200000 is past
    // the end. On Tuesday hour 2 starts exactly at the end and stays unchecked.
    EXPECT_EQ(std::vector<int>{1}, checked(wsdSunday));
    EXPECT_EQ((std::vector<int>{0, 1}), checked(wsdTuesday));
    EXPECT_EQ(std::vector<int>{}, checked(wsdFriday));
    EXPECT_EQ(std::vector<int>{}, checked(wsdMonday));
}

TEST(AlarmDefinitionRecord, TheEventFilterHoldsAtMostOneClassWithOneCode) {
    struct Case {
        const char* Name;
        // The fields are the enabled flag, the class and an optional code. A code counts only
        // together with a class: the row with an empty class and code 5 stores neither, though the
        // flag is kept.
        TQZAlarmEventFilterChoice Choice;
        std::vector<std::string> Classes;
        std::vector<int32_t> Codes;
    } cases[] = {
        {"class and code", {true, "AlarmDetectorLPR", 2}, {"AlarmDetectorLPR"}, {2}},
        {"class without code", {false, "AlarmDetectorLPR", std::nullopt}, {"AlarmDetectorLPR"}, {}},
        {"nothing chosen", {true, "", 5}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IQZDataPtr record = CreateQZData();
        record->SetNewQZData("EventFilter")->SetInteger("Stale", 1);
        WriteActionEventFilter(*record, c.Choice);
        IQZDataPtr filter = record->GetQZData("EventFilter");
        EXPECT_EQ((std::vector<std::string>{"DetectorClassesEnabled", "DetectorClasses", "CategoriesEnabled",
                                            "Categories"}),
                  filter->GetNames());
        EXPECT_EQ(c.Choice.DetectorClassesEnabled,
                  filter->GetBoolean("DetectorClassesEnabled", !c.Choice.DetectorClassesEnabled));
        EXPECT_EQ(c.Classes, Names(filter->GetQZData("DetectorClasses")));
        if (!c.Classes.empty()) {
            EXPECT_EQ(c.Codes, filter->GetQZData("DetectorClasses")->GetQZData(c.Classes[0])->GetIntegers());
        }
        // Categories are written too, switched off and empty, so the stored filter has its four
        // parts even when nothing is chosen.
        EXPECT_FALSE(filter->GetBoolean("CategoriesEnabled", true));
        EXPECT_EQ(0, filter->GetQZData("Categories")->GetCount());

        // Reading takes the classes on offer and accepts a stored class just when it is among
        // them. Leaving the plate class out of this list would make two of the rows read back as
        // nothing chosen.
        const TQZAlarmEventFilterChoice back =
            ReadActionEventFilter(*record, {"AlarmDetectorMotion", "AlarmDetectorLPR"});
        EXPECT_EQ(c.Choice.DetectorClassesEnabled, back.DetectorClassesEnabled);
        EXPECT_EQ(c.Classes.empty() ? "" : c.Classes[0], back.DetectorClass);
        EXPECT_EQ(c.Codes.empty() ? std::nullopt : std::optional<int32_t>(c.Codes[0]), back.EventCode);
    }
    // A stored class the servers do not offer reads as none chosen; only the first class and code count.
    IQZDataPtr record = CreateQZData();
    IQZDataPtr classes = record->SetNewQZData("EventFilter")->SetNewQZData("DetectorClasses");
    IQZDataPtr codes = classes->SetNewQZData("AlarmDetectorGone");
    codes->AddInteger(1);
    EXPECT_EQ("", ReadActionEventFilter(*record, {"AlarmDetectorLPR"}).DetectorClass);
    classes->Clear();
    codes = classes->SetNewQZData("AlarmDetectorLPR");
    // The text entry is no event code and is passed over, so the first integer, 7, is taken; 8 and
    // the second class are ignored.
    codes->AddString("x");
    codes->AddInteger(7);
    codes->AddInteger(8);
    classes->SetNewQZData("AlarmDetectorMotion")->AddInteger(1);
    const TQZAlarmEventFilterChoice first =
        ReadActionEventFilter(*record, {"AlarmDetectorLPR", "AlarmDetectorMotion"});
    EXPECT_EQ("AlarmDetectorLPR", first.DetectorClass);
    EXPECT_EQ(std::optional<int32_t>(7), first.EventCode);
}

TEST(AlarmDefinitionRecord, EventMessagesAreRewrittenFromTheRows) {
    IQZDataPtr record = CreateQZData();
    // An entry under another code is planted first. It must be gone after the write, since the
    // rows replace the tree and are not merged into it.
    record->SetNewQZData("EventMessages")->SetNewQZData("9")->SetInteger("EventCode", 9);
    // The event code becomes the key as text, "1" and "12", and is stored again inside the record.
    // The fourth field picks the type, true for "etAlarm" and false for "etSignal"; the fifth is
    // FilterOut.
    WriteDetectorEventMessages(*record,
                               {{1, 0x100020, "", false, true}, {12, 0x100021, "Gate open", true, false}});
    IQZDataPtr messages = record->GetQZData("EventMessages");
    EXPECT_EQ((std::vector<std::string>{"1", "12"}), messages->GetNames());
    IQZDataPtr second = messages->GetQZData("12");
    EXPECT_EQ((std::vector<std::string>{"EventCode", "MessageCode", "MessageText", "EventType", "FilterOut"}),
              second->GetNames());
    EXPECT_EQ("etAlarm", second->GetString("EventType", ""));
    EXPECT_EQ("Gate open", second->GetString("MessageText", ""));
    EXPECT_EQ("etSignal", messages->GetQZData("1")->GetString("EventType", ""));
    EXPECT_TRUE(messages->GetQZData("1")->GetBoolean("FilterOut", false));
}

} // namespace QZAlarmDefinitions_test
