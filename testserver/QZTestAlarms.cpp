/*
 * Plays the alarm side of a server for tests: it keeps detectors, partitions and actions as data
 * trees and answers the "AlarmManager" calls from them. The constructor seeds the stores and fills
 * a table of procedures; Register files each name of that table with the test server, and Handle
 * then records a call, refuses it if told to, and runs its table entry. Handle holds m_lock for
 * the whole call, so the table's entries and their helpers use the stores without locking. The
 * definition calls are written once and set up per kind from a table of names. Records made by the
 * sample builders reach the stores through the constructor or the Add and Set methods.
 */
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestAlarmsServerKinds.h"

#include <algorithm>

#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZExceptions.h"
#include "video/core/QZImage.h"

// Starts every message with an empty "MessageText"; a caller that wants a text sets the key again
// on the result, as EditorServerDetectorClasses does for its plate messages.
IQZDataPtr QZTestEventMessage(int32_t eventCode, int32_t messageCode, const char* eventType) {
    IQZDataPtr message = CreateQZData();
    message->SetInteger("EventCode", eventCode);
    message->SetInteger("MessageCode", messageCode);
    message->SetString("MessageText", "");
    message->SetString("EventType", eventType);
    message->SetBoolean("FilterOut", false);
    return message;
}

namespace {

IQZDataPtr EventMessage(int32_t eventCode, int32_t messageCode, const char* eventType) {
    return QZTestEventMessage(eventCode, messageCode, eventType);
}

// Describes a class as one on board a camera, with an alarm message of code 2 and a signal message
// of code 1. Callers that need a system class or other messages set "DetectorClassType",
// "LocationType" or "EventMessages" again on the result.
IQZDataPtr DetectorClassRecord(const char* className, const char* category, const char* displayName) {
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
    // An empty display name leaves the key out instead of storing an empty text, so a reader can
    // tell that the server has no name of its own for the class. The pointer is read here and must
    // not be null.
    if (*displayName) record->SetString("ClassDisplayName", displayName);
    return record;
}

// An empty category leaves the key out, and the handler that creates actions tests for the key
// before it copies the category. Neither pointer may be null.
IQZDataPtr ActionClass(const char* className, const char* category) {
    IQZDataPtr record = CreateQZData();
    record->SetString("ActionClass", className);
    record->SetInteger("ActionVersion", 0x10000);
    if (*category) record->SetString("Category", category);
    return record;
}

// Appends unnamed items in the order given. GUIDs({}) gives an empty list, not a null one, so the
// key it is stored under still exists.
IQZDataPtr GUIDs(std::initializer_list<TGUID> ids) {
    IQZDataPtr list = CreateQZData();
    for (const auto& id : ids)
        list->AddGUID(id);
    return list;
}

// What the server keeps for itself in every record; no client knows the key.
void AddBookkeeping(IQZData& record) {
    // A client's Modify stores the record it sends in place of the old one, so this subtree
    // outlives an edit only if the client sends the unknown key back.
    IQZDataPtr bookkeeping = record.SetNewQZData("ServerBookkeeping");
    bookkeeping->SetInteger("Revision", 1);
    bookkeeping->SetString("Origin", "test server");
}

// Gives a tree of its own and never null: a null record becomes an empty tree. Handlers call it
// before they set keys such as "State" or "DeviceName", so that these land in the answer and not
// in the store.
IQZDataPtr CopyAlarmRecord(const IQZDataPtr& record) {
    IQZDataPtr copy = CreateQZData();
    if (record) copy->Assign(record);
    return copy;
}

// The GUID items of a nested list (anything else is refused: the client sends nothing else).
std::vector<TGUID> AlarmGUIDItems(const IQZDataPtr& data, const char* name) {
    // Reads the whole list before it returns, so an invalid item throws before the caller has
    // acted on an ID of that list. If the list is not found the loop does not run and the result
    // is empty, which lets an enable request carry just one of its two lists.
    std::vector<TGUID> ids;
    const IQZDataPtr list = FindQZData(data, name);
    for (int32_t i = 0; list && i < list->GetCount(); ++i) {
        if (list->GetDataTypeByIndex(i) != dtGUID)
            throw QZException("Invalid ID list (%s).", {std::string(name)});
        ids.push_back(list->GetGUIDByIndex(i));
    }
    return ids;
}

// One kind of alarm object: the key its records hold their ID under and the names of its six
// definition calls. FillProcedures makes the same six handlers for each entry.
struct TKindProcs {
    const char* IDKey;
    const char* Get;
    const char* Modify;
    const char* Create;
    const char* Enable;
    const char* Duplicate;
    const char* Delete;
};
// The handlers keep references to these entries for as long as they live, so the table has to stay
// at namespace scope. Each ID key must also be one that Store knows, because the handlers use
// Store's result without a null test.
constexpr TKindProcs kKindProcs[] = {
    {"DetectorID", "GetDetector", "ModifyDetector", "CreateDetector", "EnableDetectors", "DuplicateDetectors",
     "DeleteDetectors"},
    {"PartitionID", "GetPartition", "ModifyPartition", "CreatePartition", "EnablePartitions",
     "DuplicatePartitions", "DeletePartitions"},
    {"ActionID", "GetAction", "ModifyAction", "CreateAction", "EnableActions", "DuplicateActions",
     "DeleteActions"},
};

// The SQL action's status, which the server keeps up itself: a client's Modify never replaces it.
constexpr const char* kSQLStatusKeys[] = {"SupportedDrivers", "Connected", "EventsQueueLength",
                                          "DroppedEvents", "CountingSince"};

// One line of a record for the test server's log: "name=value" of every plain item, nested trees in braces.
std::string LogText(const IQZDataPtr& data) {
    // Walks the tree recursively, so an action with a nested configuration comes out as
    // {Enabled=true, Config={Port=25}}. Null gives "{}". It hides nothing by itself: LogActionCall
    // takes the passwords out before it passes a request here.
    std::string text = "{";
    for (int32_t i = 0; data && i < data->GetCount(); ++i) {
        if (i > 0) text += ", ";
        text += data->GetName(i) + "=";
        switch (data->GetDataTypeByIndex(i)) {
        case dtQZData:
            text += LogText(data->GetQZDataByIndex(i));
            break;
        case dtString:
            text += "'" + data->GetStringByIndex(i) + "'";
            break;
        case dtBoolean:
            text += data->GetBooleanByIndex(i) ? "true" : "false";
            break;
        case dtInteger:
            text += std::to_string(data->GetIntegerByIndex(i));
            break;
        case dtInt64:
            text += std::to_string(data->GetInt64ByIndex(i));
            break;
        case dtGUID:
            text += GUIDToName(data->GetGUIDByIndex(i));
            break;
        default:
            // Types without a case, such as times, doubles and raw data, show just that the item
            // is there.
            text += "...";
        }
    }
    return text + "}";
}

// An action's record carries its class's category, as the server lists it.
IQZDataPtr KindAction(const TGUID& id, const char* name, const char* actionClass, const char* category) {
    // Leaves out "Config", which the caller adds because its keys depend on the action class.
    // "Servers" names all servers, so its "ServerIDs" list is there but empty.
    IQZDataPtr record = CreateQZData();
    record->SetGUID("ActionID", id);
    record->SetString("DisplayName", name);
    record->SetString("Description", "");
    record->SetBoolean("Enabled", true);
    record->SetString("ActionClass", actionClass);
    record->SetInteger("ActionVersion", 0x10000);
    record->SetString("Category", category);
    record->SetBoolean("Valid", true);
    IQZDataPtr servers = record->SetNewQZData("Servers");
    servers->SetString("Mode", "smAllServers");
    servers->SetNewQZData("ServerIDs");
    AddBookkeeping(*record);
    return record;
}

} // namespace

// Turns the plain fields into the record a client would read. Category, state, class display name
// and class description are left out when empty, so that a test can have a record without the key
// rather than one with an empty text.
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
    // With no messages given, the record still gets one: a signal of code 1, as an unnamed item.
    if (EventMessages.empty()) messages->AddQZData(EventMessage(1, -1, "etSignal"));
    // Messages given by the test are filed under their event code as text, so code 2 becomes the
    // item "2". A message without a code goes under "0".
    for (const auto& message : EventMessages)
        messages->SetQZData(std::to_string(message->GetInteger("EventCode", 0)), CopyAlarmRecord(message));
    // A missing "State" has a meaning: GetDetectors then works the state out from "Enabled" when a
    // client asks for states.
    if (!State.empty()) record->SetString("State", State);
    // A built detector starts in the first partition, while one created by a client starts in
    // none.
    record->SetQZData("Partitions", GUIDs({kQZTestPartitionID1}));
    record->SetGUID("DeviceID", DeviceID);
    record->SetGUID("CameraID", CameraID);
    if (!ClassDisplayName.empty()) record->SetString("ClassDisplayName", ClassDisplayName);
    if (!ClassDescription.empty()) record->SetString("ClassDescription", ClassDescription);
    record->SetString("ClassType", ClassType);
    // The empty "Config" is filled by the builders below, which fetch "Parameters" from the
    // finished record and set "Config" in it, so "Parameters" has to exist here.
    record->SetNewQZData("Parameters")->SetNewQZData("Config");
    AddBookkeeping(*record);
    return record;
}

