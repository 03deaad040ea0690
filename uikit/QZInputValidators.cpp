/*
 * Checks dialog fields one at a time and, on a failure, reports it before moving the focus. The
 * checks share one path: a failing one calls ErrorAndFocusControl, which shows the message and
 * then calls FocusControl. A null control counts as invalid, so the message still appears and only
 * the focus step fails.
 */
#include "uikit/QZInputValidators.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "uikit/QZDialogs.h"

namespace {
QZ_EXCEPTION_CLASS(EInvalidOperation, Exception)

std::string ControlText(QWidget* control) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text().toStdString();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) return spin->text().toStdString();
    return {};
}
} // namespace

bool FocusControl(QWidget* control) {
    try {
        // Thrown only to reach the catch below, which logs the refusal and turns it into false.
        if (!control) throw EInvalidOperation("Cannot focus a disabled or invisible window");
        // Qt leaves the request unanswered where the system would refuse it: check the same conditions.
        if (!control->isVisible() || !control->isEnabled() || control->focusPolicy() == Qt::NoFocus)
            throw EInvalidOperation("Cannot focus a disabled or invisible window");
        control->setFocus(Qt::OtherFocusReason);
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

bool ErrorAndFocusControl(QWidget* control, const std::string& message) {
    ShowError(message);
    return FocusControl(control);
}

bool ValidEdit(QLineEdit* edit, const std::string& message) {
    if (edit && !edit->text().isEmpty()) return true;
    ErrorAndFocusControl(edit, message);
    return false;
}

bool ValidComboBox(QComboBox* comboBox, const std::string& message) {
    if (comboBox && comboBox->count() > 0 && comboBox->currentIndex() >= 0) return true;
    ErrorAndFocusControl(comboBox, message);
    return false;
}

bool ValidPortEdit(QWidget* spinEdit) {
    // Other kinds of control, and null, read as empty text and so get the missing-number message.
    const std::string text = ControlText(spinEdit);
    if (text.empty()) {
        ErrorAndFocusControl(spinEdit, "Missing port number.");
        return false;
    }
    bool ok = false;
    const int port = QString::fromStdString(text).toInt(&ok);
    // toInt clears ok for text such as "80a" or a number too big for an int; "65536" converts and
    // is stopped by the range test.
    if (ok && port >= 1 && port <= 65535) return true;
    // The text as typed goes into the message as an argument, never as part of the format.
    ErrorAndFocusControl(spinEdit, Format("Port \"%s\" is not a valid port number.", {text}));
    return false;
}

bool ValidVerifiedPasswords(QLineEdit* passwordEdit, QLineEdit* repeatEdit) {
    // Two empty fields are equal and pass, so a caller that requires a password must test for
    // emptiness first.
    if (passwordEdit && repeatEdit && passwordEdit->text() == repeatEdit->text()) return true;
    ErrorAndFocusControl(passwordEdit,
                         "The password fields are not equal.\r\nFill in the password fields again.");
    // Both are cleared because the typing is masked and the operator cannot see which of the two
    // was wrong.
    if (passwordEdit) passwordEdit->clear();
    if (repeatEdit) repeatEdit->clear();
    return false;
}
