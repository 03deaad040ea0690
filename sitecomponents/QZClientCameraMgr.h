#pragma once
// The client camera registry: the one process-wide registry of the client-side camera objects of every
// connected site. Per connected site it keeps a TQZSiteData with the site's cameras (in the server's order,
// each with its group path), the camera groups, and the site's alarm detectors (site-level ones here, the
// others attached to their cameras). Pages look cameras up by ID, name or device, open and close named live
// streams of a camera, fetch still images, and ask for a reload after they changed something on the server.
//
// What moves the registry:
// - site changes of the connection manager: "connected" makes the site's data (cameras, devices,
//   detectors) and loads the local camera settings; "disconnected" stores them and drops the site;
// - the client notifier: "CameraManager" reloads cameras and devices of every site, "AlarmManager" the
//   detectors;
// - the live video engine: every delivered frame gets the camera's client-side overlays.
//
// Threads. The registry lock (re-entrant) guards the site-data list and the image-thread list; a refresh
// holds it for its whole run. The registry's hidden window lives on the thread that made the registry (the
// UI thread): camera removal notices are posted to it (never sent under the lock), still-image bitmaps are
// made on it, and image requests finish there. The renderer, the overlays and the displays are reached only
// through the hooks the program installs at start-up (SetClientCameraMgrHooks), so this layer needs no
// widgets.
//
// Start-up and shut-down: the program's start-up step InitClientCameraMgr (on the UI thread, after the
// connection manager, the notifier and the live video engine exist) makes it in the owner
// (TQZClientCameraMgrOwner) that the program context holds; DoneClientCameraMgr drops it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "comm/QZComponentCallTimeout.h"
#include "comm/QZConnectionManager.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientNotify.h"
#include "video/core/QZImage.h"

class QObject;
class TQZConfig;
class TQZClientCameraMgr;
class TQZGetImageThread;

// The component calls of the registry wait this long (seconds).
inline constexpr int32_t kQZClientCameraMgrCallTimeout = kQZComponentCallTimeout;
// The camera notification of a camera the server no longer lists.
inline constexpr uint8_t kQZCameraNotifyRemoved = 3;

// A picture size of a camera notification.
struct TQZCameraNotifySize {
    int32_t Width = 0;
    int32_t Height = 0;
};

// What the registry needs of the renderer, the overlays and the displays; the program installs them once
// they exist. Empty members: not available. The setter returns the hooks it replaced.
struct TQZClientCameraMgrHooks {
    // The display manager's camera notification (SiteID, CameraID, size or nil, notification, kind 0 live);
    // called on the UI thread.
    std::function<void(const TGUID& siteID, const TGUID& cameraID, const TQZCameraNotifySize* size,
                       uint8_t notification, uint8_t kind)>
        CameraNotify;
    // Raises the error of a failed still image (the main window's); empty: Exception "Cannot process image.".
    std::function<void()> RaiseErrorProcessImage;
    // The pixel format the video-card test chose for decoding (2 RGB32 or 4 YUYV); empty: RGB32.
    std::function<int32_t()> VideoPixelFormat;
    // True when the renderer passed the video-card test.
    std::function<bool()> RendererAvailable;
    // The renderer's path: uploads the image through an image shader, draws every overlay over the whole
    // surface (figures shown) in one scene and reads the surface back as a bitmap of Width x Height; a null
    // image for a failure.
    std::function<QImage(const IQZImagePtr& image, const TQZClientMotionInfos& overlays, int32_t width,
                         int32_t height)>
        RenderOverlayBitmap;
    // The bitmap path: draws one overlay on a bitmap over its full size.
    std::function<void(QImage& bitmap, const TQZClientMotionInfo& overlay)> DrawOverlayOnBitmap;
};
TQZClientCameraMgrHooks SetClientCameraMgrHooks(TQZClientCameraMgrHooks hooks);

// A still-image callback: the procedure with the object it belongs to. Sender is the image thread; the
// bitmap belongs to the thread (null for a failed request), so a callback copies what it keeps.
struct TQZImageReceiveEvent {
    const void* Object = nullptr;
    std::string Procedure; // identity of the procedure (the bytes of its pointer)
    std::function<void(TQZGetImageThread* sender, const TGUID& cameraID, const QImage& image)> Call;
};

