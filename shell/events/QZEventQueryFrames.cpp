/*
 * Turns the interval pickers into a checked query start and hands out the list of page classes for
 * the tabs. StartQuery validates and packs its arguments, then calls the virtual RunQuery, so a
 * derived page changes what is queried and inherits the checks. The class list is process-wide
 * state behind one mutex: installed classes win, and an empty list falls back to the built-in
 * eight.
 */
#include "shell/events/QZEventQueryFrames.h"

#include <mutex>

#include "sitecomponents/QZClientCameraMgr.h"
#include "sitecomponents/QZSiteComponents.h"

namespace {
// Casting the first factor makes the whole product run in TUTCTime: 40 days are 3,456,000,000 ms,
// which a 32-bit int cannot hold.
constexpr TUTCTime kMaxInterval = TUTCTime(40) * 24 * 3600 * 1000; // 40 days in milliseconds

std::mutex g_lockEventQueryFrames;
std::vector<TQZEventQueryPageClass> g_classes;

template <class T> TQZControlFrameClass FrameClass() {
    return ControlFrameClass<T>();
}
} // namespace

void TQZStandInEventQueryPage::StartQuery(const IQZDateTimeControlsPtr& startControls,
                                          const IQZDateTimeControlsPtr& endControls,
                                          const IQZSiteConnectionPtr& site,
                                          std::weak_ptr<IQZEventQueryReceiver> notifyWindow,
                                          int32_t cacheEventCount, bool compression,
                                          IQZEventQueryPtr& query) {
    // Cleared first, so a throw from the checks below leaves the caller without a stale query.
    query = nullptr;
    TQZEventQueryStart start;
    start.StartTime = startControls->GetUTCDateTime();
    start.EndTime = endControls->GetUTCDateTime();
    // Both limits are inclusive: an end equal to the start passes, and so does a span of exactly
    // 40 days.
    if (start.EndTime < start.StartTime) throw EQZEventQueryFrame("Invalid time interval");
    if (start.EndTime - start.StartTime > kMaxInterval)
        throw EQZEventQueryFrame("Too long time interval (max 40 days)");
    start.Receiver = std::move(notifyWindow);
    start.CacheEventCount = cacheEventCount;
    start.Compression = compression;
    start.SiteConnection = site;
    // Counts the starts that passed the checks, even when RunQuery then returns nil or raises.
    ++StartCount;
    query = RunQuery(start);
}

IQZEventQueryPtr TQZStandInEventQueryPage::RunQuery(const TQZEventQueryStart&) {
    return nullptr;
}

IQZEventQueryPtr TQZStandInAlarmQueryFrame::RunQuery(const TQZEventQueryStart& start) {
    auto manager = GetSiteComponentAs<TQZClientEventQueryManager>(start.SiteConnection, "EventQueryManager");
    std::vector<TGUID> detectors;
    // Without a registry or site data the detector list stays empty, and the query is still issued
    // with it.
    if (auto registry = ClientCameraMgr())
        if (TQZSiteDataPtr siteData = registry->GetSiteData(start.SiteConnection->GetSiteID()))
            for (const TQZBaseClientCameraPtr& camera : siteData->GetCameras())
                for (int32_t i = 0; camera && i < camera->GetDetectorCount(); ++i)
                    if (TQZCameraDetectorPtr detector = camera->GetDetector(i))
                        detectors.push_back(detector->DetectorID);
    TQZEventQueryParams params;
    params.StartTime = start.StartTime;
    params.EndTime = start.EndTime;
    params.Handle = start.Receiver;
    params.CacheEventCount = start.CacheEventCount;
    params.Compressed = start.Compression;
    IQZEventQueryPtr query;
    manager->QueryAllEvents(params, detectors, query);
    return query;
}

std::vector<TQZEventQueryPageClass> EventQueryPageClasses() {
    {
        // Copied under the lock, which is released before the defaults are built.
        std::lock_guard guard(g_lockEventQueryFrames);
        if (!g_classes.empty()) return g_classes;
    }
    auto stand = FrameClass<TQZStandInEventQueryPage>();
    using enum TQZEventQueryPageID;
    return {{"&Events", FrameClass<TQZStandInAlarmQueryFrame>(), Events},
            {"&Traffic", stand, Traffic},
            {"&Movement Path", stand, MovementPath},
            {"&Face Counter", stand, FaceCounter},
            {"Face &Browser", stand, FaceBrowser},
            {"&People Counter", stand, PeopleCounter},
            {"&Object Counter", stand, ObjectCounter},
            {"&License Plate", stand, LicensePlate}};
}

std::vector<TQZEventQueryPageClass> InstalledEventQueryPageClasses() {
    std::lock_guard guard(g_lockEventQueryFrames);
    return g_classes;
}

void SetEventQueryPageClasses(std::vector<TQZEventQueryPageClass> classes) {
    std::lock_guard guard(g_lockEventQueryFrames);
    g_classes = std::move(classes);
}

#include "moc_QZEventQueryFrames.cpp"
