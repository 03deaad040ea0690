/*
 * Opens the settings dialog for a camera and a dialog code, and saves what it returns.
 * ShowCameraSettingDialog chooses between the maker's and the base routine; each checks that the
 * camera supports the code, derives read-only from the host's rights, runs the entry from the
 * mutex-guarded table and saves after OK if editing is allowed. The same save action is handed to
 * the dialog as Apply. A std::exception raised on the way ends in an error box, with the result
 * left null. InstallCameraDialogs connects all this to the cameras.
 */
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZVideoAdjustmentForm.h"

#include <array>
#include <mutex>

#include "foundation/QZDebugLog.h"
#include "foundation/QZSysUtils.h"
#include "sitecomponents/QZClientSecurityManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "uikit/QZDialogs.h"
#include "video/QZImageShader.h"

namespace {

constexpr const char* kRightDetectors = "AllAccess/CameraMgr/Change/Detectors";
constexpr const char* kRightVideoAdjustment = "AllAccess/CameraMgr/Change/VideoAdjustment";
constexpr const char* kRightPrivacyZones = "AllAccess/CameraMgr/Change/PrivacyZones";

std::mutex g_lockClientCameraDialogs;
std::array<TQZCameraDialogEntry, cdCount> g_entries;

// The site's rights change when zones are saved (each zone has its own access right): reloaded after the
// privacy zones dialog, whatever it ended with.
void ReloadRights(const IQZSiteConnectionPtr& host) {
    try {
        // Its std::exceptions are only logged, so a failed reload does not hide an error from the
        // dialog that is being passed on.
        if (host) GetSecurityManager(host)->LoadRights();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

} // namespace

void SetCameraDialogEntry(TQZCameraDialog dialog, TQZCameraDialogEntry entry) {
    // cdCount is the table's size, not a dialog; values outside the table are ignored here and
    // give an empty entry in GetCameraDialogEntry.
    if (dialog < 0 || dialog >= cdCount) return;
    std::lock_guard guard(g_lockClientCameraDialogs);
    g_entries[size_t(dialog)] = std::move(entry);
}

TQZCameraDialogEntry GetCameraDialogEntry(TQZCameraDialog dialog) {
    if (dialog < 0 || dialog >= cdCount) return nullptr;
    std::lock_guard guard(g_lockClientCameraDialogs);
    // Returns a copy, so the entry runs without the lock and may itself use the table.
    return g_entries[size_t(dialog)];
}

std::string CameraDialogRight(uint8_t code) {
    switch (code) {
    case kQZDialogVideoAdjustment:
        return kRightVideoAdjustment;
    case kQZDialogPrivacyZones:
        return kRightPrivacyZones;
    case kQZDialogPlateList:
    case kQZDialogPlateGroups:
        return {};
    default:
        // Codes up to kQZDialogGuardTours not named above, such as the motion and PTZ dialogs,
        // share the detectors right; higher codes need none.
        return code <= kQZDialogGuardTours ? kRightDetectors : std::string();
    }
}

bool HostHasRight(const IQZSiteConnectionPtr& host, const std::string& right) {
    // Tested before the host, so an empty right is granted even without a connection.
    if (right.empty()) return true;
    try {
        return host && host->HasRight(right);
    } catch (const std::exception& e) {
        // A rights query that fails counts as a refusal, which makes the dialog read-only.
        DebugPrintProcException(e);
        return false;
    }
}

void ShowSettingDialogNotSupported() {
    ShowError("Setting dialog not supported.");
}

bool RunCameraDialog(TQZCameraDialog dialog, TQZCameraDialogArgs& args, bool& ok) {
    // Set first, so a caller never reads an old OK when there is no entry. The return value says
    // whether the dialog ran, ok whether it was confirmed.
    ok = false;
    const TQZCameraDialogEntry entry = GetCameraDialogEntry(dialog);
    if (!entry) {
        ShowSettingDialogNotSupported();
        return false;
    }
    ok = entry(args);
    return true;
}

void WithHourGlass(const std::function<void()>& action) {
    SetCursorToHourGlass();
    try {
        // The cursor is put back on both ways out; an exception goes on to the caller afterwards.
        action();
    } catch (...) {
        SetCursorToDefault();
        throw;
    }
    SetCursorToDefault();
}

void ShowBaseSettingDialog(TQZBaseClientCamera& camera, uint8_t code, const IQZSiteConnectionPtr& host,
                           IQZDataPtr& result) {
    result = nullptr;
    if (!camera.IsSettingDialogSupported(code)) {
        ShowSettingDialogNotSupported();
        return;
    }
    // For the plate list and plate groups codes the right is empty, so HostHasRight gives true and
    // ReadOnly becomes false.
    TQZCameraDialogArgs args{camera,  host,    !HostHasRight(host, CameraDialogRight(code)),
                             nullptr, nullptr, false};
    bool ok = false;
    try {
        switch (code) {
        case kQZDialogPlateRecognition: {
            // Saved only from a dialog the user may edit.
            const auto save = [&camera](const IQZDataPtr& data) {
                WithHourGlass([&] { camera.SetPlateRecognation(data); });
            };
            if (!args.ReadOnly) args.Apply = save;
            // The order of the tests matters: RunCameraDialog fills ok, which is read only after
            // it returns.
            if (RunCameraDialog(cdPlateRecognition, args, ok) && ok && !args.ReadOnly) save(args.Data);
            break;
        }
        case kQZDialogPTZPresets:
            // Changed counts besides OK: presets the dialog has already sent must be announced
            // even if the user then cancels.
            if (RunCameraDialog(cdPTZPresets, args, ok) && (ok || args.Changed))
                camera.SettingChanged(kQZDialogPTZPresets, nullptr);
            break;
        case kQZDialogAutoPTZ:
            if (RunCameraDialog(cdAutoPTZ, args, ok) && ok) camera.SettingChanged(kQZDialogAutoPTZ, nullptr);
            break;
        case kQZDialogPrivacyZones: {
            const auto save = [&camera](const IQZDataPtr& data) {
                WithHourGlass([&] { camera.SetPrivacyZones(data); });
            };
            if (!args.ReadOnly) args.Apply = save;
            // The rights are reloaded on both paths; the rethrown exception then reaches the outer
            // handler, which shows it.
            try {
                if (RunCameraDialog(cdPrivacyZones, args, ok) && ok && !args.ReadOnly) save(args.Data);
            } catch (...) {
                ReloadRights(host);
                throw;
            }
            ReloadRights(host);
            break;
        }
        case kQZDialogPlateList:
            RunCameraDialog(cdPlateList, args, ok);
            break;
        case kQZDialogPlateGroups:
            RunCameraDialog(cdPlateGroups, args, ok);
            break;
        case kQZDialogGuardTours:
            if (RunCameraDialog(cdGuardTours, args, ok) && ok && !args.ReadOnly) camera.SetPTZGuardTour();
            break;
        default:
            ShowSettingDialogNotSupported();
            return;
        }
        // Handed out after Cancel as well, so a result that is not null does not mean that
        // something was saved.
        result = args.Data;
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void ShowQuorvaneSettingDialog(TQZQuorvaneClientCamera& camera, uint8_t code,
                               const IQZSiteConnectionPtr& host, IQZDataPtr& result) {
    result = nullptr;
    if (!camera.IsSettingDialogSupported(code)) {
        ShowSettingDialogNotSupported();
        return;
    }
    // The codes from plate recognition upwards belong to the base routine, which makes its own
    // check of support and rights.
    if (code >= kQZDialogPlateRecognition) return ShowBaseSettingDialog(camera, code, host, result);
    TQZCameraDialogArgs args{camera,  host,    !HostHasRight(host, CameraDialogRight(code)),
                             nullptr, nullptr, false};
    bool ok = false;
    try {
        switch (code) {
        case kQZDialogMotionMonitoring:
        case kQZDialogMotionRecording:
        case kQZDialogTracker: {
            const TGUID detectorID = code == kQZDialogMotionMonitoring  ? kQZMonitoringMotionDetectorID
                                     : code == kQZDialogMotionRecording ? kQZRecordingMotionDetectorID
                                                                        : TrackerDetectorID;
            // Read before the dialog runs, since the detector dialogs start from the data in args.
            args.Data = camera.GetMotionDetector(detectorID);
            // The save action below asks the camera for the current detector when it runs, so this
            // must be set before the dialog can call Apply.
            camera.SetCurrentDetectorID(detectorID);
            const auto save = [&camera](const IQZDataPtr& data) {
                WithHourGlass([&] { camera.SetMotionDetector(camera.GetCurrentDetectorID(), data); });
            };
            if (!args.ReadOnly) args.Apply = save;
            if (RunCameraDialog(code == kQZDialogTracker ? cdTracker : cdBlockMotion, args, ok) && ok &&
                !args.ReadOnly)
                save(args.Data);
            break;
        }
        case kQZDialogVideoAdjustment: {
            const auto save = [&camera](const IQZDataPtr& data) {
                WithHourGlass([&] { camera.SetVideoAdjustment(data); });
            };
            if (!args.ReadOnly) args.Apply = save;
            if (RunCameraDialog(cdVideoAdjustment, args, ok) && ok && !args.ReadOnly) save(args.Data);
            break;
        }
        case kQZDialogCalibration:
            RunCameraDialog(cdCalibrator, args, ok);
            break;
        default:
            break;
        }
        result = args.Data;
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void ShowCameraSettingDialog(TQZBaseClientCamera& camera, uint8_t code, const IQZSiteConnectionPtr& host,
                             IQZDataPtr& result) {
    // The hook passes a base reference, so the maker's camera is recognised by its run-time type.
    if (auto* own = dynamic_cast<TQZQuorvaneClientCamera*>(&camera))
        return ShowQuorvaneSettingDialog(*own, code, host, result);
    ShowBaseSettingDialog(camera, code, host, result);
}

TQZUndoProc InstallCameraDialogs() {
    TQZUndoList undo;
    TQZClientCameraUIHooks hooks;
    hooks.ShowSettingDialog = ShowCameraSettingDialog;
    hooks.ShowException = [](const std::exception& e) { ShowException(e); };
    undo.Set(&SetClientCameraUIHooks, std::move(hooks));
    undo.Set(&SetClientCameraSharpenProc, TQZClientCameraSharpenProc([](TQZImageShader* shader, bool enabled,
                                                                        double power, double threshold) {
        // Off removes the shader. On changes the parameters if the renderer already has a shader
        // and adds one otherwise, so repeated calls do not stack shaders.
        if (!enabled) {
            shader->RemoveSharpenShader();
        } else if (shader->GetShaderCount() > 0) {
            shader->SetSharpenParams(float(power), float(threshold));
        } else {
            shader->AddSharpenShader(0, float(power), float(threshold));
        }
    }));
    // Must come before the registration below, which replaces this entry; the undo list then holds
    // the earlier one.
    undo.KeepAt(&GetCameraDialogEntry, &SetCameraDialogEntry, cdVideoAdjustment);
    RegisterVideoAdjustmentDialog();
    return undo.Release();
}
