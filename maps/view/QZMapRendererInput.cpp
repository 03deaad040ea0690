// The map view's input and navigation: the mouse buttons, wheel and keys the view's panel and the main window
// hand over, the camera moves they make (pan, orbit, zoom in 3D and 2D, the camera-calibration view's keys
// and look-around) within the camera bounds, a left click on the ground that turns the nearest able PTZ
// camera to the point, dragging a camera node out of the view, the node actions (move, rotate, scale) and
// the position selection with its feedback in the frame.
#include <QCursor>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "maps/view/QZMapKeys.h"
#include "maps/view/QZMapRenderUtils.h"
#include "maps/view/QZMapRenderer.h"
#include "maps/view/QZMapRendererPrivate.h"
#include "platform/gl/QZGLDevice.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/layouts/QZDragObjects.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"
#include "video/QZDrawUtils.h"

using namespace qzgl;
using qzmapview::Identity;

// ---------------------------------------------------------------------------------------------------------
// Ground clicks and camera drags

IQZMapNodeRendererPtr TQZMapRenderer::FindPTZCameraFor(const D3DXVECTOR3& point, IQZMapPTZTarget** ptz) {
    // The caller's pointer is cleared first, so it is null whenever no camera is found.
    if (ptz) *ptz = nullptr;
    if (!CurrentRenderer) return nullptr;
    IQZMapNodeRendererPtr best;
    double bestDistance = 1.7e308;
    for (int32_t i = 0; i < CurrentRenderer->GetChildRendererCount(); ++i) {
        IQZMapNodeRendererPtr child = CurrentRenderer->GetChildRenderer(i);
        TQZMapNodePtr node = child ? child->GetNode() : nullptr;
        if (!node || node->GetNodeType() != mntCamera || !node->IsPTZCamera()) continue;
        auto* target = dynamic_cast<IQZMapPTZTarget*>(node.get());
        if (!target) continue;
        const double distance = target->GetDistanceInMeters(point);
        // Written as negations so that a distance that is not a number is refused too, along with
        // 0 and less. The checks after it are then asked just of a camera nearer than the best so
        // far.
        if (!(distance > 0) || !(distance < bestDistance)) continue;
        if (!target->GetHasPTZPosition() || !target->CanShowFootprint() || target->GetCalibrationView())
            continue;
        best = child, bestDistance = distance;
        if (ptz) *ptz = target;
    }
    return best;
}

void TQZMapRenderer::RotatePTZToPoint(const D3DXVECTOR3& point) {
    IQZMapPTZTarget* target = nullptr;
    IQZMapNodeRendererPtr renderer = FindPTZCameraFor(point, &target);
    if (!renderer || !target) return;
    // A click that hits a figure in a camera's frame belongs to that figure, and a camera
    // following a target on its own is not pulled away from it.
    if (CheckSelectionAvailable(point)) return;
    if (target->IsAutoTrackFollowing()) return;
    target->LookAtPoint(point, false, 0);
    StartClickCircle(point);
}

bool TQZMapRenderer::CheckSelectionAvailable(const D3DXVECTOR3& point) {
    if (!CurrentRenderer) return false;
    for (int32_t i = 0; i < CurrentRenderer->GetChildRendererCount(); ++i) {
        IQZMapNodeRendererPtr child = CurrentRenderer->GetChildRenderer(i);
        auto* frame = dynamic_cast<IQZMapCameraRendererFrame*>(child.get());
        if (frame && frame->TargetSelectedFigure(point)) return true;
    }
    return false;
}

void TQZMapRenderer::DoRotatePTZToSelectedPoint() {
    D3DXVECTOR3 point;
    if (GetMouseGroundPoint(point)) RotatePTZToPoint(point);
}

