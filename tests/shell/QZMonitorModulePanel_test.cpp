// The far monitor rendered into the remote-monitor panel's 640 x 480 target under Xvfb and read back: the
// 5 % margin, snapshots, the grey fill of a camera without one, the empty pane's tint and the highlight
// tints. PNGs of what was drawn go beside the test's output.
#include <gtest/gtest.h>
#include <optional>

#include "foundation/QZLib.h"
#include "foundation/QZSysUtils.h"
#include "shell/monitor/QZMonitorModule.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/shell/MonitorModuleDoubles.h"
#include "tests/support/QZTestDevice.h"
#include "testserver/QZTestMonitorModules.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZVideoCardValidation.h"

namespace QZMonitorModulePanel_test {
namespace {

using dmtest::Guid;
using dmtest::kSite;

class MonitorPanelRenderTest : public SiteComponentFixture {
  protected:
    void SetUp() override {
        REQUIRE_GL_APP();
        InitializeQZLibException();
        SiteComponentFixture::SetUp();
        ASSERT_TRUE(m_dx.Open("far monitor", 64, 64, {.NoBranding = true}));
        m_modules.Register(*m_server);
        m_modules.AddMonitor(Guid(0x40), Guid(0x201), "Wall", CameraLayout()->SaveToQZData());
        m_site = std::make_shared<ComponentSite>(m_connection.get());
        m_site->SiteID = kSite;
        CreateSiteComponent<TQZMonitorModuleManager>(m_site);
        m_module = std::make_unique<TQZMonitorModule>(false);
        m_module->SiteChanged(m_site, true, 1);
        m_module->AttachPanel(nullptr, nullptr, m_dx.get());
        m_module->CameraName = [](const TGUID&, const TGUID& cameraID, std::string& name) {
            if (cameraID == Guid(0xC4)) return false;
            name = "Gate";
            return true;
        };
        m_module->RefreshMonitors();
        m_module->SelectMonitorByID(Guid(0x201));
        ASSERT_TRUE(m_module->GetSelectedMonitor());
    }
    void TearDown() override {
        m_module.reset();
        m_dx.reset();
        if (m_site) SiteComponentFixture::TearDown();
    }
    QImage Render(int32_t highlight, const std::string& tag) {
        QImage target;
        EXPECT_TRUE(m_module->RenderMonitor(highlight, target));
        EXPECT_EQ(QSize(640, 480), target.size());
        SaveTestPicture(target, tag);
        return target;
    }

    TQZTestMonitorModules m_modules;
    TQZTestDevice m_dx;
    std::unique_ptr<TQZMonitorModule> m_module;
};

} // namespace

// 640 x 480 less 5 %: the 4:3 layout is 608 x 456 at (16, 12); the panes split at x 320 and y 240.
TEST_F(MonitorPanelRenderTest, PanesWithoutSnapshotsAreGreyTheEmptyOneTintedTheHighlightedOneToo) {
    const QImage picture = Render(-1, "no-snapshots");
    EXPECT_TRUE(PixelIs(picture, 4, 4, 0x404040)) << "the margin";
    EXPECT_TRUE(PixelIs(picture, 630, 474, 0x404040));
    EXPECT_TRUE(PixelIs(picture, 20, 16, 0x808080, 2)) << "a camera without a snapshot";
    // The empty pane: the (missing) picture black under the 0x805C5C5C tint.
    EXPECT_TRUE(PixelIs(picture, 600, 30, 0x2E2E2E, 3));
    EXPECT_TRUE(PixelIs(picture, 16, 100, 0xC0C0C0, 2)) << "the outline of a pane without a snapshot";
    // Highlighted: a spot pane 0x80000080, another 0x80005C00, over the grey.
    EXPECT_TRUE(PixelIs(Render(3, "spot-highlight"), 610, 460, 0x404080, 3));
    EXPECT_TRUE(PixelIs(Render(1, "highlight"), 30, 460, 0x406E40, 3));
}

TEST_F(MonitorPanelRenderTest, SnapshotsFillTheirPanesAndAFailedOneSaysSo) {
    int asked = 0;
    m_module->SnapshotSource = [&](const TGUID&, const TGUID& cameraID, int32_t width, int32_t height) {
        ++asked;
        if (cameraID != Guid(0xC1)) return QImage();
        QImage picture(width, height, QImage::Format_RGB32);
        picture.fill(QColor(200, 30, 30));
        return picture;
    };
    m_module->TakeSnapshots();
    EXPECT_EQ(2, asked);
    const QImage picture = Render(-1, "snapshots");
    EXPECT_TRUE(PixelIs(picture, 160, 120, 0xC81E1E, 3));
    EXPECT_TRUE(PixelIs(picture, 160, 360, 0xC81E1E, 3)) << "the same camera's picture twice";
    EXPECT_TRUE(PixelIs(picture, 620, 460, 0x808080, 2)) << "camera 4 has none";
    // The read-back picture shown on a panel of any size.
    const QImage panel = m_module->DrawMonitor(320, 240, -1);
    EXPECT_EQ(QSize(320, 240), panel.size());
    EXPECT_TRUE(PixelIs(panel, 80, 60, 0xC81E1E, 6));
    SaveTestPicture(panel, "panel");
}

} // namespace QZMonitorModulePanel_test
