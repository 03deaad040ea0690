/*
 * Checks how a handler is bound to a QAction, run, taken over and cleared, and when
 * EnsureDifferentActionExecute refuses a new one. Each test binds with SetActionExecute, fires the
 * action with trigger() and reads the counters of the frame object. Refusals are compared by their
 * exact message, which carries the action's object name and the class of the object passed in.
 */
#include "foundation/qt/QZSysUtilsActions.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

#include "foundation/QZGuidArray.h"
#include "tests/main/QZTestApp.h"

namespace QZSysUtilsActions_test {
namespace {

// Two frame classes with handlers of the same shape, as the control frames have.
class TFrameA : public QObject {
  public:
    void DoSave() { ++saves; }
    void DoOther() { ++others; }
    int saves = 0;
    int others = 0;
};
// Adds no handler of its own, so DoSave has one code pointer for both classes and only the
// object's class can tell their bindings apart. Neither class has Q_OBJECT, so Qt's metaObject()
// would report QObject for both.
class TFrameB : public TFrameA {};

// Turns the exception into a value that a table row can hold: the message on refusal, an empty
// string when the handler is accepted.
std::string Refusal(const QAction* action, const void* code, const QObject* object) {
    try {
        EnsureDifferentActionExecute(action, code, object);
        return "";
    } catch (const EQZSysUtils& e) {
        return e.what();
    }
}

} // namespace

TEST(QZSysUtilsActions, HandlerRunsOnTriggerAndCanBeReplacedAndCleared) {
    QAction action;
    TFrameA frame;
    EXPECT_FALSE(GetActionExecute(&action));
    action.trigger(); // nothing bound: nothing runs

    SetActionExecute(&action, ActionExecuteOf<&TFrameA::DoSave>(&frame));
    action.trigger();
    EXPECT_EQ(frame.saves, 1);

    // Take the action over and call the remembered handler from the new one, as the frames do.
    const TQZActionExecute previous = GetActionExecute(&action);
    EXPECT_EQ(previous.Code, ActionExecuteCode<&TFrameA::DoSave>());
    EXPECT_EQ(previous.Object.data(), static_cast<QObject*>(&frame));
    TQZActionExecute wrapper = ActionExecuteOf<&TFrameA::DoOther>(&frame);
    // The lambda keeps its own copy of the old handler, because the wrapper takes that handler's
    // place on the action. One trigger then raises both counters: others from 0 to 1, saves from 1
    // to 2.
    wrapper.Call = [&frame, previous] {
        frame.DoOther();
        previous.Call();
    };
    SetActionExecute(&action, wrapper);
    action.trigger();
    EXPECT_EQ(frame.saves, 2);
    EXPECT_EQ(frame.others, 1);

    SetActionExecute(&action, {});
    action.trigger();
    EXPECT_EQ(frame.saves, 2);
}

TEST(QZSysUtilsActions, HandlerOfADestroyedObjectNeitherRunsNorCounts) {
    QAction action;
    action.setObjectName("actSave");
    {
        TFrameA frame;
        SetActionExecute(&action, ActionExecuteOf<&TFrameA::DoSave>(&frame));
    }
    action.trigger();
    TFrameA other;
    // Code and object both differ from what was bound, yet the call is refused: a binding whose
    // object is gone is treated like no binding.
    EXPECT_EQ(Refusal(&action, ActionExecuteCode<&TFrameA::DoOther>(), &other),
              "Invalid \"actSave\" action in TFrameA.");
}

TEST(QZSysUtilsActions, EnsureDifferentActionExecuteRefusesMissingAndRepeatedHandlers) {
    QAction action;
    action.setObjectName("actSave");
    TFrameA a, a2;
    TFrameB b;
    const void* save = ActionExecuteCode<&TFrameA::DoSave>();
    const void* other = ActionExecuteCode<&TFrameA::DoOther>();

    EXPECT_EQ(Refusal(nullptr, save, &a), "Invalid action.");
    EXPECT_EQ(Refusal(&action, save, &a), "Invalid \"actSave\" action in TFrameA.") << "no handler yet";

    SetActionExecute(&action, ActionExecuteOf<&TFrameA::DoSave>(&a));
    struct Row {
        const void* code;
        const QObject* object;
        const char* refusal;
    } rows[] = {
        {save, &a, "Invalid \"actSave\" action in TFrameA."},  // the same handler again
        {save, &a2, "Invalid \"actSave\" action in TFrameA."}, // another object of the same class
        {save, &b, ""},                                        // an object of another class
        {other, &a, ""},                                       // other code
    };
    for (const Row& row : rows)
        EXPECT_EQ(Refusal(&action, row.code, row.object), row.refusal);
    // The handler form names its own code and object.
    EXPECT_THROW(EnsureDifferentActionExecute(&action, ActionExecuteOf<&TFrameA::DoSave>(&a2)), EQZSysUtils);
    EXPECT_NO_THROW(EnsureDifferentActionExecute(&action, ActionExecuteOf<&TFrameA::DoOther>(&a2)));
}

QZ_TEST_APPLICATION(QGuiApplication, qz::test::kGuiTestApp)

} // namespace QZSysUtilsActions_test
