// The Devices page's tool bar, popup menus, rights and actions (split from
// QZDeviceManagerControlCenterFrame.cpp).
#include "sysconfig/devices/QZDeviceManagerControlCenterFrame.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>
#include <QLabel>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <arpa/inet.h>

#include <algorithm>
#include <exception>

#include "comm/QZConfigStorage.h"
#include "foundation/QZDataRead.h"
#include "foundation/qt/QZQtText.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "comm/QZDeviceAddress.h"
#include "comm/QZSiteConnection.h"
#include "devices/QZClientDeviceFrames.h"
#include "devices/QZClientDevices.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "uikit/QZChart.h"
#include "sysconfig/devices/QZAddDeviceDialogs.h"
#include "sysconfig/devices/QZDeviceDialogs.h"
#include "sysconfig/devices/QZFirmwareUpdate.h"
#include "sysconfig/devices/QZReplaceDeviceForm.h"
#include "sysconfig/devices/QZDeviceManagerOptionsDialog.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZPasswordInputForm.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZDrawUtils.h"

// ---------------------------------------------------------------------------------------------------------
// Tool bar, popup menus and rights

TQZDevicePageDialogs StandardDevicePageDialogs() {
    TQZDevicePageDialogs dialogs;
    // Inside the lambda the plain name means the free function of the same name, so the member
    // holds only a thin forwarder that can be swapped without touching the actions.
    dialogs.SelectServer = [](const IQZSiteConnectionPtr& site, TGUID& serverID) {
        return SelectServer(site, serverID);
    };
    dialogs.AssignStaticIP = [](int32_t count, TQZDeviceIPAddress& address) {
        return TQZDeviceChangeStaticIPDialog::Execute(count, address);
    };
    dialogs.ChangeTCPPort = [](int32_t& port) { return TQZDeviceChangeTCPPortDialog::Execute(port); };
    dialogs.Rename = [](std::string& name, std::string& description, bool& nameChecked,
                        bool& descriptionChecked) {
        return TQZDeviceChangeDescriptionDialog::Execute(name, description, nameChecked, descriptionChecked);
    };
    dialogs.ChangePassword = [](std::string& oldPassword, std::string& newPassword) {
        return ExecuteChangePasswordInputDialog(oldPassword, newPassword, true);
    };
    dialogs.Options = [](const IQZSiteConnectionPtr& site, bool readOnly) {
        ShowDeviceManagerOptionsDialog(site, readOnly);
    };
    dialogs.AddDevice = [](int32_t entry, const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
        return ShowAddDeviceDialog(entry, site, answer);
    };
    dialogs.Replace = [](TQZDeviceManagerControlCenterItem& item, const TQZBaseClientDevicePtr& device,
                         const IQZSiteConnectionPtr& site) {
        ExecuteReplaceDeviceDialog(item, device, site);
    };
    // The path is written to fileName only after the operator accepted a file, so on Cancel the
    // caller's string keeps what it had.
    dialogs.OpenFirmwareFile = [](std::string& fileName) {
        QFileDialog dialog(nullptr, "Select firmware file");
        dialog.setObjectName("OpenFirmwareDialog");
        dialog.setNameFilter("Quorvane firmware file (*.qze)");
        dialog.setDefaultSuffix("qzd");
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // The list of files is tested before front() is taken, because an accepted result alone
        // does not prove that the list has an entry.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        fileName = dialog.selectedFiles().front().toStdString();
        return true;
    };
    return dialogs;
}

// Maps the menu's entry number to its dialog. The result decides whether AddDevice goes on to
// reload the list, so false has the same effect there as a Cancel.
bool ShowAddDeviceDialog(int32_t entry, const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    switch (entry) {
    case adeQuorvane:
        // This dialog returns a dialog code, unlike the others, which already return a bool, so it
        // is compared here to give one kind of result.
        return ShowDeviceMgrInstallDeviceDialog(site, answer) == QDialog::Accepted;
    case adeKVRxxx:
        return ShowAddQuorvaneKVRxxxDeviceDlg(site, answer);
    case adeAxis:
        return ShowAddAxisDeviceDlg(site, answer);
    case adeBosch:
        return ShowAddBoschDeviceDlg(site, answer);
    case adeMulticastUDP:
        return ShowAddMulticastUDPDeviceDlg(site, answer);
    case adeKMR3xx:
        return ShowAddQuorvaneKMR3xxSeriesDeviceDlg(site, answer);
    case adeKVR100SD:
        return ShowAddQuorvaneKVR100SDDeviceDlg(site, answer);
    case adeKVR110SD:
        return ShowAddQuorvaneKVR110SDDeviceDlg(site, answer);
    case adeZPWN4:
        return ShowAddZPWN4DeviceDialog(site, answer);
    // adeRTSP (5) and any number outside the enum end here, and answer is left untouched.
    default:
        return false;
    }
}

namespace {

// Creates an action that belongs to owner, which deletes it, and registers it there. Name and
// caption are separate, so a caption can change while lookups by object name still work.
QAction* NewAction(QWidget* owner, const char* name, const char* caption, const QKeySequence& shortcut = {}) {
    auto* action = new QAction(QString::fromUtf8(caption), owner);
    action->setObjectName(name);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // The shortcut reacts only while the keyboard focus is in the owner or one of its
        // children, so the same keys stay free for other pages of the program.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    // Being a child object is not enough for the shortcut: a widget listens only for the shortcuts
    // of actions added to it. This also keeps the keys working for actions that sit in no visible
    // menu.
    owner->addAction(action);
    return action;
}

// A menu entry of its own for an action whose menu caption differs from the tool bar's: it follows the
// action's enabled and visible states and runs it.
QAction* MenuEntry(QMenu* menu, QAction* action, const char* caption) {
    // The entry is a second QAction, because a shared one would show the same caption everywhere.
    // Its state is a copy, so code must enable or hide the original action and not the entry.
    QAction* entry = menu->addAction(QString::fromUtf8(caption));
    entry->setObjectName(action->objectName() + "Entry");
    const auto follow = [entry, action] {
        entry->setEnabled(action->isEnabled());
        entry->setVisible(action->isVisible());
    };
    // The first call copies the present state. Later changes arrive through the changed signal,
    // which fires for enabling and hiding alike.
    follow();
    QObject::connect(action, &QAction::changed, entry, follow);
    // Triggering the original reaches the handler bound in CreateActions, so the entry needs no
    // handler of its own. A disabled original ignores the trigger.
    QObject::connect(entry, &QAction::triggered, action, [action] { action->trigger(); });
    return entry;
}

// The working window and the status panel for the life of an action.
class TWork {
  public:
    // Opens the working window at once. Create the object after any question to the operator, so
    // that the window does not stand over the question's box.
    TWork(TQZDeviceManagerControlCenterFrame& frame, const std::string& text) : m_frame(frame) {
        frame.BeginWork(text);
    }
    // Runs on early returns and also while an exception unwinds, so the window is gone before a
    // catch block outside the object's scope shows the error. A destructor is noexcept by default,
    // so an exception that left EndWork would end the program.
    ~TWork() { m_frame.EndWork(); }
    // A copy would call EndWork a second time for a single BeginWork.
    TWork(const TWork&) = delete;
    TWork& operator=(const TWork&) = delete;

