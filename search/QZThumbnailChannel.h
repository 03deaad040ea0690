#pragma once
// The grid of the event-image browser (TQZThumbnails): TQZThumbnailChannel holds one TQZThumbnailFrame per
// visible or nearly visible result, in grid order (row by row, left to right, consecutive result indexes).
// Only the rows that fit in the grid area plus one buffer row above and one below exist; scrolling moves
// the thumbnails and recycles whole rows at the edges. Each new thumbnail subscribes its event's camera (and
// the event's detector) once in the browser's own playback manager and asks the image source for its
// picture.
//
// TQZThumbnailAnimator is the colour animation every thumbnail runs (flash, hover, selection tints).
//
// UI thread only, except where a member says otherwise.
#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "search/QZThumbnailServices.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "video/QZDirectXTypes.h"

class TQZBaseDisplayDetector;
class TQZDirectX;
class TQZThumbnails;
class TQZThumbnailChannel;
class TQZThumbnailImageCache;
// A decoded picture of a whole frame (32-bit RGB), as the image cache keeps it.
using TQZThumbnailPicture = std::shared_ptr<const QImage>;
class TQZThumbnailFrame;
using IQZThumbnailFramePtr = std::shared_ptr<TQZThumbnailFrame>;

// The plate-recognition detector every camera lists its plate recognition under.
inline constexpr TGUID kQZPlateRecognitionDetectorID{
    0x79B982C8, 0xE0F0, 0x4C54, {0xBA, 0xCE, 0x5F, 0xA2, 0xE0, 0x99, 0xD7, 0x5D}};

// Colours 0xAARRGGBB the thumbnails animate between.
inline constexpr uint32_t kQZThumbNormalColor = 0xFF000000;
inline constexpr uint32_t kQZThumbSelectedColor = 0xFF4C0000;
inline constexpr uint32_t kQZThumbSelectFlashColor = 0xFF4C4C00;
inline constexpr uint32_t kQZThumbHoverColor = 0xFF4C4C00;
inline constexpr uint32_t kQZThumbArrivedColor = 0xFFFFFFFF;

// A colour animation: from one ARGB colour to another over 200 / Speed milliseconds, stepped by the
// browser's 20 ms timer; the start waits Delay milliseconds on the foundation's tick count.
class TQZThumbnailAnimator : public std::enable_shared_from_this<TQZThumbnailAnimator> {
  public:
    virtual ~TQZThumbnailAnimator() = default;
    uint8_t GetFlags() const { return m_flags; }
    bool IsVisible() const { return m_visible; }
    bool IsAnimating() const { return m_animating; }
    bool HasStepped() const { return m_stepped; }
    uint32_t GetColor() const;
    uint32_t GetTargetColor() const;
    double GetProgress() const { return m_progress; }
    void SetColor(uint32_t argb);
    virtual bool Start(uint32_t from, uint32_t to, double speed, uint32_t delay, uint8_t flags);
    // True when the animation ended in this step.
    bool Step(uint32_t elapsedMs);
    void Finish();
    virtual void AnimationDone(bool finished) {}

  protected:
    uint8_t m_flags = 0;
    bool m_visible = true;
    bool m_stepped = false;
    double m_speed = 1;
    float m_color[4] = {0, 0, 0, 1}; // R, G, B, A
    bool m_animating = false;
    uint32_t m_startTick = 0;
    float m_target[4] = {0, 0, 0, 1};
    uint32_t m_delay = 0;
    float m_start[4] = {0, 0, 0, 1};
    double m_progress = 1.0;
};
using IQZThumbnailAnimatorPtr = std::shared_ptr<TQZThumbnailAnimator>;

// Where the browser's pictures come from (the image thread and its cache). The stand-in keeps the requests
// it is given and answers none of them.
class IQZThumbnailImageSource {
  public:
    virtual ~IQZThumbnailImageSource() = default;
    // Collects a thumbnail's request (any thread).
    virtual void AddRequest(const IQZThumbnailFramePtr& frame) = 0;
    // Hands the collected requests over to be fetched.
    virtual void FlushRequests() = 0;
    virtual void ClearCache() = 0;
    // Stops the fetching and waits for it; nothing is handed to the browser afterwards.
    virtual void Stop() = 0;
    // The playback manager's frame handler of every subscribed camera.
    virtual void FrameReceived(const TGUID& cameraID, const TGUID& siteID,
                               const TQZThumbnailPlaybackFrame& frame) = 0;
    // The image cache (none for a source without one).
    virtual TQZThumbnailImageCache* GetCache() { return nullptr; }
};
using IQZThumbnailImageSourcePtr = std::unique_ptr<IQZThumbnailImageSource>;

