/*
 * Holds one camera's picture, marks and overlays for a display and reports the use of the camera
 * back through that display. Frames enter through NewImage, which fits the texture to the decoded
 * image, refreshes the marks, uploads the picture and then updates the overlays; DrawPicture
 * stretches the result into a pane. CheckStale resets the marks when frames stop. Shader and
 * Overlays are used without a null check, so they must stay set: TakeOverlays and ReleaseOverlays
 * put a new list in place of one they move.
 */
#include "shell/display/QZDisplayCameraItem.h"

#include <algorithm>
#include <cstdio>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZTickCount.h"
#include "platform/gl/QZGLFont.h"
#include "video/QZVideoCardValidation.h"

namespace {
constexpr uint32_t kStaleMs = 2000;
constexpr double kMaxFrameRate = 150;
// Has to equal the item's initial PictureSize: SetPictureSize returns early on an equal size, so a
// different value here would leave the texture at the wrong size when the first image is 640 x
// 480.
constexpr TQZPictureSize kCreatedPictureSize{640, 480};

} // namespace

std::string FormatPaneTimeText(TUTCTime time) {
    TFileTimeFields local = DecodeFileTime(UTCTimeToLocalFileTime(time));
    char clock[16];
    std::snprintf(clock, sizeof(clock), "%02d:%02d:%02d", local.Hour, local.Minute, local.Second);
    return FormatDateByPattern(GetShortYearMonthDayFormat(), local) + " " + clock;
}

TQZDisplayCameraItem::TQZDisplayCameraItem(TQZBaseClientCameraPtr camera, IQZPaneDisplay* display)
    : Camera(std::move(camera)), Display(display) {
    m_device = display ? display->GetDirectX() : MainDirectX;
    Shader = std::make_unique<TQZImageShader>(m_device,
                                              QPoint(kCreatedPictureSize.Width, kCreatedPictureSize.Height));
    if (display && Camera) Camera->ApplyImageShader(Shader.get());
    Overlays = std::make_unique<TQZPaneDetectors>(m_device);
}

TQZDisplayCameraItem::~TQZDisplayCameraItem() = default;

// An item that is waiting or has no data gives only its time, frame and state; its picture is not
// copied and PictureSize here stays as it was.
void TQZDisplayCameraItem::CopyFrom(TQZDisplayCameraItem& item) {
    TimeText = item.TimeText;
    LastFrame = item.LastFrame;
    State = item.State;
    if (item.State == cisImage || item.State == cisCameraLost || item.State == cisServerLost)
        CopyPicture(item.GetTextureID(), item.State);
}

void TQZDisplayCameraItem::CopyPicture(int32_t textureID, uint8_t state) {
    if (QZDirectXResources && m_device) {
        if (TQZDirectXSurface* source = QZDirectXResources->GetSurface(textureID)) {
            SetPictureSize(int32_t(source->Width), int32_t(source->Height));
            m_device->StretchSurfaceToSurface(textureID, nullptr, Shader->SurfaceId, nullptr,
                                              qzgl::D3DTEXF_NONE);
        }
    }
    // Set last, because SetPictureSize puts the state to waiting when the size changes. It is
    // taken even if no surface was found to copy.
    State = state;
}

void TQZDisplayCameraItem::TakeOverlays(std::unique_ptr<TQZPaneDetectors>& list) {
    Overlays = list ? std::move(list) : std::make_unique<TQZPaneDetectors>(m_device);
    list = std::make_unique<TQZPaneDetectors>(m_device);
}

std::unique_ptr<TQZPaneDetectors> TQZDisplayCameraItem::ReleaseOverlays() {
    auto overlays = std::move(Overlays);
    Overlays = std::make_unique<TQZPaneDetectors>(m_device);
    return overlays;
}

double TQZDisplayCameraItem::GetFrameRate() const {
    double rate = FPSCounter.GetFPS();
    return rate < 0 || rate > kMaxFrameRate ? -1 : rate;
}

int32_t TQZDisplayCameraItem::GetTextureID() const {
    return Shader->SurfaceId;
}

