/*
 * Plays test video into the stream sessions that clients open at a test server. "CreateTCPStream"
 * ties a StreamID to its session, StartVideo gives the stream a player, and the sender threads
 * keep picking the player whose frame is due first. NextFrame takes a frame under m_lock; Complete
 * and the sending run without it, while an entry in m_busy keeps other threads off that stream so
 * its frames leave in order. SendBurst follows the same steps from the caller's thread. m_lock
 * guards the streams, players, busy marks and flags, and m_wake is notified when a change may give
 * a waiting thread something to do.
 */
#include "testserver/QZTestStreams.h"
#include "testserver/QZTestServer.h"

#include <algorithm>
#include <tuple>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptions.h"
#include "testserver/QZTestPaneFrames.h"
#include "testserver/QZTestVideoEncoder.h"
#include "video/core/QZImage.h"
#include "video/core/QZVideoDecoder.h"

namespace {

// Names both the session events and the datagrams; registering and unregistering must use the same
// key.
constexpr const char* kStreamKey = "Stream";
constexpr int32_t kMJPEGLoopLength = 25;
// Limit of the sent-frame list of one player; beyond it the oldest entry goes for each new one.
constexpr size_t kMaxSentKept = 200000;
// Threads that make and send frames: one camera's encoding does not hold the others' frames back.
constexpr int32_t kSenderThreads = 3;

// The bar's left edge in frame index of count, on an even column.
int32_t BarLeft(int32_t index, int32_t count, int32_t width) {
    // Width 640 gives a bar of 80; with 25 pictures, index 12 puts it at 560 * 12 / 24 = 280 and
    // index 24 at 560, touching the right edge. Clearing the lowest bit keeps the edges on whole
    // YUYV pixel pairs, and the lower bound of 1 avoids a division by zero for a single picture.
    const int32_t barWidth = std::max(2, width / 8) & ~1;
    return ((width - barWidth) * index / std::max(1, count - 1)) & ~1;
}

std::vector<TQZTestEncodedFrame> MakeMJPEGFrames(int32_t width, int32_t height, TQZTestPictureTint tint) {
    std::vector<TQZTestEncodedFrame> frames;
    // Must match the width BarLeft works with, or the bar would not end at the right edge.
    const int32_t barWidth = std::max(2, width / 8) & ~1;
    // A tinted bar stays inside the colour range.
    const uint8_t barLuma = tint.IsGrey() ? 220 : 150;
    for (int32_t index = 0; index < kMJPEGLoopLength; ++index) {
        IQZImagePtr image = CreateQZImageBySizeInPixels(4, width, height); // YUYV
        const int32_t left = BarLeft(index, kMJPEGLoopLength, width);
        for (int32_t row = 0; row < height; ++row) {
            uint8_t* line = image->GetPtrOfPixelRow(row);
            for (int32_t x = 0; x < width; ++x) {
                line[2 * x] = (x >= left && x < left + barWidth) ? barLuma : 90;
                // Y0 U Y1 V: even pixels carry U, odd ones V.
                line[2 * x + 1] = (x % 2 == 0) ? tint.U : tint.V;
            }
        }
        // Both flags are set because a JPEG picture decodes without any other.
        frames.push_back({QuorvaneEncodeImage(image, 80), true, true});
    }
    return frames;
}

// True when an H.264 packet holds an IDR slice, or (recoveryPoints) starts a group as a recovery point does:
// with its sequence parameter set.
bool HasKeySlice(const std::vector<uint8_t>& packet, bool recoveryPoints = false) {
    // Looks for the start code 00 00 01 and takes the NAL unit type from the low five bits of the
    // byte after it: 0x65 gives 5, an IDR slice, and 0x67 gives 7, a sequence parameter set.
    // Four-byte start codes end in the same three bytes and are found too. Adding 3 to i, not
    // taking it from the size, keeps packets shorter than four bytes from wrapping around.
    for (size_t i = 0; i + 3 < packet.size(); ++i)
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 &&
            ((packet[i + 3] & 0x1F) == 5 || (recoveryPoints && (packet[i + 3] & 0x1F) == 7)))
            return true;
    return false;
}