// Seeds the stores and then files the handlers. These capture this, so the object must stay at its
// address and live as long as its handlers may be called.
TQZTestAlarms::TQZTestAlarms()
    : m_detectors(DefaultDetectors()), m_partitions({PartitionRecord(kQZTestPartitionID1, "Entrance", true),
                                                     PartitionRecord(kQZTestPartitionID2, "Yard", false)}),
      m_actions(DefaultActions()), m_subDevices({{kQZTestAlarmSubDeviceID, "I/O board"}}) {
    m_serverDetectorClasses.push_back(DetectorClassRecord("AlarmDetectorLPR", "dcVehicle", ""));
    FillProcedures();
}

// Three detectors that differ in the keys they carry. The first has a display name from the
// server, the second also a description and a system location, and the third has neither category
// nor state, so those keys are missing from its record.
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

// Puts n + 1 into the last byte, so index 0 ends in 1 and index 5, the turn detector, ends in 6.
// Keep n within 0..254: at 255 the cast wraps to 0, and beyond that IDs repeat.
TGUID TestKindDetectorID(int32_t n) {
    return TGUID{0x7E57C1D0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, uint8_t(n + 1)}};
}

// The position in this list fixes the detector's ID through TestKindDetectorID, so add new classes
// at the end. An entry put in between would shift the IDs of those behind it.
std::vector<std::string> TQZTestAlarms::KindDetectorClasses() {
    return {"AlarmDetectorMotion",
            "AlarmDetectorAppear",
            "AlarmDetectorDisappear",
            "AlarmDetectorCover",
            "AlarmDetectorCrowd",
            "AlarmDetectorTurn",
            "AlarmDetectorEntry",
            "AlarmDetectorSpeeding",
            "AlarmDetectorIntelligentMotion",
            "AlarmDetectorDirection",
            "AlarmDetectorUnstopping",
            "AlarmDetectorTripwire",
            "AlarmDetectorPeopleCounter",
            "AlarmDetectorObjectCounter",
            "AlarmDetectorSpeedAndCount",
            "AlarmDetectorTraffic",
            "AlarmDetectorIO",
            "AlarmDetectorCameraAvailability",
            "AlarmDetectorLicensePlateRecognition",
            "AlarmDetectorInputCounter",
            "AlarmDetectorLoop",
            "AlarmDetectorTCPEventReceiver",
            "AlaramDetectorFaceTracker",
            "AlarmDetectorMultiIOInput"};
}

// Holds two masks with different thresholds and shapes, so that a reader which mixes up the masks
// or expects four corners shows it.
IQZDataPtr TQZTestAlarms::KindMotionConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetInteger("ImageScaledown", 3);
    config->SetBoolean("ShutdownAtLowBrightness", true);
    IQZDataPtr data = config->SetNewQZData("InnerCFG")->SetNewQZData("Data");
    data->SetInteger("Width", 99);
    data->SetInteger("Height", 99);
    IQZDataPtr masks = data->SetNewQZData("Masks");
    auto addMask = [&](int32_t threshold, double percent,
                       std::initializer_list<std::pair<int32_t, int32_t>> points) {
        // AddNewQZData appends a new tree to the list and hands it back through its argument. The
        // one handle "point" is therefore set anew for each corner, and the corners already added
        // stay in the polygon.
        IQZDataPtr mask, polygon, point;
        masks->AddNewQZData(mask);
        mask->SetInteger("BlockDeltaThreshold", threshold);
        mask->SetDouble("BlockPercentThreshold", percent);
        mask->SetNewQZData("Areas")->AddNewQZData(polygon);
        for (const auto& [x, y] : points) {
            polygon->AddNewQZData(point);
            point->SetInteger("X", x);
            point->SetInteger("Y", y);
        }
    };
    // A square with sides of 4096 units, and below it a triangle that lies wholly apart from the
    // square.
    addMask(13, 0.05, {{2048, 2048}, {6144, 2048}, {6144, 6144}, {2048, 6144}});
    addMask(63, 0.0375, {{8192, 8192}, {12288, 8192}, {10240, 12288}});
    return config;
}

namespace {

// Adds the points in the order given, and that order matters: neighbours in the list are the ends
// of one segment of a wire or one edge of an area.
void AddPoints(const IQZDataPtr& list, std::initializer_list<std::pair<int32_t, int32_t>> points) {
    for (const auto& [x, y] : points) {
        IQZDataPtr point;
        list->AddNewQZData(point);
        point->SetInteger("X", x);
        point->SetInteger("Y", y);
    }
}

} // namespace

// Asks ServerKindStoredConfig first and tries the classes below only when that gives null. A class
// named in neither place gets an empty tree, not null, so KindDetectors can store the result as it
// comes.
IQZDataPtr TQZTestAlarms::KindStoredConfig(const std::string& detectorClass) {
    if (IQZDataPtr serverKind = ServerKindStoredConfig(detectorClass)) return serverKind;
    IQZDataPtr config = CreateQZData();
    if (detectorClass == "AlarmDetectorDisappear") {
        IQZDataPtr inner = config->SetNewQZData("InnerCFG");
        inner->SetInt64("sum_edge_diff_trsh_d2_", 45);
        inner->SetDouble("tolerance_", 10.0);
        inner->SetInt64("detect_suppression_timespan_ms_", 7000);
        inner->SetInt64("violation_time_ms_", 3000);
    } else if (detectorClass == "AlarmDetectorTurn") {
        IQZDataPtr lines = config->SetNewQZData("InnerCFG")->SetNewQZData("Lines");
        // Each array holds start x, start y, end x and end y. The first line is level at y 2048,
        // the second runs from (2048, 8192) down to (12288, 10240).
        for (const std::array<int32_t, 4>& line : {std::array<int32_t, 4>{1024, 2048, 8192, 2048},
                                                   std::array<int32_t, 4>{2048, 8192, 12288, 10240}}) {
            IQZDataPtr entry;
            lines->AddNewQZData(entry);
            entry->SetInteger("start_virtual_x_", line[0]);
            entry->SetInteger("start_virtual_y_", line[1]);
            entry->SetInteger("end_virtual_x_", line[2]);
            entry->SetInteger("end_virtual_y_", line[3]);
        }
    } else if (detectorClass == "AlarmDetectorDirection") {
        config->SetDouble("Target_deg", 45.0);
        config->SetDouble("Max_delta_deg", 30.0);
        config->SetInteger("Violation_time", 4000);
    } else if (detectorClass == "AlarmDetectorUnstopping") {
        config->SetInteger("LocationX", 4096);
        config->SetInteger("LocationY", 4096);
        config->SetInteger("Stop_time", 9000);
        AddPoints(config->SetNewQZData("Stop_area"),
                  {{8192, 2048}, {12288, 2048}, {12288, 6144}, {8192, 6144}});
        // States the length of "Stop_area" a second time, here four corners. Whoever adds or drops
        // a corner has to change the number too; the same goes for "Coords" in the branches below.
        config->SetInteger("Num_coords", 4);
    } else if (detectorClass == "AlarmDetectorSpeeding") {
        AddPoints(config->SetNewQZData("Coords"), {{1000, 1000}, {2000, 2000}});
        config->SetInteger("Num_coords", 2);
    } else if (detectorClass == "AlarmDetectorTripwire") {
        config->SetBoolean("ShadowElimination", true);
        // Written in lower case, while LiveWireDetectors writes "LeftToRight", so the test data
        // holds both forms.
        config->SetString("Direction", "lefttoright");
        AddPoints(config->SetNewQZData("Coords"), {{2048, 8192}, {8192, 6144}, {14336, 8192}});
        config->SetInteger("Num_coords", 3);
    } else if (detectorClass == "AlarmDetectorPeopleCounter" ||
               detectorClass == "AlarmDetectorObjectCounter") {
        // Both counting classes share this configuration: a level wire of two points at y 6144,
        // with the daily reset set for 6:30.
        AddPoints(config->SetNewQZData("Coords"), {{2048, 6144}, {14336, 6144}});
        config->SetInteger("Num_coords", 2);
        config->SetString("Operation_Mode", "TOPDOWN");
        config->SetBoolean("Reset_enabled", true);
        config->SetInteger("Reset_hour", 6);
        config->SetInteger("Reset_minute", 30);
        config->SetDouble("in_correction", 1.5);
    } else if (detectorClass == "AlarmDetectorSpeedAndCount") {
        IQZDataPtr line;
        // The line has just one coordinate and a sensitivity. The other coordinates are absent, so
        // a reader has to bring its own defaults for them.
        config->SetNewQZData("Lines")->AddNewQZData(line);
        line->SetInteger("X0Virtual", 1000);
        line->SetInteger("Sensitivity", 60);
        config->SetInteger("TimeWindowInSec", 130);
        config->SetInteger("MaxBufferSize", 7);
        config->SetString("Vehicle direction", "Approach");
    }
    return config;
}

// Makes the live data of one turn detector: a record with class and data, filed under the
// detector's ID. Each pair gives a line as start x, start y, end x, end y, and whether it counts
// as good. No lines gives an empty "lines_" list.
IQZDataPtr TQZTestAlarms::KindTurnInfos(const TGUID& detectorID,
                                        const std::vector<std::pair<std::array<int32_t, 4>, bool>>& lines) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorTurn");
    IQZDataPtr data = record->SetNewQZData("Data");
    data->SetBoolean("detect_", true);
    IQZDataPtr list = data->SetNewQZData("lines_");
    for (const auto& [line, good] : lines) {
        IQZDataPtr entry;
        list->AddNewQZData(entry);
        entry->SetBoolean("is_good_", good);
        entry->SetInteger("start_virtual_x_", line[0]);
        entry->SetInteger("start_virtual_y_", line[1]);
        entry->SetInteger("end_virtual_x_", line[2]);
        entry->SetInteger("end_virtual_y_", line[3]);
    }
    // The outer tree is keyed by detector, so a reader finds its record by ID, and one tree can
    // hold the records of several detectors, as in KindMotionInfos.
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(detectorID), record);
    return infos;
}

