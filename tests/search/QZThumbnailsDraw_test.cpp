// The event-image browser drawn by a real device (under Xvfb): 100 events of the test site's cameras, the
// grid's stand-in bodies where the thumbnails stand, the selection's red tint, and the same after a wheel
// notch. The pictures are written beside the test's output for a person to look at.
#include "search/QZThumbnails.h"

#include "foundation/QZList.h"
#include "platform/gl/QZGLDevice.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestEventRecords.h"
#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"

namespace {

const TGUID kSite{0x7E575173, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const TGUID kDetector{0x7E57DE7E, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

IQZEventSourceListPtr TestSiteEvents(int count) {
    auto list = std::make_shared<TQZInt64InterfaceList<IQZEvent>>();
    for (int i = 0; i < count; ++i) {
        TQZTestEventRecord record;
        record.SiteID = kSite;
        record.SourceID = TestCameraID(i % 4);
        record.DetectorID = kDetector;
        record.EventTime = 46000LL * 86400000 + i * 1000;
        IQZEventPtr event;
        ReadEventFromStream(*record.Build(), event);
        list->Add(record.EventTime, event);
    }
    return list;
}

class NoPlayback : public IQZThumbnailPlayback {
  public:
    void AddCamera(const TGUID&, const TGUID&, TQZThumbnailFrameProc) override { ++Cameras; }
    void RemoveCamera(const TGUID&, const TGUID&) override {}
    void SetMotionInfo(const TGUID&, const TGUID&, const TGUID&, bool) override {}
    void SetBandwidthLimitKB(int32_t) override {}
    void SetShowConnectionErrors(bool) override {}
    void GotoTime(TUTCTime) override {}
    void SetCameraEnabled(const TGUID&, bool) override {}
    int Cameras = 0;
};

class ThumbnailsDraw : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        InitalizeDirectX();
        DirectXValidated = true;
        dx = std::make_unique<TQZDirectX>(nullptr, 0, "thumbnails", false, 1071, 600, false, false);
        ASSERT_TRUE(dx->Usable) << dx->ErrorText;
        SetCreateThumbnailPlaybackProc([this](int32_t, int32_t) {
            Playback = std::make_shared<NoPlayback>();
            return Playback;
        });
        TQZThumbnailLookup lookup;
        lookup.FindCamera = [](const TGUID& sourceID, TQZThumbnailCamera& camera) {
            camera = {kSite, sourceID};
            return true;
        };
        lookup.FindDetector = [](const TGUID&, std::string&) { return false; };
        SetThumbnailLookup(lookup);
    }
    void TearDown() override {
        Browser.reset();
        Panel.reset();
        SetCreateThumbnailPlaybackProc(nullptr);
        SetThumbnailLookup({});
        dx.reset();
        FinalizeDirectX();
        DirectXValidated = false;
    }
    QImage Picture() {
        Browser->Render();
        return dx->GetDevice()->ReadSurface(dx->BackBuffer);
    }
    void Settle() {
        for (int i = 0; i < 2000 && (Browser->IsScrolling() || Browser->GetAnimationCount() > 0); ++i)
            Browser->AnimationTimerTick();
    }
    std::unique_ptr<TQZDirectX> dx;
    std::unique_ptr<TQZScreenPanel> Panel;
    std::unique_ptr<TQZThumbnails> Browser;
    std::shared_ptr<NoPlayback> Playback;
};

TEST_F(ThumbnailsDraw, GridOfTestSiteEventsWithSelectionBeforeAndAfterAWheelNotch) {
    Panel = std::make_unique<TQZScreenPanel>();
    Panel->resize(1071, 600);
    Browser = std::make_unique<TQZThumbnails>(dx.get(), nullptr, TestSiteEvents(100), Panel.get());
    EXPECT_EQ(Playback->Cameras, 4);
    Browser->SelectEvent(5);
    Settle();
    QImage image = Picture();
    SaveTestPicture(image, "grid");
    const TQZFloatRect zero = Browser->GetChannel()->FindFrameByIndex(0)->GetRect();
    EXPECT_TRUE(PixelIs(image, int(zero.CenterX), int(zero.CenterY), 0x505050, 2));
    EXPECT_TRUE(PixelIs(image, int(zero.Right) + 4, int(zero.CenterY), 0x000000)); // the gap
    EXPECT_TRUE(PixelIs(image, 20, 300, 0x000000));                              // the menu strip
    const TQZFloatRect five = Browser->GetChannel()->FindFrameByIndex(5)->GetRect();
    EXPECT_TRUE(PixelIs(image, int(five.Left) + 1, int(five.CenterY), 0x4C0000, 2));

    // One notch down: the second result row at the top.
    Browser->MouseEnter();
    bool handled = false;
    Browser->MouseWheel(-120, Qt::NoModifier, QPoint(500, 300), handled);
    Settle();
    image = Picture();
    SaveTestPicture(image, "after-wheel");
    const TQZFloatRect moved = Browser->GetChannel()->FindFrameByIndex(5)->GetRect();
    EXPECT_NEAR(moved.Top, 8, 0.2f);
    EXPECT_TRUE(PixelIs(image, int(moved.Left) + 1, int(moved.CenterY), 0x4C0000, 2));
}

} // namespace
