#pragma once
// Doubles for the control centre's tests: site connections with a set of granted rights, servers and a call
// journal; the connection manager's side (domain tree, connections, site-change subscription); a page whose
// leave, availability and hooks are scripted; and the tree's widgets.
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "comm/QZDomainSite.h"
#include "comm/QZSiteConnection.h"
#include "foundation/QZExceptions.h"
#include "sysconfig/QZControlCenter.h"

QZ_EXCEPTION_CLASS(EControlCenterTestFault, QZException)

inline TGUID TestSiteGUID(uint32_t n) {
    // The number is added to the first field, so 3 gives 0x517E0003. The differing last byte keeps
    // site and server IDs apart whatever numbers are used.
    return TGUID{0x517E0000u + n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
}
inline TGUID TestServerGUID(uint32_t n) {
    return TGUID{0x5E7E0000u + n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
}

// "A" grants "A", "A/..." and "A/*"; "A/*" is granted by anything at or below "A".
inline bool Grants(const std::string& granted, const std::string& path) {
    // The added slash makes the match stop at a whole path segment: "A/B" grants "A/B/C" but not
    // "A/BC".
    if (path == granted || path.starts_with(granted + "/")) return true;
    if (path.ends_with("/*")) {
        const std::string base = path.substr(0, path.size() - 2);
        return granted == base || granted.starts_with(base + "/");
    }
    return false;
}

class FakeSiteConnection : public IQZSiteConnection {
  public:
    FakeSiteConnection(TGUID siteID, std::string name) : SiteID(siteID), Name(std::move(name)) {}
    TGUID SiteID;
    std::string Name, Description = "described";
    // Grants gives this entry no special treatment: it is matched like any other path, so a test
    // must add each further path it wants allowed.
    std::vector<std::string> Granted = {"AllAccess"};
    TQZGUIDArray Servers;
    TGUID Master;
    std::vector<std::string> Calls; // "<component>.<proc> <timeout>"
    bool FailCalls = false;

    TGUID GetSiteID() override { return SiteID; }
    void AddSiteComponent(const IQZClientSiteComponentPtr&) override {}
    IQZDataPtr CallComponentProc(const std::string& componentID, const std::string& procName,
                                 const IQZDataPtr&, int32_t timeout) override {
        // Recorded before the failure check, so a refused call still appears in the journal.
        Calls.push_back(componentID + "." + procName + " " + std::to_string(timeout));
        if (FailCalls) throw EControlCenterTestFault("call refused");
        return CreateQZData();
    }
    IQZDataPtr CallComponentProcCompressed(const std::string& c, const std::string& p, const IQZDataPtr& d,
                                           int32_t t) override {
        // Leaves the same entry as a plain call, so the journal cannot tell the two apart.
        return CallComponentProc(c, p, d, t);
    }
    IQZDataPtr CallServerComponentProc(const TGUID&, const std::string& c, const std::string& p,
                                       const IQZDataPtr& d, int32_t t) override {
        // The server ID is dropped, so Calls does not show which server was addressed.
        return CallComponentProc(c, p, d, t);
    }
    void LoadSiteInfo(const IQZDataPtr&) override {}
    bool HasRight(const std::string& path) override {
        // An empty path asks for no right and passes even when Granted is empty.
        if (path.empty()) return true;
        for (const auto& granted : Granted)
            if (Grants(granted, path)) return true;
        return false;
    }
    bool HasAnyRight(std::span<const std::string> paths) override {
        // Without this case an empty list would fall through the loop and be refused. Otherwise
        // one matching path is enough.
        if (paths.empty()) return true;
        for (const auto& path : paths)
            if (HasRight(path)) return true;
        return false;
    }
    std::string GetDisplayName() override { return Name; }
    std::string GetDescription() override { return Description; }
    TGUID GetMasterID() override { return Master; }
    TQZGUIDArray GetServerIDs() override { return Servers; }
    std::string GetServerName(const TGUID& id) override {
        // The name comes from the position, so the second ID is "Server 2" and reordering Servers
        // renames them. An unknown ID gives an empty string.
        for (size_t i = 0; i < Servers.size(); ++i)
            if (Servers[i] == id) return "Server " + std::to_string(i + 1);
        return {};
    }
};
using FakeSiteConnectionPtr = std::shared_ptr<FakeSiteConnection>;

class FakeCentreSites : public IQZControlCenterSites {
  public:
    bool Connected = true;
    IQZDomainSitePtr Root;
    std::vector<std::pair<TGUID, IQZSiteConnectionPtr>> Connections;
    std::vector<TQZSiteChangeHandler> Handlers;
    std::vector<std::string> Journal;
    int RootRefreshes = 0;

    void Subscribe(const TQZSiteChangeHandler& handler) override { Handlers.push_back(handler); }
    void Unsubscribe(const TQZSiteChangeHandler& handler) override {
        // Matches on the object alone, so one call removes every subscription that object holds.
        std::erase_if(Handlers, [&](const TQZSiteChangeHandler& h) { return h.Object == handler.Object; });
    }
    bool IsConnected() override { return Connected; }
    void RefreshRootSite() override { ++RootRefreshes; }
    IQZDomainSitePtr GetRootSite() override { return Root; }
    IQZSiteConnectionPtr GetSiteConnection(const TGUID& siteID) override {
        for (const auto& [id, connection] : Connections)
            if (id == siteID) return connection;
        return nullptr;
    }
    // Only journalled: Connections and Connected stay as they were, and no handler is called.
    void ConnectSite(const TGUID& siteID) override { Journal.push_back("Connect " + GUIDToName(siteID)); }
    void DisconnectSite(const TGUID& siteID) override {
        Journal.push_back("Disconnect " + GUIDToName(siteID));
    }
    // Calls handlers synchronously in subscription order. The loop walks Handlers itself, so a
    // handler must not subscribe or unsubscribe while it runs.
    void Notify(const TGUID& siteID, uint8_t kind) {
        for (auto& handler : Handlers)
            handler.Call(siteID, kind);
    }
};

// A domain of the primary site (1) and child sites (2, 3, ...).
inline std::shared_ptr<TQZDomainSite> MakeDomainSite(uint32_t n, uint32_t parent, const std::string& name) {
    // A parent of 0 stands for no parent and becomes an empty GUID; site numbers therefore start
    // at 1.
    return TQZDomainSite::CreateFromValues(TestSiteGUID(n), parent ? TestSiteGUID(parent) : TGUID{}, name,
                                           name + " described");
}

// A page frame with a scripted close query and the node pictures.
class ProbeFrame : public TQZControlFrame {
  public:
    explicit ProbeFrame(const std::string& caption, QWidget* parent = nullptr)
        : TQZControlFrame(caption, parent) {
        auto* list = new TQZImageList(this, QStringLiteral("CCIImageList"));
        list->Add(QIcon());
        list->Add(QIcon());
    }
    bool RefuseLeave = false;
    bool Available = true;
    // Not owned, and must outlive the frame's last hook call. While it is null, hooks leave no
    // record.
    std::vector<std::string>* Journal = nullptr;
    // Overwrites whatever answer the caller passed in.
    void CloseQuery(bool& canClose) override { canClose = !RefuseLeave; }
    bool IsAvailable() override { return Available; }
    void RefreshRights() override { Log("RefreshRights"); }
    void DoShow() override { Log("DoShow"); }
    void DoDeactivate() override { Log("DoDeactivate"); }
    void DoHide() override { Log("DoHide"); }

  private:
    void Log(const std::string& what) {
        if (Journal) Journal->push_back(PlainCaption() + " " + what);
    }
};

class ProbeItem : public TQZControlCenterAdvancedItem {
  public:
    ProbeItem(ProbeFrame* frame, std::string treePath, TQZStringArray rights = {})
        : TQZControlCenterAdvancedItem(frame), Frame(frame), m_treePath(std::move(treePath)),
          m_rights(std::move(rights)) {}
    ProbeFrame* Frame;
    bool RaiseInAvailable = false;
    int32_t Flags = 0;
    int DynamicItems = 0;
    std::vector<std::shared_ptr<TQZControlCenterItem>> Made;
    void GetTreePath(std::string& treePath) override { treePath = m_treePath; }
    void GetRightIDs(TQZStringArray& rights) override { rights = m_rights; }
    bool IsAvailableFor(const IQZSiteConnectionPtr& site) override {
        // Throws before the base class is asked; with the flag off, the base class's own
        // availability rule decides.
        if (RaiseInAvailable) throw EControlCenterTestFault("availability unknown");
        return TQZControlCenterAdvancedItem::IsAvailableFor(site);
    }
    int32_t GetNodeFlags() override { return Flags; }
    void GetDynamicItemData(TQZDynamicControlCenterItemData& data) override {
        // Every call builds a fresh item and frame. Made shares ownership, so a test can still
        // examine an item after the caller has released it.
        auto item = std::make_shared<TQZControlCenterItem>(new ProbeFrame("per server"));
        Made.push_back(item);
        ++DynamicItems;
        data.Item = item;
        data.ImageList = item->GetImageList();
        data.TreePath = m_treePath;
    }

  private:
    std::string m_treePath;
    TQZStringArray m_rights;
};

// The frame's controls the centre is made over.
struct CentreWidgets {
    // Must stay the first member, because the initialisers below pass its address as parent. Being
    // a QWidget, it also needs a QApplication to exist first.
    QWidget Host;
    QTreeView* Tree = new QTreeView(&Host);
    QWidget* Pages = new QWidget(&Host);
    TQZImageList* Images = new TQZImageList(&Host, QStringLiteral("ControlCenterTreeImageList"));
    CentreWidgets() {
        auto* layout = new QHBoxLayout(&Host);
        layout->addWidget(Tree);
        // The stretch of 1 gives spare width to the pages rather than the tree.
        layout->addWidget(Pages, 1);
        auto* pageLayout = new QVBoxLayout(Pages);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < 3; ++i)
            Images->Add(QIcon());
        Host.resize(700, 500);
    }
};
