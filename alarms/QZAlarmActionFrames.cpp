/*
 * Builds the settings pages for several kinds of alarm action and turns the operator's edits back
 * into a configuration tree. ActionKindFrameClass picks the page class for a wire class name. A
 * page's constructor reads the stored configuration, fills the controls and connects the change
 * callback last, so the filling itself reports no edit. GetEditedConfig then builds a fresh tree
 * from the controls instead of patching the stored one, so a stored key without a control is not
 * carried over. The preset page also depends on a site connection and the camera registry, and its
 * preset list follows the chosen camera.
 */
#include "alarms/QZAlarmActionFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <iterator>

#include "alarms/QZAlarmDetectorFrames.h"
#include "alarms/QZAlarmModifyDialog.h"
#include "alarms/QZAlarmMultiIOFrames.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZEnum.h"
#include "foundation/QZFormat.h"
#include "foundation/UTCTime.h"
#include "foundation/qt/QZQtText.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"

namespace {

namespace R = QZAlarmRead;

// A nested tree of the stored configuration, or an empty one (read only: the stored record stays as it is).
IQZDataPtr SubRecord(const IQZDataPtr& config, const char* name) {
    // The result is dereferenced by the page constructors without a check, so a missing branch has
    // to become an empty tree here rather than a null pointer.
    IQZDataPtr tree = R::Tree(*config, name);
    return tree ? tree : CreateQZData();
}

// The edit is made without a parent; the form layout hands it to the widget the layout belongs to,
// which is also what lets NotifyChanges find it later. addRow makes the label the edit's buddy, so
// the letter after "&" moves the focus to the edit.
QLineEdit* AddEdit(QFormLayout* form, const char* label, const std::string& text, bool masked = false) {
    auto* edit = new QLineEdit(QText(text));
    if (masked) edit->setEchoMode(QLineEdit::Password); // a bullet for each character
    form->addRow(label, edit);
    return edit;
}

// The state is set before any signal is connected. Added as a single widget, the box spans both
// columns of the form.
QCheckBox* AddCheck(QFormLayout* form, const char* caption, bool checked) {
    auto* check = new QCheckBox(caption);
    check->setChecked(checked);
    form->addRow(check);
    return check;
}

// The transfer types of the FTP upload, in combo order.
constexpr const char* kTransferTypes[] = {"ftASCII", "ftBinary"};

// Every edit of the page tells the editor of a change.
void NotifyChanges(QWidget* page, const std::function<void()>& changed) {
    // findChildren searches the whole subtree, so edits inside group boxes are found, but only
    // those that already exist: call this last in a constructor. textEdited reports typing and not
    // setText. A spin box contains a line edit of its own, so typing a port can call the callback
    // more than once for one keystroke.
    for (auto* edit : page->findChildren<QLineEdit*>())
        QObject::connect(edit, &QLineEdit::textEdited, page, changed);
    // Unlike textEdited, toggled also fires when code calls setChecked, so connecting before the
    // boxes are filled would report a change the operator did not make.
    for (auto* check : page->findChildren<QCheckBox*>())
        QObject::connect(check, &QCheckBox::toggled, page, changed);
    // activated comes from a choice by the operator, even of the item already shown, and not from
    // setCurrentIndex.
    for (auto* combo : page->findChildren<QComboBox*>())
        QObject::connect(combo, &QComboBox::activated, page, changed);
    // valueChanged fires for setValue as well, another reason to connect after the filling.
    for (auto* spin : page->findChildren<QSpinBox*>())
        QObject::connect(spin, &QSpinBox::valueChanged, page, changed);
    // A plain group box has no tick to follow; of the pages here this concerns the FTP group.
    for (auto* group : page->findChildren<QGroupBox*>())
        if (group->isCheckable()) QObject::connect(group, &QGroupBox::toggled, page, changed);
}

// The cast gives null both for a missing dialog and for a dialog of another class, so these cases
// and an editor without a connection all end in the one exception. A caller that gets a result can
// rely on it not being null.
std::shared_ptr<IQZSiteConnection> EditorSiteConnection(const TQZAlarmSettingsFrameArgs& args) {
    auto* editor = qobject_cast<TQZAlarmModifyDialog*>(args.ModifyDialog);
    if (!editor || !editor->SiteConnection)
        throw EQZControlFrame("Invalid SiteConnection in TQZAlarmActionGoToPresetSettingsFrame");
    return editor->SiteConnection;
}

// "CountingSince" as a UTC time or a number of milliseconds; 0 when absent. Another kind of item raises.
TUTCTime CountingSince(IQZData& config) {
    // The item is looked up by index so that its type can be examined before its value is read
    // with the matching getter.
    const int32_t index = config.IndexOfName("CountingSince");
    if (index < 0) return 0;
    switch (config.GetDataTypeByIndex(index)) {
    case dtUTCTime:
        return config.GetUTCTimeByIndex(index);
    case dtInteger:
        return config.GetIntegerByIndex(index);
    // 64-bit integers are read here, and so is every type not named above; the SQL page catches
    // what this raises and hides the row.
    default:
        return config.GetInt64ByIndex(index);
    }
}

} // namespace

