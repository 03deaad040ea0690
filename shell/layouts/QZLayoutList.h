#pragma once
// The readable form of the layout catalogue, from which the build writes "Data/Layouts.qze". One statement
// a line; "#" starts a comment:
//   group <key> <aspect> [vertical]         a group (tab) of layouts; aspect as a number or "w/h"
//   layout <GUID> [name ...]                a layout of the group; its GUID stays the same in every build
//   grid <columns> <rows>                   adds columns x rows equal panes, row by row
//   pane <left> <top> <right> <bottom> [spot]  adds one pane; edges as fractions of the area ("1/3" or 0.5)
// Every pane starts empty; a spot is enabled.
#include <string>

#include "foundation/QZBaseException.h"
#include "foundation/QZData.h"

QZ_EXCEPTION_CLASS(EQZLayoutListException, Exception)

// The catalogue tree: one child tree per group, named by its key, holding "Aspect", "Vertical" and
// "Layouts". Raises EQZLayoutListException naming the line of the first mistake.
IQZDataPtr ParseLayoutList(const std::string& text);
