/*
 * Builds the pages on which a device's settings are shown and edited, one page class per group of
 * device kinds, chosen by CreateClientDeviceFrame. A constructor creates the controls, then most
 * kinds bind them to device members with a field table, and the base page loads, compares and
 * saves through that table. LoadDevice must come first: it stores the shared Device that
 * IsModified, SaveToDevice and Discard work on, and a null or foreign device turns comparing and
 * saving into no-ops. The Apply button calls the handler given at construction; the page does not
 * save by itself. The maker's page has no table and does this work by hand, because its password
 * is kept as a digest and its connection has three modes.
 */
#include "devices/QZClientDeviceFrames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "comm/QZConnectionManager.h"
#include "comm/QZDeviceAddress.h"
#include "devices/QZClientDevices.h"
#include "foundation/qt/QZQtText.h"
#include "foundation/QZCrypto.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZFrameServices.h"
#include "uikit/QZPasswordInputForm.h"
#include "uikit/QZTabCaptions.h"

namespace {

// Port edits end at the highest TCP port.
constexpr int kMaxPort = 65535;
// "ChangePassword" waits this long (seconds).
constexpr int32_t kChangePasswordTimeout = 30;
// These texts are both the list entries and the keys by which the maker's page later recognises
// the choice, so the list and the comparisons must go on using the same constants.
constexpr const char* kDHCPEntry = "Dynamic IP (DHCP assigned)";
constexpr const char* kStaticEntry = "Static IP (User defined)";

// An address not known yet is shown as 0.0.0.0; what the page shows is compared with this, not with the
// empty field.
std::string ShownAddress(const std::string& ip) {
    return ip.empty() ? std::string("0.0.0.0") : ip;
}

// Gives null for a null device as well as for one of another kind, so callers need a single test.
template <class T> T* As(const TQZBaseClientDevicePtr& device) {
    return dynamic_cast<T*>(device.get());
}

// One field between its control and the device: shown, compared, saved.
bool FieldUsed(const TQZDeviceField& field, const TQZBaseClientDevice& device) {
    // A field without a Used test always counts.
    return !field.Used || field.Used(device);
}

// Value returns a pointer into the device, not a copy, so loading reads and SaveField writes
// through the same access. Kind decides both the cast of the control and the type taken from the
// variant; if the pointer type disagreed with Kind, std::get would throw.
void LoadField(const TQZDeviceField& field, TQZBaseClientDevice& device) {
    const TQZDeviceFieldValue value = field.Value(device);
    switch (field.Kind) {
    case dfText:
        static_cast<QLineEdit*>(field.Control)->setText(QText(*std::get<std::string*>(value)));
        break;
    case dfPort:
        // The spin box holds its value to its range, 0 to 65535 on these pages, so a number
        // outside it is shown as the nearest end.
        static_cast<QSpinBox*>(field.Control)->setValue(*std::get<int32_t*>(value));
        break;
    case dfCheck:
        static_cast<QCheckBox*>(field.Control)->setChecked(*std::get<bool*>(value));
        break;
    }
    // Visibility is touched only for fields with a Used test. Others keep what their page set,
    // which is how the hidden UseTCPCheck of the Varnex2 page stays hidden after a load.
    if (field.Used) field.Control->setVisible(field.Used(device));
}

// Compares what the control shows with what the device holds now, so typing a value and then
// typing the old one back counts as no change.
bool FieldDiffers(const TQZDeviceField& field, TQZBaseClientDevice& device) {
    const TQZDeviceFieldValue value = field.Value(device);
    switch (field.Kind) {
    case dfText:
        return StdText(static_cast<QLineEdit*>(field.Control)->text()) != *std::get<std::string*>(value);
    case dfPort:
        return static_cast<QSpinBox*>(field.Control)->value() != *std::get<int32_t*>(value);
    case dfCheck:
        return static_cast<QCheckBox*>(field.Control)->isChecked() != *std::get<bool*>(value);
    }
    return false;
}

void SaveField(const TQZDeviceField& field, TQZBaseClientDevice& device) {
    const TQZDeviceFieldValue value = field.Value(device);
    switch (field.Kind) {
    case dfText:
        *std::get<std::string*>(value) = StdText(static_cast<QLineEdit*>(field.Control)->text());
        break;
    case dfPort:
        *std::get<int32_t*>(value) = static_cast<QSpinBox*>(field.Control)->value();
        break;
    case dfCheck:
        *std::get<bool*>(value) = static_cast<QCheckBox*>(field.Control)->isChecked();
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Passwords of the maker's devices

std::string GetEmptyPassword() {
    // Device passwords of the maker's kind are held as digests, so "no password" is itself a
    // digest and has to be compared as one.
    return TQZSHA1::Hash("");
}
bool IsEmptyPassword(const std::string& digest) {
    return digest == GetEmptyPassword();
}
// Sixteen stars whatever the password, since its length cannot be told from the digest. The stars
// are for display and must not be hashed and saved; m_passwordModified on the maker's page guards
// against that.
std::string GetFakePassword(const std::string& digest) {
    return IsEmptyPassword(digest) ? "" : std::string(16, '*');
}

// ---------------------------------------------------------------------------------------------------------
// Base page

TQZBaseClientDeviceFrame::TQZBaseClientDeviceFrame(QWidget* host, TApplyHandler apply)
    : QWidget(host), m_apply(std::move(apply)) {
    setObjectName("BaseClientDeviceFrame");
    // The tab control is a child of the page but is not put in its layout; resizeEvent places it.
    MainPageControl = new QTabWidget(this);
    MainPageControl->setObjectName("MainPageControl");
    DeviceTabSheet = new QWidget();
    DeviceTabSheet->setObjectName("DeviceTabSheet");
    m_deviceLayout = new QFormLayout(DeviceTabSheet);
    // Adds one caption and value row to the "Device" tab and returns the value label, which stays
    // empty until LoadDevice fills it.
    const auto value = [this](const char* caption, const char* name) {
        auto* label = new QLabel(DeviceTabSheet);
        label->setObjectName(name);
        m_deviceLayout->addRow(caption, label);
        return label;
    };
    NameLabel = value("Name:", "NameLabel");
    DescriptionLabel = value("Description:", "DescriptionLabel");
    ProductNameLabel = value("Product name:", "ProductNameLabel");
    MACLabel = value("MAC address:", "MACLabel");
    // The form layout created this caption itself. It is kept so that pages without a MAC address
    // can hide the caption together with the value; they test it for null because the cast may
    // give none.
    MACCaption = qobject_cast<QLabel*>(m_deviceLayout->labelForField(MACLabel));
    MainPageControl->addTab(DeviceTabSheet, "Device");
    ConnectionTabSheet = new QWidget();
    ConnectionTabSheet->setObjectName("ConnectionTabSheet");
    auto* connectionLayout = new QVBoxLayout(ConnectionTabSheet);
    ConnectionPanel = new QWidget(ConnectionTabSheet);
    ConnectionPanel->setObjectName("ConnectionPanel");
    m_connectionLayout = new QFormLayout(ConnectionPanel);
    connectionLayout->addWidget(ConnectionPanel);
    connectionLayout->addStretch();
    MainPageControl->addTab(ConnectionTabSheet, "Connection");
    MainPageControl->setCurrentIndex(0);

    auto* footer = new QWidget(this);
    footer->setObjectName("Footer");
    footer->setAutoFillBackground(true);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->addStretch();
    ApplyButton = new QPushButton("Apply", footer);
    ApplyButton->setObjectName("ApplyButton");
    ApplyButton->setDefault(true);
    CancelButton = new QPushButton("Discard", footer);
    CancelButton->setObjectName("CancelButton");
    footerLayout->addWidget(ApplyButton);
    footerLayout->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout holds just this stretch and the footer, which pushes the buttons to the bottom
    // edge, below the area resizeEvent gives to the tabs.
    layout->addStretch();
    layout->addWidget(footer);
    ApplyDialogBranding(footer);
    // Qt does not support exceptions that leave a slot, so they have to end in this handler.
    connect(ApplyButton, &QPushButton::clicked, this, [this] {
        // The administration shows its own errors; what escapes here is dumped, not shown.
        try {
            Apply();
        } catch (const std::exception& e) {
            DumpException(&e);
        }
    });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Discard(); });
    // Without a host the page keeps Qt's own size until someone resizes it.
    if (host) resize(host->size());
}

void TQZBaseClientDeviceFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Leaves 8 pixels at the left, right and top and 42 at the bottom for the footer. Example: a
    // page of 400 by 300 gives tabs of 384 by 250, ending at 258. The max keeps a very small page
    // from asking for a negative size.
    MainPageControl->setGeometry(8, 8, std::max(0, width() - 16), std::max(0, height() - 50));
}

