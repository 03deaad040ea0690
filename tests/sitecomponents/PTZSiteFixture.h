#pragma once
// A connected test site whose cameras are the PTZ cameras of testserver/QZTestPTZ.h, with the process's
// connection manager and a camera registry, for the tests of the PTZ controller, the mouse control, the pad
// and the PTZ dialogs. Set m_rights in the test's constructor to give the admin role exactly those rights
// (empty: everything). The cameras' UI hooks start empty, and the hooks in force before the fixture come
// back before its site goes, whatever a test or a derived fixture installed.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/QZCommunication.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientNotify.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "testserver/QZTestPTZ.h"
#include "testserver/QZTestSecurityManager.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/support/QZTestInstalls.h"

class PTZSiteFixture : public ConnectedManagerFixture {
  protected:
    std::optional<TQZScopedClientCameraVideoMonitoringSource> m_scopedClientCameraVideoMonitoringSource;
    PTZSiteFixture() { m_connectPrimaryOnSetUp = false; }
    void SetUp() override {
        m_siteInstalls.Set(&SetClientCameraUIHooks, TQZClientCameraUIHooks{});
        CreateCommunicationManager();
        ConnectedManagerFixture::SetUp();
        m_ptz = std::make_unique<TQZTestPTZCameras>(m_testSite->ServerID(0));
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_ptz->Register(m_testSite->Server(i));
        if (!m_rights.empty()) m_testSite->Security().SetRoleRights(kQZTestAdminRoleID, m_rights, {});
        m_scopedClientCameraVideoMonitoringSource.emplace([] { return IQZVideoMonitoringPtr(); });
        m_registry = TQZClientCameraMgr::Create({m_manager, std::make_shared<TQZClientNotify>(), nullptr});
        ConnectPrimary();
    }
    void TearDown() override {
        m_programCameras.Done();
        m_registry.reset();
        m_siteInstalls.Undo();
        ConnectedManagerFixture::TearDown();
        DestroyCommunicationManager();
    }
    // Takes new rights for the admin role at once.
    void GrantOnly(std::vector<std::string> rights) {
        m_testSite->Security().SetRoleRights(kQZTestAdminRoleID, std::move(rights), {});
        GetSecurityManager(m_site)->LoadOwnUserRole();
    }
    // A program registry for the units under test that read ClientCameraMgr(): made over the process's
    // connection manager and notifier (as the program's start makes it), held by the fixture's own owner and
    // dropped first when the fixture ends.
    void InitProgramCameraMgr() { m_programCameras.Init(); }
    TQZBaseClientCameraPtr Camera(int32_t n) { return m_registry->GetCamera(TQZTestPTZCameras::CameraID(n)); }
    TQZClientPTZControllerPtr Controller(int32_t n) { return Camera(n)->GetClientPTZController(); }

    std::vector<std::string> m_rights;
    std::unique_ptr<TQZTestPTZCameras> m_ptz;
    TQZClientCameraMgrPtr m_registry;
    TQZClientCameraMgrOwner m_programCameras;

  private:
    TQZTestInstalls m_siteInstalls;
};
