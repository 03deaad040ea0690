// The display manager's frame pipeline: queue admission per decoder thread, the age limit of live images,
// the ordered hand-over to the displays, the camera entries with their decoding target, the decoder pool,
// and what FramesReady tells the displays.
#include "shell/display/QZDisplayManager.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZShellServices.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestCameraTints.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestFrameMaker.h"
#include "testserver/QZTestSecondSite.h"
#include "testserver/QZTestTimeCode.h"
#include "testserver/QZTestStreams.h"
#include "shell/program/QZClientContext.h"
#include "tests/shell/DisplayProgramDouble.h"
#include "tests/shell/TestClientServices.h"
#include "tests/foundation/DebugLogCapture.h"

#include "tests/shell/DisplayManagerDoubles.h"
#include "tests/support/QZTestTimeCodeReader.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDisplayManager_test {
using namespace dmtest;

namespace {

const TGUID kCameraA = Guid(0xA);
const TGUID kCameraB = Guid(0xB);
const TQZPictureSize kPane{320, 240};

class DisplayManagerTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        InitializeQZLibException();
        g_tick = 1000;
        m_scopedTickCountSource.emplace(&TestTick);
    }
    void TearDown() override {
        m_decoding.Log.ReleaseAll();
        m_manager.reset();
        QCoreApplication::processEvents();
    }

    TQZDisplayManager& Make(int32_t processors = 1) {
        TQZDisplayManagerLinks links;
        links.ProcessorCount = processors;
        links.MonitorCount = 1;
        links.PrimaryMonitor = 0;
        links.Program = DisplayProgramDouble();
        links.PixelFormat = [] { return 2; };
        links.Cameras = m_cameras;
        links.Playback = m_playback;
        links.CreateDisplay = [this](int32_t, const TQZDisplayCallbacks& callbacks) {
            m_callbacks = callbacks;
            return m_display;
        };
        m_manager = std::make_unique<TQZDisplayManager>(links);
        return *m_manager;
    }

    // A live entry of the camera (with a pane size unless none is given) and its stream handle.
    IQZVideoStreamPtr Live(const TGUID& camera, const TQZPictureSize* size = &kPane) {
        m_manager->CameraNotify(kSite, camera, size, kQZCameraNotifySubscribe, kQZCameraKindLive);
        return std::make_shared<TFakeStream>(kSite, camera);
    }
    void Playback(const TGUID& camera) {
        m_manager->CameraNotify(kSite, camera, &kPane, kQZCameraNotifySubscribe, kQZCameraKindPlayback);
    }
    void SendPlayback(const TGUID& camera, const IQZVideoFramePtr& frame, bool lostMark = false) {
        TQZPlaybackFrameNotification notification;
        notification.NoImage = frame == nullptr;
        notification.Frame = frame;
        notification.LostMark = lostMark;
        m_manager->PlaybackFrameReceived(camera, kSite, notification);
    }
    // Holds the pool's only thread in the decode of a live frame, so that what follows stays queued.
    void HoldDecoder(const IQZVideoStreamPtr& stream, int32_t number = 9999) {
        m_decoding.Log.Hold(number);
        m_manager->LiveFrameReceived(stream, NumberedFrame(number));
        ASSERT_TRUE(m_decoding.Log.WaitEntered(number));
    }
    bool Accepted(const std::function<void()>& send) {
        const uint64_t before = m_manager->GetQueuedCount();
        send();
        return m_manager->GetQueuedCount() == before + 1;
    }
    bool Drained() { return m_manager->GetOrderListCount() == 0 && m_manager->GetFinishedImageCount() == 0; }

    TFakeDecoding m_decoding;
    std::shared_ptr<TRecordingDisplay> m_display = std::make_shared<TRecordingDisplay>();
    std::shared_ptr<TRecordingCameras> m_cameras = std::make_shared<TRecordingCameras>();
    std::shared_ptr<TRecordingPlayback> m_playback = std::make_shared<TRecordingPlayback>();
    TQZDisplayCallbacks m_callbacks;
    std::unique_ptr<TQZDisplayManager> m_manager;
};

} // namespace

