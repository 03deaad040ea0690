// The main window: modes, full screen, the hidden cursor, status texts, the views page and the event hooks.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <QWindow>

#include "tests/shell/ShellFakes.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace MainFrm_test {
namespace {

// Drives the main form against fakes and checks both what the window shows and which calls reach
// its collaborators. The tests that need a window make the message box script first, then the
// fakes, then the form, so the form variable is destroyed before what it works with. The flag
// given to MakeForm decides the start: true opens in Live, false in System Configuration. Calls
// are recorded in one shared journal, fakes.J; a test notes its size, acts, and uses From to copy
// the later entries in order. The start must not exceed the journal's size. Other tests call
// static text functions and need no window.
std::vector<std::string> From(const ShellJournal& journal, size_t start) {
    return {journal.Calls.begin() + long(start), journal.Calls.end()};
}

// The journal is the evidence here. An unchanged length shows that the repeated switch stopped
// before its Begin entry, while a real switch must put Begin first and End last among its new
// entries.
TEST(MainFrmModes, SwitchingToTheCurrentModeDoesNothingAndEverySwitchIsBracketed) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    ASSERT_EQ(form->Mode, mmLive);
    EXPECT_TRUE(form->LiveButtonAction->isChecked());
    // The first switch (from no mode to Live) shows no progress window.
    EXPECT_EQ(fakes.WorkingShown, 0);

    // Making the form may already have written to the journal, so the size is taken here and only
    // later entries are judged.
    const size_t before = fakes.J.Calls.size();
    form->SetMode(mmLive, true);
    EXPECT_EQ(fakes.J.Calls.size(), before);
    EXPECT_EQ(fakes.WorkingShown, 0);

    form->SetMode(mmPlayback, true);
    const auto calls = From(fakes.J, before);
    // Calling front() or back() on an empty vector is undefined, so the test has to stop here if
    // nothing was recorded.
    ASSERT_FALSE(calls.empty());
    // The number goes with the mode being entered: 2 appears here and in "SetMode 2" for Playback,
    // and 1 where a test goes to Live.
    EXPECT_EQ(calls.front(), "Begin 2");
    EXPECT_EQ(calls.back(), "End");
    EXPECT_TRUE(fakes.J.Has("LeaveLive"));
    EXPECT_TRUE(fakes.J.Has("SetMode 2"));
    EXPECT_EQ(form->Mode, mmPlayback);
    EXPECT_TRUE(form->PlaybackButtonAction->isChecked());
    EXPECT_FALSE(form->PlaybackTabSet->isHidden());
    // The whole list is compared, so this also proves that neither the start nor the repeated
    // switch to Live put up a text.
    EXPECT_EQ(fakes.WorkingTexts, std::vector<std::string>{"Entering to Playback Mode..."});
    EXPECT_TRUE(boxes.Boxes.empty());

    form->SetMode(mmLive, true);
    EXPECT_EQ(fakes.WorkingTexts.back(), "Entering to Live Mode...");
    EXPECT_TRUE(form->PlaybackTabSet->isHidden());
    EXPECT_TRUE(form->ChangeViewAction->isEnabled());
    form->SetMode(mmAlarmEvents, true);
    EXPECT_FALSE(form->ChangeViewAction->isEnabled());
    // Two stacks are nested: the outer one must show the system panel and the inner one the alarm
    // events page. Switching just one of them would leave the wrong page in view.
    EXPECT_EQ(form->ContextPanels->currentWidget(), form->SystemPanel);
    EXPECT_EQ(form->SystemPanel->currentWidget(), form->AlarmEventsPanel);
}

// The fake main frame is told to throw during the switch. An exception that left SetMode would
// fail the test, so SetMode has to catch it and still write End as the last entry.
TEST(MainFrmModes, AStepThatRaisesIsShownAndTheModeChangeStillEnds) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    fakes.MainFrame->ThrowOnEnterPlayback = true;
    const size_t before = fakes.J.Calls.size();
    form->SetMode(mmPlayback, true);
    const auto calls = From(fakes.J, before);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "Begin 2");
    EXPECT_EQ(calls.back(), "End");
    // This balance covers the whole journal, the start included. An End left out, or written a
    // second time on the failure path, would make the two sides differ.
    EXPECT_EQ(fakes.J.Count("End"), fakes.J.Count("Begin 2") + fakes.J.Count("Begin 1"));
    // The working window was ended as well (counted once shown, its scope closed by the raise).
    EXPECT_EQ(fakes.WorkingShown, 1);
}

