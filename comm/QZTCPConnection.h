#pragma once
// Packet framing over one connected TCP socket: a kind byte, a 32-bit little-endian length and the payload.
// Kind 0xA0 carries data, 0xFF asks for an orderly close; other kinds are read and skipped. Also here: the
// transport bundle TQZTCP (socket, channel and reader thread of one connection or session attempt), the
// reader thread, and the communication registry (sockets being read, reader threads running), which lets an
// owner cut every socket it reads at shut-down.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "comm/QZCommExceptions.h"
#include "foundation/QZData.h"
#include "foundation/QZThreadPool.h"
#include "foundation/QZThreads.h"
#include "platform/net/QZTCPSocket.h"

constexpr int32_t QZCommVersion(int32_t major, int32_t minor) {
    return (major << 16) | (minor & 0xFFFF);
}

constexpr uint8_t kQZPacketData = 0xA0;
constexpr uint8_t kQZPacketClose = 0xFF;
constexpr uint32_t kQZMaxPacketSize = 0x1000000;
// Read time-out of a socket during handshakes.
constexpr int kQZSocketReadTimeoutMs = 20000;
// Once a packet has begun, the rest of it must arrive within this time plus what its progress earns at the
// minimum rate below, even where the wait for a packet has no limit (a channel reader): a peer that stalls
// halfway through a packet, or trickles it a few bytes at a time, cuts the connection.
constexpr int kQZPacketReadTimeoutMs = kQZSocketReadTimeoutMs;
// Bytes per second a begun packet must keep up to earn time beyond the packet read time-out.
constexpr size_t kQZPacketMinimumRate = 16 * 1024;
// A packet's payload is received into memory that grows with what has arrived: this much first, then twice
// what has arrived, so an announced length alone never allocates more than this.
constexpr size_t kQZPacketFirstStep = 64 * 1024;
// Time-outs in seconds: no limit.
constexpr int kQZNoTimeLimit = -1;

enum TQZCommDirection : uint8_t { dtDisconnected, dtInbound, dtOutbound };

// The seconds left of a budget started at startTick: -1 stays -1; the elapsed time counts in whole
// seconds rounded up, and an exhausted budget raises EQZCommTimeout.
int QZCommRemainingTime(uint32_t startTick, int timeoutSec);

// ---------------------------------------------------------------------------------------------------------
// The sockets being read and the reader threads running, of one owner (a communication system; the client
// has one). A test server in the same process has its own, so stopping it cuts only its own sockets.
// The bytes read between two hand-backs of free memory by a registry's readers.
constexpr int64_t kQZReaderTrimInterval = 64 << 20;

class TQZCommRegistry {
  public:
    TQZCommRegistry();
    void Register(const TQZTCPSocketPtr& socket);
    void Unregister(const TQZTCPSocketPtr& socket);
    // Cuts every registered socket (a reader blocked in a read returns at once).
    void CloseAllConnections();
    // CloseAllConnections, then waits for the reader threads with the counter's default wait (30 s).
    void WaitForConnectionsTerminate();
    // From now on a socket that registers is cut at once.
    void SetTerminating(bool terminating) { m_terminating = terminating; }
    bool Terminating() const { return m_terminating.load(); }
    const std::shared_ptr<TQZAsyncMethodCounter>& ThreadCounter() const { return m_threadCounter; }
    size_t RegisteredCount();
    // The clock that measures how long the requesters of its channels wait for answers, for the requests
    // sent from then on (nullptr, the default: the system clock). Tests drive it.
    void SetWaitClock(TQZWaitClockPtr clock);
    TQZWaitClockPtr WaitClock();

    // The readers of the registry's channels build a tree of every message they read, and under a flood of
    // datagrams that the client drops or queues for a busy window thread, the trees' small blocks are freed
    // on other threads and in another order than they were made: the reader's allocator arena then keeps
    // the freed pages and grows. After every interval of bytes read by these readers together
    // (kQZReaderTrimInterval unless changed; 0: never) the reader that crosses it hands the free pages of
    // every arena back to the system (malloc_trim). Setting it starts a new interval; returns the earlier
    // one.
    int64_t SetReaderTrimInterval(int64_t bytes);
    // How many times the registry's readers have handed free memory back so far.
    int64_t ReaderTrimCount() const { return m_readerTrims.load(); }
    // Called by a reader for every message it reads.
    void NoteMessageRead(size_t bytes);

