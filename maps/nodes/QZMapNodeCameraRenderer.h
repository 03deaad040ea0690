#pragma once
// The renderer of a camera node on the map view: the camera's model and caption (the base renderer) and its
// view footprint, handed to the view's batch of all footprints (`AddFootprintToBatch`, drawn in two calls).
// The footprint is recomputed while dirty: after the node or its settings change (the node's listeners),
// after a new parent, and at every frame while no footprint could be made. The radial menu gets the items
// "videoadj" (the camera's video adjustment dialog) and "calib" (disabled unless the view edits).
//
// Live video: the renderer holds the camera's stream named "map" + view instance while anyone wants it (the
// preview, the projection settings, the calibration view). On the map view the projected picture wants it
// only while the view draws it: each frame that draws the camera tells whether its footprint lies in the
// view's frustum, and a frame without the camera (another node shown) takes it out of view; the tracker's
// wish with AutoTrack holds the stream wherever the view looks (its figures steer the PTZ cameras that follow
// them), without AutoTrack only while the footprint is in view, where its figures are drawn. A frame
// arriving while none of the camera's pictures is drawn asks the view for no redraw. Frames arrive on the
// video delivery thread; each is decoded there (half size outside the calibration view) and put into a
// one-picture slot (a newer picture replaces one not yet taken, counted as dropped). The UI thread takes the
// slot's picture into the video texture when it draws next, so no GL call happens off the UI thread. The
// texture is recreated only when the picture's size changes. With the projection on, the live picture is
// drawn onto the footprint through a projected texture transform; while the camera is selected a preview
// picture floats above it.
//
// The PTZ variant shows its footprint only while the camera reports its position and can show it, draws
// the viewing-distance circle of its calibration, and relays a followed figure's reports to its node: a
// figure far inside the view only changes the zoom, one near the edge turns the camera.
//
// UI thread of the map view; the frame callback and the dirty mark may come from other threads.
#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "maps/model/QZMapDialogs.h"
#include "maps/nodes/QZMapCameraFootprint.h"
#include "maps/nodes/QZMapFigureIntf.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/view/QZMapNodeRenderer.h"
#include "maps/view/QZMapRenderer.h"
#include "playback/slideshow/QZSlideShowAnimator.h"
#include "uikit/QZCallTimer.h"
#include "video/core/QZImage.h"
#include "video/core/QZMotionInfo.h"
#include "video/core/QZVideoFrame.h"
#include "video/core/QZVideoMonitoring.h"

// The menu items' texture indexes in the map view's texture table.
constexpr uint8_t kMapTextureVideoAdjust = 16, kMapTextureCalibrate = 29;
// How long a camera stays selected before its preview subscribes to the video.
constexpr int32_t kMapPreviewDelayMs = 250;
// The settings dialog code of the camera's video adjustment.
constexpr uint8_t kCameraVideoAdjustDialog = 3;
// The preview picture's colours: before any fade, where a fade starts, shown (alpha 230) and faded out; one
// animation step per drawn frame.
constexpr uint32_t kMapPreviewInitialColour = 0x40404040, kMapPreviewFadeStartColour = 0xFFFFFFFF,
                   kMapPreviewShownColour = 0xE6000000, kMapPreviewHiddenColour = 0x00000000;
constexpr uint32_t kMapPreviewStepMs = 20;
// The preview's outline (alpha 0xFF unless fading out).
constexpr uint32_t kMapPreviewOutlineColour = 0xFFC0C0C0;

class TQZMapNodeCameraRenderer;

