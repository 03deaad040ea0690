/*
 * Keeps a tree of domain nodes in memory, converts it to and from data trees, and answers lookups
 * by ID. A lookup starts at one node, tests that node's own lists first and then asks its children
 * in turn, so one call walks the whole subtree below. Setters, getters and the final step of a
 * load share a node's lock, while work on child nodes runs on copied lists of shared pointers. A
 * load builds all new nodes before it touches the old ones. Random server choice draws from a
 * generator that belongs to the calling thread.
 */
#include "comm/QZDomainSite.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZMessagesHandler.h"

namespace {

// The calling thread's own generator, seeded once (each thread draws from its own, so none waits for
// another).
std::mt19937_64& RandomGenerator() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// Uniform in 0..count-1; count > 0.
int32_t RandomIndex(int32_t count) {
    // Both bounds of the distribution are inclusive, hence count - 1: a count of 3 gives 0, 1 or
    // 2. A count of 0 would ask for the range 0..-1, which the standard leaves undefined, so the
    // caller rules it out first.
    return std::uniform_int_distribution<int32_t>(0, count - 1)(RandomGenerator());
}

// The nested trees of Data, whatever their names.
std::vector<IQZDataPtr> NestedTrees(IQZData& data, std::string_view name) {
    std::vector<IQZDataPtr> trees;
    const IQZDataPtr list = FindQZData(data, name);
    // A missing list counts as an empty one, so a node saved without servers or child sites still
    // loads.
    if (!list) return trees;
    // Items of another type are passed over rather than refused.
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtQZData) trees.push_back(list->GetQZDataByIndex(i));
    return trees;
}

// Holds a node's lock for the lifetime of the guard.
class TSectionGuard {
  public:
    explicit TSectionGuard(TQZCriticalSection& lock) : m_lock(lock) { m_lock.Enter(); }
    ~TSectionGuard() { m_lock.Leave(); }
    // A copied guard would call Leave a second time for a single Enter.
    TSectionGuard(const TSectionGuard&) = delete;
    TSectionGuard& operator=(const TSectionGuard&) = delete;

  private:
    TQZCriticalSection& m_lock;
};

// Copies the list's pointers under the list's own lock. The copy keeps the nodes alive and can be
// walked after the lock is gone, even while another thread changes the list.
template <class I> std::vector<std::shared_ptr<I>> Values(const TQZGUIDInterfaceList<I>& list) {
    TQZListLocker locker(list);
    std::vector<std::shared_ptr<I>> values;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        values.push_back(list.GetValue(i));
    return values;
}

} // namespace

// Restarts only the calling thread's sequence; draws made on other threads are not affected.
void SeedDomainSiteRandom(uint64_t seed) {
    RandomGenerator().seed(seed);
}

// ---------------------------------------------------------------------------------------------------------
// TQZDomainSiteServer

TQZDomainSiteServer::TQZDomainSiteServer() : m_lock(std::make_shared<TQZCriticalSection>()) {}

std::shared_ptr<TQZDomainSiteServer> TQZDomainSiteServer::CreateFromQZData(IQZData& data) {
    auto server = std::make_shared<TQZDomainSiteServer>();
    server->LoadFromQZData(data);
    return server;
}

// The form is built in a tree of its own and then merged, because SaveToQZData replaces the tree
// it is given and would drop what the base class and the "Lock" entry have put there. The node's
// lock is not held here; SaveToQZData takes it itself.
void TQZDomainSiteServer::GetDebugInfo(IQZDataPtr& data) {
    TQZInterfacedObject::GetDebugInfo(data);
    data->SetQZData("Lock", m_lock->GetDebugInfo());
    IQZDataPtr form;
    SaveToQZData(true, form);
    data->Merge(form);
}

// Results go out as copies made under the lock, here and in the getters below, so a caller never
// holds a reference into fields that LoadFromQZData may be rewriting.
void TQZDomainSiteServer::GetServerID(TGUID& serverID) {
    TSectionGuard guard(*m_lock);
    serverID = m_serverID;
}

void TQZDomainSiteServer::GetDisplayName(std::string& name) {
    TSectionGuard guard(*m_lock);
    name = m_displayName;
}

