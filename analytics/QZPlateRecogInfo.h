#pragma once
// The kind "AlarmDetectorLicensePlateRecognition": the licence plate the server recognised in a frame. The
// information draws only the recognition mask rectangle (while ShowMask is on); the pane's renderer shows
// the last valid plate as a text panel at the top centre, a close-up cut out of the video at a bottom corner,
// the confidence, a frame in the plate-list group's colour and the plate's outline, and keeps it for 1500 ms
// after the last frame that carried a valid plate.
#include <cstdint>
#include <memory>
#include <string>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"
#include "analytics/QZPlateRecogCommon.h"

// {65BDA014-A3AC-4ADB-8123-6FDE3729F3DC} (DetectorKinds).
class IQZPlateRecogInfo : public virtual IQZMotionInfo {
  public:
    virtual bool GetValid() = 0;
    virtual std::u16string GetPlate() = 0;
    // "(" + standard format + ")" for an Arabic plate with a format, else empty.
    virtual std::string GetPlateFormatText() = 0;
    virtual int32_t GetConfidence() = 0;
    virtual TPoints GetPlateFrame() = 0;
    virtual TQZFloatRect GetPlateFrameBounds() = 0; // virtual coordinates
    virtual bool HasPlateFrame() = 0;
    virtual void GetImageSize(int32_t& width, int32_t& height) = 0;
    virtual int32_t GetGroupIndex() = 0;
    virtual int32_t GetGroupColor() = 0; // 0x00BBGGRR, -1 none
    virtual bool HasPlateColors() = 0;
    virtual uint32_t GetBackColor() = 0; // 0x00BBGGRR
    virtual uint32_t GetFontColor() = 0;
    // The plate cut out of the pane's picture surface into a texture of the device (id; -1 for none) and its
    // aspect (height / width, 1.0 without a cut).
    virtual int CutPlateSurface(TQZDirectX* directX, double& aspect) = 0;
    virtual void SetShowMask(bool value) = 0;
};

inline constexpr uint32_t kPlateExpiryMSec = 1500;

class TQZPlateRecogInfoData : public TQZMotionInfoData {
  public:
    // data: the record's "Data" (nil reads as empty).
    explicit TQZPlateRecogInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlarmDetectorLicensePlateRecognition"; }

    std::u16string Plate;
    bool Valid = false;
    TQZPlateLanguage PlateType = plUnknow;
    int32_t RecogTime = 0;
    int32_t Confidence = 0;
    int32_t GroupIndex = -1;
    int32_t GroupColor = -1;
    int32_t ImageWidth = 0, ImageHeight = 0;
    bool HasPlateColors = false;
    uint32_t BackColor = 0xFFFFFF, FontColor = 0;
    bool HasPlateFrame = false;
    TPoints PlateFrame;
    TQZRect PlateFrameBounds; // empty without a frame
    IQZDataPtr CustomData;
    bool HasMask = false;
    TQZRect Mask;
};

class TQZPlateRecogInfo : public TQZMotionInfo, public IQZPlateRecogInfo {
  public:
    TQZPlateRecogInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                      const IQZVideoFramePtr& frame);
    // The mask rectangle through a paper, only while ShowMask is on.
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    int32_t GetFigureCount() override { return 1; }
    TQZFigure* GetFigure(int32_t index) override;

    bool GetValid() override { return Data->Valid; }
    std::u16string GetPlate() override { return Data->Plate; }
    std::string GetPlateFormatText() override;
    int32_t GetConfidence() override { return Data->Confidence; }
    TPoints GetPlateFrame() override { return Data->PlateFrame; }
    TQZFloatRect GetPlateFrameBounds() override { return TQZFloatRect::FromRect(Data->PlateFrameBounds); }
    bool HasPlateFrame() override { return Data->HasPlateFrame; }
    void GetImageSize(int32_t& width, int32_t& height) override;
    int32_t GetGroupIndex() override { return Data->GroupIndex; }
    int32_t GetGroupColor() override { return Data->GroupColor; }
    bool HasPlateColors() override { return Data->HasPlateColors; }
    uint32_t GetBackColor() override { return Data->BackColor; }
    uint32_t GetFontColor() override { return Data->FontColor; }
    int CutPlateSurface(TQZDirectX* directX, double& aspect) override;
    void SetShowMask(bool value) override { ShowMask = value; }

    std::unique_ptr<TQZPlateRecogInfoData> Data;
    std::unique_ptr<TQZFigure> Figure;
    bool ShowMask = false;
};

// The close-up's rectangle in a W x H picture surface for the plate's rectangle there (pixels): widened by
// Round(0.15 w) to both sides, clipped, both side edges made even (inwards), Round(0.25 h) more above and
// below within the surface. False when nothing of it is left (a plate outside the picture, or one too
// narrow).
bool PlateCloseUpRect(const TQZRect& plate, int32_t surfaceWidth, int32_t surfaceHeight, TQZRect& rect);
// Where the close-up goes in the picture rectangle: a = Round(0.3 picture width) wide, Round(a aspect) high,
// at the bottom right, or at the bottom left when that overlaps or touches the plate's own rectangle.
TQZRect PlateCloseUpPlacement(const TQZFloatRect& picture, double aspect, const TQZFloatRect& plate);

// The confidence label: " (87%)".
std::string PlateConfidenceText(int32_t confidence);

class TQZLPRDisplayDetector : public TQZBaseDisplayDetector {
  public:
    TQZLPRDisplayDetector(const TGUID& detectorID, TQZDirectX* directX);
    ~TQZLPRDisplayDetector() override;
    // Copies a valid plate's values; an invalid frame changes nothing.
    void Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) override;
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    // The plate panel, the close-up, the confidence, the group frames and the outline.
    void RenderInfos(TQZDirectX* directX, const TQZRenderData& renderData);
    void ReleaseCloseUp();

    // What was drawn last (tests): the panel and the close-up (empty when none).
    TQZRect PanelRect, CloseUpRect;

    std::u16string PlateText;
    int32_t Confidence = 0;
    TPoints PlateFrame;
    TQZFloatRect PlateFrameBounds;
    int32_t ImageWidth = 0, ImageHeight = 0;
    std::string FormatText;
    bool HasPlateFrame = false;
    int32_t GroupIndex = -1;
    int32_t GroupColor = -1;
    bool UsePlateColors = false;
    uint32_t PanelColor = 0xFFFFFFFF, TextColor = 0xA0202020;
    double CloseUpAspect = 1.0;
    int CloseUpTexture = -1;
    uint32_t LastValidTick = 0;
    int FontId = -1;
};

void RegisterPlateRecogKind();
