#include "foundation/QZUIServices.h"

#include <mutex>
#include <utility>

#include "foundation/QZDebugLog.h"

namespace {

class TQZHeadlessUIServices : public IQZUIServices {
  public:
    void ShowInfo(const std::string& message) override { DebugPrint("Information: " + message); }
    void StartWorking(const std::string&, const std::string&, bool) override {}
    void EndWorking() override {}
};

std::mutex& ServicesLock() {
    static std::mutex lock;
    return lock;
}

IQZUIServicesPtr& RegisteredServices() {
    static IQZUIServicesPtr services;
    return services;
}

} // namespace

IQZUIServicesPtr SetUIServices(IQZUIServicesPtr services) {
    std::lock_guard guard(ServicesLock());
    // The replaced services go to the caller, so their last release cannot happen under the lock.
    return std::exchange(RegisteredServices(), std::move(services));
}

IQZUIServicesPtr GetUIServices() {
    {
        std::lock_guard guard(ServicesLock());
        // The copy is made while the lock is held, so SetUIServices cannot swap the pointer
        // midway.
        if (RegisteredServices()) return RegisteredServices();
    }
    // The headless default holds nothing: each caller gets one of its own.
    return std::make_shared<TQZHeadlessUIServices>();
}

TQZUIWorking::TQZUIWorking(const std::string& caption, const std::string& status, bool showCancelButton)
    : TQZUIWorking(nullptr, caption, status, showCancelButton) {}

TQZUIWorking::TQZUIWorking(IQZUIServicesPtr services, const std::string& caption, const std::string& status,
                           bool showCancelButton)
    : m_services(services ? std::move(services) : GetUIServices()) {
    m_services->StartWorking(caption, status, showCancelButton);
}

// An exception leaving a destructor would end the program, so a failing EndWorking is logged
// instead.
TQZUIWorking::~TQZUIWorking() {
    try {
        m_services->EndWorking();
    } catch (const std::exception& e) {
        DebugPrint(std::string("Error in TQZUIWorking: ") + e.what());
    }
}
