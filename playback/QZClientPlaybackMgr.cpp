/*
 * Ties the playback engine in the base class to the timeline, the calendar and the alarm-event
 * list. User actions arrive through callbacks set in BindControls and become stop, locate and play
 * calls; the engine answers through UpdateControls and ShowStatus. InitClientPlaybackMgr publishes
 * the process-wide manager and DoneClientPlaybackMgr releases it, while an export runs in a
 * second, headless manager that sends its progress and audit records back to the first. Timeline
 * data is fetched on a worker thread. Audit records that no server takes wait in a queue and are
 * retried by a timer.
 */
#include "playback/QZClientPlaybackMgr.h"

#include <QCalendarWidget>
#include <QDate>
#include <QEvent>
#include <QCursor>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <variant>

#include "comm/QZConfigStorage.h"
#include "comm/QZConnectionManager.h"
#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "playback/engine/QZPlaybackSessions.h"
#include "shell/window/MainFrm.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/display/QZPaneServices.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"

namespace {

const char* const kSettingsSection = "PlaybackManager";
const char* const kAutomaticRefreshKey = "EnableAutomaticRefresh";
// Names the server component that DeliverAuditEvent calls; it has the same text as the settings
// section but is a separate thing, so changing one must not change the other.
const char* const kPlaybackComponent = "PlaybackManager";

// The hour-glass as an override cursor for the lifetime of the guard (only where there is a GUI).
class THourGlass {
  public:
    // The cast gives null when there is no application object or it is a plain QCoreApplication,
    // so without a GUI the cursor calls are skipped.
    explicit THourGlass(bool show)
        : m_shown(show && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (m_shown) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Qt stacks override cursors, so the one pushed by the constructor needs exactly one pop. That
    // also lets guards nest.
    ~THourGlass() {
        if (m_shown) QGuiApplication::restoreOverrideCursor();
    }
    // A copied guard would pop the cursor twice for one push.
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;

  private:
    bool m_shown;
};

// TDateTime days count from 1899-12-30.
QDate DateOfDateTime(TDateTime value) {
    // The fraction of a TDateTime is the time of day and floor drops it: 2.75 (18:00) gives the
    // day two days after the base date. floor rounds down for negative values too, where a plain
    // cast would round towards zero.
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(value)));
}
// Gives whole days, that is midnight of the date; CalendarClick adds the time of day itself.
TDateTime DateTimeOfDate(const QDate& date) {
    return static_cast<TDateTime>(QDate(1899, 12, 30).daysTo(date));
}

} // namespace

