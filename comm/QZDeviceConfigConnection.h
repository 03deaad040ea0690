#pragma once
// The device configuration link: talks to network devices on the local network directly, without a
// server. A request goes out as one UDP multicast datagram to a fixed group, addressed to all devices or
// to a list of MAC addresses; each device answers by UDP to the port the request names, possibly in
// fragments. Both directions carry a command and a data tree, framed with the magic "VCCONFIG" and version
// 0x0100, checked with Adler-32 and sealed with an HMAC-SHA1.
//
// The program creates the link inactive at start-up, bound to the adapter of the host's local address,
// and nothing in the program activates it: a reply's key (the request's nonce) travels in clear, so no
// user interface may trust what comes back.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/QZDeviceAddress.h"
#include "foundation/QZData.h"
#include "foundation/QZThreadPool.h"
#include "foundation/QZThreads.h"
#include "foundation/QZTimerQueue.h"

class TQZUdpServer;
class TQZUdpSocket;

inline constexpr char kDeviceConfigMagic[8] = {'V', 'C', 'C', 'O', 'N', 'F', 'I', 'G'};
inline constexpr uint16_t kDeviceConfigVersion = 0x0100;
inline constexpr const char* kDeviceConfigGroup = "239.255.254.2";
inline constexpr uint16_t kDeviceConfigGroupPort = 53539;
inline constexpr uint16_t kDeviceConfigDefaultPort = 53540;
inline constexpr uint32_t kDeviceConfigMaxBodyLength = 0x50000;
inline constexpr size_t kDeviceConfigReplyHeaderSize = 32;
inline constexpr size_t kDeviceConfigHMACSize = 20;
// The expiry ring: incomplete replies are dropped 5 to 6 ticks after their first fragment.
inline constexpr int kDeviceConfigRingSize = 6;
inline constexpr uint32_t kDeviceConfigTickMs = 1000;

inline constexpr TGUID IID_IQZDeviceConfigConnection_{
    0x8281A146, 0xC06E, 0x42EB, {0xB2, 0x3F, 0xB0, 0x06, 0x95, 0xC8, 0x61, 0x37}};
inline constexpr TGUID IID_IQZDeviceConfigConnection{
    0xD78E4C16, 0x1BE7, 0x4E1B, {0x85, 0x7F, 0x7E, 0x96, 0xBB, 0x1E, 0x7F, 0xA7}};
inline constexpr TGUID IID_IQZDeviceConfigConnectionRequest{
    0xAED99AB1, 0x85C9, 0x43AF, {0xA8, 0xD4, 0x1A, 0xAD, 0x66, 0x57, 0x54, 0xF7}};
inline constexpr TGUID IID_IQZDeviceConfigConnectionRequest_{
    0xEFE1350F, 0x2D83, 0x42F6, {0xA0, 0xF6, 0x4E, 0xA2, 0x0A, 0x7F, 0xD9, 0x0A}};

using TQZDeviceConfigKey = std::array<uint8_t, 20>;

// What a request is sealed with and whom it addresses; no MACs addresses every device.
struct TQZDeviceConfigTargets {
    TQZDeviceConfigKey Key{};
    TMACAddressArray MACs;
};

// One complete reply as the caller gets it.
struct TQZDeviceConfigConnectionReply {
    std::string IP; // the sender's address
    int32_t Port = 0;
    TMACAddress MAC{};
    std::string Command;
    IQZDataPtr Data;
};

class TQZDeviceConfigConnectionRequest_;

// The assembly of one device's reply to one request.
struct TQZDeviceConfigConnectionResponse {
    TQZDeviceConfigConnectionRequest_* Request = nullptr;
    TMACAddress MAC{};
    std::string IP;
    uint16_t Port = 0;
    uint32_t TotalLength = 0;
    uint32_t FragmentCount = 0;
    uint32_t ReceivedCount = 0;
    std::vector<uint8_t> Fragments; // one flag a fragment: 0 missing, 255 received
    std::vector<uint8_t> Body;      // TotalLength bytes
    int RingList = -1;              // the expiry list holding the record; -1 once complete
};
using TQZDeviceConfigConnectionResponsePtr = std::unique_ptr<TQZDeviceConfigConnectionResponse>;

// The callback of WaitForReplies: the caller's data, the request and one complete reply.
using TQZDeviceConfigReplyCallback = std::function<void(
    void* data, TQZDeviceConfigConnectionRequest_& request, const TQZDeviceConfigConnectionReply& reply)>;

// A request as the link keeps it: its ID, nonce, the MACs still to answer, its assemblies and its complete
// replies. Everything but the complete-reply list is guarded by the link's lock.
class TQZDeviceConfigConnectionRequest_ {
  public:
    TQZDeviceConfigConnectionRequest_(TMACAddressArray pendingMACs, std::vector<uint8_t> nonce,
                                      TQZWaitClockPtr clock);

