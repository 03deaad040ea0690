#pragma once
// The walk hook: what a program-level test needs to drive the running client as a user does (tests/walk/).
// With QZ_WALK_HOOK set in its environment the program reads one command a line on standard input and
// answers each on standard output with one line "@walk ok ..." or "@walk err ..."; every message box and
// every window that appears is announced at once as "@walk-event box\t<title>\t<text>" or
// "@walk-event window\t<class>\t<objectName>\t<title>". The hook never sends input itself: it tells where
// things are on the screen (global coordinates) so that the test moves the real pointer and types on the
// real keyboard of the X server, through the window manager, as a user would.
//
// Commands (fields separated by tabs):
// clang-format off
//   find <kind> <what> [<n>]   the n-th (from 0) visible match: "ok x y w h enabled checked" (checked: a
//                              checked button, the current tab, or an item view entry whose row's check
//                              box is checked); "err none".
//                              kind "name": an object name (a widget, or the button of a named action);
//                              kind "text": a button's, action's, label's, tab's, menu entry's or item view
//                              entry's text ('&' left out), or a window's title; kind "class": a class name.
//   read <kind> <what> [<n>]   the text of that widget (label, line edit, button, combo box, window title).
//   texts <kind> <what> [<n>]  the texts of the visible labels, buttons and tabs inside that widget,
//                              '|' apart.
//   row <kind> <what> [<n>]    for an item view entry: the texts of every column of its row, tabs apart.
//   status <kind> <what> [<n>] the widget's "viewStatus" property: a view's own drawing figures (the map
//                              view's frames, timer ticks, failures, node and hovered node; the screen
//                              panel's panes, each picture's rectangle and frame time; the time line's
//                              clock time); empty if none.
//   modal                      the active modal window: "ok <class>\t<objectName>\t<title>" or "ok none".
//   waiting                    "ok <n>": how many waits for a server run now (0: none); while one runs
//                              the program drops the operator's clicks and keys to its windows.
//   screen                     "ok w h" of the primary screen.
//   focus                      the focus widget: "ok <class>\t<objectName>", and for an item view
//                              "\t<current entry's text>\t<x y w h of that entry>"; "ok none".
// clang-format on
// Only present when the variable is set; the program is otherwise unchanged.
void InstallWalkHookIfAsked();