  private:
    TQZDeviceManagerControlCenterFrame& m_frame;
};

// Builds the request for SendSetDevice: "Changes" is filled by the callback and "Devices" lists
// the device IDs. One set of changes applies to every listed device, so values that differ between
// devices need one request each, as in AssignStaticIP. The callback runs before this function
// returns, so it may capture the caller's locals by reference.
IQZDataPtr SetDeviceRequest(const TQZDeviceList& devices, const std::function<void(IQZData& changes)>& fill) {
    IQZDataPtr request = CreateQZData();
    fill(*request->SetNewQZData("Changes"));
    const IQZDataPtr ids = request->SetNewQZData("Devices");
    for (const auto& device : devices)
        ids->AddGUID(device->DeviceID);
    return request;
}

// The 32 bits of the address go into a signed integer as they are. An address whose top bit is set
// therefore shows up as a negative number, which is still the same address.
int32_t AddressValue(const std::string& text) {
    return int32_t(IPToCardinal(text));
}

} // namespace

// Builds everything in dependency order: first the actions, then their handlers, then the menus
// and the tool bar that show them. m_toolBar must exist before the call. Call it once, since a
// second call would create a second set of actions and add them to the same tool bar.
void TQZDeviceManagerControlCenterFrame::CreateActions() {
    RefreshButtonAction = NewAction(this, "RefreshButtonAction", "Refresh", QKeySequence(Qt::Key_F5));
    ScanButtonAction = NewAction(this, "ScanButtonAction", "Scan", QKeySequence("Ctrl+S"));
    ScanButtonAction->setToolTip("Scan network for Quorvane devices");
    InstallDeviceButtonAction = NewAction(this, "InstallDeviceButtonAction", "Add");
    // Belongs to the tool bar's register button only. The popup menus use RegisterAction and
    // RegisterToAction, whose handlers are fixed.
    RegisterButtonAction = NewAction(this, "RegisterButtonAction", "Register To...", QKeySequence("Ctrl+T"));
    RegisterAction = NewAction(this, "RegisterAction", "Register");
    RegisterToAction = NewAction(this, "RegisterToAction", "Register To");
    UnRegisterAction = NewAction(this, "UnRegisterAction", "Unregister", QKeySequence("Ctrl+U"));
    UnInstallAction = NewAction(this, "UnInstallAction", "Remove", QKeySequence("Ctrl+R"));
    ReplaceWithAction = NewAction(this, "ReplaceWithAction", "Replace With...");
    OptionsButtonAction = NewAction(this, "OptionsButtonAction", "Options", QKeySequence("Ctrl+O"));
    UpdateFirmwareAction = NewAction(this, "UpdateFirmwareAction", "Update Firmware", QKeySequence("Ctrl+F"));
    EnableDeviceAction = NewAction(this, "EnableDeviceAction", "Enable Device");
    DisableDeviceAction = NewAction(this, "DisableDeviceAction", "Disable Device");
    EnableDHCPClientAction = NewAction(this, "EnableDHCPClientAction", "Enable DHCP Client");
    AssignStaticIPAction = NewAction(this, "AssignStaticIPAction", "Assign Static IP...");
    ChangeTCPPortAction = NewAction(this, "ChangeTCPPortAction", "Change TCP Port...");
    RenameDeviceAction = NewAction(this, "RenameDeviceAction", "Rename Device");
    ChangePasswordAction = NewAction(this, "ChangePasswordAction", "Change Password");
    LockDeviceAction = NewAction(this, "LockDeviceAction", "Lock Device");
    // A click flips the check mark by itself, whether or not the lock succeeds.
    // PrepareRegisteredPopUp therefore sets the mark again from the device each time the menu
    // opens.
    LockDeviceAction->setCheckable(true);
    LockDevicesAction = NewAction(this, "LockDevicesAction", "Lock Devices");
    UnLockDevicesAction = NewAction(this, "UnLockDevicesAction", "Unlock Devices");
    // These three start hidden because which of them fits depends on the number of selected
    // devices, which PrepareRegisteredPopUp looks at.
    for (QAction* action : {LockDeviceAction, LockDevicesAction, UnLockDevicesAction})
        action->setVisible(false);
    ForceConnectAction = NewAction(this, "ForceConnectAction", "Force Connect");
    RebootDeviceAction = NewAction(this, "RebootDeviceAction", "Reboot Device");
    SelectAllAction = NewAction(this, "SelectAllAction", "Select All", QKeySequence("Ctrl+A"));
    DeSelectAllAction = NewAction(this, "DeSelectAllAction", "Deselect All");
    AutoHideFrameAction = NewAction(this, "AutoHideFrameAction", "Auto hide settings frame");
    AutoHideFrameAction->setCheckable(true);
    // Unregistering runs from the list only through its shortcut.
    UnRegisterAction->setVisible(false);

    // The common path of the actions: nothing happens while m_ignoreEvents is set, as during a
    // firmware update, and errors thrown by the steps end in RunAction instead of leaving the Qt
    // slot. The callable is moved into the connection, so it lives as long as the connection does.
    const auto bind = [this](QAction* action, std::function<void()> run) {
        connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
            if (!m_ignoreEvents) RunAction(run);
        });
    };
    bind(RefreshButtonAction, [this] { Refresh(); });
    bind(ScanButtonAction, [this] { Scan(); });
    bind(InstallDeviceButtonAction, [this] { AddDevice(adeQuorvane); });
    bind(RegisterButtonAction, [this] {
        // The caption of the button chooses the handler, so the text compared here must match the
        // one given to the button below exactly. With "Register To" the operator picks a server in
        // RegisterTo; with any other caption Register decides how to find the target.
        if (m_registerButton->text() != "Register To")
            Register();
        else
            RegisterTo();
    });
    bind(RegisterAction, [this] { Register(); });
    bind(RegisterToAction, [this] { RegisterTo(); });
    bind(UnRegisterAction, [this] { Unregister(); });
    bind(UnInstallAction, [this] { Remove(); });
    bind(ReplaceWithAction, [this] { Replace(); });
    bind(OptionsButtonAction, [this] { Options(); });
    bind(UpdateFirmwareAction, [this] { UpdateFirmware(); });
    bind(EnableDeviceAction, [this] { SetEnabled(true); });
    bind(DisableDeviceAction, [this] { SetEnabled(false); });
    bind(EnableDHCPClientAction, [this] { EnableDHCP(); });
    bind(AssignStaticIPAction, [this] { AssignStaticIP(); });
    bind(ChangeTCPPortAction, [this] { ChangeTCPPort(); });
    bind(RenameDeviceAction, [this] { Rename(); });
    bind(ChangePasswordAction, [this] { ChangePassword(); });
    bind(LockDeviceAction, [this] { Lock(0); });
    bind(LockDevicesAction, [this] { Lock(1); });
    bind(UnLockDevicesAction, [this] { Lock(2); });
    bind(ForceConnectAction, [this] { ForceConnect(); });
    bind(RebootDeviceAction, [this] { Reboot(); });
    bind(SelectAllAction, [this] { SelectAll(); });
    bind(DeSelectAllAction, [this] { DeselectAll(); });
    // Connected directly and not through bind, because the handler needs the new check state that
    // triggered passes along. It therefore also works while m_ignoreEvents is set.
    connect(AutoHideFrameAction, &QAction::triggered, this,
            [this](bool checked) { SetAutoHideSettingsFrame(checked); });

    // The add-device menu; the entries after the first belong to the add dialogs.
    AddDevicePopUp = new QMenu(this);
    AddDevicePopUp->setObjectName("AddDevicePopUp");
    // Entry 0 mirrors the tool bar's Add action, so the right that hides that action hides this
    // entry too.
    MenuEntry(AddDevicePopUp, InstallDeviceButtonAction, "Add Quorvane KCR-xxx series...");
    // Running number of the menu entries, which must stay in step with TQZAddDeviceEntry. The
    // first addEntry call takes 1 (adeKVRxxx) and the last one 9 (adeZPWN4). A new entry needs its
    // enum value at the same position, or the entries after it open the wrong dialogs.
    int32_t entry = 0;
    const auto addEntry = [this, &entry](QMenu* menu, const char* caption, const char* name) {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        action->setObjectName(name);
        // The number is copied into the handler when the entry is created. Capturing the counter
        // by reference would leave the handler with a dangling reference after CreateActions
        // returns.
        connect(action, &QAction::triggered, this, [this, index = ++entry] {
            if (!m_ignoreEvents) RunAction([this, index] { AddDevice(index); });
        });
        return action;
    };
    addEntry(AddDevicePopUp, "Add Quorvane KVR-xxx series...", "InstallQuorvaneKVRxxxDeviceButtonAction");
    addEntry(AddDevicePopUp, "Add Axis Device...", "InstallAxisDeviceButtonAction");
    addEntry(AddDevicePopUp, "Add Bosch Device...", "InstallBoschDeviceButtonAction");
    QMenu* streams = AddDevicePopUp->addMenu("Add Network Stream");
    addEntry(streams, "Add Multicast UDP Stream...", "InstallMulticastUDPDeviceButtonAction");
    // The RTSP stream has no dialog yet: its entry stays disabled.
    QAction* rtsp = streams->addAction("Add RTSP Stream...");
    rtsp->setObjectName("InstallRTSPDeviceButtonAction");
    rtsp->setEnabled(false);
    // Uses up number 5 for the RTSP entry, which does not go through addEntry. Without this step
    // the KMR-3xx entry would get 5, for which ShowAddDeviceDialog has no dialog, and the entries
    // after it would be off by one.
    ++entry;
    QMenu* legacy = AddDevicePopUp->addMenu("Add Legacy Device");
    addEntry(legacy, "Add Quorvane KMR-3xx series...", "InstallQuorvaneKMR3xxDeviceButtonAction");
    addEntry(legacy, "Add Quorvane KVR-100SD...", "InstallQuorvaneKVR100SDDeviceButtonAction");
    addEntry(legacy, "Add Quorvane KVR-110SD...", "InstallQuorvaneKVR110SDDeviceButtonAction");
    addEntry(legacy, "Add ARH ZPWN4 Capture Card...", "InstallZPWN4DeviceButtonAction");

    // The tool bar.
    m_toolBar->addAction(RefreshButtonAction);
    // The separators are kept so that ApplyRights can hide each one together with its group of
    // buttons.
    ToolSeparators[0] = m_toolBar->addSeparator();
    m_toolBar->addAction(ScanButtonAction);
    ToolSeparators[1] = m_toolBar->addSeparator();
    m_addButton = new QToolButton(m_toolBar);
    m_addButton->setObjectName("AddToolButton");
    // A click on the button runs the default action, while the small arrow beside it opens the
    // menu with the other device kinds.
    m_addButton->setDefaultAction(InstallDeviceButtonAction);
    m_addButton->setMenu(AddDevicePopUp);
    m_addButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_addButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Inside a tool bar the visibility of an added widget is governed by the action that addWidget
    // returns. That action is kept so that ApplyRights can hide the button through it.
    m_addButtonAction = m_toolBar->addWidget(m_addButton);
    m_registerButton = new QToolButton(m_toolBar);
    m_registerButton->setObjectName("RegisterToolButton");
    // The button has no default action, so that its caption can differ from the action's "Register
    // To...". The price is that clicks and states are wired by hand below.
    m_registerButton->setText("Register To");
    m_registerButton->setToolTip("Register device(s) to another server");
    connect(m_registerButton, &QToolButton::clicked, RegisterButtonAction,
            [this] { RegisterButtonAction->trigger(); });
    // Copies only the enabled and visible states. The text is left out on purpose, because the
    // handler of the action reads the button's own caption.
    connect(RegisterButtonAction, &QAction::changed, m_registerButton, [this] {
        m_registerButton->setEnabled(RegisterButtonAction->isEnabled());
        m_registerButton->setVisible(RegisterButtonAction->isVisible());
    });
    m_toolBar->addWidget(m_registerButton)->setObjectName("RegisterToolButtonAction");
    ToolSeparators[2] = m_toolBar->addSeparator();
    m_toolBar->addAction(UnInstallAction);
    ToolSeparators[3] = m_toolBar->addSeparator();
    m_toolBar->addAction(ReplaceWithAction);
    // The tool bar creates this button itself, so it can only be fetched afterwards. Both the null
    // test and the cast guard against a tool bar that made no button or another kind of widget.
    if (QWidget* replace = m_toolBar->widgetForAction(ReplaceWithAction))
        if (auto* button = qobject_cast<QToolButton*>(replace)) {
            // Qt copies the action's text into the button whenever the action changes. Setting the
            // text once would not last: the next setEnabled or setVisible would bring back
            // "Replace With...". The handler runs after that copy and puts the short text in
            // again.
            button->setObjectName("ReplaceToolButton");
            // The button says "Replace"; the action keeps its menu caption.
            connect(ReplaceWithAction, &QAction::changed, button, [button] { button->setText("Replace"); });
            // No change has been signalled yet at this point, so the first text is set directly.
            button->setText("Replace");
        }
    m_toolBar->addAction(OptionsButtonAction);
    ToolSeparators[4] = m_toolBar->addSeparator();
    m_toolBar->addAction(UpdateFirmwareAction);
    m_toolBar->addAction(UnRegisterAction);

    RegisteredPopUp = new QMenu(this);
    RegisteredPopUp->setObjectName("RegisteredPopUp");
    // Actions added directly are the same objects as in the tool bar. Enabling one in
    // PrepareRegisteredPopUp therefore changes its tool button as well; only entries made by
    // MenuEntry are copies.
    RegisteredPopUp->addAction(UnRegisterAction);
    MenuEntry(RegisteredPopUp, RegisterToAction, "Register To...");
    RegisteredPopUp->addAction(UnInstallAction);
    RegisteredPopUp->addAction(ReplaceWithAction);
    RegisteredPopUp->addSeparator();
    for (QAction* action : {EnableDeviceAction, DisableDeviceAction, RenameDeviceAction, LockDeviceAction,
                            LockDevicesAction, UnLockDevicesAction, ForceConnectAction, RebootDeviceAction})
        RegisteredPopUp->addAction(action);
    // The password entry stays hidden in the menu; the action itself follows its right.
    m_passwordSeparator = RegisteredPopUp->addSeparator();
    m_passwordSeparator->setVisible(false);
    m_passwordEntry = RegisteredPopUp->addAction("Change Password");
    m_passwordEntry->setObjectName("ChangePasswordEntry");
    m_passwordEntry->setVisible(false);
    connect(m_passwordEntry, &QAction::triggered, ChangePasswordAction,
            [this] { ChangePasswordAction->trigger(); });
    RegisteredPopUp->addSeparator();
    for (QAction* action : {SelectAllAction, DeSelectAllAction, AutoHideFrameAction})
        RegisteredPopUp->addAction(action);
    // The signal comes just before the menu appears, so the states fit the selection of that
    // moment and need no upkeep while the menu is closed.
    connect(RegisteredPopUp, &QMenu::aboutToShow, this, [this] { PrepareRegisteredPopUp(); });

    UnRegisteredPopUP = new QMenu(this);
    UnRegisteredPopUP->setObjectName("UnRegisteredPopUP");
    MenuEntry(UnRegisteredPopUP, RegisterAction, "Register...");
    UnRegisteredPopUP->addAction(UnInstallAction);
    UnRegisteredPopUP->addSeparator();
    for (QAction* action : {EnableDeviceAction, DisableDeviceAction, EnableDHCPClientAction,
                            AssignStaticIPAction, ChangeTCPPortAction})
        UnRegisteredPopUP->addAction(action);
    UnRegisteredPopUP->addSeparator();
    // These three actions are shared by both menus, so the auto-hide mark is the same on either
    // tab.
    for (QAction* action : {SelectAllAction, DeSelectAllAction, AutoHideFrameAction})
        UnRegisteredPopUP->addAction(action);
    connect(UnRegisteredPopUP, &QMenu::aboutToShow, this, [this] { PrepareUnRegisteredPopUp(); });

    // Shows the current setting in the menu. setChecked does not emit triggered, so
    // SetAutoHideSettingsFrame is not run by this.
    AutoHideFrameAction->setChecked(AutoHideSettingsFrame);
}

