// The add-device dialogs: "Add Devices" (host and range checks that keep the dialog open, the three request
// forms, the password's digest), the other makers' form per menu entry (caption, class, page, prefill from
// the "DeviceDefaults" setting, "host:port", "HTTPPort" only when shown, the multicast request, a failed
// call) and the capture-card dialog (free channels, the two checks, the install). Driven from the Devices
// page on the test site, with the dialogs answered through WhenShown; PNGs of each dialog.
#include "sysconfig/devices/QZAddDeviceDialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>

#include <filesystem>
#include <fstream>
#include <optional>

#include "comm/QZConfigStorage.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZSysUtils.h"
#include "sysconfig/devices/QZDeviceDefaults.h"
#include "tests/sysconfig/DeviceSiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/WhenShown.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZAddDeviceDialogs_test {
namespace {

// The shipped values: the build tree's bin/ sits two levels below the source tree.
const std::string kShippedDefaults = QZ_BINARY_DIR "/../../data/DeviceDefaults.ini";

// The forms read the program's own sources: the test program in the build tree's bin/ finds the shipped
// file two levels up, as the program finds its data/.
class AddDevices : public DeviceSiteFixture {
  protected:
    QAction* Entry(const char* name) {
        QAction* action = m_frame->findChild<QAction*>(name);
        EXPECT_NE(nullptr, action) << name;
        return action;
    }
};

std::string Range(const IQZDataPtr& request) {
    if (!request->Exists("TCPRange")) return "none";
    const IQZDataPtr range = request->GetQZData("TCPRange");
    return std::to_string(range->GetInteger("StartPort", -1)) + "-" +
           (range->Exists("EndPort") ? std::to_string(range->GetInteger("EndPort", -1))
                                     : std::string("none"));
}

} // namespace

TEST(AddDeviceChecks, HostTextsThatLookLikeAddressesMustBeValidOnes) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.30", true},   {"192.168.1.300", false}, {"10.0.0", false},
        {"10.0.0.1.7", false},    {"10..0.1", false},       {"", false},
        {"camera-5.local", true}, {"10.0.0.5a", true},      {"255.255.255.255", true},
        {"0001.0.0.1", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(valid, IsValidHostText(text)) << text;
}

TEST(AddDeviceChecks, CaptureCardAnswersGiveTheFreeChannelsInOrder) {
    const TGUID a{0xCA4D0001u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    const TGUID b{0xCA4D0001u, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr servers = answer->SetNewQZData("Servers");
    servers->SetNewQZData(GUIDToName(a))->SetInteger("CaptureCardChannelCount", 8);
    servers->SetNewQZData("not a server")->SetInteger("CaptureCardChannelCount", 4);
    servers->SetNewQZData(GUIDToName(b))->SetInteger("CaptureCardChannelCount", 2000000000);
    const IQZDataPtr used = answer->SetNewQZData("DevicesInUse");
    for (const auto& [server, channel] : {std::pair{a, 2}, std::pair{a, 5}, std::pair{b, 0}}) {
        IQZDataPtr entry;
        used->AddNewQZData(entry);
        entry->SetGUID("ServerID", server);
        entry->SetInteger("ChannelIndex", channel);
    }
    const std::vector<TQZZPWN4Server> read = TQZAddZPWN4DeviceDialog::ReadCaptureCards(answer);
    ASSERT_EQ(2u, read.size()); // the entry whose name is no server is left out
    EXPECT_EQ(a, read[0].ServerID);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 3, 4, 6, 7}), read[0].FreeChannels);
    std::vector<std::string> texts;
    for (int32_t channel : read[0].FreeChannels)
        texts.push_back(ZPWN4ChannelText(channel));
    EXPECT_EQ((std::vector<std::string>{"Card 1, Channel 1", "Card 1, Channel 2", "Card 1, Channel 4",
                                        "Card 2, Channel 1", "Card 2, Channel 3", "Card 2, Channel 4"}),
              texts);
    // A count beyond any real card is bounded, not allocated.
    EXPECT_LT(read[1].FreeChannels.size(), 5000u);
    EXPECT_EQ(1, read[1].FreeChannels.front());
    EXPECT_TRUE(TQZAddZPWN4DeviceDialog::ReadCaptureCards(nullptr).empty());
}

