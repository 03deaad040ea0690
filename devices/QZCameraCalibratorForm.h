#pragma once
// "Camera calibrator": the 3-D calibration of one of the maker's cameras. Over the live video the operator
// draws one perspective calibrator (a ground rectangle and two vertical height markers) and enters the real
// width, depth and height in metres; the camera computes the calibration from it ("SetCalibration3D") and
// the dialog draws the answer over the video: the horizon, the valid image areas and the two calibrated
// ground grids (the floor and a plane at marker height). A result whose grids reach far outside the picture,
// or that did not succeed, is reported as invalid.
#include <QDialog>
#include <vector>

#include "analytics/QZDetectorInfoCommon.h"
#include "foundation/QZData.h"
#include "video/QZDirectXTypes.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;
class TQZBaseClientCamera;
class TQZDirectX;
class TQZPaperPerspctiveCalibrator;
class TQZPaperPoints;
class TQZQuorvaneClientCamera;
class TQZVideoMonitor;

inline constexpr uint32_t kCalibrationHorizonColour = 0x80000080, kCalibrationInvalidAreaColour = 0x60800000;
inline constexpr uint32_t kCalibrationGridNearColour = 0x99000033, kCalibrationGridFarColour = 0x9900FF00;
inline constexpr uint32_t kCalibrationGroundMeshColour = 0xFF009900, kCalibrationUpperMeshColour = 0xFFFFFFFF;

class TQZCameraCalibratorForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZCameraCalibratorForm(QWidget* owner = nullptr);
    ~TQZCameraCalibratorForm() override;

    // A stored calibration: display options, input (the calibrator and the three values) and its result.
    void LoadCalibration(const IQZDataPtr& stored);
    // Reads an answer of "SetCalibration3D" (or a stored calibration); true when it is valid (no answer is).
    bool ReadResult(const IQZDataPtr& answer);
    // Both end points of every line of the plane inside the picture widened by its own size on every side.
    bool CheckPlane(const IQZDataPtr& plane) const;
    // With a figure, width, depth and height must differ from 0; the message only when report.
    bool CheckInput(bool report);
    // The input of the first figure (a calibrator), or nil without one.
    IQZDataPtr BuildInput();
    // "Apply": sends the input (an empty calibration without a figure) when it changed since last sent or
    // loaded, and reads the answer.
    void ApplyInput();
    void ApplyClick();
    // "Ok": closes only with a valid input, which is then applied.
    void OkClick();
    void RestoreDefaultsClick();
    void UpdateControls();
    // A read-only dialog draws nothing and sends nothing; the stored calibration still shows.
    void SetReadOnly(bool readOnly);
    TQZPaperPerspctiveCalibrator* Calibrator() const;
    bool HasFigure() const;

    // Drawing: the overlay after the picture, and the grids under the calibrator's fill.
    void PaintOverlay(TQZDirectX* directX);
    void StartCalibratorRender(TQZPaperPerspctiveCalibrator* figure);
    void EndCalibratorRender(TQZPaperPerspctiveCalibrator* figure);
    void DrawGridPlane(TQZDirectX* directX, const IQZDataPtr& plane, bool ground);

    TQZVideoMonitor* VideoMonitor = nullptr;
    QLabel* Logo = nullptr;
    QTabWidget* PropertiesPageControl = nullptr;
    QWidget* PropertiesTab = nullptr;
    QLabel *WidthLabel = nullptr, *DepthLabel = nullptr, *HeightLabel = nullptr;
    QLabel *WidthUnit = nullptr, *DepthUnit = nullptr, *HeightUnit = nullptr;
    QDoubleSpinBox *DistanceSpinEdit1 = nullptr, *DistanceSpinEdit2 = nullptr, *HeightSpinEdit = nullptr;
    QCheckBox *ShowInvalidAreaCheckBox = nullptr, *ShowUpperCalibCheckBox = nullptr,
              *ShowHorizontCheckBox = nullptr, *ShowColorGridCheckBox = nullptr, *ShowMeshChekbox = nullptr,
              *ShowTextsCheckBox = nullptr, *ShowArrowCheckBox = nullptr;
    QWidget* Footer = nullptr;
    QPushButton *ApplyButton = nullptr, *OkButton = nullptr, *CancelButton = nullptr,
                *RestoreDefaultsButton = nullptr;

    TQZQuorvaneClientCamera* Camera = nullptr;
    std::vector<TPoints> ValidAreas;
    IQZDataPtr LastInput;
    IQZDataPtr ResultInfo;
    TQZVector2 HorizonA, HorizonB;
    bool ReadOnly = false;

  private:
    void FigureAdded(TQZPaperPoints* figure);
    void ShadeInvalidArea(TQZDirectX* directX);
    void DrawLabels(TQZDirectX* directX);
    QPoint ToPixels(int32_t x, int32_t y) const;
};

// Runs the dialog for one of the maker's cameras; true when closed with "Ok".
bool ExecuteQuorvaneCameraCalibratorDialog(TQZQuorvaneClientCamera* camera, bool readOnly);
// Raises the unknown-camera-class error for a camera that is not of the maker's kind.
bool ExecuteCameraCalibratorDialog(TQZBaseClientCamera* camera, bool readOnly);
// Files the dialog for dialog code 4.
void RegisterCameraCalibratorDialog();
