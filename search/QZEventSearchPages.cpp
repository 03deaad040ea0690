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
    return changing && target != mmLive && target != mmSystemConfiguration;
}

void InstallEventSearchPages() {
    std::vector<TQZEventQueryPageClass> classes = EventQueryPageClasses();
    for (TQZEventQueryPageClass& page : classes) {
        if (page.Caption == "&Events") page.FrameClass = ControlFrameClass<TQZAlarmQueryFrame>();
        if (page.Caption == "&People Counter")
            page.FrameClass = ControlFrameClass<TQZPeopleCounterQueryFrame>();
        if (page.Caption == "&Object Counter")
            page.FrameClass = ControlFrameClass<TQZObjectCounterQueryFrame>();
        if (page.Caption == "&Face Counter") page.FrameClass = ControlFrameClass<TQZFaceCounterQueryFrame>();
        if (page.Caption == "Face &Browser") page.FrameClass = ControlFrameClass<TQZFaceBrowserQueryFrame>();
        if (page.Caption == "&Traffic") page.FrameClass = ControlFrameClass<TQZSpeedAndCountEventsFrame>();
        if (page.Caption == "&License Plate")
            page.FrameClass = ControlFrameClass<TQZLicensePlateQueryFrame>();
        if (page.Caption == "&Movement Path") page.FrameClass = ControlFrameClass<TQZMovementPathFrame>();
    }
    SetEventQueryPageClasses(std::move(classes));
    TQZThumbnails::SetKeepImageCacheProc([] {
        auto* shell =
            MainForm ? dynamic_cast<TQZShellDisplayManager*>(MainForm->DisplayManager.get()) : nullptr;
        uint8_t target = 0;
        const bool changing = shell && shell->Manager().IsModeChanging(target);
        return ModeChangeKeepsImageCache(changing, target);
    });
    // The cameras' "Edit License Plate List" and "Edit License Plate Groups".
    RegisterLPREditorDialogs();
}
