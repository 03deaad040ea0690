#pragma once
// The dialogs that add devices to a site, each sending one "InstallDevice" to "DeviceManager" and keeping
// its answer (the site's device list; nil after a failed call, which is shown):
//  - "Add Devices" (TQZDeviceMgrInstallDeviceDialog): the maker's own devices by an IP range, a TCP port
//    range on one host or a single host, with the devices' password sent as its SHA-1 digest;
//  - the add-device form (TQZAddAxisDeviceForm) of the other makers' kinds and the multicast stream, with
//    their login data sent as typed (the kinds' protocols need them so); its prefill is a setting
//    (QZDeviceDefaults);
//  - "Add ARH ZPWN4 Capture Card" (TQZAddZPWN4DeviceDialog): a free channel of a capture card in a server.
#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "comm/QZComponentCallTimeout.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

inline constexpr int32_t kInstallDeviceTimeout = kQZComponentCallTimeout;
inline constexpr int32_t kDefaultDevicePort = 53539;

// Only digits and "." (a text that means to be an address): it must then be a valid one.
bool IsValidHostText(const std::string& text);

class TQZDeviceMgrInstallDeviceDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TQZDeviceMgrInstallDeviceDialog(const IQZSiteConnectionPtr& site, QWidget* parent = nullptr);

    QRadioButton* IPRangeRadio = nullptr;      // tag 0
    QRadioButton* TCPRangeRadio = nullptr;     // tag 1
    QRadioButton* SingleDeviceRadio = nullptr; // tag 2, checked first
    QStackedWidget* AddressPages = nullptr;
    QLineEdit* StartIPEdit = nullptr;
    QLineEdit* EndIPEdit = nullptr;
    QSpinBox* IPRangePortEdit = nullptr;
    QLineEdit* TCPRangeHostEdit = nullptr;
    QSpinBox* StartTCPEdit = nullptr;
    QSpinBox* EndTCPEdit = nullptr;
    QLineEdit* SingleHostEdit = nullptr;
    QSpinBox* SingleTCPEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Checks the page's input (false keeps the dialog open), then sends "InstallDevice"; a failed call is
    // shown and still counts as done.
    bool InstallDevices();
    // The request of the shown page; empty with the check's message shown when the input is refused.
    IQZDataPtr BuildRequest();
    IQZDataPtr Answer;
    void accept() override;

  private:
    void ShowPage(int32_t tag);
    IQZSiteConnectionPtr m_site;
};
int ShowDeviceMgrInstallDeviceDialog(const IQZSiteConnectionPtr& site, IQZDataPtr& answer);

// One form for every other maker's kind: page 0 "General" (host, login name, password, HTTP port when
// shown), page 1 "Multicast UDP".
class TQZAddAxisDeviceForm : public QDialog {
    Q_OBJECT
  public:
    TQZAddAxisDeviceForm(const IQZSiteConnectionPtr& site, const std::string& deviceClass,
                         const std::string& caption, int32_t page, QWidget* parent = nullptr);

    QStackedWidget* Pages = nullptr;
    QLineEdit* HostNameEdit = nullptr;
    QLineEdit* LoginNameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLabel* HTTPPortLabel = nullptr;
    QSpinBox* HTTPPortEdit = nullptr;
    QLineEdit* MulticastIPEdit = nullptr;
    QSpinBox* UDPPortEdit = nullptr;
    QComboBox* StreamFormatCombo = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void ShowHTTPPort(int32_t port);
    IQZDataPtr BuildRequest() const;
    IQZDataPtr Answer;
    const std::string DeviceClass;
    void accept() override;

  private:
    IQZSiteConnectionPtr m_site;
    int32_t m_page;
};
bool ShowAddAxisDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer);
bool ShowAddQuorvaneKVR100SDDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer);
bool ShowAddQuorvaneKVR110SDDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer);
bool ShowAddQuorvaneKVRxxxDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer);
bool ShowAddBoschDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer);
bool ShowAddQuorvaneKMR3xxSeriesDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer);
bool ShowAddMulticastUDPDeviceDlg(const IQZSiteConnectionPtr& site, IQZDataPtr& answer);

// A capture-card server and its free channel indexes, ascending.
struct TQZZPWN4Server {
    TGUID ServerID;
    std::vector<int32_t> FreeChannels;
};
// Channel index i is "Card i div 4 + 1, Channel i mod 4 + 1".
std::string ZPWN4ChannelText(int32_t channelIndex);

class TQZAddZPWN4DeviceDialog : public QDialog {
    Q_OBJECT
  public:
    // Queries the logged-on server for the capture cards (a failure is shown and leaves no servers).
    explicit TQZAddZPWN4DeviceDialog(const IQZSiteConnectionPtr& site, QWidget* parent = nullptr);

    QComboBox* ServerCombo = nullptr;
    QComboBox* ChannelCombo = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* CancelButton = nullptr;
    std::vector<TQZZPWN4Server> Servers;
    IQZDataPtr Answer;

    // The servers and their free channels from a query answer.
    static std::vector<TQZZPWN4Server> ReadCaptureCards(const IQZDataPtr& answer);
    void accept() override;

  private:
    void FillChannels();
    IQZSiteConnectionPtr m_site;
};
bool ShowAddZPWN4DeviceDialog(const IQZSiteConnectionPtr& site, IQZDataPtr& answer);
