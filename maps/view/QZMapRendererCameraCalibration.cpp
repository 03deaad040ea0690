// The map view's camera-calibration view: the view looks through a map camera with the camera's live picture
// laid over it; every frame writes the view's position, direction and field of view into the camera node, so
// the node follows the view live. Apply stores the node on the server, Cancel restores the record saved at
// the start.
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "foundation/QZDebugLog.h"
#include "maps/store/QZMapImageRenderer.h"
#include "maps/view/QZMapRenderUtils.h"
#include "maps/view/QZMapRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZImageShader.h"

using namespace qzgl;

namespace {

constexpr uint32_t kOverlayFrameColour = 0xFF404040, kLivePictureColour = 0xA5FFFFFF,
                   kInvalidCalibrationColour = 0x40FFFFFF;
// The sharpened picture is uploaded at most twice a second.
constexpr int64_t kPictureUploadInterval = 501;
// Marks that no upload has happened. It is tested for equality first, because subtracting it from
// the clock would overflow.
constexpr int64_t kNeverUploaded = std::numeric_limits<int64_t>::min();
constexpr float kSharpenStrength = 0.7f;

// A field of view the view can take: the camera node's when it is a sane angle, else the default.
double UsableFov(double fov) {
    const double pi = std::numbers::pi;
    // Angles from 1 to 130 degrees pass, the range DoMouseZoom also clamps to. Zero, NaN and
    // infinity give 45 degrees, so the projection gets a usable angle.
    return std::isfinite(fov) && fov >= pi / 180 && fov <= 130 * pi / 180 ? fov : pi / 4;
}

TQZRect Offset(const TQZFloatRect& rect, int d) {
    return {int32_t(std::lround(rect.Left)) + d, int32_t(std::lround(rect.Top)) + d,
            int32_t(std::lround(rect.Right)) + d, int32_t(std::lround(rect.Bottom)) + d};
}

} // namespace

// Calling it again for the camera already shown replaces the callback and the two menu flags and
// leaves the view and the saved record untouched. With no camera, or one without a node, just the
// callback and the menu are set.
void TQZMapRenderer::BeginCameraCalibration(const IQZMapCalibratedCameraPtr& camera, bool canApply,
                                            std::function<void()> callback) {
    // A second camera ends the first one's view without applying it.
    if (camera && CalibratedCamera && camera != CalibratedCamera) EndCameraCalibration(false);
    // Has to come after EndCameraCalibration, which clears the callback.
    CalibrationCallback = std::move(callback);
    IQZMapNodeRendererPtr renderer = camera ? camera->GetRenderer() : nullptr;
    TQZMapNodePtr node = renderer ? renderer->GetNode() : nullptr;
    if (node && !CalibratedCamera) {
        CalibratedCamera = camera;
        LastPictureUpload = kNeverUploaded;
        UploadedWidth = UploadedHeight = 0;
        if (DirectX) {
            CalibrationShader = std::make_unique<TQZImageShader>(DirectX);
            CalibrationShader->AddSharpenShader(0, kSharpenStrength, std::numeric_limits<float>::quiet_NaN());
        }
        // The view's place and mode are noted before ChangeView and SetCamera alter them;
        // EndCameraCalibration goes back to both.
        SaveCameraPosForCurrentNode();
        CalibrationStartViewMode = ViewMode;
        if (ViewMode == 0) ChangeView();
        // Taken before the first frame, since from then on ApplyCameraCalibration overwrites
        // position, rotation and field of view; cancelling loads this record.
        node->SaveNodeData(SavedCameraNodeData);
        // The camera looks down its own -z axis.
        const D3DXVECTOR3 eye = node->GetPosition(), angles = node->GetRotation();
        D3DXMATRIX rotation;
        D3DXMatrixRotationYawPitchRoll(&rotation, angles.y, angles.x, angles.z);
        D3DXVECTOR3 direction;
        // The length of 100 just places the look-at point along the line of sight. A rotation of
        // zero looks towards (0, 0, -100).
        D3DXVec3TransformCoord(&direction, D3DXVECTOR3{0, 0, -100}, rotation);
        SetCamera(eye, eye + direction);
        Camera.SetPerspective(float(UsableFov(camera->GetRenderFov())),
                              ViewRect.Width / std::max(1.0f, ViewRect.Height), float(NearPlane),
                              float(FarPlane));
        // Must come before the menu changes to the calib group, as the flag reaches just the group
        // being shown.
        SetMenuItemDisabled("view", true);
        if (HoverRenderer) HoverRenderer->ShowMenu(false, nullptr);
        HoverRenderer = nullptr;
        camera->BeginCalibrationView();
        SetCalibrationViewActive(true);
    }
    SetMenuGroup("calib");
    SetMenuItemDisabled("calibok", !canApply);
    SetMenuItemDisabled("calibfalse", !canApply);
    Invalidate();
}

