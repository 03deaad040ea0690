/*
 * Reads a direction alarm record into an area, a target direction with its tolerance and one
 * figure per object, and draws them. The constructors do the reading, so drawing works only on
 * stored values. The display detector copies its switch into the information before the base
 * drawing runs. Render passes the area, the target direction and the objects to
 * RenderAreasAndFigures, which sets the device state and the order of painting.
 */
#include "analytics/QZDirectionInfo.h"

#include <cmath>

#include "analytics/QZEntryInfo.h"
#include "analytics/QZPaperThresholdDirection.h"
#include "analytics/QZVirtualPaper.h"
#include "video/QZDirectX.h"

namespace {

// GetKindName in the header spells this name out again, so the two must change together.
const char* const kDirectionKind = "AlarmDetectorDirection";

IQZDataPtr DirectionChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

// Halves to even, like the renderer's own rounding.
int32_t DirectionRound(double value) {
    // Converting NaN or an infinity to int32_t is undefined, so those give 0. In the default
    // rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    return std::isfinite(value) ? static_cast<int32_t>(std::nearbyint(value)) : 0;
}

constexpr uint32_t kOpaqueYellow = 0xFFFFFF00;

// Each channel from a to b by t, back to a byte as the alarm colours do (saturating).
uint32_t Mix(uint32_t a, uint32_t b, double t) {
    uint32_t result = 0;
    for (int shift : {24, 16, 8, 0}) {
        const double from = ((a >> shift) & 0xFF) / 255.0, to = ((b >> shift) & 0xFF) / 255.0;
        const double v = from + (to - from) * t;
        uint32_t channel;
        // The negated test also catches NaN, which therefore never reaches the integer cast below.
        // Halfway from 0 to 255, v is 0.5, and 127.5 + 0.5 truncates to 128.
        if (!(v <= 1))
            channel = 255;
        else if (v < 0)
            channel = 0;
        else
            channel = static_cast<uint32_t>(std::trunc(v * 255 + 0.5));
        result |= channel << shift;
    }
    return result;
}

} // namespace

// Each half stretches its part of p to 0..1: 0.25 is halfway from quiet to yellow, 0.75 halfway
// from yellow to alarm. Both halves meet in yellow at 0.5, so the colour does not jump. A share
// outside 0..1 extrapolates, and Mix clamps each channel.
uint32_t DirectionRampColor(double p) {
    if (p <= 0.5) return Mix(kAlarmQuietColor, kOpaqueYellow, 2 * p);
    return Mix(kOpaqueYellow, kAlarmColor, 2 * (p - 0.5));
}

// ---- figure ----

TQZDirectionFigure::TQZDirectionFigure(const IQZDataPtr& data, const std::string& idKey)
    : TQZFigure(data, idKey) {
    // A virtual call made in the base constructor cannot reach this override, so this class's own
    // keys are read here.
    LoadFromQZData(data);
}

void TQZDirectionFigure::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    TQZFigure::LoadFromQZData(data);
    const double x = data->GetInteger("Deg_X", 0), y = data->GetInteger("Deg_Y", 0);
    AlarmPercent = ReadAlarmPercent(data);
    BoundingBox = LoadRect(data);
    // A null heading has no direction: it gets no arrow instead of a division by zero.
    const double length = std::hypot(x, y);
    // Only the direction of the heading counts, not its size: Deg_X 3 and Deg_Y 4 have length 5
    // and give the arrow (15, 20), 25 pixels long.
    Arrow = length > 0 ? TQZVector2{float(x / length * kDirectionArrowLength),
                                    float(y / length * kDirectionArrowLength)}
                       : TQZVector2{0, 0};
    // Strictly above: a share of 0.75 is not tracked, while a record without a share reads as 1.0
    // and is.
    Tracked = AlarmPercent > 0.75;
    Color = AlarmPercentColor(AlarmPercent);
}

void TQZDirectionFigure::RenderArrow(TQZDirectX* directX, TQZVector2 centre) {
    if (Arrow.x == 0 && Arrow.y == 0) return;
    directX->SetAlphaBlending(true);
    directX->DrawDirectionArrow(centre, {centre.x + Arrow.x, centre.y + Arrow.y}, kDirectionArrowFill,
                                kDirectionArrowOutline, 2);
    directX->SetAlphaBlending(false);
}

