#pragma once
// TQZVideoMonitoring: the live video engine. Subscribers get a camera's live frames as IQZVideoFrame; the
// engine keeps one entry per subscribed camera with two stream variants, opens one camera session per variant
// (the session class comes from a subclass), turns received records into frames on a reader thread per
// variant, hands them to the subscribers in order (a late subscriber first gets the chain from the last key
// frame), reconnects lost streams with growing pauses and shares a bandwidth limit among the cameras.
//
// Lock order, outermost first: the engine lock (camera list) -> a variant's lock -> a stream's lock; the
// session list's lock comes last. Ticks, "now", sleeps and the reconnect rounds' waits are injectable.
#include <atomic>
#include <cstring>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/QZSpeedMeter.h"
#include "foundation/QZThreadPool.h"
#include "foundation/QZThreads.h"
#include "foundation/QZTickCount.h"
#include "video/core/QZStreamData.h"
#include "video/core/QZVideoExceptions.h"
#include "video/core/QZVideoFrame.h"

class TQZVideoMonitoring;
class TQZVideoStream;
class IQZVideoStream;
using IQZVideoStreamPtr = std::shared_ptr<IQZVideoStream>;

// Called for every delivered frame; late is set for frames older than 1200 ms (a replay or a slow stream).
using TQZVideoFrameHandler =
    std::function<void(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame, bool late)>;

// {439C39C2-37AD-4135-AD4F-35273B1ED3EF}
inline constexpr TGUID IID_IQZVideoStream{
    0x439C39C2, 0x37AD, 0x4135, {0xAD, 0x4F, 0x35, 0x27, 0x3B, 0x1E, 0xD3, 0xEF}};

// One subscriber's handle on a camera's live stream.
class IQZVideoStream {
  public:
    virtual ~IQZVideoStream() = default;
    virtual TQZVideoStream* GetObject() = 0;
    virtual TGUID GetSiteID() = 0;
    virtual TGUID GetCameraID() = 0;
    virtual std::string GetCameraName() = 0;
    virtual double GetCompressionRatio() = 0;
    virtual int32_t GetTargetWidth() = 0;
    virtual int32_t GetTargetHeight() = 0;
    virtual int64_t GetTargetPixelCount() = 0;
    virtual uint8_t GetPriority() = 0;
};

class TQZVideoStream final : public IQZVideoStream, public std::enable_shared_from_this<TQZVideoStream> {
  public:
    TQZVideoStream(const TGUID& siteID, const TGUID& cameraID, double compressionRatio, int32_t targetWidth,
                   int32_t targetHeight, TQZVideoFrameHandler onFrame, uint8_t variant, uint8_t priority,
                   bool skipLate);

    TQZVideoStream* GetObject() override { return this; }
    TGUID GetSiteID() override { return m_siteID; }
    TGUID GetCameraID() override { return m_cameraID; }
    std::string GetCameraName() override;
    double GetCompressionRatio() override { return m_compressionRatio.load(); }
    int32_t GetTargetWidth() override { return m_targetWidth.load(); }
    int32_t GetTargetHeight() override { return m_targetHeight.load(); }
    int64_t GetTargetPixelCount() override { return int64_t{GetTargetWidth()} * GetTargetHeight(); }
    uint8_t GetPriority() override { return m_priority; }

    uint8_t GetVariant() const { return m_variant; }
    bool GetSkipLate() const { return m_skipLate; }
    std::vector<TGUID> GetDetectorIDs();

  private:
    friend class TQZVideoMonitoring;
    friend class TCameraSubItem;
    void SetCameraName(const std::string& name);
    TQZVideoFrameHandler GetOnFrame();

