/*
 * Supplies the plain label a hosted component shows by default, and holds the single factory
 * table, made on first use and reset by assignment.
 */
#include "shell/window/QZMainFormServices.h"

#include <QLabel>

QWidget* IQZShellWidgetComponent::CreateWidget(QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(Caption()), parent);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    return label;
}

TQZMainFormFactories& MainFormFactories() {
    static TQZMainFormFactories factories;
    return factories;
}

void ResetMainFormFactories() {
    MainFormFactories() = TQZMainFormFactories{};
}
