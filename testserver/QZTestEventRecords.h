#pragma once
// Builders of alarm event records as a server sends them (event streams, event queries, alarm lists): the
// message keys and the event keys side by side, and the "EventInfo" trees of the detector kinds that carry
// details. Enumerations are written as identifier text, as on the wire.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"

struct TQZTestEventRecord {
    // Message keys.
    int32_t EventCode = 1;
    int32_t MessageCode = -1;
    std::string MessageText;
    std::string EventType = "etSignal";
    bool FilterOut = false;
    // Event keys.
    TGUID SiteID;
    TGUID DetectorID;
    std::string DetectorName = "Detector";
    std::string DetectorClassName = "AlarmDetectorMotion";
    std::string DetectorClassType = "ctOnBoardCamera";
    int32_t DetectorClassVersion = 1;
    TUTCTime EventTime = 0;
    std::string DetectorEventType = "detSignal";
    std::string State = "desSignal";
    std::string LocationType = "ltOnBoard";
    bool Prepared = false;
    bool HasImages = false;
    TGUID SourceID;
    std::string SourceName;
    // Written when set.
    IQZDataPtr EventInfo;
    // Keys left out of the record.
    std::set<std::string> Omit;

    // The record in the order a server writes it.
    IQZDataPtr Build() const;
};

// "EventInfo" of the plate detectors: "Plate" and, with colours, "PlateColors" {"BackColor", "FontColor"}
// each {"ColorName": identifier}.
IQZDataPtr TestPlateEventInfo(const std::string& plate, const std::string& backColor = "",
                              const std::string& fontColor = "");
// "EventInfo" of the loop detector: "LPRData" {"Plate"} when a plate is given, "LoopData" {...}; a value
// below 0 (-2 for the vehicle class) leaves its key out, as does a zero helper time.
struct TQZTestLoopInfo {
    std::string Plate;
    int32_t LogicalLaneNumber = 1;
    int32_t VehicleClass = -2;
    int32_t LengthInCM = -1;
    int32_t WeightInKG = -1;
    int32_t SpeedInKMPH = -1;
    int32_t ElapsedTimeInMS = 0;
    int32_t DistanceInCM = 0;
    IQZDataPtr Build() const;
};
// "EventInfo" of the face tracker: "Gender" (identifier text, left out when empty), "Age" (when >= 0),
// "FrontalTime" in ms (Int64, when >= 0).
IQZDataPtr TestFaceEventInfo(const std::string& gender, int32_t age = -1, int64_t frontalTime = -1);

// The data of an event query's "Events" datagram: "Events" (the records, unnamed), then "Error", "Completed"
// and "RecentTime" when set.
struct TQZTestEventsDatagram {
    std::vector<IQZDataPtr> Events;
    std::string Error;
    bool Completed = false;
    TUTCTime RecentTime = 0;
    IQZDataPtr Build() const;
};
