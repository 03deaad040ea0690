// The search pages' picture panels on a real window under Xvfb: "Face &Browser", and the "Thumbnails" tab of
// "&Events", "&People Counter" and "&Object Counter". Before the first query and after a result is cleared
// there is no browser, and the panel is still painted in the browser's background instead of keeping what
// lay on the screen before (here the red of the window under it). Read from the X server.
#include "search/QZFaceBrowserQueryFrame.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QWindow>

#include <functional>
#include <ostream>

#include "search/QZAlarmQueryFrame.h"
#include "search/QZCounterQueryFrames.h"
#include "search/QZThumbnails.h"
#include "tests/platform/gl/GLTestApp.h"
#include "video/QZDirectX.h"
#include "video/QZFastZoom.h"
#include "tests/support/QZTestWait.h"
#include "tests/support/QZTestDevice.h"

namespace QZFaceBrowserQueryFrameGL_test {
namespace {

// A page under test: made on the window, its picture panel shown (its "Thumbnails" tab chosen), then asked
// to clear its result.
struct TPicturePage {
    const char* Name;
    std::function<TQZBaseEventQueryFrame*(QWidget* window)> Make;
    std::function<TQZScreenPanel*(TQZBaseEventQueryFrame* page)> ShowPanel;
    std::function<bool(TQZBaseEventQueryFrame* page)> HasBrowser;
};

void PrintTo(const TPicturePage& page, std::ostream* out) {
    *out << page.Name;
}

template <typename TPage> TPicturePage TabbedPage(const char* name) {
    return {name, [name](QWidget* window) { return new TPage(name, window); },
            [](TQZBaseEventQueryFrame* page) {
                auto* tabbed = static_cast<TPage*>(page);
                tabbed->TabBar->setCurrentIndex(1);
                return tabbed->ThumbnailScreenPanel;
            },
            [](TQZBaseEventQueryFrame* page) { return bool(static_cast<TPage*>(page)->Thumbnails); }};
}

const TPicturePage kPages[] = {
    {"FaceBrowser", [](QWidget* window) { return new TQZFaceBrowserQueryFrame("faces", window); },
     [](TQZBaseEventQueryFrame* page) {
         return static_cast<TQZFaceBrowserQueryFrame*>(page)->ThumbnailScreenPanel;
     },
     [](TQZBaseEventQueryFrame* page) {
         return bool(static_cast<TQZFaceBrowserQueryFrame*>(page)->Thumbnails);
     }},
    TabbedPage<TQZAlarmQueryFrame>("Events"),
    TabbedPage<TQZPeopleCounterQueryFrame>("PeopleCounter"),
    TabbedPage<TQZObjectCounterQueryFrame>("ObjectCounter"),
};

class PicturePanelGL : public ::testing::TestWithParam<TPicturePage> {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a window system";
        ASSERT_TRUE(dx.Open("faces", 640, 480, {.FullStatusTextures = true}));
        savedPrimary = QZDirectXManager->Primary;
        QZDirectXManager->Primary = dx.get();
    }
    void TearDown() override {
        if (!dx) return;
        QZDirectXManager->Primary = savedPrimary;
        dx.reset();
    }
    // The share of the panel's pixels on the screen in the browser's background, waited for (bounded): test
    // programs share the X server, so the window is raised and the look repeated.
    bool ShowsBackground(QWidget& window, TQZScreenPanel* panel, const char* tag) {
        QImage shown;
        const auto look = [&] {
            window.raise();
            QCoreApplication::processEvents();
            shown = panel->screen()->grabWindow(panel->winId()).toImage();
            if (shown.isNull()) return false;
            for (int y = 0; y < shown.height(); y += 5)
                for (int x = 0; x < shown.width(); x += 5)
                    if ((shown.pixel(x, y) & 0xFFFFFF) != (kThumbnailsBackground & 0xFFFFFF)) return false;
            return true;
        };
        if (QTest::qWaitFor(look, qztest::kHangGuardMs)) return true;
        ADD_FAILURE() << tag << ": the panel is not painted; shown: " << SaveTestPicture(shown, tag);
        return false;
    }

    TQZTestDevice dx;
    TQZDirectX* savedPrimary = nullptr;
};

TEST_P(PicturePanelGL, ThePanelIsPaintedBeforeTheFirstQueryAndAfterAClear) {
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::red);
    window.setPalette(palette);
    window.resize(800, 500);
    TQZBaseEventQueryFrame* page = GetParam().Make(&window);
    page->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qztest::kHangGuardMs));
    TQZScreenPanel* panel = GetParam().ShowPanel(page);
    QCoreApplication::processEvents();
    ASSERT_GT(panel->width(), 20);
    ASSERT_GT(panel->height(), 20);
    EXPECT_TRUE(ShowsBackground(window, panel, "before"));

    // Covered by red and uncovered again, as when another tab was shown over it: painted again.
    panel->hide();
    QCoreApplication::processEvents();
    panel->show();
    EXPECT_TRUE(ShowsBackground(window, panel, "shown-again"));

    page->ClearResult();
    EXPECT_FALSE(GetParam().HasBrowser(page));
    EXPECT_TRUE(ShowsBackground(window, panel, "cleared"));
}

INSTANTIATE_TEST_SUITE_P(Pages, PicturePanelGL, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<TPicturePage>& info) { return info.param.Name; });

} // namespace

} // namespace QZFaceBrowserQueryFrameGL_test
