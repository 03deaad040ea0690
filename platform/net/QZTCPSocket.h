#pragma once
// TCP sockets over POSIX: what the communication layer expects of its socket library and nothing more.
// Connect with a time-out, a read time-out per socket, exact reads, one write per packet, TCP_NODELAY,
// "connected" and "input empty" queries, and a disconnect that any thread may call to cut a blocked reader.
//
// A socket is cut with shutdown(), never closed, while it may still be in use: the descriptor is closed only
// by the destructor, so a reader on another thread can never be handed a reused descriptor that now belongs
// to another connection. Writes never raise SIGPIPE.
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "foundation/QZBaseException.h"

// Every failure of the socket layer.
QZ_EXCEPTION_CLASS(ESocketError, Exception)
// The socket was already disconnected on this side (shut down or closed): the layer's "not a socket".
QZ_EXCEPTION_CLASS(ESocketNotASocket, ESocketError)
// A read waited longer than the socket's read time-out.
QZ_EXCEPTION_CLASS(ESocketReadTimeout, ESocketError)
// The peer closed its side in order: a quiet end, not worth a log line.
QZ_EXCEPTION_CLASS(ESocketClosedGracefully, ESocketError)

class TQZTCPSocket;
using TQZTCPSocketPtr = std::shared_ptr<TQZTCPSocket>;

class TQZTCPSocket {
public:
    // No limit for a read time-out.
    static constexpr int kInfinite = -1;

    // Adopts a connected descriptor (an accepted socket). host/port: the address the socket was opened to.
    TQZTCPSocket(int fd, std::string host, int port);
    ~TQZTCPSocket();
    TQZTCPSocket(const TQZTCPSocket&) = delete;
    TQZTCPSocket& operator=(const TQZTCPSocket&) = delete;

    // Opens a socket to host:port (a name or a dotted address), waiting at most timeoutMs for the connect.
    // Raises ESocketError with the system's text on failure.
    static TQZTCPSocketPtr Connect(const std::string& host, int port, int timeoutMs);
    // Two sockets connected to each other over 127.0.0.1 (tests and benchmarks).
    static std::pair<TQZTCPSocketPtr, TQZTCPSocketPtr> CreateLoopbackPair();

    void SetReadTimeout(int ms) { m_readTimeoutMs.store(ms); }
    int ReadTimeout() const { return m_readTimeoutMs.load(); }
    void SetNoDelay(bool on);

    // Reads exactly size bytes, each wait limited by the read time-out. Raises ESocketReadTimeout,
    // ESocketClosedGracefully when the peer's side ends, ESocketNotASocket after Disconnect on this side.
    void ReadBytes(void* buffer, size_t size);
    // Writes every byte of the pieces as one write (gathered, so a packet is never split by this side).
    void WriteV(std::span<const std::span<const uint8_t>> pieces);
    void Write(std::span<const uint8_t> bytes) { WriteV(std::span<const std::span<const uint8_t>>(&bytes, 1)); }

    // Not disconnected on this side and no end of the peer's side seen (a pending end is looked for
    // without blocking).
    bool Connected();
    // No received byte waits to be read.
    bool InputBufferEmpty();
    // Shuts both directions down: a reader blocked on another thread returns at once. Any thread, any number
    // of times; the descriptor stays open until destruction.
    void Disconnect();
    bool DisconnectedHere() const { return m_shutdown.load(); }

    int Handle() const { return m_fd; }
    // The address the socket was opened to (for an accepted socket: the peer's).
    const std::string& Host() const { return m_host; }
    int Port() const { return m_port; }
    // The far end and the near end of the binding; empty and 0 when the system cannot tell.
    std::string PeerIP() const;
    int PeerPort() const;
    std::string LocalIP() const;
    int LocalPort() const;

private:
    void WaitReadable(int timeoutMs);

    int m_fd;
    std::string m_host;
    int m_port;
    std::atomic<int> m_readTimeoutMs{kInfinite};
    std::atomic<bool> m_shutdown{false};
    std::atomic<bool> m_peerEnded{false};
};

// "Socket Error # %d\n%s" for errno value err.
[[noreturn]] void RaiseSocketError(int err);
