// The compressor through DriverProc: formats, sizes, the stored frame and its bounds.
#include "codec/QZCompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "foundation/QZCrypto.h"
#include "tests/codec/CodecDriverFixture.h"

namespace QZCompress_test {
namespace {

// Drives the compressor through driver messages alone. The fixture opens an instance, lets the
// driver fill the output format for a 16 x 8 picture of 32 bits and begins compression; a test
// then sends ICM_COMPRESS or a format message, and teardown ends and closes the instance. An input
// chunk is an 8-byte header, length then flags, followed by the record. Compress puts marker
// values in the output fields and buffer before sending, so a test can tell what the driver wrote
// from what it left alone. Decipher works out the expected bytes from the key file without asking
// the driver.
std::vector<uint8_t> Chunk(const std::vector<uint8_t>& record, uint32_t flags, uint32_t length) {
    std::vector<uint8_t> chunk(8);
    // The length is the caller's claim, not record.size(), which lets the refusal tests announce
    // more bytes than the chunk holds.
    std::memcpy(chunk.data(), &length, 4);
    std::memcpy(chunk.data() + 4, &flags, 4);
    chunk.insert(chunk.end(), record.begin(), record.end());
    return chunk;
}

// A repeatable pattern: Record(300, 3) starts 3, 10, 17. The step 7 is odd, so the byte values
// repeat only after 256 bytes, and a copy shifted by a few bytes would not compare equal.
std::vector<uint8_t> Record(size_t size, uint8_t seed) {
    std::vector<uint8_t> record(size);
    for (size_t i = 0; i < size; ++i)
        record[i] = uint8_t(seed + i * 7);
    return record;
}

// The frame cipher worked by hand: a generator keyed with the key file's 20 bytes, XOR-ed from its start.
std::vector<uint8_t> Decipher(std::vector<uint8_t> bytes) {
    std::ifstream file(GetFrameKeyFolder() + "/" + kFrameKeyFileName, std::ios::binary);
    std::vector<uint8_t> key(20);
    file.read(reinterpret_cast<char*>(key.data()), 20);
    TQZSober128 cipher(key);
    // Starting a new generator per call means that Decipher is right only for bytes that begin a
    // frame.
    if (!bytes.empty()) cipher.Read(bytes.data(), bytes.size());
    return bytes;
}

class CompressTest : public CodecDriverTest {
  protected:
    void SetUp() override {
        CodecDriverTest::SetUp();
        m_id = OpenInstance();
        // Ids 0 and 1 do not count as an opened instance. A failed ASSERT here skips the test
        // body, but TearDown still runs.
        ASSERT_GT(m_id, 1u);
        m_input.biSize = 40;
        m_input.biWidth = 16;
        m_input.biHeight = 8;
        m_input.biPlanes = 1;
        m_input.biBitCount = 32;
        // GET_FORMAT has to come before BEGIN, because it fills the m_output that BEGIN and later
        // Compress calls pass on.
        ASSERT_EQ(Send(m_id, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&m_input),
                       reinterpret_cast<intptr_t>(&m_output)),
                  0);
        ASSERT_EQ(Send(m_id, ICM_COMPRESS_BEGIN, reinterpret_cast<intptr_t>(&m_input),
                       reinterpret_cast<intptr_t>(&m_output)),
                  0);
    }
    void TearDown() override {
        // The instance is ended and closed before the base fixture is torn down, in the reverse
        // order of SetUp.
        EXPECT_EQ(Send(m_id, ICM_COMPRESS_END), 0);
        EXPECT_EQ(Send(m_id, DRV_CLOSE), 1);
        CodecDriverTest::TearDown();
    }

