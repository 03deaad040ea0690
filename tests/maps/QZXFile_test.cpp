// The ".x" reader: the text, binary and compressed forms of one small model give the same mesh; frames'
// transforms apply inner first; polygons become fans; normals are made when missing; materials come inline or
// by reference; and every count, index and size that does not fit the bytes present refuses the file,
// including cut-short and bit-flipped copies of good files.
#include "maps/store/QZXFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace QZXFile_test {
namespace {

// The vector takes its size from the string, so no terminating zero reaches the reader and the end
// of the vector is the end of the file.
std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A quad (two triangles by fan) with normals, texture coordinates and two materials, the second textured
// and given by reference, inside two frames: the inner moves by (10, 0, 0), the outer scales by 2.
const char* kText = R"(xof 0303txt 0032
template Vector { <3D82AB5E-62DA-11cf-AB39-0020AF71E433> FLOAT x; FLOAT y; FLOAT z; }
// a comment
Material Red { 1.0; 0.0; 0.0; 1.0;; 5.0; 0.0; 0.0; 0.0;; 0.0; 0.0; 0.0;; TextureFilename { "tex\\Wall.png"; } }
Frame Outer {
  FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1;; }
  Frame Inner {
    FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 10,0,0,1;; }
    Mesh Quad {
      4; 0;0;0;, 0;1;0;, 1;1;0;, 1;0;0;;
      2; 3;0,1,2;, 3;0,2,3;;
      MeshNormals { 1; 0;0;-1;; 2; 3;0,0,0;, 3;0,0,0;; }
      MeshTextureCoords { 4; 0;1;, 0;0;, 1;0;, 1;1;; }
      MeshMaterialList { 2; 2; 0, 1;;
        Material { 0.0; 1.0; 0.0; 0.5;; 1.0; 0.0; 0.0; 0.0;; 0.0; 0.0; 0.0;; }
        { Red }
      }
    }
  }
}
)";

// The binary form of the same content (without the template and comments).
class TBinaryWriter {
  public:
    // Both headers are 16 bytes long. BinaryModel and the tests rely on that when they cut or keep
    // the first 16 bytes.
    explicit TBinaryWriter(bool compressed = false) {
        const std::string header = compressed ? "xof 0303bzip0032" : "xof 0303bin 0032";
        Out.assign(header.begin(), header.end());
    }
    // Numbers are copied in the host's own byte order, so the output is little-endian only on a
    // little-endian machine.
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    // The characters are counted, not terminated: "Red" takes 2 + 4 + 3 = 9 bytes.
    void Name(const std::string& n) {
        U16(1);
        U32(uint32_t(n.size()));
        Raw(n.data(), n.size());
    }
    // Same layout as a name, but with its own leading code and one more 16-bit value after the
    // characters.
    void String(const std::string& s) {
        U16(2);
        U32(uint32_t(s.size()));
        Raw(s.data(), s.size());
        U16(20);
    }
    // Nothing here tracks nesting; the caller must pair each Open with a Close.
    void Open() { U16(10); }
    void Close() { U16(11); }
    // One count covers the whole list, so the reader must take a mesh's counts and indices out of
    // a single run of integers, wherever one field ends and the next begins.
    void Ints(std::vector<uint32_t> values) {
        U16(6);
        U32(uint32_t(values.size()));
        for (uint32_t v : values)
            U32(v);
    }
    void Floats(std::vector<float> values) {
        U16(7);
        U32(uint32_t(values.size()));
        for (float v : values)
            Raw(&v, 4);
    }
    void Raw(const void* p, size_t n) {
        Out.insert(Out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
    std::vector<uint8_t> Out;
};

// Writes the tokens in the order of kText. The comma operator evaluates left to right, so chained
// calls append in reading order. With compressed set, the plain tokens are built first and packed
// at the end.
std::vector<uint8_t> BinaryModel(bool compressed) {
    TBinaryWriter w(compressed);
    w.Name("Material"), w.Name("Red"), w.Open();
    // Eleven values in one list: four for the diffuse colour (1, 0, 0, 1), then the power 5, then
    // two colours of three values each.
    w.Floats({1, 0, 0, 1, 5, 0, 0, 0, 0, 0, 0});
    w.Name("TextureFilename"), w.Open(), w.String("tex\\Wall.png"), w.Close();
    w.Close();
    w.Name("Frame"), w.Name("Outer"), w.Open();
    w.Name("FrameTransformMatrix"), w.Open(), w.Floats({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}),
        w.Close();
    w.Name("Frame"), w.Name("Inner"), w.Open();
    // The move sits in the last row of the matrix (10, 0, 0, 1), so points are row vectors
    // multiplied from the left.
    w.Name("FrameTransformMatrix"), w.Open(), w.Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1}),
        w.Close();
    w.Name("Mesh"), w.Name("Quad"), w.Open();
    w.Ints({4}), w.Floats({0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0});
    // Face count and faces share one list: 2 faces, then 3 corners 0 1 2, then 3 corners 0 2 3.
    w.Ints({2, 3, 0, 1, 2, 3, 0, 2, 3});
    w.Name("MeshNormals"), w.Open(), w.Ints({1}), w.Floats({0, 0, -1}), w.Ints({2, 3, 0, 0, 0, 3, 0, 0, 0}),
        w.Close();
    w.Name("MeshTextureCoords"), w.Open(), w.Ints({4}), w.Floats({0, 1, 0, 0, 1, 0, 1, 1}), w.Close();
    // Two materials, two faces, then one material index per face: face 0 uses material 0, face 1
    // uses material 1.
    w.Name("MeshMaterialList"), w.Open(), w.Ints({2, 2, 0, 1});
    w.Name("Material"), w.Open(), w.Floats({0, 1, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0}), w.Close();
    // Braces around a bare name refer to an object defined earlier, so Red has to be written
    // before the mesh.
    w.Open(), w.Name("Red"), w.Close();
    w.Close();
    w.Close(), w.Close(), w.Close();
    if (!compressed) return w.Out;
    // The plain header is dropped because DeflateXFileMSZip is given its own; keeping it would put
    // a second header inside the packed data.
    const std::vector<uint8_t> body(w.Out.begin() + 16, w.Out.end());
    return DeflateXFileMSZip("xof 0303bzip0032", body);
}

