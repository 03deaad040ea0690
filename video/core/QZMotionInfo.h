#pragma once
// The detector information of a video frame as the video road sees it. The analytics overlays make the real
// objects (they draw themselves); until they are built, a stand-in keeps the detector record. The overlays
// install their factory with SetCreateMotionInfoProc at start-up.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/QZData.h"

class IQZVideoFrame;
using IQZVideoFramePtr = std::shared_ptr<IQZVideoFrame>;

class IQZMotionInfo;
using IQZMotionInfoPtr = std::shared_ptr<IQZMotionInfo>;

// Drawn by the analytics overlays (video/ and analytics/); only named here.
class TQZDirectX;
struct TQZRenderData;
class TQZFigure;

class IQZMotionInfo {
  public:
    virtual ~IQZMotionInfo() = default;
    // The detector record the information was made from.
    virtual IQZDataPtr GetData() = 0;
    // What the overlays ask of every kind (analytics/QZMotionInfos.h). The bodies here serve the stand-in:
    // a record without a kind that draws nothing.
    virtual bool CanDisable() { return true; }
    virtual std::string GetKindName() { return {}; }
    virtual void SetAlpha(double value) {}
    virtual void Render(TQZDirectX* directX, const TQZRenderData& renderData) {}
    virtual int32_t GetTextureID() { return -1; }
    virtual int32_t GetFigureCount() { return 0; }
    virtual TQZFigure* GetFigure(int32_t index) { return nullptr; }
    virtual void SetTextureID(int32_t textureID) {}
};

// Makes the information object of one detector record (chosen by its "Class"); frame is the video frame the
// record belongs to (nil when the frame is already gone).
IQZMotionInfoPtr CreateMotionInfo(const IQZDataPtr& data, const IQZVideoFramePtr& frame);

using TQZCreateMotionInfoProc =
    std::function<IQZMotionInfoPtr(const IQZDataPtr& data, const IQZVideoFramePtr& frame)>;
// Replaces the factory (an empty procedure puts the stand-in back) and returns the one it replaced.
TQZCreateMotionInfoProc SetCreateMotionInfoProc(TQZCreateMotionInfoProc proc);
