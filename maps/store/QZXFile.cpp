#include "maps/store/QZXFile.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/gl/QZGLMath.h"

namespace {

constexpr size_t kHeaderSize = 16;
constexpr uint32_t kMSZipBlock = 32768;
constexpr uint32_t kMaxMaterials = 65536;

struct TXError {
    std::string Text;
};

[[noreturn]] void Fail(const std::string& text) {
    throw TXError{text};
}

enum class TTok { End, Name, String, Number, Guid, OBrace, CBrace };

struct TToken {
    TTok Kind = TTok::End;
    std::string Text;
    double Number = 0;
};

class TTokenizer {
  public:
    virtual ~TTokenizer() = default;
    // The next token; raises TXError on malformed bytes.
    virtual void Next(TToken& token) = 0;
    // An upper bound of the numbers still to come: a count read from the file is checked against it.
    virtual uint64_t NumbersLeft() const = 0;
};

// ---- Text form

class TTextTokenizer final : public TTokenizer {
  public:
    TTextTokenizer(const uint8_t* begin, const uint8_t* end) : P(begin), E(end) {}

    void Next(TToken& token) override {
        for (;;) {
            while (P < E && (std::isspace(*P) || *P == ',' || *P == ';'))
                ++P;
            if (P < E && (*P == '#' || (*P == '/' && P + 1 < E && P[1] == '/'))) {
                while (P < E && *P != '\n')
                    ++P;
                continue;
            }
            break;
        }
        token.Text.clear();
        token.Number = 0;
        if (P >= E) {
            token.Kind = TTok::End;
            return;
        }
        const uint8_t c = *P;
        if (c == '{' || c == '}') {
            token.Kind = c == '{' ? TTok::OBrace : TTok::CBrace;
            ++P;
            return;
        }
        if (c == '"' || c == '<') {
            const uint8_t close = c == '"' ? '"' : '>';
            const uint8_t* q = std::find(P + 1, E, close);
            if (q == E) Fail(c == '"' ? "unterminated string" : "unterminated GUID");
            token.Kind = c == '"' ? TTok::String : TTok::Guid;
            token.Text.assign(reinterpret_cast<const char*>(P + 1), size_t(q - P - 1));
            P = q + 1;
            return;
        }
        if (std::isdigit(c) || c == '-' || c == '+' || c == '.') {
            const uint8_t* q = P;
            while (q < E &&
                   (std::isdigit(*q) || *q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E'))
                ++q;
            const char* first = reinterpret_cast<const char*>(P + (c == '+' ? 1 : 0));
            const char* last = reinterpret_cast<const char*>(q);
            double value = 0;
            const auto result = std::from_chars(first, last, value);
            if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) Fail("bad number");
            token.Kind = TTok::Number;
            token.Number = value;
            P = q;
            return;
        }
        // A name runs to the next blank or delimiter; any other single character stands alone.
        const uint8_t* q = P;
        while (q < E && !std::isspace(*q) && !std::strchr("{};,\"<>", *q))
            ++q;
        if (q == P) ++q;
        token.Kind = TTok::Name;
        token.Text.assign(reinterpret_cast<const char*>(P), size_t(q - P));
        P = q;
    }

    uint64_t NumbersLeft() const override { return uint64_t(E - P); }

  private:
    const uint8_t* P;
    const uint8_t* E;
};

// ---- Binary form

class TBinaryTokenizer final : public TTokenizer {
  public:
    TBinaryTokenizer(const uint8_t* begin, const uint8_t* end, bool doubles)
        : P(begin), E(end), FloatSize(doubles ? 8 : 4) {}

