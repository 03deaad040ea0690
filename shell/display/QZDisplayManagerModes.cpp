// The display manager's modes, site changes, alarm routing, live export, pane selection, playback
// shortcuts, stream resolution and the global settings menu.
#include <QCursor>
#include <QDateTime>

#include <algorithm>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientVideoMonitoring.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"

namespace {

// More panes than this do not go into Playback as they are.
constexpr int32_t kMaxPlaybackPanesDisplayManagerModes = 16;

} // namespace

// Starts from one empty pane that fills the whole grid and lets SplitItem divide it.
// SinglePaneLayout and QuadLayout fall back to this with 1 and 2, so n is the value SplitItem
// takes, not the number of panes wanted. With 1 or less the single pane stays undivided.
std::unique_ptr<TQZLayout> CreateGridLayout(int32_t n) {
    std::unique_ptr<TQZLayout> layout = TQZLayout::CreateNew(false, 4.0f / 3.0f);
    auto pane = std::make_unique<TQZLayoutItem>(layout.get(), 0, nullptr);
    pane->SetRect({0, 0, 1, 1});
    pane->Empty = true;
    pane->SpotShow = -1;
    pane->SpotPrevPanelIndex = -1;
    layout->AddItem(std::move(pane));
    if (n > 1) layout->SplitItem(0, n);
    return layout;
}

