/*
 * Answers a test server's tracker and plate recognition procedures from settings a test can change
 * at any time, and keeps a copy of each request for the test to look at. The setters and the
 * registered handlers share their state under m_lock, so a change shows in the next answer without
 * registering again. Trees are copied on their way in and out of that state. Two free functions at
 * the end build debug pictures and the tracker record that carries them, independently of the
 * server.
 */
#include "testserver/QZTestTracker.h"

#include <cstring>

#include "comm/QZPTZCommon.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZDataRead.h"
#include "video/core/QZImage.h"

namespace {
// Null gives an empty tree, not null, so callers can set or remove values on the result without a
// check.
IQZDataPtr CopyTrackerData(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}
} // namespace

// Copies before taking the lock and returns the very tree it stored, so a caller that changes the
// result also changes what Requests later shows.
IQZDataPtr TQZTestTracker::Record(const std::string& procName, const IQZDataPtr& data) {
    IQZDataPtr copy = CopyTrackerData(data);
    std::lock_guard guard(m_lock);
    m_requests[procName].push_back(copy);
    return copy;
}

// The vector is a copy, but its pointers lead to the stored trees. Looking up with find keeps a
// name that was not called from gaining an entry; it gives an empty vector.
std::vector<IQZDataPtr> TQZTestTracker::Requests(const std::string& procName) const {
    std::lock_guard guard(m_lock);
    const auto found = m_requests.find(procName);
    return found == m_requests.end() ? std::vector<IQZDataPtr>() : found->second;
}

// The handlers hold a bare this, so the tracker must outlive any call the server makes to them.
// Each handler calls Record before its own guard because Record takes m_lock itself.
void TQZTestTracker::Register(TQZTestServer& server) {
    server.RegisterProcedure("CameraManager", "GetTrackerDescription", [this](const IQZDataPtr& data) {
        Record("GetTrackerDescription", data);
        std::lock_guard guard(m_lock);
        IQZDataPtr answer = CreateQZData();
        answer->SetString("Status", "Running");
        IQZDataPtr parameters = answer->SetNewQZData("ConfigureParameters");
        for (const char* name : {"MaxFollowingDistance", "FusionDistance", "MovingFactorToTrackAFigure"})
            parameters->AddString(name);
        // Three parameter names without calibration, six with it: the calibrated ones are added to
        // the first three, not put in their place.
        if (m_calibrated)
            for (const char* name : {"MaxFollowingSpeedKmPerH", "FusionDistanceMeter", "MeterToTrackAFigure"})
                parameters->AddString(name);
        IQZDataPtr rules = answer->SetNewQZData("RulesToTracking");
        for (const std::string& rule : m_rules)
            rules->AddString(rule);
        return answer;
    });
    server.RegisterProcedure("CameraManager", "GetPlateRecognation", [this](const IQZDataPtr& data) {
        Record("GetPlateRecognation", data);
        std::lock_guard guard(m_lock);
        // Thrown after Record, so a refused request is still counted in Requests.
        if (m_failPlateRecognation) throw Exception("Plate recognition settings unavailable.");
        IQZDataPtr answer = CopyTrackerData(m_plateRecognation);
        // Statistics go into the answer's copy only, leaving the stored settings without them.
        if (m_statistics) answer->SetQZData("PerformanceStatistics", CopyTrackerData(m_statistics));
        return answer;
    });
    server.RegisterProcedure("CameraManager", "SetPlateRecognation", [this](const IQZDataPtr& data) {
        const IQZDataPtr request = Record("SetPlateRecognation", data);
        std::lock_guard guard(m_lock);
        m_plateRecognation = CopyTrackerData(FindQZData(*request, "Data"));
        // A client may send back the whole tree it read, statistics included; dropping them here
        // keeps old figures from reappearing once SetStatistics has been given null. The removal
        // works on the copy, so the recorded request keeps what was sent.
        m_plateRecognation->Remove("PerformanceStatistics");
        return CreateQZData();
    });
    server.RegisterProcedure("PlateRecogMgr", "GetEngineList", [this](const IQZDataPtr& data) {
        Record("GetEngineList", data);
        std::lock_guard guard(m_lock);
        IQZDataPtr answer = CreateQZData();
        IQZDataPtr engines = answer->SetNewQZData("Engines");
        IQZDataPtr names = engines->SetNewQZData("EngineNames");
        for (const std::string& name : m_engines)
            names->AddString(name);
        engines->SetInteger("ActiveEngineIndex", m_activeEngine);
        return answer;
    });
}

