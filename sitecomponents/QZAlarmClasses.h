#pragma once
// The fixed class tables of alarm objects: every known detector class and action class with its display name
// and description from the catalogue (loaded once, on first use), and the partition's texts. Class names are
// compared exactly and case-sensitively; a class in no row gives empty texts and False, or classification 0.
#include <cstdint>
#include <span>
#include <string>

#include "foundation/QZData.h"
#include "sitecomponents/QZAlarmEvent.h"

// Classification groups of detectors: 0 "Unclassified", 1 "Sabotage", 2 "Motion", 3 "Object based",
// 4 "Tracker based", 5 "Traffic", 6 "IO input", 7 "System".
struct TQZAlarmDetectorRec {
    std::string ClassName;
    uint8_t Classification = 0;
    std::string DisplayName;
    std::string Description;
};

struct TQZAlarmActionRec {
    std::string ClassName;
    TQZAlarmActionCategory Category = acClient;
    std::string DisplayName;
    std::string Description;
};

// The rows in search order (30 detectors, 10 actions), texts loaded.
std::span<const TQZAlarmDetectorRec> GetAlarmDetectorRecs();
std::span<const TQZAlarmActionRec> GetAlarmActionRecs();

uint8_t GetDetectorClassification(const std::string& className);
// True for "AlarmDetectorLPR" and "AlarmDetectorLicensePlateRecognition" only.
bool IsLPRClass(const std::string& className);
bool GetDetectorClassName(const std::string& className, std::string& displayName, std::string& description);
bool GetActionClassName(const std::string& className, std::string& displayName, std::string& description);
// Always True.
bool GetPartitionClassName(std::string& displayName, std::string& description);
// Kind 0 detector, 1 partition (the class name is ignored), 2 action; empty texts for any other kind.
void GetAlarmObjectClassName(int kind, const std::string& className, std::string& displayName,
                             std::string& description);

// "Mode" (smAllServers when absent or naming no value) and "ServerIDs" (a nested tree of GUID items).
void LoadActionExecuteServersFromQZData(TQZActionExecuteServers& servers, IQZData& data);
