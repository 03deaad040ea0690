#pragma once
// Waiting in tests for the program's camera registry (ClientCameraMgr) to take in the connected test site:
// the registry learns of the site through the UI thread, so the wait serves its queued calls. The site comes
// in one step, however slowly: the bound is the hang guard's.
#include <cstdint>
#include <functional>

#include "sitecomponents/QZClientCameraMgr.h"
#include "tests/support/QZTestWait.h"

// Serves the UI thread until the registry holds a first site for which ready(site) holds.
inline bool WaitForRegistrySite(const std::function<bool(TQZSiteData&)>& ready,
                                int timeoutMs = qztest::kHangGuardMs) {
    return qztest::WaitServing(
        [&] {
            const TQZClientCameraMgrPtr registry = ClientCameraMgr();
            const TQZSiteDataPtr site = registry ? registry->GetSiteDataByIndex(0) : nullptr;
            return site && ready(*site);
        },
        timeoutMs);
}

// Serves the UI thread until the registry's first site lists count cameras.
inline bool WaitForRegistryCameras(int32_t count, int timeoutMs = qztest::kHangGuardMs) {
    return WaitForRegistrySite([count](TQZSiteData& site) { return site.GetCameraCount() == count; },
                               timeoutMs);
}
