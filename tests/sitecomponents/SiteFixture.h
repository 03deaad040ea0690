#pragma once
// A logged-on site connection against the test server, for tests of any folder.
//
//   class MyTest : public SiteFixture {};             // SetUp starts a two-server test site on free loopback
//   TEST_F(MyTest, X) {                               // ports, registers the site components and connects
//       m_testSite->RegisterProcedure(...);           // as "admin" to server 0.
//       m_site->CallComponentProc(...);               // m_site: the TQZSiteConnection
//       GetSiteManager(m_site)->GetDisplayName();     // typed managers (sitecomponents/QZSiteComponents.h)
//   }
//
// Set m_options (servers, names, knobs) or m_connectOnSetUp = false in the test class's constructor; call
// Connect() yourself to connect later or to another server. The client side has its own communication
// system (m_client), so several fixtures never share connections. TearDown disconnects the site.
#include <optional>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "comm/QZSiteConnection.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestSite.h"
#include "tests/comm/CommTestUtils.h"

// The message of what the action raises; "no error" when it raises nothing.
inline std::string ErrorTextOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Connects to one server of a started test site as "admin" (raises like the site connection).
inline std::shared_ptr<TQZSiteConnection> ConnectTestSite(TQZTestSite& site, TQZCommunication* client,
                                                          int32_t serverIndex = 0,
                                                          TQZConnectProgressEvent progress = nullptr) {
    TQZSiteConnectorDescriptor descriptor;
    descriptor.Address = site.Address(serverIndex);
    descriptor.LoginName = kQZTestServerAdminLogin;
    descriptor.Password = QZPasswordDigest(kQZTestServerDefaultPassword);
    descriptor.Progress = std::move(progress);
    descriptor.Communication = client;
    return TQZSiteConnection::Create(descriptor);
}

// Logs a connection manager on as "admin", connects it to a started test site's addresses and files that
// connection as its primary site; with readRoot the domain root is read from it too. The primary site
// connection; null when the connect failed (nothing is filed then).
inline IQZSiteConnectionPtr ConnectPrimaryTestSite(TQZConnectionManager& manager,
                                                   const TQZNetworkAddressArray& addresses,
                                                   bool readRoot = true) {
    manager.SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
    IQZSiteConnectionPtr primary = manager.ConnectToAddresses(addresses);
    if (!primary) return nullptr;
    manager.AddSiteConnection(primary);
    manager.SetPrimarySiteConnection(primary);
    if (readRoot) manager.RefreshRootSite();
    return primary;
}

class SiteFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterSiteComponents();
        m_testSite = std::make_unique<TQZTestSite>(m_options);
        m_testSite->Start();
        m_client = std::make_unique<TQZCommunicationSystem>();
        if (m_connectOnSetUp) m_site = Connect();
    }
    void TearDown() override {
        if (m_site) m_site->Disconnect();
        m_site.reset();
        m_client.reset();
        m_testSite.reset();
    }
    std::shared_ptr<TQZSiteConnection> Connect(int32_t serverIndex = 0,
                                               TQZConnectProgressEvent progress = nullptr) {
        return ConnectTestSite(*m_testSite, m_client.get(), serverIndex, std::move(progress));
    }

    TQZTestSiteOptions m_options;
    bool m_connectOnSetUp = true;
    std::unique_ptr<TQZTestSite> m_testSite;
    std::unique_ptr<TQZCommunicationSystem> m_client;
    std::shared_ptr<TQZSiteConnection> m_site;
};

// A connection manager of the fixture's own (its owner installs it as the process's while it lives) over
// the fixture's client system, logged on as "admin", with the test site connected as the primary site: filed
// (its components refresh), site change 1 (and 6) sent, the domain root read. Subscribers that must see the
// connect set m_connectPrimaryOnSetUp = false in the constructor, subscribe, and call ConnectPrimary
// themselves.
//
//   GetConnectionManager()->SubscribeSiteChangeEvent(SiteChangeHandler(this, &MyTest::OnSiteChange));
//   ConnectPrimary();                                  // m_site: the primary site connection
class ConnectedManagerFixture : public SiteFixture {
  protected:
    ConnectedManagerFixture() { m_connectOnSetUp = false; }
    void SetUp() override {
        SiteFixture::SetUp();
        m_manager = m_managerOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        m_manager->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
        if (m_connectPrimaryOnSetUp) ConnectPrimary();
    }
    void TearDown() override {
        m_managerOwner.reset();
        m_manager.reset();
        SiteFixture::TearDown();
    }
    void ConnectPrimary() {
        IQZSiteConnectionPtr primary = ConnectPrimaryTestSite(*m_manager, m_testSite->Addresses());
        ASSERT_NE(primary, nullptr);
        m_manager->NotifySiteChange(primary->GetSiteID(), sckConnected);
        m_site = std::dynamic_pointer_cast<TQZSiteConnection>(primary);
    }

    bool m_connectPrimaryOnSetUp = true;
    std::optional<TQZConnectionManagerOwner> m_managerOwner;
    std::shared_ptr<TQZConnectionManager> m_manager;
};