// Reaches the controls listed in m_fields, which is how login name and password, created disabled,
// become usable. Controls outside the table are left alone, so the maker's page adds its own to
// this.
void TQZBaseClientDeviceFrame::SetEditable(bool editable) {
    ApplyButton->setEnabled(editable);
    CancelButton->setEnabled(editable);
    for (const TQZDeviceField& field : m_fields)
        field.Control->setEnabled(editable);
}

// Hands the page to the handler, which can ask IsModified and call SaveToDevice on it. Without a
// handler the button does nothing.
void TQZBaseClientDeviceFrame::Apply() {
    if (m_apply) m_apply(this);
}

void TQZBaseClientDeviceFrame::Discard() {
    // Loading the same device again overwrites the edits with its current values. Device is passed
    // to a method that assigns it to itself, which a shared pointer allows.
    LoadDevice(Device);
}

void TQZBaseClientDeviceFrame::LoadDevice(const TQZBaseClientDevicePtr& device) {
    Device = device;
    // With no device the old texts stay on the page, but KindDevice now gives null, so nothing
    // counts as modified and nothing is saved.
    if (!device) return;
    NameLabel->setText(QText(device->Name));
    DescriptionLabel->setText(QText(device->Description));
    ProductNameLabel->setText(QText(device->ProductName));
    MACLabel->setText(QText(MACAddressToString(device->MAC)));
    // The labels above are filled for a device of whatever kind; the editable fields need one of
    // the page's own kind, because their access casts without checking.
    if (TQZBaseClientDevice* own = KindDevice())
        for (const TQZDeviceField& field : m_fields)
            LoadField(field, *own);
}

std::string TQZBaseClientDeviceFrame::GetActivePageCaption() const {
    return ActiveTabCaption(*MainPageControl);
}

// Tabs are found by caption because their positions differ: "Connection" is at index 1 on the base
// page and at 2 on the maker's page, which inserts a tab before it.
void TQZBaseClientDeviceFrame::SetActivePageByCaption(const std::string& caption) {
    SelectTabByCaption(*MainPageControl, caption);
}

// Rows appear in the order of the calls. An "&" in the caption marks a shortcut that moves to the
// edit, as the form layout makes the edit the caption's buddy.
QLineEdit* TQZBaseClientDeviceFrame::AddEdit(const char* caption, const char* name) {
    auto* edit = new QLineEdit(ConnectionPanel);
    edit->setObjectName(name);
    m_connectionLayout->addRow(caption, edit);
    return edit;
}

QSpinBox* TQZBaseClientDeviceFrame::AddPortEdit(const char* caption, const char* name, int32_t value,
                                                const char* hint) {
    auto* edit = new QSpinBox(ConnectionPanel);
    edit->setObjectName(name);
    // The range must be set before the value. A new QSpinBox ends at 99, so a default such as 1756
    // set first would be cut to 99.
    edit->setRange(0, kMaxPort);
    edit->setValue(value);
    if (hint) edit->setToolTip(hint);
    m_connectionLayout->addRow(caption, edit);
    return edit;
}

QCheckBox* TQZBaseClientDeviceFrame::AddCheck(const char* caption, const char* name, const char* hint) {
    auto* check = new QCheckBox(caption, ConnectionPanel);
    check->setObjectName(name);
    if (hint) check->setToolTip(hint);
    // The check box carries its own caption and takes the whole row, so hiding it leaves no label
    // behind.
    m_connectionLayout->addRow(check);
    return check;
}

