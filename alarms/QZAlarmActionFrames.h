#pragma once
// Kind pages of the actions the servers carry out: sending an e-mail, launching a program on a server,
// writing event files (optionally uploaded by FTP), turning a PTZ camera to a preset, and storing events in
// an SQL database. Each page fills its controls from the stored "Config" when it is made and builds a new
// "Config" with its editable keys in a fixed order.
//
// The client only stores what the operator types here (program names, folders, SQL names and passwords);
// running or opening them is the server's job. Password edits are masked; their texts go to the server in
// the configuration only, never into a log line, the status bar or the page's saved state.
#include <QWidget>
#include <memory>
#include <string>

#include "alarms/QZAlarmBaseFrames.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class IQZSiteConnection;

// The page class of an action kind built here; empty for any other wire class name.
TQZAlarmSettingsFrameClass ActionKindFrameClass(const std::string& wireClassName);

// "SendEmail": "Message" {"From", "To", "BCC", "Subject", "BodyEncodeUTF8"} and "SMTP" {"Host", "Port",
// "UseTLS", "UserName", "Password"}.
class TQZAlarmActionSendEmailSettingsFrame : public TQZAlarmActionSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmActionSendEmailSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;
    // A mail needs someone to go to ("To:" or "BCC:") and a mail server ("Host:"): without either the
    // servers could never send it.
    void CheckEditedConfig() override;
    bool ResizesParentForm() const override { return false; }

    QLineEdit* FromEdit = nullptr;
    QLineEdit* ToEdit = nullptr;
    QLineEdit* BCCEdit = nullptr;
    QLineEdit* SubjectEdit = nullptr;
    QCheckBox* BodyEncodeUTF8Check = nullptr;
    QLineEdit* HostEdit = nullptr;
    QSpinBox* PortEdit = nullptr;
    QCheckBox* UseTLSCheck = nullptr;
    QLineEdit* UserNameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
};

// "LaunchProgramOnServer": "FileName", "FileParameters", "FileWorkingDir", "FileLaunchType" (the identifier
// of TQZProgramLaunchType; pltDefault for any other text) and "HiddenLaunch".
class TQZAlarmActionLaunchProgramOnServerSettingsFrame : public TQZAlarmActionSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmActionLaunchProgramOnServerSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;
    bool ResizesParentForm() const override { return false; }

    QLineEdit* FileNameEdit = nullptr;
    QLineEdit* ParametersEdit = nullptr;
    QLineEdit* WorkingDirEdit = nullptr;
    QComboBox* LaunchTypeCombo = nullptr; // item index = TQZProgramLaunchType
    QCheckBox* HiddenLaunchCheck = nullptr;
};

// "LogEvents": "LogDir", "FileCreateIntervalInMS" (one of 1, 3, 6, 12 and 24 hours; any other value shows
// 24 hours), "NewFolderEveryDay", "EncodeUTF8" and "FTP" {"Enabled", "HostName", "LoginName", "Password",
// "RemoteDir", "Passive", "TransferType" ("ftASCII" or "ftBinary", written only when one is selected)}.
class TQZAlarmActionLogEventsSettingsFrame : public TQZAlarmActionSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmActionLogEventsSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;

    // The interval choices in hours, in combo order.
    static constexpr int kIntervalHours[] = {1, 3, 6, 12, 24};

    QLineEdit* LogDirEdit = nullptr;
    QComboBox* IntervalCombo = nullptr;
    QCheckBox* NewFolderEveryDayCheck = nullptr;
    QCheckBox* EncodeUTF8Check = nullptr;
    QGroupBox* FTPGroup = nullptr; // checkable: its tick is "Enabled"
    QLineEdit* FTPHostEdit = nullptr;
    QLineEdit* FTPLoginEdit = nullptr;
    QLineEdit* FTPPasswordEdit = nullptr;
    QLineEdit* FTPRemoteDirEdit = nullptr;
    QCheckBox* FTPPassiveCheck = nullptr;
    QComboBox* TransferTypeCombo = nullptr; // "ASCII", "Binary"
};

// "GoToPreset": "CameraID" and "PresetName". The camera combo lists the stored camera always and every other
// camera of the site whose PTZ controller holds at least one preset; its items carry the camera GUID.
// Making the page needs the site connection (the hosting editor's) and the camera registry's data of its
// site: EQZAlarmActionSettingsFrame "Invalid SiteID" otherwise.
class TQZAlarmActionGoToPresetSettingsFrame : public TQZAlarmActionSettingsFrame {
    Q_OBJECT
  public:
    // The site connection is the hosting editor's (args.ModifyDialog); EQZControlFrame "Invalid
    // SiteConnection in TQZAlarmActionGoToPresetSettingsFrame" without one.
    explicit TQZAlarmActionGoToPresetSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    TQZAlarmActionGoToPresetSettingsFrame(const TQZAlarmSettingsFrameArgs& args,
                                          const std::shared_ptr<IQZSiteConnection>& siteConnection);
    IQZDataPtr GetEditedConfig() override;
    bool ResizesParentForm() const override { return false; }
    // Refills the preset combo from the selected camera's PTZ controller and selects the first preset.
    void CameraChanged();

    TGUID SiteID;
    QComboBox* CameraCombo = nullptr; // item data: the camera GUID text
    QComboBox* PresetCombo = nullptr;

  private:
    void Fill(const std::shared_ptr<IQZSiteConnection>& siteConnection);
};

// "SQL": "Host", "UserName", "Password", "DatabaseDriver" (the type combo's text), "Database", "Table".
// The server's status keys ("SupportedDrivers", "Connected", "EventsQueueLength", "DroppedEvents",
// "CountingSince") are shown and never written back.
class TQZAlarmActionSQLSettingsFrame : public TQZAlarmActionSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmActionSQLSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;

    QLineEdit* HostEdit = nullptr;
    QLineEdit* UserNameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QComboBox* DriverCombo = nullptr; // a drop-down list: with nothing selected its text is empty
    QLineEdit* DatabaseEdit = nullptr;
    QLineEdit* TableEdit = nullptr;
    QLabel* StatusValue = nullptr;
    QLabel* QueueValue = nullptr;
    QLabel* DroppedValue = nullptr;
    QLabel* CountingSinceLabel = nullptr;
    QLabel* CountingSinceValue = nullptr;
};
