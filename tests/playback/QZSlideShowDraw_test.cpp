// The slide show drawn under Xvfb: the empty panel, four rows with ruler, strip and calendar button, the
// ruler's levels and labels in a zone half an hour off the hour, and a device reset. Every test writes a
// PNG of the panel's picture beside its output.
#include "playback/slideshow/QZSlideShow.h"

#include <QResizeEvent>

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QMouseEvent>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "tests/platform/gl/GLTestApp.h"
#include "tests/playback/SlideShowTestSupport.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"
#include "video/QZFastZoom.h"
#include "video/QZVideoCardValidation.h"

namespace QZSlideShowDraw_test {
using namespace slideshowtest;

namespace {

constexpr int kWidth = 1000, kHeight = 600;

// Local midnight of 2026-12-14 in the test zone (UTC+05:30).
TUTCTime LocalMidnight() {
    return LocalFileTimeToUTCTime(EncodeFileTime(2026, 12, 14));
}

class SlideShowDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        m_zone.emplace(std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("<+0530>-5:30")));
        ASSERT_TRUE(dx.Open("slideshow", kWidth, kHeight));
        dx->CreateStatusTextures(true);
        panel = std::make_unique<TQZScreenPanel>();
        panel->resize(kWidth, kHeight);
    }
    void TearDown() override {
        show.reset();
        panel.reset();
        dx.reset();
    }
    void Make(TUTCTime start = LocalMidnight()) {
        show = std::make_unique<TQZSlideShow>(dx.get(), start, TQZFloatRect::Create(0, 0, kWidth, kHeight),
                                              panel.get(), host.Make());
        ASSERT_GE(show->SwapChainId(), 0);
    }
    void AddRows(int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(
                show->AddChannel(Guid(1), Guid(10 + i), false, false, -1, "Camera " + std::to_string(i + 1)));
    }
    QImage Picture(const std::string& tag) {
        TQZDirectXSwapChain* chain = QZDirectXResources->GetSwapChain(show->SwapChainId());
        EXPECT_TRUE(chain && chain->SwapChain);
        if (!chain || !chain->SwapChain) return {};
        QImage image =
            dx->GetDevice()->ReadSurface(chain->SwapChain->BackBuffer()).copy(0, 0, kWidth, kHeight);
        SaveTestPicture(image, tag);
        return image;
    }
    static int CountPixels(const QImage& image, const QRect& rect,
                           const std::function<bool(uint32_t)>& match) {
        int count = 0;
        const QRect box = rect.intersected(image.rect());
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if (match(image.pixel(x, y) & 0xFFFFFF)) ++count;
        return count;
    }
    static bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
        return true;
    }
    std::vector<std::string> Labels(int level) const {
        std::vector<std::string> labels;
        for (const auto& [l, text] : show->RulerLabels())
            if (l == level) labels.push_back(text);
        return labels;
    }
    int Marks(int level) const {
        return int(std::count_if(show->RulerMarks().begin(), show->RulerMarks().end(),
                                 [level](const auto& mark) { return mark.first == level; }));
    }

    FakeHost host;
    TQZTestDevice dx;
    std::optional<TQZScopedTimeZoneUTCBias> m_zone;
    std::unique_ptr<TQZScreenPanel> panel;
    std::unique_ptr<TQZSlideShow> show;
};

TEST_F(SlideShowDrawTest, WithoutRowsOnlyTheInvitationIsDrawn) {
    Make();
    const int32_t draws = show->LineDrawCalls();
    show->Render(true);
    const QImage image = Picture("empty");
    const uint32_t background = kSlideShowBackground & 0xFFFFFF;
    const auto differs = [background](uint32_t c) { return c != background; };
    // Text in the middle of the panel and nothing anywhere else: no strip, ruler, calendar button or lines.
    EXPECT_GT(CountPixels(image, QRect(300, 280, 400, 40), [](uint32_t c) { return Near(c, 0xFFFFFF, 40); }),
              20);
    EXPECT_EQ(CountPixels(image, QRect(0, 0, kWidth, 270), differs), 0);
    EXPECT_EQ(CountPixels(image, QRect(0, 330, kWidth, kHeight - 330), differs), 0);
    EXPECT_EQ(CountPixels(image, QRect(0, 0, 250, kHeight), differs), 0);
    EXPECT_EQ(show->LineDrawCalls(), draws);
    EXPECT_TRUE(show->RulerMarks().empty());
    EXPECT_EQ(show->CalendarButton().Width, 0);
}

