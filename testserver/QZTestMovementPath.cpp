/*
 * Builds a count per picture cell, packs the counts as a zlib stream and answers them as a density
 * map. Each request is copied into a record and the knobs are read in one locked step; the map is
 * then built from those local values without the lock. Faults act at different stages: some end
 * the call early, one alters the counts before packing, one cuts the packed stream, and two change
 * only the sizes stated beside it.
 */
#include "testserver/QZTestMovementPath.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "comm/QZCommExceptions.h"

std::vector<int32_t> TestDensityCounts(const TGUID& cameraID, int32_t width, int32_t height) {
    // Negative sizes are clamped before the multiplication, so they give an empty vector and not a
    // huge unsigned size.
    std::vector<int32_t> counts(size_t(std::max(width, 0)) * size_t(std::max(height, 0)), 0);
    if (width <= 0 || height <= 0) return counts;
    // The camera's last ID byte tilts the road and moves the footpath.
    const int32_t seed = cameraID.D4[7];
    // The tilt takes one of four values from 0.15 to 0.30. With width 160 and a last byte of 3,
    // the tilt is 0.30 and the path stands at column 53 + 21 % 53 = 74. The max with 1 keeps the
    // remainder defined for widths below 3.
    const double tilt = 0.15 + 0.05 * (seed % 4);
    const int32_t pathX = width / 3 + (seed * 7) % std::max(width / 3, 1);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Vertical distance to the road's sloping centre line. At height 120 the line passes
            // row 72 in the middle column and the road reaches 12 rows to either side: 420 on the
            // line, 220 at distance 6.
            const double road = std::fabs(double(y) - (height * 0.6 - tilt * (x - width / 2.0)));
            int32_t value = 0;
            if (road < height / 10.0) value += int32_t(400 * (1 - road / (height / 10.0))) + 20;
            const int32_t path = std::abs(x - pathX);
            // Added to the road's value, which makes the crossing busier. At width 160 the path
            // covers 6 columns on either side of its centre.
            if (path < width / 30 + 2 && y < height * 0.6) value += 60 - path * 3 + y / 4;
            counts[size_t(y) * size_t(width) + size_t(x)] = value;
        }
    return counts;
}

void TQZTestMovementPath::Register(TQZTestServer& server) {
    server.RegisterProcedure("PlaybackManager", "GetTrackerInfoBetweenTimes",
                             [this](const IQZDataPtr& data) { return TrackerInfo(data); });
}

void TQZTestMovementPath::SetFault(TQZTestDensityFault fault) {
    std::lock_guard guard(m_lock);
    m_fault = fault;
}

void TQZTestMovementPath::SetMapSize(int32_t width, int32_t height) {
    std::lock_guard guard(m_lock);
    m_width = width, m_height = height;
}

void TQZTestMovementPath::SetUniformCount(int32_t count) {
    std::lock_guard guard(m_lock);
    m_uniform = count;
}

std::vector<IQZDataPtr> TQZTestMovementPath::Requests() {
    std::lock_guard guard(m_lock);
    return m_requests;
}

void TQZTestMovementPath::ClearRequests() {
    std::lock_guard guard(m_lock);
    m_requests.clear();
}

IQZDataPtr TQZTestMovementPath::TrackerInfo(const IQZDataPtr& request) {
    TQZTestDensityFault fault;
    int32_t width, height, uniform;
    {
        std::lock_guard guard(m_lock);
        IQZDataPtr copy = CreateQZData();
        if (request) copy->Assign(request);
        m_requests.push_back(copy);
        fault = m_fault, width = m_width, height = m_height, uniform = m_uniform;
    }
    // The request is already recorded here, so Requests also shows calls that failed.
    if (fault == TQZTestDensityFault::Error) throw EQZCommunication("No tracker information for this camera");
    IQZDataPtr answer = CreateQZData();
    if (fault == TQZTestDensityFault::NoMap) return answer;
    const TGUID camera = request ? request->GetGUID("CameraID", TGUID{}) : TGUID{};
    std::vector<int32_t> counts = TestDensityCounts(camera, width, height);
    // Runs before the negative counts are written, so that fault still shows on a uniform map. A
    // count of 0 is a valid uniform value.
    if (uniform >= 0) std::fill(counts.begin(), counts.end(), uniform);
    if (fault == TQZTestDensityFault::NegativeCounts)
        for (size_t i = 0; i < counts.size(); i += 7)
            counts[i] = -1000 - int32_t(i % 100);
    std::vector<uint8_t> plain(counts.size() * 4);
    for (size_t i = 0; i < counts.size(); ++i) {
        // The unsigned conversion keeps the two's complement bits, and the shifts fix the byte
        // order on any host: -1000 becomes 18 FC FF FF.
        const uint32_t v = uint32_t(counts[i]);
        plain[i * 4] = uint8_t(v), plain[i * 4 + 1] = uint8_t(v >> 8), plain[i * 4 + 2] = uint8_t(v >> 16),
                  plain[i * 4 + 3] = uint8_t(v >> 24);
    }
    // compress2 takes size as the buffer's capacity and overwrites it with the packed length,
    // hence the resize after it.
    uLongf size = compressBound(uLong(plain.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, plain.data(), uLong(plain.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw EQZCommunication("Density map could not be packed");
    packed.resize(size);
    if (fault == TQZTestDensityFault::TruncatedStream) packed.resize(packed.size() / 2);
    IQZDataPtr map = CreateQZData();
    int32_t w = width, h = height, scanLine = width * 4;
    if (fault == TQZTestDensityFault::MismatchedScanLine) scanLine += 4;
    // The product of these sizes is 2^40, beyond 32 bits, while the row length of 4194304 still
    // fits.
    if (fault == TQZTestDensityFault::OversizedSizes) w = 1 << 20, h = 1 << 20, scanLine = w * 4;
    map->SetInteger("Width", w);
    map->SetInteger("Height", h);
    map->SetInteger("ScanLine", scanLine);
    map->SetInteger("PixelSizeInByte", 4);
    map->SetRawDataFromBuffer("Map", packed.data(), int32_t(packed.size()));
    answer->SetQZData("DensityMap", map);
    return answer;
}