// The encoder settings of an H.264 format (QZTestFrameMaker.h), key frames every kQZTestH264GopLength.
qztest::TEncoderOptions H264OptionsOf(TQZTestStreamFormat format) {
    using namespace qztest;
    const bool refresh = format == TQZTestStreamFormat::H264IntraRefresh;
    const bool open = format == TQZTestStreamFormat::H264OpenGOP;
    // The high and open-GOP formats take the default options and plain H264 its own; main,
    // resizing and intra-refresh streams all fall to the main options.
    TEncoderOptions options = format == TQZTestStreamFormat::H264High || open ? X264DefaultOptions()
                              : format == TQZTestStreamFormat::H264           ? X264Options("23")
                                                                              : X264MainOptions();
    if (format == TQZTestStreamFormat::H264Main || format == TQZTestStreamFormat::H264Resize || refresh)
        options.Private.push_back({"tune", "zerolatency"});
    // The x264 strings below spell the key interval out as 40, so a change of kQZTestH264GopLength
    // has to be carried over to them.
    options.GopSize = kQZTestH264GopLength;
    // Every group starts with a key frame the decoder can start from.
    options.Private.push_back({"forced-idr", "1"});
    // Equal keyint and min-keyint with scenecut off hold the groups to one length. With
    // intra-refresh or open-gop a later group need not start with an IDR slice, which is why
    // MakeH264Frames asks HasKeySlice for recovery points there.
    options.Private.push_back(
        {"x264-params", refresh ? "keyint=40:min-keyint=40:scenecut=0:intra-refresh=1:b-pyramid=none:ref=1"
                        : open  ? "keyint=40:min-keyint=40:scenecut=0:open-gop=1"
                                : "keyint=40:min-keyint=40:scenecut=0"});
    return options;
}

// Two groups of pictures, from one encoder; a resizing stream's second group at half the width and height,
// from an encoder of its own.
std::vector<TQZTestEncodedFrame> MakeH264Frames(TQZTestStreamFormat format, int32_t width, int32_t height,
                                                TQZTestPictureTint tint) {
    using namespace qztest;
    const TYUV background = tint.IsGrey() ? kGrey : TYUV{90, tint.U, tint.V};
    const TYUV bar = tint.IsGrey() ? kRed : TYUV{150, tint.U, tint.V};
    // Both sides must divide by 4 so that the halves are still even: 640x480 goes on as 320x240.
    // Any other size is played without the change, as one segment of two groups.
    const bool resize = format == TQZTestStreamFormat::H264Resize && width % 4 == 0 && height % 4 == 0;
    std::vector<TQZTestEncodedFrame> frames;
    for (int32_t segment = 0; segment < (resize ? 2 : 1); ++segment) {
        const int32_t w = segment == 1 ? width / 2 : width;
        const int32_t h = segment == 1 ? height / 2 : height;
        const int32_t barWidth = std::max(2, w / 8) & ~1;
        std::vector<TTestPicture> pictures;
        for (int32_t index = 0; index < (resize ? 1 : 2) * kQZTestH264GopLength; ++index) {
            // The index starts again with each group, so the bar runs from left to right once per
            // group and the loop closes without a jump in its pattern.
            const int32_t left = BarLeft(index % kQZTestH264GopLength, kQZTestH264GopLength, w);
            pictures.push_back(TTestPicture(w, h, background).Fill(left, 0, left + barWidth, h, bar));
        }
        for (const auto& packet : EncodeVideo("libx264", pictures, H264OptionsOf(format)))
            frames.push_back({CustomFrame(0x8002, w, h, packet),
                              HasKeySlice(packet, format == TQZTestStreamFormat::H264IntraRefresh ||
                                                      format == TQZTestStreamFormat::H264OpenGOP),
                              true});
    }
    return frames;
}

