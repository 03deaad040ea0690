// The pool of image pixel memory (qzimage_pool.h).
#include "supportlib/qzimage_pool.h"

#include <algorithm>

#include "supportlib/base_exports.h"

namespace kcr {

CImageBufferPool::CImageBufferPool(const Limits& limits, std::function<Clock::time_point()> clock)
    : m_limits(limits), m_clock(clock ? std::move(clock) : [] { return Clock::now(); }) {
    m_lastSweep = m_clock();
}

CImageBufferPool::~CImageBufferPool() {
    ReleaseAll();
}

void* CImageBufferPool::Take(size_t bytes) {
    if (bytes < m_limits.MinBufferSize) return nullptr;
    std::vector<void*> toFree;
    void* data = nullptr;
    {
        std::lock_guard guard(m_lock);
        try {
            ReleaseIdleLocked(m_clock(), toFree);
        } catch (...) {
            // Out of memory for the list of idle buffers: they go at a later call.
        }
        const auto found = m_kept.find(bytes);
        if (found != m_kept.end() && !found->second.empty()) {
            data = found->second.back().Data;
            found->second.pop_back();
            m_keptBytes -= bytes;
            --m_keptCount;
            ++m_reused;
        }
    }
    for (void* idle : toFree)
        LibFree(idle);
    return data;
}

void CImageBufferPool::Give(void* data, size_t bytes) noexcept {
    if (!data) return;
    std::vector<void*> toFree;
    bool kept = false;
    if (bytes >= m_limits.MinBufferSize) {
        std::lock_guard guard(m_lock);
        const Clock::time_point now = m_clock();
        // The idle sweep allocates nothing when nothing is idle; should it fail to, the buffer simply goes.
        try {
            ReleaseIdleLocked(now, toFree);
            if (m_keptBytes + bytes <= m_limits.MaxBytes) {
                m_kept[bytes].push_back({data, now});
                m_keptBytes += bytes;
                ++m_keptCount;
                kept = true;
            } else {
                ++m_refused;
            }
        } catch (...) {
            ++m_refused;
        }
    }
    if (!kept) LibFree(data);
    for (void* idle : toFree)
        LibFree(idle);
}

void CImageBufferPool::ReleaseIdleLocked(Clock::time_point now, std::vector<void*>& toFree) {
    // A sweep at most every tenth of the idle time: a buffer goes within 1.1 x MaxIdle of its last use while
    // the pool is in use.
    if (now - m_lastSweep < m_limits.MaxIdle / 10) return;
    m_lastSweep = now;
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        std::vector<TKept>& kept = it->second;
        const auto fresh = std::find_if(kept.begin(), kept.end(), [&](const TKept& entry) {
            return now - entry.Since <= m_limits.MaxIdle;
        });
        // Room first, so a failed allocation leaves the pool as it was.
        toFree.reserve(toFree.size() + size_t(fresh - kept.begin()));
        for (auto idle = kept.begin(); idle != fresh; ++idle) {
            toFree.push_back(idle->Data);
            m_keptBytes -= it->first;
            --m_keptCount;
        }
        kept.erase(kept.begin(), fresh);
        it = kept.empty() ? m_kept.erase(it) : std::next(it);
    }
}

void CImageBufferPool::ReleaseUnused() noexcept {
    std::vector<void*> toFree;
    try {
        std::lock_guard guard(m_lock);
        m_lastSweep = {};
        ReleaseIdleLocked(m_clock(), toFree);
    } catch (...) {
        // Out of memory for the list of buffers to free: they are released at a later call.
    }
    for (void* idle : toFree)
        LibFree(idle);
}

void CImageBufferPool::ReleaseAll() noexcept {
    std::map<size_t, std::vector<TKept>> kept;
    {
        std::lock_guard guard(m_lock);
        kept.swap(m_kept);
        m_keptBytes = 0;
        m_keptCount = 0;
    }
    for (auto& [bytes, buffers] : kept)
        for (const TKept& entry : buffers)
            LibFree(entry.Data);
}

size_t CImageBufferPool::GetKeptBytes() const {
    std::lock_guard guard(m_lock);
    return m_keptBytes;
}

size_t CImageBufferPool::GetKeptCount() const {
    std::lock_guard guard(m_lock);
    return m_keptCount;
}

size_t CImageBufferPool::GetReusedCount() const {
    std::lock_guard guard(m_lock);
    return m_reused;
}

size_t CImageBufferPool::GetRefusedCount() const {
    std::lock_guard guard(m_lock);
    return m_refused;
}

CImageBufferPool& GetImageBufferPool() {
    // Never destroyed: images held by static objects may be released after every destructor of this library
    // ran.
    static CImageBufferPool* const pool = new CImageBufferPool(CImageBufferPool::Limits{});
    return *pool;
}

} // namespace kcr
