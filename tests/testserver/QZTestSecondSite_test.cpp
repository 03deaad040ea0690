// The second test site: reached through the first site's domain tree with the same login, its own cameras
// (a foreign kind, plate recognition) and detectors, and hues that tell every camera of both sites apart.
#include "testserver/QZTestSecondSite.h"

#include <gtest/gtest.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestCameraTints.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/comm/CommTestUtils.h"

namespace QZTestSecondSite_test {
namespace {

// Two in-process sites and one client-side manager. The manager is built on the raw pointer of
// m_client, so it is declared after it and destroyed before it.
class SecondSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterSiteComponents();
        // The order matters: the second site is up before it is entered in the first one's domain,
        // and the first starts with that entry in place, so the client finds the complete tree
        // when it connects.
        m_second->Start();
        AddSecondSiteToDomain(*m_first, *m_second);
        m_first->Start();
        IQZSiteConnectionPtr primary = ConnectPrimaryTestSite(*m_manager, m_first->Site().Addresses());
    }
    // Runs before the fixture's members are destroyed, so the manager winds down while the client
    // system and both sites still exist.
    void TearDown() override { m_manager->BeforeDestruction(); }

    std::unique_ptr<TQZTestClientSite> m_first = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZTestClientSite> m_second = MakeTestSecondSite();
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::shared_ptr<TQZConnectionManager> m_manager = std::make_shared<TQZConnectionManager>(m_client.get());
};

TEST_F(SecondSiteTest, TheDomainLeadsToTheSecondSiteWithItsOwnCamerasAndDetectors) {
    IQZDomainSitePtr node;
    // The lookup answers through its out parameter; node starts null, which is how a missing entry
    // shows.
    m_manager->GetRootSite()->FindSite(kQZTestSecondSiteID, node);
    ASSERT_NE(node, nullptr) << "listed as a child of the first site";

    const IQZSiteConnectionPtr site = m_manager->ConnectSite(kQZTestSecondSiteID);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->GetSiteID(), kQZTestSecondSiteID);
    EXPECT_EQ(site->GetDisplayName(), "Second site");
    // Two connections: the primary one made in SetUp and this one.
    EXPECT_EQ(m_manager->GetConnectedSiteConnections().size(), 2u);

    const IQZDataPtr answer = site->CallComponentProc("CameraManager", "GetCameraList", nullptr, 10000);
    const IQZDataPtr cameras = answer->GetQZData("Cameras");
    ASSERT_EQ(cameras->GetCount(), 3);
    const IQZDataPtr harbour = cameras->GetQZData(GUIDToName(TestCameraID(5)));
    EXPECT_EQ(harbour->GetString("Name", ""), "Harbour");
    // The default is the opposite of what is expected, so an absent flag fails the test as well.
    EXPECT_TRUE(harbour->GetQZData("Config")->GetBoolean("PlateRecognationEnabled", false));
    EXPECT_FALSE(harbour->Exists("DeviceClass")) << "the maker's own kind";
    EXPECT_EQ(cameras->GetQZData(GUIDToName(TestCameraID(6)))->GetString("DeviceClass", ""), "Acme");
    EXPECT_FALSE(cameras->Exists(GUIDToName(TestCameraID(1)))) << "none of the first site's";

    // Each site answers with its own alarm detectors.
    const IQZDataPtr detectors = site->CallComponentProc("AlarmManager", "GetDetectors", nullptr, 10000);
    ASSERT_TRUE(detectors->Exists(GUIDToName(kQZTestHarbourIdleID)));
    // Here the default is true for the same reason: a detector without "Enabled" would read as
    // active and fail.
    EXPECT_FALSE(detectors->GetQZData(GUIDToName(kQZTestHarbourIdleID))->GetBoolean("Enabled", true))
        << "inactive";
    EXPECT_EQ(detectors->GetCount(), 4);

    m_manager->DisconnectSite(kQZTestSecondSiteID);
    // Only the named site goes; the primary connection stays.
    EXPECT_EQ(m_manager->GetConnectedSiteConnections().size(), 1u);
}

TEST(QZTestCameraTints, EveryCameraOfBothSitesHasAHueOfItsOwnAndStatusColoursNone) {
    // A round trip: number to tint, tint to background colour, colour back to number. Two cameras
    // sharing a hue could not both come back as themselves.
    for (int32_t n = 1; n <= 7; ++n)
        EXPECT_EQ(TestCameraOfColor(TestTintBackgroundRGB(TestCameraTint(TestCameraID(n)))), n)
            << "camera " << n;
    // Equal red, green and blue carry no hue, and 0 is the answer for "no camera".
    for (uint32_t rgb : {0x5A5A5Au, 0x000000u, 0xFFFFFFu, 0x808080u})
        EXPECT_EQ(TestCameraOfColor(rgb), 0) << std::hex << rgb;
    // The first number past the seven with hues falls back to grey.
    EXPECT_TRUE(TestCameraTint(TestCameraID(8)).IsGrey());
}

} // namespace

} // namespace QZTestSecondSite_test
