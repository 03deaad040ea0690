/*
 * Builds the fourth camera's face tracker record from the step of the shared loop. Each face is
 * added with its attributes first and is given its four corners in a second call, so a face can
 * exist without a "Face" tree. The number of faces is counted alongside and ends up in the "OSD"
 * text, so a new face needs its own increment.
 */
#include "testserver/QZTestAnalyticsFaces.h"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "testserver/QZTestAnalytics.h"

namespace {

using TCorners = std::array<std::pair<int32_t, int32_t>, 4>;

// Top-left, top-right, bottom-right, bottom-left of a face of the given half sizes around its centre, turned
// by degrees (clockwise on the screen).
TCorners FaceCorners(int32_t cx, int32_t cy, int32_t halfWidth, int32_t halfHeight, double degrees) {
    // Virtual y grows downwards, so this rotation turns clockwise on the screen. At 90 degrees the
    // offset (-1100, -1400) becomes (1400, -1100): the face's top-left corner moves to the upper
    // right but stays first in the order.
    const double c = std::cos(degrees * std::numbers::pi / 180),
                 s = std::sin(degrees * std::numbers::pi / 180);
    const std::pair<int32_t, int32_t> offsets[4] = {{-halfWidth, -halfHeight},
                                                    {halfWidth, -halfHeight},
                                                    {halfWidth, halfHeight},
                                                    {-halfWidth, halfHeight}};
    TCorners corners;
    for (size_t i = 0; i < 4; ++i) {
        auto [x, y] = offsets[i];
        corners[i] = {cx + int32_t(std::lround(x * c - y * s)), cy + int32_t(std::lround(x * s + y * c))};
    }
    return corners;
}

IQZDataPtr AddFace(const IQZDataPtr& faces, int32_t trackID, const char* gender, int32_t age, bool frontal,
                   int32_t step) {
    IQZDataPtr face;
    faces->AddNewQZData(face);
    face->SetInteger("TrackID", trackID);
    // A null gender leaves the key out.
    if (gender) face->SetString("Gender", gender);
    face->SetInteger("Age", age);
    face->SetBoolean("Tracked", true);
    face->SetBoolean("IsFrontal", frontal);
    // Eight frames per second make 125 ms a step, so step 40 gives 5000 and a frontal time of
    // 4000, which stays below the total. Both fall back to 0 when the loop restarts.
    face->SetInt64("TotalTime", int64_t(step) * 125);
    face->SetInt64("FrontalTime", frontal ? int64_t(step) * 100 : 0);
    return face;
}

void SetCorners(const IQZDataPtr& face, const TCorners& corners) {
    IQZDataPtr points = face->SetNewQZData("Face");
    for (size_t i = 0; i < 4; ++i) {
        // The keys count from 1, "X1" to "X4", while the array counts from 0.
        const std::string n = std::to_string(i + 1);
        points->SetInteger("X" + n, corners[i].first);
        points->SetInteger("Y" + n, corners[i].second);
    }
}

} // namespace

IQZDataPtr TestFaceTrackerRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlaramDetectorFaceTracker", data);
    IQZDataPtr info = data->SetNewQZData("FaceTrackerInfo");
    info->SetString("Status", "Enabled");
    IQZDataPtr faces = info->SetNewQZData("Faces");
    int32_t count = 0;
    IQZDataPtr walker = AddFace(faces, 11, "QFT_GENDER_MALE", 34, true, step);
    SetCorners(walker, FaceCorners(1500 + step * 130, 3200, 1000, 1300, 0));
    ++count;
    IQZDataPtr turner = AddFace(faces, 12, "QFT_GENDER_FEMALE", 0, false, step);
    // Back and forth between -40 and 40 degrees over the loop.
    const double turn = 40 * std::sin(step * 2 * std::numbers::pi / kQZTestAnalyticsLoop);
    SetCorners(turner, FaceCorners(8192, 6500, 1100, 1400, turn));
    // Wraps at step 40 and runs apart from the corners' turn; step 99 gives 891 % 360 = 171, so it
    // jumps to 0 at the restart.
    turner->SetInteger("RotationDeg", (step * 9) % 360);
    ++count;
    if (step < 40 || step > 59) {
        IQZDataPtr unknown = AddFace(faces, -3, nullptr, 52, false, step);
        SetCorners(unknown, FaceCorners(3000, 9500 + step * 10, 900, 1100, 0));
        ++count;
    }
    if (step % 10 == 9) {
        // The returned face is dropped without a SetCorners call, which is what leaves it without
        // corners.
        AddFace(faces, 13, "QFT_GENDER_MALE", 20, false, step);
        ++count;
    }
    // Step 0 counts 3 faces, step 9 counts 4 and step 40 only 2.
    info->SetString("OSD", "Faces: " + std::to_string(count) + " step " + std::to_string(step));
    IQZDataPtr area;
    info->SetNewQZData("Areas")->AddNewQZData(area);
    AddTestAnalyticsPoints(area, {{12000, 500}, {15800, 500}, {15800, 3000}, {12000, 3000}});
    return record;
}

IQZDataPtr TestFaceMotionInfos(int32_t frameNumber) {
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(kQZTestFaceTrackerDetectorID), TestFaceTrackerRecord(frameNumber));
    return infos;
}
