// Conversions between the plain pixel formats (mask, grey, RGB, YUV, YUYV, UYVY). The codecs compare and
// store pictures made here, so every kernel is pixel-exact: 32-bit integer arithmetic, >> as an arithmetic
// shift (rounding toward minus infinity), clamping after the shift. The fourth byte of RGB and YUV samples is
// never written.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "supportlib/base_exports.h"
#include "supportlib/qzimage.h"
#include "supportlib/qzimage_blocks.h"

namespace kcr {

namespace {

using Kernel = void (*)(const TCImage& source, TCImage& target);

unsigned char Clamp(int value) {
    return static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// Runs f(sourceSample, targetSample) over the target's size, for formats whose samples are one pixel each.
template <typename From, typename To, typename F> void PerPixel(const TCImage& source, TCImage& target, F f) {
    for (int y = 0; y < target.dy; ++y) {
        const From* from = RowOf<From>(source, y);
        To* to = RowOf<To>(target, y);
        for (int x = 0; x < target.dx; ++x)
            f(from[x], to[x]);
    }
}

// Runs f(leftPixel, rightPixel, targetSample) over the target's size, for a 4:2:2 target of one-pixel
// samples.
template <typename From, typename To, typename F> void PerPair(const TCImage& source, TCImage& target, F f) {
    for (int y = 0; y < target.dy; ++y) {
        const From* from = RowOf<From>(source, y);
        To* to = RowOf<To>(target, y);
        for (int x = 0; x < target.dx; ++x)
            f(from[2 * x], from[2 * x + 1], to[x]);
    }
}

// Copies the rows of the smaller of the two sizes.
template <typename S> void Copy(const TCImage& source, TCImage& target) {
    const int dx = std::min(source.dx, target.dx), dy = std::min(source.dy, target.dy);
    if (dx <= 0) return;
    for (int y = 0; y < dy; ++y)
        std::memcpy(RowOf<S>(target, y), RowOf<S>(source, y), sizeof(S) * static_cast<size_t>(dx));
}

// ---- Mask and grey ----

void MaskToGray(const TCImage& source, TCImage& target) {
    PerPixel<TBool8, TGray8>(source, target,
                             [](const TBool8& m, TGray8& g) { g.y = static_cast<unsigned char>(-m.value); });
}

void GrayToMask(const TCImage& source, TCImage& target) {
    PerPixel<TGray8, TBool8>(source, target, [](const TGray8& g, TBool8& m) { m.value = g.y != 0 ? 1 : 0; });
}

// ---- Grey to colour ----

void GrayToRGB(const TCImage& source, TCImage& target) {
    PerPixel<TGray8, TRGB8>(source, target, [](const TGray8& g, TRGB8& c) { c.b = c.g = c.r = g.y; });
}

void GrayToYUV(const TCImage& source, TCImage& target) {
    PerPixel<TGray8, TYUV8>(source, target, [](const TGray8& g, TYUV8& c) {
        c.y = g.y;
        c.u = c.v = 128;
    });
}

template <typename S422> void GrayTo422(const TCImage& source, TCImage& target) {
    PerPair<TGray8, S422>(source, target, [](const TGray8& left, const TGray8& right, S422& t) {
        t.y0 = left.y;
        t.y1 = right.y;
        t.u = t.v = 128;
    });
}

// ---- RGB and YUV ----

int LumaOf(const TRGB8& c) {
    return (77 * c.r + 150 * c.g + 29 * c.b) >> 8;
}

void RGBToGray(const TCImage& source, TCImage& target) {
    PerPixel<TRGB8, TGray8>(source, target,
                            [](const TRGB8& c, TGray8& g) { g.y = static_cast<unsigned char>(LumaOf(c)); });
}

void RGBToYUVPixel(const TRGB8& c, TYUV8& t) {
    const int r = c.r, g = c.g, b = c.b;
    t.y = Clamp(LumaOf(c));
    t.u = Clamp(((128 * b - 43 * r - 85 * g) >> 8) + 128);
    t.v = Clamp(((128 * r - 21 * b - 107 * g) >> 8) + 128);
}

#ifdef __SSE2__
// Byte `shift / 8` of each 32-bit sample of two vectors, as eight 16-bit lanes.
inline __m128i BytesOfSamples(__m128i p0, __m128i p1, int shift) {
    const __m128i low = _mm_set1_epi32(0xFF);
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, shift), low),
                           _mm_and_si128(_mm_srli_epi32(p1, shift), low));
}

