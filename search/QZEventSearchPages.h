#pragma once
#include <cstdint>

// Installs the event search's query pages as the Alarm Events page's tabs (the shell's stand-ins stay for
// the pages not built yet), and files the licence-plate list and group editors as the cameras' plate dialogs.
// The program calls it once at start-up, before the main window is made.
// It also tells the pages' image browsers whether a page that is left keeps its image cache.
void InstallEventSearchPages();

// A search page that is left keeps its image cache while the main window switches to a mode other than Live
// and System Configuration (the operator is likely to come back): changing and target as the display
// manager's IsModeChanging answers them.
bool ModeChangeKeepsImageCache(bool changing, uint8_t target);