    void Next(TToken& token) override {
        token.Text.clear();
        token.Number = 0;
        if (ListLeft > 0) {
            token.Kind = TTok::Number;
            if (ListFloats) {
                if (FloatSize == 8) {
                    double d;
                    std::memcpy(&d, P, 8);
                    token.Number = d;
                } else {
                    float f;
                    std::memcpy(&f, P, 4);
                    token.Number = f;
                }
                if (!std::isfinite(token.Number)) Fail("bad number");
                P += FloatSize;
            } else {
                token.Number = U32();
            }
            --ListLeft;
            return;
        }
        for (;;) {
            if (P >= E) {
                token.Kind = TTok::End;
                return;
            }
            const uint16_t kind = U16();
            switch (kind) {
            case 1: // name
            case 2: // string
            {
                const uint32_t length = U32();
                Need(length);
                token.Kind = kind == 1 ? TTok::Name : TTok::String;
                token.Text.assign(reinterpret_cast<const char*>(P), length);
                P += length;
                if (kind == 2) U16(); // the string's terminator (semicolon or comma)
                return;
            }
            case 3:
                token.Kind = TTok::Number;
                token.Number = U32();
                return;
            case 5:
                Need(16);
                P += 16;
                token.Kind = TTok::Guid;
                return;
            case 6:
            case 7: {
                const uint32_t count = U32();
                ListFloats = kind == 7;
                if (uint64_t(count) * (ListFloats ? FloatSize : 4) > uint64_t(E - P))
                    Fail("list beyond the file");
                ListLeft = count;
                if (count == 0) continue;
                Next(token);
                return;
            }
            case 10:
                token.Kind = TTok::OBrace;
                return;
            case 11:
                token.Kind = TTok::CBrace;
                return;
            case 31:
                token.Kind = TTok::Name;
                token.Text = "template";
                return;
            default:
                if (kind >= 12 && kind <= 20) continue; // punctuation
                if (kind >= 40 && kind <= 52) {         // type keywords (inside templates)
                    token.Kind = TTok::Name;
                    token.Text = "keyword";
                    return;
                }
                Fail("unknown binary token");
            }
        }
    }

    uint64_t NumbersLeft() const override { return ListLeft + uint64_t(E - P) / 4; }

  private:
    void Need(uint64_t count) const {
        if (count > uint64_t(E - P)) Fail("token beyond the file");
    }
    uint16_t U16() {
        Need(2);
        uint16_t v;
        std::memcpy(&v, P, 2);
        P += 2;
        return v;
    }
    uint32_t U32() {
        Need(4);
        uint32_t v;
        std::memcpy(&v, P, 4);
        P += 4;
        return v;
    }

    const uint8_t* P;
    const uint8_t* E;
    uint32_t FloatSize;
    uint32_t ListLeft = 0;
    bool ListFloats = false;
};

// ---- The object parser

// One mesh as read, in the space of its frame; corners of face f lie at Corners[FaceStart[f] ..
// FaceStart[f + 1]).
struct TRawMesh {
    std::vector<TQZMeshVertex> Vertices;
    std::vector<uint32_t> Indices, Attributes;
    std::vector<TQZXMaterial> Materials;
};

class TXParser {
  public:
    explicit TXParser(TTokenizer& tokenizer) : T(tokenizer) {}

    void Parse(TQZXMesh& out) {
        while (Peek().Kind != TTok::End) {
            const TToken token = Take();
            if (token.Kind != TTok::Name) Fail("an object expected");
            ParseObject(token.Text);
        }
        Merge(out);
    }

  private:
    const TToken& Peek() {
        if (!HasLook) {
            T.Next(Look);
            HasLook = true;
        }
        return Look;
    }
    TToken Take() {
        Peek();
        HasLook = false;
        return std::move(Look);
    }
    void Expect(TTok kind, const char* what) {
        if (Take().Kind != kind) Fail(std::string(what) + " expected");
    }
    double Number() {
        const TToken token = Take();
        if (token.Kind != TTok::Number) Fail("a number expected");
        return token.Number;
    }
    float Float() { return float(Number()); }
    // A whole number in 0..max whose items (perItem numbers each) can still be in the file.
    uint32_t Count(uint32_t max, uint64_t perItem, const char* what) {
        const double value = Number();
        if (value < 0 || value > max || value != std::floor(value))
            Fail(std::string("bad ") + what + " count");
        const uint32_t count = uint32_t(value);
        if (uint64_t(count) * perItem > T.NumbersLeft()) Fail(std::string(what) + " count beyond the file");
        return count;
    }
    uint32_t Index(uint32_t limit, const char* what) {
        const double value = Number();
        if (value < 0 || value >= limit || value != std::floor(value))
            Fail(std::string(what) + " index out of range");
        return uint32_t(value);
    }
    // After the type: an optional instance name, "{" and an optional GUID. Returns the name.
    std::string BeginObject() {
        std::string name;
        if (Peek().Kind == TTok::Name) name = Take().Text;
        Expect(TTok::OBrace, "\"{\"");
        if (Peek().Kind == TTok::Guid) Take();
        return name;
    }
    // The rest of an object whose "{" was read.
    void SkipBody() {
        for (int depth = 1; depth > 0;) {
            const TToken token = Take();
            if (token.Kind == TTok::End) Fail("unterminated object");
            if (token.Kind == TTok::OBrace) ++depth;
            if (token.Kind == TTok::CBrace) --depth;
            if (depth > 256) Fail("objects nested too deeply");
        }
    }
    // Numbers or strings left in a known object before its children or its end are skipped.
    void SkipValues() {
        while (Peek().Kind == TTok::Number || Peek().Kind == TTok::String || Peek().Kind == TTok::Guid)
            Take();
    }
    // "{ name }" after its "{".
    std::string Reference() {
        const TToken name = Take();
        if (name.Kind != TTok::Name) Fail("a reference name expected");
        if (Peek().Kind == TTok::Guid) Take();
        Expect(TTok::CBrace, "\"}\"");
        return name.Text;
    }

