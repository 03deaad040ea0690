#pragma once
// The display manager as the main window's component: the one TQZDisplayManager of the process with a display
// per monitor (the primary one on the window's screen panel), the layouts applied display by display, and
// the links the manager and its displays need of the rest of the program: the main window and its camera
// tree (TQZShellDisplayHost), the camera registry's notifications, the camera tree's drag items and its
// "DisableDropCameraGroups" source, the layout catalogue's layout choice and the process-wide device.
//
// Made by the main window's deferred start through MainFormFactories().DisplayManager
// (InstallDisplayManagerComponent); everything it installs is taken out again, in reverse order, when it
// goes.
#include <QPointer>

#include <memory>
#include <vector>

#include "foundation/QZUndo.h"
#include "shell/layouts/QZDisplayLayouts.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/views/QZDisplayViews.h"
#include "shell/window/QZMainFormServices.h"

class TMainForm;
class TQZScreenPanel;

// What the display manager asks of the main window, its camera tree and its PTZ pad. The export dialogs
// and the tree's detector checks are not built yet: their calls keep the do-nothing bodies.
class TQZShellDisplayHost : public IQZDisplayManagerHost {
  public:
    explicit TQZShellDisplayHost(TMainForm* form);

    void MarkCameraInUse(const TGUID& cameraID, bool inUse) override;
    void RefreshCameraTree(uint8_t mode, const std::vector<TGUID>& checkedDetectors) override;
    std::vector<TGUID> GetCheckedDetectors() override;
    void RemoveCheckedFromPlayback() override;
    void SetMainFormMode(uint8_t mode) override;
    void ClearActiveControl() override;
    bool IsFocused() override;
    void TakeFocus() override;
    void SetPTZCamera(const TQZBaseClientCameraPtr& camera) override;
    void SetSaveVideoDown(bool down) override;
    void ShowSaveButtons(bool saveFrame, bool saveVideo) override;
    void AddMonitoringAlarmEvent(const IQZEventPtr& event) override;
    // The display manager's slide-show flag changed: the window switches its playback tab.
    void SetSlideShowActive(bool active) override;

  private:
    QPointer<TMainForm> m_form;
};

class TQZShellDisplayManager : public IQZShellDisplayManager {
  public:
    // screenPanel: the primary monitor's panel (a TQZScreenPanel); the other monitors get windows of their
    // own. links: tests give doubles; CreateDisplay, Host and OnViewsListChange are filled in when empty.
    explicit TQZShellDisplayManager(QWidget* screenPanel, TQZDisplayManagerLinks links = {});
    ~TQZShellDisplayManager() override;
    TQZShellDisplayManager(const TQZShellDisplayManager&) = delete;
    TQZShellDisplayManager& operator=(const TQZShellDisplayManager&) = delete;

    TQZDisplayManager& Manager() { return *m_manager; }
    // The display of that index (0 the primary); nil when none.
    TQZDisplay* GetDisplay(int32_t index);
    // DoSetLayout on one display with that display's modified layouts (the layout catalogue's choice comes
    // here as (0, layout, false, true)).
    void SetDisplayLayout(int32_t displayIndex, const TGUID& layoutID, bool empty, bool keepModified);
    // A display whose every pane is empty gets the registry's cameras (the first connect to a site whose
    // displays were not restored).
    void FillEmptyDisplays() override;

    TQZCameraTreeDragLinks CameraTreeDragLinks() override;
    void BeginModeChange(TQZMainFormMode newMode) override;
    void EndModeChange() override;
    void SwitchMode(TQZMainFormMode mode) override;
    void SetMode(TQZMainFormMode mode, bool force, bool loadCameras) override;
    bool IsSlideShowActive() override;
    void SetSlideShowActive(bool active) override;
    std::vector<TGUID> GetShownCameras() override;
    void SetAcceptFrames(bool accept) override;
    // The display manager's dropped pictures and the live engine's dropped stream records.
    uint64_t GetDroppedPictureCount() override;
    void DeselectAllPanes() override;
    void SetLayoutOnAllDisplays(const TGUID& layoutID, bool loadCameras) override;
    void ClearAllDisplays() override;
    std::vector<TGUID> TakeCheckedDetectors() override;
    void OpenCameraInPlayback(const TGUID& cameraID, const TGUID& detectorID, TUTCTime time) override;
    void OpenEventInPlayback(const IQZEventPtr& event) override;
    void SaveSelectedFrame() override;
    void ToggleSelectedExport() override;
    void ShowSettingsDialog() override;
    // The view record, saved views and tours.
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData(const IQZDataPtr& data, bool empty) override;
    bool HasViewStore() override;
    std::vector<TQZShellView> GetLocalViews() override;
    std::vector<TQZShellView> GetGlobalViews() override;
    void LoadView(const TGUID& viewID) override;
    void EditView(const TGUID& viewID) override;
    void DeleteView(const TGUID& viewID) override;
    void RefreshViews() override;
    void SaveCurrentView() override;
    std::vector<std::string> GetTourNames() override;
    int32_t GetCurrentTour() override;
    bool StartTour(int32_t index) override;
    void StopTour() override;
    void ConfigureTours() override;
    IQZDataPtr SaveTours() override;
    void LoadTours(const IQZDataPtr& data) override;
    TQZDisplayViews& Views() { return *m_views; }

  private:
    void InstallLinks();
    void RemoveLinks();

    // Shared with the hooks installed elsewhere, so a late call after the manager went finds nothing.
    std::shared_ptr<IQZDisplayProgramContext>
        m_program; // the program the manager runs in (its monitor module)
    std::shared_ptr<TQZDisplayManager> m_manager;
    TQZDisplayLayouts m_layouts;
    // The modified layouts of each display but the primary, whose list the views keep, by display index.
    std::vector<TQZModifiedLayouts> m_modifiedLayouts;
    // Made after the manager and gone before it.
    std::unique_ptr<TQZDisplayViews> m_views;
    // The mode a change goes to, the mode left, and whether a tour ran when live monitoring was left.
    TQZMainFormMode m_mode = mmNone;
    TQZMainFormMode m_newMode = mmNone;
    bool m_tourWasRunning = false;
};

// The camera registry's hooks the program gives whether or not displays exist: the card test's decoding
// format and the privacy masks drawn on still bitmaps. The display manager adds its CameraNotify while it
// exists. The renderer's overlay bitmap is not offered yet, so stills take the bitmap path.
TQZClientCameraMgrHooks ShellClientCameraMgrHooks();

// Puts the display manager into MainFormFactories(); each manager it makes runs in the program context
// given.
TQZUndoProc InstallDisplayManagerComponent(std::shared_ptr<IQZDisplayProgramContext> program);
