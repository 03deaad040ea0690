// The event-image browser drawn by a real device (under Xvfb) over recorded frames of the test cameras,
// fetched by its image thread: each picture flashes white on arrival, then shows its crop around the
// tracker's objects; the pointer tints a thumbnail yellow, the selection red; borders, the gap colour and the
// menu separator; the waiting and "No data" status textures and "Not enough memory.". The pictures are
// written beside the test's output for a person to look at.
#include "search/QZThumbnails.h"

#include <atomic>
#include <optional>
#include <set>

#include "analytics/QZMotionInfos.h"
#include "foundation/QZTickCount.h"
#include "platform/gl/QZGLDevice.h"
#include "search/QZThumbnailImages.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/search/ThumbnailImageFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"

namespace QZThumbnailsDraw_test {
using namespace thumbtest;

namespace {

// The animations' clock: each timer tick the tests drive moves it by the timer's 20 ms.
std::atomic<uint32_t> g_tick{0};

class ThumbnailsDraw : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    // How the views the test makes find cameras and detectors.
    TQZThumbnailLookup m_lookup;
    std::optional<TQZScopedTickCountSource> m_scopedTickCountSource;
    void SetUp() override {
        REQUIRE_GL_APP();
        static const bool registered = [] {
            RegisterDetectorKinds();
            return true;
        }();
        (void)registered;
        ASSERT_TRUE(dx.Open("thumbnails", 1071, 600, {.FullStatusTextures = true}));
        m_installs.Set(&SetCreateThumbnailPlaybackProc, [this](int32_t, int32_t) {
            Fake = std::make_shared<Playback>();
            Fake->MakeFrame = FrameMaker;
            Fake->Deliver = Deliver;
            return Fake;
        });
        TQZThumbnailLookup lookup;
        lookup.FindCamera = [](const TGUID& sourceID, TQZThumbnailCamera& camera) {
            camera = {kSite, sourceID};
            return true;
        };
        lookup.FindDetector = [](const TGUID&, std::string&) { return false; };
        m_lookup = lookup;
        Now = GetUTCNow();
        g_tick = 1000;
        m_scopedTickCountSource.emplace([] { return g_tick.load(); });
    }
    void TearDown() override {
        Browser.reset();
        Panel.reset();
        m_scopedTickCountSource.reset();
        m_installs.Undo();
        dx.reset();
    }
    void Make(const IQZEventSourceListPtr& events) {
        Panel = std::make_unique<TQZScreenPanel>();
        Panel->resize(1071, 600);
        Browser = std::make_unique<TQZThumbnails>(dx.get(), nullptr, events, Panel.get(), m_lookup);
    }
    IQZThumbnailFramePtr Thumb(int index) { return Browser->GetChannel()->FindFrameByIndex(index); }
    bool Settled(int count) {
        for (int i = 0; i < count; ++i)
            if (Thumb(i)->GetImageState() == TQZThumbnailFrame::kImageWaiting) return false;
        return static_cast<TQZThumbnailImageThread*>(Browser->GetImageSource())->PendingCount() == 0;
    }
    // What the browser drew into its swap chain (presented to the panel's window).
    QImage Picture() {
        Browser->Render();
        const int id = Browser->GetSwapChainId();
        EXPECT_NE(id, -1);
        TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(id);
        if (!chain || !chain->SwapChain) return dx->GetDevice()->ReadSurface(dx->BackBuffer);
        return dx->GetDevice()->ReadSurface(chain->SwapChain->BackBuffer()).copy(0, 0, 1071, 600);
    }
    void Settle() {
        for (int i = 0; i < 2000 && (Browser->IsScrolling() || Browser->GetAnimationCount() > 0); ++i) {
            g_tick += 20;
            Browser->AnimationTimerTick();
        }
    }
    static QColor At(const QImage& image, QPoint p) { return QColor(image.pixel(p)); }
    // The share of points inside r whose colour grew by (dr, dg, db) from before to after (the overlays'
    // marks and points that would saturate are left out).
    static double TintedShare(const QImage& before, const QImage& after, const TQZFloatRect& r, int dr,
                              int dg, int db) {
        int checked = 0, tinted = 0;
        for (QPoint p : Inside(r)) {
            const QColor b = At(before, p), a = At(after, p);
            if (b.red() + dr > 250 || b.green() + dg > 250 || b.blue() + db > 250) continue;
            ++checked;
            if (std::abs(a.red() - b.red() - dr) <= 3 && std::abs(a.green() - b.green() - dg) <= 3 &&
                std::abs(a.blue() - b.blue() - db) <= 3)
                ++tinted;
        }
        return checked > 50 ? double(tinted) / checked : 0;
    }
    // Points inside a thumbnail, away from its border.
    static std::vector<QPoint> Inside(const TQZFloatRect& r) {
        std::vector<QPoint> points;
        for (int y = int(r.Top) + 10; y < int(r.Bottom) - 10; y += 13)
            for (int x = int(r.Left) + 10; x < int(r.Right) - 10; x += 17)
                points.push_back({x, y});
        return points;
    }

