/*
 * Builds one scripted licence-plate record for a frame number, the same number giving the same
 * script step. TestPlateRecord asks TestAnalyticsStep for the step, fills the fields common to all
 * steps, and returns early for the invalid stretches; the valid ones then pick a plate, its
 * colours and its frame. TestPlateMotionInfos wraps that record under the detector's GUID name.
 */
#include "testserver/QZTestPlates.h"

#include "sitecomponents/QZBaseClientCamera.h"
#include "testserver/QZTestAnalytics.h"

namespace {

// Virtual coordinates of a picture pixel (16384 across the width, the same scale down).
int32_t V(int32_t pixel) {
    // The height is divided by the width too, so the scale is the same both ways: 40 gives 2048
    // and the bottom edge 240 gives 12288, not 16384. Multiplying before dividing keeps the
    // fraction of 51.2 units per pixel.
    return pixel * 16384 / kQZTestPlateWidth;
}

void AddFrame(const IQZDataPtr& data, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    AddTestAnalyticsPoints(
        data->SetNewQZData("PlateFrame"),
        {{V(left), V(top)}, {V(right), V(top)}, {V(right), V(bottom)}, {V(left), V(bottom)}});
}

void AddColors(const IQZDataPtr& data, int32_t back, int32_t font) {
    const IQZDataPtr colors = data->SetNewQZData("PlateColors");
    colors->SetNewQZData("BackColor")->SetInteger("ColorNameRGB", back);
    colors->SetNewQZData("FontColor")->SetInteger("ColorNameRGB", font);
}

} // namespace

IQZDataPtr TestPlateRecord(int32_t frameNumber) {
    const int32_t step = TestAnalyticsStep(frameNumber);
    IQZDataPtr data;
    IQZDataPtr record = NewTestAnalyticsRecord("AlarmDetectorLicensePlateRecognition", data);
    data->SetInteger("RecogTime", 10 * step);
    data->SetInteger("ImageWidth", kQZTestPlateWidth);
    data->SetInteger("ImageHeight", kQZTestPlateHeight);
    // -1 stands for a plate without group; only steps 40 to 59 set both fields again.
    data->SetInteger("GroupIndex", -1);
    data->SetInteger("GroupColor", -1);
    const IQZDataPtr mask = data->SetNewQZData("Mask");
    mask->SetInteger("Left", V(10));
    mask->SetInteger("Top", V(40));
    mask->SetInteger("Right", V(310));
    mask->SetInteger("Bottom", V(230));
    const bool valid = step < 20 || (step >= 30 && step < 80);
    data->SetBoolean("Valid", valid);
    if (!valid) {
        data->SetString("Plate", "");
        data->SetInteger("Confidence", 12);
        data->SetString("PlateType", "plUnknow");
        return record;
    }
    data->SetString("PlateType", "plStandart");
    // Steps 20 to 29 and those from 80 on have returned above, so the branch below 40 gets 30 to
    // 39 and the last one 60 to 79.
    if (step < 20) {
        data->SetString("Plate", "QZ 4711");
        data->SetInteger("Confidence", 87);
        AddColors(data, 0x0000FF, 0xFFFFFF);
        AddFrame(data, 40, 60, 100, 75);
    } else if (step < 40) {
        data->SetString("Plate", "NOFRAME");
        data->SetInteger("Confidence", 70);
        AddColors(data, 0x00FF00, 0x00FF00);
    } else if (step < 60) {
        data->SetString("Plate", "GRP 22");
        data->SetInteger("Confidence", 64);
        data->SetInteger("GroupIndex", 2);
        data->SetInteger("GroupColor", 0x0000FF);
        AddFrame(data, 220, 200, 300, 225);
    } else {
        data->SetString("Plate", kQZTestArabicPlate);
        data->SetString("PlateType", "plArabic");
        data->SetInteger("Confidence", 91);
        data->SetNewQZData("CustomData")->SetString("StandardPlateFormat", "ABC-123");
        AddFrame(data, 120, 110, 200, 130);
    }
    return record;
}

IQZDataPtr TestPlateMotionInfos(int32_t frameNumber) {
    IQZDataPtr infos = CreateQZData();
    infos->SetQZData(GUIDToName(kQZLPRDetectorID), TestPlateRecord(frameNumber));
    return infos;
}
