#include "search/QZEventSearchPages.h"

#include "search/QZAlarmQueryFrame.h"
#include "search/QZCounterQueryFrames.h"
#include "search/QZFaceBrowserQueryFrame.h"
#include "search/QZFaceCounterQueryFrame.h"
#include "search/QZLPRListEditorDialog.h"
#include "search/QZLicensePlateQueryFrame.h"
#include "search/QZMovementPathFrame.h"
#include "search/QZSpeedAndCountEventsFrame.h"
#include "shell/QZEventQueryFrames.h"

void InstallEventSearchPages() {
    std::vector<TQZEventQueryPageClass> classes = EventQueryPageClasses();
    for (TQZEventQueryPageClass& page : classes) {
        if (page.Caption == "&Events") page.FrameClass = ControlFrameClass<TQZAlarmQueryFrame>();
        if (page.Caption == "&People Counter") page.FrameClass = ControlFrameClass<TQZPeopleCounterQueryFrame>();
        if (page.Caption == "&Object Counter") page.FrameClass = ControlFrameClass<TQZObjectCounterQueryFrame>();
        if (page.Caption == "&Face Counter") page.FrameClass = ControlFrameClass<TQZFaceCounterQueryFrame>();
        if (page.Caption == "Face &Browser") page.FrameClass = ControlFrameClass<TQZFaceBrowserQueryFrame>();
        if (page.Caption == "&Traffic") page.FrameClass = ControlFrameClass<TQZSpeedAndCountEventsFrame>();
        if (page.Caption == "&License Plate") page.FrameClass = ControlFrameClass<TQZLicensePlateQueryFrame>();
        if (page.Caption == "&Movement Path") page.FrameClass = ControlFrameClass<TQZMovementPathFrame>();
    }
    SetEventQueryPageClasses(std::move(classes));
    // The cameras' "Edit License Plate List" and "Edit License Plate Groups".
    RegisterLPREditorDialogs();
}
