// A starved UI thread costs pictures, never memory; a UI thread only briefly late loses none: the client
// starts in this process as its main starts it, against a test site of 16 cameras streaming at 25 frames a
// second; 16 panes show them while the site raises an alarm event every 100 ms. A task on the UI thread first
// blocks it for 200 ms of every second for 20 s (a busy desktop's hiccups): the hand-over to it drops no
// picture. It then blocks it for 1900 ms of every 2000 ms for a minute (as a machine loaded far beyond its
// cores does to it), while the decoders and the stream readers run on. Resident memory stays within a bound,
// the pictures the panes could not take are counted as dropped, and once the UI thread is served again every
// pane shows live pictures and the alarm list holds the events in the order they were raised.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/window/MainFrm.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/display/QZDisplay.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/display/QZDisplayPanel.h"
#include "shell/events/QZMainFormCommon.h"
#include "shell/window/QZMainFrm.h"
#include "shell/display/QZShellDisplayManager.h"
#include "testserver/QZTestAlarmEvents.h"
#include "testserver/QZTestClientConfig.h"
#include "testserver/QZTestClientSite.h"
#include "tests/QZTestOutput.h"
#include "tests/shell/ProgramFixture.h"
#include "tests/shell/TestClientServices.h"
#include "tests/support/QZPeakSampler.h"
#include "tests/support/QZTestWait.h"
#include "tests/uikit/MessageBoxScript.h"

namespace {

constexpr int32_t kCameras = 16;
// How long the UI thread is late by short hiccups, and how: blocked for kHiccupBlockedMs of every
// kHiccupPeriodMs.
constexpr int kHiccupsMs = 20000;
constexpr int kHiccupPeriodMs = 1000;
constexpr int kHiccupBlockedMs = 200;
// How long the UI thread is starved, and how: blocked for kBlockedMs of every kPeriodMs, each block longer
// than a picture may wait for the hand-over.
constexpr int kStarvedMs = 60000;
// By hand, QZ_STARVE_PERIOD_MS and QZ_STARVE_BLOCKED_MS starve it otherwise (a long stall: 20000 and 19900).
int EnvMs(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(0, std::atoi(text)) : fallback;
}
const int kPeriodMs = std::max(10, EnvMs("QZ_STARVE_PERIOD_MS", 2000));
const int kBlockedMs = std::min(kPeriodMs - 1, EnvMs("QZ_STARVE_BLOCKED_MS", 1900));
constexpr int kEventPeriodMs = 100;
// What resident memory may grow by while the UI thread is starved, over what it held before.
constexpr int64_t kGrowthBound = 256LL * 1024 * 1024;

// 16 cameras of 320 x 240 own-format MJPEG, over the site's servers.
std::vector<TQZTestCamera> SixteenCameras(const std::vector<TGUID>& serverIDs) {
    std::vector<TQZTestCamera> cameras;
    for (int32_t n = 1; n <= kCameras; ++n) {
        TQZTestCamera camera;
        camera.CameraID = TestCameraID(n);
        camera.DeviceID = TestCameraDeviceID(n);
        camera.Name = "Camera " + std::to_string(n);
        camera.Description = "Test camera " + std::to_string(n);
        if (!serverIDs.empty())
            camera.ServerID = camera.RegisteredServerID = serverIDs[size_t(n) % serverIDs.size()];
        camera.Width = 320;
        camera.Height = 240;
        camera.Codec = "MJPEG";
        cameras.push_back(camera);
    }
    return cameras;
}

struct StarvedProgram : TestProgram {
    std::unique_ptr<TQZTestAlarmEvents> Events;
    IQZClientServices Services;

