/*
 * Runs the client video engine against two test servers and checks what subscribers receive, which
 * commands reach the servers and when a site is switched. A typical test subscribes to a camera,
 * lets a handler collect the frames as they arrive, and then reads the calls the servers recorded.
 * Time is under the tests' control: the tick count is one process-wide atomic, and reconnect
 * rounds on the fixture's engine are run by hand. Work the engine posts, such as a server switch,
 * waits until the test drains it on its own thread. Handlers point back at a local receiver, so
 * tests unsubscribe before it goes out of scope.
 */
#include "sitecomponents/QZClientVideoMonitoring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include "foundation/QZLib.h"
#include "foundation/QZTickCount.h"
#include "tests/comm/CommTestUtils.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "tests/sitecomponents/TestSiteConnection.h"
#include "tests/sitecomponents/TestVideoSites.h"
#include "video/core/QZVideoDecoder.h"

namespace QZClientVideoMonitoring_test {
namespace {

// Ticks of the whole process stand still unless a test moves them (the engine and the stream sessions share
// them); they start just before the 32-bit wrap.
std::atomic<uint32_t> g_tick{0xFFFFF000u};
// A plain function because the tick source is installed by its address. The value is atomic since
// other threads read it while a test advances it.
uint32_t TestTick() {
    return g_tick.load();
}

// What one subscriber received.
struct TReceived {
    // Guards the frame list, which the handler extends while the test thread is still polling it.
    std::mutex lock;
    std::vector<IQZVideoFramePtr> frames;
    // The handler captures this object's address, so the receiver must stay in place for as long
    // as the subscription can deliver frames.
    TQZVideoFrameHandler Handler() {
        return [this](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame, bool) {
            std::lock_guard guard(lock);
            frames.push_back(frame);
        };
    }
    // Returns a copy made under the lock, so a test can cut or search it while new frames keep
    // arriving.
    std::vector<IQZVideoFramePtr> Frames() {
        std::lock_guard guard(lock);
        return frames;
    }
    size_t Count() {
        std::lock_guard guard(lock);
        return frames.size();
    }
    // Loss frames sit in the same list as images, so Count() includes them; a test that got no
    // picture at all has Count() equal to LossCount().
    size_t LossCount() {
        std::lock_guard guard(lock);
        return std::count_if(frames.begin(), frames.end(),
                             [](const IQZVideoFramePtr& f) { return f->GetFrameType() == vftLossOfSignal; });
    }
};

class ClientVideoMonitoringTest : public ::testing::Test {
  protected:
    // Declared first and therefore destroyed last: the test ticks stay in force until the servers
    // and everything else in the fixture are gone. It is optional so that SetUp can install it
    // after the library's own initialisation.
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    // The order follows the dependencies: the sites need the communication system, and both the
    // stream sessions and the stream reader are in place before the engine starts.
    void SetUp() override {
        InitializeQZLibException();
        m_scopedTickCountSource.emplace(&TestTick);
        m_comm = std::make_unique<TQZCommunicationSystem>();
        m_sites =
            std::make_shared<TestVideoSites>(*m_comm, std::vector<TestVideoServer*>{&m_first, &m_second});
        m_sites->InstallStreamSessions();
        InitStreamReader();
        // Nothing keeps a pointer to this manual clock, so no test can advance it; reconnects come
        // from Rounds() instead.
        m_engine = std::make_shared<TQZClientVideoMonitoring>(
            m_sites, m_sites->Poster(),
            TQZVideoMonitoringClock{nullptr, [](uint32_t) {}, std::make_shared<TQZManualClock>()});
        m_engine->Start();
    }
    // Takes things down in reverse: the engine goes first because it uses the reader and the
    // sites, and the sites go before the communication system they refer to. The compression flag
    // is process-wide, so it is cleared here to keep one test's bandwidth limit out of the next.
    void TearDown() override {
        m_engine.reset();
        DoneStreamReader();
        m_sites.reset();
        m_comm.reset();
        ClientCompressionDisabled = false;
        FinalizeQZLibException();
    }

