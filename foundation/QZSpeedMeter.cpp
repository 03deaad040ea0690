#include "foundation/QZSpeedMeter.h"

// The seed sample lies 10 minutes back, so the very first rate is close to 0 instead of infinite.
constexpr uint32_t kSeedAgeMs = 600000;

TQZSpeedMeter::TQZSpeedMeter(int windowMs, TTickCountSource tickCount)
    : m_windowMs(windowMs), m_tickCount(tickCount) {
    m_samples.push_back({Now() - kSeedAgeMs, 0.0});
}

double TQZSpeedMeter::AddSample(double value) {
    std::lock_guard<std::mutex> guard(m_lock);
    uint32_t t = Now();
    // Stamps stay distinct, so two samples in one millisecond still span time.
    if (t == m_samples.back().Tick) ++t;
    size_t drop = 0;
    while (m_samples.size() - drop > 1 && int64_t(uint32_t(t - m_samples[drop].Tick)) >= m_windowMs)
        ++drop;
    m_samples.erase(m_samples.begin(), m_samples.begin() + drop);
    m_samples.push_back({t, value});
    int32_t elapsed = int32_t(t - m_samples.front().Tick);
    if (elapsed <= 0) elapsed = 1;
    double sum = 0;
    for (size_t i = 1; i < m_samples.size(); ++i)
        sum += m_samples[i].Value;
    m_rate = sum * 1000 / elapsed;
    return m_rate;
}

double TQZSpeedMeter::Rate() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rate;
}

double UpdateAverage(TQZAverage& a, double x) {
    a.Sum += x;
    a.Count += 1;
    a.Average = a.Sum / a.Count;
    return a.Average;
}

void ResetAverage(TQZAverage& a) {
    a = TQZAverage{};
}
