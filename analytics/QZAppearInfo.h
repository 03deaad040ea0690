#pragma once
// The kind "AlarmDetectorAppear": objects that appeared (or were left behind) in masked areas, with the time
// they have been there.
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

class IQZAppearInfo : public virtual IQZMotionInfo {
  public:
    virtual void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) = 0;
};

// The elapsed-time label: "1h 2m 5s " (hours and minutes only when not 0, seconds always).
std::string AppearTimeText(int64_t seconds);

class TQZAppearFigure : public TQZFigure {
  public:
    TQZAppearFigure(const IQZDataPtr& data, const std::string& idKey);
    void Render(TQZDirectX* directX, const TQZRect& rect) override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool Detected = false;
    int64_t Time = -1; // seconds; -1 when not given
};

class TQZAppearInfoData : public TQZMotionInfoData {
  public:
    explicit TQZAppearInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlarmDetectorAppear"; }
    TQZMask Areas;
    std::vector<std::unique_ptr<TQZAppearFigure>> Figures;
};

class TQZAppearInfo : public TQZMotionInfo, public IQZAppearInfo {
  public:
    TQZAppearInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data, const IQZVideoFramePtr& frame);
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    int32_t GetFigureCount() override { return int32_t(m_data->Figures.size()); }
    TQZFigure* GetFigure(int32_t index) override;
    void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) override;

  private:
    std::unique_ptr<TQZAppearInfoData> m_data;
};

void RegisterAppearKind();