namespace {

// Runs its procedure after every resize of the widget it watches, once the widget has laid itself out
// again (the filter sees the event before the widget does).
class TQZResizeWatch : public QObject {
  public:
    // The watched widget becomes the parent, so the watch is destroyed with it at the latest.
    TQZResizeWatch(QWidget* watched, std::function<void()> resized)
        : QObject(watched), m_resized(std::move(resized)) {
        watched->installEventFilter(this);
    }
    // The call is queued with this object as its context, so it runs from the event loop after the
    // widget has handled the resize, and Qt drops it if the watch is deleted first. The event
    // itself is passed on, not consumed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && m_resized)
            QMetaObject::invokeMethod(
                this, [this] { m_resized(); }, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> m_resized;
};

} // namespace

// The step is four pixels of timeline, the same distance the two time buttons move in
// TimeLineButtonClick. Because the value is a multiple of 4, the limit of 57 splits 56 from 60: 14
// seconds per pixel gives "56 sec", 15 gives "1 min". Minutes are cut, not rounded, so 25 (100
// seconds) also reads "1 min".
std::string PlaybackNavigationStepText(int32_t secondsPerPixel) {
    const int64_t a = int64_t(secondsPerPixel) * 4;
    if (a < 57) return std::to_string(a) + " sec";
    return std::to_string(a / 60) + " min";
}

// The config may be null, in which case LoadSettings and SaveSettings fall back to LocalConfig.
// Settings are not read here; the caller runs LoadSettings once the object exists.
TQZClientPlaybackManager::TQZClientPlaybackManager(TQZTimeLine* timeLine, QCalendarWidget* calendar,
                                                   bool withUserInterface, int32_t eventListSize,
                                                   int32_t keyGroupLimit, TQZPlaybackManagerOptions options,
                                                   TQZConfig* config)
    : TQZClientPlaybackManagerBase(eventListSize, keyGroupLimit, std::move(options)),
      m_withUserInterface(withUserInterface), m_config(config) {
    SetViewBound(withUserInterface);
    // A headless manager keeps them too (an export moves the timeline's progress marker) but binds nothing.
    m_timeLine = timeLine;
    m_calendar = calendar;
    BindControls(timeLine, calendar);
}

void TQZClientPlaybackManager::BindControls(TQZTimeLine* timeLine, QCalendarWidget* calendar) {
    // m_bound lets the binding happen once. A second pass would install another resize watch and
    // register the main form events again, leaving the first ones without anyone to release them.
    if (!m_withUserInterface || !timeLine || m_bound) return;
    m_bound = true;
    m_timeLine = timeLine;
    m_calendar = calendar;
    // A setting loaded before the timeline existed goes to it now; else the timeline's own value holds.
    if (m_enableAutomaticRefreshSet)
        m_timeLine->SetEnableAutomaticRefresh(m_enableAutomaticRefresh);
    else
        m_enableAutomaticRefresh = m_timeLine->GetEnableAutomaticRefresh();
    m_timeLine->SetTime(GetTime());
    m_timeLine->SetButtonHint(tlbStop, "Stop");
    m_timeLine->SetButtonHint(tlbZoomIn, "Zoom In");
    m_timeLine->SetButtonHint(tlbZoomOut, "Zoom Out");
    m_timeLine->SetButtonHint(tlbPrevEvent, "Previous event");
    m_timeLine->SetButtonHint(tlbNextEvent, "Next event");
    m_timeLine->SetButtonHint(tlbPlayForward, "Play Forward");
    m_timeLine->SetButtonHint(tlbPlayBackward, "Play Backward (Key frames only)");
    // The seconds per pixel follow the timeline's height: the hints of the two time buttons say the step
    // they make at the height it has now, not at the one it had when they were first set.
    m_hintRefresh = new TQZResizeWatch(m_timeLine, [this] { SetNavigationHints(); });
    // These callbacks hold a bare pointer to the manager, so the destructor has to clear them: the
    // timeline is not owned here and may live longer.
    m_timeLine->OnButtonClick = [this](TQZTimeLineButton button) { TimeLineButtonClick(button); };
    m_timeLine->OnDateTimeChange = [this](TUTCTime time) { TimeLineDateTimeChange(time); };
    m_timeLine->OnDragChange = [this](TQZTimeLineDragType dragType) { TimeLineDragChange(dragType); };
    // A tick for an id this manager doesn't know is ignored. For a known one the engine is told
    // first, and only switching off changes the panes' text.
    m_timeLine->OnCheck = [this](const TGUID& id, bool state) {
        if (!FindSubDevice(id)) return;
        SetSubDeviceEnabled(id, state, true, true);
        // An unticked camera's panes say so while the clock moves on, rather than keep an old picture.
        if (!state) ReportSwitchedOff(id);
        // The check box keeps no focus: the window's keys go back to the panes.
        if (MainForm)
            if (QWidget* focused = MainForm->focusWidget()) focused->clearFocus();
    };
    m_timeLine->OnSpeedChange = [this](int32_t speed) { SetSpeed(speed); };
    m_timeLine->OnRefreshImages = [this](QObject*) { Locate(true, true, GetTime() + 1); };
    // Served on the timeline's worker thread, which is why DataRequest works from the request's
    // own fields and doesn't touch the widgets.
    m_timeLine->OnDataRequest = [this](TQZWorkerThread*, const TQZTimeLineDataRequest& request,
                                       TQZTimeLineDataResponse& response) { DataRequest(request, response); };
    m_timeLine->OnSubDeviceSelect = [this](const TGUID& id) { TimeLineSubDeviceSelect(id); };
    m_timeLine->OnExport = [this](bool beforeSelect, TUTCTime start, TUTCTime end, bool& accept) {
        // The timeline's mouse handler is no place for an exception: a failed export is shown here, and the
        // timeline still ends its selection.
        try {
            TimeLineExport(beforeSelect, start, end, accept);
        } catch (const std::exception& e) {
            accept = false;
            ShowException(e);
        } catch (...) {
            accept = false;
            ShowUnknownException();
        }
    };
    TQZMainFormEvents events;
    events.MouseWheel = [this](int delta, bool& handled) { MainFormMouseWheel(delta, handled); };
    events.EnterSizeMove = [this](QObject*) {
        if (m_timeLine) m_timeLine->EnterSizeMove();
    };
    events.ExitSizeMove = [this](QObject*) {
        if (m_timeLine) m_timeLine->ExitSizeMove();
    };
    // The returned handle must be kept: the destructor needs it to unregister, and the three
    // handlers above point to this manager until then.
    m_mainFormEvents = RegisterMainFormEvents(events);
    // The timeline is the context object, so the connection ends with it and the destructor can
    // find it by that receiver. clicked is sent for the user's mouse, not for setSelectedDate, so
    // moving the calendar from code doesn't lead back into CalendarClick.
    if (m_calendar)
        QObject::connect(m_calendar, &QCalendarWidget::clicked, m_timeLine,
                         [this](QDate) { CalendarClick(); });
    UpdateNavigationHints();
}

// The order matters: stop the audit retries, cut off the main form and the timeline, and only then
// shut the engine down, so that no callback enters a half-destroyed manager.
TQZClientPlaybackManager::~TQZClientPlaybackManager() {
    // With the timer gone no retry can start while the rest is taken down; what is still queued is
    // only written to the debug log.
    m_auditRetry.reset();
    for (const IQZDataPtr& event : m_keptAudit)
        DebugPrint("Playback audit: the record \"" + event->GetString("EventName", "") +
                   "\" was never delivered: no server of the primary site answered.");
    if (m_mainFormEvents) UnRegisterMainFormEvents(m_mainFormEvents);
    if (HasUserInterface()) {
        m_timeLine->OnSubDeviceSelect = nullptr;
        // Deleting the watch also discards a resize call still waiting in the event queue, which
        // would otherwise run SetNavigationHints on a destroyed manager.
        delete m_hintRefresh.data();
        // The worker may still be inside a request; the timeline stops asking this manager first.
        m_timeLine->OnDataRequest = nullptr;
        m_timeLine->OnButtonClick = nullptr;
        m_timeLine->OnDateTimeChange = nullptr;
        m_timeLine->OnDragChange = nullptr;
        m_timeLine->OnCheck = nullptr;
        m_timeLine->OnSpeedChange = nullptr;
        m_timeLine->OnRefreshImages = nullptr;
        m_timeLine->OnExport = nullptr;
        if (m_calendar) QObject::disconnect(m_calendar, &QCalendarWidget::clicked, m_timeLine, nullptr);
    }
    Shutdown();
    // Takes back the one hour-glass ShowStatus may still have on Qt's cursor stack; otherwise the
    // application would keep it.
    if (m_statusCursor) QGuiApplication::restoreOverrideCursor();
}

// ---- told by the engine ----

void TQZClientPlaybackManager::UpdateControls(int32_t kind, const TQZControlValue& value) {
    if (!HasUserInterface()) return;
    // The value's type has to fit the kind: an int64_t time for 1, a bool for 4, a TQZControlDate
    // for 5. get_if gives null for another type, so a mismatch changes nothing, just like an
    // unknown kind.
    switch (kind) {
    case 0:
        m_timeLine->SetStopState(false);
        break;
    case 1:
        if (const auto* time = std::get_if<int64_t>(&value)) m_timeLine->SetTime(*time);
        break;
    case 2:
        m_timeLine->SetPlayState(false, false);
        break;
    case 3:
        m_timeLine->SetPlayState(true, false);
        break;
    case 4:
        if (const auto* connected = std::get_if<bool>(&value)) m_timeLine->SetConnected(*connected);
        break;
    case 5:
        if (const auto* date = std::get_if<TQZControlDate>(&value); date && m_calendar) {
            const QDate day = DateOfDateTime(date->Value);
            if (m_calendar->selectedDate() != day) m_calendar->setSelectedDate(day);
        }
        break;
    case 6:
        // Kinds 6 and 7 are a pair: between them, time set on the timeline doesn't come back
        // through TimeLineDateTimeChange as if the user had moved it. The flag makes a repeated 6
        // harmless; without it the second one would overwrite the saved handler with an empty one.
        if (!m_dateTimeChangeDetached) {
            m_savedDateTimeChange = std::move(m_timeLine->OnDateTimeChange);
            m_timeLine->OnDateTimeChange = nullptr;
            m_dateTimeChangeDetached = true;
        }
        break;
    case 7:
        // A 7 without a 6 before it is ignored, since it would replace the live handler with an
        // empty one.
        if (m_dateTimeChangeDetached) {
            m_timeLine->OnDateTimeChange = std::move(m_savedDateTimeChange);
            m_savedDateTimeChange = nullptr;
            m_dateTimeChangeDetached = false;
        }
        break;
    default:
        break;
    }
}

void TQZClientPlaybackManager::ShowStatus(const std::string& text, int32_t cursor) {
    // The text goes to the status bar whatever the cursor argument is; the cursor part follows
    // only when a change is asked for and there is a GUI application.
    if (!HasUserInterface()) return;
    if (MainForm) MainForm->SetStatusText(text);
    if (cursor == kQZCursorUnchanged) return;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    // One override cursor of its own at most; those of other parts stay as they are.
    const bool hourGlass = cursor == kQZCursorHourGlass;
    // m_statusCursor records whether this manager has a cursor on Qt's stack. Asking for the
    // hour-glass twice pushes once, and asking for the normal cursor twice pops once, so a
    // THourGlass active at the same time keeps its own entry.
    if (hourGlass && !m_statusCursor)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!hourGlass && m_statusCursor)
        QGuiApplication::restoreOverrideCursor();
    m_statusCursor = hourGlass;
}

