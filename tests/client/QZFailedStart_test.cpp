// A start of the program's modules (the program's own list) that fails at each of its steps in turn, after
// the step's own work: the program ends with exit code 1, the failure shown once, every step begun undone,
// newest first, and no thread the start made is left running under the foundation's end. The playback
// manager's step, the "playback" module's, is one row: its failure once left six threads running.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/QZClientModules.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZThreadPool.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/program/QZModules.h"
#include "tests/shell/TestClientServices.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZFailedStart_test {
namespace {

// The process's threads less the pool's: an idle pool thread ends by itself after a while without work.
int OwnThreadCount() {
    int tasks = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++tasks;
    return tasks - SystemThreadPool().ThreadCount();
}

// What the start did, as the steps of its list ran and were undone.
struct TStartRecord {
    std::vector<std::string> Begun;
    std::vector<std::string> Undone; // one entry for each shut-down step run, named after its start step
    std::map<std::string, size_t> UndoSize;
};

// A module above the shell and the playback module, whose steps are all in the list when it installs: it
// wraps each step so that the record sees it begin and be undone, and the step named failing raises after
// its own work.
IQZModulePtr CreateFaultModule(TStartRecord& record, std::string failing) {
    return MakeModule({.Name = "fault",
                       .Requires = {"shell", "playback"},
                       .Install = [&record, failing](TQZModuleSlots& moduleSlots) {
                           std::vector<std::string> names;
                           for (const TQZStartStep& step : *moduleSlots.StartSteps())
                               names.push_back(step.Name);
                           for (const std::string& name : names) {
                               moduleSlots.DecorateStartStep(name, [&record, failing](TQZStartStep step) {
                                   record.UndoSize[step.Name] = step.Undo.size();
                                   for (TQZStopStep& stop : step.Undo)
                                       stop.Run = [&record, name = step.Name, run = stop.Run] {
                                           record.Undone.push_back(name);
                                           run();
                                       };
                                   step.Start = [&record, failing, name = step.Name,
                                                 start = step.Start](TMainForm* form) {
                                       record.Begun.push_back(name);
                                       start(form);
                                       if (name == failing) throw QZException("no " + name);
                                   };
                                   return step;
                               });
                           }
                       }});
}

// The whole start list's step names, from a start that goes through (and stops).
std::vector<std::string> ProgramStartSteps() {
    TStartRecord record;
    ProgramServices services;
    TQZModuleRegistry modules;
    AddClientModules(modules, services, {});
    modules.Add(CreateFaultModule(record, ""));
    EXPECT_EQ(RunClientProgram(modules, [] { return 0; }), 0);
    return record.Begun;
}

TEST(FailedStart, AStartFailingAtAnyStepUndoesEveryStepBegunAndLeavesNoThreadOfItsOwnRunning) {
    // A whole start and stop first: what Qt and the libraries keep once made is there before the count.
    const std::vector<std::string> steps = ProgramStartSteps();
    ASSERT_EQ(steps.size(), 17u);
    EXPECT_EQ(steps.back(), "InitClientPlaybackMgr") << "the playback module's step comes last";
    const int before = OwnThreadCount();

    for (size_t failing = 0; failing < steps.size(); ++failing) {
        const std::string& name = steps[failing];
        SCOPED_TRACE(name);
        TStartRecord record;
        {
            MessageBoxScript boxes;
            ProgramServices services;
            TQZModuleRegistry modules;
            AddClientModules(modules, services, {});
            modules.Add(CreateFaultModule(record, name));
            EXPECT_EQ(RunClientProgram(modules,
                                       [] {
                                           ADD_FAILURE() << "no message loop after a failed start";
                                           return 0;
                                       }),
                      1);
            ASSERT_EQ(boxes.Boxes.size(), 1u);
            EXPECT_NE(boxes.Boxes[0].Text.find("no " + name), std::string::npos) << boxes.Boxes[0].Text;
        }
        // The steps up to the failing one began; each was undone by all its shut-down steps, newest first.
        EXPECT_EQ(record.Begun, std::vector<std::string>(steps.begin(), steps.begin() + failing + 1));
        std::vector<std::string> undone;
        for (size_t i = failing + 1; i-- > 0;)
            undone.insert(undone.end(), record.UndoSize[steps[i]], steps[i]);
        EXPECT_EQ(record.Undone, undone);
        int after = 0;
        EXPECT_TRUE(qztest::WaitUntil([&] { return (after = OwnThreadCount()) <= before; }))
            << after - before << " threads of the start still run";
    }
}

} // namespace
} // namespace QZFailedStart_test