// Decides only what can be seen; whether a visible action is enabled depends on the selection and
// is set elsewhere. Each call sets both the granted and the refused actions, so it can be repeated
// after the rights have changed.
void TQZDeviceManagerControlCenterFrame::ApplyRights() {
    const bool view = HasRight("AllAccess/DeviceMgr/Devices/View");
    const bool add = HasRight("AllAccess/DeviceMgr/Devices/Change/Add");
    const bool modify = HasRight("AllAccess/DeviceMgr/Devices/Change/Modify");
    const bool remove = HasRight("AllAccess/DeviceMgr/Devices/Change/Remove");
    const bool replace = HasRight("AllAccess/DeviceMgr/Devices/Change/Replace");
    const bool registering = HasRight("AllAccess/DeviceMgr/Devices/Change/Register");
    RefreshButtonAction->setVisible(view);
    ScanButtonAction->setVisible(add);
    InstallDeviceButtonAction->setVisible(add);
    m_addButtonAction->setVisible(add);
    // One Modify right covers all changes to a device's own settings, including its network
    // address and port.
    for (QAction* action : {EnableDeviceAction, DisableDeviceAction, EnableDHCPClientAction,
                            AssignStaticIPAction, ChangeTCPPortAction, RenameDeviceAction})
        action->setVisible(modify);
    UnInstallAction->setVisible(remove);
    ReplaceWithAction->setVisible(replace);
    RegisterAction->setVisible(registering);
    RegisterToAction->setVisible(registering);
    RegisterButtonAction->setVisible(registering);
    // The changed signal fires only when the action's visibility really changes. Setting the
    // button here as well keeps it right when the action already had the wanted state.
    m_registerButton->setVisible(registering);
    ChangePasswordAction->setVisible(HasRight("AllAccess/DeviceMgr/Devices/Change/Password"));
    UpdateFirmwareAction->setVisible(HasRight("AllAccess/DeviceMgr/Devices/FirmwareUpdate"));
    RebootDeviceAction->setVisible(HasRight("AllAccess/DeviceMgr/Devices/Reboot"));
    OptionsButtonAction->setVisible(HasRight("AllAccess/DeviceMgr/Options/View"));
    ToolSeparators[0]->setVisible(view);
    ToolSeparators[1]->setVisible(add);
    // This separator closes the group that holds both the Add and the Register button, so it stays
    // as long as one of the two is shown.
    ToolSeparators[2]->setVisible(add || registering);
    ToolSeparators[3]->setVisible(remove);
    ToolSeparators[4]->setVisible(replace);
}

