#pragma once
// The picture calibration wizard "Calibrate Image": page one measures the first picture (a line and its real
// length in metres), page two aligns the other pictures with the first by two reference points. This is the
// wizard's frame: the pages, the distance edit, the list of pictures and the translucency; the map views of
// both pages are not built yet and show "No map".
#include <QWizard>

#include "maps/store/QZMapImageRenderer.h"

class QDoubleSpinBox;
class QListWidget;
class QPushButton;
class QSlider;

class TQZCalibrateMapImageForm : public QWizard {
    Q_OBJECT
  public:
    enum { CalibPageId = 0, AdjustPageId = 1 };
    explicit TQZCalibrateMapImageForm(QWidget* parent = nullptr);
    ~TQZCalibrateMapImageForm() override;

    // Keeps the pictures and lists them (the file name without folder, "Invalid" without a renderer or
    // image), the first checked; one picture finishes on page one, more go on to page two.
    void SetItems(const TQZMapImageRendererArrayInfo& items);
    const TQZMapImageRendererArrayInfo& GetItems() const { return Items; }

    // "Clear Calibration": the distance goes back to its minimum.
    void ClearButtonClick();

    QDoubleSpinBox* MeasureSpinEdit = nullptr;
    QPushButton* ClearMeasureButton = nullptr;
    QListWidget* AdjustImagesCheckBoxList = nullptr;
    QSlider* TranslucencyTrackBar = nullptr;
    QPushButton* CheckResultButton = nullptr;

  private:
    TQZMapImageRendererArrayInfo Items;
};
