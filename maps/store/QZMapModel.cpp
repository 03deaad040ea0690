/*
 * Makes store items from data trees and gives a model its renderer for one device.
 * CreateMapStoreItem picks the item class by "Type"; a TQZMapModel shares the tree it was given,
 * and the renderer loads a CDXUTMesh from that tree in its constructor, then passes picking, box
 * and drawing calls on to it.
 */
#include "maps/store/QZMapModel.h"

#include "foundation/QZDataRead.h"
#include "foundation/QZDebugLog.h"
#include "maps/store/QZMapImage.h"

using namespace qzgl;

namespace {

class TQZMapModelRenderer final : public TQZMapStoreItemRenderer, public IQZMapModelRenderer {
  public:
    TQZMapModelRenderer(const IQZMapModelPtr& model, TQZDirectX* directX)
        : TQZMapStoreItemRenderer(model, directX), Model(model) {
        const IQZDataPtr data = model ? model->GetData() : nullptr;
        TGUID id{};
        std::string displayName;
        TQZMapMeshType category = mstNone;
        if (data) {
            // Has its own try, so an unreadable head field is logged and the mesh is still loaded;
            // the fields read before it keep their values.
            try {
                id = data->GetGUID("ID", GUID_NULL);
                category = TQZMapMeshType(data->GetEnumSafe("Category", TypeInfo_TQZMapMeshType, mstNone));
                displayName = data->GetString("DisplayName", "");
            } catch (const std::exception& e) {
                DebugPrintFmt("Error in %s: %s", {"CreateMapModelRenderer", ExceptionMsg(e)});
            }
        }
        // Made outside the try blocks and even without data, because the methods below use Mesh
        // without a null check.
        Mesh = std::make_unique<CDXUTMesh>(id, displayName, category);
        // A model that cannot be loaded is not reported: its renderer draws nothing and never hits.
        try {
            if (Mesh->Create(FindQZData(data, "ModelData"))) Mesh->BuildProgressiveMesh();
        } catch (const std::exception& e) {
            DebugPrintFmt("Error in %s: %s", {"CreateMapModelRenderer", ExceptionMsg(e)});
        }
    }

    IQZMapModelPtr GetModel() const override { return Model; }
    TQZMapMeshType GetCategory() const override { return Mesh->Category; }
    bool Intersect(const D3DXVECTOR3& rayPosition, const D3DXVECTOR3& rayDirection,
                   D3DXVECTOR3& hit) override {
        return Mesh->Intersect(rayPosition, rayDirection, hit);
    }
    void GetBoundingBox(const D3DXMATRIX& transform, D3DXVECTOR3& min, D3DXVECTOR3& max) override {
        Mesh->GetBoundingBox(transform, min, max);
    }
    HRESULT Render(const D3DXVECTOR3& eye, const D3DXVECTOR3& position, bool drawOpaque, bool drawAlpha,
                   uint32_t colour) override {
        if (!Mesh->HasLevels()) return E_FAIL;
        // Must come before Render, which draws whichever level was chosen last; choosing at each
        // call lets one renderer be drawn at several positions.
        Mesh->SetLOD(eye, position);
        return Mesh->Render(DirectX, drawOpaque, drawAlpha, colour);
    }
    const CDXUTMesh& GetMesh() const override { return *Mesh; }

  private:
    IQZMapModelPtr Model;
    std::unique_ptr<CDXUTMesh> Mesh;
};

} // namespace

TQZMapModel::TQZMapModel(const IQZDataPtr& data) {
    // An empty tree stands in for a null one, as SaveToQZData writes to Data without a check.
    LoadFromQZData(data ? data : CreateQZData());
}

void TQZMapModel::LoadFromQZData(const IQZDataPtr& data) {
    TQZMapStoreItem::LoadFromQZData(data);
    Data = data;
    // Set after the base class has read the head, so the item is a model whatever the tree says.
    ItemType = stModel;
}

void TQZMapModel::SaveToQZData(IQZDataPtr& data) const {
    // Writes into the shared tree itself, so holders of GetData's result see the new time too; the
    // caller's pointer is replaced, not filled.
    Data->SetUTCTime("LastReference", LastReference);
    data = Data;
}

IQZMapModelPtr CreateMapModel(const IQZDataPtr& data) {
    return std::make_shared<TQZMapModel>(data);
}

IQZMapModelRendererPtr CreateMapModelRenderer(const IQZMapModelPtr& model, TQZDirectX* directX) {
    return std::make_shared<TQZMapModelRenderer>(model, directX);
}

IQZMapStoreItemPtr CreateMapStoreItem(const IQZDataPtr& data) {
    if (!data) return nullptr;
    const int32_t index = data->IndexOfName("Type");
    // The type must be stored as text; an entry of another kind counts as missing.
    if (index < 0 || data->GetDataTypeByIndex(index) != dtString) return nullptr;
    const int type = data->GetEnumSafe("Type", TypeInfo_TQZMapStoreType, -1);
    if (type == stImage) return CreateMapImage(data);
    if (type == stModel) return CreateMapModel(data);
    return nullptr;
}
