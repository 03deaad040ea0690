#pragma once
// The "Devices" page: the site's devices on the tabs "Registered" and "Unregistered" (a report list with a
// check box per device: its Enabled flag), the "Statistics" tab with two donut charts, and a status bar with
// the device counts and the selection count. The device objects, their order and every server call belong to
// the page's item (TQZDeviceManagerControlCenterItem); the page shows them and turns column clicks into the
// item's sort kinds.
//
// The settings page of the selected device is hosted beside the list (one page a device class, asking
// "Apply changes?" before a modified page is left). Every device action runs from the tool bar or the
// tab's popup menu behind the working window; what the operator may do follows the site connection's rights.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "comm/QZDeviceAddress.h"
#include "sysconfig/devices/QZDeviceManagerControlCenterItem.h"

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
class TQZBaseClientDeviceFrame;
class TQZChart;

// Column indexes of the list (6 is "Registered to" on the Unregistered tab).
enum TQZDeviceColumn : int32_t {
    dcName = 0,
    dcDescription = 1,
    dcProductName = 2,
    dcState = 3,
    dcMAC = 4,
    dcNetworkAddress = 5,
    dcServerName = 6,
    dcCurrentServerName = 7,
    dcFailure = 8,
    dcRegisteredTo = 6,
};

// The sort kind of a column click on a tab (0 Registered, 1 Unregistered); dskNone for other columns.
uint8_t DeviceColumnSortKind(int32_t tab, int32_t column);
// The MAC as the list shows it: "?" when all zeros, "N/A" when all ones, else the address text.
std::string DeviceMACText(const TMACAddress& mac);
bool DeviceHasMAC(const TQZBaseClientDevice& device);

// The dialogs the actions open; the page's defaults show the real ones, tests answer them directly.
struct TQZDevicePageDialogs {
    // "Select Server"; false on Cancel.
    std::function<bool(const IQZSiteConnectionPtr& site, TGUID& serverID)> SelectServer;
    // "Assign Static IP" for the device count; false on Cancel.
    std::function<bool(int32_t deviceCount, TQZDeviceIPAddress& address)> AssignStaticIP;
    // "Change TCP Port Number"; false on Cancel.
    std::function<bool(int32_t& port)> ChangeTCPPort;
    // "Change name and description"; false on Cancel.
    std::function<bool(std::string& name, std::string& description, bool& nameChecked,
                       bool& descriptionChecked)>
        Rename;
    // The old and the new password; false on Cancel.
    std::function<bool(std::string& oldPassword, std::string& newPassword)> ChangePassword;
    // The device manager options, read-only or not.
    std::function<void(const IQZSiteConnectionPtr& site, bool readOnly)> Options;
    // The add-device dialog of a menu entry (TQZAddDeviceEntry); true when it reports success, with the
    // "InstallDevice" answer (nil: the list is requested again).
    std::function<bool(int32_t entry, const IQZSiteConnectionPtr& site, IQZDataPtr& answer)> AddDevice;
    // "Replace device" for the device.
    std::function<void(TQZDeviceManagerControlCenterItem& item, const TQZBaseClientDevicePtr& device,
                       const IQZSiteConnectionPtr& site)>
        Replace;
    // "Select firmware file" (*.qze; the file must exist); false on Cancel.
    std::function<bool(std::string& fileName)> OpenFirmwareFile;
};

// The entries of the add-device menu, in menu order (the RTSP entry has no dialog).
enum TQZAddDeviceEntry : int32_t {
    adeQuorvane = 0,
    adeKVRxxx = 1,
    adeAxis = 2,
    adeBosch = 3,
    adeMulticastUDP = 4,
    adeRTSP = 5,
    adeKMR3xx = 6,
    adeKVR100SD = 7,
    adeKVR110SD = 8,
    adeZPWN4 = 9,
};
// The standard dialog of an entry; false for an entry without one.
bool ShowAddDeviceDialog(int32_t entry, const IQZSiteConnectionPtr& site, IQZDataPtr& answer);
TQZDevicePageDialogs StandardDevicePageDialogs();

class TQZDeviceManagerControlCenterFrame : public QWidget, public IQZDeviceManagerPage {
  public:
    // Attaches itself to the item as its page; loads the settings.
    explicit TQZDeviceManagerControlCenterFrame(TQZDeviceManagerControlCenterItem& item,
                                                QWidget* parent = nullptr);
    // Saves the settings and detaches from the item.
    ~TQZDeviceManagerControlCenterFrame() override;

