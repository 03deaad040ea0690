/*
 * Moves display arrangements between the displays, the view manager and one data tree. Three
 * routes lead to the displays: remote requests are read into small records and applied, saved
 * views come through LoadView and ApplyView, and the stored record comes through LoadFromQZData,
 * whose counterpart is SaveToQZData. Tours and views dropped on a display both end in LoadView,
 * through callbacks that hold this object. CurrentViewName ties the routes together: loading a
 * view or a record sets it, the save dialog proposes it and the record stores it. Display 0 is the
 * primary one; additional displays have their own numbering from 0.
 */
#include "shell/views/QZDisplayViews.h"

#include "comm/QZConnectionManager.h"
#include "comm/QZPTZCommon.h"
#include "foundation/QZDebugLog.h"
#include "shell/views/QZConfigureDisplayTourFrm.h"
#include "shell/display/QZDisplay.h"
#include "uikit/QZDialogs.h"

namespace {

// A nested tree that exists; nil otherwise (GetQZData would add an empty one).
IQZDataPtr ExistingTreeDisplayViews(const IQZDataPtr& data, std::string_view name) {
    // Nil data and an absent name give the same nil, so callers test one result and need not check
    // data first.
    return data && data->Exists(name) ? data->GetQZData(name) : nullptr;
}

// The index counts additional displays from 0: the first one is kept under "Display0", while the
// primary display has the key "Primary". SaveToQZData and LoadFromQZData must both use this
// numbering, or stored trees would reach the wrong display.
std::string DisplayKey(int32_t index) {
    return "Display" + std::to_string(index);
}

// Builds the part of the record that the primary and the additional displays have in common;
// SaveToQZData then adds what differs, ModifiedLayouts for the primary one and Enabled for the
// others.
IQZDataPtr WriteDisplay(IQZManagedDisplay& display, const TQZLayout* layout) {
    IQZDataPtr tree = CreateQZData();
    tree->SetGUID("MonitorID", display.GetMonitorID());
    tree->SetString("Name", display.GetDisplayName());
    // A nil layout is written as a default-made TQZLayout, so "Layout" exists in either case and
    // ReadDisplay loads it instead of leaving the display's old layout in place.
    tree->SetQZData("Layout", layout ? layout->SaveToQZData() : TQZLayout().SaveToQZData());
    return tree;
}

// Loads the entry's layout on the display with its cameras.
void LoadEntry(IQZManagedDisplay& display, const TQZDisplayView& entry) {
    // An entry without a layout leaves the display showing what it has.
    if (entry.Layout) display.LoadLayout(*entry.Layout, false);
}

} // namespace

// Both fields are overwritten whatever arrives. Nil data or a missing "View" leaves View nil,
// which ApplyViewRequest takes as nothing to do.
void TQZSetViewRec::LoadFromQZData(const IQZDataPtr& data) {
    View = ExistingTreeDisplayViews(data, "View");
    MonitorID = data ? data->GetGUIDOrNull("MonitorID") : TGUID{};
}

void TQZSetLayoutRec::LoadFromQZData(const IQZDataPtr& data) {
    // Dropping the old layout first keeps a record that is read twice from carrying the layout of
    // the earlier request when the new one has none.
    Layout.reset();
    if (const IQZDataPtr layout = ExistingTreeDisplayViews(data, "Layout"))
        Layout = std::make_unique<TQZLayout>(layout);
    MonitorID = data ? data->GetGUIDOrNull("MonitorID") : TGUID{};
}

void TQZSetLayoutPanelRec::LoadFromQZData(const IQZDataPtr& data) {
    // Nil data returns before a field is touched, so a record filled earlier keeps its values,
    // unlike the two records above, which reset theirs.
    if (!data) return;
    SiteID = data->GetGUIDOrNull("SiteID");
    CameraID = data->GetGUIDOrNull("CameraID");
    MonitorID = data->GetGUIDOrNull("MonitorID");
    PanelIndex = data->GetInteger("PanelIndex", 0);
}

// ---------------------------------------------------------------------------------------------------------

