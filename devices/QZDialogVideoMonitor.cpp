/*
 * Connects a dialog's video control to the camera's dialog stream and takes it off again. Both
 * directions start from the control and work without a camera; the stream is opened and closed by
 * site, camera and stream name, so the two calls belong in pairs on the same camera.
 */
#include "devices/QZDialogVideoMonitor.h"

#include "devices/QZCameraDialogRun.h"

#include <mutex>

#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZBaseClientCamera.h"

void ConfigureVideoMonitor(TQZVideoMonitor* monitor, TQZBaseClientCamera* camera, const TGUID& detectorID,
                           TQZVideoMonitorHandlers handlers) {
    if (!monitor) return;
    monitor->ClearStream();
    monitor->OnPaint = std::move(handlers.OnPaint);
    monitor->OnCreateWnd = std::move(handlers.OnCreateWnd);
    monitor->OnImageReceive = std::move(handlers.OnImageReceive);
    if (TQZVirtualPaper* paper = monitor->GetPaper()) {
        paper->OnFigureDrawn = std::move(handlers.OnFigureDrawn);
        paper->OnSelect = std::move(handlers.OnSelect);
    }
    if (camera) {
        monitor->NoCamera = false;
        if (TQZClientCameraMgrPtr registry = CameraDialogRegistry())
            registry->OpenVideoStream(camera->GetSiteID(), camera->GetCameraID(), kQZDialogStreamName, 0, 0,
                                      monitor->FrameHandler());
        // The stream is looked up by name, so it has to be opened first.
        monitor->SetVideoStream(camera->FindVideoStream(kQZDialogStreamName));
    } else {
        monitor->NoCamera = true;
    }
    if (detectorID != GUID_NULL) {
        monitor->DetectorID = detectorID;
        monitor->RequestMotionInfo(true);
    }
}

void ClearVideoMonitor(TQZVideoMonitor* monitor, TQZBaseClientCamera* camera) {
    if (!monitor) return;
    monitor->RequestMotionInfo(false);
    if (camera) {
        try {
            if (TQZClientCameraMgrPtr registry = CameraDialogRegistry())
                registry->CloseVideoStream(camera->GetSiteID(), camera->GetCameraID(), kQZDialogStreamName);
        } catch (const std::exception& e) {
            // A failed close is logged and not passed on, so the control is still cleared below.
            DebugPrintProcException(e);
        }
    }
    monitor->ClearStream();
}
