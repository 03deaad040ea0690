// The WAVE player over the test wave-out device: which bytes of a file reach the device in which format,
// how the eight buffers stream, the player's states, and its failures. Time moves only through the test
// device's host, so every buffer-done call is posted when Advance returns and runs on this (the creating)
// thread at the next processEvents.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/QZStreams.h"
#include "platform/audio/QZAudioSinkWaveOut.h"
#include "platform/audio/QZTestWaveOut.h"
#include "platform/audio/WavePlayer.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/platform/audio/WaveFileBytes.h"
#include "tests/main/QZTestApp.h"

namespace WavePlayer_test {
namespace {

// Mono 8-bit PCM at 40960 Hz: one full buffer of 4096 bytes lasts 100 ms on the test device.
const std::string kPcmFormat = FormatFields(WAVE_FORMAT_PCM, 1, 40960, 8);

std::string Pattern(size_t size, int seed = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + size_t(seed) * 13 + i / 251) & 0x7F);
    return bytes;
}

std::string PcmWave(const std::string& data) {
    return Riff(Chunk("fmt ", kPcmFormat) + Chunk("data", data));
}

// An MPEG-1 Layer III frame header: 64 kbit/s, 44100 Hz, mono, no padding.
const std::string kMpegHeader = "\xFF\xFB\x50\xC0";

class WavePlayerTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedWaveOutFactory> m_scopedWaveOutFactory;
    void SetUp() override {
        m_clock = std::make_shared<TQZManualClock>();
        m_host = std::make_shared<TQZTestWaveOutHost>(m_clock);
        m_scopedWaveOutFactory.emplace(m_host->Factory());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(::testing::TempDir()) /
                (std::string("qzwave-") + info->name() + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::unique_ptr<TWavePlayer> Player(const std::string& bytes) {
        auto player = std::make_unique<TWavePlayer>(WriteFile("sound.wav", bytes));
        player->OnFinished = [this](TWavePlayer*) { ++m_finished; };
        return player;
    }

    // Moves time on by ms and lets the buffer-done calls run.
    void Run(int64_t ms) {
        m_host->Advance(ms);
        QCoreApplication::processEvents();
    }
    void RunUntilStopped(TWavePlayer& player, int maxSteps = 1000) {
        for (int i = 0; i < maxSteps && player.State() != wpsStopped; ++i)
            Run(10);
    }

    TQZTestWaveOutPlay OnlyPlay() {
        const auto plays = m_host->Plays();
        EXPECT_EQ(plays.size(), 1u);
        return plays.empty() ? TQZTestWaveOutPlay{} : plays.back();
    }

    TQZManualClockPtr m_clock;
    TQZTestWaveOutHostPtr m_host;
    std::filesystem::path m_dir;
    int m_finished = 0;
    DebugLogCapture m_log;
};

// Which bytes of a RIFF/WAVE file play, and in which format. A file the header reader refuses is looked at
// as MPEG audio, finds no frame header in these bytes, and does not play.
TEST_F(WavePlayerTest, WaveHeaderFindsTheDataChunk) {
    const std::string data = Pattern(1000);
    const std::string list = Chunk("LIST", "INFOISFT" + U32(6) + "QZTest");
    struct Case {
        const char* name;
        std::string file;
        bool plays;
        uint16_t tag;
        std::string extra;
        std::string played;
    };
    const std::vector<Case> cases = {
        {"PCM, 16-byte fmt", PcmWave(data), true, WAVE_FORMAT_PCM, "", data},
        {"PCM, 18-byte fmt with a count, LIST before data",
         Riff(Chunk("fmt ", kPcmFormat + U16(0)) + list + Chunk("data", data)), true, WAVE_FORMAT_PCM, "",
         data},
        // PCM reads on at 20 + the fmt size: a count of extra bytes in an 18-byte fmt is not followed.
        {"PCM ignores a count of extra bytes", Riff(Chunk("fmt ", kPcmFormat + U16(6)) + Chunk("data", data)),
         true, WAVE_FORMAT_PCM, "", data},
        {"PCM, 20-byte fmt", Riff(Chunk("fmt ", kPcmFormat + U16(0) + "xy") + list + Chunk("data", data)),
         true, WAVE_FORMAT_PCM, "", data},
        // Other tags carry their extra bytes into the format.
        {"IMA ADPCM with 2 extra bytes",
         Riff(Chunk("fmt ", FormatFields(0x0011, 1, 8000, 4) + U16(2) + U16(505)) + list +
              Chunk("data", data)),
         true, 0x0011, U16(505), data},
        {"data size past the end is cut to the file",
         Riff(Chunk("fmt ", kPcmFormat) + Chunk("data", data, 50000)), true, WAVE_FORMAT_PCM, "", data},
        {"fmt shorter than 16 bytes", Riff(Chunk("fmt ", kPcmFormat.substr(0, 14)) + Chunk("data", data)),
         false, 0, "", ""},
        {"LIST reaching past the end",
         Riff(Chunk("fmt ", kPcmFormat) + Chunk("LIST", "INFO", 9000) + Chunk("data", data)), false, 0, "",
         ""},
        {"no data chunk", Riff(Chunk("fmt ", kPcmFormat) + list), false, 0, "", ""},
        {"RIFF but not WAVE", "RIFF" + U32(4) + "AVI " + Chunk("fmt ", kPcmFormat) + Chunk("data", data),
         false, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host = std::make_shared<TQZTestWaveOutHost>(m_clock);
        m_scopedWaveOutFactory.emplace(m_host->Factory());
        auto player = Player(c.file);
        ASSERT_EQ(player->Play(), c.plays);
        if (!c.plays) {
            EXPECT_TRUE(m_host->Plays().empty());
            continue;
        }
        const TQZTestWaveOutPlay play = OnlyPlay();
        EXPECT_EQ(play.Format.wFormatTag, c.tag);
        EXPECT_EQ(std::string(play.Format.Extra.begin(), play.Format.Extra.end()), c.extra);
        EXPECT_EQ(play.Data, c.played);
        player->Stop();
    }
    EXPECT_TRUE(m_log.Contains("WavePlayer.Play error: Unsupported sound file."));
}

// A file that is not WAVE plays from its first MPEG frame header to its end. The scan reads 4096-byte
// blocks, each starting 3 bytes before the end of the last, so a header cut by a block's end is found.
TEST_F(WavePlayerTest, MpegScanFindsTheFirstFrameHeader) {
    struct Case {
        const char* name;
        std::string before; // the bytes before the real header
    };
    const std::string reservedRate = "\xFF\xFB\x5C\xC0";    // sample-rate index 3
    const std::string reservedBitRate = "\xFF\xFB\xF0\xC0"; // bit-rate index 15
    const std::string noLayer = "\xFF\xF9\x50\xC0";         // layer bits clear
    const std::vector<Case> cases = {
        {"at the start", ""},
        {"last four bytes of the first block", std::string(4092, '\0')},
        {"cut after 3 bytes", std::string(4093, '\0')},
        {"cut after 1 byte", std::string(4095, '\0')},
        {"in the third block", std::string(9000, 'A')},
        {"behind reserved and layerless headers", "ID3" + reservedRate + "  " + reservedBitRate + noLayer},
        {"behind a reserved header cut by the block's end", std::string(4094, '\0') + reservedRate},
    };
    const std::string payload = Pattern(6000, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host = std::make_shared<TQZTestWaveOutHost>(m_clock);
        m_scopedWaveOutFactory.emplace(m_host->Factory());
        auto player = Player(c.before + kMpegHeader + payload);
        ASSERT_TRUE(player->Play());
        RunUntilStopped(*player);
        const TQZTestWaveOutPlay play = OnlyPlay();
        EXPECT_EQ(play.Format.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
        EXPECT_EQ(play.Data, kMpegHeader + payload);
    }

    m_host = std::make_shared<TQZTestWaveOutHost>(m_clock);
    m_scopedWaveOutFactory.emplace(m_host->Factory());
    auto none = Player(std::string(5000, '\0') + reservedRate + reservedBitRate + std::string(100, '\xFF'));
    EXPECT_FALSE(none->Play());
    EXPECT_EQ(none->State(), wpsStopped);
    EXPECT_TRUE(m_host->Plays().empty());
}

// The Layer III format record handed to the device, byte for byte, for the checked-in MP3 (an ID3 tag, then
// 64 kbit/s mono frames at 44100 Hz) and for padded stereo frames at 32 kHz.
TEST_F(WavePlayerTest, MpegFormatRecord) {
    std::ifstream in(QZ_TEST_DATA_DIR "/short.mp3", std::ios::binary);
    const std::string mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(mp3.size(), 45u);

    struct Case {
        const char* name;
        std::string file;
        size_t start;
        uint16_t channels;
        uint32_t rate;
        uint32_t avg;
        std::string extra; // ID, flags, block size, frames per block, codec delay
    };
    const std::vector<Case> cases = {
        {"short.mp3", mp3, 45, 1, 44100, 8000, U16(1) + U32(2) + U16(208) + U16(1) + U16(1393)},
        // 128 kbit/s (index 9), 32000 Hz (index 2), padding, joint stereo.
        {"padded stereo", std::string("\xFF\xFB\x9A\x40", 4) + Pattern(3000), 0, 2, 32000, 16000,
         U16(1) + U32(1) + U16(576) + U16(1) + U16(1393)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host = std::make_shared<TQZTestWaveOutHost>(m_clock);
        m_scopedWaveOutFactory.emplace(m_host->Factory());
        auto player = Player(c.file);
        ASSERT_TRUE(player->Play());
        const TQZTestWaveOutPlay play = OnlyPlay();
        EXPECT_EQ(play.Format.wFormatTag, 0x55);
        EXPECT_EQ(play.Format.nChannels, c.channels);
        EXPECT_EQ(play.Format.nSamplesPerSec, c.rate);
        EXPECT_EQ(play.Format.nAvgBytesPerSec, c.avg);
        EXPECT_EQ(play.Format.nBlockAlign, 1);
        EXPECT_EQ(play.Format.wBitsPerSample, 0);
        EXPECT_EQ(std::string(play.Format.Extra.begin(), play.Format.Extra.end()), c.extra);
        EXPECT_EQ(play.Data, c.file.substr(c.start, play.Data.size()));
        player->Stop();
    }
}

// A file shorter than eight buffers queues only the buffers with data and stops once the last is back; a
// longer one refills each buffer as it comes back until all of the data has played.
TEST_F(WavePlayerTest, StreamsInEightBuffers) {
    struct Case {
        const char* name;
        size_t dataSize;
        int writesAtStart;
        int writesInAll;
    };
    const std::vector<Case> cases = {
        {"three and a half buffers", 3 * 4096 + 2048, 4, 4},
        {"exactly eight", 8 * 4096, 8, 8},
        {"twenty and a bit", 20 * 4096 + 1, 8, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host = std::make_shared<TQZTestWaveOutHost>(m_clock);
        m_scopedWaveOutFactory.emplace(m_host->Factory());
        m_finished = 0;
        const std::string data = Pattern(c.dataSize, int(c.dataSize));
        auto player = Player(PcmWave(data));
        ASSERT_TRUE(player->Play());
        EXPECT_EQ(player->State(), wpsPlaying);
        EXPECT_EQ(OnlyPlay().Writes, c.writesAtStart);

        Run(99); // the first buffer lasts 100 ms
        EXPECT_EQ(m_host->Queued(), c.writesAtStart);
        RunUntilStopped(*player);

        const TQZTestWaveOutPlay play = OnlyPlay();
        EXPECT_EQ(player->State(), wpsStopped);
        EXPECT_EQ(play.Writes, c.writesInAll);
        EXPECT_EQ(play.MaxQueued, c.writesAtStart);
        EXPECT_EQ(play.Data, data);
        EXPECT_EQ(play.PlayedBytes, int64_t(data.size()));
        EXPECT_TRUE(play.Closed);
        EXPECT_EQ(m_host->Queued(), 0);
        EXPECT_EQ(m_finished, 1);
        for (int i = 0; i < 5; ++i)
            Run(100);
        EXPECT_EQ(m_finished, 1) << "OnFinished fires once";
    }
}

TEST_F(WavePlayerTest, PlayPauseStopStates) {
    auto player = Player(PcmWave(Pattern(10 * 4096)));
    EXPECT_FALSE(player->Stop()) << "Stop of a stopped player";
    EXPECT_FALSE(player->Pause()) << "Pause of a stopped player";
    EXPECT_TRUE(m_log.Contains("WavePlayer.Pause error: "));

    ASSERT_TRUE(player->Play());
    EXPECT_FALSE(player->Play()) << "Play while playing";
    EXPECT_EQ(OnlyPlay().Writes, 8);

    ASSERT_TRUE(player->Pause());
    EXPECT_EQ(player->State(), wpsPaused);
    Run(1000);
    EXPECT_EQ(OnlyPlay().PlayedBytes, 0) << "nothing plays while paused";

    EXPECT_TRUE(player->Play()) << "Play while paused resumes";
    EXPECT_EQ(player->State(), wpsPlaying);
    EXPECT_FALSE(OnlyPlay().Paused);
    Run(100);
    EXPECT_EQ(OnlyPlay().PlayedBytes, 4096);
    EXPECT_EQ(OnlyPlay().Writes, 9) << "the buffer back is refilled and queued again";

    EXPECT_TRUE(player->Pause());
    EXPECT_TRUE(player->Pause()) << "Pause of a paused player resumes";
    EXPECT_EQ(player->State(), wpsPlaying);

    ASSERT_TRUE(player->Stop());
    EXPECT_EQ(player->State(), wpsStopped);
    EXPECT_FALSE(player->Stop());
    EXPECT_EQ(m_finished, 0) << "the buffers are not back yet";
    QCoreApplication::processEvents();
    EXPECT_EQ(m_finished, 1) << "the last buffer back after Stop fires OnFinished";
    EXPECT_TRUE(OnlyPlay().Closed);
    EXPECT_EQ(m_host->Queued(), 0);

    // Played again from the start.
    ASSERT_TRUE(player->Play());
    ASSERT_EQ(m_host->Plays().size(), 2u);
    EXPECT_EQ(m_host->Plays()[1].Data, m_host->Plays()[0].Data.substr(0, 8 * 4096));
}

// A new Play straight after Stop, before the stopped buffers' done calls have run: those calls are stale and
// neither end the new play nor fire OnFinished for it.
TEST_F(WavePlayerTest, PlayRightAfterStopIgnoresTheOldBuffers) {
    auto player = Player(PcmWave(Pattern(3 * 4096)));
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(player->Stop());
    ASSERT_TRUE(player->Play());
    QCoreApplication::processEvents();
    EXPECT_EQ(player->State(), wpsPlaying);
    EXPECT_EQ(m_finished, 0);
    RunUntilStopped(*player);
    EXPECT_EQ(m_finished, 1);
    EXPECT_EQ(m_host->Plays().back().PlayedBytes, 3 * 4096);
}

TEST_F(WavePlayerTest, Failures) {
    // No audio output: the device open fails with its number.
    m_host->SetOpenResult(MMSYSERR_NODRIVER);
    auto player = Player(PcmWave(Pattern(5000)));
    EXPECT_FALSE(player->Play());
    EXPECT_EQ(player->State(), wpsStopped);
    EXPECT_TRUE(m_log.Contains("WavePlayer.Play error: MM System Error: 6"));
    m_host->SetOpenResult(MMSYSERR_NOERROR);
    EXPECT_TRUE(player->Play()) << "the player is usable again";
    player->Stop();

    // Empty audio data: with nothing queued the player would play forever.
    auto empty = Player(PcmWave(""));
    EXPECT_FALSE(empty->Play());
    EXPECT_EQ(empty->State(), wpsStopped);
    EXPECT_TRUE(m_log.Contains("WavePlayer.Play error: No audio data."));

    // No stream at all.
    TWavePlayer streamless;
    EXPECT_FALSE(streamless.Play());

    EXPECT_THROW(TWavePlayer((m_dir / "missing.wav").string()), EFOpenError);
    EXPECT_THROW(TWavePlayer(m_dir.string()), EFOpenError) << "a folder is no sound file";
    EXPECT_EQ(m_finished, 0) << "failures fire no OnFinished";
}

// A device that refuses the first close after its reset: Stop waits for the buffers and closes again.
TEST_F(WavePlayerTest, StopClosesAgainWhenTheDeviceRefuses) {
    auto player = Player(PcmWave(Pattern(5 * 4096)));
    ASSERT_TRUE(player->Play());
    m_host->RefuseCloses(1);
    EXPECT_TRUE(player->Stop());
    EXPECT_TRUE(OnlyPlay().Closed);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_finished, 1);
    EXPECT_EQ(m_host->Queued(), 0);
}

// A player destroyed while playing stops, gets its buffers back and leaves the device closed.
TEST_F(WavePlayerTest, DestroyWhilePlaying) {
    auto player = Player(PcmWave(Pattern(20 * 4096)));
    ASSERT_TRUE(player->Play());
    Run(250);
    player.reset();
    EXPECT_TRUE(OnlyPlay().Closed);
    EXPECT_EQ(m_host->Queued(), 0);
    QCoreApplication::processEvents();
    Run(1000);
}

// A test's devices come from its factory only while the scoped object lives: nested factories serve in turn,
// each one gone gives the factory before it back (also when its scope ends by an exception), and the last one
// gone leaves the real device.
TEST(ScopedWaveOutFactoryTest, NestedFactoriesUnwindInOrder) {
    std::vector<std::string> made;
    const auto factory = [&made](std::string name) -> TQZWaveOutFactory {
        return [&made, name] {
            made.push_back(name);
            return std::unique_ptr<IQZWaveOut>();
        };
    };
    {
        TQZScopedWaveOutFactory outer(factory("outer"));
        EXPECT_FALSE(CreateWaveOut());
        {
            TQZScopedWaveOutFactory inner(factory("inner"));
            EXPECT_FALSE(CreateWaveOut());
            try {
                TQZScopedWaveOutFactory failing(factory("failing"));
                EXPECT_FALSE(CreateWaveOut());
                throw std::runtime_error("leaves the scope");
            } catch (const std::runtime_error&) {
            }
            EXPECT_FALSE(CreateWaveOut());
        }
        EXPECT_FALSE(CreateWaveOut());
    }
    EXPECT_EQ(made, (std::vector<std::string>{"outer", "inner", "failing", "inner", "outer"}));
    const std::unique_ptr<IQZWaveOut> real = CreateWaveOut();
    EXPECT_NE(dynamic_cast<TQZAudioSinkWaveOut*>(real.get()), nullptr);
    EXPECT_EQ(made.size(), 5u);
}

} // namespace

QZ_TEST_APPLICATION(QCoreApplication, qz::test::kCoreTestApp)

} // namespace WavePlayer_test
