// The control centre over doubles of the connection manager and the site connections: registration and its
// errors, the tree a site's rights give, per-server children, the page hand-over and its refusals, the
// restored selection, site changes from other threads, and the site menu.
#include "sysconfig/QZControlCenter.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <thread>

#include "foundation/QZDebugLog.h"
#include "sysconfig/QZControlCenterPages.h"
#include "tests/sysconfig/ControlCenterDoubles.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZControlCenter_test {
namespace {

// The fixture leaves Centre empty until a test calls Make, so each test can first set grants,
// servers, child sites or global options. Nothing reaches the tree at registration; pages and
// sites appear with Centre->Refresh or a site change that causes one.
class ControlCenterTest : public ::testing::Test {
  protected:
    // Site 1 is both the root of the domain and the one connected site. A test that adds a child
    // to RootSite without an entry in Sites->Connections gets a disconnected site.
    void SetUp() override {
        Sites->Root = RootSite;
        Sites->Connections.push_back({TestSiteGUID(1), Primary});
    }
    // The centre goes first, while the widgets, the site double and the Journal that the probe
    // frames point to still exist.
    void TearDown() override { Centre.reset(); }

    void Make() { Centre = std::make_shared<TQZControlCenter>(W.Tree, W.Images, W.Pages, Sites); }
    // Call it after Make, since it registers at once, and register a parent path before its
    // children. The frame has no parent widget and is handed to the item, which owns it. The item
    // is returned so that a test can change its frame or read its calls later.
    std::shared_ptr<ProbeItem> AddProbe(const std::string& path, const std::string& caption,
                                        TQZStringArray rights = {}, int32_t flags = 0) {
        auto* frame = CreateControlFrame<ProbeFrame>(nullptr, caption);
        frame->Journal = &Journal;
        auto item = std::make_shared<ProbeItem>(frame, path, std::move(rights));
        item->Flags = flags;
        Centre->RegisterAdvancedItem(item);
        return item;
    }
    // The path alone does not name a page, because every connected site repeats the same paths;
    // the site's ID is compared as well. The result is null when nothing matches, for example
    // before the first refresh.
    PControlCenterNode PageNode(uint32_t site, const std::string& path) {
        return Centre->FindNode([&](const TQZControlCenterNode& n) {
            return n.Data.Kind != nkSite && n.Data.TreePath == path && n.Data.SiteConnection &&
                   n.Data.SiteConnection->GetSiteID() == TestSiteGUID(site);
        });
    }
    // The match is on ComponentID and not on the connection, so a site that is not connected is
    // found too.
    PControlCenterNode SiteNode(uint32_t site) {
        return Centre->FindNode([&](const TQZControlCenterNode& n) {
            return n.Data.Kind == nkSite && n.Data.ComponentID == TestSiteGUID(site);
        });
    }
    // The tree paths of the pages below a site node, in tree order.
    std::vector<std::string> PagesOf(PControlCenterNode site) {
        std::vector<std::string> paths;
        // The lambda is a std::function so that it can call itself. It writes a parent before its
        // children and skips a nested site with everything below it, so the pages of site 2 never
        // count as pages of site 1.
        std::function<void(PControlCenterNode)> walk = [&](PControlCenterNode node) {
            for (auto& child : node->Children) {
                if (child->Data.Kind == nkSite) continue;
                paths.push_back(child->Data.TreePath);
                walk(child.get());
            }
        };
        walk(site);
        return paths;
    }

    CentreWidgets W;
    std::shared_ptr<FakeCentreSites> Sites = std::make_shared<FakeCentreSites>();
    FakeSiteConnectionPtr Primary = std::make_shared<FakeSiteConnection>(TestSiteGUID(1), "Primary");
    std::shared_ptr<TQZDomainSite> RootSite = MakeDomainSite(1, 0, "Primary");
    // All probe frames write to this one list, which makes the order of calls across two pages
    // visible, such as the old page's DoHide before the new page's DoShow.
    std::vector<std::string> Journal;
    std::shared_ptr<TQZControlCenter> Centre;
};

// Only EQZControlCenter is turned into text; another exception type leaves the function and fails
// the test. The fixed "no error" lets one table hold both successes and refusals.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQZControlCenter& e) {
        return e.what();
    }
    return "no error";
}

