/*
 * Lists the users logged on to a site and lets an operator disconnect them. The connection comes
 * from SiteConnectionSource, which the control center item at the end sets, so that wiring has to
 * precede a refresh. Refresh fills both the list and the donut: a node record holds a client
 * pointer, and the text and bold callbacks read through it when a cell is drawn. Kick gathers the
 * clients behind the selected rows, sends them in one server call and then refreshes, so the list
 * is loaded again from the site manager rather than edited in place.
 */
#include "sysconfig/sites/QZSiteClientsCCI.h"

#include <QAction>
#include <QDateTime>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

#include "comm/QZCommunication.h"
#include "comm/QZComponentCallTimeout.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZDebugLog.h"
#include "uikit/QZChart.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

namespace {

// Gives a null GUID both when there is no CommunicationManager and when asking it throws, so the
// frame can still be built. The paint callback treats null as "own host unknown".
TGUID ProcessHostID() {
    try {
        return CommunicationManager ? CommunicationManager->GetHostID() : TGUID{};
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return TGUID{};
    }
}

} // namespace

std::string LocalDateTimeText(TUTCTime time) {
    if (!IsValidUTCTime(time)) return std::string();
    try {
        // TDateTime counts days, with the time of day as the fraction. 2.75 splits into 2 days
        // after 1899-12-30 and 0.75 * 86400000 = 64800000 ms, which shows as 1900-01-01 18:00:00.
        const TDateTime local = UTCTimeToLocalTime(time);
        const double days = std::floor(local);
        // Rounds rather than truncates, because the fraction is a binary double and a whole second
        // may come out a hair too small, which would show the second before.
        const qint64 ms = qint64(std::llround((local - days) * 86400000.0));
        const QDateTime shown(QDate(1899, 12, 30).addDays(qint64(days)), QTime(0, 0).addMSecs(int(ms)));
        return shown.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return std::string();
    }
}