void TQZDirectionFigure::RenderInRect(TQZDirectX* directX, const TQZFloatRect& rect) {
    RenderSpecRect(directX, rect, Color, 1);
    RenderArrow(directX, {(rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2});
}

void TQZDirectionFigure::RenderVirtual(TQZDirectX* directX, const TQZRenderData& renderData) {
    TQZFloatRect box = MagnifyVirtualRect(BoundingBox, renderData);
    RenderSpecRect(directX, box.Intersect(renderData.DestRect), DirectionRampColor(AlarmPercent), 1);
    // The centre comes from the uncut box, so the arrow stays on the object's middle at the edge:
    // a box from -20 to 80 in a destination starting at 0 gives 30, not 40.
    RenderArrow(directX, {(box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2});
}

// ---- information ----

TQZDirectionInfoData::TQZDirectionInfoData(const IQZDataPtr& data) {
    if (!data) return;
    LoadAreaFromQZData(DirectionChild(data, "Area"), false, 0, Area);
    // The default of -1 is the mark by which TargetStart recognises a missing location.
    Location = {data->GetInteger("LocationX", -1), data->GetInteger("LocationY", -1)};
    TargetDeg = data->GetDouble("Target_deg", 0);
    MaxDeltaDeg = data->GetDouble("Max_delta_deg", 0);
    if (IQZDataPtr figures = DirectionChild(data, "Figures"))
        for (const IQZDataPtr& record : figures->GetQZDatas())
            Figures.push_back(std::make_unique<TQZDirectionFigure>(record, "Figure_Id"));
}

// Data is created even when the record has no "Data"; the methods below rely on that and use it
// without a null check.
TQZDirectionInfo::TQZDirectionInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                   const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame),
      Data(std::make_unique<TQZDirectionInfoData>(DirectionChild(data, "Data"))) {}

TQZFigure* TQZDirectionInfo::GetFigure(int32_t index) {
    return FigureAt(Data->Figures, index);
}

void TQZDirectionInfo::RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) {
    RenderFigures(Data->Figures, directX, renderData);
}

QPoint TQZDirectionInfo::TargetStart(const TQZRenderData& renderData) const {
    // A single coordinate of -1 is enough to fall back to the centre.
    if (Data->Location.x() == -1 || Data->Location.y() == -1) {
        const TQZFloatRect& dest = renderData.DestRect;
        return {DirectionRound((dest.Left + dest.Right) / 2.0),
                DirectionRound((dest.Top + dest.Bottom) / 2.0)};
    }
    return MagnifyVirtualPoint(Data->Location, renderData);
}

int32_t TQZDirectionInfo::TargetLength(const TQZRenderData& renderData) {
    // A destination 640 wide gives 106.67, rounded to 107.
    return DirectionRound(renderData.DestRect.GetWidth() / 6.0);
}

void TQZDirectionInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!GetClass().GetCanRender()) return;
    // The lambdas may capture by reference because RenderAreasAndFigures calls them before it
    // returns and does not keep them.
    RenderAreasAndFigures(
        directX, renderData, {Data->Area},
        [&](TQZVirtualPaper& paper) {
            if (ShowDirection)
                paper.AddThresholdDirection(TargetStart(renderData), ShowThresholds, Data->MaxDeltaDeg,
                                            Data->TargetDeg, TargetLength(renderData));
        },
        [&] { RenderObjects(directX, renderData); });
}

// ---- display ----

IQZDataPtr TQZDirectionDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowDirection", ShowDirection);
    return data;
}

void TQZDirectionDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    // Null data keeps the current value, whereas data without the key switches the direction on.
    if (data) ShowDirection = data->GetBoolean("ShowDirection", true);
}

void TQZDirectionDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                           TQZBaseDisplayDetectorSettings* settings) {
    // The cast gives null for missing settings and for those of another kind; the direction is
    // then shown. The flag must be set before the base drawing below.
    auto* switches = dynamic_cast<TQZDirectionDisplayDetectorSettings*>(settings);
    if (auto info = std::dynamic_pointer_cast<IQZDirectionInfo>(MotionInfo))
        info->SetShowDirection(switches ? switches->ShowDirection : true);
    TQZBaseDisplayDetector::DoRender(directX, renderData, settings);
}

void TQZDirectionDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                               TQZBaseDisplayDetectorSettings* settings,
                                               TQZPopUpItemEvent onClick) {
    TQZBaseDisplayDetector::AddMenuItems(item, settings, std::move(onClick));
    if (auto* switches = dynamic_cast<TQZDirectionDisplayDetectorSettings*>(settings); item && switches)
        AddSwitchMenuItem(item, "Show direction", switches->ShowDirection);
}

void RegisterDirectionKind() {
    TQZMotionInfoClass infoClass;
    infoClass.KindName = kDirectionKind;
    GetDetectorKindInterfaceID(kDirectionKind, infoClass.InterfaceID);
    infoClass.HasFigures = true;
    // One step is enough here: the constructor builds its data itself, without the separate Init
    // call that TQZEntryInfo needs.
    infoClass.Create = [](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                          const IQZVideoFramePtr& frame) {
        return std::make_shared<TQZDirectionInfo>(c, data, frame);
    };
    RegisterMotionInfoClass(infoClass);
    RegisterDisplayDetectorClass(kDirectionKind, [](const TGUID& id, TQZDirectX* directX) {
        return std::make_unique<TQZDirectionDisplayDetector>(id, directX);
    });
    RegisterDisplayDetectorSettingsClass(
        kDirectionKind, [] { return std::make_unique<TQZDirectionDisplayDetectorSettings>(); });
}
