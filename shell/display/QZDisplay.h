#pragma once
// The video wall of one monitor: a screen panel divided into panes by a layout. The display builds its panes
// from a layout and puts the layout's cameras into them (one pane camera item per camera, shared by its
// panes), stores the layout back with every pane's settings, routes new images and camera states to the
// panes, picks the pane that receives an alarm camera (spots) and gives the panes their cameras back after a
// while, switches a camera to a single full-screen pane and back, moves and copies cameras between panes by
// drag and drop, and shows a magnifier over the video while Ctrl is held.
//
// Everything runs on the UI thread. Cameras enter the panes 60 ms apart and the pane records follow 250 ms
// after the layout, on single-shot timers (the UI thread never sleeps); tests drive the timers.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/display/QZDisplayManager.h"
#include "shell/display/QZDisplayPanel.h"
#include "video/QZFastZoom.h"

struct TQZMainFormEvents;

// Timers of a display: single-shot calls after a delay, cancelled by their token. The default runs them on
// Qt timers of the UI thread; tests install a scheduler they drive.
class IQZDisplayTimers {
  public:
    virtual ~IQZDisplayTimers() = default;
    virtual int Start(int milliseconds, std::function<void()> call) = 0;
    virtual void Stop(int token) = 0;
};
using IQZDisplayTimersPtr = std::shared_ptr<IQZDisplayTimers>;
IQZDisplayTimersPtr CreateQtDisplayTimers();

struct TQZGUIDLess {
    bool operator()(const TGUID& a, const TGUID& b) const { return CompareGUID(a, b) < 0; }
};

// The name a display gets when the stored arrangement gives none: "Primary", "Secondary", "3th", "4th"
// (spelled so), then "Display 5", "Display 6" ...
std::string DefaultDisplayName(int32_t monitorIndex);

// A camera dragged out of a pane: a subscribed copy of the pane's camera item (it keeps the stream open
// while no pane shows the camera) and the pane's data record.
struct TQZPaneDrag {
    std::unique_ptr<TQZDisplayCameraItem> Copy;
    IQZDataPtr Record;
    int32_t SourcePane = -1;
};

class TQZDisplay;

// The display manager's CreateDisplay: the display of a monitor drawing on panel (the main window's for the
// primary monitor). Without a panel the borderless window of an additional display (TQZDisplayAdditionForm)
// covers that monitor and carries one; the display owns that window.
std::shared_ptr<TQZDisplay> CreateMonitorDisplay(int32_t monitorIndex, const TQZDisplayCallbacks& callbacks,
                                                 TQZScreenPanel* panel = nullptr);