// With no camera in calibration it still clears the callback and resets the menu group.
void TQZMapRenderer::EndCameraCalibration(bool apply) {
    CalibrationCallback = nullptr;
    TQZMapNodePtr updated;
    bool ended = false;
    if (IQZMapCalibratedCameraPtr camera = CalibratedCamera) {
        ended = true;
        IQZMapNodeRendererPtr renderer = camera->GetRenderer();
        TQZMapNodePtr node = renderer ? renderer->GetNode() : nullptr;
        camera->EndCalibrationView();
        if (apply) {
            // Needs CalibratedCamera, so that field is cleared further down and not before; the
            // local copy serves the steps in between.
            ApplyCameraCalibration();
            // The picture size the camera was aligned with goes with the node from now on.
            camera->SetStoreImageSize(true);
            updated = node;
        } else if (node && SavedCameraNodeData) {
            node->LoadNodeData(SavedCameraNodeData);
        }
        CalibratedCamera = nullptr;
        SavedCameraNodeData = nullptr;
        SetCalibrationViewActive(false);
        // The mode goes back first, because switching can move the camera; a position loaded
        // earlier could be altered by it.
        if (ViewMode != CalibrationStartViewMode) ChangeView();
        LoadCameraPosForCurrentNode();
        ApplyProjection();
        AimLights();
        CalibrationShader.reset();
    }
    SetMenuGroup("");
    // Only the items of the shown group take the flag.
    if (ended) SetMenuItemDisabled("view", false);
    Invalidate();
    // Last, so that a refused update leaves the view as it should be.
    if (updated && Map) Map->UpdateNode(updated);
}

TQZFloatRect TQZMapRenderer::CalcOverlayRect() {
    int32_t width = 0, height = 0;
    if (CalibratedCamera) CalibratedCamera->GetImageSize(width, height);
    const double ratio = width > 0 && height > 0 ? double(width) / double(height) : 4.0 / 3.0;
    // Leaves 50 pixels free above and below, or at the sides when the picture would be wider than
    // the view. At 4:3 a view of 1000 by 700 gets 800 by 600; one of 600 by 700 would need a width
    // of 800 and gets 500 by 375.
    double h = ViewRect.Height - 100, w = h * ratio;
    if (w > ViewRect.Width) {
        w = ViewRect.Width - 100;
        h = w / ratio;
    }
    // A view smaller than the margin still gets a picture of one pixel.
    w = std::max(1.0, w), h = std::max(1.0, h);
    const double cx = ViewRect.Left + ViewRect.Width / 2.0, cy = ViewRect.Top + ViewRect.Height / 2.0;
    return TQZFloatRect::Create(float(cx - w / 2), float(cy - h / 2), float(cx + w / 2), float(cy + h / 2));
}

// Writes the view into the camera node, the reverse of the set-up in BeginCameraCalibration.
// Sending the node to the server is left to EndCameraCalibration.
void TQZMapRenderer::ApplyCameraCalibration() {
    if (!CalibratedCamera) return;
    IQZMapNodeRendererPtr renderer = CalibratedCamera->GetRenderer();
    TQZMapNodePtr node = renderer ? renderer->GetNode() : nullptr;
    if (!node) return;
    const TQZFloatRect overlay = CalcOverlayRect();
    const double fov = Camera.GetFOV();
    // The camera's picture covers just the overlay's part of the view's height, so its own angle
    // is worked out from the two heights; the view's full angle goes along as the second value.
    CalibratedCamera->SetFov(CalcFieldOfView(overlay.Height, ViewRect.Height, fov), fov);
    node->SetPosition(GetEyePosition());
    const double pi = std::numbers::pi;
    // The node looks down -z: the half turn in pitch brings that to +z, and the half turn in roll
    // sets the picture upright again. With pitch and yaw at 0 the node gets (pi, 0, pi), which
    // keeps +y as up.
    node->SetRotation({float(Camera.GetPitch() + pi), Camera.GetYaw(), float(pi)});
}