// Starts a drag with the picture at hand. If the camera's frame has none, one is requested and
// handed to the drag object when it arrives; with begin false the drag is set up but not started.
// False comes back when the node is no camera or the camera is unknown.
bool TQZMapRenderer::StartCameraDrag(const IQZMapNodeRendererPtr& renderer, bool begin) {
    if (!renderer || !DisplayDragObject) return false;
    TQZMapNodePtr node = renderer->GetNode();
    if (!node || node->GetNodeType() != mntCamera) return false;
    const TGUID cameraID = node->GetCameraID();
    TQZClientCameraMgrPtr registry = ClientCameraMgr();
    TQZBaseClientCameraPtr camera = registry ? registry->GetCamera(cameraID) : nullptr;
    if (!camera) return false;
    QImage picture;
    if (auto* frame = dynamic_cast<IQZMapCameraRendererFrame*>(renderer.get()))
        picture = frame->GetDragPicture(100, 75);
    DragCameraID = cameraID;
    if (picture.isNull()) {
        std::weak_ptr<TQZMapRenderer> self = weak_from_this();
        TQZImageReceiveEvent event;
        event.Object = this;
        event.Procedure = "TQZMapRenderer.DragImageArrived";
        event.Call = [self](TQZGetImageThread*, const TGUID& id, const QImage& image) {
            auto view = self.lock();
            // The picture may arrive after the view is gone, the drag has ended or another camera
            // is being dragged; in these cases it is dropped.
            if (view && view->DragActive && view->DragCameraID == id && !image.isNull() && DisplayDragObject)
                DisplayDragObject->SnapshotArrived(id, image.copy());
        };
        registry->RequestImage(camera->GetSiteID(), cameraID, 100, 75, event);
    }
    auto item = std::make_unique<TQZDisplayCameraItem>(camera, nullptr);
    item->FromMap = true;
    DisplayDragObject->SetCamera(Panel, std::move(item), picture, 0, nullptr, nullptr);
    DragActive = true;
    // The handler and DragActive are in place before BeginDrag, so an end that comes during that
    // call is not missed.
    DisplayDragObject->AddFinishHandler(DragFinishHandler<&TQZMapRenderer::OnCameraDragFinished>(this));
    renderer->SetHot(false);
    if (begin) DisplayDragObject->BeginDrag(Panel);
    return true;
}

// Takes the handler off at the end of a drag, since StartCameraDrag adds it anew. An accepted drop
// needs nothing more; a refused one also cancels the outstanding picture request and resets the
// cursor.
void TQZMapRenderer::OnCameraDragFinished(bool accepted) {
    if (DisplayDragObject)
        DisplayDragObject->RemoveFinishHandler(
            DragFinishHandler<&TQZMapRenderer::OnCameraDragFinished>(this));
    DragActive = false;
    if (accepted) return;
    if (DisplayDragObject)
        DisplayDragObject->DropNotAccepted([](const TGUID& cameraID) {
            if (TQZClientCameraMgrPtr registry = ClientCameraMgr()) registry->CancelImageRequest(cameraID);
        });
    if (Panel) Panel->unsetCursor();
}

// ---------------------------------------------------------------------------------------------------------
// Input and navigation

namespace {

// Stands for no possible click. HandleMouseUp compares x with it before subtracting: 100 minus
// this value does not fit an int.
constexpr int kNoClick = -2147483647;

bool InsideRect(const TQZFloatRect& r, QPoint p) {
    return p.x() > r.Left && p.x() < r.Left + r.Width && p.y() > r.Top && p.y() < r.Top + r.Height;
}

// v rotated about the unit axis by angle (right-handed, as the view's matrices turn).
D3DXVECTOR3 RotateAbout(const D3DXVECTOR3& v, D3DXVECTOR3 axis, float angle) {
    const float length = D3DXVec3Length(axis);
    if (length <= 0) return v;
    axis = axis * (1 / length);
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, axis, v);
    const float c = std::cos(angle), s = std::sin(angle);
    // The part of v along the axis stays and the rest turns: (1, 0, 0) about y by 90 degrees gives
    // (0, 0, -1).
    return v * c + cross * s + axis * (D3DXVec3Dot(axis, v) * (1 - c));
}

// The pitch of a view in degrees (0 horizontal, 90 straight down).
double PitchDegrees(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) {
    const D3DXVECTOR3 d = lookAt - eye;
    const double horizontal = std::hypot(double(d.x), double(d.z));
    // An eye at (0, 10, 0) looking at (10, 0, 0) gives 45, and looking up gives negative values.
    // Straight down, with no horizontal distance, atan2 still answers with 90.
    return std::atan2(-double(d.y), horizontal) * 180 / std::numbers::pi;
}

} // namespace

bool TQZMapRenderer::SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt) {
    Camera.SetView(eye, lookAt);
    AimLights();
    return true;
}

void TQZMapRenderer::CheckCameraBounds(D3DXVECTOR3& eye, D3DXVECTOR3& lookAt, bool& allowed) {
    allowed = true;
    // Half the longer side of the picture in world units, at 0.1 per pixel: 2000 pixels give 100.
    // In 3D the eye may then go to 200 in x and z and up to 400, in 2D to 100 in x and z. Without
    // a picture the half side is 500.
    const float a = MapImageWidth > 0 || MapImageHeight > 0
                        ? float(std::max(MapImageWidth, MapImageHeight)) / 10 / 2
                        : 500.0f;
    if (ViewMode != 0) {
        const D3DXVECTOR3 before = eye;
        eye.x = std::clamp(eye.x, -2 * a, 2 * a);
        eye.z = std::clamp(eye.z, -2 * a, 2 * a);
        eye.y = std::clamp(eye.y, 0.01f, 4 * a);
        // A clamped eye with the proposed look-at point would swing the view round, so the present
        // look-at point is kept.
        if (before.x != eye.x || before.y != eye.y || before.z != eye.z) lookAt = Camera.GetLookAt();
    } else {
        if (eye.x < -a || eye.x > a) {
            eye.x = std::clamp(eye.x, -a, a);
            lookAt.x = eye.x;
        }
        if (eye.z < -a || eye.z > a) {
            eye.z = std::clamp(eye.z, -a, a);
            // Moves the look-at point along with the eye, keeping the small offset in z that the
            // top view needs for its view matrix.
            lookAt.z = eye.z + 0.001f;
        }
    }
}

