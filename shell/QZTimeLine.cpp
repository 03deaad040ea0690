/*
 * Lays out the time label and the export button and keeps the current time together with its text.
 */
#include "shell/QZTimeLine.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

TQZTimeLine::TQZTimeLine(QWidget* parent) : QWidget(parent) {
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

void TQZTimeLine::Init(TUTCTime time) {
    m_initialized = true;
    SetTime(time);
}

void TQZTimeLine::Done() { m_initialized = false; }

// Stores and shows the time whether or not Init has run; Done in turn leaves the last time
// standing.
void TQZTimeLine::SetTime(TUTCTime time) {
    m_time = time;
    TimeLabel->setText(QString::fromStdString(UTCTimeToStr(time)));
}

void TQZTimeLine::SetExportButtonVisible(bool visible) { ExportButton->setVisible(visible); }

// Asks for the button's own hidden flag: isVisible() would also be false while a parent is not
// shown.
bool TQZTimeLine::IsExportButtonVisible() const { return !ExportButton->isHidden(); }