    TGUID m_siteID;
    TGUID m_cameraID;
    std::mutex m_nameLock;
    std::string m_cameraName;
    std::atomic<double> m_compressionRatio;
    std::atomic<int32_t> m_targetWidth;
    std::atomic<int32_t> m_targetHeight;
    std::vector<TGUID> m_detectorIDs; // written under the engine lock and m_lock, read under m_lock
    std::mutex m_lock;                // guards OnFrame and the detector IDs
    TQZVideoFrameHandler m_onFrame;
    bool m_skipLate;
    uint8_t m_priority;
    uint8_t m_variant;
};

class TCameraItem;
class TCameraSubItem;
class TCameraSession;
using TCameraSessionPtr = std::shared_ptr<TCameraSession>;
using TCameraSubItemPtr = std::shared_ptr<TCameraSubItem>;

// The session of one camera stream variant. The client's subclass opens the stream connection and asks the
// server to start and stop; it reports OnTCPConnect, OnTCPDisconnect and OnStreamData to the engine.
class TCameraSession : public std::enable_shared_from_this<TCameraSession> {
  public:
    // A camera name, when given, becomes the camera entry's name.
    TCameraSession(TQZVideoMonitoring& engine, const TCameraSubItemPtr& variant,
                   const std::string& cameraName = {});
    virtual ~TCameraSession() = default;

    // Gives the session a new StreamID, registered with the engine; the subclass then connects
    // (asynchronously).
    virtual void Open();
    virtual void StopVideo() = 0;
    virtual void StartVideo() = 0;
    virtual void SetMotionInfo(const std::vector<TGUID>& detectorIDs) { (void)detectorIDs; }
    virtual void SetCompression(double value) { (void)value; }
    virtual void SetCompressionRatio(double value) { (void)value; }

    // StopVideo (failures logged), then the null StreamID.
    void Close();
    void SetSessionID(const TGUID& id);
    TGUID GetStreamID();
    TCameraSubItemPtr GetStreamVariant() const { return m_variant; }
    TQZVideoMonitoring& Engine() const { return m_engine; }

  private:
    TQZVideoMonitoring& m_engine;
    TCameraSubItemPtr m_variant;
    std::mutex m_idLock;
    TGUID m_streamID{};
};

// One live stream of a camera (variant 0 or 1). References count on the camera entry.
class TCameraSubItem {
  public:
    TCameraSubItem(TCameraItem& camera, uint8_t variant, double bandwidthFactor);
    ~TCameraSubItem();
    TCameraSubItem(const TCameraSubItem&) = delete;
    TCameraSubItem& operator=(const TCameraSubItem&) = delete;

    TGUID GetSiteID() const;
    TGUID GetCameraID() const;
    TGUID GetStreamID();
    std::string GetCameraName() const;
    uint8_t GetVariant() const { return m_variant; }
    TCameraItem& Camera() const { return m_camera; }

    // Inspection (tests and the debug view).
    bool HasSession();
    TCameraSessionPtr GetSession();
    int32_t GetReconnectAttempts();
    int32_t GetReconnectCountdown();
    double GetCompression();
    double GetResolutionFactor();
    double GetBandwidthFactor();
    std::vector<TGUID> GetWantedDetectors();
    int32_t GetReaderQueueCount();
    size_t GetGopCount();
    std::vector<IQZVideoStreamPtr> GetServedStreams();

  private:
    friend class TQZVideoMonitoring;
    friend class TCameraItem;
    friend class TCameraSession;
    class TReaderThread;

    // A copy of a member taken under the variant's lock.
    template <typename T> T Locked(const T& value) {
        std::lock_guard guard(m_lock);
        return value;
    }
    std::vector<IQZVideoStreamPtr>& ServedList();
    bool HasSubscribers();
    void AddStream(const IQZVideoStreamPtr& stream);
    void RemoveStream(const IQZVideoStreamPtr& stream);
    void Start();
    void Stop();
    void SetMotionInfo();
    void RecalculateCompression();
    void RecalculateResolution();
    void SetCompressionRatio(double value);
    void ReconnectNeeded(bool lost);
    void QueueRecord(const TQZStreamData& data);
    void QueueConnectionLost();
    // afterDrop: a video record of this stream was dropped before this one.
    void OnRead(uint32_t tick, const TQZStreamData& data, bool afterDrop);
    void ConnectionLost();
    void NotifyVideoRead(const IQZVideoFramePtr& frame, const TGUID& siteID, const TGUID& cameraID);
    void ClearReplayState();
    TReaderThread& Reader();
    void FreeReader();
    TQZVideoMonitoring& Engine() const;

