#include "playback/QZPlaybackModule.h"

#include "playback/QZBandwidthSettingsFrm.h"
#include "playback/QZClientPlaybackLinks.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/QZSlideShowFrm.h"
#include "playback/export/QZExportVideoFrm.h"
#include "playback/slideshow/QZSlideShow.h"
#include "playback/timeline/QZTimeLine.h"
#include "platform/codec/QZCodecManager.h"
#include "shell/window/MainFrm.h"

IQZModulePtr CreateCodecsModule() {
    // The compressors install themselves on first use (QZCodecManager.h); a use after the stop loads them
    // again.
    return MakeModule({.Name = "codecs", .Shutdown = [] { ICUnloadDrivers(); }});
}

IQZModulePtr CreateTimeLineModule() {
    return MakeModule({.Name = "timeline", .Requires = {"shell"}, .Install = [](TQZModuleSlots& moduleSlots) {
                           moduleSlots.SetFactory(&TQZMainFormFactories::TimeLine, TimeLineFactory());
                       }});
}

IQZModulePtr CreatePlaybackModule() {
    return MakeModule(
        {.Name = "playback",
         .Requires = {"shell", "codecs", "timeline"},
         .Install = [](TQZModuleSlots& moduleSlots) {
             moduleSlots.DecorateFactory(&TQZMainFormFactories::TimeLine, BindTimeLineToPlaybackManager,
                                         "the main frame's time line");
             // The displays', main frame's and instant playback's links to the manager.
             moduleSlots.UndoOnStop(InstallPlaybackManagerLinks());
             // The export dialogs of the displays; frames saved from playback are audited by the
             // process-wide manager.
             moduleSlots.UndoOnStop(InstallVideoExport([](const std::string& cameraName, TUTCTime frameTime) {
                 if (IQZClientPlaybackManagerPtr manager = ClientPlaybackManager())
                     manager->LogFrameExported(cameraName, frameTime);
             }));
             // The "Options" page's bandwidth frame; the playback bandwidth reaches the
             // process-wide manager.
             moduleSlots.UndoOnStop(InstallBandwidthSettingsFrame([](int32_t kb) {
                 if (const auto manager = ClientPlaybackManager()) manager->SetBandwidthLimitKB(kb);
             }));
             // The slide show tab; its slide show's own playback manager is headless, with a small
             // frame cache.
             moduleSlots.SetFactory(&TQZMainFormFactories::SlideShow, [] {
                 TQZSlideShowFrameLinks links;
                 links.CreatePlaybackManager = []() -> std::shared_ptr<IQZClientPlaybackManagerBase> {
                     return CreatePlaybackManager(nullptr, nullptr, false, 100, 3);
                 };
                 return std::make_shared<TQZSlideShowFrame>(std::move(links));
             });
             // The process-wide playback manager, the start's last step: made on the main
             // frame's time line and month calendar, released by ClientDone after the stream
             // reader and before the camera registry.
             moduleSlots.AddStartStep(
                 {"InitClientPlaybackMgr",
                  [](TMainForm* form) {
                      ClientPlaybackMgrStartStep(form ? form->GetTimeLine() : nullptr,
                                                 form ? form->GetMonthCalendar() : nullptr);
                  },
                  {{cdDoneClientPlaybackMgr,
                    "Cannot terminate ClientPlaybackMgr: ", [] { ClientPlaybackMgrDoneStep(); }}}});
         }});
}
