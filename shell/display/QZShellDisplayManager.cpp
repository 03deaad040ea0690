/*
 * Builds the display manager for the main window and ties it to the rest of the shell. The host
 * class passes the manager's requests on to the window and does nothing without one. The manager
 * class completes the links its caller left empty, creates the display manager and then the views
 * object made from it, and installs callbacks in the camera registry and the layout catalogue; its
 * plain forwarding methods hand the call to one of those two objects. BeginModeChange and
 * EndModeChange belong together and share the fields that pause and resume a tour. The function at
 * the end registers the factory that makes the manager.
 */
#include "shell/display/QZShellDisplayManager.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "analytics/QZPrivacyMasksInfo.h"
#include "foundation/QZDebugLog.h"
#include "shell/window/MainFrm.h"
#include "shell/cameras/QZCamerasVSTFrm.h"
#include "shell/display/QZDisplay.h"
#include "shell/display/QZDisplayCameraItem.h"
#include "shell/display/QZDisplayMgrSettingsDlg.h"
#include "shell/layouts/QZLayoutMgr.h"
#include "shell/monitor/QZMonitorModule.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"
#include "video/QZVideoCardValidation.h"

// ---------------------------------------------------------------------------------------------------------
// The main window as the manager's host

TQZShellDisplayHost::TQZShellDisplayHost(TMainForm* form) : m_form(form) {}

void TQZShellDisplayHost::MarkCameraInUse(const TGUID& cameraID, bool inUse) {
    if (m_form) m_form->MarkCameraInUse(cameraID, inUse);
}

void TQZShellDisplayHost::RefreshCameraTree(uint8_t mode, const std::vector<TGUID>& checkedDetectors) {
    // The tree is filled for the mode the manager is entering, which the window does not show yet.
    if (m_form && m_form->CameraTree) m_form->CameraTree->FillTree(mode, checkedDetectors, true);
}

std::vector<TGUID> TQZShellDisplayHost::GetCheckedDetectors() {
    return m_form ? m_form->GetCheckedDetectors() : std::vector<TGUID>{};
}

void TQZShellDisplayHost::RemoveCheckedFromPlayback() {
    if (m_form && m_form->CameraTree) m_form->CameraTree->RemoveCheckedFromPlayback();
}

void TQZShellDisplayHost::SetMainFormMode(uint8_t mode) {
    if (m_form) m_form->SetMode(mode, true);
}

void TQZShellDisplayHost::ClearActiveControl() {
    if (!m_form) return;
    // For a window, focusWidget is the child that has the focus or would get it on activation, so
    // this also works while the window is inactive. It is null when no child has had the focus.
    if (QWidget* focused = m_form->focusWidget()) focused->clearFocus();
}

bool TQZShellDisplayHost::IsFocused() {
    return m_form && m_form->isActiveWindow();
}

void TQZShellDisplayHost::TakeFocus() {
    if (m_form) m_form->activateWindow();
}

// A null camera is passed on as two null GUIDs, one for the site and one for the camera.
void TQZShellDisplayHost::SetPTZCamera(const TQZBaseClientCameraPtr& camera) {
    if (!m_form) return;
    if (camera)
        m_form->SetPTZCamera(camera->GetSiteID(), camera->GetCameraID());
    else
        m_form->SetPTZCamera(TGUID{}, TGUID{});
}

void TQZShellDisplayHost::SetSaveVideoDown(bool down) {
    // The window's setter has the opposite sense: a pressed button (true) means the export is not
    // idle (false).
    if (m_form) m_form->SetVideoExportIdle(!down);
}

void TQZShellDisplayHost::ShowSaveButtons(bool saveFrame, bool saveVideo) {
    if (!m_form) return;
    m_form->SetSaveFrameVisible(saveFrame);
    m_form->SetSaveVideoVisible(saveVideo);
}

void TQZShellDisplayHost::AddMonitoringAlarmEvent(const IQZEventPtr& event) {
    if (m_form) m_form->AddMonitoringAlarmEvent(event);
}

void TQZShellDisplayHost::SetSlideShowActive(bool active) {
    if (m_form) m_form->SetPlaybackTab(active ? 1 : 0, true);
}

// ---------------------------------------------------------------------------------------------------------
// The manager