// A live stream with B-frames that ends (the camera's loss of signal) leaves its pane on the stream's last
// picture: the pictures its decoder still holds are shown before the loss, each once and in order, instead
// of the pane staying on a picture up to the reorder depth before the last frame. A stream without a reorder
// depth shows nothing more. So it does when the loss finds its thread's queue full (camera B's frames wait
// behind a decode held up there).
TEST_F(DisplayManagerTest, ALiveStreamThatEndsShowsItsLastPicture) {
    // The camera's own frames go to the real decoders, camera B's numbered frames to the fake one.
    TQZScopedVideoFrameDecoderChoiceProc decoders([this](const IQZMemPtr& data, int32_t scaleDown) {
        int32_t format = 0, width = 0, height = 0;
        IQZMemPtr payload;
        if (UnpackCustomFrame(data, format, width, height, payload) && payload && payload->GetSize() == 4)
            return TQZVideoDecoderChoice{
                std::make_shared<TFakeDecoder>(m_decoding.Log, scaleDown, width, height), payload};
        return CreateVideoDecoderForFrame(data, scaleDown);
    });
    constexpr int32_t kFrames = 12, kStepMs = 40;
    constexpr TUTCTime kStart = 13441716000000;
    for (const auto& [format, name, fullQueue] :
         {std::tuple{TQZTestStreamFormat::H264High, "B-frames", false},
          std::tuple{TQZTestStreamFormat::H264Main, "Main profile", false},
          std::tuple{TQZTestStreamFormat::H264High, "B-frames, the queue full at the loss", true}}) {
        SCOPED_TRACE(name);
        TQZTestFrameMaker maker(format, 320, 240, TestCameraTint(kCameraA), "Door");
        std::vector<TQZTestFrameMaker::TFrameTime> times;
        for (int32_t i = 0; i < kFrames; ++i)
            times.push_back({kStart + i * kStepMs, i});
        const std::vector<TQZTestEncodedFrame> encoded = maker.MakeGroup(times, 0);
        ASSERT_EQ(encoded.size(), size_t{kFrames});
        TQZDisplayManager& manager = Make();
        m_display->Mode = kQZDisplayModeLive;
        // What each picture shows when the pane takes it (a frame's cached picture may change after).
        std::vector<int64_t> codes;
        m_display->OnImage = [&](int32_t) {
            IQZVideoFramePtr frame;
            {
                std::lock_guard guard(m_display->Lock);
                if (m_display->ShownCameras.back() != kCameraA) return;
                frame = m_display->ShownFrames.back();
            }
            const IQZImagePtr image = frame->GetAnyImage(2);
            const std::optional<int64_t> code =
                image ? ReadTestTimeCode(image->GetDxInPixels(), image->GetDyInPixels(),
                                         [&](int32_t x, int32_t y) {
                                             const uint8_t* p = image->GetPtrOfPixelRow(y) + 4 * x;
                                             return (p[0] + p[1] + p[2]) / 3;
                                         })
                      : std::nullopt;
            codes.push_back(code.value_or(-1));
        };
        const IQZVideoStreamPtr stream = Live(kCameraA);
        IQZVideoFramePtr key, before;
        for (int32_t i = 0; i < kFrames; ++i) {
            IQZVideoFramePtr frame = CreateVideoFrame();
            frame->Assign(i == 0, true, false, encoded[size_t(i)].Frame, key, before);
            SetVideoFrameImageTime(frame, kStart + i * kStepMs);
            if (i == 0) key = frame;
            before = frame;
            manager.LiveFrameReceived(stream, frame);
            // One at a time, as a camera sends them: none is dropped for a full queue.
            ASSERT_TRUE(qztest::WaitServing([&] { return Drained(); }));
        }
        if (fullQueue) {
            const IQZVideoStreamPtr other = Live(kCameraB);
            HoldDecoder(other);
            for (int32_t i = 0; i < kQZLiveFrameQueueLimit; ++i)
                manager.LiveFrameReceived(other, NumberedFrame(100 + i));
        }
        m_display->TakeCalls();
        EXPECT_TRUE(Accepted([&] {
            manager.LiveFrameReceived(stream,
                                      CreateLossOfSignalFrame(kStart + kFrames * kStepMs, vflLossOfCamera));
        }));
        m_decoding.Log.Release(9999);
        ASSERT_TRUE(qztest::WaitServing([&] { return Drained(); }));
        QCoreApplication::processEvents();
        m_display->OnImage = nullptr;
        const std::vector<std::string> calls = m_display->TakeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ("state 2", calls.back()) << "the loss after every picture";
        for (const int64_t code : codes)
            ASSERT_GE(code, 0) << "a picture without its time code";
        ASSERT_FALSE(codes.empty());
        EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end())) << "an earlier picture shown after a later";
        EXPECT_EQ(std::set<int64_t>(codes.begin(), codes.end()).size(), size_t{kFrames})
            << "a picture never shown";
        EXPECT_EQ(codes.back(), TestTimeCodeValue(kStart + (kFrames - 1) * kStepMs))
            << "the stream's last picture";
        m_display->TakeImages();
        {
            std::lock_guard guard(m_display->Lock);
            m_display->ShownFrames.clear();
            m_display->ShownCameras.clear();
        }
        m_manager.reset();
    }
}

TEST_F(DisplayManagerTest, QueuesTakeFramesByKindUpToTheirLimits) {
    struct Case {
        const char* name;
        bool playback;
        int32_t queued; // items already waiting in the thread's queue
        bool key;       // the frame offered (playback: nullptr frame = "no image")
        bool noImage;
        bool accepted;
    };
    const Case cases[] = {
        {"live ordinary at 7", false, 7, false, false, true},
        {"live ordinary at 8", false, 8, false, false, false},
        {"live key at 63", false, 63, true, false, true},
        {"live key at 64", false, 64, true, false, false},
        {"playback key at 6", true, 6, true, false, true},
        {"playback key at 7", true, 7, true, false, false},
        {"playback no image at 6", true, 6, false, true, true},
        {"playback no image at 7", true, 7, false, true, false},
        {"playback ordinary at 3", true, 3, false, false, true},
        {"playback ordinary at 4", true, 4, false, false, false},
    };
    for (const Case& c : cases) {
        Make(1);
        const IQZVideoStreamPtr stream = Live(kCameraA);
        Playback(kCameraB);
        HoldDecoder(stream);
        const IQZVideoFramePtr key = NumberedFrame(1);
        for (int32_t i = 0; i < c.queued; ++i)
            m_manager->LiveFrameReceived(stream, NumberedFrame(100 + i));
        const IQZVideoFramePtr offered = c.noImage ? nullptr
                                         : c.key   ? NumberedFrame(2)
                                                   : NumberedFrame(3, key);
        EXPECT_EQ(c.accepted, Accepted([&] {
                      if (c.playback)
                          SendPlayback(kCameraB, offered);
                      else
                          m_manager->LiveFrameReceived(stream, offered);
                  }))
            << c.name;
        m_decoding.Log.Release(9999);
        ASSERT_TRUE(qztest::WaitServing([&] { return Drained(); })) << c.name;
        m_manager.reset();
    }
}

// The engine tells a camera's loss once: whatever its thread's queue holds, and however late its turn comes,
// the loss is taken and tells the pane, after every picture queued before it.
TEST_F(DisplayManagerTest, ALossIsTakenAndShownWhateverTheQueueHoldsAndHoweverLate) {
    struct Case {
        const char* name;
        int32_t queued;  // key frames waiting behind the held one
        uint32_t waited; // ms between queueing and decoding
        TQZVideoFrameLossType loss;
        const char* state; // what the display is told last
        int32_t lastImage; // the picture shown before it
    };
    const Case cases[] = {
        {"ordinary frames refused", 8, 0, vflLossOfCamera, "state 2", 107},
        {"key frames refused", 64, 0, vflLossOfServer, "state 3", 163},
        {"older than the age limit", 8, 2001, vflLossOfCamera, "state 2", 9999},
    };
    for (const Case& c : cases) {
        Make(1);
        const IQZVideoStreamPtr stream = Live(kCameraA);
        HoldDecoder(stream);
        for (int32_t i = 0; i < c.queued; ++i)
            m_manager->LiveFrameReceived(stream, NumberedFrame(100 + i));
        const IQZVideoFramePtr key = NumberedFrame(1);
        EXPECT_FALSE(Accepted([&] {
            m_manager->LiveFrameReceived(stream, NumberedFrame(2, c.queued < 64 ? key : nullptr));
        })) << c.name
            << ": the queue is full";
        EXPECT_TRUE(Accepted([&] {
            m_manager->LiveFrameReceived(stream, CreateLossOfSignalFrame(1000, c.loss));
        })) << c.name;
        g_tick = g_tick.load() + c.waited;
        m_decoding.Log.Release(9999);
        ASSERT_TRUE(qztest::WaitServing([&] { return Drained(); })) << c.name;
        QCoreApplication::processEvents();
        const std::vector<std::string> calls = m_display->TakeCalls();
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(c.state, calls.back()) << c.name;
        const std::vector<int32_t> images = m_display->TakeImages();
        ASSERT_FALSE(images.empty()) << c.name;
        EXPECT_EQ(c.lastImage, images.back()) << c.name;
        m_manager.reset();
    }
}

