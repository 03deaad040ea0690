/*
 * Shows a site's servers in a list with a donut of their states, and carries out the changes an
 * operator makes to them. Refresh loads the servers through the site manager and stores one server
 * pointer per node, from which the text callback draws the cells. The actions start from
 * SelectedServer, except for adding, and end in Refresh once the change has gone through, so the
 * list is reloaded rather than patched. Adding and editing go through dialogs, while changing the
 * master and deleting ask for confirmation and call a server procedure directly.
 * SiteConnectionSource must be set first, which the control center item does.
 */
#include "sysconfig/sites/QZSiteServersCCI.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include "comm/QZComponentCallTimeout.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZFormat.h"
#include "sysconfig/sites/QZServerDialogs.h"
#include "uikit/QZChart.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZPageControls.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

// The state colours red, blue and green (clRed, clBlue, clGreen) as the slices take them (0xAARRGGBB).
constexpr int64_t kOfflineColor = 0xFFFF0000, kConnectingColor = 0xFF0000FF, kOnlineColor = 0xFF008000;

// Joins without checking the IP: an empty one would give just a colon and the port, so callers
// with an optional address test it first.
std::string AddressText(const TQZNetworkAddress& address) {
    return address.IP + ":" + std::to_string(address.TCPPort);
}

} // namespace

// Serves both the State column and the chart legend, which keeps their wording the same.
std::string ServerStateText(int32_t state) {
    switch (state) {
    case ssDisconnected:
        return "Offline";
    case ssConnecting:
        return "Connecting";
    case ssConnected:
        return "Online";
    default:
        return "Unknown";
    }
}

std::string ServerRoleText(bool master) {
    return master ? "Master" : "Slave";
}

TQZSiteServersFrame::TQZSiteServersFrame(const std::string& caption, QWidget* parent)
    : TQZControlListManagerPanelFrame(caption, parent) {
    // Held as replaceable class values instead of being named in AddServer and EditServer, so a
    // descendant dialog can be put in after construction.
    AddServerDialogClass = DialogFormClass<TQZAddServerDialog>("TQZAddServerDialog");
    EditServerDialogClass = DialogFormClass<TQZEditServerDialog>("TQZEditServerDialog");
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_DriveNetIcon));

    // The captions must stand in the order of TColumn, whose values are used as the column
    // indexes.
    for (const char* column :
         {"Name", "Description", "State", "Address", "External address", "Master", "Version"})
        AddVSTColumn(ControlVST, column, 120, 10, kDefaultColumnOptions);
    // The actions below work on one server at a time, and SelectedServer reads just the first
    // selected row.
    ControlVST->setSelectionMode(QAbstractItemView::SingleSelection);
    ControlVST->SetSortColumn(colName);
    ControlVST->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TServerVSTItem* item = GetVSTRecord<TServerVSTItem>(node);
        if (!item || !item->Server) return;
        const TQZSiteServer& server = *item->Server;
        switch (column) {
        case colName:
            text = server.GetName();
            break;
        case colDescription:
            text = server.GetDescription();
            break;
        case colState:
            text = ServerStateText(server.GetStateValue());
            break;
        case colAddress:
            text = AddressText(server.GetAddress());
            break;
        case colExternalAddress:
            // The external address is optional, so a server without one gets a blank cell instead
            // of a lone colon and port.
            text = server.GetExternalAddress().IP.empty() ? std::string()
                                                          : AddressText(server.GetExternalAddress());
            break;
        case colMaster:
            text = ServerRoleText(server.GetMaster());
            break;
        case colVersion:
            text = server.GetFeatures().ProgramVersion;
            break;
        default:
            break;
        }
    };
    // Goes through the action, the same path as the button and the shortcut, rather than calling
    // EditServer directly. EditServerAction is created further down, which is fine because the
    // lambda reads the member only at the click.
    connect(ControlVST, &QAbstractItemView::doubleClicked, this, [this] {
        if (ControlVST->SelectedCount() > 0) ExecuteAction(EditServerAction);
    });

    ServersChart = new TQZChart(ControlBottomPanel);
    ServersChart->setObjectName(QStringLiteral("ServersChart"));
    ServersChart->SetCaption("Servers");
    ServersChart->SetChartStyle(RMC_DONUT_FLAT);
    ServersChart->SetShowLegend(true);
    auto* panelLayout = new QVBoxLayout(ControlBottomPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(ServersChart);

    RefreshAction = NewPageAction(MainActionList, "Refresh", QKeySequence(Qt::Key_F5));
    ChangeMasterAction = NewPageAction(MainActionList, "Mark as Master", QKeySequence(Qt::CTRL | Qt::Key_C));
    AddServerAction = NewPageAction(MainActionList, "Add", QKeySequence(Qt::CTRL | Qt::Key_A));
    EditServerAction = NewPageAction(MainActionList, "Edit", QKeySequence(Qt::CTRL | Qt::Key_M));
    DeleteServerAction = NewPageAction(MainActionList, "Delete", QKeySequence(Qt::Key_Delete));
    // Adding the actions to the frame itself ties their shortcuts to this widget; as children of
    // MainActionList alone they would belong to no widget.
    for (QAction* action :
         {RefreshAction, ChangeMasterAction, AddServerAction, EditServerAction, DeleteServerAction})
        addAction(action);
    SetActionExecute(RefreshAction, ActionExecuteOf<&TQZSiteServersFrame::Refresh>(this));
    SetActionExecute(ChangeMasterAction, ActionExecuteOf<&TQZSiteServersFrame::ChangeMaster>(this));
    SetActionExecute(AddServerAction, ActionExecuteOf<&TQZSiteServersFrame::AddServer>(this));
    SetActionExecute(EditServerAction, ActionExecuteOf<&TQZSiteServersFrame::EditServer>(this));
    SetActionExecute(DeleteServerAction, ActionExecuteOf<&TQZSiteServersFrame::DeleteServer>(this));
    RefreshButton = AddActionButtonWithRight(RefreshAction, "AllAccess/SiteMgr/Servers/View");
    ChangeMasterButton =
        AddActionButtonWithRight(ChangeMasterAction, "AllAccess/SiteMgr/Servers/Change/ChangeMaster");
    // The message for a missing selection is the button's job. ChangeMaster, EditServer and
    // DeleteServer themselves just return when nothing is selected.
    ChangeMasterButton->RequireSelectionWithMessage("You have to select a server before changing master.",
                                                    ControlVST);
    AddServerButton = AddActionButtonWithRight(AddServerAction, "AllAccess/SiteMgr/Servers/Change/Add");
    EditServerButton = AddActionButtonWithRight(EditServerAction, "AllAccess/SiteMgr/Servers/Change/Modify");
    EditServerButton->RequireSelectionWithMessage("You have to select a server before modifying.",
                                                  ControlVST);
    DeleteServerButton =
        AddActionButtonWithRight(DeleteServerAction, "AllAccess/SiteMgr/Servers/Change/Delete");
    DeleteServerButton->RequireSelectionWithMessage("You have to select a server before deleting.",
                                                    ControlVST);
}

