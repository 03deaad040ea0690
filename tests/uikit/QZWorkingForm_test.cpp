/*
 * Exercises the working window in its two lives. The free functions share one window: StartWorking
 * makes or reuses it, the setters and PostWorkingMessage act on whatever window is up, and
 * EndWorking takes it away. ShowModalWorking instead runs a form owned by its caller and returns a
 * result once something calls done. The tests run on the UI thread, so anything a worker queues
 * arrives when a test runs the event loop, by a wait or by the modal run.
 */
#include "uikit/QZWorkingForm.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include "foundation/QZSysUtils.h"
#include "uikit/QZDialogs.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/support/QZTestWait.h"

namespace QZWorkingForm_test {
namespace {

class WorkingFormTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves the test body early, so the shared window is closed here and cannot
    // leak into the next test.
    void TearDown() override { EndWorking(); }
    std::vector<TQZCursor> m_cursors;
    // Declared after m_cursors because its callback writes there: the list exists before the sink
    // is set and outlives it. TearDown runs before members are destroyed, so the cursor change
    // made by EndWorking is still recorded.
    const TQZScopedCursorSink m_cursorSink{[this](TQZCursor cursor) { m_cursors.push_back(cursor); }};
};

TEST_F(WorkingFormTest, StartShowsTheStatusAndTheFooterOnlyWithCancel) {
    StartWorking("Connecting", "", false);
    TQZWorkingForm* form = WorkingForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "Connecting");
    EXPECT_EQ(form->WorkingLabel->text(), "Working...") << "an empty status";
    EXPECT_FALSE(form->Footer->isVisible());
    EXPECT_EQ(form->width(), TQZWorkingForm::kClientWidth);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(m_cursors, (std::vector<TQZCursor>{crHourGlass}));

    SetWorkingButtonEnabledState(false);
    StartWorking("Loading", "Loading the site \"Harbour\"...", true);
    EXPECT_EQ(WorkingForm(), form) << "the window is reused";
    EXPECT_TRUE(form->Footer->isVisible());
    EXPECT_TRUE(form->CancelButton->isEnabled()) << "enabled again after an earlier run disabled it";
    EXPECT_EQ(form->WorkingLabel->text(), "Loading the site \"Harbour\"...");
    SetWorkingStatusFmt("Pass %d of %d", {2, 3});
    SetWorkingCaption("Connecting to Harbour");
    EXPECT_EQ(form->WorkingLabel->text(), "Pass 2 of 3");
    EXPECT_EQ(form->windowTitle(), "Connecting to Harbour");
    SaveWidgetPng(form, "WorkingWindow");

    EndWorking();
    EXPECT_EQ(WorkingForm(), nullptr);
    EXPECT_EQ(m_cursors.back(), crDefault);
}

// Relies on no window being left from an earlier test. The EndWorking call also shows that
// TearDown may end a window twice.
TEST_F(WorkingFormTest, FunctionsWithoutAWindowDoNothing) {
    EXPECT_NO_THROW(SetWorkingStatus("x"));
    EXPECT_NO_THROW(SetWorkingStatusFmt("%d", {1}));
    EXPECT_NO_THROW(SetWorkingCaption("x"));
    EXPECT_NO_THROW(EnableWorkingButton());
    EXPECT_NO_THROW(SetOnWorkingCancelClick(nullptr));
    EXPECT_NO_THROW(PostWorkingMessage(1, 2));
    EXPECT_NO_THROW(EndWorking());
    EXPECT_EQ(WorkingForm(), nullptr);
}

TEST_F(WorkingFormTest, CancelAndEscapeCallTheHandlerAndLeaveTheWindowUp) {
    StartWorking("Connecting", "", true);
    int clicks = 0;
    // The click and the Escape key below each add one, so both go through the same handler.
    SetOnWorkingCancelClick([&](QObject*) { ++clicks; });
    QTest::mouseClick(WorkingForm()->CancelButton, Qt::LeftButton);
    QTest::keyClick(WorkingForm(), Qt::Key_Escape);
    EXPECT_EQ(clicks, 2);
    ASSERT_NE(WorkingForm(), nullptr);
    EXPECT_TRUE(WorkingForm()->isVisible());
    SetWorkingButtonEnabledState(false);
    QTest::keyClick(WorkingForm(), Qt::Key_Escape);
    EXPECT_EQ(clicks, 2) << "a disabled Cancel button is not pressed";
}

TEST_F(WorkingFormTest, MessagesFromAWorkerReachTheHandlerOnTheUIThreadUntilTheWindowGoes) {
    StartWorking("Exporting", "", true);
    std::vector<std::pair<intptr_t, intptr_t>> received;
    bool onUIThread = true;
    SetOnWorkingFormMessage([&](intptr_t w, intptr_t l) {
        received.emplace_back(w, l);
        onUIThread = onUIThread && QThread::currentThread() == qApp->thread();
    });
    std::thread worker([] {
        for (intptr_t i = 1; i <= 3; ++i)
            PostWorkingMessage(i, i * 100);
    });
    worker.join();
    // The join above ran no event loop, so the three messages are delivered during this wait, in
    // the order posted.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), size_t(3), qztest::kHangGuardMs);
    EXPECT_EQ(received[2], (std::pair<intptr_t, intptr_t>(3, 300)));
    EXPECT_TRUE(onUIThread);

    // Posted while the window is up, arriving after it went: dropped. Posted after: nothing to post to.
    PostWorkingMessage(4, 0);
    EndWorking();
    PostWorkingMessage(5, 0);
    StartWorking("Exporting", "", true); // a new window does not take the old one's messages
    // Runs the event loop, so that a stray message would have its chance to arrive before the
    // count is checked.
    QTest::qWait(50);
    EXPECT_EQ(received.size(), 3u);
}

TEST_F(WorkingFormTest, ModalRunServesQueuedCallsWhileTheWorkRuns) {
    TQZWorkingForm form;
    std::thread worker;
    std::atomic<int> blockingCallsServed{0};
    const int result =
        form.ShowModalWorking("Updating firmware", "Uploading...", true, [&](TQZWorkingForm* f) {
            EXPECT_FALSE(f->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_TRUE(f->MinimizeButtonShown());
            SaveWidgetPng(f, "WorkingWindowModal");
            // The callback starts the worker and returns. Joining it here would keep the UI thread
            // from serving the blocking calls, and neither side could go on.
            worker = std::thread([&, f] {
                // A worker that waits on the UI thread must not dead-lock the modal run.
                for (int i = 0; i < 3; ++i)
                    QMetaObject::invokeMethod(
                        qApp, [&] { ++blockingCallsServed; }, Qt::BlockingQueuedConnection);
                // Queued to the form's own thread, since a widget must not be closed from a
                // worker. It follows three calls that have each returned, so the count is 3 before
                // the run ends.
                QMetaObject::invokeMethod(
                    f, [f] { f->done(mrOk); }, Qt::QueuedConnection);
            });
        });
    worker.join();
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(blockingCallsServed, 3);
    EXPECT_EQ(m_cursors, (std::vector<TQZCursor>{crHourGlass, crDefault}));

    // Cancel ends a modal run with the Cancel result.
    TQZWorkingForm cancelled;
    // The click comes while the work callback is still running, and the run must still return
    // mrCancel. In the shared window above, Cancel leaves the window up.
    const int cancelResult = cancelled.ShowModalWorking(
        "Exporting", "", true, [](TQZWorkingForm* f) { QTest::mouseClick(f->CancelButton, Qt::LeftButton); });
    EXPECT_EQ(cancelResult, mrCancel);
}

} // namespace

} // namespace QZWorkingForm_test