// The displays of the monitor draw their pane captions in the shared device's font: after the show drew
// (rows, ruler, strip, preview) and went, that font is still the device's and still exists.
TEST_F(SlideShowDrawTest, TheDevicesFontIsTheDisplaysAgainAfterTheShowDrewAndWent) {
    dx->FontId = dx->LargeFontId;
    Make();
    AddRows(2);
    show->Render(true);
    show->PresentPreview();
    EXPECT_EQ(dx->FontId, dx->LargeFontId);
    show.reset();
    EXPECT_EQ(dx->FontId, dx->LargeFontId);
    EXPECT_NE(QZDirectXResources->GetFont(dx->FontId), nullptr);
}

TEST_F(SlideShowDrawTest, FourRowsWithRulerStripAndCalendarButtonInOneLineDraw) {
    Make();
    AddRows(4);
    const int32_t draws = show->LineDrawCalls();
    show->Render(true);
    EXPECT_EQ(show->LineDrawCalls(), draws + 1); // every line of this picture is opaque
    const QImage image = Picture("rows");

    for (int i = 0; i < 4; ++i) {
        const TQZFloatRect r = show->GetChannel(i)->GetBounds();
        // The band shows above the stills (which start 5 pixels below its top).
        EXPECT_TRUE(PixelIs(image, int(r.CenterX), int(r.Top) + 3, kSlideShowRowColor, 2)) << "row " << i;
        // The grey outline along the left edge.
        EXPECT_GT(CountPixels(image, QRect(int(r.Left) - 1, int(r.Top) + 3, 3, 1),
                              [](uint32_t c) { return Near(c, kSlideShowFrameGrey & 0xFFFFFF); }),
                  0)
            << "row " << i;
        // The title box with white text above the band.
        EXPECT_GT(CountPixels(image, QRect(int(r.Left) + 2, int(r.Top) - 11, 80, 10),
                              [](uint32_t c) { return Near(c, 0xFFFFFF, 60); }),
                  5)
            << "row " << i;
    }
    const float top = show->GetChannel(0)->GetBounds().Top;
    // The strip's white line 25 pixels above the first row.
    EXPECT_GT(CountPixels(image, QRect(20, int(top) - 26, 960, 3), [](uint32_t c) { return c == 0xFFFFFF; }),
              800);
    // Start and end times in the time-text grey at the strip's ends.
    EXPECT_GT(CountPixels(image, QRect(20, int(top) - 45, 120, 20),
                          [](uint32_t c) { return Near(c, kSlideShowTimeText & 0xFFFFFF, 30); }),
              10);
    EXPECT_GT(CountPixels(image, QRect(860, int(top) - 45, 120, 20),
                          [](uint32_t c) { return Near(c, kSlideShowTimeText & 0xFFFFFF, 30); }),
              10);
    // The calendar button: centred, in its colours, with the symbol box right of it.
    const TQZFloatRect button = show->CalendarButton();
    EXPECT_GT(button.Width, 20);
    EXPECT_NEAR(button.CenterX, kWidth / 2.0, 3);
    EXPECT_GT(CountPixels(image,
                          QRect(int(button.Left), int(button.Top), int(button.Width), int(button.Height)),
                          [](uint32_t c) { return Near(c, kSlideShowCalendarBack & 0xFFFFFF, 2); }),
              20);
    EXPECT_GT(CountPixels(image, QRect(int(button.Right), int(button.Top), 20, int(button.Height)),
                          [](uint32_t c) { return Near(c, kSlideShowCalendarHotBack & 0xFFFFFF, 2); }),
              20);

    // The ruler at 40,000 s: hour marks (86.4 px apart), no 6 h marks, the day mark at midnight, no months.
    EXPECT_EQ(Marks(4), 11);
    EXPECT_EQ(Marks(5), 0);
    EXPECT_EQ(Marks(3), 0);
    EXPECT_EQ(Marks(6), 1);
    EXPECT_EQ(Marks(8), 0);
    const std::vector<std::string> hours = Labels(4);
    EXPECT_EQ(hours.size(), 10u); // midnight has no hour label
    EXPECT_EQ(std::count(hours.begin(), hours.end(), "00:00"), 0);
    EXPECT_EQ(hours.front(), "19:00");
    EXPECT_EQ(hours.back(), "05:00");
    EXPECT_EQ(Labels(6), std::vector<std::string>{"Dec14"});
    // Marks on local whole hours although the zone is half an hour off UTC, in the level-4 colour
    // (ruler low + (high - low) × 4 ÷ 8).
    const double midnightX = show->TimeToX(LocalMidnight());
    const double hourX = midnightX + 86.4;
    bool found = false;
    for (const auto& [level, x] : show->RulerMarks())
        if (level == 4 && std::abs(x - hourX) < 1e-3) found = true;
    EXPECT_TRUE(found);
    const uint32_t level4 = 0xAFB01C; // 96 + 79, 98 + 78, 55 - 27
    EXPECT_GT(CountPixels(image, QRect(int(hourX) - 1, int(top) - 27, 3, 1),
                          [level4](uint32_t c) { return Near(c, level4, 2); }),
              0);
}

