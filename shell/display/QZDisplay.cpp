/*
 * Runs the camera panes of one screen panel: it builds panes from a layout, fills them with
 * cameras, paints incoming pictures and answers the mouse and the keyboard. SetLayout rebuilds
 * everything, then timers put the cameras in one by one; a generation number makes steps left over
 * from an older layout give up. Panes point to camera items owned by CameraItems; panes that show
 * the same camera share one item, which goes when its last pane lets go. A frame enters through
 * ShowImage, is stored in the camera's item and reaches the screen through RepaintCamera, the
 * pane's painting and Present. Full spot stores the present layout, shows one camera in a single
 * pane and later loads the stored layout again.
 */
#include "shell/display/QZDisplay.h"

#include "shell/display/QZDisplayAdditionForm.h"
#include "shell/display/QZMonitors.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <limits>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZTickCount.h"
#include "shell/window/MainFrm.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZVideoCardValidation.h"

namespace {
// The pause lies between two cameras of a layout; kPaneRecordDelayMs is a separate wait that
// starts after the last of them.
constexpr int kCameraPauseMs = 60;
constexpr int kPaneRecordDelayMs = 250;
// Applies only when there is no LayoutMgr; otherwise LayoutMgr decides the limit.
constexpr int kMaxPlaybackPanes = 16;
constexpr int kDragThreshold = 3;
// Serves FindLowerPane twice: as the distance of the probe point from the pane's edges and as the
// size difference at which two panes no longer match.
constexpr int kLowerPaneOffset = 5;
constexpr int kKeyShift = 16, kKeyCtrl = 17, kKeyS = 83, kKeyW = 87;
constexpr int kLeftButton = 1;

bool IsNull(const TGUID& id) {
    return id == GUID_NULL;
}
// Three cases count as empty: no item, an item flagged empty, and an item whose camera ID is null
// although the flag is not set.
bool ItemEmpty(const TQZLayoutItem* item) {
    return !item || item->Empty || IsNull(item->CameraID);
}

// One-shot timers known by a token. An entry leaves the map when it fires or is stopped, so
// stopping an old token does nothing.
class TQtDisplayTimers : public IQZDisplayTimers {
  public:
    int Start(int milliseconds, std::function<void()> call) override {
        // Counting starts at 1, which leaves 0 free to mean "no timer"; the display's
        // m_restoreTimer relies on that.
        const int token = ++m_next;
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [this, token, call = std::move(call)] {
            // The entry goes before the call runs, so the call may start or stop other timers
            // freely. Stop uses deleteLater because the timer is still sending its timeout signal
            // here.
            Stop(token);
            // An exception must not travel on into Qt's event loop, so it ends here and is logged.
            try {
                call();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        });
        m_timers[token] = timer;
        timer->start(milliseconds);
        return token;
    }
    void Stop(int token) override {
        auto it = m_timers.find(token);
        if (it == m_timers.end()) return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }
    ~TQtDisplayTimers() override {
        // Deleting the timers directly also cancels them, so no callback that captured this object
        // can fire afterwards.
        for (auto& [token, timer] : m_timers)
            delete timer;
    }

  private:
    int m_next = 0;
    std::map<int, QTimer*> m_timers;
};

// Qt's key codes as the display's key handling knows them (Windows virtual keys): Ctrl, Shift, letters.
int VirtualKeyOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Control:
        return kKeyCtrl;
    case Qt::Key_Shift:
        return kKeyShift;
    default:
        // Qt's codes for A to Z equal the Windows virtual keys, for example 87 for W, so they pass
        // unchanged. Any other key becomes 0, which no key test in the display matches.
        return qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z ? qtKey : 0;
    }
}

// Routes the screen panel's mouse events to the display.
class TQZDisplayEvents : public QObject {
  public:
    TQZDisplayEvents(QWidget* panel, TQZDisplay* display) : QObject(panel), m_display(display) {}
    // Returns false so that the panel still handles its own events; only for the wheel does the
    // display's answer decide whether the event stops here. Exceptions are logged and must not
    // leave the filter.
    bool eventFilter(QObject*, QEvent* event) override {
        try {
            switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                const QPoint p = mouse->position().toPoint();
                m_display->MouseDown(ButtonOf(mouse->button()), p.x(), p.y(), uint32_t(mouse->modifiers()));
                break;
            }
            case QEvent::MouseButtonRelease: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                const QPoint p = mouse->position().toPoint();
                m_display->MouseUp(ButtonOf(mouse->button()), p.x(), p.y());
                break;
            }
            case QEvent::MouseButtonDblClick:
                m_display->DoubleClick();
                break;
            case QEvent::Resize:
                m_display->ScreenPanelResize();
                break;
            case QEvent::MouseMove: {
                const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
                m_display->MouseMove(p.x(), p.y());
                break;
            }
            case QEvent::Wheel: {
                auto* wheel = static_cast<QWheelEvent*>(event);
                const QPoint p = wheel->position().toPoint();
                return m_display->MouseWheel(wheel->angleDelta().y(), p.x(), p.y());
            }
            default:
                break;
            }
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        return false;
    }

  private:
    // The display's own button numbers: MouseDown tests for 1 to arm a drag and for 2 to open the
    // popup.
    static int ButtonOf(Qt::MouseButton button) {
        switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::RightButton:
            return 2;
        case Qt::MiddleButton:
            return 3;
        default:
            return 0;
        }
    }
    TQZDisplay* m_display;
};

// The catalogue's single-pane layout, or one pane over the whole panel without a catalogue.
std::unique_ptr<TQZLayout> SinglePaneLayout(const TQZLayout* own) {
    // The display's own single-pane layout wins over the catalogue. Both are copied, so the caller
    // may change the result without touching the source.
    if (own) return TQZLayout::CreateCopy(own);
    if (LayoutMgr)
        if (const TQZLayout* layout = LayoutMgr->GetLayout(LayoutMgr->GetSinglePaneLayoutID()))
            return TQZLayout::CreateCopy(layout);
    // The fallback has one item with the rectangle 0, 0, 1, 1. It is marked empty because the
    // caller puts the camera in afterwards.
    auto layout = std::make_unique<TQZLayout>();
    auto item = std::make_unique<TQZLayoutItem>(layout.get(), 0, nullptr);
    item->SetRect({0, 0, 1, 1});
    item->Empty = true;
    layout->AddItem(std::move(item));
    return layout;
}

// On a playback display the playback stands still while full spot rebuilds the panes, and goes on in the
// state it had once the rebuild ends: also when it fails, or when a newer layout drops its end.
class TPlaybackPause {
  public:
    explicit TPlaybackPause(bool playbackDisplay) {
        if (!playbackDisplay) return;
        m_services = PaneServices();
        if (!m_services) return;
        // The state is read before the stop, as it would otherwise be the stopped state that
        // Resume hands back.
        m_state = m_services->GetPlaybackState();
        m_services->StopPlayback();
    }
    ~TPlaybackPause() { Resume(); }
    TPlaybackPause(const TPlaybackPause&) = delete;
    TPlaybackPause& operator=(const TPlaybackPause&) = delete;
    void Resume() {
        // Moving the pointer out makes Resume work once: after an explicit call the destructor
        // finds nothing left to do.
        IQZPaneServicesPtr services = std::move(m_services);
        if (!services) return;
        // Resume also runs from the destructor, and an exception leaving a destructor would end
        // the program.
        try {
            services->PlayPlayback(m_state);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }

  private:
    IQZPaneServicesPtr m_services;
    uint8_t m_state = 2;
};
} // namespace

// Makes a display on the given panel, or, when there is none, on a new window placed over the
// monitor. The display then owns that window; a panel passed in stays with the caller.
std::shared_ptr<TQZDisplay> CreateMonitorDisplay(int32_t monitorIndex, const TQZDisplayCallbacks& callbacks,
                                                 TQZScreenPanel* panel) {
    std::unique_ptr<QWidget> window;
    if (!panel) {
        auto form = std::make_unique<TQZDisplayAdditionForm>(nullptr, monitorIndex);
        const std::vector<TQZMonitor> monitors = GetMonitors();
        // An index outside the monitor list leaves the form at its default place instead of
        // failing.
        if (monitorIndex >= 0 && monitorIndex < int32_t(monitors.size()))
            form->setGeometry(monitors[size_t(monitorIndex)].Rect);
        // The panel pointer stays valid when the form is moved below, since only the ownership
        // moves and not the window itself.
        panel = form->ScreenPanel;
        form->show();
        window = std::move(form);
    }
    auto display = std::make_shared<TQZDisplay>(panel, monitorIndex, DefaultDisplayName(monitorIndex));
    display->m_window = std::move(window);
    display->SetCallbacks(callbacks);
    return display;
}

