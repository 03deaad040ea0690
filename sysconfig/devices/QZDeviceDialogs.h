#pragma once
// The small modal dialogs of the device administration that only collect values: the server a device is
// registered to, a static IP range, a TCP port, and a name and description. The callers send the changes.
#include <QDialog>

#include <cstdint>
#include <string>

#include "comm/QZDeviceAddress.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZGuid.h"

class QLabel;
class QLineEdit;
class QCheckBox;
class QPushButton;
class QSpinBox;
class QTreeWidget;

// The node data of the server tree.
struct TQZServerVSTItem {
    TGUID ServerID;
    std::string Name;
};

// "Select Server": one node per server of known address (GetServerIDs, in order), the first selected.
class TQZSelectServerForm : public QDialog {
    Q_OBJECT
  public:
    explicit TQZSelectServerForm(const IQZSiteConnectionPtr& site, QWidget* parent = nullptr);
    QTreeWidget* ServersVST = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    std::vector<TQZServerVSTItem> Servers;
    // The selected node's server; null when none is selected.
    TGUID SelectedServerID() const;
    // Refuses with "You have to select a server." while no node is selected.
    void accept() override;
};
// True when OK was pressed with a server selected.
bool SelectServer(const IQZSiteConnectionPtr& site, TGUID& serverID);

// "Assign Static IP": start, mask and gateway; the end address follows the start and the device count; OK
// only while start, end and gateway lie in one subnet.
class TQZDeviceChangeStaticIPDialog : public QDialog {
    Q_OBJECT
  public:
    TQZDeviceChangeStaticIPDialog(int32_t deviceCount, const TQZDeviceIPAddress& address,
                                  QWidget* parent = nullptr);
    QLineEdit* StartIPEdit = nullptr;
    QLineEdit* SubnetEdit = nullptr;
    QLineEdit* GatewayEdit = nullptr;
    QLineEdit* DeviceCountEdit = nullptr;
    QWidget* EndPanel = nullptr;
    QLineEdit* EndIPEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    // Recomputes the end address and the OK button.
    void UpdateState();
    TQZDeviceIPAddress Address() const;
    static bool Execute(int32_t deviceCount, TQZDeviceIPAddress& address);

  private:
    int32_t m_count;
};

// "Change TCP Port Number": 1 to 65535.
class TQZDeviceChangeTCPPortDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TQZDeviceChangeTCPPortDialog(int32_t port, QWidget* parent = nullptr);
    QSpinBox* PortEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    static bool Execute(int32_t& port);
};

// "Change name and description": both boxes ticked at the start; an unticked field keeps its start text.
class TQZDeviceChangeDescriptionDialog : public QDialog {
    Q_OBJECT
  public:
    TQZDeviceChangeDescriptionDialog(const std::string& name, const std::string& description,
                                     QWidget* parent = nullptr);
    QCheckBox* NameCheck = nullptr;
    QLineEdit* NameEdit = nullptr;
    QCheckBox* DescriptionCheck = nullptr;
    QLineEdit* DescriptionEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    // On OK: the flags from the boxes, each ticked field's text; on Cancel nothing is written.
    static bool Execute(std::string& name, std::string& description, bool& nameChecked,
                        bool& descriptionChecked);
};
