#pragma once
// The kinds "AlarmDetectorTripwire", "AlarmDetectorPeopleCounter" and "AlarmDetectorObjectCounter": a wire
// (a poly-line in virtual coordinates) that objects cross, its crossing counts per direction beside its first
// segment and the tracked objects at the wire, coloured by their alarm level. The people counter derives from
// the trip wire and the object counter from the people counter; each changes only its captions, the counts it
// reads, its switches and its labels.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

// {80DC9CB2-2825-4B3B-920D-D4CEF25EF0A1}, {D4AD9062-...} and {EAD85473-...} (DetectorKinds).
class IQZTripWireInfo : public virtual IQZMotionInfo {
  public:
    virtual void RenderFigures(TQZDirectX* directX, const TQZRenderData& renderData) = 0;
    virtual std::vector<uint32_t> GetSegmentColors() = 0;
    virtual void SetShowTripCounts(bool value) = 0;
    virtual void SetShowForbiddenDirections(bool value) = 0;
    // Also copied into every figure's ShowType.
    virtual void SetShowObjectType(bool value) = 0;
    // The smallest rectangle holding the wire's points (virtual); false below two points.
    virtual bool GetBound(TQZFloatRect& bound) = 0;
};
class IQZPeopleCounterInfo : public virtual IQZTripWireInfo {};
class IQZObjectCounterInfo : public virtual IQZPeopleCounterInfo {
  public:
    virtual void SetShowDetails(bool value) = 0;
};

// Segment colours: crossed half-transparent red, otherwise half-transparent green.
inline constexpr uint32_t kTripWireCrossedColor = 0x80FF0000, kTripWireQuietColor = 0x8000FF00;
// Count labels: centred horizontally and vertically (DT_CENTER | DT_VCENTER) in a 200 x 200 rectangle.
inline constexpr uint32_t kCountLabelFormat = 5;

// An object at the wire: the tracker's figure of the same ID with the wire's alarm level as its colour.
class TQZTripWireFigure : public TQZFigure {
  public:
    // A copy of the tracker's figure, then the item read over it.
    TQZTripWireFigure(const TQZFigure& tracked, const IQZDataPtr& item);
    // Reads only "Figure_Id", "Detected" and "AlarmPercent" (a NaN reads as 1.0).
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool Detected = false; // kept, not drawn
    double AlarmPercent = 1.0;
};

class TQZTripWireInfoData : public TQZMotionInfoData {
  public:
    TQZTripWireInfoData(std::string firstKey, std::string secondKey)
        : FirstKey(std::move(firstKey)), SecondKey(std::move(secondKey)) {}
    std::string GetKindName() const override { return "AlarmDetectorTripwire"; }
    // Second step of construction (the counts are read through the virtual ReadCrossings): the record's
    // "Data" and the frame whose tracker knows the objects.
    void Load(const IQZDataPtr& data, const IQZVideoFramePtr& frame);
    // The two counts: the kind's key when "Crossings" holds it, else "RTL" (first) or "LTR" (second).
    virtual void ReadCrossings(const IQZDataPtr& crossings);

    TPoints Points;
    std::vector<std::unique_ptr<TQZTripWireFigure>> Figures;
    std::vector<uint8_t> Crossed;
    std::vector<uint32_t> SegmentColors;
    std::string FirstKey, SecondKey;
    int32_t FirstCount = 0, SecondCount = 0;
    uint8_t Direction = 0; // 0 both, 1 left to right, 2 right to left
};

class TQZPeopleCounterInfoData : public TQZTripWireInfoData {
  public:
    TQZPeopleCounterInfoData() : TQZTripWireInfoData("OUT", "IN") {}
    std::string GetKindName() const override { return "AlarmDetectorPeopleCounter"; }
};

class TQZObjectCounterInfoData : public TQZPeopleCounterInfoData {
  public:
    std::string GetKindName() const override { return "AlarmDetectorObjectCounter"; }
    // Only the eight per-type counts; the two base counts stay 0.
    void ReadCrossings(const IQZDataPtr& crossings) override;
    // Human, Vehicle, SmallObject, Other.
    int32_t OutCounts[kObjectTypeCount] = {};
    int32_t InCounts[kObjectTypeCount] = {};
};