  private:
    std::mutex m_lock;
    std::set<TQZTCPSocketPtr> m_sockets;
    std::shared_ptr<TQZAsyncMethodCounter> m_threadCounter;
    std::atomic<bool> m_terminating{false};
    TQZWaitClockPtr m_waitClock; // guarded by m_lock
    std::atomic<int64_t> m_readerTrimInterval{kQZReaderTrimInterval};
    std::atomic<int64_t> m_bytesSinceTrim{0};
    std::atomic<int64_t> m_readerTrims{0};
};
using TQZCommRegistryPtr = std::shared_ptr<TQZCommRegistry>;

// The client's registry.
const TQZCommRegistryPtr& DefaultCommRegistry();
void CloseAllConnections();
void WaitForConnectionsTerminate();

// ---------------------------------------------------------------------------------------------------------
class TQZTCP;
using IQZTCPPtr = std::shared_ptr<TQZTCP>;
class TQZTCPConnection;
using IQZTCPConnectionPtr = std::shared_ptr<TQZTCPConnection>;
using TQZTCPDisconnectEvent = std::function<void(const IQZTCPConnectionPtr& connection)>;

class TQZTCPConnection : public std::enable_shared_from_this<TQZTCPConnection> {
  public:
    // Sets the read time-out to 20000 ms and switches the Nagle algorithm off.
    TQZTCPConnection(TQZTCPSocketPtr socket, TQZTCPDisconnectEvent onDisconnect);
    virtual ~TQZTCPConnection();

    int32_t Version() const { return m_version; }
    const TQZTCPSocketPtr& Socket() const { return m_socket; }
    bool IsConnected() const { return m_connected.load(); }
    const IEventPtr& DisconnectedEvent() const { return m_disconnected; }

    // One data packet. EQZCommNotConnected once a close packet went out or came in.
    void Send(std::span<const uint8_t> payload) {
        Send(std::span<const std::span<const uint8_t>>(&payload, 1));
    }
    // One data packet whose payload is the pieces one after another (written as one write, never copied).
    void Send(std::span<const std::span<const uint8_t>> pieces);
    // One packet of any kind. EQZCommNotConnected when the socket has ended or the write fails.
    void WritePacket(uint8_t kind, std::span<const uint8_t> payload) {
        WritePacket(kind, std::span<const std::span<const uint8_t>>(&payload, 1));
    }
    void WritePacket(uint8_t kind, std::span<const std::span<const uint8_t>> pieces);
    // One packet; returns its kind. The wait for its first byte is the socket's read time-out; the rest has
    // a deadline of its own: the packet read time-out (each wait limited by the socket's time-out too),
    // stretched by kQZPacketMinimumRate for what has arrived. Any failure cuts the socket.
    uint8_t ReadPacket(std::vector<uint8_t>& payload);
    // Reads until a data packet arrives (true) or the socket ends (false, or EQZCommNotConnected with
    // raise). timeoutSec -1: no limit; else EQZCommTimeout when the budget runs out between packets.
    bool ReadDataPacket(bool raise, int timeoutSec, std::vector<uint8_t>& payload);
    bool CheckDisconnected(bool raise);
    // Orderly close: a close packet, then with wait the last packets read (at most about 1.5 s), else the
    // socket cut and the reader's notice of the end awaited (at most 20 s).
    void Disconnect(bool wait);
    void SetOnDisconnect(TQZTCPDisconnectEvent onDisconnect);
    // Milliseconds a begun packet may take beyond what its progress earns (kQZPacketReadTimeoutMs at
    // construction, then its communication system's; TQZTCPSocket::kInfinite: no limit beyond the socket's
    // own).
    void SetPacketReadTimeout(int ms) { m_packetReadTimeoutMs.store(ms); }
    int PacketReadTimeout() const { return m_packetReadTimeoutMs.load(); }

  private:
    void ClosePacketReceived();
    void HardDisconnect();
    void NotifyDisconnect();

