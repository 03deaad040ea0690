/*
 * Converts alarm events and their event messages to data trees and back, and builds the texts
 * displayed for them. Reading is tolerant: the helpers replace a missing item, or one of an
 * unsuitable type, with a default, so callers need no checks of their own. The message collection
 * guards its array with one lock and finds messages by event code. An event writes its message and
 * its own keys into the same tree, and its display text joins the message text with the text read
 * from the event info.
 */
#include "sitecomponents/QZAlarmEvent.h"

#include <algorithm>
#include <charconv>

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "foundation/QZMessagesHandler.h"
#include "sitecomponents/QZEventInfoParsers.h"

// ---------------------------------------------------------------------------------------------------------
// Lenient reads

namespace QZAlarmRead {

namespace {
// The index of item Name when it holds the given type; -1 otherwise.
int32_t IndexOfType(IQZData& data, std::string_view name, TQZDataType type) {
    // The type is checked before any typed getter is called, so a wrongly typed item is handled
    // exactly like a missing one.
    const int32_t index = data.IndexOfName(name);
    return index >= 0 && data.GetDataTypeByIndex(index) == type ? index : -1;
}
} // namespace

// Takes 32-bit items only: a 64-bit item gives the default, even if its value would fit.
int32_t Integer(IQZData& data, std::string_view name, int32_t def) {
    const int32_t index = IndexOfType(data, name, dtInteger);
    return index < 0 ? def : data.GetIntegerByIndex(index);
}

// Looks at the item type itself instead of using IndexOfType, because two types are acceptable
// here.
int64_t Int64(IQZData& data, std::string_view name, int64_t def) {
    const int32_t index = data.IndexOfName(name);
    if (index < 0) return def;
    // A small value may come as a 32-bit item.
    switch (data.GetDataTypeByIndex(index)) {
    case dtInt64:
        return data.GetInt64ByIndex(index);
    case dtInteger:
        return data.GetIntegerByIndex(index);
    default:
        return def;
    }
}

double Double(IQZData& data, std::string_view name, double def) {
    const int32_t index = data.IndexOfName(name);
    if (index < 0) return def;
    switch (data.GetDataTypeByIndex(index)) {
    case dtDouble:
        return data.GetDoubleByIndex(index);
    case dtInteger:
        // A whole number may be stored as an integer item; each 32-bit value converts to double
        // exactly.
        return data.GetIntegerByIndex(index);
    default:
        return def;
    }
}

bool Boolean(IQZData& data, std::string_view name, bool def) {
    const int32_t index = IndexOfType(data, name, dtBoolean);
    return index < 0 ? def : data.GetBooleanByIndex(index);
}

std::string String(IQZData& data, std::string_view name) {
    const int32_t index = IndexOfType(data, name, dtString);
    return index < 0 ? std::string() : data.GetStringByIndex(index);
}

TGUID GUID(IQZData& data, std::string_view name) {
    const int32_t index = IndexOfType(data, name, dtGUID);
    return index < 0 ? GUID_NULL : data.GetGUIDByIndex(index);
}

// Falls back to the current time, so reading the same record twice without a usable time can give
// two different results.
TUTCTime UTCTimeOrNow(IQZData& data, std::string_view name) {
    const int32_t index = IndexOfType(data, name, dtUTCTime);
    // A time outside the valid range counts as missing.
    return index < 0 ? GetUTCNow() : ValidUTCTimeOr(data.GetUTCTimeByIndex(index), GetUTCNow());
}

// Enumerations are read from string items that hold the value's name. A missing item, another type
// and an unknown name all give def, so callers can cast the result to their enumeration as long as
// def is one of its values.
int Enum(IQZData& data, std::string_view name, const TQZEnumTypeInfo& typeInfo, int def) {
    const int32_t index = IndexOfType(data, name, dtString);
    if (index < 0) return def;
    const int value = GetEnumValue(typeInfo, data.GetStringByIndex(index));
    return value < 0 ? def : value;
}

IQZDataPtr Tree(IQZData& data, std::string_view name) {
    return FindQZData(data, name);
}

} // namespace QZAlarmRead

