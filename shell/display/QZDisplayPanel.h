#pragma once
// A pane: one rectangle of a display's screen panel. It draws its camera's video with the overlays, status
// icons and texts, title, drop highlight and selection frame, or an empty background; it routes the mouse to
// its camera's PTZ mouse control; it builds its popup menu; and it saves and loads its settings as the
// pane data record the display keeps in the pane's layout item.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/QZClientPTZGUIController.h"
#include "foundation/QZData.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/display/QZPaneControls.h"
#include "video/core/QZLayout.h"

class TQZScreenPanel;

// Where a picture of pictureSize is drawn inside rect: the whole rect when fitImages is set or the ratios
// differ by less than 0.05, else the picture's ratio fitted and centred (a side within one pixel of the
// rect's takes the rect's).
TQZRect ComputePaneImageRect(const TQZRect& rect, TQZPictureSize pictureSize, bool fitImages);

// Colours of the pane's drawing (0xAARRGGBB).
inline constexpr uint32_t kPaneBarColor = 0xFF808080;
inline constexpr uint32_t kPaneSelectionColor = 0xFFFF0000;
inline constexpr uint32_t kPaneDropSpotTint = 0x80000080;
inline constexpr uint32_t kPaneDropTint = 0x80005C00;
inline constexpr uint32_t kPaneGlassTint = 0x805C5C5C;
inline constexpr uint32_t kPaneOutlineColor = 0xFFA4A4A4;

class TQZDisplayPanel {
  public:
    TQZDisplayPanel(TQZLayoutItem* layoutItem, int32_t index, IQZPaneDisplay* display,
                    TQZScreenPanel* screenPanel, TQZDisplayCameraItem* cameraItem);
    ~TQZDisplayPanel();
    TQZDisplayPanel(const TQZDisplayPanel&) = delete;
    TQZDisplayPanel& operator=(const TQZDisplayPanel&) = delete;

    void SetEmpty(bool value);
    void SetCameraItem(TQZDisplayCameraItem* item);
    TQZPictureSize GetPictureSize() const;
    void SetLowerPane(TQZDisplayPanel* pane);
    void Resize();

    void Paint(bool drawTitle);
    void RenderCamera(const TQZRect& rect);
    void PaintBackground();
    void DrawTitle(const TQZRect& rect, bool withTime);
    void DrawDropHighlight();
    void DrawSelectionFrame();
    void SetDropHighlight(bool value);

    QPoint GetCenter() const;
    QSize GetSize() const;
    bool ContainsPoint(int x, int y) const;

    // Mouse routing to the camera's PTZ mouse control (buttons: 1 left, 2 right, 3 middle; shift: Qt's
    // keyboard modifiers). Only a live pane showing a picture, whose control is enabled, handles anything.
    bool MouseDown(int button, int x, int y, uint32_t shift);
    bool MouseMove(int x, int y);
    bool MouseUp(int button, int x, int y);
    bool MouseWheel(int delta);
    void StopPTZTimer();
    // A new PTZ mouse control for a camera with "AxisPTZ" (On), else none.
    void UpdatePTZControl(bool on);

    // The pane's popup on the display manager's popup manager.
    void BuildPopup();
    // The pane shows the node of the map instead of video.
    void ShowMap(const IQZMapPtr& map, const IQZMapNodePtr& node);

    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);
    void SetDetectorEnabled(const TGUID& detectorID, bool on, bool keepSettings);
    void DrawOverlays(const TQZFloatRect& rect, const TQZFloatRect& zoomWindow, bool ownBatch = true);
    void DrawFixedOverlays(const TQZFloatRect& rect, const TQZFloatRect& zoomWindow, bool ownBatch = true);
    std::vector<TQZBaseDisplayDetector*> GetPrivacyOverlays() const;
    bool IsMap() const { return MapControl.IsMap(); }
    void UpdateZoom() { ZoomControl.ProcessFrame(); }

    // The rectangle presented after the pane painted: Rect, down to the lower pane's bottom.
    TQZRect GetRegion() const { return Region; }
    TQZDirectX* GetDirectX() const;
    // The height under the status icons and "Exporting": the small font's in a Small pane, else the
    // device's default font's.
    int32_t StatusFontHeight() const { return FontHeight(); }
    // The device's default font height.
    int32_t DefaultFontHeight() const;

    // Fields, in the order the pane keeps them.
    bool Empty = true;
    TQZRect Region;
    bool Small = false;
    bool Selected = false;
    TQZFractionRect RelativeRect{};
    bool DropHighlight = false;
    TQZLayoutItem* LayoutItem = nullptr;
    TQZRect Rect;
    int32_t Index = 0;
    double Aspect = 0;
    TQZScreenPanel* ScreenPanel = nullptr;
    IQZPaneDisplay* Display = nullptr;
    TQZRect ImageRect;
    TQZDisplayCameraItem* CameraItem = nullptr;
    uint64_t SpotStamp = 0;
    // The menu controls, made in this order and freed in the reverse one.
    TQZMapControl MapControl;
    TQZOSDControl OSDControl;
    TQZPanelControl PanelControl;
    TQZCameraControl CameraControl;
    TQZExportControl ExportControl;
    TQZPlaybackControl PlaybackControl;
    TQZDetectorsControl DetectorsControl;
    TQZVantriZoomControl ZoomControl;
    IQZClientPTZGUIControllerPtr PTZControl;
    TQZRect SelectionRect;
    bool Selecting = false;
    TQZDisplayPanel* LowerPane = nullptr;
    TQZDisplayPanel* UpperPane = nullptr;

  private:
    // The routing's precondition: a picture, a live display and an enabled control.
    bool PTZRoutable() const;
    void SelectForPTZ();
    void ComputeRect();
    void DrawStatusIcons(const TQZRect& rect, int& x);
    void DrawStatusText(const TQZRect& rect, int textureID);
    int32_t FontHeight() const;
    int32_t TitleFontId() const;
};
