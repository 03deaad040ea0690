/*
 * Keeps a scrolling grid of event thumbnails whose rows are exchanged at the edges as it moves.
 * Rebuild, Refill and Scroll make thumbnails through CreateFrame, which subscribes the camera and
 * its detector for playback and asks the image source for a picture. SetImage crops and scales the
 * picture that arrives and leaves it ready under the thumbnail's lock; the next Render uploads it
 * as a texture and draws tint, overlays and border. The grid's list has a lock of its own, and a
 * thumbnail without a picture can borrow the frame of the one before it.
 */
#include "search/QZThumbnailChannel.h"

#include <algorithm>
#include <utility>
#include <cmath>

#include "analytics/QZDetectorInfoCommon.h"
#include "analytics/QZMotionInfos.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZTickCount.h"
#include "platform/gl/QZGLFont.h"
#include "search/QZThumbnailImages.h"
#include "search/QZThumbnails.h"
#include "supportlib/qzimage.h"
#include "video/QZDirectX.h"
#include "sitecomponents/QZAlarmClasses.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "video/QZDrawUtils.h"

// ---------------------------------------------------------------------------------------------------------
// The colour animator

namespace {

// Alpha is the top byte of the colour but the last element of the array. 0xFF804020 becomes about
// {0.502, 0.251, 0.125, 1.0}; the factor k is 1/255.
void Unpack(uint32_t argb, float out[4]) {
    constexpr float k = 0.003921569f;
    out[0] = float((argb >> 16) & 0xFF) * k;
    out[1] = float((argb >> 8) & 0xFF) * k;
    out[2] = float(argb & 0xFF) * k;
    out[3] = float((argb >> 24) & 0xFF) * k;
}

// Values outside 0 to 1 are clamped first, because a larger byte would spill into its neighbour in
// Pack. Inside the range the result is rounded, so 0.5 gives 128.
uint32_t ToByte(float x) {
    if (x > 1) return 255;
    if (x < 0) return 0;
    return uint32_t(std::trunc(x * 255 + 0.5f));
}

uint32_t Pack(const float c[4]) {
    return (ToByte(c[3]) << 24) | (ToByte(c[0]) << 16) | (ToByte(c[1]) << 8) | ToByte(c[2]);
}

} // namespace

uint32_t TQZThumbnailAnimator::GetColor() const {
    return Pack(m_color);
}
uint32_t TQZThumbnailAnimator::GetTargetColor() const {
    return Pack(m_target);
}
// Changes the current colour alone. Step computes from m_start and m_target, so a running
// animation overwrites it.
void TQZThumbnailAnimator::SetColor(uint32_t argb) {
    Unpack(argb, m_color);
}

// Restarts from the given colour even in the middle of an animation. A speed that is zero,
// negative or not a number becomes 1.0, since Step divides by it.
bool TQZThumbnailAnimator::Start(uint32_t from, uint32_t to, double speed, uint32_t delay, uint8_t flags) {
    Unpack(from, m_color);
    Unpack(from, m_start);
    Unpack(to, m_target);
    m_speed = speed > 0 ? speed : 1.0;
    m_animating = true;
    m_startTick = GetTickCount();
    m_delay = delay;
    m_stepped = false;
    m_progress = 0;
    // Flags are added to those already set; a restart does not cancel what an earlier start asked
    // for.
    m_flags |= flags;
    return true;
}

// Returns true once, when the target is reached. The colour is taken before the progress grows, so
// the first step still shows the start colour. At speed 1 and 50 ms per step the progress rises by
// 0.25, and the fourth step ends the animation.
bool TQZThumbnailAnimator::Step(uint32_t elapsedMs) {
    // Nothing moves until the tick has passed the start plus the delay, so a start without delay waits for
    // the next tick too.
    if (int32_t(GetTickCount() - (m_startTick + m_delay)) <= 0) return false;
    // Flag 8 makes the thumbnail visible only now, so one started with a delay stays hidden until
    // the delay is over.
    if (m_flags & 8) m_visible = true;
    for (int i = 0; i < 4; ++i)
        m_color[i] = m_start[i] + (m_target[i] - m_start[i]) * float(m_progress);
    // A full run takes 200 ms at speed 1 and 100 ms at speed 2.
    m_progress += double(elapsedMs) / (200.0 / m_speed);
    if (m_progress >= 1) {
        m_animating = false;
        std::copy(m_target, m_target + 4, m_color);
        m_progress = 1.0;
        return true;
    }
    m_stepped = true;
    return false;
}

