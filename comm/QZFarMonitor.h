#pragma once
// A monitor of a remote monitor module: a client that shows video on its monitors under the control of other
// clients. The site lists those monitors; this client keeps one record per monitor with the layout it shows,
// so the operator can see it drawn small and drop cameras onto its panes.
#include <memory>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "video/core/QZLayout.h"

class TQZFarMonitor {
  public:
    // From one monitor record {"Name", "Layout", "MonitorID"}; without data there is no layout.
    TQZFarMonitor(const IQZDataPtr& data, const TGUID& siteID, const TGUID& hostID);
    virtual ~TQZFarMonitor();

    // The monitor's layout takes over a copy of the given layout's content.
    virtual void SetLayout(const TQZLayout& layout);
    // The monitor's layout reloads itself from a layout tree.
    virtual void SetLayoutData(const IQZDataPtr& data);

    TQZLayoutItem* GetLayoutItem(int32_t index) const; // nil out of range or without a layout
    // Pane index takes over the given pane's data; nothing for an index outside the layout.
    void AssignLayoutItem(int32_t index, const TQZLayoutItem& item);
    // The pane under (x, y) when the layout is drawn into rect keeping its aspect with a 5 % margin, centred;
    // -1 when none (also without a layout or for an aspect that is not a positive finite number).
    int32_t GetPanelIndexAt(const TQZPixelRect& rect, int x, int y) const;
    // The panes' rectangles, in layout order, when the layout is drawn into rect as above; empty without a
    // layout or for an aspect that is not a positive finite number.
    std::vector<TQZPixelRect> GetPanelRects(const TQZPixelRect& rect) const;
    // The whole layout's rectangle drawn into rect; empty as GetPanelRects.
    TQZPixelRect GetLayoutRect(const TQZPixelRect& rect) const;

    TQZLayout* GetLayout() const { return Layout.get(); }

    std::string Name;
    TGUID SiteID;
    std::unique_ptr<TQZLayout> Layout;
    TGUID HostID;
    TGUID MonitorID;
};
