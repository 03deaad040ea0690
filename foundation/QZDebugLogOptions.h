#pragma once
// The debug options' settings tree: the "Debug" section of the settings read into the process-wide record
// QZDebugOptions (QZDebugLog.h). A unit of its own above the debug log, since it builds on the settings
// holders (QZClasses.h), which log through the debug log.
#include "foundation/QZDebugLog.h"

class IQZData;
// Reads the options from the "Debug" section (absent keys keep their defaults), writes every key back into
// it, so that the stored section always lists all of them, then applies them (ApplyDebugOptions).
void LoadDebugOptions(IQZData& section);