TQZDisplayViews::TQZDisplayViews(TQZDisplayManager& manager, TQZDisplayViewsLinks links)
    : m_manager(manager), m_links(std::move(links)) {
    // Filled in once here so that SaveCurrentView and EditView can call the link without a test;
    // calling an empty std::function would throw.
    if (!m_links.SaveViewDialog) m_links.SaveViewDialog = SaveViewDlgExecute;
    // The timer is moved out of the links, so m_links.TourTimer is nil from here on and the tour
    // manager owns the timer.
    std::unique_ptr<IQZTourTimer> timer =
        m_links.TourTimer ? std::move(m_links.TourTimer) : CreateQtTourTimer();
    // m_tours is the last member declared and so the first one destroyed: the tours and this
    // callback are gone before m_links, which LoadView uses.
    m_tours = std::make_unique<TQZDisplayViewTourMgr>([this](const TGUID& viewID) { LoadView(viewID); },
                                                      std::move(timer));
    // A view dropped on a display loads from that display.
    m_manager.SetViewDropProc(
        [this](IQZManagedDisplay& display, const TGUID& viewID) { LoadView(viewID, &display); });
}

TQZDisplayViews::~TQZDisplayViews() {
    // The drop callback captured this object and sits in the display manager, which is held here
    // by reference and must still exist now. Left in place, a later drop would call into a
    // destroyed object.
    m_manager.SetViewDropProc(nullptr);
}

std::shared_ptr<TQZClientViewMgr> TQZDisplayViews::ViewManager() const {
    // Asked anew on every call and not cached, so a view manager that comes or goes with a
    // connection is noticed. A link that is set decides alone; its nil answer does not lead on to
    // the display manager.
    return m_links.ViewManager ? m_links.ViewManager() : m_manager.GetViewManager();
}

void TQZDisplayViews::ViewsListChanged() {
    if (m_links.OnViewsListChange) m_links.OnViewsListChange();
}

// ---- the main window's questions ------------------------------------------------------------------------

namespace {
// Nil entries are left out, so the result can be shorter than the list. ViewID is the way back to
// a view, not the position.
std::vector<TQZShellView> ShellViews(const TQZDisplayViewListArray& views) {
    std::vector<TQZShellView> result;
    for (const auto& view : views)
        if (view) result.push_back({view->ViewID, view->DisplayName});
    return result;
}
} // namespace

// Without a view manager the list is empty, the same answer as for a manager that has no local
// views; HasViewStore tells the two apart.
std::vector<TQZShellView> TQZDisplayViews::GetLocalViews() const {
    const std::shared_ptr<TQZClientViewMgr> views = ViewManager();
    return views ? ShellViews(views->GetLocalViews()) : std::vector<TQZShellView>{};
}

std::vector<TQZShellView> TQZDisplayViews::GetGlobalViews() const {
    const std::shared_ptr<TQZClientViewMgr> views = ViewManager();
    return views ? ShellViews(views->GetServerViews()) : std::vector<TQZShellView>{};
}

// The position of a name is the tour index that StartTour expects, so names must not be skipped or
// sorted here.
std::vector<std::string> TQZDisplayViews::GetTourNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < m_tours->GetTourCount(); ++i)
        names.push_back(m_tours->GetTourName(i));
    return names;
}

bool TQZDisplayViews::StartTour(int32_t index) {
    m_tours->Start(index);
    // The result is the tour manager's state after the call, not an answer from Start itself.
    return m_tours->IsRunning();
}

void TQZDisplayViews::ConfigureTours() {
    ExecuteConfigureDisplayTour(*m_tours, ViewManager(), false);
}

// ---- remote requests ------------------------------------------------------------------------------------

void TQZDisplayViews::ApplyLayoutRequest(const TQZSetLayoutRec& request) {
    const IQZManagedDisplayPtr display = m_manager.FindDisplay(request.MonitorID);
    if (display && request.Layout) display->SetDisplayLayout(*request.Layout, true);
}

