/*
 * Keeps one record per server GUID under a single mutex. TryBegin marks an attempt as in flight,
 * and the caller must then report Succeeded, which drops the record, or Failed, which counts the
 * failure and sets the next due time from NominalDelayMs less jitter.
 */
#include "comm/QZReconnectBackoff.h"

#include <algorithm>

TQZReconnectBackoff::TQZReconnectBackoff(TQZReconnectBackoffOptions options, TQZWaitClockPtr clock)
    : m_options(options), m_clock(clock ? std::move(clock) : SystemWaitClock()),
      m_random(std::random_device{}()) {
    // MaxMs is raised to the already corrected InitialMs, so the order matters. A start of 0 would
    // stay 0 however often it doubled.
    m_options.InitialMs = std::max<int64_t>(m_options.InitialMs, 1);
    m_options.MaxMs = std::max(m_options.MaxMs, m_options.InitialMs);
    m_options.Jitter = std::clamp(m_options.Jitter, 0.0, 1.0);
}

int64_t TQZReconnectBackoff::NominalDelayMs(int32_t failures) const {
    if (failures <= 0) return 0;
    int64_t delay = m_options.InitialMs;
    // Doubling stops once the maximum is reached, so a long row of failures does not keep
    // multiplying. With 1000 and 30000, five failures give 16000, and six reach 32000, cut to
    // 30000.
    for (int32_t i = 1; i < failures && delay < m_options.MaxMs; ++i)
        delay *= 2;
    return std::min(delay, m_options.MaxMs);
}

bool TQZReconnectBackoff::TryBegin(const TGUID& serverID, const std::string& peer) {
    std::lock_guard<std::mutex> guard(m_lock);
    TState& state = m_servers[serverID];
    // Tested before the peer, so a changed address cannot start a second attempt beside a running
    // one.
    if (state.InFlight) return false;
    if (state.Peer != peer) {
        state.Failures = 0;
        state.Peer = peer;
    }
    if (state.Failures > 0 && m_clock->NowMs() < state.NextAttempt) return false;
    state.InFlight = true;
    return true;
}

void TQZReconnectBackoff::Succeeded(const TGUID& serverID) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_servers.erase(serverID);
}

int64_t TQZReconnectBackoff::Failed(const TGUID& serverID) {
    std::lock_guard<std::mutex> guard(m_lock);
    TState& state = m_servers[serverID];
    state.InFlight = false;
    if (state.Failures < 1000) ++state.Failures;
    const int64_t nominal = NominalDelayMs(state.Failures);
    const double cut = std::uniform_real_distribution<double>(0.0, m_options.Jitter)(m_random);
    // With the default jitter, a third failure has a nominal 4000 and waits between 3200 and 4000
    // ms.
    const int64_t delay = std::max<int64_t>(1, nominal - int64_t(double(nominal) * cut));
    state.NextAttempt = m_clock->NowMs() + delay;
    return delay;
}

int64_t TQZReconnectBackoff::DueInMs(const TGUID& serverID) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_servers.find(serverID);
    if (it == m_servers.end()) return 0;
    if (it->second.InFlight) return -1;
    return std::max<int64_t>(0, it->second.NextAttempt - m_clock->NowMs());
}

int32_t TQZReconnectBackoff::FailureCount(const TGUID& serverID) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_servers.find(serverID);
    return it == m_servers.end() ? 0 : it->second.Failures;
}

void TQZReconnectBackoff::Seed(uint64_t seed) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_random.seed(seed);
}

void TQZReconnectBackoff::SetClock(TQZWaitClockPtr clock) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = clock ? std::move(clock) : SystemWaitClock();
}
