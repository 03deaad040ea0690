/*
 * Adapts the shell's small playback interfaces to the client playback manager. Calls go down
 * through the link classes, which look the manager up each time and answer with a neutral value
 * when there is none; recorded frames come back through a wrapped callback that moves them to the
 * UI thread. The process-wide manager is shared, while an instant playback's link owns a manager
 * and stops it at its end. Binding to the main window needs both the manager and the main form, so
 * it is tried from two places, the start step and the time line factory.
 */
#include "playback/QZClientPlaybackLinks.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <exception>

#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQueuedCall.h"
#include "shell/window/MainFrm.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "shell/display/QZDisplayMgrSettingsDlg.h"
#include "shell/window/QZMainFormServices.h"
#include "shell/window/QZMainFrm.h"

// Copies the fields without judging them: NoImage comes from the engine's own flag and is not
// derived from a null Frame, which stays null if the event carries neither picture.
TQZPlaybackFrameNotification PlaybackFrameNotification(const TQZPlaybackEvent& event) {
    TQZPlaybackFrameNotification notification;
    notification.NoImage = event.VideoFrame.NoData;
    // A pane shows each picture at its own time (B-frames): the presented frame where there is one.
    notification.Frame = event.VideoFrame.Presented ? event.VideoFrame.Presented : event.VideoFrame.Frame;
    notification.LostMark = event.VideoFrame.ShowsPrevious;
    notification.OutOfDate = event.OldFrame;
    return notification;
}

TQZPlaybackEventProc PlaybackFrameProcOf(TQZPlaybackFrameProc onFrame) {
    // An empty procedure gives an empty callback. A wrapper round it would throw
    // std::bad_function_call at the first frame.
    if (!onFrame) return nullptr;
    return [onFrame = std::move(onFrame)](const TGUID& subDeviceID, const TGUID& siteID,
                                          const TQZPlaybackEvent& event) {
        if (!event.IsVideo) return;
        // Converted before the thread is chosen, because a posted call runs after this one has
        // returned and must not refer to the caller's event. The IDs and the notification are
        // captured by value for the same reason.
        TQZPlaybackFrameNotification notification = PlaybackFrameNotification(event);
        QCoreApplication* application = QCoreApplication::instance();
        // On the UI thread, or without an application object to post to, the frame is delivered
        // directly, before the engine's call returns.
        if (!application || QThread::currentThread() == application->thread()) {
            onFrame(subDeviceID, siteID, notification);
            return;
        }
        // An operation called on another thread (an instant playback's start) delivers there: the shell's
        // procedures run on the UI thread.
        QZQueuedCall::Post(application, [onFrame, subDeviceID, siteID, notification] {
            onFrame(subDeviceID, siteID, notification);
        });
    };
}

// ---------------------------------------------------------------------------------------------------------
// The display manager's link

void TQZDisplayPlaybackLink::AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                                       const TQZPlaybackFrameProc& onFrame) {
    // The fetched pointer serves both the test and the call, so the manager cannot change between
    // them. The manager takes the callback before keepStopped, the other way round from this
    // interface.
    if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager())
        manager->AddCamera(siteID, cameraID, PlaybackFrameProcOf(onFrame), keepStopped);
}

void TQZDisplayPlaybackLink::RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) {
    if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager())
        manager->RemoveCamera(siteID, cameraID, keepStopped);
}

// Without a manager the answer is the value last given to SetIgnoreTimeLineChanges, which keeps a
// copy in the link for this case.
bool TQZDisplayPlaybackLink::GetIgnoreTimeLineChanges() {
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    return manager ? manager->GetIgnoreTimeLineChanges() : m_ignoreTimeLineChanges;
}

void TQZDisplayPlaybackLink::SetIgnoreTimeLineChanges(bool ignore) {
    m_ignoreTimeLineChanges = ignore;
    if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager())
        manager->SetIgnoreTimeLineChanges(ignore);
}

void TQZDisplayPlaybackLink::GotoTime(TUTCTime time) {
    // The two flags are notifyControls and locate, as TQZShellPlaybackLink::GotoTime passes them;
    // this interface has no say in them, so both are on.
    if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager())
        manager->GotoTime(true, true, time);
}

void TQZDisplayPlaybackLink::SelectChannel(const TGUID& cameraID) {
    if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager()) manager->SelectChannel(cameraID);
}

