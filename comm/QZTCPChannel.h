#pragma once
// Channel messages: requests, responses, error responses, datagrams and keep-alives multiplexed over the
// data packets of one TQZTCPConnection. A request is matched to its answer by a 32-bit message ID; the
// caller blocks until the answer, an error answer, its time-out or the end of the socket.
//
// Message: kind (1 request, 2 response, 3 error response, 4 datagram, 5 keep-alive), MsgID (32-bit
// little-endian, kinds 1 to 3 only), then one data tree to the end of the packet.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "comm/QZTCPConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZThreads.h"

enum TQZChannelMessageKind : uint8_t {
    mkRequest = 1,
    mkResponse = 2,
    mkErrorResponse = 3,
    mkDatagram = 4,
    mkKeepAlive = 5
};

// At most this many requests wait for answers on one channel.
constexpr size_t kQZMaxPendingRequests = 0x2000;
// Request time-outs in seconds: no limit.
constexpr uint32_t kQZInfiniteTimeout = 0xFFFFFFFF;

class TQZTCPChannel;
using IQZTCPChannelPtr = std::shared_ptr<TQZTCPChannel>;

// One inbound request. Answered at most once; one that goes unanswered is answered with
// EQZCommReturnWithoutAnswer when its last reference goes.
class IQZTCPChannelRequest {
  public:
    virtual ~IQZTCPChannelRequest() = default;
    virtual IQZTCPChannelPtr GetChannel() = 0;
    virtual std::string GetCommand() = 0;
    virtual IQZDataPtr GetData() = 0;
    virtual bool IsAnswered() = 0;
    virtual void SendResponse(const IQZDataPtr& data) = 0;
    virtual void SendError(const std::exception& e) = 0;
    virtual IQZDataPtr GetDebugInfo() = 0;
};
using IQZTCPChannelRequestPtr = std::shared_ptr<IQZTCPChannelRequest>;

class IQZTCPChannelDatagram {
  public:
    virtual ~IQZTCPChannelDatagram() = default;
    virtual IQZTCPChannelPtr GetChannel() = 0;
    virtual std::string GetCommand() = 0;
    // The data tree, built from the message's bytes the first time it is asked for (then kept).
    virtual IQZDataPtr GetData() = 0;
    // The data tree's bytes, not built: a handler that may drop the datagram reads what it decides by here
    // (valid while the datagram lives; an empty list when the datagram carries no tree).
    virtual TQZDataSkim GetDataSkim() = 0;
    // The byte size of the whole message, kind byte included.
    virtual int32_t GetMessageSize() = 0;
    virtual IQZDataPtr GetDebugInfo() = 0;
};
using IQZTCPChannelDatagramPtr = std::shared_ptr<IQZTCPChannelDatagram>;

using TQZChannelRequestEvent = std::function<void(const IQZTCPChannelRequestPtr& request)>;
using TQZChannelDatagramEvent = std::function<void(const IQZTCPChannelDatagramPtr& datagram)>;

class TQZTCPChannel : public std::enable_shared_from_this<TQZTCPChannel> {
  public:
    TQZTCPChannel(IQZTCPConnectionPtr connection, TQZChannelRequestEvent onRequest,
                  TQZChannelDatagramEvent onDatagram, TQZCommRegistryPtr registry = nullptr);
    ~TQZTCPChannel();

    // Timeout in seconds, kQZInfiniteTimeout for none. Returns the response tree, or raises the peer's
    // error, EQZCommTimeout or EQZCommNotConnected.
    IQZDataPtr SendRequest(const std::string& command, const IQZDataPtr& data, uint32_t timeout);
    void SendRequest(const std::string& command, const IQZDataPtr& data, uint32_t timeout,
                     IQZDataPtr& result);
    // Registers and writes a request without waiting for it; its answer is dropped when it comes. Returns
    // its MsgID.
    uint32_t PostRequest(const std::string& command, const IQZDataPtr& data);
    void SendDatagram(const std::string& command, const IQZDataPtr& data);
    IQZDataPtr GetDebugInfo();

    // The reader loop: reads and dispatches until the socket ends, then closes it.
    void RunReader();
    // Reads and dispatches one message; timeoutSec -1 waits without limit.
    void DoExecute(int timeoutSec);
    void SendKeepAlive();
    void SendAnswer(uint8_t kind, uint32_t msgID, const IQZDataPtr& tree);
    void Disconnect();

    const IQZTCPConnectionPtr& Connection() const { return m_connection; }
    std::thread::id ReaderThreadID() const { return m_readerThreadID.load(); }
    size_t PendingCount();
    // "%s;%d" (the address opened to) plus " (%s;%d)" (the binding's peer): the communication log's source.
    std::string LogSource();

  private:
    struct TRequestData;
    using TRequestDataPtr = std::shared_ptr<TRequestData>;

    TRequestDataPtr BeginRequest(const std::string& command, const IQZDataPtr& data, uint32_t& msgID,
                                 std::string& logName, std::string& source);
    void WriteMessage(uint8_t kind, const uint32_t* msgID, const IQZDataPtr& tree);
    void OnRequest(uint32_t msgID, const IQZDataPtr& tree);
    void OnResponse(uint8_t kind, const std::vector<uint8_t>& message);
    void OnDatagram(std::vector<uint8_t>& message);
    // The buffer a read fills: the one kept from an earlier message, else a new one.
    std::vector<uint8_t> TakeMessageBuffer();
    // Keeps a message's buffer, once nothing refers to its bytes any more, for the next read (one a channel,
    // up to kKeptMessageCapacity bytes): a reader of a camera's stream otherwise takes a frame's size of
    // fresh memory for every frame, and faults it in again after every trim of the heap.
    void KeepMessageBuffer(std::vector<uint8_t>&& message);
    void FailPendingRequests();
    void RemovePending(uint32_t msgID);

    TQZChannelRequestEvent m_onRequest;
    TQZChannelDatagramEvent m_onDatagram;
    IQZTCPConnectionPtr m_connection;
    TQZCommRegistryPtr m_registry;
    std::recursive_mutex m_channelLock;
    std::atomic<std::thread::id> m_readerThreadID{};
    uint32_t m_nextMsgID = 0;
    std::mutex m_pendingLock;
    std::map<uint32_t, TRequestDataPtr> m_pending;
    static constexpr size_t kKeptMessageCapacity = 256 * 1024;
    std::mutex m_spareLock; // a request sent on the reader thread reads on inside a handler
    std::vector<uint8_t> m_spareMessage;
    // The smoothed time the latest answers took (microseconds); a caller looks for an answer so long before
    // it sleeps, up to kMaxSpinMicroseconds, unless the process may run on one processor only (the answer's
    // thread would wait for the spinning one then).
    static constexpr uint32_t kMaxSpinMicroseconds = 200;
    std::atomic<uint32_t> m_recentAnswerUs{0};
    const bool m_spinBeforeSleep;
};

// The payload of an empty tree: the terminating zero byte alone.
IQZDataPtr QZDataOrEmpty(const IQZDataPtr& data);

// How many datagram trees the channels of this process have built so far (a datagram's tree is built only
// when its handler asks for it).
int64_t QZDatagramTreesBuilt();