class TQZThumbnailImageStandIn : public IQZThumbnailImageSource {
  public:
    // At most this many requests are kept (the oldest go first).
    static constexpr size_t kMaxKept = 4096;
    void AddRequest(const IQZThumbnailFramePtr& frame) override;
    void FlushRequests() override;
    void ClearCache() override { ++CacheClears; }
    void Stop() override { m_stopped = true; }
    void FrameReceived(const TGUID&, const TGUID&, const TQZThumbnailPlaybackFrame&) override {}

    int32_t RequestCount = 0, FlushCount = 0, CacheClears = 0;
    // Result indexes of the requests collected since the last flush.
    std::vector<int32_t> Collected;

  private:
    std::mutex m_lock;
    bool m_stopped = false;
};

// How the grid finds an event's camera and detector; the default asks the camera registry.
struct TQZThumbnailCamera {
    TGUID SiteID;
    TGUID CameraID;
};
struct TQZThumbnailLookup {
    // By camera ID, else by device ID.
    std::function<bool(const TGUID& sourceID, TQZThumbnailCamera& camera)> FindCamera;
    // The detector's class name when the registry knows it.
    std::function<bool(const TGUID& detectorID, std::string& className)> FindDetector;
};
// The lookup with its empty members filled with the camera registry's.
TQZThumbnailLookup ThumbnailLookup(TQZThumbnailLookup lookup = {});

// How a thumbnail makes the decoded picture of a frame (none when it cannot be made, as when memory runs
// out); empty: decoding at full size into 32-bit RGB.
using TQZThumbnailDecodeProc = std::function<TQZThumbnailPicture(const IQZVideoFramePtr& frame)>;

// The detector key a thumbnail subscribes: the registry's detector ID, the fixed plate-recognition ID for a
// plate-recognition class, the event's own detector ID when the registry does not know it.
TGUID ThumbnailDetectorKey(const IQZEventPtr& event, const TQZThumbnailLookup& lookup);

// The part of a Width x Height picture a thumbnail shows. bound: the object's box in pixels, clipped to the
// picture (none: the whole picture). Width and Height are the crop's size as computed; Rect is it in whole
// pixels inside the picture, Left and Right even (an odd edge moves one pixel away from zero).
struct TQZThumbnailCrop {
    double Width = 0, Height = 0;
    TQZRect Rect;
};
TQZThumbnailCrop ThumbnailCropRect(int width, int height, const TQZFloatRect* bound, double zoomLevel);
// A face box grown to take in head and shoulders: the top moves up by half the height, the bottom down by
// the new height.
TQZFloatRect GrowFaceBox(const TQZFloatRect& face);

class TQZThumbnailFrame : public TQZThumbnailAnimator {
  public:
    // Image states: a picture; a picture an earlier thumbnail shows too; waiting; none.
    static constexpr uint8_t kImageShown = 0, kImageShared = 1, kImageWaiting = 2, kImageNone = 3;

    TQZThumbnailFrame(TQZThumbnailChannel* channel, int32_t index, TUTCTime eventTime, const TGUID& cameraID,
                      const TQZFloatRect& rect);
    ~TQZThumbnailFrame() override;

