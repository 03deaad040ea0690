// The program's modules in a registry of their own, as main lists them: started, each process-wide value a
// module's install procedure writes (the map node readers, renderers and projectors, the display links and
// export dialogs, the bandwidth targets, the event search's services, the Movement Path page's maps, the
// alarm kind pages) is the module's; stopped, each is what it was before, so that a test builds the modules
// it needs and throws them away with no global left to undo. The maps module's dialogs are no process-wide
// value: they reach the map manager of each connect.
#include "shell/program/QZModules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "alarms/QZAlarmBaseFrames.h"
#include "devices/QZAlarmSettingsFrames.h"
#include "devices/QZClientCameraDialogs.h"
#include "devices/QZConfigureAutoPTZForm.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "video/core/QZMotionInfo.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/model/QZMapNode.h"
#include "maps/nodes/QZMapNodeCamera.h"
#include "maps/nodes/QZMapNodeCameraRenderer.h"
#include "maps/nodes/QZMapNodeDetector.h"
#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/nodes/QZMapNodeRadarDetector.h"
#include "maps/ui/QZConfigureMapFrame.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "playback/QZBandwidthSettingsFrm.h"
#include "playback/slideshow/QZSlideShow.h"
#include "search/QZMovementPathMaps.h"
#include "search/QZThumbnailServices.h"
#include "search/QZThumbnails.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/display/QZDisplayMgrSettingsDlg.h"
#include "alarms/QZAlarmsModule.h"
#include "client/QZClientModules.h"
#include "client/QZSearchMapsModule.h"
#include "maps/QZMapsModule.h"
#include "playback/QZPlaybackModule.h"
#include "search/QZSearchModule.h"
#include "sysconfig/QZSysConfigModule.h"
#include "shell/window/QZClientPlaybackManager.h"
#include "shell/window/QZMainFormServices.h"
#include "shell/window/QZSystemSettingsFrame.h"
#include "shell/program/QZShellServices.h"
#include "tests/shell/TestClientServices.h"
#include "testserver/QZTestClientSite.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZProgramModules_test {
namespace {

// A procedure of a type of its own: what a test puts into a value before the modules start, so that the
// value the registry's stop puts back is told apart from the modules' own and from an empty one.
template <class F> struct TMarkerOf;
template <class R, class... A> struct TMarkerOf<std::function<R(A...)>> {
    static std::function<R(A...)> Make() {
        return [](A...) -> R {
            if constexpr (!std::is_void_v<R>) return R{};
        };
    }
};

// One process-wide value: Read names what it holds now (the procedure's type, "empty"); Mark puts a marker
// in and records what was there in the test's list.
struct TProcessValue {
    std::string Name;
    std::function<std::string()> Read;
    std::function<void(TQZUndoList& marks)> Mark;
};

template <class F> std::string TypeOf(const F& value) {
    return value ? value.target_type().name() : "empty";
}

// A procedure behind a setter that returns the procedure it replaced (read by putting it straight back).
template <class F> TProcessValue Swapped(std::string name, std::function<F(F)> set) {
    return {std::move(name),
            [set] {
                F now = set(F{});
                const std::string type = TypeOf(now);
                set(std::move(now));
                return type;
            },
            [set](TQZUndoList& marks) { marks.Set(set, TMarkerOf<F>::Make()); }};
}

// A procedure member of a record behind a getter and a setter.
template <class TRecord, class F, class TGet, class TSet>
TProcessValue Member(std::string name, TGet get, TSet set, F TRecord::*field) {
    return {std::move(name), [get, field] { return TypeOf(TRecord(get()).*field); },
            [get, set, field](TQZUndoList& marks) {
                marks.Keep(get, set);
                TRecord record = get();
                record.*field = TMarkerOf<F>::Make();
                set(record);
            }};
}

// A procedure member of a record behind a setter that returns the record it replaced (read by putting it
// straight back).
template <class TRecord, class F>
TProcessValue SwappedMember(std::string name, TRecord (*set)(TRecord), F TRecord::*field) {
    return Member(
        std::move(name),
        [set] {
            TRecord now = set(TRecord{});
            set(now);
            return now;
        },
        [set](TRecord record) { set(std::move(record)); }, field);
}

std::vector<TProcessValue> ProcessValues() {
    const auto reader = [](TQZMapNodeType kind) {
        return std::function<TQZMapNodeReader(TQZMapNodeReader)>(
            [kind](TQZMapNodeReader value) { return SetMapNodeReader(kind, std::move(value)); });
    };
    const auto renderer = [](TQZMapNodeRendererKind kind) {
        return std::function<TQZMapNodeRendererFactory(TQZMapNodeRendererFactory)>(
            [kind](TQZMapNodeRendererFactory value) {
                return SetMapNodeRendererFactory(kind, std::move(value));
            });
    };
    const auto cameraDialog = [](TQZCameraDialog dialog) {
        return std::function<TQZCameraDialogEntry(TQZCameraDialogEntry)>(
            [dialog](TQZCameraDialogEntry value) {
                TQZCameraDialogEntry before = GetCameraDialogEntry(dialog);
                SetCameraDialogEntry(dialog, std::move(value));
                return before;
            });
    };
    const auto paneServices = [](auto field, std::string name) {
        return Member(
            std::move(name), [] { return PaneMapServices(); },
            [](TQZPaneMapServices services) { SetPaneMapServices(std::move(services)); }, field);
    };
    const auto movementPath = [](auto field, std::string name) {
        return Member(
            std::move(name), [] { return MovementPathMapServices(); },
            [](TQZMovementPathMapServices services) { SetMovementPathMapServices(std::move(services)); },
            field);
    };
    const auto exportDialogs = [](auto field, std::string name) {
        return SwappedMember(std::move(name), &SetDisplayExportDialogs, field);
    };
    const auto bandwidth = [](auto field, std::string name) {
        return Member(
            std::move(name), [] { return BandwidthTargets(); },
            [](const TQZBandwidthTargets& targets) { BandwidthTargets() = targets; }, field);
    };
    const auto factories = [](auto field, std::string name) {
        return Member(
            std::move(name), [] { return MainFormFactories(); },
            [](const TQZMainFormFactories& factories) { MainFormFactories() = factories; }, field);
    };
    const auto controlCentrePage = [](TQZControlCenterRegistrationSlot id) {
        return std::function<TQZControlCenterRegistrationProc(TQZControlCenterRegistrationProc)>(
            [id](TQZControlCenterRegistrationProc value) {
                TQZControlCenterRegistrationProc before = GetControlCenterRegistrationProc(id);
                SetControlCenterRegistrationProc(id, std::move(value));
                return before;
            });
    };
    const auto cameraHooks = [](auto field, std::string name) {
        return SwappedMember(std::move(name), &SetClientCameraUIHooks, field);
    };
    std::vector<TProcessValue> values = {
        // the detector and device kinds
        Swapped<TQZCreateMotionInfoProc>("frame records' factory", &SetCreateMotionInfoProc),
        Swapped<TQZCreateClientDeviceProc>("device factory", &SetCreateClientDeviceProc),
        Swapped<TQZCreateClientCameraProc>("camera factory", &SetCreateClientCameraProc),
        Swapped<TQZClientCameraSharpenProc>("cameras' sharpening", &SetClientCameraSharpenProc),
        cameraHooks(&TQZClientCameraUIHooks::ShowSettingDialog, "cameras' settings dialogs"),
        cameraHooks(&TQZClientCameraUIHooks::ShowException, "cameras' error box"),
        // the main window's factories and the control centre's maker and pages
        factories(&TQZMainFormFactories::TimeLine, "main frame's time line"),
        factories(&TQZMainFormFactories::SlideShow, "slide show tab"),
        factories(&TQZMainFormFactories::BandwidthFrame, "bandwidth frame"),
        factories(&TQZMainFormFactories::MapsTree, "maps tree"),
        Swapped<TQZCreateControlCenterProc>("control centre's maker",
                                            [](TQZCreateControlCenterProc value) {
                                                TQZCreateControlCenterProc before =
                                                    GetCreateControlCenterProc();
                                                SetCreateControlCenterProc(std::move(value));
                                                return before;
                                            }),
        Swapped<TQZControlCenterRegistrationProc>("control centre's alarm pages",
                                                  controlCentrePage(crsAlarm)),
        Swapped<TQZControlCenterRegistrationProc>("control centre's map editor",
                                                  controlCentrePage(crsConfigureMap)),
        // maps
        Swapped<TQZMapNodeReader>("camera node reader", reader(mntCamera)),
        Swapped<TQZMapNodeReader>("floor node reader", reader(mntFloor)),
        Swapped<TQZMapNodeReader>("building node reader", reader(mntBuilding)),
        Swapped<TQZMapNodeReader>("detector node reader", reader(mntDetector)),
        Swapped<TQZMapNodeRendererFactory>("base node renderer", renderer(mnrBase)),
        Swapped<TQZMapNodeRendererFactory>("root node renderer", renderer(mnrRoot)),
        Swapped<TQZMapNodeRendererFactory>("site node renderer", renderer(mnrSite)),
        Swapped<TQZMapTrackerProjectorFactory>("tracker projectors", &SetMapTrackerProjectorFactory),
        paneServices(&TQZPaneMapServices::FindMap, "panes' map lookup"),
        paneServices(&TQZPaneMapServices::CreateMapRenderer, "panes' map view"),
        paneServices(&TQZPaneMapServices::ReleaseMapRenderer, "panes' map view release"),
        // playback
        Swapped<TQZCreateShellPlaybackManagerProc>("instant playback managers",
                                                   &SetCreateShellPlaybackManagerProc),
        Swapped<std::function<std::shared_ptr<IQZDisplayPlayback>()>>("displays' playback links",
                                                                      &SetDisplayPlaybackFactory),
        exportDialogs(&TQZDisplayExportDialogs::ExportOneVideo, "displays' live export dialog"),
        exportDialogs(&TQZDisplayExportDialogs::ExportFrame, "displays' frame export dialog"),
        bandwidth(&TQZBandwidthTargets::MonitoringLimit, "monitoring bandwidth target"),
        bandwidth(&TQZBandwidthTargets::PlaybackLimit, "playback bandwidth target"),
        Swapped<std::function<bool()>>("time line refresh switch",
                                       [](std::function<bool()> get) {
                                           const TQZTimeLineRefreshSwitch now =
                                               SetTimeLineRefreshSwitch({}, {});
                                           SetTimeLineRefreshSwitch(std::move(get), now.Set);
                                           return now.Get;
                                       }),
        // search and its glue
        Swapped<std::function<bool()>>("image cache rule", &TQZThumbnails::SetKeepImageCacheProc),
        Swapped<TQZCreateThumbnailMenuProc>("image browser's menu", &SetCreateThumbnailMenuProc),
        Swapped<TQZCreateThumbnailPlaybackProc>("image browser's playback", &SetCreateThumbnailPlaybackProc),
        movementPath(&TQZMovementPathMapServices::GetMapCount, "Movement Path's map count"),
        movementPath(&TQZMovementPathMapServices::GetMap, "Movement Path's maps"),
        movementPath(&TQZMovementPathMapServices::SetNodeProjection, "Movement Path's projection"),
        movementPath(&TQZMovementPathMapServices::CreateMapView, "Movement Path's map view"),
        movementPath(&TQZMovementPathMapServices::ReleaseMapView, "Movement Path's map view release"),
        // alarms
        Swapped<TQZAlarmDetectorMotionSettingsFrameFactory>("camera dialogs' motion page",
                                                            &SetAlarmDetectorMotionSettingsFrameFactory),
    };
    // The cameras' dialogs, every entry of the table (the device kinds and the search's plate editors).
    for (int32_t dialog = 0; dialog < cdCount; ++dialog)
        values.push_back(Swapped<TQZCameraDialogEntry>("camera dialog " + std::to_string(dialog),
                                                       cameraDialog(TQZCameraDialog(dialog))));
    return values;
}

std::vector<std::string> ReadAll(const std::vector<TProcessValue>& values) {
    std::vector<std::string> read;
    for (const TProcessValue& value : values)
        read.push_back(value.Read());
    return read;
}

// What is counted rather than replaced: the kind pages the alarms module registers (a detector and an action
// page), the session hooks, and the main frame's playback manager.
struct TRegistrations {
    bool MotionPage = false;
    bool MailAction = false;
    size_t SessionHooks = 0;
    IQZShellPlaybackManagerPtr PlaybackManager;
    bool operator==(const TRegistrations&) const = default;
};
TRegistrations ReadRegistrations() {
    return {bool(GetAlarmDetectorFrameClass("AlarmDetectorMotion")),
            bool(GetAlarmActionFrameClass("SendEmail")), SessionComponentHookCount(), ShellPlaybackManager()};
}

TEST(ProgramModules, StoppedTheyLeaveEveryProcessWideValueAsItWas) {
    const std::vector<TProcessValue> values = ProcessValues();
    // Markers in every value, so that what comes back is told apart from an empty value.
    TQZUndoList marks;
    for (const TProcessValue& value : values)
        value.Mark(marks);
    const std::vector<std::string> before = ReadAll(values);
    const TRegistrations registeredBefore = ReadRegistrations();
    // Twice: a second start in the same process installs again what the first stop took back.
    for (int round = 0; round < 2; ++round) {
        {
            // The services outlive the registry, whose destructor stops the shell with them.
            ProgramServices services; // the shell's start without the desktop's steps
            TQZModuleRegistry modules;
            AddClientModules(modules, services, {});
            modules.Start();
            const std::vector<std::string> started = ReadAll(values);
            for (size_t i = 0; i < values.size(); ++i) {
                EXPECT_NE(started[i], before[i]) << values[i].Name << " is not the modules'";
                EXPECT_NE(started[i], "empty") << values[i].Name;
            }
            const TRegistrations registered = ReadRegistrations();
            EXPECT_TRUE(registered.MotionPage && registered.MailAction);
            EXPECT_EQ(registered.SessionHooks, registeredBefore.SessionHooks + 1) << "the map manager's";
            EXPECT_NE(registered.PlaybackManager, nullptr);
            EXPECT_NE(registered.PlaybackManager, registeredBefore.PlaybackManager);
        }
        const std::vector<std::string> after = ReadAll(values);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(after[i], before[i]) << values[i].Name << " was not put back";
        EXPECT_TRUE(ReadRegistrations() == registeredBefore) << "round " << round;
    }
    marks.Undo();
}

// The program's one list: the kinds start before the shell, the shell before every page, and the codecs
// (which the export uses until ClientDone ends it) before the shell, so that they are freed after it.
TEST(ProgramModules, TheProgramsListStartsTheKindsThenTheShellThenThePages) {
    ProgramServices services;
    TQZModuleRegistry modules;
    AddClientModules(modules, services, {});
    EXPECT_EQ(modules.StartOrder(),
              (std::vector<std::string>{"analytics", "devices", "codecs", "shell", "timeline", "playback",
                                        "alarms", "sysconfig", "search", "maps", "search-maps"}));
}

// The order rules are requirements the registry checks: a page module without the shell is refused, and so
// are the alarms and the maps without the detector and device kinds.
TEST(ProgramModules, APageModuleWithoutTheShellOrTheKindsItUsesIsRefused) {
    struct Case {
        std::function<IQZModulePtr()> make;
        bool withShell;
        std::string missing;
    };
    const std::vector<Case> cases = {
        {&CreateTimeLineModule, false, "shell"},   {&CreatePlaybackModule, false, "shell"},
        {&CreateAlarmsModule, false, "shell"},     {&CreateSysConfigModule, false, "shell"},
        {&CreateSearchModule, false, "shell"},     {&CreateMapsModule, false, "shell"},
        {&CreateSearchMapsModule, false, "shell"}, {&CreateAlarmsModule, true, "analytics"},
        {&CreateMapsModule, true, "analytics"},
    };
    for (const Case& each : cases) {
        TQZModuleRegistry modules;
        if (each.withShell) modules.Add(MakeModule({.Name = "shell"}));
        IQZModulePtr page = each.make();
        const std::string name = page->Name();
        modules.Add(std::move(page));
        try {
            modules.StartOrder();
            ADD_FAILURE() << name << " was not refused";
        } catch (const EQZModuleException& e) {
            EXPECT_NE(std::string(e.what()).find("requires \"" + each.missing + "\""), std::string::npos)
                << e.what();
        }
    }
}

// The table sees a leak: a module that drops the way back its install procedure returns leaves exactly that
// value changed after the registry's stop.
TEST(ProgramModules, AnInstallWhoseWayBackIsDroppedIsSeen) {
    const std::vector<TProcessValue> values = ProcessValues();
    TQZUndoList marks;
    for (const TProcessValue& value : values)
        value.Mark(marks);
    const std::vector<std::string> before = ReadAll(values);
    {
        TQZModuleRegistry modules;
        modules.Add(
            MakeModule({.Name = "leaky", .Install = [](TQZModuleSlots&) { InstallMapNodeCamera(); }}));
        modules.Start();
    }
    const std::vector<std::string> after = ReadAll(values);
    std::vector<std::string> changed;
    for (size_t i = 0; i < values.size(); ++i)
        if (after[i] != before[i]) changed.push_back(values[i].Name);
    EXPECT_EQ(changed, std::vector<std::string>{"camera node reader"});
    // The marks' own way back still puts what was there before the test back.
    marks.Undo();
}

// The map views' dialogs are the maps module's own record, no process-wide value: while the module runs,
// the client map manager a connect makes holds every dialog; once the registry stopped, no manager is left.
TEST(ProgramModules, TheMapsModuleHandsItsDialogsToTheManagerOfEachConnect) {
    TQZTestClientSite site;
    site.Start();
    ProgramServices services;
    TQZShellSessionServices sessions;
    {
        TQZModuleRegistry modules;
        AddClientModules(modules, services, {});
        modules.Start();
        ASSERT_TRUE(ConnectTestClientSite(site.Site()));
        sessions.InitComponents();
        const TQZClientMapManagerPtr manager = ClientMapManager();
        ASSERT_NE(manager, nullptr);
        const TQZMapDialogsPtr dialogs = manager->GetMapDialogs();
        ASSERT_NE(dialogs, nullptr);
        EXPECT_TRUE(dialogs->ModifyLocation);
        EXPECT_TRUE(dialogs->ModifyBuilding);
        EXPECT_TRUE(dialogs->ModifyLevel);
        EXPECT_TRUE(dialogs->ModifyCamera);
        EXPECT_TRUE(dialogs->ModifyDetector);
        EXPECT_TRUE(dialogs->CalibratePTZCamera);
        EXPECT_TRUE(dialogs->RadarConfig);
        sessions.DoneComponents();
        EXPECT_EQ(ClientMapManager(), nullptr);
    }
    EXPECT_EQ(ClientMapManager(), nullptr);
}

} // namespace
} // namespace QZProgramModules_test
