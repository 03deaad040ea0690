// The device dialogs offscreen: server selection, static IP range, TCP port, name and description, and the
// device manager options against the test server's "GetOptions"/"SetOptions". Each writes a PNG.
#include "sysconfig/devices/QZDeviceDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "sysconfig/devices/QZDeviceManagerOptionsDialog.h"
#include "testserver/QZTestDevices.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/sysconfig/ControlCenterDoubles.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"

namespace QZDeviceDialogs_test {
// SelectServer does not return until the form closes, so the script for the form is set up first
// and runs while the call waits. The checks after the call see what the script chose.
TEST(DeviceDialogs, SelectServerListsTheServersAndRefusesAnEmptyChoice) {
    auto site = std::make_shared<FakeSiteConnection>(TestSiteGUID(1), "Site");
    site->Servers = {TestServerGUID(1), TestServerGUID(2)};
    WhenShown<TQZSelectServerForm>([](TQZSelectServerForm* form) {
        EXPECT_EQ("Select Server", form->windowTitle().toStdString());
        ASSERT_EQ(2, form->ServersVST->topLevelItemCount());
        EXPECT_EQ("Server 2", form->ServersVST->topLevelItem(1)->text(0).toStdString());
        // The first server is selected when the form opens, so a plain OK would return server 1.
        EXPECT_TRUE(form->ServersVST->topLevelItem(0)->isSelected());
        SaveWidgetPng(form, "device-select-server");
        // Row 0 is deselected first, so that the choice rests on row 1 alone and the result must
        // be server 2.
        form->ServersVST->clearSelection();
        form->ServersVST->topLevelItem(1)->setSelected(true);
        form->OKButton->click();
    });
    TGUID chosen;
    EXPECT_TRUE(SelectServer(site, chosen));
    EXPECT_EQ(TestServerGUID(2), chosen);

    // No server of known address: an empty tree, and OK only says so.
    site->Servers.clear();
    MessageBoxScript boxes;
    WhenShown<TQZSelectServerForm>([&](TQZSelectServerForm* form) {
        EXPECT_EQ(0, form->ServersVST->topLevelItemCount());
        form->OKButton->click();
        // The refusal must leave the form open. Cancel then ends the waiting SelectServer call,
        // which returns false.
        EXPECT_TRUE(form->isVisible());
        form->CancelButton->click();
    });
    // The variable still holds server 2 from the first half. It is nulled so that the last check
    // shows that a cancelled dialog wrote nothing into it.
    chosen = TGUID{};
    EXPECT_FALSE(SelectServer(site, chosen));
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_EQ("You have to select a server.", boxes.Boxes[0].Text);
    EXPECT_TRUE(IsNullGUID(chosen));
}

// The end address is start + count - 1, carried over the octets. OK needs the start, the end and
// the gateway to agree in the bits that the mask covers.
TEST(DeviceDialogs, StaticIPComputesTheEndAndAllowsOKOnlyInOneSubnet) {
    struct Case {
        int32_t count;
        const char *start, *mask, *gateway, *end;
        bool ok;
    };
    const Case cases[] = {
        {3, "192.168.1.10", "255.255.255.0", "192.168.1.1", "192.168.1.12", true},
        {250, "192.168.1.10", "255.255.255.0", "192.168.1.1", "192.168.2.3", false},
        {250, "192.168.1.10", "0.0.0.0", "10.0.0.1", "192.168.2.3", true},
        {3, "192.168.1.10", "255.255.255.0", "192.168.9.1", "192.168.1.12", false},
        {1, "10.0.0.255", "255.0.0.0", "10.0.0.1", "10.0.0.255", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        TQZDeviceChangeStaticIPDialog dialog(c.count, {c.start, c.mask, c.gateway});
        EXPECT_EQ(c.end, dialog.EndIPEdit->text().toStdString());
        EXPECT_EQ(c.ok, dialog.OKButton->isEnabled());
        // The end is a result and not an input, so its panel stays disabled even where OK is
        // enabled.
        EXPECT_FALSE(dialog.EndPanel->isEnabled());
        EXPECT_EQ(std::to_string(c.count), dialog.DeviceCountEdit->text().toStdString());
    }
    // Typing recomputes; OK writes the three values back.
    WhenShown<TQZDeviceChangeStaticIPDialog>([](TQZDeviceChangeStaticIPDialog* dialog) {
        dialog->StartIPEdit->setText("192.168.1.250");
        EXPECT_EQ("192.168.2.3", dialog->EndIPEdit->text().toStdString());
        EXPECT_FALSE(dialog->OKButton->isEnabled());
        dialog->SubnetEdit->setText("255.255.0.0");
        EXPECT_TRUE(dialog->OKButton->isEnabled());
        SaveWidgetPng(dialog, "device-static-ip");
        dialog->OKButton->click();
    });
    TQZDeviceIPAddress address{"192.168.1.10", "255.255.255.0", "192.168.1.1"};
    // The address is both input and result: the start and the mask return as typed, and the
    // gateway, which the script left alone, returns as it went in.
    EXPECT_TRUE(TQZDeviceChangeStaticIPDialog::Execute(10, address));
    EXPECT_EQ("192.168.1.250", address.IP);
    EXPECT_EQ("255.255.0.0", address.Subnet);
    EXPECT_EQ("192.168.1.1", address.Gateway);
}

TEST(DeviceDialogs, TCPPortStaysWithinRange) {
    WhenShown<TQZDeviceChangeTCPPortDialog>([](TQZDeviceChangeTCPPortDialog* dialog) {
        EXPECT_EQ(8000, dialog->PortEdit->value());
        EXPECT_EQ(1, dialog->PortEdit->minimum());
        EXPECT_EQ(65535, dialog->PortEdit->maximum());
        // QSpinBox clamps to its maximum, so 70000 becomes 65535 and that is what OK writes back.
        dialog->PortEdit->setValue(70000);
        SaveWidgetPng(dialog, "device-tcp-port");
        dialog->OKButton->click();
    });
    int32_t port = 8000;
    EXPECT_TRUE(TQZDeviceChangeTCPPortDialog::Execute(port));
    EXPECT_EQ(65535, port);
    // Cancel must return false and leave the caller's port at the 65535 from the first run.
    WhenShown<TQZDeviceChangeTCPPortDialog>(
        [](TQZDeviceChangeTCPPortDialog* dialog) { dialog->CancelButton->click(); });
    EXPECT_FALSE(TQZDeviceChangeTCPPortDialog::Execute(port));
    EXPECT_EQ(65535, port);
}

// An unticked box means "leave this value alone": the caller gets its own text back together with
// a false flag, whatever was typed in the edit.
TEST(DeviceDialogs, AnUntickedNameOrDescriptionComesBackUnchanged) {
    struct Case {
        bool nameTicked, descriptionTicked;
        const char *name, *description;
    };
    // The texts are what Execute must return for "Gate" and "North gate". In the first row the
    // typed "New name" is dropped because its box is unticked, while the description goes through.
    const Case cases[] = {
        {false, true, "Gate", "New description"},
        {true, false, "New name", "North gate"},
        {true, true, "New name", "New description"},
        {false, false, "Gate", "North gate"},
    };
    for (const Case& c : cases) {
        WhenShown<TQZDeviceChangeDescriptionDialog>([&](TQZDeviceChangeDescriptionDialog* dialog) {
            // Both boxes open ticked although the caller passes false for both flags: the flags
            // are results and do not preset the dialog.
            EXPECT_TRUE(dialog->NameCheck->isChecked());
            EXPECT_TRUE(dialog->DescriptionCheck->isChecked());
            EXPECT_EQ("Gate", dialog->NameEdit->text().toStdString());
            dialog->NameEdit->setText("New name");
            dialog->DescriptionEdit->setText("New description");
            // The boxes are set after the typing, so an unticked box has a changed text behind it
            // that must not reach the caller.
            dialog->NameCheck->setChecked(c.nameTicked);
            dialog->DescriptionCheck->setChecked(c.descriptionTicked);
            // The picture is taken in the one row with both boxes ticked, so it is written once
            // per run.
            if (c.nameTicked && c.descriptionTicked) SaveWidgetPng(dialog, "device-name-description");
            dialog->OKButton->click();
        });
        std::string name = "Gate", description = "North gate";
        bool nameChecked = false, descriptionChecked = false;
        EXPECT_TRUE(
            TQZDeviceChangeDescriptionDialog::Execute(name, description, nameChecked, descriptionChecked));
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.description, description);
        EXPECT_EQ(c.nameTicked, nameChecked);
        EXPECT_EQ(c.descriptionTicked, descriptionChecked);
    }
    // Cancel after typing must leave the name and the flag untouched, although the name box is
    // ticked when the dialog opens.
    WhenShown<TQZDeviceChangeDescriptionDialog>([](TQZDeviceChangeDescriptionDialog* dialog) {
        dialog->NameEdit->setText("Other");
        dialog->CancelButton->click();
    });
    std::string name = "Gate", description;
    bool nameChecked = false, descriptionChecked = false;
    EXPECT_FALSE(
        TQZDeviceChangeDescriptionDialog::Execute(name, description, nameChecked, descriptionChecked));
    EXPECT_EQ("Gate", name);
    EXPECT_FALSE(nameChecked);
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// Puts one test device manager behind all servers of the test site, so that the dialog's
// "GetOptions" and "SetOptions" calls can be answered, recorded or refused by the test.
class OptionsDialogTest : public SiteFixture {
  protected:
    void SetUp() override {
        SiteFixture::SetUp();
        // The server IDs are collected first, because both the cameras and the per-server options
        // are built from them.
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_servers.push_back(m_testSite->ServerID(i));
        m_devices = std::make_unique<TQZTestDeviceManager>(BuildTestCameras(m_servers));
        m_devices->SetOptionServers(m_servers);
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_devices->Register(m_testSite->Server(i));
    }
    // The servers had the manager registered with them, so the base class takes the site down
    // while the manager still exists. It is destroyed after that.
    void TearDown() override {
        SiteFixture::TearDown();
        m_devices.reset();
    }
    // In server order, which is also the row order of the dialog's list: m_servers[1] is row 1 and
    // Options[1].
    std::vector<TGUID> m_servers;
    std::unique_ptr<TQZTestDeviceManager> m_devices;
};

// Builds a "GetOptions" answer for a single server, so a test can load values of its own choice
// without asking the device manager. The entry is keyed by the server's GUID text.
IQZDataPtr OptionsAnswer(int32_t ttl, const TGUID& server, const std::string& adapterName) {
    IQZDataPtr answer = CreateQZData();
    const IQZDataPtr entry = answer->SetNewQZData(GUIDToName(server));
    entry->SetInteger("TTL", ttl);
    entry->SetInteger("TimeoutInSeconds", 7);
    entry->SetInteger("UDPPort", 4000);
    entry->SetString("AdapterName", adapterName);
    IQZDataPtr adapter;
    // AddNewQZData hands the new list element out through its argument. The fields set on it
    // afterwards therefore land inside the answer.
    entry->SetNewQZData("Adapters")->AddNewQZData(adapter);
    adapter->SetString("AdapterName", "eth0");
    adapter->SetString("Description", "Onboard LAN");
    adapter->SetString("IPAddresses", "10.0.0.1");
    return answer;
}

} // namespace

TEST_F(OptionsDialogTest, LoadsBothServersAndSavesTheEditedOptions) {
    // The constructor already loads the options, and LoadFailed tells how that went. The dialog is
    // not shown here, so its methods can be called one after another.
    TQZDeviceManagerOptionsDialog dialog(m_site, false);
    ASSERT_FALSE(dialog.LoadFailed);
    ASSERT_EQ(2, dialog.UDPList->topLevelItemCount());
    EXPECT_EQ(2, dialog.TTLCombo->currentIndex()); // TTL 64: the third preset
    EXPECT_EQ(5, dialog.TimeoutEdit->value());
    QTreeWidgetItem* first = dialog.UDPList->topLevelItem(0);
    EXPECT_EQ(m_site->GetServerName(m_servers[0]), first->text(0).toStdString());
    EXPECT_EQ("53539", first->text(1).toStdString());
    EXPECT_EQ("Onboard LAN (10.0.1.1)", first->text(2).toStdString());
    // The second server's adapter name matches none of its adapters: an empty cell.
    EXPECT_EQ("", dialog.UDPList->topLevelItem(1)->text(2).toStdString());
    // No row has been chosen yet, so there is nothing to edit.
    EXPECT_FALSE(dialog.EditButton->isEnabled());
    SaveWidgetPng(&dialog, "device-manager-options");

    // Editing the second row: nothing selected in the adapter list, so the old name stays.
    dialog.UDPList->setCurrentItem(dialog.UDPList->topLevelItem(1));
    WhenShown<TQZDeviceManagerOptionsItemDialog>([](TQZDeviceManagerOptionsItemDialog* item) {
        // The stored name "eth9" is not among the two adapters, so the combo shows no choice
        // instead of falling back to the first one.
        EXPECT_EQ(-1, item->AdapterCombo->currentIndex());
        EXPECT_EQ(2, item->AdapterCombo->count());
        EXPECT_EQ("Camera LAN (10.0.2.2)", item->AdapterCombo->itemText(1).toStdString());
        item->UDPPortEdit->setValue(6000);
        SaveWidgetPng(item, "device-manager-options-item");
        item->OKButton->click();
    });
    dialog.EditSelected();
    // Options runs parallel to the rows, so the edit of row 1 lands in Options[1].
    EXPECT_EQ(6000, dialog.Options[1].UDPPort);
    EXPECT_EQ("eth9", dialog.Options[1].AdapterName);
    EXPECT_EQ("6000", dialog.UDPList->topLevelItem(1)->text(1).toStdString());
    // Choosing an adapter changes the name.
    WhenShown<TQZDeviceManagerOptionsItemDialog>([](TQZDeviceManagerOptionsItemDialog* item) {
        item->AdapterCombo->setCurrentIndex(1);
        item->OKButton->click();
    });
    dialog.EditSelected();
    EXPECT_EQ("eth1", dialog.Options[1].AdapterName);
    EXPECT_EQ("Camera LAN (10.0.2.2)", dialog.UDPList->topLevelItem(1)->text(2).toStdString());

    // The fifth preset stands for 255, as the request below shows.
    dialog.TTLCombo->setCurrentIndex(4);
    dialog.TimeoutEdit->setValue(9);
    EXPECT_TRUE(dialog.SaveOptions());
    const IQZDataPtr request = m_devices->Requests("SetOptions").at(0);
    EXPECT_EQ(255, request->GetInteger("TTL", 0));
    EXPECT_EQ(9, request->GetInteger("TimeoutInSeconds", 0));
    // The TTL and the timeout apply to all servers and sit at the top of the request. Ports and
    // adapters are two maps keyed by server GUID text.
    EXPECT_EQ(6000, request->GetQZData("UDPPorts")->GetInteger(GUIDToName(m_servers[1]), 0));
    EXPECT_EQ("eth1", request->GetQZData("Adapters")->GetString(GUIDToName(m_servers[1]), ""));
    // The first server was not edited, yet its adapter is sent too: the request carries the
    // options of both servers.
    EXPECT_EQ("eth0", request->GetQZData("Adapters")->GetString(GUIDToName(m_servers[0]), ""));
}

TEST_F(OptionsDialogTest, TTLPresetTypedTextAndRefusedValues) {
    TQZDeviceManagerOptionsDialog dialog(m_site, false);
    // Replaces what the constructor loaded, so the list shrinks from two rows to one. A TTL of 100
    // is no preset and appears as typed text with index -1.
    dialog.LoadOptions(OptionsAnswer(100, m_servers[0], "eth0"));
    EXPECT_EQ(-1, dialog.TTLCombo->currentIndex());
    EXPECT_EQ("100", dialog.TTLCombo->currentText().toStdString());
    EXPECT_EQ(1, dialog.UDPList->topLevelItemCount());
    EXPECT_TRUE(dialog.SaveOptions());
    EXPECT_EQ(100, m_devices->Requests("SetOptions").at(0)->GetInteger("TTL", 0));

    MessageBoxScript boxes;
    // Above the range, no number, below the range, and empty. "abc" and the empty text must be
    // refused and not be read as 0, which is a valid value.
    for (const char* typed : {"300", "abc", "-1", ""}) {
        dialog.TTLCombo->setEditText(typed);
        EXPECT_FALSE(dialog.SaveOptions()) << typed;
    }
    ASSERT_EQ(4u, boxes.Boxes.size());
    for (const auto& box : boxes.Boxes)
        EXPECT_EQ("TimeToLive is not a valid value (0-255).", box.Text);
    // The one request is the save of 100 from above: a refused value stops SaveOptions before it
    // calls the server.
    EXPECT_EQ(1u, m_devices->RequestCount("SetOptions"));
    // The lower bound itself is allowed.
    dialog.TTLCombo->setEditText("0");
    EXPECT_TRUE(dialog.SaveOptions());
}

TEST_F(OptionsDialogTest, AFailingSetOptionsKeepsTheDialogWithItsInput) {
    MessageBoxScript boxes;
    // Only saving is refused. Loading still works, so the dialog opens with its values.
    m_devices->SetFailing({"SetOptions"});
    WhenShown<TQZDeviceManagerOptionsDialog>([&](TQZDeviceManagerOptionsDialog* dialog) {
        dialog->TTLCombo->setEditText("17");
        dialog->OKButton->click();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ("17", dialog->TTLCombo->currentText().toStdString());
        EXPECT_EQ(1u, boxes.Boxes.size());
        // The failed save left the dialog open, so Cancel is needed to end the waiting call, which
        // then returns mrCancel.
        dialog->CancelButton->click();
    });
    EXPECT_EQ(mrCancel, ShowDeviceManagerOptionsDialog(m_site, false));
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_NE(std::string::npos, boxes.Boxes[0].Text.find("Device manager refused SetOptions."));
    // An empty list lifts the refusal, and the same OK click now closes the dialog with mrOk.
    m_devices->SetFailing({});
    WhenShown<TQZDeviceManagerOptionsDialog>(
        [](TQZDeviceManagerOptionsDialog* dialog) { dialog->OKButton->click(); });
    EXPECT_EQ(mrOk, ShowDeviceManagerOptionsDialog(m_site, false));
}

TEST_F(OptionsDialogTest, AFailingGetOptionsOpensNothingAndReadOnlyLocksTheControls) {
    MessageBoxScript boxes;
    m_devices->SetFailing({"GetOptions"});
    // No script waits for a dialog here: the failed load must return mrCancel by itself after one
    // message box.
    EXPECT_EQ(mrCancel, ShowDeviceManagerOptionsDialog(m_site, false));
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_NE(std::string::npos, boxes.Boxes[0].Text.find("Device manager refused GetOptions."));
    m_devices->SetFailing({});
    // In read-only mode the options can be loaded but not edited or saved, and Cancel stays
    // enabled as the way out.
    TQZDeviceManagerOptionsDialog dialog(m_site, true);
    EXPECT_FALSE(dialog.OKButton->isEnabled());
    EXPECT_FALSE(dialog.TTLCombo->isEnabled());
    EXPECT_FALSE(dialog.TimeoutEdit->isEnabled());
    EXPECT_FALSE(dialog.UDPList->isEnabled());
    EXPECT_TRUE(dialog.CancelButton->isEnabled());
}

} // namespace QZDeviceDialogs_test