TGUID TQZDisplayCameraItem::GetCameraID() const {
    return Camera ? Camera->GetCameraID() : GUID_NULL;
}
TGUID TQZDisplayCameraItem::GetSiteID() const {
    return Camera ? Camera->GetSiteID() : GUID_NULL;
}
std::string TQZDisplayCameraItem::GetCameraName() const {
    return Camera ? Camera->GetName() : std::string();
}

// The camera model keeps no portrait flag yet: every camera spans one pane.
bool TQZDisplayCameraItem::IsPortrait() const {
    return Camera && Camera->GetPortrait();
}

QImage TQZDisplayCameraItem::CopyPicture(TQZDirectX* directX, int width, int height) {
    TQZDirectX* device = directX ? directX : m_device;
    if (!device) return {};
    return device->CreateBitmapFromSurface(GetTextureID(), width, height);
}

void TQZDisplayCameraItem::Notify(const TQZPictureSize* size, uint8_t notification) {
    if (Display && Camera) Display->CameraNotify(GetSiteID(), GetCameraID(), size, notification);
}

void TQZDisplayCameraItem::Subscribe(const TQZPictureSize* size) {
    Notify(size, cnAddReference);
}

void TQZDisplayCameraItem::Release(bool keepStopped) {
    Notify(nullptr, keepStopped ? cnReleaseKeepStopped : cnReleaseReference);
}

void TQZDisplayCameraItem::AddPaneSize(TQZPictureSize size) {
    // The only pane of a layout asks for the full picture whatever its own size. RemovePaneSize
    // makes the same substitution, so a pair of calls names the same size only if the layout did
    // not switch between one pane and several in between.
    if (Display && Display->GetLayoutPaneCount() == 1) size = kQZFullPictureSize;
    Notify(&size, cnAddPictureSize);
}

void TQZDisplayCameraItem::RemovePaneSize(TQZPictureSize size) {
    if (Display && Display->GetLayoutPaneCount() == 1) size = kQZFullPictureSize;
    Notify(&size, cnRemovePictureSize);
}

void TQZDisplayCameraItem::Select() {
    if (Display) Display->PaneSelected(GetCameraID());
}

void TQZDisplayCameraItem::SelectNone() {
    if (Display) Display->PaneSelected(GUID_NULL);
}

bool TQZDisplayCameraItem::RemovePane() {
    PaneCount = std::max(PaneCount - 1, 0);
    return PaneCount == 0;
}

bool TQZDisplayCameraItem::CheckStale() {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // gives 512 ms. Exactly 2000 ms is not yet stale.
    if (uint32_t(GetTickCount() - LastImageTick) <= kStaleMs) return false;
    MotionMark = false;
    RecordingMark = false;
    ReducedFpsMark = true;
    FPSCounter.Reset();
    return true;
}

void TQZDisplayCameraItem::NewImage(const IQZVideoFramePtr& frame, bool outOfDate) {
    if (Frozen || !frame) return;
    // Counted before decoding, so a frame that yields no image still adds to the rate; frames that
    // arrive while Frozen do not.
    FPSCounter.Tick();
    IQZImagePtr image;
    try {
        image = frame->GetAnyImage(VideoPixelFormat);
    } catch (const std::exception& e) {
        // A decoding failure is only logged: the previous picture, time and marks stay, and
        // LastImageTick keeps its value, so CheckStale can act if no good image follows.
        DebugPrintProcException(e);
    }
    if (!image) return;
    LastFrame = frame;
    // Must come before UploadImage, since a changed size recreates the shader's resources.
    SetPictureSize(image->GetDxInPixels(), image->GetDyInPixels());
    TimeText = FormatPaneTimeText(frame->GetImageTime());
    OutOfDate = outOfDate;
    LastImageTick = GetTickCount();
    ImageTime = frame->GetImageTime();
    RecordingMark = frame->IsToStoreFrame();
    ReducedFpsMark = frame->IsReducedFps();
    TQZVideoFrameAlerts alerts = frame->GetAlerts();
    MotionMark = std::find(alerts.begin(), alerts.end(), kQZMonitoringMotionDetectorID) != alerts.end();
    if (MotionMark) LastMotionTime = ImageTime;

    // Sharpening a scaled-down decode costs more than it shows.
    IQZPaneServicesPtr services = PaneServices();
    // One smaller side is enough: a 1920 x 1080 frame decoded to 960 x 540 is reduced, and with
    // the performance option on its shaders are cleared. Otherwise the camera's shader is applied
    // again on this frame, which brings it back after a reduced one.
    bool reduced = image->GetDxInPixels() < frame->GetWidth() || image->GetDyInPixels() < frame->GetHeight();
    if (services && services->GetOptimizeToPerformance() && reduced)
        Shader->ClearShaders();
    else if (Camera)
        Camera->ApplyImageShader(Shader.get());
    Shader->UploadImage(image, false);

    Overlays->UpdateFromFrame(frame, GetTextureID());
}