// A refusal has to stop the change before the mode, the checked button or the visible panel moves,
// and it must not block a later attempt.
TEST(MainFrmModes, AConfigurationPageThatRefusesKeepsSystemConfiguration) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    form->ControlCenterButtonAction->trigger();
    ASSERT_EQ(form->Mode, mmSystemConfiguration);
    fakes.ControlCentre->Refuse = true;
    const size_t before = fakes.J.Calls.size();
    form->LiveButtonAction->trigger();
    EXPECT_EQ(form->Mode, mmSystemConfiguration);
    // Triggering a checkable QAction changes its check mark before the handler runs. After a
    // refusal the form therefore has to put the marks back, or the tool bar would show Live while
    // the mode is still System Configuration.
    EXPECT_TRUE(form->ControlCenterButtonAction->isChecked());
    EXPECT_FALSE(form->LiveButtonAction->isChecked());
    EXPECT_EQ(form->ContextPanels->currentWidget(), form->SystemPanel);
    const auto calls = From(fakes.J, before);
    // The exact list matters: the page is asked inside the bracket, and after the refusal nothing
    // but End follows, so no other journalled step of the switch has run.
    EXPECT_EQ(calls, (std::vector<std::string>{"Begin 1", "LeaveCurrentPage", "End"}));

    fakes.ControlCentre->Refuse = false;
    // The same action now goes through, which shows that the refused attempt left nothing behind
    // that holds the form in its old mode.
    form->LiveButtonAction->trigger();
    EXPECT_EQ(form->Mode, mmLive);
    EXPECT_TRUE(form->LiveButtonAction->isChecked());
}

TEST(MainFrmModes, WithoutLiveMonitoringTheWindowOpensInSystemConfiguration) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(false);
    form->resize(1200, 800);
    form->show();
    QApplication::processEvents();
    // Called once the resize and show events have been handled, so that the width limit checked
    // below is worked out from the laid-out control bar.
    form->AdjustToolBar();
    EXPECT_EQ(form->Mode, mmSystemConfiguration);
    EXPECT_TRUE(form->ControlCenterButtonAction->isChecked());
    for (QAction* action :
         {form->LiveButtonAction, form->PlaybackButtonAction, form->DisplayMgrOptionsAction}) {
        EXPECT_FALSE(action->isVisible()) << action->text().toStdString();
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
    EXPECT_TRUE(form->SimpleExtendToolBar->isHidden());
    EXPECT_TRUE(form->MainDisplayPanel->isHidden());
    // F1 and F2 are the shortcuts of disabled actions: nothing happens.
    form->LiveButtonAction->trigger();
    form->PlaybackButtonAction->trigger();
    EXPECT_EQ(form->Mode, mmSystemConfiguration);
    // The tool bar may take the control bar's width less 85 pixels: a control bar 1200 wide gives
    // a limit of 1115.
    EXPECT_EQ(form->SimpleToolBar->maximumWidth(), form->SimpleControlBar->width() - 85);
    // None of the live objects of the deferred start was made.
    for (const char* made :
         {"make DisplayManager", "make BandwidthFrame", "make DragObjects", "make LayoutCatalogue"})
        EXPECT_FALSE(fakes.J.Has(made)) << made;
    // These members stay null in this kind of start, so code that can run without live monitoring
    // has to allow for that.
    EXPECT_EQ(form->DisplayManager, nullptr);
    EXPECT_EQ(form->PowerManagement, nullptr);
    EXPECT_EQ(form->SessionLock, nullptr);
}