template <class T>
TQZImageReceiveEvent ImageReceiveEvent(T* object,
                                       void (T::*method)(TQZGetImageThread*, const TGUID&, const QImage&)) {
    TQZImageReceiveEvent event;
    event.Object = object;
    event.Procedure.assign(reinterpret_cast<const char*>(&method), sizeof(method));
    event.Call = [object, method](TQZGetImageThread* sender, const TGUID& cameraID, const QImage& image) {
        (object->*method)(sender, cameraID, image);
    };
    return event;
}

// One still-image request of a camera: its callbacks, and the bitmap once it is made.
class TQZGetImageThread {
  public:
    TQZGetImageThread(const TGUID& siteID, const TGUID& cameraID, int32_t width, int32_t height)
        : Width(width), Height(height), SiteID(siteID), CameraID(cameraID) {}

    const int32_t Width;
    const int32_t Height;
    QImage Bitmap;
    const TGUID SiteID;
    const TGUID CameraID;

    bool Terminated() const { return m_terminated.load(); }

  private:
    friend class TQZClientCameraMgr;
    // Under the registry lock.
    std::vector<TQZImageReceiveEvent> m_callbacks;
    bool m_onTerminate = true;
    std::atomic<bool> m_terminated{false};
};
using TQZGetImageThreadPtr = std::shared_ptr<TQZGetImageThread>;

// ---------------------------------------------------------------------------------------------------------
// Site data

// The cameras, groups, devices and detectors of one connected site.
class TQZSiteData {
  public:
    using TCameraRemoved = std::function<void(const TQZBaseClientCameraPtr& camera)>;

    // Keeps the site connection, then loads the cameras and after them the detectors. cameraRemoved hears of
    // every camera a reload drops, before it leaves the list.
    TQZSiteData(IQZSiteConnectionPtr siteConnection, TCameraRemoved cameraRemoved,
                std::shared_ptr<IQZConnectionManager> connectionManager = nullptr);
    TQZSiteData(const TQZSiteData&) = delete;
    TQZSiteData& operator=(const TQZSiteData&) = delete;

    IQZSiteConnectionPtr GetSiteConnection() const { return m_siteConnection; }
    TGUID GetSiteID() const { return m_siteID; }
    // The site connection's display name; empty without one.
    std::string GetSiteName();
    // {"Groups": the last camera-list answer's group tree}.
    IQZDataPtr GetGroups();
    // The group tree as the camera trees list it: a copy of GetGroups whose root's "CameraIDs" go on with
    // every camera of the site that no group of the tree holds (its group path is empty, as a camera's at the
    // root is), in the server's order. A site without a group tree lists all its cameras at the root.
    IQZDataPtr GetListedGroups();

    // The cameras in the server's order.
    std::vector<TQZBaseClientCameraPtr> GetCameras();
    int32_t GetCameraCount();
    TQZBaseClientCameraPtr GetCameraByIndex(int32_t index);
    TQZBaseClientCameraPtr GetCamera(const TGUID& cameraID);

    // The site-level detectors.
    int32_t GetDetectorCount();
    TQZCameraDetectorPtr GetDetectorByIndex(int32_t index);
    TQZCameraDetectorPtr GetDetector(const TGUID& detectorID);

    // "GetCameraList" and, with the right to view devices, "GetDeviceList"; errors are logged and the
    // previous list stays.
    void LoadCameras();
    // The site's alarm detectors; on error logged, and the detector lists are emptied.
    void LoadDetectors();
    // Reloads the cameras the change list names ("Changes" of Data); others are dropped. Then the group
    // paths are recomputed.
    void ApplyCameraChanges(const IQZDataPtr& data, const TGUID& siteID);

  private:
    void MergeCameras(const IQZDataPtr& list);
    void LoadDevices();
    void UpdateGroupPaths();
    bool HasRight(const std::string& rightPath);
    void ClearDetectors();

    IQZSiteConnectionPtr m_siteConnection;
    TGUID m_siteID;
    TCameraRemoved m_cameraRemoved;
    std::shared_ptr<IQZConnectionManager> m_connectionManager;
    std::recursive_mutex m_lock; // the lists and the groups
    std::vector<TQZBaseClientCameraPtr> m_cameras;
    IQZDataPtr m_groups;
    std::vector<TQZCameraDetectorPtr> m_detectors;
};
using TQZSiteDataPtr = std::shared_ptr<TQZSiteData>;

// ---------------------------------------------------------------------------------------------------------
// Registry

