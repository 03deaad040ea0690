#pragma once
// The detector information of a video frame as the video road sees it. The analytics overlays make the real
// objects (they draw themselves); until they are built, a stand-in keeps the detector record. The overlays
// install their factory with SetCreateMotionInfoProc at start-up.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

// The camera's built-in tracker and the client's own privacy-mask record: the two detector IDs the client
// itself knows, one name each for every layer.
// {9382B5E9-7672-4720-A4C9-27ECE8992E27}
inline constexpr TGUID TrackerDetectorID{
    0x9382B5E9, 0x7672, 0x4720, {0xA4, 0xC9, 0x27, 0xEC, 0xE8, 0x99, 0x2E, 0x27}};
// {260F0651-F471-4558-958D-349A9ACA2897}; the display detector of the same class is the object tracker's
// overlay, and its presence keeps the codec driver's software path from writing anything.
inline constexpr TGUID PrivacyMasksDetectorID{
    0x260F0651, 0xF471, 0x4558, {0x95, 0x8D, 0x34, 0x9A, 0x9A, 0xCA, 0x28, 0x97}};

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
