// The usable processors, the processor-usage meter, the power-event hook and the screen-saver inhibition.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"

namespace {

// A whole number of digits only, within int64; false for anything else.
bool ParseCount(const std::string& text, int64_t& value) {
    // Eighteen digits stay below the int64 limit, so the multiplication below cannot overflow. A
    // sign is refused as a non-digit, which makes a quota of "-1" fail here.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Reads to the end of the stream and not by file size, since files under /proc report a size of
// zero. An empty file still succeeds with empty text; text is untouched when the file cannot be
// opened.
bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream file(path);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

} // namespace

// Counts the processors the calling thread may run on; 0 means the mask could not be read, and the
// caller then asks elsewhere.
int32_t AffinityProcessorCount() {
    // The mask may be larger than the fixed set when the kernel was built for more processors.
    for (size_t processors = CPU_SETSIZE; processors <= size_t{1} << 20; processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (!set) return 0;
        const size_t bytes = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return int32_t(count);
        }
        // Saved before the set is freed, since freeing may change errno.
        const int error = errno;
        CPU_FREE(set);
        // EINVAL is the answer for a set that is too small, so the next round doubles it. Another
        // error would not go away with a larger set.
        if (error != EINVAL) return 0;
    }
    return 0;
}

// Takes "<quota> <period>" and returns the processors that quota amounts to, or 0 for no limit and
// for text it cannot read.
int32_t ProcessorsOfCpuMax(const std::string& text) {
    std::istringstream fields(text);
    std::string quotaText, periodText, rest;
    // Exactly two fields are accepted; a third makes the text unreadable.
    if (!(fields >> quotaText >> periodText) || (fields >> rest)) return 0;
    int64_t quota = 0, period = 0;
    if (quotaText == "max" || !ParseCount(quotaText, quota) || !ParseCount(periodText, period)) return 0;
    if (quota <= 0 || period <= 0) return 0;
    // Rounds up, so a part of a processor counts as one: "150000 100000" gives 249999 / 100000 =
    // 2. Both numbers have at most 18 digits, so the sum fits.
    const int64_t processors = (quota + period - 1) / period;
    return int32_t(std::min<int64_t>(processors, std::numeric_limits<int32_t>::max()));
}

namespace {

// The tightest quota of the group below base and of each group above it up to base itself, quotaOf reading
// one group's folder (0: none there). Only a plain absolute group path is followed; anything else leaves base
// alone.
int32_t TightestQuotaUpwards(const std::string& base, std::string group,
                             const std::function<int32_t(const std::string& folder)>& quotaOf) {
    if (group.empty() || group.front() != '/' || group.find("/..") != std::string::npos ||
        group.find('\0') != std::string::npos)
        group = "/";
    // With trailing slashes gone, the last slash always separates a group from its parent.
    while (group.size() > 1 && group.back() == '/')
        group.pop_back();
    int32_t tightest = 0;
    for (;;) {
        // A limit on a parent also binds its children, so the walk goes on after a quota is found:
        // "/a/b" reads base/a/b, base/a and then base.
        const int32_t processors = quotaOf(base + (group == "/" ? "" : group));
        if (processors > 0 && (tightest == 0 || processors < tightest)) tightest = processors;
        if (group == "/") break;
        const size_t slash = group.rfind('/');
        group = slash == 0 ? "/" : group.substr(0, slash);
    }
    return tightest;
}

} // namespace

int32_t CgroupQuotaProcessors(const std::string& root, const std::string& selfCgroup) {
    // Zero stands for "no quota yet", so the lambda lets the first positive value in and
    // afterwards only smaller ones.
    int32_t tightest = 0;
    auto take = [&](int32_t processors) {
        if (processors > 0 && (tightest == 0 || processors < tightest)) tightest = processors;
    };
    std::istringstream lines(selfCgroup);
    for (std::string line; std::getline(lines, line);) {
        // "<hierarchy>:<controllers>:<group>"; the unified hierarchy's has hierarchy 0 and no controllers.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        // A line without two colons names no group and is skipped. Further colons stay part of the
        // group path.
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            take(TightestQuotaUpwards(root, group, [](const std::string& folder) {
                std::string text;
                return ReadWholeFile(folder + "/cpu.max", text) ? ProcessorsOfCpuMax(text) : 0;
            }));
            continue;
        }
        // The older hierarchy: the "cpu" controller's folder (named by its controllers, as "cpu,cpuacct")
        // holds the quota and the period in two files, the quota -1 for none.
        bool hasCpu = false;
        std::istringstream names(controllers);
        // Names are compared whole, so "cpuset" or "cpuacct" alone does not count as "cpu".
        for (std::string name; std::getline(names, name, ',');)
            hasCpu = hasCpu || name == "cpu";
        // The controller list becomes a folder name below root, so it must not lead out of it.
        if (!hasCpu || controllers.find('/') != std::string::npos ||
            controllers.find("..") != std::string::npos)
            continue;
        take(TightestQuotaUpwards(root + "/" + controllers, group, [](const std::string& folder) {
            std::string quota, period;
            if (!ReadWholeFile(folder + "/cpu.cfs_quota_us", quota) ||
                !ReadWholeFile(folder + "/cpu.cfs_period_us", period))
                return 0;
            // Joined into the two-field form, so both hierarchies share one rounding rule and a
            // quota of -1 comes out as 0.
            return ProcessorsOfCpuMax(quota + " " + period);
        }));
    }
    return tightest;
}

