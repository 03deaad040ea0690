/*
 * Draws the watched areas of the disappear and crowd kinds in a single colour taken from the alarm
 * share. The data classes fix that colour while reading the record, and Render applies it to the
 * paper's polygons between their creation and their painting. Crowd reuses the same drawing and
 * only supplies a larger data object.
 */
#include "analytics/QZDisappearInfo.h"

#include "analytics/QZEntryInfo.h"
#include "analytics/QZVirtualPaper.h"

namespace {

IQZDataPtr DisappearChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

} // namespace

TQZDisappearInfoData::TQZDisappearInfoData(const IQZDataPtr& data) {
    if (data) {
        Detected = data->GetBoolean("Detected", false);
        AlarmPercent = data->GetDouble("AlarmPercent", 0);
        LoadMaskFromQZData(DisappearChild(data, "Areas"), Areas);
    }
    // Outside the null check, so that a missing record also gets a colour, the one for a share of
    // 0.
    Color = AlarmPercentColor(AlarmPercent);
}

TQZCrowdInfoData::TQZCrowdInfoData(const IQZDataPtr& data) : TQZDisappearInfoData(data) {
    if (data) AreaPercent = data->GetInteger("AreaPercent", 0);
}

TQZDisappearInfo::TQZDisappearInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                   const IQZVideoFramePtr& frame,
                                   std::unique_ptr<TQZDisappearInfoData> infoData)
    : TQZMotionInfo(infoClass, data, frame), Data(std::move(infoData)) {
    // A derived kind passes its own data object; null asks for the plain one. Either way Data is
    // set from here on.
    if (!Data) Data = std::make_unique<TQZDisappearInfoData>(DisappearChild(data, "Data"));
}

void TQZDisappearInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!GetClass().GetCanRender()) return;
    const uint32_t color = Data->Color;
    RenderAreasAndFigures(
        directX, renderData, Data->Areas,
        [color](TQZVirtualPaper& paper) {
            // The areas are already on the paper when this runs. GetPolygon's null result ends the
            // loop, so an empty paper is left as it is.
            for (int i = 0; TQZPaperPolygon* polygon = paper.GetPolygon(i); ++i)
                polygon->FillColour = polygon->OutlineColour = color;
        },
        nullptr);
}

TQZCrowdInfo::TQZCrowdInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                           const IQZVideoFramePtr& frame)
    : TQZDisappearInfo(infoClass, data, frame,
                       std::make_unique<TQZCrowdInfoData>(DisappearChild(data, "Data"))) {}

void RegisterDisappearKind() {
    // Gives the base the same three-argument constructor that TQZCrowdInfo has; the null makes it
    // create the plain data.
    struct TInfo : TQZDisappearInfo {
        TInfo(const TQZMotionInfoClass& c, const IQZDataPtr& data, const IQZVideoFramePtr& frame)
            : TQZDisappearInfo(c, data, frame, nullptr) {}
    };
    RegisterMotionInfoClass(MotionInfoClassOf<TInfo>("AlarmDetectorDisappear", false));
}

void RegisterCrowdKind() {
    RegisterMotionInfoClass(MotionInfoClassOf<TQZCrowdInfo>("AlarmDetectorCrowd", false));
}
