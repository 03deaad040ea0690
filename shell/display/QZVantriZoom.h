#pragma once
// The automatic digital zoom of a live pane. Every frame it gathers the tracked objects of its source
// detectors into one target rectangle; a 13 ms timer then glides the pane's zoom window towards the target
// and zooms in or out one step at a time, keeping the window square in picture coordinates (so the picture's
// aspect) and inside the picture. 2000 ms without objects take it back to the whole picture. The picture is
// copied once per frame into a texture of its own size (the pane draws the window of it by texture
// coordinates) and into a quarter-pane preview with the window and the target marked.
//
// Coordinates: normalised picture coordinates, the whole picture being FullRect (0, 0)-(1, 1).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "shell/display/QZFPSCounter.h"
#include "shell/display/QZPaneServices.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "uikit/QZCallTimer.h"
#include "video/QZDirectXTypes.h"
#include "video/QZPopUpManager.h"

class TQZDirectX;
class TQZDisplayPanel;
class TQZFigure;
class TQZImageShader;
class TQZPaneDetectors;
class TQZVantriZoom;

// The zoom's periodic timer on the UI thread.
using IQZVantriTimer = IQZCallTimer;

// What the zoom needs of its surroundings, given by whoever makes it; empty members take the defaults.
struct TQZVantriZoomServices {
    // The timer (default: a precise QTimer).
    std::function<std::unique_ptr<IQZVantriTimer>()> CreateTimer;
    // Switches a detector's overlay on or off on the pane (default: the pane's detector control).
    std::function<void(TQZDisplayPanel* pane, const TGUID& detectorID, bool on)> EnableDetector;
};

// One tracked object (or, made from a rectangle, the zoom's target).
class TQZVantriFigure {
  public:
    // A tracker object: not valid yet, zero velocity, then updated once.
    TQZVantriFigure(TQZVantriZoom* zoom, const TQZFigure& figure);
    // The target: valid, an empty figure with ID 2147483647, Rect = rect, predicted point at its centre.
    TQZVantriFigure(TQZVantriZoom* zoom, const TQZFloatRect& rect);
    virtual ~TQZVantriFigure();

    virtual void Update(const TQZFigure& figure);
    virtual void SetRect(const TQZFloatRect& rect);
    // The tracker object's marks where its raw rectangle, mapped through the zoom window, lies in the pane.
    virtual void Draw(TQZDirectX* directX, const TQZFloatRect& paneRect);

    bool Valid = false;
    std::unique_ptr<TQZFigure> Figure;
    bool HasPrevious = false;
    TQZVector2 PredictedPoint;
    TQZVector2 Velocity;
    TQZFloatRect Rect;
    TQZVantriZoom* Zoom = nullptr;
    uint32_t LastUpdate = 0;
    uint32_t Created = 0;
    bool OwnsFigure = true;
    TQZFloatRect RawRect;
};

class TQZVantriZoom {
  public:
    using TWindowChanged = std::function<void(const TQZFloatRect& window)>;
    static constexpr int32_t kTimerInterval = 13;
    static constexpr uint32_t kTargetHoldMs = 2000;
    static constexpr uint32_t kFigureDelayMs = 500;
    static constexpr size_t kZoomPathLength = 1000;

    // settings nil: the defaults. Enables the tracker on the pane and reports the window once.
    TQZVantriZoom(TQZDirectX* directX, const IQZDataPtr& settings, TWindowChanged onChange,
                  TQZPictureSize paneSize, TQZDisplayPanel* pane, TQZVantriZoomServices services = {});
    // Disables every source on the pane, stops the timer, frees both textures.
    virtual ~TQZVantriZoom();
    TQZVantriZoom(const TQZVantriZoom&) = delete;
    TQZVantriZoom& operator=(const TQZVantriZoom&) = delete;

    // The pane's call for every frame: the pane's overlays (the frame's information per detector), the
    // pane's picture surface and its shader.
    void ProcessFrame(TQZPaneDetectors* detectors, int32_t textureID, TQZImageShader* shader);
    // The frame steps without the picture copies (the part that needs no device).
    void ProcessFigures(TQZPaneDetectors* detectors);
    // One tick of the timer.
    void TimerTick();
    // Draws the pane: the window of the picture, the tracker's marks, the path, the factor and the preview.
    void Render(const TQZFloatRect& paneRect);