// A decode held up on one camera (its decoder holds the stream's lock) holds up no other camera's frames,
// nor that camera's own loss: the pictures its stream still holds at the loss are made on its decoder thread.
TEST_F(DisplayManagerTest, ADecodeHeldUpOnOneCameraHoldsUpNeitherAnotherCamerasFramesNorItsLoss) {
    TQZDisplayManager& manager = Make(2);
    const IQZVideoStreamPtr a = Live(kCameraA);
    const IQZVideoStreamPtr b = Live(kCameraB);
    ASSERT_NE(manager.FindCameraItem(kCameraA, kQZCameraKindLive)->DecoderIndex,
              manager.FindCameraItem(kCameraB, kQZCameraKindLive)->DecoderIndex);
    HoldDecoder(a);
    std::atomic<bool> lossTaken{false};
    std::thread lossSender([&] {
        manager.LiveFrameReceived(a, CreateLossOfSignalFrame(1000, vflLossOfCamera));
        lossTaken = true;
    });
    std::thread frameSender([&] { manager.LiveFrameReceived(b, NumberedFrame(2)); });
    const bool delivered = qztest::WaitUntil([&] {
        const std::vector<int32_t> fed = m_decoding.Log.Numbers();
        return lossTaken.load() && std::count(fed.begin(), fed.end(), 2) == 1;
    });
    m_decoding.Log.Release(9999);
    lossSender.join();
    frameSender.join();
    EXPECT_TRUE(delivered) << "A's loss and B's frame waited for A's decode";
    ASSERT_TRUE(qztest::WaitServing([&] { return Drained() && m_display->ImageCount() == 2; }));
    QCoreApplication::processEvents();
    const std::vector<std::string> calls = m_display->TakeCalls();
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call); };
    ASSERT_NE(at("state 2"), calls.end());
    EXPECT_LT(at("image 9999"), at("state 2")) << "A's picture before its loss";
    EXPECT_NE(at("image 2"), calls.end());
}

TEST_F(DisplayManagerTest, NothingIsQueuedWhileFramesAreRefusedOrWithoutEntry) {
    TQZDisplayManager& manager = Make(1);
    const IQZVideoStreamPtr stream = Live(kCameraA);
    Playback(kCameraB);
    manager.SetAcceptFrames(false);
    EXPECT_FALSE(Accepted([&] { manager.LiveFrameReceived(stream, NumberedFrame(1)); }));
    EXPECT_FALSE(Accepted([&] { SendPlayback(kCameraB, NumberedFrame(2)); }));
    manager.SetAcceptFrames(true);
    EXPECT_FALSE(Accepted([&] {
        manager.LiveFrameReceived(std::make_shared<TFakeStream>(kSite, Guid(0xC)), NumberedFrame(3));
    })) << "a camera without entry";
    EXPECT_FALSE(Accepted([&] { manager.LiveFrameReceived(stream, nullptr); }));
    TQZPlaybackFrameNotification empty;
    EXPECT_FALSE(Accepted([&] { manager.PlaybackFrameReceived(kCameraB, kSite, empty); }))
        << "neither a frame nor a no-image notice";
    EXPECT_TRUE(Accepted([&] { manager.LiveFrameReceived(stream, NumberedFrame(4)); }));
}

TEST_F(DisplayManagerTest, LiveImagesOlderThan2000msAreDroppedAcrossTheTickWrapPlaybackNever) {
    struct Case {
        const char* name;
        bool playback;
        uint32_t waited;
        bool decoded;
    };
    const Case cases[] = {
        {"live 2000 ms", false, 2000, true},
        {"live 2001 ms", false, 2001, false},
        {"playback 100000 ms", true, 100000, true},
    };
    for (const Case& c : cases) {
        Make(1);
        const IQZVideoStreamPtr stream = Live(kCameraA);
        Playback(kCameraB);
        g_tick = 0xFFFFFFFFu - 700; // the wait crosses the wrap of the 32-bit count
        HoldDecoder(stream);
        if (c.playback)
            SendPlayback(kCameraB, NumberedFrame(7));
        else
            m_manager->LiveFrameReceived(stream, NumberedFrame(7));
        g_tick = g_tick.load() + c.waited;
        m_display->Mode = c.playback ? kQZDisplayModePlayback : kQZDisplayModeLive;
        m_decoding.Log.Release(9999);
        ASSERT_TRUE(qztest::WaitServing([&] { return Drained(); })) << c.name;
        const std::vector<int32_t> fed = m_decoding.Log.Numbers();
        EXPECT_EQ(c.decoded, std::count(fed.begin(), fed.end(), 7) == 1) << c.name;
        QCoreApplication::processEvents();
        const std::vector<int32_t> shown = m_display->TakeImages();
        EXPECT_EQ(c.decoded, std::count(shown.begin(), shown.end(), 7) == 1) << c.name;
        m_manager.reset();
        m_display->Mode = kQZDisplayModeLive;
        m_decoding.Log.Fed.clear();
    }
}

