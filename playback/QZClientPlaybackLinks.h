#pragma once
// How the shell reaches the playback manager. The shell sits below playback and knows only its own small
// interfaces (IQZDisplayPlayback of the display manager, IQZShellPlaybackManager of the main frame and its
// instant playback, the main frame's playback alarm-event list); this unit implements them over the client
// playback manager; the "playback" module installs them at the program's start.
//
// A recorded-frame notification of the shell is the engine's camera entry: NoImage := NoData, Frame,
// LostMark := ShowsPrevious, OutOfDate := OldFrame. The shell's frame procedures run on the UI thread: the
// engine calls back on the thread an operation was called on (its owner's, or an instant playback's start
// thread), and a call from another thread is passed on to the UI thread.
#include <QPointer>

#include <memory>

#include "foundation/QZUndo.h"
#include "playback/QZClientPlaybackMgr.h"
#include "shell/window/QZClientPlaybackManager.h"
#include "shell/display/QZDisplayManager.h"

class TQZMainFrame;

// The engine's camera entry as the shell's notification.
TQZPlaybackFrameNotification PlaybackFrameNotification(const TQZPlaybackEvent& event);
// The engine's callback that hands a camera's entries to a shell frame procedure on the UI thread; an event
// source's entries are left out.
TQZPlaybackEventProc PlaybackFrameProcOf(TQZPlaybackFrameProc onFrame);

// The display manager's link: every call goes to the process-wide manager of the moment (nothing while
// there is none).
class TQZDisplayPlaybackLink : public IQZDisplayPlayback {
  public:
    void AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                   const TQZPlaybackFrameProc& onFrame) override;
    void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) override;
    bool GetIgnoreTimeLineChanges() override;
    void SetIgnoreTimeLineChanges(bool ignore) override;
    void GotoTime(TUTCTime time) override;
    void SelectChannel(const TGUID& cameraID) override;
    void SetPlaybackMotionInfo(const TGUID& cameraID, const TGUID& siteID, const TGUID& detectorID,
                               bool on) override;
    uint8_t GetState() override;
    void Refresh(const std::vector<std::pair<TGUID, TGUID>>& cameras) override;
    void Stop() override;
    void Play(uint8_t state) override;
    TUTCTime GetTime() override;
};

// A playback manager as the main frame and the instant playback use it: a manager of its own (made by
// CreateShellPlaybackManager), or, without one, the process-wide manager of the moment.
class TQZShellPlaybackLink : public IQZShellPlaybackManager {
  public:
    explicit TQZShellPlaybackLink(IQZClientPlaybackManagerPtr manager = nullptr)
        : m_own(std::move(manager)) {}
    ~TQZShellPlaybackLink() override;

    void Play() override;
    void Stop() override;
    uint8_t GetState() override;
    TUTCTime GetCurrentTime() override;
    void GotoTime(bool notifyControls, bool locate, TUTCTime time) override;
    void SetLoop(bool enabled, TUTCTime start, TUTCTime end) override;
    bool GetAutomaticRefresh() override;
    void SetAutomaticRefresh(bool on) override;
    void AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                   TQZPlaybackFrameProc onFrame) override;
    void RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) override;

    const IQZClientPlaybackManagerPtr& Own() const { return m_own; }

  private:
    IQZClientPlaybackManagerPtr Manager() const { return m_own ? m_own : ClientPlaybackManager(); }
    IQZClientPlaybackManagerPtr m_own;
};

// The main frame's playback alarm-event list as the manager keeps it. frame nil: the main window's.
class TQZMainFrameEventListView : public IQZPlaybackEventListView {
  public:
    explicit TQZMainFrameEventListView(TQZMainFrame* frame = nullptr);
    void Clear() override;
    void AddAtEnd(const TQZPlaybackEventList& events) override;
    void AddAtStart(const TQZPlaybackEventList& events) override;
    void DeleteAtStart(int32_t count) override;
    void DeleteAtEnd(int32_t count) override;
    void SetCurrent(const IQZEventPtr& event) override;

  private:
    TQZMainFrame* Frame() const;
    bool m_fixed;
    QPointer<TQZMainFrame> m_frame;
};

// The links the "playback" module installs (playback/QZPlaybackModule.cpp): the display managers made from
// now on play through the process-wide manager, the main frame stops and moves it, the instant playback gets
// managers of its own, and the display settings' timeline refresh switch is the manager's
// "EnableAutomaticRefresh" (InstallPlaybackManagerLinks; the returned procedure puts back what they
// replaced). The time line factory is wrapped so that the process-wide manager binds to the main window once
// the window's deferred start has made its main frame (BindTimeLineToPlaybackManager).
std::function<IQZShellTimeLine*(QWidget* parent)>
BindTimeLineToPlaybackManager(std::function<IQZShellTimeLine*(QWidget* parent)> timeLineFactory);
TQZUndoProc InstallPlaybackManagerLinks();

// The start step the "playback" module adds and its way back: InitClientPlaybackMgr on the main frame's
// timeline and calendar, then the process-wide manager is bound to the main window (its playback event list,
// the camera tree's detectors); Done unbinds it and calls DoneClientPlaybackMgr.
void ClientPlaybackMgrStartStep(QWidget* timeLine, QWidget* monthCalendar);
void ClientPlaybackMgrDoneStep();
