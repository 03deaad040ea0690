#pragma once
// A TCP listener bound to one given address: one thread per accepted socket runs the execute handler, and
// the socket is cut when the handler returns. Deactivating stops accepting, cuts every accepted socket and
// waits for their threads.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/QZTCPSocket.h"

class TQZTCPServer {
  public:
    using TExecute = std::function<void(const TQZTCPSocketPtr& socket)>;

    TQZTCPServer() = default;
    ~TQZTCPServer();
    TQZTCPServer(const TQZTCPServer&) = delete;
    TQZTCPServer& operator=(const TQZTCPServer&) = delete;

    // The address to listen on ("127.0.0.1" unless told) and the port (0: any free port, see BoundPort).
    void SetBinding(const std::string& ip, int port);
    const std::string& BindingIP() const { return m_ip; }
    int BindingPort() const { return m_port; }
    void SetOnExecute(TExecute execute) { m_execute = std::move(execute); }

    // Raises ESocketError when the address cannot be bound.
    void SetActive(bool active);
    bool Active() const { return m_listenFd.load() >= 0; }
    // The port really listened on (0 while inactive).
    int BoundPort() const { return m_boundPort.load(); }

  private:
    struct TContext {
        TQZTCPSocketPtr Socket;
        std::thread Thread;
        std::atomic<bool> Done{false};
    };
    void Activate();
    void Deactivate();
    void AcceptLoop(int listenFd);
    void ReapFinished();

    std::string m_ip = "127.0.0.1";
    int m_port = 0;
    TExecute m_execute;
    std::mutex m_activeLock;
    std::atomic<int> m_listenFd{-1};
    std::atomic<int> m_boundPort{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_contextsLock;
    std::list<std::unique_ptr<TContext>> m_contexts;
};
