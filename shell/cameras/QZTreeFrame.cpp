/*
 * Runs the parts of a tree page that do not depend on what its nodes stand for: passing on mouse
 * events, drawing the hot row, placing the preview popup and running a drag. The tree control
 * offers presses and releases to the frame first and handles them itself only when the frame
 * returns false, while moves go to both. The frame and its tree point at each other, so the frame
 * clears the tree's pointer when it ends and the tree's handlers test it. SetTree must come before
 * InitTreeFrame, which already uses the tree.
 */
#include "shell/cameras/QZTreeFrame.h"

#include <QCursor>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "shell/layouts/QZDragObjects.h"

namespace {

const QColor kSilver{192, 192, 192};
const QColor kCream{255, 251, 240};

// Draws the node texts as the frame styles them, and never as selected.
class TTreeFrameDelegate : public QStyledItemDelegate {
  public:
    explicit TTreeFrameDelegate(TQZTreeFrameVST* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

  protected:
    // The base fills the option first, so what StyleNode sets for the page wins over the model's
    // values. The selected and focus flags are removed before that call, leaving the page free to
    // set its own state.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        if (TQZTreeFrame* frame = m_tree->TreeFrame()) frame->StyleNode(m_tree->NodeOf(index), *option);
    }

  private:
    TQZTreeFrameVST* m_tree;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TQZTreeFrameVST

TQZTreeFrameVST::TQZTreeFrameVST(TQZTreeFrame* frame, QWidget* parent)
    : TQZVirtualStringTree(parent), m_frame(frame) {
    // Without tracking, Qt reports moves only while a button is held, and the hot row could not
    // follow a hovering mouse.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setAcceptDrops(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    // The view does not take ownership of a delegate; this one is deleted with the tree because
    // the tree is its parent.
    setItemDelegate(new TTreeFrameDelegate(this));
    QPalette colors = palette();
    colors.setColor(QPalette::Base, kSilver);
    colors.setColor(QPalette::AlternateBase, kSilver);
    setPalette(colors);
}

void TQZTreeFrameVST::mousePressEvent(QMouseEvent* event) {
    if (m_frame && m_frame->TreeMouseDown(event->button(), event->position().toPoint()))
        event->accept();
    else
        TQZVirtualStringTree::mousePressEvent(event);
}

void TQZTreeFrameVST::mouseMoveEvent(QMouseEvent* event) {
    if (m_frame) m_frame->TreeMouseMove(event->buttons(), event->position().toPoint());
    TQZVirtualStringTree::mouseMoveEvent(event);
}

void TQZTreeFrameVST::mouseReleaseEvent(QMouseEvent* event) {
    if (m_frame && m_frame->TreeMouseUp(event->button(), event->position().toPoint()))
        event->accept();
    else
        TQZVirtualStringTree::mouseReleaseEvent(event);
}

void TQZTreeFrameVST::leaveEvent(QEvent* event) {
    if (m_frame) m_frame->TreeMouseLeave();
    TQZVirtualStringTree::leaveEvent(event);
}

bool TQZTreeFrameVST::viewportEvent(QEvent* event) {
    // The mouse may leave the rows for the header without leaving the tree.
    if (event->type() == QEvent::Leave && m_frame) m_frame->TreeMouseLeave();
    return TQZVirtualStringTree::viewportEvent(event);
}

void TQZTreeFrameVST::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    PVirtualNode node = NodeOf(index);
    // An empty box from HotRowFrame means the page wants no frame for this node, and the row is
    // then drawn like the others.
    const QRect box = m_frame && node && node == m_frame->HotNode ? m_frame->HotRowFrame(node) : QRect();
    if (box.isEmpty()) {
        TQZVirtualStringTree::drawRow(painter, option, index);
        return;
    }
    // The hot row reads as one box: cream under the cells, a black outline over them.
    painter->fillRect(box, kCream);
    TQZVirtualStringTree::drawRow(painter, option, index);
    painter->save();
    painter->setPen(Qt::black);
    painter->setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height. For a box 100
    // wide starting at 0, the reduced width of 99 puts the right edge on pixel 99, still inside
    // the box.
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    painter->restore();
}

// Nothing is ever dropped onto a tree frame's tree.
void TQZTreeFrameVST::dragEnterEvent(QDragEnterEvent* event) {
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
}

void TQZTreeFrameVST::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
}

