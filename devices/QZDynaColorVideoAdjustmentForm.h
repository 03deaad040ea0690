#pragma once
// "Set Video Adjustment" of a DynaColor camera: the camera keeps its image settings as named text
// parameters, read with the direct command "GetVideoAdjustment" (names with "Root." in front) and written
// with "SetVideoAdjustment" (names without it, only the parameters that changed since they were last loaded
// or sent). The dialog also picks the camera's streaming video format, kept in the camera object.
#include <QString>
#include <cstdint>
#include <map>
#include <string>

#include "comm/QZSiteConnection.h"
#include "devices/QZVendorCameraForm.h"
#include "foundation/QZData.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QTabWidget;
class TQZDynaColorClientCamera;

class TQZDynaColorVideoAdjustmentForm : public TQZVendorCameraForm {
    Q_OBJECT
  public:
    explicit TQZDynaColorVideoAdjustmentForm(QWidget* owner = nullptr, TQZVendorCameraFormRun run = {});

    // Runs the dialog: true for "Ok", and then result holds every parameter; else result is nil.
    bool Execute(TQZDynaColorClientCamera* camera, const IQZSiteConnectionPtr& host, bool readOnly,
                 IQZDataPtr& result);
    // Loads the controls from a record's "Config" (nil: every control takes its read default).
    void LoadControls(const IQZDataPtr& config);
    // The text each parameter would be written with, by short name ("DayNightMode" only while the day/night
    // list is enabled).
    std::map<std::string, std::string> ControlTexts() const;
    // The record {"Config": written names -> texts}: every parameter, or only those that differ from the
    // last-sent texts.
    IQZDataPtr BuildRecord(bool changedOnly) const;
    // "Apply": the chosen video format and the changed parameters go to the camera; false (and the error box)
    // when that fails.
    bool SendChanges();
    // The code of the selected video format row (3 without one).
    int32_t ChosenVideoFormat() const;

    QTabWidget* Tabs = nullptr;
    // Image
    QSlider *Brightness = nullptr, *Contrast = nullptr, *Sharpness = nullptr;
    QLabel *BrightnessLabel = nullptr, *ContrastLabel = nullptr, *SharpnessLabel = nullptr;
    // Exposure
    QComboBox *ExposureType = nullptr, *PowerLine = nullptr, *FixedShutter = nullptr,
              *ManualShutter = nullptr;
    QCheckBox *Backlight = nullptr, *WideDynamicRange = nullptr;
    QLabel* DayNightLabel = nullptr;
    QComboBox* DayNightMode = nullptr;
    // White balance
    QCheckBox* AutoWhiteBalance = nullptr;
    QLabel* FixedSettingsLabel = nullptr;
    QComboBox* FixedSettings = nullptr;
    QSlider* ManualWhiteBalance = nullptr;
    QLabel *ManualLabel = nullptr, *ManualMinLabel = nullptr, *ManualMaxLabel = nullptr;
    // Compression
    QLabel *VideoFormatLabel = nullptr, *MjpegLabel = nullptr, *Mpeg4Label = nullptr;
    QComboBox *VideoFormat = nullptr, *MjpegCompression = nullptr, *Mpeg4Compression = nullptr;

    TQZDynaColorClientCamera* Camera = nullptr;
    IQZSiteConnectionPtr Host;
    bool ReadOnly = false;
    bool HasIRMode = false; // the camera reported "Root.IR.Mode": the day/night list is read and written
    std::map<std::string, std::string> LastSent;

  private:
    void BuildControls();
    void FillVideoFormats();
    void UpdateLabels();
    void UpdateExposureLists();
    void UpdateWhiteBalance();
    void UpdateCompressionLists();
    void OkClick();
};

// The fixed-shutter row for an exposure value (units of 0.1 ms): the equal or the nearer value, the lower
// one on a tie; below 1 the first row, from 15000 on the last.
int FixedShutterRow(int32_t value);

bool ExecuteDynaColorVideoAdjustmentDialog(TQZDynaColorClientCamera* camera, IQZDataPtr& result,
                                           const IQZSiteConnectionPtr& host, bool readOnly,
                                           const TQZVendorCameraFormRun& run = {});
// Files the dialog for the DynaColor cameras' video adjustment code, run as given.
void RegisterDynaColorVideoAdjustmentDialog(const TQZVendorCameraFormRun& run = {});