void TQZDisplayViews::ApplyLayoutPanelRequest(const TQZSetLayoutPanelRec& request) {
    if (const IQZManagedDisplayPtr display = m_manager.FindDisplay(request.MonitorID))
        display->AssignCamera(request.PanelIndex, request.CameraID, request.SiteID);
}

void TQZDisplayViews::ApplyViewRequest(const TQZSetViewRec& request) {
    if (!request.View) return;
    // The tree becomes a temporary view that is applied without being added to the view manager,
    // so this request does not add to the saved views. CurrentViewName still takes its name,
    // through ApplyView.
    const TQZDisplayViewList view(request.View);
    ApplyView(view);
}

// ---- saved views ----------------------------------------------------------------------------------------

TQZSaveViewContext TQZDisplayViews::SaveViewContext() {
    TQZSaveViewContext context;
    for (int32_t i = 0; i < m_manager.GetDisplayCount(); ++i) {
        const IQZManagedDisplayPtr display = m_manager.GetDisplay(i);
        std::string name = display ? display->GetDisplayName() : std::string();
        // A nil or unnamed display still gets a row, because row i of the dialog belongs to flag i
        // in SaveCurrentView; skipping one would shift the ticks of the displays behind it.
        context.DisplayNames.push_back(name.empty() ? DefaultDisplayName(i) : name);
    }
    // A link that is set wins over the connection manager. With neither, HasPrimarySite keeps its
    // default false and the dialog offers just "Local".
    if (m_links.HasPrimarySite) {
        context.HasPrimarySite = m_links.HasPrimarySite();
    } else if (const auto connections = GetConnectionManager()) {
        context.HasPrimarySite = connections->GetPrimarySiteConnection() != nullptr;
    }
    return context;
}

void TQZDisplayViews::SaveCurrentView() {
    const std::shared_ptr<TQZClientViewMgr> views = ViewManager();
    if (!views) return;
    std::string name = CurrentViewName.empty() ? std::string("New view") : CurrentViewName;
    uint8_t viewType = kViewTypeLocal;
    // Flag 0 stands for the primary display and flag i + 1 for additional display i, hidden ones
    // included. Two additional displays make three flags, ticked at first.
    std::vector<bool> flags(size_t(1 + m_manager.GetAdditionalDisplayCount()), true);
    if (!m_links.SaveViewDialog(name, viewType, flags, true, SaveViewContext())) return;
    // A dialog may hand back fewer flags than there are displays; a missing one counts as ticked.
    // The cast turns the proxy of std::vector<bool> into a plain bool.
    auto flag = [&flags](size_t i) { return i < flags.size() ? bool(flags[i]) : true; };

    // One for the primary display plus the shown additional ones: three additional displays of
    // which one is hidden give 3.
    auto view =
        std::make_shared<TQZDisplayViewList>(m_manager.GetShownAdditionalDisplayCount() + 1, viewType, name);
    const IQZManagedDisplayPtr primary = m_manager.GetDisplay(0);
    std::unique_ptr<TQZLayout> primaryLayout = primary ? primary->StoreLayout() : nullptr;
    // Added even without a display or a layout, because ApplyView reads entry 0 as the primary
    // display's. primaryLayout stays the owner; AddView gets a plain pointer.
    view->AddView(true, primaryLayout.get(), 0, flag(0));
    for (int32_t i = 0; i < m_manager.GetAdditionalDisplayCount(); ++i) {
        TQZAdditionalDisplay* additional = m_manager.GetAdditionalDisplay(i);
        // Hidden displays get no entry, yet the flag index stays tied to i: with additional
        // display 0 hidden, display 1 still reads flag 2.
        if (!additional || !additional->Shown) continue;
        std::unique_ptr<TQZLayout> layout =
            additional->Display ? additional->Display->StoreLayout() : nullptr;
        view->AddView(true, layout.get(), additional->MonitorIndex, flag(size_t(i) + 1));
    }

    TGUID existing;
    bool add = true;
    if (views->ViewNameExists(*view, existing)) {
        add = Confirm("View name already exists. Overwrite?", mbNo, mbYesNo, mrYes);
        // The old view must really be gone before the new one is added, or the list would hold both.
        if (add && !views->DeleteView(existing)) {
            ShowErrorFmt("The view \"%s\" could not be replaced.", {name});
            add = false;
        }
    }
    if (add) {
        if (!views->AddView(viewType, view)) ShowErrorFmt("The view \"%s\" could not be saved.", {name});
        // Reported even when AddView failed, since the old view of that name may just have been
        // deleted.
        ViewsListChanged();
    }
    for (int32_t i = 0; i < m_manager.GetDisplayCount(); ++i)
        if (const IQZManagedDisplayPtr display = m_manager.GetDisplay(i)) display->Paint();
}

