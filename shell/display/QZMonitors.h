#pragma once
// The monitors the displays run on: the screens of the windowing system, the primary first, so that
// display i is monitor i. Tests install a list of their own (several virtual monitors on one X screen).
#include <QRect>
#include <functional>
#include <string>
#include <vector>

#include "foundation/QZScopedOverride.h"

struct TQZMonitor {
    QRect Rect;       // in desktop coordinates
    std::string Name; // the screen's name
};

std::vector<TQZMonitor> GetMonitors();
// Nil restores the windowing system's screens.
// A test's replacement held for the life of the object; the previous one comes back when it goes.
class TQZScopedMonitorsSource : TQZScopedOverride<std::function<std::vector<TQZMonitor>()>> {
  public:
    explicit TQZScopedMonitorsSource(std::function<std::vector<TQZMonitor>()> source);
    ~TQZScopedMonitorsSource();
};
// The monitor holding the point; -1 when none does.
int32_t MonitorFromPoint(const std::vector<TQZMonitor>& monitors, const QPoint& point);
