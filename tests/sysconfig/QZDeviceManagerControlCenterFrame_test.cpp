// The Devices page over its item: columns and their sort kinds, the texts of a row, tab captions and status
// texts, the header panel's branding colours, sorting by column clicks with the mark and the kept selection,
// the statistics charts and the "AutoHideSettingsFrame" setting (lists loaded from prepared answers); over
// the test site's device manager: the check boxes, the hosted settings page with "Apply changes?", every
// action with its confirmations and enablement, the popup menus and the rights table. Every message box is
// answered by the test (an unexpected one fails it). PNGs of both tabs, the charts, the settings page and
// both popup menus.
#include "sysconfig/devices/QZDeviceManagerControlCenterFrame.h"

#include <optional>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QPointer>
#include <QSpinBox>
#include <QTabWidget>
#include <QTabBar>
#include <QTreeWidget>

#include <filesystem>
#include <set>

#include "comm/QZConfigStorage.h"
#include "comm/QZDeviceAddress.h"
#include "devices/QZClientDeviceFrames.h"
#include "devices/QZClientDevices.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZGuid.h"
#include "foundation/QZSysUtils.h"
#include "uikit/QZFrameServices.h"
#include "testserver/QZTestDevices.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/sysconfig/DeviceSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "uikit/QZChart.h"
#include "uikit/QZWorkingForm.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZDeviceManagerControlCenterFrame_test {
namespace {

// Only the last byte carries n, so ids from this helper differ in that byte alone. The first field
// is nonzero, so even DeviceGUID(0) is not GUID_NULL, and it differs from ServerGUID's, so a
// device id cannot pass for a server id.
TGUID DeviceGUID(uint8_t n) {
    return TGUID{0xDE71CE00u, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}};
}
TGUID ServerGUID(uint8_t n) {
    return TGUID{0x5E7E7000u, 0, 0, {0, 0, 0, 0, 0, 0, 0, n}};
}

// One device for ListAnswer. The tests fill it by position and stop early, so the order of the
// fields matters: new ones belong at the end with a default. A server of GUID_NULL puts the device
// on the Unregistered tab.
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

// Builds the answer that LoadDevices reads: the records are appended to "Devices" in the order of
// the specs, and each status goes under one group of "Status", keyed by the device's GUID name.
// That key is the only link between a record and its status, so both must come from the same
// DeviceGUID(s.n).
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
        // A spec without a current server reports the registered one, which the page shows as an
        // empty "Current Server Name". For an unregistered device both ids end up as GUID_NULL.
        record->SetGUID("CurrentServerID", s.current == GUID_NULL ? s.server : s.current);
        record->SetBoolean("Enabled", s.enabled);
        record->SetInt64("MAC", MACAddressToInt64(s.mac));
        // The product name follows from n, so device 1 must show a text that starts with "KCR-1".
        record->SetNewQZData("Device")->SetString("ProductName", "KCR-" + std::to_string(s.n));
        devices->AddQZData(record);
        IQZDataPtr status = CreateQZData();
        status->SetString("DeviceStatus", s.online ? "dsOnline" : "dsOffline");
        // The connection status is kept in step with the device status, so a record never says
        // online and disconnected at once.
        status->SetNewQZData("TCPStatus")->SetString("Status", s.online ? "dtsConnected" : "dtsDisconnected");
        group->SetQZData(GUIDToName(DeviceGUID(s.n)), status);
    }
    return answer;
}

// The two MAC addresses with texts of their own: all zero bytes show as "?", all 0xFF as "N/A".
const TMACAddress kNoMAC{0, 0, 0, 0, 0, 0};
const TMACAddress kAllOnes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Addresses differ only in the last byte, so sorting by MAC follows the argument: Mac(1) comes
// before Mac(2), and Mac(2) before Mac(3).
TMACAddress Mac(uint8_t last) {
    return {0, 0x1A, 0, 0, 0, last};
}

// The page over an item that is never activated: Load feeds it prepared answers, so rows, sorting
// and charts can be checked without a site connection.
class DevicePageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The device kinds are registered before a test loads its first list, since loading turns
        // the records into device objects.
        RegisterClientDeviceKinds();
        // A fixed default locale keeps locale-dependent texts, and with them the saved pictures,
        // the same on every machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        m_item = std::make_shared<TQZDeviceManagerControlCenterItem>();
        m_frame = std::make_unique<TQZDeviceManagerControlCenterFrame>(*m_item);
        // Stands in for the site's server names. Just ServerGUID(1) and ServerGUID(2) have one;
        // any other id gives an empty text, so a name seen for another server must come from
        // elsewhere.
        m_frame->ServerNameProc = [](const TGUID& id) {
            return id == ServerGUID(1)   ? std::string("North")
                   : id == ServerGUID(2) ? std::string("South")
                                         : std::string();
        };
        m_frame->resize(1100, 420);
    }
    // The page works on the item by reference and detaches from it when destroyed, so it has to go
    // first.
    void TearDown() override {
        m_frame.reset();
        m_item.reset();
    }
    // Clears, loads and then rebuilds the page, in that order, so a second Load in one test
    // replaces the earlier devices and the rows never show an old list.
    void Load(const std::vector<Spec>& specs) {
        m_item->ClearDevices();
        m_item->LoadDevices(ListAnswer(specs));
        m_frame->SetUpPage();
    }
    QTreeWidget& List() { return *m_frame->DeviceListView(); }
    // The row must exist: topLevelItem gives null outside the list, which is why the tests assert
    // row counts or a RowNamed result before reading cells.
    QString Cell(int row, int column) { return List().topLevelItem(row)->text(column); }
    // Row numbers depend on the current sorting, so tests look rows up by the text in the first
    // column. The result is -1 when the shown tab has no such row, and the first match when a name
    // occurs twice.
    int RowNamed(const QString& name) {
        for (int i = 0; i < List().topLevelItemCount(); ++i)
            if (Cell(i, 0) == name) return i;
        return -1;
    }
    // Emits the header's own signal instead of simulating a mouse press. Directly connected slots
    // run before emit returns, so a test can read the new order on its next line.
    void ClickHeader(int column) { emit List().header()->sectionClicked(column); }
    QStringList Column(int column) {
        QStringList texts;
        for (int i = 0; i < List().topLevelItemCount(); ++i)
            texts << Cell(i, column);
        return texts;
    }

    // Declared before m_frame, so the reverse order of member destruction also takes the page down
    // before its item.
    TQZDeviceManagerControlCenterItemPtr m_item;
    std::unique_ptr<TQZDeviceManagerControlCenterFrame> m_frame;
};

// The page over an item activated on the test site's device manager.
class DevicePageSite : public DeviceSiteFixture {
  protected:
    // Passes through an empty selection and then adds row by row, so the page can see states in
    // between: Select({gate, lobby}) is first no row, then one, then two. The rows must exist,
    // because topLevelItem returns null for others.
    void Select(std::initializer_list<int> rows) {
        List().clearSelection();
        for (int row : rows)
            List().topLevelItem(row)->setSelected(true);
    }
    // Searches the shown tab only and gives GUID_NULL when the name is not there. An id needed
    // after a device changes its tab or name has to be fetched beforehand.
    TGUID IDNamed(const std::string& name) {
        const int row = RowNamed(name);
        return row >= 0 ? m_frame->DeviceOfRow(row)->DeviceID : GUID_NULL;
    }
};

} // namespace

