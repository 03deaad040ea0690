// Tours of views on a timer the test drives: the order and timing of the views shown, starting, pausing
// and resuming, the stored form, zero and huge waiting times, and tours replaced under a running tour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/views/QZDisplayViewTourMgr.h"
#include "tests/shell/TourTimerDouble.h"

namespace QZDisplayViewTourMgr_test {
namespace {

TGUID View(uint32_t n) {
    return TGUID{n, 0x70D2, 0x1111, {9, 8, 7, 6, 5, 4, 3, 2}};
}
const TGUID kA = View(0xA), kB = View(0xB), kC = View(0xC);

class TourTest : public ::testing::Test {
  protected:
    TQZDisplayViewTourMgr& Make() {
        m_manager = std::make_unique<TQZDisplayViewTourMgr>(
            [this](const TGUID& id) {
                m_shown.push_back({m_clock.Now, id});
            },
            std::make_unique<TManualTourTimer>(m_clock));
        return *m_manager;
    }
    // Tours by name: (view, seconds) lists.
    void SetTours(const std::vector<std::pair<std::string, std::vector<std::pair<TGUID, int32_t>>>>& tours) {
        TQZDisplayTour set;
        for (const auto& [name, presets] : tours)
            set.Add(name)->Presets = presets;
        m_manager->SetTours(set);
    }
    void AdvanceTo(int64_t seconds) { TManualTourTimer::AdvanceTo(m_clock, seconds * 1000); }