    uint32_t RequestID() const { return m_requestID; }
    const std::vector<uint8_t>& Nonce() const { return m_nonce; }
    // Complete replies that no WaitForReplies has taken yet.
    size_t CompleteReplyCount();

  private:
    friend class TQZDeviceConfigConnection;
    friend class TQZDeviceConfigConnectionRequest;

    uint32_t m_requestID = 0;
    const std::vector<uint8_t> m_nonce;
    TMACAddressArray m_pendingMACs;
    std::map<uint64_t, TQZDeviceConfigConnectionResponsePtr> m_responses; // by MAC (low 48 bits)
    std::mutex m_repliesLock;
    std::deque<TQZDeviceConfigConnectionResponsePtr> m_replies;
    IEventPtr m_event; // auto-reset: a reply completed
};
using TQZDeviceConfigConnectionRequest_Ptr = std::shared_ptr<TQZDeviceConfigConnectionRequest_>;

class IQZDeviceConfigConnectionRequest {
  public:
    virtual ~IQZDeviceConfigConnectionRequest() = default;
    // Hands every complete reply to the callback until each named device has answered, the timeout (in
    // seconds; below 1 counts as 1) has passed or the link is stopped. Without a callback returns at once.
    virtual void WaitForReplies(int32_t timeoutSeconds, const TQZDeviceConfigReplyCallback& callback,
                                void* data) = 0;
};
using IQZDeviceConfigConnectionRequestPtr = std::shared_ptr<IQZDeviceConfigConnectionRequest>;

class IQZDeviceConfigConnection {
  public:
    virtual ~IQZDeviceConfigConnection() = default;
    virtual bool IsActive() = 0;
    // A failure to activate is raised; a failure to deactivate is ignored.
    virtual void SetActive(bool active) = 0;
    virtual uint16_t GetPort() = 0;
    // Deactivates, sets the port and restores the previous active state.
    virtual void SetPort(uint16_t port) = 0;
    virtual uint8_t GetMulticastTTL() = 0;
    virtual void SetMulticastTTL(uint8_t ttl) = 0;
    virtual std::vector<std::string> GetInterfaces() = 0;
    // Replaces the sender sockets: one per address, bound to it, with the current TTL and loopback on.
    virtual void SetInterfaces(const std::vector<std::string>& addresses) = 0;
    // Raises "Too many devices" for more than 255 MACs, before anything is sent. Inactive, sends nothing.
    virtual IQZDeviceConfigConnectionRequestPtr SendRequest(const TQZDeviceConfigTargets& targets,
                                                            const std::string& command,
                                                            const IQZDataPtr& data) = 0;
    // Ends every running WaitForReplies, and every later one at once.
    virtual void Stop() = 0;
};
using IQZDeviceConfigConnectionPtr = std::shared_ptr<IQZDeviceConfigConnection>;

// What the program leaves at its defaults and tests replace.
struct TQZDeviceConfigConnectionOptions {
    // Measures the expiry ticks, the wait of WaitForReplies and the pause between the two sends.
    TQZWaitClockPtr Clock;
    // Runs the expiry ticks: nullptr is the program's timer queue, or a queue of the link's own on Clock when
    // there is none. The link holds it until it goes.
    TQZTimerQueuePtr TimerQueue;
    // The address the reply server binds to.
    std::string BindingIP = "0.0.0.0";
    uint16_t Port = kDeviceConfigDefaultPort;
    // The sender sockets' addresses at creation.
    std::vector<std::string> Interfaces;
};

