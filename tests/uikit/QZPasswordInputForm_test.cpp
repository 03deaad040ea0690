/*
 * Drives the password dialog through its two entry functions: one asks for the old and the new
 * password, the other for a new password typed twice. Both block in a modal loop, so each test
 * first queues its key presses and clicks with WhenShown and then makes the call. The returned
 * texts and the recorded error boxes are checked after the call has ended.
 */
#include "uikit/QZPasswordInputForm.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZPasswordInputForm_test {
namespace {

// Runs Body on the dialog once it is shown modally.
void WhenShown(std::function<void(TQZPasswordInputForm*)> body) {
    // Queued before the dialog exists and run by its modal loop. The body is captured by copy
    // because WhenShown has returned by then.
    QTimer::singleShot(0, [body] {
        auto* form = qobject_cast<TQZPasswordInputForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        body(form);
    });
}

// Clears the field first, since an earlier attempt in the same dialog may have left text in it.
void Type(QLineEdit* edit, const char* text) {
    edit->clear();
    QTest::keyClicks(edit, text);
}

TEST(PasswordInputFormTest, ChangeReturnsBothTextsFromTheFullForm) {
    WhenShown([](TQZPasswordInputForm* form) {
        EXPECT_EQ(form->height(), TQZPasswordInputForm::kChangeHeight);
        EXPECT_EQ(form->Pages->currentWidget(), form->ComplexPasswordPage);
        EXPECT_EQ(form->focusWidget(), form->OldPasswordEdit);
        EXPECT_EQ(form->NewPasswordEdit->echoMode(), QLineEdit::Password);
        Type(form->OldPasswordEdit, "old");
        // The percent sign must come back unchanged in the returned password.
        Type(form->NewPasswordEdit, "N3w%s");
        Type(form->NewPasswordEditAgain, "N3w%s");
        SaveWidgetPng(form, "ChangePassword");
        form->OKButton->click();
    });
    std::string oldPassword, newPassword;
    EXPECT_TRUE(ExecuteChangePasswordInputDialog(oldPassword, newPassword, false));
    EXPECT_EQ(oldPassword, "old");
    EXPECT_EQ(newPassword, "N3w%s");

    WhenShown([](TQZPasswordInputForm* form) { form->CancelButton->click(); });
    EXPECT_FALSE(ExecuteChangePasswordInputDialog(oldPassword, newPassword, false));
}

TEST(PasswordInputFormTest, ConfirmChecksEmptyAndMismatchedFieldsAndStaysOpen) {
    MessageBoxScript script;
    WhenShown([&](TQZPasswordInputForm* form) {
        EXPECT_EQ(form->height(), TQZPasswordInputForm::kConfirmHeight);
        EXPECT_FALSE(form->OldPasswordEdit->isVisible());
        EXPECT_EQ(form->focusWidget(), form->NewPasswordEdit);
        SaveWidgetPng(form, "ConfirmPassword");
        // First attempt: both fields are empty, which gives the first "Missing password." box.
        form->OKButton->click();
        EXPECT_TRUE(form->isVisible()) << "missing password";
        Type(form->NewPasswordEdit, "Secret");
        // Second attempt: the repeat field is still empty, so the same message appears again and
        // the focus moves there.
        form->OKButton->click();
        EXPECT_EQ(form->focusWidget(), form->NewPasswordEditAgain);
        Type(form->NewPasswordEditAgain, "secret");
        // Third attempt: the texts differ in case alone, which counts as a mismatch and clears
        // both fields, so both are typed again below.
        form->OKButton->click();
        EXPECT_TRUE(form->isVisible()) << "a mismatch keeps the dialog open";
        EXPECT_TRUE(form->NewPasswordEdit->text().isEmpty());
        EXPECT_TRUE(form->NewPasswordEditAgain->text().isEmpty());
        Type(form->NewPasswordEdit, "Secret");
        Type(form->NewPasswordEditAgain, "Secret");
        form->OKButton->click();
    });
    std::string password;
    EXPECT_TRUE(ExecuteConfirmPasswordInputDialog(password, false));
    EXPECT_EQ(password, "Secret");
    ASSERT_EQ(script.Boxes.size(), 3u);
    EXPECT_EQ(script.Boxes[0].Text, "Missing password.");
    EXPECT_EQ(script.Boxes[1].Text, "Missing password.");
    EXPECT_EQ(script.Boxes[2].Text,
              "The password fields are not equal.\r\nFill in the password fields again.");

    script.Boxes.clear();
    WhenShown([](TQZPasswordInputForm* form) { form->OKButton->click(); });
    // The variable still holds "Secret" from the first run, so the empty result shows that it was
    // overwritten.
    EXPECT_TRUE(ExecuteConfirmPasswordInputDialog(password, true));
    EXPECT_EQ(password, "") << "AllowEmpty: two empty fields are a password";
    EXPECT_TRUE(script.Boxes.empty());
}

} // namespace

} // namespace QZPasswordInputForm_test
