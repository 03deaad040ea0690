#pragma once
// The kind "AlarmDetectorTraffic": a road detector that watches one lane. The lane is drawn as the paper's
// perspective figure, the on-screen text as a label at the top left, and the measured vehicles as the boxes
// of the tracker's figures of the same frame (a vehicle the tracker does not know is not drawn).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"

class TQZVirtualPaper;

class IQZTrafficInfo : public virtual IQZMotionInfo {
  public:
    virtual void RenderFigures(TQZDirectX* directX, const TQZRenderData& renderData) = 0;
    virtual void SetShowOSD(bool value) = 0;
    virtual void SetShowLane(bool value) = 0;
};

// A vehicle: a copy of the tracker's figure with the speed and length the detector measured.
class TQZTrafficFigure : public TQZFigure {
  public:
    TQZTrafficFigure(const TQZFigure& tracked, const IQZDataPtr& item);
    // Reads only "ID", "KmPerH" and "VisualLengthM"; box and type stay the tracker's.
    void LoadFromQZData(const IQZDataPtr& data) override;
    int32_t KmPerH = 0;
    int32_t VisualLengthM = 0;
};

class TQZTrafficInfoData : public TQZMotionInfoData {
  public:
    // data: the record's "Data"; frame: the frame whose tracker record names the vehicles.
    TQZTrafficInfoData(const IQZDataPtr& data, const IQZVideoFramePtr& frame);
    std::string GetKindName() const override { return "AlarmDetectorTraffic"; }

    std::string OSD;
    // Four points in virtual coordinates, or empty.
    TPoints Lane;
    std::vector<std::unique_ptr<TQZTrafficFigure>> Figures;
    int32_t ObjectCountPerTimeWindow = 0;
    double SpeedAvgKmPerHPerTimeWindow = 0;
};

class TQZTrafficInfo : public TQZMotionInfo, public IQZTrafficInfo {
  public:
    TQZTrafficInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data,
                   const IQZVideoFramePtr& frame);

    void Render(TQZDirectX* directX, const TQZRenderData& renderData) override;
    int32_t GetFigureCount() override { return int32_t(Data->Figures.size()); }
    TQZFigure* GetFigure(int32_t index) override { return FigureAt(Data->Figures, index); }
    void RenderFigures(TQZDirectX* directX, const TQZRenderData& renderData) override;
    void SetShowOSD(bool value) override { ShowOSD = value; }
    void SetShowLane(bool value) override { ShowLane = value; }
    // The paper holding the lane figure (lane A, B, C, D as corners A, B, D, C), fixed to the destination;
    // nil without a lane or with the lane switched off.
    std::unique_ptr<TQZVirtualPaper> CreateLanePaper(TQZDirectX* directX,
                                                     const TQZRenderData& renderData) const;

    std::unique_ptr<TQZTrafficInfoData> Data;
    bool ShowOSD = false;
    bool ShowLane = true;
};

class TQZTrafficDisplayDetectorSettings : public TQZBaseDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;
    bool ShowOSD = false;
    bool ShowLane = true;
};

class TQZTrafficDisplayDetector : public TQZBaseDisplayDetector {
  public:
    using TQZBaseDisplayDetector::TQZBaseDisplayDetector;
    bool HasMenuItems() const override { return true; }
    // The switches handed to the information (without settings: no OSD, the lane shown).
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override;
    // "Enabled", "Show OSD", "Show Lane".
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZBaseDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
};

void RegisterTrafficKind();