TEST_F(DisplayManagerTest, AnImageDecodedEarlyOnAnotherThreadWaitsForTheEarlierOne) {
    TQZDisplayManager& manager = Make(2);
    const IQZVideoStreamPtr a = Live(kCameraA);
    const IQZVideoStreamPtr b = Live(kCameraB);
    ASSERT_EQ(0, manager.FindCameraItem(kCameraA, kQZCameraKindLive)->DecoderIndex);
    ASSERT_EQ(1, manager.FindCameraItem(kCameraB, kQZCameraKindLive)->DecoderIndex);
    m_decoding.Log.Hold(1);
    manager.LiveFrameReceived(a, NumberedFrame(1));
    manager.LiveFrameReceived(b, NumberedFrame(2));
    ASSERT_TRUE(qztest::WaitServing([&] { return m_decoding.Log.Numbers() == std::vector<int32_t>{2}; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(0u, m_display->ImageCount()) << "2 is decoded but 1, queued before it, is not";
    m_decoding.Log.Release(1);
    ASSERT_TRUE(qztest::WaitServing([&] { return m_display->ImageCount() == 2; }));
    EXPECT_EQ((std::vector<int32_t>{1, 2}), m_display->TakeImages());

    // The scale-down fits the pane: 640x480 into 320x240 is 2.
    EXPECT_EQ(2, m_decoding.Log.ScaleOf(1));
}

TEST_F(DisplayManagerTest, ClearingTheImageListsDisposesItemsInFlightUnshownAndLogsThem) {
    TQZDisplayManager& manager = Make(1);
    const IQZVideoStreamPtr stream = Live(kCameraA);
    // 1 is decoded and waits for the UI thread; 2 is held in the decoder; 3 and 4 wait in its queue.
    manager.LiveFrameReceived(stream, NumberedFrame(1));
    // (No queued calls are served until the pool is cleared, so 1 is never shown.)
    ASSERT_TRUE(qztest::WaitUntil([&] { return manager.GetFinishedImageCount() == 1; }));
    m_decoding.Log.Hold(2);
    const IQZVideoFramePtr held = NumberedFrame(2);
    manager.LiveFrameReceived(stream, held);
    ASSERT_TRUE(m_decoding.Log.WaitEntered(2));
    manager.LiveFrameReceived(stream, NumberedFrame(3));
    manager.LiveFrameReceived(stream, NumberedFrame(4));
    DebugLogCapture log;
    const uint64_t beforeRestart = manager.GetQueuedCount();
    // Lets the held decode go once the pool is told to stop: from then on the intake refuses frames.
    std::thread releaser([&] {
        while (Accepted([&] { manager.LiveFrameReceived(stream, NumberedFrame(50)); }))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_decoding.Log.Release(2);
    });
    manager.RestartDecoderThreads();
    releaser.join();
    const int32_t queuedBehind = int32_t(manager.GetQueuedCount() - beforeRestart) + 2; // 3, 4 and the probes

    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(0u, m_display->ImageCount()) << "nothing queued before the clear is shown";
    EXPECT_EQ(0, manager.GetOrderListCount());
    EXPECT_EQ(0, manager.GetFinishedImageCount());
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Clear image lists")) << text;
    EXPECT_NE(std::string::npos, text.find("Thread[0] images = " + std::to_string(queuedBehind))) << text;
    EXPECT_NE(std::string::npos, text.find("Images in imagelist = 2")) << text; // 1 and the held 2
    EXPECT_NE(std::string::npos, text.find("References in outputlist = " + std::to_string(queuedBehind)))
        << text;
    EXPECT_EQ(1, held.use_count()) << "the disposed items let go of their frames";

    // The new pool works.
    manager.LiveFrameReceived(stream, NumberedFrame(5));
    ASSERT_TRUE(qztest::WaitServing([&] { return m_display->ImageCount() == 1; }));
    EXPECT_EQ(std::vector<int32_t>{5}, m_display->TakeImages());
}

TEST_F(DisplayManagerTest, EntriesSpreadOverTheThreadsByFirstUseAndKeepANamedThreadAfterThePoolShrinks) {
    TQZDisplayManager& manager = Make(4);
    std::vector<IQZVideoStreamPtr> streams;
    for (uint32_t n = 1; n <= 5; ++n)
        streams.push_back(Live(Guid(n)));
    std::vector<int32_t> indexes;
    for (uint32_t n = 1; n <= 5; ++n)
        indexes.push_back(manager.FindCameraItem(Guid(n), kQZCameraKindLive)->DecoderIndex);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 0}), indexes);
    // A second reference counts; the entry stays until the last one goes.
    Live(Guid(2));
    EXPECT_EQ(2, manager.FindCameraItem(Guid(2), kQZCameraKindLive)->RefCount);
    m_callbacks.CameraNotify(kSite, Guid(2), nullptr, kQZCameraNotifyRelease, kQZCameraKindLive);
    EXPECT_TRUE(manager.FindCameraItem(Guid(2), kQZCameraKindLive));
    m_callbacks.CameraNotify(kSite, Guid(2), nullptr, kQZCameraNotifyRelease, kQZCameraKindLive);
    EXPECT_FALSE(manager.FindCameraItem(Guid(2), kQZCameraKindLive));
    EXPECT_EQ((std::vector<std::string>{"open", "open", "open", "open", "open", "close"}), m_cameras->Calls);

    // Index 3 is beyond a pool of three threads and is still decoded.
    manager.SetHoldOneCore(true);
    EXPECT_EQ(3, manager.GetDecoderThreadCount());
    manager.LiveFrameReceived(streams[3], NumberedFrame(44));
    ASSERT_TRUE(qztest::WaitServing([&] { return m_display->ImageCount() == 1; }));
    EXPECT_EQ(std::vector<int32_t>{44}, m_display->TakeImages());
}

TEST_F(DisplayManagerTest, ThePoolHasOneThreadPerProcessorLessOneWhenHoldingACore) {
    struct Case {
        int32_t processors;
        bool hold;
        int32_t threads;
    };
    for (const Case c :
         {Case{4, false, 4}, Case{4, true, 3}, Case{2, true, 1}, Case{1, true, 1}, Case{1, false, 1}}) {
        TQZDisplayManager& manager = Make(c.processors);
        EXPECT_EQ(c.processors, manager.GetDecoderThreadCount());
        manager.SetHoldOneCore(c.hold);
        EXPECT_EQ(c.threads, manager.GetDecoderThreadCount()) << c.processors << (c.hold ? " holding" : "");
        manager.SetHoldOneCore(false);
        EXPECT_EQ(c.processors, manager.GetDecoderThreadCount());
        m_manager.reset();
    }
}

// Without a count of its own the pool takes the processors the process may use, not those the machine has:
// under an affinity mask of two processors (one on a machine of one), two threads.
TEST_F(DisplayManagerTest, ByDefaultThePoolTakesTheProcessorsOfTheAffinityMask) {
    cpu_set_t inherited;
    CPU_ZERO(&inherited);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof inherited, &inherited));
    cpu_set_t two;
    CPU_ZERO(&two);
    int32_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &inherited)) CPU_SET(cpu, &two), ++taken;
    ASSERT_EQ(0, sched_setaffinity(0, sizeof two, &two));
    const int32_t usable = UsableProcessorCount();
    const int32_t threads = Make(0).GetDecoderThreadCount();
    ASSERT_EQ(0, sched_setaffinity(0, sizeof inherited, &inherited));
    EXPECT_EQ(usable, threads);
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, taken);
}

