#pragma once
// How a thread waits for a server. Off the UI thread, and on it until the program has installed its waiter,
// the caller's own step simply runs until it reports an end. On the UI thread with a waiter installed (the
// UI kit's, installed by the shell) the waiter keeps the windows painting and their timers running, holds
// the operator's input back from everything but its working window, shows that window with a Cancel button
// after a short delay, and ends the wait at once when Cancel is pressed. A cancelled caller drops the
// server's late answer. Code below the widgets (the channel, the playback engine's dispatcher) reaches the
// waiter only through this hook.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/QZExceptions.h"

enum class TQZServerWaitState : uint8_t { Pending, Done, TimedOut, Cancelled };

// One look at what is awaited: waits at most sliceMs (0: only looks; INFINITE: until the caller's own
// time-out) and says whether it has come (Done), the caller's time-out has passed (TimedOut) or neither
// (Pending). The caller measures its own time-out, on its own clock.
using TQZServerWaitStep = std::function<TQZServerWaitState(uint32_t sliceMs)>;

struct TQZServerWait {
    // What is awaited: a call's procedure name, which the working window puts in words, or the words
    // themselves for a wait on something other than a call ("the slide show to stop").
    std::string What;
    TQZServerWaitStep Step;
    // False for a wait the caller cannot leave early (it waits for its own worker, which holds what the
    // caller lent it): the window keeps painting and the input is held the same, but the working window
    // shows no Cancel, and a Cancel of an outer wait does not end this one.
    bool Cancellable = true;
};

// Runs a wait on the UI thread; returns Done, TimedOut or Cancelled.
using TQZServerWaiter = std::function<TQZServerWaitState(const TQZServerWait& wait)>;

// The program's waiter (nullptr: none). Set at start, before any thread waits for a server; returns the
// waiter it replaces, so that whoever installs one can put the previous one back.
TQZServerWaiter SetServerWaiter(TQZServerWaiter waiter);
bool HasServerWaiter();

// A test's waiter for the life of the object; the previous one comes back when it goes.
class TQZScopedServerWaiter {
  public:
    explicit TQZScopedServerWaiter(TQZServerWaiter waiter);
    ~TQZScopedServerWaiter();
    TQZScopedServerWaiter(const TQZScopedServerWaiter&) = delete;
    TQZScopedServerWaiter& operator=(const TQZScopedServerWaiter&) = delete;

  private:
    TQZServerWaiter m_previous;
};

// Waits through the installed waiter when called on the main thread, else steps until an end (never
// Cancelled then). A waiter's Cancelled counts in ServerWaitCancelCount.
TQZServerWaitState WaitForServer(const TQZServerWait& wait);

// How many waits the operator has cancelled so far: an operation made of several calls (a connect, whose
// site notices load the site's lists) looks whether it went up meanwhile and then stops as a whole.
int64_t ServerWaitCancelCount();

// Raised by a call whose wait the operator cancelled; its text is shown as the page's error.
QZ_EXCEPTION_CLASS(EQZUserCancelled, QZException)
inline constexpr char kQZUserCancelledText[] = "User cancelled.";
