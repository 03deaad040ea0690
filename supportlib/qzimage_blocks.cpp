// Conversions of the mosaic (6), cell (7) and macroblock (8) formats. Like the plain kernels they are
// pixel-exact: 32-bit integer arithmetic, >> as an arithmetic shift, and every average adds exactly the
// rounding constant written beside it (none where none is written). The codecs produce and consume
// macroblocks, so decoded pictures depend on these constants bit for bit.
//
// Targets are cleared before a kernel runs: the mosaic and cell kernels leave a border unwritten, and a
// picture handed out must never show stale memory.
#include "supportlib/qzimage_blocks.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <vector>

#include "supportlib/base_exports.h"

namespace kcr {

namespace {

using ImplPtr = std::unique_ptr<CQZImageImplBase>;

unsigned char Byte(int value) {
    return static_cast<unsigned char>(value);
}

template <typename S> const S& At(const TCImage& view, int x, int y) {
    return RowOf<S>(view, y)[x];
}

// A new target of format with the source's size in pixels cut to whole samples, every byte 0.
ImplPtr NewTarget(const CQZImageImplBase& source, int format) {
    ImplPtr target = source.CreateEmpty(format);
    const TCImage& view = target->GetSamples();
    const size_t rowBytes = static_cast<size_t>(view.dx) * static_cast<size_t>(target->GetSampleSize());
    for (int y = 0; y < view.dy && rowBytes > 0; ++y)
        std::memset(view.data + static_cast<ptrdiff_t>(y) * target->GetScanlineSize(), 0, rowBytes);
    return target;
}

// ---- Macroblocks ----

// Luma of pixel (x, y) of a macroblock: four 8 x 8 blocks, top-left, top-right, bottom-left, bottom-right.
unsigned char& LumaAt(TYUV420Block8& block, int x, int y) {
    return block.y[(y >> 3) * 2 + (x >> 3)][(y & 7) * 8 + (x & 7)];
}
unsigned char LumaAt(const TYUV420Block8& block, int x, int y) {
    return block.y[(y >> 3) * 2 + (x >> 3)][(y & 7) * 8 + (x & 7)];
}

// Each 2 x 2 group at odd offsets straddles four chroma cells; it is blended 9:3:3:1 toward its own cell.
// The groups are disjoint, so working in place reads only values from before the step. Row 0, column 0 and
// the last row and column keep the copied chroma.
void SmoothChroma(TYUV8* origin, int stride, int width, int height) {
    for (int r = 1; r <= height - 3; r += 2) {
        TYUV8* top = origin + static_cast<ptrdiff_t>(r) * stride;
        TYUV8* bottom = top + stride;
        for (int c = 1; c <= width - 3; c += 2) {
            for (unsigned char TYUV8::*channel : {&TYUV8::u, &TYUV8::v}) {
                const int a = top[c].*channel, b = top[c + 1].*channel;
                const int d = bottom[c].*channel, e = bottom[c + 1].*channel;
                top[c].*channel = Byte((9 * a + 3 * b + 3 * d + e + 8) >> 4);
                top[c + 1].*channel = Byte((9 * b + 3 * a + 3 * e + d + 8) >> 4);
                bottom[c].*channel = Byte((9 * d + 3 * a + 3 * e + b + 8) >> 4);
                bottom[c + 1].*channel = Byte((9 * e + 3 * b + 3 * d + a + 8) >> 4);
            }
        }
    }
}

// For pixel column (or row) i of a macroblock: its own chroma cell, and the cell across the nearer cell edge.
// The ends point back at their own cell; their values are overwritten by the unsmoothed border anyway.
struct TCellPair {
    int own, other;
};
constexpr TCellPair CellPairOf(int i) {
    const int own = i >> 1;
    const int other = (i & 1) ? own + 1 : own - 1;
    return {own, other < 0 ? 0 : other > 7 ? 7 : other};
}

// One chroma plane of a macroblock expanded to 16 x 16 and smoothed as SmoothChroma smooths a single
// macroblock: an inner pixel is (9 own + 3 across the column edge + 3 across the row edge + 1 diagonal + 8)
// >> 4, and rows 0 and 15 and columns 0 and 15 keep their cell's value. The blend is separable, 9a + 3b + 3d
// + e = 3 (3a + b) + (3d + e), so a horizontal pass into 16-bit sums and a vertical pass give the same bytes
// without the 2 x 2 walk.
void SmoothedChromaPlane(const unsigned char* cells, unsigned char (&out)[16][16]) {
    uint16_t across[8][16];
    for (int r = 0; r < 8; ++r) {
        const unsigned char* row = cells + 8 * r;
#ifdef __SSE2__
        // own: c0 c0 c1 c1 .. c7 c7; other: c0 c1 c0 c2 c1 c3 .. c6 c7 c7, the row's ends clamped.
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
        const __m128i previous =
            _mm_or_si128(_mm_slli_si128(c, 1), _mm_and_si128(c, _mm_cvtsi32_si128(0xFF)));
        const __m128i following = _mm_or_si128(_mm_srli_si128(c, 1), _mm_slli_si128(_mm_srli_si128(c, 7), 7));
        const __m128i own = _mm_unpacklo_epi8(c, c);
        const __m128i other = _mm_unpacklo_epi8(previous, following);
        const __m128i zero = _mm_setzero_si128();
        auto sum = [&](__m128i a, __m128i b) {
            return _mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(a, a)), b);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(across[r]),
                         sum(_mm_unpacklo_epi8(own, zero), _mm_unpacklo_epi8(other, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(across[r] + 8),
                         sum(_mm_unpackhi_epi8(own, zero), _mm_unpackhi_epi8(other, zero)));
#else
        for (int x = 0; x < 16; ++x) {
            const TCellPair pair = CellPairOf(x);
            across[r][x] = static_cast<uint16_t>(3 * row[pair.own] + row[pair.other]);
        }
#endif
    }
    for (int y = 1; y < 15; ++y) {
        const TCellPair pair = CellPairOf(y);
        const uint16_t* near = across[pair.own];
        const uint16_t* far = across[pair.other];
        for (int x = 0; x < 16; ++x)
            out[y][x] = Byte((3 * near[x] + far[x] + 8) >> 4);
        out[y][0] = cells[8 * pair.own];
        out[y][15] = cells[8 * pair.own + 7];
    }
    for (int x = 0; x < 16; ++x) {
        out[0][x] = cells[x >> 1];
        out[15][x] = cells[56 + (x >> 1)];
    }
}

void YUVToMacroblocks(const TCImage& source, TCImage& target) {
    for (int by = 0; by < target.dy; ++by) {
        for (int bx = 0; bx < target.dx; ++bx) {
            TYUV420Block8& block = RowOf<TYUV420Block8>(target, by)[bx];
            for (int y = 0; y < 16; ++y) {
                const TYUV8* row = RowOf<TYUV8>(source, 16 * by + y) + 16 * bx;
                for (int x = 0; x < 16; ++x)
                    LumaAt(block, x, y) = row[x].y;
            }
            for (int j = 0; j < 8; ++j) {
                const TYUV8* upper = RowOf<TYUV8>(source, 16 * by + 2 * j) + 16 * bx;
                const TYUV8* lower = RowOf<TYUV8>(source, 16 * by + 2 * j + 1) + 16 * bx;
                for (int i = 0; i < 8; ++i) {
                    block.cb[8 * j + i] = Byte(
                        (upper[2 * i].u + upper[2 * i + 1].u + lower[2 * i].u + lower[2 * i + 1].u + 2) >> 2);
                    block.cr[8 * j + i] = Byte(
                        (upper[2 * i].v + upper[2 * i + 1].v + lower[2 * i].v + lower[2 * i + 1].v + 2) >> 2);
                }
            }
        }
    }
}

// YUYV already carries one chroma pair per two pixels: only the rows are averaged.
void YUYVToMacroblocks(const TCImage& source, TCImage& target) {
    for (int by = 0; by < target.dy; ++by) {
        for (int bx = 0; bx < target.dx; ++bx) {
            TYUV420Block8& block = RowOf<TYUV420Block8>(target, by)[bx];
            for (int y = 0; y < 16; ++y) {
                const TYUYV8* row = RowOf<TYUYV8>(source, 16 * by + y) + 8 * bx;
                for (int i = 0; i < 8; ++i) {
                    LumaAt(block, 2 * i, y) = row[i].y0;
                    LumaAt(block, 2 * i + 1, y) = row[i].y1;
                }
            }
            for (int j = 0; j < 8; ++j) {
                const TYUYV8* upper = RowOf<TYUYV8>(source, 16 * by + 2 * j) + 8 * bx;
                const TYUYV8* lower = RowOf<TYUYV8>(source, 16 * by + 2 * j + 1) + 8 * bx;
                for (int i = 0; i < 8; ++i) {
                    block.cb[8 * j + i] = Byte((upper[i].u + lower[i].u + 1) >> 1);
                    block.cr[8 * j + i] = Byte((upper[i].v + lower[i].v + 1) >> 1);
                }
            }
        }
    }
}

ImplPtr MacroblocksToYUV(const CQZImageImplBase& source) {
    ImplPtr target = NewTarget(source, kPixelFormatYUV);
    const TCImage& from = source.GetSamples();
    TCImage& to = target->GetSamples();
    for (int by = 0; by < from.dy; ++by)
        for (int bx = 0; bx < from.dx; ++bx)
            ExpandMacroblock(At<TYUV420Block8>(from, bx, by), RowOf<TYUV8>(to, 16 * by) + 16 * bx, to.stride,
                             false);
    SmoothChroma(RowOf<TYUV8>(to, 0), to.stride, to.dx, to.dy);
    return target;
}

// The smoothing of the whole-picture path leaves luma alone, so grey is the expanded luma.
ImplPtr MacroblocksToGray(const CQZImageImplBase& source) {
    ImplPtr target = NewTarget(source, kPixelFormatGray);
    const TCImage& from = source.GetSamples();
    TCImage& to = target->GetSamples();
    for (int by = 0; by < from.dy; ++by)
        for (int bx = 0; bx < from.dx; ++bx)
            for (int y = 0; y < 16; ++y) {
                TGray8* row = RowOf<TGray8>(to, 16 * by + y) + 16 * bx;
                for (int x = 0; x < 16; ++x)
                    row[x].y = LumaAt(At<TYUV420Block8>(from, bx, by), x, y);
            }
    return target;
}

// Smoothing stops at every macroblock edge here, unlike the YUV path: the decoders write RGB macroblock by
// macroblock and pictures made that way must not change. Each macroblock's smoothed chroma planes are made
// once and its sixteen rows go straight into the target through the planar row kernel: the same pixels as
// expanding to YUV first, without YUV samples between.
ImplPtr MacroblocksToRGB(const CQZImageImplBase& source) {
    const TCImage& from = source.GetSamples();
    ImplPtr target = source.CreateEmpty(kPixelFormatRGB); // every byte of every pixel is written below
    TCImage& to = target->GetSamples();
    unsigned char luma[16], u[16][16], v[16][16];
    for (int by = 0; by < from.dy; ++by) {
        for (int bx = 0; bx < from.dx; ++bx) {
            const TYUV420Block8& block = At<TYUV420Block8>(from, bx, by);
            SmoothedChromaPlane(block.cb, u);
            SmoothedChromaPlane(block.cr, v);
            for (int y = 0; y < 16; ++y) {
                std::memcpy(luma, block.y[(y >> 3) * 2] + (y & 7) * 8, 8);
                std::memcpy(luma + 8, block.y[(y >> 3) * 2 + 1] + (y & 7) * 8, 8);
                YUVPlanesToRGBRow(luma, u[y], v[y], RowOf<TRGB8>(to, 16 * by + y) + 16 * bx, 16);
            }
        }
    }
    return target;
}

// Direct 4:2:2 output: each chroma row serves two pixel rows, and only the chroma row boundaries inside the
// first half of the macroblock (pixel rows 1|2, 3|4, 5|6) are smoothed. Streams decoded this way are
// compared against stored pictures, so the partial smoothing stays as it is.
template <typename S422> ImplPtr MacroblocksTo422(const CQZImageImplBase& source) {
    ImplPtr target = NewTarget(source, S422::kPixelFormat);
    const TCImage& from = source.GetSamples();
    TCImage& to = target->GetSamples();
    for (int by = 0; by < from.dy; ++by) {
        for (int bx = 0; bx < from.dx; ++bx) {
            const TYUV420Block8& block = At<TYUV420Block8>(from, bx, by);
            for (int y = 0; y < 16; ++y) {
                S422* row = RowOf<S422>(to, 16 * by + y) + 8 * bx;
                const int j = y >> 1;
                for (int i = 0; i < 8; ++i) {
                    row[i].y0 = LumaAt(block, 2 * i, y);
                    row[i].y1 = LumaAt(block, 2 * i + 1, y);
                    row[i].u = block.cb[8 * j + i];
                    row[i].v = block.cr[8 * j + i];
                }
            }
            for (int upperRow : {1, 3, 5}) {
                S422* upper = RowOf<S422>(to, 16 * by + upperRow) + 8 * bx;
                S422* lower = RowOf<S422>(to, 16 * by + upperRow + 1) + 8 * bx;
                for (int i = 0; i < 8; ++i)
                    for (unsigned char S422::*channel : {&S422::u, &S422::v}) {
                        const int t = (3 * upper[i].*channel + lower[i].*channel + 2) >> 2;
                        const int u = (3 * lower[i].*channel + t + 2) >> 2;
                        upper[i].*channel = Byte(t);
                        lower[i].*channel = Byte(u);
                    }
            }
        }
    }
    return target;
}

ImplPtr CopyMacroblocks(const CQZImageImplBase& source) {
    ImplPtr target = source.CreateEmpty(kPixelFormatYUV420Block);
    const TCImage& from = source.GetSamples();
    TCImage& to = target->GetSamples();
    for (int y = 0; y < to.dy && to.dx > 0; ++y)
        std::memcpy(RowOf<TYUV420Block8>(to, y), RowOf<TYUV420Block8>(from, y),
                    sizeof(TYUV420Block8) * static_cast<size_t>(to.dx));
    return target;
}

// Plain source -> macroblocks: YUV and YUYV pack directly, the rest through YUV.
ImplPtr PlainToMacroblocks(const CQZImageImplBase& source) {
    ImplPtr target = NewTarget(source, kPixelFormatYUV420Block);
    if (source.GetPixelFormat() == kPixelFormatYUYV) {
        YUYVToMacroblocks(source.GetSamples(), target->GetSamples());
    } else if (source.GetPixelFormat() == kPixelFormatYUV) {
        YUVToMacroblocks(source.GetSamples(), target->GetSamples());
    } else {
        const ImplPtr yuv = ConvertImageImpl(source, kPixelFormatYUV);
        YUVToMacroblocks(yuv->GetSamples(), target->GetSamples());
    }
    return target;
}

// ---- Cells: L0 top-left and L1 bottom-right luma, one U and V per 2 x 2 pixels ----

struct Cells {
    const TCImage& view;
    const TYUVBayerBlock8& operator()(int cx, int cy) const { return At<TYUVBayerBlock8>(view, cx, cy); }
};

// The two unstored lumas from their four direct neighbours, without a rounding constant (the grey path).
ImplPtr CellsToGray(const CQZImageImplBase& source) {
    ImplPtr target = NewTarget(source, kPixelFormatGray);
    const Cells cell{source.GetSamples()};
    TCImage& to = target->GetSamples();
    for (int y = 2; y <= to.dy - 3; ++y) {
        TGray8* row = RowOf<TGray8>(to, y);
        for (int x = 2; x <= to.dx - 3; ++x) {
            const int cx = x / 2, cy = y / 2;
            const TYUVBayerBlock8& c = cell(cx, cy);
            int luma = 0;
            switch ((y & 1) << 1 | (x & 1)) {
            case 0:
                luma = c.yTopLeft;
                break;
            case 1: // top-right
                luma = (c.yTopLeft + c.yBottomRight + cell(cx + 1, cy).yTopLeft +
                        cell(cx, cy - 1).yBottomRight) >>
                       2;
                break;
            case 2: // bottom-left
                luma = (c.yTopLeft + c.yBottomRight + cell(cx - 1, cy).yBottomRight +
                        cell(cx, cy + 1).yTopLeft) >>
                       2;
                break;
            default:
                luma = c.yBottomRight;
            }
            row[x].y = Byte(luma);
        }
    }
    return target;
}

// Chroma taken to sit at the cell centre: each pixel blends its own cell 9:3:3:1 with the neighbours on its
// side. This path rounds the interpolated lumas.
ImplPtr CellsToYUV(const CQZImageImplBase& source) {
    ImplPtr target = NewTarget(source, kPixelFormatYUV);
    const Cells cell{source.GetSamples()};
    const TCImage& from = source.GetSamples();
    TCImage& to = target->GetSamples();
    for (int cy = 1; cy <= from.dy - 2; ++cy) {
        TYUV8* top = RowOf<TYUV8>(to, 2 * cy);
        TYUV8* bottom = RowOf<TYUV8>(to, 2 * cy + 1);
        for (int cx = 1; cx <= from.dx - 2; ++cx) {
            const TYUVBayerBlock8& c = cell(cx, cy);
            TYUV8* pixels[2][2] = {{&top[2 * cx], &top[2 * cx + 1]}, {&bottom[2 * cx], &bottom[2 * cx + 1]}};
            pixels[0][0]->y = c.yTopLeft;
            pixels[1][1]->y = c.yBottomRight;
            pixels[0][1]->y = Byte((c.yTopLeft + c.yBottomRight + cell(cx + 1, cy).yTopLeft +
                                    cell(cx, cy - 1).yBottomRight + 2) >>
                                   2);
            pixels[1][0]->y = Byte((c.yTopLeft + c.yBottomRight + cell(cx - 1, cy).yBottomRight +
                                    cell(cx, cy + 1).yTopLeft + 2) >>
                                   2);
            for (int py = 0; py < 2; ++py)
                for (int px = 0; px < 2; ++px) {
                    const int hx = px ? 1 : -1, vy = py ? 1 : -1;
                    const TYUVBayerBlock8& h = cell(cx + hx, cy);
                    const TYUVBayerBlock8& v = cell(cx, cy + vy);
                    const TYUVBayerBlock8& d = cell(cx + hx, cy + vy);
                    pixels[py][px]->u = Byte((9 * c.u + 3 * h.u + 3 * v.u + d.u + 8) >> 4);
                    pixels[py][px]->v = Byte((9 * c.v + 3 * h.v + 3 * v.v + d.v + 8) >> 4);
                }
        }
    }
    return target;
}

// U is sited at the top-right and V at the bottom-left pixel of each cell; the 2-pixel border takes its
// cell's values unblended, so this path writes every pixel.
ImplPtr CellsToRGB(const CQZImageImplBase& source) {
    const ImplPtr yuv = NewTarget(source, kPixelFormatYUV);
    const Cells cell{source.GetSamples()};
    TCImage& to = yuv->GetSamples();
    const int width = to.dx, height = to.dy;
    for (int y = 2; y <= height - 3; ++y) {
        TYUV8* row = RowOf<TYUV8>(to, y);
        for (int x = 2; x <= width - 3; ++x) {
            const int cx = x / 2, cy = y / 2;
            const TYUVBayerBlock8& c = cell(cx, cy);
            TYUV8& p = row[x];
            switch ((y & 1) << 1 | (x & 1)) {
            case 0: // top-left
                p.y = c.yTopLeft;
                p.u = Byte((c.u + cell(cx - 1, cy).u) >> 1);
                p.v = Byte((c.v + cell(cx, cy - 1).v) >> 1);
                break;
            case 1: // top-right
                p.y = Byte((c.yTopLeft + c.yBottomRight + cell(cx + 1, cy).yTopLeft +
                            cell(cx, cy - 1).yBottomRight) >>
                           2);
                p.u = c.u;
                p.v = Byte((c.v + cell(cx + 1, cy).v + cell(cx, cy - 1).v + cell(cx + 1, cy - 1).v) >> 2);
                break;
            case 2: // bottom-left
                p.y = Byte((c.yTopLeft + c.yBottomRight + cell(cx - 1, cy).yBottomRight +
                            cell(cx, cy + 1).yTopLeft) >>
                           2);
                p.u = Byte((c.u + cell(cx - 1, cy).u + cell(cx, cy + 1).u + cell(cx - 1, cy + 1).u) >> 2);
                p.v = c.v;
                break;
            default: // bottom-right
                p.y = c.yBottomRight;
                p.u = Byte((c.u + cell(cx, cy + 1).u) >> 1);
                p.v = Byte((c.v + cell(cx + 1, cy).v) >> 1);
            }
        }
    }
    // Border pixel (x, y) from its own cell: L0 on even rows (or columns), L1 on odd ones.
    const auto fromCell = [&](int x, int y, bool byRow) {
        const TYUVBayerBlock8& c = cell(x / 2, y / 2);
        TYUV8& p = RowOf<TYUV8>(to, y)[x];
        p.y = ((byRow ? y : x) & 1) ? c.yBottomRight : c.yTopLeft;
        p.u = c.u;
        p.v = c.v;
    };
    for (int y : {0, 1, height - 2, height - 1})
        if (y >= 0 && y < height)
            for (int x = 0; x < width; ++x)
                fromCell(x, y, true);
    for (int y = 2; y <= height - 3; ++y)
        for (int x : {0, 1, width - 2, width - 1})
            if (x >= 0 && x < width) fromCell(x, y, false);
    return ConvertImageImpl(*yuv, kPixelFormatRGB);
}

ImplPtr CellsThroughYUV(const CQZImageImplBase& source, int format) {
    const ImplPtr yuv = CellsToYUV(source);
    return format == kPixelFormatYUV420Block ? PlainToMacroblocks(*yuv) : ConvertImageImpl(*yuv, format);
}

// ---- Mosaic: G R G R ... on even rows, B G B G ... on odd rows ----

ImplPtr MosaicToRGB(const CQZImageImplBase& source) {
    ImplPtr target = NewTarget(source, kPixelFormatRGB);
    const TCImage& from = source.GetSamples();
    TCImage& to = target->GetSamples();
    const auto P = [&](int x, int y) -> int { return At<TRGBBayer8>(from, x, y).value; };
    for (int y = 1; y <= to.dy - 2; ++y) {
        TRGB8* row = RowOf<TRGB8>(to, y);
        for (int x = 1; x <= to.dx - 2; ++x) {
            const int own = P(x, y);
            const int horizontal = (P(x - 1, y) + P(x + 1, y)) >> 1;
            const int vertical = (P(x, y - 1) + P(x, y + 1)) >> 1;
            const int direct = (P(x - 1, y) + P(x + 1, y) + P(x, y - 1) + P(x, y + 1)) >> 2;
            const int diagonal = (P(x - 1, y - 1) + P(x + 1, y - 1) + P(x - 1, y + 1) + P(x + 1, y + 1)) >> 2;
            int r = 0, g = 0, b = 0;
            switch ((y & 1) << 1 | (x & 1)) {
            case 0: // green on a G R row
                g = own, r = horizontal, b = vertical;
                break;
            case 1: // red
                r = own, g = direct, b = diagonal;
                break;
            case 2: // blue
                b = own, g = direct, r = diagonal;
                break;
            default: // green on a B G row
                g = own, b = horizontal, r = vertical;
            }
            row[x].r = Byte(r);
            row[x].g = Byte(g);
            row[x].b = Byte(b);
        }
    }
    return target;
}

// Mosaic -> YUYV. Each pixel's colours come from its own row and the vertical averages v(x) of the rows
// above and below (mirrored at the top and bottom). Rows are worked in groups of 4 pixels: the first and the
// last group see only their own pixels and take each sample's U from its first pixel and V from its second;
// interior groups interpolate across their neighbours and average the chroma of a sample's two pixels. A
// width of 4k + 2 ends in one more sample that uses its own two pixels.
class MosaicToYUYVPass {
  public:
    explicit MosaicToYUYVPass(const CQZImageImplBase& source)
        : m_from(source.GetSamples()), m_width(m_from.dx), m_height(m_from.dy) {}

