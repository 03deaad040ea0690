#pragma once
// The kind "AlarmDetectorDirection": a watched area, the target direction with its tolerance (drawn as the
// paper's threshold-direction figure) and the objects with their heading and alarm share. The unstopping
// kind derives from these classes.
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

class IQZDirectionInfo : public virtual IQZMotionInfo {
  public:
    virtual void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) = 0;
    virtual void SetShowDirection(bool value) = 0;
};

// Heading arrow colours.
inline constexpr uint32_t kDirectionArrowOutline = 0xFFFF0000, kDirectionArrowFill = 0xFFFFFF00;
inline constexpr float kDirectionArrowLength = 25;

// From the quiet colour through opaque yellow (at 0.5) to the alarm colour, per channel.
uint32_t DirectionRampColor(double p);

class TQZDirectionFigure : public TQZFigure {
  public:
    TQZDirectionFigure(const IQZDataPtr& data, const std::string& idKey);
    void LoadFromQZData(const IQZDataPtr& data) override;
    void RenderInRect(TQZDirectX* directX, const TQZFloatRect& rect) override;
    // Corner marks in the ramp colour on the box cut to the destination, the arrow from the box's own centre.
    void RenderVirtual(TQZDirectX* directX, const TQZRenderData& renderData) override;
    // The heading from centre; nothing for a null heading.
    void RenderArrow(TQZDirectX* directX, TQZVector2 centre);

    TQZVector2 Arrow; // pixels; (0, 0) for a null heading
    double AlarmPercent = 1.0;
};

class TQZDirectionInfoData : public TQZMotionInfoData {
  public:
    explicit TQZDirectionInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlarmDetectorDirection"; }
    TPoints Area;
    QPoint Location{-1, -1};
    double TargetDeg = 0;
    double MaxDeltaDeg = 0;
    std::vector<std::unique_ptr<TQZDirectionFigure>> Figures;
};

class TQZDirectionInfo : public TQZMotionInfo, public IQZDirectionInfo {
  public:
    TQZDirectionInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                     const IQZVideoFramePtr& frame);
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    int32_t GetFigureCount() override { return int32_t(Data->Figures.size()); }
    TQZFigure* GetFigure(int32_t index) override;
    void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) override;
    void SetShowDirection(bool value) override { ShowDirection = value; }
    // Where the target-direction figure starts on the device: the destination's centre without a location.
    QPoint TargetStart(const TQZRenderData& renderData) const;
    // Its length: a sixth of the destination's width.
    static int32_t TargetLength(const TQZRenderData& renderData);

    std::unique_ptr<TQZDirectionInfoData> Data;
    bool ShowDirection = true;
    bool ShowThresholds = true;
};

class TQZDirectionDisplayDetectorSettings : public TQZBaseDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool ShowDirection = true;
};

class TQZDirectionDisplayDetector : public TQZBaseDisplayDetector {
  public:
    using TQZBaseDisplayDetector::TQZBaseDisplayDetector;
    bool HasMenuItems() const override { return true; }
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    // "Enabled", then "Show direction".
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
};

void RegisterDirectionKind();
