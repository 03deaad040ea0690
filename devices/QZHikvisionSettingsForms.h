#pragma once
// The HIKvision cameras' "Set Image Settings" (brightness, contrast, saturation, hue, previewed on the
// camera while a bar moves) and "Set Video Settings" (main stream resolution, bit rate, frame rate) dialogs.
// Both read their record with a direct command when they open (a failing read ends the dialog before it is
// shown), edit it over the camera's live video and send it back with "Apply" or "OK".
#include <cstdint>
#include <string>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "devices/QZVendorCameraForm.h"
#include "foundation/QZData.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class TQZHikvisionClientCamera;

// What both dialogs share: the read on opening, "Apply", "OK", "Cancel" and "Default".
class TQZHikvisionSettingsForm : public TQZVendorCameraForm {
    Q_OBJECT
  public:
    TQZHikvisionSettingsForm(const char* caption, QWidget* owner, TQZVendorCameraFormRun run = {});

    // Runs the dialog; false without showing it when the camera's settings cannot be read.
    bool Execute(TQZHikvisionClientCamera* camera, const IQZSiteConnectionPtr& host, bool readOnly);
    virtual void LoadControls(const IQZDataPtr& record) = 0;
    virtual IQZDataPtr BuildRecord() const = 0;
    // "Apply": sends the controls' record; on success it becomes the current settings. False (and the error
    // box) when the camera refuses it.
    virtual bool ApplyClick();
    virtual void DefaultClick() = 0;

    TQZHikvisionClientCamera* Camera = nullptr;
    IQZSiteConnectionPtr Host;
    bool ReadOnly = false;
    IQZDataPtr Settings; // last read or applied

  protected:
    virtual IQZDataPtr ReadSettings() = 0;
    virtual void WriteSettings(const IQZDataPtr& record) = 0;
    // After the modal run: the dialog's own clean-up (the image settings' preview).
    virtual void Finish(bool accepted) { (void)accepted; }
    bool HasPeer() const { return Camera && Host; }
};

class TQZHikvisionImageSettingsForm : public TQZHikvisionSettingsForm {
    Q_OBJECT
  public:
    explicit TQZHikvisionImageSettingsForm(QWidget* owner = nullptr, TQZVendorCameraFormRun run = {});

    void LoadControls(const IQZDataPtr& record) override;
    IQZDataPtr BuildRecord() const override;
    bool ApplyClick() override;
    // All four bars to 128 (which starts the preview).
    void DefaultClick() override;
    // The preview timer's call: the bars' values to the camera, not kept as the current settings.
    void PreviewTimerFired();

    QSlider *Brightness = nullptr, *Contrast = nullptr, *Saturation = nullptr, *Hue = nullptr;
    QLabel *BrightnessLabel = nullptr, *ContrastLabel = nullptr, *SaturationLabel = nullptr,
           *HueLabel = nullptr;
    IQZVendorFormTimerPtr PreviewTimer;
    // A preview reached the camera since the settings were last read or applied.
    bool Previewed = false;

  protected:
    IQZDataPtr ReadSettings() override;
    void WriteSettings(const IQZDataPtr& record) override;
    void Finish(bool accepted) override;

  private:
    void BarMoved();
    void UpdateLabels();
    bool m_loading = false;
};

class TQZHikvisionVideoSettingsForm : public TQZHikvisionSettingsForm {
    Q_OBJECT
  public:
    explicit TQZHikvisionVideoSettingsForm(QWidget* owner = nullptr, TQZVendorCameraFormRun run = {});

    void LoadControls(const IQZDataPtr& record) override;
    IQZDataPtr BuildRecord() const override;
    // Defaults for everything but the supported resolutions.
    void DefaultClick() override;
    // The bit rate the edit gives, limited to 32..8192.
    int32_t BitRate() const;

    QComboBox *Resolution = nullptr, *FrameRate = nullptr;
    QLineEdit* BitRateEdit = nullptr;
    QLabel* BitRateHint = nullptr;
    std::vector<int32_t> Supported;

  protected:
    IQZDataPtr ReadSettings() override;
    void WriteSettings(const IQZDataPtr& record) override;

  private:
    void MarkBitRate();
};

// The resolution a record selects among the supported codes: its own when supported, else the first
// supported of the preference order, else the first supported one; -1 for an empty list.
int32_t ChooseHikvisionResolution(int32_t resolution, const std::vector<int32_t>& supported);

bool ExecuteHikvisionImageSettingsDialog(TQZHikvisionClientCamera* camera, const IQZSiteConnectionPtr& host,
                                         bool readOnly, const TQZVendorCameraFormRun& run = {});
bool ExecuteHikvisionVideoSettingsDialog(TQZHikvisionClientCamera* camera, const IQZSiteConnectionPtr& host,
                                         bool readOnly, const TQZVendorCameraFormRun& run = {});
// Files both dialogs for the HIKvision cameras (image settings, video settings), run as given.
void RegisterHikvisionSettingsDialogs(const TQZVendorCameraFormRun& run = {});
