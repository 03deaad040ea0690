#pragma once
// The program context: what the client program owns for its run and hands to the units that use it. The
// program's services (IQZClientServices) hold it from their making to their end, so that the start-up steps
// fill it and the shell module passes it on: the display manager asks it for MonitoringAllowed,
// HideCameraLost and the camera registry through IQZDisplayProgramContext.
#include <atomic>
#include <cstdint>

#include "shell/display/QZDisplayManager.h"
#include "shell/monitor/QZMonitorModule.h"
#include "sitecomponents/QZClientCameraMgr.h"

class TQZClientContext final : public IQZDisplayProgramContext {
  public:
    // The program's camera registry: made by the start-up step InitClientCameraMgr, dropped by
    // DoneClientCameraMgr. Made with the context, it is the owner ClientCameraMgr() reads.
    TQZClientCameraMgrOwner CameraMgrOwner;

    // Live monitoring is allowed: the video-card test of the start-up step InitDirectX did not end in
    // vcsCantMonitor. False until that step ran.
    bool MonitoringAllowed() override;
    void SetMonitoringAllowed(bool allowed);
    // Non-zero: panes and video controls draw no camera-lost indication ("<program>.ini" [VideoMonitoring],
    // read by the start-up step LoadIniFile). Zero until that step ran.
    bool HideCameraLost() override;
    int32_t HideCameraLostValue() const;
    void SetHideCameraLost(int32_t value);
    TQZClientCameraMgrPtr CameraMgr() override { return CameraMgrOwner.Get(); }

    // The program's monitor module: made by the start-up step InitClientMonitorModule, freed by
    // DoneClientMonitorModule. Read on the UI thread.
    TQZMonitorModuleOwner MonitorModuleOwner;
    TQZMonitorModule* MonitorModule() override { return MonitorModuleOwner.Module.get(); }

  private:
    // Written by the start-up steps before the main window's deferred start, read by the UI thread and the
    // decoder threads while the program runs.
    std::atomic<bool> m_monitoringAllowed{false};
    std::atomic<int32_t> m_hideCameraLost{0};
};
