#pragma once
// Message boxes: every question, information, warning and error of the client goes through these
// functions, so that all boxes look alike and every exception that reaches the operator is also logged
// (and, when it is not one of the system's own coded errors, dumped).
//
// The boxes themselves are shown by one replaceable procedure (TQZScopedMessageBoxProc): the program uses
// the standard QMessageBox; tests script the answers. UI thread only.
#include <cstdint>
#include <exception>
#include <functional>
#include <source_location>
#include <string>

#include "foundation/QZScopedOverride.h"

#include "foundation/QZFormat.h"

enum TMsgDlgType : int32_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Standard buttons; a set of them is an or-ed TMsgDlgButtons.
enum TMsgDlgBtn : uint32_t {
    mbNone = 0,
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
    mbClose = 1u << 11,
};
using TMsgDlgButtons = uint32_t;
inline constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
inline constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;
inline constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;

// Modal results of the standard buttons.
using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrClose = 8;
inline constexpr TModalResult mrHelp = 9;
inline constexpr TModalResult mrAll = 12;
inline constexpr TModalResult mrNoToAll = 13;
inline constexpr TModalResult mrYesToAll = 14;

// One box to show.
struct TQZMessageBoxRequest {
    TMsgDlgType Type = mtInformation;
    std::string Text;
    TMsgDlgButtons Buttons = mbOK;
    TMsgDlgBtn DefaultButton = mbOK;
};
using TQZMessageBoxProc = std::function<TModalResult(const TQZMessageBoxRequest&)>;

// Replaces the procedure that shows the boxes for the life of the object (null: the standard box,
// StandardMessageBox) and puts the previous one back when it goes.
class TQZScopedMessageBoxProc : TQZScopedOverride<TQZMessageBoxProc> {
  public:
    explicit TQZScopedMessageBoxProc(TQZMessageBoxProc proc);
    ~TQZScopedMessageBoxProc();
};
// The standard box: a QMessageBox of the type's icon and title with the given buttons and default button;
// Escape (or closing the window) answers Cancel when there is a Cancel button, else No, else OK.
TModalResult StandardMessageBox(const TQZMessageBoxRequest& request);
// Shows one box through the current procedure.
TModalResult MessageDlg(const TQZMessageBoxRequest& request);

bool Confirm(const std::string& message, TMsgDlgBtn defaultButton, TMsgDlgButtons buttons,
             TModalResult expectedResult);
// Formats first: a format that does not match its arguments raises the formatter's EConvertError.
bool ConfirmFmt(std::string_view format, TQZFormatArgs args, TMsgDlgBtn defaultButton, TMsgDlgButtons buttons,
                TModalResult expectedResult);
bool ConfirmOKCancel(const std::string& message, TMsgDlgBtn defaultButton = mbOK);

TModalResult ShowDialog(const std::string& message, TMsgDlgType dialogType);
void ShowInfo(const std::string& message);
void ShowInfoFmt(std::string_view format, TQZFormatArgs args);
void ShowWarning(const std::string& message);
void ShowError(const std::string& message);
void ShowErrorFmt(std::string_view format, TQZFormatArgs args);

// The end of every exception handler that reaches the operator. Logs "Exception occured in <caller>: "
// with the class name and message. The system's own coded errors (QZException and descendants, coded
// server errors among them) and a server's refusal without a code (EQZRemoteException) are shown with
// ShowError; anything else is dumped and shown only when the debug option
// Dialogs.ShowErrorDialogOnUnknownException is on. Never raises.
void ShowException(const std::exception& e, std::source_location caller = std::source_location::current());
// The same for an exception that is not a std::exception (caught with "...").
void ShowUnknownException(std::source_location caller = std::source_location::current());
