#pragma once
// The map view: draws one node of a site map at a time (the current node) with its renderer tree, in 3D or
// in 2D, into a native child window of its host. It owns the view camera, the view's radial menu, a 33 ms
// render timer, the 33 shared map textures (loaded on first use) and the per-frame list of model instances
// the node renderers queue. Hosts (the display panes, the map pages and wizards) make it with
// `CreateMapRenderer` and let go of it with `ReleaseMapRenderer`; node renderers reach it through
// `IQZMapNodeRendererHost`.
//
// The clock the render timer measures and the sink of the fast-mode lines are injectable. UI thread only.
//
// The view's members are defined in four units: QZMapRenderer.cpp (life, camera and frames),
// QZMapRendererInput.cpp (input and navigation, ground clicks, camera drags, position selection),
// QZMapRendererCalibration.cpp (measuring, fix points, node placement) and QZMapRendererCameraCalibration.cpp
// (the camera-calibration view).
#include <atomic>
#include <QImage>
#include <QPoint>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "foundation/QZWheelNotches.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZScopedOverride.h"
#include "foundation/QZThreads.h"
#include "foundation/QZUndo.h"
#include "maps/model/QZMap.h"
#include "maps/model/QZMapNodeRendererIntf.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapModel.h"
#include "maps/view/FastMenu.h"
#include "maps/view/QZMapCamera.h"
#include "platform/gl/QZGLDevice.h"
#include "shell/window/MainFrm.h"
#include "shell/display/QZPaneMaps.h"
#include "video/core/QZImage.h"

class QTimer;
class QWidget;
class TQZScreenPanel;
struct TQZGLCaps;

// The number of map textures and the colours of a frame.
constexpr int kMapTextureCount = 33;
constexpr uint32_t kMapBackgroundColour = 0xFF000000, kMapLoadingTextColour = 0xFF808080,
                   kMapHighlightColour = 0xFFFF0000;
// Position selection: the cross under the picked point ("Cross3.dds", the view's texture 3).
constexpr uint32_t kMapSelectionCrossColour = 0xFF00FF00;
constexpr uint8_t kMapCrossTexture = 3;
// Fix points (calibration mode 3): the selected layer's first and second points, the other layers' points,
// the small cross over each.
constexpr uint32_t kMapFixPoint1Fill = 0x80FF0000, kMapFixPoint2Fill = 0x8000FF00,
                   kMapFixPointOtherFill = 0x80808080, kMapFixPointCrossColour = 0xFFFF0000;
// The render timer's interval and the click circle's run, in milliseconds.
constexpr int kMapRenderInterval = 33, kMapClickCircleTime = 500;
// Mouse input: a press that moves more than this many pixels (in x or y) drags; a release less than this
// many pixels from where it was pressed is a click.
constexpr int kMapDragThresholdPixels = 3;
// The eye-to-look-at distance a middle-button zoom keeps inside a building (exclusive bounds).
constexpr double kMapBuildingZoomMinDistance = 6, kMapBuildingZoomMaxDistance = 10;
// The side of a node's stand-in icon on screen, in pixels.
constexpr float kMapStandInPixels = 24;

// The files of the map textures, by index, in "Data/Map/Textures/".
extern const char* const kMapTextureFiles[kMapTextureCount];

// What the view asks of a camera node renderer beyond the node renderer: its view footprint appended to the
// frame's shared buffers (six triangle vertices and eight line vertices at most) and its live preview.
class IQZMapCameraRendererFrame {
  public:
    virtual ~IQZMapCameraRendererFrame() = default;
    virtual void AddFootprintToBatch(std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                                     std::vector<TQZMapVertex>& lines, int32_t& lineCount) = 0;
    virtual bool IsPreviewVisible() = 0;
    virtual HRESULT RenderPreview(TQZDirectX* device) = 0;
    // A PTZ camera's viewing-distance circle on the ground; other cameras draw nothing.
    virtual HRESULT RenderViewDistanceCircle(TQZDirectX*) { return 0; }
    // A width x height copy of the live picture; a null image when there is none.
    virtual QImage GetDragPicture(int width, int height) = 0;
    // The camera's tracked figure under the mouse, when it has one, is targeted by force at the ground point
    // (its PTZ camera follows it); true when there was one.
    virtual bool TargetSelectedFigure(const D3DXVECTOR3& point) {
        (void)point;
        return false;
    }
    // The view drew a frame without this camera (another node shown, the map left): nothing of its picture is
    // in view until its footprint is drawn again.
    virtual void LeftView() {}
};

