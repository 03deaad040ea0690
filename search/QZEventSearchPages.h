#pragma once
// Installs the event search's query pages as the Alarm Events page's tabs (the shell's stand-ins stay for
// the pages not built yet), and files the licence-plate list and group editors as the cameras' plate dialogs.
// The program calls it once at start-up, before the main window is made.
void InstallEventSearchPages();
