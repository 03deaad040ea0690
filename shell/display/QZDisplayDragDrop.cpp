// One monitor's panes: dragging cameras, panes, layouts, views and map nodes onto them and between them.
#include "shell/display/QZDisplay.h"

#include "shell/layouts/QZLayoutMgr.h"
#include "sitecomponents/QZClientCameraMgr.h"

void TQZDisplay::DropCamera(TQZDisplayPanel* pane, TQZDisplayCameraItem* item) {
    if (!pane || !item) return;
    AssignCameraToPane(pane, item->GetSiteID(), true, item, item->GetCameraID());
}

// Fills panes from the target on, wrapping at the end. With 4 panes and target 2, three cameras go
// to panes 2, 3 and 0; with six, panes 2, 3, 0 and 1 are filled and the last two cameras are left
// out, because the loop stops on coming back to the target.
void TQZDisplay::DropCameras(int32_t target, const std::vector<TQZDisplayCameraItem*>& items) {
    const int32_t count = GetPaneCount();
    if (target < 0 || target >= count) return;
    TQZDisplayPanel* targetPane = PaneByIndex(target);
    const bool selected = targetPane->Selected;
    // Selection is reported by camera, so the old camera is deselected before it is replaced and
    // the new one is selected once the drops are done.
    if (selected && targetPane->CameraItem) targetPane->CameraItem->SelectNone();
    int32_t index = target;
    for (size_t i = 0; i < items.size(); ++i) {
        DropCamera(PaneByIndex(index), items[i]);
        index = (index + 1) % count;
        if (index == target) break;
    }
    if (selected && targetPane->CameraItem) targetPane->CameraItem->Select();
}

void TQZDisplay::MovePaneCamera(TQZDisplayPanel* source, TQZDisplayPanel* target,
                                TQZDisplayCameraItem* item) {
    if (!target || !item) return;
    if (target->Empty && !target->UpperPane) {
        AssignCameraToPane(target, item->GetSiteID(), true, item, item->GetCameraID());
        return;
    }
    // A pane that has an UpperPane stands for that one, so both ends are resolved before they are
    // compared; two panes under the same upper pane then count as one and no exchange takes place.
    if (source && source->UpperPane) source = source->UpperPane;
    if (target->UpperPane) target = target->UpperPane;
    // Exchange: the target's camera goes to the source pane, the dragged camera into the target.
    TQZDisplayCameraItem* targetItem = target->CameraItem;
    if (source && source != target && targetItem) {
        AssignCameraToPane(source, targetItem->GetSiteID(), false, targetItem, targetItem->GetCameraID());
        // The target's camera is now in both panes, so the extra pane is counted before the target
        // is reassigned.
        targetItem->AddPane();
    }
    AssignCameraToPane(target, item->GetSiteID(), true, item, item->GetCameraID());
    if (source) source->Paint(true);
    target->Paint(true);
}

// Returns a drag with a null Copy when there is nothing to drag, which the callers test. With
// shift the source pane keeps its camera, so the drag is a copy and not a move.
TQZPaneDrag TQZDisplay::StartPaneDrag(int x, int y, bool shift) {
    TQZPaneDrag drag;
    TQZDisplayPanel* source = PaneByIndex(PaneAt(x, y));
    if (source && source->UpperPane) source = source->UpperPane;
    if (!source || source->Empty || !source->CameraItem) return drag;
    StartingDrag = true;
    if (source->Selected) {
        source->CameraItem->SelectNone();
        source->Selected = false;
    }
    // Copy and record are taken while the pane still holds its camera, ahead of the ClearPane
    // below.
    drag.Copy = MakeCopy(*source->CameraItem);
    drag.Record = source->SaveToQZData();
    drag.SourcePane = source->Index;
    if (!shift) {
        // A move: the pane lets the camera go and its spot links are undone.
        TQZLayoutItem* item = source->LayoutItem;
        // The link between a pane and a spot is kept at both ends, and both are undone. If this
        // item's SpotShow is 0, spot item 0 forgets its previous pane and SpotShow becomes -1. The
        // next block handles the other direction, where the dragged pane is itself the spot.
        if (item && item->SpotShow >= 0 && item->SpotShow < Layout->GetSpotCount()) {
            Layout->GetSpotItem(item->SpotShow)->SpotPrevPanelIndex = -1;
            item->SpotShow = -1;
        }
        if (item && item->Spot && item->SpotPrevPanelIndex >= 0) {
            if (TQZLayoutItem* previous = Layout->GetItem(item->SpotPrevPanelIndex)) previous->SpotShow = -1;
            item->SpotPrevPanelIndex = -1;
        }
        ClearPane(source, true);
    }
    StartingDrag = false;
    return drag;
}

