/*
 * Shows a site's devices as a check-box list on a Registered and an Unregistered tab, draws two
 * charts on a Statistics tab and edits the selected device in a settings page beside the list.
 * Rows come from the item's device lists: FillRows rebuilds them all, UpdateRows repaints some,
 * and m_rowDevices holds the device of each row at the same index. User actions arrive as list
 * signals in SelectionChanged and DeviceListViewChange, which work through the item and repaint
 * from the device objects. Filling rows raises the same signals, so m_updating, m_activating,
 * m_ignoreEvents and m_changeAttached tell the handlers when to stay out.
 */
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

namespace {

// Data role on the header item that remembers a column's sort mark (0 up, 1 down, −1 none),
// because an icon cannot be read back as a number.
constexpr int32_t kMarkRole = Qt::UserRole + 1;
// Chart slice colours (0xAARRGGBB): grey, blue and black.
constexpr int64_t kOnlineColour = 0xFF808080;
constexpr int64_t kOfflineColour = 0xFF0000FF;
constexpr int64_t kDisabledColour = 0xFF000000;
constexpr uint32_t kCreamColour = 0xFFFFFBF0;

} // namespace

// Looks the column up in the table of its tab, so column 6 sorts by dskServer on tab 0 but by
// dskRegisteredTo on tab 1. Both tables must follow the caption order in CreateColumns. A column
// past the end, or a tab other than 0 and 1, yields dskNone, which SortByColumn takes as "do not
// sort".
uint8_t DeviceColumnSortKind(int32_t tab, int32_t column) {
    static constexpr uint8_t registered[] = {dskName,   dskDescription,   dskProductName,
                                             dskState,  dskMAC,           dskNetworkAddress,
                                             dskServer, dskCurrentServer, dskFailure};
    static constexpr uint8_t unregistered[] = {dskName, dskDescription,    dskProductName, dskState,
                                               dskMAC,  dskNetworkAddress, dskRegisteredTo};
    // The bounds tests below check only the upper end, so a negative column has to leave before it
    // indexes a table.
    if (column < 0) return dskNone;
    if (tab == 0 && column < int32_t(std::size(registered))) return registered[column];
    if (tab == 1 && column < int32_t(std::size(unregistered))) return unregistered[column];
    return dskNone;
}

// Two address patterns are not real addresses: all bytes 0 gives "?" (not known yet) and all bytes
// 0xFF gives "N/A". One differing byte is enough to print the address normally.
std::string DeviceMACText(const TMACAddress& mac) {
    if (std::all_of(std::begin(mac), std::end(mac), [](uint8_t b) { return b == 0; })) return "?";
    if (std::all_of(std::begin(mac), std::end(mac), [](uint8_t b) { return b == 0xFF; })) return "N/A";
    return MACAddressToString(mac);
}

// Only the all-zero address counts as missing. One of all 0xFF bytes counts as present although
// DeviceMACText shows it as "N/A", so FillRow still prints such a device's name and other texts.
bool DeviceHasMAC(const TQZBaseClientDevice& device) {
    return std::any_of(std::begin(device.MAC), std::end(device.MAC), [](uint8_t b) { return b != 0; });
}

namespace {
void ApplyHeaderBranding(QWidget* panel) {
    // The panel and its labels take the footer colour, the label texts the colour for text on it; each
    // keeps its designed colour when the branding lacks the name.
    ApplyDialogBranding(panel);
    const std::optional<uint32_t> text = GetBrandingColor("TextOnFooter");
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        ApplyDialogBranding(label);
        if (!text) continue;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, VCLColorToQColor(*text));
        label->setPalette(palette);
    }
}
} // namespace

