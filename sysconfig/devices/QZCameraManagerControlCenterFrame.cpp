/*
 * Shows a site's cameras in a tree of groups, with a settings page for the selected camera, and
 * sends the changes made there to the server. The item makes the server calls and holds cameras,
 * devices and groups; the frame builds its tree from them and calls the item for each edit. A
 * refresh runs from the registry to the item's lists and on to the tree, whose camera rows keep
 * only an identifier and look the camera up when needed. Groups are addressed by their path of
 * names. While code changes the tree, m_updating is set so that the selection handler stays out of
 * it.
 */
#include "sysconfig/devices/QZCameraManagerControlCenterFrame.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "comm/QZConfigStorage.h"
#include "foundation/QZDataRead.h"
#include "foundation/qt/QZQtText.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "comm/QZDeviceAddress.h"
#include "comm/QZSiteConnection.h"
#include "devices/QZClientCameraFrames.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZEnum.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"
#include "foundation/QZBaseException.h"
#include "foundation/QZServerWait.h"
#include "foundation/QZSysUtils.h"
#include "shell/display/QZDisplayPreviewFrm.h"
#include "sysconfig/QZControlCenterPages.h"
#include "sysconfig/devices/QZCreateCameraProfileFrm.h"
#include "sysconfig/devices/QZDeviceDialogs.h"
#include "sysconfig/devices/QZDeviceManagerControlCenterItem.h"
#include "uikit/QZChart.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZInputBox.h"
#include "uikit/QZWorkingForm.h"
#include "video/QZVideoCardValidation.h"

namespace {

constexpr const char* kComponentCameraManagerControlCenterFrame = "CameraManager";
// RefreshData fetches the devices only with this right; without it the camera rows have no status
// text.
constexpr const char* kDevicesViewRight = "AllAccess/DeviceMgr/Devices/View";
constexpr char kMimeType[] = "application/x-qz-camera-nodes";

// Both values are stored in column 0. The first one tells groups from cameras; the second is set
// on camera rows only.
constexpr int kIsGroupRole = Qt::UserRole;
constexpr int kCameraIDRole = Qt::UserRole + 1;

// Column numbers of the tree, in the order of the header labels set in CreateControls.
enum : int { ccName = 0, ccDescription = 1, ccStatus = 2, ccServer = 3, ccCurrentServer = 4 };

// The ordinal of an identifier item; 0 when it names no value.
int32_t ReadEnum(IQZData& data, std::string_view name, const TQZEnumTypeInfo& info) {
    // A missing item, one that is not a string and an unknown identifier all end as ordinal 0, the
    // same as the value with that ordinal, so the caller cannot tell them apart.
    const int32_t index = data.IndexOfName(name);
    if (index < 0 || data.GetDataTypeByIndex(index) != dtString) return 0;
    const int ordinal = GetEnumValue(info, data.GetStringByIndex(index));
    return ordinal < 0 ? 0 : ordinal;
}

std::string CameraMACText(const TMACAddress& mac) {
    // An address with all bytes 0xFF stands for "none" here; a single other byte is enough to have
    // it formatted as an address.
    if (std::all_of(std::begin(mac), std::end(mac), [](uint8_t b) { return b == 0xFF; })) return "N/A";
    return MACAddressToString(mac);
}

} // namespace