    // Puts a camera with a fresh ID on the first server, so each call gives the engine a camera it
    // has not seen. At 50 frames a second a test that needs 45 frames waits for roughly 0.9
    // seconds of video.
    TQZTestStreamCamera Camera(TQZTestStreamFormat format, int32_t width = 320, int32_t height = 240) {
        TQZTestStreamCamera camera;
        camera.SiteID = m_sites->SiteID;
        camera.CameraID = CreateNewGUID();
        camera.Format = format;
        camera.Width = width;
        camera.Height = height;
        camera.Fps = 50;
        m_sites->AddCamera(m_first, camera, "Gate");
        return camera;
    }
    // Asks for the camera's own picture size. The 0.5 is the compression that the start command is
    // later expected to carry.
    IQZVideoStreamPtr Subscribe(const TQZTestStreamCamera& camera, TReceived& received) {
        return m_engine->SubscribeStream(m_sites->SiteID, camera.CameraID, 0.5, camera.Width, camera.Height,
                                         received.Handler(), false, false);
    }
    // Gives null if the engine does not know the camera, if its variant has no session at the
    // moment, or if the session is of another type.
    std::shared_ptr<TCameraServerSession> SessionOf(const TQZTestStreamCamera& camera) {
        TCameraItemPtr item = m_engine->FindCamera(camera.CameraID);
        return item ? std::dynamic_pointer_cast<TCameraServerSession>(item->Variant(0)->GetSession())
                    : nullptr;
    }
    // Gives null for a camera the engine does not know. Callers use the result unchecked, so call
    // it only after subscribing.
    TCameraSubItemPtr VariantOf(const TQZTestStreamCamera& camera) {
        TCameraItemPtr item = m_engine->FindCamera(camera.CameraID);
        return item ? item->Variant(0) : nullptr;
    }
    // A null server means the first one. Calls add up over a whole test until ClearCalls(), so
    // tests with several passes take a starting count or expect the total.
    size_t CallCount(const std::string& procName, TestVideoServer* server = nullptr) {
        return (server ? server : &m_first)->VideoMonitoring->Calls(procName).size();
    }
    // The engine's reconnect thread runs a round a second; tests run them.
    void Rounds(int count) {
        for (int i = 0; i < count; ++i)
            m_engine->ReconnectRound();
    }

    // Camera() puts its cameras on m_first; m_second matters where a site is switched or an event
    // goes to all servers.
    TestVideoServer m_first, m_second;
    std::unique_ptr<TQZCommunicationSystem> m_comm;
    std::shared_ptr<TestVideoSites> m_sites;
    std::shared_ptr<TQZClientVideoMonitoring> m_engine;
};

// The two lists are compared index by index: a frame dropped or repeated for one subscriber shifts
// its list, and the image times no longer match.
TEST_F(ClientVideoMonitoringTest, TwoSubscribersGetEveryFrameInOrderDecodedAtTheCamerasSize) {
    struct TCase {
        TQZTestStreamFormat format;
        size_t frames;
    };
    // H.264: past the first group of 40 (a key frame and 39 reference frames) into the second.
    for (const TCase& c : {TCase{TQZTestStreamFormat::OwnMJPEG, 10}, TCase{TQZTestStreamFormat::H264, 45}}) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const TQZTestStreamCamera camera = Camera(c.format);
        TReceived first, second;
        IQZVideoStreamPtr a = Subscribe(camera, first);
        IQZVideoStreamPtr b = Subscribe(camera, second);
        // However slowly a busy machine decodes them: the wait gives up only when no frame came for a minute.
        ASSERT_TRUE(qztest::WaitRunningProgressing(
            [&] { return first.Count() >= c.frames && second.Count() >= c.frames; },
            [&] { return int64_t(first.Count() + second.Count()); },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, 60000));
        // Both subscriptions end and the engine goes idle before the lists are read, so the stop
        // command has been dealt with and no frame is still on its way.
        m_engine->UnsubscribeStream(a);
        m_engine->UnsubscribeStream(b);
        m_engine->WaitIdle();

        auto one = first.Frames(), two = second.Frames();
        // More frames may have arrived between the wait and the unsubscribe, and not equally many
        // for both, so both lists are cut to the length being compared.
        one.resize(c.frames);
        two.resize(c.frames);
        EXPECT_TRUE(one.front()->IsKeyFrame());
        for (size_t i = 0; i < c.frames; ++i) {
            EXPECT_EQ(one[i]->GetImageTime(), two[i]->GetImageTime());
            ASSERT_EQ(one[i]->GetFrameType(), vftImage);
            if (i > 0) {
                EXPECT_GT(one[i]->GetImageTime(), one[i - 1]->GetImageTime());
            }
        }
        // For H.264 this is index 44. With a key frame at index 0 and groups of 40, it is the
        // fifth frame of the second group, so decoding has carried on past a second key frame.
        IQZImagePtr image = one.back()->GetImage(1, 2, true);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetDxInPixels(), camera.Width);
        EXPECT_EQ(image->GetDyInPixels(), camera.Height);

