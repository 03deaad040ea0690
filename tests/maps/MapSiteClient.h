#pragma once
// The client side of a map test against a test site: a communication system and the process's connection
// manager logged on as the administrator to the site's addresses (the primary site connection), and the map
// manager of that connection over a store folder of the test's own, emptied before the connect and removed
// at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <filesystem>
#include <memory>
#include <string>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "maps/model/QZClientMapManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/sitecomponents/SiteFixture.h"

struct TQZMapSiteClient {
    // Connects to addresses and makes the map manager; the store folder is named after name and the
    // process. Check Manager for the result (a null manager: the map manager could not start).
    void Connect(const TQZNetworkAddressArray& addresses, const std::string& name) {
        StoreFolder = ::testing::TempDir() + name + "." + std::to_string(::getpid()) + "/";
        std::filesystem::remove_all(StoreFolder);
        RegisterSiteComponents();
        Connections =
            ConnectionsOwner.emplace(std::make_shared<TQZConnectionManager>(Client.get())).Manager();
        Primary = ConnectPrimaryTestSite(*Connections, addresses, false);
        if (!Primary) return;
        Manager = InitClientMapManager(Primary, StoreFolder);
    }
    // Ends the map manager and the connections, then removes the store folder; the site may go after it.
    // The communication system goes with the object (declare it before the site, so that it goes after it).
    void Done() {
        DoneClientMapManager();
        Manager.reset();
        Primary.reset();
        ConnectionsOwner.reset();
        Connections.reset();
        if (!StoreFolder.empty()) std::filesystem::remove_all(StoreFolder);
    }

    std::unique_ptr<TQZCommunicationSystem> Client = std::make_unique<TQZCommunicationSystem>();
    std::optional<TQZConnectionManagerOwner> ConnectionsOwner;
    std::shared_ptr<TQZConnectionManager> Connections;
    IQZSiteConnectionPtr Primary;
    TQZClientMapManagerPtr Manager;
    std::string StoreFolder;
};
