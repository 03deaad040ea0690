/*
 * Holds the model of camera views: a list of display views, each owning a layout, which owns its
 * items with their camera, rectangle and spot settings. Rectangles are fractions of the picture
 * area, turned into pixels only by QZFractionRectToPixels. The classes are saved to and loaded
 * from data trees, and copying a layout or an item goes the same way, so a field left out of the
 * save or load code is also lost in copies. A layout also keeps a list of the indices of its spot
 * items, which SetSpot and AddItem hold in step with the items' flags.
 */
#include "video/core/QZLayout.h"

#include <algorithm>
#include <cmath>

#include "foundation/QZList.h"

// Not-a-number, infinite and too large values give 0, since casting them to int is undefined. In
// the default rounding mode halves go to the even number: 2.5 becomes 2 and 3.5 becomes 4.
int RoundToInt(double value) {
    if (!std::isfinite(value) || std::fabs(value) > 2147483647.0) return 0;
    return int(std::nearbyint(value));
}

// Each edge is rounded by itself rather than a position and a size, so panes with a common edge
// meet without gap or overlap: a third of 1000 is 333 both as one pane's right and as the next
// one's left.
TQZPixelRect QZFractionRectToPixels(const TQZFractionRect& pane, int width, int height) {
    return {RoundToInt(double(width) * pane.Left), RoundToInt(double(height) * pane.Top),
            RoundToInt(double(width) * pane.Right), RoundToInt(double(height) * pane.Bottom)};
}

