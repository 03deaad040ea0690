#include "comm/QZTCPChannel.h"

#include <linux/futex.h>
#include <utility>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZServerWait.h"
#include "foundation/QZStreams.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZTickCount.h"

namespace {

std::atomic<int64_t> g_datagramTrees{0};

uint32_t ReadMsgID(const std::vector<uint8_t>& message) {
    if (message.size() < 5) throw EQZDataException("Channel message too short for its message ID.");
    return uint32_t(message[1]) | uint32_t(message[2]) << 8 | uint32_t(message[3]) << 16 |
           uint32_t(message[4]) << 24;
}

IQZDataPtr ReadBody(const std::vector<uint8_t>& message, size_t offset) {
    IQZDataPtr tree = CreateQZData();
    if (message.size() > offset) tree->LoadFromBytes(std::span<const uint8_t>(message).subspan(offset));
    return tree;
}

// What a request waits for, as the working window names it: a component call's procedure, else the command.
std::string WaitedName(const std::string& command, const IQZDataPtr& data) {
    if (!data || (command != "CallRegisteredProc" && command != "CallRegisteredProcLocal")) return command;
    try {
        // A session's request carries its call under "Data".
        IQZDataPtr call = data;
        if (!call->Exists("ProcName")) call = data->GetQZData("Data");
        const std::string name = call ? call->GetString("ProcName", "") : "";
        return name.empty() ? command : name;
    } catch (const std::exception&) {
        return command;
    }
}

// [command, data]: the body of a request and of a datagram.
IQZDataPtr CommandTree(const std::string& command, const IQZDataPtr& data) {
    auto tree = std::static_pointer_cast<TQZData>(CreateQZData());
    tree->AppendValue(command);
    tree->AppendValue(QZDataOrEmpty(data));
    return tree;
}

void SplitCommandTree(const IQZDataPtr& tree, std::string& command, IQZDataPtr& data) {
    command = tree->GetCount() > 0 ? tree->GetStringByIndex(0) : std::string();
    data = tree->GetCount() > 1 ? tree->GetQZDataByIndex(1) : nullptr;
    if (!data) data = CreateQZData();
}

} // namespace

int64_t QZDatagramTreesBuilt() {
    return g_datagramTrees.load();
}

IQZDataPtr QZDataOrEmpty(const IQZDataPtr& data) {
    return data ? data : CreateQZData();
}

// ---------------------------------------------------------------------------------------------------------
// One outbound request waiting for its answer.
//
// An error answer travels to the requester as the only reference to its exception object: the settling
// thread lets go of every reference it held before the requester can raise it, so the object is read and
// destroyed on the requester's thread alone. The exception's reference count lives in the C++ runtime,
// out of the thread checker's sight; were the settling thread to drop the last reference after the
// requester had read the exception, the checker would see a destructor racing the requester's reads.
//
// The requester sleeps on a futex word of the request itself, which the settling thread wakes only when the
// requester has gone to sleep: an answer costs the requester one wait and the reader one wake, and no other
// request or event of the process is in the way. Only when a test has installed a wait clock does the wait
// go through an event measured by that clock.
struct TQZTCPChannel::TRequestData {
    enum : uint32_t { kPending = 0, kSleeping = 1, kSettled = 2 };

    IEventPtr Event;
    std::mutex Lock;
    IQZDataPtr Result;
    std::exception_ptr Exception;
    std::atomic<bool> Settled{false};
    std::atomic<uint32_t> State{kPending};
    static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // clock: the communication system's wait clock (nullptr: the system clock, waited on with a futex).
    explicit TRequestData(const TQZWaitClockPtr& clock) {
        if (clock) Event = TQZInterfacedEvent::Create(false, false, clock);
    }

