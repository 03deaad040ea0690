/*
 * Holds one remote monitor's identity and layout, and works out where the layout's panes fall when
 * it is drawn into a given pixel rectangle. GetLayoutRect fits the whole layout, GetPanelRects
 * places the panes inside that result, and GetPanelIndexAt tests a point against them, so drawing
 * and hit testing share the same numbers.
 */
#include "comm/QZFarMonitor.h"

#include <cmath>

TQZFarMonitor::TQZFarMonitor(const IQZDataPtr& data, const TGUID& siteID, const TGUID& hostID)
    : SiteID(siteID), HostID(hostID) {
    if (!data) return;
    Name = data->GetString("Name", "");
    // A record without "Layout" still gets a layout object, built from null; only a missing record
    // leaves the pointer empty.
    Layout = std::make_unique<TQZLayout>(data->Exists("Layout") ? data->GetQZData("Layout") : nullptr);
    MonitorID = data->GetGUID("MonitorID", GUID_NULL);
}

TQZFarMonitor::~TQZFarMonitor() = default;

void TQZFarMonitor::SetLayout(const TQZLayout& layout) {
    if (!Layout) Layout = std::make_unique<TQZLayout>();
    Layout->Assign(layout);
}

void TQZFarMonitor::SetLayoutData(const IQZDataPtr& data) {
    if (!Layout) Layout = std::make_unique<TQZLayout>();
    Layout->LoadFromQZData(data);
}

TQZLayoutItem* TQZFarMonitor::GetLayoutItem(int32_t index) const {
    return Layout ? Layout->GetItem(index) : nullptr;
}

void TQZFarMonitor::AssignLayoutItem(int32_t index, const TQZLayoutItem& item) {
    if (TQZLayoutItem* pane = GetLayoutItem(index)) pane->Assign(item);
}

// Example for a 1000 x 800 rect at 0,0 with aspect 2 and a layout that is not vertical: the width
// is 950, the height 950 / 2 = 475, the offsets 25 and 162, and the result {25, 162, 975, 637}.
TQZPixelRect TQZFarMonitor::GetLayoutRect(const TQZPixelRect& rect) const {
    if (!Layout) return {};
    const double aspect = Layout->Aspect;
    // A layout tree from a peer may carry any aspect; nothing that is not a usable ratio becomes a size.
    if (!std::isfinite(aspect) || aspect <= 0) return {};
    // Subtracting as double avoids integer overflow for extreme coordinates.
    const double w0 = double(rect.Right) - rect.Left, h0 = double(rect.Bottom) - rect.Top;
    const double w1 = std::nearbyint(w0 - 0.05 * w0), h1 = std::nearbyint(h0 - 0.05 * h0);
    double w, h;
    if (Layout->Vertical) {
        h = h1;
        w = std::nearbyint(h1 * aspect);
    } else {
        w = w1;
        h = std::nearbyint(w1 / aspect);
    }
    // Must precede the casts: a tiny aspect can make the quotient huge, and converting a double
    // outside the int range is undefined.
    if (!std::isfinite(w) || !std::isfinite(h) || std::fabs(w) > 2147483647.0 || std::fabs(h) > 2147483647.0)
        return {};
    const int width = int(w), height = int(h);
    const int dx = int((w0 - width) / 2), dy = int((h0 - height) / 2); // toward zero, as integer division
    return {rect.Left + dx, rect.Top + dy, rect.Left + dx + width, rect.Top + dy + height};
}

std::vector<TQZPixelRect> TQZFarMonitor::GetPanelRects(const TQZPixelRect& rect) const {
    std::vector<TQZPixelRect> rects;
    const TQZPixelRect area = GetLayoutRect(rect);
    // Passing this test also proves that Layout is set, so the loop may use it.
    if (area == TQZPixelRect{}) return rects;
    for (auto it = Layout->GetEnumerator(); it.MoveNext();) {
        TQZPixelRect r = QZFractionRectToPixels(it.GetCurrent()->GetRect(), area.Right - area.Left,
                                                area.Bottom - area.Top);
        // Panes are computed relative to the layout's corner and moved into place here.
        r.Left += area.Left, r.Right += area.Left;
        r.Top += area.Top, r.Bottom += area.Top;
        rects.push_back(r);
    }
    return rects;
}

int32_t TQZFarMonitor::GetPanelIndexAt(const TQZPixelRect& rect, int x, int y) const {
    const std::vector<TQZPixelRect> rects = GetPanelRects(rect);
    // The first pane that contains the point wins. Position i in the rectangles equals position i
    // in the layout, but the caller receives the pane's own Index.
    for (size_t i = 0; i < rects.size(); ++i)
        if (rects[i].Contains(x, y)) return Layout->GetItem(int32_t(i))->Index;
    return -1;
}
