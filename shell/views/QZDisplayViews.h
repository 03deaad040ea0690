#pragma once
// The display manager's saved views and its view record.
//
// Saved views belong to the view manager of the first site that connected; without it the view
// operations do nothing. The view record is one data tree holding the arrangement of every display
// (identity, name, layout with cameras and pane settings, the primary display's modified layouts) and the
// display settings; the main window keeps it in the client configuration under "Displays". The remote
// monitor modules' layout and view requests end here too. The tours of views are owned here and switch
// views through LoadView.
//
// Everything runs on the UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/layouts/QZDisplayLayouts.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/views/QZDisplayViewTourMgr.h"
#include "shell/window/QZMainFormServices.h"
#include "shell/views/QZSaveViewDlg.h"

// The remote monitor modules' requests, read from their data trees.
struct TQZSetViewRec {
    IQZDataPtr View; // "View": the saved view's tree
    TGUID MonitorID;
    void LoadFromQZData(const IQZDataPtr& data);
};
struct TQZSetLayoutRec {
    std::unique_ptr<TQZLayout> Layout; // made from "Layout"; nil when the request has none
    TGUID MonitorID;
    void LoadFromQZData(const IQZDataPtr& data);
};
struct TQZSetLayoutPanelRec {
    TGUID SiteID;
    TGUID CameraID;
    TGUID MonitorID;
    int32_t PanelIndex = 0;
    void LoadFromQZData(const IQZDataPtr& data);
};

// The save-view dialog as the views use it (SaveViewDlgExecute by default; tests script it).
using TQZSaveViewDialogProc =
    std::function<bool(std::string& name, uint8_t& viewType, std::vector<bool>& monitors, bool showMonitors,
                       const TQZSaveViewContext& context)>;

struct TQZDisplayViewsLinks {
    // The saved views; empty: the display manager's (the first connected site's view manager).
    std::function<std::shared_ptr<TQZClientViewMgr>()> ViewManager;
    TQZSaveViewDialogProc SaveViewDialog;
    // Whether a primary site connection exists (offers "Global" views); empty: asks the connection manager.
    std::function<bool()> HasPrimarySite;
    // The main window's handler of a changed list of saved views.
    std::function<void()> OnViewsListChange;
    // The tours' timer; nil: a Qt timer.
    std::unique_ptr<IQZTourTimer> TourTimer;
};

class TQZDisplayViews {
  public:
    explicit TQZDisplayViews(TQZDisplayManager& manager, TQZDisplayViewsLinks links = {});
    ~TQZDisplayViews();
    TQZDisplayViews(const TQZDisplayViews&) = delete;
    TQZDisplayViews& operator=(const TQZDisplayViews&) = delete;

    // ---- remote requests ----
    // The display of MonitorID takes the layout with empty panes; nothing for an unknown monitor.
    void ApplyLayoutRequest(const TQZSetLayoutRec& request);
    // The display of MonitorID puts the camera into pane PanelIndex; nothing for an unknown monitor.
    void ApplyLayoutPanelRequest(const TQZSetLayoutPanelRec& request);
    // The whole view applies; MonitorID is not looked at.
    void ApplyViewRequest(const TQZSetViewRec& request);

    // ---- saved views ----
    void SaveCurrentView();
    // target nil: the whole view. With a target and exactly one loadable entry, that entry goes to the
    // target, whatever monitor it was saved for.
    void LoadView(const TGUID& viewID, IQZManagedDisplay* target = nullptr);
    void ApplyView(const TQZDisplayViewList& view);
    void DeleteView(const TGUID& viewID);
    void EditView(const TGUID& viewID);
    void RefreshViews();
    std::shared_ptr<TQZClientViewMgr> ViewManager() const;

    // ---- the view record ----
    IQZDataPtr SaveToQZData();
    // Empty: the layouts without their cameras. Nothing for nil.
    void LoadFromQZData(const IQZDataPtr& data, bool empty);

    TQZDisplayViewTourMgr& Tours() { return *m_tours; }

    // ---- what the main window asks (its display manager forwards these) ----
    bool HasViewStore() const { return ViewManager() != nullptr; }
    std::vector<TQZShellView> GetLocalViews() const;
    std::vector<TQZShellView> GetGlobalViews() const;
    std::vector<std::string> GetTourNames();
    // True when a tour runs afterwards.
    bool StartTour(int32_t index);
    // The dialog "Configure sequence of views".
    void ConfigureTours();

    std::string CurrentViewName;
    TQZModifiedLayouts PrimaryModifiedLayouts;

  private:
    TQZSaveViewContext SaveViewContext();
    bool ReadDisplay(IQZManagedDisplay* display, const IQZDataPtr& tree, int32_t index, bool empty,
                     const std::function<void(std::unique_ptr<TQZLayout>)>& addModified);
    void ViewsListChanged();

    TQZDisplayManager& m_manager;
    TQZDisplayViewsLinks m_links;
    std::unique_ptr<TQZDisplayViewTourMgr> m_tours;
};
