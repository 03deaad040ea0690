/*
 * Runs the video monitoring engine against fake camera sessions and a hand-stepped clock, and
 * checks what subscribers receive. A test subscribes, feeds records through OnStreamData with the
 * variant's current stream ID, and the engine's reader thread passes the resulting frames to the
 * handlers. Because delivery happens on that other thread, results are read after WaitIdle, and
 * gates hold the reader still where a queue has to fill. Each video record carries a number inside
 * its frame bytes, so an expected delivery can be written as a plain list of integers. Time moves
 * only through Advance or the engine's injected sleep, which makes timeouts, throttling and
 * rebalancing exact.
 */
#include "video/core/QZVideoMonitoring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

#include "foundation/QZLib.h"
#include "tests/foundation/DebugLogCapture.h"

namespace QZVideoMonitoring_test {
namespace {

const TGUID kSite{0x5170E001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kCamera{0xCA4E0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// The engine's clocks: ticks start just before the 32-bit wrap, so every test crosses it.
std::atomic<uint32_t> g_tick{0xFFFFF000u};
// A fixed starting time, so that records made without an Advance between them carry equal image
// times.
std::atomic<TUTCTime> g_now{13000000000000};
// Plain functions rather than lambdas with state: GetUTCNow is replaced by a function's address,
// so the clock values have to live in globals.
uint32_t TestTick() {
    return g_tick.load();
}
TUTCTime TestNow() {
    return g_now.load();
}
// Moves both clocks by the same amount. The tick is unsigned 32-bit and wraps by itself: from
// 0xFFFFF000 it has 4096 ms left before it passes zero. The values are atomic because the reader
// thread may read them meanwhile.
void Advance(uint32_t ms) {
    g_tick += ms;
    g_now += ms;
}

// Builds a 20-byte frame whose last four bytes, from offset 16, hold the test's number. NumberOf
// reads it back from the same offset, so the two must change together.
IQZMemPtr CustomFrame(int32_t number) {
    uint8_t bytes[20] = {'F', 'R', 'M', 1, 0x02, 0x80, 0, 0, 64, 0, 32, 0};
    std::memcpy(bytes + 16, &number, 4);
    IQZMemPtr mem = CreateQZMemSized(sizeof bytes);
    std::memcpy(mem->GetMemory(), bytes, sizeof bytes);
    return mem;
}

enum class Kind { Key, Reference, Other };

// Stamps the record with the current fake time. A key frame sets both flags, a reference frame
// only ReferenceFrame, and Other neither, so Other stands for a frame that later ones do not build
// on.
IQZDataPtr VideoRecord(int32_t number, Kind kind, const TGUID& camera = kCamera) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SiteID", kSite);
    record->SetGUID("CameraID", camera);
    record->SetString("FrameType", "Image");
    record->SetUTCTime("ImageTime", g_now.load());
    record->SetBoolean("KeyFrame", kind == Kind::Key);
    record->SetBoolean("ReferenceFrame", kind != Kind::Other);
    record->SetRawData("Frame", CustomFrame(number));
    return record;
}

// A loss record carries neither frame bytes nor an image time; the frame type and loss type are
// all that tell it apart.
IQZDataPtr LossRecord(const char* lossType, const TGUID& camera = kCamera) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SiteID", kSite);
    record->SetGUID("CameraID", camera);
    record->SetString("FrameType", "LossOfSignal");
    record->SetString("LossType", lossType);
    return record;
}

// The loss check has to come first, since a loss record brings no frame bytes to read a number
// from. Loss of the server gives -2 and every other loss -1, which cannot clash with the
// non-negative numbers the tests use.
int32_t NumberOf(const IQZVideoFramePtr& frame) {
    if (frame->GetFrameType() == vftLossOfSignal) return frame->GetLossType() == vflLossOfServer ? -2 : -1;
    int32_t number = 0;
    std::memcpy(&number, frame->GetFrame()->GetPtr() + 16, 4);
    return number;
}

// Calls are added by the sessions and read by the test, possibly on different threads, so Calls
// returns a copy made under the lock instead of a reference.
struct TSessionLog {
    std::mutex lock;
    std::vector<std::string> calls;
    void Add(std::string call) {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> Calls() {
        std::lock_guard guard(lock);
        return calls;
    }
};

// Records the commands the engine gives a session instead of carrying them out. Open still runs
// the base version first, while the other overrides replace theirs entirely. The log is held by
// reference and belongs to the engine, so it has to outlive the session.
class TFakeSession : public TCameraSession {
  public:
    TFakeSession(TQZVideoMonitoring& engine, const TCameraSubItemPtr& variant, TSessionLog& log)
        : TCameraSession(engine, variant, "Gate"), m_log(log) {}
    void Open() override {
        TCameraSession::Open();
        m_log.Add("Open");
    }
    void StopVideo() override { m_log.Add("StopVideo"); }
    void StartVideo() override { m_log.Add("StartVideo"); }
    void SetCompression(double value) override { m_log.Add("SetCompression " + std::to_string(value)); }
    void SetCompressionRatio(double value) override {
        m_log.Add("SetCompressionRatio " + std::to_string(value));
    }

