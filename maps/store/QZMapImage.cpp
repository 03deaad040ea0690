/*
 * Cuts a map picture into JPEG tiles, stores and reloads them with the picture's header, and
 * computes where each tile lies when drawn. A picture file enters through LoadFromFile, which
 * decodes, cuts and hashes it; stored data enters through LoadFromQZData, which leaves the tiles
 * encoded, and DecodeMapTile turns one into pixels. Tiles are held column first, Tiles[c][r], and
 * the last column and row may be smaller than kMapTileSize. Cutting, loading and tile sizes all
 * take the grid from GetCutCount, so a change there also affects data already stored.
 */
#include "maps/store/QZMapImage.h"

#include <QBuffer>
#include <QImageReader>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <jpeglib.h>

#include "foundation/QZCrypto.h"
#include "foundation/QZFormat.h"
#include "foundation/QZStreams.h"
#include "maps/store/QZMapVertex.h"

using namespace qzgl;

// ---------------------------------------------------------------------------------------------------------
// Tile JPEG files (libjpeg-turbo)

namespace {

// Public has to stay the first member: libjpeg knows only the jpeg_error_mgr, and JPEGErrorExit
// casts that pointer back to the whole struct to reach Jump.
struct TJPEGErrorManager {
    jpeg_error_mgr Public;
    jmp_buf Jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process; the jump
// goes back to the setjmp of the running call instead.
void JPEGErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TJPEGErrorManager*>(info->err)->Jump, 1);
}
// Replaces the default output, which writes libjpeg's messages to stderr.
void JPEGNoMessage(j_common_ptr) {}

