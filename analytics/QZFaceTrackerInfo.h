#pragma once
// The kind "AlaramDetectorFaceTracker" (spelled so): a face counter that follows the faces in the picture.
// Its record carries per face the four corners of the face, the track ID, gender, age, whether the face looks
// at the camera, how long it has been seen and its head rotation. Each face is drawn as a translucent
// quadrilateral in its gender colour with a small label along its bottom edge (tilted with the face), an
// optional head-direction arrow, and, as for the tracker, the movement paths of the faces, the detector's
// mask and its on-screen text.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/QZTrackerInfo.h"
#include "foundation/QZEnum.h"
#include "foundation/QZList.h"

enum TQFTGender : uint8_t { QFT_GENDER_UNIDENTIFIED, QFT_GENDER_MALE, QFT_GENDER_FEMALE };
inline constexpr std::string_view kQFTGenderNames[] = {"QFT_GENDER_UNIDENTIFIED", "QFT_GENDER_MALE",
                                                       "QFT_GENDER_FEMALE"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQFTGender{"TQFTGender", kQFTGenderNames};

// Face fills by gender (the outlines are the same colours made opaque).
inline constexpr uint32_t kFaceMaleColor = 0x400000FF;
inline constexpr uint32_t kFaceFemaleColor = 0x40FF0000;
inline constexpr uint32_t kFaceUnidentifiedColor = 0x4000FF00;
// The label box's fill when the drawing is not customised.
inline constexpr uint32_t kFaceLabelColor = 0xA0202020;
// The head-direction arrow: length in pixels, width, fill.
inline constexpr float kFaceArrowLength = 25;
inline constexpr float kFaceArrowWidth = 4;
inline constexpr uint32_t kFaceArrowColor = 0xFFFFFF00;
// Paths of identified faces, once they have been seen in a second frame.
inline constexpr uint32_t kFaceMalePathColor = 0xFF0000FF;
inline constexpr uint32_t kFaceFemalePathColor = 0xFFFF0000;

uint32_t FaceGenderColor(TQFTGender gender);
// Milliseconds as minutes:seconds.thousandths, "01:01.250"; the minutes are not limited to two digits.
std::string GetTimeFormat(int64_t ms);

// How an embedding program may dress the faces (nothing in the client fills it; SetCustomizeInfo hands it
// on).
struct TQZFaceTrackerCustomizeInfo {
    int32_t FontID = -1; // font resource of the label; -1: the device's current font
    uint32_t TextColour = 0xFFFFFFFF;
    bool EnlargeFace = false;
    int32_t MaleTexture = -1; // texture resource drawn over male faces
    uint32_t BackgroundColour = kFaceLabelColor;
    std::shared_ptr<IQZStringList> Names; // shown instead of the label, by track ID
    int32_t FemaleTexture = -1;
};

// Where the parts of one face go on the device (pixels).
struct TQZFaceLayout {
    std::array<TQZVector2, 4> Vertices{}; // top-left, top-right, bottom-right, bottom-left, enlarged if asked
    // False when the bottom edge has no length: then only the quadrilateral is drawn.
    bool HasLabel = false;
    std::array<TQZVector2, 4>
        LabelBox{};         // along the bottom edge: its two ends, then both moved outwards by H
    TQZVector2 Anchor;      // the middle of the box's near edge
    TQZVector2 TextOrigin;  // where the text's top-left corner goes
    float TextRotation = 0; // radians; positive turns the text clockwise on the screen
    TQZVector2 ArrowFrom, ArrowTo;
};

class TQZFaceFigure : public TQZFigure {
  public:
    explicit TQZFaceFigure(const IQZDataPtr& data);
    // Replaces the base reading: the face record's keys, the box around the four points; not customised.
    void LoadFromQZData(const IQZDataPtr& data) override;
    void RenderVirtual(TQZDirectX* directX, const TQZRenderData& renderData) override;

    // The label: gender, frontal and age, the time lines when ShowTimes; a customised name instead.
    std::string LabelText() const;
    // The geometry for a label text of the given size (as the device measures it).
    TQZFaceLayout Layout(const TQZRenderData& renderData, int32_t textWidth, int32_t textHeight) const;

    int32_t Age = 0;
    int32_t RotationDeg = 0;
    TQFTGender Gender = QFT_GENDER_UNIDENTIFIED;
    TPoints FacePoints{4};
    bool IsFrontal = false;
    int64_t TotalTime = 0;
    TQZFaceTrackerCustomizeInfo CustomizeInfo;
    int64_t FrontalTime = 0;
    bool Customised = false;
    bool ShowTimes = false;
    bool ShowDirection = false;

  private:
    void DrawText(TQZDirectX* directX, const std::string& text, const TQZFaceLayout& layout);
};

// {09490C80-0C45-4E1B-A1D4-166C3363C7DB} is the kind's interface (DetectorKinds).
class IQZFaceTrackerInfo : public virtual IQZMotionInfo {
  public:
    virtual std::string GetOSD() = 0;
    virtual std::string GetStatus() = 0;
    // By the low 32 bits of the track ID; nil when none.
    virtual TQZFaceFigure* GetFigureByID(int32_t id) = 0;
    // A copy of that figure's four points; empty outside the list.
    virtual TPoints GetFacePoints(int32_t index) = 0;
    virtual int32_t IndexOfFigure(int32_t id) = 0;
    virtual TQZSelectiveHDContent GetSelectiveHD() = 0;
    virtual void SetShowOSD(bool value) = 0;
    virtual void SetShowMask(bool value) = 0;
    // Also copied into every figure's ShowType (which the face drawing does not use).
    virtual void SetShowGenderType(bool value) = 0;
    // Also copied into every figure's ShowTimes.
    virtual void SetShowAdvancedInfo(bool value) = 0;
    // Also copied into every figure's ShowDirection.
    virtual void SetShowFaceDirection(bool value) = 0;
    // The time lines follow ShowOSD: SetShowAdvancedInfo(ShowOSD), then every face.
    virtual void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) = 0;
    // Every figure gets a copy and is marked customised.
    virtual void SetCustomizeInfo(const TQZFaceTrackerCustomizeInfo& info) = 0;
};
using IQZFaceTrackerInfoPtr = std::shared_ptr<IQZFaceTrackerInfo>;