  private:
    TSessionLog& m_log;
};

class TTestEngine : public TQZVideoMonitoring {
  public:
    explicit TTestEngine(TQZVideoMonitoringClock clock)
        : TQZVideoMonitoring(vflLossOfServer, std::move(clock)) {}
    // Stops here, not just in the base destructor: by then the log and counters below would be
    // gone and the overrides would no longer be called, while the engine's threads could still
    // need them.
    ~TTestEngine() override { Stop(); }
    std::atomic<bool> failSessions{false};
    std::atomic<bool> secondary{false};
    std::atomic<int> stalled{0};
    std::atomic<int> sessionsMade{0};
    TSessionLog log;

  protected:
    TCameraSessionPtr CreateCameraSession(const TCameraSubItemPtr& variant) override {
        // Counted before the throw, so sessionsMade counts attempts, including failed ones.
        ++sessionsMade;
        if (failSessions) throw EQZVideoMonitoringException("no server");
        return std::make_shared<TFakeSession>(*this, variant, log);
    }
    bool HasSecondaryStream(const TGUID&) override { return secondary; }
    void ReaderQueueStalled() override { ++stalled; }
};

// What one subscriber received: frame numbers (-1/-2 for losses), late flags and image times.
struct TReceived {
    std::mutex lock;
    std::vector<int32_t> numbers;
    std::vector<bool> late;
    std::vector<TUTCTime> times;
    // The returned handler keeps a pointer to this object, so the object must stay alive until the
    // last delivery. Tests therefore wait for the engine to go idle before their local variables
    // go out of scope.
    TQZVideoFrameHandler Handler() {
        return [this](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool isLate) {
            std::lock_guard guard(lock);
            numbers.push_back(NumberOf(frame));
            late.push_back(isLate);
            times.push_back(frame->GetImageTime());
        };
    }
    std::vector<int32_t> Numbers() {
        std::lock_guard guard(lock);
        return numbers;
    }
};

// A handler that blocks the reader thread until opened.
struct TGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool entered = false;
    void Wait() {
        std::unique_lock guard(lock);
        entered = true;
        changed.notify_all();
        // The predicate covers an Open that came before this wait, as well as spurious wake-ups.
        changed.wait(guard, [this] { return open; });
    }
    void WaitEntered() {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return entered; });
    }
    void Open() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

class QZVideoMonitoringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        m_savedNow = GetUTCNow;
        // Replaces a process-wide function pointer, which is why TearDown has to put the saved one
        // back for other tests.
        GetUTCNow = &TestNow;
        m_engine = std::make_shared<TTestEngine>(TQZVideoMonitoringClock{&TestTick,
                                                                         [this](uint32_t ms) {
                                                                             // The engine's sleep takes no real time: it notes
                                                                             // the requested length and moves the fake clocks by
                                                                             // it, so the engine sees the time as passed.
                                                                             m_sleeps.push_back(ms);
                                                                             Advance(ms);
                                                                         },
                                                                         std::make_shared<TQZManualClock>()});
        m_engine->Start();
    }
    void TearDown() override {
        // The engine goes first, so that its threads have ended before the time function they may
        // call is switched back.
        m_engine.reset();
        GetUTCNow = m_savedNow;
        FinalizeQZLibException();
    }

    IQZVideoStreamPtr Subscribe(TReceived& received, bool skipLate = false, uint8_t variant = 0,
                                uint8_t priority = 255, const TGUID& camera = kCamera) {
        IQZVideoStreamPtr stream = m_engine->SubscribeStream(kSite, camera, 0.5, 640, 480, received.Handler(),
                                                             variant, priority, skipLate);
        // Subscribing leaves work for the reader, such as replaying earlier frames, so the wait
        // lets callers check the result straight away.
        m_engine->WaitIdle();
        return stream;
    }
    // Gives GUID_NULL for a camera the engine does not know, for example before the first
    // subscription.
    TGUID StreamID(const TGUID& camera = kCamera, uint8_t variant = 0) {
        TCameraItemPtr item = m_engine->FindCamera(camera);
        return item ? item->Variant(variant)->GetStreamID() : GUID_NULL;
    }
    // Passes the record with a nominal size of 1000 bytes and the current tick. It returns without
    // waiting for delivery, which the queue tests rely on.
    void Feed(const IQZDataPtr& record, const TGUID& camera = kCamera) {
        m_engine->OnStreamData({StreamID(camera), "Video", record, 1000, g_tick.load()});
    }
    void FeedAndWait(const IQZDataPtr& record) {
        Feed(record);
        m_engine->WaitIdle();
    }

    TGetUTCNow m_savedNow = nullptr;
    std::vector<uint32_t> m_sleeps;
    std::shared_ptr<TTestEngine> m_engine;
};

