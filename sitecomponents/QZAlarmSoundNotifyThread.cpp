/*
 * Turns alarm and signal requests into sound by means of two atomic flags and a few events.
 * Callers raise a flag and set its event; Execute sleeps on those events and then plays for as
 * long as a flag is up. Each playback waits for a finished event, which is set either by the
 * player's end-of-play call or by StopSounds. Every wait made while sounds are due also includes
 * the terminate event, so Shutdown can break it. A sound whose player could not be made is skipped
 * while the rest goes on working.
 */
#include "sitecomponents/QZAlarmSoundNotifyThread.h"

#include <algorithm>
#include <cctype>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "platform/audio/WavePlayer.h"

namespace {

// The extension of a file name, with its dot; empty when the last path part has none.
std::string::size_type ExtensionStart(const std::string& fileName) {
    const auto dot = fileName.find_last_of('.');
    const auto slash = fileName.find_last_of('/');
    // A dot before the last slash belongs to a folder: "Sound.d/alarm" has its dot at 5 and its
    // slash at 7, so the result is 13, the length, and the name counts as having no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName.size();
    return dot;
}

std::string LowerCase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

// The pause after a signal is the repeat interval in milliseconds, held to 0..1000: 2 s gives 2000
// and so 1000, while zero or a negative interval gives 0. The product is taken in 64 bits, so it
// cannot overflow before the clamp.
TQZAlarmSoundNotifyThread::TQZAlarmSoundNotifyThread(const std::string& signalFile,
                                                     const std::string& alarmFile,
                                                     int32_t repeatIntervalSeconds, TQZWaitClockPtr clock)
    : m_repeatInterval(repeatIntervalSeconds),
      m_signalPause(int32_t(std::clamp<int64_t>(int64_t(repeatIntervalSeconds) * 1000, 0, 1000))),
      m_clock(clock ? std::move(clock) : SystemWaitClock()) {
    m_signalPlayer = CreateWavePlayer(signalFile);
    m_alarmPlayer = CreateWavePlayer(alarmFile);
    // These four reset themselves when a wait takes them, so one set releases one wait.
    m_wakeEvent = TQZInterfacedEvent::Create(false, false, m_clock);
    m_alarmEvent = TQZInterfacedEvent::Create(false, false, m_clock);
    m_signalFinishedEvent = TQZInterfacedEvent::Create(false, false, m_clock);
    m_alarmFinishedEvent = TQZInterfacedEvent::Create(false, false, m_clock);
    m_terminateEvent = TQZInterfacedEvent::Create(true, false, m_clock);
}

TQZAlarmSoundNotifyThread::~TQZAlarmSoundNotifyThread() {
    // The thread has ended (BeforeDestruction): nobody plays any more when the players go.
    m_signalPlayer.reset();
    m_alarmPlayer.reset();
}

// Shutdown must come first: the thread may be in a wait without a time limit, and waiting for its
// end before waking it would never return.
void TQZAlarmSoundNotifyThread::BeforeDestruction() {
    Shutdown();
    TQZThread::BeforeDestruction();
}

// Tries the given name, then its sibling: "Sound/signal.wav" falls back to "Sound/signal.mp3".
// When both fail the result is null, which PlayAndWait and StopSounds accept.
std::unique_ptr<TWavePlayer> TQZAlarmSoundNotifyThread::CreateWavePlayer(const std::string& fileName) {
    std::unique_ptr<TWavePlayer> player;
    try {
        player = std::make_unique<TWavePlayer>(fileName);
    } catch (const std::exception&) {
        // The other kind of sound file under the same name: ".mp3" for a WAVE name, ".wav" for any other.
        const auto extension = ExtensionStart(fileName);
        // Lower-casing makes ".WAV" count as a WAVE name too; a name without an extension simply
        // gets ".wav" appended.
        const bool wave = LowerCase(fileName.substr(extension)).find("wav") != std::string::npos;
        const std::string other = fileName.substr(0, extension) + (wave ? ".mp3" : ".wav");
        try {
            player = std::make_unique<TWavePlayer>(other);
        } catch (const std::exception& e) {
            DebugPrintFmt("Cannot create sound player (%s): %s", {fileName, ExceptionMsg(e)});
            return nullptr;
        }
    }
    player->OnFinished = [this](TWavePlayer* sender) { PlayerFinished(sender); };
    return player;
}

void TQZAlarmSoundNotifyThread::PlayerFinished(TWavePlayer* player) {
    if (player == m_signalPlayer.get()) m_signalFinishedEvent->SetEvent();
    if (player == m_alarmPlayer.get()) m_alarmFinishedEvent->SetEvent();
}

void TQZAlarmSoundNotifyThread::Alarm() {
    DebugPrint("ALARM");
    // Only the change from off to on sets the event; further alarms join the one already
    // repeating.
    if (m_alarmOn.exchange(true)) return;
    m_alarmEvent->SetEvent();
}

void TQZAlarmSoundNotifyThread::Signal() {
    DebugPrint("SIGNAL");
    // A signal that arrives while another waits or plays merges with it, because the flag normally
    // falls only when PlaySignalSound ends.
    if (m_signalPending.exchange(true)) return;
    m_wakeEvent->SetEvent();
}

void TQZAlarmSoundNotifyThread::Acknowledge() {
    DebugPrint("ACKNOWLEDGE");
    // The flags fall before the sounds stop: stopping wakes the thread, which then reads the flags
    // to decide whether to play again.
    m_signalPending = false;
    m_alarmOn = false;
    StopSounds();
}

void TQZAlarmSoundNotifyThread::HandleLiveEvent(bool isAlarm) {
    if (isAlarm)
        Alarm();
    else
        Signal();
}

void TQZAlarmSoundNotifyThread::StopSounds() {
    // Setting the finished events ends a wait for a sound that will now never finish on its own.
    if (m_signalPlayer) {
        m_signalPlayer->Stop();
        m_signalFinishedEvent->SetEvent();
    }
    if (m_alarmPlayer) {
        m_alarmPlayer->Stop();
        m_alarmFinishedEvent->SetEvent();
    }
}

void TQZAlarmSoundNotifyThread::Shutdown() {
    // The terminated state is set before any event, so that a wait woken by one of them already
    // sees it and returns false.
    Terminate();
    m_terminateEvent->SetEvent();
    StopSounds();
    m_wakeEvent->SetEvent();
}

bool TQZAlarmSoundNotifyThread::WaitOrTerminate(std::vector<IEventPtr> events, uint32_t timeoutMs) {
    events.push_back(m_terminateEvent);
    IEventPtr signalled;
    const TQZWaitResult result = WaitForMultipleEvents(events, timeoutMs, false, signalled, m_clock);
    // A time-out counts as success, since the alarm's repeat interval is just a wait that runs
    // out. Termination wins even if another event ended the wait.
    return (result == wrSignaled || result == wrTimeout) && !Terminated();
}

void TQZAlarmSoundNotifyThread::PlayAndWait(TWavePlayer* player, const IEventPtr& finishedEvent) {
    if (!player) return;
    // Drops a finished event left over from StopSounds or an earlier playback, which would
    // otherwise end this wait at once.
    finishedEvent->ResetEvent();
    if (player->Play()) WaitOrTerminate({finishedEvent}, INFINITE);
}

void TQZAlarmSoundNotifyThread::PlaySignalSound() {
    // The destructor lowers the flag on every way out, including an exception; a flag left up
    // would make Signal ignore all later signals.
    struct TClearPending {
        std::atomic<bool>& pending;
        ~TClearPending() { pending = false; }
    } clearPending{m_signalPending};
    PlayAndWait(m_signalPlayer.get(), m_signalFinishedEvent);
}

void TQZAlarmSoundNotifyThread::PlayAlarmSound() {
    PlayAndWait(m_alarmPlayer.get(), m_alarmFinishedEvent);
}

void TQZAlarmSoundNotifyThread::Execute() {
    SetCurrentThreadName("TQZAlarmSoundNotifyThread");
    while (!Terminated()) {
        // The try block lies inside the loop, so an error is logged and the thread goes back to
        // waiting instead of ending.
        try {
            IEventPtr signalled;
            if (WaitForMultipleEvents({m_wakeEvent, m_alarmEvent}, INFINITE, false, signalled, m_clock) !=
                    wrSignaled ||
                Terminated())
                break;
            // With a 2 s interval an alarm plays, waits 2 s and plays again. A signal during that
            // wait sets the wake event, so the next round plays the signal, pauses 1 s and then
            // plays the alarm.
            while (m_alarmOn || m_signalPending) {
                if (m_signalPending) {
                    PlaySignalSound();
                    if (m_alarmOn && !Terminated()) WaitOrTerminate({}, uint32_t(m_signalPause));
                }
                // The alarm flag is read again because an acknowledgement may have come during the
                // signal or the pause. A lone signal also leaves here, back to the outer wait.
                if (Terminated() || !m_alarmOn) break;
                PlayAlarmSound();
                if (Terminated()) break;
                // A time-out repeats the alarm; a wake (a new signal) plays the signal first.
                if (!WaitOrTerminate({m_wakeEvent}, uint32_t(std::max(0, m_repeatInterval)) * 1000)) break;
            }
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

TQZThreadPtr<TQZAlarmSoundNotifyThread> CreateAlarmSoundNotifyThread(const std::string& soundFolder,
                                                                     TQZWaitClockPtr clock) {
    std::string folder = soundFolder.empty() ? GetProgramDir() + kSoundFolderName : soundFolder;
    // The file names are appended directly, so the folder must end in a slash.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return CreateThread<TQZAlarmSoundNotifyThread>(folder + kSignalSoundFileName,
                                                   folder + kAlarmSoundFileName, kAlarmSoundRepeatInterval,
                                                   std::move(clock));
}
