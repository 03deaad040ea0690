#pragma once
// The dead-lock watchdog: polls the lock registries on the timer-queue thread and writes one report per
// episode for each registered lock held longer than the threshold. A lock is reported again only after its
// lock time has once fallen below the threshold.
//
// Nothing arms it at start-up: a program that wants it calls StartDeadLockDetection with an interval and a
// threshold (a threshold of 0 would report every lock held at the moment of a poll). In the codec driver's
// build (a shared library) arming and stopping do nothing.
#include <cstdint>
#include <memory>

class IQZSynchronObject;
class TQZDelayedProcessThread;
using TQZTimerQueuePtr = std::shared_ptr<TQZDelayedProcessThread>;

// Process-wide settings, initially 0 and 0.0.
uint32_t DeadLockDetectionInterval();
double DeadLockDetectionThreshold();
// Sets both, then arms both polls on timer (nullptr: the program's timer queue), which the watchdog holds
// until StopDeadLockDetection; a test passes a queue on a clock of its own.
void StartDeadLockDetection(uint32_t intervalMs, double thresholdSec, TQZTimerQueuePtr timer = nullptr);

void ScheduleCSPolling();
void ScheduleMREWPolling();
void StopDeadLockDetection();
void DeadLockPollCSList();
void DeadLockPollMREWList();
void NotifyCSDeadLock(IQZSynchronObject& lock);
void NotifyMREWDeadLock(IQZSynchronObject& lock);

// A report is written as a data dump (QZDataDump) of the lock's debug-info tree, named "CS-DL_%x" or
// "MREW-DL_%x" with a random number.