// What the camera renderer asks of the tracker projector of its camera: the projector unit makes one through
// the hook below while the settings project the tracker. The renderer hands it every decoded picture with the
// frame's tracker information (nil when the frame carried none) on the delivery thread, and asks it on the UI
// thread to draw its figures (the overlay pass), to let go of them, and for the figure under the mouse. A
// frame whose picture nobody sees is not decoded: the projector gets the size the picture has at the map's
// scale instead.
class IQZMapCameraTrackerProjector {
  public:
    virtual ~IQZMapCameraTrackerProjector() = default;
    virtual void Update(const IQZImagePtr& image, const IQZMotionInfoPtr& trackerInfo) = 0;
    virtual void Update(QSize imageSize, const IQZMotionInfoPtr& trackerInfo) = 0;
    virtual void Render() = 0;
    virtual void Clear() = 0;
    virtual IQZMapFigurePtr GetSelectedFigure() = 0;
};
using IQZMapCameraTrackerProjectorPtr = std::shared_ptr<IQZMapCameraTrackerProjector>;
// Makes the projector of a camera renderer on a map view; nil: the tracker is not shown.
using TQZMapTrackerProjectorFactory = std::function<IQZMapCameraTrackerProjectorPtr(
    const IQZMapNodeRendererHostPtr& view, const std::shared_ptr<TQZMapNodeCameraRenderer>& renderer)>;
// Installed once by the projector unit at start-up (nil: no projector is ever made).
// Returns the factory it replaced.
TQZMapTrackerProjectorFactory SetMapTrackerProjectorFactory(TQZMapTrackerProjectorFactory factory);

class TQZMapNodeCameraRenderer : public TQZMapNodeRenderer, public IQZMapCameraRendererFrame {
  public:
    ~TQZMapNodeCameraRenderer() override;

    TQZMapNodeCameraPtr GetCameraNode() const;

    // ---- IQZMapCameraRendererFrame
    // Takes a waiting picture into the video texture, recomputes the footprint when dirty and appends it when
    // it is shown plainly; a projected one (the live picture, the override texture) is drawn at once on the
    // view's device.
    void AddFootprintToBatch(std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                             std::vector<TQZMapVertex>& lines, int32_t& lineCount) override;
    // Not hidden, and selected or fading out.
    bool IsPreviewVisible() override;
    // One animation step, then the picture above the camera (nothing once a fade-out ends).
    HRESULT RenderPreview(TQZDirectX* device) override;
    // The last live picture scaled to width x height; a null image before the first one.
    QImage GetDragPicture(int width, int height) override;

    // ---- the node renderer
    // Base; a renderer taken off its parent lets go of the node's listeners. The footprint is recomputed.
    void SetParentRenderer(const IQZMapNodeRendererPtr& parent) override;
    // Base; the preview fades out when the menu opens or closes.
    void ShowMenu(bool show, TQZMapNodeMenuCallback callback) override;
    // The modify-camera dialog for this node on the view's map.
    void ShowProperties() override;
    // Base; an activated view applies the node's settings, a deactivated one the off settings (no video).
    void SetFlag(int32_t value, bool toChildren) override;
    // The overlay pass: the tracker's figures, unless the node is in its calibration view.
    void Refresh() override;
    // The position from the parent's calibration always; the model and caption not while the view looks
    // through this camera.
    HRESULT RenderModel(TQZDirectX* device) override;

    // Recomputes the footprint now; FootprintValid.
    bool UpdateFootprint();
    // The map point on the ground seen at imagePoint of an image of imageSize; false without a valid
    // footprint, when the ray points upwards or misses the ground.
    bool PickGroundPoint(const D3DXVECTOR2& imageSize, const D3DXVECTOR2& imagePoint, D3DXVECTOR3& mapPoint);
    // The menu actions: the camera's video adjustment dialog; the calibration (a fixed camera enters the map
    // view's camera-calibration view; the PTZ kind opens its wizard).
    void ShowVideoAdjustment();
    virtual void Calibrate();

