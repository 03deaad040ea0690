#pragma once
// The driver's overlays of first-generation detector records ({"Class": "Tracker", ...} without a "Version"
// above 0x00010000): the client's kind registry and kinds in the driver's analytics build (tracker, block
// motion, entry, appear, direction) make the information, the display detector and the display settings
// exactly as a pane of the client does; these adapters let the codec instance keep them beside its
// second-generation and on-screen display detectors.
#include <memory>
#include <string>

#include "analytics/QZMotionInfos.h"
#include "codec/QZTalvorMotionInfos.h"

// The client's display settings of a first-generation kind.
class TQZCodecFirstGenDisplayDetectorSettings : public TQZCodecDisplayDetectorSettings {
  public:
    explicit TQZCodecFirstGenDisplayDetectorSettings(std::unique_ptr<TQZBaseDisplayDetectorSettings> settings)
        : Settings(std::move(settings)) {}
    IQZDataPtr SaveToQZData() override { return Settings->SaveToQZData(); }
    void LoadFromQZData(const IQZDataPtr& data) override { Settings->LoadFromQZData(data); }
    std::unique_ptr<TQZBaseDisplayDetectorSettings> Settings;
};

// The client's display detector of a first-generation kind (never without one: the base for a kind that has
// no display class of its own).
class TQZCodecFirstGenDisplayDetector : public TQZCodecDisplayDetector {
  public:
    TQZCodecFirstGenDisplayDetector(const TGUID& detectorID, const IQZMotionInfoPtr& info,
                                    TQZDirectX* directX);
    bool HasMenuItems() const override { return Detector->HasMenuItems(); }
    bool CanRender() const override;
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZCodecDisplayDetectorSettings* settings) override;
    void AddMenuItems(const IQZPopUpItemPtr& item, TQZCodecDisplayDetectorSettings* settings,
                      TQZPopUpItemEvent onClick) override;
    void UpdateFirstGen(const IQZMotionInfoPtr& info) { Detector->Update(info, -1); }
    std::unique_ptr<TQZBaseDisplayDetector> Detector;
};

// Registers the first-generation kinds of the driver's analytics build (once per process: the kind classes
// must outlive every information object that points at its class).
void RegisterCodecFirstGenKinds();
// The information of a first-generation record of the frame; nil when its kind is none of them.
IQZMotionInfoPtr CreateCodecFirstGenMotionInfo(const IQZDataPtr& record, const IQZVideoFramePtr& frame);
// The settings of a first-generation kind name; nil for a name no first-generation kind has.
std::unique_ptr<TQZCodecDisplayDetectorSettings>
CreateCodecFirstGenDisplayDetectorSettings(const std::string& kindName);
