#pragma once
// The "Devices" page: the site's devices on the tabs "Registered" and "Unregistered" (a report list with a
// check box per device: its Enabled flag), the "Statistics" tab with two donut charts, and a status bar with
// the device counts and the selection count. The device objects, their order and every server call belong to
// the page's item (TQZDeviceManagerControlCenterItem); the page shows them and turns column clicks into the
// item's sort kinds.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "sysconfig/QZDeviceManagerControlCenterItem.h"

class QLabel;
class QStackedWidget;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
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

class TQZDeviceManagerControlCenterFrame : public QWidget, public IQZDeviceManagerPage {
  public:
    // Attaches itself to the item as its page; loads the settings.
    explicit TQZDeviceManagerControlCenterFrame(TQZDeviceManagerControlCenterItem& item, QWidget* parent = nullptr);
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

  private:
    std::string ServerName(const TGUID& serverID) const;
    void SetSortMark(int32_t column, int32_t image);
    void SelectionChanged();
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
    QWidget* m_statistics = nullptr;
    TQZChart* m_registeredChart = nullptr;
    TQZChart* m_statesChart = nullptr;
    QLabel* m_status[4] = {};
};
