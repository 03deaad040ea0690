// The JPEG layer over libjpeg(-turbo).
//
// libjpeg reports fatal errors through a callback that must not return. C++ exceptions cannot unwind
// through libjpeg's C frames, so the callback jumps back (longjmp) to the call that entered libjpeg, which
// resets the libjpeg object and throws there. The functions holding such a jump target keep no local with a
// destructor, so the jump skips nothing that needs cleaning up.
#include "supportlib/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "supportlib/base_exports.h"

namespace {

// Rows handed to libjpeg per call: enough for a whole MCU row of 4:2:0 at any scale.
constexpr int kRowBatch = CJPEGEncoder::kRowBatch;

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
template <typename Info, typename Create> void CreateObject(Info& info, ErrorManager& errors, Create create) {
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

// ---- The planar input ----

// What libjpeg would do itself before its DCT, done here over the caller's 4-byte Y, Cb, Cr rows so it runs
// in one pass over rows still in the cache: luma copied, chroma averaged over 2 x 2 pixels with libjpeg's
// alternating bias (1, 2, 1, 2 ... along each row), and the last column repeated out to whole blocks.
void SplitLumaRow(const unsigned char* row, int width, int columns, unsigned char* luma) {
    int x = 0;
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi32(0xFF);
    auto four = [&](int at) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * at)), low);
    };
    for (; x + 16 <= width; x += 16) {
        const __m128i y = _mm_packus_epi16(_mm_packs_epi32(four(x), four(x + 4)),
                                           _mm_packs_epi32(four(x + 8), four(x + 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), y);
    }
#endif
    for (; x < width; ++x)
        luma[x] = row[4 * x];
    for (; x < columns; ++x)
        luma[x] = row[4 * (width - 1)];
}

void SplitChromaRow(const unsigned char* top, const unsigned char* bottom, int width, int columns,
                    unsigned char* cb, unsigned char* cr) {
    int j = 0;
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi32(0xFF), third = _mm_set1_epi32(0x00FF0000);
    // Cb and Cr of each pixel as two 16-bit lanes.
    auto split = [&](__m128i p) {
        return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), low), _mm_and_si128(p, third));
    };
    const __m128i bias = _mm_setr_epi16(1, 1, 0, 0, 2, 2, 0, 0); // an even then an odd output column
    // Pixels 2j + 4k .. 2j + 4k + 3: Cb, Cr of output columns j + 2k and j + 2k + 1 in the low 64 bits.
    auto twoColumns = [&](int k) {
        const size_t at = 4 * (2 * static_cast<size_t>(j) + 4 * static_cast<size_t>(k));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + at));
        __m128i sum = _mm_add_epi16(split(t), split(b));
        sum = _mm_add_epi16(sum, _mm_srli_epi64(sum, 32));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, bias), 2);
        return _mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 3, 2, 0));
    };
    const __m128i lowByte = _mm_set1_epi16(0xFF);
    for (; 2 * j + 16 <= width && j + 8 <= columns; j += 8) {
        const __m128i uv = _mm_packus_epi16(_mm_unpacklo_epi64(twoColumns(0), twoColumns(1)),
                                            _mm_unpacklo_epi64(twoColumns(2), twoColumns(3)));
        const __m128i u = _mm_and_si128(uv, lowByte);
        const __m128i v = _mm_srli_epi16(uv, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + j), _mm_packus_epi16(u, u));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + j), _mm_packus_epi16(v, v));
    }
#endif
    for (; j < columns; ++j) {
        const size_t x0 = 4 * static_cast<size_t>(std::min(2 * j, width - 1));
        const size_t x1 = 4 * static_cast<size_t>(std::min(2 * j + 1, width - 1));
        const int bias = 1 + (j & 1);
        cb[j] = static_cast<unsigned char>(
            (top[x0 + 1] + top[x1 + 1] + bottom[x0 + 1] + bottom[x1 + 1] + bias) >> 2);
        cr[j] = static_cast<unsigned char>(
            (top[x0 + 2] + top[x1 + 2] + bottom[x0 + 2] + bottom[x1 + 2] + bias) >> 2);
    }
}