// Writes the names without keys, outermost group first. An empty path gives an empty record, which
// stands for the top level, as when SendMovedNodes reports cameras that are in no group.
IQZDataPtr GroupPathToQZData(const TQZGroupPath& path) {
    IQZDataPtr data = CreateQZData();
    for (const std::string& name : path)
        data->AddString(name);
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// Item

TQZCameraManagerControlCenterItem::TQZCameraManagerControlCenterItem(
    TQZCameraManagerControlCenterFrame* frame)
    : TQZControlCenterItem(frame), m_frame(frame) {
    // A function rather than a stored pointer: the camera registry is asked for again at each use,
    // and the function can be replaced. Its users also cope with a null result.
    Registry = [] { return ClientCameraMgr(); };
    // Frame and item know each other; the destructor detaches again so that the frame is not left
    // with a pointer to a destroyed item.
    if (frame) frame->Attach(this);
}

TQZCameraManagerControlCenterItem::~TQZCameraManagerControlCenterItem() {
    if (m_frame) m_frame->Attach(nullptr);
}

// Linear search by identifier. Null means that the camera is not in the list of the last refresh,
// which callers treat as "skip".
TQZBaseClientCameraPtr TQZCameraManagerControlCenterItem::FindCamera(const TGUID& cameraID) const {
    for (const auto& camera : Cameras)
        if (camera->GetCameraID() == cameraID) return camera;
    return nullptr;
}

TQZBaseClientDevicePtr TQZCameraManagerControlCenterItem::FindDevice(const TGUID& deviceID) const {
    for (const auto& device : Devices)
        if (device->DeviceID == deviceID) return device;
    return nullptr;
}

// Asks the connection each time but remembers the last identifier it got: without a connection, or
// when the query fails, that one is returned, so the site's data can still be looked up.
TGUID TQZCameraManagerControlCenterItem::SiteID() {
    if (const IQZSiteConnectionPtr site = GetSiteConnection()) {
        try {
            m_siteID = site->GetSiteID();
        } catch (const std::exception& e) {
            DebugPrintException("Site of the cameras: ", e);
        }
    }
    return m_siteID;
}

bool TQZCameraManagerControlCenterItem::HasRight(const std::string& right) {
    try {
        // HasRightProc, when set, takes the place of the connection's own check. No connection and
        // an error both count as not having the right.
        if (HasRightProc) return HasRightProc(right);
        const IQZSiteConnectionPtr site = GetSiteConnection();
        return site && site->HasRight(right);
    } catch (const std::exception& e) {
        DebugPrintException("Camera page rights: ", e);
        return false;
    }
}

std::string TQZCameraManagerControlCenterItem::ServerName(const TGUID& serverID) {
    const IQZSiteConnectionPtr site = GetSiteConnection();
    // A null identifier gives an empty text, so a camera without a server gets an empty cell. As
    // FillCameraRow calls this for one row after another, a failure is only logged and the filling
    // goes on.
    if (!site || IsNullGUID(serverID)) return {};
    try {
        return site->GetServerName(serverID);
    } catch (const std::exception& e) {
        DebugPrintException("Server name: ", e);
        return {};
    }
}

// The way for the item's own component calls; LoadDevices goes to another component and makes its
// call directly. Throws without a connection, and errors of the call pass through to the caller.
// LastCallTimeout is set before the call and so holds the value even when the call fails.
IQZDataPtr TQZCameraManagerControlCenterItem::Call(const std::string& procName, const IQZDataPtr& request,
                                                   int32_t timeout) {
    const IQZSiteConnectionPtr site = GetSiteConnection();
    if (!site) throw EQZSiteConnection("Client disconnected.");
    LastCallTimeout = timeout;
    return site->CallComponentProc(kComponentCameraManagerControlCenterFrame, procName, request, timeout);
}

IQZDataPtr TQZCameraManagerControlCenterItem::GetProfiles() {
    const IQZDataPtr answer = Call("GetProfiles", CreateQZData());
    const IQZDataPtr profiles = FindQZData(answer, "Profiles");
    // Never null: an answer without profiles gives an empty record that callers can walk through
    // directly.
    return profiles ? profiles : CreateQZData();
}

void TQZCameraManagerControlCenterItem::CreateProfile(const TGUID& cameraID, const std::string& name,
                                                      const std::string& description) {
    IQZDataPtr request = CreateQZData();
    request->SetGUID("CameraID", cameraID);
    request->SetString("ProfileName", name);
    request->SetString("ProfileDescription", description);
    Call("CreateProfile", request);
}

void TQZCameraManagerControlCenterItem::LoadProfile(const TGUID& profileID, const IQZDataPtr& items,
                                                    const std::vector<TGUID>& cameraIDs, int32_t timeout) {
    IQZDataPtr request = CreateQZData();
    request->SetGUID("ProfileID", profileID);
    // No items is sent as an empty record, so "SubProfilesToLoad" is present in the request either
    // way.
    request->SetQZData("SubProfilesToLoad", items ? items : CreateQZData());
    const IQZDataPtr ids = request->SetNewQZData("CameraIDs");
    for (const TGUID& id : cameraIDs)
        ids->AddGUID(id);
    Call("LoadProfile", request, timeout);
}

int32_t TQZCameraManagerControlCenterItem::LoadProfileTimeout(int32_t itemCount, int32_t cameraCount) {
    // The time grows with the work, plus a fixed 60: 10 items on 5 cameras give 10 * 2 * 5 + 60 =
    // 160. The product is formed in 64 bits and then capped, as large counts could overflow 32
    // bits.
    const int64_t seconds = int64_t(itemCount) * 2 * int64_t(cameraCount) + 60;
    return int32_t(std::min<int64_t>(seconds, INT32_MAX));
}

// Reads the devices first and then lays the status records over them, so a status can only reach a
// device already in the list. The result is all or nothing: an error on the way empties the list
// again and is shown, and RefreshData carries on without devices.
void TQZCameraManagerControlCenterItem::LoadDevices() {
    Devices.clear();
    try {
        const IQZSiteConnectionPtr site = GetSiteConnection();
        if (!site) throw EQZSiteConnection("Client disconnected.");
        IQZDataPtr request = CreateQZData();
        // The compression setting travels with the request, and the answer has to pass through
        // ClientDecompressResponse before its items are read.
        ClientSetCompressionForRequest(request);
        IQZDataPtr answer =
            site->CallComponentProc("DeviceManager", "GetDeviceList", request, kCameraManagerTimeout);
        ClientDecompressResponse(answer);
        const TGUID siteID = SiteID();
        if (const IQZDataPtr records = FindQZData(answer, "Devices")) {
            for (int32_t i = 0; i < records->GetCount(); ++i) {
                if (records->GetDataTypeByIndex(i) != dtQZData) continue;
                if (TQZBaseClientDevicePtr device =
                        CreateClientDevice(siteID, records->GetQZDataByIndex(i))) {
                    // A device counts as registered when it names a server; a null server
                    // identifier means it belongs to none.
                    device->Registered = !IsNullGUID(device->ServerID);
                    Devices.push_back(device);
                }
            }
        }
        // The states the page shows: TCP status, network address, UDP status and device status.
        const IQZDataPtr groups = FindQZData(answer, "Status");
        // The status comes in two levels: groups of any name, and in them one record for each
        // device, named by the device's identifier. Items that are no records, have an unreadable
        // name or belong to an unlisted device are passed over.
        for (int32_t g = 0; groups && g < groups->GetCount(); ++g) {
            if (groups->GetDataTypeByIndex(g) != dtQZData) continue;
            const IQZDataPtr group = groups->GetQZDataByIndex(g);
            for (int32_t i = 0; i < group->GetCount(); ++i) {
                TGUID deviceID;
                if (!TryStrToGUID(group->GetName(i), deviceID) || group->GetDataTypeByIndex(i) != dtQZData)
                    continue;
                const TQZBaseClientDevicePtr device = FindDevice(deviceID);
                if (!device) continue;
                const IQZDataPtr status = group->GetQZDataByIndex(i);
                // Each kind of status is optional. If its item is absent the device keeps the
                // value it was created with.
                if (const IQZDataPtr tcp = FindQZData(status, "TCPStatus"))
                    device->TCPStatus =
                        TQZDeviceTCPStatus(ReadEnum(*tcp, "Status", TypeInfo_DeviceTCPStatus));
                if (const IQZDataPtr address = FindQZData(status, "NetworkAddress")) {
                    // Starts from the address the device already has, so the IP survives when the
                    // answer brings none. Known and TCPPort are always overwritten, with false and
                    // 0 if their items are missing.
                    TQZDeviceNetworkAddress record = device->GetNetworkAddress();
                    record.Known = address->GetBoolean("Valid", false);
                    record.TCPPort = address->GetInteger("TCPPort", 0);
                    // The IP arrives as a signed 32-bit number and is converted back to unsigned
                    // before formatting, so the upper half of the address range, which is negative
                    // in transit, comes out right.
                    if (const IQZDataPtr ip = FindQZData(address, "IPAddress"))
                        if (ip->Exists("IP")) record.IP = IPToString(uint32_t(ip->GetInteger("IP", 0)));
                    device->SetNetworkAddress(record);
                }
                if (status->Exists("UDPStatus"))
                    device->UDPStatus =
                        TQZDeviceUDPStatus(ReadEnum(*status, "UDPStatus", TypeInfo_DeviceUDPStatus));
                if (status->Exists("DeviceStatus"))
                    device->DeviceStatus =
                        TQZDeviceStatus(ReadEnum(*status, "DeviceStatus", TypeInfo_DeviceStatus));
            }
        }
    } catch (const std::exception& e) {
        // A failure may come after some devices were read; a half-filled list is not kept.
        Devices.clear();
        ShowException(e);
    }
}

// The devices come first, because the loop at the end copies their data into the cameras.
// Afterwards Groups is never null, though it may be an empty record, and AddTreeNodes can start
// from it directly.
void TQZCameraManagerControlCenterItem::RefreshData() {
    if (HasRight(kDevicesViewRight))
        LoadDevices();
    else
        Devices.clear();
    const TQZClientCameraMgrPtr registry = Registry ? Registry() : nullptr;
    const TQZSiteDataPtr data = registry ? registry->GetSiteData(SiteID()) : nullptr;
    // Without a registry or data for the site the lists are emptied, so the tree shows nothing
    // rather than the cameras of an earlier refresh.
    if (!data) {
        Cameras.clear();
        Groups = CreateQZData();
        return;
    }
    Cameras = data->GetCameras();
    const IQZDataPtr groups = FindQZData(data->GetListedGroups(), "Groups");
    Groups = groups ? groups : CreateQZData();
    // A camera whose device is not in the list, for example for lack of the view right, is left as
    // the registry delivered it.
    for (const auto& camera : Cameras)
        if (const TQZBaseClientDevicePtr device = FindDevice(camera->GetDeviceID()))
            camera->AssignFromDevice(device);
}

// Feeds the server's answer to a "SetCamera" call into the registry's data of the site, which
// brings it up to date without a new read. Without a registry or site data there is nothing to
// update.
void TQZCameraManagerControlCenterItem::ApplyCameraChanges(const IQZDataPtr& answer) {
    const TQZClientCameraMgrPtr registry = Registry ? Registry() : nullptr;
    const TGUID siteID = SiteID();
    if (const TQZSiteDataPtr data = registry ? registry->GetSiteData(siteID) : nullptr)
        data->ApplyCameraChanges(answer, siteID);
}

// Sends the camera's present state: name and description as "Changes" and the full record as
// "Data". Edits must therefore be written into the camera beforehand, as OnFrameApply does.
void TQZCameraManagerControlCenterItem::SaveCamera(const TQZBaseClientCameraPtr& camera) {
    IQZDataPtr request = CreateQZData();
    const IQZDataPtr changes = request->SetNewQZData("Changes");
    changes->SetString("Name", camera->GetName());
    changes->SetString("Description", camera->GetDescription());
    request->SetNewQZData("Cameras")->AddGUID(camera->GetCameraID());
    request->SetQZData("Data", camera->SaveToQZData());
    ApplyCameraChanges(Call("SetCamera", request));
}

// Takes a finished request, which may list several cameras; ChangeNameOrDescription uses it
// without the full "Data" record that SaveCamera adds.
void TQZCameraManagerControlCenterItem::SetCameras(const IQZDataPtr& request) {
    ApplyCameraChanges(Call("SetCamera", request));
}

// The path ends with the name of the new group; the names before it are its parents.
void TQZCameraManagerControlCenterItem::AddGroup(const TQZGroupPath& path) {
    IQZDataPtr request = CreateQZData();
    request->SetQZData("Group", GroupPathToQZData(path));
    Call("AddGroup", request);
}

void TQZCameraManagerControlCenterItem::DeleteGroup(const TQZGroupPath& path) {
    IQZDataPtr request = CreateQZData();
    request->SetQZData("Group", GroupPathToQZData(path));
    Call("DeleteGroup", request);
}

// Serves moves and renames alike, both paths being complete: {"A", "B"} to {"A", "C"} renames,
// {"A", "B"} to {"B"} moves to the top level.
void TQZCameraManagerControlCenterItem::MoveGroup(const TQZGroupPath& from, const TQZGroupPath& to) {
    IQZDataPtr request = CreateQZData();
    const IQZDataPtr group = request->SetNewQZData("Group");
    group->SetQZData("From", GroupPathToQZData(from));
    group->SetQZData("To", GroupPathToQZData(to));
    Call("MoveGroup", request);
}

// SendMovedNodes passes all cameras lying directly in the group, in tree order, and not just the
// moved ones.
void TQZCameraManagerControlCenterItem::SetCameraGroup(const TQZGroupPath& path,
                                                       const std::vector<TGUID>& cameraIDs) {
    IQZDataPtr request = CreateQZData();
    request->SetQZData("Group", GroupPathToQZData(path));
    const IQZDataPtr ids = request->SetNewQZData("CameraIDs");
    for (const TGUID& id : cameraIDs)
        ids->AddGUID(id);
    Call("SetCameraGroup", request);
}

void TQZCameraManagerControlCenterItem::BeforeActivate() {
    // The base class goes first here and last in AfterDeactivate, so the frame works only inside
    // the base's active period.
    TQZControlCenterItem::BeforeActivate();
    if (m_frame) m_frame->BeforeActivate();
}

void TQZCameraManagerControlCenterItem::AfterDeactivate() {
    if (m_frame) m_frame->AfterDeactivate();
    TQZControlCenterItem::AfterDeactivate();
}

// ---------------------------------------------------------------------------------------------------------
// Tree

TQZCameraTree::TQZCameraTree(QWidget* parent) : TQZDragTree(kMimeType, Qt::MoveAction, true, parent) {
    // With tracking off Qt delivers mouse moves only while a button is held; with it on, hovering
    // over the rows is reported too.
    setMouseTracking(true);
}

// ---------------------------------------------------------------------------------------------------------
// Frame

TQZCameraManagerControlCenterFrame::TQZCameraManagerControlCenterFrame(const std::string& caption,
                                                                       QWidget* parent)
    : TQZControlFrame(caption, parent) {
    // The dialog is reached through a function so that it can be replaced. Name and description go
    // in as suggestions and come back edited, together with the two flags that say which of them
    // to apply.
    RenameDialog = [](std::string& name, std::string& description, bool& nameChecked,
                      bool& descriptionChecked) {
        return TQZDeviceChangeDescriptionDialog::Execute(name, description, nameChecked, descriptionChecked);
    };
    // The controls have to exist first, since the calls below work on them. Setting the check mark
    // emits toggled but not triggered, the signal connected to AutoHideClicked, so that handler
    // runs for the user's clicks only.
    CreateControls();
    HideSettingsArea();
    LoadSettings();
    AutoHideAction->setChecked(AutoHideSettingsFrame);
    UpdateCameraCount();
    UpdateSelectedCount();
}

TQZCameraManagerControlCenterFrame::~TQZCameraManagerControlCenterFrame() {
    // The settings are saved while the widgets still exist. m_updating then stays set, so
    // selection changes caused by the teardown no longer reach SelectionChanged.
    SaveSettings();
    m_updating = true;
    HidePreview();
    ClearTree();
}

void TQZCameraManagerControlCenterFrame::ClearTree() {
    // The cameras forget the nodes that go.
    if (m_item)
        for (const auto& camera : m_item->Cameras)
            camera->SetTreeNodeData(nullptr);
    // The former value is kept and put back instead of simply clearing the flag: RebuildTree and
    // the destructor may already be inside such a section, and a plain false would end theirs too
    // early.
    const bool updating = std::exchange(m_updating, true);
    if (Tree) Tree->clear();
    m_updating = updating;
}

void TQZCameraManagerControlCenterFrame::CreateControls() {
    auto* images = new TQZImageList(this, QStringLiteral("CCIImageList"));
    images->Add(style()->standardIcon(QStyle::SP_DesktopIcon));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ToolBar = new QToolBar(this);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(ToolBar);
    ScanAction =
        new QAction(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Refresh"), this);
    ScanAction->setShortcut(QKeySequence(Qt::Key_F5));
    CreateGroupAction = new QAction(style()->standardIcon(QStyle::SP_FileDialogNewFolder),
                                    QStringLiteral("Create Group"), this);
    DeleteGroupAction =
        new QAction(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Delete Group(s)"), this);
    RenameGroupAction = new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                    QStringLiteral("Rename Group"), this);
    ManageProfilesAction = new QAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                       QStringLiteral("Manage Profiles"), this);
    ToolBar->addAction(ScanAction);
    ToolBar->addSeparator();
    ToolBar->addAction(CreateGroupAction);
    ToolBar->addAction(DeleteGroupAction);
    ToolBar->addAction(RenameGroupAction);
    ToolBar->addSeparator();
    ToolBar->addAction(ManageProfilesAction);
    // The actions are also added to the frame itself with a context limited to it and its
    // children, so F5 refreshes only while the focus is within this page.
    for (QAction* action : {ScanAction, CreateGroupAction, DeleteGroupAction, RenameGroupAction}) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    connect(ScanAction, &QAction::triggered, this, [this] { Refresh(); });
    connect(CreateGroupAction, &QAction::triggered, this, [this] { CreateGroup(); });
    connect(DeleteGroupAction, &QAction::triggered, this, [this] { DeleteGroups(); });
    connect(RenameGroupAction, &QAction::triggered, this, [this] { RenameGroup(); });

    Tabs = new QTabWidget(this);
    layout->addWidget(Tabs, 1);
    auto* splitter = new QSplitter(Qt::Horizontal);
    m_splitter = splitter;
    Tabs->addTab(splitter, QStringLiteral("Cameras"));
    Chart = new TQZChart(nullptr);
    Tabs->addTab(Chart, QStringLiteral("Statistics"));
    // The chart is filled each time its tab is opened, not with each refresh of the cameras.
    connect(Tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1) FillStatistics();
    });

    Tree = new TQZCameraTree(splitter);
    Tree->setColumnCount(5);
    Tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Status"),
                           QStringLiteral("Server Name"), QStringLiteral("Current Server Name")});
    Tree->header()->setMinimumSectionSize(50);
    Tree->setColumnWidth(ccName, 150);
    for (int column = 1; column < 5; ++column)
        Tree->setColumnWidth(column, 120);
    Tree->header()->setSectionsClickable(true);
    // Mouse events over the rows go to the viewport and not to the tree widget, so the filter has
    // to sit there.
    Tree->viewport()->installEventFilter(this);
    Tree->OnStartDrag = [this] { StartDrag(); };
    Tree->OnCanDrop = [this](QTreeWidgetItem* target, QObject* source) { return CanDropOn(target, source); };
    Tree->OnDrop = [this](QTreeWidgetItem* target) { DropOn(target); };
    connect(Tree->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
    // The current item is passed on, which is not necessarily a selected one; SelectionChanged
    // checks that itself. Changes made by code under m_updating are ignored here.
    connect(Tree, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!m_updating) SelectionChanged(Tree->currentItem());
    });

    SettingsArea = new QWidget(splitter);
    auto* areaLayout = new QVBoxLayout(SettingsArea);
    Header = new QWidget(SettingsArea);
    auto* headerLayout = new QHBoxLayout(Header);
    ProductNameLabel = new QLabel(QStringLiteral("Product Name:"), Header);
    ProductNameText = new QLabel(Header);
    MACLabel = new QLabel(QStringLiteral("MAC Address:"), Header);
    MACText = new QLabel(Header);
    headerLayout->addWidget(ProductNameLabel);
    headerLayout->addSpacing(10);
    headerLayout->addWidget(ProductNameText);
    headerLayout->addStretch(1);
    headerLayout->addWidget(MACLabel);
    headerLayout->addWidget(MACText);
    areaLayout->addWidget(Header);
    PageHost = new QWidget(SettingsArea);
    auto* hostLayout = new QVBoxLayout(PageHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->addWidget(PageHost, 1);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);

    // Status bar.
    auto* status = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(2, 0, 2, 0);
    // Panel 0 shows the number of cameras, panel 1 the number selected and panel 2 the
    // "Working..." text.
    const int widths[] = {150, 100, 100, 50};
    for (int i = 0; i < 4; ++i) {
        Panels[i] = new QLabel(status);
        Panels[i]->setFixedWidth(widths[i]);
        statusLayout->addWidget(Panels[i]);
    }
    statusLayout->addStretch(1);
    layout->addWidget(status);

    // The tree's popup menu.
    PopupMenu = new QMenu(this);
    ChangeNameAction = PopupMenu->addAction(QStringLiteral("Change Name or Description"));
    GroupSeparator1 = PopupMenu->addSeparator();
    // These are the same action objects as on the toolbar, so enabling or disabling one acts in
    // both places.
    PopupMenu->addAction(CreateGroupAction);
    PopupMenu->addAction(DeleteGroupAction);
    PopupMenu->addAction(RenameGroupAction);
    GroupSeparator2 = PopupMenu->addSeparator();
    CreateProfileAction = PopupMenu->addAction(QStringLiteral("Create Profile"));
    LoadProfileAction = PopupMenu->addAction(QStringLiteral("Load Profile"));
    PopupMenu->addSeparator();
    SelectAllAction = PopupMenu->addAction(QStringLiteral("Select All"));
    DeselectAllAction = PopupMenu->addAction(QStringLiteral("Deselect All"));
    AutoHideAction = PopupMenu->addAction(QStringLiteral("Auto hide settings frame"));
    AutoHideAction->setCheckable(true);
    MoveSeparator = PopupMenu->addSeparator();
    MoveMenu = new QMenu(QStringLiteral("Move Cameras to..."), PopupMenu);
    MoveCamerasAction = PopupMenu->addMenu(MoveMenu);
    connect(ChangeNameAction, &QAction::triggered, this, [this] { ChangeNameOrDescription(); });
    connect(CreateProfileAction, &QAction::triggered, this, [this] { CreateProfile(); });
    connect(LoadProfileAction, &QAction::triggered, this, [this] { LoadProfile(); });
    connect(ManageProfilesAction, &QAction::triggered, this, [this] { ManageProfiles(); });
    connect(SelectAllAction, &QAction::triggered, this, [this] { SelectAll(); });
    connect(DeselectAllAction, &QAction::triggered, this, [this] { DeselectAll(); });
    connect(AutoHideAction, &QAction::triggered, this, [this](bool checked) { AutoHideClicked(checked); });

    PreviewTimer = new QTimer(this);
    // Fires once per start, so each preview needs a fresh start of the timer.
    PreviewTimer->setSingleShot(true);
    PreviewTimer->setInterval(kCameraPreviewDelayMs);
    connect(PreviewTimer, &QTimer::timeout, this, [this] { PreviewTimerTimeout(); });
}

