#pragma once
// The frame of the System Configuration mode: the control centre's tree on the left, the selected item's page
// on the right under the branding header. The control centre itself (its item kinds and pages) is the
// system configuration's; the frame makes it through a factory and publishes it as the process's control
// centre exactly as long as the frame lives.
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZGuid.h"
#include "uikit/QZControlFrame.h"

class QLabel;
class QSplitter;
class QTreeView;
class IQZSiteConnection;
using IQZSiteConnectionPtr = std::shared_ptr<IQZSiteConnection>;

QZ_EXCEPTION_CLASS(EQZControlCenter, QZException)

// A list of node pictures, found by name among a page's children (the pages' "CCIImageList") or made by the
// frame for the tree ("ControlCenterTreeImageList").
class TQZImageList : public QObject {
    Q_OBJECT
  public:
    explicit TQZImageList(QObject* parent = nullptr, const QString& name = QString());
    int32_t Count() const { return int32_t(m_icons.size()); }
    // The new picture's index.
    int32_t Add(const QIcon& icon);
    // An empty icon for an index out of range.
    QIcon Icon(int32_t index) const;

  private:
    std::vector<QIcon> m_icons;
};

// ---------------------------------------------------------------------------------------------------------
// Control-centre items: every page of the control centre is an item that owns the page's control, is
// activated and deactivated by the tree as the selection moves, answers whether it may be shown for a site,
// and describes its tree node. They live here, below the pages, so that every page folder derives its items
// and registers them without knowing the system configuration.

enum TQZControlCenterNodeKind : uint8_t { nkRoot = 0, nkSite = 1, nkItem = 2, nkComponentItem = 3 };
// Node flags.
inline constexpr uint8_t kNodeFlagExpandButton = 1;     // an expand button before the node has children
inline constexpr uint8_t kNodeFlagDeleteOnCollapse = 2; // its children are deleted when it collapses
inline constexpr uint8_t kNodeFlagServerChildren = 4;   // per-server children are added when it expands

class IQZControlCenterItem;
using IQZControlCenterItemPtr = std::shared_ptr<IQZControlCenterItem>;
class IQZDomainSite;
using IQZDomainSitePtr = std::shared_ptr<IQZDomainSite>;
using TQZStringArray = std::vector<std::string>;

// What an item with per-server children hands to the control centre on every expansion.
struct TQZDynamicControlCenterItemData {
    IQZControlCenterItemPtr Item;
    QPointer<TQZImageList> ImageList;
    std::string TreePath;
    TQZStringArray RightIDs;
};

// The record of a tree node; the same record describes a registered item.
struct TControlCenterVSTItem {
    TQZControlCenterNodeKind Kind = nkItem;
    std::string Caption;
    std::string Description;
    uint8_t Flags = 0;
    TGUID ComponentID;
    TQZStringArray RightIDs;
    QPointer<TQZImageList> ImageList;
    int32_t ImageIndex = 0;
    std::string TreePath;
    IQZControlCenterItemPtr Item;
    bool Available = false;
    IQZSiteConnectionPtr SiteConnection;
    IQZDomainSitePtr DomainSite;
};

// {6BAEA13E-C179-41F6-92D1-C3CF9B823371}
inline constexpr TGUID IID_IQZControlCenterItem{
    0x6BAEA13E, 0xC179, 0x41F6, {0x92, 0xD1, 0xC3, 0xCF, 0x9B, 0x82, 0x33, 0x71}};

class IQZControlCenterItem : public virtual IQZInterface {
  public:
    virtual void Activate(const IQZSiteConnectionPtr& siteConnection, const std::string& treePath,
                          QWidget* parent) = 0;
    virtual void ActivateForComponent(const TGUID& componentID, const IQZSiteConnectionPtr& siteConnection,
                                      const std::string& treePath, QWidget* parent) = 0;
    virtual void Deactivate() = 0;
    virtual void CanDeactivate(bool& allow) = 0;
    virtual void CanExpand(bool& allow) = 0;
    virtual void Expanded() = 0;
    virtual void CanCollapse(bool& allow) = 0;
    virtual void Collapsed() = 0;
    virtual bool IsAvailableFor(const IQZSiteConnectionPtr& siteConnection) = 0;
    virtual void GetSiteConnection(IQZSiteConnectionPtr& siteConnection) = 0;
    virtual QWidget* GetControl() = 0;
    virtual QWidget* GetControlChecked() = 0;
    virtual TQZImageList* GetImageList() = 0;
    virtual int32_t GetNodeFlags() = 0;
    virtual void GetComponentID(TGUID& componentID) = 0;
    virtual void GetDynamicItemData(TQZDynamicControlCenterItemData& data) = 0;
};

