#pragma once
// IPv4 UDP for the device configuration link: a socket that binds to an address, sets its multicast TTL,
// loopback and outgoing interface and sends datagrams to a host and port; and a server that receives
// datagrams on its own thread and hands each one to a read event.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/QZTCPSocket.h"

// A failed UDP socket call: "Socket Error # <errno>" and the system's text of the error. One of the socket
// layer's errors, so a caller catching ESocketError sees UDP failures too.
class EQZUdpSocketError : public ESocketError {
  public:
    EQZUdpSocketError(int errorCode, const std::string& operation);
    const char* ClassName() const noexcept override { return "EQZUdpSocketError"; }
    int ErrorCode() const noexcept { return m_errorCode; }

  private:
    int m_errorCode;
};

// The address an IPv4 text names in network byte order; raises EQZUdpSocketError (EINVAL) for a text that
// is no dotted IPv4 address.
uint32_t UdpAddressOf(const std::string& ip);

class TQZUdpSocket {
  public:
    // Creates an IPv4 UDP socket; raises EQZUdpSocketError on failure.
    TQZUdpSocket();
    ~TQZUdpSocket();
    TQZUdpSocket(const TQZUdpSocket&) = delete;
    TQZUdpSocket& operator=(const TQZUdpSocket&) = delete;

    // port 0: any free port.
    void Bind(const std::string& ip, uint16_t port);
    std::string LocalIP() const;
    uint16_t LocalPort() const;
    void SetMulticastTTL(uint8_t ttl);
    void SetMulticastLoopback(bool on);
    // The interface, named by one of its addresses, that multicast datagrams leave through.
    void SetMulticastInterface(const std::string& ip);
    // Sends one datagram; raises EQZUdpSocketError when the system refuses it or sends it short.
    void SendTo(const std::string& host, uint16_t port, const void* data, size_t length);
    // Closes the socket; later calls raise EBADF. Any thread, any number of times.
    void Disconnect();
    int Handle() const { return m_fd.load(); }

  private:
    int CheckedHandle() const;
    std::atomic<int> m_fd{-1};
};

// Receives datagrams on a socket bound to BindingIP:DefaultPort. Each datagram goes to the read event on
// the server's own thread, one at a time; an exception from the event is logged and the next datagram read.
class TQZUdpServer {
  public:
    using TReadEvent =
        std::function<void(const uint8_t* data, size_t length, const std::string& peerIP, uint16_t peerPort)>;

    explicit TQZUdpServer(std::string threadName);
    ~TQZUdpServer();
    TQZUdpServer(const TQZUdpServer&) = delete;
    TQZUdpServer& operator=(const TQZUdpServer&) = delete;

    // Set only while inactive.
    void SetOnRead(TReadEvent onRead);
    void SetBindingIP(const std::string& ip);
    std::string BindingIP() const;
    void SetDefaultPort(uint16_t port);
    uint16_t DefaultPort() const;
    // The port the socket is bound to while active (DefaultPort 0 picks a free one); 0 while inactive.
    uint16_t BoundPort() const;

    // Activation binds the socket and starts the thread, raising EQZUdpSocketError on failure;
    // deactivation stops the thread and closes the socket.
    void SetActive(bool active);
    bool Active() const;

  private:
    void Run(int fd, int wakeFd);
    void Stop();

    const std::string m_threadName;
    mutable std::mutex m_lock;
    TReadEvent m_onRead;
    std::string m_bindingIP = "0.0.0.0";
    uint16_t m_defaultPort = 0;
    uint16_t m_boundPort = 0;
    bool m_active = false;
    bool m_stopping = false;
    int m_fd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;
};
