// Packet framing: kinds, lengths, the orderly close from both sides, time budgets and writes to a vanished
// peer, over two sockets on 127.0.0.1. The far side is often a bare socket, so bytes are seen as they are.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "comm/QZTCPConnection.h"
#include "foundation/QZTickCount.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/foundation/DebugLogCapture.h"

namespace QZTCPConnection_test {
namespace {

// Builds the raw bytes of one packet: the kind, the length as four bytes with the lowest first,
// then the payload. The length is written as given and not taken from the payload, so a test can
// announce more than it sends. Packet(0xA0, 2, {7, 8}) gives A0 02 00 00 00 07 08.
std::vector<uint8_t> Packet(uint8_t kind, uint32_t length, std::vector<uint8_t> payload = {}) {
    std::vector<uint8_t> bytes(5 + payload.size());
    bytes[0] = kind;
    for (int i = 0; i < 4; ++i)
        bytes[size_t(1 + i)] = uint8_t(length >> (8 * i));
    std::copy(payload.begin(), payload.end(), bytes.begin() + 5);
    return bytes;
}

// At namespace scope because SteppingTicks has no parameter or capture to carry the count; a test
// sets the start value before it installs the source.
std::atomic<uint32_t> g_ticks{0};
uint32_t SteppingTicks() {
    // fetch_add gives the value before the step, so after g_ticks = 1000 the first look sees 1000
    // and the second 1001.
    return g_ticks.fetch_add(1);
}

} // namespace

TEST(QZTCPConnection, ReadsDataPacketsSkipsOtherKindsAndTakesTheLargestLength) {
    auto pair = MakeSocketPair();
    auto connection = std::make_shared<TQZTCPConnection>(pair.A, nullptr);
    std::vector<uint8_t> payload;

    // A data packet without a body still counts as a packet: the result is true with an empty
    // payload, unlike the false that reports an end.
    pair.B->Write(Packet(0xA0, 0));
    ASSERT_TRUE(connection->ReadDataPacket(true, kQZNoTimeLimit, payload));
    EXPECT_TRUE(payload.empty());

    // The body of the skipped packet has to be consumed along with its header. Otherwise 1, 2, 3
    // would be taken for the start of the next header and the packet after it would be lost.
    pair.B->Write(Packet(0x42, 3, {1, 2, 3}));
    pair.B->Write(Packet(0xA0, 2, {7, 8}));
    ASSERT_TRUE(connection->ReadDataPacket(true, kQZNoTimeLimit, payload));
    EXPECT_EQ((std::vector<uint8_t>{7, 8}), payload);

    // Written from a second thread because 16 MiB can be more than the socket buffers hold: a
    // write on the test's own thread could block before the read below starts to drain it.
    std::thread writer([&] {
        std::vector<uint8_t> big(kQZMaxPacketSize, 0x5A);
        // A different last byte shows that the body arrived to its very end, which the size alone
        // would not prove.
        big.back() = 0x33;
        pair.B->Write(Packet(0xA0, kQZMaxPacketSize));
        pair.B->Write(big);
    });
    ASSERT_TRUE(connection->ReadDataPacket(true, kQZNoTimeLimit, payload));
    writer.join();
    ASSERT_EQ(kQZMaxPacketSize, payload.size());
    EXPECT_EQ(0x33, payload.back());
    EXPECT_EQ(QZCommVersion(1, 0), connection->Version());
}

TEST(QZTCPConnection, OversizeLengthEndsTheSocket) {
    DebugLogCapture log;
    auto pair = MakeSocketPair();
    std::atomic<int> notified{0};
    auto connection =
        std::make_shared<TQZTCPConnection>(pair.A, [&](const IQZTCPConnectionPtr&) { ++notified; });
    // One above the limit, 16777216 + 1, and no body follows, so the refusal has to come from the
    // header alone.
    pair.B->Write(Packet(0xA0, kQZMaxPacketSize + 1));
    std::vector<uint8_t> payload;
    EXPECT_THROW(connection->ReadDataPacket(true, kQZNoTimeLimit, payload), EQZCommNotConnected);
    EXPECT_TRUE(payload.empty());
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_EQ(1, notified.load());
    EXPECT_TRUE(log.Contains("Packet size too large: 16777217"));
    // Without raise the end is reported as "no packet".
    EXPECT_FALSE(connection->ReadDataPacket(false, kQZNoTimeLimit, payload));
}

TEST(QZTCPConnection, ClosePacketIsAnsweredByExactlyOneClosePacket) {
    auto pair = MakeSocketPair();
    std::atomic<int> notified{0};
    auto connection =
        std::make_shared<TQZTCPConnection>(pair.A, [&](const IQZTCPConnectionPtr&) { ++notified; });
    pair.B->Write(Packet(0xFF, 0));
    std::vector<uint8_t> payload;
    // With raise off, a close packet from the peer ends the read with false instead of an
    // exception; the answer is sent within this same call.
    EXPECT_FALSE(connection->ReadDataPacket(false, kQZNoTimeLimit, payload));
    EXPECT_EQ(1, notified.load());

    uint8_t answer[5];
    // Bounds the wait, so that a missing answer fails the test instead of hanging it.
    pair.B->SetReadTimeout(5000);
    pair.B->ReadBytes(answer, 5);
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0, 0, 0, 0}), std::vector<uint8_t>(answer, answer + 5));
    uint8_t more;
    // A second close packet would deliver a byte here and nothing would be thrown; the graceful
    // end proves that the five bytes were all.
    EXPECT_THROW(pair.B->ReadBytes(&more, 1), ESocketClosedGracefully);

    const std::vector<uint8_t> data = {1};
    EXPECT_THROW(connection->Send(data), EQZCommNotConnected);
    // A second close of ours sends nothing more and notifies nobody.
    connection->Disconnect(true);
    EXPECT_EQ(1, notified.load());
}