    // IQZDeviceManagerPage
    int32_t GetCurrentTab() override { return m_currentTab; }
    void UpdateDeviceCounts() override;
    void SetUpPage() override;
    void AfterActivation() override;
    void CloseDevicePage() override;
    void IgnoreListEvents() override;

    void ShowTab(int32_t tab);
    void CreateColumns();
    void FillRows();
    void FillRow(QTreeWidgetItem& row, TQZBaseClientDevice& device);
    // Refills the rows of the devices that have one; refreshCheckStates also takes their check boxes as seen.
    void UpdateRows(const TQZDeviceList& devices, bool skipPage, bool refreshCheckStates);
    void UpdateSelectedCount();
    void UpdateToolButtons();
    void FillStatistics();
    // A click on the column's header (nothing while the list is empty).
    void SortByColumn(int32_t column);
    void HideDevicePage(bool clearSelection);
    // Shows the device in the settings page; a new page only when the device class changes (it opens on the
    // tab caption the old page showed); editable only with "AllAccess/DeviceMgr/Devices/Change/Modify".
    void ShowDevicePage(const TQZBaseClientDevicePtr& device);
    // Writes the settings page into its device and saves it; on a failure the device and the page return to
    // the values from before and the error is shown. row: the row selected afterwards (-1: the selected one).
    void ApplyDevicePage(int32_t row = -1);
    // The auto-hide check item toggled to autoHide.
    void SetAutoHideSettingsFrame(bool autoHide);
    TQZBaseClientDeviceFrame* DevicePage() const { return m_devicePage; }
    TQZBaseClientDevicePtr CurrentDevice() const { return m_currentDevice; }
    QLabel* ProductNameValue() const { return m_productValue; }
    QLabel* MACValue() const { return m_macValue; }
    QWidget* HeaderPanel() const { return m_headerPanel; }

    // The working window with the status text; EndWork closes it and updates the counts.
    void BeginWork(const std::string& text);
    void EndWork();
    // Shows the rights' actions and separators (granted: the site connection's HasRight unless replaced).
    void ApplyRights();
    bool HasRight(const std::string& right) const;
    // Enablement of the tab's popup menu before it opens.
    void PrepareRegisteredPopUp();
    void PrepareUnRegisteredPopUp();
    // A right click over the list at the row (-1: no row): asks to apply a modified page, then opens the
    // tab's menu at the global position (not shown when show is false; tests read the menu).
    QMenu* ListPopUp(int32_t row, const QPoint& globalPos, bool show = true);
    void RememberSelection();
    void RestoreSelection();
    TQZDeviceList GetSelectedDevicesWithFeature(uint8_t feature) const;

    // The actions.
    void Refresh();
    void Scan();
    void Register();
    void RegisterTo();
    void Unregister();
    void Remove();
    void SetEnabled(bool enabled);
    void EnableDHCP();
    void AssignStaticIP();
    void ChangeTCPPort();
    void Rename();
    void ChangePassword();
    void Lock(int32_t mode); // 0 toggle one device, 1 lock, 2 unlock
    void ForceConnect();
    void Reboot();
    // The add-device dialog of a menu entry; on success the list is loaded from its answer and shown.
    void AddDevice(int32_t entry);
    void Replace();
    void Options();
    // Sends a firmware file to the selected devices that can take one, offering to retry the failed ones.
    void UpdateFirmware();
    void SelectAll();
    void DeselectAll();
    // The devices of the selected rows, in row order.
    TQZDeviceList GetSelectedDevices() const;
    TQZBaseClientDevicePtr DeviceOfRow(int32_t row) const;
    int32_t RowOfDevice(const TQZBaseClientDevice& device) const;

    void LoadSettings();
    void SaveSettings();

    // The sort mark image of a column: 0 ascending, 1 descending, -1 none.
    int32_t SortMarkImage(int32_t column) const;
    int32_t SortColumnIndex() const { return m_sortColumnIndex; }