    int32_t m_version;
    TQZTCPSocketPtr m_socket;
    std::atomic<bool> m_closedByUser{false};
    std::mutex m_handlerLock;
    TQZTCPDisconnectEvent m_onDisconnect;
    std::recursive_mutex m_writeLock;
    std::atomic<bool> m_closeSent{false};
    std::atomic<bool> m_peerClosed{false};
    std::atomic<bool> m_notified{false};
    IEventPtr m_disconnected;
    std::atomic<bool> m_connected{true};
    std::atomic<int> m_packetReadTimeoutMs{kQZPacketReadTimeoutMs};
};

// Handshake packets: one data tree per data packet.
IQZDataPtr ReadTreePacket(const IQZTCPConnectionPtr& tcp, int timeoutSec);
void SendTreePacket(const IQZTCPConnectionPtr& tcp, const IQZDataPtr& tree);
// The handshake's refusal {Result = false, Reason}; a failure to send it is logged.
void SendRefusal(const IQZTCPConnectionPtr& tcp, const std::string& reason);
// Stops and forgets a bundle (errors logged).
void StopBundle(IQZTCPPtr bundle);

// An outbound socket's connection.
class TQZTCPClientConnection : public TQZTCPConnection {
  public:
    using TQZTCPConnection::TQZTCPConnection;
};

// An inbound socket's connection: its destructor signals the event the listener's per-socket routine waits
// on before it lets the socket go.
class TQZTCPServerConnection : public TQZTCPConnection {
  public:
    TQZTCPServerConnection(TQZTCPSocketPtr socket, IEventPtr destroyed);
    ~TQZTCPServerConnection() override;

  private:
    IEventPtr m_destroyed;
};

// ---------------------------------------------------------------------------------------------------------
class TQZTCPChannel;

// The reader thread: counted in its registry's thread counter while its body runs; an exception that
// escapes the procedure is logged and ends the thread.
class TQZCommThread {
  public:
    TQZCommThread(const TQZCommRegistryPtr& registry, const std::string& name,
                  std::function<void()> procedure);
    ~TQZCommThread(); // waits for the thread unless it was detached
    std::thread::id ThreadID() const { return m_id; }
    // The thread frees itself: nobody waits for it any more.
    void Detach();

  private:
    std::thread m_thread;
    std::thread::id m_id;
};

// One transport bundle per connection attempt or session attempt.
class TQZTCP : public std::enable_shared_from_this<TQZTCP> {
  public:
    TQZTCP(TQZCommDirection direction, TQZCommRegistryPtr registry);
    ~TQZTCP();

    TQZCommDirection Direction() const { return m_direction; }
    const TQZCommRegistryPtr& Registry() const { return m_registry; }
    std::thread::id ReaderThreadID() const { return m_readerThreadID.load(); }
    bool IsReaderThread() const { return ReaderThreadID() == std::this_thread::get_id(); }
    bool HasReader() const { return ReaderThreadID() != std::thread::id(); }

    IQZTCPConnectionPtr GetConnection();
    void SetConnection(IQZTCPConnectionPtr connection);
    std::shared_ptr<TQZTCPChannel> GetChannel();
    void SetChannel(std::shared_ptr<TQZTCPChannel> channel);

    // Starts the reader thread and waits up to 20000 ms until the procedure has signalled its start.
    void StartReader(const std::string& threadName, std::function<void()> procedure);
    // The reader procedure calls it first.
    void SignalReaderStarted();
    // The calling thread reads the bundle's socket itself (the listener's thread of an inbound socket).
    void AdoptCurrentThreadAsReader() { m_readerThreadID = std::this_thread::get_id(); }
    // Closes the connection (with wait on the reader thread or without a reader, else without) and lets the
    // reader go: another thread waits for it to end, the reader itself detaches.
    void Stop();

  private:
    TQZCommDirection m_direction;
    TQZCommRegistryPtr m_registry;
    std::mutex m_lock;
    IEventPtr m_readerStarted;
    std::atomic<std::thread::id> m_readerThreadID{};
    IQZTCPConnectionPtr m_connection;
    std::shared_ptr<TQZTCPChannel> m_channel;
    std::unique_ptr<TQZCommThread> m_thread;
};
