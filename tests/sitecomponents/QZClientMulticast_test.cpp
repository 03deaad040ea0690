/*
 * Checks the set of sites for which multicast is switched on, as TQZClientMulticast keeps it in
 * the "ClientMulticast" section of a configuration. Two tests hand it the fixture's own TQZConfig
 * in a temporary folder and look into the section directly. The last one uses the process-wide
 * ClientMulticast on top of the local storages. There the order of calls matters: the storages are
 * set up before the multicast object and closed after it.
 */
#include "sitecomponents/QZClientMulticast.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "comm/QZConfigStorage.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "tests/foundation/DumpFolderFixture.h"

namespace QZClientMulticast_test {
namespace fs = std::filesystem;

namespace {

const TGUID kSiteA{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kSiteB{0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 9}};

// A temporary folder, the captured log, the keys and the catalogue.
class QZClientMulticast : public DumpFolderTest {
  protected:
    void SetUp() override {
        DumpFolderTest::SetUp();
        // The path lies in m_dir, so the base class's SetUp has to run first.
        m_file = (m_dir / "LocalConfig.qze").string();
        m_config = TQZConfig::CreateEmpty("Local configuration", m_file, "");
    }
    void TearDown() override {
        // Destroying the configuration saves a pending change to m_file, so it has to happen
        // before the base class finishes with the folder.
        m_config.reset();
        DumpFolderTest::TearDown();
    }

    // The stored "Sites" of the section.
    std::vector<TGUID> StoredSites() {
        // Goes past TQZClientMulticast to the section itself, so a test sees what was stored and
        // not what the object remembers.
        TQZStorageAccess section(*m_config, "ClientMulticast", TQZStorageAccess::Read);
        return section->GetQZData("MulticastEnabled")->GetQZData("Sites")->GetGUIDs();
    }

    std::string m_file;
    std::unique_ptr<TQZConfig> m_config;
};

TEST_F(QZClientMulticast, EnablingTwiceListsOnceAndDisablingAnUnlistedSiteOnlyRewritesTheSection) {
    TQZClientMulticast multicast(m_config.get());
    EXPECT_FALSE(multicast.IsMulticastEnabled(kSiteA));
    multicast.SetMulticastEnabled(kSiteA, true);
    multicast.SetMulticastEnabled(kSiteB, true);
    // Enabling a listed site again neither repeats nor moves it: the stored order stays A, B.
    multicast.SetMulticastEnabled(kSiteA, true);
    EXPECT_TRUE(multicast.IsMulticastEnabled(kSiteA));
    EXPECT_EQ(StoredSites(), (std::vector<TGUID>{kSiteA, kSiteB}));

    // From here on multicast must not be called, as the configuration it was given is gone.
    m_config.reset(); // saves the pending change
    m_config = TQZConfig::CreateFromFile(m_file);
    // Nothing may be pending after the load, or the later check could not tell that the disabling
    // call caused the write.
    ASSERT_FALSE(m_config->IsSavePending());
    TQZClientMulticast reloaded(m_config.get());
    reloaded.SetMulticastEnabled(CreateNewGUID(), false);
    EXPECT_TRUE(m_config->IsSavePending()) << "the section is written all the same";
    EXPECT_EQ(StoredSites(), (std::vector<TGUID>{kSiteA, kSiteB}));

    reloaded.SetMulticastEnabled(kSiteA, false);
    EXPECT_FALSE(reloaded.IsMulticastEnabled(kSiteA));
    EXPECT_EQ(StoredSites(), (std::vector<TGUID>{kSiteB}));
}

TEST_F(QZClientMulticast, ASectionWithoutTheSetLoadsEmpty) {
    IQZDataPtr section;
    m_config->BeginWriteStorage("ClientMulticast", section);
    section->SetString("Other", "x");
    m_config->EndWriteStorage("ClientMulticast");
    TQZClientMulticast multicast(m_config.get());
    EXPECT_FALSE(multicast.IsMulticastEnabled(kSiteA));
    // GetQZData adds an empty child for a missing name, so a load that asked for the set without
    // checking would show up here as a new key.
    m_config->BeginReadStorage("ClientMulticast", section);
    EXPECT_FALSE(section->Exists("MulticastEnabled")) << "loading adds nothing to the section";
    m_config->EndReadStorage("ClientMulticast");
}

TEST_F(QZClientMulticast, TheSetSurvivesARestartThroughTheProcessWideStore) {
    // Set ahead of the init calls, so that the data folder they work with lies inside the
    // temporary folder.
    m_config.reset();
    ::setenv("XDG_DATA_HOME", (m_dir / "data").string().c_str(), 1);
    SysUtilsInit(akClient);
    InitLocalStorages(true, true);
    InitClientMulticast();
    ClientMulticast->SetMulticastEnabled(kSiteB, true);
    DoneClientMulticast();
    DoneLocalStorages();

    // Both objects were torn down in between, so kSiteB can only come from what the first round
    // stored.
    InitLocalStorages(true, true);
    InitClientMulticast();
    EXPECT_TRUE(ClientMulticast->IsMulticastEnabled(kSiteB));
    EXPECT_FALSE(ClientMulticast->IsMulticastEnabled(kSiteA));
    DoneClientMulticast();
    DoneLocalStorages();
}

} // namespace

} // namespace QZClientMulticast_test
