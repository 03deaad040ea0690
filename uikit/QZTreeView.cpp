/*
 * Extends two Qt item widgets with plain callback events. The tree opens a label editor only
 * through StartEdit, and m_editItem marks the running edit until closeEditor, where each way of
 * ending it meets, clears it and picks OnEdited or OnCancelEdit. The list keeps a snapshot of each
 * item's look and compares it on every itemChanged signal, so that OnChange can say which parts
 * differ.
 */
#include "uikit/QZTreeView.h"

#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>

#include "uikit/QZDialogs.h"

TQZTreeView::TQZTreeView(QWidget* parent) : QTreeWidget(parent) {
    // Without tracking, Qt sends moves only while a button is held, so a plain hover would never
    // arm OnMouseLeave.
    setMouseTracking(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TQZTreeView::mouseMoveEvent(QMouseEvent* event) {
    // The first move after entering asks for the leave notification.
    if (!m_leaveRequested) m_leaveRequested = true;
    QTreeWidget::mouseMoveEvent(event);
}

void TQZTreeView::leaveEvent(QEvent* event) {
    QTreeWidget::leaveEvent(event);
    if (!m_leaveRequested) return;
    // Cleared before the handler runs, so a handler that throws still uses up this leave.
    m_leaveRequested = false;
    try {
        if (OnMouseLeave) OnMouseLeave(this);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void TQZTreeView::StartEdit(QTreeWidgetItem* item) {
    if (!item) return;
    m_editItem = item;
    // The editor opens only on an item with this flag; closeEditor takes it away again.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    editItem(item, 0);
}

QWidget* TQZTreeView::EditorWidget() const {
    return m_editItem ? indexWidget(indexFromItem(m_editItem, 0)) : nullptr;
}

void TQZTreeView::EndEdit(bool accept) {
    if (!m_editItem) return;
    if (QWidget* editor = EditorWidget()) {
        // The commit must come first: closing runs OnEdited, whose handler reads the new label
        // from the item.
        if (accept) commitData(editor);
        closeEditor(editor, accept ? QAbstractItemDelegate::SubmitModelCache
                                   : QAbstractItemDelegate::RevertModelCache);
    }
}

void TQZTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeWidget::closeEditor(editor, hint);
    // Cleared before the handlers, so IsEditing() is already false inside them and a handler can
    // start the next edit.
    QTreeWidgetItem* item = std::exchange(m_editItem, nullptr);
    if (!item) return;
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    try {
        // Any hint but RevertModelCache counts as accepted, NoHint and the move-to-next hints
        // included.
        if (hint == QAbstractItemDelegate::RevertModelCache) {
            if (OnCancelEdit) OnCancelEdit(item);
        } else if (OnEdited) {
            OnEdited(item);
        }
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

// ---------------------------------------------------------------------------------------------------

TQZListView::TQZListView(QWidget* parent) : QListWidget(parent) {
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { Change(item); });
    // What each item looked like, so a change can be told apart (text, image, state).
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int i = first; i <= last; ++i)
                    if (QListWidgetItem* added = item(i)) m_snapshots.emplace_back(added, SnapshotOf(added));
            });
    // Must happen before the removal, while item(i) still finds the item; a stale pointer could
    // later match a new item at the same address.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int i = first; i <= last; ++i) {
                    const QListWidgetItem* gone = item(i);
                    std::erase_if(m_snapshots, [gone](const auto& s) { return s.first == gone; });
                }
            });
}

TQZListView::TSnapshot TQZListView::SnapshotOf(const QListWidgetItem* item) {
    return {item->text(), item->icon().cacheKey(), int(item->checkState())};
}

void TQZListView::SaveCheckStates() {
    // The array goes by row, so it describes the list as it stood at this call.
    m_checkStates.assign(size_t(count()), false);
    for (int i = 0; i < count(); ++i)
        m_checkStates[size_t(i)] = item(i)->checkState() == Qt::Checked;
}

void TQZListView::Change(QListWidgetItem* changed) {
    TQZItemChange change = 0;
    auto it = std::find_if(m_snapshots.begin(), m_snapshots.end(),
                           [&](const auto& s) { return s.first == changed; });
    const TSnapshot now = SnapshotOf(changed);
    // An item without a snapshot has nothing to compare with: its look is stored and nothing is
    // reported.
    if (it == m_snapshots.end()) {
        m_snapshots.emplace_back(changed, now);
    } else {
        if (it->second.Text != now.Text) change |= ctText;
        if (it->second.IconKey != now.IconKey) change |= ctImage;
        if (it->second.CheckState != now.CheckState) change |= ctState;
        it->second = now;
    }
    // ctCheck therefore never comes alone. Ticking a saved item gives ctState | ctCheck (4 + 8 =
    // 12); going from unchecked to partially checked gives only ctState, since the saved flag
    // stays false.
    if (change == 0) return;
    const int index = row(changed);
    if (index >= 0 && size_t(index) < m_checkStates.size()) {
        const bool checked = changed->checkState() == Qt::Checked;
        if (m_checkStates[size_t(index)] != checked) {
            m_checkStates[size_t(index)] = checked;
            change |= ctCheck;
        }
    }
    if (OnChange) OnChange(this, changed, change);
}

#include "moc_QZTreeView.cpp"
