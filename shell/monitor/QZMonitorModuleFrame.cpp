/*
 * Shows the far monitors of the connected sites as a tree and turns a click into a selection in
 * the monitor module. FillTree rebuilds the whole tree from the module's managers and stores each
 * monitor's GUID in its node; ItemClicked reads the GUID back and lets the module find the
 * monitor, so nodes never hold monitor objects. The shell component links this to the main form:
 * CreateWidget makes the frame and Bind hands it to the module with the panel, so CreateWidget has
 * to come first.
 */
#include "shell/monitor/QZMonitorModuleFrame.h"

#include <QAction>
#include <QHeaderView>
#include <QVBoxLayout>

#include "foundation/QZDebugLog.h"
#include "shell/window/MainFrm.h"
#include "shell/monitor/QZMonitorModule.h"
#include "video/QZDirectX.h"

namespace {

// The monitor's GUID rides in the node's data; site and root nodes carry none.
constexpr int kMonitorIDRole = Qt::UserRole + 1;

QTreeWidgetItem* BoldItem(const std::string& text) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(text)});
    QFont font = item->font(0);
    font.setBold(true);
    item->setFont(0, font);
    return item;
}

} // namespace

TQZMonitorModuleFrame::TQZMonitorModuleFrame(TQZMonitorModule* module, QWidget* parent)
    : QWidget(parent), m_module(module) {
    setObjectName("MonitorModuleFrame");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MonitorsVST = new QTreeWidget(this);
    MonitorsVST->setObjectName("MonitorsVST");
    MonitorsVST->setHeaderHidden(true);
    MonitorsVST->setColumnCount(1);
    // With this policy Qt builds the context menu from the widget's own actions, so adding
    // RefreshAction to the tree is enough.
    MonitorsVST->setContextMenuPolicy(Qt::ActionsContextMenu);
    RefreshAction = new QAction("Refresh", MonitorsVST);
    MonitorsVST->addAction(RefreshAction);
    layout->addWidget(MonitorsVST);
    connect(RefreshAction, &QAction::triggered, this, [this] {
        if (m_module) m_module->RefreshMonitors();
    });
    connect(MonitorsVST, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { ItemClicked(item); });
    IsLiveMode = [] { return MainForm && MainForm->Mode == mmLive; };
}

void TQZMonitorModuleFrame::FillTree() {
    // Outside live mode the tree is left as it was. An empty IsLiveMode counts as live.
    if (!m_module || (IsLiveMode && !IsLiveMode())) return;
    MonitorsVST->clear();
    QTreeWidgetItem* root = BoldItem("Registered monitors on sites");
    MonitorsVST->addTopLevelItem(root);
    const TQZFarMonitorPtr selected = m_module->GetSelectedMonitor();
    QTreeWidgetItem* selectedNode = nullptr;
    for (int32_t i = 0; i < m_module->GetManagerCount(); ++i) {
        const auto manager = m_module->GetManager(i);
        if (!manager) continue;
        // Each site has its own try block: one that fails is logged and keeps the nodes added so
        // far, and the next sites are still listed.
        try {
            QTreeWidgetItem* site = BoldItem(manager->GetSiteName());
            root->addChild(site);
            // Held over the whole loop so that the count and the indexes refer to the same list.
            // The inner catch releases it before passing the error on.
            manager->Lock();
            try {
                for (int32_t m = 0; m < manager->GetMonitorCount(); ++m) {
                    const TQZFarMonitorPtr monitor = manager->GetMonitor(m);
                    auto* node = new QTreeWidgetItem(QStringList{QString::fromStdString(monitor->Name)});
                    node->setData(0, kMonitorIDRole, QString::fromStdString(GUIDToName(monitor->MonitorID)));
                    site->addChild(node);
                    // Compares objects, not IDs, which works because the module takes its
                    // selection from these same managers.
                    if (monitor == selected) selectedNode = node;
                }
            } catch (...) {
                manager->Unlock();
                throw;
            }
            manager->Unlock();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    MonitorsVST->expandAll();
    // Setting the current item does not emit itemClicked, so a rebuild marks the selection without
    // selecting it again.
    if (selectedNode) MonitorsVST->setCurrentItem(selectedNode);
}

void TQZMonitorModuleFrame::ItemClicked(QTreeWidgetItem* item) {
    if (!item || !m_module) return;
    const QVariant id = item->data(0, kMonitorIDRole);
    TGUID monitorID;
    // The root and site nodes have no ID and end here, so clicking them leaves the selection
    // unchanged.
    if (!id.isValid() || !TryStrToGUID(id.toString().toStdString(), monitorID)) return;
    m_module->SelectMonitorByID(monitorID);
    // Selecting does not repaint by itself, so the panel is asked to draw the new monitor.
    if (QWidget* panel = m_module->GetPanel()) panel->update();
}

// ---- the shell component
// ------------------------------------------------------------------------------------

QWidget* TQZShellMonitorModuleFrame::CreateWidget(QWidget* parent) {
    TQZMonitorModule* module = Module();
    // Without a module the base class supplies the widget and m_frame is not set.
    if (!module) return IQZShellMonitorModuleFrame::CreateWidget(parent);
    m_frame = new TQZMonitorModuleFrame(module, parent);
    return m_frame;
}

void TQZShellMonitorModuleFrame::Bind(QWidget* screenPanel) {
    TQZMonitorModule* module = Module();
    if (!module) return;
    // MainForm is checked at each call, since the callback stays with the module and may run when
    // there is no main form.
    module->OnPanelVisible = [](bool visible) {
        if (MainForm) MainForm->ShowMonitorModulePanel(visible);
    };
    module->AttachPanel(screenPanel, m_frame, MainDirectX);
}

void TQZShellMonitorModuleFrame::RefreshFarMonitors() {
    if (TQZMonitorModule* module = Module()) module->RefreshMonitors();
}

void TQZShellMonitorModuleFrame::TakeSnapshot() {
    if (TQZMonitorModule* module = Module()) module->TakeSnapshots();
}

bool TQZShellMonitorModuleFrame::IsRemote() {
    TQZMonitorModule* module = Module();
    return module && module->GetMonitorMode();
}

TQZUndoProc InstallMonitorModuleComponent(TQZMonitorModuleSource module) {
    TQZUndoList undo;
    // The present factory is given to the undo list before the next statement overwrites it; in
    // the other order the earlier one would be lost.
    undo.Keep(MainFormFactories().MonitorModuleFrame);
    MainFormFactories().MonitorModuleFrame = [module = std::move(module)] {
        return std::make_shared<TQZShellMonitorModuleFrame>(module);
    };
    return undo.Release();
}

#include "moc_QZMonitorModuleFrame.cpp"