void TQZBaseClientDeviceFrame::SetTabVisible(QWidget* sheet, bool visible) {
    const int index = MainPageControl->indexOf(sheet);
    // indexOf gives -1 for a widget that is no tab here, and that case is ignored. A hidden tab
    // stays in the control and keeps its index.
    if (index >= 0) MainPageControl->setTabVisible(index, visible);
}

// ---------------------------------------------------------------------------------------------------------
// Kind pages

namespace {

// Login name and password start disabled; SetEditable enables them.
void AddLogin(TQZBaseClientDeviceFrame&, QLineEdit* login, QLineEdit* password) {
    login->setEnabled(false);
    password->setEnabled(false);
    password->setEchoMode(QLineEdit::Password);
}

// Null entries are skipped.
void EnableAll(bool enabled, std::initializer_list<QWidget*> controls) {
    for (QWidget* control : controls)
        if (control) control->setEnabled(enabled);
}

// A kind's field table: each row names the page's control member, the device's member and the key of the
// device's record; the row's kind pairs a line edit with text, a spin edit with a port, a check box with a
// choice. Used, where given, says whether the device uses the value at all.
template <class TFrame, class TDevice> struct TQZFieldTable {
    struct TRow {
        TQZDeviceFieldKind Kind;
        const char* Key;
        std::variant<QLineEdit * TFrame::*, QSpinBox * TFrame::*, QCheckBox * TFrame::*> Control;
        std::variant<std::string TDevice::*, int32_t TDevice::*, bool TDevice::*> Value;
        bool (*Used)(const TDevice&) = nullptr;
    };
    // These three makers tie the row's kind to the member types, so a text row cannot be built
    // with a spin edit or a number. The casts in LoadField, FieldDiffers and SaveField rely on
    // that pairing.
    static TRow Text(const char* key, QLineEdit* TFrame::*edit, std::string TDevice::*value) {
        return {dfText, key, edit, value};
    }
    static TRow Port(const char* key, QSpinBox* TFrame::*edit, int32_t TDevice::*value) {
        return {dfPort, key, edit, value};
    }
    static TRow Check(const char* key, QCheckBox* TFrame::*check, bool TDevice::*value,
                      bool (*used)(const TDevice&) = nullptr) {
        return {dfCheck, key, check, value, used};
    }

    // The rows bound to the page's controls, and the page told which devices are of its kind.
    static std::vector<TQZDeviceField> Bind(TFrame& frame, const std::vector<TRow>& rows) {
        std::vector<TQZDeviceField> fields;
        for (const TRow& row : rows) {
            TQZDeviceField field;
            field.Kind = row.Kind;
            field.Key = row.Key;
            // The control pointer is read from the page now, not at each use. A page must
            // therefore create its controls before it calls Bind; one created later would not be
            // seen.
            field.Control =
                std::visit([&frame](auto member) -> QWidget* { return frame.*member; }, row.Control);
            // The member pointer is captured by value, so the field outlives the rows. The
            // static_cast checks nothing: the device must have passed IsKind, which KindDevice
            // sees to.
            field.Value = [value = row.Value](TQZBaseClientDevice& device) {
                return std::visit(
                    [&device](auto member) -> TQZDeviceFieldValue {
                        return &(static_cast<TDevice&>(device).*member);
                    },
                    value);
            };
            if (row.Used)
                field.Used = [used = row.Used](const TQZBaseClientDevice& device) {
                    return used(static_cast<const TDevice&>(device));
                };
            fields.push_back(std::move(field));
        }
        return fields;
    }
    // Accepts classes derived from TDevice too, so one table can serve several kinds with a common
    // base.
    static bool IsKind(const TQZBaseClientDevice& device) { return dynamic_cast<const TDevice*>(&device); }
};

} // namespace

// Called at the end of a kind's constructor. A page that never calls it has no fields and no
// isKind, so KindDevice gives null and the page only displays. fixedAddress makes SaveToDevice set
// the connection mode as well.
void TQZBaseClientDeviceFrame::SetFields(std::vector<TQZDeviceField> fields,
                                         std::function<bool(const TQZBaseClientDevice&)> isKind,
                                         bool fixedAddress) {
    m_fields = std::move(fields);
    m_isKind = std::move(isKind);
    m_fixedAddress = fixedAddress;
}

// The gate before each use of the fields: null when there is no device, no table or a device of
// another kind. The pointer is borrowed from Device and lasts as long as the page holds it.
TQZBaseClientDevice* TQZBaseClientDeviceFrame::KindDevice() const {
    return Device && m_isKind && m_isKind(*Device) ? Device.get() : nullptr;
}

// Fields the device does not use are skipped, so the hidden RTP choice cannot make such a device
// look changed.
bool TQZBaseClientDeviceFrame::IsModified() {
    TQZBaseClientDevice* device = KindDevice();
    if (!device) return false;
    for (const TQZDeviceField& field : m_fields)
        if (FieldUsed(field, *device) && FieldDiffers(field, *device)) return true;
    return false;
}

void TQZBaseClientDeviceFrame::SaveToDevice() {
    TQZBaseClientDevice* device = KindDevice();
    if (!device) return;
    // The kinds reached at their host name: the server always connects to the address the page edits.
    if (m_fixedAddress) {
        // Set on every save, whatever they were before. IsModified does not look at these two
        // flags, so they alone never mark the page as changed.
        device->ExternalEnabled = true;
        device->ExternalUseStaticIP = false;
    }
    // A value the device does not use keeps what it had, since its control may be showing
    // something that means nothing for it.
    for (const TQZDeviceField& field : m_fields)
        if (FieldUsed(field, *device)) SaveField(field, *device);
}

