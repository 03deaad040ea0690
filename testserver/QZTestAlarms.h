#pragma once
// The server side of the "AlarmManager" component for tests: the three class lists, the site's detectors
// (compressed when asked, items named by the braced DetectorID), partitions and actions (some with the flat
// "Mode"/"ServerIDs", one with only the nested "Servers" the alarm configuration writes), and the acknowledge
// call. One store of definition records answers the lists and the definition procedures of the three kinds:
// Get, Modify (the whole record replaces the stored one), Create, Enable, Duplicate, Delete, the two tests,
// "GetPartitionNames", "GetActionNames", "GetAlarmSubDeviceList" and "SetServerDetectorClasses" (what
// "GetServerDetectorClasses" answers from then on). Every stored record carries "ServerBookkeeping", a key no
// client knows, so tests see that it survives the client's edits. "GetDetectors" with "ShowStates" reports a
// "State" for every detector (a stored one as it stands, else "adsOnline" when enabled and "adsInactive"
// when not). Every call is recorded. Knobs: replace the
// lists between loads, refuse a procedure, the sub-device list.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestProcedureTable.h"
#include "testserver/QZTestServer.h"

// The default detectors: an LPR detector whose record carries a "ClassDisplayName" of its own, a detector of
// a class no client table knows (with "ClassDisplayName" and "ClassDescription"), and a motion detector
// without "Category" and a stored "State". Their "CameraID" is null here; the site (TreeTestDetectors) puts
// the LPR and the motion detector on its cameras.
inline constexpr TGUID kQZTestLPRDetectorID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestCustomDetectorID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr TGUID kQZTestMotionDetectorID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
inline constexpr TGUID kQZTestPartitionID1{0x7E57BA57, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestPartitionID2{0x7E57BA57, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
// "SendSMS" with the flat "Mode" and "ServerIDs"; "SendEmail" with only the nested "Servers".
inline constexpr TGUID kQZTestSMSActionID{0x7E57AC70, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestMailActionID{0x7E57AC70, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr TGUID kQZTestAlarmServerID{0x7E575E7F, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestAlarmSubDeviceID{0x7E575DE7, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

// The action kind pages: actions of every kind with stored configurations (see TQZTestAlarms::KindActions).
inline constexpr TGUID kQZTestKindMailActionID{0x7E57AC71, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestKindLaunchActionID{0x7E57AC71, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr TGUID kQZTestKindLogActionID{0x7E57AC71, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
inline constexpr TGUID kQZTestKindFTPLogActionID{0x7E57AC71, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};
inline constexpr TGUID kQZTestKindPresetActionID{0x7E57AC71, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x05}};
inline constexpr TGUID kQZTestKindNoPresetActionID{
    0x7E57AC71, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x06}};
inline constexpr TGUID kQZTestKindSQLActionID{0x7E57AC71, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x07}};

// The alarm editor's kind pages: a camera of the maker's with a scaled-down grid of 44 x 36 and one of
// another make ("HIKvision"), and a camera no list names.
inline constexpr TGUID kQZTestKindCameraID{0x7E57CA4D, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestForeignKindCameraID{0x7E57CA4D, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr TGUID kQZTestMissingKindCameraID{0x7E57CA4D, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
inline constexpr int32_t kQZTestKindCameraScaleDownWidth = 44;
inline constexpr int32_t kQZTestKindCameraScaleDownHeight = 36;
// A block-motion detector of the kind camera with two stored masks, one of the foreign camera and one of the
// missing camera.
inline constexpr TGUID kQZTestKindMotionDetectorID{
    0x7E57B10D, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestForeignMotionDetectorID{
    0x7E57B10D, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr TGUID kQZTestMissingMotionDetectorID{
    0x7E57B10D, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
// Traffic detectors beside the kind detectors: one with the full configuration, one whose categories have no
// perspective figure to go on (TQZTestAlarms::KindTrafficConfig).
inline constexpr TGUID kQZTestFullTrafficDetectorID{
    0x7E57F1C0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestNoFigureTrafficDetectorID{
    0x7E57F1C0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
// The detector of kind n (its index in TQZTestAlarms::KindDetectorClasses, from 0) on the kind camera.
TGUID TestKindDetectorID(int32_t n);

struct TQZTestDetector {
    TQZTestDetector(const TGUID& id, std::string name, std::string detectorClass, std::string category = "",
                    std::string state = "")
        : DetectorID(id), DisplayName(std::move(name)), DetectorClass(std::move(detectorClass)),
          Category(std::move(category)), State(std::move(state)) {}
    TGUID DetectorID;
    std::string DisplayName;
    std::string DetectorClass;
    std::string Category; // empty: left out
    std::string State;    // empty: left out
    std::string LocationType = "ltOnBoard";
    std::string ClassType = "ctOnBoardCamera";
    TGUID DeviceID;
    TGUID CameraID;
    std::string ClassDisplayName; // empty: left out
    std::string ClassDescription; // empty: left out
    bool Enabled = true;
    // The records of "EventMessages"; empty: one signal message of event code 1.
    std::vector<IQZDataPtr> EventMessages;
    IQZDataPtr Build() const;
};

// One event message record {"EventCode", "MessageCode", "MessageText" (empty), "EventType", "FilterOut"
// false}.
IQZDataPtr QZTestEventMessage(int32_t eventCode, int32_t messageCode, const char* eventType);

class TQZTestAlarms {
  public:
    TQZTestAlarms();

    // Files the procedures with the server under "AlarmManager".
    void Register(TQZTestServer& server);
    IQZDataPtr Handle(const std::string& procName, const IQZDataPtr& data);

    // The lists the next loads answer with: records as the server writes them.
    void SetDetectors(std::vector<IQZDataPtr> records);
    std::vector<IQZDataPtr> Detectors();
    void SetPartitions(std::vector<IQZDataPtr> records);
    void SetActions(std::vector<IQZDataPtr> records);
    // These procedures are answered with an error.
    void SetRefusedProcedures(std::set<std::string> procNames);
    // "GetDetectors" leaves these detectors out (the definition procedures still know them).
    void SetUnlistedDetectors(std::vector<TGUID> ids);
    // What "GetServerDetectorClasses" answers from now on (descriptor records as the server writes them).
    void SetServerDetectorClasses(std::vector<IQZDataPtr> records);
    // Server detector classes for the alarm editors: "AlarmDetectorLPR" (group 5, codes 1 and 2 with their
    // own texts), "AlarmDetectorTripwire" (codes 1, 2 and the technical 0x103000), and "AlarmDetectorFenceX"
    // (a class no client table knows, without event messages), in this order.
    static std::vector<IQZDataPtr> EditorServerDetectorClasses();
    // What "GetDetectorClasses" answers from now on: System for a request with "ShowSystem" true, OnBoard
    // for one with "ShowOnBoard" true (per device: OnBoard only when the request's "DeviceID" is
    // kQZTestAlarmSubDeviceID). Until set, two fixed classes.
    void SetDetectorClasses(std::vector<IQZDataPtr> system, std::vector<IQZDataPtr> onBoard);
    // The classes of the new-detector wizard. System: "AlarmDetectorLicensePlateRecognition",
    // "AlarmDetectorLPR", "AlarmDetectorTripwire" (ctSystemCamera), "AlarmDetectorSiteState" (unsupported)
    // and "AlarmDetectorFenceX" (a class no client table knows). On board: "AlarmDetectorMotion"
    // (ctOnBoardCamera) and "AlarmDetectorIO" (ctOnBoard).
    static std::vector<IQZDataPtr> WizardSystemDetectorClasses();
    static std::vector<IQZDataPtr> WizardOnBoardDetectorClasses();
    // Every call as (procedure, data), in arrival order.
    std::vector<std::pair<std::string, IQZDataPtr>> Calls();
    std::vector<IQZDataPtr> CallsOf(const std::string& procName);

    static std::vector<IQZDataPtr> DefaultDetectors();
    // The detector classes the client has kind pages for, in the client's table order.
    static std::vector<std::string> KindDetectorClasses();
    // Detectors for the kind pages: one of every class of KindDetectorClasses on the camera (its "DeviceID"
    // the camera's device), the block-motion detector kQZTestKindMotionDetectorID (two masks,
    // "Width"/"Height" 99 x 99 that no camera has) and the two of the foreign and the missing camera.
    static std::vector<IQZDataPtr> KindDetectors(const TGUID& cameraID, const TGUID& deviceID,
                                                 const TGUID& blockMotionID = kQZTestKindMotionDetectorID);
    // Stored configurations of the kind detectors: a disappear record with both the older and the current
    // keys (tolerance 45 / 10.0, time 7000 / 3000 ms), a turn record of two lines, a direction record without
    // a location, a stop record with a mask, a speeding record with a mask of two points, a trip wire of
    // three points with "Direction" in other letter case ("lefttoright") and shadow elimination on, counters
    // with a two-point wire, "Operation_Mode" "TOPDOWN" and a reset at 06:30, and a speed-and-count record
    // whose "Lines" has one entry, "TimeWindowInSec" 130, a fixed key of another value and "Vehicle
    // direction".
    static IQZDataPtr KindStoredConfig(const std::string& detectorClass);
    // A traffic configuration: categories "A", "B", "C1", the measure line "M", a shoulder polygon (enabled,
    // passing events on), wrong direction on with the meter limit 12.5, 20.4 degrees and 1200 ms, a 10-minute
    // window; with or without the perspective figure in "Areas" (without: the records have nothing to go on).
    static IQZDataPtr KindTrafficConfig(bool withFigure);
    // The two traffic detectors on the camera: the full one of fullID (kQZTestFullTrafficDetectorID, or the
    // ID whose information the camera's frames carry) and kQZTestNoFigureTrafficDetectorID.
    static std::vector<IQZDataPtr> TrafficDetectors(const TGUID& fullID, const TGUID& cameraID,
                                                    const TGUID& deviceID);
    // A frame's "MotionInfos" with a wire detector's information (class detectorClass): the three-point wire
    // of the stored trip-wire record, one "Crossed" flag per segment, counts RTL 2 and LTR 5.
    static IQZDataPtr KindTripWireInfos(const TGUID& detectorID, const std::string& detectorClass,
                                        const std::vector<bool>& crossed);
    // A frame's "MotionInfos" with the turn detector's line states: one entry per (line, flag).
    static IQZDataPtr KindTurnInfos(const TGUID& detectorID,
                                    const std::vector<std::pair<std::array<int32_t, 4>, bool>>& lines);
    // A turn detector of that ID on the camera whose stored lines are the three of the test cameras' turn
    // records (so the live line states colour them) and one line no record names.
    static IQZDataPtr LiveTurnDetector(const TGUID& detectorID, const TGUID& cameraID, const TGUID& deviceID);
    // Trip-wire, people-counter and object-counter detectors of those IDs on the camera whose stored wires
    // are the wires of the test cameras' counter records (so the live segment colours fall on them).
    static std::vector<IQZDataPtr> LiveWireDetectors(const TGUID& tripWireID, const TGUID& peopleCounterID,
                                                     const TGUID& objectCounterID, const TGUID& cameraID,
                                                     const TGUID& deviceID);
    // Appends records to the detector list.
    void AddDetectors(const std::vector<IQZDataPtr>& records);
    // Appends KindDetectors to the list (the program serves them on its first camera).
    void AddKindDetectors(const TGUID& cameraID, const TGUID& deviceID, const TGUID& blockMotionID);
    // "GetCameraList" records of the kind camera and the foreign one, served by the given server.
    static std::vector<IQZDataPtr> KindCameraRecords(const TGUID& serverID);
    // The stored configuration of kQZTestKindMotionDetectorID: "ShutdownAtLowBrightness" true, masks
    // {threshold 13, percent 0.05, one square} and {threshold 63, percent 0.0375, one triangle}.
    static IQZDataPtr KindMotionConfig();
    // A frame's "MotionInfos" for the kind pages: the block-motion grid (16 x 12) of the detector with
    // `moving` blocks set, and a grid of another detector with every block set.
    static IQZDataPtr KindMotionInfos(const TGUID& detectorID, int32_t moving);
    static IQZDataPtr PartitionRecord(const TGUID& id, const std::string& name, bool armed);
    static std::vector<IQZDataPtr> DefaultActions();
    // What "GetActionClasses" answers from now on (records as the server writes them); until set, "SendSMS"
    // and "PageTheMoon". The class of every stored action is answered too (with the action's "Category"),
    // as a server holds actions only of the classes it offers.
    void SetActionClasses(std::vector<IQZDataPtr> records);
    // The classes of the action kind pages: "SendEmail", "LaunchProgramOnServer", "LogEvents", "GoToPreset"
    // and "SQL", in this order.
    static std::vector<IQZDataPtr> KindActionClasses();
    // Actions of the kind pages, in ID order: an e-mail over a TLS mail server (port 587); a program launch
    // whose "FileLaunchType" names no launch type; a log-events action of 6 hours without "FTP" and one with
    // an ASCII upload and an interval of 5000000 ms; a go-to-preset action on the preset camera ("Gate") and
    // one on a camera without presets; an SQL action whose driver "Oracle" is not among its
    // "SupportedDrivers", with the server's status keys.
    static std::vector<IQZDataPtr> KindActions(const TGUID& presetCameraID, const TGUID& noPresetCameraID);
    // Appends KindActions to the list and answers "GetActionClasses" with KindActionClasses.
    void AddKindActions(const TGUID& presetCameraID, const TGUID& noPresetCameraID);
    // The server's SQL text for storing an event of the action: the table quoted as an identifier (a double
    // quote doubled), the values as parameters. "TestActionConfig" of an SQL action logs it.
    static std::string SQLInsertText(const IQZDataPtr& config);
    // The test server's log of the action calls (create, modify, test): one line each, with every item whose
    // name contains "password" blanked.
    std::vector<std::string> ActionLog();
    // Appends action records, and classes to what "GetActionClasses" answers (none: the answer stays).
    void AddActions(const std::vector<IQZDataPtr>& records, const std::vector<IQZDataPtr>& classes);

    // The stored record of one object (a copy), null when there is none.
    IQZDataPtr Record(const std::string& idKey, const TGUID& id);
    // What "GetAlarmSubDeviceList" answers: unnamed {"DeviceID", "Name"} (default: kQZTestAlarmSubDeviceID
    // "I/O board").
    void SetSubDevices(std::vector<std::pair<TGUID, std::string>> devices);
    // Cameras that carry on-board detectors, as a server knows them: "GetAlarmSubDeviceList" lists their
    // devices after the sub-devices, "GetDetectorClasses" {"ShowOnBoard", "DeviceID" of such a camera}
    // answers Classes, and a detector created on the device gets the camera's "CameraID", and its name as
    // "DeviceName" and "CameraName" (a detector created on a sub-device gets that one's as "DeviceName").
    struct TOnBoardCamera {
        TGUID DeviceID, CameraID;
        std::string Name;
    };
    void SetOnBoardCameras(std::vector<TOnBoardCamera> cameras, std::vector<IQZDataPtr> classes);
    // The site's check of the calling user's right (raising the no-right error when it is missing), applied
    // where a server applies it: "SetServerDetectorClasses" needs "AllAccess/Alarm/Detectors/Change/Modify".
    // Unset: every call is allowed.
    void SetRightCheck(std::function<void(const std::string& rightPath)> check);

  private:
    IQZDataPtr ListAnswer(const std::vector<IQZDataPtr>& records, const char* idName);
    // The answers, each called under the lock with a copy of the request (an empty tree for none).
    using TAnswer = TQZTestProcedureTable<const IQZDataPtr&>::TAnswer;
    void FillProcedures();
    // Writes an action's Create, Modify or Test call to the action log; the request the call goes on with
    // (a Modify of an SQL action keeps the status the server holds).
    IQZDataPtr LogActionCall(const std::string& procName, const IQZDataPtr& request);
    void CompleteCreatedDetector(IQZData& record, const IQZDataPtr& request);
    TQZTestProcedureTable<const IQZDataPtr&> m_procedures;
    std::vector<IQZDataPtr>* Store(const std::string& idKey);

    std::mutex m_lock;
    std::vector<IQZDataPtr> m_detectors;
    std::vector<IQZDataPtr> m_partitions;
    std::vector<IQZDataPtr> m_actions;
    std::vector<IQZDataPtr> m_serverDetectorClasses;
    std::vector<std::pair<TGUID, std::string>> m_subDevices;
    std::vector<TOnBoardCamera> m_onBoardCameras;
    std::function<void(const std::string&)> m_rightCheck;
    std::vector<IQZDataPtr> m_onBoardCameraClasses;
    // The class descriptor named so, from any list the wizard is offered (null when none).
    IQZDataPtr FindDetectorClass(const std::string& className) const;
    // What "GetActionClasses" answers (under the lock).
    std::vector<IQZDataPtr> ActionClassesAnswered() const;
    std::set<std::string> m_refused;
    std::vector<TGUID> m_unlisted;
    bool m_ownDetectorClasses = false;
    std::vector<IQZDataPtr> m_systemClasses;
    std::vector<IQZDataPtr> m_onBoardClasses;
    std::vector<std::pair<std::string, IQZDataPtr>> m_calls;
    bool m_ownActionClasses = false;
    std::vector<IQZDataPtr> m_actionClasses;
    std::vector<std::string> m_actionLog;
};