IQZMapImagePtr TQZMapRenderer::CalibratedCameraImage() {
    if (!CalibratedCamera) return nullptr;
    IQZMapNodeRendererPtr renderer = CalibratedCamera->GetRenderer();
    IQZMapNodeRendererPtr parent = renderer ? renderer->GetParentRenderer() : nullptr;
    IQZMapImageRendererPtr image = parent ? parent->GetCurrentImageRenderer(true) : nullptr;
    IQZMapImagePtr picture = image ? image->GetImage() : nullptr;
    // Without a scale the metres mean nothing.
    return picture && picture->GetImageInfo().Valid ? picture : nullptr;
}

// Zero or more sets the altitude, a negative value reads it. Setting moves the eye and leaves the
// look-at point, so the view tilts. A result of 0 can also mean that the map picture has no valid
// scale.
double TQZMapRenderer::GetSetAltitude(double metres) {
    IQZMapImagePtr image = CalibratedCameraImage();
    if (!image) return 0;
    if (metres >= 0) {
        const D3DXVECTOR3 eye = Camera.GetEye();
        const double height = image->MetersToPixels(metres);
        if (!std::isfinite(height)) return 0;
        SetView({eye.x, float(height), eye.z}, Camera.GetLookAt());
        AdaptClipPlanes();
        Invalidate();
        return metres;
    }
    return image->PixelsToMeters(Camera.GetEye().y);
}

void TQZMapRenderer::CameraCalibrationMoved() {
    if (!CalibratedCamera || !CalibrationCallback) return;
    // The callback may end the view.
    std::function<void()> callback = CalibrationCallback;
    callback();
}

std::string TQZMapRenderer::GetCameraCalibrationText() {
    const double fov = CalibratedCamera ? CalibratedCamera->GetRealFov() : 0;
    char text[96];
    std::snprintf(text, sizeof text, "FOV: %0.2f\u00B0 | Altitude: %0.2fm", fov * 180 / std::numbers::pi,
                  GetSetAltitude(-1));
    return text;
}

void TQZMapRenderer::RenderAim(QPoint centre) {
    for (int offset : {-1, 1}) {
        DirectX->DrawHorizontalFadeLine(centre, 50, offset, 64, 0, 0, 32, 128);
        DirectX->DrawVerticalFadeLine(centre, 50, offset, 64, 0, 0, 32, 128);
    }
    DirectX->DrawHorizontalFadeLine(centre, 50, 0, 255, 0, 0, 64, 255);
    DirectX->DrawVerticalFadeLine(centre, 50, 0, 255, 0, 0, 64, 255);
}

