#pragma once
// The server side of the "AlarmManager" component for tests: the three class lists, the site's detectors
// (compressed when asked, items named by the braced DetectorID), partitions and actions (some with the flat
// "Mode"/"ServerIDs", one with only the nested "Servers" the alarm configuration writes), and the enable and
// acknowledge calls, recorded. Knobs: replace the lists between loads, refuse a procedure.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

// The default detectors: an LPR detector whose record carries a "ClassDisplayName" of its own, a detector of
// a class no client table knows (with "ClassDisplayName" and "ClassDescription"), and a motion detector
// without "Category" and "State".
inline constexpr TGUID kQZTestLPRDetectorID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestCustomDetectorID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr TGUID kQZTestMotionDetectorID{0x7E57DE7E, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
inline constexpr TGUID kQZTestPartitionID1{0x7E57BA57, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestPartitionID2{0x7E57BA57, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
// "SendSMS" with the flat "Mode" and "ServerIDs"; "SendEmail" with only the nested "Servers".
inline constexpr TGUID kQZTestSMSActionID{0x7E57AC70, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr TGUID kQZTestMailActionID{0x7E57AC70, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr TGUID kQZTestAlarmServerID{0x7E575E7F, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

struct TQZTestDetector {
    TQZTestDetector(const TGUID& id, std::string name, std::string detectorClass, std::string category = "",
                    std::string state = "")
        : DetectorID(id), DisplayName(std::move(name)), DetectorClass(std::move(detectorClass)),
          Category(std::move(category)), State(std::move(state)) {}
    TGUID DetectorID;
    std::string DisplayName;
    std::string DetectorClass;
    std::string Category;      // empty: left out
    std::string State;         // empty: left out
    std::string LocationType = "ltOnBoard";
    std::string ClassType = "ctOnBoardCamera";
    TGUID DeviceID;
    TGUID CameraID;
    std::string ClassDisplayName; // empty: left out
    std::string ClassDescription; // empty: left out
    bool Enabled = true;
    IQZDataPtr Build() const;
};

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
    // Every call as (procedure, data), in arrival order.
    std::vector<std::pair<std::string, IQZDataPtr>> Calls();
    std::vector<IQZDataPtr> CallsOf(const std::string& procName);

    static std::vector<IQZDataPtr> DefaultDetectors();
    static IQZDataPtr PartitionRecord(const TGUID& id, const std::string& name, bool armed);
    static std::vector<IQZDataPtr> DefaultActions();

private:
    IQZDataPtr ListAnswer(const std::vector<IQZDataPtr>& records, const char* idName);

    std::mutex m_lock;
    std::vector<IQZDataPtr> m_detectors;
    std::vector<IQZDataPtr> m_partitions;
    std::vector<IQZDataPtr> m_actions;
    std::set<std::string> m_refused;
    std::vector<std::pair<std::string, IQZDataPtr>> m_calls;
};