TEST(MainFrmBandwidth, WithoutABandwidthFrameNothingIsChosenAndHandlersAreNeverCalled) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(false);
    // Without the frame, settings 0 and 1 answer -1 for nothing chosen, while a number outside
    // these two, such as 7, answers 0.
    EXPECT_EQ(form->GetBandwidthSetting(0), -1);
    EXPECT_EQ(form->GetBandwidthSetting(1), -1);
    EXPECT_EQ(form->GetBandwidthSetting(7), 0);
    int calls = 0;
    const int32_t first = form->AddBandwidthChangeHandler([&](int32_t, int32_t) { ++calls; });
    const int32_t second = form->AddBandwidthChangeHandler([&](int32_t, int32_t) { ++calls; });
    EXPECT_NE(first, second);
    // The handlers hold a reference to the local counter, which is destroyed before the form. Each
    // is taken off by its own handle, which is why the two handles must differ.
    form->RemoveBandwidthChangeHandler(first);
    form->RemoveBandwidthChangeHandler(second);
    EXPECT_EQ(calls, 0);
}

TEST(MainFrmFullScreen, LeavingRestoresBoundsPanelsAndHints) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    form->showNormal();
    form->setGeometry(40, 50, 1100, 800);
    QApplication::processEvents();
    // Read back after the events are handled rather than taken from the request above, because a
    // window system may adjust the geometry it is asked for.
    const QRect bounds = form->geometry();
    // One part is shown and another hidden on purpose. Leaving full screen must bring back the
    // remembered state of each, and a form that simply showed everything again would fail below.
    form->PropertiesPanel->show();
    fakes.MainFrame->SetAlarmListVisible(false);
    EXPECT_EQ(form->FullscreenAction->toolTip(), "Fullscreen Mode");

    form->FullscreenAction->trigger();
    EXPECT_TRUE(form->FullScreen);
    EXPECT_EQ(form->FullscreenAction->toolTip(), "Return to windowed mode");
    EXPECT_TRUE(form->StatusBar->isHidden());
    EXPECT_TRUE(form->SimpleControlBar->isHidden());
    EXPECT_TRUE(form->PropertiesPanel->isHidden());
    EXPECT_FALSE(fakes.MainFrame->IsAlarmTabsVisible()) << "no \"Alarms\" band under the display";

    // Escape from any control of the window leaves full screen.
    QTest::keyClick(form->NavigationPanel, Qt::Key_Escape);
    EXPECT_FALSE(form->FullScreen);
    EXPECT_EQ(form->FullscreenAction->toolTip(), "Fullscreen Mode");
    EXPECT_FALSE(form->StatusBar->isHidden());
    EXPECT_FALSE(form->PropertiesPanel->isHidden());
    // The list was hidden before full screen and stays hidden, while its tabs, which full screen
    // had taken away, come back.
    EXPECT_FALSE(fakes.MainFrame->IsAlarmListVisible());
    EXPECT_TRUE(fakes.MainFrame->IsAlarmTabsVisible());
    QApplication::processEvents();
    EXPECT_EQ(form->geometry(), bounds);
    // Escape in windowed mode is an ordinary key.
    QTest::keyClick(form->NavigationPanel, Qt::Key_Escape);
    EXPECT_FALSE(form->FullScreen);
}

