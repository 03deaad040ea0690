/*
 * Shows a small window with a status text and an optional Cancel button while work is going on. It
 * is used in two ways: StartWorking and EndWorking keep one process-wide window that the
 * SetWorking functions update, while ShowModalWorking runs a form in its own event loop and starts
 * the work from there. Workers reach the shared window only through PostWorkingMessage, which
 * queues to the UI thread and uses a serial to tell one window from the next. The SetWorking and
 * SetOnWorking functions do nothing without a shared window, so StartWorking has to come first.
 */
#include "uikit/QZWorkingForm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "uikit/QZDialogs.h"

namespace {
// Has no lock, so it belongs to the UI thread; other threads read g_workingSerial instead.
TQZWorkingForm* g_workingForm = nullptr;
// The serial of the window shown now (0: none); read by workers, so atomic.
std::atomic<uint64_t> g_workingSerial{0};
// Incremented before use, so the first form gets 1 and 0 stays free to mean "none". Forms run
// modally draw from the same counter.
std::atomic<uint64_t> g_lastSerial{0};

constexpr const char* kWorkingText = "Working...";
} // namespace

TQZWorkingForm::TQZWorkingForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      m_serial(++g_lastSerial) {
    setObjectName(QStringLiteral("WorkingForm"));
    setFixedWidth(kClientWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    WorkingLabel = new QLabel(this);
    WorkingLabel->setObjectName(QStringLiteral("WorkingLabel"));
    WorkingLabel->setAlignment(Qt::AlignCenter);
    WorkingLabel->setWordWrap(true);
    WorkingLabel->setMinimumHeight(kClientHeight);
    layout->addWidget(WorkingLabel, 1);

    // The button sits in a strip of its own, so hiding the strip takes its height away as well.
    Footer = new QWidget(this);
    Footer->setObjectName(QStringLiteral("Footer"));
    Footer->setFixedHeight(kFooterHeight);
    auto* footerLayout = new QHBoxLayout(Footer);
    footerLayout->setContentsMargins(6, 6, 6, 6);
    footerLayout->addStretch(1);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), Footer);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setFixedWidth(100);
    CancelButton->setDefault(true);
    CancelButton->setAutoDefault(true);
    footerLayout->addWidget(CancelButton);
    footerLayout->addStretch(1);
    layout->addWidget(Footer);
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
}

TQZWorkingForm::~TQZWorkingForm() = default;

void TQZWorkingForm::CentreOnMainForm() {
    // The size must be settled first, because the position below is worked out from it.
    adjustSize();
    QWidget* mainForm = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != this && widget->isVisible() && widget->objectName() == QLatin1String("MainForm"))
            mainForm = widget;
    const QRect area = mainForm   ? mainForm->frameGeometry()
                       : screen() ? screen()->availableGeometry()
                                  : QRect();
    // Centre minus half the size gives the top left corner: for an area centred at (500, 400) and
    // a 300 by 100 window, whose rect centre is (149, 49), that is (351, 351). Without a valid
    // area the window stays where it is.
    if (area.isValid()) move(area.center() - rect().center());
}

void TQZWorkingForm::ShowWorking(const std::string& caption, bool showCancelButton) {
    setWindowTitle(QString::fromStdString(caption));
    Footer->setVisible(showCancelButton);
    if (showCancelButton) CancelButton->setEnabled(true);
    adjustSize();
    // A window already on screen is not moved, so one the user has dragged stays put.
    if (!isVisible()) CentreOnMainForm();
    show();
    // Paints at once, since the caller may go on working without returning to the event loop.
    repaint();
}

int TQZWorkingForm::ShowModalWorking(const std::string& caption, const std::string& status,
                                     bool showCancelButton, std::function<void(TQZWorkingForm*)> onShow) {
    setWindowTitle(QString::fromStdString(caption));
    WorkingLabel->setText(QString::fromStdString(status));
    Footer->setVisible(showCancelButton);
    if (showCancelButton) CancelButton->setEnabled(true);
    SetCursorToHourGlass();
    int result = 0;
    try {
        // Changing window flags hides a visible window in Qt, so this is done before exec shows
        // it.
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
        setWindowFlag(Qt::WindowMinimizeButtonHint, true);
        m_minimizeShown = true;
        // Has to be in place before exec, because showEvent looks for it when the window appears.
        m_onShow = std::move(onShow);
        // Tells CancelButtonClick that there is a modal loop to end; it is reset on the normal and
        // the throwing path alike.
        m_modalRun = true;
        CentreOnMainForm();
        result = exec();
    } catch (...) {
        m_modalRun = false;
        SetCursorToDefault();
        throw;
    }
    m_modalRun = false;
    SetCursorToDefault();
    return result;
}

void TQZWorkingForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_onShow) {
        // The work starts once the window is up, from the event loop, as the form's own OnShow would.
        auto onShow = m_onShow;
        // With the form as context object, the call is dropped if the form is destroyed first.
        // Exceptions are caught inside because they must not travel through Qt's event loop.
        QTimer::singleShot(0, this, [this, onShow] {
            try {
                onShow(this);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        });
    }
}

void TQZWorkingForm::MinimizeCaptionButtonClick() {
    // Minimises each visible top-level window, this one included, not just the working window.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) widget->showMinimized();
}

