#pragma once
// The kind "AlarmDetectorMotion": the camera's block motion detector reports per frame which blocks of a grid
// saw motion; the pane shows them as a translucent overlay stretched over the picture. The unit also turns
// the kind's stored configuration into the device's form (mask images instead of areas).
#include <cstdint>
#include <memory>

#include "analytics/QZMotionInfos.h"
#include "platform/gl/QZGLDevice.h"
#include "video/core/QZImage.h"

inline constexpr uint32_t kBlockMotionColor = 0xAAAA00FF;
// Vertex colour that halves the block colour: grey 128, alpha 0.
inline constexpr uint32_t kBlockMotionModulation = 0x00808080;

class IQZBlockMotionInfo : public virtual IQZMotionInfo {
  public:
    virtual int32_t GetGridWidth() = 0;
    virtual int32_t GetGridHeight() = 0;
    // Non-zero blocks over all blocks; 0 without a grid.
    virtual float GetMotionRatio() = 0;
    // Color into each texel of a moving block, 0 elsewhere, within both the grid and the texture.
    virtual void FillTexture(TQZGLTexture* texture, uint32_t color) = 0;
};

class TQZBlockMotionInfoData : public TQZMotionInfoData {
  public:
    explicit TQZBlockMotionInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlarmDetectorMotion"; }
    IQZImagePtr Image; // nil without "Image"
};

class TQZBlockMotionInfo : public TQZMotionInfo, public IQZBlockMotionInfo {
  public:
    TQZBlockMotionInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                       const IQZVideoFramePtr& frame);
    int32_t GetGridWidth() override;
    int32_t GetGridHeight() override;
    float GetMotionRatio() override;
    void FillTexture(TQZGLTexture* texture, uint32_t color) override;

  private:
    std::unique_ptr<TQZBlockMotionInfoData> m_data;
};

class TQZBlockMotionDisplayDetector : public TQZBaseDisplayDetector {
  public:
    using TQZBaseDisplayDetector::TQZBaseDisplayDetector;
    ~TQZBlockMotionDisplayDetector() override;
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    void Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) override;
    int TextureRes = -1;
};

// The stored configuration in the device's form (registered for "AlarmDetectorMotion").
IQZDataPtr ConvertBlockMotionDetectorSettingsData(const IQZDataPtr& data);

// The kind's entry of the start-up list: information class, display detector and conversion.
void RegisterBlockMotionKind();
