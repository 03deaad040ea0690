// The client program: unit start-up, the main window, ClientInit, the message loop, ClientDone.
#include <QApplication>

#include <string>
#include <vector>

#include "alarms/QZAlarmBaseFrames.h"
#include "foundation/QZSysUtils.h"
#include "foundation/qt/QZDesktopSession.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/nodes/QZMapProjectors.h"
#include "maps/ui/QZConfigureMapControlCenterItem.h"
#include "maps/ui/QZMapViewAdapter.h"
#include "maps/ui/QZMapNodeDialogs.h"
#include "maps/ui/QZMapsVSTFrm.h"
#include "maps/view/FastMenu.h"
#include "maps/view/QZMapRenderer.h"
#include "playback/QZBandwidthSettingsFrm.h"
#include "playback/QZClientPlaybackLinks.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/QZSlideShowFrm.h"
#include "playback/timeline/QZTimeLine.h"
#include "playback/export/QZExportVideoFrm.h"
#include "playback/slideshow/QZSlideShow.h"
#include "search/QZEventSearchPages.h"
#include "search/QZMovementPathMaps.h"
#include "search/QZThumbnailServices.h"
#include "shell/program/QZClientMain.h"
#include "shell/program/QZClientProgram.h"
#include "shell/main/QZWalkHook.h"
#include "sysconfig/QZControlCenterPages.h"
#include "video/QZFastZoom.h"

namespace {

// The program's steps with the playback manager, which the shell's own services leave out.
class TQZClientProgramServices : public IQZClientServices {
  public:
    void InitClientPlaybackMgr(QWidget* timeLine, QWidget* monthCalendar) override {
        ClientPlaybackMgrStartStep(timeLine, monthCalendar);
    }
    void DoneClientPlaybackMgr() override { ClientPlaybackMgrDoneStep(); }
};

} // namespace

int main(int argc, char** argv) {
    ClientProgramInit(QZ_CLIENT_VERSION);
    QApplication application(argc, argv);
    InstallWalkHookIfAsked(); // the program-level test's hook (tests/walk/); nothing without QZ_WALK_HOOK
    TQZPowerEventSource powerEvents;
    TQZClientProgramServices services;
    // The playback page's own time line in place of the shell's stand-in.
    InstallTimeLine();
    // Recorded video: the display manager, the main frame and its instant playback reach the playback
    // manager through these links.
    InstallClientPlaybackLinks();
    InstallVideoExport(); // the export dialogs of the displays
    // The "Options" page's bandwidth frame; the playback bandwidth reaches the process-wide manager.
    InstallBandwidthSettingsFrame([](int32_t kb) {
        if (const auto manager = ClientPlaybackManager()) manager->SetBandwidthLimitKB(kb);
    });
    // The alarm configuration's settings pages, by wire class name.
    RegisterAlarmFrames();
    // The System Configuration mode's control centre with its pages.
    InstallControlCenter();
    // The event search's pages in place of the Alarm Events stand-ins.
    InstallEventSearchPages();
    InstallThumbnailServices<TFastMenu>(
        &CreatePlaybackManager); // the event-image browser's menu and playback
    // The site maps' client map manager, made on every connect.
    InstallClientMapManager();
    InstallMapNodeCamera();     // camera nodes of the site maps, by the camera registry's kinds
    InstallMapProjectors();     // tracked figures of the map cameras' analytics
    InstallMapNodeFloor();      // buildings and their levels
    InstallMapNodeDetector();   // detector nodes (radar) of the site maps
    InstallMapRenderer();       // the panes' map views and the node renderers
    InstallMapsTreeComponent(); // the "Maps" page's tree of the maps
    InstallMapNodeDialogs();    // the node dialogs the map views' properties commands open
    InstallConfigureMapPage();  // the map editor page of the control centre
    // The movement-path page's maps and projections (the map view's maker comes with the map view).
    InstallMovementPathMaps<TQZMapNodeCamera>(
        [] {
            const auto maps = ClientMapManager();
            return maps ? maps->GetMapCount() : 0;
        },
        [](int32_t index) -> IQZMapPtr {
            const auto maps = ClientMapManager();
            return maps ? maps->GetMap(index) : nullptr;
        });
    InstallMovementPathMapView<TQZMapViewAdapterPtr, TQZMapPtr>( // the Movement Path tab's map view
        [](TQZScreenPanel* panel, TQZDirectX* directX, const TQZFloatRect& rect) {
            return CreateMapViewAdapter(panel, directX, rect);
        },
        [](const TQZMapViewAdapterPtr& view) { ReleaseMapViewAdapter(view); });
    // The slide show's own playback manager: headless, with a small frame cache.
    SetSlideShowPlaybackManagerMaker([]() -> std::shared_ptr<IQZClientPlaybackManagerBase> {
        return CreatePlaybackManager(nullptr, nullptr, false, 100, 3);
    });
    InstallSlideShowFrame(); // the playback page's "Slideshow" tab
    TMainForm* form = ClientProgramStart(services, std::vector<std::string>(argv + 1, argv + argc));
    if (!form) return 1;
    ClientProgramShow(form);
    int exitCode = 0;
    try {
        exitCode = application.exec();
    } catch (...) {
        ClientProgramEnd(services, form);
        throw;
    }
    ClientProgramEnd(services, form);
    QZFoundationDone();
    return exitCode;
}