// Any control as the page.
class TQZControlCenterItem : public TQZInterfacedObject, public virtual IQZControlCenterItem {
  public:
    // The control fills its parent while shown. The item frees it at the end when it had no parent when
    // given (a control that something else owns is left to its owner).
    explicit TQZControlCenterItem(QWidget* control);
    ~TQZControlCenterItem() override;

    void GetDebugInfo(IQZDataPtr& data) override;
    virtual void BeforeActivate() {}
    virtual void AfterActivate() {}
    virtual void BeforeDeactivate() {}
    virtual void AfterDeactivate() {}
    void CanDeactivate(bool& allow) override;
    void CanExpand(bool& allow) override;
    void Expanded() override;
    void CanCollapse(bool& allow) override;
    void Collapsed() override;
    // True when the connection is assigned.
    bool IsAvailableFor(const IQZSiteConnectionPtr& siteConnection) override;
    void GetSiteConnection(IQZSiteConnectionPtr& siteConnection) override;
    IQZSiteConnectionPtr GetSiteConnection();
    QWidget* GetControl() override;
    // EQZControlCenter "Invalid ControlCenterItem frame in <class>" without a control.
    QWidget* GetControlChecked() override;
    // The child of the control named GetImageListName; EQZControlCenter "Invalid ImageList name (<name>) in
    // <class>" when there is none.
    TQZImageList* GetImageList() override;
    virtual void GetImageListName(std::string& name) { name = "CCIImageList"; }
    int32_t GetNodeFlags() override { return 0; }
    void GetComponentID(TGUID& componentID) override { componentID = m_componentID; }
    void GetDynamicItemData(TQZDynamicControlCenterItemData&) override {}

    void Activate(const IQZSiteConnectionPtr& siteConnection, const std::string& treePath,
                  QWidget* parent) override;
    void ActivateForComponent(const TGUID& componentID, const IQZSiteConnectionPtr& siteConnection,
                              const std::string& treePath, QWidget* parent) override;
    void Deactivate() override;
    const std::string& ActiveTreePath() const { return m_treePath; }

  protected:
    void DoActivate(const IQZSiteConnectionPtr& siteConnection, const std::string& treePath, QWidget* parent);
    // The debug line "<class>(<tree path>).<operation>".
    void LogCall(std::source_location loc = std::source_location::current());

  private:
    QPointer<QWidget> m_control;
    bool m_ownsControl = false;
    std::string m_treePath;
    TGUID m_componentID;
    IQZSiteConnectionPtr m_siteConnection;
};

// {5E6C3FD7-E073-4E0D-957D-7B11B0099408}
inline constexpr TGUID IID_IQZControlCenterControlFrameItem{
    0x5E6C3FD7, 0xE073, 0x4E0D, {0x95, 0x7D, 0x7B, 0x11, 0xB0, 0x09, 0x94, 0x08}};

class IQZControlCenterControlFrameItem : public virtual IQZControlCenterItem {
  public:
    virtual void GetCaption(std::string& caption) = 0;
    virtual void GetDescription(std::string& description) = 0;
    virtual TQZControlFrame* GetFrame() = 0;
};
using IQZControlCenterControlFrameItemPtr = std::shared_ptr<IQZControlCenterControlFrameItem>;

// The page is a control frame; the frame's hooks follow the item's, and the frame works on the connection of
// the node it is shown for.
class TQZControlCenterControlFrameItem : public TQZControlCenterItem,
                                         public virtual IQZControlCenterControlFrameItem {
  public:
    explicit TQZControlCenterControlFrameItem(QWidget* control);

    void GetDebugInfo(IQZDataPtr& data) override;
    void BeforeActivate() override;
    void AfterActivate() override;
    void BeforeDeactivate() override;
    void AfterDeactivate() override;
    void CanDeactivate(bool& allow) override;
    void GetCaption(std::string& caption) override;
    void GetDescription(std::string& description) override { description.clear(); }
    // EConvertError "Invalid class typecast" when the control is no frame.
    TQZControlFrame* GetFrame() override;
};

