// Map models as the server delivers them: a ".x" file (an input starting "xof ") read alone and inside a
// model tree, or a model tree as it is; the renderer is made without a device (no GL), picked with rays and
// boxed, and every index the reader hands out must lie inside what it read.
#include <cstring>

#include "maps/store/QZMapModel.h"
#include "maps/store/QZXFile.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/FuzzUtil.h"

using namespace qzfuzz;

namespace {

void UseTree(const IQZDataPtr& tree) {
    Survives([&] {
        const IQZMapModelRendererPtr renderer = CreateMapModelRenderer(CreateMapModel(tree), nullptr);
        D3DXVECTOR3 hit, min, max;
        renderer->Intersect({0.25f, 0.25f, -10}, {0, 0, 1}, hit);
        renderer->Intersect({0, 100, 0}, {0.01f, -1, 0.02f}, hit);
        D3DXMATRIX identity;
        renderer->GetBoundingBox(*D3DXMatrixIdentity(&identity), min, max);
        const CDXUTMesh& mesh = renderer->GetMesh();
        for (size_t i = 0; i < mesh.LevelCount(); ++i) {
            const TQZMeshLevel& level = mesh.Level(i);
            for (uint32_t index : level.Indices)
                if (index >= level.Vertices.size()) Finding();
            for (const TQZMeshSubset& subset : level.Subsets)
                if (subset.Count > 0 &&
                    uint64_t(subset.MinIndex) + subset.VertexCount > level.Vertices.size())
                    Finding();
        }
    });
}

} // namespace

void FuzzMapModel(const uint8_t* data, size_t size) {
    if (size >= 4 && std::memcmp(data, "xof ", 4) == 0) {
        TQZXMesh mesh;
        std::string error;
        if (LoadXFileFromMemory(data, size, mesh, error)) {
            for (uint32_t index : mesh.Indices)
                if (index >= mesh.Vertices.size()) Finding();
            for (uint32_t attribute : mesh.Attributes)
                if (attribute >= mesh.Materials.size()) Finding();
            if (mesh.Attributes.size() * 3 != mesh.Indices.size()) Finding();
        }
        IQZDataPtr tree = CreateQZData();
        tree->SetString("Type", "stModel");
        tree->SetNewQZData("ModelData")
            ->SetNewQZData("Model")
            ->SetRawDataFromBuffer("Data", data, int32_t(size));
        UseTree(tree);
        return;
    }
    if (const IQZDataPtr tree = TreeOf(data, size)) UseTree(tree);
}
