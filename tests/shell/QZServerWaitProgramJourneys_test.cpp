// The operator's waits for a server in the running program, each a row of one table: the client starts as
// its main starts it, with every module of the program, logs in to the test site that records every camera,
// and for each journey the test server leaves the journey's calls unanswered. Wherever the program waits,
// the windows paint during the wait, the working window offers Cancel, Cancel ends the wait and no further
// wait of the journey waits again after it (the program's boxes, shown with loops of their own as the
// operator sees them, among what runs meanwhile), and the client stays usable: once the server answers again
// the same journey reaches its end. A newly found wait site is one more row. A journey cannot hide a wait
// that does not go through the server waiter: the UI thread's pulse is taken over the whole journey and a gap
// above a second fails it, and every component call the servers held must have been awaited by the waiter.
// Needs an X server for the program's renderer (xvfb-run).
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QTreeWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alarms/QZAlarmsModule.h"
#include "client/QZSearchMapsModule.h"
#include "foundation/QZServerWait.h"
#include "maps/QZMapsModule.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/model/QZMap.h"
#include "playback/QZClientPlaybackLinks.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/export/QZExportVideoFrm.h"
#include "playback/timeline/QZTimeLine.h"
#include "search/QZAlarmQueryFrame.h"
#include "search/QZSearchModule.h"
#include "shell/events/QZEventViewFrm.h"
#include "shell/window/MainFrm.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sysconfig/QZSysConfigModule.h"
#include "testserver/QZTestAlarms.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestEventQuery.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestPlayback.h"
#include "tests/shell/PlaybackProgramFixture.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/ServerWaitProbe.h"
#include "tests/uikit/ServerWaitWatch.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZServerWaitLoop.h"
#include "uikit/QZSiteConnectionLoginDialog.h"
#include "uikit/QZWorkingForm.h"

namespace {

PlaybackProgram* g_program = nullptr;
int g_rounds = 0;

TQZTimeLine* TimeLine() {
    return qobject_cast<TQZTimeLine*>(g_program->Form->GetTimeLine());
}

// The operator at the keyboard while a journey runs: types the password into the login dialog as often as
// Logins allows and then cancels it (the operator gives up), and answers each box the program shows (the
// program's own box, with its own loop, as the operator sees it) with its Escape button once no wait runs.
class Operator {
  public:
    explicit Operator(int logins)
        : Logins(logins), m_boxes([this](const TQZMessageBoxRequest& request) {
              Boxes.push_back(request.Text);
              return StandardMessageBox(request);
          }) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start();
    }
    int Logins;
    std::vector<std::string> Boxes;
    // What the operator enters in the export dialog before OK (nil: leaves it to someone else).
    std::function<void(TQZExportVideoForm*)> ExportDialogHand;

  private:
    void Tick() {
        if (m_acting) return;
        m_acting = true;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* login = qobject_cast<TQZSiteConnectionLoginDialog*>(modal); login && login->isVisible()) {
            if (Logins != 0) {
                --Logins;
                login->PasswordEdit->setText(kQZTestServerDefaultPassword);
                QTest::mouseClick(login->OKButton, Qt::LeftButton);
            } else {
                login->reject();
            }
        } else if (auto* exportDialog = qobject_cast<TQZExportVideoForm*>(modal);
                   exportDialog && exportDialog->isVisible() && ExportDialogHand) {
            ExportDialogHand(exportDialog);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal);
                   box && box->isVisible() && TQZServerWaitLoop::Depth() == 0 && box->escapeButton()) {
            box->escapeButton()->click();
        }
        m_acting = false;
    }

    TQZScopedMessageBoxProc m_boxes;
    QTimer m_timer;
    bool m_acting = false;
};

// One journey: Hold keeps its calls unanswered (on) or answers them again, the late ones too (off); Prepare
// brings the program to where the step starts from; Start takes the journey's step that waits; Reached
// tells, once the server answers, that the step reached its end (the client is usable). Said: the boxes the
// journey shows after the Cancel, in order. Logins: how many logins the operator types while the calls are
// held (a connect's).
struct TJourneyRow {
    std::string Name;
    std::function<void(bool on)> Hold;
    std::function<void()> Prepare; // before the calls are held
    std::function<void()> Start;
    std::function<bool()> Reached;
    std::vector<std::string> Said;
    int Logins = 0;
};