void TQZMapRenderer::SetCalibrationViewActive(bool active) {
    // The flag goes first, because AdaptClipPlanes does nothing without it.
    CalibrationView = active;
    if (active)
        AdaptClipPlanes();
    else
        ResetProjection();
}

void TQZMapRenderer::AdaptClipPlanes() {
    if (!CalibrationView) return;
    // A low eye needs a near plane close enough not to cut off the ground before it, and the far
    // plane comes in as well to keep depth precision: at height 0.5 the planes are 0.001 and 50,
    // at 10 they are 0.1 and 3000. A move that changes the height has to call this again.
    const float h = Camera.GetEye().y;
    if (h < 1)
        SetClipPlanes(0.001, 50);
    else if (h < 2)
        SetClipPlanes(0.01, 100);
    else
        SetClipPlanes(0.1, 3000);
}

// Both mouse points are cast onto the ground y = 0, and the way between the hits is returned
// negated, so that moving the camera by it makes the ground follow the mouse. Hits at x = 0 and
// then x = 3 give -3.
bool TQZMapRenderer::GetMouseOffset3D(QPoint from, QPoint to, D3DXVECTOR3& offset) {
    D3DXPLANE ground;
    D3DXPlaneFromPointNormal(&ground, {0, 0, 0}, {0, 1, 0});
    D3DXVECTOR3 hits[2];
    const QPoint points[2] = {from, to};
    for (int i = 0; i < 2; ++i) {
        D3DXVECTOR3 origin, direction;
        GetRay(points[i].x(), points[i].y(), origin, direction, Identity());
        // A ray along the ground meets it nowhere (or far behind the view).
        if (std::fabs(direction.y) <= 1e-6f * D3DXVec3Length(direction)) return false;
        if (!D3DXPlaneIntersectLine(&hits[i], ground, origin, origin + direction)) return false;
        if (!std::isfinite(hits[i].x) || !std::isfinite(hits[i].z)) return false;
    }
    offset = hits[1] - hits[0];
    const float length = D3DXVec3Length(offset);
    // Near the horizon a pixel can span a huge stretch of ground; one step is cut to 10 units.
    if (length > 10) offset = offset * (10 / length);
    offset = offset * -1.0f;
    return true;
}

void TQZMapRenderer::DoMouseTranslate(QPoint from, QPoint to) {
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt();
    if (CalibrationView) {
        const D3DXVECTOR3 step{0, float(to.y() - from.y()) / 100, 0};
        // A drag of 50 pixels down lifts the view by 0.5. A step that would take the eye from
        // above the ground to below it is dropped whole.
        if (eye.y > 0 && eye.y + step.y < 0) return;
        SetView(eye + step, lookAt + step);
        AdaptClipPlanes();
        CameraCalibrationMoved();
        return;
    }
    D3DXVECTOR3 offset;
    if (!GetMouseOffset3D(from, to, offset)) return;
    SetView(eye + offset, lookAt + offset);
}

void TQZMapRenderer::DoMouseRotate(QPoint from, QPoint to) {
    const float dx = float(from.x() - to.x()), dy = float(from.y() - to.y());
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt(), dir = lookAt - eye;
    // The horizontal axis square to the line of sight; the pitch turns about it and the yaw about
    // the vertical.
    const D3DXVECTOR3 right{-dir.z, 0, dir.x};
    if (CalibrationView) {
        const double fov = Camera.GetFOV(), pi = std::numbers::pi;
        // Pixels per radian: 150 from 60 degrees up, and more as the angle narrows, about 1059 at
        // 30 degrees, so that a zoomed-in view turns more finely.
        const double k = fov >= pi / 3 ? 150 : (1 - fov / (pi / 3 - pi / 180)) * 1850 + 150;
        D3DXVECTOR3 v = RotateAbout(lookAt - eye, right, float(dy / k));
        v = RotateAbout(v, {0, 1, 0}, float(-dx / k));
        if (PitchDegrees(eye, eye + v) > 89.5 || PitchDegrees(eye, eye + v) < -89.5) return;
        SetView(eye, eye + v);
        return;
    }
    // Outside the calibration view the eye circles the look-at point, and 100 pixels are one
    // radian. Beyond 5 to 87 degrees, or with the eye below 1, the move is dropped and the view
    // stays.
    D3DXVECTOR3 v = RotateAbout(eye - lookAt, right, dy / 100);
    v = RotateAbout(v, {0, 1, 0}, -dx / 100);
    const D3DXVECTOR3 newEye = lookAt + v;
    const double pitch = PitchDegrees(newEye, lookAt);
    if (pitch < 5 || pitch > 87 || newEye.y < 1) return;
    SetView(newEye, lookAt);
}

