/*
 * Exercises UDP sockets, a threaded UDP server and the network adapter list against the real
 * system, mostly over loopback. The server tests send datagrams from a plain socket, while a
 * recorder filled by the server's read event lets the test thread wait for a given count. Ports
 * are chosen by the system and read back, so no fixed port number has to be free. The remaining
 * tests check that failures are raised as exceptions, that multicast options reach the kernel, and
 * that the reported local address fits the adapters found.
 */
#include "platform/net/QZUdpSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../foundation/DebugLogCapture.h"
#include "platform/net/QZNetAdapters.h"

namespace QZUdpSocket_test {
namespace {

// Shared between the server's reading thread, which appends, and the test thread, which waits. The
// event captures this object by pointer, so it has to be declared before the server and outlive
// it.
struct TReceived {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> datagrams;
    std::vector<uint16_t> ports;

    TQZUdpServer::TReadEvent Event(bool throwOnFirst = false) {
        return
            [this, throwOnFirst](const uint8_t* data, size_t length, const std::string& ip, uint16_t port) {
                {
                    std::lock_guard guard(lock);
                    datagrams.emplace_back(reinterpret_cast<const char*>(data), length);
                    ports.push_back(port);
                    EXPECT_EQ(ip, "127.0.0.1");
                }
                // The datagram is stored and announced before the throw, so the one whose event
                // raises still counts towards WaitFor.
                changed.notify_all();
                if (throwOnFirst && datagrams.size() == 1) throw Exception("read event failed on purpose");
            };
    }
    bool WaitFor(size_t count) {
        std::unique_lock guard(lock);
        // The predicate is checked before sleeping, so datagrams that arrived earlier count too;
        // false means ten seconds passed without enough of them.
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return datagrams.size() >= count; });
    }
};

TEST(QZUdpSocket, ServerReceivesOnItsThreadAndSurvivesARaisingReadEvent) {
    DebugLogCapture log;
    TReceived received;
    TQZUdpServer server("UdpTestServer");
    server.SetBindingIP("127.0.0.1");
    // Port 0 lets the system pick a free port, which BoundPort reports only while the server is
    // active.
    server.SetDefaultPort(0);
    server.SetOnRead(received.Event(true));
    EXPECT_EQ(server.BoundPort(), 0);
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
    const uint16_t port = server.BoundPort();
    ASSERT_NE(port, 0);

    TQZUdpSocket socket;
    socket.Bind("127.0.0.1", 0);
    EXPECT_EQ(socket.LocalIP(), "127.0.0.1");
    // An empty UDP datagram is valid and has to arrive as an entry of its own, not be taken for an
    // end of data.
    const std::string first = "first", second(3000, 'x'), empty;
    socket.SendTo("127.0.0.1", port, first.data(), first.size());
    socket.SendTo("127.0.0.1", port, second.data(), second.size());
    socket.SendTo("127.0.0.1", port, empty.data(), empty.size());
    ASSERT_TRUE(received.WaitFor(3));
    EXPECT_EQ(received.datagrams, (std::vector<std::string>{first, second, empty}));
    EXPECT_EQ(received.ports[0], socket.LocalPort());
    EXPECT_TRUE(log.Contains("read event failed on purpose"));

    // Deactivated, the port is free again; reactivated, it receives again.
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.BoundPort(), 0);
    server.SetDefaultPort(port);
    server.SetActive(true);
    EXPECT_EQ(server.BoundPort(), port);
    socket.SendTo("127.0.0.1", port, first.data(), first.size());
    // The recorder is never cleared: three datagrams from before plus this one make four.
    ASSERT_TRUE(received.WaitFor(4));
}

TEST(QZUdpSocket, ActivationFailureIsRaisedAndLeavesTheServerInactive) {
    // Holding a system-chosen port makes the collision certain.
    TQZUdpSocket holder;
    holder.Bind("127.0.0.1", 0);
    TQZUdpServer server("UdpTestServer");
    server.SetBindingIP("127.0.0.1");
    server.SetDefaultPort(holder.LocalPort());
    try {
        server.SetActive(true);
        FAIL() << "the port is taken";
    } catch (const EQZUdpSocketError& e) {
        EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
        EXPECT_NE(e.Message().find("Socket Error # "), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(server.Active());
    server.SetBindingIP("999.1.1.1");
    EXPECT_THROW(server.SetActive(true), EQZUdpSocketError);
    EXPECT_FALSE(server.Active());
}

TEST(QZUdpSocket, MulticastOptionsAndDisconnect) {
    TQZUdpSocket socket;
    socket.Bind("127.0.0.1", 0);
    socket.SetMulticastTTL(7);
    socket.SetMulticastLoopback(false);
    socket.SetMulticastInterface("127.0.0.1");
    int value = 0;
    socklen_t length = sizeof(value);
    ASSERT_EQ(getsockopt(socket.Handle(), IPPROTO_IP, IP_MULTICAST_TTL, &value, &length), 0);
    EXPECT_EQ(value, 7);
    // getsockopt overwrites the length with the size it returned, so it is set again before each
    // call.
    length = sizeof(value);
    ASSERT_EQ(getsockopt(socket.Handle(), IPPROTO_IP, IP_MULTICAST_LOOP, &value, &length), 0);
    EXPECT_EQ(value, 0);
    // Loopback is on by default, so only turning it off first shows that both settings take
    // effect.
    socket.SetMulticastLoopback(true);
    length = sizeof(value);
    ASSERT_EQ(getsockopt(socket.Handle(), IPPROTO_IP, IP_MULTICAST_LOOP, &value, &length), 0);
    EXPECT_EQ(value, 1);
    EXPECT_THROW(socket.SetMulticastInterface("nonsense"), EQZUdpSocketError);
    EXPECT_THROW(socket.Bind("127.0.0.1", 0), EQZUdpSocketError) << "bound already";

    socket.Disconnect();
    socket.Disconnect();
    EXPECT_EQ(socket.Handle(), -1);
    const char byte = 0;
    EXPECT_THROW(socket.SendTo("127.0.0.1", 9, &byte, 1), EQZUdpSocketError);
}

TEST(QZNetAdapters, LoopbackIsListedAndTheLocalAddressIsNotLoopbackWhenThereIsAnother) {
    const auto adapters = GetNetAdapters();
    const auto lo = std::find_if(adapters.begin(), adapters.end(), [](const TQZNetAdapter& a) {
        return std::find(a.Addresses.begin(), a.Addresses.end(), "127.0.0.1") != a.Addresses.end();
    });
    ASSERT_NE(lo, adapters.end());
    EXPECT_TRUE(lo->Loopback);
    // The system numbers interfaces from 1; 0 means no interface.
    EXPECT_GT(lo->Index, 0u);
    const bool other =
        std::any_of(adapters.begin(), adapters.end(), [](const TQZNetAdapter& a) { return !a.Loopback; });
    const std::string local = GetLocalHostAddress();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // address begins with 127.
    if (other)
        EXPECT_NE(local.rfind("127.", 0), 0u) << local;
    else
        EXPECT_EQ(local, "127.0.0.1");
}

} // namespace

} // namespace QZUdpSocket_test
