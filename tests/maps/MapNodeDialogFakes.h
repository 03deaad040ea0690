#pragma once
// Test doubles of the node dialogs' tests: a map, the client map manager recording "UpdateNode" by node name,
// a map view without drawing, and a fixture with a building "Tower" of the levels "L0" and "L1" (numbered 0
// and 1) and its renderers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "maps/nodes/QZMapNodeFloor.h"

namespace {

const TGUID kMapID = NameToGUID("{7B7B0002-0000-4000-8000-0000000000D1}");

class FakeMap : public IQZMap, public IQZMapNodeHost {
  public:
    TGUID GetID() override { return kMapID; }
    IQZMapNodePtr GetRootNode() override { return nullptr; }
    TGUID GetMapID() override { return kMapID; }
    void NodeChanged(const TQZMapNodePtr&, const TQZMapNodePtr&, TQZMapNodeChange) override {}
    IQZDataPtr SendSessionRequest(std::string_view, const IQZDataPtr&) override { return CreateQZData(); }
};

// The client map manager's side: the names of the nodes sent with "UpdateNode".
class FakeManager : public IQZMapNodeManager {
  public:
    bool UpdateNode(const TGUID& mapID, const TQZMapNodePtr& node) override {
        EXPECT_EQ(mapID, kMapID);
        Updated.push_back(node->GetDisplayName());
        return Accept;
    }
    IQZMapStoreItemPtr FindLocalItem(const TGUID&, const TGUID&) override { return nullptr; }
    std::vector<std::string> Updated;
    bool Accept = true;
};

class FakeView : public IQZMapNodeRendererHost, public IQZMapBuildingView {
  public:
    int GetTexture(uint8_t) override { return -1; }
    void RestoreVertexFormat() override {}
    void BeginFastMode(std::source_location) override {}
    void EndFastMode(std::source_location) override {}
    D3DXVECTOR2 GetCaptionSize(double scale) override { return {float(500 * scale), float(100 * scale)}; }
    bool PickModel(const TGUID&, QPoint, D3DXVECTOR3&, const D3DXMATRIX&) override { return false; }
    bool GetModelBounds(const TGUID&, D3DXVECTOR3&, D3DXVECTOR3&) override { return false; }
    void AddMesh(const TGUID&, const D3DXMATRIX&, float, bool) override {}
    void AddMeshWithCaption(const TGUID&, const D3DXMATRIX&, float, const TQZMapCaptionData&, bool) override {}
    TQZDirectX* GetDirectX() override { return nullptr; }
    bool HasOption(uint8_t) override { return false; }
    void SetNodeAction(uint8_t) override {}
    D3DXVECTOR3 GetEyePosition() override { return {0, 100, 0}; }
    IQZMapQuadFrustumPtr GetFrustum() override { return CreateVisibleMapQuadFrustum(); }
    TQZViewport GetViewport() override { return {0, 0, 320, 240, 0, 1}; }
    QPoint GetCursorClientPos() override { return {160, 120}; }
    void GetRay(int, int, D3DXVECTOR3& origin, D3DXVECTOR3& direction, const D3DXMATRIX&) override {
        origin = {0, 100, 0};
        direction = {0, -1, 0};
    }
    IQZMapPtr GetMap() override { return Map; }
    uint8_t GetViewMode() override { return 0; }
    void ChangeView() override {}
    void SetMenuItemDisabled(const std::string&, bool) override {}
    void SetCamera(const D3DXVECTOR3&, const D3DXVECTOR3&) override {}
    D3DXVECTOR3 GetLookAt() override { return {0, 0, 0}; }
    void RotateCamera(const D3DXVECTOR3&) override {}
    void UpdateHover(bool) override {}
    IQZMapPtr Map;
};

class NodeDialogTest : public ::testing::Test {
  protected:
    NodeDialogTest() {
        InstallMapNodeFloor();
        SetMapNodeManager(Manager);
        View->Map = Map;
        Building = CreateMapNodeBuilding(Map, {0, 0, 0}, GUID_NULL, "Tower");
        for (int i = 0; i < 2; ++i) {
            TQZMapNodeFloorPtr floor = CreateMapNodeFloor(Map, {0, 0, 0}, "L" + std::to_string(i));
            floor->SetFloorNum(i);
            Building->AddChild(floor, false);
        }
        Renderer = Building->CreateRenderers(View);
    }
    ~NodeDialogTest() override {
        SetModifyMapLevelProc(nullptr);
        SetMapNodeManager(nullptr);
        SetMapNodeReader(mntFloor, nullptr);
        SetMapNodeReader(mntBuilding, nullptr);
    }
    IQZMapNodeRendererPtr Level(int i) { return Renderer->GetChildRenderer(i); }

    std::shared_ptr<FakeMap> Map = std::make_shared<FakeMap>();
    std::shared_ptr<FakeManager> Manager = std::make_shared<FakeManager>();
    std::shared_ptr<FakeView> View = std::make_shared<FakeView>();
    TQZMapNodeBuildingPtr Building;
    IQZMapNodeRendererPtr Renderer;
};

} // namespace
