/*
 * Stands in for what a display manager talks to and keeps what it was asked, so a test can compare
 * it afterwards. NumberedFrame puts a number into a frame's payload; TFakeDecoding routes decoding
 * to TFakeDecoder, which logs that number in TDecodeLog, and TRecordingDisplay reads the same
 * number back with NumberOf when the frame is shown. A test can thus follow one frame from decoder
 * to display. Hold a number before its frame reaches the decoder, wait with WaitEntered, then
 * release it, or the decoding thread stays blocked.
 */
#pragma once
// Doubles for the display manager's tests: a display that records what it is asked to show, a camera
// source and a playback manager that record subscriptions, numbered frames with a fake decoder that can
// hold a frame until the test lets it go, and a stream handle.
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QZMem.h"
#include "foundation/QZTickCount.h"
#include "shell/display/QZDisplayManager.h"
#include "tests/shell/TestClientServices.h"
#include "video/core/QZVideoDecoder.h"

namespace dmtest {

inline TGUID Guid(uint32_t n) {
    return TGUID{n, 0x1D15, 0x7A4E, {1, 2, 3, 4, 5, 6, 7, 8}};
}
inline const TGUID kSite = Guid(0x5173);

struct GuidLess {
    // Compares raw bytes, which gives map keys a consistent order but not a numeric one on a
    // little-endian machine.
    bool operator()(const TGUID& a, const TGUID& b) const { return std::memcmp(&a, &b, sizeof(TGUID)) < 0; }
};

// ---- tick source ----
inline std::atomic<uint32_t> g_tick{1000};
// Time stands still between a test's own changes to g_tick, so tick differences are exact; the
// atomic lets other threads read it meanwhile.
inline uint32_t TestTick() {
    return g_tick.load();
}

// ---- numbered frames and the fake decoder ----

// What the fake decoder was fed, and the frame numbers it holds until released.
struct TDecodeLog {
    // Guards all the sets and Fed, which the decoding thread and the test thread both touch.
    std::mutex Lock;
    std::condition_variable Changed;
    // In the order decoding got past the hold, so a held frame appears after its release; frames
    // that then fail are listed too.
    std::vector<std::pair<int32_t, int32_t>> Fed; // (number, scale-down)
    std::set<int32_t> Held;
    std::set<int32_t> Entered;
    std::set<int32_t> Failing;

    void Hold(int32_t number) {
        std::lock_guard guard(Lock);
        Held.insert(number);
        // Forgets an earlier decode of the same number, so WaitEntered waits for the next one
        // instead of returning at once.
        Entered.erase(number);
    }
    void Release(int32_t number) {
        std::lock_guard guard(Lock);
        Held.erase(number);
        // Decoders waiting for a release and tests waiting for an entry share this condition, so
        // all must wake and check their own predicate.
        Changed.notify_all();
    }
    // Lets every held frame go (a test that failed while holding one ends without waiting for it).
    void ReleaseAll() {
        std::lock_guard guard(Lock);
        Held.clear();
        Changed.notify_all();
    }
    bool WaitEntered(int32_t number) {
        std::unique_lock lock(Lock);
        // True at once if the frame has already entered; false after 20 seconds, so a frame that
        // never arrives fails the test instead of hanging it.
        return Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Entered.count(number) > 0; });
    }
    std::vector<int32_t> Numbers() {
        std::lock_guard guard(Lock);
        std::vector<int32_t> numbers;
        for (const auto& [number, scale] : Fed)
            numbers.push_back(number);
        return numbers;
    }
    int32_t ScaleOf(int32_t number) {
        std::lock_guard guard(Lock);
        // The first feed wins: for a frame fed at scale 1 and later at 2 the answer is 1. 0 means
        // it was not fed.
        for (const auto& [n, scale] : Fed)
            if (n == number) return scale;
        return 0;
    }
};