TQZBoschClientDeviceFrame::TQZBoschClientDeviceFrame(QWidget* host, TApplyHandler apply)
    : TQZBaseClientDeviceFrame(host, std::move(apply)) {
    ExternalIPEdit = AddEdit("&Host name: ", "ExternalIPEdit");
    // The port given here is what the edit shows before a device is loaded; LoadDevice replaces it
    // with the device's own.
    ExternalTCPPortEdit =
        AddPortEdit("&RCP port: ", "ExternalTCPPortEdit", 1756, "RCP port is TCP 1756 by default");
    LoginNameEdit = AddEdit("&Login name:", "LoginNameEdit");
    PasswordEdit = AddEdit("&Password:", "PasswordEdit");
    AddLogin(*this, LoginNameEdit, PasswordEdit);
    using F = TQZBoschClientDeviceFrame;
    using D = TQZBoschClientDevice;
    using T = TQZFieldTable<F, D>;
    // Comes after the edits exist, because Bind reads their pointers. Passing true as the last
    // argument makes each save choose the address on this page as the connection.
    SetFields(
        T::Bind(*this, {T::Text("ExternalAddress.IP", &F::ExternalIPEdit, &D::ExternalIP),
                        T::Port("ExternalAddress.TCPPort", &F::ExternalTCPPortEdit, &D::ExternalTCPPort),
                        T::Text("LoginName", &F::LoginNameEdit, &D::LoginName),
                        T::Text("Password", &F::PasswordEdit, &D::Password)}),
        T::IsKind, true);
}

// Serves more than one kind: CreateClientDeviceFrame uses it for both dkVarnex and dkDynaColor,
// and the RTP choice is shown or hidden for each loaded device.
TQZBaseHttpRtspClientDeviceFrame::TQZBaseHttpRtspClientDeviceFrame(QWidget* host, TApplyHandler apply)
    : TQZBaseClientDeviceFrame(host, std::move(apply)) {
    IPAddressEdit = AddEdit("&Host name:", "IPAddressEdit");
    RTSPPortEdit = AddPortEdit("&RTSP port:", "RTSPPortEdit", 554, "RTSP port is TCP 554 by default");
    LoginNameEdit = AddEdit("&Login name:", "LoginNameEdit");
    PasswordEdit = AddEdit("&Password:", "PasswordEdit");
    AddLogin(*this, LoginNameEdit, PasswordEdit);
    HTTPPortEdit = AddPortEdit("&HTTP port:", "HTTPPortEdit", 80, "HTTP port is TCP 80 by default");
    RTPOverRTSPCheck = AddCheck("Use RTP over RTSP", "RTPOverRTSPCheck",
                                "Check this if UDP does not work and TCP should be used");
    using F = TQZBaseHttpRtspClientDeviceFrame;
    using D = TQZBaseHttpRtspClientDevice;
    using T = TQZFieldTable<F, D>;
    // The "Varnex" kind has no RTP-over-RTSP choice.
    const auto choosesRTP = [](const D& device) { return !device.NoRTPOverRTSP; };
    // The HTTP port goes into ExternalTCPPort here, as this kind is reached over HTTP. The
    // HIKvision page differs: there ExternalTCPPort holds the TCP port and the HTTP port has a
    // member of its own.
    SetFields(T::Bind(*this, {T::Text("ExternalAddress.IP", &F::IPAddressEdit, &D::ExternalIP),
                              T::Port("RTSPPort", &F::RTSPPortEdit, &D::RTSPPort),
                              T::Text("LoginName", &F::LoginNameEdit, &D::LoginName),
                              T::Text("Password", &F::PasswordEdit, &D::Password),
                              T::Port("ExternalAddress.TCPPort", &F::HTTPPortEdit, &D::ExternalTCPPort),
                              T::Check("RTPOverRTSP", &F::RTPOverRTSPCheck, &D::RTPOverRTSP, choosesRTP)}),
              T::IsKind, true);
}

TQZVarnex2ClientDeviceFrame::TQZVarnex2ClientDeviceFrame(QWidget* host, TApplyHandler apply)
    : TQZBaseClientDeviceFrame(host, std::move(apply)) {
    IPAddressEdit = AddEdit("&Host name:", "IPAddressEdit");
    LoginNameEdit = AddEdit("&Login name:", "LoginNameEdit");
    PasswordEdit = AddEdit("&Password:", "PasswordEdit");
    AddLogin(*this, LoginNameEdit, PasswordEdit);
    TCPPortEdit = AddPortEdit("&TCP port:", "TCPPortEdit", 5000, "TCP port is 5000 by default");
    UseTCPCheck = AddCheck("Use TCP instead of UDP for video stream", "UseTCPCheck",
                           "Check this if UDP does not work and TCP should be used");
    // Still loaded and saved, not shown.
    UseTCPCheck->setVisible(false);
    using F = TQZVarnex2ClientDeviceFrame;
    using D = TQZVarnex2ClientDevice;
    using T = TQZFieldTable<F, D>;
    // The UseTCP row has no Used test, so the value is still compared and written although its
    // check box is hidden.
    SetFields(T::Bind(*this, {T::Text("ExternalAddress.IP", &F::IPAddressEdit, &D::ExternalIP),
                              T::Text("LoginName", &F::LoginNameEdit, &D::LoginName),
                              T::Text("Password", &F::PasswordEdit, &D::Password),
                              T::Port("ExternalAddress.TCPPort", &F::TCPPortEdit, &D::ExternalTCPPort),
                              T::Check("UseTCP", &F::UseTCPCheck, &D::UseTCP)}),
              T::IsKind, true);
}

