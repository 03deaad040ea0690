// Kept apart from the main (QZTestMain.cpp): a test program with a main of its own links this and not that.
#include "tests/main/QZTestMain.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/main/QZTestScreen.h"

namespace qz::test {

// Asked for from static initializers of other units: made on first use.
TRequestedRunner& RequestedRunner() {
    static TRequestedRunner requested;
    return requested;
}

namespace {

// Every rank asked for (bit 1 << rank).
unsigned& RequestedRanks() {
    static unsigned ranks = 0;
    return ranks;
}

std::string& ScreenFile() {
    static std::string file;
    return file;
}

// A suite whose SetUpTestSuite failed runs none of its tests: GoogleTest reports each of them skipped, and a
// run of one test (CTest's, which reads "[  SKIPPED ]" as a skip) would pass for a test that never ran. Each
// such test fails here instead, naming the reason, so the program fails and every one of them shows.
class TSuiteSetUpCheck : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo& test) override {
        const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (!suite || !suite->ad_hoc_test_result().Failed()) return;
        ADD_FAILURE_AT(test.file(), test.line())
            << test.test_suite_name() << "." << test.name() << " did not run: SetUpTestSuite of "
            << test.test_suite_name() << " failed (see above)";
    }
};

} // namespace

bool RequestTestRunner(int rank, TestRunner runner) {
    RequestedRanks() |= 1u << rank;
    TRequestedRunner& requested = RequestedRunner();
    if (rank > requested.Rank) {
        requested.Rank = rank;
        requested.Runner = runner;
    }
    return true;
}

void PrepareOffscreenTestScreen() {
    if (RequestedRunner().Rank <= kGLTestApp || !(RequestedRanks() & (1u << kGLTestApp))) return;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform) != "offscreen") return;
    ScreenFile() =
        (std::filesystem::temp_directory_path() / ("qz-test-screen-" + std::to_string(getpid()) + ".json"))
            .string();
    std::ofstream(ScreenFile())
        << R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1280, "height": 1024, )"
           R"("dpi": 96, "dpr": 1}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + ScreenFile()).c_str(), 1);
}

void EndOffscreenTestScreen() {
    if (ScreenFile().empty()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::error_code error;
    std::filesystem::remove(ScreenFile(), error);
    ScreenFile().clear();
}

int RunAllTests(int& argc, char** argv) {
    EndOffscreenTestScreen();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TSuiteSetUpCheck);
    return RUN_ALL_TESTS();
}

} // namespace qz::test