    // Takes the caller's only reference to the exception (pass it with std::move). The caller holds a
    // reference to this request, so it outlives the wake-up.
    void Settle(IQZDataPtr result, std::exception_ptr exception) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (result) Result = std::move(result);
            Exception = std::move(exception);
        }
        Settled = true;
        if (Event) {
            Event->SetEvent();
        } else if (State.exchange(kSettled) == kSleeping) {
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&State), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
                    0);
        }
    }
    // True once settled, false when timeoutMs (INFINITE: no limit) ran out first. Looks for the answer for
    // up to spinMicroseconds before sleeping.
    bool Wait(uint32_t timeoutMs, uint32_t spinMicroseconds) {
        if (Event) return Event->WaitFor(timeoutMs) == wrSignaled || Settled.load();
        if (spinMicroseconds > 0) {
            const auto spinUntil =
                std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicroseconds);
            while (State.load(std::memory_order_acquire) == kPending &&
                   std::chrono::steady_clock::now() < spinUntil)
                CpuRelax();
        }
        uint32_t state = kPending;
        if (!State.compare_exchange_strong(state, kSleeping) && state == kSettled) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (State.load() != kSettled) {
            timespec left{};
            if (timeoutMs != INFINITE) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count();
                if (ns <= 0) break;
                left.tv_sec = time_t(ns / 1000000000);
                left.tv_nsec = long(ns % 1000000000);
            }
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&State), FUTEX_WAIT_PRIVATE, kSleeping,
                    timeoutMs == INFINITE ? nullptr : &left, nullptr, 0);
        }
        return State.load() == kSettled;
    }
    // The answer's tree (an empty one for none).
    IQZDataPtr TakeResult() {
        std::lock_guard<std::mutex> guard(Lock);
        return Result ? Result : CreateQZData();
    }
    // Takes the stored exception out and raises it.
    void RaiseException() {
        std::exception_ptr e;
        {
            std::lock_guard<std::mutex> guard(Lock);
            e.swap(Exception);
        }
        if (e) std::rethrow_exception(e);
    }
};

// ---------------------------------------------------------------------------------------------------------
// Inbound messages

namespace {

class TQZTCPChannelRequest : public IQZTCPChannelRequest {
  public:
    TQZTCPChannelRequest(IQZTCPChannelPtr channel, uint32_t msgID, std::string command, IQZDataPtr data)
        : m_channel(std::move(channel)), m_msgID(msgID), m_command(std::move(command)),
          m_data(std::move(data)) {}

    ~TQZTCPChannelRequest() override {
        IQZTCPChannelPtr channel = TakeChannel();
        if (!channel) return;
        try {
            RaiseQZCommReturnWithoutAnswer(m_command);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            try {
                channel->SendAnswer(mkErrorResponse, m_msgID, CreateQZDataFromException(e));
            } catch (const std::exception& sendError) {
                DebugPrintProcException(sendError);
            }
        }
    }

    IQZTCPChannelPtr GetChannel() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_channel;
    }
    std::string GetCommand() override { return m_command; }
    IQZDataPtr GetData() override { return m_data; }
    bool IsAnswered() override { return GetChannel() == nullptr; }

    void SendResponse(const IQZDataPtr& data) override {
        if (IQZTCPChannelPtr channel = TakeChannel())
            channel->SendAnswer(mkResponse, m_msgID, QZDataOrEmpty(data));
    }
    void SendError(const std::exception& e) override {
        if (IQZTCPChannelPtr channel = TakeChannel())
            channel->SendAnswer(mkErrorResponse, m_msgID, CreateQZDataFromException(e));
    }
    IQZDataPtr GetDebugInfo() override {
        IQZDataPtr info = CreateQZData();
        info->SetInteger("MsgID", int32_t(m_msgID));
        info->SetString("Command", m_command);
        info->SetQZData("Data", m_data);
        if (IQZTCPChannelPtr channel = GetChannel()) info->SetQZData("Channel", channel->GetDebugInfo());
        return info;
    }

  private:
    IQZTCPChannelPtr TakeChannel() {
        std::lock_guard<std::mutex> guard(m_lock);
        IQZTCPChannelPtr channel;
        channel.swap(m_channel);
        return channel;
    }

    std::mutex m_lock;
    IQZTCPChannelPtr m_channel;
    uint32_t m_msgID;
    std::string m_command;
    IQZDataPtr m_data;
};

