#pragma once
// The tracker and licence-plate recognition configuration of a test camera, for the tracker and plate
// recognition dialogs. Registered after TQZTestDeviceKinds, it answers in its place:
// - "CameraManager" "GetTrackerDescription": {"Status", "ConfigureParameters", "RulesToTracking"}, with or
//   without the calibrated parameters ("MaxFollowingSpeedKmPerH", "MeterToTrackAFigure");
// - "CameraManager" "GetPlateRecognation" / "SetPlateRecognation": the stored settings, answered with the
//   engine's "PerformanceStatistics" added (knob: the read fails);
// - "PlateRecogMgr" "GetEngineList": {"Engines": {"EngineNames", "ActiveEngineIndex"}}.
// Every request is recorded by procedure name. TestTrackerDebugRecord builds the tracker's frame record with
// debug images, as the camera sends it on a stream.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/QZData.h"
#include "testserver/QZTestServer.h"

class TQZTestTracker {
  public:
    void Register(TQZTestServer& server);

    // Knobs.
    void SetCalibrated(bool on);
    void SetRules(std::vector<std::string> rules);
    void SetPlateRecognation(const IQZDataPtr& settings);
    void SetStatistics(const IQZDataPtr& statistics); // nil: answers carry none
    void SetFailPlateRecognation(bool on);
    void SetEngines(std::vector<std::string> names, int32_t activeIndex);

    // The engine statistics the answers carry unless told otherwise: installed, hanging for 3725 s, resets.
    static IQZDataPtr DefaultStatistics();

    std::vector<IQZDataPtr> Requests(const std::string& procName) const;

  private:
    IQZDataPtr Record(const std::string& procName, const IQZDataPtr& data);

    mutable std::mutex m_lock;
    std::map<std::string, std::vector<IQZDataPtr>> m_requests;
    bool m_calibrated = true;
    std::vector<std::string> m_rules{"RatioOfSpeedItems", "OutOfBiggistBox", "AnglesOk"};
    IQZDataPtr m_plateRecognation;
    IQZDataPtr m_statistics = DefaultStatistics();
    bool m_failPlateRecognation = false;
    std::vector<std::string> m_engines{"Latin", "arabic", "Cyrillic"};
    int32_t m_activeEngine = 0;
};

// One debug image of a tracker frame: its name and the serialised support-library image (nil data makes a
// raw item that is no image).
struct TQZTestDebugImage {
    std::string Name;
    IQZMemPtr Image;
};
// A grey (format 1) picture of the size with the rectangle set to 255, serialised.
IQZMemPtr TestDebugImage(int32_t width, int32_t height, int32_t left, int32_t top, int32_t right,
                         int32_t bottom);
// {"Class": "Tracker", "Data": {"TrackInfo": {"Status", "OSD", "DebugImages"}}}.
IQZDataPtr TestTrackerDebugRecord(const std::string& status, const std::vector<TQZTestDebugImage>& images);