TEST(MainFrmCursor, HidesOnlyInLiveAtFullScreenAndReturnsOnMovement) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    QPoint cursor(100, 100);
    // The form reads the pointer position through this function, so the test can move the pointer
    // by assigning to a variable and does not depend on the real mouse.
    form->CursorPosProc = [&] { return cursor; };
    EXPECT_TRUE(form->IsCursorVisible());
    form->SetFullScreen(true);
    // The test checks that the timers are armed and their intervals, then calls their handlers
    // itself, so it never waits the ten seconds.
    ASSERT_TRUE(form->HideMouseTimer->isActive());
    EXPECT_EQ(form->HideMouseTimer->interval(), 10000);

    // The hide timer fires.
    form->HideCursor();
    EXPECT_FALSE(form->IsCursorVisible());
    EXPECT_FALSE(form->HideMouseTimer->isActive());
    // The two timers take turns: the hide timer runs while the cursor is visible, and this one
    // looks for movement every 300 ms while it is hidden.
    ASSERT_TRUE(form->CheckMouseMovedTimer->isActive());
    EXPECT_EQ(form->CheckMouseMovedTimer->interval(), 300);
    EXPECT_TRUE(fakes.J.Has("DeselectAllPanes"));
    // No movement: stays hidden.
    form->CheckMouseMoved();
    EXPECT_FALSE(form->IsCursorVisible());
    // A movement brings it back and re-arms the hide timer.
    cursor = QPoint(101, 100);
    // A single pixel counts as movement: the position goes from (100, 100) to (101, 100).
    form->CheckMouseMoved();
    EXPECT_TRUE(form->IsCursorVisible());
    EXPECT_FALSE(form->CheckMouseMovedTimer->isActive());
    EXPECT_TRUE(form->HideMouseTimer->isActive());

    // Playback at full screen never arms it.
    form->SetMode(mmPlayback, false);
    EXPECT_FALSE(form->HideMouseTimer->isActive());
    // An explicit restart must be refused as well, so the mode has to be checked on this path and
    // not just when the mode changes.
    form->RestartHideMouseTimer();
    EXPECT_FALSE(form->HideMouseTimer->isActive());
    form->SetFullScreen(false);
}

TEST(MainFrmStatusBar, ReceiveSpeedAndProcessorTexts) {
    struct Row {
        double bytesPerSecond;
        const char* text;
    };
    // Bytes are turned into bits with decimal units: 187500 * 8 = 1500000, shown as 1.5 Mbps, and
    // 187375 * 8 = 1499000, shown as 1499 kbps. The change of unit therefore comes at 1500 kbps,
    // and that value itself already reads in Mbps. The trailing space is part of the text.
    for (const Row& row :
         {Row{187500, "1.5 Mbps "}, Row{187375, "1499 kbps "}, Row{0, "0 kbps "}, Row{1250000, "10.0 Mbps "}})
        EXPECT_EQ(TMainForm::ReceiveSpeedText(row.bytesPerSecond), row.text) << row.bytesPerSecond;
    struct CPURow {
        const char* panel;
        const char* text;
        bool red;
    };
    // Red begins above 90, not at it: 90.0 stays plain and 90.1 turns red. Empty text and text
    // that is no number both count as 0.0.
    for (const CPURow& row : {CPURow{"90.0", "CPU: 90.0% ", false}, CPURow{"90.1", "CPU: 90.1% ", true},
                              CPURow{"", "CPU: 0.0% ", false}, CPURow{"busy", "CPU: 0.0% ", false}}) {
        // The flag starts as the opposite of the expected value, so the function has to write it
        // in both cases; leaving it untouched would fail every row.
        bool red = !row.red;
        EXPECT_EQ(TMainForm::CPUUsageText(row.panel, red), row.text) << row.panel;
        EXPECT_EQ(red, row.red) << row.panel;
    }
}

TEST(MainFrmStatusBar, ConnectionHintListsEveryServerConnection) {
    const TQZShellSiteConnection one{{},
                                     "North",
                                     "",
                                     0,
                                     {{csDisconnected, "a:1"},
                                      {csConnecting, "b:2"},
                                      {csAuthentication, "c:3"},
                                      {csConnected, "d:4"},
                                      {csReconnecting, "e:5"},
                                      {csDisconnecting, "f:6"}}};
    // With a single site there is no heading. Each connection state has its own wording, and CR LF
    // stands between the lines but not after the last.
    EXPECT_EQ(TMainForm::ConnectionHintText({one}),
              "Disconnected from a:1\r\nConnecting to b:2\r\nAuthenticating c:3\r\nConnected to d:4\r\n"
              "Reconnecting to e:5\r\nDisconnecting from f:6");
    const TQZShellSiteConnection two{{}, "South", "", 0, {{csConnected, "g:7"}}};
    // From two sites on, each site's name heads its own block and its connections are indented by
    // two spaces.
    EXPECT_EQ(TMainForm::ConnectionHintText(
                  {TQZShellSiteConnection{{}, "North", "", 0, {{csConnected, "d:4"}}}, two}),
              "North:\r\n  Connected to d:4\r\nSouth:\r\n  Connected to g:7");
    EXPECT_EQ(TMainForm::ConnectionHintText({}), "");
    // A peer's address text holding a format character stays text.
    EXPECT_EQ(
        TMainForm::ConnectionHintText({TQZShellSiteConnection{{}, "X", "", 0, {{csConnected, "%s%d"}}}}),
        "Connected to %s%d");
}

