// The remote monitor module's side of the wire, with doubles of the displays: answers to the server's
// requests, the pending slots that keep only the newest request of a kind, requests that arrive after the
// displays are gone, the view record built on the UI thread, the command line, and the roles on site
// events against a test site. The controller's side: snapshots of a far monitor, the panel drawn with a
// painter, drops and the drag highlight on the panel, and the "Monitors" tree.
#include <optional>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QTest>

#include <atomic>
#include <thread>

#include "foundation/QZLib.h"
#include "shell/monitor/QZMonitorModule.h"
#include "shell/monitor/QZMonitorModuleFrame.h"
#include "shell/display/QZDisplay.h"
#include "shell/display/QZPaneDisplay.h"
#include "sitecomponents/QZClientViewMgr.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/shell/MonitorModuleDoubles.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestInstalls.h"
#include "testserver/QZTestMonitorModules.h"
#include "uikit/QZDialogs.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

namespace QZMonitorModule_test {
using namespace dmtest;

namespace {

class MonitorModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        m_manager = std::make_unique<TQZDisplayManager>(DisplayDoubleLinks(m_displays));
        m_views = std::make_unique<TQZDisplayViews>(*m_manager);
        m_module = std::make_unique<TQZMonitorModule>(true);
        m_module->SetDisplays(m_manager.get(), m_views.get());
        for (auto& display : m_displays)
            display->TakeCalls();
    }
    void TearDown() override {
        m_module.reset();
        m_views.reset();
        m_manager.reset();
        QCoreApplication::processEvents();
    }
    static IQZDataPtr LayoutRequest(const TGUID& monitorID, int32_t n) {
        IQZDataPtr data = CreateQZData();
        data->SetGUID("MonitorID", monitorID);
        data->SetQZData("Layout", CreateGridLayout(n)->SaveToQZData());
        return data;
    }
    static bool Result(const IQZDataPtr& answer) { return answer && answer->GetBoolean("Result", false); }

    std::vector<std::shared_ptr<TViewDisplay>> m_displays{std::make_shared<TViewDisplay>(Guid(0x201)),
                                                          std::make_shared<TViewDisplay>(Guid(0x202))};
    std::unique_ptr<TQZDisplayManager> m_manager;
    std::unique_ptr<TQZDisplayViews> m_views;
    std::unique_ptr<TQZMonitorModule> m_module;
};

} // namespace

TEST_F(MonitorModuleTest, AnswersToTheServersRequests) {
    IQZDataPtr unreadable = CreateQZData();
    unreadable->SetGUID("MonitorID", Guid(0x202));
    unreadable->SetString("Layout", "not a layout");
    IQZDataPtr pane = CreateQZData();
    pane->SetGUID("MonitorID", Guid(0x202));
    pane->SetGUID("CameraID", Guid(0xCA));
    pane->SetGUID("SiteID", kSite);
    pane->SetInteger("PanelIndex", 1);
    struct Row {
        const char* Command;
        IQZDataPtr Data;
        bool Result;
    };
    for (const Row& row :
         {Row{"Reboot", CreateQZData(), false}, Row{"SetLayoutOnClient", unreadable, false},
          Row{"SetLayoutOnClient", CreateQZData(), false}, Row{"SetViewOnClient", CreateQZData(), false},
          Row{"SetLayoutOnClient", LayoutRequest(Guid(0x202), 2), true},
          Row{"SetLayoutPanelOnClient", pane, true}}) {
        SCOPED_TRACE(row.Command);
        EXPECT_EQ(row.Result, Result(m_module->RequestReceived(row.Command, row.Data)));
    }
    // "Result" only says the request was queued: the UI thread applies it.
    EXPECT_TRUE(m_displays[1]->TakeCalls().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ((std::vector<std::string>{"SetDisplayLayout 4 empty", "AssignCamera 1"}),
              m_displays[1]->TakeCalls());
}

TEST_F(MonitorModuleTest, OnlyTheNewestRequestOfAKindIsApplied) {
    EXPECT_TRUE(Result(m_module->RequestReceived("SetLayoutOnClient", LayoutRequest(Guid(0x201), 2))));
    EXPECT_TRUE(Result(m_module->RequestReceived("SetLayoutOnClient", LayoutRequest(Guid(0x201), 3))));
    QCoreApplication::processEvents();
    EXPECT_EQ((std::vector<std::string>{"SetDisplayLayout 9 empty"}), m_displays[0]->TakeCalls());
    // A monitor this client does not have changes nothing.
    EXPECT_TRUE(Result(m_module->RequestReceived("SetLayoutOnClient", LayoutRequest(Guid(0x999), 2))));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_displays[0]->TakeCalls().empty());
    EXPECT_TRUE(m_displays[1]->TakeCalls().empty());
}

