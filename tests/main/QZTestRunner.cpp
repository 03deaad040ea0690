// Kept apart from the main (QZTestMain.cpp): a test program with a main of its own links this and not that.
#include "tests/main/QZTestMain.h"

#include <gtest/gtest.h>

namespace qz::test {

// Asked for from static initializers of other units: made on first use.
TRequestedRunner& RequestedRunner() {
    static TRequestedRunner requested;
    return requested;
}

bool RequestTestRunner(int rank, TestRunner runner) {
    TRequestedRunner& requested = RequestedRunner();
    if (rank > requested.Rank) {
        requested.Rank = rank;
        requested.Runner = runner;
    }
    return true;
}

int RunAllTests(int& argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace qz::test