namespace {

// The monitor the main window's panel is on: the primary screen's index.
int32_t PrimaryMonitorIndex() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // indexOf gives -1 when the primary screen is not in the list, for example when there are no
    // screens; the clamp turns that into monitor 0.
    return std::max<int32_t>(0, int32_t(screens.indexOf(QGuiApplication::primaryScreen())));
}

} // namespace

// The order of the steps matters: the links are completed first, because they are moved into the
// display manager, and the views come after the manager they refer to.
TQZShellDisplayManager::TQZShellDisplayManager(QWidget* screenPanel, TQZDisplayManagerLinks links) {
    auto* panel = qobject_cast<TQZScreenPanel*>(screenPanel);
    // Monitor numbers are worked out only together with the built-in display factory, and only
    // where they are negative, meaning not set. A caller with its own factory keeps its numbers as
    // given.
    if (!links.CreateDisplay) {
        if (links.PrimaryMonitor < 0) links.PrimaryMonitor = PrimaryMonitorIndex();
        if (links.MonitorCount < 0) links.MonitorCount = int32_t(QGuiApplication::screens().size());
        // Copied so that the lambda holds the number itself and not a reference into links, which
        // is gone by the time displays are made later. With three monitors and primary 1, monitor
        // 1 gets the panel while 0 and 2 get nullptr.
        const int32_t primary = links.PrimaryMonitor;
        // The primary monitor draws on the window's panel; every other one on a window of its own.
        links.CreateDisplay = [panel, primary](int32_t monitorIndex,
                                               const TQZDisplayCallbacks& callbacks) -> IQZManagedDisplayPtr {
            return CreateMonitorDisplay(monitorIndex, callbacks, monitorIndex == primary ? panel : nullptr);
        };
    }
    // The window is found through the panel's top-level widget; without a panel, or when that
    // widget is no TMainForm, the global main form is used, which may be null too.
    TMainForm* form = screenPanel ? qobject_cast<TMainForm*>(screenPanel->window()) : nullptr;
    if (!form) form = MainForm;
    if (!links.Host) links.Host = std::make_shared<TQZShellDisplayHost>(form);
    if (!links.OnViewsListChange) {
        // A QPointer turns null when the window is destroyed, so the callback does not keep a
        // stale address although the display manager and the views store it.
        QPointer<TMainForm> window = form;
        // The sites' view managers report changes on their own threads (a list loaded on a worker of the
        // site); the window's view tree and menus belong to the UI thread, so the refill runs there.
        links.OnViewsListChange = [window] {
            TMainForm* target = window.data();
            if (!target) return;
            // AutoConnection runs the lambda at once when the caller is already on the window's
            // thread and queues it otherwise.
            QMetaObject::invokeMethod(
                target,
                [window] {
                    // Tested again because a queued call runs later, when the window may be gone.
                    if (window) window->OnViewsListChange();
                },
                Qt::AutoConnection);
        };
    }
    TQZDisplayViewsLinks viewLinks;
    // The callback and the program are copied out before links is moved from below; reading them
    // afterwards could find them empty.
    viewLinks.OnViewsListChange = links.OnViewsListChange;
    m_program = links.Program;
    m_manager = std::make_shared<TQZDisplayManager>(std::move(links));
    // One slot per display. Slot 0 stays unused while the views exist, since SetDisplayLayout
    // takes the primary display's record from them.
    m_modifiedLayouts.resize(size_t(m_manager->GetDisplayCount()));
    m_views = std::make_unique<TQZDisplayViews>(*m_manager, std::move(viewLinks));
    // The remote monitor module applies its requests to these displays.
    if (TQZMonitorModule* monitor = m_program ? m_program->MonitorModule() : nullptr)
        monitor->SetDisplays(m_manager.get(), m_views.get());
    // The primary display's device is the process's: drag pictures and the tree's camera items use it.
    if (TQZDisplay* primary = GetDisplay(0))
        if (primary->GetDirectX()) MainDirectX = primary->GetDirectX();
    // Comes last because the layout callback it installs works on m_manager and m_views through
    // this object.
    InstallLinks();
}

TQZShellDisplayManager::~TQZShellDisplayManager() {
    TQZMonitorModule* monitor = m_program ? m_program->MonitorModule() : nullptr;
    // The module is cleared only if it still points to this manager, so displays registered by
    // another manager stay in place.
    if (monitor && monitor->GetDisplayManager() == m_manager.get()) monitor->SetDisplays(nullptr, nullptr);
    RemoveLinks();
    // The views were built on a reference to the manager, so they go first.
    m_views.reset();
    m_manager.reset();
}

