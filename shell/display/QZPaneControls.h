#pragma once
// The menu controls of a pane. Each keeps one group of the pane's settings, contributes one submenu to the
// pane's popup (refreshed on every opening, so enabled and checked states reflect that moment), stores its
// settings in its own subtree of the pane data record and, for some, draws a part of the pane. The pane
// makes them in the order Map, OSD, Panel, Camera, Export, Playback, Detectors, Zoom.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/QZPaneDetectors.h"
#include "foundation/QZData.h"
#include "shell/display/QZPaneMaps.h"
#include "shell/display/QZVantriZoom.h"
#include "video/QZDirectXTypes.h"
#include "video/QZPopUpManager.h"

class TQZDisplayPanel;

// Captions of the pane's submenus.
inline constexpr const char* kQZMonitorMenu = "Monitor";
inline constexpr const char* kQZCameraManagerMenu = "Camera Manager";
inline constexpr const char* kQZUtilitiesMenu = "Utilities";
inline constexpr const char* kQZPlaybackMenu = "Playback";
inline constexpr const char* kQZMotionInfoMenu = "Motion Info";
inline constexpr const char* kQZVantriZoomMenu = "VantriZoom\u2122";
// The right that lets the user adjust a camera's picture.
inline constexpr const char* kQZVideoAdjustmentRight = "AllAccess/CameraMgr/View/VideoAdjustment";
// The camera's own licence-plate entry, listed although plate kinds are not.
inline constexpr TGUID kQZOwnPlateRecognitionID{
    0x79B982C8, 0xE0F0, 0x4C54, {0xBA, 0xCE, 0x5F, 0xA2, 0xE0, 0x99, 0xD7, 0x5D}};

class TQZMenuControl {
  public:
    // caption empty: no submenu item.
    TQZMenuControl(TQZDisplayPanel* panel, TQZPopUpItemEvent onClick, const std::string& caption);
    virtual ~TQZMenuControl();
    TQZMenuControl(const TQZMenuControl&) = delete;
    TQZMenuControl& operator=(const TQZMenuControl&) = delete;

    virtual void Clear() {}
    // The base only keeps the popup manager.
    virtual void AddToPopup(TQZPopUpManager* popupManager) { PopupManager = popupManager; }

    TQZDisplayPanel* Panel;
    TQZPopUpManager* PopupManager = nullptr;
    IQZPopUpItemPtr Item;

  protected:
    // A click handler that does nothing once the control is gone (the popup outlives the panes).
    TQZPopUpItemEvent Bind(std::function<void(const IQZPopUpItemPtr&)> handler);
    // The item's child of that caption, made (appended) when missing.
    IQZPopUpItemPtr EnsureChild(const std::string& caption, TQZPopUpItemEvent onClick);
    // The display's mode (none without a display).
    uint8_t DisplayMode() const;

  private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A map shown in the pane instead of video.
class TQZMapControl : public TQZMenuControl {
  public:
    explicit TQZMapControl(TQZDisplayPanel* panel);
    ~TQZMapControl() override;

    // Map nil releases the view; only on a live display.
    void ShowMap(const IQZMapPtr& map, const IQZMapNodePtr& node);
    // The view's "Close Map".
    void CloseMap();
    bool IsMap() const { return Renderer != nullptr; }
    void Resize();
    void Render();
    // Nil while no map shows.
    IQZDataPtr SaveToQZData() const;
    // Unknown maps or nodes leave the pane as it is.
    void LoadFromQZData(const IQZDataPtr& data);

    IQZMapRendererPtr Renderer;
};

// The status icons.
class TQZOSDControl : public TQZMenuControl {
  public:
    explicit TQZOSDControl(TQZDisplayPanel* panel) : TQZMenuControl(panel, nullptr, "") {}

    // Kind 0 recording, 1 reduced frame rate, 2 motion; x grows by the icon width plus one.
    void DrawStatusIcon(int kind, const TQZRect& rect, int& x);
    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);

    int32_t IconWidth = 24, IconHeight = 24;
    bool ShowMotionStatus = true, ShowRecordingStatus = true, ShowReducedFPSStatus = true;
};

