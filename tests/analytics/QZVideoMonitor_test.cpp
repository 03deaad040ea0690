// The video control of the configuration dialogs: the bounded frame intake and its order, the overlays a
// frame brings, the mouse routing between popup, paper and fast menu, the fast menu's geometry and tint, the
// camera-lost and waiting pictures, the paint order on the device and the painting without one, the magnifier
// wheel, and destruction while frames are queued or being delivered. Pictures are written as PNGs.
#include "analytics/QZVideoMonitor.h"

#include <QMenu>
#include <atomic>
#include <optional>
#include <thread>

#include "analytics/QZPrivacyMasksInfo.h"
#include "foundation/QZLib.h"
#include "sitecomponents/QZBaseClientCamera.h"
#include "sitecomponents/QZStreamReader.h"
#include "supportlib/qzimage.h"
#include "tests/analytics/OverlayDrawTest.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestPaneFrames.h"
#include "tests/comm/CommTestUtils.h"
#include "tests/sitecomponents/TestVideoSites.h"
#include "tests/support/QZTestInstalls.h"

namespace QZVideoMonitor_test {
namespace {

const TGUID kSite{0x5173, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kCamera{0xCA3E, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint32_t kPictureColor = 0xFF2060A0;

// The engine as far as the control asks it: motion-information switches recorded.
class SwitchEngine : public IQZVideoMonitoring {
  public:
    TQZVideoMonitoring* GetObject() override { return nullptr; }
    int32_t GetReceivedSpeed() override { return 0; }
    int32_t GetBandwidthLimit() override { return 0; }
    void SetBandwidthLimit(int32_t) override {}
    void SetOnFrameReceived(TQZVideoFrameHandler) override {}
    IQZVideoStreamPtr SubscribeStream(const TGUID&, const TGUID&, double, int32_t, int32_t,
                                      TQZVideoFrameHandler, uint8_t, uint8_t, bool) override {
        return nullptr;
    }
    IQZVideoStreamPtr SubscribeStream(const TGUID&, const TGUID&, double, int32_t, int32_t,
                                      TQZVideoFrameHandler, bool, bool) override {
        return nullptr;
    }
    void UnsubscribeStream(const IQZVideoStreamPtr&) override {}
    void SetCompressionRatio(const IQZVideoStreamPtr&, double) override {}
    void SetTargetResolution(const IQZVideoStreamPtr&, int32_t, int32_t) override {}
    void SetMotionInfo(const IQZVideoStreamPtr&, const TGUID& detectorID, bool enable) override {
        Journal.push_back(std::string(enable ? "on " : "off ") + GUIDToName(detectorID));
    }
    void SetMotionInfos(const IQZVideoStreamPtr&, const std::vector<TGUID>&) override {}
    void RestartCamera(const TGUID&) override {}
    void Start() override {}
    void Stop() override {}
    std::vector<std::string> Journal;
};

// A privacy-mask record of one square zone given in pixels of a 320-pixel-wide picture.
IQZDataPtr MaskRecord(int left, int top, int size) {
    IQZDataPtr record = CreateQZData();
    record->SetString("Class", "AlarmDetectorPrivacyMask");
    IQZDataPtr zone;
    record->SetNewQZData("Data")->SetNewQZData("Zones")->AddNewQZData(zone);
    IQZDataPtr points;
    zone->SetNewQZData("Masks")->AddNewQZData(points);
    for (QPoint p : {QPoint(left, top), QPoint(left + size, top), QPoint(left + size, top + size),
                     QPoint(left, top + size)}) {
        IQZDataPtr point;
        points->AddNewQZData(point);
        point->SetInteger("X", p.x() * 16384 / 320);
        point->SetInteger("Y", p.y() * 16384 / 320);
    }
    return record;
}

IQZVideoFramePtr Frame(TUTCTime time, bool masks = false, bool tracker = false,
                       uint32_t color = kPictureColor) {
    TQZTestPaneFrame options;
    options.SiteID = kSite, options.CameraID = kCamera, options.ImageTime = time;
    options.Width = 320, options.Height = 240, options.Color = color;
    IQZDataPtr record = MakeTestPaneFrameRecord(options);
    IQZDataPtr infos = record->GetQZData("MotionInfos");
    if (masks) infos->SetQZData(GUIDToName(PrivacyMasksDetectorID), MaskRecord(20, 20, 60));
    if (tracker) infos->SetQZData(GUIDToName(TrackerDetectorID), TestTrackerRecord(0));
    TGUID site, camera;
    return ReadVideoFrameFromStream(record, site, camera, nullptr, time, 0, 0);
}

IQZVideoFramePtr LossFrame(TUTCTime time) {
    TGUID site, camera;
    return ReadVideoFrameFromStream(MakeTestLossFrameRecord(kSite, kCamera, time, false), site, camera,
                                    nullptr, time, 0, 0);
}

bool Near(uint32_t a, uint32_t b, int tolerance = 8) {
    for (int shift : {16, 8, 0})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Counts the runs of the queue's processing (the posted queue signals and direct calls).
class CountingMonitor : public TQZVideoMonitor {
  public:
    int Runs = 0;
    void ProcessVideoItems() override {
        ++Runs;
        TQZVideoMonitor::ProcessVideoItems();
    }
};

class VideoMonitorTest : public OverlayDrawTest {
  protected:
    TQZTestInstalls m_installs;
    std::optional<TQZScopedClientCameraVideoMonitoringSource> m_scopedClientCameraVideoMonitoringSource;
    void SetUp() override {
        OverlayDrawTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_installs.Keep(VideoPixelFormat);
        m_installs.Keep(YUVSurfaceFormat);
        VideoPixelFormat = kcr::kPixelFormatRGB;
        YUVSurfaceFormat = AdapterFormat;
        dx->CreateStatusTextures(true);
        TQZVideoMonitorHooks hooks;
        hooks.DeviceFor = [this](QWidget*) { return dx.get(); };
        hooks.HideCameraLost = [this] { return hideCameraLost; };
        hooks.Popup = [this](QMenu* menu, QPoint) { popups.push_back(menu); };
        hooks.DebugOutput = [this](const std::string& text) { debugger.push_back(text); };
        m_installs.Keep(&GetVideoMonitorHooks, &SetVideoMonitorHooks);
        SetVideoMonitorHooks(hooks);
        engine = std::make_shared<SwitchEngine>();
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return engine; });
        stream = std::make_shared<TQZVideoStream>(kSite, kCamera, 0, 0, 0, nullptr, 0, 255, false);
    }
    void TearDown() override {
        monitor.reset();
        m_installs.Undo();
        OverlayDrawTest::TearDown();
    }
    void Make(bool fastMenu = false) {
        monitor = std::make_unique<CountingMonitor>();
        monitor->resize(kWidth, kHeight);
        monitor->EnableFastMenu = fastMenu;
        monitor->CreateWnd();
        monitor->SetVideoStream(stream);
    }
    void Show(const IQZVideoFramePtr& frame) {
        monitor->FrameHandler()(stream, frame, false);
        monitor->ProcessVideoItems();
    }
    QImage Painted(const std::string& tag) {
        monitor->Paint();
        QImage image = monitor->ReadBackBuffer();
        SaveTestPicture(image, tag);
        return image;
    }

    bool hideCameraLost = false;
    std::vector<QMenu*> popups;
    std::vector<std::string> debugger;
    std::shared_ptr<SwitchEngine> engine;
    IQZVideoStreamPtr stream;
    std::unique_ptr<TQZVideoMonitor> monitor;
};

TEST_F(VideoMonitorTest, ABurstKeepsSeventeenInArrivalOrderAndDestructionReportsTheRest) {
    Make();
    ASSERT_TRUE(monitor->UsesDevice());
    std::vector<TUTCTime> received;
    monitor->OnImageReceive = [&](const IQZVideoStreamPtr& s, const IQZVideoFramePtr& f) {
        EXPECT_EQ(s, stream);
        received.push_back(f->GetImageTime());
    };
    // Forty frames from the stream's thread before the UI thread runs.
    std::thread sender([&] {
        TQZVideoFrameHandler handler = monitor->FrameHandler();
        for (int i = 1; i <= 40; ++i)
            handler(stream, Frame(1000 + i), false);
    });
    sender.join();
    EXPECT_EQ(monitor->QueueCount(), 17);
    EXPECT_EQ(monitor->DroppedFrames(), 23);
    // One call waited for the UI thread, not one a frame.
    const int runs = static_cast<CountingMonitor&>(*monitor).Runs;
    QCoreApplication::processEvents();
    EXPECT_EQ(static_cast<CountingMonitor&>(*monitor).Runs, runs + 1);
    ASSERT_EQ(received.size(), 17u);
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i], TUTCTime(1001 + i)) << i;
    EXPECT_EQ(monitor->QueueCount(), 0);
    EXPECT_TRUE(monitor->HasImage);
    EXPECT_FALSE(monitor->CameraLost);

