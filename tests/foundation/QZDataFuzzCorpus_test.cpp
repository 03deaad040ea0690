// Replays the fuzzer's seed corpus (tests/foundation/data/qzdata_corpus) as a regression test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/foundation/QZDataFuzzTarget.h"

namespace QZDataFuzzCorpus_test {
// Feeds each file in the corpus folder to QZDataFuzzOne, which aborts the process on a violation;
// the final count keeps an empty folder from passing.
TEST(QZDataFuzzCorpus, EverySeedRunsClean) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QZ_TEST_DATA_DIR "/qzdata_corpus")) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this line from being parsed as a function declaration.
        TBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        QZDataFuzzOne(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

} // namespace QZDataFuzzCorpus_test
