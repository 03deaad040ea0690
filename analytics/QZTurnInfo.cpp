/*
 * Reads a turn record into line segments, each flagged good or lost, and draws them as thick
 * coloured lines over the video. The data object is filled once, in the constructor, and Render
 * then maps each line's virtual end points to the destination and has DrawThickLineF build a quad
 * from them. A null record yields no lines, so nothing is drawn.
 */
#include "analytics/QZTurnInfo.h"

#include <algorithm>
#include <cmath>

#include "video/QZDirectX.h"
#include "video/QZVideoCardValidation.h"

namespace {

const char* const kTurnKind = "AlarmDetectorTurn";

IQZDataPtr TurnChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

} // namespace

// Scales with the picture inside fixed limits: a width of 100 gives 0.5, 640 gives 2 and 1000
// gives 2.5.
float TurnLineWidth(float destWidth) {
    return std::min(2.5f, std::max(0.5f, destWidth / 320.0f));
}

// The offset goes to both sides, so the line is twice halfWidth thick. From (0, 0) to (10, 0) with
// halfWidth 2 the normal is (0, 2) and the corners are (0, 2), (10, 2), (10, -2), (0, -2).
void DrawThickLineF(TQZDirectX* directX, TQZVector2 from, TQZVector2 to, uint32_t color, float halfWidth) {
    const float dx = to.x - from.x, dy = to.y - from.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Also refuses a NaN length, and keeps zero out of the division below.
    if (!directX || !(length > 0)) return;
    const float nx = -dy / length * halfWidth, ny = dx / length * halfWidth;
    auto vertex = [&](float x, float y) { return CreateVertex({x, y}, {0, 0}, color); };
    // The corners run around the outline; another order would make the quad cross itself.
    TQZScreenVertexList quad{vertex(from.x + nx, from.y + ny), vertex(to.x + nx, to.y + ny),
                             vertex(to.x - nx, to.y - ny), vertex(from.x - nx, from.y - ny)};
    for (auto& v : quad)
        v.z = directX->VertexZ;
    directX->FillVertexPolygon(quad, 3, color);
}

TQZTurnInfoData::TQZTurnInfoData(const IQZDataPtr& data) {
    if (!data) return;
    Detect = data->GetBoolean("detect_", false);
    MatchedEdges = data->GetInteger("matched_edges_", 0);
    if (IQZDataPtr lines = TurnChild(data, "lines_"))
        for (const IQZDataPtr& record : lines->GetQZDatas()) {
            // A null record still adds a default line, so that the positions used by the flags
            // list below stay right.
            TQZTurnLine line;
            if (record) {
                line.IsGood = record->GetBoolean("is_good_", false);
                line.StartPoint = {record->GetInteger("start_virtual_x_", 0),
                                   record->GetInteger("start_virtual_y_", 0)};
                line.EndPoint = {record->GetInteger("end_virtual_x_", 0),
                                 record->GetInteger("end_virtual_y_", 0)};
            }
            Lines.push_back(line);
        }
    // The flags list replaces the lines' own flags by position; extra entries have no line.
    if (IQZDataPtr flags = TurnChild(data, "is_good_")) {
        const int32_t count = std::min<int32_t>(flags->GetCount(), int32_t(Lines.size()));
        for (int32_t i = 0; i < count; ++i)
            if (flags->GetDataTypeByIndex(i) == dtBoolean)
                Lines[size_t(i)].IsGood = flags->GetBooleanByIndex(i);
    }
}

TQZTurnInfo::TQZTurnInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                         const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame),
      Data(std::make_unique<TQZTurnInfoData>(TurnChild(data, "Data"))) {}

// On a bad index the caller's line is left unchanged.
bool TQZTurnInfo::GetLine(int32_t index, TQZTurnLine& line) {
    if (index < 0 || size_t(index) >= Data->Lines.size()) return false;
    line = Data->Lines[size_t(index)];
    return true;
}

void TQZTurnInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX || !GetClass().GetCanRender()) return;
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(true);
    directX->SetDestBlend(DestBlendFactor);
    const float width = TurnLineWidth(renderData.DestRect.GetWidth());
    for (const TQZTurnLine& line : Data->Lines) {
        const QPoint a = MagnifyVirtualPoint(line.StartPoint, renderData);
        const QPoint b = MagnifyVirtualPoint(line.EndPoint, renderData);
        DrawThickLineF(directX, {float(a.x()), float(a.y())}, {float(b.x()), float(b.y())},
                       line.IsGood ? kTurnGoodColor : kTurnLostColor, width);
    }
    directX->SetAlphaBlending(false);
}

void RegisterTurnKind() {
    RegisterMotionInfoClass(MotionInfoClassOf<TQZTurnInfo>(kTurnKind, false));
}