    // Compresses a chunk into a buffer of Capacity bytes prefilled with 0xEE, telling the driver
    // OutputSize as the output's size.
    intptr_t Compress(const std::vector<uint8_t>& chunk, uint32_t inputLength, uint32_t outputSize,
                      size_t capacity = 4096) {
        m_stored.assign(capacity, 0xEE);
        BITMAPINFOHEADER input = m_input;
        // For the input, biSizeImage carries the number of chunk bytes the driver may read; it is
        // set apart from chunk.size() so that a test can understate it.
        input.biSizeImage = inputLength;
        m_outFormat = m_output;
        // A wrong bit count on purpose: the tests expect 32 afterwards, which shows that the
        // driver writes the output format again on each frame.
        m_outFormat.biBitCount = 7;
        m_outFormat.biSizeImage = outputSize;
        // The chunk id and flags start as values no test expects from a successful call, so an
        // untouched field shows up.
        m_chunkId = 0xAAAA;
        m_flags = 0xBBBB;
        ICCOMPRESS params;
        params.lpbiInput = &input;
        params.lpInput = chunk.data();
        params.lpbiOutput = &m_outFormat;
        params.lpOutput = m_stored.data();
        params.lpckid = &m_chunkId;
        params.lpdwFlags = &m_flags;
        return Send(m_id, ICM_COMPRESS, reinterpret_cast<intptr_t>(&params), sizeof params);
    }