    ImplPtr Run(const CQZImageImplBase& source) {
        const ImplPtr rgb = NewTarget(source, kPixelFormatRGB);
        m_rgb = &rgb->GetSamples();
        m_v.resize(static_cast<size_t>(m_width));
        const int groupWidth = m_width % 4 == 0 ? m_width : m_width - 2;
        for (int y = 0; y < m_height; ++y) {
            const int above = y == 0 ? 1 : y - 1;
            const int below = y == m_height - 1 ? m_height - 2 : y + 1;
            for (int x = 0; x < m_width; ++x)
                m_v[static_cast<size_t>(x)] = (P(x, above) + P(x, below) + 1) >> 1;
            for (int x0 = 0; x0 < groupWidth; x0 += 4) {
                if (x0 == 0 || x0 == groupWidth - 4)
                    EdgeGroup(x0, y);
                else
                    InteriorGroup(x0, y);
            }
            if (groupWidth != m_width) LastPair(m_width - 2, y);
        }
        const ImplPtr yuv = ConvertImageImpl(*rgb, kPixelFormatYUV);
        ImplPtr target = NewTarget(source, kPixelFormatYUYV);
        TCImage& to = target->GetSamples();
        for (int y = 0; y < m_height; ++y) {
            const TYUV8* pixels = RowOf<TYUV8>(yuv->GetSamples(), y);
            TYUYV8* samples = RowOf<TYUYV8>(to, y);
            for (int s = 0; s < m_width / 2; ++s) {
                const TYUV8& first = pixels[2 * s];
                const TYUV8& second = pixels[2 * s + 1];
                const bool interior = 2 * s >= 4 && 2 * s < groupWidth - 4;
                samples[s].y0 = first.y;
                samples[s].y1 = second.y;
                samples[s].u = interior ? Byte((first.u + second.u + 1) >> 1) : first.u;
                samples[s].v = interior ? Byte((first.v + second.v + 1) >> 1) : second.v;
            }
        }
        return target;
    }

