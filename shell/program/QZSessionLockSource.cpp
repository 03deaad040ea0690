/*
 * Asks the login manager on the system bus which session this process belongs to, then subscribes
 * to that session's lock and unlock signals, which arrive in two slots that pass a code to the
 * handler. A step that fails ends the setup quietly, with the object usable but unconnected.
 */
#include "shell/program/QZSessionLockSource.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include "foundation/QZDebugLog.h"

TQZSessionLockSource::TQZSessionLockSource(std::function<void(uint32_t)> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
    try {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return;
        QDBusInterface manager(QStringLiteral("org.freedesktop.login1"),
                               QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), bus);
        if (!manager.isValid()) return;
        // The pid goes as uint32_t because D-Bus matches arguments by type and this method takes
        // an unsigned one.
        const QDBusReply<QDBusObjectPath> session =
            manager.call(QStringLiteral("GetSessionByPID"), uint32_t(getpid()));
        if (!session.isValid()) return;
        const QString path = session.value().path();
        const QString service = QStringLiteral("org.freedesktop.login1");
        const QString interface = QStringLiteral("org.freedesktop.login1.Session");
        // True needs both subscriptions; the second is not tried when the first fails.
        m_connected = bus.connect(service, path, interface, QStringLiteral("Lock"), this, SLOT(Lock())) &&
                      bus.connect(service, path, interface, QStringLiteral("Unlock"), this, SLOT(Unlock()));
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZSessionLockSource::Lock() {
    if (m_handler) m_handler(WTS_SESSION_LOCK);
}

void TQZSessionLockSource::Unlock() {
    if (m_handler) m_handler(WTS_SESSION_UNLOCK);
}

#include "moc_QZSessionLockSource.cpp"