        // The start went to the camera's server with what the session knew before it opened.
        const auto starts = m_first.VideoMonitoring->Calls("StartVideoMonitoringTCP");
        ASSERT_FALSE(starts.empty());
        // The last start is the one of this pass, because the calls of the earlier format are
        // still recorded.
        const IQZDataPtr start = starts.back().Data;
        EXPECT_EQ(start->GetGUID("SiteID", GUID_NULL), m_sites->SiteID);
        EXPECT_EQ(start->GetGUID("CameraID", GUID_NULL), camera.CameraID);
        EXPECT_EQ(start->GetGUID("HostID", GUID_NULL), m_comm->GetHostID());
        // The default of 0 is far outside the tolerance around 0.5, so a command without this item
        // fails here.
        EXPECT_NEAR(start->GetDouble("Compression", 0), 0.5, 1e-9);
        EXPECT_EQ(start->GetDouble("CompressionRatio", -1), VariantOf(camera)->GetBandwidthFactor());
        // The server ends its stream on its own time, so this waits for it instead of checking
        // once.
        EXPECT_TRUE(qztest::WaitUntil(
            [&] { return !m_first.Streams->IsPlaying(start->GetGUID("StreamID", GUID_NULL)); }));
    }
    // Two formats with two subscribers each give two stops, not four: subscribers to one camera
    // share one stream at the server.
    EXPECT_EQ(CallCount("StopVideoMonitoringTCP"), 2u);
}

// After a loss the variant drops its session and gets a new one in the fourth reconnect round. The
// test checks both sides of that limit: no session after three rounds, frames again after one
// more.
TEST_F(ClientVideoMonitoringTest, ALostStreamGivesALossFrameAndReconnectsAfterFourRoundsAtAKeyFrame) {
    // A cut stream socket and the server's stop command.
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut socket" : "stop command");
        const TQZTestStreamCamera camera = Camera(TQZTestStreamFormat::H264);
        TReceived received;
        IQZVideoStreamPtr stream = Subscribe(camera, received);
        ASSERT_TRUE(qztest::WaitUntil([&] { return received.Count() >= 3; }));
        // Kept from before the loss, to show later that the frames come from a new stream and not
        // from the old one carrying on.
        const TGUID firstStream = m_first.VideoMonitoring->StreamOf(camera.CameraID);
        if (cut)
            m_first.Streams->CutStream(firstStream);
        else
            ASSERT_TRUE(m_first.VideoMonitoring->SendStopCommand(camera.CameraID));
        ASSERT_TRUE(qztest::WaitUntil([&] { return !VariantOf(camera)->HasSession(); }));
        m_engine->WaitIdle();
        // Only the cut socket must give exactly one loss frame naming the server as the cause; for
        // the stop command the test makes no demand either way.
        if (cut) {
            ASSERT_TRUE(qztest::WaitUntil([&] { return received.LossCount() == 1; }));
            EXPECT_EQ(received.Frames().back()->GetLossType(), vflLossOfServer);
        }
        // Marks the border between the streams: the list only grows, so whatever lies at this
        // index or later arrived after the loss was handled.
        const size_t before = received.Count();
        Rounds(3);
        EXPECT_FALSE(VariantOf(camera)->HasSession());
        Rounds(1);
        ASSERT_TRUE(qztest::WaitUntil([&] { return received.Count() >= before + 3; }));
        EXPECT_NE(m_first.VideoMonitoring->StreamOf(camera.CameraID), firstStream);
        auto frames = received.Frames();
        // Skips loss frames that may come after the border. The first image has to be a key frame,
        // since an H.264 reference frame cannot be decoded without the pictures before it.
        auto resumed = std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end(),
                                    [](const IQZVideoFramePtr& f) { return f->GetFrameType() == vftImage; });
        ASSERT_NE(resumed, frames.end());
        EXPECT_TRUE((*resumed)->IsKeyFrame());
        m_engine->UnsubscribeStream(stream);
        m_engine->WaitIdle();
    }
}

