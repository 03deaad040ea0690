/*
 * Sends IPv4 datagrams and, in the server, receives them on a separate thread. Most failed system
 * calls go through CheckCall and become EQZUdpSocketError. SetActive binds the socket, makes a
 * pipe and starts Run, which polls both; Stop writes to the pipe, joins the thread and only then
 * closes the descriptors. m_lock guards the server's settings and state but is released during the
 * join and while the read event runs, so the event can use the server's getters.
 */
#include "platform/net/QZUdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "foundation/QZDebugLog.h"

namespace {

std::string ErrorText(int errorCode, const std::string& operation) {
    return "Socket Error # " + std::to_string(errorCode) + "\n" + std::strerror(errorCode) + " (" +
           operation + ")";
}

sockaddr_in SocketAddress(const std::string& ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Already in network byte order, unlike the port, so it is not converted again.
    address.sin_addr.s_addr = UdpAddressOf(ip);
    return address;
}

// Reads errno itself, so it must directly follow the system call it checks.
void CheckCall(int result, const char* operation) {
    if (result < 0) throw EQZUdpSocketError(errno, operation);
}

int CreateUdpSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    CheckCall(fd, "socket");
    return fd;
}

sockaddr_in LocalAddress(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    CheckCall(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), "getsockname");
    return address;
}

std::string AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

} // namespace

EQZUdpSocketError::EQZUdpSocketError(int errorCode, const std::string& operation)
    : ESocketError(ErrorText(errorCode, operation)), m_errorCode(errorCode) {}

uint32_t UdpAddressOf(const std::string& ip) {
    in_addr address{};
    // inet_pton takes only a full dotted address, so host names are not resolved and an empty text
    // raises as well.
    if (inet_pton(AF_INET, ip.c_str(), &address) != 1) throw EQZUdpSocketError(EINVAL, "address " + ip);
    return address.s_addr;
}

// ---------------------------------------------------------------------------------------------------------
// TQZUdpSocket

TQZUdpSocket::TQZUdpSocket() : m_fd(CreateUdpSocket()) {}

TQZUdpSocket::~TQZUdpSocket() {
    Disconnect();
}

// Turns the -1 left by Disconnect into an EBADF error before a system call is made with it.
int TQZUdpSocket::CheckedHandle() const {
    const int fd = m_fd.load();
    if (fd < 0) throw EQZUdpSocketError(EBADF, "closed socket");
    return fd;
}

void TQZUdpSocket::Bind(const std::string& ip, uint16_t port) {
    const sockaddr_in address = SocketAddress(ip, port);
    CheckCall(bind(CheckedHandle(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), "bind");
}

std::string TQZUdpSocket::LocalIP() const {
    return AddressText(LocalAddress(CheckedHandle()).sin_addr);
}

uint16_t TQZUdpSocket::LocalPort() const {
    return ntohs(LocalAddress(CheckedHandle()).sin_port);
}

void TQZUdpSocket::SetMulticastTTL(uint8_t ttl) {
    const int value = ttl;
    CheckCall(setsockopt(CheckedHandle(), IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value)),
              "IP_MULTICAST_TTL");
}

void TQZUdpSocket::SetMulticastLoopback(bool on) {
    const int value = on ? 1 : 0;
    CheckCall(setsockopt(CheckedHandle(), IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value)),
              "IP_MULTICAST_LOOP");
}

void TQZUdpSocket::SetMulticastInterface(const std::string& ip) {
    in_addr address{};
    address.s_addr = UdpAddressOf(ip);
    CheckCall(setsockopt(CheckedHandle(), IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address)),
              "IP_MULTICAST_IF");
}

void TQZUdpSocket::SendTo(const std::string& host, uint16_t port, const void* data, size_t length) {
    const sockaddr_in address = SocketAddress(host, port);
    const ssize_t sent = sendto(CheckedHandle(), data, length, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Only the sign matters here, so the wide result is reduced to -1 or 0 instead of being
    // narrowed to int.
    CheckCall(int(sent < 0 ? -1 : 0), "sendto");
    if (size_t(sent) != length) throw EQZUdpSocketError(EMSGSIZE, "sendto");
}

void TQZUdpSocket::Disconnect() {
    // The exchange hands the descriptor to exactly one caller. A second close could hit an
    // unrelated descriptor that has since been given the same number.
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) close(fd);
}

// ---------------------------------------------------------------------------------------------------------
// TQZUdpServer

TQZUdpServer::TQZUdpServer(std::string threadName) : m_threadName(std::move(threadName)) {}

TQZUdpServer::~TQZUdpServer() {
    // The thread uses this object, and destroying a std::thread that is still joinable would end
    // the program.
    Stop();
}