    TUTCTime GetEventTime() const { return m_eventTime; }
    int32_t GetIndex() const { return m_index; }
    TQZThumbnailChannel* GetChannel() const { return m_channel; }
    const TGUID& GetCameraID() const { return m_cameraID; }
    TUTCTime GetLoadedTime() const { return m_loadedTime.load(); }
    uint8_t GetImageState() const { return m_imageState.load(); }
    void SetImageState(uint8_t state) { m_imageState.store(state); }
    IQZVideoFramePtr GetVideoFrame() const;
    // The thumbnail's own texture (-1: none); UI thread.
    int GetTexture() const { return m_texture; }
    const TQZFloatRect& GetRect() const { return m_rect; }
    bool IsRemoved() const { return m_removed; }
    bool IsPlaceholder() const { return IsNullGUID(m_cameraID); }
    bool GetFadeInPending() const { return m_fadeInPending; }
    void SetRect(const TQZFloatRect& rect) { m_rect = rect; }
    void MoveBy(float dy);
    void MarkRemoved() { m_removed = true; }
    // A picture of the recorded frame at loadedTime is shown (the picture code calls it once its texture
    // holds the crop).
    void SetImageShown(TUTCTime loadedTime);
    // Nil while no shared pointer holds the thumbnail.
    IQZThumbnailFramePtr Self();
    // Adds the thumbnail to the image source's collected requests; does not flush.
    void RequestImage(bool flag, bool fadeIn);
    // Starts a colour animation and registers it with the browser's running animations.
    bool Start(uint32_t from, uint32_t to, double speed, uint32_t delay, uint8_t flags) override;
    void AnimationDone(bool finished) override;

    // Shows a recorded frame cropped around its object (any thread). surface: the frame's decoded picture
    // from the cache, or none to decode it here. lock: hold the thumbnail's lock for the call. noCache: a
    // picture decoded here is not added to the cache. The crop goes to the texture when the browser draws.
    void SetImage(const TQZThumbnailPlaybackFrame& record, TQZThumbnailPicture surface, bool lock,
                  bool noCache);
    // No picture: clear, or (not clear) the previous thumbnail's frame with this one's crop when it shows
    // one.
    void Reset(bool clear, bool lock);
    void ReleaseDecodedImages();
    // Replaces how this thumbnail decodes a frame (empty: the full-size RGB decode); under its lock, so
    // any thread may set it.
    void SetDecodeProc(TQZThumbnailDecodeProc proc);
    // UI thread: the crop waiting for upload goes into the texture; a fade-in waiting for it starts.
    void UpdateTexture(TQZDirectX* device);
    void ReleaseTexture();
    // UI thread: draws the thumbnail (the browser's render pass).
    void Render(TQZDirectX* device);
    // The crop of the last picture (tests).
    TQZThumbnailCrop GetCrop() const;
    // The crop waits for its upload (tests).
    bool HasPictureToUpload() const;
    // Display detectors made from the shown frame's motion information (UI thread; tests).
    int32_t GetDetectorCount() const { return int32_t(m_detectors.size()); }

  private:
    void SetImageLocked(const TQZThumbnailPlaybackFrame& record, TQZThumbnailPicture surface, bool noCache);
    void ResetLocked(bool clear);
    TQZThumbnailCrop CropFor(const IQZVideoFramePtr& frame, int width, int height) const;
    void UpdateDetectors(TQZDirectX* device);

    TQZThumbnailChannel* m_channel;
    int32_t m_index;
    TUTCTime m_eventTime;
    TGUID m_cameraID;
    mutable std::mutex m_lock;
    TQZThumbnailDecodeProc m_decodeProc; // under m_lock
    std::atomic<bool> m_removed{false};
    std::atomic<TUTCTime> m_loadedTime{0};
    std::atomic<uint8_t> m_imageState{kImageWaiting};
    TQZFloatRect m_rect;
    std::atomic<bool> m_fadeInPending{false};
    // The video frame shown; a leaf lock of its own, so neighbours can read it while this one is locked.
    mutable std::mutex m_frameLock;
    IQZVideoFramePtr m_videoFrame;
    // Guarded by m_lock: the crop waiting for upload, a texture to drop (no picture could be made), a fade
    // to start with the upload, the last crop.
    QImage m_picture;
    bool m_pictureReady = false, m_dropTexture = false, m_startFade = false;
    TQZThumbnailCrop m_crop;
    bool m_dropDetectors = false;
    // UI thread: the display detectors by motion-info ID, and the frame they were last brought up to date
    // from.
    std::vector<std::pair<TGUID, std::unique_ptr<TQZBaseDisplayDetector>>> m_detectors;
    IQZVideoFramePtr m_detectorFrame;
    int m_texture = -1;
    int m_textureWidth = -1, m_textureHeight = -1;
};

class TQZThumbnailChannel : public TQZThumbnailAnimator {
  public:
    struct TSubscribleData {
        TGUID SiteID;
        TGUID CameraID;
        int32_t RefCount = 1;
        std::vector<TGUID> Detectors;
    };