void TQZDomainSiteServer::GetDescription(std::string& description) {
    TSectionGuard guard(*m_lock);
    description = m_description;
}

bool TQZDomainSiteServer::IsMaster() {
    TSectionGuard guard(*m_lock);
    return m_master;
}

TQZSiteServerState TQZDomainSiteServer::GetState() {
    TSectionGuard guard(*m_lock);
    return m_state;
}

void TQZDomainSiteServer::GetAddress(TQZNetworkAddress& address) {
    TSectionGuard guard(*m_lock);
    address = m_address;
}

void TQZDomainSiteServer::GetExternalAddress(TQZNetworkAddress& address) {
    TSectionGuard guard(*m_lock);
    address = m_externalAddress;
}

// The lock is held for the whole write, so the form cannot mix values from before and after a
// concurrent load.
void TQZDomainSiteServer::SaveToQZData(bool withState, IQZDataPtr& data) {
    TSectionGuard guard(*m_lock);
    data = CreateQZData();
    data->SetGUID("ServerID", m_serverID);
    data->SetString("DisplayName", m_displayName);
    data->SetString("Description", m_description);
    data->SetBoolean("Master", m_master);
    // The state is the one item that depends on withState. A form written without it loads back as
    // ssDisconnected.
    if (withState) data->SetEnum("State", TypeInfo_TQZSiteServerState, m_state);
    data->SetString("IP", m_address.IP);
    data->SetInteger("TCPPort", m_address.TCPPort);
    data->SetString("ExternalIP", m_externalAddress.IP);
    data->SetInteger("ExternalTCPPort", m_externalAddress.TCPPort);
}

void TQZDomainSiteServer::LoadFromQZData(IQZData& data) {
    TSectionGuard guard(*m_lock);
    m_serverID = data.GetGUIDOrNull("ServerID");
    m_displayName = data.GetString("DisplayName", "");
    m_description = data.GetString("Description", "");
    m_master = data.GetBoolean("Master", false);
    const int state = data.GetEnum("State", TypeInfo_TQZSiteServerState, ssDisconnected);
    // A negative result stands for no known state, and casting it would give a value outside the
    // enum, so it becomes ssDisconnected.
    m_state = state < 0 ? ssDisconnected : TQZSiteServerState(state);
    m_address = NetworkAddress(data.GetString("IP", ""), data.GetInteger("TCPPort", 0));
    m_externalAddress =
        NetworkAddress(data.GetString("ExternalIP", ""), data.GetInteger("ExternalTCPPort", 0));
}

// ---------------------------------------------------------------------------------------------------------
// TQZDomainSite

TQZDomainSite::TQZDomainSite()
    : m_childSites(std::make_shared<TQZGUIDInterfaceList<IQZDomainSite>>()),
      m_servers(std::make_shared<TQZGUIDInterfaceList<IQZDomainSiteServer>>()),
      m_lock(std::make_shared<TQZCriticalSection>()) {}

// The fields are set without the lock because no other thread can know the new node yet. Unlike
// LoadFromQZData, this way of creating a node does not test siteID for null.
std::shared_ptr<TQZDomainSite> TQZDomainSite::CreateFromValues(const TGUID& siteID, const TGUID& parentID,
                                                               const std::string& displayName,
                                                               const std::string& description) {
    auto site = std::make_shared<TQZDomainSite>();
    site->m_siteID = siteID;
    site->m_parentID = parentID;
    site->m_displayName = displayName;
    site->m_description = description;
    return site;
}

// An exception from LoadFromQZData passes through to the caller, and the half-made node is
// released with its shared pointer.
std::shared_ptr<TQZDomainSite> TQZDomainSite::CreateFromQZData(IQZData& data) {
    auto site = std::make_shared<TQZDomainSite>();
    site->LoadFromQZData(data);
    return site;
}

// Works like the server's version, but SaveToQZData descends, so the dump holds the whole subtree
// with the server states.
void TQZDomainSite::GetDebugInfo(IQZDataPtr& data) {
    TQZInterfacedObject::GetDebugInfo(data);
    data->SetQZData("Lock", m_lock->GetDebugInfo());
    IQZDataPtr form;
    SaveToQZData(true, form);
    data->Merge(form);
}

void TQZDomainSite::GetSiteID(TGUID& siteID) {
    TSectionGuard guard(*m_lock);
    siteID = m_siteID;
}

