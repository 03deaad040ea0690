/*
 * Keeps the rows of the slide show: a row holds a list of stills in time order, and a still
 * fetches, uploads, animates and draws one picture of the row's camera. RequestImage queues a
 * still on the show, SetImage takes the record found for it, and UploadPicture makes the texture
 * on the UI thread. Rows add, shift and drop stills as the time window pans or zooms; a finished
 * animation comes back through AnimationFinished, which may take the still out of its row. A
 * still's lock guards its picture state and a row's lock its list, because the image thread
 * reaches both.
 */
#include "playback/slideshow/QZSlideShowChannel.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QThread>

#include "foundation/QZDebugLog.h"
#include "playback/slideshow/QZSlideShow.h"
#include "shell/window/MainFrm.h"
#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZDrawUtils.h"
#include "video/core/QZImage.h"
#include "video/core/QZMotionInfo.h"
#include "video/core/QZVideoFrame.h"

using namespace qzslideshow;
using namespace qzgl;

namespace {

// The red border of a still.
constexpr uint32_t kStillBorder = 0xFFBF0000;
// Drawn over a still that repeats its left neighbour's picture.
constexpr uint32_t kStillDimmed = 0xB24C4C4C;

// Without an application object there is no thread to post to, so the caller counts as the UI
// thread and does the work directly.
bool OnUIThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// The frame decoded near the size (a power-of-two reduction) as a 32-bit picture; null when none.
QImage DecodeStillPicture(const IQZVideoFramePtr& frame, int width, int height) {
    // At least 1 by 1 is passed on, because a very small still rounds to a size of 0.
    const int32_t scale = GetScaleDownFromImageSizes(frame->GetWidth(), frame->GetHeight(),
                                                     std::max(1, width), std::max(1, height), false);
    QImage picture;
    try {
        IQZImagePtr image = frame->GetImage(scale, kcr::kPixelFormatRGB, true);
        if (image) picture = CreateBitmapFromRGBQZImage(image);
    } catch (...) {
        // The decoded form is released on the failing path as well, so that each GetImage is
        // matched by one ReleaseDecoded.
        frame->ReleaseDecoded(scale, kcr::kPixelFormatRGB);
        throw;
    }
    frame->ReleaseDecoded(scale, kcr::kPixelFormatRGB);
    return picture;
}

// Edges count: a rectangle ending at 100 touches one that begins at 100.
bool Touches(const TQZFloatRect& a, const TQZFloatRect& b) {
    return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

TQZFloatRect Moved(const TQZFloatRect& rect, float dx, float dy) {
    return TQZFloatRect::Create(rect.Left + dx, rect.Top + dy, rect.Right + dx, rect.Bottom + dy);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Stills

TQZSlideShowFrame::TQZSlideShowFrame(TQZSlideShowChannel* row, TUTCTime time,
                                     const TQZSlideShowTimeWindow* window)
    : m_row(row), m_show(row->GetSlideShow()), m_cameraID(row->GetCameraID()), m_time(time) {
    // With time 0 or no window the still gets no place yet. ExtendLeft, ExtendRight and
    // AnimateCreateFrames make stills that way and must call SetFrameRect and SetTime before the
    // still asks for a picture.
    if (time != 0 && window) {
        row->FrameRectForTime(*window, row->GetZone(), m_rect, time);
        m_offsetInRow = m_rect.Left - row->GetBounds().Left;
        m_targetRect = m_rect;
        TQZSlideShowAnimator::SetRect(m_rect);
    }
}

uint8_t TQZSlideShowFrame::GetState() const {
    std::lock_guard guard(m_lock);
    return m_state;
}

TUTCTime TQZSlideShowFrame::GetImageTime() const {
    std::lock_guard guard(m_lock);
    return m_imageTime;
}

TGUID TQZSlideShowFrame::GetCameraID() const {
    return m_cameraID;
}

IQZVideoFramePtr TQZSlideShowFrame::GetVideoFrame() const {
    std::lock_guard guard(m_lock);
    return m_videoFrame;
}

// The frame goes back to the show's cache under the still's own time, so the picture can outlive
// the still. The texture has to be released on the UI thread, but the last reference may be
// dropped on another one.
TQZSlideShowFrame::~TQZSlideShowFrame() {
    try {
        if (m_show && m_show->HasImageThread() && m_videoFrame) {
            TQZPlaybackVideoFrame record;
            record.Time = m_time;
            record.Frame = m_videoFrame;
            m_show->Cache().Add(m_cameraID, record);
        }
        if (m_texture >= 0 && QZDirectXResources) {
            if (OnUIThread() || !m_show) {
                QZDirectXResources->ReleaseTexture(m_texture);
            } else {
                // Only the number is captured: the still no longer exists when the posted job
                // runs.
                const int id = m_texture;
                m_show->PostToUIThread([id] {
                    int texture = id;
                    if (QZDirectXResources) QZDirectXResources->ReleaseTexture(texture);
                });
            }
        }
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
    }
}

// Runs in two halves. The first picks and decodes the picture under the still's lock on the
// calling thread; the second, without the lock, uploads it on the UI thread, directly or through a
// posted job. An empty picture after the first half means there is nothing to upload, and only a
// waiting fade is checked. With lock false the still's lock is not taken here.
void TQZSlideShowFrame::SetImage(const TQZPlaybackVideoFrame& record, bool lock) {
    std::unique_lock guard(m_lock, std::defer_lock);
    if (lock) guard.lock();
    TQZSlideShow* show = m_show;
    if (!show || !m_row.load()) return;
    QImage picture;
    TUTCTime imageTime = 0;
    const bool ui = OnUIThread();
    // A still shows its frame's own picture also with B-frames: the presented frame where there is one.
    const IQZVideoFramePtr frame = record.Presented ? record.Presented : record.Frame;
    if (record.NoData || !frame) {
        ShowPreviousLocked(false, picture, imageTime);
    } else {
        try {
            // A still to come shows no picture older than one frame step before its time.
            if (m_time > show->Now() && frame->GetImageTime() < m_time - show->CurrentFrameStep()) {
                // With a step of 1000, a still due at 5000 accepts a frame from 4000 but not one
                // from 3999. Leaving here keeps the earlier m_videoFrame and neither uploads nor
                // checks the fade.
                m_imageTime = 0;
                m_state = fsNoPicture;
                return;
            }
            m_videoFrame = frame;
            if (frame->GetFrame()) {
                // The size comes from m_rect, so a still must be placed before its picture arrives
                // or it is decoded for the wrong size.
                picture = DecodeStillPicture(frame, int(std::lround(m_rect.Width)),
                                             int(std::lround(m_rect.Height)));
                if (!picture.isNull()) {
                    imageTime = frame->GetImageTime();
                    m_imageTime = imageTime;
                } else {
                    ShowPreviousLocked(false, picture, imageTime);
                }
            } else {
                ShowPreviousLocked(false, picture, imageTime);
            }
        } catch (const std::exception& error) {
            DebugPrint("Exception in SetImage()");
            DebugPrintProcException(error);
            picture = QImage();
            ShowPreviousLocked(false, picture, imageTime);
        }
    }
    if (guard.owns_lock()) guard.unlock();
    // The texture is made on the UI thread, never under the still's lock.
    if (ui) {
        if (!picture.isNull())
            UploadPicture(picture, imageTime);
        else
            CheckFade();
        return;
    }
    // A weak pointer, because the row may drop the still before the UI thread gets to the job; the
    // job then does nothing.
    std::weak_ptr<TQZSlideShowAnimator> weak = weak_from_this();
    show->PostToUIThread([weak, picture, imageTime] {
        auto self = std::static_pointer_cast<TQZSlideShowFrame>(weak.lock());
        if (!self) return;
        if (!picture.isNull())
            self->UploadPicture(picture, imageTime);
        else
            self->CheckFade();
    });
}

// UI thread only. Writes the picture to the texture, marks the still as shown, and then lets the
// row and the fade react to the new picture.
void TQZSlideShowFrame::UploadPicture(const QImage& picture, TUTCTime imageTime) {
    TQZSlideShowChannel* row = m_row.load();
    if (!row || !m_show || picture.isNull()) return;
    TQZDirectX* device = m_show->Device();
    if (device && device->GetDevice() && QZDirectXResources) {
        const QImage bits =
            picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                ? picture
                : picture.convertToFormat(QImage::Format_RGB32);
        // A texture of the same size is written over. Going from 160 x 120 to 320 x 240 releases
        // the old one first; if the new one can't be made, m_texture stays -1 and Render falls
        // back to the no-data texture.
        if (m_texture < 0 || bits.width() != m_textureWidth || bits.height() != m_textureHeight) {
            if (m_texture >= 0) QZDirectXResources->ReleaseTexture(m_texture);
            m_texture = -1;
            if (Succeeded(QZDirectXResources->CreateTexture(device, uint32_t(bits.width()),
                                                            uint32_t(bits.height()), 1, 0, D3DFMT_A8R8G8B8,
                                                            D3DPOOL_MANAGED, m_texture))) {
                m_textureWidth = bits.width();
                m_textureHeight = bits.height();
            } else {
                m_texture = -1;
            }
        }
        if (m_texture >= 0) {
            if (TQZDirectXTexture* texture = QZDirectXResources->GetTexture(m_texture, true)) {
                texture->Texture->WriteLevel(0, bits.constBits(), int32_t(bits.bytesPerLine()));
                texture->Unlock();
            }
        }
    }
    {
        std::lock_guard guard(m_lock);
        // SetImage noted the image time when it decoded. If the time differs by now, another
        // picture or a clearing came in between, and this upload must not mark the still as shown.
        if (m_imageTime == imageTime) m_state = fsShown;
    }
    // Called without the still's lock, since it walks the row and locks the other stills in turn.
    row->PropagateImage(this);
    CheckFade();
    UpdateDetectors(GetVideoFrame());
}

// Starts the white flash that a new picture settles from. It waits until the still is visible and
// its last fade has reached progress 1; otherwise m_fadePending stays set and a later picture
// tries again.
void TQZSlideShowFrame::CheckFade() {
    if (!m_show || !m_row.load()) return;
    bool pending;
    {
        std::lock_guard guard(m_lock);
        pending = m_fadePending;
    }
    if (pending && IsVisible() && std::abs(GetColorProgress() - 1) < 0.001) {
        if (StartColorAnimation(0xFFFFFFFF, 0xFF000000, 1.0, 0, 0))
            m_show->AddFadingElement(shared_from_this());
        std::lock_guard guard(m_lock);
        m_fadePending = false;
    }
}

// Puts the still in place at once, without an animation. With setTarget false the old target is
// kept, and MoveToTime takes width, top and bottom from that target. With updateTime the still's
// time follows from its centre, otherwise it stays as it is.
void TQZSlideShowFrame::SetFrameRect(const TQZFloatRect& rect, bool updateTime, bool setTarget) {
    if (setTarget) m_targetRect = rect;
    m_rect = rect;
    TQZSlideShowAnimator::SetRect(rect);
    TQZSlideShowChannel* row = m_row.load();
    if (!row) return;
    m_offsetInRow = rect.Left - row->GetBounds().Left;
    if (updateTime) m_time = row->GetSlideShow()->XToTime(rect.CenterX);
}

// Decides what becomes of the still once a fade or move is over. The animator only ever adds
// flags, so a leave flag given to one animation still holds when a later one of the same kind
// ends.
void TQZSlideShowFrame::AnimationFinished(bool isColor) {
    const uint8_t flags = GetFlags();
    TQZSlideShowChannel* row = m_row.load();
    if (!row) return;
    if (!isColor) {
        // A still that has glided out of the zone leaves even without the flag. Nothing more is
        // done with it after RemoveFrame, as the row has let go of it.
        if ((flags & kStillLeaveAfterMove) || !row->IsInZone(this)) {
            row->RemoveFrame(this);
            return;
        }
    } else if (flags & kStillLeaveAfterFade) {
        row->RemoveFrame(this);
        return;
    }
    if (flags & kStillRequestAfterAnimation) RequestImage(true, false, false);
}

// Returns true only when the still was queued. The request is skipped if the time has moved by no
// more than 50 since the last one, unless force is set: asked at 1000, a still now at 1040 is left
// alone and one at 1060 asks again. A still whose time has not come is emptied instead, unless now
// is set.
bool TQZSlideShowFrame::RequestImage(bool force, bool now, bool fade) {
    TQZSlideShow* show = m_show;
    if (!show || !m_row.load()) return false;
    const TUTCTime current = show->Now();
    bool queued = false;
    if (std::llabs(m_requestedTime - m_time) > 50 || force) {
        if (m_time < current || now) {
            {
                // The state is set before the still is queued; the other way round, a quick answer
                // from the image thread could be overwritten with fsRequested.
                std::lock_guard guard(m_lock);
                if (m_wasFuture || fade) m_fadePending = true;
                m_state = fsRequested;
            }
            m_requestedTime = m_time;
            show->QueueStill(std::static_pointer_cast<TQZSlideShowFrame>(shared_from_this()));
            queued = true;
        } else {
            std::lock_guard guard(m_lock);
            m_state = fsNoPicture;
            // Forgetting the requested time makes the difference large again, so the still asks by
            // itself once its time has passed.
            m_requestedTime = 0;
        }
    }
    // Updated last, because the fade decision above needs the value from the previous call: a
    // still that was in the future flashes when its picture comes.
    m_wasFuture = current < m_time;
    return queued;
}

// With clear set the still is simply emptied. Otherwise it takes over its left neighbour's frame
// by way of SetImage, and is emptied if that neighbour has no picture to lend.
void TQZSlideShowFrame::ShowPreviousPicture(bool clear, bool lock) {
    std::unique_lock guard(m_lock, std::defer_lock);
    if (lock) guard.lock();
    if (!clear) {
        TQZSlideShowChannel* row = m_row.load();
        if (TQZSlideShowChannel::TFramePtr previous = row ? row->GetPreviousFrame(this) : nullptr) {
            const uint8_t state = previous->GetState();
            IQZVideoFramePtr frame = previous->GetVideoFrame();
            if ((state == fsShown || state == fsRepeated) && frame) {
                // Released first because the lock is recursive: SetImage would unlock only its own
                // level and then upload with the lock still held.
                if (guard.owns_lock()) guard.unlock();
                TQZPlaybackVideoFrame record;
                record.Time = m_time;
                record.Frame = frame;
                SetImage(record, lock);
                return;
            }
        }
    }
    m_imageTime = 0;
    m_state = fsNoPicture;
    ClearDetectorsLocked();
}

// The form used inside SetImage, with the still's lock held there by the caller. It hands back the
// decoded neighbour picture and its time instead of uploading. The picture stays empty in two
// cases: the still already shows that frame and is left as it is, or there is nothing to repeat
// and the still is cleared.
void TQZSlideShowFrame::ShowPreviousLocked(bool clear, QImage& picture, TUTCTime& pictureTime) {
    // The previous still's picture is only looked at on the thread that calls; the lock is recursive.
    if (!clear) {
        TQZSlideShowChannel* row = m_row.load();
        // This takes the row's list lock, then the neighbour's lock, while the still's own lock is
        // held. Code that holds a list lock must therefore not lock a still, or two threads could
        // wait for each other.
        if (TQZSlideShowChannel::TFramePtr previous = row ? row->GetPreviousFrame(this) : nullptr) {
            const uint8_t state = previous->GetState();
            IQZVideoFramePtr frame = previous->GetVideoFrame();
            if ((state == fsShown || state == fsRepeated) && frame) {
                // Already showing that picture: it stays.
                if (frame == m_videoFrame && m_imageTime != 0 &&
                    (m_state == fsShown || m_state == fsRepeated))
                    return;
                m_videoFrame = frame;
                if (frame->GetFrame()) {
                    try {
                        const QImage decoded = DecodeStillPicture(frame, int(std::lround(m_rect.Width)),
                                                                  int(std::lround(m_rect.Height)));
                        if (!decoded.isNull()) {
                            // Uploaded by the caller once the lock is released.
                            picture = decoded;
                            pictureTime = frame->GetImageTime();
                            // The repeated picture keeps its original image time. UploadPicture
                            // compares against it, and Render recognises the repeat by it.
                            m_imageTime = pictureTime;
                            return;
                        }
                    } catch (const std::exception& error) {
                        DebugPrintProcException(error);
                    }
                }
            }
        }
    }
    m_imageTime = 0;
    m_state = fsNoPicture;
    ClearDetectorsLocked();
}

// Needs the still's lock. Off the UI thread the overlays are not destroyed here but moved into a
// holder that the posted job empties on the UI thread.
void TQZSlideShowFrame::ClearDetectorsLocked() {
    if (m_displayDetectors.empty()) return;
    if (OnUIThread() || !m_show) {
        m_displayDetectors.clear();
        return;
    }
    auto gone = std::make_shared<std::vector<TDisplayDetector>>(std::move(m_displayDetectors));
    m_displayDetectors.clear();
    m_show->PostToUIThread([gone] { gone->clear(); });
}

// Keeps one overlay per detector: a known detector's overlay is updated in place and a new
// detector gets one of its own. Entries without data are skipped, and overlays are not removed
// here; that is left to ClearDetectorsLocked.
void TQZSlideShowFrame::UpdateDetectors(const IQZVideoFramePtr& frame) {
    if (!frame || !m_show) return;
    const TQZVideoFrameMotionInfos infos = frame->GetMotionInfos();
    const int32_t count = infos.GetCount();
    std::lock_guard guard(m_lock);
    for (int32_t i = 0; i < count; ++i) {
        const TGUID detectorID = infos.GetDetectorID(i);
        const IQZMotionInfoPtr info = infos.GetInfo(i);
        if (!info || !info->GetData()) continue;
        auto found = std::find_if(m_displayDetectors.begin(), m_displayDetectors.end(),
                                  [&detectorID](const TDisplayDetector& overlay) {
                                      return overlay.Overlay && overlay.Overlay->DetectorID == detectorID;
                                  });
        if (found != m_displayDetectors.end()) {
            found->Overlay->Update(info, -1);
            continue;
        }
        TDisplayDetector overlay;
        overlay.Overlay = CreateDisplayDetector(detectorID, info, -1, m_show->Device());
        if (!overlay.Overlay) continue;
        overlay.Settings = CreateDisplayDetectorSettingsClass(overlay.Overlay->KindName);
        m_displayDetectors.push_back(std::move(overlay));
    }
}

void TQZSlideShowFrame::RenderDetectors(const TQZFloatRect& rect) {
    std::lock_guard guard(m_lock);
    if (m_displayDetectors.empty()) return;
    const TQZRenderData data = CreateRenderData(rect, false);
    for (TDisplayDetector& overlay : m_displayDetectors) {
        // Caught per overlay, so that one that fails does not keep the others from being drawn.
        try {
            overlay.Overlay->Render(data, overlay.Settings.get());
        } catch (const std::exception& error) {
            DebugPrintProcException(error);
        }
    }
}

size_t TQZSlideShowFrame::DisplayDetectorCount() const {
    std::lock_guard guard(m_lock);
    return m_displayDetectors.size();
}

// The pointers are borrowed. The still keeps owning the overlays, and the lock is gone on return,
// so callers must not hold on to them past the next clearing of the detectors.
std::vector<TQZBaseDisplayDetector*> TQZSlideShowFrame::GetTrackerDetectors() const {
    std::vector<TQZBaseDisplayDetector*> trackers;
    std::lock_guard guard(m_lock);
    // The object tracker's overlays are those of the detector class PrivacyMasksDetectorID.
    for (const TDisplayDetector& overlay : m_displayDetectors)
        if (overlay.Overlay && overlay.Overlay->DetectorID == PrivacyMasksDetectorID)
            trackers.push_back(overlay.Overlay.get());
    return trackers;
}

// Glides the still to where its time lies in the current window, keeping its size and height in
// the row. With a width of 160 and a time at x 400 the target runs from 320 to 480. StartMove
// returns false when there is nothing to move, and the still is then not handed to the show.
void TQZSlideShowFrame::MoveToTime(uint32_t delay, uint8_t flags, double speed) {
    TQZSlideShow* show = m_show;
    if (!show || !m_row.load()) return;
    const float x = float(show->TimeToX(m_time));
    const float half = m_targetRect.Width / 2;
    const TQZFloatRect target =
        TQZFloatRect::Create(x - half, m_targetRect.Top, x + half, m_targetRect.Bottom);
    m_targetRect = target;
    if (StartMove(m_rect, target, speed, delay, flags)) show->AddMovingElement(shared_from_this());
}

void TQZSlideShowFrame::Render() {
    TQZSlideShowChannel* row = m_row.load();
    if (!IsVisible() || !row || !m_show) return;
    TQZSlideShow* show = m_show;
    TQZDirectX* device = show->Device();
    if (!device || !device->GetDevice()) return;
    const TQZFloatRect band = row->GetBounds();
    // Clipped to the band; the texture coordinates follow the clip.
    const TQZFloatRect shown = m_rect.Intersect(band);
    if (shown.Width <= 0 || shown.Height <= 0 || m_rect.Width <= 0 || m_rect.Height <= 0) return;
    // A still from 90 to 250 in a band that starts at 130 shows its right three quarters: the left
    // texture coordinate is (130 - 90) / 160 = 0.25 and the right one 1.
    const TQZFloatRect tex = TQZFloatRect::Create(
        (shown.Left - m_rect.Left) / m_rect.Width, (shown.Top - m_rect.Top) / m_rect.Height,
        (shown.Right - m_rect.Left) / m_rect.Width, (shown.Bottom - m_rect.Top) / m_rect.Height);
    uint8_t state;
    TUTCTime imageTime;
    {
        std::lock_guard guard(m_lock);
        state = m_state;
        imageTime = m_imageTime;
    }
    // A still that shows the same picture as an earlier one is drawn dimmed.
    if (state == fsShown || state == fsRepeated) {
        // The row searches from the left, so of several stills with one image time the leftmost
        // counts as the original and the others as repeats. It is called without the still's lock,
        // as it locks the stills one by one.
        TQZSlideShowChannel::TFramePtr first = row->FindFrameByImageTime(imageTime);
        state = first && first.get() != this ? fsRepeated : fsShown;
        std::lock_guard guard(m_lock);
        // The state is checked again because a request or a clearing may have changed it while no
        // lock was held; that newer state must not be overwritten.
        if (m_state == fsShown || m_state == fsRepeated) m_state = state;
    }
    int texture;
    if (state == fsShown || state == fsRepeated)
        texture = m_texture >= 0 ? m_texture : device->NoDataTextureId;
    else
        texture = state == fsRequested ? device->WaitingForRefreshTextureId : device->NoDataTextureId;
    const uint32_t colour = GetColor();
    TQZGLDevice* gl = device->GetDevice();
    device->SetTexture(texture);
    // Texture plus the still's colour: black leaves the picture, white whitens it.
    gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    // Alpha drops below 255 while a still fades out towards 0x00000000. The stage then takes its
    // alpha from the colour and not from the texture, so the whole still fades evenly.
    bool blend = (colour >> 24) < 255;
    if (blend) {
        device->SetAlphaBlending(true);
        gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    }
    device->DrawQuadTexCoords(shown, tex, colour);
    // Back to modulate before the overlays are drawn; the additive stage is meant for the still's
    // picture alone.
    gl->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTexture(-1);
    RenderDetectors(shown);
    device->SetTexture(-1);
    // A still that is already blended is fading out and is not dimmed on top. Setting blend here
    // also makes the block at the end restore the stage.
    if (state == fsRepeated && !blend) {
        blend = true;
        device->SetAlphaBlending(true);
        gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->DrawQuad(shown, kStillDimmed);
    }
    show->AddRectangle(shown, kStillBorder);
    // Blending and the alpha stage are put back, because the stills and rows drawn next use the
    // same device.
    if (blend) {
        device->SetAlphaBlending(false);
        gl->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        gl->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Rows

TQZSlideShowChannel::TQZSlideShowChannel(TQZSlideShow* owner, const TGUID& siteID, const TGUID& cameraID,
                                         const std::string& name, bool showConnecting)
    : m_owner(owner), m_siteID(siteID), m_cameraID(cameraID), m_name(name), m_showConnecting(showConnecting),
      m_color(kSlideShowRowColor) {
    // The first row shows that the show is connecting while it joins the manager.
    const bool working = owner && showConnecting && owner->ChannelCount() == 0;
    if (working) owner->ShowWorking("Connecting...");
    // The private manager is driven from the image thread only; a failure leaves the row without pictures.
    try {
        if (const auto& manager = owner ? owner->PlaybackManager() : nullptr) {
            TQZSlideShow* show = owner;
            // The job captures by reference, so it relies on RunOnImageThread returning only after
            // the job has run. The frame callback lives longer than this constructor and therefore
            // captures the show by value, and not the row.
            owner->RunOnImageThread("AddCamera", [&] {
                manager->AddCamera(
                    siteID, cameraID,
                    [show](const TGUID& subDeviceID, const TGUID&, const TQZPlaybackEvent& event) {
                        show->FrameArrived(subDeviceID, event);
                    },
                    false);
            });
        }
        if (owner) owner->MarkCameraInUse(cameraID, true);
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
    }
    // The count is still 0 because a row under construction is not in the show's list yet; the
    // text set above is cleared again.
    if (working && owner->ChannelCount() == 0) owner->ShowWorking("");
}

// Takes the row off the manager and cuts the stills loose before the list goes. Stills may have
// other holders, such as a queue or a posted job, and must not reach a row that no longer exists.
TQZSlideShowChannel::~TQZSlideShowChannel() {
    try {
        if (m_owner) {
            m_owner->MarkCameraInUse(m_cameraID, false);
            const auto& manager = m_owner->PlaybackManager();
            // On the image thread, so that no locate of it still reaches this row afterwards.
            m_owner->RunOnImageThread("RemoveCamera", [&] {
                for (const TFramePtr& still : Snapshot())
                    still->Detach();
                if (manager) manager->RemoveCamera(m_siteID, m_cameraID, false);
            });
        }
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
    }
    // Repeated for a row without an owner and for the case that the job above failed, so Detach
    // has to tolerate a second call.
    for (const TFramePtr& still : Snapshot())
        still->Detach();
    Clear();
}

// For when the show goes before its rows. Afterwards m_owner is null: Pan, Zoom, PropagateImage
// and the destructor check for that, while methods such as Draw and FillFrames need a living show.
void TQZSlideShowChannel::ShowGone() {
    for (const TFramePtr& still : Snapshot())
        still->ShowGone();
    if (!m_owner) return;
    try {
        m_owner->MarkCameraInUse(m_cameraID, false);
        if (const auto& manager = m_owner->PlaybackManager())
            manager->RemoveCamera(m_siteID, m_cameraID, false);
    } catch (const std::exception& error) {
        DebugPrintProcException(error);
    }
    m_owner = nullptr;
}

// The copy shares ownership, so stills stay alive and the loop stays valid while a call on one of
// them changes the list. It also lets callers lock stills without holding the list lock.
std::vector<TQZSlideShowChannel::TFramePtr> TQZSlideShowChannel::Snapshot() const {
    std::lock_guard guard(m_lock);
    return m_stills;
}

// Keeps the pictures of a row in time order. After a still got a picture from 205, a still to its
// right showing 150 or one to its left showing 210 can't be right and is asked to fetch again.
void TQZSlideShowChannel::PropagateImage(const TQZSlideShowFrame* still) {
    if (!still) return;
    const TUTCTime pictureTime = still->GetImageTime();
    std::vector<TFramePtr> ask;
    bool after = false;
    for (const TFramePtr& other : Snapshot()) {
        if (other.get() == still) {
            after = true;
            continue;
        }
        const uint8_t state = other->GetState();
        if (state != fsShown && state != fsRepeated) continue;
        const TUTCTime otherTime = other->GetImageTime();
        if (after ? otherTime < pictureTime : otherTime > pictureTime) ask.push_back(other);
    }
    // Forced, because these stills' own times have not changed and an ordinary request would be
    // skipped.
    for (const TFramePtr& other : ask)
        other->RequestImage(true, false, false);
    if (!ask.empty() && m_owner) m_owner->WakeImageThread();
}

// Until Draw has measured the title, a strip over the full width of the row stands in for it.
TQZFloatRect TQZSlideShowChannel::GetTitleRect() const {
    if (m_titleRect.Width > 0) return m_titleRect;
    return TQZFloatRect::Create(m_rect.Left, m_rect.Top - m_owner->TitleHeight(), m_rect.Right, m_rect.Top);
}

// The zone is the band stretched to the window plus its margin on both sides, and stills are kept
// as long as they touch it. It depends on the window, so this must run again after each change of
// the window. The measured title is dropped because it belongs to the old place.
void TQZSlideShowChannel::SetRowRect(const TQZFloatRect& rect) {
    m_rect = rect;
    const TQZSlideShowTimeWindow& window = m_owner->Window();
    m_zone = rect;
    m_zone.SetLeft(float(m_owner->TimeToX(window.Start - window.Margin)));
    m_zone.SetRight(float(m_owner->TimeToX(window.End + window.Margin)));
    m_titleRect.Clear();
}

// A moved row takes its stills along; a resized one builds them anew. A row placed for the first
// time has no old position, so nothing is shifted.
void TQZSlideShowChannel::SetBounds(const TQZFloatRect& rect) {
    const TQZFloatRect old = m_rect;
    SetRowRect(rect);
    const bool hadSize = old.Width > 0.01f || old.Height > 0.01f;
    const float dx = rect.Left - old.Left, dy = rect.Top - old.Top;
    std::vector<TFramePtr> stills;
    {
        std::lock_guard guard(m_lock);
        stills = m_stills;
    }
    if (hadSize && (std::abs(dx) > 0.01f || std::abs(dy) > 0.01f)) {
        for (const TFramePtr& still : stills) {
            // Shifted from the target and not from the current place: moving a row from top 100 to
            // 140 puts each still 40 lower than where it was heading.
            const TQZFloatRect target = Moved(still->GetTargetRect(), dx, dy);
            still->SetFrameRect(target, false, true);
        }
    }
    // A new size rebuilds the stills, unless the band is narrower than one still.
    if ((std::abs(rect.Width - old.Width) > 0.1f || std::abs(rect.Height - old.Height) > 0.1f) &&
        rect.Width >= m_owner->StillWidth() && !stills.empty()) {
        Clear();
        FillFrames(0);
    }
}

// Centres a still on its time. With x 500, a still of 160 x 120 and a zone top of 200 the result
// is 420 to 580 across and 205 to 320 down: the 5 pixel gap at the top is taken from the height.
void TQZSlideShowChannel::FrameRectForTime(const TQZSlideShowTimeWindow& window, const TQZFloatRect& zone,
                                           TQZFloatRect& rect, TUTCTime time) const {
    const float x = float(m_owner->TimeToX(window, time));
    const float half = m_owner->StillWidth() / 2;
    rect = TQZFloatRect::Create(x - half, zone.Top + 5, x + half, zone.Top + m_owner->StillHeight());
}

int32_t TQZSlideShowChannel::GetFrameCount() const {
    std::lock_guard guard(m_lock);
    return int32_t(m_stills.size());
}

TQZSlideShowChannel::TFramePtr TQZSlideShowChannel::GetFrame(int32_t index) const {
    std::lock_guard guard(m_lock);
    // Callers may pass count - 1 or count - 2 without checking; on a list that is too short the
    // index turns negative and gives null.
    if (index < 0 || index >= int32_t(m_stills.size())) return nullptr;
    return m_stills[size_t(index)];
}

// The search begins at the second still, so the first one, like a still that is not in the row,
// has no predecessor.
TQZSlideShowChannel::TFramePtr TQZSlideShowChannel::GetPreviousFrame(const TQZSlideShowFrame* still) const {
    std::lock_guard guard(m_lock);
    for (size_t i = 1; i < m_stills.size(); ++i)
        if (m_stills[i].get() == still) return m_stills[i - 1];
    return nullptr;
}

TQZSlideShowChannel::TFramePtr TQZSlideShowChannel::FindFrameByImageTime(TUTCTime time) const {
    // The stills' own locks are taken outside the list's, so that a still locked on the image thread
    // never waits for a row the UI thread holds.
    for (const TFramePtr& still : Snapshot()) {
        const uint8_t state = still->GetState();
        if ((state == fsShown || state == fsRepeated) && still->GetImageTime() == time) return still;
    }
    return nullptr;
}

bool TQZSlideShowChannel::IsInZone(const TQZSlideShowFrame* still) const {
    return still && Touches(still->GetRect(), m_zone);
}

void TQZSlideShowChannel::RemoveOutsideFrames() {
    std::lock_guard guard(m_lock);
    // Backwards, so that erasing one still does not shift those yet to be checked.
    for (size_t i = m_stills.size(); i-- > 0;) {
        const TQZFloatRect& rect = m_stills[i]->GetRect();
        if (rect.Right < m_zone.Left || rect.Left > m_zone.Right)
            m_stills.erase(m_stills.begin() + std::ptrdiff_t(i));
    }
}

void TQZSlideShowChannel::RemoveFrame(const TQZSlideShowFrame* still) {
    TFramePtr keep; // the still may be the caller: it goes when the caller is done
    // Declared after keep, so the lock is released before keep goes, and a still that ends here is
    // destroyed outside the list lock.
    std::lock_guard guard(m_lock);
    for (auto it = m_stills.begin(); it != m_stills.end(); ++it)
        if (it->get() == still) {
            keep = *it;
            m_stills.erase(it);
            break;
        }
}

void TQZSlideShowChannel::Clear() {
    // Declared before the guard for the same reason: the stills are destroyed after the list lock
    // is released.
    std::vector<TFramePtr> stills;
    std::lock_guard guard(m_lock);
    stills.swap(m_stills);
}

// Fills an empty row over the whole window, or extends a filled one at both ends; time is used
// only for the empty row. With a window from 1000 to 2000, a margin of 200 and a step of 300,
// stills are made at 800, 1100, 1400, 1700 and 2000.
void TQZSlideShowChannel::FillFrames(TUTCTime time) {
    RemoveOutsideFrames();
    const TQZSlideShowTimeWindow& window = m_owner->Window();
    if (window.FrameStep <= 0 || m_rect.Width <= 0) return;
    if (GetFrameCount() == 0) {
        std::vector<TFramePtr> made;
        // A window is at most some thousand stills wide; the bound keeps a broken step from looping.
        for (TUTCTime t = time != 0 ? time : window.Start - window.Margin;
             t < window.End + window.Margin && made.size() < 4096; t += window.FrameStep) {
            auto still = std::make_shared<TQZSlideShowFrame>(this, t, &window);
            {
                std::lock_guard guard(m_lock);
                m_stills.push_back(still);
            }
            made.push_back(still);
        }
        // They ask once the row is complete, so that a still without a picture of its own can find
        // its left neighbour.
        for (const TFramePtr& still : made)
            still->RequestImage(true, false, true);
        return;
    }
    ExtendLeft(window, true);
    ExtendRight(window, true);
}

// Adds stills before the first one until the zone's left edge is reached. With animated set they
// start beside the edge still and glide along with it; otherwise they start where the given window
// puts them.
void TQZSlideShowChannel::ExtendLeft(const TQZSlideShowTimeWindow& window, bool animated) {
    TFramePtr edge = GetFrame(0);
    if (!edge) return;
    int64_t step = window.FrameStep;
    // A still that is fading out does not count as the edge. After zooming out from a step of 10
    // to 20, stills at 0, 10, 20 and 30 lose 0 and 20: the edge is then 10, and the next still
    // belongs at 10 - 20 = -10.
    if (edge->GetFlags() & kStillLeaveAfterFade) {
        edge = GetFrame(1);
        if (!edge) return;
        step = m_owner->Window().FrameStep;
    }
    const TUTCTime limit = m_owner->XToTime(m_zone.Left);
    int made = 0;
    for (TUTCTime t = edge->GetTime() - step; t > limit && step > 0 && made < 4096;
         t -= m_owner->Window().FrameStep, ++made) {
        TFramePtr still;
        if (animated) {
            // Made without a time so that the place can be chosen apart from it: one still width
            // left of the edge still's present centre, while SetTime gives the exact time. The
            // edge's move progress is taken over so both arrive together.
            still = std::make_shared<TQZSlideShowFrame>(this, 0, nullptr);
            TQZFloatRect rect;
            FrameRectForTime(window, m_zone, rect,
                             m_owner->XToTime(edge->GetRect().CenterX - m_owner->StillWidth()));
            still->SetFrameRect(rect, false, true);
            still->SetMoveProgress(edge->GetMoveProgress());
            still->SetTime(t);
        } else {
            still = std::make_shared<TQZSlideShowFrame>(this, t, &window);
        }
        still->RequestImage(true, false, false);
        {
            std::lock_guard guard(m_lock);
            m_stills.insert(m_stills.begin(), still);
        }
        edge = still;
        if (m_owner->Window().FrameStep <= 0) break;
    }
}

// The mirror of ExtendLeft, from the last still up to the zone's right edge. An empty row, or one
// whose single still is leaving, gives no edge and adds nothing.
void TQZSlideShowChannel::ExtendRight(const TQZSlideShowTimeWindow& window, bool animated) {
    const int32_t count = GetFrameCount();
    TFramePtr edge = GetFrame(count - 1);
    if (!edge) return;
    int64_t step = window.FrameStep;
    if (edge->GetFlags() & kStillLeaveAfterFade) {
        edge = GetFrame(count - 2);
        if (!edge) return;
        step = m_owner->Window().FrameStep;
    }
    const TUTCTime limit = m_owner->XToTime(m_zone.Right);
    int made = 0;
    for (TUTCTime t = edge->GetTime() + step; t < limit && step > 0 && made < 4096;
         t += m_owner->Window().FrameStep, ++made) {
        TFramePtr still;
        if (animated) {
            still = std::make_shared<TQZSlideShowFrame>(this, 0, nullptr);
            TQZFloatRect rect;
            FrameRectForTime(window, m_zone, rect,
                             m_owner->XToTime(edge->GetRect().CenterX) + window.FrameStep);
            still->SetFrameRect(rect, false, true);
            still->SetMoveProgress(edge->GetMoveProgress());
            still->SetTime(t);
        } else {
            still = std::make_shared<TQZSlideShowFrame>(this, t, &window);
        }
        still->RequestImage(true, false, false);
        {
            std::lock_guard guard(m_lock);
            m_stills.push_back(still);
        }
        edge = still;
        if (m_owner->Window().FrameStep <= 0) break;
    }
}

void TQZSlideShowChannel::SetHighlighted(bool highlighted) {
    m_highlighted = highlighted;
    m_color = highlighted ? kSlideShowRowHighlight : kSlideShowRowColor;
}

// Also updates the title's highlight, whatever is returned. A point exactly on an edge is outside,
// and where stills overlap the left one wins.
TQZSlideShowChannel::TFramePtr TQZSlideShowChannel::MouseMove(QPointF point) {
    auto inside = [&point](const TQZFloatRect& r) {
        return point.x() > r.Left && point.x() < r.Right && point.y() > r.Top && point.y() < r.Bottom;
    };
    SetHighlighted(inside(GetTitleRect()));
    if (!inside(m_rect)) return nullptr;
    for (const TFramePtr& still : Snapshot())
        if (still->IsVisible() && inside(still->GetRect())) return still;
    return nullptr;
}

void TQZSlideShowChannel::Pan(float) {
    if (!m_owner) return;
    // The stills keep their times: the zone follows the window, the edges fill and drop, and every still
    // glides to where its time now lies.
    SetRowRect(m_rect);
    // Filling comes before the glide, because new stills are placed against the edge stills'
    // present positions and then have to glide too.
    FillFrames(0);
    for (const TFramePtr& still : Snapshot())
        still->MoveToTime(0, 0, 1.0);
}

void TQZSlideShowChannel::Zoom(const TQZSlideShowTimeWindow& oldWindow, bool out) {
    if (!m_owner) return;
    // The zone follows the new window.
    SetRowRect(m_rect);
    // Every running animation ends first (stills may leave the row or ask for pictures here).
    const std::vector<TFramePtr> stills = Snapshot();
    for (size_t i = stills.size(); i-- > 0;) {
        const TFramePtr& still = stills[i];
        // This also removes stills an earlier zoom out marked as leaving. Left in the list, they
        // would upset the index arithmetic and the every-other-still choice of the steps below.
        still->FinishColorAnimation();
        still->AnimationFinished(true);
        if (still->IsMoving() && !still->IsMoveFinished()) {
            still->FinishMove();
            still->AnimationFinished(false);
        }
    }
    if (!out) {
        AnimateFramesToPlace();
        AnimateCreateFrames();
        // Tests the present rectangles, not the targets. New stills already stand at their final
        // place and go at once if that is outside, while older ones heading out stay until their
        // move ends and AnimationFinished drops them.
        RemoveOutsideFrames();
    } else {
        // Must come first: the marks it sets tell AnimateCreateFramesOut which stills to skip.
        AnimateRemoveFrames();
        AnimateCreateFramesOut(oldWindow);
    }
}

void TQZSlideShowChannel::AnimateFramesToPlace() {
    const std::vector<TFramePtr> stills = Snapshot();
    uint32_t delay = uint32_t(m_owner->Random(200));
    // From both ends towards the middle: first, last, second, second to last, ...
    size_t left = 0, right = stills.size();
    bool fromLeft = true;
    while (left < right) {
        const TFramePtr& still = fromLeft ? stills[left++] : stills[--right];
        fromLeft = !fromLeft;
        const TQZFloatRect& rect = still->GetRect();
        const bool outside = rect.Right < m_rect.Left || rect.Left > m_rect.Right;
        uint32_t stillDelay = 0;
        // Only stills that are in view and at rest take part in the stagger, 50 apart: from a
        // delay of 120 they start at 120, 170, 220. The others start at once, as waiting would be
        // unseen or would halt a running move.
        if (!outside && !m_owner->IsMoving(still)) {
            stillDelay = delay;
            delay += 50;
        }
        still->MoveToTime(stillDelay, 0, 1.0);
    }
}

// Zooming in puts a new still halfway between each two neighbours: between 1000 and 2000 it gets
// 1500. It stays hidden until its delayed fade begins, which leaves the older stills time to move
// apart.
void TQZSlideShowChannel::AnimateCreateFrames() {
    const std::vector<TFramePtr> stills = Snapshot();
    const int zoomFactor = int(kSlideShowZoomFactor);
    for (size_t i = 0; i + 1 < stills.size(); ++i) {
        const TUTCTime time = (stills[i]->GetTime() + stills[i + 1]->GetTime()) / 2;
        auto still = std::make_shared<TQZSlideShowFrame>(this, 0, nullptr);
        TQZFloatRect rect;
        FrameRectForTime(m_owner->Window(), m_zone, rect, time);
        still->SetTime(time);
        // Placed before it asks, so that a picture from the cache is decoded at its size; its time stays
        // the exact middle.
        still->SetFrameRect(rect, false, true);
        still->Hide();
        still->RequestImage(false, false, false);
        // Shown white when the fade begins, settling to the picture.
        if (still->StartColorAnimation(0xFFFFFFFF, 0xFF000000, 1.0, 800 + uint32_t(m_owner->Random(300)),
                                       kAnimatorShowOnColorStart))
            m_owner->AddFadingElement(still);
        std::lock_guard guard(m_lock);
        // Each earlier insertion has pushed the later stills along. With a factor of 2, the still
        // between the first two goes to index 1 and the next one to index 3, turning A B C into A
        // x B x C. The limit covers a list that has become shorter than the snapshot.
        const size_t at = std::min(m_stills.size(), i * size_t(zoomFactor) + 1);
        m_stills.insert(m_stills.begin() + std::ptrdiff_t(at), still);
    }
}

// Zooming out fades away every other still, beginning with the first. They stay in the list until
// the fade ends and AnimationFinished removes them.
void TQZSlideShowChannel::AnimateRemoveFrames() {
    const std::vector<TFramePtr> stills = Snapshot();
    for (size_t i = 0; i < stills.size(); i += 2)
        if (stills[i]->StartColorAnimation(0xFFFFFFFF, 0x00000000, 1.0, uint32_t(m_owner->Random(300)),
                                           kStillLeaveAfterFade))
            m_owner->AddFadingElement(stills[i]);
}

void TQZSlideShowChannel::AnimateCreateFramesOut(const TQZSlideShowTimeWindow& oldWindow) {
    TQZSlideShowTimeWindow right = oldWindow;
    // With an even count the last still stays, so the next one to the right is already a new step
    // away: of 0, 10, 20 and 30, the still at 30 stays and 50 follows. With an odd count the last
    // still is leaving, and ExtendRight switches to the new step itself.
    if ((GetFrameCount() - 1) % 2 == 1) right.FrameStep = m_owner->Window().FrameStep;
    // New stills start where the old window would put them and then glide in with the rest.
    ExtendLeft(oldWindow, false);
    ExtendRight(right, false);
    const std::vector<TFramePtr> stills = Snapshot();
    if (stills.empty()) return;
    // From the middle outwards, one to the left and one to the right in turn.
    const size_t n = stills.size();
    // Five stills give the order 2, 1, 3, 0, 4, and four give 1, 0, 2, 3.
    const size_t middle = n % 2 == 1 ? n / 2 : n / 2 - 1;
    std::vector<size_t> order{middle};
    for (size_t k = 1; order.size() < n; ++k) {
        if (middle >= k) order.push_back(middle - k);
        if (middle + k < n) order.push_back(middle + k);
    }
    uint32_t delay = uint32_t(m_owner->Random(200));
    for (size_t index : order) {
        const TFramePtr& still = stills[index];
        if (still->GetFlags() & kStillLeaveAfterFade) continue;
        // The extra 500 lets the fading stills go first: a fade that begins after 250 and takes
        // 200 at speed 1 is over at 450.
        still->MoveToTime(delay + 500, 0, 1.0);
        delay += 50;
    }
}

// Forced, since the stills' times are unchanged and they would otherwise see no need to ask.
void TQZSlideShowChannel::DeviceReset() {
    ++m_resets;
    RequestAllImages(true);
}

void TQZSlideShowChannel::RequestAllImages(bool force) {
    std::vector<TFramePtr> stills;
    {
        std::lock_guard guard(m_lock);
        stills = m_stills;
    }
    for (const TFramePtr& still : stills)
        still->RequestImage(force, false, false);
}

// Brings the row up to date as time passes and returns how many stills were queued. With now at
// 100 and stills at 90, 110 and 130 last seen as future, 90 is queued, 110 waits and 130 is
// emptied. On the next call 90 is no longer future, so 110 comes first and is asked ahead of its
// time.
int32_t TQZSlideShowChannel::RefreshFutureFrames() {
    std::vector<TFramePtr> stills;
    {
        std::lock_guard guard(m_lock);
        stills = m_stills;
    }
    const TUTCTime now = m_owner->Now();
    int32_t requested = 0;
    bool first = true;
    size_t i = 0;
    for (; i < stills.size(); ++i) {
        const TFramePtr& still = stills[i];
        if (still->GetWasFuture()) {
            // Forced only while the still has no picture, so that one already waiting or shown is
            // not queued again on each call.
            if (still->RequestImage(still->GetState() == fsNoPicture, first, false)) ++requested;
            first = false;
        }
        if (still->GetTime() > now) {
            ++i;
            break;
        }
    }
    // Past the first future still the row stays empty.
    for (; i < stills.size(); ++i)
        stills[i]->ShowPreviousPicture(true, true);
    return requested;
}

void TQZSlideShowChannel::Draw() {
    TQZDirectX* device = m_owner->Device();
    if (!device || m_rect.Width < 0.001f || m_rect.Height < 0.001f) return;
    device->SetTexture(-1);
    // The title as a framed box measured to the name.
    device->FontId = m_owner->TitleFont();
    TQZFloatRect title =
        TQZFloatRect::Create(m_rect.Left, m_rect.Top - m_owner->TitleHeight(), m_rect.Right, m_rect.Top);
    // The title box is opaque whatever alpha the row colour has; the band below uses the colour
    // with its own alpha.
    device->DrawTextInFloatRect(m_name, title, DT_LEFT | DT_VCENTER | DT_SINGLELINE, 0xFFFFFFFF,
                                m_color | 0xFF000000, kSlideShowFrameGrey);
    m_titleRect = title;
    device->SetTexture(-1);
    device->DrawQuad(m_rect, m_color);
    m_owner->AddRectangle(m_rect, kSlideShowFrameGrey);
    // Title and band join.
    m_owner->AddLine(QPointF(title.Left + 1, title.Bottom), QPointF(title.Right - 1, title.Bottom),
                     m_color | 0xFF000000, m_color | 0xFF000000);
    std::vector<TFramePtr> stills;
    {
        std::lock_guard guard(m_lock);
        stills = m_stills;
    }
    // Stills come after the band so they lie on top of it, and those wholly in the margin are
    // skipped. The list lock is not held here because Render locks stills and searches the row.
    for (const TFramePtr& still : stills)
        if (still->IsVisible() && Touches(still->GetRect(), m_rect)) still->Render();
}
