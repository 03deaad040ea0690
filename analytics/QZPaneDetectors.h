#pragma once
// What a pane keeps of the overlays of the camera it shows: the display detectors in drawing order (the
// tracker first, privacy masks last), the enabled detectors, and the menu's settings object per switched-on
// detector with their stored form. The pane (shell) feeds it every new frame and asks it to draw.
#include <QPointF>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZMotionInfos.h"

// The camera's containers of the client camera model: named trees kept with the camera. The detector menu
// keeps its settings there under "MotionInfos".
class IQZDetectorContainers {
  public:
    virtual ~IQZDetectorContainers() = default;
    // Nil when the camera has no such container.
    virtual IQZDataPtr GetContainer(const std::string& name) = 0;
    virtual void SetContainer(const std::string& name, const IQZDataPtr& data) = 0;
};

class TQZPaneDetectors {
  public:
    using TKindOf = std::function<std::string(const TGUID& detectorID)>;

    explicit TQZPaneDetectors(TQZDirectX* directX) : m_directX(directX) {}

    // A new frame: display detectors without a record for four frames in a row go, new ones come for enabled
    // detectors (the tracker always), privacy masks enable themselves and move to the end.
    void UpdateFromFrame(const IQZVideoFramePtr& frame, int32_t textureID);
    // Draws in list order. onlyFixedOverlays: just the overlays that cannot be switched off. hideFiguresOf:
    // the detectors whose figures the automatic zoom shows instead.
    void Render(const TQZFloatRect& destRect, const TQZFloatRect& zoomWindow, bool onlyFixedOverlays,
                const QPointF* pictureSize, const std::vector<TGUID>& hideFiguresOf = {});
    // The camera changed or the pane goes: every display detector is freed.
    void ClearDetectors() { m_detectors.clear(); }

    int GetCount() const { return int(m_detectors.size()); }
    TQZBaseDisplayDetector* GetItem(int index) const;
    TQZBaseDisplayDetector* Find(const TGUID& detectorID) const;

    bool IsEnabled(const TGUID& detectorID) const;
    // Switching on creates the kind's settings object, loaded from stored when given; off frees it.
    void SwitchOn(const TGUID& detectorID, const std::string& kindName, const IQZDataPtr& stored = nullptr);
    void SwitchOff(const TGUID& detectorID);
    TQZBaseDisplayDetectorSettings* GetSettings(const TGUID& detectorID) const;

    // One item per switched-on detector, named by its braced GUID, holding what its settings save.
    IQZDataPtr SaveSettings() const;
    // Switches every stored detector on with its settings; kindOf names the detector's kind.
    void LoadSettings(const IQZDataPtr& data, const TKindOf& kindOf);
    void StoreToContainers(IQZDetectorContainers& containers) const;
    void LoadFromContainers(IQZDetectorContainers& containers, const TKindOf& kindOf);

  private:
    struct TSettingsEntry {
        TGUID DetectorID;
        std::unique_ptr<TQZBaseDisplayDetectorSettings> Settings;
    };
    TQZDirectX* m_directX;
    std::vector<std::unique_ptr<TQZBaseDisplayDetector>> m_detectors;
    std::vector<TGUID> m_enabled;
    std::vector<TSettingsEntry> m_settings;
};