    TManualTourTimer::TState m_clock;
    std::vector<std::pair<int64_t, TGUID>> m_shown; // (ms, view)
    std::unique_ptr<TQZDisplayViewTourMgr> m_manager;
};

} // namespace

TEST_F(TourTest, ViewsFollowTheirWaitingTimesEndlessly) {
    TQZDisplayViewTourMgr& tours = Make();
    SetTours({{"Gate", {{kA, 5}, {kB, 10}}}});
    tours.Start(0);
    EXPECT_TRUE(tours.IsRunning());
    AdvanceTo(26);
    const std::vector<std::pair<int64_t, TGUID>> expected{{5000, kA}, {10000, kB}, {20000, kA}, {25000, kB}};
    EXPECT_EQ(expected, m_shown);
}

TEST_F(TourTest, StartPauseResume) {
    TQZDisplayViewTourMgr& tours = Make();
    SetTours({{"One", {{kA, 1}, {kB, 1}, {kC, 1}}}, {"Two", {{kC, 3}}}});
    tours.Start(-1); // idle: nothing
    EXPECT_FALSE(tours.IsRunning());
    EXPECT_EQ(-1, tours.GetCurrentTour());

    tours.Start(0);
    AdvanceTo(2); // A at 1, B at 2
    // Choosing the second tour keeps the first.
    tours.Start(1);
    EXPECT_EQ(0, tours.GetCurrentTour());
    AdvanceTo(3);
    ASSERT_EQ(3u, m_shown.size());
    EXPECT_EQ(kC, m_shown[2].second);

    // Paused, then resumed with -1: the next preset (A again) follows.
    tours.Pause();
    EXPECT_FALSE(tours.IsRunning());
    AdvanceTo(10);
    EXPECT_EQ(3u, m_shown.size());
    tours.Start(-1);
    AdvanceTo(11);
    ASSERT_EQ(4u, m_shown.size());
    EXPECT_EQ(kA, m_shown[3].second);

    // Stop forgets the tour; the next start begins the chosen one at its first preset.
    tours.Stop();
    EXPECT_EQ(-1, tours.GetCurrentTour());
    tours.Start(1);
    EXPECT_EQ(1, tours.GetCurrentTour());
    EXPECT_EQ(0, tours.GetCurrentPreset());
    // A tour index that does not exist starts nothing.
    tours.Stop();
    tours.Start(7);
    EXPECT_EQ(-1, tours.GetCurrentTour());
    EXPECT_FALSE(tours.IsRunning());
}

TEST_F(TourTest, StoredFormAndRestoredPosition) {
    TQZDisplayViewTourMgr& tours = Make();
    SetTours({{"Gate", {{kA, 5}}}, {"Yard", {{kA, 1}, {kB, 2}, {kC, 3}, {kB, 4}, {kA, 6}}}});
    tours.Start(1);
    AdvanceTo(10); // A at 1, B at 2, C at 4, B at 7: the next preset is 4
    IQZDataPtr stored = tours.SaveToQZData();
    EXPECT_EQ(1, stored->GetInteger("CurrentTour", 0));
    EXPECT_EQ(4, stored->GetInteger("CurrentPreset", 0));
    IQZDataPtr preset =
        stored->GetQZData("Tours")->GetQZData("Yard")->GetQZData("Presets")->GetQZDataByIndex(0);
    EXPECT_EQ((std::vector<std::string>{"ViewID", "WaitTime"}), preset->GetNames());

    // Restored with tour 1 at preset 3: nothing runs until a tour is chosen, which then goes on there.
    stored->SetInteger("CurrentPreset", 3);
    m_shown.clear();
    TQZDisplayViewTourMgr& restored = Make();
    restored.LoadFromQZData(stored);
    EXPECT_EQ(2, restored.GetTourCount());
    EXPECT_EQ("Yard", restored.GetTourName(1));
    EXPECT_FALSE(restored.IsRunning());
    AdvanceTo(100);
    EXPECT_TRUE(m_shown.empty());
    restored.Start(0);
    EXPECT_EQ(1, restored.GetCurrentTour());
    AdvanceTo(104); // preset 3 (B, 4 s) first
    ASSERT_EQ(1u, m_shown.size());
    EXPECT_EQ(kB, m_shown[0].second);
}

TEST_F(TourTest, WaitingTimesZeroNegativeAndHuge) {
    TQZDisplayViewTourMgr& tours = Make();
    SetTours({{"Zero", {{kA, 0}, {kB, 5}}},
              {"Negative", {{kA, -3}}},
              {"Huge", {{kA, 0x7FFFFFFF}}},
              {"Empty", {}}});
    // Zero: the tour counts as running, but no timer is armed, so it stays where it is.
    tours.Start(0);
    EXPECT_TRUE(tours.IsRunning());
    EXPECT_EQ(-1, m_clock.Due);
    tours.Stop();
    tours.Start(1);
    EXPECT_TRUE(tours.IsRunning());
    EXPECT_EQ(-1, m_clock.Due);
    tours.Stop();
    // The interval is reckoned in 64 bits and capped at what the timer takes.
    tours.Start(2);
    EXPECT_EQ(kQZTourMaxIntervalMs, m_clock.Interval);
    tours.Stop();
    // Without presets the tour is current but never runs.
    tours.Start(3);
    EXPECT_EQ(3, tours.GetCurrentTour());
    EXPECT_FALSE(tours.IsRunning());
}

TEST_F(TourTest, ReplacedToursLeaveNoDanglingPosition) {
    TQZDisplayViewTourMgr& tours = Make();
    SetTours({{"One", {{kA, 1}}}, {"Two", {{kA, 1}, {kB, 1}, {kC, 1}}}});
    tours.Start(1);
    AdvanceTo(2); // next: preset 2
    // The running tour keeps its place while it still exists; a position past the new end goes back to 0.
    SetTours({{"One", {{kA, 1}}}, {"Two", {{kC, 1}, {kB, 1}}}});
    EXPECT_EQ(1, tours.GetCurrentTour());
    EXPECT_EQ(0, tours.GetCurrentPreset());
    EXPECT_TRUE(tours.IsRunning());
    AdvanceTo(3);
    EXPECT_EQ(kC, m_shown.back().second);
    // A current tour whose index is gone stops.
    SetTours({{"One", {{kA, 1}}}});
    EXPECT_EQ(-1, tours.GetCurrentTour());
    EXPECT_FALSE(tours.IsRunning());
    const size_t shown = m_shown.size();
    AdvanceTo(20);
    EXPECT_EQ(shown, m_shown.size());
}

} // namespace QZDisplayViewTourMgr_test
