// The view manager against the test server's "DisplayViewManager" and a local settings store of its own:
// local views kept in the store's section, global views at the server, local first on a shared ViewID,
// case-blind name checks within one type, failed server changes, and the site's disconnect.
#include <gtest/gtest.h>

#include <filesystem>

#include "comm/QZConfigStorage.h"
#include "foundation/QZKeys.h"
#include "foundation/QZMessagesHandler.h"
#include "tests/foundation/TestCatalogue.h"
#include "foundation/QZTimerQueue.h"
#include "sitecomponents/QZClientViewMgr.h"
#include "testserver/QZTestViews.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/sitecomponents/TestSiteConnection.h"

namespace QZClientViewMgr_test {
namespace {

// One pane over the whole area, split into n x n.
std::unique_ptr<TQZLayout> GridLayout(int32_t n) {
    // The pane covers the unit square. Splitting it by n leaves n * n panes, so n = 2 gives the 4
    // that the reload test counts.
    auto layout = TQZLayout::CreateNew(false, kDefaultLayoutAspect);
    auto pane = std::make_unique<TQZLayoutItem>(layout.get(), 0, nullptr);
    pane->SetRect({0, 0, 1, 1});
    layout->AddItem(std::move(pane));
    layout->SplitItem(0, n);
    return layout;
}

// Every monitor gets the same 2 x 2 layout. The view has its ViewID from the start, so tests can
// put it straight on the server and look it up later by that ID.
TQZDisplayViewListPtr MakeView(int32_t viewType, const std::string& name, int32_t monitors = 1) {
    auto view = std::make_shared<TQZDisplayViewList>(monitors, viewType, name);
    auto layout = GridLayout(2);
    for (int32_t m = 0; m < monitors; ++m)
        view->AddView(true, layout.get(), m, true);
    return view;
}

// Adds the view procedures, a settings store in a temporary folder and a manager to the site
// fixture. Managers get the store as a raw pointer, so they have to go before it does.
class ViewMgrTest : public SiteComponentFixture {
  protected:
    static void SetUpTestSuite() {
        LoadTestCatalogue();
        ConvertKeys();
    }
    // The base set-up comes first because it provides the server and the site used here.
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_views.Register(*m_server);
        // The process ID in the name keeps test processes that run side by side out of each
        // other's folders.
        m_dir = std::filesystem::path(::testing::TempDir()) / ("qzviews-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        // The delayed save waits on a clock that never moves: the store is only written when freed.
        m_timer = std::make_shared<TQZDelayedProcessThread>(std::make_shared<TQZManualClock>(0));
        m_store = TQZConfig::CreateEmpty("Local configuration", (m_dir / "LocalConfig.qze").string(), "Test",
                                         m_timer);
        m_manager = NewManager();
    }
    // The manager goes before the store it points to. The store goes before its folder, because
    // freeing it writes the file, which would otherwise come after the clean-up.
    void TearDown() override {
        m_manager.reset();
        SiteComponentFixture::TearDown();
        m_store.reset();
        std::filesystem::remove_all(m_dir);
    }
    // Each manager made here works on the same store, so a second one shows what the first has
    // saved, as after a restart.
    std::shared_ptr<TQZClientViewMgr> NewManager() {
        return CreateSiteComponent<TQZClientViewMgr>(m_site, m_store.get());
    }
    // The display names in the store's section, in order.
    std::vector<std::string> StoredNames() {
        // Reads the store in memory, not the file, which is not written while the test runs. An
        // entry without a display name would appear as "?".
        TQZStorageAccess section(*m_store, "DisplayViewManager", TQZStorageAccess::Read);
        std::vector<std::string> names;
        for (int32_t i = 0; i < section->GetCount(); ++i) {
            EXPECT_EQ("", section->GetName(i)); // unnamed nested trees
            names.push_back(section->GetQZDataByIndex(i)->GetString("DisplayName", "?"));
        }
        return names;
    }
    static std::vector<std::string> Names(const TQZDisplayViewListArray& views) {
        std::vector<std::string> names;
        for (const auto& view : views)
            names.push_back(view->DisplayName);
        return names;
    }