QTreeWidgetItem* TQZCameraManagerControlCenterFrame::Root() const {
    return Tree->invisibleRootItem();
}

// False for null and also for the tree's invisible root, which carries no role data. Code that
// climbs the parents or compares with Root() depends on that.
bool TQZCameraManagerControlCenterFrame::IsGroupNode(const QTreeWidgetItem* node) {
    return node && node->data(0, kIsGroupRole).toBool();
}

// Null for a group, for a page without an item and for a camera that has left the item's list. As
// the row stores only the identifier, it cannot hand out an outdated camera object.
TQZBaseClientCameraPtr TQZCameraManagerControlCenterFrame::NodeCamera(const QTreeWidgetItem* node) const {
    if (!node || IsGroupNode(node) || !m_item) return nullptr;
    TGUID id;
    if (!TryStrToGUID(node->data(0, kCameraIDRole).toString().toStdString(), id)) return nullptr;
    return m_item->FindCamera(id);
}

// A group stands for itself and a camera for the group it lies in; null means the top level.
QTreeWidgetItem* TQZCameraManagerControlCenterFrame::GroupOf(QTreeWidgetItem* node) {
    if (!node || IsGroupNode(node)) return node;
    return node->parent();
}

TQZGroupPath TQZCameraManagerControlCenterFrame::GroupPath(const QTreeWidgetItem* groupNode) {
    TQZGroupPath path;
    // Climbs to the top and puts each name in front, so group "B" inside "A" gives {"A", "B"}.
    // Null gives the empty path, the top level.
    for (const QTreeWidgetItem* node = groupNode; node && IsGroupNode(node); node = node->parent())
        path.insert(path.begin(), node->text(ccName).toStdString());
    return path;
}

