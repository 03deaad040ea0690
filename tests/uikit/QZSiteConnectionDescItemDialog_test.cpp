// The description editor and the address dialog: the stored password behind its placeholder, the close
// checks in their order, the duplicate-address check and the automatic-login switch.
#include "uikit/QZSiteConnectionDescItemDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "comm/QZConnection.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/WhenShown.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace QZSiteConnectionDescItemDialog_test {
namespace {

// Clears first because typed keys are added to the existing text. Key events reach the field as an
// operator's typing does, which setText would not imitate.
void Type(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
}

// The password is handed to Update as it is, so a caller that wants a stored password passes its
// digest, not the plain text.
IQZSiteConnectionDescPtr MakeDesc(const std::string& login, const std::string& password,
                                  TQZNetworkAddressArray addresses) {
    IQZDataPtr empty = CreateQZData();
    IQZSiteConnectionDescPtr desc = CreateSiteConnectionDesc(*empty);
    // The 4 and the 10 are the values the test below reads back from the retry count and wait
    // seconds fields.
    desc->Update("Harbour", "Main gate", true, 4, 10, addresses, login, password, true);
    return desc;
}

const QString kPlaceholder = QString::fromUtf8(kPasswordPlaceholder);

// Four runs of the editor work on one description, and each starts from what the run before it
// stored, so their order matters: digest kept, password replaced, login switched off, change
// cancelled.
TEST(SiteConnectionDescItemDialogTest, TheUntouchedPlaceholderKeepsTheStoredDigest) {
    const std::string digest = QZPasswordDigest("gate-7");
    IQZSiteConnectionDescPtr desc = MakeDesc("operator", digest, {NetworkAddress("10.0.0.1", 53540)});
    WhenShown<TQZSiteConnectionDescItemDialog>([](TQZSiteConnectionDescItemDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Edit Site Connection");
        EXPECT_EQ(dialog->focusWidget(), dialog->ConnectionNameEdit);
        EXPECT_TRUE(dialog->AutoLoginCheckBox->isChecked());
        EXPECT_EQ(dialog->PasswordEdit->text(), kPlaceholder);
        EXPECT_EQ(dialog->Password2Edit->text(), kPlaceholder);
        // The password has 6 characters and the placeholder 8, so the field does not show the
        // length of what is stored.
        EXPECT_EQ(dialog->PasswordEdit->text().size(), 8);
        EXPECT_EQ(dialog->RetryCountEdit->value(), 4);
        EXPECT_EQ(dialog->WaitSecondsEdit->value(), 10);
        // Another field is changed while both password fields keep the placeholder. OK must then
        // store the new description but leave the digest alone, not store a digest of the
        // placeholder.
        Type(dialog->DescriptionEdit, "North gate");
        SaveWidgetPng(dialog, "SiteConnectionDescItemDialog");
        dialog->OKButton->click();
    });
    ASSERT_TRUE(ExecuteSiteConnectionDescItemDialog(desc, 1));
    std::string password, description;
    desc->GetPassword(password);
    desc->GetDescription(description);
    EXPECT_EQ(password, digest);
    EXPECT_EQ(description, "North gate");

    WhenShown<TQZSiteConnectionDescItemDialog>([](TQZSiteConnectionDescItemDialog* dialog) {
        Type(dialog->PasswordEdit, "new secret");
        Type(dialog->Password2Edit, "new secret");
        dialog->OKButton->click();
    });
    ASSERT_TRUE(ExecuteSiteConnectionDescItemDialog(desc, 1));
    desc->GetPassword(password);
    EXPECT_EQ(password, QZPasswordDigest("new secret")) << "a typed password is stored as its digest";

    WhenShown<TQZSiteConnectionDescItemDialog>([](TQZSiteConnectionDescItemDialog* dialog) {
        // The box starts checked, so one click switches the automatic login off, which empties the
        // login name and disables the fields.
        dialog->AutoLoginCheckBox->click();
        EXPECT_TRUE(dialog->LoginNameEdit->text().isEmpty());
        EXPECT_FALSE(dialog->LoginNameEdit->isEnabled());
        EXPECT_FALSE(dialog->Password2Edit->isEnabled());
        dialog->OKButton->click();
    });
    ASSERT_TRUE(ExecuteSiteConnectionDescItemDialog(desc, 1));
    std::string login;
    desc->GetLoginName(login);
    // The variable still holds the digest from the run before, so the empty value expected below
    // must come from this call.
    desc->GetPassword(password);
    EXPECT_EQ(login, "");
    EXPECT_EQ(password, "");

    WhenShown<TQZSiteConnectionDescItemDialog>([](TQZSiteConnectionDescItemDialog* dialog) {
        EXPECT_FALSE(dialog->AutoLoginCheckBox->isChecked());
        EXPECT_TRUE(dialog->PasswordEdit->text().isEmpty()) << "no placeholder without a stored login";
        Type(dialog->ConnectionNameEdit, "Changed");
        dialog->CancelButton->click();
    });
    // Cancel is reported as false, and the name typed in the editor must not have reached the
    // description.
    EXPECT_FALSE(ExecuteSiteConnectionDescItemDialog(desc, 1));
    std::string name;
    desc->GetName(name);
    EXPECT_EQ(name, "Harbour") << "Cancel changes nothing";
}

// One editor stays open through five refused OK presses and closes on the sixth. Each step repairs
// what the last message named, so the list of messages shows the order of the checks.
TEST(SiteConnectionDescItemDialogTest, CloseChecksRunInOrderAndKeepTheDialogOpen) {
    MessageBoxScript boxes;
    IQZDataPtr empty = CreateQZData();
    IQZSiteConnectionDescPtr desc = CreateSiteConnectionDesc(*empty);
    WhenShown<TQZSiteConnectionDescItemDialog>([](TQZSiteConnectionDescItemDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Add Site Connection");
        EXPECT_FALSE(dialog->AutoLoginCheckBox->isChecked());
        // Name and address are both missing here, yet one message appears: the first failed check
        // ends the attempt.
        dialog->OKButton->click();
        Type(dialog->ConnectionNameEdit, "Depot");
        dialog->AutoLoginCheckBox->click();
        Type(dialog->LoginNameEdit, "admin");
        // The login name is there but the password is not, so the message is about the password
        // and the focus moves to its field.
        dialog->OKButton->click();
        EXPECT_EQ(dialog->focusWidget(), dialog->PasswordEdit);
        // Turns the case around: a password without a login name. The second password field is
        // still empty, so this also shows that the missing login name is reported before the
        // unequal passwords.
        dialog->LoginNameEdit->clear();
        Type(dialog->PasswordEdit, "one");
        dialog->OKButton->click();
        Type(dialog->LoginNameEdit, "admin");
        Type(dialog->Password2Edit, "two");
        dialog->OKButton->click();
        EXPECT_TRUE(dialog->PasswordEdit->text().isEmpty()) << "mismatched passwords are cleared";
        // Both fields are typed again after the mismatch. Everything but the address list is now
        // in order, so the next OK reaches the last check.
        Type(dialog->PasswordEdit, "one");
        Type(dialog->Password2Edit, "one");
        dialog->OKButton->click();
        EXPECT_TRUE(dialog->isVisible());
        // Adds the address without the address dialog, so the sixth OK has nothing left to refuse.
        dialog->AddAddress(NetworkAddress("depot.example", 53540));
        dialog->OKButton->click();
    });
    ASSERT_TRUE(ExecuteSiteConnectionDescItemDialog(desc, 0));
    std::vector<std::string> texts;
    for (const auto& box : boxes.Boxes)
        texts.push_back(box.Text);
    // Five boxes for six presses: the accepted one adds none.
    EXPECT_EQ(texts, (std::vector<std::string>{"Missing name.", "Missing password.", "Missing login name.",
                                               "The password fields are not equal.\r\nFill in the password "
                                               "fields again.",
                                               "You have to add at least one connection."}));
    std::string password;
    desc->GetPassword(password);
    EXPECT_EQ(password, QZPasswordDigest("one"));
    std::string text;
    desc->GetAddressesText(text);
    EXPECT_EQ(text, "depot.example:53540");
}

TEST(SiteConnectionDescItemDialogTest,
     AddressesEqualButForCaseAreRefusedAndTheModifiedOneIsNotComparedWithItself) {
    MessageBoxScript boxes;
    // The editor is shown without a modal run, so its actions can be called from here and return
    // when the address dialog closes.
    TQZSiteConnectionDescItemDialog dialog;
    dialog.show();
    dialog.AddAddress(NetworkAddress("Server-A", 53540));
    dialog.AddAddress(NetworkAddress("server-b", 53540));

    // Add: the same host in other letters is refused, then a new port is accepted.
    WhenShown<TQZSiteConnectionAddressDialog>([](TQZSiteConnectionAddressDialog* address) {
        EXPECT_EQ(address->windowTitle(), "Add new address");
        EXPECT_EQ(address->PortEdit->value(), 53540);
        // The address is still empty, so this is refused with the first message and the dialog
        // stays open for the next steps.
        address->OKButton->click();
        Type(address->AddressEdit, "server-a");
        SaveWidgetPng(address, "SiteConnectionAddressDialog");
        address->OKButton->click();
        EXPECT_TRUE(address->isVisible());
        // The host still matches Server-A, but 53541 is not 53540: host and port together decide
        // what counts as a duplicate.
        address->PortEdit->setValue(53541);
        address->OKButton->click();
    });
    dialog.AddActionExecute();
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Missing address.");
    EXPECT_EQ(boxes.Boxes[1].Text, "Address already exists (server-a:53540).");
    ASSERT_EQ(dialog.Addresses().size(), 3u);
    // The order is now Server-A:53540, server-a:53541, server-b:53540, so the new entry stands
    // between the two older ones.
    EXPECT_EQ(NetworkAddressToString(dialog.Addresses()[1]), "server-a:53541") << "sorted by address";

    // Modify: unchanged is accepted; becoming another entry is refused.
    PVirtualNode first = dialog.AddressesVST->GetFirst();
    dialog.AddressesVST->clearSelection();
    // The first row is Server-A:53540. It stays selected for both Modify runs and for the Delete
    // key at the end.
    ShowAndSelectNode(dialog.AddressesVST, first);
    WhenShown<TQZSiteConnectionAddressDialog>([](TQZSiteConnectionAddressDialog* address) {
        EXPECT_EQ(address->windowTitle(), "Modify address");
        EXPECT_EQ(address->AddressEdit->text(), "Server-A");
        address->OKButton->click();
    });
    dialog.ModifyActionExecute();
    // Still the two boxes from adding, so accepting the unchanged address raised no message.
    EXPECT_EQ(boxes.Boxes.size(), 2u) << "the entry being modified is not compared with itself";
    WhenShown<TQZSiteConnectionAddressDialog>([](TQZSiteConnectionAddressDialog* address) {
        // The port stays at 53540, so this equals server-b:53540 but for case and is refused.
        // Cancel then leaves the entry as it was.
        Type(address->AddressEdit, "SERVER-B");
        address->OKButton->click();
        EXPECT_TRUE(address->isVisible());
        address->CancelButton->click();
    });
    dialog.ModifyActionExecute();
    ASSERT_EQ(boxes.Boxes.size(), 3u);
    // The message quotes the address as typed, not as the existing entry spells it.
    EXPECT_EQ(boxes.Boxes[2].Text, "Address already exists (SERVER-B:53540).");

    // The Delete key deletes the selected address.
    dialog.AddressesVST->setFocus();
    // The cancelled change left three addresses, so removing the selected one leaves two.
    QTest::keyClick(dialog.AddressesVST, Qt::Key_Delete);
    EXPECT_EQ(dialog.Addresses().size(), 2u);
}

} // namespace

} // namespace QZSiteConnectionDescItemDialog_test