  private:
    int P(int x, int y) const { return At<TRGBBayer8>(m_from, x, y).value; }
    int V(int x) const { return m_v[static_cast<size_t>(x)]; }
    void Put(int x, int y, int r, int g, int b) {
        TRGB8& p = RowOf<TRGB8>(*m_rgb, y)[x];
        p.r = Byte(r);
        p.g = Byte(g);
        p.b = Byte(b);
    }

    void InteriorGroup(int x0, int y) {
        for (int x = x0; x < x0 + 4; x += 2) {
            if ((y & 1) == 0) { // G at x, R at x + 1
                Put(x, y, (P(x - 1, y) + P(x + 1, y) + 1) >> 1, P(x, y), V(x));
                Put(x + 1, y, P(x + 1, y), (P(x, y) + P(x + 2, y) + 2 * V(x + 1) + 2) >> 2,
                    (V(x) + V(x + 2) + 1) >> 1);
            } else { // B at x, G at x + 1
                Put(x, y, (V(x - 1) + V(x + 1) + 1) >> 1, (P(x - 1, y) + P(x + 1, y) + 2 * V(x) + 2) >> 2,
                    P(x, y));
                Put(x + 1, y, V(x + 1), P(x + 1, y), (P(x, y) + P(x + 2, y) + 1) >> 1);
            }
        }
    }

