/*
 * Reads a speed-and-count record into plain values and draws them over the picture as a label, a
 * counting figure and up to two graphs. The data constructor does all the parsing; Render only
 * reads the result. Each graph is first drawn column by column into a temporary texture, which is
 * then stretched over its rectangle, released, and overlaid with interval marks and a frame. The
 * rectangles and marks come from free functions that need no device, and a rectangle's index is
 * also the index of its graph.
 */
#include "analytics/QZSpeedAndCountInfo.h"

#include <algorithm>
#include <cmath>

#include "analytics/QZPaperPerspectiveDirection.h"
#include "analytics/QZRecordReaders.h"
#include "analytics/QZVirtualPaper.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZFormat.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/core/QZLayout.h"

using namespace qzgl;

namespace {

const char* const kSpeedAndCountKind = "AlarmDetectorSpeedAndCount";
constexpr uint32_t kGraphBackground = 0xC8202020, kGraphBase = 0xFF004000, kGraphTint = 0x60FFFFFF,
                   kGraphFrame = 0xFF808080, kFirstMark = 0xFFFF0000, kLaterMark = 0xFF0000FF;
// One texture row for each percent, which is why the values are capped at 100 when they are read.
constexpr int kGraphRows = 100;

using TGraph = TQZSpeedAndCountInfoData::TGraph;
using TInterval = TQZSpeedAndCountInfoData::TInterval;

TQZSpeedAndCountInfoData::TSpeedAdditionalInfo ReadAdditionalInfo(const IQZDataPtr& tree) {
    TQZSpeedAndCountInfoData::TSpeedAdditionalInfo info;
    if (!tree) return info;
    info.DifferenceTimeMsec = ReadAnyInt64(tree, "DifferenceTimeMsec", 0);
    // Position 0 is the difference; the pairs follow, an odd last item left out.
    const int32_t count = tree->GetCount();
    // With 6 items (6 - 1) / 2 = 2 pairs are read, from positions 1, 2 and 3, 4; position 5 is
    // dropped. With a single item there are no pairs.
    for (int32_t j = 0; count > 0 && j < (count - 1) / 2; ++j)
        info.Intervals->push_back({ReadAnyInt64At(tree, 2 * j + 1), ReadAnyInt64At(tree, 2 * j + 2)});
    return info;
}

// An item without "ValuesByTime" still yields a graph, only an empty one. The caller stores it
// too, so later graphs keep their index.
TGraph ReadGraph(const IQZDataPtr& item) {
    TGraph graph;
    IQZDataPtr values = FindQZData(item, "ValuesByTime");
    if (!values) return graph;
    graph.EndTimestamp = ReadAnyInt64(values, "EndTimestamp", 0);
    graph.StartTimestamp = ReadAnyInt64(values, "StartTimestamp", 0);
    // The count is the size of "Data" itself, wherever the item stands in the tree.
    if (values->Exists("Data") && values->GetDataTypeByName("Data") == dtRawData)
        if (IQZMemPtr raw = values->GetRawData("Data"); raw && raw->GetSize() > 0) {
            const uint8_t* bytes = raw->GetPtr();
            for (int32_t i = 0; i < raw->GetSize(); ++i)
                graph.Values.push_back(std::min<uint8_t>(bytes[i], 100));
        }
    // 200 values give 0.5. As the texture is n x 100, a height of width * Step keeps its
    // proportions: a column is drawn as wide as a percent row is high. The empty case avoids a
    // division by zero.
    graph.Step = graph.Values.empty() ? 0 : 100.0 / double(graph.Values.size());
    return graph;
}

} // namespace

// ---- data ----

