// Every wait for a server that a page makes the operator sit through can be cancelled. The control centre
// with its registered pages against the test server, whose servers keep every component call unanswered
// while a journey runs: each page of the tree (the event log's server pages and the storage's among them)
// is opened, and wherever it waits, the windows paint during the wait, the working window offers Cancel,
// Cancel ends the wait there and then, the page says it was cancelled, the late answer changes nothing, and
// the page opens normally once the server answers again. The event log's list, with only the call for its
// rows unanswered (they are fetched as the list paints them), is one more journey.
//
// A journey cannot hide a wait that does not go through the server waiter: the UI thread's pulse is taken
// over the whole journey and a gap above a second fails it; every call the servers held must have been
// awaited by the waiter; the hang guard runs on a thread of its own, so it also ends a plain wait; and the
// boxes are answered as a person answers them (a real box with its own loop, clicked once no wait runs), so
// a wait that starts while a box is up or once it closes is met like any other.
#include <QApplication>
#include <QTimer>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/QZServerWait.h"
#include "shell/window/QZShellPages.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "sysconfig/QZControlCenter.h"
#include "sysconfig/QZSysConfigModule.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestSite.h"
#include "tests/shell/PageModules.h"
#include "tests/sysconfig/ProgramSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/uikit/ServerWaitProbe.h"
#include "tests/uikit/ServerWaitWatch.h"
#include "uikit/QZServerWaitLoop.h"
#include "uikit/QZWorkingForm.h"