class TQZDisplay : public IQZPaneDisplay,
                   public IQZDragDisplay,
                   public IQZDragTarget,
                   public IQZManagedDisplay {
  public:
    using TCameraLookup = std::function<TQZBaseClientCameraPtr(const TGUID& siteID, const TGUID& cameraID)>;
    using TCameraCallback =
        std::function<void(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                           uint8_t notification, uint8_t mode)>;
    using TSelectionCallback = std::function<void(TQZDisplay* display, const TGUID& cameraID, uint8_t mode)>;
    using TErrorProc = std::function<void(const std::string& text)>;

    // directX nil: the device of the monitor, made on the screen panel or joined.
    TQZDisplay(TQZScreenPanel* screenPanel, int32_t monitorIndex, const std::string& name,
               TQZDirectX* directX = nullptr);
    ~TQZDisplay() override;
    TQZDisplay(const TQZDisplay&) = delete;
    TQZDisplay& operator=(const TQZDisplay&) = delete;

    // Layouts. SetLayout answers false when the layout is refused (the error is shown, the layout stays).
    bool SetLayout(const TQZLayout& layout, bool empty);
    void ClearLayout() override;
    void SetDisplayMode(uint8_t mode) override;
    // False when the layout is refused.
    bool LoadLayoutChecked(const TQZLayout& layout, bool empty);
    void LoadLayout(const TQZLayout& layout, bool empty) override { LoadLayoutChecked(layout, empty); }
    std::unique_ptr<TQZLayout> StoreLayout() override;
    // True while cameras or pane records of the last layout are still to come.
    bool IsLayoutPending() const { return !m_pendingTimers.empty(); }

    void AssignCamera(int32_t paneIndex, const TGUID& cameraID, const TGUID& siteID);
    void CameraRemoved(const TGUID& cameraID) override;
    TQZDisplayPanel* PaneByIndex(int32_t index) const;
    int32_t PaneAt(int x, int y) const;
    int32_t FindLowerPane(const TQZDisplayPanel& pane) const;
    int32_t GetPaneCount() const { return int32_t(Panes.size()); }
    TQZDisplayCameraItem* FindItem(const TGUID& cameraID) const;
    // The cameras the panes show, in pane order, each once (the maps list them so).
    std::vector<TGUID> GetShownCameras() const;

    // Images and states from the display manager.
    void ShowImage(const TGUID& cameraID, const IQZVideoFramePtr& frame, bool outOfDate) override;
    void SetCameraState(const TGUID& cameraID, uint8_t state) override;
    void CheckCameraStatus() override;
    void RepaintCamera(const TGUID& cameraID, bool drawTitle, bool setState, uint8_t state);
    void RepaintPanes() override;

    // Selection.
    void SelectPane(int32_t index, bool deselectOthers) override;
    void DeselectPane(int32_t index, bool deselectOthers) override;
    void SelectCameraPanels(const TGUID& cameraID) override;

    // Spots.
    TQZSpotCandidate GetSpotCandidate(const TGUID& cameraID) override;
    void ApplySpotCandidate(const TQZSpotCandidate& candidate, const TQZBaseClientCameraPtr& camera) override;
    bool IsRestoreTimerRunning() const { return m_restoreTimer != 0; }

    // Double click, full spot.
    void DoubleClick();
    void GoToFullSpot(TQZDisplayPanel* pane);
    void LoadFromFullSpot();

    // Drag and drop of cameras between panes (the screen panel's events end here).
    void DropCameras(int32_t target, const std::vector<TQZDisplayCameraItem*>& items);
    void MovePaneCamera(TQZDisplayPanel* source, TQZDisplayPanel* target, TQZDisplayCameraItem* item);
    // A drag out of the pane at (x, y) starts: without Shift the pane lets the camera go. No copy when the
    // pane shows no camera.
    TQZPaneDrag StartPaneDrag(int x, int y, bool shift);
    // The drag from source's pane is dropped here at (x, y).
    void DropPaneDrag(TQZDisplay* source, TQZPaneDrag& drag, int x, int y);
    // The whole drag without Qt's drag loop: from (x, y) to target display (nil: outside any display).
    void DragPaneCamera(int x, int y, TQZDisplay* targetDisplay, int targetX, int targetY, bool shift);

    // Drops from the drag objects (camera tree, panes, layout catalogue).
    bool DragOver(TQZCustomDragObject& object, QPoint pos) override;
    void DragLeave(TQZCustomDragObject& object) override;
    bool DragDrop(TQZCustomDragObject& object, QPoint pos) override;
    void ClearDropHighlights();

    // Mouse and keyboard.
    void MouseDown(int button, int x, int y, uint32_t shift);
    void MouseUp(int button, int x, int y);
    void MouseMove(int x, int y);
    void MouseLeave();
    bool MouseWheel(int delta, int x, int y);
    void KeyDown(int key, int cursorX, int cursorY);
    void KeyUp(int key);

    // Painting.
    void Paint() override;
    // The screen panel's new size: every pane takes its share of it and paints itself.
    void ScreenPanelResize();

    // IQZManagedDisplay
    TGUID GetMonitorID() override { return MonitorID; }
    uint8_t GetDisplayMode() override { return Mode; }
    bool FindCameraItem(const TGUID& cameraID, uint8_t& state, IQZVideoFramePtr& lastFrame) override;
    std::string GetDisplayName() override { return Name; }
    void SetDisplayName(const std::string& name) override { Name = name; }
    void SetMonitorID(const TGUID& monitorID) override { MonitorID = monitorID; }
    void SetDisplayLayout(const TQZLayout& layout, bool empty) override { SetLayout(layout, empty); }
    // The manager's callbacks: camera bookkeeping, selection (primary display only) and the popup.
    void SetCallbacks(const TQZDisplayCallbacks& callbacks);

    // IQZPaneDisplay
    TQZDirectX* GetDirectX() override { return DirectX; }
    TQZScreenPanel* GetScreenPanel() override { return ScreenPanel; }
    uint8_t GetMode() override { return Mode; }
    int32_t GetLayoutPaneCount() override { return Layout ? Layout->GetCount() : 0; }
    bool IsFullSpot() override { return FullSpot; }
    bool IsStartingDrag() override { return StartingDrag; }
    void CameraNotify(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize* size,
                      uint8_t notification) override;
    void PaneSelected(const TGUID& cameraID) override;
    void Present(const TQZRect& rect) override;
    void BeginPresentBatch() override;
    void EndPresentBatch() override;
    int32_t GetSmallFontId() override { return SmallFontId; }
    int32_t GetSmallFontHeight() override { return SmallFontHeight; }
    bool SetStreamResolution(const TGUID& cameraID, bool full) override;
    // A saved view dropped here is taken: the display manager's views are there to load it.
    bool AcceptsViewDrop() const {
        return AcceptsViewDropCallback && ViewDropCallback && AcceptsViewDropCallback();
    }

    // Test and wiring hooks.
    void SetTimers(IQZDisplayTimersPtr timers) { m_timers = std::move(timers); }
    void SetCameraLookup(TCameraLookup lookup) { m_cameraLookup = std::move(lookup); }
    void SetErrorProc(TErrorProc proc) { m_errorProc = std::move(proc); }
    // What ends the program after a failed device reset (default: the application exits with code 1).
    void SetShutdownProc(std::function<void()> proc) { m_shutdownProc = std::move(proc); }
    // The display manager's camera bookkeeping and selection reports through the process-wide pane services.
    void ConnectToPaneServices();
    // The single-pane layout of full spot (default: the layout catalogue's).
    void SetSinglePaneLayout(std::unique_ptr<TQZLayout> layout) { m_singlePaneLayout = std::move(layout); }
    // The millisecond tick of the spot stamps.
    static uint64_t Tick();

    // Fields.
    std::string Name;
    TQZScreenPanel* ScreenPanel = nullptr;
    std::unique_ptr<TQZLayout> Layout;
    std::unique_ptr<TQZFastZoom> Magnifier;
    bool LeftButtonDown = false;
    QPoint PressPoint;
    bool IgnoreNextMouseDown = false;
    bool ShiftDown = false;
    TQZDisplayPanel* SelectedPane = nullptr;
    // The camera this display last reported selected to its manager. An alarm selects the panes of its
    // camera on the display only (SelectCameraPanels), so a pane may be selected without the manager
    // knowing; a click on such a pane selects it for the manager instead of deselecting it.
    TGUID ReportedSelection;
    bool FullSpot = false;
    bool MagnifierActive = false;
    int32_t MonitorIndex = 0;
    int32_t RestorePane1 = -1, RestorePane2 = -1;
    TGUID RestoreSite1, RestoreSite2, RestoreCamera1, RestoreCamera2;
    int32_t CurrentPane = -1;
    int32_t FullSpotSourcePane = -1;
    int32_t SmallFontHeight = 11;
    bool DropOnTwoPanes = true;
    int32_t HoverPane = -1;
    int32_t SavedCurrentSpot = -1;
    std::map<TGUID, std::unique_ptr<TQZPaneDetectors>, TQZGUIDLess> SavedOverlays;
    std::unique_ptr<TQZLayout> PreviousLayout;
    std::function<void(TQZDisplay*, TQZDisplayPanel*)> PopupCallback;
    TCameraCallback CameraCallback;
    TGUID MonitorID;
    std::vector<std::unique_ptr<TQZDisplayCameraItem>> CameraItems;
    uint8_t Mode = dmLive;
    std::vector<std::unique_ptr<TQZDisplayPanel>> Panes;
    TSelectionCallback SelectionCallback;
    std::function<void(const TGUID& cameraID, uint8_t mode, bool full)> StreamResolutionCallback;
    // A saved view dropped on the display: taken only when AcceptsViewDropCallback says so.
    std::function<bool()> AcceptsViewDropCallback;
    std::function<void(IQZManagedDisplay& display, const TGUID& viewID)> ViewDropCallback;
    bool StartingDrag = false;
    std::map<TGUID, IQZVideoFramePtr, TQZGUIDLess> LastFrames;
    TQZDirectX* DirectX = nullptr;
    int32_t SmallFontId = -1;
    // Manager settings read on spot moves.
    bool RestoreSpotEnabled = false;
    int32_t RestoreSpotTime = 20;
    // The panes' "Lock Monitor": read from the panel control.

  private:
    void BuildPanes(const TQZLayout& layout);
    void FreePanes();
    void ScheduleCameras(const TQZLayout& layout, size_t from, int generation);
    void PutLayoutCamera(TQZLayoutItem& item, TQZLayout& source);
    void AssignCameraToPane(TQZDisplayPanel* pane, const TGUID& siteID, bool release,
                            TQZDisplayCameraItem* source, const TGUID& cameraID);
    TQZDisplayCameraItem* GetOrCreateItem(const TGUID& siteID, const TGUID& cameraID, bool release,
                                          TQZDisplayPanel* pane);
    void ClearPane(TQZDisplayPanel* pane, bool release);
    void ReleaseItem(TQZDisplayCameraItem* item);
    void SwapPanes(TQZDisplayPanel* a, TQZDisplayPanel* b);
    void DropCamera(TQZDisplayPanel* pane, TQZDisplayCameraItem* item);
    void ShowLastFrame(TQZDisplayPanel* pane, const TGUID& cameraID);
    void SaveOverlays();
    void RestoreOverlays();
    void RestoreTimerFired();
    void UpdateMagnifier(int x, int y);
    void ShowError(const std::string& text);
    bool IsPaneLocked(int32_t index) const;
    std::unique_ptr<TQZDisplayCameraItem> MakeCopy(TQZDisplayCameraItem& item);
    int StartTimer(int ms, std::function<void()> call);
    void StopPendingTimers();
    void PublishStatus();
    void StartQtDrag(int x, int y);
    void OnDragFinished(bool accepted);

    IQZDisplayTimersPtr m_timers;
    // The open present batches, and the part of the screen panel presented meanwhile (empty: none).
    int m_presentBatches = 0;
    TQZRect m_batchedPresent{};
    TCameraLookup m_cameraLookup;
    TErrorProc m_errorProc;
    std::function<void()> m_shutdownProc;
    std::function<void()> m_afterCameras; // the next camera run's end (LoadLayout's pane records)
    std::function<void()> m_afterLoad;    // the next LoadLayout's end (LoadFromFullSpot)
    std::unique_ptr<TQZLayout> m_singlePaneLayout;
    int m_generation = 0;
    int m_restoreTimer = 0;
    std::vector<int> m_pendingTimers;
    int m_notifyToken = 0;
    int32_t m_magnifierPane = -1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    TQZPaneDrag m_drag; // the drag this display started, while Qt's drag runs
    friend std::shared_ptr<TQZDisplay> CreateMonitorDisplay(int32_t, const TQZDisplayCallbacks&,
                                                            TQZScreenPanel*);
    std::unique_ptr<QWidget> m_window; // the window of a further monitor's panel, when the display made it
    QObject* m_events = nullptr;       // the screen panel's event filter
    TQZMainFormEvents* m_mainFormEvents = nullptr;
};