// When the n-th frame of a stream whose first frame was captured at `first` is captured.
TUTCTime CaptureTime(TUTCTime first, int32_t fps, int64_t n) {
    // Multiplies before dividing so that rounding does not add up: at 30 frames a second the
    // offsets are 33, 66 and 100 ms, not 99.
    return first + n * 1000 / fps;
}

// When a camera started at `now` sends its first frame: at once, or at the first time of its phase from now
// on.
std::chrono::steady_clock::time_point FirstDue(const TQZTestStreamCamera& camera,
                                               std::chrono::steady_clock::time_point now) {
    // A default-constructed Phase means that none was set.
    if (camera.Phase == std::chrono::steady_clock::time_point{}) return now;
    const auto interval = std::chrono::microseconds(1000000 / std::max(1, camera.Fps));
    // The phase may lie before or after now: step from it by whole intervals to the first at or after now.
    const auto offset = (camera.Phase - now) % interval; // in (-interval, interval), the sign of Phase - now
    // With a 40 ms interval, a phase 30 ms ago leaves -30 and gives now + 10 ms; one 90 ms ahead
    // leaves 10 and gives now + 10 ms as well.
    return offset < offset.zero() ? now + offset + interval : now + offset;
}

} // namespace

// Encodes each combination of format, size and tint once per process and shares the read-only
// result among all players. The lock is held while encoding, so a second caller for the same
// frames waits for them and does not encode them again; callers for other frames wait too.
std::shared_ptr<const std::vector<TQZTestEncodedFrame>>
TestStreamFrames(TQZTestStreamFormat format, int32_t width, int32_t height, TQZTestPictureTint tint) {
    static std::mutex lock;
    static std::map<std::tuple<int, int32_t, int32_t, uint8_t, uint8_t>,
                    std::shared_ptr<const std::vector<TQZTestEncodedFrame>>>
        cache;
    std::lock_guard guard(lock);
    auto& entry = cache[{static_cast<int>(format), width, height, tint.U, tint.V}];
    // If encoding throws, the entry stays null and the next call tries again.
    if (!entry)
        entry = std::make_shared<const std::vector<TQZTestEncodedFrame>>(
            IsTestH264Format(format) ? MakeH264Frames(format, width, height, tint)
                                     : MakeMJPEGFrames(width, height, tint));
    return entry;
}

TQZTestStreams::TQZTestStreams(TQZTestServer& server) : m_server(server) {
    m_server.Comm().RegisterSessionEvents(
        kStreamKey,
        [this](const std::shared_ptr<TQZSession>& session, const IQZDataPtr&, TQZSessionHandlers& handlers) {
            return OnStreamSession(session, handlers);
        },
        nullptr);
    // Started in the constructor's body, when all members the threads use have been built.
    for (int32_t i = 0; i < kSenderThreads; ++i)
        m_senders.emplace_back([this] { SenderLoop(); });
}

// The order counts: no new sessions first, then the flag, then the wake-up, then the joins. A
// sender in the middle of a frame finishes it before it sees the flag.
TQZTestStreams::~TQZTestStreams() {
    m_server.Comm().UnregisterSessionEvents(kStreamKey);
    {
        // Set under the lock, as otherwise a sender could check the flag, miss the notification
        // and then sleep for good.
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& sender : m_senders)
        sender.join();
}

IQZDataPtr TQZTestStreams::OnStreamSession(const std::shared_ptr<TQZSession>& session,
                                           TQZSessionHandlers& handlers) {
    // The handler is kept with the session, so it holds the session weakly; a strong pointer there
    // could keep the session alive through itself.
    std::weak_ptr<TQZSession> weak = session;
    handlers.OnRequest = [this, weak](const IQZRequestPtr& request) { OnRequest(weak, request); };
    return nullptr;
}

