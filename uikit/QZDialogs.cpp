/*
 * Shows message boxes and reports exceptions to the operator. The Confirm and Show helpers end in
 * MessageDlg, which passes the request to the installed handler if there is one, else to
 * StandardMessageBox, which builds a QMessageBox from a button table. ShowException logs first,
 * then decides by the exception's type whether a box appears and with which text. It catches
 * failures of its own reporting, so that catch blocks can call it.
 */
#include "uikit/QZDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <mutex>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZStreams.h"
#include "foundation/QZServerWait.h"
#include "uikit/QZServerWaitLoop.h"

namespace {

// A function-local static is built on first use, so installing a handler does not depend on the
// initialisation order of other statics.
TQZMessageBoxProc& MessageBoxProc() {
    static TQZMessageBoxProc proc;
    return proc;
}

// Ties our button flag to Qt's button and our result. The result is later stored on the button
// itself, because Qt's code alone cannot tell mbAll from mbYesToAll.
struct TButtonMap {
    TMsgDlgBtn Button;
    QMessageBox::StandardButton Standard;
    TModalResult Result;
};
constexpr TButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbAll, QMessageBox::YesToAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrHelp},
    {mbClose, QMessageBox::Close, mrClose},
};

// The boxes take the system's texts with Windows line ends; Qt wants plain ones.
QString BoxText(const std::string& text) {
    QString result = QString::fromUtf8(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

} // namespace

// Scopes may nest but must end in reverse order, since each puts back the handler it found. An
// empty proc brings the real boxes back for the scope.
TQZScopedMessageBoxProc::TQZScopedMessageBoxProc(TQZMessageBoxProc proc) {
    m_previous = std::exchange(MessageBoxProc(), std::move(proc));
}

TQZScopedMessageBoxProc::~TQZScopedMessageBoxProc() {
    MessageBoxProc() = std::move(m_previous);
}

TModalResult StandardMessageBox(const TQZMessageBoxRequest& request) {
    QMessageBox box(QApplication::activeWindow());
    switch (request.Type) {
    case mtWarning:
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("Warning"));
        break;
    case mtError:
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(QStringLiteral("Error"));
        break;
    case mtInformation:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(QStringLiteral("Information"));
        break;
    case mtConfirmation:
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(QStringLiteral("Confirm"));
        break;
    case mtCustom:
        box.setWindowTitle(QApplication::applicationName());
        break;
    }
    box.setText(BoxText(request.Text));
    // Escape answers Cancel, else No, else OK, as the standard dialog of the system does.
    QAbstractButton* escape = nullptr;
    int escapeRank = 0;
    for (const auto& entry : kButtons) {
        if (!(request.Buttons & entry.Button)) continue;
        // mbAll and mbYesToAll share Qt's YesToAll; the first one wins.
        if (box.button(entry.Standard)) continue;
        QAbstractButton* button = box.addButton(entry.Standard);
        button->setProperty("qzModalResult", entry.Result);
        if (entry.Button == request.DefaultButton) box.setDefaultButton(static_cast<QPushButton*>(button));
        const int rank = entry.Button == mbCancel ? 3
                         : entry.Button == mbNo   ? 2
                         : entry.Button == mbOK   ? 1
                                                  : 0;
        // A button replaces only a lower rank: for Yes, No and Cancel, No is taken with 2 and then
        // Cancel with 3. Yes and Retry both rank 0, so that pair leaves escape null.
        if (rank > escapeRank) {
            escape = button;
            escapeRank = rank;
        }
    }
    // A mask with none of the known buttons still gets OK, so that the box can be answered.
    if (box.buttons().isEmpty()) {
        QAbstractButton* ok = box.addButton(QMessageBox::Ok);
        ok->setProperty("qzModalResult", mrOk);
        escape = ok;
    }
    box.setEscapeButton(escape);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // A box closed without a click counts as its escape button, and as mrCancel when there is
    // none.
    if (!clicked) clicked = escape;
    return clicked ? clicked->property("qzModalResult").toInt() : mrCancel;
}