QTreeWidgetItem* TQZCameraManagerControlCenterFrame::CameraNode(const TGUID& cameraID) const {
    // Comparing texts works because AddCameraNode stores the identifier through the same
    // GUIDToName. The whole tree is searched.
    const QString id = QText(GUIDToName(cameraID));
    for (QTreeWidgetItemIterator it(Tree); *it; ++it)
        if (!IsGroupNode(*it) && (*it)->data(0, kCameraIDRole).toString() == id) return *it;
    return nullptr;
}

// Goes down one level per name, looking at group children only. Null if a name is not found, and
// also for the empty path, so a caller never receives the invisible root.
QTreeWidgetItem* TQZCameraManagerControlCenterFrame::GroupNode(const TQZGroupPath& path) const {
    QTreeWidgetItem* node = Root();
    for (const std::string& name : path) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (IsGroupNode(node->child(i)) && node->child(i)->text(ccName) == QText(name))
                next = node->child(i);
        if (!next) return nullptr;
        node = next;
    }
    return node == Root() ? nullptr : node;
}

// ---------------------------------------------------------------------------------------------------------
// Building

void TQZCameraManagerControlCenterFrame::BeginWork(const std::string& text) {
    // Must be matched by EndWork on every way out, or the working window and the panel text would
    // stay; the callers therefore catch their errors before they end the work.
    Panels[2]->setText(QStringLiteral("Working..."));
    StartWorking("Working...", text, false);
}

void TQZCameraManagerControlCenterFrame::EndWork() {
    EndWorking();
    Panels[2]->clear();
}

// Returns identifiers and not nodes, because a rebuild deletes the nodes while the identifiers can
// be found again.
std::vector<TGUID> TQZCameraManagerControlCenterFrame::SelectedCameraIDs() const {
    std::vector<TGUID> ids;
    for (QTreeWidgetItemIterator it(Tree, QTreeWidgetItemIterator::Selected); *it; ++it)
        if (const TQZBaseClientCameraPtr camera = NodeCamera(*it)) ids.push_back(camera->GetCameraID());
    return ids;
}

void TQZCameraManagerControlCenterFrame::RestoreSelection(const std::vector<TGUID>& ids) {
    // Adds to the present selection without clearing it, and skips cameras that are gone. The
    // guard keeps SelectionChanged from running for each row, so the count is updated by hand
    // afterwards.
    const bool updating = std::exchange(m_updating, true);
    for (const TGUID& id : ids)
        if (QTreeWidgetItem* node = CameraNode(id)) node->setSelected(true);
    m_updating = updating;
    UpdateSelectedCount();
}

