/*
 * Turns camera control actions into command trees and sends them through one process-wide route
 * procedure, wrapped with the IDs of the camera and the client. Most actions go through
 * ExecuteCommand, which logs a failure instead of throwing; creating or removing a preset turns
 * that failure back into an exception, and bulk preset changes call SendCommand directly. Moves
 * are handed to a worker thread with a single pending slot, while the other commands keep their
 * caller waiting until the call returns. A route has to be installed before the base SendCommand
 * can succeed.
 */
#include "sitecomponents/QZClientPTZController.h"

#include <utility>

#include "comm/QZCommunication.h"
#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"

namespace {

// A function-local static is built on first use, so the route can be set or read even while other
// static objects are still being initialised.
std::mutex& RouteLock() {
    static std::mutex lock;
    return lock;
}

// Read or replace this only with RouteLock held. An empty function means that no route is
// installed.
TQZServerComponentProc& Route() {
    static TQZServerComponentProc route;
    return route;
}

// The command data of the actions that carry numbers: the items in the order given.
IQZDataPtr DoubleData(std::initializer_list<std::pair<const char*, double>> values) {
    IQZDataPtr data = CreateQZData();
    for (const auto& [name, value] : values)
        data->SetDouble(name, value);
    return data;
}

IQZDataPtr PresetIndexData(int32_t presetIndex) {
    IQZDataPtr data = CreateQZData();
    data->SetInteger("PresetIndex", presetIndex);
    return data;
}

IQZDataPtr PresetData(const std::string& name, bool home) {
    IQZDataPtr data = CreateQZData();
    data->SetString("PresetName", name);
    // Home is signalled by the presence of this extra string item; for an ordinary preset it is
    // left out, not sent as false.
    if (home) data->AddString("Home");
    return data;
}

// "<title>" then, per name, LF CR, three blanks and the name, then LF CR; empty without names.
std::string NameListText(const std::string& title, const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string text = title;
    for (const std::string& name : names)
        text += "\n\r   " + name;
    return text + "\n\r";
}

// A nil answer or an absent list gives an empty vector, which NameListText turns into an empty
// text, so callers need no separate check.
std::vector<std::string> StringsOf(const IQZDataPtr& answer, std::string_view name) {
    const IQZDataPtr list = answer ? FindQZData(*answer, name) : nullptr;
    return list ? list->GetStrings() : std::vector<std::string>{};
}

} // namespace

// The caller gets the previous procedure back and can restore it later. Passing an empty one makes
// later commands throw in SendCommand.
TQZServerComponentProc SetPTZServerComponentProc(TQZServerComponentProc proc) {
    std::lock_guard<std::mutex> guard(RouteLock());
    return std::exchange(Route(), std::move(proc));
}

IQZDataPtr CreatePTZCommand(TQZPTZCommandType commandType, const IQZDataPtr& data) {
    IQZDataPtr command = CreateQZData();
    command->SetEnum("CommandType", TypeInfo_TQZPTZCommandType, commandType);
    if (data) command->SetQZData("Data", data);
    return command;
}

TQZClientPTZControllerBase::TQZClientPTZControllerBase(const TGUID& siteID, const TGUID& serverID,
                                                       const TGUID& cameraID)
    : m_siteID(siteID), m_serverID(serverID), m_cameraID(cameraID) {
    // Started last, when the IDs and settings that the thread reaches through the controller
    // pointer already exist.
    m_thread = CreateThread<TPTZThread>(this);
}

// The move thread goes first: it calls back into the controller.
TQZClientPTZControllerBase::~TQZClientPTZControllerBase() {
    m_thread.reset();
}

IQZDataPtr TQZClientPTZControllerBase::SendCommand(const IQZDataPtr& command, int32_t timeout) {
    TQZServerComponentProc route;
    {
        // The procedure is copied under the lock and called after its release, so a call that runs
        // up to its timeout holds up neither SetPTZServerComponentProc nor the commands of other
        // controllers.
        std::lock_guard<std::mutex> guard(RouteLock());
        route = Route();
    }
    if (!route) throw EPTZControlException("No connection manager.");
    IQZDataPtr request = CreateQZData();
    request->SetGUID("CameraID", m_cameraID);
    // Without a communication manager the request still goes out, with the null GUID as the
    // client.
    request->SetGUID("ClientID", CommunicationManager ? CommunicationManager->GetHostID() : GUID_NULL);
    request->SetQZData("Data", command);
    return route(m_siteID, m_serverID, "CameraManager", "SetPTZCommand", request, timeout);
}