TEST_F(SlideShowDrawTest, SecondLabelsLeaveOutTheFullMinuteAndHourAndMidnight) {
    Make();
    AddRows(1);
    // About 20 s across: every second is 49 pixels.
    for (auto* window : {&show->Window(), &show->RulerWindow()})
        window->SetZoomKeepCentre(1.0 / 2048);
    show->Render(true);
    Picture("seconds");
    EXPECT_EQ(Marks(0), 19);
    const std::vector<std::string> seconds = Labels(0);
    EXPECT_EQ(seconds.size(), 18u); // the mark at 00:00:00 has none
    EXPECT_EQ(seconds.front(), "51 sec");
    EXPECT_EQ(seconds.back(), "9 sec");
    for (int level : {1, 2, 3, 4}) {
        EXPECT_LE(Marks(level), 1) << "level " << level;
        EXPECT_TRUE(Labels(level).empty()) << "level " << level;
    }
    EXPECT_EQ(Marks(5), 0);
    EXPECT_EQ(Labels(6), std::vector<std::string>{"Dec14"});
    for (const auto& [level, text] : show->RulerLabels()) {
        EXPECT_NE(text, "0 sec");
        EXPECT_NE(text, "0 min");
    }
}

TEST_F(SlideShowDrawTest, MonthMarksOnlyWithoutTenDayMarksAndOnlyTheFirstJanuaryShowsTheYear) {
    Make();
    AddRows(2);
    // About 950 days across: ten days are 10 pixels, so months take their place.
    for (auto* window : {&show->Window(), &show->RulerWindow()})
        window->SetZoomKeepCentre(2048);
    show->Render(true);
    Picture("months");
    EXPECT_EQ(Marks(7), 0);
    EXPECT_GT(Marks(8), 25);
    const std::vector<std::string> months = Labels(8);
    ASSERT_EQ(int(months.size()), Marks(8));
    std::vector<std::string> januaries;
    for (const std::string& text : months)
        if (text.find("Jan") != std::string::npos) januaries.push_back(text);
    ASSERT_GE(januaries.size(), 2u);
    EXPECT_EQ(januaries.front(), "2026/Jan1");
    for (size_t i = 1; i < januaries.size(); ++i)
        EXPECT_EQ(januaries[i], "Jan1");
    for (const std::string& text : months)
        EXPECT_EQ(text.back(), '1') << text; // on the first of the month
}

TEST_F(SlideShowDrawTest, ADeviceResetRequestsEveryPictureAgainBeforeTheNextFrame) {
    Make();
    AddRows(2);
    show->Render(true);
    const int32_t wakes = show->ImageThreadWakes();
    dx->GetDevice()->SetLostStateForTest(qzgl::D3DERR_DEVICENOTRESET);
    show->Render(true);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(i))->ResetCount(), 1) << i;
    EXPECT_EQ(show->ImageThreadWakes(), wakes + 1);
    const QImage image = Picture("after-reset");
    const TQZFloatRect r = show->GetChannel(1)->GetBounds();
    EXPECT_TRUE(PixelIs(image, int(r.CenterX), int(r.Top) + 3, kSlideShowRowColor, 2));
    // Every still of both rows asked again.
    EXPECT_GE(show->Requests().QueuedCount(), size_t(show->GetChannel(0) ? 1 : 0));
    show->Render(true);
    EXPECT_EQ(std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(0))->ResetCount(), 1);
}