TEST(MainFrmViews, EmptyViewStoreShowsBothRootsAndTheDisabledItems) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    fakes.DisplayManager->ViewStore = true;
    // The test fills the fake's lists directly and then calls the handler itself to have the tree
    // and the popup rebuilt.
    form->OnViewsListChange();
    ASSERT_EQ(form->ViewsTree->topLevelItemCount(), 2);
    EXPECT_EQ(form->ViewsTree->topLevelItem(0)->text(0), "Local Views");
    EXPECT_EQ(form->ViewsTree->topLevelItem(1)->text(0), "Global Views");
    const auto items = form->ChangeViewPopup->actions();
    // The popup holds the local entries, a separator and the global entries. An empty group is
    // represented by one disabled item, which gives 1 + 1 + 1 = 3.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "No local views");
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), "No global views");
    EXPECT_FALSE(items[2]->isEnabled());

    fakes.DisplayManager->Local = {{CreateNewGUID(), "Lobby"}, {CreateNewGUID(), "Gate"}};
    form->OnViewsListChange();
    EXPECT_EQ(form->ViewsTree->topLevelItem(0)->childCount(), 2);
    const auto filled = form->ChangeViewPopup->actions();
    // Two local views, the separator and one placeholder make 4. A rebuild that appended without
    // clearing the three earlier items would give 7.
    ASSERT_EQ(filled.size(), 4);
    EXPECT_EQ(filled[0]->text(), "Lobby");
    EXPECT_EQ(filled[1]->text(), "Gate");
    EXPECT_TRUE(filled[2]->isSeparator());
    EXPECT_EQ(filled[3]->text(), "No global views");
}

TEST(MainFrmViews, ViewNodesLoadAndDeleteAfterTheQuestion) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    fakes.DisplayManager->ViewStore = true;
    const TGUID lobby = CreateNewGUID();
    fakes.DisplayManager->Global = {{lobby, "Lobby"}};
    form->OnViewsListChange();
    auto action = [&](const char* text) {
        for (QAction* a : form->ViewsPopup->actions())
            if (a->text() == text) return a;
        // The cast makes both return statements yield QAction*, as a lambda with a deduced return
        // type requires. A null result means that no item has this text, so the test asserts on it
        // before triggering.
        return static_cast<QAction*>(nullptr);
    };
    ASSERT_NE(action("&Delete"), nullptr);
    // On a root node nothing is loaded or deleted.
    form->ViewsTree->setCurrentItem(form->ViewsTree->topLevelItem(1));
    form->LoadViewAction->trigger();
    action("&Delete")->trigger();
    EXPECT_TRUE(boxes.Boxes.empty());

    form->ViewsTree->setCurrentItem(form->ViewsTree->topLevelItem(1)->child(0));
    form->LoadViewAction->trigger();
    EXPECT_TRUE(fakes.J.Has("LoadView " + GUIDToName(lobby)));
    // The scripted answers are used in order: the first Delete is answered No and must leave the
    // view alone, the second Yes and must delete it.
    boxes.Answers = {mrNo, mrYes};
    action("&Delete")->trigger();
    EXPECT_FALSE(fakes.J.Has("DeleteView " + GUIDToName(lobby)));
    action("&Delete")->trigger();
    // Exactly two boxes: one for each Delete on the view, none for the load or for the attempts on
    // the root node.
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[1].Text, "Are you sure?");
    EXPECT_TRUE(fakes.J.Has("DeleteView " + GUIDToName(lobby)));
}