// The expanded chroma of eight 4:2:2 pairs given in 16-bit lanes (a), the left and right pixel's of each
// pair, with the chroma of the pairs just before and after them: right_j = (3 a_j + a_j+1 + 2) >> 2, and
// left_j = (3 a_j + a_j-1 + 2) >> 2 or, smoothed in place (UYVY), (3 a_j + right_j-1 + 2) >> 2 (see Rows422
// below).
template <bool kSmoothedInPlace>
inline void ExpandChromaLanes(__m128i a, int before, int after, __m128i& left, __m128i& right) {
    const __m128i two = _mm_set1_epi16(2);
    auto times3 = [](__m128i x) { return _mm_add_epi16(_mm_add_epi16(x, x), x); };
    auto smooth = [&](__m128i three, __m128i other) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(three, other), two), 2);
    };
    const __m128i previous = _mm_insert_epi16(_mm_slli_si128(a, 2), before, 0);
    const __m128i next = _mm_insert_epi16(_mm_srli_si128(a, 2), after, 7);
    const __m128i three = times3(a);
    left = smooth(three, kSmoothedInPlace ? smooth(times3(previous), a) : previous);
    right = smooth(three, next);
}

// Y, U and V of eight pixels in 16-bit lanes. The sums fit: the luma sum is at most 255 x 256; the chroma
// sums lie within +-128 x 255, so adding 128 x 256 first makes them non-negative below 65536, and a logical
// shift of that is the arithmetic shift of the plain formula plus 128. No clamp is needed either way.
struct YUVLanes {
    __m128i y, u, v;
};

inline YUVLanes RGBToYUVLanes(const TRGB8* from) {
    const __m128i half = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4));
    auto channel = [&](int shift) { return BytesOfSamples(p0, p1, shift); };
    auto times = [](__m128i v, short k) { return _mm_mullo_epi16(v, _mm_set1_epi16(k)); };
    const __m128i b = channel(0), g = channel(8), r = channel(16);
    YUVLanes out;
    out.y = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(times(r, 77), times(g, 150)), times(b, 29)), 8);
    out.u = _mm_srli_epi16(
        _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(b, 7), half), times(r, 43)), times(g, 85)),
        8);
    out.v = _mm_srli_epi16(
        _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(r, 7), half), times(b, 21)), times(g, 107)),
        8);
    return out;
}

// Eight pixels at a time; the fourth byte of each target pixel is kept.
void RGBToYUVRow(const TRGB8* from, TYUV8* to, int count) {
    const __m128i fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const YUVLanes c = RGBToYUVLanes(from + x);
        const __m128i yu = _mm_or_si128(c.y, _mm_slli_epi16(c.u, 8));
        auto* out = reinterpret_cast<__m128i*>(to + x);
        const __m128i old0 = _mm_and_si128(_mm_loadu_si128(out), fourth);
        const __m128i old1 = _mm_and_si128(_mm_loadu_si128(out + 1), fourth);
        _mm_storeu_si128(out, _mm_or_si128(old0, _mm_unpacklo_epi16(yu, c.v)));
        _mm_storeu_si128(out + 1, _mm_or_si128(old1, _mm_unpackhi_epi16(yu, c.v)));
    }
    for (; x < count; ++x)
        RGBToYUVPixel(from[x], to[x]);
}
#else
void RGBToYUVRow(const TRGB8* from, TYUV8* to, int count) {
    for (int x = 0; x < count; ++x)
        RGBToYUVPixel(from[x], to[x]);
}
#endif

// Two RGB rows (the same row twice for an odd last row) to their luma rows and one row of 2 x 2 averaged
// chroma: the YUV conversion above, then the mean of each 2 x 2 square of U and of V with bias 1 on even and
// 2 on odd chroma columns. Beyond the width the last pixel counts again, out to lumaColumns and
// chromaColumns (2 x chromaColumns >= lumaColumns >= width).
void RGBRowsTo420(const TRGB8* top, const TRGB8* bottom, int width, unsigned char* lumaTop,
                  unsigned char* lumaBottom, int lumaColumns, unsigned char* cb, unsigned char* cr,
                  int chromaColumns) {
    int j = 0;
#ifdef __SSE2__
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i bias = _mm_setr_epi32(1, 2, 1, 2);
    // Sums of both rows' chroma of 16 pixels: the means of 8 squares.
    auto means = [&](__m128i top0, __m128i bottom0, __m128i top1, __m128i bottom1) {
        const __m128i m0 =
            _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_add_epi16(top0, bottom0), ones), bias), 2);
        const __m128i m1 =
            _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_add_epi16(top1, bottom1), ones), bias), 2);
        return _mm_packs_epi32(m0, m1);
    };
    for (; 2 * j + 16 <= width; j += 8) {
        const int x = 2 * j;
        const YUVLanes t0 = RGBToYUVLanes(top + x), t1 = RGBToYUVLanes(top + x + 8);
        const YUVLanes b0 = RGBToYUVLanes(bottom + x), b1 = RGBToYUVLanes(bottom + x + 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTop + x), _mm_packus_epi16(t0.y, t1.y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaBottom + x), _mm_packus_epi16(b0.y, b1.y));
        const __m128i uv = _mm_packus_epi16(means(t0.u, b0.u, t1.u, b1.u), means(t0.v, b0.v, t1.v, b1.v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + j), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + j), _mm_srli_si128(uv, 8));
    }
