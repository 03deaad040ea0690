#pragma once
// Kind pages that connect alarms with multi-IO modules: the detector "AlarmDetectorMultiIOInput" (chosen
// module inputs raise the alarm) and the action "QuorvaneMultiIO" (switches chosen outputs of modules and of
// cameras' I/O sub-devices). Both show a check tree of modules and their ports and keep their design size.
//
// The modules come from "GetMultiIOModules" of "MultiIOManager" through the hosting editor's site
// connection; a failure stops the page (the editor shows its "Cannot create " error). The action's
// sub-devices come from "GetIOSubDeviceList" of "IOSubDeviceManager"; a failure there is only logged and the
// sub-device branch is left out.
#include <QWidget>
#include <string>
#include <vector>

#include "alarms/QZAlarmBaseFrames.h"

class QTreeWidget;
class QTreeWidgetItem;

// The page class of the multi-IO action; empty for any other wire class name.
TQZAlarmSettingsFrameClass MultiIOActionFrameClass(const std::string& wireClassName);
// The page class of the multi-IO input detector; empty for any other wire class name.
TQZAlarmSettingsFrameClass MultiIODetectorFrameClass(const std::string& wireClassName);

// A row of the input detector's tree.
struct TQZMultiIOVSTItem {
    int32_t Kind = 0; // 0 module, 1 input
    TGUID MultiIOModuleID{};
    std::string Name;
    std::string Description;
    bool Enabled = true;
};

// A row of the output action's tree.
struct TQZMultiIOModuleVSTItem {
    // 0 root "Multi I/O Devices", 1 root "I/O Subdevices", 2 module, 3 module output, 4 I/O sub-device,
    // 5 sub-device output.
    int32_t Kind = 0;
    std::string Name;
    std::string Description;
    bool Enabled = false;
    TGUID MultiIOModuleID{};
    TGUID SubDeviceID{};
    int32_t OutputIndex = 0;
};

// "Modules": per module, the positions of its ticked inputs. The page edits the stored record in place, so
// every other key of it survives a save; a module without ticked inputs is dropped.
class TQZAlarmDetectorMultiIOInputSettingsFrame : public TQZAlarmDetectorSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmDetectorMultiIOInputSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;

    QTreeWidget* Tree = nullptr; // columns "IO module", "Description"
    // The rows' records, by tree item.
    std::vector<std::pair<QTreeWidgetItem*, TQZMultiIOVSTItem>> Rows;
};

// "IOSubDevices" (per sub-device, the positions of the ticked outputs) and "Modules" (per module, the
// factory names of the ticked outputs). The older single-module keys "MultiIOModuleID"/"Outputs" are read
// and never written.
class TQZAlarmActionQuorvaneMultiIOSettingsFrame : public TQZAlarmActionSettingsFrame {
    Q_OBJECT
  public:
    explicit TQZAlarmActionQuorvaneMultiIOSettingsFrame(const TQZAlarmSettingsFrameArgs& args);
    IQZDataPtr GetEditedConfig() override;

    QTreeWidget* Tree = nullptr; // columns "IO module", "Description"
    QTreeWidgetItem* ModulesRoot = nullptr;
    QTreeWidgetItem* SubDevicesRoot = nullptr; // nil when the sub-device list could not be read
    std::vector<std::pair<QTreeWidgetItem*, TQZMultiIOModuleVSTItem>> Rows;
    const TQZMultiIOModuleVSTItem* RowOf(QTreeWidgetItem* item) const;

  private:
    void Repaint(QTreeWidgetItem* item);
};