// What the view asks of a PTZ camera node when the ground is clicked: how far the point lies from the camera
// in metres (0 or less: out of reach), whether it can aim there, and the aim itself (asynchronous).
class IQZMapPTZTarget {
  public:
    virtual ~IQZMapPTZTarget() = default;
    virtual double GetDistanceInMeters(const D3DXVECTOR3& point) const = 0;
    virtual bool GetHasPTZPosition() const = 0;
    virtual bool CanShowFootprint() const = 0;
    virtual bool GetCalibrationView() const = 0;
    // AutoTrack is set in the camera's settings and the camera follows a figure now.
    virtual bool IsAutoTrackFollowing() const = 0;
    virtual void LookAtPoint(const D3DXVECTOR3& point, bool zoomOnly, double size) = 0;
};

// What the camera-calibration view asks of the camera it looks through: the camera's node renderer (node,
// world matrix, parent), the camera node's fields of view, picture size and image-size flag, the renderer's
// calibration-view switch and footprint, and its latest live picture (nil / -1 while there is none).
class IQZMapCalibratedCamera {
  public:
    virtual ~IQZMapCalibratedCamera() = default;
    virtual IQZMapNodeRendererPtr GetRenderer() = 0;
    virtual double GetRealFov() = 0;
    virtual double GetRenderFov() = 0;
    // Both fields of view, radians.
    virtual void SetFov(double realFov, double renderFov) = 0;
    virtual void GetImageSize(int32_t& width, int32_t& height) = 0;
    virtual void SetStoreImageSize(bool value) = 0;
    virtual void BeginCalibrationView() = 0;
    virtual void EndCalibrationView() = 0;
    // Recomputes the footprint; false when the camera sees no ground.
    virtual bool UpdateFootprint() = 0;
    virtual IQZImagePtr GetVideoImage() = 0;
    // The live picture's texture on the view's device, a picture that waited taken in first.
    virtual int GetVideoTexture(TQZDirectX* device) = 0;
};
using IQZMapCalibratedCameraPtr = std::shared_ptr<IQZMapCalibratedCamera>;

// A calibration mode the view cannot enter.
class EQZMapRenderer : public Exception {
  public:
    using Exception::Exception;
};

// The view's calibration modes.
constexpr uint8_t kMapCalibNone = 0, kMapCalibMeasure = 1, kMapCalibPlacement = 2, kMapCalibPoints = 3;

// (new node, old node) of the view's current node; either may be nil.
using TQZMapCurrentNodeChanged =
    std::function<void(const TQZMapNodePtr& newNode, const TQZMapNodePtr& oldNode)>;