    TCameraItem& m_camera;
    uint8_t m_variant;
    bool m_servesOwnList = false;
    std::vector<IQZVideoStreamPtr> m_ownStreams;
    std::vector<IQZVideoStreamPtr> m_allStreams; // variant 0 only: the subscribers of both variants
    std::recursive_mutex m_lock;
    TUTCTime m_lastImageTime = 0;
    std::deque<IQZVideoFramePtr> m_gop; // the key frame and the reference frames after it, at most 32
    IQZVideoFramePtr m_lastReference;   // the last delivered key or reference frame
    IQZVideoFramePtr m_lastOther;
    IQZVideoFramePtr m_lastLoss;
    bool m_waitForKey = true;
    double m_compression = -1.0 / 3.0;
    double m_resolutionFactor = 1.0;
    double m_bandwidthFactor;
    std::vector<TGUID> m_wantedDetectors;
    TCameraSessionPtr m_session;
    std::deque<uint32_t> m_receiveTicks;
    TQZSpeedMeter m_speedMeter;
    std::atomic<uint32_t> m_lastFrameTick;
    std::atomic<int32_t> m_lastOriginalSpeed{0};
    std::atomic<int32_t> m_lastReceivedSpeed{0};
    int32_t m_reconnectAttempts = 0;
    int32_t m_reconnectCountdown = 0;
    std::mutex m_readerLock;
    std::unique_ptr<TReaderThread> m_reader;
    // A video record was dropped by the full reader queue and none has been queued since.
    std::atomic<bool> m_recordDropped{false};
};

// One subscribed camera: its two stream variants.
class TCameraItem : public std::enable_shared_from_this<TCameraItem> {
  public:
    TCameraItem(TQZVideoMonitoring& engine, const TGUID& siteID, const TGUID& cameraID, bool hasSecondary,
                double bandwidthFactor);
    TQZVideoMonitoring& Engine() const { return m_engine; }
    TGUID GetSiteID() const { return m_siteID; }
    TGUID GetCameraID() const { return m_cameraID; }
    std::string GetCameraName() const;
    void SetCameraName(const std::string& name);
    // The variant as a reference that keeps this entry alive.
    TCameraSubItemPtr Variant(uint8_t variant);
    void Stop();

  private:
    friend class TQZVideoMonitoring;
    friend class TCameraSubItem;
    TQZVideoMonitoring& m_engine;
    TGUID m_siteID;
    TGUID m_cameraID;
    mutable std::mutex m_nameLock;
    std::string m_cameraName;
    bool m_hasSecondary;
    TCameraSubItem m_variant0;
    TCameraSubItem m_variant1;
};
using TCameraItemPtr = std::shared_ptr<TCameraItem>;

class IQZVideoMonitoring;
using IQZVideoMonitoringPtr = std::shared_ptr<IQZVideoMonitoring>;

// {66878573-E8D3-44B9-BF7D-37DAC6BDFB7E}
inline constexpr TGUID IID_IQZVideoMonitoring{
    0x66878573, 0xE8D3, 0x44B9, {0xBF, 0x7D, 0x37, 0xDA, 0xC6, 0xBD, 0xFB, 0x7E}};

