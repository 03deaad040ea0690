/*
 * Answers the "MultiIOManager" and "TrafficLoggerMgr" calls from two record lists kept in memory.
 * The constructor fills the lists, Register binds each procedure name to Handle together with a
 * server index, and Handle logs the request, applies the failure knobs and then reads or changes
 * the list. Servers registered on one object share its lists, so a record added through one is
 * seen through the others; the index matters only for the COM ports and the failures. One mutex
 * guards the lists, the request log and the failure set.
 */
#include "testserver/QZTestAccessories.h"

#include <algorithm>

#include "foundation/QZExceptions.h"
#include "foundation/QZFormat.h"

namespace {
constexpr char kMultiIO[] = "MultiIOManager";
constexpr char kLoggers[] = "TrafficLoggerMgr";

// The round trip through bytes gives a copy that shares no nested data with its source. Null stays
// null, so Handle can also log a call that came without data.
IQZDataPtr CopyAccessoryData(const IQZDataPtr& data) {
    return data ? CreateQZDataFromBytes(data->SaveToBytes()) : nullptr;
}

// A null port leaves "COMPort" out of the record, which differs from storing an empty text; "Old
// panel" is built that way.
IQZDataPtr NewModule(const TGUID& id, const TGUID& serverID, const char* port, const char* name,
                     const char* description) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("MultiIOModuleID", id);
    record->SetGUID("ServerID", serverID);
    if (port) record->SetString("COMPort", port);
    record->SetString("DisplayName", name);
    record->SetString("Description", description);
    return record;
}

// Callers create no "Inputs" list first: the function relies on GetQZData to supply one.
// AddNewQZData hands the new entry back through its argument, so the fields set afterwards belong
// to the entry in the list.
void AddInput(const IQZDataPtr& record, bool enabled, const std::string& factoryName,
              const std::string& description) {
    IQZDataPtr input;
    record->GetQZData("Inputs")->AddNewQZData(input);
    input->SetBoolean("Enabled", enabled);
    input->SetString("FactoryName", factoryName);
    input->SetString("Description", description);
}

// Returns the entry so that the caller can chain the one field in which outputs differ, as in the
// siren's "Interval" of 250 or the lamp's "Type".
IQZDataPtr AddOutput(const IQZDataPtr& record, bool enabled, const std::string& factoryName,
                     const std::string& description) {
    IQZDataPtr output;
    record->GetQZData("Outputs")->AddNewQZData(output);
    output->SetBoolean("Enabled", enabled);
    output->SetString("FactoryName", factoryName);
    output->SetString("Description", description);
    return output;
}

// A null baudRate leaves "BaudRate" out. The description is derived from the name: "Main road"
// gives "Main road counting loops".
IQZDataPtr NewLogger(const TGUID& id, const TGUID& serverID, const char* port, const char* name,
                     const char* baudRate) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("TrafficLoggerModuleID", id);
    record->SetGUID("ServerID", serverID);
    record->SetString("COMPort", port);
    record->SetString("DisplayName", name);
    record->SetString("Description", std::string(name) + " counting loops");
    if (baudRate) record->SetString("BaudRate", baudRate);
    return record;
}
} // namespace

// COM3 is reported by servers 0 and 1 alike, so a port name identifies a port only together with
// its server. The function uses no members, so Handle can call it while holding the lock.
std::vector<std::string> TQZTestAccessories::PortsOfServer(int32_t serverIndex) {
    switch (serverIndex) {
    case 0:
        return {"COM1", "COM2", "COM3"};
    case 1:
        return {"COM3", "COM4", "COM5"};
    default:
        return {"COM1"};
    }
}