class TQZMapRenderer : public IQZMapNodeRendererHost,
                       public IQZMapRenderer,
                       public std::enable_shared_from_this<TQZMapRenderer> {
  public:
    // A model instance queued for the current frame.
    struct TMapMesh {
        D3DXMATRIX World;
        TGUID ModelID{};
        bool Visible = false;
        bool Highlight = false;
        D3DXVECTOR3 Position{0, 0, 0};
        bool HasCaption = false;
        float Scale = 1;
        TQZMapCaptionData Caption{};
        // A node without a model, drawn as its icon (the texture's id, -1 when the file is missing).
        bool StandIn = false;
        int StandInTexture = -1;
    };
    // What a frame did, for tests: draws asked of the model renderers, captions drawn.
    struct TFrameStats {
        int Frames = 0, Models = 0, Culled = 0, Captions = 0, SpecularOffModels = 0, StandIns = 0;
        // Camera-calibration view: overlays drawn, "Invalid Calibration" shown, live pictures drawn
        // (translucent texture or sharpened upload), uploads into the shader.
        int CalibrationOverlays = 0, InvalidCalibrations = 0, LivePictures = 0, PictureUploads = 0;
        std::vector<uint32_t> ModelColours;
        // The timer's ticks, frames not drawn because one was being drawn, and timer frames that raised
        // (with the last one's message): a view that stops drawing says why.
        int Ticks = 0, BusySkips = 0, Failures = 0;
        std::string LastFailure;
        // Frames that drew the current node's scene and kept it, and frames that put the kept scene back
        // instead of drawing it (a new live picture with nothing else changed).
        int ScenesKept = 0, ScenesReused = 0;
    };

    ~TQZMapRenderer() override;
    TQZMapRenderer(const TQZMapRenderer&) = delete;
    TQZMapRenderer& operator=(const TQZMapRenderer&) = delete;

    // ---- IQZMapNodeRendererHost
    int GetTexture(uint8_t index) override;
    int GetInvalidCalibrationTexture() const { return InvalidCalibrationTexture; }
    int GetCalibHintTexture() const { return CalibHintTexture; }
    void RestoreVertexFormat() override;
    // "FAST: ", "NORMAL: " and "OFF: " with the caller's file, function and line go to the debugger output.
    void BeginFastMode(std::source_location where = std::source_location::current()) override;
    void EndFastMode(std::source_location where = std::source_location::current()) override;
    D3DXVECTOR2 GetCaptionSize(double scale) override { return {float(500 * scale), float(100 * scale)}; }
    bool PickModel(const TGUID& modelID, QPoint point, D3DXVECTOR3& hit, const D3DXMATRIX& world) override;
    bool GetModelBounds(const TGUID& modelID, D3DXVECTOR3& boxMin, D3DXVECTOR3& boxMax) override;
    void AddMesh(const TGUID& modelID, const D3DXMATRIX& world, float scale, bool highlight) override;
    void AddMeshWithCaption(const TGUID& modelID, const D3DXMATRIX& world, float scale,
                            const TQZMapCaptionData& caption, bool highlight) override;
    void AddStandIn(uint8_t texture, const D3DXMATRIX& world, float scale, const TQZMapCaptionData& caption,
                    bool highlight) override;
    bool PickStandIn(QPoint point, const D3DXMATRIX& world, float scale, D3DXVECTOR3& hit) override;
    // The side of a stand-in icon at a place of the map: a fixed size on screen (half of it below scale 1).
    float StandInSize(const D3DXVECTOR3& at, float scale);
    TQZDirectX* GetDirectX() override { return DirectX; }
    bool HasOption(uint8_t option) override { return option < 8 && (Options & (1u << option)) != 0; }
    // 0 ends a running action (the hovered node is sent to the map), 1 move, 2 rotate, 3 scale.
    void SetNodeAction(uint8_t action) override;
    D3DXVECTOR3 GetEyePosition() override;
    IQZMapQuadFrustumPtr GetFrustum() override;
    TQZViewport GetViewport() override { return Viewport; }
    QPoint GetCursorClientPos() override;
    void GetRay(int x, int y, D3DXVECTOR3& origin, D3DXVECTOR3& direction, const D3DXMATRIX& world) override;
    IQZMapPtr GetMap() override { return Map; }

    // ---- the pane's view
    void ShowNode(const IQZMapPtr& map, const IQZMapNodePtr& node) override;
    void SetRect(const TQZFloatRect& rect) override { SetBounds(rect); }
    // The pane's paint: the view draws on its own timer, so only a redraw is asked.
    void Render() override { Invalidate(); }
    IQZMapPtr GetCurrentMap() override { return Map; }
    IQZMapNodePtr GetCurrentNode() override;

    // ---- the view
    void Invalidate() { RedrawRequested = true; }
    // A live picture the view shows changed and nothing else: the next frame may put the kept scene back
    // and draw only what lies over it.
    void InvalidatePicture() { PictureRedrawRequested = true; }
    // Drops the kept scene, so the next frame draws the whole scene again.
    void ForgetScene();
    // Whether the next timer tick draws: a redraw asked, fast mode, a running animation or changed content.
    bool NeedsFrame();
    // Shows a map (nil releases the current one) at node (nil: the root).
    void SetMap(const TQZMapPtr& map, const TQZMapNodePtr& node);
    void SetBounds(const TQZFloatRect& rect);
    void ResetProjection();
    void SetClipPlanes(double nearPlane, double farPlane);
    void SetMenuItemDisabled(const std::string& key, bool disabled);
    void SetMenuVisible(bool visible);
    void SetMenuGroup(const std::string& group);
    IQZMapNodeRendererPtr FindNodeRenderer(const TQZMapNodePtr& node);
    IQZMapNodeRendererPtr FindCameraRenderer(const TGUID& cameraID);
    IQZMapNodeRendererPtr GetCurrentNodeRenderer() const { return CurrentRenderer; }
    IQZMapNodeRendererPtr GetRootRenderer() const { return RootRenderer; }
    void SetCurrentNodeRenderer(const IQZMapNodeRendererPtr& renderer);
    void GoBack();
    void UpdateHover(bool force);
    IQZMapNodeRendererPtr GetHoverRenderer() const { return HoverRenderer; }
    bool GetMouseGroundPoint(D3DXVECTOR3& point);
    // The ground point (y = 0) under a point of the view; false when the ray runs along the ground.
    bool GroundPointAt(QPoint at, D3DXVECTOR3& point);
    uint8_t GetViewMode() const { return ViewMode; }
    // Toggles 2D and 3D, keeping the look-at point.
    void ChangeView();
    uint8_t GetOptions() const { return Options; }
    void IncludeOptions(uint8_t options) { Options |= options; }
    void ExcludeOptions(uint8_t options) { Options &= uint8_t(~options); }
    void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt);
    D3DXVECTOR3 GetLookAt() const { return Camera.GetLookAt(); }
    const CBaseCamera& GetCamera() const { return Camera; }
    int GetInstanceNumber() const { return InstanceNumber; }
    bool GetCaptionsOn() const { return CaptionsOn; }
    TFastMenu* GetMenu() const { return Menu.get(); }
    TQZScreenPanel* GetPanel() const { return Panel; }
    int GetSwapChainId() const { return SwapChainId; }
    const TQZFloatRect& GetViewRect() const { return ViewRect; }

    // ---- ground clicks and camera drags
    // Among the current node renderer's children, the PTZ camera nearest to the point (positive distances
    // only; an equal distance keeps the earlier child) that has a position, shows a footprint and is not
    // being calibrated; nil when none.
    IQZMapNodeRendererPtr FindPTZCameraFor(const D3DXVECTOR3& point, IQZMapPTZTarget** ptz = nullptr);
    // A left click on the ground at the point: when some PTZ camera can see it, a tracked figure under the
    // mouse is followed (`CheckSelectionAvailable`); otherwise the nearest able PTZ camera looks at the point
    // and the click circle starts there; nothing when no camera can, or when it follows a figure on its own.
    void RotatePTZToPoint(const D3DXVECTOR3& point);
    // The first camera renderer among the current node renderer's children that has a selected tracked
    // figure targets it at the point; true when one did.
    bool CheckSelectionAvailable(const D3DXVECTOR3& point);
    // The same at the cursor's ground point.
    void DoRotatePTZToSelectedPoint();
    // Loads the display drag object with the camera of a camera node renderer (from-map, 100 x 75 picture)
    // and, with begin, starts the drag from the view; false when the camera is not known.
    bool StartCameraDrag(const IQZMapNodeRendererPtr& renderer, bool begin = true);
    bool IsCameraDragActive() const { return DragActive; }
    // The drag's finish handler: a refused drop frees the dragged items and cancels the picture request.
    void OnCameraDragFinished(bool accepted);

    // ---- input and navigation
    // Mouse buttons: 0 left, 1 right, 2 middle. A left release less than 3 px (x and y) from the click origin
    // is a click: it steps into the hovered node (not into a detector) or turns a PTZ camera to the ground
    // point; a left drag of more than 3 px pans, a right drag orbits (3D), a middle drag zooms. A pressed
    // camera node that moves more than 3 px starts a camera drag; its release never counts as a click.
    struct TMouseDown {
        QPoint Point{0, 0};
        bool Down = false;
        IQZMapNodeRendererPtr Renderer;
    };
    void HandleMouseDown(int button, QPoint point);
    void HandleMouseMove(QPoint point);
    void HandleMouseUp(int button, QPoint point);
    void HandleMouseLeave();
    // The main window's hooks: the wheel only inside the view rectangle (cursor in client coordinates);
    // keys only in the camera-calibration view, as virtual keys (QZMapKeys.h).
    void HandleMouseWheel(int wheelDelta, QPoint cursor, bool& handled);
    void HandleKeyDown(uint32_t virtualKey);
    void HandleKeyUp(uint32_t virtualKey);
    // The old entry points: left button.
    void HandleMousePress(QPoint point) { HandleMouseDown(0, point); }
    void HandleMouseRelease(QPoint point) { HandleMouseUp(0, point); }
    void HandleMouseDoubleClick(QPoint point);
    const TMouseDown& GetMouseDown(int button) const { return MouseDowns[size_t(std::clamp(button, 0, 2))]; }
    QPoint GetClickOrigin() const { return ClickOrigin; }
    double GetZoom() const { return Zoom; }
    uint8_t GetNodeAction() const { return NodeAction; }
    // Camera moves; each goes through the bounds and re-aims the lights.
    void DoMouseTranslate(QPoint from, QPoint to);
    void DoMouseRotate(QPoint from, QPoint to);
    // A wheel message (wheelDelta != 0) or a drag between two points.
    void DoMouseZoom(int wheelDelta, QPoint from, QPoint to, bool limits = false, double minDistance = 0,
                     double maxDistance = 0);
    void RotateCamera(float yaw, float pitch);
    void DoStrafe(double d);
    void DoZoom(double d);
    void DoHeight(double d);
    // The ground offset between two mouse points (negated, at most 10 long); false when a ray misses the
    // ground.
    bool GetMouseOffset3D(QPoint from, QPoint to, D3DXVECTOR3& offset);
    // The map image's size in pixels (0 x 0: not known) for the camera bounds.
    void SetMapImageSize(int width, int height) { MapImageWidth = width, MapImageHeight = height; }
    // The camera bounds (the camera's view check).
    void CheckCameraBounds(D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, bool& allowed);
    // The camera-calibration view's navigation (keys, look-around, field-of-view zoom, vertical pan).
    void SetCalibrationViewActive(bool active);
    bool IsCalibrationViewActive() const { return CalibrationView; }
    void AdaptClipPlanes();
    // Position selection: the callback gets the picked ground point at the next left press in the view.
    using TPositionSelected = std::function<void(const D3DXVECTOR3& point)>;
    void StartPositionSelection(const TGUID& modelID, TPositionSelected callback, double height = 0);
    bool IsPositionSelectionInProgress() const { return Selection.InProgress; }

    // ---- map calibration (measuring: two ground points and the real distance between them)
    struct TMeasureCalibration {
        D3DXVECTOR3 P1{0, 0, 0}, P2{0, 0, 0};
        double Distance = 1.0;
        uint8_t Mode = kMapCalibNone;
        bool P1Set = false, P2Set = false;
        bool LayerMode = false;
        int Selected = -1;
        bool MeasureEnabled = false;
        double FixRadius = 1.65;
        int Grabbed = -1;
    };
    // Modes 1 (measuring) and 3 (fix points on picture layers) only; any other raises EQZMapRenderer with
    // "Entering calibration mode failed." and changes nothing.
    void BeginMapCalibration(uint8_t mode);
    void EndMapCalibration();
    void ResetMeasurePoints();
    void SetMeasureDistance(double distance);
    // The record made of P1, P2 and the distance; true (and Valid) when both points are set and the
    // distance is above 0.
    bool GetMeasureCalibration(TQZMapImageInfo& info);
    const TMeasureCalibration& GetMeasure() const { return Measure; }
    // The caller's picture layers (kept by pointer, the caller owns them) and the selected one (-1: none).
    // A top view over the node for the PTZ distance calibration (mode 2), ended by EndPlacement.
    void BeginNodePlacement(const TQZMapNodePtr& node);
    void EndPlacement();
    void SetCalibrationLayers(TQZImageLayerRenderDataArray* layers, int selected);
    // Moves and scales every layer after the first so that its two fix points fall on the first layer's;
    // layers whose points are not both set or coincide are left alone.
    void AlignCalibrationLayers();
    // The ground rectangle a layer covers: its picture size scaled by the layer's scale and a tenth, centred
    // on the current node's x and z and moved by the layer's translation.
    TQZFloatRect GetTransformedRect(const TQZImageLayerRenderData& layer);

    // ---- the camera-calibration view: the view looks through a map camera, the camera's live picture laid
    // over it, so that the operator turns and moves the view until map and picture agree; every frame
    // writes the view's position, direction and field of view into the camera node.
    // Without a camera only the menu group "calib" is shown. With canApply false "calibok" and "calibfalse"
    // are disabled (the caller applies through its own buttons). The callback follows every camera move the
    // view makes (pans, altitude keys).
    void BeginCameraCalibration(const IQZMapCalibratedCameraPtr& camera, bool canApply,
                                std::function<void()> callback = nullptr);
    // Apply: the view's camera goes into the node, which is sent with "UpdateNode" (its picture size
    // stored with it); else the node takes back the record saved at the start. Without a camera only the
    // menu group is reset.
    void EndCameraCalibration(bool apply);
    void SetShowCameraImage(bool show) { ShowCameraImage = show, Invalidate(); }
    // Metres >= 0: the eye moves to that height (the look-at point stays) and metres is returned; below 0:
    // the eye's height in metres. 0, and nothing moves, without a calibrated current picture of the camera's
    // parent node.
    double GetSetAltitude(double metres);
    // The camera picture's rectangle: its aspect fitted into the view less 100 pixels, centred.
    TQZFloatRect CalcOverlayRect();
    // The view's eye, direction and field of view into the camera node.
    void ApplyCameraCalibration();
    const IQZMapCalibratedCameraPtr& GetCalibratedCamera() const { return CalibratedCamera; }
    // "FOV: %0.2f° | Altitude: %0.2fm" with the camera's real field of view and the eye's height.
    std::string GetCameraCalibrationText();
    // The menu's toggles of the view: the hint picture, the sharpened picture ("edges"), the cameras' cones.
    void ToggleCalibrationHint() { CalibrationHint = !CalibrationHint, Invalidate(); }
    void ToggleCalibrationEdges() { CalibrationEdges = !CalibrationEdges, Invalidate(); }
    void ToggleCamerasShown() { CamerasShown = !CamerasShown, Invalidate(); }
    bool GetCalibrationHint() const { return CalibrationHint; }
    bool GetCalibrationEdges() const { return CalibrationEdges; }
    bool GetCamerasShown() const { return CamerasShown; }
    bool GetShowCameraImage() const { return ShowCameraImage; }

    // ---- drawing
    // One render timer tick: draws when asked to, after the idle interval, or in fast mode.
    void TimerTick();
    // Tests that tick the view themselves stop its own timer (false) so no frame is drawn behind them.
    void SetOwnTimerRunning(bool running);
    void PublishStatus();
    // Draws one frame now.
    void RenderFrame();
    bool IsFastMode() const { return FastMode; }
    int32_t GetFastModeCount() const { return FastModeCount.load(); }
    bool GetRedrawRequested() const { return RedrawRequested; }
    bool IsFirstFrameDone() const { return FirstFrameDone; }
    // Starts the click circle at a ground point.
    void StartClickCircle(const D3DXVECTOR3& centre);
    bool IsClickCircleActive() const { return ClickCircleActive; }
    const std::vector<TMapMesh>& GetMeshes() const { return Meshes; }
    const TFrameStats& GetFrameStats() const { return Stats; }

    // ---- injectables (tests)
    // The clock of the render timer and the click circle; the last frame counts as drawn now.
    void SetClock(TQZWaitClockPtr clock) {
        Clock = clock ? std::move(clock) : SystemWaitClock();
        LastFrameTick = Clock->NowMs();
    }
    void SetDebugOutput(std::function<void(const std::string&)> sink) { DebugOutput = std::move(sink); }
    // The cursor in client coordinates (nil: the screen cursor) and the hovered node's pick (nil: the
    // current node renderer's PickChild).
    std::function<QPoint()> CursorSource;
    std::function<IQZMapNodeRendererPtr(QPoint)> HoverPicker;
    // Called in a frame: stage 0 once the first frame's "Loading map..." is drawn, stage 1 in the scene,
    // stage 2 when everything is drawn, before it is presented (tests read the picture or raise from it).
    std::function<void(int stage)> OnFrameHook;

    static std::shared_ptr<TQZMapRenderer> Create(QWidget* parent, TQZDirectX* directX,
                                                  const TQZFloatRect& rect, std::function<void()> onClose,
                                                  TQZMapCurrentNodeChanged onNodeChanged,
                                                  const std::string& textureFolder);

  private:
    TQZMapRenderer(QWidget* parent, TQZDirectX* directX, const TQZFloatRect& rect,
                   std::function<void()> onClose, TQZMapCurrentNodeChanged onNodeChanged,
                   const std::string& textureFolder);
    void SetUpOwner(const TQZFloatRect& rect);
    void SetUpDirectX();
    void CreateSwapChain();
    void ReleaseSwapChain();
    void SetUpSun();
    void AimLights();
    void SetUpMenu();
    void ApplyProjection();
    void ReleaseCurrentMap();
    void OnMapChanged(const TQZMapNodePtr& parent, TQZMapNodeChange kind, const TQZMapNodePtr& node);
    void FreeMapTextures();
    // The "Invalid Calibration" text (512 x 64, its background transparent) and the calibration hint picture
    // (500 x 400); -1 when either could not be made.
    void LoadMapTextures();
    void SelectTarget();
    void PresentTarget();
    void FirstClear();
    void RenderCurrentNode();
    void RenderCameraFrustums(const std::vector<IQZMapNodeRendererPtr>& list);
    void RenderMeshes();
    void Render3DCaption(const TMapMesh& mesh, const D3DXVECTOR3& boxMax);
    void RenderStandIn(const TMapMesh& mesh);
    // The box a stand-in icon takes at its place (flat in the 2D view, upright in 3D).
    void StandInBox(const D3DXVECTOR3& at, float scale, D3DXVECTOR3& boxMin, D3DXVECTOR3& boxMax);
    void RenderMenus();
    void RenderClickCircle();
    // After a frame: the cameras the last frame drew and this one did not are out of view.
    void TellCamerasLeftOut();
    void DoMapMeasureCalibration();
    // The current node's current picture's calibration (the picture's own, else the node's record).
    bool GetCurrentImageInfo(TQZMapImageInfo& info);
    // Over the middle of the measure points, zoomed so that the line fills two thirds of the view.
    void CalcCameraPosition();
    void DoMapPointsCalibration();
    void RenderMeasureLine();
    // Mode 3: each visible layer's set points (RenderFixPoint); FixRadius follows the eye's height.
    void RenderMeasureFixPoints();
    void RenderFixPoint(const D3DXVECTOR3& point, int index, bool selected);
    // The feedback of a running position selection.
    void RenderSelectionProgress();
    // The screen point of a world point.
    QPoint WorldToClient(const D3DXVECTOR3& p);
    void SaveCameraPosForCurrentNode();
    void LoadCameraPosForCurrentNode();
    void OnNodeMenu(const IQZMapNodeRendererPtr& renderer, int kind);
    IQZMapModelRendererPtr ModelRenderer(const TGUID& modelID);

    QWidget* Parent;
    TQZScreenPanel* Panel = nullptr; // owned (deleted in the destructor)
    TQZDirectX* DirectX;
    int SwapChainId = -1;
    TQZFloatRect ViewRect{};
    TQZViewport Viewport{};
    int InstanceNumber = 0;
    double Zoom = 1.0;
    uint8_t ViewMode = 1;
    double NearPlane = 1, FarPlane = 3000;
    D3DLIGHT9 Sun, RedSun;
    TQZMapPtr Map;
    int64_t MapListener = 0;
    IQZMapNodeRendererPtr RootRenderer, CurrentRenderer, HoverRenderer;
    std::vector<IQZMapNodeRendererPtr> MenuRenderers;
    std::vector<TMapMesh> Meshes;
    bool CaptionsOn = true;
    uint8_t Options = 0;
    uint8_t NodeAction = 0;
    std::unique_ptr<TFastMenu> Menu;
    bool MenuShown = true;
    std::function<void()> OnClose;
    TQZMapCurrentNodeChanged OnNodeChanged;
    std::array<int, kMapTextureCount> Textures;
    int InvalidCalibrationTexture = -1, CalibHintTexture = -1;
    std::string TextureFolder;
    std::atomic<bool> RedrawRequested = false, PictureRedrawRequested = false;
    // The kept scene: the current node drawn alone (plan tiles, levels, its icons) in a colour target and a
    // depth surface of the view's size (resource ids), the device states and queued models it left, and
    // what it was drawn for. Frames asked for a live picture alone put it back instead of drawing it.
    struct TSceneKey {
        const void* Map = nullptr;
        const void* Node = nullptr;
        const void* Hover = nullptr;
        D3DXMATRIX View, Projection;
        TQZViewport Viewport{};
        uint8_t ViewMode = 0;
        uint64_t Generation = 0;
        int SwapChain = -1;
        bool operator==(const TSceneKey& other) const;
    };
    int SceneColourId = -1, SceneDepthId = -1;
    std::weak_ptr<TQZGLSurface> SceneColour, SceneDepth, SceneBackBuffer, SceneTargetDepth;
    bool SceneValid = false, ReusingScene = false;
    TSceneKey SceneKey;
    TQZGLStates SceneStates;
    std::weak_ptr<TQZGLTexture> SceneTexture;
    std::vector<TMapMesh> SceneMeshes;
    // The content generation read as the frame being drawn began.
    uint64_t FrameGeneration = 0;
    TSceneKey CurrentSceneKey();
    // Keeps the scene just drawn; false when it cannot (no swap chain, no target, the copy refused).
    bool KeepScene();
    // Puts the kept scene back into the view's target when it still shows what this frame would draw.
    bool RestoreScene();
    bool SceneSurfaces(TQZGLSurfacePtr& colour, TQZGLSurfacePtr& depth);
    void ReleaseSceneSurfaces();
    bool FastMode = false, FirstFrameDone = false, InFrame = false;
    // The content generation (MapContentGeneration) the last timer frame showed.
    uint64_t DrawnGeneration = 0;
    std::atomic<int32_t> FastModeCount{0};
    int64_t LastFrameTick = 0;
    std::unique_ptr<QTimer> Timer;
    TQZWaitClockPtr Clock;
    std::function<void(const std::string&)> DebugOutput;
    std::unique_ptr<QObject> InputFilter;
    // The main window's key and wheel handlers of this view, and the window they were added to.
    TQZMainFormEvents* MainFormEvents = nullptr;
    class TMainForm* MainFormOfEvents = nullptr;
    std::array<TMouseDown, 3> MouseDowns;
    QPoint ClickOrigin{-2147483647, -2147483647};
    D3DXVECTOR3 Saved3DEye{0, 100, 0}, Saved3DDir{0, -100, 50.01f};
    int MapImageWidth = 0, MapImageHeight = 0;
    // The parts of a wheel notch not zoomed yet.
    TQZWheelNotches WheelNotches;
    // Made after the view mode and the picture size, which its view check (CheckCameraBounds) reads.
    CBaseCamera Camera;
    bool CalibrationView = false, KeyFastMode = false, ActionFastMode = false;
    QPoint ActionStart{0, 0}, ActionPrevious{0, 0};
    struct TSelection {
        bool InProgress = false, Valid = false;
        TGUID ModelID{};
        double Height = 0;
        D3DXVECTOR3 Point{0, 0, 0};
        TPositionSelected Callback;
    } Selection;
    void DoNodeActions(QPoint point);
    void UpdatePositionSelection(QPoint point);
    bool CheckPositionSelectionInProgress();
    bool SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt);
    bool DragActive = false;
    TGUID DragCameraID{};
    bool ClickCircleActive = false;
    int64_t ClickCircleStart = 0;
    D3DXVECTOR3 ClickCircleCentre{0, 0, 0};
    TFrameStats Stats;
    // The camera renderers this frame drew (their footprints batched), and those the last frame drew.
    std::vector<IQZMapNodeRendererPtr> FrameCameras;
    std::vector<std::weak_ptr<IQZMapNodeRenderer>> ShownCameras;
    TMeasureCalibration Measure;
    TQZImageLayerRenderDataArray* Layers = nullptr;

    // The camera-calibration view.
    void RenderCalibratingCamera();
    void RenderAim(QPoint centre);
    // The current picture of the calibrated camera's parent node when it is calibrated; else nil.
    IQZMapImagePtr CalibratedCameraImage();
    void CameraCalibrationMoved();
    IQZMapCalibratedCameraPtr CalibratedCamera;
    std::unique_ptr<class TQZImageShader> CalibrationShader;
    int64_t LastPictureUpload = 0;
    int32_t UploadedWidth = 0, UploadedHeight = 0;
    IQZDataPtr SavedCameraNodeData;
    uint8_t CalibrationStartViewMode = 1;
    std::function<void()> CalibrationCallback;
    bool CalibrationHint = false, CalibrationEdges = false, ShowCameraImage = true, CamerasShown = true;
};
using TQZMapRendererPtr = std::shared_ptr<TQZMapRenderer>;

// A new view on the host with the next instance number. Display panes pass onClose; the map editor passes
// onNodeChanged. The view reads its icon textures from textureFolder (empty: "Data/Map/Textures/" beside the
// program; tests give their own).
TQZMapRendererPtr CreateMapRenderer(QWidget* parent, TQZDirectX* directX, const TQZFloatRect& rect,
                                    std::function<void()> onClose,
                                    TQZMapCurrentNodeChanged onNodeChanged = nullptr,
                                    const std::string& textureFolder = {});
// Shows no map on the view when there is one, then drops the reference.
void ReleaseMapRenderer(TQZMapRendererPtr& renderer);
// Installs the node renderers and fills the panes' map view hooks (the map lookup stays as the client map
// manager set it). The returned procedure puts the renderers and the two hooks it replaced back.
TQZUndoProc InstallMapRenderer();
// Whether the view's frames filter textures anisotropically (4x): a device offering at least 4x that is not
// a software renderer; otherwise linearly.
bool MapViewFiltersAnisotropically(const TQZGLCaps& caps);