// ---------------------------------------------------------------------------------------------------------
// TQZAlarmEventMessage

TQZAlarmEventMessage::TQZAlarmEventMessage(int32_t eventCode, int32_t messageCode,
                                           TQZAlarmEventType eventType)
    : m_eventCode(eventCode), m_messageCode(messageCode), m_eventType(eventType) {}

// The constructor arguments are the same values that loading uses as defaults, and the load then
// overwrites every field they set.
std::shared_ptr<TQZAlarmEventMessage> TQZAlarmEventMessage::CreateFromQZData(IQZData& data) {
    auto message = std::make_shared<TQZAlarmEventMessage>(-1, -1, etSignal);
    message->LoadFromQZData(data);
    return message;
}

// Adds the keys to an existing tree without clearing it; SaveToQZData is the variant that starts a
// new one. The key names must match those in LoadFromQZData.
void TQZAlarmEventMessage::WriteToQZData(IQZData& data) {
    data.SetInteger("EventCode", m_eventCode);
    data.SetInteger("MessageCode", m_messageCode);
    data.SetString("MessageText", m_messageText);
    data.SetEnum("EventType", TypeInfo_TQZAlarmEventType, m_eventType);
    data.SetBoolean("FilterOut", m_filterOut);
}

void TQZAlarmEventMessage::SaveToQZData(IQZDataPtr& data) {
    data = CreateQZData();
    WriteToQZData(*data);
}

// Sets all five fields on each call. A key missing from the data resets its field to the default
// instead of keeping the present value.
void TQZAlarmEventMessage::LoadFromQZData(IQZData& data) {
    m_eventCode = QZAlarmRead::Integer(data, "EventCode", -1);
    m_messageCode = QZAlarmRead::Integer(data, "MessageCode", -1);
    m_messageText = QZAlarmRead::String(data, "MessageText");
    m_eventType =
        TQZAlarmEventType(QZAlarmRead::Enum(data, "EventType", TypeInfo_TQZAlarmEventType, etSignal));
    m_filterOut = QZAlarmRead::Boolean(data, "FilterOut", false);
}

// ---------------------------------------------------------------------------------------------------------
// TQZAlarmEventMessages

int32_t EventCodeFromName(std::string_view name) {
    int32_t code = -1;
    const char* end = name.data() + name.size();
    const auto [ptr, ec] = std::from_chars(name.data(), end, code);
    // Not a number, trailing characters or a value outside the 32-bit range: no code.
    if (name.empty() || ec != std::errc() || ptr != end) return -1;
    return code;
}

// Takes no lock itself, so callers must hold m_lock. If several messages share a code, the first
// in the array is returned.
IQZAlarmEventMessagePtr TQZAlarmEventMessages::Find(int32_t eventCode) {
    for (const auto& message : m_messages)
        if (message->GetEventCode() == eventCode) return message;
    return nullptr;
}

void TQZAlarmEventMessages::GetMessages(TQZAlarmEventMessageArray& messages) {
    std::lock_guard guard(m_lock);
    // Copies the array but shares the message objects. A later UpdateFromQZData therefore shows
    // through the copy, while a later LoadFromQZData leaves the copy with the previous objects.
    messages = m_messages;
}

void TQZAlarmEventMessages::FindMessage(int32_t eventCode, IQZAlarmEventMessagePtr& message) {
    std::lock_guard guard(m_lock);
    message = Find(eventCode);
}

void TQZAlarmEventMessages::AddMessage(int32_t eventCode, int32_t messageCode, TQZAlarmEventType eventType) {
    std::lock_guard guard(m_lock);
    // Negative codes are refused because -1 stands for no code elsewhere in this file. Both checks
    // run under the same lock as the insertion, so two threads cannot add the same code between
    // check and insertion.
    if (eventCode < 0)
        throw EQZAlarmEventMessage("Cannot add new event message to detector, invalid event code (%d).",
                                   {eventCode});
    if (Find(eventCode))
        throw EQZAlarmEventMessage(
            "Cannot add new event message to detector, event code already exists (%d).", {eventCode});
    // Appended at the end, so the array is in code order only after a load, not after additions.
    m_messages.push_back(std::make_shared<TQZAlarmEventMessage>(eventCode, messageCode, eventType));
}