TQZHikvisionClientDeviceFrame::TQZHikvisionClientDeviceFrame(QWidget* host, TApplyHandler apply)
    : TQZBaseClientDeviceFrame(host, std::move(apply)) {
    IPAddressEdit = AddEdit("&Host name:", "IPAddressEdit");
    LoginNameEdit = AddEdit("&Login name:", "LoginNameEdit");
    PasswordEdit = AddEdit("&Password:", "PasswordEdit");
    AddLogin(*this, LoginNameEdit, PasswordEdit);
    TCPPortEdit = AddPortEdit("&TCP port:", "TCPPortEdit", 8000, "TCP port is 8000 by default");
    HTTPPortEdit = AddPortEdit("HTTP port:", "HTTPPortEdit", 80, "HTTP port is 80 by default");
    RTPOverRTSPCheck =
        AddCheck("Use RTP over RTSP (required for NAT/firewall)", "RTPOverRTSPCheck",
                 "Check this if your device is behind a NAT/firewall. Port forwarding rule for RTSP "
                 "port must be set.");
    using F = TQZHikvisionClientDeviceFrame;
    using D = TQZHikvisionClientDevice;
    using T = TQZFieldTable<F, D>;
    // Two ports are kept apart: the TCP port, 8000 at first, in ExternalTCPPort and the HTTP port,
    // 80 at first, in HTTPPort. Swapping the rows would still compile, since both are int32_t
    // members.
    SetFields(T::Bind(*this, {T::Text("ExternalAddress.IP", &F::IPAddressEdit, &D::ExternalIP),
                              T::Text("LoginName", &F::LoginNameEdit, &D::LoginName),
                              T::Text("Password", &F::PasswordEdit, &D::Password),
                              T::Port("ExternalAddress.TCPPort", &F::TCPPortEdit, &D::ExternalTCPPort),
                              T::Port("HTTPPort", &F::HTTPPortEdit, &D::HTTPPort),
                              T::Check("RTPOverRTSP", &F::RTPOverRTSPCheck, &D::RTPOverRTSP)}),
              T::IsKind, true);
}

// This kind has no login, and its table is set without the fixed address, so saving leaves
// ExternalEnabled and ExternalUseStaticIP as they are.
TQZMulticastUDPStreamClientDeviceFrame::TQZMulticastUDPStreamClientDeviceFrame(QWidget* host,
                                                                               TApplyHandler apply)
    : TQZBaseClientDeviceFrame(host, std::move(apply)) {
    IPEdit = AddEdit("Multicast IP:", "IPEdit");
    UDPPortEdit = AddPortEdit("UDP port:", "UDPPortEdit", 1234, nullptr);
    StreamFormatCombo = new QComboBox(ConnectionPanel);
    StreamFormatCombo->setObjectName("StreamFormatCombo");
    StreamFormatCombo->addItem("MPEG-2 TS");
    ConnectionLayout()->addRow("Stream format:", StreamFormatCombo);
    // The value and its caption are separate widgets, so both have to be hidden.
    MACLabel->setVisible(false);
    if (MACCaption) MACCaption->setVisible(false);
    using F = TQZMulticastUDPStreamClientDeviceFrame;
    using D = TQZMulticastUDPStreamClientDevice;
    using T = TQZFieldTable<F, D>;
    // The stream format list has one entry and is not a field: the device keeps the format it has.
    SetFields(T::Bind(*this, {T::Text("MulticastIP", &F::IPEdit, &D::MulticastIP),
                              T::Port("Port", &F::UDPPortEdit, &D::Port)}),
              T::IsKind, false);
}

void TQZMulticastUDPStreamClientDeviceFrame::LoadDevice(const TQZBaseClientDevicePtr& device) {
    TQZBaseClientDeviceFrame::LoadDevice(device);
    // KindDevice is asked after the base has stored the new device, so this tests the device just
    // loaded. Another kind leaves the list as it was.
    if (KindDevice()) StreamFormatCombo->setCurrentIndex(0);
}

// Sets no field table: the page shows the device's labels, IsModified stays false and SaveToDevice
// writes nothing.
TQZZpwn4ClientDeviceFrame::TQZZpwn4ClientDeviceFrame(QWidget* host, TApplyHandler apply)
    : TQZBaseClientDeviceFrame(host, std::move(apply)) {
    SetTabVisible(ConnectionTabSheet, false);
    MACLabel->setVisible(false);
    if (MACCaption) MACCaption->setVisible(false);
}

// ---------------------------------------------------------------------------------------------------------
// The maker's page

