/*
 * Builds fixed test records for device-backed alarm kinds: stored detector configurations by class
 * name, one multi I/O action with its class descriptor, and a server answer listing an I/O
 * sub-device. The builders keep no state and make a fresh tree on each call, so a test may edit
 * one result without changing the next. The records refer to each other by shared IDs: the multi
 * I/O detector configuration and the action both name kTestRelayBoxID, and the input counter
 * points at another kind detector. Changing such an ID or a class string in one place breaks the
 * match in the others.
 */
#include "testserver/QZTestAlarmsServerKinds.h"

#include "testserver/QZTestAccessories.h"
#include "testserver/QZTestAlarms.h"

namespace {

// Entries are unnamed and keep the order of the arguments, duplicates included; no arguments give
// an empty list, not null.
IQZDataPtr GUIDList(std::initializer_list<TGUID> ids) {
    IQZDataPtr list = CreateQZData();
    for (const TGUID& id : ids)
        list->AddGUID(id);
    return list;
}

IQZDataPtr IntegerList(std::initializer_list<int32_t> values) {
    IQZDataPtr list = CreateQZData();
    for (int32_t value : values)
        list->AddInteger(value);
    return list;
}

// The entry is appended first and filled through the pointer that AddNewQZData hands back, so the
// values land in the list's own record.
void AddEntry(const IQZDataPtr& list, const char* idKey, const TGUID& id, const IQZDataPtr& values,
              const char* valuesKey) {
    IQZDataPtr entry;
    list->AddNewQZData(entry);
    entry->SetGUID(idKey, id);
    entry->SetQZData(valuesKey, values);
}

} // namespace

// The class name is matched exactly, letter case included. A class without a branch here gives
// null rather than an empty tree, so a caller can tell "no stored configuration" from an empty one
// and must check before use.
IQZDataPtr ServerKindStoredConfig(const std::string& detectorClass) {
    IQZDataPtr config = CreateQZData();
    if (detectorClass == "AlarmDetectorCameraAvailability") {
        // The lost list names kQZTestLostCameraID, which "AllCameras" does not, so the two lists
        // differ by one camera.
        config->SetQZData("LostCameras", GUIDList({kQZTestKindCameraID, kQZTestLostCameraID}));
        config->SetQZData("AllCameras", GUIDList({kQZTestKindCameraID}));
    } else if (detectorClass == "AlarmDetectorLicensePlateRecognition") {
        config->SetQZData("EnabledCameras", GUIDList({kQZTestForeignKindCameraID}));
    } else if (detectorClass == "AlarmDetectorIO") {
        config->SetNewQZData("InnerCFG")->SetQZData("Inputs", IntegerList({0}));
    } else if (detectorClass == "AlarmDetectorInputCounter") {
        // 16 is a position counted from 0 in TQZTestAlarms::KindDetectorClasses; inserting or
        // moving a class before it makes this ID name another detector.
        config->SetGUID("InputDetectorID", TestKindDetectorID(16)); // the device-input kind detector
        // 5500 ms is 5.5 s, so a reader that rounds to whole seconds changes it, while the 3000
        // below is exactly 3 s.
        config->SetInteger("RestoreTimeoutInMS", 5500);
        config->SetGUID("SecondaryDetectorID", kQZTestDeletedDetectorID);
        config->SetInteger("SecondaryIgnoringTimeInMS", 3000);
    } else if (detectorClass == "AlarmDetectorLoop") {
        config->SetNewQZData("Lane")->SetInteger("LogicalLaneNumber", 2);
        config->SetInteger("MinDistanceInM", 5);
        config->SetInteger("MaxDistanceInM", 40);
        IQZDataPtr speed = config->SetNewQZData("SpeedLimit");
        speed->SetBoolean("Enabled", true);
        speed->SetInteger("SpeedLimitInKMPH", 60);
        config->SetBoolean("RearLP", true);
    } else if (detectorClass == "AlarmDetectorTCPEventReceiver") {
        config->SetString("Source", "10.0.0.5:9100");
    } else if (detectorClass == "AlaramDetectorFaceTracker") {
        config->SetInteger("PathSelect", 250);
        config->SetBoolean("LimitSpeed", true);
        config->SetInteger("LimitSpeedFPS", 45);
        config->SetInteger("FaceSearchLevelMin", 2);
        config->SetInteger("FaceSearchLevelMax", 6);
        IQZDataPtr polygon;
        // "Masks" holds a list of polygons, each a list of points; here one triangle of three
        // corners, its closing edge implied as the first point is not repeated.
        config->SetNewQZData("Masks")->AddNewQZData(polygon);
        for (const auto& [x, y] : {std::pair{1000, 1000}, std::pair{4000, 1000}, std::pair{2500, 3000}}) {
            IQZDataPtr point;
            polygon->AddNewQZData(point);
            point->SetInteger("X", x);
            point->SetInteger("Y", y);
        }
    } else if (detectorClass == "AlarmDetectorMultiIOInput") {
        IQZDataPtr modules = config->SetNewQZData("Modules");
        // Inputs are grouped per module: the relay box has input 1, the gate module input 0, so a
        // number means something only together with its module ID.
        AddEntry(modules, "MultiIOModuleID", kTestRelayBoxID, IntegerList({1}), "Inputs");
        AddEntry(modules, "MultiIOModuleID", kTestGateIOID, IntegerList({0}), "Inputs");
        config->SetString("Note", "kept");
    } else {
        return nullptr;
    }
    return config;
}