// Builds the widgets first and connects the handlers after them. CreateActions runs before
// LoadSettings, which sets the state of AutoHideFrameAction, and CreateColumns comes last to give
// the still empty list its headers for the current tab.
TQZDeviceManagerControlCenterFrame::TQZDeviceManagerControlCenterFrame(
    TQZDeviceManagerControlCenterItem& item, QWidget* parent)
    : QWidget(parent), m_item(item) {
    setObjectName("DeviceManagerFrame");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName("ToolBar");
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(m_toolBar);

    m_tabs = new QTabBar(this);
    m_tabs->addTab("Registered (0)");
    m_tabs->addTab("Unregistered (0)");
    m_tabs->addTab("Statistics");
    layout->addWidget(m_tabs);

    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);

    auto* devicePage = new QWidget(m_pages);
    auto* deviceLayout = new QHBoxLayout(devicePage);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new QTreeWidget(devicePage);
    m_list->setObjectName("DeviceListView");
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSortingEnabled(false);
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setStretchLastSection(false);
    deviceLayout->addWidget(m_list, 1);
    m_settingsArea = new QWidget(devicePage);
    m_settingsArea->setObjectName("DeviceSettingsArea");
    m_settingsArea->setMinimumWidth(200);
    auto* settingsLayout = new QVBoxLayout(m_settingsArea);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    m_headerPanel = new QWidget(m_settingsArea);
    m_headerPanel->setObjectName("DeviceHeaderPanel");
    auto* headerLayout = new QHBoxLayout(m_headerPanel);
    headerLayout->addWidget(new QLabel("Product Name:", m_headerPanel));
    m_productValue = new QLabel(m_headerPanel);
    headerLayout->addWidget(m_productValue, 1);
    headerLayout->addWidget(new QLabel("MAC Address:", m_headerPanel));
    m_macValue = new QLabel(m_headerPanel);
    headerLayout->addWidget(m_macValue, 1);
    m_headerPanel->hide();
    settingsLayout->addWidget(m_headerPanel);
    ApplyHeaderBranding(m_headerPanel);
    m_pageHost = new QWidget(m_settingsArea);
    auto* hostLayout = new QVBoxLayout(m_pageHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    settingsLayout->addWidget(m_pageHost, 1);
    deviceLayout->addWidget(m_settingsArea);
    m_pages->addWidget(devicePage);

    m_statistics = new QWidget(m_pages);
    auto* statsLayout = new QVBoxLayout(m_statistics);
    m_registeredChart = new TQZChart(m_statistics);
    m_registeredChart->SetCaption("Registered  Devices");
    m_statesChart = new TQZChart(m_statistics);
    m_statesChart->SetCaption("Device States");
    for (TQZChart* chart : {m_registeredChart, m_statesChart}) {
        chart->SetChartStyle(RMC_DONUT_FLAT);
        chart->SetShowLegend(false);
        chart->SetBackColor(kCreamColour);
        statsLayout->addWidget(chart, 1);
    }
    m_pages->addWidget(m_statistics);

    auto* statusBar = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(statusBar);
    statusLayout->setContentsMargins(2, 1, 2, 1);
    static constexpr int widths[] = {250, 200, 100, 100};
    for (int i = 0; i < 4; ++i) {
        m_status[i] = new QLabel(statusBar);
        m_status[i]->setMinimumWidth(widths[i]);
        m_status[i]->setFrameShape(QFrame::StyledPanel);
        statusLayout->addWidget(m_status[i]);
    }
    statusLayout->addStretch(1);
    layout->addWidget(statusBar);

    // Asks the item for its site connection on each call instead of keeping one, so a changed
    // connection is followed; without a connection every right is denied.
    HasRightProc = [this](const std::string& right) {
        const IQZSiteConnectionPtr site = m_item.GetSiteConnection();
        return site && site->HasRight(right);
    };
    Dialogs = StandardDevicePageDialogs();
    CreateActions();
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click below the last row finds no item, so the row passed to ListPopUp is then −1.
    // An empty list gets no menu at all.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (m_ignoreEvents || m_list->topLevelItemCount() == 0) return;
        ListPopUp(m_list->indexOfTopLevelItem(m_list->itemAt(pos)), m_list->viewport()->mapToGlobal(pos));
    });
    // Mouse presses reach the viewport while keys and focus changes reach the list itself, so
    // eventFilter has to be installed on both.
    m_list->viewport()->installEventFilter(this);

    ServerNameProc = [this](const TGUID& serverID) {
        const IQZSiteConnectionPtr site = m_item.GetSiteConnection();
        return site ? site->GetServerName(serverID) : std::string();
    };

    // Listens to tabBarClicked rather than currentChanged: ShowTab sets the current index itself,
    // which would otherwise call it again. A click on the tab already shown also runs ShowTab and
    // refreshes it.
    connect(m_tabs, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0 && !m_ignoreEvents) ShowTab(index);
    });
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (!m_ignoreEvents) SortByColumn(column);
    });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    // itemChanged fires for texts as well as check boxes and does not say which one changed;
    // DeviceListViewChange sorts that out.
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int) {
        if (row) DeviceListViewChange(*row);
    });
    m_list->installEventFilter(this);

    m_item.SetPage(this);
    LoadSettings();
    UpdateSelectedCount();
    CreateColumns();
}