TEST_F(ControlCenterTest, RegistrationFindsTheParentByExactPrefixAndRefusesWhatItCannotPlace) {
    Make();
    auto probe = [&](const std::string& caption) {
        return std::make_shared<ProbeItem>(CreateControlFrame<ProbeFrame>(nullptr, caption), "");
    };
    // Returns an action that registers only when it is run. Path and image are captured by value
    // because they must outlive this call, and the probe is made here already, while the table is
    // being built.
    auto at = [&](const std::string& path, int32_t image = 0) {
        return [this, path, image, item = probe(path)] {
            Centre->RegisterItemAt(item, path, "", path, {}, image, nullptr);
        };
    };
    struct Row {
        std::string Step;
        std::function<void()> Action;
        std::string Error;
    };
    // The rows run in order on one centre and build on each other: "Devices/Cameras" is refused,
    // then accepted once "Devices" exists. "Site/Site" shows that duplicates are judged by the
    // whole path, and "Sitex/Servers" that a parent must end at a slash. With two images, index 2
    // is refused, 1 is the last valid one and -1 passes. The refused "Domain" must leave nothing
    // behind, or the next row would fail as already registered.
    const std::vector<Row> rows = {
        {"Devices/Cameras before Devices", at("Devices/Cameras"),
         "Invalid treepath, missing parent: Devices/Cameras"},
        {"Devices", at("Devices"), "no error"},
        {"Devices/Cameras", at("Devices/Cameras"), "no error"},
        {"Devices/Cameras/Profiles", at("Devices/Cameras/Profiles"), "no error"},
        {"Site", at("Site"), "no error"},
        {"Site/Site", at("Site/Site"), "no error"},
        {"Site/Site again", at("Site/Site"), "Item already registered: Site/Site"},
        {"case differs", at("site/Servers"), "Invalid treepath, missing parent: site/Servers"},
        {"prefix without slash", at("Sitex/Servers"), "Invalid treepath, missing parent: Sitex/Servers"},
        {"image index = count", at("Domain", 2), "Invalid image index (2) in Domain"},
        {"negative image index", at("Domain", -1), "no error"},
        {"last image", at("Storage", 1), "no error"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ErrorOf(row.Action), row.Error) << row.Step;

    // Order among siblings is registration order; a folder without item takes no image check.
    Centre->RegisterFolder("Alarm", "", "Alarm", {}, nullptr, 99);
    // GetChildren gives the direct children only, so "Devices/Cameras" and "Site/Site" are not
    // expected in the list.
    TQZRegisteredControlCenterItemArray top;
    Centre->RegistrationRoot()->GetChildren(top);
    std::vector<std::string> paths;
    for (auto& child : top) {
        std::string path;
        child->GetTreePath(path);
        paths.push_back(path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"Devices", "Site", "Domain", "Storage", "Alarm"}));
}

