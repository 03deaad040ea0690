#pragma once
// The alarm vocabulary the whole client shares: the detector, event and action enumerations, the event
// message of one detector event code (TQZAlarmEventMessage) and the per-detector-class table of them
// (TQZAlarmEventMessages), and the alarm event record TQZEvent that event monitoring, event queries and alarm
// lists build from the server's data trees.
//
// Reading a message or an event never raises: an absent key, or one of another type, or an enumeration text
// that names no value, reads as its default. The class tables of detectors and actions are in
// QZAlarmClasses.h; the event-info texts in QZEventInfoParsers.h.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QZClasses.h"
#include "foundation/QZData.h"
#include "foundation/QZEnum.h"
#include "foundation/QZExceptions.h"
#include "foundation/UTCTime.h"

// ---------------------------------------------------------------------------------------------------------
// Enumerations, stored as identifier text

// The record enumerations have a fixed 32-bit type, so that any ordinal stored in one is a defined value;
// the texts and lists show an ordinal outside the names as empty.
enum TQZAlarmDetectorState : int32_t {
    adsInitializing,
    adsOnline,
    adsSignal,
    adsOffline,
    adsError,
    adsInactive
};
inline constexpr std::string_view kAlarmDetectorStateNames[] = {
    "adsInitializing", "adsOnline", "adsSignal", "adsOffline", "adsError", "adsInactive"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZAlarmDetectorState{"TQZAlarmDetectorState",
                                                                kAlarmDetectorStateNames};

enum TQZAlarmDetectorEventState : int32_t {
    desInitBegin,
    desInitCompleted,
    desInitFailed,
    desRestored,
    desSignal,
    desSimpleEvent,
    desInactive,
    desActive
};
inline constexpr std::string_view kAlarmDetectorEventStateNames[] = {
    "desInitBegin", "desInitCompleted", "desInitFailed", "desRestored",
    "desSignal",    "desSimpleEvent",   "desInactive",   "desActive"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZAlarmDetectorEventState{"TQZAlarmDetectorEventState",
                                                                     kAlarmDetectorEventStateNames};

enum TQZAlarmDetectorEventType : int32_t { detSimpleEvent, detSignal, detRestore };
inline constexpr std::string_view kAlarmDetectorEventTypeNames[] = {"detSimpleEvent", "detSignal",
                                                                    "detRestore"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZAlarmDetectorEventType{"TQZAlarmDetectorEventType",
                                                                    kAlarmDetectorEventTypeNames};

enum TQZAlarmEventType : int32_t { etSignal, etAlarm };
inline constexpr std::string_view kAlarmEventTypeNames[] = {"etSignal", "etAlarm"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZAlarmEventType{"TQZAlarmEventType", kAlarmEventTypeNames};

enum TQZAlarmDetectorLocationType : int32_t { ltSystem, ltOnBoard };
inline constexpr std::string_view kAlarmDetectorLocationTypeNames[] = {"ltSystem", "ltOnBoard"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZAlarmDetectorLocationType{"TQZAlarmDetectorLocationType",
                                                                       kAlarmDetectorLocationTypeNames};

enum TQZAlarmDetectorClassType : int32_t { ctSystem, ctOnBoard, ctOnBoardCamera, ctSystemCamera };
inline constexpr std::string_view kAlarmDetectorClassTypeNames[] = {"ctSystem", "ctOnBoard",
                                                                    "ctOnBoardCamera", "ctSystemCamera"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZAlarmDetectorClassType{"TQZAlarmDetectorClassType",
                                                                    kAlarmDetectorClassTypeNames};

enum TQZAlarmDetectorCategory { dcPeople, dcVehicle, dcObject, dcMiscellaneous, dcSystem };
inline constexpr std::string_view kAlarmDetectorCategoryNames[] = {"dcPeople", "dcVehicle", "dcObject",
                                                                   "dcMiscellaneous", "dcSystem"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZAlarmDetectorCategory{"TQZAlarmDetectorCategory",
                                                                   kAlarmDetectorCategoryNames};

enum TQZAlarmActionCategory { acClient, acServer, acCamera, acMobile, acInternet, acMiscellaneous };
inline constexpr std::string_view kAlarmActionCategoryNames[] = {"acClient", "acServer",   "acCamera",
                                                                 "acMobile", "acInternet", "acMiscellaneous"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZAlarmActionCategory{"TQZAlarmActionCategory",
                                                                 kAlarmActionCategoryNames};

enum TQZActionExecuteServersMode {
    smAllServers,
    smSpecifiedServers,
    smTriggeredServer,
    smMasterOnly,
    smSlaveIfNoMaster
};
inline constexpr std::string_view kActionExecuteServersModeNames[] = {
    "smAllServers", "smSpecifiedServers", "smTriggeredServer", "smMasterOnly", "smSlaveIfNoMaster"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZActionExecuteServersMode{"TQZActionExecuteServersMode",
                                                                      kActionExecuteServersModeNames};

// The "FileLaunchType" of the launch-program action's settings.
enum TQZProgramLaunchType { pltDefault, pltOpen, pltEdit, pltPrint };
inline constexpr std::string_view kProgramLaunchTypeNames[] = {"pltDefault", "pltOpen", "pltEdit",
                                                               "pltPrint"};
inline constexpr TQZEnumTypeInfo TypeInfo_TQZProgramLaunchType{"TQZProgramLaunchType",
                                                               kProgramLaunchTypeNames};

// On which servers of a site an alarm action runs.
struct TQZActionExecuteServers {
    TQZActionExecuteServersMode Mode = smAllServers;
    std::vector<TGUID> ServerIDs;
};

// ---------------------------------------------------------------------------------------------------------
// Lenient reads of outside records: the default when the item is absent or holds another type.

namespace QZAlarmRead {
int32_t Integer(IQZData& data, std::string_view name, int32_t def);
int64_t Int64(IQZData& data, std::string_view name, int64_t def);
double Double(IQZData& data, std::string_view name, double def);
bool Boolean(IQZData& data, std::string_view name, bool def);
std::string String(IQZData& data, std::string_view name);
TGUID GUID(IQZData& data, std::string_view name);
// Absent: the current UTC time.
TUTCTime UTCTimeOrNow(IQZData& data, std::string_view name);
// The ordinal of the identifier text; the default also when the text names no value.
int Enum(IQZData& data, std::string_view name, const TQZEnumTypeInfo& typeInfo, int def);
// The nested tree, nullptr when absent or of another type.
IQZDataPtr Tree(IQZData& data, std::string_view name);
} // namespace QZAlarmRead

// ---------------------------------------------------------------------------------------------------------
// Event messages

QZ_EXCEPTION_CLASS(EQZAlarmEventMessage, QZException)

// {637A1FDB-EB0F-4E87-9DC8-E0C72D17190E}
inline constexpr TGUID IID_IQZAlarmEventMessage{
    0x637A1FDB, 0xEB0F, 0x4E87, {0x9D, 0xC8, 0xE0, 0xC7, 0x2D, 0x17, 0x19, 0x0E}};

// What a detector class says for one event code.
class IQZAlarmEventMessage : public virtual IQZInterface {
  public:
    virtual int32_t GetEventCode() = 0;
    // A code of the message registry; -1 = none.
    virtual int32_t GetMessageCode() = 0;
    // Overrides the registered message when not empty.
    virtual std::string GetMessageText() = 0;
    virtual void SetMessageText(const std::string& text) = 0;
    virtual TQZAlarmEventType GetEventType() = 0;
    virtual void SetEventType(TQZAlarmEventType eventType) = 0;
    virtual bool GetFilterOut() = 0;
    virtual void SetFilterOut(bool filterOut) = 0;
    // A new tree: "EventCode", "MessageCode", "MessageText", "EventType", "FilterOut".
    virtual void SaveToQZData(IQZDataPtr& data) = 0;
    // Reads all five keys; absent codes give -1, the event type etSignal, the rest empty or False.
    virtual void LoadFromQZData(IQZData& data) = 0;
};
using IQZAlarmEventMessagePtr = std::shared_ptr<IQZAlarmEventMessage>;
using TQZAlarmEventMessageArray = std::vector<IQZAlarmEventMessagePtr>;

class TQZAlarmEventMessage : public TQZInterfacedObject, public virtual IQZAlarmEventMessage {
  public:
    // An empty text, FilterOut False.
    TQZAlarmEventMessage(int32_t eventCode, int32_t messageCode, TQZAlarmEventType eventType);
    static std::shared_ptr<TQZAlarmEventMessage> CreateFromQZData(IQZData& data);

    int32_t GetEventCode() override { return m_eventCode; }
    int32_t GetMessageCode() override { return m_messageCode; }
    std::string GetMessageText() override { return m_messageText; }
    void SetMessageText(const std::string& text) override { m_messageText = text; }
    TQZAlarmEventType GetEventType() override { return m_eventType; }
    void SetEventType(TQZAlarmEventType eventType) override { m_eventType = eventType; }
    bool GetFilterOut() override { return m_filterOut; }
    void SetFilterOut(bool filterOut) override { m_filterOut = filterOut; }
    void SaveToQZData(IQZDataPtr& data) override;
    void LoadFromQZData(IQZData& data) override;
    // Writes the five keys into an existing tree.
    void WriteToQZData(IQZData& data);

  private:
    int32_t m_eventCode;
    int32_t m_messageCode;
    std::string m_messageText;
    TQZAlarmEventType m_eventType;
    bool m_filterOut = false;
};

// {F2E08366-4D73-4EDF-B502-3B0FFE7D6D6B}
inline constexpr TGUID IID_IQZAlarmEventMessages{
    0xF2E08366, 0x4D73, 0x4EDF, {0xB5, 0x02, 0x3B, 0x0F, 0xFE, 0x7D, 0x6D, 0x6B}};

// The messages of one detector class, under a lock of their own.
class IQZAlarmEventMessages : public virtual IQZInterface {
  public:
    // A copy of the array.
    virtual void GetMessages(TQZAlarmEventMessageArray& messages) = 0;
    // The first message with that code; nullptr when none.
    virtual void FindMessage(int32_t eventCode, IQZAlarmEventMessagePtr& message) = 0;
    // Appends a new message (empty text, FilterOut False); EQZAlarmEventMessage for a negative code or one
    // already present, the array then unchanged.
    virtual void AddMessage(int32_t eventCode, int32_t messageCode, TQZAlarmEventType eventType) = 0;
    // Every nested tree of Data (named or not) as a message, sorted by event code (stable); replaces the
    // array.
    virtual void LoadFromQZData(IQZData& data) = 0;
    // Every item names an event code in decimal; the message of that code loads the item's tree. Nothing is
    // added or removed; an unknown code is logged "Cannot find EventMessage (%s)".
    virtual void UpdateFromQZData(IQZData& data) = 0;
    // A new tree with one record per message, named by the decimal event code, in array order.
    virtual void SaveToQZData(IQZDataPtr& data) = 0;
};
using IQZAlarmEventMessagesPtr = std::shared_ptr<IQZAlarmEventMessages>;

class TQZAlarmEventMessages : public TQZInterfacedObject, public virtual IQZAlarmEventMessages {
  public:
    void GetMessages(TQZAlarmEventMessageArray& messages) override;
    void FindMessage(int32_t eventCode, IQZAlarmEventMessagePtr& message) override;
    void AddMessage(int32_t eventCode, int32_t messageCode, TQZAlarmEventType eventType) override;
    void LoadFromQZData(IQZData& data) override;
    void UpdateFromQZData(IQZData& data) override;
    void SaveToQZData(IQZDataPtr& data) override;

  private:
    IQZAlarmEventMessagePtr Find(int32_t eventCode);

    std::recursive_mutex m_lock;
    TQZAlarmEventMessageArray m_messages;
};

// An item name read as a decimal event code: -1 when it is not a number or lies outside the 32-bit range.
int32_t EventCodeFromName(std::string_view name);

// ---------------------------------------------------------------------------------------------------------
// Events

// {CCB88CC4-2587-40D1-87B2-989DA6C21940}
inline constexpr TGUID IID_IQZEvent{
    0xCCB88CC4, 0x2587, 0x40D1, {0x87, 0xB2, 0x98, 0x9D, 0xA6, 0xC2, 0x19, 0x40}};

class TQZEvent;

class IQZEvent : public virtual IQZInterface {
  public:
    // The record itself: alarm lists fill an empty DetectorName or DetectorClassName through it.
    virtual TQZEvent* GetEventObject() = 0;
    // The message's event code; -1 without a message.
    virtual int32_t GetEventCode() = 0;
    virtual TGUID GetSiteID() = 0;
    virtual TGUID GetDetectorID() = 0;
    virtual std::string GetDetectorName() = 0;
    virtual std::string GetDetectorClassName() = 0;
    virtual TQZAlarmDetectorClassType GetDetectorClassType() = 0;
    virtual int32_t GetDetectorClassVersion() = 0;
    virtual TUTCTime GetEventTime() = 0;
    virtual TQZAlarmDetectorEventType GetDetectorEventType() = 0;
    virtual TQZAlarmDetectorEventState GetState() = 0;
    virtual bool GetPrepared() = 0;
    virtual bool GetHasImages() = 0;
    virtual TQZAlarmDetectorLocationType GetLocationType() = 0;
    virtual TGUID GetSourceID() = 0;
    virtual std::string GetSourceName() = 0;
    // nullptr when the event carries no details.
    virtual IQZDataPtr GetEventInfo() = 0;
    // The message's event type; etSignal without a message.
    virtual TQZAlarmEventType GetEventType() = 0;
    virtual bool IsAlarm() = 0;
    // The message's own text, else "[Unknown eventcode (%d)]" for a negative message code, else the
    // registered text of the message code; empty without a message.
    virtual std::string GetMessageText() = 0;
    // The kind's details as one line; empty without event info.
    virtual std::string GetEventInfoText() = 0;
    // "[Invalid eventcode]" for a negative event code; else the message text and, when there are details,
    // " (" details ")".
    virtual std::string GetDisplayText() = 0;
    virtual void LoadFromQZData(IQZData& data) = 0;
    virtual void SaveToQZData(IQZDataPtr& data) = 0;
};
using IQZEventPtr = std::shared_ptr<IQZEvent>;

class TQZEvent : public TQZInterfacedObject, public virtual IQZEvent {
  public:
    // Reads the record (message keys and event keys side by side).
    explicit TQZEvent(IQZData& data);
    // The same, the message and the info copy allocated with Alloc (an allocator of the caller's memory, e.g.
    // the event query's): they are separate objects with their own counts as with the other constructor.
    template <class Alloc> TQZEvent(IQZData& data, const Alloc& alloc);

    TQZEvent* GetEventObject() override { return this; }
    int32_t GetEventCode() override { return Message ? Message->GetEventCode() : -1; }
    TGUID GetSiteID() override { return SiteID; }
    TGUID GetDetectorID() override { return DetectorID; }
    std::string GetDetectorName() override { return DetectorName; }
    std::string GetDetectorClassName() override { return DetectorClassName; }
    TQZAlarmDetectorClassType GetDetectorClassType() override { return DetectorClassType; }
    int32_t GetDetectorClassVersion() override { return DetectorClassVersion; }
    TUTCTime GetEventTime() override { return EventTime; }
    TQZAlarmDetectorEventType GetDetectorEventType() override { return DetectorEventType; }
    TQZAlarmDetectorEventState GetState() override { return State; }
    bool GetPrepared() override { return Prepared; }
    bool GetHasImages() override { return HasImages; }
    TQZAlarmDetectorLocationType GetLocationType() override { return LocationType; }
    TGUID GetSourceID() override { return SourceID; }
    std::string GetSourceName() override { return SourceName; }
    IQZDataPtr GetEventInfo() override { return EventInfo; }
    TQZAlarmEventType GetEventType() override { return Message ? Message->GetEventType() : etSignal; }
    bool IsAlarm() override { return Message && Message->GetEventType() == etAlarm; }
    std::string GetMessageText() override;
    std::string GetEventInfoText() override;
    std::string GetDisplayText() override;
    void LoadFromQZData(IQZData& data) override;
    void SaveToQZData(IQZDataPtr& data) override;

    IQZAlarmEventMessagePtr Message;
    TGUID SiteID;
    TGUID DetectorID;
    std::string DetectorName;
    std::string DetectorClassName;
    TQZAlarmDetectorClassType DetectorClassType = ctSystem;
    int32_t DetectorClassVersion = 0;
    TUTCTime EventTime = 0;
    TQZAlarmDetectorEventType DetectorEventType = detSimpleEvent;
    TQZAlarmDetectorEventState State = desSimpleEvent;
    bool Prepared = false;
    bool HasImages = false;
    TQZAlarmDetectorLocationType LocationType = ltOnBoard;
    TGUID SourceID;
    std::string SourceName;
    IQZDataPtr EventInfo;

  private:
    // Reads the record: the message and the info copy are allocated with Alloc.
    template <class Alloc> void Load(IQZData& data, const Alloc& alloc);
    // Every key but the message's and "EventInfo".
    void ReadEventKeys(IQZData& data);
    // The record's "EventInfo" when it holds items (a tree without items is no info), else nullptr.
    static IQZDataPtr EventInfoOf(IQZData& data);
};

template <class Alloc> TQZEvent::TQZEvent(IQZData& data, const Alloc& alloc) {
    Load(data, alloc);
}

template <class Alloc> void TQZEvent::Load(IQZData& data, const Alloc& alloc) {
    auto message = std::allocate_shared<TQZAlarmEventMessage>(alloc, -1, -1, etSignal);
    message->LoadFromQZData(data);
    Message = std::move(message);
    ReadEventKeys(data);
    // The record is only read: nothing is added to it. The event keeps a compact copy: holding the record's
    // own subtree would keep its pieces scattered among the freed items of the whole record for as long as
    // the event lives (a query holding 100,000 events then spends most of its time in the allocator).
    EventInfo = nullptr;
    if (const IQZDataPtr info = EventInfoOf(data)) {
        auto copy = std::allocate_shared<TQZData>(alloc);
        copy->Assign(info);
        EventInfo = std::move(copy);
    }
}

// A new event read from an event record.
void ReadEventFromStream(IQZData& data, IQZEventPtr& event);