TEST_F(DevicePageSite, CheckBoxEnablesTheRowOrWithCtrlEverySelectedDeviceOnlyAfterTheCallSucceeds) {
    m_item->Activate(m_site, "Devices", nullptr);
    // Every case below works on rows 0 to 2, so fewer than three devices would lead to null rows.
    ASSERT_GE(List().topLevelItemCount(), 3);
    EXPECT_EQ(0u, m_devices->RequestCount("SetDeviceEnabled")); // loading the rows calls nothing
    // What one click on row 1 must cause while rows 0 to 2 are all selected. With Ctrl and a
    // willing server three devices are sent and three rows end unchecked; with a refusal three are
    // still sent, but none ends unchecked.
    struct Case {
        const char* what;
        bool ctrl;
        bool failing;
        size_t sent;  // devices in the request
        int disabled; // rows unchecked afterwards among rows 0..2
    };
    const Case cases[] = {
        {"without Ctrl only the clicked row", false, false, 1, 1},
        {"with Ctrl every selected row", true, false, 3, 3},
        {"a refused call changes nothing", true, true, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Failures are switched off before the reset, or the call that enables all devices again
        // would be refused as well.
        m_devices->SetFailing({});
        IQZDataPtr enableAll = CreateQZData(); // the server keeps the last case's flags
        const IQZDataPtr all = enableAll->SetNewQZData("Devices");
        for (const auto& device : m_item->RegisteredDevices)
            all->SetBoolean(GUIDToName(device->DeviceID), true);
        // The reset goes the whole way: the server's flags, the item's lists read back from it,
        // the rows, and last AfterActivation, without which the click below would not count as
        // one.
        m_item->SetDevicesEnabled(enableAll);
        m_item->RefreshDevices();
        m_frame->SetUpPage();
        m_frame->AfterActivation();
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(Qt::Checked, List().topLevelItem(i)->checkState(0));
        // Drops what the reset itself sent, so the count below belongs to the click alone.
        m_devices->ClearRequests();
        m_devices->SetFailing(c.failing ? std::set<std::string>{"SetDeviceEnabled"}
                                        : std::set<std::string>{});
        for (int i = 0; i < 3; ++i)
            List().topLevelItem(i)->setSelected(true);
        // Set by hand in place of the keyboard and cleared right after the click, so the state
        // cannot leak into the next case.
        m_frame->CtrlDown = c.ctrl;
        MessageBoxScript boxes;
        // Changing the check state raises the list's item-changed signal, the same path a user's
        // click on the box takes.
        List().topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        m_frame->CtrlDown = false;

        ASSERT_EQ(1u, m_devices->RequestCount("SetDeviceEnabled"));
        const IQZDataPtr sent = m_devices->Requests("SetDeviceEnabled").at(0)->GetQZData("Devices");
        EXPECT_EQ(int32_t(c.sent), sent->GetCount());
        // The default is true, so the check fails both when the clicked device is absent from the
        // request and when it is sent with the wrong flag.
        EXPECT_FALSE(sent->GetBoolean(GUIDToName(m_frame->DeviceOfRow(1)->DeviceID), true));
        EXPECT_EQ(c.failing ? 1u : 0u, boxes.Boxes.size());
        // The selection ends with as many rows as devices were sent: a click without Ctrl shrinks
        // it from three to one, a click with Ctrl keeps all three, even when the server refuses.
        EXPECT_EQ(int(c.sent), List().selectedItems().size());
        int unchecked = 0;
        for (int i = 0; i < 3; ++i) {
            const bool rowChecked = List().topLevelItem(i)->checkState(0) == Qt::Checked;
            // The box and the device's own flag must agree in every case. After a refusal the
            // clicked box has to be back to checked, which makes the count of unchecked rows 0.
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
    // Flips the box whatever its state is, because setting the state it already has would raise no
    // change and the check below would prove nothing.
    List().topLevelItem(0)->setCheckState(
        0, List().topLevelItem(0)->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    EXPECT_EQ(0u, m_devices->RequestCount("SetDeviceEnabled"));
}

// Walks through three devices: two that share a page class and one that needs another. The first
// step must keep the page object and only give it a new device; the second must replace the object
// yet return to the tab with the same caption.
TEST_F(DevicePageSite, SettingsPageIsMadeAgainOnlyForANewClassAndKeepsTheActiveTab) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(1);
    const int lobby = RowNamed("Lobby camera"), spare = RowNamed("Spare encoder"),
              gate = RowNamed("Gate stream");
    ASSERT_GE(lobby, 0);
    ASSERT_GE(spare, 0);
    ASSERT_GE(gate, 0);
    EXPECT_EQ(nullptr, m_frame->DevicePage());

    Select({lobby});
    ASSERT_NE(nullptr, m_frame->DevicePage());
    EXPECT_EQ(m_frame->DeviceOfRow(lobby), m_frame->CurrentDevice());
    EXPECT_EQ(m_frame->DeviceOfRow(lobby), m_frame->DevicePage()->GetDevice());
    EXPECT_EQ(QString::fromStdString(DeviceMACText(m_frame->DeviceOfRow(lobby)->MAC)),
              m_frame->MACValue()->text());
    // A QPointer turns null when the page is destroyed. A plain pointer could not prove this,
    // because a new page may be placed at the address of the old one.
    QPointer<TQZBaseClientDeviceFrame> first = m_frame->DevicePage();
    first->SetActivePageByCaption("Connection"); // a tab both kinds have
    const std::string caption = first->GetActivePageCaption();
    ASSERT_EQ("Connection", caption);

    Select({spare}); // the same class: the same page, another device
    EXPECT_EQ(first.data(), m_frame->DevicePage());
    EXPECT_EQ(m_frame->DeviceOfRow(spare), m_frame->DevicePage()->GetDevice());
    // This device's MAC address is not known, so the header panel must show "?" and not keep the
    // text of the device before it.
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
        // isHidden tells whether the area itself was hidden. isVisible would be false here in any
        // case, because the frame has not been shown.
        EXPECT_FALSE(m_frame->SettingsArea()->isHidden());
        Select({gate, lobby});
        EXPECT_EQ(nullptr, m_frame->DevicePage());
        EXPECT_EQ(nullptr, m_frame->CurrentDevice());
        EXPECT_EQ(autoHide, m_frame->SettingsArea()->isHidden());
    }
}

// Each case edits the port of one device and then selects another, which makes the page ask.
// Whatever the answer, and even when the save is refused, the new device must end up selected and
// shown; only the first device's port differs between the cases.
TEST_F(DevicePageSite, LeavingAModifiedPageAsksToApplyAndAFailedApplyRestoresTheValues) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(1);
    const int lobby = RowNamed("Lobby camera"), spare = RowNamed("Spare encoder");
    ASSERT_GE(lobby, 0);
    ASSERT_GE(spare, 0);
    // Kept over all cases, so the port is read from the same device object after the page has
    // moved on to another one.
    const TQZBaseClientDevicePtr device = m_frame->DeviceOfRow(lobby);
    // The boxes count the question and a possible error: No gives 1, Yes with a successful save 1,
    // Yes with a refused save 2.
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
        // The new value must differ from the shown one, because a spin box set to its current
        // value reports no change and the page would stay unmodified. So 8123 is used, or 8124
        // when the port already is 8123.
        const int32_t edited = page->NATCPPortEdit->value() == 8123 ? 8124 : 8123;
        page->NATCPPortEdit->setValue(edited);
        ASSERT_TRUE(page->IsModified());
        m_devices->ClearRequests();
        // Both calls that could carry the save are refused, and the check below adds up their
        // counts, so the test does not depend on which of them the page uses.
        m_devices->SetFailing(c.failing ? std::set<std::string>{"SetDevice", "SetDeviceData"}
                                        : std::set<std::string>{});
        MessageBoxScript boxes;
        boxes.Answers.push_back(c.answer);
        Select({spare});
        ASSERT_EQ(c.boxes, boxes.Boxes.size());
        EXPECT_EQ("Apply changes?", boxes.Boxes[0].Text);
        EXPECT_EQ(c.answer == mrYes ? 1u : 0u,
                  m_devices->RequestCount("SetDevice") + m_devices->RequestCount("SetDeviceData"));
        // An accepted save leaves the edited port in the device. No and a refused save both leave
        // the port read before the edit.
        EXPECT_EQ(c.saved ? edited : before, device->NetworkAddress.TCPPort);
        EXPECT_EQ(m_frame->DeviceOfRow(spare), m_frame->CurrentDevice()); // the newly selected device shows
        EXPECT_EQ(m_frame->DeviceOfRow(spare), m_frame->DevicePage()->GetDevice());
        ASSERT_EQ(1, List().selectedItems().size());
        EXPECT_EQ(List().topLevelItem(spare), List().selectedItems().front());
    }
    m_devices->SetFailing({});
}

