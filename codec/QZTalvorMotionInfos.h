#pragma once
// The driver's detector information of second-generation cameras: the versioned kind registry (a record whose
// "Data" carries "Version" 0x00020000 is looked up as "<Class>v20"), the nine kinds with their colours from
// the record's alarm share, their display detectors, menus and saved switches, and the tracker's paths.
//
// The client's kind registry lives in its own analytics build, which needs the site components; the driver
// keeps this registry of its own beside the "TalvorOSD" kind and draws with the paper units of its analytics
// build (masks, figures, trip wires, threshold directions).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "codec/QZTalvorOSD.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "video/QZAnalyticsServices.h"
#include "video/QZPopUpManager.h"

class TQZDirectX;
class TQZTalvorTrackerInfo;

// {9382B5E9-7672-4720-A4C9-27ECE8992E27}: the frame's second-generation tracker.
inline constexpr TGUID TalvorTrackerDetectorID{
    0x9382B5E9, 0x7672, 0x4720, {0xA4, 0xC9, 0x27, 0xEC, 0xE8, 0x99, 0x2E, 0x27}};
inline constexpr uint32_t kTalvorVersion1 = 0x00010000;

// name + "v" + high 16 bits + low 16 bits for a version above 0x00010000, else name.
std::string GetVersionedKindName(const std::string& name, uint32_t version);
// Each component above 1 gives 255, below 0 gives 0, else trunc(c * 255 + 0.5); bytes A, R, G, B.
using TQZTalvorColor = std::array<float, 4>; // red, green, blue, alpha
uint32_t TalvorColorToARGB(const TQZTalvorColor& color);
// From the quiet colour (t = 0) to dark red (t = 1) by t = alarmPercent / 100, not clamped.
TQZTalvorColor TalvorFillColor(double alarmPercent);
TQZTalvorColor TalvorLineColor(double alarmPercent);

// What every second-generation record holds in its "Data".
class TQZTalvorMotionInfoData {
  public:
    explicit TQZTalvorMotionInfoData(const IQZDataPtr& data);
    virtual ~TQZTalvorMotionInfoData() = default;
    int32_t Version = 0;
    bool Predicted = false;
    int64_t TimestampMs = 0;
    double AlarmPercent = 0;
    int32_t Width = 0, Height = 0;
    TQZTalvorColor FillColor{}, LineColor{};
    uint32_t FillARGB() const { return TalvorColorToARGB(FillColor); }
    uint32_t LineARGB() const { return TalvorColorToARGB(LineColor); }
};

// ---- display settings ----

class TQZCodecDisplayDetectorSettings {
  public:
    virtual ~TQZCodecDisplayDetectorSettings() = default;
    // The base writes an empty tree and reads nothing.
    virtual IQZDataPtr SaveToQZData();
    virtual void LoadFromQZData(const IQZDataPtr& data);
};

// "TalvorOSD" records.
class TQZCodecOSDDisplayDetectorSettings : public TQZCodecDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override { return OSD.SaveToQZData(); }
    void LoadFromQZData(const IQZDataPtr& data) override { OSD.LoadFromQZData(data); }
    TQZTalvorOSDDisplayDetectorSettings OSD;
};

class TQZTalvorDisplayDetectorSettings : public TQZCodecDisplayDetectorSettings {
  public:
    // Base items, then "OSDEnable" and "OSD".
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool OSDEnable = false;
    TQZTalvorOSDDisplayDetectorSettings OSD;
};

class TQZSimpleMotionDisplayDetectorSettings : public TQZTalvorDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool ShowMask = false, ShowMotionInfos = true;
};

// Cover and rotation; the stolen-object class alike.
class TQZCoverDisplayDetectorSettings : public TQZTalvorDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool ShowMask = false;
};
class TQZStolenObjectDisplayDetectorSettings : public TQZCoverDisplayDetectorSettings {};

// Entry, direction, intelligent motion: only "ShowMask" and "ShowFigures" are saved (the inherited
// on-screen display switches keep their values from creation).
class TQZTalvorTrackerBaseDisplayDetectorSettings : public TQZTalvorDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool ShowMask = true, ShowFigures = true;
};
class TQZTalvorEntryDisplayDetectorSettings : public TQZTalvorTrackerBaseDisplayDetectorSettings {};
class TQZTalvorDirectionDisplayDetectorSettings : public TQZTalvorTrackerBaseDisplayDetectorSettings {};
class TQZTalvorIMDisplayDetectorSettings : public TQZTalvorTrackerBaseDisplayDetectorSettings {};
class TQZTalvorTripwireDisplayDetectorSettings : public TQZTalvorTrackerBaseDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool ShowDirs = true;
};

class TQZTalvorTrackerDisplayDetectorSettings : public TQZTalvorDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    // ShowOSD switches the status label, not the on-screen display (that is OSDEnable).
    bool ShowOSD = false, ShowMask = true, ShowPaths = true, ShowObjectType = true;
};

// ---- information ----