TEST_F(MonitorModuleTest, RequestsQueuedWhenTheDisplaysAreGoneDoNothing) {
    EXPECT_TRUE(Result(m_module->RequestReceived("SetLayoutOnClient", LayoutRequest(Guid(0x201), 2))));
    m_module->SetDisplays(nullptr, nullptr); // the display manager goes while the call waits
    m_views.reset();
    m_manager.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_displays[0]->TakeCalls().empty());
}

TEST_F(MonitorModuleTest, TheViewRecordIsBuiltOnTheUIThread) {
    m_displays[0]->Name = "Wall";
    std::atomic<bool> done{false};
    IQZDataPtr record;
    std::thread request([&] {
        record = m_module->RequestReceived("GetViewOnClient", CreateQZData());
        done = true;
    });
    EXPECT_TRUE(qztest::WaitServing([&] { return done.load(); }));
    request.join();
    ASSERT_TRUE(record);
    EXPECT_EQ("Wall", record->GetQZData("Primary")->GetString("Name", ""));
    EXPECT_TRUE(record->Exists("Display0"));
    EXPECT_EQ((std::vector<TGUID>{Guid(0x201), Guid(0x202)}), m_module->GetDisplayIDs());
}

// The "Monitors" page asks its source for the program's monitor module at each call: without one it is the
// plain page and not remote; with the module the start-up made it shows the module's tree and follows its
// mode; once the module is freed it is back to none.
TEST(MonitorModuleComponent, ThePageUsesTheModuleItsSourceGivesAtEachCall) {
    TQZMonitorModuleOwner owner;
    TQZShellMonitorModuleFrame page([&owner] { return owner.Module.get(); });
    EXPECT_FALSE(page.IsRemote());
    const std::unique_ptr<QWidget> plain(page.CreateWidget(nullptr));
    EXPECT_EQ(qobject_cast<TQZMonitorModuleFrame*>(plain.get()), nullptr);

    owner.Module = std::make_unique<TQZMonitorModule>(true);
    EXPECT_TRUE(page.IsRemote());
    std::unique_ptr<QWidget> frame(page.CreateWidget(nullptr));
    EXPECT_NE(qobject_cast<TQZMonitorModuleFrame*>(frame.get()), nullptr);
    frame.reset();

    DoneClientMonitorModule(owner);
    EXPECT_EQ(owner.Module, nullptr);
    EXPECT_FALSE(page.IsRemote());
}

TEST(MonitorModuleCommandLine, OnlyAFirstMonitorSwitchCounts) {
    EXPECT_TRUE(IsMonitorModeCommandLine({"/monitor"}));
    EXPECT_TRUE(IsMonitorModeCommandLine({"/MONITOR", "x"}));
    EXPECT_FALSE(IsMonitorModeCommandLine({}));
    EXPECT_FALSE(IsMonitorModeCommandLine({"/playback", "/monitor"}));
}

class MonitorModuleComponentSiteTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        SiteComponentFixture::SetUp();
        m_site = std::make_shared<ComponentSite>(m_connection.get());
    }
};

TEST_F(MonitorModuleComponentSiteTest, SiteEventsKeepTheManagersAndOnlyAModuleRegisters) {
    InitializeQZLibException();
    CreateSiteComponent<TQZMonitorModuleManager>(m_site);
    TQZMonitorModule controller(false);
    controller.SiteChanged(m_site, true, 1);
    ASSERT_EQ(1, controller.GetManagerCount());
    EXPECT_TRUE(controller.GetManager(0));
    controller.SiteChanged(m_site, true, 6); // not a monitor module: no session
    EXPECT_FALSE(controller.IsRegistered());
    controller.SiteChanged(m_site, true, 4);
    EXPECT_EQ(0, controller.GetManagerCount());
}