void TQZCameraManagerControlCenterFrame::Refresh() {
    // Reads the cameras anew and rebuilds the tree, then puts back sorting, selection and scroll
    // position. Selection and position are taken before the rebuild, and an error is held until
    // the working window has closed.
    if (!m_item) return;
    BeginWork("Refreshing cameras...");
    const std::vector<TGUID> selected = SelectedCameraIDs();
    const int scroll = Tree->verticalScrollBar()->value();
    std::exception_ptr error;
    try {
        // Painting is off while the nodes are replaced. Both the normal way and the handler switch
        // it on again; a missed call would leave the tree frozen.
        Tree->setUpdatesEnabled(false);
        // The registry logs a failed read and keeps the list it had: a read the operator cancelled ends the
        // refresh here and says so, rather than showing the old list as if it were fresh.
        const int64_t cancels = ServerWaitCancelCount();
        if (const TQZClientCameraMgrPtr registry = m_item->Registry ? m_item->Registry() : nullptr)
            registry->RefreshCameras();
        if (ServerWaitCancelCount() != cancels) throw EQZUserCancelled(kQZUserCancelledText);
        m_item->RefreshData();
        RebuildTree();
        // The server's order stays until a column has been chosen for sorting. Sorting mixes
        // groups and cameras by text, so the groups are moved behind the cameras again.
        if (m_sortColumn >= 0) {
            Tree->sortItems(m_sortColumn, m_sortOrder);
            MoveGroupsBehindCameras(Root());
        }
        Tree->setUpdatesEnabled(true);
        RestoreSelection(selected);
        Tree->verticalScrollBar()->setValue(scroll);
    } catch (...) {
        Tree->setUpdatesEnabled(true);
        error = std::current_exception();
    }
    // The working window goes before the box: the box's OK is never hidden behind it.
    EndWork();
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZCameraManagerControlCenterFrame::RebuildTree() {
    // The preview belongs to a tree node, PreviewNode, so it ends before ClearTree deletes the
    // nodes.
    HidePreview();
    ClearTree();
    const bool updating = std::exchange(m_updating, true);
    if (m_item) AddTreeNodes(Root(), m_item->Groups);
    m_updating = updating;
    Tree->viewport()->update();
    // After the rebuild nothing is selected and SelectionChanged has not run, so the area and the
    // two group actions are brought into the matching state here.
    HideSettingsArea();
    DeleteGroupAction->setEnabled(false);
    RenameGroupAction->setEnabled(false);
    UpdateCameraCount();
    UpdateSelectedCount();
}

QTreeWidgetItem* TQZCameraManagerControlCenterFrame::AddCameraNode(QTreeWidgetItem* parent,
                                                                   const TQZBaseClientCameraPtr& camera) {
    auto* node = new QTreeWidgetItem(parent);
    // The two roles have to be set before FillCameraRow, which finds its camera through them. The
    // camera in turn keeps a plain pointer to the node, which ClearTree resets before the node is
    // deleted.
    node->setData(0, kIsGroupRole, false);
    node->setData(0, kCameraIDRole, QText(GUIDToName(camera->GetCameraID())));
    node->setFlags(node->flags() & ~Qt::ItemIsDropEnabled);
    camera->SetTreeNodeData(node);
    FillCameraRow(node);
    return node;
}

// Builds one level and calls itself for the groups in it. Cameras are added before groups, which
// gives the order that MoveGroupsBehindCameras restores elsewhere. Identifiers of cameras that are
// not in the item's list are skipped.
void TQZCameraManagerControlCenterFrame::AddTreeNodes(QTreeWidgetItem* node, const IQZDataPtr& record) {
    if (!record || !m_item) return;
    if (const IQZDataPtr ids = FindQZData(record, "CameraIDs")) {
        for (int32_t i = 0; i < ids->GetCount(); ++i) {
            if (ids->GetDataTypeByIndex(i) != dtGUID) continue;
            if (const TQZBaseClientCameraPtr camera = m_item->FindCamera(ids->GetGUIDByIndex(i))) {
                if (CameraNode(camera->GetCameraID())) continue; // listed twice: shown once
                AddCameraNode(node, camera);
                node->setExpanded(true);
            }
        }
    }
    const IQZDataPtr groups = FindQZData(record, "Groups");
    for (int32_t i = 0; groups && i < groups->GetCount(); ++i) {
        if (groups->GetDataTypeByIndex(i) != dtQZData) continue;
        const std::string name = groups->GetName(i);
        if (name.empty()) {
            // A group without a name: its cameras and groups go to the node being built.
            AddTreeNodes(node, groups->GetQZDataByIndex(i));
            continue;
        }
        // With a given name and no request this neither prompts nor calls the server: the group
        // exists there already and only its node is needed.
        QTreeWidgetItem* group = AddGroupNode(node, false, &name);
        if (group) AddTreeNodes(group, groups->GetQZDataByIndex(i));
    }
}

void TQZCameraManagerControlCenterFrame::FillCameraRow(QTreeWidgetItem* node) {
    const TQZBaseClientCameraPtr camera = NodeCamera(node);
    if (!camera || !m_item) return;
    node->setText(ccName, QText(camera->GetName()));
    node->setText(ccDescription, QText(camera->GetDescription()));
    const TQZBaseClientDevicePtr device = m_item->FindDevice(camera->GetDeviceID());
    // Without a known device the status cell is empty.
    node->setText(ccStatus, device ? QText(GetDeviceStatusTexts(device->DeviceStatus)) : QString());
    node->setText(ccServer, QText(m_item->ServerName(camera->GetRegisteredServerID())));
    // The current server is shown only when it differs from the registered one, so an entry in
    // this column marks a camera that is being handled by another server.
    node->setText(ccCurrentServer, camera->GetServerID() != camera->GetRegisteredServerID()
                                       ? QText(m_item->ServerName(camera->GetServerID()))
                                       : QString());
    node->setIcon(
        ccName, style()->standardIcon(node == PreviewNode ? QStyle::SP_MediaPlay : QStyle::SP_ComputerIcon));
}

void TQZCameraManagerControlCenterFrame::UpdateRows() {
    for (QTreeWidgetItemIterator it(Tree); *it; ++it)
        if (!IsGroupNode(*it)) FillCameraRow(*it);
}

void TQZCameraManagerControlCenterFrame::CollectSelectedNodes() {
    // Rebuilds both lists from the tree, from top to bottom and each parent before its children,
    // an order DeleteGroups depends on. The lists hold plain node pointers and are valid only
    // until nodes are deleted.
    SelectedCameras.clear();
    SelectedGroups.clear();
    for (QTreeWidgetItemIterator it(Tree); *it; ++it) {
        if (!(*it)->isSelected()) continue;
        (IsGroupNode(*it) ? SelectedGroups : SelectedCameras).push_back(*it);
    }
}

void TQZCameraManagerControlCenterFrame::UpdateCameraCount() {
    Panels[0]->setText(
        QStringLiteral("%1 cameras found").arg(m_item ? qsizetype(m_item->Cameras.size()) : 0));
}

void TQZCameraManagerControlCenterFrame::UpdateSelectedCount() {
    // Renews SelectedCameras and SelectedGroups as a side effect. The panel counts cameras only,
    // not groups.
    CollectSelectedNodes();
    Panels[1]->setText(QStringLiteral("%1 selected").arg(qsizetype(SelectedCameras.size())));
}

// ---------------------------------------------------------------------------------------------------------
// Groups

QTreeWidgetItem* TQZCameraManagerControlCenterFrame::AddGroupNode(QTreeWidgetItem* parent, bool withRequest,
                                                                  const std::string* givenName) {
    // A null parent means the top level.
    if (!parent) parent = Root();
    std::string name;
    if (givenName) {
        name = *givenName;
    } else {
        const std::string parentName = parent == Root() ? "Root" : parent->text(ccName).toStdString();
        name = "New Group";
        // Cancelling returns null without a message; an empty or duplicate name is reported.
        if (!InputQuery("Specify group. (" + parentName + ")", "Group name: ", name)) return nullptr;
        if (name.empty()) {
            ShowError("Invalid group name.");
            return nullptr;
        }
        // A name has to be unique among the groups of the same parent only, since groups are
        // addressed by their whole path: "X" may exist in both "A" and "B".
        for (int i = 0; i < parent->childCount(); ++i)
            if (IsGroupNode(parent->child(i)) && parent->child(i)->text(ccName) == QText(name)) {
                ShowError("Group name already exists.");
                return nullptr;
            }
    }
    // The server is asked first, so the node appears only once the group exists there; on an error
    // the tree stays as it was.
    if (withRequest) {
        try {
            TQZGroupPath path = GroupPath(parent == Root() ? nullptr : parent);
            path.push_back(name);
            m_item->AddGroup(path);
        } catch (const std::exception& e) {
            ShowException(e);
            return nullptr;
        }
    }
    auto* node = new QTreeWidgetItem(parent);
    node->setData(0, kIsGroupRole, true);
    node->setText(ccName, QText(name));
    QFont font = node->font(ccName);
    font.setBold(true);
    node->setFont(ccName, font);
    if (parent != Root()) parent->setExpanded(true);
    return node;
}

void TQZCameraManagerControlCenterFrame::CreateGroup() {
    if (!m_item) return;
    CollectSelectedNodes();
    // With no group selected the new one goes to the top level; otherwise one prompt follows for
    // each selected group.
    if (SelectedGroups.empty()) {
        AddGroupNode(Root(), true);
        return;
    }
    // Works on a copy, because SelectedGroups is refilled whenever the selection is collected
    // again, which can happen while a prompt is open.
    const std::vector<QTreeWidgetItem*> groups = SelectedGroups;
    for (QTreeWidgetItem* group : groups)
        AddGroupNode(group, true);
}

void TQZCameraManagerControlCenterFrame::RenameGroup() {
    if (!m_item) return;
    CollectSelectedNodes();
    const std::vector<QTreeWidgetItem*> groups = SelectedGroups;
    // Each selected group gets its own prompt. Cancelling or an unacceptable name ends the whole
    // run, while a failed server call is shown and the next group follows.
    for (QTreeWidgetItem* group : groups) {
        std::string name = group->text(ccName).toStdString();
        if (!InputQuery("Change group name.", "Group name: ", name)) return;
        if (name.empty()) {
            ShowError("Invalid group name.");
            return;
        }
        QTreeWidgetItem* parent = group->parent() ? group->parent() : Root();
        for (int i = 0; i < parent->childCount(); ++i)
            if (IsGroupNode(parent->child(i)) && parent->child(i)->text(ccName) == QText(name)) {
                ShowError("Group name already exists.");
                return;
            }
        // Only the last name of the path changes: {"A", "B"} renamed to "C" becomes {"A", "C"}.
        // The node text follows after the server has agreed; groups below need no update, as their
        // paths are read from the node texts when needed.
        const TQZGroupPath from = GroupPath(group);
        TQZGroupPath to = from;
        to.back() = name;
        try {
            m_item->MoveGroup(from, to);
            group->setText(ccName, QText(name));
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }
}

void TQZCameraManagerControlCenterFrame::DeleteGroups() {
    if (!m_item) return;
    CollectSelectedNodes();
    if (SelectedGroups.empty()) return;
    if (!ConfirmOKCancel("Are you sure to delete group(s)?")) return;
    const std::vector<QTreeWidgetItem*> groups = SelectedGroups;
    // Runs backwards because the list has parents before their children: with "A" and its only
    // child "B" selected, "B" is deleted first and "A" is then empty and can go too. Forwards, "A"
    // would be refused as not empty.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        QTreeWidgetItem* group = *it;
        if (group->childCount() > 0) {
            ShowError("Group is not empty.");
            continue;
        }
        try {
            m_item->DeleteGroup(GroupPath(group));
            // Deleting a node changes the selection, and the handler must not run in the middle of
            // this loop.
            const bool updating = std::exchange(m_updating, true);
            delete group;
            m_updating = updating;
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }
    // Collects the selection again, which also drops the pointers to the deleted nodes.
    UpdateSelectedCount();
}

// ---------------------------------------------------------------------------------------------------------
// Moves

void TQZCameraManagerControlCenterFrame::StartDrag() {
    HidePreview();
    DraggingNodes.clear();
    // Records the topmost selected nodes only. A selected group takes its content along, so
    // nothing below it is listed; an unselected group is searched further. The old path is noted
    // now, before the move: a group's own path, or for a camera that of its group.
    std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            if (IsGroupNode(child)) {
                if (child->isSelected())
                    DraggingNodes.push_back({child, GroupPath(child), {}});
                else
                    collect(child);
            } else if (child->isSelected()) {
                DraggingNodes.push_back({child, GroupPath(child->parent()), {}});
            }
        }
    };
    collect(Root());
}