void TQZMapRenderer::RotateCamera(float yaw, float pitch) {
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt(), dir = lookAt - eye;
    D3DXVECTOR3 v = RotateAbout(eye - lookAt, {-dir.z, 0, dir.x}, pitch);
    v = RotateAbout(v, {0, 1, 0}, -yaw);
    const double p = PitchDegrees(lookAt + v, lookAt);
    if (p < 5 || p > 89) return;
    SetView(lookAt + v, lookAt);
}

void TQZMapRenderer::DoMouseZoom(int wheelDelta, QPoint from, QPoint to, bool limits, double minDistance,
                                 double maxDistance) {
    const double pi = std::numbers::pi;
    if (CalibrationView) {
        double fov = Camera.GetFOV();
        if (wheelDelta != 0) {
            // One wheel message changes the angle by 1 / k radians whatever its size: at 15
            // degrees k is 1380, about 0.04 degrees a step, and from 30 degrees up it is 300,
            // about 0.19.
            const double k = fov < pi / 6 ? (1 - fov / (pi - pi / 6)) * 1200 + 300 : 300;
            fov -= (wheelDelta > 0 ? 1 : -1) / k;
        } else {
            const double k = (1 - fov / (pi - pi / 130)) * 300 + 100;
            fov -= (from.y() - to.y()) / k;
        }
        fov = std::clamp(fov, pi / 180, 130 * pi / 180);
        Camera.SetPerspective(float(fov), ViewRect.Width / std::max(1.0f, ViewRect.Height), float(NearPlane),
                              float(FarPlane));
        return;
    }
    const int notches = wheelDelta / 120;
    // Whole notches count: 120 gives 4, 240 gives 8 and less than a notch gives 0, which is why
    // HandleMouseWheel adds up the parts first.
    const double s = (wheelDelta > 0 ? 1 : wheelDelta < 0 ? -1 : 0) * 4 * std::abs(notches);
    if (ViewMode == 0) {
        // The wheel zooms about the pointer: the ground point under it stays there.
        D3DXVECTOR3 before, after;
        const bool anchored = wheelDelta != 0 && GroundPointAt(to, before);
        // The step grows with the zoom, so a notch in adds the same 8 percent at a small scale as
        // at a large one: 10 becomes 10.8.
        const double zoom =
            wheelDelta != 0 ? Zoom + s / (50 / Zoom) : Zoom + (from.y() - to.y()) / (150 / Zoom);
        // Zero would divide the view's size by zero: the zoom keeps a small floor.
        Zoom = std::min(400.0, std::max(0.01, zoom));
        ApplyProjection();
        if (anchored && GroundPointAt(to, after)) {
            // If the ground under the pointer was at x = 20 and is at 18.5 after the zoom, the
            // camera moves by 1.5 to bring 20 back under it.
            const D3DXVECTOR3 shift{before.x - after.x, 0, before.z - after.z};
            SetView(Camera.GetEye() + shift, Camera.GetLookAt() + shift);
        }
        AimLights();
        return;
    }
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt();
    D3DXVECTOR3 newEye;
    if (wheelDelta != 0) {
        // One notch closes 4 percent of the distance: 100 becomes 96. Scaling by the distance
        // slows the approach near the look-at point.
        newEye = eye - (eye - lookAt) * float(s / 100);
    } else {
        D3DXVECTOR3 offset;
        if (!GetMouseOffset3D(from, to, offset)) return;
        const float a = D3DXVec3Length(offset);
        D3DXVECTOR3 n;
        D3DXVec3Normalize(&n, eye - lookAt);
        newEye = from.y() - to.y() >= 1 ? eye - n * a : eye + n * a;
    }
    // With limits the distance has to stay strictly between the two bounds; without them just the
    // ground matters, and the eye must stay above 1.
    if (limits) {
        const double distance = D3DXVec3Length(newEye - lookAt);
        DebugOutput(std::to_string(distance));
        if (!(distance > minDistance && distance < maxDistance)) return;
    } else if (newEye.y <= 1) {
        return;
    }
    SetView(newEye, lookAt);
}

void TQZMapRenderer::DoStrafe(double d) {
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt(), dir = lookAt - eye;
    D3DXVECTOR3 r;
    // The direction is brought to length 1, so the step is d whatever the distance looked at.
    // Looking along +z, a positive d moves to -x.
    D3DXVec3Normalize(&r, {-dir.z, 0, dir.x});
    r = r * float(d);
    SetView(eye + r, lookAt + r);
    AdaptClipPlanes();
}