// Frame 3 is neither key nor reference, yet it is replayed too, and the loss comes last. The
// replay is marked late for the new subscriber, while the first one got the same frames with the
// flag false.
TEST_F(QZVideoMonitoringTest, ALateSubscriberGetsTheChainFromTheLastKeyFrameThenTheLastLoss) {
    TReceived first;
    Subscribe(first);
    ASSERT_FALSE(IsNullGUID(StreamID()));
    FeedAndWait(VideoRecord(1, Kind::Key));
    FeedAndWait(VideoRecord(2, Kind::Reference));
    FeedAndWait(VideoRecord(3, Kind::Other));
    FeedAndWait(LossRecord("vflLossOfCamera"));
    EXPECT_EQ(first.Numbers(), (std::vector<int32_t>{1, 2, 3, -1}));
    EXPECT_EQ(first.late, (std::vector<bool>{false, false, false, false}));

    // More than the 4096 ms left before the tick wraps, so the replay also has to work across the
    // wrap.
    Advance(5000);
    TReceived late, skipping;
    IQZVideoStreamPtr lateStream = Subscribe(late);
    // With skipLate set, the whole replay is withheld, not just marked.
    Subscribe(skipping, true);
    EXPECT_EQ(late.Numbers(), (std::vector<int32_t>{1, 2, 3, -1}));
    EXPECT_EQ(late.late, (std::vector<bool>{true, true, true, true}));
    EXPECT_TRUE(skipping.Numbers().empty());
    EXPECT_EQ(lateStream->GetCameraName(), "Gate");
}

// One key frame and 40 predicted frames make 41, more than the 32 the Gop counts. Frame 33 and
// later must still point to the frame just before them, and to key frame 0.
TEST_F(QZVideoMonitoringTest, FramesBeyondTheGopCapChainToTheirRealPredecessor) {
    std::vector<IQZVideoFramePtr> frames;
    std::mutex lock;
    m_engine->SubscribeStream(
        kSite, kCamera, 0.5, 640, 480,
        [&](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool) {
            std::lock_guard guard(lock);
            frames.push_back(frame);
        },
        0, 255, false);
    m_engine->WaitIdle();
    FeedAndWait(VideoRecord(0, Kind::Key));
    for (int i = 1; i <= 40; ++i)
        FeedAndWait(VideoRecord(i, Kind::Reference));
    ASSERT_EQ(frames.size(), 41u);
    EXPECT_EQ(m_engine->FindCamera(kCamera)->Variant(0)->GetGopCount(), 32u);
    // Index and frame number agree because the first frame delivered is number 0. Frame 0 is left
    // out, having no predecessor to check.
    for (int i = 1; i <= 40; ++i) {
        ASSERT_NE(frames[i]->GetReferenceFrame(), nullptr) << i;
        EXPECT_EQ(NumberOf(frames[i]->GetReferenceFrame()), i - 1) << i;
        EXPECT_EQ(NumberOf(frames[i]->GetKeyFrame()), 0) << i;
    }
    // A late subscriber gets the whole chain, beyond the 32 frames the Gop holds.
    TReceived late;
    Subscribe(late);
    std::vector<int32_t> expected;
    for (int i = 0; i <= 40; ++i)
        expected.push_back(i);
    EXPECT_EQ(late.Numbers(), expected);
}

