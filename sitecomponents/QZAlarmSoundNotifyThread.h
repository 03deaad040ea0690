#pragma once
// The operator hears live alarm events: a short signal sound for every event that is not an alarm, and an
// alarm sound that repeats every interval until the operator acknowledges. Both play on a thread of their
// own through two WAVE players.
//
// The main window makes the thread after a successful connect (CreateAlarmSoundNotifyThread: "signal.wav"
// and "alarm.wav" of the "Sound" folder beside the program, every 2 s), hands every live event of the alarm
// managers to HandleLiveEvent, calls Acknowledge from its "Acknowledge" action and frees the thread on
// disconnect. Alarm, Signal and Acknowledge may be called from any thread; they only set flags and events.
//
// The players are made on the thread that makes this object, and their end-of-play calls arrive through
// that thread's Qt event loop, which must keep running while a sound plays (the UI thread does).
// Every wait runs on the injected clock (the system clock by default).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/QZThreads.h"

class TWavePlayer;

class TQZAlarmSoundNotifyThread : public TQZThread {
  public:
    // Make with CreateThread<TQZAlarmSoundNotifyThread>(...): the thread starts once the object is whole.
    TQZAlarmSoundNotifyThread(const std::string& signalFile, const std::string& alarmFile,
                              int32_t repeatIntervalSeconds, TQZWaitClockPtr clock = nullptr);
    ~TQZAlarmSoundNotifyThread() override;

    // Shutdown, then waits for the thread; the players go with the object.
    void BeforeDestruction() override;

    void Alarm();
    void Signal();
    void Acknowledge();
    void Shutdown();
    // A live event of an alarm manager: Alarm for an event whose IsAlarm is true, Signal for any other.
    void HandleLiveEvent(bool isAlarm);

    bool AlarmOn() const { return m_alarmOn.load(); }
    bool SignalPending() const { return m_signalPending.load(); }
    bool HasSignalPlayer() const { return m_signalPlayer != nullptr; }
    bool HasAlarmPlayer() const { return m_alarmPlayer != nullptr; }

  protected:
    void Execute() override;

  private:
    std::unique_ptr<TWavePlayer> CreateWavePlayer(const std::string& fileName);
    void PlayerFinished(TWavePlayer* player);
    void StopSounds();
    void PlaySignalSound();
    void PlayAlarmSound();
    // Plays once and waits for the end of the sound (or the shut-down).
    void PlayAndWait(TWavePlayer* player, const IEventPtr& finishedEvent);
    // Waits with the events plus the shut-down; false when the wait failed or the thread is to end.
    bool WaitOrTerminate(std::vector<IEventPtr> events, uint32_t timeoutMs);

    std::atomic<bool> m_alarmOn{false};
    std::atomic<bool> m_signalPending{false};
    int32_t m_repeatInterval;
    int32_t m_signalPause; // ms
    std::unique_ptr<TWavePlayer> m_signalPlayer;
    std::unique_ptr<TWavePlayer> m_alarmPlayer;
    TQZWaitClockPtr m_clock;
    IEventPtr m_wakeEvent;
    IEventPtr m_alarmEvent;
    IEventPtr m_signalFinishedEvent;
    IEventPtr m_alarmFinishedEvent;
    // Set once by Shutdown (manual reset), so that no wait begun after the shut-down can last.
    IEventPtr m_terminateEvent;
};

// The folder and names the main window makes the thread with.
inline constexpr const char* kSoundFolderName = "Sound";
inline constexpr const char* kSignalSoundFileName = "signal.wav";
inline constexpr const char* kAlarmSoundFileName = "alarm.wav";
inline constexpr int32_t kAlarmSoundRepeatInterval = 2;

// The main window's sound thread: "signal.wav" and "alarm.wav" of soundFolder (empty: the "Sound" folder
// beside the program), repeated every 2 s.
TQZThreadPtr<TQZAlarmSoundNotifyThread> CreateAlarmSoundNotifyThread(const std::string& soundFolder = "",
                                                                     TQZWaitClockPtr clock = nullptr);
