/*
 * Puts one replaceable procedure, held in a function-local static, between callers that need a
 * line of text and the Qt dialog that asks for it.
 */
#include "uikit/QZInputBox.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

#include <utility>

namespace {

TQZInputBoxProc& InputBoxProc() {
    static TQZInputBoxProc proc;
    return proc;
}

} // namespace

// Scopes may nest: each keeps the procedure it displaced, so they must end in reverse order of
// creation.
TQZScopedInputBoxProc::TQZScopedInputBoxProc(TQZInputBoxProc proc) {
    m_previous = std::exchange(InputBoxProc(), std::move(proc));
}

TQZScopedInputBoxProc::~TQZScopedInputBoxProc() {
    InputBoxProc() = std::move(m_previous);
}

bool StandardInputBox(const TQZInputBoxRequest& request, std::string& value) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(request.Caption),
                              QString::fromStdString(request.Prompt), QLineEdit::Normal,
                              QString::fromStdString(request.Value), &ok);
    if (ok) value = text.toStdString();
    return ok;
}

bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    const TQZInputBoxRequest request{caption, prompt, value};
    // The procedure edits this copy, so one that writes text and then returns false leaves the
    // caller's value as it was.
    std::string answer = value;
    const bool ok = InputBoxProc() ? InputBoxProc()(request, answer) : StandardInputBox(request, answer);
    if (ok) value = std::move(answer);
    return ok;
}