// The plain C part of the encoder: no C++ object lives across the jump.
bool CompressRows(const QImage& rgb32, int quality, unsigned char** out, unsigned long* outSize) {
    jpeg_compress_struct info;
    TJPEGErrorManager error;
    info.err = jpeg_std_error(&error.Public);
    error.Public.error_exit = JPEGErrorExit;
    error.Public.output_message = JPEGNoMessage;
    if (setjmp(error.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // As *out is null on entry, libjpeg allocates the buffer with malloc and enlarges it when
    // needed; the final address and size are stored by jpeg_finish_compress.
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = JDIMENSION(rgb32.width());
    info.image_height = JDIMENSION(rgb32.height());
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX; // QImage's 32-bit pixels in memory on a little-endian machine
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const, but compression only reads the row.
        // jpeg_write_scanlines advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(rgb32.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Reads the header, refuses a picture larger than maxWidth x maxHeight, decodes into pixels (BGRX rows of
// the picture's width, sized by the caller after the header through prepare).
template <class Prepare>
bool DecompressRows(const uint8_t* data, size_t size, int maxWidth, int maxHeight, Prepare prepare) {
    jpeg_decompress_struct info;
    TJPEGErrorManager error;
    info.err = jpeg_std_error(&error.Public);
    error.Public.error_exit = JPEGErrorExit;
    error.Public.output_message = JPEGNoMessage;
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    // The size is judged from the header alone, so a picture announcing huge dimensions is refused
    // before any pixel memory is allocated for it.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
        info.image_width > JDIMENSION(maxWidth) || info.image_height > JDIMENSION(maxHeight)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Must stand between the two calls around it: jpeg_read_header fills in a default colour
    // space, and jpeg_start_decompress fixes the choice.
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    uint8_t* (*rowOf)(void*, int) = nullptr;
    // The output size is final only after jpeg_start_decompress. The caller then makes its buffer
    // and sets rowOf, which maps the returned target and a row number to that row's memory; a null
    // target gives up.
    void* target = prepare(int(info.output_width), int(info.output_height), rowOf);
    if (!target) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rowOf(target, int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Each byte is widened before the shift, since 0x80 or more shifted by 24 would not fit a signed
// int. Reading byte by byte also works at any alignment: 36 00 00 00 (hex) gives 54.
uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An uncompressed (or bit-field) BMP file holds every row its header announces; compressed ones are left to
// the reader's own checks.
bool BMPRowsPresent(const uint8_t* data, size_t size) {
    // 54 bytes are the 14-byte file header and the 40-byte info header, which covers every field
    // read below.
    if (size < 54) return false;
    const uint64_t offset = LittleEndian32(data + 10);
    const int64_t width = int32_t(LittleEndian32(data + 18));
    const int64_t height = int32_t(LittleEndian32(data + 22));
    const uint32_t bitCount = uint32_t(data[28]) | uint32_t(data[29]) << 8;
    const uint32_t compression = LittleEndian32(data + 30);
    if (compression != 0 && compression != 3) return true;
    if (width <= 0 || height == 0 || bitCount == 0 || bitCount > 32) return false;
    // BMP rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
    // words, so 32 bytes for 30 bytes of pixels.
    const uint64_t stride = (uint64_t(width) * bitCount + 31) / 32 * 4;
    // A negative height marks rows stored top-down. The 64-bit type lets even the lowest 32-bit
    // value be negated.
    const uint64_t rows = uint64_t(height < 0 ? -height : height);
    // With width below 2^31 and at most 32 bits per pixel, the largest sum is 2^64 - 2^33 plus an
    // offset below 2^32, so it cannot wrap round to a small number.
    return offset + stride * rows <= size;
}

} // namespace

// Returns nullptr for a null picture, a libjpeg error or a result too large for the 32-bit size of
// the memory object.
IQZMemPtr EncodeMapTileJPEG(const QImage& picture, int quality) {
    if (picture.isNull()) return nullptr;
    // CompressRows reads four bytes per pixel in BGRX order, so any other format has to be
    // converted first.
    const QImage rgb32 = picture.convertToFormat(QImage::Format_RGB32);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const bool ok = CompressRows(rgb32, quality, &out, &outSize);
    IQZMemPtr mem;
    if (ok && outSize > 0 && outSize <= 0x7FFFFFFF) {
        mem = CreateQZMemSized(int32_t(outSize));
        std::memcpy(mem->GetMemory(), out, outSize);
    }
    // The buffer comes from libjpeg's malloc, hence free and not delete; the memory object holds
    // its own copy by now.
    std::free(out);
    return mem;
}

// Every failure gives a null QImage: no data, an empty maxSize, a picture larger than maxSize in
// either direction, or content that does not decode. The kind is told from the first bytes; a JPEG
// starts with FF D8, so "BM" cannot be one.
QImage DecodeMapTile(const IQZMemPtr& jpeg, const QSize& maxSize) {
    if (!jpeg || jpeg->GetSize() <= 0 || maxSize.isEmpty()) return {};
    if (jpeg->GetSize() >= 2 && jpeg->GetMemory()[0] == 'B' && jpeg->GetMemory()[1] == 'M') {
        // A BMP tile: Qt's reader checks the header against the bytes; its size is judged before decoding,
        // and uncompressed rows must all lie in the file (the reader would make up the missing ones).
        if (!BMPRowsPresent(jpeg->GetMemory(), size_t(jpeg->GetSize()))) return {};
        // fromRawData does not copy, so the bytes must stay alive until the reader is done; the
        // caller's reference to jpeg sees to that.
        QByteArray bytes =
            QByteArray::fromRawData(reinterpret_cast<const char*>(jpeg->GetMemory()), jpeg->GetSize());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "BMP");
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > maxSize.width() || size.height() > maxSize.height()) return {};
        const QImage picture = reader.read();
        if (picture.isNull() || picture.size() != size) return {};
        return picture.convertToFormat(QImage::Format_RGB32);
    }
    QImage picture;
    // The row function captures nothing, so that it converts to the plain function pointer
    // DecompressRows expects; the picture travels as the untyped target instead.
    auto prepare = [&picture](int width, int height, uint8_t* (*&rowOf)(void*, int)) -> void* {
        picture = QImage(width, height, QImage::Format_RGB32);
        if (picture.isNull()) return nullptr;
        rowOf = [](void* target, int y) { return static_cast<QImage*>(target)->scanLine(y); };
        return &picture;
    };
    if (!DecompressRows(jpeg->GetMemory(), size_t(jpeg->GetSize()), maxSize.width(), maxSize.height(),
                        prepare))
        return {};
    return picture;
}

// A tile that fails to encode stays nullptr at its place in the grid; the cut itself goes on.
std::vector<std::vector<IQZMemPtr>> CutImage(const QImage& picture) {
    const QSize count = GetCutCount(picture.size());
    std::vector<std::vector<IQZMemPtr>> tiles(size_t(count.width()),
                                              std::vector<IQZMemPtr>(size_t(count.height())));
    for (int32_t c = 0; c < count.width(); ++c)
        for (int32_t r = 0; r < count.height(); ++r) {
            const int x = c * kMapTileSize, y = r * kMapTileSize;
            // The last column and row are clipped to the picture because QImage::copy would fill
            // the area outside it with blank pixels. The result must agree with GetTileSize.
            const QRect part(x, y, std::min(kMapTileSize, picture.width() - x),
                             std::min(kMapTileSize, picture.height() - y));
            tiles[size_t(c)][size_t(r)] = EncodeMapTileJPEG(picture.copy(part));
        }
    return tiles;
}

// ---------------------------------------------------------------------------------------------------------
// The image

TQZMapImage::TQZMapImage() {
    ItemType = stImage;
}

// Outside the grid the size is 0 x 0. The last column takes the remainder: a picture two tiles and
// 10 pixels wide ends in a column 10 wide, while an exact multiple leaves remainder 0, which
// stands for a full tile.
QSize GetTileSize(const QSize& pictureSize, int32_t column, int32_t row) {
    const QSize count = GetCutCount(pictureSize);
    if (column < 0 || row < 0 || column >= count.width() || row >= count.height()) return {0, 0};
    const int32_t w = column == count.width() - 1
                          ? IfNullThen(pictureSize.width() % kMapTileSize, kMapTileSize)
                          : kMapTileSize;
    const int32_t h = row == count.height() - 1
                          ? IfNullThen(pictureSize.height() % kMapTileSize, kMapTileSize)
                          : kMapTileSize;
    return {w, h};
}

void TQZMapImage::GetTileQuad(int32_t column, int32_t row, TQZMapVertex quad[4], uint32_t colour) const {
    const QSize size = GetTileSize({Width, Height}, column, row);
    const float w = float(size.width()), h = float(size.height());
    // The tile's centre in picture pixels, y downwards. The next step moves the origin to the
    // picture's middle and turns y into -z: with Width 1000, a centre at x = 100 lands at -400.
    // Width / 2 is an integer division, so an odd width is centred on the lower half.
    const float x = float(column) * kMapTileSize + w / 2, y = float(row) * kMapTileSize + h / 2;
    CreateMapVertexRect({x - float(Width / 2), 0, -(y - float(Height / 2))}, {w, h}, colour, quad);
    // The coordinates are fractions of a full tile, so a texture must be kMapTileSize on each side
    // with a smaller tile in its top left corner; a half-wide tile ends at u = 0.5.
    const float tu = w / kMapTileSize, tv = h / kMapTileSize;
    quad[0].u = 0, quad[0].v = 0;
    quad[1].u = tu, quad[1].v = 0;
    quad[2].u = tu, quad[2].v = tv;
    quad[3].u = 0, quad[3].v = tv;
}

void TQZMapImage::GetTileRects(int32_t column, int32_t row, TQZRect& rect, TQZFloatRect& texRect,
                               double pixelsPerUnit) const {
    const QSize size = GetTileSize({Width, Height}, column, row);
    // All lengths are in units from here on, with the origin in the picture's middle and y still
    // downwards, unlike GetTileQuad. A width of 1000 at 2 pixels per unit spans 500 units, so
    // column 0 starts at -250.
    const double d = kMapTileSize / pixelsPerUnit;
    const double tw = column == CutCountX - 1 ? size.width() / pixelsPerUnit : d;
    const double th = row == CutCountY - 1 ? size.height() / pixelsPerUnit : d;
    const double cx = d * column + tw / 2 - Width / pixelsPerUnit / 2;
    const double cy = d * row + th / 2 - Height / pixelsPerUnit / 2;
    // Converting a non-finite or too large double to int32_t is undefined in C++, so such edges
    // become 0.
    auto round = [](double v) {
        const double r = std::nearbyint(v);
        return std::isfinite(r) && std::fabs(r) < 2147483647.0 ? int32_t(r) : 0;
    };
    // Edges are rounded, not sizes, so that rounding errors do not add up from tile to tile.
    rect = {round(cx - tw / 2), round(cy - th / 2), round(cx + tw / 2), round(cy + th / 2)};
    texRect = TQZFloatRect::Create(0, 0, float(tw / d), float(th / d));
}

TQZFloatRect TQZMapImage::GetSizeRect() const {
    return TQZFloatRect::Create(0, 0, float(Width), float(Height));
}

IQZMemPtr TQZMapImage::GetTile(int32_t column, int32_t row) const {
    // Checked against Tiles itself and not the cut counts. nullptr therefore means outside the
    // grid, nothing loaded, or a tile without content.
    if (column < 0 || row < 0 || size_t(column) >= Tiles.size() ||
        size_t(row) >= Tiles[size_t(column)].size())
        return nullptr;
    return Tiles[size_t(column)][size_t(row)];
}

double TQZMapImage::PixelsToMeters(double value) const {
    // The method hides the free function of the same name, so the :: is needed here and in the
    // three conversions below.
    return ::PixelsToMeters(ImageInfo, value);
}
double TQZMapImage::MetersToPixels(double value) const {
    return ::MetersToPixels(ImageInfo, value);
}
D3DXVECTOR3 TQZMapImage::ImageToMeters(const D3DXVECTOR3& p) const {
    return ::ImageToMeters(ImageInfo, p);
}
D3DXVECTOR3 TQZMapImage::MetersToImage(const D3DXVECTOR3& p) const {
    return ::MetersToImage(ImageInfo, p);
}

void TQZMapImage::SaveToQZData(IQZDataPtr& data) const {
    SaveHeader(false, data);
    data->SetInteger("Width", Width);
    data->SetInteger("Height", Height);
    IQZDataPtr info;
    WriteMapImageInfo(ImageInfo, info);
    data->SetQZData("ImageData", info);
    IQZDataPtr pieces = data->SetNewQZData("ImagePieces");
    // LoadFromQZData compares both counts with the cut of Width x Height and refuses the data when
    // they differ.
    pieces->SetInteger("CutCountX", CutCountX);
    pieces->SetInteger("CutCountY", CutCountY);
    IQZDataPtr columns = pieces->SetNewQZData("Pieces");
    for (int32_t c = 0; c < CutCountX; ++c) {
        IQZDataPtr column;
        columns->AddNewQZData(column);
        for (int32_t r = 0; r < CutCountY; ++r) {
            const IQZMemPtr tile = GetTile(c, r);
            // A tile that could not be made is an empty item, so that the others keep their places.
            if (tile)
                column->AddRawDataFromBuffer(tile->GetMemory(), tile->GetSize());
            else
                column->AddRawDataFromBuffer(nullptr, 0);
        }
    }
    data->SetString("FileName", FileName);
}

void TQZMapImage::LoadFromQZData(const IQZDataPtr& data) {
    TQZMapStoreItem::LoadFromQZData(data);
    // Old tiles go before anything can throw, so a refused load does not leave the previous
    // picture's tiles under the new header.
    Tiles.clear();
    CutCountX = CutCountY = 0;
    // Only the header is known until the whole content has been read (also when the pieces are refused).
    State = sisHashOnly;
    if (HashOnly) return;
    Width = data->GetInteger("Width", -1);
    Height = data->GetInteger("Height", -1);
    ImageInfo = CreateEmptyMapImageInfo();
    if (const IQZDataPtr info = data->Exists("ImageData") ? data->GetQZData("ImageData") : nullptr)
        ReadMapImageInfo(info, ImageInfo);

    // The pieces must be the picture's cut, column by column, each a raw item.
    auto refuse = [] { throw EQZMapImageError("Map image pieces do not match the picture"); };
    int32_t countX = 0, countY = 0;
    // Pieces are gathered in locals and moved into the members after the last check. An exception
    // on the way leaves no tiles and State at sisHashOnly, though Width, Height and ImageInfo are
    // already the new ones.
    std::vector<std::vector<IQZMemPtr>> tiles;
    if (data->Exists("ImagePieces")) {
        const IQZDataPtr pieces = data->GetQZData("ImagePieces");
        countX = pieces->GetInteger("CutCountX", 0);
        countY = pieces->GetInteger("CutCountY", 0);
        const QSize expected = ::GetCutCount({Width, Height});
        // The stored counts must match the picture size before they are used to size the vectors.
        if (countX != expected.width() || countY != expected.height()) refuse();
        const IQZDataPtr columns = pieces->Exists("Pieces") ? pieces->GetQZData("Pieces") : CreateQZData();
        if (columns->GetCount() != countX) refuse();
        tiles.resize(size_t(countX));
        for (int32_t c = 0; c < countX; ++c) {
            if (columns->GetDataTypeByIndex(c) != dtQZData) refuse();
            const IQZDataPtr column = columns->GetQZDataByIndex(c);
            if (column->GetCount() != countY) refuse();
            tiles[size_t(c)].resize(size_t(countY));
            for (int32_t r = 0; r < countY; ++r) {
                if (column->GetDataTypeByIndex(r) != dtRawData) refuse();
                const int32_t size = column->GetRawDataSizeByIndex(r);
                // The empty item SaveToQZData writes for a missing tile: the place stays nullptr
                // and the load goes on.
                if (size <= 0) continue;
                // Exactly the stored size, read into a buffer of that size.
                IQZMemPtr tile = CreateQZMemSized(size);
                if (column->ReadRawDataByIndex(r, tile->GetMemory(), size) != size) refuse();
                tiles[size_t(c)][size_t(r)] = std::move(tile);
            }
        }
    } else if (!::GetCutCount({Width, Height}).isEmpty()) {
        refuse();
    }
    Tiles = std::move(tiles);
    CutCountX = countX;
    CutCountY = countY;
    FileName = data->GetString("FileName", "[Image]");
    State = sisLoaded;
}

void TQZMapImage::LoadFromFile(const std::string& fileName, const TQZMapImageInfo& info) {
    ItemType = stImage;
    FileName = fileName;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw EFOpenError(
            Format("Cannot open file \"%s\". %s", {fileName, std::string(std::strerror(errno))}));
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    in.seekg(0, std::ios::beg);
    if (length < 0 || !in) throw EReadError("Stream read error");
    // The whole file is kept in memory because the hash needs its exact bytes; the picture is
    // decoded from the same buffer.
    QByteArray bytes;
    bytes.resize(qsizetype(length));
    if (length > 0 && !in.read(bytes.data(), length)) throw EReadError("Stream read error");
    Size = int64_t(length);

    // The header gives the size; the picture is decoded with the reader's own checks.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize headerSize = reader.size();
    if (headerSize.isValid()) {
        Width = headerSize.width();
        Height = headerSize.height();
    }
    QImage picture;
    // A size that yields no tiles is not decoded at all, only its header values are kept.
    if (headerSize.isValid() && !::GetCutCount(headerSize).isEmpty()) picture = reader.read();
    // An unreadable picture throws nothing: this block is skipped and Tiles, Hash and State stay
    // as they were, so callers have to look at State.
    if (!picture.isNull() && picture.size() == headerSize) {
        Tiles = ::CutImage(picture);
        const QSize count = ::GetCutCount(picture.size());
        CutCountX = count.width();
        CutCountY = count.height();
        // The hash covers the file as read, not the tiles, so the JPEG quality used for cutting
        // has no influence on it.
        TQZSHA1::Hash(bytes.constData(), size_t(bytes.size()), Hash.data());
        State = sisLoaded;
        HashOnly = false;
    }
    ImageInfo = info;
}

IQZMapImagePtr CreateMapImage(const IQZDataPtr& data) {
    auto image = std::make_shared<TQZMapImage>();
    image->LoadFromQZData(data);
    return image;
}

// Throws when the file cannot be opened or read, but returns an image without tiles when its
// content is no usable picture.
IQZMapImagePtr CreateMapImage(const std::string& fileName, const TQZMapImageInfo& info) {
    auto image = std::make_shared<TQZMapImage>();
    image->LoadFromFile(fileName, info);
    return image;
}
