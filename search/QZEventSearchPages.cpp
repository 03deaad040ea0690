/*
 * Maps the event search's page ids to their frame classes and installs the hooks those pages need.
 * ModeChangeKeepsImageCache holds the bare decision, while the procedure set in
 * InstallEventSearchServices asks the display manager about the current mode switch and passes the
 * answer on.
 */
#include "search/QZEventSearchPages.h"

#include "search/QZAlarmQueryFrame.h"
#include "search/QZCounterQueryFrames.h"
#include "search/QZFaceBrowserQueryFrame.h"
#include "search/QZFaceCounterQueryFrame.h"
#include "search/QZLPRListEditorDialog.h"
#include "search/QZLicensePlateQueryFrame.h"
#include "search/QZMovementPathFrame.h"
#include "search/QZSpeedAndCountEventsFrame.h"
#include "search/QZThumbnails.h"
#include "shell/window/MainFrm.h"
#include "shell/events/QZEventQueryFrames.h"
#include "shell/window/QZMainFormServices.h"
#include "shell/display/QZShellDisplayManager.h"

bool ModeChangeKeepsImageCache(bool changing, uint8_t target) {
    // Without a switch in progress the result is false whatever target holds, so callers may leave
    // target at 0 in that case.
    return changing && target != mmLive && target != mmSystemConfiguration;
}

std::vector<std::pair<TQZEventQueryPageID, TQZControlFrameClass>> EventSearchPages() {
    using enum TQZEventQueryPageID;
    return {{Events, ControlFrameClass<TQZAlarmQueryFrame>()},
            {PeopleCounter, ControlFrameClass<TQZPeopleCounterQueryFrame>()},
            {ObjectCounter, ControlFrameClass<TQZObjectCounterQueryFrame>()},
            {FaceCounter, ControlFrameClass<TQZFaceCounterQueryFrame>()},
            {FaceBrowser, ControlFrameClass<TQZFaceBrowserQueryFrame>()},
            {Traffic, ControlFrameClass<TQZSpeedAndCountEventsFrame>()},
            {LicensePlate, ControlFrameClass<TQZLicensePlateQueryFrame>()},
            {MovementPath, ControlFrameClass<TQZMovementPathFrame>()}};
}

TQZUndoProc InstallEventSearchServices() {
    TQZUndoList undo;
    // The state is read at each call, not at installation, so the answer follows the switch that
    // is running at that moment.
    undo.Set(&TQZThumbnails::SetKeepImageCacheProc, [] {
        // With no main form, or a display manager of another type, shell is null; changing then
        // becomes false and the cache is not kept.
        auto* shell =
            MainForm ? dynamic_cast<TQZShellDisplayManager*>(MainForm->DisplayManager.get()) : nullptr;
        uint8_t target = 0;
        const bool changing = shell && shell->Manager().IsModeChanging(target);
        return ModeChangeKeepsImageCache(changing, target);
    });
    // The cameras' "Edit License Plate List" and "Edit License Plate Groups".
    undo.Add(RegisterLPREditorDialogs());
    return undo.Release();
}
