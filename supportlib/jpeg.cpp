// The JPEG layer over libjpeg(-turbo).
//
// libjpeg reports fatal errors through a callback that must not return. C++ exceptions cannot unwind
// through libjpeg's C frames, so the callback jumps back (longjmp) to the call that entered libjpeg, which
// resets the libjpeg object and throws there. The functions holding such a jump target keep no local with a
// destructor, so the jump skips nothing that needs cleaning up.
#include "supportlib/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "supportlib/base_exports.h"

namespace {

// Rows handed to libjpeg per call: enough for a whole MCU row of 4:2:0 at any scale.
constexpr int kRowBatch = 16;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void ExitOnError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    kcr::GetLogger()->Print(2, "JPEG error: %s", text);
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Creates a compression or decompression object with the error manager above.
template <typename Info, typename Create>
void CreateObject(Info& info, ErrorManager& errors, Create create) {
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ExitOnError;
    info.err = &errors.pub;
    if (setjmp(errors.jump) != 0) throw EJPEGFailure{};
    create(&info);
}

// The caller's area as libjpeg's destination: a full area is an error, never a reason to write further.
void InitDestination(j_compress_ptr) {}
boolean EmptyOutputBuffer(j_compress_ptr info) {
    ERREXIT(info, JERR_BUFFER_SIZE);
    return FALSE;
}
void TermDestination(j_compress_ptr) {}

} // namespace

// ---- Compressor ----

struct CJPEGEncoder::State {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    jpeg_destination_mgr destination{};
};

CJPEGEncoder::CJPEGEncoder() : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    CreateObject(s.info, s.errors, [](j_compress_ptr info) { jpeg_create_compress(info); });
    s.destination.init_destination = InitDestination;
    s.destination.empty_output_buffer = EmptyOutputBuffer;
    s.destination.term_destination = TermDestination;
}

CJPEGEncoder::~CJPEGEncoder() { jpeg_destroy_compress(&m_state->info); }

void CJPEGEncoder::Setup(int width, int height, int quality) {
    m_width = width;
    m_height = height;
    m_quality = std::clamp(quality, 1, 100);
    State& s = *m_state;
    if (setjmp(s.errors.jump) != 0) {
        jpeg_abort_compress(&s.info);
        throw EJPEGFailure{};
    }
    jpeg_abort_compress(&s.info);
    // A size libjpeg cannot take (zero, negative) is refused when compression starts.
    s.info.image_width = static_cast<JDIMENSION>(std::max(width, 0));
    s.info.image_height = static_cast<JDIMENSION>(std::max(height, 0));
    s.info.in_color_space = JCS_YCbCr;
    s.info.input_components = 3;
    jpeg_set_defaults(&s.info); // YCbCr, 4:2:0, standard Huffman tables, integer DCT, JFIF marker
    jpeg_set_quality(&s.info, m_quality, TRUE);
    // The input is already YCbCr, one pixel in 4 bytes. Declaring it 4-byte RGB and the JPEG as RGB makes
    // libjpeg take the first three bytes of each pixel as they are (no colour transform) straight from the
    // caller's rows. What is written stays a YCbCr JFIF stream: the markers come from the defaults above.
    s.info.in_color_space = JCS_EXT_RGBX;
    s.info.input_components = 4;
    s.info.jpeg_color_space = JCS_RGB;
}

void CJPEGEncoder::Encode(const unsigned char* pixels, int /*pixelBytes*/, unsigned char* destination, int capacity,
                          int& compressedSize, int rowDistance) {
    if (pixels == nullptr || destination == nullptr) throw kcr::CException("Using null-pointer");
    if (capacity < 0 || rowDistance < 0) throw kcr::CException("Invalid JPEG buffer size");
    State& s = *m_state;
    if (setjmp(s.errors.jump) != 0) {
        jpeg_abort_compress(&s.info);
        throw EJPEGFailure{};
    }
    s.destination.next_output_byte = destination;
    s.destination.free_in_buffer = static_cast<size_t>(capacity);
    s.info.dest = &s.destination;
    jpeg_start_compress(&s.info, TRUE);
    const size_t rowBytes = rowDistance > 0 ? static_cast<size_t>(rowDistance) : size_t{s.info.image_width} * 4;
    JSAMPROW rows[kRowBatch];
    while (s.info.next_scanline < s.info.image_height) {
        const JDIMENSION first = s.info.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(kRowBatch, s.info.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = const_cast<JSAMPROW>(pixels + (first + i) * rowBytes);
        jpeg_write_scanlines(&s.info, rows, count);
    }
    jpeg_finish_compress(&s.info);
    compressedSize = capacity - static_cast<int>(s.destination.free_in_buffer);
}

// ---- Decompressor ----

struct CJPEGDecoder::State {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
};

CJPEGDecoder::CJPEGDecoder() : m_state(std::make_unique<State>()) {
    CreateObject(m_state->info, m_state->errors, [](j_decompress_ptr info) { jpeg_create_decompress(info); });
}

CJPEGDecoder::~CJPEGDecoder() { jpeg_destroy_decompress(&m_state->info); }

void CJPEGDecoder::SetSwapRGB(bool swap) { m_swapRGB = swap; }

void CJPEGDecoder::ReadHeader(const unsigned char* data, int size, int& width, int& height, int& scanComponents) {
    if (size < 0 || (data == nullptr && size > 0)) throw kcr::CException("Using null-pointer");
    State& s = *m_state;
    if (setjmp(s.errors.jump) != 0) {
        jpeg_abort_decompress(&s.info);
        throw EJPEGFailure{};
    }
    jpeg_abort_decompress(&s.info);
    jpeg_mem_src(&s.info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&s.info, FALSE) == JPEG_HEADER_OK) {
        width = static_cast<int>(s.info.image_width);
        height = static_cast<int>(s.info.image_height);
        scanComponents = s.info.comps_in_scan;
    } else {
        width = height = scanComponents = 0;
    }
    jpeg_abort_decompress(&s.info);
}

