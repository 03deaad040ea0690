#pragma once
// The monitors the displays run on: the screens of the windowing system, the primary first, so that
// display i is monitor i. The units that place windows on monitors take the list through their host or
// their constructor, where a test gives a list of its own (several virtual monitors on one X screen).
#include <QRect>
#include <functional>
#include <string>
#include <vector>

struct TQZMonitor {
    QRect Rect;       // in desktop coordinates
    std::string Name; // the screen's name
};

std::vector<TQZMonitor> GetMonitors();
using TQZMonitorsSource = std::function<std::vector<TQZMonitor>()>;
// The monitor holding the point; -1 when none does.
int32_t MonitorFromPoint(const std::vector<TQZMonitor>& monitors, const QPoint& point);
