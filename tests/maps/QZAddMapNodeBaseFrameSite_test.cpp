// The add-node frame against the test site's "MapManager" under Xvfb (picture renderers need a device):
// a location's picture added and saved is stored with "SetItemToStore" and the node sent; read back from the
// node it is replaced (the new picture stored, then the old one deleted with "DeleteItemFromStore") and
// finally removed, which deletes it from the store only when the node is saved.
#include "maps/ui/QZAddMapNodeBaseFrame.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <filesystem>
#include <unistd.h>

#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "foundation/QZKeys.h"
#include "foundation/QZSysUtils.h"
#include "maps/model/QZClientMapManager.h"
#include "maps/model/QZMapNodeRoot.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "platform/gl/QZGLDevice.h"
#include "sitecomponents/QZSiteComponents.h"
#include "tests/maps/MapSiteClient.h"
#include "tests/maps/NullRendererHost.h"
#include "testserver/QZTestMapManager.h"
#include "testserver/QZTestSite.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/uikit/MessageBoxScript.h"
#include "tests/support/QZTestDevice.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

namespace QZAddMapNodeBaseFrameSite_test {
namespace {

const TGUID kMapID = NameToGUID("{7A7A2101-0000-4000-8000-000000000001}");
const TGUID kRootID = NameToGUID("{7A7A2102-0000-4000-8000-000000000001}");
const TGUID kYardID = NameToGUID("{7A7A2102-0000-4000-8000-000000000002}");

// A view that draws nothing: the node renderers ask it for the map and the device.
class DeviceView : public TNullRendererHost {
  public:
    DeviceView() { AllOptions = true; }
};

class AddMapNodeBaseFrameSiteTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    static void SetUpTestSuite() { ConvertKeys(); }
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("framesite", 320, 240));
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : {"first.jpg", "second.jpg"}) {
            QImage picture(300, 200, QImage::Format_RGB32);
            picture.fill(name[0] == 'f' ? Qt::darkYellow : Qt::darkMagenta);
            ASSERT_TRUE(picture.save(m_dir.filePath(QString::fromLatin1(name)), "JPG"));
        }
        m_site = std::make_unique<TQZTestSite>();
        m_site->Start();
        m_maps = std::make_unique<TQZTestMapManager>(*m_site);
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "Root");
        AddTestMapChild(root, TestMapNodeRecord("mntSite", kYardID, "Yard"));
        m_maps->AddMap(TestMapRecord(kMapID, "Frame map", root));
        m_client.Connect(m_site->Addresses(), "QZAddMapNodeBaseFrameSite_test");
        ASSERT_NE(m_client.Manager, nullptr);
        m_installs.Add(InstallMapNodeRenderers());
        m_map = m_client.Manager->FindMap(kMapID);
        ASSERT_NE(m_map, nullptr);
        m_view->Map = m_map;
        m_view->DirectX = dx.get();
        m_yard = m_map->GetRoot()->FindMapNode(kYardID);
        ASSERT_NE(m_yard, nullptr);
        m_renderer = m_yard->CreateRenderer(m_view);
        ASSERT_NE(m_renderer, nullptr);
    }
    void TearDown() override {
        m_renderer.reset();
        m_yard.reset();
        m_view->Map = nullptr;
        m_map.reset();
        m_client.Done();
        m_maps.reset();
        m_site.reset();
        m_installs.Undo();
        dx.reset();
    }
    std::vector<std::string> Commands() {
        std::vector<std::string> commands;
        for (const auto& request : m_maps->Requests())
            if (request.Command != "GetMaps" && request.Command != "GetItemFromStore")
                commands.push_back(request.Command);
        m_maps->ClearRequests();
        return commands;
    }
    // A frame over the yard, reading it; picture files are picked by name.
    std::unique_ptr<TQZAddMapNodeBaseFrame> OpenFrame() {
        auto frame = std::make_unique<TQZAddMapNodeBaseFrame>();
        frame->SetOpenFileProc(
            [this] { return m_dir.filePath(QString::fromStdString(m_next)).toStdString(); });
        frame->Init(m_view, m_map, mstNone);
        frame->LoadFromNode(m_renderer);
        return frame;
    }

    TQZTestDevice dx;
    QTemporaryDir m_dir;
    std::string m_next;
    TQZMapSiteClient m_client;
    std::unique_ptr<TQZTestSite> m_site;
    std::unique_ptr<TQZTestMapManager> m_maps;
    TQZMapPtr m_map;
    TQZMapNodePtr m_yard;
    std::shared_ptr<DeviceView> m_view = std::make_shared<DeviceView>();
    IQZMapNodeRendererPtr m_renderer;
};

TEST_F(AddMapNodeBaseFrameSiteTest, PicturesReachTheServersStoreAndLeaveItWhenTheNodeIsSaved) {
    Commands();
    auto frame = OpenFrame();
    EXPECT_EQ(frame->GetImageCount(), 0);
    m_next = "first.jpg";
    frame->AddImageButtonClick();
    ASSERT_EQ(frame->GetImageCount(), 1);
    ASSERT_NE(frame->GetImages()[0]->Renderer, nullptr);
    frame->NodeNameEdit->setText("Yard north");
    ASSERT_TRUE(frame->SaveToNode(m_renderer));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SetItemToStore", "UpdateNode"}));
    const std::vector<TGUID> first = m_yard->GetImageIDs();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0], GUID_NULL);
    EXPECT_EQ(m_yard->GetDisplayName(), "Yard north");
    frame->Done();

    // Read back and replaced: the new picture stored, then the old one deleted.
    frame = OpenFrame();
    ASSERT_EQ(frame->GetImageCount(), 1);
    EXPECT_EQ(frame->FilesListView->topLevelItem(0)->text(0), "first.jpg");
    m_next = "second.jpg";
    frame->ReplaceImageButtonClick();
    EXPECT_TRUE(Commands().empty()) << "nothing is sent before the node is saved";
    ASSERT_TRUE(frame->SaveToNode(m_renderer));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SetItemToStore", "DeleteItemFromStore", "UpdateNode"}));
    const std::vector<TGUID> second = m_yard->GetImageIDs();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    frame->Done();

    // Removed: deleted from the store when the node is saved; the node keeps one null entry.
    frame = OpenFrame();
    ASSERT_EQ(frame->GetImageCount(), 1);
    MessageBoxScript boxes;
    boxes.Answers = {mrYes};
    frame->RemoveImageButtonClick();
    EXPECT_TRUE(Commands().empty());
    ASSERT_TRUE(frame->SaveToNode(m_renderer));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"DeleteItemFromStore", "UpdateNode"}));
    EXPECT_EQ(m_yard->GetImageIDs(), std::vector<TGUID>{GUID_NULL});
    frame->Done();
}

} // namespace

} // namespace QZAddMapNodeBaseFrameSite_test