// The clock stands still here, so all the video records carry the same image time and the engine
// has to separate them itself. A loss, like a dropped record, breaks the chain until the next key
// frame.
TEST_F(QZVideoMonitoringTest, DropsAndImageTimes) {
    TReceived received;
    Subscribe(received);
    FeedAndWait(VideoRecord(1, Kind::Reference)); // predicted, no reference yet
    FeedAndWait(VideoRecord(2, Kind::Key));
    FeedAndWait(VideoRecord(3, Kind::Reference)); // same image time as 2
    IQZDataPtr imageRecord = VideoRecord(4, Kind::Reference);
    // Swaps the compressed frame for a picture, leaving the record without anything a later
    // predicted frame could build on.
    imageRecord->Remove("Frame");
    IQZImagePtr picture = CreateQZImageBySizeInPixels(4, 8, 8);
    imageRecord->SetRawData("Image", picture->SaveToQZMem());
    FeedAndWait(imageRecord);                     // no compressed data: dropped, wait for a key frame
    FeedAndWait(VideoRecord(5, Kind::Reference)); // dropped
    FeedAndWait(VideoRecord(6, Kind::Key));
    FeedAndWait(LossRecord("vflLossOfCamera"));
    FeedAndWait(LossRecord("vflLossOfCamera")); // the same loss again: once
    // A different kind of loss is delivered even directly after another; only the repeat of the
    // same one is swallowed.
    FeedAndWait(LossRecord("vflLossOfServer"));
    FeedAndWait(VideoRecord(7, Kind::Reference)); // after a loss: until a key frame
    FeedAndWait(VideoRecord(8, Kind::Key));
    EXPECT_EQ(received.Numbers(), (std::vector<int32_t>{2, 3, 6, -1, -2, 8}));
    ASSERT_EQ(received.times.size(), 6u);
    // Each step must be exactly 1, also from frame 3 to frame 6, so the records dropped in between
    // use up no time.
    for (size_t i = 1; i < received.times.size(); ++i)
        EXPECT_EQ(received.times[i], received.times[i - 1] + 1) << "strictly increasing image times " << i;
}

TEST_F(QZVideoMonitoringTest, FramesWaitingTooLongAreDropped) {
    TGate gate;
    TReceived received;
    auto handler = received.Handler();
    m_engine->SubscribeStream(
        kSite, kCamera, 0.5, 640, 480,
        [&](const IQZVideoStreamPtr& s, const IQZVideoFramePtr& f, bool late) {
            handler(s, f, late);
            // Only frame 1 blocks, and it is noted before the wait, so it counts as received
            // although the reader is held.
            if (NumberOf(f) == 1) gate.Wait();
        },
        0, 255, false);
    m_engine->WaitIdle();
    Feed(VideoRecord(1, Kind::Key));
    gate.WaitEntered();
    Feed(VideoRecord(2, Kind::Reference)); // waits 2201 ms: dropped, and the chain waits for a key frame
    Advance(2201);
    // Fed after the clock moved, so this record has not waited at all. It is lost only because
    // record 2, which it builds on, was dropped.
    Feed(VideoRecord(3, Kind::Reference));
    gate.Open();
    m_engine->WaitIdle();
    FeedAndWait(VideoRecord(4, Kind::Reference));
    FeedAndWait(VideoRecord(5, Kind::Key));
    EXPECT_EQ(received.Numbers(), (std::vector<int32_t>{1, 5}));
}

TEST_F(QZVideoMonitoringTest, TheReaderQueueHoldsAtMost201Records) {
    DebugLogCapture log;
    TGate gate;
    m_engine->SubscribeStream(
        kSite, kCamera, 0.5, 640, 480,
        [&](const IQZVideoStreamPtr&, const IQZVideoFramePtr&, bool) { gate.Wait(); }, 0, 255, false);
    m_engine->WaitIdle();
    // The reader takes record 0 off the queue and stays in the handler with it, so the 201 records
    // that follow are exactly what the queue holds.
    Feed(VideoRecord(0, Kind::Key));
    gate.WaitEntered();
    TCameraSubItemPtr variant = m_engine->FindCamera(kCamera)->Variant(0);
    for (int i = 1; i <= 201; ++i)
        Feed(VideoRecord(i, Kind::Reference));
    EXPECT_EQ(variant->GetReaderQueueCount(), 201);
    Feed(VideoRecord(202, Kind::Reference));
    EXPECT_EQ(variant->GetReaderQueueCount(), 201);
    EXPECT_EQ(m_engine->stalled, 0);
    // A full queue alone is not a stall: record 202 is dropped without a report, and only the drop
    // more than 90000 ms later raises one. Both drops write the log line, hence the count of 2.
    Advance(90001);
    Feed(VideoRecord(203, Kind::Reference));
    EXPECT_EQ(m_engine->stalled, 1);
    gate.Open();
    m_engine->WaitIdle();
    DoneDebugLog();
    EXPECT_EQ(log.Count("!!! FRAME BUFFER FULL - DROP FRAME !!!"), 2);
}

