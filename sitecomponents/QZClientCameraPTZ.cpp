/*
 * Packs PTZ requests into data trees, passes them to the server by way of the camera and keeps the
 * state that goes with them. The auto-PTZ methods fill a tree and give it to the owning
 * controller, whose SendCommand hands commands on to the camera. The controller sends through a
 * weak reference, so a command issued after the camera is gone ends without an answer. The
 * auto-PTZ object points back to its owner with a plain pointer and works on the owner's
 * m_autoPTZ, so whoever holds it must keep the controller alive too.
 */
#include "sitecomponents/QZClientCameraPTZ.h"

#include <thread>

#include "foundation/QZDebugLog.h"
#include "foundation/QZThreads.h"
#include "sitecomponents/QZBaseClientCamera.h"

namespace {

IQZDataPtr RectData(const TQZPTZRect& rect) {
    IQZDataPtr data = CreateQZData();
    data->SetInteger("Left", rect.Left);
    data->SetInteger("Top", rect.Top);
    data->SetInteger("Right", rect.Right);
    data->SetInteger("Bottom", rect.Bottom);
    return data;
}

// Move and remove share this tree, so both name a point by the same pair: fixed camera ID and
// index.
IQZDataPtr FixedPointData(const TGUID& fixedCameraID, int32_t pointIndex) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("FixedCameraID", fixedCameraID);
    data->SetInteger("PointIndex", pointIndex);
    return data;
}

// Runs a preset operation of the base: an error of the program's own family goes to the user as an error box
// and gives false; anything else passes on.
template <class F> bool ShownPresetOperation(F&& operation) {
    try {
        // A false from the operation itself comes back unchanged, so the caller cannot tell it
        // from an error that was shown.
        return operation();
    } catch (const QZException& e) {
        TQZBaseClientCamera::ShowError(e);
        return false;
    }
}

} // namespace

bool CheckForValidPresetName(const std::string& name) {
    // Counts UTF-8 characters by skipping bytes of the form 10xxxxxx. The two bytes C3 A9 count
    // once: C3 & C0 is C0, A9 & C0 is 80.
    size_t characters = 0;
    for (const char c : name)
        if ((uint8_t(c) & 0xC0) != 0x80) ++characters; // continuation bytes belong to the character before
    // 31 characters pass and 32 fail; an empty name counts 0 and passes as well.
    return characters <= kMaxPresetNameLength;
}

// ---------------------------------------------------------------------------------------------------------
// Controller

TQZClientPTZController::TQZClientPTZController(TQZBaseClientCamera* camera)
    : TQZClientPTZControllerBase(GUID_NULL, GUID_NULL, GUID_NULL), Camera(camera),
      AutoPTZController(std::make_shared<TQZClientAutoPTZController>(this)),
      m_cameraRef(camera ? camera->weak_from_this() : std::weak_ptr<TQZBaseClientCamera>()) {}

