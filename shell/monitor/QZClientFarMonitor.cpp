/*
 * Keeps one still picture per camera for the panes of a far monitor's layout. LoadSnapshots fills
 * the list from the given source or, without one, from the camera registry, and GetSnapshot reads
 * it. A new layout or new layout data empties the list, so LoadSnapshots has to run again.
 */
#include "shell/monitor/QZClientFarMonitor.h"

#include <algorithm>

#include "foundation/QZDebugLog.h"
#include "sitecomponents/QZClientCameraMgr.h"

namespace {

QImage RegistryStillImage(const TGUID& siteID, const TGUID& cameraID, int32_t width, int32_t height) {
    const TQZClientCameraMgrPtr registry = ClientCameraMgr();
    return registry ? registry->GetImage(siteID, cameraID, 0, width, height) : QImage();
}

} // namespace

TQZClientFarMonitor::~TQZClientFarMonitor() {
    ClearSnapshots();
}

void TQZClientFarMonitor::SetLayout(const TQZLayout& layout) {
    TQZFarMonitor::SetLayout(layout);
    ClearSnapshots();
}

void TQZClientFarMonitor::SetLayoutData(const IQZDataPtr& data) {
    TQZFarMonitor::SetLayoutData(data);
    ClearSnapshots();
}

void TQZClientFarMonitor::ClearSnapshots() {
    Snapshots.clear();
    SnapshotsLoaded = false;
}

void TQZClientFarMonitor::LoadSnapshots(const TQZSnapshotSource& source) {
    ClearSnapshots();
    // The conditional gives a temporary in either case, which the reference keeps alive to the end
    // of the function.
    const TQZSnapshotSource& still = source ? source : TQZSnapshotSource(RegistryStillImage);
    std::vector<TGUID> asked;
    if (Layout)
        for (auto it = Layout->GetEnumerator(); it.MoveNext();) {
            const TQZLayoutItem* pane = it.GetCurrent();
            if (IsNullGUID(pane->SiteID) || IsNullGUID(pane->CameraID)) continue;
            if (std::find(asked.begin(), asked.end(), pane->CameraID) != asked.end()) continue;
            // Noted before the request, so a camera that fails is not asked again for its next
            // pane.
            asked.push_back(pane->CameraID);
            try {
                QImage picture = still(pane->SiteID, pane->CameraID, kSnapshotWidth, kSnapshotHeight);
                if (!picture.isNull()) Snapshots.emplace_back(pane->CameraID, std::move(picture));
            } catch (const std::exception& e) {
                // A camera without a picture is drawn with its name; the others still get theirs.
                DebugPrintProcException(e);
            }
        }
    // Set also when pictures failed or there is no layout: it means that loading was tried, not
    // that pictures are there.
    SnapshotsLoaded = true;
}

QImage TQZClientFarMonitor::GetSnapshot(const TGUID& cameraID) const {
    for (const auto& [id, picture] : Snapshots)
        if (id == cameraID) return picture;
    return QImage();
}