void TQZDisplayViews::LoadView(const TGUID& viewID, IQZManagedDisplay* target) {
    const std::shared_ptr<TQZClientViewMgr> views = ViewManager();
    const TQZDisplayViewListPtr view = views ? views->FindView(viewID) : nullptr;
    if (!view) return;
    // The single loadable entry is used wherever it stands: with the flags false, true, false,
    // entry 1 goes to the target. With none or several, the target is ignored and the whole view
    // applies. On this path the Shown and MonitorIndex values of the additional displays stay as
    // they are.
    if (target && view->GetLoadableCount() == 1) {
        CurrentViewName = view->DisplayName;
        for (int32_t i = 0; i < view->GetViewCount(); ++i)
            if (view->GetView(i)->Loadable) {
                LoadEntry(*target, *view->GetView(i));
                break;
            }
        return;
    }
    ApplyView(*view);
}

void TQZDisplayViews::ApplyView(const TQZDisplayViewList& view) {
    // Taken before the checks below, so a view without entries still becomes the current name.
    CurrentViewName = view.DisplayName;
    if (view.GetViewCount() == 0) return;
    if (view.GetView(0)->Loadable)
        if (const IQZManagedDisplayPtr primary = m_manager.GetDisplay(0))
            LoadEntry(*primary, *view.GetView(0));
    // Entry i belongs to additional display i - 1 and the smaller number wins. A view of 4 entries
    // on a client with 2 additional displays gives min(3, 2) = 2, so the last entry is ignored.
    // Displays beyond the entries keep their state.
    const int32_t count = std::min(view.GetViewCount() - 1, m_manager.GetAdditionalDisplayCount());
    for (int32_t i = 1; i <= count; ++i) {
        const TQZDisplayView& entry = *view.GetView(i);
        TQZAdditionalDisplay* additional = m_manager.GetAdditionalDisplay(i - 1);
        // An entry that is not loadable leaves its display alone altogether, including whether it
        // is shown.
        if (!entry.Loadable || !additional) continue;
        additional->Shown = entry.Enabled;
        additional->MonitorIndex = entry.TargetMonitor;
        if (additional->Display) LoadEntry(*additional->Display, entry);
    }
}

void TQZDisplayViews::DeleteView(const TGUID& viewID) {
    const std::shared_ptr<TQZClientViewMgr> views = ViewManager();
    if (!views) return;
    if (!views->DeleteView(viewID)) ShowError("The view could not be deleted.");
    // Reported after a failure too, so the main window can read the list again in whatever state
    // it is.
    ViewsListChanged();
}

void TQZDisplayViews::EditView(const TGUID& viewID) {
    const std::shared_ptr<TQZClientViewMgr> views = ViewManager();
    const TQZDisplayViewListPtr view = views ? views->FindView(viewID) : nullptr;
    if (!view) return;
    std::string name = view->DisplayName;
    uint8_t viewType = uint8_t(view->ViewType);
    // The dialog gets false for showMonitors, so with the default dialog the flags come back
    // unchanged. The result is not read; the copy carries the flags from the saved tree.
    std::vector<bool> flags = view->GetLoadableFlags();
    if (!m_links.SaveViewDialog(name, viewType, flags, false, SaveViewContext())) return;
    // The copy takes the new name and type; the listed view stays as it is until it is replaced.
    auto copy = std::make_shared<TQZDisplayViewList>(view->SaveToQZData());
    // Tours load a view by its GUID, so the edited view has to keep the one it had.
    copy->ViewID = view->ViewID;
    copy->ViewType = viewType;
    copy->DisplayName = name;
    // The old view goes first because the copy has the same ID. When the deletion fails, the copy
    // is not added and the message names the view as it is still listed.
    if (!views->DeleteView(viewID)) {
        ShowErrorFmt("The view \"%s\" could not be replaced.", {view->DisplayName});
    } else if (!views->AddView(viewType, copy)) {
        ShowErrorFmt("The view \"%s\" could not be saved.", {name});
    }
    ViewsListChanged();
}

