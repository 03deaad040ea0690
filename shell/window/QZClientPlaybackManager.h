#pragma once
// The playback manager as the shell's pages use it: the main frame's playback list and its instant playback.
// The shell does not know the playback engine (it lives in a layer above); the program installs it through
// the two hooks below at start-up, and until then (and in tests of the shell alone) there is none.
//
// The process-wide instance (ShellPlaybackManager) is the one bound to the Playback page; further
// instances come from CreateShellPlaybackManager (the instant playback of the alarm list makes one that
// does not drive the controls). Frame callbacks may run on any thread.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "shell/display/QZDisplayManager.h"

// Playback states.
inline constexpr uint8_t kQZPlaybackForward = 0;
inline constexpr uint8_t kQZPlaybackBackward = 1;
inline constexpr uint8_t kQZPlaybackStopped = 2;

class IQZShellPlaybackManager {
  public:
    virtual ~IQZShellPlaybackManager() = default;
    // Plays forwards.
    virtual void Play() = 0;
    virtual void Stop() = 0;
    // kQZPlaybackForward, kQZPlaybackBackward or kQZPlaybackStopped.
    virtual uint8_t GetState() = 0;
    virtual TUTCTime GetCurrentTime() = 0;
    virtual void GotoTime(bool notifyControls, bool locate, TUTCTime time) = 0;
    // While enabled, playing past End goes back to Start.
    virtual void SetLoop(bool enabled, TUTCTime start, TUTCTime end) = 0;
    // True: the time line refreshes itself.
    virtual bool GetAutomaticRefresh() = 0;
    virtual void SetAutomaticRefresh(bool on) = 0;
    virtual void AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                           TQZPlaybackFrameProc onFrame) = 0;
    virtual void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) = 0;
};
using IQZShellPlaybackManagerPtr = std::shared_ptr<IQZShellPlaybackManager>;

// A further playback manager bound to the time line and calendar; with drivesControls false it leaves them
// alone. keyGroupLimit and eventListSize are the manager's two construction values (the instant playback
// gives 200 and 2000, the main instance 3 and 100). Nil while no maker is installed.
IQZShellPlaybackManagerPtr CreateShellPlaybackManager(QWidget* timeLine, QWidget* calendar,
                                                      bool drivesControls, int32_t keyGroupLimit,
                                                      int32_t eventListSize);
using TQZCreateShellPlaybackManagerProc = std::function<IQZShellPlaybackManagerPtr(
    QWidget* timeLine, QWidget* calendar, bool drivesControls, int32_t keyGroupLimit, int32_t eventListSize)>;
// Installs what CreateShellPlaybackManager makes (empty: nothing); returns the maker it replaced.
TQZCreateShellPlaybackManagerProc SetCreateShellPlaybackManagerProc(TQZCreateShellPlaybackManagerProc proc);

// The process's playback manager; nil while none is installed. The setter returns the manager it replaced
// (the caller's reference may be its last).
IQZShellPlaybackManagerPtr ShellPlaybackManager();
IQZShellPlaybackManagerPtr SetShellPlaybackManager(IQZShellPlaybackManagerPtr manager);
