#pragma once
// The kind "AlarmDetectorPrivacyMask": the privacy zones of a camera that the user may not see through. The
// camera object adds the record to every frame (PrivacyMasksDetectorID) for the zones whose right the user
// lacks; the pane draws it after every other overlay and it cannot be switched off. On the device the zones
// are filled with the repeated "Privacy Zone" texture; on a bitmap (the paths without the renderer) they are
// painted solid black.
#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

struct TQZClientMotionInfo;

class IQZPrivacyMasksInfo : public virtual IQZMotionInfo {
  public:
    // The zones in black over a bitmap whose whole size renderData's DestRect is.
    virtual void DrawToBitmap(QImage& bitmap, const TQZRenderData& renderData) = 0;
};

class TQZPrivacyMasksInfoData : public TQZMotionInfoData {
  public:
    // data: the record's "Data" (nil reads as empty).
    explicit TQZPrivacyMasksInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlarmDetectorPrivacyMask"; }
    std::vector<TQZMask> Zones;
};

class TQZPrivacyMasksInfo : public TQZMotionInfo, public IQZPrivacyMasksInfo {
  public:
    TQZPrivacyMasksInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                        const IQZVideoFramePtr& frame);
    bool CanDisable() override { return false; }
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    void DrawToBitmap(QImage& bitmap, const TQZRenderData& renderData) override;
    // The zones' fill and outline: white and dark grey with the overlay's opacity (Alpha) as alpha.
    uint32_t FillColour() const;
    uint32_t OutlineColour() const;

    std::unique_ptr<TQZPrivacyMasksInfoData> Data;
};

// The bitmap path of a camera's client-side overlay (the camera registry's DrawOverlayOnBitmap hook): a
// privacy-mask record painted over the bitmap's full size; other records draw nothing.
void DrawClientMotionInfoOnBitmap(QImage& bitmap, const TQZClientMotionInfo& overlay);

void RegisterPrivacyMasksKind();
