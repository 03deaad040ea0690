#pragma once
// A sliding-window rate meter (frame rates and byte rates of live video) and a running average.
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/QZTickCount.h"

class TQZSpeedMeter {
  public:
    // tickCount: the clock of the meter (nullptr = GetTickCount); tests pass their own.
    explicit TQZSpeedMeter(int windowMs, TTickCountSource tickCount = nullptr);

    // Adds a sample and returns the rate per second over the window. The oldest sample only marks the
    // start of the window; its own value is not counted.
    double AddSample(double value);
    double Rate() const;
    int WindowMs() const { return m_windowMs; }

  private:
    struct TSample {
        uint32_t Tick;
        double Value;
    };
    uint32_t Now() const { return m_tickCount ? m_tickCount() : GetTickCount(); }

    int m_windowMs;
    TTickCountSource m_tickCount;
    std::vector<TSample> m_samples;
    double m_rate = 0;
    mutable std::mutex m_lock;
};

struct TQZAverage {
    double Sum = 0;
    double Average = 0;
    int32_t Count = 0;
};

double UpdateAverage(TQZAverage& a, double x);
void ResetAverage(TQZAverage& a);