// The child widgets are destroyed after this body, in the QWidget destructor, and may still send
// signals, so events are switched off first. The item's page pointer is cleared only if it still
// points here, which leaves a page set since then in place.
TQZDeviceManagerControlCenterFrame::~TQZDeviceManagerControlCenterFrame() {
    m_ignoreEvents = true;
    SaveSettings();
    if (m_item.GetPage() == this) m_item.SetPage(nullptr);
}

std::string TQZDeviceManagerControlCenterFrame::ServerName(const TGUID& serverID) const {
    return ServerNameProc ? ServerNameProc(serverID) : std::string();
}

void TQZDeviceManagerControlCenterFrame::LoadSettings() {
    if (AutoHideFrameAction) AutoHideFrameAction->setChecked(false);
    AutoHideSettingsFrame = LoadPageAutoHide("DeviceManager", "device manager");
    if (AutoHideFrameAction) AutoHideFrameAction->setChecked(AutoHideSettingsFrame);
}

void TQZDeviceManagerControlCenterFrame::SaveSettings() {
    SavePageAutoHide("DeviceManager", AutoHideSettingsFrame, "device manager");
}

void TQZDeviceManagerControlCenterFrame::UpdateDeviceCounts() {
    m_status[0]->setText(
        QString::asprintf("%d device(s) (%d registered, %d unregistered)", int(m_item.AllDevices.size()),
                          int(m_item.RegisteredDevices.size()), int(m_item.UnregisteredDevices.size())));
}

void TQZDeviceManagerControlCenterFrame::UpdateSelectedCount() {
    m_status[1]->setText(QString::asprintf("%d selected", int(m_list->selectedItems().size())));
}

// Derives the buttons from the tab and the number of selected rows. With two rows selected on the
// Registered tab, Register and Unregister are enabled but Replace is not, as it needs exactly one.
// Call it after a change of selection or tab, and after FillRows, which sets three of these
// actions by the row count alone.
void TQZDeviceManagerControlCenterFrame::UpdateToolButtons() {
    const TQZDeviceList selected = GetSelectedDevices();
    const int32_t n = int32_t(selected.size());
    if (m_currentTab == 2) {
        for (QAction* action : {RegisterButtonAction, UnRegisterAction, UnInstallAction})
            action->setEnabled(false);
    } else {
        RegisterButtonAction->setEnabled(n >= 1);
        UnRegisterAction->setEnabled(n >= 1 && m_currentTab != 1);
        UnInstallAction->setEnabled(n >= 1);
    }
    UpdateFirmwareAction->setEnabled(m_currentTab == 0 &&
                                     CheckFeatureInDeviceArray(selected, kQZDeviceFeatureFirmwareUpdate));
    ReplaceWithAction->setEnabled(n == 1 && m_currentTab == 0);
    // A single device of another maker cannot be registered before its MAC is known.
    if (RegisterButtonAction->isEnabled() && m_currentTab == 1 && n == 1 &&
        selected[0]->DeviceClass == "Axis")
        RegisterButtonAction->setEnabled(DeviceHasMAC(*selected[0]));
}

// Only observes: the result comes from the base class, so the list still handles each event
// itself.
bool TQZDeviceManagerControlCenterFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control)
        CtrlDown = event->type() == QEvent::KeyPress;
    // Once the focus is gone the release of Ctrl goes to another widget; without this reset
    // CtrlDown would stay true and the next tick would apply to the whole selection.
    if (watched == m_list && event->type() == QEvent::FocusOut) CtrlDown = false;
    // A press on the empty area closes the settings page here because SelectionChanged returns
    // early when no row is selected and would leave the page open. The selection itself is left to
    // the list's own handling of the press.
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress && !m_ignoreEvents &&
        !m_list->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
        HideDevicePage(false);
    return QWidget::eventFilter(watched, event);
}

// Takes a copy of the check boxes by row, against which DeviceListViewChange recognises a real
// tick. The copy fits only the rows it was taken from, so it has to be taken again when the rows
// are rebuilt.
void TQZDeviceManagerControlCenterFrame::SaveCheckStates() {
    m_savedChecks.assign(size_t(m_list->topLevelItemCount()), false);
    for (int32_t i = 0; i < m_list->topLevelItemCount(); ++i)
        m_savedChecks[size_t(i)] = m_list->topLevelItem(i)->checkState(0) == Qt::Checked;
}

