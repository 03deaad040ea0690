#pragma once
// Test helper: a page's own execute handler of an action, bound to the page (or any object standing for it).
#include <functional>

#include "foundation/qt/QZSysUtilsActions.h"

inline TQZActionExecute PageHandler(QObject* page, std::function<void()> call) {
    static const char kPageHandlerCode = 0;
    TQZActionExecute handler;
    handler.Code = &kPageHandlerCode;
    handler.Object = page;
    handler.Call = std::move(call);
    return handler;
}