// A controller against the test site's "MonitorModuleMgr" and a monitor-module host of two monitors.
class MonitorControllerTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        InitializeQZLibException();
        SiteComponentFixture::SetUp();
        m_modules.Register(*m_server);
        m_site = std::make_shared<ComponentSite>(m_connection.get());
        m_addresses = CreateQZData();
        m_host.AddServerAddress(m_addresses);
        // Calls to the host's GUID go to the host's own server.
        m_site->ServerRoute = [this](const TGUID& serverID) -> TQZServerConnection* {
            if (!(serverID == m_host.HostID())) return nullptr;
            if (!m_hostConnection) {
                m_hostConnection = std::make_unique<TQZServerConnection>(
                    NetworkAddress("127.0.0.1", m_host.Port()), m_client.get());
                m_hostConnection->Login("admin", QZPasswordDigest(kQZTestServerDefaultPassword));
            }
            return m_hostConnection.get();
        };
        m_host.SetMonitors({m_wall, m_desk});
        m_modules.AddMonitor(m_host.HostID(), m_wall, "Wall", CreateGridLayout(2)->SaveToQZData());
        m_modules.AddMonitor(m_host.HostID(), m_desk, "Desk", CreateGridLayout(1)->SaveToQZData());
        CreateSiteComponent<TQZMonitorModuleManager>(m_site);
        m_controller = std::make_unique<TQZMonitorModule>(false);
        m_controller->OnPanelVisible = [this](bool visible) { m_panel = visible; };
        m_controller->SiteChanged(m_site, true, 1);
        m_previousBoxes.emplace([this](const TQZMessageBoxRequest& request) {
            m_boxes.push_back(request.Text);
            return mrOk;
        });
    }
    void TearDown() override {
        m_controller.reset();
        m_site->ServerRoute = nullptr;
        m_hostConnection.reset();
        SiteComponentFixture::TearDown();
    }

    TQZTestMonitorModules m_modules;
    TQZTestMonitorModuleHost m_host;
    IQZDataPtr m_addresses;
    std::unique_ptr<TQZServerConnection> m_hostConnection;
    const TGUID m_wall = CreateNewGUID();
    const TGUID m_desk = CreateNewGUID();
    std::unique_ptr<TQZMonitorModule> m_controller;
    bool m_panel = false;
    std::optional<TQZScopedMessageBoxProc> m_previousBoxes;
    std::vector<std::string> m_boxes;
};

TEST_F(MonitorControllerTest, SendsGoToTheSelectedMonitorOnly) {
    m_controller->RefreshMonitors();
    // Nothing is sent without a selected monitor.
    m_controller->SendLayout(*CreateGridLayout(3));
    EXPECT_EQ(0, m_host.CallCount("SetLayout"));

    m_controller->SelectMonitorByID(m_wall);
    ASSERT_TRUE(m_controller->GetSelectedMonitor());
    EXPECT_TRUE(m_panel);
    m_controller->SendLayout(*CreateGridLayout(3));
    ASSERT_EQ(1, m_host.CallCount("SetLayout"));
    EXPECT_EQ(9, m_controller->GetSelectedMonitor()->GetLayout()->GetCount());

    // A camera goes to the pane under the point of the monitor drawn into 100 x 100: the layout (4/3) is
    // 95 x 71 at (2, 14), so (10, 20) is pane 0; a point outside every pane sends nothing.
    const TQZPixelRect rect{0, 0, 100, 100};
    m_controller->SendCamera(rect, 1, 1, Guid(0xCA), kSite);
    EXPECT_EQ(0, m_host.CallCount("SetLayoutPanel"));
    m_controller->SendCamera(rect, 10, 20, Guid(0xCA), kSite);
    ASSERT_EQ(1, m_host.CallCount("SetLayoutPanel"));
    EXPECT_EQ(0, m_host.LastCall("SetLayoutPanel")->GetInteger("PanelIndex", -1));
    EXPECT_EQ(Guid(0xCA), m_controller->GetSelectedMonitor()->GetLayoutItem(0)->CameraID);
}

