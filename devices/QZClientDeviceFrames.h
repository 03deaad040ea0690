#pragma once
// The device settings pages the device administration shows beside its device list: the base page with the
// device's identity ("Device") and an empty "Connection" panel, and one page a kind that fills the panel with
// the kind's connection settings. The maker's page adds the device's own network configuration and its
// password. A page edits a device object; the administration sends the device's change record when the
// apply handler runs.
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <QWidget>

#include "sitecomponents/QZBaseClientCamera.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

// One value a kind's page edits: its control, the key the device's record keeps it under ("Parent.Key" for an
// item of a nested tree) and its kind, which fixes the control's class: a line edit for text, a spin edit
// for a port, a check box for a choice.
enum TQZDeviceFieldKind { dfText, dfPort, dfCheck };
using TQZDeviceFieldValue = std::variant<std::string*, int32_t*, bool*>;
struct TQZDeviceField {
    TQZDeviceFieldKind Kind = dfText;
    const char* Key = "";
    QWidget* Control = nullptr;
    // The device's value; called only for a device of the page's kind.
    std::function<TQZDeviceFieldValue(TQZBaseClientDevice&)> Value;
    // Whether the device uses the value; a value it does not use is shown hidden and neither compared nor
    // saved. Empty: always used.
    std::function<bool(const TQZBaseClientDevice&)> Used;
};

class TQZBaseClientDeviceFrame : public QWidget {
    Q_OBJECT
  public:
    using TApplyHandler = std::function<void(TQZBaseClientDeviceFrame* frame)>;

    TQZBaseClientDeviceFrame(QWidget* host, TApplyHandler apply);

    // Whether a field's control differs from the device (a device of another kind: false).
    virtual bool IsModified();
    // Enables Apply, Discard and the fields' controls.
    virtual void SetEditable(bool editable);
    // Calls the apply handler with the page.
    virtual void Apply();
    // LoadDevice (Device).
    virtual void Discard();
    // Writes the fields' controls into a device of the page's kind; a kind reached at its fixed address
    // also makes the server always connect to that address.
    virtual void SaveToDevice();
    // Shows the device's name, description, product name and MAC address, and the fields of a device of
    // the page's kind.
    virtual void LoadDevice(const TQZBaseClientDevicePtr& device);
    // The kind's field table as bound to this page's controls (empty in the base and on the maker's page).
    const std::vector<TQZDeviceField>& Fields() const { return m_fields; }

    TQZBaseClientDevicePtr GetDevice() const { return Device; }
    std::string GetActivePageCaption() const;
    // The first tab with exactly that caption; nothing for an empty caption or no match.
    void SetActivePageByCaption(const std::string& caption);

    QTabWidget* MainPageControl = nullptr;
    QWidget* DeviceTabSheet = nullptr;
    QWidget* ConnectionTabSheet = nullptr;
    QWidget* ConnectionPanel = nullptr;
    QPushButton* ApplyButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* DescriptionLabel = nullptr;
    QLabel* ProductNameLabel = nullptr;
    QLabel* MACLabel = nullptr;
    QLabel* MACCaption = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // Controls of the connection panel: a caption and its control, one row each.
    QLineEdit* AddEdit(const char* caption, const char* name);
    QSpinBox* AddPortEdit(const char* caption, const char* name, int32_t value, const char* hint);
    QCheckBox* AddCheck(const char* caption, const char* name, const char* hint);
    QFormLayout* ConnectionLayout() const { return m_connectionLayout; }
    // Shows a tab page or takes it out of the page control.
    void SetTabVisible(QWidget* sheet, bool visible);
    // The kind's fields, the test for a device of the kind, and whether the server always connects to the
    // address the page edits.
    void SetFields(std::vector<TQZDeviceField> fields, std::function<bool(const TQZBaseClientDevice&)> isKind,
                   bool fixedAddress);
    // Device, when it is of the page's kind.
    TQZBaseClientDevice* KindDevice() const;

    TQZBaseClientDevicePtr Device;
    TApplyHandler m_apply;
    QFormLayout* m_deviceLayout = nullptr;

  private:
    QFormLayout* m_connectionLayout = nullptr;
    std::vector<TQZDeviceField> m_fields;
    std::function<bool(const TQZBaseClientDevice&)> m_isKind;
    bool m_fixedAddress = false;
};

// The connection settings of the kinds other than the maker's: a host name with a port (the external
// address the server connects to), login, and the kind's own values.
class TQZBoschClientDeviceFrame : public TQZBaseClientDeviceFrame {
    Q_OBJECT
  public:
    TQZBoschClientDeviceFrame(QWidget* host, TApplyHandler apply);

    QLineEdit* ExternalIPEdit = nullptr;
    QSpinBox* ExternalTCPPortEdit = nullptr;
    QLineEdit* LoginNameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
};

class TQZBaseHttpRtspClientDeviceFrame : public TQZBaseClientDeviceFrame {
    Q_OBJECT
  public:
    TQZBaseHttpRtspClientDeviceFrame(QWidget* host, TApplyHandler apply);