void HoldPlayback(const std::string& command, bool on) {
    g_program->Recordings->SetHoldAnswers(command, on);
}

// Component calls of these procedures kept unanswered by every server of the site (on), or answered again
// with the kept ones answered late (off).
void HoldProcedures(const std::set<std::string>& procedures, bool on) {
    TQZTestSite& site = g_program->Site->Site();
    for (int32_t i = 0; i < site.ServerCount(); ++i) {
        site.Server(i).SetDropProcedures(on ? procedures : std::set<std::string>{});
        if (!on) site.Server(i).AnswerDroppedCalls();
    }
}

bool Connected() {
    TMainForm* form = g_program->Form;
    return form->ConnectionManager && form->ConnectionManager->IsConnected();
}

// The program connected to the test site and in Live (a row that disconnected may have run before).
void ConnectedInLive() {
    TMainForm* form = g_program->Form;
    if (!Connected()) {
        Operator login(-1);
        form->ConnectAction->trigger();
        ASSERT_TRUE(qztest::WaitServing(Connected));
    }
    form->SetMode(mmLive, false);
    ASSERT_TRUE(qztest::WaitServing([&] { return form->Mode == mmLive; }));
}

// Playback on the page of its own (F2), settled: the entry into playback has located every sub-device it
// opened and nothing is out, the playback stopped, then located at a time inside the recordings.
void StoppedInPlayback() {
    ConnectedInLive();
    if (::testing::Test::HasFatalFailure()) return;
    TMainForm* form = g_program->Form;
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    form->PlaybackButtonAction->trigger();
    ASSERT_TRUE(qztest::WaitServing([&] {
        return form->Mode == mmPlayback && TimeLine()->isVisible() && manager->SubDeviceCount() > 0 &&
               manager->IsSubDeviceReady(TestCameraID(1)) && manager->PendingHelperResults() == 0;
    }));
    if (manager->GetState() != psStopped) TimeLine()->SetStopState(true);
    ASSERT_TRUE(qztest::WaitServing([&] { return manager->GetState() == psStopped; }));
    const TUTCTime at = g_program->RecordedUpTo - 40 * 60 * 1000;
    manager->GotoTime(true, true, at);
    // The entry's own update of the time line may come after this locate, on a program that has just
    // started: the manager is there but the time line shows the entry's time. The locate is then asked
    // for again, now and then, until both show it with nothing out.
    int looks = 0;
    ASSERT_TRUE(qztest::WaitServing([&] {
        const bool managerThere =
            manager->GetTime() / 1000 == at / 1000 && manager->PendingHelperResults() == 0;
        if (managerThere && TimeLine()->GetCurrentTime() / 1000 == at / 1000) return true;
        if (++looks % 50 == 0) manager->GotoTime(true, true, at);
        return false;
    })) << "the time line stands "
        << (TimeLine()->GetCurrentTime() - at) << " ms from the locate, the manager "
        << (manager->GetTime() - at) << " ms";
}

// The export of the time line's first channel: four seconds inside the recordings into a file of the test's
// own, as the operator enters them in the export dialog (the operator's hand while the journey runs).
std::filesystem::path ExportFile() {
    return g_program->Home / "exports" / "journey.avi";
}

void ClickTimeLine(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    TQZTimeLine* timeLine = TimeLine();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(
            type, QPointF(at), timeLine->mapToGlobal(QPointF(at)), Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton), modifiers);
        QApplication::sendEvent(timeLine, &event);
    }
}

Operator* g_operator = nullptr; // the operator at the keyboard while a journey runs