TQZQuorvaneClientDeviceFrame::TQZQuorvaneClientDeviceFrame(QWidget* host, TApplyHandler apply)
    : TQZBaseClientDeviceFrame(host, std::move(apply)) {
    // Added after the base constructor's rows, so the two versions stand below the MAC address.
    HardwareVersionLabel = new QLabel(DeviceTabSheet);
    HardwareVersionLabel->setObjectName("HardwareVersionLabel");
    m_deviceLayout->addRow("Hardware version:", HardwareVersionLabel);
    FirmwareVersionLabel = new QLabel(DeviceTabSheet);
    FirmwareVersionLabel->setObjectName("FirmwareVersionLabel");
    m_deviceLayout->addRow("Firmware version:", FirmwareVersionLabel);

    DeviceConfSheet = new QWidget();
    DeviceConfSheet->setObjectName("DeviceConfSheet");
    auto* conf = new QFormLayout(DeviceConfSheet);
    conf->addRow(
        new QLabel("Use these settings to change the device's own network address.", DeviceConfSheet));
    NetworkAddressCombo = new QComboBox(DeviceConfSheet);
    NetworkAddressCombo->setObjectName("NetworkAddressCombo");
    NetworkAddressCombo->addItems({kDHCPEntry, kStaticEntry});
    conf->addRow("Network &address:", NetworkAddressCombo);
    NetworkAddressPanel = new QWidget(DeviceConfSheet);
    NetworkAddressPanel->setObjectName("NetworkAddressPanel");
    auto* panel = new QFormLayout(NetworkAddressPanel);
    const auto ipEdit = [&](const char* caption, const char* name) {
        auto* edit = new QLineEdit("0.0.0.0", NetworkAddressPanel);
        edit->setObjectName(name);
        panel->addRow(caption, edit);
        return edit;
    };
    IPAddress = ipEdit("&IP address:", "IPAddress");
    SubNetAddress = ipEdit("Subnet &mask:", "SubNetAddress");
    GateWayAddress = ipEdit("&Gateway:", "GateWayAddress");
    conf->addRow(NetworkAddressPanel);
    NATCPPortEdit = new QSpinBox(DeviceConfSheet);
    NATCPPortEdit->setObjectName("NATCPPortEdit");
    NATCPPortEdit->setRange(0, kMaxPort);
    conf->addRow("&TCP Port:", NATCPPortEdit);
    ChangeDevicePasswordButton = new QPushButton("Change Device Password", DeviceConfSheet);
    ChangeDevicePasswordButton->setObjectName("ChangeDevicePasswordButton");
    conf->addRow(ChangeDevicePasswordButton);
    // Inserted between the two base tabs, giving the order Device, Device Configuration,
    // Connection.
    MainPageControl->insertTab(1, DeviceConfSheet, "Device Configuration");

    ConnectionLayout()->addRow(
        new QLabel("Select a connection mode used by the server to connect to the device.", ConnectionPanel));
    // The three radio buttons share one parent, so Qt keeps them exclusive: checking one clears
    // the others.
    UseQuorvaneDiscoveryProtocolRadio =
        new QRadioButton("Use Quorvane Discovery Protocol (recommended for LAN)", ConnectionPanel);
    UseQuorvaneDiscoveryProtocolRadio->setObjectName("UseQuorvaneDiscoveryProtocolRadio");
    UseStaticIP = new QRadioButton(
        "Use the device's own static IP address (for LAN where multicast does not work)", ConnectionPanel);
    UseStaticIP->setObjectName("UseStaticIP");
    // Hidden but still one of the three modes. LoadDevice checks it for a device that uses its
    // static address, and SaveToDevice reads it back, so such a device keeps its mode until the
    // user picks another.
    UseStaticIP->setVisible(false);
    UseExternalAddressRadio = new QRadioButton("Use fix address (required for WAN)", ConnectionPanel);
    UseExternalAddressRadio->setObjectName("UseExternalAddressRadio");
    ConnectionLayout()->addRow(UseQuorvaneDiscoveryProtocolRadio);
    ConnectionLayout()->addRow(UseStaticIP);
    ConnectionLayout()->addRow(UseExternalAddressRadio);
    ExternalIPEdit = AddEdit("&IP address: ", "ExternalIPEdit");
    ExternalTCPPortEdit = AddPortEdit("&TCP Port: ", "ExternalTCPPortEdit", 53539, nullptr);
    ConnectionPasswordEdit = AddEdit("Device password:", "ConnectionPasswordEdit");
    ConnectionPasswordEdit->setEchoMode(QLineEdit::Password);
    // Lets eventFilter see focus and key events of the password edit before the edit handles them.
    ConnectionPasswordEdit->installEventFilter(this);
    PressDelToClearPasswordLabel = new QLabel("Press DEL to clear password.", ConnectionPanel);
    PressDelToClearPasswordLabel->setObjectName("PressDelToClearPasswordLabel");
    PressDelToClearPasswordLabel->setVisible(false);
    ConnectionLayout()->addRow(PressDelToClearPasswordLabel);

    // Connected after everything is built: filling the list already changes its index, and
    // UpdateAddressPanel would then have run before the address edits existed.
    connect(NetworkAddressCombo, &QComboBox::currentIndexChanged, this, [this] { UpdateAddressPanel(); });
    connect(UseExternalAddressRadio, &QRadioButton::toggled, this, [this] { UpdateExternalControls(); });
    // textEdited comes from the user's typing, not from setText or clear. That is why showing or
    // removing the stars does not mark the password as modified.
    connect(ConnectionPasswordEdit, &QLineEdit::textEdited, this, [this] {
        m_passwordModified = true;
        PressDelToClearPasswordLabel->setVisible(false);
    });
    connect(ChangeDevicePasswordButton, &QPushButton::clicked, this, [this] { ChangeDevicePassword(); });
}

// The address edits are open when the static entry is chosen and the list itself is enabled. The
// list thus stands in for the page's editable state, so it has to be enabled or disabled before
// this is called.
void TQZQuorvaneClientDeviceFrame::UpdateAddressPanel() {
    const bool enabled =
        NetworkAddressCombo->isEnabled() && NetworkAddressCombo->currentText() == kStaticEntry;
    NetworkAddressPanel->setEnabled(enabled);
    for (QLineEdit* edit : {IPAddress, SubNetAddress, GateWayAddress})
        edit->setStyleSheet(enabled ? "color: palette(window-text);" : "color: gray;");
}

void TQZQuorvaneClientDeviceFrame::UpdateExternalControls() {
    // The radio button keeps its check mark while the page is read-only, so m_editable has to be
    // asked as well.
    const bool fixed = UseExternalAddressRadio->isChecked() && m_editable;
    ExternalIPEdit->setEnabled(fixed);
    ExternalTCPPortEdit->setEnabled(fixed);
}

// The base call handles the buttons; this page has no field table, so its controls are named here.
// The two Update calls come last because they read the state set above: the list's enabled state
// and m_editable.
void TQZQuorvaneClientDeviceFrame::SetEditable(bool editable) {
    TQZBaseClientDeviceFrame::SetEditable(editable);
    m_editable = editable;
    EnableAll(editable, {NetworkAddressCombo, NATCPPortEdit, ChangeDevicePasswordButton,
                         UseQuorvaneDiscoveryProtocolRadio, UseStaticIP, UseExternalAddressRadio,
                         ConnectionPasswordEdit});
    NetworkAddressCombo->setStyleSheet(editable ? "color: black;" : "color: gray;");
    UpdateAddressPanel();
    UpdateExternalControls();
}

// Shows stars for a stored password or nothing for the empty one, and drops whatever was typed.
// The flag and the text must change together, or SaveToDevice would store the hash of the stars.
void TQZQuorvaneClientDeviceFrame::ShowPlaceholder() {
    ConnectionPasswordEdit->setText(QText(GetFakePassword(m_passwordDigest)));
    m_passwordModified = false;
}

