// A program whose one suite fails its SetUpTestSuite, run by tests/main/check-setup-failure.sh: the test main
// must fail the program and report the suite's tests failed, none of them skipped.
#include <gtest/gtest.h>

namespace {

class SetUpFails : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { FAIL() << "the probe's set-up fails"; }
};

TEST_F(SetUpFails, First) {
    ADD_FAILURE() << "ran although the set-up failed";
}
TEST_F(SetUpFails, Second) {
    ADD_FAILURE() << "ran although the set-up failed";
}

TEST(SetUpFine, Runs) {
    SUCCEED();
}

} // namespace
