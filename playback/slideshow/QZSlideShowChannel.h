#pragma once
// A row of the slide show: one camera's band along the time axis with its title above it, and in the band a
// still every frame step of the show's time window. A still stands for one time and asks for the recorded
// picture at or before it; a still whose time is still to come asks for nothing and shows the device's
// no-picture texture until the show's one-second refresh finds its time has come.
//
// Rows and stills live on the UI thread; a still's picture fields are guarded by its own lock, the row's
// list of stills by the row's lock.
#include <QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "analytics/QZMotionInfos.h"
#include "playback/engine/QZPlaybackCommon.h"
#include "playback/slideshow/QZSlideShowAnimator.h"
#include "video/QZDirectXTypes.h"

class TQZSlideShow;
struct TQZSlideShowTimeWindow;
class TQZSlideShowChannel;

namespace qzslideshow {

// Still states.
enum : uint8_t { fsShown = 0, fsRepeated = 1, fsRequested = 2, fsNoPicture = 3 };
// Animator flags of stills.
constexpr uint8_t kStillRequestAfterAnimation = 1, kStillLeaveAfterMove = 2, kStillLeaveAfterFade = 4;

// One still of a row.
class TQZSlideShowFrame : public TQZSlideShowAnimator {
  public:
    // time 0: placed later by the caller.
    TQZSlideShowFrame(TQZSlideShowChannel* row, TUTCTime time, const TQZSlideShowTimeWindow* window);
    // A still that goes with a picture leaves its frame in the show's picture cache; its texture is
    // released on the UI thread.
    ~TQZSlideShowFrame() override;

    TUTCTime GetTime() const { return m_time; }
    void SetTime(TUTCTime time) { m_time = time; }
    uint8_t GetState() const;
    TUTCTime GetImageTime() const;
    TUTCTime GetRequestedTime() const { return m_requestedTime; }
    bool GetWasFuture() const { return m_wasFuture; }
    const TQZFloatRect& GetRect() const { return m_rect; }
    const TQZFloatRect& GetTargetRect() const { return m_targetRect; }
    double GetOffsetInRow() const { return m_offsetInRow; }
    TQZSlideShowChannel* GetChannel() const { return m_row.load(); }
    IQZVideoFramePtr GetVideoFrame() const;
    int GetTexture() const { return m_texture; }
    TGUID GetCameraID() const;
    void Hide() { SetVisible(false); }

    // The steps of a move (neither a time update nor a new target).
    void SetRect(const TQZFloatRect& rect) override { SetFrameRect(rect, false, false); }
    void SetFrameRect(const TQZFloatRect& rect, bool updateTime, bool setTarget);
    void AnimationFinished(bool isColor) override;
    // Asks for the picture at Time (force: even when asked lately; now: even when the time is to come; fade:
    // the picture flashes in). True when the still was queued.
    bool RequestImage(bool force, bool now, bool fade);
    // clear: no picture; else the previous still's picture when it shows one. lock: under the still's lock.
    void ShowPreviousPicture(bool clear, bool lock);
    // Shows the record's picture: decoded at the still's size on the calling thread, uploaded on the UI
    // thread (at once when called there). lock: under the still's lock (the image thread always asks).
    void SetImage(const TQZPlaybackVideoFrame& record, bool lock);
    // UI thread: the decoded picture becomes the still's texture.
    void UploadPicture(const QImage& picture, TUTCTime imageTime);
    // The overlays of the picture's detectors, drawn over the rectangle (figures shown).
    void RenderDetectors(const TQZFloatRect& rect);
    size_t DisplayDetectorCount() const;
    // The overlays of the object tracker.
    std::vector<TQZBaseDisplayDetector*> GetTrackerDetectors() const;
    // The row went (on the image thread): the still no longer reaches it.
    void Detach() { m_row.store(nullptr); }
    // The show went: nothing of it is reached any more.
    void ShowGone() {
        m_show = nullptr;
        m_row.store(nullptr);
    }
    // Moves to the place of its time (registered with the show's running moves when it moves).
    void MoveToTime(uint32_t delay, uint8_t flags, double speed);
    void Render();

  private:
    // With the lock held (or not needed). The previous still's picture, decoded here, comes back in picture
    // for the caller to upload after releasing the lock.
    void ShowPreviousLocked(bool clear, QImage& picture, TUTCTime& pictureTime);
    // UI thread: a pending flash starts when the still shows and no fade runs.
    void CheckFade();
    // UI thread: the overlays follow the frame's detector information (never removed here).
    void UpdateDetectors(const IQZVideoFramePtr& frame);
    // With the lock held: the overlays go (on the UI thread).
    void ClearDetectorsLocked();

    struct TDisplayDetector {
        std::unique_ptr<TQZBaseDisplayDetector> Overlay;
        std::unique_ptr<TQZBaseDisplayDetectorSettings> Settings;
    };
    std::vector<TDisplayDetector> m_displayDetectors; // guarded by m_lock
    std::atomic<TQZSlideShowChannel*> m_row;
    TQZSlideShow* m_show;
    TGUID m_cameraID;
    TUTCTime m_time;
    IQZVideoFramePtr m_videoFrame;
    int m_texture = -1, m_textureWidth = -1, m_textureHeight = -1;
    mutable std::recursive_mutex m_lock; // the picture fields
    TUTCTime m_imageTime = 0;
    uint8_t m_state = fsRequested;
    TQZFloatRect m_rect, m_targetRect;
    double m_offsetInRow = 0;
    bool m_fadePending = false;
    TUTCTime m_requestedTime = 0;
    bool m_wasFuture = false;
};
using TQZSlideShowFramePtr = std::shared_ptr<TQZSlideShowFrame>;

} // namespace qzslideshow