    TQZTestViews m_views;
    std::filesystem::path m_dir;
    TQZTimerQueuePtr m_timer;
    std::unique_ptr<TQZConfig> m_store;
    std::shared_ptr<TQZClientViewMgr> m_manager;
};

} // namespace

// Saves three views, deletes the middle one and reads the rest back with a second manager. That
// manager has seen none of the calls, so what it lists comes from the section.
TEST_F(ViewMgrTest, LocalViewsLiveInTheStoreSectionAndSurviveANewManager) {
    auto hall = MakeView(kViewTypeLocal, "Hall", 2);
    auto gate = MakeView(kViewTypeLocal, "Gate");
    auto yard = MakeView(kViewTypeLocal, "Yard");
    for (const auto& view : {hall, gate, yard})
        EXPECT_TRUE(m_manager->AddView(kViewTypeLocal, view));
    EXPECT_EQ((std::vector<std::string>{"Hall", "Gate", "Yard"}), StoredNames());
    EXPECT_EQ(0, m_server->CallCount("AddView"));

    // Deleting rewrites the whole section without the view.
    EXPECT_TRUE(m_manager->DeleteView(gate->ViewID));
    EXPECT_EQ((std::vector<std::string>{"Hall", "Yard"}), StoredNames());
    EXPECT_EQ(nullptr, m_manager->FindView(gate->ViewID));
    EXPECT_EQ(0, m_server->CallCount("DeleteView"));

    auto again = NewManager();
    EXPECT_EQ((std::vector<std::string>{"Hall", "Yard"}), Names(again->GetLocalViews()));
    auto found = again->FindView(hall->ViewID);
    ASSERT_NE(nullptr, found);
    // Both monitors of "Hall" come back, and the second still has the 4 panes of its 2 x 2 layout,
    // so nested content is saved and not just the names.
    EXPECT_EQ(2, found->GetViewCount());
    EXPECT_EQ(4, found->GetView(1)->Layout->GetCount());
}

TEST_F(ViewMgrTest, GlobalViewsAreAddedListedAndDeletedAtTheServer) {
    auto other = MakeView(kViewTypeGlobal, "Control room");
    // Placed at the server behind the manager's back, so the manager learns of it only through the
    // refresh.
    m_views.Add(other->SaveToQZData()); // another client's view
    int changes = 0;
    m_manager->SetOnChange([&](TQZClientViewMgr* sender) {
        EXPECT_EQ(m_manager.get(), sender);
        ++changes;
    });
    m_manager->Refresh();
    EXPECT_EQ(1, changes);
    EXPECT_EQ((std::vector<std::string>{"Control room"}), Names(m_manager->GetServerViews()));

    auto lobby = MakeView(kViewTypeGlobal, "Lobby");
    EXPECT_TRUE(m_manager->AddView(kViewTypeGlobal, lobby));
    EXPECT_EQ((std::vector<TGUID>{other->ViewID, lobby->ViewID}), m_views.ViewIDs());
    // This compares pointers: the manager keeps the very object it was given and does not replace
    // it with a copy loaded from the server.
    EXPECT_EQ(lobby, m_manager->FindView(lobby->ViewID));
    EXPECT_TRUE(StoredNames().empty()); // nothing global goes to the store

    EXPECT_TRUE(m_manager->DeleteView(other->ViewID));
    EXPECT_EQ((std::vector<TGUID>{lobby->ViewID}), m_views.ViewIDs());
    EXPECT_EQ((std::vector<std::string>{"Lobby"}), Names(m_manager->GetServerViews()));
}

// The server's refusal arrives as a remote exception. The manager turns it into a false result and
// a log entry naming its own method, and its list stays as it was.
TEST_F(ViewMgrTest, AFailedServerChangeAnswersFalseIsLoggedAndChangesNothing) {
    auto kept = MakeView(kViewTypeGlobal, "Kept");
    m_views.Add(kept->SaveToQZData());
    // Loaded before the server starts refusing, so the failed delete has a known view that must
    // still be there afterwards.
    m_manager->LoadServerViews();
    m_views.SetRefuseChanges(true);
    DebugLogCapture log;

    auto refused = MakeView(kViewTypeGlobal, "Refused");
    EXPECT_FALSE(m_manager->AddView(kViewTypeGlobal, refused));
    EXPECT_EQ(nullptr, m_manager->FindView(refused->ViewID));
    EXPECT_FALSE(m_manager->DeleteView(kept->ViewID));
    EXPECT_NE(nullptr, m_manager->FindView(kept->ViewID));
    EXPECT_TRUE(log.Contains("Error in TQZClientViewMgr.AddView: EQZRemoteQZException: "
                             "DisplayViewManager.AddView refused."));
    EXPECT_TRUE(log.Contains("Error in TQZClientViewMgr.DeleteView: EQZRemoteQZException: "
                             "DisplayViewManager.DeleteView refused."));
    // Local views never ask the server.
    EXPECT_TRUE(m_manager->AddView(kViewTypeLocal, MakeView(kViewTypeLocal, "Local")));
}

TEST_F(ViewMgrTest, LocalViewComesFirstOnASharedViewID) {
    auto local = MakeView(kViewTypeLocal, "Same");
    // Built from the saved form of the local view, which gives it the same ViewID; only its type
    // and name are then changed.
    auto global = std::make_shared<TQZDisplayViewList>(local->SaveToQZData());
    global->ViewType = kViewTypeGlobal;
    global->DisplayName = "Same at the server";
    m_views.Add(global->SaveToQZData());
    m_manager->LoadServerViews();
    // Added after the server's view was loaded, so the local one wins by rule and not because it
    // came first.
    m_manager->AddView(kViewTypeLocal, local);

    EXPECT_EQ(local, m_manager->FindView(local->ViewID));
    // One delete removes only the local view. The next lookup of the same ID then falls through to
    // the server's view.
    EXPECT_TRUE(m_manager->DeleteView(local->ViewID));
    EXPECT_EQ(0, m_server->CallCount("DeleteView"));
    EXPECT_TRUE(m_manager->GetLocalViews().empty());
    ASSERT_NE(nullptr, m_manager->FindView(local->ViewID)); // now the server's
    EXPECT_EQ("Same at the server", m_manager->FindView(local->ViewID)->DisplayName);
}

TEST_F(ViewMgrTest, ViewNameExistsLooksOnlyAtTheViewsOwnTypeIgnoringCase) {
    auto localHall = MakeView(kViewTypeLocal, "HALL");
    auto localDoctors = MakeView(kViewTypeLocal, "\xC3\x84rzte"); // "Ärzte"
    m_manager->AddView(kViewTypeLocal, localHall);
    m_manager->AddView(kViewTypeLocal, localDoctors);
    auto serverGate = MakeView(kViewTypeGlobal, "Gate");
    m_views.Add(serverGate->SaveToQZData());
    m_manager->LoadServerViews();

    // The capital letter at the start of the third name has the same two UTF-8 bytes in both
    // spellings, so ignoring case must match the rest and leave those bytes intact. A trailing
    // space makes a different name.
    struct Case {
        int32_t type;
        std::string name;
        bool found;
        TGUID id;
    } cases[] = {
        {kViewTypeLocal, "Hall", true, localHall->ViewID},
        {kViewTypeLocal, "hall", true, localHall->ViewID},
        {kViewTypeLocal, "\xC3\x84RZTE", true, localDoctors->ViewID}, // "ÄRZTE"
        {kViewTypeLocal, "Gate", false, {}},                          // a server view's name
        {kViewTypeGlobal, "gATE", true, serverGate->ViewID},
        {kViewTypeGlobal, "Hall", false, {}}, // a local view's name
        {kViewTypeLocal, "Hall ", false, {}},
    };
    for (const auto& c : cases) {
        // The probe is a view of its own, so a returned ID has to come from the view already
        // listed. On a miss the ID stays at its default.
        TQZDisplayViewList probe(1, c.type, c.name);
        TGUID id;
        EXPECT_EQ(c.found, m_manager->ViewNameExists(probe, id)) << c.type << " " << c.name;
        EXPECT_EQ(c.id, id) << c.type << " " << c.name;
    }
}

TEST_F(ViewMgrTest, DisconnectKeepsLocalViewsStoredEmptiesBothListsAndTellsTheHandler) {
    auto local = MakeView(kViewTypeLocal, "Local");
    m_manager->AddView(kViewTypeLocal, local);
    m_views.Add(MakeView(kViewTypeGlobal, "Global")->SaveToQZData());
    m_manager->LoadServerViews();
    int changes = 0;
    // The handler runs once for both lists, and by then both are already empty, so a listener that
    // reads them sees the final state.
    m_manager->SetOnChange([&](TQZClientViewMgr*) {
        EXPECT_TRUE(m_manager->GetLocalViews().empty());
        EXPECT_TRUE(m_manager->GetServerViews().empty());
        ++changes;
    });

    m_manager->SiteDisconnecting();
    EXPECT_EQ(1, changes);
    EXPECT_EQ(nullptr, m_manager->FindView(local->ViewID));
    // Emptying the list in memory must not be saved as a deletion: the section still holds the
    // view, and a new manager loads it again.
    EXPECT_EQ((std::vector<std::string>{"Local"}), StoredNames());
    EXPECT_EQ((std::vector<std::string>{"Local"}), Names(NewManager()->GetLocalViews()));
}

TEST_F(ViewMgrTest, AnotherSitesManagerDisconnectingKeepsAViewSavedAfterItsLoad) {
    // Two connected sites share the store; the second's manager read it before the view was saved.
    auto other = NewManager();
    auto local = MakeView(kViewTypeLocal, "Both sites");
    ASSERT_TRUE(m_manager->AddView(kViewTypeLocal, local));
    m_manager->SiteDisconnecting();
    other->SiteDisconnecting();
    EXPECT_EQ((std::vector<std::string>{"Both sites"}), StoredNames());
    EXPECT_NE(nullptr, NewManager()->FindView(local->ViewID));
}

TEST_F(ViewMgrTest, AFailedListLoadPassesItsErrorOnLeavesNoServerViewsAndStillTellsTheHandler) {
    m_views.Add(MakeView(kViewTypeGlobal, "Global")->SaveToQZData());
    m_manager->LoadServerViews();
    // Makes sure there was a view to lose, so the empty list at the end means something.
    ASSERT_EQ(1u, m_manager->GetServerViews().size());
    // Takes the place of the working list procedure after one good load, so the next load fails at
    // the server.
    m_server->RegisterProcedure("DisplayViewManager", "GetViewList", [](const IQZDataPtr&) -> IQZDataPtr {
        throw QZException("List unavailable.");
    });
    int changes = 0;
    m_manager->SetOnChange([&](TQZClientViewMgr*) { ++changes; });
    // The caller gets the error, yet the handler is still told once and the old views are gone, so
    // no outdated list is left on show.
    EXPECT_THROW(m_manager->LoadServerViews(), std::exception);
    EXPECT_EQ(1, changes);
    EXPECT_TRUE(m_manager->GetServerViews().empty());
}

TEST_F(ViewMgrTest, WithoutAStoreLocalViewsAreKeptInMemoryOnly) {
    // The null is given its pointer type because a template would deduce a bare nullptr as
    // nullptr_t.
    auto manager = CreateSiteComponent<TQZClientViewMgr>(m_site, static_cast<TQZConfig*>(nullptr));
    auto local = MakeView(kViewTypeLocal, "Local");
    EXPECT_TRUE(manager->AddView(kViewTypeLocal, local));
    EXPECT_EQ(local, manager->FindView(local->ViewID));
    // The fixture's store stays empty, so the manager does not fall back to another store.
    // Deleting and disconnecting also have to work with nowhere to save.
    EXPECT_TRUE(StoredNames().empty());
    EXPECT_TRUE(manager->DeleteView(local->ViewID));
    manager->SiteDisconnecting();
}

} // namespace QZClientViewMgr_test
