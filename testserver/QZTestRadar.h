#pragma once
// The radar behind the site map's radar node (kQZTestRadarDetectorID) as the test-server program runs it:
// a report every interval, plots and tracks of every class the map draws in turn, sweeping round the radar,
// sent as "DetectorData" to the map sessions of every server of the site.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestMapManager.h"

// The n-th report: {"Type": "plot" or "track", "Azimuth", "Range" (metres, 20 .. 119), "Velocity",
// "ZoneInfo", and for a track "TrackClass"}. Every fifth is a plot; the tracks go through mrtHuman, mrtCar,
// mrtVehicle, mrtHelicopter and mrtShip; the azimuth turns by 29 degrees a report.
IQZDataPtr TestRadarReport(int32_t n);

class TQZTestRadar {
  public:
    TQZTestRadar(TQZTestMapManager& maps, int32_t serverCount,
                 const TGUID& detectorID = kQZTestRadarDetectorID);
    ~TQZTestRadar();
    TQZTestRadar(const TQZTestRadar&) = delete;
    TQZTestRadar& operator=(const TQZTestRadar&) = delete;

    // One report to every map session; the sessions it reached.
    int32_t Report(int32_t n);
    // Reports one after the other every intervalMs until Stop.
    void Start(int32_t intervalMs);
    void Stop();
    int32_t ReportCount() const { return m_reports.load(); }

  private:
    TQZTestMapManager& m_maps;
    int32_t m_serverCount;
    TGUID m_detectorID;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
    std::atomic<int32_t> m_reports{0};
};