// The wire and the crossing counts are fixed; the class name and the flags come from the caller.
// The wire's three points make two segments, but the number of flags is not checked against that:
// each one given is stored, in order.
IQZDataPtr TQZTestAlarms::KindTripWireInfos(const TGUID& detectorID, const std::string& detectorClass,
                                            const std::vector<bool>& crossed) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", detectorClass);
    IQZDataPtr data = record->SetNewQZData("Data");
    data->SetString("Direction", "Both");
    AddPoints(data->SetNewQZData("Lines"), {{2048, 8192}, {8192, 6144}, {14336, 8192}});
    IQZDataPtr flags = data->SetNewQZData("Crossed");
    for (bool flag : crossed)
        flags->AddBoolean(flag);
    IQZDataPtr counts = data->SetNewQZData("Crossings");
    // These counts do not follow from the flags: 2 and 5 are reported even when no flag is set.
    counts->SetInteger("RTL", 2);
    counts->SetInteger("LTR", 5);
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(detectorID), record);
    return infos;
}

// Without the figure "Areas" is still there but empty, and the rest of the configuration stays the
// same. The two forms thus differ in that one point.
IQZDataPtr TQZTestAlarms::KindTrafficConfig(bool withFigure) {
    IQZDataPtr config = CreateQZData();
    IQZDataPtr areas = config->SetNewQZData("Areas");
    if (withFigure) {
        IQZDataPtr corners;
        areas->AddNewQZData(corners);
        // The figure is a trapezoid, 6000 units wide at y 13000 and 4000 wide at y 4000.
        AddPoints(corners, {{5000, 13000}, {11000, 13000}, {10000, 4000}, {6000, 4000}});
    }
    config->SetInteger("TimeWindowInSec", 600);
    config->SetBoolean("EnableCategorisation", true);
    auto line = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        IQZDataPtr record = CreateQZData();
        record->SetInteger("X0Virtual", x0);
        record->SetInteger("Y0Virtual", y0);
        record->SetInteger("X1Virtual", x1);
        record->SetInteger("Y1Virtual", y1);
        return record;
    };
    // Two heights per category. For "CategoryA" the loop makes "Line0" at y 11000 and "Line1" at y
    // 10000, both level from x 5000 to 11000.
    const struct {
        const char* Key;
        int32_t Y0, Y1;
    } categories[] = {{"CategoryA", 11000, 10000}, {"CategoryB", 9000, 7500}, {"CategoryC1", 7000, 5000}};
    for (const auto& c : categories) {
        IQZDataPtr category = config->SetNewQZData(c.Key);
        category->SetQZData("Line0", line(5000, c.Y0, 11000, c.Y0));
        category->SetQZData("Line1", line(5000, c.Y1, 11000, c.Y1));
    }
    // Lies between the two lines of "CategoryB", which are at y 9000 and 7500.
    config->SetQZData("SpeedMeasureLine", line(5000, 8500, 11000, 8500));
    IQZDataPtr shoulder = config->SetNewQZData("Shoulder");
    shoulder->SetBoolean("Enabled", true);
    shoulder->SetBoolean("SendPassingEvent", true);
    IQZDataPtr polygon;
    shoulder->SetNewQZData("Areas")->AddNewQZData(polygon);
    AddPoints(polygon, {{11500, 13000}, {14000, 13000}, {11000, 4000}});
    config->SetBoolean("WrongDirectionDetectionEnabled", true);
    IQZDataPtr wrong = config->SetNewQZData("WrongDirection");
    wrong->SetBoolean("AutoMeterLimit", false);
    wrong->SetDouble("MeterLimit", 12.5);
    wrong->SetDouble("Max_delta_deg", 20.4);
    wrong->SetInteger("Violation_time", 1200);
    return config;
}

// Gives two records in a fixed order: first the one with the figure under the caller's ID, then
// the one without it under a constant ID. Both sit on the same camera and device.
std::vector<IQZDataPtr> TQZTestAlarms::TrafficDetectors(const TGUID& fullID, const TGUID& cameraID,
                                                        const TGUID& deviceID) {
    std::vector<IQZDataPtr> records;
    for (const bool full : {true, false}) {
        TQZTestDetector detector{full ? fullID : kQZTestNoFigureTrafficDetectorID,
                                 full ? "Highway traffic" : "Highway traffic (no figure)",
                                 "AlarmDetectorTraffic"};
        detector.CameraID = cameraID;
        detector.DeviceID = deviceID;
        IQZDataPtr record = detector.Build();
        // Puts the real configuration in place of the empty one that Build leaves under
        // "Parameters".
        record->GetQZData("Parameters")->SetQZData("Config", KindTrafficConfig(full));
        records.push_back(record);
    }
    return records;
}

// Gives one detector per class, in the order of KindDetectorClasses, and then three extra motion
// detectors. Callers may rely on that order: the record at index i belongs to class i as long as i
// is within the class list.
std::vector<IQZDataPtr> TQZTestAlarms::KindDetectors(const TGUID& cameraID, const TGUID& deviceID,
                                                     const TGUID& blockMotionID) {
    std::vector<IQZDataPtr> records;
    const std::vector<std::string> classes = KindDetectorClasses();
    for (size_t i = 0; i < classes.size(); ++i) {
        TQZTestDetector detector{TestKindDetectorID(int32_t(i)), classes[i] + " test", classes[i]};
        detector.CameraID = cameraID;
        detector.DeviceID = deviceID;
        IQZDataPtr built = detector.Build();
        built->GetQZData("Parameters")->SetQZData("Config", KindStoredConfig(classes[i]));
        records.push_back(built);
    }
    // A second motion detector on the same camera, this one with the two-mask configuration; the
    // one from the loop has what KindStoredConfig gives.
    TQZTestDetector motion{blockMotionID, "Lobby block motion", "AlarmDetectorMotion"};
    motion.CameraID = cameraID;
    motion.DeviceID = deviceID;
    IQZDataPtr record = motion.Build();
    record->GetQZData("Parameters")->SetQZData("Config", KindMotionConfig());
    records.push_back(record);
    // Sits on the second camera of KindCameraRecords, not on the caller's, and keeps Build's empty
    // configuration.
    TQZTestDetector foreign{kQZTestForeignMotionDetectorID, "Foreign block motion", "AlarmDetectorMotion"};
    foreign.CameraID = kQZTestForeignKindCameraID;
    records.push_back(foreign.Build());
    // Its camera is not among KindCameraRecords, so a client that loads just those cameras finds
    // none for this detector.
    TQZTestDetector missing{kQZTestMissingMotionDetectorID, "Missing block motion", "AlarmDetectorMotion"};
    missing.CameraID = kQZTestMissingKindCameraID;
    records.push_back(missing.Build());
    return records;
}

// Has four lines: three of equal length, one above the other at y 11000, 11500 and 12000, and a
// fourth well apart from them at y 2000.
IQZDataPtr TQZTestAlarms::LiveTurnDetector(const TGUID& detectorID, const TGUID& cameraID,
                                           const TGUID& deviceID) {
    TQZTestDetector turn{detectorID, "Parking turn", "AlarmDetectorTurn"};
    turn.CameraID = cameraID;
    turn.DeviceID = deviceID;
    IQZDataPtr record = turn.Build();
    IQZDataPtr config = record->GetQZData("Parameters")->SetNewQZData("Config");
    config->SetInteger("ImageScaledown", 1);
    IQZDataPtr lines = config->SetNewQZData("InnerCFG")->SetNewQZData("Lines");
    for (const std::array<int32_t, 4>& line :
         {std::array<int32_t, 4>{1000, 11000, 6000, 11000}, std::array<int32_t, 4>{1000, 11500, 6000, 11500},
          std::array<int32_t, 4>{1000, 12000, 6000, 12000},
          std::array<int32_t, 4>{8000, 2000, 14000, 2000}}) {
        IQZDataPtr entry;
        lines->AddNewQZData(entry);
        entry->SetInteger("start_virtual_x_", line[0]);
        entry->SetInteger("start_virtual_y_", line[1]);
        entry->SetInteger("end_virtual_x_", line[2]);
        entry->SetInteger("end_virtual_y_", line[3]);
    }
    return record;
}

