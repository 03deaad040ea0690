// The TCP socket layer on 127.0.0.1: refused connects, read time-outs, a reader cut from another thread,
// the peer's end, the input buffer, and a listener running one thread per accepted socket.
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "platform/net/QZTCPServer.h"
#include "platform/net/QZTCPSocket.h"
#include "tests/support/QZTestWait.h"

namespace QZTCPSocket_test {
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

namespace {

// Waits until the system holds at least size unread bytes for the socket.
void WaitForArrival(const TQZTCPSocketPtr& socket, size_t size) {
    const bool arrived = qztest::WaitUntil([&] {
        int pending = 0;
        return ::ioctl(socket->Handle(), FIONREAD, &pending) == 0 && size_t(pending) >= size;
    });
    if (!arrived) FAIL() << "bytes did not arrive";
}

std::vector<uint8_t> Counting(size_t size, uint8_t first = 0) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

} // namespace

TEST(QZTCPSocket, OneReceiveTakesWhatHasArrivedAndLaterReadsComeFromTheBuffer) {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    a->SetReadTimeout(2000);
    const std::vector<uint8_t> sent = Counting(300);
    b->Write(sent);
    WaitForArrival(a, sent.size());

    uint8_t first = 0xEE;
    a->ReadBytes(&first, 1);
    EXPECT_EQ(0, first);
    EXPECT_EQ(299u, a->BufferedInput()); // the rest came with the first byte
    EXPECT_FALSE(a->InputBufferEmpty());

    // The peer ends: what is buffered is still read, then the end shows.
    b->Disconnect();
    qztest::WaitUntil([&] { return !a->Connected(); });
    EXPECT_FALSE(a->Connected());
    EXPECT_FALSE(a->InputBufferEmpty());
    std::vector<uint8_t> rest(299);
    a->ReadBytes(rest.data(), rest.size(), 0); // no wait needed: nothing is received
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 1, sent.end()), rest);
    EXPECT_TRUE(a->InputBufferEmpty());
    EXPECT_THROW(a->ReadBytes(&first, 1), ESocketClosedGracefully);
}

TEST(QZTCPSocket, ReadsLongerThanTheBufferArriveWholeAndKeepWhatFollows) {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    a->SetReadTimeout(5000);
    // Lengths around the buffer's size, each followed by a 3-byte marker that must stay for the next read.
    const size_t lengths[] = {1,
                              TQZTCPSocket::kInputBufferSize - 1,
                              TQZTCPSocket::kInputBufferSize,
                              TQZTCPSocket::kInputBufferSize + 1,
                              3 * TQZTCPSocket::kInputBufferSize + 17,
                              size_t(1) << 20};
    for (const size_t length : lengths) {
        const std::vector<uint8_t> body = Counting(length, uint8_t(length));
        const std::vector<uint8_t> marker = {0xA1, 0xB2, uint8_t(length)};
        std::thread writer([&, b = b] {
            b->Write(body);
            b->Write(marker);
        });
        std::vector<uint8_t> got(length), tail(3);
        a->ReadBytes(got.data(), got.size());
        a->ReadBytes(tail.data(), tail.size());
        writer.join();
        EXPECT_TRUE(got == body) << length;
        EXPECT_EQ(marker, tail) << length;
        EXPECT_TRUE(a->InputBufferEmpty()) << length;
    }
}

TEST(QZTCPSocket, DisconnectHereDropsTheBufferAndASecondReaderWaitsOnlyItsTimeOut) {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    b->Write(Counting(10));
    WaitForArrival(a, 10);
    uint8_t byte = 0;
    a->ReadBytes(&byte, 1);
    ASSERT_EQ(9u, a->BufferedInput());

    // While one thread waits in a read, another gives up after its own time-out.
    auto [c, d] = TQZTCPSocket::CreateLoopbackPair();
    c->SetReadTimeout(TQZTCPSocket::kInfinite);
    std::thread blocked([c = c] {
        uint8_t x;
        EXPECT_THROW(c->ReadBytes(&x, 1), ESocketNotASocket);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c->ReadBytes(&byte, 1, 100), ESocketReadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    c->Disconnect();
    blocked.join();

    a->Disconnect();
    EXPECT_TRUE(a->InputBufferEmpty());
    EXPECT_THROW(a->ReadBytes(&byte, 1), ESocketNotASocket);
    (void)d;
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
    qztest::WaitUntil([&] { return running.load() >= 2; });
    EXPECT_EQ(2, running.load());
    EXPECT_EQ("127.0.0.1", c1->PeerIP());
    server.SetActive(false);
    EXPECT_EQ(2, ended.load());
    EXPECT_FALSE(server.Active());
}

} // namespace QZTCPSocket_test
