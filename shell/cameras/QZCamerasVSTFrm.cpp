/*
 * Builds and runs the tree of sites, camera groups, cameras and detectors from the client camera
 * registry, plus the adapter through which the main window uses it. FillTree rebuilds the nodes
 * from nothing, each with a TQZCameraTreeItem that later code reads back through ItemOf. Mouse
 * moves choose HotNode, which drives the row's style, the preview beside it and, after a delay,
 * the request for a still; the arriving picture is also kept for a drag. Open requests stand in
 * m_requested so that DoneFrame can cancel them. InitFrame comes before loading the sort state and
 * filling.
 */
#include "shell/cameras/QZCamerasVSTFrm.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <array>
#include <utility>

#include "comm/QZPTZCommon.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZEnum.h"
#include "shell/display/QZDisplayPreviewFrm.h"
#include "shell/layouts/QZDragObjects.h"
#include "sitecomponents/QZClientMulticast.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

namespace {

// Milliseconds the pointer must rest on a row before a still is requested. SetHotNode stops the
// timer when the row changes, so sweeping over many cameras does not send a request for each.
constexpr int kGetImageDelay = 500;
// Group trees come from the server: a deeper nesting is taken as damage and not followed.
constexpr int kMaxGroupDepth = 64;

const QColor kNavy{0, 0, 128};
const QColor kRed{255, 0, 0};

// A camera's own entries that never show as detectors of their own: monitoring and recording motion, the
// tracker, the debug frame information and the licence plates.
constexpr std::array<TGUID, 5> kHiddenDetectorIDs{{
    {0x26797F20, 0xDF5A, 0x4966, {0xBF, 0xF4, 0x7F, 0x4E, 0xC1, 0x84, 0x90, 0xE2}},
    {0xD920ADD3, 0x361D, 0x4F4B, {0x85, 0xDE, 0x2E, 0x18, 0xF9, 0x8A, 0x04, 0xC0}},
    TrackerDetectorID,
    kQZFrameInfoDetectorID,
    kQZLPRDetectorID,
}};

constexpr std::string_view kSortDirectionNames[] = {"sdAscending", "sdDescending"};
constexpr TQZEnumTypeInfo TypeInfo_TSortDirection{"TSortDirection", kSortDirectionNames};

bool Contains(const std::vector<TGUID>& list, const TGUID& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

bool IsHiddenDetector(const TGUID& id) {
    return std::find(kHiddenDetectorIDs.begin(), kHiddenDetectorIDs.end(), id) != kHiddenDetectorIDs.end();
}

// A dragged camera as the tree knows it: its ID and name, waiting for its first picture.
class TQZTreeCameraItem : public IQZDragCameraItem {
  public:
    TQZTreeCameraItem(const TGUID& id, std::string name) : m_id(id), m_name(std::move(name)) {}
    TGUID GetCameraID() const override { return m_id; }
    std::string GetCameraName() const override { return m_name; }
    int32_t GetState() const override { return dcsWaitingForRefresh; }
    bool IsPortrait() const override { return false; }
    QImage CopyPicture(TQZDirectX*, int, int) override { return {}; }

  private:
    TGUID m_id;
    std::string m_name;
};

} // namespace

// Without a link installed, groups may be dragged.
bool TQZCamerasVSTFrame::DropCameraGroupsDisabled() const {
    return DragLinks.DropGroupsDisabled && DragLinks.DropGroupsDisabled();
}

// The link's item takes precedence over the plain one and may be nil, which is why StartDrag
// removes nil items before it uses the list.
std::unique_ptr<IQZDragCameraItem>
TQZCamerasVSTFrame::CreateTreeCameraItem(const TQZBaseClientCameraPtr& camera) const {
    if (!camera) return nullptr;
    if (DragLinks.CreateCameraItem) return DragLinks.CreateCameraItem(camera);
    return std::make_unique<TQZTreeCameraItem>(camera->GetCameraID(), camera->GetName());
}

// ---------------------------------------------------------------------------------------------------------
// TQZCamerasVST

TQZCamerasVST::TQZCamerasVST(TQZCamerasVSTFrame* frame, QWidget* parent) : TQZTreeFrameVST(frame, parent) {
    setObjectName("LiveCamerasVST");
    setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(this, &QTreeView::expanded, this, [this] { FitNameColumn(); });
}

// Spans from the text of the first column to the right edge of the last column that is not hidden,
// cut off inside the viewport. With a viewport 300 wide and an inset of 2, the right edge is at
// most 297. An empty rectangle means there is nothing to frame, and ShowPreviewFor then shows no
// preview.
QRect TQZCamerasVST::RowFrame(PVirtualNode node) const {
    if (!node || ColumnCount() == 0) return {};
    const QRect first = visualRect(IndexOf(node, 0));
    if (!first.isValid()) return {};
    int right = first.right();
    for (int column = ColumnCount() - 1; column >= 0; --column) {
        if (isColumnHidden(column)) continue;
        right = visualRect(IndexOf(node, column)).right();
        break;
    }
    right = std::min(right, viewport()->width() - 1 - kTreeRowFrameInset);
    // When scrolling or a narrow viewport puts the right edge left of the start, the frame shrinks
    // to one pixel instead of getting a negative width.
    return QRect(QPoint(first.left(), first.top()), QPoint(std::max(right, first.left()), first.bottom()));
}

// The stricter hit test for hovering, ticking and dragging: unlike GetNodeAt, it wants the point
// on the text of the first two columns or to the right of where the first column's text starts.
PVirtualNode TQZCamerasVST::TextNodeAt(QPoint viewportPoint) const {
    const QModelIndex index = indexAt(viewportPoint);
    if (!index.isValid() || index.column() > 1) return nullptr;
    // The indentation and the expand button left of the first column's text do not count.
    if (viewportPoint.x() < visualRect(index.siblingAtColumn(0)).left()) return nullptr;
    return NodeOf(index);
}

// Qt delivers the second press of a quick pair as a double click instead of a press, so without
// this branch two quick clicks on a detector would toggle it just once. Other rows keep the tree's
// own double click behaviour.
void TQZCamerasVST::mouseDoubleClickEvent(QMouseEvent* event) {
    const TQZCameraTreeItem* item = TQZCamerasVSTFrame::ItemOf(TextNodeAt(event->position().toPoint()));
    if (item && item->Kind == ctkDetector) {
        // The second press of a double click toggles like the first.
        if (TQZTreeFrame* frame = TreeFrame())
            frame->TreeMouseDown(event->button(), event->position().toPoint());
        event->accept();
        return;
    }
    TQZVirtualStringTree::mouseDoubleClickEvent(event);
}

void TQZCamerasVST::resizeEvent(QResizeEvent* event) {
    TQZVirtualStringTree::resizeEvent(event);
    FitNameColumn();
}

// Widens the name column but does not narrow it. With a viewport of 200, a widest row of 260 and a
// section of 150, the column becomes 260; if the need later drops to 200, it stays at 260.
void TQZCamerasVST::FitNameColumn() {
    if (ColumnCount() == 0 || isColumnHidden(0)) return;
    // The widest shown row with its indentation, check box and font (bold cameras, the site's name).
    const int need = std::max(viewport()->width(), sizeHintForColumn(0));
    if (header()->sectionSize(0) >= need) return;
    // The column record and the header section are set together, so that both hold the same width.
    Column(0).Width = need;
    header()->resizeSection(0, need);
}

// ---------------------------------------------------------------------------------------------------------
// TQZCamerasVSTFrame

TQZCamerasVSTFrame::TQZCamerasVSTFrame(QWidget* parent) : TQZTreeFrame(parent) {
    setObjectName("QZCamerasVSTFrame");
    LiveCamerasVST = new TQZCamerasVST(this, this);
    SetTree(LiveCamerasVST);
    LiveCamerasVST->HeaderOptions |= hoShowSortGlyphs;
    LiveCamerasVST->SetHeaderVisible(true);
    AddVSTColumn(LiveCamerasVST, "Name", 150, 80, kDefaultColumnOptions);
    AddVSTColumn(LiveCamerasVST, "Description", 100, 80, kDefaultColumnOptions);
    LiveCamerasVST->OnHeaderClick = [this](TQZVirtualStringTree*, int column) { HeaderClick(column); };
    LiveCamerasVST->OnChecked = [this](TQZVirtualStringTree* tree, PVirtualNode node) {
        DetectorChecked(tree, node);
    };
    LiveCamerasVST->OnCompareNodes = [this](TQZVirtualStringTree* tree, PVirtualNode a, PVirtualNode b,
                                            int column, int& result) {
        // "System detectors" stays after the cameras of its site in either direction.
        const TQZCameraTreeItem* first = ItemOf(a);
        const TQZCameraTreeItem* second = ItemOf(b);
        const bool systemA = first && first->Kind == ctkGroup && first->ID == kSystemDetectorsNodeID;
        const bool systemB = second && second->Kind == ctkGroup && second->ID == kSystemDetectorsNodeID;
        if (systemA != systemB) {
            result = systemA ? 1 : -1;
            // The sort reverses the result for a descending order, so the sign is turned
            // beforehand: 1 becomes -1, and the reversal puts the node last again.
            if (SortDirection == sdDescending) result = -result;
            return;
        }
        // Everything else compares by the text of the clicked column, without regard to case.
        result = QString::fromStdString(tree->Text(a, column))
                     .compare(QString::fromStdString(tree->Text(b, column)), Qt::CaseInsensitive);
    };

    MulticastPopupMenu = new QMenu(this);
    EnableMulticastItem = MulticastPopupMenu->addAction("Enable Multicast");
    EnableMulticastItem->setCheckable(true);
    EnableMulticastItem->setVisible(false);
    connect(EnableMulticastItem, &QAction::triggered, this, [this] { MulticastItemClick(); });

    StartGetImageTimer = new QTimer(this);
    StartGetImageTimer->setSingleShot(true);
    StartGetImageTimer->setInterval(kGetImageDelay);
    connect(StartGetImageTimer, &QTimer::timeout, this, [this] { StartGetImageTimerTimer(); });
}

// DoneFrame may already have run; a second run finds no requests left to cancel and an empty
// preview pointer. Exceptions are logged here because one leaving a destructor would end the
// process.
TQZCamerasVSTFrame::~TQZCamerasVSTFrame() {
    try {
        DoneFrame();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Puts the sorting back to none, so LoadSortState has to come after this call or the loaded state
// is lost. Nodes from an earlier fill are left alone.
void TQZCamerasVSTFrame::InitFrame(QWidget* previewParent, bool noDrag, bool handCursor) {
    (void)previewParent; // the popup is a window of its own either way
    InitTreeFrame(noDrag, handCursor);
    SortColumn = NoColumn;
    SortDirection = sdAscending;
    MulticastSite = nullptr;
    HighlightedCameraID = GUID_NULL;
    ShowInUse = true;
    DragPicture = QImage();
    LiveCamerasVST->NodeDataSize = 32;
}

// Cancels the stills this frame still waits for, hover and drag requests alike, and drops the
// preview. The nodes stay in the tree; HotNode is cleared so that nothing is treated as hovered
// afterwards.
void TQZCamerasVSTFrame::DoneFrame() {
    StartGetImageTimer->stop();
    if (const TQZClientCameraMgrPtr registry = ClientCameraMgr())
        for (const TGUID& cameraID : m_requested)
            registry->CancelImageRequest(cameraID);
    m_requested.clear();
    DragPicture = QImage();
    HotNode = nullptr;
    PreviewForm.reset();
}

TQZCameraTreeItem* TQZCamerasVSTFrame::ItemOf(PVirtualNode node) {
    return GetVSTRecord<TQZCameraTreeItem>(node);
}

// ---------------------------------------------------------------------------------------------------------
// Filling

PVirtualNode TQZCamerasVSTFrame::AddItemNode(PVirtualNode parent, TQZCameraTreeItem item) {
    // Copied first, because the item is moved into the node's record before the texts are set.
    const std::string name = item.Name;
    const std::string description = item.Description;
    PVirtualNode node = InsertVSTNode(LiveCamerasVST, parent, amAddChildLast, std::move(item));
    LiveCamerasVST->SetText(node, 0, name);
    LiveCamerasVST->SetText(node, 1, description);
    return node;
}

// Adds the detector with its tick restored from checkedDetectors, the list a caller saved before
// the rebuild.
PVirtualNode TQZCamerasVSTFrame::AddDetectorNode(PVirtualNode parent, const TQZCameraDetectorPtr& detector,
                                                 const std::vector<TGUID>& checkedDetectors) {
    TQZCameraTreeItem item;
    item.Kind = ctkDetector;
    item.ID = detector->DetectorID;
    item.Name = detector->DisplayName;
    item.Description = detector->Description;
    item.Detector = detector;
    PVirtualNode node = AddItemNode(parent, std::move(item));
    const bool checked = Contains(checkedDetectors, detector->DetectorID);
    // Set on the record: a fill restores what was checked and tells the time line nothing.
    CheckVSTNode(node, checked, true);
    // Opens the parent so that a ticked detector is not hidden in a closed branch.
    if (checked) LiveCamerasVST->SetExpanded(parent, true);
    return node;
}

// Adds the group's cameras first, then its subgroups by recursion. FillTree passes the site's
// whole "Groups" entry as the outermost group at depth 0, so cameras listed directly in it land
// under the site node. Depth 64 is still read, 65 is not. A camera listed in several groups gets a
// node in each.
void TQZCamerasVSTFrame::AddGroupToTree(PVirtualNode parent, const IQZDataPtr& group,
                                        const TQZSiteDataPtr& site,
                                        const std::vector<TGUID>& checkedDetectors, int depth) {
    if (!group || depth > kMaxGroupDepth) return;
    if (const IQZDataPtr ids = FindQZData(*group, "CameraIDs")) {
        for (int32_t i = 0; i < ids->GetCount(); ++i) {
            // The data comes from the server: entries of another type, and IDs the site has no
            // camera for, are passed over without stopping the fill.
            if (ids->GetDataTypeByIndex(i) != dtGUID) continue;
            const TQZBaseClientCameraPtr camera = site->GetCamera(ids->GetGUIDByIndex(i));
            if (!camera) continue;
            // Disabled cameras are left out of the live tree alone; in other modes they stay
            // listed.
            if (Mode == mmLive && !camera->GetEnabled()) continue;
            if (CameraFilter && !CameraFilter(camera)) continue;
            TQZCameraTreeItem item;
            item.Kind = ctkCamera;
            item.ID = camera->GetCameraID();
            item.Name = camera->GetName();
            item.Description = camera->GetDescription();
            item.Site = site;
            item.Camera = camera;
            PVirtualNode cameraNode = AddItemNode(parent, std::move(item));
            // Detectors are listed under a camera just for playback, where ticking them selects
            // what the time line shows.
            if (Mode != mmPlayback) continue;
            for (int32_t d = 0; d < camera->GetDetectorCount(); ++d) {
                const TQZCameraDetectorPtr detector = camera->GetDetector(d);
                if (!detector || IsHiddenDetector(detector->DetectorID)) continue;
                AddDetectorNode(cameraNode, detector, checkedDetectors);
            }
        }
    }
    if (const IQZDataPtr groups = FindQZData(*group, "Groups")) {
        for (int32_t i = 0; i < groups->GetCount(); ++i) {
            const std::string name = groups->GetName(i);
            if (name.empty() || groups->GetDataTypeByIndex(i) != dtQZData) continue;
            TQZCameraTreeItem item;
            item.Kind = ctkGroup;
            // No ID is set for such a group; the comparison in OnCompareNodes recognises the
            // "System detectors" node by its ID, not by its name, so a group with the same name
            // sorts normally.
            item.Name = name;
            PVirtualNode groupNode = AddItemNode(parent, std::move(item));
            AddGroupToTree(groupNode, groups->GetQZDataByIndex(i), site, checkedDetectors, depth + 1);
        }
    }
}

// Discards all nodes and builds them again, so node pointers taken before this call are invalid
// after it. Ticks survive only through checkedDetectors; callers that want to keep them read
// GetCheckedDetectors first.
void TQZCamerasVSTFrame::FillTree(TQZMainFormMode mode, const std::vector<TGUID>& checkedDetectors,
                                  bool restoreSort) {
    Mode = mode;
    // The nodes go: nothing may point at them any more.
    StartGetImageTimer->stop();
    // Must come before Clear, as it repaints the row that was hot until now and so needs that node
    // to exist.
    SetHotNode(nullptr);
    if (PreviewForm && !PreviewForm->Hidden) PreviewForm->HidePreview(false);
    // A press made on the old tree must not turn into a drag of whatever row now lies at that
    // point.
    DragPending = false;
    LiveCamerasVST->BeginUpdate();
    try {
        LiveCamerasVST->Clear();
        // Collected anew along with the site nodes; SiteListChanged compares against this list.
        ListedSites.clear();
        TQZCameraTreeItem rootItem;
        rootItem.Name = "Sites";
        PVirtualNode root = AddItemNode(nullptr, std::move(rootItem));
        if (const TQZClientCameraMgrPtr registry = ClientCameraMgr()) {
            for (int32_t i = 0; i < registry->GetSiteDataCount(); ++i) {
                const TQZSiteDataPtr site = registry->GetSiteDataByIndex(i);
                if (!site) continue;
                ListedSites.push_back(site->GetSiteID());
                TQZCameraTreeItem item;
                item.Kind = ctkSite;
                item.ID = site->GetSiteID();
                item.Name = site->GetSiteName();
                if (const IQZSiteConnectionPtr connection = site->GetSiteConnection())
                    item.Description = connection->GetDescription();
                item.Site = site;
                PVirtualNode siteNode = AddItemNode(root, std::move(item));
                if (const IQZDataPtr groups = site->GetListedGroups())
                    AddGroupToTree(siteNode, FindQZData(*groups, "Groups"), site, checkedDetectors, 0);
                // The site's own detectors, which belong to no camera node, get a group of their
                // own; without any, the group is left out.
                if (mode == mmPlayback && site->GetDetectorCount() > 0) {
                    TQZCameraTreeItem system;
                    system.Kind = ctkGroup;
                    system.ID = kSystemDetectorsNodeID;
                    system.Name = "System detectors";
                    system.Description = "None";
                    PVirtualNode systemNode = AddItemNode(siteNode, std::move(system));
                    for (int32_t d = 0; d < site->GetDetectorCount(); ++d)
                        if (const TQZCameraDetectorPtr detector = site->GetDetectorByIndex(d))
                            AddDetectorNode(systemNode, detector, checkedDetectors);
                }
                LiveCamerasVST->SetExpanded(siteNode, true);
            }
        }
        LiveCamerasVST->SetExpanded(root, true);
    } catch (...) {
        // BeginUpdate must be matched on the error path too, or the tree would stay in its update
        // state; the exception then goes on to the caller.
        LiveCamerasVST->EndUpdate();
        throw;
    }
    LiveCamerasVST->EndUpdate();
    // Sorted once over the finished tree. With restoreSort false the order stays that of the
    // registry and its groups, even if a sort column is set.
    if (restoreSort && SortColumn != NoColumn) LiveCamerasVST->SortTree(SortColumn, SortDirection);
    LiveCamerasVST->FitNameColumn();
}

// Compares IDs in registry order, so a site added, removed or moved counts as a change: A, B
// against B, A is different. A new name or changed cameras within a site do not count.
bool TQZCamerasVSTFrame::SiteListChanged() {
    std::vector<TGUID> sites;
    if (const TQZClientCameraMgrPtr registry = ClientCameraMgr())
        for (int32_t i = 0; i < registry->GetSiteDataCount(); ++i)
            if (const TQZSiteDataPtr site = registry->GetSiteDataByIndex(i))
                sites.push_back(site->GetSiteID());
    return sites != ListedSites;
}

// Repeated clicks on one column go through ascending, descending and unsorted; a click on another
// column starts over with ascending.
void TQZCamerasVSTFrame::HeaderClick(int column) {
    if (column == SortColumn) {
        if (SortDirection == sdAscending) {
            SortDirection = sdDescending;
        } else {
            // Sorting off: the group order comes back only by building the tree again.
            SortColumn = NoColumn;
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            std::vector<TGUID> checked;
            // The ticks have to be read before FillTree removes the nodes that hold them.
            GetCheckedDetectors(checked);
            // Detached during the rebuild, so that restoring ticks cannot reach
            // SetPlaybackDetector. The error is caught below so that the handler and the cursor
            // are put back in either case.
            auto checkedHandler = std::exchange(LiveCamerasVST->OnChecked, nullptr);
            try {
                FillTree(Mode, checked, false);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
            LiveCamerasVST->OnChecked = std::move(checkedHandler);
            QGuiApplication::restoreOverrideCursor();
        }
    } else {
        SortColumn = column;
        SortDirection = sdAscending;
    }
    // Set for the unsorted case as well, so the header does not keep marking the old column.
    LiveCamerasVST->SetSortColumn(SortColumn);
    LiveCamerasVST->SetSortDirection(SortDirection);
    if (SortColumn != NoColumn) LiveCamerasVST->SortTree(SortColumn, SortDirection);
}

// ---------------------------------------------------------------------------------------------------------
// Cameras in use, highlight, detectors

void TQZCamerasVSTFrame::SetHighlightedCamera(const TGUID& cameraID) {
    // No node changes: GetNodeStyle compares this ID while painting, so a repaint is enough.
    // GUID_NULL highlights no camera.
    HighlightedCameraID = cameraID;
    LiveCamerasVST->InvalidateBranch(nullptr);
}

// Records the camera only if the tree has a node for it. The ID is erased before it may be added,
// so marking twice leaves a single entry and one unmark clears it. The list matters while no
// IsCameraInUse callback is set.
void TQZCamerasVSTFrame::MarkCameraInUse(const TGUID& cameraID, bool inUse) {
    for (PVirtualNode node : GetAllVSTNodes(LiveCamerasVST)) {
        const TQZCameraTreeItem* item = ItemOf(node);
        if (!item || item->Kind != ctkCamera || !item->Camera || item->Camera->GetCameraID() != cameraID)
            continue;
        std::erase(m_inUse, cameraID);
        if (inUse) m_inUse.push_back(cameraID);
        LiveCamerasVST->RepaintNode(node);
        return;
    }
}

// The callback, when set, replaces the frame's own list entirely; if it leaves the value
// untouched, the camera counts as not in use.
bool TQZCamerasVSTFrame::IsInUse(const TQZBaseClientCameraPtr& camera) const {
    if (!camera) return false;
    bool inUse = false;
    if (IsCameraInUse)
        IsCameraInUse(camera->GetCameraID(), inUse);
    else
        inUse = Contains(m_inUse, camera->GetCameraID());
    return inUse;
}

// Ticks the first node with this ID and stops; an ID that is not in the tree changes nothing.
void TQZCamerasVSTFrame::CheckDetector(const TGUID& detectorID, bool expandParent) {
    for (PVirtualNode node : GetAllVSTNodes(LiveCamerasVST)) {
        const TQZCameraTreeItem* item = ItemOf(node);
        if (!item || item->Kind != ctkDetector || item->ID != detectorID) continue;
        LiveCamerasVST->SetCheckState(node, csCheckedNormal);
        if (expandParent) {
            LiveCamerasVST->SetExpanded(node->Parent, true);
            LiveCamerasVST->viewport()->update();
        }
        return;
    }
}

// Replaces the list's contents; whatever the caller had in it is gone.
void TQZCamerasVSTFrame::GetCheckedDetectors(std::vector<TGUID>& list) {
    list.clear();
    for (PVirtualNode node : GetAllCheckStatedNodes(LiveCamerasVST, csCheckedNormal))
        if (const TQZCameraTreeItem* item = ItemOf(node); item && item->Kind == ctkDetector)
            list.push_back(item->ID);
}

void TQZCamerasVSTFrame::UncheckDetectorsOfCamera(const TGUID& cameraID) {
    for (PVirtualNode node : GetAllCheckStatedNodes(LiveCamerasVST, csCheckedNormal)) {
        const TQZCameraTreeItem* item = ItemOf(node);
        // The detector's own CameraID decides, not the node it hangs under.
        if (item && item->Kind == ctkDetector && item->Detector && item->Detector->CameraID == cameraID)
            LiveCamerasVST->SetCheckState(node, csUncheckedNormal);
    }
}

// Tells playback to drop each ticked detector but leaves the ticks in the tree, so
// GetCheckedDetectors still returns them afterwards.
void TQZCamerasVSTFrame::RemoveCheckedDetectorsFromPlayback() {
    for (PVirtualNode node : GetAllCheckStatedNodes(LiveCamerasVST, csCheckedNormal)) {
        const TQZCameraTreeItem* item = ItemOf(node);
        if (item && item->Kind == ctkDetector && item->Detector && SetPlaybackDetector)
            SetPlaybackDetector(item->Detector, false);
    }
}

// The new state is read from the node, so a tick adds the detector to playback and removing the
// tick takes it out.
void TQZCamerasVSTFrame::DetectorChecked(TQZVirtualStringTree*, PVirtualNode node) {
    const TQZCameraTreeItem* item = ItemOf(node);
    if (!item || item->Kind != ctkDetector || !item->Detector || !SetPlaybackDetector) return;
    SetPlaybackDetector(item->Detector, node->CheckState == csCheckedNormal);
}

// ---------------------------------------------------------------------------------------------------------
// Stored state

IQZDataPtr TQZCamerasVSTFrame::SaveSortState() {
    IQZDataPtr tree = CreateQZData();
    // The key is spelled the same way in LoadSortState; changing it in one place would lose stored
    // sort columns. The direction is written only with a column, and loading falls back to
    // ascending.
    tree->SetInteger("SortColum", SortColumn);
    if (SortColumn != NoColumn) tree->SetEnum("SortDirection", TypeInfo_TSortDirection, SortDirection);
    return tree;
}

// Takes over the stored column and direction without sorting; the order changes with the next
// FillTree that has restoreSort set. With the two columns made here, 0 and 1 are accepted and a
// stored 5 becomes NoColumn. A nil tree means unsorted.
void TQZCamerasVSTFrame::LoadSortState(const IQZDataPtr& tree) {
    SortColumn = tree ? tree->GetInteger("SortColum", NoColumn) : NoColumn;
    // A column the tree does not have sorts by nothing.
    if (SortColumn < NoColumn || SortColumn >= LiveCamerasVST->ColumnCount()) SortColumn = NoColumn;
    SortDirection =
        tree ? tree->GetEnumSafeVar("SortDirection", TypeInfo_TSortDirection, sdAscending) : sdAscending;
    LiveCamerasVST->SetSortColumn(SortColumn);
    LiveCamerasVST->SetSortDirection(SortDirection);
}

int32_t TQZCamerasVSTFrame::GetFirstColumnWidth() {
    if (LiveCamerasVST->ColumnCount() == 0) return 100;
    return LiveCamerasVST->header()->sectionSize(0);
}

// A width smaller than the content does not last: FitNameColumn widens the column again at the
// next fill, resize or expansion.
void TQZCamerasVSTFrame::SetFirstColumnWidth(int32_t width) {
    if (LiveCamerasVST->ColumnCount() == 0) return;
    LiveCamerasVST->Column(0).Width = width;
    LiveCamerasVST->UpdateColumn(0);
}

// ---------------------------------------------------------------------------------------------------------
// Drawing and hover

bool TQZCamerasVSTFrame::HasRowFrame(PVirtualNode node) const {
    const TQZCameraTreeItem* item = ItemOf(node);
    if (!item) return false;
    if (item->Kind == ctkCamera) return true;
    // Sites, groups and detectors are framed while groups may be dropped; the root is not framed
    // at all, and cameras are in either case.
    return item->Kind != ctkRoot && !DropCameraGroupsDisabled();
}

QRect TQZCamerasVSTFrame::HotRowFrame(PVirtualNode node) const {
    return HasRowFrame(node) ? LiveCamerasVST->RowFrame(node) : QRect();
}

// The highlighted text gets the same colour as the normal one, so the navy and red of GetNodeStyle
// also show on a selected row.
void TQZCamerasVSTFrame::StyleNode(PVirtualNode node, QStyleOptionViewItem& option) const {
    bool bold = false, underline = false;
    QColor color = Qt::black;
    GetNodeStyle(node, bold, underline, color);
    option.font.setBold(bold);
    option.font.setUnderline(underline);
    option.palette.setColor(QPalette::Text, color);
    option.palette.setColor(QPalette::HighlightedText, color);
    // A check box is filled with the base colour, which is the tree's silver: it gets white, so a
    // detector's tick box stands out from the rows.
    if (option.features & QStyleOptionViewItem::HasCheckIndicator)
        option.palette.setColor(QPalette::Base, Qt::white);
}

// Later rules override earlier ones: a camera that is both in use and highlighted is navy first
// and ends up red and bold. The hot row is bold whatever its kind.
void TQZCamerasVSTFrame::GetNodeStyle(PVirtualNode node, bool& bold, bool& underline, QColor& color) const {
    bold = false;
    underline = false;
    color = Qt::black;
    const TQZCameraTreeItem* item = ItemOf(node);
    if (!item) return;
    const bool hot = node == HotNode;
    bold = hot || item->Kind == ctkRoot || item->Kind == ctkSite || item->Kind == ctkGroup;
    // The underline marks the hot row as something that can be dragged, so it is left out for the
    // root and while group drops are disabled.
    if (bold && hot && item->Kind != ctkRoot && !DropCameraGroupsDisabled()) underline = true;
    if (item->Kind != ctkCamera || !item->Camera) return;
    if (ShowInUse && IsInUse(item->Camera)) {
        color = kNavy;
        bold = true;
    }
    if (!IsNullGUID(HighlightedCameraID) && item->Camera->GetCameraID() == HighlightedCameraID) {
        color = kRed;
        bold = true;
    }
    if (HandCursor && hot) underline = true;
}

// Moves the hover to another row, or to none with nil: the old row loses its timer and preview
// before the new one is handled. The part after the first block also runs when the row has not
// changed, which brings a preview that still belongs to another node over to the hot one.
void TQZCamerasVSTFrame::SetHotNode(PVirtualNode node) {
    if (node != HotNode) {
        PVirtualNode old = std::exchange(HotNode, node);
        if (old) {
            StartGetImageTimer->stop();
            if (PreviewForm && !PreviewForm->Hidden) PreviewForm->HidePreview(false);
            LiveCamerasVST->RepaintNode(old);
        }
        if (node) LiveCamerasVST->RepaintNode(node);
        LiveCamerasVST->viewport()->update();
    }
    if (!HotNode || !PreviewForm || PreviewForm->Node == HotNode) return;
    if (HasRowFrame(HotNode))
        ShowPreviewFor(HotNode);
    else if (!PreviewForm->Hidden)
        PreviewForm->HidePreview(false);
}

// Shows the preview with its placeholder at once and starts the delay for the real picture. The
// timer is stopped first, so the full 500 ms count from this row.
void TQZCamerasVSTFrame::ShowPreviewFor(PVirtualNode node) {
    StartGetImageTimer->stop();
    const QRect row = LiveCamerasVST->RowFrame(node);
    const TQZCameraTreeItem* item = ItemOf(node);
    if (row.isEmpty() || !item) return;
    // Whatever is not a site or group gets the camera kind, detectors included;
    // StartGetImageTimerTimer checks the item itself before it requests a still.
    const uint8_t kind = item->Kind == ctkSite || item->Kind == ctkGroup ? pkGroup : pkCamera;
    ShowPreviewBeside(
        node, row, kind, [this](TDisplayPreviewForm* sender) { ClearHotNode(sender); },
        [this](QPainter& canvas, const QRect& box) { DrawPlaceholder(canvas, box); });
    StartGetImageTimer->start();
}

// Given to the preview as its callback; the pending still request is dropped together with the
// hover.
void TQZCamerasVSTFrame::ClearHotNode(TDisplayPreviewForm*) {
    StartGetImageTimer->stop();
    HotNode = nullptr;
    LiveCamerasVST->viewport()->update();
}

void TQZCamerasVSTFrame::DrawPlaceholder(QPainter& canvas, const QRect& boxRect) {
    // The last picture belongs to the row hovered before; if it stayed, StartDrag would drag the
    // new camera with the old one's image.
    DragPicture = QImage();
    const TQZHelperBitmaps& bitmaps = HelperBitmaps();
    const QImage& picture =
        PreviewForm && PreviewForm->Kind == pkGroup ? bitmaps.MultiplePrevDrag : bitmaps.WaitingForRefresh196;
    canvas.drawImage(boxRect.topLeft() + QPoint(2, 2), picture);
}

void TQZCamerasVSTFrame::RequestStill(const TQZBaseClientCameraPtr& camera, TQZImageReceiveEvent callback) {
    const TQZClientCameraMgrPtr registry = ClientCameraMgr();
    if (!registry || !camera) return;
    const TGUID cameraID = camera->GetCameraID();
    // One entry per camera, however often it is asked for. It is made before the request, so that
    // even an immediate answer finds the entry to remove.
    if (!Contains(m_requested, cameraID)) m_requested.push_back(cameraID);
    registry->RequestImage(camera->GetSiteID(), cameraID, kTreePreviewWidth, kTreePreviewHeight, callback);
}

void TQZCamerasVSTFrame::StartGetImageTimerTimer() {
    StartGetImageTimer->stop();
    const TQZCameraTreeItem* item = ItemOf(HotNode);
    // The preview must still show the hot row and that row must be a camera, since group previews
    // keep their placeholder.
    if (!PreviewForm || PreviewForm->Kind != pkCamera || PreviewForm->Node != HotNode || !item ||
        item->Kind != ctkCamera || !item->Camera)
        return;
    TQZImageReceiveEvent callback;
    callback.Object = this;
    callback.Procedure = "TQZCamerasVSTFrame.ImageArrived";
    // Held weakly: a frame gone before its picture hears nothing.
    callback.Call = [frame = QPointer<TQZCamerasVSTFrame>(this)](
                        TQZGetImageThread* sender, const TGUID& cameraID, const QImage& picture) {
        if (frame) frame->ImageArrived(sender, cameraID, picture);
    };
    RequestStill(item->Camera, std::move(callback));
}

// Runs for each answer to a hover request, possibly long after the pointer has left. If it moved
// from camera A to B meanwhile, A's entry is removed from m_requested but its picture is not
// drawn, because the IDs differ.
void TQZCamerasVSTFrame::ImageArrived(TQZGetImageThread*, const TGUID& cameraID, const QImage& picture) {
    std::erase(m_requested, cameraID);
    if (!PreviewForm) return;
    if (!HasDirectXFunction(DirectXFunctions, dxfImagePreviews)) {
        PreviewForm->DrawMessage("Preview is not\n\rsupported by HW.", 12, true);
        return;
    }
    const TQZCameraTreeItem* item = ItemOf(HotNode);
    if (PreviewForm->Kind != pkCamera || PreviewForm->Node != HotNode || !item || item->Kind != ctkCamera ||
        !item->Camera || item->Camera->GetCameraID() != cameraID || picture.isNull())
        return;
    try {
        // A copy of its own, as it has to outlast this call: StartDrag uses it if the row is
        // dragged later.
        DragPicture = picture.copy();
        PreviewForm->DrawImage(picture, false);
    } catch (const std::exception& e) {
        PreviewForm->DrawMessage(e.what(), 8, true);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Mouse

bool TQZCamerasVSTFrame::TreeMouseDown(Qt::MouseButton button, QPoint viewportPoint) {
    bool handled = false;
    PVirtualNode node = LiveCamerasVST->GetNodeAt(viewportPoint);
    const TQZCameraTreeItem* item = ItemOf(node);
    // Any button anywhere on the camera's row counts as a click, unlike ticking and dragging
    // below, which need the text.
    if (item && item->Kind == ctkCamera && item->Camera && OnCameraClick) OnCameraClick(item->Camera);
    if (button == Qt::LeftButton) {
        PVirtualNode textNode = LiveCamerasVST->TextNodeAt(viewportPoint);
        if (const TQZCameraTreeItem* textItem = ItemOf(textNode)) {
            if (textItem->Kind == ctkDetector && textItem->Detector) {
                LiveCamerasVST->SetCheckState(
                    textNode, textNode->CheckState == csCheckedNormal ? csUncheckedNormal : csCheckedNormal);
                handled = true;
            } else if ((textItem->Kind == ctkSite || textItem->Kind == ctkGroup ||
                        textItem->Kind == ctkCamera) &&
                       ManualDrag) {
                // The press alone does not start the drag; TreeMouseMove does that through
                // StartPendingDrag.
                DragPending = true;
            }
        }
        // Kept for StartDrag, which looks up the dragged row by it.
        PressPoint = viewportPoint;
    } else if (button == Qt::RightButton && item && item->Kind == ctkSite && item->Site) {
        // popup() returns at once, so the site is kept here until MulticastItemClick runs.
        MulticastSite = item->Site;
        // Setting the tick from code does not emit triggered, so opening the menu does not switch
        // multicast.
        EnableMulticastItem->setChecked(ClientMulticast && ClientMulticast->IsMulticastEnabled(item->ID));
        // Its only item is hidden: the menu has nothing to show and does not open.
        const auto actions = MulticastPopupMenu->actions();
        if (std::any_of(actions.begin(), actions.end(), [](QAction* a) { return a->isVisible(); }))
            MulticastPopupMenu->popup(QCursor::pos());
        handled = true;
    }
    return handled;
}

void TQZCamerasVSTFrame::MulticastItemClick() {
    if (!MulticastSite || !ClientMulticast) return;
    // Qt flips a checkable action before it emits triggered, so isChecked() is already the state
    // the user wants.
    ClientMulticast->SetMulticastEnabled(MulticastSite->GetSiteID(), EnableMulticastItem->isChecked());
}

void TQZCamerasVSTFrame::TreeMouseMove(Qt::MouseButtons buttons, QPoint viewportPoint) {
    // Once the drag starts, the hover is left as it is, so no new preview opens for rows passed on
    // the way.
    if ((buttons & Qt::LeftButton) && StartPendingDrag(viewportPoint)) return;
    if (HandCursor) {
        const TQZCameraTreeItem* item = ItemOf(LiveCamerasVST->GetNodeAt(viewportPoint));
        LiveCamerasVST->viewport()->setCursor(item && item->Kind == ctkCamera ? Qt::PointingHandCursor
                                                                              : Qt::ArrowCursor);
    }
    SetHotNode(LiveCamerasVST->TextNodeAt(viewportPoint));
}

bool TQZCamerasVSTFrame::TreeMouseUp(Qt::MouseButton button, QPoint viewportPoint) {
    TQZTreeFrame::TreeMouseUp(button, viewportPoint);
    // A detector's check box changes on the press; the tree would toggle it again on the release.
    const TQZCameraTreeItem* item = ItemOf(LiveCamerasVST->TextNodeAt(viewportPoint));
    return item && item->Kind == ctkDetector && button == Qt::LeftButton;
}

// ---------------------------------------------------------------------------------------------------------
// Drag

TQZImageReceiveEvent TQZCamerasVSTFrame::DragSnapshotEvent() {
    TQZImageReceiveEvent event;
    event.Object = this;
    event.Procedure = "TQZCamerasVSTFrame.DragSnapshot";
    // Holds the frame weakly, as the hover request does, but passes the picture to the drag object
    // instead of the preview. The request is struck from m_requested even if the drag is already
    // over.
    event.Call = [frame = QPointer<TQZCamerasVSTFrame>(this)](TQZGetImageThread*, const TGUID& cameraID,
                                                              const QImage& picture) {
        if (!frame) return;
        std::erase(frame->m_requested, cameraID);
        if (DisplayDragObject) DisplayDragObject->SnapshotArrived(cameraID, picture);
    };
    return event;
}

// Collects what the pressed row stands for: one camera, or the cameras at any depth below a site
// or group. With nothing to drag, no drag begins.
void TQZCamerasVSTFrame::StartDrag() {
    if (!DisplayDragObject || Dragging()) return;
    if (PreviewForm) PreviewForm->HidePreview(true);
    // The row under the press, not under the pointer, which may have reached another row by the
    // time the drag starts.
    PVirtualNode node = LiveCamerasVST->GetNodeAt(PressPoint);
    const TQZCameraTreeItem* item = ItemOf(node);
    if (!item || item->Kind == ctkRoot) return;
    TQZDragCameraItems items;
    if (item->Kind == ctkCamera) {
        if (item->Camera) {
            items.push_back(CreateTreeCameraItem(item->Camera));
            // A picture from the hover is reused; only without one is a still requested, and it
            // then arrives while the drag is running.
            if (DragPicture.isNull()) RequestStill(item->Camera, DragSnapshotEvent());
        }
    } else if (!DropCameraGroupsDisabled()) {
        for (PVirtualNode child : GetAllSubChildNodes(node)) {
            const TQZCameraTreeItem* childItem = ItemOf(child);
            if (childItem && childItem->Kind == ctkCamera && childItem->Camera)
                if (auto cameraItem = CreateTreeCameraItem(childItem->Camera))
                    items.push_back(std::move(cameraItem));
        }
    }
    std::erase(items, nullptr);
    if (items.empty()) return;
    DisplayDragObject->SetCameras(LiveCamerasVST, std::move(items), nullptr, nullptr, 0, DragPicture,
                                  item->Kind != ctkCamera);
    RunDrag(*DisplayDragObject);
}

// An accepted drop leaves its requests running, so the pictures can still arrive. Otherwise the
// drag object names the cameras still waiting, and each is struck from m_requested and cancelled
// at the registry.
void TQZCamerasVSTFrame::EndDrag(bool accepted) {
    if (!DisplayDragObject) return;
    DisplayDragObject->RemoveFinishHandler(DragFinish());
    if (accepted) return;
    DisplayDragObject->DropNotAccepted([this](const TGUID& cameraID) {
        std::erase(m_requested, cameraID);
        if (const TQZClientCameraMgrPtr registry = ClientCameraMgr()) registry->CancelImageRequest(cameraID);
    });
    LiveCamerasVST->viewport()->unsetCursor();
}

// ---------------------------------------------------------------------------------------------------------
// The main window's component

TQZShellCameraTree::TQZShellCameraTree() : m_frame(new TQZCamerasVSTFrame) {}

// The frame is held by a pointer that turns nil when a Qt parent has deleted it, so this deletes
// just a frame that still exists; deleting nil does nothing.
TQZShellCameraTree::~TQZShellCameraTree() {
    delete m_frame.data();
}

// From here on the parent owns the frame and may delete it before this object goes, which is why
// the methods below check m_frame and do nothing or return a default without it.
QWidget* TQZShellCameraTree::CreateWidget(QWidget* parent) {
    m_frame->setParent(parent);
    return m_frame;
}

void TQZShellCameraTree::InitFrame(bool allowDrag) {
    // The frame takes the opposite flag: allowDrag true becomes noDrag false.
    if (m_frame) m_frame->InitFrame(nullptr, !allowDrag, false);
}

void TQZShellCameraTree::SetDragLinks(TQZCameraTreeDragLinks links) {
    if (m_frame) m_frame->DragLinks = std::move(links);
}

void TQZShellCameraTree::DoneFrame() {
    if (m_frame) m_frame->DoneFrame();
}

void TQZShellCameraTree::FillTree(TQZMainFormMode mode, const std::vector<TGUID>& checkedDetectors,
                                  bool keepState) {
    // keepState reaches the frame as restoreSort, so it concerns the sort order; ticks come from
    // checkedDetectors.
    if (m_frame) m_frame->FillTree(mode, checkedDetectors, keepState);
}

bool TQZShellCameraTree::SiteListChanged() {
    return m_frame && m_frame->SiteListChanged();
}

void TQZShellCameraTree::MarkCameraInUse(const TGUID& cameraID, bool inUse) {
    if (m_frame) m_frame->MarkCameraInUse(cameraID, inUse);
}

std::vector<TGUID> TQZShellCameraTree::GetCheckedDetectors() {
    std::vector<TGUID> list;
    if (m_frame) m_frame->GetCheckedDetectors(list);
    return list;
}

void TQZShellCameraTree::RemoveCheckedFromPlayback() {
    if (m_frame) m_frame->RemoveCheckedDetectorsFromPlayback();
}

int32_t TQZShellCameraTree::GetFirstColumnWidth() {
    return m_frame ? m_frame->GetFirstColumnWidth() : 100;
}

void TQZShellCameraTree::SetFirstColumnWidth(int32_t width) {
    if (m_frame) m_frame->SetFirstColumnWidth(width);
}

// Nil once the frame is gone, so a caller has to be ready for no state at all.
IQZDataPtr TQZShellCameraTree::SaveToQZData() {
    return m_frame ? m_frame->SaveSortState() : nullptr;
}

void TQZShellCameraTree::LoadFromQZData(const IQZDataPtr& data) {
    if (m_frame) m_frame->LoadSortState(data);
}

TQZUndoProc InstallCameraTreeComponent() {
    TQZUndoList undo;
    // The current factory is kept before it is overwritten, so the returned procedure can put it
    // back.
    undo.Keep(MainFormFactories().CameraTree);
    MainFormFactories().CameraTree = [] { return std::make_shared<TQZShellCameraTree>(); };
    return undo.Release();
}

#include "moc_QZCamerasVSTFrm.cpp"
#include "foundation/QZDataRead.h"