TEST(DeviceColumns, ColumnClicksGiveTheSortKindsOfTheirTab) {
    // The position in a list is the column index. The tabs agree on columns 0 to 5 and part at 6,
    // which sorts by server on the first tab and by "Registered to" on the second.
    const std::vector<std::vector<uint8_t>> expected = {
        {dskName, dskDescription, dskProductName, dskState, dskMAC, dskNetworkAddress, dskServer,
         dskCurrentServer, dskFailure},
        {dskName, dskDescription, dskProductName, dskState, dskMAC, dskNetworkAddress, dskRegisteredTo}};
    for (int tab = 0; tab < 2; ++tab) {
        for (size_t column = 0; column < expected[size_t(tab)].size(); ++column)
            EXPECT_EQ(expected[size_t(tab)][column], DeviceColumnSortKind(tab, int32_t(column)))
                << tab << "/" << column;
        // One past the last column is the first index without a sort kind: 9 on the registered
        // tab, 7 on the unregistered one. An index of -1 must give none as well.
        EXPECT_EQ(dskNone, DeviceColumnSortKind(tab, int32_t(expected[size_t(tab)].size())));
        EXPECT_EQ(dskNone, DeviceColumnSortKind(tab, -1));
    }
    // The statistics tab has no list, so even column 0 has no sort kind there.
    EXPECT_EQ(dskNone, DeviceColumnSortKind(2, 0));
}

TEST(DeviceColumns, MACTexts) {
    EXPECT_EQ("?", DeviceMACText(kNoMAC));
    EXPECT_EQ("N/A", DeviceMACText(kAllOnes));
    EXPECT_EQ(MACAddressToString(Mac(7)), DeviceMACText(Mac(7)));
    // "N/A" needs all six bytes at 0xFF; one differing bit makes it an ordinary address.
    EXPECT_NE("N/A", DeviceMACText({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

// Visits the registered tab twice, because the same list serves both tabs: going back has to bring
// the two further columns, the captions and the widths back.
TEST_F(DevicePageTest, ColumnsOfEachTabAndTheirWidths) {
    const QStringList registered = {"Name",        "Description",         "Product Name",
                                    "State",       "MAC Address",         "Network Address",
                                    "Server Name", "Current Server Name", "Failure"};
    const QStringList unregistered = {"Name",        "Description",     "Product Name", "State",
                                      "MAC Address", "Network Address", "Registered to"};
    for (int tab : {0, 1, 0}) {
        m_frame->ShowTab(tab);
        const QStringList& want = tab == 0 ? registered : unregistered;
        ASSERT_EQ(want.size(), List().columnCount());
        for (int i = 0; i < want.size(); ++i) {
            EXPECT_EQ(want[i], List().headerItem()->text(i));
            // The first column is wider than the others, and a tab change must apply these widths
            // again.
            EXPECT_EQ(i == 0 ? 150 : 120, List().columnWidth(i));
        }
        EXPECT_EQ(50, List().header()->minimumSectionSize());
    }
}

TEST_F(DevicePageTest, HeaderPanelAndItsLabelsTakeTheFooterBrandingColours) {
    // Branding colours are 0x00BBGGRR.
    std::optional<TQZScopedBrandingColorSource> colours;
    // The optional lets the test end and replace a colour source at a chosen moment: emplace
    // destroys the held source before it builds the next, so the two never overlap.
    colours.emplace([](const std::string& name) -> std::optional<uint32_t> {
        // The lowest byte is red: 0x00402010 has red 0x10, green 0x20 and blue 0x40, which is
        // QColor(0x10, 0x20, 0x40) below. Swapping red and blue would fail the test.
        if (name == "Footer") return 0x00402010;
        if (name == "TextOnFooter") return 0x00F0E0D0;
        return std::nullopt;
    });
    TQZDeviceManagerControlCenterFrame branded(*m_item);
    colours.emplace([](const std::string&) -> std::optional<uint32_t> { return std::nullopt; });
    // Built while the source knows no names, so it shows the look without branding. Both frames
    // are examined after the source is gone, so each must have taken its colours when it was
    // constructed.
    TQZDeviceManagerControlCenterFrame plain(*m_item);
    colours.reset();

    QWidget* panel = branded.HeaderPanel();
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(0x10, 0x20, 0x40));
    EXPECT_TRUE(panel->autoFillBackground());
    const QList<QLabel*> labels = panel->findChildren<QLabel*>();
    // The exact count also keeps the loop below from passing on an empty list.
    ASSERT_EQ(labels.size(), 4) << "two captions and two values";
    for (QLabel* label : labels) {
        EXPECT_EQ(label->palette().color(QPalette::Window), QColor(0x10, 0x20, 0x40))
            << label->text().toStdString();
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0xD0, 0xE0, 0xF0))
            << label->text().toStdString();
    }
    // Without the names the panel keeps its designed look.
    EXPECT_FALSE(plain.HeaderPanel()->autoFillBackground());
    for (QLabel* label : plain.HeaderPanel()->findChildren<QLabel*>())
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QPalette().color(QPalette::WindowText));
}

TEST_F(DevicePageTest, RowTextsCaptionsAndStatusTexts) {
    // Devices 1 and 2 have a server and count as registered; 3, 4 and 5 have none. Between them
    // they cover a current server that differs, a disabled device, a missing MAC address and one
    // of all 0xFF.
    Load({{1, "Gate", ServerGUID(1), Mac(1), true, ServerGUID(2), true, "front"},
          {2, "Yard", ServerGUID(1), Mac(2), false},
          {3, "Lost", GUID_NULL, kNoMAC, true, GUID_NULL, false, "desc"},
          {4, "Ones", GUID_NULL, kAllOnes},
          {5, "Spare", GUID_NULL, Mac(5)}});
    EXPECT_EQ("Registered (2)", m_frame->TabBar()->tabText(0));
    EXPECT_EQ("Unregistered (3)", m_frame->TabBar()->tabText(1));
    EXPECT_EQ("Statistics", m_frame->TabBar()->tabText(2));
    // The captions on the tabs are checked before this call, the totals in the status bar after
    // it.
    m_frame->UpdateDeviceCounts();
    EXPECT_EQ("5 device(s) (2 registered, 3 unregistered)", m_frame->StatusPanel(0)->text());
    EXPECT_EQ("0 selected", m_frame->StatusPanel(1)->text());

    ASSERT_EQ(2, List().topLevelItemCount());
    const int gate = RowNamed("Gate"), yard = RowNamed("Yard");
    ASSERT_GE(gate, 0);
    ASSERT_GE(yard, 0);
    EXPECT_EQ("front", Cell(gate, dcDescription));
    // Only the start is compared, so the cell may show more after the product name.
    EXPECT_TRUE(Cell(gate, dcProductName).startsWith("KCR-1")) << Cell(gate, dcProductName).toStdString();
    EXPECT_FALSE(Cell(gate, dcState).isEmpty());
    // The state column stays empty for a disabled device, so an empty text there says nothing
    // about its connection.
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
    // The device loaded as "Lost" has no MAC address, so the page shows "?" in place of its name
    // and RowNamed("Lost") would give -1.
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
    // The record is extended before LoadDevices reads it, which is why this test builds its answer
    // by itself and does not use Load.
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
    // The MAC addresses are given out so that their order, Alpha, Charlie, Bravo, differs from the
    // order of the names. A click that sorted by the wrong column would show.
    Load({{1, "Bravo", ServerGUID(1), Mac(3)},
          {2, "Alpha", ServerGUID(1), Mac(1)},
          {3, "Charlie", ServerGUID(2), Mac(2)}});
    List().topLevelItem(RowNamed("Charlie"))->setSelected(true);

    ClickHeader(dcMAC);
    EXPECT_EQ((QStringList{"Alpha", "Charlie", "Bravo"}), Column(dcName));
    // The mark image is 0 for ascending, 1 for descending and -1 for a column without a mark.
    EXPECT_EQ(0, m_frame->SortMarkImage(dcMAC));
    EXPECT_EQ(dcMAC, m_frame->SortColumnIndex());
    ClickHeader(dcMAC);
    EXPECT_EQ((QStringList{"Bravo", "Charlie", "Alpha"}), Column(dcName));
    EXPECT_EQ(1, m_frame->SortMarkImage(dcMAC));
    ASSERT_EQ(1, List().selectedItems().size());
    // Sorting must keep the device selected and not the row number, so the name is compared after
    // both clicks.
    EXPECT_EQ("Charlie", List().selectedItems().front()->text(0));

    // Another column: the old mark goes, the new kind sorts ascending.
    List().clearSelection();
    // Alpha is in the last row after the descending sort by MAC and in the first after the sort by
    // name. Its move from row 2 to row 0 shows that the selection follows the device.
    List().topLevelItem(RowNamed("Alpha"))->setSelected(true);
    ClickHeader(dcName);
    EXPECT_EQ((QStringList{"Alpha", "Bravo", "Charlie"}), Column(dcName));
    EXPECT_EQ(-1, m_frame->SortMarkImage(dcMAC));
    EXPECT_EQ(0, m_frame->SortMarkImage(dcName));
    EXPECT_EQ("Alpha", List().selectedItems().front()->text(0));
    EXPECT_EQ(0, List().indexOfTopLevelItem(List().selectedItems().front()));

    // No selection before: none after.
    List().clearSelection();
    // The second click on the same column turns the direction round, so the names now run from
    // Charlie to Alpha.
    ClickHeader(dcName);
    EXPECT_TRUE(List().selectedItems().isEmpty());
    EXPECT_EQ((QStringList{"Charlie", "Bravo", "Alpha"}), Column(dcName));
    EXPECT_EQ("", m_frame->StatusPanel(2)->text());
    SaveWidgetPng(m_frame.get(), "device-page-registered");
}

