#pragma once
// The renderer of a camera node on the map view: the camera's model and caption (the base renderer) and its
// view footprint, handed to the view's batch of all footprints (`AddFootprintToBatch`, drawn in two calls).
// The footprint is recomputed while dirty: after the node or its settings change (the node's listeners),
// after a new parent, and at every frame while no footprint could be made. The radial menu gets the items
// "videoadj" (the camera's video adjustment dialog) and "calib" (disabled unless the view edits).
//
// The PTZ variant shows its footprint only while the camera reports its position and can show it, and draws
// the viewing-distance circle of its calibration.
//
// UI thread of the map view; the dirty mark may come from any thread (a PTZ position report).
#include <QImage>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "maps/nodes/QZMapCameraFootprint.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/view/QZMapNodeRenderer.h"
#include "maps/view/QZMapRenderer.h"
#include "uikit/QZCallTimer.h"
#include "video/core/QZVideoFrame.h"

// The menu items' texture indexes in the map view's texture table.
constexpr uint8_t kMapTextureVideoAdjust = 16, kMapTextureCalibrate = 29;
// How long a camera stays selected before its preview subscribes to the video.
constexpr int32_t kMapPreviewDelayMs = 250;
// The settings dialog code of the camera's video adjustment.
constexpr uint8_t kCameraVideoAdjustDialog = 3;

class TQZMapNodeCameraRenderer : public TQZMapNodeRenderer, public IQZMapCameraRendererFrame {
  public:
    ~TQZMapNodeCameraRenderer() override;

    TQZMapNodeCameraPtr GetCameraNode() const;

    // ---- IQZMapCameraRendererFrame
    // Recomputes the footprint when dirty and appends it when it is shown plainly (the projected kinds are
    // not drawn yet).
    void AddFootprintToBatch(std::vector<TQZMapVertex>& triangles, int32_t& triangleCount,
                             std::vector<TQZMapVertex>& lines, int32_t& lineCount) override;
    bool IsPreviewVisible() override { return false; }
    HRESULT RenderPreview(TQZDirectX*) override { return qzgl::D3D_OK; }
    QImage GetDragPicture(int, int) override { return {}; }

    // ---- the node renderer
    // Base; a renderer taken off its parent lets go of the node's listeners. The footprint is recomputed.
    void SetParentRenderer(const IQZMapNodeRendererPtr& parent) override;
    // Base; the preview fades out when the menu opens or closes.
    void ShowMenu(bool show, TQZMapNodeMenuCallback callback) override;
    // The camera dialog's modify form (SetModifyMapCameraProc); nothing until it is installed.
    void ShowProperties() override;

    // Recomputes the footprint now; FootprintValid.
    bool UpdateFootprint();
    // The map point on the ground seen at imagePoint of an image of imageSize; false without a valid
    // footprint, when the ray points upwards or misses the ground.
    bool PickGroundPoint(const D3DXVECTOR2& imageSize, const D3DXVECTOR2& imagePoint, D3DXVECTOR3& mapPoint);
    // The menu actions: the camera's video adjustment dialog; the calibration (nothing yet for either kind).
    void ShowVideoAdjustment();
    virtual void Calibrate();

    // ---- the video subscription, shared by the preview, the projection and the calibration view
    // The settings' wish for video (projected image or tracker, not overridden) takes or releases one hold.
    void ApplySettings(const TQZMapCameraSettings& settings);
    // The off settings, then the node's listeners are let go (the renderer leaves the tree).
    void DisableProjection();
    // One more holder; the first opens the live stream named SubscriberName (when the camera exists).
    void SubscribeVideo();
    // One holder less; the last one (or force) closes the stream.
    void UnsubscribeVideo(bool force);
    void BeginCalibrationView();
    void EndCalibrationView();
    int32_t GetSubscribeCount() const { return SubscribeCount; }
    const std::string& GetSubscriberName() const { return SubscriberName; }
    // Replaces the preview's 250 ms timer (tests; nil: a single-shot QTimer made when first needed).
    void SetPreviewTimer(IQZCallTimerPtr timer) { PreviewTimer = std::move(timer); }
    // The preview's state: waiting for its timer, holding the video, faded out.
    bool IsPreviewWaiting() const { return PreviewTimer && PreviewTimer->IsRunning(); }
    bool IsPreviewSubscribed() const { return PreviewSubscribed; }
    bool IsPreviewHidden() const { return PreviewHidden; }
    // A frame's picture size (delivery thread): the node takes it; a change marks the footprint.
    void TakeFrameSize(int32_t width, int32_t height);
    // The line sink of "subscible"/"unsubscible" (nil: the debugger output).
    static void SetDebugLineSink(std::function<void(const std::string&)> sink);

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

  private:
    void RemoveNodeListeners();
    void StartPreview();
    void FadeOutPreview();
    void FinishFadeOut();
    // Under FrameGuard's lock, not destroying.
    void OnFrame(const IQZVideoFramePtr& frame);

    TQZMapCameraFootprint Footprint;
    // Shared with the node's listeners, which may outlive the renderer by a call in progress on another thread.
    std::shared_ptr<std::atomic<bool>> Dirty = std::make_shared<std::atomic<bool>>(true);
    TQZFootprintBatchResult LastBatchResult = fbrNone;
    int64_t NodeListener = 0, SettingsListener = 0, ApplySettingsListener = 0;

    // Guards the frame callback against destruction; shared with the callback, which may outlive the renderer.
    struct TFrameGuard {
        std::mutex Lock;
        bool Destroying = false;
    };
    std::shared_ptr<TFrameGuard> FrameGuard = std::make_shared<TFrameGuard>();
    IQZCallTimerPtr PreviewTimer;
    bool PreviewSelected = false, PreviewFadingOut = false, PreviewSubscribed = false, PreviewHidden = false;
    // Written by the frame callback.
    std::atomic<bool> WaitingForFirstFrame{false};
    int32_t SubscribeCount = 0;
    TGUID SubscribedSiteID{}, SubscribedCameraID{};
    bool VideoWanted = false;
    std::string SubscriberName;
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
    void Calibrate() override {}

  protected:
    friend class TQZMapNodeRenderer;
    using TQZMapNodeCameraRenderer::TQZMapNodeCameraRenderer;
    bool ShowsFootprint() const override;
};

// The alpha (0 .. 255) the live image is projected with for an Opacity setting: (130 - Opacity) / 100,
// clamped to [0, 1] (a node never edited stores 0), times 255, rounded.
uint8_t ProjectionAlpha(int32_t opacity);

// The camera's properties dialog, installed by the map dialogs.
using TQZModifyMapCameraProc = std::function<void(
    const IQZMapNodeRendererHostPtr& view, const IQZMapPtr& map, const IQZMapNodeRendererPtr& renderer)>;
void SetModifyMapCameraProc(TQZModifyMapCameraProc proc);

// The renderer's object is a PTZ camera node renderer / the node is a PTZ camera node.
bool IsMapNodePTZCameraRenderer(const IQZMapNodeRendererPtr& renderer);
bool IsMapNodePTZCamera(const TQZMapNodePtr& node);
