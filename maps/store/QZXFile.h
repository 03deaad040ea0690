#pragma once
// The reader of DirectX ".x" mesh files, the form in which the map manager delivers 3D models: the text
// ("txt "), binary ("bin ") and MSZIP-compressed ("tzip", "bzip") forms, with 32- or 64-bit floats.
//
// What it reads: frames with their transform matrices (applied to the meshes inside them, inner frames
// first), meshes with their faces (polygons become triangle fans), normals, texture coordinates and material
// lists, materials given inline or by reference to a named top-level material, and texture file names.
// Templates and object kinds it does not know are skipped.
//
// Every count, index and size is checked against the bytes that are really there; any mismatch refuses the
// whole file (Error names the first fault). Meshes without normals get area-weighted vertex normals.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gl/QZGLTypes.h"

// The most a file may hold once decompressed, and the most vertices and faces a file may declare.
constexpr size_t kXFileMaxBytes = size_t(64) << 20;
constexpr uint32_t kXFileMaxVertices = 1u << 22, kXFileMaxFaces = 1u << 22, kXFileMaxFaceCorners = 1024;

struct TQZXMaterial {
    D3DMATERIAL9 Material;
    std::string TextureFileName; // as the file gives it (folders included); empty when none
};

// All meshes of a file merged into one triangle list in model space.
struct TQZXMesh {
    std::vector<TQZMeshVertex> Vertices;
    std::vector<uint32_t> Indices;    // three per triangle
    std::vector<uint32_t> Attributes; // one material index per triangle
    std::vector<TQZXMaterial> Materials;
    uint32_t TriangleCount() const { return uint32_t(Indices.size() / 3); }
};

// Reads a whole ".x" file from memory; false (with Error) when it is refused. Mesh is cleared first.
bool LoadXFileFromMemory(const uint8_t* data, size_t size, TQZXMesh& mesh, std::string& error);

// The MSZIP container the compressed forms use, over the bytes after the 16-byte header: u32 total size
// (header included), then blocks of u16 uncompressed size (at most 32768), u16 compressed size (the "CK"
// signature included), "CK" and raw deflate data with the previous block's output as the dictionary.
// Returns false (with Error) for a broken container.
bool InflateXFileMSZip(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error);
// The inverse, for tests and tools: header (16 bytes, "tzip" or "bzip" form) plus the compressed body.
std::vector<uint8_t> DeflateXFileMSZip(const std::string& header, const std::vector<uint8_t>& body);