void TQZTreeFrameVST::dropEvent(QDropEvent* event) {
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
}

// ---------------------------------------------------------------------------------------------------------
// TQZTreeFrame

TQZTreeFrame::TQZTreeFrame(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TQZTreeFrame::~TQZTreeFrame() {
    // The page's part is gone: what the tree still hears while the widgets go down stays with the tree.
    if (m_tree) m_tree->m_frame = nullptr;
}

void TQZTreeFrame::SetTree(TQZTreeFrameVST* tree) {
    m_tree = tree;
    // The layout makes the tree a child of the frame, so the tree outlives the body of the frame's
    // destructor and is deleted by the QWidget part.
    layout()->addWidget(tree);
}

void TQZTreeFrame::InitTreeFrame(bool noDrag, bool handCursor) {
    // The popup is a window of its own, whoever shows the frame.
    PreviewForm = std::make_unique<TDisplayPreviewForm>();
    HandCursor = handCursor;
    DragAllowed = !noDrag;
    DragPending = false;
    PressPoint = QPoint(-1, -1);
    // Set directly rather than through SetHotNode, so the page's override does not run during the
    // reset.
    HotNode = nullptr;
    m_tree->ShowHint = false;
}

// Only the left button's release cancels a waiting drag. Returning false lets the tree handle the
// release as well.
bool TQZTreeFrame::TreeMouseUp(Qt::MouseButton button, QPoint) {
    if (button == Qt::LeftButton) DragPending = false;
    return false;
}

// One exit can arrive twice, through the viewport's Leave and the tree's own leaveEvent, so an
// override of SetHotNode must accept null repeatedly.
void TQZTreeFrame::TreeMouseLeave() {
    if (HandCursor) m_tree->viewport()->setCursor(Qt::ArrowCursor);
    SetHotNode(nullptr);
}

void TQZTreeFrame::StyleNode(PVirtualNode, QStyleOptionViewItem&) const {}

void TQZTreeFrame::ShowPreviewBeside(PVirtualNode node, const QRect& row, uint8_t kind,
                                     TDisplayPreviewForm::TCloseEvent onClose,
                                     TDisplayPreviewForm::TPaintEvent onPaint) {
    if (!PreviewForm || row.isEmpty()) return;
    // QRect::right() is the last pixel inside the row: with left 0 and width 200 it is 199, so 1
    // is added to reach the edge.
    const QPoint topRight = m_tree->viewport()->mapToGlobal(QPoint(row.right() + 1, row.top()));
    const int itemBottom = topRight.y() + row.height();
    PreviewForm->ShowPreviewForItem(node, kind, false, std::move(onClose), std::move(onPaint), topRight.x(),
                                    topRight.y(), itemBottom, topRight.x() + kTreePreviewGap, topRight.y(),
                                    kTreePreviewWidth, kTreePreviewHeight);
}

bool TQZTreeFrame::StartPendingDrag(QPoint point) {
    if (!DragAllowed || !DragPending || point == PressPoint) return false;
    // Cleared before StartDrag, so that moves handled while the drag runs cannot start a second
    // one.
    DragPending = false;
    // The mouse has already left the press point, by as little as one pixel; putting it back makes
    // the drag begin over the spot that was pressed.
    QCursor::setPos(m_tree->viewport()->mapToGlobal(PressPoint));
    StartDrag();
    return true;
}

TQZMethod TQZTreeFrame::DragFinish() {
    return DragFinishHandler<&TQZTreeFrame::EndDrag>(this);
}

void TQZTreeFrame::RunDrag(TQZCustomDragObject& dragObject) {
    dragObject.AddFinishHandler(DragFinish());
    // The image is hidden while the tree repaints at once, so the rows are redrawn without it on
    // top.
    dragObject.HideDragImage();
    m_tree->viewport()->repaint();
    dragObject.ShowDragImage();
    m_dragging = true;
    try {
        dragObject.BeginDrag(m_tree);
    } catch (...) {
        m_dragging = false;
        throw;
    }
    m_dragging = false;
}

#include "moc_QZTreeFrame.cpp"
