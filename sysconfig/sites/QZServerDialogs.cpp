/*
 * Builds the forms for adding and for editing a server and runs them against server procedures.
 * Each constructor puts its fields into a shared layout, and each form's Validate decides whether
 * OK may close it. The two Show functions bind the fields to named request values through a dialog
 * communicator, which then executes the procedure. Adding starts from preset values, while editing
 * sets a key and loads the stored server before it executes. Both functions return the
 * communicator without looking at how the dialog ended, so that question is left to the caller.
 */
#include "sysconfig/sites/QZServerDialogs.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "foundation/QZCrypto.h"
#include "uikit/QZInputValidators.h"
#include "uikit/QZPageControls.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {

// The minimum decides whether 0 can stand in the field: a spin box clamps to its range, so with a
// minimum of 1 a loaded 0 would show as 1. The add dialog passes 1, the edit dialog 0. The upper
// bound is the highest TCP port.
QSpinBox* NewPortEdit(QWidget* parent, const char* name, int minimum) {
    auto* edit = new QSpinBox(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setRange(minimum, 65535);
    return edit;
}

// An external port left empty or at 0 counts as no external port.
bool PortTextIsZero(QSpinBox* edit) {
    // Reads the text and not value(), because a spin box whose text has been deleted can still
    // report its previous number.
    const QString text = edit->text().trimmed();
    return text.isEmpty() || text == QStringLiteral("0");
}

// The frame both server dialogs share: the header image, the fields that addFields puts into the form
// layout, and OK and Cancel below them; OK closes the dialog only when its Validate passes.
template <typename TDialog, typename TAddFields>
void LayOutServerDialog(TDialog* dialog, TAddFields addFields) {
    auto* layout = new QVBoxLayout(dialog);
    dialog->HeaderImage = CreateDialogHeaderImage(dialog);
    layout->addWidget(dialog->HeaderImage);
    auto* fields = new QFormLayout();
    // The callback creates the dialog's edits while the form layout is still being built, so the
    // header comes first, then the fields, then the footer.
    addFields(fields);
    layout->addLayout(fields);
    AddValidatedDialogFooter(dialog, layout);
}

} // namespace

TQZAddServerDialog::TQZAddServerDialog(QWidget* parent) : TQZDialogForm(parent) {
    setObjectName(QStringLiteral("AddServerDialog"));
    setWindowTitle(QStringLiteral("Add Server"));
    LayOutServerDialog(this, [this](QFormLayout* fields) {
        AddressEdit = NewNamedEdit(this, "AddressEdit");
        PortEdit = NewPortEdit(this, "PortEdit", 1);
        LoginNameEdit = NewNamedEdit(this, "LoginNameEdit");
        PasswordEdit = NewNamedEdit(this, "PasswordEdit");
        PasswordEdit->setEchoMode(QLineEdit::Password);
        fields->addRow(QStringLiteral("&Address:"), AddressEdit);
        fields->addRow(QStringLiteral("&Port:"), PortEdit);
        fields->addRow(QStringLiteral("&Login name:"), LoginNameEdit);
        // The mnemonic is on the w because Alt+P already belongs to the port row; addRow makes
        // each field the buddy of its label.
        fields->addRow(QStringLiteral("Pass&word:"), PasswordEdit);
    });
}

// The && chain stops at the first failing field, so the user gets one message at a time, in the
// order of the rows on the form.
bool TQZAddServerDialog::Validate() {
    return ValidEdit(AddressEdit, "Missing address.") && ValidPortEdit(PortEdit) &&
           ValidEdit(LoginNameEdit, "Missing login name.") && ValidEdit(PasswordEdit, "Missing password.");
}

TQZEditServerDialog::TQZEditServerDialog(QWidget* parent) : TQZDialogForm(parent) {
    setObjectName(QStringLiteral("EditServerDialog"));
    setWindowTitle(QStringLiteral("Modify Server Settings"));
    LayOutServerDialog(this, [this](QFormLayout* fields) {
        DisplayNameEdit = NewNamedEdit(this, "DisplayNameEdit");
        DescriptionEdit = NewNamedEdit(this, "DescriptionEdit");
        InternalAddressEdit = NewNamedEdit(this, "InternalAddressEdit");
        InternalPortEdit = NewPortEdit(this, "InternalPortEdit", 0);
        ExternalAddressEdit = NewNamedEdit(this, "ExternalAddressEdit");
        ExternalPortEdit = NewPortEdit(this, "ExternalPortEdit", 0);
        fields->addRow(QStringLiteral("&Name:"), DisplayNameEdit);
        fields->addRow(QStringLiteral("&Description:"), DescriptionEdit);
        fields->addRow(QStringLiteral("&Address:"), InternalAddressEdit);
        fields->addRow(QStringLiteral("&Port:"), InternalPortEdit);
        fields->addRow(QStringLiteral("&External address:"), ExternalAddressEdit);
        fields->addRow(QStringLiteral("E&xternal port:"), ExternalPortEdit);
    });
}