// {32E9E38F-DB81-4623-93F3-54E20F547E00}
inline constexpr TGUID IID_IQZControlCenterAdvancedItem{
    0x32E9E38F, 0xDB81, 0x4623, {0x93, 0xF3, 0x54, 0xE2, 0x0F, 0x54, 0x7E, 0x00}};

class IQZControlCenterAdvancedItem : public virtual IQZControlCenterControlFrameItem {
  public:
    virtual void GetTreePath(std::string& treePath) = 0;
    virtual void GetRightIDs(TQZStringArray& rightIDs) = 0;
    virtual int32_t GetImageIndex() = 0;
    virtual void ActivateOwn(const IQZSiteConnectionPtr& siteConnection, QWidget* parent) = 0;
    virtual void ActivateOwnForComponent(const TGUID& componentID, const IQZSiteConnectionPtr& siteConnection,
                                         QWidget* parent) = 0;
};
using IQZControlCenterAdvancedItemPtr = std::shared_ptr<IQZControlCenterAdvancedItem>;

// A frame page that states its own tree path, rights and image; available only when the rights and the frame
// allow it.
class TQZControlCenterAdvancedItem : public TQZControlCenterControlFrameItem,
                                     public virtual IQZControlCenterAdvancedItem {
  public:
    using TQZControlCenterControlFrameItem::TQZControlCenterControlFrameItem;

    void GetDebugInfo(IQZDataPtr& data) override;
    // The base test, the connection's HasAnyRight(GetRightIDs) and the frame's IsAvailable.
    bool IsAvailableFor(const IQZSiteConnectionPtr& siteConnection) override;
    void GetRightIDs(TQZStringArray& rightIDs) override { rightIDs.clear(); }
    int32_t GetImageIndex() override { return 0; }
    void ActivateOwn(const IQZSiteConnectionPtr& siteConnection, QWidget* parent) override;
    void ActivateOwnForComponent(const TGUID& componentID, const IQZSiteConnectionPtr& siteConnection,
                                 QWidget* parent) override;
};

// An advanced item whose page is a tab frame; its rights are those of its tab pages.
class TQZControlCenterAdvancedControlTabItem : public TQZControlCenterAdvancedItem {
  public:
    using TQZControlCenterAdvancedItem::TQZControlCenterAdvancedItem;
    void GetRightIDs(TQZStringArray& rightIDs) override;
    // EConvertError "Invalid class typecast" when the control is no tab frame.
    TQZControlTabFrame* GetTabFrame();
};

// Item classes for the registrations that make the item themselves: over a page control, and over a new
// frame of a frame class.
using TQZControlCenterAdvancedItemClass = std::function<IQZControlCenterAdvancedItemPtr(QWidget* control)>;
template <class T> TQZControlCenterAdvancedItemClass ControlCenterItemClass() {
    return [](QWidget* control) -> IQZControlCenterAdvancedItemPtr { return std::make_shared<T>(control); };
}

// One node of the registration tree.
class IQZRegisteredControlCenterItem;
using IQZRegisteredControlCenterItemPtr = std::shared_ptr<IQZRegisteredControlCenterItem>;
using TQZRegisteredControlCenterItemArray = std::vector<IQZRegisteredControlCenterItemPtr>;
class IQZRegisteredControlCenterItem {
  public:
    virtual ~IQZRegisteredControlCenterItem() = default;
    virtual void GetTreePath(std::string& treePath) = 0;
    virtual void GetRightIDs(TQZStringArray& rightIDs) = 0;
    virtual void SetImage(TQZImageList* imageList, int32_t imageIndex) = 0;
    // Copies the registered record into a node's record and gives it the site connection.
    virtual void FillNode(TControlCenterVSTItem& node, const IQZSiteConnectionPtr& siteConnection) = 0;
    virtual void GetChildren(TQZRegisteredControlCenterItemArray& children) = 0;
    virtual void AddChild(const IQZRegisteredControlCenterItemPtr& registered) = 0;
};

