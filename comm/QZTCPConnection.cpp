/*
 * Frames packets over one connected TCP socket and runs the threads that read such sockets.
 * Incoming bytes pass from ReadPacket to ReadDataPacket, which skips unknown kinds and answers a
 * close packet; outgoing packets leave through WritePacket under one recursive lock, so threads do
 * not mix their bytes. Flags for a close packet sent or received decide whether data may still go
 * out. A bundle's reader must signal its start while StartReader waits; Stop closes the connection
 * first, which ends a blocked read, and then lets the thread go. The registry holds the sockets to
 * cut at shut-down and the count of running readers.
 */
#include "comm/QZTCPConnection.h"

#include <algorithm>
#include <chrono>

#include <malloc.h>

#include "comm/QZTCPChannel.h"
#include "comm/QZTCPReaderWaits.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZTickCount.h"

namespace {

// Waits on an event in steps, so that a waiting thread notices a set event without a clock of its own.
bool EventIsSet(const IEventPtr& event) {
    return event->WaitFor(0) == wrSignaled;
}

} // namespace

int QZCommRemainingTime(uint32_t startTick, int timeoutSec) {
    if (timeoutSec == kQZNoTimeLimit) return kQZNoTimeLimit;
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps. With a budget
    // of 5 s, 1 ms elapsed counts as 1 s and leaves 4, 4000 ms leave 1, and 4001 ms count as 5 s
    // and raise. A budget of 0 raises at once.
    const uint32_t elapsed = (uint32_t(GetTickCount() - startTick) + 999u) / 1000u;
    if (int64_t(elapsed) < int64_t(timeoutSec)) return timeoutSec - int(elapsed);
    RaiseQZCommTimeout();
}

// ---------------------------------------------------------------------------------------------------------
// Registry

TQZCommRegistry::TQZCommRegistry() : m_threadCounter(std::make_shared<TQZAsyncMethodCounter>(30000)) {}

int64_t TQZCommRegistry::SetReaderTrimInterval(int64_t bytes) {
    // Bytes counted under the earlier interval do not bring the first trim of the new one forward.
    m_bytesSinceTrim = 0;
    return m_readerTrimInterval.exchange(bytes);
}

// The reader whose message crosses the interval gives back what the allocator holds free in all arenas: the
// trees it built were freed on other threads too.
void TQZCommRegistry::NoteMessageRead(size_t bytes) {
    const int64_t interval = m_readerTrimInterval.load(std::memory_order_relaxed);
    if (interval <= 0) return;
    // fetch_add returns the count before this message, hence the second addition. With an interval
    // of 100 and 70 bytes counted, a message of 40 gives 110 and starts a trim; the 10 bytes in
    // excess are dropped when the count returns to 0.
    int64_t total = m_bytesSinceTrim.fetch_add(int64_t(bytes), std::memory_order_relaxed) + int64_t(bytes);
    if (total < interval) return;
    // One reader starts the next interval; another that crossed it at the same time leaves the trim to it.
    if (!m_bytesSinceTrim.compare_exchange_strong(total, 0, std::memory_order_relaxed)) return;
    malloc_trim(0);
    m_readerTrims.fetch_add(1, std::memory_order_relaxed);
}

void TQZCommRegistry::SetWaitClock(TQZWaitClockPtr clock) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waitClock = std::move(clock);
}

TQZWaitClockPtr TQZCommRegistry::WaitClock() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waitClock;
}

void TQZCommRegistry::Register(const TQZTCPSocketPtr& socket) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The set is keyed by pointer: a socket registered twice has one entry, and a single
    // Unregister removes it.
    m_sockets.insert(socket);
}

void TQZCommRegistry::Unregister(const TQZTCPSocketPtr& socket) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sockets.erase(socket);
}

size_t TQZCommRegistry::RegisteredCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sockets.size();
}

