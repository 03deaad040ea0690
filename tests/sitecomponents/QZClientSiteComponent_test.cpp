// The site component base over a stand-in site connection that routes calls to the test server's
// "SiteManager" session: registration, calls to the logged-on and to a named server, safe calls, rights,
// and the table of component classes.
#include <set>

#include <gtest/gtest.h>

#include "comm/QZServerConnection.h"
#include "sitecomponents/QZClientSiteComponent.h"
#include "testserver/QZTestServer.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/TestSiteConnection.h"

namespace QZClientSiteComponent_test {
namespace {

// Minimal concrete component: it inherits the base's constructors and adds just the ID. That ID
// links the tests to the server procedures registered below, and it shows up again in the
// missing-connection error and in the safe-call log line.
class TestCameraManager : public TQZClientSiteComponent {
  public:
    using TQZClientSiteComponent::TQZClientSiteComponent;
    std::string GetComponentID() const override { return "CameraManager"; }
};

class SiteComponentTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        // The handler echoes "Want" and falls back to 2 when the key is absent, so a count of 2
        // means no argument arrived and 5 means the caller's data did. It reads data without a
        // null test, so a call made with nullptr must still reach it as a tree.
        m_server->RegisterProcedure("CameraManager", "GetCameraList", [](const IQZDataPtr& data) {
            IQZDataPtr result = CreateQZData();
            result->SetInteger("Count", data->GetInteger("Want", 2));
            return result;
        });
        // Thrown inside the server's handler; the client meets it as EQZRemoteQZException with the
        // text kept.
        m_server->RegisterProcedure("CameraManager", "Broken", [](const IQZDataPtr&) -> IQZDataPtr {
            throw EQZClientComponent("camera list damaged");
        });
    }
};

} // namespace

TEST_F(SiteComponentTest, ComponentsNeedTheirSiteConnectionAndRegisterThere) {
    try {
        CreateSiteComponent<TestCameraManager>(nullptr);
        ADD_FAILURE();
    } catch (const EQZClientSiteComponent& e) {
        // The ID in the text comes from the derived override, so the check has to run on a
        // constructed object; a virtual call from the base constructor would not reach it.
        EXPECT_STREQ("CameraManager SiteConnection not available.", e.what());
    }
    auto cameras = CreateSiteComponent<TestCameraManager>(m_site);
    ASSERT_EQ(1u, m_site->Components.size());
    EXPECT_EQ(cameras, m_site->Components[0]);
    EXPECT_EQ(m_site->SiteID, cameras->GetSiteID());
    EXPECT_EQ("CameraManager", cameras->GetDebugInfo()->GetAsString("ComponentID"));
}

TEST_F(SiteComponentTest, CallsReachTheServerComponent) {
    auto cameras = CreateSiteComponent<TestCameraManager>(m_site);
    EXPECT_EQ(2, cameras->CallProc("GetCameraList", nullptr, 300)->GetAsInteger("Count"));
    IQZDataPtr data = CreateQZData();
    data->SetInteger("Want", 5);
    EXPECT_EQ(5, cameras->CallProcCompressed("GetCameraList", data, 300)->GetAsInteger("Count"));
    EXPECT_EQ(1, m_site->Compressed);
    const TGUID server = CreateNewGUID();
    EXPECT_EQ(2, cameras->CallServerProc(server, "GetCameraList", nullptr, 300)->GetAsInteger("Count"));
    // The random server ID still ends at the same test server, so the recorded ID is what proves
    // that the call was addressed to a named server.
    EXPECT_EQ(server, m_site->LastServerID);
    EXPECT_EQ(3, m_server->CallCount("GetCameraList"));
    EXPECT_THROW(cameras->CallProc("Broken", nullptr, 300), EQZRemoteQZException);
}

TEST_F(SiteComponentTest, SafeCallsLogOneLineAndReturnNothing) {
    DebugLogCapture log;
    auto cameras = CreateSiteComponent<TestCameraManager>(m_site);
    EXPECT_EQ(nullptr, cameras->SafeCallProc("Broken", nullptr, 300));
    EXPECT_EQ(1, log.Count("SafeCall CameraManager.Broken error in "));
    // The log line names the calling function. TEST_F compiles this code into a method called
    // TestBody, so moving the call into a helper would change the expected text.
    EXPECT_TRUE(log.Contains("TestBody: EQZRemoteQZException: camera list damaged"));
    EXPECT_EQ(nullptr, cameras->SafeCallServerProc(CreateNewGUID(), "Broken", nullptr, 300));
    // The capture accumulates over the test: one line from the first failed call plus one from
    // this one.
    EXPECT_EQ(2, log.Count("SafeCall CameraManager.Broken error in "));
    EXPECT_EQ(2, cameras->SafeCallProc("GetCameraList", nullptr, 300)->GetAsInteger("Count"));
}

TEST_F(SiteComponentTest, RightsGoThroughTheSiteConnection) {
    auto cameras = CreateSiteComponent<TestCameraManager>(m_site);
    m_site->Granted = {"AllAccess/Map/View"};
    EXPECT_TRUE(cameras->HasRight(""));
    EXPECT_TRUE(cameras->HasRight("AllAccess/Map/View"));
    EXPECT_FALSE(cameras->HasRight("AllAccess/Map/Change"));
    // An empty list asks for nothing and is granted, as the empty path is; a non-empty list needs
    // one match.
    EXPECT_TRUE(cameras->HasAnyRight({}));
    const std::vector<std::string> none = {"A/B", "A/C"};
    EXPECT_FALSE(cameras->HasAnyRight(none));
    const std::vector<std::string> one = {"A/B", "AllAccess/Map/View"};
    EXPECT_TRUE(cameras->HasAnyRight(one));
}

TEST(SiteComponentClasses, RegisteredByComponentIDInTheSiteOrder) {
    // The real camera manager, when another test of the program registered it, is set aside and put back.
    struct TSetAside {
        // A member initializer runs before the constructor's body, so the factory is read before
        // the class is unregistered.
        TQZSiteComponentFactory Factory = FindSiteComponentClass("CameraManager");
        TSetAside() { UnregisterSiteComponentClass("CameraManager"); }
        // Runs when a failed ASSERT leaves the test early too, so later tests get the table back.
        // A null Factory means nothing was registered before, and then the entry stays removed.
        ~TSetAside() {
            UnregisterSiteComponentClass("CameraManager");
            if (Factory) RegisterSiteComponentClass("CameraManager", Factory);
        }
    } const setAside;
    EXPECT_EQ(nullptr, FindSiteComponentClass("CameraManager"));
    RegisterSiteComponentClass("CameraManager",
                               [](const IQZSiteConnectionPtr& site) -> IQZClientSiteComponentPtr {
                                   return CreateSiteComponent<TestCameraManager>(site);
                               });
    ASSERT_NE(nullptr, FindSiteComponentClass("CameraManager"));
    UnregisterSiteComponentClass("CameraManager");
    EXPECT_EQ(nullptr, FindSiteComponentClass("CameraManager"));
    const std::span<const std::string_view> order = SiteComponentOrder();
    // ASSERT, because front() and back() on an empty span would be undefined.
    ASSERT_EQ(10u, order.size());
    EXPECT_EQ("SiteManager", order.front());
    EXPECT_EQ("PlateRecogMgr", order.back());
}

} // namespace QZClientSiteComponent_test