void StartExport() {
    std::filesystem::create_directories(ExportFile().parent_path());
    std::filesystem::remove(ExportFile());
    const TUTCTime begin = ClientPlaybackManager()->GetTime() / 1000 * 1000 + 1000;
    if (g_operator)
        g_operator->ExportDialogHand = [begin](TQZExportVideoForm* dialog) {
            dialog->SetInterval(begin, begin + 4000);
            dialog->OutputFileEdit->setText(QString::fromStdString(ExportFile().string()));
            dialog->OkButton->click();
        };
    // As the operator's clicks: Export, then two rows of the first channel, from the event loop.
    QMetaObject::invokeMethod(
        g_program->Form,
        [] {
            TQZTimeLine* timeLine = TimeLine();
            const TQZTimeLineRect area = timeLine->ChannelArea();
            const int middle = (area.Top + area.Bottom) / 2;
            const QPoint column(area.Left + 10, middle);
            ClickTimeLine(column);
            timeLine->ExportButtonClick();
            ClickTimeLine(column);
            ClickTimeLine(QPoint(column.x(), middle + 20));
        },
        Qt::QueuedConnection);
}

// The Alarm Events page with its Alarms tab on the test site, every detector ticked, the last six hours
// asked for; the site's event query sessions answer each query with one event inside the interval.
TQZEventViewFrame* g_events = nullptr;
TQZAlarmQueryFrame* g_alarmPage = nullptr;
IQZEventQueryPtr g_alarmResultBefore;

void AlarmEventsReady() {
    ConnectedInLive();
    if (::testing::Test::HasFatalFailure()) return;
    TMainForm* form = g_program->Form;
    TQZTestEventQuery& queries = g_program->Site->EventQuery();
    if (!queries.Feeder())
        queries.SetFeeder([](const IQZDataPtr& request, bool firstServer) {
            TQZTestEventsDatagram answer;
            answer.Completed = true;
            const IQZDataPtr query = request->GetQZData("QueryData");
            if (!firstServer || !query) return std::vector<TQZTestEventsDatagram>{answer};
            const TUTCTime start = query->GetAsUTCTime("StartTime");
            const TUTCTime end = query->GetAsUTCTime("EndTime");
            TQZTestEventRecord record;
            record.SiteID = g_program->Site->Site().SiteID();
            record.DetectorID = query->GetGUIDOrNull("DetectorID");
            record.DetectorName = "Hall motion";
            record.EventTime = start + (end - start) / 2;
            answer.Events.push_back(record.Build());
            answer.RecentTime = record.EventTime;
            return std::vector<TQZTestEventsDatagram>{answer};
        });
    form->AlarmEventsAction->trigger();
    ASSERT_TRUE(qztest::WaitServing(
        [&] { return (g_events = form->findChild<TQZEventViewFrame*>()) && g_events->isVisible(); }));
    g_alarmPage = nullptr;
    for (size_t i = 0; i < g_events->Pages.size() && !g_alarmPage; ++i)
        if ((g_alarmPage = qobject_cast<TQZAlarmQueryFrame*>(g_events->Pages[i])))
            g_events->ControlPages->setCurrentIndex(int(i));
    ASSERT_TRUE(g_alarmPage) << "the Alarms tab";
    g_events->RefreshSitesAction->trigger();
    ASSERT_TRUE(qztest::WaitServing(
        [] { return g_events->SitesVST->currentItem() != nullptr && !g_alarmPage->DetectorNodes.empty(); }));
    for (PVirtualNode node : g_alarmPage->DetectorNodes)
        g_alarmPage->AlarmDetectorsVST->DoUserCheck(node, csCheckedNormal);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime from = now.addSecs(-6 * 3600);
    g_events->StartDatePicker->setDate(from.date());
    g_events->StartTimePicker->setTime(QTime(from.time().hour(), 0));
    g_events->EndDatePicker->setDate(now.date());
    g_events->EndTimePicker->setTime(QTime(now.time().hour(), 0));
    ASSERT_TRUE(qztest::WaitServing([] { return g_events->StartQueryAction->isEnabled(); }));
    g_alarmResultBefore = g_alarmPage->GetQueryResult();
}

// The program connected, in Live, with the test site's map loaded.
TQZMapPtr SiteMap() {
    const TQZClientMapManagerPtr maps = ClientMapManager();
    return maps ? maps->FindMap(kQZTestSiteMapID) : nullptr;
}