// m_animating stays set on purpose of the flow: with the progress at 1.0, the next step that gets
// past the tick check ends the animation in the usual way and returns true.
void TQZThumbnailAnimator::Finish() {
    m_visible = true;
    if (m_animating) {
        std::copy(m_target, m_target + 4, m_color);
        m_startTick = 0;
        m_progress = 1.0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The image stand-in

void TQZThumbnailImageStandIn::AddRequest(const IQZThumbnailFramePtr& frame) {
    std::lock_guard guard(m_lock);
    if (m_stopped || !frame) return;
    ++RequestCount;
    // The oldest index makes room, so Collected holds the latest kMaxKept requests while
    // RequestCount goes on counting.
    if (Collected.size() >= kMaxKept) Collected.erase(Collected.begin());
    Collected.push_back(frame->GetIndex());
}

void TQZThumbnailImageStandIn::FlushRequests() {
    std::lock_guard guard(m_lock);
    ++FlushCount;
    Collected.clear();
}

// ---------------------------------------------------------------------------------------------------------
// Camera and detector look-up

TQZThumbnailLookup ThumbnailLookup(TQZThumbnailLookup lookup) {
    // Only an empty look-up gets the default, so a caller can supply one of the two and leave the
    // other to the camera registry.
    if (!lookup.FindCamera)
        lookup.FindCamera = [](const TGUID& sourceID, TQZThumbnailCamera& camera) {
            const TQZClientCameraMgrPtr registry = ClientCameraMgr();
            if (!registry) return false;
            TQZBaseClientCameraPtr found = registry->GetCamera(sourceID);
            // A source id may be a camera id or a device id; the camera id is tried first. Both
            // ids handed back are taken from the camera found, not from the input.
            if (!found) found = registry->GetCameraByDeviceID(sourceID);
            if (!found) return false;
            camera.SiteID = found->GetSiteID();
            camera.CameraID = found->GetCameraID();
            return true;
        };
    if (!lookup.FindDetector)
        lookup.FindDetector = [](const TGUID& detectorID, std::string& className) {
            const TQZClientCameraMgrPtr registry = ClientCameraMgr();
            const TQZCameraDetectorPtr detector = registry ? registry->GetDetector(detectorID) : nullptr;
            if (!detector) return false;
            className = detector->DetectorClass;
            return true;
        };
    return lookup;
}

// Detectors of the licence-plate classes share one key, under which their motion information is
// subscribed and looked up. A detector that cannot be found keeps its own id, and no event gives
// an empty id.
TGUID ThumbnailDetectorKey(const IQZEventPtr& event, const TQZThumbnailLookup& lookup) {
    if (!event) return {};
    const TGUID detectorID = event->GetDetectorID();
    std::string className;
    if (!lookup.FindDetector || !lookup.FindDetector(detectorID, className)) return detectorID;
    return IsLPRClass(className) ? kQZPlateRecognitionDetectorID : detectorID;
}

// ---------------------------------------------------------------------------------------------------------
// Crop

TQZThumbnailCrop ThumbnailCropRect(int width, int height, const TQZFloatRect* bound, double zoomLevel) {
    // The whole picture is the answer prepared first, and it stands when there is no usable bound,
    // size or zoom level. Otherwise zoom level 0 asks for the full width and 100 for the 4:3 box
    // around the bound.
    TQZThumbnailCrop crop;
    crop.Width = std::max(0, width);
    crop.Height = std::max(0, height);
    crop.Rect = CreateRect(0, 0, std::max(0, width), std::max(0, height));
    if (!bound || width <= 0 || height <= 0 || !std::isfinite(zoomLevel) || bound->Width <= 0 ||
        bound->Height <= 0)
        return crop;
    const TQZFloatRect box = BoundOptimalRectD(*bound, 4.0 / 3.0);
    // A picture 800 wide with a box 200 wide at zoom level 50 gives (800 - 200) * 50 / 100 + 200 =
    // 500, and so a height of 375.
    double cropW = (double(width) - box.Width) * (100.0 - zoomLevel) / 100.0 + box.Width;
    double cropH = cropW * 0.75;
    // A 4:3 crop may not fit a wider picture: 1920 by 1080 at zoom level 0 would need a height of
    // 1440, so the whole picture is taken instead.
    if (cropW > width || cropH > height) {
        cropW = width;
        cropH = height;
    }
    double left = bound->CenterX - cropW / 2, top = bound->CenterY - cropH / 2;
    // Back inside the picture; the far edge wins when both stick out.
    if (left < 0) left = 0;
    if (left + cropW > width) left = width - cropW;
    if (top < 0) top = 0;
    if (top + cropH > height) top = height - cropH;
    crop.Width = cropW;
    crop.Height = cropH;
    // Rounds odd numbers away from zero, 5 to 6 and -5 to -6. Rounding up can pass the right edge,
    // which is why both columns are clamped afterwards.
    auto even = [](int v) { return v % 2 == 0 ? v : (v > 0 ? v + 1 : v - 1); };
    int l = even(int(std::floor(left))), r = even(int(std::floor(left + cropW)));
    // An odd picture width: the last even column inside.
    const int lastEven = width % 2 == 0 ? width : width - 1;
    l = std::clamp(l, 0, lastEven);
    // The lower limit is l, so the rectangle can become empty but never reversed. Width and Height
    // of the crop keep their fractions, and Rect holds the whole pixels.
    r = std::clamp(r, l, lastEven);
    const int t = std::clamp(int(std::floor(top)), 0, height);
    const int b = std::clamp(int(std::floor(top + cropH)), t, height);
    crop.Rect = CreateRect(l, t, r, b);
    return crop;
}

// Adds half a height above and then the whole new height below. A face from 100 to 140 becomes 80
// to 200, with the sides unchanged. The result can leave the picture, so the caller has to clamp
// it.
TQZFloatRect GrowFaceBox(const TQZFloatRect& face) {
    const float height = face.Height;
    const float top = face.Top - height / 2;
    const float newHeight = face.Bottom - top;
    return TQZFloatRect::Create(face.Left, top, face.Right, face.Bottom + newHeight);
}

// ---------------------------------------------------------------------------------------------------------
// A thumbnail

TQZThumbnailFrame::TQZThumbnailFrame(TQZThumbnailChannel* channel, int32_t index, TUTCTime eventTime,
                                     const TGUID& cameraID, const TQZFloatRect& rect)
    : m_channel(channel), m_index(index), m_eventTime(eventTime), m_cameraID(cameraID), m_rect(rect) {}

// Null while no shared pointer owns the thumbnail, as in its constructor and destructor, so
// callers check before passing it on.
IQZThumbnailFramePtr TQZThumbnailFrame::Self() {
    return std::static_pointer_cast<TQZThumbnailFrame>(weak_from_this().lock());
}

void TQZThumbnailFrame::SetImageShown(TUTCTime loadedTime) {
    std::lock_guard guard(m_lock);
    m_loadedTime = loadedTime;
    m_imageState = kImageShown;
}

TQZThumbnailFrame::~TQZThumbnailFrame() = default;

// The video frame has a lock of its own, so a neighbour or the renderer can read it while SetImage
// holds m_lock for a long decode.
IQZVideoFramePtr TQZThumbnailFrame::GetVideoFrame() const {
    std::lock_guard guard(m_frameLock);
    return m_videoFrame;
}

TQZThumbnailCrop TQZThumbnailFrame::GetCrop() const {
    std::lock_guard guard(m_lock);
    return m_crop;
}

bool TQZThumbnailFrame::HasPictureToUpload() const {
    std::lock_guard guard(m_lock);
    return m_pictureReady;
}

namespace {

// The decoded 32-bit RGB picture as a QImage over the image's own rows (no copy); the QImage keeps the image.
TQZThumbnailPicture WrapRGBImage(const IQZImagePtr& image) {
    // The rows are used in place, so a row must hold at least four bytes per pixel; anything else
    // is refused rather than read past its end.
    if (!image || image->GetDxInPixels() <= 0 || image->GetDyInPixels() <= 0 ||
        image->GetScanlineSize() < image->GetDxInPixels() * 4 || !image->GetPtr())
        return nullptr;
    // A shared pointer on the heap keeps the image alive. The QImage's cleanup function deletes it
    // when the last copy using these rows goes.
    auto* holder = new IQZImagePtr(image);
    QImage view(
        image->GetPtr(), image->GetDxInPixels(), image->GetDyInPixels(), image->GetScanlineSize(),
        QImage::Format_RGB32, [](void* info) { delete static_cast<IQZImagePtr*>(info); }, holder);
    // A null QImage took no data and will not run the cleanup, so the holder is deleted here.
    if (view.isNull()) {
        delete holder;
        return nullptr;
    }
    return std::make_shared<const QImage>(std::move(view));
}

// The smallest rectangle around every figure of the information, in virtual units; false without figures.
bool FigureBound(const IQZMotionInfoPtr& info, TQZRect& bound) {
    const int32_t count = info ? info->GetFigureCount() : 0;
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
        const TQZFigure* figure = info->GetFigure(i);
        if (!figure) continue;
        const TQZRect& box = figure->BoundingBox;
        // The first box seeds the result; joining it with the caller's initial value would stretch
        // the bound towards that value.
        if (!any) {
            bound = box;
            any = true;
        } else {
            bound = {std::min(bound.Left, box.Left), std::min(bound.Top, box.Top),
                     std::max(bound.Right, box.Right), std::max(bound.Bottom, box.Bottom)};
        }
    }
    return any;
}

} // namespace

void TQZThumbnailFrame::SetDecodeProc(TQZThumbnailDecodeProc proc) {
    std::lock_guard guard(m_lock);
    m_decodeProc = std::move(proc);
}

// Falls back to the whole picture at each stage: no event at this index, no motion information
// under the detector key, or no figures in it. The zoom level is read on each call, so setting the
// image again applies a changed one.
TQZThumbnailCrop TQZThumbnailFrame::CropFor(const IQZVideoFramePtr& frame, int width, int height) const {
    TQZThumbnails* owner = m_channel ? m_channel->GetOwner() : nullptr;
    const double zoom = owner ? owner->GetZoomLevel() : 0;
    const IQZEventPtr event = owner ? owner->GetItem(m_index) : nullptr;
    if (!event || !frame) return ThumbnailCropRect(width, height, nullptr, zoom);
    const IQZMotionInfoPtr info =
        frame->GetMotionInfos().GetInfoByID(ThumbnailDetectorKey(event, owner->Lookup()));
    TQZRect virtualBound;
    if (!info || !FigureBound(info, virtualBound)) return ThumbnailCropRect(width, height, nullptr, zoom);
    const TQZRect pixels = ConvertVirtualRectToScreen(virtualBound, QSize(width, height));
    // Figures can reach outside the picture. One that lies wholly outside shrinks to zero width or
    // height here, which ThumbnailCropRect answers with the whole picture.
    TQZFloatRect bound = TQZFloatRect::Create(
        float(std::clamp(pixels.Left, 0, width)), float(std::clamp(pixels.Top, 0, height)),
        float(std::clamp(pixels.Right, 0, width)), float(std::clamp(pixels.Bottom, 0, height)));
    if (info->GetKindName() == "AlaramDetectorFaceTracker") {
        bound = GrowFaceBox(bound);
        // Growing the box can push its top and bottom out of the picture again; the sides did not
        // change.
        bound = TQZFloatRect::Create(bound.Left, std::max(0.0f, bound.Top), bound.Right,
                                     std::min(float(height), bound.Bottom));
    }
    return ThumbnailCropRect(width, height, &bound, zoom);
}

// Pass lock as false only when m_lock is already held by the caller, because SetImageLocked relies
// on it.
void TQZThumbnailFrame::SetImage(const TQZThumbnailPlaybackFrame& record, TQZThumbnailPicture surface,
                                 bool lock, bool noCache) {
    std::unique_lock guard(m_lock, std::defer_lock);
    if (lock) guard.lock();
    SetImageLocked(record, std::move(surface), noCache);
}

// Needs m_lock. A record without a frame, a frame without data and an exception all end in
// ResetLocked(false), which may fill in the previous thumbnail's frame instead.
void TQZThumbnailFrame::SetImageLocked(const TQZThumbnailPlaybackFrame& record, TQZThumbnailPicture surface,
                                       bool noCache) {
    if (record.NoFrame || !record.Frame) {
        ResetLocked(false);
        return;
    }
    // An event that still lies in the future gets no picture yet, not even a borrowed one.
    if (GetUTCNow() < m_eventTime) {
        m_loadedTime = 0;
        m_imageState = kImageNone;
        return;
    }
    bool checkNeighbours = false;
    try {
        const IQZVideoFramePtr frame = record.Frame;
        {
            // Held just for the assignment, so readers of the frame do not wait for the decoding
            // below.
            std::lock_guard frameGuard(m_frameLock);
            m_videoFrame = frame;
        }
        const int w = int(std::nearbyint(std::clamp(m_rect.Width, 0.0f, 8192.0f)));
        const int h = int(std::nearbyint(std::clamp(m_rect.Height, 0.0f, 8192.0f)));
        const IQZMemPtr data = frame->GetFrame();
        if (!data || data->GetSize() <= 0) {
            ResetLocked(false);
            return;
        }
        TQZThumbnails* owner = m_channel ? m_channel->GetOwner() : nullptr;
        TQZThumbnailImageCache* cache =
            owner && owner->GetImageSource() ? owner->GetImageSource()->GetCache() : nullptr;
        // Remembers whether the picture is decoded here. One handed in by the caller is neither
        // added to the cache again nor decoded a second time.
        const bool made = !surface;
        const TQZThumbnailDecodeProc& decodeProc = m_decodeProc;
        auto decode = [&frame, &decodeProc]() -> TQZThumbnailPicture {
            TQZThumbnailPicture picture;
            if (decodeProc) {
                picture = decodeProc(frame);
            } else {
                picture = WrapRGBImage(frame->GetImage(1, kcr::kPixelFormatRGB, false));
            }
            return picture && !picture->isNull() ? picture : nullptr;
        };
        if (made) surface = decode();
        m_loadedTime = frame->GetImageTime();
        // Without a picture the frame's own size stands in; the crop and the amount of cache to
        // free are still worked out from it.
        const int pw = surface ? surface->width() : std::max(0, frame->GetWidth());
        const int ph = surface ? surface->height() : std::max(0, frame->GetHeight());
        m_crop = CropFor(frame, pw, ph);
        // A failed decode is tried once more after the cache has given up room for one 32-bit
        // picture, for example 1920 * 1080 * 4 = 8,294,400 bytes. The 64-bit product cannot
        // overflow for such sizes.
        if (made && !surface && cache) {
            cache->FreeSurfaces(uint64_t(pw) * uint64_t(ph) * 4);
            surface = decode();
        }
        if (!surface || w <= 0 || h <= 0) {
            // No picture could be made: the thumbnail shows "Not enough memory.".
            m_picture = QImage();
            m_pictureReady = false;
            // The texture is just marked here; UpdateTexture releases it while rendering. The
            // state still says shown, and Render draws the text because no texture is left.
            m_dropTexture = true;
            m_imageState = kImageShown;
        } else {
            const TQZRect& c = m_crop.Rect;
            // A crop that has collapsed to an empty rectangle still gets one pixel, since nothing
            // can be scaled from a width of 0.
            const QRect area(c.Left, c.Top, std::max(1, c.Right - c.Left), std::max(1, c.Bottom - c.Top));
            const QRect inside = area.intersected(surface->rect());
            // A view of the crop inside the picture, scaled without copying the crop first.
            const QImage crop(surface->constScanLine(inside.top()) + size_t(inside.left()) * 4,
                              inside.width(), inside.height(), surface->bytesPerLine(), surface->format());
            // The crop fills the thumbnail exactly, whatever its own proportions are.
            m_picture = crop.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            m_pictureReady = true;
            m_dropTexture = false;
            checkNeighbours = true;
            m_imageState = kImageShown;
            // ReloadImagesFromCache passes noCache, so working through the grid again does not
            // push other pictures out of the cache.
            if (made && !noCache && cache) {
                TQZThumbnailPlaybackFrame cached = record;
                cache->Add(m_cameraID, surface, cached, m_eventTime);
            }
        }
        frame->ReleaseDecoded(1, kcr::kPixelFormatRGB);
        // The flash starts with the upload, on the UI thread.
        if (m_fadeInPending) m_startFade = true;
        // Cleared with the first picture that gets this far, so one request gives one flash even
        // if more pictures follow.
        m_fadeInPending = false;
    } catch (const std::exception&) {
        ResetLocked(false);
        DebugPrint("Exception in SetImage()");
        return;
    }
    // Runs after the try block, when the new loaded time is stored, because the neighbours are
    // compared with it.
    if (checkNeighbours && m_channel)
        if (const IQZThumbnailFramePtr self = Self()) m_channel->CheckNeighbourFrames(self);
}

void TQZThumbnailFrame::Reset(bool clear, bool lock) {
    std::unique_lock guard(m_lock, std::defer_lock);
    if (lock) guard.lock();
    ResetLocked(clear);
}

// Unless clear is set, the thumbnail takes over the video frame of the one before it, cropped and
// scaled for its own event. Both then have the same loaded time, by which Render marks the later
// one as shared.
void TQZThumbnailFrame::ResetLocked(bool clear) {
    if (!clear && m_channel) {
        const IQZThumbnailFramePtr self = Self();
        const IQZThumbnailFramePtr previous = self ? m_channel->GetPreviousFrame(self) : nullptr;
        const uint8_t state = previous ? previous->GetImageState() : kImageNone;
        const IQZVideoFramePtr frame = previous ? previous->GetVideoFrame() : nullptr;
        if ((state == kImageShown || state == kImageShared) && frame) {
            TQZThumbnailPlaybackFrame record;
            record.Time = m_eventTime;
            record.Frame = frame;
            SetImageLocked(record, nullptr, false);
            return;
        }
    }
    m_loadedTime = 0;
    m_imageState = kImageNone;
    // The overlays belong to the rendering side, so they are only marked here and cleared by
    // UpdateDetectors.
    m_dropDetectors = true;
}

// Runs during rendering. The mark is taken and reset under the lock, but the overlay list is
// changed outside it.
void TQZThumbnailFrame::UpdateDetectors(TQZDirectX* device) {
    bool drop = false;
    {
        std::lock_guard guard(m_lock);
        drop = m_dropDetectors;
        m_dropDetectors = false;
    }
    if (drop) {
        m_detectors.clear();
        m_detectorFrame = nullptr;
    }
    if (GetImageState() > kImageShared) return;
    const IQZVideoFramePtr frame = GetVideoFrame();
    // The same frame was handled in an earlier pass, so its motion information need not be applied
    // again.
    if (!frame || frame == m_detectorFrame) return;
    m_detectorFrame = frame;
    const TQZVideoFrameMotionInfos infos = frame->GetMotionInfos();
    for (int32_t i = 0; i < infos.GetCount(); ++i) {
        const IQZMotionInfoPtr info = infos.GetInfo(i);
        if (!info) continue;
        const TGUID id = infos.GetDetectorID(i);
        // Overlays are kept by detector id and updated in place. One that could not be created
        // stays in the list as null, so it is not tried again with each new frame.
        auto it = std::find_if(m_detectors.begin(), m_detectors.end(),
                               [&](const auto& d) { return d.first == id; });
        if (it == m_detectors.end())
            m_detectors.emplace_back(id, CreateDisplayDetector(id, info, -1, device));
        else if (it->second)
            it->second->Update(info, -1);
    }
}

void TQZThumbnailFrame::ReleaseDecodedImages() {
    if (const IQZVideoFramePtr frame = GetVideoFrame()) frame->ReleaseDecoded(1, kcr::kPixelFormatRGB);
}

// Can be called repeatedly; -1 means no texture is held.
void TQZThumbnailFrame::ReleaseTexture() {
    if (m_texture != -1 && QZDirectXResources) QZDirectXResources->ReleaseTexture(m_texture);
    m_texture = -1;
    m_textureWidth = m_textureHeight = -1;
    // The overlays go with the texture (UI thread), the thumbnail has left the grid.
    m_detectors.clear();
    m_detectorFrame = nullptr;
}

// The picture is moved out under the lock and uploaded after it, so SetImage on another thread
// does not wait for the device.
void TQZThumbnailFrame::UpdateTexture(TQZDirectX* device) {
    QImage picture;
    bool fade = false;
    {
        std::lock_guard guard(m_lock);
        if (m_dropTexture) {
            m_dropTexture = false;
            ReleaseTexture();
        }
        if (m_pictureReady) {
            picture = std::move(m_picture);
            m_picture = QImage();
            m_pictureReady = false;
        }
        fade = m_startFade;
        m_startFade = false;
    }
    if (!picture.isNull() && device) {
        // The old texture goes first, so if the upload fails the thumbnail shows the text and not
        // a stale picture.
        ReleaseTexture();
        try {
            m_texture = device->CreateTextureFromBitmap(picture, picture.size(), 1);
            m_textureWidth = picture.width();
            m_textureHeight = picture.height();
        } catch (const std::exception&) {
            m_texture = -1; // shows "Not enough memory."
        }
    }
    // The flash replaces a running colour change, so it is left out while the thumbnail is hidden
    // or its first fade has hardly begun. The mark is already cleared, which means the flash is
    // dropped and not postponed.
    if (fade && IsVisible() && m_progress > 0.001 && m_progress < 1.001) {
        TQZThumbnails* owner = m_channel ? m_channel->GetOwner() : nullptr;
        const bool selected = owner && owner->GetSelectedIndex() == m_index;
        Start(kQZThumbArrivedColor, selected ? kQZThumbSelectedColor : kQZThumbNormalColor, 1.0, 0, 0);
    }
}

void TQZThumbnailFrame::MoveBy(float dy) {
    m_rect = TQZFloatRect::Create(m_rect.Left, m_rect.Top + dy, m_rect.Right, m_rect.Bottom + dy);
}

void TQZThumbnailFrame::RequestImage(bool, bool fadeIn) {
    // Set before the request goes out, so that a picture delivered at once already finds it.
    if (fadeIn) m_fadeInPending = true;
    TQZThumbnails* owner = m_channel ? m_channel->GetOwner() : nullptr;
    if (owner && owner->GetImageSource())
        if (const IQZThumbnailFramePtr self = Self()) owner->GetImageSource()->AddRequest(self);
}

// Uploads whatever has arrived, then draws the tinted picture, the overlays and the border in that
// order. The device states changed on the way are put back before returning.
void TQZThumbnailFrame::Render(TQZDirectX* device) {
    TQZGLDevice* gl = device ? device->GetDevice() : nullptr;
    TQZThumbnails* owner = m_channel ? m_channel->GetOwner() : nullptr;
    if (!gl || !owner) return;
    UpdateTexture(device);
    const float alpha = m_color[3];
    const uint32_t color = GetColor();
    TQZScreenVertexList quad(4);
    // The texture coordinates span the whole texture because the crop was cut out before the
    // upload.
    const float us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        quad[size_t(i)].x = m_rect.Left + m_rect.Width * us[i];
        quad[size_t(i)].y = m_rect.Top + m_rect.Height * vs[i];
        quad[size_t(i)].z = 0;
        quad[size_t(i)].rhw = 1.0f;
        quad[size_t(i)].color = color;
        quad[size_t(i)].u = us[i];
        quad[size_t(i)].v = vs[i];
    }
    uint8_t state = GetImageState();
    if (state <= kImageShared) {
        state = kImageShown;
        // The first thumbnail in the grid with this loaded time counts as shown and later ones as
        // shared. This is worked out on each pass, since rows come and go in between.
        const IQZThumbnailFramePtr first = m_channel->FindFrameByLoadedTime(GetLoadedTime());
        if (first && first.get() != this) state = kImageShared;
        SetImageState(state);
    }
    const int texture = state <= kImageShared    ? m_texture
                        : state == kImageWaiting ? device->WaitingForRefreshTextureId
                                                 : device->NoDataTextureId;
    device->SetTexture(texture);
    // The tint adds to the picture: black leaves it, red and yellow tint it, white washes it out.
    gl->SetTextureStageState(0, qzgl::D3DTSS_COLOROP, qzgl::D3DTOP_ADD);
    // Blending is switched on just for a fading thumbnail and off again at the end, so the next
    // one does not inherit it.
    const bool blend = alpha < 1;
    if (blend) {
        device->SetAlphaBlending(true);
        gl->SetTextureStageState(0, qzgl::D3DTSS_ALPHAARG1, qzgl::D3DTA_DIFFUSE);
    }
    device->DrawFilledPolygon(quad, 3, 0, false);
    if (texture == -1 && state < kImageWaiting)
        device->DrawLabel("Not enough memory.", m_rect.ToRect(),
                          qzgl::DT_CENTER | qzgl::DT_VCENTER | qzgl::DT_SINGLELINE, true);
    // Back before the overlays are drawn; otherwise their textures would be added to their colours
    // as well.
    gl->SetTextureStageState(0, qzgl::D3DTSS_COLOROP, qzgl::D3DTOP_MODULATE);
    // The overlays over the whole picture's mapping (not fitted to the crop).
    UpdateDetectors(device);
    if (state <= kImageShared)
        for (const auto& [id, detector] : m_detectors)
            if (detector && detector->MotionInfo) {
                // Each overlay has its own try, so one that fails does not take the others or the
                // border with it.
                try {
                    detector->Render(CreateRenderData(m_rect, false), nullptr);
                } catch (const std::exception& e) {
                    DebugPrintException(e);
                }
            }
    device->SetTexture(-1);
    // The border, cut to the grid area, fades with the thumbnail.
    const TQZFloatRect& area = m_channel->GetArea();
    const TQZFloatRect border =
        TQZFloatRect::Create(std::max(m_rect.Left, area.Left), std::max(m_rect.Top, area.Top),
                             std::min(m_rect.Right, area.Right), std::min(m_rect.Bottom, area.Bottom));
    // An alpha of 0.5 gives 127, which makes the border colour 0x7FBFBFBF.
    const uint32_t a = uint32_t(std::clamp(alpha * 255.0f, 0.0f, 255.0f));
    owner->AddRectOutline(border, (a << 24) | 0x00BFBFBF);
    if (blend) {
        device->SetAlphaBlending(false);
        gl->SetTextureStageState(0, qzgl::D3DTSS_ALPHAARG1, qzgl::D3DTA_TEXTURE);
    }
}

