// The add-server and edit-server dialogs' own checks, in their order, with the texts and the focus on the
// field to fix; and the add dialog as the domain page runs it (its caption and procedure).
#include "sysconfig/sites/QZServerDialogs.h"

#include <QLineEdit>
#include <QAbstractSpinBox>
#include <QPushButton>

#include "foundation/QZCrypto.h"
#include "tests/sysconfig/SitePageFixture.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZServerDialogs_test {
namespace {

// One case of the table below. Error doubles as the expected verdict: an empty text means Validate
// must return true, and any other text is the exact message of the single box the operator sees.
// Focus is the object name of the field that must hold the focus afterwards.
struct AddRow {
    const char* Address;
    const char* Port; // as typed
    const char* Login;
    const char* Password;
    const char* Error; // "" when valid
    const char* Focus;
};

// Apart from the valid last row, the rows break one field at a time, and the row with all four
// fields empty proves the order: it expects only the address message, so the address is checked
// before the rest.
TEST(ServerDialogs, AddServerChecksInOrder) {
    const std::vector<AddRow> rows{
        {"", "53540", "admin", "x", "Missing address.", "AddressEdit"},
        {"10.0.0.1", "", "admin", "x", "Missing port number.", "PortEdit"},
        {"10.0.0.1", "0", "admin", "x", "Port \"0\" is not a valid port number.", "PortEdit"},
        {"10.0.0.1", "53540", "", "x", "Missing login name.", "LoginNameEdit"},
        {"10.0.0.1", "53540", "admin", "", "Missing password.", "PasswordEdit"},
        {"", "", "", "", "Missing address.", "AddressEdit"},
        {"10.0.0.1", "1", "admin", "x", "", ""},
    };
    for (const AddRow& row : rows) {
        MessageBoxScript boxes;
        TQZAddServerDialog dialog;
        dialog.show();
        dialog.AddressEdit->setText(row.Address);
        // The port is typed into the spin box's inner line edit because setValue takes a number
        // and could not express the empty port of the second row.
        dialog.PortEdit->findChild<QLineEdit*>()->setText(row.Port);
        dialog.LoginNameEdit->setText(row.Login);
        dialog.PasswordEdit->setText(row.Password);
        QApplication::processEvents();
        const bool valid = dialog.Validate();
        EXPECT_EQ(valid, std::string(row.Error).empty()) << row.Error;
        // The checks below read Boxes[0] and expect a field to fix, which only a rejected row
        // provides.
        if (valid) continue;
        // Exactly one box means that validation stops at the first fault. It is an ASSERT because
        // the next line indexes the list.
        ASSERT_EQ(boxes.Boxes.size(), 1u) << row.Error;
        EXPECT_EQ(boxes.Boxes[0].Text, row.Error);
        // The dialog's own focusWidget() is asked because it names the focus child even if the
        // window system has not activated the window.
        const QWidget* focused = dialog.focusWidget();
        ASSERT_TRUE(focused) << row.Error;
        // A spin box's focus sits on its inner edit.
        const QString name = qobject_cast<QAbstractSpinBox*>(focused->parentWidget())
                                 ? focused->parentWidget()->objectName()
                                 : focused->objectName();
        EXPECT_EQ(name.toStdString(), row.Focus) << row.Error;
    }
}

// One case of the edit dialog. As with the add dialog, an empty Error stands for a valid input,
// but the field that gets the focus is not part of these cases.
struct EditRow {
    const char* Name;
    const char* Address;
    const char* Port;
    const char* ExternalAddress;
    const char* ExternalPort;
    const char* Error;
};

TEST(ServerDialogs, EditServerChecksTheExternalAddressOnlyAsAPair) {
    const std::vector<EditRow> rows{
        {"", "10.0.0.1", "53540", "", "0", "Missing name."},
        {"A", "", "53540", "", "0", "Missing address."},
        {"A", "10.0.0.1", "", "", "0", "Missing port number."},
        {"A", "10.0.0.1", "53540", "", "0", ""},
        {"A", "10.0.0.1", "53540", "", "", ""},
        {"A", "10.0.0.1", "53540", "", "8080", "Missing address."},
        {"A", "10.0.0.1", "53540", "203.0.113.5", "0", "Port \"0\" is not a valid port number."},
        {"A", "10.0.0.1", "53540", "203.0.113.5", "8080", ""},
    };
    for (const EditRow& row : rows) {
        MessageBoxScript boxes;
        TQZEditServerDialog dialog;
        dialog.show();
        dialog.DisplayNameEdit->setText(row.Name);
        dialog.InternalAddressEdit->setText(row.Address);
        dialog.InternalPortEdit->findChild<QLineEdit*>()->setText(row.Port);
        dialog.ExternalAddressEdit->setText(row.ExternalAddress);
        dialog.ExternalPortEdit->findChild<QLineEdit*>()->setText(row.ExternalPort);
        const bool valid = dialog.Validate();
        EXPECT_EQ(valid, std::string(row.Error).empty())
            << row.Name << "|" << row.ExternalPort << "|" << row.Error;
        if (!valid) {
            ASSERT_EQ(boxes.Boxes.size(), 1u);
            EXPECT_EQ(boxes.Boxes[0].Text, row.Error);
        } else {
            // A valid row must also stay silent, so a box shown alongside a true result would fail
            // here.
            EXPECT_TRUE(boxes.Boxes.empty());
        }
    }
}

// The domain page's use: the same dialog with the caption "Add Site" and its own procedure.
class AddSiteDialogTest : public SitePageFixture {};

TEST_F(AddSiteDialogTest, TheAddDialogTakesACaptionAndAProcedure) {
    ConnectAs();
    IQZDataPtr received;
    // The handler keeps the request for the checks after the dialog and answers with empty data,
    // which the dialog has to accept as success. If the call is never made, received stays null
    // and the ASSERT below stops the test.
    m_testSite->RegisterProcedure("SiteManager", "AddSubSite", [&](const IQZDataPtr& data) {
        received = data;
        return CreateQZData();
    });
    // This plays the operator and has to be registered before ShowAddServerDialog, since the
    // dialog is filled in and confirmed while it is up.
    WhenShown<TQZDialogForm>([](TQZDialogForm* shown) {
        // The cast holds because the class handed to ShowAddServerDialog below is
        // TQZAddServerDialog.
        auto* dialog = static_cast<TQZAddServerDialog*>(shown);
        EXPECT_EQ(dialog->windowTitle(), "Add Site");
        EXPECT_EQ(dialog->LoginNameEdit->text(), "supervisor");
        EXPECT_EQ(dialog->focusWidget(), dialog->AddressEdit);
        dialog->AddressEdit->setText("harbour.example");
        dialog->PasswordEdit->setText("s3cret");
        dialog->OKButton->click();
    });
    IQZDialogCommunicatorPtr communicator =
        ShowAddServerDialog(DialogFormClass<TQZAddServerDialog>("TQZAddServerDialog"), Manager(),
                            "AddSubSite", "Add Site", "supervisor");
    EXPECT_TRUE(communicator->GetModalOK());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetString("IP", ""), "harbour.example");
    // The callback leaves the port alone, so this is the dialog's preset value arriving as an
    // integer.
    EXPECT_EQ(received->GetInteger("TCPPort", 0), 53540);
    EXPECT_EQ(received->GetString("LoginName", ""), "supervisor");
    EXPECT_EQ(received->GetString("Password", ""), TQZRMD160::Hash("s3cret"));
    // The typed password is in no item of what was sent.
    for (int32_t i = 0; i < received->GetCount(); ++i) {
        // Only string items are searched. The digest is one of them and passes, because it does
        // not contain the typed text.
        if (received->GetDataTypeByIndex(i) == dtString) {
            EXPECT_EQ(received->GetStringByIndex(i).find("s3cret"), std::string::npos)
                << received->GetName(i);
        }
    }
    EXPECT_TRUE(m_boxes.Boxes.empty());
}

} // namespace

} // namespace QZServerDialogs_test