class TFakeDecoder : public IQZVideoDecoder {
  public:
    TFakeDecoder(TDecodeLog& log, int32_t scaleDown, int32_t width, int32_t height)
        : m_log(log), m_scaleDown(scaleDown), m_width(width), m_height(height) {}
    int32_t GetVideoFormat() override { return 0x8002; }
    int32_t GetScaleDown() override { return m_scaleDown; }
    // Announces the frame, blocks while its number is held, logs it, and then either throws or
    // returns one image of the reduced size. The image gets no picture content here; tests tell
    // frames apart by number.
    void DecodeFrame(const IQZMemPtr& data, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        int32_t number = 0;
        // The payload must hold at least the 4 bytes NumberedData writes after its header.
        std::memcpy(&number, data->GetPtr(), 4);
        {
            std::unique_lock lock(m_log.Lock);
            m_log.Entered.insert(number);
            m_log.Changed.notify_all();
            // Waiting gives up the lock, so the test can still call Release and other decoders can
            // run while this frame is held.
            m_log.Changed.wait(lock, [&] { return m_log.Held.count(number) == 0; });
            m_log.Fed.emplace_back(number, m_scaleDown);
            // Comes after the logging, so a test can see that a failing frame did reach the
            // decoder.
            if (m_log.Failing.count(number)) throw EQZVideoDecoder("broken picture");
        }
        // A 640 x 480 frame at scale-down 4 gives 160 x 120. The lower bound of 1 keeps tiny
        // frames valid: 3 / 8 would be 0. The scale-down itself must not be 0.
        images = {TQZDecodedImage{.Image = CreateQZImageBySizeInPixels(pixelFormat,
                                                                       std::max(1, m_width / m_scaleDown),
                                                                       std::max(1, m_height / m_scaleDown))}};
    }
    int32_t GetVideoFormatOfSegment(const IQZMemPtr&) override { return 0x8002; }

  private:
    // A reference, so the log has to outlive every decoder made for it.
    TDecodeLog& m_log;
    int32_t m_scaleDown, m_width, m_height;
};

// A custom frame of the given size whose 4-byte payload is its number.
inline IQZMemPtr NumberedData(int32_t number, int32_t width, int32_t height) {
    // 16 header bytes followed by the 4-byte number; bytes not set here or below stay zero.
    uint8_t bytes[20] = {'F', 'R', 'M', 1, 0x02, 0x80, 0, 0};
    // Sizes are stored low byte first: 640 is 0x0280 and becomes 0x80, 0x02. Two bytes each limit
    // width and height to 65535.
    bytes[8] = uint8_t(width & 0xFF);
    bytes[9] = uint8_t(width >> 8);
    bytes[10] = uint8_t(height & 0xFF);
    bytes[11] = uint8_t(height >> 8);
    std::memcpy(bytes + 16, &number, 4);
    IQZMemPtr mem = CreateQZMemSized(int32_t(sizeof bytes));
    std::memcpy(mem->GetMemory(), bytes, sizeof bytes);
    return mem;
}

// A key frame, or a frame predicted from key.
inline IQZVideoFramePtr NumberedFrame(int32_t number, const IQZVideoFramePtr& key = nullptr,
                                      int32_t width = 640, int32_t height = 480) {
    IQZVideoFramePtr frame = CreateVideoFrame();
    // Without a key the first argument is true and both references are null; with one, the same
    // key is passed for both references.
    frame->Assign(key == nullptr, true, false, NumberedData(number, width, height), key, key);
    return frame;
}

// Gives -1 for a null frame, missing data or fewer than 20 bytes. The header is not checked, so
// the number means something only for data from NumberedData.
inline int32_t NumberOf(const IQZVideoFramePtr& frame) {
    const IQZMemPtr data = frame ? frame->GetFrame() : nullptr;
    if (!data || data->GetSize() < 20) return -1;
    int32_t number = 0;
    std::memcpy(&number, static_cast<const uint8_t*>(data->GetPtr()) + 16, 4);
    return number;
}

