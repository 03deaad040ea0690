#pragma once
// The kind "AlarmDetectorTurn" (the camera turned away from its view): the reference edges the detector
// matched (green) or lost (red) between the current picture and its reference.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

struct TQZTurnLine {
    QPoint EndPoint;
    bool IsGood = false;
    QPoint StartPoint;
};

class IQZTurnInfo : public virtual IQZMotionInfo {
  public:
    virtual bool GetDetect() = 0;
    virtual int32_t GetLineCount() = 0;
    // False outside the list.
    virtual bool GetLine(int32_t index, TQZTurnLine& line) = 0;
};

// Matched and lost edges, half transparent.
inline constexpr uint32_t kTurnGoodColor = 0x8000FF00, kTurnLostColor = 0x80FF0000;

// The lines' half-width for a destination that wide: a 320-pixel picture draws 1, between 0.5 and 2.5.
float TurnLineWidth(float destWidth);

class TQZTurnInfoData : public TQZMotionInfoData {
  public:
    // data: the record's "Data" (nil reads as empty).
    explicit TQZTurnInfoData(const IQZDataPtr& data);
    std::string GetKindName() const override { return "AlarmDetectorTurn"; }
    std::vector<TQZTurnLine> Lines;
    bool Detect = false;
    int32_t MatchedEdges = 0;
};

class TQZTurnInfo : public TQZMotionInfo, public IQZTurnInfo {
  public:
    TQZTurnInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data, const IQZVideoFramePtr& frame);
    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    bool GetDetect() override { return Data->Detect; }
    int32_t GetLineCount() override { return int32_t(Data->Lines.size()); }
    bool GetLine(int32_t index, TQZTurnLine& line) override;

    std::unique_ptr<TQZTurnInfoData> Data;
};

// A band from `from` to `to` reaching halfWidth pixels to each side (fractions of a pixel kept); nothing for
// a segment of no length.
void DrawThickLineF(TQZDirectX* directX, TQZVector2 from, TQZVector2 to, uint32_t color, float halfWidth);

void RegisterTurnKind();