// Each pass provokes three failures: at the start, 4999 ms later and 5000 ms later. The first and
// third switch the site, the second does not.
TEST_F(ClientVideoMonitoringTest, AFailingServerSwitchesTheSiteAtMostOncePer5000msOnTheUIThread) {
    // The server's invalid-server answer to the start, and a stream session that cannot be opened.
    for (bool invalidAnswer : {true, false}) {
        SCOPED_TRACE(invalidAnswer ? "invalid server answer" : "no stream session");
        // Clears work left by the previous pass, so that a posted count above zero can only come
        // from this pass's failures.
        m_sites->DrainPosted();
        const size_t switches = m_sites->SwitchCount();
        const int loads = m_sites->CameraLoads;
        m_first.VideoMonitoring->SetInvalidServerID(invalidAnswer);
        m_sites->RefuseStreamSessions = !invalidAnswer;
        // The two kinds of failure are counted in different places: start commands that reached
        // the server, or stream sessions the client asked for.
        auto failures = [&] {
            return invalidAnswer ? static_cast<int>(CallCount("StartVideoMonitoringTCP"))
                                 : m_sites->StreamSessionsAsked.load();
        };
        const int start = failures();
        const TQZTestStreamCamera camera = Camera(TQZTestStreamFormat::OwnMJPEG);
        TReceived received;
        IQZVideoStreamPtr stream = Subscribe(camera, received);
        // Waits for failure number n + 1 of this pass, for its posted work, and then for the
        // session to be dropped, so that the next rounds find a camera waiting to reconnect.
        auto failOnce = [&](int n) {
            ASSERT_TRUE(
                qztest::WaitUntil([&] { return failures() >= start + n + 1 && m_sites->PostedCount() > 0; }));
            ASSERT_TRUE(qztest::WaitUntil([&] { return !VariantOf(camera)->HasSession(); }));
        };
        failOnce(0);
        // The switch runs inside this call, on the test's thread, which stands in for the UI
        // thread; the thread check below depends on that.
        EXPECT_EQ(m_sites->DrainPosted(), 1);
        EXPECT_EQ(m_sites->SwitchCount(), switches + 1);
        EXPECT_EQ(m_sites->SwitchThreads.back(), std::this_thread::get_id());
        EXPECT_EQ(m_sites->CameraLoads, loads + 1);

        // On the first pass this crosses the 32-bit wrap: 0xFFFFF000 + 4999 gives 903. The time
        // since the last switch must still come out as 4999 and not as a huge or negative number.
        g_tick += 4999;
        Rounds(4);
        // The second failure posts work as well, but running it leaves the switch count as it was.
        failOnce(1);
        m_sites->DrainPosted();
        EXPECT_EQ(m_sites->SwitchCount(), switches + 1);

        // Now exactly 5000 ms have passed since the first switch, which is enough: the limit
        // itself counts as elapsed.
        g_tick += 1;
        Rounds(4);
        failOnce(2);
        m_sites->DrainPosted();
        EXPECT_EQ(m_sites->SwitchCount(), switches + 2);
        EXPECT_EQ(m_sites->CameraLoads, loads + 2);
        // Whatever arrived was a loss frame; no picture came through while the server kept
        // failing.
        EXPECT_EQ(received.Count(), received.LossCount());
        m_engine->UnsubscribeStream(stream);
        m_engine->WaitIdle();
        // Moves past the limit again. Otherwise the next pass would fail 0 ms after this pass's
        // last switch and its first failure would not switch the site.
        g_tick += 5000;
    }
    m_first.VideoMonitoring->SetInvalidServerID(false);
    m_sites->RefuseStreamSessions = false;
}

