#pragma once
// Installs the event search's query pages as the Alarm Events page's tabs (the shell's stand-ins stay for
// the pages not built yet). The program calls it once at start-up, before the main window is made.
void InstallEventSearchPages();
