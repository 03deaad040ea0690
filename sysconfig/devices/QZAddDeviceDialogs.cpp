/*
 * Collects what is needed to install devices in modal dialogs, turns the input into a request
 * record and sends it to the server. Each dialog builds its widgets in its constructor; accept()
 * then makes the request, passes it to Install() and keeps the result in Answer, which the free
 * Show functions copy out for their caller. Install() shows a failed call itself and returns null,
 * and the dialog still closes as accepted, so a caller has to test the answer as well as the
 * result. The capture card dialog also queries the server in its constructor, before it appears.
 */
#include "sysconfig/devices/QZAddDeviceDialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "comm/QZDeviceAddress.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZIPv4.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZQtText.h"
#include "sysconfig/devices/QZDeviceDefaults.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZPageControls.h"
#include "uikit/QZSiteConnectionAddressDialog.h"

namespace {

// Both the install call and the capture card query go to this component.
constexpr const char* kComponent = "DeviceManager";
// More channels than any capture card server has; a larger count from the wire is refused.
constexpr int32_t kMaxCaptureCardChannels = 4096;

// Creating the layout with the dialog as parent makes it the dialog's own top-level layout. The
// header image goes in first, so what the constructors add afterwards lies below it, with the
// footer last.
QVBoxLayout* BeginDialog(QDialog* dialog, const char* objectName, const std::string& caption) {
    dialog->setObjectName(QString::fromLatin1(objectName));
    dialog->setWindowTitle(QText(caption));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(CreateDialogHeaderImage(dialog));
    return layout;
}

QLineEdit* NewIPEdit(QWidget* parent, const char* name) {
    QLineEdit* edit = NewNamedEdit(parent, name, QStringLiteral("0.0.0.0"));
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]{0,15}")), edit));
    return edit;
}

QSpinBox* NewPort(QWidget* parent, const char* name, int32_t value, int32_t minimum = 0) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    // The range has to be set before the value: a new QSpinBox allows 0 to 99, so a port such as
    // 53539 set first would be cut to 99.
    spin->setRange(minimum, 65535);
    spin->setValue(value);
    return spin;
}

QLineEdit* NewPasswordEdit(QWidget* parent, const char* name) {
    QLineEdit* edit = NewNamedEdit(parent, name);
    // Password mode masks the display only; text() still returns what was typed, which the request
    // builders rely on.
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// Gives the text as UTF-8, exactly as typed: blanks at either end are kept.
std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// Writes both ends of the range as they are given. A single port is expressed as a range whose two
// ends are equal.
void SetTCPRange(IQZData& request, int32_t startPort, int32_t endPort) {
    const IQZDataPtr range = request.SetNewQZData("TCPRange");
    range->SetInteger("StartPort", startPort);
    range->SetInteger("EndPort", endPort);
}

// "InstallDevice"; nil with the failure shown.
IQZDataPtr Install(const IQZSiteConnectionPtr& site, const IQZDataPtr& request) {
    try {
        // Thrown inside the try block so that a missing connection is shown and answered with null
        // just like a failed call.
        if (!site) throw EQZSiteConnection("Client disconnected.");
        return site->CallComponentProc(kComponent, "InstallDevice", request, kInstallDeviceTimeout);
    } catch (const std::exception& e) {
        ShowException(e);
        return nullptr;
    }
}

} // namespace

// Only a text made up of digits and dots has to pass the address check: "10.0.0" goes to
// IsStrictIPv4, while "cam-5" contains other characters and is accepted as a host name unchecked.
// An empty text counts as address-like, because all_of is true for an empty range, so IsStrictIPv4
// decides on it too.
bool IsValidHostText(const std::string& text) {
    const bool addressLike =
        std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
    return !addressLike || IsStrictIPv4(text);
}

// ---------------------------------------------------------------------------------------------------------
// "Add Devices"