// "Monitor": frame rate, spot, lock, selection and the rendering switches.
class TQZPanelControl : public TQZMenuControl {
  public:
    explicit TQZPanelControl(TQZDisplayPanel* panel);

    void AddToPopup(TQZPopUpManager* popupManager) override;
    void DrawFrameRate(const TQZRect& rect);
    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);

    bool DisableRendering = false; // not stored
    bool ShowFPS = false;
    bool LockPanel = false;

  private:
    void Refresh();
};

// "Camera Manager": the camera's video adjustment.
class TQZCameraControl : public TQZMenuControl {
  public:
    explicit TQZCameraControl(TQZDisplayPanel* panel);

    // "Set Video Adjustment" only while the camera's site is connected and grants the right.
    void AddToPopup(TQZPopUpManager* popupManager) override;
    // The camera's video-adjustment dialog, hosted by the camera's own site connection.
    void ShowVideoAdjustment();
};

// "Utilities": saving frames and video, and the blinking "Exporting".
class TQZExportControl : public TQZMenuControl {
  public:
    explicit TQZExportControl(TQZDisplayPanel* panel);

    void AddToPopup(TQZPopUpManager* popupManager) override;
    // The blink phase advances at most once per call, after more than 1000 ms.
    void DrawExporting(const TQZRect& rect, int x);

    bool BlinkOn = false;
    uint32_t LastBlinkTick = 0; // the foundation's 32-bit tick, compared by unsigned difference
};

// "Playback": reloading the current frames.
class TQZPlaybackControl : public TQZMenuControl {
  public:
    explicit TQZPlaybackControl(TQZDisplayPanel* panel);

    void AddToPopup(TQZPopUpManager* popupManager) override;
    void ReloadImage();
};

// "Motion Info": the overlays switched on in this pane, each with the pane's settings object; the camera item
// counts the panes of its display that switched a detector on.
class TQZDetectorsControl : public TQZMenuControl {
  public:
    explicit TQZDetectorsControl(TQZDisplayPanel* panel);

    void SetDetectorEnabled(const TGUID& detectorID, bool on, const IQZDataPtr& data, bool keepSettings);
    bool IsEnabled(const TGUID& detectorID) const { return m_settings.IsEnabled(detectorID); }
    // Every detector switched off, last first; the submenu emptied.
    void Clear() override;
    void AddToPopup(TQZPopUpManager* popupManager) override;
    IQZDataPtr SaveToQZData() const { return m_settings.SaveSettings(); }
    void LoadFromQZData(const IQZDataPtr& data);
    // The opening of the submenu: the pane's detectors go into the camera's "MotionInfos" container.
    void StoreInCamera();
    // The camera item's overlays with this pane's settings; fixedOnly: just those that cannot be switched
    // off.
    void DrawOverlays(const TQZFloatRect& rect, const TQZFloatRect& zoomWindow, bool fixedOnly,
                      bool ownBatch);
    // The detector of a detector item (its data), or of a display detector's item below it.
    void ToggleDetector(const IQZPopUpItemPtr& item);

  private:
    TQZPaneDetectors m_settings; // only its settings part: the display detectors live in the camera item
    std::vector<TGUID> m_menuDetectors; // the item data: an index into this list
};

// "VantriZoom™": the pane's automatic digital zoom.
class TQZVantriZoomControl : public TQZMenuControl {
  public:
    explicit TQZVantriZoomControl(TQZDisplayPanel* panel);
    ~TQZVantriZoomControl() override;

    bool IsAvailable() const;
    void SetEnabled(bool on, const IQZDataPtr& settings);
    void ZoomWindowChanged(const TQZFloatRect& window);
    void ProcessFrame();
    void SetPaneSize(TQZPictureSize size);
    bool HidesFigures(const TGUID& detectorID) const;
    bool IsRunning() const { return Zoom != nullptr; }
    void AddToPopup(TQZPopUpManager* popupManager) override;
    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);

    // The part of the picture the pane shows, as fractions.
    TQZFloatRect ZoomWindow = TQZFloatRect::Create(0, 0, 1, 1);
    std::unique_ptr<TQZVantriZoom> Zoom;
    // What each zoom the control starts is given (empty: the defaults; tests set their own).
    TQZVantriZoomServices ZoomServices;

  private:
    IQZPopUpItemPtr EnableItem();
};