    // Paused, or without a frame or stream: nothing is taken.
    monitor->Pause = true;
    monitor->FrameHandler()(stream, Frame(2000), false);
    monitor->Pause = false;
    monitor->FrameHandler()(nullptr, Frame(2001), false);
    monitor->FrameHandler()(stream, nullptr, false);
    EXPECT_EQ(monitor->QueueCount(), 0);

    // Destroyed with frames queued: the count goes to the debugger output; the handler then reaches nothing
    // and the posted signals are dropped with the control.
    TQZVideoFrameHandler handler = monitor->FrameHandler();
    for (int i = 0; i < 3; ++i)
        handler(stream, Frame(3000 + i), false);
    monitor.reset();
    EXPECT_EQ(debugger, std::vector<std::string>{"REMAIN 3"});
    handler(stream, Frame(4000), false);
    QCoreApplication::processEvents();
}

TEST_F(VideoMonitorTest, FramesDeliveredWhileTheControlIsDestroyedReachNothingFreed) {
    Make();
    TQZVideoFrameHandler handler = monitor->FrameHandler();
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    // The stream's thread keeps delivering across the destruction and after it.
    std::thread sender([&] {
        for (int i = 0, after = 0; !stop || after++ < 5; ++i) {
            handler(stream, Frame(1 + i), false);
            ++delivered;
        }
    });
    while (delivered < 20)
        std::this_thread::yield();
    monitor.reset();
    const int atDestruction = delivered;
    stop = true;
    sender.join();
    EXPECT_GT(delivered.load(), atDestruction);
    QCoreApplication::processEvents();
    ASSERT_EQ(debugger.size(), 1u);
    EXPECT_EQ(debugger[0].rfind("REMAIN ", 0), 0u);
}

TEST_F(VideoMonitorTest, OverlaysFollowTheFeatureTheDetectorAndTheFrame) {
    Make();
    monitor->DetectorID = TrackerDetectorID;
    using IDs = std::vector<TGUID>;

    // "Draw Motioninfos" off: the masks alone.
    DirectXFunctions = AllDirectXFunctions & ~DXF(dxfDrawMotionInfos);
    monitor->SetShowMotionInfo(true);
    Show(Frame(1, true, true));
    EXPECT_EQ(monitor->GetDisplayDetectorIDs(), IDs{PrivacyMasksDetectorID});

    // On: the dialog's detector only while ShowMotionInfo; the masks always.
    DirectXFunctions = AllDirectXFunctions;
    Show(Frame(2, true, true));
    EXPECT_EQ(monitor->GetDisplayDetectorIDs(), (IDs{PrivacyMasksDetectorID, TrackerDetectorID}));
    monitor->SetShowMotionInfo(false);
    Show(Frame(3, true, true));
    EXPECT_EQ(monitor->GetDisplayDetectorIDs(), IDs{PrivacyMasksDetectorID});
    monitor->SetShowMotionInfo(true);
    Show(Frame(4, true, true));
    EXPECT_EQ(monitor->GetDisplayDetectorIDs(), (IDs{PrivacyMasksDetectorID, TrackerDetectorID}));

    // A detector missing from a frame loses its display detector.
    Show(Frame(5, true, false));
    EXPECT_EQ(monitor->GetDisplayDetectorIDs(), IDs{PrivacyMasksDetectorID});
    Show(Frame(6, false, true));
    EXPECT_EQ(monitor->GetDisplayDetectorIDs(), IDs{TrackerDetectorID});

    // The engine is asked only on a change.
    const std::string tracker = GUIDToName(TrackerDetectorID);
    EXPECT_EQ(engine->Journal,
              (std::vector<std::string>{"on " + tracker, "off " + tracker, "on " + tracker}));
    monitor->RequestMotionInfo(true);
    EXPECT_EQ(engine->Journal.size(), 3u);
    // Without a stream nothing is asked.
    monitor->SetVideoStream(nullptr);
    monitor->RequestMotionInfo(false);
    EXPECT_EQ(engine->Journal.size(), 3u);
    EXPECT_TRUE(monitor->MotionInfoRequested);
}

TEST_F(VideoMonitorTest, MouseGoesToThePopupThePaperOrTheFastMenu) {
    Make(true);
    TQZPaintPaperOptions* options = monitor->GetPaintPaperOptions();
    options->EnablePaintPaper = true;
    options->SetPaintPaperMode(pmRectangle);
    EXPECT_EQ(monitor->GetPaper()->Mode, pmRectangle);
    options->SetMaxPaintObject(3);
    EXPECT_EQ(monitor->GetPaper()->MaxObjects, 3);
    std::vector<std::string> events;
    monitor->OnMouseDown = [&](QObject*, TQZMouseButton button, TQZShiftState, int x, int y) {
        events.push_back("down " + std::to_string(button) + " " + std::to_string(x) + "," +
                         std::to_string(y));
    };
    monitor->OnMouseUp = [&](QObject*, TQZMouseButton, TQZShiftState, int, int) { events.push_back("up"); };

    // A plain right click opens the popup; its one item toggles the frame rate.
    monitor->MouseDown(mbRight, 0, 100, 100);
    ASSERT_EQ(popups.size(), 1u);
    ASSERT_EQ(popups[0]->actions().size(), 1);
    EXPECT_EQ(popups[0]->actions()[0]->text(), "Show FPS");
    popups[0]->actions()[0]->trigger();
    EXPECT_TRUE(monitor->GetShowFPS());
    EXPECT_TRUE(popups[0]->actions()[0]->isChecked());
    EXPECT_EQ(monitor->GetPaper()->GetCount(), 0);

    // A left drag draws a rectangle on the paper.
    monitor->MouseMove(0, 50, 50);
    monitor->MouseDown(mbLeft, ssLeft, 50, 50);
    monitor->MouseMove(ssLeft, 120, 110);
    monitor->MouseUp(mbLeft, 0, 120, 110);
    EXPECT_EQ(monitor->GetPaper()->GetCount(), 1);

    // With Shift the right button reaches the paper, not the popup.
    monitor->MouseDown(mbRight, ssShift, 200, 150);
    EXPECT_EQ(popups.size(), 1u);
    // With the popup switched off a plain right click opens nothing.
    monitor->PopUpMenuEnabled = false;
    monitor->MouseDown(mbRight, 0, 200, 150);
    EXPECT_EQ(popups.size(), 1u);

    // DisableObjectCreating: no figure is started, but mouse-ups still reach the paper.
    options->DisableObjectCreating = true;
    monitor->GetPaper()->Clear();
    monitor->MouseDown(mbLeft, ssLeft, 50, 50);
    monitor->MouseMove(ssLeft, 120, 110);
    monitor->MouseUp(mbLeft, 0, 120, 110);
    EXPECT_EQ(monitor->GetPaper()->GetCount(), 0);

    // A click on a fast-menu item reaches nothing else, not even the control's own event.
    int clicks = 0;
    monitor->AddFastMenuItem(
        dx->RecordingTextureId, "rec", false, [&](QObject*, auto*) { ++clicks; }, true);
    events.clear();
    monitor->MouseDown(mbRight, 0, 300, 220);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(popups.size(), 1u);
    monitor->MouseDown(mbLeft, ssLeft, 10, 10);
    EXPECT_EQ(events, std::vector<std::string>{"down 0 10,10"});
}

TEST_F(VideoMonitorTest, AnotherDrawingModeFirstFinishesThePolygonBeingDrawn) {
    Make(true);
    TQZPaintPaperOptions* options = monitor->GetPaintPaperOptions();
    options->EnablePaintPaper = true;
    options->SetPaintPaperMode(pmPolygon);
    TQZVirtualPaper* paper = monitor->GetPaper();
    for (const QPoint corner : {QPoint(20, 20), QPoint(120, 30), QPoint(70, 100)}) {
        monitor->MouseMove(0, corner.x(), corner.y());
        monitor->MouseDown(mbLeft, ssLeft, corner.x(), corner.y());
        monitor->MouseUp(mbLeft, 0, corner.x(), corner.y());
    }
    ASSERT_TRUE(paper->Drawing);
    options->SetPaintPaperMode(pmPolygon); // the same mode: the polygon stays open
    EXPECT_TRUE(paper->Drawing);
    options->SetPaintPaperMode(pmRectangle);
    EXPECT_FALSE(paper->Drawing);
    ASSERT_EQ(paper->GetItemCountOfClass<TQZPaperPolygon>(), 1);
    EXPECT_EQ(paper->GetPolygon(0)->GetPointCount(), 3);
    // The next drag draws a rectangle beside it (before, it replaced the open polygon).
    monitor->MouseMove(0, 200, 150);
    monitor->MouseDown(mbLeft, ssLeft, 200, 150);
    monitor->MouseMove(ssLeft, 260, 200);
    monitor->MouseUp(mbLeft, 0, 260, 200);
    EXPECT_EQ(paper->GetItemCountOfClass<TQZPaperPolygon>(), 1);
    EXPECT_EQ(paper->GetItemCountOfClass<TQZPaperRectangle>(), 1);
}

TEST_F(VideoMonitorTest, FastMenuItemsFillTheBottomFromTheRightAndTintByHoverAndCheck) {
    monitor = std::make_unique<TQZVideoMonitor>();
    monitor->resize(480, 240);
    monitor->EnableFastMenu = true;
    monitor->CreateWnd();
    std::vector<std::string> clicked;
    auto click = [&](QObject*, TQZVideoMonitor::TFastMenuItem* item) {
        clicked.push_back(item->Checked ? "checked" : "unchecked");
    };
    monitor->AddFastMenuItem(-1, "a", false, click, true);
    monitor->AddFastMenuItem(-1, "b", false, click, false);
    auto& items = monitor->GetFastMenu()->Items;
    ASSERT_EQ(items.size(), 2u);
    const TQZRect first = items[0].second->Rect, second = items[1].second->Rect;
    EXPECT_EQ((std::array{first.Left, first.Top, first.Right, first.Bottom}),
              (std::array{447, 207, 479, 239}));
    EXPECT_EQ((std::array{second.Left, second.Top, second.Right, second.Bottom}),
              (std::array{414, 207, 446, 239}));

    // Strictly inside: the edges are not the item.
    EXPECT_EQ(monitor->GetFastMenu()->ItemAt(414, 220), nullptr);
    EXPECT_EQ(monitor->GetFastMenu()->ItemAt(415, 220), items[1].second.get());

    struct Row {
        bool hovered, checked, checkable;
        uint32_t tint;
    };
    for (const Row& row : {Row{false, false, true, 0x80808080}, Row{true, false, true, 0x80FFFFFF},
                           Row{false, true, true, 0x80800000}, Row{true, true, true, 0x80FF0000},
                           Row{true, true, false, 0x80FFFFFF}, Row{false, true, false, 0x80808080}}) {
        TQZVideoMonitor::TFastMenuItem item;
        item.Hovered = row.hovered, item.Checked = row.checked, item.Checkable = row.checkable;
        EXPECT_EQ(item.Tint(), row.tint) << row.hovered << row.checked << row.checkable;
    }

    // Hover marks the item under the mouse only; leaving clears it. A click toggles a checkable item first.
    monitor->MouseMove(0, 460, 220);
    EXPECT_TRUE(items[0].second->Hovered);
    EXPECT_FALSE(items[1].second->Hovered);
    monitor->MouseLeave();
    EXPECT_FALSE(items[0].second->Hovered);
    monitor->MouseDown(mbLeft, ssLeft, 460, 220);
    monitor->MouseDown(mbLeft, ssLeft, 430, 220);
    EXPECT_EQ(clicked, (std::vector<std::string>{"checked", "unchecked"}));
    monitor->DeleteFastMenuItem("a");
    EXPECT_EQ(items.size(), 1u);

    // Without a fast menu nothing is added.
    TQZVideoMonitor plain;
    plain.CreateWnd();
    plain.AddFastMenuItem(-1, "a", false, click, true);
    EXPECT_EQ(plain.GetFastMenu(), nullptr);
}

TEST_F(VideoMonitorTest, PaintOrderOnTheDevice) {
    Make(true);
    // Waiting: the waiting picture until the first frame, with no camera-lost mark.
    QImage waiting = Painted("waiting");
    EXPECT_FALSE(Near(waiting.pixel(160, 200), kPictureColor));

    monitor->SetShowFPS(true);
    monitor->GetPaintPaperOptions()->EnablePaintPaper = true;
    monitor->GetPaper()->AddRectangle({200, 40}, {300, 100}, false);
    monitor->AddFastMenuItem(-1, "plain", false, nullptr, false);
    std::vector<std::string> order;
    monitor->OnBeforePaint = [&](TQZDirectX* device) {
        order.push_back("before");
        // Over the mask: drawn after the overlays.
        device->SetTexture(-1);
        device->DrawQuad(TQZFloatRect::Create(30 - 0.5f, 30 - 0.5f, 40 - 0.5f, 40 - 0.5f), 0xFF00FF00);
    };
    monitor->OnPaint = [&](TQZDirectX* device) {
        order.push_back("paint");
        // Over the camera-lost picture: drawn last.
        device->SetTexture(-1);
        const TQZRect lost = monitor->CameraLostRect();
        device->DrawQuad(
            TQZFloatRect::Create(lost.Left - 0.5f, lost.Top - 0.5f, lost.Left + 9.5f, lost.Top + 9.5f),
            0xFF0000FF);
    };
    Show(Frame(1, true));
    QImage shown = Painted("shown");
    EXPECT_TRUE(Near(shown.pixel(160, 150), kPictureColor)) << std::hex << shown.pixel(160, 150);
    EXPECT_FALSE(Near(shown.pixel(60, 60), kPictureColor)) << "the mask";
    EXPECT_TRUE(Near(shown.pixel(35, 35), 0xFF00FF00)) << "OnBeforePaint over the mask";
    EXPECT_FALSE(Near(shown.pixel(160, 3), kPictureColor)) << "the frame rate label";
    // The fast menu's item: grey at half alpha over the picture.
    EXPECT_TRUE(Near(shown.pixel(302, 230), 0xFF507090, 12)) << std::hex << shown.pixel(302, 230);
    EXPECT_EQ(order, (std::vector<std::string>{"before", "paint"}));

    // Loss of signal: the last picture stays under the camera-lost picture, tinted red.
    Show(LossFrame(2));
    EXPECT_TRUE(monitor->CameraLost);
    EXPECT_TRUE(monitor->HasImage);
    const TQZRect lost = monitor->CameraLostRect();
    EXPECT_EQ((std::array{lost.Left, lost.Top, lost.Right, lost.Bottom}), (std::array{0, 96, 320, 144}));
    QImage lostImage = Painted("camera-lost");
    EXPECT_TRUE(Near(lostImage.pixel(160, 60), kPictureColor));
    auto reddened = [&](const QImage& image) {
        int count = 0;
        for (int y = lost.Top; y < lost.Bottom; ++y)
            for (int x = 20; x < lost.Right; ++x)
                if (qRed(image.pixel(x, y)) > qRed(kPictureColor) + 40) ++count;
        return count;
    };
    EXPECT_GT(reddened(lostImage), 50);
    EXPECT_TRUE(Near(lostImage.pixel(3, 99), 0xFF0000FF)) << "OnPaint over the camera-lost picture";
    hideCameraLost = true;
    QImage hidden = Painted("camera-lost-hidden");
    EXPECT_EQ(reddened(hidden), 0);

    // Clearing the stream brings the waiting picture back.
    monitor->ClearStream();
    EXPECT_TRUE(monitor->WaitingDraw);
    EXPECT_EQ(monitor->GetPaper()->GetCount(), 0);
    QImage cleared = Painted("cleared");
    EXPECT_FALSE(Near(cleared.pixel(160, 150), kPictureColor));
}

TEST_F(VideoMonitorTest, WithoutTheDeviceThePictureAndTheMasksArePainted) {
    DirectXValidated = false;
    Make();
    EXPECT_FALSE(monitor->UsesDevice());
    EXPECT_EQ(monitor->GetShader(), nullptr);
    DirectXFunctions = AllDirectXFunctions & ~DXF(dxfDrawMotionInfos);
    Show(Frame(1, true));
    QImage image = monitor->grab().toImage();
    SaveTestPicture(image, "without-device");
    ASSERT_EQ(image.width(), kWidth);
    EXPECT_TRUE(PixelIs(image, 160, 150, kPictureColor, 2));
    EXPECT_TRUE(PixelIs(image, 50, 50, 0x000000));
}

TEST_F(VideoMonitorTest, TheWheelZoomsTheMagnifierAndStillReachesTheDialog) {
    Make();
    Show(Frame(1));
    std::vector<int> wheels;
    monitor->OnMonitorMouseWheel = [&](QObject*, TQZShiftState, int delta, QPoint, bool& handled) {
        wheels.push_back(delta * 10 + (handled ? 1 : 0));
    };
    // Without EnableZoom the magnifier stays; the dialog gets the wheel unhandled.
    monitor->MouseEnter();
    EXPECT_FALSE(monitor->MouseWheel(0, 120, {100, 100}));
    EXPECT_EQ(monitor->GetZoom()->ZoomLevel, 0);
    monitor->EnableZoom = true;
    monitor->MouseMove(0, 100, 100);
    EXPECT_TRUE(monitor->MouseWheel(0, 120, {100, 100}));
    EXPECT_TRUE(monitor->MouseWheel(0, 120, {100, 100}));
    EXPECT_TRUE(monitor->MouseWheel(0, -120, {100, 100}));
    EXPECT_EQ(monitor->GetZoom()->ZoomLevel, 1);
    EXPECT_EQ(wheels, (std::vector<int>{1200, 1201, 1201, -1199}));
    Painted("magnifier");
    // Outside the control the wheel does not zoom.
    monitor->MouseLeave();
    EXPECT_FALSE(monitor->MouseWheel(0, 120, {100, 100}));
    EXPECT_EQ(monitor->GetZoom()->ZoomLevel, 1);
}

// ---- over a test server's stream ----

// The control subscribed, as a dialog's "dlg" stream is, to a test server camera through the live video
// engine: the camera's first frame goes out at the start and later ones only in bursts the test sends; its
// frames carry the tracker's records, and from a switch on they are loss-of-signal records.
class VideoMonitorStreamTest : public VideoMonitorTest {
  protected:
    void SetUp() override {
        VideoMonitorTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        InitializeQZLibException();
        comm = std::make_unique<TQZCommunicationSystem>();
        sites = std::make_shared<TestVideoSites>(*comm, std::vector<TestVideoServer*>{&server});
        sites->InstallStreamSessions();
        InitStreamReader();
        live = std::make_shared<TQZClientVideoMonitoring>(
            sites, sites->Poster(),
            TQZVideoMonitoringClock{nullptr, [](uint32_t) {}, std::make_shared<TQZManualClock>()});
        live->Start();
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return live; });
        camera.SiteID = sites->SiteID;
        camera.CameraID = CreateNewGUID();
        camera.BurstsOnly = true;
        camera.MotionInfos = TestMotionInfos;
        camera.LossOfSignal = [this](int32_t) { return lost.load(); };
        sites->AddCamera(server, camera, "Dialog");
    }
    void TearDown() override {
        // The control leaves its stream before the engine goes.
        monitor.reset();
        live.reset();
        DoneStreamReader();
        sites.reset();
        comm.reset();
        FinalizeQZLibException();
        VideoMonitorTest::TearDown();
    }
    void Subscribe() {
        stream = live->SubscribeStream(sites->SiteID, camera.CameraID, 0.5, camera.Width, camera.Height,
                                       monitor->FrameHandler(), false, false);
        monitor->SetVideoStream(stream);
    }

    TestVideoServer server;
    std::unique_ptr<TQZCommunicationSystem> comm;
    std::shared_ptr<TestVideoSites> sites;
    std::shared_ptr<TQZClientVideoMonitoring> live;
    TQZTestStreamCamera camera;
    std::atomic<bool> lost{false};
};