#endif
    for (; j < chromaColumns; ++j) {
        const int x0 = std::min(2 * j, width - 1), x1 = std::min(2 * j + 1, width - 1);
        TYUV8 a{}, b{}, c{}, d{};
        RGBToYUVPixel(top[x0], a);
        RGBToYUVPixel(top[x1], b);
        RGBToYUVPixel(bottom[x0], c);
        RGBToYUVPixel(bottom[x1], d);
        if (2 * j < lumaColumns) {
            lumaTop[2 * j] = a.y;
            lumaBottom[2 * j] = c.y;
        }
        if (2 * j + 1 < lumaColumns) {
            lumaTop[2 * j + 1] = b.y;
            lumaBottom[2 * j + 1] = d.y;
        }
        const int bias = 1 + (j & 1);
        cb[j] = static_cast<unsigned char>((a.u + b.u + c.u + d.u + bias) >> 2);
        cr[j] = static_cast<unsigned char>((a.v + b.v + c.v + d.v + bias) >> 2);
    }
}

// Two 4:2:2 rows of n pixel pairs (the same row twice for an odd last row) to their luma rows and one row of
// 2 x 2 averaged chroma: byte for byte the expansion to YUV below (YUYVToYUV, UYVYToYUV) followed by the
// averaging of RGBRowsTo420, without the YUV rows. Chroma column j is pair j's two pixels, so its mean needs
// only the expanded chroma of pair j's left and right pixel in both rows:
//   right_j = (3 a_j + a_j+1 + 2) >> 2 for both layouts,
//   left_j  = (3 a_j + a_j-1 + 2) >> 2 for YUYV, and (3 a_j + right_j-1 + 2) >> 2 for UYVY, whose expansion
//   smooths in place and so weighs the already smoothed right pixel of the pair before.
// Taking the neighbour index clamped to 0 .. n - 1 gives the edges (the first and last pixel keep their
// pair's chroma), since (4 a + 2) >> 2 = a. Beyond the width the last pixel counts again.
template <typename S422, bool kSmoothedInPlace> struct Rows422 {
    static int Right(const S422* row, int n, int j, unsigned char S422::*c) {
        return (3 * (row[j].*c) + (row[std::min(j + 1, n - 1)].*c) + 2) >> 2;
    }
    static int Left(const S422* row, int j, unsigned char S422::*c) {
        const int before = std::max(j - 1, 0);
        const int neighbour =
            kSmoothedInPlace ? (3 * (row[before].*c) + (row[j].*c) + 2) >> 2 : row[before].*c;
        return (3 * (row[j].*c) + neighbour + 2) >> 2;
    }
    // The mean of column j's 2 x 2 square of one chroma component.
    static unsigned char Mean(const S422* top, const S422* bottom, int n, int j, unsigned char S422::*c) {
        int sum = 0;
        if (j < n)
            sum = Left(top, j, c) + Right(top, n, j, c) + Left(bottom, j, c) + Right(bottom, n, j, c);
        else
            sum = 2 * (top[n - 1].*c) + 2 * (bottom[n - 1].*c);
        return static_cast<unsigned char>((sum + 1 + (j & 1)) >> 2);
    }

    static void ToPlanes(const S422* top, const S422* bottom, int n, unsigned char* lumaTop,
                         unsigned char* lumaBottom, int lumaColumns, unsigned char* cb, unsigned char* cr,
                         int chromaColumns) {
        int j = 0;
#ifdef __SSE2__
        constexpr int yShift = 8 * static_cast<int>(offsetof(S422, y0)); // y1 lies 16 bits above y0
        constexpr int uShift = 8 * static_cast<int>(offsetof(S422, u));
        constexpr int vShift = 8 * static_cast<int>(offsetof(S422, v));
        const __m128i lowWord = _mm_set1_epi16(0xFF);
        const __m128i bias = _mm_setr_epi16(1, 2, 1, 2, 1, 2, 1, 2);
        auto component = BytesOfSamples;
        // Left plus right expanded chroma of pairs j .. j + 7 of one row, in 16-bit lanes.
        auto pairSums = [&](__m128i a, int before, int after) {
            __m128i left, right;
            ExpandChromaLanes<kSmoothedInPlace>(a, before, after, left, right);
            return _mm_add_epi16(left, right);
        };
        for (; j + 8 <= n; j += 8) {
            const int before = std::max(j - 1, 0), after = std::min(j + 8, n - 1);
            __m128i u = _mm_setzero_si128(), v = _mm_setzero_si128();
            auto addRow = [&](const S422* row, unsigned char* luma) {
                const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
                const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + 4));
                const __m128i y = _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(p0, yShift), lowWord),
                                                   _mm_and_si128(_mm_srli_epi16(p1, yShift), lowWord));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + 2 * j), y);
                u = _mm_add_epi16(u, pairSums(component(p0, p1, uShift), row[before].u, row[after].u));
                v = _mm_add_epi16(v, pairSums(component(p0, p1, vShift), row[before].v, row[after].v));
            };
            addRow(top, lumaTop);
            addRow(bottom, lumaBottom);
            u = _mm_srli_epi16(_mm_add_epi16(u, bias), 2);
            v = _mm_srli_epi16(_mm_add_epi16(v, bias), 2);
            const __m128i uv = _mm_packus_epi16(u, v);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + j), uv);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + j), _mm_srli_si128(uv, 8));
        }
