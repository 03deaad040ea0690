#pragma once
// TCP sockets over POSIX: what the communication layer expects of its socket library and nothing more.
// Connect with a time-out, a read time-out per socket, exact reads, one write per packet, TCP_NODELAY,
// "connected" and "input empty" queries, and a disconnect that any thread may call to cut a blocked reader.
//
// A socket is cut with shutdown(), never closed, while it may still be in use: the descriptor is closed only
// by the destructor, so a reader on another thread can never be handed a reused descriptor that now belongs
// to another connection. Writes never raise SIGPIPE.
//
// Reads go through an input buffer: one receive takes whatever has arrived (up to the buffer's size), so a
// small packet's header and body, and often the packets behind it, cost one system call. A long read is
// received straight into the caller's memory, with the buffer catching what follows it. A read waits in the
// receive call itself (SO_RCVTIMEO carries the time-out), not in a poll before it. One thread reads at a
// time; a second reader waits for the first at most its own time-out.
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
    // Bytes read before a time-out are lost.
    void ReadBytes(void* buffer, size_t size) { ReadBytes(buffer, size, m_readTimeoutMs.load()); }
    // The same with each wait limited by timeoutMs (kInfinite: no limit, 0: only what has arrived).
    void ReadBytes(void* buffer, size_t size, int timeoutMs);
    // Reads at least one byte and at most size (what the input buffer holds, else one receive), waiting at
    // most timeoutMs; returns the count. A caller that must bound a whole read, not each wait, reads in
    // these steps against a deadline of its own.
    size_t ReadSome(void* buffer, size_t size, int timeoutMs);
    // Bytes received and held in the input buffer, not yet read.
    size_t BufferedInput() const { return m_buffered.load(); }
    // Writes every byte of the pieces as one write (gathered, so a packet is never split by this side).
    void WriteV(std::span<const std::span<const uint8_t>> pieces);
    void Write(std::span<const uint8_t> bytes) {
        WriteV(std::span<const std::span<const uint8_t>>(&bytes, 1));
    }

    // Not disconnected on this side and no end of the peer's side seen (a pending end is looked for
    // without blocking).
    bool Connected();
    // No received byte waits to be read (neither in the input buffer nor in the system's).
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

    // Size of the input buffer.
    static constexpr size_t kInputBufferSize = 32 * 1024;

  private:
    // One receive into buffer[0, size) and on into the input buffer; returns the bytes that went to buffer.
    size_t Receive(uint8_t* buffer, size_t size, int timeoutMs);
    void SetReceiveTimeout(int timeoutMs);
    // The reading thread's turn, ended by its destruction.
    class TReadTurn {
      public:
        explicit TReadTurn(TQZTCPSocket& socket) : m_socket(&socket) {}
        TReadTurn(TReadTurn&& other) noexcept : m_socket(std::exchange(other.m_socket, nullptr)) {}
        TReadTurn(const TReadTurn&) = delete;
        TReadTurn& operator=(const TReadTurn&) = delete;
        TReadTurn& operator=(TReadTurn&&) = delete;
        ~TReadTurn() {
            if (m_socket) m_socket->EndReading();
        }

      private:
        TQZTCPSocket* m_socket;
    };
    // The turn to read, waited for at most timeoutMs; raises ESocketNotASocket after Disconnect here.
    TReadTurn LockForReading(int timeoutMs);
    void EndReading();
    // Moves up to size bytes out of the input buffer; returns the count.
    size_t TakeBuffered(uint8_t* buffer, size_t size);
    [[noreturn]] void RaiseNotASocket();

    int m_fd;
    std::string m_host;
    int m_port;
    std::atomic<int> m_readTimeoutMs{kInfinite};
    std::atomic<bool> m_shutdown{false};
    std::atomic<bool> m_peerEnded{false};

    // One reader at a time: the flag under its own lock, so that a second reader's bounded wait is a wait on
    // a condition (a timed lock of a mutex is invisible to the thread checker, whose view of the input buffer
    // then lost the hand-over from one reader to the next). The input buffer and the receive time-out in
    // force belong to the reading thread.
    std::mutex m_readGate;
    std::condition_variable m_readerLeft;
    bool m_reading = false;             // guarded by m_readGate
    std::unique_ptr<uint8_t[]> m_input; // made at the first read
    size_t m_inputStart = 0;
    size_t m_inputEnd = 0;
    std::atomic<size_t> m_buffered{0};
    int m_receiveTimeoutMs = kInfinite; // the SO_RCVTIMEO in force
};

// "Socket Error # %d\n%s" for errno value err.
[[noreturn]] void RaiseSocketError(int err);