class IQZSlideShowChannel {
  public:
    virtual ~IQZSlideShowChannel() = default;
    virtual TGUID GetSiteID() const = 0;
    virtual TGUID GetCameraID() const = 0;
    virtual std::string GetName() const = 0;
    // The band's rectangle; the title lies TitleHeight pixels above it.
    virtual void SetBounds(const TQZFloatRect& rect) = 0;
    virtual TQZFloatRect GetBounds() const = 0;
    virtual TQZFloatRect GetTitleRect() const = 0;
    virtual void Draw() = 0;
    // Fills the row with stills from the window's start (time 0) or from the time.
    virtual void FillFrames(TUTCTime time) = 0;
    // Frees the row's stills.
    virtual void ClearFrames() = 0;
    // The window moved by dx pixels (dragged to the left: dx > 0): the row fills its new edges and every
    // still glides to its place.
    virtual void Pan(float dx) = 0;
    // The window was zoomed from oldWindow.
    virtual void Zoom(const TQZSlideShowTimeWindow& oldWindow, bool out) = 0;
    // The mouse at the point (panel coordinates): the row is highlighted while the point lies on its title;
    // the still under the point, or nil.
    virtual qzslideshow::TQZSlideShowFramePtr MouseMove(QPointF point) = 0;
    virtual void SetHighlighted(bool highlighted) = 0;
    virtual bool IsHighlighted() const = 0;
    // The device was reset: every picture of the row is requested again (with force).
    virtual void DeviceReset() = 0;
    // Stills whose time has come since the last call are requested; the number queued.
    virtual int32_t RefreshFutureFrames() = 0;
};
using IQZSlideShowChannelPtr = std::shared_ptr<IQZSlideShowChannel>;

class TQZSlideShowChannel : public IQZSlideShowChannel {
  public:
    using TFramePtr = qzslideshow::TQZSlideShowFramePtr;

    TQZSlideShowChannel(TQZSlideShow* owner, const TGUID& siteID, const TGUID& cameraID,
                        const std::string& name, bool showConnecting);
    ~TQZSlideShowChannel() override;
    TGUID GetSiteID() const override { return m_siteID; }
    TGUID GetCameraID() const override { return m_cameraID; }
    std::string GetName() const override { return m_name; }
    void SetBounds(const TQZFloatRect& rect) override;
    TQZFloatRect GetBounds() const override { return m_rect; }
    TQZFloatRect GetTitleRect() const override;
    void Draw() override;
    void FillFrames(TUTCTime time) override;
    void ClearFrames() override { Clear(); }
    void Pan(float dx) override;
    TFramePtr MouseMove(QPointF point) override;
    void SetHighlighted(bool highlighted) override;
    bool IsHighlighted() const override { return m_highlighted; }
    void DeviceReset() override;
    int32_t RefreshFutureFrames() override;
    // Pictures along the row never run backwards: stills on the wrong side of the still's picture ask again.
    void PropagateImage(const qzslideshow::TQZSlideShowFrame* still);
    // The show is going: the row reaches nothing of it any more.
    void ShowGone();
    // The show's window was zoomed (from oldWindow): zoomed in, every gap gets a still that fades in from
    // white; zoomed out, every second still fades away and the edges fill; the others move to their places.
    void Zoom(const TQZSlideShowTimeWindow& oldWindow, bool out) override;

    TQZSlideShow* GetSlideShow() const { return m_owner; }
    const TQZFloatRect& GetZone() const { return m_zone; }
    uint32_t GetColor() const { return m_color; }
    int32_t GetFrameCount() const;
    TFramePtr GetFrame(int32_t index) const;
    TFramePtr GetPreviousFrame(const qzslideshow::TQZSlideShowFrame* still) const;
    TFramePtr FindFrameByImageTime(TUTCTime time) const;
    bool IsInZone(const qzslideshow::TQZSlideShowFrame* still) const;
    void RemoveOutsideFrames();
    void RemoveFrame(const qzslideshow::TQZSlideShowFrame* still);
    void Clear();
    // Every still's RequestImage (force, not now, no fade).
    void RequestAllImages(bool force);
    // A still's rectangle for a time: StillWidth wide, centred on the time's x, from 5 pixels below the
    // zone's top to StillHeight below it.
    void FrameRectForTime(const TQZSlideShowTimeWindow& window, const TQZFloatRect& zone, TQZFloatRect& rect,
                          TUTCTime time) const;
    int32_t ResetCount() const { return m_resets; }
    bool ShowConnecting() const { return m_showConnecting; }

  private:
    void SetRowRect(const TQZFloatRect& rect);
    // animated: new stills start beside the edge still and keep pace with its move.
    void ExtendLeft(const TQZSlideShowTimeWindow& window, bool animated);
    void ExtendRight(const TQZSlideShowTimeWindow& window, bool animated);
    void AnimateFramesToPlace();
    void AnimateCreateFrames();
    void AnimateRemoveFrames();
    void AnimateCreateFramesOut(const TQZSlideShowTimeWindow& oldWindow);
    std::vector<TFramePtr> Snapshot() const;

    TQZSlideShow* m_owner;
    TGUID m_siteID, m_cameraID;
    std::string m_name;
    bool m_showConnecting;
    mutable std::recursive_mutex m_lock; // the stills
    std::vector<TFramePtr> m_stills;     // time order
    uint32_t m_color;
    TQZFloatRect m_rect, m_titleRect, m_zone;
    int32_t m_resets = 0;
    bool m_highlighted = false;
};
