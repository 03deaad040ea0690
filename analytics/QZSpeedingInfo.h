#pragma once
// Two kinds built on the entry kind: "AlarmDetectorSpeeding", whose objects carry a measured speed shown
// above each box, and "AlarmDetectorIntelligentMotion", the entry kind under another name (drawn by the base
// display detector, so its type labels are always shown).
#include <string>

#include "analytics/QZEntryInfo.h"

// Both answer the entry kind's methods under their own interface GUIDs (DetectorKinds).
using IQZSpeedingInfo = IQZEntryInfo;
using IQZIntelligentMotionInfo = IQZEntryInfo;

class TQZSpeedFigure : public TQZEntryFigure {
  public:
    TQZSpeedFigure(const IQZDataPtr& data, const std::string& idKey);
    // The entry figure's reading, then "Speed".
    void LoadFromQZData(const IQZDataPtr& data) override;
    // The entry figure's drawing, then the speed centred at the top of the box widened by 100 pixels each
    // side.
    void Render(TQZDirectX* directX, const TQZRect& rect) override;
    // The speed text and its box for a figure drawn in rect; false for boxes of 30 pixels or less.
    bool SpeedLabel(const TQZRect& rect, std::string& text, TQZRect& box) const;
    int32_t Speed = 0;
};

class TQZSpeedingInfoData : public TQZEntryInfoData {
  public:
    std::string GetKindName() const override { return "AlarmDetectorSpeeding"; }
    std::unique_ptr<TQZFigure> CreateFigure(const IQZDataPtr& record) override;
};

class TQZSpeedingInfo : public TQZEntryInfo {
  public:
    using TQZEntryInfo::TQZEntryInfo;
    std::unique_ptr<TQZEntryInfoData> CreateInfoData(const IQZDataPtr& data,
                                                     const IQZVideoFramePtr& frame) override;
};

class TQZSpeedingDisplayDetectorSettings : public TQZEntryDisplayDetectorSettings {};

class TQZSpeedingDisplayDetector : public TQZEntryDisplayDetector {
  public:
    using TQZEntryDisplayDetector::TQZEntryDisplayDetector;
};

class TQZIntelligentMotionInfo : public TQZEntryInfo {
  public:
    using TQZEntryInfo::TQZEntryInfo;
};

void RegisterSpeedingKind();
void RegisterIntelligentMotionKind();
