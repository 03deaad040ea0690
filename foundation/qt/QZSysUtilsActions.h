#pragma once
// Execute handlers of Qt actions. A QAction has signals, not one replaceable handler; the control frames
// of the user-interface kit need exactly that: read an action's handler, put their own in its place (and
// call the old one from there), and refuse to take over an action twice. So an action's execute handler
// lives here: one per action, identified by its code (the bound member function) and the object it is
// bound to, run whenever the action triggers.
//
// QtCore and QtGui only (QAction lives in QtGui), no widgets.
#include <QAction>
#include <QObject>
#include <QPointer>

#include <functional>

// An execute handler: Code identifies the procedure (one distinct value per member function, from
// ActionExecuteOf), Object the object it is bound to, Call what runs.
struct TQZActionExecute {
    const void* Code = nullptr;
    QPointer<QObject> Object;
    std::function<void()> Call;

    explicit operator bool() const { return Code != nullptr && Call != nullptr; }
};

namespace qz_detail {
// One address per member function: the identity of a handler's code.
template <auto Method> inline const char kActionExecuteCode = 0;
} // namespace qz_detail

// The handler that runs Object->Method() (T derives from QObject).
template <auto Method, class T> TQZActionExecute ActionExecuteOf(T* object) {
    TQZActionExecute handler;
    handler.Code = &qz_detail::kActionExecuteCode<Method>;
    handler.Object = object;
    handler.Call = [object] { (object->*Method)(); };
    return handler;
}
// The code identity of T::Method, as a handler made by ActionExecuteOf carries it.
template <auto Method> const void* ActionExecuteCode() {
    return &qz_detail::kActionExecuteCode<Method>;
}

// Makes Handler the action's execute handler (an empty one clears it). The handler runs on every trigger
// while its object lives.
void SetActionExecute(QAction* action, TQZActionExecute handler);
// The action's execute handler; empty when it has none.
TQZActionExecute GetActionExecute(const QAction* action);

// Raises EQZSysUtils "Invalid action." when Action is null, and "Invalid \"%s\" action in %s." (the
// action's object name, the class name of Object) unless the action has an execute handler and that
// handler is not already the procedure HandlerCode bound to an object of Object's class.
void EnsureDifferentActionExecute(const QAction* action, const void* handlerCode, const QObject* object);
inline void EnsureDifferentActionExecute(const QAction* action, const TQZActionExecute& handler) {
    EnsureDifferentActionExecute(action, handler.Code, handler.Object.data());
}
