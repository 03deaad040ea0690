/*
 * Opens, reads, writes and cuts TCP connections, and turns failed system calls into exceptions.
 * Connect resolves the host and tries its addresses through ConnectOne; the constructor then owns
 * the descriptor and leaves it blocking. A read takes its turn in LockForReading, drains the input
 * buffer through TakeBuffered and calls Receive only when that buffer is empty. WriteV takes no
 * turn, so one thread can write while another reads. Disconnect sets m_shutdown before cutting the
 * connection, and reads and writes test that flag to tell a local disconnect from other failures.
 * m_buffered mirrors the buffer's fill for threads without the turn.
 */
#include "platform/net/QZTCPSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/QZTickCount.h"

void RaiseSocketError(int err) {
    throw ESocketError("Socket Error # " + std::to_string(err) + "\n" + std::strerror(err));
}

namespace {

// The address and port of a socket address, as text and number.
void SplitAddress(const sockaddr_storage& addr, std::string& ip, int& port) {
    // Starts empty, so a family that is neither IPv4 nor IPv6 gives an empty text along with port
    // 0.
    char text[INET6_ADDRSTRLEN] = {0};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    } else {
        port = 0;
    }
    ip = text;
}

// Returns a connected descriptor, or -1 with err set and the descriptor closed. The connect is
// made non-blocking so that poll can bound it; a blocking connect would wait as long as the system
// likes.
int ConnectOne(const addrinfo* ai, int timeoutMs, int& err) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const uint32_t start = GetTickCount();
        for (;;) {
            // Recomputed each round, so signals do not stretch the wait: of 5000 ms with 1200
            // gone, poll gets 3800. A negative time-out passes -1, poll's "no limit"; 0 fails at
            // once unless the connect has already completed.
            const int64_t left = timeoutMs < 0 ? -1 : int64_t(timeoutMs) - int64_t(GetTickCount() - start);
            if (timeoutMs >= 0 && left <= 0) {
                err = ETIMEDOUT;
                ::close(fd);
                return -1;
            }
            rc = ::poll(&p, 1, int(left));
            if (rc < 0 && errno == EINTR) continue;
            break;
        }
        if (rc == 0) {
            err = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        // Poll only tells that the attempt has ended, not how. SO_ERROR holds the outcome, with 0
        // for a connection made.
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (rc < 0 || soError != 0) {
            err = rc < 0 ? errno : soError;
            ::close(fd);
            return -1;
        }
    } else if (rc < 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    // Puts the blocking mode back, since reads rely on SO_RCVTIMEO.
    fcntl(fd, F_SETFL, flags);
    return fd;
}

} // namespace

TQZTCPSocket::TQZTCPSocket(int fd, std::string host, int port)
    : m_fd(fd), m_host(std::move(host)), m_port(port) {
    // Reads wait in the receive call under SO_RCVTIMEO, which needs a blocking descriptor.
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL, 0) : -1;
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

TQZTCPSocket::~TQZTCPSocket() {
    if (m_fd >= 0) ::close(m_fd);
}

TQZTCPSocketPtr TQZTCPSocket::Connect(const std::string& host, int port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // With AF_UNSPEC the list may mix IPv6 and IPv4 addresses. Failures here are resolver codes,
    // not errno values, so their text comes from gai_strerror instead of RaiseSocketError.
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0)
        throw ESocketError("Socket Error # 11001\nHost not found: " + host + " (" + gai_strerror(gai) + ")");
    // Stands only if the list is empty; otherwise err ends up as the failure of the last address
    // tried.
    int err = ECONNREFUSED;
    int fd = -1;
    for (const addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = ConnectOne(ai, timeoutMs, err);
    ::freeaddrinfo(list);
    if (fd < 0) RaiseSocketError(err);
    return std::make_shared<TQZTCPSocket>(fd, host, port);
}

// Works on a single thread: the listener's backlog lets Connect complete before accept4 is called.
std::pair<TQZTCPSocketPtr, TQZTCPSocketPtr> TQZTCPSocket::CreateLoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) RaiseSocketError(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is left 0, so the system picks a free one, and getsockname writes it back into addr
    // for Connect to use.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int err = errno;
        ::close(listener);
        RaiseSocketError(err);
    }
    const int port = ntohs(addr.sin_port);
    TQZTCPSocketPtr a;
    try {
        a = Connect("127.0.0.1", port, 5000);
    } catch (...) {
        ::close(listener);
        throw;
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(listener);
    if (fd < 0) RaiseSocketError(err);
    return {a, std::make_shared<TQZTCPSocket>(fd, "127.0.0.1", port)};
}