// Installs the fake decoder for every key frame for the life of the object.
class TFakeDecoding {
  public:
    // The installed function captures this object and hands each decoder a reference to its Log,
    // so the object must stay in place and outlive the decoders it made.
    TFakeDecoding()
        : m_scopedVideoFrameDecoderChoiceProc([this](const IQZMemPtr& frame, int32_t scaleDown) {
              int32_t format = 0, width = 0, height = 0;
              IQZMemPtr payload;
              UnpackCustomFrame(frame, format, width, height, payload);
              return TQZVideoDecoderChoice{std::make_shared<TFakeDecoder>(Log, scaleDown, width, height),
                                           payload};
          }) {}
    // Declared before the installed function, hence destroyed after it: no new decoder can be
    // given a log that is already gone.
    TDecodeLog Log;

  private:
    TQZScopedVideoFrameDecoderChoiceProc m_scopedVideoFrameDecoderChoiceProc;
};

// ---- stream handle ----
class TFakeStream : public IQZVideoStream {
  public:
    TFakeStream(const TGUID& siteID, const TGUID& cameraID) : m_siteID(siteID), m_cameraID(cameraID) {}
    // Only the two IDs carry information; the rest are neutral answers, so code under test must
    // cope with a null object here.
    TQZVideoStream* GetObject() override { return nullptr; }
    TGUID GetSiteID() override { return m_siteID; }
    TGUID GetCameraID() override { return m_cameraID; }
    std::string GetCameraName() override { return {}; }
    double GetCompressionRatio() override { return 0; }
    int32_t GetTargetWidth() override { return 0; }
    int32_t GetTargetHeight() override { return 0; }
    int64_t GetTargetPixelCount() override { return 0; }
    uint8_t GetPriority() override { return 0; }

  private:
    TGUID m_siteID, m_cameraID;
};

// ---- recording display ----
class TRecordingDisplay : public IQZManagedDisplay {
  public:
    explicit TRecordingDisplay(TGUID monitorID = {}) : MonitorID(monitorID) {}
    TGUID GetMonitorID() override { return MonitorID; }
    uint8_t GetDisplayMode() override { return Mode; }
    void SetDisplayMode(uint8_t mode) override {
        Record("SetDisplayMode " + std::to_string(mode));
        Mode = mode;
    }
    void ShowImage(const TGUID& cameraID, const IQZVideoFramePtr& frame, bool outOfDate) override {
        const int32_t number = NumberOf(frame);
        // Throws before anything is recorded, so a refused frame leaves no trace in Images or
        // Calls. The number -1 refuses frames that carry none.
        if (FailOn.count(number)) throw std::runtime_error("cannot show " + std::to_string(number));
        {
            // Appends to Calls directly, because Record takes the same lock and a std::mutex
            // cannot be locked twice by one thread.
            std::lock_guard guard(Lock);
            Images.push_back(number);
            ShownFrames.push_back(frame);
            ShownCameras.push_back(cameraID);
            Calls.push_back("image " + std::to_string(number) + (outOfDate ? " old" : ""));
        }
        // Runs after the lock is released, so the callback may itself call TakeImages or
        // ImageCount.
        if (OnImage) OnImage(number);
    }
    void SetCameraState(const TGUID& cameraID, uint8_t state) override {
        Record("state " + std::to_string(state));
    }
    // Counted apart from Calls, so status checks do not disturb a test's expected list of calls.
    void CheckCameraStatus() override { ++Checks; }
    void CameraRemoved(const TGUID& cameraID) override { Record("removed"); }
    void ClearLayout() override { Record("ClearLayout"); }
    void SelectPane(int32_t index, bool deselectOthers) override {
        Record("SelectPane " + std::to_string(index));
    }
    void SelectCameraPanels(const TGUID& cameraID) override {
        Record(std::string("SelectCameraPanels") + (IsNullGUID(cameraID) ? " none" : ""));
    }
    TQZSpotCandidate GetSpotCandidate(const TGUID& cameraID) override {
        Record("GetSpotCandidate");
        return Spot;
    }
    void ApplySpotCandidate(const TQZSpotCandidate& candidate,
                            const TQZBaseClientCameraPtr& camera) override {
        Record("ApplySpotCandidate " + std::to_string(candidate.Pane));
        SpotCamera = camera;
    }
    void LoadLayout(const TQZLayout& layout, bool empty) override {
        // Keeps its own copy, since the reference belongs to the caller. StoreLayout copies again,
        // so later AssignCamera calls do not alter a layout already handed out.
        Layout = TQZLayout::CreateCopy(&layout);
        Record("LoadLayout " + std::to_string(layout.GetCount()) + (empty ? " empty" : ""));
    }
    std::unique_ptr<TQZLayout> StoreLayout() override { return TQZLayout::CreateCopy(Layout.get()); }
    void AssignCamera(int32_t paneIndex, const TGUID& cameraID, const TGUID& siteID) override {
        // A pane beyond the layout is recorded but changes nothing: with 4 items, pane 4 is out of
        // range.
        if (Layout && paneIndex < Layout->GetCount())
            Layout->SetItemCamera(paneIndex, false, siteID, cameraID);
        Record("AssignCamera " + std::to_string(paneIndex));
    }
    bool FindCameraItem(const TGUID& cameraID, uint8_t& state, IQZVideoFramePtr& lastFrame) override {
        // An unlisted camera leaves both output arguments untouched; a listed one reports its
        // state with no last frame.
        if (!Items.count(cameraID)) return false;
        state = Items[cameraID];
        lastFrame = nullptr;
        return true;
    }
    void Paint() override { Record("Paint"); }
    IQZPaneDisplay* GetPaneDisplay() override { return PaneDisplay; }
    // How many images each present batch held (only the outermost pair of a nesting counts).
    void BeginPresentBatch() override {
        std::lock_guard guard(Lock);
        // Remembers the image count when the outermost batch opens; inner ones only raise the
        // depth.
        if (BatchDepth++ == 0) m_imagesAtBatch = Images.size();
    }
    void EndPresentBatch() override {
        std::lock_guard guard(Lock);
        // With 2 images at the outer begin and 5 at the outer end, 3 is stored, however many pairs
        // were nested. Images must not be taken while a batch is open, as the result is a
        // difference of sizes.
        if (--BatchDepth == 0) ImagesPerBatch.push_back(Images.size() - m_imagesAtBatch);
    }