// Replaces the whole collection. Event codes come from the "EventCode" key inside each nested
// record, not from the item names, and items that are not trees are skipped.
void TQZAlarmEventMessages::LoadFromQZData(IQZData& data) {
    TQZAlarmEventMessageArray messages;
    for (int32_t i = 0; i < data.GetCount(); ++i)
        if (data.GetDataTypeByIndex(i) == dtQZData)
            messages.push_back(TQZAlarmEventMessage::CreateFromQZData(*data.GetQZDataByIndex(i)));
    // A stable sort keeps records with equal codes in their data order, so Find returns the one
    // that came first in the data.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return a->GetEventCode() < b->GetEventCode(); });
    // Parsing and sorting are done before locking, so readers wait only for the swap. The guard is
    // declared after the local array and is released first, so the old messages are let go outside
    // the lock.
    std::lock_guard guard(m_lock);
    m_messages.swap(messages);
}

// Changes existing messages in place and never adds or removes one. Here the item name selects the
// message: an item named "12" goes to the message with event code 12.
void TQZAlarmEventMessages::UpdateFromQZData(IQZData& data) {
    std::lock_guard guard(m_lock);
    for (int32_t i = 0; i < data.GetCount(); ++i) {
        const std::string name = data.GetName(i);
        const IQZAlarmEventMessagePtr message = Find(EventCodeFromName(name));
        if (!message) {
            DebugPrintFmt("Cannot find EventMessage (%s)", {name});
            // One unmatched name is logged and skipped, so the remaining items are still applied.
            continue;
        }
        if (data.GetDataTypeByIndex(i) == dtQZData) message->LoadFromQZData(*data.GetQZDataByIndex(i));
    }
}

void TQZAlarmEventMessages::SaveToQZData(IQZDataPtr& data) {
    std::lock_guard guard(m_lock);
    data = CreateQZData();
    for (const auto& message : m_messages) {
        IQZDataPtr record;
        message->SaveToQZData(record);
        // The decimal event code becomes the item name, which is the form EventCodeFromName reads
        // back in UpdateFromQZData.
        data->SetQZData(std::to_string(message->GetEventCode()), record);
    }
}

// ---------------------------------------------------------------------------------------------------------
// TQZEvent

TQZEvent::TQZEvent(IQZData& data) {
    LoadFromQZData(data);
}

void TQZEvent::LoadFromQZData(IQZData& data) {
    Load(data, std::allocator<TQZEvent>());
}

// Reports an empty "EventInfo" tree as null, just like a missing one, so a caller needs only a
// pointer test to know whether there is any information.
IQZDataPtr TQZEvent::EventInfoOf(IQZData& data) {
    const IQZDataPtr info = QZAlarmRead::Tree(data, "EventInfo");
    return info && info->GetCount() > 0 ? info : nullptr;
}

