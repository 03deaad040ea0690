// The desktop session's services over D-Bus.
#include "foundation/qt/QZDesktopSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "foundation/QZDebugLog.h"

namespace {

// Upper limit for each blocking Inhibit or UnInhibit call, so a service that never answers holds
// the caller for 2 seconds per call rather than for D-Bus's longer default.
constexpr int kCallTimeoutMs = 2000;

struct TInhibitor {
    const char* service;
    const char* path;
    const char* interface;
};
// The screen saver answers on either path, depending on the desktop; the first that takes the call counts.
constexpr TInhibitor kInhibitors[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
     "org.freedesktop.PowerManagement.Inhibit"},
};

} // namespace

TQZDBusSystemParameters::TQZDBusSystemParameters(QString applicationName)
    : m_applicationName(std::move(applicationName)) {}

TQZDBusSystemParameters::~TQZDBusSystemParameters() {
    // An exception leaving a destructor would end the program, so a failure while giving the
    // cookies back is only logged.
    try {
        Restore();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZDBusSystemParameters::Disable() {
    // Held through the bus calls: a second Disable waits here, then finds the first one's cookies
    // and asks for nothing more.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_inhibitions.empty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return;
    QString inhibitedService;
    for (const TInhibitor& inhibitor : kInhibitors) {
        const QString service = QString::fromLatin1(inhibitor.service);
        // Skips a service that has already given a cookie. If the first screen saver path answers,
        // the second is passed over and power management is still tried; if the first fails,
        // inhibitedService stays empty and the second path gets its turn. This relies on entries
        // of one service standing together in the table.
        if (service == inhibitedService || !bus.interface()->isServiceRegistered(service).value()) continue;
        QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(inhibitor.path),
                                                           QString::fromLatin1(inhibitor.interface),
                                                           QStringLiteral("Inhibit"));
        call << m_applicationName << QStringLiteral("Video is being watched");
        const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        // An error reply, a time-out included, or a reply without a cookie moves on to the next
        // entry.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
        // The cookie means something only to the object that issued it, so its address is kept for
        // UnInhibit.
        m_inhibitions.push_back({service, QString::fromLatin1(inhibitor.path),
                                 QString::fromLatin1(inhibitor.interface),
                                 reply.arguments().first().toUInt()});
        inhibitedService = service;
    }
}

void TQZDBusSystemParameters::Restore() {
    // Taking the list out under the lock gives each cookie back once, even when two threads
    // restore, and leaves the lock free during the blocking calls.
    std::vector<TInhibition> inhibitions;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        inhibitions.swap(m_inhibitions);
    }
    if (inhibitions.empty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const TInhibition& inhibition : inhibitions) {
        QDBusMessage call = QDBusMessage::createMethodCall(inhibition.service, inhibition.path,
                                                           inhibition.interface, QStringLiteral("UnInhibit"));
        call << inhibition.cookie;
        bus.call(call, QDBus::Block, kCallTimeoutMs);
    }
}

size_t TQZDBusSystemParameters::InhibitionCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inhibitions.size();
}

// ---------------------------------------------------------------------------------------------------

TQZPowerEventSource::TQZPowerEventSource(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // The slot is found by its text signature, so PrepareForSleep must remain a slot taking one
    // bool, matching the signal's argument.
    m_connected =
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(PrepareForSleep(bool)));
}

// login1 sends true before the sleep and false after the resume. The hook's result is dropped, so
// it cannot hold up the sleep.
void TQZPowerEventSource::PrepareForSleep(bool start) {
    intptr_t result = 0;
    DispatchPowerBroadcast(start ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND, result);
}

// ---------------------------------------------------------------------------------------------------

TQZPUUsageTimer::TQZPUUsageTimer(TQZPUUsageMeter& meter, int intervalMs, QObject* parent)
    : QObject(parent), m_meter(meter) {
    // With an unbound meter or an interval of zero or less the timer never starts.
    if (!m_meter.IsBound() || intervalMs <= 0) return;
    // The reading is discarded: the call is made for the sampling it does. The meter is held by
    // reference and must outlive this object.
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_meter.GetUsage(); });
    m_timer.start(intervalMs);
}

#include "moc_QZDesktopSession.cpp"