// The tabs have the first six captions in common at the same positions. A sort by name therefore
// survives the change of tab, while a sort by Failure, column 8, has no counterpart among the
// seven unregistered columns and loses its mark.
TEST_F(DevicePageTest, TabChangesKeepTheMarkOnlyOnACaptionBothTabsHave) {
    Load({{1, "B", ServerGUID(1), Mac(1)},
          {2, "A", ServerGUID(1), Mac(2)},
          {3, "U2", GUID_NULL, Mac(3)},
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
    for (int column = 0; column < List().columnCount(); ++column)
        EXPECT_EQ(-1, m_frame->SortMarkImage(column));

    // An empty list does not sort.
    Load({});
    EXPECT_EQ(0, List().topLevelItemCount());
    // Clicking a header over no rows must leave the item's sort kind as it was, so the value is
    // remembered first. The sort column also stays at -1, where the last change of tab left it.
    const uint8_t kind = m_item->SortKind;
    ClickHeader(dcMAC);
    EXPECT_EQ(kind, m_item->SortKind);
    EXPECT_EQ(-1, m_frame->SortColumnIndex());
}

TEST_F(DevicePageTest, StatisticsCountRegisteredDevicesByStateAndServer) {
    // Worked out by hand: a and d are online, b is offline and c is disabled, giving 2, 1 and 1.
    // Device c reports online but counts as disabled. By server, a, c and d are on South and b is
    // on North, giving 3 and 1. Device u has no server and is in neither chart.
    Load({{1, "a", ServerGUID(2), Mac(1), true, GUID_NULL, true},
          {2, "b", ServerGUID(1), Mac(2), true, GUID_NULL, false},
          {3, "c", ServerGUID(2), Mac(3), false, GUID_NULL, true},
          {4, "d", ServerGUID(2), Mac(4), true, GUID_NULL, true},
          {5, "u", GUID_NULL, Mac(5), true, GUID_NULL, true}});
    m_frame->ShowTab(2);
    // Held by reference over the second Load, so refilling has to reuse the chart object and not
    // create another.
    const TQZChart& states = *m_frame->DeviceStatesChart();
    ASSERT_EQ(1, states.SeriesCount());
    EXPECT_EQ((std::vector<double>{2, 1, 1}), states.Series(0).Values);
    // Values, colours and legend texts belong together by index, so the three comparisons must
    // keep the order Online, Offline, Disabled.
    EXPECT_EQ((std::vector<uint32_t>{0xFF808080, 0xFF0000FF, 0xFF000000}), states.Series(0).Colors);
    EXPECT_EQ((std::vector<std::string>{"Online", "Offline", "Disabled"}), states.LegendTexts());
    const TQZChart& servers = *m_frame->RegisteredDevicesChart();
    EXPECT_EQ((std::vector<double>{3, 1}), servers.Series(0).Values);
    EXPECT_EQ((std::vector<std::string>{"South", "North"}), servers.LegendTexts());
    SaveWidgetPng(m_frame.get(), "device-page-statistics");

    // A state without devices adds no slice; refilling starts from empty charts.
    Load({{1, "a", ServerGUID(1), Mac(1), true, GUID_NULL, true}});
    // The statistics tab is already open and no change of tab would fill it, so the charts are
    // refilled explicitly.
    m_frame->FillStatistics();
    EXPECT_EQ((std::vector<std::string>{"Online"}), states.LegendTexts());
    EXPECT_EQ((std::vector<std::string>{"North"}), servers.LegendTexts());
}

// Follows the setting through three pages in a row: each reads it when constructed and writes it
// when destroyed. The inner blocks exist to end a page at a known point before the stored value is
// looked at.
TEST(DevicePageSettings, AutoHideSettingsFrameIsReadAndWrittenUnderDialogSettings) {
    RegisterClientDeviceKinds();
    // The process id in the folder name keeps test runs at the same time from sharing a
    // configuration.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qz-devpage-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto store = TQZConfig::CreateEmpty("LocalConfig", (dir / "LocalConfig.qze").string(), "test");
    // LocalConfig is a plain pointer that does not own the store, so the store must outlive every
    // page made below.
    LocalConfig = store.get();
    auto item = std::make_shared<TQZDeviceManagerControlCenterItem>();
    {
        TQZDeviceManagerControlCenterFrame frame(*item);
        EXPECT_FALSE(frame.AutoHideSettingsFrame); // absent: false
        EXPECT_EQ(&frame, item->GetPage());
        frame.AutoHideSettingsFrame = true;
    }
    // A page enters itself in the item and takes itself out when destroyed, so the item is not
    // left pointing to it.
    EXPECT_EQ(nullptr, item->GetPage());
    {
        // The access object lives only in this block and is released before the next page uses the
        // same section.
        TQZStorageAccess section(*LocalConfig, "DialogSettings", TQZStorageAccess::Read);
        EXPECT_TRUE(section->GetQZData("DeviceManager")->GetBoolean("AutoHideSettingsFrame", false));
    }
    {
        TQZDeviceManagerControlCenterFrame frame(*item);
        EXPECT_TRUE(frame.AutoHideSettingsFrame);
        // Now the stored value is true, so the next page reads false only if this destructor
        // really replaces it.
        frame.AutoHideSettingsFrame = false;
    }
    {
        TQZDeviceManagerControlCenterFrame frame(*item);
        EXPECT_FALSE(frame.AutoHideSettingsFrame);
    }
    // The global pointer is cleared before the store goes, so nothing can reach a destroyed
    // configuration. The folder is removed last, when the store no longer exists.
    LocalConfig = nullptr;
    store.reset();
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------------------
// Actions, popup menus and rights

namespace {

class DevicePageOneServer : public DevicePageSite {
  protected:
    // Set in the constructor because GoogleTest runs SetUp after it, so the option is in place
    // before the fixture's set-up starts.
    DevicePageOneServer() { m_options.Servers = 1; }
};

// Lists the entries as a user would find them: hidden actions are left out and separators become
// "-". It asks the actions and not the menu, so the menu need not be open.
std::vector<std::string> VisibleEntries(QMenu* menu) {
    std::vector<std::string> entries;
    for (QAction* action : menu->actions())
        if (action->isVisible())
            entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return entries;
}

} // namespace

TEST_F(DevicePageSite, RegisterAsksForTheServerAndNamesWhyTheFirstDeviceStayedUnregistered) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(1);
    struct Case {
        const char* what;
        const char* device;
        bool choose;
        bool refused;
        std::string box; // empty: none
    };
    const std::string noMAC =
        "Unable to register device because its MAC address is not yet known.\r\n"
        "Please ensure that the device is connected properly and try again in a few seconds.";
    // The order matters: the last case really registers "Lobby camera" and so takes it off the
    // unregistered tab, which means every case that needs it there must come earlier.
    const Case cases[] = {
        {"Cancel in Select Server sends nothing", "Lobby camera", false, false, ""},
        {"without MAC", "Spare encoder", true, true, noMAC},
        {"same MAC as a registered device", "Twin camera", true, true,
         "Unable to register device because there is another\r\nRegistered device with the same MAC address."},
        {"otherwise", "Lobby camera", true, true, "Unable to register device."},
        {"registered", "Lobby camera", true, false, ""},
    };
    const TGUID target = m_testSite->ServerID(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_frame->ShowTab(1);
        SelectNamed({c.device});
        // Fetched while the device is still on this tab; after it is registered the lookup by name
        // would find nothing here.
        const TGUID id = IDNamed(c.device);
        m_devices->ClearRequests();
        // The server's refusal is the same in the three failing cases, so the different texts must
        // follow from the devices: no MAC address, an address a registered device already has, or
        // neither.
        m_devices->SetUnregistrable(c.refused ? std::vector<TGUID>{id} : std::vector<TGUID>{});
        int asked = 0;
        m_frame->Dialogs.SelectServer = [&](const IQZSiteConnectionPtr&, TGUID& server) {
            ++asked;
            // The server is filled in even when the dialog is cancelled, so a page that ignored
            // the return value would send a request and fail the count below.
            server = target;
            return c.choose;
        };
        MessageBoxScript boxes;
        m_frame->RegisterAction->trigger();
        EXPECT_EQ(1, asked);
        EXPECT_EQ(c.choose ? 1u : 0u, m_devices->RequestCount("RegisterDevice"));
        // After Cancel there is no request, and indexing the empty list would be out of range.
        if (c.choose) {
            EXPECT_EQ(target, m_devices->Requests("RegisterDevice")[0]->GetGUID("ServerID", GUID_NULL));
        }
        ASSERT_EQ(c.box.empty() ? 0u : 1u, boxes.Boxes.size());
        if (!c.box.empty()) {
            EXPECT_EQ(c.box, boxes.Boxes[0].Text);
        }
        // Looks in the item's list and not in the rows, so the result does not depend on the tab
        // shown after the action.
        const bool registered =
            std::any_of(m_item->RegisteredDevices.begin(), m_item->RegisteredDevices.end(),
                        [&](const auto& d) { return d->DeviceID == id; });
        EXPECT_EQ(c.choose && !c.refused, registered);
    }
    EXPECT_EQ(nullptr, WorkingForm()); // every action closed its working window
}

TEST_F(DevicePageOneServer, RegisterWithOneServerConfirmsAndTakesTheFirstServer) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(1);
    SelectNamed({"Lobby camera"});
    // With one server there is nothing to choose, so a call of this dialog fails the test;
    // returning false keeps the action from going on.
    m_frame->Dialogs.SelectServer = [](const IQZSiteConnectionPtr&, TGUID&) {
        ADD_FAILURE() << "no server to choose";
        return false;
    };
    // No comes first because Yes registers the device, and the second round still needs it
    // selected on this tab.
    for (TModalResult answer : {mrNo, mrYes}) {
        m_devices->ClearRequests();
        MessageBoxScript boxes;
        boxes.Answers.push_back(answer);
        m_frame->RegisterAction->trigger();
        ASSERT_GE(boxes.Boxes.size(), 1u);
        EXPECT_EQ("Are you sure to register the selected device(s)?", boxes.Boxes[0].Text);
        ASSERT_EQ(answer == mrYes ? 1u : 0u, m_devices->RequestCount("RegisterDevice"));
        if (answer == mrYes) {
            // The page takes the first id of the site's list without asking.
            EXPECT_EQ(m_site->GetServerIDs().front(),
                      m_devices->Requests("RegisterDevice")[0]->GetGUID("ServerID", GUID_NULL));
        }
    }
}

TEST_F(DevicePageSite, PopupEnablementFollowsTheSelectionAndTheDevicesFeatures) {
    m_item->Activate(m_site, "Devices", nullptr);
    // Unregistered tab: the features of the selected devices; the single Axis device without MAC.
    m_frame->ShowTab(1);
    // One suitable device is enough: "Gate stream" alone enables none of the network entries, but
    // together with "Lobby camera" all three are on. Likewise "Door camera" blocks registering
    // only while it is the single selected device.
    struct Case {
        std::vector<const char*> devices;
        bool dhcp, staticIP, port, registering;
    };
    const Case unregistered[] = {
        {{"Gate stream"}, false, false, false, true},
        {{"Lobby camera"}, true, true, true, true},
        {{"Gate stream", "Lobby camera"}, true, true, true, true},
        {{"Door camera"}, false, false, false, false},
        {{"Door camera", "Lobby camera"}, true, true, true, true},
    };
    for (const Case& c : unregistered) {
        // The trace names the first device and the number of others, for example "Gate stream +1".
        SCOPED_TRACE(c.devices.front() + std::string(" +") + std::to_string(c.devices.size() - 1));
        List().clearSelection();
        for (const char* name : c.devices)
            List().topLevelItem(RowNamed(name))->setSelected(true);
        // Read before the popup is prepared, so the tool button has to follow the selection by
        // itself.
        EXPECT_EQ(c.registering, m_frame->RegisterButtonAction->isEnabled()); // the tool button
        // ListPopUp sets the entries for the present selection and hands the menu back, so the
        // enablement is read only after this call.
        QMenu* menu = m_frame->ListPopUp(RowNamed(c.devices.front()), {}, false);
        ASSERT_EQ(m_frame->UnRegisteredPopUP, menu);
        EXPECT_EQ(c.dhcp, m_frame->EnableDHCPClientAction->isEnabled());
        EXPECT_EQ(c.staticIP, m_frame->AssignStaticIPAction->isEnabled());
        EXPECT_EQ(c.port, m_frame->ChangeTCPPortAction->isEnabled());
        EXPECT_EQ(c.registering, m_frame->RegisterAction->isEnabled());
    }
    EXPECT_EQ((std::vector<std::string>{"Register...", "Remove", "-", "Enable Device", "Disable Device",
                                        "Enable DHCP Client", "Assign Static IP...", "Change TCP Port...",
                                        "-", "Select All", "Deselect All", "Auto hide settings frame"}),
              VisibleEntries(m_frame->UnRegisteredPopUP));
    // The menu has not been opened, so it is given its size by hand before the picture is taken.
    m_frame->UnRegisteredPopUP->adjustSize();
    SaveWidgetPng(m_frame->UnRegisteredPopUP, "device-page-unregistered-popup");

    // Registered tab: by the number of selected rows.
    m_frame->ShowTab(0);
    ASSERT_GE(List().topLevelItemCount(), 2);
    // Set directly on the device, without a request, so that "Lock Device" has a lock to show with
    // its check mark.
    m_frame->DeviceOfRow(0)->Locked = true;
    for (int rows : {1, 2}) {
        SCOPED_TRACE(rows);
        List().clearSelection();
        for (int i = 0; i < rows; ++i)
            List().topLevelItem(i)->setSelected(true);
        ASSERT_EQ(m_frame->RegisteredPopUp, m_frame->ListPopUp(0, {}, false));
        EXPECT_EQ(rows == 1, m_frame->ReplaceWithAction->isEnabled());
        EXPECT_EQ(rows == 1, m_frame->LockDeviceAction->isVisible());
        // With two rows the mark must be off although the first device is locked: the toggling
        // entry speaks for one device and gives way to the two entries that set a lock state for
        // all.
        EXPECT_EQ(rows == 1, m_frame->LockDeviceAction->isChecked());
        EXPECT_EQ(rows > 1, m_frame->LockDevicesAction->isVisible());
        EXPECT_EQ(rows > 1, m_frame->UnLockDevicesAction->isVisible());
        for (QAction* action :
             {m_frame->RegisterToAction, m_frame->UnInstallAction, m_frame->EnableDeviceAction,
              m_frame->RenameDeviceAction, m_frame->ForceConnectAction})
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        if (rows == 1) {
            EXPECT_EQ((std::vector<std::string>{"Register To...", "Remove", "Replace With...", "-",
                                                "Enable Device", "Disable Device", "Rename Device",
                                                "Lock Device", "Force Connect", "Reboot Device", "-",
                                                "Select All", "Deselect All", "Auto hide settings frame"}),
                      VisibleEntries(m_frame->RegisteredPopUp));
        }
    }
    m_frame->RegisteredPopUp->adjustSize();
    SaveWidgetPng(m_frame->RegisteredPopUp, "device-page-registered-popup");
}

TEST_F(DevicePageSite, NetworkActionsSkipDevicesTheyDoNotApplyToAndSendOneRequest) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(1);
    MessageBoxScript boxes;

    // DHCP: only an unregistered, enabled device with its external address on and the feature.
    SelectNamed({"Lobby camera", "Twin camera", "Gate stream"});
    // Of the three selected devices only "Twin camera" qualifies. "Gate stream" lacks the feature;
    // "Lobby camera" has it, since the popup enables the entry for it, but fails another
    // condition. So an enabled entry does not promise that the action applies to each device.
    m_frame->EnableDHCPClientAction->trigger();
    // Each skipped device brings a box of its own, and the remaining one is still sent.
    EXPECT_EQ(2u, boxes.Boxes.size());
    for (const auto& box : boxes.Boxes)
        EXPECT_EQ("DHCP client is not applicable.", box.Text);
    ASSERT_EQ(1u, m_devices->RequestCount("SetDevice"));
    IQZDataPtr request = m_devices->Requests("SetDevice")[0];
    EXPECT_EQ(std::vector<TGUID>{IDNamed("Twin camera")}, RequestIDs(request));
    EXPECT_EQ("DHCP",
              request->GetQZData("Changes")->GetQZData("NetworkAddress")->GetString("AddressType", ""));

    // TCP port: by feature 2, one request.
    boxes.Boxes.clear();
    m_devices->ClearRequests();
    SelectNamed({"Lobby camera", "Gate stream"});
    // One port is asked for and given to all suitable devices, which is why a single request is
    // enough here.
    m_frame->Dialogs.ChangeTCPPort = [](int32_t& port) {
        port = 8555;
        return true;
    };
    m_frame->ChangeTCPPortAction->trigger();
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_EQ("Change TCP port is not applicable.", boxes.Boxes[0].Text);
    ASSERT_EQ(1u, m_devices->RequestCount("SetDevice"));
    request = m_devices->Requests("SetDevice")[0];
    EXPECT_EQ(std::vector<TGUID>{IDNamed("Lobby camera")}, RequestIDs(request));
    EXPECT_EQ(8555, request->GetQZData("Changes")->GetQZData("NetworkAddress")->GetInteger("TCPPort", 0));
    // The device object in the list takes the new port as well, so the page does not have to
    // reload.
    EXPECT_EQ(8555, m_frame->DeviceOfRow(RowNamed("Lobby camera"))->NetworkAddress.TCPPort);

    // Static IPs count on from the start address; a device without the feature uses none.
    boxes.Boxes.clear();
    m_devices->ClearRequests();
    SelectNamed({"Lobby camera", "Spare encoder", "Gate stream", "Twin camera"});
    // Taken before the action, because the addresses are given out in the page's order of the
    // selection, which need not be the order of the names passed to SelectNamed.
    const TQZDeviceList order = m_frame->GetSelectedDevices();
    m_frame->Dialogs.AssignStaticIP = [](int32_t count, TQZDeviceIPAddress& address) {
        // The dialog is told the number of selected devices, 4, although only 3 of them will get
        // an address.
        EXPECT_EQ(4, count);
        address = {"10.0.0.250", "255.255.255.0", "10.0.0.1"};
        return true;
    };
    m_frame->AssignStaticIPAction->trigger();
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_EQ("Static IP is not applicable.", boxes.Boxes[0].Text);
    const auto requests = m_devices->Requests("SetDevice");
    // Every device gets a different address, so there is one request per device, unlike the DHCP
    // and port actions.
    ASSERT_EQ(3u, requests.size());
    int next = 250;
    size_t sent = 0;
    for (const auto& device : order) {
        if (device->Name == "Gate stream") continue;
        SCOPED_TRACE(device->Name);
        EXPECT_EQ(std::vector<TGUID>{device->DeviceID}, RequestIDs(requests[sent]));
        const IQZDataPtr ip =
            requests[sent]->GetQZData("Changes")->GetQZData("NetworkAddress")->GetQZData("IPAddress");
        EXPECT_EQ("10.0.0." + std::to_string(next), IPToString(uint32_t(ip->GetInteger("IP", 0))));
        EXPECT_EQ("10.0.0." + std::to_string(next), device->NetworkAddress.IP);
        ++next;
        ++sent;
    }
    EXPECT_EQ(nullptr, WorkingForm());
}