TQZDeviceMgrInstallDeviceDialog::TQZDeviceMgrInstallDeviceDialog(const IQZSiteConnectionPtr& site,
                                                                 QWidget* parent)
    : QDialog(parent), m_site(site) {
    QVBoxLayout* layout = BeginDialog(this, "DeviceMgrInstallDeviceDialog", "Add Devices");

    auto* typeBox = new QGroupBox(QStringLiteral("Select install type:"), this);
    auto* typeLayout = new QVBoxLayout(typeBox);
    auto* group = new QButtonGroup(this);
    IPRangeRadio = new QRadioButton(QStringLiteral("IP range"), typeBox);
    TCPRangeRadio = new QRadioButton(QStringLiteral("TCP range"), typeBox);
    SingleDeviceRadio = new QRadioButton(QStringLiteral("Single device"), typeBox);
    // The button ids 0, 1 and 2 have to match the order in which the pages are added to
    // AddressPages below, because ShowPage uses the id directly as page index. A new install type
    // needs its button and its page at the same position.
    int32_t tag = 0;
    for (QRadioButton* radio : {IPRangeRadio, TCPRangeRadio, SingleDeviceRadio}) {
        radio->setObjectName(tag == 0 ? "IPRangeRadio" : tag == 1 ? "TCPRangeRadio" : "SingleDeviceRadio");
        group->addButton(radio, tag++);
        typeLayout->addWidget(radio);
    }
    layout->addWidget(typeBox);

    auto* addressBox = new QGroupBox(QStringLiteral("Enter network address:"), this);
    auto* addressLayout = new QVBoxLayout(addressBox);
    AddressPages = new QStackedWidget(addressBox);
    AddressPages->setObjectName("AddressPages");
    addressLayout->addWidget(AddressPages);

    auto* ipPage = new QWidget(AddressPages);
    auto* ipForm = new QFormLayout(ipPage);
    StartIPEdit = NewIPEdit(ipPage, "StartIPEdit");
    EndIPEdit = NewIPEdit(ipPage, "EndIPEdit");
    IPRangePortEdit = NewPort(ipPage, "IPRangePortEdit", kDefaultDevicePort);
    ipForm->addRow(QStringLiteral("&Start IP:"), StartIPEdit);
    ipForm->addRow(QStringLiteral("&End IP:"), EndIPEdit);
    ipForm->addRow(QStringLiteral("&TCP Port:"), IPRangePortEdit);
    AddressPages->addWidget(ipPage);

    auto* tcpPage = new QWidget(AddressPages);
    auto* tcpForm = new QFormLayout(tcpPage);
    TCPRangeHostEdit = NewNamedEdit(tcpPage, "TCPRangeHostEdit");
    StartTCPEdit = NewPort(tcpPage, "StartTCPEdit", kDefaultDevicePort);
    EndTCPEdit = NewPort(tcpPage, "EndTCPEdit", kDefaultDevicePort);
    tcpForm->addRow(QStringLiteral("&IP or hostname:"), TCPRangeHostEdit);
    tcpForm->addRow(QStringLiteral("&Start TCP:"), StartTCPEdit);
    tcpForm->addRow(QStringLiteral("&End TCP:"), EndTCPEdit);
    AddressPages->addWidget(tcpPage);

    auto* singlePage = new QWidget(AddressPages);
    auto* singleForm = new QFormLayout(singlePage);
    SingleHostEdit = NewNamedEdit(singlePage, "SingleHostEdit");
    SingleTCPEdit = NewPort(singlePage, "SingleTCPEdit", kDefaultDevicePort);
    singleForm->addRow(QStringLiteral("&IP or hostname:"), SingleHostEdit);
    singleForm->addRow(QStringLiteral("&TCP:"), SingleTCPEdit);
    AddressPages->addWidget(singlePage);
    layout->addWidget(addressBox);

    auto* passwordBox = new QGroupBox(QStringLiteral("Enter password:"), this);
    auto* passwordLayout = new QVBoxLayout(passwordBox);
    PasswordEdit = NewPasswordEdit(passwordBox, "PasswordEdit");
    passwordLayout->addWidget(PasswordEdit);
    layout->addWidget(passwordBox);

    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("OK"), QStringLiteral("Cancel"));
    OKButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(footer.Footer);

    // The group reports both the button that goes off and the one that comes on; only the latter
    // may choose the page.
    connect(group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) ShowPage(id);
    });
    // Checking the button already switches the page through the handler connected above; the
    // direct call selects the same page, index 2, without depending on the signal.
    SingleDeviceRadio->setChecked(true);
    ShowPage(2);
}

void TQZDeviceMgrInstallDeviceDialog::ShowPage(int32_t tag) {
    AddressPages->setCurrentIndex(tag);
}

