/*
 * Keeps client-side caches of a site's detectors, partitions and actions, answers queries from
 * them and passes live alarm events on to registered handlers. Loads run in two stages: the server
 * call completes first, then its answer is merged under the cache's lock, so lookups are not held
 * up by the network. Queries either find one object under that lock or copy the list and filter
 * the copy without it. Event handlers are guarded by a separate re-entrant lock, and the
 * subscription by a third. Enabling or disabling sends a request and leaves the caches alone until
 * the next load.
 */
#include "sitecomponents/QZClientAlarmManager.h"

#include <algorithm>
#include <functional>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZDebugLog.h"

namespace {

// Picks out the nested trees of a data tree in index order and skips values of other types. A null
// tree gives an empty list, which lets callers pass a server answer straight in without checking
// it.
std::vector<IQZDataPtr> NestedTrees(const IQZDataPtr& data) {
    std::vector<IQZDataPtr> trees;
    if (!data) return trees;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        if (data->GetDataTypeByIndex(i) == dtQZData) trees.push_back(data->GetQZDataByIndex(i));
    return trees;
}

// Appends to the array and does not empty it, so the callers clear theirs first. A null list adds
// nothing.
template <class T, class A> void ReadDescriptors(const IQZDataPtr& list, A& classes) {
    for (const auto& record : NestedTrees(list))
        classes.push_back(CreateFromQZData<T>(*record));
}

// Merges a load answer into a cache under the cache's lock: entries the answer lacks leave, cached objects
// re-load in place, new ones are added. A nil answer counts as an empty one.
template <class T, class I> void MergeIntoCache(TQZAlarmObjectCache<I>& cache, const IQZDataPtr& answer) {
    // Replacing a nil answer with an empty tree means the loops below need no null case: the first
    // one then deletes every entry and the second adds none.
    const IQZDataPtr response = answer ? answer : CreateQZData();
    TQZListLocker locker(cache);
    // Walks backwards because Delete(i) moves the later entries down by one. With entries 0 to 4,
    // deleting 3 leaves 0 to 2 where they were, so no entry is skipped. The test looks for the
    // key's name at the top level of the answer, so the server must name each record by its GUID.
    for (int32_t i = cache.GetCount() - 1; i >= 0; --i)
        if (!response->Exists(GUIDToName(cache.GetKey(i)))) cache.Delete(i);
    for (const auto& record : NestedTrees(response)) {
        // Here the ID comes from inside the record, not from the name it is stored under as in the
        // deletion loop. Both have to agree for an object to survive a reload in place.
        const TGUID id = QZAlarmRead::GUID(*record, T::kIDName);
        const int32_t index = cache.IndexOfKey(id);
        if (index >= 0) {
            // Loading into the existing object instead of replacing it keeps pointers handed out
            // earlier valid and current.
            cache.GetValue(index)->LoadFromQZDataOrDefault(*record);
        } else {
            auto object = CreateFromQZData<T>(*record);
            cache.Add(object->GetID(), object);
        }
    }
}

// The lock spans both the search and the read, because an index is only good until another thread
// adds or deletes an entry. The returned shared pointer keeps the object alive even if a later
// load drops it from the cache.
template <class I> std::shared_ptr<I> FindIn(TQZAlarmObjectCache<I>& cache, const TGUID& id) {
    TQZListLocker locker(cache);
    const int32_t index = cache.IndexOfKey(id);
    return index >= 0 ? cache.GetValue(index) : nullptr;
}

// Takes a snapshot under the lock. The array is separate but the objects are shared, so a reload
// can still change their values while a caller walks the copy.
template <class I> std::vector<std::shared_ptr<I>> Copy(TQZAlarmObjectCache<I>& cache) {
    TQZListLocker locker(cache);
    return cache.ValuesToArray();
}

// Both outputs are emptied before the null check, so a caller that ignores a false result sees
// empty strings and not leftovers from an earlier call.
template <class P> bool NameAndDescription(const P& object, std::string& name, std::string& description) {
    name.clear();
    description.clear();
    if (!object) return false;
    name = object->GetDisplayName();
    description = object->GetDescription();
    return true;
}

// IDs that are not cached are left out along with their separator: for A, an unknown ID and B the
// text is "A, B". Each ID is looked up under its own lock, so a reload may fall between two names.
template <class I> std::string NamesText(TQZAlarmObjectCache<I>& cache, const std::vector<TGUID>& ids) {
    std::string text;
    for (const auto& id : ids) {
        const auto object = FindIn(cache, id);
        if (!object) continue;
        if (!text.empty()) text += ", ";
        text += object->GetDisplayName();
    }
    return text;
}

// The key carries the direction and the nested list carries the ID, so one request shape serves
// detectors, partitions and actions alike.
IQZDataPtr EnableRequest(const TGUID& id, bool enable) {
    IQZDataPtr data = CreateQZData();
    data->SetNewQZData(enable ? "Enable" : "Disable")->AddGUID(id);
    return data;
}

std::vector<TGUID> IDs(const TQZAlarmDetectorArray& detectors) {
    std::vector<TGUID> ids;
    for (const auto& detector : detectors)
        ids.push_back(detector->GetID());
    return ids;
}

// One guarded step of Refresh: an exception is logged and the next step still runs.
void RefreshStep(const std::function<void()>& step,
                 std::source_location loc = std::source_location::current()) {
    // The default source location is evaluated where RefreshStep is called, so the log points at
    // the step in Refresh and not at this helper. Only exceptions derived from std::exception are
    // held back here.
    try {
        step();
    } catch (const std::exception& e) {
        DebugPrintProcException(e, loc);
    }
}

} // namespace

