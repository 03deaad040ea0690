#pragma once
// The kind "AlarmDetectorUnstopping": the direction kind without the tolerance arrows of its target
// direction (the target is drawn as a threshold-direction figure with its thresholds hidden).
#include "analytics/QZDirectionInfo.h"

using IQZUnStoppingInfo = IQZDirectionInfo;

class TQZUnStoppingInfo : public TQZDirectionInfo {
  public:
    TQZUnStoppingInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                      const IQZVideoFramePtr& frame);
};

class TQZUnStoppingDisplayDetectorSettings : public TQZDirectionDisplayDetectorSettings {};

class TQZUnStoppingDisplayDetector : public TQZDirectionDisplayDetector {
  public:
    using TQZDirectionDisplayDetector::TQZDirectionDisplayDetector;
};

void RegisterUnStoppingKind();
