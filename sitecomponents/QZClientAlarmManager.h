#pragma once
// The alarm manager: the site component of "AlarmManager". It keeps the site's detectors, partitions and
// actions as caches reloaded from the server (objects keep their identity across reloads), answers lookups
// and filtered lists over them, fetches the class lists on demand, enables and disables objects,
// acknowledges events, and subscribes the site with the event monitoring so that live alarm events reach the
// handlers pages register here.
//
// Handlers run on the event monitoring's reader thread. One that touches the user interface posts its work
// there and never waits for the UI thread: that thread may itself be waiting in RemoveEventHandler.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZSortedList.h"
#include "sitecomponents/QZAlarmObjects.h"
#include "sitecomponents/QZClientSiteComponent.h"
#include "sitecomponents/QZEventMonitoring.h"

QZ_EXCEPTION_CLASS(EQZClientAlarmManager, EQZClientSiteComponent)

// {2CAD3B26-DDB4-4EBE-AB76-46908E7D3723}
inline constexpr TGUID IID_IQZClientAlarmManager{
    0x2CAD3B26, 0xDDB4, 0x4EBE, {0xAB, 0x76, 0x46, 0x90, 0x8E, 0x7D, 0x37, 0x23}};

template <class I> using TQZAlarmObjectCache = TQZSortedGUIDInterfaceList<I>;

// While one lives, the alarm managers load their detectors once for the thread that made it: one page after
// another asking the same site's manager for LoadDetectors with the same ShowStates gets the first answer
// (already merged into the cache) instead of another server call. A load that failed inside the scope is
// written to the debug log once and leaves the cache as it was; the callers go on with what it holds, so
// filling several pages shows no error box for one refused call. Scopes nest; the outermost one decides.
class TQZSharedDetectorLoads {
  public:
    TQZSharedDetectorLoads();
    ~TQZSharedDetectorLoads();
    TQZSharedDetectorLoads(const TQZSharedDetectorLoads&) = delete;
    TQZSharedDetectorLoads& operator=(const TQZSharedDetectorLoads&) = delete;

  private:
    friend class TQZClientAlarmManager;
    // The loads made in the scope: (manager, ShowStates).
    std::vector<std::pair<const void*, bool>> m_done;
    bool m_outermost = false;
};

class TQZClientAlarmManager : public TQZClientSiteComponent {
  public:
    explicit TQZClientAlarmManager(IQZSiteConnectionPtr siteConnection);
    ~TQZClientAlarmManager() override;

    std::string GetComponentID() const override { return "AlarmManager"; }
    // The base's, then (each step logged on failure, the next one still run): LoadDetectors(false),
    // StartEventMonitoring, LoadPartitions, LoadActions.
    void Refresh() override;
    // StopEventMonitoring, then the base's.
    void SiteDisconnecting() override;
    // The base's items, "LastEventTime", "LastEventReceiveTime", and "Detectors", "Partitions", "Actions"
    // with every cached object's own record under its braced ID.
    IQZDataPtr GetDebugInfo() override;

    // The class lists are not cached: every call asks the server.
    void GetServerDetectorClasses(TQZAlarmDetectorClassDescriptorArray& classes);
    void GetDetectorClasses(TQZAlarmDetectorClassDescriptorArray& classes);
    // Adds "ShowUnsupportedByServer" only when the debug option "ShowDetectorsUnsupportedByServer" is on.
    void GetDeviceDetectorClasses(const TGUID& deviceID, bool showSystem,
                                  TQZAlarmDetectorClassDescriptorArray& classes);
    void GetActionClasses(TQZAlarmActionClassDescriptorArray& classes);

    // Subscribes the site with the process-wide event monitoring, OnEvent as handler.
    void StartEventMonitoring();
    // Unsubscribes when both the monitoring and a subscription exist; the subscription is dropped anyway.
    void StopEventMonitoring();
    void AddEventHandler(const TQZEventStreamHandler& handler);
    // Waits for a dispatch in progress on another thread: once it returns, the handler is never called again.
    void RemoveEventHandler(const TQZEventStreamHandler& handler);

    // Ask the server and merge the answer into the cache: entries the answer lacks leave, cached objects
    // re-load themselves (pages holding them see the new values), new ones are added. Inside a
    // TQZSharedDetectorLoads the detectors are asked once (see there).
    void LoadDetectors(bool showStates);
    void LoadPartitions();
    void LoadActions();

