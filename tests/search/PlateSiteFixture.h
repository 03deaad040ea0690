#pragma once
// What the plate editor and plate page tests share: the test site with its plate detectors, plate list and
// plate events, the client started as the program starts it, and a connection as the administrator or as
// the operator, whose role lacks "AllAccess/LPR/Change".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/QZLib.h"
#include "shell/program/QZClientMain.h"
#include "sitecomponents/QZClientPlateRecogManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlateRecogMgr.h"
#include "testserver/QZTestSecurityManager.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"

class PlateSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        AddTestPlates(*site, end);
        site->Start();
        ASSERT_TRUE(ClientInit(services, nullptr));
    }
    void TearDown() override {
        connection.reset();
        EndProgram(services);
    }
    // Connects; as the operator every rights question of the site is answered for the operator's role.
    void Connect(bool asOperator = false) {
        if (asOperator) site->Site().Security().SetActingUser(kQZTestServerOperatorUserID);
        connection = ConnectTestClientSite(site->Site());
        ASSERT_TRUE(connection);
    }
    std::shared_ptr<TQZClientPlateRecogManager> Plates() {
        return GetSiteComponentAs<TQZClientPlateRecogManager>(connection, "PlateRecogMgr");
    }
    // The requests of one "PlateRecogMgr" procedure, in order.
    std::vector<IQZDataPtr> Calls(const std::string& proc) {
        std::vector<IQZDataPtr> calls;
        for (const auto& [name, data] : site->Plates().Calls())
            if (name == proc) calls.push_back(data);
        return calls;
    }

    const TUTCTime end = (GetUTCNow() / 3600000 + 1) * 3600000;
    std::unique_ptr<TQZTestClientSite> site = std::make_unique<TQZTestClientSite>();
    ProgramServices services;
    IQZSiteConnectionPtr connection;
    MessageBoxScript boxes;
};
