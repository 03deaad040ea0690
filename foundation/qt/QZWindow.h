#pragma once
// The UI-thread synchronizer: a worker thread brings the Qt main thread to a standstill for the span of a
// short critical step. The worker acquires it, the main thread parks inside its event loop (for at most
// the park time-out, 5000 ms), the worker does its work knowing that no UI code runs, and releases it.
//
// One process-wide instance lives from the foundation's start-up to its shut-down
// (InstallFoundationQtHooks adds it to the start-up order); no part of the client acquires it.
#include <QObject>

#include <cstdint>
#include <memory>

// The base of synchronisation objects: Acquire and Release, in that order.
class TSynchroObject {
  public:
    virtual ~TSynchroObject() = default;
    virtual void Acquire() = 0;
    virtual void Release() = 0;
};

class TVCLSynchronizer : public TSynchroObject {
  public:
    static constexpr uint32_t kEnterTimeoutMs = 60000;
    static constexpr uint32_t kParkTimeoutMs = 5000;

    // Create on the main thread (or before the application object exists); the time-outs are
    // parameters so that tests need not wait for minutes.
    explicit TVCLSynchronizer(uint32_t enterTimeoutMs = kEnterTimeoutMs,
                              uint32_t parkTimeoutMs = kParkTimeoutMs);
    ~TVCLSynchronizer() override;
    TVCLSynchronizer(const TVCLSynchronizer&) = delete;
    TVCLSynchronizer& operator=(const TVCLSynchronizer&) = delete;

    // Returns once the main thread is parked; raises Exception "TVCLSynchronizer.Enter: Cannot enter
    // critical section" when the main thread does not pump events within the enter time-out. Does nothing
    // on the main thread and while the application is terminating.
    void Acquire() override;
    // Lets the main thread go on; does nothing on the main thread and while the application is terminating.
    void Release() override;

    struct TEvent;

  private:
    QObject* m_window;                      // lives on the main thread: the park requests are queued to it
    std::shared_ptr<TEvent> m_releaseEvent; // auto-reset
    uint32_t m_enterTimeoutMs;
    uint32_t m_parkTimeoutMs;
};

// The process-wide instance (null outside the foundation's start-up and shut-down).
TVCLSynchronizer* VCLSynchronizer();
void InitVCLSynchronizer();
void DoneVCLSynchronizer();

// Joins the Qt side to the foundation's start-up order (the synchronizer instance) and installs the
// desktop session's screen-saver inhibition as the system-parameters backend. Call before QZFoundationInit.
void InstallFoundationQtHooks();