// Sets the states from the selection alone. With none selected the listed actions are disabled and
// the three lock entries are hidden; with one, the single checkable lock entry appears; with
// three, "Lock Devices" and "Unlock Devices" take its place, since one check mark could not show
// mixed states.
void TQZDeviceManagerControlCenterFrame::PrepareRegisteredPopUp() {
    const TQZDeviceList selected = GetSelectedDevices();
    const size_t n = selected.size();
    // Replace works on the first selected device only, so the entry is offered just for a
    // selection of exactly one.
    ReplaceWithAction->setEnabled(n == 1);
    for (QAction* action :
         {UnRegisterAction, RegisterToAction, UnInstallAction, EnableDeviceAction, DisableDeviceAction,
          RenameDeviceAction, ForceConnectAction, ChangePasswordAction})
        action->setEnabled(n >= 1);
    LockDeviceAction->setVisible(n == 1);
    // The count is tested first, because selected[0] does not exist for an empty selection.
    LockDeviceAction->setChecked(n == 1 && selected[0]->Locked);
    LockDevicesAction->setVisible(n > 1);
    UnLockDevicesAction->setVisible(n > 1);
}

void TQZDeviceManagerControlCenterFrame::PrepareUnRegisteredPopUp() {
    const TQZDeviceList selected = GetSelectedDevices();
    if (selected.empty()) return;
    // These are switched on for any selection, and the steps below then narrow the choice by
    // feature and MAC. Register has to be enabled before the Axis test, which may take it back.
    for (QAction* action : {RegisterAction, UnInstallAction, EnableDeviceAction, DisableDeviceAction})
        action->setEnabled(true);
    EnableDHCPClientAction->setEnabled(CheckFeatureInDeviceArray(selected, kQZDeviceFeatureDHCP));
    AssignStaticIPAction->setEnabled(CheckFeatureInDeviceArray(selected, kQZDeviceFeatureStaticIP));
    ChangeTCPPortAction->setEnabled(CheckFeatureInDeviceArray(selected, kQZDeviceFeatureTCPPort));
    // A single Axis device whose MAC is not known yet cannot be registered, so the entry is
    // disabled up front. With several devices selected the entry stays enabled, and Register
    // reports the problem afterwards.
    if (selected.size() == 1 && selected[0]->DeviceClass == "Axis")
        RegisterAction->setEnabled(DeviceHasMAC(*selected[0]));
}