// A datagram keeps the bytes it came in and builds its tree only when a handler asks for it: under a flood,
// most datagrams are dropped by handlers that decide from a few values, and building their trees (a few
// hundred small blocks each, freed on other threads) is what would make the reader's allocator arena grow.
class TQZTCPChannelDatagram : public IQZTCPChannelDatagram {
  public:
    // message: kind byte, then the [command, data] tree. Raises EQZDataException when the list of the
    // message's top level cannot be read.
    TQZTCPChannelDatagram(IQZTCPChannelPtr channel, std::vector<uint8_t> message)
        : m_channel(std::move(channel)), m_message(std::move(message)) {
        const TQZDataSkim tree(Body());
        tree.StringAt(0, m_command);
        if (!tree.NestedAt(1, m_dataSkim)) m_dataSkim = TQZDataSkim();
    }
    IQZTCPChannelPtr GetChannel() override { return m_channel; }
    std::string GetCommand() override { return m_command; }
    IQZDataPtr GetData() override {
        std::lock_guard guard(m_lock);
        if (!m_data) {
            std::string command;
            SplitCommandTree(ReadBody(m_message, 1), command, m_data);
            g_datagramTrees.fetch_add(1, std::memory_order_relaxed);
        }
        return m_data;
    }
    TQZDataSkim GetDataSkim() override { return m_dataSkim; }
    int32_t GetMessageSize() override { return int32_t(m_message.size()); }
    // The message's bytes, for the channel's next read once nothing else refers to this datagram.
    std::vector<uint8_t> TakeMessage() { return std::move(m_message); }
    IQZDataPtr GetDebugInfo() override {
        IQZDataPtr info = CreateQZData();
        info->SetInteger("MessageSize", GetMessageSize());
        info->SetString("Command", m_command);
        info->SetQZData("Data", GetData());
        if (m_channel) info->SetQZData("Channel", m_channel->GetDebugInfo());
        return info;
    }

  private:
    std::span<const uint8_t> Body() const { return std::span<const uint8_t>(m_message).subspan(1); }

