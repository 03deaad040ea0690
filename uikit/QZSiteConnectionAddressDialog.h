#pragma once
// The editor of one server address of a connection description (host and TCP port), and the pieces the
// connection dialogs share: the branded footer with its two buttons and the header picture, and the
// placeholder that stands for a stored password.
#include <QDialog>

#include <functional>
#include <string>

#include "foundation/QZNetworkAddress.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Eight bullets: shown in a password field for a stored password, which itself is never shown or kept.
inline constexpr const char* kPasswordPlaceholder =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// The footer of a connection dialog: a panel with the OK (default) and Cancel buttons, wired to accept and
// reject, branded like every dialog of the system (the "Footer" colour only when the branding names one).
struct TQZDialogFooter {
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};
TQZDialogFooter CreateDialogFooter(QDialog* dialog, const QString& okText, const QString& cancelText);
// The branding's header picture ("CompanyHeader32"); the label stays hidden without one.
QLabel* CreateDialogHeaderImage(QWidget* parent);

// Asked when OK is pressed; false refuses the address (the validator shows why).
using TQZAddressValidator = std::function<bool(const TQZNetworkAddress& address)>;

class TQZSiteConnectionAddressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TQZSiteConnectionAddressDialog(QWidget* parent = nullptr);

    QLabel* HeaderImage = nullptr;
    QLineEdit* AddressEdit = nullptr;
    QSpinBox* PortEdit = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    TQZAddressValidator Validator;

    // The address as edited (the host without surrounding blanks).
    TQZNetworkAddress Address() const;
    // In order: an address ("Missing address."), a valid port, then the validator.
    bool FormCloseQuery();
    void accept() override;
};

// "Add new address": port 53540, no host. OK hands back the address.
bool ExecuteAddAddress(TQZNetworkAddress& address, const TQZAddressValidator& validator);
// "Modify address": the fields start from Address; OK hands back the edited one.
bool ExecuteModifyAddress(TQZNetworkAddress& address, const TQZAddressValidator& validator);
