#include "foundation/qt/QZQueuedCall.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/main/QZTestApp.h"
#include "tests/support/QZTestWait.h"

namespace QZQueuedCall_test {
namespace {

using namespace std::chrono_literals;

// Serves the main thread's events until the future is ready (or a generous bound runs out).
template <class T> bool ServeUntil(std::future<T>& done) {
    return qztest::WaitServing([&] { return done.wait_for(0s) == std::future_status::ready; });
}

// Plain (not atomic) data written on both sides: the thread checker sees whether the calls order them.
TEST(QueuedCall, SendRunsOnTheReceiversThreadAndPostsRunThereInOrder) {
    QObject receiver;
    int before = 0, after = 0;
    std::vector<int> posted;
    bool onReceiverThread = false;
    auto done = std::async(std::launch::async, [&] {
        before = 7;
        QZQueuedCall::Send(&receiver, [&] {
            onReceiverThread = QThread::currentThread() == receiver.thread();
            after = before + 1;
        });
        const int seen = after;
        for (int i = 0; i < 3; ++i)
            QZQueuedCall::Post(&receiver, [&posted, i] { posted.push_back(i); });
        QZQueuedCall::Send(&receiver, [] {}); // behind the posts
        return seen;
    });
    ASSERT_TRUE(ServeUntil(done));
    EXPECT_EQ(done.get(), 8);
    EXPECT_TRUE(onReceiverThread);
    EXPECT_EQ(posted, (std::vector<int>{0, 1, 2}));
}

// Several threads post at once while the receiver serves: Qt's event list grows, moves its entries and drops
// the served ones under Qt's own lock, which the thread checker cannot see; the calls' own lock orders what
// each poster wrote, so the checker has nothing to report, and each poster's calls run in its order.
TEST(QueuedCall, PostsFromSeveralThreadsWhileTheReceiverServesRunInEachPostersOrder) {
    constexpr int kPosters = 3;
    constexpr int kPosts = 2000;
    QObject receiver;
    std::vector<std::vector<int>> runs(kPosters);
    std::vector<std::future<void>> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.push_back(std::async(std::launch::async, [&receiver, &runs, p] {
            for (int i = 0; i < kPosts; ++i)
                QZQueuedCall::Post(&receiver, [&runs, p, i] { runs[p].push_back(i); });
            QZQueuedCall::Send(&receiver, [] {}); // behind this poster's posts
        }));
    for (auto& poster : posters)
        ASSERT_TRUE(ServeUntil(poster));
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(kPosts, int(runs[p].size())) << "poster " << p;
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(i, runs[p][i]) << "poster " << p;
    }
}

TEST(QueuedCall, SendOnTheReceiversThreadRunsDirectly) {
    QObject receiver;
    bool ran = false;
    QZQueuedCall::Send(&receiver, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

// A call the receiver's thread drops unrun (the receiver went away) must not keep its sender waiting.
TEST(QueuedCall, SendReturnsWhenTheCallIsDroppedUnrun) {
    QObject receiver;
    bool ran = false;
    auto done = std::async(std::launch::async, [&] { QZQueuedCall::Send(&receiver, [&] { ran = true; }); });
    qztest::WaitRunning([&] { return done.wait_for(1ms) == std::future_status::ready; },
                        [&] { QCoreApplication::removePostedEvents(&receiver, QEvent::MetaCall); },
                        qztest::kHangGuardMs);
    ASSERT_EQ(done.wait_for(0s), std::future_status::ready) << "the sender still waits for a dropped call";
    EXPECT_FALSE(ran);
}

// A call dropped unrun ends on the thread that drops it; what the poster wrote into its captures must be
// ordered before that end. The two threads meet here only through Qt's own semaphore, which the thread
// checker cannot see, as a receiver's queue dropped on another thread meets its poster only through Qt.
TEST(QueuedCall, ADroppedCallsCapturesEndAfterThePostersWrites) {
    struct TProbe {
        int Written = 0;
        int* SeenAtEnd = nullptr;
        TProbe() = default;
        TProbe(const TProbe& other) : Written(other.Written), SeenAtEnd(other.SeenAtEnd) {}
        ~TProbe() { // the copies the posting makes and lets go on the poster's thread leave no trace
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) *SeenAtEnd = Written;
        }
    };
    QObject receiver;
    bool ran = false;
    int seen = 0;
    QSemaphore posted;
    std::thread poster([&] {
        TProbe probe;
        probe.Written = 42;
        probe.SeenAtEnd = &seen;
        QZQueuedCall::Post(&receiver, [&ran, probe] { ran = probe.Written != 0; });
        posted.release();
    });
    posted.acquire();
    QCoreApplication::removePostedEvents(&receiver, QEvent::MetaCall);
    poster.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(seen, 42) << "the dropped call's captures did not end with the receiver's queue";
}

} // namespace

QZ_TEST_APPLICATION(QCoreApplication, qz::test::kCoreTestApp)

} // namespace QZQueuedCall_test
