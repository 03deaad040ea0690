/*
 * Turns the records of objects found in marked areas into figures with a time label, and registers
 * that kind. The registered Create function builds an information object, whose data part loads
 * the area mask and one figure per record. Render then draws areas and figures together, provided
 * the class may render.
 */
#include "analytics/QZAppearInfo.h"

#include "analytics/QZEntryInfo.h"
#include "video/QZDirectX.h"

namespace {

const char* const kAppearKind = "AlarmDetectorAppear";

// Gives nil for a missing child, so callers can test the result instead of asking for the name
// twice.
IQZDataPtr AppearChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

} // namespace

// Zero parts are dropped even between others' places: 3600 gives "1h 0s " and 0 gives "0s ".
std::string AppearTimeText(int64_t seconds) {
    const int64_t hours = seconds / 3600, minutes = (seconds % 3600) / 60, rest = seconds % 60;
    std::string text;
    if (hours != 0) text += std::to_string(hours) + "h ";
    if (minutes != 0) text += std::to_string(minutes) + "m ";
    return text + std::to_string(rest) + "s ";
}

// A virtual call inside the base constructor would not reach this class's override, so the load is
// made here, after the members have their defaults.
TQZAppearFigure::TQZAppearFigure(const IQZDataPtr& data, const std::string& idKey) : TQZFigure(data, idKey) {
    LoadFromQZData(data);
}

void TQZAppearFigure::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    TQZFigure::LoadFromQZData(data);
    Detected = data->GetBoolean("Detected", false);
    const int64_t time = data->GetInteger("Time", -1);
    // Milliseconds become whole seconds, 1500 giving 1. The sign is tested first because -1 / 1000
    // is 0, which would show a missing time as "0s ".
    Time = time >= 0 ? time / 1000 : -1;
    BoundingBox = LoadRect(data);
    Tracked = Detected;
    Color = Detected ? kAlarmColor : kAlarmQuietColor;
}

void TQZAppearFigure::Render(TQZDirectX* directX, const TQZRect& rect) {
    TQZFigure::Render(directX, rect);
    if (Time < 0) return;
    // Widened by 100 on both sides so a narrow figure does not confine its text; the centre stays
    // the same.
    TQZRect label{rect.Left - 100, rect.Top, rect.Right + 100, rect.Bottom};
    directX->DrawLabel(AppearTimeText(Time), label, kFigureLabelFormat, false);
}

TQZAppearInfoData::TQZAppearInfoData(const IQZDataPtr& data) {
    LoadMaskFromQZData(AppearChild(data, "Areas"), Areas);
    if (IQZDataPtr figures = AppearChild(data, "Area"))
        for (const IQZDataPtr& record : figures->GetQZDatas())
            Figures.push_back(std::make_unique<TQZAppearFigure>(record, "Figure_Id"));
}

TQZAppearInfo::TQZAppearInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                             const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame),
      m_data(std::make_unique<TQZAppearInfoData>(AppearChild(data, "Data"))) {}

TQZFigure* TQZAppearInfo::GetFigure(int32_t index) {
    return FigureAt(m_data->Figures, index);
}

void TQZAppearInfo::RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) {
    RenderFigures(m_data->Figures, directX, renderData);
}

void TQZAppearInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!GetClass().GetCanRender()) return;
    RenderAreasAndFigures(directX, renderData, m_data->Areas, nullptr,
                          [&] { RenderObjects(directX, renderData); });
}

void RegisterAppearKind() {
    TQZMotionInfoClass infoClass;
    infoClass.KindName = kAppearKind;
    GetDetectorKindInterfaceID(kAppearKind, infoClass.InterfaceID);
    infoClass.HasFigures = true;
    infoClass.Create = [](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                          const IQZVideoFramePtr& frame) {
        return std::make_shared<TQZAppearInfo>(c, data, frame);
    };
    RegisterMotionInfoClass(infoClass);
}
