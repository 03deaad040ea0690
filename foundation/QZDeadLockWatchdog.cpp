/*
 * Two polls keep themselves going on a timer queue: each walks one kind of registered lock,
 * reports those held too long, and ends by scheduling itself again. The interval, threshold and
 * queue are shared process-wide atomics, read afresh at each walk or arming. Starting therefore
 * stops the old polls first, then stores the new settings, and only then arms. The mark that a
 * lock has been reported is kept per lock, not here.
 */
#include "foundation/QZDeadLockWatchdog.h"

#include <atomic>
#include <random>
#include <utility>

#include "foundation/QZCommunicationLog.h"
#include "foundation/QZData.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSyncObjs.h"
#include "foundation/QZTimerQueue.h"

namespace {

std::atomic<uint32_t> g_interval{0};
std::atomic<double> g_threshold{0.0};
// The queue StartDeadLockDetection was given, held until StopDeadLockDetection.
std::atomic<TQZTimerQueuePtr> g_timer;

#ifndef QZ_CODEC_DRIVER
TQZTimerQueuePtr Timer() {
    TQZTimerQueuePtr timer = g_timer.load();
    return timer ? timer : GlobalDelayedProcessThread();
}
#endif

void Report(IQZSynchronObject& lock, const char* format) {
    // The name only has to differ from the other reports' names: each thread draws from its own generator.
    thread_local std::mt19937 random{std::random_device{}()};
    const uint32_t number = std::uniform_int_distribution<uint32_t>(0, 0x7FFFFFFE)(random);
    QZDataDump(lock.GetDebugInfo(), Format(format, {number}));
}

// One walk: report what is held too long and not yet reported; forget the report of what has come free.
void Poll(bool mrew, void (*notify)(IQZSynchronObject&), std::source_location loc) {
    const double threshold = g_threshold.load();
    ForEachRegisteredLock(mrew, [&](IQZSynchronObject& lock, int32_t& reported) {
        try {
            const double lockTime = lock.GetLockTimeInSec();
            // With a threshold of 5.0, a lock at 5.1 s is reported once; at exactly 5.0 neither
            // branch runs and the mark stays as it is.
            if (reported == 0 && lockTime > threshold) {
                // Marked before notify runs, so a report that throws is not tried again at the
                // next poll.
                reported = 1;
                notify(lock);
            } else if (reported == 1 && lockTime < threshold) {
                reported = 0;
            }
        } catch (const std::exception& e) {
            DebugPrintProcException(e, loc);
        }
    });
}

void Arm(TQZProc poll) {
#ifndef QZ_CODEC_DRIVER
    if (const TQZTimerQueuePtr timer = Timer()) timer->ScheduleProc(g_interval.load(), poll, nullptr, true);
#else
    (void)poll;
#endif
}

void Disarm(TQZProc poll) {
#ifndef QZ_CODEC_DRIVER
    if (const TQZTimerQueuePtr timer = Timer()) timer->CancelProc(poll);
#else
    (void)poll;
#endif
}

} // namespace

uint32_t DeadLockDetectionInterval() {
    return g_interval.load();
}
double DeadLockDetectionThreshold() {
    return g_threshold.load();
}

void StartDeadLockDetection(uint32_t intervalMs, double thresholdSec, TQZTimerQueuePtr timer) {
    // Stopping comes first because it cancels on the queue still held in g_timer, which the next
    // line replaces.
    StopDeadLockDetection();
    g_timer.store(std::move(timer));
    g_interval.store(intervalMs);
    g_threshold.store(thresholdSec);
    ScheduleCSPolling();
    ScheduleMREWPolling();
}

void ScheduleCSPolling() {
    Arm(DeadLockPollCSList);
}
void ScheduleMREWPolling() {
    Arm(DeadLockPollMREWList);
}

void StopDeadLockDetection() {
    Disarm(DeadLockPollCSList);
    Disarm(DeadLockPollMREWList);
    // Cleared last, since both Disarm calls look up the queue through g_timer.
    g_timer.store(nullptr);
}

void DeadLockPollCSList() {
    Poll(false, NotifyCSDeadLock, std::source_location::current());
    ScheduleCSPolling();
}

void DeadLockPollMREWList() {
    Poll(true, NotifyMREWDeadLock, std::source_location::current());
    ScheduleMREWPolling();
}

void NotifyCSDeadLock(IQZSynchronObject& lock) {
    Report(lock, "CS-DL_%x");
}
void NotifyMREWDeadLock(IQZSynchronObject& lock) {
    Report(lock, "MREW-DL_%x");
}
