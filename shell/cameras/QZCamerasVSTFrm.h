#pragma once
// The "Cameras" page of the main window's side panel: every connected site with its camera groups and
// cameras; in Playback mode also each camera's detectors and the site-level detectors, with check boxes that
// choose the detectors shown on the playback time line. Hovering a row shows a still picture of the camera
// in a preview popup of the frame's own; cameras and whole groups are dragged from it onto panes. The tree
// control, the hot row's box, the popup's place and the drag's run are the shared tree frame (QZTreeFrame).
//
// The tree reads the client camera registry (ClientCameraMgr()) when it is filled; still pictures come from
// the registry's asynchronous requests, whose callbacks run on the UI thread. The frame holds its callbacks
// weakly and cancels its pending requests when it ends, so no picture reaches a freed frame or popup.
//
// What the frame needs of components built elsewhere comes through its members: the display setting
// "DisableDropCameraGroups" and the camera item a drag carries (DragLinks, the display manager's, which the
// main window hands over) and the playback time line's detectors (SetPlaybackDetector).
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZUndo.h"
#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "shell/cameras/QZTreeFrame.h"
#include "shell/window/QZMainFormServices.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "uikit/QZVirtualStringTree.h"

class QAction;
class QMenu;
class QPainter;
class IQZDragCameraItem;
class TQZCamerasVSTFrame;

// Node kinds.
inline constexpr uint8_t ctkRoot = 0;
inline constexpr uint8_t ctkSite = 1;
inline constexpr uint8_t ctkGroup = 3;
inline constexpr uint8_t ctkCamera = 5;
inline constexpr uint8_t ctkDetector = 6;

// The ID of the "System detectors" group of a site (Playback mode).
inline constexpr TGUID kSystemDetectorsNodeID{
    0x9DBA87F6, 0x82CC, 0x4B9C, {0xBC, 0x10, 0x41, 0x5B, 0x40, 0x08, 0xCE, 0xE1}};

// The record of a node: its kind, ID and texts, and the object it stands for.
struct TQZCameraTreeItem {
    uint8_t Kind = ctkRoot;
    TGUID ID;
    std::string Name;
    std::string Description;
    TQZSiteDataPtr Site;
    TQZBaseClientCameraPtr Camera;
    TQZCameraDetectorPtr Detector;
};

// The tree control (the shared tree frame's control): a detector's check box turns on the press alone, and
// the names' column fills the visible width.
class TQZCamerasVST : public TQZTreeFrameVST {
    Q_OBJECT
  public:
    explicit TQZCamerasVST(TQZCamerasVSTFrame* frame, QWidget* parent = nullptr);

    // The row frame of a node in viewport coordinates (from the first column to the last visible one,
    // at most 8 px inside the visible width); empty for a node not shown.
    QRect RowFrame(PVirtualNode node) const;
    // The node whose text columns (the first two) hold the viewport point; null when none.
    PVirtualNode TextNodeAt(QPoint viewportPoint) const;
    // Widens the names' column to its widest shown row (never narrower than the visible width, never
    // narrower than the user made it): a long detector name deep in the tree is read whole by scrolling,
    // not cut at the panel's edge.
    void FitNameColumn();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // The names' column fills at least the visible width: a detector three levels deep with its check box
    // keeps its name readable in the panel's default width (the descriptions lie to the right).
    void resizeEvent(QResizeEvent* event) override;
};

class TQZCamerasVSTFrame : public TQZTreeFrame {
    Q_OBJECT
  public:
    explicit TQZCamerasVSTFrame(QWidget* parent = nullptr);
    ~TQZCamerasVSTFrame() override;

    // Makes the preview popup and resets the fields; noDrag: the tree starts no drags.
    void InitFrame(QWidget* previewParent, bool noDrag, bool handCursor);
    // Cancels the frame's pending still-image requests, frees the drag picture and the popup.
    void DoneFrame();
    // Rebuilds the tree from the camera registry.
    void FillTree(TQZMainFormMode mode, const std::vector<TGUID>& checkedDetectors, bool restoreSort);
    // Whether the registry's sites differ from those the last fill listed (a site connected or gone since).
    bool SiteListChanged();

    void SetHighlightedCamera(const TGUID& cameraID);
    void MarkCameraInUse(const TGUID& cameraID, bool inUse);
    // Checks the first detector node of the ID; expandParent also opens its parent.
    void CheckDetector(const TGUID& detectorID, bool expandParent);
    // The list emptied, then the ID of every checked detector node.
    void GetCheckedDetectors(std::vector<TGUID>& list);
    void UncheckDetectorsOfCamera(const TGUID& cameraID);
    void RemoveCheckedDetectorsFromPlayback();
    // {"SortColum", "SortDirection" only with a sort column}; the client configuration's "CameraTreeView".
    IQZDataPtr SaveSortState();
    void LoadSortState(const IQZDataPtr& tree);
    // 100 while the tree has no column.
    int32_t GetFirstColumnWidth();
    void SetFirstColumnWidth(int32_t width);

    // ---- Hover preview.
    // The popup's close handler.
    void ClearHotNode(TDisplayPreviewForm* sender);
    // The popup's paint handler: frees the drag picture and draws the placeholder of the node's kind.
    void DrawPlaceholder(QPainter& canvas, const QRect& boxRect);
    // StartGetImageTimer's tick: a camera's still image is asked for.
    void StartGetImageTimerTimer();
    // A still image arrived (the registry's callback).
    void ImageArrived(TQZGetImageThread* sender, const TGUID& cameraID, const QImage& picture);

