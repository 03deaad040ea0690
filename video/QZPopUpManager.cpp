/*
 * Keeps a tree of nodes in step with a Qt menu. A node stores its caption, state and callbacks;
 * while it has an entry, the setters for caption, state and image write to both, and enabled and
 * checked are read back from the entry. A click travels from the QAction's triggered signal
 * through Triggered to Click, which runs the callbacks. The manager binds its root node to the
 * menu itself, looks for parents among the root's direct children, and creates an item's entry
 * before it adds the node to the tree. AddChild, AddItem and InsertItem on a node change the tree
 * only and create no entries.
 */
#include "video/QZPopUpManager.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPointer>

#include <vector>

#include "foundation/QZExceptionHandler.h"

namespace {

class TQZPopUpItem final : public IQZPopUpItem, public std::enable_shared_from_this<TQZPopUpItem> {
  public:
    TQZPopUpItem(std::string caption, int32_t value, bool checked, TQZPopUpItemEvent onClick,
                 TQZPopUpItemEvent afterClick)
        : m_caption(std::move(caption)), m_data(value), m_onClick(std::move(onClick)),
          m_afterClick(std::move(afterClick)), m_checked(checked) {}
    // Only cuts the signal connection. The QAction is not freed here, because it belongs to its
    // menu.
    ~TQZPopUpItem() override { DisconnectMenuItem(); }

    int32_t GetTag() const override { return m_tag; }
    std::string GetCaption() const override { return m_caption; }
    int32_t GetData() const override { return m_data; }
    TQZPopUpItemEvent GetOnClick() const override { return m_onClick; }
    bool GetEnabled() const override { return m_menuItem ? m_menuItem->isEnabled() : m_enabled; }
    bool GetChecked() const override { return m_menuItem ? m_menuItem->isChecked() : m_checked; }
    QAction* GetMenuItem() const override { return m_menuItem; }
    int32_t GetImageIndex() const override { return m_imageIndex; }
    std::string GetHint() const override { return m_hint; }

    void SetTag(int32_t tag) override { m_tag = tag; }
    void SetCaption(const std::string& caption) override {
        m_caption = caption;
        if (m_menuItem) m_menuItem->setText(QString::fromStdString(caption));
    }
    void SetData(int32_t data) override { m_data = data; }
    void SetOnClick(TQZPopUpItemEvent onClick) override { m_onClick = std::move(onClick); }
    void SetEnabled(bool enabled) override {
        m_enabled = enabled;
        if (m_menuItem) m_menuItem->setEnabled(enabled);
    }
    // The order matters: ApplyCheckable reads the new m_checked, and the entry has to be checkable
    // before it can show the mark.
    void SetChecked(bool checked) override {
        m_checked = checked;
        if (m_menuItem) {
            ApplyCheckable();
            m_menuItem->setChecked(checked);
        }
    }
    // Binding changes neither the text nor the state of the entry. The old connection goes first,
    // so one click never reaches the node through two entries.
    void SetMenuItem(QAction* menuItem) override {
        DisconnectMenuItem();
        m_menuItem = menuItem;
        if (menuItem) {
            // The lambda holds the node weakly, so a menu entry does not keep its node alive.
            // While a click is handled, the locked pointer does. This needs a node that is owned
            // by a shared_ptr.
            std::weak_ptr<TQZPopUpItem> self = weak_from_this();
            m_connection = QObject::connect(menuItem, &QAction::triggered, [self](bool) {
                if (auto item = self.lock()) item->Triggered();
            });
        }
    }
    void SetImageIndex(int32_t imageIndex) override {
        m_imageIndex = imageIndex;
        if (m_menuItem) m_menuItem->setProperty("qzImageIndex", imageIndex);
    }
    void SetHint(const std::string& hint) override { m_hint = hint; }
    void SetRadioGroup(uint8_t groupIndex, bool autoCheck) override {
        m_groupIndex = groupIndex;
        m_autoCheck = autoCheck;
        if (m_menuItem) ApplyRadioGroup();
    }

