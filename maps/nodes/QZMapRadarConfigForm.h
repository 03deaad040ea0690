#pragma once
// The radar's configuration dialog ("Configure radar"): the azimuth offset in degrees (4 decimals, no
// limits), "Apply" (hands the value to the apply handler and stays open) and "Close". Closing, also by the
// window's close box, applies the shown value once more, so a value typed without Apply is kept.
// `ExecuteMapRadarConfigDialog` opens it for the radar nodes. UI thread only.
#include <QDialog>
#include <functional>

#include "foundation/QZData.h"

class QDoubleSpinBox;
class QPushButton;

class TQZMapRadarConfigForm : public QDialog {
    Q_OBJECT

  public:
    using TApplyProc = std::function<void(const IQZDataPtr& config)>;
    TQZMapRadarConfigForm(const IQZDataPtr& config, TApplyProc apply, QWidget* parent = nullptr);

    QDoubleSpinBox* OffsetEdit() const { return Offset; }
    QPushButton* ApplyButton() const { return Apply; }
    QPushButton* CloseButton() const { return Close; }
    // {"AzimuthOffset": the shown value}.
    IQZDataPtr Config() const;

  private:
    QDoubleSpinBox* Offset = nullptr;
    QPushButton* Apply = nullptr;
    QPushButton* Close = nullptr;
    TApplyProc OnApply;
};

// Runs the dialog modally; the close-time apply follows. False: the dialog has no OK.
bool ExecuteMapRadarConfigForm(const IQZDataPtr& config, const TQZMapRadarConfigForm::TApplyProc& apply);
