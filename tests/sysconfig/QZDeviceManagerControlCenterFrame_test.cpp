// The Devices page over its item: columns and their sort kinds, the texts of a row, tab captions and status
// texts, sorting by column clicks with the mark and the kept selection, the statistics charts and the
// "AutoHideSettingsFrame" setting. Lists are loaded from prepared answers. PNGs of both tabs and the charts.
#include "sysconfig/QZDeviceManagerControlCenterFrame.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QSpinBox>
#include <QTabWidget>
#include <QTabBar>
#include <QTreeWidget>

#include <filesystem>

#include "comm/QZConfigStorage.h"
#include "comm/QZDeviceAddress.h"
#include "devices/QZClientDeviceFrames.h"
#include "devices/QZClientDevices.h"
#include "foundation/QZGuid.h"
#include "testserver/QZTestDevices.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "uikit/QZChart.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace {

TGUID DeviceGUID(uint8_t n) { return TGUID{0xDE71CE00u, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}}; }
TGUID ServerGUID(uint8_t n) { return TGUID{0x5E7E7000u, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}}; }

struct Spec {
    uint8_t n;
    std::string name;
    TGUID server;
    TMACAddress mac;
    bool enabled = true;
    TGUID current = GUID_NULL; // GUID_NULL: the registered server
    bool online = false;
    std::string description = {};
};

IQZDataPtr ListAnswer(const std::vector<Spec>& specs) {
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr devices = answer->SetNewQZData("Devices");
    const IQZDataPtr group = answer->SetNewQZData("Status")->SetNewQZData("G");
    for (const auto& s : specs) {
        IQZDataPtr record = CreateQZData();
        record->SetGUID("DeviceID", DeviceGUID(s.n));
        record->SetString("Name", s.name);
        record->SetString("Description", s.description);
        record->SetGUID("ServerID", s.server);
        record->SetGUID("CurrentServerID", s.current == GUID_NULL ? s.server : s.current);
        record->SetBoolean("Enabled", s.enabled);
        record->SetInt64("MAC", MACAddressToInt64(s.mac));
        record->SetNewQZData("Device")->SetString("ProductName", "KCR-" + std::to_string(s.n));
        devices->AddQZData(record);
        IQZDataPtr status = CreateQZData();
        status->SetString("DeviceStatus", s.online ? "dsOnline" : "dsOffline");
        status->SetNewQZData("TCPStatus")->SetString("Status", s.online ? "dtsConnected" : "dtsDisconnected");
        group->SetQZData(GUIDToName(DeviceGUID(s.n)), status);
    }
    return answer;
}

const TMACAddress kNoMAC{0, 0, 0, 0, 0, 0};
const TMACAddress kAllOnes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
TMACAddress Mac(uint8_t last) { return {0, 0x1A, 0, 0, 0, last}; }

class DevicePageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterClientDeviceKinds();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_item = std::make_shared<TQZDeviceManagerControlCenterItem>();
        m_frame = std::make_unique<TQZDeviceManagerControlCenterFrame>(*m_item);
        m_frame->ServerNameProc = [](const TGUID& id) {
            return id == ServerGUID(1) ? std::string("North") : id == ServerGUID(2) ? std::string("South") : std::string();
        };
        m_frame->resize(1100, 420);
    }
    void TearDown() override {
        m_frame.reset();
        m_item.reset();
    }
    void Load(const std::vector<Spec>& specs) {
        m_item->ClearDevices();
        m_item->LoadDevices(ListAnswer(specs));
        m_frame->SetUpPage();
    }
    QTreeWidget& List() { return *m_frame->DeviceListView(); }
    QString Cell(int row, int column) { return List().topLevelItem(row)->text(column); }
    int RowNamed(const QString& name) {
        for (int i = 0; i < List().topLevelItemCount(); ++i)
            if (Cell(i, 0) == name) return i;
        return -1;
    }
    void ClickHeader(int column) { emit List().header()->sectionClicked(column); }
    QStringList Column(int column) {
        QStringList texts;
        for (int i = 0; i < List().topLevelItemCount(); ++i) texts << Cell(i, column);
        return texts;
    }

    TQZDeviceManagerControlCenterItemPtr m_item;
    std::unique_ptr<TQZDeviceManagerControlCenterFrame> m_frame;
};

