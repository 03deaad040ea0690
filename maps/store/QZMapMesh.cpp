/*
 * Turns a model's stored data into geometry that can be drawn and picked. Create parses the mesh,
 * groups its triangles by material, measures the box and decodes the texture pictures;
 * BuildProgressiveMesh, which needs Create's result, welds and clusters that mesh into Levels. For
 * a draw, SetLOD stores the chosen index in Current, then Render makes the device's textures if
 * needed and draws that level material by material. Intersect reads the full Mesh, so picking does
 * not change with the level. Index i means the same material in Materials, TextureImages, Textures
 * and a level's Subsets.
 */
#include "maps/store/QZMapMesh.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "foundation/QZDebugLog.h"
#include "foundation/qt/QZQueuedCall.h"
#include "video/QZDirectX.h"
#include "video/QZDirectXResourceMgr.h"

using namespace qzgl;

namespace {

constexpr float kParallelEpsilon = 0.00001f;
// Just under the largest float: the open end of a ray's interval and the starting value of an
// empty box.
constexpr float kFarAway = 3.4e38f;
// Textures larger than this are scaled down before they are made.
constexpr int kMaxTextureSide = 2048;

// Runs on the UI thread and waits there (the queued calls order the call's writes before the caller's reads).
void RunMeshOnUIThread(const std::function<void()>& call) {
    QZQueuedCall::Send(QCoreApplication::instance(), call);
}

// Narrows the interval [tNear, tFar] to the part of the ray between one axis's two planes; false
// once nothing is left. With min 0, max 10, origin -4 and dir 2 the planes are met at t = 2 and t
// = 7. A ray parallel to the planes leaves the interval alone and passes only if its origin lies
// between them, which also avoids a division by almost zero.
bool Slab(float& tNear, float& tFar, float max, float min, float dir, float origin) {
    if (std::fabs(dir) < kParallelEpsilon) return min <= origin && origin <= max;
    float t1 = (min - origin) / dir, t2 = (max - origin) / dir;
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > tFar || t2 < tNear) return false;
    tNear = std::max(tNear, t1);
    tFar = std::min(tFar, t2);
    return true;
}

D3DXVECTOR3 PositionOf(const TQZMeshVertex& v) {
    return {v.x, v.y, v.z};
}

// The bare file name of a texture path: after the last backslash or slash.
std::string BareFileName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The raw item named exactly (letter case counts); none when absent or of another kind.
IQZMemPtr ExactRawItem(const IQZDataPtr& data, std::string_view name) {
    // Null in gives null out, so a lookup in a subtree that may be absent can be nested without a
    // check between.
    if (!data) return nullptr;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        if (data->GetName(i) == name && data->GetDataTypeByIndex(i) == dtRawData)
            return data->GetRawDataByIndex(i);
    return nullptr;
}

// The subtree counterpart of ExactRawItem: an entry with the right name but another type is passed
// over and the scan goes on.
IQZDataPtr ExactTree(const IQZDataPtr& data, std::string_view name) {
    if (!data) return nullptr;
    for (int32_t i = 0; i < data->GetCount(); ++i)
        if (data->GetName(i) == name && data->GetDataTypeByIndex(i) == dtQZData)
            return data->GetQZDataByIndex(i);
    return nullptr;
}

// A level from a triangle list already sorted by attribute: vertices in order of first use, one subset per
// material.
TQZMeshLevel MakeLevel(const std::vector<TQZMeshVertex>& vertices, const std::vector<uint32_t>& indices,
                       const std::vector<uint32_t>& attributes, uint32_t materialCount) {
    TQZMeshLevel level;
    level.Subsets.resize(materialCount);
    // Maps old vertex numbers to new ones, UINT32_MAX meaning not used yet. Triangles (5,2,7) and
    // (7,2,9) give the vertices 5,2,7,9 and the indices 0,1,2,2,1,3; vertices that no triangle
    // uses are left out.
    std::vector<uint32_t> remap(vertices.size(), UINT32_MAX);
    level.Indices.reserve(indices.size());
    for (size_t t = 0; t < attributes.size(); ++t) {
        TQZMeshSubset& subset = level.Subsets[attributes[t]];
        // One Start and Count can describe a material only because its triangles are adjacent.
        // Attributes 0,0,2 give subset 0 Start 0 Count 2, leave subset 1 empty, and give subset 2
        // Start 2 Count 1.
        if (subset.Count == 0) subset.Start = uint32_t(t);
        ++subset.Count;
        for (size_t k = 0; k < 3; ++k) {
            uint32_t& to = remap[indices[t * 3 + k]];
            if (to == UINT32_MAX) {
                to = uint32_t(level.Vertices.size());
                level.Vertices.push_back(vertices[indices[t * 3 + k]]);
            }
            level.Indices.push_back(to);
        }
    }
    for (TQZMeshSubset& subset : level.Subsets) {
        if (subset.Count == 0) continue;
        // The span from the lowest to the highest index used; spans of two subsets may overlap
        // where they share vertices.
        uint32_t lo = UINT32_MAX, hi = 0;
        for (uint32_t i = subset.Start * 3; i < (subset.Start + subset.Count) * 3; ++i)
            lo = std::min(lo, level.Indices[i]), hi = std::max(hi, level.Indices[i]);
        subset.MinIndex = lo;
        subset.VertexCount = hi - lo + 1;
    }
    return level;
}

} // namespace

