/*
 * Asks for a server, a static IP range, a TCP port or a device's name and description, each in a
 * small modal dialog. The constructors put their fields between BeginDialogDeviceDialogs, which
 * adds the header picture, and EndDialog, which adds the footer and hands back its two buttons.
 * SelectServer and the static Execute methods run a dialog and write to the caller's variables
 * only after it was accepted, so a cancelled dialog leaves them as they were. Nothing is sent to a
 * device from here; acting on the values is up to the caller.
 */
#include "sysconfig/devices/QZDeviceDialogs.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <arpa/inet.h>

#include "foundation/QZSysUtils.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZPageControls.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {

// Header picture, fields, branded footer: the frame every dialog here shares.
QVBoxLayout* BeginDialogDeviceDialogs(QDialog* dialog, const char* objectName, const char* caption) {
    dialog->setObjectName(QString::fromLatin1(objectName));
    dialog->setWindowTitle(QString::fromLatin1(caption));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(CreateDialogHeaderImage(dialog));
    return layout;
}

// Called after the fields are laid out, so that the footer lies below them. The two references are
// the dialog's own public members, and UpdateState needs OKButton, so it may run only after this
// call.
void EndDialog(QDialog* dialog, QVBoxLayout* layout, QPushButton*& ok, QPushButton*& cancel) {
    const TQZDialogFooter footer = CreateDialogFooter(dialog, QStringLiteral("OK"), QStringLiteral("Cancel"));
    ok = footer.OKButton;
    cancel = footer.CancelButton;
    layout->addWidget(footer.Footer);
}

// The address as a number in host byte order; 0 for a text that is no address.
uint32_t HostOrder(const QLineEdit* edit) {
    const std::string text = edit->text().trimmed().toStdString();
    // The test comes first so that IPToCardinal gets only valid text. ntohl puts the first octet
    // in the highest byte, so that adding one gives the next address and a mask cuts off the host
    // part.
    if (!IsValidIP(text)) return 0;
    return ntohl(IPToCardinal(text));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

TQZSelectServerForm::TQZSelectServerForm(const IQZSiteConnectionPtr& site, QWidget* parent)
    : QDialog(parent) {
    QVBoxLayout* layout = BeginDialogDeviceDialogs(this, "SelectServerForm", "Select Server");
    ServersVST = new QTreeWidget(this);
    ServersVST->setObjectName(QStringLiteral("ServersVST"));
    ServersVST->setHeaderLabels({QStringLiteral("Server")});
    ServersVST->setRootIsDecorated(false);
    layout->addWidget(ServersVST);
    EndDialog(this, layout, OKButton, CancelButton);
    // Servers and the tree rows are filled in the same order, so a row's index is also its index
    // in Servers; SelectedServerID relies on that. Without a site both stay empty and accept
    // refuses.
    if (site)
        for (const TGUID& id : site->GetServerIDs())
            Servers.push_back({id, site->GetServerName(id)});
    for (const auto& server : Servers)
        ServersVST->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(server.Name)}));
    if (!Servers.empty()) {
        ServersVST->setCurrentItem(ServersVST->topLevelItem(0));
        ServersVST->topLevelItem(0)->setSelected(true);
    }
    // accept is the override below, with its own check; the test here only keeps a double click
    // without a selection from raising the error message.
    connect(ServersVST, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!ServersVST->selectedItems().isEmpty()) accept();
    });
    resize(300, 260);
}

TGUID TQZSelectServerForm::SelectedServerID() const {
    const QList<QTreeWidgetItem*> selected = ServersVST->selectedItems();
    if (selected.isEmpty()) return GUID_NULL;
    const int index = ServersVST->indexOfTopLevelItem(selected.front());
    return index >= 0 && size_t(index) < Servers.size() ? Servers[size_t(index)].ServerID : GUID_NULL;
}

void TQZSelectServerForm::accept() {
    if (ServersVST->selectedItems().isEmpty()) {
        ShowError("You have to select a server.");
        return;
    }
    QDialog::accept();
}

bool SelectServer(const IQZSiteConnectionPtr& site, TGUID& serverID) {
    TQZSelectServerForm form(site);
    if (form.exec() != QDialog::Accepted) return false;
    serverID = form.SelectedServerID();
    return true;
}

// ---------------------------------------------------------------------------------------------------------

TQZDeviceChangeStaticIPDialog::TQZDeviceChangeStaticIPDialog(int32_t deviceCount,
                                                             const TQZDeviceIPAddress& address,
                                                             QWidget* parent)
    : QDialog(parent), m_count(deviceCount) {
    QVBoxLayout* layout = BeginDialogDeviceDialogs(this, "DeviceChangeStaticIPDialog", "Assign Static IP");
    auto* fields = new QFormLayout();
    StartIPEdit = NewNamedEdit(this, "StartIPEdit", QString::fromStdString(address.IP));
    SubnetEdit = NewNamedEdit(this, "SubnetEdit", QString::fromStdString(address.Subnet));
    GatewayEdit = NewNamedEdit(this, "GatewayEdit", QString::fromStdString(address.Gateway));
    DeviceCountEdit =
        NewNamedEdit(this, "DeviceCountEdit", QString::fromStdString(std::to_string(deviceCount)));
    // Read-only, because UpdateState calculates with m_count and not with this text.
    DeviceCountEdit->setReadOnly(true);
    fields->addRow(QStringLiteral("IP &start address:"), StartIPEdit);
    fields->addRow(QStringLiteral("&Subnet mask:"), SubnetEdit);
    fields->addRow(QStringLiteral("&Gateway:"), GatewayEdit);
    fields->addRow(QStringLiteral("&Device count:"), DeviceCountEdit);
    layout->addLayout(fields);
    EndPanel = new QWidget(this);
    EndPanel->setObjectName(QStringLiteral("EndPanel"));
    auto* endFields = new QFormLayout(EndPanel);
    endFields->setContentsMargins(0, 0, 0, 0);
    EndIPEdit = NewNamedEdit(EndPanel, "EndIPEdit");
    endFields->addRow(QStringLiteral("IP &end address:"), EndIPEdit);
    // The end address is a result, not an input: UpdateState writes it, and Address does not
    // return it.
    EndPanel->setEnabled(false);
    layout->addWidget(EndPanel);
    EndDialog(this, layout, OKButton, CancelButton);
    // Only the three inputs are watched. UpdateState writes EndIPEdit, which is not connected, so
    // it does not trigger itself.
    for (QLineEdit* edit : {StartIPEdit, SubnetEdit, GatewayEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateState(); });
    UpdateState();
}