IQZDataPtr TQZClientPTZController::SendCommand(const IQZDataPtr& command, int32_t timeout) {
    // The locked pointer keeps the camera alive for the whole command, even if its other owners
    // let go meanwhile.
    std::shared_ptr<TQZBaseClientCamera> camera = m_cameraRef.lock();
    if (!camera) return nullptr;
    IQZDataPtr answer;
    // The answer stays null unless the camera fills it, and the caller then gets that null.
    camera->SendPTZCommand(command, timeout, answer);
    // Everybody else let the camera go while its command ran. Freeing it here could free this controller on
    // its own move thread, which would then wait for itself: the camera goes on a thread of its own.
    if (camera.use_count() == 1)
        std::thread([last = std::move(camera)]() mutable {
            // An exception that left the thread function would end the program, so it is logged
            // instead.
            try {
                SetCurrentThreadName("TQZClientPTZController.ReleaseCamera");
                // The explicit reset releases the camera inside the try and under this thread's
                // name, not later when the lambda is destroyed.
                last.reset();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }).detach();
    return answer;
}

bool TQZClientPTZController::CreatePreset(const std::string& name, bool home) {
    // The base must be named: an unqualified call would be virtual and come back to this override
    // without end.
    return ShownPresetOperation([&] { return TQZClientPTZControllerBase::CreatePreset(name, home); });
}

bool TQZClientPTZController::RemovePreset(const std::string& name) {
    return ShownPresetOperation([&] { return TQZClientPTZControllerBase::RemovePreset(name); });
}

bool TQZClientPTZController::ApplyPresetChanges(const TQZPTZNameList& deleted,
                                                const TQZPTZNamePairList& renamed,
                                                const TQZPTZNameList& presetOrder,
                                                const TQZPTZNamePositionList& added) {
    return ShownPresetOperation(
        [&] { return TQZClientPTZControllerBase::ApplyPresetChanges(deleted, renamed, presetOrder, added); });
}

IQZDataPtr TQZClientPTZController::GetPTZSettings() {
    IQZDataPtr data = CreateQZData();
    SaveSettings(data);
    return data;
}

IQZDataPtr TQZClientPTZController::GetAutoPTZSettings() {
    IQZDataPtr data = CreateQZData();
    // Reads the same m_autoPTZ that AutoPTZSettings() hands out by reference, so edits made
    // through that reference appear in this tree.
    m_autoPTZ.SaveToQZData(data);
    return data;
}

TQZClientPTZControllerPtr CreateClientPTZController(TQZBaseClientCamera* camera) {
    // The constructor itself accepts null, but SendCommand would then find no camera on any call.
    // weak_from_this also gives an empty reference until a shared_ptr owns the camera, so create
    // the controller after that point.
    if (!camera) throw EPTZControlException("Cannot create PTZ controller for unkonow object!");
    return std::make_shared<TQZClientPTZController>(camera);
}

// ---------------------------------------------------------------------------------------------------------
// Auto-PTZ controller

void TQZClientAutoPTZController::SendState(bool on, bool forTest) {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Enabled", on);
    // For an ordinary switch the key is left out, not sent as false.
    if (forTest) data->SetBoolean("OpenForTestCalibrate", true);
    IQZDataPtr answer;
    // Both a successful call and an answer are needed. If a switch to true goes unanswered while
    // the known state is false, the state stays false, so the next SetAutoPTZEnabled(true) still
    // sees a difference and sends again.
    if (Controller->ExecuteCommand(ptzSetAutoPTZState, data, answer) && answer) AutoPTZEnabled = on;
}

void TQZClientAutoPTZController::SetAutoPTZEnabled(bool on) {
    // The known state starts as false, so until a refresh or an answered switch has set it to
    // true, a call with false sends nothing.
    if (on != AutoPTZEnabled) SendState(on, false);
}

void TQZClientAutoPTZController::SetAutoPTZEnabledForTest(bool on) {
    SendState(on, true);
}

void TQZClientAutoPTZController::RefreshAutoPTZState() {
    const IQZDataPtr answer = GetConfig();
    // No answer, a missing key or a value of another type leaves the known state as it was.
    if (answer && answer->Exists("AutoPTZEnabled") &&
        answer->GetDataTypeByName("AutoPTZEnabled") == dtBoolean)
        AutoPTZEnabled = answer->GetBoolean("AutoPTZEnabled", AutoPTZEnabled);
}

TQZAutoPTZSettings& TQZClientAutoPTZController::GetAutoPTZSettings() {
    return Controller->AutoPTZSettings();
}

IQZDataPtr TQZClientAutoPTZController::GetConfig() {
    IQZDataPtr answer;
    // The call's own result is dropped, so callers have just the tree to test, and it may be null.
    Controller->ExecuteCommand(ptzGetConfig, nullptr, answer);
    return answer;
}

bool TQZClientAutoPTZController::SetConfig(const IQZDataPtr& config) {
    IQZDataPtr answer;
    return Controller->ExecuteCommand(ptzSetConfig, config, answer) && answer;
}

bool TQZClientAutoPTZController::GetFixedPointPosition(const TGUID& fixedCameraID, int32_t pointIndex,
                                                       TQZPTZPosition& position) {
    // Answered from the controller's stored settings without sending a command. SaveFixedPoint and
    // RemoveFixedPoint do not update those settings themselves.
    return GetAutoPTZSettings().GetFixedPointPosition(fixedCameraID, pointIndex, position);
}

void TQZClientAutoPTZController::GetFixedPoints(const TGUID& fixedCameraID, TQZPTZFixedPointArray& points) {
    GetAutoPTZSettings().GetFixedPoints(fixedCameraID, points);
}

void TQZClientAutoPTZController::SaveFixedPoint(const TGUID& fixedCameraID, const TGUID& fixedCameraSiteID,
                                                int32_t pointIndex, const TQZPTZRect& fixedPeopleRect,
                                                bool usePTZPeopleRect, const TQZPTZRect& ptzPeopleRect) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("FixedCameraID", fixedCameraID);
    data->SetGUID("FixedCameraSiteID", fixedCameraSiteID);
    data->SetInteger("PointIndex", pointIndex);
    data->SetQZData("FixedPeopleRect", RectData(fixedPeopleRect));
    data->SetBoolean("UsePTZPeopleRect", usePTZPeopleRect);
    // This rectangle goes out whatever the flag says, so callers must pass one even when
    // usePTZPeopleRect is false.
    data->SetQZData("PTZPeopleRect", RectData(ptzPeopleRect));
    Controller->ExecuteSimpleCommand(ptzSaveFixedPoint, data);
}

void TQZClientAutoPTZController::MoveToFixedPoint(const TGUID& fixedCameraID, int32_t pointIndex) {
    Controller->ExecuteSimpleCommand(ptzMoveToFixedPoint, FixedPointData(fixedCameraID, pointIndex));
}

void TQZClientAutoPTZController::RemoveFixedPoint(const TGUID& fixedCameraID, int32_t pointIndex) {
    Controller->ExecuteSimpleCommand(ptzRemoveFixedPoint, FixedPointData(fixedCameraID, pointIndex));
}

void TQZClientAutoPTZController::MoveToPoint(const TGUID& fixedCameraID, int32_t x, int32_t y) {
    IQZDataPtr data = CreateQZData();
    data->SetGUID("FixedCameraID", fixedCameraID);
    data->SetInteger("PointX", x);
    data->SetInteger("PointY", y);
    Controller->ExecuteSimpleCommand(ptzMoveToPoint, data);
}

void TQZClientAutoPTZController::AutoMoveToPoint(int32_t moveX, int32_t moveY, int32_t screenWidth,
                                                 int32_t screenHeight) {
    // Nothing is scaled or checked here: the move goes out in the caller's units, with the screen
    // size beside it.
    IQZDataPtr data = CreateQZData();
    data->SetInteger("MoveX", moveX);
    data->SetInteger("MoveY", moveY);
    data->SetInteger("ScreenWidth", screenWidth);
    data->SetInteger("ScreenHeight", screenHeight);
    Controller->ExecuteSimpleCommand(ptzAutoMoveToPoint, data);
}

void TQZClientAutoPTZController::SetDefaultPosition(bool enabled, int32_t waitBeforeJumpSec,
                                                    bool updatePosition) {
    IQZDataPtr data = CreateQZData();
    data->SetBoolean("Enabled", enabled);
    data->SetBoolean("UpdatePosition", updatePosition);
    data->SetInteger("WaitBeforeJumpSec", waitBeforeJumpSec);
    Controller->ExecuteSimpleCommand(ptzSetDefaultPosition, data);
}
