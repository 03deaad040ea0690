/*
 * Answers what an alarm object class is called, how it is described and which group it belongs to.
 * Constant source rows hold the class names, catalogue export names and English fallbacks. The
 * first lookup turns them into one static set of tables with the texts resolved, and later lookups
 * search that set in row order. The span getters expose the same tables without copying, while the
 * text getters copy into the caller's strings. A separate loader reads from a data tree which
 * servers execute an action and does not use the tables.
 */
#include "sitecomponents/QZAlarmClasses.h"

#include <vector>

#include "foundation/QZMessagesHandler.h"

namespace {

// One row as written here: the catalogue's export names and the English texts used when the catalogue is
// not loaded.
struct TTextSource {
    const char* NameExport;
    const char* Name;
    const char* DescriptionExport;
    const char* Description;
};

// One detector class per row. Rows may share texts under different class names: both licence plate
// classes use the same export names but have classifications 7 and 5, and the two spellings of the
// face tracker class each have a row, so an exact comparison finds either one.
struct TDetectorSource {
    const char* ClassName;
    uint8_t Classification;
    TTextSource Texts;
};

// Same layout as a detector row, with the action's category in place of a classification number.
struct TActionSource {
    const char* ClassName;
    TQZAlarmActionCategory Category;
    TTextSource Texts;
};

// clang-format off
const TDetectorSource kDetectors[] = {
    {"AlarmDetectorCameraAvailability", 7, {"_rsADCameraAvailabilityName", "Camera availability detector", "_rsADCameraAvailabilityDescription", "Detects camera online/offline states"}},
    {"AlarmDetectorLicensePlateRecognition", 7, {"_rsADLPRName", "License plate detector", "_rsADLPRDescription", "Detects vehicle license plates"}},
    {"AlarmDetectorLPR", 5, {"_rsADLPRName", "License plate detector", "_rsADLPRDescription", "Detects vehicle license plates"}},
    {"AlarmDetectorSiteState", 7, {"_rsADSiteStateName", "Site state detector", "_rsADSiteStateDescription", "Detects server changes in site"}},
    {"AlarmDetectorRadar", 7, {"_rsADRadarName", "Radar interface", "_rsADRadarDescription", "Watching alarm zones"}},
    {"AlarmDetectorInputCounter", 6, {"_rsADInputCounterName", "Input Counter", "_rsADInputCounterDescription", "Input signal series detection"}},
    {"AlarmDetectorMultiIOInput", 6, {"_rsADMultiIOInputName", "Multi IO Input", "_rsADMultiIOInputDescription", "Detects signal on Multi IO ports"}},
    {"AlarmDetectorLoop", 7, {"_rsADLoopName", "Loop detector", "_rsADLoopDescription", "Detects vehicle data"}},
    {"AlaramDetectorFaceTracker", 7, {"_rsADFaceTrackerName", "Face counter", "_rsADFaceTrackerDescription", "Counts human faces"}},
    {"AlarmDetectorFaceTracker", 7, {"_rsADFaceTrackerName", "Face counter", "_rsADFaceTrackerDescription", "Counts human faces"}},
    {"AlarmDetectorTCPEventReceiver", 7, {"_rsADTCPEventReceiverName", "TCP Event receiver", "_rsADTCPEventReceiverDescription", "Generate events from external sources"}},
    {"AlarmDetectorIO", 6, {"_rsADIOInputName", "IO input detector", "_rsADIOInputDescription", "Detects signal on IO ports"}},
    {"AlarmDetectorMotion", 2, {"_rsADMotionName", "Motion detector", "_rsADMotionDescription", "Detects motion"}},
    {"AlarmDetectorEntry", 4, {"_rsADEntryName", "Entry detector", "_rsADEntryDescription", "Detects entering into the area"}},
    {"AlarmDetectorDirection", 4, {"_rsADDirectionName", "Direction detector", "_rsADDirectionDescription", "Detects passage direction"}},
    {"AlarmDetectorCrowd", 2, {"_rsADCrowdName", "Crowd detector", "_rsADCrowdDescription", "Detects crowd"}},
    {"AlarmDetectorAppear", 3, {"_rsADAbandonedName", "Abandoned object detector", "_rsADAbandonedDescription", "Detects abandoned objects"}},
    {"AlarmDetectorTurn", 1, {"_rsADRotationName", "Rotation detector", "_rsADRotationDescription", "Detects camera rotation or covering"}},
    {"AlarmDetectorDisappear", 3, {"_rsADStolenName", "Stolen object detector", "_rsADStolenDescription", "Detects stolen objects"}},
    {"AlarmDetectorCover", 1, {"_rsADCoverName", "Covering detector", "_rsADCoverDescription", "Detects camera covering"}},
    {"AlarmDetectorParking", 4, {"_rsADParkingName", "Parking detector", "_rsADParkingDescription", "Detects parking"}},
    {"AlarmDetectorSpeeding", 5, {"_rsADSpeedingName", "Speed detector", "_rsADSpeedingDescription", "Detects speed"}},
    {"AlarmDetectorAccident", 4, {"_rsADAccidentName", "Accident detector", "_rsADAccidentDescription", "Detects accident"}},
    {"AlarmDetectorSpeedAndCount", 5, {"_rsADSpeedAndCountName", "Speed and Count detector", "_rsADSpeedAndCountDescription", "Detects traffic speed and count"}},
    {"AlarmDetectorTraffic", 5, {"_rsADTrafficName", "Traffic detector", "_rsADTrafficDescription", "Detects traffic"}},
    {"AlarmDetectorTripwire", 4, {"_rsADTripWireName", "Tripwire detector", "_rsADTripWireDescription", "Detects tripwire"}},
    {"AlarmDetectorPeopleCounter", 4, {"_rsADPeopleCounterName", "People counter", "_rsADPeopleCounterDescription", "Counts passing people"}},
    {"AlarmDetectorIntelligentMotion", 4, {"_rsADIntelligentMotionName", "Intelligent motion detector", "_rsADIntelligentMotionDescription", "Detects motion"}},
    {"AlarmDetectorUnstopping", 4, {"_rsADUnstoppingName", "Unstopping detector", "_rsADUnstoppingDescription", "Detects unstopping"}},
    {"AlarmDetectorObjectCounter", 4, {"_rsADObjectCounterName", "Object counter", "_rsADObjectCounterDescription", "Counts passing objects"}},
};

const TActionSource kActions[] = {
    {"ClientNotify", acClient, {"_rsAAClientNotifyName", "Client notify action", "_rsAAClientNotifyDescription", "Notifies client"}},
    {"StorePicture", acServer, {"_rsAAStorePictureName", "Store picture action", "_rsAAStorePictureDescription", "Saves a picture about the event"}},
    {"LaunchProgramOnServer", acServer, {"_rsAALaunchProgramOnServerName", "Launch program action", "_rsAALaunchProgramOnServerDescription", "Executes a program on the server"}},
    {"LogEvents", acServer, {"_rsAALogEventsName", "Log events action", "_rsAALogEventsDescription", "Stores events in CSV file and upload to FTP"}},
    {"SQL", acServer, {"_rsAASQLName", "Database action", "_rsAASQLDescription", "Stores events in database"}},
    {"GoToPreset", acCamera, {"_rsAAGoToPresetName", "Go to preset action", "_rsAAGoToPresetDescription", "Turns a PTZ camera to a preset position"}},
    {"QuorvaneMultiIO", acServer, {"_rsAAQuorvaneMultiIOName", "Multi IO action", "_rsAAQuorvaneMultiIODescription", "Operates the Multi IO device"}},
    {"SendEmail", acInternet, {"_rsAASendEmailName", "Send E-mail action", "_rsAASendEmailDescription", "Sends an E-mail"}},
    {"SendSMS", acMobile, {"_rsAASendSMSName", "Send SMS action", "_rsAASendSMSDescription", "Sends an SMS to a mobile phone"}},
    {"SendMMS", acMobile, {"_rsAASendMMSName", "Send MMS action", "_rsAASendMMSDescription", "Sends an MMS to a mobile phone"}},
};

// There is a single partition entry, so it needs no class name and is never searched for.
const TTextSource kPartition{"_rsAPDisplayName", "Partition", "_rsAPDescription", "Partition group"};
// clang-format on

struct TTables {
    // Both vectors keep the order of the source arrays, which makes that order the search order.
    // The strings are owned here, so results do not depend on buffers of the catalogue.
    std::vector<TQZAlarmDetectorRec> Detectors;
    std::vector<TQZAlarmActionRec> Actions;
    std::string PartitionName, PartitionDescription;
};

// Filled once, on first use, and read-only afterwards.
const TTables& Tables() {
    // A function-local static is initialised by one thread while others that arrive meanwhile
    // wait, so no lock is needed here. The texts are fixed at that moment: a catalogue loaded
    // after the first lookup does not change them.
    static const TTables tables = [] {
        TTables t;
        for (const TDetectorSource& row : kDetectors)
            t.Detectors.push_back({row.ClassName, row.Classification,
                                   LoadCatalogueText(row.Texts.NameExport, row.Texts.Name),
                                   LoadCatalogueText(row.Texts.DescriptionExport, row.Texts.Description)});
        // Action rows resolve their name and description separately, just as detector rows do, so
        // one text can come from the catalogue while the other falls back to English.
        for (const TActionSource& row : kActions)
            t.Actions.push_back({row.ClassName, row.Category,
                                 LoadCatalogueText(row.Texts.NameExport, row.Texts.Name),
                                 LoadCatalogueText(row.Texts.DescriptionExport, row.Texts.Description)});
        t.PartitionName = LoadCatalogueText(kPartition.NameExport, kPartition.Name);
        t.PartitionDescription = LoadCatalogueText(kPartition.DescriptionExport, kPartition.Description);
        return t;
    }();
    return tables;
}

// Linear search that returns the first row with exactly this class name, or null when there is
// none. The pointer leads into the given vector, so it holds only while that vector is unchanged;
// the static tables meet this because they are const once built.
template <class Rec> const Rec* FindRow(const std::vector<Rec>& rows, const std::string& className) {
    for (const Rec& row : rows)
        if (row.ClassName == className) return &row;
    return nullptr;
}

// Shared body of the detector and action text getters. Both outputs are written on success and on
// failure, so a caller's old texts never survive a failed lookup. The result tells an unknown
// class from a known one.
template <class Rec>
bool RowTexts(const std::vector<Rec>& rows, const std::string& className, std::string& displayName,
              std::string& description) {
    // The row is looked up before any output is written, so the search still sees the original
    // class name even if the caller passes the same string as an output.
    const Rec* row = FindRow(rows, className);
    displayName = row ? row->DisplayName : std::string();
    description = row ? row->Description : std::string();
    return row != nullptr;
}

} // namespace