TEST_F(MonitorControllerTest, RefreshWithTheSelectedMonitorGone) {
    m_controller->RefreshMonitors();
    m_controller->SelectMonitorByID(m_desk);
    EXPECT_TRUE(m_panel);
    // The host's desk monitor goes away.
    IQZDataPtr answer = CreateQZData();
    IQZDataPtr host = answer->SetNewQZData(GUIDToName(m_host.HostID()));
    IQZDataPtr record;
    host->AddNewQZData(record);
    record->SetGUID("MonitorID", m_wall);
    record->SetString("Name", "Wall");
    record->SetQZData("Layout", CreateGridLayout(2)->SaveToQZData());
    m_modules.SetAnswer(answer);
    m_controller->RefreshMonitors();
    EXPECT_EQ((std::vector<std::string>{"Selected monitor was disconnected."}), m_boxes);
    EXPECT_FALSE(m_controller->GetSelectedMonitor());
    EXPECT_FALSE(m_panel);
}

// ---- the controller's panel ------------------------------------------------------------------------------

namespace {

// A camera dragged out of the camera tree: its GUID only.
class TreeCamera : public IQZDragCameraItem {
  public:
    explicit TreeCamera(const TGUID& id) : m_id(id) {}
    TGUID GetCameraID() const override { return m_id; }
    std::string GetCameraName() const override { return "Dragged"; }
    int32_t GetState() const override { return 0; }
    bool IsPortrait() const override { return false; }
    QImage CopyPicture(TQZDirectX*, int, int) override { return {}; }

  private:
    TGUID m_id;
};

// The display a camera was dragged out of: it journals its camera notifications.
class SourceDisplay : public IQZPaneDisplay, public IQZDragDisplay {
  public:
    TQZDirectX* GetDirectX() override { return nullptr; }
    TQZScreenPanel* GetScreenPanel() override { return nullptr; }
    uint8_t GetMode() override { return 0; }
    int32_t GetLayoutPaneCount() override { return 1; }
    bool IsFullSpot() override { return false; }
    bool IsStartingDrag() override { return false; }
    void CameraNotify(const TGUID& siteID, const TGUID& cameraID, const TQZPictureSize*,
                      uint8_t notification) override {
        Notes.push_back({siteID, cameraID, notification});
    }
    void PaneSelected(const TGUID&) override {}
    void SelectPane(int32_t, bool) override {}
    void DeselectPane(int32_t, bool) override {}
    void Present(const TQZRect&) override {}
    int32_t GetSmallFontId() override { return -1; }
    int32_t GetSmallFontHeight() override { return 11; }
    void RepaintPanes() override {}
    bool SetStreamResolution(const TGUID&, bool) override { return true; }
    struct Note {
        TGUID Site, Camera;
        uint8_t Code;
    };
    std::vector<Note> Notes;
};

} // namespace

TEST(ClientFarMonitor, OneSnapshotPerCameraAndAFailingOneSkipped) {
    IQZDataPtr record = CreateQZData();
    record->SetQZData("Layout", CameraLayout()->SaveToQZData());
    TQZClientFarMonitor monitor(record, kSite, Guid(0x40));
    std::vector<std::pair<TGUID, QSize>> asked;
    monitor.LoadSnapshots([&](const TGUID&, const TGUID& cameraID, int32_t width, int32_t height) {
        asked.emplace_back(cameraID, QSize(width, height));
        if (cameraID == Guid(0xC4)) throw QZException("no picture");
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(Qt::red);
        return picture;
    });
    ASSERT_EQ(2u, asked.size()) << "camera 0xC1 shows in two panes";
    EXPECT_EQ(QSize(320, 240), asked[0].second);
    EXPECT_TRUE(monitor.SnapshotsLoaded);
    EXPECT_EQ(1, monitor.GetSnapshotCount());
    EXPECT_FALSE(monitor.GetSnapshot(Guid(0xC1)).isNull());
    EXPECT_TRUE(monitor.GetSnapshot(Guid(0xC4)).isNull());
    // A new layout makes the pictures stale.
    monitor.SetLayout(*CreateGridLayout(1));
    EXPECT_FALSE(monitor.SnapshotsLoaded);
    EXPECT_EQ(0, monitor.GetSnapshotCount());
}