TEST_F(ControlCenterTest, AFolderNotGrantedHidesItsWholeSubtreeAndRightsShowOnlyWithTheOption) {
    struct Row {
        std::string Name;
        std::vector<std::string> Granted;
        bool RightsPage;
        std::vector<std::string> Shown;
    };
    // A folder shows as soon as something below it is granted: the right to view users brings
    // "Security" and "Security/Users" but not "Security/Roles". The last two rows show that the
    // rights page needs both the option and a grant within its folder.
    const std::vector<Row> rows = {
        {"no site rights",
         {"AllAccess/Domain/View", "AllAccess/Security/Users/View"},
         false,
         {"Domain", "Security", "Security/Users"}},
        {"site folder granted", {"AllAccess/SiteMgr/Servers/View"}, false, {"Site", "Site/Servers"}},
        {"rights page with the option",
         {"AllAccess/Security/Roles"},
         true,
         {"Security", "Security/Rights", "Security/Roles"}},
        {"rights page without a grant of its folder", {"AllAccess/Map/View"}, true, {"ConfigureMap"}},
    };
    // Each row needs a new centre, because registering the same paths twice on one centre is
    // refused.
    for (const auto& row : rows) {
        QZDebugOptions.Client.EnableSecurityRightsPage = row.RightsPage;
        Primary->Granted = row.Granted;
        Make();
        Centre->RegisterAllItems();
        Centre->Refresh();
        EXPECT_EQ(PagesOf(SiteNode(1)), row.Shown) << row.Name;
        // Make builds the new centre before the pointer lets the old one go. Without this reset
        // two centres would share the same tree and page widgets for a moment.
        Centre.reset();
    }
    // The option is global and would otherwise carry over into later tests. The loop uses only
    // non-fatal checks, so a failed row still gets here.
    QZDebugOptions.Client.EnableSecurityRightsPage = false;

    // Everything, in registration order.
    Primary->Granted = {"AllAccess"};
    Make();
    Centre->RegisterAllItems();
    Centre->Refresh();
    // "Security/Rights" is absent although everything is granted, because its option is off again.
    EXPECT_EQ(PagesOf(SiteNode(1)), (std::vector<std::string>{"Site",
                                                              "Site/Site",
                                                              "Site/Servers",
                                                              "Site/Clients",
                                                              "Domain",
                                                              "Security",
                                                              "Security/Roles",
                                                              "Security/Users",
                                                              "EventLog",
                                                              "Storage",
                                                              "StorageRuleManager",
                                                              "Devices",
                                                              "Devices/Cameras",
                                                              "Devices/LoadBalancing",
                                                              "Accessories",
                                                              "Accessories/MultiIOManager",
                                                              "Accessories/TrafficLogger",
                                                              "Alarm",
                                                              "Alarm/Detectors",
                                                              "Alarm/Partitions",
                                                              "Alarm/Actions",
                                                              "ConfigureMap"}));
    // A page below a folder that is not granted stays hidden, whatever its own right.
    Centre.reset();
    Primary->Granted = {"Pages/Open"};
    Make();
    Centre->RegisterFolder("Locked", "", "Locked", {"Locked/*"}, nullptr, 0);
    // Both probes ask for the same granted right, so their place in the tree is the only thing
    // that can make them differ.
    AddProbe("Locked/Open", "Open", {"Pages/Open"});
    AddProbe("Open", "Open", {"Pages/Open"});
    Centre->Refresh();
    EXPECT_EQ(PagesOf(SiteNode(1)), (std::vector<std::string>{"Open"}));
    Centre.reset();
    Primary->Granted = {"AllAccess"};
    Make();
    Centre->RegisterAllItems();
    Centre->Refresh();
    PControlCenterNode users = PageNode(1, "Security/Users");
    ASSERT_TRUE(users);
    EXPECT_EQ(users->Data.Caption, "Users");
    EXPECT_EQ(users->Data.Description, "User accounts");
    EXPECT_EQ(users->Data.ImageIndex, 2);
}

TEST_F(ControlCenterTest, PageFoldersBesideTheConfigurationRegisterThroughTheirSlots) {
    std::vector<std::string> calls;
    // The procedure must be installed before RegisterAllItems, which calls it in place of the
    // standard alarm registration.
    SetControlCenterRegistrationProc(crsAlarm, [&](IQZControlCenter& centre) {
        calls.push_back("alarm");
        centre.RegisterFolder("Alarm", "Alarm event handling", "Alarm", {"AllAccess/Alarm/*"}, nullptr, 0);
    });
    SetControlCenterRegistrationProc(crsConfigureMap, [&](IQZControlCenter& centre) {
        calls.push_back("map");
        auto* frame = CreateControlFrame<ProbeFrame>(nullptr, "Map");
        // Image index 1 refers to the image list found inside the frame itself, and the node is
        // expected to carry that index below.
        centre.RegisterItem(std::make_shared<TQZControlCenterItem>(frame), "ConfigureMap", "Map",
                            frame->findChild<TQZImageList*>("CCIImageList"), 1, {"AllAccess/Map/View"});
    });
    Make();
    Centre->RegisterAllItems();
    // The slots outlive the test while the lambdas refer to its local list, so they are emptied
    // here, before the first ASSERT that could end the test early.
    SetControlCenterRegistrationProc(crsAlarm, nullptr);
    SetControlCenterRegistrationProc(crsConfigureMap, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"alarm", "map"}));
    Centre->Refresh();
    const std::vector<std::string> pages = PagesOf(SiteNode(1));
    // The size is checked first because the next line reads the second page from the end. "Alarm"
    // directly before "ConfigureMap" means that the standard pages such as "Alarm/Detectors" were
    // not added.
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(pages[pages.size() - 2], "Alarm")
        << "the installed alarm registration has no pages below its folder";
    EXPECT_EQ(pages.back(), "ConfigureMap");
    EXPECT_EQ(PageNode(1, "ConfigureMap")->Data.ImageIndex, 1);
    EXPECT_FALSE(GetControlCenterRegistrationProc(crsConfigureMap));
}

