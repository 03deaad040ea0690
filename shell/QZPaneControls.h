#pragma once
// The menu controls of a pane, as far as the panes use them today: each keeps its group of the pane's
// settings and its subtree of the pane data record. Their popup entries, the automatic zoom and the map view
// come later; until then the zoom never runs and a pane never shows a map, while the stored settings of both
// survive a save and load unchanged.
#include <functional>
#include <memory>
#include <string>

#include "analytics/QZPaneDetectors.h"
#include "foundation/QZData.h"
#include "video/QZDirectXTypes.h"

class TQZDisplayPanel;

class TQZOSDControl {
  public:
    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);

    int32_t IconWidth = 24, IconHeight = 24;
    bool ShowMotionStatus = true, ShowRecordingStatus = true, ShowReducedFPSStatus = true;
};

class TQZPanelControl {
  public:
    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);

    bool DisableRendering = false; // not stored
    bool ShowFPS = false;
    bool LockPanel = false;
};

class TQZVantriZoomControl {
  public:
    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);
    // The zoom draws the pane (never yet: the automatic zoom is not built).
    bool IsRunning() const { return false; }
    void SetEnabled(bool on, const IQZDataPtr& settings);

    // The part of the picture the pane shows, as fractions.
    TQZFloatRect ZoomWindow = TQZFloatRect::Create(0, 0, 1, 1);
    bool Enabled = false;
    IQZDataPtr Settings; // kept while enabled, written back unchanged
};

class TQZMapControl {
  public:
    bool IsMap() const { return false; }
    // Nil while no map shows.
    IQZDataPtr SaveToQZData() const { return nullptr; }
    // The map view is not built: a stored map leaves the pane as it is.
    void LoadFromQZData(const IQZDataPtr&) {}
};

// The overlays switched on in one pane, each with the pane's settings object; the camera item counts the
// panes of its display that switched a detector on.
class TQZDetectorsControl {
  public:
    explicit TQZDetectorsControl(TQZDisplayPanel& panel);

    // Switches the detector on (with its stored settings) or off in this pane. keepSettings: when on for a
    // detector already on, its settings stay.
    void SetDetectorEnabled(const TGUID& detectorID, bool on, const IQZDataPtr& data, bool keepSettings);
    bool IsEnabled(const TGUID& detectorID) const { return m_settings.IsEnabled(detectorID); }
    // Every detector switched off, last first.
    void Clear();
    IQZDataPtr SaveToQZData() const { return m_settings.SaveSettings(); }
    void LoadFromQZData(const IQZDataPtr& data);
    // The camera item's overlays with this pane's settings; fixedOnly: just those that cannot be switched off.
    void DrawOverlays(const TQZFloatRect& rect, const TQZFloatRect& zoomWindow, bool fixedOnly);

  private:
    TQZDisplayPanel& m_panel;
    TQZPaneDetectors m_settings; // only its settings part: the display detectors live in the camera item
    std::vector<TGUID> m_order;
};
