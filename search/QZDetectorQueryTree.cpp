/*
 * Builds, fills and reads back a checkable tree of detectors. NewDetectorQueryTree wires the
 * drawing and check callbacks, FillDetectorQueryTree replaces the rows with those of one site, and
 * CheckedQueryDetectorIDs turns the ticks into the ID list for a query. The three share one record
 * type per row, in which an empty Detector marks the root row. A tree must therefore be created
 * here before it is filled or read.
 */
#include "search/QZDetectorQueryTree.h"

#include <QFont>
#include <QHeaderView>

#include "shell/events/QZMainFormCommon.h"
#include "sitecomponents/QZClientAlarmManager.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZVirtualStringTree.h"
#include "uikit/QZVirtualTreeUtils.h"

TQZVirtualStringTree* NewDetectorQueryTree(const std::string& rootText) {
    auto* tree = new TQZVirtualStringTree;
    for (const char* column : {"Detector Name", "Description", "Camera"})
        tree->AddColumn({column, 150, 10, kDefaultColumnOptions, 0x00FFFFFF});
    tree->SetHeaderVisible(true);
    tree->OnChecking = &TQZVirtualTreeEvents::VSTChecking;
    tree->OnChecked = &TQZVirtualTreeEvents::VSTChecked;
    // rootText is captured by value because the callback runs long after this function has
    // returned.
    tree->OnGetText = [rootText](TQZVirtualStringTree*, PVirtualNode node, int column, std::string& text) {
        const TQZDetectorVSTItem* item = GetVSTRecord<TQZDetectorVSTItem>(node);
        if (!item) return;
        if (!item->Detector)
            text = column == 0 ? rootText : "";
        else if (column == 0)
            text = item->Detector->GetDisplayName();
        else if (column == 1)
            text = item->Detector->GetDescription();
        else if (column == 2)
            text = item->Camera ? item->Camera->GetDisplayName() : "";
        else
            text.clear();
    };
    tree->OnPaintText = [](TQZVirtualStringTree*, PVirtualNode node, int, QFont& font) {
        if (const TQZDetectorVSTItem* item = GetVSTRecord<TQZDetectorVSTItem>(node); item && !item->Detector)
            font.setBold(true);
    };
    // The record size must match the type that the GetVSTRecord calls ask for, or the callbacks
    // would read the wrong memory.
    InitVirtualTree(tree, int(sizeof(TQZDetectorVSTItem)));
    return tree;
}

void FillDetectorQueryTree(TQZVirtualStringTree* tree, const IQZSiteConnectionPtr& site,
                           const std::vector<std::string>& detectorClasses) {
    auto alarms = GetSiteComponentAs<TQZClientAlarmManager>(site, "AlarmManager");
    alarms->LoadDetectors(false);
    const TQZAlarmDetectorArray detectors = alarms->GetDetectorsOfClasses(detectorClasses);
    TQZClientCameraMgrPtr cameras = ClientCameraMgr();
    tree->BeginUpdate();
    try {
        tree->Clear();
        PVirtualNode root = InsertVSTCheckNode(tree, false, nullptr, amAddChildLast, TQZDetectorVSTItem{});
        tree->SetNodeVisible(root, false);
        // Without a camera manager the row gets an empty Camera, and its third column stays blank.
        for (const IQZAlarmDetectorPtr& detector : detectors)
            InsertVSTCheckNode(tree, false, root, amAddChildLast,
                               TQZDetectorVSTItem{detector, cameras
                                                                ? cameras->GetCamera(detector->GetCameraID())
                                                                : nullptr});
        if (root->ChildCount() > 0) {
            tree->SetNodeVisible(root, true);
            tree->expandAll();
            tree->header()->resizeSections(QHeaderView::ResizeToContents);
        }
    } catch (...) {
        // The update lock is released on the error path too; otherwise the tree would stay frozen
        // after a failed fill.
        tree->EndUpdate();
        throw;
    }
    tree->EndUpdate();
}

std::vector<TGUID> CheckedQueryDetectorIDs(TQZVirtualStringTree* tree, bool withMixed) {
    std::vector<TGUID> ids;
    for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
        const bool checked =
            node->CheckState == csCheckedNormal || (withMixed && node->CheckState == csMixedNormal);
        // The root row can be ticked as well, but it has no detector and so adds no ID.
        if (const TQZDetectorVSTItem* item = GetVSTRecord<TQZDetectorVSTItem>(node);
            checked && item && item->Detector)
            ids.push_back(item->Detector->GetID());
    }
    return ids;
}