void TQZDeviceChangeStaticIPDialog::UpdateState() {
    const uint32_t start = HostOrder(StartIPEdit);
    // The range includes its start, hence the minus one: a start ending in .10 with 5 devices ends
    // in .14. The sum is unsigned, so past the highest address it wraps round to the lowest.
    const uint32_t end = start + uint32_t(m_count) - 1u;
    EndIPEdit->setText(QString::fromStdString(IPToString(htonl(end))));
    const uint32_t mask = HostOrder(SubnetEdit);
    const uint32_t gateway = HostOrder(GatewayEdit);
    OKButton->setEnabled((start & mask) == (end & mask) && (start & mask) == (gateway & mask));
}

TQZDeviceIPAddress TQZDeviceChangeStaticIPDialog::Address() const {
    return {StartIPEdit->text().trimmed().toStdString(), SubnetEdit->text().trimmed().toStdString(),
            GatewayEdit->text().trimmed().toStdString()};
}

bool TQZDeviceChangeStaticIPDialog::Execute(int32_t deviceCount, TQZDeviceIPAddress& address) {
    TQZDeviceChangeStaticIPDialog dialog(deviceCount, address);
    if (dialog.exec() != QDialog::Accepted) return false;
    address = dialog.Address();
    return true;
}

// ---------------------------------------------------------------------------------------------------------

TQZDeviceChangeTCPPortDialog::TQZDeviceChangeTCPPortDialog(int32_t port, QWidget* parent) : QDialog(parent) {
    QVBoxLayout* layout =
        BeginDialogDeviceDialogs(this, "DeviceChangeTCPPortDialog", "Change TCP Port Number");
    auto* fields = new QFormLayout();
    PortEdit = new QSpinBox(this);
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    // The range has to be set before the value: a new QSpinBox only goes up to 99 and would cut
    // port 8000 down to that. A port outside 1 to 65535 is moved to the nearer end.
    PortEdit->setRange(1, 65535);
    PortEdit->setValue(port);
    fields->addRow(QStringLiteral("&TCP port:"), PortEdit);
    layout->addLayout(fields);
    EndDialog(this, layout, OKButton, CancelButton);
}

bool TQZDeviceChangeTCPPortDialog::Execute(int32_t& port) {
    TQZDeviceChangeTCPPortDialog dialog(port);
    if (dialog.exec() != QDialog::Accepted) return false;
    port = dialog.PortEdit->value();
    return true;
}

// ---------------------------------------------------------------------------------------------------------

TQZDeviceChangeDescriptionDialog::TQZDeviceChangeDescriptionDialog(const std::string& name,
                                                                   const std::string& description,
                                                                   QWidget* parent)
    : QDialog(parent) {
    QVBoxLayout* layout =
        BeginDialogDeviceDialogs(this, "DeviceChangeDescriptionDialog", "Change name and description");
    auto* fields = new QFormLayout();
    NameCheck = new QCheckBox(QStringLiteral("&Name:"), this);
    NameCheck->setObjectName(QStringLiteral("NameCheck"));
    NameCheck->setChecked(true);
    NameEdit = NewNamedEdit(this, "NameEdit", QString::fromStdString(name));
    DescriptionCheck = new QCheckBox(QStringLiteral("&Description:"), this);
    DescriptionCheck->setObjectName(QStringLiteral("DescriptionCheck"));
    DescriptionCheck->setChecked(true);
    DescriptionEdit = NewNamedEdit(this, "DescriptionEdit", QString::fromStdString(description));
    fields->addRow(NameCheck, NameEdit);
    fields->addRow(DescriptionCheck, DescriptionEdit);
    layout->addLayout(fields);
    EndDialog(this, layout, OKButton, CancelButton);
    NameEdit->setFocus();
    resize(380, sizeHint().height());
}

bool TQZDeviceChangeDescriptionDialog::Execute(std::string& name, std::string& description, bool& nameChecked,
                                               bool& descriptionChecked) {
    TQZDeviceChangeDescriptionDialog dialog(name, description);
    if (dialog.exec() != QDialog::Accepted) return false;
    nameChecked = dialog.NameCheck->isChecked();
    // The text is taken as typed, without the trimming that Address does in the IP dialog. An
    // unticked box leaves the caller's string alone, and its flag reports that.
    if (nameChecked) name = dialog.NameEdit->text().toStdString();
    descriptionChecked = dialog.DescriptionCheck->isChecked();
    if (descriptionChecked) description = dialog.DescriptionEdit->text().toStdString();
    return true;
}

#include "moc_QZDeviceDialogs.cpp"