    void EdgeGroup(int x0, int y) {
        const int p0 = P(x0, y), p1 = P(x0 + 1, y), p2 = P(x0 + 2, y), p3 = P(x0 + 3, y);
        const int v0 = V(x0), v1 = V(x0 + 1), v2 = V(x0 + 2), v3 = V(x0 + 3);
        if ((y & 1) == 0) { // G R G R
            Put(x0, y, p1, p0, v0);
            Put(x0 + 1, y, p1, (p0 + p2 + 2 * v1) >> 2, (v0 + v2) >> 1);
            Put(x0 + 2, y, (p1 + p3) >> 1, p2, v2);
            Put(x0 + 3, y, p3, v3, v2);
        } else { // B G B G
            Put(x0, y, v1, v0, p0);
            Put(x0 + 1, y, v1, p1, (p0 + p2) >> 1);
            Put(x0 + 2, y, (v1 + v3) >> 1, (p1 + p3 + 2 * v2) >> 2, p2);
            Put(x0 + 3, y, v3, p3, p2);
        }
    }

    void LastPair(int x, int y) {
        const int first = P(x, y), second = P(x + 1, y);
        if ((y & 1) == 0) { // G R
            Put(x, y, second, first, V(x));
            Put(x + 1, y, second, first, V(x));
        } else { // B G
            Put(x, y, V(x + 1), second, first);
            Put(x + 1, y, V(x + 1), second, first);
        }
    }