IQZDisplayTimersPtr CreateQtDisplayTimers() {
    return std::make_shared<TQtDisplayTimers>();
}

std::string DefaultDisplayName(int32_t monitorIndex) {
    static const char* const kNames[] = {"Primary", "Secondary", "3th", "4th"};
    // The list covers indexes 0 to 3; beyond it the number is counted from one, so index 4 gives
    // "Display 5".
    if (monitorIndex >= 0 && monitorIndex < 4) return kNames[monitorIndex];
    return "Display " + std::to_string(monitorIndex + 1);
}

uint64_t TQZDisplay::Tick() {
    return uint64_t(GetTickCount64());
}

TQZDisplay::TQZDisplay(TQZScreenPanel* screenPanel, int32_t monitorIndex, const std::string& name,
                       TQZDirectX* directX)
    : Name(name), ScreenPanel(screenPanel), MonitorIndex(monitorIndex), DirectX(directX) {
    MonitorID = CreateNewGUID();
    // A device passed in is used as it is. Otherwise the manager makes one for the monitor, and
    // without a manager the display works with no device and skips all drawing.
    if (!DirectX && QZDirectXManager) {
        QZDirectXManager->CreateForMonitor(monitorIndex, screenPanel, false);
        DirectX = QZDirectXManager->GetByMonitor(monitorIndex);
    }
    if (DirectX) {
        // These callbacks capture this display, so the destructor has to remove them by the token.
        // One sets every camera item back to waiting for refresh, the other repaints the panes.
        m_notifyToken = DirectX->AddDeviceNotify(
            nullptr,
            [this](TQZDirectX*) {
                for (auto& item : CameraItems)
                    item->State = cisWaitingForRefresh;
            },
            [this](TQZDirectX*) { RepaintPanes(); });
        if (QZDirectXResources)
            QZDirectXResources->CreateFont(DirectX, SmallFontHeight, 0, 700, 1, false, 1, 0, 0, 0, "Tahoma",
                                           SmallFontId);
        Magnifier = std::make_unique<TQZFastZoom>(DirectX, false, 2.0);
    }
    Layout = std::make_unique<TQZLayout>();
    PreviousLayout = std::make_unique<TQZLayout>();
    m_timers = CreateQtDisplayTimers();
    // The lookup may return null, for an unknown camera or when there is no registry;
    // PutLayoutCamera and GetOrCreateItem both check for that.
    m_cameraLookup = [](const TGUID& siteID, const TGUID& cameraID) -> TQZBaseClientCameraPtr {
        auto registry = ClientCameraMgr();
        return registry ? registry->GetSiteCamera(siteID, cameraID) : nullptr;
    };
    if (ScreenPanel) {
        m_events = new TQZDisplayEvents(ScreenPanel, this);
        ScreenPanel->installEventFilter(m_events);
        // No pointer to the binding is kept here; the destructor finds it again among the panel's
        // direct children.
        new TQZDragTargetBinding(ScreenPanel, this);
        ScreenPanel->setAcceptDrops(true);
        ScreenPanel->setMouseTracking(true);
        ScreenPanel->OnPaint = [this] { Paint(); };
        ScreenPanel->OnMouseLeave = [this] { MouseLeave(); };
        // The main window's key preview sees every key once, wherever the focus is.
        TQZMainFormEvents hooks;
        // A key event carries no mouse position, so the cursor is mapped into the panel to tell
        // which pane the key is meant for.
        hooks.KeyDown = [this](int key, Qt::KeyboardModifiers) {
            const QPoint p = ScreenPanel->mapFromGlobal(QCursor::pos());
            KeyDown(VirtualKeyOf(key), p.x(), p.y());
        };
        hooks.KeyUp = [this](int key, Qt::KeyboardModifiers) { KeyUp(VirtualKeyOf(key)); };
        hooks.Deactivate = [this](QObject*) {
            LeftButtonDown = false;
            MagnifierActive = false;
        };
        hooks.MouseWheel = [this](int delta, bool& handled) {
            const QPoint p = ScreenPanel->mapFromGlobal(QCursor::pos());
            // MouseWheel stands first in the expression, so it is called even when the event is
            // already marked handled, and a mark set earlier is kept.
            handled = MouseWheel(delta, p.x(), p.y()) || handled;
        };
        m_mainFormEvents = RegisterMainFormEvents(hooks);
    }
}