void TQZQuorvaneClientDeviceFrame::LoadDevice(const TQZBaseClientDevicePtr& device) {
    TQZBaseClientDeviceFrame::LoadDevice(device);
    const auto* own = As<TQZQuorvaneClientDevice>(device);
    // The base has already filled the labels and stored the device; for another kind this page's
    // own controls stay as they are.
    if (!own) return;
    // The address and the connection address are remembered as loaded, so that Apply can tell
    // whether the two were the same before the user's edits.
    m_loadedIP = own->NetworkAddress.IP;
    m_loadedExternalIP = own->ExternalIP;
    switch (own->NetworkAddress.AddressType) {
    case dnatStaticIP:
        NetworkAddressCombo->setCurrentText(kStaticEntry);
        break;
    case dnatDHCP:
        NetworkAddressCombo->setCurrentText(kDHCPEntry);
        break;
    default:
        // An unknown address type selects no entry. The text is then empty, and both IsModified
        // and SaveToDevice turn that back into dnatUnknown, so merely looking at the page changes
        // nothing.
        NetworkAddressCombo->setCurrentIndex(-1);
        break;
    }
    IPAddress->setText(QText(own->NetworkAddress.IP.empty() ? "0.0.0.0" : own->NetworkAddress.IP));
    SubNetAddress->setText(
        QText(own->NetworkAddress.Subnet.empty() ? "0.0.0.0" : own->NetworkAddress.Subnet));
    GateWayAddress->setText(
        QText(own->NetworkAddress.Gateway.empty() ? "0.0.0.0" : own->NetworkAddress.Gateway));
    NATCPPortEdit->setValue(own->NetworkAddress.TCPPort);
    HardwareVersionLabel->setText(QText(DeviceVersionToString(uint32_t(own->ProductVersion))));
    FirmwareVersionLabel->setText(
        QText(DeviceVersionToDisplayString({uint32_t(own->FirmwareVersion), own->FirmwareBuild})));
    // ExternalEnabled decides first. False means discovery, whatever ExternalUseStaticIP says;
    // true with ExternalUseStaticIP true means the device's static address; true with false means
    // the fixed address. IsModified and SaveToDevice use the same reading.
    if (!own->ExternalEnabled)
        UseQuorvaneDiscoveryProtocolRadio->setChecked(true);
    else if (own->ExternalUseStaticIP)
        UseStaticIP->setChecked(true);
    else
        UseExternalAddressRadio->setChecked(true);
    ExternalIPEdit->setText(QText(own->ExternalIP));
    ExternalTCPPortEdit->setValue(own->ExternalTCPPort);
    // The digest is kept apart from the edit, which never shows it. ShowPlaceholder needs it, so
    // it must be set before that call.
    m_passwordDigest = own->Password;
    ShowPlaceholder();
    PressDelToClearPasswordLabel->setVisible(false);
    // Called directly because the signals fire only on a change: a second device with the same
    // address type and connection mode would not trigger them.
    UpdateAddressPanel();
    UpdateExternalControls();
}

// Replaces the table comparison of the base page with one by hand. Each part compares the controls
// with what LoadDevice would show for the device as it is now.
bool TQZQuorvaneClientDeviceFrame::IsModified() {
    const auto* own = As<TQZQuorvaneClientDevice>(Device);
    if (!own) return false;
    const bool fixed = UseExternalAddressRadio->isChecked();
    // Each radio button is compared with the state the device's flags call for. Example:
    // ExternalEnabled false expects true, false, false; choosing the fixed address gives false,
    // false, true, so the mode has changed.
    const bool modeChanged = UseQuorvaneDiscoveryProtocolRadio->isChecked() != !own->ExternalEnabled ||
                             UseStaticIP->isChecked() != (own->ExternalEnabled && own->ExternalUseStaticIP) ||
                             fixed != (own->ExternalEnabled && !own->ExternalUseStaticIP);
    // The connection address and port count just while the fixed address is chosen. In the other
    // modes their edits are disabled and have no part in the connection.
    const bool fixedChanged = fixed && (StdText(ExternalIPEdit->text()) != own->ExternalIP ||
                                        ExternalTCPPortEdit->value() != own->ExternalTCPPort);
    // No selected entry leaves dnatUnknown, the same mapping SaveToDevice uses.
    int32_t type = dnatUnknown;
    if (NetworkAddressCombo->currentText() == kStaticEntry) type = dnatStaticIP;
    if (NetworkAddressCombo->currentText() == kDHCPEntry) type = dnatDHCP;
    const auto& address = own->NetworkAddress;
    const bool addressChanged = type != address.AddressType ||
                                StdText(IPAddress->text()) != ShownAddress(address.IP) ||
                                StdText(SubNetAddress->text()) != ShownAddress(address.Subnet) ||
                                StdText(GateWayAddress->text()) != ShownAddress(address.Gateway) ||
                                NATCPPortEdit->value() != address.TCPPort;
    return modeChanged || fixedChanged || addressChanged || m_passwordModified;
}

void TQZQuorvaneClientDeviceFrame::SaveToDevice() {
    auto* own = As<TQZQuorvaneClientDevice>(Device);
    if (!own) return;
    // Starts from a copy, so anything in the network address that this page does not edit is
    // carried over.
    TQZDeviceNetworkAddress address = own->NetworkAddress;
    address.AddressType = dnatUnknown;
    if (NetworkAddressCombo->currentText() == kDHCPEntry) address.AddressType = dnatDHCP;
    if (NetworkAddressCombo->currentText() == kStaticEntry) address.AddressType = dnatStaticIP;
    // Takes the text as shown, so an address that was empty is stored as 0.0.0.0. ShownAddress
    // gives the same text for both, and the page still compares as unchanged.
    address.IP = StdText(IPAddress->text());
    address.Subnet = StdText(SubNetAddress->text());
    address.Gateway = StdText(GateWayAddress->text());
    address.TCPPort = NATCPPortEdit->value();
    own->NetworkAddress = address;
    // Both the fixed and the static mode count as external; ExternalUseStaticIP on the next line
    // tells them apart. With discovery chosen both become false.
    own->ExternalEnabled = UseExternalAddressRadio->isChecked() || UseStaticIP->isChecked();
    own->ExternalUseStaticIP = UseStaticIP->isChecked();
    // Address and port are stored in every mode, so they are still there when the user returns to
    // the fixed address.
    own->ExternalIP = StdText(ExternalIPEdit->text());
    own->ExternalTCPPort = ExternalTCPPortEdit->value();
    // An edited edit is taken as typed: emptied, it stores the empty password.
    if (m_passwordModified) own->Password = TQZSHA1::Hash(StdText(ConnectionPasswordEdit->text()));
}