// The sites with a real camera manager over the first server's camera list; the server switch moves the
// cameras to the second server in that list, as a site's servers would.
class CameraManagerSites : public TestVideoSites {
  public:
    // The base comes first because the site connection is built from its first connection and
    // SiteID. The camera list is loaded at once, so FindCamera() has answers before the engine
    // starts.
    CameraManagerSites(TQZCommunication& client, const std::vector<TestVideoServer*>& servers,
                       TQZTestCameraManager& serverCameras)
        : TestVideoSites(client, servers), m_serverCameras(serverCameras) {
        m_site = std::make_shared<TestSiteConnection>(FirstConnection());
        m_site->SiteID = SiteID;
        Manager = CreateSiteComponent<TQZClientCameraManager>(m_site);
        Manager->LoadCameras();
    }
    ~CameraManagerSites() override {
        m_site->Components.clear(); // the components hold the site connection
        Manager.reset();
    }
    // Looks up by camera ID alone. When the camera is unknown, the server ID and the name are left
    // untouched.
    bool FindCamera(const TGUID&, const TGUID& cameraID, TGUID& serverID, std::string& name) override {
        IQZCameraPtr camera = Manager->FindCamera(cameraID);
        if (!camera) return false;
        serverID = camera->GetServerID();
        name = camera->GetName();
        return true;
    }
    // Changes only the list held at the server. The manager goes on naming the old server until
    // LoadCameras() fetches the list again.
    void SwitchServer(const TGUID& siteID) override {
        TestVideoSites::SwitchServer(siteID);
        std::vector<TQZTestCamera> cameras = m_serverCameras.Cameras();
        for (TQZTestCamera& camera : cameras)
            camera.ServerID = MovedTo;
        m_serverCameras.SetCameras(cameras);
    }
    void LoadCameras(const TGUID& siteID) override {
        TestVideoSites::LoadCameras(siteID);
        Manager->LoadCameras();
    }
    // The test has to set this after construction and before the switch, as every camera in the
    // list is given this server ID.
    TGUID MovedTo;
    std::shared_ptr<TQZClientCameraManager> Manager;

  private:
    // Held by reference, so the server's camera list must outlive this object.
    TQZTestCameraManager& m_serverCameras;
    std::shared_ptr<TestSiteConnection> m_site;
};

TEST_F(ClientVideoMonitoringTest, ASwitchedSiteStreamsFromTheServerItsReloadedCamerasName) {
    TQZTestCameraManager serverCameras(BuildTestCameras({m_first.ServerID}));
    serverCameras.Register(*m_first.Server);
    // Both servers know the cameras, so the second can stream one as soon as the reloaded list
    // names it.
    for (TestVideoServer* server : {&m_first, &m_second})
        server->VideoMonitoring->AddTestCameras(serverCameras.Cameras());
    auto sites = std::make_shared<CameraManagerSites>(
        *m_comm, std::vector<TestVideoServer*>{&m_first, &m_second}, serverCameras);
    sites->MovedTo = m_second.ServerID;
    sites->InstallStreamSessions();
    m_engine.reset();
    m_engine = std::make_shared<TQZClientVideoMonitoring>(
        sites, sites->Poster(),
        TQZVideoMonitoringClock{nullptr, [](uint32_t) {}, std::make_shared<TQZManualClock>()});
    m_engine->Start();

    m_first.VideoMonitoring->SetInvalidServerID(true);
    const TQZTestCamera camera = serverCameras.Cameras().front(); // "Entrance", MJPEG 640 x 480
    TReceived received;
    // A width and height of 0 leave the size to the camera: the picture below is expected to be
    // 640 wide.
    IQZVideoStreamPtr stream = m_engine->SubscribeStream(sites->SiteID, camera.CameraID, 0.5, 0, 0,
                                                         received.Handler(), false, false);
    // The failed start has only posted its work so far. Until it is drained the site is not
    // switched and the second server has seen no start.
    ASSERT_TRUE(qztest::WaitUntil([&] { return sites->PostedCount() > 0; }));
    EXPECT_EQ(CallCount("StartVideoMonitoringTCP", &m_second), 0u);
    sites->DrainPosted();
    EXPECT_EQ(sites->SwitchCount(), 1u);
    EXPECT_EQ(sites->Manager->FindCamera(camera.CameraID)->GetServerID(), m_second.ServerID);

    ASSERT_TRUE(
        qztest::WaitUntil([&] { return !m_engine->FindCamera(camera.CameraID)->Variant(0)->HasSession(); }));
    // The first server still answers that it is invalid, so frames after these rounds show that
    // the reconnect looked the camera up again and went to the second server.
    Rounds(4);
    ASSERT_TRUE(qztest::WaitUntil([&] { return received.Count() >= 3; }));
    EXPECT_EQ(CallCount("StartVideoMonitoringTCP", &m_second), 1u);
    IQZImagePtr image = received.Frames().back()->GetImage(1, 2, true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetDxInPixels(), camera.Width);
    m_engine->UnsubscribeStream(stream);
    m_engine->WaitIdle();
    // The engine uses the sites, so it goes first. The fixture's stream sessions are then put back
    // in place of the ones the local sites installed.
    m_engine.reset();
    sites.reset();
    m_sites->InstallStreamSessions();
}

