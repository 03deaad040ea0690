#pragma once
// The "Traffic Logger" page of the Accessories folder: the site's traffic loggers (owned by the servers'
// "TrafficLoggerMgr") listed, added through the "Add Traffic Logger Device" dialog, edited (name,
// description, server, port and baud rate) and removed. It works as the Multi IOs page does, without inputs
// and outputs. UI thread only.
#include "sitecomponents/QZClientTrafficLogger.h"
#include "sysconfig/accessories/QZMultiIOMgrControlCenterItem.h"

class TQZAddTrafficLoggerDeviceDialog : public TQZAddAccessoryDialog {
    Q_OBJECT
  public:
    explicit TQZAddTrafficLoggerDeviceDialog(QWidget* parent = nullptr);
    QComboBox* BaudRateCombo = nullptr;
    // Name, port, then a baud rate.
    bool Validate() override;
    // With "BaudRate": the identifier of the selected rate.
    IQZDataPtr ResultRecord(const std::string& idKey) const override;
};

// Runs the dialog; on OK the record {"TrafficLoggerModuleID" (new), "COMPort", "DisplayName", "Description",
// "ServerID", "BaudRate"} and true. A failing port query for the first server raises.
bool ExecuteAddTrafficLoggerDeviceDialog(const TQZDialogFormClass& dialogClass,
                                         const IQZSiteConnectionPtr& site, IQZDataPtr& record);

class TQZTrafficLoggerMgrControlCenterFrame : public TQZAccessoryPageFrame {
    Q_OBJECT
  public:
    enum TColumn { colName, colDescription, colPort, colServer, colBaudRate };
    explicit TQZTrafficLoggerMgrControlCenterFrame(QWidget* parent = nullptr);
    QComboBox* BaudRateCombo = nullptr;

  protected:
    std::unique_ptr<TQZClientSerialDevice> NewBackup() const override;
    std::string ModuleText(const TQZClientSerialDevice& module, int column) const override;
    std::string RemoveQuestion() const override { return "Are you sure to remove selected device(s)?"; }
    std::string ModuleIDKey() const override { return "TrafficLoggerModuleID"; }
    bool RunAddDialog(const IQZSiteConnectionPtr& site, IQZDataPtr& record) override;
    void ShowModuleExtra() override;
    void EnableModify(bool allowed) override;
    // The logger is not shown again after "Apply".
    bool ReshowAfterApply() const override { return false; }
};

class TQZTrafficLoggerMgrControlCenterItem : public TQZAccessoryControlCenterItem {
  public:
    TQZTrafficLoggerMgrControlCenterItem();
    TQZTrafficLoggerMgrControlCenterFrame* PageFrame() const;

  protected:
    std::vector<IQZDataPtr> FetchModuleRecords(const IQZSiteConnectionPtr& site) override;
    std::unique_ptr<TQZClientSerialDevice> MakeModule(const IQZDataPtr& record) override;
    // "Unknown" when the name cannot be read; the refresh goes on.
    std::string ServerNameOf(const IQZSiteConnectionPtr& site, const TGUID& serverID) override;
};
using TQZTrafficLoggerMgrControlCenterItemPtr = std::shared_ptr<TQZTrafficLoggerMgrControlCenterItem>;
