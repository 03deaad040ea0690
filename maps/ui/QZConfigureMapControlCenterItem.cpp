/*
 * Puts the map page into the control centre: the item builds the page, hands it the site
 * connection when its node is activated, and makes it leave its map and view when the node is
 * deactivated.
 */
#include "maps/ui/QZConfigureMapControlCenterItem.h"

#include <mutex>

namespace {
std::mutex& ItemLock() {
    static std::mutex lock;
    return lock;
}
std::weak_ptr<TQZConfigureMapControlCenterItem>& LatestItem() {
    // Weak, so remembering the item does not keep it alive; the lookup gives null once the last
    // owner has let go.
    static std::weak_ptr<TQZConfigureMapControlCenterItem> item;
    return item;
}
} // namespace

TQZConfigureMapControlCenterItem::TQZConfigureMapControlCenterItem()
    : TQZControlCenterItem(CreateControlFrame<TQZConfigureMapFrame>(nullptr, "Map")) {
    Frame = qobject_cast<TQZConfigureMapFrame*>(GetControl());
    if (Frame) Frame->Item = this;
}

void TQZConfigureMapControlCenterItem::AfterActivate() {
    TQZControlCenterItem::AfterActivate();
    if (Frame) Frame->Activate(GetSiteConnection());
}

void TQZConfigureMapControlCenterItem::AfterDeactivate() {
    if (Frame) Frame->Deactivate();
    TQZControlCenterItem::AfterDeactivate();
}

void RegisterQZConfigureMapControlCenterItem(IQZControlCenter& centre) {
    auto item = std::make_shared<TQZConfigureMapControlCenterItem>();
    centre.RegisterItem(item, "ConfigureMap", "Map", item->GetImageList(), 0, {"AllAccess/Map/View"});
    std::lock_guard guard(ItemLock());
    LatestItem() = item;
}

TQZConfigureMapControlCenterItemPtr ConfigureMapControlCenterItem() {
    std::lock_guard guard(ItemLock());
    return LatestItem().lock();
}