TEST_F(ControlCenterTest, SitesNestAsTheDomainAndADisconnectedSiteOffersOnlyConnect) {
    // Harbour joins the domain but gets no connection, which is what makes it the disconnected
    // site here.
    RootSite->AddChildSite(MakeDomainSite(2, 1, "Harbour"));
    Make();
    AddProbe("Domain", "Domain");
    Centre->Refresh();
    PControlCenterNode root = Centre->RootNode();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Data.Caption, "Sites");
    EXPECT_EQ(root->Data.TreePath, "ROOT");
    EXPECT_EQ(root->Data.ImageIndex, 3) << "the branding icon after the three tree pictures";
    PControlCenterNode primary = SiteNode(1), harbour = SiteNode(2);
    ASSERT_TRUE(primary && harbour);
    EXPECT_EQ(harbour->Parent, primary);
    // Picture 0 is expected for the connected site and 1 for the disconnected one.
    EXPECT_EQ(primary->Data.ImageIndex, 0);
    EXPECT_EQ(harbour->Data.ImageIndex, 1);
    EXPECT_EQ(harbour->Data.TreePath, GUIDToName(TestSiteGUID(2)));
    EXPECT_TRUE(PagesOf(harbour).empty());
    EXPECT_EQ(Centre->Model()->data(Centre->Model()->IndexOf(harbour), Qt::FontRole).value<QFont>().bold(),
              true);
    EXPECT_TRUE(Centre->IsExpanded(root) && Centre->IsExpanded(primary));

    MessageBoxScript boxes;
    // PreparePopupMenu does more than choose a menu: it sets which actions are enabled and which
    // site they act on. It must therefore run before an action is triggered; the journal shows
    // Connect for site 2 although that node was never focused.
    EXPECT_EQ(Centre->PreparePopupMenu(harbour), Centre->SitePopupMenu);
    EXPECT_TRUE(Centre->ConnectAction->isEnabled());
    EXPECT_FALSE(Centre->DisconnectAction->isEnabled());
    EXPECT_FALSE(Centre->SynchronizeAction->isEnabled());
    Centre->ConnectAction->trigger();
    // The handler is called directly to reach its own check for a missing connection. It shows one
    // box and leaves the journal with nothing but the Connect.
    Centre->DoSynchronize(); // as if the disabled entry were pressed
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Unavailable SiteConnection.");
    EXPECT_EQ(Sites->Journal, (std::vector<std::string>{"Connect " + GUIDToName(TestSiteGUID(2))}));

    EXPECT_EQ(Centre->PreparePopupMenu(primary), Centre->SitePopupMenu);
    EXPECT_FALSE(Centre->ConnectAction->isEnabled());
    EXPECT_TRUE(Centre->DisconnectAction->isEnabled() && Centre->SynchronizeAction->isEnabled());
    Centre->DisconnectAction->trigger();
    EXPECT_EQ(Sites->Journal.back(), "Disconnect " + GUIDToName(TestSiteGUID(1)));
    // A page node and no node at all, as with a click on empty space, both get the general tree
    // menu.
    EXPECT_EQ(Centre->PreparePopupMenu(PageNode(1, "Domain")), Centre->TreePopupMenu);
    EXPECT_EQ(Centre->PreparePopupMenu(nullptr), Centre->TreePopupMenu);
}

TEST_F(ControlCenterTest, SynchronizeCallsTheDomainManagerThenRefreshesAndShowsAFailure) {
    Make();
    Centre->Refresh();
    // The refresh above has already been counted, so later checks compare against this number
    // instead of zero.
    const int refreshes = Sites->RootRefreshes;
    MessageBoxScript boxes;
    Centre->PreparePopupMenu(SiteNode(1));
    Centre->SynchronizeAction->trigger();
    EXPECT_EQ(Primary->Calls, (std::vector<std::string>{"DomainManager.SynchronizeNow 300"}));
    EXPECT_EQ(Sites->RootRefreshes, refreshes + 1);
    EXPECT_TRUE(boxes.Boxes.empty());

    Primary->FailCalls = true;
    // The successful run refreshed the tree, so the site node is looked up again and the menu
    // prepared anew before the second attempt.
    Centre->PreparePopupMenu(SiteNode(1));
    Centre->SynchronizeAction->trigger();
    EXPECT_EQ(Sites->RootRefreshes, refreshes + 1) << "no refresh after a failed synchronisation";
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    // The text of the failed call has to appear somewhere in the box; the rest of the wording is
    // left open.
    EXPECT_NE(boxes.Boxes[0].Text.find("call refused"), std::string::npos) << boxes.Boxes[0].Text;
}

