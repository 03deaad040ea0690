// The camera node renderer against a connected test site: the first holder of the video opens the camera's
// stream named "map" + view instance and the last one closes it, each with its debugger-output line.
#include "maps/nodes/QZMapNodeCameraRenderer.h"

#include <QCoreApplication>
#include <mutex>

#include "maps/model/QZMapNodeRoot.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "tests/devices/RecordingStreamEngine.h"
#include "tests/sitecomponents/PTZSiteFixture.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/uikit/QtWidgetsTestMain.h"
#include "tests/sitecomponents/CameraRegistryWait.h"

namespace QZMapNodeCameraRendererSite_test {
namespace {

constexpr int kWaitMs = qztest::kHangGuardMs; // the site's answers come in one step, however slowly

class CameraRendererSiteTest : public PTZSiteFixture {
  protected:
    void SetUp() override {
        PTZSiteFixture::SetUp();
        InitProgramCameraMgr();
        m_manager->NotifySiteChange(m_site->GetSiteID(), sckConnected);
        ASSERT_TRUE(WaitForRegistryCameras(3, kWaitMs));
        m_scopedClientCameraVideoMonitoringSource.emplace([this] { return m_engine; });
    }
    // The renderer's debug lines go to the test.
    void CatchLines(TQZMapNodeCameraRenderer& renderer) {
        renderer.SetDebugLineSink([this](const std::string& line) {
            std::lock_guard lock(m_linesLock);
            m_lines.push_back(line);
        });
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(m_linesLock);
        return m_lines;
    }

    std::shared_ptr<RecordingStreamEngine> m_engine = std::make_shared<RecordingStreamEngine>();
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};

} // namespace

TEST_F(CameraRendererSiteTest, TheFirstHolderOpensTheStreamAndTheLastClosesIt) {
    auto camera = std::dynamic_pointer_cast<TQZMapNodeCamera>(CreateMapNodeCamera(
        nullptr, m_site->GetSiteID(), TQZTestPTZCameras::CameraID(2), GUID_NULL, {0, 10, 0}));
    ASSERT_NE(camera, nullptr);
    auto renderer = std::dynamic_pointer_cast<TQZMapNodeCameraRenderer>(camera->CreateRenderer(nullptr));
    ASSERT_NE(renderer, nullptr);
    CatchLines(*renderer);
    TQZBaseClientCameraPtr client =
        ClientCameraMgr()->GetSiteCamera(m_site->GetSiteID(), TQZTestPTZCameras::CameraID(2));
    ASSERT_NE(client, nullptr);

    TQZMapCameraSettings on;
    on.ProjectImage = true;
    camera->SetSettings(on);
    renderer->BeginCalibrationView();
    EXPECT_EQ(renderer->GetSubscribeCount(), 2);
    EXPECT_EQ(Lines(), std::vector<std::string>{"subscible"});
    EXPECT_NE(client->FindVideoStream("map0"), nullptr);
    camera->SetSettings(TQZMapCameraSettings{});
    EXPECT_EQ(Lines(), std::vector<std::string>{"subscible"});
    EXPECT_NE(client->FindVideoStream("map0"), nullptr);
    renderer->EndCalibrationView();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"subscible", "unsubscible"}));
    EXPECT_EQ(client->FindVideoStream("map0"), nullptr);

    // Destroyed while holding: the stream is closed by force.
    camera->SetSettings(on);
    EXPECT_NE(client->FindVideoStream("map0"), nullptr);
    renderer.reset();
    EXPECT_EQ(client->FindVideoStream("map0"), nullptr);
    EXPECT_EQ(Lines().size(), 4u);
}

} // namespace QZMapNodeCameraRendererSite_test