// A controller whose wall monitor shows CameraLayout, on a 400 x 300 panel (4:3: the layout is 380 x 285 at
// (10, 7); the panes split at x 200 and y 149).
class MonitorPanelTest : public MonitorControllerTest {
  protected:
    void SetUp() override {
        MonitorControllerTest::SetUp();
        m_screen.resize(400, 300);
        m_controller->AttachPanel(&m_screen, nullptr, nullptr);
        m_controller->CameraName = [](const TGUID&, const TGUID& cameraID, std::string& name) {
            if (cameraID == Guid(0xC4)) return false;
            name = "Gate";
            return true;
        };
        m_controller->CameraSite = [](const TGUID&) { return kSite; };
        m_controller->RefreshMonitors();
        m_controller->SelectMonitorByID(m_wall);
        ASSERT_TRUE(m_controller->GetSelectedMonitor());
        m_controller->GetSelectedMonitor()->SetLayout(*CameraLayout());
    }
    QWidget m_screen;
};

TEST_F(MonitorPanelTest, ThePainterDrawsThePanesWithoutADevice) {
    const QImage picture = m_controller->DrawMonitor(400, 300, 3);
    SaveTestPicture(picture, "painter");
    EXPECT_TRUE(PixelIs(picture, 2, 2, 0x404040)) << "the margin";
    EXPECT_TRUE(PixelIs(picture, 30, 30, 0x5C5C5C)) << "a pane with a camera";
    EXPECT_TRUE(PixelIs(picture, 380, 30, 0x808080)) << "the empty pane";
    EXPECT_TRUE(PixelIs(picture, 380, 280, 0x000080)) << "the highlighted spot pane";
    EXPECT_TRUE(PixelIs(picture, 10, 7, 0xC0C0C0)) << "a silver outline";
    EXPECT_TRUE(PixelIs(m_controller->DrawMonitor(400, 300, 0), 30, 30, 0x005C00)) << "a highlighted pane";
    // The camera's name, centred; "Unknown" for a camera the registry does not know: some silver text.
    auto silverIn = [&](int left, int top) {
        for (int y = top; y < top + 140; ++y)
            for (int x = left; x < left + 190; ++x)
                if ((picture.pixel(x, y) & 0xFFFFFF) == 0xC0C0C0 && x > left + 5 && y > top + 5) return true;
        return false;
    };
    EXPECT_TRUE(silverIn(10, 7));
    EXPECT_TRUE(silverIn(200, 150));
    // The panel paints the same picture.
    const QImage shown = m_screen.grab().toImage();
    EXPECT_TRUE(PixelIs(shown, 30, 30, 0x5C5C5C));
    EXPECT_TRUE(PixelIs(shown, 380, 30, 0x808080));
}

