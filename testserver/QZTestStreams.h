#pragma once
// Live streams of the test server: sessions of key "Stream", whose "CreateTCPStream" {StreamID} makes a
// stream, and senders that play a camera's frames on a stream as "Stream" datagrams of class "Video" at the
// camera's rate, keeping each frame's send time. A frame carries the time it was captured at, on the camera's
// own clock (the time it was due at), however late a busy server sends it. A camera with a name shows the
// test pattern with its name, the frame's own time and its number, each frame made as it leaves
// (QZTestFrameMaker.h), a picture an encoder is fed ahead drawn for its own frame's time; a camera without
// one plays a ready-made loop of the plain picture. Frames are own-format MJPEG (every frame a key frame) or
// H.264 behind the custom "FRM" header (a key frame, then more than 32 reference frames).
// Knobs: cut a stream's socket, refuse "CreateTCPStream", send any datagram or a server stop command.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/QZSession.h"
#include "foundation/QZGuid.h"
#include "foundation/QZGuidArray.h"
#include "foundation/QZMem.h"
#include "foundation/UTCTime.h"
#include "testserver/QZTestFrameMaker.h"
#include "testserver/QZTestPattern.h"
#include "testserver/QZTestServer.h"

// The ready-made frames of the plain picture that a camera without a name plays in a loop (made once per
// format, size and tint, then shared): a bright bar moving over a grey picture, or over a picture of the
// tint's hue (the bar in that hue too). H.264 gives two groups of pictures, MJPEG 25 frames. Fixtures and
// benchmarks that need many frames cheaply take them from here too.
std::shared_ptr<const std::vector<TQZTestEncodedFrame>>
TestStreamFrames(TQZTestStreamFormat format, int32_t width, int32_t height, TQZTestPictureTint tint = {});

struct TQZTestStreamCamera {
    TGUID SiteID{};
    TGUID CameraID{};
    TQZTestStreamFormat Format = TQZTestStreamFormat::OwnMJPEG;
    int32_t Width = 320;
    int32_t Height = 240;
    int32_t Fps = 25;
    TQZTestPictureTint Tint;
    // The "MotionInfos" tree of the n-th frame sent on a stream (counted from 0); nothing when unset.
    std::function<IQZDataPtr(int32_t frameNumber)> MotionInfos;
    // The frames (numbered as for MotionInfos) that go out as loss-of-signal records of the camera instead of
    // pictures (the camera lost its signal); none when unset.
    std::function<bool(int32_t frameNumber)> LossOfSignal;
    // Only the first frame goes out at the start; later ones only through TQZTestStreams::SendBurst.
    bool BurstsOnly = false;
    // The name the test pattern shows; empty: the camera plays the ready-made loop (TestStreamFrames),
    // cheap enough for the many cameras of a benchmark.
    std::string Name;
    // A time one of the camera's frames is due at: its frames are due at this time plus whole frame
    // intervals, the first of them at or after the start, as a real camera's clock runs whenever it is
    // watched. Unset (the epoch): the first frame is due at the start. Many cameras started together and
    // given phases spread over the frame interval send their frames spread over it, not in bursts.
    std::chrono::steady_clock::time_point Phase{};
};

// One frame as sent: its image time (its capture time: unique and increasing per stream, the stream's start
// plus its number of frame intervals), its index in the camera's loop (for a
// camera with a name, its number in the stream: the counter its picture shows) and when it was taken to leave
// (a named camera's picture is made after that, in a millisecond or two).
struct TQZTestSentFrame {
    TUTCTime ImageTime = 0;
    int32_t Index = 0;
    std::chrono::steady_clock::time_point SendTime;
    // When it was due: SendTime less this is how late a busy server sent it.
    std::chrono::steady_clock::time_point Due;
};

class TQZTestStreams {
  public:
    // Files the "Stream" session key with the server.
    explicit TQZTestStreams(TQZTestServer& server);
    ~TQZTestStreams();
    TQZTestStreams(const TQZTestStreams&) = delete;
    TQZTestStreams& operator=(const TQZTestStreams&) = delete;

