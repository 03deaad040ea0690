// A login of the program (the event search's pages installed, as the program's main does) against the test
// site in this process, counted at the site's servers: the detectors and the camera list are asked about as
// often as the components that keep them load them, not once more for every page that shows them. Then the
// same session, locked and unlocked against servers that refuse "AlarmManager.GetDetectors" as a server
// without that procedure does: the program logs the refusal and opens no box.
#include <QApplication>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "search/QZEventSearchPages.h"
#include "search/QZSearchModule.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/events/QZEventQueryFrames.h"
#include "shell/events/QZEventViewFrm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/uikit/MessageBoxScript.h"

namespace QZClientLogin_test {

struct LoginProgram : TestProgram {
    IQZClientServices Services;

    // The calls of one procedure at every server of the site.
    int32_t Calls(const std::string& procName) {
        int32_t count = 0;
        for (int32_t i = 0; i < Site->Site().ServerCount(); ++i)
            count += Site->Site().Server(i).CallCount(procName);
        return count;
    }
    // What a login starts has come to rest: the camera registry holds the site's cameras, the alarm
    // manager's refresh has run its last step, and the Alarm Events page (when the window made it) has
    // prepared its pages for the site. Then the calls queued to the UI thread are served.
    bool Settled(int32_t actionsBefore) {
        const bool settled = qztest::WaitServing(
            [&] {
                const TQZClientCameraMgrPtr registry = ClientCameraMgr();
                if (!registry || !registry->GetSiteCamera(Site->Site().SiteID(), TestCameraID(1)))
                    return false;
                if (Calls("GetActions") <= actionsBefore) return false;
                auto* events = Form->findChild<TQZEventViewFrame*>();
                return !events || events->SitesVST->currentItem() != nullptr;
            },
            60000);
        QCoreApplication::processEvents();
        return settled;
    }
    std::string BoxTexts() {
        std::string texts;
        for (const auto& box : Boxes->Boxes)
            texts += box.Text + "\n";
        return texts;
    }
};

TEST(ClientProgramLogin, ALoginAsksForTheDetectorsAndCamerasOnceAComponentAndARefusedDetectorListOpensNoBox) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server for the renderer test";
    LoginProgram program;
    BeginTestProgram(program, "login-calls");
    program.Site = std::make_unique<TQZTestClientSite>();
    program.Site->Start();
    ASSERT_EQ(StartTestProgram(program, program.Services,
                               [](TQZModuleRegistry& modules) { modules.Add(CreateSearchModule()); }),
              "")
        << program.BoxTexts();
    TMainForm* form = program.Form;
    ASSERT_TRUE(program.Settled(0));
    // The alarm manager's refresh and the camera registry's site data ask for the detectors; the camera
    // manager's refresh and the registry ask for the camera list. The Alarm Events page's pages share one
    // more load of each for the site they are prepared for.
    EXPECT_GE(program.Calls("GetDetectors"), 2);
    EXPECT_LE(program.Calls("GetDetectors"), 3);
    EXPECT_GE(program.Calls("GetCameraList"), 2);
    EXPECT_LE(program.Calls("GetCameraList"), 3);
    EXPECT_EQ(program.BoxTexts(), "");

    // Locked, then unlocked against servers that do not know the detector list.
    form->SessionChange(7);
    ASSERT_FALSE(form->ConnectionManager->IsConnected());
    for (int32_t i = 0; i < program.Site->Site().ServerCount(); ++i)
        program.Site->Site().Server(i).SetUnknownProcedures({"AlarmManager.GetDetectors"});
    const int32_t detectorCalls = program.Calls("GetDetectors"), actionCalls = program.Calls("GetActions");
    form->SessionChange(8);
    ASSERT_TRUE(qztest::WaitServing(
        [&] {
            return form->ConnectionManager->IsConnected() || QApplication::activeModalWidget() != nullptr;
        },
        60000));
    ASSERT_TRUE(program.Settled(actionCalls));
    EXPECT_GE(program.Calls("GetDetectors"), detectorCalls + 2) << "asked, and refused";
    EXPECT_EQ(program.BoxTexts(), "") << "a refused detector list is only logged";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    EndTestProgram(program, program.Services);
    SetEventQueryPageClasses({});
}

} // namespace QZClientLogin_test

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "login-calls");
}