// Reads only the page of the checked radio button; what was typed on the other pages is ignored. A
// refusal shows its message, puts the focus on the field concerned and returns null, which
// InstallDevices takes as the sign to keep the dialog open.
IQZDataPtr TQZDeviceMgrInstallDeviceDialog::BuildRequest() {
    IQZDataPtr request = CreateQZData();
    const auto refuseHost = [](QLineEdit* edit) {
        ShowError("Not a valid Host Name!");
        edit->setFocus();
        edit->selectAll();
    };
    if (IPRangeRadio->isChecked()) {
        const IQZDataPtr range = request->SetNewQZData("IPRange");
        // The address is stored in a signed 32-bit item with its bits unchanged, so a cardinal of
        // 0x80000000 or more turns negative: 3232235521 is sent as -1062731775. The reader has to
        // convert it back to unsigned.
        range->SetInteger("StartAddress", int32_t(IPToCardinal(Text(StartIPEdit))));
        range->SetInteger("EndAddress", int32_t(IPToCardinal(Text(EndIPEdit))));
        // One port serves the whole address range, so only StartPort is written here, unlike the
        // other two install types, which write both ends.
        request->SetNewQZData("TCPRange")->SetInteger("StartPort", IPRangePortEdit->value());
    } else if (TCPRangeRadio->isChecked()) {
        if (!IsValidHostText(Text(TCPRangeHostEdit))) {
            refuseHost(TCPRangeHostEdit);
            return nullptr;
        }
        // Equal ports pass and give a range of one port; 5000 to 4999 is refused.
        if (EndTCPEdit->value() < StartTCPEdit->value()) {
            ShowError("Not a valid TCP Range!");
            EndTCPEdit->setFocus();
            return nullptr;
        }
        request->SetString("IPAddress", Text(TCPRangeHostEdit));
        SetTCPRange(*request, StartTCPEdit->value(), EndTCPEdit->value());
    } else {
        if (!IsValidHostText(Text(SingleHostEdit))) {
            refuseHost(SingleHostEdit);
            return nullptr;
        }
        request->SetString("IPAddress", Text(SingleHostEdit));
        // A single device is sent as a TCP range of one port: 53539 gives StartPort and EndPort
        // 53539.
        SetTCPRange(*request, SingleTCPEdit->value(), SingleTCPEdit->value());
    }
    // The devices' password travels only as its digest.
    request->SetString("Password", TQZSHA1::Hash(Text(PasswordEdit)));
    return request;
}

bool TQZDeviceMgrInstallDeviceDialog::InstallDevices() {
    const IQZDataPtr request = BuildRequest();
    if (!request) return false;
    Answer = Install(m_site, request);
    return true;
}

void TQZDeviceMgrInstallDeviceDialog::accept() {
    // Not calling the base accept() is what keeps the dialog open after refused input, with the
    // fields as they were.
    if (InstallDevices()) QDialog::accept();
}