void TQZMapRenderer::RenderCalibratingCamera() {
    if (!CalibratedCamera) return;
    TQZGLDevice* gl = DirectX->GetDevice();
    ++Stats.CalibrationOverlays;
    // Puts the device state back on leaving by either path, the early return of the hint included,
    // so that what is drawn next has its depth test and an identity world matrix.
    struct TBack {
        TQZDirectX* Device;
        TQZGLDevice* Gl;
        ~TBack() {
            Device->SetTexture(-1);
            Device->SetAlphaBlending(false);
            Gl->SetRenderState(D3DRS_ZENABLE, 1);
            Gl->SetTransform(D3DTS_WORLD, [] {
                D3DXMATRIX m;
                D3DXMatrixIdentity(&m);
                return m;
            }());
        }
    } back{DirectX, gl};
    gl->SetRenderState(D3DRS_ZENABLE, 0);
    const TQZFloatRect overlay = CalcOverlayRect();
    if (CalibrationHint) {
        const TQZRect frame = GetOptimalRect(overlay.ToRect(), 500, 400);
        DirectX->DrawRectangleLines(TQZFloatRect::FromRect(frame), kOverlayFrameColour, false);
        if (CalibHintTexture >= 0) {
            DirectX->SetTexture(CalibHintTexture);
            DirectX->DrawQuad(TQZFloatRect::FromRect(frame).Deflate(5), 0xFFFFFFFF);
            DirectX->SetTexture(-1);
        }
        // The node keeps following the view while the hint takes the picture's place.
        ApplyCameraCalibration();
        return;
    }
    DirectX->DrawRectangleLines(overlay, kOverlayFrameColour, false);
    DirectX->SetAlphaBlending(true);
    if (ShowCameraImage) {
        if (CalibrationEdges) {
            IQZImagePtr image = CalibratedCamera->GetVideoImage();
            if (image && CalibrationShader) {
                const int64_t now = Clock->NowMs();
                // With the last upload at 9600 ms, a frame at 10000 ms reuses the picture and one
                // at 10101 ms uploads the next; the drawing below does not wait for an upload.
                if (LastPictureUpload == kNeverUploaded ||
                    now - LastPictureUpload >= kPictureUploadInterval) {
                    const int32_t width = image->GetDxInPixels(), height = image->GetDyInPixels();
                    if (width != UploadedWidth || height != UploadedHeight) {
                        CalibrationShader->ReCreateResources(QPoint(width, height), false);
                        UploadedWidth = width, UploadedHeight = height;
                    }
                    CalibrationShader->UploadImage(image, true);
                    LastPictureUpload = now;
                    ++Stats.PictureUploads;
                }
                if (CalibrationShader->ResourcesOK) {
                    if (CalibrationShader->UseShader)
                        CalibrationShader->DrawTexture(overlay);
                    else
                        CalibrationShader->StretchToBackBuffer(overlay);
                    ++Stats.LivePictures;
                }
            }
        } else {
            const int texture = CalibratedCamera->GetVideoTexture(DirectX);
            if (texture >= 0) {
                // Translucent: the alpha comes from the diffuse colour alone, then from the texture again.
                struct TStageBack {
                    // The operation is read when the guard is built, before the two changes below,
                    // and both states go back when the block ends.
                    TQZGLDevice* Gl;
                    uint32_t Operation;
                    ~TStageBack() {
                        Gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                        Gl->SetTextureStageState(0, D3DTSS_ALPHAOP, Operation);
                    }
                } stageBack{gl, gl->GetTextureStageState(0, D3DTSS_ALPHAOP)};
                gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
                gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                DirectX->SetTexture(texture);
                // 0xA5 is 165 of 255, so the picture covers the scene by about 65 percent.
                DirectX->DrawQuad(overlay, kLivePictureColour);
                DirectX->SetTexture(-1);
                ++Stats.LivePictures;
            }
            // Makes the sharpened picture upload at once when it is switched on again.
            LastPictureUpload = kNeverUploaded;
        }
    }
    // The node takes the view's pose before the footprint is updated, which would otherwise lag a
    // frame behind.
    ApplyCameraCalibration();
    if (!CalibratedCamera->UpdateFootprint()) {
        ++Stats.InvalidCalibrations;
        if (InvalidCalibrationTexture >= 0) {
            DirectX->SetTexture(InvalidCalibrationTexture);
            DirectX->DrawQuad(TQZFloatRect::FromRect(GetOptimalRect(overlay.ToRect(), 512, 64)),
                              kInvalidCalibrationColour);
            DirectX->SetTexture(-1);
        }
    }
    RenderAim({int(std::lround(overlay.CenterX)), int(std::lround(overlay.CenterY))});
    const std::string text = GetCameraCalibrationText();
    constexpr uint32_t kFormat = DT_CENTER | DT_BOTTOM | DT_SINGLELINE;
    DirectX->DrawText(text, Offset(overlay, -1), kFormat, false, kOverlayFrameColour, 0, 0);
    DirectX->DrawLabel(text, Offset(overlay, 1), kFormat, false);
}
