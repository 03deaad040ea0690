#pragma once
// Test helpers of the communication layer: two connected sockets on 127.0.0.1, the catalogue loaded (the
// communication errors take their texts from it), and the shared test waits (qztest::WaitUntil).
#include <utility>

#include <gtest/gtest.h>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"
#include "platform/net/QZTCPSocket.h"
#include "tests/support/QZTestWait.h"

struct TestSocketPair {
    TQZTCPSocketPtr A;
    TQZTCPSocketPtr B;
};

inline TestSocketPair MakeSocketPair() {
    auto [a, b] = TQZTCPSocket::CreateLoopbackPair();
    return TestSocketPair{a, b};
}

// Loads the message catalogue for the whole test program.
class CatalogueEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { LoadTestCatalogue(); }
    void TearDown() override { FinalizeMessages(); }
};
inline ::testing::Environment* const g_catalogueEnvironment =
    ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);