TEST(MainFrmEvents, KeyHandlersRunInOrderAndTheWheelStopsAtTheFirstThatHandlesIt) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    form->show();
    QApplication::processEvents();
    // A top-level widget has a QWindow only once its native window has been created, hence the
    // show before this. The keys and the wheel event below are sent to that window.
    ASSERT_NE(form->windowHandle(), nullptr);
    std::vector<std::string> order;
    // The three sets fill different hooks: a has no KeyUp and c has just the wheel. Hooks left
    // empty must be skipped without disturbing the others.
    TQZMainFormEvents a, b, c;
    a.KeyDown = [&](int key, Qt::KeyboardModifiers) { order.push_back("a" + std::to_string(key)); };
    b.KeyDown = [&](int key, Qt::KeyboardModifiers) { order.push_back("b" + std::to_string(key)); };
    b.KeyUp = [&](int, Qt::KeyboardModifiers) { order.push_back("b up"); };
    a.MouseWheel = [&](int, bool& handled) { order.push_back("wheel a"); };
    // The first wheel hook leaves handled as it found it, so the event goes on to this one.
    // Setting it to true here ends the round, and c must not be reached.
    b.MouseWheel = [&](int, bool& handled) {
        order.push_back("wheel b");
        handled = true;
    };
    c.MouseWheel = [&](int, bool& handled) { order.push_back("wheel c"); };
    const auto ha = RegisterMainFormEvents(a);
    const auto hb = RegisterMainFormEvents(b);
    const auto hc = RegisterMainFormEvents(c);
    QTest::keyClick(form->windowHandle(), Qt::Key_A);
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form->windowHandle(), &wheel);
    const std::string key = std::to_string(int(Qt::Key_A));
    // A key click is a press and a release, so both KeyDown hooks run in order of registration
    // before the one KeyUp. Qt::Key_A is 65, which makes the first entries "a65" and "b65".
    EXPECT_EQ(order, (std::vector<std::string>{"a" + key, "b" + key, "b up", "wheel a", "wheel b"}));

    UnRegisterMainFormEvents(ha);
    order.clear();
    QTest::keyClick(form->windowHandle(), Qt::Key_B);
    EXPECT_EQ(order.front(), "b" + std::to_string(int(Qt::Key_B)));
    // Registration goes through free functions rather than the form, and these hooks refer to the
    // local list, so they must be removed before the test returns.
    UnRegisterMainFormEvents(hb);
    UnRegisterMainFormEvents(hc);
}

TEST(MainFrmEvents, SizeMoveBurstsAndMinimising) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    form->showNormal();
    QApplication::processEvents();
    // Closes a burst that may still be open, so that the first move below counts as the start of a
    // new one.
    form->EndSizeMove(); // the burst of the show itself
    int enter = 0, exit = 0;
    TQZMainFormEvents hooks;
    hooks.EnterSizeMove = [&](QObject* sender) {
        EXPECT_EQ(sender, form.get());
        ++enter;
    };
    hooks.ExitSizeMove = [&](QObject*) { ++exit; };
    const auto handle = form->AddEventHandlers(hooks);
    EXPECT_EQ(form->SizeMoveTimer->interval(), 200);
    // The burst ends when the test says so, not when a loaded machine is slow between two moves.
    form->SizeMoveTimer->setInterval(3600000);
    form->move(form->x() + 5, form->y());
    form->resize(form->width() + 10, form->height());
    form->move(form->x() + 5, form->y());
    QApplication::processEvents();
    // Two moves and a resize make up one burst, so the enter hook runs once and not three times.
    EXPECT_EQ(enter, 1);
    EXPECT_TRUE(form->SizeMoveTimer->isActive());
    // Called directly in place of the timer, whose interval was raised to an hour above.
    form->EndSizeMove(); // 200 ms without a move
    EXPECT_EQ(exit, 1);
    // The hooks are taken off before the window is minimised, so later window changes do not reach
    // the local counters.
    form->RemoveEventHandlers(handle);

    form->setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(fakes.J.Has("AcceptFrames 0"));
    form->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(fakes.J.Has("AcceptFrames 1"));
}

