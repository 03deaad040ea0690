/*
 * Checks when a test server's video stream sends its frames, given a camera whose phase fixes the
 * grid its due times lie on. The fixture runs server, stream side and logged-in client in one
 * process. Each case creates a stream through a client session, starts video on it directly at the
 * server's stream side, and then compares the recorded send and due times with the phase.
 */
#include "testserver/QZTestStreams.h"

#include <gtest/gtest.h>

#include <chrono>

#include "comm/QZCommunication.h"
#include "foundation/QZLib.h"
#include "tests/comm/CommTestUtils.h"

namespace QZTestStreams_test {
namespace {

using TSteady = std::chrono::steady_clock;

// A test server's stream side and one client session on it per stream.
class TestStreamsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        TQZTestServerOptions options;
        options.Port = 0;
        options.AdminPassword = "secret";
        m_server = std::make_unique<TQZTestServer>(options);
        // The stream side is attached before the server starts, so it is in place for the first
        // client request.
        m_streams = std::make_unique<TQZTestStreams>(*m_server);
        m_server->Start();
        m_connection =
            m_client.CreateConnection(TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", m_server->Port())});
        m_connection->Connect();
        m_login = m_connection->Login("admin", QZPasswordDigest("secret"));
    }
    // Taken down from the client inwards: sessions, login and connection go while the server still
    // runs, and the stream side, built on the server, goes before it.
    void TearDown() override {
        m_sessions.clear();
        m_login.reset();
        m_connection.reset();
        m_server->Stop();
        m_streams.reset();
        m_server.reset();
    }

    // A stream the server knows, on a session of its own.
    TGUID OpenStream() {
        m_sessions.push_back(m_login->CreateSession("Stream", "Phase stream", nullptr, {}));
        // The client picks the ID and sends it along; StartVideo and SentFrames then address the
        // stream by the same ID. The session stays in m_sessions until TearDown.
        const TGUID streamID = CreateNewGUID();
        IQZDataPtr create = CreateQZData();
        create->SetGUID("StreamID", streamID);
        m_sessions.back()->SendRequest("CreateTCPStream", create, 10);
        return streamID;
    }
    TQZTestStreamCamera Camera(TSteady::time_point phase) {
        TQZTestStreamCamera camera;
        camera.CameraID = CreateNewGUID();
        camera.Fps = 25;
        camera.Phase = phase;
        return camera;
    }

    std::unique_ptr<TQZTestServer> m_server;
    std::unique_ptr<TQZTestStreams> m_streams;
    TQZCommunicationSystem m_client;
    TQZConnectionPtr m_connection;
    IQZLoginPtr m_login;
    std::vector<IQZSessionPtr> m_sessions;
};

TEST_F(TestStreamsTest, ACameraWithAPhaseSendsNoFrameBeforeItsPhaseComesRound) {
    using std::chrono::milliseconds;
    struct TCase {
        const char* what;
        milliseconds phaseFromStart; // the camera's phase against the time StartVideo is called
        // The first grid point after the start. With a phase of 110 ms it is 110 - 2 * 40 = 30;
        // with -1015 ms it is -1015 + 26 * 40 = 25.
        milliseconds firstDueFromStart;
    };
    // 25 fps: 40 ms apart. The bounds are lower bounds only: a busy machine sends late, never early.
    for (const TCase& c : {TCase{"phase ahead", milliseconds(30), milliseconds(30)},
                           TCase{"phase two intervals ahead", milliseconds(110), milliseconds(30)},
                           TCase{"phase behind", milliseconds(-15), milliseconds(25)},
                           TCase{"phase far behind", milliseconds(-1015), milliseconds(25)}}) {
        SCOPED_TRACE(c.what);
        const TGUID streamID = OpenStream();
        // Taken before StartVideo, so a delay in the call can only make frames later and the lower
        // bounds still hold.
        const TSteady::time_point start = TSteady::now();
        const TSteady::time_point phase = start + c.phaseFromStart;
        m_streams->StartVideo(streamID, Camera(phase));
        ASSERT_TRUE(qztest::WaitUntil([&] { return m_streams->SentFrames(streamID).size() >= 3; }));
        // A copy, so the frames checked stay the same while the stream goes on sending.
        const auto sent = m_streams->SentFrames(streamID);
        const auto ms = [](TSteady::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(ms(sent[i].SendTime - start), ms(c.firstDueFromStart + milliseconds(40) * int(i)));
            // A due time lies a whole number of intervals from the phase, before or after it: -80
            // ms leaves remainder zero just as 80 ms does.
            EXPECT_EQ((sent[i].Due - phase) % std::chrono::microseconds(40000), TSteady::duration::zero())
                << "due " << ms(sent[i].Due - phase) << " ms after the phase";
        }
        m_streams->StopVideo(streamID);
    }
}

} // namespace
} // namespace QZTestStreams_test
