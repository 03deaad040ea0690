#pragma once
// "Configure motion detector" of a DynaColor camera: one detection area, a rectangle drawn on the live
// picture, and three levels. The settings tree holds a child "Config" of decimal strings; the camera answers
// its items with the prefix "root." ("root.Motion.M0.Left" ...) and takes them without it. The area is given
// in the camera's grid of positions 0..79 across and 0..59 down.
#include "devices/QZVendorMotionDetectorForm.h"
#include "video/QZDirectXTypes.h"

class QLabel;
class QSlider;
class TQZDynaColorClientCamera;

// The camera's grid: positions 0..79 across, 0..59 down.
inline constexpr int32_t kDynaColorGridRight = 79, kDynaColorGridBottom = 59;

// A track bar from 1 to 100 with its caption label (which shows the position) and range labels.
struct TQZDynaColorLevel {
    QLabel* Caption = nullptr;
    QSlider* Bar = nullptr;
    QLabel *Low = nullptr, *High = nullptr;
    const char* LabelFormat = "";
    void UpdateLabel();
    void SetEnabled(bool enabled);
};

class TQZDynaColorMotionDetectorForm : public TQZVendorMotionDetectorForm {
    Q_OBJECT
  public:
    explicit TQZDynaColorMotionDetectorForm(QWidget* owner = nullptr);

    IQZDataPtr GetSettings() override;
    void LoadSettings(const IQZDataPtr& settings) override;
    void SetReadOnly(bool readOnly) override;

    // Camera grid -> pixels of the control's client rectangle.
    TQZRect ConvertRectFromDynaSpace(int32_t left, int32_t top, int32_t right, int32_t bottom) const;
    // Pixels (clamped into the client rectangle first) -> camera grid; a control without width or height
    // gives the whole grid.
    TQZRect ConvertRectToDynaSpace(const TQZFloatRect& rect) const;
    void UpdateLabels();

    TQZDynaColorLevel SamplingInterval, DetectionLevel, Sensitivity;
    TQZDynaColorClientCamera* Camera = nullptr;

  protected:
    IQZDataPtr ReadMotionDetector() override;
    void WriteMotionDetector(const IQZDataPtr& tree) override;
};

bool ExecuteDynaColorMotionDetectionDialog(TQZDynaColorClientCamera* camera, IQZDataPtr& settings,
                                           const IQZSiteConnectionPtr& siteConnection, bool readOnly);

// Files the HIKvision and DynaColor motion detection dialogs (dialog code 0 of those kinds).
void RegisterVendorMotionDetectionDialogs();