    IQZPopUpItemPtr FindChild(const std::string& caption) const override {
        for (const auto& child : m_children)
            if (child->GetCaption() == caption) return child;
        return nullptr;
    }
    IQZPopUpItemPtr AddChild(const std::string& caption, int32_t value, bool checked,
                             TQZPopUpItemEvent onClick) override {
        auto child = CreateQZPopUpItem(caption, value, checked, std::move(onClick), m_afterClick);
        m_children.push_back(child);
        return child;
    }
    void CreateMenuItem(QAction* parentMenuItem) override { InsertMenuItem(parentMenuItem, -1); }
    // Does nothing when the parent entry is null. Otherwise the action is made with the parent
    // menu as its QObject parent; ApplyRadioGroup later finds the menu, and so its groups, through
    // that parent.
    void InsertMenuItem(QAction* parentMenuItem, int index) override {
        QMenu* parentMenu = SubMenuOf(parentMenuItem);
        if (!parentMenu) return;
        auto* action = new QAction(QString::fromStdString(m_caption), parentMenu);
        action->setEnabled(m_enabled);
        action->setProperty("qzImageIndex", m_imageIndex);
        const QList<QAction*> existing = parentMenu->actions();
        // In a menu of three entries, index 1 puts the new one before the second; 3 or -1 appends
        // it.
        if (index >= 0 && index < existing.size())
            parentMenu->insertAction(existing[index], action);
        else
            parentMenu->addAction(action);
        SetMenuItem(action);
        ApplyCheckable();
        action->setChecked(m_checked);
        ApplyRadioGroup();
        // Comes last, since the children need this action as their parent. The first child gives
        // it a sub-menu through SubMenuOf; a node without children stays a plain entry.
        for (const auto& child : m_children)
            child->CreateMenuItem(action);
    }
    void RemoveMenuItem(QAction* parentMenuItem) override {
        // A copy is kept because ForgetMenuItems clears m_menuItem before the action is freed.
        QAction* action = m_menuItem;
        if (parentMenuItem && action)
            if (QMenu* parentMenu = parentMenuItem->menu()) parentMenu->removeAction(action);
        ForgetMenuItems();
        if (action) {
            // A QAction does not own the menu set on it, so the sub-menu has to be deleted
            // separately, and while the action can still name it.
            delete action->menu(); // the sub-menu with every child's entry
            delete action;
        }
    }
    void RemoveChild(const std::string& caption) override {
        for (auto it = m_children.begin(); it != m_children.end(); ++it) {
            if ((*it)->GetCaption() != caption) continue;
            // This copy keeps the child alive until its entry is gone and it has left the list.
            // The return follows at once because erase invalidates the iterator.
            IQZPopUpItemPtr child = *it;
            child->RemoveMenuItem(m_menuItem);
            m_children.erase(it);
            return;
        }
    }
    void AddItem(const IQZPopUpItemPtr& item) override {
        if (item) m_children.push_back(item);
    }
    void InsertItem(int index, const IQZPopUpItemPtr& item) override {
        if (!item) return;
        // With three children, an index of -1 or 5 becomes 3, which is the end of the list.
        if (index < 0 || size_t(index) > m_children.size()) index = int(m_children.size());
        m_children.insert(m_children.begin() + index, item);
    }
    void UncheckChildren() override {
        for (const auto& child : m_children)
            child->SetChecked(false);
    }
    // Entries stay in the menu. TQZPopUpManager::Clear unbinds and deletes them around this call.
    void ClearChildren() override { m_children.clear(); }

    void Click() override {
        if (!m_onClick) return;
        // Keeps the node alive through both callbacks, even if OnClick removes it from the tree;
        // m_afterClick is still read afterwards.
        IQZPopUpItemPtr self = shared_from_this();
        try {
            m_onClick(self);
        } catch (...) {
            if (m_afterClick) m_afterClick(self);
            throw;
        }
        if (m_afterClick) m_afterClick(self);
    }
    int ChildCount() const override { return int(m_children.size()); }
    IQZPopUpItemPtr Child(int index) const override {
        return index >= 0 && size_t(index) < m_children.size() ? m_children[size_t(index)] : nullptr;
    }

    // The entry freed with its parent's: this node and its children forget theirs.
    void ForgetMenuItems() {
        // Unbinds without deleting any action. Children of this class pass it on through their
        // whole branch; a child of another implementation only unbinds itself.
        SetMenuItem(nullptr);
        for (const auto& child : m_children)
            if (auto* item = dynamic_cast<TQZPopUpItem*>(child.get()))
                item->ForgetMenuItems();
            else
                child->SetMenuItem(nullptr);
    }

  private:
    // The menu an entry's children go into; made on first use for an entry without one.
    static QMenu* SubMenuOf(QAction* menuItem) {
        if (!menuItem) return nullptr;
        // For the root this is the popup menu itself, as a QMenu's menuAction leads back to that
        // menu.
        if (QMenu* menu = menuItem->menu()) return menu;
        // The new sub-menu is owned by the menu that holds the entry, so it goes when that menu
        // goes. If the action's parent is not a menu, the sub-menu has no parent.
        auto* owner = qobject_cast<QMenu*>(menuItem->parent());
        auto* menu = new QMenu(owner);
        menu->setTitle(menuItem->text());
        menuItem->setMenu(menu);
        return menu;
    }
    void DisconnectMenuItem() {
        if (m_connection) QObject::disconnect(m_connection);
        m_connection = {};
    }
    // Qt shows a check mark only on a checkable entry. A checked entry without AutoCheck is checkable too,
    // but a click does not change it (Triggered puts the state back).
    void ApplyCheckable() {
        // The last term matters when SetChecked(false) runs on an entry without AutoCheck:
        // m_checked is already false, but the entry still shows its mark and must stay checkable
        // until setChecked(false) has cleared it.
        if (m_menuItem) m_menuItem->setCheckable(m_autoCheck || m_checked || m_menuItem->isChecked());
    }
    void ApplyRadioGroup() {
        if (!m_menuItem) return;
        ApplyCheckable();
        auto* parentMenu = qobject_cast<QMenu*>(m_menuItem->parent());
        // Leaving the old group first means that a change from group 1 to 2, or to 0, leaves no
        // tie to group 1.
        if (m_menuItem->actionGroup()) m_menuItem->actionGroup()->removeAction(m_menuItem);
        if (m_groupIndex == 0 || !m_autoCheck || !parentMenu) return;
        const QString name = QStringLiteral("qzRadioGroup%1").arg(m_groupIndex);
        // Groups are found by name among the menu's own children. Two entries with index 3 in one
        // menu share "qzRadioGroup3", while index 3 in a sub-menu is a separate group.
        auto* group = parentMenu->findChild<QActionGroup*>(name, Qt::FindDirectChildrenOnly);
        if (!group) {
            group = new QActionGroup(parentMenu);
            group->setObjectName(name);
            // At most one entry of the group is checked, and a click on the checked one can clear
            // it.
            group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        }
        group->addAction(m_menuItem);
    }
    void Triggered() {
        // Qt flips a checkable entry before it sends triggered. Putting m_checked back first lets
        // OnClick see the node's own state and change it with SetChecked.
        if (m_menuItem && !m_autoCheck) m_menuItem->setChecked(m_checked);
        try {
            Click();
        } catch (const std::exception& e) {
            // The error passes on to the application's handler of uncaught exceptions.
            HandleUnhandledException(e);
        }
    }

