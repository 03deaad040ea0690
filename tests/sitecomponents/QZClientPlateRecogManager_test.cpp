// The plate recognition manager against the test server's "PlateRecogMgr": the default table of a site that
// never customised its groups, group names and colours, and the plate-group event messages renamed after the
// groups (a '%' in a server's name staying a '%').
#include <gtest/gtest.h>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"
#include "sitecomponents/QZClientPlateRecogManager.h"
#include "testserver/QZTestPlateRecogMgr.h"
#include "tests/sitecomponents/TestSiteConnection.h"

namespace QZClientPlateRecogManager_test {
namespace {

class PlateRecogTest : public SiteComponentFixture {
  protected:
    static void SetUpTestSuite() { LoadTestCatalogue(); }
    void SetUp() override {
        SiteComponentFixture::SetUp();
        // Every test starts from the catalogue's own texts.
        FinalizeMessages();
        LoadTestCatalogue();
        m_plates.Register(*m_server);
        m_manager = CreateSiteComponent<TQZClientPlateRecogManager>(m_site);
    }
    void TearDown() override {
        m_manager.reset();
        SiteComponentFixture::TearDown();
    }
    TQZTestPlateRecog m_plates;
    std::shared_ptr<TQZClientPlateRecogManager> m_manager;
};

} // namespace

TEST_F(PlateRecogTest, ASiteThatNeverCustomisedGetsTheDefaultTable) {
    const std::string group3 = GetMessage(0x102803);
    EXPECT_EQ(nullptr, m_manager->GetLicensePlateGroups());
    m_manager->Refresh();
    EXPECT_EQ(1, m_site->Compressed);
    const IQZDataPtr groups = m_manager->GetLicensePlateGroups();
    ASSERT_NE(nullptr, groups);
    EXPECT_TRUE(groups->GetBoolean("Customized", false));
    const auto items = groups->GetQZData("Items")->GetQZDatas();
    ASSERT_EQ(30u, items.size());
    EXPECT_EQ((std::vector<std::string>{"GroupIndex", "GroupColor", "GroupName", "Description"}),
              items[0]->GetNames());
    EXPECT_EQ(m_manager->GetLicensePlateGroups(), groups); // the table itself, not a copy

    struct Case {
        int32_t Index;
        std::string Name;
        int32_t Color;
    } cases[] = {{1, "Whitelisted", 0x0000FF00},
                 {2, "Blacklisted", 0x000000FF},
                 {3, "", -1},
                 {30, "", -1},
                 {0, "", -1},
                 {31, "", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.Name, m_manager->GetGroupName(c.Index)) << c.Index;
        EXPECT_EQ(c.Color, m_manager->GetGroupColor(c.Index)) << c.Index;
    }
    EXPECT_EQ("Whitelisted license plate found", GetMessage(0x102801));
    EXPECT_EQ("Blacklisted license plate found", GetMessage(0x102802));
    EXPECT_EQ(group3, GetMessage(0x102803)); // unnamed groups keep their registered texts
}

TEST_F(PlateRecogTest, CustomGroupsRenameOnlyNamedGroupsInRange) {
    const std::string group1 = GetMessage(0x102801);
    const std::string group7 = GetMessage(0x102807);
    m_plates.SetGroups(
        TQZTestPlateRecog::CustomGroups({{0, "Nowhere"}, {5, "100% staff"}, {7, ""}, {40, "Far"}}));
    m_manager->LoadLicensePlateGroups();
    EXPECT_EQ("100%% staff license plate found", GetMessage(0x102805));
    // Shown through the formatter, the name reads as the server gave it.
    EXPECT_EQ("100% staff license plate found", GetFormattedMessage(0x102805));
    EXPECT_EQ(group1, GetMessage(0x102801)); // "GroupIndex" 0 renames nothing
    EXPECT_EQ(group7, GetMessage(0x102807)); // nor does an empty name
    EXPECT_EQ("100% staff", m_manager->GetGroupName(5));
    EXPECT_EQ(0x00123456, m_manager->GetGroupColor(5));
    EXPECT_EQ(-1, m_manager->GetGroupColor(4)); // not listed
}

} // namespace QZClientPlateRecogManager_test