    void Record(const std::string& call) {
        std::lock_guard guard(Lock);
        Calls.push_back(call);
    }
    std::vector<std::string> TakeCalls() {
        std::lock_guard guard(Lock);
        // Empties the list as it hands it out, so the next call returns only what came later.
        return std::exchange(Calls, {});
    }
    std::vector<int32_t> TakeImages() {
        std::lock_guard guard(Lock);
        // Cleared together with Images, because entries at the same index describe the same shown
        // frame.
        ShownFrames.clear();
        ShownCameras.clear();
        return std::exchange(Images, {});
    }
    size_t ImageCount() {
        std::lock_guard guard(Lock);
        return Images.size();
    }

    TGUID MonitorID;
    IQZPaneDisplay* PaneDisplay = nullptr; // an identity only, never called
    uint8_t Mode = kQZDisplayModeLive;
    std::set<int32_t> FailOn;
    std::function<void(int32_t)> OnImage; // after an image was recorded
    int BatchDepth = 0;
    std::vector<size_t> ImagesPerBatch;
    // Atomic because CheckCameraStatus counts without taking Lock.
    std::atomic<int> Checks{0};
    TQZSpotCandidate Spot;
    TQZBaseClientCameraPtr SpotCamera; // the camera of the last ApplySpotCandidate
    std::unique_ptr<TQZLayout> Layout = std::make_unique<TQZLayout>();
    std::map<TGUID, uint8_t, GuidLess> Items;
    std::mutex Lock;
    std::vector<std::string> Calls;
    std::vector<int32_t> Images;
    std::vector<IQZVideoFramePtr> ShownFrames;
    std::vector<TGUID> ShownCameras;

  private:
    size_t m_imagesAtBatch = 0;
};