// {574EE4C6-5D3B-442D-A6AE-DE293DE947EE}
inline constexpr TGUID IID_IQZClientCameraMgr{
    0x574EE4C6, 0x5D3B, 0x442D, {0xA6, 0xAE, 0xDE, 0x29, 0x3D, 0xE9, 0x47, 0xEE}};

// Where the registry is attached; nil members take the process-wide ones at construction.
struct TQZClientCameraMgrLinks {
    std::shared_ptr<IQZConnectionManager> ConnectionManager;
    TQZClientNotifyPtr Notify;
    TQZConfig* Config = nullptr; // the local settings store
};

class IQZClientCameraMgr {
  public:
    virtual ~IQZClientCameraMgr() = default;
    virtual TQZClientCameraMgr* GetObject() = 0;
};

class TQZClientCameraMgr : public IQZClientCameraMgr,
                           public std::enable_shared_from_this<TQZClientCameraMgr> {
  public:
    // Makes the registry on the calling thread (its UI thread) and attaches it: site changes, the two
    // notification handlers, the engine's frame handler. Sites already connected are not looked for.
    static std::shared_ptr<TQZClientCameraMgr> Create(TQZClientCameraMgrLinks links);
    static std::shared_ptr<TQZClientCameraMgr> Create() { return Create(TQZClientCameraMgrLinks{}); }
    ~TQZClientCameraMgr() override;
    TQZClientCameraMgr(const TQZClientCameraMgr&) = delete;
    TQZClientCameraMgr& operator=(const TQZClientCameraMgr&) = delete;

    TQZClientCameraMgr* GetObject() override { return this; }

    // ---- sites and look-ups ----
    int32_t GetSiteDataCount();
    TQZSiteDataPtr GetSiteDataByIndex(int32_t index);
    TQZSiteDataPtr GetSiteData(const TGUID& siteID);
    TQZBaseClientCameraPtr GetCamera(const TGUID& cameraID);
    TQZBaseClientCameraPtr GetSiteCamera(const TGUID& siteID, const TGUID& cameraID);
    // Names compare lower-cased.
    TQZBaseClientCameraPtr GetCameraByName(const std::string& name);
    TQZBaseClientCameraPtr GetCameraByDeviceID(const TGUID& deviceID);
    // Exception "Camera unavailable." or "Quorvane camera required. (Source:
    // TQZClientCameraMgr.GetQuorvaneCamera())".
    std::shared_ptr<TQZQuorvaneClientCamera> GetQuorvaneCamera(const TGUID& cameraID);
    // Site-level detectors first, then each camera's, per site in list order.
    TQZCameraDetectorPtr GetDetector(const TGUID& detectorID);
    void AddMotionInfos(const TGUID& cameraID, const IQZVideoFramePtr& frame);

    // ---- reloads ----
    void RefreshCameras();
    void RefreshDetectors();

    // ---- site changes (the connection manager's subscriber) ----
    void SiteChanged(const TGUID& siteID, uint8_t kind);

    // ---- live streams ----
    void SetMainStreamsCompressionRatio(double ratio);
    void OpenVideoStream(const TGUID& siteID, const TGUID& cameraID, const std::string& name, int32_t option1,
                         int32_t option2, const TQZOnImageReceive& onFrame);
    void OpenVideoStreamEx(const TGUID& siteID, const TGUID& cameraID, const std::string& name,
                           const TQZVideoStreamOptions& options, const TQZOnImageReceive& onFrame);
    void CloseVideoStream(const TGUID& siteID, const TGUID& cameraID, const std::string& name);

    // ---- still images ----
    // Synchronous; a null image for an unknown site or camera (nothing is sent) or any failure.
    QImage GetImage(const TGUID& siteID, const TGUID& cameraID, int32_t ignored, int32_t width,
                    int32_t height);
    // Asynchronous: one image thread per camera; callbacks run on the UI thread.
    void RequestImage(const TGUID& siteID, const TGUID& cameraID, int32_t width, int32_t height,
                      const TQZImageReceiveEvent& callback);
    // The request ends without calling anybody; nothing when none is running.
    void CancelImageRequest(const TGUID& cameraID);
    // Bitmap of a still image with the camera's client-side overlays (UI thread); null for an unknown camera.
    QImage CreateCameraBitmap(const IQZImagePtr& image, const TGUID& cameraID, int32_t width, int32_t height);
    QImage RenderOverlayBitmap(const IQZImagePtr& image, const TGUID& cameraID, int32_t width,
                               int32_t height);
    // Image threads running now (tests).
    int32_t GetImageThreadCount();
    // Image threads of every registry whose server call has not returned yet, cancelled ones included: a
    // cancelled request leaves the list at once but may still reach the server afterwards (tests).
    static int32_t GetUnfinishedImageThreadCount();

    // ---- local camera settings ----
    // {camera GUID text: the camera's Containers record} of every camera of every site.
    IQZDataPtr SaveCameraSettings();
    // Each item names a camera by GUID text (another name raises); known cameras take its Containers.
    void LoadCameraSettings(const IQZDataPtr& data);

    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }

    // The pause before the debug frame information is switched on (tests replace the sleep).
    void SetSleep(std::function<void(uint32_t ms)> sleep) { m_sleep = std::move(sleep); }
    // True on the thread that made the registry.
    bool IsUIThread() const;

  private:
    explicit TQZClientCameraMgr(TQZClientCameraMgrLinks links);
    void Attach();
    IQZConnectionManager* ConnectionManager() const { return m_links.ConnectionManager.get(); }
    void SiteConnected(const TGUID& siteID);
    void SiteDisconnected(const TGUID& siteID);
    void StoreLocalCameraSettings(const TGUID& siteID);
    void LoadLocalCameraSettings();
    void PostCameraRemoved(const TQZBaseClientCameraPtr& camera);
    // Under the lock: the site connection and the request of a still image; false when nothing is to be sent.
    bool PrepareImageRequest(const TGUID& siteID, const TGUID& cameraID, int32_t width, int32_t height,
                             IQZSiteConnectionPtr& site, IQZDataPtr& request);
    static QImage FetchImage(const std::weak_ptr<TQZClientCameraMgr>& registry,
                             const std::shared_ptr<QObject>& window, const IQZSiteConnectionPtr& site,
                             const IQZDataPtr& request, const TGUID& cameraID, int32_t width, int32_t height);
    static void RunImageThread(std::weak_ptr<TQZClientCameraMgr> registry, std::shared_ptr<QObject> window,
                               TQZGetImageThreadPtr thread);
    void ImageThreadTerminated(const TQZGetImageThreadPtr& thread);

    TQZClientCameraMgrLinks m_links;
    std::recursive_mutex m_lock;
    std::vector<TQZSiteDataPtr> m_siteData;
    std::vector<TQZGetImageThreadPtr> m_imageThreads;
    std::shared_ptr<QObject> m_window;
    TQZSiteChangeHandler m_siteChangeHandler;
    bool m_subscribed = false;
    std::function<void(uint32_t ms)> m_sleep;
};
using TQZClientCameraMgrPtr = std::shared_ptr<TQZClientCameraMgr>;