    IQZTCPChannelPtr m_channel;
    std::vector<uint8_t> m_message;
    std::string m_command;
    TQZDataSkim m_dataSkim;
    std::mutex m_lock;
    IQZDataPtr m_data;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The channel

TQZTCPChannel::TQZTCPChannel(IQZTCPConnectionPtr connection, TQZChannelRequestEvent onRequest,
                             TQZChannelDatagramEvent onDatagram, TQZCommRegistryPtr registry)
    : m_onRequest(std::move(onRequest)), m_onDatagram(std::move(onDatagram)),
      m_connection(std::move(connection)), m_registry(registry ? std::move(registry) : DefaultCommRegistry()),
      m_spinBeforeSleep(UsableProcessorCount() > 1) {}

TQZTCPChannel::~TQZTCPChannel() {
    try {
        Disconnect();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    FailPendingRequests();
}

size_t TQZTCPChannel::PendingCount() {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    return m_pending.size();
}

void TQZTCPChannel::RemovePending(uint32_t msgID) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pending.erase(msgID);
}

std::string TQZTCPChannel::LogSource() {
    const TQZTCPSocketPtr& socket = m_connection ? m_connection->Socket() : nullptr;
    if (!socket) return "TCPConnection socket not available";
    std::string source = Format("%s;%d", {socket->Host(), socket->Port()});
    const std::string peer = socket->PeerIP();
    if (!peer.empty()) source += Format(" (%s;%d)", {peer, socket->PeerPort()});
    return source;
}

void TQZTCPChannel::WriteMessage(uint8_t kind, const uint32_t* msgID, const IQZDataPtr& tree) {
    // The message is laid out in a buffer the writing thread keeps, so that a small message costs no
    // allocation; one that grew it past kKeptBytes gives the memory back.
    constexpr size_t kKeptBytes = 256 * 1024;
    thread_local std::vector<uint8_t> scratch;
    TQZByteStream stream(std::move(scratch));
    stream.SetSize(0);
    const uint32_t id = msgID ? *msgID : 0;
    const uint8_t head[5] = {kind, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
    stream.WriteBuffer(head, msgID ? 5 : 1);
    const auto giveBack = [&] {
        scratch = stream.TakeBytes();
        if (scratch.capacity() > kKeptBytes) std::vector<uint8_t>().swap(scratch);
    };
    try {
        QZDataOrEmpty(tree)->SaveToStream(stream);
        m_connection->Send(stream.Bytes());
    } catch (...) {
        giveBack();
        throw;
    }
    giveBack();
}

void TQZTCPChannel::SendRequest(const std::string& command, const IQZDataPtr& data, uint32_t timeout,
                                IQZDataPtr& result) {
    result.reset();
    result = SendRequest(command, data, timeout);
}

TQZTCPChannel::TRequestDataPtr TQZTCPChannel::BeginRequest(const std::string& command, const IQZDataPtr& data,
                                                           uint32_t& msgID, std::string& logName,
                                                           std::string& source) {
    const bool logging = QZDebugOptions.CommunicationLog.Enabled && command != "Noop";
    auto request = std::make_shared<TRequestData>(m_registry->WaitClock());
    logName = command;
    std::lock_guard<std::recursive_mutex> channelGuard(m_channelLock);
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        if (m_pending.size() >= kQZMaxPendingRequests)
            throw Exception(
                Format("TQZTCPChannel.SendRequest: Too many requests (%d)", {int32_t(m_pending.size())}));
        do
            msgID = m_nextMsgID++;
        while (m_pending.count(msgID) != 0);
        m_pending.emplace(msgID, request);
    }
    try {
        IQZDataPtr body = CommandTree(command, data);
        if (logging) {
            IQZDataPtr logged = QZDataOrEmpty(data);
            const std::string inner = logged->GetString("Command", "");
            if (!inner.empty()) {
                logName = inner;
                logged = logged->GetQZData("Request");
            }
            source = LogSource();
            try {
                LogCommunicationData(ckRequest, source, logName, logged);
            } catch (const std::exception& e) {
                DebugPrintExceptionFmt("Cannot log %s request to %s: ", {logName, source}, e);
            }
        }
        WriteMessage(mkRequest, &msgID, body);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        RemovePending(msgID);
        throw;
    }
    return request;
}

uint32_t TQZTCPChannel::PostRequest(const std::string& command, const IQZDataPtr& data) {
    uint32_t msgID = 0;
    std::string logName, source;
    BeginRequest(command, data, msgID, logName, source);
    return msgID;
}

IQZDataPtr TQZTCPChannel::SendRequest(const std::string& command, const IQZDataPtr& data, uint32_t timeout) {
    const bool logging = QZDebugOptions.CommunicationLog.Enabled && command != "Noop";
    uint32_t msgID = 0;
    std::string logName, source;
    TRequestDataPtr request = BeginRequest(command, data, msgID, logName, source);

    if (ReaderThreadID() == std::this_thread::get_id()) {
        // The reader cannot wait for another reader: it reads on and dispatches until the answer is in.
        const uint32_t start = GetTickCount();
        const int budget =
            timeout == kQZInfiniteTimeout ? kQZNoTimeLimit : int(std::min<uint32_t>(timeout, INT32_MAX));
        try {
            while (!request->Settled.load())
                DoExecute(QZCommRemainingTime(start, budget));
        } catch (...) {
            RemovePending(msgID);
            throw;
        }
    } else {
        const uint32_t waitMs = timeout == kQZInfiniteTimeout
                                    ? INFINITE
                                    : uint32_t(std::min<uint64_t>(uint64_t(timeout) * 1000, INFINITE - 1));
        // A peer close by answers in about the time a sleeping thread takes to wake. While this channel's
        // answers come that fast, the caller looks for the answer a little longer than they take before it
        // sleeps; a peer further away is not waited for so.
        const uint32_t recent = m_recentAnswerUs.load(std::memory_order_relaxed);
        const uint32_t spin = m_spinBeforeSleep && recent < kMaxSpinMicroseconds
                                  ? std::min(2 * recent + 20, kMaxSpinMicroseconds)
                                  : 0;
        const auto waitStart = std::chrono::steady_clock::now();
        // The UI thread waits through the program's waiter, which keeps the windows painting and lets the
        // operator cancel; other threads wait here. Either way the time-out is measured from the send.
        TQZServerWait wait;
        wait.What = WaitedName(command, data);
        bool first = true;
        wait.Step = [&](uint32_t sliceMs) {
            if (first && sliceMs == INFINITE) {
                // A plain wait: exactly the request's time-out, on the clock the request measures by.
                first = false;
                return request->Wait(waitMs, spin) ? TQZServerWaitState::Done : TQZServerWaitState::TimedOut;
            }
            uint32_t leftMs = INFINITE;
            if (waitMs != INFINITE) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - waitStart)
                                       .count();
                leftMs = spent >= int64_t(waitMs) ? 0 : uint32_t(int64_t(waitMs) - spent);
            }
            const bool whole = sliceMs >= leftMs;
            const bool settled = request->Wait(std::min(sliceMs, leftMs), first ? spin : 0);
            first = false;
            if (settled) return TQZServerWaitState::Done;
            return whole ? TQZServerWaitState::TimedOut : TQZServerWaitState::Pending;
        };
        const TQZServerWaitState state = WaitForServer(wait);
        if (state != TQZServerWaitState::Done) {
            // The entry goes, so that time-outs never fill the list; a late answer finds nothing.
            RemovePending(msgID);
            if (state == TQZServerWaitState::Cancelled) throw EQZUserCancelled(kQZUserCancelledText);
            RaiseQZCommTimeout();
        }
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - waitStart)
                              .count();
        const auto sample = uint32_t(std::min<int64_t>(took, 100000));
        m_recentAnswerUs.store((3 * recent + sample) / 4, std::memory_order_relaxed);
    }

    IQZDataPtr result = request->TakeResult();
    if (logging) {
        try {
            LogCommunicationData(ckResponse, source, logName, result);
        } catch (const std::exception& e) {
            DebugPrintExceptionFmt("Cannot log %s response from %s: ", {logName, source}, e);
        }
    }
    request->RaiseException();
    return result;
}

