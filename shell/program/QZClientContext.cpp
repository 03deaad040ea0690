/*
 * Keeps two start-up settings in atomics, so other threads read them without a lock; any non-zero
 * camera-lost value, even a negative one, means hide.
 */
#include "shell/program/QZClientContext.h"

bool TQZClientContext::MonitoringAllowed() {
    return m_monitoringAllowed.load();
}

void TQZClientContext::SetMonitoringAllowed(bool allowed) {
    m_monitoringAllowed = allowed;
}

bool TQZClientContext::HideCameraLost() {
    return m_hideCameraLost.load() != 0;
}

int32_t TQZClientContext::HideCameraLostValue() const {
    return m_hideCameraLost.load();
}

void TQZClientContext::SetHideCameraLost(int32_t value) {
    m_hideCameraLost = value;
}