void TQZMapRenderer::DoZoom(double d) {
    if (ViewMode == 0) {
        Zoom = std::min(400.0, std::max(0.01, Zoom + d / (50 / Zoom)));
        ApplyProjection();
        return;
    }
    const D3DXVECTOR3 eye = Camera.GetEye(), lookAt = Camera.GetLookAt();
    const float distance = D3DXVec3Length(eye - lookAt);
    if (distance <= 0) return;
    // Eye and look-at point move together along the line of sight, so their distance stays, unlike
    // in DoMouseZoom, where the eye alone moves in 3D.
    const D3DXVECTOR3 step = (eye - lookAt) * float(d / distance);
    if (!CalibrationView && eye.y - step.y <= 1) return;
    SetView(eye - step, lookAt - step);
    AdaptClipPlanes();
}

void TQZMapRenderer::DoHeight(double d) {
    const D3DXVECTOR3 up{0, float(d), 0};
    SetView(Camera.GetEye() + up, Camera.GetLookAt() + up);
    AdaptClipPlanes();
}

// ---- node actions and position selection

void TQZMapRenderer::SetNodeAction(uint8_t action) {
    if (action == 0) {
        // Remembered because NodeAction is cleared before the node is stored: ending an action
        // twice then stores the node once.
        const bool wasRunning = NodeAction != 0;
        NodeAction = 0;
        if (wasRunning && HoverRenderer && Map)
            if (TQZMapNodePtr node = HoverRenderer->GetNode()) Map->UpdateNode(node);
        if (Panel) Panel->unsetCursor();
        if (ActionFastMode) {
            ActionFastMode = false;
            EndFastMode();
        }
        Selection = {};
        return;
    }
    if (action > 3) return;
    NodeAction = action;
    // The flag pairs BeginFastMode with one EndFastMode even when one action replaces another
    // without an end in between.
    if (!ActionFastMode) {
        ActionFastMode = true;
        BeginFastMode();
    }
    if (action == 1) {
        TQZMapNodePtr node = HoverRenderer ? HoverRenderer->GetNode() : nullptr;
        if (!node) return;
        const D3DXVECTOR3 position = node->GetPosition();
        D3DXVECTOR3 screen;
        const D3DXMATRIX world = Identity();
        D3DXVec3Project(&screen, position, &Viewport, &Camera.GetProjection(), &Camera.GetView(), &world);
        // The platform may refuse to move the cursor; nothing depends on it.
        if (Panel && std::isfinite(screen.x) && std::isfinite(screen.y))
            QCursor::setPos(Panel->mapToGlobal(QPoint(int(screen.x), int(screen.y))));
        if (Panel) Panel->setCursor(Qt::SizeAllCursor);
        std::weak_ptr<TQZMapRenderer> self = weak_from_this();
        // StartPositionSelection ignores a call while a selection is running, so the old one is
        // cleared first. The selection plane lies at the node's height, which the move therefore
        // keeps, and the click that ends it calls SetNodeAction(0), which stores the node.
        Selection = {};
        StartPositionSelection(
            GUID_NULL,
            [self](const D3DXVECTOR3&) {
                if (auto view = self.lock()) view->SetNodeAction(0);
            },
            position.y);
        return;
    }
    // Rotating and scaling measure from here; a zero ActionPrevious means that no direction has
    // been taken yet.
    ActionStart = GetCursorClientPos();
    ActionPrevious = {0, 0};
}

void TQZMapRenderer::DoNodeActions(QPoint point) {
    TQZMapNodePtr node = HoverRenderer ? HoverRenderer->GetNode() : nullptr;
    if (!node) return;
    if (NodeAction == 1) {
        UpdatePositionSelection(point);
        if (Selection.Valid) node->SetPosition(Selection.Point);
        return;
    }
    const QPoint v = point - ActionStart;
    if (NodeAction == 2) {
        if (ActionPrevious == QPoint(0, 0)) {
            // Within 10 pixels of the start the direction is too rough to turn by; the first point
            // beyond it becomes the reference and turns nothing itself.
            if (std::hypot(double(v.x()), double(v.y())) > 10) ActionPrevious = v;
            return;
        }
        // The node turns by the change since the last move: going from (20, 0) to (0, 20) around
        // the start is a quarter turn.
        const float angle = AngleBetween({float(ActionPrevious.x()), float(ActionPrevious.y())},
                                         {float(v.x()), float(v.y())}, true);
        D3DXVECTOR3 rotation = node->GetRotation();
        rotation.y -= angle;
        node->SetRotation(rotation);
        ActionPrevious = v;
    } else if (NodeAction == 3) {
        // Moving up 50 pixels adds 0.5 to each axis. The start then moves to the mouse, so the
        // next move counts just the new pixels.
        const float step = float(ActionStart.y() - point.y()) / 100;
        node->SetScaling(node->GetScaling() + D3DXVECTOR3{step, step, step});
        ActionStart = point;
    }
}

