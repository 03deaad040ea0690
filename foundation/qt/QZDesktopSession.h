#pragma once
// What the foundation asks of the desktop session, over D-Bus and the Qt event loop: keeping the screen
// saver and power saving away while video is watched, power notifications for the power-event hook, and
// the timer that samples the processor-usage meter on its owner's thread.
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/QZSysUtils.h"

// Inhibits the screen saver (org.freedesktop.ScreenSaver) and power saving
// (org.freedesktop.PowerManagement.Inhibit) on the session bus, wherever these services are present;
// without a session bus or a service it does nothing. The inhibition is bound to this process's bus
// connection, so it also ends when the process ends.
class TQZDBusSystemParameters : public IQZSystemParameters {
  public:
    explicit TQZDBusSystemParameters(QString applicationName = QStringLiteral("Quorvane Video System"));
    ~TQZDBusSystemParameters() override;
    void Disable() override;
    void Restore() override;
    // Cookies held (one per service that answered), for inspection.
    size_t InhibitionCount() const;

  private:
    struct TInhibition {
        QString service, path, interface;
        uint32_t cookie;
    };
    QString m_applicationName;
    mutable std::mutex m_lock;
    std::vector<TInhibition> m_inhibitions;
};

// Hands the session's sleep and resume (login1's PrepareForSleep on the system bus) to
// DispatchPowerBroadcast as PBT_APMSUSPEND and PBT_APMRESUMESUSPEND. Create on the main thread.
class TQZPowerEventSource : public QObject {
    Q_OBJECT
  public:
    explicit TQZPowerEventSource(QObject* parent = nullptr);
    bool IsConnected() const { return m_connected; }

  public slots:
    void PrepareForSleep(bool start);

  private:
    bool m_connected = false;
};

// Samples a processor-usage meter every interval on the thread that creates it (the meter's owner).
class TQZPUUsageTimer : public QObject {
  public:
    TQZPUUsageTimer(TQZPUUsageMeter& meter, int intervalMs, QObject* parent = nullptr);

  private:
    TQZPUUsageMeter& m_meter;
    QTimer m_timer;
};