TEST(MainFrmWindow, OpensWithItsToolBarsAndStatusBar) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    form->resize(1280, 900);
    form->show();
    QApplication::processEvents();
    EXPECT_FALSE(form->ContextPanels->isHidden());
    EXPECT_EQ(form->StatusPanelText(1), "Disconnected");
    EXPECT_TRUE(form->ConnectAction->isEnabled());
    EXPECT_FALSE(form->DisconnectAction->isEnabled());
    EXPECT_TRUE(form->RefreshStatusBarTimer->isActive());
    EXPECT_EQ(form->LiveButtonAction->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(form->FullscreenAction->shortcut(), QKeySequence(Qt::Key_F11));
    // The last panel runs on to the version label: a longer status text shows whole.
    form->SetStatusText("Connecting to 127.0.0.1:53540...");
    QApplication::processEvents();
    QLabel* status = form->StatusPanels[5];
    // The label must be at least as wide as its text measured in its own font; a narrower one
    // would cut the text off.
    EXPECT_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text()));
    SaveWidgetPng(form.get(), "MainForm-live");
}

// The dropped-pictures panel counts the pictures dropped over the last five refreshes: hidden while none
// were, "Dropped pictures: N" while some were, gone again five refreshes after the last drop; a count that
// went down (a new session's engine) starts again from there and is no burst. The rest of the bar stays as
// it was.
TEST(MainFrmWindow, TheStatusBarShowsPicturesDroppedInTheLastSecondsOnly) {
    MessageBoxScript boxes;
    ShellFakes fakes;
    auto form = fakes.MakeForm(true);
    form->resize(1280, 900);
    form->show();
    QApplication::processEvents();
    // The refreshes are the test's own.
    form->RefreshStatusBarTimer->stop();
    QLabel* panel = form->DroppedPicturesPanel;
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isHidden());
    // Measured while the dropped-pictures panel is hidden, to be compared at the end once the
    // panel has come and gone.
    const int statusWidth = form->StatusPanels[5]->width();
    struct TRow {
        uint64_t Total;
        const char* Text;
    };
    // Total is a running count, and the text is the sum of the last five increases. Refresh 3 adds
    // 12 and refresh 4 adds 30, giving 42. At refresh 8 the window covers 4 to 8 and holds 30; at
    // refresh 9 it covers 5 to 9 and holds 0. The fall from 42 to 5 adds nothing, and 5 to 7 then
    // adds 2.
    const TRow rows[] = {
        {0, ""},
        {0, ""},
        {12, "Dropped pictures: 12"},
        {42, "Dropped pictures: 42"},
        {42, "Dropped pictures: 42"},
        {42, "Dropped pictures: 42"},
        {42, "Dropped pictures: 42"},
        {42, "Dropped pictures: 30"}, // the 12 were dropped five refreshes ago
        {42, ""},                     // and the 30 too
        {5, ""},                      // the count started again
        {7, "Dropped pictures: 2"},
        {7, "Dropped pictures: 2"},
    };
    int refresh = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE("refresh " + std::to_string(++refresh) + ", total " + std::to_string(row.Total));
        fakes.DisplayManager->Dropped = row.Total;
        form->RefreshStatusBar();
        QApplication::processEvents();
        EXPECT_EQ(panel->text().toStdString(), row.Text);
        // The first character of an empty string is the terminating zero, so the panel must be
        // hidden exactly when the expected text is empty.
        EXPECT_EQ(panel->isHidden(), *row.Text == 0);
        if (refresh == 3) SaveWidgetPng(form.get(), "MainForm-dropped-pictures");
    }
    EXPECT_EQ(TMainForm::DroppedPicturesText(0), "");
    // This is the largest 64-bit unsigned value; formatting it through a signed type would print
    // -1.
    EXPECT_EQ(TMainForm::DroppedPicturesText(18446744073709551615ULL),
              "Dropped pictures: 18446744073709551615");
    // Hidden again, the panel leaves the status text its whole room.
    for (int i = 0; i < TMainForm::kQZDropWindowRefreshes; ++i)
        form->RefreshStatusBar();
    // The total stayed at 7 through a full window of refreshes, so the last increase of 2 has left
    // the sum. The events are handled first so that the layout has settled before the width is
    // read.
    QApplication::processEvents();
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(form->StatusPanels[5]->width(), statusWidth);
}

} // namespace

} // namespace MainFrm_test
