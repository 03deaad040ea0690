/*
 * Takes camera records from the connection, turns them into frames and hands those to the
 * subscribers of each camera. OnStreamData finds the variant by stream ID and queues the record on
 * that variant's reader thread; OnRead builds the frame there, and NotifyVideoRead updates the
 * replay state and calls the handlers. Subscribing, unsubscribing and recalculations run in order
 * on one process thread, while lost connections are retried in rounds on a reconnect thread.
 * Replay state, session and subscriber lists are guarded by the variant's m_lock, which must be
 * recursive. Where locks nest, m_camerasLock is taken before a variant's lock, and variant 1's
 * before variant 0's.
 */
#include "video/core/QZVideoMonitoring.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"

namespace {

// Longest wait in milliseconds between a record's arrival and its reading; OnRead does not deliver
// an image that waited longer.
constexpr uint32_t kMaxFrameDelayMs = 2200;
// A frame whose image time lies further back than this many milliseconds is marked late, and
// streams that skip late frames do not get it.
constexpr int64_t kLateMs = 1200;
constexpr int32_t kReaderQueueBound = 200; // records are queued while at most this many wait: 201 in all
// ... and while the records waiting hold at most this many bytes.
constexpr int64_t kReaderQueueByteBound = 16 * 1024 * 1024;
// Age in milliseconds of the oldest waiting record above which a drop is also reported through
// ReaderQueueStalled.
constexpr uint32_t kStalledQueueMs = 90000;
constexpr uint32_t kRebalanceIntervalMs = 3000;
constexpr uint32_t kFirstFramesMs = 3000;
constexpr int32_t kFirstFramesSpeed = 300000;
// Bounds the memory held by m_gop. The chain itself may be longer, which is why m_lastReference is
// kept beside it.
constexpr size_t kMaxGop = 32;
// Changes up to this size are not sent to the session, so tiny shifts of an average cause no
// traffic.
constexpr double kCompressionEpsilon = 0.005;
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// True when a and b differ by more than the compression step (two infinite values count as equal).
bool Differs(double a, double b) {
    // Subtracting two equal infinities gives NaN, which the test below would report as a
    // difference. An unlimited bandwidth factor would then be sent again at each rebalance.
    if (std::isinf(a) && std::isinf(b) && (a > 0) == (b > 0)) return false;
    // Written as a negated "within" test so that NaN counts as different. For example 0.750
    // against 0.753 is no change, while 0.75 against 0.76 is one.
    return !(std::fabs(a - b) <= kCompressionEpsilon);
}

// Inserts after the last element whose priority is greater than or equal to the stream's own.
void InsertByPriority(std::vector<IQZVideoStreamPtr>& list, const IQZVideoStreamPtr& stream) {
    // The list runs from high to low priority, with equal ones in order of arrival. Into 255, 255,
    // 0 a new 255 goes third; with no element of at least its own priority the stream goes to the
    // front. NotifyVideoRead walks the list from the back, so its order decides who is served
    // before whom.
    auto at = list.begin();
    for (auto it = list.begin(); it != list.end(); ++it)
        if ((*it)->GetPriority() >= stream->GetPriority()) at = it + 1;
    list.insert(at, stream);
}

void Erase(std::vector<IQZVideoStreamPtr>& list, const IQZVideoStreamPtr& stream) {
    list.erase(std::remove(list.begin(), list.end(), stream), list.end());
}

} // namespace

// ---- Queue workers ----

// A named queue worker without timeout running queued calls in order; a failing call is logged.
class TQZVideoMonitoring::TCallThread final : public TQZEventThread {
  public:
    explicit TCallThread(const std::string& name) : TQZEventThread(name, kInfinite) {}
    // Shut down here, while the overrides of this class still exist: after this destructor a
    // virtual call would no longer reach ProcessEvent and FreeEvent.
    ~TCallThread() override { Shutdown(); }
    // The call is moved to the heap because the queue carries plain pointers; FreeEvent deletes
    // it.
    void Post(std::function<void()> call) { PostEvent(new std::function<void()>(std::move(call))); }

  protected:
    void ProcessEvent(void* event) override { (*static_cast<std::function<void()>*>(event))(); }
    void FreeEvent(void* event) override { delete static_cast<std::function<void()>*>(event); }
};

