#pragma once
// The "Monitors" page: the far monitors registered on every connected site as a tree ("Registered
// monitors on sites", a node per site, a node per monitor). A left click on a monitor shows it on the
// remote-monitor panel; the context menu's "Refresh" asks every site again. The page's shell component
// binds the process's monitor module to the main window's remote-monitor panel.
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <memory>

#include "foundation/QZUndo.h"
#include "shell/window/QZMainFormServices.h"

class TQZMonitorModule;

class TQZMonitorModuleFrame : public QWidget {
    Q_OBJECT
  public:
    TQZMonitorModuleFrame(TQZMonitorModule* module, QWidget* parent = nullptr);

    // Rebuilds the tree from the module's managers; nothing outside Live mode. The selected monitor's node
    // is selected.
    void FillTree();
    // True while the main window is in Live mode (tests replace it).
    std::function<bool()> IsLiveMode;

    QTreeWidget* MonitorsVST = nullptr;
    QAction* RefreshAction = nullptr;

  private:
    void ItemClicked(QTreeWidgetItem* item);
    TQZMonitorModule* m_module;
};

// Where the "Monitors" page finds the program's monitor module (nil while there is none).
using TQZMonitorModuleSource = std::function<TQZMonitorModule*()>;

// The shell component of the "Monitors" page over the program's monitor module.
class TQZShellMonitorModuleFrame : public IQZShellMonitorModuleFrame {
  public:
    explicit TQZShellMonitorModuleFrame(TQZMonitorModuleSource module) : m_source(std::move(module)) {}
    QWidget* CreateWidget(QWidget* parent) override;
    // The remote-monitor panel: drawn on with the main device, shown and hidden through the main window.
    void Bind(QWidget* screenPanel) override;
    void RefreshFarMonitors() override;
    void TakeSnapshot() override;
    bool IsRemote() override;

  private:
    TQZMonitorModule* Module() const { return m_source ? m_source() : nullptr; }

    TQZMonitorModuleSource m_source;
    QPointer<TQZMonitorModuleFrame> m_frame;
};

// Puts the "Monitors" page over the monitor module that module gives into MainFormFactories().
TQZUndoProc InstallMonitorModuleComponent(TQZMonitorModuleSource module);
