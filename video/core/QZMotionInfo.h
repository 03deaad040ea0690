#pragma once
// The detector information of a video frame as the video road sees it. The analytics overlays make the real
// objects (they draw themselves); until they are built, a stand-in keeps the detector record. The overlays
// install their factory with SetCreateMotionInfoProc at start-up.
#include <functional>
#include <memory>

#include "foundation/QZData.h"

class IQZVideoFrame;
using IQZVideoFramePtr = std::shared_ptr<IQZVideoFrame>;

class IQZMotionInfo;
using IQZMotionInfoPtr = std::shared_ptr<IQZMotionInfo>;

class IQZMotionInfo {
  public:
    virtual ~IQZMotionInfo() = default;
    // The detector record the information was made from.
    virtual IQZDataPtr GetData() = 0;
};

// Makes the information object of one detector record (chosen by its "Class"); frame is the video frame the
// record belongs to (nil when the frame is already gone).
IQZMotionInfoPtr CreateMotionInfo(const IQZDataPtr& data, const IQZVideoFramePtr& frame);

using TQZCreateMotionInfoProc =
    std::function<IQZMotionInfoPtr(const IQZDataPtr& data, const IQZVideoFramePtr& frame)>;
// Replaces the factory; an empty procedure puts the stand-in back.
void SetCreateMotionInfoProc(TQZCreateMotionInfoProc proc);