int ShowDeviceMgrInstallDeviceDialog(const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    TQZDeviceMgrInstallDeviceDialog dialog(site);
    const int result = dialog.exec();
    // Copied on Cancel as well: the dialog's Answer is then still empty and replaces whatever the
    // caller's variable held.
    answer = dialog.Answer;
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// The other makers' kinds

TQZAddAxisDeviceForm::TQZAddAxisDeviceForm(const IQZSiteConnectionPtr& site, const std::string& deviceClass,
                                           const std::string& caption, int32_t page, QWidget* parent)
    : QDialog(parent), DeviceClass(deviceClass), m_site(site), m_page(page) {
    QVBoxLayout* layout = BeginDialog(this, "AddAxisDeviceForm", caption);
    // Both pages are built whatever the kind, but only the one chosen by the page argument is ever
    // shown, as the form has no control for switching. A page value other than 1 means the general
    // page, here and in BuildRequest.
    Pages = new QStackedWidget(this);
    Pages->setObjectName("Pages");

    auto* general = new QWidget(Pages);
    auto* generalForm = new QFormLayout(general);
    HostNameEdit = NewNamedEdit(general, "HostNameEdit");
    LoginNameEdit = NewNamedEdit(general, "LoginNameEdit");
    PasswordEdit = NewPasswordEdit(general, "PasswordEdit");
    HTTPPortLabel = new QLabel(QStringLiteral("HTTP port:"), general);
    HTTPPortEdit = NewPort(general, "HTTPPortEdit", 80);
    generalForm->addRow(QStringLiteral("Host name:"), HostNameEdit);
    generalForm->addRow(QStringLiteral("Login name:"), LoginNameEdit);
    generalForm->addRow(QStringLiteral("Password:"), PasswordEdit);
    generalForm->addRow(HTTPPortLabel, HTTPPortEdit);
    // The HTTP port row starts hidden, and its hidden state doubles as the switch for sending the
    // port: BuildRequest writes "HTTPPort" only after ShowHTTPPort has made the row visible.
    HTTPPortLabel->setVisible(false);
    HTTPPortEdit->setVisible(false);
    Pages->addWidget(general);

    auto* multicast = new QWidget(Pages);
    auto* multicastForm = new QFormLayout(multicast);
    MulticastIPEdit = NewNamedEdit(multicast, "MulticastIPEdit");
    UDPPortEdit = NewPort(multicast, "UDPPortEdit", 1234);
    StreamFormatCombo = new QComboBox(multicast);
    StreamFormatCombo->setObjectName("StreamFormatCombo");
    // The combo has this one entry and BuildRequest writes the matching "MPEG2TS" as a constant,
    // without reading the selection. A second format would have to be handled in both places.
    StreamFormatCombo->addItem(QStringLiteral("MPEG-2 TS"));
    StreamFormatCombo->setCurrentIndex(0);
    multicastForm->addRow(QStringLiteral("Multicast IP:"), MulticastIPEdit);
    multicastForm->addRow(QStringLiteral("UDP port:"), UDPPortEdit);
    multicastForm->addRow(QStringLiteral("Stream format:"), StreamFormatCombo);
    Pages->addWidget(multicast);
    Pages->setCurrentIndex(page == 1 ? 1 : 0);
    layout->addWidget(Pages);

    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("Add"), QStringLiteral("Cancel"));
    AddButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(footer.Footer);

    // The prefill of the kind: a setting, shown masked.
    const TQZDeviceDefault defaults = GetDeviceDefault(deviceClass);
    LoginNameEdit->setText(QText(defaults.LoginName));
    PasswordEdit->setText(QText(defaults.Password));
    // The cursor starts in the address field of the shown page, which gets no prefill.
    if (page == 1)
        MulticastIPEdit->setFocus();
    else
        HostNameEdit->setFocus();
}

// Besides presetting the port this makes it part of the request, because BuildRequest looks at the
// visibility of the field.
void TQZAddAxisDeviceForm::ShowHTTPPort(int32_t port) {
    HTTPPortEdit->setValue(port);
    HTTPPortLabel->setVisible(true);
    HTTPPortEdit->setVisible(true);
}

IQZDataPtr TQZAddAxisDeviceForm::BuildRequest() const {
    IQZDataPtr request = CreateQZData();
    if (m_page == 1) {
        request->SetString("MulticastIP", Text(MulticastIPEdit));
        request->SetInteger("Port", UDPPortEdit->value());
        request->SetString("StreamFormat", "MPEG2TS");
    } else {
        // These kinds log on with their own protocols: name and password go as typed.
        request->SetString("LoginName", Text(LoginNameEdit));
        request->SetString("Password", Text(PasswordEdit));
        // isHidden() tells the field's own state, whereas isVisible() would also be false while
        // the form itself is not on screen, for instance when the request is built before exec().
        if (!HTTPPortEdit->isHidden()) request->SetInteger("HTTPPort", HTTPPortEdit->value());
        // Host and port are typed into one field and sent as separate items. A port of 8080
        // becomes a TCPRange from 8080 to 8080; 70000 fails the test below, so the request goes
        // out with the host and without a TCPRange.
        std::string host;
        int32_t port = 0;
        SeparateIPAndTCPPort(Text(HostNameEdit), host, port);
        request->SetString("IPAddress", host);
        // Only a real port number: 0, a missing one, a negative or a too large one give no range.
        if (port > 0 && port <= 65535) SetTCPRange(*request, port, port);
    }
    request->SetString("DeviceClass", DeviceClass);
    return request;
}

// BuildRequest always returns a record here, so there is no path that keeps the form open: it
// closes after a failed call too, with Answer null.
void TQZAddAxisDeviceForm::accept() {
    Answer = Install(m_site, BuildRequest());
    QDialog::accept();
}

