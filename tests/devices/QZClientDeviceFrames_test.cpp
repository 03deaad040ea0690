// The device settings pages, offscreen: each kind's controls show and save the device's fields (the
// external address the server connects to), the maker's page with its network address, the password
// placeholder and its keys, the IP-change question, and "Change Device Password" against the test site.
// Pictures of the pages go beside the test output.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "devices/QZClientDeviceFrames.h"
#include "devices/QZClientDevices.h"
#include "foundation/QZCrypto.h"
#include "testserver/QZTestDeviceKinds.h"
#include "tests/sitecomponents/SiteFixture.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"
#include "uikit/QZPasswordInputForm.h"

namespace QZClientDeviceFrames_test {
namespace {

// Each Page call replaces both the device and the page, so m_page, m_device and Find refer to the
// latest call, and a pointer from an earlier Page call dangles. Members are destroyed in reverse
// order, which removes m_page before m_host. With the opposite order, a page parented to the host
// would be deleted by the host and then again by the unique_ptr.
class DeviceFramesTest : public ConnectedManagerFixture {
  protected:
    // The base SetUp has to run first, because the lines after it already use m_testSite. The
    // kinds take their server ID from server 0 but are registered on every server of the test
    // site.
    void SetUp() override {
        ConnectedManagerFixture::SetUp();
        m_kinds = std::make_unique<TQZTestDeviceKinds>(m_testSite->ServerID(0));
        for (int32_t i = 0; i < m_testSite->ServerCount(); ++i)
            m_kinds->Register(m_testSite->Server(i));
        m_host.resize(640, 480);
    }
    // A device of kind n (TQZTestDeviceKinds) on its page.
    TQZBaseClientDeviceFrame* Page(int32_t n) {
        m_device = CreateKindClientDevice(m_site->GetSiteID(), m_kinds->DeviceRecord(n));
        // Kinds are numbered from 1 and the table is indexed from 0, so Page(3) reads entry 2. An
        // n of 0 would wrap to a huge index.
        const std::string deviceClass = TQZTestDeviceKinds::Kinds()[size_t(n - 1)].DeviceClass;
        // An empty class gets the maker's page, matching the device factory, which turns a record
        // without a class into "Quorvane". The new page is built before reset destroys the old
        // one, so for a moment both exist.
        m_page.reset(CreateClientDeviceFrame(&m_host, deviceClass.empty() ? "Quorvane" : deviceClass,
                                             [this](TQZBaseClientDeviceFrame*) { ++m_applied; }));
        m_page->LoadDevice(m_device);
        m_page->SetEditable(true);
        m_page->show();
        return m_page.get();
    }
    // Looks up a child by its Qt object name and type, searching nested children too. The result
    // is null when either does not match, so a renamed control shows up as a null pointer here.
    template <class T> T* Find(const char* name) { return m_page->findChild<T*>(name); }
    std::unique_ptr<TQZTestDeviceKinds> m_kinds;
    QWidget m_host;
    std::unique_ptr<TQZBaseClientDeviceFrame> m_page;
    TQZBaseClientDevicePtr m_device;
    // Counts the calls of the callback given to the page. Page does not reset it, but GoogleTest
    // builds a new fixture for each test, so every test starts from 0.
    int m_applied = 0;
};

} // namespace

TEST_F(DeviceFramesTest, KindPagesShowAndSaveTheirFields) {
    struct Row {
        int32_t Kind;
        const char* HostEdit;
        const char* PortEdit;
        int PortShown;
        // Compared only when the page has such a checkbox; for a page without one, the value in
        // the row has no effect.
        bool CheckVisible;
    };
    // Axis, Varnex (no RTP-over-RTSP check), DynaColor, HIKvision, Varnex2 (check hidden), Bosch.
    for (const Row& row : {Row{3, "IPAddressEdit", "HTTPPortEdit", 80, true},
                           Row{4, "IPAddressEdit", "HTTPPortEdit", 80, false},
                           Row{7, "IPAddressEdit", "HTTPPortEdit", 80, true},
                           Row{6, "IPAddressEdit", "TCPPortEdit", 8000, true},
                           Row{5, "IPAddressEdit", "TCPPortEdit", 5000, false},
                           Row{2, "ExternalIPEdit", "ExternalTCPPortEdit", 0, false}}) {
        SCOPED_TRACE(row.Kind);
        TQZBaseClientDeviceFrame* page = Page(row.Kind);
        auto* host = Find<QLineEdit>(row.HostEdit);
        auto* port = Find<QSpinBox>(row.PortEdit);
        // The lines below dereference both pointers. A failed ASSERT leaves the whole test, so the
        // remaining rows are not run either.
        ASSERT_TRUE(host && port);
        // The address in the test record ends in the kind number: kind 3 shows 10.1.0.3.
        EXPECT_EQ("10.1.0." + std::to_string(row.Kind), host->text().toStdString());
        // Bosch is the row with 0, because its load does not replace a zero port with a default as
        // the other kinds here do.
        EXPECT_EQ(row.PortShown, port->value());
        // A QSpinBox stops at 99 unless told otherwise and clamps larger values, so without this
        // range the 8081 set below would not survive.
        EXPECT_EQ(65535, port->maximum());
        EXPECT_EQ("operator", Find<QLineEdit>("LoginNameEdit")->text().toStdString());
        EXPECT_EQ(QLineEdit::Password, Find<QLineEdit>("PasswordEdit")->echoMode());
        auto* check = Find<QCheckBox>(row.Kind == 5 ? "UseTCPCheck" : "RTPOverRTSPCheck");
        if (check) {
            // isHidden reads the widget's own state. isVisible would also depend on the ancestors,
            // and m_host is never shown.
            EXPECT_EQ(row.CheckVisible, !check->isHidden());
        }
        SaveWidgetPng(page, "DevicePage_" + TQZTestDeviceKinds::Kinds()[size_t(row.Kind - 1)].DeviceClass);

        // Loading must leave the page unmodified, defaults filled in by the kind included;
        // otherwise merely opening a device would count as an edit.
        EXPECT_FALSE(page->IsModified());
        host->setText("cam.example");
        port->setValue(8081);
        EXPECT_TRUE(page->IsModified());
        // Both flags are set to the opposite of what saving should leave. The expectations after
        // SaveToDevice therefore hold only if the save itself writes them, for Bosch as well,
        // whose loading and change record leave these flags alone.
        m_device->ExternalEnabled = false;
        m_device->ExternalUseStaticIP = true;
        page->SaveToDevice();
        EXPECT_EQ("cam.example", m_device->ExternalIP);
        EXPECT_EQ(8081, m_device->ExternalTCPPort);
        EXPECT_TRUE(m_device->ExternalEnabled);
        EXPECT_FALSE(m_device->ExternalUseStaticIP);
    }
    // The multicast page edits its stream; a capture card channel has no connection tab.
    Page(9);
    EXPECT_EQ("239.1.2.3", Find<QLineEdit>("IPEdit")->text().toStdString());
    EXPECT_EQ("MPEG-2 TS", Find<QComboBox>("StreamFormatCombo")->currentText().toStdString());
    EXPECT_FALSE(m_page->MACLabel->isVisible());
    Find<QSpinBox>("UDPPortEdit")->setValue(5004);
    m_page->SaveToDevice();
    // The port is a field of the multicast class and not of the base device, hence the cast. It
    // would give null if the factory had made another type for kind 9.
    EXPECT_EQ(5004, std::dynamic_pointer_cast<TQZMulticastUDPStreamClientDevice>(m_device)->Port);
    Page(8);
    EXPECT_FALSE(
        m_page->MainPageControl->isTabVisible(m_page->MainPageControl->indexOf(m_page->ConnectionTabSheet)));
    SaveWidgetPng(m_page.get(), "DevicePage_ZPWN4");
}

// The item a field's key names in a record ("Parent.Key" for an item of a nested tree); -1 as the index when
// absent.
std::pair<IQZDataPtr, int32_t> ItemOfKey(const IQZDataPtr& record, const std::string& key) {
    IQZDataPtr tree = record;
    std::string name = key;
    // Splits at the first dot: "ExternalAddress.TCPPort" looks for "TCPPort" inside the
    // "ExternalAddress" tree, while a key without a dot is looked up in the record itself.
    if (const size_t dot = key.find('.'); dot != std::string::npos) {
        // A missing parent tree becomes null and ends as index -1, the same answer as for a
        // missing item. The caller can then test the index alone before it touches the tree.
        tree = tree->Exists(key.substr(0, dot)) ? tree->GetAsQZData(key.substr(0, dot)) : nullptr;
        name = key.substr(dot + 1);
    }
    return {tree, tree ? tree->IndexOfName(name) : -1};
}

TEST_F(DeviceFramesTest, EachKindsFieldTableRoundTripsThroughTheChangeRecord) {
    // Bosch, Axis, Varnex, Varnex2, HIKvision, DynaColor, multicast stream: each field loads unmodified;
    // a changed field makes the page modified and reaches the change record under the field's key; the
    // value the device does not use (Varnex: RTP over RTSP) is never modified nor sent.
    for (const int32_t kind : {2, 3, 4, 5, 6, 7, 9}) {
        SCOPED_TRACE(TQZTestDeviceKinds::Kinds()[size_t(kind - 1)].DeviceClass);
        TQZBaseClientDeviceFrame* page = Page(kind);
        // With an empty field table the loop below would run zero times and the test would pass
        // without checking anything.
        ASSERT_FALSE(page->Fields().empty());
        EXPECT_FALSE(page->IsModified());
        for (const TQZDeviceField& field : page->Fields()) {
            SCOPED_TRACE(field.Key);
            EXPECT_TRUE(field.Control->isEnabled());
            // Used is an optional predicate on the device. A field without one counts as used.
            const bool used = !field.Used || field.Used(*m_device);
            std::string text = "changed.example";
            int32_t port = 0;
            bool checked = false;
            switch (field.Kind) {
            case dfText:
                // The casts in this switch are unchecked, so each field's Kind must agree with the
                // real type of its Control.
                static_cast<QLineEdit*>(field.Control)->setText(QString::fromStdString(text));
                break;
            case dfPort: {
                auto* spin = static_cast<QSpinBox*>(field.Control);
                // The new port must differ from the one shown or the page would rightly stay
                // unmodified, so 4321 gives way to 4322 when it is already there.
                port = spin->value() == 4321 ? 4322 : 4321;
                spin->setValue(port);
                break;
            }
            case dfCheck: {
                auto* check = static_cast<QCheckBox*>(field.Control);
                checked = !check->isChecked();
                check->setChecked(checked);
                break;
            }
            }
            // This can be tied to a single field because the previous round ended with a save and
            // a Discard, leaving no other edit pending.
            EXPECT_EQ(used, page->IsModified());
            page->SaveToDevice();
            // The value travels from the control to the device in SaveToDevice and from the device
            // to the record here. A field that is missing in either step fails the checks below.
            const auto [tree, index] = ItemOfKey(m_device->SaveChangesToQZData(), field.Key);
            if (!used) {
                EXPECT_EQ(-1, index);
            } else {
                // Must stop the test on failure, since the reads below use the index and the tree
                // directly.
                ASSERT_GE(index, 0);
                if (field.Kind == dfText) {
                    EXPECT_EQ(text, tree->GetStringByIndex(index));
                }
                if (field.Kind == dfPort) {
                    EXPECT_EQ(port, tree->GetIntegerByIndex(index));
                }
                if (field.Kind == dfCheck) {
                    EXPECT_EQ(checked, tree->GetBooleanByIndex(index));
                }
            }
            // What was saved loads back unmodified.
            page->Discard();
            // For an unused field the save stored nothing under its key, so Discard also has to
            // take back the value typed into its control.
            EXPECT_FALSE(page->IsModified());
        }
        page->SetEditable(false);
        for (const TQZDeviceField& field : page->Fields())
            EXPECT_FALSE(field.Control->isEnabled()) << field.Key;
    }
}

TEST_F(DeviceFramesTest, TheMakersPageShowsItsAddressAndKeepsThePasswordDigest) {
    TQZBaseClientDeviceFrame* page = Page(1);
    auto* own = dynamic_cast<TQZQuorvaneClientDeviceFrame*>(page);
    ASSERT_TRUE(own);
    auto device = std::dynamic_pointer_cast<TQZQuorvaneClientDevice>(m_device);
    // An unknown address type selects no entry and disables the address panel.
    EXPECT_EQ(-1, own->NetworkAddressCombo->currentIndex());
    EXPECT_FALSE(own->NetworkAddressPanel->isEnabled());
    // Selecting an entry by hand is what enables the address panel; until then the combo has no
    // selection.
    own->NetworkAddressCombo->setCurrentIndex(1); // static
    EXPECT_TRUE(own->NetworkAddressPanel->isEnabled());
    EXPECT_TRUE(own->UseQuorvaneDiscoveryProtocolRadio->isChecked());
    EXPECT_EQ(53539, own->ExternalTCPPortEdit->value());
    EXPECT_EQ(65535, own->NATCPPortEdit->maximum());
    // Brings the configuration sheet to the front so that the saved picture shows it.
    own->MainPageControl->setCurrentWidget(own->DeviceConfSheet);
    SaveWidgetPng(page, "DevicePage_Quorvane");

    struct Row {
        std::string Digest;
        std::string Shown;
    };
    // The placeholder tells only whether a password is set, not how long it is: "secret" has 6
    // characters and shows 16 stars. The digest of the empty string counts as no password and
    // shows nothing.
    for (const Row& row : {Row{TQZSHA1::Hash(""), ""}, Row{TQZSHA1::Hash("secret"), std::string(16, '*')}}) {
        device->Password = row.Digest;
        own->LoadDevice(device);
        EXPECT_EQ(row.Shown, own->ConnectionPasswordEdit->text().toStdString());
    }
    // Untouched: the digest stays.
    own->MainPageControl->setCurrentWidget(own->ConnectionTabSheet);
    // The focus event is sent by hand, because a page inside a host that is never shown cannot
    // take real focus.
    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(own->ConnectionPasswordEdit, &focusIn);
    own->SaveToDevice();
    // Focus has emptied the edit by now. If the save took that text as typed, it would replace the
    // stored digest with the digest of an empty string.
    EXPECT_EQ(TQZSHA1::Hash("secret"), device->Password);
    // Focus empties the edit; Delete in the empty edit clears the password.
    ASSERT_EQ("", own->ConnectionPasswordEdit->text().toStdString());
    EXPECT_FALSE(own->PressDelToClearPasswordLabel->isHidden());
    // The edit is already empty, so Delete changes no text. The page has to handle the key itself
    // to tell a deliberate clearing from an untouched field.
    QTest::keyClick(own->ConnectionPasswordEdit, Qt::Key_Delete);
    EXPECT_TRUE(own->PressDelToClearPasswordLabel->isHidden());
    EXPECT_TRUE(own->IsModified());
    own->SaveToDevice();
    EXPECT_EQ(TQZSHA1::Hash(""), device->Password);
    // Escape restores the placeholder and forgets the edit.
    own->LoadDevice(device);
    QApplication::sendEvent(own->ConnectionPasswordEdit, &focusIn);
    // The edit holds typed text when Escape arrives, so this also covers dropping real input and
    // not just the emptied placeholder.
    QTest::keyClicks(own->ConnectionPasswordEdit, "new");
    QTest::keyClick(own->ConnectionPasswordEdit, Qt::Key_Escape);
    EXPECT_FALSE(own->IsModified());
}

TEST_F(DeviceFramesTest, TheMakersPageOfADeviceWhoseAddressIsNotKnownIsNotModified) {
    auto* own = dynamic_cast<TQZQuorvaneClientDeviceFrame*>(Page(1));
    ASSERT_TRUE(own);
    // Value-initialises the address, which leaves it marked as not known.
    m_device->NetworkAddress = {};
    own->LoadDevice(m_device);
    EXPECT_EQ("0.0.0.0", own->IPAddress->text().toStdString());
    EXPECT_FALSE(own->IsModified());
    // A real entry still counts while the device address is unknown, even when the IP field itself
    // is left alone.
    own->GateWayAddress->setText("10.0.0.1");
    EXPECT_TRUE(own->IsModified());
}

TEST_F(DeviceFramesTest, ChangingOnlyTheIPAsksAboutTheConnectionAddress) {
    MessageBoxScript boxes;
    auto* own = dynamic_cast<TQZQuorvaneClientDeviceFrame*>(Page(1));
    auto device = std::dynamic_pointer_cast<TQZQuorvaneClientDevice>(m_device);
    device->NetworkAddress = {true, 8000, "10.0.0.5", "255.255.255.0", "10.0.0.1", dnatStaticIP};
    device->ExternalIP = "10.0.0.5";
    own->LoadDevice(device);
    own->IPAddress->setText("10.0.0.9");

    // The script answers the message box, so the reply has to be in place before Apply. Cancel
    // stops the apply: the callback does not run and the typed IP stays, which lets the next Apply
    // ask again.
    boxes.Answers = {mrCancel};
    own->Apply();
    EXPECT_EQ(0, m_applied);
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_EQ(
        "You are about to change the device IP address.\r\nWould you like to also set the connection address "
        "to the new IP?",
        boxes.Boxes[0].Text);
    EXPECT_EQ(mbYesNoCancel, boxes.Boxes[0].Buttons);
    // No applies the new device IP but leaves the connection address at 10.0.0.5. That still
    // equals the old IP, so the following Apply asks once more.
    boxes.Answers = {mrNo};
    own->Apply();
    EXPECT_EQ(1, m_applied);
    EXPECT_EQ("10.0.0.5", own->ExternalIPEdit->text().toStdString());
    boxes.Answers = {mrYes};
    own->Apply();
    EXPECT_EQ(2, m_applied);
    EXPECT_EQ("10.0.0.9", own->ExternalIPEdit->text().toStdString());
    // The fixed address no longer shows the old IP: no question.
    own->Apply();
    EXPECT_EQ(3, m_applied);
    // Four calls of Apply give three boxes, for Cancel, No and Yes; the last call adds none.
    EXPECT_EQ(3u, boxes.Boxes.size());
}

// A device whose address is not known yet shows 0.0.0.0; applying a password change alone must not take that
// for a new IP and offer it as the connection address.
TEST_F(DeviceFramesTest, APasswordOnlyChangeOfADeviceWithoutAddressAsksNothing) {
    MessageBoxScript boxes;
    auto* own = dynamic_cast<TQZQuorvaneClientDeviceFrame*>(Page(1));
    ASSERT_TRUE(own);
    auto device = std::dynamic_pointer_cast<TQZQuorvaneClientDevice>(m_device);
    device->NetworkAddress = {};
    device->ExternalIP = "";
    own->LoadDevice(device);
    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(own->ConnectionPasswordEdit, &focusIn);
    // Focus followed by Delete clears the password, which makes it the one pending change on the
    // page.
    QTest::keyClick(own->ConnectionPasswordEdit, Qt::Key_Delete);
    ASSERT_TRUE(own->IsModified());
    boxes.Answers = {mrYes};
    own->Apply();
    EXPECT_EQ(1, m_applied);
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_EQ("", own->ExternalIPEdit->text().toStdString());
}

TEST_F(DeviceFramesTest, ChangeDevicePasswordStoresTheDigestOnlyWhenConfirmed) {
    MessageBoxScript boxes;
    auto* own = dynamic_cast<TQZQuorvaneClientDeviceFrame*>(Page(1));
    auto device = std::dynamic_pointer_cast<TQZQuorvaneClientDevice>(m_device);
    const std::string before = device->Password;
    // Has to be called before ChangeDevicePassword, as it prepares the action that fills in and
    // confirms the password form once that form appears. Each call serves one form, so both
    // attempts below make their own.
    const auto typePassword = [](const char* password) {
        WhenShown<TQZPasswordInputForm>([password](TQZPasswordInputForm* form) {
            form->NewPasswordEdit->setText(password);
            form->NewPasswordEditAgain->setText(password);
            form->OKButton->click();
        });
    };
    // The test server now refuses the change. The device must keep its old digest, because storing
    // the new one would leave the client with a password the device does not have.
    m_kinds->SetConfirmPasswordChange(false);
    typePassword("door");
    own->ChangeDevicePassword();
    ASSERT_EQ(1u, boxes.Boxes.size());
    EXPECT_EQ("Changing password failed.", boxes.Boxes[0].Text);
    EXPECT_EQ(before, device->Password);

    m_kinds->SetConfirmPasswordChange(true);
    typePassword("door");
    own->ChangeDevicePassword();
    ASSERT_EQ(2u, boxes.Boxes.size());
    EXPECT_EQ("New password has been set.", boxes.Boxes[1].Text);
    EXPECT_EQ(TQZSHA1::Hash("door"), device->Password);
    const auto requests = m_kinds->Requests("ChangePassword");
    // The refused attempt reached the server too, so the confirmed one is requests[1].
    ASSERT_EQ(2u, requests.size());
    // The digest is sent, not the typed text.
    EXPECT_EQ(TQZSHA1::Hash("door"), requests[1]->GetString("NewPassword", ""));
    EXPECT_EQ(TQZTestDeviceKinds::DeviceID(1), requests[1]->GetQZData("DeviceIDs")->GetGUIDByIndex(0));
    EXPECT_EQ(std::string(16, '*'), own->ConnectionPasswordEdit->text().toStdString());
}

TEST_F(DeviceFramesTest, TheActiveTabSurvivesAPageOfAnotherKindOnlyByCaption) {
    Page(1)->SetActivePageByCaption("Device Configuration");
    // Kept as a copy, because the next Page call destroys the page the caption came from.
    const std::string caption = m_page->GetActivePageCaption();
    EXPECT_EQ("Device Configuration", caption);
    Page(3)->SetActivePageByCaption(caption); // the HTTP/RTSP page lacks it
    // A caption that matches no tab is ignored, so the new page stays on its first tab.
    EXPECT_EQ(0, m_page->MainPageControl->currentIndex());
    m_page->SetActivePageByCaption("Connection");
    EXPECT_EQ("Connection", m_page->GetActivePageCaption());
    // An empty caption leaves the current tab alone and does not fall back to the first one.
    m_page->SetActivePageByCaption("");
    EXPECT_EQ("Connection", m_page->GetActivePageCaption());
}

} // namespace QZClientDeviceFrames_test