TEST(QZTCPConnection, OrderlyCloseBetweenTwoConnectionsNotifiesOnlyThePassiveSide) {
    auto pair = MakeSocketPair();
    std::atomic<int> notifiedA{0}, notifiedB{0};
    auto a = std::make_shared<TQZTCPConnection>(pair.A, [&](const IQZTCPConnectionPtr&) { ++notifiedA; });
    auto b = std::make_shared<TQZTCPConnection>(pair.B, [&](const IQZTCPConnectionPtr&) { ++notifiedB; });
    const std::vector<uint8_t> last = {9, 9};
    a->Send(last);
    // Runs on its own thread because Disconnect(true) waits for the peer's close packet, and b
    // sends that from inside its read below. Called in line, it would sit out the wait for a
    // silent peer first.
    std::thread closer([&] { a->Disconnect(true); });
    std::vector<uint8_t> payload;
    // Data sent before the close is still delivered; the close packet is met by the next read.
    ASSERT_TRUE(b->ReadDataPacket(false, kQZNoTimeLimit, payload));
    EXPECT_EQ(last, payload);
    EXPECT_FALSE(b->ReadDataPacket(false, kQZNoTimeLimit, payload));
    closer.join();
    EXPECT_EQ(0, notifiedA.load());
    EXPECT_EQ(1, notifiedB.load());
    EXPECT_FALSE(a->IsConnected());
    EXPECT_FALSE(b->IsConnected());
}

TEST(QZTCPConnection, DisconnectWithWaitOnASilentPeerEndsAfterAboutOneAndAHalfSeconds) {
    auto pair = MakeSocketPair();
    auto connection = std::make_shared<TQZTCPConnection>(pair.A, nullptr);
    const auto start = std::chrono::steady_clock::now();
    connection->Disconnect(true);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // The lower bound shows that the wait really took place, with a little slack for the clocks;
    // the upper one leaves room for a loaded machine. The peer's socket stays open throughout, so
    // nothing but the time limit can end the wait.
    EXPECT_GE(ms, 1400);
    EXPECT_LT(ms, 4000);
    EXPECT_FALSE(connection->IsConnected());
}

