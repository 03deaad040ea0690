#pragma once
// The replay of a fuzz target library in a test program (FuzzCorpus_test.cpp for the client's targets,
// codec/FuzzCorpus_test.cpp for the codec driver's): every target named by QZ_FUZZ_TARGET_NAMES runs over
// the seeds its writers make (Seeds(), defined by the program before it includes this), over those seeds cut
// short and with bits flipped, and over its checked-in corpus data/<target>/. With
// QZ_WRITE_FUZZ_SEEDS=<folder> the seeds are also written there, one folder per target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/foundation/DebugLogCapture.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<std::string> TargetNames() {
    std::vector<std::string> names;
    std::stringstream list(QZ_FUZZ_TARGET_NAMES);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

class FuzzCorpus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { FuzzInitOnce(); }
    static void TearDownTestSuite() { FuzzRelease(); }
    DebugLogCapture m_log; // the code under test logs every refusal
};

TEST_F(FuzzCorpus, EveryTargetIsBuiltAndHasSeedsAndACorpus) {
    const auto seeds = Seeds();
    for (const std::string& name : TargetNames()) {
        EXPECT_NE(FindFuzzTarget(name), nullptr) << name;
        EXPECT_TRUE(seeds.count(name) && !seeds.at(name).empty()) << name;
        EXPECT_TRUE(fs::is_directory(fs::path(QZ_TEST_DATA_DIR) / name)) << name;
    }
    EXPECT_EQ(FuzzTargets().size(), TargetNames().size());
}

TEST_F(FuzzCorpus, SeedsFromTheWritersAndTheirMutationsRunClean) {
    const char* writeTo = std::getenv("QZ_WRITE_FUZZ_SEEDS");
    for (const auto& [name, inputs] : Seeds()) {
        const TQZFuzzBody body = FindFuzzTarget(name);
        ASSERT_NE(body, nullptr) << name;
        for (size_t n = 0; n < inputs.size(); ++n) {
            const Bytes& seed = inputs[n];
            SCOPED_TRACE(name + " seed " + std::to_string(n));
            body(seed.data(), seed.size());
            // Cut short at every eighth of its length, and with single bits flipped across it.
            for (size_t cut = 0; cut < 8; ++cut) {
                const Bytes head(seed.begin(), seed.begin() + long(seed.size() * cut / 8));
                body(head.data(), head.size());
            }
            for (size_t at = 0; at < seed.size(); at += 1 + seed.size() / 48) {
                Bytes flipped = seed;
                flipped[at] ^= uint8_t(1u << (at % 8));
                body(flipped.data(), flipped.size());
            }
            if (writeTo) {
                fs::create_directories(fs::path(writeTo) / name);
                std::ofstream(fs::path(writeTo) / name / ("seed" + std::to_string(n)), std::ios::binary)
                    .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
            }
        }
    }
}

TEST_F(FuzzCorpus, CheckedInCorporaRunClean) {
    int inputs = 0;
    for (const std::string& name : TargetNames()) {
        const TQZFuzzBody body = FindFuzzTarget(name);
        ASSERT_NE(body, nullptr) << name;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(QZ_TEST_DATA_DIR) / name, ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            body(bytes.data(), bytes.size());
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}

} // namespace
