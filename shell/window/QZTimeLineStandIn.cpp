/*
 * Shows the current time above an export button and keeps the time line's state in plain members.
 */
#include "shell/window/QZTimeLineStandIn.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

TQZTimeLineStandIn::TQZTimeLineStandIn(QWidget* parent) : QWidget(parent) {
    setObjectName("QZTimeLine");
    setToolTip("Click here to change time.");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    TimeLabel = new QLabel(this);
    TimeLabel->setStyleSheet("color: white");
    TimeLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(TimeLabel);
    layout->addStretch(1);
    ExportButton = new QToolButton(this);
    ExportButton->setText("Export");
    layout->addWidget(ExportButton, 0, Qt::AlignRight);
}

void TQZTimeLineStandIn::Init(TUTCTime time) {
    m_initialized = true;
    SetTime(time);
}

void TQZTimeLineStandIn::Done() {
    // Only the flag changes: the last time stays on the label, and SetTime still works without a
    // new Init.
    m_initialized = false;
}

void TQZTimeLineStandIn::SetTime(TUTCTime time) {
    m_time = time;
    TimeLabel->setText(QString::fromStdString(UTCTimeToStr(time)));
}

void TQZTimeLineStandIn::SetShowExportButton(bool show) {
    ExportButton->setVisible(show);
}

bool TQZTimeLineStandIn::IsExportButtonVisible() const {
    // Asks for the button's own hidden state, because isVisible would also give false while a
    // parent window is not shown.
    return !ExportButton->isHidden();
}

#include "moc_QZTimeLineStandIn.cpp"
