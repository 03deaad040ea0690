#pragma once
// Reading DirectDraw surface files (".dds"), the form most map textures ship in: the top level of a 2D
// texture, uncompressed (any 8- to 32-bit RGB, luminance or alpha layout given by bit masks) or block
// compressed (DXT1, DXT3, DXT5), with the mip levels the file holds. Cube maps, volumes and the DX10 header
// are refused. Every size and the mip count are checked against the bytes really there before any is read.
#include <QImage>
#include <cstddef>
#include <vector>

// True for bytes that begin like a DDS file ("DDS " and a 124-byte header).
bool IsDDSData(const void* data, size_t size);
// Decodes the top level into an ARGB32 picture; false (image untouched) for a file that is not a DDS file,
// holds a layout not listed above, or is shorter than its header says.
bool LoadDDSImage(const void* data, size_t size, QImage& image);
// Every level the file holds (one unless its header gives a mip count), largest first; false (levels
// untouched) as above, and for a mip count beyond a full chain or levels past the file's end.
bool LoadDDSLevels(const void* data, size_t size, std::vector<QImage>& levels);
