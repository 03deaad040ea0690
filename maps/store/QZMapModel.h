#pragma once
// A 3D model as a map store item, and its per-device renderer.
//
// The model item keeps the whole tree the server delivered (or the local store kept): the store item head,
// "ID", "Category", "DisplayName" and "ModelData" {"Model" {"Data": the ".x" file}, "Thumbnail" {"Image":
// JPEG}, "Materials" {<texture file name> {"Image": picture file}}}. The renderer turns it into a CDXUTMesh
// for one device: it draws it lit and textured with distance-based detail, picks it with rays and gives its
// transformed bounding box. A tree without a readable mesh gives a renderer that draws nothing, never hits
// and reports the origin's box.
#include <memory>
#include <string>

#include "maps/store/QZMapImageRenderer.h"
#include "maps/store/QZMapMesh.h"
#include "maps/store/QZMapStoreItems.h"

// {E29B3786-868C-43AA-9795-0096D0313C0C}
inline constexpr TGUID IID_IQZMapModel{
    0xE29B3786, 0x868C, 0x43AA, {0x97, 0x95, 0x00, 0x96, 0xD0, 0x31, 0x3C, 0x0C}};

class IQZMapModel : public virtual IQZMapStoreItem {
  public:
    // The model tree (the same tree, not a copy).
    virtual IQZDataPtr GetData() const = 0;
};
using IQZMapModelPtr = std::shared_ptr<IQZMapModel>;

class TQZMapModel : public TQZMapStoreItem, public IQZMapModel {
  public:
    explicit TQZMapModel(const IQZDataPtr& data);
    IQZDataPtr GetData() const override { return Data; }
    // The same tree, its "LastReference" set to the item's; the other keys stay as they came.
    void SaveToQZData(IQZDataPtr& data) const override;
    // The head's fields; Data := the tree itself; the type becomes stModel.
    void LoadFromQZData(const IQZDataPtr& data) override;

  private:
    IQZDataPtr Data;
};

// {5FF9EE7B-9F8A-40F6-8E9E-4499BBE0AD25}
inline constexpr TGUID IID_IQZMapModelRenderer{
    0x5FF9EE7B, 0x9F8A, 0x40F6, {0x8E, 0x9E, 0x44, 0x99, 0xBB, 0xE0, 0xAD, 0x25}};

class IQZMapModelRenderer : public virtual IQZMapStoreItemRenderer {
  public:
    virtual IQZMapModelPtr GetModel() const = 0;
    virtual TQZMapMeshType GetCategory() const = 0;
    // True only when a face is hit (Hit then lies on it); a ray crossing the box alone leaves Hit at the box
    // entry and answers false.
    virtual bool Intersect(const D3DXVECTOR3& rayPosition, const D3DXVECTOR3& rayDirection,
                           D3DXVECTOR3& hit) = 0;
    virtual void GetBoundingBox(const D3DXMATRIX& transform, D3DXVECTOR3& min, D3DXVECTOR3& max) = 0;
    // Chooses the detail for the eye's distance from position, then draws with the device's transforms (see
    // CDXUTMesh::Render). E_FAIL when there is nothing to draw.
    virtual HRESULT Render(const D3DXVECTOR3& eye, const D3DXVECTOR3& position, bool drawOpaque,
                           bool drawAlpha, uint32_t colour) = 0;
    // The mesh (the frustum's box test reads its box); never null.
    virtual const CDXUTMesh& GetMesh() const = 0;
};
using IQZMapModelRendererPtr = std::shared_ptr<IQZMapModelRenderer>;

IQZMapModelPtr CreateMapModel(const IQZDataPtr& data);
// Loads the mesh now (no GL calls: it may run on a worker thread); textures are made at the first draw.
IQZMapModelRendererPtr CreateMapModelRenderer(const IQZMapModelPtr& model, TQZDirectX* directX);

// A store item from its full or short form by "Type": a map image for stImage, a model for stModel; none for
// a missing or other type.
IQZMapStoreItemPtr CreateMapStoreItem(const IQZDataPtr& data);
