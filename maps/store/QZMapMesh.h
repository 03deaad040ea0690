#pragma once
// The drawable mesh of a 3D map model ("ModelData" of a model item): the ".x" file read into one triangle
// list (sorted by material), its materials (ambient = diffuse) and textures, its model-space bounding box and
// up to eight precomputed levels of detail made by vertex clustering, from the full mesh down to the coarsest
// clustering that still keeps a triangle. The level drawn follows the eye's distance: the full vertex count
// closer than 15 units, the minimum from 150 on, linear in between; the level nearest that count is drawn.
//
// Loading (Create, BuildProgressiveMesh) makes no GL calls, so it may run on the item store's loader thread:
// textures are decoded there and made on the device at the first draw, on the UI thread, as all drawing is.
#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZGuid.h"
#include "maps/store/QZMapStoreItems.h"
#include "maps/store/QZXFile.h"
#include "platform/gl/QZGLMath.h"

class TQZDirectX;

// Distances of the level-of-detail rule.
constexpr double kMeshFullDetailDistance = 15, kMeshMinimumDetailDistance = 150;
constexpr size_t kMeshMaxLevels = 8;

// The vertex count the rule asks for at a distance: max below 15, max - range from 150 on, else
// max - round(((d - 15) / 135) * range) (halves to even). A distance that is not a number gives the minimum.
uint32_t MeshLODVertexCount(double distance, uint32_t maxVertices, uint32_t vertexRange);
// The index of the level whose vertex count lies nearest to count (the first of equal distances); 0 for none.
size_t NearestMeshLevel(const std::vector<uint32_t>& levelVertexCounts, uint32_t count);

// The ray against an axis-aligned box by slabs (the map render utilities' test, which lie above the store):
// entry and exit points on success; the entry lies behind the origin when the origin is inside the box.
bool MeshRayBoxIntersect(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                         const D3DXVECTOR3& boxMax, D3DXVECTOR3& entry, D3DXVECTOR3& exit);

// The triangles of one material in a level: Start and Count in triangles; MinIndex and VertexCount the
// range of vertices they use.
struct TQZMeshSubset {
    uint32_t Start = 0, Count = 0, MinIndex = 0, VertexCount = 0;
};

struct TQZMeshLevel {
    std::vector<TQZMeshVertex> Vertices;
    std::vector<uint32_t> Indices;
    std::vector<TQZMeshSubset> Subsets; // one per material
    uint32_t VertexCount() const { return uint32_t(Vertices.size()); }
};

class CDXUTMesh {
  public:
    CDXUTMesh(const TGUID& id, const std::string& displayName, TQZMapMeshType category);
    // Releases the textures (on the UI thread when made).
    ~CDXUTMesh();
    CDXUTMesh(const CDXUTMesh&) = delete;
    CDXUTMesh& operator=(const CDXUTMesh&) = delete;

    // Loads "Model"."Data", "Thumbnail"."Image" and the textures "Materials" holds (matched by bare file
    // name, case-sensitive). False when there is no readable mesh; an unreadable texture leaves its material
    // plain.
    bool Create(const IQZDataPtr& modelData);
    // The levels of detail from the loaded mesh; false without one.
    bool BuildProgressiveMesh();
    // Chooses the level for the eye's distance from position.
    void SetLOD(const D3DXVECTOR3& eye, const D3DXVECTOR3& position);
    // Draws the chosen level with the device's current transforms: materials with diffuse alpha >= 1 when
    // drawOpaque, those with alpha != 1 when drawAlpha; colour (0xAARRGGBB) replaces each diffuse colour
    // unless it is 0. E_FAIL without levels; else the first failed draw's result.
    HRESULT Render(TQZDirectX* directX, bool drawOpaque, bool drawAlpha, uint32_t colour);
    // The ray against the box, then against the full mesh's triangles (either side): true only when a face is
    // hit, with hit at the nearest one; a ray that crosses the box only leaves hit at the box's entry point.
    bool Intersect(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3& hit) const;
    // The box's eight corners under transform; their component-wise minimum and maximum.
    void GetBoundingBox(const D3DXMATRIX& transform, D3DXVECTOR3& min, D3DXVECTOR3& max) const;
    void Destroy();

    bool HasMesh() const { return !Mesh.Indices.empty(); }
    bool HasLevels() const { return !Levels.empty(); }
    size_t LevelCount() const { return Levels.size(); }
    const TQZMeshLevel& Level(size_t i) const { return Levels[i]; }
    size_t CurrentLevel() const { return Current; }
    uint32_t MaxVertexCount() const { return Levels.empty() ? 0 : Levels.front().VertexCount(); }
    uint32_t MinVertexCount() const { return Levels.empty() ? 0 : Levels.back().VertexCount(); }
    // Textures made so far (tests); -1 for a material without one.
    const std::vector<int>& TextureIds() const { return Textures; }
    bool HasTextureImage(size_t material) const {
        return material < TextureImages.size() && !TextureImages[material].isNull();
    }

    TGUID ID;
    std::string DisplayName;
    TQZMapMeshType Category;
    TJPEGImagePtr Thumbnail;
    TQZXMesh Mesh; // the full mesh, triangles sorted by material
    uint32_t MaterialCount = 0;
    std::vector<D3DMATERIAL9> Materials;
    uint32_t VertexRange = 0;
    D3DXVECTOR3 BoxMin{0, 0, 0}, BoxMax{0, 0, 0};

  private:
    void MakeTextures(TQZDirectX* directX);
    void ReleaseTextures();

    std::vector<TQZMeshLevel> Levels;
    std::vector<uint32_t> LevelCounts;
    size_t Current = 0;
    std::vector<QImage> TextureImages; // decoded at loading, one per material (null: none)
    std::vector<int> Textures;         // made at the first draw
    TQZDirectX* TextureDevice = nullptr;
};