TQZSpeedAndCountInfoData::TQZSpeedAndCountInfoData(const IQZDataPtr& data) {
    // Without data the defaults of the member declarations stay in force.
    if (!data) return;
    Count = data->GetInteger("Count", 0);
    ObjectType = data->GetString("ObjectType", "?");
    SpeedKmPerH = data->GetDouble("SpeedKmPerH", -1.0);
    ObjectLength = data->GetDouble("ObjectLength", 0);
    VehicleLength = data->GetDouble("VehicleLength", 0);
    SyncronizedSpeedKmPerH = data->GetDouble("SyncronizedSpeedKmPerH", 0);
    TimeWindowInSec = data->GetInteger("TimeWindowInSec", 0);
    ShowAdvancedInfo = data->GetBoolean("ShowAdvancedInfo", false);
    SpeedDetectorStatus = data->GetString("SpeedDetectorStatus", "");
    ObjectCountPerTimeWindow = data->GetInteger("ObjectCountPerTimeWindow", 0);
    SpeedAvgKmPerHPerTimeWindow = data->GetDouble("SpeedAvgKmPerHPerTimeWindow", 0);
    ObjectCounterDetectorStatus = data->GetString("ObjectCounterDetectorStatus", "");
    SpeedAdditionalInfo = ReadAdditionalInfo(FindQZData(data, "SpeedAdditionalInfo"));
    // The pairs read here are replaced just below by the shared array; of this record only
    // DifferenceTimeMsec is kept.
    SyncronizedSpeedAdditionalInfo = ReadAdditionalInfo(FindQZData(data, "SyncronizedSpeedAdditionalInfo"));
    // Both graphs mark the intervals of "SpeedAdditionalInfo".
    SyncronizedSpeedAdditionalInfo.Intervals = SpeedAdditionalInfo.Intervals;
    if (IQZDataPtr monitor = FindQZData(data, "MonitorInfo"))
        for (const IQZDataPtr& item : monitor->GetQZDatas())
            Graphs.push_back(ReadGraph(item));
    if (IQZDataPtr lines = FindQZData(data, "Lines"))
        for (const IQZDataPtr& item : lines->GetQZDatas())
            Lines.push_back({item->GetInteger("X0Virtual", 0), item->GetInteger("Y0Virtual", 0),
                             item->GetInteger("X1Virtual", 0), item->GetInteger("Y1Virtual", 0),
                             item->GetInteger("ThicknessVirtual", 0)});
}

// Picks one of three texts; the arguments must stay in the order of the placeholders. The advanced
// form comes first and is used even without a measured speed, which then prints as -1.00. The
// window is divided as integers, so 150 seconds show as 2 min.
std::string TQZSpeedAndCountInfoData::LabelText() const {
    if (ShowAdvancedInfo)
        return Format(
            "Time Window(TW): %d min | Object Count: %d | ObjectCount(in TW): %d | Speed: %0.2f km/h | "
            "AvgSpeed(in TW): %0.2f km/h | FSynSpeed: %0.2f km/h\n\rObjectType: %s | VehicleLength: "
            "%0.2f m | ObjectLength: %0.2f m",
            {TimeWindowInSec / 60, Count, ObjectCountPerTimeWindow, SpeedKmPerH, SpeedAvgKmPerHPerTimeWindow,
             SyncronizedSpeedKmPerH, ObjectType, VehicleLength, ObjectLength});
    // A missing speed was read as -1, so it takes the short form below, as does a speed of 0.
    if (SpeedKmPerH > 0)
        return Format("Count density: %d | Speed: %0.2f km/h | AvgSpeed: %0.2f km/h  | ObjectType: %s",
                      {ObjectCountPerTimeWindow, SpeedKmPerH, SpeedAvgKmPerHPerTimeWindow, ObjectType});
    return Format("Count density: %d | AvgSpeed: %0.2f km/h",
                  {ObjectCountPerTimeWindow, SpeedAvgKmPerHPerTimeWindow});
}

// ---- graph geometry ----

std::vector<TQZFloatRect> SpeedGraphRects(const TQZFloatRect& dest, const std::vector<TGraph>& graphs) {
    // For a destination 800 x 600 at the origin g is 400. A first graph of 200 values (Step 0.5)
    // is 200 high and gets (400, 400, 800, 600); a second one of 400 values (Step 0.25) is 100
    // high and gets (400, 300, 800, 400). An empty first graph suppresses the second as well, so
    // rectangle i belongs to graph i.
    std::vector<TQZFloatRect> rects;
    if (graphs.empty() || graphs[0].Values.empty()) return rects;
    const double g = std::nearbyint(dest.Width * 0.5);
    const float height0 = float(g * graphs[0].Step);
    rects.push_back(
        TQZFloatRect::Create(float(dest.Right - g), dest.Bottom - height0, dest.Right, dest.Bottom));
    if (graphs.size() >= 2 && !graphs[1].Values.empty()) {
        const float bottom = dest.Bottom - height0;
        rects.push_back(TQZFloatRect::Create(float(dest.Right - g), bottom - float(g * graphs[1].Step),
                                             dest.Right, bottom));
    }
    return rects;
}

