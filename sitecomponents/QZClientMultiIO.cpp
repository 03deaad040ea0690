/*
 * Turns the servers' multi-IO module records into objects, writes them back, and compares and
 * copies them. The constructor of a module reads its record first and then asks the server named
 * in it for its COM ports, through the connection that the installed site source returns. Equals
 * and Assign work on two modules, so that an edited one can be checked against a copy or restored
 * from it. The parts shared by all serial accessories sit in the base class, and each module
 * method adds its own ID and lists to them.
 */
#include "sitecomponents/QZClientMultiIO.h"

#include <algorithm>
#include <utility>

#include "comm/QZSiteConnection.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"

std::string IOSignalTypeText(int32_t type) {
    return type == iotSignal ? "Signal" : "Impulse";
}

std::string IOBooleanText(bool value) {
    return value ? "Yes" : "No";
}

namespace {
// Made on first use, so a source can be installed from another file's static initialisation. The
// setter and the reader work on this one object without a lock.
TQZAccessorySiteSource& MultiIOSource() {
    static TQZAccessorySiteSource source;
    return source;
}
} // namespace

std::vector<IQZDataPtr> AccessoryRecordsOf(const IQZDataPtr& list) {
    std::vector<IQZDataPtr> records;
    if (!list) return records;
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        // Items of another type are skipped, so an index in the result can be lower than the
        // item's index in the list.
        if (list->GetDataTypeByIndex(i) != dtQZData) continue;
        records.push_back(list->GetQZDataByIndex(i));
    }
    return records;
}

void TQZClientIOInput::LoadFromQZData(const IQZDataPtr& data) {
    Enabled = data->GetBoolean("Enabled", false);
    FactoryName = data->GetString("FactoryName", "");
    Description = data->GetString("Description", "");
}

void TQZClientIOOutput::LoadFromQZData(const IQZDataPtr& data) {
    Type = data->GetEnumSafeVar("Type", TypeInfo_TQZIOSignalType, iotImpulse);
    Enabled = data->GetBoolean("Enabled", false);
    Interval = std::max(1, data->GetInteger("Interval", 100));
    Description = data->GetString("Description", "");
    FactoryName = data->GetString("FactoryName", "");
}

IQZDataPtr TQZClientIOOutput::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Enabled", Enabled);
    data->SetString("FactoryName", FactoryName);
    data->SetString("Description", Description);
    data->SetInteger("Interval", Interval);
    data->SetEnum("Type", TypeInfo_TQZIOSignalType, Type);
    return data;
}

// Compares the same five fields that SaveToQZData writes. A new saved field has to be added here
// too, or a change to it goes unnoticed.
bool TQZClientIOOutput::Equals(const TQZClientIOOutput& other) const {
    return Type == other.Type && Enabled == other.Enabled && Interval == other.Interval &&
           Description == other.Description && FactoryName == other.FactoryName;
}

