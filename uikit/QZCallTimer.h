#pragma once
// A restartable timer on the UI thread that runs one call, for the dialogs and pane tools whose timing tests
// drive themselves: they hold the interface and take their timers from a replaceable factory.
#include <cstdint>
#include <functional>
#include <memory>

class IQZCallTimer {
  public:
    virtual ~IQZCallTimer() = default;
    // (Re)starts: the call runs after the interval (every interval unless single-shot) until Stop.
    virtual void Start(int32_t intervalMs, std::function<void()> call) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
};
using IQZCallTimerPtr = std::unique_ptr<IQZCallTimer>;

// A QTimer: single-shot or periodic, precise (to the millisecond) or coarse. A call that raises is logged.
IQZCallTimerPtr CreateQtCallTimer(bool singleShot, bool precise);
