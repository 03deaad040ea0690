#pragma once
// The kind "AlarmDetectorEntry": the objects inside a watched area, each coloured by how close it is to
// raising the alarm. The speeding and intelligent-motion kinds derive from these classes and replace the
// figure and data classes through CreateFigure and CreateInfoData.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

class IQZEntryInfo : public virtual IQZMotionInfo {
  public:
    virtual void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) = 0;
    // Also copied into every figure's ShowType.
    virtual void SetShowObjectType(bool value) = 0;
};

// An entry record's object: the box from the record's top-level "X1".."Y2", the alarm share as its colour.
class TQZEntryFigure : public TQZFigure {
  public:
    TQZEntryFigure(const IQZDataPtr& data, const std::string& idKey);
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool Detected = false;
    double AlarmPercent = 1.0;
};

// The alarm share of a record: 1.0 when missing or not a number.
double ReadAlarmPercent(const IQZDataPtr& data);

class TQZEntryInfoData : public TQZMotionInfoData {
  public:
    std::string GetKindName() const override { return "AlarmDetectorEntry"; }
    // Reads "Area" and "Figures" (each through CreateFigure).
    virtual void Load(const IQZDataPtr& data);
    virtual std::unique_ptr<TQZFigure> CreateFigure(const IQZDataPtr& record);

    TPoints Area;
    std::vector<std::unique_ptr<TQZFigure>> Figures;
};

class TQZEntryInfo : public TQZMotionInfo, public IQZEntryInfo {
  public:
    using TQZMotionInfo::TQZMotionInfo;
    // Second step of construction (virtual calls reach the derived kind): reads the record's "Data".
    void Init();
    virtual std::unique_ptr<TQZEntryInfoData> CreateInfoData(const IQZDataPtr& data,
                                                             const IQZVideoFramePtr& frame);

    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    int32_t GetFigureCount() override { return int32_t(Data->Figures.size()); }
    TQZFigure* GetFigure(int32_t index) override;
    void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) override;
    void SetShowObjectType(bool value) override;

    std::unique_ptr<TQZEntryInfoData> Data;
    bool ShowObjectType = true;
};

class TQZEntryDisplayDetectorSettings : public TQZBaseDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool ShowObjectType = true;
};

class TQZEntryDisplayDetector : public TQZBaseDisplayDetector {
  public:
    using TQZBaseDisplayDetector::TQZBaseDisplayDetector;
    bool HasMenuItems() const override { return true; }
    // The information's object types follow the settings (shown without settings), then the base drawing.
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    // "Enabled", then "Show object type".
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
};

// Texture off, alpha test off, blending on; the areas through a paper fixed to the destination; the figures
// unless hidden; blending off afterwards, also on failure.
void RenderAreasAndFigures(TQZDirectX* directX, const TQZRenderData& renderData, const TQZMask& areas,
                           const std::function<void(class TQZVirtualPaper& paper)>& addToPaper,
                           const std::function<void()>& renderObjects);

void RegisterEntryKind();