#endif
        for (; j < chromaColumns; ++j) {
            const bool inside = j < n;
            const int k = inside ? j : n - 1;
            if (2 * j < lumaColumns) {
                lumaTop[2 * j] = inside ? top[k].y0 : top[k].y1;
                lumaBottom[2 * j] = inside ? bottom[k].y0 : bottom[k].y1;
            }
            if (2 * j + 1 < lumaColumns) {
                lumaTop[2 * j + 1] = top[k].y1;
                lumaBottom[2 * j + 1] = bottom[k].y1;
            }
            cb[j] = Mean(top, bottom, n, j, &S422::u);
            cr[j] = Mean(top, bottom, n, j, &S422::v);
        }
    }
};

void RGBToYUV(const TCImage& source, TCImage& target) {
    for (int y = 0; y < target.dy; ++y)
        RGBToYUVRow(RowOf<TRGB8>(source, y), RowOf<TYUV8>(target, y), target.dx);
}

void YUVToGray(const TCImage& source, TCImage& target) {
    PerPixel<TYUV8, TGray8>(source, target, [](const TYUV8& c, TGray8& g) { g.y = c.y; });
}

// ---- To RGB ----

void YUVToRGBPixel(int luma, int u, int v, TRGB8& t) {
    const int y = 256 * luma;
    t.r = Clamp((y + 359 * (v - 128)) >> 8);
    t.g = Clamp((y - 183 * v - 88 * u + 34688) >> 8);
    t.b = Clamp((y + 454 * (u - 128)) >> 8);
}

// Pixels first .. count - 1 of a row of `pairs` 4:2:2 samples: each pixel's luma with its chroma as the
// expansion to YUV (YUYVToYUV, UYVYToYUV) gives it, then the YUV conversion.
template <typename S422, bool kSmoothedInPlace>
void FourTwoTwoToRGBPixels(const S422* from, int pairs, TRGB8* to, int first, int count) {
    using Rows = Rows422<S422, kSmoothedInPlace>;
    for (int x = first; x < count; ++x) {
        const int j = x >> 1;
        if (x & 1)
            YUVToRGBPixel(from[j].y1, Rows::Right(from, pairs, j, &S422::u),
                          Rows::Right(from, pairs, j, &S422::v), to[x]);
        else
            YUVToRGBPixel(from[j].y0, Rows::Left(from, j, &S422::u), Rows::Left(from, j, &S422::v), to[x]);
    }
}

#ifdef __SSE2__
// The YUV conversion of eight pixels given in 16-bit lanes, stored with each target pixel's fourth byte kept.
// With du = u - 128 and dv = v - 128, and since a multiple of 256 passes through >> 8 unchanged:
//   (256 y + 359 dv) >> 8              = y + dv + (103 dv >> 8)
//   (256 y - 183 v - 88 u + 34688) >> 8 = y - dv + ((73 dv - 88 du) >> 8)
//   (256 y + 454 du) >> 8              = y + 2 du + (-58 du >> 8)
// Every product and sum on the right fits 16 bits, and the unsigned saturation of the packing is the clamp,
// so the bytes are exactly the scalar formula's.
template <bool kKeepFourth = true> inline void StoreYUVAsRGB8(__m128i y, __m128i u, __m128i v, TRGB8* to) {
    const __m128i half = _mm_set1_epi16(128);
    const __m128i du = _mm_sub_epi16(u, half), dv = _mm_sub_epi16(v, half);
    auto times = [](__m128i a, short k) { return _mm_mullo_epi16(a, _mm_set1_epi16(k)); };
    const __m128i r = _mm_add_epi16(_mm_add_epi16(y, dv), _mm_srai_epi16(times(dv, 103), 8));
    const __m128i g =
        _mm_add_epi16(_mm_sub_epi16(y, dv), _mm_srai_epi16(_mm_sub_epi16(times(dv, 73), times(du, 88)), 8));
    const __m128i b =
        _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(du, du)), _mm_srai_epi16(times(du, -58), 8));
    const __m128i bg = _mm_packus_epi16(b, g);                                         // b0 .. b7 g0 .. g7
    const __m128i bgPairs = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));              // b0 g0 b1 g1 ..
    const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_setzero_si128()); // r0 0 r1 0 ..
    auto* out = reinterpret_cast<__m128i*>(to);
    if constexpr (kKeepFourth) {
        const __m128i fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        const __m128i old0 = _mm_and_si128(_mm_loadu_si128(out), fourth);
        const __m128i old1 = _mm_and_si128(_mm_loadu_si128(out + 1), fourth);
        _mm_storeu_si128(out, _mm_or_si128(old0, _mm_unpacklo_epi16(bgPairs, r0)));
        _mm_storeu_si128(out + 1, _mm_or_si128(old1, _mm_unpackhi_epi16(bgPairs, r0)));
    } else {
        _mm_storeu_si128(out, _mm_unpacklo_epi16(bgPairs, r0));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bgPairs, r0));
    }
}