TQZTestAccessories::TQZTestAccessories(std::vector<TGUID> serverIDs) : m_serverIDs(std::move(serverIDs)) {
    const TGUID first = m_serverIDs.empty() ? GUID_NULL : m_serverIDs[0];
    // With one server the second server's fixtures move to the first. "Gate IO" then names COM4,
    // which server 0 does not report, while the COM3 of "Side road" is still among its ports.
    const TGUID second = m_serverIDs.size() > 1 ? m_serverIDs[1] : first;

    IQZDataPtr relay = NewModule(kTestRelayBoxID, first, "COM2", "Relay box", "Doors of the hall");
    AddInput(relay, true, "DI1", "Door contact");
    AddInput(relay, false, "DI2", "Spare");
    AddOutput(relay, true, "DO1", "Siren")->SetInteger("Interval", 250);
    AddOutput(relay, true, "DO2", "Lamp")->SetString("Type", "iotSignal");
    m_modules.push_back(relay);

    IQZDataPtr gate = NewModule(kTestGateIOID, second, "COM4", "Gate IO", "Yard gate");
    AddInput(gate, true, "IN1", "Loop");
    AddOutput(gate, true, "OUT1", "Gate opener")->SetInteger("Interval", 0);
    AddOutput(gate, false, "OUT2", "Barrier")->SetString("Type", "iotBlinking");
    m_modules.push_back(gate);

    m_modules.push_back(NewModule(kTestOldPanelID, first, nullptr, "Old panel", "No port stored"));
    IQZDataPtr barrier =
        NewModule(kTestBarrierIOID, second, "COM9", "Barrier IO", "On a port the server lost");
    AddOutput(barrier, false, "B1", "Barrier")->SetInteger("Interval", 500);
    m_modules.push_back(barrier);

    m_loggers.push_back(NewLogger(kTestMainRoadLoggerID, first, "COM2", "Main road", "br57600"));
    m_loggers.push_back(NewLogger(kTestSideRoadLoggerID, second, "COM3", "Side road", nullptr));
    m_loggers.push_back(
        NewLogger(kTestGhostLoggerID, kTestUnknownServerID, "COM1", "Ghost logger", "br9600"));
}

// The handlers capture this, so the object must outlive their use by the server. Each one owns a
// copy of its procedure name. "GetAvailableCOMPorts" is registered for both components, and as the
// failure key includes the component, one can fail while the other answers.
void TQZTestAccessories::Register(TQZTestServer& server, int32_t serverIndex) {
    for (const char* proc : {"GetMultiIOModules", "AddMultiIOModule", "ModifyMultiIOModule",
                             "DeleteMultiIOModules", "GetAvailableCOMPorts"})
        server.RegisterProcedure(kMultiIO, proc,
                                 [this, serverIndex, name = std::string(proc)](const IQZDataPtr& data) {
                                     return Handle(kMultiIO, name, serverIndex, data);
                                 });
    for (const char* proc : {"GetTrafficLoggerModules", "AddTrafficLoggerModule", "ModifyTrafficLoggerModule",
                             "DeleteTrafficLoggerModules", "GetAvailableCOMPorts"})
        server.RegisterProcedure(kLoggers, proc,
                                 [this, serverIndex, name = std::string(proc)](const IQZDataPtr& data) {
                                     return Handle(kLoggers, name, serverIndex, data);
                                 });
}

// Returns the live list, not a copy, so the caller must hold m_lock as long as it uses the
// reference. A name other than kMultiIO selects the loggers.
std::vector<IQZDataPtr>& TQZTestAccessories::ListOf(const std::string& component) {
    return component == kMultiIO ? m_modules : m_loggers;
}

std::string TQZTestAccessories::IDKey(const std::string& component) const {
    return component == kMultiIO ? "MultiIOModuleID" : "TrafficLoggerModuleID";
}

