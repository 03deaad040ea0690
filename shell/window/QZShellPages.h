#pragma once
// The main window's Alarm Events and System Configuration pages: the components its factories make, over
// the Alarm Events page and the System Configuration frame.
#include "foundation/QZUndo.h"

// Puts both into MainFormFactories().
TQZUndoProc InstallAlarmEventsAndSystemPages();
