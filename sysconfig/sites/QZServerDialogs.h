#pragma once
// The add-server and edit-server dialogs of the Servers page and the builders that run them through a dialog
// communicator. The add-server dialog also adds a site (the domain page gives it the caption "Add Site" and
// its own procedure). The typed password never leaves the dialog: only its RIPEMD-160 digest is sent.
#include <QSpinBox>

#include <string>

#include <QBoxLayout>

#include "uikit/QZDialogCommunicator.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

// "OK" and "Cancel" below a dialog's content, kept in its Footer, OKButton and CancelButton; OK closes the
// dialog only when its Validate passes.
template <typename TDialog> void AddValidatedDialogFooter(TDialog* dialog, QBoxLayout* layout) {
    const TQZDialogFooter footer = CreateDialogFooter(dialog, QStringLiteral("OK"), QStringLiteral("Cancel"));
    dialog->Footer = footer.Footer;
    dialog->OKButton = footer.OKButton;
    dialog->CancelButton = footer.CancelButton;
    layout->addWidget(dialog->Footer);
    dialog->OnCloseQuery = [dialog](TQZDialogForm* sender, bool& canClose) {
        if (sender->IsModalOK()) canClose = dialog->Validate();
    };
}

class QLabel;
class QLineEdit;
class QPushButton;

class TQZAddServerDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    explicit TQZAddServerDialog(QWidget* parent = nullptr);

    QLabel* HeaderImage = nullptr;
    QLineEdit* AddressEdit = nullptr;
    QSpinBox* PortEdit = nullptr;
    QLineEdit* LoginNameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // The OK checks, in order; the first failure is shown and focused.
    bool Validate();
};

class TQZEditServerDialog : public TQZDialogForm {
    Q_OBJECT
  public:
    explicit TQZEditServerDialog(QWidget* parent = nullptr);

    QLabel* HeaderImage = nullptr;
    QLineEdit* DisplayNameEdit = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QLineEdit* InternalAddressEdit = nullptr;
    QSpinBox* InternalPortEdit = nullptr;
    QLineEdit* ExternalAddressEdit = nullptr;
    QSpinBox* ExternalPortEdit = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // The OK checks, in order; the external address and port are checked only as a pair.
    bool Validate();

  protected:
    void showEvent(QShowEvent* event) override;
};

// The default port of a server.
inline constexpr int32_t kQZDefaultServerPort = 53540;

// Runs the add-server dialog (FormClass: TQZAddServerDialog or a descendant) with ProcName; Caption, when
// not empty, replaces the dialog's own. Returns the communicator (its GetModalOK tells whether OK ended it).
IQZDialogCommunicatorPtr ShowAddServerDialog(const TQZDialogFormClass& formClass,
                                             const IQZClientSiteComponentPtr& siteComponent,
                                             const std::string& procName, const std::string& caption,
                                             const std::string& loginName);
// Loads the server with "GetServer" and runs the edit dialog with "ModifyServer".
IQZDialogCommunicatorPtr ShowEditServerDialog(const TQZDialogFormClass& formClass, const TGUID& serverID,
                                              const IQZClientSiteComponentPtr& siteComponent);