// Gives a tripwire with a bend and two counters with straight wires, one upright and one level,
// all on the same camera. The records come in the order of the table.
std::vector<IQZDataPtr> TQZTestAlarms::LiveWireDetectors(const TGUID& tripWireID,
                                                         const TGUID& peopleCounterID,
                                                         const TGUID& objectCounterID, const TGUID& cameraID,
                                                         const TGUID& deviceID) {
    std::vector<IQZDataPtr> records;
    const struct {
        TGUID ID;
        const char* Name;
        const char* Class;
        std::initializer_list<std::pair<int32_t, int32_t>> Wire;
    } detectors[] = {
        {tripWireID, "Gate wire", "AlarmDetectorTripwire", {{2000, 6000}, {8000, 6500}, {14000, 6000}}},
        {peopleCounterID, "Door counter", "AlarmDetectorPeopleCounter", {{14500, 3000}, {14500, 9000}}},
        {objectCounterID, "Ramp counter", "AlarmDetectorObjectCounter", {{3000, 10500}, {13000, 10500}}},
    };
    for (const auto& d : detectors) {
        TQZTestDetector detector{d.ID, d.Name, d.Class};
        detector.CameraID = cameraID;
        detector.DeviceID = deviceID;
        IQZDataPtr record = detector.Build();
        IQZDataPtr config = record->GetQZData("Parameters")->SetNewQZData("Config");
        AddPoints(config->SetNewQZData("Coords"), d.Wire);
        // Taken from the wire itself, so the number follows when points are added: 3 for the
        // tripwire and 2 for each counter.
        config->SetInteger("Num_coords", int32_t(d.Wire.size()));
        // The two counters get no "Direction" key.
        if (std::string(d.Class) == "AlarmDetectorTripwire") config->SetString("Direction", "LeftToRight");
        records.push_back(record);
    }
    return records;
}

// Appends without looking for an ID already in the store. If two records share an ID, the calls
// that look one up by ID work on the earlier one.
void TQZTestAlarms::AddDetectors(const std::vector<IQZDataPtr>& records) {
    std::lock_guard guard(m_lock);
    m_detectors.insert(m_detectors.end(), records.begin(), records.end());
}

// The records are built before the lock is taken, so a client's call waits just for the insertion.
void TQZTestAlarms::AddKindDetectors(const TGUID& cameraID, const TGUID& deviceID,
                                     const TGUID& blockMotionID) {
    std::vector<IQZDataPtr> records = KindDetectors(cameraID, deviceID, blockMotionID);
    std::lock_guard guard(m_lock);
    m_detectors.insert(m_detectors.end(), records.begin(), records.end());
}

// Gives the two cameras that the kind detectors refer to, both registered with the given server.
// Each camera's device ID is the same as its camera ID.
std::vector<IQZDataPtr> TQZTestAlarms::KindCameraRecords(const TGUID& serverID) {
    std::vector<IQZDataPtr> records;
    for (int n : {0, 1}) {
        IQZDataPtr record = CreateQZData();
        record->SetGUID("CameraID", n == 0 ? kQZTestKindCameraID : kQZTestForeignKindCameraID);
        record->SetGUID("DeviceID", n == 0 ? kQZTestKindCameraID : kQZTestForeignKindCameraID);
        record->SetBoolean("Enabled", true);
        record->SetString("Name", n == 0 ? "Lobby" : "Vendor lobby");
        record->SetString("Description", "");
        record->SetGUID("RegisteredServerID", serverID);
        record->SetGUID("ServerID", serverID);
        // Just the second camera names a device class; the first record lacks the key.
        if (n == 1) record->SetString("DeviceClass", "HIKvision");
        IQZDataPtr config = record->SetNewQZData("Config");
        IQZDataPtr resolution = config->SetNewQZData("Resolution");
        resolution->SetInteger("Width", 352);
        resolution->SetInteger("Height", 288);
        IQZDataPtr scaleDown = config->SetNewQZData("ScaleDown");
        scaleDown->SetInteger("Width", kQZTestKindCameraScaleDownWidth);
        scaleDown->SetInteger("Height", kQZTestKindCameraScaleDownHeight);
        records.push_back(record);
    }
    return records;
}

// Makes live motion data as one-byte images of 16 by 12 cells in which the first "moving" cells,
// counted row by row, are on. With 20, row 0 is on (16 cells) and the first 4 cells of row 1. Zero
// or less turns none on, 192 or more turns all on.
IQZDataPtr TQZTestAlarms::KindMotionInfos(const TGUID& detectorID, int32_t moving) {
    constexpr int32_t kWidth = 16, kHeight = 12;
    auto grid = [&](int32_t count) {
        IQZImagePtr image = CreateQZImageBySizeInPixels(1, kWidth, kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                image->GetPtrOfPixelRow(y)[x] = y * kWidth + x < count ? 255 : 0;
        IQZDataPtr record = CreateQZData();
        record->SetString("Class", "AlarmDetectorMotion");
        record->SetNewQZData("Data")->SetRawData("Image", image->SaveToQZMem());
        return record;
    };
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(detectorID), grid(moving));
    // Adds a second detector with all 192 cells on, so a reader that takes the wrong entry shows a
    // full grid.
    infos->SetQZData(GUIDToName(kQZTestMotionDetectorID), grid(kWidth * kHeight));
    return infos;
}

// Partitions differ just in ID, name and whether they are armed. Each one runs the SMS action and
// notifies the same user.
IQZDataPtr TQZTestAlarms::PartitionRecord(const TGUID& id, const std::string& name, bool armed) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("PartitionID", id);
    record->SetString("DisplayName", name);
    record->SetString("Description", name + " partition");
    record->SetBoolean("Enabled", true);
    record->SetBoolean("Armed", armed);
    record->SetQZData("Actions", GUIDs({kQZTestSMSActionID}));
    record->SetQZData("NotifyUserIDs", GUIDs({kQZTestServerAdminUserID}));
    // Empty but present, so a reader sees "no roles" and not a missing key.
    record->SetQZData("NotifyRoleIDs", GUIDs({}));
    record->SetBoolean("EnableScheduling", false);
    AddBookkeeping(*record);
    return record;
}

// The two actions differ in shape as well as in class: the second is disabled and has a
// configuration, but no "Description" and no "ActionVersion".
std::vector<IQZDataPtr> TQZTestAlarms::DefaultActions() {
    IQZDataPtr sms = CreateQZData();
    sms->SetGUID("ActionID", kQZTestSMSActionID);
    sms->SetString("DisplayName", "Text the guard");
    sms->SetString("Description", "");
    sms->SetBoolean("Enabled", true);
    sms->SetString("ActionClass", "SendSMS");
    sms->SetInteger("ActionVersion", 0x10000);
    sms->SetString("Category", "acMobile");
    sms->SetBoolean("Valid", true);
    sms->SetInteger("LiveReferences", 1);
    sms->SetInteger("AllReferences", 2);
    // Here "Mode" and "ServerIDs" lie in the record itself, while the mail action below keeps them
    // in a "Servers" tree. The test data thus holds both layouts.
    sms->SetString("Mode", "smSpecifiedServers");
    sms->SetQZData("ServerIDs", GUIDs({kQZTestAlarmServerID}));

    IQZDataPtr mail = CreateQZData();
    mail->SetGUID("ActionID", kQZTestMailActionID);
    mail->SetString("DisplayName", "Mail the office");
    mail->SetBoolean("Enabled", false);
    mail->SetString("ActionClass", "SendEmail");
    mail->SetString("Category", "acInternet");
    mail->SetBoolean("Valid", true);
    IQZDataPtr servers = mail->SetNewQZData("Servers");
    servers->SetString("Mode", "smMasterOnly");
    servers->SetQZData("ServerIDs", GUIDs({kQZTestAlarmServerID}));
    // The keys of the e-mail action's configuration, as the server stores them.
    IQZDataPtr mailConfig = mail->SetNewQZData("Config");
    IQZDataPtr officeMessage = mailConfig->SetNewQZData("Message");
    officeMessage->SetString("From", "alarms@example.com");
    officeMessage->SetString("To", "office@example.com");
    officeMessage->SetString("Subject", "Alarm at the site");
    IQZDataPtr officeSMTP = mailConfig->SetNewQZData("SMTP");
    officeSMTP->SetString("Host", "mail.example.com");
    officeSMTP->SetInteger("Port", 25);
    AddBookkeeping(*sms);
    AddBookkeeping(*mail);
    return {sms, mail};
}

// Gives the server one closure per name, and each closure keeps its own copy of the name because
// the loop's variable does not last. The closures call back into this object, so it must live as
// long as the server can call them.
void TQZTestAlarms::Register(TQZTestServer& server) {
    for (const std::string& proc : m_procedures.Names())
        server.RegisterProcedure("AlarmManager", proc,
                                 [this, proc](const IQZDataPtr& data) { return Handle(proc, data); });
}

// Builds the list answers: each record goes under the text of its own ID. idName must be the key
// of that kind, since a record without it would be filed under the null ID.
IQZDataPtr TQZTestAlarms::ListAnswer(const std::vector<IQZDataPtr>& records, const char* idName) {
    IQZDataPtr answer = CreateQZData();
    for (const auto& record : records)
        answer->SetQZData(GUIDToName(record->GetGUIDOrNull(idName)), record);
    return answer;
}

// The single way in for client calls. The lock is held until the handler has returned, so calls
// run one after another, and a handler has to use the helpers that do not lock, such as Store and
// ActionClassesAnswered.
IQZDataPtr TQZTestAlarms::Handle(const std::string& procName, const IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    // Handlers always get a tree, even for a call without data, so they read the request without a
    // null test.
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    // Recorded before the refusal test, so refused calls show up in Calls too. The recorded tree
    // is the very one the handler gets, which is why a handler must copy the request before
    // changing it.
    m_calls.emplace_back(procName, copy);
    if (m_refused.count(procName)) throw QZException("Refused by the test server (%s).", {procName});
    // A procedure the table does not hold is recorded and answered with an empty tree.
    const TAnswer* answer = m_procedures.Find(procName);
    return answer ? (*answer)(copy) : CreateQZData();
}