// A failed ASSERT leaves only this helper, not the calling test. The size checks come first
// because the lines after them index into those vectors.
void ExpectQuad(const TQZXMesh& mesh) {
    ASSERT_EQ(mesh.Vertices.size(), 4u);
    ASSERT_EQ(mesh.Indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(mesh.Attributes, (std::vector<uint32_t>{0, 1}));
    // (x + 10) * 2: the inner frame's move first, then the outer scaling.
    EXPECT_FLOAT_EQ(mesh.Vertices[0].x, 20);
    // Vertex 2 starts at x = 1, so (1 + 10) * 2 = 22. Scaling before moving would give 1 * 2 + 10
    // = 12.
    EXPECT_FLOAT_EQ(mesh.Vertices[2].x, 22);
    EXPECT_FLOAT_EQ(mesh.Vertices[2].y, 2);
    EXPECT_FLOAT_EQ(mesh.Vertices[1].v, 0);
    EXPECT_FLOAT_EQ(mesh.Vertices[0].v, 1);
    // The outer frame scales by 2, yet the normal must keep length 1 and not become -2.
    EXPECT_FLOAT_EQ(mesh.Vertices[0].nz, -1);
    ASSERT_EQ(mesh.Materials.size(), 2u);
    // Materials keep the order of the list, inline or referenced, because the triangles'
    // attributes index into it.
    EXPECT_FLOAT_EQ(mesh.Materials[0].Material.Diffuse.g, 1);
    EXPECT_FLOAT_EQ(mesh.Materials[0].Material.Diffuse.a, 0.5f);
    EXPECT_TRUE(mesh.Materials[0].TextureFileName.empty());
    EXPECT_FLOAT_EQ(mesh.Materials[1].Material.Diffuse.r, 1);
    EXPECT_FLOAT_EQ(mesh.Materials[1].Material.Power, 5);
    // Folders stay as the file gives them (the text form's escaped backslash included).
    const std::string& texture = mesh.Materials[1].TextureFileName;
    // These two checks hold whether one or two backslashes follow "tex": the raw string kText
    // contains two, the binary form one.
    EXPECT_EQ(texture.substr(0, 4), "tex\\");
    EXPECT_EQ(texture.substr(texture.find_last_of("\\/") + 1), "Wall.png");
}

TEST(XFile, TextBinaryAndCompressedFormsReadAlike) {
    std::string error;
    TQZXMesh mesh;
    const std::vector<uint8_t> text = Bytes(kText);
    ASSERT_TRUE(LoadXFileFromMemory(text.data(), text.size(), mesh, error)) << error;
    ExpectQuad(mesh);

    const std::vector<uint8_t> tzip =
        DeflateXFileMSZip("xof 0303tzip0032", std::vector<uint8_t>(text.begin() + 16, text.end()));
    // The mesh still holds the previous result here. ExpectQuad then also shows that loading
    // replaces the old contents: appending would give 8 vertices.
    ASSERT_TRUE(LoadXFileFromMemory(tzip.data(), tzip.size(), mesh, error)) << error;
    ExpectQuad(mesh);

    for (bool compressed : {false, true}) {
        const std::vector<uint8_t> binary = BinaryModel(compressed);
        ASSERT_TRUE(LoadXFileFromMemory(binary.data(), binary.size(), mesh, error)) << error;
        ExpectQuad(mesh);
    }
}

TEST(XFile, CompressedBlocksChainTheirDictionaries) {
    // More than two 32 KiB blocks of repeating text: each block is packed against the one before.
    std::string text = "xof 0303txt 0032\nMesh {\n3; 0;0;0;, 0;1;0;, 1;0;0;;\n1; 3;0,1,2;;\n}\n";
    // 100000 bytes exceed three blocks of 32768 (98304), so a fourth is needed. The filler objects
    // are of a kind the reader does not know and must add nothing to the mesh.
    while (text.size() < 100000)
        text += "Unknown { 1; 2; 3; \"padding padding padding\"; }\n";
    const std::vector<uint8_t> packed =
        DeflateXFileMSZip("xof 0303tzip0032", std::vector<uint8_t>(text.begin() + 16, text.end()));
    EXPECT_LT(packed.size(), text.size() / 10);
    TQZXMesh mesh;
    std::string error;
    ASSERT_TRUE(LoadXFileFromMemory(packed.data(), packed.size(), mesh, error)) << error;
    EXPECT_EQ(mesh.TriangleCount(), 1u);
}

TEST(XFile, MissingNormalsAreMadeAndPolygonsBecomeFans) {
    const std::string text = "xof 0303txt 0032 Mesh { 5; 0;0;0;, 0;1;0;, 1;1;0;, 1;0;0;, 1;-1;0;; "
                             "1; 5;0,1,2,3,4;; }";
    TQZXMesh mesh;
    std::string error;
    const std::vector<uint8_t> bytes = Bytes(text);
    ASSERT_TRUE(LoadXFileFromMemory(bytes.data(), bytes.size(), mesh, error)) << error;
    // A polygon of n corners gives n - 2 triangles, all sharing its first corner: 5 corners give 3
    // triangles and 9 indices.
    EXPECT_EQ(mesh.Indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    // Clockwise seen from -z: the normal faces -z; one plain white material.
    for (const TQZMeshVertex& v : mesh.Vertices)
        EXPECT_NEAR(v.nz, -1, 1e-5);
    // The mesh lists no materials, but its triangles still need one to refer to.
    ASSERT_EQ(mesh.Materials.size(), 1u);
    EXPECT_FLOAT_EQ(mesh.Materials[0].Material.Diffuse.r, 1);
}

TEST(XFile, MismatchesRefuseTheFile) {
    const std::string head = "xof 0303txt 0032 ";
    const struct {
        const char* Body;
        const char* Fault;
    } cases[] = {
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,3;; }", "vertex index out of range"},
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 2;0,1;; }", "two-cornered face"},
        {"Mesh { 999999; 0;0;0;; 1; 3;0,0,0;; }", "vertex count beyond the file"},
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 99999; 3;0,1,2;; }", "face count beyond the file"},
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 1;; Material { 1;1;1;1;; "
         "0; 0;0;0;; 0;0;0;; } } }",
         "material index out of range"},
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; MeshMaterialList { 2; 1; 0;; Material { 1;1;1;1;; "
         "0; 0;0;0;; 0;0;0;; } } }",
         "fewer materials than listed"},
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0;; { Missing } } }",
         "unknown material reference"},
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 1; 3;0,0,1;; } }",
         "normal index out of range"},
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;; MeshTextureCoords { 2; 0;0;, 1;1;; } }",
         "texture coordinates for fewer vertices"},
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;;", "unterminated mesh"},
        {"Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1.5; 3;0,1,2;; }", "fractional count"},
        {"Frame { }", "no mesh"},
    };
    // Each body goes into a fresh mesh, and EXPECT lets the remaining cases run after a failure.
    // In the first case 3 vertices allow indices 0 to 2, so index 3 is refused.
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = Bytes(head + c.Body);
        TQZXMesh mesh;
        std::string error;
        EXPECT_FALSE(LoadXFileFromMemory(bytes.data(), bytes.size(), mesh, error)) << c.Fault;
        EXPECT_FALSE(error.empty()) << c.Fault;
        // A refused file must leave no half-read vertices behind, even when the fault comes after
        // a complete vertex list.
        EXPECT_TRUE(mesh.Vertices.empty()) << c.Fault;
    }
    // Headers and containers.
    const std::vector<std::vector<uint8_t>> broken = {
        Bytes("xof 0303txt"),
        Bytes("xof 0303abc 0032 Mesh {}"),
        Bytes("xof 0303txt 0016 Mesh {}"),
        Bytes("xof 0303tzip0032\x10\x00\x00\x00"),
        Bytes("xof 0303tzip0032\xff\xff\xff\xff\x00\x10\x06\x00XK1234"),
        Bytes(std::string("xof 0303bin 0032\x06\x00\xff\xff\xff\x0f", 22))};
    // The last entry announces 0x0FFFFFFF integers, 268435455 of them, and then ends, so the count
    // has to be checked against the bytes left.
    for (const auto& bytes : broken) {
        TQZXMesh mesh;
        std::string error;
        EXPECT_FALSE(LoadXFileFromMemory(bytes.data(), bytes.size(), mesh, error));
    }
}