// Name, internal address and internal port are required, so they are checked before the optional
// external pair.
bool TQZEditServerDialog::Validate() {
    if (!ValidEdit(DisplayNameEdit, "Missing name.") || !ValidEdit(InternalAddressEdit, "Missing address.") ||
        !ValidPortEdit(InternalPortEdit))
        return false;
    // An empty external address with port 0 passes as no external access. An empty address with
    // port 8080 goes on to the next line and fails with "Missing address."; an address with port 0
    // gets as far as the port check.
    if (ExternalAddressEdit->text().isEmpty() && PortTextIsZero(ExternalPortEdit)) return true;
    return ValidEdit(ExternalAddressEdit, "Missing address.") && ValidPortEdit(ExternalPortEdit);
}

// Puts the cursor into the name each time the dialog is shown, after the base class has handled
// the event.
void TQZEditServerDialog::showEvent(QShowEvent* event) {
    TQZDialogForm::showEvent(event);
    DisplayNameEdit->setFocus();
}

IQZDialogCommunicatorPtr ShowAddServerDialog(const TQZDialogFormClass& formClass,
                                             const IQZClientSiteComponentPtr& siteComponent,
                                             const std::string& procName, const std::string& caption,
                                             const std::string& loginName) {
    IQZDialogCommunicatorPtr communicator = CreateQZDialogCommunicator(formClass, siteComponent);
    auto* form = qobject_cast<TQZAddServerDialog*>(communicator->GetForm());
    // A form class that is not TQZAddServerDialog or a descendant gives null here, and the
    // function throws before any field is touched.
    if (!form) throw EQZDialogCommunicator("Invalid class typecast");
    // An empty caption keeps the "Add Server" title from the constructor.
    if (!caption.empty()) form->setWindowTitle(QString::fromStdString(caption));
    form->PortEdit->setValue(kQZDefaultServerPort);
    form->LoginNameEdit->setText(QString::fromStdString(loginName));
    form->AddressEdit->setFocus();
    communicator->AddControl(form->AddressEdit, "IP");
    communicator->AddTypedControl(form->PortEdit, "TCPPort", kDCValueInteger);
    communicator->AddControl(form->LoginNameEdit, "LoginName");
    // The password is not bound with AddControl like the other fields; the handler below writes it
    // into the request itself. The QPointer becomes null if the edit is destroyed, so the handler
    // never follows a dangling pointer.
    QPointer<QLineEdit> passwordEdit = form->PasswordEdit;
    communicator->ExecuteWithHandler(procName, [passwordEdit](const IQZDataPtr& data) {
        // Only the digest goes out; the typed text stays in the masked edit.
        data->SetString("Password",
                        TQZRMD160::Hash(passwordEdit ? passwordEdit->text().toStdString() : std::string()));
        return true;
    });
    return communicator;
}

IQZDialogCommunicatorPtr ShowEditServerDialog(const TQZDialogFormClass& formClass, const TGUID& serverID,
                                              const IQZClientSiteComponentPtr& siteComponent) {
    IQZDialogCommunicatorPtr communicator = CreateQZDialogCommunicator(formClass, siteComponent);
    auto* form = qobject_cast<TQZEditServerDialog*>(communicator->GetForm());
    if (!form) throw EQZDialogCommunicator("Invalid class typecast");
    // The key identifies the server for the procedures below, so it is set before either of them
    // runs.
    communicator->SetKey(serverID, "ServerID");
    communicator->AddControl(form->DisplayNameEdit, "DisplayName");
    communicator->AddControl(form->DescriptionEdit, "Description");
    communicator->AddControl(form->InternalAddressEdit, "IP");
    communicator->AddTypedControl(form->InternalPortEdit, "TCPPort", kDCValueInteger);
    communicator->AddControl(form->ExternalAddressEdit, "ExternalIP");
    communicator->AddTypedControl(form->ExternalPortEdit, "ExternalTCPPort", kDCValueInteger);
    // Load comes after the fields are bound and before Execute, so that the dialog opens with the
    // server's stored values.
    communicator->Load("GetServer");
    communicator->Execute("ModifyServer");
    return communicator;
}

#include "moc_QZServerDialogs.cpp"