void TQZTestTracker::SetCalibrated(bool on) {
    std::lock_guard guard(m_lock);
    m_calibrated = on;
}
void TQZTestTracker::SetRules(std::vector<std::string> rules) {
    std::lock_guard guard(m_lock);
    m_rules = std::move(rules);
}
void TQZTestTracker::SetPlateRecognation(const IQZDataPtr& settings) {
    std::lock_guard guard(m_lock);
    m_plateRecognation = CopyTrackerData(settings);
}
void TQZTestTracker::SetStatistics(const IQZDataPtr& statistics) {
    std::lock_guard guard(m_lock);
    // Null stays null here, since CopyTrackerData would make it an empty tree and the answer would
    // then carry an empty "PerformanceStatistics".
    m_statistics = statistics ? CopyTrackerData(statistics) : nullptr;
}
void TQZTestTracker::SetFailPlateRecognation(bool on) {
    std::lock_guard guard(m_lock);
    m_failPlateRecognation = on;
}
// Names and index change under one lock, so an answer can't pair a new list with the old index.
// The index is passed on as given, without a check against the list.
void TQZTestTracker::SetEngines(std::vector<std::string> names, int32_t activeIndex) {
    std::lock_guard guard(m_lock);
    m_engines = std::move(names);
    m_activeEngine = activeIndex;
}

// Builds a new tree on each call and leaves the tracker's state alone; it reaches an answer only
// when handed to SetStatistics.
IQZDataPtr TQZTestTracker::DefaultStatistics() {
    IQZDataPtr statistics = CreateQZData();
    statistics->SetBoolean("Installed", true);
    IQZDataPtr operation = statistics->SetNewQZData("Operation");
    operation->SetString("Status", "esHanging");
    operation->SetInteger("TickSinceLastRun", 3725999);
    operation->SetInteger("ResetCount", 3);
    operation->SetInteger("ResetFailCount", 1);
    statistics->SetInteger("IterationCount", 1200);
    IQZDataPtr runTime = statistics->SetNewQZData("RunTime");
    runTime->SetInteger("Min", 12);
    runTime->SetInteger("Max", 480);
    runTime->SetInteger("Avg", 95);
    runTime->SetInteger("FailDueLowTimeout", 4);
    IQZDataPtr delay = statistics->SetNewQZData("Delay");
    delay->SetInteger("Max", 700);
    delay->SetInteger("Avg", 120);
    return statistics;
}

// White rectangle on black, one byte a pixel. Right and bottom are exclusive: left 2 and right 5
// light columns 2, 3 and 4. Parts outside the picture are cut off, and right <= left gives an
// all-black picture.
IQZMemPtr TestDebugImage(int32_t width, int32_t height, int32_t left, int32_t top, int32_t right,
                         int32_t bottom) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(1, width, height);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image->GetPtrOfPixelRow(y);
        for (int32_t x = 0; x < width; ++x)
            row[x] = (x >= left && x < right && y >= top && y < bottom) ? 255 : 0;
    }
    return image->SaveToQZMem();
}

IQZDataPtr TestTrackerDebugRecord(const std::string& status, const std::vector<TQZTestDebugImage>& images) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "Tracker");
    IQZDataPtr info = record->SetNewQZData("Data")->SetNewQZData("TrackInfo");
    info->SetString("Status", status);
    info->SetString("OSD", "Debug");
    IQZDataPtr debug = info->SetNewQZData("DebugImages");
    for (const TQZTestDebugImage& entry : images) {
        if (entry.Image) {
            debug->SetRawData(entry.Name, entry.Image);
        } else {
            // An entry without an image yields bytes that are no picture, for testing how a reader
            // copes; strlen leaves out the terminator, so 12 bytes go in.
            const char junk[] = "not an image";
            debug->SetRawDataFromBuffer(entry.Name, junk, int32_t(std::strlen(junk)));
        }
    }
    return record;
}
