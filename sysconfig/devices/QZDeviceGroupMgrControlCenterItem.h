#pragma once
// Storage rules: the named groups of a site's cameras that say how the servers record them (storage mode,
// days to keep, frame-rate limit, periodic frames while nothing moves, motion data, dated exceptions and a
// week schedule), their data-tree form and the "DeviceGroupManager" calls the "Storage Groups" page item
// makes. Every camera of the site is in exactly one group; cameras move between groups, they are never added
// or removed here. Three groups are special (fixed IDs): the default group, the movement-path summary group
// and the event group; the last two carry only their two day counts.
//
// UI thread only: every call shows the working window and reports a failure with ShowException.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/QZComponentCallTimeout.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZScheduler.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "sitecomponents/QZBaseClientCamera.h"

enum TQZStorageMode : uint8_t { smNoStorage = 0, smIfMotionOccurs = 1, smStoringContinuously = 2 };
inline constexpr std::string_view kStorageModeNames[] = {"smNoStorage", "smIfMotionOccurs",
                                                         "smStoringContinuously"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZStorageMode{"TQZStorageMode", kStorageModeNames};
// The combo boxes' texts, in mode order.
inline constexpr std::string_view kStorageModeTexts[] = {"No storage", "If motion occurs",
                                                         "Storing continuously"};
// Combo index → mode: anything but 0, 1 and 2 is "If motion occurs"; and a stored mode → combo index.
TQZStorageMode StorageModeOfIndex(int32_t index);
int32_t IndexOfStorageMode(int32_t mode);

// Seconds between stored frames while nothing moves, by combo index, and the combo texts.
inline constexpr int32_t kStorageFrameRates[] = {1, 2, 10, 30, 60, 300, 900, 1800, 3600};
inline constexpr std::string_view kStorageFrameRateTexts[] = {"Every 1 sec",  "Every 2 sec",  "Every 10 sec",
                                                              "Every 30 sec", "Every 1 min",  "Every 5 min",
                                                              "Every 15 min", "Every 30 min", "Every 60 min"};
// The index of a number of seconds; 0 for one not in the table.
int32_t GetIndexByStorageFrameRate(int32_t seconds);

inline constexpr TGUID kDefaultDeviceGroupID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr TGUID kMovementPathGroupID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
inline constexpr TGUID kEventsGroupID{
    0x743E849D, 0x25C2, 0x4262, {0xA4, 0x6A, 0x4B, 0x2A, 0x57, 0x66, 0xC8, 0x6D}};
inline constexpr char kDeviceGroupComponent[] = "DeviceGroupManager";
inline constexpr int32_t kDeviceGroupTimeout = kQZComponentCallTimeout;
// A group holds at most this many devices.
inline constexpr int32_t kMaxDevicesInGroup = 256;
// The only device category the client lists.
inline constexpr char kCamerasCategory[] = "Cameras";

// One dated exception of a group: local date-times (days since 1899-12-30) as entered, minute precision.
class TQZStorageInterval {
  public:
    TQZStorageInterval(TQZStorageMode mode, TDateTime start, TDateTime end);
    static std::unique_ptr<TQZStorageInterval> CreateFromQZData(const IQZDataPtr& data);
    // {"Start", "End", "StorageMode"}.
    IQZDataPtr SaveToQZData() const;
    void LoadFromQZData(const IQZDataPtr& data);

    TDateTime Start = 0;
    TDateTime End = 0;
    // Start + (End − Start) / 2: orders the list.
    TDateTime Middle = 0;
    TQZStorageMode StorageMode = smIfMotionOccurs;
};

// One device a group lists.
class TQZClientGroupItem {
  public:
    TQZClientGroupItem(TQZBaseClientCameraPtr camera, std::string category, std::string path, bool enabled,
                       const TGUID& cameraID);
    std::string Category;
    TQZBaseClientCameraPtr Camera; // the registry's camera; not owned
    // The camera's camera-group path, outermost group first, each name followed by "\".
    std::string Path;
    // Recorded (not excluded from storage).
    bool Enabled = true;
    TGUID CameraID{};
    // The page's tree node showing the item.
    void* Node = nullptr;
};
using TQZClientGroupItemPtr = std::shared_ptr<TQZClientGroupItem>;

class TQZDeviceGrouptMgrControlCenterItem;

class TQZClientDeviceGroup {
  public:
    // Fetches the record with the item's GetGroup, then loads it.
    TQZClientDeviceGroup(const TGUID& groupID, TQZDeviceGrouptMgrControlCenterItem* item);
    virtual ~TQZClientDeviceGroup();
    // A group from a record already at hand (after "AddGroup"): no call.
    static std::unique_ptr<TQZClientDeviceGroup> CreateFromQZData(const IQZDataPtr& record,
                                                                  TQZDeviceGrouptMgrControlCenterItem* item,
                                                                  const TGUID& groupID);

    // The "SetGroup" request body.
    virtual IQZDataPtr SaveToQZData();
    // Reads Record (nothing when it is nil).
    virtual void LoadFromQZData();

    // Refuses Start ≥ End and an overlap (touching is fine); index is the list position or −1 for an append.
    bool AddStorageInterval(std::unique_ptr<TQZStorageInterval> interval, int32_t& index);
    // Fetches the record again and loads it; rebuildTree also rebuilds the group's branch of the page's tree.
    void Reload(bool rebuildTree);
    // Every day [0, 24 h) "If motion occurs".
    void InitWeekScheduler();

    // category → (subdevice GUID → item), in category order.
    using TCategoryItems = std::vector<std::pair<TGUID, TQZClientGroupItemPtr>>;
    std::vector<std::pair<std::string, TCategoryItems>> Categories;
    TCategoryItems* FindCategory(const std::string& category);
    TQZClientGroupItemPtr FindItem(const std::string& category, const TGUID& id);

    std::string Name;
    void* Node = nullptr;
    TGUID GroupID{};
    IQZDataPtr Record;
    TQZDeviceGrouptMgrControlCenterItem* PageItem = nullptr;
    std::vector<std::unique_ptr<TQZStorageInterval>> Exceptions;
    int32_t DeviceCount = 0;
    bool IsSpecial = false;
    TQZStorageMode StorageMode = smIfMotionOccurs;
    TQZWeekSchedulerArray WeekSchedule;
    bool StoreMotionInfo = false;
    int32_t MinimumDaysToStore = 0;
    int32_t MaximumDaysToStore = 0;
    bool ExceptionsModified = false;
    int32_t SpeedLimitFPS = 0;
    bool WeekScheduleEnabled = false;
    int32_t FrameRateIndex = 0;
    bool ScheduleModified = false;
    bool FrameControlEnabled = false;

  protected:
    struct TNoFetch {};
    TQZClientDeviceGroup(const TGUID& groupID, TQZDeviceGrouptMgrControlCenterItem* item, TNoFetch);
    void LoadDayCounts();
    IQZDataPtr SaveDayCounts();

  private:
    int32_t InsertInterval(const TQZStorageInterval& interval) const;
};
using TQZClientDeviceGroupPtr = std::unique_ptr<TQZClientDeviceGroup>;

// The movement-path summary group ("Density Flows Group"): only its two day counts.
class TQZClientMovementPathGroup : public TQZClientDeviceGroup {
  public:
    TQZClientMovementPathGroup(const TGUID& groupID, TQZDeviceGrouptMgrControlCenterItem* item);
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData() override;
};

// The event group ("Event Group"): only its two day counts.
class TQZEventsGroup : public TQZClientDeviceGroup {
  public:
    TQZEventsGroup(const TGUID& groupID, TQZDeviceGrouptMgrControlCenterItem* item);
    IQZDataPtr SaveToQZData() override;
    void LoadFromQZData() override;
};

// The "Storage Groups" page item: the site's groups and the "DeviceGroupManager" calls (300 s each).
class TQZDeviceGrouptMgrControlCenterItem : public TQZControlCenterItem {
  public:
    // Over the page control; nullptr makes a placeholder page "Storage Groups".
    explicit TQZDeviceGrouptMgrControlCenterItem(QWidget* page = nullptr);
    ~TQZDeviceGrouptMgrControlCenterItem() override;

    // The groups in list order: the system group, the movement-path and event groups, then the others.
    std::vector<TQZClientDeviceGroupPtr> Groups;
    TQZClientDeviceGroup* FindGroup(const TGUID& groupID);

    // Calls the page makes. Failures are shown (ShowException) and yield nothing or false.
    void LoadGroupList();
    IQZDataPtr GetGroup(const TGUID& groupID);
    TQZClientDeviceGroup* AddGroup(const std::string& name);
    void SetGroup(const IQZDataPtr& request);
    void RenameGroup(const TGUID& groupID, const std::string& name);
    // devices: category → the selected devices' GUIDs. Asks first; "No" sends nothing and still answers true
    // (the caller reloads both groups all the same).
    bool MoveDevices(TQZClientDeviceGroup& from, TQZClientDeviceGroup& to,
                     const std::vector<std::pair<std::string, std::vector<TGUID>>>& devices);
    void DeleteGroup(const TGUID& groupID);

    // The camera of the page's site for "Cameras"; nil for another category or an unknown camera.
    TQZBaseClientCameraPtr FindSubDevice(const TGUID& id, const std::string& category);
    // For "Cameras" the camera's group path and CameraID, else "" and the null GUID.
    void GetSubDeviceDataByCategory(const std::string& category, const TQZBaseClientCameraPtr& camera,
                                    std::string& path, TGUID& cameraID);

    // Where cameras are looked up (siteID, cameraID); the process's camera registry by default.
    std::function<TQZBaseClientCameraPtr(const TGUID& siteID, const TGUID& cameraID)> CameraLookup;
    // The page rebuilds its whole tree, or one group's branch.
    std::function<void()> OnRebuildTree;
    std::function<void(TQZClientDeviceGroup&)> OnRebuildGroup;

    // The page's steps around activation: before the page shows, after the list is loaded, and before it
    // goes (where unapplied changes are asked about).
    std::function<void()> OnBeforeActivate, OnAfterActivate, OnBeforeDeactivate;
    // The item goes: the page lets go of it (the page itself goes after the item's own members).
    std::function<void()> OnDestroy;

    // The list is loaded again every time the page is shown.
    void BeforeActivate() override;
    void AfterActivate() override;
    void BeforeDeactivate() override;

  private:
    IQZDataPtr Call(const std::string& procName, const IQZDataPtr& data, const std::string& status);
    void RebuildTree();
    TGUID m_siteID{};
};
using TQZDeviceGrouptMgrControlCenterItemPtr = std::shared_ptr<TQZDeviceGrouptMgrControlCenterItem>;