std::vector<TQZGraphMark> SpeedGraphMarks(const TQZFloatRect& rect, const TGraph& graph,
                                          const std::vector<TInterval>& intervals) {
    std::vector<TQZGraphMark> marks;
    // Converting before subtracting keeps extreme timestamps from overflowing the 64-bit integer.
    const double span = double(graph.EndTimestamp) - double(graph.StartTimestamp);
    const double n = double(graph.Values.size());
    // A period that does not run forward places nothing.
    if (span <= 0 || n == 0) return marks;
    // Maps a timestamp to the nearest column edge, then to a pixel. With 200 values, a period
    // 0..1000 and a rectangle from 400 to 800, stamp 502 gives 100.4, rounded to 100, and so x =
    // 600. Stamps outside the period are pulled to the left edge or to 2 pixels before the right
    // one.
    auto x = [&](int64_t stamp) {
        double f = (double(stamp) - double(graph.StartTimestamp)) / span;
        double at = rect.Left + rect.Width * (std::nearbyint(n * f) / n);
        return RoundToInt(std::clamp(at, double(rect.Left), double(rect.Right) - 2));
    };
    const int32_t y = RoundToInt(rect.Top + 5);
    for (size_t k = 0; k < intervals.size(); ++k)
        marks.push_back({x(intervals[k].first), x(intervals[k].second), y, k == 0 ? kFirstMark : kLaterMark});
    return marks;
}

// ---- information ----

TQZSpeedAndCountInfo::TQZSpeedAndCountInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                                           const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame) {
    Data = std::make_unique<TQZSpeedAndCountInfoData>(FindQZData(data, "Data"));
}

// Only the first two lines form the figure; further ones are ignored. A null directX is accepted
// and gives a paper without a control.
std::unique_ptr<TQZVirtualPaper>
TQZSpeedAndCountInfo::CreateLinesPaper(TQZDirectX* directX, const TQZRenderData& renderData) const {
    if (!ShowLines || Data->Lines.size() < 2) return nullptr;
    auto paper = TQZVirtualPaper::CreateForRect(directX ? directX->Control : nullptr, pmThresholdedDirection,
                                                renderData.DestRect.ToRect());
    const auto& l0 = Data->Lines[0];
    const auto& l1 = Data->Lines[1];
    auto map = [&](int32_t x, int32_t y) { return MagnifyVirtualPoint({x, y}, renderData); };
    // The thicknesses are taken as pixels as they stand; the corners are mapped.
    paper->AddPerspectiveDirection(map(l0.X0, l0.Y0), map(l0.X1, l0.Y1), map(l1.X0, l1.Y0), map(l1.X1, l1.Y1),
                                   l0.Thickness, l1.Thickness, false);
    paper->Select(nullptr);
    return paper;
}

