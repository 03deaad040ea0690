#pragma once
// Movement-path density maps for tests and the test-server program: the "PlaybackManager" procedure
// "GetTrackerInfoBetweenTimes" answers a camera's map of passages over its picture ("DensityMap": Width,
// Height, ScanLine, PixelSizeInByte and the zlib stream "Map" of little-endian signed 32-bit counts). The
// synthetic map of a camera is a road crossing the picture and a footpath meeting it, busier where they meet;
// the same camera gives the same map. Knobs give broken answers the client has to refuse.
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestServer.h"

enum class TQZTestDensityFault {
    None,
    MismatchedScanLine, // ScanLine one pixel wider than Width x 4
    OversizedSizes,     // Width and Height far beyond any picture, the stream of a small map
    TruncatedStream,    // the zlib stream cut in half
    NegativeCounts,     // some counts below 0
    NoMap,              // an answer without "DensityMap"
    Error,              // the call fails
};

// The synthetic counts of a camera's map, row by row.
std::vector<int32_t> TestDensityCounts(const TGUID& cameraID, int32_t width, int32_t height);

class TQZTestMovementPath {
  public:
    // Files "PlaybackManager" "GetTrackerInfoBetweenTimes" with the server.
    void Register(TQZTestServer& server);
    void SetFault(TQZTestDensityFault fault);
    // The size of the maps (160 x 120 unless set).
    void SetMapSize(int32_t width, int32_t height);
    // Every counts value of every map replaced by this one (below 0: the synthetic map again).
    void SetUniformCount(int32_t count);
    // Every request, in arrival order.
    std::vector<IQZDataPtr> Requests();
    void ClearRequests();
    IQZDataPtr TrackerInfo(const IQZDataPtr& request);

  private:
    std::mutex m_lock;
    TQZTestDensityFault m_fault = TQZTestDensityFault::None;
    int32_t m_width = 160, m_height = 120;
    int32_t m_uniform = -1;
    std::vector<IQZDataPtr> m_requests;
};