void TQZDisplayViews::RefreshViews() {
    const std::shared_ptr<TQZClientViewMgr> views = ViewManager();
    if (!views) return;
    try {
        views->LoadServerViews();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // Reached after a failed load as well: the exception is shown and the list is still reported
    // as changed.
    ViewsListChanged();
}

// ---- the view record ------------------------------------------------------------------------------------

IQZDataPtr TQZDisplayViews::SaveToQZData() {
    IQZDataPtr data = CreateQZData();
    data->SetString("CurrentViewName", CurrentViewName);
    if (const IQZManagedDisplayPtr primary = m_manager.GetDisplay(0)) {
        // Outside live (Alarm Events, System Configuration) the panes are empty; the live layout was kept.
        const uint8_t mode = m_manager.GetMode();
        std::unique_ptr<TQZLayout> layout = mode == 3 || mode == 4
                                                ? TQZLayout::CreateCopy(m_manager.GetLastLayout())
                                                : primary->StoreLayout();
        IQZDataPtr tree = WriteDisplay(*primary, layout.get());
        IQZDataPtr modified = tree->SetNewQZData("ModifiedLayouts");
        for (const auto& entry : PrimaryModifiedLayouts)
            if (entry) modified->AddQZData(entry->SaveToQZData());
        data->SetQZData("Primary", tree);
    }
    for (int32_t i = 0; i < m_manager.GetAdditionalDisplayCount(); ++i) {
        TQZAdditionalDisplay* additional = m_manager.GetAdditionalDisplay(i);
        // A display without a Display object is skipped but the key keeps its number, so display 1
        // is still written as "Display1" when display 0 is missing.
        if (!additional || !additional->Display) continue;
        std::unique_ptr<TQZLayout> layout = additional->Display->StoreLayout();
        IQZDataPtr tree = WriteDisplay(*additional->Display, layout.get());
        tree->SetBoolean("Enabled", additional->Shown);
        data->SetQZData(DisplayKey(i), tree);
    }
    IQZDataPtr settings = data->SetNewQZData("Settings");
    settings->SetBoolean("FitImages", m_manager.FitImages);
    settings->SetBoolean("FitLayout", m_manager.FitLayout);
    settings->SetBoolean("DisableDropCameraGroups", m_manager.DisableDropCameraGroups);
    settings->SetBoolean("DisableDropCameraToSpot", m_manager.DisableDropCameraToSpot);
    settings->SetBoolean("OptimizeToPerformance", m_manager.GetOptimizeToPerformance());
    settings->SetBoolean("AutomaticAddDetectorsToPlayback", m_manager.AutomaticAddDetectorsToPlayback);
    settings->SetEnumVar("DefaultPanTiltControlMode", TypeInfo_TQZPanTiltControlMode,
                         m_manager.GetDefaultPanTiltControlMode());
    return data;
}

// Reads the tree of one display, primary or additional; the callers differ in the index for the
// default name and in where addModified puts the layouts. With a nil display the Enabled flag and
// the modified layouts are still read. The result is Enabled, true when missing; the call for the
// primary display ignores it.
bool TQZDisplayViews::ReadDisplay(IQZManagedDisplay* display, const IQZDataPtr& tree, int32_t index,
                                  bool empty,
                                  const std::function<void(std::unique_ptr<TQZLayout>)>& addModified) {
    // An empty tree stands in for a missing one, so a display without a stored tree runs through
    // the same lines and gets the defaults: enabled, a new monitor ID and the default name.
    const IQZDataPtr source = tree ? tree : CreateQZData();
    const bool enabled = source->GetBoolean("Enabled", true);
    if (display) {
        // Remote requests find a display by this ID, so a display without a stored one gets a
        // fresh GUID, which SaveToQZData then writes for the next load.
        display->SetMonitorID(source->Exists("MonitorID") ? source->GetGUIDOrNull("MonitorID")
                                                          : CreateNewGUID());
        display->SetDisplayName(source->GetString("Name", DefaultDisplayName(index)));
        if (const IQZDataPtr layout = ExistingTreeDisplayViews(source, "Layout"))
            display->LoadLayout(TQZLayout(layout), empty);
    }
    if (const IQZDataPtr modified = ExistingTreeDisplayViews(source, "ModifiedLayouts"))
        for (const IQZDataPtr& layout : modified->GetQZDatas())
            addModified(std::make_unique<TQZLayout>(layout));
    return enabled;
}

void TQZDisplayViews::LoadFromQZData(const IQZDataPtr& data, bool empty) {
    if (!data) return;
    CurrentViewName = data->GetString("CurrentViewName", "");

    // Cleared first because the callback keeps the first layout of a GUID; leftovers of an earlier
    // load would win over those in the record.
    PrimaryModifiedLayouts.clear();
    ReadDisplay(m_manager.GetDisplay(0).get(), ExistingTreeDisplayViews(data, "Primary"), 0, empty,
                [this](std::unique_ptr<TQZLayout> layout) {
                    for (const auto& entry : PrimaryModifiedLayouts)
                        if (entry && entry->ID == layout->ID) return; // the first of a GUID stays
                    PrimaryModifiedLayouts.push_back(std::move(layout));
                });
    for (int32_t i = 0; i < m_manager.GetAdditionalDisplayCount(); ++i) {
        TQZAdditionalDisplay* additional = m_manager.GetAdditionalDisplay(i);
        if (!additional) continue;
        additional->ModifiedLayouts.clear();
        // The key counts additional displays and the default name counts the primary one too,
        // hence i and i + 1: additional display 0 reads "Display0" and falls back to
        // DefaultDisplayName(1).
        const bool enabled =
            ReadDisplay(additional->Display.get(), ExistingTreeDisplayViews(data, DisplayKey(i)), i + 1,
                        empty, [additional](std::unique_ptr<TQZLayout> layout) {
                            for (const auto& [id, entry] : additional->ModifiedLayouts)
                                if (id == layout->ID) return;
                            // Copied so that the key stands apart from the layout, which changes
                            // owner in the next call.
                            const TGUID id = layout->ID;
                            additional->ModifiedLayouts.emplace_back(id, std::move(layout));
                        });
        additional->SetShown(enabled, false);
    }

    // A record without "Settings" sets the defaults below; the manager's present values are not
    // kept.
    const IQZDataPtr settings = ExistingTreeDisplayViews(data, "Settings")
                                    ? ExistingTreeDisplayViews(data, "Settings")
                                    : CreateQZData();
    m_manager.FitImages = settings->GetBoolean("FitImages", true);
    const bool fitLayout = settings->GetBoolean("FitLayout", true);
    m_manager.DisableDropCameraGroups = settings->GetBoolean("DisableDropCameraGroups", false);
    m_manager.DisableDropCameraToSpot = settings->GetBoolean("DisableDropCameraToSpot", false);
    m_manager.AutomaticAddDetectorsToPlayback = settings->GetBoolean("AutomaticAddDetectorsToPlayback", true);
    // The older, misspelt key wins when a record still has it.
    m_manager.SetOptimizeToPerformance(settings->Exists("DisbleSharpeningOnSmallImages")
                                           ? settings->GetBoolean("DisbleSharpeningOnSmallImages", true)
                                           : settings->GetBoolean("OptimizeToPerformance", true));
    m_manager.SetDefaultPanTiltControlMode(settings->GetEnumSafeVar(
        "DefaultPanTiltControlMode", TypeInfo_TQZPanTiltControlMode, ptzModeStandard));
    m_manager.SetFitLayout(fitLayout);
}