// Reads the event's own keys; the message keys and "EventInfo" are not handled here. Fields
// without a usable item are set to defaults, so no value from an earlier load remains.
void TQZEvent::ReadEventKeys(IQZData& data) {
    using namespace QZAlarmRead;
    SiteID = GUID(data, "SiteID");
    DetectorID = GUID(data, "DetectorID");
    DetectorName = String(data, "DetectorName");
    DetectorClassName = String(data, "DetectorClassName");
    DetectorClassType = TQZAlarmDetectorClassType(
        Enum(data, "DetectorClassType", TypeInfo_TQZAlarmDetectorClassType, ctSystem));
    DetectorClassVersion = Integer(data, "DetectorClassVersion", 0);
    EventTime = UTCTimeOrNow(data, "EventTime");
    State =
        TQZAlarmDetectorEventState(Enum(data, "State", TypeInfo_TQZAlarmDetectorEventState, desSimpleEvent));
    // Data without this key gets the type derived from State, which must therefore be read first:
    // desRestored gives detRestore, desSignal gives detSignal and other states give
    // detSimpleEvent. If the key is present but unusable, State is not consulted and the result is
    // detSimpleEvent.
    if (data.IndexOfName("DetectorEventType") < 0) {
        DetectorEventType = State == desRestored ? detRestore
                            : State == desSignal ? detSignal
                                                 : detSimpleEvent;
    } else {
        DetectorEventType = TQZAlarmDetectorEventType(
            Enum(data, "DetectorEventType", TypeInfo_TQZAlarmDetectorEventType, detSimpleEvent));
    }
    LocationType = TQZAlarmDetectorLocationType(
        Enum(data, "LocationType", TypeInfo_TQZAlarmDetectorLocationType, ltOnBoard));
    Prepared = Boolean(data, "Prepared", false);
    HasImages = Boolean(data, "HasImages", false);
    SourceID = GUID(data, "SourceID");
    SourceName = String(data, "SourceName");
}

void TQZEvent::SaveToQZData(IQZDataPtr& data) {
    // The message must be saved first because its SaveToQZData replaces the tree; the event's keys
    // are then added beside the message's. Without a message the tree holds only the event's keys.
    if (Message)
        Message->SaveToQZData(data);
    else
        data = CreateQZData();
    data->SetGUID("SiteID", SiteID);
    data->SetGUID("DetectorID", DetectorID);
    data->SetString("DetectorName", DetectorName);
    data->SetString("DetectorClassName", DetectorClassName);
    data->SetEnum("DetectorClassType", TypeInfo_TQZAlarmDetectorClassType, DetectorClassType);
    data->SetInteger("DetectorClassVersion", DetectorClassVersion);
    data->SetUTCTime("EventTime", EventTime);
    data->SetEnum("DetectorEventType", TypeInfo_TQZAlarmDetectorEventType, DetectorEventType);
    data->SetEnum("State", TypeInfo_TQZAlarmDetectorEventState, State);
    data->SetEnum("LocationType", TypeInfo_TQZAlarmDetectorLocationType, LocationType);
    data->SetBoolean("Prepared", Prepared);
    data->SetBoolean("HasImages", HasImages);
    data->SetGUID("SourceID", SourceID);
    data->SetString("SourceName", SourceName);
    data->SetQZData("EventInfo", EventInfo);
}

// Prefers the text stored in the message, then the text for its message code. With no text and a
// negative message code, the result names the event code instead, such as "[Unknown eventcode
// (12)]" for event code 12.
std::string TQZEvent::GetMessageText() {
    if (!Message) return {};
    std::string text = Message->GetMessageText();
    if (!text.empty()) return text;
    if (Message->GetMessageCode() < 0) return Format("[Unknown eventcode (%d)]", {Message->GetEventCode()});
    return GetMessage(Message->GetMessageCode());
}

std::string TQZEvent::GetEventInfoText() {
    if (!EventInfo) return {};
    std::string text;
    // The detector class and event code are passed along with the tree; text stays empty if the
    // call writes nothing to it.
    ReadEventInfoText(DetectorClassName, GetEventCode(), EventInfo, text);
    return text;
}

std::string TQZEvent::GetDisplayText() {
    if (!Message) return {};
    // Tested before the message text is fetched, so a negative event code gives this notice even
    // when the message has its own text.
    if (GetEventCode() < 0) return "[Invalid eventcode]";
    std::string text = GetMessageText();
    if (EventInfo) {
        const std::string info = GetEventInfoText();
        // Parentheses are added only around non-empty information: "Motion" with "Zone 2" gives
        // "Motion (Zone 2)", and without information it stays "Motion".
        if (!info.empty()) text += " (" + info + ")";
    }
    return text;
}

void ReadEventFromStream(IQZData& data, IQZEventPtr& event) {
    // A new event is created each time, so an object that event pointed to before is replaced, not
    // modified.
    event = std::make_shared<TQZEvent>(data);
}