TEST_F(SlideShowDrawTest, APanelResizeLaysTheRowsOutAgain) {
    Make();
    AddRows(2);
    panel->resize(800, 400);
    QCoreApplication::processEvents();
    if (show->Area().Width != 800) {
        QResizeEvent event(QSize(800, 400), QSize(kWidth, kHeight));
        QCoreApplication::sendEvent(panel.get(), &event);
    }
    EXPECT_EQ(show->Area().Width, 800);
    EXPECT_EQ(show->Area().Height, 400);
    EXPECT_FLOAT_EQ(show->GetChannel(1)->GetBounds().Right, 780);
    EXPECT_NEAR(400 - show->GetChannel(1)->GetBounds().Bottom, 10 + 12 - 2, 1e-3);
    EXPECT_EQ(show->Window().Duration(), 32'000'000);
}

// Two rows filled through the image thread with recorded pictures: each still shows its camera's grey, and
// of two neighbours on one recorded picture the later one is dimmed.
TEST_F(SlideShowDrawTest, RowsOfTwoCamerasFillWithTheirRecordedPicturesAndRepeatsAreDimmed) {
    auto manager = std::make_shared<FakeManager>();
    host.ImageThread = true;
    host.Manager = manager;
    Make();
    int64_t step = 0;
    manager->Deliver = [&step](const TGUID& cameraID, TUTCTime time) -> std::optional<TQZPlaybackVideoFrame> {
        TQZPlaybackVideoFrame record;
        if (cameraID == Guid(10)) {
            // One picture for every two stills.
            const TUTCTime pair = 2 * step;
            record.Frame = GreyFrame(time - ((time % pair) + pair) % pair, 200);
        } else {
            record.Frame = GreyFrame(time - 7, 100);
        }
        return record;
    };
    ASSERT_TRUE(show->AddChannel(Guid(1), Guid(10), false, false, -1, "Pairs"));
    ASSERT_TRUE(show->AddChannel(Guid(1), Guid(11), false, false, -1, "Single"));
    // The step follows the stills' width, known once the rows are laid out.
    step = show->Window().FrameStep;
    ASSERT_GT(step, 0);
    auto rowA = std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(0));
    auto rowB = std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(1));
    auto allShown = [](const std::shared_ptr<TQZSlideShowChannel>& row) {
        for (int32_t i = 0; i < row->GetFrameCount(); ++i) {
            const uint8_t state = row->GetFrame(i)->GetState();
            if (state != qzslideshow::fsShown && state != qzslideshow::fsRepeated) return false;
        }
        return row->GetFrameCount() > 0;
    };
    show->WakeImageThread();
    ASSERT_TRUE(qztest::WaitServing([&] { return allShown(rowA) && allShown(rowB); }));
    // The new pictures flash white and settle.
    ASSERT_TRUE(qztest::WaitServing([&] {
        host.AnimationTimer()->Fire();
        return !host.AnimationTimer()->Running;
    }));
    show->Render(true);
    const QImage image = Picture("recorded-stills");

    auto centre = [&](const std::shared_ptr<TQZSlideShowChannel>& row, int32_t i) {
        const TQZFloatRect r = row->GetFrame(i)->GetRect();
        return image.pixel(int(r.CenterX), int(r.CenterY)) & 0xFFFFFF;
    };
    auto grey = [](uint32_t c) { return int((c >> 8) & 0xFF); };
    // Row B: every still inside the band shows the grey of its camera.
    const TQZFloatRect bandB = rowB->GetBounds();
    int checked = 0;
    for (int32_t i = 0; i < rowB->GetFrameCount(); ++i) {
        const TQZFloatRect r = rowB->GetFrame(i)->GetRect();
        if (r.Left < bandB.Left + 2 || r.Right > bandB.Right - 2) continue;
        EXPECT_EQ(rowB->GetFrame(i)->GetState(), qzslideshow::fsShown) << i;
        EXPECT_NEAR(grey(centre(rowB, i)), 100, 12) << i;
        ++checked;
    }
    EXPECT_GT(checked, 5);
    // Row A: stills alternate between a first showing of a picture and its dimmed repeat.
    const TQZFloatRect bandA = rowA->GetBounds();
    int shown = 0, repeated = 0;
    for (int32_t i = 1; i < rowA->GetFrameCount(); ++i) {
        const auto still = rowA->GetFrame(i);
        const TQZFloatRect r = still->GetRect();
        if (r.Left < bandA.Left + 2 || r.Right > bandA.Right - 2) continue;
        const bool sameAsLeft = still->GetImageTime() == rowA->GetFrame(i - 1)->GetImageTime();
        EXPECT_EQ(still->GetState(), sameAsLeft ? qzslideshow::fsRepeated : qzslideshow::fsShown) << i;
        const int value = grey(centre(rowA, i));
        if (sameAsLeft) {
            // 0xB24C4C4C over the picture.
            const int expected = int(std::lround(0x4C * (0xB2 / 255.0) + 200 * (1 - 0xB2 / 255.0)));
            EXPECT_NEAR(value, expected, 14) << i;
            ++repeated;
        } else {
            EXPECT_NEAR(value, 200, 14) << i;
            ++shown;
        }
    }
    EXPECT_GT(shown, 3);
    EXPECT_GT(repeated, 3);
    // Pictures along each row never run backwards.
    for (const auto& row : {rowA, rowB})
        for (int32_t i = 1; i < row->GetFrameCount(); ++i)
            EXPECT_LE(row->GetFrame(i - 1)->GetImageTime(), row->GetFrame(i)->GetImageTime()) << i;
}

} // namespace

