#pragma once
// The actions of the client's pages: a QAction with one execute handler that can be told apart from
// another (its name), so that a frame can take over a page's handler exactly once and run it inside its
// own guard (the Save action, tool-bar buttons). Triggering the action (a click, a shortcut) executes it.
#include <QAction>

#include <functional>
#include <string>

struct TQZActionExecute {
    // Called with the action (or the sender a frame passes on).
    std::function<void(QObject* sender)> Proc;
    // Who the handler is, "Class.Method" ("TQZControlFrame.DoSave"); a page's own handler may leave it empty.
    std::string Name;

    explicit operator bool() const { return bool(Proc); }
    void operator()(QObject* sender) const { Proc(sender); }
};

class TQZAction : public QAction {
    Q_OBJECT
public:
    explicit TQZAction(const QString& text = {}, QObject* parent = nullptr);

    TQZActionExecute OnExecute;

    // Runs the execute handler when the action is enabled and has one; true when it ran.
    virtual bool Execute();
};

// Refuses to take over an action's execute handler when there is no action ("Invalid action."), when it has
// no handler of its own, or when its handler is already HandlerName ("Invalid \"%s\" action in %s.", the
// action's name and ClassName). Raises QZException.
void CheckActionExecuteHandler(TQZAction* action, const std::string& handlerName, const std::string& className);