    explicit TQZThumbnailChannel(TQZThumbnails* owner, std::string name = "base");
    ~TQZThumbnailChannel() override;

    const std::string& GetName() const { return m_name; }
    TQZThumbnails* GetOwner() const { return m_owner; }
    const TQZFloatRect& GetArea() const { return m_area; }
    bool ContainsPoint(const TQZVector2& point) const { return m_area.ContainsVector(point); }
    int32_t GetSubscriptionCount() const { return int32_t(m_subscriptions.size()); }
    // Subscriptions in the order they were made; nil outside.
    const TSubscribleData* GetSubscription(int32_t position) const;
    const TSubscribleData* FindSubscription(const TGUID& cameraID) const;
    float GapX() const { return m_gapX; }
    float GapY() const { return m_gapY; }
    int32_t Columns() const { return m_columns; }
    int32_t Rows() const { return m_rows; }
    float LeftOffset() const { return m_leftOffset; }
    double ScrollTotal() const { return m_scrollTotal; }

    // The grid area; its right edge is moved 17 pixels left for the scroll bar. With thumbnails present
    // the grid is refilled, otherwise rebuilt from the placeholder row.
    void SetArea(const TQZFloatRect& rect);
    int32_t GetFrameCount() const;
    IQZThumbnailFramePtr GetFrame(int32_t position) const;
    IQZThumbnailFramePtr FindFrameAt(const TQZVector2& point) const;
    IQZThumbnailFramePtr FindFrameAtPoint(int x, int y) const;
    IQZThumbnailFramePtr FindFrameByIndex(int32_t index) const;
    IQZThumbnailFramePtr FindFrameByEventTime(TUTCTime time) const;
    IQZThumbnailFramePtr GetPreviousFrame(const IQZThumbnailFramePtr& frame) const;
    IQZThumbnailFramePtr GetFirstVisibleFrame(int32_t& position) const;
    bool IsFrameVisible(const TQZThumbnailFrame& frame) const;
    void RemoveFrame(const IQZThumbnailFramePtr& frame);
    // Every thumbnail dropped and every subscription ended.
    void Clear();
    void UnsubscribeAll();
    void RequestAllImages(bool flag);
    // The cameras subscribed so far (any thread).
    std::vector<TGUID> SubscribedCameras() const;
    IQZThumbnailFramePtr FindFrameByLoadedTime(TUTCTime time) const;
    // After frame got its picture: neighbours showing a frame out of time order ask again.
    void CheckNeighbourFrames(const IQZThumbnailFramePtr& frame);
    // After a zoom change: every thumbnail showing a frame crops it again from the cache.
    void ReloadImagesFromCache();
    void ReleaseDecodedImages();
    // Draws every visible thumbnail of a valid result that overlaps the grid area (UI thread).
    void Render(TQZDirectX* device);
    // Moves the thumbnails down by dy (up when negative), clamped at the first and last result rows, and
    // recycles rows at the edges as often as needed. dx is not used.
    void Scroll(float dx, float dy);
    // Every thumbnail's rectangle in grid order (tests, drawing).
    std::vector<TQZFloatRect> FrameRects() const;
    std::vector<IQZThumbnailFramePtr> Frames() const;

  private:
    void CalculateGrid();
    void Rebuild(int32_t startIndex);
    void Refill();
    void PlaceFrames(float y0);
    IQZThumbnailFramePtr CreateFrame(const TQZFloatRect& rect, int32_t index);
    bool CheckDeleteRowFromTopAndAdd();
    bool CheckDeleteRowFromBottomAndAdd();
    void Subscribe(const TQZThumbnailCamera& camera, const IQZEventPtr& event, const TGUID& key);

    std::string m_name;
    float m_gapX = 8, m_gapY = 8;
    mutable std::recursive_mutex m_framesLock;
    std::vector<IQZThumbnailFramePtr> m_frames;
    int32_t m_extraRows = 1;
    TQZThumbnails* m_owner;
    TQZFloatRect m_area;
    double m_scrollTotal = 0;
    int32_t m_columns = 0, m_rows = 0;
    float m_leftOffset = 0;
    mutable std::mutex m_subscriptionsLock;       // the image thread reads the cameras
    std::vector<TSubscribleData> m_subscriptions; // in subscription order
};