void TQZCommRegistry::CloseAllConnections() {
    // The lock is held over the whole loop, so a reader woken by the cut waits in Unregister until
    // every socket has had its turn, and the set cannot change under the iteration.
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& socket : m_sockets) {
        // Caught per socket, so that one failing cut does not leave the sockets after it open.
        try {
            socket->Disconnect();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

void TQZCommRegistry::WaitForConnectionsTerminate() {
    // The cut comes before the wait: a reader blocked in a read would otherwise not end and would
    // keep the counter up.
    CloseAllConnections();
    m_threadCounter->WaitFor(0);
}

const TQZCommRegistryPtr& DefaultCommRegistry() {
    // Built at the first call; the language makes that initialisation thread-safe.
    static const TQZCommRegistryPtr registry = std::make_shared<TQZCommRegistry>();
    return registry;
}

void CloseAllConnections() {
    DefaultCommRegistry()->CloseAllConnections();
}

void WaitForConnectionsTerminate() {
    DefaultCommRegistry()->WaitForConnectionsTerminate();
}

// ---------------------------------------------------------------------------------------------------------
// Packet framing

TQZTCPConnection::TQZTCPConnection(TQZTCPSocketPtr socket, TQZTCPDisconnectEvent onDisconnect)
    : m_version(QZCommVersion(1, 0)), m_socket(std::move(socket)), m_onDisconnect(std::move(onDisconnect)),
      m_disconnected(TQZInterfacedEvent::Create(true, false)) {
    // The socket is used right here, so it must not be null.
    m_socket->SetReadTimeout(kQZSocketReadTimeoutMs);
    m_socket->SetNoDelay(true);
}

TQZTCPConnection::~TQZTCPConnection() {
    try {
        // Disconnect marks the close as the user's own, which keeps NotifyDisconnect from reaching
        // shared_from_this; that would throw in a destructor. Destruction can take as long as the
        // drain in Disconnect.
        Disconnect(true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZTCPConnection::SetOnDisconnect(TQZTCPDisconnectEvent onDisconnect) {
    std::lock_guard<std::mutex> guard(m_handlerLock);
    m_onDisconnect = std::move(onDisconnect);
}

void TQZTCPConnection::Send(std::span<const std::span<const uint8_t>> pieces) {
    // Tested without the lock first, so that a sender on a closed connection fails at once instead
    // of queueing behind a long write.
    if (m_closeSent || m_peerClosed) RaiseQZCommNotConnected();
    std::lock_guard<std::recursive_mutex> guard(m_writeLock);
    // Tested again because a close packet may have gone out while this thread waited for the lock.
    // Both places that send one set m_closeSent under the same lock, so no data packet follows it.
    if (m_closeSent || m_peerClosed) RaiseQZCommNotConnected();
    WritePacket(kQZPacketData, pieces);
}

void TQZTCPConnection::WritePacket(uint8_t kind, std::span<const std::span<const uint8_t>> pieces) {
    if (!m_connected) RaiseQZCommNotConnected();
    constexpr size_t kMaxPieces = 7;
    if (pieces.size() > kMaxPieces) throw Exception("TQZTCPConnection.WritePacket: too many pieces");
    size_t size = 0;
    for (const auto& piece : pieces)
        size += piece.size();
    const uint32_t length = uint32_t(size);
    // The length goes out lowest byte first: a data packet of 300 bytes (0x12C) starts with A0 2C
    // 01 00 00.
    const uint8_t header[5] = {kind, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                               uint8_t(length >> 24)};
    // One slot more than the pieces may fill, because the header takes the first. The spans only
    // refer to the bytes, so the caller's pieces must stay alive until the write returns.
    std::span<const uint8_t> all[kMaxPieces + 1] = {std::span<const uint8_t>(header, 5)};
    std::copy(pieces.begin(), pieces.end(), all + 1);
    // Send, Disconnect and ClosePacketReceived already hold this lock when they get here, which is
    // why it is recursive.
    std::lock_guard<std::recursive_mutex> guard(m_writeLock);
    try {
        m_socket->WriteV(std::span<const std::span<const uint8_t>>(all, pieces.size() + 1));
    } catch (const ESocketError&) {
        // A vanished peer or a socket cut here: the packet cannot go out.
        RaiseQZCommNotConnected();
    }
}

uint8_t TQZTCPConnection::ReadPacket(std::vector<uint8_t>& payload) {
    payload.clear();
    try {
        uint8_t header[5];
        m_socket->ReadBytes(header, 1);
        // The packet has begun: from here on a silent or trickling peer may hold the reader only so long.
        const int socketWait = m_socket->ReadTimeout();
        const int packetWait = m_packetReadTimeoutMs.load();
        // A negative time-out means no limit, so the other one counts; with two limits the smaller
        // wins. Socket -1 and packet 20000 give 20000, socket 5000 and packet 20000 give 5000, and
        // two negatives leave the wait unlimited.
        const int wait = socketWait < 0   ? packetWait
                         : packetWait < 0 ? socketWait
                                          : std::min(socketWait, packetWait);
        const auto begun = std::chrono::steady_clock::now();
        size_t received = 0; // of the packet after its first byte
        // Reads dest[0, size) against the packet's deadline.
        const auto readWithin = [&](uint8_t* dest, size_t size) {
            while (size > 0) {
                int step = wait;
                if (packetWait >= 0) {
                    // Progress earns time: with a packet time-out of 20000 ms, 32768 bytes
                    // received at 16384 bytes per second add 2000 ms, so the packet may have taken
                    // 22000 ms by then.
                    const int64_t allowed =
                        int64_t(packetWait) + int64_t(received * 1000 / kQZPacketMinimumRate);
                    const int64_t spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - begun)
                                              .count();
                    if (spent >= allowed) throw ESocketReadTimeout("Read timed out.");
                    // At least 1 ms, since spent is below allowed here; wait is not negative
                    // either, because packetWait is not.
                    step = int(std::min<int64_t>(allowed - spent, wait));
                }
                // May deliver less than asked for; the deadline is then worked out anew with the
                // bytes just counted.
                const size_t n = m_socket->ReadSome(dest, size, step);
                dest += n;
                size -= n;
                received += n;
            }
        };
        readWithin(header + 1, 4);
        const uint8_t kind = header[0];
        const uint32_t length = uint32_t(header[1]) | uint32_t(header[2]) << 8 | uint32_t(header[3]) << 16 |
                                uint32_t(header[4]) << 24;
        // The announced payload stays unread, so the start of the next packet could not be found
        // any more: the connection ends here. A length of exactly kQZMaxPacketSize still passes.
        if (length > kQZMaxPacketSize) {
            HardDisconnect();
            DebugPrintFmt("Packet size too large: %d", {int32_t(length)});
            RaiseQZCommNotConnected();
        }
        // The payload grows with what arrives, not with what the header announces.
        for (size_t got = 0; got < length;) {
            // The target size, not the increment: a payload of 200000 bytes is received up to
            // 65536, then 131072, then 200000. A length of 0 skips the loop and leaves the payload
            // empty.
            const size_t step = std::min<size_t>(length, std::max(kQZPacketFirstStep, 2 * got));
            payload.resize(step);
            readWithin(payload.data() + got, step - got);
            got = step;
        }
        // A whole packet is handed out even when the socket ended right behind it; the end surfaces at
        // the next read.
        return kind;
    } catch (const ESocketError&) {
        payload.clear();
        HardDisconnect();
        // Replaces the socket error by EQZCommNotConnected if the socket has ended with nothing
        // left in its buffer; otherwise the original error goes on to the caller.
        CheckDisconnected(true);
        throw;
    } catch (...) {
        payload.clear();
        CheckDisconnected(true);
        throw;
    }
}

bool TQZTCPConnection::ReadDataPacket(bool raise, int timeoutSec, std::vector<uint8_t>& payload) {
    const uint32_t start = GetTickCount();
    bool data = false;
    try {
        for (;;) {
            // Called for its exception only. The budget is tested between packets, so a read
            // already under way can outlast it.
            QZCommRemainingTime(start, timeoutSec);
            const uint8_t kind = ReadPacket(payload);
            if (kind == kQZPacketClose) {
                // Cuts the socket but does not leave the loop: packets already in the input buffer
                // are still read.
                ClosePacketReceived();
            } else if (kind == kQZPacketData) {
                data = true;
                break;
            }
            if (!m_socket->Connected() && m_socket->InputBufferEmpty()) break;
        }
        if (data) return true;
        // The vector may still hold the bytes of a close packet or of a skipped kind.
        payload.clear();
        CheckDisconnected(raise);
        return false;
    } catch (const std::exception& e) {
        // A lost connection is the ordinary end of reading and is not logged.
        if (!dynamic_cast<const EQZCommNotConnected*>(&e)) DebugPrintProcException(e);
        // An error after the end of the socket counts as the end, so the caller sees false or
        // EQZCommNotConnected; an error on a live socket, such as an exhausted budget, is passed
        // on.
        if (CheckDisconnected(false)) {
            payload.clear();
            if (raise) RaiseQZCommNotConnected();
            return false;
        }
        throw;
    }
}

bool TQZTCPConnection::CheckDisconnected(bool raise) {
    bool ended;
    try {
        // Bytes that arrived before the socket ended are still to be read, so the connection
        // counts as ended only when the buffer is empty too. A socket that cannot be asked counts
        // as ended.
        ended = !m_socket->Connected() && m_socket->InputBufferEmpty();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        ended = true;
    }
    if (ended) {
        m_connected = false;
        m_disconnected->SetEvent();
        if (raise) RaiseQZCommNotConnected();
    }
    return ended;
}

void TQZTCPConnection::ClosePacketReceived() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_writeLock);
        // The peer's close packet is answered once, and only if none went out from here; otherwise
        // the peer's packet is itself the answer.
        if (!m_peerClosed.exchange(true) && !m_closeSent.exchange(true)) {
            try {
                WritePacket(kQZPacketClose, std::span<const uint8_t>());
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }
    // Outside the write lock, because it runs the disconnect handler, which may wait for a thread
    // that wants to write.
    HardDisconnect();
}

void TQZTCPConnection::HardDisconnect() {
    try {
        m_socket->Disconnect();
    } catch (const ESocketNotASocket&) {
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    m_connected = false;
    // Set before the handler runs, so that a thread waiting in Disconnect does not wait for the
    // handler as well.
    m_disconnected->SetEvent();
    NotifyDisconnect();
}

void TQZTCPConnection::NotifyDisconnect() {
    if (m_notified.exchange(true)) return;
    // Disconnect sets this flag beforehand, so a close requested on this side is not reported to
    // the handler.
    if (m_closedByUser.exchange(true)) return;
    TQZTCPDisconnectEvent handler;
    {
        std::lock_guard<std::mutex> guard(m_handlerLock);
        // Copied under the lock and called without it, so the handler may itself call
        // SetOnDisconnect.
        handler = m_onDisconnect;
    }
    if (!handler) return;
    try {
        handler(shared_from_this());
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZTCPConnection::Disconnect(bool wait) {
    // Has to come first: the reader may notice the end as soon as the close packet is answered.
    m_closedByUser = true;
    {
        std::lock_guard<std::recursive_mutex> guard(m_writeLock);
        if (!m_closeSent.exchange(true)) {
            try {
                WritePacket(kQZPacketClose, std::span<const uint8_t>());
            } catch (const EQZCommNotConnected&) {
            } catch (const ESocketClosedGracefully&) {
            } catch (const ESocketNotASocket&) {
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }
    if (wait) {
        // The peer's last packets are read and dropped until its close packet ends the socket, for at most
        // 1.5 s: each read waits no longer than what is left of that.
        constexpr uint32_t kDrainMs = 1500;
        const uint32_t start = GetTickCount();
        const int savedTimeout = m_socket->ReadTimeout();
        for (;;) {
            if (CheckDisconnected(false)) break;
            const uint32_t elapsed = GetTickCount() - start;
            if (elapsed > kDrainMs) break;
            // The added 1 keeps the time-out above zero: 400 ms elapsed leave 1101, and 1500 ms
            // leave 1.
            const int left = int(kDrainMs - elapsed) + 1;
            m_socket->SetReadTimeout(savedTimeout < 0 ? left : std::min(savedTimeout, left));
            try {
                std::vector<uint8_t> dropped;
                ReadDataPacket(false, 1, dropped);
            } catch (const ESocketNotASocket&) {
            } catch (const EQZCommNotConnected&) {
            } catch (const EQZCommTimeout&) {
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
        m_socket->SetReadTimeout(savedTimeout);
        try {
            // The socket is cut and the event set even if the peer's close packet did not come.
            HardDisconnect();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    } else if (!EventIsSet(m_disconnected)) {
        try {
            // Another thread reads this socket, so it is only cut here, after any write in
            // progress; the reader's failing read then sets m_disconnected.
            std::lock_guard<std::recursive_mutex> guard(m_writeLock);
            m_socket->Disconnect();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        // Must not run on the reader thread, which would be waiting for its own notice.
        if (m_disconnected->WaitFor(20000) != wrSignaled) ReaderWaitExpired("the reader's notice of the end");
    }
}

IQZDataPtr ReadTreePacket(const IQZTCPConnectionPtr& tcp, int timeoutSec) {
    std::vector<uint8_t> packet;
    // With raise set, the end of the socket throws, so the result needs no test.
    tcp->ReadDataPacket(true, timeoutSec, packet);
    return CreateQZDataFromBytes(packet);
}

void SendTreePacket(const IQZTCPConnectionPtr& tcp, const IQZDataPtr& tree) {
    tcp->Send(tree->SaveToBytes());
}

void SendRefusal(const IQZTCPConnectionPtr& tcp, const std::string& reason) {
    try {
        IQZDataPtr refusal = CreateQZData();
        refusal->SetBoolean("Result", false);
        refusal->SetString("Reason", reason);
        SendTreePacket(tcp, refusal);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Taken by value: the bundle stays alive during Stop even if its owner drops it meanwhile.
void StopBundle(IQZTCPPtr bundle) {
    if (!bundle) return;
    try {
        bundle->Stop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

TQZTCPServerConnection::TQZTCPServerConnection(TQZTCPSocketPtr socket, IEventPtr destroyed)
    : TQZTCPConnection(std::move(socket), nullptr), m_destroyed(std::move(destroyed)) {}

TQZTCPServerConnection::~TQZTCPServerConnection() {
    try {
        // Closed here and not left to the base destructor, which runs after this body: the event
        // must not be set before the socket is cut.
        Disconnect(true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    if (m_destroyed) m_destroyed->SetEvent();
}

// ---------------------------------------------------------------------------------------------------------
// Reader threads and bundles

TQZCommThread::TQZCommThread(const TQZCommRegistryPtr& registry, const std::string& name,
                             std::function<void()> procedure) {
    std::shared_ptr<TQZAsyncMethodCounter> counter = registry->ThreadCounter();
    // Counted before the thread exists, so that a registry waiting for its readers cannot miss one
    // that is just starting. The thread holds the counter itself and does not need the registry to
    // outlive it.
    counter->Increment();
    m_thread = std::thread([counter, name, procedure = std::move(procedure)] {
        if (!name.empty()) SetCurrentThreadName(name);
        try {
            procedure();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        counter->Decrement();
    });
    // Kept separately, because a detached std::thread no longer knows its ID.
    m_id = m_thread.get_id();
}

TQZCommThread::~TQZCommThread() {
    if (m_thread.joinable()) {
        // A thread cannot join itself; this happens when the reader drops the last reference to
        // its own bundle.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void TQZCommThread::Detach() {
    if (m_thread.joinable()) m_thread.detach();
}

TQZTCP::TQZTCP(TQZCommDirection direction, TQZCommRegistryPtr registry)
    : m_direction(direction), m_registry(registry ? std::move(registry) : DefaultCommRegistry()) {}

TQZTCP::~TQZTCP() {
    try {
        Stop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // The channel goes before the connection, and both only after Stop, which still needs the
    // connection.
    m_channel.reset();
    m_connection.reset();
}

IQZTCPConnectionPtr TQZTCP::GetConnection() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The caller gets a reference of its own, which stays valid when SetConnection replaces the
    // member.
    return m_connection;
}

void TQZTCP::SetConnection(IQZTCPConnectionPtr connection) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_connection = std::move(connection);
}

std::shared_ptr<TQZTCPChannel> TQZTCP::GetChannel() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_channel;
}

void TQZTCP::SetChannel(std::shared_ptr<TQZTCPChannel> channel) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_channel = std::move(channel);
}

void TQZTCP::StartReader(const std::string& threadName, std::function<void()> procedure) {
    IEventPtr started = TQZInterfacedEvent::Create(true, false);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stored before the thread is created, so that SignalReaderStarted finds the event however
        // early the reader calls it.
        m_readerStarted = started;
    }
    auto thread = std::make_unique<TQZCommThread>(m_registry, threadName, std::move(procedure));
    m_readerThreadID = thread->ThreadID();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_thread = std::move(thread);
    }
    // Waits without m_lock, which the reader needs in SignalReaderStarted.
    if (started->WaitFor(20000) != wrSignaled) ReaderWaitExpired("the start of " + threadName);
    std::lock_guard<std::mutex> guard(m_lock);
    m_readerStarted.reset();
}

void TQZTCP::SignalReaderStarted() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Without a pending StartReader, as with an adopted thread, there is no event and nothing
    // happens.
    if (m_readerStarted) m_readerStarted->SetEvent();
}

void TQZTCP::Stop() {
    // If another thread reads, the connection is cut and that reader notices the end; otherwise
    // nobody else reads, and the calling thread drains the socket itself.
    const bool otherThread = HasReader() && !IsReaderThread();
    IQZTCPConnectionPtr connection = GetConnection();
    if (connection) {
        try {
            connection->Disconnect(!otherThread);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    std::unique_ptr<TQZCommThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Moved out under the lock, so a second Stop finds no thread and returns; the join below
        // runs without the lock, which the ending reader may still need.
        thread = std::move(m_thread);
    }
    if (!thread) return;
    if (!otherThread) thread->Detach();
    thread.reset(); // another thread waits here for the reader to end
}
