/*
 * Supplies a fake detector kind and a fake display side, so that tests can see which calls reach
 * them without any real drawing. TestInfoClass describes the kind, and its Create callback makes
 * TTestInfo objects that carry a marker. KindRecord builds a minimal input that names a kind.
 * TTestDisplayDetector keeps its own counters and last arguments, but writes to one render log
 * shared by its instances, which nothing here clears.
 */
#pragma once
// Test kinds for the detector-kind framework: information classes that record what the framework asks of
// them, display detectors and settings that count their calls. The real kinds register in later units.
#include <string>
#include <vector>

#include "analytics/QZMotionInfos.h"
#include "foundation/QZData.h"

// {6B3C1F52-0D0A-4B7E-9A55-2E1A77C0B001}
inline constexpr TGUID IID_ITestInfo{
    0x6B3C1F52, 0x0D0A, 0x4B7E, {0x9A, 0x55, 0x2E, 0x1A, 0x77, 0xC0, 0xB0, 0x01}};

// A kind's own interface.
class ITestInfo : public virtual IQZMotionInfo {
  public:
    virtual std::string GetMarker() = 0;
};

class TTestInfo : public TQZMotionInfo, public ITestInfo {
  public:
    TTestInfo(const TQZMotionInfoClass& infoClass, const IQZDataPtr& data, const IQZVideoFramePtr& frame,
              bool canDisable, std::string marker)
        : TQZMotionInfo(infoClass, data, frame), m_canDisable(canDisable), m_marker(std::move(marker)) {}
    bool CanDisable() override { return m_canDisable; }
    void Render(TQZDirectX*, const TQZRenderData&) override { ++Renders; }
    std::string GetMarker() override { return m_marker; }
    int Renders = 0;

  private:
    bool m_canDisable;
    std::string m_marker;
};

inline TQZMotionInfoClass TestInfoClass(const std::string& kindName, bool canDisable = true,
                                        const std::string& marker = "first") {
    TQZMotionInfoClass infoClass;
    infoClass.KindName = kindName;
    infoClass.InterfaceID = IID_ITestInfo;
    infoClass.CanRender = [] { return true; };
    // The flag and the marker are captured by value, so the callback stays valid after this
    // function returns. With two descriptions of the same kind name but different markers,
    // GetMarker tells which one made the info.
    infoClass.Create = [canDisable, marker](const TQZMotionInfoClass& c, const IQZDataPtr& data,
                                            const IQZVideoFramePtr& frame) {
        return std::make_shared<TTestInfo>(c, data, frame, canDisable, marker);
    };
    return infoClass;
}

// Counts what the pane asks of it.
class TTestDisplayDetector : public TQZBaseDisplayDetector {
  public:
    using TQZBaseDisplayDetector::TQZBaseDisplayDetector;
    void DoRender(TQZDirectX* directX, const TQZRenderData& renderData,
                  TQZBaseDisplayDetectorSettings* settings) override {
        ++Renders;
        // Only the pointer is kept, so LastSettings must not be followed once the caller's
        // settings are gone.
        LastSettings = settings;
        LastRenderData = renderData;
        RenderLog().push_back(KindName);
    }
    void Update(const IQZMotionInfoPtr& motionInfo, int32_t textureID) override {
        ++Updates;
        // The base class still handles the update after the count, whereas DoRender replaces the
        // drawing outright.
        TQZBaseDisplayDetector::Update(motionInfo, textureID);
    }
    static std::vector<std::string>& RenderLog() {
        static std::vector<std::string> log;
        return log;
    }
    int Renders = 0, Updates = 0;
    TQZBaseDisplayDetectorSettings* LastSettings = nullptr;
    TQZRenderData LastRenderData;
};

class TTestDisplaySettings : public TQZBaseDisplayDetectorSettings {
  public:
    IQZDataPtr SaveToQZData() override {
        IQZDataPtr data = CreateQZData();
        data->SetBoolean("ShowPaths", ShowPaths);
        return data;
    }
    // A record without the key gives true, the same as the field's initial value.
    void LoadFromQZData(const IQZDataPtr& data) override { ShowPaths = data->GetBoolean("ShowPaths", true); }
    bool ShowPaths = true;
};

// A record {"Class": kind, "Data": {}}.
inline IQZDataPtr KindRecord(const std::string& kindName) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", kindName);
    record->SetNewQZData("Data");
    return record;
}
