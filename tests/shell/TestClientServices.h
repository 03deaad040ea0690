#pragma once
// Test helpers for the program's own services against the test site: the start-up steps a test can run
// (the desktop's left out), the shared test waits (qztest::WaitServing serves the UI thread's queued calls)
// and the operator's connect through a stored description of the client connection manager.
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "comm/QZConnection.h"
#include "shell/program/QZClientMain.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestServer.h"
#include "testserver/QZTestSite.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/TestSiteConnectionDescs.h"
#include "uikit/QZClientConnectionManager.h"

// The program's own steps where a test can run them; the desktop's (exception handler, branding, message
// catalogue, per-user store, renderer, ini file) and the ones still to come are left out.
class ProgramServices : public IQZClientServices {
  public:
    void ClientExceptionHandlerInit() override {}
    void ApplyBranding(TMainForm*) override {}
    void InitMessages() override {}
    void CommonInit() override {}
    void InitLocalStorages() override {}
    void InitDirectX() override {}
    void LoadIniFile() override {}
    void InitClientMulticast() override {}
    void DoneClientMulticast() override {}
    void DoneLocalStorages() override {}
    void ClientExceptionHandlerDone() override {}
    void CommonDone() override {}
    void FinalizeDirectX() override {}
    void DoneMessages() override {}
    void FinalizeMessages() override {}
};

// The program's end as its shutdown runs it: marked terminating while ClientDone runs, so that what stops
// takes the program's way out; a later start in the process begins unmarked.
inline void EndProgram(IQZClientServices& services) {
    SetApplicationTerminating();
    ClientDone(services, nullptr);
    SetApplicationTerminating(false);
}

// The operator's connect as the program makes it: a stored description, the client connection manager,
// the test site's administrator. Nil when it fails.
inline IQZSiteConnectionPtr ConnectTestClientSite(TQZTestSite& site, const std::string& name = "Test site") {
    const auto manager = GetClientConnectionManager();
    if (!manager) return nullptr;
    const auto desc = AddTestDesc(*manager, name, site.Addresses());
    if (!manager->ConnectWithLogin(IDOf(desc), kQZTestServerAdminLogin,
                                   QZPasswordDigest(kQZTestServerDefaultPassword)))
        return nullptr;
    return manager->GetPrimarySiteConnection();
}

// The program's start over the test site as the search pages' tests make it: the site started, ClientInit
// (the desktop's steps left out) and the operator's connect; EndProgram ends it.
inline void StartProgramOnTestSite(TQZTestClientSite& site, IQZClientServices& services,
                                   IQZSiteConnectionPtr& connection) {
    site.Start();
    ASSERT_TRUE(ClientInit(services, nullptr));
    connection = ConnectTestClientSite(site.Site());
    ASSERT_TRUE(connection);
}
