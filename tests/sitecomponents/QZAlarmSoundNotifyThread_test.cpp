// The alarm sound thread, entered as the main window's live alarm handler does, with real WAVE players over
// the test wave-out device. Two clocks: the thread waits on its own (the test moves it with Wait), the test
// device plays on another (PlayOut). Every step the test takes wakes the thread in a known way, and the test
// goes on once the thread has gone back to sleep (its clock counts every sleep), so nothing here depends on
// real time. This thread is the UI thread: the players' end-of-play calls run in its processEvents.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/QZTestWaveOut.h"
#include "sitecomponents/QZAlarmSoundNotifyThread.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/platform/audio/WaveFileBytes.h"
#include "tests/main/QZTestApp.h"
#include "tests/support/QZTestWait.h"

namespace QZAlarmSoundNotifyThread_test {
namespace {

// Mono 8-bit PCM of size bytes at rate Hz: size x 1000 / rate ms long on the test device.
std::string PcmWave(uint32_t rate, size_t size) {
    return Riff(Chunk("fmt ", FormatFields(1, 1, rate, 8)) + Chunk("data", std::string(size, '\x40')));
}

// Told apart on the device by their rates: the signal lasts 300 ms, the alarm 500 ms.
constexpr uint32_t kSignalRate = 20000;
constexpr uint32_t kAlarmRate = 40000;
const std::string kSignalWave = PcmWave(kSignalRate, 6000);
const std::string kAlarmWave = PcmWave(kAlarmRate, 20000);

class AlarmSoundTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedWaveOutFactory> m_scopedWaveOutFactory;
    void SetUp() override {
        m_deviceClock = std::make_shared<TQZManualClock>();
        m_host = std::make_shared<TQZTestWaveOutHost>(m_deviceClock);
        m_scopedWaveOutFactory.emplace(m_host->Factory());
        m_clock = std::make_shared<TQZManualClock>();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(::testing::TempDir()) /
                (std::string("qzsound-") + info->name() + "-" + std::to_string(getpid())) / "Sound";
        std::filesystem::remove_all(m_dir.parent_path());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        m_thread.reset();
        std::filesystem::remove_all(m_dir.parent_path());
    }

    void WriteFile(const std::string& name, const std::string& bytes) {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }
    // The main window's sound thread over the test's Sound folder; returns once it waits for events.
    void Start() {
        m_thread = CreateAlarmSoundNotifyThread(m_dir.string(), m_clock);
        ASSERT_TRUE(qztest::WaitServing([&] { return m_clock->SleepCount() >= 1; }));
    }

    // Runs a step that wakes the thread and returns once the thread sleeps again.
    void Moves(const std::function<void()>& step) {
        const uint64_t before = m_clock->SleepCount();
        step();
        ASSERT_TRUE(qztest::WaitServing([&] { return m_clock->SleepCount() > before; }))
            << "the thread did not move on";
    }
    // The thread's clock moves on by ms.
    void Wait(int64_t ms) {
        Moves([&] { m_clock->Advance(ms); });
    }
    // The sound now playing plays to its end; the thread takes that up.
    void PlayOut() {
        Moves([&] {
            for (int i = 0; i < 1000 && Playing() >= 0; ++i) {
                m_host->Advance(50);
                QCoreApplication::processEvents();
            }
        });
    }
    // The index of the play still open on the device, -1 when none.
    int Playing() {
        const auto plays = m_host->Plays();
        for (size_t i = 0; i < plays.size(); ++i)
            if (!plays[i].Closed) return int(i);
        return -1;
    }
    // The sounds the device was opened for, in order: 'S' signal, 'A' alarm, 'M' MPEG.
    std::string Sounds() {
        std::string sounds;
        for (const auto& play : m_host->Plays())
            sounds += play.Format.wFormatTag == 0x55              ? 'M'
                      : play.Format.nSamplesPerSec == kSignalRate ? 'S'
                                                                  : 'A';
        return sounds;
    }

