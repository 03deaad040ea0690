/*
 * Reads entry records into an area and its objects, and supplies the drawing frame that the
 * direction, disappear and crowd kinds share. An information object is built in two steps: the
 * constructor, then Init, which creates the data object and lets it load the record through
 * virtual calls. Until Init has run, Data is null and the figure and drawing methods must not be
 * called. The display detector pushes its switch into the information before each base drawing.
 */
#include "analytics/QZEntryInfo.h"

#include <cmath>

#include "analytics/QZVirtualPaper.h"
#include "video/QZDirectX.h"

namespace {

const char* const kEntryKind = "AlarmDetectorEntry";

IQZDataPtr EntryChild(const IQZDataPtr& data, const char* name) {
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

} // namespace

// Direction figures read their share here too. Only NaN is replaced; values outside 0..1 are
// returned unchanged.
double ReadAlarmPercent(const IQZDataPtr& data) {
    double percent = data ? data->GetDouble("AlarmPercent", 1.0) : 1.0;
    return std::isnan(percent) ? 1.0 : percent;
}

// ---- figure ----

TQZEntryFigure::TQZEntryFigure(const IQZDataPtr& data, const std::string& idKey) : TQZFigure(data, idKey) {
    // The base constructor read the base keys only.
    LoadFromQZData(data);
}

// Null data leaves the members as they were. The base reads first, so the box, tracking flag and
// colour assigned here have the last word.
void TQZEntryFigure::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    TQZFigure::LoadFromQZData(data);
    ObjectType = data->GetString("ObjectType", "");
    Detected = data->GetBoolean("Detected", false);
    AlarmPercent = ReadAlarmPercent(data);
    BoundingBox = LoadRect(data);
    Tracked = Detected;
    ShowType = true;
    Color = AlarmPercentColor(AlarmPercent);
}

// ---- information ----

void TQZEntryInfoData::Load(const IQZDataPtr& data) {
    LoadAreaFromQZData(EntryChild(data, "Area"), false, 0, Area);
    // Figures are appended without clearing the list, which suits Init because it loads into a
    // newly created data object. Their order in the record becomes the index for GetFigure.
    if (IQZDataPtr figures = EntryChild(data, "Figures"))
        for (const IQZDataPtr& record : figures->GetQZDatas())
            Figures.push_back(CreateFigure(record));
}

std::unique_ptr<TQZFigure> TQZEntryInfoData::CreateFigure(const IQZDataPtr& record) {
    return std::make_unique<TQZEntryFigure>(record, "Figure_Id");
}

void TQZEntryInfo::Init() {
    IQZDataPtr content = EntryChild(Record, "Data");
    // Content is null when the record has no "Data"; both calls still run, and the result has no
    // figures.
    Data = CreateInfoData(content, GetFrame());
    Data->Load(content);
}

std::unique_ptr<TQZEntryInfoData> TQZEntryInfo::CreateInfoData(const IQZDataPtr&, const IQZVideoFramePtr&) {
    return std::make_unique<TQZEntryInfoData>();
}

TQZFigure* TQZEntryInfo::GetFigure(int32_t index) {
    return FigureAt(Data->Figures, index);
}

void TQZEntryInfo::RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) {
    RenderFigures(Data->Figures, directX, renderData);
}

void TQZEntryInfo::SetShowObjectType(bool value) {
    ShowObjectType = value;
    // Reaches only the figures loaded so far; a newly loaded entry figure starts with its type
    // shown.
    for (auto& figure : Data->Figures)
        figure->ShowType = value;
}

void TQZEntryInfo::Render(TQZDirectX* directX, const TQZRenderData& renderData) {
    if (!GetClass().GetCanRender()) return;
    RenderAreasAndFigures(directX, renderData, {Data->Area}, nullptr,
                          [&] { RenderObjects(directX, renderData); });
}

void RenderAreasAndFigures(TQZDirectX* directX, const TQZRenderData& renderData, const TQZMask& areas,
                           const std::function<void(TQZVirtualPaper& paper)>& addToPaper,
                           const std::function<void()>& renderObjects) {
    // Without a device neither callback is called.
    if (!directX) return;
    directX->SetTexture(-1);
    directX->SetAlphaTest(false);
    directX->SetAlphaBlending(true);
    try {
        auto paper =
            TQZVirtualPaper::CreateForRect(directX->Control, pmPolygon, renderData.DestRect.ToRect());
        // The order matters: the areas go onto the paper first, so that addToPaper can recolour
        // them or add to them, and nothing added after PaintInRect would be painted. The objects
        // are drawn straight to the device afterwards and so lie over the areas.
        DrawMask(areas, renderData, directX, paper.get());
        if (addToPaper) addToPaper(*paper);
        paper->PaintInRect(directX, renderData.DestRect);
        // HideFigures suppresses the objects alone; the areas and whatever addToPaper added are
        // painted regardless.
        if (!renderData.HideFigures && renderObjects) renderObjects();
    } catch (...) {
        // Blending would otherwise stay on for later drawing. The exception then goes on to the
        // caller unchanged.
        directX->SetAlphaBlending(false);
        throw;
    }
    directX->SetAlphaBlending(false);
}

// ---- display ----

IQZDataPtr TQZEntryDisplayDetectorSettings::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowObjectType", ShowObjectType);
    return data;
}

void TQZEntryDisplayDetectorSettings::LoadFromQZData(const IQZDataPtr& data) {
    // Null data keeps the current value; a missing key reads as true.
    if (data) ShowObjectType = data->GetBoolean("ShowObjectType", true);
}

void TQZEntryDisplayDetector::DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                                       TQZBaseDisplayDetectorSettings* settings) {
    auto* switches = dynamic_cast<TQZEntryDisplayDetectorSettings*>(settings);
    // The pointer is null when the information is of another kind, and the switch is then skipped
    // while the base drawing still runs.
    if (auto info = std::dynamic_pointer_cast<IQZEntryInfo>(MotionInfo))
        info->SetShowObjectType(switches ? switches->ShowObjectType : true);
    TQZBaseDisplayDetector::DoRender(directX, renderData, settings);
}

void TQZEntryDisplayDetector::AddMenuItems(const IQZPopUpItemPtr& item,
                                           TQZBaseDisplayDetectorSettings* settings,
                                           TQZPopUpItemEvent onClick) {
    TQZBaseDisplayDetector::AddMenuItems(item, settings, std::move(onClick));
    if (auto* switches = dynamic_cast<TQZEntryDisplayDetectorSettings*>(settings); item && switches)
        AddSwitchMenuItem(item, "Show object type", switches->ShowObjectType);
}

void RegisterEntryKind() {
    TQZMotionInfoClass infoClass;
    infoClass.KindName = kEntryKind;
    GetDetectorKindInterfaceID(kEntryKind, infoClass.InterfaceID);
    infoClass.HasFigures = true;
    infoClass.Create = [](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                          const IQZVideoFramePtr& frame) {
        auto info = std::make_shared<TQZEntryInfo>(c, data, frame);
        // Init has to follow construction, as a virtual call from the constructor would not reach
        // a derived CreateInfoData. It runs before the object is handed out, so callers never meet
        // a null Data.
        info->Init();
        return info;
    };
    RegisterMotionInfoClass(infoClass);
    RegisterDisplayDetectorClass(kEntryKind, [](const TGUID& id, TQZDirectX* directX) {
        return std::make_unique<TQZEntryDisplayDetector>(id, directX);
    });
    RegisterDisplayDetectorSettingsClass(kEntryKind,
                                         [] { return std::make_unique<TQZEntryDisplayDetectorSettings>(); });
}