    std::string Start();
    void End() {
        Events.reset();
        EndTestProgram(*this, Services);
    }
};
StarvedProgram* g_program = nullptr;

TQZShellDisplayManager* Displays() {
    return dynamic_cast<TQZShellDisplayManager*>(g_program->Form->DisplayManager.get());
}

TQZDisplay* Primary() {
    return Displays() ? Displays()->GetDisplay(0) : nullptr;
}

TQZVirtualStringTree& AlarmList() {
    return *g_program->Form->findChild<TQZMainFrame*>()->MonitoringAlarmEventsBoxVST;
}

// The number of events the list has taken so far.
int32_t NextEventNumberOf() {
    return g_program->Form->findChild<TQZMainFrame*>()->NextEventNumber;
}

std::string StarvedProgram::Start() {
    BeginTestProgram(*this, "starved-ui");
    TQZTestClientSiteContent content;
    content.BuildCameras = SixteenCameras;
    Site = std::make_unique<TQZTestClientSite>(TQZTestSiteOptions{}, content);
    Site->Start();
    std::vector<TQZTestStreams*> streams;
    for (int32_t i = 0; i < Site->Site().ServerCount(); ++i)
        streams.push_back(&Site->Streams(i));
    Events = std::make_unique<TQZTestAlarmEvents>(Site->EventMonitoring(), streams);
    const std::string error = StartTestProgram(*this, Services);
    if (!error.empty()) return error;
    if (!qztest::WaitServing([&] { return !Events->StartedStreams().empty(); }))
        return "the client started no event stream";
    return {};
}

class StarvedUIThread : public ProgramSuiteTest<StarvedProgram, &g_program> {};

// The pane shows a picture of its camera taken after time.
bool ShowsPictureAfter(int32_t paneIndex, TUTCTime time) {
    TQZDisplayPanel* pane = Primary()->PaneByIndex(paneIndex);
    return pane && pane->CameraItem && pane->CameraItem->State == cisImage &&
           pane->CameraItem->ImageTime > time;
}

int32_t PanesShowingPicturesAfter(TUTCTime time) {
    int32_t count = 0;
    for (int32_t i = 0; i < kCameras; ++i)
        count += ShowsPictureAfter(i, time) ? 1 : 0;
    return count;
}

TEST_F(StarvedUIThread, CostsPicturesNeverMemoryAndRecovers) {
    const TGUID site = g_program->Site->Site().SiteID();
    Primary()->SetDisplayLayout(*CreateGridLayout(4), true);
    ASSERT_TRUE(qztest::WaitServing([] { return !Primary()->IsLayoutPending(); }));
    ASSERT_EQ(Primary()->GetPaneCount(), kCameras);
    for (int32_t i = 0; i < kCameras; ++i)
        Primary()->AssignCamera(i, TestCameraID(i + 1), site);
    const TUTCTime assigned = GetUTCNow();
    TQZDisplayManager& manager = Displays()->Manager();
    // The pictures handed to the panes measure the progress: the bound only ends a wait in which none came.
    const auto handedOver = [&] { return int64_t(manager.GetShownImageCount()); };
    ASSERT_TRUE(qztest::WaitServingProgressing(
        [&] { return PanesShowingPicturesAfter(assigned) == kCameras; }, handedOver, 120000))
        << PanesShowingPicturesAfter(assigned) << " panes show video";

    // Blocks the UI thread for blockedMs of every periodMs, for durationMs; the UI thread serves its events
    // in between. stop ends it early when it answers true.
    const auto blockUIThread = [](int periodMs, int blockedMs, int durationMs,
                                  const std::function<bool()>& stop) {
        QTimer blocker;
        QObject::connect(&blocker, &QTimer::timeout,
                         [blockedMs] { std::this_thread::sleep_for(std::chrono::milliseconds(blockedMs)); });
        blocker.start(periodMs - blockedMs);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
        while (std::chrono::steady_clock::now() < until && !stop())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        blocker.stop();
    };

    // Hiccups: a picture waits about a block, far less than the hand-over keeps it, and the UI thread catches
    // up in between, so none is dropped there. That holds while the UI thread keeps up: a machine loaded
    // beyond its cores may keep it from running for longer than a picture may wait, whatever the client does,
    // so a probe on it measures its longest gap between two turns of its event loop, and the check needs it
    // within kKeptUpGapMs (a picture then waits at most two gaps).
    constexpr int kKeptUpGapMs = 500;
    const uint64_t hiccupDroppedBytesBefore = manager.GetHandOverDroppedBytes();
    const uint64_t hiccupAllDroppedBefore = Displays()->GetDroppedPictureCount();
    const uint64_t hiccupShownBefore = manager.GetShownImageCount();
    QTimer probe;
    auto lastTurn = std::chrono::steady_clock::now();
    int64_t longestGapMs = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        longestGapMs = std::max<int64_t>(
            longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTurn).count());
        lastTurn = now;
    });
    probe.start(10);
    blockUIThread(kHiccupPeriodMs, kHiccupBlockedMs, kHiccupsMs, [] { return false; });
    probe.stop();
    const uint64_t hiccupDroppedKB = (manager.GetHandOverDroppedBytes() - hiccupDroppedBytesBefore) >> 10;
    std::fprintf(
        stderr,
        "late by hiccups %d s (%d ms of every %d): %llu pictures shown, %llu KB dropped by the "
        "hand-over, %llu pictures dropped in all (the status bar's count); the UI thread's longest gap "
        "%lld ms\n",
        kHiccupsMs / 1000, kHiccupBlockedMs, kHiccupPeriodMs,
        (unsigned long long)(manager.GetShownImageCount() - hiccupShownBefore),
        (unsigned long long)hiccupDroppedKB,
        (unsigned long long)(Displays()->GetDroppedPictureCount() - hiccupAllDroppedBefore),
        (long long)longestGapMs);
    if (longestGapMs <= kKeptUpGapMs)
        EXPECT_EQ(hiccupDroppedKB, 0u)
            << "a UI thread late by 200 ms at a time lost pictures in the hand-over";
    else
        std::fprintf(stderr,
                     "the machine kept the UI thread from its turns: the hand-over's drops not checked\n");
    EXPECT_GT(manager.GetShownImageCount(), hiccupShownBefore);

    // Memory is sampled off the UI thread, which is blocked most of the time.
    const int64_t before = qztest::ResidentBytes();
    // Resident memory and the hand-over list (pictures, bytes) at their highest.
    qztest::PeakSampler peaks(std::chrono::milliseconds(50),
                              {{&qztest::ResidentBytes, before},
                               {[&] { return int64_t(manager.GetFinishedImageCount()); }},
                               {[&] { return manager.GetFinishedImageBytes(); }}});
    const auto peak = [&] { return peaks.Peak(0); };

    // An event every 100 ms, alarms and signals by turns, of the shown cameras, each with a time of its own
    // (later than the one before), so the list's order can be read back.
    std::atomic<bool> raising{true};
    std::mutex raisedLock;
    std::vector<TUTCTime> raised;
    std::thread raiser([&] {
        int32_t n = 0;
        TUTCTime last = 0;
        while (raising.load()) {
            TUTCTime time = std::max(GetUTCNow(), last + 1);
            TQZTestEventRecord record =
                TQZTestAlarmEvents::CameraEvent(site, n % kCameras + 1, n % 2 == 0, false, time);
            if (g_program->Events->Raise(record) > 0) {
                std::lock_guard guard(raisedLock);
                raised.push_back(time);
                last = time;
                ++n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kEventPeriodMs));
        }
    });

    const uint64_t droppedBefore = manager.GetDroppedImageCount();
    const uint64_t droppedBytesBefore = manager.GetHandOverDroppedBytes();
    const uint64_t shownBefore = manager.GetShownImageCount();
    // A client that grows without bound is stopped early, before the machine runs out of memory.
    blockUIThread(kPeriodMs, kBlockedMs, kStarvedMs, [&] { return peak() > before + 8 * kGrowthBound; });
    raising.store(false);
    raiser.join();
    const TUTCTime starvationEnd = GetUTCNow();
    const uint64_t dropped = manager.GetDroppedImageCount() - droppedBefore;
    std::fprintf(
        stderr,
        "starved %d s (%d ms of every %d): resident %lld MB before, peak %lld MB; hand-over list at most %d "
        "pictures, %lld KB; %llu pictures shown, %llu dropped (%llu MB of them by the hand-over list)\n",
        kStarvedMs / 1000, kBlockedMs, kPeriodMs, (long long)(before >> 20), (long long)(peak() >> 20),
        int32_t(peaks.Peak(1)), (long long)(peaks.Peak(2) >> 10),
        (unsigned long long)(manager.GetShownImageCount() - shownBefore), (unsigned long long)dropped,
        (unsigned long long)((manager.GetHandOverDroppedBytes() - droppedBytesBefore) >> 20));
    EXPECT_LE(peak(), before + kGrowthBound) << "resident memory grew while the UI thread was starved";
    EXPECT_LE(peaks.Peak(1), kCameras * kQZFinishedImageCameraLimit);
    EXPECT_LE(peaks.Peak(2), kQZFinishedImageByteLimit);
    EXPECT_GT(dropped, 0u) << "a UI thread blocked longer than a picture may wait took every picture";
    EXPECT_EQ(manager.GetDroppedAlarmEventCount(), 0u);
    // The window tells the operator: its status bar counts the pictures dropped over the last seconds (the
    // stream readers' and the display manager's).
    EXPECT_GE(Displays()->GetDroppedPictureCount(), manager.GetDroppedImageCount());
    g_program->Form->RefreshStatusBar();
    const QLabel* droppedPanel = g_program->Form->DroppedPicturesPanel;
    EXPECT_FALSE(droppedPanel->isHidden());
    EXPECT_TRUE(droppedPanel->text().startsWith("Dropped pictures: ")) << droppedPanel->text().toStdString();
    g_program->Form->grab().save(QString::fromStdString(TestOutputPath("starved-ui-status.png")));

    // Served again: every pane shows a picture taken after the starvation within a few seconds (the bound
    // only ends a hang).
    const auto recoveryStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(qztest::WaitServingProgressing(
        [&] { return PanesShowingPicturesAfter(starvationEnd) == kCameras; }, handedOver, 60000))
        << PanesShowingPicturesAfter(starvationEnd) << " panes show live video";
    std::fprintf(stderr, "every pane live again after %lld ms\n",
                 (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - recoveryStart)
                     .count());

    // The list holds every event raised, newest on top, as far as its 500 rows reach; the wait's progress is
    // the rows the UI thread added.
    const size_t expected = std::min(raised.size(), size_t(kMonitoringListLimit));
    EXPECT_GT(raised.size(), size_t(kStarvedMs / kEventPeriodMs / 2)) << "the site raised too few events";
    EXPECT_TRUE(qztest::WaitServingProgressing(
        [&] {
            const auto& rows = AlarmList().RootNode()->Children;
            return rows.size() == expected && !rows.empty() &&
                   GetEventVSTItem(rows.front().get())->Event->GetEventTime() == raised.back();
        },
        [] { return int64_t(NextEventNumberOf()); }, 60000));
    std::vector<TUTCTime> listed;
    for (const auto& row : AlarmList().RootNode()->Children)
        listed.push_back(GetEventVSTItem(row.get())->Event->GetEventTime());
    const std::vector<TUTCTime> newest(raised.rbegin(), raised.rbegin() + std::ptrdiff_t(expected));
    EXPECT_EQ(listed, newest) << "the list lost events or changed their order";
    peaks.Stop();
    Primary()->Paint();
    g_program->Form->grab().save(QString::fromStdString(TestOutputPath("starved-ui-after.png")));
}

} // namespace

int main(int argc, char** argv) {
    return RunProgramTests(argc, argv, "starved-ui");
}
