#include "playback/engine/QZDispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/support/QZTestWait.h"

namespace QZDispatcher_test {
namespace {

constexpr uint32_t kUser = 0x400;

// A Qt queued invocation on the application object that another thread posts. The invocation carries no
// state of its own and takes the lock its poster held while posting, so that what crosses threads is
// ordered by that lock, not by Qt's event queue alone (whose locking the thread checker cannot see). The
// call is made by the thread that runs it; one at a time.
class TQueuedCall {
  public:
    explicit TQueuedCall(std::function<void()> call) : m_call(std::move(call)) { s_current = this; }
    ~TQueuedCall() { s_current = nullptr; }

    // Any thread.
    void Post() {
        std::lock_guard guard(m_lock);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { s_current->Run(); }, Qt::QueuedConnection);
    }

  private:
    void Run() {
        { std::lock_guard guard(m_lock); }
        m_call();
    }

    static inline TQueuedCall* s_current = nullptr;
    std::mutex m_lock;
    std::function<void()> m_call;
};

class QZDispatcherTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "QZDispatcher_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    void SetUp() override {
        m_dispatcher = TQZDispatcher::Create();
        m_target = m_dispatcher->CreateTarget();
    }

    // A call that writes its name into the log.
    std::function<void()> Step(const std::string& name) {
        return [this, name] {
            EXPECT_TRUE(m_dispatcher->IsOwnerThread());
            std::lock_guard guard(m_lock);
            m_steps.push_back(name);
        };
    }
    std::vector<std::string> Steps() {
        std::lock_guard guard(m_lock);
        return m_steps;
    }

    // Waits on the owner thread, serving the dispatcher, until the event is signalled.
    void WaitServing(const IEventPtr& event) {
        IEventPtr signalled;
        ASSERT_EQ(m_dispatcher->Wait({event}, qztest::kHangGuardMs, signalled), wrSignaled);
        EXPECT_EQ(signalled, event);
    }

    TQZDispatcherPtr m_dispatcher;
    TQZDispatchTargetPtr m_target;
    std::mutex m_lock;
    std::vector<std::string> m_steps;
};

TEST_F(QZDispatcherTest, ASendOnTheOwnerThreadRunsAtOnce) {
    EXPECT_TRUE(m_dispatcher->Send(m_target, kUser + 2, Step("now")));
    EXPECT_EQ(Steps(), std::vector<std::string>{"now"});
    EXPECT_EQ(m_dispatcher->QueuedCount(), 0u);
}

TEST_F(QZDispatcherTest, PostedAndSentMessagesShareOneFifoAndASenderBlocksUntilTheOwnerRanIt) {
    IEventPtr sent = TQZInterfacedEvent::Create(true, false);
    std::atomic<bool> returned{false};
    bool result = false;
    std::thread sender([&] {
        m_dispatcher->Post(m_target, kUser + 2, Step("posted 1"));
        m_dispatcher->Post(m_target, kUser + 3, Step("posted 2"));
        sent->SetEvent();
        result = m_dispatcher->Send(m_target, kUser + 4, Step("sent"));
        returned = true;
    });
    ASSERT_EQ(sent->WaitFor(qztest::kHangGuardMs), wrSignaled);
    while (m_dispatcher->QueuedCount() < 3)
        std::this_thread::yield();
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(Steps().empty());
    m_dispatcher->Post(m_target, kUser + 5, Step("posted 3"));

    // Only the owner thread runs them.
    std::thread other([&] { EXPECT_FALSE(m_dispatcher->DispatchOne()); });
    other.join();
    EXPECT_EQ(m_dispatcher->QueuedCount(), 4u);

    EXPECT_EQ(m_dispatcher->DispatchAll(), 4);
    sender.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"posted 1", "posted 2", "sent", "posted 3"}));
}

TEST_F(QZDispatcherTest, TheOwnersEventLoopRunsOneMessagePerNotification) {
    std::thread poster([&] {
        m_dispatcher->Post(m_target, kUser + 2, Step("a"));
        m_dispatcher->Post(m_target, kUser + 2, Step("b"));
    });
    poster.join();
    // A message run by a wait in between leaves its notification with nothing to do.
    EXPECT_TRUE(m_dispatcher->DispatchOne());
    QCoreApplication::processEvents();
    EXPECT_EQ(Steps(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m_dispatcher->QueuedCount(), 0u);
}

TEST_F(QZDispatcherTest, AFloodPostedFromAnotherThreadRunsInOrderFromTheOwnersEventLoopAsItArrives) {
    // The owner's event loop runs the messages while the poster is still posting (a reader thread under a
    // datagram flood): each notification must reach the owner thread ordered after what its poster wrote.
    constexpr int kCount = 3000;
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i)
            EXPECT_TRUE(m_dispatcher->Post(m_target, kUser + 2, Step(std::to_string(i))));
    });
    // However slowly a busy machine runs them: the wait gives up only when no message ran for a minute.
    qztest::WaitServingProgressing([&] { return Steps().size() >= size_t(kCount); },
                                   [&] { return int64_t(Steps().size()); });
    poster.join();
    const std::vector<std::string> steps = Steps();
    ASSERT_EQ(steps.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(steps[size_t(i)], std::to_string(i));
    EXPECT_EQ(m_dispatcher->QueuedCount(), 0u);
}

