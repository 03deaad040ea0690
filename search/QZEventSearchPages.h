#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/QZUndo.h"
#include "shell/events/QZEventQueryFrames.h"

// The event search's pages by the Alarm Events page's ids (the search module sets each in its slot).
std::vector<std::pair<TQZEventQueryPageID, TQZControlFrameClass>> EventSearchPages();
// What the pages need beside their slots: whether a page that is left keeps its image cache, and the
// licence-plate list and group editors as the cameras' plate dialogs. The returned procedure puts what they
// replaced back.
TQZUndoProc InstallEventSearchServices();

// A search page that is left keeps its image cache while the main window switches to a mode other than Live
// and System Configuration (the operator is likely to come back): changing and target as the display
// manager's IsModeChanging answers them.
bool ModeChangeKeepsImageCache(bool changing, uint8_t target);