int32_t TQZDisplayCameraItem::GetDetectorEnabledCount(const TGUID& detectorID) const {
    for (const auto& [id, count] : EnabledDetectors)
        if (id == detectorID) return count;
    return 0;
}

// A count per detector: when two panes switch it on, the count goes 1, 2 and the source is asked
// once; switching off goes 1, 0 and the source is told to stop at 0. The right is checked for
// switching off as well, and a refusal leaves the count as it was.
bool TQZDisplayCameraItem::SetDetectorEnabled(const TGUID& detectorID, bool on) {
    IQZPaneServicesPtr services = PaneServices();
    if (!Camera || !services || !services->HasRight(GetSiteID(), kQZDetectorsViewRight)) return false;
    auto entry = std::find_if(EnabledDetectors.begin(), EnabledDetectors.end(),
                              [&](const auto& e) { return e.first == detectorID; });
    // Only live and playback modes pass the request on; in other modes the count and the overlay
    // still change.
    auto askSource = [&](bool value) {
        const uint8_t mode = Display ? Display->GetMode() : uint8_t(dmNone);
        if (mode == dmLive)
            Camera->UseDetector("main", detectorID, value);
        else if (mode == dmPlayback)
            services->SetPlaybackMotionInfo(GetCameraID(), GetSiteID(), detectorID, value);
    };
    if (on) {
        if (entry != EnabledDetectors.end()) {
            ++entry->second;
            return true;
        }
        askSource(true);
        EnabledDetectors.emplace_back(detectorID, 1);
        Overlays->SwitchOn(detectorID, std::string());
        return true;
    }
    if (entry == EnabledDetectors.end()) return true;
    if (--entry->second > 0) return true;
    askSource(false);
    EnabledDetectors.erase(entry);
    Overlays->SwitchOff(detectorID);
    return true;
}

void TQZDisplayCameraItem::SetPictureSize(int32_t width, int32_t height) {
    // NewImage calls this for every decoded image; the early return keeps the resources from being
    // recreated each time.
    if (width == PictureSize.Width && height == PictureSize.Height) return;
    State = cisWaitingForRefresh;
    PictureSize = {width, height};
    Shader->ReCreateResources(QPoint(width, height), false);
}

void TQZDisplayCameraItem::DrawPicture(const TQZRect& rect) {
    if (!m_device) return;
    // Without resources there is no picture to stretch, so the pane gets a filled quad with the
    // shader's error text centred on it.
    if (Shader->ResourcesOK) {
        Shader->StretchToBackBuffer(TQZFloatRect::FromRect(rect));
        return;
    }
    m_device->SetTexture(-1);
    m_device->DrawQuad(
        TQZFloatRect::Create(rect.Left - 0.5f, rect.Top - 0.5f, rect.Right - 0.5f, rect.Bottom - 0.5f),
        0xFF000000);
    m_device->DrawLabel(Shader->GetErrorText(), rect,
                        qzgl::DT_CENTER | qzgl::DT_VCENTER | qzgl::DT_SINGLELINE, true);
}
