#pragma once
// What the map view tests against a test site share: a GL device of the test's size, the test site with its
// map (and any further maps) served by its "MapManager", the client connected to it as its primary site, and
// the client map manager over that connection with its store in a folder of the test's own. The test
// records the node kinds it installs for drawing in m_installs; the fixture frees its view (View) before it
// stops the rest, and puts the node kinds back once the site has stopped.
#include <optional>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/view/QZMapRenderer.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/platform/gl/GLTestApp.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

class MapSiteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ConvertKeys(); }

    // The GL device (name, width x height); the test is skipped without an X server.
    void StartDevice(const char* name, int width, int height) {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open(name, width, height));
    }
    bool DeviceStarted() const { return dx && dx->Usable; }

    // The test site with its map, moreMaps' maps added to it, then the client connected and its map manager
    // started; folderName names the store's folder.
    void StartSite(const std::string& folderName, const std::function<void()>& moreMaps = {}) {
        Folder = ::testing::TempDir() + folderName + "." + std::to_string(::getpid()) + "/";
        std::filesystem::remove_all(Folder);
        RegisterSiteComponents();
        Site = std::make_unique<TQZTestSite>();
        Site->Start();
        Maps = std::make_unique<TQZTestMapManager>(*Site);
        AddTestSiteMap(*Maps, Site->SiteID());
        if (moreMaps) moreMaps();
        Connections =
            ConnectionsOwner.emplace(std::make_shared<TQZConnectionManager>(Client.get())).Manager();
        Primary = ConnectPrimaryTestSite(*Connections, Site->Addresses(), false);
        ASSERT_NE(Primary, nullptr);
        Manager = InitClientMapManager(Primary, Folder);
        ASSERT_NE(Manager, nullptr);
    }

    // The view released, the map manager done, the client disconnected and the site stopped; its folder
    // removed and what the test installed put back.
    void StopSite() {
        if (View) ReleaseMapRenderer(View);
        View.reset();
        DoneClientMapManager();
        Manager.reset();
        Primary.reset();
        ConnectionsOwner.reset();
        Connections.reset();
        Maps.reset();
        Site.reset();
        Client.reset();
        std::filesystem::remove_all(Folder);
        m_installs.Undo();
    }

    void StopDevice() { dx.reset(); }

    TQZTestDevice dx;
    std::string Folder;
    std::unique_ptr<TQZCommunicationSystem> Client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestSite> Site;
    std::unique_ptr<TQZTestMapManager> Maps;
    std::optional<TQZConnectionManagerOwner> ConnectionsOwner;
    std::shared_ptr<TQZConnectionManager> Connections;
    IQZSiteConnectionPtr Primary;
    TQZClientMapManagerPtr Manager;
    TQZMapRendererPtr View;
    // What the test installed (node kinds and their renderers), put back by StopSite, or at the end when the
    // site never started.
    TQZTestInstalls m_installs;
};
