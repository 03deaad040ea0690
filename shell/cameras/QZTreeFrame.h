#pragma once
// What the side panel's tree pages share: the "Cameras" page's camera tree (QZCamerasVSTFrm) and the
// "Maps" page's maps tree (maps/ui/QZMapsVSTFrm). A frame holds one tree control on silver rows that never
// shows a selection; the row under the mouse (the hot node) is drawn as one box with a preview popup beside
// it; a left press on a row arms a drag, which the first move away from the pressed point starts through one
// of the global drag objects. What a page lists, which rows count as hot, what the popup shows and what a
// drag carries stay in the page's own frame. UI thread only.
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "foundation/QZList.h"
#include "shell/display/QZDisplayPreviewFrm.h"
#include "uikit/QZVirtualStringTree.h"

class QStyleOptionViewItem;
class TQZCustomDragObject;
class TQZTreeFrame;

// The preview popup's size beside a tree row, and the gap between the row and the popup.
inline constexpr int kTreePreviewWidth = 200;
inline constexpr int kTreePreviewHeight = 152;
inline constexpr int kTreePreviewGap = 10;
// A row wider than the visible width has its box end this far inside the visible width.
inline constexpr int kTreeRowFrameInset = 8;

// The tree control of a tree frame: mouse tracked, no selection, silver rows. Its mouse events go to the
// frame, nothing is ever dropped onto it, and the frame's hot row is drawn as one box: cream under the
// cells, a black outline over them.
class TQZTreeFrameVST : public TQZVirtualStringTree {
    Q_OBJECT
  public:
    explicit TQZTreeFrameVST(TQZTreeFrame* frame, QWidget* parent = nullptr);

    // The frame; null once the frame is being destroyed (its widget still sends the tree a leave event).
    TQZTreeFrame* TreeFrame() const { return m_frame; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    friend class TQZTreeFrame;
    TQZTreeFrame* m_frame;
};

class TQZTreeFrame : public QWidget {
    Q_OBJECT
  public:
    explicit TQZTreeFrame(QWidget* parent = nullptr);
    ~TQZTreeFrame() override;

    // ---- The tree's events (viewport coordinates). A press or a release that returns true is the frame's
    // alone: the tree does not see it.
    virtual bool TreeMouseDown(Qt::MouseButton button, QPoint point) = 0;
    virtual void TreeMouseMove(Qt::MouseButtons buttons, QPoint point) = 0;
    // A left release disarms the drag.
    virtual bool TreeMouseUp(Qt::MouseButton button, QPoint point);
    // The mouse left the rows: no row is hot and the cursor is the arrow again.
    void TreeMouseLeave();
    // The box drawn around the hot row, in viewport coordinates; empty: the row is drawn plain.
    virtual QRect HotRowFrame(PVirtualNode node) const = 0;
    // The look of a node's texts; the option comes with the selection and the focus taken off.
    virtual void StyleNode(PVirtualNode node, QStyleOptionViewItem& option) const;

    // Starts the drag of the node under the press point; returns when it ended.
    virtual void StartDrag() = 0;
    // The drag object's finish handler (registered by RunDrag).
    virtual void EndDrag(bool accepted) = 0;

    // The popup beside the hot row; made by InitTreeFrame.
    std::unique_ptr<TDisplayPreviewForm> PreviewForm;
    bool HandCursor = false;
    // The tree starts drags (false for a tree in a dialog).
    bool DragAllowed = false;
    // A left press on a row armed a drag at PressPoint.
    bool DragPending = false;
    QPoint PressPoint{-1, -1};
    PVirtualNode HotNode = nullptr;

  protected:
    // Puts the tree control into the frame (once, from the page's constructor).
    void SetTree(TQZTreeFrameVST* tree);
    // Makes the preview popup and resets the hover and drag fields; noDrag: the tree starts no drags.
    void InitTreeFrame(bool noDrag, bool handCursor);
    virtual void SetHotNode(PVirtualNode node) = 0;
    // Shows the popup for the node beside its row (viewport coordinates), at the row's right edge.
    void ShowPreviewBeside(PVirtualNode node, const QRect& row, uint8_t kind,
                           TDisplayPreviewForm::TCloseEvent onClose,
                           TDisplayPreviewForm::TPaintEvent onPaint);
    // The drag the press armed, when the mouse moved away from the press point: the cursor goes back to
    // the press point (the drag picture is placed from there) and StartDrag runs. True when it ran.
    bool StartPendingDrag(QPoint point);
    // Runs a drag the page has set up on the drag object: EndDrag registered as its finish handler, the
    // tree repainted under a hidden drag picture, the drag handed to the window system from the tree.
    // Returns when the drag has ended.
    void RunDrag(TQZCustomDragObject& dragObject);
    // EndDrag as the drag object's finish handler (to remove it again).
    TQZMethod DragFinish();
    // A drag is under way (the frame starts no second one).
    bool Dragging() const { return m_dragging; }

  private:
    TQZTreeFrameVST* m_tree = nullptr;
    bool m_dragging = false;
};