namespace {

// Shared by the functions below. An httpPort of -1 leaves the port row hidden, while 0 or more
// shows it with that value. True means that the form was accepted, not that the installation
// worked: the answer is null if the call failed.
bool RunAddForm(const IQZSiteConnectionPtr& site, IQZDataPtr& answer, const char* deviceClass,
                const char* caption, int32_t page = 0, int32_t httpPort = -1) {
    TQZAddAxisDeviceForm form(site, deviceClass, caption, page);
    if (httpPort >= 0) form.ShowHTTPPort(httpPort);
    const bool ok = form.exec() == QDialog::Accepted;
    answer = form.Answer;
    return ok;
}

} // namespace

bool ShowAddAxisDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    // The first text is the device class, which goes into the request and selects the prefill; the
    // second is only the window title. The two may therefore differ freely, as they do for several
    // kinds below.
    return RunAddForm(site, answer, "Axis", "Add Axis Device");
}
bool ShowAddQuorvaneKVR100SDDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    return RunAddForm(site, answer, "Varnex", "Add Quorvane KVR-100SD Device");
}
bool ShowAddQuorvaneKVR110SDDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    return RunAddForm(site, answer, "Varnex2", "Add Quorvane KVR-110SD Device");
}
bool ShowAddQuorvaneKVRxxxDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    // This kind shows the HTTP port, preset to 80. The page has to be written out as 0 to reach
    // the last parameter.
    return RunAddForm(site, answer, "HIKvision", "Add Quorvane KVR-xxx Series Device", 0, 80);
}
bool ShowAddBoschDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    return RunAddForm(site, answer, "Bosch", "Add Bosch Device");
}
bool ShowAddQuorvaneKMR3xxSeriesDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    return RunAddForm(site, answer, "DynaColor", "Add Quorvane KMR-3xx Series Device");
}
bool ShowAddMulticastUDPDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    // Page 1 replaces host and login with the multicast address, port and stream format.
    return RunAddForm(site, answer, "MulticastUDPStream", "Add Multicast UDP Stream", 1);
}

// ---------------------------------------------------------------------------------------------------------
// "Add ARH ZPWN4 Capture Card"

std::string ZPWN4ChannelText(int32_t channelIndex) {
    // Four channels make a card, and both numbers shown start at 1: index 3 is "Card 1, Channel 4"
    // and index 5 is "Card 2, Channel 2".
    return "Card " + std::to_string(channelIndex / 4 + 1) + ", Channel " +
           std::to_string(channelIndex % 4 + 1);
}

// Works in two passes: the first gives each server all its channels from 0 up, the second takes
// away those in use, so the order of the passes matters. A server whose channels are all taken
// stays in the list with no free ones, and a null answer gives an empty list.
std::vector<TQZZPWN4Server> TQZAddZPWN4DeviceDialog::ReadCaptureCards(const IQZDataPtr& answer) {
    std::vector<TQZZPWN4Server> servers;
    if (!answer) return servers;
    if (const IQZDataPtr list = FindQZData(answer, "Servers")) {
        for (int32_t i = 0; i < list->GetCount(); ++i) {
            if (list->GetDataTypeByIndex(i) != dtQZData) continue;
            TQZZPWN4Server server;
            try {
                // The name of the item is the server's identifier. One that cannot be read drops
                // that server only; the loop goes on with the next.
                server.ServerID = NameToGUID(list->GetName(i));
            } catch (const std::exception& e) {
                DebugPrintException("Capture card server: ", e);
                continue;
            }
            const int32_t count = list->GetQZDataByIndex(i)->GetInteger("CaptureCardChannelCount", 0);
            // A negative count gives no channels and one above the limit is cut down to it: 5000
            // yields the indexes 0 to 4095.
            for (int32_t channel = 0; channel < std::clamp(count, 0, kMaxCaptureCardChannels); ++channel)
                server.FreeChannels.push_back(channel);
            servers.push_back(std::move(server));
        }
    }
    if (const IQZDataPtr used = FindQZData(answer, "DevicesInUse")) {
        for (int32_t i = 0; i < used->GetCount(); ++i) {
            if (used->GetDataTypeByIndex(i) != dtQZData) continue;
            const IQZDataPtr entry = used->GetQZDataByIndex(i);
            const TGUID serverID = entry->GetGUID("ServerID", GUID_NULL);
            // An entry without a channel index gets -1, which matches nothing, because the free
            // channels start at 0.
            const int32_t channel = entry->GetInteger("ChannelIndex", -1);
            // Erasing by value keeps the remaining indexes in ascending order, and an index that
            // is unknown or listed twice does no harm.
            for (TQZZPWN4Server& server : servers)
                if (server.ServerID == serverID) std::erase(server.FreeChannels, channel);
        }
    }
    return servers;
}