namespace {
// A nested tree of data, or nil when the key is absent (reading must not add it).
IQZDataPtr OptionalTree(const IQZDataPtr& data, std::string_view name) {
    return data->Exists(name) ? data->GetQZData(name) : nullptr;
}

// A copy that shares nothing with the source, so the owner may change it freely.
IQZDataPtr CopyTree(const IQZDataPtr& source) {
    IQZDataPtr copy = CreateQZData();
    if (source) copy->LoadFromString(source->SaveToString());
    return copy;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// TQZLayoutItem

TQZLayoutItem::TQZLayoutItem(TQZLayout* layout, int32_t index, const IQZDataPtr& data)
    : AdditionalInfo(CreateQZData()) {
    // Loaded while the item has no layout yet; the layout learns of a spot when the item is added
    // to it.
    if (data) LoadFromQZData(data);
    m_layout = layout;
    Index = index;
}

// Index is not saved: on loading, the place in the list gives it again.
IQZDataPtr TQZLayoutItem::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("SiteID", SiteID);
    data->SetGUID("CameraID", CameraID);
    data->SetDouble("Left", Left);
    data->SetDouble("Top", Top);
    data->SetDouble("Right", Right);
    data->SetDouble("Bottom", Bottom);
    data->SetBoolean("Empty", Empty);
    data->SetQZData("AdditionalInfo", CopyTree(AdditionalInfo));
    data->SetBoolean("Spot", Spot);
    data->SetInteger("SpotShow", SpotShow);
    data->SetBoolean("SpotEnabled", SpotEnabled);
    data->SetInteger("SpotPrevPanelIndex", SpotPrevPanelIndex);
    return data;
}

// Missing keys reset their fields to defaults rather than keep the old values. Spot is set
// directly here, without touching a layout's spot list.
void TQZLayoutItem::LoadFromQZData(const IQZDataPtr& data) {
    SiteID = data->GetGUID("SiteID", GUID_NULL);
    CameraID = data->GetGUID("CameraID", GUID_NULL);
    Left = float(data->GetDouble("Left", 0));
    Top = float(data->GetDouble("Top", 0));
    Right = float(data->GetDouble("Right", 0));
    Bottom = float(data->GetDouble("Bottom", 0));
    Empty = data->GetBoolean("Empty", false);
    AdditionalInfo = CopyTree(OptionalTree(data, "AdditionalInfo"));
    Spot = data->GetBoolean("Spot", false);
    SpotShow = data->GetInteger("SpotShow", -1);
    SpotEnabled = data->GetBoolean("SpotEnabled", false);
    SpotPrevPanelIndex = data->GetInteger("SpotPrevPanelIndex", -1);
}

// The item keeps its own layout and Index, as neither is in the saved tree.
void TQZLayoutItem::Assign(const TQZLayoutItem& source) {
    if (&source != this) LoadFromQZData(source.SaveToQZData());
}

// An index is entered at most once, so repeated calls do no harm. New spots go to the end, which
// makes the order of marking the order of the spot list. An item without a layout changes just its
// flag.
void TQZLayoutItem::SetSpot(bool value) {
    Spot = value;
    if (!m_layout) return;
    auto& spots = m_layout->m_spots;
    auto at = std::find(spots.begin(), spots.end(), Index);
    if (value && at == spots.end()) spots.push_back(Index);
    if (!value && at != spots.end()) spots.erase(at);
}

void TQZLayoutItem::SetRect(const TQZFractionRect& rect) {
    Top = rect.Top, Left = rect.Left, Bottom = rect.Bottom, Right = rect.Right;
}

// ---------------------------------------------------------------------------------------------------------
// TQZLayoutEnumerator

bool TQZLayoutEnumerator::MoveNext() {
    // The position stops at the last item. An empty layout has the limit -1, so a start at -1
    // finds nothing.
    if (m_position >= m_layout.GetCount() - 1) return false;
    ++m_position;
    return true;
}

TQZLayoutItem* TQZLayoutEnumerator::GetCurrent() const {
    return m_layout.GetItem(m_position);
}

// ---------------------------------------------------------------------------------------------------------
// TQZLayout

TQZLayout::TQZLayout() = default;

TQZLayout::TQZLayout(const IQZDataPtr& data) {
    if (data) LoadFromQZData(data);
}

// A null layout gives a default one, so the result is never null. A real copy keeps the source's
// ID; NewID gives it one of its own.
std::unique_ptr<TQZLayout> TQZLayout::CreateCopy(const TQZLayout* layout) {
    auto copy = std::make_unique<TQZLayout>();
    if (layout) copy->Assign(*layout);
    return copy;
}

std::unique_ptr<TQZLayout> TQZLayout::CreateNew(bool vertical, float aspect) {
    auto layout = std::make_unique<TQZLayout>();
    layout->ID = CreateNewGUID();
    layout->Vertical = vertical;
    layout->Aspect = aspect;
    return layout;
}

TQZLayout::~TQZLayout() = default;

TQZLayoutItem* TQZLayout::GetItem(int32_t index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_items[size_t(index)].get();
}

// n is a place in the spot list, not an item index, and raises when out of range, where GetItem
// returns null.
TQZLayoutItem* TQZLayout::GetSpotItem(int32_t n) const {
    if (n < 0 || n >= GetSpotCount()) RaiseListIndexError(n);
    return GetItem(m_spots[size_t(n)]);
}

// A layout without items counts as empty too.
bool TQZLayout::IsEmpty() const {
    return std::all_of(m_items.begin(), m_items.end(), [](const auto& item) { return item->Empty; });
}

// The item's Index must already equal the place it gets here, because GetItem finds items by place
// and the spot list stores Index.
void TQZLayout::AddItem(std::unique_ptr<TQZLayoutItem> item) {
    TQZLayoutItem* added = item.get();
    added->m_layout = this;
    m_items.push_back(std::move(item));
    if (added->Spot && std::find(m_spots.begin(), m_spots.end(), added->Index) == m_spots.end())
        m_spots.push_back(added->Index);
}

void TQZLayout::SetItemCamera(int32_t index, bool empty, const TGUID& siteID, const TGUID& cameraID) {
    TQZLayoutItem* item = GetItem(index);
    if (!item) return;
    item->Empty = empty;
    item->SiteID = siteID;
    item->CameraID = cameraID;
}

void TQZLayout::SplitItem(int32_t index, int32_t n) {
    TQZLayoutItem* item = GetItem(index);
    if (!item || n < 1) return;
    // Done before the item is saved as the pattern for the new cells, so none of them becomes a
    // spot. This also happens for n = 1, which otherwise leaves the item as it was.
    item->SetSpot(false);
    // The old rectangle is read before the loop, because the first cell overwrites it.
    const double l = item->Left, t = item->Top;
    const double w = (double(item->Right) - l) / n, h = (double(item->Bottom) - t) / n;
    const IQZDataPtr form = item->SaveToQZData();
    // Cells run down each column, then to the next. A full-area item split with n = 2 keeps left
    // 0, top 0; the new ones start at (0, 0.5), (0.5, 0) and (0.5, 0.5). All carry the item's
    // camera and settings.
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            const double left = l + i * w, top = t + j * h;
            const TQZFractionRect cell{float(top), float(left), float(top + h), float(left + w)};
            if (i == 0 && j == 0) {
                item->SetRect(cell);
                continue;
            }
            // GetCount is the place the new item is about to take. The item pointer stays valid
            // while the list grows, since the list holds pointers.
            auto added = std::make_unique<TQZLayoutItem>(this, GetCount(), form);
            added->SetRect(cell);
            AddItem(std::move(added));
        }
    }
}