// ---- The direct YUYV output ----

// libjpeg's smooth 4:2:0 upsampling of one output row's chroma, then the image layer's rounded-up mean of
// each pixel pair. Vertically each column sums 3 x the nearest chroma row and 1 x the next nearest; sums
// holds these column sums with the outer columns repeated once on either side (sums[0] = sums[1] and
// sums[pairs + 1] = sums[pairs]), which turns libjpeg's special first and last columns into the general case.
// Horizontally the left pixel of a pair weighs its column 3:1 against the left neighbour with bias 8, the
// right pixel against the right neighbour with bias 7.
unsigned char PairChroma(const uint16_t* sums, int j) {
    const int three = 3 * sums[j + 1];
    return static_cast<unsigned char>((((three + sums[j] + 8) >> 4) + ((three + sums[j + 2] + 7) >> 4) + 1) >>
                                      1);
}

void ColumnSums(const unsigned char* nearRow, const unsigned char* farRow, int pairs, uint16_t* sums) {
    int j = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; j + 8 <= pairs; j += 8) {
        const __m128i n =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(nearRow + j)), zero);
        const __m128i f =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(farRow + j)), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + j + 1),
                         _mm_add_epi16(_mm_add_epi16(n, n), _mm_add_epi16(n, f)));
    }
#endif
    for (; j < pairs; ++j)
        sums[j + 1] = static_cast<uint16_t>(3 * nearRow[j] + farRow[j]);
    sums[0] = sums[1];
    sums[pairs + 1] = sums[pairs];
}

// One YUYV row (Y0 U Y1 V), or with uyvy one UYVY row (U Y0 V Y1), from its luma row and the column sums of
// both chroma components.
template <bool uyvy>
void PackFourTwoTwoRow(const unsigned char* luma, const uint16_t* cbSums, const uint16_t* crSums, int pairs,
                       unsigned char* out) {
    int j = 0;
#ifdef __SSE2__
    const __m128i eight = _mm_set1_epi16(8), seven = _mm_set1_epi16(7);
    auto chroma = [&](const uint16_t* sums) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j + 1));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + j + 2));
        const __m128i three = _mm_add_epi16(_mm_add_epi16(t, t), t);
        const __m128i a = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(three, left), eight), 4);
        const __m128i b = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(three, right), seven), 4);
        return _mm_avg_epu16(a, b); // (a + b + 1) >> 1
    };
    for (; j + 8 <= pairs; j += 8) {
        const __m128i u = chroma(cbSums);
        const __m128i v = chroma(crSums);
        const __m128i uv = _mm_unpacklo_epi8(_mm_packus_epi16(u, u), _mm_packus_epi16(v, v));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * j));
        if constexpr (uyvy) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_unpacklo_epi8(uv, y));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j + 16), _mm_unpackhi_epi8(uv, y));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_unpacklo_epi8(y, uv));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j + 16), _mm_unpackhi_epi8(y, uv));
        }
    }
#endif
    constexpr int yAt = uyvy ? 1 : 0, cAt = uyvy ? 0 : 1;
    for (; j < pairs; ++j) {
        out[4 * j + yAt] = luma[2 * j];
        out[4 * j + cAt] = PairChroma(cbSums, j);
        out[4 * j + yAt + 2] = luma[2 * j + 1];
        out[4 * j + cAt + 2] = PairChroma(crSums, j);
    }
}

} // namespace

// ---- Compressor ----

struct CJPEGEncoder::State {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    jpeg_destination_mgr destination{};
    std::vector<unsigned char> planes; // one iMCU row of Y, Cb, Cr planes, kept between pictures
};