class IQZVideoMonitoring {
  public:
    virtual ~IQZVideoMonitoring() = default;
    virtual TQZVideoMonitoring* GetObject() = 0;
    virtual int32_t GetReceivedSpeed() = 0;
    virtual int32_t GetBandwidthLimit() = 0;
    virtual void SetBandwidthLimit(int32_t limit) = 0;
    virtual void SetOnFrameReceived(TQZVideoFrameHandler handler) = 0;
    virtual IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID,
                                              double compressionRatio, int32_t targetWidth,
                                              int32_t targetHeight, TQZVideoFrameHandler onFrame,
                                              uint8_t variant, uint8_t priority, bool skipLate) = 0;
    // Variant 0; priority 0 when lowPriority, else 255.
    virtual IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID,
                                              double compressionRatio, int32_t targetWidth,
                                              int32_t targetHeight, TQZVideoFrameHandler onFrame,
                                              bool lowPriority, bool skipLate) = 0;
    virtual void UnsubscribeStream(const IQZVideoStreamPtr& stream) = 0;
    virtual void SetCompressionRatio(const IQZVideoStreamPtr& stream, double value) = 0;
    virtual void SetTargetResolution(const IQZVideoStreamPtr& stream, int32_t width, int32_t height) = 0;
    virtual void SetMotionInfo(const IQZVideoStreamPtr& stream, const TGUID& detectorID, bool enable) = 0;
    virtual void SetMotionInfos(const IQZVideoStreamPtr& stream, const std::vector<TGUID>& detectorIDs) = 0;
    virtual void RestartCamera(const TGUID& cameraID) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

// What the engine's timing runs on; tests give their own.
struct TQZVideoMonitoringClock {
    TTickCountSource TickCount = nullptr;   // nullptr: GetTickCount
    std::function<void(uint32_t ms)> Sleep; // empty: a real sleep (the throttle)
    TQZWaitClockPtr WaitClock;              // nullptr: the system clock (reconnect rounds)
};