void TQZTCPChannel::SendDatagram(const std::string& command, const IQZDataPtr& data) {
    WriteMessage(mkDatagram, nullptr, CommandTree(command, data));
}

void TQZTCPChannel::SendKeepAlive() {
    WriteMessage(mkKeepAlive, nullptr, nullptr);
}

void TQZTCPChannel::SendAnswer(uint8_t kind, uint32_t msgID, const IQZDataPtr& tree) {
    WriteMessage(kind, &msgID, tree);
}

void TQZTCPChannel::Disconnect() {
    if (m_connection) m_connection->Disconnect(false);
}

IQZDataPtr TQZTCPChannel::GetDebugInfo() {
    IQZDataPtr info = CreateQZData();
    info->SetInt64("ThreadID", int64_t(std::hash<std::thread::id>()(ReaderThreadID())));
    return info;
}

void TQZTCPChannel::OnRequest(uint32_t msgID, const IQZDataPtr& tree) {
    std::string command;
    IQZDataPtr data;
    SplitCommandTree(tree, command, data);
    auto request = std::make_shared<TQZTCPChannelRequest>(shared_from_this(), msgID, command, data);
    try {
        if (m_onRequest) m_onRequest(request);
    } catch (const std::exception& e) {
        DebugPrintExceptionFmt("Error in TQZTCPChannel.DoExecute.OnRequest(%s): ", {command}, e);
        if (request.use_count() == 1) {
            try {
                request->SendError(e);
            } catch (const std::exception& sendError) {
                DebugPrintExceptionFmt(
                    "TQZTCPChannel.DoExecute.OnRequest(%s): Cannot send error: ", {command}, sendError);
            }
        }
    }
}

void TQZTCPChannel::OnResponse(uint8_t kind, const std::vector<uint8_t>& message) {
    const uint32_t msgID = ReadMsgID(message);
    TRequestDataPtr request;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        auto it = m_pending.find(msgID);
        if (it == m_pending.end()) return; // timed out already, or never sent
        request = it->second;
        m_pending.erase(it);
    }
    IQZDataPtr result;
    std::exception_ptr exception;
    try {
        IQZDataPtr tree = ReadBody(message, 5);
        if (kind == mkResponse)
            result = tree;
        else
            exception = CreateExceptionFromQZData(tree);
    } catch (const std::exception& e) {
        exception = std::current_exception();
        // A tree that cannot be read is the call's error, shown by the caller like any other; only a
        // failure nobody expects here is worth a dump.
        const bool unreadable =
            dynamic_cast<const EQZDataException*>(&e) || dynamic_cast<const EStreamError*>(&e);
        const bool known = unreadable || dynamic_cast<const EQZRemoteException*>(&e) ||
                           dynamic_cast<const EQZRemoteQZException*>(&e) ||
                           dynamic_cast<const EQZCommunication*>(&e) || dynamic_cast<const ESocketError*>(&e);
        // A peer answering with bad trees again and again gets a few dumps a minute, not one per answer.
        if (!known) DumpExceptionLimited(e, "TQZTCPChannel.OnResponse");
    }
    request->Settle(std::move(result), std::move(exception));
}