void TQZDisplayPlaybackLink::SetPlaybackMotionInfo(const TGUID& cameraID, const TGUID& siteID,
                                                   const TGUID& detectorID, bool on) {
    if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager())
        manager->SetMotionInfo(cameraID, siteID, detectorID, on, true);
}

// The interface carries the state as a plain byte, so the shell needs no playback types. No
// manager counts as stopped.
uint8_t TQZDisplayPlaybackLink::GetState() {
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    return manager ? uint8_t(manager->GetState()) : uint8_t(psStopped);
}

// The manager is given camera IDs alone: the site half of each pair is dropped, order and
// duplicates are kept, and an empty list is passed on as an empty list.
void TQZDisplayPlaybackLink::Refresh(const std::vector<std::pair<TGUID, TGUID>>& cameras) {
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    if (!manager) return;
    std::vector<TGUID> ids;
    for (const auto& [siteID, cameraID] : cameras)
        ids.push_back(cameraID);
    manager->Refresh(ids);
}

void TQZDisplayPlaybackLink::Stop() {
    if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager()) manager->Stop();
}

void TQZDisplayPlaybackLink::Play(uint8_t state) {
    // Checked before the cast, so that the enum receives no other value. A stopped state sent here
    // is ignored; halting goes through Stop.
    if (state != psForward && state != psBackward) return;
    if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager())
        manager->Play(TQZPlaybackState(state));
}

TUTCTime TQZDisplayPlaybackLink::GetTime() {
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    return manager ? manager->GetTime() : 0;
}

// ---------------------------------------------------------------------------------------------------------
// The main frame's and the instant playback's managers

TQZShellPlaybackLink::~TQZShellPlaybackLink() {
    // A manager of its own goes with its link, stopped first so that no callback outlives it.
    if (!m_own) return;
    // A destructor is noexcept by default, so an exception leaving it would end the process. It is
    // logged instead, and the manager is still released with m_own. A link without its own manager
    // has returned above and leaves the shared one running.
    try {
        m_own->Stop();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

// Starts forward play; this interface has no direction, unlike the display manager's link.
void TQZShellPlaybackLink::Play() {
    if (const IQZClientPlaybackManagerPtr manager = Manager()) manager->Play(psForward);
}

void TQZShellPlaybackLink::Stop() {
    if (const IQZClientPlaybackManagerPtr manager = Manager()) manager->Stop();
}

// The fallback is the shell's own constant for stopped, as callers here compare plain bytes.
uint8_t TQZShellPlaybackLink::GetState() {
    const IQZClientPlaybackManagerPtr manager = Manager();
    return manager ? uint8_t(manager->GetState()) : kQZPlaybackStopped;
}

TUTCTime TQZShellPlaybackLink::GetCurrentTime() {
    const IQZClientPlaybackManagerPtr manager = Manager();
    return manager ? manager->GetTime() : 0;
}

// Both flags come from the caller here, whereas the display manager's link fixes them at true.
void TQZShellPlaybackLink::GotoTime(bool notifyControls, bool locate, TUTCTime time) {
    if (const IQZClientPlaybackManagerPtr manager = Manager())
        manager->GotoTime(notifyControls, locate, time);
}

void TQZShellPlaybackLink::SetLoop(bool enabled, TUTCTime start, TUTCTime end) {
    if (const IQZClientPlaybackManagerPtr manager = Manager()) manager->SetLoop(enabled, start, end);
}

// Reads as off without a manager, while the display settings' switch in
// InstallPlaybackManagerLinks reads as on in that case.
bool TQZShellPlaybackLink::GetAutomaticRefresh() {
    const IQZClientPlaybackManagerPtr manager = Manager();
    return manager && manager->GetEnableAutomaticRefresh();
}

void TQZShellPlaybackLink::SetAutomaticRefresh(bool on) {
    if (const IQZClientPlaybackManagerPtr manager = Manager()) manager->SetEnableAutomaticRefresh(on);
}

// The procedure is taken by value and moved into the wrapped callback, which keeps it for as long
// as the callback lives.
void TQZShellPlaybackLink::AddCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped,
                                     TQZPlaybackFrameProc onFrame) {
    if (const IQZClientPlaybackManagerPtr manager = Manager())
        manager->AddCamera(siteID, cameraID, PlaybackFrameProcOf(std::move(onFrame)), keepStopped);
}

void TQZShellPlaybackLink::RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool keepStopped) {
    if (const IQZClientPlaybackManagerPtr manager = Manager())
        manager->RemoveCamera(siteID, cameraID, keepStopped);
}