TQZAddZPWN4DeviceDialog::TQZAddZPWN4DeviceDialog(const IQZSiteConnectionPtr& site, QWidget* parent)
    : QDialog(parent), m_site(site) {
    QVBoxLayout* layout = BeginDialog(this, "AddZPWN4DeviceDialog", "Add ARH ZPWN4 Capture Card");
    auto* form = new QFormLayout();
    ServerCombo = new QComboBox(this);
    ServerCombo->setObjectName("ServerCombo");
    ChannelCombo = new QComboBox(this);
    ChannelCombo->setObjectName("ChannelCombo");
    form->addRow(QStringLiteral("Server:"), ServerCombo);
    form->addRow(QStringLiteral("Video channel:"), ChannelCombo);
    layout->addLayout(form);
    const TQZDialogFooter footer = CreateDialogFooter(this, QStringLiteral("Add"), QStringLiteral("Cancel"));
    AddButton = footer.OKButton;
    CancelButton = footer.CancelButton;
    layout->addWidget(footer.Footer);
    resize(340, height());

    try {
        // This runs before the dialog is shown. A missing connection takes the same way as a
        // failed query: it is shown, and the dialog opens with empty lists.
        if (!site) throw EQZSiteConnection("Client disconnected.");
        Servers = ReadCaptureCards(site->CallServerComponentProc(
            site->GetServerID(), kComponent, "QueryZPWN4CaptureCards", nullptr, kInstallDeviceTimeout));
    } catch (const std::exception& e) {
        Servers.clear();
        ShowException(e);
    }
    // The rows are added in the order of Servers, so a combo index is also an index into Servers;
    // FillChannels and accept() rely on that, and sorting the combo would break it. The site
    // cannot be null in the loop, since Servers is filled only through it.
    for (const TQZZPWN4Server& server : Servers)
        ServerCombo->addItem(QText(site->GetServerName(server.ServerID)));
    // Connected after the rows are in, so the first row becoming current does not reach the
    // handler; hence the explicit FillChannels below, which also covers the case without servers.
    connect(ServerCombo, &QComboBox::currentIndexChanged, this, [this] { FillChannels(); });
    if (!Servers.empty()) ServerCombo->setCurrentIndex(0);
    FillChannels();
}

void TQZAddZPWN4DeviceDialog::FillChannels() {
    ChannelCombo->clear();
    const int index = ServerCombo->currentIndex();
    // Without a selected server the index is -1, and the channel list stays empty.
    if (index < 0 || size_t(index) >= Servers.size()) return;
    for (const int32_t channel : Servers[size_t(index)].FreeChannels)
        ChannelCombo->addItem(QText(ZPWN4ChannelText(channel)));
    if (ChannelCombo->count() > 0) ChannelCombo->setCurrentIndex(0);
}

void TQZAddZPWN4DeviceDialog::accept() {
    const int server = ServerCombo->currentIndex();
    if (server < 0 || size_t(server) >= Servers.size()) {
        ShowError("Please select a server from the list.");
        return;
    }
    const int channel = ChannelCombo->currentIndex();
    // The row number is a position in the free list, not a channel index: with channels 0 and 1 in
    // use, row 0 stands for channel 2, and 2 is what the request carries.
    const std::vector<int32_t>& free = Servers[size_t(server)].FreeChannels;
    if (channel < 0 || size_t(channel) >= free.size()) {
        ShowError("Please select an ZPWN4 channel item from the list.");
        return;
    }
    IQZDataPtr request = CreateQZData();
    request->SetString("DeviceClass", "ZPWN4");
    request->SetGUID("ServerID", Servers[size_t(server)].ServerID);
    request->SetInteger("ChannelIndex", free[size_t(channel)]);
    Answer = Install(m_site, request);
    QDialog::accept();
}

bool ShowAddZPWN4DeviceDialog(const IQZSiteConnectionPtr& site, IQZDataPtr& answer) {
    TQZAddZPWN4DeviceDialog dialog(site);
    const bool ok = dialog.exec() == QDialog::Accepted;
    answer = dialog.Answer;
    return ok;
}

#include "moc_QZAddDeviceDialogs.cpp"
