/*
 * Wraps one spin box in a modal dialog and turns its value into a new data object on demand. The
 * Apply button and the end of the modal run both hand over Config(), so the handler gets the same
 * one-key object either way; the object given at the start is only read.
 */
#include "maps/nodes/QZMapRadarConfigForm.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

#include "maps/nodes/QZMapNodeDetector.h"
#include "uikit/QZFrameServices.h"

TQZMapRadarConfigForm::TQZMapRadarConfigForm(const IQZDataPtr& config, TApplyProc apply, QWidget* parent)
    : QDialog(parent), OnApply(std::move(apply)) {
    setWindowTitle("Configure radar");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel("Azimuth offset:", this));
    Offset = new QDoubleSpinBox(this);
    // Decimals and range come before the value because the box rounds and clamps in setValue: with
    // Qt's defaults (2 decimals, 0 to 99.99) an offset of -12.3456 would turn into 0.
    Offset->setDecimals(4);
    Offset->setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    Offset->setValue(config && config->Exists("AzimuthOffset") ? config->GetDouble("AzimuthOffset", 0.0)
                                                               : 0.0);
    row->addWidget(Offset, 1);
    layout->addLayout(row);

    auto* footer = new QWidget(this);
    footer->setObjectName("Footer");
    auto* buttons = new QHBoxLayout(footer);
    buttons->addStretch(1);
    Apply = new QPushButton("Apply", footer);
    Close = new QPushButton("Close", footer);
    // Otherwise Enter in the spin box could press Apply through the dialog's default button.
    Apply->setAutoDefault(false);
    buttons->addWidget(Apply);
    buttons->addWidget(Close);
    layout->addWidget(footer);
    ApplyDialogBranding(footer);

    connect(Apply, &QPushButton::clicked, this, [this] {
        if (OnApply) OnApply(Config());
    });
    connect(Close, &QPushButton::clicked, this, &QDialog::reject);
}

IQZDataPtr TQZMapRadarConfigForm::Config() const {
    IQZDataPtr config = CreateQZData();
    config->SetDouble("AzimuthOffset", Offset->value());
    return config;
}

bool ExecuteMapRadarConfigForm(const IQZDataPtr& config, const TQZMapRadarConfigForm::TApplyProc& apply) {
    TQZMapRadarConfigForm form(config, apply);
    const int result = form.exec();
    // The value shown when the dialog closed is applied too.
    form.OffsetEdit()->interpretText();
    // After Apply and then Close the handler runs twice with the same value, so it must bear
    // repeats.
    if (apply) apply(form.Config());
    return result == QDialog::Accepted;
}

#include "moc_QZMapRadarConfigForm.cpp"
