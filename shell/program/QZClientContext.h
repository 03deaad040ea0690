#pragma once
// The program context: what the client program owns for its run and hands to the units that use it. The
// program's services (IQZClientServices) hold it from their making to their end, so that the start-up steps
// fill it and the shell module passes it on: the display manager asks it for MonitoringAllowed,
// HideCameraLost and the camera registry through IQZDisplayProgramContext.
#include "shell/display/QZDisplayManager.h"
#include "sitecomponents/QZClientCameraMgr.h"

class TQZClientContext final : public IQZDisplayProgramContext {
  public:
    // The program's camera registry: made by the start-up step InitClientCameraMgr, dropped by
    // DoneClientCameraMgr. Made with the context, it is the owner ClientCameraMgr() reads.
    TQZClientCameraMgrOwner CameraMgrOwner;

    // The program's MonitoringAllowed and HideCameraLost (shell/program/QZClientMain.h).
    bool MonitoringAllowed() override;
    bool HideCameraLost() override;
    TQZClientCameraMgrPtr CameraMgr() override { return CameraMgrOwner.Get(); }
};