// Writes one line to the action log and returns the request the handler is to work on. That is the
// request itself, except when an SQL action in the store is modified: then it is a copy with the
// stored status put back in. A request without a class is logged with the class of the stored
// action.
IQZDataPtr TQZTestAlarms::LogActionCall(const std::string& procName, const IQZDataPtr& request) {
    const TGUID id = request->GetGUIDOrNull("ActionID");
    std::string actionClass = request->GetString("ActionClass", "");
    IQZDataPtr stored;
    for (const auto& record : m_actions)
        if (record->GetGUIDOrNull("ActionID") == id) stored = record;
    if (actionClass.empty() && stored) actionClass = stored->GetString("ActionClass", "");
    std::string line = procName + " " + GUIDToName(id) + " " + actionClass + " " +
                       LogText(CopyQZDataWithoutPasswords(request));
    // A test of an SQL action also logs the statement its configuration would lead to. This needs
    // "Config" to be a tree; otherwise the line ends with the request.
    if (actionClass == "SQL" && procName == "TestActionConfig") {
        const int32_t index = request->IndexOfName("Config");
        if (index >= 0 && request->GetDataTypeByIndex(index) == dtQZData)
            line += " " + SQLInsertText(request->GetQZDataByIndex(index));
    }
    m_actionLog.push_back(line);
    // The server keeps the SQL action's status itself.
    if (procName != "ModifyAction" || !stored || actionClass != "SQL") return request;
    // The status can be carried over just when both sides have a configuration tree. If one does
    // not, the request goes on as the client sent it.
    const int32_t from = stored->IndexOfName("Config");
    const int32_t to = request->IndexOfName("Config");
    if (from < 0 || to < 0 || stored->GetDataTypeByIndex(from) != dtQZData ||
        request->GetDataTypeByIndex(to) != dtQZData)
        return request;
    IQZDataPtr oldConfig = stored->GetQZDataByIndex(from);
    IQZDataPtr newConfig = CopyAlarmRecord(request->GetQZDataByIndex(to));
    for (const char* key : kSQLStatusKeys) {
        const int32_t at = oldConfig->IndexOfName(key);
        // A status item the stored configuration lacks is passed over, so what the client sent
        // under that key stays.
        if (at < 0) continue;
        // The client's item goes first, so neither its value nor its type can remain beside the
        // stored one.
        if (const int32_t old = newConfig->IndexOfName(key); old >= 0) newConfig->Delete(old);
        // Copies by type, since the status mixes a driver list, a flag, counters and a time. An
        // item of another type would be deleted above and not put back, so a new status key of
        // such a type needs a case here.
        switch (oldConfig->GetDataTypeByIndex(at)) {
        case dtQZData:
            newConfig->SetQZData(key, CopyAlarmRecord(oldConfig->GetQZDataByIndex(at)));
            break;
        case dtBoolean:
            newConfig->SetBoolean(key, oldConfig->GetBooleanByIndex(at));
            break;
        case dtInteger:
            newConfig->SetInteger(key, oldConfig->GetIntegerByIndex(at));
            break;
        case dtUTCTime:
            newConfig->SetUTCTime(key, oldConfig->GetUTCTimeByIndex(at));
            break;
        default:
            break;
        }
    }
    // The request is also the recorded call, so the merged configuration goes into a copy and
    // Calls still shows what the client sent.
    IQZDataPtr kept = CopyAlarmRecord(request);
    kept->SetQZData("Config", newConfig);
    return kept;
}

// Maps an ID key to the list that holds that kind, or null for other keys. The caller must hold
// m_lock while it uses the list.
std::vector<IQZDataPtr>* TQZTestAlarms::Store(const std::string& idKey) {
    if (idKey == "DetectorID") return &m_detectors;
    if (idKey == "PartitionID") return &m_partitions;
    if (idKey == "ActionID") return &m_actions;
    return nullptr;
}