void TQZDomainSite::GetDisplayName(std::string& name) {
    TSectionGuard guard(*m_lock);
    name = m_displayName;
}

void TQZDomainSite::SetDisplayName(const std::string& name) {
    TSectionGuard guard(*m_lock);
    m_displayName = name;
}

void TQZDomainSite::GetDescription(std::string& description) {
    TSectionGuard guard(*m_lock);
    description = m_description;
}

void TQZDomainSite::SetDescription(const std::string& description) {
    TSectionGuard guard(*m_lock);
    m_description = description;
}

void TQZDomainSite::GetParentID(TGUID& parentID) {
    TSectionGuard guard(*m_lock);
    parentID = m_parentID;
}

// Changes only the stored ID. The node stays in whatever child list holds it; AddChildSite and
// ReplaceChildSite do both parts.
void TQZDomainSite::SetParentID(const TGUID& parentID) {
    TSectionGuard guard(*m_lock);
    m_parentID = parentID;
}

// The order is node lock first, then the list's lock inside Values. Code that holds the list's
// lock must therefore not ask for this node's lock, or two threads could wait for each other.
void TQZDomainSite::GetSites(TQZSiteArray& sites) {
    TSectionGuard guard(*m_lock);
    sites = Values(*m_childSites);
}

void TQZDomainSite::GetServers(TQZSiteServerArray& servers) {
    TSectionGuard guard(*m_lock);
    servers = Values(*m_servers);
}

// Servers are asked after GetServers has released this node's lock. Each one adds an entry, even
// when its external address is empty, so positions match the server list.
void TQZDomainSite::GetServerAddresses(TQZNetworkAddressArray& addresses) {
    TQZSiteServerArray servers;
    GetServers(servers);
    addresses.clear();
    for (const auto& server : servers) {
        TQZNetworkAddress address;
        server->GetExternalAddress(address);
        addresses.push_back(address);
    }
}

// Recursion ends at a leaf, where the loop does not run and the result is 1 + 0. With one leaf
// child and one child that has a leaf below it, the children report 1 and 2, and this node reports
// 3.
int32_t TQZDomainSite::GetTreeDepth() {
    TQZSiteArray children;
    GetSites(children);
    int32_t deepest = 0;
    for (const auto& child : children)
        deepest = std::max(deepest, child->GetTreeDepth());
    return 1 + deepest;
}

void TQZDomainSite::SaveToQZData(bool withState, IQZDataPtr& data) {
    TQZSiteArray children;
    TQZSiteServerArray servers;
    // Whatever tree the caller passed in is replaced, not extended.
    data = CreateQZData();
    {
        TSectionGuard guard(*m_lock);
        data->SetGUID("SiteID", m_siteID);
        data->SetGUID("ParentID", m_parentID);
        data->SetString("DisplayName", m_displayName);
        data->SetString("Description", m_description);
        // Fields and both lists are taken under one lock, so they belong to the same moment even
        // if a load follows directly.
        children = Values(*m_childSites);
        servers = Values(*m_servers);
    }
    // The children write themselves outside this node's lock.
    IQZDataPtr serverForms = data->SetNewQZData("Servers");
    // Each form is stored under the name made from its ID. Loading ignores these names and takes
    // the ID from inside the form.
    for (const auto& server : servers) {
        IQZDataPtr form;
        TGUID serverID;
        server->GetServerID(serverID);
        server->SaveToQZData(withState, form);
        serverForms->SetQZData(GUIDToName(serverID), form);
    }
    IQZDataPtr siteForms = data->SetNewQZData("Sites");
    // Child sites write their own subtrees by the same method, with withState passed down
    // unchanged.
    for (const auto& child : children) {
        IQZDataPtr form;
        TGUID siteID;
        child->GetSiteID(siteID);
        child->SaveToQZData(withState, form);
        siteForms->SetQZData(GUIDToName(siteID), form);
    }
}