TEST_F(DevicePageSite, ConfirmationsAreAskedVerbatimAndNoSendsNothing) {
    m_item->Activate(m_site, "Devices", nullptr);
    struct Case {
        QAction* action;
        const char* proc;
        std::string text;
    };
    const Case cases[] = {
        {m_frame->UnRegisterAction, "UnregisterDevice", "Are you sure to unregister?"},
        {m_frame->RebootDeviceAction, "Reboot", "Are you sure to reboot the selected device(s) ?"},
        {m_frame->UnInstallAction, "UninstallDevice",
         "Are you sure to remove?\r\nWarning! The recorded data for the selected cameras\r\n"
         "will be unable to playback after removal."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc);
        // No is tried first, since Yes may take the device off the tab. For the same reason the
        // tab is shown and row 0 selected anew in every round.
        for (TModalResult answer : {mrNo, mrYes}) {
            m_frame->ShowTab(0);
            ASSERT_GE(List().topLevelItemCount(), 1);
            Select({0});
            m_devices->ClearRequests();
            MessageBoxScript boxes;
            boxes.Answers.push_back(answer);
            // The hidden Unregister runs through its shortcut's action, not a menu entry.
            c.action->setEnabled(true);
            c.action->trigger();
            ASSERT_EQ(1u, boxes.Boxes.size());
            EXPECT_EQ(c.text, boxes.Boxes[0].Text);
            EXPECT_EQ(answer == mrYes ? 1u : 0u, m_devices->RequestCount(c.proc));
        }
    }
}

