#pragma once
// Test helpers of the communication layer: two connected sockets on 127.0.0.1, the catalogue loaded (the
// communication errors take their texts from it), and a wait for a condition with a real-time bound.
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"
#include "platform/net/QZTCPSocket.h"

struct TestSocketPair {
    TQZTCPSocketPtr A;
    TQZTCPSocketPtr B;
};

inline TestSocketPair MakeSocketPair() {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    return TestSocketPair{a, b};
}

// Polls the condition every millisecond for at most realTimeoutMs of real time.
inline bool WaitUntil(const std::function<bool()>& condition, int realTimeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Loads the message catalogue for the whole test program.
class CatalogueEnvironment : public ::testing::Environment {
public:
    void SetUp() override { LoadTestCatalogue(); }
    void TearDown() override { FinalizeMessages(); }
};
inline ::testing::Environment* const g_catalogueEnvironment =
    ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);