    std::function<IQZVideoFramePtr(const TGUID& camera, TUTCTime time)> FrameMaker =
        [](const TGUID& camera, TUTCTime time) { return RecordedFrame(time, int(camera.D4[7]) * 5); };
    std::function<bool(const TGUID& camera)> Deliver;
    TUTCTime Now = 0;
    TQZTestDevice dx;
    std::unique_ptr<TQZScreenPanel> Panel;
    std::unique_ptr<TQZThumbnails> Browser;
    std::shared_ptr<Playback> Fake;
};

TEST_F(ThumbnailsDraw, PicturesFlashWhiteThenShowTheirCropsTintedYellowUnderThePointerAndRedWhenSelected) {
    std::vector<TUTCTime> times;
    for (int i = 0; i < 8; ++i)
        times.push_back(Now - 3600000 + i * 1000);
    Make(EventsAt(times));
    ASSERT_TRUE(qztest::WaitServing([&] { return Settled(8); }));
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Thumb(i)->GetImageState(), TQZThumbnailFrame::kImageShown) << i;

    // The first pass uploads the crops and starts the flash: white washes the pictures out.
    QImage image = Picture();
    SaveTestPicture(image, "flash");
    const TQZFloatRect zero = Thumb(0)->GetRect();
    EXPECT_TRUE(PixelIs(image, int(zero.CenterX), int(zero.CenterY), 0xFFFFFF));
    EXPECT_GT(Browser->GetAnimationCount(), 0);

    Settle();
    image = Picture();
    SaveTestPicture(image, "pictures");
    // The clear colour in the gaps, the grey borders, the menu separator.
    EXPECT_TRUE(PixelIs(image, int(zero.Right) + 4, int(zero.CenterY), 0x202020));
    EXPECT_TRUE(PixelIs(image, int(zero.Right) + 4, int(zero.Bottom) + 4, 0x202020));
    auto eitherColumn = [&](int x, int y, uint32_t rgb) {
        return PixelIs(image, x, y, rgb, 2) || PixelIs(image, x - 1, y, rgb, 2);
    };
    EXPECT_TRUE(eitherColumn(int(zero.Left), int(zero.CenterY), 0xBFBFBF));
    EXPECT_TRUE(eitherColumn(54, 300, 0x404040));
    // Eight borders and the separator, opaque, in one draw call.
    EXPECT_EQ(Browser->GetLastLineStats().OpaqueLines, 8 * 4 + 1);
    EXPECT_EQ(Browser->GetLastLineStats().TranslucentLines, 0);
    EXPECT_EQ(Browser->GetLastLineStats().DrawCalls, 1);
    // Every thumbnail shows a picture: not one flat colour, not the clear colour.
    for (int i = 0; i < 8; ++i) {
        std::set<QRgb> colours;
        for (QPoint p : Inside(Thumb(i)->GetRect()))
            colours.insert(image.pixel(p) & 0xFFFFFF);
        EXPECT_GE(colours.size(), 2u) << i; // the bar over the grey picture
        EXPECT_EQ(colours.count(0x202020), 0u) << i;
    }
    // The tracker's overlay, one display detector per thumbnail.
    EXPECT_EQ(Thumb(0)->GetDetectorCount(), 1);
    // The crop around the tracker's objects is smaller than the picture.
    EXPECT_LT(Thumb(0)->GetCrop().Width, 720);
    const QImage plain = image;