TEST_F(ControlCenterTest, PerServerChildrenAreMadeOnExpansionAndDeletedOnCollapse) {
    Primary->Servers = {TestServerGUID(1), TestServerGUID(2), TestServerGUID(3)};
    Primary->Master = TestServerGUID(2);
    Make();
    // The three flags work together: the button offers expansion while there are no children,
    // expanding creates one child per server, and collapsing deletes them again.
    auto log = AddProbe("EventLog", "Event Log", {},
                        kNodeFlagExpandButton | kNodeFlagDeleteOnCollapse | kNodeFlagServerChildren);
    Centre->Refresh();
    PControlCenterNode node = PageNode(1, "EventLog");
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->Children.empty());
    EXPECT_TRUE(Centre->Model()->hasChildren(Centre->Model()->IndexOf(node)))
        << "an expand button before children";

    Centre->Expand(node);
    ASSERT_EQ(node->Children.size(), 3u);
    std::vector<std::string> captions;
    std::vector<int32_t> images;
    for (auto& child : node->Children) {
        captions.push_back(child->Data.Caption);
        images.push_back(child->Data.ImageIndex);
        EXPECT_EQ(child->Data.Kind, nkComponentItem);
        EXPECT_EQ(child->Data.TreePath, "EventLog");
        // One expansion makes a single item that all its children share. They also share the
        // folder's tree path, so ComponentID is what tells them apart.
        EXPECT_EQ(child->Data.Item, log->Made.back());
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"Server 1", "Server 2", "Server 3"}));
    // Server 2 is the master and gets picture 1, the others picture 0.
    EXPECT_EQ(images, (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(node->Children[1]->Data.ComponentID, TestServerGUID(2));

    // A per-server page is activated for its server.
    ASSERT_TRUE(Centre->SetFocusedNode(node->Children[2].get()));
    TGUID component;
    // Because the item is shared, focusing a child has to tell it which server it now stands for;
    // after the third child it reports server 3.
    log->Made.back()->GetComponentID(component);
    EXPECT_EQ(component, TestServerGUID(3));
    EXPECT_EQ(log->Made.back()->GetControl()->parentWidget(), W.Pages);

    Centre->Collapse(node);
    EXPECT_TRUE(node->Children.empty());
    EXPECT_EQ(Centre->FocusedNode(), node) << "the focus left the deleted child for its folder";
    Centre->Expand(node);
    ASSERT_EQ(node->Children.size(), 3u);
    // Two expansions make two items, not six: the count goes by expansion and not by server.
    EXPECT_EQ(log->DynamicItems, 2);
    EXPECT_NE(log->Made[0], log->Made[1]) << "a fresh item for every expansion";
    EXPECT_EQ(node->Children[0]->Data.Item, log->Made[1]);

    // A failing server list leaves no children and the node collapsed.
    MessageBoxScript boxes;
    Centre->Collapse(node);
    Primary->Servers.clear();
    class FailingConnection : public FakeSiteConnection {
      public:
        using FakeSiteConnection::FakeSiteConnection;
        TQZGUIDArray GetServerIDs() override { throw EControlCenterTestFault("no servers"); }
    };
    // The connection is replaced on the node itself, since Expand asks the node's connection for
    // the servers. The node was collapsed before, so an empty child list afterwards means that the
    // failed expansion added nothing.
    node->Data.SiteConnection = std::make_shared<FailingConnection>(TestSiteGUID(1), "Primary");
    Centre->Expand(node);
    EXPECT_TRUE(node->Children.empty());
    EXPECT_FALSE(Centre->IsExpanded(node));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
}

TEST_F(ControlCenterTest, APageThatRefusesToBeLeftKeepsTheFocusAndRefusesRefreshAndRelease) {
    Make();
    auto a = AddProbe("Domain", "Domain");
    auto b = AddProbe("Storage", "Storage");
    Centre->Refresh();
    // The view has to be visible and laid out for visualRect and the simulated click to hit the
    // right row.
    W.Host.show();
    PControlCenterNode nodeA = PageNode(1, "Domain"), nodeB = PageNode(1, "Storage");
    ASSERT_TRUE(Centre->SetFocusedNode(nodeA));
    // RefreshRights comes before DoShow, so a page knows its rights by the time it appears.
    EXPECT_EQ(Journal, (std::vector<std::string>{"Domain RefreshRights", "Domain DoShow"}));
    EXPECT_EQ(a->Frame->parentWidget(), W.Pages);
    EXPECT_EQ(Centre->GetActiveControl(), a->Frame);
    EXPECT_EQ(a->ActiveTreePath(), "Domain");

    a->Frame->RefuseLeave = true;
    Journal.clear();
    // By code and by the user's click: neither the focus nor the selection moves.
    EXPECT_FALSE(Centre->SetFocusedNode(nodeB));
    const QRect rect = W.Tree->visualRect(Centre->Model()->IndexOf(nodeB));
    QTest::mouseClick(W.Tree->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::keyClick(W.Tree, Qt::Key_Down);
    EXPECT_EQ(Centre->FocusedNode(), nodeA);
    // The view keeps a selection of its own that a click or key could move, so it is checked apart
    // from the centre's focused node.
    EXPECT_EQ(W.Tree->selectionModel()->selectedRows(0), QModelIndexList{Centre->Model()->IndexOf(nodeA)});
    EXPECT_EQ(Centre->GetActiveControl(), a->Frame);
    // The refusal takes effect before either page is touched: the old one gets no DoDeactivate and
    // the new one no RefreshRights.
    EXPECT_TRUE(Journal.empty());
    const int refreshes = Sites->RootRefreshes;
    Centre->Refresh();
    EXPECT_EQ(Sites->RootRefreshes, refreshes) << "the tree stays as it was";
    EXPECT_EQ(Centre->FocusedNode(), nodeA);
    EXPECT_FALSE(Centre->ReleaseActivePage());
    EXPECT_FALSE(Centre->SaveSelectionAndRelease());
    // Site changes are queued, so the notification acts only once events are processed. Normally
    // it would clear the tree down to the root.
    Sites->Notify(TestSiteGUID(1), sckDisconnecting);
    QApplication::processEvents();
    EXPECT_EQ(PageNode(1, "Domain"), nodeA) << "a disconnecting site leaves the tree while the page refuses";

    a->Frame->RefuseLeave = false;
    // The rectangle worked out earlier still fits, because the refusals left the tree unchanged.
    QTest::mouseClick(W.Tree->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(Centre->FocusedNode(), nodeB);
    // The old page is fully let go before the new one is prepared. Letting go also removes the
    // frame from the page area and empties the item's active path.
    EXPECT_EQ(Journal, (std::vector<std::string>{"Domain DoDeactivate", "Domain DoHide",
                                                 "Storage RefreshRights", "Storage DoShow"}));
    EXPECT_EQ(a->Frame->parentWidget(), nullptr);
    EXPECT_TRUE(a->ActiveTreePath().empty());
    EXPECT_EQ(b->Frame->parentWidget(), W.Pages);
    SaveWidgetPng(&W.Host, "control-centre-page");
    EXPECT_TRUE(Centre->ReleaseActivePage());
    EXPECT_EQ(Centre->GetActiveControl(), nullptr);
}

TEST_F(ControlCenterTest, ARaisingAvailabilityLeavesThePageUnshownAndTheOldOneDeactivated) {
    Make();
    auto a = AddProbe("Domain", "Domain");
    auto b = AddProbe("Storage", "Storage");
    auto c = AddProbe("Security", "Security", {"AllAccess/Security/*"});
    Centre->Refresh();
    ASSERT_TRUE(Centre->SetFocusedNode(PageNode(1, "Domain")));
    b->RaiseInAvailable = true;
    MessageBoxScript boxes;
    Journal.clear();
    // True means that the focus moved, not that a page is shown; Data.Available tells that. The
    // old page was let go although the new one then failed, so the page area is left without
    // either.
    EXPECT_TRUE(Centre->SetFocusedNode(PageNode(1, "Storage")));
    EXPECT_FALSE(PageNode(1, "Storage")->Data.Available);
    EXPECT_EQ(Journal, (std::vector<std::string>{"Domain DoDeactivate", "Domain DoHide"}));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_NE(boxes.Boxes[0].Text.find("availability unknown"), std::string::npos);
    EXPECT_EQ(b->Frame->parentWidget(), nullptr);

    // Rights granted but the frame unavailable: selectable, no page.
    c->Frame->Available = false;
    Journal.clear();
    EXPECT_TRUE(Centre->SetFocusedNode(PageNode(1, "Security")));
    EXPECT_FALSE(PageNode(1, "Security")->Data.Available);
    // Storage was never shown and still gets DoDeactivate and DoHide, so a page must be able to
    // take both calls without an earlier DoShow.
    EXPECT_EQ(Journal, (std::vector<std::string>{"Storage DoDeactivate", "Storage DoHide"}))
        << "the old item is always let go; the unavailable page is not shown";
    // A folder or a site shows no page.
    EXPECT_TRUE(Centre->SetFocusedNode(SiteNode(1)));
    EXPECT_FALSE(SiteNode(1)->Data.Available);
}

TEST_F(ControlCenterTest, RestoreSelectionTakesTheExactNodeElseTheLastWithThePathElseTheRoot) {
    // Three connected sites each carry the same two pages, so the path "Domain" exists three times
    // and the site has to decide.
    auto second = MakeDomainSite(2, 1, "Second");
    auto third = MakeDomainSite(3, 1, "Third");
    RootSite->AddChildSite(second);
    RootSite->AddChildSite(third);
    auto site2 = std::make_shared<FakeSiteConnection>(TestSiteGUID(2), "Second");
    auto site3 = std::make_shared<FakeSiteConnection>(TestSiteGUID(3), "Third");
    Sites->Connections.push_back({TestSiteGUID(2), site2});
    Sites->Connections.push_back({TestSiteGUID(3), site3});
    Make();
    AddProbe("Domain", "Domain");
    AddProbe("Storage", "Storage");
    Centre->Refresh();

    struct Row {
        std::string Name;
        uint32_t Selected; // site of the selected "Domain" page (0: the site node 2 itself)
        std::function<void()> Change;
        // The expected node is looked up by a function because it must be found in the tree as it
        // stands after the refresh.
        std::function<PControlCenterNode()> Expected;
    };
    // The changes add up from row to row. Erasing the second connection removes site 2, so its
    // selection falls to site 3, the last with "Domain". The third row selects site 1 and stays
    // there although site 3 comes later. Clearing all connections leaves no page with the path,
    // hence the root.
    const std::vector<Row> rows = {
        {"exact match first", 2, [] {}, [&] { return PageNode(2, "Domain"); }},
        {"site gone: the last node with the path", 2,
         [&] { Sites->Connections.erase(Sites->Connections.begin() + 1); },
         [&] { return PageNode(3, "Domain"); }},
        {"exact match before later ones", 1, [] {}, [&] { return PageNode(1, "Domain"); }},
        {"path gone: the root", 3, [&] { Sites->Connections.clear(); }, [&] { return Centre->RootNode(); }},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(Centre->SetFocusedNode(PageNode(row.Selected, "Domain"))) << row.Name;
        row.Change();
        Centre->Refresh();
        EXPECT_EQ(Centre->FocusedNode(), row.Expected()) << row.Name;
        // The saved path stays "Domain" even in the last row, where the focus itself fell back to
        // the root.
        EXPECT_EQ(Centre->SavedSelection().TreePath, "Domain") << row.Name;
    }
}

TEST_F(ControlCenterTest, SiteChangesFromOtherThreadsReachTheTreeOnTheUIThread) {
    Make();
    AddProbe("Domain", "Domain");
    EXPECT_EQ(Centre->RootNode()->Children.size(), 0u) << "only the root until the first refresh";
    // The worker is joined before the lambda returns, so the notification is complete and whatever
    // is still undone can only be waiting for the UI thread.
    auto fromWorker = [&](uint8_t kind, TGUID site = TestSiteGUID(1)) {
        std::thread worker([&] { Sites->Notify(site, kind); });
        worker.join();
    };
    fromWorker(sckConnected);
    EXPECT_FALSE(SiteNode(1)) << "nothing touched before the UI thread runs";
    QApplication::processEvents();
    ASSERT_TRUE(SiteNode(1));
    ASSERT_TRUE(PageNode(1, "Domain"));

    Primary->Name = "Renamed";
    Primary->Description = "New words";
    fromWorker(sckSiteInfoChanged);
    // Taken after the notification but before events run, so a refresh caused by the rename would
    // be counted.
    const int refreshes = Sites->RootRefreshes;
    QApplication::processEvents();
    EXPECT_EQ(SiteNode(1)->Data.Caption, "Renamed");
    EXPECT_EQ(SiteNode(1)->Data.Description, "New words");
    EXPECT_EQ(Sites->RootRefreshes, refreshes) << "a rename only";
    // A change for a site that is not in the tree is ignored.
    fromWorker(sckSiteInfoChanged, TestSiteGUID(9));
    QApplication::processEvents();
    EXPECT_EQ(SiteNode(1)->Data.Caption, "Renamed");

    // These kinds neither refresh nor clear the tree.
    for (uint8_t kind : {sckConnecting, sckConnectFailed, sckJoined}) {
        fromWorker(kind);
        QApplication::processEvents();
        EXPECT_EQ(Sites->RootRefreshes, refreshes) << int(kind);
        EXPECT_TRUE(SiteNode(1)) << int(kind);
    }
    fromWorker(sckDisconnecting);
    QApplication::processEvents();
    EXPECT_EQ(Centre->RootNode()->Children.size(), 0u) << "cleared";
    // The same kind of change is sent twice: while the manager reports no connection the tree
    // stays empty, and once Connected is true again it is refreshed.
    Sites->Connected = false;
    fromWorker(sckDisconnected);
    QApplication::processEvents();
    EXPECT_EQ(Sites->RootRefreshes, refreshes);
    EXPECT_EQ(Centre->RootNode()->Children.size(), 0u);
    Sites->Connected = true;
    fromWorker(sckDisconnected);
    QApplication::processEvents();
    EXPECT_TRUE(SiteNode(1)) << "4 refreshes";

    // A flood is bounded and counted; the queued ones still run in order.
    std::thread flood([&] {
        // The UI thread waits in join and cannot empty the queue meanwhile. Earlier changes were
        // already processed, so the queue starts empty, takes kMaxPendingSiteChanges entries and
        // drops exactly the last 10. Site 9 is unknown, so the queued ones do not alter the tree.
        for (size_t i = 0; i < TQZControlCenter::kMaxPendingSiteChanges + 10; ++i)
            Sites->Notify(TestSiteGUID(9), sckSiteInfoChanged);
    });
    flood.join();
    EXPECT_EQ(Centre->DroppedSiteChanges(), 10);
    QApplication::processEvents();
    IQZDataPtr info;
    Centre->GetDebugInfo(info);
    // The number of dropped changes is a running count and is not cleared when the queue has been
    // worked off.
    EXPECT_EQ(info->GetInt64("DroppedSiteChanges", 0), 10);
}

TEST_F(ControlCenterTest, TheCentreUnsubscribesAndLetsItsPageGoWhenItEnds) {
    Make();
    auto a = AddProbe("Domain", "Domain");
    Centre->Refresh();
    // The page is active at this point, so the centre has to end while the frame still sits in the
    // page area.
    ASSERT_TRUE(Centre->SetFocusedNode(PageNode(1, "Domain")));
    EXPECT_EQ(Sites->Handlers.size(), 1u);
    std::weak_ptr<ProbeItem> item = a;
    QPointer<ProbeFrame> frame = a->Frame;
    // The test gives up its own reference, or the item would live on and the weak pointer could
    // not expire. The QPointer turns null by itself once the frame is deleted.
    a.reset();
    Centre.reset();
    EXPECT_TRUE(Sites->Handlers.empty());
    EXPECT_TRUE(item.expired());
    EXPECT_TRUE(frame.isNull()) << "the item freed the page it owned";
    // The tree widget outlives the centre and must not be left with its model.
    EXPECT_EQ(W.Tree->model(), nullptr);
}

} // namespace

} // namespace QZControlCenter_test
