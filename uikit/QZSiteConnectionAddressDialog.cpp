/*
 * Lets the operator enter or change one host and port, and builds the footer and header picture
 * that the connection list dialog uses too. Both entry points go through RunAddressDialog, which
 * fills the fields, runs the dialog modally and writes the caller's address only after OK. The
 * footer's OK button reaches the overridden accept, which closes the dialog only when
 * FormCloseQuery lets the input pass.
 */
#include "uikit/QZSiteConnectionAddressDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "comm/QZSiteConnectionDesc.h"
#include "foundation/QZDebugLog.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZInputValidators.h"
#include "video/QZClientOEMHandler.h"

// The returned pointers own nothing: the panel belongs to the dialog and the buttons to the panel.
// The caller still has to put the panel into its own layout.
TQZDialogFooter CreateDialogFooter(QDialog* dialog, const QString& okText, const QString& cancelText) {
    TQZDialogFooter footer;
    footer.Footer = new QWidget(dialog);
    footer.Footer->setObjectName(QStringLiteral("Footer"));
    auto* layout = new QHBoxLayout(footer.Footer);
    layout->addStretch(1);
    footer.OKButton = new QPushButton(okText, footer.Footer);
    footer.OKButton->setObjectName(QStringLiteral("OKButton"));
    footer.OKButton->setDefault(true);
    footer.CancelButton = new QPushButton(cancelText, footer.Footer);
    footer.CancelButton->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(footer.OKButton);
    layout->addWidget(footer.CancelButton);
    // accept is virtual, so the click runs the dialog's own override and with it the
    // FormCloseQuery check.
    QObject::connect(footer.OKButton, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(footer.CancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
    ApplyDialogBranding(footer.Footer);
    return footer;
}

QLabel* CreateDialogHeaderImage(QWidget* parent) {
    auto* image = new QLabel(parent);
    image->setObjectName(QStringLiteral("HeaderImage"));
    // Hidden first, so that no branding, an empty picture or an exception below leaves the label
    // hidden and the dialog usable.
    image->hide();
    try {
        if (const TQZClientOEMHandler* branding = QZClientOEMHandler()) {
            branding->AssignPicture(image, "CompanyHeader32");
            image->setVisible(!image->pixmap().isNull());
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return image;
}

TQZSiteConnectionAddressDialog::TQZSiteConnectionAddressDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SiteConnectionAddressDialog"));
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);
    auto* fields = new QFormLayout();
    AddressEdit = new QLineEdit(this);
    AddressEdit->setObjectName(QStringLiteral("AddressEdit"));
    PortEdit = new QSpinBox(this);
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    PortEdit->setRange(1, 65535);
    fields->addRow(QStringLiteral("&Address:"), AddressEdit);
    fields->addRow(QStringLiteral("&Port:"), PortEdit);
    layout->addLayout(fields);
    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("OK"), QStringLiteral("Cancel"));
    Footer = footer.Footer;
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(Footer);
}

TQZNetworkAddress TQZSiteConnectionAddressDialog::Address() const {
    return NetworkAddress(AddressEdit->text().trimmed().toStdString(), PortEdit->value());
}

// Stops at the first failure, so the validator sees only a non-empty host and a port that
// ValidPortEdit passed. Without a validator the address is accepted; the test also keeps an empty
// std::function from being called.
bool TQZSiteConnectionAddressDialog::FormCloseQuery() {
    if (AddressEdit->text().trimmed().isEmpty()) {
        ErrorAndFocusControl(AddressEdit, "Missing address.");
        return false;
    }
    if (!ValidPortEdit(PortEdit)) return false;
    return !Validator || Validator(Address());
}

void TQZSiteConnectionAddressDialog::accept() {
    if (FormCloseQuery()) QDialog::accept();
}

namespace {
bool RunAddressDialog(const QString& caption, TQZNetworkAddress& address,
                      const TQZAddressValidator& validator) {
    TQZSiteConnectionAddressDialog dialog;
    dialog.setWindowTitle(caption);
    dialog.Validator = validator;
    dialog.AddressEdit->setText(QString::fromStdString(address.IP));
    // The spin box clamps to its range of 1 to 65535, so a port of 0 handed in shows as 1.
    dialog.PortEdit->setValue(address.TCPPort);
    dialog.AddressEdit->setFocus();
    if (dialog.exec() != QDialog::Accepted) return false;
    address = dialog.Address();
    return true;
}
} // namespace

bool ExecuteAddAddress(TQZNetworkAddress& address, const TQZAddressValidator& validator) {
    // Edits a fresh local address, so the caller's one neither prefills the fields nor changes on
    // Cancel.
    TQZNetworkAddress edited = NetworkAddress("", kSiteConnectionDefaultTCPPort);
    if (!RunAddressDialog(QStringLiteral("Add new address"), edited, validator)) return false;
    address = edited;
    return true;
}

bool ExecuteModifyAddress(TQZNetworkAddress& address, const TQZAddressValidator& validator) {
    return RunAddressDialog(QStringLiteral("Modify address"), address, validator);
}

#include "moc_QZSiteConnectionAddressDialog.cpp"
