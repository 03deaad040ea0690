#pragma once
// The fixture of the detector kinds' tests: the kinds registered afresh, every drawing function of the video
// card allowed, and the tick count read from the test's own clock (1000 at the start).
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "analytics/QZMotionInfos.h"
#include "foundation/QZTickCount.h"
#include "tests/support/QZTestInstalls.h"
#include "video/QZVideoCardValidation.h"

inline uint32_t g_detectorTestTick = 1000;
inline uint32_t DetectorTestTick() {
    return g_detectorTestTick;
}

class DetectorKindsTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        DoneMotionInfoClassLists();
        m_installs.Add(InstallDetectorKinds());
        m_installs.Keep(DirectXFunctions);
        DirectXFunctions = AllDirectXFunctions;
        g_detectorTestTick = 1000;
        m_scopedTickCountSource.emplace(DetectorTestTick);
    }
    void TearDown() override { DoneMotionInfoClassLists(); }
    TQZTestInstalls m_installs;
};