// Setting the colours is not enough: the owner has to know the thumbnail as an animator. Without a
// shared pointer to it, it is not added.
bool TQZThumbnailFrame::Start(uint32_t from, uint32_t to, double speed, uint32_t delay, uint8_t flags) {
    TQZThumbnailAnimator::Start(from, to, speed, delay, flags);
    if (m_channel && m_channel->GetOwner())
        if (const IQZThumbnailFramePtr self = Self()) m_channel->GetOwner()->AddAnimator(self);
    return true;
}

// Flag 2 or a place outside the view removes the thumbnail when the animation did not finish, and
// flag 4 removes it when it did. Flag 1 asks for the picture once and is then cleared.
void TQZThumbnailFrame::AnimationDone(bool finished) {
    if (!m_channel) return;
    if (!finished) {
        if (m_flags & 2 || !m_channel->IsFrameVisible(*this)) m_channel->RemoveFrame(Self());
    } else if (m_flags & 4) {
        m_channel->RemoveFrame(Self());
    }
    if (m_flags & 1) {
        m_flags &= uint8_t(~1);
        RequestImage(false, false);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The grid

TQZThumbnailChannel::TQZThumbnailChannel(TQZThumbnails* owner, std::string name)
    : m_name(std::move(name)), m_owner(owner) {}

// Clear reaches the playback manager through the owner, so the owner must still exist at this
// point.
TQZThumbnailChannel::~TQZThumbnailChannel() {
    Clear();
}

// The pointer leads into the vector and is good only until the next subscription is added or the
// list is emptied.
const TQZThumbnailChannel::TSubscribleData* TQZThumbnailChannel::GetSubscription(int32_t position) const {
    if (position < 0 || position >= int32_t(m_subscriptions.size())) return nullptr;
    return &m_subscriptions[size_t(position)];
}

const TQZThumbnailChannel::TSubscribleData*
TQZThumbnailChannel::FindSubscription(const TGUID& cameraID) const {
    for (const TSubscribleData& data : m_subscriptions)
        if (data.CameraID == cameraID) return &data;
    return nullptr;
}

// Needs the area and the thumbnail size. An area 1000 wide with thumbnails of 192 gives 1000 / 200
// = 5 columns, and the 8 pixels left over are split, so the grid starts at 4 plus the menu's
// width.
void TQZThumbnailChannel::CalculateGrid() {
    m_gapX = 8;
    m_gapY = 8;
    const float tw = m_owner->GetThumbWidth(), th = m_owner->GetThumbHeight();
    // A negative or non-finite width gives no column (an area narrower than one thumbnail and its gap).
    const double columns = std::floor(double(m_area.Width) / double(tw + m_gapX));
    // Limited before the conversion, because a huge or non-finite number does not fit into an
    // int32_t.
    m_columns = std::isfinite(columns) && columns > 0 ? int32_t(std::min(columns, 10000.0)) : 0;
    const double rows = std::ceil(double(m_area.Height) / double(th));
    // The extra rows are added above and below the view, so that thumbnails exist before they
    // scroll into sight.
    m_rows = (std::isfinite(rows) && rows > 0 ? int32_t(std::min(rows, 10000.0)) : 0) + 2 * m_extraRows;
    m_leftOffset =
        (m_area.Width - ((tw + m_gapX) * float(m_columns) - m_gapX)) / 2 + m_owner->GetMenuArea().Width;
    if (m_columns == 0) m_leftOffset = m_area.Left;
}

// With thumbnails present, Refill keeps the place the operator has scrolled to; an empty grid
// starts again at the first result.
void TQZThumbnailChannel::SetArea(const TQZFloatRect& rect) {
    m_area = rect;
    m_area.SetRight(rect.Right - 17);
    if (GetFrameCount() > 0)
        Refill();
    else
        Rebuild(-1);
}

int32_t TQZThumbnailChannel::GetFrameCount() const {
    std::lock_guard guard(m_framesLock);
    return int32_t(m_frames.size());
}

IQZThumbnailFramePtr TQZThumbnailChannel::GetFrame(int32_t position) const {
    std::lock_guard guard(m_framesLock);
    if (position < 0 || position >= int32_t(m_frames.size())) return nullptr;
    return m_frames[size_t(position)];
}

// Returns a copy, so callers can walk through it without the lock while thumbnails are added,
// removed or rendered.
std::vector<IQZThumbnailFramePtr> TQZThumbnailChannel::Frames() const {
    std::lock_guard guard(m_framesLock);
    return m_frames;
}

std::vector<TQZFloatRect> TQZThumbnailChannel::FrameRects() const {
    std::lock_guard guard(m_framesLock);
    std::vector<TQZFloatRect> rects;
    for (const IQZThumbnailFramePtr& frame : m_frames)
        rects.push_back(frame->GetRect());
    return rects;
}

IQZThumbnailFramePtr TQZThumbnailChannel::FindFrameAt(const TQZVector2& point) const {
    std::lock_guard guard(m_framesLock);
    for (const IQZThumbnailFramePtr& frame : m_frames)
        if (frame->GetRect().ContainsVector(point)) return frame;
    return nullptr;
}

IQZThumbnailFramePtr TQZThumbnailChannel::FindFrameAtPoint(int x, int y) const {
    return FindFrameAt({float(x), float(y)});
}

IQZThumbnailFramePtr TQZThumbnailChannel::FindFrameByIndex(int32_t index) const {
    std::lock_guard guard(m_framesLock);
    for (const IQZThumbnailFramePtr& frame : m_frames)
        if (frame->GetIndex() == index) return frame;
    return nullptr;
}

IQZThumbnailFramePtr TQZThumbnailChannel::FindFrameByEventTime(TUTCTime time) const {
    std::lock_guard guard(m_framesLock);
    for (const IQZThumbnailFramePtr& frame : m_frames)
        if (frame->GetEventTime() == time) return frame;
    return nullptr;
}

// Starts at 1 because the first thumbnail has none before it; an unknown one also gives null.
IQZThumbnailFramePtr TQZThumbnailChannel::GetPreviousFrame(const IQZThumbnailFramePtr& frame) const {
    std::lock_guard guard(m_framesLock);
    for (size_t i = 1; i < m_frames.size(); ++i)
        if (m_frames[i] == frame) return m_frames[i - 1];
    return nullptr;
}

// The list runs from top to bottom, so the first thumbnail whose lower edge is below the top of
// the area is the one wanted. Without one the position becomes -1.
IQZThumbnailFramePtr TQZThumbnailChannel::GetFirstVisibleFrame(int32_t& position) const {
    std::lock_guard guard(m_framesLock);
    const float top = m_owner->GetArea().Top;
    for (size_t i = 0; i < m_frames.size(); ++i)
        if (m_frames[i]->GetRect().Bottom > top) {
            position = int32_t(i);
            return m_frames[i];
        }
    position = -1;
    return nullptr;
}

bool TQZThumbnailChannel::IsFrameVisible(const TQZThumbnailFrame& frame) const {
    return frame.GetRect().IntersectsWith(m_owner->GetArea());
}

// The camera's subscription stays in place; it ends in UnsubscribeAll. Null is accepted, as is a
// thumbnail that is no longer in the list.
void TQZThumbnailChannel::RemoveFrame(const IQZThumbnailFramePtr& frame) {
    if (!frame) return;
    std::lock_guard guard(m_framesLock);
    frame->MarkRemoved();
    frame->ReleaseTexture();
    m_frames.erase(std::remove(m_frames.begin(), m_frames.end(), frame), m_frames.end());
}

// The list's lock is given up before the subscriptions are ended, so no playback call runs under
// it.
void TQZThumbnailChannel::Clear() {
    {
        std::lock_guard guard(m_framesLock);
        for (const IQZThumbnailFramePtr& frame : m_frames)
            frame->ReleaseTexture();
        m_frames.clear();
    }
    UnsubscribeAll();
}

void TQZThumbnailChannel::UnsubscribeAll() {
    const IQZThumbnailPlaybackPtr playback = m_owner ? m_owner->GetPlaybackManager() : nullptr;
    std::vector<TSubscribleData> subscriptions;
    {
        std::lock_guard guard(m_subscriptionsLock);
        // The list is taken over as a whole under the lock, and the playback calls follow outside
        // it. Each detector is switched off before its camera is removed.
        subscriptions.swap(m_subscriptions);
    }
    for (TSubscribleData& data : subscriptions) {
        if (playback) {
            for (const TGUID& detector : data.Detectors)
                playback->SetMotionInfo(data.CameraID, data.SiteID, detector, false);
            playback->RemoveCamera(data.SiteID, data.CameraID);
        }
        data.Detectors.clear();
    }
}

std::vector<TGUID> TQZThumbnailChannel::SubscribedCameras() const {
    std::lock_guard guard(m_subscriptionsLock);
    std::vector<TGUID> cameras;
    for (const TSubscribleData& data : m_subscriptions)
        cameras.push_back(data.CameraID);
    return cameras;
}

// Several thumbnails can share a loaded time when a frame was borrowed; the first in grid order is
// returned, and Render depends on that.
IQZThumbnailFramePtr TQZThumbnailChannel::FindFrameByLoadedTime(TUTCTime time) const {
    std::lock_guard guard(m_framesLock);
    for (const IQZThumbnailFramePtr& frame : m_frames)
        if (frame->GetLoadedTime() == time) return frame;
    return nullptr;
}

// Loaded times should not fall along the grid. If this thumbnail shows time 100, a later one
// showing 90 and an earlier one showing 120 both ask for their picture again. Equal times are left
// alone, as are thumbnails without a video frame.
void TQZThumbnailChannel::CheckNeighbourFrames(const IQZThumbnailFramePtr& frame) {
    if (!frame) return;
    const TUTCTime t = frame->GetLoadedTime();
    const std::vector<IQZThumbnailFramePtr> frames = Frames();
    const auto self = std::find(frames.begin(), frames.end(), frame);
    if (self == frames.end()) return;
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        if (it == self || !(*it)->GetVideoFrame()) continue;
        const TUTCTime other = (*it)->GetLoadedTime();
        if ((it > self && other < t) || (it < self && other > t)) (*it)->RequestImage(false, false);
    }
}

// Sets each picture again from the video frame already held, which applies the present zoom level
// and size. A picture missing from the cache is decoded anew.
void TQZThumbnailChannel::ReloadImagesFromCache() {
    TQZThumbnailImageCache* cache =
        m_owner && m_owner->GetImageSource() ? m_owner->GetImageSource()->GetCache() : nullptr;
    for (const IQZThumbnailFramePtr& frame : Frames()) {
        const IQZVideoFramePtr video = frame->GetVideoFrame();
        if (!video) continue;
        TQZThumbnailPlaybackFrame record;
        record.Time = frame->GetEventTime();
        record.Frame = video;
        frame->SetImage(record,
                        cache ? cache->FindSurface(frame->GetCameraID(), frame->GetEventTime()) : nullptr,
                        true, true);
    }
}

void TQZThumbnailChannel::ReleaseDecodedImages() {
    for (const IQZThumbnailFramePtr& frame : Frames())
        frame->ReleaseDecodedImages();
}

void TQZThumbnailChannel::Render(TQZDirectX* device) {
    for (const IQZThumbnailFramePtr& frame : Frames()) {
        if (!m_owner->IsValidIndex(frame->GetIndex()) || !frame->IsVisible()) continue;
        const TQZFloatRect& r = frame->GetRect();
        // Strict comparisons: a thumbnail that just touches the edge of the area is not drawn.
        const bool overlaps = std::min(r.Right, m_area.Right) > std::max(r.Left, m_area.Left) &&
                              std::min(r.Bottom, m_area.Bottom) > std::max(r.Top, m_area.Top);
        if (overlaps) frame->Render(device);
    }
}

void TQZThumbnailChannel::RequestAllImages(bool flag) {
    for (const IQZThumbnailFramePtr& frame : Frames())
        frame->RequestImage(flag, false);
}

// With -1 the grid starts above the results, so that result 0 lands in the first visible row. Two
// extra rows of 5 columns start at index -10.
void TQZThumbnailChannel::Rebuild(int32_t startIndex) {
    Clear();
    CalculateGrid();
    if (m_columns == 0) return;
    if (startIndex == -1) startIndex = -(m_extraRows * m_columns);
    const int32_t count = m_rows * m_columns;
    for (int32_t i = 0; i < count; ++i) {
        // Made outside the lock, because CreateFrame calls the owner, the playback manager and the
        // image source.
        IQZThumbnailFramePtr frame = CreateFrame({}, startIndex + i);
        std::lock_guard guard(m_framesLock);
        m_frames.push_back(std::move(frame));
    }
    // With a height of 144, a gap of 8 and two extra rows the first row starts at -296, which puts
    // the third row at 8, one gap below the top.
    PlaceFrames(-((m_gapY + m_owner->GetThumbHeight()) * float(m_extraRows) - m_gapY));
}

// Needs at least one thumbnail, which SetArea checks. The first one keeps its height on the
// screen; the rest are kept, added or cut off to suit the new number of columns.
void TQZThumbnailChannel::Refill() {
    const IQZThumbnailFramePtr first = GetFrame(0);
    const float y0 = first->GetRect().Top;
    CalculateGrid();
    if (m_columns == 0) {
        // Too narrow for a column: the thumbnails go, the subscriptions stay until the grid is emptied.
        std::lock_guard guard(m_framesLock);
        for (const IQZThumbnailFramePtr& frame : m_frames) {
            frame->MarkRemoved();
            frame->ReleaseTexture();
        }
        m_frames.clear();
        return;
    }
    const int32_t a = first->GetIndex();
    // A row must begin at a multiple of the column count, so thumbnails are put in front until it
    // does. With 5 columns, index 7 needs 2 more (6 and 5), and index -3 also needs 2 (-4 and -5).
    int32_t n = a % m_columns;
    if (n < 0) n = m_columns - std::abs(n);
    for (int32_t k = 1; k <= n; ++k) {
        IQZThumbnailFramePtr frame = CreateFrame({}, a - k);
        std::lock_guard guard(m_framesLock);
        m_frames.insert(m_frames.begin(), std::move(frame));
    }
    const int32_t wanted = m_columns * m_rows;
    while (GetFrameCount() < wanted) {
        const int32_t next = GetFrame(GetFrameCount() - 1)->GetIndex() + 1;
        IQZThumbnailFramePtr frame = CreateFrame({}, next);
        std::lock_guard guard(m_framesLock);
        m_frames.push_back(std::move(frame));
    }
    while (GetFrameCount() > wanted)
        RemoveFrame(GetFrame(GetFrameCount() - 1));
    PlaceFrames(y0);
    // Away from the ends the two scrolls cancel out, but each one applies the scroll limits and
    // exchanges rows for the new size.
    Scroll(0, +1);
    Scroll(0, -1);
}

// y0 is the top of the first row. Rows break at the owner's right edge, not by counting columns,
// so list order alone decides where a thumbnail goes.
void TQZThumbnailChannel::PlaceFrames(float y0) {
    CalculateGrid();
    const float tw = m_owner->GetThumbWidth(), th = m_owner->GetThumbHeight();
    const float right = m_owner->GetArea().Right;
    float x = m_leftOffset, y = y0;
    std::lock_guard guard(m_framesLock);
    for (const IQZThumbnailFramePtr& frame : m_frames) {
        if (x + tw > right) {
            x = m_leftOffset;
            y += th + m_gapY;
        }
        frame->SetRect(TQZFloatRect::Create(x, y, x + tw, y + th));
        x += tw + m_gapX;
    }
}

// A camera is added to playback once, however many thumbnails show it. A detector key is switched
// on once per camera too, so two licence-plate detectors of one camera need a single call.
void TQZThumbnailChannel::Subscribe(const TQZThumbnailCamera& camera, const IQZEventPtr& event,
                                    const TGUID& key) {
    const IQZThumbnailPlaybackPtr playback = m_owner->GetPlaybackManager();
    for (TSubscribleData& data : m_subscriptions) {
        if (!(data.CameraID == camera.CameraID)) continue;
        ++data.RefCount;
        if (std::find(data.Detectors.begin(), data.Detectors.end(), key) == data.Detectors.end()) {
            if (playback) playback->SetMotionInfo(camera.CameraID, event->GetSiteID(), key, true);
            data.Detectors.push_back(key);
        }
        return;
    }
    if (playback) {
        playback->AddCamera(camera.SiteID, camera.CameraID, m_owner->FrameHandler());
        playback->SetMotionInfo(camera.CameraID, event->GetSiteID(), key, true);
    }
    std::lock_guard guard(m_subscriptionsLock);
    m_subscriptions.push_back({camera.SiteID, camera.CameraID, 1, {key}});
}

// Each grid cell gets a thumbnail. An index without an event, or an event whose camera is not
// found, gets one with time 0 and an empty camera id, which asks for no picture and takes no
// subscription.
IQZThumbnailFramePtr TQZThumbnailChannel::CreateFrame(const TQZFloatRect& rect, int32_t index) {
    const IQZEventPtr event = m_owner->GetItem(index);
    TQZThumbnailCamera camera;
    if (event && m_owner->Lookup().FindCamera(event->GetSourceID(), camera)) {
        auto frame =
            std::make_shared<TQZThumbnailFrame>(this, index, event->GetEventTime(), camera.CameraID, rect);
        // A selected result that scrolls back in is a new object, so the selection has to be moved
        // to it.
        if (index == m_owner->GetSelectedIndex()) m_owner->SelectThumbnail(frame);
        Subscribe(camera, event, ThumbnailDetectorKey(event, m_owner->Lookup()));
        // Has to wait until the shared pointer exists, because RequestImage passes the thumbnail
        // itself to the image source.
        frame->RequestImage(false, true);
        return frame;
    }
    return std::make_shared<TQZThumbnailFrame>(this, index, 0, TGUID{}, rect);
}

// Moves one row from the top to the bottom and returns true if it did, so Scroll can repeat it.
// With a height of 144 and a gap of 8 the row goes once its lower edge is above -136.
bool TQZThumbnailChannel::CheckDeleteRowFromTopAndAdd() {
    const float tw = m_owner->GetThumbWidth(), th = m_owner->GetThumbHeight();
    const IQZThumbnailFramePtr first = GetFrame(0);
    if (!first || m_columns <= 0 || !(first->GetRect().Bottom < -th + m_gapY)) return false;
    // From the back, so that the positions still to be removed do not shift.
    for (int32_t k = m_columns - 1; k >= 0; --k)
        RemoveFrame(GetFrame(k));
    const IQZThumbnailFramePtr last = GetFrame(GetFrameCount() - 1);
    if (!last) return false;
    const float top = last->GetRect().Bottom + m_gapY;
    // The indexes carry on from the last thumbnail: after 29, a row of 5 gets 30 to 34.
    for (int32_t k = 0; k < m_columns; ++k) {
        const float x = m_leftOffset + float(k) * (tw + m_gapX);
        IQZThumbnailFramePtr frame =
            CreateFrame(TQZFloatRect::Create(x, top, x + tw, top + th), last->GetIndex() + 1 + k);
        std::lock_guard guard(m_framesLock);
        m_frames.push_back(std::move(frame));
    }
    return true;
}

bool TQZThumbnailChannel::CheckDeleteRowFromBottomAndAdd() {
    const float tw = m_owner->GetThumbWidth(), th = m_owner->GetThumbHeight();
    const float limit = m_owner->GetArea().Bottom + th + m_gapY;
    const IQZThumbnailFramePtr last = GetFrame(GetFrameCount() - 1);
    if (!last || m_columns <= 0 || !(last->GetRect().Top > limit)) return false;
    // The last row may be incomplete: 23 thumbnails in 5 columns leave 3 to remove, while 20 leave
    // a full row of 5.
    int32_t k = GetFrameCount() % m_columns;
    if (k == 0) k = m_columns;
    for (int32_t i = 0; i < k; ++i)
        RemoveFrame(GetFrame(GetFrameCount() - 1));
    const IQZThumbnailFramePtr first = GetFrame(0);
    if (!first) return false;
    const float bottom = first->GetRect().Top - m_gapY;
    // With 10 in front and 5 columns, the new row gets 5 to 9. Inserting at position i keeps the
    // indexes rising through the list.
    for (int32_t i = 0; i < m_columns; ++i) {
        const float x = m_leftOffset + float(i) * (tw + m_gapX);
        IQZThumbnailFramePtr frame = CreateFrame(TQZFloatRect::Create(x, bottom - th, x + tw, bottom),
                                                 first->GetIndex() - m_columns + i);
        std::lock_guard guard(m_framesLock);
        m_frames.insert(m_frames.begin() + i, std::move(frame));
    }
    return true;
}

// A positive dy moves the thumbnails down, towards the start of the results. The distance is cut
// at the first and last result before anything moves, and then whole rows are exchanged at the
// edge left behind.
void TQZThumbnailChannel::Scroll(float, float dy) {
    if (!std::isfinite(dy)) return;
    float offset = dy;
    const int32_t count = m_owner->GetItemCount();
    const IQZThumbnailFramePtr first = GetFrame(0);
    if (first && m_columns > 0) {
        // Where result 0's row and the last result's row stand, worked out from the first thumbnail, so
        // that a scroll longer than the grid stops at them as well as a short one.
        const float pitch = m_owner->GetThumbHeight() + m_gapY;
        // Rounds down for negative indexes too. With 5 columns, -1 and -5 are in row -1 and -6 is
        // in row -2; plain division would put -1 in row 0.
        auto rowOf = [this](int32_t index) {
            return index >= 0 ? index / m_columns : -((-index + m_columns - 1) / m_columns);
        };
        const float firstTop = first->GetRect().Top;
        if (offset > 0) {
            // If the first thumbnail is index -10 at -296 with a pitch of 152 and 5 columns,
            // result 0 stands at 8. That is already the gap of 8, so the offset becomes 0.
            const float top0 = firstTop + pitch * float(rowOf(0) - rowOf(first->GetIndex()));
            if (top0 + offset > m_gapY) offset = m_gapY - top0;
        } else if (offset < 0 && count > 0) {
            const float lastBottom = firstTop + pitch * float(rowOf(count - 1) - rowOf(first->GetIndex())) +
                                     m_owner->GetThumbHeight();
            if (m_area.Bottom - m_gapY > lastBottom + offset) {
                offset = m_area.Bottom - m_gapY - lastBottom;
                // When the results do not fill the area, the limit would push them down during an
                // upward scroll; they stay where they are instead.
                if (offset > 0) offset = 0;
            }
        }
        std::lock_guard guard(m_framesLock);
        for (const IQZThumbnailFramePtr& frame : m_frames)
            frame->MoveBy(offset);
    }
    // Without any movement there is no row to exchange and the scroll bar stays as it is.
    if (std::fabs(offset) < 0.0001f || !m_owner->HasSource()) return;
    m_scrollTotal += offset;
    // Moving down lets rows leave at the bottom and enter at the top. The loops repeat because one
    // long scroll can pass several rows.
    if (offset >= 0) {
        while (CheckDeleteRowFromBottomAndAdd()) {
        }
    } else {
        while (CheckDeleteRowFromTopAndAdd()) {
        }
    }
    // Comes last, when the exchange has settled which results the grid holds.
    m_owner->UpdateScrollBarPosition();
}
