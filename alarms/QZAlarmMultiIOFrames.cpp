/*
 * Builds two settings pages that show multi-IO ports as a check tree, and turns the ticks back
 * into a config record. Each constructor fetches the modules from the site, reads the stored
 * config, and adds one tree item and one Rows record per module and port, pre-ticked from the
 * config. Rows links a tree item to its data by pointer, so painting and saving depend on it
 * matching the tree. The itemChanged handler is connected after the tree is filled, so loading
 * does not count as an edit. GetEditedConfig then walks the tree: the detector page writes into
 * its stored record, while the action page builds a new one.
 */
#include "alarms/QZAlarmMultiIOFrames.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "alarms/QZAlarmServerDetectorFrames.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQtText.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "sitecomponents/QZClientMultiIO.h"

namespace {

namespace R = QZAlarmRead;

// Only the action page asks this component, and it copes with a failed call.
inline constexpr char kIOSubDeviceComponent[] = "IOSubDeviceManager";

// Throws on a null site instead of returning an empty list, so a lost connection cannot look like
// a server without modules. Both constructors call it before they create a widget.
std::vector<IQZDataPtr> MultiIOModules(const IQZSiteConnectionPtr& site) {
    if (!site) throw EQZSiteConnection("Client disconnected.");
    return AccessoryRecordsOf(
        site->CallComponentProc(kMultiIOComponent, "GetMultiIOModules", nullptr, kAccessoryCallTimeout));
}

// The module's inputs and outputs, read without asking the server for ports.
TQZClientIODevice ModuleOf(const IQZDataPtr& record) {
    TQZClientIODevice module;
    module.LoadFromQZData(record);
    return module;
}

// The layout is parented to the page and takes over the label and the tree, so callers keep a
// plain pointer and must not delete it. The stretch of 1 gives spare height to the tree.
QTreeWidget* NewTree(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("Modules:"));
    auto* tree = new QTreeWidget;
    tree->setColumnCount(2);
    tree->setHeaderLabels({"IO module", "Description"});
    tree->header()->resizeSection(0, 220);
    layout->addWidget(tree, 1);
    return tree;
}

// Adds a row below parent. Without a check state Qt draws no box and checkState reads Unchecked,
// so rows made with checkable false never count as ticked.
QTreeWidgetItem* NewRow(QTreeWidgetItem* parent, const std::string& name, const std::string& description,
                        bool checkable, bool checked) {
    auto* item = new QTreeWidgetItem(parent, {QText(name), QText(description)});
    if (checkable) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
    return item;
}

// Sets both columns. Changing a font or foreground makes the tree emit itemChanged, so call this
// before that signal is connected or with the tree's signals blocked.
void SetLook(QTreeWidgetItem* item, bool bold, const QColor& colour) {
    for (int column = 0; column < 2; ++column) {
        QFont font = item->font(column);
        font.setBold(bold);
        item->setFont(column, font);
        item->setForeground(column, colour);
    }
}

// Integer items of a stored list; other items are skipped.
std::vector<int32_t> Integers(const IQZDataPtr& list) {
    // A null list gives an empty result, so a config without the key simply ticks nothing. A list
    // holding 0, a string and 3 gives 0 and 3.
    std::vector<int32_t> values;
    if (!list) return values;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtInteger) values.push_back(list->GetIntegerByIndex(i));
    return values;
}

// Counterpart of Integers for lists that store names; a null list is empty here too.
std::vector<std::string> Strings(const IQZDataPtr& list) {
    std::vector<std::string> values;
    if (!list) return values;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtString) values.push_back(list->GetStringByIndex(i));
    return values;
}

// The entry of a stored list of records whose idKey equals id; nil when none.
IQZDataPtr EntryOf(const IQZDataPtr& list, const char* idKey, const TGUID& id) {
    // The first match wins when an ID occurs twice in the list.
    for (const IQZDataPtr& entry : AccessoryRecordsOf(list))
        if (R::GUID(*entry, idKey) == id) return entry;
    return nullptr;
}

