#include "uikit/QZServerWaitLoop.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "uikit/QZWaitingTexts.h"
#include "uikit/QZWorkingForm.h"

namespace {

// Set by the operator's Cancel until the event loop that ran the cancelled operation runs again: the
// operation may go on to further calls (a page that reads several lists, a loader that logs a failed read
// and goes on, a page whose box that says it was cancelled is followed by a second read), and each of those
// ends at once instead of making the operator cancel again. A loop inside the operation (the box that says
// it was cancelled, with its own loop) does not end the mark; the loop the operation returns to does, so
// that a window opened afterwards waits as usual.
bool g_operationCancelled = false;
// The event loop level the cancelled operation runs at (QThread::loopLevel).
int g_markLevel = 0;
// The cancelled operation has said so once ("User cancelled."): a second call of it that ends cancelled
// says nothing more.
bool g_cancelReported = false;
// Operations running now whose steps span event loops (TQZServerWaitOperation): while one runs, the mark
// stays whatever loops run, and it ends when the event loop runs after the last of them.
int32_t g_operations = 0;

// How often a loop inside the cancelled operation looks whether the operation's own loop runs again.
constexpr int kMarkLookMs = 10;

void EndMarkOnNextLoop(int delayMs = 0) {
    QTimer::singleShot(delayMs, QCoreApplication::instance(), [] {
        if (!g_operationCancelled || g_operations > 0) return;
        if (QThread::currentThread()->loopLevel() > g_markLevel)
            EndMarkOnNextLoop(kMarkLookMs);
        else
            g_operationCancelled = g_cancelReported = false;
    });
}

void MarkOperationCancelled() {
    if (g_operationCancelled) return;
    g_operationCancelled = true;
    g_cancelReported = false;
    g_markLevel = QThread::currentThread()->loopLevel();
    EndMarkOnNextLoop();
}

// The waits running now, innermost last, each by the procedure that ends it (nil for a wait that cannot be
// left early): a Cancel ends all the others, since the inner ones run inside the outer.
std::vector<const std::function<void()>*>& RunningWaits() {
    static std::vector<const std::function<void()>*> waits;
    return waits;
}

void CancelRunningWaits() {
    const std::vector<const std::function<void()>*> waits = RunningWaits();
    for (const auto* end : waits)
        if (end) (*end)();
}

bool IsUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// Drops the operator's input to the windows that were up when the wait began (the one that made the call
// among them), except the working window; a window opened during the wait (a message box a timer shows)
// takes its input.
class TInputHold : public QObject {
  public:
    TInputHold() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            m_held.push_back(widget);
    }
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!IsUserInput(event->type())) return false;
        TQZWorkingForm* form = WorkingForm();
        QWidget* window = nullptr;
        if (auto* widget = qobject_cast<QWidget*>(receiver))
            window = widget->window();
        else if (auto* handle = qobject_cast<QWindow*>(receiver)) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == handle) window = top;
            if (!window) return false;
        } else
            return true; // a shortcut of a held window
        if (form && window == form) return false;
        for (const QPointer<QWidget>& held : m_held)
            if (held == window) return true;
        return false;
    }

  private:
    std::vector<QPointer<QWidget>> m_held;
};

// The working window of one wait: its own, or one already up whose Cancel it joins; put back as it was.
class TWaitWindow {
  public:
    // A modal dialog up (a record dialog whose OK waits for its save) blocks every window shown after it
    // that is not modal itself: the working window is made modal for the wait, so that its Cancel takes
    // the operator's click.
    static bool MakeReachable(TQZWorkingForm* form) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == form || form->windowModality() != Qt::NonModal) return false;
        const bool visible = form->isVisible();
        form->hide();
        form->setWindowModality(Qt::ApplicationModal);
        if (visible) form->show();
        return true;
    }
    // Without a cancel the window shows what is awaited but offers no Cancel; one already up stays as it is.
    void Show(const std::string& what, std::function<void()> cancel) {
        if (!cancel) {
            if (WorkingForm()) return;
            StartWorking("Working...", WaitingText(what), false);
            if (TQZWorkingForm* form = WorkingForm()) m_serial = form->Serial();
            return;
        }
        if (TQZWorkingForm* form = WorkingForm()) {
            m_joined = true;
            m_serial = form->Serial();
            m_previousHandler = form->OnCancelClick;
            m_footerWasVisible = form->Footer->isVisible();
            m_buttonWasEnabled = form->CancelButton->isEnabled();
            form->OnCancelClick = [previous = m_previousHandler, cancel](QObject* sender) {
                if (previous) previous(sender);
                cancel();
            };
            form->Footer->setVisible(true);
            form->CancelButton->setEnabled(true);
            form->adjustSize();
            m_madeModal = MakeReachable(form);
            return;
        }
        StartWorking("Working...", WaitingText(what), true);
        SetOnWorkingCancelClick([cancel](QObject*) { cancel(); });
        if (TQZWorkingForm* form = WorkingForm()) {
            m_serial = form->Serial();
            MakeReachable(form);
        }
    }
    ~TWaitWindow() {
        try {
            TQZWorkingForm* form = WorkingForm();
            // A window ended and made again meanwhile is someone else's.
            if (m_serial == 0 || !form || form->Serial() != m_serial) return;
            if (!m_joined) {
                EndWorking();
                return;
            }
            form->OnCancelClick = m_previousHandler;
            form->Footer->setVisible(m_footerWasVisible);
            form->CancelButton->setEnabled(m_buttonWasEnabled);
            form->adjustSize();
            if (m_madeModal) {
                const bool visible = form->isVisible();
                form->hide();
                form->setWindowModality(Qt::NonModal);
                if (visible) form->show();
            }
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }

  private:
    uint64_t m_serial = 0;
    bool m_joined = false;
    bool m_madeModal = false;
    TQZNotifyEvent m_previousHandler;
    bool m_footerWasVisible = false;
    bool m_buttonWasEnabled = false;
};

} // namespace