CJPEGEncoder::CJPEGEncoder() : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    CreateObject(s.info, s.errors, [](j_compress_ptr info) { jpeg_create_compress(info); });
    s.destination.init_destination = InitDestination;
    s.destination.empty_output_buffer = EmptyOutputBuffer;
    s.destination.term_destination = TermDestination;
}

CJPEGEncoder::~CJPEGEncoder() {
    jpeg_destroy_compress(&m_state->info);
}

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
    // libjpeg's separating and averaging of the components is done by EncodeRows.
    s.info.raw_data_in = TRUE;
}

void CJPEGEncoder::Encode(const unsigned char* pixels, int /*pixelBytes*/, unsigned char* destination,
                          int capacity, int& compressedSize, int rowDistance) {
    if (pixels == nullptr || destination == nullptr) throw kcr::CException("Using null-pointer");
    if (capacity < 0 || rowDistance < 0) throw kcr::CException("Invalid JPEG buffer size");
    const size_t rowBytes =
        rowDistance > 0 ? static_cast<size_t>(rowDistance) : static_cast<size_t>(m_width) * 4;
    EncodeRows(
        [&](int first, int, size_t& distance) {
            distance = rowBytes;
            return pixels + static_cast<size_t>(first) * rowBytes;
        },
        destination, capacity, compressedSize);
}

// Rows in 4-byte Y, Cb, Cr pixels, split and averaged into the planes.
void CJPEGEncoder::EncodeRows(const RowSource& source, unsigned char* destination, int capacity,
                              int& compressedSize) {
    const int width = m_width;
    EncodePlanes(
        [&](int first, int count, const PlaneRows& planes) {
            size_t distance = 0;
            const unsigned char* batch = source(first, count, distance);
            for (int r = 0; r < count; ++r)
                SplitLumaRow(batch + static_cast<size_t>(r) * distance, width, planes.lumaColumns,
                             planes.luma[r]);
            for (int c = 0; c < (count + 1) / 2; ++c)
                SplitChromaRow(batch + static_cast<size_t>(2 * c) * distance,
                               batch + static_cast<size_t>(std::min(2 * c + 1, count - 1)) * distance, width,
                               planes.chromaColumns, planes.cb[c], planes.cr[c]);
        },
        destination, capacity, compressedSize);
}

// libjpeg takes the picture as planes (raw data), one iMCU row of 16 luma and 8 chroma rows per call. Rows
// below the picture repeat its last row, as libjpeg's own preparation does: luma row by row, chroma from the
// last averaged chroma row.
void CJPEGEncoder::EncodePlanes(const PlaneSource& source, unsigned char* destination, int capacity,
                                int& compressedSize) {
    if (destination == nullptr) throw kcr::CException("Using null-pointer");
    if (capacity < 0) throw kcr::CException("Invalid JPEG buffer size");
    State& s = *m_state;
    const int width = static_cast<int>(s.info.image_width);
    const size_t lumaColumns = (static_cast<size_t>(width) + 7) / 8 * 8;
    const size_t chromaColumns = (static_cast<size_t>(width) + 15) / 16 * 8;
    s.planes.resize(16 * lumaColumns + 16 * chromaColumns);
    if (setjmp(s.errors.jump) != 0) {
        jpeg_abort_compress(&s.info);
        throw EJPEGFailure{};
    }
    s.destination.next_output_byte = destination;
    s.destination.free_in_buffer = static_cast<size_t>(capacity);
    s.info.dest = &s.destination;
    jpeg_start_compress(&s.info, TRUE);
    PlaneRows rows{};
    rows.lumaColumns = static_cast<int>(lumaColumns);
    rows.chromaColumns = static_cast<int>(chromaColumns);
    for (size_t i = 0; i < 16; ++i)
        rows.luma[i] = s.planes.data() + i * lumaColumns;
    for (size_t i = 0; i < 8; ++i) {
        rows.cb[i] = s.planes.data() + 16 * lumaColumns + i * chromaColumns;
        rows.cr[i] = rows.cb[i] + 8 * chromaColumns;
    }
    JSAMPARRAY planes[3] = {rows.luma, rows.cb, rows.cr};
    while (s.info.next_scanline < s.info.image_height) {
        const int first = static_cast<int>(s.info.next_scanline);
        const int count = std::min(kRowBatch, static_cast<int>(s.info.image_height) - first);
        try {
            source(first, count, rows);
        } catch (...) {
            jpeg_abort_compress(&s.info); // ready for the next picture
            throw;
        }
        for (int r = count; r < 16; ++r)
            std::memcpy(rows.luma[r], rows.luma[count - 1], lumaColumns);
        const int chromaRows = (count + 1) / 2;
        for (int c = chromaRows; c < 8; ++c) {
            std::memcpy(rows.cb[c], rows.cb[chromaRows - 1], chromaColumns);
            std::memcpy(rows.cr[c], rows.cr[chromaRows - 1], chromaColumns);
        }
        jpeg_write_raw_data(&s.info, planes, 16);
    }
    jpeg_finish_compress(&s.info);
    compressedSize = capacity - static_cast<int>(s.destination.free_in_buffer);
}