void YUVToRGBRowSSE2(const TYUV8* from, TRGB8* to, int count) {
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + 4));
        StoreYUVAsRGB8(BytesOfSamples(p0, p1, 0), BytesOfSamples(p0, p1, 8), BytesOfSamples(p0, p1, 16),
                       to + x);
    }
    YUVToRGBRowScalar(from + x, to + x, count - x);
}

void YUVPlanesToRGBRowSSE2(const unsigned char* y, const unsigned char* u, const unsigned char* v, TRGB8* to,
                           int count) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i ly = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i lu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
        const __m128i lv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
        StoreYUVAsRGB8<false>(_mm_unpacklo_epi8(ly, zero), _mm_unpacklo_epi8(lu, zero),
                              _mm_unpacklo_epi8(lv, zero), to + x);
        StoreYUVAsRGB8<false>(_mm_unpackhi_epi8(ly, zero), _mm_unpackhi_epi8(lu, zero),
                              _mm_unpackhi_epi8(lv, zero), to + x + 8);
    }
    YUVPlanesToRGBRowScalar(y + x, u + x, v + x, to + x, count - x);
}

// Eight pairs (sixteen pixels) a step, the neighbours of the first and last pair clamped to the row.
template <typename S422, bool kSmoothedInPlace>
void FourTwoTwoToRGBRowSSE2(const S422* from, int pairs, TRGB8* to, int count) {
    constexpr int yShift = 8 * static_cast<int>(offsetof(S422, y0)); // within each 16-bit half of a sample
    constexpr int uShift = 8 * static_cast<int>(offsetof(S422, u));
    constexpr int vShift = 8 * static_cast<int>(offsetof(S422, v));
    const __m128i lowWord = _mm_set1_epi16(0xFF);
    int j = 0;
    for (; j + 8 <= pairs && 2 * j + 16 <= count; j += 8) {
        const int before = std::max(j - 1, 0), after = std::min(j + 8, pairs - 1);
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j + 4));
        // Left and right chroma of the eight pairs, interleaved into pixel order (two vectors).
        auto expand = [&](int shift, unsigned char S422::*c, __m128i& low, __m128i& high) {
            __m128i left, right;
            ExpandChromaLanes<kSmoothedInPlace>(BytesOfSamples(p0, p1, shift), from[before].*c,
                                                from[after].*c, left, right);
            low = _mm_unpacklo_epi16(left, right);
            high = _mm_unpackhi_epi16(left, right);
        };
        __m128i u0, u1, v0, v1;
        expand(uShift, &S422::u, u0, u1);
        expand(vShift, &S422::v, v0, v1);
        StoreYUVAsRGB8(_mm_and_si128(_mm_srli_epi16(p0, yShift), lowWord), u0, v0, to + 2 * j);
        StoreYUVAsRGB8(_mm_and_si128(_mm_srli_epi16(p1, yShift), lowWord), u1, v1, to + 2 * j + 8);
    }
    FourTwoTwoToRGBPixels<S422, kSmoothedInPlace>(from, pairs, to, 2 * j, count);
}
#endif

void YUVToRGB(const TCImage& source, TCImage& target) {
    for (int y = 0; y < target.dy; ++y)
        YUVToRGBRow(RowOf<TYUV8>(source, y), RowOf<TRGB8>(target, y), target.dx);
}

