#pragma once
// What the control-centre pages and their dialogs make the same way: an action whose shortcut works while
// the focus is inside the page, and a line edit named for the tests that find it.
#include <QKeySequence>
#include <QString>

class QAction;
class QLineEdit;
class QObject;
class QWidget;

// An action with text (Latin-1); shortcut (none: empty) works while the focus is inside the widget the
// action is added to.
QAction* NewPageAction(QObject* parent, const char* text, const QKeySequence& shortcut = {});
// A line edit with its object name and text; masked: a password's.
QLineEdit* NewNamedEdit(QWidget* parent, const char* name, const QString& text = {}, bool masked = false);
