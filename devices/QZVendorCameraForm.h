#pragma once
// What the other makers' settings dialogs (DynaColor video adjustment, HIKvision image and video settings)
// share: the camera's live "dlg" stream in a video monitor control above the dialog's pages, a branded footer
// with the dialog's buttons, the read-only rule, the replaceable modal run and a replaceable one-shot timer.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sitecomponents/QZClientCameraMgr.h"
#include "uikit/QZCallTimer.h"
#include "foundation/QZScopedOverride.h"

class QPushButton;
class QWidget;
class TQZVideoMonitor;
class TQZBaseClientCamera;

// The dialogs' one-shot timers.
using IQZVendorFormTimer = IQZCallTimer;
using IQZVendorFormTimerPtr = IQZCallTimerPtr;

class TQZVendorCameraForm : public QDialog {
    Q_OBJECT
  public:
    TQZVendorCameraForm(const char* caption, QWidget* owner);
    ~TQZVendorCameraForm() override;

    // Opens the camera's "dlg" stream into the video control; without a camera "Apply" is hidden and the
    // control shows that there is none.
    void OpenStream(TQZBaseClientCamera* camera);
    // Closes the stream OpenStream opened (safe to call twice).
    void CloseStream();
    // Every enabled control of the pages, and the OK and Apply buttons, disabled.
    void ApplyReadOnly();
    // The modal run (or the test's replacement); closes the stream on every way out.
    int RunModal();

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
};

// Replaces the modal run (exec); tests press the buttons there. Empty: exec.
using TQZVendorCameraFormRunProc = std::function<int(TQZVendorCameraForm& form)>;
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedVendorCameraFormRunProc : TQZScopedOverride<TQZVendorCameraFormRunProc> {
  public:
    explicit TQZScopedVendorCameraFormRunProc(TQZVendorCameraFormRunProc proc);
    ~TQZScopedVendorCameraFormRunProc();
};
// The timers the dialogs make (default, empty: a single-shot QTimer). A test's source is held for the life of
// the object; the previous one comes back when it goes.
using TQZVendorCameraFormTimerSource = std::function<IQZVendorFormTimerPtr()>;
class TQZScopedVendorCameraFormTimerSource : TQZScopedOverride<TQZVendorCameraFormTimerSource> {
  public:
    explicit TQZScopedVendorCameraFormTimerSource(TQZVendorCameraFormTimerSource source);
    ~TQZScopedVendorCameraFormTimerSource();
};
IQZVendorFormTimerPtr CreateVendorFormTimer();

// A whole decimal integer with an optional sign ("12", "-3"); nothing for anything else ("", "1a", "0x10").
std::optional<int32_t> ParseDecimal(const std::string& text);