void TQZDisplay::DropPaneDrag(TQZDisplay* sourceDisplay, TQZPaneDrag& drag, int x, int y) {
    TQZDisplayPanel* target = PaneByIndex(PaneAt(x, y));
    if (!target || !drag.Copy) return;
    target->Selected = true;
    // Saved before MovePaneCamera changes the target, as an exchange hands this record to the
    // source pane below.
    IQZDataPtr targetRecord = target->SaveToQZData();
    // SourcePane is an index into the source display's panes, so it can be looked up here only
    // when both displays are the same; a drop on another display never exchanges cameras.
    TQZDisplayPanel* source = sourceDisplay == this ? PaneByIndex(drag.SourcePane) : nullptr;
    MovePaneCamera(source, target, drag.Copy.get());
    target->LoadFromQZData(drag.Record);
    if (source && source != target && !source->Empty) source->LoadFromQZData(targetRecord);
    if (target->CameraItem) target->CameraItem->Select();
}

void TQZDisplay::DragPaneCamera(int x, int y, TQZDisplay* targetDisplay, int targetX, int targetY,
                                bool shift) {
    TQZPaneDrag drag = StartPaneDrag(x, y, shift);
    if (!drag.Copy) return;
    if (targetDisplay) targetDisplay->DropPaneDrag(this, drag, targetX, targetY);
    // Released whether or not a target display was given; for a drag begun in StartQtDrag,
    // OnDragFinished does this.
    drag.Copy->Release(true);
}

void TQZDisplay::ClearDropHighlights() {
    HoverPane = -1;
    for (auto& pane : Panes)
        if (pane->DropHighlight) pane->SetDropHighlight(false);
}

bool TQZDisplay::DragOver(TQZCustomDragObject& object, QPoint pos) {
    const int32_t index = PaneAt(pos.x(), pos.y());
    // A layout applies to the whole display, so it is accepted even with no pane under the cursor.
    if (object.GetKind() == dkLayout) return true;
    if (object.GetKind() == dkView && AcceptsViewDrop()) return true;
    if (object.GetKind() == dkMap) {
        // A map node goes to the one pane under the cursor.
        if (index < 0 || !static_cast<TQZMapDragObject&>(object).Map) {
            ClearDropHighlights();
            return false;
        }
        if (index != HoverPane) {
            ClearDropHighlights();
            PaneByIndex(index)->SetDropHighlight(true);
            HoverPane = index;
        }
        return true;
    }
    if (object.GetKind() != dkCamera || index < 0) {
        ClearDropHighlights();
        return false;
    }
    auto& cameras = static_cast<TQZDisplayDragObject&>(object);
    if (cameras.CameraItems.empty()) {
        ClearDropHighlights();
        return false;
    }
    // Highlights are rebuilt only when the cursor enters another pane. HoverPane is set after
    // ClearDropHighlights, which resets it to -1.
    if (index != HoverPane) {
        ClearDropHighlights();
        // The panes that will receive the cameras: from the target on, wrapping, stopping at the target.
        int32_t pane = index;
        for (size_t i = 0; i < cameras.CameraItems.size(); ++i) {
            PaneByIndex(pane)->SetDropHighlight(true);
            pane = (pane + 1) % GetPaneCount();
            if (pane == index) break;
        }
        DropOnTwoPanes = false;
        HoverPane = index;
    }
    return true;
}

void TQZDisplay::DragLeave(TQZCustomDragObject&) {
    ClearDropHighlights();
}