TEST_F(ClientVideoMonitoringTest, ADisconnectedSiteIsNotSwitched) {
    m_sites->Connected = false;
    // The failure is posted even for a disconnected site, hence one drained item; running it just
    // does not switch.
    m_engine->ServerFailed(CreateNewGUID(), m_sites->SiteID, m_first.ServerID);
    EXPECT_EQ(m_sites->DrainPosted(), 1);
    EXPECT_EQ(m_sites->SwitchCount(), 0u);
}

TEST_F(ClientVideoMonitoringTest, CompressionAndDetectorChangesAreSentOnlyWhenTheyChange) {
    const TQZTestStreamCamera camera = Camera(TQZTestStreamFormat::OwnMJPEG);
    TReceived received;
    IQZVideoStreamPtr stream = Subscribe(camera, received);
    ASSERT_TRUE(qztest::WaitUntil([&] { return received.Count() >= 1; }));
    auto session = SessionOf(camera);
    ASSERT_TRUE(session);
    // No more frames: the engine's own changes (which follow the frames) stay out of the way.
    m_first.Streams->StopVideo(session->GetStreamID());
    // Waits for changes already under way and then forgets them, so the counts below start from
    // zero and hold only what the test itself sets.
    m_engine->WaitIdle();
    m_first.VideoMonitoring->ClearCalls();

    const double compression = session->GetCompression(), ratio = session->GetCompressionRatio();
    // A step of 0.004 is too small to be sent, while 0.1 and 0.25 are sent, each in a command of
    // its own that holds just the changed value.
    session->SetCompression(compression + 0.004);
    session->SetCompressionRatio(ratio - 0.004);
    EXPECT_EQ(CallCount("SetVideoMonitoringCompression"), 0u);
    session->SetCompression(compression + 0.1);
    session->SetCompressionRatio(ratio + 0.25);
    const auto sent = m_first.VideoMonitoring->Calls("SetVideoMonitoringCompression");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NEAR(sent[0].Data->GetDouble("Compression", 0), compression + 0.1, 1e-9);
    EXPECT_FALSE(sent[0].Data->Exists("CompressionRatio"));
    EXPECT_NEAR(sent[1].Data->GetDouble("CompressionRatio", 0), ratio + 0.25, 1e-9);
    EXPECT_EQ(sent[1].Data->GetGUID("StreamID", GUID_NULL), session->GetStreamID());
    // The first infinity is a change and brings the count to 3; the second is not. Infinity minus
    // infinity is NaN, so a comparison by difference needs this case checked.
    session->SetCompressionRatio(INFINITY);
    session->SetCompressionRatio(INFINITY);
    EXPECT_EQ(CallCount("SetVideoMonitoringCompression"), 3u);

    const TGUID d1 = CreateNewGUID(), d2 = CreateNewGUID();
    // The detectors count as a set: {d1, d2} and {d2, d1} are the same and give one command.
    // Leaving out d2 is a change and sends the one that remains.
    session->SetMotionInfo({d1, d2});
    session->SetMotionInfo({d2, d1});
    EXPECT_EQ(CallCount("SetMotionInfo"), 1u);
    session->SetMotionInfo({d1});
    const auto motion = m_first.VideoMonitoring->Calls("SetMotionInfo");
    ASSERT_EQ(motion.size(), 2u);
    EXPECT_EQ(motion[1].Data->GetQZData("MotionInfosEnabled")->GetCount(), 1);
    EXPECT_EQ(motion[1].Data->GetGUID("HostID", GUID_NULL), m_comm->GetHostID());

    // A session that never opened stops without a word to the server.
    TCameraServerSession unopened(*m_engine, VariantOf(camera), m_first.ServerID, "Gate");
    // The value is set without being sent, as there is no open stream to change: the count stays
    // at the 3 from above.
    unopened.SetCompression(0.9);
    unopened.StopVideo();
    EXPECT_EQ(CallCount("SetVideoMonitoringCompression"), 3u);
    EXPECT_EQ(CallCount("StopVideoMonitoringTCP"), 0u);
    m_engine->UnsubscribeStream(stream);
}