    void ParseObject(const std::string& type) {
        if (++Depth > 64) Fail("frames nested too deeply");
        if (type == "template") {
            Take(); // its name
            Expect(TTok::OBrace, "\"{\"");
            SkipBody();
        } else {
            const std::string name = BeginObject();
            if (type == "Frame")
                ParseFrame();
            else if (type == "Mesh")
                ParseMesh();
            else if (type == "Material") {
                TQZXMaterial material = ParseMaterial();
                if (!name.empty()) Named[name] = std::move(material);
            } else
                SkipBody();
        }
        --Depth;
    }

    void ParseFrame() {
        const size_t first = Meshes.size();
        D3DXMATRIX local;
        D3DXMatrixIdentity(&local);
        for (;;) {
            SkipValues();
            const TToken token = Take();
            if (token.Kind == TTok::CBrace) break;
            if (token.Kind == TTok::OBrace) {
                Reference();
                continue;
            }
            if (token.Kind != TTok::Name) Fail("unterminated frame");
            if (token.Text == "FrameTransformMatrix") {
                BeginObject();
                for (int i = 0; i < 16; ++i)
                    local.m[i / 4][i % 4] = Float();
                SkipValues();
                Expect(TTok::CBrace, "\"}\"");
            } else
                ParseObject(token.Text);
        }
        for (size_t i = first; i < Meshes.size(); ++i)
            Transform(Meshes[i], local);
    }

    static void Transform(TRawMesh& mesh, const D3DXMATRIX& m) {
        D3DXMATRIX inverse, normalMatrix;
        if (D3DXMatrixInverse(&inverse, nullptr, m))
            D3DXMatrixTranspose(&normalMatrix, inverse);
        else
            normalMatrix = m;
        for (TQZMeshVertex& v : mesh.Vertices) {
            D3DXVECTOR3 p, n;
            D3DXVec3TransformCoord(&p, {v.x, v.y, v.z}, m);
            D3DXVec3TransformNormal(&n, {v.nx, v.ny, v.nz}, normalMatrix);
            D3DXVec3Normalize(&n, n);
            v.x = p.x, v.y = p.y, v.z = p.z;
            v.nx = n.x, v.ny = n.y, v.nz = n.z;
        }
    }

    TQZXMaterial ParseMaterial() {
        TQZXMaterial material;
        D3DMATERIAL9& m = material.Material;
        m.Diffuse = {Float(), Float(), Float(), Float()};
        m.Power = Float();
        m.Specular = {Float(), Float(), Float(), 1};
        m.Emissive = {Float(), Float(), Float(), 1};
        for (;;) {
            SkipValues();
            const TToken token = Take();
            if (token.Kind == TTok::CBrace) break;
            if (token.Kind == TTok::OBrace) {
                Reference();
                continue;
            }
            if (token.Kind != TTok::Name) Fail("unterminated material");
            if (token.Text == "TextureFilename" || token.Text == "TextureFileName") {
                BeginObject();
                const TToken file = Take();
                if (file.Kind != TTok::String) Fail("a texture file name expected");
                material.TextureFileName = file.Text;
                SkipValues();
                Expect(TTok::CBrace, "\"}\"");
            } else {
                BeginObject();
                SkipBody();
            }
        }
        return material;
    }