    uintptr_t m_id = 0;
    BITMAPINFOHEADER m_input{};
    BITMAPINFOHEADER m_output{};
    // Copied afresh from m_output for each Compress call, so one frame's results cannot pass for
    // the next one's.
    BITMAPINFOHEADER m_outFormat{};
    std::vector<uint8_t> m_stored;
    uint32_t m_chunkId = 0;
    uint32_t m_flags = 0;
};

TEST_F(CompressTest, TheStoredFrameIsTheRecordEncipheredAndTheIndexFlagTheKeyFrameFlag) {
    const std::vector<uint8_t> record = Record(300, 3);
    struct Row {
        uint32_t Flags, IndexFlags;
    };
    // Only a flags word equal to 16 counts as a key frame. 17 and 0x10000010 contain that bit as
    // well and still expect 0, so a plain bit test in the driver would fail here.
    for (const Row row : {Row{16, 16}, Row{0, 0}, Row{17, 0}, Row{1, 0}, Row{0x10000010, 0}}) {
        const auto chunk = Chunk(record, row.Flags, 300);
        ASSERT_EQ(Compress(chunk, uint32_t(chunk.size()), 4096), 0) << row.Flags;
        EXPECT_EQ(m_flags, row.IndexFlags) << row.Flags;
        EXPECT_EQ(m_chunkId, uint32_t(aviTWOCC('q', 'z')));
        EXPECT_EQ(m_outFormat.biSizeImage, 300u);
        EXPECT_EQ(m_outFormat.biBitCount, 32);
        EXPECT_EQ(m_outFormat.biCompression, mmioFOURCC('Q', 'R', 'V', '1'));
        // L is 300 here, so the stored frame is exactly the first 300 bytes of the 4096 and index
        // 300 is the first byte that must keep its fill.
        const std::vector<uint8_t> stored(m_stored.begin(), m_stored.begin() + 300);
        EXPECT_NE(stored, record) << "enciphered";
        EXPECT_EQ(Decipher(stored), record) << "the same operation gives the record back";
        EXPECT_EQ(m_stored[300], 0xEE) << "nothing written past L";
    }
}

TEST_F(CompressTest, EveryFrameRestartsTheKeyStream) {
    // Two frames with the same record give the same stored bytes; a longer record starts with them.
    const auto chunk = Chunk(Record(64, 9), 16, 64);
    ASSERT_EQ(Compress(chunk, uint32_t(chunk.size()), 4096), 0);
    const std::vector<uint8_t> first(m_stored.begin(), m_stored.begin() + 64);
    ASSERT_EQ(Compress(chunk, uint32_t(chunk.size()), 4096), 0);
    EXPECT_EQ(std::vector<uint8_t>(m_stored.begin(), m_stored.begin() + 64), first);
    std::vector<uint8_t> longer = Record(64, 9);
    // The first 64 bytes stay those of the short record and 36 bytes of 0x55 follow. With a key
    // stream that depends on position alone, the first 64 stored bytes must match too.
    longer.resize(100, 0x55);
    const auto longChunk = Chunk(longer, 16, 100);
    ASSERT_EQ(Compress(longChunk, uint32_t(longChunk.size()), 4096), 0);
    EXPECT_EQ(std::vector<uint8_t>(m_stored.begin(), m_stored.begin() + 64), first);
}

TEST_F(CompressTest, AnEmptyRecordWritesNothing) {
    const auto chunk = Chunk({}, 16, 0);
    // Eight bytes are the header alone, the shortest input that is accepted. The call succeeds
    // with size 0 and still reports the key frame flag.
    ASSERT_EQ(Compress(chunk, 8, 4096), 0);
    EXPECT_EQ(m_outFormat.biSizeImage, 0u);
    EXPECT_EQ(m_flags, 16u);
    EXPECT_EQ(m_stored, std::vector<uint8_t>(4096, 0xEE));
}

TEST_F(CompressTest, ARecordLengthBeyondTheInputOrTheOutputIsRefusedAndNothingCopied) {
    const std::vector<uint8_t> record = Record(200, 1);
    const uint32_t announced = 16 * 8 * 4; // 512
    struct Row {
        const char* Name;
        uint32_t Length, InputLength, OutputSize;
        intptr_t Expected;
    };
    // The first row needs 200 + 8 = 208 bytes and has 207. In the second, 0xFFFFFFFC + 8 wraps to
    // 4 in 32 bits, which would pass a check against 208, so the sum must not be formed that way.
    // The accepted rows sit exactly on the limits.
    const Row rows[] = {
        {"L + 8 one past the input", 200, 207, 4096, -1},
        {"L far past the input (wraps in 32 bits)", 0xFFFFFFFC, 208, 4096, -1},
        {"input shorter than the header", 0, 7, 4096, -1},
        {"L one past the output's size", 200, 208, 199, -1},
        {"L exactly the output's size", 200, 208, 200, 0},
        {"L exactly the input", 200, 208, 4096, 0},
        {"no output size: the announced one holds", 200, 208, 0, 0},
    };
    for (const Row& row : rows) {
        // The chunk really holds 208 bytes in every row; just the lengths told to the driver
        // change.
        const auto chunk = Chunk(record, 16, row.Length);
        EXPECT_EQ(Compress(chunk, row.InputLength, row.OutputSize), row.Expected) << row.Name;
        // A refusal must come before any output is touched: buffer, index flags and output size
        // all keep what Compress put there.
        if (row.Expected != 0) {
            EXPECT_EQ(m_stored, std::vector<uint8_t>(4096, 0xEE)) << row.Name;
            EXPECT_EQ(m_flags, 0xBBBBu) << row.Name;
            EXPECT_EQ(m_outFormat.biSizeImage, row.OutputSize) << row.Name;
        }
    }
    // Without an output size, a record larger than the announced picture size is refused.
    const std::vector<uint8_t> large = Record(announced + 1, 2);
    // 513 bytes against the announced 512. The output size is passed as 0, so the announced
    // picture size is the limit that applies.
    const auto chunk = Chunk(large, 16, announced + 1);
    EXPECT_EQ(Compress(chunk, uint32_t(chunk.size()), 0), -1);
    EXPECT_EQ(m_stored, std::vector<uint8_t>(4096, 0xEE));
    // Missing records or buffers.
    ICCOMPRESS params;
    EXPECT_EQ(Send(m_id, ICM_COMPRESS, reinterpret_cast<intptr_t>(&params)), -1);
    EXPECT_EQ(Send(m_id, ICM_COMPRESS, 0), -1);
    // Both kinds of failure answer -1. The debug text tells them apart: it appears when an
    // exception reached DriverProc, not when a check turned the call down.
    EXPECT_EQ(m_debug.Count("Exception In DriverProc"), 0) << "refused, not failed";
}

TEST_F(CompressTest, ACipherFailureAnswersMinusOneAndLeavesNoPlainRecord) {
    TQZScopedFrameKey refused({}); // the generator refuses an empty key: "Error with Sober"
    const auto chunk = Chunk(Record(50, 4), 16, 50);
    EXPECT_EQ(Compress(chunk, uint32_t(chunk.size()), 4096), -1);
    EXPECT_EQ(m_debug.Count("Exception In DriverProc"), 1);
    // Zeros, neither the 0xEE fill nor the record: the 50 bytes were written to and then wiped
    // when the cipher threw.
    EXPECT_EQ(std::vector<uint8_t>(m_stored.begin(), m_stored.begin() + 50), std::vector<uint8_t>(50, 0));
    ReleaseFrameKey(); // no key at all
    EXPECT_EQ(Compress(chunk, uint32_t(chunk.size()), 4096), -1);
    EXPECT_EQ(m_debug.Count("Exception In DriverProc"), 2);
}

TEST_F(CompressTest, FormatSizeAndQueryFollowTheInputFormat) {
    // Without an output pointer the message answers the byte size of the format instead of filling
    // one in.
    EXPECT_EQ(Send(m_id, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&m_input), 0), 44);
    struct Row {
        int32_t Width, Height;
        uint16_t BitCount;
        uint32_t Size;
    };
    // Sizes are width x |height| x bytes per pixel: 320 x 240 x 3 = 230400, and a height of -240
    // counts as 240. 100000 x 100000 x 4 exceeds the signed 32-bit range and is held at
    // 0x7FFFFFFF. Four bits give 0 rather than 7 x 3 x 4 / 8 = 10, which fits a count of whole
    // bytes.
    for (const Row row : {Row{320, 240, 24, 230400}, Row{320, -240, 32, 307200}, Row{0, 240, 32, 0},
                          Row{100000, 100000, 32, 0x7FFFFFFF}, Row{7, 3, 4, 0}}) {
        BITMAPINFOHEADER input{};
        input.biSize = 40;
        input.biWidth = row.Width;
        input.biHeight = row.Height;
        input.biPlanes = 1;
        input.biBitCount = row.BitCount;
        input.biXPelsPerMeter = 77;
        BITMAPINFOHEADER output{};
        // Filling the output with 0xCC first means that a field the driver forgot cannot pass by
        // being zero.
        std::memset(static_cast<void*>(&output), 0xCC, sizeof output);
        ASSERT_EQ(Send(m_id, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&input),
                       reinterpret_cast<intptr_t>(&output)),
                  0);
        EXPECT_EQ(output.biWidth, row.Width);
        EXPECT_EQ(output.biHeight, row.Height);
        EXPECT_EQ(output.biXPelsPerMeter, 77);
        // The output is announced with 32 bits whatever the input has, while biSizeImage follows
        // the input's own bit count.
        EXPECT_EQ(output.biBitCount, 32);
        EXPECT_EQ(output.biCompression, mmioFOURCC('Q', 'R', 'V', '1'));
        EXPECT_EQ(output.biSizeImage, row.Size) << row.Width << "x" << row.Height;
        EXPECT_EQ(Send(m_id, ICM_COMPRESS_GET_SIZE, reinterpret_cast<intptr_t>(&input), 0),
                  intptr_t(row.Size));
    }
    BITMAPINFOHEADER output{};
    EXPECT_EQ(Send(m_id, ICM_COMPRESS_GET_FORMAT, 0, reinterpret_cast<intptr_t>(&output)), -2)
        << "no input format";

    BITMAPINFOHEADER rgb = m_input;
    BITMAPINFOHEADER qrv1 = m_input;
    qrv1.biCompression = mmioFOURCC('Q', 'R', 'V', '1');
    BITMAPINFOHEADER palette{};
    palette.biBitCount = 8;
    // QUERY asks whether the input is already in the QRV1 format, so the plain format that BEGIN
    // accepted in SetUp is answered with -2.
    EXPECT_EQ(Send(m_id, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(&rgb), 0), -2);
    EXPECT_EQ(Send(m_id, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(&qrv1), 0), 0);
    EXPECT_EQ(Send(m_id, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(&qrv1),
                   reinterpret_cast<intptr_t>(&palette)),
              0)
        << "the output format is not looked at";
    EXPECT_EQ(Send(m_id, ICM_COMPRESS_QUERY, 0, reinterpret_cast<intptr_t>(&qrv1)), -2);
}

} // namespace

} // namespace QZCompress_test
