// Every wait for a server that a page makes the operator sit through can be cancelled. The control centre
// with its registered pages against the test server, whose servers keep every component call unanswered
// while a journey runs: each page of the tree (the event log's server pages and the storage's among them)
// is opened, and wherever it waits, the windows paint during the wait, the working window offers Cancel,
// Cancel ends the wait there and then, the page says it was cancelled, the late answer changes nothing, and
// the page opens normally once the server answers again. The event log's list, with only the call for its
// rows unanswered (they are fetched as the list paints them), is one more journey.
#include <QApplication>
#include <QTimer>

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
};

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
    // that offers it.
    TJourney Journey(const std::function<void()>& step, const std::set<std::string>& procedures = {"*"}) {
        TJourney journey;
        MessageBoxScript boxes;
        Unanswered(true, procedures);
        {
            serverwaitprobe::ServerWaitProbe probe;
            const TQZScopedServerWaiter counting([&](const TQZServerWait& wait) {
                ++journey.Waits;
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
            // The hang guard: a wait nobody can cancel is ended by answering its calls.
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [&] {
                journey.GuardFired = true;
                Unanswered(false);
            });
            guard.start(20000);
            step();
            journey.Paints = probe.PaintsDuringWait();
        }
        // The late answers arrive for calls nobody waits for any more (before the answers of the calls
        // that follow on the same connection).
        Unanswered(false);
        for (const TQZMessageBoxRequest& box : boxes.Boxes)
            journey.Boxes.push_back(box.Text);
        return journey;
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
        EXPECT_FALSE(journey.GuardFired) << "a wait nobody could cancel";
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
    EXPECT_FALSE(journey.GuardFired) << "a wait nobody could cancel";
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

} // namespace
} // namespace QZServerWaitJourneys_test