uint32_t MeshLODVertexCount(double distance, uint32_t maxVertices, uint32_t vertexRange) {
    if (distance < kMeshFullDetailDistance) return maxVertices;
    // Written as a negation so that NaN, for which both comparisons are false, ends here and does
    // not reach the conversion to an integer below.
    if (!(distance < kMeshMinimumDetailDistance)) return maxVertices - vertexRange;
    // With maxVertices 1000 and vertexRange 800, distance 42 gives 27 / 135 * 800 = 160, so 840
    // vertices are asked for.
    const double step = std::nearbyint((distance - kMeshFullDetailDistance) /
                                       (kMeshMinimumDetailDistance - kMeshFullDetailDistance) * vertexRange);
    return maxVertices - uint32_t(std::clamp(step, 0.0, double(vertexRange)));
}

size_t NearestMeshLevel(const std::vector<uint32_t>& levelVertexCounts, uint32_t count) {
    size_t best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (size_t i = 0; i < levelVertexCounts.size(); ++i) {
        // Subtracts the smaller from the larger, since an unsigned difference the other way would
        // wrap to a huge distance.
        const uint64_t d =
            levelVertexCounts[i] > count ? levelVertexCounts[i] - count : count - levelVertexCounts[i];
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

bool MeshRayBoxIntersect(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                         const D3DXVECTOR3& boxMax, D3DXVECTOR3& entry, D3DXVECTOR3& exit) {
    // Starts from the whole line, not just the half in front of the origin, so a box behind the
    // origin counts as crossed too; Intersect later drops faces at negative distances.
    float tNear = -kFarAway, tFar = kFarAway;
    if (!Slab(tNear, tFar, boxMax.x, boxMin.x, direction.x, origin.x)) return false;
    if (!Slab(tNear, tFar, boxMax.y, boxMin.y, direction.y, origin.y)) return false;
    if (!Slab(tNear, tFar, boxMax.z, boxMin.z, direction.z, origin.z)) return false;
    entry = origin + direction * tNear;
    exit = origin + direction * tFar;
    return true;
}

CDXUTMesh::CDXUTMesh(const TGUID& id, const std::string& displayName, TQZMapMeshType category)
    : ID(id), DisplayName(displayName), Category(category) {}

CDXUTMesh::~CDXUTMesh() {
    // An exception leaving a destructor would end the program, so it is logged here instead.
    try {
        Destroy();
    } catch (const std::exception& e) {
        DebugPrintFmt("Error in %s: %s", {"CDXUTMesh.Destroy", ExceptionMsg(e)});
    }
}

void CDXUTMesh::Destroy() {
    // Current, VertexRange and the box keep their old values after Destroy; SetLOD and Render test
    // Levels, and Intersect tests Mesh, before using them.
    ReleaseTextures();
    Thumbnail.reset();
    Levels.clear();
    LevelCounts.clear();
    Mesh = TQZXMesh{};
    Materials.clear();
    TextureImages.clear();
    MaterialCount = 0;
}

bool CDXUTMesh::Create(const IQZDataPtr& modelData) {
    const IQZMemPtr bytes = ExactRawItem(ExactTree(modelData, "Model"), "Data");
    if (!bytes || bytes->GetSize() <= 0) return false;
    std::string error;
    // Read into a local first: every path that returns false leaves the members as they were.
    TQZXMesh loaded;
    if (!LoadXFileFromMemory(static_cast<const uint8_t*>(bytes->GetMemory()), size_t(bytes->GetSize()),
                             loaded, error)) {
        DebugPrintFmt("Model %s cannot be read: %s", {GUIDToName(ID), error});
        return false;
    }

    // Triangles sorted by material (stable, so each material keeps the file's order).
    const uint32_t triangles = loaded.TriangleCount();
    std::vector<uint32_t> order(triangles);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return loaded.Attributes[a] < loaded.Attributes[b]; });
    Mesh.Vertices = std::move(loaded.Vertices);
    Mesh.Materials = std::move(loaded.Materials);
    Mesh.Indices.resize(size_t(triangles) * 3);
    Mesh.Attributes.resize(triangles);
    // order[t] is the file position of the triangle that moves to place t. Attributes 1,0,1,0 give
    // the order 1,3,0,2 and become 0,0,1,1. Indices and attributes must move together; the
    // vertices stay where they are.
    for (uint32_t t = 0; t < triangles; ++t) {
        for (uint32_t k = 0; k < 3; ++k)
            Mesh.Indices[size_t(t) * 3 + k] = loaded.Indices[size_t(order[t]) * 3 + k];
        Mesh.Attributes[t] = loaded.Attributes[order[t]];
    }

    // Starts inside out, so the first vertex sets both corners. Vertices that no triangle uses
    // count as well.
    BoxMin = {kFarAway, kFarAway, kFarAway};
    BoxMax = {-kFarAway, -kFarAway, -kFarAway};
    for (const TQZMeshVertex& v : Mesh.Vertices) {
        BoxMin = {std::min(BoxMin.x, v.x), std::min(BoxMin.y, v.y), std::min(BoxMin.z, v.z)};
        BoxMax = {std::max(BoxMax.x, v.x), std::max(BoxMax.y, v.y), std::max(BoxMax.z, v.z)};
    }

    if (const IQZMemPtr thumbnail = ExactRawItem(ExactTree(modelData, "Thumbnail"), "Image")) {
        // The thumbnail is optional: a failure is logged and the mesh still loads. The member is
        // set only after the picture has been read.
        try {
            auto picture = std::make_shared<TJPEGImage>();
            picture->LoadFromBytes(static_cast<const uint8_t*>(thumbnail->GetMemory()),
                                   size_t(thumbnail->GetSize()));
            Thumbnail = std::move(picture);
        } catch (const std::exception& e) {
            DebugPrintFmt("Error in %s: %s", {"CDXUTMesh.Create", ExceptionMsg(e)});
        }
    }

    MaterialCount = uint32_t(Mesh.Materials.size());
    Materials.resize(MaterialCount);
    // Null images and -1 ids are the "no texture" state, so each continue below simply leaves its
    // material in it.
    TextureImages.assign(MaterialCount, QImage());
    Textures.assign(MaterialCount, -1);
    const IQZDataPtr textures = ExactTree(modelData, "Materials");
    for (uint32_t i = 0; i < MaterialCount; ++i) {
        Materials[i] = Mesh.Materials[i].Material;
        Materials[i].Ambient = Materials[i].Diffuse;
        const std::string& path = Mesh.Materials[i].TextureFileName;
        if (path.empty()) continue;
        const IQZMemPtr image = ExactRawItem(ExactTree(textures, BareFileName(path)), "Image");
        if (!image) continue;
        QImage decoded =
            QImage::fromData(static_cast<const uchar*>(image->GetMemory()), int(image->GetSize()));
        if (decoded.isNull()) {
            DebugPrintFmt("Model texture %s cannot be read", {BareFileName(path)});
            continue;
        }
        // The side limit keeps the proportions: 4096 x 1024 becomes 2048 x 512.
        if (decoded.width() > kMaxTextureSide || decoded.height() > kMaxTextureSide)
            decoded = decoded.scaled(kMaxTextureSide, kMaxTextureSide, Qt::KeepAspectRatio,
                                     Qt::SmoothTransformation);
        // The same 32-bit pixel layout as the D3DFMT_A8R8G8B8 textures of MakeTextures, which
        // writes the rows without converting them.
        TextureImages[i] = decoded.convertToFormat(QImage::Format_ARGB32);
    }
    return true;
}

