// Work that leaves the UI thread and is waited for: the windows paint while it runs and Cancel ends the wait
// at once, leaving the worker to finish alone (counted until it has, its result dropped); a result and an
// error come back as the work gave them; a worker that waits on a blocking-queued call to the UI thread is
// served (also without a waiter); a wait that cannot be left offers no Cancel; work of an operation the
// operator cancelled is not started; and off the UI thread the work runs where it is called.
#include "uikit/QZServerWork.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/QZExceptions.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/ServerWaitProbe.h"
#include "uikit/QZServerWaitLoop.h"
#include "uikit/QZWorkingForm.h"

namespace QZServerWork_test {
namespace {

using serverwaitprobe::ServerWaitProbe;

// A gate the test opens: work waits at it as a call waits for its server.
class Gate {
  public:
    void Pass() {
        std::unique_lock guard(m_lock);
        m_opened.wait(guard, [this] { return m_open; });
    }
    void Open() {
        {
            std::lock_guard guard(m_lock);
            m_open = true;
        }
        m_opened.notify_all();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
};

class ServerWorkTest : public ::testing::Test {
  protected:
    void TearDown() override {
        EndWorking();
        EXPECT_TRUE(WaitForServerWorkers(qztest::kHangGuardMs));
        EXPECT_TRUE(qztest::WaitQt([] { return !TQZServerWaitLoop::OperationCancelled(); }));
    }
};

TEST_F(ServerWorkTest, CancelEndsTheWaitAtOnceAndTheWorkerFinishesAloneItsResultDropped) {
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const int32_t runningBefore = ServerWorkersRunning();
    {
        ServerWaitProbe probe;
        EXPECT_THROW(RunServerWork<int>("GetMaps",
                                        [gate, finished] {
                                            gate->Pass();
                                            *finished = true;
                                            return 7;
                                        }),
                     EQZUserCancelled);
        EXPECT_TRUE(probe.Pressed);
        EXPECT_EQ(probe.Status, "Waiting for the map list...");
        EXPECT_GE(probe.PaintsDuringWait(), 2);
    }
    EXPECT_EQ(WorkingForm(), nullptr);
    EXPECT_FALSE(*finished) << "the wait ended before the work";
    EXPECT_EQ(ServerWorkersRunning(), runningBefore + 1) << "the worker left running is counted";
    gate->Open();
    EXPECT_TRUE(WaitForServerWorkers(qztest::kHangGuardMs));
    EXPECT_TRUE(*finished);
    EXPECT_EQ(ServerWorkersRunning(), runningBefore);
}

TEST_F(ServerWorkTest, TheWorksResultOrErrorComesBackAndItRanOnAnotherThread) {
    ServerWaitProbe probe(false);
    const std::thread::id ui = std::this_thread::get_id();
    std::thread::id ran;
    EXPECT_EQ(RunServerWork<std::string>("GetMaps",
                                         [&] {
                                             ran = std::this_thread::get_id();
                                             return std::string("maps");
                                         }),
              "maps");
    EXPECT_NE(ran, ui);
    EXPECT_THROW(RunServerWork("UpdateNode", [] { throw EQZCommunication("Connection lost."); }),
                 EQZCommunication);
    // Off the UI thread the work runs where it is called.
    std::thread other([&] {
        const std::thread::id caller = std::this_thread::get_id();
        RunServerWork("GetMaps", [&] { ran = std::this_thread::get_id(); });
        EXPECT_EQ(ran, caller);
    });
    other.join();
}

TEST_F(ServerWorkTest, AWorkerWaitingOnABlockingQueuedCallToTheUIThreadIsServed) {
    // Once with the program's waiter (a quick answer is served in its first plain look, a slow one in its
    // loop), once without any waiter.
    for (const bool withWaiter : {true, false}) {
        SCOPED_TRACE(withWaiter ? "with the waiter" : "without a waiter");
        std::optional<ServerWaitProbe> probe;
        std::optional<TQZScopedServerWaiter> none;
        if (withWaiter)
            probe.emplace(false);
        else
            none.emplace(nullptr);
        QObject target;
        int served = 0;
        RunServerWork("the PTZ follow to stop", [&] {
            for (int i = 0; i < 3; ++i)
                QMetaObject::invokeMethod(
                    &target, [&] { ++served; }, Qt::BlockingQueuedConnection);
        });
        EXPECT_EQ(served, 3);
    }
}

TEST_F(ServerWorkTest, AWaitThatCannotBeLeftShowsNoCancelAndLastsUntilTheWorkEnds) {
    ServerWaitProbe probe;
    auto gate = std::make_shared<Gate>();
    bool sawWindow = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        TQZWorkingForm* form = WorkingForm();
        if (!form || !form->isVisible()) return;
        sawWindow = true;
        EXPECT_FALSE(form->CancelButton->isVisible() && form->CancelButton->isEnabled());
        gate->Open();
    });
    look.start();
    RunServerWork(
        "the instant playback to stop", [gate] { gate->Pass(); }, false);
    EXPECT_TRUE(sawWindow);
    EXPECT_FALSE(probe.Pressed);
}

TEST_F(ServerWorkTest, WorkOfAnOperationTheOperatorCancelledIsNotStarted) {
    ServerWaitProbe probe;
    auto gate = std::make_shared<Gate>();
    EXPECT_THROW(RunServerWork("GetMaps", [gate] { gate->Pass(); }), EQZUserCancelled);
    ASSERT_TRUE(TQZServerWaitLoop::OperationCancelled());
    // The cancelled code goes on to its next call before the event loop runs again.
    bool started = false;
    EXPECT_THROW(RunServerWork("UpdateMaps", [&] { started = true; }), EQZUserCancelled);
    EXPECT_FALSE(started);
    // A wait that cannot be left runs all the same.
    RunServerWork(
        "the PTZ follow to stop", [&] { started = true; }, false);
    EXPECT_TRUE(started);
    gate->Open();
}

} // namespace
} // namespace QZServerWork_test