TQZServerWaitState TQZServerWaitLoop::Run(const TQZServerWait& wait) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread() ||
        !qobject_cast<QApplication*>(application))
        return TQZServerWaitState::Pending;
    if (g_operationCancelled && wait.Cancellable) {
        // An answer already in is taken; anything else ends with the operation the operator cancelled.
        const TQZServerWaitState state = wait.Step(0);
        return state == TQZServerWaitState::Pending ? TQZServerWaitState::Cancelled : state;
    }
    TQZServerWaitState state = wait.Step(kPlainWaitMs);
    if (state != TQZServerWaitState::Pending) return state;
    // A call made while a widget paints (a list asking for its rows) waits plainly: the loop would paint
    // again inside the paint.
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->testAttribute(Qt::WA_WState_InPaintEvent)) return TQZServerWaitState::Pending;

    QEventLoop loop;
    bool cancelled = false;
    const std::function<void()> end = [&] {
        cancelled = true;
        loop.quit();
    };
    // A wait that cannot be left early is not among those a Cancel ends.
    RunningWaits().push_back(wait.Cancellable ? &end : nullptr);
    const std::function<void()> cancel =
        wait.Cancellable ? std::function<void()>([] { CancelRunningWaits(); }) : std::function<void()>();
    TInputHold hold;
    application->installEventFilter(&hold);
    TWaitWindow window;
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled) return;
        state = wait.Step(0);
        if (state != TQZServerWaitState::Pending) loop.quit();
    });
    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, &loop, [&] {
        if (!cancelled) window.Show(wait.What, cancel);
    });
    poll.start();
    show.start(kShowDelayMs);
    loop.exec();
    poll.stop();
    show.stop();
    application->removeEventFilter(&hold);
    RunningWaits().pop_back();
    if (cancelled) MarkOperationCancelled();
    return cancelled ? TQZServerWaitState::Cancelled : state;
}

int32_t TQZServerWaitLoop::Depth() {
    return int32_t(RunningWaits().size());
}

bool TQZServerWaitLoop::OperationCancelled() {
    return g_operationCancelled;
}

void TQZServerWaitLoop::EndCancelledOperation() {
    g_operationCancelled = g_cancelReported = false;
}

bool TQZServerWaitLoop::FirstCancelReport() {
    if (!g_operationCancelled) return true;
    return !std::exchange(g_cancelReported, true);
}

TQZServerWaitOperation::TQZServerWaitOperation() {
    // Only the UI thread's waits are cancelled by the operator; another thread's operation has nothing to
    // keep.
    QCoreApplication* application = QCoreApplication::instance();
    m_counted = application && QThread::currentThread() == application->thread();
    if (m_counted) ++g_operations;
}

TQZServerWaitOperation::~TQZServerWaitOperation() {
    if (!m_counted) return;
    if (--g_operations == 0 && g_operationCancelled) {
        // The operation is over where it ends: the loop it returns to ends the mark.
        g_markLevel = std::min(g_markLevel, QThread::currentThread()->loopLevel());
        EndMarkOnNextLoop();
    }
}

TQZServerWaiter InstallServerWaitLoop() {
    return SetServerWaiter(&TQZServerWaitLoop::Run);
}
