#pragma once
// The one "Working..." window of the process: a caption, one status line and an optional Cancel button,
// shown while the operator waits for a long operation. Code that knows nothing of forms (the connection
// manager) drives it through the free functions below; worker threads reach it only through
// PostWorkingMessage, a queued call to the UI thread carrying copies of its two values.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/QZFormat.h"
#include "foundation/QZUIServices.h"

class QLabel;
class QPushButton;
class QWidget;

// The progress message's two values, as a worker posts them.
using TQZWorkingFormMessageEvent = std::function<void(intptr_t wParam, intptr_t lParam)>;
using TQZNotifyEvent = std::function<void(QObject* sender)>;

class TQZWorkingForm : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 272;
    static constexpr int kClientHeight = 70;
    static constexpr int kFooterHeight = 38;

    explicit TQZWorkingForm(QWidget* parent = nullptr);
    ~TQZWorkingForm() override;

    QLabel* WorkingLabel = nullptr;
    QWidget* Footer = nullptr;
    QPushButton* CancelButton = nullptr;

    TQZWorkingFormMessageEvent OnWorkingFormMessage;
    TQZNotifyEvent OnCancelClick;

    // Caption and footer (with the Cancel button enabled, only when ShowCancelButton); shows the window
    // without blocking.
    void ShowWorking(const std::string& caption, bool showCancelButton);
    // Runs OnShow while the window is shown modally (the handler starts the work, which later closes the
    // window); the hour-glass cursor stays for the whole run. Returns the modal result (mrCancel when the
    // Cancel button ended the run).
    int ShowModalWorking(const std::string& caption, const std::string& status, bool showCancelButton,
                         std::function<void(TQZWorkingForm*)> onShow);
    // Minimizes every window of the application.
    void MinimizeCaptionButtonClick();
    // A progress message arriving at the window.
    void HandleWorkingFormMessage(intptr_t wParam, intptr_t lParam);
    // Identifies this window among all working windows the process has made; messages carry it.
    uint64_t Serial() const { return m_serial; }
    bool MinimizeButtonShown() const { return m_minimizeShown; }

    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void CancelButtonClick();
    void CentreOnMainForm();

    uint64_t m_serial;
    std::function<void(TQZWorkingForm*)> m_onShow;
    bool m_modalRun = false;
    bool m_minimizeShown = false;
};

// The window, null when none is shown.
TQZWorkingForm* WorkingForm();

void StartWorking(const std::string& caption, const std::string& status, bool showCancelButton);
void EndWorking();
void SetWorkingCaption(const std::string& text);
void SetWorkingStatus(const std::string& text);
void SetWorkingStatusFmt(std::string_view format, TQZFormatArgs args);
void SetWorkingButtonEnabledState(bool enabled);
void EnableWorkingButton();
void SetOnWorkingCancelClick(TQZNotifyEvent handler);
void SetOnWorkingFormMessage(TQZWorkingFormMessageEvent handler);
// The UI kit's message box (ShowInfo) and this working window as UI services: the program registers them
// for the engines, and widgets hand them to TQZUIWorking.
IQZUIServicesPtr UIKitServices();
// Any thread. Queued to the UI thread for the window shown now; dropped when that window is gone by then,
// or when there is none.
void PostWorkingMessage(intptr_t wParam, intptr_t lParam);
