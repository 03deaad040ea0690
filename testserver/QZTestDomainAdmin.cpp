/*
 * Takes over the site's "GetSites" and serves the procedures that add, delete or detach sites, so
 * that later answers show the change. While m_tree is nil, each answer is built anew from the site
 * and the knobs. The first request that works on the tree stores that base in m_tree through Tree,
 * and from then on GetSites and Domain answer copies of it. Reset drops the stored tree and
 * returns to the base. The tree, the knobs and the request record are guarded by m_lock.
 */
#include "testserver/QZTestDomainAdmin.h"
#include "testserver/QZTestServer.h"

#include "comm/QZConnection.h"
#include "foundation/QZExceptions.h"
#include "testserver/QZTestDomain.h"
#include "testserver/QZTestSite.h"

namespace {

// The node of SiteID in the tree (depth-first); nil when absent.
IQZDataPtr FindSiteNode(const IQZDataPtr& node, const TGUID& siteID, IQZDataPtr* parent = nullptr) {
    // The parent is written only for a node found below the starting one. A match on the starting
    // node leaves it nil, which Handle uses to refuse deleting or detaching the root.
    if (!node) return nullptr;
    if (node->GetGUIDOrNull("SiteID") == siteID) return node;
    if (!node->Exists("Sites")) return nullptr;
    IQZDataPtr sites = node->GetQZData("Sites");
    for (int32_t i = 0; i < sites->GetCount(); ++i) {
        IQZDataPtr child = sites->GetQZDataByIndex(i);
        // Children are tested here before descending, because the recursive call would match the
        // child as its own starting node and report no parent.
        if (child && child->GetGUIDOrNull("SiteID") == siteID) {
            if (parent) *parent = node;
            return child;
        }
        if (IQZDataPtr found = FindSiteNode(child, siteID, parent)) return found;
    }
    return nullptr;
}

void AddServer(const IQZDataPtr& site, const TGUID& serverID, const std::string& name, bool master,
               const std::string& ip, int32_t port) {
    IQZDataPtr server = CreateQZData();
    server->SetGUID("ServerID", serverID);
    server->SetString("DisplayName", name);
    server->SetString("Description", "");
    server->SetBoolean("Master", master);
    server->SetString("IP", ip);
    server->SetInteger("TCPPort", port);
    site->GetQZData("Servers")->SetQZData(GUIDToName(serverID), server);
}

// Answers are copies, so that callers are not handed m_tree itself; nil gives an empty tree.
IQZDataPtr CopyDomainTree(const IQZDataPtr& data) {
    IQZDataPtr copy = CreateQZData();
    if (data) copy->Assign(data);
    return copy;
}

} // namespace

TQZTestDomainAdmin::TQZTestDomainAdmin(TQZTestSite& site) : m_site(site) {
    // Fetched before the registration below takes over the same name. It may be empty, which the
    // handler checks before calling it.
    TQZTestProcedure original = site.Server(0).RegisteredProcedure("DomainManager", "GetSites");
    site.RegisterProcedure("DomainManager", "GetSites", [this, original](const IQZDataPtr& data) {
        // The knobs are read in a scope of their own, so the lock is released before the original
        // procedure runs and before it is taken again below; std::mutex must not be locked twice
        // by one thread.
        bool shaped;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_tree) return CopyDomainTree(m_tree);
            shaped = m_longNames || m_parent;
        }
        if (!shaped) {
            if (!original) throw QZException("Domain not available.");
            return original(data);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        return ShapedBase();
    });
    for (const char* proc : {"AddSubSite", "RemoteDeleteSubSite", "DeleteSubSite",
                             "RemoteExtractFromParentSite", "ExtractFromParentSite"})
        site.RegisterProcedure(
            "DomainManager", proc,
            [this, name = std::string(proc)](const IQZDataPtr& data) { return Handle(name, data); });
}

// Under m_lock: the site's own answer shaped by the knobs.
IQZDataPtr TQZTestDomainAdmin::ShapedBase() {
    IQZDataPtr own = m_site.DomainForm(GUID_NULL);
    // Hangs a further site with four servers under the connected site, on ports 53541 to 53544,
    // the first server being the master.
    if (m_longNames) {
        IQZDataPtr longSite = TestDomainSiteForm(
            kQZTestLongNamesSiteID, m_site.SiteID(),
            "Regional operations centre of the northern harbour district", "A site with long names");
        const char* names[] = {"Harbour gate recording server", "Container terminal archive",
                               "Northern quay backup server", "Ferry terminal"};
        for (int32_t m = 1; m <= 4; ++m)
            AddServer(longSite, TestDomainServerID(kQZTestLongNamesSiteID, m), names[m - 1], m == 1,
                      "10.0.3.1", 53540 + m);
        AddTestDomainChild(*own, longSite);
    }
    if (!m_parent) return own;
    IQZDataPtr root =
        TestDomainSiteForm(kQZTestDomainParentSiteID, GUID_NULL, "Head office", "Parent of the test site");
    AddServer(root, TestDomainServerID(kQZTestDomainParentSiteID, 1), "Head office server", true, "10.0.9.1",
              53540);
    // The connected site stops being the root here, so its ParentID has to name the new root it is
    // filed under. Without this knob it has no parent and "ExtractFromParentSite" raises.
    own->SetGUID("ParentID", kQZTestDomainParentSiteID);
    AddTestDomainChild(*root, own);
    return root;
}