void TQZMapRenderer::StartPositionSelection(const TGUID& modelID, TPositionSelected callback, double height) {
    // A running selection is not replaced: the second caller's callback is dropped and will not be
    // called.
    if (Selection.InProgress) return;
    Selection = {};
    Selection.ModelID = modelID;
    Selection.Height = height;
    Selection.Callback = std::move(callback);
    Selection.InProgress = true;
}

void TQZMapRenderer::UpdatePositionSelection(QPoint point) {
    D3DXVECTOR3 origin, direction;
    GetRay(point.x(), point.y(), origin, direction, Identity());
    D3DXPLANE plane;
    D3DXPlaneFromPointNormal(&plane, {0, float(Selection.Height), 0}, {0, 1, 0});
    D3DXVECTOR3 hit;
    Selection.Valid = D3DXPlaneIntersectLine(&hit, plane, origin, origin + direction) &&
                      std::isfinite(hit.x) && std::isfinite(hit.z);
    if (Selection.Valid) Selection.Point = hit;
}

bool TQZMapRenderer::CheckPositionSelectionInProgress() {
    if (!Selection.InProgress) return false;
    TPositionSelected callback = std::move(Selection.Callback);
    const D3DXVECTOR3 point = Selection.Point;
    const bool valid = Selection.Valid;
    // Cleared before the callback runs, because that may start a selection of its own or, through
    // SetNodeAction, clear this one.
    Selection = {};
    // Moving a node ends with the click even without a valid point; its callback ignores the
    // point. For other selections a miss ends the choice without a call, and the click is used up
    // all the same.
    if (callback && valid)
        callback(point);
    else if (callback && NodeAction == 1)
        callback(point);
    return true;
}

// The picked point under the mouse while a position is chosen: a green cross on the selection plane, the
// model to be placed standing there, highlighted, and the point in the current node's picture pixels in the
// top-right corner.
void TQZMapRenderer::RenderSelectionProgress() {
    UpdatePositionSelection(GetCursorClientPos());
    if (!Selection.Valid) return;
    TQZGLDevice* gl = DirectX->GetDevice();
    D3DXVECTOR3 point = Selection.Point;
    // Lifts the drawing off the selection plane, where it could flicker against a picture at the
    // same height; the text further down uses the unlifted point.
    point.y += 0.1f;
    {
        TQZMapVertex quad[4];
        CreateMapVertexRect(point, {2, 2}, kMapSelectionCrossColour, quad);
        gl->SetTransform(D3DTS_WORLD, Identity());
        gl->SetFVF(D3DFVF_MAPVERTEX);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        DirectX->SetTexture(GetTexture(kMapCrossTexture));
        gl->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(TQZMapVertex));
        DirectX->SetTexture(-1);
        gl->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        gl->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    }
    if (!IsNullGUID(Selection.ModelID)) {
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, point.x, point.y, point.z);
        AddMesh(Selection.ModelID, world, 1.0f, true);
        RenderMeshes();
    }
    RestoreVertexFormat();
    if (CurrentRenderer) {
        D3DXVECTOR2 pixel{0, 0};
        CurrentRenderer->WorldToImage(Selection.Point, pixel);
        char text[96];
        std::snprintf(text, sizeof text, "%0.2fp x %0.2fp", double(pixel.x), double(pixel.y));
        const TQZRect rect{int32_t(ViewRect.Left), int32_t(ViewRect.Top) + 4, int32_t(ViewRect.Right) - 4,
                           int32_t(ViewRect.Bottom)};
        DirectX->DrawLabel(text, rect, DT_RIGHT | DT_SINGLELINE, true);
    }
}

// ---- mouse

