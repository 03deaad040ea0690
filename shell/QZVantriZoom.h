#pragma once
// The automatic digital zoom of a pane, as far as the pane's zoom control drives it. The zoom itself (tracking
// the sources' figures, drawing the zoomed picture, its settings dialog) is built later; until then this class
// keeps its settings tree unchanged, knows its sources from it, offers its two menu items and records what the
// pane asks of it, so that a pane with the zoom on behaves and stores as it will.
#include <functional>
#include <memory>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "shell/QZPaneServices.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "video/QZDirectXTypes.h"
#include "video/QZPopUpManager.h"

class TQZDirectX;
class TQZDisplayPanel;
class TQZImageShader;
class TQZPaneDetectors;

class TQZVantriZoom {
  public:
    using TWindowChanged = std::function<void(const TQZFloatRect& window)>;

    // settings nil: the defaults.
    TQZVantriZoom(TQZDirectX* directX, const IQZDataPtr& settings, TWindowChanged onChange, TQZPictureSize paneSize,
                  TQZDisplayPanel* pane);

    // The pane's per-frame call with the camera item's overlays, picture texture and shader.
    void ProcessFrame(TQZPaneDetectors* detectors, int32_t textureID, TQZImageShader* shader);
    void SetPaneSize(TQZPictureSize size) { PaneSize = size; }
    // The detector's figures steer the zoom ("Sources" of the settings: braced detector IDs).
    bool IsSource(const TGUID& detectorID) const;
    IQZDataPtr SaveToQZData() const;
    // The menu items "Settings" and "Source" (the camera's detectors, one check item each) for the camera.
    void FillSourceMenu(const TQZBaseClientCameraPtr& camera);

    IQZPopUpItemPtr SettingsItem;
    IQZPopUpItemPtr SourceItem;
    TQZPictureSize PaneSize;
    int32_t FrameCount = 0;
    TWindowChanged OnChange;

  private:
    IQZDataPtr m_settings;
};