    QTreeWidget* DeviceListView() const { return m_list; }
    QTabBar* TabBar() const { return m_tabs; }
    QLabel* StatusPanel(int32_t index) const { return m_status[index]; }
    TQZChart* RegisteredDevicesChart() const { return m_registeredChart; }
    TQZChart* DeviceStatesChart() const { return m_statesChart; }
    QWidget* SettingsArea() const { return m_settingsArea; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QToolButton* RegisterToolButton() const { return m_registerButton; }

    // A check box click: the device of the row (with Ctrl held, every selected device) is enabled or disabled
    // through "SetDeviceEnabled"; the flags change only when the call succeeds. Reacts only to check-state
    // changes against the saved check states, and only between the activation's end and the next set-up.
    void DeviceListViewChange(QTreeWidgetItem& row);
    // Takes the rows' current check boxes as seen (the next difference is a click).
    void SaveCheckStates();

    bool AutoHideSettingsFrame = false;
    // True while the Ctrl key is held in the list.
    bool CtrlDown = false;
    // The name of a server by its ID; the site connection's by default.
    std::function<std::string(const TGUID&)> ServerNameProc;
    // Whether the operator holds a right; the site connection's by default.
    std::function<bool(const std::string&)> HasRightProc;
    TQZDevicePageDialogs Dialogs;

    QAction* RefreshButtonAction = nullptr;
    QAction* ScanButtonAction = nullptr;
    QAction* InstallDeviceButtonAction = nullptr;
    QAction* RegisterButtonAction = nullptr;
    QAction* RegisterAction = nullptr;
    QAction* RegisterToAction = nullptr;
    QAction* UnRegisterAction = nullptr;
    QAction* UnInstallAction = nullptr;
    QAction* ReplaceWithAction = nullptr;
    QAction* OptionsButtonAction = nullptr;
    QAction* UpdateFirmwareAction = nullptr;
    QAction* EnableDeviceAction = nullptr;
    QAction* DisableDeviceAction = nullptr;
    QAction* EnableDHCPClientAction = nullptr;
    QAction* AssignStaticIPAction = nullptr;
    QAction* ChangeTCPPortAction = nullptr;
    QAction* RenameDeviceAction = nullptr;
    QAction* ChangePasswordAction = nullptr;
    QAction* LockDeviceAction = nullptr;
    QAction* LockDevicesAction = nullptr;
    QAction* UnLockDevicesAction = nullptr;
    QAction* ForceConnectAction = nullptr;
    QAction* RebootDeviceAction = nullptr;
    QAction* SelectAllAction = nullptr;
    QAction* DeSelectAllAction = nullptr;
    QAction* AutoHideFrameAction = nullptr;
    QMenu* RegisteredPopUp = nullptr;
    QMenu* UnRegisteredPopUP = nullptr;
    QMenu* AddDevicePopUp = nullptr;
    // The tool bar's separators, after: Refresh, Scan, Register, Remove, Replace/Options.
    QAction* ToolSeparators[5] = {};

  private:
    std::string ServerName(const TGUID& serverID) const;
    void SetSortMark(int32_t column, int32_t image);
    void SelectionChanged();
    void ShowHeader(const TQZBaseClientDevice& device);
    bool CanModify() const;
    void CreateActions();
    // Runs an action's steps; an error is shown.
    void RunAction(const std::function<void()>& action);
    // The firmware attempts: all devices first, then the failed ones while the operator asks again.
    void RunFirmwareAttempts(const TQZDeviceList& devices, const IQZDataPtr& firmware);
    // Asks "Apply changes?" when a shown page was modified; Yes applies it for the row.
    void AskToApply(int32_t row);
    bool eventFilter(QObject* watched, QEvent* event) override;

    TQZDeviceManagerControlCenterItem& m_item;
    int32_t m_currentTab = 0;
    int32_t m_sortColumnIndex = -1;
    bool m_updating = false;
    bool m_activating = false;
    bool m_ignoreEvents = false;
    bool m_changeAttached = false;
    std::vector<bool> m_savedChecks;
    TQZBaseClientDevicePtr m_currentDevice;
    TQZDeviceList m_rowDevices;

    QTabBar* m_tabs = nullptr;
    QStackedWidget* m_pages = nullptr;
    QTreeWidget* m_list = nullptr;
    QWidget* m_settingsArea = nullptr;
    QWidget* m_headerPanel = nullptr;
    QLabel* m_productValue = nullptr;
    QLabel* m_macValue = nullptr;
    QWidget* m_pageHost = nullptr;
    TQZBaseClientDeviceFrame* m_devicePage = nullptr;
    std::string m_pageClass;
    std::vector<TGUID> m_rememberedSelection;
    QToolBar* m_toolBar = nullptr;
    QToolButton* m_registerButton = nullptr;
    QToolButton* m_addButton = nullptr;
    QAction* m_addButtonAction = nullptr;
    QAction* m_passwordEntry = nullptr;
    QAction* m_passwordSeparator = nullptr;
    QWidget* m_statistics = nullptr;
    TQZChart* m_registeredChart = nullptr;
    TQZChart* m_statesChart = nullptr;
    QLabel* m_status[4] = {};
};
