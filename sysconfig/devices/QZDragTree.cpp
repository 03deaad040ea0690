/*
 * Turns Qt's drag events into three callbacks that the owner sets. A drag starts with OnStartDrag,
 * is filtered by marker type on entering, and is put to OnCanDrop on each move and again on the
 * drop before OnDrop runs.
 */
#include "sysconfig/devices/QZDragTree.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QMimeData>

TQZDragTree::TQZDragTree(const char* mimeType, Qt::DropAction action, bool ownDragsOnly, QWidget* parent)
    : QTreeWidget(parent), m_mimeType(QString::fromLatin1(mimeType)), m_action(action),
      m_ownDragsOnly(ownDragsOnly) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
}

bool TQZDragTree::CanDrop(QTreeWidgetItem* target, QObject* source) const {
    // Without a callback every drop is refused.
    return OnCanDrop && OnCanDrop(target, source);
}

void TQZDragTree::startDrag(Qt::DropActions) {
    // Must precede exec, which returns only when the drag is over; the drop may need what the
    // owner recorded here.
    if (OnStartDrag) OnStartDrag();
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setData(m_mimeType, QByteArray());
    drag->setMimeData(mime);
    drag->exec(m_action);
}

void TQZDragTree::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(m_mimeType) && (!m_ownDragsOnly || event->source() == this))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TQZDragTree::dragMoveEvent(QDragMoveEvent* event) {
    if (CanDrop(itemAt(event->position().toPoint()), event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TQZDragTree::dropEvent(QDropEvent* event) {
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    if (!CanDrop(target, event->source())) {
        event->ignore();
        return;
    }
    // Set explicitly and followed by accept, because acceptProposedAction would put the proposed
    // action back.
    event->setDropAction(m_action);
    event->accept();
    if (OnDrop) OnDrop(target);
}

#include "moc_QZDragTree.cpp"