// Both arguments must deduce the same T, which is why callers cast a size_t position to int32_t
// before the test.
template <class T> bool ContainsAlarmMultiIOFrames(const std::vector<T>& values, const T& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

TQZAlarmSettingsFrameClass MultiIOActionFrameClass(const std::string& wireClassName) {
    // The comparison is exact, including case, and an unknown name yields the empty class instead
    // of an error.
    if (wireClassName == "QuorvaneMultiIO")
        return AlarmSettingsFrameClass<TQZAlarmActionQuorvaneMultiIOSettingsFrame>();
    return {};
}

TQZAlarmSettingsFrameClass MultiIODetectorFrameClass(const std::string& wireClassName) {
    if (wireClassName == "AlarmDetectorMultiIOInput")
        return AlarmSettingsFrameClass<TQZAlarmDetectorMultiIOInputSettingsFrame>();
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// Input detector

TQZAlarmDetectorMultiIOInputSettingsFrame::TQZAlarmDetectorMultiIOInputSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmDetectorSettingsFrame(args) {
    // Runs first because it can throw; at that point no tree or row exists yet.
    const std::vector<IQZDataPtr> modules = MultiIOModules(AlarmFrameSiteConnection(args));
    const IQZDataPtr config = GetStoredConfig();
    // config is dereferenced without a test, so GetStoredConfig must deliver a record here. The
    // "Modules" list inside it may be missing.
    const IQZDataPtr stored = R::Tree(*config, "Modules");
    Tree = NewTree(this);
    Tree->setUpdatesEnabled(false);
    for (const IQZDataPtr& record : modules) {
        const TQZClientIODevice module = ModuleOf(record);
        TQZMultiIOVSTItem row{0, module.MultiIOModuleID, module.DisplayName, module.Description,
                              R::Boolean(*record, "Enabled", true)};
        // Module items sit at the top level of this tree, which GetEditedConfig relies on when it
        // walks topLevelItem. They carry no check state; only the inputs below them can be ticked.
        auto* moduleItem = new QTreeWidgetItem(Tree, {QText(row.Name), QText(row.Description)});
        SetLook(moduleItem, true, row.Enabled ? QColor(Qt::black) : QColor(Qt::gray));
        // The item pointer is the key and stays owned by the tree. Clearing the tree without
        // clearing Rows would leave dangling keys.
        Rows.emplace_back(moduleItem, row);
        const IQZDataPtr entry = EntryOf(stored, "MultiIOModuleID", module.MultiIOModuleID);
        // The stored numbers are zero-based positions in module.Inputs. With 0 and 2 stored, the
        // first and third input start ticked; a position beyond the last input matches no row.
        const std::vector<int32_t> chosen = Integers(entry ? R::Tree(*entry, "Inputs") : nullptr);
        for (size_t i = 0; i < module.Inputs.size(); ++i) {
            const TQZClientIOInput& input = module.Inputs[i];
            TQZMultiIOVSTItem inputRow{1, module.MultiIOModuleID, input.FactoryName, input.Description,
                                       input.Enabled};
            // One child is added per input, in order, so the child index equals the input
            // position. GetEditedConfig saves that index, so sorting or skipping rows here would
            // store wrong inputs.
            auto* item = NewRow(moduleItem, input.FactoryName, input.Description, true,
                                ContainsAlarmMultiIOFrames(chosen, int32_t(i)));
            SetLook(item, false, input.Enabled ? QColor(Qt::black) : QColor(Qt::gray));
            Rows.emplace_back(item, inputRow);
        }
    }
    Tree->expandAll();
    Tree->setUpdatesEnabled(true);
    // Connected last: the check states and colours set above also emit itemChanged and would
    // otherwise report edits while the page loads.
    connect(Tree, &QTreeWidget::itemChanged, this, [this] {
        if (m_changeCallback) m_changeCallback(this);
    });
    resize(480, 320);
}

// Takes the ticks from the tree items and needs Rows only to get from a module item to its GUID.
IQZDataPtr TQZAlarmDetectorMultiIOInputSettingsFrame::GetEditedConfig() {
    // The stored record itself: keys this page does not know stay as they are.
    IQZDataPtr config = GetStoredConfig();
    IQZDataPtr list = config->SetNewQZData("Modules");
    for (int m = 0; m < Tree->topLevelItemCount(); ++m) {
        QTreeWidgetItem* moduleItem = Tree->topLevelItem(m);
        const auto row =
            std::find_if(Rows.begin(), Rows.end(), [&](const auto& r) { return r.first == moduleItem; });
        // A top-level item without a record has no GUID to save under, so it is passed over.
        if (row == Rows.end()) continue;
        // Child positions are collected before any entry is made, so a module without ticks leaves
        // no empty entry behind. Ticks on the first and third child give 0 and 2.
        std::vector<int32_t> ticked;
        for (int i = 0; i < moduleItem->childCount(); ++i)
            if (moduleItem->child(i)->checkState(0) == Qt::Checked) ticked.push_back(i);
        if (ticked.empty()) continue;
        IQZDataPtr entry;
        // entry goes in null and is used right after, as AddNewQZData hands back the appended
        // record through it.
        list->AddNewQZData(entry);
        entry->SetGUID("MultiIOModuleID", row->second.MultiIOModuleID);
        IQZDataPtr inputs = entry->SetNewQZData("Inputs");
        for (int32_t index : ticked)
            inputs->AddInteger(index);
    }
    return config;
}

// ---------------------------------------------------------------------------------------------------------
// Output action

TQZAlarmActionQuorvaneMultiIOSettingsFrame::TQZAlarmActionQuorvaneMultiIOSettingsFrame(
    const TQZAlarmSettingsFrameArgs& args)
    : TQZAlarmActionSettingsFrame(args) {
    const IQZSiteConnectionPtr site = AlarmFrameSiteConnection(args);
    // The sub-devices are optional: a server without the component leaves the branch out.
    std::vector<IQZDataPtr> subDevices;
    // Tells a failed call from an empty answer: with an empty list the branch still appears, just
    // without devices. It is set after the answer has been unpacked, so an exception at any step
    // leaves it false.
    bool haveSubDevices = false;
    try {
        // A null site is only logged here, but MultiIOModules below throws for it again outside
        // the try, so the page still fails without a connection.
        if (!site) throw EQZSiteConnection("Client disconnected.");
        const IQZDataPtr answer = site->CallComponentProc(kIOSubDeviceComponent, "GetIOSubDeviceList",
                                                          nullptr, kAccessoryCallTimeout);
        subDevices = AccessoryRecordsOf(answer ? R::Tree(*answer, "IOSubDevices") : nullptr);
        haveSubDevices = true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    const std::vector<IQZDataPtr> modules = MultiIOModules(site);

    const IQZDataPtr config = GetStoredConfig();
    // The older form holds one module and its output names directly in the config; both values
    // serve as a fallback in the module loop.
    const TGUID olderModule = R::GUID(*config, "MultiIOModuleID");
    const std::vector<std::string> olderOutputs = Strings(R::Tree(*config, "Outputs"));
    const IQZDataPtr storedModules = R::Tree(*config, "Modules");
    const IQZDataPtr storedSubDevices = R::Tree(*config, "IOSubDevices");

    Tree = NewTree(this);
    Tree->setUpdatesEnabled(false);
    ModulesRoot = new QTreeWidgetItem(Tree, {"Multi I/O Devices", ""});
    ModulesRoot->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
    // The roots get records too, since Repaint ignores an item that has no row.
    Rows.emplace_back(ModulesRoot, TQZMultiIOModuleVSTItem{0, "Multi I/O Devices", "", true});
    for (const IQZDataPtr& record : modules) {
        const TQZClientIODevice module = ModuleOf(record);
        TQZMultiIOModuleVSTItem row{2, module.DisplayName, module.Description,
                                    R::Boolean(*record, "Enabled", true), module.MultiIOModuleID};
        auto* moduleItem = NewRow(ModulesRoot, row.Name, row.Description, false, false);
        Rows.emplace_back(moduleItem, row);
        std::vector<std::string> chosen;
        // The null test keeps a config without an older module from matching a module whose own ID
        // is null.
        if (!IsNullGUID(olderModule) && olderModule == module.MultiIOModuleID) chosen = olderOutputs;
        // An entry in "Modules" replaces the older choice and is not merged with it. If the older
        // keys name "A" and the entry names "B", only "B" starts ticked; an entry with no names
        // ticks nothing.
        if (IQZDataPtr entry = EntryOf(storedModules, "MultiIOModuleID", module.MultiIOModuleID))
            chosen = Strings(R::Tree(*entry, "Outputs"));
        for (size_t i = 0; i < module.Outputs.size(); ++i) {
            const TQZClientIOOutput& output = module.Outputs[i];
            // OutputIndex is filled for module outputs as well, though saving writes their factory
            // name.
            TQZMultiIOModuleVSTItem outputRow{
                3,  output.FactoryName, output.Description, output.Enabled, module.MultiIOModuleID,
                {}, int32_t(i)};
            // Module outputs are matched by factory name, so a stored choice follows the name even
            // if the output's position changes.
            auto* item = NewRow(moduleItem, output.FactoryName, output.Description, true,
                                ContainsAlarmMultiIOFrames(chosen, output.FactoryName));
            Rows.emplace_back(item, outputRow);
        }
    }
    if (haveSubDevices) {
        SubDevicesRoot = new QTreeWidgetItem(Tree, {"I/O Subdevices", ""});
        SubDevicesRoot->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
        Rows.emplace_back(SubDevicesRoot, TQZMultiIOModuleVSTItem{1, "I/O Subdevices", "", true});
        for (const IQZDataPtr& record : subDevices) {
            TQZMultiIOModuleVSTItem row{4,
                                        R::String(*record, "DeviceName"),
                                        R::String(*record, "Description"),
                                        R::Boolean(*record, "Enabled", false),
                                        {},
                                        R::GUID(*record, "SubDeviceID")};
            auto* deviceItem = NewRow(SubDevicesRoot, row.Name, row.Description, false, false);
            Rows.emplace_back(deviceItem, row);
            // The key differs on the two sides: the server's record calls it "SubDeviceID", the
            // stored config "IOSubDeviceID".
            const IQZDataPtr entry = EntryOf(storedSubDevices, "IOSubDeviceID", row.SubDeviceID);
            const std::vector<int32_t> chosen = Integers(entry ? R::Tree(*entry, "Outputs") : nullptr);
            const std::vector<IQZDataPtr> outputs = AccessoryRecordsOf(R::Tree(*record, "Outputs"));
            for (size_t i = 0; i < outputs.size(); ++i) {
                TQZClientIOOutput output;
                output.LoadFromQZData(outputs[i]);
                TQZMultiIOModuleVSTItem outputRow{5,  output.FactoryName, output.Description, output.Enabled,
                                                  {}, row.SubDeviceID,    int32_t(i)};
                // Sub-device outputs are matched by position, not by name as module outputs are. A
                // stored 1 ticks the second output.
                auto* item = NewRow(deviceItem, output.FactoryName, output.Description, true,
                                    ContainsAlarmMultiIOFrames(chosen, int32_t(i)));
                Rows.emplace_back(item, outputRow);
            }
        }
    }
    // Painting waits until the tree is complete because the look of a module or sub-device depends
    // on the ticks of its children. Repaint must not add to Rows, as this loop is iterating over
    // it.
    for (const auto& [item, row] : Rows)
        Repaint(item);
    Tree->expandAll();
    Tree->setUpdatesEnabled(true);
    connect(Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        // Ticking an output can change whether its parent is bold, so the parent is repainted. Its
        // own look does not depend on the tick.
        if (item->parent()) Repaint(item->parent());
        if (m_changeCallback) m_changeCallback(this);
    });
    resize(480, 320);
}

// Searches linearly by item pointer and returns null for an unknown item. The result points into
// Rows and is valid only until Rows is changed.
const TQZMultiIOModuleVSTItem*
TQZAlarmActionQuorvaneMultiIOSettingsFrame::RowOf(QTreeWidgetItem* item) const {
    for (const auto& [rowItem, row] : Rows)
        if (rowItem == item) return &row;
    return nullptr;
}

void TQZAlarmActionQuorvaneMultiIOSettingsFrame::Repaint(QTreeWidgetItem* item) {
    const TQZMultiIOModuleVSTItem* row = RowOf(item);
    if (!row) return;
    // Without the blocker, a changed font or colour would re-enter the itemChanged handler and
    // call the change callback once more for a single tick.
    const QSignalBlocker block(Tree); // looks are no edits
    switch (row->Kind) {
    case 0:
    case 1:
        SetLook(item, true, QColor(Qt::black));
        break;
    case 2:
    case 4: {
        // One ticked output is enough to make the parent bold, and removing the last tick makes it
        // normal again. Enabled affects only the colour, so a disabled device with ticks is bold
        // and grey.
        bool anyTicked = false;
        for (int i = 0; i < item->childCount(); ++i)
            anyTicked |= item->child(i)->checkState(0) == Qt::Checked;
        SetLook(item, anyTicked, row->Enabled ? QColor(Qt::black) : QColor(Qt::gray));
        break;
    }
    default:
        // Covers the output rows, kinds 3 and 5. Dark blue sets enabled outputs apart from their
        // black parents.
        SetLook(item, false, row->Enabled ? QColor(Qt::darkBlue) : QColor(Qt::gray));
        break;
    }
}

// Both lists are created up front, so the result has both keys even when nothing is ticked.
IQZDataPtr TQZAlarmActionQuorvaneMultiIOSettingsFrame::GetEditedConfig() {
    IQZDataPtr config = CreateQZData();
    IQZDataPtr subDevices = config->SetNewQZData("IOSubDevices");
    IQZDataPtr modules = config->SetNewQZData("Modules");
    // Handles both branches, which have the same shape: root, device, outputs. subDevice selects
    // the ID key and how an output is identified, and has to agree with the root passed in.
    auto write = [this](QTreeWidgetItem* root, const IQZDataPtr& list, bool subDevice) {
        if (!root) return;
        for (int d = 0; d < root->childCount(); ++d) {
            QTreeWidgetItem* parent = root->child(d);
            const TQZMultiIOModuleVSTItem* row = RowOf(parent);
            if (!row) continue;
            // Stays null until the first ticked output, which creates the device's entry. With
            // only the second of three outputs ticked, the entry appears at the second pass; with
            // none ticked, there is no entry.
            IQZDataPtr outputs;
            for (int i = 0; i < parent->childCount(); ++i) {
                QTreeWidgetItem* child = parent->child(i);
                const TQZMultiIOModuleVSTItem* output = RowOf(child);
                if (!output || child->checkState(0) != Qt::Checked) continue;
                if (!outputs) {
                    IQZDataPtr entry;
                    list->AddNewQZData(entry);
                    if (subDevice)
                        entry->SetGUID("IOSubDeviceID", row->SubDeviceID);
                    else
                        entry->SetGUID("MultiIOModuleID", row->MultiIOModuleID);
                    outputs = entry->SetNewQZData("Outputs");
                }
                // Must mirror the constructor, which reads integers for sub-devices and strings
                // for modules. The list readers skip items of another type, so a mismatch would
                // lose the ticks on the next load.
                if (subDevice)
                    outputs->AddInteger(output->OutputIndex);
                else
                    outputs->AddString(output->Name);
            }
        }
    };
    write(SubDevicesRoot, subDevices, true);
    write(ModulesRoot, modules, false);
    return config;
}

#include "moc_QZAlarmMultiIOFrames.cpp"
