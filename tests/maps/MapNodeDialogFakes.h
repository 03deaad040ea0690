#pragma once
// Test doubles of the node dialogs' tests: a map, the client map manager recording "UpdateNode" by node name,
// a map view without drawing, an item store of picture renderers by ID, and a fixture with a building "Tower"
// of the levels "L0" and "L1" (numbered 0 and 1) and its renderers; GivePicture stores a picture for a level.
// The fixture and its tests record what they install (node kinds, renderers, dialogs) in m_installs, put
// back when the fixture ends.
#include <QImage>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "maps/nodes/QZMapNodeFloor.h"
#include "maps/store/QZMapImage.h"
#include "maps/store/QZMapImageRenderer.h"
#include "tests/maps/NullRendererHost.h"
#include "tests/maps/NullMap.h"
#include "tests/support/QZTestInstalls.h"

namespace {

const TGUID kMapID = NameToGUID("{7B7B0002-0000-4000-8000-0000000000D1}");

class FakeMap : public TNullMap {
  public:
    FakeMap() : TNullMap(kMapID) {}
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

class FakeView : public TNullRendererHost, public IQZMapBuildingView {
  public:
    uint8_t GetViewMode() override { return 0; }
    void ChangeView() override {}
    void SetMenuItemDisabled(const std::string&, bool) override {}
    void SetCamera(const D3DXVECTOR3&, const D3DXVECTOR3&) override {}
    D3DXVECTOR3 GetLookAt() override { return {0, 0, 0}; }
    void RotateCamera(const D3DXVECTOR3&) override {}
    void UpdateHover(bool) override {}
};

// A picture renderer without a device: the frame only asks it for its picture.
class FakeImageRenderer : public IQZMapImageRenderer {
  public:
    explicit FakeImageRenderer(IQZMapImagePtr image) : m_image(std::move(image)) {}
    TQZDirectX* GetDirectX() const override { return nullptr; }
    IQZMapStoreItemPtr GetItem() const override { return m_image; }
    IQZMapImagePtr GetImage() const override { return m_image; }
    void GetBounds(TQZFloatRect& rect, bool& valid) const override {
        rect = {};
        valid = false;
    }
    int GetTileTexture(int32_t, int32_t) override { return -1; }
    void ReleaseTextures() override { ++Released; }
    HRESULT Render(const D3DXVECTOR3&, double, bool, double, const D3DXVECTOR3*, const std::string&,
                   const IQZMapQuadFrustumPtr&, uint32_t) override {
        return 0;
    }
    HRESULT RenderScaled(const D3DXVECTOR3&, const D3DXVECTOR2&, bool, double, const D3DXVECTOR3*,
                         const std::string&, const IQZMapQuadFrustumPtr&, uint32_t) override {
        return 0;
    }
    int Released = 0;

  private:
    IQZMapImagePtr m_image;
};

// The item store of the node renderers: picture renderers by item ID.
class FakeItemStore : public IQZMapItemRendererManager {
  public:
    IQZMapStoreItemRendererPtr GetItemRenderer(const TGUID& mapID, const TGUID& itemID, bool, TQZMapStoreType,
                                               TQZDirectX*) override {
        EXPECT_EQ(mapID, kMapID);
        const auto found = Items.find(GUIDToName(itemID));
        return found == Items.end() ? nullptr : found->second;
    }
    int32_t AcquireItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 1; }
    int32_t ReleaseItem(const TGUID&, const TGUID&, TQZDirectX*) override { return 0; }
    void UnloadItem(const TGUID&, const TGUID&) override {}
    std::map<std::string, std::shared_ptr<FakeImageRenderer>> Items;
};

class NodeDialogTest : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    NodeDialogTest() {
        m_installs.Add(InstallMapNodeFloor());
        m_installs.Keep(&MapNodeManager, &SetMapNodeManager);
        SetMapNodeManager(Manager);
        m_installs.Keep(&MapItemRendererManager, &SetMapItemRendererManager);
        SetMapItemRendererManager(Store);
        View->Map = Map;
        Building = CreateMapNodeBuilding(Map, {0, 0, 0}, GUID_NULL, "Tower");
        for (int i = 0; i < 2; ++i) {
            TQZMapNodeFloorPtr floor = CreateMapNodeFloor(Map, {0, 0, 0}, "L" + std::to_string(i));
            floor->SetFloorNum(i);
            Building->AddChild(floor, false);
        }
        Renderer = Building->CreateRenderers(View);
    }
    ~NodeDialogTest() override { m_installs.Undo(); }
    IQZMapNodeRendererPtr Level(int i) { return Renderer->GetChildRenderer(i); }
    // A 200 x 100 picture of the item store given to the node as its only picture; its ID.
    TGUID GivePicture(const TQZMapNodePtr& node, const TQZMapImageInfo& info,
                      const std::string& name = "plan.jpg") {
        QImage picture(200, 100, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        const QString file = PictureDir.filePath(QString::fromStdString(name));
        EXPECT_TRUE(picture.save(file, "JPG"));
        const TGUID id = CreateNewGUID();
        Store->Items[GUIDToName(id)] =
            std::make_shared<FakeImageRenderer>(CreateMapImage(file.toStdString(), info));
        TQZMapImageDataArray images;
        for (const TGUID& existing : node->GetImageIDs()) {
            TQZMapImageInfo calibration;
            if (existing != GUID_NULL && node->GetImageCalibration(existing, calibration))
                images.push_back(CreateMapImageData(existing, calibration));
        }
        images.push_back(CreateMapImageData(id, info));
        node->SetImages(images);
        return id;
    }

    std::shared_ptr<FakeMap> Map = std::make_shared<FakeMap>();
    std::shared_ptr<FakeManager> Manager = std::make_shared<FakeManager>();
    std::shared_ptr<FakeView> View = std::make_shared<FakeView>();
    std::shared_ptr<FakeItemStore> Store = std::make_shared<FakeItemStore>();
    QTemporaryDir PictureDir;
    TQZMapNodeBuildingPtr Building;
    IQZMapNodeRendererPtr Renderer;
};

} // namespace
