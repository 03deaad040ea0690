// The login dialog: the fields follow the chosen description (stored login or not), a connection that is no
// longer stored gives way to the first one, the close checks, and what OK hands back.
#include "uikit/QZSiteConnectionLoginDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "comm/QZConnection.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/TestSiteConnectionDescs.h"
#include "tests/uikit/WhenShown.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZSiteConnectionDescDialog.h"

namespace QZSiteConnectionLoginDialog_test {
namespace {

// gtest builds a new fixture object for each test, so every test starts with an empty manager. The
// dialogs are given its address; those declared in a test body are destroyed before the manager,
// which is a member of the fixture.
class SiteConnectionLoginDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The shown flags live outside the fixture and would carry over from one test to the next,
        // so they are reset before each test.
        ResetSiteConnectionDialogFlags();
        SiteConnectionLoginShown() = true; // the first-show behaviour has a test of its own
    }
    // Every description gets the same address, so tests differ only in name, login and password.
    // Names should stay unique within a test, because the combo entries are looked up by name.
    IQZSiteConnectionDescPtr Add(const std::string& name, const std::string& login,
                                 const std::string& password) {
        return AddTestDesc(m_manager, name, {NetworkAddress("127.0.0.1", 53540)}, login, password);
    }
    TQZConnectionManager m_manager{nullptr};
};

TEST_F(SiteConnectionLoginDialogTest, TheLoginFieldsFollowTheChosenConnection) {
    // A password is stored as its digest; the plain text "gate" appears nowhere in the
    // description.
    const std::string stored = QZPasswordDigest("gate");
    auto open = Add("Open site", "", "");
    auto autoLogin = Add("Auto site", "operator", stored);
    auto nameOnly = Add("Name only", "admin", "");
    TQZSiteConnectionLoginDialog dialog(&m_manager);
    dialog.show();
    dialog.FillCombo();

    struct Row {
        IQZSiteConnectionDescPtr Desc;
        bool Enabled;
        const char* Login;
        bool Placeholder;
    };
    // The fields lock only when name and password are both stored. "Auto site" has "operator" and
    // a digest, so it is disabled and shows the placeholder; the other two lack a password and
    // stay open for typing.
    const Row rows[] = {
        {open, true, "", false},
        {autoLogin, false, "operator", true},
        {nameOnly, true, "admin", false}, // a name stored without a password: the password is asked for
    };
    for (const Row& row : rows) {
        std::string name;
        row.Desc->GetName(name);
        // The combo is sorted by name, so the entry is found by its text and not by the order of
        // adding. A name that is missing would give index -1, and the id check below would fail.
        dialog.ConnectionCombo->setCurrentIndex(
            dialog.ConnectionCombo->findText(QString::fromStdString(name)));
        EXPECT_EQ(dialog.CurrentConnection(), IDOf(row.Desc)) << name;
        EXPECT_EQ(dialog.LoginNameEdit->isEnabled(), row.Enabled) << name;
        EXPECT_EQ(dialog.PasswordEdit->isEnabled(), row.Enabled) << name;
        EXPECT_EQ(dialog.LoginNameLabel->isEnabled(), row.Enabled) << name;
        EXPECT_EQ(dialog.LoginNameEdit->text().toStdString(), row.Login) << name;
        // The placeholder stands in for a stored password, so the digest itself is not put in the
        // field. Comparing two booleans checks both that it is there for "Auto site" and that it
        // is absent for the others.
        EXPECT_EQ(dialog.PasswordEdit->text() == QString::fromUtf8(kPasswordPlaceholder), row.Placeholder)
            << name;
    }
    // Index -1 means no choice: the id becomes GUID_NULL, and the name field is emptied and
    // disabled, not left with the values of the last row.
    dialog.ConnectionCombo->setCurrentIndex(-1);
    EXPECT_EQ(dialog.CurrentConnection(), GUID_NULL);
    EXPECT_FALSE(dialog.LoginNameEdit->isEnabled());
    EXPECT_TRUE(dialog.LoginNameEdit->text().isEmpty());
    EXPECT_EQ(dialog.ConnectionCombo->itemText(0), "Auto site") << "sorted by name";
}

TEST_F(SiteConnectionLoginDialogTest, TheDialogHasAFixedSizeThatFollowsItsRows) {
    // Minimum and maximum alike: the window manager draws no resize handle under the footer.
    Add("Open site", "", "");
    TQZSiteConnectionLoginDialog dialog(&m_manager);
    dialog.show();
    dialog.FillCombo();
    // Sizes are settled only once the window is laid out and on screen, so the test stops here if
    // that does not happen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.size(), dialog.maximumSize());
    EXPECT_GE(dialog.height(), dialog.Footer->geometry().bottom());
    // A row hidden later takes its height with it.
    const int before = dialog.height();
    // The edit and its label share one row, so both are hidden to free its height.
    dialog.PasswordEdit->hide();
    dialog.PasswordLabel->hide();
    // Qt lays out again from its event loop, not inside hide(), so the new height has to be waited
    // for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.height() < before; }));
    // The limits must have moved together with the height; a maximum left at the old value would
    // make the dialog resizable again.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
}

