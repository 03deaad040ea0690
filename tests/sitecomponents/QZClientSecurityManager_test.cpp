// The security manager against the test server's "SecurityManager": the own role cached for 10 s on an
// injected tick count, right tests and their failures, CheckRight's coded error with readable names, and the
// right, role and user lists.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"
#include "foundation/QZTickCount.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "testserver/QZTestSecurityManager.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/TestSiteConnection.h"

namespace QZClientSecurityManager_test {
namespace {

// Read by the connections' reader threads as well.
std::atomic<uint32_t> g_tick{0};
uint32_t FakeTick() {
    return g_tick.load();
}

std::vector<std::string> IDs(const TQZSecurityRightArray& rights) {
    std::vector<std::string> ids;
    for (const auto& right : rights)
        ids.push_back(right->GetRightID());
    return ids;
}

class SecurityManagerTest : public SiteComponentFixture {
  protected:
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    static void SetUpTestSuite() { LoadTestCatalogue(); }
    void SetUp() override {
        SiteComponentFixture::SetUp();
        g_tick = 500; // young: less than the cache's age limit since start
        m_scopedTickCountSource.emplace(FakeTick);
        InitTickCount64();
        m_security.Register(*m_server);
        m_manager = CreateSiteComponent<TQZClientSecurityManager>(m_site);
    }
    void TearDown() override {
        m_scopedTickCountSource.reset();
        InitTickCount64();
        m_manager.reset();
        SiteComponentFixture::TearDown();
    }
    // The right tests reach the manager through the site connection, as pages do.
    void UseManagerForRights() { m_site->RightsComponent = m_manager; }