    IQZAlarmDetectorPtr FindDetector(const TGUID& id);
    IQZAlarmPartitionPtr FindPartition(const TGUID& id);
    IQZAlarmActionPtr FindAction(const TGUID& id);
    // "Invalid DetectorID.", "Invalid PartitionID.", "Invalid ActionID." when not cached.
    IQZAlarmDetectorPtr GetDetector(const TGUID& id);
    IQZAlarmPartitionPtr GetPartition(const TGUID& id);
    IQZAlarmActionPtr GetAction(const TGUID& id);
    std::string GetDetectorName(const TGUID& id);
    std::string GetPartitionName(const TGUID& id);
    std::string GetActionName(const TGUID& id);
    bool GetDetectorNameAndDescription(const TGUID& id, std::string& name, std::string& description);
    bool GetPartitionNameAndDescription(const TGUID& id, std::string& name, std::string& description);
    bool GetActionNameAndDescription(const TGUID& id, std::string& name, std::string& description);
    // Copies of the caches in their key order.
    TQZAlarmDetectorArray GetDetectors();
    TQZAlarmPartitionArray GetPartitions();
    TQZAlarmActionArray GetActions();

    // The filtered lists keep the cache's order; class names compare case-sensitively.
    TQZAlarmDetectorArray GetDetectorsOfClass(const std::string& className);
    TQZAlarmDetectorArray GetDetectorsOfClasses(const std::vector<std::string>& classNames);
    TQZAlarmDetectorArray GetDetectorsOfClassType(TQZAlarmDetectorClassType classType);
    TQZAlarmDetectorArray GetDetectorsOfDevice(const TGUID& deviceID);
    TQZAlarmDetectorArray GetDetectorsOfCamera(const TGUID& cameraID);
    TQZAlarmDetectorArray GetDetectorsOfDeviceByLocationType(TQZAlarmDetectorLocationType locationType,
                                                             const TGUID& deviceID);
    TQZAlarmDetectorArray GetDetectorsOfCameraByLocationType(TQZAlarmDetectorLocationType locationType,
                                                             const TGUID& cameraID);
    TQZAlarmDetectorArray GetDetectorsOfDeviceByClassType(TQZAlarmDetectorClassType classType,
                                                          const TGUID& deviceID);
    TQZAlarmDetectorArray GetDetectorsOfCameraByClassType(TQZAlarmDetectorClassType classType,
                                                          const TGUID& cameraID);
    TQZAlarmDetectorArray GetSystemDetectors();
    TQZAlarmDetectorArray GetOnBoardDetectorsOfDevice(const TGUID& deviceID);
    TQZAlarmDetectorArray GetOnBoardCameraDetectorsOfCamera(const TGUID& cameraID);
    TQZAlarmDetectorArray GetSystemCameraDetectorsOfCamera(const TGUID& cameraID);
    std::vector<TGUID> GetSystemDetectorIDs();
    std::vector<TGUID> GetOnBoardDetectorIDsOfDevice(const TGUID& deviceID);
    std::vector<TGUID> GetOnBoardCameraDetectorIDsOfCamera(const TGUID& cameraID);
    std::vector<TGUID> GetSystemCameraDetectorIDsOfCamera(const TGUID& cameraID);
    // The display names of the cached IDs in the order given, joined with ", ".
    std::string GetPartitionNamesText(const std::vector<TGUID>& ids);
    std::string GetActionNamesText(const std::vector<TGUID>& ids);

    // {"Enable": [ID]} or {"Disable": [ID]}; the caches are not reloaded.
    void EnableDetectors(const TGUID& id, bool enable);
    void EnablePartitions(const TGUID& id, bool enable);
    void EnableActions(const TGUID& id, bool enable);
    // {LastEventTime, AcknowledgeTime = now}; before any event "Invalid LastEventTime." is logged and
    // LastEventTime becomes now.
    void AcknowledgeEvents();

    TUTCTime GetLastEventTime() { return m_lastEventTime->GetValue(); }
    TUTCTime GetLastEventReceiveTime() { return m_lastEventReceiveTime->GetValue(); }
    // The subscription's handler: stamps the times and calls every registered handler in registration order;
    // an exception of one is logged and the next still runs.
    void OnEvent(const IQZEventStreamPtr& stream, const IQZEventPtr& event);

  private:
    template <class I> IQZDataPtr DebugList(TQZAlarmObjectCache<I>& cache);

    std::shared_ptr<TQZAlarmObjectCache<IQZAlarmDetector>> m_detectors;
    std::shared_ptr<TQZAlarmObjectCache<IQZAlarmPartition>> m_partitions;
    std::shared_ptr<TQZAlarmObjectCache<IQZAlarmAction>> m_actions;
    std::mutex m_subscriptionLock;
    IQZEventStreamPtr m_subscription;
    std::shared_ptr<TQZTSUTCTime> m_lastEventTime;
    std::shared_ptr<TQZTSUTCTime> m_lastEventReceiveTime;
    // Re-entrant: a handler may add or remove handlers while it is called.
    std::recursive_mutex m_handlersLock;
    std::vector<TQZEventStreamHandler> m_handlers;
};
using IQZClientAlarmManagerPtr = std::shared_ptr<TQZClientAlarmManager>;
