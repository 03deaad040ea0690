// Layouts and views as they are stored (the settings store, a site's global views): a layout and a view read
// from the tree, saved, read again and saved again: the same bytes. Every pane's rectangle is turned into
// pixels as the renderer and the far-monitor hit test do, the spots walked, and a pane split.
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"
#include "video/core/QZLayout.h"

using namespace qzfuzz;

namespace {

void UseLayout(TQZLayout& layout) {
    for (int32_t i = 0; i < layout.GetCount(); ++i)
        QZFractionRectToPixels(layout.GetItem(i)->GetRect(), 1920, 1080);
    for (int32_t i = 0; i < layout.GetSpotCount(); ++i)
        layout.GetSpotItem(i);
    layout.SelectNextSpot();
    layout.IsEmpty();
    if (layout.GetCount() > 0 && layout.GetCount() < 64) layout.SplitItem(0, 2);
}

} // namespace

void FuzzLayout(const uint8_t* data, size_t size) {
    const IQZDataPtr tree = TreeOf(data, size);
    if (!tree) return;
    Survives([&] {
        TQZLayout layout(tree);
        const TBytes first = layout.SaveToQZData()->SaveToBytes();
        TQZLayout again(CreateQZDataFromBytes(first));
        if (again.SaveToQZData()->SaveToBytes() != first) Finding();
        UseLayout(layout);
    });
    Survives([&] {
        TQZDisplayViewList views(tree);
        const TBytes first = views.SaveToQZData()->SaveToBytes();
        TQZDisplayViewList again(CreateQZDataFromBytes(first));
        if (again.SaveToQZData()->SaveToBytes() != first) Finding();
        for (int32_t i = 0; i < views.GetViewCount(); ++i)
            if (views.GetView(i)->Layout) UseLayout(*views.GetView(i)->Layout);
        views.GetLoadableCount();
    });
}