TEST_F(DisplayManagerTest, TheTargetIsTheFirstLargestPaneSizeAndTheLastSizeStays) {
    struct Step {
        bool add;
        TQZPictureSize size;
        std::optional<TQZPictureSize> target;
        bool copy;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"larger pane wins, then the smaller, then the last size stays",
         {{true, {320, 240}, TQZPictureSize{320, 240}, false},
          {true, {640, 480}, TQZPictureSize{640, 480}, false},
          {false, {640, 480}, TQZPictureSize{320, 240}, false},
          {false, {320, 240}, TQZPictureSize{320, 240}, true},
          {true, {160, 120}, TQZPictureSize{160, 120}, false}}},
        {"of equal areas the first; removing one leaves the other",
         {{true, {400, 300}, TQZPictureSize{400, 300}, false},
          {true, {300, 400}, TQZPictureSize{400, 300}, false},
          {false, {400, 300}, TQZPictureSize{300, 400}, false}}},
        {"area 0 never becomes the target",
         {{true, {0, 480}, std::nullopt, false}, {true, {10, 10}, TQZPictureSize{10, 10}, false}}},
        {"a size matching no entry changes nothing but the kept copy",
         {{true, {320, 240}, TQZPictureSize{320, 240}, false},
          {false, {1, 1}, TQZPictureSize{320, 240}, false}}},
    };
    TQZDisplayManager& manager = Make(1);
    for (const Case& c : cases) {
        Live(kCameraA, nullptr);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            m_callbacks.CameraNotify(kSite, kCameraA, &step.size,
                                     step.add ? kQZCameraNotifyAddSize : kQZCameraNotifyRemoveSize,
                                     kQZCameraKindLive);
            const TQZCameraItemPtr entry = manager.FindCameraItem(kCameraA, kQZCameraKindLive);
            const std::optional<TQZPictureSize> target = entry->GetTargetSize();
            ASSERT_EQ(step.target.has_value(), target.has_value()) << c.name << " step " << i;
            if (target) {
                EXPECT_EQ(step.target->Width, target->Width) << c.name << " step " << i;
                EXPECT_EQ(step.target->Height, target->Height) << c.name << " step " << i;
            }
            EXPECT_EQ(step.copy, entry->IsTargetSizeCopy()) << c.name << " step " << i;
        }
        m_callbacks.CameraNotify(kSite, kCameraA, nullptr, kQZCameraNotifyRelease, kQZCameraKindLive);
    }
}

TEST_F(DisplayManagerTest, WithoutATargetNothingIsDecoded) {
    TQZDisplayManager& manager = Make(1);
    const IQZVideoStreamPtr stream = Live(kCameraA, nullptr);
    EXPECT_TRUE(Accepted([&] { manager.LiveFrameReceived(stream, NumberedFrame(1)); }));
    ASSERT_TRUE(qztest::WaitServing([&] { return Drained(); }));
    EXPECT_TRUE(m_decoding.Log.Numbers().empty());
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(0u, m_display->ImageCount());
}

TEST_F(DisplayManagerTest, FramesReadyTellsTheDisplaysStatesAndGoesOnAfterAFailingImage) {
    TQZDisplayManager& manager = Make(1);
    const IQZVideoStreamPtr stream = Live(kCameraA);
    // Live: server loss 3, camera loss 2; an image that cannot be shown is logged, the next one is shown.
    m_display->FailOn = {2};
    DebugLogCapture log;
    manager.LiveFrameReceived(stream, CreateLossOfSignalFrame(1000, vflLossOfServer));
    manager.LiveFrameReceived(stream, CreateLossOfSignalFrame(1000, vflLossOfCamera));
    manager.LiveFrameReceived(stream, NumberedFrame(2));
    manager.LiveFrameReceived(stream, NumberedFrame(3));
    ASSERT_TRUE(qztest::WaitServing([&] { return m_display->ImageCount() == 1; }));
    EXPECT_EQ((std::vector<std::string>{"state 3", "state 2", "image 3"}), m_display->TakeCalls());
    EXPECT_TRUE(log.Contains("cannot show 2")) << log.Text();
    m_display->TakeImages();

    // Playback: no image gives 2 with the lost mark, else 4; an image with the lost mark is shown, then 2.
    m_display->Mode = kQZDisplayModePlayback;
    Playback(kCameraB);
    SendPlayback(kCameraB, nullptr, true);
    SendPlayback(kCameraB, nullptr, false);
    SendPlayback(kCameraB, NumberedFrame(5), true);
    SendPlayback(kCameraB, NumberedFrame(6), false);
    manager.LiveFrameReceived(stream, NumberedFrame(7)); // a live image reaches no playback display
    ASSERT_TRUE(qztest::WaitServing([&] { return Drained() && m_display->ImageCount() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"state 2", "state 4", "image 5", "state 2", "image 6"}),
              m_display->TakeCalls());
    EXPECT_EQ((std::vector<std::string>{"AddCamera"}), m_playback->Calls);
}

TEST_F(DisplayManagerTest, FramesReadyShowsWhatWasFinishedWhenItBeganAndGivesTheUIThreadBack) {
    TQZDisplayManager& manager = Make(1);
    const IQZVideoStreamPtr stream = Live(kCameraA);
    const auto finishOne = [&](int32_t number) {
        const int32_t before = manager.GetFinishedImageCount();
        manager.LiveFrameReceived(stream, NumberedFrame(number));
        return qztest::WaitUntil([&] { return manager.GetFinishedImageCount() > before; });
    };
    // Decoders always ahead of the UI thread: each image shown has the next one finished before it returns.
    constexpr int32_t kLast = 30;
    int32_t next = 2;
    m_display->OnImage = [&](int32_t) {
        if (next <= kLast) {
            EXPECT_TRUE(finishOne(next++));
        }
    };
    ASSERT_TRUE(finishOne(1));
    // A call posted after the first image finished runs before the last one is shown.
    size_t shownWhenServed = 0;
    QMetaObject::invokeMethod(
        qApp, [&] { shownWhenServed = m_display->ImageCount(); }, Qt::QueuedConnection);
    ASSERT_TRUE(qztest::WaitServing([&] { return m_display->ImageCount() == size_t(kLast); }));
    EXPECT_EQ(1u, shownWhenServed);
    m_display->OnImage = nullptr;
    EXPECT_TRUE(Drained());
}

// Pictures finished while the UI thread was away are put on the screen together: one present batch round
// all of them, not a present each.
TEST_F(DisplayManagerTest, PicturesFinishedTogetherArePresentedInOneBatch) {
    TQZDisplayManager& manager = Make(1);
    const IQZVideoStreamPtr stream = Live(kCameraA);
    for (int32_t number = 1; number <= 3; ++number)
        manager.LiveFrameReceived(stream, NumberedFrame(number));
    ASSERT_TRUE(qztest::WaitUntil([&] { return manager.GetFinishedImageCount() == 3; }));
    ASSERT_TRUE(qztest::WaitServing([&] { return m_display->ImageCount() == 3; }));
    std::lock_guard guard(m_display->Lock);
    EXPECT_EQ(0, m_display->BatchDepth);
    EXPECT_EQ(std::vector<size_t>{3}, m_display->ImagesPerBatch);
}

