#pragma once
// Binding a configuration dialog's video control to a camera's live stream named "dlg": the control is
// cleared, gets the dialog's handlers, and receives the stream the camera registry opens for it; without a
// camera it shows its no-camera picture. Unbinding stops the detector request, closes the stream and clears
// the control. The tracker, plate recognition and automatic PTZ dialogs bind their videos this way.
#include <functional>

#include "analytics/QZVideoMonitor.h"
#include "foundation/QZGuid.h"
#include "sitecomponents/QZClientCameraMgr.h"

class TQZBaseClientCamera;

// The handlers a dialog gives its control; empty ones are left empty.
struct TQZVideoMonitorHandlers {
    TQZVirtualPaper::TFigureEvent OnFigureDrawn;
    TQZVirtualPaper::TFigureEvent OnSelect;
    TQZOnMonitorImageReceive OnImageReceive;
    std::function<void(QObject* sender)> OnCreateWnd;
    TQZOnVideoMonitorPaint OnPaint;
};

// The name of the stream the dialogs open on a camera.
inline constexpr const char* kQZDialogStreamName = "dlg";

// Clears the control, installs the handlers, and with a camera opens its "dlg" stream for the control (the
// control's frame handler) and hands it to the control; without one sets NoCamera. A detector ID that is not
// null becomes the control's DetectorID and its information is requested on the stream.
void ConfigureVideoMonitor(TQZVideoMonitor* monitor, TQZBaseClientCamera* camera, const TGUID& detectorID,
                           TQZVideoMonitorHandlers handlers);
// Stops the information request, closes the camera's "dlg" stream (with a camera) and clears the control.
void ClearVideoMonitor(TQZVideoMonitor* monitor, TQZBaseClientCamera* camera);
