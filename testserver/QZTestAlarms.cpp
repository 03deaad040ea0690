#include "testserver/QZTestAlarms.h"

#include "foundation/QZExceptions.h"

namespace {

IQZDataPtr EventMessage(int32_t eventCode, int32_t messageCode, const char* eventType) {
    IQZDataPtr message = CreateQZData();
    message->SetInteger("EventCode", eventCode);
    message->SetInteger("MessageCode", messageCode);
    message->SetString("MessageText", "");
    message->SetString("EventType", eventType);
    message->SetBoolean("FilterOut", false);
    return message;
}

IQZDataPtr DetectorClass(const char* className, const char* category, const char* displayName) {
    IQZDataPtr record = CreateQZData();
    record->SetBoolean("Supported", true);
    record->SetString("DetectorClass", className);
    record->SetInteger("DetectorVersion", 0x10000);
    record->SetString("Category", category);
    record->SetString("DetectorClassType", "ctOnBoardCamera");
    record->SetString("LocationType", "ltOnBoard");
    IQZDataPtr messages = record->SetNewQZData("EventMessages");
    messages->AddQZData(EventMessage(2, -1, "etAlarm"));
    messages->AddQZData(EventMessage(1, -1, "etSignal"));
    if (*displayName) record->SetString("ClassDisplayName", displayName);
    return record;
}

IQZDataPtr ActionClass(const char* className, const char* category) {
    IQZDataPtr record = CreateQZData();
    record->SetString("ActionClass", className);
    record->SetInteger("ActionVersion", 0x10000);
    if (*category) record->SetString("Category", category);
    return record;
}

IQZDataPtr GUIDs(std::initializer_list<TGUID> ids) {
    IQZDataPtr list = CreateQZData();
    for (const auto& id : ids) list->AddGUID(id);
    return list;
}

} // namespace

IQZDataPtr TQZTestDetector::Build() const {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("DetectorID", DetectorID);
    record->SetString("DisplayName", DisplayName);
    record->SetString("Description", DisplayName + " (server)");
    record->SetBoolean("Enabled", Enabled);
    record->SetBoolean("Supported", true);
    record->SetString("DetectorClass", DetectorClass);
    record->SetInteger("DetectorVersion", 0x10002);
    if (!Category.empty()) record->SetString("Category", Category);
    record->SetString("DetectorClassType", ClassType);
    record->SetString("LocationType", LocationType);
    IQZDataPtr messages = record->SetNewQZData("EventMessages");
    messages->AddQZData(EventMessage(1, -1, "etSignal"));
    if (!State.empty()) record->SetString("State", State);
    record->SetQZData("Partitions", GUIDs({kQZTestPartitionID1}));
    record->SetGUID("DeviceID", DeviceID);
    record->SetGUID("CameraID", CameraID);
    if (!ClassDisplayName.empty()) record->SetString("ClassDisplayName", ClassDisplayName);
    if (!ClassDescription.empty()) record->SetString("ClassDescription", ClassDescription);
    return record;
}

TQZTestAlarms::TQZTestAlarms()
    : m_detectors(DefaultDetectors()),
      m_partitions({PartitionRecord(kQZTestPartitionID1, "Entrance", true),
                    PartitionRecord(kQZTestPartitionID2, "Yard", false)}),
      m_actions(DefaultActions()) {}

std::vector<IQZDataPtr> TQZTestAlarms::DefaultDetectors() {
    TQZTestDetector lpr{kQZTestLPRDetectorID, "Gate plates", "AlarmDetectorLPR", "dcVehicle", "adsOnline"};
    lpr.ClassDisplayName = "Server's own LPR text";
    TQZTestDetector custom{kQZTestCustomDetectorID, "Fence", "AlarmDetectorFenceX", "dcObject", "adsSignal"};
    custom.ClassDisplayName = "Fence sensor";
    custom.ClassDescription = "A fence sensor of the server";
    custom.LocationType = "ltSystem";
    custom.ClassType = "ctSystemCamera";
    TQZTestDetector motion{kQZTestMotionDetectorID, "Hall motion", "AlarmDetectorMotion", "", ""};
    return {lpr.Build(), custom.Build(), motion.Build()};
}

IQZDataPtr TQZTestAlarms::PartitionRecord(const TGUID& id, const std::string& name, bool armed) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("PartitionID", id);
    record->SetString("DisplayName", name);
    record->SetString("Description", name + " partition");
    record->SetBoolean("Enabled", true);
    record->SetBoolean("Armed", armed);
    record->SetQZData("Actions", GUIDs({kQZTestSMSActionID}));
    record->SetQZData("NotifyUserIDs", GUIDs({kQZTestServerAdminUserID}));
    record->SetQZData("NotifyRoleIDs", GUIDs({}));
    return record;
}