void TQZMapRenderer::HandleMouseDown(int button, QPoint point) {
    // The buttons are 0 left, 1 right and 2 middle. A press goes to the first taker in this order:
    // measuring or fix points, a running selection, the menu, the hovered node, a node action and
    // a building; what is left starts a drag, a node menu or a click.
    if (button < 0 || button > 2) return;
    if (button == 0 && Measure.Mode == kMapCalibMeasure && InsideRect(ViewRect, point)) {
        DoMapMeasureCalibration();
        Invalidate();
        return;
    }
    if (button == 0 && Measure.Mode == kMapCalibPoints && InsideRect(ViewRect, point)) {
        DoMapPointsCalibration();
        Invalidate();
        return;
    }
    if (InsideRect(ViewRect, point)) {
        if (button == 0 && CheckPositionSelectionInProgress()) return;
        if (Menu && Menu->MouseClick(point.x(), point.y())) return;
        if (HoverRenderer && HoverRenderer->MouseClick(point.x(), point.y())) return;
    }
    if (NodeAction != 0) {
        SetNodeAction(0);
        return;
    }
    if (CurrentRenderer)
        if (TQZMapNodePtr node = CurrentRenderer->GetNode(); node && node->GetNodeType() == mntBuilding)
            if (CurrentRenderer->MouseClick(point.x(), point.y())) return;
    TMouseDown& record = MouseDowns[size_t(button)];
    TQZMapNodePtr hovered = HoverRenderer ? HoverRenderer->GetNode() : nullptr;
    if (button == 0 && hovered && hovered->GetNodeType() == mntCamera) {
        // The press keeps the camera's renderer, by which HandleMouseMove starts a camera drag
        // instead of a pan and HandleMouseUp takes no click.
        record.Point = point, record.Down = true, record.Renderer = HoverRenderer;
        Invalidate();
    } else if (button == 1 && hovered) {
        std::weak_ptr<TQZMapRenderer> self = weak_from_this();
        HoverRenderer->ShowMenu(true, [self](const IQZMapNodeRendererPtr& renderer, int kind) {
            if (auto view = self.lock()) {
                view->OnNodeMenu(renderer, kind);
                // Once the menu closes the hover is looked up afresh, unless a node action was
                // chosen, which still works on HoverRenderer.
                if (kind == kMapNodeMenuClosing && view->NodeAction == 0) view->UpdateHover(true);
            }
        });
        Invalidate();
    } else {
        record.Point = ClickOrigin = point;
        record.Down = true;
        record.Renderer = nullptr;
        if (hovered) Invalidate();
    }
}

void TQZMapRenderer::HandleMouseMove(QPoint point) {
    if (!InsideRect(ViewRect, point)) return;
    if (NodeAction != 0) {
        DoNodeActions(point);
        Invalidate();
        return;
    }
    if (Selection.InProgress) UpdatePositionSelection(point);
    if (Measure.Mode == kMapCalibMeasure && Measure.MeasureEnabled && Measure.P1Set && Measure.P2Set &&
        Panel) {
        D3DXVECTOR3 ground;
        const auto near = [&](const D3DXVECTOR3& p) {
            return std::hypot(double(ground.x - p.x), double(ground.z - p.z)) < Measure.FixRadius;
        };
        if (GetMouseGroundPoint(ground) && (near(Measure.P1) || near(Measure.P2)))
            Panel->setCursor(Qt::PointingHandCursor);
        else
            Panel->setCursor(Qt::CrossCursor);
    }
    if (Measure.Mode == kMapCalibPoints && Layers && Measure.Grabbed >= 0 && Measure.Selected >= 0 &&
        Measure.Selected < int(Layers->size())) {
        TQZImageLayerRenderData& layer = (*Layers)[size_t(Measure.Selected)];
        D3DXVECTOR3 ground;
        if (GetMouseGroundPoint(ground)) {
            (Measure.Grabbed == 0 ? layer.Point1 : layer.Point2) = ground;
            layer.Modified = true;
        }
    }
    if (Menu) Menu->MouseMove(point.x(), point.y());
    // A copy, since a renderer's MouseMove may change the list while it is walked. The hovered
    // renderer is called afterwards if it was not among them, so it gets the move once.
    const std::vector<IQZMapNodeRendererPtr> open = MenuRenderers;
    for (const IQZMapNodeRendererPtr& renderer : open)
        renderer->MouseMove(point.x(), point.y());
    if (HoverRenderer && std::find(open.begin(), open.end(), HoverRenderer) == open.end())
        HoverRenderer->MouseMove(point.x(), point.y());
    TMouseDown &left = MouseDowns[0], &right = MouseDowns[1], &middle = MouseDowns[2];
    TQZMapNodePtr current = CurrentRenderer ? CurrentRenderer->GetNode() : nullptr;
    if (current && current->GetNodeType() == mntBuilding) {
        if (middle.Down) {
            DoMouseZoom(0, middle.Point, point, true, kMapBuildingZoomMinDistance,
                        kMapBuildingZoomMaxDistance);
            middle.Point = point;
        }
        CurrentRenderer->MouseMove(point.x(), point.y());
    } else {
        if (left.Down) {
            const QPoint d = point - left.Point;
            if (left.Renderer) {
                if (std::abs(d.x()) > kMapDragThresholdPixels || std::abs(d.y()) > kMapDragThresholdPixels) {
                    // The record is emptied before the drag begins, so that a release lost to the
                    // drag does not leave the button held.
                    IQZMapNodeRendererPtr camera = std::move(left.Renderer);
                    left.Renderer = nullptr;
                    left.Down = false;
                    ClickOrigin = {kNoClick, kNoClick};
                    StartCameraDrag(camera, true);
                    return;
                }
            } else if (std::abs(d.x()) > kMapDragThresholdPixels ||
                       std::abs(d.y()) > kMapDragThresholdPixels) {
                // Movement within the threshold is ignored, so a slightly unsteady click does not
                // pan. Erasing the click origin keeps the release after a pan from counting as a
                // click.
                DoMouseTranslate(left.Point, point);
                left.Point = point;
                ClickOrigin = {kNoClick, kNoClick};
            }
        }
        if (right.Down && ViewMode != 0) {
            DoMouseRotate(right.Point, point);
            right.Point = point;
        }
        if (middle.Down) {
            DoMouseZoom(0, middle.Point, point);
            middle.Point = point;
        }
    }
    UpdateHover(false);
    Invalidate();
}

