/*
 * Lists the application's screens, the primary first, and finds the first one whose rectangle
 * holds a point.
 */
#include "shell/display/QZMonitors.h"

#include <QGuiApplication>
#include <QScreen>

std::vector<TQZMonitor> GetMonitors() {
    std::vector<TQZMonitor> result;
    // Without a GUI application there are no screens to ask, so the list stays empty.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return result;
    QScreen* primary = QGuiApplication::primaryScreen();
    auto add = [&](QScreen* screen) { result.push_back({screen->geometry(), screen->name().toStdString()}); };
    if (primary) add(primary);
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) add(screen);
    return result;
}

int32_t MonitorFromPoint(const std::vector<TQZMonitor>& monitors, const QPoint& point) {
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].Rect.contains(point)) return int32_t(i);
    return -1;
}