// Combines the affinity mask with the control-group quota and takes the smaller: 8 allowed
// processors under a quota of 2 give 2. If the mask is unreadable, the number of online processors
// stands in.
int32_t UsableProcessorCount() {
    int64_t processors = AffinityProcessorCount();
    if (processors <= 0) processors = sysconf(_SC_NPROCESSORS_ONLN);
    std::string selfCgroup;
    if (ReadWholeFile("/proc/self/cgroup", selfCgroup)) {
        const int32_t quota = CgroupQuotaProcessors("/sys/fs/cgroup", selfCgroup);
        if (quota > 0) processors = processors > 0 ? std::min<int64_t>(processors, quota) : quota;
    }
    // At least 1, even when no source gave an answer, so callers can divide by it or size a pool
    // with it.
    return int32_t(std::clamp<int64_t>(processors, 1, std::numeric_limits<int32_t>::max()));
}

bool ReadSystemTimes(int64_t& systemTime, int64_t& idleTime) {
    // /proc/uptime: seconds since boot and the idle seconds of all processors together.
    FILE* file = std::fopen("/proc/uptime", "r");
    if (!file) return false;
    double up = 0, idle = 0;
    const int read = std::fscanf(file, "%lf %lf", &up, &idle);
    std::fclose(file);
    if (read != 2) return false;
    // Seconds become units of 100 nanoseconds; both values need the same unit because the meter
    // divides one by the other.
    systemTime = int64_t(up * 1e7);
    idleTime = int64_t(idle * 1e7);
    return true;
}

TQZPUUsageMeter::TQZPUUsageMeter(TQZSystemTimesSource source, int32_t processorCount)
    : m_source(std::move(source)) {
    // The idle time is summed over the processors, so the meter needs their number as a divisor;
    // the limit below keeps it from being zero or negative.
    if (processorCount <= 0) processorCount = int32_t(sysconf(_SC_NPROCESSORS_ONLN));
    m_processorCount = std::max<int32_t>(processorCount, 1);
}

// Usage is measured between this call and the previous successful one, so the first call just
// records a starting point and returns 0. A missing or failing source also returns 0 but leaves
// the stored sample and last value as they were.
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
            // On 4 processors, 1 second elapsed with 3 idle seconds in total gives 100 - 300 / 4 +
            // 0.5 = 25.5. With no idle time the sum is 100.5, which the clamp brings down to 100.
            usage = 100.0 - (double(deltaIdle) / double(deltaTime)) * 100.0 / m_processorCount + 0.5;
            usage = std::clamp(usage, 0.0, 100.0);
        }
    } else {
        usage = 0;
    }
    // Stored even when no interval came out, so after a clock set back the next call measures from
    // the new reading.
    m_prevSystemTime = systemTime;
    m_prevIdleTime = idleTime;
    m_hasSample = true;
    m_lastUsage.store(usage);
    return usage;
}

// ---------------------------------------------------------------------------------------------------

namespace {

struct PowerHooks {
    // Recursive because handlers run while it is held and may create or destroy hooks on the same
    // thread.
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
    // Waits for a dispatch running on another thread, so the hook stays registered until that
    // dispatch has ended.
    std::lock_guard<std::recursive_mutex> guard(Hooks().lock);
    std::erase(Hooks().hooks, this);
}

bool TQZAdvancedPowerManagement::HandlePowerBroadcast(uint32_t eventCode, intptr_t& result) {
    // Without a handler the event counts as unhandled and goes on to the next hook; a handler that
    // throws a standard exception has the same effect.
    if (!m_handler) return false;
    try {
        return m_handler(this, eventCode, result);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// Offers the event to the hooks in the order they were registered and stops at the first that
// returns true. A hook added by a handler is not in the copy and first sees the next event.
bool DispatchPowerBroadcast(uint32_t eventCode, intptr_t& result) {
    PowerHooks& hooks = Hooks();
    std::lock_guard<std::recursive_mutex> guard(hooks.lock);
    // A copy: a handler may free its own hook.
    const std::vector<TQZAdvancedPowerManagement*> current = hooks.hooks;
    for (TQZAdvancedPowerManagement* hook : current) {
        // The copied pointer may belong to a hook that an earlier handler has destroyed, so it is
        // looked up in the live list before use.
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
    // Records that the inhibition was asked for, with or without a backend to carry it out.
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
    // The new backend starts without an inhibition; a caller that still wants one must ask again.
    p.disabled = false;
    p.backend = std::move(backend);
}

// Requests are not counted: repeated calls reach the backend once, and a single restore ends them.
// The backend runs under the non-recursive lock, so it must not call back into these functions.
void DisableSystemParameters() {
    SystemParameters& p = Parameters();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.disabled) return;
    // Set before the backend is called, so a Disable() that throws halfway is still followed by a
    // Restore() later.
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
    // Cleared first, so a Restore() that throws is logged and not repeated by the next call.
    p.disabled = false;
    if (!p.backend) return;
    try {
        p.backend->Restore();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Reports the request, not whether the backend managed to carry it out.
bool SystemParametersDisabled() {
    std::lock_guard<std::mutex> guard(Parameters().lock);
    return Parameters().disabled;
}
