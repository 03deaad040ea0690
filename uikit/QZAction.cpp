/*
 * Routes Qt's triggered signal through the virtual Execute, so clicks and direct calls meet the
 * same test for an enabled action with a handler.
 */
#include "uikit/QZAction.h"

#include "foundation/QZExceptions.h"

TQZAction::TQZAction(const QString& text, QObject* parent) : QAction(text, parent) {
    connect(this, &QAction::triggered, this, [this] { Execute(); });
}

bool TQZAction::Execute() {
    if (!isEnabled() || !OnExecute) return false;
    OnExecute(this);
    return true;
}

void CheckActionExecuteHandler(TQZAction* action, const std::string& handlerName, const std::string& className) {
    if (!action) throw QZException("Invalid action.");
    // An unnamed page handler passes, since its empty name differs from handlerName.
    if (!action->OnExecute || action->OnExecute.Name == handlerName)
        throw QZException(Format("Invalid \"%s\" action in %s.", {action->objectName().toStdString(), className}));
}