void TQZUdpServer::SetOnRead(TReadEvent onRead) {
    std::lock_guard guard(m_lock);
    m_onRead = std::move(onRead);
}

void TQZUdpServer::SetBindingIP(const std::string& ip) {
    std::lock_guard guard(m_lock);
    m_bindingIP = ip;
}

std::string TQZUdpServer::BindingIP() const {
    std::lock_guard guard(m_lock);
    return m_bindingIP;
}

void TQZUdpServer::SetDefaultPort(uint16_t port) {
    std::lock_guard guard(m_lock);
    m_defaultPort = port;
}

uint16_t TQZUdpServer::DefaultPort() const {
    std::lock_guard guard(m_lock);
    return m_defaultPort;
}

uint16_t TQZUdpServer::BoundPort() const {
    std::lock_guard guard(m_lock);
    return m_boundPort;
}

bool TQZUdpServer::Active() const {
    std::lock_guard guard(m_lock);
    return m_active;
}

void TQZUdpServer::SetActive(bool active) {
    if (!active) {
        Stop();
        return;
    }
    std::lock_guard guard(m_lock);
    // A server counts as active until Stop has closed its descriptors, so activating it during a
    // stop does nothing.
    if (m_active) return;
    const int fd = CreateUdpSocket();
    int wakePipe[2] = {-1, -1};
    try {
        const sockaddr_in address = SocketAddress(m_bindingIP, m_defaultPort);
        CheckCall(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), "bind");
        // Asked of the system, because a default port of 0 lets it choose the real one.
        m_boundPort = ntohs(LocalAddress(fd).sin_port);
        // The last step in this block that can fail, so the handler has only the socket to close.
        // A step added after it would also have to close both ends of the pipe.
        CheckCall(pipe2(wakePipe, O_CLOEXEC), "pipe");
    } catch (...) {
        close(fd);
        m_boundPort = 0;
        throw;
    }
    m_fd = fd;
    m_wakePipe[0] = wakePipe[0];
    m_wakePipe[1] = wakePipe[1];
    m_active = true;
    // The thread gets its own copies of the descriptors and so needs no lock to use them.
    m_thread = std::thread([this, fd, wakeFd = wakePipe[0]] { Run(fd, wakeFd); });
}

void TQZUdpServer::Stop() {
    std::thread thread;
    {
        std::lock_guard guard(m_lock);
        // A second caller returns at once, without waiting for the first to finish the stop.
        if (!m_active || m_stopping) return;
        m_stopping = true;
        const char wake = 1;
        // The byte stays in the pipe, so the wake-up is not lost if the thread is busy in a read
        // event; its next poll sees it.
        [[maybe_unused]] const ssize_t written = write(m_wakePipe[1], &wake, 1);
        thread = std::move(m_thread);
    }
    // The thread's read event may itself take locks the caller holds elsewhere, so it is joined unlocked.
    if (thread.joinable()) thread.join();
    std::lock_guard guard(m_lock);
    // Closed only after the join, since Run polls these descriptors until it returns.
    close(m_fd);
    close(m_wakePipe[0]);
    close(m_wakePipe[1]);
    m_fd = m_wakePipe[0] = m_wakePipe[1] = -1;
    m_boundPort = 0;
    m_active = false;
    m_stopping = false;
}

void TQZUdpServer::Run(int fd, int wakeFd) {
    SetCurrentThreadName(m_threadName);
    // The largest IPv4 UDP payload is 65507 bytes, so no datagram is cut short.
    std::vector<uint8_t> buffer(65536);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            DebugPrintProcMsg(ErrorText(errno, "poll"));
            return;
        }
        // Tested before the socket, so a steady stream of datagrams cannot hold up a stop.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        // Poll may report a datagram that the system then discards. A blocking receive would wait
        // there, deaf to the wake pipe.
        const ssize_t length = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (length < 0) {
            // A refused earlier send (ICMP) or a spurious wake-up; the socket is still good.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED)
                DebugPrintProcMsg(ErrorText(errno, "recvfrom"));
            continue;
        }
        // Copied under the lock and called outside it, so a handler that calls back into the
        // server does not deadlock on m_lock.
        TReadEvent onRead;
        {
            std::lock_guard guard(m_lock);
            onRead = m_onRead;
        }
        // The datagram has already been taken off the socket, so without a handler it is dropped.
        if (!onRead) continue;
        try {
            // The handler must copy what it wants to keep, because the next datagram overwrites
            // the buffer. An empty datagram arrives with length 0.
            onRead(buffer.data(), size_t(length), AddressText(peer.sin_addr), ntohs(peer.sin_port));
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}