// The names are compared exactly, including case. An empty result tells the caller that no page
// exists for the class.
TQZAlarmSettingsFrameClass ActionKindFrameClass(const std::string& wireClassName) {
    if (wireClassName == "SendEmail") return AlarmSettingsFrameClass<TQZAlarmActionSendEmailSettingsFrame>();
    if (wireClassName == "LaunchProgramOnServer")
        return AlarmSettingsFrameClass<TQZAlarmActionLaunchProgramOnServerSettingsFrame>();
    if (wireClassName == "LogEvents") return AlarmSettingsFrameClass<TQZAlarmActionLogEventsSettingsFrame>();
    if (wireClassName == "GoToPreset")
        return AlarmSettingsFrameClass<TQZAlarmActionGoToPresetSettingsFrame>();
    if (wireClassName == "SQL") return AlarmSettingsFrameClass<TQZAlarmActionSQLSettingsFrame>();
    // The multi-IO kinds are asked only after the names above have failed, and their answer counts
    // only when it holds a class.
    if (TQZAlarmSettingsFrameClass multiIO = MultiIOActionFrameClass(wireClassName)) return multiIO;
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// Send e-mail

TQZAlarmActionSendEmailSettingsFrame::TQZAlarmActionSendEmailSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmActionSettingsFrame(args) {
    const IQZDataPtr config = GetStoredConfig();
    const IQZDataPtr message = SubRecord(config, "Message");
    const IQZDataPtr smtp = SubRecord(config, "SMTP");
    auto* layout = new QVBoxLayout(this);

    auto* messageGroup = new QGroupBox("Message settings");
    auto* messageForm = new QFormLayout(messageGroup);
    FromEdit = AddEdit(messageForm, "&From:", R::String(*message, "From"));
    ToEdit = AddEdit(messageForm, "&To:", R::String(*message, "To"));
    BCCEdit = AddEdit(messageForm, "&BCC:", R::String(*message, "BCC"));
    SubjectEdit = AddEdit(messageForm, "&Subject:", R::String(*message, "Subject"));
    BodyEncodeUTF8Check =
        AddCheck(messageForm, "Use &UTF-8 encoding", R::Boolean(*message, "BodyEncodeUTF8", false));
    layout->addWidget(messageGroup);

    auto* smtpGroup = new QGroupBox("SMTP Settings");
    auto* smtpForm = new QFormLayout(smtpGroup);
    HostEdit = AddEdit(smtpForm, "&Host:", R::String(*smtp, "Host"));
    PortEdit = new QSpinBox;
    // The range has to come before the value: a new QSpinBox runs from 0 to 99, so a stored port
    // of 587 set first would be cut to 99. With the range in place 0 becomes 1 and 70000 becomes
    // 65535.
    PortEdit->setRange(1, 65535);
    PortEdit->setValue(R::Integer(*smtp, "Port", 25)); // out of range: clamped to the nearest port
    smtpForm->addRow("&Port:", PortEdit);
    UseTLSCheck = AddCheck(smtpForm, "&Use TLS secure protocol", R::Boolean(*smtp, "UseTLS", false));
    UserNameEdit = AddEdit(smtpForm, "User&name:", R::String(*smtp, "UserName"));
    PasswordEdit = AddEdit(smtpForm, "&Password:", R::String(*smtp, "Password"), true);
    layout->addWidget(smtpGroup);
    // The stretch takes the spare height, so the groups stay together at the top when the editor
    // is taller than the page.
    layout->addStretch();
    // The callback is looked up at the moment of an edit, not when the page is made, so it may be
    // assigned after construction; while it is unset an edit is simply not reported.
    NotifyChanges(this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    resize(420, 420);
}

// The calls run in the key order of the configuration; keep it when adding a key. Each nested tree
// is attached to config first and filled through the returned pointer afterwards. Texts are stored
// as typed, without trimming.
IQZDataPtr TQZAlarmActionSendEmailSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    IQZDataPtr message = config->SetNewQZData("Message");
    message->SetString("From", StdText(FromEdit->text()));
    message->SetString("To", StdText(ToEdit->text()));
    message->SetString("BCC", StdText(BCCEdit->text()));
    message->SetString("Subject", StdText(SubjectEdit->text()));
    message->SetBoolean("BodyEncodeUTF8", BodyEncodeUTF8Check->isChecked());
    IQZDataPtr smtp = config->SetNewQZData("SMTP");
    smtp->SetString("Host", StdText(HostEdit->text()));
    smtp->SetInteger("Port", PortEdit->value());
    smtp->SetBoolean("UseTLS", UseTLSCheck->isChecked());
    smtp->SetString("UserName", StdText(UserNameEdit->text()));
    // The echo mode changes only what is displayed: text() returns the typed characters, not the
    // bullets.
    smtp->SetString("Password", StdText(PasswordEdit->text()));
    return config;
}

// The recipients are tested before the server and the first failure throws, so the operator sees
// one problem at a time. Trimming serves the test alone: blanks count as empty here, while
// GetEditedConfig stores the text untrimmed. The form of an address is not examined.
void TQZAlarmActionSendEmailSettingsFrame::CheckEditedConfig() {
    // The focus moves before the throw, since nothing after it would run; the cursor then waits in
    // the field the message is about.
    const auto refuse = [](QLineEdit* edit, const char* text) {
        edit->setFocus(Qt::OtherFocusReason);
        throw EQZAlarmActionSettingsFrame(text);
    };
    if (ToEdit->text().trimmed().isEmpty() && BCCEdit->text().trimmed().isEmpty())
        refuse(ToEdit, "The e-mail has no recipient: fill in \"To:\" (or \"BCC:\").");
    if (HostEdit->text().trimmed().isEmpty())
        refuse(HostEdit, "The e-mail has no mail server: fill in \"Host:\" under \"SMTP Settings\".");
}

// ---------------------------------------------------------------------------------------------------------
// Launch program on server

TQZAlarmActionLaunchProgramOnServerSettingsFrame::TQZAlarmActionLaunchProgramOnServerSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmActionSettingsFrame(args) {
    const IQZDataPtr config = GetStoredConfig();
    auto* form = new QFormLayout(this);
    FileNameEdit = AddEdit(form, "&Filename:", R::String(*config, "FileName"));
    ParametersEdit = AddEdit(form, "&Parameters:", R::String(*config, "FileParameters"));
    WorkingDirEdit = AddEdit(form, "&Working directory:", R::String(*config, "FileWorkingDir"));
    LaunchTypeCombo = new QComboBox;
    // The captions must stay in the numeric order of TQZProgramLaunchType, because the index is
    // used as the enum value both when the page is filled and when it is read. A caption inserted
    // in the middle would shift the meaning of those after it.
    LaunchTypeCombo->addItems({"Default", "Open", "Edit", "Print"});
    LaunchTypeCombo->setCurrentIndex(
        R::Enum(*config, "FileLaunchType", TypeInfo_TQZProgramLaunchType, pltDefault));
    form->addRow("&Launch mode:", LaunchTypeCombo);
    HiddenLaunchCheck = AddCheck(form, "&Hide program", R::Boolean(*config, "HiddenLaunch", false));
    NotifyChanges(this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    resize(420, 220);
}

IQZDataPtr TQZAlarmActionLaunchProgramOnServerSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetString("FileName", StdText(FileNameEdit->text()));
    config->SetString("FileParameters", StdText(ParametersEdit->text()));
    config->SetString("FileWorkingDir", StdText(WorkingDirEdit->text()));
    // The index is -1 when nothing is selected; the range test turns that into pltDefault, so
    // EnumToString is not asked for a value outside the enum. The identifier is stored, not the
    // number.
    const int type = LaunchTypeCombo->currentIndex();
    config->SetString("FileLaunchType",
                      EnumToString(TypeInfo_TQZProgramLaunchType,
                                   InEnumRange(TypeInfo_TQZProgramLaunchType, type) ? type : pltDefault));
    config->SetBoolean("HiddenLaunch", HiddenLaunchCheck->isChecked());
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// Log events

TQZAlarmActionLogEventsSettingsFrame::TQZAlarmActionLogEventsSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmActionSettingsFrame(args) {
    const IQZDataPtr config = GetStoredConfig();
    const IQZDataPtr ftp = SubRecord(config, "FTP");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The form joins the page's layout before it gets any rows, so each control added to it
    // becomes a child of the page at once.
    layout->addLayout(form);
    LogDirEdit = AddEdit(form, "&Store event files in this directory:", R::String(*config, "LogDir"));
    IntervalCombo = new QComboBox;
    for (int hours : kIntervalHours)
        IntervalCombo->addItem(hours == 1 ? QString("1 hour") : QText(Format("%d hours", {hours})));
    // The last choice, 24 hours, is selected first and stays unless the loop finds an exact match.
    // A stored 21600000 equals 6 * 3600000 and selects index 2; 7200000 (2 hours) matches nothing,
    // so the page shows 24 hours and a later save writes 86400000.
    IntervalCombo->setCurrentIndex(int(std::size(kIntervalHours)) - 1);
    // The default of -1 equals none of the choices, so a missing interval also ends at 24 hours.
    const int64_t interval = R::Int64(*config, "FileCreateIntervalInMS", -1);
    for (int i = 0; i < int(std::size(kIntervalHours)); ++i)
        if (int64_t(kIntervalHours[i]) * 3600000 == interval) IntervalCombo->setCurrentIndex(i);
    form->addRow("&Create new file after this amount of time:", IntervalCombo);
    NewFolderEveryDayCheck =
        AddCheck(form, "&New folder every day", R::Boolean(*config, "NewFolderEveryDay", false));
    EncodeUTF8Check = AddCheck(form, "Use &UTF-8 encoding", R::Boolean(*config, "EncodeUTF8", false));

    FTPGroup = new QGroupBox("&FTP Upload");
    // Making a group box checkable also ticks it, so the stored state has to be applied after this
    // call and not before.
    FTPGroup->setCheckable(true);
    FTPGroup->setChecked(R::Boolean(*ftp, "Enabled", false));
    auto* ftpForm = new QFormLayout(FTPGroup);
    FTPHostEdit = AddEdit(ftpForm, "&Host name:", R::String(*ftp, "HostName"));
    FTPLoginEdit = AddEdit(ftpForm, "&Login name:", R::String(*ftp, "LoginName"));
    FTPPasswordEdit = AddEdit(ftpForm, "Pass&word:", R::String(*ftp, "Password"), true);
    FTPRemoteDirEdit = AddEdit(ftpForm, "&Remote directory:", R::String(*ftp, "RemoteDir"));
    FTPPassiveCheck = AddCheck(ftpForm, "&Passive mode", R::Boolean(*ftp, "Passive", false));
    TransferTypeCombo = new QComboBox;
    TransferTypeCombo->addItems({"ASCII", "Binary"});
    // Only the exact text "ftASCII" selects the first item. A missing or unknown type shows as
    // Binary, and saving the page then writes "ftBinary".
    TransferTypeCombo->setCurrentIndex(R::String(*ftp, "TransferType") == kTransferTypes[0] ? 0 : 1);
    ftpForm->addRow("&Transfer type:", TransferTypeCombo);
    layout->addWidget(FTPGroup);
    layout->addStretch();
    NotifyChanges(this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    resize(460, 420);
}

IQZDataPtr TQZAlarmActionLogEventsSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetString("LogDir", StdText(LogDirEdit->text()));
    const int interval = IntervalCombo->currentIndex();
    // Without a selection the index is -1, and the interval falls back to 24 hours, as it does
    // when the page is filled.
    const int hours =
        interval >= 0 && interval < int(std::size(kIntervalHours)) ? kIntervalHours[interval] : 24;
    // The product is an int: 24 hours give 86400000, well inside 32 bits. A choice above 596 hours
    // would overflow it.
    config->SetInteger("FileCreateIntervalInMS", hours * 3600000);
    config->SetBoolean("NewFolderEveryDay", NewFolderEveryDayCheck->isChecked());
    config->SetBoolean("EncodeUTF8", EncodeUTF8Check->isChecked());
    IQZDataPtr ftp = config->SetNewQZData("FTP");
    // Unticking the group only disables its controls. Their texts are written all the same, so
    // switching the upload off does not lose the host or the login.
    ftp->SetBoolean("Enabled", FTPGroup->isChecked());
    ftp->SetString("HostName", StdText(FTPHostEdit->text()));
    ftp->SetString("LoginName", StdText(FTPLoginEdit->text()));
    ftp->SetString("Password", StdText(FTPPasswordEdit->text()));
    ftp->SetString("RemoteDir", StdText(FTPRemoteDirEdit->text()));
    ftp->SetBoolean("Passive", FTPPassiveCheck->isChecked());
    // An index of -1 leaves the key out; a page filled from such a configuration shows Binary.
    const int type = TransferTypeCombo->currentIndex();
    if (type >= 0 && type < int(std::size(kTransferTypes)))
        ftp->SetString("TransferType", kTransferTypes[type]);
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// Go to preset

TQZAlarmActionGoToPresetSettingsFrame::TQZAlarmActionGoToPresetSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmActionSettingsFrame(args) {
    // The connection is resolved before Fill creates any control, so a page without a suitable
    // editor fails before it is partly built.
    Fill(EditorSiteConnection(args));
}

TQZAlarmActionGoToPresetSettingsFrame::TQZAlarmActionGoToPresetSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args, const std::shared_ptr<IQZSiteConnection>& siteConnection)
    : TQZAlarmActionSettingsFrame(args) {
    // Here the caller brings the connection, so the page can be made without a hosting editor; the
    // rest is the same Fill.
    if (!siteConnection) throw EQZControlFrame("Invalid SiteConnection in " + ClassName());
    Fill(siteConnection);
}

// Meant to run once, from a constructor: it installs the layout and connects the signals, which a
// second call would do again. The site is verified before any control exists.
void TQZAlarmActionGoToPresetSettingsFrame::Fill(const std::shared_ptr<IQZSiteConnection>& siteConnection) {
    SiteID = siteConnection->GetSiteID();
    TQZClientCameraMgrPtr registry = AlarmFrameCameraRegistry();
    // A missing registry and an unknown site both leave site null and end in the same exception.
    TQZSiteDataPtr site = registry ? registry->GetSiteData(SiteID) : nullptr;
    if (!site) throw EQZAlarmActionSettingsFrame("Invalid SiteID");

    const IQZDataPtr config = GetStoredConfig();
    const TGUID storedCamera = R::GUID(*config, "CameraID");
    const std::string storedPreset = R::String(*config, "PresetName");

    auto* form = new QFormLayout(this);
    CameraCombo = new QComboBox;
    PresetCombo = new QComboBox;
    form->addRow("&Camera:", CameraCombo);
    form->addRow("&Preset:", PresetCombo);
    {
        // The camera list stays locked only while the combo is filled.
        registry->Lock();
        // The destructor releases the lock on every way out of the block, also when a camera call
        // throws. The registry pointer is declared outside the block and so outlives it.
        struct TUnlock {
            TQZClientCameraMgr* Registry;
            ~TUnlock() { Registry->Unlock(); }
        } unlock{registry.get()};
        for (const TQZBaseClientCameraPtr& camera : site->GetCameras()) {
            if (!camera) continue;
            const TGUID cameraID = camera->GetCameraID();
            // The stored camera is accepted without asking for its controller, so an action keeps
            // its camera even when that camera has no presets at the moment. Any other camera
            // needs a controller with at least one preset.
            bool listed = cameraID == storedCamera;
            if (!listed)
                if (IQZClientPTZControllerPtr ptz = camera->GetPTZController())
                    listed = ptz->GetPresetCount() > 0;
            // The GUID travels with the item because two cameras may carry the same name.
            if (listed) CameraCombo->addItem(QText(camera->GetName()), QText(GUIDToName(cameraID)));
        }
    }
    // A null stored GUID selects nothing. A stored camera that is no longer on the site is not
    // found, findData gives -1, and the combo again shows no selection.
    CameraCombo->setCurrentIndex(
        IsNullGUID(storedCamera) ? -1 : CameraCombo->findData(QText(GUIDToName(storedCamera))));
    // The preset combo is empty until this call, so the search for the stored preset has to follow
    // it.
    CameraChanged();
    // CameraChanged has just selected the first preset. When the stored name is not in the list,
    // findText gives -1 and clears that selection, so the page does not present a preset that was
    // never chosen.
    PresetCombo->setCurrentIndex(
        PresetCombo->findText(QText(storedPreset), Qt::MatchExactly | Qt::MatchCaseSensitive));
    // The presets are refilled before the callback runs, so a listener that reads the
    // configuration gets the new camera together with its own first preset.
    connect(CameraCombo, &QComboBox::activated, this, [this] {
        CameraChanged();
        if (m_changeCallback) m_changeCallback(this);
    });
    connect(PresetCombo, &QComboBox::activated, this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    resize(360, 100);
}

// The combo is cleared first, so each early return leaves it empty: no camera selected, a camera
// unknown to the registry, or one without a PTZ controller.
void TQZAlarmActionGoToPresetSettingsFrame::CameraChanged() {
    PresetCombo->clear();
    if (CameraCombo->currentIndex() < 0) return;
    const TGUID cameraID = NameToGUID(StdText(CameraCombo->currentData().toString()));
    TQZClientCameraMgrPtr registry = AlarmFrameCameraRegistry();
    TQZBaseClientCameraPtr camera = registry ? registry->GetSiteCamera(SiteID, cameraID) : nullptr;
    IQZClientPTZControllerPtr ptz = camera ? camera->GetPTZController() : nullptr;
    if (!ptz) return;
    for (int32_t i = 0; i < ptz->GetPresetCount(); ++i) {
        // Declared inside the loop, the name starts empty for each preset and nothing of the
        // previous one can remain in it.
        std::string name;
        ptz->GetPresetName(i, name);
        PresetCombo->addItem(QText(name));
    }
    if (PresetCombo->count() > 0) PresetCombo->setCurrentIndex(0);
}

IQZDataPtr TQZAlarmActionGoToPresetSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    const int index = CameraCombo->currentIndex();
    // No selection is stored as a null GUID, which Fill reads back as no selection. The preset
    // text is likewise empty when nothing is selected.
    config->SetGUID("CameraID",
                    index < 0 ? TGUID{} : NameToGUID(StdText(CameraCombo->itemData(index).toString())));
    config->SetString("PresetName", StdText(PresetCombo->currentText()));
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// SQL

TQZAlarmActionSQLSettingsFrame::TQZAlarmActionSQLSettingsFrame(const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmActionSettingsFrame(args) {
    const IQZDataPtr config = GetStoredConfig();
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    HostEdit = AddEdit(form, "&Host:", R::String(*config, "Host"));
    UserNameEdit = AddEdit(form, "&Username:", R::String(*config, "UserName"));
    PasswordEdit = AddEdit(form, "&Password:", R::String(*config, "Password"), true);
    DriverCombo = new QComboBox;
    // The choices come from the configuration itself, not from a list in the client. Items that
    // are not strings are skipped, and without the tree the combo stays empty.
    if (IQZDataPtr drivers = R::Tree(*config, "SupportedDrivers"))
        for (int32_t i = 0; i < drivers->GetCount(); ++i)
            if (drivers->GetDataTypeByIndex(i) == dtString)
                DriverCombo->addItem(QText(drivers->GetStringByIndex(i)));
    // A stored driver that is missing from the list, or differs in case, gives -1; GetEditedConfig
    // then writes an empty driver name.
    DriverCombo->setCurrentIndex(DriverCombo->findText(QText(R::String(*config, "DatabaseDriver")),
                                                       Qt::MatchExactly | Qt::MatchCaseSensitive));
    form->addRow("&Type:", DriverCombo);
    DatabaseEdit = AddEdit(form, "&Database:", R::String(*config, "Database"));
    TableEdit = AddEdit(form, "Ta&ble:", R::String(*config, "Table"));

    // The server's status of the action: shown, never written back.
    auto* status = new QGroupBox("Status");
    auto* statusForm = new QFormLayout(status);
    StatusValue = new QLabel(R::Boolean(*config, "Connected", false) ? "Connected" : "Not Connected");
    statusForm->addRow("Status:", StatusValue);
    QueueValue = new QLabel(QString::number(R::Int64(*config, "EventsQueueLength", 0)));
    statusForm->addRow("Events in buffer:", QueueValue);
    DroppedValue = new QLabel(QString::number(R::Int64(*config, "DroppedEvents", 0)));
    statusForm->addRow("Dropped events:", DroppedValue);
    CountingSinceLabel = new QLabel("Counting since:");
    CountingSinceValue = new QLabel;
    statusForm->addRow(CountingSinceLabel, CountingSinceValue);
    // A start time that cannot be read or formatted is logged and costs only its own row. Without
    // the catch the exception would leave the constructor and the whole page would be lost.
    try {
        CountingSinceValue->setText(QText(UTCTimeToStr(CountingSince(*config))));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        CountingSinceLabel->hide();
        CountingSinceValue->hide();
    }
    layout->addWidget(status);
    layout->addStretch();
    NotifyChanges(this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    resize(420, 380);
}

// "SupportedDrivers" is not part of the result either, so a page made directly from this tree
// would have an empty type list.
IQZDataPtr TQZAlarmActionSQLSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    config->SetString("Host", StdText(HostEdit->text()));
    config->SetString("UserName", StdText(UserNameEdit->text()));
    config->SetString("Password", StdText(PasswordEdit->text()));
    config->SetString("DatabaseDriver", StdText(DriverCombo->currentText()));
    config->SetString("Database", StdText(DatabaseEdit->text()));
    config->SetString("Table", StdText(TableEdit->text()));
    return config;
}

#include "moc_QZAlarmActionFrames.cpp"
