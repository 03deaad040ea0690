// A server's bytes into a client channel. The client has two requests waiting (message IDs 0 and 1) when the
// bytes come; they are read as the reader thread reads them until they end: packet framing (data, close and
// unknown kinds), channel messages, answers and error answers to the waiting requests (error records rebuilt
// into exceptions), the server's own requests (answered with their data, with an error, not at all, or by
// a request of the client's own sent from the reader), datagrams, keep-alives.
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace

void FuzzPacketChannel(const uint8_t* data, size_t size) {
    static const TQZCommRegistryPtr registry = std::make_shared<TQZCommRegistry>();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    const int server = fds[1];
    // The server's side: its bytes, the end of its sending, then whatever the client writes is read and
    // dropped until the client's side ends.
    std::thread peer([server, data, size] {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(server, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        ::shutdown(server, SHUT_WR);
        uint8_t sink[4096];
        while (::read(server, sink, sizeof sink) > 0) {
        }
    });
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
        peer.join();
        channel->Disconnect();
    }
    ::close(server);
}