void TQZTCPSocket::SetNoDelay(bool on) {
    int value = on ? 1 : 0;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

void TQZTCPSocket::RaiseNotASocket() {
    throw ESocketNotASocket("Socket Error # 10038\nSocket operation on non-socket.");
}

void TQZTCPSocket::SetReceiveTimeout(int timeoutMs) {
    // The option stays in force between reads, so repeated reads with the same time-out cost no
    // extra system call.
    if (timeoutMs == m_receiveTimeoutMs) return;
    timeval tv{}; // zero: no limit
    // 1500 ms becomes 1 s and 500000 us. A negative value leaves tv at zero. Receive never passes
    // 0 here, because the system would take it as "wait for ever".
    if (timeoutMs > 0) {
        tv.tv_sec = timeoutMs / 1000;
        tv.tv_usec = (timeoutMs % 1000) * 1000;
    }
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        if (m_shutdown.load()) RaiseNotASocket();
        RaiseSocketError(errno);
    }
    m_receiveTimeoutMs = timeoutMs < 0 ? kInfinite : timeoutMs;
}

// Must be called with the turn held and the input buffer drained, because it restarts the buffer
// at 0 and would drop what was left. ReadSome and ReadBytes ensure this by calling TakeBuffered
// first.
size_t TQZTCPSocket::Receive(uint8_t* buffer, size_t size, int timeoutMs) {
    if (!m_input) m_input = std::make_unique_for_overwrite<uint8_t[]>(kInputBufferSize);
    m_inputStart = m_inputEnd = 0;
    iovec iov[2] = {{buffer, size}, {m_input.get(), kInputBufferSize}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    // The first receive waits the whole time-out; one interrupted by a signal waits what is left of it.
    const auto start = std::chrono::steady_clock::now();
    int wait = timeoutMs;
    for (;;) {
        if (m_shutdown.load()) RaiseNotASocket();
        if (wait != 0) SetReceiveTimeout(wait);
        // A wait of 0 goes through MSG_DONTWAIT and leaves SO_RCVTIMEO as it was.
        const ssize_t n = ::recvmsg(m_fd, &msg, wait == 0 ? MSG_DONTWAIT : 0);
        if (n > 0) {
            // The system fills the caller's memory first. If 4 bytes are asked for and 10 arrive,
            // 4 go to the caller and m_inputEnd becomes 6. Without a surplus, m_buffered is
            // already 0 from the drain.
            if (size_t(n) <= size) return size_t(n);
            m_inputEnd = size_t(n) - size;
            m_buffered.store(m_inputEnd);
            return size;
        }
        if (n < 0 && errno == EINTR) {
            if (timeoutMs > 0) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
                // Keeps the remainder above 0, since a wait of 0 would turn the next receive into
                // a non-blocking one. Of 1000 ms interrupted after 300, 700 remain.
                if (spent >= timeoutMs) throw ESocketReadTimeout("Read timed out.");
                wait = timeoutMs - int(spent);
            }
            continue;
        }
        // Has to come before the n == 0 test: shutdown() also ends a blocked receive with 0, which
        // would otherwise be reported as the peer's orderly close.
        if (m_shutdown.load()) RaiseNotASocket();
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw ESocketReadTimeout("Read timed out.");
        // A time-out has already thrown above, so it does not mark the connection as ended.
        m_peerEnded.store(true);
        if (n == 0) throw ESocketClosedGracefully("Connection Closed Gracefully.");
        RaiseSocketError(errno);
    }
}

TQZTCPSocket::TReadTurn TQZTCPSocket::LockForReading(int timeoutMs) {
    {
        // Another thread is reading: wait for it no longer than this read would wait for bytes.
        std::unique_lock gate(m_readGate);
        const auto free = [this] { return !m_reading; };
        if (timeoutMs < 0)
            m_readerLeft.wait(gate, free);
        else if (!m_readerLeft.wait_for(gate, std::chrono::milliseconds(timeoutMs), free))
            throw ESocketReadTimeout("Read timed out.");
        m_reading = true;
    }
    // Built before the shutdown test, so that the exception's unwinding gives the turn back
    // through EndReading.
    TReadTurn turn(*this);
    if (m_shutdown.load()) RaiseNotASocket();
    return turn;
}

void TQZTCPSocket::EndReading() {
    {
        std::lock_guard gate(m_readGate);
        m_reading = false;
    }
    // One waiter is enough, as only one can take the turn; it passes it on the same way when it
    // leaves.
    m_readerLeft.notify_one();
}

size_t TQZTCPSocket::TakeBuffered(uint8_t* buffer, size_t size) {
    const size_t take = std::min(m_inputEnd - m_inputStart, size);
    // Also covers the first read, when m_input is still null.
    if (take == 0) return 0;
    std::memcpy(buffer, m_input.get() + m_inputStart, take);
    m_inputStart += take;
    m_buffered.store(m_inputEnd - m_inputStart);
    return take;
}

