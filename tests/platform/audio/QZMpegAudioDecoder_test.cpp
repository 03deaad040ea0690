// FFmpeg's MPEG audio decoder behind the real wave-out device: the checked-in MP3 (an 880 Hz tone, 64 kbit/s
// mono at 44100 Hz, about half a second) decodes to that tone, however its bytes are cut.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/QZMpegAudioDecoder.h"

namespace QZMpegAudioDecoder_test {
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

// Bytes whose last one is followed by a page that cannot be read: a read past them stops the program
// (the fault AddressSanitizer reports as a heap over-read, shown here without it).
class TGuardedBytes {
  public:
    explicit TGuardedBytes(const std::vector<uint8_t>& bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        m_length = (bytes.size() + page - 1) / page * page + page;
        void* map = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::bad_alloc();
        m_map = static_cast<uint8_t*>(map);
        mprotect(m_map + m_length - page, page, PROT_NONE);
        m_data = m_map + m_length - page - bytes.size();
        std::memcpy(m_data, bytes.data(), bytes.size());
    }
    ~TGuardedBytes() { munmap(m_map, m_length); }
    TGuardedBytes(const TGuardedBytes&) = delete;
    TGuardedBytes& operator=(const TGuardedBytes&) = delete;
    const uint8_t* Data() const { return m_data; }

  private:
    uint8_t* m_map = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_length = 0;
};

TEST(QZMpegAudioDecoder, NeverReadsPastTheCallersBytes) {
    const std::vector<uint8_t> mp3 = ReadFixture("short.mp3");
    ASSERT_FALSE(mp3.empty());
    TQZMpegAudioDecoder plain;
    const std::vector<int16_t> expected = DecodeInPieces(mp3, mp3.size(), plain);
    ASSERT_FALSE(expected.empty());

    // The whole stream at once (its last frame handed on from inside the caller's bytes), and the stream
    // ending inside a frame header, each right before the unreadable page.
    const TGuardedBytes guarded(mp3);
    TQZMpegAudioDecoder whole;
    std::vector<int16_t> pcm;
    whole.Decode(guarded.Data(), mp3.size(), pcm);
    whole.Flush(pcm);
    EXPECT_EQ(pcm, expected);

    // Cut anywhere in the last two frames, and with a byte of the last frames' side information
    // damaged (a main-data pointer that reaches back or on past the bytes there are).
    std::vector<std::vector<uint8_t>> variants;
    for (size_t cut = 1; cut < 420; cut += 3)
        variants.emplace_back(mp3.begin(), mp3.end() - long(cut));
    for (size_t at = mp3.size() - 420; at < mp3.size(); at += 5)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            variants.push_back(mp3);
            variants.back()[at] ^= flip;
        }
    for (const std::vector<uint8_t>& head : variants) {
        const size_t cut = mp3.size() - head.size();
        const TGuardedBytes guardedHead(head);
        TQZMpegAudioDecoder decoder;
        std::vector<int16_t> out;
        decoder.Decode(guardedHead.Data(), head.size(), out);
        decoder.Flush(out);
        EXPECT_LE(out.size(), expected.size()) << "cut " << cut;
    }
}

} // namespace

} // namespace QZMpegAudioDecoder_test
