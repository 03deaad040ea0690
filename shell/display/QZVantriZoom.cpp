/*
 * Steers a zoom window over a camera picture so that it follows the figures the chosen detectors
 * report. For each frame, ProcessFrame copies the picture into a texture of its own, folds the
 * reported figures into one target rectangle and works out a step towards it. A timer, started by
 * the first frame with a known rate, then moves and resizes ZoomRect in small ticks between frames
 * and passes it to OnChange. Render draws the part of the copy that ZoomRect covers. Rectangles
 * are kept in normalised picture coordinates, so they do not depend on the picture's or the pane's
 * size.
 */
#include "shell/display/QZVantriZoom.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"
#include "analytics/QZPaneDetectors.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZTickCount.h"
#include "shell/display/QZDisplayPanel.h"
#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/QZImageShader.h"

using namespace qzgl;

namespace {

// Starting value for the smallest and largest edge searches, far outside the normalised range, so
// the first real edge replaces it.
constexpr float kNoEdge = 2147483648.0f; // 2^31: the empty union's edges
// Margins nearer to zero than this count as touching, and ZoomStep passes over them.
constexpr float kMarginEpsilon = 0.00001f;
constexpr int32_t kTargetFigureID = 2147483647;
constexpr uint32_t kPreviewZoomColor = 0xFF0000FF, kPreviewTargetColor = 0xFFFFFF00;

// A virtual-coordinate edge in normalised picture coordinates for a picture size of that axis.
float NormalisedX(int32_t virtualX, int32_t size) {
    // Goes through whole pixels of the given size and then divides by that size, so size must not
    // be zero; Update passes at least 1.
    return float(kcr::D_GetPixelXByVirtualX(virtualX, size)) / float(size);
}
float NormalisedY(int32_t virtualY, int32_t size) {
    return float(kcr::D_GetPixelYByVirtualY(virtualY, size)) / float(size);
}

// A rectangle of picture coordinates mapped through the window onto a target rectangle.
TQZFloatRect MapThrough(const TQZFloatRect& rect, const TQZFloatRect& window, const TQZFloatRect& target) {
    // A window without area cannot be divided by, so the result is an empty rectangle. Example:
    // the span 0.5 to 0.75 seen through a window from 0.5 to 1.0 onto a target 800 wide scales by
    // 1600 and lands on 0 to 400.
    if (window.Width <= 0 || window.Height <= 0) return {};
    const float sx = target.Width / window.Width, sy = target.Height / window.Height;
    return TQZFloatRect::Create(
        target.Left + (rect.Left - window.Left) * sx, target.Top + (rect.Top - window.Top) * sy,
        target.Left + (rect.Right - window.Left) * sx, target.Top + (rect.Bottom - window.Top) * sy);
}

TQZVector2 MapPoint(TQZVector2 point, const TQZFloatRect& window, const TQZFloatRect& target) {
    if (window.Width <= 0 || window.Height <= 0) return {};
    return {target.Left + (point.x - window.Left) * target.Width / window.Width,
            target.Top + (point.y - window.Top) * target.Height / window.Height};
}

QPoint ToPoint(TQZVector2 point) {
    return {int(std::lround(point.x)), int(std::lround(point.y))};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Figures

TQZVantriFigure::TQZVantriFigure(TQZVantriZoom* zoom, const TQZFigure& figure)
    : Zoom(zoom), Created(GetTickCount()) {
    // The first Update finds no previous position, so it sets the rectangle but leaves the
    // velocity alone.
    Update(figure);
}

// Makes the target figure, which no detector reports. It is valid from the start and is moved
// through SetRect, not Update, so it skips the delay and the growing that reported figures get.
TQZVantriFigure::TQZVantriFigure(TQZVantriZoom* zoom, const TQZFloatRect& rect)
    : Valid(true), Figure(std::make_unique<TQZFigure>(nullptr, "Figure_Id")), Rect(rect), Zoom(zoom),
      Created(GetTickCount()), RawRect(rect) {
    Figure->ID = kTargetFigureID;
    PredictedPoint = Rect.GetCenter();
}

TQZVantriFigure::~TQZVantriFigure() = default;

// Takes over a newly reported figure: smooths its box, derives the speed of its centre and
// predicts where it is heading. ProcessFigures calls it once per report, so velocities are
// distances per update, not per second.
void TQZVantriFigure::Update(const TQZFigure& figure) {
    const uint32_t now = GetTickCount();
    // A figure must have existed for kFigureDelayMs before it may steer the zoom, which keeps
    // brief detections from pulling the window. Figures with ID -1 are made anew for each frame
    // and would never reach that age, so they count at once.
    if (!Valid && (now - Created > TQZVantriZoom::kFigureDelayMs || figure.ID == -1)) Valid = true;
    auto next = std::make_unique<TQZFigure>(figure, figure.IDKey, nullptr);
    // The box kept from the last update goes into the new one, and the result is stored as the
    // next previous box, so jitter is damped over several updates.
    if (HasPrevious && Figure)
        next->BoundingBox = GetAvrageRect(TQZFloatRect::FromRect(Figure->BoundingBox),
                                          TQZFloatRect::FromRect(next->BoundingBox));
    Figure = std::move(next);
    const TQZVector2 previousCentre = Rect.GetCenter();
    // Before the first picture there is no texture size; 1 keeps the normalising division away
    // from zero.
    const int32_t width = std::max(1, Zoom->TextureWidth), height = std::max(1, Zoom->TextureHeight);
    const TQZRect& box = Figure->BoundingBox;
    Rect = TQZFloatRect::Create(NormalisedX(box.Left, width), NormalisedY(box.Top, height),
                                NormalisedX(box.Right, width), NormalisedY(box.Bottom, height));
    if (HasPrevious) {
        // The new velocity is the mean of the old one and the latest displacement: 0.02 before and
        // a move of 0.04 give 0.03. The previous centre comes from the grown rectangle, which is
        // correct because growing is symmetric and leaves the centre in place.
        const float dx = Rect.CenterX - previousCentre.x, dy = Rect.CenterY - previousCentre.y;
        Velocity = {dx + (Velocity.x - dx) * 0.5f, dy + (Velocity.y - dy) * 0.5f};
    }
    // The ungrown box is kept for Draw; the grown one below serves the steering and the preview.
    RawRect = Rect;
    // A fifth is added on each side, so a width of 0.10 becomes 0.14 and the zoom leaves some room
    // around the object.
    const float growX = Rect.Width / 5, growY = Rect.Height / 5;
    Rect = TQZFloatRect::Create(Rect.Left - growX, Rect.Top - growY, Rect.Right + growX, Rect.Bottom + growY);
    // Looks two updates ahead, while SetRect looks only one ahead for the combined target.
    PredictedPoint = {Rect.CenterX + 2 * Velocity.x, Rect.CenterY + 2 * Velocity.y};
    HasPrevious = true;
    LastUpdate = now;
}

// Moves the target figure. The rectangle is clipped to the picture first, because grown figure
// boxes near the border can reach beyond it, and the velocity is then smoothed as in Update.
void TQZVantriFigure::SetRect(const TQZFloatRect& rect) {
    const TQZFloatRect next = rect.Intersect(Zoom->FullRect);
    const float dx = next.CenterX - Rect.CenterX, dy = next.CenterY - Rect.CenterY;
    Velocity = {dx + (Velocity.x - dx) * 0.5f, dy + (Velocity.y - dy) * 0.5f};
    Rect = next;
    PredictedPoint = {Rect.CenterX + Velocity.x, Rect.CenterY + Velocity.y};
}

void TQZVantriFigure::Draw(TQZDirectX* directX, const TQZFloatRect& paneRect) {
    if (!Figure || !directX) return;
    const TQZFloatRect mapped = MapThrough(RawRect, Zoom->ZoomRect, paneRect);
    // A figure that is partly outside the pane is left out altogether, not clipped.
    if (paneRect.Contains(mapped)) Figure->RenderInRect(directX, mapped);
}

// ---------------------------------------------------------------------------------------------------------
// Zoom

TQZVantriZoom::TQZVantriZoom(TQZDirectX* directX, const IQZDataPtr& settings, TWindowChanged onChange,
                             TQZPictureSize paneSize, TQZDisplayPanel* pane, TQZVantriZoomServices services)
    : DirectX(directX), OnChange(std::move(onChange)), Pane(pane), m_services(std::move(services)) {
    // The tracker's detector is the source unless settings are given; loading them switches it off
    // again and puts the stored list in its place.
    Sources.push_back(TrackerDetectorID);
    EnableOnPane(TrackerDetectorID, true);
    if (settings) LoadFromQZData(settings);
    SetPaneSize(paneSize);
    // The target starts as the whole picture, so without figures there is nothing to zoom in on.
    TargetFigure = std::make_unique<TQZVantriFigure>(this, FullRect);
    SettingsItem = CreateQZPopUpItem("Settings", 0, false, nullptr, nullptr);
    SourceItem = CreateQZPopUpItem("Source", 0, false, nullptr, nullptr);
    // Comes after the settings are loaded, because each menu item takes its tick from the flag's
    // value at this moment.
    BuildSettingsItems();
    if (OnChange) OnChange(ZoomRect);
}

TQZVantriZoom::~TQZVantriZoom() {
    // An exception must not leave a destructor, so it is logged here. The timer is stopped because
    // its callback uses this object.
    try {
        for (const TGUID& source : Sources)
            EnableOnPane(source, false);
        if (m_timer) m_timer->Stop();
        TimerInterval = 0;
        FreeTextures();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZVantriZoom::FreeTextures() {
    // The resource manager may already be gone at shutdown, and then there is nothing to give back
    // to. An index of -1 means no texture.
    if (!QZDirectXResources) return;
    if (ZoomTexture >= 0) QZDirectXResources->ReleaseTexture(ZoomTexture);
    if (PreviewTexture >= 0) QZDirectXResources->ReleaseTexture(PreviewTexture);
    ZoomTexture = PreviewTexture = -1;
}

void TQZVantriZoom::EnableOnPane(const TGUID& detectorID, bool on) {
    // A service given at construction replaces the pane's own detector control; with neither a
    // service nor a pane the call does nothing.
    if (m_services.EnableDetector) return m_services.EnableDetector(Pane, detectorID, on);
    if (Pane) Pane->DetectorsControl.SetDetectorEnabled(detectorID, on, nullptr, true);
}

// Each item holds a pointer to the flag it switches, and that pointer also tells the handler which
// flag it is. The handlers capture this object, so the items must not be clicked after it is gone.
void TQZVantriZoom::BuildSettingsItems() {
    struct TFlag {
        const char* Caption;
        bool* Flag;
    };
    const TFlag flags[] = {{"Show preview", &ShowPreview},
                           {"Show tracker info", &ShowTrackerInfo},
                           {"Enable digital zoom (max 2x)", &EnableDigitalZoom},
                           {"Watch non-tracked object", &WatchNonTracked},
                           {"Show detector infos", &ShowDetectorInfos},
                           {"Show detector infos in preview", &ShowDetectorInfosInPreview},
                           {"Show zoom path", &ShowZoomPath}};
    for (const TFlag& flag : flags) {
        bool* value = flag.Flag;
        SettingsItem->AddChild(flag.Caption, 0, *value, [this, value](const IQZPopUpItemPtr& item) {
            // Digital zoom goes through its setter because MaxFactor has to change along with the
            // flag.
            if (value == &EnableDigitalZoom) {
                SetEnableDigitalZoom(!EnableDigitalZoom);
            } else {
                *value = !*value;
                // Switching the path either way empties it, so a path shown again does not join up
                // with points from before.
                if (value == &ShowZoomPath) ZoomPathPosition = ZoomPathCount = 0;
            }
            item->SetChecked(*value);
        });
    }
}

void TQZVantriZoom::SetEnableDigitalZoom(bool on) {
    EnableDigitalZoom = on;
    MaxFactor = on ? 2.0f : 1.0f;
}

// Recomputes everything that depends on the pane: the preview is a quarter of it on each axis, and
// the scales are pane pixels per picture pixel. A pane 800 wide over a picture 1600 wide gives a
// preview of 200 and a ScaleX of 0.5.
void TQZVantriZoom::SetPaneSize(TQZPictureSize size) {
    PaneWidth = size.Width;
    PaneHeight = size.Height;
    PreviewWidth = PaneWidth / 4;
    PreviewHeight = PaneHeight / 4;
    ScaleX = TextureWidth > 0 ? float(PaneWidth) / float(TextureWidth) : 1.0f;
    ScaleY = TextureHeight > 0 ? float(PaneHeight) / float(TextureHeight) : 1.0f;
}

void TQZVantriZoom::SetTextureSize(int32_t width, int32_t height) {
    // A picture of no size (nothing uploaded yet) keeps the size there was.
    if (width <= 0 || height <= 0) return;
    TextureWidth = width;
    TextureHeight = height;
    // The scales depend on both sizes, so they are worked out again with the pane size unchanged.
    SetPaneSize({PaneWidth, PaneHeight});
}

float TQZVantriZoom::ZoomFactor() const {
    // Pane pixels per picture pixel at the current window. With ScaleX 0.5, the whole picture
    // gives 0.5 and a window 0.5 wide gives 1.0, the limit without digital zoom. A window of no
    // width counts as infinitely enlarged, so it is never narrowed further.
    return ZoomRect.Width > 0 ? ScaleX / ZoomRect.Width : std::numeric_limits<float>::infinity();
}

bool TQZVantriZoom::IsSource(const TGUID& detectorID) const {
    return std::find(Sources.begin(), Sources.end(), detectorID) != Sources.end();
}

void TQZVantriZoom::SetSource(const TGUID& detectorID, bool on) {
    // Asking for the state there already is changes nothing, which keeps duplicates out of the
    // list and avoids switching the pane's detector again.
    if (on == IsSource(detectorID)) return;
    if (on) {
        Sources.push_back(detectorID);
    } else {
        if (Sources.size() <= 1) return; // the last source stays
        Sources.erase(std::find(Sources.begin(), Sources.end(), detectorID));
    }
    EnableOnPane(detectorID, on);
}

// The keys must stay the same as those LoadFromQZData reads.
IQZDataPtr TQZVantriZoom::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("ShowPreview", ShowPreview);
    data->SetBoolean("ShowTrackerInfo", ShowTrackerInfo);
    data->SetBoolean("EnableDigitalZoom", EnableDigitalZoom);
    data->SetBoolean("ShowZoomPath", ShowZoomPath);
    data->SetBoolean("WatchNonTracked", WatchNonTracked);
    const IQZDataPtr list = data->SetNewQZData("SourceList");
    for (const TGUID& source : Sources)
        list->AddGUID(source);
    return data;
}

void TQZVantriZoom::LoadFromQZData(const IQZDataPtr& data) {
    if (!data) return;
    ShowPreview = data->GetBoolean("ShowPreview", true);
    ShowTrackerInfo = data->GetBoolean("ShowTrackerInfo", true);
    // Through the setter, so that MaxFactor agrees with the loaded flag.
    SetEnableDigitalZoom(data->GetBoolean("EnableDigitalZoom", false));
    ShowZoomPath = data->GetBoolean("ShowZoomPath", false);
    WatchNonTracked = data->GetBoolean("WatchNonTracked", true);
    // The old sources are switched off on the pane before the list is emptied, since afterwards
    // their IDs would be lost and their detectors would stay on.
    for (const TGUID& source : Sources)
        EnableOnPane(source, false);
    Sources.clear();
    if (const IQZDataPtr list = FindQZData(*data, "SourceList"))
        for (int32_t i = 0; i < list->GetCount(); ++i)
            if (list->GetDataTypeByIndex(i) == dtGUID) {
                const TGUID id = list->GetGUIDByIndex(i);
                // A repeated ID is taken once, so that SetSource can later remove it with a single
                // erase.
                if (IsSource(id)) continue;
                Sources.push_back(id);
                EnableOnPane(id, true);
            }
}

void TQZVantriZoom::FillSourceMenu(const TQZBaseClientCameraPtr& camera) {
    SourceItem->ClearChildren();
    if (!camera) return;
    for (int32_t i = 0; i < camera->GetDetectorCount(); ++i) {
        const TQZCameraDetectorPtr detector = camera->GetDetector(i);
        if (!detector) continue;
        const TQZMotionInfoClass* kind = GetMotionInfoClass(detector->DetectorClass);
        // Only detectors whose kind yields figures can steer the zoom, so the others are not
        // offered.
        if (!kind || !kind->HasFigures) continue;
        const TGUID id = detector->DetectorID;
        SourceItem->AddChild(detector->DisplayName, i, IsSource(id), [this, id](const IQZPopUpItemPtr& item) {
            SetSource(id, !IsSource(id));
            // The tick is read back instead of toggled, because SetSource refuses to remove the
            // last source and the item must then stay ticked.
            item->SetChecked(IsSource(id));
        });
    }
}

void TQZVantriZoom::EnsureTimer() {
    // TimerInterval doubles as the mark that the timer is running, so calling this for each frame
    // starts it only once.
    if (TimerInterval == kTimerInterval) return;
    m_timer = m_services.CreateTimer ? m_services.CreateTimer() : CreateQtCallTimer(false, true);
    m_timer->Start(kTimerInterval, [this] { TimerTick(); });
    TimerInterval = kTimerInterval;
    DebugPrint(Format("Timer Init = %d", {kTimerInterval}));
}

void TQZVantriZoom::ProcessFrame(TQZPaneDetectors* detectors, int32_t textureID, TQZImageShader* shader) {
    Shader = shader;
    SourceTexture = textureID;
    bool copied = false;
    if (shader && shader->ResourcesOK) {
        ErrorText.clear();
        copied = CopyPicture(textureID);
    } else {
        ErrorText = shader ? shader->GetErrorText() : std::string();
    }
    // Runs even when the copy failed, so the tracking goes on without a usable picture.
    ProcessFigures(detectors);
    // The preview comes from this frame's copy (before its overlays); a hidden one is not drawn, and once
    // shown again it waits for the next frame's.
    m_previewDrawn = copied && ShowPreview && DrawPreview(detectors);
    if (copied) DrawOverlays(detectors);
}

bool TQZVantriZoom::CopyPicture(int32_t textureID) {
    if (!DirectX || !QZDirectXResources) return false;
    TQZDirectXSurface* source = QZDirectXResources->GetSurface(textureID);
    if (!source || !source->Surface) return false;
    const int32_t width = int32_t(source->Width), height = int32_t(source->Height);
    // The copy is made anew when the picture's size changes or no copy exists. SetTextureSize
    // comes with it so that the scales, and through them the zoom limit, match the new picture.
    if (width > 0 && height > 0 && (width != TextureWidth || height != TextureHeight || ZoomTexture < 0)) {
        if (ZoomTexture >= 0) QZDirectXResources->ReleaseTexture(ZoomTexture);
        SetTextureSize(width, height);
        if (Failed(QZDirectXResources->CreateTexture(DirectX, uint32_t(width), uint32_t(height), 1,
                                                     D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                     ZoomTexture)))
            ZoomTexture = -1;
    }
    TQZDirectXTexture* preview =
        PreviewTexture >= 0 ? QZDirectXResources->GetTexture(PreviewTexture) : nullptr;
    // The preview follows the pane's size, not the picture's, so resizing the pane replaces it at
    // the next frame. A pane under 4 pixels on an axis gives a preview size of zero, and none is
    // made.
    if (PreviewWidth > 0 && PreviewHeight > 0 &&
        (!preview || int32_t(preview->Width) != PreviewWidth || int32_t(preview->Height) != PreviewHeight)) {
        if (PreviewTexture >= 0) QZDirectXResources->ReleaseTexture(PreviewTexture);
        if (Failed(QZDirectXResources->CreateTexture(DirectX, uint32_t(PreviewWidth), uint32_t(PreviewHeight),
                                                     1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                     D3DPOOL_DEFAULT, PreviewTexture)))
            PreviewTexture = -1;
    }
    // One blit of the whole picture (the preview is drawn from the copy, see DrawPreview); a texture that
    // cannot take the copy goes.
    if (ZoomTexture >= 0 &&
        Failed(DirectX->StretchSurfaceToTexture(textureID, nullptr, ZoomTexture, nullptr, D3DTEXF_LINEAR)))
        QZDirectXResources->ReleaseTexture(ZoomTexture);
    return true;
}

void TQZVantriZoom::DrawOverlays(TQZPaneDetectors* detectors) {
    if (!DirectX || ZoomTexture < 0 || !detectors) return;
    // Overlays that cannot be switched off (privacy masks) always go into the zoomed picture; "Show detector
    // infos" governs the others.
    DirectX->BeginRenderToTexture(ZoomTexture);
    detectors->Render(TQZFloatRect::Create(0, 0, float(TextureWidth), float(TextureHeight)), FullRect,
                      !ShowDetectorInfos, nullptr, Sources);
    DirectX->EndRenderToTexture(ZoomTexture);
}

void TQZVantriZoom::ProcessFigures(TQZPaneDetectors* detectors) {
    m_detectors = detectors;
    FPSCounter.Tick();
    const double fps = FPSCounter.GetFPS();
    // Without a measured rate there is no step size to compute, so figures and target stay as they
    // were.
    if (fps <= 0) return;
    // The number of timer ticks one frame is spread over: 25 frames a second give 3. It is set
    // before the timer starts because TimerTick divides by it.
    TicksPerFrame = float(75.0 / fps);
    EnsureTimer();
    // Figures with ID -1 have no identity to follow from frame to frame, so last frame's are
    // dropped before the new ones come in.
    for (auto it = Figures.begin(); it != Figures.end();)
        it = it->second->Figure && it->second->Figure->ID == -1 ? Figures.erase(it) : std::next(it);

    float left = kNoEdge, top = kNoEdge, right = -kNoEdge, bottom = -kNoEdge;
    std::set<int32_t> seen;
    for (const TGUID& source : Sources) {
        TQZBaseDisplayDetector* detector = detectors ? detectors->Find(source) : nullptr;
        const IQZMotionInfoPtr info = detector ? detector->MotionInfo : nullptr;
        if (!info) continue;
        for (int32_t i = 0; i < info->GetFigureCount(); ++i) {
            const TQZFigure* figure = info->GetFigure(i);
            if (!figure) continue;
            // Objects are keyed by the low 32 bits of their ID.
            const int32_t key = int32_t(uint32_t(uint64_t(figure->ID) & 0xFFFFFFFFu));
            auto found = Figures.find(key);
            // Figures with ID -1 all share the key -1, so a later one replaces an earlier one in
            // the map. Each still widens the union below, because that happens right after it is
            // made.
            if (figure->ID == -1 || found == Figures.end()) {
                found = Figures.insert_or_assign(key, std::make_unique<TQZVantriFigure>(this, *figure)).first;
            } else {
                found->second->Update(*figure);
            }
            seen.insert(key);
            const TQZVantriFigure& own = *found->second;
            if ((figure->Tracked || WatchNonTracked) && own.Valid) {
                left = std::min(left, own.Rect.Left);
                top = std::min(top, own.Rect.Top);
                right = std::max(right, own.Rect.Right);
                bottom = std::max(bottom, own.Rect.Bottom);
            }
        }
    }
    // A figure that no source reported in this frame is forgotten; if it comes back, it starts
    // again with a new delay and no velocity.
    for (auto it = Figures.begin(); it != Figures.end();)
        it = seen.count(it->first) ? std::next(it) : Figures.erase(it);

    const uint32_t now = GetTickCount();
    const double width = double(right) - left, height = double(bottom) - top;
    // With no valid figure the edges keep their starting values, the width is negative and the
    // test fails. The square root of 2 is the diagonal of the whole picture, so a union 1.2 by 1.0
    // (about 1.56) is not taken either.
    if (width >= 0 && height >= 0 && std::sqrt(width * width + height * height) <= std::sqrt(2.0)) {
        TargetFigure->SetRect(TQZFloatRect::Create(left, top, right, bottom));
        LastTargetTime = now;
    } else if (now - LastTargetTime > kTargetHoldMs) {
        TargetFigure->SetRect(FullRect);
        StatusText = "Nothing";
    }

    Target = TargetFigure.get();
    // TimerTick blends from the previous step to the new one, so a change of direction does not
    // jerk.
    PreviousStep = Step;
    Progress = 0;
    const float dx = Target->PredictedPoint.x - ZoomRect.CenterX,
                dy = Target->PredictedPoint.y - ZoomRect.CenterY;
    // A target overlapping the window is approached at a pace that would take four frames, one
    // outside it at a faster pace of 8/3 frames. With 3 ticks per frame, a distance of 0.24 gives
    // 0.02 or 0.03 per tick. As the step is worked out again each frame, the movement slows near
    // the target.
    const float divisor = ZoomRect.IntersectsWith(Target->Rect) ? TicksPerFrame * 4 : TicksPerFrame * 8 / 3;
    Step = {dx / divisor, dy / divisor};
}

void TQZVantriZoom::TimerTick() {
    if (Target) {
        StatusText.clear();
        // The blend is complete after half a frame's ticks: with 3 ticks per frame it goes 0.67,
        // then 1.
        Progress = std::min(1.0f, Progress + 2 / TicksPerFrame);
        MoveZoomRect(PreviousStep.x + (Step.x - PreviousStep.x) * Progress,
                     PreviousStep.y + (Step.y - PreviousStep.y) * Progress);
        const TQZFloatRect& target = Target->Rect;
        if (ZoomRect.Contains(target) && ZoomFactor() <= MaxFactor) {
            StatusText = "ZoomIn";
            // The 1.3 test below is reached only when the window holds the target but is enlarged
            // beyond MaxFactor, for example after digital zoom was switched off. The window then
            // widens until it is 1.3 times the target on both axes.
            ZoomStep(true);
        } else if (!ZoomRect.Contains(target) || ZoomRect.Width < 1.3f * target.Width ||
                   ZoomRect.Height < 1.3f * target.Height) {
            StatusText = "ZoomOut";
            ZoomStep(false);
        }
        if (ShowZoomPath) {
            // The path is a ring: once it is full, the newest point overwrites the oldest.
            ZoomPath[ZoomPathPosition] = ZoomRect.GetCenter();
            ZoomPathPosition = (ZoomPathPosition + 1) % kZoomPathLength;
            ZoomPathCount = std::min(ZoomPathCount + 1, kZoomPathLength);
        }
    }
    if (OnChange) OnChange(ZoomRect);
}

std::vector<TQZVector2> TQZVantriZoom::ZoomPathPoints() const {
    std::vector<TQZVector2> points;
    // Finds the oldest point. Position 5 with 5 points gives 0; in a full ring it is the position
    // to be written next. Adding the length first keeps the difference from going below zero.
    const size_t start = (ZoomPathPosition + kZoomPathLength - ZoomPathCount) % kZoomPathLength;
    for (size_t i = 0; i < ZoomPathCount; ++i)
        points.push_back(ZoomPath[(start + i) % kZoomPathLength]);
    return points;
}

// Shifts the window without changing its size. A shift that would cross the picture's border is
// shortened to end on it: with the right edge at 0.95, a shift of 0.1 becomes 0.05.
void TQZVantriZoom::MoveZoomRect(float dx, float dy) {
    if (ZoomRect.Left + dx < FullRect.Left)
        dx = FullRect.Left - ZoomRect.Left;
    else if (ZoomRect.Right + dx > FullRect.Right)
        dx = FullRect.Right - ZoomRect.Right;
    if (ZoomRect.Top + dy < FullRect.Top)
        dy = FullRect.Top - ZoomRect.Top;
    else if (ZoomRect.Bottom + dy > FullRect.Bottom)
        dy = FullRect.Bottom - ZoomRect.Bottom;
    ZoomRect = TQZFloatRect::Create(ZoomRect.Left + dx, ZoomRect.Top + dy, ZoomRect.Right + dx,
                                    ZoomRect.Bottom + dy);
}

void TQZVantriZoom::ZoomStep(bool zoomIn) {
    if (!Target) return;
    const TQZFloatRect& target = Target->Rect;
    // Order left, top, right, bottom, as the switch below expects. A margin is negative where the
    // target sticks out of the window, so the side most in need of room is picked first.
    const float margins[4] = {target.Left - ZoomRect.Left, target.Top - ZoomRect.Top,
                              ZoomRect.Right - target.Right, ZoomRect.Bottom - target.Bottom};
    int picked = -1;
    float smallest = kNoEdge;
    for (int i = 0; i < 4; ++i)
        if (std::fabs(margins[i]) > kMarginEpsilon && margins[i] < smallest) {
            smallest = margins[i];
            picked = i;
        }
    if (picked < 0 || TicksPerFrame <= 0) return;
    // A third of the margin per frame, spread over its ticks: a margin of 0.18 at 3 ticks per
    // frame gives 0.02.
    float amount = std::fabs(smallest) / (TicksPerFrame * 3);
    if (zoomIn) {
        const float narrowed = ZoomRect.Width - amount;
        const float factor = narrowed > 0 ? ScaleX / narrowed : std::numeric_limits<float>::infinity();
        // Takes the overshoot beyond MaxFactor off the amount, and the step is dropped when
        // nothing is left. With ScaleX 0.5, a limit of 1, a width of 0.5 and an amount of 0.01,
        // the factor would be 1.02, so the window stays. An infinite factor ends the same way.
        if (factor > MaxFactor) amount -= factor - MaxFactor;
        if (!(amount >= 0)) return;
    } else {
        amount = -amount;
    }
    const TQZVector2 centre = ZoomRect.GetCenter();
    float left = ZoomRect.Left, top = ZoomRect.Top, right = ZoomRect.Right, bottom = ZoomRect.Bottom;
    // The picked side moves, and the other axis is set to the same normalised length, so the
    // window keeps the picture's proportions. For zooming out the amount is negative, which moves
    // the side outwards, at most to the border.
    switch (picked) {
    case 0:
        left = std::max(FullRect.Left, left + amount);
        top = bottom - (right - left);
        break;
    case 1:
        top = std::max(FullRect.Top, top + amount);
        left = right - (bottom - top);
        break;
    case 2:
        right = std::min(FullRect.Right, right - amount);
        bottom = top + (right - left);
        break;
    default:
        bottom = std::min(FullRect.Bottom, bottom - amount);
        right = left + (bottom - top);
        break;
    }
    ZoomRect = TQZFloatRect::Create(left, top, right, bottom);
    // Moving two sides shifted the centre, so the window is put back around the old one as far as
    // the border allows. Example: 0.2 to 0.8 with an amount of 0.02 becomes 0.22 to 0.8 and then
    // 0.21 to 0.79.
    MoveZoomRect(centre.x - ZoomRect.CenterX, centre.y - ZoomRect.CenterY);
}

// ---------------------------------------------------------------------------------------------------------
// Drawing

bool TQZVantriZoom::DrawPreview(TQZPaneDetectors* detectors) {
    if (!DirectX || PreviewTexture < 0 || ZoomTexture < 0) return false;
    const TQZFloatRect previewRect = TQZFloatRect::Create(0, 0, float(PreviewWidth), float(PreviewHeight));
    DirectX->BeginRenderToTexture(PreviewTexture);
    // An exception in the drawing is caught here, so the render pass opened above is still ended.
    try {
        // The picture, from its copy before the zoomed picture's overlays go in: a linear quad whose corners
        // sit on pixel edges samples where a linear blit would (the preview's pixel centres mapped onto the
        // picture), and it goes into the same pass as the marks below.
        if (TQZGLDevice* device = DirectX->Device.get()) {
            const TQZGLStates saved = device->SaveStates();
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
            device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
            device->SetRenderState(D3DRS_ZENABLE, 0);
            device->SetRenderState(D3DRS_STENCILENABLE, 0);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
            device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
            DirectX->SetTexture(ZoomTexture);
            DirectX->DrawQuadTexCoords(
                TQZFloatRect::Create(-0.5f, -0.5f, previewRect.Right - 0.5f, previewRect.Bottom - 0.5f),
                FullRect, 0xFFFFFFFF);
            // Unbound because DrawOverlays renders into this same texture next, and Direct3D does
            // not allow a texture to be sampled and rendered to at once.
            DirectX->SetTexture(-1);
            device->RestoreStates(saved);
        }
        if (detectors) detectors->Render(previewRect, FullRect, !ShowDetectorInfosInPreview, nullptr);
        DirectX->SetTexture(-1);
        for (const auto& [key, figure] : Figures) {
            const TQZFloatRect mapped = MapThrough(figure->Rect, FullRect, previewRect);
            if (previewRect.Contains(mapped) && figure->Figure)
                RenderSpecRect(DirectX, mapped, figure->Figure->Color, 1);
        }
        const TQZFloatRect zoom = MapThrough(ZoomRect, FullRect, previewRect);
        if (previewRect.Contains(zoom)) {
            RenderSpecRect(DirectX, zoom, kPreviewZoomColor, 1);
            // A line from the window's centre shows the movement per tick in preview pixels: a
            // step of 0.02 on a preview 200 wide is 4 pixels.
            DirectX->DrawLineByVector(ToPoint(zoom.GetCenter()),
                                      {Step.x * previewRect.Width, Step.y * previewRect.Height},
                                      kPreviewZoomColor);
        }
        if (Target) {
            const TQZFloatRect target = MapThrough(Target->Rect, FullRect, previewRect);
            if (previewRect.Contains(target)) RenderSpecRect(DirectX, target, kPreviewTargetColor, 1);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    DirectX->EndRenderToTexture(PreviewTexture);
    return true;
}

// Draws what the last ProcessFrame prepared, through the window as the timer has moved it since,
// so the view can glide between two frames of the picture.
void TQZVantriZoom::Render(const TQZFloatRect& paneRect) {
    if (!DirectX) return;
    const bool pictureOK = ZoomTexture >= 0 && Shader && Shader->ResourcesOK;
    DirectX->SetAlphaBlending(false);
    DirectX->SetAlphaTest(false);
    if (pictureOK) {
        DirectX->SetTexture(ZoomTexture);
        // Clamping keeps linear filtering at the picture's edge from mixing in pixels of the
        // opposite edge; the wrap mode is set again after the quad.
        DirectX->SetTextureAddressMode(D3DTADDRESS_CLAMP);
        DirectX->DrawQuadTexCoords(paneRect, ZoomRect, 0xFFFFFFFF);
        DirectX->SetTextureAddressMode(D3DTADDRESS_WRAP);
        DirectX->SetTexture(-1);
    } else {
        DirectX->SetTexture(-1);
        DirectX->DrawQuad(paneRect, 0xFF000000);
        DirectX->DrawLabel(ErrorText, paneRect.ToRect(), DT_CENTER | DT_VCENTER | DT_SINGLELINE, true);
    }
    if (ShowTrackerInfo) {
        for (const auto& [key, figure] : Figures)
            figure->Draw(DirectX, paneRect);
        if (ShowZoomPath && ZoomPathCount > 2) {
            const std::vector<TQZVector2> points = ZoomPathPoints();
            for (size_t i = 1; i < points.size(); ++i)
                DirectX->DrawLine(ToPoint(MapPoint(points[i - 1], ZoomRect, paneRect)),
                                  ToPoint(MapPoint(points[i], ZoomRect, paneRect)), 0xFFFFFFFF);
        }
        const TQZFloatRect picture = MapThrough(FullRect, ZoomRect, paneRect);
        // The factor is written at the picture's top left corner, or at the pane's when that
        // corner lies outside the view.
        const TQZRect textRect{int(std::lround(std::max(picture.Left, paneRect.Left))),
                               int(std::lround(std::max(picture.Top, paneRect.Top))),
                               int(std::lround(paneRect.Right)), int(std::lround(paneRect.Bottom))};
        DirectX->DrawLabel(QString::number(double(ZoomFactor()), 'f', 3).toStdString(), textRect,
                           DT_LEFT | DT_SINGLELINE, true);
    }
    if (ShowPreview && pictureOK && PreviewTexture >= 0 && m_previewDrawn) {
        // Sits in the pane's bottom right corner, moved by PreviewOffset.
        const TQZFloatRect preview =
            TQZFloatRect::Create(paneRect.Right - float(PreviewWidth) + PreviewOffset.x,
                                 paneRect.Bottom - float(PreviewHeight) + PreviewOffset.y,
                                 paneRect.Right + PreviewOffset.x, paneRect.Bottom + PreviewOffset.y);
        DirectX->SetTexture(PreviewTexture);
        DirectX->DrawQuadTexCoords(preview, FullRect, 0xFFFFFFFF);
        DirectX->SetTexture(-1);
        DirectX->DrawRectangle(preview, 0xFFFFFFFF, 1);
    }
}