class TQZDeviceConfigConnection final : public IQZDeviceConfigConnection,
                                        public std::enable_shared_from_this<TQZDeviceConfigConnection> {
  public:
    static std::shared_ptr<TQZDeviceConfigConnection> Create(const TQZDeviceConfigConnectionOptions& options);
    ~TQZDeviceConfigConnection() override;

    bool IsActive() override;
    void SetActive(bool active) override;
    uint16_t GetPort() override;
    void SetPort(uint16_t port) override;
    uint8_t GetMulticastTTL() override;
    void SetMulticastTTL(uint8_t ttl) override;
    std::vector<std::string> GetInterfaces() override;
    void SetInterfaces(const std::vector<std::string>& addresses) override;
    IQZDeviceConfigConnectionRequestPtr SendRequest(const TQZDeviceConfigTargets& targets,
                                                    const std::string& command,
                                                    const IQZDataPtr& data) override;
    void Stop() override;

    // The request datagram for a request (ID and nonce) and reply port.
    static std::vector<uint8_t> BuildRequestDatagram(const TQZDeviceConfigTargets& targets,
                                                     uint32_t requestID, const std::vector<uint8_t>& nonce,
                                                     uint16_t replyPort, const std::string& command,
                                                     const IQZDataPtr& data);
    // One received datagram, as the reply server's thread hands it over; anything that fails a check is
    // dropped silently.
    void ProcessDatagram(const uint8_t* data, size_t length, const std::string& ip, uint16_t port);

    // The expiry tick: the timer queue calls it every second while the ring holds records; tests may call
    // it directly to step the ring.
    void TimerTick();

    // State for tests and the debug log.
    int32_t RingCount();
    bool TimerRunning();
    uint64_t TickCount();
    int32_t PendingRequestCount();
    // Datagrams sent to the group so far.
    uint64_t SentCount();

  private:
    explicit TQZDeviceConfigConnection(const TQZDeviceConfigConnectionOptions& options);
    friend class TQZDeviceConfigConnectionRequest;

    TQZDeviceConfigConnectionRequest_Ptr MakeRequest(const TMACAddressArray& macs);
    void RegisterRequest(TQZDeviceConfigConnectionRequest_& request);
    void ReleaseRequest(TQZDeviceConfigConnectionRequest_& request);
    bool PendingMACsEmpty(TQZDeviceConfigConnectionRequest_& request);
    // Under m_lock.
    void AddToRing(TQZDeviceConfigConnectionResponse* response);
    void RemoveFromRing(TQZDeviceConfigConnectionResponse* response);
    void StopTimerIfEmpty();
    void OnTimer(uint32_t generation);
    void PurgeRing();
    // The queued tick of the current timer run.
    TQZDelayedProcItemID TimerItemID() const;

    TQZWaitClockPtr m_clock;
    TQZTimerQueuePtr m_timerQueue;
    std::shared_ptr<TQZAsyncMethodCounter> m_timerCounter;
    std::unique_ptr<TQZUdpServer> m_server;
    IEventPtr m_stopEvent; // manual reset
    std::mutex m_socketLock;
    uint8_t m_multicastTTL = 2;
    std::vector<std::string> m_interfaces;
    std::vector<std::shared_ptr<TQZUdpSocket>> m_senders;
    std::atomic<uint64_t> m_sentCount{0};

    std::mutex m_lock; // the link lock: requests, assemblies, the ring and the timer state
    std::map<uint32_t, TQZDeviceConfigConnectionRequest_*> m_requests;
    uint32_t m_nextRequestID = 0;
    std::array<std::vector<TQZDeviceConfigConnectionResponse*>, kDeviceConfigRingSize> m_ring;
    int m_purgeIndex = 0;
    int m_receiveIndex = kDeviceConfigRingSize - 1;
    int32_t m_ringCount = 0;
    bool m_timerRunning = false;
    uint32_t m_timerGeneration = 0;
    uint64_t m_tickCount = 0;
    bool m_destroying = false;
};

// The request the caller holds; releasing it forgets the request and drops its incomplete replies.
class TQZDeviceConfigConnectionRequest final : public IQZDeviceConfigConnectionRequest {
  public:
    TQZDeviceConfigConnectionRequest(std::shared_ptr<TQZDeviceConfigConnection> link,
                                     TQZDeviceConfigConnectionRequest_Ptr request);
    ~TQZDeviceConfigConnectionRequest() override;
    void WaitForReplies(int32_t timeoutSeconds, const TQZDeviceConfigReplyCallback& callback,
                        void* data) override;
    TQZDeviceConfigConnectionRequest_& Inner() { return *m_request; }

  private:
    std::shared_ptr<TQZDeviceConfigConnection> m_link;
    TQZDeviceConfigConnectionRequest_Ptr m_request;
};

// Adapter lookups over the host's interfaces.
// The index of the interface holding the IPv4 address; -1 when none does.
int32_t GetInterfaceOfAddress(const std::string& ip);
// The name of the interface with that index; empty when there is none.
std::string GetAdapterNameOfInterface(int32_t index);
// The IPv4 addresses of the named adapter; empty when there is none.
std::vector<std::string> GetAdapterAddresses(const std::string& adapterName);

// Binds the link to one adapter. The program's one instance binds it, inactive, to the adapter of the
// host's local address.
class TQZDeviceConfigManager {
  public:
    explicit TQZDeviceConfigManager(IQZDeviceConfigConnectionPtr link);
    // Stops the link.
    ~TQZDeviceConfigManager();
    void SetAdapter(uint16_t port, bool active, const std::string& adapterName);
    std::string AdapterName();
    std::vector<std::string> AdapterAddresses();

  private:
    IQZDeviceConfigConnectionPtr m_link;
    std::mutex m_lock;
    std::string m_adapterName;
    std::vector<std::string> m_addresses;
};

// The program's link and its adapter manager, held by whoever makes them; the manager goes first.
struct TQZProgramDeviceConfigLink {
    std::shared_ptr<TQZDeviceConfigConnection> Connection;
    // Declared after the link, so that it is released first.
    std::unique_ptr<TQZDeviceConfigManager> Manager;
};
// The link on the host's local address with its manager, which leaves it inactive on that address's adapter.
TQZProgramDeviceConfigLink CreateGlobalDeviceConfigConnection();
