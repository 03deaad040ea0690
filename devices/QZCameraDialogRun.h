#pragma once
// What the camera configuration dialogs over live video share: the modal run (replaceable, so tests press the
// buttons of a dialog that is never shown), the camera registry through which a dialog opens the camera's
// "dlg" stream into its video control, the stream's life for one modal run, and the dialog frame of logo
// line and footer buttons.
#include <QDialog>
#include <functional>
#include <initializer_list>
#include <string>

#include "analytics/QZPaperFigures.h"
#include "foundation/QZData.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "foundation/QZScopedOverride.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;
class TQZBaseClientCamera;
class TQZVideoMonitor;

// The name of the live stream a configuration dialog opens for its camera.
inline constexpr const char* kCameraDialogStreamName = "dlg";

// Replaces the modal run (exec) of the dialogs below; empty: exec.
using TQZCameraDialogRunProc = std::function<int(QDialog& dialog)>;
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedCameraDialogRunProc : TQZScopedOverride<TQZCameraDialogRunProc> {
  public:
    explicit TQZScopedCameraDialogRunProc(TQZCameraDialogRunProc proc);
    ~TQZScopedCameraDialogRunProc();
};
// The modal run: the installed procedure, else exec.
int RunDialogModal(QDialog& dialog);

// The registry the dialogs open the "dlg" stream through (default: ClientCameraMgr()).
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedCameraDialogRegistrySource : TQZScopedOverride<std::function<TQZClientCameraMgrPtr()>> {
  public:
    explicit TQZScopedCameraDialogRegistrySource(std::function<TQZClientCameraMgrPtr()> source);
    ~TQZScopedCameraDialogRegistrySource();
};
TQZClientCameraMgrPtr CameraDialogRegistry();

// The camera's "dlg" stream for the time of one modal run: opened into the control's frame handler and
// handed to the control; closed (and the control's stream cleared) when the object goes, whatever ended the
// run. Without a camera nothing is opened.
class TQZDialogVideoStream {
  public:
    TQZDialogVideoStream(TQZBaseClientCamera* camera, TQZVideoMonitor* monitor);
    ~TQZDialogVideoStream();
    TQZDialogVideoStream(const TQZDialogVideoStream&) = delete;
    TQZDialogVideoStream& operator=(const TQZDialogVideoStream&) = delete;
    // Closes now (the destructor then does nothing).
    void Close();

  private:
    TQZBaseClientCamera* m_camera;
    TQZVideoMonitor* m_monitor;
    TQZClientCameraMgrPtr m_registry;
    bool m_open = false;
};

// The dialog's video control of a fixed size; with a paper mode, its drawing paper is on in that mode with at
// most maxFigures figures.
TQZVideoMonitor* NewDialogVideoMonitor(QWidget* dialog, int width, int height);
void EnableDialogPaper(TQZVideoMonitor* monitor, TQZVirtualPaperMode mode, int32_t maxFigures);

// Whether a settings tree differs from the one last sent: the sizes of their stored forms, or else their
// bytes.
bool SettingsTreeChanged(const IQZDataPtr& tree, const IQZDataPtr& previous);

// The dialog's logo line (32 pixels high), to be placed at the top.
QLabel* NewDialogLogo(QWidget* dialog);
// A footer with the buttons in order from the left, the branding applied; the buttons are made by caption.
QWidget* NewDialogFooter(QWidget* dialog, std::initializer_list<QPushButton**> buttons,
                         std::initializer_list<const char*> captions);
