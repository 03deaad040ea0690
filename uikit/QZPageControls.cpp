/*
 * Small factories for page actions and line edits; the parent given to each owns the result.
 */
#include "uikit/QZPageControls.h"

#include <QAction>
#include <QLineEdit>

QAction* NewPageAction(QObject* parent, const char* text, const QKeySequence& shortcut) {
    auto* action = new QAction(QString::fromLatin1(text), parent);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // Qt's default context covers the whole window, where equal shortcuts on two pages would
        // clash.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    return action;
}

QLineEdit* NewNamedEdit(QWidget* parent, const char* name, const QString& text, bool masked) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    if (masked) edit->setEchoMode(QLineEdit::Password);
    return edit;
}
