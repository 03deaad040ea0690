#pragma once
// The password entry dialog: change a password (old, new, new again) or set a new one with
// confirmation. The typed texts are handed back in plain text; hashing is the caller's business.
#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;

class TQZPasswordInputForm : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kChangeHeight = 256;
    static constexpr int kConfirmHeight = 212;

    explicit TQZPasswordInputForm(QWidget* parent = nullptr);

    QStackedWidget* Pages = nullptr;
    QWidget* SinglePasswordPage = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QWidget* ComplexPasswordPage = nullptr;
    QLabel* OldPasswordLabel = nullptr;
    QLineEdit* OldPasswordEdit = nullptr;
    QLineEdit* NewPasswordEdit = nullptr;
    QLineEdit* NewPasswordEditAgain = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    bool AllowEmpty = false;

    // The complex page only: both new fields filled (unless AllowEmpty) and equal; otherwise the dialog
    // stays open with the focus where the fix is needed.
    bool FormCloseQuery();
    void accept() override;
};

// Runs the dialog on the complex page; OK hands back the two texts.
bool ExecuteChangePasswordInputDialog(std::string& oldPassword, std::string& newPassword, bool allowEmpty);
// The same without the old password row; OK hands back the new password.
bool ExecuteConfirmPasswordInputDialog(std::string& newPassword, bool allowEmpty);
