// FFmpeg's MPEG audio decoder behind the real wave-out device: the checked-in MP3 (an 880 Hz tone, 64 kbit/s
// mono at 44100 Hz, about half a second) decodes to that tone, however its bytes are cut.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/QZMpegAudioDecoder.h"

namespace {

std::vector<uint8_t> ReadFixture(const char* name) {
    std::ifstream in(std::string(QZ_TEST_DATA_DIR "/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> DecodeInPieces(const std::vector<uint8_t>& bytes, size_t piece,
                                    TQZMpegAudioDecoder& decoder) {
    std::vector<int16_t> pcm;
    for (size_t at = 0; at < bytes.size(); at += piece)
        decoder.Decode(bytes.data() + at, std::min(piece, bytes.size() - at), pcm);
    decoder.Flush(pcm);
    return pcm;
}

TEST(QZMpegAudioDecoder, DecodesTheToneWhateverTheCuts) {
    const std::vector<uint8_t> mp3 = ReadFixture("short.mp3");
    ASSERT_FALSE(mp3.empty());

    TQZMpegAudioDecoder whole;
    const std::vector<int16_t> pcm = DecodeInPieces(mp3, mp3.size(), whole);
    EXPECT_EQ(whole.SampleRate(), 44100);
    EXPECT_EQ(whole.Channels(), 1);
    // 0.5 s of tone plus the encoder's padding, in whole frames of 1152 samples.
    EXPECT_EQ(pcm.size() % 1152, 0u);
    EXPECT_GE(pcm.size(), 22050u);
    EXPECT_LE(pcm.size(), 22050u + 4 * 1152);

    // 880 Hz: 1760 sign changes a second, so about 440 in the 0.25 s from 0.1 s on; at the amplitude it was
    // made with.
    int crossings = 0;
    int peak = 0;
    for (size_t i = 4410; i < 4410 + 11025; ++i) {
        if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
        peak = std::max(peak, std::abs(int(pcm[i])));
    }
    EXPECT_NEAR(crossings, 440, 6);
    EXPECT_NEAR(peak, 32767 / 8, 400); // the generator's amplitude of 1/8

    for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
        TQZMpegAudioDecoder cut;
        EXPECT_EQ(DecodeInPieces(mp3, piece, cut), pcm) << "pieces of " << piece;
    }
}

TEST(QZMpegAudioDecoder, NoiseAndNothingDecodeToNothingHarmful) {
    TQZMpegAudioDecoder decoder;
    std::vector<int16_t> pcm;
    decoder.Flush(pcm);
    EXPECT_TRUE(pcm.empty());
    EXPECT_EQ(decoder.SampleRate(), 0);

    std::mt19937 random(7);
    std::vector<uint8_t> noise(64 * 1024);
    for (uint8_t& b : noise)
        b = uint8_t(random());
    // Sync words sprinkled in, so the parser hands damaged frames to the decoder.
    for (size_t at = 0; at + 2 < noise.size(); at += 997) {
        noise[at] = 0xFF;
        noise[at + 1] = 0xFB;
    }
    TQZMpegAudioDecoder noisy;
    EXPECT_NO_THROW(DecodeInPieces(noise, 333, noisy));
}

} // namespace