// Fills the table that Handle looks calls up in. The handlers outlive this method, so they hold
// its local helpers by value and read the stores anew at each call; a later SetDetectors or
// SetActions therefore takes effect at once.
void TQZTestAlarms::FillProcedures() {
    // The class lists.
    m_procedures.Add("GetServerDetectorClasses", [this](const IQZDataPtr&) {
        IQZDataPtr answer = CreateQZData();
        IQZDataPtr list = answer->SetNewQZData("ServerDetectorClasses");
        for (const auto& record : m_serverDetectorClasses)
            list->AddQZData(CopyAlarmRecord(record));
        return answer;
    });
    m_procedures.Add("GetDetectorClasses", [this](const IQZDataPtr& request) {
        IQZDataPtr answer = CreateQZData();
        // Until SetDetectorClasses has been called, the answer is this fixed pair, whatever the
        // request asks to be shown.
        if (!m_ownDetectorClasses) {
            answer->AddQZData(DetectorClassRecord("AlarmDetectorLPR", "dcVehicle", "Server's own LPR text"));
            answer->AddQZData(DetectorClassRecord("AlarmDetectorFenceX", "", "Fence sensor"));
            return answer;
        }
        // The two flags are independent: with both set the system classes come first and the
        // on-board ones after them, and with neither the answer is empty.
        if (request->GetBoolean("ShowSystem", false))
            for (const auto& record : m_systemClasses)
                answer->AddQZData(CopyAlarmRecord(record));
        if (request->GetBoolean("ShowOnBoard", false)) {
            const TGUID deviceID = request->GetGUIDOrNull("DeviceID");
            // Of the sub-devices just this one has on-board classes; others set through
            // SetSubDevices get none here.
            if (deviceID == kQZTestAlarmSubDeviceID)
                for (const auto& record : m_onBoardClasses)
                    answer->AddQZData(CopyAlarmRecord(record));
            // A camera's classes depend on its device ID, not its camera ID, and all such cameras
            // share one class list.
            for (const TOnBoardCamera& camera : m_onBoardCameras)
                if (camera.DeviceID == deviceID)
                    for (const auto& record : m_onBoardCameraClasses)
                        answer->AddQZData(CopyAlarmRecord(record));
        }
        return answer;
    });
    m_procedures.Add("GetActionClasses", [this](const IQZDataPtr&) {
        IQZDataPtr answer = CreateQZData();
        for (const auto& record : ActionClassesAnswered())
            answer->AddQZData(CopyAlarmRecord(record));
        return answer;
    });
    m_procedures.Add("SetServerDetectorClasses", [this](const IQZDataPtr& request) {
        // The check can refuse just by throwing, as it returns nothing. It has to run before the
        // list is touched, so that a refused call changes nothing.
        if (m_rightCheck) m_rightCheck("AllAccess/Alarm/Detectors/Change/Modify");
        const IQZDataPtr classes = FindQZData(request, "ServerDetectorClasses");
        if (!classes) throw QZException("Invalid server detector classes.");
        // The request replaces the whole list, so an empty one leaves the server without classes.
        // A missing one was refused above, before this line could lose the old list.
        m_serverDetectorClasses.clear();
        for (int32_t i = 0; classes && i < classes->GetCount(); ++i)
            if (classes->GetDataTypeByIndex(i) == dtQZData)
                m_serverDetectorClasses.push_back(CopyAlarmRecord(classes->GetQZDataByIndex(i)));
        return CreateQZData();
    });

    // The lists of the three kinds. The server compresses the answer itself when the call asks for it.
    m_procedures.Add("GetDetectors", [this](const IQZDataPtr& request) {
        // Asked for states, the server reports one for every detector: a seeded one as it stands, else
        // online when enabled and inactive when not.
        const bool states = request->GetBoolean("ShowStates", false);
        std::vector<IQZDataPtr> listed;
        // A detector marked as unlisted is left out here but stays in the store, so GetDetector
        // and the other calls by ID still find it.
        for (const auto& record : m_detectors)
            if (std::find(m_unlisted.begin(), m_unlisted.end(), record->GetGUIDOrNull("DetectorID")) ==
                m_unlisted.end()) {
                if (!states || record->Exists("State")) {
                    listed.push_back(record);
                    continue;
                }
                // The derived state goes into a copy. In the stored record it would count as a
                // seeded state from then on, and a later enable or disable would no longer change
                // what is reported.
                IQZDataPtr stated = CopyAlarmRecord(record);
                stated->SetString("State",
                                  record->GetBoolean("Enabled", false) ? "adsOnline" : "adsInactive");
                listed.push_back(stated);
            }
        return ListAnswer(listed, "DetectorID");
    });
    m_procedures.Add("GetPartitions",
                     [this](const IQZDataPtr&) { return ListAnswer(m_partitions, "PartitionID"); });
    m_procedures.Add("GetActions", [this](const IQZDataPtr&) { return ListAnswer(m_actions, "ActionID"); });
    // Makes the handler for either kind. The flag is captured by value because it is gone when the
    // handler runs. A record without a name or description is listed with an empty text.
    const auto names = [this](bool partitions) {
        return [this, partitions](const IQZDataPtr&) {
            IQZDataPtr answer = CreateQZData();
            for (const auto& record : partitions ? m_partitions : m_actions) {
                IQZDataPtr item = answer->SetNewQZData(
                    GUIDToName(record->GetGUIDOrNull(partitions ? "PartitionID" : "ActionID")));
                item->SetString("DisplayName", record->GetString("DisplayName", ""));
                item->SetString("Description", record->GetString("Description", ""));
            }
            return answer;
        };
    };
    m_procedures.Add("GetPartitionNames", names(true));
    m_procedures.Add("GetActionNames", names(false));
    m_procedures.Add("GetAlarmSubDeviceList", [this](const IQZDataPtr&) {
        IQZDataPtr answer = CreateQZData();
        auto add = [&](const TGUID& id, const std::string& name) {
            IQZDataPtr item;
            answer->AddNewQZData(item);
            item->SetGUID("DeviceID", id);
            item->SetString("Name", name);
        };
        for (const auto& [id, name] : m_subDevices)
            add(id, name);
        // Cameras with detectors of their own are listed as devices after the sub-devices, under
        // the same device ID that GetDetectorClasses expects for them.
        for (const TOnBoardCamera& camera : m_onBoardCameras)
            add(camera.DeviceID, camera.Name);
        return answer;
    });

    // The definition calls of each kind, on the kind's store.
    const auto nothing = [](const IQZDataPtr&) { return CreateQZData(); };
    // The calls that configure an action are written to the action log first.
    const auto logged = [this](const char* procName, TAnswer answer) -> TAnswer {
        return [this, procName = std::string(procName), answer](const IQZDataPtr& request) {
            return answer(LogActionCall(procName, request));
        };
    };
    // Sets up the six calls of each kind. Detectors and actions have steps of their own inside;
    // the rest is the same for all three.
    for (const TKindProcs& kind : kKindProcs) {
        const bool detectors = std::string(kind.IDKey) == "DetectorID";
        const bool actions = std::string(kind.IDKey) == "ActionID";
        // Fetches the store at each call. The iterator it returns holds until the store next grows
        // or shrinks, so look the record up again after an insertion or an erase.
        const auto find = [this, &kind = kind](const TGUID& id) {
            std::vector<IQZDataPtr>& store = *Store(kind.IDKey);
            return std::find_if(store.begin(), store.end(), [&](const IQZDataPtr& record) {
                return record->GetGUIDOrNull(kind.IDKey) == id;
            });
        };
        // For calls that need the object to exist: an unknown ID throws, while find leaves it to
        // the caller to decide.
        const auto existing = [this, &kind = kind, find](const TGUID& id) {
            auto it = find(id);
            if (it == Store(kind.IDKey)->end())
                throw QZException("Unknown alarm object (%s).", {GUIDToName(id)});
            return it;
        };
        // Works on a copy, so the names added below are in the answer but not in the stored
        // record.
        m_procedures.Add(kind.Get, [this, &kind = kind, detectors, existing](const IQZDataPtr& request) {
            IQZDataPtr record = CopyAlarmRecord(*existing(request->GetGUIDOrNull(kind.IDKey)));
            // As a server reads a detector out: with the names of the device and the camera it sits on,
            // which the editor's "Device:" shows.
            if (detectors) {
                const TGUID deviceID = record->GetGUIDOrNull("DeviceID");
                const TGUID cameraID = record->GetGUIDOrNull("CameraID");
                // The null test keeps a detector without a device from matching an entry with a
                // null ID. A name already in the record is kept.
                for (const auto& [id, name] : m_subDevices)
                    if (!IsNullGUID(deviceID) && id == deviceID && !record->Exists("DeviceName"))
                        record->SetString("DeviceName", name);
                for (const TOnBoardCamera& camera : m_onBoardCameras) {
                    if (!IsNullGUID(deviceID) && camera.DeviceID == deviceID && !record->Exists("DeviceName"))
                        record->SetString("DeviceName", camera.Name);
                    // The camera's name is found by camera ID, apart from the device, so a
                    // detector can get one name without the other.
                    if (!IsNullGUID(cameraID) && camera.CameraID == cameraID && !record->Exists("CameraName"))
                        record->SetString("CameraName", camera.Name);
                }
            }
            return record;
        });
        // The client sends the whole record: it replaces the stored one.
        const TAnswer modify = [&kind = kind, existing](const IQZDataPtr& request) {
            *existing(request->GetGUIDOrNull(kind.IDKey)) = CopyAlarmRecord(request);
            return CreateQZData();
        };
        // Just the action calls go through the log; for detectors and partitions the handler is
        // filed as it is.
        m_procedures.Add(kind.Modify, actions ? logged(kind.Modify, modify) : modify);
        const TAnswer create = [this, &kind = kind, detectors, find](const IQZDataPtr& request) {
            std::vector<IQZDataPtr>& store = *Store(kind.IDKey);
            const TGUID id = request->GetGUIDOrNull(kind.IDKey);
            // The client chooses the ID, so a null one or one already in use is refused. Lookups
            // take the first match, so a second record with the same ID could not be reached.
            if (IsNullGUID(id) || find(id) != store.end())
                throw QZException("Cannot create alarm object (%s).", {GUIDToName(id)});
            IQZDataPtr record = CopyAlarmRecord(request);
            // A new object starts disabled whatever the request says; a client has to enable it
            // with a call of its own.
            record->SetBoolean("Enabled", false);
            if (detectors)
                CompleteCreatedDetector(*record, request);
            else if (std::string(kind.IDKey) == "PartitionID") {
                // A new partition starts without actions and without anyone to notify.
                record->SetNewQZData("Actions");
                record->SetNewQZData("NotifyUserIDs");
                record->SetNewQZData("NotifyRoleIDs");
            } else {
                // The class's version and category, as the server lists the action later.
                for (const IQZDataPtr& actionClass : ActionClassesAnswered())
                    if (actionClass->GetString("ActionClass", "") == request->GetString("ActionClass", "")) {
                        // Taken from the first class of that name, over what the request carries.
                        // If no class matches, the request's own version and category stay.
                        record->SetInteger("ActionVersion", actionClass->GetInteger("ActionVersion", 0));
                        if (actionClass->Exists("Category"))
                            record->SetString("Category", actionClass->GetString("Category", ""));
                        break;
                    }
                record->SetNewQZData("Config");
                record->SetNewQZData("Servers")->SetString("Mode", "smAllServers");
            }
            AddBookkeeping(*record);
            // Comes last, so a request that throws on the way leaves nothing in the store.
            store.push_back(record);
            return CreateQZData();
        };
        m_procedures.Add(kind.Create, actions ? logged(kind.Create, create) : create);
        // Enabling and deleting pass over IDs the store does not hold.
        m_procedures.Add(kind.Enable, [this, &kind = kind, find](const IQZDataPtr& request) {
            // The first letter tells the two lists apart: "Enable" gives true, "Disable" gives
            // false. Since "Enable" is worked off first, an ID in both lists ends up disabled.
            for (const char* key : {"Enable", "Disable"})
                for (const TGUID& id : AlarmGUIDItems(request, key))
                    if (auto it = find(id); it != Store(kind.IDKey)->end())
                        (*it)->SetBoolean("Enabled", *key == 'E');
            return CreateQZData();
        });
        m_procedures.Add(kind.Duplicate, [this, &kind = kind, find, existing](const IQZDataPtr& request) {
            std::vector<IQZDataPtr>& store = *Store(kind.IDKey);
            // The copies are gathered first and stored together at the end, so an invalid item
            // leaves the store as it was. It also means that a copy cannot serve as the original
            // of another in the same request.
            std::vector<IQZDataPtr> copies;
            for (int32_t i = 0; i < request->GetCount(); ++i) {
                IQZDataPtr item =
                    request->GetDataTypeByIndex(i) == dtQZData ? request->GetQZDataByIndex(i) : nullptr;
                if (!item) throw QZException("Invalid duplicate request.");
                // The copy keeps what the original holds, its name and enabled state included;
                // just the ID is replaced.
                IQZDataPtr copy = CopyAlarmRecord(*existing(item->GetGUIDOrNull("OriginalID")));
                const TGUID newID = item->GetGUIDOrNull("DuplicatedID");
                if (IsNullGUID(newID) || find(newID) != store.end())
                    throw QZException("Cannot duplicate alarm object (%s).", {GUIDToName(newID)});
                copy->SetGUID(kind.IDKey, newID);
                copies.push_back(copy);
            }
            store.insert(store.end(), copies.begin(), copies.end());
            return CreateQZData();
        });
        m_procedures.Add(kind.Delete, [this, &kind = kind, find](const IQZDataPtr& request) {
            std::vector<IQZDataPtr>& store = *Store(kind.IDKey);
            // Each ID is looked up afresh because erasing makes earlier iterators invalid. Nothing
            // else is cleaned up: a partition goes on naming a deleted action in its "Actions".
            for (const TGUID& id : AlarmGUIDItems(request, "DeleteItems"))
                if (auto it = find(id); it != store.end()) store.erase(it);
            return CreateQZData();
        });
    }

    // Recorded, nothing answered.
    m_procedures.Add("TestDetectorConfig", nothing);
    m_procedures.Add("TestActionConfig", logged("TestActionConfig", nothing));
    m_procedures.Add("AcknowledgeEvents", nothing);
}