// The page over an item activated on the test site's device manager.
class DevicePageSite : public SiteFixture {
  protected:
    void SetUp() override {
        SiteFixture::SetUp();
        RegisterClientDeviceKinds();
        std::vector<TGUID> servers;
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) servers.push_back(m_testSite->ServerID(i));
        m_devices = std::make_unique<TQZTestDeviceManager>(BuildTestCameras(servers));
        m_devices->SetExtraDevices(true);
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i) m_devices->Register(m_testSite->Server(i));
        // A box no test step answers fails the test instead of waiting for a person.
        m_previousBoxProc = SetMessageBoxProc([](const TQZMessageBoxRequest& request) {
            ADD_FAILURE() << "unexpected message box: " << request.Text;
            return request.Buttons & mbNo ? mrNo : mrOk;
        });
        m_item = std::make_shared<TQZDeviceManagerControlCenterItem>();
        m_frame = std::make_unique<TQZDeviceManagerControlCenterFrame>(*m_item);
        m_frame->resize(1100, 420);
    }
    void TearDown() override {
        SetMessageBoxProc(m_previousBoxProc);
        if (m_item->GetSiteConnection()) m_item->Deactivate();
        m_frame.reset();
        m_item.reset();
        SiteFixture::TearDown();
        m_devices.reset();
    }
    QTreeWidget& List() { return *m_frame->DeviceListView(); }
    int RowNamed(const std::string& name) {
        for (int i = 0; i < List().topLevelItemCount(); ++i)
            if (m_frame->DeviceOfRow(i)->Name == name) return i;
        return -1;
    }
    void Select(std::initializer_list<int> rows) {
        List().clearSelection();
        for (int row : rows) List().topLevelItem(row)->setSelected(true);
    }

    std::unique_ptr<TQZTestDeviceManager> m_devices;
    TQZMessageBoxProc m_previousBoxProc;
    TQZDeviceManagerControlCenterItemPtr m_item;
    std::unique_ptr<TQZDeviceManagerControlCenterFrame> m_frame;
};

} // namespace