    // ---- Mouse and header (the tree's events). A press on a detector's name toggles its check box; a
    // right press on a site opens its menu.
    bool TreeMouseDown(Qt::MouseButton button, QPoint viewportPoint) override;
    void TreeMouseMove(Qt::MouseButtons buttons, QPoint viewportPoint) override;
    // The release of a press on a detector's name is the frame's: the tree would toggle the box again.
    bool TreeMouseUp(Qt::MouseButton button, QPoint viewportPoint) override;
    void HeaderClick(int column);
    // Starts the drag of the node under the press point; returns when it ended.
    void StartDrag() override;
    // The drag object's finish handler.
    void EndDrag(bool accepted) override;
    // A hot row is framed when it can be dragged.
    QRect HotRowFrame(PVirtualNode node) const override;
    void StyleNode(PVirtualNode node, QStyleOptionViewItem& option) const override;

    // The node's record; null for none.
    static TQZCameraTreeItem* ItemOf(PVirtualNode node);
    // Drawing of a node's texts.
    bool HasRowFrame(PVirtualNode node) const;
    void GetNodeStyle(PVirtualNode node, bool& bold, bool& underline, QColor& color) const;
    bool IsInUse(const TQZBaseClientCameraPtr& camera) const;

    // ---- Controls and fields.
    TQZCamerasVST* LiveCamerasVST = nullptr;
    QMenu* MulticastPopupMenu = nullptr;
    QAction* EnableMulticastItem = nullptr;
    QTimer* StartGetImageTimer = nullptr;
    // The frame's drag switch under this page's name.
    bool& ManualDrag = DragAllowed;
    int SortColumn = NoColumn;
    TSortDirection SortDirection = sdAscending;
    TQZSiteDataPtr MulticastSite;
    TGUID HighlightedCameraID;
    bool ShowInUse = true;
    QImage DragPicture;
    // The sites the last fill listed, in the registry's order.
    std::vector<TGUID> ListedSites;
    // The mode of the last fill.
    TQZMainFormMode Mode = mmNone;

    // Handlers of the frame's owner; empty at start.
    std::function<void(const TQZBaseClientCameraPtr& camera)> OnCameraClick;
    std::function<void(const TGUID& cameraID, bool& inUse)> IsCameraInUse;
    std::function<bool(const TQZBaseClientCameraPtr& camera)> CameraFilter;
    // The playback time line takes a detector in (on) or out; empty until the playback manager exists.
    std::function<void(const TQZCameraDetectorPtr& detector, bool on)> SetPlaybackDetector;
    // The display setting "DisableDropCameraGroups" and the camera item a drag carries, in the
    // waiting-for-refresh state: the display manager's (the panes' own camera items) once the main window
    // hands them over; empty at start, when groups drop as cameras and a drag carries a plain item.
    TQZCameraTreeDragLinks DragLinks;

  protected:
    void SetHotNode(PVirtualNode node) override;

  private:
    PVirtualNode AddItemNode(PVirtualNode parent, TQZCameraTreeItem item);
    PVirtualNode AddDetectorNode(PVirtualNode parent, const TQZCameraDetectorPtr& detector,
                                 const std::vector<TGUID>& checkedDetectors);
    void AddGroupToTree(PVirtualNode parent, const IQZDataPtr& group, const TQZSiteDataPtr& site,
                        const std::vector<TGUID>& checkedDetectors, int depth);
    void SortAndKeepSystemDetectorsLast();
    void ShowPreviewFor(PVirtualNode node);
    void DetectorChecked(TQZVirtualStringTree* tree, PVirtualNode node);
    void RequestStill(const TQZBaseClientCameraPtr& camera, TQZImageReceiveEvent callback);
    TQZImageReceiveEvent DragSnapshotEvent();
    void MulticastItemClick();
    bool DropCameraGroupsDisabled() const;
    std::unique_ptr<IQZDragCameraItem> CreateTreeCameraItem(const TQZBaseClientCameraPtr& camera) const;

    std::vector<TGUID> m_inUse;
    std::vector<TGUID> m_requested;
};

// The tree as the main window's camera-tree component.
class TQZShellCameraTree : public IQZShellCameraTree {
  public:
    TQZShellCameraTree();
    ~TQZShellCameraTree() override;

    QWidget* CreateWidget(QWidget* parent) override;
    void InitFrame(bool allowDrag) override;
    void SetDragLinks(TQZCameraTreeDragLinks links) override;
    void DoneFrame() override;
    void FillTree(TQZMainFormMode mode, const std::vector<TGUID>& checkedDetectors, bool keepState) override;
    bool SiteListChanged() override;
    void MarkCameraInUse(const TGUID& cameraID, bool inUse) override;
    std::vector<TGUID> GetCheckedDetectors() override;
    void RemoveCheckedFromPlayback() override;
    int32_t GetFirstColumnWidth() override;
    void SetFirstColumnWidth(int32_t width) override;
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data) override;

    TQZCamerasVSTFrame* Frame() const { return m_frame; }

  private:
    QPointer<TQZCamerasVSTFrame> m_frame;
};

// Installs the camera tree's factory into MainFormFactories().
TQZUndoProc InstallCameraTreeComponent();