TEST_F(DevicePageSite, EnableAndDisableChangeTheFlagOnlyAfterTheServerTookIt) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(1);
    SelectNamed({"Lobby camera", "Twin camera"});
    // The same device objects are examined after both calls, so the flags are read from the
    // devices and not from the boxes in the rows.
    const TQZDeviceList devices = m_frame->GetSelectedDevices();
    MessageBoxScript boxes;
    // The same action runs twice, first refused and then accepted. After the first run both
    // devices must still be enabled, which shows that the flag is set only once the call has
    // returned well.
    m_devices->SetFailing({"SetDeviceEnabled"});
    m_frame->DisableDeviceAction->trigger();
    EXPECT_EQ(1u, boxes.Boxes.size()); // the refusal is shown
    for (const auto& device : devices)
        EXPECT_TRUE(device->Enabled) << device->Name;
    m_devices->SetFailing({});
    m_frame->DisableDeviceAction->trigger();
    for (const auto& device : devices)
        EXPECT_FALSE(device->Enabled) << device->Name;
    EXPECT_EQ(Qt::Unchecked, List().topLevelItem(RowNamed("Lobby camera"))->checkState(0));
    // A refused call is recorded too, so the accepted one is the last. The default of true makes a
    // missing entry fail.
    const IQZDataPtr flags = m_devices->Requests("SetDeviceEnabled").back()->GetQZData("Devices");
    EXPECT_FALSE(flags->GetBoolean(GUIDToName(IDNamed("Twin camera")), true));
    EXPECT_EQ(nullptr, WorkingForm());
}

TEST_F(DevicePageSite, RenamingSeveralDevicesKeepsEachDevicesUntickedField) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(1);
    // An unticked field keeps each device's own text, so the devices need a request each: 2 calls.
    // With both fields ticked the new values are the same for all, and 1 call carries them.
    struct Case {
        bool nameTicked, descriptionTicked;
        size_t calls;
    };
    // The devices are remembered by id because the first case gives both the name "Renamed", after
    // which a lookup by name could not tell them apart.
    const TGUID ids[] = {IDNamed("Lobby camera"), IDNamed("Twin camera")};
    for (const Case c : {Case{true, false, 2}, Case{false, true, 2}, Case{true, true, 1}}) {
        SCOPED_TRACE(std::to_string(c.nameTicked) + std::to_string(c.descriptionTicked));
        List().clearSelection();
        for (int i = 0; i < List().topLevelItemCount(); ++i)
            if (std::count(std::begin(ids), std::end(ids), m_frame->DeviceOfRow(i)->DeviceID))
                List().topLevelItem(i)->setSelected(true);
        const TQZDeviceList devices = m_frame->GetSelectedDevices();
        // Taken anew in every case, since the changes add up: the second case must send "Renamed",
        // the result of the first, as the unticked name.
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& d : devices)
            before.emplace_back(d->Name, d->Description);
        m_devices->ClearRequests();
        m_frame->Dialogs.Rename = [&](std::string& name, std::string& description, bool& nameChecked,
                                      bool& descriptionChecked) {
            EXPECT_EQ("", name); // several devices start empty
            EXPECT_EQ("", description);
            if (c.nameTicked) name = "Renamed";
            if (c.descriptionTicked) description = "Described";
            nameChecked = c.nameTicked;
            descriptionChecked = c.descriptionTicked;
            return true;
        };
        m_frame->RenameDeviceAction->trigger();
        const auto requests = m_devices->Requests("SetDevice");
        ASSERT_EQ(c.calls, requests.size());
        for (size_t i = 0; i < devices.size(); ++i) {
            // With a single call all devices share request 0; otherwise the i-th request belongs
            // to the i-th selected device.
            const IQZDataPtr changes = requests[c.calls == 1 ? 0 : i]->GetQZData("Changes");
            EXPECT_EQ(c.nameTicked ? "Renamed" : before[i].first, changes->GetString("Name", "?"));
            EXPECT_EQ(c.descriptionTicked ? "Described" : before[i].second,
                      changes->GetString("Description", "?"));
            EXPECT_EQ(c.nameTicked ? "Renamed" : before[i].first, devices[i]->Name);
        }
    }
}

