#pragma once
// The Bosch camera's own web configuration. The client has no embedded browser: the dialog "Bosch Camera
// Configuration" opens the camera's page in the desktop's browser (xdg-open) and shows the address in its
// status bar; the user logs in there. The address is "http://" and the camera's host alone: the login name
// and password never enter the address, a log or the status bar.
#include <functional>
#include <string>

#include <QDialog>

#include "sitecomponents/QZBaseClientCamera.h"

class QLabel;
class QStatusBar;

class TQZBoschConfigDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TQZBoschConfigDialog(QWidget* owner = nullptr);
    // Opens the address in the desktop's browser and shows it in the status bar.
    void Navigate(const std::string& address);
    QStatusBar* StatusBar() const { return m_statusBar; }

  private:
    QStatusBar* m_statusBar = nullptr;
};

// The page address of a camera host: "http://" and the host; EQZSysUtils "Invalid IP address." for an
// empty host or one that is not a plain host name or IPv4 address (no credentials, path or port parts).
std::string BoschConfigAddress(const std::string& host);
// How the dialog is run once it shows the address (empty: modally, exec).
using TQZBoschConfigDialogRunner = std::function<void(TQZBoschConfigDialog& dialog)>;
// Shows the dialog with the address, run by runner.
void ShowBoschConfigDialog(const std::string& address, const TQZBoschConfigDialogRunner& runner = {});
// The video adjustment of a Bosch camera: its web configuration page, run by the camera's ConfigDialogRunner;
// always true.
bool SetBoschVideoAdjustmentDlgExecute(const TQZBaseClientCameraPtr& camera);
bool SetBoschVideoAdjustmentDlgExecute(TQZBaseClientCamera* camera);