namespace QZServerWaitJourneys_test {
namespace {

// What one journey met while the servers kept its calls unanswered.
struct TJourney {
    int Waits = 0;            // waits for a server run on the UI thread
    std::string Awaited;      // what they waited for, in order
    int WaitsAfterCancel = 0; // of them, waits that ran again after the operator's Cancel
    bool Cancelled = false;   // Cancel was pressed in the working window and ended a wait
    int Paints = 0;           // paints of a window during the wait
    bool GuardFired = false;  // nobody could cancel: the hang guard answered the calls
    std::vector<std::string> Boxes;
    double LongestGap = 0;           // seconds: the longest the UI thread stood still
    std::vector<std::string> Unseen; // calls the servers held that no wait of the waiter awaited
};

// No wait runs, no box or dialog is up, no working window: and so for twenty looks in a row, so that what
// a closed box queued has run.
bool ComesToRest() {
    int still = 0;
    return qztest::WaitQt(
        [&] {
            const bool rest =
                TQZServerWaitLoop::Depth() == 0 && !QApplication::activeModalWidget() && !WorkingForm();
            still = rest ? still + 1 : 0;
            return still >= 20;
        },
        60000);
}

class ServerWaitJourneyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        m_site.Start();
        ASSERT_TRUE(ClientInit(m_services, nullptr));
        StartPageModuleUntil(m_installs, CreateSysConfigModule());
        m_frame = CreateSystemFrame(&m_panel);
        m_panel.resize(900, 640);
        m_frame->resize(900, 640);
        m_panel.show();
        // The operator's connect; the centre builds its tree from the queued site change.
        m_connection = ConnectTestClientSite(m_site.Site());
        ASSERT_TRUE(m_connection);
        ASSERT_TRUE(qztest::WaitQt([&] { return SiteNode() != nullptr; }));
    }
    void TearDown() override {
        Unanswered(false);
        delete m_frame;
        m_installs.Undo();
        EndProgramOnSite(m_services, m_connection);
    }
    std::shared_ptr<TQZControlCenter> Centre() {
        return std::dynamic_pointer_cast<TQZControlCenter>(ControlCenter());
    }
    PControlCenterNode SiteNode() {
        return Centre()->FindNode([&](const TQZControlCenterNode& n) {
            return n.Data.Kind == nkSite && n.Data.ComponentID == m_site.Site().SiteID();
        });
    }
    PControlCenterNode NodeOf(const std::string& path, const std::string& caption) {
        return Centre()->FindNode([&](const TQZControlCenterNode& n) {
            return n.Data.TreePath == path && n.Data.Caption == caption;
        });
    }
    // Every page of the site, folders expanded, in tree order: (tree path, caption).
    std::vector<std::pair<std::string, std::string>> Pages() {
        std::vector<std::pair<std::string, std::string>> pages;
        std::function<void(PControlCenterNode)> walk = [&](PControlCenterNode node) {
            Centre()->Expand(node);
            for (auto& child : node->Children) {
                if (child->Data.Kind == nkSite) continue;
                pages.emplace_back(child->Data.TreePath, child->Data.Caption);
                walk(child.get());
            }
        };
        walk(SiteNode());
        return pages;
    }
    // Every component call of every server of the site kept unanswered (on), or answered again with the
    // kept ones answered late (off).
    void Unanswered(bool on, const std::set<std::string>& procedures = {"*"}) {
        TQZTestSite& site = m_site.Site();
        for (int32_t i = 0; i < site.ServerCount(); ++i) {
            site.Server(i).SetDropProcedures(on ? procedures : std::set<std::string>{});
            if (!on) site.Server(i).AnswerDroppedCalls();
        }
    }
    // Runs step with the procedures' calls (all) unanswered; Cancel is pressed in the first working window
    // that offers it, and the boxes are answered once no wait runs. The journey ends when it comes to rest.
    TJourney Journey(const std::function<void()>& step, const std::set<std::string>& procedures = {"*"}) {
        TJourney journey;
        TQZTestSite& site = m_site.Site();
        for (int32_t i = 0; i < site.ServerCount(); ++i)
            site.Server(i).TakeHeldCalls();
        std::set<std::string> awaited;
        std::atomic<bool> guardFired{false};
        Unanswered(true, procedures);
        {
            serverwaitwatch::BoxOperator person;
            serverwaitwatch::UIThreadPulse pulse;
            serverwaitprobe::ServerWaitProbe probe;
            const TQZScopedServerWaiter counting([&](const TQZServerWait& wait) {
                ++journey.Waits;
                awaited.insert(wait.What);
                journey.Awaited += (probe.Pressed ? " after Cancel " : " ") + wait.What;
                const bool afterCancel = probe.Pressed;
                const int ticks = probe.TicksDuringWait;
                const TQZServerWaitState state = TQZServerWaitLoop::Run(wait);
                // A call made after Cancel may end at once as cancelled; one that the window served
                // meanwhile really waited again.
                if (afterCancel && probe.TicksDuringWait > ticks) ++journey.WaitsAfterCancel;
                if (state == TQZServerWaitState::Cancelled && probe.Pressed) journey.Cancelled = true;
                return state;
            });
            {
                // The hang guard: a wait nobody can cancel is ended by answering its calls.
                serverwaitwatch::HangGuard guard(20000, [&] {
                    guardFired = true;
                    Unanswered(false);
                });
                step();
                EXPECT_TRUE(ComesToRest()) << "the journey did not come to rest";
            }
            journey.GuardFired = guardFired;
            journey.Paints = probe.PaintsDuringWait();
            journey.LongestGap = pulse.LongestGapSeconds();
            journey.Boxes = person.Boxes;
        }
        // The late answers arrive for calls nobody waits for any more (before the answers of the calls
        // that follow on the same connection).
        Unanswered(false);
        for (int32_t i = 0; i < site.ServerCount(); ++i)
            for (const std::string& held : site.Server(i).TakeHeldCalls())
                if (!awaited.count(held)) journey.Unseen.push_back(held);
        return journey;
    }
    // What every journey must show, whether or not it waited.
    static void ExpectNoHiddenWait(const TJourney& journey) {
        EXPECT_FALSE(journey.GuardFired) << "a wait nobody could cancel";
        EXPECT_LE(journey.LongestGap, serverwaitwatch::UIThreadPulse::kMaxGapSeconds)
            << "the UI thread stood still for " << journey.LongestGap << " s";
        std::string unseen;
        for (const std::string& call : journey.Unseen)
            unseen += " " + call;
        EXPECT_TRUE(journey.Unseen.empty()) << "held calls the waiter never awaited:" << unseen;
    }

    TQZTestClientSite m_site;
    ProgramServices m_services;
    IQZSiteConnectionPtr m_connection;
    TQZTestInstalls m_installs;
    QWidget m_panel;
    TQZSystemSettingsFrame* m_frame = nullptr;
};

