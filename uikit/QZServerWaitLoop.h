#pragma once
// The UI thread's wait for a server: the program's server waiter (foundation/QZServerWait.h), installed by
// the shell at start. While a call made on the UI thread is out, a nested event loop keeps the windows
// painting and their timers and queued calls running; the operator's input to every window but the working
// window is dropped (as a modal window drops it), so nothing re-enters the code that waits. After a short
// delay the working window shows what is awaited with a Cancel button; a working window already up (a
// connect's, the playback start's) is used instead, its own Cancel handler still called. Cancel ends the
// wait at once. A wait started while another waits (a timer's call) nests, and Cancel ends both. Cancel
// ends the operator's whole operation: a call the cancelled code goes on to make before the event loop
// runs again ends at once as cancelled (unless its answer is already in), also when a box the operation
// shows meanwhile runs a loop of its own (its "User cancelled." shown once); an operation whose steps span
// event loops (a connect) keeps that until it ends (TQZServerWaitOperation). A wait that is not cancellable
// shows its working window without Cancel and outlives an outer wait's Cancel. No paint calls a server (a
// list fetches its rows after the paint); were one to, its call would wait plainly, since a loop inside the
// paint would paint again.
#include <cstdint>

#include "foundation/QZServerWait.h"

class TQZServerWaitLoop {
  public:
    // How long the first look waits plainly: an answer within it (the usual case) costs no loop.
    static constexpr int32_t kPlainWaitMs = 250;
    // How long a wait runs before the working window shows.
    static constexpr int32_t kShowDelayMs = 400;
    // How often the loop looks at what is awaited.
    static constexpr int32_t kPollMs = 10;

    // The waiter: Done, TimedOut or Cancelled; Pending (the caller then waits plainly) off the UI thread,
    // without an application object, or when the application's loops were told to end.
    static TQZServerWaitState Run(const TQZServerWait& wait);
    // Waits running on the UI thread now (nested ones each count).
    static int32_t Depth();
    // Whether an operation the operator cancelled is still under way (its further calls end at once).
    static bool OperationCancelled();
    // Ends that now: for a caller that starts new work of the operator's without returning to the event
    // loop in between (a test's next step).
    static void EndCancelledOperation();
    // Whether an error that says the operator cancelled is the operation's first such report: the
    // operation's further calls end cancelled too, and one box saying so is enough (ShowException).
    static bool FirstCancelReport();
};

// One operation of the operator's whose steps run across event loops, for its life on the UI thread: a
// connect, whose site notices are queued to the windows and served while its error box is up, before it
// disconnects. A Cancel pressed in any of its waits ends its further waits at once, whatever loops run
// meanwhile (a box that says it was cancelled among them), until the object goes; then, as for any
// operation, the event loop's next run ends the mark. Operations nest.
class TQZServerWaitOperation {
  public:
    TQZServerWaitOperation();
    ~TQZServerWaitOperation();
    TQZServerWaitOperation(const TQZServerWaitOperation&) = delete;
    TQZServerWaitOperation& operator=(const TQZServerWaitOperation&) = delete;

  private:
    bool m_counted = false;
};

// Installs TQZServerWaitLoop::Run as the program's server waiter; returns the waiter it replaced.
TQZServerWaiter InstallServerWaitLoop();
