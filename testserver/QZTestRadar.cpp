/*
 * Builds numbered radar reports by arithmetic on the report number alone and sends them through a
 * map manager, server by server. Start runs a background thread that waits on the condition
 * variable between reports; Stop sets the shared flag under the lock, wakes that thread and joins
 * it. Both Start and the destructor go through Stop, so one thread at most is running.
 */
#include "testserver/QZTestRadar.h"

#include <algorithm>
#include <chrono>

#include "foundation/QZDebugLog.h"

IQZDataPtr TestRadarReport(int32_t n) {
    static const char* const kClasses[] = {"mrtHuman", "mrtCar", "mrtVehicle", "mrtHelicopter", "mrtShip"};
    const int32_t step = std::max(n, 0);
    IQZDataPtr report = CreateQZData();
    const bool plot = step % 5 == 0;
    report->SetString("Type", plot ? "plot" : "track");
    report->SetInteger("Azimuth", (step * 29) % 360);
    report->SetInteger("Range", 20 + (step * 37) % 100);
    report->SetInteger("Velocity", plot ? 0 : 1 + step % 12);
    report->SetInteger("ZoneInfo", step % 3);
    // Counts the tracks before this one, leaving out the plots: report 4 gives 4 - 0 - 1 = 3
    // (mrtHelicopter) and report 6 gives 6 - 1 - 1 = 4 (mrtShip), so plot 5 skips no class.
    if (!plot) report->SetString("TrackClass", kClasses[(step - step / 5 - 1) % 5]);
    return report;
}

TQZTestRadar::TQZTestRadar(TQZTestMapManager& maps, int32_t serverCount, const TGUID& detectorID)
    : m_maps(maps), m_serverCount(serverCount), m_detectorID(detectorID) {}

TQZTestRadar::~TQZTestRadar() {
    Stop();
}

int32_t TQZTestRadar::Report(int32_t n) {
    int32_t reached = 0;
    const IQZDataPtr report = TestRadarReport(n);
    for (int32_t i = 0; i < m_serverCount; ++i)
        reached += m_maps.RaiseDetectorData(i, m_detectorID, report);
    ++m_reports;
    return reached;
}

void TQZTestRadar::Start(int32_t intervalMs) {
    Stop();
    {
        std::lock_guard guard(m_lock);
        m_stopping = false;
    }
    m_thread = std::thread([this, intervalMs] {
        SetCurrentThreadName("Test Radar");
        int32_t next = 0;
        std::unique_lock lock(m_lock);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(std::max(1, intervalMs)),
                                [this] { return m_stopping; })) {
            // Unlocked while sending, so that Stop can set the flag meanwhile.
            lock.unlock();
            try {
                Report(next++);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
            lock.lock();
        }
    });
}

void TQZTestRadar::Stop() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}
