/*
 * Edits one connection description in a modal dialog. Execute copies the description into the
 * widgets, runs the dialog and, once accept has let it close through FormCloseQuery, writes the
 * values back with a single Update; a cancelled run never reaches that call. An address row holds
 * a full TQZNetworkAddress record beside its two cell texts, and Addresses collects the records,
 * so code that changes a row must set both. The selection in the address tree decides which row is
 * modified and which one the duplicate check skips.
 */
#include "uikit/QZPageControls.h"
#include "uikit/QZSiteConnectionDescItemDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "comm/QZConnection.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputValidators.h"
#include "uikit/QZSiteConnectionAddressDialog.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {
// The button takes its text and enabled state from the action and triggers it when clicked, so
// button and shortcut end in the same handler.
QToolButton* ActionButton(QWidget* parent, QAction* action) {
    auto* button = new QToolButton(parent);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}
} // namespace

TQZSiteConnectionDescItemDialog::TQZSiteConnectionDescItemDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SiteConnectionDescItemDialog"));
    auto* layout = new QVBoxLayout(this);
    HeaderImage = CreateDialogHeaderImage(this);
    layout->addWidget(HeaderImage);

    // Qt's default tab order follows the order in which widgets are created, so moving these
    // constructions changes how Tab walks the form.
    auto* fields = new QFormLayout();
    ConnectionNameEdit = new QLineEdit(this);
    ConnectionNameEdit->setObjectName(QStringLiteral("ConnectionNameEdit"));
    DescriptionEdit = new QLineEdit(this);
    DescriptionEdit->setObjectName(QStringLiteral("DescriptionEdit"));
    AutoLoginCheckBox = new QCheckBox(QStringLiteral("A&uto login"), this);
    AutoLoginCheckBox->setObjectName(QStringLiteral("AutoLoginCheckBox"));
    LoginNameEdit = new QLineEdit(this);
    LoginNameEdit->setObjectName(QStringLiteral("LoginNameEdit"));
    PasswordEdit = NewNamedEdit(this, "PasswordEdit", {}, true);
    Password2Edit = NewNamedEdit(this, "Password2Edit", {}, true);
    // These three labels are made by hand and kept as members because UpdateLoginFields greys them
    // out with their edits. The rows added with a plain string get a label and buddy from
    // QFormLayout itself.
    LoginNameLabel = new QLabel(QStringLiteral("Login &name:"), this);
    LoginNameLabel->setBuddy(LoginNameEdit);
    PasswordLabel = new QLabel(QStringLiteral("&Password:"), this);
    PasswordLabel->setBuddy(PasswordEdit);
    Password2Label = new QLabel(QStringLiteral("&Retype password:"), this);
    Password2Label->setBuddy(Password2Edit);
    ConnectToAllSitesCheckBox = new QCheckBox(QStringLiteral("Connect to all sites"), this);
    ConnectToAllSitesCheckBox->setObjectName(QStringLiteral("ConnectToAllSitesCheckBox"));
    fields->addRow(QStringLiteral("&Connection name:"), ConnectionNameEdit);
    fields->addRow(QStringLiteral("&Description:"), DescriptionEdit);
    fields->addRow(QString(), AutoLoginCheckBox);
    fields->addRow(LoginNameLabel, LoginNameEdit);
    fields->addRow(PasswordLabel, PasswordEdit);
    fields->addRow(Password2Label, Password2Edit);
    fields->addRow(QString(), ConnectToAllSitesCheckBox);
    layout->addLayout(fields);

    auto* addressesLabel = new QLabel(QStringLiteral("C&onnection addresses:"), this);
    layout->addWidget(addressesLabel);
    auto* addressRow = new QHBoxLayout();
    AddressesVST = new TQZVirtualStringTree(this);
    AddressesVST->setObjectName(QStringLiteral("AddressesVST"));
    AddVSTColumn(AddressesVST, "Address", 180, 50, kDefaultColumnOptions);
    AddVSTColumn(AddressesVST, "Port", 70, 30, kDefaultColumnOptions);
    AddressesVST->SetHeaderVisible(true);
    AddressesVST->SetSortColumn(0);
    AddressesVST->SetReadOnly(true);
    // Gives the rows room for a whole TQZNetworkAddress; AddAddress stores the record there and
    // GetVSTRecord reads it back by the same type, so the size and the type must change together.
    InitVirtualTree(AddressesVST, sizeof(TQZNetworkAddress));
    // Sorting needs a comparer; one that is already set is kept.
    if (!AddressesVST->OnCompareNodes) AddressesVST->OnCompareNodes = &TQZVirtualTreeEvents::VSTCompareNodes;
    AddressesVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    AddressesVST->setMinimumHeight(90);
    // Lets eventFilter see the tree's keys before the tree does.
    AddressesVST->installEventFilter(this);
    addressesLabel->setBuddy(AddressesVST);
    addressRow->addWidget(AddressesVST, 1);

    AddAction = new QAction(QStringLiteral("Add"), this);
    AddAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    ModifyAction = new QAction(QStringLiteral("Modify"), this);
    ModifyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    // Delete gets no shortcut here: eventFilter handles the key only while the tree has the focus,
    // so it keeps its usual meaning in the text fields.
    DeleteAction = new QAction(QStringLiteral("Delete"), this);
    for (QAction* action : {AddAction, ModifyAction, DeleteAction})
        addAction(action);
    connect(AddAction, &QAction::triggered, this, [this] { AddActionExecute(); });
    connect(ModifyAction, &QAction::triggered, this, [this] { ModifyActionExecute(); });
    connect(DeleteAction, &QAction::triggered, this, [this] { DeleteActionExecute(); });
    auto* buttons = new QVBoxLayout();
    for (QAction* action : {AddAction, ModifyAction, DeleteAction})
        buttons->addWidget(ActionButton(this, action));
    buttons->addStretch(1);
    addressRow->addLayout(buttons);
    layout->addLayout(addressRow);
    connect(AddressesVST, &QAbstractItemView::doubleClicked, this, [this] {
        if (SelectedAddress()) ModifyActionExecute();
    });

    auto* retry = new QFormLayout();
    SyncCheckBox = new QCheckBox(QStringLiteral("Au&tomatically synchronize addresses"), this);
    SyncCheckBox->setObjectName(QStringLiteral("SyncCheckBox"));
    RetryCountEdit = new QSpinBox(this);
    RetryCountEdit->setObjectName(QStringLiteral("RetryCountEdit"));
    // QSpinBox clamps what setValue is given, so the ranges also apply to values loaded by
    // Execute: a stored retry count of 150 would show as 100 and be written back as 100 on OK.
    RetryCountEdit->setRange(0, 100);
    WaitSecondsEdit = new QSpinBox(this);
    WaitSecondsEdit->setObjectName(QStringLiteral("WaitSecondsEdit"));
    // The upper limit is one day: 24 * 60 * 60 = 86400 seconds.
    WaitSecondsEdit->setRange(0, 86400);
    retry->addRow(QString(), SyncCheckBox);
    retry->addRow(QStringLiteral("Ma&ximum retry count:"), RetryCountEdit);
    retry->addRow(QStringLiteral("&Seconds between attempts:"), WaitSecondsEdit);
    layout->addLayout(retry);

    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("OK"), QStringLiteral("Cancel"));
    Footer = footer.Footer;
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(Footer);
    // The clicked signal reports user clicks, not setChecked. Execute can therefore set the box
    // without running the handler that clears the login fields, and calls UpdateLoginFields
    // itself.
    connect(AutoLoginCheckBox, &QCheckBox::clicked, this, [this] { AutoLoginCheckBoxClick(); });
}