void TQZTCPChannel::OnDatagram(std::vector<uint8_t>& message) {
    if (!m_onDatagram) return;
    // A message whose top level cannot be read raises here, as a tree that cannot be read always did.
    const auto datagram = std::make_shared<TQZTCPChannelDatagram>(shared_from_this(), std::move(message));
    try {
        m_onDatagram(datagram);
    } catch (const std::exception& e) {
        DebugPrintExceptionFmt("Error in TQZTCPChannel.DoExecute.OnDatagram(%s): ", {datagram->GetCommand()},
                               e);
    }
    // A handler that kept the datagram (queued for another thread) keeps its bytes too.
    if (datagram.use_count() == 1) KeepMessageBuffer(datagram->TakeMessage());
}

std::vector<uint8_t> TQZTCPChannel::TakeMessageBuffer() {
    std::lock_guard guard(m_spareLock);
    return std::exchange(m_spareMessage, {});
}

void TQZTCPChannel::KeepMessageBuffer(std::vector<uint8_t>&& message) {
    if (message.capacity() == 0 || message.capacity() > kKeptMessageCapacity) return;
    message.clear();
    std::lock_guard guard(m_spareLock);
    if (m_spareMessage.capacity() < message.capacity()) m_spareMessage = std::move(message);
}

void TQZTCPChannel::DoExecute(int timeoutSec) {
    try {
        std::vector<uint8_t> message = TakeMessageBuffer();
        m_connection->ReadDataPacket(true, timeoutSec, message);
        if (!message.empty()) {
            // Counted before the dispatch so that a handler that raises still counts.
            m_registry->NoteMessageRead(message.size());
            const uint8_t kind = message[0];
            switch (kind) {
            case mkRequest:
                OnRequest(ReadMsgID(message), ReadBody(message, 5));
                break;
            case mkResponse:
            case mkErrorResponse:
                OnResponse(kind, message);
                break;
            case mkDatagram:
                OnDatagram(message);
                break;
            default:
                break; // keep-alives and unknown kinds
            }
            // A request's or an answer's tree was read out of the bytes: nothing refers to them.
            if (kind != mkDatagram) KeepMessageBuffer(std::move(message));
        }
    } catch (const EQZCommTimeout&) {
        throw; // the remaining-time rule of a request sent from this thread
    } catch (const std::exception& e) {
        if (!dynamic_cast<const EQZCommNotConnected*>(&e)) DebugPrintProcException(e);
        if (dynamic_cast<const ESocketNotASocket*>(&e)) {
            try {
                m_connection->Socket()->Disconnect();
            } catch (const std::exception& e2) {
                DebugPrintProcException(e2);
            }
            m_connection->CheckDisconnected(false);
        }
    }
    if (!m_connection->IsConnected()) FailPendingRequests();
}

void TQZTCPChannel::FailPendingRequests() {
    std::map<uint32_t, TRequestDataPtr> pending;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        pending.swap(m_pending);
    }
    for (auto& [id, request] : pending) {
        // One exception object per requester, settled once the handler has let go of it.
        std::exception_ptr error;
        try {
            RaiseQZCommNotConnected();
        } catch (...) {
            error = std::current_exception();
        }
        request->Settle(nullptr, std::move(error));
    }
}

void TQZTCPChannel::RunReader() {
    m_readerThreadID = std::this_thread::get_id();
    const TQZTCPSocketPtr socket = m_connection->Socket();
    m_registry->Register(socket);
    if (m_registry->Terminating()) socket->Disconnect();
    socket->SetReadTimeout(TQZTCPSocket::kInfinite);
    try {
        while (m_connection->IsConnected())
            DoExecute(kQZNoTimeLimit);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    m_registry->Unregister(socket);
    try {
        m_connection->Disconnect(true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    FailPendingRequests();
}
