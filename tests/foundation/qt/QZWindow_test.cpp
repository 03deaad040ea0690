#include "foundation/qt/QZWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "foundation/QZBaseException.h"
#include "tests/main/QZTestApp.h"

namespace QZWindow_test {
namespace {

// The main thread pumps events and counts its rounds; a parked main thread counts nothing.
class UIThread {
  public:
    template <class F> void RunWhile(F&& worker) {
        auto done = std::async(std::launch::async, [&] {
            worker();
            m_stop = true;
        });
        while (!m_stop) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ++m_rounds;
        }
        done.get();
    }
    int64_t Rounds() const { return m_rounds.load(); }
    // Waits (on the worker) until the main thread has come round again.
    void WaitForRoundAfter(int64_t rounds) const {
        while (m_rounds.load() <= rounds)
            std::this_thread::yield();
    }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_rounds{0};
};

TEST(TVCLSynchronizer, AcquireAndReleaseDoNothingOnTheUIThread) {
    TVCLSynchronizer synchronizer(50, 50);
    synchronizer.Acquire(); // would raise after 50 ms if it waited for the event loop
    synchronizer.Release();
    synchronizer.Acquire();
}

TEST(TVCLSynchronizer, UIThreadStaysParkedUntilRelease) {
    TVCLSynchronizer synchronizer; // the real time-outs: nothing here depends on them
    UIThread ui;
    int64_t atAcquire = -1, beforeRelease = -2;
    ui.RunWhile([&] {
        for (int round = 0; round < 3; ++round) {
            synchronizer.Acquire();
            atAcquire = ui.Rounds();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            beforeRelease = ui.Rounds();
            synchronizer.Release();
            ui.WaitForRoundAfter(beforeRelease);
            if (atAcquire != beforeRelease) return;
        }
    });
    EXPECT_EQ(atAcquire, beforeRelease);
}

TEST(TVCLSynchronizer, TwoWorkersParkTheUIThreadInTurn) {
    TVCLSynchronizer synchronizer;
    UIThread ui;
    std::atomic<int> inside{0}, overlaps{0};
    ui.RunWhile([&] {
        auto worker = [&] {
            for (int i = 0; i < 5; ++i) {
                synchronizer.Acquire();
                if (++inside > 1) ++overlaps;
                --inside;
                synchronizer.Release();
            }
        };
        std::thread a(worker), b(worker);
        a.join();
        b.join();
    });
    // A second worker's Acquire returns only once the first one's park has ended.
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(TVCLSynchronizer, ParkEndsByItselfAndAnEarlyReleaseIsRemembered) {
    TVCLSynchronizer shortPark(TVCLSynchronizer::kEnterTimeoutMs, 100);
    UIThread ui;
    ui.RunWhile([&] {
        shortPark.Acquire(); // never released: the main thread goes on after its park time-out
        ui.WaitForRoundAfter(ui.Rounds());
    });

    // A Release without a park leaves the event signalled: the next park ends at once, even with a park
    // time-out far longer than this test.
    TVCLSynchronizer longPark(TVCLSynchronizer::kEnterTimeoutMs, 3600000);
    UIThread ui2;
    ui2.RunWhile([&] {
        longPark.Release();
        longPark.Acquire();
        ui2.WaitForRoundAfter(ui2.Rounds());
    });
}

TEST(TVCLSynchronizer, AcquireRaisesWhenTheUIThreadDoesNotPump) {
    // A park time-out of an hour: a main thread that parked for the late request would hang the test.
    TVCLSynchronizer synchronizer(50, 3600000);
    auto worker = std::async(std::launch::async, [&]() -> std::string {
        try {
            synchronizer.Acquire();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "<nothing raised>";
    });
    EXPECT_EQ(worker.get(), "TVCLSynchronizer.Enter: Cannot enter critical section");
    // The late request finds the worker gone and does not park the main thread.
    QCoreApplication::processEvents();
}

TEST(TVCLSynchronizer, ProcessWideInstanceJoinsTheStartupOrder) {
    InitVCLSynchronizer();
    ASSERT_NE(VCLSynchronizer(), nullptr);
    DoneVCLSynchronizer();
    EXPECT_EQ(VCLSynchronizer(), nullptr);
}

} // namespace

QZ_TEST_APPLICATION(QCoreApplication, qz::test::kCoreTestApp)

} // namespace QZWindow_test