    const TCImage& m_from;
    int m_width, m_height;
    TCImage* m_rgb = nullptr;
    std::vector<int> m_v;
};

ImplPtr MosaicToYUYV(const CQZImageImplBase& source) {
    const TCImage& from = source.GetSamples();
    // The pass reads its rows in groups of 4 pixels from 4-byte boundaries.
    const bool aligned = reinterpret_cast<uintptr_t>(from.data) % 4 == 0 && from.stride % 4 == 0;
    if (from.dx <= 3 || from.dy <= 3 || from.dx % 2 != 0 || !aligned)
        throw CException("mosaic to YUYV needs an even width above 3, a height above 3 and aligned rows");
    return MosaicToYUYVPass(source).Run(source);
}

[[noreturn]] void Unsupported() {
    throw CException("unsupported pixel format conversion");
}

} // namespace

void ExpandMacroblock(const TYUV420Block8& block, TYUV8* target, int targetStride, bool smooth) {
    if (!smooth) {
        for (int y = 0; y < 16; ++y) {
            TYUV8* row = target + static_cast<ptrdiff_t>(y) * targetStride;
            for (int x = 0; x < 16; ++x) {
                row[x].y = LumaAt(block, x, y);
                row[x].u = block.cb[8 * (y >> 1) + (x >> 1)];
                row[x].v = block.cr[8 * (y >> 1) + (x >> 1)];
            }
        }
        return;
    }
    unsigned char u[16][16], v[16][16];
    SmoothedChromaPlane(block.cb, u);
    SmoothedChromaPlane(block.cr, v);
    for (int y = 0; y < 16; ++y) {
        TYUV8* row = target + static_cast<ptrdiff_t>(y) * targetStride;
        const unsigned char* left = block.y[(y >> 3) * 2] + (y & 7) * 8;
        const unsigned char* right = block.y[(y >> 3) * 2 + 1] + (y & 7) * 8;
        for (int x = 0; x < 8; ++x) {
            row[x].y = left[x];
            row[x + 8].y = right[x];
        }
        for (int x = 0; x < 16; ++x) {
            row[x].u = u[y][x];
            row[x].v = v[y][x];
        }
    }
}

std::unique_ptr<CQZImageImplBase> ConvertBlockImpl(const CQZImageImplBase& source, int format) {
    switch (source.GetPixelFormat()) {
    case kPixelFormatRGBBayer:
        if (format == kPixelFormatRGB) return MosaicToRGB(source);
        if (format == kPixelFormatYUYV) return MosaicToYUYV(source);
        Unsupported();
    case kPixelFormatYUVBayerBlock:
        switch (format) {
        case kPixelFormatGray:
            return CellsToGray(source);
        case kPixelFormatRGB:
            return CellsToRGB(source);
        case kPixelFormatYUV:
            return CellsToYUV(source);
        case kPixelFormatYUYV:
        case kPixelFormatYUV420Block:
            return CellsThroughYUV(source, format);
        default:
            Unsupported();
        }
    case kPixelFormatYUV420Block:
        switch (format) {
        case kPixelFormatGray:
            return MacroblocksToGray(source);
        case kPixelFormatRGB:
            return MacroblocksToRGB(source);
        case kPixelFormatYUV:
            return MacroblocksToYUV(source);
        case kPixelFormatYUYV:
            return MacroblocksTo422<TYUYV8>(source);
        case kPixelFormatUYVY:
            return MacroblocksTo422<TUYVY8>(source);
        case kPixelFormatYUV420Block:
            return CopyMacroblocks(source);
        default:
            Unsupported();
        }
    case kPixelFormatGray:
    case kPixelFormatRGB:
    case kPixelFormatYUV:
    case kPixelFormatYUYV:
    case kPixelFormatUYVY:
        if (format == kPixelFormatYUV420Block) return PlainToMacroblocks(source);
        Unsupported();
    default:
        Unsupported();
    }
}

} // namespace kcr