void TQZTestStreams::OnRequest(const std::weak_ptr<TQZSession>& session, const IQZRequestPtr& request) {
    const std::string command = request->GetCommand();
    if (command != "CreateTCPStream")
        throw EQZCommunication(QZTestUnknownRequest(Format("Unknown command (%s)", {command})));
    const TGUID streamID = request->GetData()->GetGUID("StreamID", GUID_NULL);
    {
        std::lock_guard guard(m_lock);
        // Counted before the checks, so CreateCount includes refused requests, though not unknown
        // commands.
        ++m_createCount;
        if (m_failCreate) throw EQZCommunication("Cannot create stream");
        if (IsNullGUID(streamID)) throw EQZCommunication("Invalid StreamID");
        // Sessions that are gone are cleared out here, which keeps the map from growing with each
        // reconnect.
        std::erase_if(m_streams, [](const auto& entry) { return entry.second.expired(); });
        // A StreamID used again moves the stream to the new session.
        m_streams[streamID] = session;
    }
    // Sent after the stream is entered, so a client that has the response can be sent frames at
    // once, and outside the lock, so a slow response does not hold up the senders.
    request->SendResponse(CreateQZData());
}

// Gives null both for an unknown stream and for one whose session has gone. It takes m_lock, so
// code already holding it has to look the session up itself, as NextFrame does.
std::shared_ptr<TQZSession> TQZTestStreams::SessionOf(const TGUID& streamID) {
    std::lock_guard guard(m_lock);
    auto it = m_streams.find(streamID);
    return it == m_streams.end() ? nullptr : it->second.lock();
}

bool TQZTestStreams::HasStream(const TGUID& streamID) {
    auto session = SessionOf(streamID);
    return session && session->IsConnected();
}

int32_t TQZTestStreams::CreateCount() {
    std::lock_guard guard(m_lock);
    return m_createCount;
}

void TQZTestStreams::SetFailCreateStream(bool fail) {
    std::lock_guard guard(m_lock);
    m_failCreate = fail;
}