TEST_F(ServerWaitJourneyTest, EveryPageThatWaitsForAServerCanBeCancelledAndOpensOnceTheServerAnswers) {
    const auto pages = Pages();
    ASSERT_GT(pages.size(), 15u);
    std::set<std::string> waited;
    for (const auto& [path, caption] : pages) {
        SCOPED_TRACE(path + " (" + caption + ")");
        PControlCenterNode node = NodeOf(path, caption);
        ASSERT_TRUE(node);
        const TJourney journey = Journey([&] { Centre()->SetFocusedNode(NodeOf(path, caption)); });
        SCOPED_TRACE("awaited:" + journey.Awaited);
        ExpectNoHiddenWait(journey);
        if (journey.Waits > 0) {
            waited.insert(path);
            EXPECT_TRUE(journey.Cancelled) << "no Cancel offered, or Cancel did not end the wait";
            EXPECT_GE(journey.Paints, 2) << "the windows did not paint during the wait";
            EXPECT_EQ(journey.WaitsAfterCancel, 0) << "the page waited again after Cancel";
            EXPECT_FALSE(journey.Boxes.empty()) << "the page says it was cancelled";
            for (const std::string& box : journey.Boxes)
                EXPECT_EQ(box, "User cancelled.");
        }
        EXPECT_EQ(WorkingForm(), nullptr);
        // The client stays usable: away and back, the page opens without a question.
        MessageBoxScript boxes;
        ASSERT_TRUE(Centre()->SetFocusedNode(SiteNode()));
        ASSERT_TRUE(Centre()->SetFocusedNode(NodeOf(path, caption)));
        QApplication::processEvents();
        EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes.front().Text;
        EXPECT_EQ(Centre()->FocusedNode(), NodeOf(path, caption));
    }
    // The pages known to read from the server on opening are among those that waited.
    for (const char* path : {"Site/Site", "Site/Servers", "Site/Clients", "Domain", "Security/Roles",
                             "Security/Users", "Devices/LoadBalancing"})
        EXPECT_TRUE(waited.count(path)) << path << " did not wait";
}

TEST_F(ServerWaitJourneyTest, TheEventLogsListFetchingItsRowsCanBeCancelledAndFillsOnceTheServerAnswers) {
    PControlCenterNode folder =
        Centre()->FindNode([](const TQZControlCenterNode& n) { return n.Data.TreePath == "EventLog"; });
    ASSERT_TRUE(folder);
    Centre()->Expand(folder);
    ASSERT_FALSE(folder->Children.empty());
    const std::string caption = folder->Children.front()->Data.Caption;
    // The page reads the log's size; the rows the list shows are fetched when it paints them.
    const int64_t cancels = ServerWaitCancelCount();
    const TJourney journey = Journey(
        [&] {
            ASSERT_TRUE(Centre()->SetFocusedNode(NodeOf("EventLog", caption)));
            EXPECT_TRUE(qztest::WaitQt([&] { return ServerWaitCancelCount() > cancels; }));
        },
        {"GetEvents"});
    SCOPED_TRACE("awaited:" + journey.Awaited);
    ExpectNoHiddenWait(journey);
    EXPECT_TRUE(journey.Cancelled) << "no Cancel offered, or Cancel did not end the wait";
    EXPECT_GE(journey.Paints, 2) << "the windows did not paint during the wait";
    EXPECT_EQ(journey.WaitsAfterCancel, 0) << "the list waited again after Cancel";
    EXPECT_EQ(journey.Boxes, std::vector<std::string>{"User cancelled."});
    // The server answers again: away and back, the page opens without a question.
    MessageBoxScript boxes;
    ASSERT_TRUE(Centre()->SetFocusedNode(SiteNode()));
    ASSERT_TRUE(Centre()->SetFocusedNode(NodeOf("EventLog", caption)));
    QApplication::processEvents();
    EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes.front().Text;
}

// Pages whose first read, held alone, the page's own code swallows or repeats: the Cameras page reads the
// camera list through the registry (which only logs a failed read), Load Balancing reads its options twice
// while it opens. One Cancel ends the opening with one box that says so, and nothing waits again, also not
// after the box is closed.
TEST_F(ServerWaitJourneyTest, AReadHeldAloneEndsWithOneCancelAndOneBox) {
    struct TCase {
        std::string Path, Procedure;
    };
    for (const TCase& c :
         {TCase{"Devices/Cameras", "GetCameraList"}, TCase{"Devices/LoadBalancing", "GetOptions"}}) {
        SCOPED_TRACE(c.Path + " with " + c.Procedure + " held");
        PControlCenterNode node =
            Centre()->FindNode([&](const TQZControlCenterNode& n) { return n.Data.TreePath == c.Path; });
        ASSERT_TRUE(node);
        const std::string caption = node->Data.Caption;
        ASSERT_TRUE(Centre()->SetFocusedNode(SiteNode()));
        const TJourney journey =
            Journey([&] { Centre()->SetFocusedNode(NodeOf(c.Path, caption)); }, {c.Procedure});
        SCOPED_TRACE("awaited:" + journey.Awaited);
        ExpectNoHiddenWait(journey);
        EXPECT_TRUE(journey.Cancelled) << "no Cancel offered, or Cancel did not end the wait";
        EXPECT_EQ(journey.WaitsAfterCancel, 0) << "the page waited again after Cancel";
        EXPECT_EQ(journey.Boxes, std::vector<std::string>{"User cancelled."});
    }
}

} // namespace
} // namespace QZServerWaitJourneys_test