// The question about a modified settings page comes before the menu, so that a menu action does
// not start while edits are still open. The return value is null on the Statistics tab, which has
// no menu; the question may have been asked even then.
QMenu* TQZDeviceManagerControlCenterFrame::ListPopUp(int32_t row, const QPoint& globalPos, bool show) {
    if (row >= 0) AskToApply(row);
    QMenu* menu = m_currentTab == 0 ? RegisteredPopUp : m_currentTab == 1 ? UnRegisteredPopUP : nullptr;
    if (!menu) return nullptr;
    // popup() triggers aboutToShow, which prepares the menu. Without showing it the signal never
    // fires, so the matching preparation is called directly and the caller reads the same states.
    if (show)
        menu->popup(globalPos);
    else if (menu == RegisteredPopUp)
        PrepareRegisteredPopUp();
    else
        PrepareUnRegisteredPopUp();
    return menu;
}

// ---------------------------------------------------------------------------------------------------------
// The actions

void TQZDeviceManagerControlCenterFrame::BeginWork(const std::string& text) {
    // The label is painted at once with repaint(), because the action that follows may keep the
    // user interface thread busy, and an ordinary update would wait until it is over.
    m_status[2]->setText("Working...");
    m_status[2]->repaint();
    StartWorking("Working...", text, false);
}

// The counterpart of BeginWork; call it through TWork so that the two stay paired. The counts are
// refreshed here because many of the actions move, add or remove devices, which spares each of
// them its own call.
void TQZDeviceManagerControlCenterFrame::EndWork() {
    EndWorking();
    m_status[2]->clear();
    UpdateDeviceCounts();
}

