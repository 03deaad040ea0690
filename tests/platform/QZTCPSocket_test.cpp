// The TCP socket layer on 127.0.0.1: refused connects, read time-outs, a reader cut from another thread,
// the peer's end, and a listener running one thread per accepted socket.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net/QZTCPServer.h"
#include "platform/net/QZTCPSocket.h"

TEST(QZTCPSocket, ConnectToAClosedPortFails) {
    TQZTCPServer server;
    server.SetBinding("127.0.0.1", 0);
    server.SetActive(true);
    const int port = server.BoundPort();
    server.SetActive(false);
    EXPECT_THROW(TQZTCPSocket::Connect("127.0.0.1", port, 2000), ESocketError);
}

TEST(QZTCPSocket, ReadsTimeOutEndAndAreCutFromAnotherThread) {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    uint8_t byte = 0;
    a->SetReadTimeout(50);
    EXPECT_THROW(a->ReadBytes(&byte, 1), ESocketReadTimeout);
    EXPECT_TRUE(a->Connected());

    a->SetReadTimeout(TQZTCPSocket::kInfinite);
    std::thread cutter([s = a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s->Disconnect();
    });
    EXPECT_THROW(a->ReadBytes(&byte, 1), ESocketNotASocket);
    cutter.join();
    EXPECT_FALSE(a->Connected());
    EXPECT_THROW(a->Write(std::vector<uint8_t>{1}), ESocketNotASocket);

    // The far side sees the end as a graceful close once its input is read.
    EXPECT_FALSE(b->InputBufferEmpty() && b->Connected());
    EXPECT_THROW(b->ReadBytes(&byte, 1), ESocketClosedGracefully);
}

TEST(QZTCPServer, OneThreadPerSocketOnTheGivenAddressAndDeactivationCutsThem) {
    std::atomic<int> running{0};
    std::atomic<int> ended{0};
    TQZTCPServer server;
    server.SetBinding("127.0.0.1", 0);
    server.SetOnExecute([&](const TQZTCPSocketPtr& socket) {
        ++running;
        uint8_t byte;
        try {
            socket->ReadBytes(&byte, 1); // blocks until deactivation cuts it
        } catch (const ESocketError&) {
        }
        ++ended;
    });
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
    ASSERT_GT(server.BoundPort(), 0);
    auto c1 = TQZTCPSocket::Connect("127.0.0.1", server.BoundPort(), 2000);
    auto c2 = TQZTCPSocket::Connect("127.0.0.1", server.BoundPort(), 2000);
    for (int i = 0; i < 2000 && running.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(2, running.load());
    EXPECT_EQ("127.0.0.1", c1->PeerIP());
    server.SetActive(false);
    EXPECT_EQ(2, ended.load());
    EXPECT_FALSE(server.Active());
}
