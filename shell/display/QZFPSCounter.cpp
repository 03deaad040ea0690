/*
 * Feeds each frame as one sample into a two-second rate meter and keeps the latest rate; a reset
 * replaces the meter.
 */
#include "shell/display/QZFPSCounter.h"

namespace {
constexpr int kWindowMs = 2000;
}

TQZFPSCounter::TQZFPSCounter(TTickCountSource tickCount)
    : m_tickCount(tickCount), m_meter(std::make_unique<TQZSpeedMeter>(kWindowMs, tickCount)) {}

void TQZFPSCounter::Tick() {
    m_rate = m_meter->AddSample(1);
    m_measured = true;
}

void TQZFPSCounter::Reset() {
    m_meter = std::make_unique<TQZSpeedMeter>(kWindowMs, m_tickCount);
    m_rate = 0;
    m_measured = false;
}