TEST(XFile, CutShortAndBitFlippedCopiesNeverReadPastTheirBytes) {
    std::vector<std::vector<uint8_t>> seeds = {Bytes(kText), BinaryModel(false), BinaryModel(true)};
    // The fixed seed makes the same flips on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (const auto& seed : seeds) {
        // Starts at 0, so empty input is tried too, then headers cut in the middle. The result is
        // not checked, since a cut near the end may leave a readable file.
        for (size_t cut = 0; cut < seed.size(); cut += 7) {
            // A copy of exactly the cut length, so a read past it shows under the sanitizers.
            std::vector<uint8_t> piece(seed.begin(), seed.begin() + long(cut));
            TQZXMesh mesh;
            std::string error;
            LoadXFileFromMemory(piece.data(), piece.size(), mesh, error);
        }
        // Flips start at byte 16, keeping the header intact so that the damage reaches the code
        // behind it. A flip may hit the same bit twice and undo itself.
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> flipped = seed;
            for (int k = 0; k < 4; ++k)
                flipped[16 + random() % (flipped.size() - 16)] ^= uint8_t(1u << (random() % 8));
            TQZXMesh mesh;
            std::string error;
            // Either answer is allowed, as a flip may only change a coordinate. An accepted mesh
            // must still be consistent: indices below the vertex count and attributes below the
            // material count.
            if (LoadXFileFromMemory(flipped.data(), flipped.size(), mesh, error)) {
                for (uint32_t i : mesh.Indices)
                    ASSERT_LT(i, mesh.Vertices.size());
                for (uint32_t a : mesh.Attributes)
                    ASSERT_LT(a, mesh.Materials.size());
            }
        }
    }
}

} // namespace

} // namespace QZXFile_test