void TQZDomainSite::LoadFromQZData(IQZData& data) {
    const TGUID siteID = data.GetGUIDOrNull("SiteID");
    // The check comes before anything is stored. It runs for each nested site too, since the
    // children are created through this method, so one child without an ID makes the whole load
    // fail.
    if (IsNullGUID(siteID)) throw EQZInterfacedObject("Invalid SiteID");
    // A null ParentID is accepted, as a root has no parent.
    const TGUID parentID = data.GetGUIDOrNull("ParentID");
    const std::string displayName = data.GetString("DisplayName", "");
    const std::string description = data.GetString("Description", "");
    // The whole tree is read before this node changes: a bad node deep inside leaves the node as it was.
    std::vector<std::pair<TGUID, IQZDomainSiteServerPtr>> servers;
    for (const IQZDataPtr& form : NestedTrees(data, "Servers")) {
        auto server = TQZDomainSiteServer::CreateFromQZData(*form);
        TGUID serverID;
        server->GetServerID(serverID);
        servers.emplace_back(serverID, server);
    }
    std::vector<std::pair<TGUID, IQZDomainSitePtr>> children;
    for (const IQZDataPtr& form : NestedTrees(data, "Sites")) {
        auto child = TQZDomainSite::CreateFromQZData(*form);
        // The child's field is read directly, without its lock, because the child is still known
        // only to this call.
        children.emplace_back(child->m_siteID, child);
    }
    // The new nodes are read outside this node's lock, so it never holds two node locks at once.
    TSectionGuard guard(*m_lock);
    m_siteID = siteID;
    m_parentID = parentID;
    m_displayName = displayName;
    m_description = description;
    // The lists are emptied and refilled in place, not exchanged for new ones, because GetSiteList
    // and GetServerList hand out these very objects and their holders must go on seeing the
    // current content.
    m_servers->Clear();
    for (auto& [serverID, server] : servers)
        m_servers->SetValueByKey(serverID, server);
    m_childSites->Clear();
    for (auto& [childID, child] : children)
        m_childSites->SetValueByKey(childID, child);
}

// The site gets this node's ID as its parent before it enters the list, so whoever finds it there
// already reads the right ParentID. A null pointer is reported and refused.
bool TQZDomainSite::AddChildSite(const IQZDomainSitePtr& site) {
    if (!site) {
        DebugPrintProcMsg("Cannot add child site, not assigned.");
        return false;
    }
    TGUID siteID, ownID;
    site->GetSiteID(siteID);
    GetSiteID(ownID);
    site->SetParentID(ownID);
    m_childSites->SetValueByKey(siteID, site);
    return true;
}

// Exchanges a direct child for another node with the same SiteID. It never adds: an ID that is not
// in the list yields false.
bool TQZDomainSite::ReplaceChildSite(const IQZDomainSitePtr& site) {
    if (!site) {
        DebugPrintProcMsg("Cannot replace child site, not assigned.");
        return false;
    }
    TGUID siteID, ownID;
    site->GetSiteID(siteID);
    if (IsNullGUID(siteID)) {
        DebugPrintProcMsg("Cannot replace child site, null SiteID.");
        return false;
    }
    // Read before the list is locked, to keep to the order of node lock before list lock.
    GetSiteID(ownID);
    {
        // One lock spans the search and the write. Otherwise a removal in between could shift the
        // entries, and the index would point at a different child.
        TQZListLocker locker(*m_childSites);
        const int32_t index = m_childSites->IndexOfKey(siteID);
        if (index < 0) {
            DebugPrintProcMsg("Cannot replace child site, invalid SiteID.");
            return false;
        }
        m_childSites->SetValue(index, site);
    }
    // Done only after success, so a refused site keeps the ParentID it came with.
    site->SetParentID(ownID);
    return true;
}

// Finds the place by the new site's own ParentID, searching from this node downwards, and leaves
// the exchange to that parent. The start node can be the parent itself, but it cannot be replaced
// through its own call unless its parent lies within the searched tree.
bool TQZDomainSite::ReplaceSite(const IQZDomainSitePtr& site) {
    if (!site) {
        DebugPrintProcMsg("Cannot replace site, not assigned.");
        return false;
    }
    TGUID parentID;
    site->GetParentID(parentID);
    if (IsNullGUID(parentID)) {
        DebugPrintProcMsg("Cannot replace site, invalid ParentID.");
        return false;
    }
    IQZDomainSitePtr parent;
    FindSite(parentID, parent);
    // False covers both a parent that is not in this subtree and a parent that has no child with
    // this SiteID.
    return parent && parent->ReplaceChildSite(site);
}