    // ---- the video subscription, shared by the preview, the projection and the calibration view
    // The settings' wish for video (projected image or tracker, not overridden) takes or releases one hold;
    // the tracker setting makes or drops the tracker projector and switches the tracker data of the stream.
    void ApplySettings(const TQZMapCameraSettings& settings);
    // The off settings, then the node's listeners are let go (the renderer leaves the tree).
    void DisableProjection();
    // One more holder; the first opens the live stream named SubscriberName (when the camera exists).
    void SubscribeVideo();
    // One holder less; the last one (or force) closes the stream and lets go of the video texture.
    void UnsubscribeVideo(bool force);
    void BeginCalibrationView();
    void EndCalibrationView();
    // The map view drew a frame with (inView: some of the projected footprint inside its frustum) or without
    // this camera: the projection's wish takes or lets go of its hold.
    void SetProjectionInView(bool inView);
    bool IsProjectionInView() const { return ProjectionInView; }
    // Whether a picture of the camera is drawn now (the projection in view, the preview, the calibration
    // view): only then does an arriving frame ask the view for a redraw.
    bool IsPictureShown() const;
    int32_t GetSubscribeCount() const { return SubscribeCount; }
    const std::string& GetSubscriberName() const { return SubscriberName; }
    // Replaces the preview's 250 ms timer (tests; nil: a single-shot QTimer made when first needed).
    void SetPreviewTimer(IQZCallTimerPtr timer) { PreviewTimer = std::move(timer); }
    // The millisecond tick the preview's fades count their start delay on (nil: the system's).
    void SetPreviewTickSource(TQZSlideShowAnimator::TTickSource source) { PreviewTicks = source; }
    // The preview's state: waiting for its timer, holding the video, fading, faded out; its colour.
    bool IsPreviewWaiting() const { return PreviewTimer && PreviewTimer->IsRunning(); }
    bool IsPreviewSubscribed() const { return PreviewSubscribed; }
    bool IsPreviewFadingOut() const { return PreviewFadingOut; }
    bool IsPreviewHidden() const { return PreviewHidden; }
    bool IsPreviewAnimating() const { return PreviewAnimator != nullptr; }
    bool IsWaitingForFirstFrame() const { return WaitingForFirstFrame; }
    uint32_t GetPreviewColour() const { return PreviewColour; }
    // A frame's picture size (delivery thread): the node takes it; a change marks the footprint.
    void TakeFrameSize(int32_t width, int32_t height);
    // The line sink of "subscible"/"unsubscible" (nil: the debugger output); set before the video is held.
    void SetDebugLineSink(std::function<void(const std::string&)> sink) { DebugLineSink = std::move(sink); }

    // ---- live pictures
    // The frame callback the stream gets: it holds the destruction guard (never the renderer), so a frame
    // delivered during or after destruction does nothing.
    TQZVideoFrameHandler MakeFrameHandler();
    // The last decoded picture (any thread); nil before the first one.
    IQZImagePtr GetVideoImage() const;
    // UI thread: the slot's picture into the video texture (made, or made anew at a new size, on the device);
    // false when no picture waited.
    bool TakeVideoPicture(TQZDirectX* device);
    // The video texture of the resource table (-1 = none) and its size.
    int GetVideoTexture() const { return VideoTexture; }
    int32_t GetTextureWidth() const { return TextureWidth; }
    int32_t GetTextureHeight() const { return TextureHeight; }
    // How often the texture was (re)created, and pictures replaced in the slot before the UI took them.
    int32_t GetTextureCreations() const { return TextureCreations; }
    uint64_t GetDroppedPictures() const;

    // ---- tracker
    // The projector while the tracker is shown; the figure under the mouse when the footprint is valid.
    IQZMapCameraTrackerProjectorPtr GetTrackerProjector() const { return TrackerProjector; }
    IQZMapFigurePtr GetSelectedFigure() const;
    // A ground click with a figure under the mouse: the figure is followed (true); false without one.
    bool TargetSelectedFigure(const D3DXVECTOR3& point) override;

    // For the view and tests.
    const TQZMapCameraFootprint& GetFootprint() const { return Footprint; }
    TQZFootprintBatchResult GetLastBatchResult() const { return LastBatchResult; }
    void MarkDirty() { *Dirty = true; }
    // A change was reported that the next frame takes into the footprint.
    bool IsMarkedDirty() const { return *Dirty; }

  protected:
    friend class TQZMapNodeRenderer;
    TQZMapNodeCameraRenderer(IQZMapNodeRendererHostPtr view, TQZMapNodePtr node);
    void AfterCreate() override;
    void OnHotEnter() override;
    void OnHotLeave() override;
    // Whether this renderer shows a footprint at all (the PTZ renderer asks its node).
    virtual bool ShowsFootprint() const { return true; }
    // The frame drew the camera without it (IQZMapCameraRendererFrame).
    void LeftView() override { SetProjectionInView(false); }