// ---- Decompressor ----

struct CJPEGDecoder::State {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
};

namespace {

void CheckDecodeArguments(const unsigned char* data, int size, const unsigned char* destination,
                          int rowDistance, int rows) {
    if (size < 0 || rows < 0 || rowDistance < 0 || (data == nullptr && size > 0) ||
        (destination == nullptr && rows > 0))
        throw kcr::CException("Using null-pointer");
}

// Starts reading a new stream up to its first scan. Called under the caller's jump target, which a libjpeg
// failure returns to.
//
// libjpeg completes a stream cut short, decoding its whole announced picture from whatever bytes there are:
// a few hundred bytes announcing 8192 x 4096 cost seconds. Every block of a Huffman-coded scan takes at least
// one bit (its DC code), so a first scan whose bytes are fewer than an eighth of its blocks cannot hold the
// picture and is refused before any of it is decoded; a stream cut short anywhere a real one is keeps far
// more than that and is still completed. Arithmetic coding has no such floor and is left as it is.
void StartStream(jpeg_decompress_struct& info, const unsigned char* data, int size) {
    jpeg_abort_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.arith_code) return;
    uint64_t blocks = 0;
    for (int i = 0; i < info.comps_in_scan; ++i)
        blocks += uint64_t{info.cur_comp_info[i]->width_in_blocks} * info.cur_comp_info[i]->height_in_blocks;
    if (uint64_t{info.src->bytes_in_buffer} * 8 < blocks) {
        kcr::GetLogger()->Print(2, "JPEG error: %u x %u picture in %lu bytes of scan data", info.image_width,
                                info.image_height, static_cast<unsigned long>(info.src->bytes_in_buffer));
        jpeg_abort_decompress(&info);
        throw EJPEGFailure{};
    }
}

} // namespace

CJPEGDecoder::CJPEGDecoder() : m_state(std::make_unique<State>()) {
    CreateObject(m_state->info, m_state->errors, [](j_decompress_ptr info) { jpeg_create_decompress(info); });
}

CJPEGDecoder::~CJPEGDecoder() {
    jpeg_destroy_decompress(&m_state->info);
}

void CJPEGDecoder::SetSwapRGB(bool swap) {
    m_swapRGB = swap;
}