// Returns a place in the spot list and remembers it in CurrentSpot. Free enabled spots come first,
// then enabled ones whose SpotPrevPanelIndex is -1, then the rest in turn.
int32_t TQZLayout::SelectNextSpot() {
    const int32_t count = GetSpotCount();
    for (int32_t n = 0; n < count; ++n) {
        const TQZLayoutItem* spot = GetSpotItem(n);
        if (spot->SpotEnabled && spot->Empty) return CurrentSpot = n;
    }
    bool anyEnabled = false;
    for (int32_t n = 0; n < count; ++n)
        anyEnabled = anyEnabled || GetSpotItem(n)->SpotEnabled;
    // Without an enabled spot CurrentSpot keeps its value; the check also ensures that the last
    // loop finds one.
    if (!anyEnabled) return -1;
    for (int32_t n = 0; n < count; ++n) {
        const TQZLayoutItem* spot = GetSpotItem(n);
        if (spot->SpotEnabled && spot->SpotPrevPanelIndex == -1) return CurrentSpot = n;
    }
    // Every enabled spot is busy: take the next one round from the spot chosen last.
    for (int32_t tries = 0; tries < count; ++tries) {
        ++CurrentSpot;
        if (CurrentSpot >= count || CurrentSpot < 0) CurrentSpot = 0;
        if (GetSpotItem(CurrentSpot)->SpotEnabled) break;
    }
    return CurrentSpot;
}

// ID, CurrentSpot, orientation, aspect and the previous layout are left alone.
void TQZLayout::Clear() {
    Name.clear();
    m_spots.clear();
    m_items.clear();
}

void TQZLayout::Assign(const TQZLayout& source) {
    // Clearing would empty the source before it is saved.
    if (&source == this) return;
    Clear();
    // The source is saved completely before loading drops m_previous, so a layout can be assigned
    // from its own previous layout.
    LoadFromQZData(source.SaveToQZData());
}

// Keeps a copy, so later changes to the given layout do not show here; null forgets the previous
// one.
void TQZLayout::SetPreviusLayout(const TQZLayout* layout) {
    if (!layout) {
        HasPreviusLayout = false;
        m_previous.reset();
        return;
    }
    HasPreviusLayout = true;
    if (m_previous)
        m_previous->Assign(*layout);
    else
        m_previous = CreateCopy(layout);
}

void TQZLayout::NewID() {
    ID = CreateNewGUID();
}

IQZDataPtr TQZLayout::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("ID", ID);
    data->SetInteger("CurrentSpot", CurrentSpot);
    data->SetString("Name", Name);
    IQZDataPtr params = data->SetNewQZData("Params");
    params->SetBoolean("Vertical", Vertical);
    params->SetDouble("Aspect", Aspect);
    IQZDataPtr items = data->SetNewQZData("Items");
    for (const auto& item : m_items)
        items->AddQZData(item->SaveToQZData());
    data->SetBoolean("HasPreviusLayout", HasPreviusLayout);
    // The previous layout is saved with its own previous one, so the tree nests as deep as the
    // chain.
    if (HasPreviusLayout)
        data->SetQZData("PreviusLayout", m_previous ? m_previous->SaveToQZData() : CreateQZData());
    return data;
}

void TQZLayout::LoadFromQZData(const IQZDataPtr& data) {
    Clear();
    // A tree without an ID gets a fresh one at each load, so two loads of it differ.
    ID = data->Exists("ID") ? data->GetAsGUID("ID") : CreateNewGUID();
    CurrentSpot = data->GetInteger("CurrentSpot", -1);
    Name = data->GetString("Name", "");
    // Reset here because Clear does not do it and the tree may lack Params.
    Vertical = false;
    Aspect = kDefaultLayoutAspect;
    if (IQZDataPtr params = OptionalTree(data, "Params")) {
        Vertical = params->GetBoolean("Vertical", false);
        Aspect = float(params->GetDouble("Aspect", kDefaultLayoutAspect));
    }
    if (IQZDataPtr items = OptionalTree(data, "Items")) {
        const std::vector<IQZDataPtr> trees = items->GetQZDatas();
        for (size_t i = 0; i < trees.size(); ++i)
            AddItem(std::make_unique<TQZLayoutItem>(this, int32_t(i), trees[i]));
    }
    m_previous.reset();
    HasPreviusLayout = data->GetBoolean("HasPreviusLayout", false);
    // A missing subtree still gives a default layout, so the pointer is set whenever the flag is.
    if (HasPreviusLayout) m_previous = std::make_unique<TQZLayout>(OptionalTree(data, "PreviusLayout"));
}

