#pragma once
// One open of the driver (DRV_OPEN to DRV_CLOSE), created and freed on the runner thread by the instance
// manager. The compressor uses only its begin count. For decompression the instance checks the formats,
// deciphers each stored frame, rebuilds the chain of reference frames the difference frames need, decodes
// the picture through the video road's frame reader and decoders (their codec build), and hands the frame to
// the render step: the runner thread's for the hardware path (the device lives there); the software path's,
// which uses no device, runs on the decompressing thread under the same lock.
//
// The render step keeps the frame it was last handed (the one a repeat shows), passes every request to the
// render hook (tests see exactly what is drawn), then draws the picture and the label into the player's
// output: the software path writes the decoded picture (no overlays), converted from the decoder's own YUV
// picture straight into the output where the FFmpeg decoders made it; the hardware path stretches it into
// the render target on the driver's rendering device, draws the overlays there, reads the target back into
// a system-memory copy, puts the label on that copy and copies it out.
#include <QImage>
#include <QRect>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/QZTalvorMotionInfos.h"
#include "codec/QZVfw.h"
#include "foundation/QZGuid.h"
#include "foundation/QZScopedOverride.h"
#include "foundation/UTCTime.h"
#include "video/core/QZMotionInfo.h"
#include "video/core/QZVideoFrame.h"

class TQZDirectX;
class TQZCodecConfigureForm;

// What one ICM_DECOMPRESS hands to the render step (to the runner thread as window message 1027 on the
// hardware path).

struct TQZDecompressParams {
    void* Output = nullptr; // the player's output buffer
    int32_t Width = 0;      // input biWidth
    IQZVideoFramePtr Frame; // the frame to show (may be nil)
    int32_t Height = 0;     // input biHeight
    bool BottomUp = false;  // output biHeight > 0: the bottom row comes first
    bool Reuse = false;     // show the last rendered picture again instead of a new one
    TUTCTime ImageTime = 0; // the time of the picture shown when not its frame's own (a record written ahead)
    bool UseHardware = false; // the rendering device's path (YUY2 conversion and no software mode)
};

class TQZCodecInstance {
  public:
    // Mode: the ICOPEN dwFlags of the open (1 compress, 2 decompress, 3 fast decompress, others kept).
    explicit TQZCodecInstance(uint32_t mode);
    ~TQZCodecInstance();
    TQZCodecInstance(const TQZCodecInstance&) = delete;
    TQZCodecInstance& operator=(const TQZCodecInstance&) = delete;

    uint32_t Mode() const { return m_mode; }
    bool IsDecompressor() const { return m_mode == 2 || m_mode == 3; }

    // Frames are handed to the runner thread only while on (ICM_DRAW_START / ICM_DRAW_STOP).
    bool Rendering() const { return m_rendering.load(std::memory_order_relaxed); }
    void SetRendering(bool on) { m_rendering.store(on, std::memory_order_relaxed); }

    // Open begin calls; compression and decompression share it.
    std::atomic<int32_t> BeginCount{0};

    // Releases the render target of a decompression instance, as ICM_DECOMPRESS_END does.
    void ReleaseRenderTarget();
    // Releases what the instance holds on the rendering device (render target; with overlays, the overlays
    // too, when the device itself goes); on the runner thread only.
    void ReleaseDeviceResources(bool overlays = false);