TEST_F(MonitorPanelTest, DropsSendToThePaneUnderThePointAndTheHighlightFollows) {
    auto grid = CreateGridLayout(3);
    m_controller->CatalogueLayout = [&](const TGUID& id) { return id == Guid(0x1A) ? grid.get() : nullptr; };
    TQZLayoutDragObject layoutDrag;
    layoutDrag.LayoutID = Guid(0x1A);
    EXPECT_TRUE(m_controller->DragOver(layoutDrag, {1, 1}));
    EXPECT_TRUE(m_controller->DragDrop(layoutDrag, {1, 1}));
    ASSERT_EQ(1, m_host.CallCount("SetLayout"));
    EXPECT_EQ(9, TQZLayout(m_host.LastCall("SetLayout")->GetQZData("Layout")).GetCount());

    auto views = CreateSiteComponent<TQZClientViewMgr>(m_site, nullptr);
    auto view = std::make_shared<TQZDisplayViewList>(1, kViewTypeLocal, "Lobby");
    ASSERT_TRUE(views->AddView(kViewTypeLocal, view));
    m_controller->ViewManager = [views] { return views; };
    TQZViewDragObject viewDrag;
    viewDrag.ViewID = view->ViewID;
    EXPECT_TRUE(m_controller->DragDrop(viewDrag, {1, 1}));
    EXPECT_EQ(1, m_host.CallCount("SetView"));

    // A camera drag highlights the pane under the cursor; the drop goes to that pane.
    m_controller->GetSelectedMonitor()->SetLayout(*CameraLayout());
    TQZDisplayDragObject cameraDrag;
    SourceDisplay source;
    auto dragCamera = [&](const TGUID& id, IQZDragDisplay* display) {
        TQZDragCameraItems items;
        items.push_back(std::make_unique<TreeCamera>(id));
        cameraDrag.SetCameras(nullptr, std::move(items), display, nullptr, 0,
                              QImage(10, 10, QImage::Format_RGB32), false);
    };
    dragCamera(Guid(0xCA), nullptr);
    m_controller->DragOver(cameraDrag, {300, 100});
    EXPECT_EQ(2, m_controller->GetHoverPanelIndex());
    m_controller->DragOver(cameraDrag, {300, 250});
    EXPECT_EQ(3, m_controller->GetHoverPanelIndex());
    m_controller->DragOver(cameraDrag, {2, 2});
    EXPECT_EQ(-1, m_controller->GetHoverPanelIndex());
    // Outside every pane nothing is sent.
    EXPECT_TRUE(m_controller->DragDrop(cameraDrag, {2, 2}));
    EXPECT_EQ(0, m_host.CallCount("SetLayoutPanel"));
    EXPECT_TRUE(cameraDrag.CameraItems.empty()) << "the dragged item is freed";
    // From a pane of a display: sent as well; the display is not told anything (its own drag end lets the
    // dragged camera go, see the display drag below).
    dragCamera(Guid(0xCA), &source);
    EXPECT_TRUE(m_controller->DragDrop(cameraDrag, {300, 250}));
    ASSERT_EQ(1, m_host.CallCount("SetLayoutPanel"));
    EXPECT_EQ(3, m_host.LastCall("SetLayoutPanel")->GetInteger("PanelIndex", -1));
    EXPECT_EQ(Guid(0xCA), m_host.LastCall("SetLayoutPanel")->GetGUIDOrNull("CameraID"));
    EXPECT_TRUE(source.Notes.empty());
    EXPECT_EQ(-1, m_controller->GetHoverPanelIndex()) << "redrawn without highlight";

    // Without a selected monitor nothing goes out.
    m_controller->SelectMonitor(nullptr);
    EXPECT_FALSE(m_panel) << "the panel is hidden";
    EXPECT_TRUE(m_controller->DragDrop(layoutDrag, {100, 100}));
    EXPECT_EQ(1, m_host.CallCount("SetLayout"));
}

namespace {

class PaneCamera : public TQZBaseClientCamera {
  public:
    explicit PaneCamera(const TGUID& id) {
        m_cameraID = id;
        m_siteID = kSite;
        m_name = "Gate";
    }
};

} // namespace

// A camera dragged out of a pane of a live display onto the far monitor: the monitor gets it, and the
// display's stream reference goes once for the one drag, so the stream stays open while another pane of
// the display still shows the camera, and closes when the last one lets it go.
TEST_F(MonitorPanelTest, ACameraDraggedFromADisplayOntoTheFarMonitorIsLetGoOnce) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the display's renderer needs an X server";
    TQZScreenPanel screen;
    screen.resize(400, 300);
    TQZTestDevice dx;
    ASSERT_TRUE(dx.Open("display", 400, 300, {.NoBranding = true, .Main = true}));
    TQZTestInstalls installs;
    InitDragObjects();
    installs.Add(&DoneDragObjects);

    const TGUID cameraID = Guid(0xCA);
    auto cameras = std::make_shared<TRecordingCameras>();
    cameras->Cameras[cameraID] = std::make_shared<PaneCamera>(cameraID);
    {
        auto display = std::make_shared<TQZDisplay>(&screen, 0, "Primary", dx.get());
        display->SetCameraLookup([&](const TGUID&, const TGUID& id) { return cameras->GetCamera(id); });
        TQZDisplayManagerLinks links = DisplayDoubleLinks({});
        links.MonitorCount = 1;
        links.Cameras = cameras;
        links.CreateDisplay = [&](int32_t, const TQZDisplayCallbacks& callbacks) -> IQZManagedDisplayPtr {
            display->SetCallbacks(callbacks);
            return display;
        };
        TQZDisplayManager manager(links);
        ASSERT_TRUE(display->LoadLayoutChecked(*CreateGridLayout(2), true));
        display->AssignCamera(0, cameraID, kSite);
        display->AssignCamera(1, cameraID, kSite);
        auto references = [&] {
            const TQZCameraItemPtr entry = manager.FindCameraItem(cameraID, kQZCameraKindLive);
            return entry ? entry->RefCount : 0;
        };
        ASSERT_EQ(1, references()) << "one camera item for both panes";

        // A pane dragged with the left button onto the far monitor's bottom right pane.
        bool dropped = false;
        TQZScopedDragExecProc scopedDragExecProc([&](QDrag&) {
            dropped = m_controller->DragDrop(*DisplayDragObject, {300, 250});
            return Qt::MoveAction;
        });
        auto dragPane = [&](int32_t index) {
            const TQZRect rect = display->PaneByIndex(index)->Rect;
            const int x = (rect.Left + rect.Right) / 2, y = (rect.Top + rect.Bottom) / 2;
            display->MouseDown(1, x, y, 0);
            display->MouseMove(x + 20, y + 20);
        };
        dragPane(0);
        ASSERT_TRUE(dropped);
        ASSERT_EQ(1, m_host.CallCount("SetLayoutPanel"));
        EXPECT_EQ(3, m_host.LastCall("SetLayoutPanel")->GetInteger("PanelIndex", -1));
        EXPECT_EQ(cameraID, m_host.LastCall("SetLayoutPanel")->GetGUIDOrNull("CameraID"));
        EXPECT_TRUE(display->PaneByIndex(0)->Empty) << "moved out of the pane";
        ASSERT_TRUE(display->PaneByIndex(1)->CameraItem);
        EXPECT_EQ(1, references()) << "pane 1 still shows the camera";
        EXPECT_EQ((std::vector<std::string>{"open"}), cameras->Calls) << "its stream stays open";

        // The last pane dragged there too: now the stream closes, once.
        dropped = false;
        dragPane(1);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(0, references());
        EXPECT_EQ((std::vector<std::string>{"open", "close"}), cameras->Calls);
    }
}