// ---------------------------------------------------------------------------------------------------------
// TQZDisplayView

TQZDisplayView::TQZDisplayView(bool enabled, const TQZLayout* layout, int32_t targetMonitor, bool loadable)
    : Layout(TQZLayout::CreateCopy(layout)), Enabled(enabled), Loadable(loadable),
      TargetMonitor(targetMonitor) {}

// Loadable is true when absent. The layout is always created, which SaveToQZData relies on when it
// uses it unchecked.
TQZDisplayView::TQZDisplayView(const IQZDataPtr& data) {
    Enabled = data->GetBoolean("Enabled", false);
    TargetMonitor = data->GetInteger("TargetMonitor", 0);
    Loadable = data->GetBoolean("Loadable", true);
    Layout = std::make_unique<TQZLayout>(OptionalTree(data, "Layout"));
}

IQZDataPtr TQZDisplayView::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Enabled", Enabled);
    data->SetInteger("TargetMonitor", TargetMonitor);
    data->SetBoolean("Loadable", Loadable);
    data->SetQZData("Layout", Layout->SaveToQZData());
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// TQZDisplayViewList

TQZDisplayViewList::TQZDisplayViewList(int32_t monitorCount, int32_t viewType, const std::string& displayName)
    : ViewID(CreateNewGUID()), Version(2), ViewType(viewType), DisplayName(displayName),
      MonitorCount(monitorCount) {}

TQZDisplayViewList::TQZDisplayViewList(const IQZDataPtr& data) {
    ViewID = data->GetGUID("ViewID", GUID_NULL);
    // Any text but "Local", including none, means global.
    ViewType = data->GetString("ViewType", "") == "Local" ? kViewTypeLocal : kViewTypeGlobal;
    DisplayName = data->GetString("DisplayName", "");
    MonitorCount = data->GetInteger("MonitorCount", 0);
    // A tree without a version counts as 1, whereas a newly made list starts at 2.
    Version = data->GetInteger("Version", 1);
    if (IQZDataPtr monitors = OptionalTree(data, "Monitors"))
        for (const IQZDataPtr& entry : monitors->GetQZDatas())
            m_views.push_back(std::make_unique<TQZDisplayView>(entry));
}

IQZDataPtr TQZDisplayViewList::SaveToQZData() const {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("ViewID", ViewID);
    data->SetString("ViewType", ViewType == kViewTypeLocal ? "Local" : "Global");
    data->SetString("DisplayName", DisplayName);
    // The count written is that of the views held, not the MonitorCount field.
    data->SetInteger("MonitorCount", GetViewCount());
    data->SetInteger("Version", Version);
    IQZDataPtr monitors = data->SetNewQZData("Monitors");
    for (const auto& view : m_views)
        monitors->AddQZData(view->SaveToQZData());
    return data;
}

// The view takes a copy of the layout, or a default one for null; the caller keeps its own.
void TQZDisplayViewList::AddView(bool enabled, const TQZLayout* layout, int32_t targetMonitor,
                                 bool loadable) {
    m_views.push_back(std::make_unique<TQZDisplayView>(enabled, layout, targetMonitor, loadable));
}

TQZDisplayView* TQZDisplayViewList::GetView(int32_t index) const {
    if (index < 0 || index >= GetViewCount()) RaiseListIndexError(index);
    return m_views[size_t(index)].get();
}

// One flag for each view, in list order, so a flag's place is the index for GetView.
std::vector<bool> TQZDisplayViewList::GetLoadableFlags() const {
    std::vector<bool> flags;
    for (const auto& view : m_views)
        flags.push_back(view->Loadable);
    return flags;
}

int32_t TQZDisplayViewList::GetLoadableCount() const {
    return int32_t(
        std::count_if(m_views.begin(), m_views.end(), [](const auto& view) { return view->Loadable; }));
}
