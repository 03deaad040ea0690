/*
 * Chooses which layout a display shows and which cameras fill its panes. DoSetLayout drives the
 * rest: it stores the display's current layout when asked, takes a modified copy or else the
 * catalogue's, has IsLayoutEmpty clear unknown cameras, and lets FillEmptyLayout put registry
 * cameras into a layout without any. Catalogue layouts are copied before they are changed, and the
 * list of modified layouts belongs to the caller.
 */
#include "shell/layouts/QZDisplayLayouts.h"

#include <algorithm>

#include "shell/layouts/QZLayoutMgr.h"
#include "sitecomponents/QZClientCameraMgr.h"

TQZRegistryCameras ClientRegistryCameras() {
    TQZRegistryCameras result;
    auto registry = ClientCameraMgr();
    if (!registry) return result;
    for (int32_t i = 0; i < registry->GetSiteDataCount(); ++i)
        if (TQZSiteDataPtr site = registry->GetSiteDataByIndex(i)) result.push_back(site->GetCameras());
    return result;
}

TQZDisplayLayouts::TQZDisplayLayouts(TQZRegistryCameraSource cameras,
                                     std::function<const TQZLayout*(const TGUID&)> catalogue)
    : m_cameras(std::move(cameras)), m_catalogue(std::move(catalogue)) {}

// A catalogue function given to the constructor replaces LayoutMgr entirely, even when it returns
// null.
const TQZLayout* TQZDisplayLayouts::CatalogueLayout(const TGUID& layoutID) const {
    if (m_catalogue) return m_catalogue(layoutID);
    return LayoutMgr ? LayoutMgr->GetLayout(layoutID) : nullptr;
}

// Changes the layout it is asked about: with cameras A and B in the panes and only A known, B's
// pane is emptied and the result is false.
bool TQZDisplayLayouts::IsLayoutEmpty(TQZLayout& layout) {
    if (layout.IsEmpty()) return true;
    std::vector<TGUID> known;
    for (const auto& site : m_cameras ? m_cameras() : TQZRegistryCameras())
        for (const auto& camera : site)
            if (camera) known.push_back(camera->GetCameraID());
    for (int32_t i = 0; i < layout.GetCount(); ++i) {
        TQZLayoutItem* item = layout.GetItem(i);
        if (item->Empty) continue;
        if (std::find(known.begin(), known.end(), item->CameraID) == known.end())
            layout.SetItemCamera(i, true, GUID_NULL, GUID_NULL);
    }
    return false;
}

void TQZDisplayLayouts::FillEmptyLayout(TQZDisplay& display, TQZLayout& layout, bool empty) {
    TQZRegistryCameras sites = m_cameras ? m_cameras() : TQZRegistryCameras();
    if (sites.empty()) return;
    if (empty) {
        display.SetLayout(layout, true);
        return;
    }
    // Only a camera that is used advances the pane. With four panes, a live display and cameras A
    // (disabled), B and C, B goes to pane 0, C to pane 1, and panes 2 and 3 stay empty.
    int32_t pane = 0;
    for (const auto& site : sites)
        for (const auto& camera : site) {
            if (pane >= layout.GetCount()) return;
            if (!camera || (!camera->GetEnabled() && display.Mode != dmPlayback)) continue;
            layout.SetItemCamera(pane++, false, camera->GetSiteID(), camera->GetCameraID());
        }
}

void TQZDisplayLayouts::SaveLayout(TQZDisplay& display, TQZModifiedLayouts& modified) {
    std::unique_ptr<TQZLayout> current = display.StoreLayout();
    auto entry = std::find_if(modified.begin(), modified.end(),
                              [&](const auto& layout) { return layout->ID == current->ID; });
    if (entry != modified.end())
        *entry = std::move(current);
    else
        modified.push_back(std::move(current));
}

void TQZDisplayLayouts::DoSetLayout(TQZDisplay& display, TQZModifiedLayouts& modified, const TGUID& layoutID,
                                    bool empty, bool keepModified) {
    const TQZLayout* catalogue = CatalogueLayout(layoutID);
    if (!keepModified) {
        if (!catalogue) return;
        auto layout = TQZLayout::CreateCopy(catalogue);
        if (IsLayoutEmpty(*layout)) FillEmptyLayout(display, *layout, empty);
        display.SetLayout(*layout, empty);
        return;
    }
    // Saving comes before the search, so asking for the layout already shown finds the copy stored
    // just now. It may also grow the vector, which would invalidate an iterator taken earlier.
    SaveLayout(display, modified);
    auto entry = std::find_if(modified.begin(), modified.end(),
                              [&](const auto& layout) { return layout->ID == layoutID; });
    if (entry != modified.end()) {
        if (IsLayoutEmpty(**entry)) {
            // The cameras go into a copy, so the stored entry itself stays empty.
            auto layout = TQZLayout::CreateCopy(entry->get());
            FillEmptyLayout(display, *layout, false);
            display.SetLayout(*layout, false);
        } else {
            display.LoadLayout(**entry, false);
        }
        return;
    }
    if (!catalogue) return;
    auto layout = TQZLayout::CreateCopy(catalogue);
    if (IsLayoutEmpty(*layout)) FillEmptyLayout(display, *layout, false);
    display.SetLayout(*layout, false);
}
