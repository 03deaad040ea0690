#pragma once
// The "Site/Servers" page: the site's servers with their state, address, external address, role and
// version, a donut of the states, and the actions that mark the master, add, edit and delete servers
// through the site manager.
#include "sitecomponents/QZClientSiteManager.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "uikit/QZControlBarFrame.h"
#include "uikit/QZDialogCommunicator.h"

class TQZChart;
class TQZVirtualStringTree;

QZ_EXCEPTION_CLASS(EQZSiteServersCCI, QZException)

// The list's node record: one server of the site.
struct TServerVSTItem {
    IQZSiteServerPtr Server;
};

// The text of a server state ("Offline", "Connecting", "Online", "Unknown" for any other value) and of the
// master flag.
std::string ServerStateText(int32_t state);
std::string ServerRoleText(bool master);

class TQZSiteServersFrame : public TQZControlListManagerPanelFrame {
    Q_OBJECT
  public:
    enum TColumn { colName, colDescription, colState, colAddress, colExternalAddress, colMaster, colVersion };

    explicit TQZSiteServersFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZImageList* CCIImageList = nullptr;
    TQZChart* ServersChart = nullptr;
    QAction* RefreshAction = nullptr;
    QAction* ChangeMasterAction = nullptr;
    QAction* AddServerAction = nullptr;
    QAction* EditServerAction = nullptr;
    QAction* DeleteServerAction = nullptr;
    IQZToolBarButtonPtr RefreshButton, ChangeMasterButton, AddServerButton, EditServerButton,
        DeleteServerButton;
    TQZSiteConnectionSource SiteConnectionSource;
    // The add and edit dialogs (tests give descendants).
    TQZDialogFormClass AddServerDialogClass;
    TQZDialogFormClass EditServerDialogClass;

    // The frame's right refresh, each button's right, then Refresh.
    void RefreshRights() override;
    void DoHide() override;

    void Refresh();
    void ChangeMaster();
    void AddServer();
    void EditServer();
    void DeleteServer();
    // The server of the focused (else first selected) row; nil when none is selected.
    IQZSiteServerPtr SelectedServer();

  private:
    std::shared_ptr<TQZClientSiteManager> SiteManager();
};

class TQZSiteServersControlCenterItem : public TQZControlCenterAdvancedItem {
  public:
    explicit TQZSiteServersControlCenterItem(QWidget* control);
    void GetTreePath(std::string& treePath) override { treePath = "Site/Servers"; }
    void GetDescription(std::string& description) override { description = "Server details"; }
    void GetRightIDs(TQZStringArray& rightIDs) override { rightIDs = {"AllAccess/SiteMgr/Servers/View"}; }
};