  private:
    // A line to the debug line sink, else to the debugger output.
    void DebugLine(const std::string& text) const;
    void BatchFootprint(std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                        std::vector<TQZMapVertex>& lines, int32_t& lineCount);
    // Some of the footprint inside the host's frustum.
    bool FootprintInView();
    // Takes or lets go of the projection's hold: the tracker's with AutoTrack, else the picture's or the
    // tracker's while in view.
    void UpdateProjectionHold();
    void RemoveNodeListeners();
    void StartPreview();
    void FadeOutPreview();
    void FinishFadeOut();
    void ReleaseVideoTexture();
    // The footprint's fill with a texture projected from the camera: alpha from the vertex colour (the live
    // picture) or from the stage as it is (the override texture).
    HRESULT RenderProjected(TQZDirectX* device, int texture, uint8_t alpha, bool diffuseAlpha);
    HRESULT Render3DPreview(TQZDirectX* device);
    void SetTrackerProjector(IQZMapCameraTrackerProjectorPtr projector);
    // Under FrameGuard's lock, not destroying.
    void OnFrame(const IQZVideoFramePtr& frame);
    // The size a frame's picture has at a scale-down without decoding it (delivery thread, under the frame
    // lock).
    QSize UndecodedPictureSize(int32_t width, int32_t height, int32_t scaleDown) const;

    TQZMapCameraFootprint Footprint;
    // Shared with the node's listeners, which may outlive the renderer by a call in progress on another
    // thread.
    std::shared_ptr<std::atomic<bool>> Dirty = std::make_shared<std::atomic<bool>>(true);
    TQZFootprintBatchResult LastBatchResult = fbrNone;
    int64_t NodeListener = 0, SettingsListener = 0, ApplySettingsListener = 0;

    // Guards the frame callback against destruction; shared with the callback, which may outlive the
    // renderer. InvalidatePosted: a redraw of the view is on its way to the UI thread (one at a time).
    struct TFrameGuard {
        std::mutex Lock;
        bool Destroying = false;
        std::atomic<bool> InvalidatePosted{false};
    };
    std::shared_ptr<TFrameGuard> FrameGuard = std::make_shared<TFrameGuard>();
    // The one-picture slot between the delivery thread and the UI thread, and the last picture and image.
    mutable std::mutex SlotLock;
    QImage PendingPicture, LastPicture;
    // The size of the last decoded picture and the frame size and scale-down it was decoded from: the size a
    // picture that is not decoded is given (decoders round odd sizes their own way).
    struct TDecodedSize {
        int32_t FrameWidth = 0, FrameHeight = 0, ScaleDown = 0;
        QSize Picture;
    } DecodedSize;
    IQZImagePtr VideoImage;
    uint64_t DroppedPictures = 0;
    // The map view as itself (nil for other hosts): its instance number and redraws.
    std::weak_ptr<TQZMapRenderer> View;

    int VideoTexture = -1;
    int32_t TextureWidth = 0, TextureHeight = 0, TextureCreations = 0;

    IQZCallTimerPtr PreviewTimer;
    TQZSlideShowAnimator::TTickSource PreviewTicks = nullptr;
    std::function<void(const std::string&)> DebugLineSink;
    std::shared_ptr<TQZSlideShowAnimator> PreviewAnimator;
    uint32_t PreviewColour = kMapPreviewInitialColour;
    bool PreviewSelected = false, PreviewFadingOut = false, PreviewSubscribed = false, PreviewHidden = false;
    // Written by the frame callback.
    std::atomic<bool> WaitingForFirstFrame{false};
    int32_t SubscribeCount = 0;
    TGUID SubscribedSiteID{}, SubscribedCameraID{};
    // VideoWanted: the projection's hold is taken. ImageWanted and TrackerWanted: what the settings ask for.
    // ProjectionInView: the last frame with the camera had its footprint in view (always, on hosts other
    // than the map view, which draw without telling).
    bool VideoWanted = false, ImageWanted = false, TrackerWanted = false, AutoTrackWanted = false,
         ProjectionInView = false;
    // The projection's picture, the preview's is drawn (read by the frame callback).
    std::atomic<bool> ProjectionShown{false}, PreviewShown{false};
    std::string SubscriberName;
    // Written on the UI thread under FrameGuard's lock (the frame callback reads it under that lock).
    IQZMapCameraTrackerProjectorPtr TrackerProjector;
};
using TQZMapNodeCameraRendererPtr = std::shared_ptr<TQZMapNodeCameraRenderer>;

