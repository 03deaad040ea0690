#pragma once
// Input boxes: a caption, a prompt and one line of text to edit. Like the message boxes (QZDialogs.h) they
// are shown by one replaceable procedure: the program uses a QInputDialog, tests script the answers.
// UI thread only.
#include <functional>
#include <string>

#include "foundation/QZScopedOverride.h"

struct TQZInputBoxRequest {
    std::string Caption;
    std::string Prompt;
    // The text the box opens with.
    std::string Value;
};
// True with the edited text in value when the operator pressed OK; false (value untouched) otherwise.
using TQZInputBoxProc = std::function<bool(const TQZInputBoxRequest& request, std::string& value)>;

// Replaces the procedure that shows the boxes for the life of the object (null: the standard box) and puts
// the previous one back when it goes.
class TQZScopedInputBoxProc : TQZScopedOverride<TQZInputBoxProc> {
  public:
    explicit TQZScopedInputBoxProc(TQZInputBoxProc proc);
    ~TQZScopedInputBoxProc();
};
// The standard box: a QInputDialog over the active window.
bool StandardInputBox(const TQZInputBoxRequest& request, std::string& value);
// Asks through the current procedure; value holds the default on entry and the answer after OK.
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
