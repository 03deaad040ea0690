#include "search/QZEventSearchPages.h"

#include "search/QZSpeedAndCountEventsFrame.h"
#include "shell/QZEventQueryFrames.h"

void InstallEventSearchPages() {
    std::vector<TQZEventQueryPageClass> classes = EventQueryPageClasses();
    for (TQZEventQueryPageClass& page : classes)
        if (page.Caption == "&Traffic") page.FrameClass = ControlFrameClass<TQZSpeedAndCountEventsFrame>();
    SetEventQueryPageClasses(std::move(classes));
}
