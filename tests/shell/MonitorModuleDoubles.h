#pragma once
// What the monitor module's tests share: the stand-in site connection that finds its components by ID, the
// display manager's links over display doubles, and a far monitor's layout with cameras.
#include <memory>
#include <vector>

#include "shell/display/QZDisplayManager.h"
#include "tests/shell/DisplayProgramDouble.h"
#include "tests/shell/ViewDisplayDouble.h"
#include "tests/sitecomponents/TestSiteConnection.h"

class ComponentSite : public TestSiteConnection {
  public:
    using TestSiteConnection::TestSiteConnection;
    IQZClientSiteComponentPtr GetSiteComponent(const std::string& componentID,
                                               std::source_location loc) override {
        for (const auto& component : Components)
            if (component->GetComponentID() == componentID) return component;
        return TestSiteConnection::GetSiteComponent(componentID, loc);
    }
};

// One display per double, the first the primary; no pane services.
inline TQZDisplayManagerLinks DisplayDoubleLinks(const std::vector<std::shared_ptr<TViewDisplay>>& displays) {
    TQZDisplayManagerLinks links;
    links.ProcessorCount = 1;
    links.MonitorCount = int32_t(displays.size());
    links.PrimaryMonitor = 0;
    links.Program = DisplayProgramDouble();
    links.PixelFormat = [] { return 2; };
    links.InstallPaneServices = false;
    links.CreateDisplay = [displays](int32_t monitor, const TQZDisplayCallbacks&) -> IQZManagedDisplayPtr {
        return displays.at(size_t(monitor));
    };
    return links;
}

// A 2 x 2 layout whose panes (by column: top left, bottom left, top right, bottom right) show camera
// 0xC1 twice, none and camera 0xC4 (a spot pane), all of kSite.
inline std::unique_ptr<TQZLayout> CameraLayout() {
    auto layout = CreateGridLayout(2);
    const TGUID cameras[] = {dmtest::Guid(0xC1), dmtest::Guid(0xC1), TGUID{}, dmtest::Guid(0xC4)};
    for (int32_t i = 0; i < 4; ++i) {
        TQZLayoutItem* pane = layout->GetItem(i);
        pane->CameraID = cameras[i];
        pane->SiteID = IsNullGUID(cameras[i]) ? TGUID{} : dmtest::kSite;
    }
    layout->GetItem(3)->Spot = true;
    return layout;
}