// ---- camera source and playback manager ----
class TRecordingCameras : public TQZDisplayCameraSource {
  public:
    void OpenLiveStream(const TGUID& siteID, const TGUID& cameraID,
                        const TQZOnImageReceive& onFrame) override {
        std::lock_guard guard(Lock);
        // Fails before anything is recorded: no open call and no handler remain.
        if (FailOpen) throw std::runtime_error("no stream");
        Calls.push_back("open");
        Handlers[cameraID] = onFrame;
    }
    void CloseLiveStream(const TGUID& siteID, const TGUID& cameraID) override {
        std::lock_guard guard(Lock);
        Calls.push_back("close");
        // The close is recorded even for a camera that was not open; erasing a missing key does
        // nothing.
        Handlers.erase(cameraID);
    }
    TQZBaseClientCameraPtr GetCamera(const TGUID& cameraID) override {
        std::lock_guard guard(Lock);
        // Counts first, because indexing a missing key would add an empty entry to the map.
        return Cameras.count(cameraID) ? Cameras[cameraID] : nullptr;
    }
    TQZBaseClientCameraPtr GetCameraByDeviceID(const TGUID& deviceID) override {
        std::lock_guard guard(Lock);
        return Devices.count(deviceID) ? Devices[deviceID] : nullptr;
    }
    // The site's camera of that ID, else the site's camera of that device (its own device ID, then the
    // Devices table); a null site: any site's.
    TQZBaseClientCameraPtr FindSiteCamera(const TGUID& siteID, const TGUID& id) override {
        std::lock_guard guard(Lock);
        auto ofSite = [&](const TQZBaseClientCameraPtr& camera) {
            return camera && (IsNullGUID(siteID) || camera->GetSiteID() == siteID);
        };
        // A camera with this ID but of another site does not end the search; the ID is then tried
        // as a device ID.
        if (Cameras.count(id) && ofSite(Cameras[id])) return Cameras[id];
        for (const auto& [cameraID, camera] : Cameras)
            if (ofSite(camera) && camera->GetDeviceID() == id) return camera;
        return Devices.count(id) && ofSite(Devices[id]) ? Devices[id] : nullptr;
    }
    std::mutex Lock;
    bool FailOpen = false;
    std::vector<std::string> Calls;
    std::map<TGUID, TQZOnImageReceive, GuidLess> Handlers;
    std::map<TGUID, TQZBaseClientCameraPtr, GuidLess> Cameras;
    std::map<TGUID, TQZBaseClientCameraPtr, GuidLess> Devices;
};

// Calls has no lock here, unlike in the display and the camera source, so the manager and the test
// must use it from one thread at a time.
class TRecordingPlayback : public IQZDisplayPlayback {
  public:
    void AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                   const TQZPlaybackFrameProc& onFrame) override {
        Calls.push_back("AddCamera");
        // One handler is kept, that of the last AddCamera, and RemoveCamera leaves it set, so a
        // test can still deliver a frame after the removal.
        OnFrame = onFrame;
    }
    void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) override {
        Calls.push_back(std::string("RemoveCamera") + (keepStopped ? " stopped" : ""));
    }
    void SetIgnoreTimeLineChanges(bool ignore) override {
        Calls.push_back(std::string("Ignore ") + (ignore ? "on" : "off"));
        m_ignoreTimeLineChanges = ignore;
    }
    // Recorded only: Time stays as the test set it, so GetTime does not follow the jump.
    void GotoTime(TUTCTime time) override { Calls.push_back("GotoTime " + std::to_string(time)); }
    void SelectChannel(const TGUID& cameraID) override { Calls.push_back("SelectChannel"); }
    uint8_t GetState() override { return State; }
    void Stop() override {
        Calls.push_back("Stop");
        // The same value State starts with, so a new playback and a stopped one look alike to the
        // manager.
        State = 2;
    }
    void Play(uint8_t state) override {
        Calls.push_back("Play " + std::to_string(state));
        State = state;
    }
    TUTCTime GetTime() override { return Time; }
    std::vector<std::string> Calls;
    TQZPlaybackFrameProc OnFrame;
    uint8_t State = 2;
    TUTCTime Time = 0;
};

} // namespace dmtest