// One count label: its text and the 200 x 200 rectangle it is centred in.
struct TQZCountLabel {
    std::string Text;
    TQZRect Rect;
};

class TQZTripWireInfo : public TQZMotionInfo, public virtual IQZTripWireInfo {
  public:
    TQZTripWireInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                    const IQZVideoFramePtr& frame);
    // Second step of construction: the data object of the kind (CreateInfoData) read from the record.
    void Init();
    virtual std::unique_ptr<TQZTripWireInfoData> CreateInfoData() const;

    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    int32_t GetFigureCount() override { return int32_t(Data->Figures.size()); }
    TQZFigure* GetFigure(int32_t index) override;
    void RenderFigures(TQZDirectX* directX, const TQZRenderData& renderData) override;
    std::vector<uint32_t> GetSegmentColors() override { return Data->SegmentColors; }
    void SetShowTripCounts(bool value) override { ShowTripCounts = value; }
    void SetShowForbiddenDirections(bool value) override { ShowForbiddenDirections = value; }
    void SetShowObjectType(bool value) override;
    bool GetBound(TQZFloatRect& bound) override;

    // The two labels beside the first segment (p0 to p1, device pixels); none when the segment has no
    // length (there is no side to put them on).
    virtual std::vector<TQZCountLabel> CountLabels(TQZDirectX* directX, TQZVector2 p0, TQZVector2 p1);
    void DrawCounts(TQZDirectX* directX, TQZVector2 p0, TQZVector2 p1);

    std::unique_ptr<TQZTripWireInfoData> Data;
    std::string FirstCaption = "RTL", SecondCaption = "LTR";
    bool ShowTripCounts = false;
    bool ShowForbiddenDirections = false;
    bool ShowObjectType = true;
};

class TQZPeopleCounterInfo : public TQZTripWireInfo, public virtual IQZPeopleCounterInfo {
  public:
    TQZPeopleCounterInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                         const IQZVideoFramePtr& frame);
    std::unique_ptr<TQZTripWireInfoData> CreateInfoData() const override;
};

class TQZObjectCounterInfo : public TQZPeopleCounterInfo, public virtual IQZObjectCounterInfo {
  public:
    using TQZPeopleCounterInfo::TQZPeopleCounterInfo;
    std::unique_ptr<TQZTripWireInfoData> CreateInfoData() const override;
    void SetShowDetails(bool value) override { ShowDetails = value; }
    // The label's text: per type with details, else "All <caption> : <sum>".
    std::string CountText(bool first) const;
    std::vector<TQZCountLabel> CountLabels(TQZDirectX* directX, TQZVector2 p0, TQZVector2 p1) override;
    bool ShowDetails = true;
};

// ---- pane side ----

class TQZTripWireDisplayDetectorSettings : public TQZBaseDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool ShowTripCounts = false;
    bool ShowForbiddenDirections = false;
    bool ShowObjectType = true;
};

class TQZPeopleCounterDisplayDetectorSettings : public TQZTripWireDisplayDetectorSettings {
  public:
    TQZPeopleCounterDisplayDetectorSettings() { ShowTripCounts = true, ShowObjectType = false; }
};

// Stores "ShowDetails" alone; its other switches keep the values they were created with.
class TQZObjectCounterDisplayDetectorSettings : public TQZPeopleCounterDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool ShowDetails = true;
};

class TQZTripWireDisplayDetector : public TQZBaseDisplayDetector {
  public:
    using TQZBaseDisplayDetector::TQZBaseDisplayDetector;
    bool HasMenuItems() const override { return true; }
    // The switches handed to the information (without switches: counts off, directions and types on).
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    // "Enabled", "Show trip counts", "Show forbidden directions", "Show object type".
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
};

class TQZPeopleCounterDisplayDetector : public TQZTripWireDisplayDetector {
  public:
    using TQZTripWireDisplayDetector::TQZTripWireDisplayDetector;
    // Only "Show trip counts" after "Enabled".
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
};

class TQZObjectCounterDisplayDetector : public TQZPeopleCounterDisplayDetector {
  public:
    using TQZPeopleCounterDisplayDetector::TQZPeopleCounterDisplayDetector;
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    // Then "Show details", greyed while "Show trip counts" is unchecked.
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
};

void RegisterTripWireKind();
void RegisterPeopleCounterKind();
void RegisterObjectCounterKind();
