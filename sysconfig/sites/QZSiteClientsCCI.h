#pragma once
// The "Site/Clients" page: the users logged on to the site's servers (this very client's rows bold), a donut
// of the clients per server, and "Kick User", which disconnects every selected login in one call.
#include "sitecomponents/QZClientSiteManager.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "uikit/QZControlBarFrame.h"

class TQZChart;

QZ_EXCEPTION_CLASS(EQZSiteClientsCCI, QZException)

struct TQZClientVSTItem {
    IQZSiteClientPtr Client;
};

// A local date and time as the pages show it ("yyyy-MM-dd hh:mm:ss"); empty for an invalid time.
std::string LocalDateTimeText(TUTCTime time);

class TQZSiteClientsFrame : public TQZControlListManagerPanelFrame {
    Q_OBJECT
  public:
    enum TColumn { colLoginName, colUsername, colAddress, colLoginTime, colClientVersion, colServer };

    explicit TQZSiteClientsFrame(const std::string& caption, QWidget* parent = nullptr);

    TQZImageList* CCIImageList = nullptr;
    TQZChart* ClientsChart = nullptr;
    QAction* RefreshAction = nullptr;
    QAction* KickAction = nullptr;
    IQZToolBarButtonPtr RefreshButton, KickButton;
    TQZSiteConnectionSource SiteConnectionSource;
    // This client's HostID, taken at construction (tests may set another).
    TGUID OwnHostID;

    // The frame's right refresh, the bottom panel at half the height, both buttons' rights, then Refresh.
    void RefreshRights() override;
    void DoHide() override;

    void Refresh();
    void Kick();
    // The selected rows' clients in selection order.
    TQZSiteClientArray SelectedClients();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void HalveBottomPanel();
};

class TQZSiteClientsControlCenterItem : public TQZControlCenterAdvancedItem {
  public:
    explicit TQZSiteClientsControlCenterItem(QWidget* control);
    void GetTreePath(std::string& treePath) override { treePath = "Site/Clients"; }
    void GetDescription(std::string& description) override { description = "List of connected users"; }
    void GetRightIDs(TQZStringArray& rightIDs) override { rightIDs = {"AllAccess/SiteMgr/Client/View"}; }
};
