/*
 * Puts a QTimer behind the timer interface. Start replaces the stored call and restarts the
 * countdown, and a timeout runs that call, logging an exception instead of letting it reach Qt's
 * event loop.
 */
#include "uikit/QZCallTimer.h"

#include <QTimer>

#include "foundation/QZDebugLog.h"

namespace {

class TQtCallTimer : public IQZCallTimer {
  public:
    TQtCallTimer(bool singleShot, bool precise) {
        m_timer.setSingleShot(singleShot);
        m_timer.setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer);
        // The lambda holds this without a context object; m_timer is a member, so the connection
        // ends with it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            try {
                if (m_call) m_call();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        });
    }
    void Start(int32_t intervalMs, std::function<void()> call) override {
        m_call = std::move(call);
        m_timer.start(intervalMs);
    }
    void Stop() override { m_timer.stop(); }
    bool IsRunning() const override { return m_timer.isActive(); }

  private:
    QTimer m_timer;
    std::function<void()> m_call;
};

} // namespace

IQZCallTimerPtr CreateQtCallTimer(bool singleShot, bool precise) {
    return std::make_unique<TQtCallTimer>(singleShot, precise);
}