// A tracked object of a record, made from the tracker's figure of the same ID.
class TQZTalvorFigure : public TQZFigure {
  public:
    TQZTalvorFigure(const TQZFigure& trackerFigure, const IQZDataPtr& record);
    // The figure, then its direction arrow from the box centre.
    void Render(TQZDirectX* directX, const TQZRect& rect) override;
    double AlarmPercent = 0;
    bool HasSpeedVector = false;
    QPoint SpeedVector;
};

class TQZTalvorMotionInfo {
  public:
    // record: {"Class", "Data"}; tracker: the frame's second-generation tracker information (may be nil).
    TQZTalvorMotionInfo(const IQZDataPtr& record, std::unique_ptr<TQZTalvorMotionInfoData> data);
    virtual ~TQZTalvorMotionInfo() = default;
    TQZTalvorMotionInfo(const TQZTalvorMotionInfo&) = delete;
    TQZTalvorMotionInfo& operator=(const TQZTalvorMotionInfo&) = delete;

    virtual std::string KindName() const = 0;
    virtual TGUID GetInterfaceGUID() const = 0;
    std::string GetKindName() const { return KindName(); }
    // The renderer feature "Draw Detector Infos" (simple motion: "Draw Motioninfos").
    virtual bool CanRender() const;
    virtual bool HasFigures() const { return false; }
    virtual int GetFigureCount() const { return 0; }
    virtual TQZFigure* GetFigure(int) const { return nullptr; }
    virtual void ApplySettings(TQZCodecDisplayDetectorSettings* settings) = 0;
    virtual void Render(TQZDirectX* directX, const TQZRenderData& renderData) = 0;
    std::shared_ptr<TQZTalvorOSDInfo> GetOSDInfo() const { return OSDInfo; }
    IQZDataPtr GetData() const { return Record; }

    IQZDataPtr Record;
    std::unique_ptr<TQZTalvorMotionInfoData> Data;
    std::shared_ptr<TQZTalvorOSDInfo> OSDInfo;
    bool ShowMask = true;
};
using TQZTalvorMotionInfoPtr = std::shared_ptr<TQZTalvorMotionInfo>;

// Entry, direction, intelligent motion and tripwire: figures from the frame's tracker by "Id".
class TQZTalvorTrackerBaseMotionInfoData : public TQZTalvorMotionInfoData {
  public:
    TQZTalvorTrackerBaseMotionInfoData(const IQZDataPtr& data, const TQZTalvorTrackerInfo* tracker);
    std::vector<std::pair<int64_t, std::unique_ptr<TQZTalvorFigure>>> Figures;
    bool HasTrackerInfo = false;
    TQZMask Masks;
    std::vector<int32_t> CrossedLines; // "IndexesOfCrossedLines"
};

class TQZTalvorTrackerBaseMotionInfo : public TQZTalvorMotionInfo {
  public:
    using TQZTalvorMotionInfo::TQZTalvorMotionInfo;
    TQZTalvorTrackerBaseMotionInfoData& GetInfoData() const {
        return static_cast<TQZTalvorTrackerBaseMotionInfoData&>(*Data);
    }
    bool HasFigures() const override { return true; }
    int GetFigureCount() const override { return int(GetInfoData().Figures.size()); }
    TQZFigure* GetFigure(int index) const override;
    void ApplySettings(TQZCodecDisplayDetectorSettings* settings) override;
    void DrawFigures(TQZDirectX* directX, const TQZRenderData& renderData);
    bool ShowFigures = true;
};

// One kind's class: its name, interface and constructor.
struct TQZTalvorKindClass {
    std::string KindName;
    TGUID InterfaceID;
    std::function<TQZTalvorMotionInfoPtr(const IQZDataPtr& record, const TQZTalvorTrackerInfo* tracker)>
        Create;
};

// ---- the tracker ----

class TQZTalvorTrackerInfo : public TQZTalvorMotionInfo {
  public:
    TQZTalvorTrackerInfo(const IQZDataPtr& record);
    std::string KindName() const override { return "Trackerv20"; }
    TGUID GetInterfaceGUID() const override;
    bool HasFigures() const override { return true; }
    int GetFigureCount() const override { return int(Figures.size()); }
    TQZFigure* GetFigure(int index) const override;
    const TQZFigure* FigureByID(int64_t id) const;
    void ApplySettings(TQZCodecDisplayDetectorSettings* settings) override;
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;

    std::string Status, StatusText;
    std::vector<std::pair<int64_t, std::unique_ptr<TQZFigure>>> Figures;
    TQZMask Masks;
    IQZDataPtr DebugImages;
    bool ShowStatus = false, ShowObjectType = true;
};

// ---- registry ----

// The nine kinds, in registration order (after "TalvorOSD").
void RegisterTalvorMotionInfoKinds();
void UnregisterTalvorMotionInfoKinds();
const TQZTalvorKindClass* GetTalvorKindClass(const std::string& versionedName);
// The record's "Class" with its "Data"'s "Version" (0x00010000 when absent); nil for a class none answers.
TQZTalvorMotionInfoPtr CreateTalvorMotionInfo(const IQZDataPtr& record, const TQZTalvorTrackerInfo* tracker);