// The budget is counted in whole seconds and a second that has begun counts as spent. With one
// millisecond gone, a budget of 1 has nothing left, so the read times out although a packet is
// already waiting.
TEST(QZTCPConnection, OneMillisecondOfAOneSecondBudgetUsesTheWholeSecond) {
    auto pair = MakeSocketPair();
    auto connection = std::make_shared<TQZTCPConnection>(pair.A, nullptr);
    pair.B->Write(Packet(0xA0, 1, {5}));
    g_ticks = 1000;
    std::vector<uint8_t> payload;
    {
        TQZScopedTickCountSource stepping(SteppingTicks); // every look at the clock is one millisecond later
        EXPECT_THROW(connection->ReadDataPacket(true, 1, payload), EQZCommTimeout);
    }
    // Nothing was read: the packet is still there.
    ASSERT_TRUE(connection->ReadDataPacket(true, kQZNoTimeLimit, payload));
    EXPECT_EQ(std::vector<uint8_t>{5}, payload);

    // No limit stays no limit however much time has passed, and a budget looked at right after its
    // start is still whole.
    EXPECT_EQ(kQZNoTimeLimit, QZCommRemainingTime(GetTickCount(), kQZNoTimeLimit));
    EXPECT_EQ(3, QZCommRemainingTime(GetTickCount(), 3));
}

TEST(QZTCPConnection, WritesToAVanishedPeerRaiseNotConnected) {
    auto pair = MakeSocketPair();
    auto connection = std::make_shared<TQZTCPConnection>(pair.A, nullptr);
    pair.B.reset(); // closed: the next writes meet a reset connection
    const std::vector<uint8_t> data(64 * 1024, 1);
    bool raised = false;
    // The first sends may succeed, since the system accepts bytes before it learns that the peer
    // is gone. Up to 50 sends of 64 KiB give the reset time to show; an exception of another type
    // escapes the loop and fails the test.
    for (int i = 0; i < 50 && !raised; ++i) {
        try {
            connection->Send(data);
        } catch (const EQZCommNotConnected&) {
            raised = true;
        }
    }
    EXPECT_TRUE(raised);
}

TEST(QZTCPConnection, APacketThatStopsHalfwayCutsTheSocketAfterThePacketTimeOut) {
    // Where the peer falls silent; the wait for a packet has no limit, as in a channel reader.
    const struct {
        const char* Where;
        std::vector<uint8_t> Bytes;
    } rows[] = {
        {"inside the header", {0xA0, 0x00}},
        {"after a header announcing 16 MiB", Packet(0xA0, kQZMaxPacketSize)},
        {"ten bytes into the body", Packet(0xA0, kQZMaxPacketSize, std::vector<uint8_t>(10, 7))},
        {"300 KB into the body", Packet(0xA0, kQZMaxPacketSize, std::vector<uint8_t>(300 * 1024, 7))},
    };
    for (const auto& row : rows) {
        auto pair = MakeSocketPair();
        std::atomic<int> notified{0};
        auto connection =
            std::make_shared<TQZTCPConnection>(pair.A, [&](const IQZTCPConnectionPtr&) { ++notified; });
        // With no limit on the socket itself, the 150 ms packet time-out is what has to end the
        // read.
        pair.A->SetReadTimeout(TQZTCPSocket::kInfinite);
        connection->SetPacketReadTimeout(150);
        pair.B->Write(row.Bytes);
        std::vector<uint8_t> payload;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(connection->ReadDataPacket(true, kQZNoTimeLimit, payload), EQZCommNotConnected)
            << row.Where;
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(140)) << row.Where;
        EXPECT_LT(waited, std::chrono::seconds(10)) << row.Where;
        EXPECT_FALSE(connection->IsConnected()) << row.Where;
        EXPECT_EQ(1, notified.load()) << row.Where;
        EXPECT_TRUE(payload.empty()) << row.Where;
        // The memory taken grew with the bytes that came, never to the announced 16 MiB.
        EXPECT_LE(payload.capacity(), 2 * row.Bytes.size() + kQZPacketFirstStep) << row.Where;
        // The peer sees its socket end.
        uint8_t byte;
        pair.B->SetReadTimeout(5000);
        EXPECT_THROW(pair.B->ReadBytes(&byte, 1), ESocketError) << row.Where;
    }
}