// Subscribing still returns a stream and creates the camera's item. The failed start shows only in
// the missing session and in one counted reconnect attempt, and no server is asked.
TEST_F(ClientVideoMonitoringTest, UnknownSitesAndCamerasFailTheStart) {
    TReceived received;
    for (bool unknownSite : {true, false}) {
        const TGUID site = unknownSite ? CreateNewGUID() : m_sites->SiteID;
        IQZVideoStreamPtr stream =
            m_engine->SubscribeStream(site, CreateNewGUID(), 0.5, 320, 240, received.Handler(), false, false);
        m_engine->WaitIdle();
        TCameraItemPtr item = m_engine->FindCamera(stream->GetCameraID());
        ASSERT_TRUE(item);
        EXPECT_FALSE(item->Variant(0)->HasSession());
        EXPECT_EQ(item->Variant(0)->GetReconnectAttempts(), 1);
        m_engine->UnsubscribeStream(stream);
    }
    EXPECT_EQ(CallCount("StartVideoMonitoringTCP"), 0u);
}

// The flag is process-wide, so going back to a limit of 0 has to clear it again.
TEST_F(ClientVideoMonitoringTest, BandwidthLimitMinusOneTurnsCompressedResponsesOff) {
    EXPECT_EQ(m_engine->GetBandwidthLimit(), 0);
    EXPECT_FALSE(ClientCompressionDisabled);
    m_engine->SetBandwidthLimit(-1);
    EXPECT_TRUE(ClientCompressionDisabled);
    m_engine->SetBandwidthLimit(0);
    EXPECT_FALSE(ClientCompressionDisabled);
}

// The process-wide engine: audit events reach every server of the primary site.
TEST_F(ClientVideoMonitoringTest, AuditEventsReachEveryServerPastAFailingOne) {
    LogVideoMonitoringFrameExport("Gate", 1000); // no process-wide engine: nothing sent
    // This engine is separate from the fixture's and is the one the logging functions use.
    StartClientVideoMonitoring(m_sites, m_sites->Poster());
    ASSERT_TRUE(GetVideoMonitoring());
    // The first server comes first in the list, so its error happens before the second has its
    // turn. The failing server still records the calls, so both are expected to have two.
    m_first.VideoMonitoring->SetFailLogEvent(true);
    LogVideoMonitoringVideoExported({"Gate", "Yard"}, 1000, 2000, {{"Yard", 1200, 1800}});
    LogVideoMonitoringFrameExport("Gate", 1500);
    StopClientVideoMonitoring();
    EXPECT_FALSE(GetVideoMonitoring());
    LogVideoMonitoringFrameExport("Gate", 1700); // stopped: nothing sent

    // The exports before the start and after the stop would show up here as a third or fourth
    // event.
    for (TestVideoServer* server : {&m_first, &m_second}) {
        const auto events = server->VideoMonitoring->Calls("LogEvent");
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].Data->GetString("EventName", ""), "LiveVideoExported");
        EXPECT_EQ(events[0].Data->GetQZData("CameraNames")->GetStrings(),
                  (std::vector<std::string>{"Gate", "Yard"}));
        EXPECT_EQ(events[0].Data->GetUTCTime("StartTime", 0), 1000);
        EXPECT_EQ(events[0].Data->GetUTCTime("EndTime", 0), 2000);
        // The video the export missed comes after the items every record of its kind has.
        const IQZDataPtr& exported = events[0].Data;
        ASSERT_EQ(exported->GetName(exported->GetCount() - 1), "MissingVideo");
        const IQZDataPtr missing = exported->GetQZData("MissingVideo");
        ASSERT_EQ(missing->GetCount(), 1);
        EXPECT_EQ(missing->GetQZDataByIndex(0)->GetString("CameraName", ""), "Yard");
        EXPECT_EQ(missing->GetQZDataByIndex(0)->GetUTCTime("StartTime", 0), 1200);
        EXPECT_EQ(missing->GetQZDataByIndex(0)->GetUTCTime("EndTime", 0), 1800);
        EXPECT_EQ(events[1].Data->GetString("EventName", ""), "LiveFrameExported");
        EXPECT_EQ(events[1].Data->GetString("CameraName", ""), "Gate");
        EXPECT_EQ(events[1].Data->GetUTCTime("FrameTime", 0), 1500);
    }
}

} // namespace

} // namespace QZClientVideoMonitoring_test