// Large records fill a reader's queue by their bytes first: records are queued while those waiting hold at
// most 16 MB, and each one dropped is counted.
TEST_F(QZVideoMonitoringTest, TheReaderQueueHoldsAtMost16MBOfRecords) {
    TGate gate;
    m_engine->SubscribeStream(
        kSite, kCamera, 0.5, 640, 480,
        [&](const IQZVideoStreamPtr&, const IQZVideoFramePtr&, bool) { gate.Wait(); }, 0, 255, false);
    m_engine->WaitIdle();
    Feed(VideoRecord(0, Kind::Key));
    gate.WaitEntered();
    TCameraSubItemPtr variant = m_engine->FindCamera(kCamera)->Variant(0);
    constexpr int32_t kMB = 1024 * 1024;
    // Four records of 4 MB reach 16 MB; the fifth still goes in (at most 16 MB waited when it came), the
    // sixth and seventh are dropped.
    for (int i = 1; i <= 7; ++i)
        m_engine->OnStreamData(
            {StreamID(kCamera), "Video", VideoRecord(i, Kind::Reference), 4 * kMB, g_tick.load()});
    EXPECT_EQ(variant->GetReaderQueueCount(), 5);
    EXPECT_EQ(m_engine->GetDroppedRecordCount(), 2u);
    gate.Open();
    m_engine->WaitIdle();
    // The queue gave its bytes back as it drained: records are taken again.
    Feed(VideoRecord(8, Kind::Reference));
    m_engine->WaitIdle();
    EXPECT_EQ(m_engine->GetDroppedRecordCount(), 2u);
}

// A record the full queue dropped leaves a gap in the chain of predicted frames: the records queued before
// it are still delivered, those after it wait for the stream's next key frame, and the drop is counted.
TEST_F(QZVideoMonitoringTest, AfterADroppedRecordTheStreamWaitsForItsNextKeyFrame) {
    TGate gate;
    TReceived received;
    auto handler = received.Handler();
    m_engine->SubscribeStream(
        kSite, kCamera, 0.5, 640, 480,
        [&](const IQZVideoStreamPtr& s, const IQZVideoFramePtr& f, bool late) {
            handler(s, f, late);
            if (NumberOf(f) == 0) gate.Wait();
        },
        0, 255, false);
    m_engine->WaitIdle();
    Feed(VideoRecord(0, Kind::Key));
    gate.WaitEntered();
    // Five records of 4 MB fill the queue; the sixth is dropped.
    for (int i = 1; i <= 6; ++i)
        m_engine->OnStreamData(
            {StreamID(kCamera), "Video", VideoRecord(i, Kind::Reference), 4 * 1024 * 1024, g_tick.load()});
    EXPECT_EQ(m_engine->GetDroppedRecordCount(), 1u);
    gate.Open();
    m_engine->WaitIdle();
    FeedAndWait(VideoRecord(7, Kind::Reference));
    FeedAndWait(VideoRecord(8, Kind::Reference));
    FeedAndWait(VideoRecord(9, Kind::Key));
    FeedAndWait(VideoRecord(10, Kind::Reference));
    // Records 1 to 5 were queued before the drop and still arrive. Record 6 was dropped, 7 and 8
    // build on the gap and are withheld, and key frame 9 starts the chain again.
    EXPECT_EQ(received.Numbers(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 9, 10}));
}