// A 4:2:2 picture straight to RGB, without the YUV rows between.
template <typename S422, void (*Row)(const S422*, int, TRGB8*, int)>
void FourTwoTwoToRGB(const TCImage& source, TCImage& target) {
    const int count = std::min(target.dx, 2 * source.dx);
    if (count <= 0) return;
    for (int y = 0; y < target.dy; ++y)
        Row(RowOf<S422>(source, y), source.dx, RowOf<TRGB8>(target, y), count);
}

// ---- 4:2:2 ----

// Each pixel pair shares the rounded-up mean of its two chroma values.
template <typename S422> void YUVTo422(const TCImage& source, TCImage& target) {
    PerPair<TYUV8, S422>(source, target, [](const TYUV8& left, const TYUV8& right, S422& t) {
        t.y0 = left.y;
        t.y1 = right.y;
        t.u = static_cast<unsigned char>((left.u + right.u + 1) >> 1);
        t.v = static_cast<unsigned char>((left.v + right.v + 1) >> 1);
    });
}

// YUYV: every pixel gets its pair's chroma, smoothed 3:1 across each boundary between pairs; both values of a
// boundary come from the unsmoothed pair chroma.
void YUYVToYUV(const TCImage& source, TCImage& target) {
    const int n = std::min(source.dx, target.dx / 2);
    if (n <= 0) return;
    for (int y = 0; y < target.dy; ++y) {
        const TYUYV8* from = RowOf<TYUYV8>(source, y);
        TYUV8* to = RowOf<TYUV8>(target, y);
        to[0].y = from[0].y0;
        to[0].u = from[0].u;
        to[0].v = from[0].v;
        for (int j = 0; j + 1 < n; ++j) {
            const TYUYV8& a = from[j];
            const TYUYV8& b = from[j + 1];
            TYUV8& right = to[2 * j + 1];
            TYUV8& next = to[2 * j + 2];
            right.y = a.y1;
            right.u = static_cast<unsigned char>((3 * a.u + b.u + 2) >> 2);
            right.v = static_cast<unsigned char>((3 * a.v + b.v + 2) >> 2);
            next.y = b.y0;
            next.u = static_cast<unsigned char>((3 * b.u + a.u + 2) >> 2);
            next.v = static_cast<unsigned char>((3 * b.v + a.v + 2) >> 2);
        }
        TYUV8& last = to[2 * n - 1];
        last.y = from[n - 1].y1;
        last.u = from[n - 1].u;
        last.v = from[n - 1].v;
    }
}

// UYVY: the same smoothing done in place left to right, so the second value of a boundary is weighed against
// the already smoothed first one. Its results differ from YUYV's, and pictures stored from it rely on that.
void UYVYToYUV(const TCImage& source, TCImage& target) {
    const int n = std::min(source.dx, target.dx / 2);
    if (n <= 0) return;
    for (int y = 0; y < target.dy; ++y) {
        const TUYVY8* from = RowOf<TUYVY8>(source, y);
        TYUV8* to = RowOf<TYUV8>(target, y);
        for (int j = 0; j < n; ++j) {
            to[2 * j].y = from[j].y0;
            to[2 * j + 1].y = from[j].y1;
            to[2 * j].u = to[2 * j + 1].u = from[j].u;
            to[2 * j].v = to[2 * j + 1].v = from[j].v;
        }
        for (int j = 0; j + 1 < n; ++j) {
            const int cu = from[j].u, nu = from[j + 1].u, cv = from[j].v, nv = from[j + 1].v;
            const int au = (3 * cu + nu + 2) >> 2;
            to[2 * j + 1].u = static_cast<unsigned char>(au);
            to[2 * j + 2].u = static_cast<unsigned char>((3 * nu + au + 2) >> 2);
            const int av = (3 * cv + nv + 2) >> 2;
            to[2 * j + 1].v = static_cast<unsigned char>(av);
            to[2 * j + 2].v = static_cast<unsigned char>((3 * nv + av + 2) >> 2);
        }
    }
}

void YUYVToUYVY(const TCImage& source, TCImage& target) {
    for (int y = 0; y < target.dy; ++y) {
        const TYUYV8* from = RowOf<TYUYV8>(source, y);
        TUYVY8* to = RowOf<TUYVY8>(target, y);
        for (int x = 0; x < target.dx; ++x) {
            const TYUYV8 s = from[x];
            to[x].u = s.u;
            to[x].y0 = s.y0;
            to[x].v = s.v;
            to[x].y1 = s.y1;
        }
    }
}

// ---- The table of pairs ----

// A pair is converted directly (first only) or through a temporary image of the format `via`.
struct Route {
    Kernel first = nullptr;
    int via = -1;
    Kernel second = nullptr;
};

constexpr int M = kPixelFormatBool8, G = kPixelFormatGray, RGB = kPixelFormatRGB, YUV = kPixelFormatYUV,
              YUYV = kPixelFormatYUYV, UYVY = kPixelFormatUYVY;

