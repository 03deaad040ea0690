// The real wave-out device. On a machine without an audio output (a build server) opening fails with
// MMSYSERR_NODRIVER and a player says so and stays stopped; with an output, a short silence plays and
// every buffer comes back on this thread.
#include <QAudioDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/audio/QZAudioSinkWaveOut.h"
#include "platform/audio/WavePlayer.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/main/QZTestApp.h"
#include "tests/support/QZTestWait.h"

namespace QZAudioSinkWaveOut_test {
namespace {

// Decides which of the two tests runs; the other one is skipped, so a single machine covers just
// one of the paths.
bool HaveOutput() {
    return !QMediaDevices::defaultAudioOutput().isNull();
}

// The derived fields must agree: one channel of 16 bits is 2 bytes a block, and 8000 blocks a
// second give 16000 bytes a second.
TWaveFormatEx Pcm16Mono8k() {
    TWaveFormatEx format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 16000;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    return format;
}

TEST(QZAudioSinkWaveOut, WithoutOutputOpenFailsAndPlayersSaySo) {
    if (HaveOutput()) GTEST_SKIP() << "this machine has an audio output";
    QObject window;
    TQZAudioSinkWaveOut device;
    EXPECT_EQ(device.Open(Pcm16Mono8k(), &window, [](TWaveHdr*) {}), MMSYSERR_NODRIVER);

    DebugLogCapture log;
    // The process id in the name keeps test processes running side by side from sharing the file.
    const auto file =
        std::filesystem::path(::testing::TempDir()) / ("qzsink-" + std::to_string(getpid()) + ".mp3");
    std::filesystem::copy_file(QZ_TEST_DATA_DIR "/short.mp3", file,
                               std::filesystem::copy_options::overwrite_existing);
    {
        // The inner scope destroys the player before its file is removed.
        TWavePlayer player(file.string());
        EXPECT_FALSE(player.Play());
        EXPECT_EQ(player.State(), wpsStopped);
    }
    std::filesystem::remove(file);
    // The 6 is the value of MMSYSERR_NODRIVER, the same failure the direct Open returned above.
    EXPECT_TRUE(log.Contains("WavePlayer.Play error: MM System Error: 6"));
}

TEST(QZAudioSinkWaveOut, PlaysSilenceAndHandsEveryBufferBack) {
    if (!HaveOutput()) GTEST_SKIP() << "no audio output";
    QObject window;
    TQZAudioSinkWaveOut device;
    std::vector<TWaveHdr*> done;
    ASSERT_EQ(device.Open(Pcm16Mono8k(), &window, [&](TWaveHdr* header) { done.push_back(header); }),
              MMSYSERR_NOERROR);
    std::vector<std::vector<uint8_t>> blocks(3, std::vector<uint8_t>(1600, 0)); // 3 x 50 ms
    // Sized once and never grown, because the device is given pointers to these elements and the
    // callback's pointers are compared with them below.
    std::vector<TWaveHdr> headers(3);
    for (size_t i = 0; i < headers.size(); ++i) {
        headers[i].lpData = blocks[i].data();
        headers[i].dwBufferLength = uint32_t(blocks[i].size());
        ASSERT_EQ(device.PrepareHeader(&headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(device.Write(&headers[i]), MMSYSERR_NOERROR);
    }
    // The last block waits behind two others, so it is still queued here and its header cannot be
    // released yet.
    EXPECT_EQ(device.UnprepareHeader(&headers[2]), WAVERR_STILLPLAYING);
    QElapsedTimer timer;
    timer.start();
    // Waiting has to serve events, since the done callback runs on this thread; that is also why
    // the vector needs no lock.
    qztest::WaitServing([&] { return done.size() >= 3; });
    // Stops the test before the indexing below if a buffer is missing, and also catches one handed
    // back twice.
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0], &headers[0]);
    EXPECT_EQ(done[2], &headers[2]);
    // Each block holds 1600 bytes at 16000 bytes a second, or 100 ms, so all three take about 300
    // ms and the bound leaves room for the timer starting after the writes.
    EXPECT_GE(timer.elapsed(), 100) << "buffers come back as they play, not at once";
    EXPECT_EQ(device.Close(), MMSYSERR_NOERROR);
}

} // namespace

QZ_TEST_APPLICATION(QCoreApplication, qz::test::kCoreTestApp)

} // namespace QZAudioSinkWaveOut_test