bool TQZCameraManagerControlCenterFrame::CanDropOn(QTreeWidgetItem*, QObject* source) const {
    // During the drag only the kind of source is checked; name clashes and moves into itself are
    // refused in DropOn.
    return qobject_cast<QTreeWidget*>(source) != nullptr;
}

bool TQZCameraManagerControlCenterFrame::CanDropGroups(QTreeWidgetItem* target) const {
    // A camera as target stands for the group it lies in, and null for the top level.
    QTreeWidgetItem* group = !target || IsGroupNode(target) ? target : target->parent();
    if (!group) group = Root();
    std::vector<QString> names;
    for (const TQZDragNode& entry : DraggingNodes) {
        if (!IsGroupNode(entry.Node)) continue;
        const QString name = entry.Node->text(ccName);
        // Two dragged groups from different parents may have the same name; they would clash at
        // the target, so the drop is refused.
        if (std::find(names.begin(), names.end(), name) != names.end()) return false;
        names.push_back(name);
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* child = group->child(i);
            // The dragged group itself is no clash, which allows a drop within its own parent to
            // change the order.
            if (child != entry.Node && IsGroupNode(child) && child->text(ccName) == name) return false;
        }
    }
    return true;
}

void TQZCameraManagerControlCenterFrame::DropOn(QTreeWidgetItem* target) {
    if (!m_item || DraggingNodes.empty()) return;
    // Set by MoveSelectionTo when the top level was chosen from the menu.
    if (DropToRoot) target = nullptr;
    if (!CanDropGroups(target)) {
        ShowError("Group name already exists. Moving not allowed.");
        DraggingNodes.clear();
        return;
    }
    // A node never goes into itself or below itself, and a drop on a dragged row moves nothing.
    for (const TQZDragNode& entry : DraggingNodes)
        for (QTreeWidgetItem* node = target; node; node = node->parent())
            if (node == entry.Node) {
                DraggingNodes.clear();
                return;
            }
    // The first dragged node decides the placement for all. Groups are appended to the target
    // group, or to the parent of a target camera. Cameras go to the top of a target group in their
    // old order, or directly before a target camera.
    const bool firstIsGroup = IsGroupNode(DraggingNodes.front().Node);
    QTreeWidgetItem* parent = nullptr;
    QTreeWidgetItem* before = nullptr;
    bool append = firstIsGroup;
    if (!target) {
        parent = Root();
    } else if (IsGroupNode(target)) {
        parent = target;
    } else if (firstIsGroup) {
        parent = target->parent() ? target->parent() : Root();
    } else {
        parent = target->parent() ? target->parent() : Root();
        before = target;
    }
    const bool updating = std::exchange(m_updating, true);
    int index = 0;
    for (const TQZDragNode& entry : DraggingNodes) {
        QTreeWidgetItem* node = entry.Node;
        QTreeWidgetItem* oldParent = node->parent() ? node->parent() : Root();
        // Taking a node out of the tree loses its selection, so it is noted and set again after
        // the insertion.
        const bool selected = node->isSelected();
        oldParent->takeChild(oldParent->indexOfChild(node));
        // The position is looked up after the node has been taken out, because removal shifts the
        // rows: with the target at row 3 and the node from row 1 of the same parent, the target is
        // then at row 2 and the node goes there.
        if (before)
            parent->insertChild(parent->indexOfChild(before), node);
        else if (append)
            parent->addChild(node);
        else
            parent->insertChild(index++, node);
        node->setSelected(selected);
    }
    if (parent != Root()) parent->setExpanded(true);
    m_updating = updating;
    // The tree already shows the new arrangement when the server is told; if a call fails,
    // SendMovedNodes refreshes to return to the server's state.
    SendMovedNodes();
    DraggingNodes.clear();
}

