#pragma once
// The kind "AlarmDetectorSpeedAndCount": a road detector that counts passing vehicles and measures their
// speed. Over the picture it draws one label with the figures, the counting quadrilateral of the road's two
// counting lines (the paper's perspective figure) and up to two monitoring graphs in the bottom-right corner,
// each a strip of values over a period with marked intervals. No figures, no display detector of its own:
// the pane uses the base detector, so the menu only switches the overlay.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

class TQZVirtualPaper;

class IQZSpeedAndCountInfo : public virtual IQZMotionInfo {
  public:
    virtual void SetShowLines(bool value) = 0;
};

class TQZSpeedAndCountInfoData : public TQZMotionInfoData {
  public:
    using TInterval = std::pair<int64_t, int64_t>;
    struct TSpeedAdditionalInfo {
        int64_t DifferenceTimeMsec = 0;
        // Shared: the synchronised info takes the array of "SpeedAdditionalInfo".
        std::shared_ptr<std::vector<TInterval>> Intervals = std::make_shared<std::vector<TInterval>>();
    };
    struct TGraph {
        int64_t EndTimestamp = 0, StartTimestamp = 0;
        // Heights in percent; a value above 100 counts as 100.
        std::vector<uint8_t> Values;
        // 100 / number of values: the graph's height relative to its width (0 without values).
        double Step = 0;
    };
    struct TLine {
        int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0, Thickness = 0;
    };

    // data: the record's "Data" (nil reads as empty).
    explicit TQZSpeedAndCountInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlarmDetectorSpeedAndCount"; }
    // The label as drawn ("\n\r" between the two lines of the long form).
    std::string LabelText() const;

    int32_t Count = 0;
    std::string ObjectType = "?";
    double SpeedKmPerH = -1.0;
    double ObjectLength = 0, VehicleLength = 0, SyncronizedSpeedKmPerH = 0;
    int32_t TimeWindowInSec = 0;
    bool ShowAdvancedInfo = false;
    std::string SpeedDetectorStatus;
    int32_t ObjectCountPerTimeWindow = 0;
    double SpeedAvgKmPerHPerTimeWindow = 0;
    std::string ObjectCounterDetectorStatus;
    TSpeedAdditionalInfo SpeedAdditionalInfo, SyncronizedSpeedAdditionalInfo;
    std::vector<TGraph> Graphs;
    std::vector<TLine> Lines;
};

// A graph's interval mark: a horizontal line from X0 to X1 at Y.
struct TQZGraphMark {
    int32_t X0, X1, Y;
    uint32_t Color;
};

// Where the graphs stand on the destination: graph 0 in the bottom-right corner, half the destination wide,
// graph 1 directly above it; graphs after the second and graphs without values get none.
std::vector<TQZFloatRect> SpeedGraphRects(const TQZFloatRect& dest,
                                          const std::vector<TQZSpeedAndCountInfoData::TGraph>& graphs);
// The interval marks of a graph drawn into rect: first red, the others blue, 5 pixels below the top, snapped
// to value columns and kept inside the rectangle. None when the graph's period is empty or it has no values.
std::vector<TQZGraphMark> SpeedGraphMarks(const TQZFloatRect& rect,
                                          const TQZSpeedAndCountInfoData::TGraph& graph,
                                          const std::vector<TQZSpeedAndCountInfoData::TInterval>& intervals);

class TQZSpeedAndCountInfo : public TQZMotionInfo, public IQZSpeedAndCountInfo {
  public:
    TQZSpeedAndCountInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                         const IQZVideoFramePtr& frame);

    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    void SetShowLines(bool value) override { ShowLines = value; }

    // The paper holding the counting quadrilateral, fixed to the destination; nil without two lines or with
    // the lines switched off.
    std::unique_ptr<TQZVirtualPaper> CreateLinesPaper(TQZDirectX* directX,
                                                      const TQZRenderData& renderData) const;
    // The graph's columns drawn into a new render-target texture of n x 100 (the caller releases it); -1 when
    // the graph has no values or no texture could be made.
    static int RenderGraphTexture(TQZDirectX* directX, const TQZSpeedAndCountInfoData::TGraph& graph);
    static void RenderGraph(TQZDirectX* directX, const TQZFloatRect& rect,
                            const TQZSpeedAndCountInfoData::TGraph& graph,
                            const std::vector<TQZSpeedAndCountInfoData::TInterval>& intervals);

    std::unique_ptr<TQZSpeedAndCountInfoData> Data;
    bool ShowLines = true;
};

// The kind's entry of the start-up list (information class only).
void RegisterSpeedAndCountKind();
