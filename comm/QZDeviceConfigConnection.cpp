/*
 * Sends commands to devices by UDP multicast and gathers their answers, which may come in
 * fragments. SendRequest registers a request under an even ID with a fresh nonce and sends one
 * datagram through each interface socket; ProcessDatagram, called by the server, matches replies
 * by ID, checks them against the nonce, joins fragments and queues finished replies for
 * WaitForReplies. Incomplete replies sit in a ring of lists that a timer empties in turn. m_lock
 * guards requests, partial replies and timer state, and m_repliesLock may be taken inside it, not
 * the other way round. Nothing is sent until the link is active.
 */
#include "comm/QZDeviceConfigConnection.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "foundation/QZCipher.h"
#include "foundation/QZCommunicationLog.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "platform/net/QZNetAdapters.h"
#include "platform/net/QZUdpSocket.h"

namespace {

// The length of a reply datagram whose fragment is empty; what a datagram has beyond this is
// fragment data.
constexpr size_t kMinReplyLength = kDeviceConfigReplyHeaderSize + kDeviceConfigHMACSize;

// The runtime's ordinary generator: fillers, nonce lengths and the first request ID. Each thread seeds its
// own once, so no two threads wait for one generator.
uint32_t Random(uint32_t range) {
    thread_local std::mt19937 generator{std::random_device{}()};
    // Range 0 is answered separately, since range - 1 would wrap to the largest 32-bit value.
    return range == 0 ? 0 : uint32_t(std::uniform_int_distribution<uint64_t>(0, range - 1)(generator));
}

void AppendRandom(std::vector<uint8_t>& bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(uint8_t(Random(256)));
}

// Lowest byte first, whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
void AppendLE32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t ReadLE16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// The nonce is the HMAC key of the replies, so its bytes come from the secure generator; the
// ordinary one picks just the length. That is 16 to 252 bytes in steps of 4, which fits the single
// length byte of the request datagram. A short read throws, so no partly filled nonce is used.
std::vector<uint8_t> NewNonce() {
    std::vector<uint8_t> nonce(16 + 4 * Random(60));
    if (SprngRead(nonce.data(), (unsigned long)nonce.size()) != nonce.size())
        throw Exception("Cannot read the secure random generator.");
    return nonce;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Requests

TQZDeviceConfigConnectionRequest_::TQZDeviceConfigConnectionRequest_(TMACAddressArray pendingMACs,
                                                                     std::vector<uint8_t> nonce,
                                                                     TQZWaitClockPtr clock)
    : m_nonce(std::move(nonce)), m_pendingMACs(std::move(pendingMACs)),
      m_event(TQZInterfacedEvent::Create(false, false, std::move(clock))) {}

// Counts the finished replies that WaitForReplies has not taken yet, not all that ever came.
size_t TQZDeviceConfigConnectionRequest_::CompleteReplyCount() {
    std::lock_guard guard(m_repliesLock);
    return m_replies.size();
}

TQZDeviceConfigConnectionRequest::TQZDeviceConfigConnectionRequest(
    std::shared_ptr<TQZDeviceConfigConnection> link, TQZDeviceConfigConnectionRequest_Ptr request)
    : m_link(std::move(link)), m_request(std::move(request)) {}

// The link's tables hold plain pointers to the inner request, so it must be taken out of them
// before m_request lets go of it. m_link keeps the link alive until then, and no exception may
// leave a destructor.
TQZDeviceConfigConnectionRequest::~TQZDeviceConfigConnectionRequest() {
    try {
        m_link->ReleaseRequest(*m_request);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Runs the callback on the calling thread for each finished reply until no device is pending, the
// time is up or the link is stopped; the caller is not told which. The deadline is fixed once, so
// replies do not extend it. A timeout below one second counts as one second, and without a
// callback it returns at once, leaving the replies queued.
void TQZDeviceConfigConnectionRequest::WaitForReplies(int32_t timeoutSeconds,
                                                      const TQZDeviceConfigReplyCallback& callback,
                                                      void* data) {
    if (!callback) return;
    if (timeoutSeconds < 1) timeoutSeconds = 1;
    const TQZWaitClockPtr& clock = m_link->m_clock;
    const int64_t deadline = clock->NowMs() + int64_t(timeoutSeconds) * 1000;
    const std::vector<IEventPtr> events{m_request->m_event, m_link->m_stopEvent};
    bool allAnswered = false;
    do {
        // Clamped because a negative rest would turn into a huge unsigned timeout: -1 would become
        // 4294967295 ms.
        const int64_t remaining = std::max<int64_t>(0, deadline - clock->NowMs());
        IEventPtr signalled;
        WaitForMultipleEvents(events, uint32_t(remaining), false, signalled, clock);
        // Anything but the request's own event means a timeout or Stop.
        if (signalled != m_request->m_event) break;
        // Asked before the queue is drained: a reply is queued before its device leaves the pending list, so
        // once none is pending every reply is already queued. Asked after, a last reply arriving between the
        // drain and the question would be left in the queue.
        allAnswered = m_link->PendingMACsEmpty(*m_request);
        for (;;) {
            TQZDeviceConfigConnectionResponsePtr response;
            {
                // Held just while one reply is taken out, so the callback runs without a lock and
                // ProcessDatagram can queue more replies meanwhile.
                std::lock_guard guard(m_request->m_repliesLock);
                if (m_request->m_replies.empty()) break;
                response = std::move(m_request->m_replies.front());
                m_request->m_replies.pop_front();
            }
            try {
                // Item 0 is the command and item 1 its data, the same layout as the request body.
                // A body that cannot be read, or a callback that throws, costs this one reply; the
                // loop goes on with the next.
                const IQZDataPtr body = CreateQZDataFromBytes(response->Body);
                TQZDeviceConfigConnectionReply reply;
                reply.IP = response->IP;
                reply.Port = response->Port;
                reply.MAC = response->MAC;
                reply.Command = body->GetStringByIndex(0);
                reply.Data = body->GetQZDataByIndex(1);
                LogCommunicationData(ckResponse, Format("DeviceConfig\\%s;%d", {reply.IP, reply.Port}),
                                     reply.Command, reply.Data);
                callback(data, *m_request, reply);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    } while (!allAnswered);
}

// ---------------------------------------------------------------------------------------------------------
// The link

std::shared_ptr<TQZDeviceConfigConnection>
TQZDeviceConfigConnection::Create(const TQZDeviceConfigConnectionOptions& options) {
    std::shared_ptr<TQZDeviceConfigConnection> link(new TQZDeviceConfigConnection(options));
    link->SetInterfaces(options.Interfaces);
    return link;
}

TQZDeviceConfigConnection::TQZDeviceConfigConnection(const TQZDeviceConfigConnectionOptions& options)
    : m_clock(options.Clock ? options.Clock : SystemWaitClock()),
      m_timerCounter(std::make_shared<TQZAsyncMethodCounter>(10000)),
      m_server(std::make_unique<TQZUdpServer>("DeviceConfigConnection")),
      m_stopEvent(TQZInterfacedEvent::Create(true, false, m_clock)) {
    // The given queue comes first, then the process-wide one; a queue of its own is made only when
    // neither exists.
    m_timerQueue = options.TimerQueue ? options.TimerQueue : GlobalDelayedProcessThread();
    if (m_timerQueue == nullptr) m_timerQueue = std::make_shared<TQZDelayedProcessThread>(m_clock);
    m_server->SetBindingIP(options.BindingIP);
    m_server->SetDefaultPort(options.Port);
    // The handler holds a plain this pointer, which is why the destructor ends the server before
    // anything else.
    m_server->SetOnRead([this](const uint8_t* data, size_t length, const std::string& ip, uint16_t port) {
        ProcessDatagram(data, length, ip, port);
    });
    // Doubling keeps the ID even; the low bit is left free to mark a reply.
    m_nextRequestID = 2 * Random(0x7FFFFFFF);
}

TQZDeviceConfigConnection::~TQZDeviceConfigConnection() {
    try {
        m_server.reset();
        {
            // With m_destroying set no new timer can start, and the raised generation makes a tick
            // already under way return early. The lock is released before the wait below, since
            // OnTimer needs it to finish and waiting with it held would deadlock.
            std::lock_guard guard(m_lock);
            m_destroying = true;
            m_timerRunning = false;
            ++m_timerGeneration;
        }
        m_timerQueue->CancelAllOf(this);
        m_timerCounter->WaitFor(0);
        std::lock_guard guard(m_socketLock);
        m_senders.clear();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    m_timerQueue.reset();
}

bool TQZDeviceConfigConnection::IsActive() {
    return m_server->Active();
}

// A failed activation reaches the caller, a failed deactivation does not.
void TQZDeviceConfigConnection::SetActive(bool active) {
    if (active) {
        m_server->SetActive(true);
        return;
    }
    try {
        m_server->SetActive(false);
    } catch (const std::exception&) {
        // Deactivation failures are of no interest to anyone.
    }
}

uint16_t TQZDeviceConfigConnection::GetPort() {
    // Port 0 picks a free port on activation; the reply port of requests must then be the one in use.
    const uint16_t port = m_server->DefaultPort();
    return port == 0 ? m_server->BoundPort() : port;
}

// The server is taken down while its port changes and comes back only if it was active. If that
// activation fails, the error reaches the caller with the new port already set.
void TQZDeviceConfigConnection::SetPort(uint16_t port) {
    const bool wasActive = IsActive();
    SetActive(false);
    m_server->SetDefaultPort(port);
    SetActive(wasActive);
}

uint8_t TQZDeviceConfigConnection::GetMulticastTTL() {
    std::lock_guard guard(m_socketLock);
    return m_multicastTTL;
}

void TQZDeviceConfigConnection::SetMulticastTTL(uint8_t ttl) {
    std::lock_guard guard(m_socketLock);
    // Kept as well as applied, so that sockets made by a later SetInterfaces get the same value.
    m_multicastTTL = ttl;
    for (const auto& sender : m_senders)
        sender->SetMulticastTTL(ttl);
}

std::vector<std::string> TQZDeviceConfigConnection::GetInterfaces() {
    std::lock_guard guard(m_socketLock);
    return m_interfaces;
}

// An empty list is valid and leaves no sender, after which SendRequest sends nothing.
void TQZDeviceConfigConnection::SetInterfaces(const std::vector<std::string>& addresses) {
    std::lock_guard guard(m_socketLock);
    // The new sockets are made first, so a failing address leaves the previous ones in place.
    std::vector<std::shared_ptr<TQZUdpSocket>> senders;
    for (const std::string& address : addresses) {
        auto sender = std::make_shared<TQZUdpSocket>();
        // Port 0 lets the system choose the sending port. Devices learn where to answer from the
        // reply port inside the datagram.
        sender->Bind(address, 0);
        sender->SetMulticastTTL(m_multicastTTL);
        // With loopback on, receivers on this machine get the requests too.
        sender->SetMulticastLoopback(true);
        // Without this the system would choose the outgoing interface itself, and several senders
        // could leave through the same one.
        sender->SetMulticastInterface(address);
        senders.push_back(std::move(sender));
    }
    for (const auto& sender : m_senders)
        sender->Disconnect();
    m_senders = std::move(senders);
    m_interfaces = addresses;
}

// Breaks off the waits in WaitForReplies; the server and the sockets are left as they are.
void TQZDeviceConfigConnection::Stop() {
    m_stopEvent->SetEvent();
}

std::vector<uint8_t>
TQZDeviceConfigConnection::BuildRequestDatagram(const TQZDeviceConfigTargets& targets, uint32_t requestID,
                                                const std::vector<uint8_t>& nonce, uint16_t replyPort,
                                                const std::string& command, const IQZDataPtr& data) {
    // The number of devices is written as a single byte.
    if (targets.MACs.size() > 255) throw Exception("Too many devices");
    std::vector<uint8_t> bytes(kDeviceConfigMagic, kDeviceConfigMagic + sizeof(kDeviceConfigMagic));
    bytes.push_back(uint8_t(kDeviceConfigVersion >> 8));
    bytes.push_back(uint8_t(kDeviceConfigVersion & 0xFF));
    bytes.push_back(uint8_t(targets.MACs.size()));
    for (const TMACAddress& mac : targets.MACs)
        bytes.insert(bytes.end(), mac.begin(), mac.end());
    // Zeros bring the part before the request ID to a multiple of four: a length of 17 becomes 20.
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
    AppendLE32(bytes, requestID);
    // The checksum covers everything written so far, including the request ID, so it must be
    // computed before the filler is added.
    AppendLE32(bytes, CalculateAdler32(bytes.data(), bytes.size()));
    // 0 to 255 bytes, so the length fits the byte written ahead of the filler.
    const size_t fillerLength = Random(256);
    bytes.push_back(uint8_t(fillerLength));
    AppendRandom(bytes, fillerLength);
    bytes.push_back(uint8_t(nonce.size()));
    bytes.insert(bytes.end(), nonce.begin(), nonce.end());
    bytes.push_back(uint8_t(replyPort & 0xFF));
    bytes.push_back(uint8_t(replyPort >> 8));
    IQZDataPtr body = CreateQZData();
    body->AddString(command);
    // Missing data is sent as an empty object, so the body has two items either way.
    body->AddQZData(data ? data : CreateQZData());
    const TBytes bodyBytes = body->SaveToBytes();
    bytes.insert(bytes.end(), bodyBytes.begin(), bodyBytes.end());
    // This closing filler has no length field; the end of the body has to follow from the body
    // itself.
    AppendRandom(bytes, Random(256));
    uint8_t mac[kDeviceConfigHMACSize];
    // Keyed with the targets' key and computed over all bytes before it, so nothing may be added
    // or changed afterwards.
    TQZHMAC::Hash(targets.Key.data(), targets.Key.size(), bytes.data(), bytes.size(), mac);
    bytes.insert(bytes.end(), mac, mac + sizeof(mac));
    return bytes;
}

// Blocks for about a second between the two sendings. The request is registered before the first
// one, so replies arriving during that pause are queued and WaitForReplies finds them later. When
// the link is inactive or has no interfaces, the request is still returned, though nothing was
// sent.
IQZDeviceConfigConnectionRequestPtr
TQZDeviceConfigConnection::SendRequest(const TQZDeviceConfigTargets& targets, const std::string& command,
                                       const IQZDataPtr& data) {
    // Checked here too, so that too long a list is refused before it is logged or registered.
    if (targets.MACs.size() > 255) throw Exception("Too many devices");
    LogCommunicationData(ckRequest, "DeviceConfig", command, data);
    auto request =
        std::make_shared<TQZDeviceConfigConnectionRequest>(shared_from_this(), MakeRequest(targets.MACs));
    const TQZDeviceConfigConnectionRequest_& inner = request->Inner();
    const std::vector<uint8_t> datagram =
        BuildRequestDatagram(targets, inner.RequestID(), inner.Nonce(), GetPort(), command, data);
    if (!IsActive()) return request;
    std::vector<std::shared_ptr<TQZUdpSocket>> senders;
    {
        std::lock_guard guard(m_socketLock);
        // Copied so that the sending and the pause run without the lock; the shared pointers keep
        // the sockets alive if SetInterfaces replaces them meanwhile.
        senders = m_senders;
    }
    if (senders.empty()) return request;
    const auto sendAll = [&] {
        for (const auto& sender : senders) {
            sender->SendTo(kDeviceConfigGroup, kDeviceConfigGroupPort, datagram.data(), datagram.size());
            ++m_sentCount;
        }
    };
    // Sent twice, a second apart, as devices may miss the first while busy.
    sendAll();
    // Nobody sets this event. It serves as a pause measured by the link's clock, so a test clock
    // can drive it.
    TQZInterfacedEvent::Create(true, false, m_clock)->WaitFor(1000);
    sendAll();
    return request;
}

TQZDeviceConfigConnectionRequest_Ptr TQZDeviceConfigConnection::MakeRequest(const TMACAddressArray& macs) {
    // Without target devices one all-zero MAC stands in the pending list. Answers with real MACs
    // do not remove it, so WaitForReplies goes on collecting until its deadline or Stop.
    auto request = std::make_shared<TQZDeviceConfigConnectionRequest_>(
        macs.empty() ? TMACAddressArray{TMACAddress{}} : macs, NewNonce(), m_clock);
    RegisterRequest(*request);
    return request;
}

void TQZDeviceConfigConnection::RegisterRequest(TQZDeviceConfigConnectionRequest_& request) {
    std::lock_guard guard(m_lock);
    uint32_t id = m_nextRequestID;
    // Steps of two keep the ID even: with 10 and 12 in use, the search from 10 ends at 14.
    while (m_requests.count(id) != 0)
        id += 2;
    request.m_requestID = id;
    m_requests[id] = &request;
    m_nextRequestID = id;
}

// Partial replies must leave the ring before they are destroyed, because the ring holds plain
// pointers to them. The ID is freed only if it still belongs to this request. When the last
// partial reply goes, the timer stops.
void TQZDeviceConfigConnection::ReleaseRequest(TQZDeviceConfigConnectionRequest_& request) {
    std::lock_guard guard(m_lock);
    const auto it = m_requests.find(request.m_requestID);
    if (it != m_requests.end() && it->second == &request) m_requests.erase(it);
    for (auto& [mac, response] : request.m_responses)
        RemoveFromRing(response.get());
    request.m_responses.clear();
    StopTimerIfEmpty();
}

bool TQZDeviceConfigConnection::PendingMACsEmpty(TQZDeviceConfigConnectionRequest_& request) {
    // ProcessDatagram changes the pending list under this same lock.
    std::lock_guard guard(m_lock);
    return request.m_pendingMACs.empty();
}

// Takes one reply fragment. The checks run from cheap to costly, and a datagram that fails one is
// dropped without a word. Memory for a reply is set aside only after the HMAC has matched.
void TQZDeviceConfigConnection::ProcessDatagram(const uint8_t* data, size_t length, const std::string& ip,
                                                uint16_t port) {
    if (length < kMinReplyLength || std::memcmp(data, kDeviceConfigMagic, sizeof(kDeviceConfigMagic)) != 0 ||
        data[8] != (kDeviceConfigVersion >> 8) || data[9] != (kDeviceConfigVersion & 0xFF))
        return;
    const uint32_t requestID = ReadLE32(data + 16);
    // A reply carries the request's ID with the low bit set: request 0x1234 is answered with
    // 0x1235. The checksum at byte 28 covers the 28 bytes before it.
    if ((requestID & 1) == 0 || CalculateAdler32(data, 28) != ReadLE32(data + 28)) return;

    std::lock_guard guard(m_lock);
    const auto it = m_requests.find(requestID & ~1u);
    if (it == m_requests.end()) return;
    TQZDeviceConfigConnectionRequest_& request = *it->second;
    // Only the low 24 bits are the length. The limit below bounds the buffer allocated for the
    // body.
    const uint32_t totalLength = ReadLE32(data + 20) & 0xFFFFFF;
    if (totalLength > kDeviceConfigMaxBodyLength) return;
    // The byte holds the count less one, so 0 means one fragment and 255 means 256.
    const uint32_t count = uint32_t(data[26]) + 1;
    const uint32_t index = data[27];
    if (index >= count) return;
    // Offsets count in units of eight bytes: 3 means byte 24.
    const size_t offset = size_t(ReadLE16(data + 24)) * 8;
    const size_t fragmentLength = length - kMinReplyLength;
    // Keeps the copy further down inside Body, which is exactly totalLength bytes long.
    if (offset + fragmentLength > totalLength) return;
    uint8_t mac[kDeviceConfigHMACSize];
    // Keyed with this request's nonce, so a reply made for another request does not match.
    TQZHMAC::Hash(request.m_nonce.data(), request.m_nonce.size(), data, length - kDeviceConfigHMACSize, mac);
    if (std::memcmp(mac, data + length - kDeviceConfigHMACSize, kDeviceConfigHMACSize) != 0) return;

    TMACAddress sender;
    std::memcpy(sender.data(), data + 10, sender.size());
    const uint64_t key = uint64_t(MACAddressToInt64(sender));
    TQZDeviceConfigConnectionResponse* response = nullptr;
    const auto found = request.m_responses.find(key);
    if (found == request.m_responses.end()) {
        auto record = std::make_unique<TQZDeviceConfigConnectionResponse>();
        record->Request = &request;
        record->MAC = sender;
        record->IP = ip;
        record->Port = port;
        record->TotalLength = totalLength;
        record->FragmentCount = count;
        record->Fragments.assign(count, 0);
        record->Body.assign(totalLength, 0);
        response = record.get();
        // Moving the unique_ptr into the table leaves the record at its address, so response stays
        // valid for the ring.
        request.m_responses.emplace(key, std::move(record));
        AddToRing(response);
    } else {
        response = found->second.get();
        // Later fragments must agree with the first one on sender, address and sizes, since Body
        // and Fragments were sized from it.
        if (response->MAC != sender || response->IP != ip || response->Port != port ||
            response->TotalLength != totalLength || response->FragmentCount != count)
            return;
    }
    // An empty body has no buffer to copy into.
    if (fragmentLength > 0)
        std::memcpy(response->Body.data() + offset, data + kDeviceConfigReplyHeaderSize, fragmentLength);
    // A repeated fragment must not be counted again. Otherwise a reply of three would pass as
    // complete after index 0 came twice and index 1 once.
    if (response->Fragments[index] != 0) return;
    response->Fragments[index] = 255;
    if (++response->ReceivedCount < response->FragmentCount) return;

    TQZDeviceConfigConnectionResponsePtr complete = std::move(request.m_responses.find(key)->second);
    request.m_responses.erase(key);
    // Has to happen before the reply is queued: from then on the waiting thread owns the record
    // and may destroy it while the ring still points to it.
    RemoveFromRing(response);
    {
        std::lock_guard repliesGuard(request.m_repliesLock);
        request.m_replies.push_back(std::move(complete));
    }
    // A MAC that is not in the list, such as that of a device answering a second time, changes
    // nothing here.
    const auto pending = std::find(request.m_pendingMACs.begin(), request.m_pendingMACs.end(), sender);
    if (pending != request.m_pendingMACs.end()) request.m_pendingMACs.erase(pending);
    request.m_event->SetEvent();
    StopTimerIfEmpty();
}

// The caller holds m_lock. The first record in an empty ring starts the timer, under a new
// generation so that ticks of an earlier run do not count.
void TQZDeviceConfigConnection::AddToRing(TQZDeviceConfigConnectionResponse* response) {
    m_ring[size_t(m_receiveIndex)].push_back(response);
    response->RingList = m_receiveIndex;
    if (++m_ringCount == 1 && !m_timerRunning && !m_destroying) {
        m_timerRunning = true;
        ++m_timerGeneration;
        m_timerQueue->Schedule(kDeviceConfigTickMs, TimerItemID(),
                               DelayedProcMethod<&TQZDeviceConfigConnection::OnTimer>(this), m_timerCounter,
                               false);
    }
}

void TQZDeviceConfigConnection::RemoveFromRing(TQZDeviceConfigConnectionResponse* response) {
    // -1 means the record is in no list, so a second removal does nothing.
    if (response->RingList < 0) return;
    auto& list = m_ring[size_t(response->RingList)];
    const auto it = std::find(list.begin(), list.end(), response);
    if (it != list.end()) {
        list.erase(it);
        --m_ringCount;
    }
    response->RingList = -1;
}

void TQZDeviceConfigConnection::StopTimerIfEmpty() {
    if (m_ringCount != 0 || !m_timerRunning) return;
    m_timerRunning = false;
    // Cancel finds the item by the ID it was scheduled with, which contains the generation. The
    // generation may therefore be raised only afterwards; raising it makes a tick that escaped the
    // cancel stale.
    m_timerQueue->Cancel(TimerItemID(), DelayedProcMethod<&TQZDeviceConfigConnection::OnTimer>(this));
    ++m_timerGeneration;
}

TQZDelayedProcItemID TQZDeviceConfigConnection::TimerItemID() const {
    TQZDelayedProcItemID id;
    id.Kind = 1;
    id.Value = m_timerGeneration;
    return id;
}

// Does one purge step on demand and schedules nothing, unlike OnTimer.
void TQZDeviceConfigConnection::TimerTick() {
    std::lock_guard guard(m_lock);
    if (m_timerRunning) PurgeRing();
}

void TQZDeviceConfigConnection::OnTimer(uint32_t generation) {
    try {
        std::lock_guard guard(m_lock);
        // A tick already handed to the pool when the timer stopped (or restarted) is stale.
        if (!m_timerRunning || generation != m_timerGeneration) return;
        PurgeRing();
        // PurgeRing stops the timer when it empties the ring, and another tick must not be
        // scheduled then.
        if (!m_timerRunning) return;
        m_timerQueue->Schedule(kDeviceConfigTickMs, TimerItemID(),
                               DelayedProcMethod<&TQZDeviceConfigConnection::OnTimer>(this), m_timerCounter,
                               false);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Drops the partial replies of the oldest list, makes that list the receiving one and moves on to
// the next. In a ring of four, a record added to list 0 while list 1 is due goes at the fourth
// tick, after lists 1, 2 and 3. Later fragments do not extend this time. The caller holds m_lock.
void TQZDeviceConfigConnection::PurgeRing() {
    auto& list = m_ring[size_t(m_purgeIndex)];
    for (TQZDeviceConfigConnectionResponse* response : list) {
        // Unlinked by hand, since RemoveFromRing would change the list this loop is walking
        // through.
        response->RingList = -1;
        --m_ringCount;
        // Erasing the record from its request's table destroys it.
        response->Request->m_responses.erase(uint64_t(MACAddressToInt64(response->MAC)));
    }
    list.clear();
    m_receiveIndex = m_purgeIndex;
    m_purgeIndex = (m_purgeIndex + 1) % kDeviceConfigRingSize;
    ++m_tickCount;
    StopTimerIfEmpty();
}

int32_t TQZDeviceConfigConnection::RingCount() {
    std::lock_guard guard(m_lock);
    return m_ringCount;
}

bool TQZDeviceConfigConnection::TimerRunning() {
    std::lock_guard guard(m_lock);
    return m_timerRunning;
}

uint64_t TQZDeviceConfigConnection::TickCount() {
    std::lock_guard guard(m_lock);
    return m_tickCount;
}

// Counts registered requests; one stays registered until its request object is destroyed, even
// when every device has answered.
int32_t TQZDeviceConfigConnection::PendingRequestCount() {
    std::lock_guard guard(m_lock);
    return int32_t(m_requests.size());
}

// Counts datagrams, not requests: one request over two interfaces adds 4.
uint64_t TQZDeviceConfigConnection::SentCount() {
    return m_sentCount.load();
}

// ---------------------------------------------------------------------------------------------------------
// Adapters

int32_t GetInterfaceOfAddress(const std::string& ip) {
    for (const TQZNetAdapter& adapter : GetNetAdapters())
        if (std::find(adapter.Addresses.begin(), adapter.Addresses.end(), ip) != adapter.Addresses.end())
            return int32_t(adapter.Index);
    return -1;
}

std::string GetAdapterNameOfInterface(int32_t index) {
    for (const TQZNetAdapter& adapter : GetNetAdapters())
        if (int32_t(adapter.Index) == index) return adapter.Name;
    return std::string();
}

// An unknown adapter gives an empty list, which as interfaces means that nothing is sent.
std::vector<std::string> GetAdapterAddresses(const std::string& adapterName) {
    for (const TQZNetAdapter& adapter : GetNetAdapters())
        if (adapter.Name == adapterName) return adapter.Addresses;
    return {};
}

// Starts with the adapter that holds the local host address, keeps the link's port and leaves the
// link inactive.
TQZDeviceConfigManager::TQZDeviceConfigManager(IQZDeviceConfigConnectionPtr link) : m_link(std::move(link)) {
    const std::string adapter = GetAdapterNameOfInterface(GetInterfaceOfAddress(GetLocalHostAddress()));
    SetAdapter(m_link->GetPort(), false, adapter);
}

TQZDeviceConfigManager::~TQZDeviceConfigManager() {
    try {
        // Ends running waits; the link itself lives on while others hold it.
        m_link->Stop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// The link is called outside m_lock, which guards only the name and addresses kept here. An empty
// adapter name keeps the current interfaces and changes just the port and the active state.
void TQZDeviceConfigManager::SetAdapter(uint16_t port, bool active, const std::string& adapterName) {
    m_link->SetPort(port);
    if (!adapterName.empty()) {
        const std::vector<std::string> addresses = GetAdapterAddresses(adapterName);
        {
            std::lock_guard guard(m_lock);
            m_adapterName = adapterName;
            m_addresses = addresses;
        }
        m_link->SetInterfaces(addresses);
    }
    m_link->SetActive(active);
}

std::string TQZDeviceConfigManager::AdapterName() {
    std::lock_guard guard(m_lock);
    return m_adapterName;
}

std::vector<std::string> TQZDeviceConfigManager::AdapterAddresses() {
    std::lock_guard guard(m_lock);
    return m_addresses;
}

// The link first opens the local host address alone; the manager then widens that to all addresses
// of the same adapter. If no adapter is found, the single address stays. The caller still has to
// activate the link.
TQZProgramDeviceConfigLink CreateGlobalDeviceConfigConnection() {
    TQZDeviceConfigConnectionOptions options;
    options.Interfaces = {GetLocalHostAddress()};
    TQZProgramDeviceConfigLink link;
    link.Connection = TQZDeviceConfigConnection::Create(options);
    link.Manager = std::make_unique<TQZDeviceConfigManager>(link.Connection);
    return link;
}