void ConnectedWithMap() {
    ConnectedInLive();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(qztest::WaitServing([] { return SiteMap() != nullptr; })) << "the site's map";
}

// The program disconnected from a connected state, as the operator leaves it (Disconnect, Yes).
void Disconnected() {
    ConnectedInLive();
    if (::testing::Test::HasFatalFailure()) return;
    MessageBoxScript sure;
    sure.Answers.push_back(mrYes);
    g_program->Form->DisconnectAction->trigger();
    ASSERT_TRUE(qztest::WaitServing([] { return !Connected(); }));
}

// The connect, as the operator's click: it runs from the event loop.
void StartConnect() {
    QMetaObject::invokeMethod(
        g_program->Form, [] { g_program->Form->ConnectAction->trigger(); }, Qt::QueuedConnection);
}

std::vector<TJourneyRow> Journeys() {
    static TUTCTime played = 0;
    static TUTCTime stepFrom = 0;
    static int mapStep = 0; // the map row's step: 0 running, 1 done, -1 failed
    return {
        {"playback start (OpenPlayback)",
         [](bool on) { HoldPlayback("OpenPlayback", on); },
         [] {
             // From Live: entering playback opens the sessions.
             ConnectedInLive();
         },
         [] {
             g_program->Form->PlaybackButtonAction->trigger();
             const TUTCTime at = g_program->RecordedUpTo - 40 * 60 * 1000;
             ClientPlaybackManager()->GotoTime(true, true, at);
             TimeLine()->SetPlayState(false, true);
         },
         [] {
             const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
             if (manager->GetState() != psForward) {
                 played = 0;
                 TimeLine()->SetPlayState(false, true);
                 return false;
             }
             if (!played) played = manager->GetTime();
             return manager->GetTime() > played + 2000;
         },
         {}},
        {"frame step (StepForward)",
         [](bool on) { HoldPlayback("StepForward", on); },
         [] {
             StoppedInPlayback();
             stepFrom = ClientPlaybackManager()->GetTime();
         },
         [] { ClientPlaybackManager()->StepForward(); },
         [] {
             const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
             return manager->GetState() == psStopped && manager->GetTime() > stepFrom;
         },
         {}},
        {"frame step back (StepBackward)",
         [](bool on) { HoldPlayback("StepBackward", on); },
         [] {
             StoppedInPlayback();
             stepFrom = ClientPlaybackManager()->GetTime();
         },
         [] { ClientPlaybackManager()->StepBackward(); },
         [] {
             const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
             return manager->GetState() == psStopped && manager->GetTime() < stepFrom;
         },
         {}},
        // The export runs a playback of its own, which opens its sessions.
        {"export (OpenPlayback)",
         [](bool on) { HoldPlayback("OpenPlayback", on); },
         [] { StoppedInPlayback(); },
         [] { StartExport(); },
         [] {
             return std::filesystem::exists(ExportFile()) && !TimeLine()->ExportControl() &&
                    !QApplication::activeModalWidget();
         },
         {}},
        // The connect's site notices load the site's lists; those that reach windows are queued and run
        // while the box that says the connect was cancelled is up.
        {"connect (GetCameraList)",
         [](bool on) { HoldProcedures({"GetCameraList"}, on); },
         [] { Disconnected(); },
         [] { StartConnect(); },
         [] {
             const TQZClientCameraMgrPtr registry = ClientCameraMgr();
             return Connected() && !g_program->Form->ConnectAction->isEnabled() && registry &&
                    registry->GetCamera(TestCameraID(1)) != nullptr;
         },
         {"Connecting cancelled by user."},
         1},
        // Right after the login the maps are loaded; a Cancel there cancels the connect as a whole.
        {"connect (GetMaps)",
         [](bool on) { HoldProcedures({"GetMaps"}, on); },
         [] { Disconnected(); },
         [] { StartConnect(); },
         [] { return Connected() && !g_program->Form->ConnectAction->isEnabled() && SiteMap() != nullptr; },
         {"Connecting cancelled by user."},
         1},
        // A node moved on the map is saved at the drag's end ("UpdateNode"); cancelled, the move is not
        // saved and nothing more is asked.
        {"map node moved and saved (UpdateNode)",
         [](bool on) { HoldProcedures({"UpdateNode"}, on); },
         [] {
             ConnectedWithMap();
             mapStep = 0;
         },
         [] {
             QMetaObject::invokeMethod(
                 g_program->Form,
                 [] {
                     const TQZMapPtr map = SiteMap();
                     const TQZMapNodePtr node =
                         map ? map->GetRoot()->FindMapNode(TestSiteMapNodeID(7)) : nullptr;
                     if (!node) {
                         mapStep = -1;
                         return;
                     }
                     node->SetPosition(node->GetPosition() + D3DXVECTOR3(0.5f, 0, 0));
                     mapStep = map->UpdateNode(node) ? 1 : -1;
                 },
                 Qt::QueuedConnection);
         },
         [] { return mapStep == 1; },
         {}},
        // A map's picture fetched from the server's store ("GetItemFromStore") while the operator waits.
        {"map picture fetched (GetItemFromStore)",
         [](bool on) { HoldProcedures({"GetItemFromStore"}, on); },
         [] {
             ConnectedWithMap();
             mapStep = 0;
         },
         [] {
             QMetaObject::invokeMethod(
                 g_program->Form,
                 [] {
                     IQZMapStoreItemPtr item;
                     const TQZClientMapManagerPtr maps = ClientMapManager();
                     mapStep = maps &&
                                       maps->GetItemsFromStore(kQZTestSiteMapID, TestSiteLevelPlanID(1), item,
                                                               stImage) &&
                                       item
                                   ? 1
                                   : -1;
                 },
                 Qt::QueuedConnection);
         },
         [] { return mapStep == 1; },
         {}},
        // A query opens a session per detector and server; each opening is a wait, and a Cancel ends the
        // query with no further opening tried.
        {"Alarm Events tabs (EventQueryManager session)",
         [](bool on) { g_program->Site->EventQuery().SetHoldSessions(on); },
         [] { AlarmEventsReady(); },
         [] {
             // As the operator's click: the query starts from the event loop.
             QMetaObject::invokeMethod(
                 g_program->Form, [] { g_events->StartQueryAction->trigger(); }, Qt::QueuedConnection);
         },
         [] {
             const IQZEventQueryPtr result = g_alarmPage->GetQueryResult();
             return result && result != g_alarmResultBefore && g_events->StartQueryAction->isEnabled() &&
                    g_alarmPage->AlarmEventsVST->Model()->EventCount() > 0;
         },
         {"User cancelled."}},
    };
}