TEST_F(AddDevices, InstallDialogChecksTheHostAndTheRangeAndBuildsEachForm) {
    TQZDeviceMgrInstallDeviceDialog dialog(m_site);
    EXPECT_EQ("Add Devices", dialog.windowTitle().toStdString());
    EXPECT_TRUE(dialog.SingleDeviceRadio->isChecked());
    EXPECT_EQ(2, dialog.AddressPages->currentIndex());
    for (QSpinBox* spin :
         {dialog.IPRangePortEdit, dialog.StartTCPEdit, dialog.EndTCPEdit, dialog.SingleTCPEdit}) {
        EXPECT_EQ(53539, spin->value());
        EXPECT_EQ(0, spin->minimum());
        EXPECT_EQ(65535, spin->maximum());
    }
    EXPECT_EQ("0.0.0.0", dialog.StartIPEdit->text().toStdString());
    EXPECT_EQ(QLineEdit::Password, dialog.PasswordEdit->echoMode());
    dialog.IPRangeRadio->setChecked(true);
    EXPECT_EQ(0, dialog.AddressPages->currentIndex());
    dialog.TCPRangeRadio->setChecked(true);
    EXPECT_EQ(1, dialog.AddressPages->currentIndex());

    struct Case {
        const char* what;
        QRadioButton* radio;
        const char* host;
        int start, end;
        std::string box;   // the refusal, empty when the request goes out
        std::string range; // "start-end" of "TCPRange"
    };
    const Case cases[] = {
        {"an address with a part above 255", dialog.TCPRangeRadio, "192.168.1.300", 8000, 8001,
         "Not a valid Host Name!", ""},
        {"a host name passes unchecked", dialog.TCPRangeRadio, "camera-5.local", 8000, 8001, "", "8000-8001"},
        {"end below start", dialog.TCPRangeRadio, "10.0.0.9", 8000, 7999, "Not a valid TCP Range!", ""},
        {"equal ports", dialog.TCPRangeRadio, "10.0.0.9", 8000, 8000, "", "8000-8000"},
        {"a single device", dialog.SingleDeviceRadio, "10.1.1.7", 53539, 0, "", "53539-53539"},
        {"a single device at a bad address", dialog.SingleDeviceRadio, "10.1.1", 53539, 0,
         "Not a valid Host Name!", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.radio->setChecked(true);
        QLineEdit* host = c.radio == dialog.TCPRangeRadio ? dialog.TCPRangeHostEdit : dialog.SingleHostEdit;
        host->setText(c.host);
        dialog.StartTCPEdit->setValue(c.start);
        dialog.EndTCPEdit->setValue(c.end);
        dialog.SingleTCPEdit->setValue(c.start);
        MessageBoxScript boxes;
        const IQZDataPtr request = dialog.BuildRequest();
        if (!c.box.empty()) {
            EXPECT_EQ(nullptr, request);
            ASSERT_EQ(1u, boxes.Boxes.size());
            EXPECT_EQ(c.box, boxes.Boxes[0].Text);
            if (c.box == "Not a valid Host Name!") {
                EXPECT_EQ(host->text(), host->selectedText());
            }
            continue;
        }
        ASSERT_NE(nullptr, request);
        EXPECT_TRUE(boxes.Boxes.empty());
        EXPECT_EQ(c.host, request->GetString("IPAddress", ""));
        EXPECT_EQ(c.range, Range(request));
        EXPECT_FALSE(request->Exists("IPRange"));
    }

    // The IP range: both addresses as network-order integers, the port as the start of the TCP range only.
    dialog.IPRangeRadio->setChecked(true);
    dialog.StartIPEdit->setText("10.0.0.1");
    dialog.EndIPEdit->setText("10.0.0.3");
    dialog.IPRangePortEdit->setValue(53540);
    dialog.PasswordEdit->setText("s3cret");
    const IQZDataPtr request = dialog.BuildRequest();
    ASSERT_NE(nullptr, request);
    const IQZDataPtr range = request->GetQZData("IPRange");
    EXPECT_EQ(int32_t(IPToCardinal("10.0.0.1")), range->GetInteger("StartAddress", 0));
    EXPECT_EQ(int32_t(IPToCardinal("10.0.0.3")), range->GetInteger("EndAddress", 0));
    EXPECT_EQ("53540-none", Range(request));
    EXPECT_FALSE(request->Exists("IPAddress"));
    // Only the digest travels, 20 bytes; an empty password gives the digest of the empty text.
    EXPECT_EQ(TQZSHA1::Hash("s3cret"), request->GetString("Password", ""));
    EXPECT_EQ(20u, request->GetString("Password", "").size());
    dialog.PasswordEdit->clear();
    EXPECT_EQ(TQZSHA1::Hash(""), dialog.BuildRequest()->GetString("Password", ""));
}

TEST_F(AddDevices, TheAddButtonInstallsOnTheSiteAndTheRefusedHostKeepsTheDialogOpen) {
    Activate();
    m_frame->ShowTab(0);
    const size_t before = m_item->UnregisteredDevices.size();
    MessageBoxScript boxes;
    bool shown = false;
    WhenShown<TQZDeviceMgrInstallDeviceDialog>([&](TQZDeviceMgrInstallDeviceDialog* dialog) {
        shown = true;
        dialog->TCPRangeRadio->setChecked(true);
        dialog->TCPRangeHostEdit->setText("192.168.1.300");
        dialog->OKButton->click();
        EXPECT_TRUE(dialog->isVisible()); // refused: still open
        dialog->TCPRangeHostEdit->setText("127.0.0.1");
        dialog->StartTCPEdit->setValue(8000);
        dialog->EndTCPEdit->setValue(8001);
        dialog->PasswordEdit->setText("device pass");
        SaveWidgetPng(dialog, "AddDevices_TCPRange");
        dialog->OKButton->click();
    });
    m_frame->InstallDeviceButtonAction->trigger();
    EXPECT_TRUE(shown);
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_EQ("Not a valid Host Name!", boxes.Boxes[0].Text);
    ASSERT_EQ(1u, m_devices->RequestCount("InstallDevice"));
    const IQZDataPtr request = m_devices->Requests("InstallDevice")[0];
    EXPECT_EQ("8000-8001", Range(request));
    EXPECT_EQ(TQZSHA1::Hash("device pass"), request->GetString("Password", ""));
    // The answer is loaded: the two devices on the Unregistered tab.
    EXPECT_EQ(1, m_frame->GetCurrentTab());
    EXPECT_EQ(before + 2, m_item->UnregisteredDevices.size());
    EXPECT_GE(RowNamed("QZ-Camera 2 at 127.0.0.1:8001"), 0);
    SaveWidgetPng(m_frame.get(), "AddDevices_Installed");

    // Cancel sends nothing and leaves the page as it was.
    WhenShown<TQZDeviceMgrInstallDeviceDialog>(
        [](TQZDeviceMgrInstallDeviceDialog* dialog) { dialog->CancelButton->click(); });
    m_frame->ShowTab(0);
    m_frame->InstallDeviceButtonAction->trigger();
    EXPECT_EQ(1u, m_devices->RequestCount("InstallDevice"));
    EXPECT_EQ(0, m_frame->GetCurrentTab());
}

TEST_F(AddDevices, EachMenuEntryOpensItsFormAndInstallsItsClass) {
    Activate();
    struct Case {
        const char* action;
        const char* caption;
        const char* deviceClass;
        int page;
        const char* login;
        const char* password;
        int httpPort; // -1: the field is hidden
    };
    const Case cases[] = {
        {"InstallAxisDeviceButtonAction", "Add Axis Device", "Axis", 0, "root", "", -1},
        {"InstallQuorvaneKVR100SDDeviceButtonAction", "Add Quorvane KVR-100SD Device", "Varnex", 0, "", "",
         -1},
        {"InstallQuorvaneKVR110SDDeviceButtonAction", "Add Quorvane KVR-110SD Device", "Varnex2", 0, "admin",
         "velku", -1},
        {"InstallQuorvaneKVRxxxDeviceButtonAction", "Add Quorvane KVR-xxx Series Device", "HIKvision", 0,
         "admin", "80716", 80},
        {"InstallBoschDeviceButtonAction", "Add Bosch Device", "Bosch", 0, "", "", -1},
        {"InstallQuorvaneKMR3xxDeviceButtonAction", "Add Quorvane KMR-3xx Series Device", "DynaColor", 0,
         "Admin", "9061", -1},
        {"InstallMulticastUDPDeviceButtonAction", "Add Multicast UDP Stream", "MulticastUDPStream", 1, "", "",
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        m_devices->ClearRequests();
        m_frame->ShowTab(0);
        const size_t before = m_item->UnregisteredDevices.size();
        bool shown = false;
        WhenShown<TQZAddAxisDeviceForm>([&](TQZAddAxisDeviceForm* form) {
            shown = true;
            EXPECT_EQ(c.caption, form->windowTitle().toStdString());
            EXPECT_EQ(c.deviceClass, form->DeviceClass);
            EXPECT_EQ(c.page, form->Pages->currentIndex());
            EXPECT_EQ(c.login, form->LoginNameEdit->text().toStdString());
            EXPECT_EQ(c.password, form->PasswordEdit->text().toStdString());
            EXPECT_EQ(QLineEdit::Password, form->PasswordEdit->echoMode());
            EXPECT_EQ(c.httpPort >= 0, !form->HTTPPortEdit->isHidden());
            EXPECT_EQ(c.httpPort >= 0, !form->HTTPPortLabel->isHidden());
            if (c.page == 1) {
                EXPECT_EQ(1234, form->UDPPortEdit->value());
                EXPECT_EQ("MPEG-2 TS", form->StreamFormatCombo->currentText().toStdString());
                EXPECT_TRUE(form->MulticastIPEdit->text().isEmpty());
                form->MulticastIPEdit->setText("239.1.2.3");
            } else {
                form->HostNameEdit->setText("10.0.0.5:8080");
            }
            SaveWidgetPng(form, std::string("AddForm_") + c.deviceClass);
            form->AddButton->click();
        });
        Entry(c.action)->trigger();
        EXPECT_TRUE(shown);
        ASSERT_EQ(1u, m_devices->RequestCount("InstallDevice"));
        const IQZDataPtr request = m_devices->Requests("InstallDevice")[0];
        EXPECT_EQ(c.deviceClass, request->GetString("DeviceClass", ""));
        if (c.page == 1) {
            EXPECT_EQ("239.1.2.3", request->GetString("MulticastIP", ""));
            EXPECT_EQ(1234, request->GetInteger("Port", 0));
            EXPECT_EQ("MPEG2TS", request->GetString("StreamFormat", ""));
            EXPECT_FALSE(request->Exists("LoginName"));
        } else {
            EXPECT_EQ("10.0.0.5", request->GetString("IPAddress", ""));
            EXPECT_EQ("8080-8080", Range(request));
            EXPECT_EQ(c.login, request->GetString("LoginName", "?"));
            EXPECT_EQ(c.password, request->GetString("Password", "?"));
            EXPECT_EQ(c.httpPort >= 0, request->Exists("HTTPPort"));
            if (c.httpPort >= 0) {
                EXPECT_EQ(c.httpPort, request->GetInteger("HTTPPort", 0));
            }
        }
        EXPECT_EQ(1, m_frame->GetCurrentTab());
        EXPECT_EQ(before + 1, m_item->UnregisteredDevices.size());
        EXPECT_EQ(c.deviceClass, m_item->UnregisteredDevices.empty()
                                     ? std::string()
                                     : DeviceNamed(m_item->UnregisteredDevices.back()->Name)->DeviceClass);
    }
    // The RTSP entry stays disabled.
    EXPECT_FALSE(Entry("InstallRTSPDeviceButtonAction")->isEnabled());
    m_frame->AddDevicePopUp->adjustSize();
    SaveWidgetPng(m_frame->AddDevicePopUp, "AddDevicePopUp");
}

TEST_F(AddDevices, HostAndPortTextsOfTheForm) {
    TQZAddAxisDeviceForm form(m_site, "Axis", "Add Axis Device", 0);
    const std::pair<const char*, std::string> cases[] = {
        {"10.0.0.5:8080", "8080-8080"}, {"10.0.0.5:", "none"}, {"10.0.0.5:abc", "none"},
        {"10.0.0.5:0", "none"},         {"10.0.0.5", "none"},  {"cam.example:554", "554-554"},
    };
    for (const auto& [text, range] : cases) {
        form.HostNameEdit->setText(text);
        const IQZDataPtr request = form.BuildRequest();
        EXPECT_EQ(range, Range(request)) << text;
        EXPECT_EQ(std::string(text).substr(0, std::string(text).find(':')),
                  request->GetString("IPAddress", ""))
            << text;
        EXPECT_FALSE(request->Exists("HTTPPort"));
    }
}

TEST_F(AddDevices, TheLocalSettingsStoreOverridesTheShippedDefaults) {
    const auto dir =
        std::filesystem::path(::testing::TempDir()) / ("devdefaults-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string programIni = (dir / "QZClient.ini").string();
    std::ofstream(programIni) << "[DeviceDefaults]\nAxis.LoginName=viewer\nAxis.Password=from-ini\n";
    TQZDeviceDefaultsSources sources{programIni, kShippedDefaults, nullptr};
    EXPECT_EQ("viewer", GetDeviceDefault("Axis", sources).LoginName);
    // the program's section replaces the shipped one
    EXPECT_EQ("", GetDeviceDefault("DynaColor", sources).LoginName);
    EXPECT_EQ("Admin", GetDeviceDefault("DynaColor", {"", kShippedDefaults, nullptr}).LoginName);

    auto store = TQZConfig::CreateEmpty("Test", (dir / "Local.qze").string(), "");
    sources.Settings = store.get();
    {
        TQZStorageAccess section(*store, "DeviceDefaults", TQZStorageAccess::Write);
        section->SetNewQZData("Axis")->SetString("Password", "operator-own");
    }
    const TQZDeviceDefault axis = GetDeviceDefault("Axis", sources);
    EXPECT_EQ("viewer", axis.LoginName);
    EXPECT_EQ("operator-own", axis.Password);
    store.reset();
    std::filesystem::remove_all(dir);
}

TEST_F(AddDevices, AFailedInstallClosesTheFormWithoutAnAnswerAndThePageReloads) {
    Activate();
    m_frame->ShowTab(0);
    ASSERT_GE(RowNamed("Yard camera"), 0);
    m_devices->SetFailing({"InstallDevice"});
    // What the site lists now: a reload shows it, a kept list would not.
    m_devices->SetExtraDevices(false);
    MessageBoxScript boxes;
    WhenShown<TQZAddAxisDeviceForm>([](TQZAddAxisDeviceForm* form) {
        form->HostNameEdit->setText("10.0.0.77");
        form->AddButton->click();
    });
    m_frame->findChild<QAction*>("InstallBoschDeviceButtonAction")->trigger();
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_NE(std::string::npos, boxes.Boxes[0].Text.find("refused InstallDevice")) << boxes.Boxes[0].Text;
    EXPECT_EQ(1, m_frame->GetCurrentTab());
    EXPECT_EQ(nullptr, DeviceNamed("Yard camera"));

    IQZDataPtr answer = CreateQZData();
    WhenShown<TQZAddAxisDeviceForm>([](TQZAddAxisDeviceForm* form) { form->AddButton->click(); });
    EXPECT_TRUE(ShowAddBoschDeviceDlg(m_site, answer));
    EXPECT_EQ(nullptr, answer);
    EXPECT_EQ(2u, boxes.Boxes.size());
}

TEST_F(AddDevices, CaptureCardDialogListsTheFreeChannelsAndInstallsTheChosenOne) {
    Activate();
    m_frame->ShowTab(1);
    MessageBoxScript boxes;
    bool shown = false;
    WhenShown<TQZAddZPWN4DeviceDialog>([&](TQZAddZPWN4DeviceDialog* dialog) {
        shown = true;
        EXPECT_EQ("Add ARH ZPWN4 Capture Card", dialog->windowTitle().toStdString());
        ASSERT_EQ(1, dialog->ServerCombo->count());
        EXPECT_EQ(m_site->GetServerName(m_testSite->ServerID(0)),
                  dialog->ServerCombo->itemText(0).toStdString());
        QStringList channels;
        for (int i = 0; i < dialog->ChannelCombo->count(); ++i)
            channels << dialog->ChannelCombo->itemText(i);
        EXPECT_EQ(QStringList({"Card 1, Channel 1", "Card 1, Channel 2", "Card 1, Channel 4",
                               "Card 2, Channel 1", "Card 2, Channel 3", "Card 2, Channel 4"}),
                  channels);
        EXPECT_EQ(0, dialog->ChannelCombo->currentIndex());
        SaveWidgetPng(dialog, "AddZPWN4");
        dialog->ChannelCombo->setCurrentIndex(3);
        dialog->AddButton->click();
    });
    m_frame->findChild<QAction*>("InstallZPWN4DeviceButtonAction")->trigger();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(boxes.Boxes.empty());
    ASSERT_EQ(1u, m_devices->RequestCount("QueryZPWN4CaptureCards"));
    ASSERT_EQ(1u, m_devices->RequestCount("InstallDevice"));
    const IQZDataPtr request = m_devices->Requests("InstallDevice")[0];
    EXPECT_EQ("ZPWN4", request->GetString("DeviceClass", ""));
    EXPECT_EQ(m_testSite->ServerID(0), request->GetGUID("ServerID", GUID_NULL));
    EXPECT_EQ(4, request->GetInteger("ChannelIndex", -1));
    // The channel is registered: the Registered tab shows it.
    EXPECT_EQ(0, m_frame->GetCurrentTab());
    EXPECT_GE(RowNamed("Card 2, Channel 1"), 0);

    // The channel taken is no longer offered.
    IQZDataPtr answer;
    WhenShown<TQZAddZPWN4DeviceDialog>([](TQZAddZPWN4DeviceDialog* dialog) {
        EXPECT_EQ(5, dialog->ChannelCombo->count());
        EXPECT_EQ(-1, dialog->ChannelCombo->findText("Card 2, Channel 1"));
        dialog->CancelButton->click();
    });
    EXPECT_FALSE(ShowAddZPWN4DeviceDialog(m_site, answer));
    EXPECT_EQ(1u, m_devices->RequestCount("InstallDevice"));
}

TEST_F(AddDevices, CaptureCardDialogRefusesAMissingServerOrChannelAndShowsAFailedQuery) {
    const TGUID server = m_testSite->ServerID(0);
    struct Case {
        const char* what;
        std::vector<std::pair<TGUID, int32_t>> servers, inUse;
        bool failing;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"no capture-card server", {}, {}, false, {"Please select a server from the list."}},
        {"every channel in use",
         {{server, 2}},
         {{server, 0}, {server, 1}},
         false,
         {"Please select an ZPWN4 channel item from the list."}},
        {"the query fails", {{server, 8}}, {}, true, {"", "Please select a server from the list."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_devices->ClearRequests();
        m_devices->SetCaptureCards(c.servers, c.inUse);
        m_devices->SetFailing(c.failing ? std::set<std::string>{"QueryZPWN4CaptureCards"}
                                        : std::set<std::string>{});
        MessageBoxScript boxes;
        WhenShown<TQZAddZPWN4DeviceDialog>([](TQZAddZPWN4DeviceDialog* dialog) {
            dialog->AddButton->click();
            EXPECT_TRUE(dialog->isVisible()); // refused: still open
            dialog->CancelButton->click();
        });
        IQZDataPtr answer;
        EXPECT_FALSE(ShowAddZPWN4DeviceDialog(m_site, answer));
        ASSERT_EQ(c.boxes.size(), boxes.Boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i)
            if (!c.boxes[i].empty()) {
                EXPECT_EQ(c.boxes[i], boxes.Boxes[i].Text);
            }
        if (c.failing) {
            EXPECT_NE(std::string::npos, boxes.Boxes[0].Text.find("refused QueryZPWN4CaptureCards"));
        }
        EXPECT_EQ(0u, m_devices->RequestCount("InstallDevice"));
    }
}

} // namespace QZAddDeviceDialogs_test