bool CDXUTMesh::BuildProgressiveMesh() {
    // Cleared before any test, so a false return leaves no levels and Render answers E_FAIL.
    // Current goes back to 0 because an old index could lie past the end of the new list.
    Levels.clear();
    LevelCounts.clear();
    VertexRange = 0;
    Current = 0;
    if (!HasMesh()) return false;

    // Welding with no tolerance: vertices equal in every component become one.
    struct THash {
        size_t operator()(const std::array<uint32_t, 8>& key) const {
            size_t h = 0;
            for (uint32_t k : key)
                h = h * 1000003u ^ k;
            return h;
        }
    };
    std::unordered_map<std::array<uint32_t, 8>, uint32_t, THash> welded;
    std::vector<TQZMeshVertex> vertices;
    std::vector<uint32_t> weldMap(Mesh.Vertices.size());
    for (size_t i = 0; i < Mesh.Vertices.size(); ++i) {
        std::array<uint32_t, 8> key;
        // The key is the vertex's raw bits, so TQZMeshVertex must be exactly 32 bytes: a smaller
        // one would leave key words unset, a larger one would overrun the array. Comparing bits
        // keeps 0.0 and -0.0 apart.
        std::memcpy(key.data(), &Mesh.Vertices[i], sizeof(TQZMeshVertex));
        // Offers the next free number; if the key is already there, nothing is inserted and
        // it->second is the earlier vertex's number. Vertices A,B,A give the list A,B and the
        // weldMap 0,1,0.
        const auto [it, added] = welded.emplace(key, uint32_t(vertices.size()));
        if (added) vertices.push_back(Mesh.Vertices[i]);
        weldMap[i] = it->second;
    }
    std::vector<uint32_t> indices, attributes;
    for (size_t t = 0; t < Mesh.Attributes.size(); ++t) {
        const uint32_t a = weldMap[Mesh.Indices[t * 3]], b = weldMap[Mesh.Indices[t * 3 + 1]],
                       c = weldMap[Mesh.Indices[t * 3 + 2]];
        if (a == b || b == c || a == c) continue; // degenerate
        indices.insert(indices.end(), {a, b, c});
        // Added in step with the triangles and in their order, which keeps the list sorted by
        // material as MakeLevel needs.
        attributes.push_back(Mesh.Attributes[t]);
    }
    if (indices.empty()) return false;
    // Level 0 is the welded mesh with no clustering; MaxVertexCount reads its size.
    Levels.push_back(MakeLevel(vertices, indices, attributes, MaterialCount));

    // Coarser levels: the vertices falling into one cell of a grid over the box collapse into the first of
    // them; triangles that lose an edge go.
    const D3DXVECTOR3 extent = BoxMax - BoxMin;
    // The grid goes from 64 cells a side down to 1, halving each time. Each pass starts from the
    // welded vertices, not from the previous level. With 1 cell all vertices merge, no triangle is
    // left and the loop ends at the break.
    for (int cells = 64; cells >= 1 && Levels.size() < kMeshMaxLevels; cells /= 2) {
        auto cellOf = [&](float value, float low, float size) {
            // A box that is flat along this axis has one cell there, which avoids dividing by
            // zero.
            if (size <= 0) return 0u;
            // With low 0, size 10 and 8 cells, 5 falls in cell 4, while 10 on the upper face would
            // give 8 and is held to 7.
            return std::min(uint32_t(cells - 1),
                            uint32_t(std::max(0.0f, (value - low) / size * float(cells))));
        };
        std::unordered_map<uint64_t, uint32_t> cluster;
        std::vector<uint32_t> map(vertices.size());
        for (size_t i = 0; i < vertices.size(); ++i) {
            // Packs the three cell numbers 20 bits apart; each is at most 63, so they cannot
            // overlap.
            const uint64_t key = uint64_t(cellOf(vertices[i].x, BoxMin.x, extent.x)) << 40 |
                                 uint64_t(cellOf(vertices[i].y, BoxMin.y, extent.y)) << 20 |
                                 cellOf(vertices[i].z, BoxMin.z, extent.z);
            // emplace keeps the first vertex of a cell, so a cluster is represented by a real
            // vertex with all its components, not by an average.
            map[i] = cluster.emplace(key, uint32_t(i)).first->second;
        }
        std::vector<uint32_t> coarse, coarseAttributes;
        for (size_t t = 0; t < attributes.size(); ++t) {
            const uint32_t a = map[indices[t * 3]], b = map[indices[t * 3 + 1]], c = map[indices[t * 3 + 2]];
            if (a == b || b == c || a == c) continue;
            coarse.insert(coarse.end(), {a, b, c});
            coarseAttributes.push_back(attributes[t]);
        }
        // Halving the grid only merges cells, so a coarser one could not bring a triangle back.
        if (coarse.empty()) break;
        TQZMeshLevel level = MakeLevel(vertices, coarse, coarseAttributes, MaterialCount);
        // A grid that saves no vertices adds no level and the next is tried; the counts therefore
        // fall strictly from level to level.
        if (level.VertexCount() >= Levels.back().VertexCount()) continue;
        Levels.push_back(std::move(level));
    }
    for (const TQZMeshLevel& level : Levels)
        LevelCounts.push_back(level.VertexCount());
    // Cannot wrap, as the first level has the most vertices and the last the fewest.
    VertexRange = MaxVertexCount() - MinVertexCount();
    return true;
}

