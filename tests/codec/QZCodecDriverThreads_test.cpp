// Host threads open, compress and close at once (also run under ThreadSanitizer: see codec/README.md).
#include "codec/QZCodecDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "foundation/QZCrypto.h"
#include "tests/codec/CodecDriverFixture.h"

namespace QZCodecDriverThreads_test {
namespace {

// Six threads each go through fifteen rounds of opening their own instance, agreeing on the
// format, compressing four frames and closing, 360 frames in all. What each frame must look like
// is worked out beforehand on the test's thread, and the workers only read those tables. Every
// mismatch goes into one atomic counter, which is checked after all threads have been joined.
TEST_F(CodecDriverTest, HostThreadsOpenCompressAndCloseAtOnce) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 15;
    constexpr int kFrames = 4;
    // The expected stored frame of each thread's record, worked once on this thread.
    std::vector<std::vector<uint8_t>> records(kThreads), expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Length and fill differ by thread, from 500 bytes of 1 for the first to 685 bytes of 6
        // for the last, so data mixed up between threads shows in the size or the bytes.
        records[t].assign(size_t(500 + t * 37), uint8_t(t + 1));
        expected[t] = records[t];
        ApplyFrameCipher(expected[t].data(), expected[t].size());
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::vector<uint8_t>& record = records[size_t(t)];
            // The input is an 8-byte head, the record's length at 0 and its flags at 4, followed
            // by the record: 508 bytes for the first thread.
            std::vector<uint8_t> chunk(8 + record.size());
            const uint32_t length = uint32_t(record.size());
            const uint32_t flags = 16;
            std::memcpy(chunk.data(), &length, 4);
            std::memcpy(chunk.data() + 4, &flags, 4);
            std::memcpy(chunk.data() + 8, record.data(), record.size());
            for (int round = 0; round < kRounds; ++round) {
                const uintptr_t id = OpenInstance();
                // Ids 0 and 1 do not count as an opened instance; the round is noted as failed and
                // has nothing to close.
                if (id <= 1) {
                    ++failures;
                    continue;
                }
                BITMAPINFOHEADER input{};
                input.biWidth = 64;
                input.biHeight = 48;
                input.biBitCount = 32;
                BITMAPINFOHEADER output{};
                if (Send(id, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&input),
                         reinterpret_cast<intptr_t>(&output)) != 0 ||
                    Send(id, ICM_COMPRESS_BEGIN, reinterpret_cast<intptr_t>(&input),
                         reinterpret_cast<intptr_t>(&output)) != 0)
                    ++failures;
                for (int frame = 0; frame < kFrames; ++frame) {
                    std::vector<uint8_t> stored(4096, 0);
                    input.biSizeImage = uint32_t(chunk.size());
                    // The field works both ways: it goes in as the buffer's 4096 bytes and comes
                    // back as the stored length, so it is set again for every frame.
                    output.biSizeImage = uint32_t(stored.size());
                    // Starting from zero proves that the 16 checked below was written by the
                    // driver from the chunk's head.
                    uint32_t indexFlags = 0;
                    ICCOMPRESS params;
                    params.lpbiInput = &input;
                    params.lpInput = chunk.data();
                    params.lpbiOutput = &output;
                    params.lpOutput = stored.data();
                    params.lpdwFlags = &indexFlags;
                    if (Send(id, ICM_COMPRESS, reinterpret_cast<intptr_t>(&params)) != 0 ||
                        output.biSizeImage != length || indexFlags != 16 ||
                        std::memcmp(stored.data(), expected[size_t(t)].data(), length) != 0)
                        ++failures;
                }
                if (Send(id, ICM_COMPRESS_END) != 0 || Send(id, DRV_CLOSE) != 1) ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // All 90 instances, six threads times fifteen rounds, must be gone once the threads have
    // ended.
    EXPECT_EQ(GetInstanceMgr()->InstanceCount(), 0);
    EXPECT_EQ(m_debug.Count("Exception In DriverProc"), 0);
}

} // namespace

} // namespace QZCodecDriverThreads_test