// The steps sit on both sides of each change: failures 1 to 15 wait 4 rounds, 16 to 30 wait 10, 31
// to 40 wait 30, and from 41 on the wait is 60.
TEST_F(QZVideoMonitoringTest, ReconnectPausesGrowWithFailedConnectsAndALossStartsAgain) {
    m_engine->failSessions = true;
    TReceived received;
    Subscribe(received);
    TCameraSubItemPtr variant = m_engine->FindCamera(kCamera)->Variant(0);
    struct Step {
        int32_t attempts;
        int32_t countdown;
    };
    const Step steps[] = {{1, 4}, {15, 4}, {16, 10}, {30, 10}, {31, 30}, {40, 30}, {41, 60}};
    for (const Step& step : steps) {
        while (variant->GetReconnectAttempts() < step.attempts) {
            // Read once before the loop, because the round that reaches zero tries to connect,
            // fails and sets a new countdown.
            const int32_t rounds = variant->GetReconnectCountdown();
            for (int32_t i = 0; i < rounds; ++i)
                m_engine->ReconnectRound();
        }
        EXPECT_EQ(variant->GetReconnectAttempts(), step.attempts);
        EXPECT_EQ(variant->GetReconnectCountdown(), step.countdown)
            << "after " << step.attempts << " failures";
    }
    // One round short of the countdown starts nothing.
    const int made = m_engine->sessionsMade;
    for (int i = 0; i < 59; ++i)
        m_engine->ReconnectRound();
    EXPECT_EQ(m_engine->sessionsMade, made);

    m_engine->failSessions = false;
    // The 60th round after the 59 above, so this one connects, now that sessions no longer fail.
    m_engine->ReconnectRound();
    ASSERT_TRUE(variant->HasSession());
    m_engine->OnTCPDisconnect(StreamID());
    EXPECT_FALSE(variant->HasSession());
    // The successful connect cleared the 41 failures, so the loss counts as the first again and
    // the wait is back to 4 rounds.
    EXPECT_EQ(variant->GetReconnectAttempts(), 1);
    EXPECT_EQ(variant->GetReconnectCountdown(), 4);
    m_engine->WaitIdle();
    // Exactly one loss is expected: the 41 failed connects before it delivered nothing to the
    // subscriber.
    EXPECT_EQ(received.Numbers(), std::vector<int32_t>{-2}) << "the lost connection is delivered as a loss";
}

TEST_F(QZVideoMonitoringTest, ConnectStartsTheVideoAndAFailedStartCountsAsAFailedConnect) {
    TReceived received;
    Subscribe(received);
    TCameraSubItemPtr variant = m_engine->FindCamera(kCamera)->Variant(0);
    const TGUID streamID = StreamID();
    m_engine->OnTCPConnect(streamID);
    const std::vector<std::string> calls = m_engine->log.Calls();
    ASSERT_GE(calls.size(), 2u);
    // Only the last two calls are compared, since subscribing may already have logged calls of its
    // own.
    EXPECT_EQ(calls[calls.size() - 2], "Open");
    EXPECT_EQ(calls.back(), "StartVideo");
    m_engine->OnTCPConnect(CreateNewGUID()); // an unknown stream: nothing
    EXPECT_EQ(m_engine->log.Calls().size(), calls.size());
    // The server's stop command counts as a lost connection.
    IQZDataPtr command = CreateQZData();
    command->SetString("Command", "StopVideoMonitoringTCP");
    command->SetGUID("CameraID", kCamera);
    m_engine->OnStreamData({streamID, "VideoMonitoring", command, 10, g_tick.load()});
    m_engine->WaitIdle();
    EXPECT_FALSE(variant->HasSession());
    EXPECT_EQ(variant->GetReconnectAttempts(), 1);
}