// The class, version and category here must agree with MultiIOKindActionClass, which describes the
// same class.
IQZDataPtr MultiIOKindAction() {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("ActionID", kQZTestKindMultiIOActionID);
    record->SetString("DisplayName", "Open the gate");
    record->SetString("Description", "");
    record->SetBoolean("Enabled", true);
    record->SetString("ActionClass", "QuorvaneMultiIO");
    record->SetInteger("ActionVersion", 0x10000);
    record->SetString("Category", "acServer"); // its class's, as the server lists the action
    record->SetBoolean("Valid", true);
    IQZDataPtr servers = record->SetNewQZData("Servers");
    servers->SetString("Mode", "smAllServers");
    // Present but empty, since "smAllServers" singles out no server.
    servers->SetNewQZData("ServerIDs");
    IQZDataPtr config = record->SetNewQZData("Config");
    config->SetGUID("MultiIOModuleID", kTestRelayBoxID);
    IQZDataPtr outputs = config->SetNewQZData("Outputs");
    // Outputs are stored by name, unlike the detector configuration's inputs, which are numbers.
    outputs->AddString("DO2");
    return record;
}

IQZDataPtr MultiIOKindActionClass() {
    IQZDataPtr record = CreateQZData();
    record->SetString("ActionClass", "QuorvaneMultiIO");
    record->SetInteger("ActionVersion", 0x10000);
    record->SetString("Category", "acServer");
    return record;
}

// The handler ignores the request and captures nothing, so it depends on no object's lifetime and
// answers every call with the same one device and its two enabled outputs.
void RegisterIOSubDevices(TQZTestServer& server) {
    server.RegisterProcedure("IOSubDeviceManager", "GetIOSubDeviceList", [](const IQZDataPtr&) {
        IQZDataPtr answer = CreateQZData();
        IQZDataPtr device;
        answer->SetNewQZData("IOSubDevices")->AddNewQZData(device);
        device->SetGUID("SubDeviceID", kQZTestIOSubDeviceID);
        device->SetString("DeviceName", "Dome I/O");
        device->SetString("Description", "Outputs of the dome camera");
        device->SetBoolean("Enabled", true);
        IQZDataPtr outputs = device->SetNewQZData("Outputs");
        for (const char* name : {"Relay 1", "Relay 2"}) {
            IQZDataPtr output;
            outputs->AddNewQZData(output);
            output->SetBoolean("Enabled", true);
            output->SetString("FactoryName", name);
            output->SetString("Description", "");
        }
        return answer;
    });
}
