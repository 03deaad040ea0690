// The module registry: the start order comes from what each module requires, a missing module and modules
// requiring each other are refused by name, the playback module's decoration of the time line survives any
// listing order, and the registry's end puts every slot back.
#include "shell/program/QZModules.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <optional>

#include "playback/QZPlaybackModule.h"
#include "playback/timeline/QZTimeLine.h"
#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "tests/uikit/QtWidgetsTestMain.h"

namespace QZModules_test {
namespace {

// A module that writes its name into log when it installs, starts and shuts down.
IQZModulePtr Logging(const std::string& name, std::vector<std::string> needs, std::vector<std::string>& log) {
    return MakeModule({.Name = name,
                       .Requires = std::move(needs),
                       .Install = [name, &log](TQZModuleSlots&) { log.push_back("install " + name); },
                       .Started = [name, &log] { log.push_back("started " + name); },
                       .Shutdown = [name, &log] { log.push_back("shutdown " + name); }});
}

TEST(ModuleRegistry, StartsInTheOrderTheRequirementsGiveAndStopsInReverse) {
    struct Case {
        std::vector<std::pair<std::string, std::vector<std::string>>> listed;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        // Nothing required: the listing order.
        {{{"a", {}}, {"b", {}}, {"c", {}}}, {"a", "b", "c"}},
        // A module listed before what it requires waits for it; the others keep their places.
        {{{"links", {"timeline"}}, {"alarms", {}}, {"timeline", {}}}, {"alarms", "timeline", "links"}},
        // A chain listed backwards.
        {{{"c", {"b"}}, {"b", {"a"}}, {"a", {}}}, {"a", "b", "c"}},
        // Two requirements: after both, as early as they allow.
        {{{"glue", {"search", "maps"}}, {"maps", {}}, {"x", {}}, {"search", {}}},
         {"maps", "x", "search", "glue"}},
    };
    for (const Case& each : cases) {
        std::vector<std::string> log;
        std::vector<std::string> expected;
        {
            TQZModuleRegistry registry;
            for (const auto& [name, needs] : each.listed)
                registry.Add(Logging(name, needs, log));
            EXPECT_EQ(registry.StartOrder(), each.order);
            registry.Start();
            EXPECT_TRUE(registry.IsStarted());
        }
        for (const std::string& name : each.order)
            expected.push_back("install " + name);
        for (const std::string& name : each.order)
            expected.push_back("started " + name);
        for (auto name = each.order.rbegin(); name != each.order.rend(); ++name)
            expected.push_back("shutdown " + *name);
        EXPECT_EQ(log, expected);
    }
}

TEST(ModuleRegistry, RefusesAMissingModuleATwiceListedOneAndACircleNamingTheModules) {
    struct Case {
        std::vector<std::pair<std::string, std::vector<std::string>>> listed;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"playback", {"timeline"}}}, "Module \"playback\" requires \"timeline\", which is not listed."},
        {{{"a", {}}, {"b", {"a", "zz"}}}, "Module \"b\" requires \"zz\", which is not listed."},
        {{{"x", {"y"}}, {"y", {"x"}}}, "Modules \"x\" and \"y\" require each other."},
        {{{"free", {}}, {"p", {"q"}}, {"q", {"r"}}, {"r", {"p"}}},
         "Modules \"p\" and \"q\" require each other (through \"r\")."},
        {{{"self", {"self"}}}, "Module \"self\" requires itself."},
        {{{"a", {}}, {"a", {}}}, "Module \"a\" is listed twice."},
    };
    for (const Case& each : cases) {
        std::vector<std::string> log;
        TQZModuleRegistry registry;
        for (const auto& [name, needs] : each.listed)
            registry.Add(Logging(name, needs, log));
        try {
            registry.Start();
            ADD_FAILURE() << "started: " << each.message;
        } catch (const EQZModuleException& e) {
            EXPECT_EQ(std::string(e.what()), each.message);
        }
        // Nothing was installed.
        EXPECT_FALSE(registry.IsStarted());
        EXPECT_TRUE(log.empty()) << each.message;
    }
}