bool TQZClientPTZControllerBase::ExecuteCommand(TQZPTZCommandType commandType, const IQZDataPtr& data,
                                                IQZDataPtr& result) {
    // Cleared first, so that an exception leaves nil here and not the caller's old value.
    result = nullptr;
    try {
        result = SendCommand(CreatePTZCommand(commandType, data),
                             commandType == ptzSetConfig ? kPTZSetConfigTimeout : kPTZCommandTimeout);
        // True means only that nothing was thrown; the result is still nil if the route returned
        // nil.
        return true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

void TQZClientPTZControllerBase::ExecuteSimpleCommand(TQZPTZCommandType commandType, const IQZDataPtr& data) {
    IQZDataPtr result;
    ExecuteCommand(commandType, data, result);
}

void TQZClientPTZControllerBase::Move(float dirX, float dirY) {
    // Returns without waiting for the server, so a failed move shows up only in the log.
    m_thread->Post(DoubleData({{"DirXPercent", dirX}, {"DirYPercent", dirY}}));
}

void TQZClientPTZControllerBase::Step(TQZPTZStepDirection direction, int32_t speed, bool continuous) {
    IQZDataPtr data = CreateQZData();
    data->SetEnum("Direction", TypeInfo_TQZPTZStepDirection, direction);
    data->SetBoolean("Continuous", continuous);
    data->SetInteger("Speed", speed);
    ExecuteSimpleCommand(ptzStep, data);
}

void TQZClientPTZControllerBase::Zoom(TQZPTZZoomType type, double value) {
    IQZDataPtr data = CreateQZData();
    data->SetEnum("Type", TypeInfo_TQZPTZZoomType, type);
    data->SetDouble("Value", value);
    ExecuteSimpleCommand(ptzZoom, data);
}

void TQZClientPTZControllerBase::Focus(double focusSpeed) {
    ExecuteSimpleCommand(ptzFocus, DoubleData({{"FocusSpeed", focusSpeed}}));
}

void TQZClientPTZControllerBase::Iris(double irisSpeed) {
    ExecuteSimpleCommand(ptzIris, DoubleData({{"IrisSpeed", irisSpeed}}));
}

void TQZClientPTZControllerBase::SetPosition(double pan, double tilt, double zoom) {
    ExecuteSimpleCommand(ptzSetPosition, DoubleData({{"Pan", pan}, {"Tilt", tilt}, {"Zoom", zoom}}));
}

void TQZClientPTZControllerBase::SelectCenterPoint(double pan, double tilt) {
    ExecuteSimpleCommand(ptzSelectCenterPoint, DoubleData({{"Pan", pan}, {"Tilt", tilt}}));
}

void TQZClientPTZControllerBase::SelectZoomArea(float x1, float y1, float x2, float y2) {
    ExecuteSimpleCommand(ptzSelectZoomArea, DoubleData({{"X1", x1}, {"Y1", y1}, {"X2", x2}, {"Y2", y2}}));
}

void TQZClientPTZControllerBase::GoHome() {
    LoadPreset("home", true);
}

void TQZClientPTZControllerBase::EnterOSDMenu() {
    ExecuteSimpleCommand(ptzEnterOSDMenu, nullptr);
}

void TQZClientPTZControllerBase::LoadPreset(const std::string& name, bool home) {
    PresetCommand(ptzLoadPreset, name, home);
}

bool TQZClientPTZControllerBase::PresetCommand(TQZPTZCommandType commandType, const std::string& name,
                                               bool home) {
    IQZDataPtr result;
    // Both tests are needed: ExecuteCommand also reports true for a nil answer, which counts as a
    // failure for presets.
    return ExecuteCommand(commandType, PresetData(name, home), result) && result;
}

bool TQZClientPTZControllerBase::CreatePreset(const std::string& name, bool home) {
    // Checked against the local list before anything is sent, for a home preset too, although its
    // name is not added to the list below.
    if (m_settings.IndexOfPreset(name) >= 0) throw EPTZControlException("Preset name already exists.");
    if (!PresetCommand(ptzCreatePreset, name, home))
        throw EPTZControlException("Failed to create PTZ preset.");
    // The list changes only after the server has answered, so a failed call leaves it as it was.
    if (!home) m_settings.AddPreset(name, -1);
    return true;
}

bool TQZClientPTZControllerBase::RemovePreset(const std::string& name) {
    // The name is not looked up locally first; the server's answer decides, and the local entry
    // goes only after it.
    if (!PresetCommand(ptzRemovePreset, name, false))
        throw EPTZControlException("Failed to remove PTZ preset.");
    m_settings.DeletePreset(name);
    return true;
}

bool TQZClientPTZControllerBase::ApplyPresetChanges(const TQZPTZNameList& deleted,
                                                    const TQZPTZNamePairList& renamed,
                                                    const TQZPTZNameList& presetOrder,
                                                    const TQZPTZNamePositionList& added) {
    IQZDataPtr data = CreateQZData();
    // The four lists are put into the command even when they are empty.
    const IQZDataPtr deletedTree = data->SetNewQZData("Deleted");
    for (const std::string& name : deleted)
        deletedTree->AddString(name);
    // The old preset name becomes the item's name and the new one its value: the pair ("Gate",
    // "Door") is sent as the item Gate with the string "Door".
    const IQZDataPtr renamedTree = data->SetNewQZData("Renamed");
    // Added and renamed, so that a name given twice keeps both items.
    for (const auto& [from, to] : renamed)
        renamedTree->Rename(renamedTree->AddString(to), from);
    const IQZDataPtr addedTree = data->SetNewQZData("Added");
    for (const auto& [name, position] : added) {
        // Each added preset carries two values and so gets a subtree: ("Gate", 3) becomes {Name
        // "Gate", Position 3}.
        IQZDataPtr entry;
        addedTree->AddNewQZData(entry);
        entry->SetString("Name", name);
        entry->SetInteger("Position", position);
    }
    const IQZDataPtr orderTree = data->SetNewQZData("PresetOrder");
    for (const std::string& name : presetOrder)
        orderTree->AddString(name);

    // ExecuteCommand is bypassed so that a communication error reaches the caller instead of
    // ending in the log. The local list in m_settings is not changed here.
    const IQZDataPtr answer = SendCommand(CreatePTZCommand(ptzPresetChanges, data), kPTZCommandTimeout);

    std::string message =
        NameListText("Could not remove the following presets: ", StringsOf(answer, "NotDeleted"));
    const std::string notRenamed =
        NameListText("Could not rename the following presets: ", StringsOf(answer, "NotRenamed"));
    if (!notRenamed.empty()) {
        // The first list already ends with LF CR, so this one puts a blank line between the two
        // lists.
        if (!message.empty()) message += "\n\r";
        message += notRenamed;
    }
    if (!message.empty()) throw EPTZControlException(message);
    // A nil answer produces no texts above, so it ends here as false and not as an exception.
    return answer != nullptr;
}

int32_t TQZClientPTZControllerBase::IndexOfPreset(const std::string& name) {
    return m_settings.IndexOfPreset(name);
}

int32_t TQZClientPTZControllerBase::GetPresetCount() {
    return m_settings.GetPresetCount();
}

void TQZClientPTZControllerBase::GetPresetName(int32_t index, std::string& name) {
    m_settings.GetPresetName(index, name);
}

int32_t TQZClientPTZControllerBase::GetPresetPosition(int32_t index) {
    return m_settings.GetPresetPosition(index);
}

void TQZClientPTZControllerBase::SetPresetIndex(int32_t presetIndex) {
    ExecuteSimpleCommand(ptzSetPresetIndex, PresetIndexData(presetIndex));
}

void TQZClientPTZControllerBase::GotoPresetIndex(int32_t presetIndex) {
    ExecuteSimpleCommand(ptzGotoPresetIndex, PresetIndexData(presetIndex));
}

void TQZClientPTZControllerBase::SaveSettings(IQZDataPtr& data) {
    m_settings.SaveToQZData(data);
}

void TQZClientPTZControllerBase::LoadSettings(IQZData& data) {
    m_settings.LoadFromQZData(data);
}

// ---------------------------------------------------------------------------------------------------------
// The move thread

TQZClientPTZControllerBase::TPTZThread::TPTZThread(TQZClientPTZControllerBase* controller)
    : m_controller(controller), m_event(TQZInterfacedEvent::Create(false, false)) {}

// This is a slot, not a queue: if (10, 0), (20, 0) and (0, 0) are posted while an earlier move is
// being sent, only (0, 0) goes out next. A stop therefore does not wait behind outdated moves.
void TQZClientPTZControllerBase::TPTZThread::Post(IQZDataPtr command) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_command = std::move(command);
    }
    // Signalled after the slot is filled, so that the woken thread finds the command.
    m_event->SetEvent();
}

void TQZClientPTZControllerBase::TPTZThread::BeforeDestruction() {
    // The flag must be set before the event. The thread waits without a timeout, and if it were
    // woken first it could find the flag still clear and go back to waiting for good.
    Terminate();
    m_event->SetEvent();
    TQZThread::BeforeDestruction();
}

void TQZClientPTZControllerBase::TPTZThread::Execute() {
    SetCurrentThreadName("TQZClientPTZControllerBase.TPTZThread");
    while (!Terminated()) {
        m_event->WaitForever();
        // Tested again because the wake-up may come from BeforeDestruction; a move still pending
        // then is dropped.
        if (Terminated()) break;
        try {
            IQZDataPtr command;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Taking the command empties the slot, and the lock is released before sending, so
                // Post is not held up by a slow call.
                command = std::exchange(m_command, nullptr);
            }
            // Nil when an earlier pass already took the move that this wake-up was signalled for.
            if (command) m_controller->ExecuteSimpleCommand(ptzMove, command);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}
