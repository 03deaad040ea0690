#pragma once
// Two small views: a tree view that reports when the mouse leaves it (once per leave) and when a label
// edit is cancelled, and a list view whose change event also reports check-box changes.
#include <QListWidget>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <vector>

class TQZTreeView : public QTreeWidget {
    Q_OBJECT
  public:
    explicit TQZTreeView(QWidget* parent = nullptr);

    std::function<void(QObject* sender)> OnMouseLeave;
    // The label edit of an item ended with Escape.
    std::function<void(QTreeWidgetItem* item)> OnCancelEdit;
    // The label edit of an item was accepted (its text holds the new label).
    std::function<void(QTreeWidgetItem* item)> OnEdited;

    bool IsEditing() const { return m_editItem != nullptr; }
    QTreeWidgetItem* EditItem() const { return m_editItem; }
    // Starts editing an item's label (the tree's labels are otherwise read-only).
    void StartEdit(QTreeWidgetItem* item);
    // Ends the running edit, accepting or cancelling it.
    void EndEdit(bool accept);
    // The editor of the running label edit; null when none.
    QWidget* EditorWidget() const;

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

  private:
    bool m_leaveRequested = false;
    QTreeWidgetItem* m_editItem = nullptr;
};

enum TQZItemChangeKind : uint32_t {
    ctText = 1u << 0,
    ctImage = 1u << 1,
    ctState = 1u << 2,
    ctCheck = 1u << 3
};
using TQZItemChange = uint32_t;

class TQZListView : public QListWidget {
    Q_OBJECT
  public:
    explicit TQZListView(QWidget* parent = nullptr);

    std::function<void(TQZListView* sender, QListWidgetItem* item, TQZItemChange change)> OnChange;

    // Remembers the checked state of every current item; only items within that array report ctCheck.
    void SaveCheckStates();

  private:
    struct TSnapshot {
        QString Text;
        qint64 IconKey = 0;
        int CheckState = 0;
    };
    void Change(QListWidgetItem* item);
    static TSnapshot SnapshotOf(const QListWidgetItem* item);

    std::vector<bool> m_checkStates;
    std::vector<std::pair<const QListWidgetItem*, TSnapshot>> m_snapshots;
};
