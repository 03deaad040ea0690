/*
 * Fills the control centre's tree with pages. Most procedures here build a page frame without a
 * parent, wrap it in an item held by a shared pointer and pass that item to the centre they are
 * given. An item may go in alone as an advanced item, or with its path, caption, description and
 * rights spelled out in the call, once for each node it serves. Pages that have no content yet
 * share TQZPendingPageFrame, which shows a title and a note and holds the node pictures.
 */
#include "sysconfig/QZControlCenterPages.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/QZDebugLog.h"
#include "sysconfig/QZControlCenter.h"
#include "sysconfig/sites/QZDomainCCI.h"
#include "sysconfig/security/QZSecurityCCI.h"
#include "sysconfig/sites/QZSiteCCI.h"
#include "sysconfig/sites/QZSiteClientsCCI.h"
#include "sysconfig/sites/QZSiteServersCCI.h"
#include "sysconfig/storage/QZStorageControlCenterItem.h"

namespace {

// The index wraps round the five pictures, so a caller may pass a number beyond the table: 3 gives
// the computer icon and 5 starts again with the detailed view icon.
QIcon PageIcon(int32_t index) {
    static const QStyle::StandardPixmap kPictures[] = {QStyle::SP_FileDialogDetailedView, QStyle::SP_DirIcon,
                                                       QStyle::SP_FileIcon, QStyle::SP_ComputerIcon,
                                                       QStyle::SP_DriveNetIcon};
    // qApp is null while no application object exists; the result is then an empty icon instead of
    // a style lookup.
    QStyle* style = qApp ? QApplication::style() : nullptr;
    return style ? style->standardIcon(kPictures[size_t(index) % std::size(kPictures)]) : QIcon();
}

// An advanced item over a pending page: its place and rights are the page's registration.
class TPendingAdvancedItem : public TQZControlCenterAdvancedItem {
  public:
    TPendingAdvancedItem(QWidget* control, std::string treePath, std::string description,
                         TQZStringArray rights)
        : TQZControlCenterAdvancedItem(control), m_treePath(std::move(treePath)),
          m_description(std::move(description)), m_rights(std::move(rights)) {}
    void GetTreePath(std::string& treePath) override { treePath = m_treePath; }
    void GetDescription(std::string& description) override { description = m_description; }
    void GetRightIDs(TQZStringArray& rights) override { rights = m_rights; }

  private:
    std::string m_treePath, m_description;
    TQZStringArray m_rights;
};

// A folder of per-server pages: every expansion makes one fresh page item for the servers' nodes.
class TPendingPerServerItem : public TPendingAdvancedItem {
  public:
    using TPendingAdvancedItem::TPendingAdvancedItem;
    int32_t GetNodeFlags() override {
        return kNodeFlagExpandButton | kNodeFlagDeleteOnCollapse | kNodeFlagServerChildren;
    }
    void GetDynamicItemData(TQZDynamicControlCenterItemData& data) override {
        std::string treePath, caption;
        GetTreePath(treePath);
        GetCaption(caption);
        auto* frame = CreateControlFrame<TQZPendingPageFrame>(nullptr, caption);
        frame->CCIImageList->Add(PageIcon(3));
        auto item = std::make_shared<TQZControlCenterControlFrameItem>(frame);
        data.Item = item;
        data.ImageList = item->GetImageList();
        data.TreePath = treePath;
        GetRightIDs(data.RightIDs);
    }
};

} // namespace

TQZPendingPageFrame::TQZPendingPageFrame(const std::string& caption, QWidget* parent, int32_t images)
    : TQZControlFrame(caption, parent) {
    // A layout constructed with the frame as its parent installs itself on it, and the labels are
    // children of the frame too, so Qt deletes them all with it.
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QString::fromStdString(PlainCaption()), this);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + 4);
    title->setFont(font);
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("This page is not available in this version yet."), this));
    // The stretch takes the spare height, which keeps the title and the note together at the top.
    layout->addStretch(1);
    CCIImageList = new TQZImageList(this, QStringLiteral("CCIImageList"));
    // Pictures are added in index order, so image number i of a registration is PageIcon(i). A
    // count of 4 gives images 0 to 3, and zero leaves the list empty.
    for (int32_t i = 0; i < images; ++i)
        CCIImageList->Add(PageIcon(i));
}

// The item is made before the folder because the folder borrows its picture, number 0, from the
// item's own image list.
void RegisterQZSiteControlCenterItem(IQZControlCenter& centre) {
    auto item = std::make_shared<TQZSiteControlCenterItem>(CreateControlFrame<TQZSiteFrame>(nullptr, "Site"));
    centre.RegisterFolder("Site", "Site details", "Site", {"AllAccess/SiteMgr/*"}, item->GetImageList(), 0);
    centre.RegisterAdvancedItem(item);
}