    // Under the pointer: (76, 76, 0) added.
    Browser->MouseEnter();
    const TQZFloatRect one = Thumb(1)->GetRect();
    Browser->UpdateHover(int(one.CenterX), int(one.CenterY));
    ASSERT_EQ(Browser->GetHoveredFrame(), Thumb(1));
    Thumb(1)->Finish();
    image = Picture();
    SaveTestPicture(image, "hover");
    EXPECT_GT(TintedShare(plain, image, one, 76, 76, 0), 0.8);

    // Selected: (76, 0, 0) added.
    Browser->SelectEvent(2);
    const IQZThumbnailFramePtr two = Thumb(2);
    two->Finish();
    image = Picture();
    SaveTestPicture(image, "selected");
    EXPECT_GT(TintedShare(plain, image, two->GetRect(), 76, 0, 0), 0.8);
}

TEST_F(ThumbnailsDraw, WaitingNoDataAndNotEnoughMemory) {
    // Result 0: a picture; 1: in the future; 2: its camera never answers.
    Deliver = [](const TGUID& camera) { return !(camera == Camera(2)); };
    Make(EventsAt({Now - 4000, Now + 3600000, Now - 1000}));
    ASSERT_TRUE(
        qztest::WaitServing([&] { return Thumb(1)->GetImageState() == TQZThumbnailFrame::kImageNone; }));
    ASSERT_TRUE(
        qztest::WaitServing([&] { return Thumb(0)->GetImageState() == TQZThumbnailFrame::kImageShown; }));
    EXPECT_EQ(Thumb(2)->GetImageState(), TQZThumbnailFrame::kImageWaiting);
    Picture();
    Settle();
    // A picture for which no surface could be made: the texture goes, "Not enough memory." over the tint.
    // The count is shared with the thumbnail, which may outlive this body.
    auto attempts = std::make_shared<int>(0);
    Thumb(0)->SetDecodeProc([attempts](const IQZVideoFramePtr&) -> TQZThumbnailPicture {
        ++*attempts;
        return nullptr;
    });
    TQZThumbnailPlaybackFrame record{false, Now - 4000, Thumb(0)->GetVideoFrame()};
    Thumb(0)->SetImage(record, nullptr, true, true);
    EXPECT_EQ(*attempts, 2); // once more after freeing cached surfaces
    const QImage image = Picture();
    SaveTestPicture(image, "status");
    EXPECT_EQ(Thumb(0)->GetTexture(), -1);
    EXPECT_EQ(Thumb(0)->GetImageState(), TQZThumbnailFrame::kImageShown);
    int white = 0, dark = 0;
    const TQZFloatRect r = Thumb(0)->GetRect();
    for (int y = int(r.Top) + 2; y < int(r.Bottom) - 2; ++y)
        for (int x = int(r.Left) + 2; x < int(r.Right) - 2; ++x) {
            const QColor c(image.pixel(x, y));
            if (c.lightness() > 200) ++white;
            if (c.lightness() < 40) ++dark;
        }
    EXPECT_GT(white, 20);
    EXPECT_GT(dark, int(r.Width * r.Height) / 2);
    // The status textures: drawn, and different from each other.
    auto signature = [&](int index) {
        std::vector<QRgb> colours;
        for (QPoint p : Inside(Thumb(index)->GetRect()))
            colours.push_back(image.pixel(p) & 0xFFFFFF);
        return colours;
    };
    const auto noData = signature(1), waiting = signature(2);
    EXPECT_NE(noData, waiting);
    EXPECT_GT(std::set<QRgb>(noData.begin(), noData.end()).size(), 2u);
    EXPECT_GT(std::set<QRgb>(waiting.begin(), waiting.end()).size(), 2u);
}

} // namespace

} // namespace QZThumbnailsDraw_test