// ---- display detectors ----

class TQZCodecDisplayDetector {
  public:
    TQZCodecDisplayDetector(const TGUID& detectorID, TQZDirectX* directX)
        : DetectorID(detectorID), DirectX(directX) {}
    virtual ~TQZCodecDisplayDetector() = default;
    virtual bool HasMenuItems() const { return false; }
    // Whether the renderer can draw the kind (the popup item is disabled when not).
    virtual bool CanRender() const { return !Info || Info->CanRender(); }
    // The base draws the information as it is.
    virtual void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                          TQZCodecDisplayDetectorSettings* settings);
    virtual void Update(const TQZTalvorMotionInfoPtr& info) { Info = info; }
    // "Enabled" (carrying onClick).
    virtual void AddMenuItems(const IQZPopUpItemPtr& item, TQZCodecDisplayDetectorSettings* settings,
                              TQZPopUpItemEvent onClick);
    TGUID DetectorID;
    TQZDirectX* DirectX;
    TQZTalvorMotionInfoPtr Info;
};

// "TalvorOSD" records (their information is the on-screen display's own).
class TQZCodecOSDDisplayDetector : public TQZCodecDisplayDetector {
  public:
    using TQZCodecDisplayDetector::TQZCodecDisplayDetector;
    bool HasMenuItems() const override { return true; }
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZCodecDisplayDetectorSettings* settings) override;
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZCodecDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
    TQZTalvorOSDDisplayDetector OSD;
};

class TQZTalvorDisplayDetector : public TQZCodecDisplayDetector {
  public:
    TQZTalvorDisplayDetector(const TGUID& detectorID, TQZDirectX* directX,
                             const TQZTalvorMotionInfoPtr& info);
    bool HasMenuItems() const override { return true; }
    // The on-screen display first (when switched on), then the information with the settings applied.
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZCodecDisplayDetectorSettings* settings) override;
    void Update(const TQZTalvorMotionInfoPtr& info) override;
    // The base items, the "OSD" item when the information carries a display, then the kind's check items.
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZCodecDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
    // The kind's switches in menu order: caption and the settings' switch.
    virtual std::vector<std::pair<std::string, bool*>> MenuSwitches(TQZCodecDisplayDetectorSettings*) {
        return {};
    }
    bool ShowOSD = false;
    std::unique_ptr<TQZTalvorOSDDisplayDetector> OSDDetector;
};

class TQZTalvorTrackerDisplayDetector : public TQZTalvorDisplayDetector {
  public:
    static constexpr int kMaxPathPoints = 49;
    static constexpr uint64_t kPathKeepMs = 2000;
    struct TFigurePath {
        int64_t FigureID = 0;
        bool Active = true;
        uint64_t LastSeen = 0;
        bool Tracked = false;
        TQZRect Box;
        uint32_t Color = 0;
        float Width = 1;
        std::vector<QPoint> Points; // virtual, oldest first
        float SumX = 0, SumY = 0;
        int Samples = 0;
        void Update(const TQZFigure& figure);
    };
    TQZTalvorTrackerDisplayDetector(const TGUID& detectorID, TQZDirectX* directX,
                                    const TQZTalvorMotionInfoPtr& info);
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZCodecDisplayDetectorSettings* settings) override;
    void Update(const TQZTalvorMotionInfoPtr& info) override;
    std::vector<std::pair<std::string, bool*>>
    MenuSwitches(TQZCodecDisplayDetectorSettings* settings) override;
    // The paths drawn (tests and the stencil pass use it).
    void DrawPaths(TQZDirectX* directX, const TQZRenderData& renderData);
    std::map<int64_t, TFigurePath> Paths;
    // Milliseconds; the system's monotonic clock unless a test drives it.
    std::function<uint64_t()> Tick;
};

// The palette colour of a figure ID; a negative ID maps into 0..11 as well.
uint32_t TalvorPathColor(int64_t figureID);
// min(2.5, max(0.5, destination width / 320)).
float TalvorRotationLineWidth(float destinationWidth);

// The display detector of a second-generation kind name, or nil.
std::unique_ptr<TQZCodecDisplayDetector>
CreateTalvorDisplayDetector(const TGUID& detectorID, const TQZTalvorMotionInfoPtr& info, TQZDirectX* directX);
// Never nil: "TalvorOSD" and any other name get the driver's own classes.
std::unique_ptr<TQZCodecDisplayDetector> CreateCodecDisplayDetector(const TGUID& detectorID,
                                                                    const std::string& kindName,
                                                                    const TQZTalvorMotionInfoPtr& info,
                                                                    TQZDirectX* directX);
std::unique_ptr<TQZCodecDisplayDetectorSettings>
CreateTalvorDisplayDetectorSettingsClass(const std::string& kindName);
// Never nil: the second-generation kinds, the first-generation kinds (QZCodecMotionInfos), "TalvorOSD", else
// the base.
std::unique_ptr<TQZCodecDisplayDetectorSettings>
CreateCodecDisplayDetectorSettingsClass(const std::string& kindName);