TEST_F(VideoMonitorStreamTest, BurstsLossAndDetectorRecordsOfTheServersStream) {
    Make();
    ASSERT_TRUE(monitor->UsesDevice());
    std::vector<TUTCTime> received;
    monitor->OnImageReceive = [&](const IQZVideoStreamPtr&, const IQZVideoFramePtr& frame) {
        received.push_back(frame->GetImageTime());
    };
    monitor->DetectorID = TrackerDetectorID;
    Subscribe();
    monitor->SetShowMotionInfo(true);
    // The first frame, decoded on the stream's thread, with the tracker's overlay.
    ASSERT_TRUE(qztest::WaitUntil([&] { return monitor->QueueCount() == 1; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(monitor->HasImage);
    EXPECT_FALSE(monitor->CameraLost);
    EXPECT_TRUE(monitor->GetDisplayDetector(TrackerDetectorID));
    const TGUID streamID = server.VideoMonitoring->StreamOf(camera.CameraID);
    ASSERT_FALSE(IsNullGUID(streamID));
    // The server is asked for the dialog's detector.
    EXPECT_TRUE(qztest::WaitUntil([&] {
        const auto calls = server.VideoMonitoring->Calls("SetMotionInfo");
        return !calls.empty() && calls.back().Data->GetQZData("MotionInfosEnabled")->GetGUIDs() ==
                                     std::vector<TGUID>{TrackerDetectorID};
    }));

    // Forty frames at once before the UI thread runs: seventeen wait, in the order they left; the rest drop.
    received.clear();
    ASSERT_TRUE(server.Streams->SendBurst(streamID, 40));
    // However slowly a busy machine decodes them: the wait gives up only when no frame came for a minute.
    const auto taken = [&] { return int64_t(monitor->QueueCount()) + monitor->DroppedFrames(); };
    ASSERT_TRUE(qztest::WaitRunningProgressing(
        [&] { return taken() == 40; }, taken,
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, 60000))
        << monitor->QueueCount() << " queued, " << monitor->DroppedFrames() << " dropped";
    EXPECT_EQ(monitor->QueueCount(), 17);
    EXPECT_EQ(monitor->DroppedFrames(), 23);
    QCoreApplication::processEvents();
    const std::vector<TQZTestSentFrame> sent = server.Streams->SentFrames(streamID);
    ASSERT_EQ(sent.size(), 41u);
    ASSERT_EQ(received.size(), 17u);
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i], sent[1 + i].ImageTime) << i;
    const QImage shown = Painted("burst");
    const QRgb picture = shown.pixel(160, 120);
    EXPECT_NE(picture & 0xFFFFFF, 0u) << "the stream's picture";

    // Loss of signal: the last picture stays under the camera-lost picture.
    lost = true;
    ASSERT_TRUE(server.Streams->SendBurst(streamID, 1));
    ASSERT_TRUE(qztest::WaitUntil([&] { return monitor->QueueCount() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(monitor->CameraLost);
    EXPECT_TRUE(monitor->HasImage);
    const QImage lostImage = Painted("camera-lost");
    const TQZRect lostRect = monitor->CameraLostRect();
    EXPECT_EQ(lostImage.pixel(160, 20), shown.pixel(160, 20)) << "the last picture above the mark";
    int reddened = 0;
    for (int y = lostRect.Top; y < lostRect.Bottom; ++y)
        for (int x = lostRect.Left; x < lostRect.Right; ++x)
            if (qRed(lostImage.pixel(x, y)) > qRed(shown.pixel(x, y)) + 40) ++reddened;
    EXPECT_GT(reddened, 50);
}

} // namespace

} // namespace QZVideoMonitor_test