// Grants one right at a time and compares every action and separator with the table, so an action
// shown without its right fails just as a missing one does.
TEST_F(DevicePageSite, EachRightShowsExactlyItsActionsAndSeparators) {
    m_item->Activate(m_site, "Devices", nullptr);
    std::set<std::string> granted;
    // Captures the set by reference, so assigning to granted changes the answers without setting
    // the function again.
    m_frame->HasRightProc = [&](const std::string& right) { return granted.count(right) > 0; };
    QAction* const all[] = {
        m_frame->RefreshButtonAction,  m_frame->ScanButtonAction,     m_frame->InstallDeviceButtonAction,
        m_frame->EnableDeviceAction,   m_frame->DisableDeviceAction,  m_frame->EnableDHCPClientAction,
        m_frame->AssignStaticIPAction, m_frame->ChangeTCPPortAction,  m_frame->RenameDeviceAction,
        m_frame->UnInstallAction,      m_frame->ReplaceWithAction,    m_frame->RegisterAction,
        m_frame->RegisterToAction,     m_frame->RegisterButtonAction, m_frame->ChangePasswordAction,
        m_frame->UpdateFirmwareAction, m_frame->RebootDeviceAction,   m_frame->OptionsButtonAction};
    struct Case {
        std::string right;
        std::set<QAction*> actions;
        // Indexes into ToolSeparators. Separator 2 is listed for both Add and Register, because
        // either right alone has to show it.
        std::vector<int> separators;
    };
    auto* f = m_frame.get();
    const Case cases[] = {
        {"", {}, {}},
        {"AllAccess/DeviceMgr/Devices/View", {f->RefreshButtonAction}, {0}},
        {"AllAccess/DeviceMgr/Devices/Change/Add",
         {f->ScanButtonAction, f->InstallDeviceButtonAction},
         {1, 2}},
        {"AllAccess/DeviceMgr/Devices/Change/Modify",
         {f->EnableDeviceAction, f->DisableDeviceAction, f->EnableDHCPClientAction, f->AssignStaticIPAction,
          f->ChangeTCPPortAction, f->RenameDeviceAction},
         {}},
        {"AllAccess/DeviceMgr/Devices/Change/Remove", {f->UnInstallAction}, {3}},
        {"AllAccess/DeviceMgr/Devices/Change/Replace", {f->ReplaceWithAction}, {4}},
        {"AllAccess/DeviceMgr/Devices/Change/Register",
         {f->RegisterAction, f->RegisterToAction, f->RegisterButtonAction},
         {2}},
        {"AllAccess/DeviceMgr/Devices/Change/Password", {f->ChangePasswordAction}, {}},
        {"AllAccess/DeviceMgr/Devices/FirmwareUpdate", {f->UpdateFirmwareAction}, {}},
        {"AllAccess/DeviceMgr/Devices/Reboot", {f->RebootDeviceAction}, {}},
        {"AllAccess/DeviceMgr/Options/View", {f->OptionsButtonAction}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.right);
        granted = {c.right};
        // Visibility is worked out again only by this call; changing the set of rights by itself
        // does not move the actions.
        m_frame->ApplyRights();
        for (QAction* action : all)
            EXPECT_EQ(c.actions.count(action) > 0, action->isVisible()) << action->objectName().toStdString();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(std::count(c.separators.begin(), c.separators.end(), i) > 0,
                      m_frame->ToolSeparators[i]->isVisible())
                << "separator " << i;
        // Unregister stays hidden whichever right is granted, so it is checked apart from the
        // table.
        EXPECT_FALSE(m_frame->UnRegisterAction->isVisible());
    }
    // Options: read-only without the change right.
    std::vector<bool> readOnly;
    m_frame->Dialogs.Options = [&](const IQZSiteConnectionPtr&, bool value) { readOnly.push_back(value); };
    // ApplyRights is not called here. The action is still visible from the last case of the table,
    // and the change right is looked up when it is triggered: the first trigger gives read-only,
    // the second, with the right added, does not.
    granted = {"AllAccess/DeviceMgr/Options/View"};
    m_frame->OptionsButtonAction->trigger();
    granted.insert("AllAccess/DeviceMgr/Options/Change");
    m_frame->OptionsButtonAction->trigger();
    EXPECT_EQ((std::vector<bool>{true, false}), readOnly);
    // The settings page is editable only with the modify right.
    granted = {};
    m_frame->ShowTab(1);
    // The page is made after the rights were taken away, so its Apply button must come out
    // disabled.
    SelectNamed({"Lobby camera"});
    ASSERT_NE(nullptr, m_frame->DevicePage());
    EXPECT_FALSE(m_frame->DevicePage()->ApplyButton->isEnabled());
    SaveWidgetPng(m_frame.get(), "device-page-no-rights");
}

TEST_F(DevicePageSite, LockPasswordForceConnectAndAModifiedPageBeforeThePopup) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(0);
    ASSERT_GE(List().topLevelItemCount(), 2);
    // "Lock Device" toggles the one device; "Lock Devices" / "Unlock Devices" set every selected one.
    Select({0});
    // The devices are fetched once and their flags read after every action, so the test sees the
    // objects change and not just the rows.
    const TQZBaseClientDevicePtr first = m_frame->DeviceOfRow(0), second = m_frame->DeviceOfRow(1);
    m_frame->LockDeviceAction->trigger();
    EXPECT_TRUE(first->Locked);
    m_frame->LockDeviceAction->trigger();
    EXPECT_FALSE(first->Locked);
    Select({0, 1});
    m_frame->LockDevicesAction->trigger();
    EXPECT_TRUE(first->Locked && second->Locked);
    m_frame->UnLockDevicesAction->trigger();
    EXPECT_FALSE(first->Locked || second->Locked);
    // The requests have collected over all four triggers: lock one, unlock one, lock both, unlock
    // both. Index 0 therefore holds one device and index 2 holds two.
    const auto locks = m_devices->Requests("SetDeviceLocked");
    ASSERT_EQ(4u, locks.size());
    EXPECT_EQ(1, locks[0]->GetQZData("Devices")->GetCount());
    EXPECT_EQ(2, locks[2]->GetQZData("Devices")->GetCount());

    // The passwords travel as SHA-1 digests only.
    m_frame->Dialogs.ChangePassword = [](std::string& oldPassword, std::string& newPassword) {
        // Both texts contain "secret", so the one search in the status panels below covers the old
        // and the new password.
        oldPassword = "old-secret";
        newPassword = "new-secret";
        return true;
    };
    m_frame->ChangePasswordAction->trigger();
    ASSERT_EQ(1u, m_devices->RequestCount("ChangePassword"));
    const IQZDataPtr request = m_devices->Requests("ChangePassword")[0];
    EXPECT_EQ(TQZSHA1::Hash("old-secret"), request->GetString("OldPassword", ""));
    EXPECT_EQ(TQZSHA1::Hash("new-secret"), request->GetString("NewPassword", ""));
    // Rows 0 and 1 are still selected from the lock steps, so the request must name both devices.
    EXPECT_EQ(2, request->GetQZData("DeviceIDs")->GetCount());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::string::npos, m_frame->StatusPanel(i)->text().toStdString().find("secret"));

    m_frame->ForceConnectAction->trigger();
    EXPECT_EQ(1u, m_devices->RequestCount("ForceConnect"));

    // A right click on a row while the shown page is modified asks first; No leaves the device alone.
    m_frame->ShowTab(1);
    SelectNamed({"Lobby camera"});
    auto* page = dynamic_cast<TQZQuorvaneClientDeviceFrame*>(m_frame->DevicePage());
    ASSERT_NE(nullptr, page);
    page->NATCPPortEdit->setValue(page->NATCPPortEdit->value() + 1);
    m_devices->ClearRequests();
    // The order is needed: after No the edit stays on the page, so the second popup asks again
    // without a further change. Yes then saves it, which makes one SetDevice over both rounds. The
    // menu comes back after either answer.
    for (TModalResult answer : {mrNo, mrYes}) {
        MessageBoxScript boxes;
        boxes.Answers.push_back(answer);
        EXPECT_EQ(m_frame->UnRegisteredPopUP, m_frame->ListPopUp(RowNamed("Lobby camera"), {}, false));
        ASSERT_EQ(1u, boxes.Boxes.size());
        EXPECT_EQ("Apply changes?", boxes.Boxes[0].Text);
    }
    EXPECT_EQ(1u, m_devices->RequestCount("SetDevice"));
    EXPECT_FALSE(page->IsModified());
    EXPECT_EQ(nullptr, WorkingForm());
}