// The hand-over to a UI thread that does not come. Each row finishes its pictures one by one (camera, picture
// number, how far the clock moves before it) while FramesReady waits, then lets the UI thread serve them:
// what it shows, in order, and how many went unshown. Every camera's newest picture stays whatever its age
// and size; of the others a picture goes after 1000 ms, a camera's oldest beyond 32 of its own, and the
// oldest of any camera beyond 256 MB; camera states always stay.
TEST_F(DisplayManagerTest, TheHandOverKeepsEveryCamerasNewestAndDropsByAgeCountAndBytes) {
    struct Step {
        uint32_t camera; // 0: a camera-lost state of camera 1
        int32_t number;
        uint32_t advance = 0; // ms the clock moves before the step
        int32_t width = 640, height = 480;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> shown;
        uint64_t dropped;
    };
    const auto images = [](int32_t first, int32_t last) {
        std::vector<std::string> calls;
        for (int32_t n = first; n <= last; ++n)
            calls.push_back("image " + std::to_string(n));
        return calls;
    };
    const auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Four cameras at 25 fps, the UI thread 800 ms late: 80 pictures wait, none is lost.
    std::vector<Step> late;
    for (int32_t n = 0; n < 80; ++n)
        late.push_back({uint32_t(n % 4 + 1), 100 + n, n % 4 == 0 && n > 0 ? 40u : 0u});
    // One camera sends 40 pictures at once beside another's two: its 8 oldest go.
    std::vector<Step> burst{{2, 1}};
    for (int32_t n = 0; n < 40; ++n)
        burst.push_back({1, 100 + n});
    burst.push_back({2, 2});
    const Case cases[] = {
        {"an 800 ms late UI thread loses nothing", late, images(100, 179), 0},
        {"one camera's burst costs only its own oldest pictures", burst,
         join({{"image 1"}, images(108, 139), {"image 2"}}), 8},
        {"a picture goes after 1000 ms, unless it is its camera's newest; states stay",
         {{1, 1}, {2, 2}, {0, 0}, {1, 3, 500}, {1, 4, 501}, {1, 5, 500}, {1, 6, 500}},
         {"image 2", "state 2", "image 4", "image 5", "image 6"},
         2},
        {"a 24 MP picture alone over the byte bound is shown", {{1, 1, 0, 6000, 4000}}, {"image 1"}, 0},
        {"over the byte bound the oldest pictures go, each camera's newest stays",
         {{1, 1, 0, 6000, 4000},
          {1, 2, 0, 6000, 4000},
          {2, 3, 0, 6000, 4000},
          {1, 4, 0, 6000, 4000},
          {3, 5, 0, 6000, 4000}},
         {"image 3", "image 4", "image 5"},
         2},
    };
    const TQZPictureSize pane4K{3840, 2160};
    for (const Case& c : cases) {
        TQZDisplayManager& manager = Make(1);
        std::map<uint32_t, IQZVideoStreamPtr> streams;
        for (uint32_t camera = 1; camera <= 4; ++camera)
            streams[camera] = Live(Guid(camera), &pane4K);
        int64_t peakBytes = 0;
        for (const Step& step : c.steps) {
            g_tick = g_tick.load() + step.advance;
            manager.LiveFrameReceived(streams[std::max(1u, step.camera)],
                                      step.camera == 0
                                          ? CreateLossOfSignalFrame(1000, vflLossOfCamera)
                                          : NumberedFrame(step.number, nullptr, step.width, step.height));
            ASSERT_TRUE(qztest::WaitUntil([&] { return manager.GetOrderListCount() == 0; })) << c.name;
            peakBytes = std::max(peakBytes, manager.GetFinishedImageBytes());
        }
        EXPECT_EQ(c.dropped, manager.GetDroppedImageCount()) << c.name;
        // At most the byte bound and one newest picture (of 96 MB here) a camera.
        EXPECT_LE(peakBytes, kQZFinishedImageByteLimit + 3 * 96'000'000 + 1'000'000) << c.name;
        ASSERT_TRUE(qztest::WaitServing([&] { return Drained(); })) << c.name;
        EXPECT_EQ(c.shown, m_display->TakeCalls()) << c.name;
        EXPECT_EQ(0, manager.GetFinishedImageBytes()) << c.name;
        m_display->TakeImages();
        m_manager.reset();
    }
}

TEST_F(DisplayManagerTest, TheStatusTimerChecksEveryDisplayAndRemovedCamerasLeaveThem) {
    TQZDisplayManager& manager = Make(1);
    EXPECT_EQ(kQZDisplayStatusInterval, manager.StatusTimer()->interval());
    EXPECT_TRUE(manager.StatusTimer()->isActive());
    const int checks = m_display->Checks.load();
    manager.TimerTick();
    EXPECT_EQ(checks + 1, m_display->Checks.load());
    m_callbacks.CameraNotify(kSite, kCameraA, nullptr, kQZCameraNotifyRemoved, kQZCameraKindLive);
    EXPECT_EQ((std::vector<std::string>{"removed"}), m_display->TakeCalls());
}

TEST_F(DisplayManagerTest, AFailedSubscriptionRemovesTheNewEntryAndReachesTheDisplay) {
    TQZDisplayManager& manager = Make(1);
    m_cameras->FailOpen = true;
    EXPECT_THROW(Live(kCameraA), std::runtime_error);
    EXPECT_EQ(0, manager.GetCameraItemCount(kQZCameraKindLive));
}

TEST_F(DisplayManagerTest, NoFramesReadyRunsAfterTheManagerIsGone) {
    TQZDisplayManager& manager = Make(2);
    const IQZVideoStreamPtr stream = Live(kCameraA);
    const TQZOnImageReceive handler = m_cameras->Handlers.at(kCameraA);
    for (int32_t n = 1; n <= 5; ++n)
        handler(stream, NumberedFrame(n), false);
    ASSERT_TRUE(
        qztest::WaitUntil([&] { return manager.GetFinishedImageCount() + m_display->ImageCount() >= 5; }));
    m_manager.reset();
    EXPECT_EQ((std::vector<std::string>{"open", "close"}), m_cameras->Calls) << "the open stream is closed";
    handler(stream, NumberedFrame(6), false); // a late delivery reaches nothing
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(0u, m_display->ImageCount());
}