// The packet time-out also sets a deadline for the packet as a whole, which a trickle of single
// bytes cannot push back for good.
TEST(QZTCPConnection, APacketThatTricklesIsCutAtItsDeadlineThoughNoWaitRunsOut) {
    // A header announcing 16 MiB, ten bytes, then a byte every 20 ms: each wait is far below the 200 ms
    // time-out, the packet as a whole never ends.
    auto pair = MakeSocketPair();
    std::atomic<int> notified{0};
    auto connection =
        std::make_shared<TQZTCPConnection>(pair.A, [&](const IQZTCPConnectionPtr&) { ++notified; });
    pair.A->SetReadTimeout(TQZTCPSocket::kInfinite);
    connection->SetPacketReadTimeout(200);
    std::atomic<bool> cut{false};
    // The thread holds its own reference to the peer socket, while cut is shared by reference and
    // therefore has to outlive the join.
    std::thread trickler([b = pair.B, &cut] {
        b->Write(Packet(0xA0, kQZMaxPacketSize, std::vector<uint8_t>(10, 7)));
        try {
            // Stops when the reader cuts the socket; the bound only keeps a failing test finite.
            for (int i = 0; i < 3000 && !cut; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                b->Write(std::vector<uint8_t>{7});
            }
        } catch (const ESocketError&) {
        }
    });
    std::vector<uint8_t> payload;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(connection->ReadDataPacket(true, kQZNoTimeLimit, payload), EQZCommNotConnected);
    const auto waited = std::chrono::steady_clock::now() - start;
    cut = true;
    trickler.join();
    // Left alone, the trickle would last at least 3000 * 20 ms = 60 s, so an end within 20 s comes
    // from the reader's deadline and not from the writer running dry.
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_EQ(1, notified.load());
}

// The counterpart of the trickle test: the deadline must leave room for a large body that makes
// real progress, here 320000 bytes in about 800 ms with a time-out of 400 ms.
TEST(QZTCPConnection, ASlowBodyThatKeepsComingIsNotCut) {
    auto pair = MakeSocketPair();
    auto connection = std::make_shared<TQZTCPConnection>(pair.A, nullptr);
    pair.A->SetReadTimeout(TQZTCPSocket::kInfinite);
    connection->SetPacketReadTimeout(400);
    // 8 pieces 100 ms apart: the packet takes twice the time-out, but no wait lasts as long as it.
    constexpr size_t kPiece = 40000;
    std::thread writer([b = pair.B] {
        b->Write(Packet(0xA0, uint32_t(8 * kPiece)));
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Each piece is filled with its own index, so the first byte at every multiple of
            // 40000 tells whether the pieces arrived in order: offset 120000 holds 3.
            b->Write(std::vector<uint8_t>(kPiece, uint8_t(i)));
        }
    });
    std::vector<uint8_t> payload;
    const bool read = connection->ReadDataPacket(true, kQZNoTimeLimit, payload);
    writer.join();
    ASSERT_TRUE(read);
    ASSERT_EQ(8 * kPiece, payload.size());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(uint8_t(i), payload[size_t(i) * kPiece]) << i;
    EXPECT_TRUE(connection->IsConnected());
    pair.B->Disconnect(); // so that closing ours does not wait for a close packet
}

} // namespace QZTCPConnection_test