// The span refers to the static table itself, so callers may keep it after the call without
// copying the rows.
std::span<const TQZAlarmDetectorRec> GetAlarmDetectorRecs() {
    return Tables().Detectors;
}

std::span<const TQZAlarmActionRec> GetAlarmActionRecs() {
    return Tables().Actions;
}

uint8_t GetDetectorClassification(const std::string& className) {
    const TQZAlarmDetectorRec* row = FindRow(Tables().Detectors, className);
    // No row has classification 0, so 0 here means that the class is unknown. For example,
    // "AlarmDetectorMotion" gives 2 and "alarmdetectormotion" gives 0.
    return row ? row->Classification : 0;
}

// Compares names instead of using the classification, which cannot identify these classes: one is
// in group 5 and the other in group 7, and both groups hold other detectors too.
bool IsLPRClass(const std::string& className) {
    return className == "AlarmDetectorLPR" || className == "AlarmDetectorLicensePlateRecognition";
}

bool GetDetectorClassName(const std::string& className, std::string& displayName, std::string& description) {
    return RowTexts(Tables().Detectors, className, displayName, description);
}

bool GetActionClassName(const std::string& className, std::string& displayName, std::string& description) {
    return RowTexts(Tables().Actions, className, displayName, description);
}

// Has the same form as the other text getters, but there is nothing to search for and so no
// failing case.
bool GetPartitionClassName(std::string& displayName, std::string& description) {
    displayName = Tables().PartitionName;
    description = Tables().PartitionDescription;
    return true;
}