void TQZMapRenderer::HandleMouseUp(int button, QPoint point) {
    if (button < 0 || button > 2) return;
    TMouseDown& record = MouseDowns[size_t(button)];
    // A press on a camera node belongs to the camera drag: its release is never a click.
    const bool cameraPress = button == 0 && record.Renderer != nullptr;
    // After a pan the origin is gone (kNoClick): no click, and no distance taken from it.
    const bool nearOrigin = ClickOrigin.x() != kNoClick &&
                            std::abs(point.x() - ClickOrigin.x()) < kMapDragThresholdPixels &&
                            std::abs(point.y() - ClickOrigin.y()) < kMapDragThresholdPixels;
    // A click on a node steps into it, detectors excepted; a click on bare ground turns a PTZ
    // camera there. While a camera is being calibrated neither happens.
    if (button == 0 && record.Down && !cameraPress && !CalibratedCamera && nearOrigin) {
        if (HoverRenderer) {
            TQZMapNodePtr node = HoverRenderer->GetNode();
            if (node && node->GetNodeType() != mntDetector) SetCurrentNodeRenderer(HoverRenderer);
        } else {
            DoRotatePTZToSelectedPoint();
        }
    }
    record.Point = point;
    record.Down = false;
    record.Renderer = nullptr;
}

void TQZMapRenderer::HandleMouseLeave() {
    const QPoint cursor = GetCursorClientPos();
    // Buttons still held are released here, because a release outside the view may not arrive and
    // the next move would then go on dragging.
    for (int button = 0; button < 3; ++button)
        if (MouseDowns[size_t(button)].Down) HandleMouseUp(button, cursor);
}

void TQZMapRenderer::HandleMouseDoubleClick(QPoint) {
    // The first click of the pair usually stepped in already.
    if (HoverRenderer && HoverRenderer != CurrentRenderer && HoverRenderer->GetChildRendererCount() > 0)
        SetCurrentNodeRenderer(HoverRenderer);
}

void TQZMapRenderer::HandleMouseWheel(int wheelDelta, QPoint cursor, bool& handled) {
    if (!InsideRect(ViewRect, cursor)) return;
    if (CurrentRenderer) {
        handled = CurrentRenderer->MouseWheel(wheelDelta);
        if (handled) return;
    }
    // A high-resolution wheel (or a touchpad) sends parts of a notch, each of which alone would zoom by
    // nothing: they add up to whole notches, and a turn the other way starts afresh. The camera-calibration
    // view takes one step per message whatever its size.
    if (!CalibrationView) {
        // Three messages of 40 add up to one notch: the first two stop here, the third zooms.
        wheelDelta = WheelNotches.Add(wheelDelta);
        if (wheelDelta == 0) return;
    }
    DoMouseZoom(wheelDelta, cursor, cursor);
    Invalidate();
}

void TQZMapRenderer::HandleKeyDown(uint32_t virtualKey) {
    if (!CalibrationView) return;
    if (!KeyFastMode) {
        KeyFastMode = true;
        BeginFastMode();
    }
    const double h = std::clamp(double(Camera.GetEye().y), 1.0, 100.0);
    // The step grows with the height, from 0.05 at 1 to 1 at 100 and above, and the moves below
    // use half of it: 0.2625 at height 50.5.
    double v = 0.05 + 0.95 * (h - 1) / 99;
    if (virtualKey == VK_NUMPAD2 || virtualKey == VK_NUMPAD6) v = -v;
    switch (virtualKey) {
    case VK_NUMPAD4:
    case VK_NUMPAD6:
        DoStrafe(v / 2);
        break;
    case VK_NUMPAD2:
    case VK_NUMPAD8:
        DoZoom(v / 2);
        break;
    case VK_NUMPAD3:
        DoHeight(-0.001);
        break;
    case VK_NUMPAD9:
        DoHeight(0.001);
        break;
    default:
        break;
    }
    CameraCalibrationMoved();
    Invalidate();
}

void TQZMapRenderer::HandleKeyUp(uint32_t) {
    // The release of any key ends fast mode; the next repeat of one still held begins it again.
    if (!KeyFastMode) return;
    KeyFastMode = false;
    EndFastMode();
}
