#pragma once
// Runs every unit's registration procedure in the package's unit order (generated from the unit table).
void RunMessageUnits();
void RunEventLogUnits();
void RunRightUnits();