    // Streams made by "CreateTCPStream" whose session is still there.
    bool HasStream(const TGUID& streamID);
    int32_t CreateCount();
    // "CreateTCPStream" is answered with an error.
    void SetFailCreateStream(bool fail);

    // Sends one datagram on the stream's session; false when the stream has no session.
    bool SendDatagram(const TGUID& streamID, const std::string& name, const IQZDataPtr& data);
    // A "Stream" datagram {StreamClass, Data}.
    bool SendStreamRecord(const TGUID& streamID, const std::string& streamClass, const IQZDataPtr& data);
    // The server's stop command for the camera on the stream (class "VideoMonitoring").
    bool SendStopCommand(const TGUID& streamID, const TGUID& cameraID);

    // Plays the camera's frames on the stream from its first frame; until StopVideo or the stream's end.
    void StartVideo(const TGUID& streamID, const TQZTestStreamCamera& camera);
    void StopVideo(const TGUID& streamID);
    bool IsPlaying(const TGUID& streamID);
    std::vector<TQZTestSentFrame> SentFrames(const TGUID& streamID);

    // Ends the socket of the stream's session (the server side of a lost stream).
    void CutStream(const TGUID& streamID);
    // Sends the stream's next count frames at once, back to back (a burst that arrives faster than a receiver
    // takes it); the camera's rate goes on afterwards. False when the stream does not play.
    bool SendBurst(const TGUID& streamID, int32_t count);

  private:
    struct TGUIDLess {
        bool operator()(const TGUID& a, const TGUID& b) const { return CompareGUID(a, b) < 0; }
    };
    struct TPlayer {
        TQZTestStreamCamera Camera;
        std::shared_ptr<const std::vector<TQZTestEncodedFrame>> Frames;
        // A camera with a name: its frames are made as they leave.
        std::shared_ptr<TQZTestFrameMaker> Maker;
        int32_t Next = 0;
        std::chrono::steady_clock::time_point Due;
        // The capture time of the stream's first frame: frame n is captured n frame intervals later.
        TUTCTime FirstImageTime = 0;
        TUTCTime LastImageTime = 0;
        int32_t FrameNumber = 0;
        std::vector<TQZTestSentFrame> Sent;
    };
    // A frame taken from a player under the lock; its picture, when the player makes it, is made and added
    // outside the lock (Complete), then it leaves.
    struct TOutgoing {
        IQZDataPtr Datagram;
        IQZDataPtr Record;
        std::shared_ptr<TQZTestFrameMaker> Maker; // nil: the record is complete
        TUTCTime ImageTime = 0;
        int32_t FrameNumber = 0;
        IQZDataPtr MotionInfos;
        bool HasMotionInfos = false;
    };
    IQZDataPtr OnStreamSession(const std::shared_ptr<TQZSession>& session, TQZSessionHandlers& handlers);
    void OnRequest(const std::weak_ptr<TQZSession>& session, const IQZRequestPtr& request);
    std::shared_ptr<TQZSession> SessionOf(const TGUID& streamID);
    void SenderLoop();
    // Under the lock: the player's next frame and the session it goes on; no datagram when the stream has
    // ended (the player is gone then).
    TOutgoing NextFrame(const TGUID& streamID, TPlayer& player, std::shared_ptr<TQZSession>& session);
    // Outside the lock: makes the frame's picture when it has none yet; false when it could not be made.
    static bool Complete(TOutgoing& outgoing);
    static void SendStreamDatagram(const std::shared_ptr<TQZSession>& session, const IQZDataPtr& datagram);

    TQZTestServer& m_server;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_failCreate = false;
    int32_t m_createCount = 0;
    std::map<TGUID, std::weak_ptr<TQZSession>, TGUIDLess> m_streams;
    std::map<TGUID, TPlayer, TGUIDLess> m_players;
    // Streams with a frame being made or sent outside the lock: nobody else takes their next frame meanwhile,
    // so a stream's frames are made and leave in order.
    std::set<TGUID, TGUIDLess> m_busy;
    std::vector<std::thread> m_senders;
};