// The playback module wraps the time line factory the time line module sets: the program's time line binds
// the process-wide playback manager only through that wrap, so it must survive whichever module is listed
// first.
TEST(ModuleRegistry, ThePlaybackModuleDecoratesTheTimeLineInAnyListingOrder) {
    const auto plain = TimeLineFactory().target_type().name();
    const auto before = MainFormFactories().TimeLine.target_type().name();
    for (const bool playbackFirst : {false, true}) {
        {
            TQZModuleRegistry registry;
            registry.Add(MakeModule({.Name = "shell"})); // the page modules' place: after the shell
            if (playbackFirst) registry.Add(CreatePlaybackModule());
            registry.Add(CreateCodecsModule());
            registry.Add(CreateTimeLineModule());
            if (!playbackFirst) registry.Add(CreatePlaybackModule());
            EXPECT_EQ(registry.StartOrder(),
                      (std::vector<std::string>{"shell", "codecs", "timeline", "playback"}));
            registry.Start();
            const auto& factory = MainFormFactories().TimeLine;
            ASSERT_TRUE(factory);
            EXPECT_STRNE(factory.target_type().name(), plain) << "the binding was dropped";
            // The decorated factory still makes the real time line.
            QWidget parent;
            IQZShellTimeLine* made = factory(&parent);
            EXPECT_NE(dynamic_cast<TQZTimeLine*>(made), nullptr);
        }
        EXPECT_STREQ(MainFormFactories().TimeLine.target_type().name(), before)
            << "the registry's end puts it back";
    }
    // The playback module without the time line has nothing to decorate: refused by name before anything is
    // installed.
    TQZModuleRegistry alone;
    alone.Add(CreateCodecsModule());
    alone.Add(CreatePlaybackModule());
    EXPECT_THROW(alone.Start(), EQZModuleException);
}

// The codecs module frees the compressors a start loaded (a driver gets DRV_FREE) when the modules stop,
// while the program's foundation still runs, not at the process's exit; a use after the stop loads them
// again.
TEST(ModuleRegistry, TheCodecsModuleFreesTheCompressorsWhenTheModulesStop) {
    static int loads = 0;
    static int frees = 0;
    loads = frees = 0;
    const uint32_t handler = mmioFOURCC('M', 'O', 'D', '1');
    const TQZDriverProc driver = [](uintptr_t, void*, uint32_t message, intptr_t, intptr_t) -> intptr_t {
        if (message == DRV_LOAD) ++loads;
        if (message == DRV_FREE) ++frees;
        return 1;
    };
    {
        TQZModuleRegistry registry;
        registry.Add(CreateCodecsModule());
        registry.Start();
        ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, handler, driver));
        HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_QUERY);
        ASSERT_NE(hic, nullptr);
        ICClose(hic);
        EXPECT_EQ(loads, 1);
        EXPECT_EQ(frees, 0) << "freed while the program runs";
    }
    EXPECT_EQ(frees, 1) << "not freed when the modules stopped";
    // The default compressors come back at the next use.
    HIC hic = ICOpen(ICTYPE_VIDEO, kQRV1FourCC, ICMODE_QUERY);
    EXPECT_NE(hic, nullptr);
    if (hic) ICClose(hic);
}

