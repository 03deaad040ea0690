// The reconnect back-off on a driven clock: the nominal schedule, the jitter's bounds, one attempt in flight
// per server, the reset by a success, and a caller that asks all the time for a minute of failures.
#include "comm/QZReconnectBackoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace QZReconnectBackoff_test {
namespace {

const TGUID kServerA{0x5E5E0000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kServerB{0x5E5E0001, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

class ReconnectBackoffTest : public ::testing::Test {
  protected:
    // Shared with the back-off, so advancing it here moves the back-off's time without sleeping.
    // It must be declared before m_backoff, since members are initialised in order of declaration
    // and m_backoff takes it. The start at 5000 keeps time zero from being a special case.
    std::shared_ptr<TQZManualClock> m_clock = std::make_shared<TQZManualClock>(5000);
    TQZReconnectBackoff m_backoff{TQZReconnectBackoffOptions{}, m_clock};
};

} // namespace

TEST_F(ReconnectBackoffTest, NominalDelaysDoubleFromOneSecondToThirty) {
    // From the first failure on the delay is 1000 * 2^(n - 1), capped: the fifth gives 16000, the
    // sixth would give 32000 and is held at 30000. Zero and negative counts mean no wait, and 60
    // or 1000 failures must reach the cap without the doubling overflowing.
    const std::vector<std::pair<int32_t, int64_t>> rows = {{0, 0},      {1, 1000},  {2, 2000},    {3, 4000},
                                                           {4, 8000},   {5, 16000}, {6, 30000},   {7, 30000},
                                                           {60, 30000}, {-1, 0},    {1000, 30000}};
    for (const auto& [failures, delay] : rows)
        EXPECT_EQ(delay, m_backoff.NominalDelayMs(failures)) << failures;
}

TEST_F(ReconnectBackoffTest, OneAttemptInFlightAndNoneBeforeTheBackoffHasPassed) {
    ASSERT_TRUE(m_backoff.TryBegin(kServerA));
    EXPECT_FALSE(m_backoff.TryBegin(kServerA)) << "a second attempt while one is in flight";
    // -1 marks an attempt in flight and differs from 0, which means that an attempt may begin now.
    EXPECT_EQ(-1, m_backoff.DueInMs(kServerA));
    EXPECT_TRUE(m_backoff.TryBegin(kServerB)) << "servers are spaced each on their own";

    // Failed ends the attempt and returns the delay it chose, jitter included: 800 to 1000 for the
    // first failure. The clock has not moved, so DueInMs gives the same number.
    const int64_t delay = m_backoff.Failed(kServerA);
    EXPECT_GE(delay, 800);
    EXPECT_LE(delay, 1000);
    EXPECT_EQ(delay, m_backoff.DueInMs(kServerA));
    // One millisecond short is still refused; at exactly the delay the attempt is granted.
    m_clock->Advance(delay - 1);
    EXPECT_FALSE(m_backoff.TryBegin(kServerA));
    m_clock->Advance(1);
    ASSERT_TRUE(m_backoff.TryBegin(kServerA));
    const int64_t second = m_backoff.Failed(kServerA);
    EXPECT_GE(second, 1600);
    EXPECT_LE(second, 2000);
    EXPECT_EQ(2, m_backoff.FailureCount(kServerA));

    // A success forgets the failures: the next failure waits a second again.
    m_clock->Advance(second);
    ASSERT_TRUE(m_backoff.TryBegin(kServerA));
    // Succeeded also ends the attempt in flight, so the next TryBegin is granted without moving
    // the clock.
    m_backoff.Succeeded(kServerA);
    EXPECT_EQ(0, m_backoff.FailureCount(kServerA));
    EXPECT_EQ(0, m_backoff.DueInMs(kServerA));
    ASSERT_TRUE(m_backoff.TryBegin(kServerA));
    // Had the two failures been kept, this would be the third, with a wait of at least 3200.
    EXPECT_LE(m_backoff.Failed(kServerA), 1000);
}

TEST_F(ReconnectBackoffTest, AnotherAddressOfTheServerStartsWithoutTheBackoff) {
    ASSERT_TRUE(m_backoff.TryBegin(kServerA, "10.0.0.1:53540"));
    m_backoff.Failed(kServerA);
    EXPECT_FALSE(m_backoff.TryBegin(kServerA, "10.0.0.1:53540"));
    // The clock has not moved since the failure, so only the changed address can let this attempt
    // through.
    ASSERT_TRUE(m_backoff.TryBegin(kServerA, "203.0.113.5:53540")) << "the external address";
    m_backoff.Failed(kServerA);
    // The count is 1 and not 2: the new address begins its own run of failures, and its back-off
    // then holds as usual.
    EXPECT_EQ(1, m_backoff.FailureCount(kServerA));
    EXPECT_FALSE(m_backoff.TryBegin(kServerA, "203.0.113.5:53540"));
}

TEST_F(ReconnectBackoffTest, JitterShortensEachDelayByAtMostAFifthAndVaries) {
    std::vector<int64_t> firsts;
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        TQZReconnectBackoff backoff({}, m_clock);
        // A fixed seed makes the jitter repeatable, so a failing seed named in the message can be
        // run again.
        backoff.Seed(seed);
        for (int32_t failures = 1; failures <= 7; ++failures) {
            ASSERT_TRUE(backoff.TryBegin(kServerA));
            const int64_t delay = backoff.Failed(kServerA);
            const int64_t nominal = backoff.NominalDelayMs(failures);
            EXPECT_GE(delay, nominal * 8 / 10) << "seed " << seed << ", failure " << failures;
            EXPECT_LE(delay, nominal) << "seed " << seed << ", failure " << failures;
            if (failures == 1) firsts.push_back(delay);
            // Moving by exactly the returned delay makes the next TryBegin succeed. The clock is
            // shared by all the seeds and never set back, which is harmless because each back-off
            // counts from its own failures.
            m_clock->Advance(delay);
        }
    }
    std::sort(firsts.begin(), firsts.end());
    // The first delays lie between 800 and 1000, so the spread can be 200 at most; more than half
    // of that is asked for.
    EXPECT_GT(firsts.back() - firsts.front(), 100) << "the jitter spreads the clients of one server";
    // Without jitter the schedule is the nominal one.
    TQZReconnectBackoff plain({1000, 30000, 0.0}, m_clock);
    ASSERT_TRUE(plain.TryBegin(kServerA));
    EXPECT_EQ(1000, plain.Failed(kServerA));
}

TEST_F(ReconnectBackoffTest, ACallerAskingAllTheTimeForAMinuteOfFailuresFollowsTheSchedule) {
    m_backoff.Seed(7);
    // Asks every 10 ms of clock time; every attempt fails.
    std::vector<int64_t> attempts;
    const int64_t start = m_clock->NowMs();
    for (int64_t t = 0; t <= 60000; t += 10) {
        if (m_backoff.TryBegin(kServerA)) {
            attempts.push_back(m_clock->NowMs() - start);
            m_backoff.Failed(kServerA);
        }
        m_clock->Advance(10);
    }
    // 0, then about 1, 3, 7, 15, 31 and 61 s: six or seven attempts in the minute, never more.
    ASSERT_GE(attempts.size(), 6u);
    // With full jitter the seventh attempt comes at 0.8 * 61 = 48.8 s, inside the minute, and
    // without jitter at 61 s, outside it. An eighth could not come before 0.8 * 91 = 72.8 s.
    ASSERT_LE(attempts.size(), 7u);
    EXPECT_EQ(0, attempts[0]);
    for (size_t i = 1; i < attempts.size(); ++i) {
        const int64_t gap = attempts[i] - attempts[i - 1];
        // Attempt i follows the i-th failure, so the index serves as the failure count.
        const int64_t nominal = m_backoff.NominalDelayMs(int32_t(i));
        EXPECT_GE(gap, nominal * 8 / 10) << "attempt " << i;
        // The caller asks only every 10 ms, so an attempt can begin up to one step after it is
        // due.
        EXPECT_LE(gap, nominal + 10) << "attempt " << i;
    }
}

} // namespace QZReconnectBackoff_test