// Returning true consumes the key, so the tree does not act on it as well; other events go on to
// QDialog.
bool TQZSiteConnectionDescItemDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == AddressesVST && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            DeleteActionExecute();
            return true;
        }
        if (key == Qt::Key_F2) {
            ModifyActionExecute();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

PVirtualNode TQZSiteConnectionDescItemDialog::AddAddress(const TQZNetworkAddress& address) {
    PVirtualNode node = InsertVSTNode(AddressesVST, nullptr, amAddChildLast, address);
    AddressesVST->SetText(node, 0, address.IP);
    AddressesVST->SetText(node, 1, std::to_string(address.TCPPort));
    return node;
}

// Reads the records rather than the cell texts, so a port needs no parsing back from its text.
TQZNetworkAddressArray TQZSiteConnectionDescItemDialog::Addresses() {
    TQZNetworkAddressArray addresses;
    for (PVirtualNode node : GetAllVSTNodes(AddressesVST))
        if (auto* address = GetVSTRecord<TQZNetworkAddress>(node)) addresses.push_back(*address);
    return addresses;
}

// Prefers the focused row, but only while it is selected, since focus can rest on an unselected
// row. Otherwise the first selected row in list order counts: with B and C selected, focus on C
// gives C, while focus on an unselected A gives B. Nil when nothing is selected.
PVirtualNode TQZSiteConnectionDescItemDialog::SelectedAddress() {
    PVirtualNode focused = AddressesVST->FocusedNode();
    if (focused && AddressesVST->Selected(focused)) return focused;
    for (PVirtualNode node : GetAllVSTNodes(AddressesVST))
        if (AddressesVST->Selected(node)) return node;
    return nullptr;
}

// Passed as a callback to the address dialog by both Add and Modify. It shows the error itself,
// and its result tells whether the address may be taken.
bool TQZSiteConnectionDescItemDialog::ValidateAddress(const TQZNetworkAddress& address) {
    PVirtualNode modified = SelectedAddress();
    for (PVirtualNode node : GetAllVSTNodes(AddressesVST)) {
        // The row being modified may keep its own address. After AddActionExecute has cleared the
        // selection this is nil, so no row is skipped.
        if (node == modified) continue;
        const auto* existing = GetVSTRecord<TQZNetworkAddress>(node);
        if (existing && SameNetworkAddress(*existing, address)) {
            ShowErrorFmt("Address already exists (%s).", {NetworkAddressToString(address)});
            return false;
        }
    }
    return true;
}

void TQZSiteConnectionDescItemDialog::AddActionExecute() {
    // Must come before the address dialog: a row left selected would be taken by ValidateAddress
    // for the one being modified, and a duplicate of it would pass.
    AddressesVST->clearSelection();
    TQZNetworkAddress address;
    if (!ExecuteAddAddress(address, [this](const TQZNetworkAddress& a) { return ValidateAddress(a); }))
        return;
    PVirtualNode node = AddAddress(address);
    // Sorted before the node is shown, so that the list scrolls to its final place.
    AddressesVST->SortTree(0, sdAscending);
    ShowAndSelectNode(AddressesVST, node);
    AddressesVST->setFocus();
}

// Works on one row even when several are selected. The selection has to stay as it is while the
// address dialog runs, because ValidateAddress asks SelectedAddress again to find the row to skip.
void TQZSiteConnectionDescItemDialog::ModifyActionExecute() {
    PVirtualNode node = SelectedAddress();
    if (!node) return;
    auto* record = GetVSTRecord<TQZNetworkAddress>(node);
    if (!record) return;
    // The dialog edits a copy, so cancelling leaves the row's record as it was.
    TQZNetworkAddress address = *record;
    if (!ExecuteModifyAddress(address, [this](const TQZNetworkAddress& a) { return ValidateAddress(a); }))
        return;
    *record = address;
    // The cells are separate text and do not follow the record; they are set before sorting so the
    // row is placed by its new address.
    AddressesVST->SetText(node, 0, address.IP);
    AddressesVST->SetText(node, 1, std::to_string(address.TCPPort));
    AddressesVST->SortTree(0, sdAscending);
}

void TQZSiteConnectionDescItemDialog::DeleteActionExecute() {
    // The selected nodes are gathered first and deleted in a second pass, so that deleting cannot
    // disturb the walk or the selection it tests.
    TNodeArray selected;
    for (PVirtualNode node : GetAllVSTNodes(AddressesVST))
        if (AddressesVST->Selected(node)) selected.push_back(node);
    for (PVirtualNode node : selected)
        AddressesVST->DeleteNode(node);
}

void TQZSiteConnectionDescItemDialog::UpdateLoginFields() {
    const bool on = AutoLoginCheckBox->isChecked();
    // The list type is spelled out because labels and edits have different pointer types, from
    // which no common element type would be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{LoginNameLabel, LoginNameEdit, PasswordLabel,
                                                           PasswordEdit, Password2Label, Password2Edit})
        widget->setEnabled(on);
}

