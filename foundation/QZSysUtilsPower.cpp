// The processor-usage meter, the power-event hook and the screen-saver inhibition.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"

bool ReadSystemTimes(int64_t& systemTime, int64_t& idleTime) {
    // /proc/uptime: seconds since boot and the idle seconds of all processors together.
    FILE* file = std::fopen("/proc/uptime", "r");
    if (!file) return false;
    double up = 0, idle = 0;
    const int read = std::fscanf(file, "%lf %lf", &up, &idle);
    std::fclose(file);
    if (read != 2) return false;
    systemTime = int64_t(up * 1e7);
    idleTime = int64_t(idle * 1e7);
    return true;
}

TQZPUUsageMeter::TQZPUUsageMeter(TQZSystemTimesSource source, int32_t processorCount)
    : m_source(std::move(source)) {
    if (processorCount <= 0) processorCount = int32_t(sysconf(_SC_NPROCESSORS_ONLN));
    m_processorCount = std::max<int32_t>(processorCount, 1);
}

double TQZPUUsageMeter::GetUsage() {
    if (!m_source) return 0;
    int64_t systemTime = 0, idleTime = 0;
    if (!m_source(systemTime, idleTime)) return 0;
    double usage = m_lastUsage.load();
    if (m_hasSample) {
        const int64_t deltaTime = systemTime - m_prevSystemTime;
        const int64_t deltaIdle = idleTime - m_prevIdleTime;
        // Two reads within one tick of the source's clock (or a clock set back) give no interval: the
        // previous value stands rather than a division by zero.
        if (deltaTime > 0) {
            usage = 100.0 - (double(deltaIdle) / double(deltaTime)) * 100.0 / m_processorCount + 0.5;
            usage = std::clamp(usage, 0.0, 100.0);
        }
    } else {
        usage = 0;
    }
    m_prevSystemTime = systemTime;
    m_prevIdleTime = idleTime;
    m_hasSample = true;
    m_lastUsage.store(usage);
    return usage;
}

// ---------------------------------------------------------------------------------------------------

namespace {

struct PowerHooks {
    std::recursive_mutex lock;
    std::vector<TQZAdvancedPowerManagement*> hooks;
};

PowerHooks& Hooks() {
    static PowerHooks hooks;
    return hooks;
}

} // namespace

TQZAdvancedPowerManagement::TQZAdvancedPowerManagement(TQZPowerEventHandler handler)
    : m_handler(std::move(handler)) {
    std::lock_guard<std::recursive_mutex> guard(Hooks().lock);
    Hooks().hooks.push_back(this);
}

TQZAdvancedPowerManagement::~TQZAdvancedPowerManagement() {
    std::lock_guard<std::recursive_mutex> guard(Hooks().lock);
    std::erase(Hooks().hooks, this);
}

bool TQZAdvancedPowerManagement::HandlePowerBroadcast(uint32_t eventCode, intptr_t& result) {
    if (!m_handler) return false;
    try {
        return m_handler(this, eventCode, result);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool DispatchPowerBroadcast(uint32_t eventCode, intptr_t& result) {
    PowerHooks& hooks = Hooks();
    std::lock_guard<std::recursive_mutex> guard(hooks.lock);
    // A copy: a handler may free its own hook.
    const std::vector<TQZAdvancedPowerManagement*> current = hooks.hooks;
    for (TQZAdvancedPowerManagement* hook : current) {
        if (std::find(hooks.hooks.begin(), hooks.hooks.end(), hook) == hooks.hooks.end()) continue;
        if (hook->HandlePowerBroadcast(eventCode, result)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------

namespace {

struct SystemParameters {
    std::mutex lock;
    std::shared_ptr<IQZSystemParameters> backend;
    bool disabled = false;
};

SystemParameters& Parameters() {
    static SystemParameters parameters;
    return parameters;
}

} // namespace

void SetSystemParametersBackend(std::shared_ptr<IQZSystemParameters> backend) {
    SystemParameters& p = Parameters();
    std::lock_guard<std::mutex> guard(p.lock);
    // A backend leaving while it holds the inhibition gives it back first.
    if (p.disabled && p.backend) {
        try {
            p.backend->Restore();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    p.disabled = false;
    p.backend = std::move(backend);
}

void DisableSystemParameters() {
    SystemParameters& p = Parameters();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.disabled) return;
    p.disabled = true;
    if (!p.backend) return;
    try {
        p.backend->Disable();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void RestoreSystemParameters() {
    SystemParameters& p = Parameters();
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.disabled) return;
    p.disabled = false;
    if (!p.backend) return;
    try {
        p.backend->Restore();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

bool SystemParametersDisabled() {
    std::lock_guard<std::mutex> guard(Parameters().lock);
    return Parameters().disabled;
}