TEST_F(QZVideoMonitoringTest, BandwidthFactorsAndRebalancing) {
    struct Row {
        int32_t limit;
        double factor;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A limit of 0 gives factor 0, and -1 means no limit and gives infinity. Each row uses a new
    // camera, so its factor comes from the limit in force when it was subscribed.
    for (const Row& row : {Row{0, 0.0}, Row{-1, inf}, Row{512, 2.0}}) {
        m_engine->SetBandwidthLimit(row.limit);
        TReceived received;
        const TGUID camera = CreateNewGUID();
        Subscribe(received, false, 0, 255, camera);
        EXPECT_EQ(m_engine->FindCamera(camera)->Variant(0)->GetBandwidthFactor(), row.factor) << row.limit;
    }
}

TEST_F(QZVideoMonitoringTest, RebalancingAtMostOncePer3000Ms) {
    const double inf = std::numeric_limits<double>::infinity();
    TReceived received;
    Subscribe(received);
    TCameraSubItemPtr variant = m_engine->FindCamera(kCamera)->Variant(0);
    m_engine->SetBandwidthLimit(0);
    // Lets the interval pass so that the next call really rebalances; that call then starts the
    // interval the following checks measure.
    Advance(3000);
    m_engine->RebalanceBandwidth();
    EXPECT_EQ(variant->GetBandwidthFactor(), 0.0);
    m_engine->SetBandwidthLimit(-1);
    // No time has passed since the last rebalancing, so the new limit has no effect yet. It still
    // has none at 2999 ms, and takes effect at 3000.
    m_engine->RebalanceBandwidth();
    Advance(2999);
    m_engine->RebalanceBandwidth();
    EXPECT_EQ(variant->GetBandwidthFactor(), 0.0) << "too soon";
    Advance(1);
    m_engine->RebalanceBandwidth();
    EXPECT_EQ(variant->GetBandwidthFactor(), inf);
    EXPECT_EQ(m_engine->log.Calls().back(), "SetCompressionRatio inf");

    // A limit is shared by the cameras' recent original speeds (reading a record rebalances).
    m_engine->SetBandwidthLimit(512);
    Advance(3000);
    IQZDataPtr record = VideoRecord(1, Kind::Key);
    record->SetInteger("OriginalSpeedInBps", 256000);
    FeedAndWait(record);
    // The limit counts in thousands: 512 * 1000 / 256000 = 2.0, with this camera the only one
    // sharing it.
    EXPECT_DOUBLE_EQ(variant->GetBandwidthFactor(), 2.0);
}

TEST_F(QZVideoMonitoringTest, ThrottleSleepsTheReadingThread) {
    TReceived received;
    Subscribe(received);
    m_engine->SetBandwidthLimit(10); // 10 000 bytes a second
    for (int32_t size : {100000, 3000, 1000})
        m_engine->OnStreamData({StreamID(), "Video", VideoRecord(1, Kind::Key), size, g_tick.load()});
    // At 10 bytes a millisecond, 1000 bytes take 100 ms and 3000 bytes about 300. The 100000-byte
    // record would need 10 seconds but sleeps only 501 ms, so one large record does not hold up
    // reading for its full time. The sleeps happen inside OnStreamData on the calling thread, so
    // they can be checked before WaitIdle.
    EXPECT_EQ(m_sleeps, (std::vector<uint32_t>{501, 301, 100}));
    m_engine->WaitIdle(); // the frames reach `received` on the reader thread
}

TEST_F(QZVideoMonitoringTest, DeliveryRunsFromTheEndAndADropStopsTheRest) {
    std::vector<std::string> order;
    std::mutex lock;
    auto named = [&](std::string name, bool drop) {
        // The name and flag are copied because they are parameters that end with the outer call;
        // the list and its lock belong to the test and are shared.
        return [&, name, drop](const IQZVideoStreamPtr&, const IQZVideoFramePtr&, bool) {
            {
                std::lock_guard guard(lock);
                order.push_back(name);
            }
            if (drop) throw EQZVideoMonitoringDropFrame("enough");
        };
    };
    std::atomic<int> engineWide{0};
    m_engine->SetOnFrameReceived(
        [&](const IQZVideoStreamPtr&, const IQZVideoFramePtr&, bool) { ++engineWide; });
    m_engine->SubscribeStream(kSite, kCamera, 0.5, 640, 480, named("high", false), 0, 255, false);
    m_engine->SubscribeStream(kSite, kCamera, 0.5, 640, 480, named("low", false), 0, 0, false);
    // Variant 1 while the camera has no second stream: variant 0 serves it too.
    m_engine->SubscribeStream(kSite, kCamera, 0.5, 640, 480, named("second", false), 1, 100, false);
    m_engine->WaitIdle();
    FeedAndWait(VideoRecord(1, Kind::Key));
    // The lowest priority comes first: 0, then 100, then 255, whatever the order of subscribing.
    // The engine-wide handler runs once per subscriber, which makes 3 for one frame.
    EXPECT_EQ(order, (std::vector<std::string>{"low", "second", "high"}));
    EXPECT_EQ(engineWide, 3);
    EXPECT_FALSE(m_engine->FindCamera(kCamera)->Variant(1)->HasSession());

    order.clear();
    m_engine->SubscribeStream(kSite, kCamera, 0.5, 640, 480, named("dropper", true), 0, 50, false);
    m_engine->WaitIdle();
    // The new subscriber was just sent frame 1 as a replay and noted its name, so the list is
    // emptied again before the frame under test.
    order.clear();
    FeedAndWait(VideoRecord(2, Kind::Reference));
    // Priority 50 puts the dropper after 0 and before 100 and 255, so its exception keeps the
    // frame from the last two.
    EXPECT_EQ(order, (std::vector<std::string>{"low", "dropper"}));
}

TEST_F(QZVideoMonitoringTest, CompressionAndDetectorUpdatesReachTheSession) {
    const TGUID d1 = CreateNewGUID(), d2 = CreateNewGUID();
    TReceived a, b;
    IQZVideoStreamPtr first =
        m_engine->SubscribeStream(kSite, kCamera, 0.2, 640, 480, a.Handler(), 0, 255, false);
    IQZVideoStreamPtr second =
        m_engine->SubscribeStream(kSite, kCamera, 0.6, 640, 480, b.Handler(), 0, 255, false);
    m_engine->WaitIdle();
    TCameraSubItemPtr variant = m_engine->FindCamera(kCamera)->Variant(0);
    // The variant uses the mean of its subscribers' values: (0.2 + 0.6) / 2 = 0.4, and later (0.8
    // + 0.6) / 2 = 0.7.
    EXPECT_DOUBLE_EQ(variant->GetCompression(), 0.4);
    EXPECT_EQ(m_engine->log.Calls().back(), "SetCompression 0.400000");

    const size_t calls = m_engine->log.Calls().size();
    m_engine->SetCompressionRatio(first, 0.204); // within 0.005: ignored
    m_engine->WaitIdle();
    EXPECT_EQ(m_engine->log.Calls().size(), calls);
    m_engine->SetCompressionRatio(first, 0.8);
    m_engine->WaitIdle();
    EXPECT_EQ(m_engine->log.Calls().back(), "SetCompression 0.700000");

    m_engine->SetMotionInfo(first, d1, true);
    m_engine->SetMotionInfo(second, d1, true);
    m_engine->SetMotionInfo(second, d2, true);
    m_engine->WaitIdle();
    // Both streams want d1 but it is listed once, and the order is that of the requests, since the
    // IDs are random.
    EXPECT_EQ(variant->GetWantedDetectors(), (std::vector<TGUID>{d1, d2}));
    m_engine->SetMotionInfos(second, {});
    m_engine->WaitIdle();
    // Clearing the second stream's list removes d2, but d1 stays while the first stream still
    // wants it.
    EXPECT_EQ(variant->GetWantedDetectors(), std::vector<TGUID>{d1});
    m_engine->SetMotionInfo(first, d1, false);
    m_engine->WaitIdle();
    EXPECT_TRUE(variant->GetWantedDetectors().empty());
}

TEST_F(QZVideoMonitoringTest, FrameRateGuardReportsAFullWindowWithTooFewFrames) {
    DebugLogCapture log;
    QZDebugOptions.FrameRateGuard = {true, 1000, 3};
    TReceived received;
    Subscribe(received);
    Feed(VideoRecord(1, Kind::Key));
    Advance(400);
    Feed(VideoRecord(2, Kind::Reference)); // the window is not full yet: nothing
    // The third record comes 1100 ms after the first, so the 1000 ms window starts at 100. The
    // first record has left it, and those at 400 and 1100 appear in the message as 300 and 1000.
    Advance(700);
    Feed(VideoRecord(3, Kind::Reference)); // full window, two frames in it
    m_engine->WaitIdle();
    // These options are global, so they are reset for later tests, but only after WaitIdle, so the
    // records are handled with the guard still on.
    QZDebugOptions.FrameRateGuard = {};
    DoneDebugLog();
    EXPECT_EQ(log.Count("REDUCED FRAME RATE"), 1) << log.Text();
    EXPECT_TRUE(log.Contains("REDUCED FRAME RATE: Camera=Gate Frames=2 (should be 3 frames in 1000 ms), "
                             "frames: 300, 1000 (2)"))
        << log.Text();
}

TEST_F(QZVideoMonitoringTest, UnsubscribingTheLastStreamStopsTheVariant) {
    TReceived received;
    IQZVideoStreamPtr stream = Subscribe(received);
    // Held by the test so that the variant's state can still be read after its last subscriber has
    // gone.
    TCameraSubItemPtr variant = m_engine->FindCamera(kCamera)->Variant(0);
    FeedAndWait(VideoRecord(1, Kind::Key));
    EXPECT_EQ(variant->GetGopCount(), 1u);
    m_engine->UnsubscribeStream(stream);
    m_engine->WaitIdle();
    EXPECT_FALSE(variant->HasSession());
    EXPECT_EQ(variant->GetGopCount(), 0u);
    EXPECT_NE(m_engine->FindCamera(kCamera), nullptr) << "camera entries stay until the engine stops";
    m_engine->Stop();
    EXPECT_EQ(m_engine->FindCamera(kCamera), nullptr);
}

} // namespace

} // namespace QZVideoMonitoring_test
