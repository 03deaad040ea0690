#pragma once
// A program context for display managers under test: fixed answers, and the camera registry the test hands
// over (nil: the manager's camera source finds no camera unless the test gives its own source).
#include <memory>
#include <utility>

#include "shell/display/QZDisplayManager.h"

class TDisplayProgramDouble : public IQZDisplayProgramContext {
  public:
    explicit TDisplayProgramDouble(bool monitoringAllowed = true, TQZClientCameraMgrPtr registry = nullptr)
        : Allowed(monitoringAllowed), Registry(std::move(registry)) {}
    bool MonitoringAllowed() override { return Allowed; }
    bool HideCameraLost() override { return HideLost; }
    TQZClientCameraMgrPtr CameraMgr() override { return Registry; }

    bool Allowed;
    bool HideLost = false;
    TQZClientCameraMgrPtr Registry;
};

inline std::shared_ptr<TDisplayProgramDouble> DisplayProgramDouble(bool monitoringAllowed = true,
                                                                   TQZClientCameraMgrPtr registry = nullptr) {
    return std::make_shared<TDisplayProgramDouble>(monitoringAllowed, std::move(registry));
}
