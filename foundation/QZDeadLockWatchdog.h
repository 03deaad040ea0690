#pragma once
// The dead-lock watchdog: polls the lock registries on the timer-queue thread and writes one report per
// episode for each registered lock held longer than the threshold. A lock is reported again only after its
// lock time has once fallen below the threshold.
//
// Nothing arms it at start-up: a program that wants it calls StartDeadLockDetection with an interval and a
// threshold (a threshold of 0 would report every lock held at the moment of a poll). In the codec driver's
// build (a shared library) arming and stopping do nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/QZScopedOverride.h"

class IQZData;
using IQZDataPtr = std::shared_ptr<IQZData>;
class IQZSynchronObject;
class TQZDelayedProcessThread;
using TQZTimerQueuePtr = std::shared_ptr<TQZDelayedProcessThread>;

// Process-wide settings, initially 0 and 0.0.
uint32_t DeadLockDetectionInterval();
double DeadLockDetectionThreshold();
void SetDeadLockDetection(uint32_t intervalMs, double thresholdSec);
// SetDeadLockDetection, then both polls armed on timer (nullptr: the program's timer queue), which the
// watchdog holds until StopDeadLockDetection; a test passes a queue on a clock of its own.
void StartDeadLockDetection(uint32_t intervalMs, double thresholdSec, TQZTimerQueuePtr timer = nullptr);

void ScheduleCSPolling();
void ScheduleMREWPolling();
void StopDeadLockDetection();
void DeadLockPollCSList();
void DeadLockPollMREWList();
void NotifyCSDeadLock(IQZSynchronObject& lock);
void NotifyMREWDeadLock(IQZSynchronObject& lock);

// Where a report goes: the lock's debug-info tree and the dump's name ("CS-DL_%x", "MREW-DL_%x"). By default
// it is written as a data dump (QZDataDump); a test's procedure (nullptr: the default) takes the reports
// for the life of the object, and the previous one comes back when it goes.
using TQZDeadLockReportProc = std::function<void(const IQZDataPtr& data, const std::string& name)>;
class TQZScopedDeadLockReportProc : TQZScopedOverride<TQZDeadLockReportProc> {
  public:
    explicit TQZScopedDeadLockReportProc(TQZDeadLockReportProc proc);
    ~TQZScopedDeadLockReportProc();
};
