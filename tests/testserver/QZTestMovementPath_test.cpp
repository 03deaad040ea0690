// The test server's density maps: the answer's layout (little-endian 32-bit counts behind zlib), the same map
// for the same camera, and each knob's broken answer.
#include "testserver/QZTestMovementPath.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "comm/QZCommExceptions.h"
#include "testserver/QZTestCameras.h"

namespace QZTestMovementPath_test {
namespace {

// The time window is the same in every request, so answers in these tests differ only by the
// camera and the server's settings.
IQZDataPtr Request(const TGUID& camera) {
    IQZDataPtr request = CreateQZData();
    request->SetGUID("CameraID", camera);
    request->SetUTCTime("StartTime", 1000);
    request->SetUTCTime("EndTime", 2000);
    return request;
}

// The inflated "Map" (empty when it does not inflate).
std::vector<int32_t> Inflate(const IQZDataPtr& map, size_t count) {
    // The buffer is sized from the caller's expected count, not from the answer, so a map that
    // inflates to more makes uncompress fail instead of writing past the end.
    std::vector<int32_t> counts(count);
    IQZMemPtr raw = map->GetAsRawData("Map");
    // In bytes: uncompress takes it as the room available and sets it to the bytes written, so
    // 1200 counts give 4800 both ways and a shorter map fails the last check below.
    uLongf length = uLongf(count * 4);
    // The null check must come first, since the later operands read through raw.
    if (!raw ||
        uncompress(reinterpret_cast<uint8_t*>(counts.data()), &length, raw->GetPtr(),
                   uLong(raw->GetSize())) != Z_OK ||
        length != count * 4)
        return {};
    return counts;
}

TEST(TestMovementPath, MapsOfCountsPerCamera) {
    TQZTestMovementPath server;
    server.SetMapSize(40, 30);
    const IQZDataPtr answer = server.TrackerInfo(Request(TestCameraID(1)));
    const IQZDataPtr map = answer->GetQZData("DensityMap");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->GetAsInteger("Width"), 40);
    EXPECT_EQ(map->GetAsInteger("Height"), 30);
    // Bytes in a row: 40 counts of 4 bytes, with no padding.
    EXPECT_EQ(map->GetAsInteger("ScanLine"), 160);
    EXPECT_EQ(map->GetAsInteger("PixelSizeInByte"), 4);
    const std::vector<int32_t> counts = Inflate(map, 1200);
    EXPECT_EQ(counts, TestDensityCounts(TestCameraID(1), 40, 30));
    EXPECT_GT(*std::max_element(counts.begin(), counts.end()), 100);
    EXPECT_EQ(*std::min_element(counts.begin(), counts.end()), 0);
    // Without this, a server giving every camera one map would pass the comparison above.
    EXPECT_NE(TestDensityCounts(TestCameraID(2), 40, 30), counts);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests().front()->GetGUID("CameraID", TGUID{}), TestCameraID(1));
}

TEST(TestMovementPath, Knobs) {
    TQZTestMovementPath server;
    server.SetMapSize(40, 30);
    server.SetFault(TQZTestDensityFault::Error);
    EXPECT_THROW(server.TrackerInfo(Request(TestCameraID(1))), EQZCommunication);
    server.SetFault(TQZTestDensityFault::NoMap);
    EXPECT_FALSE(server.TrackerInfo(Request(TestCameraID(1)))->Exists("DensityMap"));
    server.SetFault(TQZTestDensityFault::MismatchedScanLine);
    // One 4-byte count more than the 160 bytes that a width of 40 needs.
    EXPECT_EQ(server.TrackerInfo(Request(TestCameraID(1)))->GetQZData("DensityMap")->GetAsInteger("ScanLine"),
              164);
    server.SetFault(TQZTestDensityFault::OversizedSizes);
    EXPECT_EQ(server.TrackerInfo(Request(TestCameraID(1)))->GetQZData("DensityMap")->GetAsInteger("Width"),
              1 << 20);
    server.SetFault(TQZTestDensityFault::TruncatedStream);
    // An empty result stands for any failure in Inflate; a whole map would give 1200 counts.
    EXPECT_TRUE(Inflate(server.TrackerInfo(Request(TestCameraID(1)))->GetQZData("DensityMap"), 1200).empty());
    server.SetFault(TQZTestDensityFault::NegativeCounts);
    const std::vector<int32_t> negative =
        Inflate(server.TrackerInfo(Request(TestCameraID(1)))->GetQZData("DensityMap"), 1200);
    // Stops the test before negative[0] is read from an empty vector.
    ASSERT_EQ(negative.size(), 1200u);
    EXPECT_LT(negative[0], 0);
    // The fault is cleared so that the zeros below come from the uniform count alone.
    server.SetFault(TQZTestDensityFault::None);
    server.SetUniformCount(0);
    const std::vector<int32_t> zeros =
        Inflate(server.TrackerInfo(Request(TestCameraID(1)))->GetQZData("DensityMap"), 1200);
    // A camera with no movement still sends a full map; a failed inflate would be empty and not
    // match.
    EXPECT_EQ(zeros, std::vector<int32_t>(1200, 0));
}

} // namespace

} // namespace QZTestMovementPath_test