// What the main window and the registration procedures ask of the control centre.
class IQZControlCenter : public virtual IQZInterface {
  public:
    // Moves the focus off the selected node; false when the page refused to be left.
    virtual bool ReleaseActivePage() = 0;
    // Unless the program is ending, remembers the focused node's path; then ReleaseActivePage.
    virtual bool SaveSelectionAndRelease() = 0;
    virtual void RestoreSelection() = 0;
    // The page control of the first selected node's item; nil when none.
    virtual QWidget* GetActiveControl() = 0;
    // Calls the registration procedures in their fixed order.
    virtual void RegisterAllItems() = 0;
    // EQZControlCenter "Invalid treepath, missing parent: <path>", "Item already registered: <path>",
    // "Invalid image index (%d) in <path>".
    virtual IQZRegisteredControlCenterItemPtr
    RegisterItemAt(const IQZControlCenterItemPtr& item, const std::string& caption,
                   const std::string& description, const std::string& treePath,
                   const TQZStringArray& rightIDs, int32_t imageIndex,
                   const IQZRegisteredControlCenterItemPtr& parent) = 0;
    virtual void RegisterFolder(const std::string& caption, const std::string& description,
                                const std::string& treePath, const TQZStringArray& rightIDs,
                                TQZImageList* imageList, int32_t imageIndex) = 0;
    virtual void RegisterControlFrameItem(const IQZControlCenterControlFrameItemPtr& item,
                                          const std::string& treePath, const TQZStringArray& rightIDs,
                                          int32_t imageIndex) = 0;
    virtual void RegisterAdvancedItem(const IQZControlCenterAdvancedItemPtr& item) = 0;
    virtual void RegisterAdvancedItemForControl(const TQZControlCenterAdvancedItemClass& itemClass,
                                                QWidget* control) = 0;
    virtual void RegisterAdvancedItemForFrameClass(const TQZControlCenterAdvancedItemClass& itemClass,
                                                   const TQZControlFrameClass& frameClass,
                                                   const std::string& caption) = 0;
    virtual void RegisterItemWithRight(const IQZControlCenterItemPtr& item, const std::string& treePath,
                                       const std::string& caption, TQZImageList* imageList,
                                       int32_t imageIndex, const std::string& rightID) = 0;
    virtual void RegisterItem(const IQZControlCenterItemPtr& item, const std::string& treePath,
                              const std::string& caption, TQZImageList* imageList, int32_t imageIndex,
                              const TQZStringArray& rightIDs) = 0;
};
using IQZControlCenterPtr = std::shared_ptr<IQZControlCenter>;

// Makes the control centre over the frame's tree, image list and page panel. Until the system configuration
// installs its own, a centre without items is made (it lets every page go).
using TQZCreateControlCenterProc =
    std::function<IQZControlCenterPtr(QTreeView* tree, TQZImageList* imageList, QWidget* pagePanel)>;
void SetCreateControlCenterProc(TQZCreateControlCenterProc proc);
// The maker installed (nil: the centre without items).
TQZCreateControlCenterProc GetCreateControlCenterProc();

// The process's control centre while the System Configuration frame exists; nil otherwise.
IQZControlCenterPtr ControlCenter();

// The registration procedures of page folders that sit beside the system configuration (the alarm pages,
// the map page): installed at start-up; the control centre calls the one of its slot in its fixed order and
// falls back to its own stand-in while none is installed. Nil removes one.
enum TQZControlCenterRegistrationSlot : int32_t { crsAlarm = 16, crsConfigureMap = 17 };
using TQZControlCenterRegistrationProc = std::function<void(IQZControlCenter& centre)>;
void SetControlCenterRegistrationProc(TQZControlCenterRegistrationSlot slot,
                                      TQZControlCenterRegistrationProc proc);
TQZControlCenterRegistrationProc GetControlCenterRegistrationProc(TQZControlCenterRegistrationSlot slot);

class TQZSystemSettingsFrame : public TQZControlFrame {
    Q_OBJECT
  public:
    TQZSystemSettingsFrame(const std::string& caption, QWidget* parent = nullptr);
    ~TQZSystemSettingsFrame() override;

    // The tree panel's width (part of the client configuration), 185 by default; kept between 120 and 399.
    int32_t GetTreePanelWidth() const;
    void SetTreePanelWidth(int32_t width);

    QWidget* ControlTreePanel = nullptr;
    QTreeView* ControlVST = nullptr;
    QSplitter* ControlSplitter = nullptr;
    QWidget* ControlControlPanel = nullptr;
    // 0 connected site, 1 disconnected site, 2 "Refresh"; the centre appends the branding icon.
    TQZImageList* ControlCenterTreeImageList = nullptr;
    QLabel* ControlHeaderImage = nullptr;
    QWidget* ControlFramePanel = nullptr;
};

// Makes the frame with the caption "&System panel" on the panel.
TQZSystemSettingsFrame* CreateSystemFrame(QWidget* panel);