TEST_F(MonitorPanelTest, TheMonitorsTreeListsSitesAndMonitorsOnlyInLive) {
    m_site->DisplayName = "Test site";
    bool live = false;
    TQZMonitorModuleFrame frame(m_controller.get());
    frame.IsLiveMode = [&] { return live; };
    m_controller->AttachPanel(&m_screen, &frame, nullptr);
    EXPECT_EQ(0, frame.MonitorsVST->topLevelItemCount()) << "not rebuilt outside Live";
    live = true;
    frame.FillTree();
    ASSERT_EQ(1, frame.MonitorsVST->topLevelItemCount());
    QTreeWidgetItem* root = frame.MonitorsVST->topLevelItem(0);
    EXPECT_EQ("Registered monitors on sites", root->text(0).toStdString());
    EXPECT_TRUE(root->font(0).bold());
    ASSERT_EQ(1, root->childCount());
    QTreeWidgetItem* site = root->child(0);
    EXPECT_EQ("Test site", site->text(0).toStdString());
    EXPECT_TRUE(site->font(0).bold());
    ASSERT_EQ(2, site->childCount());
    EXPECT_EQ("Wall", site->child(0)->text(0).toStdString());
    EXPECT_EQ("Desk", site->child(1)->text(0).toStdString());
    EXPECT_TRUE(site->isExpanded());
    EXPECT_EQ(site->child(0), frame.MonitorsVST->currentItem()) << "the selected monitor";
    // A click on a monitor selects it; a click on the site changes nothing.
    frame.resize(300, 300);
    frame.show();
    QTest::mouseClick(frame.MonitorsVST->viewport(), Qt::LeftButton, {},
                      frame.MonitorsVST->visualItemRect(site->child(1)).center());
    ASSERT_TRUE(m_controller->GetSelectedMonitor());
    EXPECT_EQ(m_desk, m_controller->GetSelectedMonitor()->MonitorID);
    QTest::mouseClick(frame.MonitorsVST->viewport(), Qt::LeftButton, {},
                      frame.MonitorsVST->visualItemRect(site).center());
    EXPECT_EQ(m_desk, m_controller->GetSelectedMonitor()->MonitorID);
    // "Refresh" rebuilds the tree.
    frame.RefreshAction->trigger();
    EXPECT_EQ(2, frame.MonitorsVST->topLevelItem(0)->child(0)->childCount());
    SaveWidgetPng(&frame, "monitors-tree");
    m_controller->AttachPanel(nullptr, nullptr, nullptr);
}

} // namespace QZMonitorModule_test