// Turns a tick into a call that enables or disables devices. Without Ctrl only the ticked row is
// affected. With Ctrl down the selection is kept and the row joins it: with rows 1 and 3 selected,
// ticking row 5 sets all three devices to row 5's new state.
void TQZDeviceManagerControlCenterFrame::DeviceListViewChange(QTreeWidgetItem& row) {
    // m_changeAttached is false from SetUpPage until AfterActivation, so changes made while the
    // page is being set up never reach the server.
    if (m_updating || m_activating || m_ignoreEvents || !m_changeAttached) return;
    const int32_t index = m_list->indexOfTopLevelItem(&row);
    const TQZBaseClientDevicePtr device = DeviceOfRow(index);
    if (!device || size_t(index) >= m_savedChecks.size()) return;
    const bool checked = row.checkState(0) == Qt::Checked;
    if (checked == m_savedChecks[size_t(index)]) return; // a text, not the check box
    m_savedChecks[size_t(index)] = checked;
    if (!m_item.GetSiteConnection()) return;
    // Changing the selection here would run SelectionChanged, which could ask about unapplied
    // edits and swap the settings page in the middle of the tick.
    m_updating = true;
    if (!CtrlDown) m_list->clearSelection();
    row.setSelected(true);
    m_updating = false;
    UpdateSelectedCount();
    const TQZDeviceList selected = GetSelectedDevices();
    try {
        // The request is {"Devices": {device GUID: new state}}, with one entry per selected
        // device.
        IQZDataPtr request = CreateQZData();
        const IQZDataPtr devices = request->SetNewQZData("Devices");
        for (const auto& each : selected)
            devices->SetBoolean(GUIDToName(each->DeviceID), checked);
        // The devices take the new state only after this call returns. If it throws, Enabled keeps
        // its old value and the UpdateRows below sets the check boxes back from it.
        m_item.SetDevicesEnabled(request);
        for (const auto& each : selected)
            each->Enabled = checked;
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // Refreshes the saved check states too, so that boxes ticked or set back by the code are the
    // new basis for the next comparison.
    UpdateRows(selected, false, true);
}

// Fills the page for activation and leaves check-box changes detached until AfterActivation.
// UpdateToolButtons has to follow FillRows: the new rows are not selected, so it switches off the
// buttons FillRows enabled merely because there are rows.
void TQZDeviceManagerControlCenterFrame::SetUpPage() {
    FillRows();
    UpdateToolButtons();
    m_changeAttached = false;
    ApplyRights();
    if (m_currentTab == 2) FillStatistics();
}

// Attaches the check-box handling again and starts with no selection and no settings page. While
// m_activating is set, DeviceListViewChange and UpdateRows return at once.
void TQZDeviceManagerControlCenterFrame::AfterActivation() {
    m_changeAttached = true;
    m_activating = true;
    HideDevicePage(true);
    m_activating = false;
}

void TQZDeviceManagerControlCenterFrame::CloseDevicePage() {
    HideDevicePage(true);
}

// From this call on, tab and header clicks, selection changes, ticks and the context menu are
// ignored; the destructor sets the same flag.
void TQZDeviceManagerControlCenterFrame::IgnoreListEvents() {
    m_ignoreEvents = true;
}

// Image 0 is the up arrow and 1 the down arrow; another value removes the icon. A column outside
// the header is ignored, so SortByColumn can pass the −1 that m_sortColumnIndex holds before the
// first sort.
void TQZDeviceManagerControlCenterFrame::SetSortMark(int32_t column, int32_t image) {
    QTreeWidgetItem* header = m_list->headerItem();
    if (column < 0 || column >= header->columnCount()) return;
    header->setData(column, kMarkRole, image);
    QIcon icon;
    if (image == 0) icon = style()->standardIcon(QStyle::SP_ArrowUp);
    if (image == 1) icon = style()->standardIcon(QStyle::SP_ArrowDown);
    header->setIcon(column, icon);
}

// Gives −1 both for a column without a mark and for one outside the header, which SetSortMark in
// turn takes as "no icon".
int32_t TQZDeviceManagerControlCenterFrame::SortMarkImage(int32_t column) const {
    QTreeWidgetItem* header = m_list->headerItem();
    if (column < 0 || column >= header->columnCount()) return -1;
    const QVariant mark = header->data(column, kMarkRole);
    return mark.isValid() ? mark.toInt() : -1;
}

// Replaces the header with that of the current tab and carries the sort mark over by caption,
// since the two tabs differ in their columns. A mark on "State" survives a change of tab. One on
// "Failure", column 8 of the Registered tab, has no counterpart on the other tab, so it is dropped
// and m_sortColumnIndex becomes −1.
void TQZDeviceManagerControlCenterFrame::CreateColumns() {
    QString markCaption;
    int32_t markImage = -1;
    // The caption and mark have to be read now, because setHeaderItem below replaces the header
    // item that holds them.
    if (m_sortColumnIndex >= 0 && m_sortColumnIndex < m_list->headerItem()->columnCount()) {
        markCaption = m_list->headerItem()->text(m_sortColumnIndex);
        markImage = SortMarkImage(m_sortColumnIndex);
    }
    m_sortColumnIndex = -1;
    m_list->clear();
    m_rowDevices.clear();
    QStringList captions = {"Name", "Description", "Product Name", "State", "MAC Address", "Network Address"};
    if (m_currentTab == 1)
        captions << "Registered to";
    else
        captions << "Server Name"
                 << "Current Server Name"
                 << "Failure";
    m_list->setColumnCount(int(captions.size()));
    auto* header = new QTreeWidgetItem();
    for (int i = 0; i < captions.size(); ++i)
        header->setText(i, captions[i]);
    m_list->setHeaderItem(header);
    m_list->header()->setMinimumSectionSize(50);
    for (int i = 0; i < captions.size(); ++i) {
        m_list->setColumnWidth(i, i == 0 ? 150 : 120);
        if (!markCaption.isEmpty() && captions[i] == markCaption) {
            m_sortColumnIndex = i;
            SetSortMark(i, markImage);
        }
    }
}

// Writes the device's current values into its row and also updates device.Registered from
// ServerID. Setting texts and the check box raises itemChanged, so FillRows and UpdateRows hold
// m_updating around the call.
void TQZDeviceManagerControlCenterFrame::FillRow(QTreeWidgetItem& row, TQZBaseClientDevice& device) {
    // Until the MAC address is known, the name, description, product name and network address show
    // "?" whatever the device holds.
    const bool hasMAC = DeviceHasMAC(device);
    const auto orUnknown = [hasMAC](const std::string& text) {
        return QText(hasMAC ? text : std::string("?"));
    };
    row.setText(dcName, orUnknown(device.Name));
    row.setText(dcDescription, orUnknown(device.Description));
    row.setText(dcProductName, orUnknown(device.GetColumnText(1)));
    // A disabled device shows an empty state rather than its last one.
    row.setText(dcState, device.Enabled ? QText(device.GetColumnText(0)) : QString());
    row.setText(dcMAC, QText(DeviceMACText(device.MAC)));
    row.setCheckState(0, device.Enabled ? Qt::Checked : Qt::Unchecked);
    row.setText(dcNetworkAddress, orUnknown(device.GetColumnText(2)));
    // A null ServerID means unregistered. "Registered to" then names the server the device itself
    // reports, as name, IP and port, and stays empty when it reports none; without a MAC it is
    // "?".
    if (device.ServerID == GUID_NULL) {
        device.Registered = false;
        QString registeredTo;
        if (!hasMAC)
            registeredTo = "?";
        else if (device.ServerInfoServerID != GUID_NULL)
            registeredTo = QText(device.ServerName + " (" + device.ServerIP + ":" +
                                 std::to_string(device.ServerTCPPort) + ")");
        if (row.columnCount() > dcRegisteredTo || m_list->columnCount() > dcRegisteredTo)
            row.setText(dcRegisteredTo, registeredTo);
    } else {
        device.Registered = true;
        row.setText(dcServerName, QText(ServerName(device.ServerID)));
        // The current server is named only when it differs from the one the device is registered
        // to, so an empty cell means both are the same.
        row.setText(dcCurrentServerName, device.CurrentServerID != device.ServerID
                                             ? QText(ServerName(device.CurrentServerID))
                                             : QString());
        row.setText(dcFailure, QText(m_item.GetConnectErrorText(device)));
    }
}

// Answers nil for a row out of range, including the −1 that stands for "nothing selected", so
// callers test the device and not the row.
TQZBaseClientDevicePtr TQZDeviceManagerControlCenterFrame::DeviceOfRow(int32_t row) const {
    return row >= 0 && row < int32_t(m_rowDevices.size()) ? m_rowDevices[size_t(row)] : nullptr;
}

// Compares object addresses, not device IDs: another object for the same device is not found. A
// device not listed on the current tab gives −1.
int32_t TQZDeviceManagerControlCenterFrame::RowOfDevice(const TQZBaseClientDevice& device) const {
    for (size_t i = 0; i < m_rowDevices.size(); ++i)
        if (m_rowDevices[i].get() == &device) return int32_t(i);
    return -1;
}

// Rebuilds the rows in the order of the tab's device list. Row i and m_rowDevices[i] must stay the
// same device, which is why the list's own sorting is off and the item sorts instead. The
// selection is lost.
void TQZDeviceManagerControlCenterFrame::FillRows() {
    m_updating = true;
    m_list->clear();
    m_rowDevices.clear();
    if (const TQZDeviceList* devices = m_item.GetTabDevices()) {
        for (const auto& device : *devices) {
            auto* row = new QTreeWidgetItem(m_list);
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            m_rowDevices.push_back(device);
            FillRow(*row, *device);
        }
    }
    // Has to run while m_updating is still set and all rows exist, so that the saved states match
    // the new rows.
    SaveCheckStates();
    m_tabs->setTabText(0, QString("Registered (%1)").arg(m_item.RegisteredDevices.size()));
    m_tabs->setTabText(1, QString("Unregistered (%1)").arg(m_item.UnregisteredDevices.size()));
    const TQZDeviceList* tabDevices = m_item.GetTabDevices();
    const bool haveRows = m_currentTab != 2 && tabDevices && !tabDevices->empty();
    RegisterButtonAction->setEnabled(haveRows);
    UnRegisterAction->setEnabled(haveRows && m_currentTab != 1);
    UnInstallAction->setEnabled(haveRows);
    UpdateSelectedCount();
    // Clears the flag instead of restoring its earlier value, so a caller that still needs it,
    // such as SortByColumn, must set it again.
    m_updating = false;
}

// Repaints the rows of the given devices and skips nil ones and those without a row. Unless
// skipPage is set, an open settings page is reloaded with the first device of the list, even if
// that one has no row.
void TQZDeviceManagerControlCenterFrame::UpdateRows(const TQZDeviceList& devices, bool skipPage,
                                                    bool refreshCheckStates) {
    if (m_activating) return;
    m_updating = true;
    for (const auto& device : devices) {
        const int32_t row = device ? RowOfDevice(*device) : -1;
        if (row >= 0) FillRow(*m_list->topLevelItem(row), *device);
    }
    if (refreshCheckStates) SaveCheckStates();
    if (!skipPage && m_devicePage && !devices.empty() && devices.front()) {
        ShowHeader(*devices.front());
        ShowDevicePage(devices.front());
    }
    m_updating = false;
}

// Sets m_currentTab before anything else because CreateColumns and UpdateToolButtons read it. For
// a device tab the columns are made first, then the item sorts its list again, then the rows are
// filled in that order. An index other than 0 and 1 shows the charts.
void TQZDeviceManagerControlCenterFrame::ShowTab(int32_t tab) {
    m_currentTab = tab;
    if (tab == 0 || tab == 1) {
        m_registerButton->setText(tab == 0 ? "Register To" : "Register");
        m_registerButton->setToolTip(tab == 0 ? "Register device(s) to another server"
                                              : "Register device(s)");
        m_tabs->setCurrentIndex(tab);
        m_pages->setCurrentIndex(0);
        m_list->clear();
        m_rowDevices.clear();
        CreateColumns();
        m_item.Resort();
        FillRows();
    } else {
        FillStatistics();
        m_pages->setCurrentWidget(m_statistics);
        for (QAction* action : {RegisterButtonAction, UnRegisterAction, UnInstallAction})
            action->setEnabled(false);
        m_tabs->setCurrentIndex(2);
    }
    // Also recomputes the buttons from the now empty selection, overriding what FillRows enabled
    // by row count.
    HideDevicePage(true);
}

// The item sorts its device list and the rows are then rebuilt from it, which loses the selection.
// TrackedIndex carries one selected row through the sort: it goes in as the old position and is
// read back afterwards as the row to select. With several rows selected only one is selected
// again.
void TQZDeviceManagerControlCenterFrame::SortByColumn(int32_t column) {
    if (m_rowDevices.empty()) return;
    const uint8_t kind = DeviceColumnSortKind(m_currentTab, column);
    if (kind == dskNone) return;
    BeginWork("Sorting...");
    m_updating = true;
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    const bool hadSelection = !selected.isEmpty();
    m_item.TrackedIndex = hadSelection ? m_list->indexOfTopLevelItem(selected.front()) : -1;
    m_item.SortDevices(kind);
    // The old mark is removed while m_sortColumnIndex still names its column; sorting the same
    // column again just replaces the mark.
    if (m_sortColumnIndex != column) SetSortMark(m_sortColumnIndex, -1);
    m_sortColumnIndex = column;
    SetSortMark(column, m_item.SortAscending ? 0 : 1);
    FillRows();
    // FillRows has just cleared the flag. Without setting it again, selecting the tracked row
    // would run SelectionChanged and reload the settings page.
    m_updating = true;
    if (hadSelection && m_item.TrackedIndex >= 0 && m_item.TrackedIndex < m_list->topLevelItemCount())
        m_list->topLevelItem(m_item.TrackedIndex)->setSelected(true);
    m_updating = false;
    UpdateSelectedCount();
    EndWork();
}

// Destroys the settings page without asking about edits and forgets its device, so AskToApply has
// nothing left to ask about. clearSelection is false where the selection must stay, as when
// several rows are selected.
void TQZDeviceManagerControlCenterFrame::HideDevicePage(bool clearSelection) {
    if (clearSelection) {
        // The earlier value is restored instead of false because a caller may already be holding
        // the flag.
        const bool updating = m_updating;
        m_updating = true;
        m_list->clearSelection();
        m_updating = updating;
        UpdateSelectedCount();
    }
    delete m_devicePage;
    m_devicePage = nullptr;
    m_headerPanel->hide();
    if (AutoHideSettingsFrame) m_settingsArea->hide();
    m_pageClass.clear();
    m_currentDevice.reset();
    UpdateToolButtons();
}

bool TQZDeviceManagerControlCenterFrame::CanModify() const {
    return HasRight("AllAccess/DeviceMgr/Devices/Change/Modify");
}

// A missing HasRightProc or a failed lookup counts as "no right". The failure goes only to the
// debug log, so checking a right never throws into the caller.
bool TQZDeviceManagerControlCenterFrame::HasRight(const std::string& right) const {
    try {
        return HasRightProc && HasRightProc(right);
    } catch (const std::exception& e) {
        DebugPrintException("Device page rights: ", e);
        return false;
    }
}

void TQZDeviceManagerControlCenterFrame::ShowHeader(const TQZBaseClientDevice& device) {
    m_macValue->setText(QText(DeviceMACText(device.MAC)));
    m_productValue->setText(QText(device.ProductName));
}

// Keeps the page when the device has the same DeviceClass and only loads the new device into it.
// Another class needs another kind of page, so the old one is destroyed and a new one made, opened
// on the tab with the same caption.
void TQZDeviceManagerControlCenterFrame::ShowDevicePage(const TQZBaseClientDevicePtr& device) {
    if (!device) return;
    if (!m_devicePage || device->DeviceClass != m_pageClass) {
        // Read before the old page is deleted; the caption is empty when there was none.
        const std::string caption = m_devicePage ? m_devicePage->GetActivePageCaption() : std::string();
        delete m_devicePage;
        m_devicePage = CreateClientDeviceFrame(m_pageHost, device->DeviceClass,
                                               [this](TQZBaseClientDeviceFrame*) { ApplyDevicePage(); });
        m_devicePage->SetActivePageByCaption(caption);
        m_devicePage->LoadDevice(device);
        m_pageHost->layout()->addWidget(m_devicePage);
        m_devicePage->show();
        m_devicePage->SetEditable(CanModify());
        m_pageClass = device->DeviceClass;
    } else {
        m_devicePage->LoadDevice(device);
    }
    m_currentDevice = device;
    m_settingsArea->show();
}

// Saves the device the settings page holds, which need not be the one at row; row only says which
// row ends up selected. If the page shows row 2, the user clicks row 5 and answers Yes, row 2's
// device is saved and row 5 stays selected. A negative row means the first selected one, and
// without a row or a device nothing happens.
void TQZDeviceManagerControlCenterFrame::ApplyDevicePage(int32_t row) {
    if (row < 0) {
        const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
        if (!selected.isEmpty()) row = m_list->indexOfTopLevelItem(selected.front());
    }
    const TQZBaseClientDevicePtr device = m_devicePage ? m_devicePage->GetDevice() : nullptr;
    if (row < 0 || !device) return;
    BeginWork("Applying changes...");
    // The device as it was before the edit: a failed save puts it back into the device and the page, so
    // that neither claims a value the server does not have.
    const IQZDataPtr before = device->SaveToQZData();
    // Kept separately from the record and put back after LoadFromQZData, so the old address
    // returns whatever the record carries.
    const TQZDeviceNetworkAddress address = device->NetworkAddress;
    try {
        m_devicePage->SaveToDevice();
        m_item.SaveDevice(*device);
        // skipPage is true because the page already shows these values; only the row needs
        // repainting.
        UpdateRows({device}, true, false);
    } catch (const std::exception& e) {
        // A failure while restoring is only logged, so the user still sees the error that stopped
        // the save.
        try {
            device->LoadFromQZData(*before, false);
            device->NetworkAddress = address;
        } catch (const std::exception& restore) {
            DebugPrintException("Restoring the device: ", restore);
        }
        m_devicePage->LoadDevice(device);
        UpdateRows({device}, true, false);
        ShowException(e);
    }
    EndWork();
    if (row < m_list->topLevelItemCount() && !m_list->topLevelItem(row)->isSelected()) {
        // The flag keeps this selection from running SelectionChanged, which would load the page
        // again.
        m_updating = true;
        m_list->topLevelItem(row)->setSelected(true);
        m_updating = false;
    }
}

// Must run before another device is loaded into the page, as that replaces the edits. Answering No
// sends nothing and leaves the device as it was.
void TQZDeviceManagerControlCenterFrame::AskToApply(int32_t row) {
    if (!m_devicePage || !m_currentDevice || !m_devicePage->IsModified()) return;
    if (Confirm("Apply changes?", mbYes, mbYesNo, mrYes)) ApplyDevicePage(row);
}

// Tests the old mode before storing the new one. Leaving auto-hide always shows the settings area;
// entering it keeps the area visible only if exactly one row is selected.
void TQZDeviceManagerControlCenterFrame::SetAutoHideSettingsFrame(bool autoHide) {
    if (AutoHideSettingsFrame)
        m_settingsArea->show();
    else
        m_settingsArea->setVisible(m_list->selectedItems().size() == 1);
    AutoHideSettingsFrame = autoHide;
}

// One selected row opens its settings page, two or more close the page and keep the selection, and
// none leaves the page as it is.
void TQZDeviceManagerControlCenterFrame::SelectionChanged() {
    if (m_updating || m_ignoreEvents) return;
    UpdateSelectedCount();
    UpdateToolButtons();
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.size() < 2) {
        const int32_t row = selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.front());
        const TQZBaseClientDevicePtr device = DeviceOfRow(row);
        if (!device) return;
        // Comes before ShowDevicePage because the page still holds the previous device with its
        // edits.
        AskToApply(row);
        m_currentDevice = device;
        ShowDevicePage(device);
        ShowHeader(*device);
        if (AutoHideSettingsFrame) m_settingsArea->show();
        m_headerPanel->show();
        UpdateToolButtons();
    } else {
        HideDevicePage(false);
    }
}