class TQZMapNodePTZCameraRenderer : public TQZMapNodeCameraRenderer {
  public:
    TQZMapNodePTZCameraPtr GetPTZNode() const;
    // The circle's radius in map units when it is drawn: a positive viewing distance, the node in its
    // calibration view or the distance shown, not displayed as non-PTZ, and a current picture of the parent.
    bool GetViewDistanceCircle(double& radius) const;
    // The flat circle at the node's position, filled with PTZDistanceColor at alpha 0x40 and bordered by the
    // colour with each channel halved (the footprint's colours); nothing when it is not drawn.
    HRESULT RenderViewDistanceCircle(TQZDirectX* device) override;
    // The PTZ calibration wizard for this renderer, once installed.
    void Calibrate() override;

    // Displayed as non-PTZ: as the camera renderer; otherwise the model and caption do not turn with the
    // camera (the world matrix without rotation), and neither does the pick box.
    HRESULT RenderModel(TQZDirectX* device) override;
    bool HitTest(QPoint point, D3DXVECTOR3& hit) override;

    // ---- following a tracked figure
    // The node's IsFollowing (false without a node).
    bool IsFollowing() const;
    // The node follows the figure (nil: stops, see the node); with a figure, its position reports steer the
    // camera through OnFigurePosition.
    void FollowFigure(const IQZMapFigurePtr& figure, const D3DXVECTOR3& point, double size);
    // A followed figure's report (any thread): one follow step, turning the camera only when the figure comes
    // near the edge of the view (or always with InstantlyRotatePTZ).
    void OnFigurePosition(const D3DXVECTOR3& point, double size);
    // The figure lies farther from the line through the footprint's first outline segment (in X and Z) than
    // RotationSensitivity x size: only the zoom follows it. False without a footprint.
    bool FollowsByZoomOnly(const D3DXVECTOR3& point, double size) const;
    // Base, then the edge the reports measure against is taken from the footprint.
    void AddFootprintToBatch(std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                             std::vector<TQZMapVertex>& lines, int32_t& lineCount) override;
    ~TQZMapNodePTZCameraRenderer() override;

  protected:
    friend class TQZMapNodeRenderer;
    using TQZMapNodeCameraRenderer::TQZMapNodeCameraRenderer;
    bool ShowsFootprint() const override;

  private:
    // What a figure's report reads, shared with the position callback (which may outlive the renderer and
    // runs on the video thread): the footprint's first outline segment and the node while the renderer is.
    struct TFollowEdge {
        std::mutex Lock;
        bool Valid = false;
        D3DXVECTOR3 A{0, 0, 0}, B{0, 0, 0};
        TQZMapNodePTZCamera* Node = nullptr;
    };
    static bool ZoomOnly(const TFollowEdge& edge, const D3DXVECTOR3& point, double size, int32_t sensitivity);
    static void FigureReport(TFollowEdge& edge, const D3DXVECTOR3& point, double size);
    std::shared_ptr<TFollowEdge> FollowEdge = std::make_shared<TFollowEdge>();
};

// The alpha (0 .. 255) the live image is projected with for an Opacity setting: (130 - Opacity) / 100,
// clamped to [0, 1] (a node never edited stores 0), times 255, rounded.
uint8_t ProjectionAlpha(int32_t opacity);

// The renderer's object is a PTZ camera node renderer / the node is a PTZ camera node.
bool IsMapNodePTZCameraRenderer(const IQZMapNodeRendererPtr& renderer);

bool IsMapNodePTZCamera(const TQZMapNodePtr& node);