namespace {

// A component of the site, or nil when it has none.
template <class T> std::shared_ptr<T> TryComponent(const IQZSiteConnectionPtr& site, const std::string& id) {
    // A failed lookup is logged and turned into a null pointer, so SiteChanged can test for a
    // component with a plain if and go on with the site's other components.
    try {
        return GetSiteComponentAs<T>(site, id);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Host and camera-source defaults

namespace {
// Guards g_exportDialogs, which can be replaced while another thread is reading it.
std::mutex g_exportDialogsLock;
TQZDisplayExportDialogs g_exportDialogs;

// Hands out a copy, so the dialog callbacks run after the lock is released. A dialog may stay open
// for long, and a callback that called SetDisplayExportDialogs under the lock would deadlock.
TQZDisplayExportDialogs ExportDialogs() {
    std::lock_guard guard(g_exportDialogsLock);
    return g_exportDialogs;
}
} // namespace

// Returns the set that was in place, so that a caller who replaces the dialogs for a while can put
// the former ones back.
TQZDisplayExportDialogs SetDisplayExportDialogs(TQZDisplayExportDialogs dialogs) {
    std::lock_guard guard(g_exportDialogsLock);
    return std::exchange(g_exportDialogs, std::move(dialogs));
}

IQZLiveVideoExporterPtr
IQZDisplayManagerHost::ExecuteExportOneVideoDialog(const TQZBaseClientCameraPtr& camera) {
    // With no callback set the result is null, which StartExport takes in the same way as a dialog
    // closed without an exporter: nothing is logged or changed.
    const TQZDisplayExportDialogs dialogs = ExportDialogs();
    return dialogs.ExportOneVideo ? dialogs.ExportOneVideo(camera) : nullptr;
}

void IQZDisplayManagerHost::ExecuteExportFrameDialog(uint8_t kind, const TQZBaseClientCameraPtr& camera,
                                                     const IQZVideoFramePtr& frame) {
    const TQZDisplayExportDialogs dialogs = ExportDialogs();
    if (dialogs.ExportFrame) dialogs.ExportFrame(kind, camera, frame);
}

void IQZDisplayManagerHost::LogExport(const std::string& eventName,
                                      const std::vector<std::string>& cameraNames, TUTCTime start,
                                      TUTCTime end, const std::vector<TQZMissingVideo>& missing) {
    // The end time and the missing spans matter only to the last branch, which takes every name
    // other than the started and cancelled ones. StartExport therefore passes 0 as the end for
    // those two.
    if (eventName == kQZAuditLiveExportStarted)
        LogVideoMonitoringVideoExportStart(cameraNames, start);
    else if (eventName == kQZAuditLiveExportCancelled)
        LogVideoMonitoringVideoExportCancelled(cameraNames, start);
    else
        LogVideoMonitoringVideoExported(cameraNames, start, end, missing);
}

void IQZDisplayManagerHost::ShowWarning(const std::string& text) {
    TQZMessageBoxRequest request;
    request.Type = mtWarning;
    request.Text = text;
    MessageDlg(request);
}

std::string ExportMissingTimeText(TUTCTime time) {
    // The local file time counts 100-ns steps from 1601 in the local zone: read as a UTC date it gives the
    // local date and time as they are written.
    const qint64 ms = UTCTimeToLocalFileTime(time) / 10000;
    // For example, 864,000,000,000 steps are 86,400,000 ms, one day, and give 1601-01-02 00:00:00.
    // The value is already local, so a base in Qt::UTC keeps Qt from applying the zone a second
    // time.
    const QDateTime local = QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(ms);
    return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
}

// Writes one bullet for each span, so a camera that was lost twice is listed twice. The closing
// question is added only on request; StopExport leaves it out because its warning just informs.
std::string ExportIncompleteText(const std::vector<TQZMissingVideo>& missing, bool askToView) {
    std::string text = kQZExportIncompleteText;
    for (const TQZMissingVideo& span : missing)
        text += "\n  \u2022 " + span.CameraName + ": " + ExportMissingTimeText(span.Start) + " - " +
                ExportMissingTimeText(span.End);
    if (askToView) text += std::string("\n\n") + kQZExportViewPartAsk;
    return text;
}

void TQZDisplayCameraSource::SetTargetResolution(const TQZBaseClientCameraPtr& camera, int32_t width,
                                                 int32_t height) {
    // A missing camera, "main" stream or engine makes the call do nothing, so callers need not
    // check for them first.
    if (!camera) return;
    const IQZVideoStreamPtr stream = camera->FindVideoStream("main");
    const IQZVideoMonitoringPtr engine = ClientCameraVideoMonitoring();
    if (stream && engine) engine->SetTargetResolution(stream, width, height);
}

// ---------------------------------------------------------------------------------------------------------
// Helpers

std::shared_ptr<IQZConnectionManager> TQZDisplayManager::Connections() const {
    return m_links.ConnectionManager ? m_links.ConnectionManager : GetConnectionManager();
}

// Export start, loss spans and export end all take their time from here, so they stay comparable
// when a clock is supplied through m_links.
TUTCTime TQZDisplayManager::Now() const {
    return m_links.Now ? m_links.Now() : GetUTCNow();
}

// A supplied factory comes first, then the layout manager's stored layout, then a plain grid. The
// stored layout is copied because the caller owns the result.
std::unique_ptr<TQZLayout> TQZDisplayManager::SinglePaneLayout() {
    if (m_links.SinglePaneLayout) return m_links.SinglePaneLayout();
    if (LayoutMgr) return TQZLayout::CreateCopy(LayoutMgr->GetLayout(LayoutMgr->GetSinglePaneLayoutID()));
    return CreateGridLayout(1);
}

// Follows the same order as SinglePaneLayout. The result has to be the caller's own: SetMode
// writes cameras into its panes, which must not reach the layout manager's stored quad.
std::unique_ptr<TQZLayout> TQZDisplayManager::QuadLayout() {
    if (m_links.QuadLayout) return m_links.QuadLayout();
    if (LayoutMgr) return TQZLayout::CreateCopy(LayoutMgr->GetLayout(LayoutMgr->GetQuadLayoutID()));
    return CreateGridLayout(2);
}

// Leaves the target non-null in every case: with no primary display, or none of its panes stored,
// it gets an empty layout. SetMode dereferences the stored layouts without a check and relies on
// this.
void TQZDisplayManager::StoreLayout(std::unique_ptr<TQZLayout>& target) {
    std::unique_ptr<TQZLayout> layout = m_primaryDisplay ? m_primaryDisplay->StoreLayout() : nullptr;
    target = layout ? std::move(layout) : std::make_unique<TQZLayout>();
}

TQZBaseClientCameraPtr TQZDisplayManager::FindCameraObject(const TGUID& siteID,
                                                           const TGUID& cameraOrDeviceID) {
    return m_links.Cameras->FindSiteCamera(siteID, cameraOrDeviceID);
}

void TQZDisplayManager::PostToWindow(std::function<void()> call) {
    // The queued connection makes the call run later from the window's event loop, even if the
    // caller is already on that thread. Code that holds a lock can therefore post work that takes
    // the same lock.
    QMetaObject::invokeMethod(m_window.get(), std::move(call), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------------------
// Modes

void TQZDisplayManager::BeginModeChange(uint8_t target) {
    // While this flag is set, AlarmEventsQueued still passes events to the host but neither puts
    // cameras into panes nor selects panels, as the panes are being rebuilt.
    m_modeChanging = true;
    m_modeChangeTarget = target;
}

void TQZDisplayManager::EndModeChange() {
    m_modeChanging = false;
    m_modeChangeTarget = 0;
}

bool TQZDisplayManager::IsModeChanging(uint8_t& target) {
    target = m_modeChanging ? m_modeChangeTarget : 0;
    return m_modeChanging;
}

// Hands the list over and leaves it empty, so a second call returns nothing until SetMode fills it
// again.
std::vector<TGUID> TQZDisplayManager::TakeCheckedDetectors() {
    return std::exchange(m_checkedDetectors, {});
}

void TQZDisplayManager::SetSlideShowActive(bool active) {
    // The host is told of real changes only; repeating the current state has no effect.
    if (m_slideShowActive == active) return;
    m_slideShowActive = active;
    m_links.Host->SetSlideShowActive(active);
}

// Modes 1 and 2 fill the camera tree and load a layout into the primary display; modes 3 and 4
// store the layouts and empty it. The new mode becomes permanent only at the end, so an exception
// on the way leaves the old one in place.
void TQZDisplayManager::SetMode(uint8_t mode, bool force, bool loadCameras) {
    // Without the monitoring right, Live and Playback both become mode 4. This comes before the
    // comparison below, so asking for Live while already in mode 4 returns early unless forced.
    if (!IsMonitoringAllowed() && (mode == 1 || mode == 2)) mode = 4;
    if (!force && mode == m_mode) return;
    const uint8_t old = m_mode;
    if (mode == 1 || mode == 2) {
        // The tree is filled for the new mode, which Mode already reads meanwhile.
        m_mode = mode;
        // If filling the tree fails, the old mode is put back before the exception goes on;
        // otherwise the manager would report a mode whose layout was never loaded.
        try {
            m_links.Host->RefreshCameraTree(mode, m_checkedDetectors);
        } catch (...) {
            m_mode = old;
            throw;
        }
        // The detectors have been handed to the tree by now. They are kept if the refresh throws,
        // so a later attempt can still use them.
        m_checkedDetectors.clear();
        // The old mode is reported again while layouts are stored and loaded below; the final
        // assignment at the end of the method makes the change.
        m_mode = old;
    }
    if (mode == 1) {
        if (old == 2)
            m_checkedDetectors = m_links.Host->GetCheckedDetectors();
        else
            m_layoutsParked = false;
        // Live comes back with m_liveLayout, which this method stores when it leaves Live. Panes
        // rearranged in Playback are not carried over.
        if (m_primaryDisplay) {
            m_primaryDisplay->SetDisplayMode(kQZDisplayModeLive);
            m_primaryDisplay->LoadLayout(*m_liveLayout, false);
        }
    } else if (mode == 2) {
        const TQZLayout* layout;
        // From Live, the panes as they stand now are stored and taken along into Playback. From
        // any other mode the layout comes from m_lastLayout, which parking has filled.
        if (old == 1) {
            StoreLayout(m_liveLayout);
            layout = m_liveLayout.get();
        } else {
            m_layoutsParked = false;
            layout = m_lastLayout.get();
        }
        std::unique_ptr<TQZLayout> quad;
        // A layout of exactly 16 panes is loaded unchanged. With 25 panes of which 0, 3, 4, 9 and
        // 12 name a camera, a quad of four panes receives the cameras of 0, 3, 4 and 9, and that
        // of 12 is left out.
        if (layout->GetCount() > kMaxPlaybackPanesDisplayManagerModes) {
            // The cameras of the first panes that name one, in pane order, into a quad layout.
            quad = QuadLayout();
            int32_t next = 0;
            for (int32_t i = 0; i < layout->GetCount() && next < quad->GetCount(); ++i) {
                const TQZLayoutItem* item = layout->GetItem(i);
                // An empty pane is passed over without advancing next, so the quad fills without
                // gaps.
                if (IsNullGUID(item->CameraID)) continue;
                quad->SetItemCamera(next++, false, item->SiteID, item->CameraID);
            }
            // The raw pointer now refers to quad, which is declared outside this block so that it
            // lives until LoadLayout has used it.
            layout = quad.get();
        }
        if (m_primaryDisplay) {
            m_primaryDisplay->SetDisplayMode(kQZDisplayModePlayback);
            // The former value is put back later rather than false, because OpenCameraInPlayback
            // sets the same flag around a longer sequence and its setting must survive a nested
            // change.
            const bool ignored = m_links.Playback->GetIgnoreTimeLineChanges();
            m_links.Playback->SetIgnoreTimeLineChanges(true);
            try {
                // The second argument is the reverse of loadCameras: true asks for the panes
                // without their cameras. Live passes false.
                m_primaryDisplay->LoadLayout(*layout, !loadCameras);
            } catch (...) {
                m_links.Playback->SetIgnoreTimeLineChanges(ignored);
                throw;
            }
            m_links.Playback->SetIgnoreTimeLineChanges(ignored);
        }
    } else if ((mode == 3 && old != 4) || (mode == 4 && old != 3)) {
        // ParkLayouts.
        m_checkedDetectors = m_links.Host->GetCheckedDetectors();
        // Leaving Live stores the panes twice: m_liveLayout serves the way back to Live,
        // m_lastLayout the way into Playback. Both must be stored before the display is emptied
        // below.
        if (old == 1) StoreLayout(m_liveLayout);
        StoreLayout(m_lastLayout);
        if (m_primaryDisplay) m_primaryDisplay->SetDisplayMode(kQZDisplayModeEmpty);
        m_layoutsParked = true;
    }
    // Reached only when the display work above has succeeded.
    m_mode = mode;
    m_links.Host->ClearActiveControl();
}

// ---------------------------------------------------------------------------------------------------------
// Sites

bool TQZDisplayManager::MultipleSitesConnected() {
    const std::shared_ptr<IQZConnectionManager> connections = Connections();
    return connections && connections->GetConnectedSiteConnections().size() > 1;
}

std::string TQZDisplayManager::GetSiteName(const TGUID& siteID) {
    const std::shared_ptr<IQZConnectionManager> connections = Connections();
    const IQZSiteConnectionPtr site = connections ? connections->GetSiteConnection(siteID) : nullptr;
    return site ? site->GetDisplayName() : std::string();
}

// A supplied check decides alone. Otherwise the site's connection is asked, and a site that is not
// found grants nothing.
bool TQZDisplayManager::HasRight(const TGUID& siteID, const std::string& rightPath) {
    if (m_links.HasRight) return m_links.HasRight(siteID, rightPath);
    const std::shared_ptr<IQZConnectionManager> connections = Connections();
    const IQZSiteConnectionPtr site = connections ? connections->GetSiteConnection(siteID) : nullptr;
    return site && site->HasRight(rightPath);
}

IQZSiteConnectionPtr TQZDisplayManager::GetSiteConnection(const TGUID& siteID) {
    const std::shared_ptr<IQZConnectionManager> connections = Connections();
    return connections ? connections->GetSiteConnection(siteID) : nullptr;
}

// Made on first use and kept by the manager; callers get a pointer they must not delete.
TQZPopUpManager* TQZDisplayManager::GetPopupManager() {
    if (!m_popupManager) m_popupManager = std::make_unique<TQZPopUpManager>();
    return m_popupManager.get();
}

uint8_t TQZDisplayManager::GetPlaybackState() {
    return m_links.Playback ? m_links.Playback->GetState() : 2;
}

void TQZDisplayManager::RefreshPlayback(const std::vector<std::pair<TGUID, TGUID>>& cameras) {
    if (m_links.Playback) m_links.Playback->Refresh(cameras);
}

void TQZDisplayManager::StopPlayback() {
    if (m_links.Playback) m_links.Playback->Stop();
}

void TQZDisplayManager::PlayPlayback(uint8_t state) {
    if (m_links.Playback) m_links.Playback->Play(state);
}

void TQZDisplayManager::RelocatePlayback() {
    // Seeks to the time playback already stands at, which applies the position anew without moving
    // it.
    if (m_links.Playback) m_links.Playback->GotoTime(m_links.Playback->GetTime());
}

void TQZDisplayManager::SiteChanged(const TGUID& siteID, uint8_t change) {
    const std::shared_ptr<IQZConnectionManager> connections = Connections();
    const IQZSiteConnectionPtr site = connections ? connections->GetSiteConnection(siteID) : nullptr;
    switch (change) {
    case 1: {
        if (!site) return;
        // The first site that offers a view manager supplies it. Later sites are not asked while
        // it is held; change 3 for the supplying site gives it up, and the next site reported with
        // change 1 can then provide one.
        if (!m_viewManager) {
            m_viewManager = TryComponent<TQZClientViewMgr>(site, "DisplayViewManager");
            if (m_viewManager && m_links.OnViewsListChange)
                m_viewManager->SetOnChange(
                    [handler = m_links.OnViewsListChange](TQZClientViewMgr*) { handler(); });
        }
        if (const auto alarms = TryComponent<TQZClientAlarmManager>(site, "AlarmManager")) {
            // The handler is added before m_alarmLock is taken, because AlarmEventReceived takes
            // that lock too and an event may arrive at once. The list then holds a shared
            // reference that keeps the alarm manager alive.
            alarms->AddEventHandler(EventStreamHandler<&TQZDisplayManager::OnAlarmEvent>(this));
            std::lock_guard guard(m_alarmLock);
            m_alarmManagers.push_back(alarms);
        }
        break;
    }
    case 3:
        // Compares the component itself, so a change on another site does not drop a view manager
        // that still belongs to a different one.
        if (site && m_viewManager &&
            m_viewManager == TryComponent<TQZClientViewMgr>(site, "DisplayViewManager"))
            m_viewManager.reset();
        break;
    case 4:
        // Outside Playback the stored layout is left alone.
        if (m_mode == 2) {
            m_links.Host->RemoveCheckedFromPlayback();
            m_lastLayout = std::make_unique<TQZLayout>();
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Alarm routing

void TQZDisplayManager::OnAlarmEvent(const IQZEventStreamPtr&, const IQZEventPtr& event) {
    AlarmEventReceived(event);
}

// Queues the event for the UI thread and returns without waiting for it. If the event's camera is
// being exported, the event is also handed to the exporter directly from here.
void TQZDisplayManager::AlarmEventReceived(const IQZEventPtr& event) {
    if (!event) return;
    {
        std::lock_guard guard(m_alarmLock);
        m_alarmEvents.push_back(event);
        // When the queue is over its limit the oldest event goes and is counted, so the newest are
        // kept and the queue stays bounded even if the UI thread stalls.
        if (m_alarmEvents.size() > size_t(kQZAlarmEventQueueLimit)) {
            m_alarmEvents.pop_front();
            m_droppedAlarmEvents.fetch_add(1);
        }
    }
    // One pending call takes every event queued until it runs: a UI thread that falls behind gets no pile of
    // calls in its event list.
    if (!m_alarmEventsPending.exchange(true)) PostToWindow([this] { AlarmEventsQueued(); });
    // A camera being exported keeps the event with the video.
    const TQZBaseClientCameraPtr camera = FindCameraObject(event->GetSiteID(), event->GetSourceID());
    if (!camera) return;
    const TQZCameraItemPtr entry = FindCameraItem(camera->GetCameraID(), kQZCameraKindLive);
    // Exporting is a cheap first test without the lock. Exporter has to be tested again under the
    // lock, because StopExport may have taken it away in between.
    if (!entry || !entry->Exporting.load()) return;
    std::lock_guard guard(m_exportLock);
    if (entry->Exporter) entry->Exporter->AddEventInfo(event);
}

void TQZDisplayManager::AlarmEventsQueued() {
    // Cleared before the queue is counted. If it were cleared afterwards, an event arriving in
    // between would find the flag set, post no call and wait until some later event came.
    m_alarmEventsPending.store(false);
    // Only the events queued when the call began: a later one posts the next call (the pending flag is
    // clear), and a flood of events must not keep the UI thread here.
    for (size_t left = CountLocked(m_alarmLock, m_alarmEvents); left > 0; --left) {
        // The lock is held only while one event is taken, so the host and the displays are called
        // without it and new events can be queued meanwhile.
        IQZEventPtr event;
        if (!TakeFirstLocked(m_alarmLock, m_alarmEvents, event)) return;
        // Each event has its own try block, so a failure in one is logged and the rest are still
        // handled.
        try {
            m_links.Host->AddMonitoringAlarmEvent(event);
            // The host has the event by now. Everything below concerns panes, so continue also
            // skips the panel selection at the end of the loop.
            if (m_modeChanging || !event->IsAlarm() || DisableDropCameraToSpot) continue;
            // The event's own site: another site may number its devices alike.
            const TQZBaseClientCameraPtr camera = FindCameraObject(event->GetSiteID(), event->GetSourceID());
            if (!camera) continue;
            const TGUID cameraID = camera->GetCameraID();
            // A camera that already has a live item is not given another pane; for it only the
            // selection below applies.
            if (!FindCameraItem(cameraID, kQZCameraKindLive)) {
                // The display whose candidate has the smallest priority takes the camera; on equal priority
                // the earlier display keeps it. A display without a candidate does not compete. The primary
                // display competes in Live only; additional displays show live video in every mode.
                IQZManagedDisplayPtr chosen;
                TQZSpotCandidate best;
                for (const IQZManagedDisplayPtr& display : AllDisplays()) {
                    if (display == m_primaryDisplay && m_mode != 1) continue;
                    const TQZSpotCandidate candidate = display->GetSpotCandidate(cameraID);
                    if (candidate.Kind == 0) continue;
                    // With priorities 5, 3 and 3 from displays A, B and C, A is taken first, B
                    // replaces it because 3 is below 5, and C does not replace B because the
                    // comparison is strict.
                    if (!chosen || candidate.Priority < best.Priority) {
                        chosen = display;
                        best = candidate;
                    }
                }
                // Applied after the loop, so that displays which lose the comparison are only
                // asked and never changed.
                if (chosen) chosen->ApplySpotCandidate(best, camera);
            }
            if (m_mode == 1)
                for (const IQZManagedDisplayPtr& display : AllDisplays())
                    display->SelectCameraPanels(cameraID);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Selection

void TQZDisplayManager::PaneSelected(const IQZManagedDisplayPtr& display, const TGUID& cameraID,
                                     uint8_t kind) {
    // Playback follows the selected pane: its channel is switched before the selection itself is
    // updated.
    if (kind == kQZCameraKindPlayback) m_links.Playback->SelectChannel(cameraID);
    if (!m_links.Host->IsFocused()) m_links.Host->TakeFocus();
    // Cleared first, so selecting a pane without a camera item leaves no selection behind for
    // SaveSelectedFrame or ToggleSelectedExport to act on.
    m_selectedCamera = TGUID{};
    for (const IQZManagedDisplayPtr& other : AllDisplays())
        if (other != display) other->SelectCameraPanels(TGUID{});
    const TQZCameraItemPtr entry =
        FindCameraItem(cameraID, kind == kQZCameraKindPlayback ? kQZCameraKindPlayback : kQZCameraKindLive);
    if (entry) {
        m_selectedCamera = cameraID;
        m_selectedCameraKind = entry->Kind;
        if (entry->Kind == kQZCameraKindLive) {
            // The exporter can be replaced or removed under this lock, so the button's state is
            // read under it as well.
            std::lock_guard guard(m_exportLock);
            m_links.Host->SetSaveVideoDown(entry->Exporter != nullptr);
        }
        m_links.Host->SetPTZCamera(m_links.Cameras->GetCamera(cameraID));
    } else {
        m_links.Host->SetPTZCamera(nullptr);
    }
    // Saving a frame needs an item and the export right on its site. Saving video needs a live
    // item besides, so a playback pane offers the frame button alone. Without an item both are
    // hidden.
    const bool saveFrame = entry && HasRight(entry->SiteID, kQZRightExportLive);
    m_links.Host->ShowSaveButtons(saveFrame, saveFrame && entry->Kind == kQZCameraKindLive);
}

void TQZDisplayManager::PaneSelected(IQZPaneDisplay* display, const TGUID& cameraID, uint8_t kind) {
    // Selecting a pane on an additional display changes neither the selection nor the PTZ pad.
    if (!display || !m_primaryDisplay || m_primaryDisplay->GetPaneDisplay() != display) return;
    PaneSelected(m_primaryDisplay, cameraID, kind);
}

void TQZDisplayManager::SetPlaybackMotionInfo(const TGUID& cameraID, const TGUID& siteID,
                                              const TGUID& detectorID, bool on) {
    m_links.Playback->SetPlaybackMotionInfo(cameraID, siteID, detectorID, on);
}

void TQZDisplayManager::SaveSelectedFrame() {
    const TQZCameraItemPtr entry = FindCameraItem(m_selectedCamera, m_selectedCameraKind);
    if (!entry) return;
    // A camera may be open both live and in playback. The frame is looked for on a display whose
    // mode matches the selected kind, so the saved picture is of the kind that was selected.
    const uint8_t mode = entry->Kind == kQZCameraKindPlayback ? kQZDisplayModePlayback : kQZDisplayModeLive;
    uint8_t state = 0;
    IQZVideoFramePtr frame;
    bool found = false;
    // A primary display in the wanted mode gives the final answer. The additional displays are
    // searched, up to the first that has the camera, only when the primary display is in another
    // mode.
    if (m_primaryDisplay && m_primaryDisplay->GetDisplayMode() == mode)
        found = m_primaryDisplay->FindCameraItem(entry->CameraID, state, frame);
    else
        for (const auto& additional : m_additionalDisplays)
            if (additional->Display && additional->Display->GetDisplayMode() == mode &&
                additional->Display->FindCameraItem(entry->CameraID, state, frame)) {
                found = true;
                break;
            }
    // The dialog opens for a camera with an image and also for one whose camera or server is lost;
    // in any other state nothing happens.
    if (found && (state == kQZCameraStateImage || state == kQZCameraStateCameraLost ||
                  state == kQZCameraStateServerLost))
        m_links.Host->ExecuteExportFrameDialog(entry->Kind, m_links.Cameras->GetCamera(entry->CameraID),
                                               frame);
}

// ---------------------------------------------------------------------------------------------------------
// Live export

bool TQZDisplayManager::IsExporting(const TGUID& cameraID) {
    const TQZCameraItemPtr entry = FindCameraItem(cameraID, kQZCameraKindLive);
    if (!entry) return false;
    std::lock_guard guard(m_exportLock);
    // Exporter is the test, not Exporting: ContinueExport clears Exporting while it changes files,
    // although the export as a whole is still running.
    return entry->Exporter != nullptr;
}

void TQZDisplayManager::ToggleSelectedExport() {
    const TQZCameraItemPtr entry = FindCameraItem(m_selectedCamera, kQZCameraKindLive);
    if (!entry) return;
    // The state is read under the lock and acted on after its release, because StartExport and
    // StopExport take m_exportLock themselves.
    bool exporting;
    {
        std::lock_guard guard(m_exportLock);
        exporting = entry->Exporter != nullptr;
    }
    if (exporting)
        StopExport(entry);
    else
        StartExport(entry);
}

// Asks for an exporter, prepares it, takes a reference on the camera item and only then makes the
// exporter visible to the frame intake. StopExport undoes these steps.
void TQZDisplayManager::StartExport(const TQZCameraItemPtr& entry) {
    const TQZBaseClientCameraPtr camera = m_links.Cameras->GetCamera(entry->CameraID);
    if (!camera) return;
    const IQZLiveVideoExporterPtr exporter = m_links.Host->ExecuteExportOneVideoDialog(camera);
    if (!exporter) return;
    const std::string name = camera->GetName();
    try {
        exporter->EnableImmediateFileCreation();
        exporter->SetStartTime(Now());
        m_links.Host->LogExport(kQZAuditLiveExportStarted, {name}, exporter->GetStartTime(), 0);
        // Export kind 3 switches on all detectors of the "main" stream; StopExport switches them
        // off again for the same kind.
        if (exporter->GetExportKind() == 3) m_links.Cameras->UseAllDetectors(camera, "main", true);
        {
            // The exporter holds a reference of its own, so a pane closed meanwhile still closes the stream
            // when the export stops.
            std::lock_guard queue(m_queueLock);
            ++entry->RefCount;
        }
        {
            // The exporter and its bookkeeping change together under the lock, so WriteExportFrame
            // cannot meet a new exporter with loss spans or a pending file left from an earlier
            // export.
            std::lock_guard guard(m_exportLock);
            entry->Exporter = exporter;
            entry->FirstExportFrameWritten = false;
            entry->ExportFilePending = false;
            entry->ExportLostSince = 0;
            entry->ExportMissing.clear();
            entry->Exporting = true;
        }
        m_links.Host->SetSaveVideoDown(true);
    } catch (const std::exception& e) {
        m_links.Host->LogExport(kQZAuditLiveExportCancelled, {name}, Now(), 0);
        DebugPrintProcException(e);
        bool referenced = false;
        {
            std::lock_guard guard(m_exportLock);
            // The exporter is put into the item right after the reference is counted, so finding
            // it there shows that a reference must be given back. If SetStartTime threw, for
            // example, the item does not hold it and RefCount was never raised.
            referenced = entry->Exporter == exporter;
            entry->Exporting = false;
            entry->FirstExportFrameWritten = false;
            if (referenced) entry->Exporter.reset();
        }
        if (referenced) ReleaseCameraReference(entry->CameraID, kQZCameraKindLive, false);
        m_links.Host->SetSaveVideoDown(false);
    }
}

// Takes the exporter and the loss spans out of the item under the lock, then logs, releases and
// warns without it. A second call finds no exporter and returns early, so the camera reference is
// given back once per export.
void TQZDisplayManager::StopExport(const TQZCameraItemPtr& entry) {
    IQZLiveVideoExporterPtr exporter;
    std::vector<std::pair<TUTCTime, TUTCTime>> lost;
    const TUTCTime now = Now();
    {
        std::lock_guard guard(m_exportLock);
        exporter = std::move(entry->Exporter);
        entry->Exporter.reset();
        entry->Exporting = false;
        entry->FirstExportFrameWritten = false;
        entry->ExportFilePending = false;
        // A stream still lost misses the video up to the stop.
        if (entry->ExportLostSince != 0) entry->ExportMissing.emplace_back(entry->ExportLostSince, now);
        entry->ExportLostSince = 0;
        lost = std::exchange(entry->ExportMissing, {});
    }
    if (!exporter) return;
    std::vector<TQZMissingVideo> missing;
    try {
        if (const TQZBaseClientCameraPtr camera = m_links.Cameras->GetCamera(entry->CameraID)) {
            for (const auto& [start, end] : lost)
                missing.push_back({camera->GetName(), start, end});
            m_links.Host->LogExport(kQZAuditLiveExported, {camera->GetName()}, exporter->GetStartTime(), now,
                                    missing);
            if (exporter->GetExportKind() == 3) m_links.Cameras->UseAllDetectors(camera, "main", false);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Drops this reference before the camera's is released and before the warning, which may wait
    // for the operator.
    exporter.reset();
    m_links.Host->SetSaveVideoDown(false);
    // Gives back the reference that StartExport counted; if the pane was closed meanwhile, this is
    // what lets the stream close.
    ReleaseCameraReference(entry->CameraID, kQZCameraKindLive, false);
    // The file keeps what came; the operator learns what it lacks instead of taking it for whole.
    if (!missing.empty()) m_links.Host->ShowWarning(ExportIncompleteText(missing, false));
}

// Must be called with m_exportLock held: it reads and changes the export fields without taking the
// lock. Returns the result of AddFrame, or 1 if the frame is not passed to an exporter.
int32_t TQZDisplayManager::WriteExportFrame(const TQZCameraItemPtr& entry, const IQZVideoFramePtr& frame) {
    // Loss is tracked before the check that turns frames away, so a loss that begins or ends
    // during a change of files is still recorded.
    if (entry->Exporter) {
        // The stream's loss opens a span of missing video; its next picture closes it.
        const bool lossFrame = frame->GetFrameType() == vftLossOfSignal;
        // An ExportLostSince of 0 means that no span is open. If the signal is lost at 100 and the
        // next picture comes at 130, the span is 100 to 130; further loss frames in between do not
        // move its start.
        if (lossFrame && entry->ExportLostSince == 0) {
            entry->ExportLostSince = Now();
        } else if (!lossFrame && entry->ExportLostSince != 0) {
            entry->ExportMissing.emplace_back(entry->ExportLostSince, Now());
            entry->ExportLostSince = 0;
        }
    }
    if (!entry->Exporter || !entry->Exporting.load() || entry->ExportFilePending) return 1;
    IQZLiveVideoExporter& exporter = *entry->Exporter;
    bool first = false;
    if (exporter.GetExportKind() == 3) {
        // Kind 3 marks the first frame of each file, not just of the export: ContinueExport clears
        // the flag for every new file.
        first = !entry->FirstExportFrameWritten;
        entry->FirstExportFrameWritten = true;
    }
    const int32_t result = exporter.AddFrame(frame, first);
    if (exporter.GetExportKind() == 2 || exporter.GetExportKind() == 3) exporter.FlushPendingFrames();
    if (result != 2 && exporter.IsFileLimitReached()) {
        // The next split file is started on the UI thread, where no lock of the intake is held.
        entry->ExportFilePending = true;
        // ExportFilePending holds back further frames, and with them a second post, until
        // ContinueExport clears it. The call carries the camera's id instead of the item, so an
        // item that is gone by then is simply not found.
        PostToWindow([this, cameraID = entry->CameraID] { ExportFileFull(cameraID); });
    }
    return result;
}

void TQZDisplayManager::ExportFinished(const TGUID& cameraID) {
    const TQZCameraItemPtr entry = FindCameraItem(cameraID, kQZCameraKindLive);
    if (entry) StopExport(entry);
}

void TQZDisplayManager::ExportFileFull(const TGUID& cameraID) {
    if (const TQZCameraItemPtr entry = FindCameraItem(cameraID, kQZCameraKindLive)) ContinueExport(entry);
}

// Replaces a full file's exporter with the next one inside the same export. The camera reference
// and the loss spans stay with the item, so the final record covers all files.
void TQZDisplayManager::ContinueExport(const TQZCameraItemPtr& entry) {
    const TQZBaseClientCameraPtr camera = m_links.Cameras->GetCamera(entry->CameraID);
    IQZLiveVideoExporterPtr old;
    {
        std::lock_guard guard(m_exportLock);
        // The export may have been stopped, or stopped and started again, between the post and
        // this call. Either clears ExportFilePending, and then there is nothing to continue.
        if (!camera || !entry->Exporter || !entry->ExportFilePending) return;
        old = entry->Exporter;
        // Turns frames away while the next file is created outside the lock, so the intake does
        // not have to wait for that work.
        entry->Exporting = false;
        entry->FirstExportFrameWritten = false;
    }
    try {
        IQZLiveVideoExporterPtr next = old->CreateNext(old->GetNextSplitFileName());
        // The next exporter keeps the first file's start time, because StopExport logs the start
        // of whichever exporter is current at the end.
        next->SetStartTime(old->GetStartTime());
        next->EnableImmediateFileCreation();
        // Held only for the exchange. If creating the next file throws, the handler runs without
        // this lock, which StopExport needs to take.
        std::lock_guard guard(m_exportLock);
        entry->Exporter = next;
        entry->ExportFilePending = false;
        entry->Exporting = true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        // The export ends: its audit record is written and the exporter's reference released.
        StopExport(entry);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Playback shortcuts and stream resolution

void TQZDisplayManager::OpenCameraInPlayback(const TGUID& cameraOrDeviceID, const TGUID& detectorID,
                                             TUTCTime time, const TGUID& eventSiteID) {
    // Both ids stay null if the camera is not found. Playback still opens at the requested time,
    // but its pane is left empty.
    TGUID siteID{}, cameraID{};
    if (const TQZBaseClientCameraPtr camera = FindCameraObject(eventSiteID, cameraOrDeviceID)) {
        siteID = camera->GetSiteID();
        cameraID = camera->GetCameraID();
    }
    // Cleared before the mode changes, because SetMode passes this list to the camera tree and
    // detectors checked earlier should not return with it.
    m_checkedDetectors.clear();
    const bool ignored = m_links.Playback->GetIgnoreTimeLineChanges();
    // Time line changes are ignored during the mode change, the layout load and the seek, so these
    // intermediate steps do not disturb the requested time.
    m_links.Playback->SetIgnoreTimeLineChanges(true);
    try {
        m_links.Host->SetMainFormMode(2);
        if (m_primaryDisplay) {
            const std::unique_ptr<TQZLayout> single = SinglePaneLayout();
            m_primaryDisplay->LoadLayout(*single, true);
        }
        // The seek comes before the camera is assigned, so the pane starts at the requested time
        // instead of where playback stood before.
        m_links.Playback->GotoTime(time);
        if (m_primaryDisplay && !IsNullGUID(cameraID)) m_primaryDisplay->AssignCamera(0, cameraID, siteID);
    } catch (...) {
        m_links.Playback->SetIgnoreTimeLineChanges(ignored);
        throw;
    }
    m_links.Playback->SetIgnoreTimeLineChanges(ignored);
    // Done after the flag is restored, so time line changes that follow from checking the detector
    // are not ignored.
    if (!IsNullGUID(detectorID)) m_links.Host->CheckDetector(detectorID);
}

void TQZDisplayManager::OpenEventInPlayback(const IQZEventPtr& event) {
    if (event)
        OpenCameraInPlayback(event->GetSourceID(), event->GetDetectorID(), event->GetEventTime(),
                             event->GetSiteID());
}

void TQZDisplayManager::SetStreamResolution(const TGUID& cameraID, uint8_t kind, bool full) {
    const TQZBaseClientCameraPtr camera = m_links.Cameras->GetCamera(cameraID);
    if (!camera) return;
    // Full resolution is requested as a size of 0 by 0. Otherwise the item's target size is used,
    // and without an item or a size the stream keeps the resolution it has.
    if (full) {
        m_links.Cameras->SetTargetResolution(camera, 0, 0);
        return;
    }
    const TQZCameraItemPtr entry = FindCameraItem(cameraID, kind);
    const std::optional<TQZPictureSize> target = entry ? entry->GetTargetSize() : std::nullopt;
    if (target) m_links.Cameras->SetTargetResolution(camera, target->Width, target->Height);
}

// ---------------------------------------------------------------------------------------------------------
// Settings and the global settings menu

void TQZDisplayManager::SetFitLayout(bool value) {
    FitLayout = value;
    if (OnRealign) OnRealign();
}

// The order is part of the contract: ShowDisplayPopup passes each position as the index that
// GlobalSettingsClick switches on, so a new entry needs a matching branch there.
std::vector<std::pair<std::string, bool>> TQZDisplayManager::BuildGlobalSettingsMenu() {
    return {{"Fit video image to window", FitImages}, {"Fit layout to window", FitLayout}};
}

void TQZDisplayManager::ShowDisplayPopup() {
    const std::vector<std::pair<std::string, bool>> settings = BuildGlobalSettingsMenu();
    // A handler, if set, replaces the built-in menu and receives the same labels and check marks.
    if (OnShowPopup) {
        OnShowPopup(settings);
        return;
    }
    TQZPopUpManager* popup = GetPopupManager();
    if (!popup) return;
    // Made anew on every popup, so the check marks follow the options; the clicks reach the manager, which
    // owns the popup and so outlives them.
    IQZPopUpItemPtr item = CreateQZPopUpItem("Global Settings", 0, false, nullptr, nullptr);
    for (size_t i = 0; i < settings.size(); ++i) {
        // Captured by value in the click handler, which runs long after the loop variable is gone.
        const int32_t index = int32_t(i);
        item->AddChild(settings[i].first, index, settings[i].second,
                       [this, index](const IQZPopUpItemPtr&) { GlobalSettingsClick(index); });
    }
    popup->AddItem(std::string(), item);
    const QPoint at = QCursor::pos();
    popup->Popup(at.x(), at.y());
}

void TQZDisplayManager::GlobalSettingsClick(int32_t index) {
    if (index == 0)
        FitImages = !FitImages;
    else if (index == 1)
        SetFitLayout(!FitLayout);
}

void TQZDisplayManager::SetDefaultPanTiltControlMode(TQZPanTiltControlMode mode) {
    // Setting the current mode again notifies nobody.
    if (mode == m_defaultPanTiltControlMode) return;
    m_defaultPanTiltControlMode = mode;
    // The handlers run while this lock is held, so they must not add or remove handlers: both
    // methods take the same lock and would change the list during the loop. A handler that throws
    // is logged and the next one still runs.
    std::lock_guard guard(m_panTiltLock);
    for (const auto& [handle, handler] : m_panTiltHandlers) {
        try {
            handler(this);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// The returned handle is the key for removal. If the counter stands at 5, the handler is stored
// under 5, 5 is returned and the next one gets 6, so removing a handler does not free its number
// for reuse.
int32_t TQZDisplayManager::AddPanTiltModeChangeHandler(std::function<void(TQZDisplayManager*)> handler) {
    std::lock_guard guard(m_panTiltLock);
    m_panTiltHandlers.emplace_back(m_nextPanTiltHandle, std::move(handler));
    return m_nextPanTiltHandle++;
}

// A handle that is not in the list removes nothing, so removing twice does no harm.
void TQZDisplayManager::RemovePanTiltModeChangeHandler(int32_t handle) {
    std::lock_guard guard(m_panTiltLock);
    std::erase_if(m_panTiltHandlers, [&](const auto& entry) { return entry.first == handle; });
}