TEST_F(SlideShowDrawTest, ThePanelsMouseDragsTheTimeAxis) {
    Make();
    AddRows(1);
    const TUTCTime start = show->Window().Start;
    const int64_t perPixel = show->Window().Duration() / int64_t(show->Area().Width);
    auto send = [this](QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, panel->mapToGlobal(point), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(panel.get(), &event);
    };
    send(QEvent::MouseButtonPress, QPointF(500, 300), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(400, 300), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPointF(400, 300), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(show->IsPanning());
    EXPECT_NEAR(double(show->Window().Start - start), double(100 * perPixel), double(perPixel));
}

TEST_F(SlideShowDrawTest, TheCentreButtonOpensTheCalendarWhoseHeaderTakesNoClickAndWhileOpenHoverWaits) {
    Make();
    AddRows(2);
    show->Render(true);
    const TQZFloatRect button = show->CalendarButton();
    ASSERT_GT(button.Width, 0);
    const QPointF onButton(button.CenterX, button.CenterY);
    show->MouseMove(onButton, Qt::NoButton);
    ASSERT_TRUE(show->CalendarButtonHot());
    show->MouseDown(Qt::LeftButton, onButton);
    show->MouseUp(Qt::LeftButton, onButton);
    ASSERT_TRUE(show->CalendarVisible());
    QCalendarWidget* calendar = show->Calendar();
    EXPECT_EQ(calendar->parentWidget(), panel.get());
    EXPECT_EQ(calendar->width(), 170);
    EXPECT_LE(calendar->geometry().bottom(), kHeight);
    SaveTestPicture(calendar->grab().toImage(), "slideshow_calendar");

    // While it is open, moving over a row's title changes nothing.
    const auto row = show->GetChannel(1);
    const QPointF onTitle(row->GetTitleRect().CenterX, row->GetTitleRect().CenterY);
    show->MouseMove(onTitle, Qt::NoButton);
    show->MouseMove(onTitle, Qt::NoButton);
    EXPECT_FALSE(row->IsHighlighted());
    EXPECT_EQ(show->HotChannel(), nullptr);

    // A click in the header leaves the window where it is; one lower on a day moves it there.
    const TUTCTime start = show->Window().Start;
    const int header = 2 * std::abs(calendar->fontMetrics().height()) + 25;
    show->CalendarClick(2026, 12, 1, QPoint(50, header - 1));
    EXPECT_EQ(show->Window().Start, start);
    EXPECT_TRUE(show->CalendarVisible());
    show->CalendarClick(2026, 12, 1, QPoint(50, header + 1));
    EXPECT_FALSE(show->CalendarVisible());
    EXPECT_FALSE(show->CalendarButtonHot());
    EXPECT_EQ(show->GetCentreTime(), LocalMidnight() - 13 * int64_t(86'400'000));

    // The right button closes it again.
    show->ShowCalendar();
    ASSERT_TRUE(show->CalendarVisible());
    show->MouseDown(Qt::RightButton, QPointF(500, 500));
    EXPECT_FALSE(show->CalendarVisible());
}

TEST_F(SlideShowDrawTest, ThePreviewIsTheLargestFourByThreeRectangleAboveTheStripOutlinedInGrey) {
    Make();
    AddRows(1);
    show->Render(true);
    const TQZFloatRect preview = show->PreviewRect();
    ASSERT_GT(preview.Width, 0);
    EXPECT_NEAR(preview.Width / preview.Height, 4.0 / 3.0, 0.01);
    EXPECT_GE(preview.Top, 10);
    EXPECT_LT(preview.Bottom, show->GetChannel(0)->GetTitleRect().Top);
    const QImage image = Picture("slideshow_preview");
    // The outline's top edge.
    const int y = int(std::lround(preview.Top));
    const int grey = CountPixels(image, QRect(int(preview.Left) + 5, y - 1, int(preview.Width) - 10, 3),
                                 [](uint32_t pixel) { return Near(pixel, 0x808080, 8); });
    EXPECT_GT(grey, int(preview.Width) / 2);
    // Before a still is hovered or clicked the preview holds the branding's logo; without one (no branding)
    // it is black, as an empty pane is, and no white box.
    ASSERT_LT(show->Device()->CompanyLogoTextureId, 0);
    const QRect inside(int(preview.Left) + 10, int(preview.Top) + 10, int(preview.Width) - 20,
                       int(preview.Height) - 20);
    EXPECT_EQ(CountPixels(image, inside, [](uint32_t pixel) { return Near(pixel, 0x000000, 8); }),
              inside.width() * inside.height());
}

TEST_F(SlideShowDrawTest, ANewPreviewPictureCrossFadesOverTwoHundredMilliseconds) {
    Make();
    AddRows(1);
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(0));
    auto first = row->GetFrame(2), second = row->GetFrame(3);
    int luma = 60;
    for (const auto& still : {first, second}) {
        TQZPlaybackVideoFrame record;
        record.Frame = GreyFrame(still->GetTime() - 10, uint8_t(luma));
        luma += 100;
        still->SetImage(record, true);
        ASSERT_GE(still->GetTexture(), 0);
    }
    ASSERT_TRUE(RunAnimations(host));
    show->MouseMove(QPointF(first->GetRect().CenterX, first->GetRect().CenterY), Qt::NoButton);
    EXPECT_FALSE(show->PreviewFading()); // nothing shown before: no fade
    ASSERT_TRUE(RunAnimations(host));
    show->MouseMove(QPointF(second->GetRect().CenterX, second->GetRect().CenterY), Qt::NoButton);
    ASSERT_TRUE(show->PreviewFading());
    EXPECT_TRUE(host.AnimationTimer()->Running);
    // Ten 20 ms steps.
    for (int step = 1; step <= 10; ++step) {
        host.AnimationTimer()->Fire();
        if (step == 5) {
            EXPECT_NEAR(show->PreviewFadeProgress(), 0.5, 1e-9);
            Picture("slideshow_preview_crossfade");
        }
    }
    EXPECT_FALSE(show->PreviewFading());
    EXPECT_EQ(show->PreviewFadeProgress(), 1.0);
    EXPECT_EQ(show->PreviewStill(), second);
}