TQZClientAlarmManager::TQZClientAlarmManager(IQZSiteConnectionPtr siteConnection)
    : TQZClientSiteComponent(std::move(siteConnection)),
      m_detectors(std::make_shared<TQZAlarmObjectCache<IQZAlarmDetector>>()),
      m_partitions(std::make_shared<TQZAlarmObjectCache<IQZAlarmPartition>>()),
      m_actions(std::make_shared<TQZAlarmObjectCache<IQZAlarmAction>>()),
      m_lastEventTime(std::make_shared<TQZTSUTCTime>(1, "LastEventTime")),
      m_lastEventReceiveTime(std::make_shared<TQZTSUTCTime>(1, "LastEventReceiveTime")) {}

TQZClientAlarmManager::~TQZClientAlarmManager() {
    // An exception leaving a destructor would end the program, so a failed unsubscribe is only
    // logged. The subscription's handler is bound to this object, which is why it is withdrawn
    // before the members go.
    try {
        StopEventMonitoring();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TQZClientAlarmManager::Refresh() {
    // The base refresh runs unguarded: if it throws, none of the steps below run and the caller
    // gets the exception.
    TQZClientSiteComponent::Refresh();
    RefreshStep([this] { LoadDetectors(false); });
    RefreshStep([this] { StartEventMonitoring(); });
    RefreshStep([this] { LoadPartitions(); });
    RefreshStep([this] { LoadActions(); });
}

void TQZClientAlarmManager::SiteDisconnecting() {
    // Unsubscribes first, while the base component has not yet begun its own disconnecting.
    StopEventMonitoring();
    TQZClientSiteComponent::SiteDisconnecting();
}

template <class I> IQZDataPtr TQZClientAlarmManager::DebugList(TQZAlarmObjectCache<I>& cache) {
    IQZDataPtr list = CreateQZData();
    // Walks a copy, so the cache is not locked while the objects write their debug records.
    for (const auto& object : Copy(cache)) {
        IQZDataPtr record;
        object->GetDebugInfo(record);
        list->SetQZData(GUIDToName(object->GetID()), record);
    }
    return list;
}

IQZDataPtr TQZClientAlarmManager::GetDebugInfo() {
    IQZDataPtr info = TQZClientSiteComponent::GetDebugInfo();
    m_lastEventTime->WriteToQZData(*info);
    m_lastEventReceiveTime->WriteToQZData(*info);
    info->SetQZData("Detectors", DebugList(*m_detectors));
    info->SetQZData("Partitions", DebugList(*m_partitions));
    info->SetQZData("Actions", DebugList(*m_actions));
    return info;
}

// ---------------------------------------------------------------------------------------------------------
// Class lists

void TQZClientAlarmManager::GetServerDetectorClasses(TQZAlarmDetectorClassDescriptorArray& classes) {
    // Cleared before the call, so a call that throws leaves the caller with an empty list and not
    // a stale one. The other class list methods do the same.
    classes.clear();
    const IQZDataPtr result = CallProc("GetServerDetectorClasses", nullptr, kQZComponentCallTimeout);
    // This answer wraps the descriptors in a "ServerDetectorClasses" tree, while the other class
    // calls return them at the top level. The null check is needed because the answer is
    // dereferenced to reach that tree.
    if (result)
        ReadDescriptors<TQZAlarmDetectorClassDescriptor>(QZAlarmRead::Tree(*result, "ServerDetectorClasses"),
                                                         classes);
}

void TQZClientAlarmManager::GetDetectorClasses(TQZAlarmDetectorClassDescriptorArray& classes) {
    classes.clear();
    IQZDataPtr request = CreateQZData();
    // Calls the same server procedure as GetDeviceDetectorClasses; only the flags and the absence
    // of a device ID tell the two requests apart.
    request->SetBoolean("ShowSystem", true);
    ReadDescriptors<TQZAlarmDetectorClassDescriptor>(
        CallProc("GetDetectorClasses", request, kQZComponentCallTimeout), classes);
}

void TQZClientAlarmManager::GetDeviceDetectorClasses(const TGUID& deviceID, bool showSystem,
                                                     TQZAlarmDetectorClassDescriptorArray& classes) {
    classes.clear();
    IQZDataPtr request = CreateQZData();
    request->SetBoolean("ShowOnBoard", true);
    request->SetGUID("DeviceID", deviceID);
    request->SetBoolean("ShowSystem", showSystem);
    if (QZDebugOptions.Client.ShowDetectorsUnsupportedByServer)
        request->SetBoolean("ShowUnsupportedByServer", true);
    ReadDescriptors<TQZAlarmDetectorClassDescriptor>(
        CallProc("GetDetectorClasses", request, kQZComponentCallTimeout), classes);
}

void TQZClientAlarmManager::GetActionClasses(TQZAlarmActionClassDescriptorArray& classes) {
    classes.clear();
    ReadDescriptors<TQZAlarmActionClassDescriptor>(
        CallProc("GetActionClasses", nullptr, kQZComponentCallTimeout), classes);
}

// ---------------------------------------------------------------------------------------------------------
// Live events

void TQZClientAlarmManager::StartEventMonitoring() {
    // Throws when there is no event monitoring, before any state has changed. Called from Refresh,
    // this is logged and the partitions and actions still load.
    const IQZEventMonitoringPtr monitoring = ClientEventMonitoring();
    if (!monitoring) throw EQZClientAlarmManager("EventMonitoring not available.");
    IQZEventStreamPtr stream;
    // The new subscription is made before the old one is given up, so a repeated Refresh leaves no
    // gap in which events would be missed.
    monitoring->Subscribe(GetSiteID(), stream, EventStreamHandler<&TQZClientAlarmManager::OnEvent>(this));
    IQZEventStreamPtr previous;
    {
        std::lock_guard guard(m_subscriptionLock);
        previous = std::exchange(m_subscription, stream);
    }
    // A second Refresh must not leave the first subscription behind, delivering to a dead handler.
    if (previous) monitoring->Unsubscribe(previous);
}

// Taking the stream out under the lock means that of two simultaneous stops only one gets it and
// unsubscribes. A repeated stop finds null and does nothing, so both SiteDisconnecting and the
// destructor can call this. The monitoring is called after the lock is released.
void TQZClientAlarmManager::StopEventMonitoring() {
    IQZEventStreamPtr stream;
    {
        std::lock_guard guard(m_subscriptionLock);
        stream = std::exchange(m_subscription, nullptr);
    }
    const IQZEventMonitoringPtr monitoring = ClientEventMonitoring();
    if (monitoring && stream) monitoring->Unsubscribe(stream);
}

// Duplicates are kept: a handler added twice is called twice for each event and has to be removed
// twice.
void TQZClientAlarmManager::AddEventHandler(const TQZEventStreamHandler& handler) {
    std::lock_guard guard(m_handlersLock);
    m_handlers.push_back(handler);
}

void TQZClientAlarmManager::RemoveEventHandler(const TQZEventStreamHandler& handler) {
    std::lock_guard guard(m_handlersLock);
    // Erases only the first equal entry; a handler that was never added is ignored.
    auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
    if (it != m_handlers.end()) m_handlers.erase(it);
}

void TQZClientAlarmManager::OnEvent(const IQZEventStreamPtr& stream, const IQZEventPtr& event) {
    // Both times are set before the handlers run, so a handler that asks for the last event time
    // gets the one of the event it is handling. The receive time is this machine's clock, the
    // other is the event's own.
    m_lastEventReceiveTime->SetValue(GetUTCNow());
    m_lastEventTime->SetValue(event->GetEventTime());
    // Held for the whole dispatch. This is what makes RemoveEventHandler on another thread wait,
    // and it also means that a slow handler delays adding and removing elsewhere.
    std::lock_guard guard(m_handlersLock);
    // A handler may add or remove handlers while it runs (the lock is re-entrant for this thread): walk a
    // copy, and skip a handler that an earlier one has removed.
    const std::vector<TQZEventStreamHandler> handlers = m_handlers;
    for (const auto& handler : handlers) {
        // Checks the live list, not the copy. With handlers A, B and C, if A removes B then B is
        // skipped and C still runs. A handler added during the dispatch is not in the copy and
        // gets its first call with the next event.
        if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) continue;
        try {
            handler(stream, event);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Caches

namespace {
// The outermost live scope of the current thread, or null outside any. Being per thread, it needs
// no lock, and a scope on one thread has no effect on loads made by another.
thread_local TQZSharedDetectorLoads* t_sharedLoads = nullptr;
} // namespace

TQZSharedDetectorLoads::TQZSharedDetectorLoads() {
    // An inner scope finds the pointer already set and leaves it, so its loads are recorded in the
    // outermost one and stay known after the inner one ends.
    if (!t_sharedLoads) {
        t_sharedLoads = this;
        m_outermost = true;
    }
}

TQZSharedDetectorLoads::~TQZSharedDetectorLoads() {
    // Only the scope that set the pointer clears it. It has to be destroyed on the thread that
    // made it, since another thread would clear its own pointer and leave this one dangling.
    if (m_outermost) t_sharedLoads = nullptr;
}

void TQZClientAlarmManager::LoadDetectors(bool showStates) {
    TQZSharedDetectorLoads* shared = t_sharedLoads;
    if (shared) {
        // The manager's address is part of the key, so managers of different sites do not share
        // loads. In one scope, LoadDetectors(false), (true) and (false) again make two server
        // calls: the third finds its key and returns.
        const std::pair<const void*, bool> key{this, showStates};
        if (std::find(shared->m_done.begin(), shared->m_done.end(), key) != shared->m_done.end()) return;
        // Recorded before the call, so a load that fails is not tried again within the scope.
        shared->m_done.push_back(key);
    }
    try {
        IQZDataPtr request = CreateQZData();
        request->SetBoolean("ShowStates", showStates);
        // The server call is an argument and so finishes before the merge starts. If it throws,
        // the cache has not been touched.
        MergeIntoCache<TQZAlarmDetector>(
            *m_detectors, CallProcCompressed("GetDetectors", request, kQZComponentCallTimeout));
    } catch (const std::exception& e) {
        // Without a scope the caller has to learn of the failure, so the exception goes on
        // unchanged. Within one it ends here, and the caller works with what is cached.
        if (!shared) throw;
        DebugPrintProcException(e);
    }
}

void TQZClientAlarmManager::LoadPartitions() {
    MergeIntoCache<TQZAlarmPartition>(*m_partitions,
                                      CallProc("GetPartitions", nullptr, kQZComponentCallTimeout));
}

void TQZClientAlarmManager::LoadActions() {
    MergeIntoCache<TQZAlarmAction>(*m_actions, CallProc("GetActions", nullptr, kQZComponentCallTimeout));
}

IQZAlarmDetectorPtr TQZClientAlarmManager::FindDetector(const TGUID& id) {
    return FindIn(*m_detectors, id);
}
IQZAlarmPartitionPtr TQZClientAlarmManager::FindPartition(const TGUID& id) {
    return FindIn(*m_partitions, id);
}
IQZAlarmActionPtr TQZClientAlarmManager::FindAction(const TGUID& id) {
    return FindIn(*m_actions, id);
}

IQZAlarmDetectorPtr TQZClientAlarmManager::GetDetector(const TGUID& id) {
    // The Get methods are for callers that need the object and throw when it is not cached; the
    // Find methods return null, and the name methods an empty string.
    if (auto detector = FindDetector(id)) return detector;
    throw EQZClientAlarmManager("Invalid DetectorID.");
}

IQZAlarmPartitionPtr TQZClientAlarmManager::GetPartition(const TGUID& id) {
    if (auto partition = FindPartition(id)) return partition;
    throw EQZClientAlarmManager("Invalid PartitionID.");
}

IQZAlarmActionPtr TQZClientAlarmManager::GetAction(const TGUID& id) {
    if (auto action = FindAction(id)) return action;
    throw EQZClientAlarmManager("Invalid ActionID.");
}

std::string TQZClientAlarmManager::GetDetectorName(const TGUID& id) {
    const auto detector = FindDetector(id);
    return detector ? detector->GetDisplayName() : std::string();
}

std::string TQZClientAlarmManager::GetPartitionName(const TGUID& id) {
    const auto partition = FindPartition(id);
    return partition ? partition->GetDisplayName() : std::string();
}

std::string TQZClientAlarmManager::GetActionName(const TGUID& id) {
    const auto action = FindAction(id);
    return action ? action->GetDisplayName() : std::string();
}

bool TQZClientAlarmManager::GetDetectorNameAndDescription(const TGUID& id, std::string& name,
                                                          std::string& description) {
    return NameAndDescription(FindDetector(id), name, description);
}

bool TQZClientAlarmManager::GetPartitionNameAndDescription(const TGUID& id, std::string& name,
                                                           std::string& description) {
    return NameAndDescription(FindPartition(id), name, description);
}

bool TQZClientAlarmManager::GetActionNameAndDescription(const TGUID& id, std::string& name,
                                                        std::string& description) {
    return NameAndDescription(FindAction(id), name, description);
}

TQZAlarmDetectorArray TQZClientAlarmManager::GetDetectors() {
    return Copy(*m_detectors);
}
TQZAlarmPartitionArray TQZClientAlarmManager::GetPartitions() {
    return Copy(*m_partitions);
}
TQZAlarmActionArray TQZClientAlarmManager::GetActions() {
    return Copy(*m_actions);
}

// ---------------------------------------------------------------------------------------------------------
// Filtered lists: a copy of the detector cache, walked in its order.

namespace {
// Filters a snapshot, so the predicate runs without the cache's lock. The predicates capture their
// arguments by reference, which holds because they are used up before this returns.
template <class F> TQZAlarmDetectorArray Matching(const TQZAlarmDetectorArray& all, F matches) {
    TQZAlarmDetectorArray result;
    for (const auto& detector : all)
        if (matches(*detector)) result.push_back(detector);
    return result;
}
} // namespace

TQZAlarmDetectorArray TQZClientAlarmManager::GetDetectorsOfClass(const std::string& className) {
    return Matching(GetDetectors(), [&](IQZAlarmDetector& d) { return d.GetDetectorClass() == className; });
}

TQZAlarmDetectorArray
TQZClientAlarmManager::GetDetectorsOfClasses(const std::vector<std::string>& classNames) {
    return Matching(GetDetectors(), [&](IQZAlarmDetector& d) {
        // An empty list of class names matches no detector; it does not mean "any class".
        return std::find(classNames.begin(), classNames.end(), d.GetDetectorClass()) != classNames.end();
    });
}

TQZAlarmDetectorArray TQZClientAlarmManager::GetDetectorsOfClassType(TQZAlarmDetectorClassType classType) {
    return Matching(GetDetectors(),
                    [&](IQZAlarmDetector& d) { return d.GetDetectorClassType() == classType; });
}

TQZAlarmDetectorArray TQZClientAlarmManager::GetDetectorsOfDevice(const TGUID& deviceID) {
    return Matching(GetDetectors(), [&](IQZAlarmDetector& d) { return d.GetDeviceID() == deviceID; });
}

TQZAlarmDetectorArray TQZClientAlarmManager::GetDetectorsOfCamera(const TGUID& cameraID) {
    return Matching(GetDetectors(), [&](IQZAlarmDetector& d) { return d.GetCameraID() == cameraID; });
}

TQZAlarmDetectorArray
TQZClientAlarmManager::GetDetectorsOfDeviceByLocationType(TQZAlarmDetectorLocationType locationType,
                                                          const TGUID& deviceID) {
    return Matching(GetDetectors(), [&](IQZAlarmDetector& d) {
        return d.GetLocationType() == locationType && d.GetDeviceID() == deviceID;
    });
}

TQZAlarmDetectorArray
TQZClientAlarmManager::GetDetectorsOfCameraByLocationType(TQZAlarmDetectorLocationType locationType,
                                                          const TGUID& cameraID) {
    return Matching(GetDetectors(), [&](IQZAlarmDetector& d) {
        return d.GetLocationType() == locationType && d.GetCameraID() == cameraID;
    });
}

TQZAlarmDetectorArray
TQZClientAlarmManager::GetDetectorsOfDeviceByClassType(TQZAlarmDetectorClassType classType,
                                                       const TGUID& deviceID) {
    return Matching(GetDetectors(), [&](IQZAlarmDetector& d) {
        return d.GetDetectorClassType() == classType && d.GetDeviceID() == deviceID;
    });
}

TQZAlarmDetectorArray
TQZClientAlarmManager::GetDetectorsOfCameraByClassType(TQZAlarmDetectorClassType classType,
                                                       const TGUID& cameraID) {
    return Matching(GetDetectors(), [&](IQZAlarmDetector& d) {
        return d.GetDetectorClassType() == classType && d.GetCameraID() == cameraID;
    });
}

TQZAlarmDetectorArray TQZClientAlarmManager::GetSystemDetectors() {
    return Matching(GetDetectors(), [](IQZAlarmDetector& d) { return d.GetLocationType() == ltSystem; });
}

TQZAlarmDetectorArray TQZClientAlarmManager::GetOnBoardDetectorsOfDevice(const TGUID& deviceID) {
    // Selects by location type, whereas the on-board and system camera lists below select by class
    // type. The two are separate properties of a detector, so the lists are not interchangeable.
    return GetDetectorsOfDeviceByLocationType(ltOnBoard, deviceID);
}

TQZAlarmDetectorArray TQZClientAlarmManager::GetOnBoardCameraDetectorsOfCamera(const TGUID& cameraID) {
    return GetDetectorsOfCameraByClassType(ctOnBoardCamera, cameraID);
}

TQZAlarmDetectorArray TQZClientAlarmManager::GetSystemCameraDetectorsOfCamera(const TGUID& cameraID) {
    return GetDetectorsOfCameraByClassType(ctSystemCamera, cameraID);
}

std::vector<TGUID> TQZClientAlarmManager::GetSystemDetectorIDs() {
    return IDs(GetSystemDetectors());
}

std::vector<TGUID> TQZClientAlarmManager::GetOnBoardDetectorIDsOfDevice(const TGUID& deviceID) {
    return IDs(GetOnBoardDetectorsOfDevice(deviceID));
}

std::vector<TGUID> TQZClientAlarmManager::GetOnBoardCameraDetectorIDsOfCamera(const TGUID& cameraID) {
    return IDs(GetOnBoardCameraDetectorsOfCamera(cameraID));
}

std::vector<TGUID> TQZClientAlarmManager::GetSystemCameraDetectorIDsOfCamera(const TGUID& cameraID) {
    return IDs(GetSystemCameraDetectorsOfCamera(cameraID));
}

std::string TQZClientAlarmManager::GetPartitionNamesText(const std::vector<TGUID>& ids) {
    return NamesText(*m_partitions, ids);
}

std::string TQZClientAlarmManager::GetActionNamesText(const std::vector<TGUID>& ids) {
    return NamesText(*m_actions, ids);
}

// ---------------------------------------------------------------------------------------------------------
// Changes on the server

void TQZClientAlarmManager::EnableDetectors(const TGUID& id, bool enable) {
    // The answer is not looked at: success means that the call did not throw. Cached detectors
    // show the new state only after another LoadDetectors.
    CallProc("EnableDetectors", EnableRequest(id, enable), kQZComponentCallTimeout);
}

void TQZClientAlarmManager::EnablePartitions(const TGUID& id, bool enable) {
    CallProc("EnablePartitions", EnableRequest(id, enable), kQZComponentCallTimeout);
}

void TQZClientAlarmManager::EnableActions(const TGUID& id, bool enable) {
    CallProc("EnableActions", EnableRequest(id, enable), kQZComponentCallTimeout);
}

void TQZClientAlarmManager::AcknowledgeEvents() {
    // Read once, so that the fallback and the acknowledge time are the same instant. With the
    // clock at 5000 and the last event at 4200 the request carries 4200 and 5000; with no event
    // yet it carries 5000 twice, and GetLastEventTime returns 5000 from then on.
    const TUTCTime now = GetUTCNow();
    if (m_lastEventTime->GetValue() <= 0) {
        DebugPrint("Invalid LastEventTime.");
        m_lastEventTime->SetValue(now);
    }
    IQZDataPtr request = CreateQZData();
    m_lastEventTime->WriteToQZData(*request);
    request->SetUTCTime("AcknowledgeTime", now);
    CallProc("AcknowledgeEvents", request, kQZComponentCallTimeout);
}