// ---------------------------------------------------------------------------------------------------------
// The main frame's playback alarm-event list

TQZMainFrameEventListView::TQZMainFrameEventListView(TQZMainFrame* frame)
    : m_fixed(frame != nullptr), m_frame(frame) {}

// Looked up for each operation, so the view can be made before the main frame exists. A null
// result at any stage, or a component of another type, makes the operation do nothing.
TQZMainFrame* TQZMainFrameEventListView::Frame() const {
    // m_fixed tells "given and since destroyed" from "none was given". The QPointer is null in
    // both cases, and without the flag a view whose frame is gone would start to write into the
    // main window's list.
    if (m_fixed) return m_frame.data();
    if (!MainForm) return nullptr;
    auto* component = dynamic_cast<TQZShellMainFrame*>(MainForm->MainFrame.get());
    return component ? component->Frame() : nullptr;
}

void TQZMainFrameEventListView::Clear() {
    if (TQZMainFrame* frame = Frame()) frame->ClearPlaybackEvents();
}

// The flag picks the end of the list, here and in DeletePlaybackEvents: true is the start, false
// the end.
void TQZMainFrameEventListView::AddAtEnd(const TQZPlaybackEventList& events) {
    if (TQZMainFrame* frame = Frame()) frame->AddPlaybackEvents(events, false);
}

// For events at 10:00 and 10:05 the reversed copy inserts 10:05 first and then 10:00 above it, so
// the rows read 10:00, 10:05.
void TQZMainFrameEventListView::AddAtStart(const TQZPlaybackEventList& events) {
    // Each goes in as the first row: the newest first, so that the rows keep ascending.
    if (TQZMainFrame* frame = Frame())
        frame->AddPlaybackEvents(TQZPlaybackEventList(events.rbegin(), events.rend()), true);
}

// A count of zero or less is dropped here and does not reach the frame.
void TQZMainFrameEventListView::DeleteAtStart(int32_t count) {
    if (TQZMainFrame* frame = Frame(); frame && count > 0) frame->DeletePlaybackEvents(count, true);
}

void TQZMainFrameEventListView::DeleteAtEnd(int32_t count) {
    if (TQZMainFrame* frame = Frame(); frame && count > 0) frame->DeletePlaybackEvents(count, false);
}

void TQZMainFrameEventListView::SetCurrent(const IQZEventPtr& event) {
    if (TQZMainFrame* frame = Frame()) frame->SetCurrentPlaybackEvent(event);
}

// ---------------------------------------------------------------------------------------------------------
// Installation and the program's steps