void TQZShellDisplayManager::InstallLinks() {
    // The hook is stored in the camera registry. A weak pointer keeps it from holding the manager
    // alive, and notifications that arrive after the manager is gone are dropped.
    const std::weak_ptr<TQZDisplayManager> weak = m_manager;
    // Removal notices of the registry (notification 3) and every other camera notification reach the manager.
    TQZClientCameraMgrHooks hooks = ShellClientCameraMgrHooks();
    hooks.CameraNotify = [weak](const TGUID& siteID, const TGUID& cameraID, const TQZCameraNotifySize* size,
                                uint8_t notification, uint8_t kind) {
        const std::shared_ptr<TQZDisplayManager> manager = weak.lock();
        if (!manager) return;
        TQZPictureSize picture;
        if (size) picture = {size->Width, size->Height};
        // A missing size is passed on as null, which differs from a size of 0 by 0. The picture is
        // a local, so its address is valid only during this call.
        manager->CameraNotify(siteID, cameraID, size ? &picture : nullptr, notification, kind);
    };
    SetClientCameraMgrHooks(std::move(hooks));
    // The catalogue's layout choice goes to a display.
    if (LayoutMgr)
        LayoutMgr->SetDisplayLayout = [this](int32_t displayIndex, const TGUID& layoutID, bool empty,
                                             bool keepModified) {
            // Errors derived from std::exception end here in the debug log, so a failed layout
            // change does not unwind into the catalogue that made the call.
            try {
                SetDisplayLayout(displayIndex, layoutID, empty, keepModified);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        };
}

TQZCameraTreeDragLinks TQZShellDisplayManager::CameraTreeDragLinks() {
    // The tree's groups drop as cameras unless the display setting says no, and a dragged camera is a pane
    // camera item waiting for its first picture.
    TQZCameraTreeDragLinks links;
    // Once the manager is gone this answers false, which leaves dropping groups enabled.
    links.DropGroupsDisabled = [weak = std::weak_ptr(m_manager)] {
        const std::shared_ptr<TQZDisplayManager> manager = weak.lock();
        return manager && manager->DisableDropCameraGroups;
    };
    links.CreateCameraItem = [](const TQZBaseClientCameraPtr& camera) -> std::unique_ptr<IQZDragCameraItem> {
        return std::make_unique<TQZDisplayCameraItem>(camera, nullptr);
    };
    return links;
}

void TQZShellDisplayManager::RemoveLinks() {
    // The callback captured this object, so it has to be removed before the object is destroyed.
    if (LayoutMgr) LayoutMgr->SetDisplayLayout = nullptr;
    // Puts back the standard set, which has no CameraNotify; the pixel format and overlay hooks
    // stay available to the registry.
    SetClientCameraMgrHooks(ShellClientCameraMgrHooks());
}

// The cast gives null for a missing display and also for one from a caller's factory that is not a
// TQZDisplay, so callers must test the result. The manager keeps the ownership.
TQZDisplay* TQZShellDisplayManager::GetDisplay(int32_t index) {
    return dynamic_cast<TQZDisplay*>(m_manager->GetDisplay(index).get());
}

void TQZShellDisplayManager::SetDisplayLayout(int32_t displayIndex, const TGUID& layoutID, bool empty,
                                              bool keepModified) {
    TQZDisplay* display = GetDisplay(displayIndex);
    if (!display) return;
    // Displays beyond the number known at construction get a slot on demand: index 4 with three
    // slots grows the list to five. This must happen before the reference below is taken, because
    // a resize can move the elements.
    if (size_t(displayIndex) >= m_modifiedLayouts.size()) m_modifiedLayouts.resize(size_t(displayIndex) + 1);
    // The condition groups as (index is 0 and views exist): the primary display uses the record
    // kept in the views, every other display its own slot.
    TQZModifiedLayouts& modified = displayIndex == 0 && m_views ? m_views->PrimaryModifiedLayouts
                                                                : m_modifiedLayouts[size_t(displayIndex)];
    m_layouts.DoSetLayout(*display, modified, layoutID, empty, keepModified);
}

void TQZShellDisplayManager::SetLayoutOnAllDisplays(const TGUID& layoutID, bool loadCameras) {
    // The flag changes its sense on the way: loadCameras true becomes empty false.
    for (int32_t index = 0; index < m_manager->GetDisplayCount(); ++index)
        SetDisplayLayout(index, layoutID, !loadCameras, false);
}

void TQZShellDisplayManager::FillEmptyDisplays() {
    for (int32_t index = 0; index < m_manager->GetDisplayCount(); ++index) {
        TQZDisplay* display = GetDisplay(index);
        if (!display || !display->Layout || display->Layout->GetCount() == 0) continue;
        // The filling is done on a copy, so the display itself changes only if the copy ends up
        // with content. Displays whose layout is not empty are skipped.
        std::unique_ptr<TQZLayout> layout = TQZLayout::CreateCopy(display->Layout.get());
        if (!m_layouts.IsLayoutEmpty(*layout)) continue;
        m_layouts.FillEmptyLayout(*display, *layout, false);
        if (!layout->IsEmpty()) display->SetLayout(*layout, false);
    }
}

void TQZShellDisplayManager::BeginModeChange(TQZMainFormMode newMode) {
    // A tour pauses while live monitoring is left and goes on when it comes back.
    if (m_mode == mmLive && newMode != mmLive) {
        // Recorded only when live mode is left. A later change between two other modes does not
        // touch the flag, so going from live through two other modes and back still resumes the
        // tour.
        m_tourWasRunning = m_views->Tours().IsRunning();
        m_views->Tours().Pause();
    }
    // m_mode keeps the old mode until EndModeChange, which needs both values.
    m_newMode = newMode;
    m_manager->BeginModeChange(newMode);
}

void TQZShellDisplayManager::EndModeChange() {
    m_manager->EndModeChange();
    // Worked out before m_mode is overwritten, since it compares the old mode with the new one.
    // The manager has already finished its change, so the tour restarts on displays in their new
    // mode.
    const bool resume = m_newMode == mmLive && m_mode != mmLive && m_tourWasRunning;
    m_mode = m_newMode;
    if (resume) {
        // Cleared so that one pause leads to one restart at most.
        m_tourWasRunning = false;
        m_views->Tours().Start(-1);
    }
}

void TQZShellDisplayManager::SwitchMode(TQZMainFormMode mode) {
    m_manager->SwitchMode(mode);
}

void TQZShellDisplayManager::SetMode(TQZMainFormMode mode, bool force, bool loadCameras) {
    m_manager->SetMode(mode, force, loadCameras);
}

bool TQZShellDisplayManager::IsSlideShowActive() {
    return m_manager->IsSlideShowActive();
}

void TQZShellDisplayManager::SetSlideShowActive(bool active) {
    m_manager->SetSlideShowActive(active);
}

// Each camera is listed once, in the order it is first met: displays showing A, B and B, C give A,
// B, C.
std::vector<TGUID> TQZShellDisplayManager::GetShownCameras() {
    std::vector<TGUID> cameras;
    for (int32_t index = 0; index < m_manager->GetDisplayCount(); ++index) {
        const TQZDisplay* display = GetDisplay(index);
        if (!display) continue;
        for (const TGUID& cameraID : display->GetShownCameras())
            if (std::find(cameras.begin(), cameras.end(), cameraID) == cameras.end())
                cameras.push_back(cameraID);
    }
    return cameras;
}

void TQZShellDisplayManager::SetAcceptFrames(bool accept) {
    m_manager->SetAcceptFrames(accept);
}

uint64_t TQZShellDisplayManager::GetDroppedPictureCount() {
    // A record the stream reader dropped is a picture that never reached the display manager: both are
    // pictures the operator did not see.
    uint64_t dropped = m_manager->GetDroppedImageCount();
    // The reader's count is added only when a video engine and its object exist; otherwise the
    // manager's count stands alone. With 3 dropped images and 2 dropped records the result is 5.
    if (const IQZVideoMonitoringPtr engine = ClientCameraVideoMonitoring())
        if (const TQZVideoMonitoring* object = engine->GetObject())
            dropped += object->GetDroppedRecordCount();
    return dropped;
}

void TQZShellDisplayManager::DeselectAllPanes() {
    m_manager->DeselectAllPanes();
}

void TQZShellDisplayManager::ClearAllDisplays() {
    m_manager->ClearAllDisplays();
}

std::vector<TGUID> TQZShellDisplayManager::TakeCheckedDetectors() {
    return m_manager->TakeCheckedDetectors();
}

void TQZShellDisplayManager::OpenCameraInPlayback(const TGUID& cameraID, const TGUID& detectorID,
                                                  TUTCTime time) {
    m_manager->OpenCameraInPlayback(cameraID, detectorID, time);
}

void TQZShellDisplayManager::OpenEventInPlayback(const IQZEventPtr& event) {
    m_manager->OpenEventInPlayback(event);
}

void TQZShellDisplayManager::SaveSelectedFrame() {
    m_manager->SaveSelectedFrame();
}

void TQZShellDisplayManager::ToggleSelectedExport() {
    m_manager->ToggleSelectedExport();
}

void TQZShellDisplayManager::ShowSettingsDialog() {
    DisplayMgrSettingsDlgExecute(m_manager.get());
}

// The methods from here to LoadTours use m_views without a test; it is set in the constructor and
// given up only in the destructor.
IQZDataPtr TQZShellDisplayManager::SaveToQZData() {
    return m_views->SaveToQZData();
}
void TQZShellDisplayManager::LoadFromQZData(const IQZDataPtr& data, bool empty) {
    m_views->LoadFromQZData(data, empty);
}
bool TQZShellDisplayManager::HasViewStore() {
    return m_views->HasViewStore();
}
std::vector<TQZShellView> TQZShellDisplayManager::GetLocalViews() {
    return m_views->GetLocalViews();
}
std::vector<TQZShellView> TQZShellDisplayManager::GetGlobalViews() {
    return m_views->GetGlobalViews();
}
void TQZShellDisplayManager::LoadView(const TGUID& viewID) {
    m_views->LoadView(viewID);
}
void TQZShellDisplayManager::EditView(const TGUID& viewID) {
    m_views->EditView(viewID);
}
void TQZShellDisplayManager::DeleteView(const TGUID& viewID) {
    m_views->DeleteView(viewID);
}
void TQZShellDisplayManager::RefreshViews() {
    m_views->RefreshViews();
}
void TQZShellDisplayManager::SaveCurrentView() {
    m_views->SaveCurrentView();
}
std::vector<std::string> TQZShellDisplayManager::GetTourNames() {
    return m_views->GetTourNames();
}
int32_t TQZShellDisplayManager::GetCurrentTour() {
    return m_views->Tours().GetCurrentTour();
}
bool TQZShellDisplayManager::StartTour(int32_t index) {
    return m_views->StartTour(index);
}
void TQZShellDisplayManager::StopTour() {
    m_views->Tours().Stop();
}
void TQZShellDisplayManager::ConfigureTours() {
    m_views->ConfigureTours();
}
IQZDataPtr TQZShellDisplayManager::SaveTours() {
    return m_views->Tours().SaveToQZData();
}
void TQZShellDisplayManager::LoadTours(const IQZDataPtr& data) {
    m_views->Tours().LoadFromQZData(data);
}

// CameraNotify is left unset here and added by InstallLinks, so the same set serves before a
// manager exists and after it is gone. The pixel format is read on every call, so a later change
// of the global is seen.
TQZClientCameraMgrHooks ShellClientCameraMgrHooks() {
    TQZClientCameraMgrHooks hooks;
    hooks.VideoPixelFormat = [] { return int32_t(::VideoPixelFormat); };
    hooks.DrawOverlayOnBitmap = DrawClientMotionInfoOnBitmap;
    return hooks;
}

TQZUndoProc InstallDisplayManagerComponent(std::shared_ptr<IQZDisplayProgramContext> program) {
    TQZUndoList undo;
    // Has to come before the assignment, so that what it keeps is the previous factory. The
    // returned procedure is the caller's means of undoing the installation.
    undo.Keep(MainFormFactories().DisplayManager);
    // The factory shares ownership of the program context and copies it into fresh links on each
    // call, so it can be used repeatedly. The remaining links are left for the constructor to
    // complete.
    MainFormFactories().DisplayManager = [program = std::move(program)](QWidget* screenPanel) {
        TQZDisplayManagerLinks links;
        links.Program = program;
        return std::make_shared<TQZShellDisplayManager>(screenPanel, std::move(links));
    };
    return undo.Release();
}
