#pragma once
// The desktop session's lock and unlock (logind's Lock and Unlock signals of this process's session on the
// system bus), handed to a handler as the session-change codes 7 (locked) and 8 (unlocked). Without a
// system bus or a login manager it stays silent.
#include <QObject>

#include <cstdint>
#include <functional>

inline constexpr uint32_t WTS_SESSION_LOCK = 7;
inline constexpr uint32_t WTS_SESSION_UNLOCK = 8;

class TQZSessionLockSource : public QObject {
    Q_OBJECT
  public:
    explicit TQZSessionLockSource(std::function<void(uint32_t code)> handler, QObject* parent = nullptr);
    bool IsConnected() const { return m_connected; }

  public slots:
    void Lock();
    void Unlock();

  private:
    std::function<void(uint32_t)> m_handler;
    bool m_connected = false;
};