namespace {

// The camera tree's detector check boxes (Playback mode) add and remove the process-wide manager's event
// sources.
void BindCameraTreeDetectors(bool bind) {
    // Each stage may be absent: no main form, no camera tree or one of another type, no frame.
    // Binding and unbinding then do nothing.
    if (!MainForm) return;
    auto* tree = dynamic_cast<TQZShellCameraTree*>(MainForm->CameraTree.get());
    TQZCamerasVSTFrame* frame = tree ? tree->Frame() : nullptr;
    if (!frame) return;
    if (!bind) {
        frame->SetPlaybackDetector = nullptr;
        return;
    }
    // Captures nothing and looks the manager up at each click, so the procedure stays usable if
    // the process-wide manager is replaced.
    frame->SetPlaybackDetector = [](const TQZCameraDetectorPtr& detector, bool on) {
        const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
        if (!manager || !detector) return;
        // An error from the manager is logged here and does not travel back into the camera tree
        // that made the call.
        try {
            if (on)
                manager->AddEventSubDevice(detector->SiteID, detector->DetectorID, detector->DisplayName,
                                           nullptr);
            else
                manager->RemoveEventSubDevice(detector->SiteID, detector->DetectorID);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    };
}

// The process-wide manager takes the main window's timeline, calendar, playback list and camera tree, once
// they exist.
void BindToMainWindow() {
    // Returns quietly while the manager or the main form is missing; a later call does the work.
    // Running it again is allowed for: it binds the controls anew and hands over a fresh list
    // view.
    const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
    if (!manager || !MainForm) return;
    // A widget of another type, or none, becomes a null pointer in the cast, and that null is
    // passed on.
    manager->BindControls(qobject_cast<TQZTimeLine*>(MainForm->GetTimeLine()),
                          qobject_cast<QCalendarWidget*>(MainForm->GetMonthCalendar()));
    // The manager becomes the owner of the view. Made without a frame, the view follows the main
    // window's main frame.
    manager->TakeEventListView(std::make_unique<TQZMainFrameEventListView>());
    BindCameraTreeDetectors(true);
}

} // namespace

// Wraps a factory and returns its result unchanged, null included. The factory given must not be
// empty, as it is called without a test.
std::function<IQZShellTimeLine*(QWidget* parent)>
BindTimeLineToPlaybackManager(std::function<IQZShellTimeLine*(QWidget* parent)> timeLineFactory) {
    return [timeLineFactory = std::move(timeLineFactory)](QWidget* parent) -> IQZShellTimeLine* {
        IQZShellTimeLine* made = timeLineFactory(parent);
        // The binding is queued, so it runs from the event loop after the factory's caller has had
        // time to put the new time line in place. The time line is the context object: if it is
        // destroyed first, Qt discards the call. Other implementations of the interface get no
        // binding.
        if (auto* timeLine = dynamic_cast<TQZTimeLine*>(made))
            QMetaObject::invokeMethod(
                timeLine, [] { BindToMainWindow(); }, Qt::QueuedConnection);
        return made;
    };
}

// Each replacement is entered in the undo list, and the released procedure puts the earlier ones
// back.
TQZUndoProc InstallPlaybackManagerLinks() {
    TQZUndoList undo;
    undo.Set(&SetDisplayPlaybackFactory, []() -> std::shared_ptr<IQZDisplayPlayback> {
        return std::make_shared<TQZDisplayPlaybackLink>();
    });
    // The display settings' "Disable automatically refreshing of timeline" is the manager's setting.
    const TQZTimeLineRefreshSwitch refreshBefore = SetTimeLineRefreshSwitch(
        [] {
            const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager();
            // No manager reads as refreshing, so the "Disable" option appears unset until a
            // manager says otherwise.
            return !manager || manager->GetEnableAutomaticRefresh();
        },
        [](bool value) {
            if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager())
                manager->SetEnableAutomaticRefresh(value);
        });
    // The switch is a pair of functions, and setting it returns the earlier pair; both halves are
    // restored together by this entry.
    undo.Add([refreshBefore] { SetTimeLineRefreshSwitch(refreshBefore.Get, refreshBefore.Set); });
    // Made without a manager of its own, so its calls follow the process-wide manager of the
    // moment.
    undo.Set(&SetShellPlaybackManager, std::make_shared<TQZShellPlaybackLink>());
    undo.Set(&SetCreateShellPlaybackManagerProc,
             [](QWidget* timeLine, QWidget* calendar, bool drivesControls, int32_t keyGroupLimit,
                int32_t eventListSize) -> IQZShellPlaybackManagerPtr {
                 // The last two arguments change places: the shell names keyGroupLimit first, the
                 // manager eventListSize. Both are int32_t, so the compiler would accept a mix-up
                 // without a word.
                 IQZClientPlaybackManagerPtr manager = CreatePlaybackManager(
                     qobject_cast<TQZTimeLine*>(timeLine), qobject_cast<QCalendarWidget*>(calendar),
                     drivesControls, eventListSize, keyGroupLimit);
                 // The link takes the new manager over and stops it when the link is destroyed.
                 return std::make_shared<TQZShellPlaybackLink>(std::move(manager));
             });
    return undo.Release();
}

// The manager has to be initialised first, because BindToMainWindow does nothing without one. If
// the main form is not there yet, the queued call from the time line factory binds later.
void ClientPlaybackMgrStartStep(QWidget* timeLine, QWidget* monthCalendar) {
    InitClientPlaybackMgr(qobject_cast<TQZTimeLine*>(timeLine),
                          qobject_cast<QCalendarWidget*>(monthCalendar));
    BindToMainWindow();
}

// Undoes the start in reverse: the tree's procedure and the event list view come off while the
// manager still exists, and the manager is shut down last.
void ClientPlaybackMgrDoneStep() {
    BindCameraTreeDetectors(false);
    if (const IQZClientPlaybackManagerPtr manager = ClientPlaybackManager())
        manager->SetEventListView(nullptr);
    DoneClientPlaybackMgr();
}