bool TQZDisplay::DragDrop(TQZCustomDragObject& object, QPoint pos) {
    ClearDropHighlights();
    if (object.GetKind() == dkLayout) {
        const TQZLayout* layout =
            LayoutMgr ? LayoutMgr->GetLayout(static_cast<TQZLayoutDragObject&>(object).LayoutID) : nullptr;
        return layout && SetLayout(*layout, true);
    }
    if (object.GetKind() == dkView) {
        if (!AcceptsViewDrop()) return false;
        ViewDropCallback(*this, static_cast<TQZViewDragObject&>(object).ViewID);
        return true;
    }
    if (object.GetKind() == dkMap) {
        auto& map = static_cast<TQZMapDragObject&>(object);
        const int32_t index = PaneAt(pos.x(), pos.y());
        if (index < 0 || !map.Map) return false;
        // The camera the map replaces goes with its stream, as when the pane is cleared.
        TQZDisplayPanel* pane = PaneByIndex(index);
        if (pane->CameraItem) ClearPane(pane, true);
        pane->ShowMap(map.Map, map.Node);
        return true;
    }
    if (object.GetKind() != dkCamera) return false;
    auto& cameras = static_cast<TQZDisplayDragObject&>(object);
    const int32_t index = PaneAt(pos.x(), pos.y());
    if (index < 0) return false;
    auto* sourceDisplay = dynamic_cast<TQZDisplay*>(cameras.SourceDisplay);
    // A pane drag is known by the copy its source display still holds in m_drag. It has to be
    // handled before the general case: StartQtDrag gives the drag object only a TBorrowed wrapper,
    // which the cast to TQZDisplayCameraItem below would skip.
    if (sourceDisplay && sourceDisplay->m_drag.Copy) {
        sourceDisplay->m_drag.Record = cameras.PaneData;
        DropPaneDrag(sourceDisplay, sourceDisplay->m_drag, pos.x(), pos.y());
        return true;
    }
    std::vector<TQZDisplayCameraItem*> items;
    for (auto& item : cameras.CameraItems)
        if (auto* cameraItem = dynamic_cast<TQZDisplayCameraItem*>(item.get())) items.push_back(cameraItem);
    if (items.size() == 1)
        if (auto registry = ClientCameraMgr()) registry->CancelImageRequest(items[0]->GetCameraID());
    DropCameras(index, items);
    // The vector holds plain pointers to the drag object's items, so these are freed only after
    // the drop.
    cameras.FreeCameraItems();
    return true;
}

void TQZDisplay::StartQtDrag(int x, int y) {
    if (!DisplayDragObject || !ScreenPanel) return;
    m_drag = StartPaneDrag(x, y, ShiftDown);
    if (!m_drag.Copy) return;
    TQZDisplayCameraItem* copy = m_drag.Copy.get();
    QImage picture =
        copy->LastFrame
            ? TQZDirectX::CreateBitmapFromQZImage(copy->LastFrame->GetAnyImage(VideoPixelFormat), 100, 75)
            : QImage();
    // The drag object shows the copy; this display keeps owning it until the drag ends.
    struct TBorrowed : IQZDragCameraItem {
        // Not owned: m_drag.Copy has to outlive this wrapper.
        TQZDisplayCameraItem* Item;
        explicit TBorrowed(TQZDisplayCameraItem* item) : Item(item) {}
        TGUID GetCameraID() const override { return Item->GetCameraID(); }
        std::string GetCameraName() const override { return Item->GetCameraName(); }
        int32_t GetState() const override { return Item->GetState(); }
        bool IsPortrait() const override { return Item->IsPortrait(); }
        QImage CopyPicture(TQZDirectX* directX, int width, int height) override {
            return Item->CopyPicture(directX, width, height);
        }
    };
    DisplayDragObject->SetCamera(ScreenPanel, std::make_unique<TBorrowed>(copy), picture, Mode, m_drag.Record,
                                 this);
    DisplayDragObject->AddFinishHandler(DragFinishHandler<&TQZDisplay::OnDragFinished>(this));
    DisplayDragObject->BeginDrag(ScreenPanel);
}

// Ends a drag begun in StartQtDrag, in an order that matters: the drag object's items go first,
// since the wrapper points to the copy, then the copy releases its camera, and last the reset of
// m_drag destroys it. The argument is ignored, so the cleanup is the same whatever the outcome.
void TQZDisplay::OnDragFinished(bool) {
    ClearDropHighlights();
    if (DisplayDragObject) {
        DisplayDragObject->RemoveFinishHandler(DragFinishHandler<&TQZDisplay::OnDragFinished>(this));
        DisplayDragObject->FreeCameraItems();
    }
    if (m_drag.Copy) m_drag.Copy->Release(true);
    m_drag = {};
}