Route RouteOf(int from, int to) {
    switch (from * kPixelFormatCount + to) {
    case M* kPixelFormatCount + G:
        return {MaskToGray};
    case M* kPixelFormatCount + RGB:
        return {MaskToGray, G, GrayToRGB};
    case G* kPixelFormatCount + M:
        return {GrayToMask};
    case G* kPixelFormatCount + RGB:
        return {GrayToRGB};
    case G* kPixelFormatCount + YUV:
        return {GrayToYUV};
    case G* kPixelFormatCount + YUYV:
        return {GrayTo422<TYUYV8>};
    case G* kPixelFormatCount + UYVY:
        return {GrayTo422<TUYVY8>};
    case RGB* kPixelFormatCount + G:
        return {RGBToGray};
    case RGB* kPixelFormatCount + YUV:
        return {RGBToYUV};
    case RGB* kPixelFormatCount + YUYV:
        return {RGBToYUV, YUV, YUVTo422<TYUYV8>};
    case RGB* kPixelFormatCount + UYVY:
        return {RGBToYUV, YUV, YUVTo422<TUYVY8>};
    case YUV* kPixelFormatCount + G:
        return {YUVToGray};
    case YUV* kPixelFormatCount + RGB:
        return {YUVToRGB};
    case YUV* kPixelFormatCount + YUYV:
        return {YUVTo422<TYUYV8>};
    case YUV* kPixelFormatCount + UYVY:
        return {YUVTo422<TUYVY8>};
    case YUYV* kPixelFormatCount + G:
        return {YUYVToYUV, YUV, YUVToGray};
    case YUYV* kPixelFormatCount + RGB:
        return {FourTwoTwoToRGB<TYUYV8, YUYVToRGBRow>};
    case YUYV* kPixelFormatCount + YUV:
        return {YUYVToYUV};
    case YUYV* kPixelFormatCount + UYVY:
        return {YUYVToUYVY};
    case UYVY* kPixelFormatCount + G:
        return {UYVYToYUV, YUV, YUVToGray};
    case UYVY* kPixelFormatCount + RGB:
        return {FourTwoTwoToRGB<TUYVY8, UYVYToRGBRow>};
    case UYVY* kPixelFormatCount + YUV:
        return {UYVYToYUV};
    // Not a byte swap: the chroma is expanded, smoothed and averaged again.
    case UYVY* kPixelFormatCount + YUYV:
        return {UYVYToYUV, YUV, YUVTo422<TYUYV8>};
    default:
        return {};
    }
}

// Rows first .. first + count - 1 of an image as a view.
TCImage RowsView(const CQZImageImplBase& image, int first, int count) {
    TCImage rows = image.GetSamples();
    rows.data += static_cast<ptrdiff_t>(first) * image.GetScanlineSize();
    rows.dy = count;
    return rows;
}

Kernel CopyKernelOf(int format) {
    switch (format) {
    case kPixelFormatBool8:
        return Copy<TBool8>;
    case kPixelFormatGray:
        return Copy<TGray8>;
    case kPixelFormatRGB:
        return Copy<TRGB8>;
    case kPixelFormatYUV:
        return Copy<TYUV8>;
    case kPixelFormatYUYV:
        return Copy<TYUYV8>;
    case kPixelFormatUYVY:
        return Copy<TUYVY8>;
    case kPixelFormatRGBBayer:
        return Copy<TRGBBayer8>;
    case kPixelFormatYUVBayerBlock:
        return Copy<TYUVBayerBlock8>;
    default:
        return Copy<TYUV420Block8>;
    }
}

} // namespace

void YUVToRGBRowScalar(const TYUV8* from, TRGB8* to, int count) {
    for (int x = 0; x < count; ++x)
        YUVToRGBPixel(from[x].y, from[x].u, from[x].v, to[x]);
}

void YUVPlanesToRGBRowScalar(const unsigned char* y, const unsigned char* u, const unsigned char* v,
                             TRGB8* to, int count) {
    for (int x = 0; x < count; ++x) {
        YUVToRGBPixel(y[x], u[x], v[x], to[x]);
        to[x].unused = 0;
    }
}

void YUYVToRGBRowScalar(const TYUYV8* from, int pairs, TRGB8* to, int count) {
    FourTwoTwoToRGBPixels<TYUYV8, false>(from, pairs, to, 0, count);
}

void UYVYToRGBRowScalar(const TUYVY8* from, int pairs, TRGB8* to, int count) {
    FourTwoTwoToRGBPixels<TUYVY8, true>(from, pairs, to, 0, count);
}