TEST_F(QZDispatcherTest, AWaitOnTheOwnerThreadKeepsRunningMessagesAndQueuedInvocations) {
    IEventPtr done = TQZInterfacedEvent::Create(true, false);
    IEventPtr invoked = TQZInterfacedEvent::Create(true, false);
    TQueuedCall queued([&] {
        Step("queued invocation")();
        invoked->SetEvent();
    });
    // A worker that needs the owner thread twice (a sent message and a Qt queued invocation) before it can
    // signal what the owner waits for: without serving while waiting, this would dead-lock.
    std::thread worker([&] {
        EXPECT_TRUE(m_dispatcher->Send(m_target, kUser + 7, Step("sent while waiting")));
        queued.Post();
        EXPECT_EQ(invoked->WaitFor(qztest::kHangGuardMs), wrSignaled);
        done->SetEvent();
    });
    WaitServing(done);
    worker.join();
    EXPECT_EQ(Steps(), (std::vector<std::string>{"sent while waiting", "queued invocation"}));

    IEventPtr never = TQZInterfacedEvent::Create(true, false);
    IEventPtr signalled = done;
    EXPECT_EQ(m_dispatcher->Wait({never}, 30, signalled), wrTimeout);
    EXPECT_EQ(signalled, nullptr);
}

TEST_F(QZDispatcherTest, PendingMessagesOfOneKindRunOnRequest) {
    TQZDispatchTargetPtr other = m_dispatcher->CreateTarget();
    m_dispatcher->Post(m_target, kUser + 7, Step("result 1"));
    m_dispatcher->Post(m_target, kUser + 2, Step("datagram"));
    m_dispatcher->Post(other, kUser + 7, Step("other's result"));
    m_dispatcher->Post(m_target, kUser + 7, Step("result 2"));

    EXPECT_EQ(m_dispatcher->DispatchPending(m_target, kUser + 7), 2);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"result 1", "result 2"}));
    EXPECT_EQ(m_dispatcher->DispatchPending(m_target, kUser + 7), 0);
    EXPECT_EQ(m_dispatcher->DispatchAll(), 2);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"result 1", "result 2", "datagram", "other's result"}));
}

TEST_F(QZDispatcherTest, AMessageForAReleasedTargetIsDroppedAndItsSenderReturns) {
    TQZDispatchTargetPtr doomed = m_dispatcher->CreateTarget();
    m_dispatcher->Post(doomed, kUser + 2, Step("dropped"));
    m_dispatcher->Post(m_target, kUser + 2, Step("kept"));
    std::atomic<int> result{-1};
    std::thread sender([&] { result = m_dispatcher->Send(doomed, kUser + 3, Step("dropped too")) ? 1 : 0; });
    while (m_dispatcher->QueuedCount() < 3)
        std::this_thread::yield();

    doomed.reset(); // the object that held it is freed
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(m_dispatcher->DispatchAll(), 1);
    EXPECT_EQ(Steps(), std::vector<std::string>{"kept"});

    m_target->Release();
    EXPECT_FALSE(m_dispatcher->Post(m_target, kUser + 2, Step("late")));
    EXPECT_FALSE(m_dispatcher->Send(m_target, kUser + 2, Step("late")));
    EXPECT_EQ(m_dispatcher->DispatchAll(), 0);
}

TEST_F(QZDispatcherTest, ASenderReturnsWhenTheDispatcherGoesAndAFailingMessageIsLogged) {
    DebugLogCapture log;
    m_dispatcher->Post(m_target, kUser + 2, [] { throw std::runtime_error("broken message"); });
    m_dispatcher->Post(m_target, kUser + 2, Step("after"));
    EXPECT_EQ(m_dispatcher->DispatchAll(), 2);
    EXPECT_EQ(Steps(), std::vector<std::string>{"after"});

    std::atomic<int> result{-1};
    std::thread sender([&] { result = m_dispatcher->Send(m_target, kUser + 3, Step("never")) ? 1 : 0; });
    while (m_dispatcher->QueuedCount() < 1)
        std::this_thread::yield();
    m_dispatcher.reset();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(m_target->Released());
    m_target.reset(); // outliving its dispatcher is harmless
    DoneDebugLog();
    EXPECT_TRUE(log.Contains("broken message"));
}

} // namespace

} // namespace QZDispatcher_test