// Returns the devices in row order, not in the order they were clicked. It indexes m_rowDevices
// without a check and so relies on both having the same length.
TQZDeviceList TQZDeviceManagerControlCenterFrame::GetSelectedDevices() const {
    TQZDeviceList devices;
    for (int32_t i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected()) devices.push_back(m_rowDevices[size_t(i)]);
    return devices;
}

// Counts registered devices only, from all the item's devices whatever tab was shown before. Of
// five devices, one without a server, one disabled, one connected but not dsOnline and two online,
// the states chart gets 2, 1 and 1, and the server counts add up to 4.
void TQZDeviceManagerControlCenterFrame::FillStatistics() {
    m_registeredChart->ClearChart();
    m_statesChart->ClearChart();
    int online = 0, offline = 0, disabled = 0;
    std::vector<std::pair<TGUID, int>> servers;
    for (const auto& device : m_item.AllDevices) {
        if (device->ServerID == GUID_NULL) continue;
        // Disabled is tested first so that a disabled device is not also counted as offline.
        // Online needs both a connected TCP status and dsOnline.
        if (!device->Enabled)
            ++disabled;
        else if (device->TCPStatus != dtsConnected || device->DeviceStatus != dsOnline)
            ++offline;
        else
            ++online;
        // Servers are kept in the order they are first met, which is also the order of the slices.
        auto it = std::find_if(servers.begin(), servers.end(),
                               [&](const auto& s) { return s.first == device->ServerID; });
        if (it == servers.end())
            servers.emplace_back(device->ServerID, 1);
        else
            ++it->second;
    }
    m_statesChart->AddValue(kOnlineColour, "Online", online);
    m_statesChart->AddValue(kOfflineColour, "Offline", offline);
    m_statesChart->AddValue(kDisabledColour, "Disabled", disabled);
    for (const auto& [serverID, count] : servers)
        m_registeredChart->AddValue(-1, ServerName(serverID), count);
    m_statesChart->PaintChart();
    m_registeredChart->PaintChart();
}
