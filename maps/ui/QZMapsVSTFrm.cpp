/*
 * Fills a tree with the nodes of the maps and lets the user hover over a row or drag it away. A
 * refresh empties the tree, adds a branch per map and registers a listener on maps not yet
 * listened to; removal events then delete the matching branch. A press inside a row arms a drag,
 * and the next mouse move hands over to the base frame's pending-drag step. The hot node and tree
 * nodes are raw pointers, so they have to be let go before the tree frees its nodes. Tree items
 * hold their map and node strongly, while the listener list holds maps weakly.
 */
#include "maps/ui/QZMapsVSTFrm.h"

#include <QHeaderView>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <any>

#include "foundation/QZDebugLog.h"
#include "maps/model/QZClientMapManager.h"
#include "shell/display/QZDisplayPreviewFrm.h"
#include "shell/layouts/QZDragObjects.h"
#include "uikit/QZVirtualTreeUtils.h"
#include "video/QZDrawUtils.h"

namespace {

constexpr int kFirstColumnWidth = 200;
constexpr int kFirstColumnMinWidth = 80;
// Node trees come from the server: a deeper nesting is taken as damage and not followed.
constexpr int kMaxNodeDepth = 64;

// Gives an empty list when there is no manager, and leaves out positions where the manager returns
// no map.
std::vector<TQZMapPtr> ManagerMaps() {
    std::vector<TQZMapPtr> maps;
    const TQZClientMapManagerPtr manager = ClientMapManager();
    if (!manager) return maps;
    const int32_t count = manager->GetMapCount();
    for (int32_t i = 0; i < count; ++i)
        if (TQZMapPtr map = manager->GetMap(i)) maps.push_back(std::move(map));
    return maps;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TQZMapsVST

TQZMapsVST::TQZMapsVST(TQZMapsVSTFrame* frame, QWidget* parent) : TQZTreeFrameVST(frame, parent) {
    setObjectName("MapsVST");
}

// ---------------------------------------------------------------------------------------------------------
// TQZMapsVSTFrame

TQZMapsVSTFrame::TQZMapsVSTFrame(QWidget* parent) : TQZTreeFrame(parent), m_mapsSource(&ManagerMaps) {
    setObjectName("QZMapsVSTFrame");
    MapsVST = new TQZMapsVST(this, this);
    SetTree(MapsVST);
    MapsVST->SetHeaderVisible(true);
    AddVSTColumn(MapsVST, "Maps", kFirstColumnWidth, kFirstColumnMinWidth, kDefaultColumnOptions);
    // The second column has no caption and gets no text; its starting width of 50 is replaced by
    // FitColumns, which stretches it over the remaining width.
    AddVSTColumn(MapsVST, "", 50, 10, kDefaultColumnOptions);
    MapsVST->OnFreeNode = [](TQZVirtualStringTree*, PVirtualNode node) {
        // Releases the map and the map node.
        if (node) node->Data.reset();
    };
}

TQZMapsVSTFrame::~TQZMapsVSTFrame() {
    try {
        RemoveListeners();
        // The drag object is shared and can outlive this frame, so it must not keep a finish
        // handler that leads back here.
        if (MapDragObject) MapDragObject->RemoveFinishHandler(DragFinish());
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZMapsVSTFrame::Init(QWidget* previewParent, bool noDrag, bool handCursor) {
    (void)previewParent; // the popup is a window of its own either way
    InitVirtualTree(MapsVST, int(2 * sizeof(void*)));
    InitTreeFrame(noDrag, handCursor);
    FitColumns();
}

void TQZMapsVSTFrame::AddMapNode(PVirtualNode parent, const TQZMapPtr& map, const TQZMapNodePtr& node,
                                 int depth) {
    // The root has depth 0, so levels 0 to 64 are shown; a node at depth 65 is left out with
    // everything below it. The limit also ends the recursion if damaged data makes a node its own
    // descendant.
    if (!node || depth > kMaxNodeDepth) return;
    PVirtualNode treeNode = MapsVST->AddChild(parent, TQZMapsVSTItem{map, node});
    treeNode->InitialUserData = true;
    MapsVST->SetText(treeNode, 0, node->GetDisplayName());
    const int32_t count = node->GetChildCount();
    for (int32_t i = 0; i < count; ++i)
        AddMapNode(treeNode, map, node->GetChild(i), depth + 1);
}

void TQZMapsVSTFrame::RefreshMaps() {
    // Emptying first releases the old items' hold on their maps, so a map that nobody else holds
    // can expire and be dropped from the listener list below.
    Clear();
    const std::vector<TQZMapPtr> maps = m_mapsSource ? m_mapsSource() : std::vector<TQZMapPtr>{};
    MapsVST->BeginUpdate();
    for (const TQZMapPtr& map : maps) {
        if (!map) continue;
        AddMapNode(nullptr, map, map->GetRoot(), 0);
        // A map already listened to keeps its listener across refreshes; a second one would
        // deliver its events twice. An expired entry locks to null and cannot match, since null
        // maps were skipped above.
        const bool listening = std::any_of(m_listening.begin(), m_listening.end(),
                                           [&](const auto& entry) { return entry.first.lock() == map; });
        if (listening) continue;
        // The map may call from a session's thread: the event is passed to the UI thread.
        QPointer<TQZMapsVSTFrame> self(this);
        const int64_t handle = map->AddListener(
            [self](TQZMap&, const TQZMapNodePtr&, TQZMapNodeChange kind, const TQZMapNodePtr& node) {
                if (!self) return;
                // On the frame's own thread the tree is updated before the map's call returns.
                if (QThread::currentThread() == self->thread()) {
                    ++self->MapEventCount;
                    self->OnMapEvent(int32_t(kind), node);
                    return;
                }
                // The queued call holds its own reference to the node, so the node still exists
                // when the UI thread gets to it. Qt drops the call if the frame is destroyed
                // first.
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, kind, node] {
                        if (!self) return;
                        ++self->MapEventCount;
                        self->OnMapEvent(int32_t(kind), node);
                    },
                    Qt::QueuedConnection);
            });
        m_listening.emplace_back(map, handle);
    }
    // Forget the maps that are gone.
    std::erase_if(m_listening, [](const auto& entry) { return entry.first.expired(); });
    MapsVST->EndUpdate();
    FitColumns();
}

void TQZMapsVSTFrame::Clear() {
    // The hot node must go before the tree frees its nodes, or HotNode would point to freed
    // memory; this also hides the popup.
    SetHotNode(nullptr);
    DragPending = false;
    MapsVST->Clear();
}

void TQZMapsVSTFrame::RemoveListeners() {
    for (auto& [weak, handle] : m_listening)
        if (TQZMapPtr map = weak.lock()) map->RemoveListener(handle);
    m_listening.clear();
}

void TQZMapsVSTFrame::Done() {
    // Listeners go first so that no new events are raised for a tree being emptied. An event
    // already queued finds no tree node and does nothing.
    RemoveListeners();
    Clear();
    Preview.reset();
}

void TQZMapsVSTFrame::OnMapEvent(int32_t event, const TQZMapNodePtr& node) {
    if (event != int32_t(mncRemoved) || !node) return;
    PVirtualNode treeNode = FindTreeNode(node.get());
    if (!treeNode) return;
    // The hot node or the pressed node may be in the subtree.
    for (PVirtualNode n = HotNode; n; n = n->Parent)
        if (n == treeNode) {
            SetHotNode(nullptr);
            break;
        }
    // The press is forgotten even if it was on another row, because deleting rows can put a
    // different node under the stored press point.
    DragPending = false;
    MapsVST->DeleteNode(treeNode);
}

TQZMapsVSTItem* TQZMapsVSTFrame::ItemOf(PVirtualNode node) {
    // The pointer form of any_cast gives null for empty or foreign data instead of throwing.
    return node ? std::any_cast<TQZMapsVSTItem>(&node->Data) : nullptr;
}

PVirtualNode TQZMapsVSTFrame::FindTreeNode(const IQZMapNode* mapNode) const {
    if (!mapNode) return nullptr;
    for (PVirtualNode n = MapsVST->GetFirst(); n; n = MapsVST->GetNext(n)) {
        const TQZMapsVSTItem* item = ItemOf(n);
        // Compares the underlying objects, because the caller's pointer is an interface pointer
        // while the item holds the concrete class.
        if (item && item->Node && item->Node->GetObject() == mapNode->GetObject()) return n;
    }
    return nullptr;
}

QRect TQZMapsVSTFrame::GetNodeRect(PVirtualNode node, bool clientCoordinates) const {
    if (!node || MapsVST->ColumnCount() < 2) return {};
    const QRect first = MapsVST->visualRect(MapsVST->IndexOf(node, 0));
    if (!first.isValid() || first.isEmpty()) return {};
    const QRect second = MapsVST->visualRect(MapsVST->IndexOf(node, 1));
    int right = second.isValid() ? std::max(second.right(), first.right()) : first.right();
    // A row wider than the visible width stops short of its right edge.
    const int visible = MapsVST->viewport()->width();
    // For example, with a first column of 400 and a second of 10 in an unscrolled viewport of 300,
    // the right edge is 409 and is pulled back to 300 less the inset.
    if (right >= visible) right = visible - kTreeRowFrameInset;
    QRect rect(QPoint(first.left(), first.top()), QPoint(std::max(right, first.left()), first.bottom()));
    if (!clientCoordinates) rect.moveTopLeft(MapsVST->viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

// ---------------------------------------------------------------------------------------------------------
// Hover

QRect TQZMapsVSTFrame::HotRowFrame(PVirtualNode node) const {
    return GetNodeRect(node, true);
}

void TQZMapsVSTFrame::SetHotNode(PVirtualNode node) {
    if (node == HotNode) return;
    // The popup is hidden here only when no row is hot any more; on a move from row to row
    // ShowPreviewFor places it anew.
    if (!node && PreviewForm && !PreviewForm->Hidden) PreviewForm->HidePreview(false);
    HotNode = node;
    MapsVST->viewport()->update();
    if (node) ShowPreviewFor(node);
}

void TQZMapsVSTFrame::ShowPreviewFor(PVirtualNode node) {
    if (!PreviewForm || PreviewForm->Node == node) return;
    ShowPreviewBeside(node, GetNodeRect(node, true), pkGroup, nullptr,
                      [](QPainter& canvas, const QRect& box) {
                          canvas.drawImage(box.topLeft() + QPoint(2, 2), HelperBitmaps().DragMapToView196);
                      });
}

// ---------------------------------------------------------------------------------------------------------
// Mouse

bool TQZMapsVSTFrame::TreeMouseDown(Qt::MouseButton button, QPoint point) {
    if (button != Qt::LeftButton) return false;
    PVirtualNode node = MapsVST->GetNodeAt(point);
    if (!node) return false;
    PressPoint = point;
    // A press on the expand button lies left of the row rectangle: its point is stored, but no
    // drag is armed.
    if (GetNodeRect(node, true).contains(point)) DragPending = true;
    return false;
}

void TQZMapsVSTFrame::TreeMouseMove(Qt::MouseButtons, QPoint point) {
    // The drag begins at the pressed node, wherever the first move arrives: the window system merges the
    // moves a busy program has not read yet, so that move may already lie off the pressed row.
    PVirtualNode node = MapsVST->GetNodeAt(point);
    if (node) {
        // Left of the row (the indentation and the expand button) or past its right edge is no node.
        const QRect rect = GetNodeRect(node, true);
        if (rect.isEmpty() || point.x() <= rect.left() || point.x() >= rect.right()) node = nullptr;
    }
    if (!node) {
        if (HandCursor) MapsVST->viewport()->setCursor(Qt::ArrowCursor);
        SetHotNode(nullptr);
        StartPendingDrag(point);
        return;
    }
    // Moves within the same row leave the popup and the cursor alone.
    if (node != HotNode) {
        SetHotNode(node);
        MapsVST->viewport()->setCursor(HandCursor ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    StartPendingDrag(point);
}

// ---------------------------------------------------------------------------------------------------------
// Drag

void TQZMapsVSTFrame::StartDrag() {
    if (!MapDragObject || Dragging()) return;
    if (PreviewForm) PreviewForm->HidePreview(true);
    // Set directly rather than through SetHotNode, as the popup has just been hidden.
    HotNode = nullptr;
    // Takes the node under the press point, not under the pointer, which may have left the row by
    // now.
    PVirtualNode node = MapsVST->GetNodeAt(PressPoint);
    const TQZMapsVSTItem* item = ItemOf(node);
    if (!item || !item->Map || !item->Node) return;
    TQZMapNodePtr dragged = item->Node;
    const TQZMapNodeType type = dragged->GetNodeType();
    if (type == mntCamera || type == mntDetector) {
        // A camera or detector without a parent is dragged itself.
        if (TQZMapNodePtr parent = dragged->GetParent()) dragged = parent;
    }
    DragStartPoint = PressPoint;
    // Map, node and picture have to be in place before RunDrag, which returns after the drag has
    // ended.
    MapDragObject->Map = item->Map;
    MapDragObject->Node = dragged;
    MapDragObject->SetDragImage(HelperBitmaps().DragMapToView100);
    RunDrag(*MapDragObject);
}

void TQZMapsVSTFrame::EndDrag(bool) {
    if (MapDragObject) MapDragObject->RemoveFinishHandler(DragFinish());
}

// ---------------------------------------------------------------------------------------------------------
// Layout

void TQZMapsVSTFrame::FitColumns() {
    if (MapsVST->ColumnCount() < 2) return;
    // The visible width, so the two columns never need a horizontal scroll bar.
    const int rest = std::max(10, MapsVST->viewport()->width() - MapsVST->Column(0).Width);
    if (MapsVST->Column(1).Width == rest) return;
    MapsVST->Column(1).Width = rest;
    MapsVST->UpdateColumn(1);
}

void TQZMapsVSTFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitColumns();
}

// ---------------------------------------------------------------------------------------------------------
// The main window's component

TQZShellMapsTree::TQZShellMapsTree() : m_frame(new TQZMapsVSTFrame) {}

TQZShellMapsTree::~TQZShellMapsTree() {
    // Once the frame has a parent widget, that parent may delete it first. The QPointer is then
    // null and the delete does nothing, which is also why the calls below check it.
    delete m_frame.data();
}

QWidget* TQZShellMapsTree::CreateWidget(QWidget* parent) {
    m_frame->setParent(parent);
    return m_frame;
}

void TQZShellMapsTree::Init() {
    if (m_frame) m_frame->Init(nullptr, false, false);
}

void TQZShellMapsTree::Done() {
    if (m_frame) m_frame->Done();
}

void TQZShellMapsTree::Clear() {
    if (m_frame) m_frame->Clear();
}

void TQZShellMapsTree::RefreshMaps() {
    if (m_frame) m_frame->RefreshMaps();
}

#include "moc_QZMapsVSTFrm.cpp"
