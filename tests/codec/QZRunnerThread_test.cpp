// The runner thread's blocking task queue, without the driver's start step.
#include "codec/QZRunnerThread.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "foundation/QZBaseException.h"

namespace QZRunnerThread_test {
namespace {

// Checks that SendTask blocks its caller until the task has run on the runner's own thread, then
// returns the result or rethrows the exception. A send from inside a task runs in place, eight
// sending threads get their own results back, and after Shutdown a send throws and PostStart
// answers false.
TEST(RunnerThread, ASentTaskRunsOnTheRunnerAndItsResultOrExceptionComesBack) {
    auto runner = CreateThread<TQZRunnerThread>();
    EXPECT_EQ(runner->Name(), "Test");
    EXPECT_FALSE(runner->IsRunnerThread());
    std::thread::id ranOn;
    EXPECT_EQ(runner->SendTask([&] {
        ranOn = std::this_thread::get_id();
        return intptr_t(42);
    }),
              42);
    // Reading ranOn needs no lock, because SendTask returns after the task has finished.
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_THROW(runner->SendTask([]() -> intptr_t { throw std::out_of_range("no such instance"); }),
                 std::out_of_range);
    // A task that sends again runs the inner task at once instead of waiting for itself.
    EXPECT_EQ(runner->SendTask([&] {
        return runner->SendTask([&] { return intptr_t(runner->IsRunnerThread() ? 7 : -7); });
    }),
              7);
}

TEST(RunnerThread, SendersOfManyThreadsWaitEachForTheirOwnTask) {
    auto runner = CreateThread<TQZRunnerThread>();
    std::vector<std::future<intptr_t>> results;
    for (int i = 0; i < 8; ++i)
        results.push_back(std::async(std::launch::async, [&, i] {
            intptr_t sum = 0;
            for (int j = 0; j < 50; ++j)
                sum += runner->SendTask([i, j] { return intptr_t(i * 1000 + j); });
            return sum;
        }));
    // Thread i adds i * 1000 + j for j from 0 to 49, which is i * 50000 + 1225; thread 3 must get
    // 151225. A result handed to the wrong sender changes two sums.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(results[size_t(i)].get(), intptr_t(i * 1000 * 50 + 49 * 50 / 2)) << i;
}

TEST(RunnerThread, AStoppedRunnerTakesNoMoreWork) {
    auto runner = CreateThread<TQZRunnerThread>();
    runner->Shutdown();
    EXPECT_THROW(runner->SendTask([] { return intptr_t(1); }), Exception);
    EXPECT_FALSE(runner->PostStart());
}

} // namespace

} // namespace QZRunnerThread_test