    void ParseMesh() {
        const uint32_t vertexCount = Count(kXFileMaxVertices, 3, "vertex");
        std::vector<D3DXVECTOR3> positions(vertexCount);
        for (D3DXVECTOR3& p : positions)
            p = {Float(), Float(), Float()};
        const uint32_t faceCount = Count(kXFileMaxFaces, 4, "face");
        std::vector<uint32_t> faceStart{0}, corners;
        faceStart.reserve(size_t(faceCount) + 1);
        corners.reserve(size_t(faceCount) * 3);
        for (uint32_t f = 0; f < faceCount; ++f) {
            const uint32_t n = Count(kXFileMaxFaceCorners, 1, "face corner");
            if (n < 3) Fail("a face needs three corners");
            for (uint32_t i = 0; i < n; ++i)
                corners.push_back(Index(vertexCount, "vertex"));
            faceStart.push_back(uint32_t(corners.size()));
        }

        std::vector<D3DXVECTOR3> normals;
        std::vector<uint32_t> normalCorners;
        std::vector<float> uv;
        std::vector<uint32_t> faceMaterials;
        std::vector<TQZXMaterial> materials;
        bool hasMaterialList = false;
        for (;;) {
            SkipValues();
            const TToken token = Take();
            if (token.Kind == TTok::CBrace) break;
            if (token.Kind == TTok::OBrace) {
                Reference();
                continue;
            }
            if (token.Kind != TTok::Name) Fail("unterminated mesh");
            if (token.Text == "MeshNormals") {
                BeginObject();
                const uint32_t count = Count(kXFileMaxVertices * 4, 3, "normal");
                normals.resize(count);
                for (D3DXVECTOR3& n : normals)
                    n = {Float(), Float(), Float()};
                if (Count(kXFileMaxFaces, 4, "normal face") != faceCount)
                    Fail("normal faces do not match the faces");
                normalCorners.clear();
                normalCorners.reserve(corners.size());
                for (uint32_t f = 0; f < faceCount; ++f) {
                    if (Count(kXFileMaxFaceCorners, 1, "normal corner") != faceStart[f + 1] - faceStart[f])
                        Fail("normal corners do not match the face");
                    for (uint32_t i = faceStart[f]; i < faceStart[f + 1]; ++i)
                        normalCorners.push_back(Index(count, "normal"));
                }
                SkipValues();
                Expect(TTok::CBrace, "\"}\"");
            } else if (token.Text == "MeshTextureCoords") {
                BeginObject();
                if (Count(kXFileMaxVertices, 2, "texture coordinate") != vertexCount)
                    Fail("texture coordinates do not match the vertices");
                uv.resize(size_t(vertexCount) * 2);
                for (float& value : uv)
                    value = Float();
                SkipValues();
                Expect(TTok::CBrace, "\"}\"");
            } else if (token.Text == "MeshMaterialList") {
                BeginObject();
                hasMaterialList = true;
                const uint32_t materialCount = Count(kMaxMaterials, 1, "material");
                const uint32_t indexCount = Count(faceCount, 1, "face material");
                faceMaterials.resize(indexCount);
                for (uint32_t& m : faceMaterials)
                    m = Index(materialCount, "material");
                materials.clear();
                for (;;) {
                    SkipValues();
                    const TToken child = Take();
                    if (child.Kind == TTok::CBrace) break;
                    if (child.Kind == TTok::OBrace) {
                        const std::string name = Reference();
                        const auto found = Named.find(name);
                        if (found == Named.end()) Fail("unknown material \"" + name + "\"");
                        materials.push_back(found->second);
                    } else if (child.Kind == TTok::Name && child.Text == "Material") {
                        BeginObject();
                        materials.push_back(ParseMaterial());
                    } else if (child.Kind == TTok::Name) {
                        BeginObject();
                        SkipBody();
                    } else
                        Fail("unterminated material list");
                    if (materials.size() > materialCount) Fail("more materials than listed");
                }
                if (materials.size() != materialCount) Fail("fewer materials than listed");
                if (materialCount > 0 && indexCount == 0 && faceCount > 0) Fail("faces without materials");
            } else {
                BeginObject();
                SkipBody();
            }
        }
        if (!hasMaterialList || materials.empty()) {
            // A mesh without materials draws in plain white.
            TQZXMaterial white;
            white.Material.Diffuse = {1, 1, 1, 1};
            materials = {white};
            faceMaterials.clear();
        }
        if (vertexCount == 0 || faceCount == 0) return;

        // One output vertex per position and normal pair.
        TRawMesh mesh;
        mesh.Materials = std::move(materials);
        const bool withNormals = !normalCorners.empty();
        std::unordered_map<uint64_t, uint32_t> made;
        auto vertexOf = [&](uint32_t corner) {
            const uint32_t p = corners[corner];
            const uint32_t n = withNormals ? normalCorners[corner] : 0;
            const uint64_t key = uint64_t(p) << 32 | n;
            const auto found = made.find(key);
            if (found != made.end()) return found->second;
            TQZMeshVertex v;
            v.x = positions[p].x, v.y = positions[p].y, v.z = positions[p].z;
            if (withNormals) v.nx = normals[n].x, v.ny = normals[n].y, v.nz = normals[n].z;
            if (!uv.empty()) v.u = uv[size_t(p) * 2], v.v = uv[size_t(p) * 2 + 1];
            const uint32_t index = uint32_t(mesh.Vertices.size());
            mesh.Vertices.push_back(v);
            made.emplace(key, index);
            return index;
        };
        for (uint32_t f = 0; f < faceCount; ++f) {
            // Fewer face materials than faces: the last one goes on.
            const uint32_t attribute =
                faceMaterials.empty() ? 0 : faceMaterials[std::min<size_t>(f, faceMaterials.size() - 1)];
            const uint32_t c0 = vertexOf(faceStart[f]);
            for (uint32_t i = faceStart[f] + 1; i + 1 < faceStart[f + 1]; ++i) {
                mesh.Indices.insert(mesh.Indices.end(), {c0, vertexOf(i), vertexOf(i + 1)});
                mesh.Attributes.push_back(attribute);
            }
        }
        if (!withNormals) ComputeNormals(mesh);
        Meshes.push_back(std::move(mesh));
    }

