#pragma once
// Field checks for dialogs, usually run when the operator presses OK: each returns whether the field is
// valid and, when it is not, shows the error with ShowError and puts the focus on the offending control,
// so the dialog stays open with the cursor where the fix is needed. None of them raises.
#include <string>

class QWidget;
class QLineEdit;
class QComboBox;

// Gives the control the input focus; false (and the reason logged) when it cannot take it, for
// example while it or its window is hidden or disabled.
bool FocusControl(QWidget* control);
// ShowError (Message), then FocusControl (Control).
bool ErrorAndFocusControl(QWidget* control, const std::string& message);
// The text is not empty (blanks count as text).
bool ValidEdit(QLineEdit* edit, const std::string& message);
// The box has items and one of them is selected.
bool ValidComboBox(QComboBox* comboBox, const std::string& message);
// The text of a line edit or spin box is an integer from 1 to 65535. Empty: "Missing port number.";
// otherwise "Port \"%s\" is not a valid port number." with the text as typed.
bool ValidPortEdit(QWidget* spinEdit);
// The two texts are equal, case-sensitively. Otherwise the error, the focus on PasswordEdit and both
// edits cleared.
bool ValidVerifiedPasswords(QLineEdit* passwordEdit, QLineEdit* repeatEdit);
