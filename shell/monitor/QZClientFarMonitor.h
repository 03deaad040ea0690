#pragma once
// A far monitor as the remote-monitor panel keeps it: the listed monitor with still pictures of the cameras
// its panes show, taken on demand ("Snapshot") and dropped whenever the monitor's layout changes, since they
// would no longer match its panes.
#include <QImage>

#include <functional>
#include <utility>
#include <vector>

#include "comm/QZFarMonitor.h"

// A still picture of a camera at that size; a null image when it cannot be had.
using TQZSnapshotSource =
    std::function<QImage(const TGUID& siteID, const TGUID& cameraID, int32_t width, int32_t height)>;

class TQZClientFarMonitor : public TQZFarMonitor {
  public:
    static constexpr int32_t kSnapshotWidth = 320;
    static constexpr int32_t kSnapshotHeight = 240;

    using TQZFarMonitor::TQZFarMonitor;
    ~TQZClientFarMonitor() override;

    void SetLayout(const TQZLayout& layout) override;
    void SetLayoutData(const IQZDataPtr& data) override;

    // One picture per camera of the layout (a camera shown in several panes is asked for once); a camera
    // whose picture fails is left out. Empty source: the camera registry's still images.
    void LoadSnapshots(const TQZSnapshotSource& source = {});
    void ClearSnapshots();
    // Null when the camera has no picture.
    QImage GetSnapshot(const TGUID& cameraID) const;
    int32_t GetSnapshotCount() const { return int32_t(Snapshots.size()); }

    // By camera GUID, in the order the panes name the cameras.
    std::vector<std::pair<TGUID, QImage>> Snapshots;
    bool SnapshotsLoaded = false;
};
