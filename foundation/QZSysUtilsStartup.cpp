// The start-up and shut-down order of the foundation library and the common start-up of the programs.
#include <mutex>

#include "foundation/QZCommunicationLog.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZKeys.h"
#include "foundation/QZLib.h"
#include "foundation/QZScheduler.h"
#include "foundation/QZShellUtils.h"
#include "foundation/QZThreadPool.h"
#include "foundation/QZSecurityCommon.h"
#include "foundation/QZSysUtils.h"
#include "foundation/QZDeadLockWatchdog.h"
#include "foundation/QZTickCount.h"
#include "foundation/QZTimerQueue.h"
#include "foundation/UTCTime.h"

namespace {

struct StartupState {
    std::mutex lock;
    bool unitInitDone = false;
    TUTCTime startTime = 0;
    bool debugInfoAvailable = false;
    int64_t performanceFrequency = 0;
    bool foundationUp = false;
    // The program's timer queue from QZFoundationInit to QZFoundationDone (never in the codec driver).
    TQZTimerQueuePtr timerQueue;
    struct Hook {
        std::string name;
        TQZStartupHook init, done;
    };
    std::vector<Hook> hooks;
};

StartupState& StateSysUtilsStartup() {
    static StartupState state;
    return state;
}

// Every shut-down step carries on after a failure of the one before it.
template <class F> void RunStep(const char* name, F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        DebugPrintExceptionFmt("Error in %s: ", {name}, e);
    }
}

} // namespace

void SysUtilsUnitInit() {
    StartupState& s = StateSysUtilsStartup();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.unitInitDone) return;
        s.unitInitDone = true;
    }
    GetProgramDir();
    SetCurrentThreadName("Main", 0);
    const TUTCTime start = GetUTCNow();
    InitDateFormatStrings();
    InitMeasurementUnitLocalization();
    LoadDebugInfo();
    std::lock_guard<std::mutex> guard(s.lock);
    s.startTime = start;
    // Names come from the dynamic symbol table: a program linked with exported symbols has them. Asked of
    // an address of our own, since the call-stack helpers answer a fallback text rather than nothing.
    TQZCallStackLocationInfo own;
    s.debugInfoAvailable =
        ResolveCallStackAddress(static_cast<char*>(reinterpret_cast<void*>(&SysUtilsUnitInit)) + 1, own) &&
        !own.ProcedureName.empty();
    s.performanceFrequency = GetPerformanceFrequency();
}

TUTCTime GetStartUTCTime() {
    std::lock_guard<std::mutex> guard(StateSysUtilsStartup().lock);
    return StateSysUtilsStartup().startTime;
}

bool IsDebugInfoAvailable() {
    std::lock_guard<std::mutex> guard(StateSysUtilsStartup().lock);
    return StateSysUtilsStartup().debugInfoAvailable;
}

void SysUtilsDone() {
    RunStep("SysUtilsDone", [] { DoneDebugLog(); });
    RunStep("SysUtilsDone", [] { DoneCommunicationLog(); });
    RunStep("SysUtilsDone", [] { StopDeadLockDetection(); });
}

void AddFoundationStartupHook(const std::string& name, TQZStartupHook init, TQZStartupHook done) {
    std::lock_guard<std::mutex> guard(StateSysUtilsStartup().lock);
    for (auto& hook : StateSysUtilsStartup().hooks)
        if (hook.name == name) {
            hook.init = std::move(init);
            hook.done = std::move(done);
            return;
        }
    StateSysUtilsStartup().hooks.push_back({name, std::move(init), std::move(done)});
}

void QZFoundationInit() {
    {
        std::lock_guard<std::mutex> guard(StateSysUtilsStartup().lock);
        if (StateSysUtilsStartup().foundationUp) return;
        StateSysUtilsStartup().foundationUp = true;
    }
    TimeZoneUTCBias();    // the time-zone table
    Init_Cipherbox();     // the cryptography binding and its self-test
    ConvertKeys();        // the key store
    InitSecurityCommon(); // the security vocabulary
    InitTickCount64();    // the 64-bit tick count
#ifndef QZ_CODEC_DRIVER
    // Programs only: the codec driver has no timer queue.
    {
        auto timerQueue = std::make_shared<TQZDelayedProcessThread>();
        std::lock_guard<std::mutex> guard(StateSysUtilsStartup().lock);
        StateSysUtilsStartup().timerQueue = std::move(timerQueue);
    }
#endif
    SysUtilsUnitInit();     // program folder, thread name, date formats, debug information
    InitCommunicationLog(); // the communication log's step of ApplyDebugOptions
    std::vector<std::pair<std::string, TQZStartupHook>> steps;
    {
        std::lock_guard<std::mutex> guard(StateSysUtilsStartup().lock);
        for (const auto& hook : StateSysUtilsStartup().hooks)
            if (hook.init) steps.emplace_back(hook.name, hook.init);
    }
    // Units above the foundation's own target (the UI-thread synchronizer) join here.
    for (const auto& step : steps)
        step.second();
}

void QZFoundationDone() {
    std::vector<std::pair<std::string, TQZStartupHook>> steps;
    {
        std::lock_guard<std::mutex> guard(StateSysUtilsStartup().lock);
        if (!StateSysUtilsStartup().foundationUp) return;
        StateSysUtilsStartup().foundationUp = false;
        for (const auto& hook : StateSysUtilsStartup().hooks)
            if (hook.done) steps.emplace_back(hook.name, hook.done);
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        RunStep(it->first.c_str(), it->second);
    // The queue ends here unless a reader still holds it; then it ends with that reader's last call.
    RunStep("ReleaseTimerQueue", [] {
        TQZTimerQueuePtr timerQueue;
        {
            std::lock_guard<std::mutex> guard(StateSysUtilsStartup().lock);
            timerQueue.swap(StateSysUtilsStartup().timerQueue);
        }
    });
    RunStep("ReleaseKeys", [] { ReleaseKeys(); });
    RunStep("Done_Cipherbox", [] { Done_Cipherbox(); });
}

TQZTimerQueuePtr GlobalDelayedProcessThread() {
    std::lock_guard<std::mutex> guard(StateSysUtilsStartup().lock);
    return StateSysUtilsStartup().timerQueue;
}

void CommonStartup(TQZAppKind appKind, const std::string& companyName) {
    SetCompanyName(companyName);
    SysUtilsInit(appKind);
    InitializeQZLibException();
    QZSchedulerInit();
}

void CommonShutdown() {
    SysUtilsDone();
    RunStep("FinalizeQZLibException", [] { FinalizeQZLibException(); });
    RunStep("QZSchedulerDone", [] { QZSchedulerDone(); });
}