    static void ComputeNormals(TRawMesh& mesh) {
        std::vector<D3DXVECTOR3> sums(mesh.Vertices.size());
        for (size_t t = 0; t + 2 < mesh.Indices.size(); t += 3) {
            const TQZMeshVertex& a = mesh.Vertices[mesh.Indices[t]];
            const TQZMeshVertex& b = mesh.Vertices[mesh.Indices[t + 1]];
            const TQZMeshVertex& c = mesh.Vertices[mesh.Indices[t + 2]];
            D3DXVECTOR3 n;
            D3DXVec3Cross(&n, D3DXVECTOR3{b.x - a.x, b.y - a.y, b.z - a.z},
                          D3DXVECTOR3{c.x - a.x, c.y - a.y, c.z - a.z});
            for (int k = 0; k < 3; ++k)
                sums[mesh.Indices[t + size_t(k)]] += n;
        }
        for (size_t i = 0; i < sums.size(); ++i) {
            D3DXVECTOR3 n;
            D3DXVec3Normalize(&n, sums[i]);
            mesh.Vertices[i].nx = n.x, mesh.Vertices[i].ny = n.y, mesh.Vertices[i].nz = n.z;
        }
    }

    void Merge(TQZXMesh& out) {
        for (const TRawMesh& mesh : Meshes) {
            const uint32_t vertexBase = uint32_t(out.Vertices.size());
            const uint32_t materialBase = uint32_t(out.Materials.size());
            if (uint64_t(vertexBase) + mesh.Vertices.size() > kXFileMaxVertices * 4ull ||
                out.Indices.size() + mesh.Indices.size() > size_t(kXFileMaxFaces) * 3 * 4)
                Fail("too many vertices");
            out.Vertices.insert(out.Vertices.end(), mesh.Vertices.begin(), mesh.Vertices.end());
            for (uint32_t i : mesh.Indices)
                out.Indices.push_back(vertexBase + i);
            for (uint32_t a : mesh.Attributes)
                out.Attributes.push_back(materialBase + a);
            out.Materials.insert(out.Materials.end(), mesh.Materials.begin(), mesh.Materials.end());
        }
        if (out.Indices.empty()) Fail("no mesh");
    }