void CDXUTMesh::SetLOD(const D3DXVECTOR3& eye, const D3DXVECTOR3& position) {
    if (Levels.empty()) return;
    const double distance = D3DXVec3Length(eye - position);
    // LevelCounts matches Levels index for index, so the result is a valid level for Render. With
    // counts 1000, 500, 120 and distance 82.5, the rule asks for 1000 - 440 = 560 and level 1 is
    // chosen.
    Current = NearestMeshLevel(LevelCounts, MeshLODVertexCount(distance, MaxVertexCount(), VertexRange));
}

void CDXUTMesh::MakeTextures(TQZDirectX* directX) {
    if (TextureDevice == directX || !QZDirectXResources) return;
    ReleaseTextures();
    // Set before the textures are made, so a texture that fails is not tried again at each draw,
    // and so that ReleaseTextures, which returns at once when this is null, knows there is
    // something to free.
    TextureDevice = directX;
    Textures.assign(MaterialCount, -1);
    for (size_t i = 0; i < TextureImages.size(); ++i) {
        const QImage& image = TextureImages[i];
        if (image.isNull()) continue;
        int id = -1;
        if (Failed(QZDirectXResources->CreateTexture(directX, uint32_t(image.width()),
                                                     uint32_t(image.height()), 1, 0, D3DFMT_A8R8G8B8,
                                                     D3DPOOL_MANAGED, id)))
            continue;
        const TQZDirectXTexture* record = QZDirectXResources->GetTexture(id);
        if (!record || !record->Texture ||
            Failed(record->Texture->WriteLevel(0, image.constBits(), int32_t(image.bytesPerLine())))) {
            // Gives the half-made texture back; the material keeps -1 and is drawn without one.
            QZDirectXResources->ReleaseTexture(id);
            continue;
        }
        Textures[i] = id;
    }
}

