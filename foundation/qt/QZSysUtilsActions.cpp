/*
 * Gives a QAction one replaceable handler by hanging a hidden child object on it, which stays
 * connected to the triggered signal. Setting and getting go through that child, which is created
 * at the first set and reused afterwards. The takeover check compares the stored handler's code
 * and object class with the newcomer's and throws on a match.
 */
#include "foundation/qt/QZSysUtilsActions.h"

#include <typeinfo>

#include "foundation/QZClasses.h"
#include "foundation/QZFormat.h"
#include "foundation/QZGuidArray.h"

namespace {

// The holder of an action's handler: a child of the action, so it goes with it.
class TActionExecuteBinding final : public QObject {
  public:
    explicit TActionExecuteBinding(QAction* action) : QObject(action) {
        connect(action, &QAction::triggered, this, [this] {
            // A copy: the handler may replace itself while it runs.
            const TQZActionExecute handler = m_handler;
            // The QPointer turns null when the bound object dies, so a late trigger does nothing.
            if (handler && handler.Object) handler.Call();
        });
    }
    TQZActionExecute m_handler;
};

// dynamic_cast, because the binding has no Q_OBJECT macro for qobject_cast to work with.
TActionExecuteBinding* FindBinding(const QAction* action) {
    for (QObject* child : action->children())
        if (auto* binding = dynamic_cast<TActionExecuteBinding*>(child)) return binding;
    return nullptr;
}

std::string ObjectClassName(const QObject* object) {
    return object ? QZClassName(typeid(*object)) : std::string();
}

} // namespace

void SetActionExecute(QAction* action, TQZActionExecute handler) {
    if (!action) throw EQZSysUtils("Invalid action.");
    TActionExecuteBinding* binding = FindBinding(action);
    if (!binding) binding = new TActionExecuteBinding(action);
    // Only the stored handler changes; the single connection stays, so a trigger never runs two
    // handlers.
    binding->m_handler = std::move(handler);
}

TQZActionExecute GetActionExecute(const QAction* action) {
    if (!action) return {};
    const TActionExecuteBinding* binding = FindBinding(action);
    return binding ? binding->m_handler : TQZActionExecute{};
}

void EnsureDifferentActionExecute(const QAction* action, const void* handlerCode, const QObject* object) {
    if (!action) throw EQZSysUtils("Invalid action.");
    const TQZActionExecute current = GetActionExecute(action);
    if (current && current.Object) {
        if (current.Code != handlerCode) return;
        // Classes are compared, not instances: a second frame of the same class bringing the same
        // method is refused.
        if (!object || typeid(*current.Object.data()) != typeid(*object)) return;
    }
    throw EQZSysUtils(Format("Invalid \"%s\" action in %s.",
                             {action->objectName().toStdString(), ObjectClassName(object)}));
}
