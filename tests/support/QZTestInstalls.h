#pragma once
// What a test installed for itself: each install's way back (the TQZUndoProc an Install... returns) and each
// process-wide value it replaced through a setter that returns the value before (Set, SetAt). The values go
// back newest first when the holder ends, so a fixture keeps one as a member and its TearDown undoes nothing
// by hand. A fixture whose own end needs the values back first (before its site or camera registry goes)
// calls Undo there; the destructor then finds nothing left.
#include "foundation/QZUndo.h"

class TQZTestInstalls : public TQZUndoList {
  public:
    TQZTestInstalls() = default;
    TQZTestInstalls(const TQZTestInstalls&) = delete;
    TQZTestInstalls& operator=(const TQZTestInstalls&) = delete;
    ~TQZTestInstalls() { Undo(); }
};
