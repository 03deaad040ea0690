#pragma once
// The program's cursor sink: SetCursorToHourGlass and SetCursorToDefault show and take away Qt's wait cursor
// over the whole application while this object lives. Create it on the main thread once the application
// object exists, and keep it as long as the program runs.
#include "foundation/QZSysUtils.h"

class TQZApplicationCursor {
  public:
    TQZApplicationCursor();
    ~TQZApplicationCursor();
    TQZApplicationCursor(const TQZApplicationCursor&) = delete;
    TQZApplicationCursor& operator=(const TQZApplicationCursor&) = delete;

    // Whether this sink's wait cursor is on Qt's stack of override cursors (tests).
    bool Waiting() const { return m_waiting; }

  private:
    void Show(TQZCursor cursor);
    // One wait cursor at most, however often the hour glass is asked for: the calls set a state, they do
    // not nest.
    bool m_waiting = false;
    TQZScopedCursorSink m_sink;
};
