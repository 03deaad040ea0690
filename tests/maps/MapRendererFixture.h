#pragma once
// What the map view's input tests share: a 320 x 240 device, the node renderers installed, a recording client
// map manager, and a view over it whose cursor and hovered node the test sets (Cursor, Hover). ShowMap shows
// a root with a site "Harbour" (holding the camera "Gate") and a radar detector; Press, MoveTo and Release
// drive the mouse. Another map view test that only needs the recording manager takes RecordingManager.
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <QPoint>
#include <gtest/gtest.h>

#include "maps/model/QZMapNodeRoot.h"
#include "maps/view/QZMapNodeRootRenderer.h"
#include "maps/view/QZMapRenderer.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestDevice.h"
#include "tests/support/QZTestInstalls.h"
#include "testserver/QZTestMapManager.h"

namespace MapRendererFixture {

constexpr int kWidth = 320, kHeight = 240;
const TGUID kMapID = NameToGUID("{6A2B7A10-3C4D-4E5F-8A9B-0C1D2E3F4A5B}");
const TGUID kRootID = NameToGUID("{6A2B7A10-0000-4E5F-8A9B-000000000001}");
const TGUID kSiteID = NameToGUID("{6A2B7A10-0000-4E5F-8A9B-000000000002}");
const TGUID kCameraNode = NameToGUID("{6A2B7A10-0000-4E5F-8A9B-000000000003}");
const TGUID kDetectorNode = NameToGUID("{6A2B7A10-0000-4E5F-8A9B-000000000004}");
const TGUID kDetector = NameToGUID("{6A2B7A10-0000-4E5F-8A9B-0000000000D1}");
const TGUID kSiteGUID = NameToGUID("{6A2B7A10-0000-4E5F-8A9B-0000000000F1}");
const double kPi = std::numbers::pi;

// Records the nodes sent with "UpdateNode", each with its map.
class RecordingManager : public IQZMapClientManager {
  public:
    bool UpdateNode(const TGUID& mapID, const TQZMapNodePtr& node) override {
        Updates.emplace_back(mapID, node);
        return true;
    }
    IQZMapStoreItemPtr FindLocalItem(const TGUID&, const TGUID&) override { return nullptr; }
    bool AddNode(const TGUID&, const TGUID&, const TQZMapNodePtr&) override { return true; }
    bool RemoveNode(const TGUID&, const TQZMapNodePtr&) override { return true; }
    void ItemChanged(const TGUID&, const TGUID&, const uint8_t*, int32_t) override {}
    std::vector<std::pair<TGUID, TQZMapNodePtr>> Updates;
};

class MapRendererTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    void SetUp() override {
        REQUIRE_GL_APP();
        ASSERT_TRUE(dx.Open("mapview", kWidth, kHeight));
        m_installs.Add(InstallMapNodeRenderers());
        m_installs.Keep(&MapNodeManager, &SetMapNodeManager);
        SetMapNodeManager(Manager);
        View = CreateMapRenderer(nullptr, dx.get(), TQZFloatRect::Create(0, 0, kWidth, kHeight), nullptr);
        View->SetDebugOutput([](const std::string&) {});
        View->CursorSource = [this] { return Cursor; };
        View->HoverPicker = [this](QPoint) { return Hover; };
    }
    void TearDown() override {
        Hover = nullptr;
        if (View) ReleaseMapRenderer(View);
        m_installs.Undo();
        dx.reset();
    }
    // A root with a site (holding a camera) and a detector.
    void ShowMap() {
        IQZDataPtr root = TestMapNodeRecord("mntRoot", kRootID, "ignored");
        IQZDataPtr site = AddTestMapChild(root, TestMapNodeRecord("mntSite", kSiteID, "Harbour", 10, 20));
        AddTestMapChild(site, TestMapCameraRecord(kCameraNode, "Gate", kSiteGUID, GUID_NULL, 1, 1));
        AddTestMapChild(
            root, TestMapDetectorRecord(kDetectorNode, "Radar", kDetector, "AlarmDetectorRadar", -5, 5));
        Map = CreateMapFromData(TestMapRecord(kMapID, "Harbour map", root), false);
        View->SetMap(Map, nullptr);
    }
    IQZMapNodeRendererPtr RendererOf(const TGUID& id) {
        std::function<TQZMapNodePtr(const TQZMapNodePtr&)> find =
            [&](const TQZMapNodePtr& node) -> TQZMapNodePtr {
            if (!node) return nullptr;
            if (node->GetID() == id) return node;
            for (int i = 0; i < node->GetChildCount(); ++i)
                if (TQZMapNodePtr hit = find(node->GetChild(i))) return hit;
            return nullptr;
        };
        return View->FindNodeRenderer(find(Map->GetRoot()));
    }
    void Press(int button, QPoint p) { View->HandleMouseDown(button, p); }
    void MoveTo(QPoint p) {
        Cursor = p;
        View->HandleMouseMove(p);
    }
    void Release(int button, QPoint p) { View->HandleMouseUp(button, p); }

    TQZTestDevice dx;
    std::shared_ptr<RecordingManager> Manager = std::make_shared<RecordingManager>();
    TQZMapRendererPtr View;
    TQZMapPtr Map;
    QPoint Cursor{160, 120};
    IQZMapNodeRendererPtr Hover;
};

} // namespace MapRendererFixture