// The reader of one stream variant: a queue worker with its own lock and condition. (The foundation's events
// share one lock and wake every waiting thread; with a reader per camera stream that would wake them all for
// every record.) It knows the arrival ticks of the records still waiting, for the queue's bound and the
// oldest record's age. Records still queued when it goes are dropped.
class TCameraSubItem::TReaderThread {
  public:
    explicit TReaderThread(std::string name) : m_name(std::move(name)), m_thread([this] { Run(); }) {}
    // Waits for the call in progress and drops what is still queued. It must not run on the
    // reader's own thread, as a thread cannot join itself.
    ~TReaderThread() {
        {
            // The flag is set under the lock so that the reader cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }
    TReaderThread(const TReaderThread&) = delete;
    TReaderThread& operator=(const TReaderThread&) = delete;

    void Post(uint32_t tick, std::function<void()> call, int64_t bytes = 0) {
        bool wasEmpty;
        {
            std::lock_guard guard(m_lock);
            wasEmpty = m_queue.empty();
            m_queue.push_back({tick, std::move(call), bytes});
            // Kept in step with the queue under the same lock: Run takes off the same amount when
            // it removes the record, so the sum covers waiting records and not the one being
            // handled.
            m_bytes += bytes;
        }
        // The reader waits only on an empty queue: a record queued behind others needs no signal.
        if (wasEmpty) m_ready.notify_one();
    }
    int32_t Waiting() {
        std::lock_guard guard(m_lock);
        return static_cast<int32_t>(m_queue.size());
    }
    int64_t WaitingBytes() {
        std::lock_guard guard(m_lock);
        return m_bytes;
    }
    // Returns false and leaves tick untouched when nothing waits. The front is the oldest record
    // because Post appends at the back.
    bool Oldest(uint32_t& tick) {
        std::lock_guard guard(m_lock);
        if (m_queue.empty()) return false;
        tick = m_queue.front().Tick;
        return true;
    }

  private:
    void Run() {
        SetCurrentThreadName(m_name);
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock guard(m_lock);
                m_ready.wait(guard, [this] { return m_stop || !m_queue.empty(); });
                // Tested before the queue is looked at, so a stop wins over waiting records and
                // they are dropped with the queue.
                if (m_stop) return;
                // The call is moved out and run after the lock is released, so records can be
                // queued while a frame is being handled. It is destroyed at the end of the turn,
                // on this thread, together with the camera reference it may hold.
                call = std::move(m_queue.front().Call);
                m_bytes -= m_queue.front().Bytes;
                m_queue.pop_front();
            }
            // An exception leaving the thread function would end the process, so a failing record
            // is logged and the next one is taken.
            try {
                call();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }

    std::string m_name;
    std::mutex m_lock;
    std::condition_variable m_ready;
    struct TQueued {
        uint32_t Tick;
        std::function<void()> Call;
        int64_t Bytes; // of the record's data
    };
    std::deque<TQueued> m_queue;
    int64_t m_bytes = 0; // under m_lock
    bool m_stop = false;
    std::thread m_thread; // last: starts once everything above is made
};

// Lost streams are tried again in rounds of one second.
class TQZVideoMonitoring::TReconnectThread final : public TQZThread {
  public:
    TReconnectThread(TQZVideoMonitoring& engine, TQZWaitClockPtr clock)
        : m_engine(engine), m_clock(std::move(clock)),
          m_newEntry(TQZInterfacedEvent::Create(false, false, m_clock)),
          m_stop(TQZInterfacedEvent::Create(true, false, m_clock)) {}
    void Signal() { m_newEntry->SetEvent(); }
    void StopThread() {
        Terminate();
        m_stop->SetEvent();
    }

  protected:
    void Execute() override {
        SetCurrentThreadName("TQZVideoMonitoring.TReconnectThread");
        while (!Terminated()) {
            try {
                IEventPtr signalled;
                WaitForMultipleEvents({m_newEntry, m_stop}, kInfinite, false, signalled, m_clock);
                if (signalled == m_stop || Terminated()) return;
                // The pause waits on the stop event instead of sleeping, so StopThread ends it at
                // once. Entries put back by ReconnectRound signal m_newEntry again, which gives
                // one round a second for as long as variants are waiting.
                if (m_stop->WaitFor(1000) == wrSignaled) return;
                m_engine.ReconnectRound();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }

  private:
    TQZVideoMonitoring& m_engine;
    TQZWaitClockPtr m_clock;
    IEventPtr m_newEntry;
    IEventPtr m_stop;
};

// ---- Subscriber streams ----

TQZVideoStream::TQZVideoStream(const TGUID& siteID, const TGUID& cameraID, double compressionRatio,
                               int32_t targetWidth, int32_t targetHeight, TQZVideoFrameHandler onFrame,
                               uint8_t variant, uint8_t priority, bool skipLate)
    : m_siteID(siteID), m_cameraID(cameraID), m_compressionRatio(compressionRatio),
      m_targetWidth(targetWidth), m_targetHeight(targetHeight), m_onFrame(std::move(onFrame)),
      m_skipLate(skipLate), m_priority(priority), m_variant(variant > 1 ? 1 : variant) {}

std::string TQZVideoStream::GetCameraName() {
    std::lock_guard guard(m_nameLock);
    return m_cameraName;
}

void TQZVideoStream::SetCameraName(const std::string& name) {
    std::lock_guard guard(m_nameLock);
    m_cameraName = name;
}

std::vector<TGUID> TQZVideoStream::GetDetectorIDs() {
    // The call thread reads them while the engine's caller changes them.
    std::lock_guard guard(m_lock);
    return m_detectorIDs;
}

TQZVideoFrameHandler TQZVideoStream::GetOnFrame() {
    std::lock_guard guard(m_lock);
    return m_onFrame;
}

// ---- Camera sessions ----

TCameraSession::TCameraSession(TQZVideoMonitoring& engine, const TCameraSubItemPtr& variant,
                               const std::string& cameraName)
    : m_engine(engine), m_variant(variant) {
    if (!cameraName.empty() && variant) variant->Camera().SetCameraName(cameraName);
}

void TCameraSession::Open() {
    // A fresh ID for each opening keeps messages that still carry the ID of an earlier connection
    // from finding this variant.
    SetSessionID(CreateNewGUID());
}

void TCameraSession::Close() {
    // A failing StopVideo must not keep the ID registered, so the error is logged and the ID is
    // cleared afterwards in either case.
    try {
        StopVideo();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    SetSessionID(GUID_NULL);
}

void TCameraSession::SetSessionID(const TGUID& id) {
    // Held over the whole exchange, so FindSession sees the table before or after the change but
    // not halfway. The old ID is removed before the new one is entered; a null ID is not entered,
    // which makes SetSessionID(GUID_NULL) a plain removal.
    std::lock_guard guard(m_engine.m_sessionsLock);
    TGUID old;
    {
        std::lock_guard idGuard(m_idLock);
        old = m_streamID;
        m_streamID = id;
    }
    if (!IsNullGUID(old)) m_engine.m_sessions.erase(old);
    if (!IsNullGUID(id)) m_engine.m_sessions[id] = m_variant;
}

TGUID TCameraSession::GetStreamID() {
    std::lock_guard guard(m_idLock);
    return m_streamID;
}

// ---- Camera entries and stream variants ----

TCameraItem::TCameraItem(TQZVideoMonitoring& engine, const TGUID& siteID, const TGUID& cameraID,
                         bool hasSecondary, double bandwidthFactor)
    : m_engine(engine), m_siteID(siteID), m_cameraID(cameraID), m_hasSecondary(hasSecondary),
      m_variant0(*this, 0, bandwidthFactor), m_variant1(*this, 1, bandwidthFactor) {}

std::string TCameraItem::GetCameraName() const {
    std::lock_guard guard(m_nameLock);
    return m_cameraName;
}

void TCameraItem::SetCameraName(const std::string& name) {
    std::lock_guard guard(m_nameLock);
    m_cameraName = name;
}

TCameraSubItemPtr TCameraItem::Variant(uint8_t variant) {
    // The pointer shares ownership of the whole camera while pointing at one of its members, so
    // holding a variant keeps the camera and its other variant alive. It needs a camera already
    // owned by a shared pointer and therefore cannot be called from the constructor.
    return TCameraSubItemPtr(shared_from_this(), variant == 0 ? &m_variant0 : &m_variant1);
}

void TCameraItem::Stop() {
    m_variant0.Stop();
    m_variant1.Stop();
}

TCameraSubItem::TCameraSubItem(TCameraItem& camera, uint8_t variant, double bandwidthFactor)
    : m_camera(camera), m_variant(variant), m_bandwidthFactor(bandwidthFactor),
      m_speedMeter(10000, camera.Engine().m_clock.TickCount),
      m_lastFrameTick(camera.Engine().Now() + kFirstFramesMs) {}

TCameraSubItem::~TCameraSubItem() {
    // The reader goes before the members that its calls use.
    FreeReader();
    std::lock_guard guard(m_lock);
    m_ownStreams.clear();
    m_allStreams.clear();
    ClearReplayState();
}

TQZVideoMonitoring& TCameraSubItem::Engine() const {
    return m_camera.Engine();
}
TGUID TCameraSubItem::GetSiteID() const {
    return m_camera.GetSiteID();
}
TGUID TCameraSubItem::GetCameraID() const {
    return m_camera.GetCameraID();
}
std::string TCameraSubItem::GetCameraName() const {
    return m_camera.GetCameraName();
}

TGUID TCameraSubItem::GetStreamID() {
    // The session is copied under the lock and asked afterwards; the copy keeps it alive if Stop
    // removes it in the meantime.
    TCameraSessionPtr session = GetSession();
    return session ? session->GetStreamID() : GUID_NULL;
}

bool TCameraSubItem::HasSession() {
    return GetSession() != nullptr;
}

TCameraSessionPtr TCameraSubItem::GetSession() {
    return Locked(m_session);
}

int32_t TCameraSubItem::GetReconnectAttempts() {
    return Locked(m_reconnectAttempts);
}

int32_t TCameraSubItem::GetReconnectCountdown() {
    return Locked(m_reconnectCountdown);
}

double TCameraSubItem::GetCompression() {
    return Locked(m_compression);
}

double TCameraSubItem::GetResolutionFactor() {
    return Locked(m_resolutionFactor);
}

double TCameraSubItem::GetBandwidthFactor() {
    return Locked(m_bandwidthFactor);
}

std::vector<TGUID> TCameraSubItem::GetWantedDetectors() {
    return Locked(m_wantedDetectors);
}

int32_t TCameraSubItem::GetReaderQueueCount() {
    std::lock_guard guard(m_readerLock);
    return m_reader ? m_reader->Waiting() : 0;
}

size_t TCameraSubItem::GetGopCount() {
    std::lock_guard guard(m_lock);
    return m_gop.size();
}

std::vector<IQZVideoStreamPtr> TCameraSubItem::GetServedStreams() {
    std::lock_guard guard(m_lock);
    return ServedList();
}

// OwnStreams when the variant serves its own list or is variant 1, else the subscribers of both variants.
std::vector<IQZVideoStreamPtr>& TCameraSubItem::ServedList() {
    // Returns a reference into the variant, so the caller must hold m_lock while using it, or copy
    // the list as NotifyVideoRead does.
    if (m_servesOwnList || m_variant == 1) return m_ownStreams;
    return m_camera.m_variant0.m_allStreams;
}

bool TCameraSubItem::HasSubscribers() {
    std::lock_guard guard(m_lock);
    return !ServedList().empty();
}

void TCameraSubItem::AddStream(const IQZVideoStreamPtr& stream) {
    std::lock_guard guard(m_lock);
    // The stream enters two lists: that of its own variant and variant 0's list of both variants'
    // subscribers, which is served when the camera has no secondary stream.
    InsertByPriority(m_ownStreams, stream);
    TCameraSubItem& first = m_camera.m_variant0;
    // For variant 0 this is the lock already held above, which works with a recursive lock only.
    // For variant 1 it is the second lock, in the same order as in Start; taking them the other
    // way round elsewhere could deadlock.
    std::lock_guard firstGuard(first.m_lock);
    InsertByPriority(first.m_allStreams, stream);
}

void TCameraSubItem::RemoveStream(const IQZVideoStreamPtr& stream) {
    std::lock_guard guard(m_lock);
    Erase(m_ownStreams, stream);
    TCameraSubItem& first = m_camera.m_variant0;
    std::lock_guard firstGuard(first.m_lock);
    Erase(first.m_allStreams, stream);
}

void TCameraSubItem::ClearReplayState() {
    m_gop.clear();
    m_lastReference = nullptr;
    m_lastOther = nullptr;
    m_lastLoss = nullptr;
}

void TCameraSubItem::Start() {
    std::lock_guard guard(m_lock);
    // A running session is left alone, so Start can be called for each new subscriber.
    if (m_session) return;
    // Settled at the start of a session, not at the moment the camera's setting changes, so the
    // list being served does not switch under a running session.
    m_servesOwnList = m_camera.m_hasSecondary;
    if (m_variant == 1 && !m_servesOwnList) {
        FreeReader();
        m_camera.m_variant0.Start();
        return;
    }
    // Nobody to serve means no connection. DoSubscribe therefore adds its stream before it calls
    // Start.
    if (ServedList().empty()) return;
    try {
        TCameraSessionPtr session = Engine().CreateCameraSession(m_camera.Variant(m_variant));
        if (!session) return;
        // Stored before SetMotionInfo, which passes the detector list on only if m_session is set.
        // Open comes last: it registers the stream ID, and from then on events can find a session
        // that has its settings.
        m_session = session;
        session->SetCompression(m_compression);
        session->SetCompressionRatio(m_bandwidthFactor);
        SetMotionInfo();
        session->Open();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // Counts as a failed attempt: the half-made session is closed and the variant is entered
        // for a later round.
        ReconnectNeeded(false);
    }
}

void TCameraSubItem::Stop() {
    TCameraSessionPtr session;
    {
        std::lock_guard guard(m_lock);
        // Moved out under the lock, so of two callers just one closes the session. Close runs
        // after this guard is gone, though a caller such as ReconnectNeeded may still hold the
        // lock. Images read from now on are discarded by NotifyVideoRead because m_session is
        // empty.
        session = std::move(m_session);
        m_session = nullptr;
    }
    if (session) session->Close();
}

void TCameraSubItem::SetMotionInfo() {
    std::lock_guard guard(m_lock);
    // The union of the subscribers' detectors in order of first appearance; a detector wanted by
    // two streams is listed once.
    std::vector<TGUID> wanted;
    auto add = [&wanted](const std::vector<IQZVideoStreamPtr>& streams) {
        for (const IQZVideoStreamPtr& stream : streams)
            for (const TGUID& id : stream->GetObject()->GetDetectorIDs())
                if (std::find(wanted.begin(), wanted.end(), id) == wanted.end()) wanted.push_back(id);
    };
    add(m_ownStreams);
    // Variant 0 also asks for the detectors of variant 1's subscribers, since it may be serving
    // them.
    if (m_variant == 0) add(m_allStreams);
    m_wantedDetectors = wanted;
    if (m_session) m_session->SetMotionInfo(m_wantedDetectors);
}

void TCameraSubItem::RecalculateCompression() {
    std::lock_guard guard(m_lock);
    // With no subscriber the last value stays, which also avoids a division by zero.
    if (m_ownStreams.empty()) return;
    double sum = 0;
    for (const IQZVideoStreamPtr& stream : m_ownStreams)
        sum += stream->GetCompressionRatio();
    // The plain mean of the subscribers' wishes: ratios of 1.0 and 0.5 give 0.75. One more
    // subscriber at 0.75 leaves the mean as it is, and nothing is sent.
    const double average = sum / static_cast<double>(m_ownStreams.size());
    if (!Differs(average, m_compression)) return;
    m_compression = average;
    if (m_session) m_session->SetCompression(m_compression);
}

void TCameraSubItem::RecalculateResolution() {
    std::lock_guard guard(m_lock);
    int64_t largest = 0;
    for (const IQZVideoStreamPtr& stream : m_ownStreams) {
        const int64_t count = stream->GetTargetPixelCount();
        // A stream without a target size needs the full picture, so a single one overrules the
        // sizes of the others and the ratio becomes 1.0.
        if (count == 0) {
            largest = 0;
            break;
        }
        largest = std::max(largest, count);
    }
    double ratio = 1.0;
    // The size of the last frame in m_gop stands for what the camera delivers; before the first
    // frame the ratio is 1.0. A largest target of 230400 pixels against a frame of 921600 gives
    // 0.25. The ratio is not capped, so a target larger than the frame gives more than 1.
    if (largest >= 1 && !m_gop.empty()) {
        const int64_t pixels = m_gop.back()->GetPixelCount();
        if (pixels >= 1) ratio = static_cast<double>(largest) / static_cast<double>(pixels);
    }
    if (!Differs(ratio, m_resolutionFactor)) return;
    m_resolutionFactor = ratio;
    if (m_session) m_session->SetCompressionRatio(m_resolutionFactor * m_bandwidthFactor);
}

void TCameraSubItem::SetCompressionRatio(double value) {
    std::lock_guard guard(m_lock);
    if (!Differs(value, m_bandwidthFactor)) return;
    m_bandwidthFactor = value;
    if (m_session) m_session->SetCompressionRatio(value * m_resolutionFactor);
}

void TCameraSubItem::ReconnectNeeded(bool lost) {
    std::lock_guard guard(m_lock);
    DebugPrint(lost ? "TCameraItem.ReconnectNeeded: Connection LOST"
                    : "TCameraItem.ReconnectNeeded: Connect FAILED");
    // The session must be gone before the entry is made, because ReconnectRound discards entries
    // of variants that have one.
    Stop();
    if (lost)
        m_reconnectAttempts = 1;
    else if (m_reconnectAttempts < std::numeric_limits<int32_t>::max())
        ++m_reconnectAttempts;
    // The countdown is in reconnect rounds of about a second. A lost connection restarts at
    // attempt 1, and attempts 1 to 15 wait 4 rounds, 16 to 30 wait 10, 31 to 40 wait 30 and later
    // ones 60. A camera that stays away is thus asked less and less often.
    if (m_reconnectAttempts < 16)
        m_reconnectCountdown = 4;
    else if (m_reconnectAttempts <= 30)
        m_reconnectCountdown = 10;
    else if (m_reconnectAttempts <= 40)
        m_reconnectCountdown = 30;
    else
        m_reconnectCountdown = 60;
    Engine().AddReconnect(GetCameraID(), m_variant);
}

TCameraSubItem::TReaderThread& TCameraSubItem::Reader() {
    // The thread is made with the first record, so a variant that receives nothing costs no
    // thread. The lock keeps two callers from making two.
    std::lock_guard guard(m_readerLock);
    if (!m_reader)
        m_reader = std::make_unique<TReaderThread>(
            Format("TQZVideoMonitoring.TReaderThread (%s)", {GetCameraName()}));
    return *m_reader;
}

void TCameraSubItem::FreeReader() {
    // Declared outside the block so that its destructor, which joins the thread, runs after
    // m_readerLock is released. With no reader there is nothing to do; a later record makes a new
    // one.
    std::unique_ptr<TReaderThread> reader;
    {
        std::lock_guard guard(m_readerLock);
        reader = std::move(m_reader);
    }
}

void TCameraSubItem::QueueRecord(const TQZStreamData& data) {
    TReaderThread& reader = Reader();
    const uint32_t now = Engine().Now();
    const bool video = data.StreamClass == "Video";
    // Both bounds are tested before the record is added, so one large record can take the queue
    // past the byte bound: with 16000000 bytes waiting, one of 5000000 is still accepted.
    if (reader.Waiting() <= kReaderQueueBound && reader.WaitingBytes() <= kReaderQueueByteBound) {
        // The queued call holds the camera, so it cannot disappear before the record is handled.
        // It also means that the camera and its reader keep each other alive until the queue is
        // empty or the reader is freed.
        TCameraSubItemPtr self = m_camera.Variant(m_variant);
        // The loss travels with the next video record, in order: the records queued before the drop still
        // decode against their own predecessors.
        const bool afterDrop = video && m_recordDropped.exchange(false);
        reader.Post(
            now, [self, now, data, afterDrop] { self->OnRead(now, data, afterDrop); },
            std::max<int64_t>(0, data.Size));
        return;
    }
    // A predicted frame after the dropped one would decode against the wrong picture.
    if (video) m_recordDropped = true;
    Engine().m_droppedRecords.fetch_add(1);
    DebugPrint("!!! FRAME BUFFER FULL - DROP FRAME !!!");
    uint32_t oldest = 0;
    // Oldest fails if the reader has emptied the queue in the meantime; then nothing is reported.
    if (reader.Oldest(oldest) && TicksSince(now, oldest) > kStalledQueueMs) Engine().ReaderQueueStalled();
}

void TCameraSubItem::QueueConnectionLost() {
    TCameraSubItemPtr self = m_camera.Variant(m_variant);
    // Goes through the reader so that the loss frame comes after the records already waiting, and
    // past the queue bounds so that a full queue cannot swallow it.
    Reader().Post(Engine().Now(), [self] { self->ConnectionLost(); });
}

void TCameraSubItem::OnRead(uint32_t tick, const TQZStreamData& data, bool afterDrop) {
    TQZVideoMonitoring& engine = Engine();
    if (afterDrop) {
        // Records were dropped before this one: the stream waits for its next key frame.
        std::lock_guard guard(m_lock);
        m_waitForKey = true;
    }
    if (data.StreamClass == "VideoMonitoring" && data.Data) {
        if (data.Data->GetString("Command", "") == "StopVideoMonitoringTCP" &&
            data.Data->GetGUID("CameraID", GUID_NULL) == GetCameraID()) {
            std::lock_guard guard(m_lock);
            // Without a session the variant has already been stopped or is waiting for its next
            // attempt, and a second entry would be wrong.
            if (m_session) ReconnectNeeded(true);
        }
    } else if (data.StreamClass == "Video" && data.Data && HasSubscribers()) {
        IQZVideoFramePtr reference;
        {
            std::lock_guard guard(m_lock);
            // With no reference the frame is accepted below only if it is a key frame. That is
            // wanted while waiting for a key frame and after a loss of signal, when the last
            // reference no longer precedes the new frame.
            if (!m_waitForKey && !m_lastLoss) reference = m_lastReference;
        }
        const uint32_t now = engine.Now();
        const uint32_t delay = TicksSince(now, tick);
        // The signed difference stays correct when the tick counter wraps. m_lastFrameTick begins
        // 3000 ms in the future, so a first record arriving earlier gets this fixed speed. The
        // same goes for a record that arrived before the previous frame was handled: it waited in
        // the queue, and it adds no sample to the meter.
        int32_t speed = kFirstFramesSpeed;
        if (static_cast<int32_t>(tick - m_lastFrameTick.load()) >= 0)
            speed = static_cast<int32_t>(m_speedMeter.AddSample(data.Size));
        TGUID siteID, cameraID;
        IQZVideoFramePtr frame = ReadVideoFrameFromStream(data.Data, siteID, cameraID, reference,
                                                          GetUTCNow() - delay, data.Size, speed);
        m_lastOriginalSpeed = frame->GetOriginalSpeed();
        m_lastReceivedSpeed = frame->GetReceivedSpeed();
        m_lastFrameTick = now;

        bool deliver = true;
        if (frame->GetFrameType() == vftImage) {
            // A predicted frame without its predecessor cannot be decoded. m_waitForKey stays as
            // it was.
            if (!reference && !frame->IsKeyFrame()) {
                deliver = false;
            } else if (delay > kMaxFrameDelayMs || frame->GetFrame()->GetSize() == 0) {
                deliver = false;
                std::lock_guard guard(m_lock);
                // Later frames are predicted from a reference frame, so leaving one out makes the
                // variant wait for the next key frame. Leaving out a frame that nothing refers to
                // does no harm to those after it.
                m_waitForKey = frame->IsReferenceFrame();
            } else {
                std::lock_guard guard(m_lock);
                m_waitForKey = false;
            }
        }
        if (deliver) NotifyVideoRead(frame, siteID, cameraID);
    }
    // Called for each record read; it returns at once unless the interval has passed.
    engine.RebalanceBandwidth();
}

void TCameraSubItem::ConnectionLost() {
    IQZVideoFramePtr frame = CreateLossOfSignalFrame(GetUTCNow(), Engine().GetLossType());
    NotifyVideoRead(frame, GetSiteID(), GetCameraID());
}

void TCameraSubItem::NotifyVideoRead(const IQZVideoFramePtr& frame, const TGUID& siteID,
                                     const TGUID& cameraID) {
    // The IDs come from the record itself, so one that belongs to another camera is not shown
    // here.
    if (siteID != GetSiteID() || cameraID != GetCameraID()) return;
    const bool loss = frame->GetFrameType() == vftLossOfSignal;
    std::vector<IQZVideoStreamPtr> streams;
    std::string cameraName;
    {
        std::lock_guard guard(m_lock);
        // Images still queued when the session was stopped end here. A loss frame must pass, since
        // OnTCPDisconnect removes the session right after queueing it.
        if (!m_session && !loss) return;
        if (loss) {
            // Repeated losses of the same type are shown once. The next image clears m_lastLoss,
            // after which a loss is shown again.
            if (m_lastLoss && m_lastLoss->GetLossType() == frame->GetLossType()) return;
            m_lastLoss = frame;
        } else {
            // Holds the newest frame that nothing is predicted from, so each newer image replaces
            // it.
            m_lastOther = nullptr;
            if (m_lastLoss) {
                // The pictures from before the loss must not be the start of a chain after it.
                ClearReplayState();
            }
            if (frame->IsKeyFrame()) {
                m_gop.clear();
                m_lastReference = nullptr;
            }
            // Without a key frame at its start the group is useless, so predicted frames are
            // discarded until one arrives.
            if (!frame->IsKeyFrame() && m_gop.empty()) return;
            if (!frame->IsKeyFrame() && !frame->IsReferenceFrame()) {
                m_lastOther = frame;
            } else {
                // Gop keeps at most 32 frames; the last key or reference frame is kept apart, so the next
                // predicted frame and a late replay start from the real predecessor.
                if (m_gop.size() < kMaxGop) m_gop.push_back(frame);
                m_lastReference = frame;
            }
        }
        // Image times must strictly increase. After a frame at 1000, one stamped 990 is moved to
        // 1001, and the next must then lie above 1001. Loss frames take part as well.
        if (frame->GetImageTime() <= m_lastImageTime) SetVideoFrameImageTime(frame, m_lastImageTime + 1);
        m_lastImageTime = frame->GetImageTime();
        // Copied, so the handlers run without the variant's lock and streams can come and go
        // meanwhile. A stream removed after this point is still visited, but its handler was
        // cleared by UnsubscribeStream.
        streams = ServedList();
        cameraName = GetCameraName();
    }
    const bool late = GetUTCNow() - frame->GetImageTime() > kLateMs;
    TQZVideoMonitoring& engine = Engine();
    try {
        for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
            TQZVideoStream* stream = (*it)->GetObject();
            if (stream->GetCameraName().empty()) stream->SetCameraName(cameraName);
            engine.Deliver(*it, frame, late);
        }
    } catch (const EQZVideoMonitoringDropFrame&) {
        // A handler stopped this frame for the streams not yet served.
    }
}

// ---- The engine ----

TQZVideoMonitoring::TQZVideoMonitoring(TQZVideoFrameLossType lossType, TQZVideoMonitoringClock clock)
    : m_lossType(lossType), m_clock(std::move(clock)),
      m_asyncCounter(std::make_shared<TQZAsyncMethodCounter>(kInfinite)),
      m_lastRebalanceTick(Now() - kRebalanceIntervalMs), m_speedMeter(3000, m_clock.TickCount) {
    m_processThread = CreateThread<TCallThread>("TQZVideoMonitoring.TProcessThread");
    m_reconnectThread = CreateThread<TReconnectThread>(*this, m_clock.WaitClock);
}

TQZVideoMonitoring::~TQZVideoMonitoring() {
    DebugPrint("TQZVideoMonitoring.Destroying...");
    try {
        Stop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // The process thread goes before the reconnect thread because its work can still reach
    // AddReconnect, which signals that thread.
    m_processThread.reset();
    m_reconnectThread->StopThread();
    m_reconnectThread.reset();
    {
        std::lock_guard guard(m_reconnectLock);
        m_reconnectList.clear();
    }
    DebugPrint("TQZVideoMonitoring.Destroyed");
}

int32_t TQZVideoMonitoring::GetReceivedSpeed() {
    std::lock_guard guard(m_speedLock);
    // The stored value changes only when data arrives, so after three seconds of silence it is out
    // of date and 0 is returned.
    if (!m_anyReceived || TicksSince(Now(), m_lastReceiveTick) > 3000) return 0;
    return m_receivedSpeed;
}

void TQZVideoMonitoring::SetOnFrameReceived(TQZVideoFrameHandler handler) {
    std::lock_guard guard(m_handlerLock);
    m_onFrameReceived = std::move(handler);
}

IQZVideoStreamPtr TQZVideoMonitoring::SubscribeStream(const TGUID& siteID, const TGUID& cameraID,
                                                      double compressionRatio, int32_t targetWidth,
                                                      int32_t targetHeight, TQZVideoFrameHandler onFrame,
                                                      uint8_t variant, uint8_t priority, bool skipLate) {
    auto stream =
        std::make_shared<TQZVideoStream>(siteID, cameraID, compressionRatio, targetWidth, targetHeight,
                                         std::move(onFrame), variant, priority, skipLate);
    // The stream is returned before it is attached; connecting and replaying happen on the process
    // thread. While the engine is inactive nothing is posted, and a later Start does not catch up
    // on it.
    if (IsActive()) PostProcess([this, stream] { DoSubscribe(stream); });
    return stream;
}

IQZVideoStreamPtr TQZVideoMonitoring::SubscribeStream(const TGUID& siteID, const TGUID& cameraID,
                                                      double compressionRatio, int32_t targetWidth,
                                                      int32_t targetHeight, TQZVideoFrameHandler onFrame,
                                                      bool lowPriority, bool skipLate) {
    return SubscribeStream(siteID, cameraID, compressionRatio, targetWidth, targetHeight, std::move(onFrame),
                           0, lowPriority ? 0 : 255, skipLate);
}

void TQZVideoMonitoring::UnsubscribeStream(const IQZVideoStreamPtr& stream) {
    if (!stream) return;
    {
        // The handler is cleared at once, ahead of the posted removal, so frames delivered in
        // between do not reach it. A delivery that has already fetched its copy still completes.
        std::lock_guard guard(stream->GetObject()->m_lock);
        stream->GetObject()->m_onFrame = nullptr;
    }
    PostProcess([this, stream] { DoUnsubscribe(stream); });
}

void TQZVideoMonitoring::SetCompressionRatio(const IQZVideoStreamPtr& stream, double value) {
    TQZVideoStream* object = stream->GetObject();
    // Compression is steered through variant 0 alone, and changes within the step are ignored. If
    // the camera has no entry yet, the value stays on the stream and counts when DoSubscribe adds
    // it.
    if (object->GetVariant() != 0 || !Differs(value, object->GetCompressionRatio())) return;
    object->m_compressionRatio = value;
    if (TCameraSubItemPtr variant = VariantOf(stream))
        PostProcess([variant] { variant->RecalculateCompression(); });
}

void TQZVideoMonitoring::SetTargetResolution(const IQZVideoStreamPtr& stream, int32_t width, int32_t height) {
    TQZVideoStream* object = stream->GetObject();
    if (object->GetVariant() != 0) return;
    {
        std::lock_guard guard(m_camerasLock);
        if (object->GetTargetWidth() == width && object->GetTargetHeight() == height) return;
        object->m_targetWidth = width;
        object->m_targetHeight = height;
    }
    if (TCameraSubItemPtr variant = VariantOf(stream))
        PostProcess([variant] { variant->RecalculateResolution(); });
}

void TQZVideoMonitoring::SetMotionInfo(const IQZVideoStreamPtr& stream, const TGUID& detectorID,
                                       bool enable) {
    TQZVideoStream* object = stream->GetObject();
    bool changed = false;
    {
        // The stream's own lock is needed as well, because GetDetectorIDs reads the list under
        // that one.
        std::lock_guard guard(m_camerasLock);
        std::lock_guard streamGuard(object->m_lock);
        auto& ids = object->m_detectorIDs;
        const auto it = std::find(ids.begin(), ids.end(), detectorID);
        if (enable && it == ids.end()) {
            ids.push_back(detectorID);
            changed = true;
        } else if (!enable && it != ids.end()) {
            ids.erase(it);
            changed = true;
        }
    }
    if (!changed) return;
    if (TCameraSubItemPtr variant = VariantOf(stream)) PostProcess([variant] { variant->SetMotionInfo(); });
}

void TQZVideoMonitoring::SetMotionInfos(const IQZVideoStreamPtr& stream,
                                        const std::vector<TGUID>& detectorIDs) {
    {
        std::lock_guard guard(m_camerasLock);
        std::lock_guard streamGuard(stream->GetObject()->m_lock);
        stream->GetObject()->m_detectorIDs = detectorIDs;
    }
    if (TCameraSubItemPtr variant = VariantOf(stream)) PostProcess([variant] { variant->SetMotionInfo(); });
}

void TQZVideoMonitoring::RestartCamera(const TGUID& cameraID) {
    if (FindCamera(cameraID)) PostProcess([this, cameraID] { DoRestartCamera(cameraID); });
}

void TQZVideoMonitoring::Start() {
    m_active = true;
}

void TQZVideoMonitoring::Stop() {
    SetOnFrameReceived(nullptr);
    {
        std::lock_guard guard(m_camerasLock);
        m_active = false;
        for (auto it = m_cameras.rbegin(); it != m_cameras.rend(); ++it) {
            // Raised before the item is queued; otherwise the wait below could see zero while work
            // is still to come.
            m_asyncCounter->Increment();
            auto* camera = new TCameraItemPtr(*it);
            auto* counter = new std::shared_ptr<TQZAsyncMethodCounter>(m_asyncCounter);
            auto* context =
                new std::pair<TCameraItemPtr*, std::shared_ptr<TQZAsyncMethodCounter>*>(camera, counter);
            // Each camera is stopped by its own work item, so one slow connection does not hold up
            // the others. The lambda has no captures, so all it needs travels in the raw context,
            // which it takes over and deletes.
            EnsureQueueUserWorkItem(
                [](void* raw) {
                    auto* pair =
                        static_cast<std::pair<TCameraItemPtr*, std::shared_ptr<TQZAsyncMethodCounter>*>*>(
                            raw);
                    std::unique_ptr<TCameraItemPtr> item(pair->first);
                    std::unique_ptr<std::shared_ptr<TQZAsyncMethodCounter>> count(pair->second);
                    delete pair;
                    SetCurrentThreadName("TQZVideoMonitoring.ProcessCameraItemStop");
                    try {
                        (*item)->Stop();
                        // The readers go here, never on their own thread through a last reference.
                        (*item)->m_variant0.FreeReader();
                        (*item)->m_variant1.FreeReader();
                    } catch (const std::exception& e) {
                        DebugPrintProcException(e);
                    }
                    // The camera refers to the engine, so its reference is dropped before the
                    // count goes down: after that Stop may return and the engine be destroyed. The
                    // counter survives through its own shared pointer.
                    item.reset();
                    (*count)->Decrement();
                },
                context, 0);
        }
        m_cameras.clear();
    }
    // Waits without a limit, in slices of one second, until the last work item has finished.
    while (m_asyncCounter->Count() > 0)
        m_asyncCounter->WaitFor(1000);
}

void TQZVideoMonitoring::OnTCPConnect(const TGUID& streamID) {
    if (!IsActive()) return;
    TCameraSubItemPtr variant = FindSession(streamID);
    if (!variant) return;
    TCameraSessionPtr session = variant->GetSession();
    // The session may have been replaced since the lookup, and an event for the old ID must not
    // start the new one.
    if (!session || session->GetStreamID() != streamID) return;
    try {
        session->StartVideo();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        std::lock_guard guard(variant->m_lock);
        // StartVideo ran without the lock, so another thread may have stopped or replaced the
        // session; its failure then no longer concerns the variant.
        if (variant->m_session == session) variant->ReconnectNeeded(false);
    }
}

void TQZVideoMonitoring::OnTCPDisconnect(const TGUID& streamID) {
    TCameraSubItemPtr variant = FindSession(streamID);
    if (!variant) return;
    std::lock_guard guard(variant->m_lock);
    if (!variant->m_session || variant->m_session->GetStreamID() != streamID) return;
    // Queued before ReconnectNeeded removes the session. The images still waiting are then
    // discarded for lack of one, while the loss frame behind them gets through.
    variant->QueueConnectionLost();
    variant->ReconnectNeeded(true);
}

void TQZVideoMonitoring::OnStreamData(const TQZStreamData& data) {
    if (!IsActive()) return;
    const uint32_t now = Now();
    {
        std::lock_guard guard(m_speedLock);
        // Records arriving within the same tick are gathered and added to the next sample, since
        // no time has passed to measure a rate over. With 100 and 200 bytes at tick 5 and 300 at
        // tick 6, the samples are 100 and then 500.
        if (m_anyReceived && now == m_lastReceiveTick) {
            m_pendingBytes += data.Size;
        } else {
            m_receivedSpeed =
                static_cast<int32_t>(m_speedMeter.AddSample(static_cast<double>(m_pendingBytes + data.Size)));
            m_pendingBytes = 0;
        }
        m_lastReceiveTick = now;
        m_anyReceived = true;
    }
    TCameraSubItemPtr variant = FindSession(data.StreamID);
    if (variant) {
        variant->QueueRecord(data);
        if (QZDebugOptions.FrameRateGuard.Enabled) FrameRateGuard(*variant, now);
    }
    // Comes after the record is queued, so the pause slows the receiving thread and not the record
    // in hand. A limit of 0 or -1 does not throttle.
    if (m_bandwidthLimit > 0) Throttle(data.Size);
}

void TQZVideoMonitoring::FrameRateGuard(TCameraSubItem& variant, uint32_t tick) {
    const int32_t watchInterval = QZDebugOptions.FrameRateGuard.WatchIntervalInMSecs;
    const int32_t minFrameCount = QZDebugOptions.FrameRateGuard.MinFrameCountInInterval;
    const uint32_t interval = static_cast<uint32_t>(std::max(0, watchInterval));
    std::string text;
    int32_t count = 0;
    {
        std::lock_guard guard(variant.m_lock);
        auto& ticks = variant.m_receiveTicks;
        ticks.push_back(tick);
        // Remembered before old ticks are removed: if even this one lies within the interval, a
        // full window has not been seen yet and a low count proves nothing.
        const uint32_t oldest = ticks.front();
        while (!ticks.empty() && TicksSince(tick, ticks.front()) > interval)
            ticks.pop_front();
        if (TicksSince(tick, oldest) <= interval || static_cast<int32_t>(ticks.size()) >= minFrameCount)
            return;
        count = static_cast<int32_t>(ticks.size());
        // With an interval of 1000, a minimum of 5 and ticks 3900, 4200, 4600 and 5000, the first
        // is removed and three remain, which is too few. The window starts at 4000 and the report
        // lists 200, 600, 1000.
        const uint32_t windowStart = tick - interval;
        for (uint32_t t : ticks)
            text += (text.empty() ? "" : ", ") + std::to_string(TicksSince(t, windowStart));
    }
    DebugPrint(
        Format("REDUCED FRAME RATE: Camera=%s Frames=%d (should be %d frames in %d ms), frames: %s (%d)",
               {variant.GetCameraName(), count, minFrameCount, watchInterval, text, count}));
}

void TQZVideoMonitoring::Throttle(int32_t size) {
    std::unique_lock guard(m_speedLock);
    const int64_t limit = m_bandwidthLimit.load();
    if (limit <= 0) return;
    // Sizes are counted times 1000 and the allowance is milliseconds times this rate, so the limit
    // amounts to bytes per millisecond and the sums stay in whole numbers.
    const int64_t rate = limit * 1000;
    uint32_t now = Now();
    // After a quiet time the window is cut to its last 5000 ms, so idle time cannot build up an
    // unlimited allowance.
    if (TicksSince(now, m_windowStartTick) > 5000) {
        m_windowStartTick = now - 5000;
        m_carry = 0;
    }
    m_accumulated += int64_t{size} * 1000;
    auto excessAt = [&](uint32_t tick) {
        return std::max<int64_t>(0, m_carry + m_accumulated -
                                        int64_t{TicksSince(tick, m_windowStartTick)} * rate);
    };
    int64_t excess = excessAt(now);
    if (excess > 0) {
        // With a limit of 100, 60000 bytes taken in 200 ms leave an excess of 60000000 - 20000000
        // = 40000000, and divided by the rate of 100000 that is 400, so the pause is 401 ms. The
        // longest pause is 501 ms.
        const int64_t sleep = std::min<int64_t>(excess / rate, 500) + 1;
        SleepMs(static_cast<uint32_t>(sleep));
        now = Now();
        // When the pause hit its cap the rest of the excess is forgiven, so one burst does not
        // hold back the connection for long.
        excess = sleep > 500 ? 0 : excessAt(now);
    }
    if (TicksSince(now, m_windowStartTick) > 1000) {
        // A new window begins after a second, and what is still owed moves into it.
        m_carry = excess;
        m_windowStartTick = now;
        m_accumulated = 0;
    }
}

void TQZVideoMonitoring::SleepMs(uint32_t ms) {
    if (m_clock.Sleep)
        m_clock.Sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double TQZVideoMonitoring::BandwidthFactorOfLimit() const {
    const int32_t limit = m_bandwidthLimit.load();
    // A limit of 0 gives factor 0 and -1 stands for no limit; otherwise 512 gives 2.0. New cameras
    // start with this value until the first rebalance.
    if (limit == 0) return 0;
    if (limit == -1) return std::numeric_limits<double>::infinity();
    return limit / 256.0;
}

void TQZVideoMonitoring::RebalanceBandwidth() {
    const uint32_t now = Now();
    uint32_t last = m_lastRebalanceTick.load();
    if (TicksSince(now, last) < kRebalanceIntervalMs) return;
    // Reader threads of several cameras arrive here together; the exchange lets one of them
    // through per interval and the others return.
    if (!m_lastRebalanceTick.compare_exchange_strong(last, now)) return;
    std::lock_guard guard(m_camerasLock);
    if (m_cameras.empty()) return;
    std::vector<double> factors;
    double sum = 0;
    for (const TCameraItemPtr& camera : m_cameras) {
        const double factor = camera->m_variant0.GetResolutionFactor();
        factors.push_back(factor);
        // Cameras without a recent frame use no bandwidth now and are left out of the sum.
        if (TicksSince(now, camera->m_variant0.m_lastFrameTick.load()) < kRebalanceIntervalMs)
            sum += camera->m_variant0.m_lastOriginalSpeed.load() * factor;
    }
    const int32_t limit = m_bandwidthLimit.load();
    double f;
    if (limit == 0)
        f = 0;
    else if (limit == -1)
        f = std::numeric_limits<double>::infinity();
    else if (sum > 0)
        f = limit * 1000.0 / sum;
    else
        f = limit / (static_cast<double>(m_cameras.size()) * 256.0);
    for (size_t i = 0; i < m_cameras.size(); ++i)
        m_cameras[i]->m_variant0.SetCompressionRatio(f * factors[i]);
}

bool TQZVideoMonitoring::HasSecondaryStream(const TGUID&) {
    // While the answer is false, a variant 1 opens no session of its own: its Start starts variant
    // 0, which serves the subscribers of both.
    return false;
}

TCameraItemPtr TQZVideoMonitoring::FindCamera(const TGUID& cameraID) {
    std::lock_guard guard(m_camerasLock);
    for (const TCameraItemPtr& camera : m_cameras)
        if (camera->GetCameraID() == cameraID) return camera;
    return nullptr;
}

TCameraSubItemPtr TQZVideoMonitoring::FindSession(const TGUID& streamID) {
    if (IsNullGUID(streamID)) return nullptr;
    std::lock_guard guard(m_sessionsLock);
    const auto it = m_sessions.find(streamID);
    // The table holds weak references, so an entry whose camera is already gone also gives null.
    return it == m_sessions.end() ? nullptr : it->second.lock();
}

void TQZVideoMonitoring::WaitIdle() {
    // Twice: work done on the process thread may queue records, and records may queue process work.
    for (int round = 0; round < 2; ++round) {
        std::promise<void> processed;
        // A marker at the end of the queue: once it has run, what was posted earlier is done.
        // WaitIdle must therefore not be called on the process thread or a reader, which would
        // wait for itself.
        m_processThread->Post([&processed] { processed.set_value(); });
        processed.get_future().wait();
        std::vector<TCameraItemPtr> cameras;
        {
            std::lock_guard guard(m_camerasLock);
            cameras = m_cameras;
        }
        for (const TCameraItemPtr& camera : cameras)
            for (TCameraSubItem* variant : {&camera->m_variant0, &camera->m_variant1}) {
                auto done = std::make_shared<std::promise<void>>();
                {
                    // Held from the check to the Post so that FreeReader cannot take the reader
                    // away in between. The wait comes after the lock is released, because work
                    // still queued may need it.
                    std::lock_guard guard(variant->m_readerLock);
                    if (!variant->m_reader) continue;
                    variant->m_reader->Post(Now(), [done] { done->set_value(); });
                }
                done->get_future().wait();
            }
    }
}

void TQZVideoMonitoring::ReconnectRound() {
    std::vector<std::pair<TGUID, uint8_t>> entries;
    {
        std::lock_guard guard(m_reconnectLock);
        // The whole list is taken, so entries put back below belong to the next round and this
        // loop ends.
        entries.swap(m_reconnectList);
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        TCameraItemPtr camera = FindCamera(it->first);
        if (!camera) continue;
        TCameraSubItemPtr variant = camera->Variant(it->second);
        bool start = false;
        {
            std::lock_guard guard(variant->m_lock);
            // An entry that has become pointless is dropped here; a later failure makes a new one.
            if (variant->m_session || !variant->HasSubscribers()) continue;
            // A countdown of 4 goes to 3, 2, 1 and 0, so the variant is started in the fourth
            // round.
            start = --variant->m_reconnectCountdown <= 0;
        }
        if (start)
            variant->Start();
        else
            AddReconnect(it->first, it->second);
    }
}

void TQZVideoMonitoring::PostProcess(std::function<void()> work) {
    m_processThread->Post(std::move(work));
}

TCameraSubItemPtr TQZVideoMonitoring::VariantOf(const IQZVideoStreamPtr& stream) {
    TCameraItemPtr camera = FindCamera(stream->GetCameraID());
    return camera ? camera->Variant(stream->GetObject()->GetVariant()) : nullptr;
}

void TQZVideoMonitoring::DoSubscribe(const IQZVideoStreamPtr& stream) {
    if (!IsActive()) return;
    TCameraItemPtr camera;
    {
        std::lock_guard guard(m_camerasLock);
        for (const TCameraItemPtr& item : m_cameras)
            if (item->GetCameraID() == stream->GetCameraID()) camera = item;
        if (!camera) {
            camera = std::make_shared<TCameraItem>(*this, stream->GetSiteID(), stream->GetCameraID(),
                                                   HasSecondaryStream(stream->GetCameraID()),
                                                   BandwidthFactorOfLimit());
            m_cameras.push_back(camera);
        }
    }
    TCameraSubItemPtr variant = camera->Variant(stream->GetObject()->GetVariant());
    // Before the recalculations and Start, which look at the subscriber lists.
    variant->AddStream(stream);
    if (variant->GetVariant() == 0) {
        variant->RecalculateCompression();
        variant->RecalculateResolution();
    }
    variant->Start();
    // After Start, because making the session can give the camera its name.
    stream->GetObject()->SetCameraName(camera->GetCameraName());

    if (variant->GetVariant() != 0 && !variant->m_servesOwnList) return;
    IQZVideoFramePtr start, loss;
    {
        std::lock_guard guard(variant->m_lock);
        // m_lastOther is newer than m_lastReference whenever it is set, and its chain leads back
        // through the reference frames, so the new stream gets the latest picture at once. The
        // state is copied under the lock and replayed without it.
        start = variant->m_lastOther ? variant->m_lastOther : variant->m_lastReference;
        loss = variant->m_lastLoss;
    }
    if (start) DoOnRead(stream, start);
    if (loss) Deliver(stream, loss, true);
}

// Replays a frame and the chain it is predicted from, oldest first, marked late. Walked as a loop: a chain
// can hold a whole group of pictures.
void TQZVideoMonitoring::DoOnRead(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame) {
    std::vector<IQZVideoFramePtr> chain;
    // The chain is followed backwards from the newest frame and not read from m_gop, which stops
    // at 32 frames. A frame of width 0 ends it.
    for (IQZVideoFramePtr f = frame; f; f = f->GetReferenceFrame()) {
        if (f->GetWidth() == 0) break;
        chain.push_back(f);
    }
    try {
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            Deliver(stream, *it, true);
    } catch (const EQZVideoMonitoringDropFrame&) {
    }
}

void TQZVideoMonitoring::Deliver(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame, bool late) {
    TQZVideoStream* object = stream->GetObject();
    if (late && object->GetSkipLate()) return;
    // Both handlers are copied under their locks and called without them, so a handler may
    // subscribe, unsubscribe or replace handlers. The engine's handler comes first; if it throws,
    // the stream's own is not called for this frame.
    TQZVideoFrameHandler onFrame = object->GetOnFrame();
    TQZVideoFrameHandler onReceived;
    {
        std::lock_guard guard(m_handlerLock);
        onReceived = m_onFrameReceived;
    }
    if (onReceived) onReceived(stream, frame, late);
    if (onFrame) onFrame(stream, frame, late);
}

void TQZVideoMonitoring::DoUnsubscribe(const IQZVideoStreamPtr& stream) {
    TCameraSubItemPtr variant;
    bool empty = false;
    {
        std::lock_guard guard(m_camerasLock);
        // VariantOf takes m_camerasLock a second time, so that lock must be recursive too.
        variant = VariantOf(stream);
        if (!variant) return;
        variant->RemoveStream(stream);
        std::lock_guard variantGuard(variant->m_lock);
        if (variant->ServedList().empty()) {
            // The next subscriber must not be shown old pictures. With no reference left, OnRead
            // accepts only a key frame as the next image anyway, so the waiting flag can be reset.
            variant->ClearReplayState();
            variant->m_waitForKey = false;
            empty = true;
        }
    }
    // Closing comes after m_camerasLock is released, so a slow connection does not block work on
    // other cameras. The camera entry itself stays in the list.
    if (empty) variant->Stop();
}

void TQZVideoMonitoring::DoRestartCamera(const TGUID& cameraID) {
    TCameraItemPtr camera = FindCamera(cameraID);
    if (!camera) return;
    camera->Stop();
    const bool hasSecondary = HasSecondaryStream(cameraID);
    if (hasSecondary != camera->m_hasSecondary) {
        // Changed while no session is running, because Start derives from it which subscriber list
        // the variant serves.
        camera->m_hasSecondary = hasSecondary;
        camera->Stop();
    }
    camera->m_variant0.Start();
    camera->m_variant1.Start();
}

void TQZVideoMonitoring::AddReconnect(const TGUID& cameraID, uint8_t variant) {
    {
        std::lock_guard guard(m_reconnectLock);
        // The entry is in the list before the signal, so the round that follows finds it.
        m_reconnectList.emplace_back(cameraID, variant);
    }
    if (m_reconnectThread) m_reconnectThread->Signal();
}