void TQZClientSerialDevice::LoadAvailableCOMPorts() {
    try {
        const IQZSiteConnectionPtr site = PortSite();
        // Thrown inside the try block, so a missing connection ends in the log just like a failed
        // call.
        if (!site) throw EQZSiteConnection("No site connection for the COM port query.");
        const IQZDataPtr answer = site->CallServerComponentProc(
            ServerID, PortComponent(), kGetAvailableCOMPortsProc, nullptr, kAccessoryCallTimeout);
        // Gathered in a local list and moved over only at the end, so an exception halfway leaves
        // the previous ports whole. An answer in which no "COMPorts" is found is no failure: it
        // empties the list.
        std::vector<std::string> ports;
        if (const IQZDataPtr list = FindQZData(answer, "COMPorts"))
            for (int32_t i = 0; i < list->GetCount(); ++i)
                ports.push_back(list->GetStringByIndex(i));
        AvailableCOMPorts = std::move(ports);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZClientSerialDevice::LoadCommon(const IQZDataPtr& record) {
    ServerID = record->GetGUIDOrNull("ServerID");
    COMPort = record->GetString("COMPort", kDefaultCOMPort);
    DisplayName = record->GetString("DisplayName", "");
    Description = record->GetString("Description", "");
}

// The module ID is compared here through the virtual getter, but AssignCommon does not copy it, so
// each derived Assign has to.
bool TQZClientSerialDevice::SameCommon(const TQZClientSerialDevice& other) const {
    return COMPort == other.COMPort && GetModuleID() == other.GetModuleID() && ServerID == other.ServerID &&
           DisplayName == other.DisplayName && Description == other.Description;
}

void TQZClientSerialDevice::AssignCommon(const TQZClientSerialDevice& other) {
    COMPort = other.COMPort;
    ServerID = other.ServerID;
    DisplayName = other.DisplayName;
    Description = other.Description;
}

TQZAccessorySiteSource SetMultiIOSiteSource(TQZAccessorySiteSource source) {
    // Returns the replaced source so that a caller can put it back later.
    return std::exchange(MultiIOSource(), std::move(source));
}

IQZSiteConnectionPtr MultiIOSiteConnection() {
    return MultiIOSource() ? MultiIOSource()() : nullptr;
}

// Without a record the defaults stay and no server is asked. The record is read first because the
// port query needs its ServerID. Virtual calls made during construction resolve to this class, so
// overrides in a derived class would not take part.
TQZClientIODevice::TQZClientIODevice(const IQZDataPtr& record) {
    if (!record) return;
    LoadFromQZData(record);
    LoadAvailableCOMPorts();
}

TQZClientIOInput TQZClientIODevice::GetInput(int32_t index) const {
    // The sign is tested before the cast, since -1 as size_t would be a huge index.
    if (index < 0 || index >= GetInputCount()) throw EMultiIOManager("Input not found");
    return Inputs[size_t(index)];
}

TQZClientIOOutput TQZClientIODevice::GetOutput(int32_t index) const {
    if (index < 0 || index >= GetOutputCount()) throw EMultiIOManager("Output not found");
    return Outputs[size_t(index)];
}

void TQZClientIODevice::LoadFromQZData(const IQZDataPtr& record) {
    MultiIOModuleID = record->GetGUIDOrNull("MultiIOModuleID");
    LoadCommon(record);
    // Cleared first, so loading a second time replaces the entries instead of appending to them.
    Inputs.clear();
    for (const IQZDataPtr& item : AccessoryRecordsOf(FindQZData(record, "Inputs"))) {
        TQZClientIOInput input;
        input.LoadFromQZData(item);
        Inputs.push_back(std::move(input));
    }
    Outputs.clear();
    for (const IQZDataPtr& item : AccessoryRecordsOf(FindQZData(record, "Outputs"))) {
        TQZClientIOOutput output;
        output.LoadFromQZData(item);
        Outputs.push_back(std::move(output));
    }
}

// Because inputs are left out, a module loaded from this record has none. If the original had 8
// inputs, Equals between the two gives false on 8 against 0.
IQZDataPtr TQZClientIODevice::SaveToQZData() const {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("ServerID", ServerID);
    record->SetGUID("MultiIOModuleID", MultiIOModuleID);
    record->SetString("COMPort", COMPort);
    record->SetString("DisplayName", DisplayName);
    record->SetString("Description", Description);
    const IQZDataPtr outputs = record->SetNewQZData("Outputs");
    for (const TQZClientIOOutput& output : Outputs)
        outputs->AddQZData(output.SaveToQZData());
    return record;
}

bool TQZClientIODevice::Equals(const TQZClientSerialDevice& other) const {
    const auto* module = dynamic_cast<const TQZClientIODevice*>(&other);
    // Inputs are compared by number only, so a different input description does not count as a
    // change. The equal output counts also keep the index of the loop below within both lists.
    if (!module || !SameCommon(other) || Inputs.size() != module->Inputs.size() ||
        Outputs.size() != module->Outputs.size())
        return false;
    for (size_t i = 0; i < Outputs.size(); ++i)
        if (!Outputs[i].Equals(module->Outputs[i])) return false;
    return true;
}

void TQZClientIODevice::Assign(const TQZClientSerialDevice& other) {
    const auto* module = dynamic_cast<const TQZClientIODevice*>(&other);
    if (!module) return;
    AssignCommon(other);
    // Copied here because AssignCommon leaves the ID out; without it Equals would still report a
    // difference after Assign.
    MultiIOModuleID = module->MultiIOModuleID;
    Inputs = module->Inputs;
    Outputs = module->Outputs;
}