void CJPEGDecoder::ReadHeader(const unsigned char* data, int size, int& width, int& height,
                              int& scanComponents) {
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

void CJPEGDecoder::Decode(const unsigned char* data, int size, unsigned char* destination, int rowDistance,
                          int rows, int scaleDown, int pixelFormat) {
    DecodeRows(data, size, destination, rowDistance, rowDistance, rows, scaleDown, pixelFormat);
}

void CJPEGDecoder::DecodeRows(const unsigned char* data, int size, unsigned char* firstRow,
                              ptrdiff_t rowDistance, int rowBytes, int rows, int scaleDown, int pixelFormat) {
    if (pixelFormat < 1 || pixelFormat > 3)
        throw kcr::CException("JPEG decoder: unsupported pixel format " + std::to_string(pixelFormat));
    if (scaleDown != 1 && scaleDown != 2 && scaleDown != 4 && scaleDown != 8)
        throw kcr::CException("JPEG decoder: unsupported scale-down " + std::to_string(scaleDown));
    CheckDecodeArguments(data, size, firstRow, rowBytes, rows);

    // How an output row reaches the destination when libjpeg cannot write it there itself.
    enum class Expand { None, GreyToYCbCr, ThreeToFour };
    State& s = *m_state;
    if (setjmp(s.errors.jump) != 0) {
        jpeg_abort_decompress(&s.info);
        throw EJPEGFailure{};
    }
    StartStream(s.info, data, size);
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

    const size_t outBytes = static_cast<size_t>(s.info.output_width) * s.info.output_components;
    const JDIMENSION outRows = std::min<JDIMENSION>(static_cast<JDIMENSION>(rows), s.info.output_height);
    const size_t capacity = static_cast<size_t>(rowBytes);
    auto rowAt = [&](JDIMENSION y) { return firstRow + static_cast<ptrdiff_t>(y) * rowDistance; };
    if (expand == Expand::None && outBytes <= capacity) {
        JSAMPROW targets[kRowBatch];
        while (s.info.output_scanline < outRows) {
            const JDIMENSION first = s.info.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(kRowBatch, outRows - first);
            for (JDIMENSION i = 0; i < count; ++i)
                targets[i] = rowAt(first + i);
            jpeg_read_scanlines(&s.info, targets, count);
        }
    } else {
        m_row.resize(outBytes);
        const size_t pixels = std::min<size_t>(s.info.output_width, capacity / 4);
        while (s.info.output_scanline < outRows) {
            unsigned char* target = rowAt(s.info.output_scanline);
            JSAMPROW row = m_row.data();
            jpeg_read_scanlines(&s.info, &row, 1);
            switch (expand) {
            case Expand::None:
                std::memcpy(target, row, std::min(outBytes, capacity));
                break;
            case Expand::GreyToYCbCr:
                for (size_t x = 0; x < pixels; ++x) {
                    target[4 * x] = row[x];
                    target[4 * x + 1] = 128;
                    target[4 * x + 2] = 128;
                }
                break;
            case Expand::ThreeToFour:
                for (size_t x = 0; x < pixels; ++x)
                    std::memcpy(target + 4 * x, row + 3 * x, 3);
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

bool CJPEGDecoder::DecodeYUYV(const unsigned char* data, int size, unsigned char* destination,
                              int rowDistance, int rows) {
    return DecodeFourTwoTwo(data, size, destination, rowDistance, rows, false);
}

bool CJPEGDecoder::DecodeUYVY(const unsigned char* data, int size, unsigned char* destination,
                              int rowDistance, int rows) {
    return DecodeFourTwoTwo(data, size, destination, rowDistance, rows, true);
}

// libjpeg hands out the planes unscaled (raw data), one iMCU row of 16 luma and 8 chroma rows per call, into
// two alternating slots; the upsampling and the packing are done here in one pass over rows still in the
// cache. An output row needs the chroma row above or below its own, so after iMCU row k arrives every row up
// to 16k + 14 can be written, and the rows before that only reach back into slot k - 1.
bool CJPEGDecoder::DecodeFourTwoTwo(const unsigned char* data, int size, unsigned char* destination,
                                    int rowDistance, int rows, bool uyvy) {
    CheckDecodeArguments(data, size, destination, rowDistance, rows);
    State& s = *m_state;
    if (setjmp(s.errors.jump) != 0) {
        jpeg_abort_decompress(&s.info);
        throw EJPEGFailure{};
    }
    StartStream(s.info, data, size);
    const jpeg_component_info* comp = s.info.comp_info;
    const int width = static_cast<int>(s.info.image_width);
    // libjpeg upsamples chroma no wider than 2 by repeating it, not smoothly; leave those to the long way.
    const bool takes = s.info.jpeg_color_space == JCS_YCbCr && s.info.num_components == 3 &&
                       comp[0].h_samp_factor == 2 && comp[0].v_samp_factor == 2 &&
                       comp[1].h_samp_factor == 1 && comp[1].v_samp_factor == 1 &&
                       comp[2].h_samp_factor == 1 && comp[2].v_samp_factor == 1 && width % 2 == 0 &&
                       width > 4 && rowDistance >= 2 * width;
    if (!takes) {
        jpeg_abort_decompress(&s.info);
        return false;
    }
    const int pairs = width / 2;
    const int chromaRows = static_cast<int>(comp[1].downsampled_height);
    const size_t lumaStride = (static_cast<size_t>(comp[0].width_in_blocks) + 2) * DCTSIZE;
    const size_t chromaStride = (static_cast<size_t>(comp[1].width_in_blocks) + 2) * DCTSIZE;
    const size_t slotBytes = 16 * lumaStride + 2 * 8 * chromaStride;
    m_planes.resize(2 * slotBytes + 2 * (static_cast<size_t>(pairs) + 2) * sizeof(uint16_t));
    unsigned char* planes = m_planes.data();
    auto* cbSums = reinterpret_cast<uint16_t*>(planes + 2 * slotBytes);
    uint16_t* crSums = cbSums + pairs + 2;
    auto lumaRow = [&](int y) { return planes + (y / 16 % 2) * slotBytes + (y % 16) * lumaStride; };
    auto chromaRow = [&](int component, int c) {
        c = std::clamp(c, 0, chromaRows - 1); // libjpeg repeats the first and the last row
        return planes + (c / 8 % 2) * slotBytes + 16 * lumaStride +
               ((component - 1) * 8 + c % 8) * chromaStride;
    };

    s.info.raw_data_out = TRUE;
    jpeg_start_decompress(&s.info);
    const int outRows = std::min(rows, static_cast<int>(s.info.output_height));
    int written = 0;
    while (written < outRows) {
        const int iMCURow = static_cast<int>(s.info.output_scanline) / 16;
        JSAMPROW lumaTargets[16], cbTargets[8], crTargets[8];
        for (int i = 0; i < 16; ++i)
            lumaTargets[i] = lumaRow(iMCURow * 16 + i);
        for (int i = 0; i < 8; ++i) {
            cbTargets[i] = planes + (iMCURow % 2) * slotBytes + 16 * lumaStride + i * chromaStride;
            crTargets[i] = cbTargets[i] + 8 * chromaStride;
        }
        JSAMPARRAY targets[3] = {lumaTargets, cbTargets, crTargets};
        jpeg_read_raw_data(&s.info, targets, 16);
        const int ready =
            s.info.output_scanline >= s.info.output_height ? outRows : std::min(iMCURow * 16 + 15, outRows);
        for (; written < ready; ++written) {
            const int nearRow = written / 2;
            const int farRow = written % 2 == 0 ? nearRow - 1 : nearRow + 1;
            ColumnSums(chromaRow(1, nearRow), chromaRow(1, farRow), pairs, cbSums);
            ColumnSums(chromaRow(2, nearRow), chromaRow(2, farRow), pairs, crSums);
            unsigned char* out =
                destination + static_cast<size_t>(written) * static_cast<size_t>(rowDistance);
            if (uyvy)
                PackFourTwoTwoRow<true>(lumaRow(written), cbSums, crSums, pairs, out);
            else
                PackFourTwoTwoRow<false>(lumaRow(written), cbSums, crSums, pairs, out);
        }
    }
    if (s.info.output_scanline < s.info.output_height)
        jpeg_abort_decompress(&s.info);
    else
        jpeg_finish_decompress(&s.info);
    return true;
}
