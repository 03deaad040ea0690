/*
 * Shows traffic measurements: a lane, a text and vehicles with their speed and length. The record
 * itself holds only IDs and measurements for the vehicles, so each one is joined with the figure
 * of that ID from the tracker's information in the same frame. That information must therefore be
 * in the frame before this one is constructed. For drawing, the display detector passes its
 * switches to the information, which paints the lane first, then the text, then the vehicles.
 */
#include "analytics/QZTrafficInfo.h"

#include "analytics/QZKindRegistration.h"
#include "analytics/QZPaperPerspectiveDirection.h"
#include "analytics/QZTrackerInfo.h"
#include "analytics/QZRecordReaders.h"
#include "analytics/QZVirtualPaper.h"
#include "foundation/QZDataRead.h"
#include "video/QZDirectX.h"

namespace {

const char* const kTrafficKind = "AlarmDetectorTraffic";

} // namespace

// ---- figure ----

TQZTrafficFigure::TQZTrafficFigure(const TQZFigure& tracked, const IQZDataPtr& item)
    : TQZFigure(tracked, "Figure_Id", nullptr) {
    // The base constructor cannot reach this class's reader.
    LoadFromQZData(item);
}

// Does not call the base reader: the item supplies only the ID and the measurements, and the rest
// stays as the constructor set it up from the tracked figure.
void TQZTrafficFigure::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    ID = static_cast<int32_t>(ReadAnyInt64(data, "ID", 0));
    Color = kFigureTrackedColor;
    KmPerH = int32_t(ReadAnyInt64(data, "KmPerH", 0));
    VisualLengthM = int32_t(ReadAnyInt64(data, "VisualLengthM", 0));
}

// ---- data ----

TQZTrafficInfoData::TQZTrafficInfoData(const IQZDataPtr& data, const IQZVideoFramePtr& frame) {
    if (!data) return;
    if (IQZDataPtr areas = FindQZData(data, "Areas")) {
        TQZMask mask;
        LoadMaskFromQZData(areas, mask);
        // Only the first area counts, and only its first four points: six points give a lane of
        // four, three give none. Lane thus holds either four points or nothing, which
        // CreateLanePaper tests.
        if (!mask.empty() && mask[0].size() >= 4) Lane.assign(mask[0].begin(), mask[0].begin() + 4);
    }
    OSD = data->GetString("OSD", "");
    ObjectCountPerTimeWindow = data->GetInteger("ObjectCountPerTimeWindow", 0);
    SpeedAvgKmPerHPerTimeWindow = data->GetDouble("SpeedAvgKmPerHPerTimeWindow", 0);
    // Vehicles are known only through the tracker of the same frame.
    IQZDataPtr figures = FindQZData(data, "Figues");
    // Lane, OSD and the averages are read before this point, so they survive when the frame or the
    // tracker's information is missing; only the vehicles are left out.
    if (!figures || !frame) return;
    auto tracker =
        std::dynamic_pointer_cast<IQZTrackerInfo>(frame->GetMotionInfos().GetInfoByID(TrackerDetectorID));
    if (!tracker) return;
    for (const IQZDataPtr& item : figures->GetQZDatas()) {
        const int64_t id = ReadAnyInt64(item, "ID", 0);
        // An item whose ID the tracker does not hold is dropped, so there can be fewer figures
        // than items in the record.
        if (TQZFigure* tracked = tracker->GetFigureByID(static_cast<int32_t>(id)))
            Figures.push_back(std::make_unique<TQZTrafficFigure>(*tracked, item));
    }
}

// ---- information ----

TQZTrafficInfo::TQZTrafficInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                               const IQZVideoFramePtr& frame)
    : TQZMotionInfo(infoClass, data, frame) {
    Data = std::make_unique<TQZTrafficInfoData>(FindQZData(data, "Data"), frame);
}

// Returns a paper even when there is no lane to show; Render checks its count before painting. A
// null directX is accepted and gives a paper without a control.
std::unique_ptr<TQZVirtualPaper> TQZTrafficInfo::CreateLanePaper(TQZDirectX* directX,
                                                                 const TQZRenderData& renderData) const {
    auto paper = TQZVirtualPaper::CreateForRect(directX ? directX->Control : nullptr, pmPolygon,
                                                renderData.DestRect.ToRect());
    if (Data->Lane.size() == 4 && ShowLane) {
        QPoint p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = MagnifyVirtualPoint(Data->Lane[size_t(i)], renderData);
        // The lane runs round the road; the figure's counting edges are A-B and D-C.
        paper->AddPerspectiveDirection(p[0], p[1], p[3], p[2], 2, 2, false);
        paper->Select(nullptr);
    }
    return paper;
}

// The body needs the leading :: because this method hides the free function of the same name.
void TQZTrafficInfo::RenderFigures(TQZDirectX* directX, const TQZRenderData& renderData) {
    ::RenderFigures(Data->Figures, directX, renderData);
}

void TQZTrafficInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!directX || !GetClass().GetCanRender()) return;
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(true);
    try {
        auto paper = CreateLanePaper(directX, renderData);
        if (paper->GetCount() > 0) paper->PaintInRect(directX, renderData.DestRect);
        if (ShowOSD) directX->DrawLabel(Data->OSD, renderData.DestRect.ToRect(), 0, true);
        if (!renderData.HideFigures) RenderFigures(directX, renderData);
    } catch (...) {
        directX->SetAlphaBlending(false);
        throw;
    }
    directX->SetAlphaBlending(false);
}

// ---- display ----

IQZDataPtr TQZTrafficDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowOSD", ShowOSD);
    data->SetBoolean("ShowLane", ShowLane);
    return data;
}

void TQZTrafficDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    ShowOSD = data->GetBoolean("ShowOSD", false);
    ShowLane = data->GetBoolean("ShowLane", true);
}

void TQZTrafficDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                         TQZBaseDisplayDetectorSettings* settings) {
    auto* switches = dynamic_cast<TQZTrafficDisplayDetectorSettings*>(settings);
    if (auto info = std::dynamic_pointer_cast<IQZTrafficInfo>(MotionInfo)) {
        // Without traffic settings the values match the fallbacks in LoadFromQZData. They are set
        // before the base DoRender call, since the information's drawing reads them.
        info->SetShowOSD(switches ? switches->ShowOSD : false);
        info->SetShowLane(switches ? switches->ShowLane : true);
    }
    TQZBaseDisplayDetector::DoRender(directX, renderData, settings);
}

void TQZTrafficDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                             TQZBaseDisplayDetectorSettings* settings,
                                             TQZPopUpItemEvent onClick) {
    TQZBaseDisplayDetector::AddMenuItems(item, settings, std::move(onClick));
    auto* switches = dynamic_cast<TQZTrafficDisplayDetectorSettings*>(settings);
    if (!item || !switches) return;
    AddSwitchMenuItem(item, "Show OSD", switches->ShowOSD);
    AddSwitchMenuItem(item, "Show Lane", switches->ShowLane);
}

void RegisterTrafficKind() {
    // No second construction step is needed here, unlike for the entry kinds, because the
    // constructor of TQZTrafficInfo already reads the whole record.
    RegisterMotionInfoClass(MotionInfoClassOf<TQZTrafficInfo>(kTrafficKind, true));
    RegisterDisplayClassesOf<TQZTrafficDisplayDetector, TQZTrafficDisplayDetectorSettings>(kTrafficKind);
}