// Looked up anew for each operation and not cached, so a changed connection is picked up.
std::shared_ptr<TQZClientSiteManager> TQZSiteServersFrame::SiteManager() {
    return RequireSiteManager(SiteConnectionSource, ClassName());
}

// The button rights are brought up to date before the list is loaded, so they are current even
// when loading fails.
void TQZSiteServersFrame::RefreshRights() {
    TQZControlListManagerPanelFrame::RefreshRights();
    for (const IQZToolBarButtonPtr& button :
         {RefreshButton, ChangeMasterButton, AddServerButton, EditServerButton, DeleteServerButton})
        button->RefreshRight();
    SafeExecuteMethod([this] { Refresh(); });
}

// Empties the list as well as the chart, which also drops the node records and their server
// pointers. RefreshRights or the Refresh action fills the page again.
void TQZSiteServersFrame::DoHide() {
    TQZControlListManagerPanelFrame::DoHide();
    ControlVST->Clear();
    ServersChart->ClearChart();
}

void TQZSiteServersFrame::Refresh() {
    // Done ahead of the manager lookup and the load, either of which may throw; a failed refresh
    // then leaves an empty donut, not an outdated one.
    ServersChart->ClearChart();
    auto manager = SiteManager();
    // Indexed directly by the state value, so this relies on ssDisconnected, ssConnecting and
    // ssConnected being 0, 1 and 2. A new state needs a larger array and another colour.
    int counts[3] = {0, 0, 0};
    ControlVST->BeginUpdate();
    try {
        ControlVST->Clear();
        // Hidden at the start of each load and shown again by the first server that has an
        // external address, so the column disappears once no server has one.
        HideVSTColumn(ControlVST, colExternalAddress);
        manager->LoadServers();
        for (const IQZSiteServerPtr& server : manager->GetServers()) {
            InsertVSTRecord<TServerVSTItem>(ControlVST, nullptr, amAddChildLast, TServerVSTItem{server});
            if (!server->GetExternalAddress().IP.empty()) {
                ControlVST->Column(colExternalAddress).Options |= coVisible;
                ControlVST->UpdateColumn(colExternalAddress);
            }
            const int32_t state = server->GetStateValue();
            // The range check guards the array. A server in another state is still listed, as
            // "Unknown", but is left out of the donut: three online and one unknown give a single
            // slice of 3.
            if (state >= ssDisconnected && state <= ssConnected) ++counts[state];
        }
    } catch (...) {
        // Unlocks the list before passing the error on; without this it would stay frozen after a
        // failed load.
        ControlVST->EndUpdate();
        throw;
    }
    ControlVST->EndUpdate();
    // Rows were added in the manager's order, so sorting comes after the load. It goes back to
    // ascending names on every refresh.
    ControlVST->SortTree(colName, sdAscending);
    if (ControlVST->TotalCount() > 0)
        for (int column = 0; column < ControlVST->ColumnCount(); ++column)
            ControlVST->resizeColumnToContents(column);
    // In state order, to match counts.
    const int64_t colours[3] = {kOfflineColor, kConnectingColor, kOnlineColor};
    // States with no servers are skipped, so the legend lists just those that occur. Counts of 0,
    // 1 and 4 give a slice for "Connecting" and one for "Online".
    for (int state = ssDisconnected; state <= ssConnected; ++state)
        if (counts[state] > 0) ServersChart->AddValue(colours[state], ServerStateText(state), counts[state]);
    ServersChart->PaintChart();
}

