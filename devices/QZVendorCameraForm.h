#pragma once
// What the other makers' settings dialogs (DynaColor video adjustment, HIKvision image and video settings)
// share: the camera's live "dlg" stream in a video monitor control above the dialog's pages, a branded footer
// with the dialog's buttons, the read-only rule, and the modal run and one-shot timers each dialog is given.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sitecomponents/QZClientCameraMgr.h"
#include "uikit/QZCallTimer.h"

class QPushButton;
class QWidget;
class TQZVideoMonitor;
class TQZBaseClientCamera;

// The dialogs' one-shot timers.
using IQZVendorFormTimer = IQZCallTimer;
using IQZVendorFormTimerPtr = IQZCallTimerPtr;

class TQZVendorCameraForm;
// How a dialog runs: its modal run (empty: exec; tests press the buttons there) and the one-shot timers it
// makes (empty: a single-shot QTimer).
using TQZVendorCameraFormRunProc = std::function<int(TQZVendorCameraForm& form)>;
using TQZVendorCameraFormTimerSource = std::function<IQZVendorFormTimerPtr()>;
struct TQZVendorCameraFormRun {
    TQZVendorCameraFormRunProc Run;
    TQZVendorCameraFormTimerSource Timers;
};

class TQZVendorCameraForm : public QDialog {
    Q_OBJECT
  public:
    TQZVendorCameraForm(const char* caption, QWidget* owner, TQZVendorCameraFormRun run = {});
    ~TQZVendorCameraForm() override;

    // Opens the camera's "dlg" stream into the video control; without a camera "Apply" is hidden and the
    // control shows that there is none.
    void OpenStream(TQZBaseClientCamera* camera);
    // Closes the stream OpenStream opened (safe to call twice).
    void CloseStream();
    // Every enabled control of the pages, and the OK and Apply buttons, disabled.
    void ApplyReadOnly();
    // The modal run the dialog was given (else exec); closes the stream on every way out.
    int RunModal();
    // A one-shot timer from the dialog's timer source.
    IQZVendorFormTimerPtr CreateTimer() const;

    TQZVideoMonitor* VideoMonitor = nullptr;
    QWidget* Body = nullptr;        // the dialog's page (or its tabs) go here
    std::vector<QWidget*> PageList; // the pages the read-only rule covers (empty: Body)
    QWidget* Footer = nullptr;
    QPushButton *DefaultButton = nullptr, *ApplyButton = nullptr, *OkButton = nullptr,
                *CancelButton = nullptr;

  protected:
    // The footer's buttons: "Default" only when a caption is given.
    void BuildFooter(const char* defaultCaption, const char* okCaption);

  private:
    TQZBaseClientCamera* m_streamCamera = nullptr;
    TQZVendorCameraFormRun m_run;
};

// A whole decimal integer with an optional sign ("12", "-3"); nothing for anything else ("", "1a", "0x10").
std::optional<int32_t> ParseDecimal(const std::string& text);
