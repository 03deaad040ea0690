#include "shell/display/QZMonitors.h"

#include <QGuiApplication>
#include <utility>
#include <QScreen>
#include <mutex>

namespace {
std::mutex g_lockMonitors;
std::function<std::vector<TQZMonitor>()> g_source;

std::vector<TQZMonitor> SystemMonitors() {
    std::vector<TQZMonitor> result;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return result;
    QScreen* primary = QGuiApplication::primaryScreen();
    auto add = [&](QScreen* screen) { result.push_back({screen->geometry(), screen->name().toStdString()}); };
    if (primary) add(primary);
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) add(screen);
    return result;
}
} // namespace

std::vector<TQZMonitor> GetMonitors() {
    std::function<std::vector<TQZMonitor>()> source;
    {
        std::lock_guard guard(g_lockMonitors);
        source = g_source;
    }
    return source ? source() : SystemMonitors();
}

TQZScopedMonitorsSource::TQZScopedMonitorsSource(std::function<std::vector<TQZMonitor>()> source) {
    std::lock_guard guard(g_lockMonitors);
    m_previous = std::exchange(g_source, std::move(source));
}

TQZScopedMonitorsSource::~TQZScopedMonitorsSource() {
    std::lock_guard guard(g_lockMonitors);
    g_source = std::move(m_previous);
}

int32_t MonitorFromPoint(const std::vector<TQZMonitor>& monitors, const QPoint& point) {
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].Rect.contains(point)) return int32_t(i);
    return -1;
}