#ifdef __SSE2__
void YUVToRGBRow(const TYUV8* from, TRGB8* to, int count) {
    YUVToRGBRowSSE2(from, to, count);
}
void YUYVToRGBRow(const TYUYV8* from, int pairs, TRGB8* to, int count) {
    FourTwoTwoToRGBRowSSE2<TYUYV8, false>(from, pairs, to, count);
}
void UYVYToRGBRow(const TUYVY8* from, int pairs, TRGB8* to, int count) {
    FourTwoTwoToRGBRowSSE2<TUYVY8, true>(from, pairs, to, count);
}
void YUVPlanesToRGBRow(const unsigned char* y, const unsigned char* u, const unsigned char* v, TRGB8* to,
                       int count) {
    YUVPlanesToRGBRowSSE2(y, u, v, to, count);
}
#else
void YUVToRGBRow(const TYUV8* from, TRGB8* to, int count) {
    YUVToRGBRowScalar(from, to, count);
}
void YUYVToRGBRow(const TYUYV8* from, int pairs, TRGB8* to, int count) {
    YUYVToRGBRowScalar(from, pairs, to, count);
}
void UYVYToRGBRow(const TUYVY8* from, int pairs, TRGB8* to, int count) {
    UYVYToRGBRowScalar(from, pairs, to, count);
}
void YUVPlanesToRGBRow(const unsigned char* y, const unsigned char* u, const unsigned char* v, TRGB8* to,
                       int count) {
    YUVPlanesToRGBRowScalar(y, u, v, to, count);
}
#endif

std::unique_ptr<CQZImageImplBase> ConvertImageImpl(const CQZImageImplBase& source, int format) {
    if (IsBlockFormatPair(source.GetPixelFormat(), format)) return ConvertBlockImpl(source, format);
    auto target = source.CreateEmpty(format); // refuses a code outside 0..8
    ConvertRows(source, 0, target->GetDyInSamples(), *target);
    return target;
}

void ConvertRowsTo420Planes(const CQZImageImplBase& source, int firstRow, int rowCount,
                            unsigned char* const* luma, unsigned char* const* cb, unsigned char* const* cr,
                            int lumaColumns, int chromaColumns) {
    // Rows two by two, an odd last row paired with itself; the kernels take the width in samples.
    auto inPairs = [&](auto kernel, auto sample) {
        using S = std::remove_pointer_t<decltype(sample)>;
        const TCImage rows = RowsView(source, firstRow, rowCount);
        for (int c = 0; 2 * c < rowCount; ++c) {
            const bool pair = 2 * c + 1 < rowCount;
            kernel(RowOf<S>(rows, 2 * c), RowOf<S>(rows, pair ? 2 * c + 1 : 2 * c), rows.dx, luma[2 * c],
                   pair ? luma[2 * c + 1] : luma[2 * c], lumaColumns, cb[c], cr[c], chromaColumns);
        }
    };
    switch (source.GetPixelFormat()) {
    case kPixelFormatRGB:
        return inPairs(RGBRowsTo420, static_cast<TRGB8*>(nullptr));
    case kPixelFormatYUYV:
        return inPairs(Rows422<TYUYV8, false>::ToPlanes, static_cast<TYUYV8*>(nullptr));
    case kPixelFormatUYVY:
        return inPairs(Rows422<TUYVY8, true>::ToPlanes, static_cast<TUYVY8*>(nullptr));
    default:
        throw CException("unsupported pixel format conversion");
    }
}

void ConvertRows(const CQZImageImplBase& source, int firstRow, int rowCount, CQZImageImplBase& target) {
    const int from = source.GetPixelFormat(), format = target.GetPixelFormat();
    if (from == format) {
        TCImage targetRows = RowsView(target, 0, rowCount);
        CopyKernelOf(format)(RowsView(source, firstRow, rowCount), targetRows);
        return;
    }
    const Route route = RouteOf(from, format);
    if (!route.first) throw CException("unsupported pixel format conversion");
    if (route.via < 0) {
        TCImage targetRows = RowsView(target, 0, rowCount);
        route.first(RowsView(source, firstRow, rowCount), targetRows);
        return;
    }
    // Through the intermediate format one row at a time: the same result as converting the whole picture
    // twice, with a row that stays in the cache instead of a second full-size picture. Every plain format has
    // one pixel row per sample row, so row y is row y in all three images.
    int viaDx = 0, viaDy = 0;
    source.GetSizeInSamplesFor(route.via, viaDx, viaDy);
    const auto between = CreateImageImpl(route.via, viaDx, viaDy > 0 ? 1 : 0);
    const int rows = std::min(std::min(viaDy - firstRow, rowCount), target.GetDyInSamples());
    for (int y = 0; y < rows; ++y) {
        route.first(RowsView(source, firstRow + y, 1), between->GetSamples());
        TCImage targetRow = RowsView(target, y, 1);
        route.second(between->GetSamples(), targetRow);
    }
}

} // namespace kcr
