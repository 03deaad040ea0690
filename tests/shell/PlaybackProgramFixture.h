#pragma once
// What the tests that run the whole program with its playback share: the program's steps, the
// program started against the test site with qz-testserver's recordings and logged in through the login
// dialog, its primary display and back buffer, a picture of the window with the display's back buffer over
// its panel, and the end of it all. The program starts once per process; a repeated run keeps it from the
// first round and ends it after the last.
#include <QPainter>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/QZPlaybackModule.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/program/QZModules.h"
#include "shell/display/QZDisplay.h"
#include "shell/display/QZShellDisplayManager.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/uikit/MessageBoxScript.h"
#include "video/QZDirectX.h"
#include "tests/QZTestOutput.h"

struct PlaybackProgram : TestProgram {
    std::unique_ptr<TQZTestPlayback> Recordings;
    IQZClientServices
        Services; // the program's steps as its main has them; the "playback" module adds its own
    TUTCTime RecordedUpTo = 0;
};

inline TQZShellDisplayManager* ProgramDisplays(const PlaybackProgram& program) {
    return dynamic_cast<TQZShellDisplayManager*>(program.Form->DisplayManager.get());
}
inline TQZDisplay* ProgramPrimary(const PlaybackProgram& program) {
    TQZShellDisplayManager* displays = ProgramDisplays(program);
    return displays ? displays->GetDisplay(0) : nullptr;
}
inline QImage ProgramBackBuffer(const PlaybackProgram& program) {
    TQZDirectX* dx = ProgramPrimary(program)->GetDirectX();
    return dx->GetDevice()->ReadSurface(dx->BackBuffer);
}

// The window with picture (nil: the primary display's back buffer over the screen panel) drawn over panel,
// saved as test-output/<name>.png.
inline void SaveProgramPicture(const PlaybackProgram& program, const std::string& name,
                               const QImage* picture = nullptr, QWidget* panel = nullptr) {
    TMainForm* form = program.Form;
    QImage window = form->grab().toImage();
    if (!panel) panel = form->ScreenPanel;
    const QImage shown = picture ? *picture : ProgramBackBuffer(program);
    if (panel && !shown.isNull()) {
        QPainter painter(&window);
        painter.drawImage(panel->mapTo(form, QPoint(0, 0)), shown,
                          QRect(0, 0, panel->width(), panel->height()));
    }
    const std::filesystem::path dir = TestOutputDir();
    std::filesystem::create_directories(dir);
    window.save(QString::fromStdString((dir / (name + ".png")).string()));
}

// Starts the program in a home of its own (homePrefix) against the test site recording as qz-testserver does,
// with eventSources' alarms and the recorded video's modules, as the program lists them, and the further
// page modules moreModules adds after them. An empty text when it started, connected and has its playback
// manager.
inline std::string StartPlaybackProgram(PlaybackProgram& program, const std::string& homePrefix,
                                        const std::vector<std::pair<TGUID, std::string>>& eventSources,
                                        const TAddTestModules& moreModules = {}) {
    BeginTestProgram(program, homePrefix);
    program.Site = std::make_unique<TQZTestClientSite>();
    TQZTestSite& site = program.Site->Site();
    program.Recordings = std::make_unique<TQZTestPlayback>(site);
    program.RecordedUpTo = GetUTCNow();
    AddDefaultTestRecordings(*program.Recordings, program.Site->Cameras().Cameras(),
                             {site.ServerID(0), site.ServerID(1)}, eventSources, program.RecordedUpTo);
    program.Site->Start();
    const std::string error = StartTestProgram(program, program.Services, [&](TQZModuleRegistry& modules) {
        modules.Add(CreateCodecsModule());
        modules.Add(CreateTimeLineModule());
        modules.Add(CreatePlaybackModule());
        if (moreModules) moreModules(modules);
    });
    if (!error.empty()) return error;
    if (!program.Form->MonitoringAllowed || !ProgramPrimary(program)) return "no primary display";
    if (!ClientPlaybackManager()) return "no playback manager";
    return {};
}

// Ends the program, its links and the test site, removes its home and frees program (set to nil).
inline void EndPlaybackProgram(PlaybackProgram*& program) {
    StopTestProgram(*program);
    program->Recordings.reset();
    program->Site.reset();
    std::error_code ec;
    std::filesystem::remove_all(program->Home, ec);
    delete program;
    program = nullptr;
}

// A suite's program, started once per process where there is a display: a repeated run (--gtest_repeat)
// keeps it from the first round and ends it after the last. Begin from SetUpTestSuite (each round counts),
// end from TearDownTestSuite.
inline void BeginSuiteProgram(PlaybackProgram*& program, int& rounds,
                              const std::function<std::string(PlaybackProgram&)>& start) {
    ++rounds;
    if (!std::getenv("DISPLAY") || program) return;
    program = new PlaybackProgram;
    program->StartError = start(*program);
}
inline void EndSuiteProgram(PlaybackProgram*& program, int rounds) {
    if (!program || rounds < GTEST_FLAG_GET(repeat)) return;
    EndPlaybackProgram(program);
}