// The null result covers both no selection and a row without a record; the callers take either as
// nothing to do.
IQZSiteServerPtr TQZSiteServersFrame::SelectedServer() {
    const QModelIndexList rows = ControlVST->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    const TServerVSTItem* item = GetVSTRecord<TServerVSTItem>(ControlVST->NodeOf(rows.front()));
    return item ? item->Server : nullptr;
}

void TQZSiteServersFrame::ChangeMaster() {
    IQZSiteServerPtr server = SelectedServer();
    if (!server) return;
    // Anything but Yes ends here, before the site manager is asked for or data is built.
    if (!ConfirmFmt("Are you sure you want to change the master server to %s?", {server->GetName()}, mbNo,
                    mbYesNo, mrYes))
        return;
    auto manager = SiteManager();
    IQZDataPtr data = CreateQZData();
    data->SetGUID("ServerID", server->GetID());
    manager->CallProc("ChangeMaster", data, kQZComponentCallTimeout);
    // Marking a new master may alter the role shown for other rows too, so the whole list is
    // reloaded.
    Refresh();
}

void TQZSiteServersFrame::AddServer() {
    // The connection is needed for its login name, which is handed to the dialog. The server name
    // is left blank, as there is no server yet.
    IQZSiteConnectionPtr site = RequireSiteConnection(SiteConnectionSource, ClassName());
    IQZDialogCommunicatorPtr communicator =
        ShowAddServerDialog(AddServerDialogClass, SiteManager(), "AddServer", "", site->GetLoginName());
    // A cancelled dialog leaves the list, its selection and its scroll position alone.
    if (communicator->GetModalOK()) Refresh();
}

void TQZSiteServersFrame::EditServer() {
    IQZSiteServerPtr server = SelectedServer();
    if (!server) return;
    // Passes the ID, not the loaded server object.
    IQZDialogCommunicatorPtr communicator =
        ShowEditServerDialog(EditServerDialogClass, server->GetID(), SiteManager());
    if (communicator->GetModalOK()) Refresh();
}

void TQZSiteServersFrame::DeleteServer() {
    IQZSiteServerPtr server = SelectedServer();
    if (!server) return;
    IQZSiteConnectionPtr site = RequireSiteConnection(SiteConnectionSource, ClassName());
    // The server this connection is made to must not be removed through that same connection. The
    // test comes before the question, so nobody is asked to confirm a deletion that is then
    // refused.
    if (server->GetID() == site->GetServerID())
        throw EQZSiteServersCCI(Format("Primary server cannot be deleted (%s).", {server->GetName()}));
    if (!ConfirmFmt("Are you sure you want to delete the selected server (%s) from the site?",
                    {server->GetName()}, mbNo, mbYesNo, mrYes))
        return;
    auto manager = SiteManager();
    IQZDataPtr data = CreateQZData();
    // The procedure takes a list of IDs; with single selection it holds exactly one.
    data->SetNewQZData("DeleteItems")->AddGUID(server->GetID());
    manager->CallProc("DeleteServers", data, kQZComponentCallTimeout);
    Refresh();
}

TQZSiteServersControlCenterItem::TQZSiteServersControlCenterItem(QWidget* control)
    : TQZControlCenterAdvancedItem(control) {
    // Wires only a servers frame. The lambda calls back into this item whenever the frame needs
    // the connection, so the item has to outlive those calls.
    if (auto* frame = qobject_cast<TQZSiteServersFrame*>(control))
        frame->SiteConnectionSource = [this] { return GetSiteConnection(); };
}

#include "moc_QZSiteServersCCI.cpp"
