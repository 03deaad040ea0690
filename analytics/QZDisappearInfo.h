#pragma once
// The kinds "AlarmDetectorDisappear" (an object taken away) and "AlarmDetectorCrowd" (too much of an area
// occupied): their watched areas filled and outlined in one colour running from green to red with the
// alarm share.
#include <cstdint>
#include <memory>
#include <string>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

class IQZDisappearInfo : public virtual IQZMotionInfo {};
class IQZCrowdInfo : public virtual IQZMotionInfo {};

class TQZDisappearInfoData : public TQZMotionInfoData {
  public:
    // data: the record's "Data" (nil reads as empty).
    explicit TQZDisappearInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlarmDetectorDisappear"; }
    TQZMask Areas;
    uint32_t Color = 0; // from AlarmPercent, fixed when read
    bool Detected = false;
    double AlarmPercent = 0;
};

class TQZCrowdInfoData : public TQZDisappearInfoData {
  public:
    explicit TQZCrowdInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlarmDetectorCrowd"; }
    int32_t AreaPercent = 0; // kept, not drawn
};

class TQZDisappearInfo : public TQZMotionInfo, public IQZDisappearInfo {
  public:
    TQZDisappearInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                     const IQZVideoFramePtr& frame, std::unique_ptr<TQZDisappearInfoData> infoData);
    // The areas through a paper fixed to the destination, fill and outline in Color.
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    std::unique_ptr<TQZDisappearInfoData> Data;
};

class TQZCrowdInfo : public TQZDisappearInfo, public IQZCrowdInfo {
  public:
    TQZCrowdInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data, const IQZVideoFramePtr& frame);
};

void RegisterDisappearKind();
void RegisterCrowdKind();