TQZSiteClientsFrame::TQZSiteClientsFrame(const std::string& caption, QWidget* parent)
    : TQZControlListManagerPanelFrame(caption, parent), OwnHostID(ProcessHostID()) {
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    CCIImageList->Add(style()->standardIcon(QStyle::SP_DesktopIcon));

    // The order of these captions must match TColumn, since the enum values serve as column
    // indexes in the text callback and in sorting.
    for (const char* column : {"Login name", "Username", "Address", "Login time", "Client version", "Server"})
        AddVSTColumn(ControlVST, column, 120, 10, kDefaultColumnOptions);
    ControlVST->SetSortColumn(colLoginName);
    // Needs no frame state, so it captures nothing. A node without a record or client leaves the
    // text as it was passed in.
    ControlVST->OnGetText = [](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TQZClientVSTItem* item = GetVSTRecord<TQZClientVSTItem>(node);
        if (!item || !item->Client) return;
        const TQZSiteClient& client = *item->Client;
        switch (column) {
        case colLoginName:
            text = client.GetName();
            break;
        case colUsername:
            text = client.GetDescription();
            break;
        case colAddress:
            text = client.GetAddress().IP + ":" + std::to_string(client.GetAddress().TCPPort);
            break;
        case colLoginTime:
            text = LocalDateTimeText(client.GetLoginTime());
            break;
        case colClientVersion:
            text = client.GetClientProgramVersion();
            break;
        case colServer:
            text = client.GetServerName();
            break;
        default:
            break;
        }
    };
    ControlVST->OnPaintText = [this](TQZVirtualStringTree*, PVirtualNode node, int, QFont& font) {
        const TQZClientVSTItem* item = GetVSTRecord<TQZClientVSTItem>(node);
        // The null check comes first so that an unknown own host cannot match clients whose HostID
        // is null as well.
        if (item && item->Client && !IsNullGUID(OwnHostID) && item->Client->GetHostID() == OwnHostID)
            font.setBold(true);
    };

    ClientsChart = new TQZChart(ControlBottomPanel);
    ClientsChart->setObjectName(QStringLiteral("ClientsChart"));
    ClientsChart->SetCaption("Number of clients connected to each server");
    ClientsChart->SetChartStyle(RMC_DONUT_FLAT);
    ClientsChart->SetShowLegend(true);
    auto* panelLayout = new QVBoxLayout(ControlBottomPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(ClientsChart);

    RefreshAction = new QAction(QStringLiteral("Refresh"), MainActionList);
    RefreshAction->setShortcut(QKeySequence(Qt::Key_F5));
    // The shortcut fires only while the focus is in a widget the action was added to, or in a
    // child of it. That is why the action is also added to the frame below; its parent
    // MainActionList alone would not do.
    RefreshAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    KickAction = new QAction(QStringLiteral("Kick User"), MainActionList);
    addAction(RefreshAction);
    addAction(KickAction);
    SetActionExecute(RefreshAction, ActionExecuteOf<&TQZSiteClientsFrame::Refresh>(this));
    SetActionExecute(KickAction, ActionExecuteOf<&TQZSiteClientsFrame::Kick>(this));
    RefreshButton = AddActionButtonWithRight(RefreshAction, "AllAccess/SiteMgr/Client/View");
    KickButton = AddActionButtonWithRight(KickAction, "AllAccess/SiteMgr/Client/Kick");
}

void TQZSiteClientsFrame::HalveBottomPanel() {
    // Subtracting the half, instead of halving twice, keeps the sum exact for odd heights: 401
    // gives 201 for the list and 200 for the chart.
    const int total = ControlListSplitter->height();
    ControlListSplitter->setSizes({total - total / 2, total / 2});
}

// The base class lays out first, so the splitter already has its new height when it is divided. A
// position the user dragged the splitter to lasts until the next resize or rights refresh.
void TQZSiteClientsFrame::resizeEvent(QResizeEvent* event) {
    TQZControlListManagerPanelFrame::resizeEvent(event);
    HalveBottomPanel();
}

void TQZSiteClientsFrame::RefreshRights() {
    TQZControlListManagerPanelFrame::RefreshRights();
    HalveBottomPanel();
    RefreshButton->RefreshRight();
    KickButton->RefreshRight();
    SafeExecuteMethod([this] { Refresh(); });
}

// Empties the chart only; the rows stay in the list until the next Refresh clears them.
void TQZSiteClientsFrame::DoHide() {
    TQZControlListManagerPanelFrame::DoHide();
    ClientsChart->ClearChart();
}

void TQZSiteClientsFrame::Refresh() {
    // Cleared before anything that can throw, so after a failed refresh the donut is empty instead
    // of showing old counts.
    ClientsChart->ClearChart();
    auto manager = RequireSiteManager(SiteConnectionSource, ClassName());
    // Counts per server in order of first appearance. Clients on servers A, B, A give (A, 2), (B,
    // 1); a server without clients gets no entry and so no slice.
    std::vector<std::pair<TGUID, int>> perServer;
    ControlVST->BeginUpdate();
    try {
        ControlVST->Clear();
        manager->LoadSiteClients();
        for (const IQZSiteClientPtr& client : manager->GetSiteClients()) {
            InsertVSTRecord<TQZClientVSTItem>(ControlVST, nullptr, amAddChildLast, TQZClientVSTItem{client});
            auto counted = std::find_if(perServer.begin(), perServer.end(), [&](const auto& entry) {
                return entry.first == client->GetServerID();
            });
            if (counted == perServer.end())
                perServer.emplace_back(client->GetServerID(), 1);
            else
                ++counted->second;
        }
    } catch (...) {
        // BeginUpdate has to be paired on the failure path too, or the list would stay locked. The
        // exception then goes on to the caller.
        ControlVST->EndUpdate();
        throw;
    }
    ControlVST->EndUpdate();
    ControlVST->SortTree(colLoginName, sdAscending);
    if (ControlVST->TotalCount() > 0)
        for (int column = 0; column < ControlVST->ColumnCount(); ++column)
            ControlVST->resizeColumnToContents(column);
    for (const auto& [serverID, count] : perServer)
        ClientsChart->AddValue(-1, manager->GetServerName(serverID), count);
    ClientsChart->PaintChart();
}

TQZSiteClientArray TQZSiteClientsFrame::SelectedClients() {
    TQZSiteClientArray clients;
    // An index is listed here only when its whole row is selected. Rows whose node has no record
    // or no client are skipped.
    for (const QModelIndex& row : ControlVST->selectionModel()->selectedRows())
        if (const TQZClientVSTItem* item = GetVSTRecord<TQZClientVSTItem>(ControlVST->NodeOf(row)))
            if (item->Client) clients.push_back(item->Client);
    return clients;
}

void TQZSiteClientsFrame::Kick() {
    // Taken before the prompt, so what is confirmed and what is sent are the same set of clients.
    const TQZSiteClientArray clients = SelectedClients();
    if (clients.empty()) throw EQZSiteClientsCCI("You have to select a user");
    if (!ConfirmOKCancel("Are you sure you want to kick the selected user(s) from the site?", mbCancel))
        return;
    auto manager = RequireSiteManager(SiteConnectionSource, ClassName());
    IQZDataPtr data = CreateQZData();
    // The child list already belongs to data, so the logins added to it below travel with the
    // call.
    IQZDataPtr logins = data->SetNewQZData("Logins");
    for (const IQZSiteClientPtr& client : clients) {
        IQZDataPtr login = CreateQZData();
        // A login is sent as host plus user: one user selected on two machines makes two entries
        // with the same UserID and different HostIDs.
        login->SetGUID("HostID", client->GetHostID());
        login->SetGUID("UserID", client->GetID());
        logins->AddQZData(login);
    }
    // If the call throws, Refresh is not reached and the list keeps its rows and selection.
    manager->CallProc("KickUsers", data, kQZComponentCallTimeout);
    Refresh();
}

TQZSiteClientsControlCenterItem::TQZSiteClientsControlCenterItem(QWidget* control)
    : TQZControlCenterAdvancedItem(control) {
    // The frame asks for the connection at each use instead of keeping one, so it follows a change
    // of connection. The lambda holds this item by raw pointer, so the item must exist for as long
    // as the frame may call it. A control of another class is left unwired.
    if (auto* frame = qobject_cast<TQZSiteClientsFrame*>(control))
        frame->SiteConnectionSource = [this] { return GetSiteConnection(); };
}

#include "moc_QZSiteClientsCCI.cpp"