    void SetPaneSize(TQZPictureSize size);
    virtual void SetTextureSize(int32_t width, int32_t height);
    bool IsSource(const TGUID& detectorID) const;
    // Switches a source; the last one stays.
    void SetSource(const TGUID& detectorID, bool on);
    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);
    // The "Source" item: one check item per detector of the camera whose kind has figures.
    void FillSourceMenu(const TQZBaseClientCameraPtr& camera);
    float ZoomFactor() const;
    // Moves ZoomRect by (dx, dy), never out of FullRect.
    void MoveZoomRect(float dx, float dy);
    // One zoom step towards (in) or away from (out) the target.
    void ZoomStep(bool zoomIn);
    void SetEnableDigitalZoom(bool on);
    // The recorded path of window centres, oldest first.
    std::vector<TQZVector2> ZoomPathPoints() const;

    const TQZFloatRect FullRect = TQZFloatRect::Create(0, 0, 1, 1);
    float MaxFactor = 1.0f;
    TQZDirectX* DirectX = nullptr;
    std::map<int32_t, std::unique_ptr<TQZVantriFigure>> Figures;
    std::string ErrorText;
    TWindowChanged OnChange;
    int32_t TimerInterval = 0;
    TQZFloatRect ZoomRect = TQZFloatRect::Create(0, 0, 1, 1);
    int32_t PaneWidth = 0, PaneHeight = 0;
    int32_t TextureWidth = 640, TextureHeight = 480;
    float TicksPerFrame = 1.0f;
    float Progress = 0;
    IQZPopUpItemPtr SettingsItem;
    TQZFPSCounter FPSCounter;
    int ZoomTexture = -1;
    TQZFloatRect PaneRect = TQZFloatRect::Create(0, 0, 1, 1);
    bool ShowPreview = true;
    TQZVector2 Step;
    TQZImageShader* Shader = nullptr;
    std::unique_ptr<TQZVantriFigure> TargetFigure;
    TQZVantriFigure* Target = nullptr;
    int32_t SourceTexture = -1;
    TQZVector2 PreviousStep;
    int PreviewTexture = -1;
    bool ShowTrackerInfo = true;
    float ScaleX = 1.0f, ScaleY = 1.0f;
    std::vector<TGUID> Sources;
    IQZPopUpItemPtr SourceItem;
    bool ShowZoomPath = false;
    uint32_t LastTargetTime = 0;
    bool ShowDetectorInfos = true;
    int32_t PreviewWidth = 0, PreviewHeight = 0;
    bool EnableDigitalZoom = false;
    TQZVector2 PreviewOffset{-1, -1};
    bool WatchNonTracked = false;
    bool ShowDetectorInfosInPreview = false;
    std::array<TQZVector2, kZoomPathLength> ZoomPath{};
    size_t ZoomPathPosition = 0, ZoomPathCount = 0;
    std::string StatusText; // "ZoomIn", "ZoomOut", "Nothing" or empty: kept for tests, never shown
    TQZDisplayPanel* Pane = nullptr;

  private:
    void BuildSettingsItems();
    void EnsureTimer();
    // The textures sized to the picture and the pane, the picture blitted into ZoomTexture; false when there
    // was no picture to copy.
    bool CopyPicture(int32_t textureID);
    // The preview: the picture from ZoomTexture (before the overlays go in), its overlays and the marks;
    // false when there was nothing to draw it from or into.
    bool DrawPreview(TQZPaneDetectors* detectors);
    // The pane's overlays into ZoomTexture.
    void DrawOverlays(TQZPaneDetectors* detectors);
    void EnableOnPane(const TGUID& detectorID, bool on);
    void FreeTextures();
    TQZVantriZoomServices m_services;
    std::unique_ptr<IQZVantriTimer> m_timer;
    TQZPaneDetectors* m_detectors = nullptr;
    bool m_previewDrawn = false; // the last frame drew the preview
};
