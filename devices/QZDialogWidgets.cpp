// Widget makers of the settings dialogs (QZDialogWidgets.h).
#include "devices/QZDialogWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

QLabel* NewLabel(QWidget* parent, const QString& caption, const char* name) {
    auto* label = new QLabel(caption, parent);
    // Without a name the label keeps an empty object name and can't be found by it.
    if (name) label->setObjectName(name);
    return label;
}

QCheckBox* NewCheck(QWidget* parent, const char* caption, const char* name) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

QSlider* NewBar(QWidget* parent, const char* name, int minimum, int maximum, int tick) {
    auto* bar = new QSlider(Qt::Horizontal, parent);
    bar->setObjectName(name);
    bar->setRange(minimum, maximum);
    // With a tick of 0 or less the slider keeps Qt's default, which draws no ticks.
    if (tick > 0) {
        bar->setTickInterval(tick);
        bar->setTickPosition(QSlider::TicksBelow);
    }
    return bar;
}

void AddBarRows(QVBoxLayout* page, QLabel* caption, QSlider* bar, QLabel* minLabel, QLabel* maxLabel) {
    page->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->addWidget(minLabel);
    // Stretch 1 gives the bar the width the two range labels leave over, and addLayout below makes
    // the page the owner of the row.
    row->addWidget(bar, 1);
    row->addWidget(maxLabel);
    page->addLayout(row);
}