// Against the test site: the cameras' "main" streams are opened through the registry, every frame is
// decoded once at the scale of the largest pane and reaches the display in the order it arrived.
TEST(DisplayManagerLive, FramesOfSubscribedCamerasReachTheDisplayDecodedAtPaneScaleInArrivalOrder) {
    InitializeQZLibException();
    struct Scales {
        std::mutex Lock;
        std::vector<int32_t> Made;
        std::vector<int32_t> Take() {
            std::lock_guard guard(Lock);
            return Made;
        }
    } decoderScales;
    TQZScopedVideoFrameDecoderChoiceProc recordedScales([&](const IQZMemPtr& frame, int32_t scaleDown) {
        {
            std::lock_guard guard(decoderScales.Lock);
            decoderScales.Made.push_back(scaleDown);
        }
        return CreateVideoDecoderForFrame(frame, scaleDown);
    });
    TQZTestClientSite testSite;
    testSite.Start();
    ProgramServices services;
    ASSERT_TRUE(ClientInit(services, nullptr));
    struct Done {
        ProgramServices& Services;
        ~Done() { EndProgram(Services); }
    } done{services};
    {
        ASSERT_TRUE(ConnectTestClientSite(testSite.Site()));
        const TGUID siteID = testSite.Site().SiteID();
        ASSERT_TRUE(qztest::WaitServing([&] {
            return ClientCameraMgr()->GetCamera(TestCameraID(1)) &&
                   ClientCameraMgr()->GetCamera(TestCameraID(2));
        }));

        auto display = std::make_shared<TRecordingDisplay>();
        TQZDisplayManagerLinks links;
        links.ProcessorCount = 2;
        links.MonitorCount = 1;
        links.PrimaryMonitor = 0;
        links.Program = DisplayProgramDouble(true, services.Context()->CameraMgr());
        links.PixelFormat = [] { return 2; };
        links.CreateDisplay = [&](int32_t, const TQZDisplayCallbacks&) { return display; };
        auto manager = std::make_unique<TQZDisplayManager>(links);
        struct Cam {
            TGUID ID;
            int32_t Width, Height;
        };
        std::vector<Cam> cams;
        for (const int32_t n : {1, 2}) {
            const auto& list = testSite.Cameras().Cameras();
            const auto found = std::find_if(list.begin(), list.end(), [&](const TQZTestCamera& c) {
                return c.CameraID == TestCameraID(n);
            });
            ASSERT_NE(list.end(), found);
            const TQZTestCamera& camera = *found;
            cams.push_back({camera.CameraID, camera.Width, camera.Height});
            // The site encodes a camera's loop when its stream first starts; made here, that time (long in
            // an instrumented build) does not count against the wait for frames.
            TestStreamFrames(camera.Codec == "H264" ? TQZTestStreamFormat::H264
                                                    : TQZTestStreamFormat::OwnMJPEG,
                             camera.Width, camera.Height, TestCameraTint(camera.CameraID));
            // Two panes: a quarter and a half of the picture; the half decides.
            const TQZPictureSize quarter{camera.Width / 4, camera.Height / 4};
            const TQZPictureSize half{camera.Width / 2, camera.Height / 2};
            manager->CameraNotify(siteID, camera.CameraID, &quarter, kQZCameraNotifySubscribe,
                                  kQZCameraKindLive);
            manager->CameraNotify(siteID, camera.CameraID, &quarter, kQZCameraNotifyAddSize,
                                  kQZCameraKindLive);
            manager->CameraNotify(siteID, camera.CameraID, &half, kQZCameraNotifyAddSize, kQZCameraKindLive);
        }
        auto shownOf = [&](const TGUID& camera) {
            std::lock_guard guard(display->Lock);
            return std::count(display->ShownCameras.begin(), display->ShownCameras.end(), camera);
        };
        ASSERT_TRUE(
            qztest::WaitServing([&] { return shownOf(cams[0].ID) >= 10 && shownOf(cams[1].ID) >= 10; }));
        manager->CameraNotify(siteID, cams[0].ID, nullptr, kQZCameraNotifyRelease, kQZCameraKindLive);
        manager->CameraNotify(siteID, cams[1].ID, nullptr, kQZCameraNotifyRelease, kQZCameraKindLive);
        std::vector<IQZVideoFramePtr> shown;
        std::vector<TGUID> shownCameras;
        {
            std::lock_guard guard(display->Lock);
            shown = display->ShownFrames;
            shownCameras = display->ShownCameras;
        }
        manager.reset();
        // Per camera, image times only increase (the order of arrival).
        std::map<TGUID, TUTCTime, GuidLess> last;
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_GT(shown[i]->GetImageTime(), last[shownCameras[i]]) << i;
            last[shownCameras[i]] = shown[i]->GetImageTime();
        }
        EXPECT_EQ(2u, last.size()) << "both cameras were shown";
        // Every decoder was made at scale-down 2: the half-size pane, never the full picture.
        const std::vector<int32_t> scales = decoderScales.Take();
        ASSERT_FALSE(scales.empty());
        for (const int32_t scale : scales)
            EXPECT_EQ(2, scale);
        EXPECT_GE(shown.size(), 20u);
    }
}