// The server completes a created detector from its class and the device, as it lists it later.
void TQZTestAlarms::CompleteCreatedDetector(IQZData& record, const IQZDataPtr& request) {
    const TGUID deviceID = request->GetGUIDOrNull("DeviceID");
    // Looks the class up among those set by the test. If it is not there, the record gets none of
    // the class's keys and also no "ClassType".
    if (const IQZDataPtr detectorClass = FindDetectorClass(request->GetString("DetectorClass", ""))) {
        // Only fills gaps: a value the client sent is kept over that of the class.
        for (const char* key : {"DetectorClassType", "Category", "DetectorVersion", "Supported"})
            if (!record.Exists(key) && detectorClass->Exists(key)) {
                const int32_t at = detectorClass->IndexOfName(key);
                switch (detectorClass->GetDataTypeByIndex(at)) {
                case dtString:
                    record.SetString(key, detectorClass->GetStringByIndex(at));
                    break;
                case dtInteger:
                    record.SetInteger(key, detectorClass->GetIntegerByIndex(at));
                    break;
                case dtBoolean:
                    record.SetBoolean(key, detectorClass->GetBooleanByIndex(at));
                    break;
                default:
                    break;
                }
            }
        // Repeats the class type under the second key that Build also writes, using the client's
        // value if it sent one.
        record.SetString("ClassType", record.GetString("DetectorClassType", ""));
    }
    // Decided by the device alone: without one the detector belongs to the system, with one it is
    // on board. This replaces a location the client may have sent.
    record.SetString("LocationType", IsNullGUID(deviceID) ? "ltSystem" : "ltOnBoard");
    // The names the editor shows for the device (and the camera) the detector sits on.
    for (const auto& [id, name] : m_subDevices)
        if (id == deviceID && !record.Exists("DeviceName")) record.SetString("DeviceName", name);
    for (const TOnBoardCamera& camera : m_onBoardCameras)
        if (camera.DeviceID == deviceID) {
            // A detector on a camera's own device belongs to that camera, so the camera ID is set
            // even when the request carries another.
            record.SetGUID("CameraID", camera.CameraID);
            if (!record.Exists("DeviceName")) record.SetString("DeviceName", camera.Name);
            if (!record.Exists("CameraName")) record.SetString("CameraName", camera.Name);
        }
    // Starts in no partition, with no event messages and an empty configuration, whatever the
    // request held under these keys.
    record.SetNewQZData("Partitions");
    record.SetNewQZData("EventMessages");
    record.SetNewQZData("Parameters")->SetNewQZData("Config");
}

// Returns a copy, so a test can change or keep it without touching the store. An unknown ID key
// and an unknown ID both give null.
IQZDataPtr TQZTestAlarms::Record(const std::string& idKey, const TGUID& id) {
    std::lock_guard guard(m_lock);
    std::vector<IQZDataPtr>* store = Store(idKey);
    if (!store) return nullptr;
    for (const auto& record : *store)
        if (record->GetGUIDOrNull(idKey) == id) return CopyAlarmRecord(record);
    return nullptr;
}

// The check is called from within a client's call, with m_lock held, so it should not come back to
// this object. It refuses by throwing, and an empty function turns the check off.
void TQZTestAlarms::SetRightCheck(std::function<void(const std::string& rightPath)> check) {
    std::lock_guard guard(m_lock);
    m_rightCheck = std::move(check);
}

// The cameras appear in the sub-device list at once. Their classes are answered by
// GetDetectorClasses just after SetDetectorClasses has replaced the fixed pair.
void TQZTestAlarms::SetOnBoardCameras(std::vector<TOnBoardCamera> cameras, std::vector<IQZDataPtr> classes) {
    std::lock_guard guard(m_lock);
    m_onBoardCameras = std::move(cameras);
    m_onBoardCameraClasses = std::move(classes);
}

// Starts from the test's own list or from a fixed pair and adds the class of each stored action
// not yet in it. With the default actions, "SendSMS" is already offered and "SendEmail" is added
// with "acInternet", which makes three. The caller must hold m_lock.
std::vector<IQZDataPtr> TQZTestAlarms::ActionClassesAnswered() const {
    std::vector<IQZDataPtr> classes =
        m_ownActionClasses
            ? m_actionClasses
            : std::vector<IQZDataPtr>{ActionClass("SendSMS", "acMobile"), ActionClass("PageTheMoon", "")};
    // A server holds actions only of classes it offers: the class of every stored action is among them.
    for (const IQZDataPtr& action : m_actions) {
        const std::string name = action->GetString("ActionClass", "");
        // Searches the growing list, so two actions of the same new class add it once.
        const bool offered = std::any_of(classes.begin(), classes.end(), [&](const IQZDataPtr& c) {
            return c->GetString("ActionClass", "") == name;
        });
        if (!name.empty() && !offered)
            classes.push_back(ActionClass(name.c_str(), action->GetString("Category", "").c_str()));
    }
    return classes;
}

// Searches the system classes, then the on-board ones, then those of the cameras, and returns the
// first match. The result is the stored record itself, so callers must just read it. The caller
// must hold m_lock.
IQZDataPtr TQZTestAlarms::FindDetectorClass(const std::string& className) const {
    for (const auto* list : {&m_systemClasses, &m_onBoardClasses, &m_onBoardCameraClasses})
        for (const IQZDataPtr& record : *list)
            if (record->GetString("DetectorClass", "") == className) return record;
    return nullptr;
}

// Replaces the default board. The names also go into the "DeviceName" of detectors on these
// devices when they are read out or created.
void TQZTestAlarms::SetSubDevices(std::vector<std::pair<TGUID, std::string>> devices) {
    std::lock_guard guard(m_lock);
    m_subDevices = std::move(devices);
}

// The returned vector is a copy, but its entries point to the stored trees, so a change to one of
// them reaches the store without the lock. Use Record for a separate copy.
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

// Replaces the stored actions and with them the classes that ActionClassesAnswered adds for them.
void TQZTestAlarms::SetActions(std::vector<IQZDataPtr> records) {
    std::lock_guard guard(m_lock);
    m_actions = std::move(records);
}

// Hides detectors from GetDetectors without deleting them. Each call replaces the earlier set, and
// an empty one lists them all again.
void TQZTestAlarms::SetUnlistedDetectors(std::vector<TGUID> ids) {
    std::lock_guard guard(m_lock);
    m_unlisted = std::move(ids);
}

// Sets the same list as the client's call of that name, but without the right check.
void TQZTestAlarms::SetServerDetectorClasses(std::vector<IQZDataPtr> records) {
    std::lock_guard guard(m_lock);
    m_serverDetectorClasses = std::move(records);
}

// Gives three classes with different message lists: two alarms with texts, three messages without
// text, and an empty list.
std::vector<IQZDataPtr> TQZTestAlarms::EditorServerDetectorClasses() {
    IQZDataPtr lpr = DetectorClassRecord("AlarmDetectorLPR", "dcVehicle", "");
    IQZDataPtr lprMessages = lpr->SetNewQZData("EventMessages");
    IQZDataPtr plate = EventMessage(1, 0x100032, "etAlarm");
    plate->SetString("MessageText", "Plate read");
    lprMessages->AddQZData(plate);
    // Has the same message code as the plate message above; the event code and the text tell the
    // two apart.
    IQZDataPtr listed = EventMessage(2, 0x100032, "etAlarm");
    listed->SetString("MessageText", "Listed plate");
    lprMessages->AddQZData(listed);

    IQZDataPtr tripwire = DetectorClassRecord("AlarmDetectorTripwire", "dcObject", "");
    tripwire->SetString("DetectorClassType", "ctSystemCamera");
    tripwire->SetString("LocationType", "ltSystem");
    IQZDataPtr wireMessages = tripwire->SetNewQZData("EventMessages");
    wireMessages->AddQZData(EventMessage(1, 0x100032, "etAlarm"));
    wireMessages->AddQZData(EventMessage(2, -1, "etSignal"));
    wireMessages->AddQZData(EventMessage(3, 0x103000, "etSignal"));

    IQZDataPtr fence = DetectorClassRecord("AlarmDetectorFenceX", "dcObject", "Fence sensor");
    fence->SetNewQZData("EventMessages");
    return {lpr, tripwire, fence};
}

// The flag, not the content, switches GetDetectorClasses away from its fixed pair, so two empty
// lists really give an empty answer.
void TQZTestAlarms::SetDetectorClasses(std::vector<IQZDataPtr> system, std::vector<IQZDataPtr> onBoard) {
    std::lock_guard guard(m_lock);
    m_ownDetectorClasses = true;
    m_systemClasses = std::move(system);
    m_onBoardClasses = std::move(onBoard);
}

// Gives three supported camera classes, one class marked as not supported and one that brings its
// own display name. The helper starts from the on-board record and turns type and location over to
// the system.
std::vector<IQZDataPtr> TQZTestAlarms::WizardSystemDetectorClasses() {
    auto systemClass = [](const char* name, const char* classType) {
        IQZDataPtr record = DetectorClassRecord(name, "dcObject", "");
        record->SetString("DetectorClassType", classType);
        record->SetString("LocationType", "ltSystem");
        return record;
    };
    IQZDataPtr unsupported = systemClass("AlarmDetectorSiteState", "ctSystem");
    unsupported->SetBoolean("Supported", false);
    IQZDataPtr unknown = systemClass("AlarmDetectorFenceX", "ctSystem");
    unknown->SetString("ClassDisplayName", "Fence sensor");
    return {systemClass("AlarmDetectorLicensePlateRecognition", "ctSystemCamera"),
            systemClass("AlarmDetectorLPR", "ctSystemCamera"),
            systemClass("AlarmDetectorTripwire", "ctSystemCamera"), unsupported, unknown};
}

