#pragma once
// A tree whose drag and drop its page decides: a drag carries only a marker of the page's own type (the page
// keeps what is dragged), the tree never moves rows itself, and every hover and drop asks the page about the
// node under the cursor. Shared by the Cameras and the Storage Groups pages.
#include <QTreeWidget>

#include <functional>

class TQZDragTree : public QTreeWidget {
    Q_OBJECT
  public:
    // MimeType marks the page's drags; Action is the one a drag offers and a drop reports; OwnDragsOnly
    // refuses drags that did not start in this tree.
    TQZDragTree(const char* mimeType, Qt::DropAction action, bool ownDragsOnly, QWidget* parent = nullptr);

    std::function<void()> OnStartDrag;
    // The node under the cursor (nil: the empty area) and the drag's source widget.
    std::function<bool(QTreeWidgetItem* target, QObject* source)> OnCanDrop;
    std::function<void(QTreeWidgetItem* target)> OnDrop;

  protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    bool CanDrop(QTreeWidgetItem* target, QObject* source) const;

    QString m_mimeType;
    Qt::DropAction m_action;
    bool m_ownDragsOnly;
};