TEST_F(SiteConnectionLoginDialogTest, OKHandsBackTheTypedDigestOrTheStoredOne) {
    const std::string stored = QZPasswordDigest("gate");
    auto open = Add("Open site", "", "");
    auto autoLogin = Add("Auto site", "operator", stored);

    TGUID id = IDOf(open);
    // All three arguments go in and come back out. The stale digest is there to show that OK
    // replaces it with the digest of what was typed.
    std::string login = "admin", digest = "left over";
    // The callback is registered first because the call below does not return until the dialog is
    // closed; the clicks have to come from inside its event loop.
    WhenShown<TQZSiteConnectionLoginDialog>([](TQZSiteConnectionLoginDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Login");
        EXPECT_EQ(dialog->LoginNameEdit->text(), "admin");
        EXPECT_EQ(dialog->focusWidget(), dialog->PasswordEdit) << "a login name is given";
        QTest::keyClicks(dialog->PasswordEdit, "s3cret");
        SaveWidgetPng(dialog, "SiteConnectionLoginDialog");
        dialog->OKButton->click();
    });
    ASSERT_TRUE(ExecuteSiteConnectionLoginDialog(id, login, digest, &m_manager));
    EXPECT_EQ(id, IDOf(open));
    EXPECT_EQ(login, "admin");
    EXPECT_EQ(digest, QZPasswordDigest("s3cret"));

    // A connection that is no longer stored: the first entry takes its place with its stored login.
    id = CreateNewGUID();
    // Only the login is cleared. The digest still holds the one for "s3cret", so finding the
    // stored digest at the end proves that it was replaced.
    login.clear();
    WhenShown<TQZSiteConnectionLoginDialog>([](TQZSiteConnectionLoginDialog* dialog) {
        EXPECT_EQ(dialog->ConnectionCombo->currentText(), "Auto site");
        EXPECT_FALSE(dialog->PasswordEdit->isEnabled());
        dialog->OKButton->click();
    });
    ASSERT_TRUE(ExecuteSiteConnectionLoginDialog(id, login, digest, &m_manager));
    EXPECT_EQ(id, IDOf(autoLogin));
    EXPECT_EQ(login, "operator");
    // The stored digest comes back unchanged, not a digest of the placeholder text that stood in
    // the password field.
    EXPECT_EQ(digest, stored);

    WhenShown<TQZSiteConnectionLoginDialog>(
        [](TQZSiteConnectionLoginDialog* dialog) { dialog->CancelButton->click(); });
    EXPECT_FALSE(ExecuteSiteConnectionLoginDialog(id, login, digest, &m_manager));
}

TEST_F(SiteConnectionLoginDialogTest, CloseChecksInOrder) {
    // It has to exist before the first close check, since it collects the message boxes in Boxes
    // for the comparison at the end.
    MessageBoxScript boxes;
    TQZSiteConnectionLoginDialog dialog(&m_manager);
    dialog.show();
    dialog.FillCombo();
    EXPECT_FALSE(dialog.FormCloseQuery());
    Add("Open site", "", "");
    // The combo is filled again so that the new description is chosen; the next refusal is then
    // about the login name and no longer about the connection.
    dialog.FillCombo();
    EXPECT_FALSE(dialog.FormCloseQuery());
    dialog.LoginNameEdit->setText("admin");
    EXPECT_FALSE(dialog.FormCloseQuery());
    // A refusal for the password also moves the focus to the field that needs input.
    EXPECT_EQ(dialog.focusWidget(), dialog.PasswordEdit);
    dialog.PasswordEdit->setText("x");
    EXPECT_TRUE(dialog.FormCloseQuery());
    std::vector<std::string> texts;
    for (const auto& box : boxes.Boxes)
        texts.push_back(box.Text);
    // Four close checks leave three texts: one box for each refusal, the first failing check
    // alone, and none for the check that passes.
    EXPECT_EQ(texts, (std::vector<std::string>{"You have to select a connection.", "Missing login name.",
                                               "Missing password."}));
}

TEST_F(SiteConnectionLoginDialogTest, TheFirstShowWithoutConnectionsOpensTheList) {
    // Takes back what SetUp set, so that the login dialog counts as not shown yet.
    ResetSiteConnectionDialogFlags();
    SiteConnectionListShown() = true; // the list's own first show would go on to the editor
    // Set inside the callback and checked at the end; otherwise the expectations in there could be
    // skipped without notice if the list never opened.
    bool listShown = false;
    // The list opens from the login dialog's event loop: close it, then the login dialog.
    WhenShown<TQZSiteConnectionDescDialog>([&](TQZSiteConnectionDescDialog* list) {
        listShown = true;
        EXPECT_EQ(list->windowTitle(), "Select connection");
        TQZSiteConnectionLoginDialog* login = nullptr;
        // The login dialog is created inside the call under test, so the only way to reach it is
        // through the application's top-level windows.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<TQZSiteConnectionLoginDialog*>(widget)) login = found;
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(login->ConnectionCombo->count(), 0);
        EXPECT_FALSE(login->LoginNameEdit->isEnabled());
        list->CloseButton->click();
        // Cancel is put off to a later pass of the event loop, so that this callback and the
        // closing of the list finish first.
        QTimer::singleShot(0, [login] { login->CancelButton->click(); });
    });
    TGUID id;
    std::string login, digest;
    EXPECT_FALSE(ExecuteSiteConnectionLoginDialog(id, login, digest, &m_manager));
    EXPECT_TRUE(listShown);
}

} // namespace

} // namespace QZSiteConnectionLoginDialog_test