std::vector<IQZDataPtr> TQZTestAlarms::DefaultActions() {
    IQZDataPtr sms = CreateQZData();
    sms->SetGUID("ActionID", kQZTestSMSActionID);
    sms->SetString("DisplayName", "Text the guard");
    sms->SetString("Description", "");
    sms->SetBoolean("Enabled", true);
    sms->SetString("ActionClass", "SendSMS");
    sms->SetInteger("ActionVersion", 0x10000);
    sms->SetBoolean("Valid", true);
    sms->SetInteger("LiveReferences", 1);
    sms->SetInteger("AllReferences", 2);
    sms->SetString("Mode", "smSpecifiedServers");
    sms->SetQZData("ServerIDs", GUIDs({kQZTestAlarmServerID}));

    IQZDataPtr mail = CreateQZData();
    mail->SetGUID("ActionID", kQZTestMailActionID);
    mail->SetString("DisplayName", "Mail the office");
    mail->SetBoolean("Enabled", false);
    mail->SetString("ActionClass", "SendEmail");
    mail->SetBoolean("Valid", true);
    IQZDataPtr servers = mail->SetNewQZData("Servers");
    servers->SetString("Mode", "smMasterOnly");
    servers->SetQZData("ServerIDs", GUIDs({kQZTestAlarmServerID}));
    return {sms, mail};
}

void TQZTestAlarms::Register(TQZTestServer& server) {
    for (const char* proc : {"GetServerDetectorClasses", "GetDetectorClasses", "GetActionClasses", "GetDetectors",
                             "GetPartitions", "GetActions", "EnableDetectors", "EnablePartitions", "EnableActions",
                             "AcknowledgeEvents"})
        server.RegisterProcedure("AlarmManager", proc,
                                 [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
}

IQZDataPtr TQZTestAlarms::ListAnswer(const std::vector<IQZDataPtr>& records, const char* idName) {
    IQZDataPtr answer = CreateQZData();
    for (const auto& record : records) answer->SetQZData(GUIDToName(record->GetGUIDOrNull(idName)), record);
    return answer;
}

IQZDataPtr TQZTestAlarms::Handle(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    m_calls.emplace_back(procName, copy);
    if (m_refused.count(procName)) throw QZException("Refused by the test server (%s).", {procName});
    if (procName == "GetServerDetectorClasses") {
        IQZDataPtr answer = CreateQZData();
        IQZDataPtr list = answer->SetNewQZData("ServerDetectorClasses");
        list->AddQZData(DetectorClass("AlarmDetectorLPR", "dcVehicle", ""));
        return answer;
    }
    if (procName == "GetDetectorClasses") {
        IQZDataPtr answer = CreateQZData();
        answer->AddQZData(DetectorClass("AlarmDetectorLPR", "dcVehicle", "Server's own LPR text"));
        answer->AddQZData(DetectorClass("AlarmDetectorFenceX", "", "Fence sensor"));
        return answer;
    }
    if (procName == "GetActionClasses") {
        IQZDataPtr answer = CreateQZData();
        answer->AddQZData(ActionClass("SendSMS", "acMobile"));
        answer->AddQZData(ActionClass("PageTheMoon", ""));
        return answer;
    }
    // The server compresses the answer itself when the call asks for it.
    if (procName == "GetDetectors") return ListAnswer(m_detectors, "DetectorID");
    if (procName == "GetPartitions") return ListAnswer(m_partitions, "PartitionID");
    if (procName == "GetActions") return ListAnswer(m_actions, "ActionID");
    return CreateQZData(); // enable and acknowledge calls: recorded, nothing answered
}

std::vector<IQZDataPtr> TQZTestAlarms::Detectors() {
    std::lock_guard guard(m_lock);
    return m_detectors;
}

void TQZTestAlarms::SetDetectors(std::vector<IQZDataPtr> records) {
    std::lock_guard guard(m_lock);
    m_detectors = std::move(records);
}

void TQZTestAlarms::SetPartitions(std::vector<IQZDataPtr> records) {
    std::lock_guard guard(m_lock);
    m_partitions = std::move(records);
}

void TQZTestAlarms::SetActions(std::vector<IQZDataPtr> records) {
    std::lock_guard guard(m_lock);
    m_actions = std::move(records);
}

void TQZTestAlarms::SetRefusedProcedures(std::set<std::string> procNames) {
    std::lock_guard guard(m_lock);
    m_refused = std::move(procNames);
}

std::vector<std::pair<std::string, IQZDataPtr>> TQZTestAlarms::Calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
}

std::vector<IQZDataPtr> TQZTestAlarms::CallsOf(const std::string& procName) {
    std::vector<IQZDataPtr> result;
    for (const auto& [name, data] : Calls())
        if (name == procName) result.push_back(data);
    return result;
}
