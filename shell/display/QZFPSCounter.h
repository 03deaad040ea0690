#pragma once
// The frame-rate counter of the panes' camera items (and of the automatic zoom): a sliding two-second rate
// meter that answers 0 until it has measured.
#include <memory>

#include "foundation/QZSpeedMeter.h"

class TQZFPSCounter {
  public:
    // tickCount: the meter's clock (nullptr = GetTickCount).
    explicit TQZFPSCounter(TTickCountSource tickCount = nullptr);
    // One frame.
    void Tick();
    // 0 while not measured, else the last rate.
    double GetFPS() const { return m_measured ? m_rate : 0; }
    // Starts measuring anew.
    void Reset();

  private:
    TTickCountSource m_tickCount;
    std::unique_ptr<TQZSpeedMeter> m_meter;
    double m_rate = 0;
    bool m_measured = false;
};