class TQZVideoMonitoring : public IQZVideoMonitoring,
                           public std::enable_shared_from_this<TQZVideoMonitoring> {
  public:
    explicit TQZVideoMonitoring(TQZVideoFrameLossType lossType, TQZVideoMonitoringClock clock = {});
    ~TQZVideoMonitoring() override;
    TQZVideoMonitoring(const TQZVideoMonitoring&) = delete;
    TQZVideoMonitoring& operator=(const TQZVideoMonitoring&) = delete;

    TQZVideoMonitoring* GetObject() override { return this; }
    int32_t GetReceivedSpeed() override;
    int32_t GetBandwidthLimit() override { return m_bandwidthLimit.load(); }
    void SetBandwidthLimit(int32_t limit) override { m_bandwidthLimit = limit; }
    void SetOnFrameReceived(TQZVideoFrameHandler handler) override;
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double compressionRatio,
                                      int32_t targetWidth, int32_t targetHeight, TQZVideoFrameHandler onFrame,
                                      uint8_t variant, uint8_t priority, bool skipLate) override;
    IQZVideoStreamPtr SubscribeStream(const TGUID& siteID, const TGUID& cameraID, double compressionRatio,
                                      int32_t targetWidth, int32_t targetHeight, TQZVideoFrameHandler onFrame,
                                      bool lowPriority, bool skipLate) override;
    void UnsubscribeStream(const IQZVideoStreamPtr& stream) override;
    void SetCompressionRatio(const IQZVideoStreamPtr& stream, double value) override;
    void SetTargetResolution(const IQZVideoStreamPtr& stream, int32_t width, int32_t height) override;
    void SetMotionInfo(const IQZVideoStreamPtr& stream, const TGUID& detectorID, bool enable) override;
    void SetMotionInfos(const IQZVideoStreamPtr& stream, const std::vector<TGUID>& detectorIDs) override;
    void RestartCamera(const TGUID& cameraID) override;
    void Start() override;
    void Stop() override;

    bool IsActive() const { return m_active.load(); }
    TQZVideoFrameLossType GetLossType() const { return m_lossType; }

    // Called by the camera sessions' connections.
    void OnTCPConnect(const TGUID& streamID);
    void OnTCPDisconnect(const TGUID& streamID);
    void OnStreamData(const TQZStreamData& data);

    // Shares the bandwidth limit among the cameras; at most once per 3000 ms.
    virtual void RebalanceBandwidth();

    // Inspection and test hooks.
    TCameraItemPtr FindCamera(const TGUID& cameraID);
    TCameraSubItemPtr FindSession(const TGUID& streamID);
    // Waits until everything queued so far on the process thread and the reader threads has been handled.
    void WaitIdle();
    // One round of the reconnect thread (the thread runs one a second).
    void ReconnectRound();
    uint32_t Now() const { return m_clock.TickCount ? m_clock.TickCount() : GetTickCount(); }
    // Stream records dropped because their reader's queue was full (in records or in bytes).
    uint64_t GetDroppedRecordCount() const { return m_droppedRecords.load(); }

  protected:
    // Makes the session of a camera stream variant; nil: the variant stays stopped.
    virtual TCameraSessionPtr CreateCameraSession(const TCameraSubItemPtr& variant) = 0;
    virtual bool HasSecondaryStream(const TGUID& cameraID);
    // After a dropped record when the oldest queued one has waited more than 90000 ms.
    virtual void ReaderQueueStalled() {}

  private:
    friend class TCameraSubItem;
    friend class TCameraItem;
    friend class TCameraSession;
    class TCallThread;
    class TReconnectThread;

    void PostProcess(std::function<void()> work);
    TCameraSubItemPtr VariantOf(const IQZVideoStreamPtr& stream);
    void DoSubscribe(const IQZVideoStreamPtr& stream);
    void DoUnsubscribe(const IQZVideoStreamPtr& stream);
    void DoRestartCamera(const TGUID& cameraID);
    void DoOnRead(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame);
    void Deliver(const IQZVideoStreamPtr& stream, const IQZVideoFramePtr& frame, bool late);
    void AddReconnect(const TGUID& cameraID, uint8_t variant);
    void FrameRateGuard(TCameraSubItem& variant, uint32_t tick);
    void Throttle(int32_t size);
    double BandwidthFactorOfLimit() const;
    void SleepMs(uint32_t ms);

    std::atomic<bool> m_active{false};
    std::atomic<uint64_t> m_droppedRecords{0};
    TQZVideoFrameLossType m_lossType;
    TQZVideoMonitoringClock m_clock;
    std::unique_ptr<TCallThread, TQZThreadDeleter> m_processThread;
    std::unique_ptr<TReconnectThread, TQZThreadDeleter> m_reconnectThread;
    std::recursive_mutex m_camerasLock; // the engine lock
    std::vector<TCameraItemPtr> m_cameras;
    std::mutex m_sessionsLock;
    struct TGUIDLess {
        bool operator()(const TGUID& a, const TGUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
    };
    std::map<TGUID, std::weak_ptr<TCameraSubItem>, TGUIDLess> m_sessions; // StreamID -> variant
    std::shared_ptr<TQZAsyncMethodCounter> m_asyncCounter;
    std::mutex m_handlerLock;
    TQZVideoFrameHandler m_onFrameReceived;
    std::atomic<uint32_t> m_lastRebalanceTick;
    std::mutex m_speedLock;
    TQZSpeedMeter m_speedMeter;
    int32_t m_receivedSpeed = 0;
    uint32_t m_lastReceiveTick = 0;
    bool m_anyReceived = false;
    // Bytes received within the current millisecond: the meter takes one sample a millisecond, however many
    // records arrive in it, so its cost stays bounded under load.
    int64_t m_pendingBytes = 0;
    std::atomic<int32_t> m_bandwidthLimit{-1};
    uint32_t m_windowStartTick = 0;
    int64_t m_accumulated = 0;
    int64_t m_carry = 0;
    std::mutex m_reconnectLock;
    std::vector<std::pair<TGUID, uint8_t>> m_reconnectList;
};

// Tick arithmetic that survives the 32-bit wrap: how long ago `then` was.
inline uint32_t TicksSince(uint32_t now, uint32_t then) {
    return now - then;
}