    TTokenizer& T;
    TToken Look;
    bool HasLook = false;
    int Depth = 0;
    std::map<std::string, TQZXMaterial> Named;
    std::vector<TRawMesh> Meshes;
};

uint16_t ReadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

} // namespace

bool InflateXFileMSZip(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (size < 4) {
        error = "compressed file too short";
        return false;
    }
    uint32_t total;
    std::memcpy(&total, data, 4);
    if (total < kHeaderSize || total - kHeaderSize > kXFileMaxBytes) {
        error = "bad compressed size";
        return false;
    }
    const size_t expected = total - kHeaderSize;
    out.reserve(expected);
    size_t pos = 4;
    size_t previousStart = 0;
    while (pos < size) {
        if (size - pos < 4) {
            error = "truncated block";
            return false;
        }
        const uint32_t plain = ReadU16(data + pos), packed = ReadU16(data + pos + 2);
        pos += 4;
        if (plain == 0 || plain > kMSZipBlock || packed < 2 || packed > size - pos || data[pos] != 'C' ||
            data[pos + 1] != 'K' || out.size() + plain > expected) {
            error = "bad compressed block";
            return false;
        }
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
            error = "inflate failed";
            return false;
        }
        const size_t start = out.size();
        if (start > previousStart)
            inflateSetDictionary(&z, out.data() + previousStart, uInt(start - previousStart));
        out.resize(start + plain);
        z.next_in = const_cast<Bytef*>(data + pos + 2);
        z.avail_in = packed - 2;
        z.next_out = out.data() + start;
        z.avail_out = plain;
        const int result = inflate(&z, Z_FINISH);
        const bool whole = result == Z_STREAM_END && z.total_out == plain;
        inflateEnd(&z);
        if (!whole) {
            error = "bad compressed data";
            return false;
        }
        previousStart = start;
        pos += packed;
    }
    if (out.size() != expected) {
        error = "compressed size does not match";
        return false;
    }
    return true;
}

std::vector<uint8_t> DeflateXFileMSZip(const std::string& header, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out(header.begin(), header.end());
    out.resize(kHeaderSize, ' ');
    const uint32_t total = uint32_t(body.size() + kHeaderSize);
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&total),
               reinterpret_cast<const uint8_t*>(&total) + 4);
    for (size_t start = 0; start < body.size(); start += kMSZipBlock) {
        const size_t plain = std::min<size_t>(kMSZipBlock, body.size() - start);
        z_stream z{};
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        if (start > 0) deflateSetDictionary(&z, body.data() + start - kMSZipBlock, kMSZipBlock);
        std::vector<uint8_t> packed(deflateBound(&z, uLong(plain)));
        z.next_in = const_cast<Bytef*>(body.data() + start);
        z.avail_in = uInt(plain);
        z.next_out = packed.data();
        z.avail_out = uInt(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        const uint16_t sizes[2] = {uint16_t(plain), uint16_t(packed.size() + 2)};
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(sizes),
                   reinterpret_cast<const uint8_t*>(sizes) + 4);
        out.push_back('C');
        out.push_back('K');
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

bool LoadXFileFromMemory(const uint8_t* data, size_t size, TQZXMesh& mesh, std::string& error) {
    mesh = TQZXMesh{};
    error.clear();
    if (!data || size < kHeaderSize || std::memcmp(data, "xof ", 4) != 0) {
        error = "not a .x file";
        return false;
    }
    const std::string format(reinterpret_cast<const char*>(data) + 8, 4);
    const std::string floatSize(reinterpret_cast<const char*>(data) + 12, 4);
    if (floatSize != "0032" && floatSize != "0064") {
        error = "bad float size";
        return false;
    }
    const bool doubles = floatSize == "0064";
    std::vector<uint8_t> inflated;
    const uint8_t* body = data + kHeaderSize;
    size_t bodySize = size - kHeaderSize;
    if (format == "tzip" || format == "bzip") {
        if (!InflateXFileMSZip(body, bodySize, inflated, error)) return false;
        body = inflated.data();
        bodySize = inflated.size();
    } else if (format != "txt " && format != "bin ") {
        error = "unknown .x format";
        return false;
    } else if (bodySize > kXFileMaxBytes) {
        error = "file too large";
        return false;
    }
    try {
        std::unique_ptr<TTokenizer> tokenizer;
        if (format == "txt " || format == "tzip")
            tokenizer = std::make_unique<TTextTokenizer>(body, body + bodySize);
        else
            tokenizer = std::make_unique<TBinaryTokenizer>(body, body + bodySize, doubles);
        TXParser(*tokenizer).Parse(mesh);
        return true;
    } catch (const TXError& e) {
        mesh = TQZXMesh{};
        error = e.Text;
        return false;
    } catch (const std::bad_alloc&) {
        mesh = TQZXMesh{};
        error = "out of memory";
        return false;
    }
}
