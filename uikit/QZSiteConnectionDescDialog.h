#pragma once
// The list of stored connection descriptions: pick one ("Select connection") or manage them ("Manage site
// connections": add, edit, delete, make one the default). It also places desktop launchers that start the
// client as a monitor module connected through one description, and removes them again when their
// description is deleted.
#include <QDialog>

#include <string>
#include <vector>

#include "comm/QZConnectionManager.h"
#include "foundation/QZThreadPool.h"
#include "uikit/QZVirtualStringTree.h"

class QAction;
class QLabel;
class QPushButton;
class QToolBar;

QZ_EXCEPTION_CLASS(EQZSiteConnectionDescDialog, QZException)

// One row of the list.
struct TQZSiteConnectionVSTItem {
    TGUID ID;
    std::string Name;
    std::string Addresses;
    std::string LoginName;
    std::string Description;
};

class TQZSiteConnectionDescDialog : public QDialog {
    Q_OBJECT
  public:
    // Manager: where the descriptions live (nil: the process's connection manager).
    explicit TQZSiteConnectionDescDialog(TQZConnectionManager* manager = nullptr, QWidget* parent = nullptr);

    QLabel* HeaderImage = nullptr;
    QToolBar* ToolBar = nullptr;
    QAction* AddAction = nullptr;
    QAction* EditAction = nullptr;
    QAction* DeleteAction = nullptr;
    QAction* DefaultConnectionAction = nullptr;
    QAction* CreateShortCutAction = nullptr;
    TQZVirtualStringTree* SiteConnectionsVST = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* SelectButton = nullptr;
    QPushButton* CloseButton = nullptr;

    // "Select connection": the row of ID is selected; OK hands back the first selected row's ID.
    bool ExecuteSelect(TGUID& id);
    // "Manage site connections", without the Select button.
    void ExecuteManage();

    void AddActionExecute();
    void EditActionExecute();
    void DeleteActionExecute();
    void DefaultConnectionActionExecute();
    void CreateShortCutActionExecute();
    // Refills the list from the manager.
    void FillList();
    // The selected rows in list order.
    std::vector<TQZSiteConnectionVSTItem> SelectedItems();
    // The row of the description; nil when it is not listed.
    PVirtualNode FindRow(const TGUID& id);
    bool FormCloseQuery();
    void accept() override;
    // Counts the link deleters this dialog started; they run on pool threads and may outlive it.
    IQZAsyncMethodCounterPtr ShellLinkDeleters() const { return m_shellLinkDeleters; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void SelectRow(const TGUID& id);
    void RowDoubleClicked();

    TQZConnectionManager* m_manager;
    IQZAsyncMethodCounterPtr m_shellLinkDeleters = std::make_shared<TQZAsyncMethodCounter>(INFINITE);
};

// Runs the list for one call; the manager stores its descriptions when it closes, whatever closed it.
bool ExecuteSelectSiteConnection(TGUID& id, TQZConnectionManager* manager = nullptr);
void ExecuteManageSiteConnections(TQZConnectionManager* manager = nullptr);

// Writes a desktop launcher named after the description that starts this program with "/monitor {ID}".
// Never raises: an error is shown as "Cannot create shortcut for "<name>" on Desktop: <error>".
void PlaceMonitorModuleShortCutOnDesktop(const std::string& name, const TGUID& id);
// The launcher's file name for a description name: blanks trimmed, \ / : * ? " < > | replaced by "-",
// control characters removed, trimmed again. EQZSiteConnectionDescDialog "Invalid name." when nothing (or
// only "." or "..") is left.
std::string ShortCutFileName(const std::string& name);

// Removes the desktop launchers that start this program for one of the removed descriptions (a pool-thread
// work item). Only regular launcher files directly in the desktop folder are looked at; links are not
// followed. Errors are logged.
class TQZShellLinkDeleter : public TQZAsyncProcessor {
  public:
    explicit TQZShellLinkDeleter(std::vector<TGUID> ids) : m_ids(std::move(ids)) {}
    void Execute() override;

  private:
    std::vector<TGUID> m_ids;
};

// The program the launchers start (the running program's absolute path).
std::string MonitorModuleProgram();

// The manager the connection dialogs work on: the given one, else the process's connection manager.
TQZConnectionManager* SiteConnectionDialogManager(TQZConnectionManager* manager);

// The first show of the list and of the login dialog in the process (each acts once); tests reset them.
void ResetSiteConnectionDialogFlags();
bool& SiteConnectionListShown();
bool& SiteConnectionLoginShown();
