#include "shell/program/QZClientContext.h"

#include "shell/program/QZClientMain.h"

bool TQZClientContext::MonitoringAllowed() {
    return ::MonitoringAllowed;
}

bool TQZClientContext::HideCameraLost() {
    return ::HideCameraLost != 0;
}