// Live from the cameras with real encoder settings (x264's default preset with B-frames, Main profile, a
// resolution change between groups): every frame is decoded without an error and the picture a pane gets
// shows its frame's time, at most the stream's reorder depth of frames before it, and never an earlier one
// than the picture before; the resized camera's pictures come in both sizes.
TEST(DisplayManagerLive, EncoderCamerasShowEveryFrameWithItsOwnTime) {
    InitializeQZLibException();
    DebugLogCapture log;
    TQZTestClientSite testSite(TestSecondSiteOptions(), SecondSiteContent(true));
    testSite.Start();
    ProgramServices services;
    ASSERT_TRUE(ClientInit(services, nullptr));
    struct Done {
        ProgramServices& Services;
        ~Done() { EndProgram(Services); }
    } done{services};
    ASSERT_TRUE(ConnectTestClientSite(testSite.Site()));
    const TGUID siteID = testSite.Site().SiteID();
    const std::vector<int32_t> numbers = {8, 9, 10};
    ASSERT_TRUE(qztest::WaitServing([&] {
        return std::all_of(numbers.begin(), numbers.end(), [](int32_t n) {
            return ClientCameraMgr()->GetCamera(TestCameraID(n)) != nullptr;
        });
    }));
    auto display = std::make_shared<TRecordingDisplay>();
    TQZDisplayManagerLinks links;
    links.ProcessorCount = 2;
    links.MonitorCount = 1;
    links.PrimaryMonitor = 0;
    links.Program = DisplayProgramDouble(true, services.Context()->CameraMgr());
    links.PixelFormat = [] { return 2; }; // B, G, R, x
    links.CreateDisplay = [&](int32_t, const TQZDisplayCallbacks&) { return display; };
    auto manager = std::make_unique<TQZDisplayManager>(links);
    std::map<TGUID, TQZPictureSize, GuidLess> panes;
    for (const int32_t n : numbers) {
        const auto& list = testSite.Cameras().Cameras();
        const auto found = std::find_if(
            list.begin(), list.end(), [&](const TQZTestCamera& c) { return c.CameraID == TestCameraID(n); });
        ASSERT_NE(list.end(), found);
        // A pane of half the picture: the time code is read at the scale the pane decodes.
        const TQZPictureSize half{found->Width / 2, found->Height / 2};
        panes[found->CameraID] = half;
        manager->CameraNotify(siteID, found->CameraID, &half, kQZCameraNotifySubscribe, kQZCameraKindLive);
        manager->CameraNotify(siteID, found->CameraID, &half, kQZCameraNotifyAddSize, kQZCameraKindLive);
    }
    auto shownOf = [&](const TGUID& camera) {
        std::lock_guard guard(display->Lock);
        return size_t(std::count(display->ShownCameras.begin(), display->ShownCameras.end(), camera));
    };
    // The resized camera past its first group, into the half-size one; the B-frame camera over three key
    // frames.
    const size_t wanted = size_t(kQZTestH264GopLength) + 8;
    ASSERT_TRUE(qztest::WaitServing([&] {
        return std::all_of(numbers.begin(), numbers.end(),
                           [&](int32_t n) { return shownOf(TestCameraID(n)) >= wanted; }) &&
               shownOf(TestCameraID(8)) >= 3 * size_t(kQZTestH264GopLength) + 8;
    }));
    for (const int32_t n : numbers)
        manager->CameraNotify(siteID, TestCameraID(n), nullptr, kQZCameraNotifyRelease, kQZCameraKindLive);
    std::vector<IQZVideoFramePtr> shown;
    std::vector<TGUID> shownCameras;
    {
        std::lock_guard guard(display->Lock);
        shown = display->ShownFrames;
        shownCameras = display->ShownCameras;
    }
    manager.reset();
    std::map<TGUID, int64_t, GuidLess> lastCode;
    std::map<TGUID, std::set<int32_t>, GuidLess> widths;
    IQZVideoFramePtr firstHighKey, previousHigh;
    std::map<IQZVideoFramePtr, int> laterGroupFrames, repeatsOfGroup;
    std::set<IQZVideoFramePtr> followedOn;
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const IQZVideoFramePtr& frame = shown[i];
        const TQZPictureSize pane = panes[shownCameras[i]];
        const int32_t scaleDown =
            GetScaleDownFromImageSizes(frame->GetWidth(), frame->GetHeight(), pane.Width, pane.Height, false);
        // The pane's picture, decoded already.
        const IQZImagePtr image = frame->GetImage(scaleDown, 2, true);
        ASSERT_NE(image, nullptr);
        widths[shownCameras[i]].insert(frame->GetWidth());
        const std::optional<int64_t> code =
            ReadTestTimeCode(image->GetDxInPixels(), image->GetDyInPixels(), [&](int32_t x, int32_t y) {
                return image->GetPtrOfPixelRow(y)[4 * x + 1]; // green: the code is black and white
            });
        ASSERT_TRUE(code.has_value());
        // A frame carries the time its camera captured its picture (however late a loaded server sends it):
        // the picture shows its own frame's time exactly, that of the frame shown or, for the B-frame camera,
        // of one of the reorder depth's frames before it (25 frames a second).
        int64_t behind =
            (TestTimeCodeValue(frame->GetImageTime()) - *code + kQZTestTimeCodeDay) % kQZTestTimeCodeDay;
        if (behind > kQZTestTimeCodeDay / 2) behind -= kQZTestTimeCodeDay;
        const int64_t depth = shownCameras[i] == TestCameraID(8) ? 3 : 0;
        EXPECT_EQ(behind % 40, 0) << "the picture shows " << behind
                                  << " ms before its frame, no frame's time";
        EXPECT_GE(behind, 0) << "the picture shows a time " << -behind << " ms after its frame's";
        EXPECT_LE(behind, depth * 40) << "the picture shows a time " << behind << " ms before its frame's";
        EXPECT_GE(*code, lastCode[shownCameras[i]]) << "a picture shown after a later one";
        // The B-frame camera past its first group: each frame a picture of its own (a decoder started afresh
        // at a key frame shows the key frame's picture for the reorder depth's frames, and never the
        // pictures the group before still held). Counted in the groups whose key frame came right after the
        // frame shown before it: a frame the engine lost or dropped before a key frame lets the key frame
        // start afresh.
        if (shownCameras[i] == TestCameraID(8)) {
            const IQZVideoFramePtr key = frame->IsKeyFrame() ? frame : frame->GetKeyFrame();
            if (!firstHighKey) firstHighKey = key;
            if (frame->IsKeyFrame() && frame != firstHighKey && previousHigh && !previousHigh->IsKeyFrame() &&
                frame->GetImageTime() - previousHigh->GetImageTime() <= 100)
                followedOn.insert(key);
            if (followedOn.count(key)) {
                ++laterGroupFrames[key];
                if (previousHigh != frame && *code == lastCode[shownCameras[i]]) ++repeatsOfGroup[key];
            }
            previousHigh = frame;
        }
        lastCode[shownCameras[i]] = *code;
    }
    ASSERT_FALSE(laterGroupFrames.empty()) << "the B-frame camera shown on across a key frame";
    // A decoder started afresh repeats a picture in every such group. On a loaded machine a key frame may
    // still start afresh now and then (the frame before it dropped and freed before the key frame decodes),
    // so a group with repeats is allowed as long as one shows every picture.
    std::string groups;
    size_t whole = 0;
    for (const auto& [key, frames] : laterGroupFrames) {
        if (repeatsOfGroup[key] == 0) ++whole;
        groups += " " + std::to_string(key->GetImageTime()) + ": " + std::to_string(repeatsOfGroup[key]) +
                  " repeats of " + std::to_string(frames) + " frames;";
    }
    EXPECT_GE(whole, 1u) << "groups shown on across their key frame:" << groups;
    EXPECT_EQ(widths[TestCameraID(10)].size(), 2u) << "the resized camera in both sizes";
    EXPECT_FALSE(log.Contains("Unable to decode video frame")) << log.Text();
}

} // namespace QZDisplayManager_test