void CJPEGDecoder::Decode(const unsigned char* data, int size, unsigned char* destination, int rowDistance, int rows,
                          int scaleDown, int pixelFormat) {
    if (pixelFormat < 1 || pixelFormat > 3)
        throw kcr::CException("JPEG decoder: unsupported pixel format " + std::to_string(pixelFormat));
    if (scaleDown != 1 && scaleDown != 2 && scaleDown != 4 && scaleDown != 8)
        throw kcr::CException("JPEG decoder: unsupported scale-down " + std::to_string(scaleDown));
    if (size < 0 || rows < 0 || rowDistance < 0 || (data == nullptr && size > 0) ||
        (destination == nullptr && rows > 0))
        throw kcr::CException("Using null-pointer");

    // How an output row reaches the destination when libjpeg cannot write it there itself.
    enum class Expand { None, GreyToYCbCr, ThreeToFour };
    State& s = *m_state;
    if (setjmp(s.errors.jump) != 0) {
        jpeg_abort_decompress(&s.info);
        throw EJPEGFailure{};
    }
    jpeg_abort_decompress(&s.info);
    jpeg_mem_src(&s.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&s.info, TRUE);
    s.info.scale_num = 1;
    s.info.scale_denom = static_cast<unsigned int>(scaleDown);
    Expand expand = Expand::None;
    switch (pixelFormat) {
    case 1:
        s.info.out_color_space = JCS_GRAYSCALE;
        break;
    case 2:
        s.info.out_color_space = m_swapRGB ? JCS_EXT_BGRX : JCS_EXT_RGBX;
        break;
    default:
        if (s.info.jpeg_color_space == JCS_YCbCr) {
            // The mirror of the compressor: calling the components RGB skips the colour transform and lets
            // libjpeg write Y, Cb, Cr in 4-byte pixels itself.
            s.info.jpeg_color_space = JCS_RGB;
            s.info.out_color_space = JCS_EXT_RGBX;
        } else if (s.info.jpeg_color_space == JCS_GRAYSCALE) {
            s.info.out_color_space = JCS_GRAYSCALE;
            expand = Expand::GreyToYCbCr;
        } else {
            s.info.out_color_space = JCS_YCbCr; // libjpeg refuses what it cannot convert
            expand = Expand::ThreeToFour;
        }
        break;
    }
    jpeg_start_decompress(&s.info);

    const size_t rowBytes = static_cast<size_t>(s.info.output_width) * s.info.output_components;
    const JDIMENSION outRows = std::min<JDIMENSION>(static_cast<JDIMENSION>(rows), s.info.output_height);
    const size_t distance = static_cast<size_t>(rowDistance);
    if (expand == Expand::None && rowBytes <= distance) {
        JSAMPROW targets[kRowBatch];
        while (s.info.output_scanline < outRows) {
            const JDIMENSION first = s.info.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(kRowBatch, outRows - first);
            for (JDIMENSION i = 0; i < count; ++i) targets[i] = destination + (first + i) * distance;
            jpeg_read_scanlines(&s.info, targets, count);
        }
    } else {
        m_row.resize(rowBytes);
        const size_t pixels = std::min<size_t>(s.info.output_width, distance / 4);
        while (s.info.output_scanline < outRows) {
            unsigned char* target = destination + s.info.output_scanline * distance;
            JSAMPROW row = m_row.data();
            jpeg_read_scanlines(&s.info, &row, 1);
            switch (expand) {
            case Expand::None:
                std::memcpy(target, row, std::min(rowBytes, distance));
                break;
            case Expand::GreyToYCbCr:
                for (size_t x = 0; x < pixels; ++x) {
                    target[4 * x] = row[x];
                    target[4 * x + 1] = 128;
                    target[4 * x + 2] = 128;
                }
                break;
            case Expand::ThreeToFour:
                for (size_t x = 0; x < pixels; ++x) std::memcpy(target + 4 * x, row + 3 * x, 3);
                break;
            }
        }
    }
    // Rows beyond the destination are not decoded at all.
    if (s.info.output_scanline < s.info.output_height)
        jpeg_abort_decompress(&s.info);
    else
        jpeg_finish_decompress(&s.info);
}
