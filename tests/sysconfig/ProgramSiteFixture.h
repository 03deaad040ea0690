#pragma once
// The program's start-up steps over a test site, logged in as its administrator: what the control-centre
// pages that read the program's camera registry and connection manager need. A suite shares one program
// (StartProgramOnSite in SetUpTestSuite, EndProgramOnSite in TearDownTestSuite).
#include <cstdint>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "shell/program/QZClientMain.h"
#include "testserver/QZTestClientSite.h"
#include "tests/shell/TestClientServices.h"
#include "tests/sitecomponents/CameraRegistryWait.h"

// site started, ClientInit over services (ProgramServices: the desktop's steps left out), the administrator
// logged in through a stored description; connection: the primary site's. cameras: how many cameras the
// registry must know before the tests run.
inline void StartProgramOnSite(TQZTestClientSite& site, IQZClientServices& services,
                               IQZSiteConnectionPtr& connection, int32_t cameras = 4) {
    InitializeQZLibException();
    StartProgramOnTestSite(site, services, connection);
    if (::testing::Test::HasFatalFailure()) return;
    if (cameras > 0) {
        ASSERT_TRUE(WaitForRegistryCameras(cameras));
    }
}

// The program's end as its shutdown runs it; a later start in the process begins unmarked.
inline void EndProgramOnSite(IQZClientServices& services, IQZSiteConnectionPtr& connection) {
    connection = nullptr;
    EndProgram(services);
}