TModalResult MessageDlg(const TQZMessageBoxRequest& request) {
    if (MessageBoxProc()) return MessageBoxProc()(request);
    return StandardMessageBox(request);
}

// An answer other than the expected one gives false, so Escape on a Yes/No box that expects mrYes
// declines.
bool Confirm(const std::string& message, TMsgDlgBtn defaultButton, TMsgDlgButtons buttons,
             TModalResult expectedResult) {
    return MessageDlg({mtConfirmation, message, buttons, defaultButton}) == expectedResult;
}

bool ConfirmFmt(std::string_view format, TQZFormatArgs args, TMsgDlgBtn defaultButton, TMsgDlgButtons buttons,
                TModalResult expectedResult) {
    return Confirm(Format(format, args), defaultButton, buttons, expectedResult);
}

bool ConfirmOKCancel(const std::string& message, TMsgDlgBtn defaultButton) {
    return Confirm(message, defaultButton, mbOKCancel, mrOk);
}

// OK is the only button, so in the standard box Escape answers mrOk too.
TModalResult ShowDialog(const std::string& message, TMsgDlgType dialogType) {
    return MessageDlg({dialogType, message, mbOK, mbOK});
}

void ShowInfo(const std::string& message) {
    ShowDialog(message, mtInformation);
}
void ShowInfoFmt(std::string_view format, TQZFormatArgs args) {
    ShowInfo(Format(format, args));
}
void ShowWarning(const std::string& message) {
    ShowDialog(message, mtWarning);
}
void ShowError(const std::string& message) {
    ShowDialog(message, mtError);
}
void ShowErrorFmt(std::string_view format, TQZFormatArgs args) {
    ShowError(Format(format, args));
}

void ShowException(const std::exception& e, std::source_location caller) {
    try {
        // Logging comes before the returns below, so a cancel that is not shown again still leaves
        // a trace.
        DebugPrintException("Exception occured in " + ProcName(caller) + ": ", e);
        // A cancelled operation says so once, however many of its calls end cancelled.
        if (dynamic_cast<const EQZUserCancelled*>(&e) && !TQZServerWaitLoop::FirstCancelReport()) return;
        // Our own coded errors carry a text meant for the operator. A server's refusal without a code is
        // shown too: hiding it would make a refused save look like success.
        // So is an answer whose tree cannot be read: the call failed, and saying nothing would leave the
        // page empty without a word.
        if (dynamic_cast<const QZException*>(&e) || dynamic_cast<const EQZRemoteException*>(&e) ||
            dynamic_cast<const EQZDataException*>(&e) || dynamic_cast<const EReadError*>(&e)) {
            ShowError(e.what());
            return;
        }
        // The remaining types are unexpected errors: they are dumped, and the operator sees them
        // only with the debug option on.
        DumpException(&e);
        if (QZDebugOptions.Dialogs.ShowErrorDialogOnUnknownException) {
            std::string text;
            try {
                text = Format("%s: %s", {ExceptionClassName(e), e.what()});
            } catch (...) {
                // A failure to build the text must not cost the box, which then shows its heading
                // alone.
                text.clear();
            }
            ShowErrorFmt("An error occured:\r\n%s", {text});
        }
    } catch (const std::exception& inner) {
        // Callers such as FormCloseQuery are already inside a catch block, so a failure while
        // reporting is logged and goes no further.
        DebugPrintProcException(inner);
    } catch (...) {
        DebugPrintProcException();
    }
}

// Wraps the nameless case in a real exception so that it takes the same path as the others. The
// caller is passed on so that the log names the place that caught it, not this function.
void ShowUnknownException(std::source_location caller) {
    class EUnknownException : public Exception {
      public:
        using Exception::Exception;
        const char* ClassName() const noexcept override { return "EUnknownException"; }
    };
    ShowException(EUnknownException("Unknown exception"), caller);
}