TEST(ModuleRegistry, TheRegistrysEndPutsEverySlotBack) {
    // The slots as a test or an earlier start left them.
    bool beforeMaker = false;
    MainFormFactories().TimeLine = [](QWidget*) -> IQZShellTimeLine* { return nullptr; };
    const auto beforeTimeLine = MainFormFactories().TimeLine.target_type().name();
    SetCreateControlCenterProc([&beforeMaker](QTreeView*, TQZImageList*, QWidget*) -> IQZControlCenterPtr {
        beforeMaker = true;
        return nullptr;
    });
    const size_t hooksBefore = SessionComponentHookCount();
    const size_t pagesBefore = InstalledEventQueryPageClasses().size();
    const bool alarmPageBefore = bool(GetControlCenterRegistrationProc(crsAlarm));
    const bool findMapBefore = bool(PaneMapServices().FindMap);

    int bandwidthBefore = 7;
    {
        TQZModuleRegistry registry;
        registry.Add(MakeModule({.Name = "base", .Install = [](TQZModuleSlots& moduleSlots) {
                                     moduleSlots.SetFactory(
                                         &TQZMainFormFactories::TimeLine,
                                         [](QWidget*) -> IQZShellTimeLine* { return nullptr; });
                                     moduleSlots.SetControlCenterMaker(nullptr);
                                 }}));
        registry.Add(
            MakeModule({.Name = "pages",
                        .Requires = {"base"},
                        .Install = [&bandwidthBefore](TQZModuleSlots& moduleSlots) {
                            moduleSlots.DecorateFactory(
                                &TQZMainFormFactories::TimeLine,
                                [](std::function<IQZShellTimeLine*(QWidget*)> inner) {
                                    return [inner](QWidget* parent) { return inner(parent); };
                                },
                                "the time line");
                            moduleSlots.SetControlCenterPage(crsAlarm, [](IQZControlCenter&) {});
                            moduleSlots.SetQueryPage(
                                TQZEventQueryPageID::Traffic,
                                [](QWidget*, const std::string&) -> TQZControlFrame* { return nullptr; });
                            moduleSlots.SetPaneMapService(&TQZPaneMapServices::FindMap,
                                                          [](const TGUID&) -> IQZMapPtr { return nullptr; });
                            moduleSlots.AddSessionHooks({[](const IQZSiteConnectionPtr&) {}, [] {}});
                            moduleSlots.Keep(bandwidthBefore);
                            bandwidthBefore = 99;
                            EXPECT_THROW(moduleSlots.SetQueryPage(TQZEventQueryPageID::None, nullptr),
                                         EQZModuleException);
                        }}));
        registry.Start();
        // Every slot is set while the registry lives.
        EXPECT_STRNE(MainFormFactories().TimeLine.target_type().name(), beforeTimeLine);
        EXPECT_TRUE(GetControlCenterRegistrationProc(crsAlarm));
        EXPECT_FALSE(GetCreateControlCenterProc());
        EXPECT_TRUE(PaneMapServices().FindMap);
        EXPECT_EQ(SessionComponentHookCount(), hooksBefore + 1);
        const std::vector<TQZEventQueryPageClass> pages = EventQueryPageClasses();
        ASSERT_EQ(pages.size(), 8u);
        EXPECT_EQ(pages[1].ID, TQZEventQueryPageID::Traffic);
        EXPECT_EQ(pages[1].Caption, "&Traffic");
        EXPECT_EQ(pages[1].FrameClass(nullptr, "&Traffic"), nullptr);
    }
    EXPECT_STREQ(MainFormFactories().TimeLine.target_type().name(), beforeTimeLine);
    ASSERT_TRUE(GetCreateControlCenterProc());
    GetCreateControlCenterProc()(nullptr, nullptr, nullptr);
    EXPECT_TRUE(beforeMaker);
    EXPECT_EQ(bool(GetControlCenterRegistrationProc(crsAlarm)), alarmPageBefore);
    EXPECT_EQ(bool(PaneMapServices().FindMap), findMapBefore);
    EXPECT_EQ(SessionComponentHookCount(), hooksBefore);
    EXPECT_EQ(InstalledEventQueryPageClasses().size(), pagesBefore);
    EXPECT_EQ(bandwidthBefore, 7);
    ResetMainFormFactories();
    SetCreateControlCenterProc(nullptr);
}