// The last stop for errors of an action started by the operator. Actions that must still clean up
// or redraw after a failure catch the error themselves; the others simply let it come here, and
// their remaining steps are skipped. Only exceptions derived from std::exception are handled.
void TQZDeviceManagerControlCenterFrame::RunAction(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// The result keeps the row order of GetSelectedDevices and is empty when none of the selected
// devices has the feature.
TQZDeviceList TQZDeviceManagerControlCenterFrame::GetSelectedDevicesWithFeature(uint8_t feature) const {
    TQZDeviceList devices;
    for (const auto& device : GetSelectedDevices())
        if (device->HasFeature(feature)) devices.push_back(device);
    return devices;
}

// Stores IDs and not rows, because a refill may change the order or the number of rows. Call it
// before HideDevicePage(true), which clears the selection.
void TQZDeviceManagerControlCenterFrame::RememberSelection() {
    m_rememberedSelection.clear();
    for (const auto& device : GetSelectedDevices())
        m_rememberedSelection.push_back(device->DeviceID);
}

// Selects the remembered devices wherever they are now. IDs without a row on the current tab are
// passed over, so fewer rows may be selected than before. It relies on row i of the list belonging
// to m_rowDevices[i]. The remembered IDs are kept, so the call can be repeated.
void TQZDeviceManagerControlCenterFrame::RestoreSelection() {
    m_updating = true;
    m_list->clearSelection();
    for (int32_t i = 0; i < int32_t(m_rowDevices.size()); ++i)
        if (std::find(m_rememberedSelection.begin(), m_rememberedSelection.end(),
                      m_rowDevices[size_t(i)]->DeviceID) != m_rememberedSelection.end())
            m_list->topLevelItem(i)->setSelected(true);
    m_updating = false;
    // One selection event for the restored rows: a single device shows its page again.
    if (m_list->selectedItems().isEmpty()) {
        // With no row restored there is no selection to announce, so only the count and the
        // buttons are brought up to date.
        UpdateSelectedCount();
        UpdateToolButtons();
    } else {
        SelectionChanged();
    }
}

// The selection is remembered first, since hiding the settings page clears it, and restored last,
// when the new rows exist.
void TQZDeviceManagerControlCenterFrame::Refresh() {
    RememberSelection();
    // Painting is off while the rows are replaced, so the list does not flicker through
    // half-filled states. It must be switched on again on every path, or the list would stay
    // frozen.
    m_list->setUpdatesEnabled(false);
    HideDevicePage(true);
    try {
        TWork work(*this, "Refreshing devices...");
        m_item.RefreshDevices();
        FillRows();
        UpdateToolButtons();
    } catch (const std::exception& e) {
        // Caught here and not left to RunAction, so that the two steps after it also run when the
        // server call failed. The working window is already closed, because its object lived
        // inside the try block.
        ShowException(e);
    }
    m_list->setUpdatesEnabled(true);
    RestoreSelection();
}

void TQZDeviceManagerControlCenterFrame::Scan() {
    // Scan finishes on the Unregistered tab, so only a selection made on that tab is worth
    // remembering.
    if (m_currentTab == 1) RememberSelection();
    HideDevicePage(true);
    // Carries the error out of the block below. The rows can then be filled even after a failed
    // scan, and the message waits until TWork has ended.
    std::exception_ptr failure;
    {
        TWork work(*this, "Scanning network...");
        try {
            m_item.ScanDevicesRaising("");
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        FillRows();
        UpdateToolButtons();
    }
    // The error box comes after the working window closed: the window's body would cover the box's OK.
    if (failure) {
        try {
            // Rethrowing is the way to get the exception object back out of the pointer, with its
            // own class and text.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }
    // The tab must be switched before the selection is restored, because the rows are those of the
    // current tab.
    ShowTab(1);
    RestoreSelection();
}

// Registers the selected devices at one target server and then checks what became of each. Nothing
// happens without a selection or a site connection.
void TQZDeviceManagerControlCenterFrame::Register() {
    const TQZDeviceList devices = GetSelectedDevices();
    const IQZSiteConnectionPtr site = m_item.GetSiteConnection();
    if (devices.empty() || !site) return;
    TGUID target = GUID_NULL;
    // With fewer than two server addresses there is nothing to choose, so a plain confirmation
    // replaces the server dialog and the first server ID is the target. If no server ID is known,
    // the target stays GUID_NULL.
    if (site->GetServerAddressCount() < 2) {
        if (!Confirm("Are you sure to register the selected device(s)?", mbYes, mbYesNo, mrYes)) return;
        const TQZGUIDArray servers = site->GetServerIDs();
        if (!servers.empty()) target = servers.front();
    } else if (!Dialogs.SelectServer || !Dialogs.SelectServer(site, target)) {
        return;
    }
    {
        TWork work(*this, "Registering devices...");
        m_updating = true;
        try {
            m_item.RegisterDevices(devices, target);
            FillRows();
        } catch (...) {
            // The flag must not stay set after a failure, because the page would go on treating
            // later events as its own refill. The error is passed on, so TWork closes the window
            // and RunAction shows it.
            m_updating = false;
            throw;
        }
        m_updating = false;
        HideDevicePage(true);
    }
    // The outcome is read from the item's lists: a device still among the unregistered ones was
    // refused. The test compares the device pointers, not their IDs.
    for (const auto& device : devices) {
        const bool stillUnregistered =
            std::find(m_item.UnregisteredDevices.begin(), m_item.UnregisteredDevices.end(), device) !=
            m_item.UnregisteredDevices.end();
        if (!stillUnregistered) continue;
        const bool sameMAC = std::any_of(m_item.RegisteredDevices.begin(), m_item.RegisteredDevices.end(),
                                         [&](const TQZBaseClientDevicePtr& other) {
                                             return std::equal(std::begin(other->MAC), std::end(other->MAC),
                                                               std::begin(device->MAC));
                                         });
        // The missing MAC is checked before the duplicate, because two devices without a known
        // address could have equal bytes and would then be reported wrongly as having the same
        // MAC.
        if (!DeviceHasMAC(*device))
            ShowError("Unable to register device because its MAC address is not yet known.\r\n"
                      "Please ensure that the device is connected properly and try again in a few seconds.");
        else if (sameMAC)
            ShowError(
                "Unable to register device because there is another\r\nRegistered device with the same MAC address.");
        else
            ShowError("Unable to register device.");
        // Only the first refused device is reported. With five devices of which two were refused,
        // the operator sees one message and not two.
        break;
    }
}

void TQZDeviceManagerControlCenterFrame::RegisterTo() {
    const IQZSiteConnectionPtr site = m_item.GetSiteConnection();
    TGUID target = GUID_NULL;
    if (!site || !Dialogs.SelectServer || !Dialogs.SelectServer(site, target)) return;
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // The row number is taken before the refill, which replaces the row items and would leave the
    // pointers in the selected list useless. -1 stands for no selection.
    const int32_t row = selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.front());
    {
        TWork work(*this, "Registering devices...");
        m_item.RegisterDevices(GetSelectedDevices(), target);
        FillRows();
        m_currentDevice.reset();
    }
    // Selects the row now at the old position, which may hold another device. The row count is
    // compared again, because the list may have become shorter: with the last of four rows (3)
    // gone, only rows 0 to 2 exist and nothing is selected.
    if (row >= 0 && row < m_list->topLevelItemCount()) m_list->topLevelItem(row)->setSelected(true);
}

// The question comes before TWork so that the working window does not cover it. If the call fails,
// the refill and the closing of the settings page are skipped and the list stays as it was.
void TQZDeviceManagerControlCenterFrame::Unregister() {
    if (!Confirm("Are you sure to unregister?", mbYes, mbYesNo, mrYes)) return;
    TWork work(*this, "Unregistering devices...");
    m_item.UnregisterDevices(GetSelectedDevices());
    FillRows();
    HideDevicePage(true);
}

void TQZDeviceManagerControlCenterFrame::Remove() {
    if (!Confirm("Are you sure to remove?\r\nWarning! The recorded data for the selected cameras\r\n"
                 "will be unable to playback after removal.",
                 mbYes, mbYesNo, mrYes))
        return;
    TWork work(*this, "Removing devices...");
    // The selection is read only here, after the confirmation, and before FillRows replaces the
    // rows it comes from.
    m_item.UninstallDevices(GetSelectedDevices());
    FillRows();
    HideDevicePage(true);
}

void TQZDeviceManagerControlCenterFrame::SetEnabled(bool enabled) {
    const TQZDeviceList devices = GetSelectedDevices();
    if (devices.empty()) return;
    TWork work(*this, enabled ? "Enabling devices..." : "Disabling devices...");
    IQZDataPtr request = CreateQZData();
    const IQZDataPtr flags = request->SetNewQZData("Devices");
    // Each device gets its own flag under the name made from its ID, so one call carries all of
    // them: three selected devices give three Booleans in "Devices".
    for (const auto& device : devices)
        flags->SetBoolean(GUIDToName(device->DeviceID), enabled);
    // The flags change only once the server took them, as with the check boxes.
    m_item.SetDevicesEnabled(request);
    for (const auto& device : devices)
        device->Enabled = enabled;
    // The last argument marks the new check boxes as already seen. Otherwise the next look at the
    // check states would find a difference and take it for a click by the operator.
    UpdateRows(devices, false, true);
}

void TQZDeviceManagerControlCenterFrame::EnableDHCP() {
    const TQZDeviceList devices = GetSelectedDevices();
    TWork work(*this, "Assign DHCP...");
    TQZDeviceList marked;
    for (const auto& device : devices) {
        // DHCP can be switched on only for a device that is not assigned to a server, is enabled
        // both by its flag and externally, and has the feature. Each other device brings its own
        // warning and is left out of the request.
        if (device->ServerID == GUID_NULL && device->Enabled && device->ExternalEnabled &&
            device->HasFeature(kQZDeviceFeatureDHCP)) {
            device->NetworkAddress.AddressType = dnatDHCP;
            marked.push_back(device);
        } else {
            ShowWarning("DHCP client is not applicable.");
        }
    }
    if (marked.empty()) return;
    try {
        // The change is the same for all marked devices, so a single request carries it.
        m_item.SendSetDevice(SetDeviceRequest(marked, [](IQZData& changes) {
            changes.SetNewQZData("NetworkAddress")->SetString("AddressType", "DHCP");
        }));
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// Gives the selected devices consecutive addresses in row order, starting with the one entered;
// subnet and gateway are the same for all. The dialog opens with the values of the first selected
// device.
void TQZDeviceManagerControlCenterFrame::AssignStaticIP() {
    const TQZDeviceList devices = GetSelectedDevices();
    if (devices.empty()) return;
    TQZDeviceIPAddress address{devices[0]->NetworkAddress.IP, devices[0]->NetworkAddress.Subnet,
                               devices[0]->NetworkAddress.Gateway};
    if (!Dialogs.AssignStaticIP || !Dialogs.AssignStaticIP(int32_t(devices.size()), address)) return;
    TWork work(*this, "Assign static IP...");
    uint32_t next = ntohl(IPToCardinal(address.IP));
    for (const auto& device : devices) {
        if (!device->HasFeature(kQZDeviceFeatureStaticIP)) {
            ShowWarning("Static IP is not applicable.");
            // Skips the increment at the end of the loop, so a device without the feature uses up
            // no address. With A, B and C selected from .10 on and B unsuitable, A gets .10 and C
            // gets .11.
            continue;
        }
        const std::string ip = IPToString(htonl(next));
        device->NetworkAddress.AddressType = dnatStaticIP;
        device->NetworkAddress.IP = ip;
        device->NetworkAddress.Subnet = address.Subnet;
        device->NetworkAddress.Gateway = address.Gateway;
        try {
            // One request per device, because the address differs each time.
            m_item.SendSetDevice(SetDeviceRequest({device}, [&](IQZData& changes) {
                const IQZDataPtr network = changes.SetNewQZData("NetworkAddress");
                network->SetString("AddressType", "StaticIP");
                const IQZDataPtr values = network->SetNewQZData("IPAddress");
                values->SetInteger("IP", AddressValue(ip));
                values->SetInteger("Subnet", AddressValue(address.Subnet));
                values->SetInteger("Gateway", AddressValue(address.Gateway));
            }));
        } catch (const std::exception& e) {
            // An error is shown and the loop goes on with the next device. The address counts as
            // used all the same, so the following devices get the same addresses as without the
            // error.
            ShowException(e);
        }
        ++next;
    }
    UpdateRows(devices, false, false);
}

void TQZDeviceManagerControlCenterFrame::ChangeTCPPort() {
    const TQZDeviceList devices = GetSelectedDevices();
    if (devices.empty()) return;
    // The dialog starts with the port of the first selected device; the port entered then goes to
    // all suitable devices alike.
    int32_t port = devices[0]->NetworkAddress.TCPPort;
    if (!Dialogs.ChangeTCPPort || !Dialogs.ChangeTCPPort(port)) return;
    TWork work(*this, "Changing TCP port...");
    TQZDeviceList marked;
    for (const auto& device : devices) {
        if (device->HasFeature(kQZDeviceFeatureTCPPort)) {
            device->NetworkAddress.TCPPort = port;
            marked.push_back(device);
        } else {
            ShowWarning("Change TCP port is not applicable.");
        }
    }
    try {
        if (!marked.empty())
            m_item.SendSetDevice(SetDeviceRequest(marked, [port](IQZData& changes) {
                changes.SetNewQZData("NetworkAddress")->SetInteger("TCPPort", port);
            }));
        // Stands inside the try block, so the rows are refreshed only when the request did not
        // throw.
        UpdateRows(devices, false, false);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZDeviceManagerControlCenterFrame::Rename() {
    const TQZDeviceList devices = GetSelectedDevices();
    if (devices.empty()) return;
    const bool several = devices.size() > 1;
    // Several devices have no common name to start from, so the dialog opens empty for them; a
    // single device shows its own texts.
    std::string name = several ? std::string() : devices[0]->Name;
    std::string description = several ? std::string() : devices[0]->Description;
    bool nameChecked = true, descriptionChecked = true;
    if (!Dialogs.Rename || !Dialogs.Rename(name, description, nameChecked, descriptionChecked)) return;
    if (!nameChecked && !descriptionChecked) return;
    TWork work(*this, "Changing name and description...");
    try {
        // Only this mix needs separate requests. With three devices and just the description
        // ticked as "Gate", three calls go out, each with the device's own name and "Gate". With
        // both fields ticked, one request gives all devices the same two texts.
        if (several && !(nameChecked && descriptionChecked)) {
            // An unticked field keeps each device's own value: one call a device, so that nobody's name or
            // description is replaced by the dialog's empty start text.
            for (const auto& device : devices) {
                const std::string newName = nameChecked ? name : device->Name;
                const std::string newDescription = descriptionChecked ? description : device->Description;
                m_item.SendSetDevice(SetDeviceRequest({device}, [&](IQZData& changes) {
                    changes.SetString("Name", newName);
                    changes.SetString("Description", newDescription);
                }));
                // Set right after the device's own request went through. If the second of three
                // calls fails, the first device has its new texts and the other two keep their old
                // ones.
                device->Name = newName;
                device->Description = newDescription;
            }
        } else {
            m_item.SendSetDevice(SetDeviceRequest(devices, [&](IQZData& changes) {
                changes.SetString("Name", name);
                changes.SetString("Description", description);
            }));
            for (const auto& device : devices) {
                device->Name = name;
                device->Description = description;
            }
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // Also runs after an error, so that the rows show the devices already renamed before it.
    UpdateRows(devices, false, false);
}

void TQZDeviceManagerControlCenterFrame::ChangePassword() {
    const TQZDeviceList devices = GetSelectedDevices();
    std::string oldPassword, newPassword;
    // The tests run from left to right, so the dialog does not open without a selection.
    if (devices.empty() || !Dialogs.ChangePassword || !Dialogs.ChangePassword(oldPassword, newPassword))
        return;
    {
        // The inner block ends the working window as soon as the call is done, before the texts
        // are overwritten.
        TWork work(*this, "Change passwords");
        m_item.ChangeDevicePasswords(devices, oldPassword, newPassword);
    }
    // The texts go only as digests; the plain texts do not outlive the action.
    std::fill(oldPassword.begin(), oldPassword.end(), '\0');
    std::fill(newPassword.begin(), newPassword.end(), '\0');
}

// Works out the wanted state first: mode 1 locks, mode 2 unlocks, and mode 0 turns the first
// device's present state around. For a locked device mode 0 therefore gives false and the text
// "Unlocking device(s)...".
void TQZDeviceManagerControlCenterFrame::Lock(int32_t mode) {
    const TQZDeviceList devices = GetSelectedDevices();
    if (devices.empty()) return;
    bool locked = mode == 1;
    if (mode == 0) locked = !devices[0]->Locked;
    TWork work(*this, locked ? "Locking device(s)..." : "Unlocking device(s)...");
    // Mode 0 sends just the first device, because the new state was derived from that one and need
    // not fit the others.
    m_item.SetDevicesLocked(mode == 0 ? TQZDeviceList{devices[0]} : devices, locked);
}

void TQZDeviceManagerControlCenterFrame::ForceConnect() {
    // The list is taken once, so the rows refreshed at the end are those of the devices the call
    // was made for, even if the selection changes meanwhile.
    const TQZDeviceList devices = GetSelectedDevices();
    TWork work(*this, "Force connecting...");
    m_updating = true;
    m_item.ForceConnectDevices(devices);
    m_updating = false;
    UpdateRows(devices, false, false);
}

void TQZDeviceManagerControlCenterFrame::Reboot() {
    if (!Confirm("Are you sure to reboot the selected device(s) ?", mbYes, mbYesNo, mrYes)) return;
    const TQZDeviceList devices = GetSelectedDevices();
    TWork work(*this, "Rebooting device...");
    m_item.RebootDevices(devices);
    // Reached only when the call did not throw; otherwise the rows stay and RunAction shows the
    // error.
    UpdateRows(devices, false, false);
}

// Nothing on the page changes until the dialog reports success. The settings page is closed before
// the list is reloaded, so that it does not go on showing a device from the old list.
void TQZDeviceManagerControlCenterFrame::AddDevice(int32_t entry) {
    IQZDataPtr answer;
    if (!Dialogs.AddDevice || !Dialogs.AddDevice(entry, m_item.GetSiteConnection(), answer)) return;
    HideDevicePage(true);
    m_item.RefreshDevices(answer);
    FillRows();
    // A ZPWN4 card is shown on the Registered tab (0); for the other kinds the Unregistered tab
    // (1) opens.
    ShowTab(entry == adeZPWN4 ? 0 : 1);
}

void TQZDeviceManagerControlCenterFrame::Replace() {
    const TQZDeviceList devices = GetSelectedDevices();
    // Takes the first selected device in row order, whatever the size of the selection.
    if (!devices.empty() && Dialogs.Replace) Dialogs.Replace(m_item, devices[0], m_item.GetSiteConnection());
}

// Seeing and changing the options are two rights: View decides in ApplyRights whether the action
// is shown, and Change decides here whether the dialog is read-only.
void TQZDeviceManagerControlCenterFrame::Options() {
    if (Dialogs.Options)
        Dialogs.Options(m_item.GetSiteConnection(), !HasRight("AllAccess/DeviceMgr/Options/Change"));
}

void TQZDeviceManagerControlCenterFrame::UpdateFirmware() {
    // Taken before the unsuitable rows are deselected below, so the operator gets the full
    // selection back at the end.
    RememberSelection();
    struct TRestore {
        TQZDeviceManagerControlCenterFrame& Frame;
        // Brings the selection back on every way out, including a cancelled file dialog. On the
        // normal way it runs after the last line of the method, when the page is closed and
        // m_ignoreEvents has its old value again.
        ~TRestore() { Frame.RestoreSelection(); }
    } restore{*this};
    const TQZDeviceList devices = GetSelectedDevicesWithFeature(kQZDeviceFeatureFirmwareUpdate);
    // The other selected devices take no part: their rows are deselected.
    m_updating = true;
    for (int32_t i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        const TQZBaseClientDevicePtr device = DeviceOfRow(i);
        // DeviceOfRow can give a null pointer, so the device is tested before its feature is asked
        // for.
        if (row->isSelected() && device && !device->HasFeature(kQZDeviceFeatureFirmwareUpdate))
            row->setSelected(false);
    }
    m_updating = false;
    if (devices.empty()) return;
    std::string fileName;
    if (!Dialogs.OpenFirmwareFile || !Dialogs.OpenFirmwareFile(fileName)) return;

    // The former value is kept and put back instead of plain false, so a caller that had already
    // set the flag does not lose it.
    const bool ignoring = m_ignoreEvents;
    m_ignoreEvents = true;
    try {
        IQZDataPtr firmware;
        try {
            firmware = LoadFirmwareFile(fileName);
        } catch (const std::exception& e) {
            // A file that cannot be opened or deciphered is always named to the operator, whatever its class.
            DebugPrintException("Reading the firmware file: ", e);
            ShowError(e.what());
        }
        // Still null when the file could not be read. The update is then skipped, but the clean-up
        // after the try block runs as usual.
        if (firmware) {
            const std::string question =
                "You are about to update firmware.\r\nThis file contains firmware %s, the "
                "supported devices are\r\n%s\r\nContinue?";
            if (ConfirmFmt(question,
                           {DeviceVersionToDisplayString(FirmwareVersionOf(*firmware)),
                            FirmwareProductText(*firmware)},
                           mbYes, TMsgDlgButtons(mbYes | mbNo), mrYes))
                RunFirmwareAttempts(devices, firmware);
            // Done after either answer to the question, so the rows are rebuilt even when the
            // operator declined.
            FillRows();
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
    HideDevicePage(true);
    m_ignoreEvents = ignoring;
}

void TQZDeviceManagerControlCenterFrame::RunFirmwareAttempts(const TQZDeviceList& devices,
                                                             const IQZDataPtr& firmware) {
    TQZDeviceList attempt = devices;
    // Each round works on the devices that failed in the one before. The loop ends when none is
    // left or the operator does not want another try.
    while (!attempt.empty()) {
        // Declared inside the loop, so each round starts with an empty answer. A round that throws
        // cannot count successes of the previous one.
        IQZDataPtr answer;
        try {
            answer = TFirmwareUpdaterThread::Run(m_item, attempt, firmware);
        } catch (const std::exception& e) {
            // Every device of the attempt counts as failed.
            DebugPrintException("Updating firmware: ", e);
            ShowError("An error ocurred during updating firmwares...");
        }
        std::vector<TGUID> successful;
        if (const IQZDataPtr list = FindQZData(answer, "Successful")) {
            // Entries of another type are ignored, so only real device IDs count as a success.
            for (int32_t i = 0; i < list->GetCount(); ++i)
                if (list->GetDataTypeByIndex(i) == dtGUID) successful.push_back(list->GetGUIDByIndex(i));
        }
        std::string result;
        TQZDeviceList failed;
        // A device counts as updated only if the answer names it. With three devices sent and two
        // IDs returned, the report has two "succeeded" lines and one "failed" line, and only the
        // third device goes into the next round.
        for (const TQZBaseClientDevicePtr& device : attempt) {
            const bool ok =
                std::find(successful.begin(), successful.end(), device->DeviceID) != successful.end();
            result += "\r\n " + device->Name + (ok ? " succeeded" : " failed");
            if (!ok) failed.push_back(device);
        }
        const std::string report = "Firmware update has completed.\r\n" + result + "\r\n\r\n";
        if (failed.empty()) {
            ShowInfo(report + "Press OK to reboot cameras.");
            return;
        }
        if (!Confirm(report + "But some device's firmware cannot be update. Try again ?", mbYes,
                     TMsgDlgButtons(mbYes | mbNo), mrYes))
            return;
        attempt = std::move(failed);
    }
}

void TQZDeviceManagerControlCenterFrame::SelectAll() {
    m_list->selectAll();
}

void TQZDeviceManagerControlCenterFrame::DeselectAll() {
    // There is no separate call to clear the selection: the argument makes HideDevicePage do it
    // together with closing the page, so the two cannot get out of step.
    HideDevicePage(true);
}