TEST_F(DevicePageSite, TheRegisteredItemShowsTheRealPage) {
    // Goes through the factory function instead of the fixture's own pair, so the item makes its
    // page by itself. The page sits somewhere inside the control, which is why it is searched for
    // among the children.
    TQZDeviceManagerControlCenterItemPtr item = CreateDeviceManagerItem();
    QWidget* control = item->GetControl();
    ASSERT_NE(nullptr, control);
    auto* frame = control->findChild<TQZDeviceManagerControlCenterFrame*>();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(frame, dynamic_cast<TQZDeviceManagerControlCenterFrame*>(item->GetPage()));
    EXPECT_EQ(1, item->GetImageList()->Count());
    // The parent lives to the end of the test, while the item is deactivated and released before
    // it.
    QWidget parent;
    parent.resize(1100, 420);
    item->Activate(m_site, "Devices", &parent);
    EXPECT_EQ(int(item->RegisteredDevices.size()), frame->DeviceListView()->topLevelItemCount());
    EXPECT_GT(frame->DeviceListView()->topLevelItemCount(), 0);
    item->Deactivate();
    // The page goes before the item's lists: it leaves the item and saves its setting on the way.
    QPointer<QWidget> page(frame);
    item.reset();
    EXPECT_TRUE(page.isNull());
}

TEST_F(DevicePageSite, AUserOfTheSiteLackingEachDeviceRightInTurnLosesItsActions) {
    // Pairs each right with one action that depends on it. Pointers to members let the table name
    // the actions, and the checks below apply them to the fixture's page.
    const std::vector<std::pair<std::string, QAction* TQZDeviceManagerControlCenterFrame::*>> rights = {
        {"AllAccess/DeviceMgr/Devices/Change/Add", &TQZDeviceManagerControlCenterFrame::ScanButtonAction},
        {"AllAccess/DeviceMgr/Devices/Change/Modify",
         &TQZDeviceManagerControlCenterFrame::RenameDeviceAction},
        {"AllAccess/DeviceMgr/Devices/Change/Remove", &TQZDeviceManagerControlCenterFrame::UnInstallAction},
        {"AllAccess/DeviceMgr/Devices/Change/Replace",
         &TQZDeviceManagerControlCenterFrame::ReplaceWithAction},
        {"AllAccess/DeviceMgr/Devices/Change/Register", &TQZDeviceManagerControlCenterFrame::RegisterAction},
        {"AllAccess/DeviceMgr/Devices/Change/Password",
         &TQZDeviceManagerControlCenterFrame::ChangePasswordAction},
        {"AllAccess/DeviceMgr/Devices/FirmwareUpdate",
         &TQZDeviceManagerControlCenterFrame::UpdateFirmwareAction},
        {"AllAccess/DeviceMgr/Devices/Reboot", &TQZDeviceManagerControlCenterFrame::RebootDeviceAction},
        {"AllAccess/DeviceMgr/Options/View", &TQZDeviceManagerControlCenterFrame::OptionsButtonAction},
    };
    for (const auto& [lacking, action] : rights) {
        SCOPED_TRACE(lacking);
        // The View right is granted in every round and stays out of the table, so Refresh must
        // remain visible whichever right is lacking.
        std::vector<std::string> granted = {"AllAccess/DeviceMgr/Devices/View"};
        for (const auto& [right, unused] : rights)
            if (right != lacking) granted.push_back(right);
        // The role gets all rights but one, the opposite of the test with one right at a time.
        // Here the rights come from the site's security data and not from a replaced HasRightProc.
        m_testSite->Security().SetRoleRights(kQZTestAdminRoleID, granted, {});
        // A new logon reads the role's rights.
        const std::shared_ptr<TQZSiteConnection> site = Connect();
        m_item->Activate(site, "Devices", nullptr);
        EXPECT_FALSE((m_frame.get()->*action)->isVisible());
        // The other actions must stay, so a lacking right may hide only what belongs to it.
        for (const auto& [right, other] : rights) {
            if (right == lacking) continue;
            EXPECT_TRUE((m_frame.get()->*other)->isVisible()) << right;
        }
        EXPECT_TRUE(m_frame->RefreshButtonAction->isVisible());
        // The item leaves the site before the connection is closed, and the next round activates
        // it on a new one.
        m_item->Deactivate();
        site->Disconnect();
    }
}

TEST_F(DevicePageSite, ARefusedScanShowsItsErrorAfterTheWorkingWindowClosed) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_devices->SetFailing({"Scan"});
    std::vector<std::string> texts;
    std::vector<bool> workingWindowUp;
    // A box function of its own takes the place of the script, because the test must look at the
    // working window at the moment the box appears and not after the action has ended.
    const TQZScopedMessageBoxProc boxes([&](const TQZMessageBoxRequest& request) {
        texts.push_back(request.Text);
        workingWindowUp.push_back(WorkingForm() != nullptr);
        return mrOk;
    });
    m_frame->ScanButtonAction->trigger();
    m_devices->SetFailing({});
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("Scan")) << texts[0];
    EXPECT_EQ(std::vector<bool>{false}, workingWindowUp) << "the working window would cover the box";
    // A scan ends on the unregistered tab even when the server refused it.
    EXPECT_EQ(1, m_frame->GetCurrentTab());
    EXPECT_EQ(nullptr, WorkingForm());
}

TEST_F(DevicePageSite, RefreshAndScanKeepTheSelectionAndAPressBesideTheRowsClosesThePage) {
    m_item->Activate(m_site, "Devices", nullptr);
    m_frame->ShowTab(0);
    ASSERT_GE(List().topLevelItemCount(), 2);
    Select({1});
    // The id is remembered and not the object, because a refresh may replace the device objects
    // while the ids stay.
    const TGUID selected = m_frame->DeviceOfRow(1)->DeviceID;
    m_frame->RefreshButtonAction->trigger();
    ASSERT_EQ(1, List().selectedItems().size());
    EXPECT_EQ(selected, m_frame->GetSelectedDevices().front()->DeviceID);
    EXPECT_EQ(m_frame->GetSelectedDevices().front(), m_frame->CurrentDevice()); // its page shows again

    m_frame->ShowTab(1);
    SelectNamed({"Twin camera"});
    m_frame->ShowTab(0);
    // Started on the registered tab, the scan moves the page to the unregistered one. Started
    // there, as further down, it must find the selected device again after the list was renewed.
    m_frame->ScanButtonAction->trigger(); // from another tab: the selection is not kept
    EXPECT_EQ(1u, m_devices->RequestCount("Scan"));
    EXPECT_EQ(1, m_frame->GetCurrentTab());
    EXPECT_EQ(1, m_frame->TabBar()->currentIndex());
    SelectNamed({"Twin camera"});
    m_frame->ScanButtonAction->trigger();
    ASSERT_EQ(1, List().selectedItems().size());
    EXPECT_EQ("Twin camera", m_frame->GetSelectedDevices().front()->Name);
    EXPECT_EQ(nullptr, WorkingForm());

    // A press inside the list but on no row closes the settings page and keeps the selection.
    m_frame->show();
    ASSERT_NE(nullptr, m_frame->DevicePage());
    // Three pixels above the lower edge of the list. The check that follows makes sure that no row
    // reaches down to it, or the press would hit an item.
    const QPoint below(5, List().viewport()->height() - 3);
    ASSERT_EQ(nullptr, List().itemAt(below));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(below),
                      QPointF(List().viewport()->mapToGlobal(below)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers the press before it returns, so the page can be checked on the next line.
    QApplication::sendEvent(List().viewport(), &press);
    EXPECT_EQ(nullptr, m_frame->DevicePage());
    m_frame->hide();
}

} // namespace QZDeviceManagerControlCenterFrame_test
