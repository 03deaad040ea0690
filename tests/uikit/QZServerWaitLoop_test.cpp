// The UI thread's wait for a server: the windows paint and timers run while it waits, the working window
// comes after a short delay with Cancel, Cancel ends the wait at once (and the further calls of the cancelled
// operation until the event loop runs again, or until an operation whose steps span event loops has ended),
// input to the waiting window is dropped while the working window takes it, a working window already up is
// joined and put back, a wait a timer starts during another ends with it, a wait that cannot be left shows no
// Cancel and outlives an outer Cancel, and a call made while a widget paints and threads other than the UI
// thread wait plainly.
#include "uikit/QZServerWaitLoop.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/support/QZTestWait.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/ServerWaitProbe.h"
#include "uikit/QZWorkingForm.h"

namespace QZServerWaitLoop_test {
namespace {

using serverwaitprobe::ServerWaitProbe;

// A wait that never ends by itself (bounded by the hang guard), counting its looks.
struct Endless {
    int Looks = 0;
    TQZServerWait Wait(const std::string& what = "GetEventInfo") {
        TQZServerWait wait;
        wait.What = what;
        wait.Step = [this](uint32_t) {
            ++Looks;
            return TQZServerWaitState::Pending;
        };
        return wait;
    }
};

class ServerWaitLoopTest : public ::testing::Test {
  protected:
    void TearDown() override {
        EndWorking();
        // A Cancel marks its operation until the event loop runs again: the mark ends here, so that the next
        // test's first wait starts an operation of its own.
        EXPECT_TRUE(qztest::WaitQt([] { return !TQZServerWaitLoop::OperationCancelled(); }));
    }
};

// A call answered on its third look waits until that look and gives the answer: no Cancel is in force.
void ExpectACallWaitsAsUsual() {
    TQZServerWait briefly;
    briefly.What = "GetUsers";
    int looks = 0;
    briefly.Step = [&](uint32_t) {
        return ++looks < 3 ? TQZServerWaitState::Pending : TQZServerWaitState::Done;
    };
    EXPECT_EQ(WaitForServer(briefly), TQZServerWaitState::Done);
    EXPECT_EQ(looks, 3);
}

TEST_F(ServerWaitLoopTest, TheWindowPaintsWhileItWaitsAndCancelEndsTheWait) {
    ServerWaitProbe probe;
    Endless endless;
    const int64_t cancelsBefore = ServerWaitCancelCount();
    EXPECT_EQ(WaitForServer(endless.Wait()), TQZServerWaitState::Cancelled);
    EXPECT_TRUE(probe.Pressed);
    EXPECT_LT(probe.SecondsSincePress(), 60.0) << "Cancel ended the wait, not a time-out";
    EXPECT_GE(probe.PaintsDuringWait(), 2);
    EXPECT_GE(probe.TicksDuringWait, 2);
    EXPECT_EQ(probe.Caption, "Working...");
    EXPECT_EQ(probe.Status, "Waiting for the event log...");
    EXPECT_EQ(ServerWaitCancelCount(), cancelsBefore + 1);
    EXPECT_EQ(WorkingForm(), nullptr) << "the wait's own window went with it";
    EXPECT_EQ(TQZServerWaitLoop::Depth(), 0);
    // Nothing looks at the call any more: its late answer is the caller's to drop.
    const int looks = endless.Looks;
    QTest::qWait(50);
    EXPECT_EQ(endless.Looks, looks);
}

TEST_F(ServerWaitLoopTest, OneCancelEndsTheOperationsFurtherCallsUntilTheEventLoopRunsAgain) {
    ServerWaitProbe probe;
    Endless first, second;
    EXPECT_EQ(WaitForServer(first.Wait()), TQZServerWaitState::Cancelled);
    ASSERT_TRUE(probe.Pressed);
    const int ticks = probe.TicksDuringWait;
    // The cancelled code goes on to its next call: it ends at once, without a loop or a window. (A guard of
    // many looks ends it otherwise, so that the fault fails the test instead of hanging it.)
    TQZServerWait next = second.Wait("GetOptions");
    next.Step = [&](uint32_t) {
        return ++second.Looks > 500 ? TQZServerWaitState::TimedOut : TQZServerWaitState::Pending;
    };
    EXPECT_EQ(WaitForServer(next), TQZServerWaitState::Cancelled);
    EXPECT_EQ(second.Looks, 1);
    EXPECT_EQ(probe.TicksDuringWait, ticks) << "the second call waited";
    // An answer already in is still taken.
    TQZServerWait done;
    done.What = "GetUsers";
    done.Step = [](uint32_t) { return TQZServerWaitState::Done; };
    EXPECT_EQ(WaitForServer(done), TQZServerWaitState::Done);
    // Once the event loop has run, the operator's next operation waits as usual.
    ASSERT_TRUE(qztest::WaitQt([] { return !TQZServerWaitLoop::OperationCancelled(); }));
    ExpectACallWaitsAsUsual();
}

// An operation whose steps run across event loops (a connect whose queued site notices run while its error
// box is up): the Cancel holds through those loops, and ends once the operation has.
TEST_F(ServerWaitLoopTest, AnOperationKeepsItsCancelThroughTheLoopsItRunsUntilItEnds) {
    ServerWaitProbe probe;
    Endless first, later;
    {
        const TQZServerWaitOperation operation;
        EXPECT_EQ(WaitForServer(first.Wait("GetCameraList")), TQZServerWaitState::Cancelled);
        ASSERT_TRUE(probe.Pressed);
        const int ticks = probe.TicksDuringWait;
        // A box's loop runs (the mark would end here) and serves a queued notice that calls again.
        TQZServerWaitState queued = TQZServerWaitState::Pending;
        QTimer::singleShot(0, [&] {
            TQZServerWait next = later.Wait("GetCameraList");
            next.Step = [&](uint32_t) {
                return ++later.Looks > 500 ? TQZServerWaitState::TimedOut : TQZServerWaitState::Pending;
            };
            queued = WaitForServer(next);
        });
        ASSERT_TRUE(qztest::WaitQt([&] { return queued != TQZServerWaitState::Pending; }));
        EXPECT_EQ(queued, TQZServerWaitState::Cancelled);
        EXPECT_EQ(later.Looks, 1);
        EXPECT_EQ(probe.TicksDuringWait, ticks) << "the queued call waited";
        EXPECT_TRUE(TQZServerWaitLoop::OperationCancelled());
    }
    // The operation over, the event loop's next run ends the mark: the next operation waits as usual.
    ASSERT_TRUE(qztest::WaitQt([] { return !TQZServerWaitLoop::OperationCancelled(); }));
    ExpectACallWaitsAsUsual();
}

TEST_F(ServerWaitLoopTest, AWaitEndsAsItsStepSaysWithoutAWindowWhenItIsShort) {
    struct Row {
        const char* Name;
        int LooksBeforeEnd;
        TQZServerWaitState End;
    };
    const Row rows[] = {{"answered at once", 0, TQZServerWaitState::Done},
                        {"answered a few looks later", 3, TQZServerWaitState::Done},
                        {"timed out", 3, TQZServerWaitState::TimedOut}};
    const TQZScopedServerWaiter waiter(&TQZServerWaitLoop::Run);
    for (const Row& row : rows) {
        int looks = 0;
        bool windowSeen = false;
        TQZServerWait wait;
        wait.What = "GetCameraList";
        wait.Step = [&](uint32_t sliceMs) {
            EXPECT_EQ(sliceMs, looks == 0 ? uint32_t(TQZServerWaitLoop::kPlainWaitMs) : 0u)
                << "a short plain wait first, then the UI thread only looks";
            windowSeen = windowSeen || WorkingForm();
            return looks++ < row.LooksBeforeEnd ? TQZServerWaitState::Pending : row.End;
        };
        EXPECT_EQ(WaitForServer(wait), row.End) << row.Name;
        EXPECT_EQ(looks, row.LooksBeforeEnd + 1) << row.Name;
        EXPECT_FALSE(windowSeen) << row.Name;
        EXPECT_EQ(WorkingForm(), nullptr) << row.Name;
    }
}

TEST_F(ServerWaitLoopTest, InputToTheWaitingWindowIsDroppedAndTheWorkingWindowTakesIt) {
    const TQZScopedServerWaiter waiter(&TQZServerWaitLoop::Run);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* again = new QPushButton("Refresh", &window);
    layout->addWidget(again);
    window.show();
    int againClicks = 0;
    QObject::connect(again, &QPushButton::clicked, [&] { ++againClicks; });

    bool clickedAgain = false, pressedCancel = false;
    TQZServerWait wait;
    wait.What = "GetEventInfo";
    wait.Step = [&](uint32_t) {
        // The operator clicks the page's button once the wait runs, then Cancel once the working window is
        // up.
        if (TQZServerWaitLoop::Depth() == 0) return TQZServerWaitState::Pending;
        if (!clickedAgain) {
            clickedAgain = true;
            QTest::mouseClick(again, Qt::LeftButton);
        } else if (!pressedCancel && WorkingForm() && WorkingForm()->isVisible()) {
            pressedCancel = true;
            QTest::mouseClick(WorkingForm()->CancelButton, Qt::LeftButton);
        }
        return TQZServerWaitState::Pending;
    };
    EXPECT_EQ(WaitForServer(wait), TQZServerWaitState::Cancelled);
    EXPECT_TRUE(pressedCancel);
    EXPECT_EQ(againClicks, 0) << "the click on the waiting window was dropped";
    QTest::mouseClick(again, Qt::LeftButton);
    EXPECT_EQ(againClicks, 1) << "after the wait the window takes input again";
}

TEST_F(ServerWaitLoopTest, AWorkingWindowAlreadyUpIsJoinedAndPutBack) {
    StartWorking("Connecting to Site", "Retrieving site information...", false);
    TQZWorkingForm* form = WorkingForm();
    ASSERT_NE(form, nullptr);
    int ownCancels = 0;
    SetOnWorkingCancelClick([&](QObject*) { ++ownCancels; });
    {
        ServerWaitProbe probe;
        Endless endless;
        EXPECT_EQ(WaitForServer(endless.Wait("GetCameraList")), TQZServerWaitState::Cancelled);
        EXPECT_TRUE(probe.Pressed);
        EXPECT_EQ(probe.Caption, "Connecting to Site");
        EXPECT_EQ(probe.Status, "Retrieving site information...");
    }
    EXPECT_EQ(ownCancels, 1) << "the window's own handler heard the Cancel too";
    ASSERT_EQ(WorkingForm(), form) << "the window stays its owner's";
    EXPECT_FALSE(form->Footer->isVisible()) << "without Cancel, as its owner showed it";
    form->CancelButton->click();
    EXPECT_EQ(ownCancels, 2) << "its own handler is back alone";
}

TEST_F(ServerWaitLoopTest, AWaitStartedByATimerDuringAnotherEndsWithItAtCancel) {
    // A page's timer makes a call of its own while the first call waits: one Cancel ends both.
    ServerWaitProbe probe;
    Endless outer, inner;
    TQZServerWaitState innerState = TQZServerWaitState::Pending;
    int maxDepth = 0;
    QTimer pageTimer;
    pageTimer.setSingleShot(true);
    QObject::connect(&pageTimer, &QTimer::timeout, [&] {
        maxDepth = std::max(maxDepth, TQZServerWaitLoop::Depth() + 1);
        innerState = WaitForServer(inner.Wait("GetEvents"));
    });
    pageTimer.start(20);
    EXPECT_EQ(WaitForServer(outer.Wait()), TQZServerWaitState::Cancelled);
    EXPECT_EQ(innerState, TQZServerWaitState::Cancelled);
    EXPECT_EQ(maxDepth, 2);
    EXPECT_TRUE(probe.Pressed);
    EXPECT_EQ(WorkingForm(), nullptr);
    EXPECT_EQ(TQZServerWaitLoop::Depth(), 0);
}

TEST_F(ServerWaitLoopTest, AWaitThatCannotBeLeftShowsNoCancelAndOutlivesAnOuterCancel) {
    // Alone: the working window names it without Cancel; the wait ends when its step says so.
    {
        const TQZScopedServerWaiter waiter(&TQZServerWaitLoop::Run);
        bool cancelOffered = true;
        std::string status;
        int32_t depth = 0;
        TQZServerWait wait;
        wait.What = "AddCamera";
        wait.Cancellable = false;
        wait.Step = [&](uint32_t) {
            TQZWorkingForm* form = WorkingForm();
            if (!form || !form->isVisible()) return TQZServerWaitState::Pending;
            status = form->WorkingLabel->text().toStdString();
            cancelOffered = form->CancelButton->isVisibleTo(form) && form->CancelButton->isEnabled();
            depth = TQZServerWaitLoop::Depth();
            return TQZServerWaitState::Done;
        };
        EXPECT_EQ(WaitForServer(wait), TQZServerWaitState::Done);
        EXPECT_EQ(status, "Waiting for the camera to be added...");
        EXPECT_FALSE(cancelOffered);
        EXPECT_EQ(depth, 1) << "a wait that cannot be left counts among the running waits";
        EXPECT_EQ(WorkingForm(), nullptr);
    }
    // Inside a call's wait: the call's Cancel ends the call once the inner wait has ended, not the inner
    // wait.
    ServerWaitProbe probe;
    Endless outer;
    bool innerRanAfterPress = false;
    int32_t innerDepth = 0;
    TQZServerWaitState innerState = TQZServerWaitState::Pending;
    QTimer workerTimer;
    workerTimer.setSingleShot(true);
    QObject::connect(&workerTimer, &QTimer::timeout, [&] {
        TQZServerWait inner;
        inner.What = "RemoveCamera";
        inner.Cancellable = false;
        int looksAfterPress = 0;
        inner.Step = [&](uint32_t) {
            if (probe.Pressed && ++looksAfterPress >= 5) {
                innerRanAfterPress = true;
                innerDepth = TQZServerWaitLoop::Depth();
                return TQZServerWaitState::Done;
            }
            return TQZServerWaitState::Pending;
        };
        innerState = WaitForServer(inner);
    });
    workerTimer.start(20);
    EXPECT_EQ(WaitForServer(outer.Wait()), TQZServerWaitState::Cancelled);
    EXPECT_TRUE(probe.Pressed);
    EXPECT_TRUE(innerRanAfterPress);
    EXPECT_EQ(innerDepth, 2);
    EXPECT_EQ(innerState, TQZServerWaitState::Done);
    EXPECT_EQ(WorkingForm(), nullptr);
    EXPECT_EQ(TQZServerWaitLoop::Depth(), 0);
}

// A list that asks the server for its rows while it paints.
class PaintingCaller : public QWidget {
  public:
    std::vector<uint32_t> Slices;
    TQZServerWaitState State = TQZServerWaitState::Pending;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        TQZServerWait wait;
        wait.What = "GetEvents";
        wait.Step = [this](uint32_t sliceMs) {
            Slices.push_back(sliceMs);
            return Slices.size() < 3 ? TQZServerWaitState::Pending : TQZServerWaitState::Done;
        };
        State = WaitForServer(wait);
    }
};

TEST_F(ServerWaitLoopTest, ACallMadeWhileAWidgetPaintsWaitsPlainly) {
    const TQZScopedServerWaiter waiter(&TQZServerWaitLoop::Run);
    PaintingCaller list;
    list.resize(40, 40);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.Slices.clear();
    list.repaint();
    EXPECT_EQ(list.State, TQZServerWaitState::Done);
    // One look by the waiter, then plain waits: no loop ran inside the paint.
    EXPECT_EQ(list.Slices,
              (std::vector<uint32_t>{uint32_t(TQZServerWaitLoop::kPlainWaitMs), INFINITE, INFINITE}));
}

TEST_F(ServerWaitLoopTest, OtherThreadsWaitPlainly) {
    const TQZScopedServerWaiter waiter(&TQZServerWaitLoop::Run);
    std::atomic<uint32_t> slice{0};
    TQZServerWaitState state = TQZServerWaitState::Pending;
    std::thread worker([&] {
        TQZServerWait wait;
        wait.What = "GetEvents";
        wait.Step = [&](uint32_t sliceMs) {
            slice = sliceMs;
            return TQZServerWaitState::Done;
        };
        state = WaitForServer(wait);
    });
    worker.join();
    EXPECT_EQ(state, TQZServerWaitState::Done);
    EXPECT_EQ(slice.load(), INFINITE) << "one plain wait for the whole time-out";
    EXPECT_EQ(WorkingForm(), nullptr);
}

} // namespace
} // namespace QZServerWaitLoop_test