void TQZClientPlaybackManager::RefreshDisplays() {
    // Only the process's manager feeds the displays; a headless one (an instant playback stopping on its
    // own thread) leaves their decoders alone.
    if (!HasUserInterface() || !GetDispatcher()->IsOwnerThread()) return;
    // The cast gives null when there are no pane services or they are of another class, and then
    // there is nothing to restart.
    if (auto* displays = dynamic_cast<TQZDisplayManager*>(PaneServices().get()))
        displays->RestartDecoderThreads();
}

void TQZClientPlaybackManager::FrameReceived(const TGUID& cameraID, const IQZVideoFramePtr& frame) {
    if (!frame) return;
    // Motion data is an extra to the picture: a failure here is logged and goes no further, so it
    // doesn't interrupt the caller that delivers frames.
    try {
        if (const TQZClientCameraMgrPtr registry = ClientCameraMgr())
            registry->AddMotionInfos(cameraID, frame);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZClientPlaybackManager::TimeLineSubDeviceSelect(const TGUID& subDeviceID) {
    // Selecting a row on the timeline selects the camera's panels on display 0; other displays are
    // left alone. SelectChannel switches this handler off while it sets the row from code.
    auto* displays = dynamic_cast<TQZDisplayManager*>(PaneServices().get());
    if (!displays) return;
    if (const IQZManagedDisplayPtr display = displays->GetDisplay(0))
        display->SelectCameraPanels(subDeviceID);
}

void TQZClientPlaybackManager::MainFormMouseWheel(int delta, bool& handled) {
    // The timeline takes the wheel only in playback mode and while it has the focus. Otherwise
    // handled stays as the caller set it, so the wheel can go elsewhere.
    if (!m_timeLine || !MainForm || MainForm->Mode != mmPlayback || !m_timeLine->hasFocus()) return;
    m_timeLine->MouseWheelScroll(m_timeLine->mapFromGlobal(QCursor::pos()), delta);
    handled = true;
}

// ---- sub-devices ----

void TQZClientPlaybackManager::AddEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID,
                                                 const std::string& name, TQZPlaybackEventProc) {
    // The state is read before DoStop, because afterwards the former play direction would be lost.
    // Both the normal and the failing path end in DoPlay with it, so an exception doesn't leave
    // playback stopped.
    const TQZPlaybackState state = GetState();
    DoStop(0, true);
    try {
        // The channel and the event list follow only when AddSubDevice returns true, so a refused
        // sub-device gets no row on the timeline.
        if (AddSubDevice("AlarmManager", "", false, nullptr, subDeviceID, siteID) && HasUserInterface()) {
            m_timeLine->AddChannel(name, "AlarmManager", -1, subDeviceID);
            ReloadEventList(GetTime());
        }
        CheckConnections();
    } catch (...) {
        DoPlay(state);
        throw;
    }
    DoPlay(state);
}

void TQZClientPlaybackManager::RemoveEventSubDevice(const TGUID& siteID, const TGUID& subDeviceID) {
    // Same frame as AddEventSubDevice: remember the state, stop, change, play on. The list is
    // reloaded because it may still hold events of the removed sub-device.
    const TQZPlaybackState state = GetState();
    DoStop(0, true);
    try {
        RemoveSubDevice(siteID, subDeviceID, false);
        if (HasUserInterface()) {
            m_timeLine->RemoveChannel(subDeviceID);
            ReloadEventList(GetTime());
        }
    } catch (...) {
        DoPlay(state);
        throw;
    }
    DoPlay(state);
}

// The camera is looked up before playback is touched: an unknown site, an unknown camera or a
// failed lookup returns with the clock still running. Only the addition itself can throw to the
// caller.
void TQZClientPlaybackManager::AddCamera(const TGUID& siteID, const TGUID& cameraID,
                                         TQZPlaybackEventProc callback, bool async) {
    std::string cameraName;
    try {
        IQZConnectionManager* connections = GetPlaybackConnectionManager();
        IQZSiteConnectionPtr connection = connections ? connections->GetSiteConnection(siteID) : nullptr;
        IQZCameraPtr camera = connection ? GetCameraManager(connection)->FindCamera(cameraID) : nullptr;
        if (!camera) return;
        cameraName = camera->GetName();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return;
    }
    const TQZPlaybackState state = GetState();
    DoStop(0, true);
    // Given to the helper before the sub-device is added, so the state is there before
    // asynchronous work can begin. With async set, this method doesn't call DoPlay itself, neither
    // on success nor on failure.
    GetHelper()->SetResumeState(state);
    try {
        AddSubDevice("Camera", "", async, std::move(callback), cameraID, siteID);
        CheckConnections();
        if (HasUserInterface()) m_timeLine->AddChannel(cameraName, "Camera", -1, cameraID);
        CheckConnections();
    } catch (...) {
        if (!async) DoPlay(state);
        throw;
    }
    if (!async) DoPlay(state);
}

// The counterpart of AddCamera, with the same split: a synchronous removal plays on here, an
// asynchronous one leaves the resume state with the helper. The timeline row goes first, so it no
// longer stands for a sub-device that is being removed.
void TQZClientPlaybackManager::RemoveCamera(const TGUID& siteID, const TGUID& cameraID, bool async) {
    const TQZPlaybackState state = GetState();
    DoStop(0, true);
    GetHelper()->SetResumeState(state);
    try {
        if (HasUserInterface()) m_timeLine->RemoveChannel(cameraID);
        RemoveSubDevice(siteID, cameraID, async);
    } catch (...) {
        if (!async) DoPlay(state);
        throw;
    }
    if (!async) DoPlay(state);
}

// ---- the playback alarm-event list ----

void TQZClientPlaybackManager::ReloadEventList(TUTCTime time) {
    // Rebuilds the window of events around the time: up to the list size before it and as many
    // after it. m_events ends up in ascending time, which ScrollEventList relies on when it
    // compares neighbours.
    if (IQZPlaybackEventListView* view = View()) view->Clear();
    m_events.clear();
    const int32_t size = GetEventListSize();
    // Events before the time are taken in reverse, because this query lists them going backwards
    // from it.
    if (auto before = GetEvents(size, true, time)) m_events.assign(before->rbegin(), before->rend());
    // The anchor is the index of the last event before the time, the middle of the window: with
    // 100 events on each side it is 99. ScrollEventList measures from it how far the clock has
    // moved.
    m_anchor = m_events.empty() ? 0 : int32_t(m_events.size()) - 1;
    if (auto after = GetEvents(size, false, time))
        m_events.insert(m_events.end(), after->begin(), after->end());
    if (IQZPlaybackEventListView* view = View()) view->AddAtEnd(m_events);
    ScrollEventList(time);
}

// Marks the event that belongs to the time and moves the window along once the clock is 30 or more
// events away from the anchor. Small moves only change the marked row, so the servers aren't
// queried for each one.
void TQZClientPlaybackManager::ScrollEventList(TUTCTime time) {
    if (m_events.empty()) return;
    const int32_t count = int32_t(m_events.size());
    int32_t i = -1;
    // Finds the event at or before the time whose successor is later. Among events with the same
    // time that is the last one.
    for (int32_t k = 0; k + 1 < count; ++k)
        if (m_events[size_t(k)]->GetEventTime() <= time && m_events[size_t(k) + 1]->GetEventTime() > time)
            i = k;
    // The loop needs a successor, so a time at or after the last event is handled here. A time
    // before the first event leaves -1, and then no row is marked.
    if (i == -1 && time >= m_events.back()->GetEventTime()) i = count - 1;
    IQZPlaybackEventListView* view = View();
    const int32_t size = GetEventListSize();
    if (i == -1) {
        if (view) view->SetCurrent(nullptr);
    } else if (i <= m_anchor - 30) {
        // Moving back: as many older events are fetched as the position lies below the anchor.
        // With 200 events, anchor 99 and position 60, that is 39. The time just before the first
        // event is used so that event isn't asked for again.
        auto fetched = GetEvents(m_anchor - i, true, m_events.front()->GetEventTime() - 1);
        if (!fetched || fetched->empty()) return;
        // Trims the far end so that one list size counted from the position remains: 200 - 60 -
        // 100 drops 40 events.
        const int32_t x = std::max(count - i - size, 0);
        m_events.erase(m_events.end() - std::min(x, count), m_events.end());
        TQZPlaybackEventList ascending(fetched->rbegin(), fetched->rend());
        m_events.insert(m_events.begin(), ascending.begin(), ascending.end());
        // The new events push the position up by their number: 39 + 60 puts the anchor back at 99.
        // The view then gets the same insertion and deletion, so its rows match m_events.
        m_anchor = int32_t(ascending.size()) + i;
        if (view) {
            view->AddAtStart(ascending);
            view->DeleteAtEnd(x);
            if (m_anchor < int32_t(m_events.size())) view->SetCurrent(m_events[size_t(m_anchor)]);
        }
    } else if (i >= m_anchor + 30) {
        // Moving forward mirrors the branch above: with anchor 99 and position 140, 41 later
        // events are fetched, starting just after the last one held.
        auto fetched = GetEvents(i - m_anchor, false, m_events.back()->GetEventTime() + 1);
        if (!fetched || fetched->empty()) return;
        m_events.insert(m_events.end(), fetched->begin(), fetched->end());
        // Keeps the position and the size - 1 events before it: 140 - 100 + 1 drops 41 from the
        // front, and the anchor becomes 140 - 41 = 99. The lower limit of 0 covers a position
        // still within the first list size.
        const int32_t x = std::min(std::max(i - size + 1, 0), int32_t(m_events.size()));
        m_events.erase(m_events.begin(), m_events.begin() + x);
        m_anchor = i - x;
        if (view) {
            view->DeleteAtStart(x);
            view->AddAtEnd(*fetched);
            if (m_anchor >= 0 && m_anchor < int32_t(m_events.size()))
                view->SetCurrent(m_events[size_t(m_anchor)]);
        }
    } else if (view) {
        view->SetCurrent(m_events[size_t(i)]);
    }
}

// ---- settings ----

void TQZClientPlaybackManager::LoadSettings() {
    // Automatic refresh is on unless the stored value says otherwise. A missing config or a failed
    // read ends with the same default, and the setter below runs in each case.
    bool value = true;
    try {
        TQZConfig* config = m_config ? m_config : LocalConfig;
        if (config) {
            TQZStorageAccess section(*config, kSettingsSection, TQZStorageAccess::Read);
            value = section->GetBoolean(kAutomaticRefreshKey, true);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    SetEnableAutomaticRefresh(value);
}

void TQZClientPlaybackManager::SaveSettings() {
    try {
        TQZConfig* config = m_config ? m_config : LocalConfig;
        if (!config) return;
        {
            // The section object lives in its own block so that it is closed before config->Save()
            // writes the file.
            TQZStorageAccess section(*config, kSettingsSection, TQZStorageAccess::Write);
            section->Clear();
            section->SetBoolean(kAutomaticRefreshKey, GetEnableAutomaticRefresh());
        }
        config->Save();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

bool TQZClientPlaybackManager::GetEnableAutomaticRefresh() {
    // The timeline's own value while it exists; the last one seen after it went (the window closes before
    // the settings are saved).
    if (m_timeLine) m_enableAutomaticRefresh = m_timeLine->GetEnableAutomaticRefresh();
    return m_enableAutomaticRefresh;
}

// Marks the value as explicitly set, so a timeline bound later receives it in BindControls instead
// of supplying its own.
void TQZClientPlaybackManager::SetEnableAutomaticRefresh(bool value) {
    m_enableAutomaticRefresh = value;
    m_enableAutomaticRefreshSet = true;
    if (m_timeLine) m_timeLine->SetEnableAutomaticRefresh(value);
}

// ---- timeline operations ----

void TQZClientPlaybackManager::SelectChannel(const TGUID& subDeviceID) {
    if (!m_timeLine) return;
    // Selecting a row from code must not look like a click: with the handler in place the timeline
    // would call TimeLineSubDeviceSelect and change the panel selection. The handler is put back
    // on the exception path too, or later clicks would do nothing.
    TQZTimeLineChannelSelectEvent saved = std::move(m_timeLine->OnSubDeviceSelect);
    m_timeLine->OnSubDeviceSelect = nullptr;
    try {
        m_timeLine->SelectChannel(subDeviceID);
    } catch (...) {
        m_timeLine->OnSubDeviceSelect = std::move(saved);
        throw;
    }
    m_timeLine->OnSubDeviceSelect = std::move(saved);
}

void TQZClientPlaybackManager::SetZoom(int32_t index) {
    // An unchanged zoom returns early, which also leaves the status text alone; a real change
    // alters the seconds per pixel and so the hints.
    if (!m_timeLine || m_timeLine->GetZoom() == index) return;
    m_timeLine->SetZoom(index);
    UpdateNavigationHints();
}

// Clears the status text as well as refreshing the hints. The resize watch calls
// SetNavigationHints directly, so resizing the window doesn't wipe a message.
void TQZClientPlaybackManager::UpdateNavigationHints() {
    ShowStatusText("");
    SetNavigationHints();
}

void TQZClientPlaybackManager::SetNavigationHints() {
    if (!m_timeLine) return;
    const std::string step = PlaybackNavigationStepText(m_timeLine->SecondsPerPixel());
    m_timeLine->SetButtonHint(tlbPrevTime, "Rewind (" + step + ")");
    m_timeLine->SetButtonHint(tlbNextTime, "Fast Forward (" + step + ")");
}

// ---- timeline events ----

void TQZClientPlaybackManager::TimeLineButtonClick(TQZTimeLineButton button) {
    if (GetConnectionLost() || !m_timeLine) return;
    // Read before the button acts, since Play changes the state. It tells a start from standstill
    // from a mere change of direction.
    const bool wasStopped = GetState() == psStopped;
    bool keepCursor = false;
    {
        // This guard ends with the inner block, before the status cursor below is considered, so
        // the two don't overlap.
        THourGlass hourGlass(true);
        switch (button) {
        case tlbPlayBackward:
            Play(psBackward);
            keepCursor = wasStopped;
            break;
        case tlbPlayForward:
            Play(psForward);
            keepCursor = wasStopped;
            break;
        case tlbStop:
            Stop();
            break;
        case tlbPrevTime:
        case tlbNextTime: {
            ShowStatusText("");
            const TQZPlaybackState state = GetState();
            // Stop first, then set the engine's clock and the timeline to the same time, fetch the
            // pictures there, and go on in the former direction. Moving the clock while playing
            // would mix the old position with the new one.
            DoStop(0, true);
            // Four pixels in milliseconds: at 15 seconds per pixel the step is 60000, matching the
            // "1 min" in the button's hint.
            const int64_t step = int64_t(m_timeLine->SecondsPerPixel()) * 4 * 1000;
            const TUTCTime time = GetTime() + (button == tlbPrevTime ? -step : step);
            SetTime(time);
            m_timeLine->SetTime(time);
            Locate(true, true, time);
            DoPlay(state);
            break;
        }
        case tlbPrevEvent:
            StepBackward();
            break;
        case tlbNextEvent:
            StepForward();
            break;
        case tlbZoomIn:
        case tlbZoomOut:
            // The zoom isn't changed here; only the hints are brought up to date with the seconds
            // per pixel the timeline now reports.
            UpdateNavigationHints();
            break;
        }
    }
    // After a play pressed while stopped the engine puts the cursor back once playing starts.
    if (keepCursor && GetState() != psStopped) ShowStatus(std::string(), kQZCursorHourGlass);
    // With the focus on the timeline, MainFormMouseWheel will pass it the wheel after a click on a
    // button.
    if (m_timeLine->isVisible() && !m_timeLine->hasFocus()) m_timeLine->setFocus();
}

void TQZClientPlaybackManager::TimeLineDateTimeChange(TUTCTime time) {
    // Changes the engine makes itself are skipped, or each of them would start another Locate.
    if (GetIgnoreTimeLineChanges() || !m_timeLine) return;
    THourGlass hourGlass(true);
    if (m_calendar) {
        // The calendar shows local days while the timeline runs on UTC, so the time is converted
        // before the date is cut out of it.
        const QDate day = DateOfDateTime(UTCTimeToLocalTime(m_timeLine->GetCurrentTime()));
        if (m_calendar->selectedDate() != day) m_calendar->setSelectedDate(day);
    }
    // While the user drags, only the calendar follows. The pictures are fetched once, when
    // TimeLineDragChange reports the end of the drag.
    if (!m_timeLine->TimeLineDragging()) Locate(true, true, time);
}

void TQZClientPlaybackManager::TimeLineDragChange(TQZTimeLineDragType dragType) {
    if (!m_timeLine) return;
    THourGlass hourGlass(true);
    if (dragType != tldStop) return;
    const TUTCTime current = m_timeLine->GetCurrentTime();
    // Moves to the last millisecond of the second: 5250 becomes 5250 - 250 + 999 = 5999. The
    // double remainder keeps the part subtracted between 0 and 999 for negative times as well:
    // -250 gives 750 and the result is -1.
    const TUTCTime time = current - ((current % 1000) + 1000) % 1000 + 999;
    SetTime(time);
    Locate(true, true, time);
}

void TQZClientPlaybackManager::CalendarClick() {
    if (!m_calendar || !m_timeLine) return;
    const TDateTime local = UTCTimeToLocalTime(GetTime());
    const QDate picked = m_calendar->selectedDate();
    // A click on the day already being played does nothing, so the position within that day isn't
    // located again.
    if (picked == DateOfDateTime(local)) return;
    THourGlass hourGlass(true);
    // The time of day is kept and only the day changes: at local 45000.75 (18:00), picking day
    // 45010 leads to 45010.75, again 18:00. The sum is made in local time and converted to UTC
    // afterwards.
    const TDateTime timeOfDay = local - std::floor(local);
    const TUTCTime time = LocalTimeToUTCTime(DateTimeOfDate(picked) + timeOfDay);
    SetTime(time);
    m_timeLine->SetTime(time);
    Locate(true, true, time);
}

// ---- timeline data (worker thread) ----

void TQZClientPlaybackManager::DataRequest(const TQZTimeLineDataRequest& request,
                                           TQZTimeLineDataResponse& response) {
    // Cleared first, so an early return hands back an empty response and not one left over from an
    // earlier request.
    response = {};
    if (GetConnectionLost()) return;
    response.SecondsPerPixel = request.SecondsPerPixel;
    // The value is a divisor further down, so zero must not get past this point; a negative scale
    // has no meaning either.
    if (request.SecondsPerPixel <= 0) return;
    std::vector<TGUID> ids;
    for (const TQZTimeLineDataChannelRequest& piece : request.Channels)
        ids.push_back(piece.SubDeviceID);
    // Held for the whole request: a site the window thread removes meanwhile stays alive until here.
    const auto sites = SubDeviceSites(ids);
    // One request per site: the channels of the same site are gathered in a single tree, so
    // GetEventList runs once for a site and not once per channel.
    struct TSiteRequest {
        std::shared_ptr<TQZPlaybackSiteItem> Site;
        IQZDataPtr Tree;
    };
    std::vector<TSiteRequest> perSite;
    for (const TQZTimeLineDataChannelRequest& piece : request.Channels) {
        std::shared_ptr<TQZPlaybackSiteItem> site;
        for (const auto& [id, item] : sites)
            if (id == piece.SubDeviceID) site = item;
        // A channel without a known, connected site is left out, and the response then has no
        // entry for it.
        if (!site || !site->SiteConnection) continue;
        auto it = std::find_if(perSite.begin(), perSite.end(),
                               [&](const TSiteRequest& r) { return r.Site == site; });
        // The first channel of a site creates its tree; the later ones find it and add their entry
        // under SubDevices.
        if (it == perSite.end()) {
            IQZDataPtr tree = CreateQZData();
            tree->SetInteger("MilliSecondsPerPixel", request.SecondsPerPixel * 1000);
            tree->SetNewQZData("SubDevices");
            perSite.push_back({site, tree});
            it = perSite.end() - 1;
        }
        IQZDataPtr subDevices = it->Tree->GetAsQZData("SubDevices");
        const std::string name = GUIDToName(piece.SubDeviceID);
        IQZDataPtr entry =
            subDevices->Exists(name) ? subDevices->GetAsQZData(name) : subDevices->SetNewQZData(name);
        entry->SetUTCTime("StartTime", piece.StartTime);
        const int64_t spanMs = piece.EndTime - piece.StartTime;
        const int64_t perPixelMs = int64_t(request.SecondsPerPixel) * 1000;
        // Rounds up so that a partly covered pixel is counted: 10500 ms at 2000 ms per pixel gives
        // (10500 + 1999) / 2000 = 6. An empty or reversed span gives 0.
        const int64_t pixels = spanMs <= 0 ? 0 : (spanMs + perPixelMs - 1) / perPixelMs;
        entry->SetInteger("PixelCount", int32_t(uint16_t(pixels & 0xFFFF)));
        entry->SetString("SubDeviceCategory", piece.SubDeviceCategory);
    }
    for (const TSiteRequest& siteRequest : perSite) {
        IQZDataPtr answer = siteRequest.Site->GetEventList(siteRequest.Tree);
        const IQZDataPtr subDevices = FindQZData(answer, "SubDevices");
        // A site whose answer has no such tree contributes nothing, and the other sites are still
        // processed.
        if (!subDevices) continue;
        for (int32_t i = 0; i < subDevices->GetCount(); ++i) {
            if (subDevices->GetDataTypeByIndex(i) != dtQZData) continue;
            TGUID id{};
            // Entries are keyed by the sub-device's GUID as text. A name that doesn't parse is
            // passed over, and so, below, is an id that wasn't requested.
            if (!TryStrToGUID(subDevices->GetName(i), id)) continue;
            const TQZTimeLineDataChannelRequest* piece = nullptr;
            for (const TQZTimeLineDataChannelRequest& p : request.Channels)
                if (p.SubDeviceID == id) {
                    piece = &p;
                    break;
                }
            if (!piece) continue;
            IQZDataPtr item = subDevices->GetQZDataByIndex(i);
            TQZTimeLineDataChannelResponse channel;
            channel.SubDeviceID = id;
            // The times come from the request and not from the answer, so the timeline can match
            // the block to the span it asked for.
            channel.StartTime = piece->StartTime;
            channel.EndTime = piece->EndTime;
            channel.RequestTime = request.RequestTime;
            // Missing or empty data leaves the vector empty, but the channel is still reported,
            // which differs from a channel that got no answer.
            if (item->Exists("Data"))
                if (IQZMemPtr raw = item->GetRawData("Data"); raw && raw->GetSize() > 0)
                    channel.Data.assign(raw->GetPtr(), raw->GetPtr() + raw->GetSize());
            if (item->Exists("EventTypeData"))
                if (IQZMemPtr raw = item->GetRawData("EventTypeData"); raw && raw->GetSize() > 0)
                    channel.EventTypeData.assign(raw->GetPtr(), raw->GetPtr() + raw->GetSize());
            response.Channels.push_back(std::move(channel));
        }
    }
}

// ---- audit events ----

IQZDataPtr TQZClientPlaybackManager::MakeAuditEvent(const std::string& eventName,
                                                    const std::vector<std::string>* cameraNames,
                                                    const std::string* cameraName, TUTCTime firstTime,
                                                    TUTCTime* endTime, const char* firstTimeKey) {
    // Builds the tree shared by the audit records. Null pointers leave their field out: a frame
    // record carries one camera name, the video records a list, and only a finished export has an
    // end time. firstTimeKey names the first time, FrameTime for a frame and StartTime for a
    // video.
    IQZDataPtr event = CreateQZData();
    event->SetString("EventName", eventName);
    if (cameraName) event->SetString("CameraName", *cameraName);
    if (cameraNames) {
        IQZDataPtr names = event->SetNewQZData("CameraNames");
        for (const std::string& name : *cameraNames)
            names->AddString(name);
    }
    event->SetUTCTime(firstTimeKey, firstTime);
    if (endTime) event->SetUTCTime("EndTime", *endTime);
    return event;
}

// Sends the record now or queues it; the caller isn't told which. The direct attempt is made only
// with an empty queue, so if an older record is still stuck the new one lines up behind it.
void TQZClientPlaybackManager::SendAuditEvent(const IQZDataPtr& event) {
    // Older records first: a record never overtakes one kept before it.
    DeliverKeptAuditEvents();
    if (m_keptAudit.empty() && DeliverAuditEvent(event)) return;
    // The queue is bounded. When it is full the oldest record gives way to the new one, and the
    // debug log names what was lost.
    if (m_keptAudit.size() >= kMaxKeptAuditEvents) {
        DebugPrint("Playback audit: no server took the record \"" +
                   m_keptAudit.front()->GetString("EventName", "") +
                   "\", and too many are kept: it is dropped.");
        m_keptAudit.pop_front();
    }
    DebugPrint("Playback audit: no server of the primary site took the record \"" +
               event->GetString("EventName", "") + "\"; it is kept until one answers.");
    m_keptAudit.push_back(event);
    if (!m_auditRetry) {
        // Created on first need and owned by the manager. A QTimer fires through the event loop of
        // the thread that creates it, so the retries run on that thread.
        m_auditRetry = std::make_unique<QTimer>();
        m_auditRetry->setSingleShot(true);
        QObject::connect(m_auditRetry.get(), &QTimer::timeout, [this] { DeliverKeptAuditEvents(); });
    }
    // A timer already running isn't restarted; otherwise a steady flow of new records would keep
    // putting the retry off.
    if (!m_auditRetry->isActive()) m_auditRetry->start(kAuditRetryMs);
}

// Offers the record to each server of the primary site and doesn't stop at the first success. One
// server taking it is enough to count as delivered; without a primary connection, or when the
// calls all throw, the result is false and the caller keeps the record.
bool TQZClientPlaybackManager::DeliverAuditEvent(const IQZDataPtr& event) {
    IQZConnectionManager* connections = GetPlaybackConnectionManager();
    IQZSiteConnectionPtr primary = connections ? connections->GetPrimarySiteConnection() : nullptr;
    if (!primary) return false;
    bool delivered = false;
    for (const TGUID& serverID : primary->GetServerIDs()) {
        try {
            primary->CallServerComponentProc(serverID, kPlaybackComponent, "LogEvent", event,
                                             kQZComponentCallTimeout);
            delivered = true;
        } catch (const std::exception& e) {
            // Another server of the site may take it; the record is kept when none does.
            DebugPrintProcException(e);
        }
    }
    return delivered;
}

// Works from the front and stops at the first failure, which keeps the records in order. The timer
// is single-shot, so it is started again here while anything is left.
void TQZClientPlaybackManager::DeliverKeptAuditEvents() {
    while (!m_keptAudit.empty() && DeliverAuditEvent(m_keptAudit.front()))
        m_keptAudit.pop_front();
    if (!m_keptAudit.empty() && m_auditRetry && !m_auditRetry->isActive()) m_auditRetry->start(kAuditRetryMs);
}

void TQZClientPlaybackManager::LogFrameExported(const std::string& cameraName, TUTCTime frameTime) {
    SendAuditEvent(
        MakeAuditEvent("PlaybackFrameExported", nullptr, &cameraName, frameTime, nullptr, "FrameTime"));
}

void TQZClientPlaybackManager::LogVideoExportStarted(const std::vector<std::string>& cameraNames,
                                                     TUTCTime start) {
    SendAuditEvent(
        MakeAuditEvent("PlaybackVideoExportStarted", &cameraNames, nullptr, start, nullptr, "StartTime"));
}

void TQZClientPlaybackManager::LogVideoExportCancelled(const std::vector<std::string>& cameraNames,
                                                       TUTCTime start) {
    SendAuditEvent(
        MakeAuditEvent("PlaybackVideoExportCancelled", &cameraNames, nullptr, start, nullptr, "StartTime"));
}

void TQZClientPlaybackManager::LogVideoExported(const std::vector<std::string>& cameraNames, TUTCTime start,
                                                TUTCTime end, const std::vector<TQZMissingVideo>& missing) {
    // The finished export is the one record with an end time, and the missing stretches of video
    // are added to it before it is sent.
    IQZDataPtr event =
        MakeAuditEvent("PlaybackVideoExported", &cameraNames, nullptr, start, &end, "StartTime");
    AddMissingVideo(event, missing);
    SendAuditEvent(event);
}

// ---- export ----

void TQZClientPlaybackManager::TimeLineExport(bool beforeSelect, TUTCTime start, TUTCTime end, bool& accept) {
    // Called twice for one export. With beforeSelect set it only checks the rights and answers
    // through accept; the second call, with the range chosen, does the export.
    if (!m_timeLine) return;
    const std::vector<TGUID> selected = m_timeLine->GetSelectedChannels();
    if (beforeSelect) {
        // Used here just to ask about rights; no export is started with it.
        TQZPlaybackVideoExport probe(*this);
        std::vector<std::string> refused;
        for (const TGUID& id : selected) {
            TQZPlaybackSiteItem* site = FindSubDevice(id);
            // Channels without a connected site are skipped, so they neither need the export right
            // nor appear among the refused names.
            if (!site || !site->SiteConnection) continue;
            if (!probe.Host().HasRight(site->SiteID, kQZRightExportPlayback))
                refused.push_back(m_timeLine->GetChannelName(id));
        }
        accept = !ShowExportRefused(refused);
        return;
    }
    // The export gets a headless manager of its own, so its running through the range doesn't
    // disturb this manager's sub-devices and event list. It is given the same timeline but binds
    // no callbacks to it.
    IQZClientPlaybackManagerPtr exporter = CreatePlaybackManager(m_timeLine, m_calendar, false, 100, 3);
    exporter->SetBandwidthLimitKB(-1);
    std::vector<TGUID> sites;
    for (const TGUID& id : selected) {
        TQZPlaybackSiteItem* site = FindSubDevice(id);
        // An entry is added for a channel without a site too, so that sites and selected stay the
        // same length and index i means the same channel in both.
        sites.push_back(site && site->SiteConnection ? site->SiteID : TGUID{});
    }
    // Remembered so that playback returns to this position after the export, whether it succeeds
    // or throws.
    const TUTCTime time = GetTime();
    try {
        exporter->ExportVideo(sites, selected, start, end);
    } catch (...) {
        GotoTime(true, true, time);
        exporter.reset();
        throw;
    }
    GotoTime(true, true, time);
}

// Wires a TQZPlaybackVideoExport to its surroundings and runs it. The event list calls use this
// manager's own list, while audit records and timeline marks go to the owner. The sites in the
// first parameter aren't used here.
void TQZClientPlaybackManager::ExportVideo(const std::vector<TGUID>&, const std::vector<TGUID>& subDeviceIDs,
                                           TUTCTime start, TUTCTime end) {
    // The audit and the timeline belong to the process's manager (this one when there is none).
    auto owner = [this]() -> TQZClientPlaybackManager* {
        // Looked up at each call and not once at the start, so the callbacks follow the process's
        // manager as it is at that moment.
        IQZClientPlaybackManagerPtr process = ClientPlaybackManager();
        return process ? process.get() : this;
    };
    // Null when the owner has no timeline; the callbacks below then skip the progress display and
    // the export goes on without it.
    auto control = [owner]() -> TQZTimeLine::TExportControl* {
        TQZTimeLine* timeLine = owner()->GetTimeLine();
        return timeLine ? timeLine->ExportControl() : nullptr;
    };
    TQZPlaybackExportHost host;
    host.ReloadEventList = [this](TUTCTime time) { ReloadEventList(time); };
    host.ScrollEventList = [this](TUTCTime time) { ScrollEventList(time); };
    host.KeptEvents = [this] { return m_events; };
    host.LogStarted = [owner](const std::vector<std::string>& names, TUTCTime from) {
        owner()->LogVideoExportStarted(names, from);
    };
    host.LogCancelled = [owner](const std::vector<std::string>& names, TUTCTime from) {
        owner()->LogVideoExportCancelled(names, from);
    };
    host.LogExported = [owner](const std::vector<std::string>& names, TUTCTime from, TUTCTime to,
                               const std::vector<TQZMissingVideo>& missing) {
        owner()->LogVideoExported(names, from, to, missing);
    };
    host.ProgressMarker = [control](const TGUID& cameraID, TUTCTime time) {
        if (TQZTimeLine::TExportControl* exportControl = control())
            exportControl->ProgressMarker(cameraID, time);
    };
    host.SetFollow = [control](bool follow) {
        if (TQZTimeLine::TExportControl* exportControl = control()) exportControl->SetFollow(follow);
    };
    host.SetRange = [control, owner](TUTCTime from, TUTCTime to) {
        if (TQZTimeLine::TExportControl* exportControl = control()) {
            exportControl->SetRange(from, to);
            owner()->GetTimeLine()->update();
        }
    };
    // Held in a member for as long as Run lasts and cleared on both ways out, so m_export being
    // set means an export is in progress.
    m_export = std::make_unique<TQZPlaybackVideoExport>(*this, std::move(host));
    try {
        m_export->Run(subDeviceIDs, start, end);
    } catch (...) {
        m_export.reset();
        throw;
    }
    m_export.reset();
}

// ---- the process-wide manager ----

namespace {
// Guards the pointer g_manager, not the manager behind it: callers copy the pointer under the lock
// and use the object without it.
std::mutex g_managerLock;
IQZClientPlaybackManagerPtr g_manager;
} // namespace

// A second call while a manager exists returns without changing it; the new timeline and calendar
// are then not bound.
void InitClientPlaybackMgr(TQZTimeLine* timeLine, QCalendarWidget* calendar) {
    DebugPrint("**** Client Playback Manager Start **** ");
    {
        std::lock_guard guard(g_managerLock);
        if (g_manager) return;
    }
    // Built and loaded outside the lock: the mutex isn't recursive, so a call to
    // ClientPlaybackManager from in here would deadlock. The manager is published only after its
    // settings are loaded, so others don't see it half prepared.
    IQZClientPlaybackManagerPtr manager = CreatePlaybackManager(timeLine, calendar, true, 100, 3);
    manager->LoadSettings();
    {
        std::lock_guard guard(g_managerLock);
        g_manager = std::move(manager);
    }
}

// The pointer is taken out under the lock, and saving and destruction follow outside it. From that
// moment ClientPlaybackManager returns null, so nobody can pick up a manager that is going away,
// and its teardown may ask for it without a deadlock.
void DoneClientPlaybackMgr() {
    IQZClientPlaybackManagerPtr manager;
    {
        std::lock_guard guard(g_managerLock);
        manager = std::move(g_manager);
        g_manager.reset();
    }
    if (manager) {
        manager->SaveSettings();
        // The last reference goes here, on the thread that made it.
        manager.reset();
    }
    DebugPrint("**** Client Playback Manager Stop **** ");
}

// Returns a shared reference, so the manager stays alive while the caller holds it. The result is
// null before InitClientPlaybackMgr has finished and after DoneClientPlaybackMgr, and callers have
// to check for that.
IQZClientPlaybackManagerPtr ClientPlaybackManager() {
    std::lock_guard guard(g_managerLock);
    return g_manager;
}

// Makes an independent manager and leaves g_manager alone; both the process-wide manager and the
// headless one for an export come from here. Settings aren't loaded, so a caller that wants them
// runs LoadSettings.
IQZClientPlaybackManagerPtr CreatePlaybackManager(TQZTimeLine* timeLine, QCalendarWidget* calendar,
                                                  bool withUserInterface, int32_t eventListSize,
                                                  int32_t keyGroupLimit) {
    return std::make_shared<TQZClientPlaybackManager>(timeLine, calendar, withUserInterface, eventListSize,
                                                      keyGroupLimit);
}