// Unchecking discards the login, including the placeholder for a stored password. Checking the box
// again does not bring it back: the fields are enabled but empty, and a password has to be typed
// anew.
void TQZSiteConnectionDescItemDialog::AutoLoginCheckBoxClick() {
    if (!AutoLoginCheckBox->isChecked()) {
        LoginNameEdit->clear();
        PasswordEdit->clear();
        Password2Edit->clear();
    }
    UpdateLoginFields();
}

// Stops at the first failed check, so one error is shown per attempt. The name is checked first,
// then the login, then the addresses.
bool TQZSiteConnectionDescItemDialog::FormCloseQuery() {
    if (!ValidEdit(ConnectionNameEdit, "Missing name.")) return false;
    const bool autoLogin = AutoLoginCheckBox->isChecked();
    // Name and password go together: "anna" without a password is refused, and so is a password
    // without a name. An untouched placeholder counts as a password here, being ordinary text in
    // the edit.
    if (autoLogin) {
        if (!LoginNameEdit->text().isEmpty() && PasswordEdit->text().isEmpty()) {
            ErrorAndFocusControl(PasswordEdit, "Missing password.");
            return false;
        }
        if (!PasswordEdit->text().isEmpty() && LoginNameEdit->text().isEmpty()) {
            ErrorAndFocusControl(LoginNameEdit, "Missing login name.");
            return false;
        }
        if (!ValidVerifiedPasswords(PasswordEdit, Password2Edit)) return false;
    }
    if (AddressesVST->RootNode()->ChildCount() == 0) {
        ErrorAndFocusControl(AddressesVST, "You have to add at least one connection.");
        return false;
    }
    // Done only after the other checks have passed, so a refused OK leaves the fields as they
    // were.
    if (!autoLogin) {
        LoginNameEdit->clear();
        PasswordEdit->clear();
        Password2Edit->clear();
    }
    return true;
}