size_t TQZTCPSocket::ReadSome(void* buffer, size_t size, int timeoutMs) {
    if (size == 0) return 0;
    auto lock = LockForReading(timeoutMs);
    auto* at = static_cast<uint8_t*>(buffer);
    // Buffered bytes are returned at once, even if fewer than asked for, without a system call.
    if (const size_t taken = TakeBuffered(at, size); taken > 0) return taken;
    return Receive(at, size, timeoutMs);
}

void TQZTCPSocket::ReadBytes(void* buffer, size_t size, int timeoutMs) {
    if (size == 0) return;
    auto lock = LockForReading(timeoutMs);
    auto* at = static_cast<uint8_t*>(buffer);
    const size_t taken = TakeBuffered(at, size);
    at += taken;
    size -= taken;
    while (size > 0) {
        // Each round gets the full timeoutMs. Bytes spill into the input buffer only when the
        // request is filled, so the loop never calls Receive again over unread input.
        const size_t n = Receive(at, size, timeoutMs);
        at += n;
        size -= n;
    }
}

// Takes no lock, and a partial write goes on in a further call, so threads that share a socket
// must keep their packets apart themselves.
void TQZTCPSocket::WriteV(std::span<const std::span<const uint8_t>> pieces) {
    // A packet's few pieces stay on the stack.
    constexpr size_t kOnStack = 8;
    iovec onStack[kOnStack];
    std::vector<iovec> onHeap;
    iovec* vec = onStack;
    if (pieces.size() > kOnStack) {
        onHeap.resize(pieces.size());
        vec = onHeap.data();
    }
    size_t count = 0;
    // Empty pieces are dropped; if none remain, nothing is sent. The vector is a private copy that
    // the loop below may alter.
    for (const auto& piece : pieces)
        if (!piece.empty()) vec[count++] = iovec{const_cast<uint8_t*>(piece.data()), piece.size()};
    size_t first = 0;
    while (first < count) {
        if (m_shutdown.load()) RaiseNotASocket();
        msghdr msg{};
        msg.msg_iov = vec + first;
        msg.msg_iovlen = std::min<size_t>(count - first, 1024); // the system's limit of pieces per call
        ssize_t n = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (m_shutdown.load()) RaiseNotASocket();
            RaiseSocketError(errno);
        }
        // A partial write: skip what went out and write the rest.
        while (first < count && size_t(n) >= vec[first].iov_len) {
            // With pieces of 4 and 10 bytes and 9 sent, the first is skipped, n drops to 5, and
            // the second resumes 5 bytes in with 5 left.
            n -= ssize_t(vec[first].iov_len);
            ++first;
        }
        if (first < count && n > 0) {
            vec[first].iov_base = static_cast<uint8_t*>(vec[first].iov_base) + n;
            vec[first].iov_len -= size_t(n);
        }
    }
}

bool TQZTCPSocket::Connected() {
    if (m_shutdown.load() || m_peerEnded.load()) return false;
    uint8_t byte;
    // MSG_PEEK leaves the byte for the next read. Data still queued hides an end behind it, so
    // this stays true until that data has been read.
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
        m_peerEnded.store(true);
        return false;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        m_peerEnded.store(true);
        return false;
    }
    return true;
}

bool TQZTCPSocket::InputBufferEmpty() {
    // Disconnecting here clears the input: what still waits is never read.
    if (m_shutdown.load()) return true;
    if (m_buffered.load() > 0) return false;
    int pending = 0;
    if (::ioctl(m_fd, FIONREAD, &pending) < 0) return true;
    return pending == 0;
}

void TQZTCPSocket::Disconnect() {
    // The flag is set before shutdown() wakes a blocked reader, so that reader finds it set. Only
    // the first call gets past here.
    if (m_shutdown.exchange(true)) return;
    ::shutdown(m_fd, SHUT_RDWR);
}

namespace {
// The far (peer) or near end of a socket's binding.
void EndOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Set before the result is looked at, because the callers pass an uninitialised port and rely
    // on it being filled.
    ip.clear();
    port = 0;
    if (rc == 0) SplitAddress(addr, ip, port);
}
} // namespace

std::string TQZTCPSocket::PeerIP() const {
    std::string ip;
    int port;
    EndOf(m_fd, true, ip, port);
    return ip;
}

int TQZTCPSocket::PeerPort() const {
    std::string ip;
    int port;
    EndOf(m_fd, true, ip, port);
    return port;
}

std::string TQZTCPSocket::LocalIP() const {
    std::string ip;
    int port;
    EndOf(m_fd, false, ip, port);
    return ip;
}

int TQZTCPSocket::LocalPort() const {
    std::string ip;
    int port;
    EndOf(m_fd, false, ip, port);
    return port;
}