    TQZManualClockPtr m_deviceClock;
    TQZTestWaveOutHostPtr m_host;
    TQZManualClockPtr m_clock;
    std::filesystem::path m_dir;
    TQZThreadPtr<TQZAlarmSoundNotifyThread> m_thread;
    DebugLogCapture m_log;
};

TEST_F(AlarmSoundTest, SignalPlaysOnceAndSignalsDuringItAddAtMostOne) {
    WriteFile("signal.wav", kSignalWave);
    WriteFile("alarm.wav", kAlarmWave);
    Start();
    Moves([&] { m_thread->HandleLiveEvent(false); });
    EXPECT_EQ(Sounds(), "S");
    EXPECT_EQ(m_host->Plays()[0].Data, kSignalWave.substr(44));

    for (int i = 0; i < 3; ++i)
        m_thread->Signal();
    PlayOut();
    EXPECT_FALSE(m_thread->SignalPending());
    Wait(10000);
    EXPECT_LE(Sounds().size(), 2u);
    EXPECT_EQ(Playing(), -1);
    EXPECT_EQ(m_log.Count("SIGNAL"), 4);
    EXPECT_EQ(m_log.Count("ALARM"), 0);
}

// The alarm repeats every 2 s (from the end of one sound to the start of the next) until Acknowledge, which
// stops the sound at once; a second Alarm before that changes nothing.
TEST_F(AlarmSoundTest, AlarmRepeatsUntilAcknowledged) {
    WriteFile("signal.wav", kSignalWave);
    WriteFile("alarm.wav", kAlarmWave);
    Start();
    Moves([&] { m_thread->HandleLiveEvent(true); });
    m_thread->HandleLiveEvent(true);
    EXPECT_TRUE(m_thread->AlarmOn());
    EXPECT_EQ(Sounds(), "A");
    EXPECT_EQ(m_host->Plays()[0].Data, kAlarmWave.substr(44));

    PlayOut();
    EXPECT_EQ(m_host->Plays()[0].PlayedBytes, 20000);
    Wait(1999);
    EXPECT_EQ(Sounds(), "A");
    Wait(1);
    EXPECT_EQ(Sounds(), "AA");
    PlayOut();
    Wait(2000);
    EXPECT_EQ(Sounds(), "AAA");

    m_host->Advance(100); // part of the third sound plays
    QCoreApplication::processEvents();
    Moves([&] { m_thread->Acknowledge(); });
    EXPECT_FALSE(m_thread->AlarmOn());
    EXPECT_EQ(Playing(), -1) << "Acknowledge stops the sound at once";
    EXPECT_LT(m_host->Plays()[2].PlayedBytes, 20000);
    Wait(2000);
    Wait(60000);
    EXPECT_EQ(Sounds(), "AAA") << "no repetition after Acknowledge";
    EXPECT_EQ(m_log.Count("ALARM"), 2);
    EXPECT_EQ(m_log.Count("ACKNOWLEDGE"), 1);

    // A new alarm starts over.
    Moves([&] { m_thread->Alarm(); });
    EXPECT_EQ(Sounds(), "AAAA");
}

// A signal that comes while the alarm waits for its next round is played first; the alarm follows the
// signal after the signal pause of 1000 ms (the interval of 2 s is longer).
TEST_F(AlarmSoundTest, SignalBetweenAlarmRounds) {
    WriteFile("signal.wav", kSignalWave);
    WriteFile("alarm.wav", kAlarmWave);
    Start();
    Moves([&] { m_thread->Alarm(); });
    PlayOut();
    Wait(500);
    Moves([&] { m_thread->Signal(); });
    EXPECT_EQ(Sounds(), "AS");
    PlayOut();
    Wait(999);
    EXPECT_EQ(Sounds(), "AS");
    Wait(1);
    EXPECT_EQ(Sounds(), "ASA");
    Moves([&] { m_thread->Acknowledge(); });
}

TEST_F(AlarmSoundTest, Mp3StandsInForAMissingWave) {
    WriteFile("signal.wav", kSignalWave);
    const auto tests = std::filesystem::path(QZ_TEST_DATA_DIR).parent_path().parent_path();
    std::filesystem::copy_file(tests / "platform/audio/data/short.mp3", m_dir / "alarm.mp3");
    Start();
    EXPECT_TRUE(m_thread->HasAlarmPlayer());
    Moves([&] { m_thread->Alarm(); });
    EXPECT_EQ(Sounds(), "M");
    EXPECT_EQ(m_host->Plays()[0].Format.nSamplesPerSec, 44100u);
    EXPECT_FALSE(m_log.Contains("Cannot create sound player"));
    Moves([&] { m_thread->Acknowledge(); });
}

// Missing sound files, or a machine without audio output: both words are logged, nothing plays, and the
// alarm logic runs on as usual.
TEST_F(AlarmSoundTest, NothingPlaysButTheLogicRunsOn) {
    for (const bool filesPresent : {false, true}) {
        SCOPED_TRACE(filesPresent ? "no audio output" : "no sound files");
        if (filesPresent) {
            WriteFile("signal.wav", kSignalWave);
            WriteFile("alarm.wav", kAlarmWave);
            m_host->SetOpenResult(MMSYSERR_NODRIVER);
        }
        m_clock = std::make_shared<TQZManualClock>();
        Start();
        EXPECT_EQ(m_thread->HasSignalPlayer(), filesPresent);
        EXPECT_EQ(m_thread->HasAlarmPlayer(), filesPresent);

        Moves([&] { m_thread->Alarm(); });
        EXPECT_TRUE(m_thread->AlarmOn());
        Wait(2000); // the next round
        Moves([&] { m_thread->Signal(); });
        EXPECT_FALSE(m_thread->SignalPending());
        Wait(1000);              // the signal pause, then the alarm again
        m_thread->Acknowledge(); // nothing plays, so nothing wakes the thread
        EXPECT_FALSE(m_thread->AlarmOn());
        Wait(2000); // the round ends without an alarm
        Wait(2000);
        m_thread.reset();

        EXPECT_TRUE(m_host->Plays().empty());
        EXPECT_EQ(m_log.Count("ALARM"), filesPresent ? 2 : 1);
        EXPECT_EQ(m_log.Count("SIGNAL"), filesPresent ? 2 : 1);
    }
    const std::string folder = m_dir.string() + "/";
    EXPECT_TRUE(m_log.Contains("Cannot create sound player (" + folder +
                               "signal.wav): EFOpenError: Cannot open file \"" + folder + "signal.mp3\"."));
    EXPECT_TRUE(m_log.Contains("Cannot create sound player (" + folder + "alarm.wav): EFOpenError: "));
    EXPECT_EQ(m_log.Count("WavePlayer.Play error: MM System Error: 6"), 4)
        << "alarm, signal, alarm... each tried";
}

// Freeing the thread (disconnect) while the alarm sounds stops the sound and ends the thread at once.
TEST_F(AlarmSoundTest, FreedWhileTheAlarmSounds) {
    WriteFile("signal.wav", kSignalWave);
    WriteFile("alarm.wav", kAlarmWave);
    Start();
    Moves([&] { m_thread->Alarm(); });
    ASSERT_EQ(Playing(), 0);
    m_thread.reset();
    EXPECT_EQ(Playing(), -1);
    QCoreApplication::processEvents();
    m_host->Advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(Sounds(), "A");
}

} // namespace

QZ_TEST_APPLICATION(QCoreApplication, qz::test::kCoreTestApp)

} // namespace QZAlarmSoundNotifyThread_test