TEST_F(DevicePageSite, CheckBoxEnablesTheRowOrWithCtrlEverySelectedDeviceOnlyAfterTheCallSucceeds) {
    m_item->Activate(m_site, "Devices", nullptr);
    ASSERT_GE(List().topLevelItemCount(), 3);
    EXPECT_EQ(0u, m_devices->RequestCount("SetDeviceEnabled")); // loading the rows calls nothing
    struct Case {
        const char* what;
        bool ctrl;
        bool failing;
        size_t sent;    // devices in the request
        int disabled;   // rows unchecked afterwards among rows 0..2
    };
    const Case cases[] = {
        {"without Ctrl only the clicked row", false, false, 1, 1},
        {"with Ctrl every selected row", true, false, 3, 3},
        {"a refused call changes nothing", true, true, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_devices->SetFailing({});
        IQZDataPtr enableAll = CreateQZData(); // the server keeps the last case's flags
        const IQZDataPtr all = enableAll->SetNewQZData("Devices");
        for (const auto& device : m_item->RegisteredDevices) all->SetBoolean(GUIDToName(device->DeviceID), true);
        m_item->SetDevicesEnabled(enableAll);
        m_item->RefreshDevices();
        m_frame->SetUpPage();
        m_frame->AfterActivation();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Qt::Checked, List().topLevelItem(i)->checkState(0));
        m_devices->ClearRequests();
        m_devices->SetFailing(c.failing ? std::set<std::string>{"SetDeviceEnabled"} : std::set<std::string>{});
        for (int i = 0; i < 3; ++i) List().topLevelItem(i)->setSelected(true);
        m_frame->CtrlDown = c.ctrl;
        MessageBoxScript boxes;
        List().topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        m_frame->CtrlDown = false;

        ASSERT_EQ(1u, m_devices->RequestCount("SetDeviceEnabled"));
        const IQZDataPtr sent = m_devices->Requests("SetDeviceEnabled").at(0)->GetQZData("Devices");
        EXPECT_EQ(int32_t(c.sent), sent->GetCount());
        EXPECT_FALSE(sent->GetBoolean(GUIDToName(m_frame->DeviceOfRow(1)->DeviceID), true));
        EXPECT_EQ(c.failing ? 1u : 0u, boxes.Boxes.size());
        EXPECT_EQ(int(c.sent), List().selectedItems().size());
        int unchecked = 0;
        for (int i = 0; i < 3; ++i) {
            const bool rowChecked = List().topLevelItem(i)->checkState(0) == Qt::Checked;
            EXPECT_EQ(m_frame->DeviceOfRow(i)->Enabled, rowChecked) << i;
            unchecked += rowChecked ? 0 : 1;
        }
        EXPECT_EQ(c.disabled, unchecked);
        if (!c.failing) {
            EXPECT_EQ("", List().topLevelItem(1)->text(dcState).toStdString()); // disabled: no state
        }
    }
    m_devices->SetFailing({});

    // Between the set-up and the end of the activation the list's changes are not clicks.
    m_frame->SetUpPage();
    m_devices->ClearRequests();
    List().topLevelItem(0)->setCheckState(0, List().topLevelItem(0)->checkState(0) == Qt::Checked ? Qt::Unchecked
                                                                                                  : Qt::Checked);
    EXPECT_EQ(0u, m_devices->RequestCount("SetDeviceEnabled"));
}

TEST_F(DevicePageSite, SettingsPageIsMadeAgainOnlyForANewClassAndKeepsTheActiveTab) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(1);
    const int lobby = RowNamed("Lobby camera"), spare = RowNamed("Spare encoder"), gate = RowNamed("Gate stream");
    ASSERT_GE(lobby, 0);
    ASSERT_GE(spare, 0);
    ASSERT_GE(gate, 0);
    EXPECT_EQ(nullptr, m_frame->DevicePage());

    Select({lobby});
    ASSERT_NE(nullptr, m_frame->DevicePage());
    EXPECT_EQ(m_frame->DeviceOfRow(lobby), m_frame->CurrentDevice());
    EXPECT_EQ(m_frame->DeviceOfRow(lobby), m_frame->DevicePage()->GetDevice());
    EXPECT_EQ(QString::fromStdString(DeviceMACText(m_frame->DeviceOfRow(lobby)->MAC)), m_frame->MACValue()->text());
    QPointer<TQZBaseClientDeviceFrame> first = m_frame->DevicePage();
    first->SetActivePageByCaption("Connection"); // a tab both kinds have
    const std::string caption = first->GetActivePageCaption();
    ASSERT_EQ("Connection", caption);

    Select({spare}); // the same class: the same page, another device
    EXPECT_EQ(first.data(), m_frame->DevicePage());
    EXPECT_EQ(m_frame->DeviceOfRow(spare), m_frame->DevicePage()->GetDevice());
    EXPECT_EQ("?", m_frame->MACValue()->text().toStdString());

    Select({gate}); // another class: a new page on the same tab
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(nullptr, m_frame->DevicePage());
    EXPECT_EQ(m_frame->DeviceOfRow(gate), m_frame->DevicePage()->GetDevice());
    EXPECT_EQ(caption, m_frame->DevicePage()->GetActivePageCaption());
    SaveWidgetPng(m_frame.get(), "device-page-settings");

    // Two rows close the page; the area hides only with auto-hide on.
    for (bool autoHide : {false, true}) {
        m_frame->AutoHideSettingsFrame = autoHide;
        Select({gate});
        EXPECT_FALSE(m_frame->SettingsArea()->isHidden());
        Select({gate, lobby});
        EXPECT_EQ(nullptr, m_frame->DevicePage());
        EXPECT_EQ(nullptr, m_frame->CurrentDevice());
        EXPECT_EQ(autoHide, m_frame->SettingsArea()->isHidden());
    }
}

