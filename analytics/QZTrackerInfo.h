#pragma once
// The kind "Tracker": the camera's object tracker reports per frame the objects it follows, its status and
// OSD text, the mask areas it ignores and a set of debug images. The information draws the masks, the OSD
// text and the object boxes; the pane's display detector keeps a path history per object across frames (a
// smoothed trail of averaged box centres) and draws it as a soft band that never covers an object's box.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

// The regions for which the camera holds higher-resolution content.
struct TQZSelectiveHDContent {
    IQZDataPtr SelectiveHD; // the whole "SelectiveHD" tree
    IQZDataPtr HDContent;   // handed on unread
    std::vector<TQZRect> HDRects;
    int32_t Width = 0, Height = 0;
};

// {1B0746E4-93D6-422F-B9A6-50241F617CA3} is the kind's interface (DetectorKinds).
class IQZTrackerInfo : public virtual IQZMotionInfo {
  public:
    virtual std::string GetOSD() = 0;
    virtual std::string GetStatus() = 0;
    // Four values kept with the information; nothing of the kind sets them, so they read as zeros.
    virtual std::array<int32_t, 4> GetExtraValues() = 0;
    // Lookups by the low 32 bits of the figure ID; a repeated ID finds its first figure.
    virtual TQZFigure* GetFigureByID(int32_t id) = 0;
    virtual int32_t IndexOfFigure(int32_t id) = 0;
    virtual IQZDataPtr GetDebugImages() = 0;
    virtual TQZSelectiveHDContent GetSelectiveHD() = 0;
    virtual void SetShowOSD(bool value) = 0;
    virtual void SetShowMask(bool value) = 0;
    // Also copied into every figure's ShowType.
    virtual void SetShowObjectType(bool value) = 0;
    virtual void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) = 0;
};
using IQZTrackerInfoPtr = std::shared_ptr<IQZTrackerInfo>;

class TQZTrackerInfoData : public TQZMotionInfoData {
  public:
    // data: the record's "Data" (nil reads as empty).
    explicit TQZTrackerInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "Tracker"; }

    std::string OSD;
    TQZMask Areas;
    std::string Status = "Disabled";
    // In record order; repeated IDs are kept.
    std::vector<std::unique_ptr<TQZFigure>> Figures;
    TQZSelectiveHDContent SelectiveHD;
    IQZDataPtr DebugImages;
};

class TQZTrackerInfo : public TQZMotionInfo, public IQZTrackerInfo {
  public:
    TQZTrackerInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                   const IQZVideoFramePtr& frame);

    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    int32_t GetFigureCount() override { return int32_t(m_data->Figures.size()); }
    TQZFigure* GetFigure(int32_t index) override;

    std::string GetOSD() override { return m_data->OSD; }
    std::string GetStatus() override { return m_data->Status; }
    std::array<int32_t, 4> GetExtraValues() override { return m_extra; }
    TQZFigure* GetFigureByID(int32_t id) override;
    int32_t IndexOfFigure(int32_t id) override;
    IQZDataPtr GetDebugImages() override { return m_data->DebugImages; }
    TQZSelectiveHDContent GetSelectiveHD() override { return m_data->SelectiveHD; }
    void SetShowOSD(bool value) override { ShowOSD = value; }
    void SetShowMask(bool value) override { ShowMask = value; }
    void SetShowObjectType(bool value) override;
    void RenderObjects(TQZDirectX* directX, const TQZRenderData& renderData) override;

    bool ShowOSD = false;
    bool ShowMask = true;
    bool ShowObjectType = true;

  private:
    std::unique_ptr<TQZTrackerInfoData> m_data;
    std::array<int32_t, 4> m_extra{};
};

class TQZTrackerDisplayDetectorSettings : public TQZBaseDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;

    bool ShowOSD = false;
    bool ShowMask = true;
    bool ShowPaths = true;
    bool ShowObjectType = true;
};

class TQZTrackerDisplayDetector;