void CDXUTMesh::ReleaseTextures() {
    if (!TextureDevice) return;
    TextureDevice = nullptr;
    if (!QZDirectXResources) return; // they went with the device layer
    // The call has finished when this returns, so the lambda may use this and Textures directly,
    // and the ids are reset only after their release.
    RunMeshOnUIThread([this] {
        for (int& id : Textures)
            if (id >= 0) QZDirectXResources->ReleaseTexture(id);
    });
    std::fill(Textures.begin(), Textures.end(), -1);
}

HRESULT CDXUTMesh::Render(TQZDirectX* directX, bool drawOpaque, bool drawAlpha, uint32_t colour) {
    if (Levels.empty() || !directX || !directX->GetDevice()) return E_FAIL;
    TQZGLDevice* gl = directX->GetDevice();
    MakeTextures(directX);
    const TQZMeshLevel& level = Levels[Current];
    gl->SetFVF(D3DFVF_MESHVERTEX);
    HRESULT result = D3D_OK;
    auto pass = [&](bool opaque) {
        for (uint32_t i = 0; i < MaterialCount; ++i) {
            // A copy, so that the colour replaced below does not stick to the stored material.
            D3DMATERIAL9 material = Materials[i];
            const float alpha = material.Diffuse.a;
            // Judged by the material's own alpha, before colour replaces it: a half-transparent
            // colour does not move an opaque material to the other pass.
            if (opaque ? alpha < 1 : alpha == 1) continue;
            const TQZMeshSubset& subset = level.Subsets[i];
            if (subset.Count == 0) continue;
            // Only the diffuse part changes, ambient stays. 0x80FF0000 gives red 1, green 0, blue
            // 0 and alpha 128 / 255, about 0.5.
            if (colour != 0) {
                material.Diffuse = {float((colour >> 16) & 0xFF) / 255, float((colour >> 8) & 0xFF) / 255,
                                    float(colour & 0xFF) / 255, float(colour >> 24) / 255};
            }
            gl->SetMaterial(material);
            directX->SetTexture(Textures[i]);
            // Only the index pointer moves to the subset; the indices count from the level's first
            // vertex, so the vertex pointer must stay at the start.
            const HRESULT hr =
                gl->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, subset.MinIndex, subset.VertexCount,
                                           subset.Count, level.Indices.data() + size_t(subset.Start) * 3,
                                           D3DFMT_INDEX32, level.Vertices.data(), sizeof(TQZMeshVertex));
            // Keeps the first failure but goes on, so one failed material does not hide the rest.
            if (Failed(hr) && !Failed(result)) result = hr;
        }
    };
    // Opaque first, so that transparent materials can blend over what is already drawn.
    if (drawOpaque) pass(true);
    if (drawAlpha) pass(false);
    directX->SetTexture(-1);
    return result;
}