TEST_F(DevicePageSite, LeavingAModifiedPageAsksToApplyAndAFailedApplyRestoresTheValues) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(1);
    const int lobby = RowNamed("Lobby camera"), spare = RowNamed("Spare encoder");
    ASSERT_GE(lobby, 0);
    ASSERT_GE(spare, 0);
    const TQZBaseClientDevicePtr device = m_frame->DeviceOfRow(lobby);
    struct Case {
        const char* what;
        TModalResult answer;
        bool failing;
        bool saved;
        size_t boxes;
    };
    const Case cases[] = {
        {"No keeps the device", mrNo, false, false, 1},
        {"Yes with a refused save restores it and shows the error", mrYes, true, false, 2},
        {"Yes saves it", mrYes, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Select({lobby});
        auto* page = dynamic_cast<TQZQuorvaneClientDeviceFrame*>(m_frame->DevicePage());
        ASSERT_NE(nullptr, page);
        const int32_t before = device->NetworkAddress.TCPPort;
        const int32_t edited = page->NATCPPortEdit->value() == 8123 ? 8124 : 8123;
        page->NATCPPortEdit->setValue(edited);
        ASSERT_TRUE(page->IsModified());
        m_devices->ClearRequests();
        m_devices->SetFailing(c.failing ? std::set<std::string>{"SetDevice", "SetDeviceData"} : std::set<std::string>{});
        MessageBoxScript boxes;
        boxes.Answers.push_back(c.answer);
        Select({spare});
        ASSERT_EQ(c.boxes, boxes.Boxes.size());
        EXPECT_EQ("Apply changes?", boxes.Boxes[0].Text);
        EXPECT_EQ(c.answer == mrYes ? 1u : 0u,
                  m_devices->RequestCount("SetDevice") + m_devices->RequestCount("SetDeviceData"));
        EXPECT_EQ(c.saved ? edited : before, device->NetworkAddress.TCPPort);
        EXPECT_EQ(m_frame->DeviceOfRow(spare), m_frame->CurrentDevice()); // the newly selected device shows
        EXPECT_EQ(m_frame->DeviceOfRow(spare), m_frame->DevicePage()->GetDevice());
        ASSERT_EQ(1, List().selectedItems().size());
        EXPECT_EQ(List().topLevelItem(spare), List().selectedItems().front());
    }
    m_devices->SetFailing({});
}

TEST(DeviceColumns, ColumnClicksGiveTheSortKindsOfTheirTab) {
    const std::vector<std::vector<uint8_t>> expected = {
        {dskName, dskDescription, dskProductName, dskState, dskMAC, dskNetworkAddress, dskServer, dskCurrentServer,
         dskFailure},
        {dskName, dskDescription, dskProductName, dskState, dskMAC, dskNetworkAddress, dskRegisteredTo}};
    for (int tab = 0; tab < 2; ++tab) {
        for (size_t column = 0; column < expected[size_t(tab)].size(); ++column)
            EXPECT_EQ(expected[size_t(tab)][column], DeviceColumnSortKind(tab, int32_t(column))) << tab << "/" << column;
        EXPECT_EQ(dskNone, DeviceColumnSortKind(tab, int32_t(expected[size_t(tab)].size())));
        EXPECT_EQ(dskNone, DeviceColumnSortKind(tab, -1));
    }
    EXPECT_EQ(dskNone, DeviceColumnSortKind(2, 0));
}

