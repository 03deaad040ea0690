#pragma once
// Context menus assembled at run time by several independent parts (panes, digital zoom, export, PTZ
// pad), each contributing its entries and sub-menus by caption. A tree of IQZPopUpItem nodes mirrors one
// QMenu: a node can exist before its menu entry does (detached), an entry added under an existing caption
// replaces its namesake, and each node creates, updates and frees its own entry (a QAction; a node with
// children gives its action a sub-menu). Entries belong to the menu: freeing one frees its sub-menu, so
// removing a node only lets its children forget theirs. UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;

class IQZPopUpItem;
using IQZPopUpItemPtr = std::shared_ptr<IQZPopUpItem>;
using TQZPopUpItemEvent = std::function<void(const IQZPopUpItemPtr& item)>;

// {3EB2952C-35B6-4840-9E59-8D6FD30BE83A}
class IQZPopUpItem {
  public:
    virtual ~IQZPopUpItem() = default;
    virtual int32_t GetTag() const = 0;
    virtual std::string GetCaption() const = 0;
    virtual int32_t GetData() const = 0;
    virtual TQZPopUpItemEvent GetOnClick() const = 0;
    // While materialised, the entry's own state (what an auto-check entry was left at by the user).
    virtual bool GetEnabled() const = 0;
    virtual bool GetChecked() const = 0;
    virtual QAction* GetMenuItem() const = 0;
    virtual int32_t GetImageIndex() const = 0;
    virtual std::string GetHint() const = 0;
    virtual void SetTag(int32_t tag) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetData(int32_t data) = 0;
    virtual void SetOnClick(TQZPopUpItemEvent onClick) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetChecked(bool checked) = 0;
    // Binds an existing entry (null unbinds); the entry's clicks then go to this node.
    virtual void SetMenuItem(QAction* menuItem) = 0;
    virtual void SetImageIndex(int32_t imageIndex) = 0;
    virtual void SetHint(const std::string& hint) = 0;
    virtual void SetRadioGroup(uint8_t groupIndex, bool autoCheck) = 0;
    // The first child whose caption equals Caption exactly (case-sensitive); null when none.
    virtual IQZPopUpItemPtr FindChild(const std::string& caption) const = 0;
    // A new child that inherits this node's AfterClick, appended.
    virtual IQZPopUpItemPtr AddChild(const std::string& caption, int32_t value, bool checked,
                                     TQZPopUpItemEvent onClick) = 0;
    // Creates this node's entry under (or at Index in) the parent entry's sub-menu, then every child's.
    virtual void CreateMenuItem(QAction* parentMenuItem) = 0;
    virtual void InsertMenuItem(QAction* parentMenuItem, int index) = 0;
    // Removes the entry from its parent (when given) and frees it; this node and its children forget theirs.
    virtual void RemoveMenuItem(QAction* parentMenuItem) = 0;
    // The first child with that caption frees its entry and leaves the child list.
    virtual void RemoveChild(const std::string& caption) = 0;
    virtual void AddItem(const IQZPopUpItemPtr& item) = 0;
    virtual void InsertItem(int index, const IQZPopUpItemPtr& item) = 0;
    virtual void UncheckChildren() = 0;
    virtual void ClearChildren() = 0;

    // What a click on the entry does: OnClick, then AfterClick (also when OnClick raised; the error then
    // passes on). Nothing at all without OnClick.
    virtual void Click() = 0;
    virtual int ChildCount() const = 0;
    virtual IQZPopUpItemPtr Child(int index) const = 0;
};

IQZPopUpItemPtr CreateQZPopUpItem(const std::string& caption, int32_t value, bool checked,
                                  TQZPopUpItemEvent onClick, TQZPopUpItemEvent afterClick);

class TQZPopUpManager {
  public:
    // Uses PopupMenu, or makes a menu of its own (then owned) when null.
    explicit TQZPopUpManager(QMenu* popupMenu = nullptr);
    ~TQZPopUpManager();
    TQZPopUpManager(const TQZPopUpManager&) = delete;
    TQZPopUpManager& operator=(const TQZPopUpManager&) = delete;

    IQZPopUpItemPtr FindItem(const std::string& caption) const;
    // Under the root child named ParentCaption, or at the root when there is none; a namesake is removed
    // first; the item's entry is created and the item becomes the last child.
    void AddItem(const std::string& parentCaption, const IQZPopUpItemPtr& item);
    void RemoveItem(const std::string& parentCaption, const std::string& caption);
    void Popup(int x, int y);
    void Clear();

    QMenu* PopupMenu() const { return m_popupMenu; }
    const IQZPopUpItemPtr& Root() const { return m_root; }

  private:
    IQZPopUpItemPtr m_root;
    QMenu* m_popupMenu;
    bool m_ownsMenu;
};