    TQZTestSecurityManager m_security;
    std::shared_ptr<TQZClientSecurityManager> m_manager;
};

} // namespace

TEST_F(SecurityManagerTest, OwnRoleIsFetchedAtMostEveryTenSeconds) {
    EXPECT_EQ(kQZTestServerAdminUserID, m_manager->GetOwnUserID());
    EXPECT_EQ(nullptr, m_manager->GetCachedOwnUserRole());
    EXPECT_TRUE(m_manager->HasRight("AllAccess/Map/View"));
    EXPECT_EQ(1, m_security.OwnUserRoleCalls());
    g_tick += 10000; // exactly 10 s old: still served
    EXPECT_TRUE(m_manager->HasRight("AllAccess/Security"));
    EXPECT_EQ(1, m_security.OwnUserRoleCalls());
    g_tick += 1; // 10.001 s
    EXPECT_TRUE(m_manager->HasRight("AllAccess/Security"));
    EXPECT_EQ(2, m_security.OwnUserRoleCalls());
    ASSERT_NE(nullptr, m_manager->GetCachedOwnUserRole());
    EXPECT_EQ(kQZTestAdminRoleID, m_manager->GetCachedOwnUserRole()->GetID());
    EXPECT_EQ(m_manager->GetCachedOwnUserRole(),
              m_manager->FindRole(kQZTestAdminRoleID)); // filed in the roles
}

TEST_F(SecurityManagerTest, FailedRoleFetchIsLoggedAnswersFalseAndKeepsTheCachedRole) {
    m_security.SetFailOwnUserRole(true);
    {
        DebugLogCapture log;
        EXPECT_FALSE(m_manager->HasRight("AllAccess/Map/View")); // nothing cached yet
        EXPECT_TRUE(log.Contains("GetOwnUserRole failed."));
    }
    m_security.SetFailOwnUserRole(false);
    g_tick += 10001;
    EXPECT_TRUE(m_manager->HasRight("AllAccess/Map/View"));
    const auto calls = m_security.OwnUserRoleCalls();
    const auto role = m_manager->GetCachedOwnUserRole();

    m_security.SetFailOwnUserRole(true);
    g_tick += 10001;
    EXPECT_THROW(m_manager->GetOwnUserRole(), std::exception);
    EXPECT_EQ(calls + 1, m_security.OwnUserRoleCalls());
    EXPECT_EQ(role, m_manager->GetCachedOwnUserRole());
    // The stamp was renewed before the fetch: the old role is served for the next 10 s without calls.
    g_tick += 9000;
    EXPECT_TRUE(m_manager->HasRight("AllAccess/Map/View"));
    EXPECT_EQ(calls + 1, m_security.OwnUserRoleCalls());
}

TEST_F(SecurityManagerTest, RightTestsThroughTheSiteConnection) {
    UseManagerForRights();
    EXPECT_TRUE(m_site->HasRight("")); // the site connection answers an empty path itself
    EXPECT_EQ(0, m_security.OwnUserRoleCalls());
    EXPECT_THROW(m_manager->HasRight(""), EQZClientSecurityManager);
    try {
        m_manager->HasRight("");
    } catch (const EQZClientSecurityManager& e) {
        EXPECT_STREQ("Invalid RightID.", e.what());
    }
    m_security.SetUserRoleID(kQZTestServerAdminUserID, kQZTestOperatorRoleID);
    struct Case {
        const char* Path;
        bool Granted;
    } cases[] = {
        {"AllAccess/Map/View", true},       // local right
        {"AllAccess/Map/View/Layer", true}, // below a held right
        {"AllAccess/Map", false},           // above it
        {"AllAccess/Map/*", true},          // any right below "AllAccess/Map"
        {"AllAccess/Security/*", true},     // global right below
        {"AllAccess/SiteMgr/*", false},
        {"allaccess/map/view", false},    // case matters
        {"AllAccess/Map/ViewAll", false}, // a longer last segment is no child
        {"*", false},
        {"AllAccess/Security/Users/View", true}, // global right
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Granted, m_site->HasRight(c.Path)) << c.Path;
    const std::string any[] = {"AllAccess/SiteMgr", "AllAccess/Map/View"};
    EXPECT_TRUE(m_site->HasAnyRight(any));
    EXPECT_EQ(1, m_security.OwnUserRoleCalls());
}

TEST_F(SecurityManagerTest, ListContainsIDRules) {
    const std::vector<std::string> all{"AllAccess"}, siteMgr{"AllAccess/SiteMgr"},
        siteView{"AllAccess/SiteMgr/Site/View"}, users{"AllAccess/Security/Users/View"},
        ptz{"AllAccess/CameraMgr/PTZ"}, none{};
    EXPECT_TRUE(ListContainsID(all, "AllAccess/Anything/Below"));
    EXPECT_TRUE(ListContainsID(all, "AllAccess"));
    EXPECT_FALSE(ListContainsID(none, "AllAccess"));
    for (const auto* list : {&all, &siteMgr, &siteView})
        EXPECT_TRUE(ListContainsID(*list, "AllAccess/SiteMgr/*"));
    EXPECT_FALSE(ListContainsID(users, "AllAccess/SiteMgr/*"));
    EXPECT_TRUE(ListContainsID(users, "AllAccess/Security/*"));
    EXPECT_FALSE(ListContainsID(users, "AllAccess/Security"));
    EXPECT_FALSE(ListContainsID(ptz, "AllAccess/CameraMgr/PTZControl/Auto"));
}

TEST_F(SecurityManagerTest, CheckRightRaisesTheNoRightErrorWithRightNames) {
    m_manager->Refresh();
    m_security.SetUserRoleID(kQZTestServerAdminUserID, kQZTestOperatorRoleID);
    const std::string anyRight = LoadCatalogueText("_rsAnyRight", "Any right");
    struct Case {
        const char* Path;
        std::string Argument;
    } cases[] = {
        {"AllAccess/Map/Change", "\r\nMap / Change"}, // registry names, not the server's "Server map"
        {"AllAccess", ""},
        {"AllAccess/Unknown/Change", "\r\n / "},
        {"AllAccess/CameraMgr/*", "\r\nCameras / " + anyRight},
    };
    for (const auto& c : cases) {
        try {
            m_manager->CheckRight(c.Path);
            ADD_FAILURE() << c.Path << " passed";
        } catch (const EQZClientSecurityManager& e) {
            EXPECT_EQ(kQZNoRightMessageCode, e.MessageCode()) << c.Path;
            ASSERT_EQ(1, e.MessageArgs().Count());
            EXPECT_EQ(c.Argument, e.MessageArgs().AsString(0)) << c.Path;
            EXPECT_EQ(GetFormattedMessage(kQZNoRightMessageCode, {c.Argument}), e.what());
        }
    }
    EXPECT_NO_THROW(m_manager->CheckRight("AllAccess/Map/View"));
}

TEST_F(SecurityManagerTest, RightsLoadFlattenedWithRegistryNames) {
    m_manager->Refresh();
    EXPECT_EQ((std::vector<std::string>{"AllAccess", "AllAccess/Map", "AllAccess/Map/View",
                                        "AllAccess/Map/Change", "AllAccess/Security",
                                        "AllAccess/Security/Users", "AllAccess/Security/Users/View",
                                        "AllAccess/CameraMgr", "AllAccess/CameraMgr/Camera/1",
                                        "AllAccess/CameraMgr/Camera/2", "AllAccess/Custom"}),
              IDs(m_manager->GetAllRights(false)));
    EXPECT_EQ(9u, m_manager->GetAllRights(true).size());
    EXPECT_EQ((std::vector<std::string>{"AllAccess"}), IDs(m_manager->GetTopLevelRights(true)));
    EXPECT_EQ(2u, m_manager->GetRight("AllAccess/CameraMgr")->GetRights(false).size());
    EXPECT_TRUE(m_manager->GetRight("AllAccess/CameraMgr")->GetRights(true).empty());
    EXPECT_EQ(1, m_site->Compressed);

    std::string name, description;
    ASSERT_TRUE(m_manager->GetRightNameAndDescription("AllAccess/Map", name, description));
    EXPECT_EQ("Map", name); // the registry's, over the server's "Server map"
    EXPECT_EQ("Manage Map", description);
    ASSERT_TRUE(m_manager->GetRightNameAndDescription("AllAccess/Custom", name, description));
    EXPECT_EQ("Custom right", name); // unknown to the registry: the server's
    EXPECT_EQ("Custom right (server)", description);
    EXPECT_FALSE(m_manager->GetRightNameAndDescription("AllAccess/Alarm/*", name, description));
    EXPECT_TRUE(name.empty() && description.empty());
    const std::string anyRight = LoadCatalogueText("_rsAnyRight", "Any right");
    EXPECT_EQ(anyRight, m_manager->GetRightName("*"));
    EXPECT_EQ(anyRight, m_manager->GetRightName("AllAccess/Alarm/*"));
    EXPECT_EQ("", m_manager->GetRightName("AllAccess/Nothing"));
    try {
        m_manager->GetRight("AllAccess/Nothing");
        ADD_FAILURE();
    } catch (const EQZClientSecurityManager& e) {
        EXPECT_STREQ("Invalid RightID (AllAccess/Nothing).", e.what());
    }
}

TEST_F(SecurityManagerTest, RolesAndUsers) {
    const auto cached = m_manager->GetOwnUserRole();
    m_manager->LoadRoles();
    ASSERT_EQ(2u, m_manager->GetRoles().size());
    // The reloaded role of the cached one's ID takes its place.
    EXPECT_NE(cached, m_manager->GetCachedOwnUserRole());
    EXPECT_EQ(m_manager->FindRole(kQZTestAdminRoleID), m_manager->GetCachedOwnUserRole());
    EXPECT_EQ("Operators", m_manager->GetRoleName(kQZTestOperatorRoleID));
    const auto op = m_manager->GetRole(kQZTestOperatorRoleID);
    EXPECT_EQ(otGlobal, op->GetObjectType());
    EXPECT_EQ(std::vector<std::string>{"AllAccess/Map/View"}, op->GetLocalRights());
    EXPECT_THROW(m_manager->GetRole(CreateNewGUID()), EQZClientSecurityManager);

    const auto calls = m_security.OwnUserRoleCalls();
    m_manager->LoadUsers(); // own RoleID unchanged: no new fetch
    EXPECT_EQ(calls, m_security.OwnUserRoleCalls());
    ASSERT_EQ(2u, m_manager->GetUsers().size());
    EXPECT_EQ("operator", m_manager->GetUserName(kQZTestServerOperatorUserID));
    std::string name, description;
    EXPECT_TRUE(m_manager->GetUserNameAndDescription(kQZTestServerOperatorUserID, name, description));
    EXPECT_EQ("Operator", description);
    EXPECT_EQ(1u, m_manager->GetUsersOfRole(kQZTestOperatorRoleID).size());
    EXPECT_TRUE(m_manager->GetUsersOfRole(CreateNewGUID()).empty());
    EXPECT_EQ(otLocal, m_manager->GetUser(kQZTestServerOperatorUserID)->GetObjectType());
    EXPECT_EQ(otOwn, m_manager->GetUser(kQZTestServerOperatorUserID)->GetOriginType());

    // The own user's role changed on the server: reloaded at once, within the 10 s.
    m_security.SetUserRoleID(kQZTestServerAdminUserID, kQZTestOperatorRoleID);
    m_manager->LoadUsers();
    EXPECT_EQ(calls + 1, m_security.OwnUserRoleCalls());
    EXPECT_EQ(kQZTestOperatorRoleID, m_manager->GetCachedOwnUserRole()->GetID());
    EXPECT_FALSE(m_manager->HasRight("AllAccess/Map/Change"));

    // The own user missing from the list: logged, the list still filled.
    m_site->LoggedOnUserID = CreateNewGUID();
    auto stranger = CreateSiteComponent<TQZClientSecurityManager>(m_site);
    DebugLogCapture log;
    stranger->LoadUsers();
    EXPECT_TRUE(log.Contains("Own user does not exist."));
    EXPECT_EQ(2u, stranger->GetUsers().size());
}

TEST_F(SecurityManagerTest, ChangeOwnPasswordAndRefusedCalls) {
    const std::string newDigest = QZPasswordDigest("new secret");
    EXPECT_THROW(m_manager->ChangeOwnPassword(QZPasswordDigest("wrong"), newDigest), std::exception);
    m_manager->ChangeOwnPassword(QZPasswordDigest(kQZTestServerDefaultPassword), newDigest);
    EXPECT_EQ(newDigest, m_security.PasswordDigest(kQZTestServerAdminUserID));

    // The server refuses what the user lacks: the coded error reaches the caller of the load.
    m_security.SetRefusedProcedures({"GetUsers"});
    try {
        m_manager->LoadUsers();
        ADD_FAILURE();
    } catch (const QZException& e) {
        EXPECT_EQ(kQZNoRightMessageCode, e.MessageCode());
    }
}

TEST_F(SecurityManagerTest, TheServerDecidesRightsByTheActingUsersRole) {
    // The server's own right test over the roles it keeps (admin: "AllAccess"; operator: "AllAccess/Map/View"
    // local, "AllAccess/Security/Users/View" global).
    struct Row {
        TGUID User;
        const char* Path;
        bool Expected;
    };
    const Row rows[] = {
        {kQZTestServerAdminUserID, "AllAccess/Alarm/Detectors/Change/Modify", true},
        {kQZTestServerOperatorUserID, "AllAccess/Alarm/Detectors/Change/Modify", false},
        {kQZTestServerOperatorUserID, "AllAccess/Map/View", true},
        {kQZTestServerOperatorUserID, "AllAccess/Map", false},
        {kQZTestServerOperatorUserID, "AllAccess/Security/*", true},
        {kQZTestServerOperatorUserID, "AllAccess/Security/Users/ViewAll", false},
        {kQZTestGuardUserID, "AllAccess/Map/View", false}, // a user the store does not hold yet
    };
    for (const Row& row : rows) {
        m_security.SetActingUser(row.User);
        EXPECT_EQ(row.Expected, m_security.ActingUserHasRight(row.Path))
            << GUIDToName(row.User) << " " << row.Path;
    }
}

TEST_F(SecurityManagerTest, TheRightCatalogueIsRefusedToAUserWithoutASecurityRight) {
    // The operator holds a right of the security folder: the catalogue loads.
    m_security.SetActingUser(kQZTestServerOperatorUserID);
    m_manager->LoadRights();
    EXPECT_NE(nullptr, m_manager->FindRight("AllAccess/Map/View"));
    // Without one the server refuses it with the coded error, which reaches the caller of the load.
    m_security.SetRoleRights(kQZTestOperatorRoleID, {"AllAccess/Map/View"}, {});
    try {
        m_manager->LoadRights();
        ADD_FAILURE() << "the catalogue was served";
    } catch (const QZException& e) {
        EXPECT_EQ(kQZNoRightMessageCode, e.MessageCode());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("No right for this action")) << e.what();
    }
}

} // namespace QZClientSecurityManager_test