TEST(DeviceColumns, MACTexts) {
    EXPECT_EQ("?", DeviceMACText(kNoMAC));
    EXPECT_EQ("N/A", DeviceMACText(kAllOnes));
    EXPECT_EQ(MACAddressToString(Mac(7)), DeviceMACText(Mac(7)));
    EXPECT_NE("N/A", DeviceMACText({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST_F(DevicePageTest, ColumnsOfEachTabAndTheirWidths) {
    const QStringList registered = {"Name", "Description", "Product Name", "State", "MAC Address", "Network Address",
                                    "Server Name", "Current Server Name", "Failure"};
    const QStringList unregistered = {"Name", "Description", "Product Name", "State", "MAC Address",
                                      "Network Address", "Registered to"};
    for (int tab : {0, 1, 0}) {
        m_frame->ShowTab(tab);
        const QStringList& want = tab == 0 ? registered : unregistered;
        ASSERT_EQ(want.size(), List().columnCount());
        for (int i = 0; i < want.size(); ++i) {
            EXPECT_EQ(want[i], List().headerItem()->text(i));
            EXPECT_EQ(i == 0 ? 150 : 120, List().columnWidth(i));
        }
        EXPECT_EQ(50, List().header()->minimumSectionSize());
    }
}

TEST_F(DevicePageTest, RowTextsCaptionsAndStatusTexts) {
    Load({{1, "Gate", ServerGUID(1), Mac(1), true, ServerGUID(2), true, "front"},
          {2, "Yard", ServerGUID(1), Mac(2), false},
          {3, "Lost", GUID_NULL, kNoMAC, true, GUID_NULL, false, "desc"},
          {4, "Ones", GUID_NULL, kAllOnes},
          {5, "Spare", GUID_NULL, Mac(5)}});
    EXPECT_EQ("Registered (2)", m_frame->TabBar()->tabText(0));
    EXPECT_EQ("Unregistered (3)", m_frame->TabBar()->tabText(1));
    EXPECT_EQ("Statistics", m_frame->TabBar()->tabText(2));
    m_frame->UpdateDeviceCounts();
    EXPECT_EQ("5 device(s) (2 registered, 3 unregistered)", m_frame->StatusPanel(0)->text());
    EXPECT_EQ("0 selected", m_frame->StatusPanel(1)->text());

    ASSERT_EQ(2, List().topLevelItemCount());
    const int gate = RowNamed("Gate"), yard = RowNamed("Yard");
    ASSERT_GE(gate, 0);
    ASSERT_GE(yard, 0);
    EXPECT_EQ("front", Cell(gate, dcDescription));
    EXPECT_TRUE(Cell(gate, dcProductName).startsWith("KCR-1")) << Cell(gate, dcProductName).toStdString();
    EXPECT_FALSE(Cell(gate, dcState).isEmpty());
    EXPECT_EQ("", Cell(yard, dcState)); // disabled
    EXPECT_EQ(Qt::Checked, List().topLevelItem(gate)->checkState(0));
    EXPECT_EQ(Qt::Unchecked, List().topLevelItem(yard)->checkState(0));
    EXPECT_EQ(QString::fromStdString(MACAddressToString(Mac(1))), Cell(gate, dcMAC));
    EXPECT_EQ("North", Cell(gate, dcServerName));
    EXPECT_EQ("South", Cell(gate, dcCurrentServerName)); // differs from the registered server
    EXPECT_EQ("", Cell(yard, dcCurrentServerName));      // the same server
    EXPECT_TRUE(m_item->FindDevice(DeviceGUID(1))->Registered);

    m_frame->ShowTab(1);
    ASSERT_EQ(3, List().topLevelItemCount());
    const int lost = RowNamed("?"), ones = RowNamed("Ones");
    ASSERT_GE(lost, 0);
    ASSERT_GE(ones, 0);
    // Without MAC every text but the state is "?".
    for (int column : {int(dcName), int(dcDescription), int(dcProductName), int(dcMAC), int(dcNetworkAddress),
                       int(dcRegisteredTo)})
        EXPECT_EQ("?", Cell(lost, column)) << column;
    EXPECT_EQ("N/A", Cell(ones, dcMAC));
    EXPECT_EQ("", Cell(ones, dcRegisteredTo)); // no ServerInfo
    EXPECT_FALSE(m_item->FindDevice(DeviceGUID(4))->Registered);

    List().topLevelItem(0)->setSelected(true);
    List().topLevelItem(1)->setSelected(true);
    EXPECT_EQ("2 selected", m_frame->StatusPanel(1)->text());
    SaveWidgetPng(m_frame.get(), "device-page-unregistered");
}

TEST_F(DevicePageTest, RegisteredToTextNamesTheServerTheDeviceReports) {
    IQZDataPtr answer = ListAnswer({{1, "Cam", GUID_NULL, Mac(1)}});
    const IQZDataPtr info = answer->GetQZData("Devices")->GetQZDataByIndex(0)->SetNewQZData("ServerInfo");
    info->SetGUID("ServerID", ServerGUID(9));
    info->SetString("ServerName", "Other");
    info->SetString("ServerIP", "10.0.0.9");
    info->SetInteger("ServerTCP", 5000);
    m_item->LoadDevices(answer);
    m_frame->ShowTab(1);
    ASSERT_EQ(1, List().topLevelItemCount());
    EXPECT_EQ("Other (10.0.0.9:5000)", Cell(0, dcRegisteredTo));
}

TEST_F(DevicePageTest, ColumnClicksSortAndMarkAndKeepTheSelectedDevice) {
    Load({{1, "Bravo", ServerGUID(1), Mac(3)},
          {2, "Alpha", ServerGUID(1), Mac(1)},
          {3, "Charlie", ServerGUID(2), Mac(2)}});
    List().topLevelItem(RowNamed("Charlie"))->setSelected(true);

    ClickHeader(dcMAC);
    EXPECT_EQ((QStringList{"Alpha", "Charlie", "Bravo"}), Column(dcName));
    EXPECT_EQ(0, m_frame->SortMarkImage(dcMAC));
    EXPECT_EQ(dcMAC, m_frame->SortColumnIndex());
    ClickHeader(dcMAC);
    EXPECT_EQ((QStringList{"Bravo", "Charlie", "Alpha"}), Column(dcName));
    EXPECT_EQ(1, m_frame->SortMarkImage(dcMAC));
    ASSERT_EQ(1, List().selectedItems().size());
    EXPECT_EQ("Charlie", List().selectedItems().front()->text(0));

    // Another column: the old mark goes, the new kind sorts ascending.
    List().clearSelection();
    List().topLevelItem(RowNamed("Alpha"))->setSelected(true);
    ClickHeader(dcName);
    EXPECT_EQ((QStringList{"Alpha", "Bravo", "Charlie"}), Column(dcName));
    EXPECT_EQ(-1, m_frame->SortMarkImage(dcMAC));
    EXPECT_EQ(0, m_frame->SortMarkImage(dcName));
    EXPECT_EQ("Alpha", List().selectedItems().front()->text(0));
    EXPECT_EQ(0, List().indexOfTopLevelItem(List().selectedItems().front()));

    // No selection before: none after.
    List().clearSelection();
    ClickHeader(dcName);
    EXPECT_TRUE(List().selectedItems().isEmpty());
    EXPECT_EQ((QStringList{"Charlie", "Bravo", "Alpha"}), Column(dcName));
    EXPECT_EQ("", m_frame->StatusPanel(2)->text());
    SaveWidgetPng(m_frame.get(), "device-page-registered");
}

TEST_F(DevicePageTest, TabChangesKeepTheMarkOnlyOnACaptionBothTabsHave) {
    Load({{1, "B", ServerGUID(1), Mac(1)}, {2, "A", ServerGUID(1), Mac(2)}, {3, "U2", GUID_NULL, Mac(3)},
          {4, "U1", GUID_NULL, Mac(4)}});
    ClickHeader(dcName);
    ClickHeader(dcName); // descending
    m_frame->ShowTab(1);
    EXPECT_EQ(dcName, m_frame->SortColumnIndex());
    EXPECT_EQ(1, m_frame->SortMarkImage(dcName));
    EXPECT_EQ((QStringList{"U2", "U1"}), Column(dcName)); // the kind and direction carry over

    m_frame->ShowTab(0);
    ClickHeader(dcFailure);
    EXPECT_EQ(dcFailure, m_frame->SortColumnIndex());
    m_frame->ShowTab(1);
    EXPECT_EQ(-1, m_frame->SortColumnIndex());
    for (int column = 0; column < List().columnCount(); ++column) EXPECT_EQ(-1, m_frame->SortMarkImage(column));

    // An empty list does not sort.
    Load({});
    EXPECT_EQ(0, List().topLevelItemCount());
    const uint8_t kind = m_item->SortKind;
    ClickHeader(dcMAC);
    EXPECT_EQ(kind, m_item->SortKind);
    EXPECT_EQ(-1, m_frame->SortColumnIndex());
}

TEST_F(DevicePageTest, StatisticsCountRegisteredDevicesByStateAndServer) {
    Load({{1, "a", ServerGUID(2), Mac(1), true, GUID_NULL, true},
          {2, "b", ServerGUID(1), Mac(2), true, GUID_NULL, false},
          {3, "c", ServerGUID(2), Mac(3), false, GUID_NULL, true},
          {4, "d", ServerGUID(2), Mac(4), true, GUID_NULL, true},
          {5, "u", GUID_NULL, Mac(5), true, GUID_NULL, true}});
    m_frame->ShowTab(2);
    const TQZChart& states = *m_frame->DeviceStatesChart();
    ASSERT_EQ(1, states.SeriesCount());
    EXPECT_EQ((std::vector<double>{2, 1, 1}), states.Series(0).Values);
    EXPECT_EQ((std::vector<uint32_t>{0xFF808080, 0xFF0000FF, 0xFF000000}), states.Series(0).Colors);
    EXPECT_EQ((std::vector<std::string>{"Online", "Offline", "Disabled"}), states.LegendTexts());
    const TQZChart& servers = *m_frame->RegisteredDevicesChart();
    EXPECT_EQ((std::vector<double>{3, 1}), servers.Series(0).Values);
    EXPECT_EQ((std::vector<std::string>{"South", "North"}), servers.LegendTexts());
    SaveWidgetPng(m_frame.get(), "device-page-statistics");

    // A state without devices adds no slice; refilling starts from empty charts.
    Load({{1, "a", ServerGUID(1), Mac(1), true, GUID_NULL, true}});
    m_frame->FillStatistics();
    EXPECT_EQ((std::vector<std::string>{"Online"}), states.LegendTexts());
    EXPECT_EQ((std::vector<std::string>{"North"}), servers.LegendTexts());
}

TEST(DevicePageSettings, AutoHideSettingsFrameIsReadAndWrittenUnderDialogSettings) {
    RegisterClientDeviceKinds();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qz-devpage-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto store = TQZConfig::CreateEmpty("LocalConfig", (dir / "LocalConfig.qze").string(), "test");
    LocalConfig = store.get();
    auto item = std::make_shared<TQZDeviceManagerControlCenterItem>();
    {
        TQZDeviceManagerControlCenterFrame frame(*item);
        EXPECT_FALSE(frame.AutoHideSettingsFrame); // absent: false
        EXPECT_EQ(&frame, item->GetPage());
        frame.AutoHideSettingsFrame = true;
    }
    EXPECT_EQ(nullptr, item->GetPage());
    {
        TQZStorageAccess section(*LocalConfig, "DialogSettings", TQZStorageAccess::Read);
        EXPECT_TRUE(section->GetQZData("DeviceManager")->GetBoolean("AutoHideSettingsFrame", false));
    }
    {
        TQZDeviceManagerControlCenterFrame frame(*item);
        EXPECT_TRUE(frame.AutoHideSettingsFrame);
        frame.AutoHideSettingsFrame = false;
    }
    {
        TQZDeviceManagerControlCenterFrame frame(*item);
        EXPECT_FALSE(frame.AutoHideSettingsFrame);
    }
    LocalConfig = nullptr;
    store.reset();
    std::filesystem::remove_all(dir);
}