    // The decompress messages' work (DecompressMessage below calls them).
    static intptr_t DecompressQuery(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
    intptr_t DecompressBegin(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
    intptr_t Decompress(const ICDECOMPRESS* params);
    intptr_t DecompressEnd();
    // Makes this instance's decompress handler raise inside for one message number (0: none):
    // ICM_DECOMPRESS_BEGIN then answers -2, ICM_DECOMPRESS -100. For tests of the failure answers.
    void SetRaiseOnMessage(uint32_t message);

    // The render step, under the instance manager's lock: on the runner thread for the hardware path (window
    // message 1027), on the decompressing thread for the software path.
    void Render(const TQZDecompressParams& params);

    // The label switch (on by default) and the text the label shows for the current frame: the local date and
    // time, "\n\r", then site "/" camera.
    bool ShowLabel() const { return m_showLabel; }
    void SetShowLabel(bool on) { m_showLabel = on; }
    std::string MakeLabelText() const;
    // Detector GUIDs whose display detectors the instance holds (a fixed one silences the software path).
    std::vector<TGUID>& DisplayDetectorIDs() { return m_displayDetectorIDs; }

    // One overlay of the instance: made with the first frame that carries its information, kept for the
    // instance's life.
    struct TDisplayDetector {
        TGUID DetectorID{};
        std::string DisplayName;
        std::string KindName;
        bool HasInfo = false;
        std::unique_ptr<TQZCodecDisplayDetector> Detector;
    };
    const std::vector<TDisplayDetector>& DisplayDetectors() const { return m_displayDetectors; }
    // Brings the overlays up to date with a frame's detector records (on the runner thread).
    void UpdateDisplayDetectors(const IQZVideoFramePtr& frame);
    // Draws every overlay that is switched on, on the device's current render surface.
    void RenderDetectors(const TQZFloatRect& rect);
    // Switches one overlay on (settings of its kind, loaded from tree when given) or off; nothing unless
    // apply.
    void SetDetectorSettings(const TGUID& detectorID, bool on, const IQZDataPtr& tree, bool apply);
    bool HasDetectorSettings(const TGUID& detectorID) const;
    // The overlay choices as a tree: "DetectorStates" holds one item per overlay switched on, named by the
    // detector's GUID text, valued by its display settings. On the runner thread.
    IQZDataPtr SaveSettingsToQZData() const;
    // Switches on the overlays a tree of SaveSettingsToQZData names, for the detectors this instance has;
    // the others are ignored. On the runner thread.
    void LoadSettingsFromQZData(const IQZDataPtr& tree);
    // The settings file: written when a decompression instance ends, read when it starts and again when the
    // first detectors of its video appear. Failures write "Error" to the debugger output.
    void SaveSettings() const;
    void LoadSettings();
    // The instance's popup: "Detector Infos" with one check item per named overlay, added to the manager's
    // menu under parentCaption. On the thread that shows the menu.
    void BuildPopup(TQZPopUpManager& popupManager, const std::string& parentCaption);
    IQZPopUpItemPtr PopupRoot() const { return m_popupRoot; }
    // The instance popup at the screen point, through the configure form: "Hide Label" (checked while the
    // label is hidden), "About" and "Detector Infos". On the runner thread; nothing without a configure form
    // (a compressor, or a driver without Qt's GUI side). The menu is non-modal and stays the form's until the
    // next popup or the instance's end.
    void ShowPopup(int32_t x, int32_t y);
    TQZPopUpManager* PopupManager() const;
    // The configure form with the tray icon, of a decompression instance when the driver runs its own GUI:
    // made with the instance while the create-tray-icon switch is on (its tray icon shown at once), else at
    // the first popup; freed on the runner thread when the instance ends. EnsureConfigureForm makes it when
    // it may exist (nil for a compressor, without the driver's own GUI, or once the instance has ended).
    TQZCodecConfigureForm* ConfigureForm() const { return m_configureForm.get(); }
    TQZCodecConfigureForm* EnsureConfigureForm();
    // The hardware path's read-back copy (32-bit rows, top row first) and the label text last drawn on it.
    const QImage& ReadbackSurface() const { return m_readback; }
    const std::string& LabelText() const { return m_labelText; }
    // The render target's surface id on the device (-1: none yet; it is made at the first hardware render).
    int RenderTargetSurface() const { return m_rtSurface; }

    // State, for the render step and for tests. Read them while no ICM_DECOMPRESS runs on the instance.
    bool Hurry() const { return m_hurry; }
    bool Preroll() const { return m_preroll; }
    bool SoftwareMode() const { return m_softwareMode; }
    bool KeyFrameOnly() const { return m_keyFrameOnly; }
    int32_t BytesPerPixel() const { return m_bytesPerPixel; }
    TUTCTime ImageTime() const { return m_imageTime; }
    const std::string& SiteName() const { return m_siteName; }
    const std::string& CameraName() const { return m_cameraName; }
    IQZVideoFramePtr LastFrame() const { return m_lastFrame; }
    IQZVideoFramePtr Reference() const { return m_reference; }
    // The frame the render step showed last (what a repeat shows).
    IQZVideoFramePtr ShownFrame() const { return m_shownFrame; }
    // The render target's number within this instance (0: none) and how many this instance has made.
    int32_t RenderTarget() const { return m_renderTarget; }
    int32_t RenderTargetsMade() const { return m_renderTargetsMade; }

  private:
    IQZVideoFramePtr ReadFrameRecord(const uint8_t* data, uint32_t size);
    IQZVideoFramePtr ReadAndDecode(const IQZDataPtr& record, const IQZVideoFramePtr& reference);
    int32_t DecodePixelFormat() const;
    // Decodes the frames a record's frame depends on; the last one decoded (nil when none was).
    IQZVideoFramePtr ReadFramesForDecode(const IQZDataPtr& frames);
    void LetPicturesGo(std::initializer_list<IQZVideoFramePtr> frames);
    void ReadTimeOnlyRecord(const IQZDataPtr& tree);
    void PostRender(const TQZDecompressParams& params);
    void RenderSoftware(const TQZDecompressParams& params);
    void RenderHardware(const TQZDecompressParams& params);
    void CopyRenderTargetToOutput(const TQZDecompressParams& params, bool reuse);
    int UploadPicture(const IQZImagePtr& picture);
    void DrawHardwareLabel(bool reuse);
    void RaiseForTest(uint32_t message) const;

    const uint32_t m_mode;
    bool m_loadSettingsPending = true;                      // on the runner thread
    std::unique_ptr<TQZCodecConfigureForm> m_configureForm; // made, shown and freed on the runner thread
    bool m_settingsSaved = false; // the settings file was written as the instance ended
    std::atomic<bool> m_rendering{true};
    bool m_hurry = false;
    IQZVideoFramePtr m_reference;
    bool m_showLabel = true;
    TUTCTime m_imageTime = 0;
    // The "PresentedTime" of the last record read (0: none), and the time the last picture shown was given.
    TUTCTime m_presentedTime = 0;
    TUTCTime m_shownTime = 0;
    IQZVideoFramePtr m_lastFrame;
    // At a stream's end (zero-length frames after the last one): the frames standing for the pictures the
    // decoder of m_streamEndOf (the last frame then) still holds, and how many of them were shown.
    IQZVideoFramePtr m_streamEndOf;
    std::vector<IQZVideoFramePtr> m_streamEnd;
    size_t m_streamEndShown = 0;
    bool m_preroll = false;
    int32_t m_bytesPerPixel = 4;
    int32_t m_renderTarget = 0;
    int32_t m_renderTargetsMade = 0;
    std::atomic<uint32_t> m_raiseOn{0}; // SetRaiseOnMessage
    bool m_softwareMode = false;
    std::string m_siteName;
    std::string m_cameraName;
    bool m_keyFrameOnly = false;
    IQZVideoFramePtr m_shownFrame; // the render step's
    std::vector<TGUID> m_displayDetectorIDs;
    std::vector<TDisplayDetector> m_displayDetectors;
    std::vector<std::pair<TGUID, std::unique_ptr<TQZCodecDisplayDetectorSettings>>> m_detectorSettings;
    IQZPopUpItemPtr m_popupRoot;
    void OnDetectorItemClick(const IQZPopUpItemPtr& item);
    TQZCodecDisplayDetectorSettings* DetectorSettings(const TGUID& detectorID) const;
    TQZDirectX* m_directX = nullptr; // the instance manager's, not owned
    int m_rtSurface = -1;
    QSize m_rtSize;
    int m_pictureSurface = -1; // the decoded picture's YUY2 surface, kept while its size stays
    QSize m_pictureSize;
    QImage m_readback; // the read-back surface in system memory
    QSize m_readbackSize;
    std::string m_labelText;
    QRect m_labelRect;
    QImage m_labelBitmap;   // the read-back pixels under the label
    QImage m_softwareLabel; // the software path's label, kept while its text and the output size stay
    std::string m_softwareLabelText;
    QSize m_softwareLabelSize;
    // One ICM_DECOMPRESS at a time per instance: a host that calls from two threads gets them one after the
    // other instead of a torn reference chain.
    std::mutex m_decompressLock;
};

using TQZCodecInstancePtr = std::shared_ptr<TQZCodecInstance>;

// Copies rows of rowBytes bytes from a top-down source (srcStride bytes apart) into an output whose rows are
// destStride bytes apart, destRows of them. Only min(srcRows, destRows) rows and min(rowBytes, destStride)
// bytes of each are copied, so a picture smaller than the output is never read past (nor the output written
// past). bottomUp: the output holds the picture bottom row first (output row destRows - 1 - y gets source row
// y). opaque: the fourth byte of every whole 4-byte pixel copied is set to 0xFF on the way.
void CopyRows(uint8_t* dest, int32_t destStride, int32_t destRows, const uint8_t* src, int32_t srcStride,
              int32_t srcRows, int32_t rowBytes, bool bottomUp, bool opaque = false);

// A display detector of the class PrivacyMasksDetectorID (video/core/QZMotionInfo.h) keeps the software path
// from writing anything.

// The decompress messages (tried fourth by DriverProc): -400 for a message not theirs.
intptr_t DecompressMessage(TQZCodecInstance* instance, uint32_t message, intptr_t param1, intptr_t param2);

// Whether the running driver's rendering device converts YUY2 pictures to 32-bit RGB (the instance manager's
// flag, from the runner's video-card check; false without GL or without a running driver: every instance
// then takes the software path).
bool YUY2Conversion();

// The render hook: every request the render step receives, with the frame it shows (the request's frame, or
// for a repeat the one shown before). Runs on the runner thread; empty: none. A test's hook is held for the
// life of the object; the previous one comes back when it goes.
using TQZRenderHook = std::function<void(TQZCodecInstance& instance, const TQZDecompressParams& params,
                                         const IQZVideoFramePtr& shown)>;
class TQZScopedRenderHook : TQZScopedOverride<TQZRenderHook> {
  public:
    explicit TQZScopedRenderHook(TQZRenderHook hook);
    ~TQZScopedRenderHook();
};

// The render hook as a host sees it, in the library variant that exports it (QuorvaneVideoCodecTestHooks; the
// shipped library keeps it inside): Sink gets each request's shown picture as YUYV rows (nullptr and zero
// sizes when there is none), whether it repeats the one before, and its image time. For host tests.
extern "C" {
typedef void (*TQZRenderSinkForTest)(void* context, const uint8_t* yuyv, int32_t width, int32_t height,
                                     int32_t rowBytes, int32_t reuse, int64_t imageTime);
QZ_CODEC_EXPORT void QZCodecSetRenderSinkForTest(TQZRenderSinkForTest sink, void* context);
// The label switch of instances opened from now on, and whether they take the software path whatever the
// video card can do. For host tests and the decoding tool.
QZ_CODEC_EXPORT void QZCodecSetRenderDefaultsForTest(int32_t showLabel, int32_t forceSoftware);
}
