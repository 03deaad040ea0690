#pragma once
// "Device Manager Options": the device discovery options of the component "DeviceManager" for every server of
// the site (UDP port and network adapter per server, TTL and timeout for all), read with "GetOptions" and
// written with "SetOptions"; and "Edit Server Options", the editor of one server's entry.
#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "uikit/QZDialogs.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

struct TQZDeviceAdapterItem {
    std::string AdapterName;
    std::string Description;
    std::string IPAddresses;
};
using TAdapterArray = std::vector<TQZDeviceAdapterItem>;

// One server's entry of the options answer.
struct TQZDeviceManagerOption {
    int32_t UDPPort = 0;
    TGUID ServerID;
    std::string AdapterName;
    TAdapterArray Adapters;
};

// The TTL presets in combo order.
inline constexpr int32_t kTTLPresets[] = {1, 32, 64, 128, 255};

class TQZDeviceManagerOptionsItemDialog : public QDialog {
    Q_OBJECT
  public:
    TQZDeviceManagerOptionsItemDialog(const std::string& serverName, int32_t udpPort,
                                      const TAdapterArray& adapters, const std::string& adapterName,
                                      QWidget* parent = nullptr);
    QLineEdit* ServerNameEdit = nullptr;
    QSpinBox* UDPPortEdit = nullptr;
    QComboBox* AdapterCombo = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
};
// On OK: the port from the field; the adapter name only when an adapter is selected.
bool EditServerOptions(const std::string& serverName, int32_t& udpPort, const TAdapterArray& adapters,
                       std::string& adapterName);

class TQZDeviceManagerOptionsDialog : public QDialog {
    Q_OBJECT
  public:
    TQZDeviceManagerOptionsDialog(const IQZSiteConnectionPtr& site, bool readOnly, QWidget* parent = nullptr);

    QTreeWidget* UDPList = nullptr;
    QPushButton* EditButton = nullptr;
    QSpinBox* TimeoutEdit = nullptr;
    QComboBox* TTLCombo = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    int32_t TTL = 0;
    int32_t TimeoutInSeconds = 0;
    std::vector<TQZDeviceManagerOption> Options;
    bool LoadFailed = false;

    // Reads the answer ("GetOptions" when none); a failure is shown and sets LoadFailed.
    void LoadOptions(const IQZDataPtr& answer = nullptr);
    // Edits the selected row (nothing without one).
    void EditSelected();
    // Refuses an invalid TTL; "SetOptions"; a failure is shown and the dialog stays.
    bool SaveOptions();
    void accept() override;

  private:
    void ShowRow(int32_t index);
    IQZSiteConnectionPtr m_site;
};

// The modal result; Cancel without showing when the options could not be read.
TModalResult ShowDeviceManagerOptionsDialog(const IQZSiteConnectionPtr& site, bool readOnly);