// Needs m_lock held. Once the tree is stored, changed knobs have no effect on it until Reset.
IQZDataPtr TQZTestDomainAdmin::Tree() {
    if (!m_tree) m_tree = ShapedBase();
    return m_tree;
}

IQZDataPtr TQZTestDomainAdmin::Handle(const std::string& procName, const IQZDataPtr& request) {
    IQZDataPtr data = request ? request : CreateQZData();
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded before anything can raise, so refused requests are found by Requests too; a nil
    // request is recorded as an empty tree.
    m_requests.emplace_back(procName, data);
    // The two remote procedures only report the configured outcome: Failure raises, Success
    // answers true, and any other value answers false. They return before Tree is called, so they
    // neither change nor store the domain.
    if (procName == "RemoteDeleteSubSite" || procName == "RemoteExtractFromParentSite") {
        if (m_notify == TQZTestNotifyAnswer::Failure) throw QZException("The site cannot be reached.");
        IQZDataPtr answer = CreateQZData();
        answer->SetBoolean("Success", m_notify == TQZTestNotifyAnswer::Success);
        return answer;
    }
    IQZDataPtr tree = Tree();
    if (procName == "AddSubSite") {
        // The password is compared as a digest, so a request carrying the plain text is refused.
        if (data->GetString("LoginName", "") != kQZTestServerAdminLogin ||
            data->GetString("Password", "") != QZPasswordDigest(m_site.AdminPassword()))
            throw QZException("Invalid login name or password.");
        IQZDataPtr own = FindSiteNode(tree, m_site.SiteID());
        if (!own) throw QZException("Invalid site.");
        // Counted only after the login and the site have been accepted, so a refused request uses
        // up no number. The first site added is "Added site 1" with D1 0x0D0A4001; deleting it
        // does not free the number.
        ++m_added;
        const TGUID siteID{0x0D0A4000u + uint32_t(m_added), 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x0A}};
        IQZDataPtr added =
            TestDomainSiteForm(siteID, m_site.SiteID(), "Added site " + std::to_string(m_added), "");
        // The requested address doubles as the server's display name.
        AddServer(added, TestDomainServerID(siteID, 1), data->GetString("IP", ""), true,
                  data->GetString("IP", ""), data->GetInteger("TCPPort", 0));
        AddTestDomainChild(*own, added);
        return CreateQZData();
    }
    const TGUID siteID = data->GetGUIDOrNull("SiteID");
    const TGUID parentID = data->GetGUIDOrNull("ParentID");
    IQZDataPtr parent;
    IQZDataPtr node = FindSiteNode(tree, siteID, &parent);
    // A nil parent means the site is the root. The request must also name the parent the site
    // really has in the tree.
    if (!node || !parent || parent->GetGUIDOrNull("SiteID") != parentID) throw QZException("Invalid site.");
    if (procName == "DeleteSubSite") {
        // Only direct children of the connected site can be deleted; whatever lies below them goes
        // too.
        if (parentID != m_site.SiteID()) throw QZException("Invalid site.");
        parent->GetQZData("Sites")->Remove(GUIDToName(siteID));
        return CreateQZData();
    }
    if (procName == "ExtractFromParentSite") {
        if (siteID != m_site.SiteID()) throw QZException("Invalid site.");
        parent->GetQZData("Sites")->Remove(GUIDToName(siteID));
        node->SetGUID("ParentID", GUID_NULL);
        // The detached site becomes the whole domain, and its former parent with any other
        // children drops out of later answers. A second extraction finds no parent and raises
        // "Invalid site."
        m_tree = node;
        return CreateQZData();
    }
    throw QZException(QZTestUnknownRequest("Unknown procedure DomainManager." + procName));
}

void TQZTestDomainAdmin::SetNotifyAnswer(TQZTestNotifyAnswer answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_notify = answer;
}

void TQZTestDomainAdmin::SetLongNamesSite(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_longNames = on;
}

void TQZTestDomainAdmin::SetConnectedSiteParent(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_parent = on;
}

// The knobs and the notify answer stay as set; only the stored tree, the recorded requests and the
// numbering start over, so the next added site is number 1 again.
void TQZTestDomainAdmin::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_tree = nullptr;
    m_requests.clear();
    m_added = 0;
}

std::vector<IQZDataPtr> TQZTestDomainAdmin::Requests(const std::string& procName) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<IQZDataPtr> requests;
    for (const auto& [name, data] : m_requests)
        if (name == procName) requests.push_back(data);
    return requests;
}

IQZDataPtr TQZTestDomainAdmin::Domain() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Builds the base without storing it, so looking at the domain does not fix it against later
    // knob changes.
    return CopyDomainTree(m_tree ? m_tree : ShapedBase());
}

int32_t TQZTestDomainAdmin::AddedSites() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_added;
}