IQZDataPtr TQZTestAccessories::Handle(const std::string& component, const std::string& procName,
                                      int32_t serverIndex, const IQZDataPtr& data) {
    // Held for the whole call: the search for a record and the change that follows must not be
    // split by a call arriving on another server.
    std::lock_guard<std::mutex> guard(m_lock);
    // Logged before the failure check, so calls that are made to fail, or are refused further
    // down, still show up in Requests and CallCount.
    m_requests.emplace_back(component + "." + procName, CopyAccessoryData(data));
    if (m_failing.count({component + "." + procName, -1}) ||
        m_failing.count({component + "." + procName, serverIndex}))
        throw QZException(Format("%s.%s failed.", {component, procName}));

    std::vector<IQZDataPtr>& list = ListOf(component);
    const std::string idKey = IDKey(component);
    // Gives an iterator into the live list, valid only until the list is changed. A null ID finds
    // nothing, because Add refuses such records and the fixtures have fixed IDs.
    const auto find = [&](const TGUID& id) {
        return std::find_if(list.begin(), list.end(),
                            [&](const IQZDataPtr& r) { return r->GetGUIDOrNull(idKey) == id; });
    };
    IQZDataPtr answer = CreateQZData();
    // Exact names are tested first, then prefixes, so that "AddMultiIOModule" and
    // "AddTrafficLoggerModule" share one branch and differ only in list and ID key.
    if (procName == "GetAvailableCOMPorts") {
        answer->SetNewQZData("COMPorts")->AddStrings(PortsOfServer(serverIndex));
    } else if (procName == "GetMultiIOModules") {
        // Modules go straight into the answer, while loggers are wrapped in a "Modules" list; the
        // two answers are not interchangeable.
        for (const IQZDataPtr& record : list)
            answer->AddQZData(CopyAccessoryData(record));
    } else if (procName == "GetTrafficLoggerModules") {
        const IQZDataPtr modules = answer->SetNewQZData("Modules");
        for (const IQZDataPtr& record : list)
            modules->AddQZData(CopyAccessoryData(record));
    } else if (procName.starts_with("Add")) {
        if (!data) throw QZException("Missing module.");
        const TGUID id = data->GetGUIDOrNull(idKey);
        // Null and duplicate IDs are refused before anything is stored, so an ID names one record
        // at most and find is unambiguous.
        if (IsNullGUID(id) || find(id) != list.end()) throw QZException("Invalid module ID.");
        IQZDataPtr record = CopyAccessoryData(data);
        if (component == kMultiIO) {
            // The new module gets "Input 1", "Output 1", "Input 2" and "Output 2", all disabled
            // and without a description. They go into the stored copy only; the caller sees them
            // with its next read.
            for (int32_t i = 1; i <= 2; ++i) {
                AddInput(record, false, "Input " + std::to_string(i), "");
                AddOutput(record, false, "Output " + std::to_string(i), "");
            }
        }
        list.push_back(record);
    } else if (procName.starts_with("Modify")) {
        if (!data) throw QZException("Missing module.");
        const auto it = find(data->GetGUIDOrNull(idKey));
        if (it == list.end()) throw QZException("Module not found.");
        IQZDataPtr record = CopyAccessoryData(data);
        // The sent record replaces the stored one as a whole, so a field or output it leaves out
        // is gone. Only a module's stored inputs are carried over; a module stored without
        // "Inputs" takes those that were sent.
        if (component == kMultiIO && (*it)->Exists("Inputs"))
            record->SetQZData("Inputs", CopyAccessoryData((*it)->GetAsQZData("Inputs")));
        *it = record;
    } else if (procName.starts_with("Delete")) {
        if (!data || !data->Exists("DeleteItems")) throw QZException("Missing DeleteItems.");
        // The search is repeated for each ID because erase invalidates iterators. Unknown IDs are
        // skipped, so deleting a record twice is no error.
        for (const TGUID& id : data->GetAsQZData("DeleteItems")->GetGUIDs()) {
            const auto it = find(id);
            if (it != list.end()) list.erase(it);
        }
    }
    // Changing calls return an empty record; their effect is seen through a later read.
    return answer;
}

std::vector<IQZDataPtr> TQZTestAccessories::Modules() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<IQZDataPtr> copies;
    for (const IQZDataPtr& record : m_modules)
        copies.push_back(CopyAccessoryData(record));
    return copies;
}

std::vector<IQZDataPtr> TQZTestAccessories::Loggers() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<IQZDataPtr> copies;
    for (const IQZDataPtr& record : m_loggers)
        copies.push_back(CopyAccessoryData(record));
    return copies;
}

// Takes no lock itself: Modules locks m_lock, and a std::mutex must not be locked twice by the
// same thread.
IQZDataPtr TQZTestAccessories::Module(const TGUID& id) {
    for (const IQZDataPtr& record : Modules())
        if (record->GetGUIDOrNull("MultiIOModuleID") == id) return record;
    return nullptr;
}

IQZDataPtr TQZTestAccessories::Logger(const TGUID& id) {
    for (const IQZDataPtr& record : Loggers())
        if (record->GetGUIDOrNull("TrafficLoggerModuleID") == id) return record;
    return nullptr;
}

// The pair of name and index is the key, so -1 and a single server are separate switches. After
// switching on -1 and 1, switching off 1 leaves the procedure failing everywhere.
void TQZTestAccessories::SetFailing(const std::string& component, const std::string& procName, bool on,
                                    int32_t serverIndex) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (on)
        m_failing.insert({component + "." + procName, serverIndex});
    else
        m_failing.erase({component + "." + procName, serverIndex});
}

// Returns the logged records themselves, so changing one changes the log. A call without data
// appears as a null entry.
std::vector<IQZDataPtr> TQZTestAccessories::Requests(const std::string& component,
                                                     const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<IQZDataPtr> requests;
    for (const auto& [name, data] : m_requests)
        if (name == component + "." + procName) requests.push_back(data);
    return requests;
}

int32_t TQZTestAccessories::CallCount(const std::string& component, const std::string& procName) {
    return int32_t(Requests(component, procName).size());
}

// Empties only the log; records and failure switches stay, so a test can count calls from a chosen
// point.
void TQZTestAccessories::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
}