// A failed check returns without calling the base class, which keeps the dialog open and exec
// running.
void TQZSiteConnectionDescItemDialog::accept() {
    if (FormCloseQuery()) QDialog::accept();
}

// Mode affects only the window title; loading and storing are the same for both. A nil description
// gives false without showing the dialog.
bool TQZSiteConnectionDescItemDialog::Execute(const IQZSiteConnectionDescPtr& desc, int mode) {
    if (!desc) return false;
    setWindowTitle(mode == 0 ? QStringLiteral("Add Site Connection")
                             : QStringLiteral("Edit Site Connection"));
    std::string name, description, loginName, storedPassword;
    desc->GetName(name);
    desc->GetDescription(description);
    desc->GetLoginName(loginName);
    desc->GetPassword(storedPassword);
    ConnectionNameEdit->setText(QString::fromStdString(name));
    DescriptionEdit->setText(QString::fromStdString(description));
    SyncCheckBox->setChecked(desc->GetSynchronization());
    RetryCountEdit->setValue(desc->GetRetryCount());
    WaitSecondsEdit->setValue(desc->GetSecondsBetweenAttempts());
    LoginNameEdit->setText(QString::fromStdString(loginName));
    ConnectToAllSitesCheckBox->setChecked(desc->GetConnectToAllSites());
    // Auto login is not read as a flag of its own: a non-empty login name means it is on.
    AutoLoginCheckBox->setChecked(!loginName.empty());
    const QString shown =
        AutoLoginCheckBox->isChecked() ? QString::fromUtf8(kPasswordPlaceholder) : QString();
    PasswordEdit->setText(shown);
    Password2Edit->setText(shown);
    UpdateLoginFields();
    TQZNetworkAddressArray addresses;
    desc->GetAddresses(addresses);
    // Empties the list first, so running Execute again on the same dialog does not add to the
    // addresses of the earlier run.
    AddressesVST->Clear();
    for (const auto& address : addresses)
        AddAddress(address);
    AddressesVST->SortTree(0, sdAscending);
    ConnectionNameEdit->setFocus();

    if (exec() != QDialog::Accepted) return false;

    // Stays empty when auto login is off or no password was entered, which makes Update store an
    // empty one.
    std::string password;
    if (!AutoLoginCheckBox->isChecked()) {
        LoginNameEdit->clear();
    } else if (PasswordEdit->text().isEmpty()) {
        password.clear();
    } else if (PasswordEdit->text() == QString::fromUtf8(kPasswordPlaceholder)) {
        // The placeholder stands for the stored digest: it is kept, never re-hashed.
        password = storedPassword;
    } else {
        // Any text other than the placeholder is a newly typed password, and only its digest goes
        // into the description.
        password = QZPasswordDigest(PasswordEdit->text().toStdString());
    }
    PasswordEdit->clear();
    Password2Edit->clear();
    // The addresses are handed over in list order, which after the sorting above may differ from
    // the order in which they were loaded.
    desc->Update(ConnectionNameEdit->text().toStdString(), DescriptionEdit->text().toStdString(),
                 SyncCheckBox->isChecked(), RetryCountEdit->value(), WaitSecondsEdit->value(), Addresses(),
                 LoginNameEdit->text().toStdString(), password, ConnectToAllSitesCheckBox->isChecked());
    return true;
}

bool ExecuteSiteConnectionDescItemDialog(const IQZSiteConnectionDescPtr& desc, int mode) {
    TQZSiteConnectionDescItemDialog dialog;
    return dialog.Execute(desc, mode);
}

#include "moc_QZSiteConnectionDescItemDialog.cpp"
