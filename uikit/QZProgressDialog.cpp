/*
 * Runs one piece of work on the UI thread behind a modal window. Execute resets the state and
 * enters the dialog's event loop, the first show event queues RunWork, and RunWork queues the
 * close once the work has returned or thrown. The button and the work share only the Cancelled
 * flag, which also picks the dialog's result.
 */
#include "uikit/QZProgressDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "uikit/QZDialogs.h"

TQZProgressDialog::TQZProgressDialog(const std::string& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(this);
    ProgressLabel = new QLabel(this);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setTextVisible(false);
    layout->addWidget(ProgressLabel);
    layout->addWidget(ProgressBar);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    OKButton = new QPushButton(QStringLiteral("Cancel"), this);
    OKButton->setDefault(true);
    buttons->addWidget(OKButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(OKButton, &QPushButton::clicked, this, &TQZProgressDialog::OKButtonClick);
}

void TQZProgressDialog::Execute(TWorkMethod workMethod) {
    Cancelled = false;
    m_workMethod = std::move(workMethod);
    // Reset on each run, so the same dialog can be executed again.
    m_workStarted = false;
    exec();
}

void TQZProgressDialog::OKButtonClick() {
    Cancelled = true;
}

void TQZProgressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The work starts from the event loop once the window is up; the close is queued after it returns.
    if (!m_workStarted) {
        // Set before queuing, because a window can get further show events, for instance when
        // restored after being minimised, and the work must run once per Execute.
        m_workStarted = true;
        QMetaObject::invokeMethod(
            this, [this] { RunWork(); }, Qt::QueuedConnection);
    }
}

void TQZProgressDialog::RunWork() {
    try {
        // With an empty method the window simply closes again.
        if (m_workMethod) m_workMethod(this);
    } catch (const std::exception& e) {
        ShowException(e);
    }
    QMetaObject::invokeMethod(
        this, [this] { done(Cancelled ? mrCancel : mrOk); }, Qt::QueuedConnection);
}

#include "moc_QZProgressDialog.cpp"
