// A server's bytes into a client channel. The client has two requests waiting (message IDs 0 and 1) when the
// bytes come; they are read as the reader thread reads them until they end: packet framing (data, close and
// unknown kinds), channel messages, answers and error answers to the waiting requests (error records rebuilt
// into exceptions), the server's own requests (answered with their data, with an error, not at all, or by
// a request of the client's own sent from the reader), datagrams, keep-alives.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "comm/QZCommExceptions.h"
#include "comm/QZTCPChannel.h"
#include "comm/QZTCPConnection.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {

void OnRequest(const IQZTCPChannelRequestPtr& request) {
    const std::string command = request->GetCommand();
    switch (command.empty() ? 0 : uint8_t(command[0]) % 4) {
    case 0:
        request->SendResponse(request->GetData());
        break;
    case 1:
        request->SendError(EQZCommunication("Refused: " + command));
        break;
    case 2:
        break; // answered without an answer when the request goes
    default:
        // A request of the client's own from the reader thread: it reads on until the answer is in.
        Survives([&] { request->GetChannel()->SendRequest("Nested", request->GetData(), 1); });
        request->SendResponse(nullptr);
        break;
    }
}

void OnDatagram(const IQZTCPChannelDatagramPtr& datagram) {
    datagram->GetCommand();
    if (const IQZDataPtr data = datagram->GetData()) data->SaveToBytes();
    if (datagram->GetMessageSize() <= 0) Finding();
}

// The server's side of every input, one thread for the process (a thread started and joined per input
// cost more than the channel's whole reading): handed a socket and the bytes, it sends them, ends its
// sending, then reads and drops whatever the client writes until the client's side ends.
class TPeer {
  public:
    TPeer() : m_thread([this] { Run(); }) { m_thread.detach(); }

    void Begin(int socket, const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_socket = socket;
        m_data = data;
        m_size = size;
        m_busy = true;
        m_changed.notify_all();
    }
    void End() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return !m_busy; });
    }

  private:
    void Run() {
        for (;;) {
            int socket;
            const uint8_t* data;
            size_t size;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_changed.wait(guard, [this] { return m_busy; });
                socket = m_socket;
                data = m_data;
                size = m_size;
            }
            size_t sent = 0;
            while (sent < size) {
                const ssize_t n = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            ::shutdown(socket, SHUT_WR);
            uint8_t sink[4096];
            while (::read(socket, sink, sizeof sink) > 0) {
            }
            std::lock_guard<std::mutex> guard(m_lock);
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_socket = -1;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_busy = false;
    std::thread m_thread;
};

} // namespace

void FuzzPacketChannel(const uint8_t* data, size_t size) {
    static const TQZCommRegistryPtr registry = std::make_shared<TQZCommRegistry>();
    // Never freed: its thread waits for the next input while the process ends.
    static TPeer* const peer = new TPeer;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    const int server = fds[1];
    peer->Begin(server, data, size);
    {
        auto socket = std::make_shared<TQZTCPSocket>(fds[0], "server", 53540);
        auto connection = std::make_shared<TQZTCPClientConnection>(socket, nullptr);
        auto channel = std::make_shared<TQZTCPChannel>(connection, OnRequest, OnDatagram, registry);
        IQZDataPtr first = CreateQZData();
        first->SetString("Name", "first");
        channel->PostRequest("GetSite", first);
        channel->PostRequest("GetCameras", nullptr);
        channel->RunReader();
        // Every request is settled once the bytes have ended.
        if (channel->PendingCount() != 0) Finding();
        socket->Disconnect();
        peer->End();
        channel->Disconnect();
    }
    ::close(server);
}