    int32_t m_tag = 0;
    std::string m_caption;
    int32_t m_data = 0;
    TQZPopUpItemEvent m_onClick;
    std::vector<IQZPopUpItemPtr> m_children;
    TQZPopUpItemEvent m_afterClick;
    // The value set by code. A mark toggled by the user lives in the entry and is not copied here.
    bool m_checked = false;
    bool m_enabled = true;
    // Turns null by itself when Qt deletes the action, for instance together with its menu, so
    // testing it for null is enough.
    QPointer<QAction> m_menuItem;
    QMetaObject::Connection m_connection;
    bool m_autoCheck = false;
    std::string m_hint;
    int32_t m_imageIndex = -1;
    uint8_t m_groupIndex = 0;
};

} // namespace

IQZPopUpItemPtr CreateQZPopUpItem(const std::string& caption, int32_t value, bool checked,
                                  TQZPopUpItemEvent onClick, TQZPopUpItemEvent afterClick) {
    return std::make_shared<TQZPopUpItem>(caption, value, checked, std::move(onClick), std::move(afterClick));
}

TQZPopUpManager::TQZPopUpManager(QMenu* popupMenu)
    : m_root(CreateQZPopUpItem("", 0, false, nullptr, nullptr)), m_popupMenu(popupMenu),
      m_ownsMenu(popupMenu == nullptr) {
    // m_ownsMenu was taken from the parameter, so filling in m_popupMenu here does not affect it.
    if (!m_popupMenu) m_popupMenu = new QMenu();
    // The root stands for the menu's own list of entries.
    m_root->SetMenuItem(m_popupMenu->menuAction());
}

// Nodes go before an owned menu. In a caller's menu the entries remain.
TQZPopUpManager::~TQZPopUpManager() {
    m_root->SetMenuItem(nullptr);
    m_root.reset();
    if (m_ownsMenu) delete m_popupMenu;
}

IQZPopUpItemPtr TQZPopUpManager::FindItem(const std::string& caption) const {
    return m_root->FindChild(caption);
}

void TQZPopUpManager::AddItem(const std::string& parentCaption, const IQZPopUpItemPtr& item) {
    if (!item) return;
    IQZPopUpItemPtr parent = m_root->FindChild(parentCaption);
    if (!parent) parent = m_root;
    // Also covers adding the same item twice: its old entry is freed, the caller's pointer keeps
    // the node, and a new entry is made below.
    parent->RemoveChild(item->GetCaption());
    item->CreateMenuItem(parent->GetMenuItem());
    parent->AddItem(item);
}

// An unknown parent caption means the root here too, so a root entry of that caption is then
// removed.
void TQZPopUpManager::RemoveItem(const std::string& parentCaption, const std::string& caption) {
    IQZPopUpItemPtr parent = m_root->FindChild(parentCaption);
    (parent ? parent : m_root)->RemoveChild(caption);
}

// Takes global screen coordinates and returns without waiting for a choice.
void TQZPopUpManager::Popup(int x, int y) {
    m_popupMenu->popup(QPoint(x, y));
}

void TQZPopUpManager::Clear() {
    for (int i = 0; i < m_root->ChildCount(); ++i)
        m_root->Child(i)->SetMenuItem(nullptr);
    m_root->ClearChildren();
    // A copy of the list, as removeAction changes the menu's own list during the loop.
    const QList<QAction*> actions = m_popupMenu->actions();
    for (QAction* action : actions) {
        m_popupMenu->removeAction(action);
        // Entries owned by this menu are freed with their sub-menus, including those made without
        // a node. An action owned elsewhere is only taken out.
        if (action->parent() == m_popupMenu) {
            delete action->menu();
            delete action;
        }
    }
}
