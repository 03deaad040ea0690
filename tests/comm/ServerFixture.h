/*
 * Gives each test a fresh server and client in SetUp, with no connection yet. LogOn connects to
 * the port the server reports and returns the login, while the connection stays in m_connection
 * for the test to use.
 */
#pragma once
// A test server on a free loopback port with "admin"/"secret", and a client communication system.
#include <memory>

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "testserver/QZTestServer.h"
#include "tests/comm/CommTestUtils.h"

class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        TQZTestServerOptions options;
        // Port 0 lets the system choose, so ServerAddress has to ask the started server.
        options.Port = 0;
        options.AdminPassword = "secret";
        m_server = std::make_unique<TQZTestServer>(options);
        m_server->Start();
        m_client = std::make_unique<TQZCommunicationSystem>();
    }
    void TearDown() override {
        // The client goes first, while its server still runs.
        m_client.reset();
        m_server.reset();
    }
    TQZNetworkAddress ServerAddress() const { return NetworkAddress("127.0.0.1", m_server->Port()); }
    // A connection logged on as admin.
    IQZLoginPtr LogOn() {
        m_connection = m_client->CreateConnection(TQZHostInfo{GUID_NULL, ServerAddress()});
        m_connection->Connect();
        return m_connection->Login("admin", QZPasswordDigest("secret"));
    }

    std::unique_ptr<TQZTestServer> m_server;
    std::unique_ptr<TQZCommunicationSystem> m_client;
    TQZConnectionPtr m_connection;
};