// Asks before applying when the connection address would be left pointing at the old IP. Example:
// both were loaded as A, the device IP is edited to B and the connection edit still says A. If the
// two differed at loading, or the user has already changed the connection address, no question is
// asked.
void TQZQuorvaneClientDeviceFrame::Apply() {
    const std::string newIP = StdText(IPAddress->text());
    // Changed on the page: an unknown address that still shows 0.0.0.0 was not changed.
    if (newIP != ShownAddress(m_loadedIP) && m_loadedExternalIP == m_loadedIP &&
        StdText(ExternalIPEdit->text()) == m_loadedIP) {
        const TModalResult answer =
            MessageDlg({mtConfirmation,
                        "You are about to change the device IP address.\r\nWould you like to also set the "
                        "connection address to the new IP?",
                        mbYesNoCancel, mbYes});
        // Cancel stops before the handler is called; the edits stay on the page. No goes on and
        // leaves the connection address alone.
        if (answer == mrCancel) return;
        // Must happen before the base Apply, because the handler is given this page and
        // SaveToDevice reads the edit.
        if (answer == mrYes) ExternalIPEdit->setText(QText(newIP));
    }
    TQZBaseClientDeviceFrame::Apply();
}

bool TQZQuorvaneClientDeviceFrame::eventFilter(QObject* watched, QEvent* event) {
    // Events of other watched objects pass through untouched.
    if (watched != ConnectionPasswordEdit) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        if (!m_passwordModified) {
            // The stars are removed on entry so that typing does not add to them. clear does not
            // raise textEdited, so the password still counts as untouched and FocusOut can bring
            // the stars back.
            ConnectionPasswordEdit->clear();
            // The hint appears just when there is a password to clear.
            PressDelToClearPasswordLabel->setVisible(!IsEmptyPassword(m_passwordDigest));
        }
        break;
    case QEvent::FocusOut:
        // If nothing was typed, the stars return. A typed or cleared password stays as the user
        // left it.
        if (!m_passwordModified) ShowPlaceholder();
        PressDelToClearPasswordLabel->setVisible(false);
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Delete in an empty edit changes no text, so textEdited would not come and the flag has
        // to be set by hand. SaveToDevice then hashes the empty text.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier &&
            ConnectionPasswordEdit->text().isEmpty()) {
            // The password will be cleared.
            m_passwordModified = true;
            PressDelToClearPasswordLabel->setVisible(false);
        } else if (key->key() == Qt::Key_Escape) {
            // Escape takes back typing or clearing. The stars are selected so that the next key
            // replaces them, and returning true keeps the key from the edit and from a dialog
            // around it.
            ShowPlaceholder();
            ConnectionPasswordEdit->selectAll();
            return true;
        }
        break;
    }
    default:
        break;
    }
    // Except for Escape, the events were only watched here and still reach the edit.
    return QWidget::eventFilter(watched, event);
}

// Changes the password on the device at once through the server, independent of Apply and Discard.
// The typed password is hashed here, and just the digest is sent and kept.
void TQZQuorvaneClientDeviceFrame::ChangeDevicePassword() {
    if (!Device) return;
    try {
        std::string password;
        if (!ExecuteConfirmPasswordInputDialog(password, true)) return;
        // An empty entry means removing the password, so it takes a second question; a refusal
        // ends without a call.
        if (password.empty() &&
            !Confirm("Are you sure to clear password for the device?", mbNo, mbYesNo, mrYes))
            return;
        IQZDataPtr request = CreateQZData();
        const std::string digest = TQZSHA1::Hash(password);
        request->SetString("NewPassword", digest);
        // The server takes a list of devices; this page sends one.
        request->SetNewQZData("DeviceIDs")->AddGUID(Device->DeviceID);
        const auto manager = GetConnectionManager();
        // Thrown into the handler below, so it is shown like an error of the call itself.
        if (!manager) throw EQZConnectionManager("No connection manager.");
        const IQZDataPtr answer = manager->CallComponentProc(
            Device->SiteID, "DeviceManager", "ChangePassword", request, kChangePasswordTimeout);
        // A call that returns is not yet a success: the device's ID must be in the list of changed
        // devices. A missing answer or a missing list counts as failure.
        const IQZDataPtr changed = answer ? FindQZData(*answer, "ChangedDeviceIDs") : nullptr;
        if (changed && changed->IndexOfGUID(Device->DeviceID) >= 0) {
            // The device object and the page's digest are both brought up to date, so that a later
            // save does not put the old password back. ShowPlaceholder then drops anything typed
            // on the Connection tab.
            if (auto* own = As<TQZQuorvaneClientDevice>(Device)) own->Password = digest;
            m_passwordDigest = digest;
            ShowPlaceholder();
            ShowInfo("New password has been set.");
        } else {
            ShowError("Changing password failed.");
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// ---------------------------------------------------------------------------------------------------------

TQZBaseClientDeviceFrame* CreateClientDeviceFrame(QWidget* host, const std::string& deviceClass,
                                                  TQZBaseClientDeviceFrame::TApplyHandler apply) {
    // Each branch moves the handler into a single page. The new page is a child of host, which
    // deletes it; without a host the caller owns it.
    switch (DeviceKindOf(deviceClass)) {
    case dkQuorvane:
        return new TQZQuorvaneClientDeviceFrame(host, std::move(apply));
    case dkBosch:
        return new TQZBoschClientDeviceFrame(host, std::move(apply));
    case dkAxis:
        return new TQZAxisClientDeviceFrame(host, std::move(apply));
    case dkVarnex:
    case dkDynaColor:
        return new TQZBaseHttpRtspClientDeviceFrame(host, std::move(apply));
    case dkVarnex2:
        return new TQZVarnex2ClientDeviceFrame(host, std::move(apply));
    case dkHikvision:
        return new TQZHikvisionClientDeviceFrame(host, std::move(apply));
    case dkZpwn4:
        return new TQZZpwn4ClientDeviceFrame(host, std::move(apply));
    case dkMulticastUDPStream:
        return new TQZMulticastUDPStreamClientDeviceFrame(host, std::move(apply));
    case dkOther:
        break;
    }
    // Reached for dkOther: a plain base page with no field table, so it shows the name,
    // description, product and MAC address but never reports a change.
    return new TQZBaseClientDeviceFrame(host, std::move(apply));
}

#include "moc_QZClientDeviceFrames.cpp"
