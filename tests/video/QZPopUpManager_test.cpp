/*
 * Exercises the pop-up menu manager against real QMenu objects. Items are built detached, handed
 * to the manager under a parent caption, and then the item's own answers are compared with the
 * captions, check marks and enabled states of the menu. GetMenuItem links the two sides: it gives
 * the item's QAction while the item is in a menu, and null once the item has been replaced or the
 * manager cleared. User clicks are simulated by triggering that QAction, so an item must be added
 * first.
 */
#include "video/QZPopUpManager.h"

#include <QAction>
#include <QMenu>

#include <stdexcept>

#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZPopUpManager_test {
namespace {

// Keeps menu order, so comparisons test position as well as presence. A submenu contributes just
// the text of its own entry, not its children.
QStringList Captions(QMenu* menu) {
    QStringList captions;
    for (QAction* action : menu->actions())
        captions << action->text();
    return captions;
}

// Data is 0 and the item starts unchecked. With the default null onClick, a click on the item has
// no effect.
IQZPopUpItemPtr Item(const std::string& caption, TQZPopUpItemEvent onClick = nullptr,
                     TQZPopUpItemEvent afterClick = nullptr) {
    return CreateQZPopUpItem(caption, 0, false, std::move(onClick), std::move(afterClick));
}

TEST(PopUpManagerTest, CaptionsReplaceTheirNamesakeAndAreCaseSensitive) {
    TQZPopUpManager manager;
    auto first = Item("Zoom");
    auto second = Item("Zoom");
    manager.AddItem("", first);
    manager.AddItem("", second);
    EXPECT_EQ(Captions(manager.PopupMenu()), QStringList({"Zoom"}));
    EXPECT_EQ(manager.FindItem("Zoom"), second);
    EXPECT_EQ(first->GetMenuItem(), nullptr) << "the replaced item forgot its entry";

    manager.AddItem("", Item("zoom"));
    EXPECT_EQ(Captions(manager.PopupMenu()), QStringList({"Zoom", "zoom"}));
    EXPECT_EQ(manager.FindItem("ZOOM"), nullptr);

    manager.AddItem("No such parent", Item("Export"));
    EXPECT_EQ(Captions(manager.PopupMenu()), QStringList({"Zoom", "zoom", "Export"}))
        << "an unknown parent caption puts the item at the root";
}

TEST(PopUpManagerTest, ItemsGoIntoTheSubMenuOfTheirParent) {
    TQZPopUpManager manager;
    auto view = Item("View");
    // The child is added while view has no menu entry yet, so adding view afterwards has to build
    // the submenu with the child already in it.
    view->AddChild("Full screen", 1, false, nullptr);
    manager.AddItem("", view);
    manager.AddItem("View", Item("Grid 2x2"));
    // The same caption under the same parent replaces the earlier item, which is why ChildCount is
    // 2 below and not 3.
    manager.AddItem("View", Item("Grid 2x2"));
    QMenu* sub = view->GetMenuItem()->menu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(Captions(sub), QStringList({"Full screen", "Grid 2x2"}));
    EXPECT_EQ(view->ChildCount(), 2);

    manager.RemoveItem("View", "Full screen");
    EXPECT_EQ(Captions(sub), QStringList({"Grid 2x2"}));
    // Taken before the removal, because FindChild could no longer reach the item afterwards.
    // Renaming it must alter the item alone.
    auto grid = view->FindChild("Grid 2x2");
    view->RemoveChild("Grid 2x2");
    grid->SetCaption("Renamed");
    EXPECT_TRUE(Captions(sub).isEmpty()) << "a removed item changes nothing in the menu";
    EXPECT_EQ(grid->GetCaption(), "Renamed");

    manager.Clear();
    EXPECT_TRUE(manager.PopupMenu()->actions().isEmpty());
    EXPECT_EQ(manager.FindItem("View"), nullptr);
    EXPECT_EQ(view->GetMenuItem(), nullptr);
}

TEST(PopUpManagerTest, ClickRunsOnClickThenAfterClickAlsoWhenOnClickRaised) {
    std::vector<std::string> calls;
    // Given to the parent alone, yet it runs for clicks on the children and receives the clicked
    // child: the log reads "after Snapshot", not "after Export".
    TQZPopUpItemEvent after = [&](const IQZPopUpItemPtr& item) {
        calls.push_back("after " + item->GetCaption());
    };
    TQZPopUpManager manager;
    auto parent = Item("Export", nullptr, after);
    auto ok = parent->AddChild("Snapshot", 7, false, [&](const IQZPopUpItemPtr& item) {
        calls.push_back("click " + item->GetCaption() + " " + std::to_string(item->GetData()));
    });
    auto failing = parent->AddChild("Clip", 0, false, [&](const IQZPopUpItemPtr&) {
        calls.push_back("click Clip");
        throw std::runtime_error("disk full");
    });
    manager.AddItem("", parent);

    ok->GetMenuItem()->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"click Snapshot 7", "after Snapshot"}));
    calls.clear();
    // Called directly, Click lets the exception reach the caller, but only after AfterClick has
    // run.
    EXPECT_THROW(failing->Click(), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<std::string>{"click Clip", "after Clip"}));
    calls.clear();
    failing->GetMenuItem()->trigger(); // from the menu the error goes to the application's handler
    EXPECT_EQ(calls, (std::vector<std::string>{"click Clip", "after Clip"}));
    calls.clear();
    parent->GetMenuItem()->trigger();
    EXPECT_TRUE(calls.empty()) << "an item without OnClick does nothing, AfterClick included";
}