    QLineEdit* IPAddressEdit = nullptr;
    QSpinBox* RTSPPortEdit = nullptr;
    QLineEdit* LoginNameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QSpinBox* HTTPPortEdit = nullptr;
    QCheckBox* RTPOverRTSPCheck = nullptr;
};

class TQZAxisClientDeviceFrame : public TQZBaseHttpRtspClientDeviceFrame {
    Q_OBJECT
  public:
    using TQZBaseHttpRtspClientDeviceFrame::TQZBaseHttpRtspClientDeviceFrame;
};

class TQZVarnex2ClientDeviceFrame : public TQZBaseClientDeviceFrame {
    Q_OBJECT
  public:
    TQZVarnex2ClientDeviceFrame(QWidget* host, TApplyHandler apply);

    QLineEdit* IPAddressEdit = nullptr;
    QLineEdit* LoginNameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QSpinBox* TCPPortEdit = nullptr;
    QCheckBox* UseTCPCheck = nullptr;
};

class TQZHikvisionClientDeviceFrame : public TQZBaseClientDeviceFrame {
    Q_OBJECT
  public:
    TQZHikvisionClientDeviceFrame(QWidget* host, TApplyHandler apply);

    QLineEdit* IPAddressEdit = nullptr;
    QLineEdit* LoginNameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QSpinBox* TCPPortEdit = nullptr;
    QSpinBox* HTTPPortEdit = nullptr;
    QCheckBox* RTPOverRTSPCheck = nullptr;
};

class TQZMulticastUDPStreamClientDeviceFrame : public TQZBaseClientDeviceFrame {
    Q_OBJECT
  public:
    TQZMulticastUDPStreamClientDeviceFrame(QWidget* host, TApplyHandler apply);
    // The fields, and the stream format list at its only entry.
    void LoadDevice(const TQZBaseClientDevicePtr& device) override;

    QLineEdit* IPEdit = nullptr;
    QSpinBox* UDPPortEdit = nullptr;
    QComboBox* StreamFormatCombo = nullptr;
};

// A capture card channel has no connection settings.
class TQZZpwn4ClientDeviceFrame : public TQZBaseClientDeviceFrame {
    Q_OBJECT
  public:
    TQZZpwn4ClientDeviceFrame(QWidget* host, TApplyHandler apply);
};

// The maker's devices: their own network address, the connection mode and the device password. The
// password is kept as the SHA-1 digest (20 raw bytes) of the typed text; the edit never shows the digest,
// only a placeholder (empty for the empty password, 16 "*" otherwise).
class TQZQuorvaneClientDeviceFrame : public TQZBaseClientDeviceFrame {
    Q_OBJECT
  public:
    TQZQuorvaneClientDeviceFrame(QWidget* host, TApplyHandler apply);
    bool IsModified() override;
    void SetEditable(bool editable) override;
    void SaveToDevice() override;
    void LoadDevice(const TQZBaseClientDevicePtr& device) override;
    // Asks before applying when only the device's IP changed while the connection address followed it.
    void Apply() override;
    // "Change Device Password".
    void ChangeDevicePassword();

    QLabel* HardwareVersionLabel = nullptr;
    QLabel* FirmwareVersionLabel = nullptr;
    QWidget* DeviceConfSheet = nullptr;
    QComboBox* NetworkAddressCombo = nullptr;
    QWidget* NetworkAddressPanel = nullptr;
    QLineEdit* IPAddress = nullptr;
    QLineEdit* SubNetAddress = nullptr;
    QLineEdit* GateWayAddress = nullptr;
    QSpinBox* NATCPPortEdit = nullptr;
    QPushButton* ChangeDevicePasswordButton = nullptr;
    QRadioButton* UseQuorvaneDiscoveryProtocolRadio = nullptr;
    QRadioButton* UseStaticIP = nullptr;
    QRadioButton* UseExternalAddressRadio = nullptr;
    QLineEdit* ExternalIPEdit = nullptr;
    QSpinBox* ExternalTCPPortEdit = nullptr;
    QLineEdit* ConnectionPasswordEdit = nullptr;
    QLabel* PressDelToClearPasswordLabel = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void UpdateAddressPanel();
    void UpdateExternalControls();
    void ShowPlaceholder();

    std::string m_passwordDigest;
    std::string m_loadedIP;
    std::string m_loadedExternalIP;
    bool m_passwordModified = false;
    bool m_editable = true;
};

// The password of the maker's devices: the SHA-1 digest of the text; the empty password is the digest of "".
std::string GetEmptyPassword();
bool IsEmptyPassword(const std::string& digest);
// What the password edit shows for a digest: "" for the empty password, else 16 "*".
std::string GetFakePassword(const std::string& digest);

// A new page of the kind named by the device class, on the host, with the apply handler bound.
TQZBaseClientDeviceFrame* CreateClientDeviceFrame(QWidget* host, const std::string& deviceClass,
                                                  TQZBaseClientDeviceFrame::TApplyHandler apply);