TEST_F(SlideShowDrawTest, TheMagnifierFollowsTheMouseOverThePreviewAndTheWheelThereZoomsItNotTheTimeAxis) {
    std::vector<int> cursors;
    // The magnifier on and put back however the test ends; the cursor recorded.
    struct Restore {
        TQZDirectXFunctions Features = DirectXFunctions;
        ~Restore() { DirectXFunctions = Features; }
    } restore;
    DirectXFunctions = AllDirectXFunctions;
    QPoint cursor(-1000, -1000); // panel coordinates
    TQZSlideShowHost links = host.Make();
    links.SetCursor = [&cursors](int cursor) { cursors.push_back(cursor); };
    links.WheelAllowed = [] { return true; };
    links.CursorPos = [this, &cursor] { return panel->mapToGlobal(cursor); };
    show =
        std::make_unique<TQZSlideShow>(dx.get(), LocalMidnight(), TQZFloatRect::Create(0, 0, kWidth, kHeight),
                                       panel.get(), std::move(links));
    AddRows(1);
    auto row = std::static_pointer_cast<TQZSlideShowChannel>(show->GetChannel(0));
    auto still = row->GetFrame(2);
    TQZPlaybackVideoFrame record;
    // Dark and bright bars 20 pixels wide, so the enlargement shows.
    IQZImagePtr bars = CreateQZImageBySizeInPixels(4, 160, 120); // YUYV
    for (int32_t y = 0; y < 120; ++y) {
        uint8_t* line = bars->GetPtrOfPixelRow(y);
        for (int32_t x = 0; x < 160; ++x) {
            line[2 * x] = (x / 20) % 2 ? 200 : 40;
            line[2 * x + 1] = 128;
        }
    }
    record.Frame = CreateVideoFrame();
    record.Frame->Assign(true, true, false, QuorvaneEncodeImage(bars, 90), nullptr, nullptr);
    SetVideoFrameImageTime(record.Frame, still->GetTime() - 10);
    still->SetImage(record, true);
    ASSERT_GE(still->GetTexture(), 0);
    RunAnimations(host);
    show->MouseMove(QPointF(still->GetRect().CenterX, still->GetRect().CenterY), Qt::NoButton);
    ASSERT_EQ(show->PreviewStill(), still);
    show->Render(true);
    const TQZFloatRect preview = show->PreviewRect();
    ASSERT_GT(preview.Width, 100);
    EXPECT_FALSE(show->MagnifierOn());

    // Over the preview the magnifier shows inside it; the cursor hides.
    const QPointF inside(preview.Left + preview.Width / 3, preview.Top + preview.Height / 2);
    show->MouseMove(inside, Qt::NoButton);
    ASSERT_TRUE(show->MagnifierOn());
    const TQZRect box = show->Magnifier()->BoxRect;
    // Half the preview's size, at most the magnifier's largest box (200 x 150).
    const TQZRect bounds = preview.ToRect();
    EXPECT_EQ(box.Width(), std::min(200, int(std::nearbyint((bounds.Width() + 1) * 0.5))));
    EXPECT_EQ(box.Height(), std::min(150, int(std::nearbyint((bounds.Height() + 1) * 0.5))));
    EXPECT_GE(box.Left, int(preview.Left));
    EXPECT_LE(box.Right, int(std::ceil(preview.Right)) + 1);
    EXPECT_EQ(cursors.back(), -3);
    // The preview stays on the hovered still while the mouse is over the preview.
    EXPECT_EQ(show->PreviewStill(), still);
    const QImage image = Picture("magnifier");
    // The magnifier's grey frame, and inside it the bars, wider than in the preview around it: the widest
    // dark run along a line through the box against one along a line below it.
    EXPECT_GT(CountPixels(image, QRect(box.Left + 4, box.Top, box.Width() - 8, 1),
                          [](uint32_t c) { return Near(c, 0x808080, 10); }),
              box.Width() / 2);
    const auto widestDarkRun = [&image](int y, int left, int right) {
        int widest = 0, run = 0;
        for (int x = left; x < right; ++x) {
            run = qGreen(image.pixel(x, y)) < 90 ? run + 1 : 0;
            widest = std::max(widest, run);
        }
        return widest;
    };
    const int inBox = widestDarkRun(box.Top + box.Height() / 2, box.Left + 2, box.Right - 2);
    const int inPreview = widestDarkRun(box.Bottom + 20, int(preview.Left) + 2, int(preview.Right) - 2);
    EXPECT_GT(inPreview, 40);
    EXPECT_GT(inBox, inPreview * 5 / 4) << inBox << " against " << inPreview;

    // The wheel over the preview zooms the magnifier and leaves the time axis; over the rows it is the
    // other way round.
    // A horizontal scroll (no vertical delta) does neither, and parts of a notch add up to one step.
    struct WheelCase {
        const char* Name;
        QPoint At;
        int Delta;
        bool Handled;
        int Level;
        float Zoom;
    };
    const QPoint onPreview(int(inside.x()), int(inside.y()));
    const QPoint onRow(int(still->GetRect().CenterX), int(still->GetRect().CenterY));
    const WheelCase cases[] = {
        {"in over the preview", onPreview, 120, true, 1, 1.0f},
        {"in again", onPreview, 120, true, 2, 1.0f},
        {"a horizontal scroll", onPreview, 0, false, 2, 1.0f},
        {"half a notch out", onPreview, -60, true, 2, 1.0f},
        {"the other half", onPreview, -60, true, 1, 1.0f},
        {"out over the rows zooms the axis", onRow, -120, true, 1, 2.0f},
        {"a horizontal scroll over the rows", onRow, 0, false, 1, 2.0f},
    };
    for (const WheelCase& c : cases) {
        SCOPED_TRACE(c.Name);
        cursor = c.At;
        bool handled = false;
        ASSERT_FALSE(host.EventHandlers.empty());
        host.EventHandlers.back()->MouseWheel(c.Delta, handled);
        EXPECT_EQ(handled, c.Handled);
        EXPECT_EQ(show->Magnifier()->ZoomLevel, c.Level);
        EXPECT_FLOAT_EQ(show->Window().Zoom, c.Zoom);
    }
    // The panel is a native window of its own, so the main window's wheel hook never sees a wheel turned over
    // it: the panel's own wheel events reach the slide show (a horizontal one zooms nothing).
    cursor = onRow;
    for (const auto& [delta, zoom] : {std::pair{QPoint(120, 0), 2.0f}, std::pair{QPoint(0, -120), 4.0f}}) {
        QWheelEvent wheel(QPointF(onRow), QPointF(panel->mapToGlobal(onRow)), QPoint(), delta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(panel.get(), &wheel);
        EXPECT_FLOAT_EQ(show->Window().Zoom, zoom) << delta.x() << ", " << delta.y();
    }

    // The left button down over the preview, or the mouse off it, hides the magnifier.
    show->MouseMove(inside, Qt::NoButton);
    ASSERT_TRUE(show->MagnifierOn());
    show->MouseMove(inside, Qt::LeftButton);
    EXPECT_FALSE(show->MagnifierOn());
    show->MouseMove(inside, Qt::NoButton);
    ASSERT_TRUE(show->MagnifierOn());
    show->MouseMove(QPointF(preview.Right + 10, preview.Top + 5), Qt::NoButton);
    EXPECT_FALSE(show->MagnifierOn());
    EXPECT_EQ(cursors.back(), 0);
    still.reset();
    row.reset();
    show.reset();
}

TEST_F(SlideShowDrawTest, ThePanelsCursorIsTheHandOnTheCalendarButtonAndWhilePanningAndTheArrowsOnATitle) {
    Make();
    AddRows(2);
    show->Render(true);
    const TQZFloatRect button = show->CalendarButton();
    const TQZFloatRect title = show->GetChannel(1)->GetTitleRect();
    const TQZFloatRect band = show->GetChannel(0)->GetBounds();
    const QPointF onButton(button.CenterX, button.CenterY), onTitle(title.Left + 5, title.CenterY),
        onBand(band.CenterX, band.CenterY);
    struct Step {
        const char* Name;
        std::function<void()> Do;
        Qt::CursorShape Shape;
    };
    const Step steps[] = {
        {"on the calendar button", [&] { show->MouseMove(onButton, Qt::NoButton); }, Qt::PointingHandCursor},
        // (The row under the mouse is looked at on the move after it became the hot row.)
        {"on a row's title",
         [&] {
             show->MouseMove(onTitle, Qt::NoButton);
             show->MouseMove(onTitle, Qt::NoButton);
         },
         Qt::SizeAllCursor},
        {"pressed on a title", [&] { show->MouseDown(Qt::LeftButton, onTitle); }, Qt::SizeAllCursor},
        {"released", [&] { show->MouseUp(Qt::LeftButton, onTitle); }, Qt::ArrowCursor},
        {"on a band", [&] { show->MouseMove(onBand, Qt::NoButton); }, Qt::ArrowCursor},
        {"pressed on a band", [&] { show->MouseDown(Qt::LeftButton, onBand); }, Qt::PointingHandCursor},
        {"panning", [&] { show->MouseMove(onBand + QPointF(-30, 0), Qt::LeftButton); },
         Qt::PointingHandCursor},
        {"released after panning", [&] { show->MouseUp(Qt::LeftButton, onBand + QPointF(-30, 0)); },
         Qt::ArrowCursor},
    };
    for (const Step& step : steps) {
        step.Do();
        EXPECT_EQ(panel->cursor().shape(), step.Shape) << step.Name;
    }
}

} // namespace QZSlideShowDraw_test