TEST(ModuleRegistry, AnInstallThatRaisesUndoesTheModulesInstalledBefore) {
    const bool mapPageBefore = bool(GetControlCenterRegistrationProc(crsConfigureMap));
    std::vector<std::string> log;
    TQZModuleRegistry registry;
    registry.Add(MakeModule({.Name = "first",
                             .Install =
                                 [&log](TQZModuleSlots& moduleSlots) {
                                     moduleSlots.SetControlCenterPage(crsConfigureMap,
                                                                      [](IQZControlCenter&) {});
                                     log.push_back("install first");
                                 },
                             .Shutdown = [&log] { log.push_back("shutdown first"); }}));
    const bool alarmPageBefore = bool(GetControlCenterRegistrationProc(crsAlarm));
    registry.Add(MakeModule({.Name = "broken",
                             .Requires = {"first"},
                             .Install =
                                 [](TQZModuleSlots& moduleSlots) {
                                     // What it set before it raised goes back too.
                                     moduleSlots.SetControlCenterPage(crsAlarm, [](IQZControlCenter&) {});
                                     throw EQZModuleException("broken install");
                                 },
                             .Shutdown = [&log] { log.push_back("shutdown broken"); }}));
    EXPECT_THROW(registry.Start(), EQZModuleException);
    EXPECT_FALSE(registry.IsStarted());
    EXPECT_EQ(log, (std::vector<std::string>{"install first", "shutdown first"}))
        << "a module whose install raised is not shut down";
    EXPECT_EQ(bool(GetControlCenterRegistrationProc(crsConfigureMap)), mapPageBefore);
    EXPECT_EQ(bool(GetControlCenterRegistrationProc(crsAlarm)), alarmPageBefore);
}

// A shutdown that raises while a failed start is rolled back is logged; the error that goes on is the
// install's own, as Start promises.
TEST(ModuleRegistry, AShutdownThatRaisesDuringARollbackLeavesTheInstallsOwnError) {
    TQZModuleRegistry registry;
    registry.Add(
        MakeModule({.Name = "first", .Shutdown = [] { throw EQZModuleException("first's shutdown"); }}));
    registry.Add(MakeModule(
        {.Name = "broken", .Install = [](TQZModuleSlots&) { throw EQZModuleException("broken install"); }}));
    try {
        registry.Start();
        ADD_FAILURE() << "started";
    } catch (const EQZModuleException& e) {
        EXPECT_EQ(std::string(e.what()), "broken install");
    }
}

// A failing shutdown is named, the modules below still shut down, and every slot goes back.
TEST(ModuleRegistry, AFailingShutdownIsNamedAndTheOthersStillStop) {
    const bool mapPageBefore = bool(GetControlCenterRegistrationProc(crsConfigureMap));
    std::vector<std::string> log;
    TQZModuleRegistry registry;
    registry.Add(Logging("below", {}, log));
    registry.Add(MakeModule({.Name = "above",
                             .Requires = {"below"},
                             .Install =
                                 [](TQZModuleSlots& moduleSlots) {
                                     moduleSlots.SetControlCenterPage(crsConfigureMap,
                                                                      [](IQZControlCenter&) {});
                                 },
                             .Shutdown = [] { throw EQZModuleException("export still running"); }}));
    registry.Start();
    try {
        registry.Stop();
        ADD_FAILURE() << "a failed shutdown went unreported";
    } catch (const EQZModuleException& e) {
        EXPECT_NE(std::string(e.what()).find("\"above\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(log.back(), "shutdown below");
    EXPECT_EQ(bool(GetControlCenterRegistrationProc(crsConfigureMap)), mapPageBefore);
}

// Each module's slots go back right after its own shutdown, before the modules it requires shut down: a
// module below (the codecs) never frees what a module above still reaches through its slots (the export
// dialogs).
TEST(ModuleRegistry, AModulesSlotsGoBackBeforeTheModulesItRequiresShutDown) {
    const bool mapPageBefore = bool(GetControlCenterRegistrationProc(crsConfigureMap));
    std::optional<bool> pageAtBelowsShutdown;
    {
        TQZModuleRegistry registry;
        registry.Add(MakeModule({.Name = "below", .Shutdown = [&] {
                                     pageAtBelowsShutdown =
                                         bool(GetControlCenterRegistrationProc(crsConfigureMap));
                                 }}));
        registry.Add(
            MakeModule({.Name = "above", .Requires = {"below"}, .Install = [](TQZModuleSlots& moduleSlots) {
                            moduleSlots.SetControlCenterPage(crsConfigureMap, [](IQZControlCenter&) {});
                        }}));
        registry.Start();
    }
    ASSERT_TRUE(pageAtBelowsShutdown.has_value());
    EXPECT_EQ(*pageAtBelowsShutdown, mapPageBefore) << "the module above still reached at the shutdown below";
}

} // namespace
} // namespace QZModules_test