// A wait of the journey: what it waited for and whether it really waited again after the operator's Cancel.
struct TWaits {
    std::string Awaited;
    int AfterCancel = 0;
};

class ServerWaitProgramJourneyTest : public ::testing::TestWithParam<size_t> {
  protected:
    static void SetUpTestSuite() {
        // The program's other page modules, as its main lists them (client/QZClientModules.cpp): the Alarm
        // Events page's tabs among them.
        BeginSuiteProgram(g_program, g_rounds, [](PlaybackProgram& program) {
            return StartPlaybackProgram(program, "wait-journeys", {{kQZTestMotionDetectorID, "Hall motion"}},
                                        [](TQZModuleRegistry& m) {
                                            m.Add(CreateAlarmsModule());
                                            m.Add(CreateSysConfigModule());
                                            m.Add(CreateSearchModule());
                                            m.Add(CreateMapsModule());
                                            m.Add(CreateSearchMapsModule());
                                        });
        });
    }
    static void TearDownTestSuite() { EndSuiteProgram(g_program, g_rounds); }
    void SetUp() override {
        if (!g_program) GTEST_SKIP() << "no X server for the renderer";
        ASSERT_EQ(g_program->StartError, "");
    }
};

TEST_P(ServerWaitProgramJourneyTest, TheWaitPaintsCancelEndsItAndTheJourneyRunsOnceTheServerAnswers) {
    const TJourneyRow row = Journeys()[GetParam()];
    SCOPED_TRACE(row.Name);
    row.Prepare();
    if (HasFatalFailure()) return;
    row.Hold(true);
    bool pressed = false;
    bool guardFired = false;
    std::string status;
    int paints = 0;
    TWaits waits;
    std::vector<std::string> boxes;
    std::set<std::string> awaited;
    double longestGap = 0;
    TQZTestSite& site = g_program->Site->Site();
    for (int32_t i = 0; i < site.ServerCount(); ++i)
        site.Server(i).TakeHeldCalls();
    {
        serverwaitwatch::UIThreadPulse pulse;
        Operator person(row.Logins);
        g_operator = &person;
        serverwaitprobe::ServerWaitProbe probe;
        const TQZScopedServerWaiter counting([&](const TQZServerWait& wait) {
            const bool afterCancel = probe.Pressed;
            awaited.insert(wait.What);
            waits.Awaited += (afterCancel ? " after Cancel " : " ") + wait.What;
            const int ticks = probe.TicksDuringWait;
            const TQZServerWaitState state = TQZServerWaitLoop::Run(wait);
            // A call made after Cancel may end at once as cancelled; one that the windows were served
            // meanwhile really waited again.
            if (afterCancel && probe.TicksDuringWait > ticks) ++waits.AfterCancel;
            return state;
        });
        // The hang guard: a wait nobody can end is ended by answering its calls (from a thread of its own,
        // so that it also ends a wait that runs no event loop).
        std::atomic<bool> fired{false};
        serverwaitwatch::HangGuard guard(30000, [&] {
            fired = true;
            row.Hold(false);
        });
        const int64_t cancels = ServerWaitCancelCount();
        row.Start();
        // The step may wait at once or from a queued call: either way the wait ends by the operator's
        // Cancel, and the journey comes to rest (no wait, no box or dialog left open).
        // (A wait nobody could end has failed the journey once the guard ended it.)
        EXPECT_TRUE(qztest::WaitServing([&] {
            return (ServerWaitCancelCount() > cancels || fired) && TQZServerWaitLoop::Depth() == 0 &&
                   !QApplication::activeModalWidget() && !WorkingForm();
        })) << "no wait was cancelled";
        guardFired = fired;
        pressed = probe.Pressed;
        status = probe.Status;
        paints = probe.PaintsDuringWait();
        boxes = person.Boxes;
        g_operator = nullptr;
        longestGap = pulse.LongestGapSeconds();
    }
    std::string unseen;
    for (int32_t i = 0; i < site.ServerCount(); ++i)
        for (const std::string& held : site.Server(i).TakeHeldCalls())
            if (!awaited.count(held)) unseen += " " + held;
    SCOPED_TRACE("awaited:" + waits.Awaited);
    SCOPED_TRACE("the wait said: " + status);
    std::string said;
    for (const std::string& box : boxes)
        said += " [" + box + "]";
    SCOPED_TRACE("the boxes said:" + said);
    EXPECT_TRUE(pressed) << "no Cancel offered";
    EXPECT_FALSE(guardFired) << "a wait nobody could end";
    EXPECT_EQ(waits.AfterCancel, 0) << "the journey waited again after Cancel";
    EXPECT_GE(paints, 2) << "the windows did not paint during the wait";
    EXPECT_LE(longestGap, serverwaitwatch::UIThreadPulse::kMaxGapSeconds)
        << "the UI thread stood still for " << longestGap << " s";
    EXPECT_EQ(unseen, "") << "held calls the waiter never awaited";
    EXPECT_EQ(boxes, row.Said) << "what the journey said after the Cancel";
    EXPECT_EQ(WorkingForm(), nullptr);
    // The server answers again (the late answers go nowhere): the same journey reaches its end.
    row.Hold(false);
    {
        Operator person(-1);
        g_operator = &person;
        g_program->Boxes->Boxes.clear();
        row.Prepare();
        if (!HasFatalFailure()) {
            row.Start();
            EXPECT_TRUE(qztest::WaitServing(row.Reached)) << "the client is not usable after the Cancel";
        }
        g_operator = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(Journeys, ServerWaitProgramJourneyTest,
                         ::testing::Range<size_t>(0, Journeys().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             const std::string text = Journeys()[info.param].Name;
                             for (char c : text)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

} // namespace

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "wait-journeys");
}