// The owner of the program's camera registry. The program context holds one for the program's run
// (shell/program/QZClientContext.h), whose start-up step InitClientCameraMgr makes the registry in it and
// whose shut-down step DoneClientCameraMgr drops it; a test that runs units reading ClientCameraMgr() holds
// one of its own, over a registry it made. The owner made last that is still alive is the one
// ClientCameraMgr() reads; its destructor drops its registry and hands that place back to the owner before
// it.
class TQZClientCameraMgrOwner {
  public:
    TQZClientCameraMgrOwner();
    ~TQZClientCameraMgrOwner();
    TQZClientCameraMgrOwner(const TQZClientCameraMgrOwner&) = delete;
    TQZClientCameraMgrOwner& operator=(const TQZClientCameraMgrOwner&) = delete;

    // Makes the registry on the calling thread (its UI thread); nil links take the process-wide ones. A
    // registry held before is dropped after the new one is in place.
    void Init(TQZClientCameraMgrLinks links = {});
    // Holds a registry made elsewhere (a test's, over its own site).
    void Hold(TQZClientCameraMgrPtr registry);
    // Drops the registry; nil afterwards.
    void Done();
    TQZClientCameraMgrPtr Get() const;

  private:
    mutable std::mutex m_lock;
    TQZClientCameraMgrPtr m_registry;
    TQZClientCameraMgrOwner* m_previous = nullptr; // under the owners' lock
};

// The program's registry: the latest owner's; nil without an owner or while it holds none.
TQZClientCameraMgrPtr ClientCameraMgr();