void TQZCameraManagerControlCenterFrame::SendMovedNodes() {
    // Groups are sent one by one, then the cameras in a single call. The pointers in this list
    // remain valid because DraggingNodes does not change size until the loop is left.
    std::vector<TQZDragNode*> sent;
    for (TQZDragNode& entry : DraggingNodes) {
        if (!IsGroupNode(entry.Node)) continue;
        // The new path is read from the node's new place in the tree. An unchanged path means the
        // group only changed its position among its siblings, and no call is made.
        entry.To = GroupPath(entry.Node);
        if (entry.To == entry.From) continue;
        try {
            m_item->MoveGroup(entry.From, entry.To);
            sent.push_back(&entry);
        } catch (const std::exception& e) {
            ShowException(e);
            // Groups already moved on the server are moved back with the paths swapped. A failure
            // in this is shown and does not stop the others.
            for (TQZDragNode* done : sent) {
                try {
                    m_item->MoveGroup(done->To, done->From);
                } catch (const std::exception& back) {
                    ShowException(back);
                }
            }
            // Emptied before the refresh, which deletes the nodes the entries point to.
            DraggingNodes.clear();
            Refresh();
            return;
        }
    }
    // All dragged nodes were dropped into the same parent, so the first camera is enough to find
    // the group that changed.
    const auto camera = std::find_if(DraggingNodes.begin(), DraggingNodes.end(),
                                     [](const TQZDragNode& entry) { return !IsGroupNode(entry.Node); });
    if (camera != DraggingNodes.end()) {
        QTreeWidgetItem* group = camera->Node->parent();
        QTreeWidgetItem* node = group ? group : Root();
        // The whole group is sent in tree order, which tells the server the new sequence as well
        // as the new members.
        std::vector<TGUID> ids;
        for (int i = 0; i < node->childCount(); ++i)
            if (const TQZBaseClientCameraPtr child = NodeCamera(node->child(i)))
                ids.push_back(child->GetCameraID());
        try {
            // For the top level the group is null, which gives an empty path.
            m_item->SetCameraGroup(GroupPath(group), ids);
        } catch (const std::exception& e) {
            DraggingNodes.clear();
            Refresh();
            ShowException(e);
            return;
        }
    }
    MoveGroupsBehindCameras(Root());
}

void TQZCameraManagerControlCenterFrame::MoveGroupsBehindCameras(QTreeWidgetItem* node) {
    // The groups are listed first because the loop below rearranges the children. Taking out and
    // appending one at a time keeps their order: group 1, camera 1, group 2, camera 2 becomes
    // camera 1, camera 2, group 1, group 2.
    std::vector<QTreeWidgetItem*> groups;
    for (int i = 0; i < node->childCount(); ++i)
        if (IsGroupNode(node->child(i))) groups.push_back(node->child(i));
    const bool updating = std::exchange(m_updating, true);
    for (QTreeWidgetItem* group : groups) {
        // A node taken out of the tree loses its selected and expanded state. Both are put back,
        // except that a group with content always ends up expanded.
        const bool selected = group->isSelected();
        const bool expanded = group->isExpanded();
        node->takeChild(node->indexOfChild(group));
        node->addChild(group);
        group->setSelected(selected);
        group->setExpanded(expanded || group->childCount() > 0);
        MoveGroupsBehindCameras(group);
    }
    m_updating = updating;
}

void TQZCameraManagerControlCenterFrame::MoveSelectionTo(QTreeWidgetItem* group) {
    // Uses the same path as dragging with the mouse: StartDrag collects the selection and DropOn
    // moves it, including its checks. The flag is needed only during DropOn and is cleared right
    // after, so that a later real drop uses its own target.
    StartDrag();
    if (DraggingNodes.empty()) return;
    if (group) Tree->scrollToItem(group);
    DropToRoot = group == nullptr;
    DropOn(group);
    DropToRoot = false;
}

void TQZCameraManagerControlCenterFrame::AddMoveSubmenu(QMenu* menu, QTreeWidgetItem* group) {
    auto* sub = menu->addMenu(group->text(ccName));
    QPointer<TQZCameraManagerControlCenterFrame> self(this);
    // The action keeps the path and not the node, since a refresh may delete the node before the
    // click. If the path no longer exists GroupNode returns null and nothing is moved.
    const TQZGroupPath path = GroupPath(group);
    connect(sub->addAction(QStringLiteral("This Group")), &QAction::triggered, this, [this, path] {
        if (QTreeWidgetItem* node = GroupNode(path)) MoveSelectionTo(node);
    });
    sub->addSeparator();
    // One submenu for each nested group, to the depth of the tree.
    for (int i = 0; i < group->childCount(); ++i)
        if (IsGroupNode(group->child(i))) AddMoveSubmenu(sub, group->child(i));
}

void TQZCameraManagerControlCenterFrame::BuildMoveMenu() {
    // Built anew from the tree each time, so that added, renamed and deleted groups are reflected.
    MoveMenu->clear();
    connect(MoveMenu->addAction(QStringLiteral("Root")), &QAction::triggered, this,
            [this] { MoveSelectionTo(nullptr); });
    MoveMenu->addSeparator();
    for (int i = 0; i < Root()->childCount(); ++i)
        if (IsGroupNode(Root()->child(i))) AddMoveSubmenu(MoveMenu, Root()->child(i));
}

// ---------------------------------------------------------------------------------------------------------
// Cameras and the settings page