class TQZFaceTrackerInfoData : public TQZMotionInfoData {
  public:
    // data: the record's "Data" (nil reads as empty).
    explicit TQZFaceTrackerInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlaramDetectorFaceTracker"; }

    std::string OSD;
    TQZMask Areas;
    // In record order.
    std::vector<std::unique_ptr<TQZFaceFigure>> Figures;
    std::string Status = "Disabled";
    TQZSelectiveHDContent SelectiveHD;
};

class TQZFaceTrackerInfo : public TQZMotionInfo, public IQZFaceTrackerInfo {
  public:
    TQZFaceTrackerInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                       const IQZVideoFramePtr& frame);

    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    int32_t GetFigureCount() override { return int32_t(m_data->Figures.size()); }
    TQZFigure* GetFigure(int32_t index) override { return FigureAt(m_data->Figures, index); }

    std::string GetOSD() override { return m_data->OSD; }
    std::string GetStatus() override { return m_data->Status; }
    TQZFaceFigure* GetFigureByID(int32_t id) override;
    TPoints GetFacePoints(int32_t index) override;
    int32_t IndexOfFigure(int32_t id) override;
    TQZSelectiveHDContent GetSelectiveHD() override { return m_data->SelectiveHD; }
    void SetShowOSD(bool value) override { ShowOSD = value; }
    void SetShowMask(bool value) override { ShowMask = value; }
    void SetShowGenderType(bool value) override;
    void SetShowAdvancedInfo(bool value) override;
    void SetShowFaceDirection(bool value) override;
    void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) override;
    void SetCustomizeInfo(const TQZFaceTrackerCustomizeInfo& info) override;

    bool ShowOSD = false;
    bool ShowMask = true;
    bool ShowGenderType = true;
    bool ShowAdvancedInfo = false;
    bool ShowFaceDirection = true;

  private:
    std::unique_ptr<TQZFaceTrackerInfoData> m_data;
};

class TQZFaceTrackerDisplayDetectorSettings : public TQZBaseDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    // What a detector drawn without settings uses: mask, paths, gender type and directions on.
    static TQZFaceTrackerDisplayDetectorSettings Defaults();

    bool ShowOSD = false;
    bool ShowMask = false;
    bool ShowPaths = false;
    bool ShowGenderType = false;
    bool ShowAdvancedInfo = false;
    bool ShowFaceDirection = false;
};

// The path kept for one face; it behaves as the tracker's.
class TFaceFigurePath : public TFigurePath {
  public:
    using TFigurePath::TFigurePath;
};

class TQZFaceTrackerDisplayDetector : public TQZTrackerDisplayDetector {
  public:
    using TQZTrackerDisplayDetector::TQZTrackerDisplayDetector;

    // The base update, then the tracker's path keeping over the faces.
    void Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) override;
    // Draws inside the destination rectangle only (the device's viewport is narrowed and then restored).
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    // "Enabled", "Show paths" and "Show advanced info" (which switches ShowOSD).
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;

    TQZFaceTrackerCustomizeInfo CustomizeInfo;
    bool HasCustomizeInfo = false;

  protected:
    std::unique_ptr<TFigurePath> CreatePath(const TQZFigure& figure) override;
    // An identified face's path takes the gender's colour once it has been seen again.
    void PathUpdated(TFigurePath& path, const TQZFigure& figure) override;
};

// The destination rectangle cut to the viewport (each edge moved inwards where the viewport is smaller).
TQZViewport CropRectWithViewPort(const TQZFloatRect& rect, const TQZViewport& viewport);

// The kind's entry of the start-up list: information class, display detector and display settings.
void RegisterFaceTrackerKind();