TEST(PopUpManagerTest, CheckStateFollowsTheUserOnAutoCheckItemsOnly) {
    TQZPopUpManager manager;
    auto autoItem = CreateQZPopUpItem(
        "Show time", 0, true, [](const IQZPopUpItemPtr&) {}, nullptr);
    // The second argument turns auto-check on. Group 0 does not act as an exclusive group here:
    // the click below can uncheck the item, which a radio group would prevent.
    autoItem->SetRadioGroup(0, true);
    auto fixed = CreateQZPopUpItem(
        "Live", 0, true, [](const IQZPopUpItemPtr&) {}, nullptr);
    manager.AddItem("", autoItem);
    manager.AddItem("", fixed);
    EXPECT_TRUE(autoItem->GetChecked());
    autoItem->GetMenuItem()->trigger();
    EXPECT_FALSE(autoItem->GetChecked()) << "read back from the entry, no SetChecked";
    fixed->GetMenuItem()->trigger();
    EXPECT_TRUE(fixed->GetChecked()) << "without auto-check a click leaves the mark alone";

    // State set before an entry exists is held by the item and applied to the QAction when the
    // item is added.
    auto detached = Item("Detached");
    detached->SetChecked(true);
    detached->SetEnabled(false);
    EXPECT_TRUE(detached->GetChecked());
    EXPECT_FALSE(detached->GetEnabled());
    manager.AddItem("", detached);
    EXPECT_TRUE(detached->GetMenuItem()->isChecked());
    EXPECT_FALSE(detached->GetMenuItem()->isEnabled());

    auto one = CreateQZPopUpItem(
        "1x1", 0, true, [](const IQZPopUpItemPtr&) {}, nullptr);
    auto four = CreateQZPopUpItem(
        "2x2", 0, false, [](const IQZPopUpItemPtr&) {}, nullptr);
    one->SetRadioGroup(3, true);
    four->SetRadioGroup(3, true);
    manager.AddItem("", one);
    manager.AddItem("", four);
    // Checking four also clears one, which started checked, although one was never clicked.
    four->GetMenuItem()->trigger();
    EXPECT_TRUE(four->GetChecked());
    EXPECT_FALSE(one->GetChecked()) << "one radio group";

    manager.Root()->UncheckChildren();
    EXPECT_FALSE(four->GetChecked());
    EXPECT_FALSE(fixed->GetChecked());
}

TEST(PopUpManagerTest, AGivenMenuIsUsedAndKept) {
    QMenu menu;
    menu.addAction("Existing");
    {
        TQZPopUpManager manager(&menu);
        manager.AddItem("", Item("Added"));
        EXPECT_EQ(Captions(&menu), QStringList({"Existing", "Added"}));
        auto inserted = Item("First");
        // Position 0 counts the menu's existing actions too, so the entry lands before one the
        // manager did not create.
        inserted->InsertMenuItem(menu.menuAction(), 0);
        EXPECT_EQ(Captions(&menu), QStringList({"First", "Existing", "Added"}));
    }
    EXPECT_EQ(menu.actions().size(), 3) << "the manager does not free a menu it was given";
}

} // namespace

} // namespace QZPopUpManager_test