// The motion class keeps the type for cameras that DetectorClassRecord sets, while the input class
// is given the type for the device alone.
std::vector<IQZDataPtr> TQZTestAlarms::WizardOnBoardDetectorClasses() {
    IQZDataPtr motion = DetectorClassRecord("AlarmDetectorMotion", "dcObject", "");
    IQZDataPtr input = DetectorClassRecord("AlarmDetectorIO", "dcMiscellaneous", "");
    input->SetString("DetectorClassType", "ctOnBoard");
    return {motion, input};
}

// Replaces the whole set, so an empty set lifts all refusals. Refused calls are still recorded by
// Handle.
void TQZTestAlarms::SetRefusedProcedures(std::set<std::string> procNames) {
    std::lock_guard guard(m_lock);
    m_refused = std::move(procNames);
}

// Calls come in the order they arrived, refused ones included. The vector is a copy, while its
// trees are the recorded ones.
std::vector<std::pair<std::string, IQZDataPtr>> TQZTestAlarms::Calls() {
    std::lock_guard guard(m_lock);
    return m_calls;
}

// Takes the lock just through Calls and then filters that copy, so clients can go on calling
// meanwhile.
std::vector<IQZDataPtr> TQZTestAlarms::CallsOf(const std::string& procName) {
    std::vector<IQZDataPtr> result;
    for (const auto& [name, data] : Calls())
        if (name == procName) result.push_back(data);
    return result;
}

// The flag makes even an empty list count as the test's own; the classes of stored actions are
// added to it all the same.
void TQZTestAlarms::SetActionClasses(std::vector<IQZDataPtr> records) {
    std::lock_guard guard(m_lock);
    m_actionClasses = std::move(records);
    m_ownActionClasses = true;
}

// Five classes cover the seven actions of KindActions, which holds two each of "LogEvents" and
// "GoToPreset".
std::vector<IQZDataPtr> TQZTestAlarms::KindActionClasses() {
    return {ActionClass("SendEmail", "acInternet"), ActionClass("LaunchProgramOnServer", "acServer"),
            ActionClass("LogEvents", "acServer"), ActionClass("GoToPreset", "acCamera"),
            ActionClass("SQL", "acServer")};
}

// Gives a fixed list, with a second variant for two classes: event files with and without an
// upload, and a preset on each of the two cameras given.
std::vector<IQZDataPtr> TQZTestAlarms::KindActions(const TGUID& presetCameraID,
                                                   const TGUID& noPresetCameraID) {
    IQZDataPtr mail = KindAction(kQZTestKindMailActionID, "Mail the guards", "SendEmail", "acInternet");
    IQZDataPtr mailConfig = mail->SetNewQZData("Config");
    IQZDataPtr message = mailConfig->SetNewQZData("Message");
    message->SetString("From", "alarms@example.com");
    message->SetString("To", "guards@example.com");
    message->SetString("Subject", "Alarm");
    message->SetBoolean("BodyEncodeUTF8", true);
    IQZDataPtr smtp = mailConfig->SetNewQZData("SMTP");
    smtp->SetString("Host", "smtp.example.com");
    smtp->SetInteger("Port", 587);
    smtp->SetBoolean("UseTLS", true);
    smtp->SetString("UserName", "alarms");

    IQZDataPtr launch =
        KindAction(kQZTestKindLaunchActionID, "Sound the siren", "LaunchProgramOnServer", "acServer");
    IQZDataPtr launchConfig = launch->SetNewQZData("Config");
    launchConfig->SetString("FileName", "siren");
    // The parameters hold a quoted part with a blank inside, so a reader that splits at each blank
    // takes it apart.
    launchConfig->SetString("FileParameters", "--loud \"front gate\"");
    launchConfig->SetString("FileWorkingDir", "/opt/siren");
    launchConfig->SetString("FileLaunchType", "pltExplore");
    launchConfig->SetBoolean("HiddenLaunch", true);

    IQZDataPtr log = KindAction(kQZTestKindLogActionID, "Event files", "LogEvents", "acServer");
    IQZDataPtr logConfig = log->SetNewQZData("Config");
    logConfig->SetString("LogDir", "/var/log/events");
    // 21600000 ms are 6 hours.
    logConfig->SetInteger("FileCreateIntervalInMS", 21600000);
    logConfig->SetBoolean("NewFolderEveryDay", true);

    IQZDataPtr ftpLog =
        KindAction(kQZTestKindFTPLogActionID, "Event files to the archive", "LogEvents", "acServer");
    IQZDataPtr ftpLogConfig = ftpLog->SetNewQZData("Config");
    ftpLogConfig->SetString("LogDir", "/var/log/archive");
    // 5000000 ms are 83 minutes and 20 seconds, so a reader that shows whole minutes or hours has
    // to round. This action also lacks "NewFolderEveryDay".
    ftpLogConfig->SetInteger("FileCreateIntervalInMS", 5000000);
    IQZDataPtr ftp = ftpLogConfig->SetNewQZData("FTP");
    ftp->SetBoolean("Enabled", true);
    ftp->SetString("HostName", "ftp.example.com");
    ftp->SetString("LoginName", "archive");
    ftp->SetString("Password", "ftp-secret");
    ftp->SetString("RemoteDir", "/in");
    ftp->SetBoolean("Passive", true);
    ftp->SetString("TransferType", "ftASCII");

    IQZDataPtr preset = KindAction(kQZTestKindPresetActionID, "Turn to the gate", "GoToPreset", "acCamera");
    IQZDataPtr presetConfig = preset->SetNewQZData("Config");
    presetConfig->SetGUID("CameraID", presetCameraID);
    presetConfig->SetString("PresetName", "Gate");

    IQZDataPtr noPreset =
        KindAction(kQZTestKindNoPresetActionID, "Turn the old dome", "GoToPreset", "acCamera");
    IQZDataPtr noPresetConfig = noPreset->SetNewQZData("Config");
    noPresetConfig->SetGUID("CameraID", noPresetCameraID);
    noPresetConfig->SetString("PresetName", "Gone");

    IQZDataPtr sql = KindAction(kQZTestKindSQLActionID, "Event database", "SQL", "acServer");
    IQZDataPtr sqlConfig = sql->SetNewQZData("Config");
    sqlConfig->SetString("Host", "db.example.com");
    sqlConfig->SetString("UserName", "events");
    sqlConfig->SetString("Password", "sql-secret");
    sqlConfig->SetString("DatabaseDriver", "Oracle");
    sqlConfig->SetString("Database", "surveillance");
    // The quotes inside the table name are there to be doubled by SQLInsertText.
    sqlConfig->SetString("Table", "alarm \"events\"");
    // From here on come the status items that LogActionCall carries over when a client modifies
    // the action: a list, a flag, two counters and a time, one for each type it copies.
    IQZDataPtr drivers = sqlConfig->SetNewQZData("SupportedDrivers");
    drivers->AddString("MySQL");
    drivers->AddString("PostgreSQL");
    drivers->AddString("SQLite");
    sqlConfig->SetBoolean("Connected", true);
    sqlConfig->SetInteger("EventsQueueLength", 12);
    sqlConfig->SetInteger("DroppedEvents", 3);
    sqlConfig->SetUTCTime("CountingSince", 13409473600000);
    return {mail, launch, log, ftpLog, preset, noPreset, sql};
}

// Adds to the stored actions but replaces the class list. The default "SendSMS" action stays in
// the store, so ActionClassesAnswered still offers its class.
void TQZTestAlarms::AddKindActions(const TGUID& presetCameraID, const TGUID& noPresetCameraID) {
    std::vector<IQZDataPtr> records = KindActions(presetCameraID, noPresetCameraID);
    std::lock_guard guard(m_lock);
    m_actions.insert(m_actions.end(), records.begin(), records.end());
    m_actionClasses = KindActionClasses();
    m_ownActionClasses = true;
}

// Makes just the text of the statement; nothing is run. Quotes in the table name are doubled so
// that the name stays one identifier: alarm "events" becomes "alarm ""events""". A null
// configuration or a missing "Table" gives an empty quoted name. The four question marks stand for
// the four columns, so change both together.
std::string TQZTestAlarms::SQLInsertText(const IQZDataPtr& config) {
    std::string table = config ? config->GetString("Table", "") : "";
    std::string quoted = "\"";
    for (char c : table) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return "INSERT INTO " + quoted +
           " (\"EventTime\", \"DetectorID\", \"EventCode\", \"Message\") VALUES (?, ?, ?, ?)";
}

// Holds one line per create, modify or test call on an action. The line is written before the
// handler runs, so a create that fails for its ID is in the log; a call refused by
// SetRefusedProcedures never gets that far.
std::vector<std::string> TQZTestAlarms::ActionLog() {
    std::lock_guard guard(m_lock);
    return m_actionLog;
}

void TQZTestAlarms::AddActions(const std::vector<IQZDataPtr>& records,
                               const std::vector<IQZDataPtr>& classes) {
    std::lock_guard guard(m_lock);
    m_actions.insert(m_actions.end(), records.begin(), records.end());
    // Without classes the answer stays as it was, apart from those that the new actions bring in
    // themselves.
    if (classes.empty()) return;
    m_actionClasses.insert(m_actionClasses.end(), classes.begin(), classes.end());
    // From now on the test's own list is the base, and the fixed pair is no longer offered. A
    // class from that pair remains just if it is in the list or a stored action uses it.
    m_ownActionClasses = true;
}