TQZDisplay::~TQZDisplay() {
    *m_alive = false;
    // Timers and panel callbacks go first, so nothing calls into the display while its panes and
    // items are being taken apart.
    StopPendingTimers();
    // This timer was started on m_timers directly and is not in the list that StopPendingTimers
    // walks.
    if (m_restoreTimer) m_timers->Stop(m_restoreTimer);
    if (ScreenPanel) {
        // The panel may outlive the display (the main window's): nothing of it may call back here.
        delete m_events;
        ScreenPanel->OnPaint = nullptr;
        ScreenPanel->OnMouseLeave = nullptr;
        UnRegisterMainFormEvents(m_mainFormEvents);
        for (auto* binding : ScreenPanel->findChildren<TQZDragTargetBinding*>(Qt::FindDirectChildrenOnly))
            delete binding;
    }
    LastFrames.clear();
    SavedOverlays.clear();
    Magnifier.reset();
    // Panes hold plain pointers to the camera items, so they go before the items do.
    FreePanes();
    for (auto& item : CameraItems) {
        // One camera that fails to release must not keep the others from being released, and no
        // exception may leave a destructor.
        try {
            item->Release(true);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    CameraItems.clear();
    if (DirectX && m_notifyToken) DirectX->RemoveDeviceNotify(m_notifyToken);
    if (QZDirectXResources && SmallFontId >= 0) QZDirectXResources->ReleaseFont(SmallFontId);
}

void TQZDisplay::ShowError(const std::string& text) {
    if (m_errorProc)
        m_errorProc(text);
    else
        ShowDirectXErrorBox(text);
}

// Starts a timer that a layout change cancels. The weak pointer to m_alive lets a late call see
// that the display is gone before it touches any member.
int TQZDisplay::StartTimer(int ms, std::function<void()> call) {
    std::weak_ptr<bool> alive = m_alive;
    // The callback needs its own token, which is known only after Start has returned; the shared
    // integer is filled in then.
    auto token = std::make_shared<int>(0);
    *token = m_timers->Start(ms, [this, alive, token, call = std::move(call)] {
        if (alive.expired() || !*alive.lock()) return;
        // The token leaves the list before the call, since the call may start the next timer or
        // load a new layout, which clears the list.
        std::erase(m_pendingTimers, *token);
        call();
    });
    m_pendingTimers.push_back(*token);
    return *token;
}

void TQZDisplay::StopPendingTimers() {
    for (int token : m_pendingTimers)
        m_timers->Stop(token);
    m_pendingTimers.clear();
    // A chain that is not waiting on a timer at this moment cannot be stopped by token. It
    // compares its generation with this number and gives up when they differ.
    ++m_generation;
}

// ---------------------------------------------------------------------------------------------------------
// Layouts

void TQZDisplay::FreePanes() {
    // SelectedPane points into Panes and would dangle once the list is cleared.
    SelectedPane = nullptr;
    Panes.clear();
}

// Builds from Layout and not from the argument, so Layout must already hold the new copy. The
// panes are then tied to items that the display itself owns.
void TQZDisplay::BuildPanes(const TQZLayout& layout) {
    for (int32_t i = 0; i < Layout->GetCount(); ++i)
        Panes.push_back(std::make_unique<TQZDisplayPanel>(Layout->GetItem(i), i, this, ScreenPanel, nullptr));
    (void)layout;
    const bool small = Panes.size() > 1;
    for (auto& pane : Panes)
        pane->Small = small;
}

// Replaces the layout, the panes and the camera items. With empty set it stops at empty panes;
// otherwise it first runs itself once in that form, then builds again and schedules the cameras.
bool TQZDisplay::SetLayout(const TQZLayout& layout, bool empty) {
    // 1. The pane limits.
    const bool playback = Mode == dmPlayback;
    std::string error;
    if (LayoutMgr)
        error = LayoutMgr->GetLayoutLimitError(layout.GetCount(), playback);
    else if (playback && layout.GetCount() > kMaxPlaybackPanes)
        error = Format("In playback, you can use only layout with maximum of %d part.", {kMaxPlaybackPanes});
    // A refused layout returns before anything has been touched, so the present panes and cameras
    // stay.
    if (!error.empty()) {
        ShowError(error);
        return false;
    }
    // 2. The new panes appear at once, empty.
    if (!empty) SetLayout(layout, true);
    // 3. Panes and items go.
    StopPendingTimers();
    // The old items are released only after the panes that point to them are gone.
    FreePanes();
    for (auto& item : CameraItems) {
        try {
            item->Release(true);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    CameraItems.clear();
    // Any new layout ends full spot, so GoToFullSpot and LoadLayoutChecked set the flag again
    // after their SetLayout call.
    FullSpot = false;
    if (DirectX && DirectX->Usable) DirectX->Clear(0xFF000000);
    if (ScreenPanel) ScreenPanel->SetAspectRatio(layout.Aspect);
    Layout = TQZLayout::CreateCopy(&layout);
    // 4. One pane per item.
    BuildPanes(layout);
    CurrentPane = HoverPane = -1;
    // The empty pass leaves m_afterCameras alone, so the inner pass of a full load does not use up
    // the handler meant for the outer one.
    if (empty) {
        RepaintPanes();
        return true;
    }
    // 5. The cameras, one every 60 ms.
    ScheduleCameras(layout, 0, m_generation);
    return true;
}

// Puts the first camera in at once and each next one 60 ms later; empty items cost no pause. With
// cameras in items 0 and 2 of three, they are placed at 0 and 60 ms, and the end handler runs at
// 120 ms. A layout without cameras runs the handler before this call returns.
void TQZDisplay::ScheduleCameras(const TQZLayout& layout, size_t from, int generation) {
    // The steps run after the caller's layout may be gone, and PutLayoutCamera writes into it, so
    // the run keeps a copy of its own.
    auto source = std::shared_ptr<TQZLayout>(TQZLayout::CreateCopy(&layout));
    // This run owns the end handler LoadLayout left for it; a newer layout drops both.
    auto after = std::make_shared<std::function<void()>>(std::move(m_afterCameras));
    m_afterCameras = nullptr;
    struct TStep {
        static void Run(TQZDisplay* display, std::shared_ptr<TQZLayout> source, int32_t index, int generation,
                        std::shared_ptr<std::function<void()>> after) {
            if (generation != display->m_generation) return;
            // Both counts are checked, so an index reaching past either layout ends the run.
            int32_t count = std::min(display->Layout->GetCount(), source->GetCount());
            while (index < count && ItemEmpty(source->GetItem(index)))
                ++index;
            if (index >= count) {
                display->CurrentPane = display->HoverPane = -1;
                display->RepaintPanes();
                if (*after) (*after)();
                return;
            }
            display->PutLayoutCamera(*source->GetItem(index), *source);
            display->StartTimer(kCameraPauseMs, [display, source, index, generation, after] {
                Run(display, source, index + 1, generation, after);
            });
        }
    };
    TStep::Run(this, source, int32_t(from), generation, after);
}

void TQZDisplay::PutLayoutCamera(TQZLayoutItem& item, TQZLayout& source) {
    TQZDisplayPanel* pane = PaneByIndex(item.Index);
    if (!pane) return;
    TQZBaseClientCameraPtr camera = m_cameraLookup ? m_cameraLookup(item.SiteID, item.CameraID) : nullptr;
    // Playback accepts a camera that is switched off; the other modes do not.
    if (!camera || (!camera->GetEnabled() && Mode != dmPlayback)) {
        // Unknown here, or switched off: the pane stays empty and the layout forgets the camera.
        Layout->SetItemCamera(item.Index, true, GUID_NULL, GUID_NULL);
        source.SetItemCamera(item.Index, true, GUID_NULL, GUID_NULL);
        return;
    }
    AssignCameraToPane(pane, item.SiteID, true, nullptr, item.CameraID);
    // The pane's item is read again because the assignment can fail and leave the pane without a
    // camera.
    if (TQZDisplayCameraItem* cameraItem = pane->CameraItem) {
        cameraItem->State = cisWaitingForRefresh;
        ShowLastFrame(pane, item.CameraID);
    }
}

// Shows the camera's last live picture while the first new one is on its way. In other modes this
// does nothing, as a live picture would be out of place there.
void TQZDisplay::ShowLastFrame(TQZDisplayPanel* pane, const TGUID& cameraID) {
    if (Mode != dmLive || !pane->CameraItem) return;
    auto frame = LastFrames.find(cameraID);
    if (frame == LastFrames.end()) return;
    pane->CameraItem->NewImage(frame->second, false);
    pane->CameraItem->State = cisImage;
    pane->Paint(true);
}

void TQZDisplay::ClearLayout() {
    // SetLayout replaces Layout while it still reads its argument, so the display's own layout
    // must be copied before it is passed in.
    auto current = TQZLayout::CreateCopy(Layout.get());
    SetLayout(*current, true);
}

void TQZDisplay::SetDisplayMode(uint8_t mode) {
    // The panes are cleared while the old mode still stands, because the pane limit and
    // CameraNotify read Mode at the moment of the call.
    ClearLayout();
    Mode = mode;
}

// Loads a layout together with its pane records. For a full load the order is cameras, a 250 ms
// wait, records, stored full spot state, then the m_afterLoad handler; with two cameras that
// handler runs after about 370 ms. If the layout is refused the handler is dropped, and the caller
// has to do that work itself.
bool TQZDisplay::LoadLayoutChecked(const TQZLayout& layout, bool empty) {
    auto copy = std::shared_ptr<TQZLayout>(TQZLayout::CreateCopy(&layout));
    // The handler belongs to this load alone; taking it out keeps a later load from running it
    // again.
    auto after = std::move(m_afterLoad);
    if (!empty) {
        // The pane records follow 250 ms after the last camera.
        m_afterCameras = [this, copy, after] {
            const int generation = m_generation;
            StartTimer(kPaneRecordDelayMs, [this, copy, after, generation] {
                // A layout set during the wait has replaced the panes, and the old records must
                // not go into the new ones.
                if (generation != m_generation) return;
                for (int32_t i = 0; i < copy->GetCount() && i < GetPaneCount(); ++i)
                    Panes[size_t(i)]->LoadFromQZData(copy->GetItem(i)->AdditionalInfo);
                // SetLayout has cleared FullSpot, so a layout that was stored in full spot gets
                // its previous layout and the flag back here.
                if (copy->HasPreviusLayout) {
                    PreviousLayout = TQZLayout::CreateCopy(copy->GetPreviusLayout());
                    FullSpot = true;
                    SavedCurrentSpot = copy->CurrentSpot;
                }
                if (after) after();
            });
        };
    }
    if (!SetLayout(layout, empty)) {
        // The layout never reached ScheduleCameras, which would have taken the handler; left in
        // place it would run at the end of the next layout.
        m_afterCameras = nullptr;
        return false;
    }
    RepaintPanes();
    if (empty && after) after();
    return true;
}

// Returns a copy with each pane's record in AdditionalInfo. In full spot the previous layout is
// stored inside it, which is what LoadLayoutChecked looks for when it loads the result.
std::unique_ptr<TQZLayout> TQZDisplay::StoreLayout() {
    auto layout = TQZLayout::CreateCopy(Layout.get());
    for (int32_t i = 0; i < layout->GetCount(); ++i) {
        TQZDisplayPanel* pane = PaneByIndex(i);
        layout->GetItem(i)->AdditionalInfo = pane ? pane->SaveToQZData() : nullptr;
    }
    if (FullSpot) layout->SetPreviusLayout(PreviousLayout.get());
    return layout;
}

// ---------------------------------------------------------------------------------------------------------
// Cameras into panes

TQZDisplayCameraItem* TQZDisplay::FindItem(const TGUID& cameraID) const {
    // There is at most one item per camera, because GetOrCreateItem looks here before it makes
    // one.
    for (const auto& item : CameraItems)
        if (item->GetCameraID() == cameraID) return item.get();
    return nullptr;
}

// A camera shown in several panes is listed once, at the place of its first pane.
std::vector<TGUID> TQZDisplay::GetShownCameras() const {
    std::vector<TGUID> result;
    for (const auto& pane : Panes)
        if (pane->CameraItem &&
            std::find(result.begin(), result.end(), pane->CameraItem->GetCameraID()) == result.end())
            result.push_back(pane->CameraItem->GetCameraID());
    return result;
}

void TQZDisplay::AssignCamera(int32_t paneIndex, const TGUID& cameraID, const TGUID& siteID) {
    if (TQZDisplayPanel* pane = PaneByIndex(paneIndex))
        AssignCameraToPane(pane, siteID, true, nullptr, cameraID);
}

// Finds or makes the camera's item and books the pane on it. A failure returns null before the
// pane is cleared, so the pane keeps the camera it had.
TQZDisplayCameraItem* TQZDisplay::GetOrCreateItem(const TGUID& siteID, const TGUID& cameraID, bool release,
                                                  TQZDisplayPanel* pane) {
    TQZDisplayCameraItem* item = FindItem(cameraID);
    if (!item) {
        TQZBaseClientCameraPtr camera = m_cameraLookup ? m_cameraLookup(siteID, cameraID) : nullptr;
        if (!camera) return nullptr;
        CameraItems.push_back(std::make_unique<TQZDisplayCameraItem>(camera, this));
        item = CameraItems.back().get();
        if (CameraCallback) {
            try {
                TQZPictureSize size = pane->GetPictureSize();
                item->Subscribe(&size);
            } catch (const std::exception& e) {
                CameraItems.pop_back();
                DebugPrintProcException(e);
                ShowError(e.what());
                return nullptr;
            }
        }
    }
    // The pane already shows this camera; booking it again would count one pane twice, and the
    // item would outlive its last pane.
    if (pane->CameraItem == item) return item;
    // ClearPane marks the layout item empty, so the new camera has to be written to the layout
    // after it.
    ClearPane(pane, release);
    item->AddPane();
    Layout->SetItemCamera(pane->Index, false, siteID, cameraID);
    return item;
}

// Gives a pane a camera. With release set the item is created when needed and pane counts are
// kept. Without it the item must already exist and no count changes, which is what SwapPanes
// needs, since a swap leaves each camera with as many panes as before.
void TQZDisplay::AssignCameraToPane(TQZDisplayPanel* pane, const TGUID& siteID, bool release,
                                    TQZDisplayCameraItem* source, const TGUID& cameraID) {
    TQZDisplayCameraItem* item = nullptr;
    if (release) {
        item = GetOrCreateItem(siteID, cameraID, release, pane);
        if (!item) return;
        if (source && source != item) {
            if (source->State == cisImage || source->State == cisCameraLost ||
                source->State == cisServerLost) {
                if (source->LastFrame) item->NewImage(source->LastFrame, false);
                // The state belongs to the item and thus to every pane that shows it, so it is
                // taken over only when this pane is the first.
                if (item->PaneCount == 1) item->State = source->State;
            }
            item->TimeText = source->TimeText;
        }
    } else {
        ClearPane(pane, false);
        item = FindItem(cameraID);
        Layout->SetItemCamera(pane->Index, false, siteID, cameraID);
        if (item && source) item->State = source->State;
    }
    pane->SetCameraItem(item);
    // A portrait camera takes the empty spot below.
    if (item && item->IsPortrait()) {
        int32_t lower = FindLowerPane(*pane);
        TQZDisplayPanel* below = PaneByIndex(lower);
        // The lower pane is taken only when it is an empty spot. Both panes then share one item,
        // and ClearPane on the upper one empties both.
        if (below && below->Empty && below->LayoutItem && below->LayoutItem->Spot) {
            below->UpperPane = pane;
            below->SetCameraItem(item);
            below->LayoutItem->SpotShow = -1;
            pane->SetLowerPane(below);
        }
    }
    if (pane->LayoutItem) pane->LayoutItem->SpotShow = -1;
    // Without an item, for example when the camera was not found during a swap, the pane simply
    // becomes empty.
    pane->Empty = item == nullptr;
    // The camera's stored detector choice.
    if (!pane->Empty && item->Camera) {
        IQZDataPtr containers = item->Camera->GetContainers();
        IQZDataPtr own =
            containers && containers->Exists("Containers") ? containers->GetQZData("Containers") : nullptr;
        // A camera without a MotionInfos record leaves the pane's detector choice untouched here.
        if (const IQZDataPtr motion = FindQZData(own, "MotionInfos"))
            pane->DetectorsControl.LoadFromQZData(motion);
    }
    pane->Paint(true);
}

// Empties a pane, its layout item and the lower pane tied to it. With release false the camera
// item stays alive although no pane may show it, because SwapPanes is about to place it elsewhere.
void TQZDisplay::ClearPane(TQZDisplayPanel* pane, bool release) {
    // Both pointers are read before SetEmpty, so the steps below do not depend on what it leaves
    // in the pane.
    TQZDisplayCameraItem* item = pane->CameraItem;
    TQZDisplayPanel* lower = pane->LowerPane;
    pane->SetEmpty(true);
    if (release) ReleaseItem(item);
    Layout->SetItemCamera(pane->Index, true, GUID_NULL, GUID_NULL);
    if (lower) {
        lower->SetEmpty(true);
        lower->Paint(true);
    }
    pane->Paint(true);
}

// Gives up one pane's hold on the item. When RemovePane reports true the item is destroyed, and
// pointers to it must not be used after this call.
void TQZDisplay::ReleaseItem(TQZDisplayCameraItem* item) {
    if (!item || !item->RemovePane()) return;
    item->Release(true);
    std::erase_if(CameraItems, [item](const auto& owned) { return owned.get() == item; });
}

// Exchanges two panes' cameras together with their records, so zoom and other pane settings follow
// the camera. If one side is empty, the other pane ends up empty and its record is not loaded
// anywhere else.
void TQZDisplay::SwapPanes(TQZDisplayPanel* a, TQZDisplayPanel* b) {
    // Records and IDs are taken first, because the first assignment already overwrites one of the
    // panes.
    IQZDataPtr recordA = a->SaveToQZData(), recordB = b->SaveToQZData();
    TQZDisplayCameraItem* itemA = a->CameraItem;
    TQZDisplayCameraItem* itemB = b->CameraItem;
    const TGUID siteA = itemA ? itemA->GetSiteID() : GUID_NULL,
                cameraA = itemA ? itemA->GetCameraID() : GUID_NULL;
    const TGUID siteB = itemB ? itemB->GetSiteID() : GUID_NULL,
                cameraB = itemB ? itemB->GetCameraID() : GUID_NULL;
    if (itemB)
        AssignCameraToPane(a, siteB, false, itemB, cameraB);
    else
        ClearPane(a, false);
    if (itemA)
        AssignCameraToPane(b, siteA, false, itemA, cameraA);
    else
        ClearPane(b, false);
    if (itemB) a->LoadFromQZData(recordB);
    if (itemA) b->LoadFromQZData(recordA);
}

void TQZDisplay::CameraRemoved(const TGUID& cameraID) {
    for (auto& pane : Panes)
        if (!pane->Empty && pane->CameraItem && pane->CameraItem->GetCameraID() == cameraID)
            ClearPane(pane.get(), true);
}

// Returns null for -1 and for any index past the end; callers pass the result of PaneAt straight
// in and test the pointer instead of the index.
TQZDisplayPanel* TQZDisplay::PaneByIndex(int32_t index) const {
    return index >= 0 && index < int32_t(Panes.size()) ? Panes[size_t(index)].get() : nullptr;
}

int32_t TQZDisplay::PaneAt(int x, int y) const {
    for (size_t i = 0; i < Panes.size(); ++i)
        if (Panes[i]->ContainsPoint(x, y)) return int32_t(i);
    return -1;
}

// Finds the pane right below that has nearly the same size. A pane with left edge 0 and bottom
// edge 200 probes the point 5, 205; below a width of 320 a width of 322 matches, while 325 does
// not, as the difference must stay under 5.
int32_t TQZDisplay::FindLowerPane(const TQZDisplayPanel& pane) const {
    const int32_t index = PaneAt(pane.Rect.Left + kLowerPaneOffset, pane.Rect.Bottom + kLowerPaneOffset);
    const TQZDisplayPanel* lower = PaneByIndex(index);
    if (!lower) return -1;
    if (std::abs(lower->Rect.Width() - pane.Rect.Width()) < kLowerPaneOffset &&
        std::abs(lower->Rect.Height() - pane.Rect.Height()) < kLowerPaneOffset)
        return index;
    return -1;
}

// ---------------------------------------------------------------------------------------------------------
// Images and states

void TQZDisplay::ShowImage(const TGUID& cameraID, const IQZVideoFramePtr& frame, bool outOfDate) {
    // While the device is lost a frame is dropped whole: it is not kept in LastFrames either.
    if (!DirectX || DirectX->IsDeviceLost()) return;
    TQZDisplayCameraItem* item = FindItem(cameraID);
    if (!item) return;
    // Kept by camera and not by item, so the picture outlives a layout change and ShowLastFrame
    // can use it.
    if (Mode == dmLive) LastFrames[cameraID] = frame;
    item->NewImage(frame, outOfDate);
    RepaintCamera(cameraID, true, true, cisImage);
}

void TQZDisplay::SetCameraState(const TGUID& cameraID, uint8_t state) {
    TQZDisplayCameraItem* item = FindItem(cameraID);
    if (!item) return;
    // Waiting for the first picture ends only with a picture or "no data".
    if (item->State == cisWaitingForRefresh && state != cisNoData) return;
    item->State = state;
    item->ImageTime = 0;
    RepaintCamera(cameraID, true, true, state);
}

void TQZDisplay::CheckCameraStatus() {
    if (Mode != dmLive) return;
    // The state argument 0 has no effect here because setState is false; CheckStale has already
    // done what there is to do on the item.
    for (auto& item : CameraItems)
        if (item->CheckStale()) RepaintCamera(item->GetCameraID(), true, false, 0);
}

// Repaints every pane that shows the camera. The drag picture is hidden around each painting, so
// the new image is not drawn while that picture lies over the panel.
void TQZDisplay::RepaintCamera(const TGUID& cameraID, bool drawTitle, bool setState, uint8_t state) {
    if (DirectX) DirectX->CheckDeviceLost();
    for (auto& pane : Panes) {
        TQZDisplayCameraItem* item = pane->CameraItem;
        if (!item || item->GetCameraID() != cameraID) continue;
        if (setState) item->State = state;
        const bool dragging = DisplayDragObject && DisplayDragObject->IsDragging();
        if (dragging) DisplayDragObject->HideDragImage();
        // The lower pane of a portrait camera is not painted from here; its upper pane stands for
        // both.
        if (!pane->UpperPane) {
            if (pane->ZoomControl.IsRunning() && Mode == dmLive)
                pane->UpdateZoom();
            else
                pane->Paint(drawTitle);
        }
        if (dragging) DisplayDragObject->ShowDragImage();
    }
}

void TQZDisplay::RepaintPanes() {
    for (auto& pane : Panes)
        pane->Paint(true);
}

// ---------------------------------------------------------------------------------------------------------
// Selection

void TQZDisplay::SelectPane(int32_t index, bool deselectOthers) {
    // Index -1 with deselectOthers clears the selection. Without deselectOthers earlier panes stay
    // marked, and SelectedPane names the one chosen last.
    if (deselectOthers)
        for (auto& pane : Panes)
            pane->Selected = false;
    TQZDisplayPanel* pane = PaneByIndex(index);
    if (pane) pane->Selected = true;
    SelectedPane = pane;
    RepaintPanes();
}

void TQZDisplay::DeselectPane(int32_t index, bool deselectOthers) {
    if (deselectOthers)
        for (auto& pane : Panes)
            pane->Selected = false;
    if (TQZDisplayPanel* pane = PaneByIndex(index)) pane->Selected = false;
    SelectedPane = nullptr;
    RepaintPanes();
}

// Marks every pane that shows the camera; SelectedPane ends as the last of them. PaneSelected is
// not called, so ReportedSelection keeps its old value and the next click on such a pane still
// makes it the real selection.
void TQZDisplay::SelectCameraPanels(const TGUID& cameraID) {
    SelectPane(-1, true);
    if (IsNull(cameraID)) return;
    for (auto& pane : Panes)
        if (!pane->Empty && pane->CameraItem && pane->CameraItem->GetCameraID() == cameraID) {
            pane->Selected = true;
            SelectedPane = pane.get();
        }
    RepaintPanes();
}

// Returns false and leaves both outputs as they were when the camera is not on this display.
bool TQZDisplay::FindCameraItem(const TGUID& cameraID, uint8_t& state, IQZVideoFramePtr& lastFrame) {
    TQZDisplayCameraItem* item = FindItem(cameraID);
    if (!item) return false;
    state = item->State;
    lastFrame = item->LastFrame;
    return true;
}

// An absent PaneSelected or ShowPopup keeps the callback already set, while the other four are
// overwritten even by an empty one.
void TQZDisplay::SetCallbacks(const TQZDisplayCallbacks& callbacks) {
    CameraCallback = callbacks.CameraNotify;
    if (callbacks.PaneSelected)
        SelectionCallback = [selected = callbacks.PaneSelected](TQZDisplay*, const TGUID& cameraID,
                                                                uint8_t mode) { selected(cameraID, mode); };
    if (callbacks.ShowPopup)
        PopupCallback = [popup = callbacks.ShowPopup](TQZDisplay*, TQZDisplayPanel*) { popup(); };
    StreamResolutionCallback = callbacks.SetStreamResolution;
    AcceptsViewDropCallback = callbacks.AcceptsViewDrop;
    ViewDropCallback = callbacks.ViewDropped;
}

// False tells the caller that nobody is there to take the request.
bool TQZDisplay::SetStreamResolution(const TGUID& cameraID, bool full) {
    if (!StreamResolutionCallback) return false;
    StreamResolutionCallback(cameraID, Mode, full);
    return true;
}

// The services are looked up on each call instead of being held, so the callbacks do nothing while
// there are none.
void TQZDisplay::ConnectToPaneServices() {
    CameraCallback = [](const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                        uint8_t notification, uint8_t mode) {
        if (auto services = PaneServices())
            services->CameraNotify(siteID, cameraID, size, notification, mode);
    };
    SelectionCallback = [](TQZDisplay* display, const TGUID& cameraID, uint8_t mode) {
        if (auto services = PaneServices()) services->PaneSelected(display, cameraID, mode);
    };
}

void TQZDisplay::CameraNotify(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                              uint8_t notification) {
    if (CameraCallback) CameraCallback(siteID, cameraID, size, notification, Mode);
}

void TQZDisplay::PaneSelected(const TGUID& cameraID) {
    // Recorded even when no callback is set, since MouseDown compares it with the clicked camera.
    ReportedSelection = cameraID;
    if (SelectionCallback) SelectionCallback(this, cameraID, Mode);
}

// ---------------------------------------------------------------------------------------------------------
// Spots

bool TQZDisplay::IsPaneLocked(int32_t index) const {
    const TQZDisplayPanel* pane = PaneByIndex(index);
    // A pane that does not exist counts as unlocked.
    return pane && pane->PanelControl.LockPanel;
}

// Chooses the pane for an alarm camera without changing anything; ApplySpotCandidate carries the
// choice out. Kind 1 puts the camera into one pane, kind 2 moves it in through a spot, and an
// unchanged result means there is nothing to do.
TQZSpotCandidate TQZDisplay::GetSpotCandidate(const TGUID& cameraID) {
    TQZSpotCandidate result;
    int32_t target = -1;
    // 1. The camera already shown.
    for (int32_t i = 0; i < Layout->GetCount(); ++i) {
        TQZLayoutItem* item = Layout->GetItem(i);
        if (ItemEmpty(item) || item->CameraID != cameraID) continue;
        // The camera already stands in a spot, so no move is needed.
        if (item->Spot) return result;
        target = i;
        break;
    }
    // 2. An empty unlocked spot wins at once.
    for (int32_t n = 0; n < Layout->GetSpotCount(); ++n) {
        TQZLayoutItem* spot = Layout->GetSpotItem(n);
        if (ItemEmpty(spot) && !IsPaneLocked(spot->Index)) return {1, 0, spot->Index, -1, -1};
    }
    // 3. A free ordinary pane.
    int32_t freePane = -1;
    for (int32_t i = 0; i < Layout->GetCount() && freePane < 0; ++i) {
        TQZLayoutItem* item = Layout->GetItem(i);
        if (!item->Spot && ItemEmpty(item) && !IsPaneLocked(i)) freePane = i;
    }
    // 4. Else the camera whose motion was seen longest ago (never: first).
    if (target < 0) target = freePane;
    if (target < 0) {
        int64_t oldest = std::numeric_limits<int64_t>::max();
        for (size_t i = 0; i < Panes.size(); ++i) {
            TQZDisplayPanel& pane = *Panes[i];
            if (!pane.CameraItem || IsPaneLocked(int32_t(i))) continue;
            // On equal times the first pane wins. Times of 500, 0 and 300 choose the second pane,
            // because 0 sorts before any real time. Locked panes were passed over above.
            if (int64_t(pane.CameraItem->LastMotionTime) < oldest) {
                oldest = int64_t(pane.CameraItem->LastMotionTime);
                target = int32_t(i);
            }
        }
    }
    // Nothing is free and no unlocked pane shows a camera, so the alarm gets no place.
    if (target < 0) return result;
    // Without spots there is nothing to swap through, and the camera goes straight into the chosen
    // pane.
    if (Layout->GetSpotCount() == 0) return {1, 1, target, -1, -1};
    // 7. Through the spot that received an alarm camera least recently.
    int32_t spotPane = -1;
    uint64_t stamp = std::numeric_limits<uint64_t>::max();
    for (int32_t n = 0; n < Layout->GetSpotCount(); ++n) {
        const int32_t index = Layout->GetSpotItem(n)->Index;
        const TQZDisplayPanel* pane = PaneByIndex(index);
        // A spot that was never used has the lower stamp and is taken before one used earlier; on
        // equal stamps the first spot wins.
        if (pane && (spotPane < 0 || pane->SpotStamp < stamp)) {
            stamp = pane->SpotStamp;
            spotPane = index;
        }
    }
    if (spotPane < 0) return result;
    return {2, 1, spotPane, target, spotPane};
}

// Puts the alarm camera in place and, if restoring is on, starts the timer that undoes it.
// Settings from the pane services win over the display's own fields.
void TQZDisplay::ApplySpotCandidate(const TQZSpotCandidate& candidate, const TQZBaseClientCameraPtr& camera) {
    if (!camera || candidate.Kind == 0) return;
    IQZPaneServicesPtr services = PaneServices();
    const bool restore = services ? services->GetRestoreSpotEnabled() : RestoreSpotEnabled;
    const int32_t restoreTime = services ? services->GetRestoreSpotTime() : RestoreSpotTime;
    if (candidate.Kind == 1) {
        AssignCamera(candidate.Pane, camera->GetCameraID(), camera->GetSiteID());
    } else if (candidate.Kind == 2) {
        TQZDisplayPanel* spot = PaneByIndex(candidate.SpotPane);
        TQZDisplayPanel* other = PaneByIndex(candidate.OtherPane);
        if (!spot || !other) return;
        // The two panes are remembered only when no restore is waiting. A second alarm during the
        // wait therefore still leads back to the cameras shown before the first one.
        if (restore && !m_restoreTimer) {
            RestorePane1 = candidate.OtherPane;
            RestorePane2 = candidate.SpotPane;
            RestoreSite1 = other->CameraItem ? other->CameraItem->GetSiteID() : GUID_NULL;
            RestoreCamera1 = other->CameraItem ? other->CameraItem->GetCameraID() : GUID_NULL;
            RestoreSite2 = spot->CameraItem ? spot->CameraItem->GetSiteID() : GUID_NULL;
            RestoreCamera2 = spot->CameraItem ? spot->CameraItem->GetCameraID() : GUID_NULL;
        }
        // With A in the spot, B in the other pane and C as the alarm camera, the swap puts B in
        // the spot and A in the other pane; then C replaces B. If the alarm camera is B itself,
        // the swap alone brings it to the spot.
        SwapPanes(spot, other);
        AssignCamera(candidate.SpotPane, camera->GetCameraID(), camera->GetSiteID());
        if (restore) {
            // Each new alarm starts the wait afresh. The time is in seconds, so 10 becomes 10000
            // ms.
            if (m_restoreTimer) m_timers->Stop(m_restoreTimer);
            std::weak_ptr<bool> alive = m_alive;
            m_restoreTimer = m_timers->Start(restoreTime * 1000, [this, alive] {
                if (!alive.expired() && *alive.lock()) RestoreTimerFired();
            });
        }
    }
    // The stamp marks this pane as used most recently, so GetSpotCandidate turns to another spot
    // next time.
    if (TQZDisplayPanel* pane = PaneByIndex(candidate.Pane)) pane->SpotStamp = Tick();
}

void TQZDisplay::RestoreTimerFired() {
    // Cleared first, so the next alarm counts as a new one and remembers the panes afresh.
    m_restoreTimer = 0;
    auto restore = [this](int32_t index, const TGUID& siteID, const TGUID& cameraID) {
        TQZDisplayPanel* pane = PaneByIndex(index);
        if (!pane) return;
        // A null camera ID was stored for a pane that was empty, so it is emptied again.
        if (IsNull(cameraID))
            ClearPane(pane, true);
        else
            AssignCamera(index, cameraID, siteID);
    };
    restore(RestorePane1, RestoreSite1, RestoreCamera1);
    restore(RestorePane2, RestoreSite2, RestoreCamera2);
}

// ---------------------------------------------------------------------------------------------------------
// Double click and full spot

void TQZDisplay::DoubleClick() {
    IgnoreNextMouseDown = true;
    TQZDisplayPanel* pane = PaneByIndex(CurrentPane);
    if (!pane || (pane->Empty && !pane->UpperPane) || pane->IsMap()) return;
    pane->StopPTZTimer();
    // The lower half of a portrait camera stands for the whole camera, which belongs to the upper
    // pane.
    if (pane->UpperPane) pane = pane->UpperPane;
    if (FullSpot) {
        LoadFromFullSpot();
        return;
    }
    // A layout without spots, or a spot pane itself, goes to full spot; a double click on an
    // ordinary pane sends its camera to a spot instead.
    if (Layout->GetSpotCount() == 0 || (pane->LayoutItem && pane->LayoutItem->SpotEnabled)) {
        GoToFullSpot(pane);
        return;
    }
    // Two links describe a camera moved to a spot: SpotShow on the pane names the spot, and
    // SpotPrevPanelIndex on the spot names the pane. They are set and cleared together.
    TQZLayoutItem* item = pane->LayoutItem;
    if (item->SpotShow >= 0 && item->SpotShow < Layout->GetSpotCount()) {
        // Back from the spot that shows this pane's camera.
        const int32_t s = item->SpotShow;
        TQZLayoutItem* spotItem = Layout->GetSpotItem(s);
        TQZDisplayPanel* spotPane = PaneByIndex(spotItem->Index);
        TQZDisplayPanel* previous = PaneByIndex(spotItem->SpotPrevPanelIndex);
        if (spotPane && previous) {
            SwapPanes(spotPane, previous);
            spotPane->Paint(true);
            previous->Paint(true);
        }
        Layout->CurrentSpot = s;
        item->SpotShow = -1;
        spotItem->SpotPrevPanelIndex = -1;
        return;
    }
    if (Layout->SelectNextSpot() == -1) return;
    TQZLayoutItem* spotItem = Layout->GetSpotItem(Layout->CurrentSpot);
    TQZDisplayPanel* spotPane = PaneByIndex(spotItem->Index);
    if (!spotPane) return;
    // The chosen spot may still hold a camera from an earlier double click; that one goes back to
    // its pane before the new camera comes in.
    if (TQZDisplayPanel* previous = PaneByIndex(spotItem->SpotPrevPanelIndex)) {
        if (spotPane->Empty) {
            if (previous->CameraItem)
                AssignCameraToPane(spotPane, previous->CameraItem->GetSiteID(), false, previous->CameraItem,
                                   previous->CameraItem->GetCameraID());
        } else {
            SwapPanes(previous, spotPane);
        }
        previous->LayoutItem->SpotShow = -1;
    }
    if (spotPane->Empty) {
        TQZDisplayCameraItem* cameraItem = pane->CameraItem;
        if (cameraItem) {
            // The spot takes the camera before the pane lets go of it, so the item keeps at least
            // one pane and is not released in between.
            AssignCamera(spotPane->Index, cameraItem->GetCameraID(), cameraItem->GetSiteID());
            spotPane->LoadFromQZData(pane->SaveToQZData());
        }
        ClearPane(pane, true);
    } else {
        SwapPanes(spotPane, pane);
    }
    // Written after the moves, because AssignCameraToPane resets SpotShow to -1 on each pane it
    // fills.
    pane->LayoutItem->SpotShow = Layout->CurrentSpot;
    spotItem->SpotPrevPanelIndex = pane->Index;
}

// Takes the overlays off the items, which a rebuild destroys, and keeps them by camera ID until
// new items for the same cameras exist.
void TQZDisplay::SaveOverlays() {
    SavedOverlays.clear();
    for (auto& item : CameraItems)
        SavedOverlays[item->GetCameraID()] = item->ReleaseOverlays();
}

// Hands the overlays to the new items of the same cameras. Overlays of cameras that are no longer
// shown are dropped at the end.
void TQZDisplay::RestoreOverlays() {
    for (auto& item : CameraItems) {
        auto saved = SavedOverlays.find(item->GetCameraID());
        if (saved == SavedOverlays.end()) continue;
        item->TakeOverlays(saved->second);
        SavedOverlays.erase(saved);
    }
    SavedOverlays.clear();
}

// The copy is not in CameraItems and counts no panes, so the caller has to release it.
std::unique_ptr<TQZDisplayCameraItem> TQZDisplay::MakeCopy(TQZDisplayCameraItem& item) {
    auto copy = std::make_unique<TQZDisplayCameraItem>(item.Camera, this);
    copy->CopyFrom(item);
    copy->Subscribe(nullptr);
    return copy;
}

// Shows the pane's camera alone. The layout, overlays, record and IDs are all taken first, because
// SetLayout destroys the pane and its item. Playback goes on again when the function returns,
// after it has been relocated.
void TQZDisplay::GoToFullSpot(TQZDisplayPanel* pane) {
    if (!pane || !pane->CameraItem) return;
    // The current spot of the layout shown now comes back with it (read before the single pane is set).
    SavedCurrentSpot = Layout->CurrentSpot;
    PreviousLayout = StoreLayout();
    SaveOverlays();
    IQZDataPtr record = pane->SaveToQZData();
    const TGUID siteID = pane->CameraItem->GetSiteID(), cameraID = pane->CameraItem->GetCameraID();
    const int32_t sourceIndex = pane->Index;
    TPlaybackPause pause(Mode == dmPlayback);
    // The copy keeps the camera's stream open while the panes are rebuilt.
    std::unique_ptr<TQZDisplayCameraItem> copy = MakeCopy(*pane->CameraItem);
    try {
        auto single = SinglePaneLayout(m_singlePaneLayout.get());
        // The empty form is used because this function places the single camera itself, at once
        // and without timers.
        if (SetLayout(*single, true)) {
            FullSpot = true;
            FullSpotSourcePane = sourceIndex;
            if (TQZDisplayPanel* first = PaneByIndex(0)) {
                AssignCameraToPane(first, siteID, true, nullptr, cameraID);
                first->LoadFromQZData(record);
                ShowLastFrame(first, cameraID);
            }
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Released only now, when the new pane has its own item on the camera.
    copy->Release(true);
    copy.reset();
    if (Mode == dmPlayback && FullSpot)
        if (IQZPaneServicesPtr services = PaneServices()) services->RelocatePlayback();
    RestoreOverlays();
}

void TQZDisplay::LoadFromFullSpot() {
    // The way back ends in a timer call long after this function returns, so the pause is shared
    // with the end handler and playback resumes when the last holder lets go.
    auto pause = std::make_shared<TPlaybackPause>(Mode == dmPlayback);
    SaveOverlays();
    // The copy keeps the camera's stream open while the panes are rebuilt; it is released at the end, also
    // when a newer layout drops the end.
    struct TCopy {
        std::unique_ptr<TQZDisplayCameraItem> Item;
        void Release() {
            if (!Item) return;
            try {
                Item->Release(true);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
            Item.reset();
        }
        ~TCopy() { Release(); }
    };
    auto copy = std::make_shared<TCopy>();
    if (TQZDisplayPanel* first = PaneByIndex(0); first && first->CameraItem)
        copy->Item = MakeCopy(*first->CameraItem);
    auto previous = TQZLayout::CreateCopy(PreviousLayout.get());
    // Held in locals because the load may overwrite the members before the handler reads them.
    const int32_t savedSpot = SavedCurrentSpot;
    const int32_t sourcePane = FullSpotSourcePane;
    auto finish = [this, copy, pause, savedSpot, sourcePane] {
        copy->Release();
        FullSpot = false;
        Layout->CurrentSpot = savedSpot;
        RestoreOverlays();
        SelectPane(sourcePane, true);
        pause->Resume();
    };
    LoadLayoutChecked(*previous, true);
    // Set after the empty load, which would otherwise take the handler and run it before the
    // cameras are back.
    m_afterLoad = finish;
    // A refused layout drops the handler, so the clean-up is done here directly.
    if (!LoadLayoutChecked(*previous, false)) finish();
}

// ---------------------------------------------------------------------------------------------------------
// Mouse and keyboard

void TQZDisplay::MouseDown(int button, int x, int y, uint32_t shift) {
    if (IgnoreNextMouseDown) {
        IgnoreNextMouseDown = false;
        return;
    }
    const int32_t index = PaneAt(x, y);
    TQZDisplayPanel* pane = PaneByIndex(index);
    // The pane itself gets the press first. If it uses it, no drag is armed and the selection
    // stays. A lower pane counts as occupied through its upper pane.
    if (pane && (!pane->Empty || pane->UpperPane) && pane->MouseDown(button, x, y, shift)) {
        CurrentPane = index;
        return;
    }
    if (button == kLeftButton) {
        LeftButtonDown = true;
        PressPoint = QPoint(x, y);
    }
    const int32_t previous = CurrentPane;
    CurrentPane = index;
    if (pane) {
        if (!pane->CameraItem) {
            SelectPane(-1, true);
            PaneSelected(GUID_NULL);
        } else if (pane != SelectedPane || ReportedSelection != pane->CameraItem->GetCameraID()) {
            // Not selected, or selected by an alarm only (the manager's "Save Frame" and the pane menu act
            // on the manager's selection): the pane becomes the selection.
            SelectPane(index, !pane->Selected);
            pane->CameraItem->Select();
        } else if (button == kLeftButton) {
            SelectPane(-1, true);
            PaneSelected(GUID_NULL);
        }
        if (previous != CurrentPane)
            if (TQZDisplayPanel* old = PaneByIndex(previous)) old->Paint(true);
        pane->Paint(true);
    }
    if (button == 2 && !MagnifierActive && PopupCallback && pane) {
        SelectPane(index, true);
        pane->BuildPopup();
        PopupCallback(this, pane);
    }
}

void TQZDisplay::MouseUp(int button, int x, int y) {
    // The release goes to the pane that got the press, even when the mouse has since moved over
    // another one.
    if (TQZDisplayPanel* pane = PaneByIndex(CurrentPane)) pane->MouseUp(button, x, y);
    LeftButtonDown = false;
}

void TQZDisplay::MouseMove(int x, int y) {
    TQZDisplayPanel* pane = PaneByIndex(PaneAt(x, y));
    if (pane && pane->MouseMove(x, y)) return;
    // The move must exceed 3 pixels on one axis: pressed at x 100, a move to 103 does nothing and
    // 104 starts the drag.
    if (LeftButtonDown &&
        (std::abs(x - PressPoint.x()) > kDragThreshold || std::abs(y - PressPoint.y()) > kDragThreshold)) {
        TQZDisplayPanel* source = pane && pane->UpperPane ? pane->UpperPane : pane;
        if (source && !source->Empty && !source->IsMap()) {
            // Disarmed before the drag starts, so a move that arrives while it runs cannot start a
            // second one.
            LeftButtonDown = false;
            StartQtDrag(PressPoint.x(), PressPoint.y());
        }
    }
    if (MagnifierActive) {
        UpdateMagnifier(x, y);
        if (Magnifier) Magnifier->Render(false, true, false);
        Paint();
    }
}

// Closes the magnifier. The point -1, -1 lies in no pane, which makes UpdateMagnifier also
// withdraw the full picture size from the camera.
void TQZDisplay::MouseLeave() {
    if (!MagnifierActive) return;
    if (Magnifier) Magnifier->Hide();
    MagnifierActive = false;
    UpdateMagnifier(-1, -1);
    RepaintPanes();
}

// With the magnifier on, the wheel changes its zoom in any mode; otherwise it goes to the pane
// under the mouse, in live mode only. Returns whether the wheel was used.
bool TQZDisplay::MouseWheel(int delta, int x, int y) {
    if (Mode == dmNone) return false;
    if (MagnifierActive) {
        if (Magnifier) {
            if (delta <= 0)
                Magnifier->ZoomOut();
            else
                Magnifier->ZoomIn();
        }
        UpdateMagnifier(x, y);
        Paint();
        return true;
    }
    if (Mode == dmLive)
        if (TQZDisplayPanel* pane = PaneByIndex(PaneAt(x, y))) return pane->MouseWheel(delta);
    return false;
}

void TQZDisplay::KeyDown(int key, int cursorX, int cursorY) {
    if (Mode == dmNone) return;
    if (key == kKeyShift) ShiftDown = true;
    // Ctrl opens the magnifier over a pane. Repeated key presses while it is held come here with
    // the magnifier active and change nothing.
    if (key == kKeyCtrl && !MagnifierActive) {
        if (PaneAt(cursorX, cursorY) < 0) return;
        if (ScreenPanel) ScreenPanel->setFocus();
        UpdateMagnifier(cursorX, cursorY);
        if (MagnifierActive) Paint();
        return;
    }
    if (MagnifierActive && (key == kKeyW || key == kKeyS))
        MouseWheel(key == kKeyW ? 1 : -1, cursorX, cursorY);
}

void TQZDisplay::KeyUp(int key) {
    if (key == kKeyShift) ShiftDown = false;
    if (key == kKeyCtrl && MagnifierActive) {
        if (Magnifier) Magnifier->Hide();
        UpdateMagnifier(-1, -1);
        MagnifierActive = false;
        RepaintPanes();
    }
}

// Moves, opens or closes the magnifier for a point and sets MagnifierActive to match. The pane
// needs a camera with a picture to show, which a lost camera or server still has, and no zoom of
// its own running.
void TQZDisplay::UpdateMagnifier(int x, int y) {
    const int32_t index = PaneAt(x, y);
    TQZDisplayPanel* pane = PaneByIndex(index);
    TQZDisplayCameraItem* item = pane ? pane->CameraItem : nullptr;
    const bool qualifies =
        item && !pane->ZoomControl.IsRunning() &&
        (item->State == cisImage || item->State == cisCameraLost || item->State == cisServerLost);
    bool on = false;
    if (qualifies && Magnifier) {
        std::vector<TQZBaseDisplayDetector*> privacy = pane->GetPrivacyOverlays();
        std::vector<TQZOverlayRenderer*> overlays(privacy.begin(), privacy.end());
        on = Magnifier->Update(x, y, item->GetTextureID(), &pane->ImageRect, pane, &overlays);
    } else if (Magnifier) {
        Magnifier->Hide();
    }
    MagnifierActive = on;
    // The magnified camera alone is decoded at full size.
    const int32_t magnified = on ? index : -1;
    // The full size is asked for and withdrawn only when the magnified pane changes, so the two
    // calls stay paired however often the mouse moves.
    if (magnified != m_magnifierPane) {
        if (TQZDisplayPanel* old = PaneByIndex(m_magnifierPane); old && old->CameraItem)
            old->CameraItem->RemovePaneSize(kQZFullPictureSize);
        if (on) item->AddPaneSize(kQZFullPictureSize);
        m_magnifierPane = magnified;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Painting

void TQZDisplay::Paint() {
    if (!DirectX) return;
    // Result 1 means the panes have to be drawn anew, 2 that the device could not be reset;
    // otherwise the picture already drawn is presented again.
    switch (DirectX->CheckDeviceLost()) {
    case 1:
        RepaintPanes();
        return;
    case 2:
        ShowError("Resetting DirectX failed. Now application is shutting down.");
        // A program that could not get its device back ends as a failure, not as a normal exit.
        if (m_shutdownProc)
            m_shutdownProc();
        else
            QCoreApplication::exit(1);
        return;
    default:
        break;
    }
    if (ScreenPanel) Present({0, 0, ScreenPanel->width(), ScreenPanel->height()});
}

void TQZDisplay::ScreenPanelResize() {
    if (Panes.empty()) return;
    // The panes follow the panel even while the device is away, so that its return paints them right.
    for (auto& pane : Panes)
        if (!pane->UpperPane) pane->Resize();
    if (!DirectX || !DirectX->Usable) return;
    DirectX->Clear(0xFF000000);
    RepaintPanes();
    const bool small = Panes.size() > 1;
    for (auto& pane : Panes)
        pane->Small = small;
}

void TQZDisplay::Present(const TQZRect& rect) {
    if (!DirectX || !DirectX->Usable || !ScreenPanel) return;
    // Inside a batch the rectangle only widens the collected one: 0, 0, 10, 10 and 20, 5, 30, 15
    // give 0, 0, 30, 15. A collected rectangle without width means nothing has come in yet, and
    // empty ones are ignored.
    if (m_presentBatches > 0) {
        TQZRect& all = m_batchedPresent;
        if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
        all = all.Right <= all.Left
                  ? rect
                  : TQZRect{std::min(all.Left, rect.Left), std::min(all.Top, rect.Top),
                            std::max(all.Right, rect.Right), std::max(all.Bottom, rect.Bottom)};
        return;
    }
    DirectX->Present(&rect, &rect);
    PublishStatus();
}

// Batches may nest; each call needs its EndPresentBatch, and only the outermost end presents.
void TQZDisplay::BeginPresentBatch() {
    ++m_presentBatches;
}

void TQZDisplay::EndPresentBatch() {
    // An end without a begin returns before the count is lowered, so the count cannot fall below
    // zero.
    if (m_presentBatches <= 0 || --m_presentBatches > 0) return;
    // The collected rectangle is reset before presenting, so the next batch starts from nothing.
    const TQZRect rect = std::exchange(m_batchedPresent, TQZRect{});
    if (rect.Right > rect.Left && rect.Bottom > rect.Top) Present(rect);
}

// The screen panel carries what its panes show as the "viewStatus" property, which the walk hook reads: the
// display's mode, then per pane that shows a picture its index, where the picture lies on the panel (left,
// top, width, height) and the recorded time of the frame drawn (milliseconds since 1601, UTC).
void TQZDisplay::PublishStatus() {
    // The number after "panes" counts every pane, so fewer pane entries may follow it.
    QString status = QStringLiteral("mode %1 panes %2").arg(int(Mode)).arg(int(Panes.size()));
    for (const auto& pane : Panes) {
        const TQZDisplayCameraItem* item = pane->CameraItem;
        if (pane->Empty || !item || item->State != cisImage || pane->ImageRect.Width() <= 0) continue;
        const TQZRect& rect = pane->ImageRect;
        status += QStringLiteral("; pane %1 rect %2 %3 %4 %5 time %6")
                      .arg(pane->Index)
                      .arg(rect.Left)
                      .arg(rect.Top)
                      .arg(rect.Width())
                      .arg(rect.Height())
                      .arg(item->ImageTime);
    }
    ScreenPanel->setProperty("viewStatus", status);
}
