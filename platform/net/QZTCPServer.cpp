/*
 * Runs a listening socket with one accept thread and one thread per connection. The accept loop
 * puts each new socket into a context in m_contexts, whose thread runs the handler, disconnects
 * and sets Done; a later pass of the loop joins and drops it. Stopping ends the accept thread
 * first, so that no context can be added while the remaining ones are cut and joined. m_activeLock
 * serialises starting and stopping, m_contextsLock guards the list.
 */
#include "platform/net/QZTCPServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/QZDebugLog.h"

TQZTCPServer::~TQZTCPServer() {
    try {
        SetActive(false);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZTCPServer::SetBinding(const std::string& ip, int port) {
    m_ip = ip;
    m_port = port;
}

void TQZTCPServer::SetActive(bool active) {
    std::lock_guard<std::mutex> guard(m_activeLock);
    if (active == Active()) return;
    if (active)
        Activate();
    else
        Deactivate();
}

void TQZTCPServer::Activate() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The binding must be an address text, since a host name fails here without a lookup; the text
    // also decides between IPv4 and IPv6.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(m_port);
    const int gai = ::getaddrinfo(m_ip.c_str(), service.c_str(), &hints, &list);
    if (gai != 0) throw ESocketError("Cannot bind to " + m_ip + ": " + gai_strerror(gai));
    int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int err = errno;
        ::freeaddrinfo(list);
        RaiseSocketError(err);
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, list->ai_addr, list->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
        // Saved first, because the clean-up calls may change errno.
        const int err = errno;
        ::freeaddrinfo(list);
        ::close(fd);
        RaiseSocketError(err);
    }
    ::freeaddrinfo(list);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_boundPort = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    // Still true after an earlier stop, so it is cleared before the thread starts, or the loop
    // would return on its first pass.
    m_stopping = false;
    m_listenFd = fd;
    m_acceptThread = std::thread([this, fd] { AcceptLoop(fd); });
}

void TQZTCPServer::Deactivate() {
    const int fd = m_listenFd.load();
    // Set before the shutdown wakes the poll, so the loop sees it and returns. The descriptor is
    // closed only after the join, so its number cannot be reused while the loop still holds it.
    m_stopping = true;
    ::shutdown(fd, SHUT_RDWR);
    if (m_acceptThread.joinable()) m_acceptThread.join();
    ::close(fd);
    m_listenFd = -1;
    m_boundPort = 0;
    std::list<std::unique_ptr<TContext>> contexts;
    {
        std::lock_guard<std::mutex> guard(m_contextsLock);
        contexts.swap(m_contexts);
    }
    for (auto& context : contexts)
        context->Socket->Disconnect();
    for (auto& context : contexts)
        if (context->Thread.joinable()) context->Thread.join();
}

void TQZTCPServer::ReapFinished() {
    std::list<std::unique_ptr<TContext>> done;
    {
        std::lock_guard<std::mutex> guard(m_contextsLock);
        for (auto it = m_contexts.begin(); it != m_contexts.end();) {
            if ((*it)->Done.load())
                done.splice(done.end(), m_contexts, it++);
            else
                ++it;
        }
    }
    // Joined outside the lock; Done is the last thing a context's thread sets, so the wait is
    // short.
    for (auto& context : done)
        context->Thread.join();
}

void TQZTCPServer::AcceptLoop(int listenFd) {
    SetCurrentThreadName("TQZTCPServer.Listener", kThreadNameNoLog);
    for (;;) {
        pollfd p{listenFd, POLLIN, 0};
        // The one-second limit lets finished contexts be reaped even when nobody connects.
        const int rc = ::poll(&p, 1, 1000);
        if (m_stopping.load()) return;
        ReapFinished();
        if (rc <= 0) continue;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping.load()) return;
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {0};
        int port = 0;
        if (addr.ss_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
            port = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
        } else {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
            port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        }
        auto context = std::make_unique<TContext>();
        context->Socket = std::make_shared<TQZTCPSocket>(fd, text, port);
        // The thread keeps this plain pointer: moving the unique_ptr into the list leaves the
        // context where it is, and it is destroyed only after its thread is joined.
        TContext* c = context.get();
        std::lock_guard<std::mutex> guard(m_contextsLock);
        if (m_stopping.load()) return; // the socket is closed with its context
        m_contexts.push_back(std::move(context));
        c->Thread = std::thread([this, c] {
            try {
                if (m_execute) m_execute(c->Socket);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
            c->Socket->Disconnect();
            c->Done = true;
        });
    }
}