// The session is held by a strong pointer while sending, without the lock. True means only that
// the send call returned without throwing.
bool TQZTestStreams::SendDatagram(const TGUID& streamID, const std::string& name, const IQZDataPtr& data) {
    auto session = SessionOf(streamID);
    if (!session || !session->IsConnected()) return false;
    try {
        session->SendDatagramAsUser(session->UserID(), name, data);
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool TQZTestStreams::SendStreamRecord(const TGUID& streamID, const std::string& streamClass,
                                      const IQZDataPtr& data) {
    IQZDataPtr datagram = CreateQZData();
    datagram->SetString("StreamClass", streamClass);
    datagram->SetQZData("Data", data);
    return SendDatagram(streamID, kStreamKey, datagram);
}

// Only tells the client; the player goes on until StopVideo removes it or its session ends.
bool TQZTestStreams::SendStopCommand(const TGUID& streamID, const TGUID& cameraID) {
    IQZDataPtr command = CreateQZData();
    command->SetString("Command", "StopVideoMonitoringTCP");
    command->SetGUID("CameraID", cameraID);
    return SendStreamRecord(streamID, "VideoMonitoring", command);
}

// A camera without a name plays the shared loop, a named one gets a frame maker of its own. Both
// are prepared before the lock is taken, since encoding under it would stop all other streams.
void TQZTestStreams::StartVideo(const TGUID& streamID, const TQZTestStreamCamera& camera) {
    std::shared_ptr<const std::vector<TQZTestEncodedFrame>> frames;
    std::shared_ptr<TQZTestFrameMaker> maker;
    if (camera.Name.empty())
        frames = TestStreamFrames(camera.Format, camera.Width, camera.Height, camera.Tint);
    else {
        maker = std::make_shared<TQZTestFrameMaker>(camera.Format, camera.Width, camera.Height, camera.Tint,
                                                    camera.Name);
    }
    // Read after the frames are prepared, so the time spent encoding does not make the first frame
    // late.
    const auto now = std::chrono::steady_clock::now();
    const auto due = FirstDue(camera, now);
    // The steady clock has no date, so the wait until the first frame is added to the current UTC
    // time.
    const TUTCTime firstDue =
        GetUTCNow() + std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    const int32_t fps = std::max(1, camera.Fps);
    {
        std::lock_guard guard(m_lock);
        // Finds the old player if the stream is already playing; its FrameNumber, LastImageTime
        // and Sent list live on. After StopVideo the player is a fresh one.
        TPlayer& player = m_players[streamID];
        // A stream started again goes on counting its frames: its next frame is captured when it is due.
        const TUTCTime first = firstDue - CaptureTime(0, fps, player.FrameNumber);
        // Restarting at 25 frames a second with FrameNumber 100 puts first 4000 ms before
        // firstDue, so frame 100 is captured exactly at firstDue.
        if (maker) maker->SetFrameTimes([first, fps](int64_t n) { return CaptureTime(first, fps, n); });
        player.Camera = camera;
        player.Frames = std::move(frames);
        player.Maker = std::move(maker);
        // Back to the start of the loop, so that the new run opens with its first frame.
        player.Next = 0;
        player.Due = due;
        player.FirstImageTime = first;
    }
    // A sender may be asleep until a later frame of another stream; it has to look again.
    m_wake.notify_all();
}

// The list of sent frames goes with the player, so read SentFrames before stopping. A frame
// already taken by a sender still goes out.
void TQZTestStreams::StopVideo(const TGUID& streamID) {
    std::lock_guard guard(m_lock);
    m_players.erase(streamID);
}

bool TQZTestStreams::IsPlaying(const TGUID& streamID) {
    std::lock_guard guard(m_lock);
    return m_players.count(streamID) > 0;
}

std::vector<TQZTestSentFrame> TQZTestStreams::SentFrames(const TGUID& streamID) {
    std::lock_guard guard(m_lock);
    auto it = m_players.find(streamID);
    return it == m_players.end() ? std::vector<TQZTestSentFrame>{} : it->second.Sent;
}

// Cuts the socket underneath the session and leaves stream and player entered. The player is
// dropped when NextFrame next finds the session not connected.
void TQZTestStreams::CutStream(const TGUID& streamID) {
    if (auto session = SessionOf(streamID))
        if (IQZTCPPtr bundle = session->CurrentBundle())
            if (IQZTCPConnectionPtr tcp = bundle->GetConnection()) tcp->Socket()->Disconnect();
}

// Holds m_lock except while waiting and while a frame is made and sent. The choice is made afresh
// after each wait, as players may have come or gone meanwhile.
void TQZTestStreams::SenderLoop() {
    SetCurrentThreadName("TQZTestStreams.Sender");
    std::unique_lock guard(m_lock);
    while (!m_stopping) {
        // The stream whose frame is due first, among those nobody is making or sending a frame of.
        auto next = std::chrono::steady_clock::time_point::max();
        const auto now = std::chrono::steady_clock::now();
        auto chosen = m_players.end();
        for (auto it = m_players.begin(); it != m_players.end(); ++it) {
            if (m_busy.count(it->first)) continue;
            // The strict comparison passes over a player whose Due is the maximum, such as a
            // BurstsOnly one after its frame.
            if (it->second.Due < next) {
                next = it->second.Due;
                chosen = it;
            }
        }
        // With nothing to wait for, the thread sleeps until notified; otherwise until the earliest
        // due time or an earlier notification.
        if (chosen == m_players.end() || next > now) {
            if (next == std::chrono::steady_clock::time_point::max())
                m_wake.wait(guard);
            else
                m_wake.wait_until(guard, next);
            continue;
        }
        // Copied because the player may be erased in NextFrame or, once the lock is released, by
        // StopVideo.
        const TGUID streamID = chosen->first;
        std::shared_ptr<TQZSession> session;
        TOutgoing outgoing = NextFrame(streamID, chosen->second, session);
        if (!outgoing.Datagram) continue;
        // Marked before unlocking; otherwise another sender could take the stream's next frame and
        // overtake this one.
        m_busy.insert(streamID);
        guard.unlock();
        if (Complete(outgoing)) SendStreamDatagram(session, outgoing.Datagram);
        guard.lock();
        m_busy.erase(streamID);
        // The stream can be chosen again, and a SendBurst may be waiting for it.
        m_wake.notify_all();
    }
}

// Takes the player's next frame and moves its number, loop position and due time on; the caller
// holds m_lock. If the session has ended the player is erased, so an empty Datagram tells the
// caller that its reference to the player is no longer valid.
TQZTestStreams::TOutgoing TQZTestStreams::NextFrame(const TGUID& streamID, TPlayer& player,
                                                    std::shared_ptr<TQZSession>& session) {
    TOutgoing outgoing;
    const auto due = player.Due;
    const int32_t frameNumber = player.FrameNumber++;
    // What SentFrames reports as the index: the running number for a maker's frame, the place in
    // the loop for a shared one.
    int32_t index = frameNumber;
    const TQZTestEncodedFrame* encoded = nullptr;
    if (!player.Maker) {
        encoded = &(*player.Frames)[player.Next];
        index = player.Next;
        player.Next = (player.Next + 1) % static_cast<int32_t>(player.Frames->size());
    }
    // The next due time builds on the last one, not on the present, so a sender that falls behind
    // catches up and the average rate holds.
    if (player.Camera.BurstsOnly)
        player.Due = std::chrono::steady_clock::time_point::max();
    else
        player.Due += std::chrono::microseconds(1000000 / std::max(1, player.Camera.Fps));
    // The camera's clock, not the sender's: a frame sent late still carries the time its picture shows.
    const TUTCTime imageTime =
        std::max(CaptureTime(player.FirstImageTime, std::max(1, player.Camera.Fps), frameNumber),
                 player.LastImageTime + 1);
    // Keeps image times strictly rising. A burst runs ahead of the clock, so a restart after it
    // can put the next capture time before the last one sent; such a frame then gets the last time
    // plus 1 ms.
    player.LastImageTime = imageTime;

    IQZDataPtr record;
    // Called with m_lock held, as MotionInfos is below, so neither function may call back into
    // this object's locking methods. A loss frame uses up its frame number and loop position like
    // any other.
    if (player.Camera.LossOfSignal && player.Camera.LossOfSignal(frameNumber)) {
        record = MakeTestLossFrameRecord(player.Camera.SiteID, player.Camera.CameraID, imageTime, false);
    } else {
        record = CreateQZData();
        record->SetGUID("SiteID", player.Camera.SiteID);
        record->SetGUID("CameraID", player.Camera.CameraID);
        record->SetString("FrameType", "Image");
        record->SetUTCTime("ImageTime", imageTime);
        if (encoded) {
            record->SetBoolean("KeyFrame", encoded->KeyFrame);
            record->SetBoolean("ReferenceFrame", encoded->ReferenceFrame);
            record->SetRawData("Frame", encoded->Frame);
        } else {
            // The picture shows the image time: it is made outside the lock, just before the frame leaves.
            outgoing.Maker = player.Maker;
        }
    }
    if (player.Camera.MotionInfos) {
        outgoing.MotionInfos = player.Camera.MotionInfos(frameNumber);
        outgoing.HasMotionInfos = true;
        // After the frame, as the record always had it.
        if (!outgoing.Maker) record->SetQZData("MotionInfos", outgoing.MotionInfos);
    }
    // Looked up here because SessionOf would lock m_lock again.
    session = [&]() -> std::shared_ptr<TQZSession> {
        auto it = m_streams.find(streamID);
        return it == m_streams.end() ? nullptr : it->second.lock();
    }();
    if (!session || !session->IsConnected()) {
        // The stream has ended: nothing more to play.
        m_players.erase(streamID);
        return {};
    }
    if (player.Sent.size() >= kMaxSentKept) player.Sent.erase(player.Sent.begin());
    // Entered when the frame is taken, before it is made and sent, so it also stands for a frame
    // whose making then fails.
    player.Sent.push_back({imageTime, index, std::chrono::steady_clock::now(), due});
    outgoing.Datagram = CreateQZData();
    outgoing.Datagram->SetString("StreamClass", "Video");
    outgoing.Datagram->SetQZData("Data", record);
    // Complete puts the picture in through this pointer after the record has gone into the
    // datagram, so the two must remain one object.
    outgoing.Record = record;
    outgoing.ImageTime = imageTime;
    outgoing.FrameNumber = frameNumber;
    return outgoing;
}

// Runs without m_lock since making a picture takes time; the busy mark keeps two threads from
// using one stream's maker at once. When it throws, this frame is left out and the stream plays
// on.
bool TQZTestStreams::Complete(TOutgoing& outgoing) {
    if (!outgoing.Maker) return true;
    try {
        const TQZTestEncodedFrame frame = outgoing.Maker->Make(outgoing.ImageTime, outgoing.FrameNumber);
        outgoing.Record->SetBoolean("KeyFrame", frame.KeyFrame);
        outgoing.Record->SetBoolean("ReferenceFrame", frame.ReferenceFrame);
        outgoing.Record->SetRawData("Frame", frame.Frame);
        if (outgoing.HasMotionInfos) outgoing.Record->SetQZData("MotionInfos", outgoing.MotionInfos);
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// Exceptions end here: one that escaped a sender thread would end the whole program.
void TQZTestStreams::SendStreamDatagram(const std::shared_ptr<TQZSession>& session,
                                        const IQZDataPtr& datagram) {
    try {
        session->SendDatagramAsUser(session->UserID(), kStreamKey, datagram);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Sends count frames at once from the calling thread, ahead of their due times. Returns false when
// nothing plays on the stream, its session has ended or the object is being destroyed; a count of
// 0 sends nothing and returns true.
bool TQZTestStreams::SendBurst(const TGUID& streamID, int32_t count) {
    std::shared_ptr<TQZSession> session;
    std::vector<TOutgoing> burst;
    {
        std::unique_lock guard(m_lock);
        // A frame of the stream on its way waits to be out first: the burst follows it.
        m_wake.wait(guard, [&] { return m_stopping || !m_busy.count(streamID); });
        // Looked up only after the wait, during which StopVideo may have erased the player.
        auto it = m_players.find(streamID);
        if (m_stopping || it == m_players.end()) return false;
        // The frames are taken in order under the lock; the senders leave the stream alone until they are
        // out, and the camera's rate goes on from where it was.
        const auto due = it->second.Due;
        for (int32_t i = 0; i < count; ++i) {
            TOutgoing outgoing = NextFrame(streamID, it->second, session);
            // The player is gone by now, so it must not be touched again; frames already taken for
            // the burst are dropped.
            if (!outgoing.Datagram) return false;
            burst.push_back(std::move(outgoing));
        }
        // Undoes the steps NextFrame made in the due time, or the stream would pause for count
        // intervals after the burst.
        it->second.Due = due;
        m_busy.insert(streamID);
    }
    for (TOutgoing& outgoing : burst)
        if (Complete(outgoing)) SendStreamDatagram(session, outgoing.Datagram);
    {
        // Both steps are needed: the senders skip the stream while it is marked, and one of them
        // may be asleep although its frame is due.
        std::lock_guard guard(m_lock);
        m_busy.erase(streamID);
    }
    m_wake.notify_all();
    return true;
}
