#pragma once
// The camera settings pages the camera administration shows beside its camera tree: the base page edits the
// camera's name and description and offers one button per settings dialog, grouped on tabs (each button
// carries its dialog code and opens the dialog through the camera's ShowSettingDialog). The pages of the
// maker's kind, Bosch, Axis, HIKvision, DynaColor and ZPWN4 change the tabs.
#include <functional>
#include <string>

#include <QWidget>

#include "comm/QZSiteConnection.h"
#include "sitecomponents/QZBaseClientCamera.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TQZBaseClientCameraFrame : public QWidget {
    Q_OBJECT
  public:
    using TApplyHandler = std::function<void(TQZBaseClientCameraFrame* frame)>;
    using TBeforeDialog = std::function<void(TQZBaseClientCameraFrame* frame, uint8_t code)>;

    TQZBaseClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site, TApplyHandler apply);
    ~TQZBaseClientCameraFrame() override;

    // Puts the dialog codes into the buttons ("tag" property).
    virtual void SetButtonTags();
    // True when the name or description differs from the camera's (false without a camera).
    virtual bool IsModified();
    virtual void ClearCamera();
    virtual void Apply();
    // LoadCamera (Camera, reload).
    virtual void Discard();
    // The name and description are editable with "AllAccess/CameraMgr/Change/Cameras".
    virtual void ApplyRights(const IQZSiteConnectionPtr& site);
    // The before-dialog handler, then the camera's ShowSettingDialog with the page's site connection.
    virtual void OpenSettingDialog(uint8_t code);
    virtual void SaveToCamera();
    virtual void LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload);

    TQZBaseClientCameraPtr GetCamera() const { return Camera; }
    IQZSiteConnectionPtr GetSite() const { return m_site; }
    void SetBeforeDialog(TBeforeDialog handler) { m_beforeDialog = std::move(handler); }
    std::string GetActivePageCaption() const;
    void SetActivePageByCaption(const std::string& caption);
    // Whether a tab is shown.
    bool IsTabShown(QWidget* sheet) const;

    QTabWidget* GeneralPageControl = nullptr;
    QWidget* GeneralSheet = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QWidget* VideoAdjustmentTab = nullptr;
    QPushButton* VideoAdjustmentButton = nullptr;
    QWidget* PrivacyMaskSheet = nullptr;
    QPushButton* PrivacyMaskButton = nullptr;
    QWidget* LPRTab = nullptr;
    QPushButton* ConfLicensePlateRecogButton = nullptr;
    QPushButton* LPREditLicensePlateListButton = nullptr;
    QPushButton* LPREditGroupsButton = nullptr;
    QWidget* PTZTab = nullptr;
    QPushButton* ConfPTZButton = nullptr;
    QPushButton* ConfAutoPTZButton = nullptr;
    QPushButton* ConfGuardTourButton = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* DiscardButton = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // A tab with a centred row of buttons; inserted after `after` (appended when nil).
    QWidget* AddSheet(const char* name, const char* caption, QWidget* after = nullptr);
    QPushButton* AddButton(QWidget* sheet, const char* caption, const char* name, int code);
    void SetTabVisible(QWidget* sheet, bool visible);
    bool HasRight(const std::string& right) const;
    bool HasAnyRight(std::initializer_list<const char*> rights) const;
    // Detaches the page from the camera's change notice.
    void Detach();

    TQZBaseClientCameraPtr Camera;
    IQZSiteConnectionPtr m_site;
    TApplyHandler m_apply;
    TBeforeDialog m_beforeDialog;
};