// Tests the node itself, then everything below it. When nothing matches, site comes back null,
// whatever it held before.
void TQZDomainSite::FindSite(const TGUID& siteID, IQZDomainSitePtr& site) {
    TGUID ownID;
    GetSiteID(ownID);
    if (ownID == siteID) {
        // Needs the node to be owned by a shared_ptr, as both Create methods ensure; on a node
        // built on the stack this call throws.
        site = shared_from_this();
        return;
    }
    FindDescendantSite(siteID, site);
}

// Looks at direct children only; FindDescendantSite goes deeper.
void TQZDomainSite::GetChildSite(const TGUID& siteID, IQZDomainSitePtr& site) {
    site = m_childSites->GetValueByKey(siteID);
}

// All direct children are compared before any of them is searched, so a match one level down wins
// over a deeper one. After that the subtrees are searched one at a time, in list order, and the
// first hit ends the walk.
void TQZDomainSite::FindDescendantSite(const TGUID& siteID, IQZDomainSitePtr& site) {
    TQZSiteArray children;
    {
        TSectionGuard guard(*m_lock);
        site = m_childSites->GetValueByKey(siteID);
        if (site) return;
        children = Values(*m_childSites);
    }
    // Each child is asked with this node's lock released: never two node locks at once.
    for (const auto& child : children) {
        child->FindDescendantSite(siteID, site);
        if (site) return;
    }
}

// Uses the same pattern for servers: this node's own list, then each child's subtree. The result
// is null if none of them has the ID.
void TQZDomainSite::FindServer(const TGUID& serverID, IQZDomainSiteServerPtr& server) {
    TQZSiteArray children;
    {
        TSectionGuard guard(*m_lock);
        server = m_servers->GetValueByKey(serverID);
        if (server) return;
        children = Values(*m_childSites);
    }
    for (const auto& child : children) {
        child->FindServer(serverID, server);
        if (server) return;
    }
}

// Covers only servers listed at this node, not those of child sites. An unknown ID gives an empty
// name.
void TQZDomainSite::GetServerName(const TGUID& serverID, std::string& name) {
    name.clear();
    if (IQZDomainSiteServerPtr server = m_servers->GetValueByKey(serverID)) server->GetDisplayName(name);
}

void TQZDomainSite::GetChildSiteName(const TGUID& siteID, std::string& name) {
    name.clear();
    if (IQZDomainSitePtr child = m_childSites->GetValueByKey(siteID)) child->GetDisplayName(name);
}

void TQZDomainSite::GetAnyServer(IQZDomainSiteServerPtr& server) {
    const TQZSiteServerArray servers = [&] {
        TQZSiteServerArray all;
        GetServers(all);
        return all;
    }();
    // No index is drawn from an empty range: a site without servers fails like the list would.
    if (servers.empty()) RaiseListIndexError(0);
    // Size and element come from the same copy, so the index stays valid even if the list shrinks
    // meanwhile. With 4 servers the index is 0 to 3, each equally likely.
    server = servers[size_t(RandomIndex(int32_t(servers.size())))];
}

void TQZDomainSite::GetAnyServerAddress(TQZNetworkAddress& address) {
    IQZDomainSiteServerPtr server;
    GetAnyServer(server);
    // The pointer is set here, since GetAnyServer leaves with an exception when there are no
    // servers.
    server->GetExternalAddress(address);
}

void TQZDomainSite::GetDetailsText(std::string& text) {
    std::string name, description;
    GetDisplayName(name);
    GetDescription(description);
    // Both counts are for this node alone, without the levels below.
    const int32_t serverCount = m_servers->GetCount();
    const int32_t childCount = m_childSites->GetCount();
    // An empty description still takes up its line. With the texts as given here, name "North", no
    // description, 2 servers and no children give "North", an empty line, "2 servers" and "0
    // childsites".
    text = name + "\r\n" + description + "\r\n" +
           Format(LoadCatalogueText("_rsDetailsServersText_D", "%d servers"), {serverCount}) + "\r\n" +
           Format(LoadCatalogueText("_rsDetailsSubSitesText_D", "%d childsites"), {childCount});
}