// No path, description or rights are passed here, so the centre has to get them from the item
// itself through its virtual getters.
void RegisterQZSiteServersControlCenterItem(IQZControlCenter& centre) {
    centre.RegisterAdvancedItem(std::make_shared<TQZSiteServersControlCenterItem>(
        CreateControlFrame<TQZSiteServersFrame>(nullptr, "Servers")));
}

void RegisterQZSiteClientsControlCenterItem(IQZControlCenter& centre) {
    centre.RegisterAdvancedItem(std::make_shared<TQZSiteClientsControlCenterItem>(
        CreateControlFrame<TQZSiteClientsFrame>(nullptr, "Clients")));
}

void RegisterQZDomainControlCenterItem(IQZControlCenter& centre) {
    centre.RegisterAdvancedItem(
        std::make_shared<TQZDomainControlCenterItem>(CreateControlFrame<TQZDomainFrame>(nullptr, "Domain")));
}

// This frame is separate from the one behind the Roles and Users nodes, although both carry the
// caption "Security".
void RegisterQZSecurityMainControlCenterItem(IQZControlCenter& centre) {
    centre.RegisterAdvancedItem(std::make_shared<TQZSecurityMainControlCenterItem>(
        CreateControlFrame<TQZSecurityMainFrame>(nullptr, "Security")));
}

// One frame and one item stand behind up to three nodes. Each registration shares ownership of the
// same item and differs in path, rights and the number that follows them.
void RegisterQZSecurityControlCenterItem(IQZControlCenter& centre) {
    auto item = std::make_shared<TQZSecurityControlCenterItem>(
        CreateControlFrame<TQZSecurityFrame>(nullptr, "Security"));
    // Rights keeps number 0 whether or not it is registered, so Roles stays 1 and Users stays 2;
    // closing the gap would change what those nodes refer to. Its rights list is empty, unlike the
    // other two.
    if (QZDebugOptions.Client.EnableSecurityRightsPage)
        centre.RegisterItemAt(item, "Rights", "List of rights", "Security/Rights", {}, 0, nullptr);
    centre.RegisterItemAt(item, "Roles", "Role profiles", "Security/Roles", {"AllAccess/Security/Roles/View"},
                          1, nullptr);
    centre.RegisterItemAt(item, "Users", "User accounts", "Security/Users", {"AllAccess/Security/Users/View"},
                          2, nullptr);
}

void RegisterQZStorageControlCenterItem(IQZControlCenter& centre) {
    RegisterQZStorageControlCenterItemPage(centre);
}

// The Cameras page registers in QZCameraManagerControlCenterFrame.cpp.

// The Load Balancing page registers in QZLoadBalancingControlCenterItem.cpp.

// The Accessories folder and its Multi IOs and Traffic Logger pages register in
// QZMultiIOMgrControlCenterItem.cpp and QZTrafficLoggerMgrControlCenterItem.cpp.

void RegisterQZAlarmControlCenterItem(IQZControlCenter& centre) {
    // Built with new because this page needs four pictures instead of the default one.
    // AfterConstruction is therefore called by hand, and before the item takes the frame.
    auto* frame = new TQZPendingPageFrame("Alarm", nullptr, 4);
    frame->AfterConstruction();
    auto item = std::make_shared<TQZControlCenterControlFrameItem>(frame);
    // The folder takes picture 0 and the pages below use the numbers 1 to 3, matching the frame's
    // picture count of 4. A further page with number 4 would need that count raised as well.
    centre.RegisterFolder("Alarm", "Alarm event handling", "Alarm", {"AllAccess/Alarm/*"},
                          item->GetImageList(), 0);
    // The folder is registered with a wildcard right, while each page names its own View right.
    centre.RegisterItemAt(item, "Detectors", "List of event detectors", "Alarm/Detectors",
                          {"AllAccess/Alarm/Detectors/View"}, 1, nullptr);
    centre.RegisterItemAt(item, "Partitions", "Managing notifications for events", "Alarm/Partitions",
                          {"AllAccess/Alarm/Partitions/View"}, 2, nullptr);
    centre.RegisterItemAt(item, "Actions", "List of executable actions", "Alarm/Actions",
                          {"AllAccess/Alarm/Actions/View"}, 3, nullptr);
}

// The map is a single node with no folder of its own, so its image list, picture number and View
// right all go into the one RegisterItem call.
void RegisterQZConfigureMapStandInItem(IQZControlCenter& centre) {
    auto item =
        std::make_shared<TQZControlCenterItem>(CreateControlFrame<TQZPendingPageFrame>(nullptr, "Map"));
    centre.RegisterItem(item, "ConfigureMap", "Map", item->GetImageList(), 0, {"AllAccess/Map/View"});
}

#include "moc_QZControlCenterPages.cpp"
