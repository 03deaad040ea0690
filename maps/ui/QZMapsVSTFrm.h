#pragma once
// The maps tree on the main window's "Maps" page: one branch per map of the client map manager with the
// map's node tree (sites, buildings, floors, cameras, detectors) by display name. The tree control, the hot
// row, the popup's place and the drag's run are the shell's tree frame (QZTreeFrame). Hovering a node shows
// the "Drag / map to / view" popup beside it; dragging a node onto a display pane hands that part of the map
// to the pane through the global map drag object (a camera or detector drags its parent floor or site). The
// tree follows node removals through the maps' listeners. UI thread only; a map event from another thread
// is passed to the UI thread.
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "maps/model/QZMap.h"
#include "shell/cameras/QZTreeFrame.h"
#include "shell/window/QZMainFormServices.h"
#include "uikit/QZVirtualStringTree.h"

class TQZMapsVSTFrame;

// A tree node's record: the map and the map node it shows, both held.
struct TQZMapsVSTItem {
    TQZMapPtr Map;
    TQZMapNodePtr Node;
};

// The tree control (the shared tree frame's control).
class TQZMapsVST : public TQZTreeFrameVST {
    Q_OBJECT
  public:
    explicit TQZMapsVST(TQZMapsVSTFrame* frame, QWidget* parent = nullptr);
};

class TQZMapsVSTFrame : public TQZTreeFrame {
    Q_OBJECT
  public:
    // The maps the tree lists; the default is every map of the client map manager (tests replace it).
    using TMapsSource = std::function<std::vector<TQZMapPtr>()>;

    explicit TQZMapsVSTFrame(QWidget* parent = nullptr);
    ~TQZMapsVSTFrame() override;

    // Makes the preview popup and resets the fields; noDrag: the tree starts no drags.
    void Init(QWidget* previewParent, bool noDrag, bool handCursor);
    // Rebuilds the tree from the maps and listens to each of them.
    void RefreshMaps();
    // Empties the tree.
    void Clear();
    // Stops listening to every map, empties the tree and frees the popup.
    void Done();

    // A map's listener: a removed node takes its tree node (with the subtree) along; nothing else changes
    // the tree.
    void OnMapEvent(int32_t event, const TQZMapNodePtr& node);

    // The row rectangle of a node: its first cell widened to the right edge of the second, in viewport
    // coordinates (screen coordinates unless clientCoordinates); empty for a node not shown.
    QRect GetNodeRect(PVirtualNode node, bool clientCoordinates) const;
    // The node's record; null for none.
    static TQZMapsVSTItem* ItemOf(PVirtualNode node);
    // The tree node showing that map node; null when none.
    PVirtualNode FindTreeNode(const IQZMapNode* mapNode) const;

    // ---- Mouse and drag (the tree's events; viewport coordinates).
    bool TreeMouseDown(Qt::MouseButton button, QPoint point) override;
    void TreeMouseMove(Qt::MouseButtons buttons, QPoint point) override;
    QRect HotRowFrame(PVirtualNode node) const override;
    // Starts the drag of the node under the press point; returns when it ended.
    void StartDrag() override;
    // The map drag object's finish handler.
    void EndDrag(bool accepted) override;

    void SetMapsSource(TMapsSource source) { m_mapsSource = std::move(source); }

    TQZMapsVST* MapsVST = nullptr;
    // The frame's preview popup under this page's name.
    std::unique_ptr<TDisplayPreviewForm>& Preview = PreviewForm;
    // Where the last drag started (viewport coordinates; tests look at it).
    QPoint DragStartPoint{-1, -1};
    // Map events received through the listeners (diagnostics and tests).
    int32_t MapEventCount = 0;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void SetHotNode(PVirtualNode node) override;

  private:
    void AddMapNode(PVirtualNode parent, const TQZMapPtr& map, const TQZMapNodePtr& node, int depth);
    void ShowPreviewFor(PVirtualNode node);
    void RemoveListeners();
    void FitColumns();

    TMapsSource m_mapsSource;
    // The maps listened to, with their handles.
    std::vector<std::pair<std::weak_ptr<TQZMap>, int64_t>> m_listening;
};

// The tree as the main window's maps-tree component.
class TQZShellMapsTree : public IQZShellMapsTree {
  public:
    TQZShellMapsTree();
    ~TQZShellMapsTree() override;

    QWidget* CreateWidget(QWidget* parent) override;
    void Init() override;
    void Done() override;
    void Clear() override;
    void RefreshMaps() override;

    TQZMapsVSTFrame* Frame() const { return m_frame; }

  private:
    QPointer<TQZMapsVSTFrame> m_frame;
};