// The maker's kind: motion detection with the reduced frame rate, calibration and tracker tabs.
class TQZQuorvaneClientCameraFrame : public TQZBaseClientCameraFrame {
    Q_OBJECT
  public:
    TQZQuorvaneClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site, TApplyHandler apply);
    void SetButtonTags() override;
    bool IsModified() override;
    void ApplyRights(const IQZSiteConnectionPtr& site) override;
    void SaveToCamera() override;
    void LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload) override;

    IQZDataPtr GetVideoAdjustmentCopy() const { return m_adjustment; }

    QLabel* ResolutionLabel = nullptr;
    QWidget* MotionDetectionSheet = nullptr;
    QWidget* CalibrateSheet = nullptr;
    QPushButton* CalibrateButton = nullptr;
    QWidget* TrackerSheet = nullptr;
    QPushButton* TrackerButton = nullptr;
    QCheckBox* ReducedMonitoringCheckBox = nullptr;
    QComboBox* ReducedFrameRateComboBox = nullptr;
    QComboBox* ReducedFrameRateControlComboBox = nullptr;
    QLabel* MonitoringDetectorLabel = nullptr;
    QPushButton* MonitoringDetectorButton = nullptr;
    QLabel* RecordingDetectorLabel = nullptr;
    QPushButton* RecordingDetectorButton = nullptr;
    QCheckBox* UseTheSameSettingsCheckBox = nullptr;

  private:
    void ReducedMonitoringClicked();
    void UseTheSameSettingsClicked();
    void ShowReducedMonitoring();
    IQZDataPtr ReducedMonitoringRecord() const;

    IQZDataPtr m_adjustment;
    bool m_loading = false;
    bool m_sameSettings = false;
};

class TQZBoschClientCameraFrame : public TQZBaseClientCameraFrame {
    Q_OBJECT
  public:
    TQZBoschClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site, TApplyHandler apply);
    bool IsModified() override;
    void SaveToCamera() override;
    void LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload) override;

    QWidget* VideoStreamSheet = nullptr;
    QComboBox* EncoderMonitoringStreamCombo = nullptr;
    QComboBox* EncoderRecordingStreamCombo = nullptr;
};

class TQZAxisClientCameraFrame : public TQZBaseClientCameraFrame {
    Q_OBJECT
  public:
    TQZAxisClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site, TApplyHandler apply);
    bool IsModified() override;
    void SaveToCamera() override;
    void LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload) override;

    QComboBox* VideoFormatCombo = nullptr;

  private:
    int32_t ChosenFormat() const;
};

// HIKvision and DynaColor: a saved video adjustment runs the administration's apply handler.
class TQZVendorClientCameraFrame : public TQZBaseClientCameraFrame {
    Q_OBJECT
  public:
    TQZVendorClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site, TApplyHandler apply);
    void SetButtonTags() override;
    void LoadCamera(const TQZBaseClientCameraPtr& camera, bool reload) override;

    QWidget* MotionDetectionSheet = nullptr;
    QPushButton* MotionDetectorButton = nullptr;
};

class TQZHikvisionClientCameraFrame : public TQZVendorClientCameraFrame {
    Q_OBJECT
  public:
    TQZHikvisionClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site, TApplyHandler apply);
    void ApplyRights(const IQZSiteConnectionPtr& site) override;

    QWidget* HikvisionVideoAdjustmentSheet = nullptr;
    QPushButton* ImageSettingsButton = nullptr;
    QPushButton* VideoSettingsButton = nullptr;

  private:
    void OpenVendorDialog(int32_t dialog);
};

class TQZDynaColorClientCameraFrame : public TQZVendorClientCameraFrame {
    Q_OBJECT
  public:
    TQZDynaColorClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site, TApplyHandler apply);
    void ApplyRights(const IQZSiteConnectionPtr& site) override;
};

class TQZZpwn4ClientCameraFrame : public TQZBaseClientCameraFrame {
    Q_OBJECT
  public:
    TQZZpwn4ClientCameraFrame(QWidget* host, IQZSiteConnectionPtr site, TApplyHandler apply);
};

// A new page of the kind named by the device class, on the host panel.
TQZBaseClientCameraFrame* CreateClientCameraFrame(QWidget* host, const std::string& deviceClass,
                                                  IQZSiteConnectionPtr site,
                                                  TQZBaseClientCameraFrame::TApplyHandler apply);