int TQZSpeedAndCountInfo::RenderGraphTexture(TQZDirectX* directX, const TGraph& graph) {
    const int n = int(graph.Values.size());
    if (n == 0 || !directX || !directX->GetDevice() || !QZDirectXResources) return -1;
    int texture = -1;
    if (Failed(QZDirectXResources->CreateTexture(directX, uint32_t(n), kGraphRows, 1, D3DUSAGE_RENDERTARGET,
                                                 D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture)) ||
        texture < 0)
        return -1;
    TQZGLDevice* device = directX->GetDevice();
    // The viewport is saved before the switch to the texture and put back on both ways out, so
    // that later drawing covers the pane again.
    TQZViewport viewport = device->GetViewport();
    directX->BeginRenderToTexture(texture);
    try {
        device->Clear(D3DCLEAR_TARGET, kGraphBackground, 1, 0);
        directX->SetTexture(-1);
        TQZScreenVertexList lines;
        for (int i = 0; i < n; ++i) {
            const int v = graph.Values[size_t(i)];
            // The green part grows with the value, from 64 at 0 to 191 + 64 = 255 at 100, so high
            // columns end brighter.
            const uint32_t top = 0xFF000000u | (uint32_t(RoundToInt(v / 100.0 * 191) + 64) << 8);
            // Each column is one line of two vertices, rising from the bottom edge: a value of 30
            // runs from y = 100 to y = 70. This gives the n primitives passed to the draw call.
            lines.push_back(CreateVertex({float(i), float(kGraphRows)}, {0, 0}, kGraphBase));
            lines.push_back(CreateVertex({float(i), float(kGraphRows - v)}, {0, 0}, top));
        }
        device->SetFVF(D3DFVF_SCREENVERTEX);
        device->DrawPrimitiveUP(D3DPT_LINELIST, uint32_t(n), lines.data(), sizeof(TQZScreenVertex));
    } catch (...) {
        directX->EndRenderToTexture(texture);
        device->SetViewport(viewport);
        QZDirectXResources->ReleaseTexture(texture);
        throw;
    }
    directX->EndRenderToTexture(texture);
    device->SetViewport(viewport);
    return texture;
}

// Builds the texture anew on each call and owns it until release. Blending and filtering are set
// back on the error path too, since the device state is shared with whatever is drawn next.
void TQZSpeedAndCountInfo::RenderGraph(TQZDirectX* directX, const TQZFloatRect& rect, const TGraph& graph,
                                       const std::vector<TInterval>& intervals) {
    int texture = RenderGraphTexture(directX, graph);
    if (texture < 0) return;
    try {
        // Without filtering the stretched columns keep hard edges instead of blurring into each
        // other.
        directX->SetLinearFiltering(false);
        directX->SetAlphaBlending(true);
        directX->SetTexture(texture);
        directX->DrawQuadTexCoords(rect, TQZFloatRect::Create(0, 0, 1, 1), kGraphTint);
        directX->SetTexture(-1);
    } catch (...) {
        directX->SetTexture(-1);
        directX->SetAlphaBlending(false);
        directX->SetLinearFiltering(true);
        QZDirectXResources->ReleaseTexture(texture);
        throw;
    }
    directX->SetAlphaBlending(false);
    directX->SetLinearFiltering(true);
    QZDirectXResources->ReleaseTexture(texture);
    // Marks and frame come after the textured quad, so they lie on top of it at full strength.
    for (const TQZGraphMark& mark : SpeedGraphMarks(rect, graph, intervals))
        directX->DrawLine({mark.X0, mark.Y}, {mark.X1, mark.Y}, mark.Color);
    directX->DrawRectangle(rect, kGraphFrame, 1);
}

void TQZSpeedAndCountInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX || !GetClass().GetCanRender()) return;
    const TQZRect r = renderData.DestRect.ToRect();
    directX->DrawLabel(Data->LabelText(), r, DT_CENTER | DT_WORDBREAK, true);
    if (auto paper = CreateLinesPaper(directX, renderData)) paper->PaintInRect(directX, renderData.DestRect);
    std::vector<TQZFloatRect> rects = SpeedGraphRects(renderData.DestRect, Data->Graphs);
    // The number of rectangles guards the access to Graphs: a second one exists only if there is a
    // second graph with values. The interval pointers are not null, because each info allocates
    // its array on construction.
    if (rects.size() > 0)
        RenderGraph(directX, rects[0], Data->Graphs[0], *Data->SyncronizedSpeedAdditionalInfo.Intervals);
    if (rects.size() > 1)
        RenderGraph(directX, rects[1], Data->Graphs[1], *Data->SpeedAdditionalInfo.Intervals);
}

void RegisterSpeedAndCountKind() {
    RegisterMotionInfoClass(MotionInfoClassOf<TQZSpeedAndCountInfo>(kSpeedAndCountKind, false));
}
