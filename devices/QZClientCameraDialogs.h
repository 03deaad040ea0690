#pragma once
// How a camera opens its settings dialogs. Each dialog has one entry function that runs it modally and
// returns true for OK; the entries sit in a table by dialog, filled by the units that build the dialogs
// (SetCameraDialogEntry). A camera's ShowSettingDialog picks the dialog for its kind and code, decides
// whether the user may edit (the host site connection's rights), and saves what the dialog returns. A
// dialog without an entry is "not supported".
#include <cstdint>
#include <functional>
#include <string>

#include "comm/QZSiteConnection.h"
#include "foundation/QZData.h"
#include "foundation/QZUndo.h"
#include "sitecomponents/QZBaseClientCamera.h"

// The dialogs the cameras open.
enum TQZCameraDialog : int32_t {
    cdPlateRecognition,     // licence plate recognition configuration
    cdPTZPresets,           // PTZ presets
    cdAutoPTZ,              // automatic PTZ
    cdPrivacyZones,         // privacy zones
    cdPlateList,            // licence plate list editor
    cdPlateGroups,          // licence plate group editor
    cdGuardTours,           // PTZ guard tours
    cdBlockMotion,          // the maker's block motion detector (monitoring and recording)
    cdTracker,              // the maker's tracker
    cdVideoAdjustment,      // the maker's video adjustment
    cdCalibrator,           // the maker's camera calibration
    cdHikvisionMotion,      // HIKvision motion detection
    cdHikvisionImage,       // HIKvision image settings
    cdHikvisionVideo,       // HIKvision video settings
    cdDynaColorMotion,      // DynaColor motion detection
    cdDynaColorVideoAdjust, // DynaColor video adjustment
    cdCount
};

// What a dialog entry gets and gives.
struct TQZCameraDialogArgs {
    TQZBaseClientCamera& Camera;
    IQZSiteConnectionPtr Host;
    bool ReadOnly = true;
    // In: what the dialog edits, when the caller read it first (the detector dialogs); out: what the
    // dialog gives back for saving (plate recognition, privacy zones, detector settings).
    IQZDataPtr Data;
    // The dialog's "Apply" action: saves the data as OK would. Set only for an editable dialog.
    std::function<void(const IQZDataPtr& data)> Apply;
    // Set by the dialog when it sent changes itself (the presets dialog).
    bool Changed = false;
};
using TQZCameraDialogEntry = std::function<bool(TQZCameraDialogArgs& args)>;

// Files (or with an empty entry removes) the entry of a dialog.
void SetCameraDialogEntry(TQZCameraDialog dialog, TQZCameraDialogEntry entry);
TQZCameraDialogEntry GetCameraDialogEntry(TQZCameraDialog dialog);

// The right that makes a dialog of the code editable; empty when none is needed.
std::string CameraDialogRight(uint8_t code);
// True when the host grants the right (an empty right is granted; no host grants nothing).
bool HostHasRight(const IQZSiteConnectionPtr& host, const std::string& right);

// The error box of an unsupported dialog code.
void ShowSettingDialogNotSupported();
// Runs the dialog's entry with the arguments; false (and the unsupported box) when it has no entry.
bool RunCameraDialog(TQZCameraDialog dialog, TQZCameraDialogArgs& args, bool& ok);
// Runs an action under the hourglass cursor.
void WithHourGlass(const std::function<void()>& action);

// The base camera's dialogs, codes 5 to 11 (every kind falls back on it).
void ShowBaseSettingDialog(TQZBaseClientCamera& camera, uint8_t code, const IQZSiteConnectionPtr& host,
                           IQZDataPtr& result);
// The maker's camera: its own dialogs for codes 0 to 4 (the detector dialogs read the detector's settings
// first and save them on OK and on "Apply"), the base's for the others.
void ShowQuorvaneSettingDialog(TQZQuorvaneClientCamera& camera, uint8_t code,
                               const IQZSiteConnectionPtr& host, IQZDataPtr& result);
// Every kind: the kind classes of this folder override ShowSettingDialog themselves; the others (the base and
// the maker's camera, whose classes live below this folder) come here through the cameras' hook.
void ShowCameraSettingDialog(TQZBaseClientCamera& camera, uint8_t code, const IQZSiteConnectionPtr& host,
                             IQZDataPtr& result);
// Installs the cameras' user-interface hooks (settings dialogs, error boxes), the renderer's sharpening and
// the video adjustment dialog; the returned procedure puts back what they replaced.
TQZUndoProc InstallCameraDialogs();
