// Saving bitmaps as files: BMP and JPEG through Qt's writers (JPEG through the JPEG image of a set quality),
// TGA and uncompressed DDS from our own, PNG through Qt; every file is written to a temporary file in its
// folder and renamed over the target.
#include <QBuffer>
#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "foundation/QZKeys.h"
#include "video/QZDrawUtils.h"

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF), Put16(out, v >> 16);
}

std::vector<uint8_t> Encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        throw EQZDrawUtilsException(std::string("Cannot encode ") + format);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Uncompressed true-colour TGA, 32 bits, rows from the top.
std::vector<uint8_t> EncodeTGA(const QImage& image) {
    std::vector<uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(out, uint32_t(image.width()));
    Put16(out, uint32_t(image.height()));
    out.push_back(32);
    out.push_back(0x28); // 8 alpha bits, origin top left
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* row = image.constScanLine(y);
        out.insert(out.end(), row, row + size_t(image.width()) * 4);
    }
    return out;
}

// Uncompressed A8R8G8B8 DDS.
std::vector<uint8_t> EncodeDDS(const QImage& image) {
    std::vector<uint8_t> out = {'D', 'D', 'S', ' '};
    uint32_t pitch = uint32_t(image.width()) * 4;
    Put32(out, 124);
    Put32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000); // caps, height, width, pitch, pixel format
    Put32(out, uint32_t(image.height()));
    Put32(out, uint32_t(image.width()));
    Put32(out, pitch);
    Put32(out, 0); // depth
    Put32(out, 0); // mip levels
    for (int i = 0; i < 11; ++i)
        Put32(out, 0);
    Put32(out, 32);         // pixel format size
    Put32(out, 0x41);       // RGB | alpha pixels
    Put32(out, 0);          // no FourCC
    Put32(out, 32);         // bits
    Put32(out, 0x00FF0000); // red
    Put32(out, 0x0000FF00); // green
    Put32(out, 0x000000FF); // blue
    Put32(out, 0xFF000000); // alpha
    Put32(out, 0x1000);     // texture
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* row = image.constScanLine(y);
        out.insert(out.end(), row, row + pitch);
    }
    return out;
}

} // namespace

void TQZJPEGImage::Assign(const QImage& bitmap) {
    if (bitmap.isNull()) {
        static_cast<TJPEGImage&>(*this) = TJPEGImage{};
        return;
    }
    const std::vector<uint8_t> bytes =
        Encoded(bitmap.convertToFormat(QImage::Format_RGB32), "JPEG", std::clamp(CompressionQuality, 1, 100));
    LoadFromBytes(bytes.data(), bytes.size());
}

QImage TQZJPEGImage::ToBitmap() const {
    QImage decoded;
    if (Empty() || !decoded.loadFromData(Bytes().data(), int(Bytes().size()), "JPEG")) return {};
    return decoded.convertToFormat(QImage::Format_ARGB32);
}

void TQZJPEGImage::SaveToFile(const std::string& fileName) const {
    WriteFileReplacing(fileName, Bytes());
}

void SaveBitmapToFile(const std::string& fileName, QImage& bitmap, TQZDirectX*, bool reloadAsJpeg,
                      int quality) {
    if (bitmap.isNull()) return;
    std::string extension = std::filesystem::path(fileName).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    std::vector<uint8_t> bytes;
    if (extension == ".bmp") {
        bytes = Encoded(bitmap.convertToFormat(QImage::Format_RGB888), "BMP");
    } else if (extension == ".jpg") {
        TQZJPEGImage jpeg;
        jpeg.CompressionQuality = quality;
        jpeg.Assign(bitmap);
        bytes = jpeg.Bytes();
        if (reloadAsJpeg) {
            QImage decoded = jpeg.ToBitmap();
            if (!decoded.isNull()) bitmap = decoded;
        }
    } else if (extension == ".png") {
        bytes = Encoded(bitmap.convertToFormat(QImage::Format_ARGB32), "PNG");
    } else if (extension == ".tga") {
        bytes = EncodeTGA(bitmap.convertToFormat(QImage::Format_ARGB32));
    } else {
        bytes = EncodeDDS(bitmap.convertToFormat(QImage::Format_ARGB32));
    }
    WriteFileReplacing(fileName, bytes);
}