// Chooses the table by object kind. The found or not found result of the getters is dropped, so a
// caller sees an unknown class only as two empty texts. For example, kind 2 with "SendSMS"
// searches the actions, while kind 0 with the same name searches the detectors and empties both
// strings.
void GetAlarmObjectClassName(int kind, const std::string& className, std::string& displayName,
                             std::string& description) {
    switch (kind) {
    case 0:
        GetDetectorClassName(className, displayName, description);
        break;
    case 1:
        GetPartitionClassName(displayName, description);
        break;
    case 2:
        GetActionClassName(className, displayName, description);
        break;
    default:
        // Cleared so that an unknown kind behaves like an unknown class and leaves no texts from
        // an earlier call.
        displayName.clear();
        description.clear();
    }
}

// Overwrites both fields of the given record, so nothing from its earlier contents is merged with
// the loaded data.
void LoadActionExecuteServersFromQZData(TQZActionExecuteServers& servers, IQZData& data) {
    servers.Mode = TQZActionExecuteServersMode(
        QZAlarmRead::Enum(data, "Mode", TypeInfo_TQZActionExecuteServersMode, smAllServers));
    // Cleared before the tree is looked up, so data without "ServerIDs" leaves an empty list
    // rather than the old one.
    servers.ServerIDs.clear();
    // Items are taken by position and their names are ignored. An item of another type is skipped
    // without ending the loop: a GUID, a string and a second GUID give two server IDs in that
    // order. Repeated GUIDs are kept.
    if (IQZDataPtr ids = QZAlarmRead::Tree(data, "ServerIDs"))
        for (int32_t i = 0; i < ids->GetCount(); ++i)
            if (ids->GetDataTypeByIndex(i) == dtGUID) servers.ServerIDs.push_back(ids->GetGUIDByIndex(i));
}
