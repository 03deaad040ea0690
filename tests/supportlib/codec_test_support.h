#pragma once
// Shared by the JPEG, frame-format and codec tests: synthetic pictures and a second JPEG peer through
// libjpeg-turbo's plain API.
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kcr::testing_support {

// A smooth Y, Cb, Cr picture in 4-byte pixels (the fourth byte 0): smooth, so a JPEG round trip stays close.
inline std::vector<unsigned char> YCbCrPicture(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<unsigned char>(40 + 160 * x / std::max(width - 1, 1));
            p[1] = static_cast<unsigned char>(90 + 60 * y / std::max(height - 1, 1));
            p[2] = static_cast<unsigned char>(170 - 50 * x / std::max(width - 1, 1));
            p[3] = 0;
        }
    return pixels;
}

// A picture of one colour in Y, Cb, Cr.
inline std::vector<unsigned char> SolidPicture(int width, int height, unsigned char y, unsigned char cb,
                                               unsigned char cr) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = y;
        pixels[i + 1] = cb;
        pixels[i + 2] = cr;
    }
    return pixels;
}

// What the plain libjpeg API makes of a JPEG: size and 3-byte rows (1-byte for grey).
struct PeerPicture {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<unsigned char> rows;
};

inline PeerPicture PeerDecode(const std::vector<unsigned char>& jpeg, int scaleDown = 1,
                              J_COLOR_SPACE out = JCS_RGB) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(scaleDown);
    info.out_color_space = out;
    jpeg_start_decompress(&info);
    PeerPicture picture;
    picture.width = static_cast<int>(info.output_width);
    picture.height = static_cast<int>(info.output_height);
    picture.components = info.output_components;
    const size_t rowBytes = static_cast<size_t>(picture.width) * picture.components;
    picture.rows.resize(rowBytes * picture.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &picture.rows[info.output_scanline * rowBytes];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return picture;
}

// A JPEG made by the plain API from 3-byte (or 1-byte grey) rows; with asIs from 4-byte Y, Cb, Cr rows whose
// components libjpeg takes as they are (no colour transform), which is what the own encoder hands it.
inline std::vector<unsigned char> PeerEncode(const std::vector<unsigned char>& rows, int width, int height,
                                             J_COLOR_SPACE in, int components, int quality = 75,
                                             bool asIs = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.in_color_space = in;
    info.input_components = components;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (asIs) {
        info.in_color_space = JCS_EXT_RGBX;
        info.input_components = 4;
        info.jpeg_color_space = JCS_RGB;
    }
    jpeg_start_compress(&info, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * info.input_components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rows[info.next_scanline * rowBytes]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<unsigned char> jpeg(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return jpeg;
}

// The bytes of the first marker segment of the given kind (after its length field), empty when absent.
inline std::vector<unsigned char> MarkerSegment(const std::vector<unsigned char>& jpeg,
                                                unsigned char marker) {
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const size_t length = static_cast<size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == marker && i + 2 + length <= jpeg.size())
            return {jpeg.begin() + static_cast<long>(i + 4),
                    jpeg.begin() + static_cast<long>(i + 2 + length)};
        if (jpeg[i + 1] == 0xDA) break;
        i += 2 + length;
    }
    return {};
}

} // namespace kcr::testing_support
