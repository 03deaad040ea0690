/*
 * Builds a modal password dialog with two stacked pages and checks the new password before it lets
 * OK close the window. The constructor leaves the single-password page in front; the two Execute
 * functions switch to the complex page, set AllowEmpty and the height, and then run the form. OK
 * goes through accept, which asks FormCloseQuery first, while Cancel goes straight to reject
 * without a check. The typed texts are copied out only after acceptance, so the caller's strings
 * stay unchanged on Cancel.
 */
#include "uikit/QZPasswordInputForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>

#include "uikit/QZFrameServices.h"
#include "uikit/QZInputValidators.h"

namespace {
QLineEdit* PasswordField(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

int RunForm(TQZPasswordInputForm& form) {
    return form.exec();
}
} // namespace

TQZPasswordInputForm::TQZPasswordInputForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Enter Password"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Pages = new QStackedWidget(this);
    layout->addWidget(Pages, 1);

    SinglePasswordPage = new QWidget(Pages);
    auto* single = new QFormLayout(SinglePasswordPage);
    PasswordEdit = PasswordField(SinglePasswordPage);
    single->addRow(QStringLiteral("Enter &password:"), PasswordEdit);
    Pages->addWidget(SinglePasswordPage);

    ComplexPasswordPage = new QWidget(Pages);
    auto* complex = new QFormLayout(ComplexPasswordPage);
    OldPasswordEdit = PasswordField(ComplexPasswordPage);
    NewPasswordEdit = PasswordField(ComplexPasswordPage);
    NewPasswordEditAgain = PasswordField(ComplexPasswordPage);
    OldPasswordLabel = new QLabel(QStringLiteral("Enter old &password:"), ComplexPasswordPage);
    // A label built by hand needs its buddy set for Alt+P to reach the field; addRow with a string
    // does that itself. The label is kept as a member so that the confirm dialog can hide it.
    OldPasswordLabel->setBuddy(OldPasswordEdit);
    complex->addRow(OldPasswordLabel, OldPasswordEdit);
    complex->addRow(QStringLiteral("Enter &new password:"), NewPasswordEdit);
    complex->addRow(QStringLiteral("Enter new password &again:"), NewPasswordEditAgain);
    Pages->addWidget(ComplexPasswordPage);
    Pages->setCurrentWidget(SinglePasswordPage);

    Footer = new QWidget(this);
    Footer->setObjectName(QStringLiteral("Footer"));
    auto* footer = new QHBoxLayout(Footer);
    footer->addStretch(1);
    OKButton = new QPushButton(QStringLiteral("OK"), Footer);
    OKButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), Footer);
    footer->addWidget(OKButton);
    footer->addWidget(CancelButton);
    layout->addWidget(Footer);
    connect(OKButton, &QPushButton::clicked, this, &TQZPasswordInputForm::accept);
    connect(CancelButton, &QPushButton::clicked, this, &TQZPasswordInputForm::reject);
    ApplyDialogBranding(Footer);
}

bool TQZPasswordInputForm::FormCloseQuery() {
    if (Pages->currentWidget() != ComplexPasswordPage) return true;
    // Emptiness is tested before equality, so "abc" with an empty repeat reports a missing
    // password and keeps "abc". With AllowEmpty the same input fails as unequal and clears both
    // fields, while two empty fields pass. The old password is not checked here.
    if (!AllowEmpty) {
        if (!ValidEdit(NewPasswordEdit, "Missing password.")) return false;
        if (!ValidEdit(NewPasswordEditAgain, "Missing password.")) return false;
    }
    return ValidVerifiedPasswords(NewPasswordEdit, NewPasswordEditAgain);
}

void TQZPasswordInputForm::accept() {
    if (FormCloseQuery()) QDialog::accept();
}

bool ExecuteChangePasswordInputDialog(std::string& oldPassword, std::string& newPassword, bool allowEmpty) {
    TQZPasswordInputForm form;
    form.AllowEmpty = allowEmpty;
    form.Pages->setCurrentWidget(form.ComplexPasswordPage);
    form.setFixedHeight(TQZPasswordInputForm::kChangeHeight);
    // Set before the form is shown; Qt gives the focus to this field once the window becomes
    // active.
    form.OldPasswordEdit->setFocus();
    if (RunForm(form) != QDialog::Accepted) return false;
    oldPassword = form.OldPasswordEdit->text().toStdString();
    newPassword = form.NewPasswordEdit->text().toStdString();
    return true;
}

bool ExecuteConfirmPasswordInputDialog(std::string& newPassword, bool allowEmpty) {
    TQZPasswordInputForm form;
    form.AllowEmpty = allowEmpty;
    form.Pages->setCurrentWidget(form.ComplexPasswordPage);
    form.setFixedHeight(TQZPasswordInputForm::kConfirmHeight);
    // The old-password row goes; the two new-password rows move up into its place.
    form.OldPasswordLabel->hide();
    form.OldPasswordEdit->hide();
    // Row 0 is the old-password row because the constructor adds it first; a row inserted above it
    // would be hidden instead.
    if (auto* rows = qobject_cast<QFormLayout*>(form.ComplexPasswordPage->layout()))
        rows->setRowVisible(0, false);
    form.NewPasswordEdit->setFocus();
    if (RunForm(form) != QDialog::Accepted) return false;
    newPassword = form.NewPasswordEdit->text().toStdString();
    return true;
}

#include "moc_QZPasswordInputForm.cpp"