bool CDXUTMesh::Intersect(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3& hit) const {
    if (!HasMesh()) return false;
    D3DXVECTOR3 entry, exit;
    if (!MeshRayBoxIntersect(origin, direction, BoxMin, BoxMax, entry, exit)) return false;
    hit = entry;
    // The nearest face in front of the origin, from either side (Moeller-Trumbore).
    float bestT = std::numeric_limits<float>::max(), bestU = 0, bestV = 0;
    size_t bestFace = SIZE_MAX;
    for (size_t t = 0; t + 2 < Mesh.Indices.size(); t += 3) {
        const D3DXVECTOR3 v0 = PositionOf(Mesh.Vertices[Mesh.Indices[t]]);
        const D3DXVECTOR3 e1 = PositionOf(Mesh.Vertices[Mesh.Indices[t + 1]]) - v0;
        const D3DXVECTOR3 e2 = PositionOf(Mesh.Vertices[Mesh.Indices[t + 2]]) - v0;
        D3DXVECTOR3 p, q;
        D3DXVec3Cross(&p, direction, e2);
        const float det = D3DXVec3Dot(e1, p);
        // The ray runs along the face's plane, or the face has no area; such faces remain in Mesh,
        // as only the levels drop them.
        if (std::fabs(det) < 1e-12f) continue;
        const float inv = 1 / det;
        const D3DXVECTOR3 s = origin - v0;
        const float u = D3DXVec3Dot(s, p) * inv;
        // u and v are the weights of the second and third corner; the point is inside the face
        // when neither is negative and their sum is at most 1.
        if (u < 0 || u > 1) continue;
        D3DXVec3Cross(&q, s, e1);
        const float v = D3DXVec3Dot(direction, q) * inv;
        if (v < 0 || u + v > 1) continue;
        const float dist = D3DXVec3Dot(e2, q) * inv;
        // Distances are in lengths of direction, which need not be normalized. Of equally near
        // faces the first is kept.
        if (dist < 0 || dist >= bestT) continue;
        bestT = dist, bestU = u, bestV = v, bestFace = t;
    }
    if (bestFace == SIZE_MAX) return false;
    const D3DXVECTOR3 v0 = PositionOf(Mesh.Vertices[Mesh.Indices[bestFace]]);
    const D3DXVECTOR3 v1 = PositionOf(Mesh.Vertices[Mesh.Indices[bestFace + 1]]);
    const D3DXVECTOR3 v2 = PositionOf(Mesh.Vertices[Mesh.Indices[bestFace + 2]]);
    // Rebuilt from the corners, not from the distance along the ray: u 0.25 and v 0.5 weigh the
    // corners 0.25, 0.25 and 0.5.
    hit = v0 + (v1 - v0) * bestU + (v2 - v0) * bestV;
    return true;
}

void CDXUTMesh::GetBoundingBox(const D3DXMATRIX& transform, D3DXVECTOR3& min, D3DXVECTOR3& max) const {
    const float inf = std::numeric_limits<float>::infinity();
    min = {inf, inf, inf};
    max = {-inf, -inf, -inf};
    // Bits 0, 1 and 2 of i pick the maximum for x, y and z: i = 5 is max x, min y, max z. All
    // eight are needed because a rotation can make any corner the outermost.
    for (int i = 0; i < 8; ++i) {
        const D3DXVECTOR3 corner{i & 1 ? BoxMax.x : BoxMin.x, i & 2 ? BoxMax.y : BoxMin.y,
                                 i & 4 ? BoxMax.z : BoxMin.z};
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, corner, transform);
        min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
        max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
    }
}