// Palette of the paths by ID mod 12 (RGB, drawn at alpha 128).
inline constexpr uint32_t kTrackerPathPalette[12] = {0xFF0000, 0x008000, 0x0000FF, 0xFFFF00,
                                                     0x00FFFF, 0xFF00FF, 0x800000, 0x00FF00,
                                                     0x000080, 0xFFFFFF, 0x800080, 0x008080};
// A path keeps at most this many points (the 50th accepted drops the oldest).
inline constexpr int32_t kTrackerPathMaxPoints = 49;
// A missing object's path is kept this long after the first frame without it.
inline constexpr uint32_t kTrackerPathKeepMs = 2000;
// Frames averaged before a new point is considered.
inline constexpr int32_t kTrackerPathSamples = 5;

// The palette index of an ID: never negative, also for negative IDs.
int TrackerPathColorIndex(int64_t id);
uint32_t TrackerPathColor(int64_t id);

// Where one object has been: averaged box centres in virtual coordinates.
class TFigurePath {
  public:
    // Runs the first update with the figure.
    TFigurePath(TQZTrackerDisplayDetector* owner, const TQZFigure& figure);
    virtual ~TFigurePath() = default;
    void Update(const TQZFigure& figure);
    // The smoothed band through the mapped points (and the box centre when the object has moved on).
    void Render(TQZDirectX* directX, const TQZRenderData& renderData, uint32_t pathColor);

    int32_t ID = 0;
    bool Active = true;
    std::array<TQZVector2, 50> Points{};
    TQZTrackerDisplayDetector* Owner;
    bool Tracked = false;
    float SumX = 0, SumY = 0;
    TQZFloatRect Box;
    uint32_t Color = 0;
    int32_t LineWidth = 1;
    int32_t PointCount = 0;
    int32_t SampleCount = 0;
    uint32_t LastSeen = 0;
};

class TQZTrackerDisplayDetector : public TQZBaseDisplayDetector {
  public:
    using TQZBaseDisplayDetector::TQZBaseDisplayDetector;

    bool HasMenuItems() const override { return true; }
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    // Ticks come from GetTickCount (tests set its source).
    void Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) override;
    // "Enabled", then "Show mask", "Show paths", "Show object type" and "Show advanced info".
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;

    TFigurePath* FindPath(int32_t id) const;

    int32_t LineWidth = 1;
    std::vector<std::unique_ptr<TFigurePath>> Paths;
    bool PathsOnly = false;
    uint32_t PathColor = 0;
    bool NoStencil = false;

  protected:
    // The path keeping of one frame: paths of IDs the information no longer holds go inactive and are deleted
    // kTrackerPathKeepMs after they went missing; every figure updates its path or gets a new one.
    void UpdatePaths(IQZMotionInfo& info);
    // The path made for a figure seen for the first time.
    virtual std::unique_ptr<TFigurePath> CreatePath(const TQZFigure& figure);
    // Called after an existing path took the figure of this frame.
    virtual void PathUpdated(TFigurePath& path, const TQZFigure& figure) {}
    // The paths, kept off every known object's box through the stencil unless NoStencil.
    void RenderPaths(TQZDirectX* directX, const TQZRenderData& renderData);

  private:
    void DrawPaths(TQZDirectX* directX, const TQZRenderData& renderData);
    void DrawBoxes(TQZDirectX* directX, const TQZRenderData& renderData);
};

// The information's drawing: with the texture off and blending on, the mask's areas through a paper for the
// destination rectangle (when mask is given), the OSD label (when osd is given), then, unless the figures are
// hidden, renderObjects.
void RenderTrackerLayers(TQZDirectX* directX, const TQZRenderData& renderData, const TQZMask* mask,
                         const std::string* osd, const std::function<void()>& renderObjects);

// The "SelectiveHD" tree read (nil reads as empty).
TQZSelectiveHDContent LoadSelectiveHD(const IQZDataPtr& tree);

// The kind's entry of the start-up list: information class, display detector and display settings.
void RegisterTrackerKind();