void TQZWorkingForm::HandleWorkingFormMessage(intptr_t wParam, intptr_t lParam) {
    if (OnWorkingFormMessage) OnWorkingFormMessage(wParam, lParam);
}

void TQZWorkingForm::CancelButtonClick() {
    // A handler that throws is logged and does not keep a modal window from closing. The shared
    // window stays up after a click until EndWorking is called.
    try {
        if (OnCancelClick) OnCancelClick(CancelButton);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // The button's modal result closes the window only when it runs modally.
    if (m_modalRun) done(mrCancel);
}

void TQZWorkingForm::reject() {
    // Escape presses the Cancel button when there is one to press; it never just hides the window.
    if (Footer->isVisible() && CancelButton->isEnabled()) CancelButton->click();
}

// ---------------------------------------------------------------------------------------------------

TQZWorkingForm* WorkingForm() {
    return g_workingForm;
}

void StartWorking(const std::string& caption, const std::string& status, bool showCancelButton) {
    try {
        SetCursorToHourGlass();
        // A window that is already up is reused with its serial and handlers. Calls are not
        // counted: one EndWorking closes the window however often StartWorking ran. Hiding it
        // first makes ShowWorking centre it again.
        if (g_workingForm)
            g_workingForm->hide();
        else {
            g_workingForm = new TQZWorkingForm(nullptr);
            g_workingSerial = g_workingForm->Serial();
        }
        g_workingForm->ShowWorking(caption, showCancelButton);
        g_workingForm->WorkingLabel->setText(QString::fromStdString(status.empty() ? kWorkingText : status));
        g_workingForm->repaint();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        SetCursorToDefault();
        try {
            // Removes a window that may be only half set up, so a failed start leaves none behind.
            EndWorking();
        } catch (const std::exception& inner) {
            DebugPrintProcException(inner);
        }
    }
}

void EndWorking() {
    try {
        SetCursorToDefault();
        if (g_workingForm) {
            // The serial is cleared first so that workers stop queueing, and the pointer before
            // the form is hidden and deleted, so code run by either step finds no window. A second
            // call finds nothing to delete.
            g_workingSerial = 0;
            TQZWorkingForm* form = std::exchange(g_workingForm, nullptr);
            form->hide();
            delete form;
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

namespace {

// Forwards to the free functions of the same names. The leading :: is needed: without it each
// method would call itself.
class TQZUIKitServices : public IQZUIServices {
  public:
    void ShowInfo(const std::string& message) override { ::ShowInfo(message); }
    void StartWorking(const std::string& caption, const std::string& status, bool showCancelButton) override {
        ::StartWorking(caption, status, showCancelButton);
    }
    void EndWorking() override { ::EndWorking(); }
};

} // namespace

// The services hold nothing of their own (the window and the box are the process's), so each caller gets
// its own object.
IQZUIServicesPtr UIKitServices() {
    return std::make_shared<TQZUIKitServices>();
}

void SetWorkingCaption(const std::string& text) {
    if (!g_workingForm) return;
    g_workingForm->setWindowTitle(QString::fromStdString(text));
    g_workingForm->repaint();
}

void SetWorkingStatus(const std::string& text) {
    if (!g_workingForm) return;
    g_workingForm->WorkingLabel->setText(QString::fromStdString(text));
    g_workingForm->repaint();
}

void SetWorkingStatusFmt(std::string_view format, TQZFormatArgs args) {
    SetWorkingStatus(Format(format, args));
}

void SetWorkingButtonEnabledState(bool enabled) {
    // Disabling the button also makes Escape ineffective, since reject checks it.
    if (!g_workingForm) return;
    g_workingForm->CancelButton->setEnabled(enabled);
    g_workingForm->CancelButton->repaint();
}

void EnableWorkingButton() {
    SetWorkingButtonEnabledState(true);
}

void SetOnWorkingCancelClick(TQZNotifyEvent handler) {
    // The handler is stored in the window and goes with it, so it must be set again after
    // EndWorking and a new StartWorking.
    if (g_workingForm) g_workingForm->OnCancelClick = std::move(handler);
}

void SetOnWorkingFormMessage(TQZWorkingFormMessageEvent handler) {
    if (g_workingForm) g_workingForm->OnWorkingFormMessage = std::move(handler);
}

void PostWorkingMessage(intptr_t wParam, intptr_t lParam) {
    try {
        // The serial is taken now and compared on arrival. A message sent while window 5 is up is
        // dropped if window 6 has replaced it by then. Queueing to the application object makes
        // the lambda run on the UI thread, the only place where g_workingForm may be touched.
        const uint64_t serial = g_workingSerial.load();
        QCoreApplication* app = QCoreApplication::instance();
        if (serial == 0 || !app) return;
        // The message goes to the window shown now; when that window is gone by the time it arrives, it is
        // dropped, as a message posted to a destroyed window would be.
        QMetaObject::invokeMethod(
            app,
            [serial, wParam, lParam] {
                try {
                    if (g_workingForm && g_workingForm->Serial() == serial)
                        g_workingForm->HandleWorkingFormMessage(wParam, lParam);
                } catch (const std::exception& e) {
                    DebugPrintProcException(e);
                }
            },
            Qt::QueuedConnection);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

#include "moc_QZWorkingForm.cpp"
