#pragma once
// What the in-process compressor drivers share: opening an instance, the instance registry and the
// driver's ICM_GETINFO answer.
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/codec/QZVfwTypes.h"

// DRV_OPEN: 1 without an ICOPEN (the driver itself is opened), 0 for other than video; otherwise the id
// that makeInstance gives for the ICOPEN.
template <typename TMake> intptr_t OpenDriverInstance(intptr_t param2, TMake makeInstance) {
    auto* open = reinterpret_cast<ICOPEN*>(param2);
    if (!open) return 1;
    if (open->fccType != ICTYPE_VIDEO) return 0;
    const intptr_t id = makeInstance(*open);
    open->dwError = ICERR_OK;
    return id;
}

// ICM_GETINFO: fills the ICINFO that param1 points to; 0 without one.
inline intptr_t DriverInfo(intptr_t param1, uint32_t handler, uint32_t flags, const char* name,
                           const char* description) {
    auto* info = reinterpret_cast<ICINFO*>(param1);
    if (!info) return 0;
    *info = ICINFO{};
    info->dwSize = sizeof(ICINFO);
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = handler;
    info->dwFlags = flags;
    info->dwVersion = 1;
    info->dwVersionICM = 0x104;
    CopyDriverText(info->szName, name);
    CopyDriverText(info->szDescription, description);
    return sizeof(ICINFO);
}

// The open instances of a driver; an instance's address is its driver id. A driver id that is no open
// instance counts as none and is never dereferenced.
template <typename TInstance> class TQZDriverInstances {
  public:
    // Takes the new instance; its driver id.
    intptr_t Add(TInstance* instance) {
        std::lock_guard lock(m_mutex);
        m_instances.insert(instance);
        return reinterpret_cast<intptr_t>(instance);
    }

    TInstance* Find(uintptr_t driverId) {
        std::lock_guard lock(m_mutex);
        auto* instance = reinterpret_cast<TInstance*>(driverId);
        return m_instances.count(instance) ? instance : nullptr;
    }

    // Deletes the instance of that id, if it is one, outside the lock.
    void Close(uintptr_t driverId) {
        TInstance* closed = nullptr;
        {
            std::lock_guard lock(m_mutex);
            auto* instance = reinterpret_cast<TInstance*>(driverId);
            if (m_instances.erase(instance)) closed = instance;
        }
        delete closed;
    }

    int Count() {
        std::lock_guard lock(m_mutex);
        return int(m_instances.size());
    }

  private:
    std::mutex m_mutex;
    std::set<TInstance*> m_instances;
};