void TQZCameraManagerControlCenterFrame::ChangeNameOrDescription() {
    if (!m_item) return;
    CollectSelectedNodes();
    std::vector<TQZBaseClientCameraPtr> cameras;
    for (QTreeWidgetItem* node : SelectedCameras)
        if (const TQZBaseClientCameraPtr camera = NodeCamera(node)) cameras.push_back(camera);
    if (cameras.empty()) return;
    std::string name, description;
    // Only a single camera supplies its present values as suggestions; with several the dialog
    // starts empty.
    if (cameras.size() == 1) {
        name = cameras.front()->GetName();
        description = cameras.front()->GetDescription();
    }
    bool nameChecked = false, descriptionChecked = false;
    if (!RenameDialog || !RenameDialog(name, description, nameChecked, descriptionChecked)) return;
    if (!nameChecked && !descriptionChecked) return;
    BeginWork("Changing name and description...");
    try {
        // "Changes" always carries both name and description, so a request cannot leave one of
        // them out. This is why an unticked box below requires separate requests, each with the
        // camera's own value.
        auto request = [&](const std::string& n, const std::string& d,
                           const std::vector<TQZBaseClientCameraPtr>& list) {
            IQZDataPtr data = CreateQZData();
            const IQZDataPtr changes = data->SetNewQZData("Changes");
            changes->SetString("Name", n);
            changes->SetString("Description", d);
            const IQZDataPtr ids = data->SetNewQZData("Cameras");
            for (const auto& camera : list)
                ids->AddGUID(camera->GetCameraID());
            return data;
        };
        // With both boxes ticked the values are the same for all cameras and one call covers them.
        // The local cameras are changed after the call, so an error leaves them as they were.
        if (nameChecked && descriptionChecked) {
            m_item->SetCameras(request(name, description, cameras));
            for (const auto& camera : cameras) {
                camera->SetName(name);
                camera->SetDescription(description);
            }
        } else {
            // One box unticked: each camera keeps its own value of that field.
            for (const auto& camera : cameras) {
                const std::string n = nameChecked ? name : camera->GetName();
                const std::string d = descriptionChecked ? description : camera->GetDescription();
                m_item->SetCameras(request(n, d, {camera}));
                // Updated one at a time after each successful call: if the third of five fails,
                // the first two have the new values and the others keep their old ones.
                camera->SetName(n);
                camera->SetDescription(d);
            }
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // Done after an error too, since some of the cameras may have been changed by then.
    UpdateRows();
    if (cameras.size() == 1) ShowCameraPage(cameras.front());
    EndWork();
}

void TQZCameraManagerControlCenterFrame::HideSettingsArea() {
    // Area and header each keep their own shown state, and SelectionChanged looks at them
    // separately, so both are set here.
    SettingsArea->hide();
    Header->hide();
}

void TQZCameraManagerControlCenterFrame::ShowSettingsArea() {
    SettingsArea->show();
    Header->show();
    GiveAreaWidth();
}

void TQZCameraManagerControlCenterFrame::GiveAreaWidth() {
    if (!m_splitter || SettingsArea->isHidden()) return;
    // An area that has been hidden may come back with little or no width. Below 100 it gets half:
    // a total of 801 is split into 400 and 401. The splitter's own width is used when the stored
    // sizes add up to less.
    const QList<int> sizes = m_splitter->sizes();
    if (sizes.size() == 2 && sizes[1] < 100) {
        const int total = std::max(sizes[0] + sizes[1], m_splitter->width());
        m_splitter->setSizes({total / 2, total - total / 2});
    }
}

void TQZCameraManagerControlCenterFrame::ShowHeaderFor(const TQZBaseClientCameraPtr& camera) {
    MACText->setText(QText(CameraMACText(camera->GetMACAddress())));
    ProductNameText->setText(QText(camera->GetProductName()));
}

void TQZCameraManagerControlCenterFrame::ShowCameraPage(const TQZBaseClientCameraPtr& camera) {
    if (!camera || !m_item) return;
    const std::string deviceClass = camera->GetDeviceClass();
    // The page is built for one device class and reused while that stays the same; a camera of
    // another class gets a new page.
    if (!CameraPage || !m_hasPageClass || deviceClass != m_pageClass) {
        std::string tab;
        if (CameraPage) {
            // The open tab is remembered by its caption, as the new page may have other tabs, and
            // has to be read before the old page is deleted.
            tab = CameraPage->GetActivePageCaption();
            delete CameraPage;
            CameraPage = nullptr;
        }
        const IQZSiteConnectionPtr site = m_item->GetSiteConnection();
        // The page reports its "Apply" through this callback, which leads to OnFrameApply.
        CameraPage = CreateClientCameraFrame(PageHost, deviceClass, site,
                                             [this](TQZBaseClientCameraFrame*) { OnFrameApply(); });
        if (!tab.empty()) CameraPage->SetActivePageByCaption(tab);
        CameraPage->LoadCamera(camera, false);
        PageHost->layout()->addWidget(CameraPage);
        CameraPage->ApplyRights(site);
        CameraPage->show();
        m_pageClass = deviceClass;
        m_hasPageClass = true;
    } else {
        CameraPage->LoadCamera(camera, false);
    }
    ShowHeaderFor(camera);
}

void TQZCameraManagerControlCenterFrame::OnFrameApply() {
    if (!CameraPage || !m_item) return;
    const TQZBaseClientCameraPtr camera = CameraPage->GetCamera();
    if (!camera) return;
    // The record and the copy are taken before SaveToCamera writes the edits into the camera;
    // after a failed save they are the only source of the old values.
    const IQZDataPtr before = camera->SaveToQZData();
    const TQZBaseClientCameraPtr copy = CreateClientCamera(before, camera->GetSiteID());
    const std::vector<TGUID> selected = SelectedCameraIDs();
    const int scroll = Tree->verticalScrollBar()->value();
    // The edits have to be in the camera before the call, because SaveCamera sends the camera's
    // own state.
    CameraPage->SaveToCamera();
    try {
        m_item->SaveCamera(camera);
    } catch (const std::exception& e) {
        // The camera keeps what the server has; the page shows the copy while the error is shown.
        camera->LoadFromQZData(*before);
        if (copy) CameraPage->LoadCamera(copy, true);
        ShowException(e);
    }
    // Header and page are loaded again in either case, with the saved values or, after an error,
    // with the restored ones.
    ShowHeaderFor(camera);
    CameraPage->LoadCamera(camera, true);
    // The selection is emptied and set again from the identifiers under the guard. Otherwise
    // SelectionChanged would run for these steps as if the user had selected something.
    const bool updating = std::exchange(m_updating, true);
    Tree->clearSelection();
    m_updating = updating;
    UpdateRows();
    RestoreSelection(selected);
    Tree->verticalScrollBar()->setValue(scroll);
}

void TQZCameraManagerControlCenterFrame::SelectionChanged(QTreeWidgetItem* node) {
    // Adjusts the actions and the visible areas first, then settles unsaved edits, and loads the
    // new camera last. The order matters: until the end the page still holds the previous camera,
    // the one the edits belong to.
    CollectSelectedNodes();
    // Deleting works with one or more groups and renaming with exactly one. Creating needs at most
    // one, which becomes the parent.
    DeleteGroupAction->setEnabled(!SelectedGroups.empty());
    RenameGroupAction->setEnabled(SelectedGroups.size() == 1);
    CreateGroupAction->setEnabled(SelectedGroups.size() < 2);
    const size_t cameras = SelectedCameras.size();
    if (AutoHideSettingsFrame) {
        // Shown states are the widgets' own (a header inside a hidden area is still "shown").
        if (!SettingsArea->isHidden()) {
            // Two or more cameras hide the area and exactly one brings it back. With none, for
            // example when only a group is selected, this step leaves it as it is.
            if (cameras >= 2) HideSettingsArea();
        } else if (cameras == 1) {
            ShowSettingsArea();
        }
    } else {
        // Without auto-hide only the header disappears for several cameras and the area itself
        // stays. A shown header also brings back an area that was hidden by selecting a group.
        if (!Header->isHidden()) {
            if (cameras >= 2) Header->hide();
        } else if (cameras == 1) {
            Header->show();
        }
        if (!Header->isHidden()) {
            SettingsArea->show();
            GiveAreaWidth();
        }
    }
    UpdateSelectedCount();
    // Asked before another camera is loaded into the page. Declining loads the page's own camera
    // again, which discards the edits.
    if (CameraPage && CameraPage->GetCamera() && CameraPage->IsModified()) {
        const int scroll = Tree->verticalScrollBar()->value();
        if (ConfirmOKCancel("Apply changes?")) {
            BeginWork("Apply changes...");
            OnFrameApply();
            EndWork();
        } else {
            CameraPage->LoadCamera(CameraPage->GetCamera(), true);
        }
        Tree->verticalScrollBar()->setValue(scroll);
    }
    // The current item can be unselected, for instance after it was just clicked off with Ctrl,
    // and it is null in an empty tree; there is then nothing to show.
    if (!node || !node->isSelected()) return;
    if (IsGroupNode(node)) {
        // Only the area is hidden here. The header keeps its own state, by which the code above
        // decides whether to show the area again.
        SettingsArea->hide();
    } else if (const TQZBaseClientCameraPtr camera = NodeCamera(node)) {
        // With several cameras selected the page keeps the one it had.
        if (cameras == 1) {
            ShowCameraPage(camera);
            Tree->scrollToItem(node);
        }
    }
}

#include "moc_QZCameraManagerControlCenterFrame.cpp"
