#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "supportlib/base_exports.h"
#include "supportlib/qzimage.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace qzimage_convert_test {
namespace {

using Bytes4 = std::array<int, 4>;

// A one-row image whose samples hold the given bytes (the fourth byte of RGB/YUV set to a marker).
template <typename S>
std::unique_ptr<CQZImageImplBase> OneRow(const std::vector<std::array<unsigned char, sizeof(S)>>& samples) {
    auto image = CreateImageImpl(S::kPixelFormat, static_cast<int>(samples.size()), 1);
    for (size_t i = 0; i < samples.size(); ++i)
        std::memcpy(image->GetPtrOfSample(static_cast<int>(i), 0), samples[i].data(), sizeof(S));
    return image;
}

// Bytes of sample x of row y; the first `count` of them.
std::vector<int> SampleBytes(const CQZImageImplBase& image, int x, int y = 0, int count = -1) {
    const auto* at = static_cast<const unsigned char*>(image.GetPtrOfSample(x, y));
    return std::vector<int>(at, at + (count < 0 ? image.GetSampleSize() : count));
}

// The three meaningful bytes of each RGB/YUV sample of row 0.
std::vector<std::vector<int>> Pixels(const CQZImageImplBase& image) {
    std::vector<std::vector<int>> pixels;
    for (int x = 0; x < image.GetDxInSamples(); ++x)
        pixels.push_back(SampleBytes(image, x, 0, 3));
    return pixels;
}

TEST(QZImageConvertTest, MaskAndGrey) {
    const auto mask = OneRow<TBool8>({{1}, {0}});
    const auto grey = mask->ConvertTo(kPixelFormatGray);
    EXPECT_EQ(SampleBytes(*grey, 0), std::vector<int>{255});
    EXPECT_EQ(SampleBytes(*grey, 1), std::vector<int>{0});
    const auto back = grey->ConvertTo(kPixelFormatBool8);
    EXPECT_EQ(SampleBytes(*back, 0), std::vector<int>{1});
    EXPECT_EQ(SampleBytes(*back, 1), std::vector<int>{0});

    const auto anyGrey = OneRow<TGray8>({{7}})->ConvertTo(kPixelFormatBool8);
    EXPECT_EQ(SampleBytes(*anyGrey, 0), std::vector<int>{1});
    const auto white = mask->ConvertTo(kPixelFormatRGB);
    EXPECT_EQ(Pixels(*white), (std::vector<std::vector<int>>{{255, 255, 255}, {0, 0, 0}}));
}

TEST(QZImageConvertTest, RgbToGreyAndYuv) {
    struct Case {
        const char* what;
        std::array<unsigned char, 4> bgr;
        int grey;
        std::vector<int> yuv;
    };
    const Case cases[] = {
        {"white", {255, 255, 255, 0}, 255, {255, 128, 128}},
        {"red", {0, 0, 255, 0}, 76, {76, 85, 255}}, // U = (-10965 >> 8) + 128: the shift rounds down
        {"blue", {255, 0, 0, 0}, 28, {28, 255, 107}},
        {"green", {0, 255, 0, 0}, 149, {149, 43, 21}},
        {"black", {0, 0, 0, 0}, 0, {0, 128, 128}},
    };
    for (const Case& c : cases) {
        const auto rgb = OneRow<TRGB8>({c.bgr});
        EXPECT_EQ(SampleBytes(*rgb->ConvertTo(kPixelFormatGray), 0), std::vector<int>{c.grey}) << c.what;
        EXPECT_EQ(SampleBytes(*rgb->ConvertTo(kPixelFormatYUV), 0, 0, 3), c.yuv) << c.what;
    }
}

TEST(QZImageConvertTest, YuvToRgbShiftsThenClamps) {
    struct Case {
        std::array<unsigned char, 4> yuv;
        std::vector<int> bgr;
    };
    const Case cases[] = {
        {{76, 85, 255, 0}, {0, 0, 254}}, // G and B come out at -1 and clamp to 0
        {{0, 128, 128, 0}, {0, 0, 0}},         {{255, 128, 128, 0}, {255, 255, 255}},
        {{255, 255, 255, 0}, {255, 120, 255}}, // R and B above 255 clamp
        {{128, 0, 0, 0}, {0, 255, 0}},         {{100, 130, 120, 0}, {103, 105, 88}},
    };
    for (const Case& c : cases) {
        const auto rgb = OneRow<TYUV8>({c.yuv})->ConvertTo(kPixelFormatRGB);
        EXPECT_EQ(SampleBytes(*rgb, 0, 0, 3), c.bgr)
            << int(c.yuv[0]) << "," << int(c.yuv[1]) << "," << int(c.yuv[2]);
    }
    EXPECT_EQ(SampleBytes(*OneRow<TYUV8>({{77, 1, 2, 3}})->ConvertTo(kPixelFormatGray), 0),
              std::vector<int>{77});
}

TEST(QZImageConvertTest, MakingFourTwoTwoAveragesChromaRoundingUp) {
    const auto yuv =
        OneRow<TYUV8>({{11, 10, 200, 0}, {22, 13, 201, 0}, {33, 0, 0, 0}}); // the third pixel is dropped
    const auto yuyv = yuv->ConvertTo(kPixelFormatYUYV);
    ASSERT_EQ(yuyv->GetDxInSamples(), 1);
    EXPECT_EQ(SampleBytes(*yuyv, 0), (std::vector<int>{11, 12, 22, 201}));
    const auto uyvy = yuv->ConvertTo(kPixelFormatUYVY);
    EXPECT_EQ(SampleBytes(*uyvy, 0), (std::vector<int>{12, 11, 201, 22}));

    // RGB goes through YUV first.
    const auto fromRgb = OneRow<TRGB8>({{0, 0, 255, 0}, {255, 255, 255, 0}})->ConvertTo(kPixelFormatYUYV);
    EXPECT_EQ(SampleBytes(*fromRgb, 0), (std::vector<int>{76, 107, 255, 192}));
}

// YUYV smooths both values of a boundary from the pair chroma; UYVY smooths in place, so its second value is
// weighed against the already smoothed first. Stored pictures depend on the difference.
TEST(QZImageConvertTest, ExpandingFourTwoTwoSmoothsChromaPerSourceFormat) {
    const auto yuyv = OneRow<TYUYV8>({{1, 100, 2, 50}, {3, 200, 4, 150}});
    const auto fromYuyv = yuyv->ConvertTo(kPixelFormatYUV);
    EXPECT_EQ(Pixels(*fromYuyv),
              (std::vector<std::vector<int>>{{1, 100, 50}, {2, 125, 75}, {3, 175, 125}, {4, 200, 150}}));

    const auto uyvy = OneRow<TUYVY8>({{100, 1, 50, 2}, {200, 3, 150, 4}});
    const auto fromUyvy = uyvy->ConvertTo(kPixelFormatYUV);
    EXPECT_EQ(Pixels(*fromUyvy),
              (std::vector<std::vector<int>>{{1, 100, 50}, {2, 125, 75}, {3, 181, 131}, {4, 200, 150}}));

    // UYVY to YUYV is expanded, smoothed and averaged again: not a byte swap.
    const auto reSampled = uyvy->ConvertTo(kPixelFormatYUYV);
    EXPECT_EQ(SampleBytes(*reSampled, 0), (std::vector<int>{1, 113, 2, 63}));
    EXPECT_EQ(SampleBytes(*reSampled, 1), (std::vector<int>{3, 191, 4, 141}));

    // YUYV to UYVY is.
    const auto swapped = OneRow<TYUYV8>({{10, 20, 30, 40}})->ConvertTo(kPixelFormatUYVY);
    EXPECT_EQ(SampleBytes(*swapped, 0), (std::vector<int>{20, 10, 40, 30}));

    // A single sample has no boundary to smooth.
    const auto single = OneRow<TYUYV8>({{5, 60, 6, 70}})->ConvertTo(kPixelFormatYUV);
    EXPECT_EQ(Pixels(*single), (std::vector<std::vector<int>>{{5, 60, 70}, {6, 60, 70}}));
}

TEST(QZImageConvertTest, TargetsAreWholeSamplesOfTheSourcePixels) {
    const auto grey = CreateImageImpl(kPixelFormatGray, 5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            *static_cast<unsigned char*>(grey->GetPtrOfSample(x, y)) = static_cast<unsigned char>(10 * y + x);
    const auto yuyv = grey->ConvertTo(kPixelFormatYUYV);
    EXPECT_EQ(yuyv->GetDxInSamples(), 2);
    EXPECT_EQ(yuyv->GetDyInSamples(), 3);
    EXPECT_EQ(SampleBytes(*yuyv, 1, 2), (std::vector<int>{22, 128, 23, 128}));

    // A view without pixels converts to an empty image.
    const TCQZImageYUYV noPixels;
    const auto empty = noPixels.ConvertTo(kPixelFormatRGB);
    EXPECT_EQ(empty->GetDxInPixels(), 0);
}

// Neutral chroma survives every route, smoothing included, so any supported chain over a grey ramp must
// return the ramp; a kernel reading the wrong byte or pixel breaks it.
TEST(QZImageConvertTest, GreyRampSurvivesEveryColourRoute) {
    const auto ramp = CreateImageImpl(kPixelFormatGray, 16, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 16; ++x)
            *static_cast<unsigned char*>(ramp->GetPtrOfSample(x, y)) = static_cast<unsigned char>(16 * x + y);
    const int colours[] = {kPixelFormatGray, kPixelFormatRGB, kPixelFormatYUV, kPixelFormatYUYV,
                           kPixelFormatUYVY};
    for (const int from : colours) {
        const auto source = ramp->ConvertTo(from);
        for (const int to : colours) {
            const auto target = source->ConvertTo(to);
            ASSERT_EQ(target->GetPixelFormat(), to);
            const auto grey = target->ConvertTo(kPixelFormatGray);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(SampleBytes(*grey, x, y), std::vector<int>{16 * x + y})
                        << from << " -> " << to << " at " << x << "," << y;
        }
    }
}

// Whole rows go through a wide kernel that one-pixel rows never reach: every row of extreme and middle
// channel values, converted at once, must equal the pixels converted one at a time, and keep the target's
// fourth byte.
TEST(QZImageConvertTest, WideRgbToYuvRowsMatchSinglePixels) {
    const unsigned char levels[] = {0, 1, 42, 127, 128, 129, 213, 254, 255};
    std::vector<std::array<unsigned char, 4>> pixels;
    for (const unsigned char b : levels)
        for (const unsigned char g : levels)
            for (const unsigned char r : levels)
                pixels.push_back({b, g, r, 0});
    pixels.resize(pixels.size() - 4); // a width that is not a multiple of the kernel's step
    const auto row = OneRow<TRGB8>(pixels);
    auto target = CreateImageImpl(kPixelFormatYUV, row->GetDxInSamples(), 1);
    std::memset(target->GetPtr(), 0xA5, static_cast<size_t>(target->GetRowSize()));
    ConvertRows(*row, 0, 1, *target);
    for (size_t x = 0; x < pixels.size(); ++x) {
        const auto single = OneRow<TRGB8>({pixels[x]})->ConvertTo(kPixelFormatYUV);
        std::vector<int> expected = SampleBytes(*single, 0, 0, 3);
        expected.push_back(0xA5);
        ASSERT_EQ(SampleBytes(*target, static_cast<int>(x)), expected)
            << "bgr " << int(pixels[x][0]) << "," << int(pixels[x][1]) << "," << int(pixels[x][2]);
    }
}

// Converting a picture a few rows at a time gives the rows of the whole conversion, for a copy, a direct
// route and a route through an intermediate format.
TEST(QZImageConvertTest, ConvertingRowsInBatchesMatchesTheWholePicture) {
    const auto rgb = CreateImageImpl(kPixelFormatRGB, 22, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 22; ++x)
            for (int i = 0; i < 4; ++i)
                static_cast<unsigned char*>(rgb->GetPtrOfSample(x, y))[i] =
                    static_cast<unsigned char>(x * 37 + y * 11 + i * 71);
    const auto yuyv = rgb->ConvertTo(kPixelFormatYUYV);
    struct Case {
        const CQZImageImplBase* source;
        int to;
    };
    for (const Case c : {Case{rgb.get(), kPixelFormatRGB}, Case{rgb.get(), kPixelFormatYUV},
                         Case{yuyv.get(), kPixelFormatRGB}, Case{yuyv.get(), kPixelFormatUYVY}}) {
        SCOPED_TRACE(std::to_string(c.source->GetPixelFormat()) + " -> " + std::to_string(c.to));
        const auto whole = c.source->ConvertTo(c.to);
        auto batch = CreateImageImpl(c.to, whole->GetDxInSamples(), 3);
        for (int first = 0; first < 7; first += 3) {
            const int count = std::min(3, 7 - first);
            ConvertRows(*c.source, first, count, *batch);
            // The fourth byte of RGB and YUV is never written, so it is left out there.
            const bool fourthUnused = c.to == kPixelFormatRGB || c.to == kPixelFormatYUV;
            for (int y = 0; y < count; ++y) {
                const auto* got = static_cast<const unsigned char*>(batch->GetPtrOfSample(0, y));
                const auto* want = static_cast<const unsigned char*>(whole->GetPtrOfSample(0, first + y));
                for (int i = 0; i < whole->GetRowSize(); ++i) {
                    if (fourthUnused && i % 4 == 3) continue;
                    ASSERT_EQ(got[i], want[i]) << "row " << first + y << " byte " << i;
                }
            }
        }
    }
    auto target = CreateImageImpl(kPixelFormatYUV, 22, 1);
    EXPECT_THROW(ConvertRows(*CreateImageImpl(kPixelFormatBool8, 22, 1), 0, 1, *target), CException);
}

// An RGB picture of noise in which every channel is often 0 or 255, so the chroma extremes occur, inside a
// wider buffer (a view whose rows lie further apart than its width); the fourth bytes are noise too.
std::unique_ptr<CQZImageImplBase> SaturatedRgbNoise(int width, int height) {
    const auto buffer = CreateImageImpl(kPixelFormatRGB, width + 3, height);
    unsigned seed = 17u * static_cast<unsigned>(width) + static_cast<unsigned>(height);
    auto* bytes = static_cast<unsigned char*>(buffer->GetPtr());
    for (size_t i = 0; i < static_cast<size_t>(buffer->GetScanlineSize()) * static_cast<size_t>(height);
         ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 12) & 3;
        bytes[i] = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<unsigned char>(seed >> 20);
    }
    return buffer->CreateSubImage({2, 0, width, height});
}

// Converts a picture to a JPEG compressor's 4:2:0 planes batch by batch, as the MJPEG encoder asks for them,
// and expects the luma and the 2 x 2 means (bias 1 on even, 2 on odd columns) of the picture's own YUV
// conversion, the last pixel repeated out to whole blocks, an odd last row paired with itself, and nothing
// written past a row or into rows beyond the batch.
void ExpectPlanesOfTheYuvConversionAveraged(const CQZImageImplBase& source) {
    constexpr unsigned char kCanary = 0xA5;
    constexpr int kSlack = 16;
    const int width = source.GetDxInPixels(), height = source.GetDyInPixels();
    const auto yuv = source.ConvertTo(kPixelFormatYUV);
    auto yuvAt = [&](int x, int y, int component) {
        return static_cast<int>(
            static_cast<const unsigned char*>(yuv->GetPtrOfSample(std::min(x, width - 1), y))[component]);
    };
    const int lumaColumns = (width + 7) / 8 * 8;
    const int chromaColumns = (width + 15) / 16 * 8;
    std::vector<std::vector<unsigned char>> luma(16), cb(8), cr(8);
    unsigned char* lumaRows[16];
    unsigned char* cbRows[8];
    unsigned char* crRows[8];
    for (int r = 0; r < 16; ++r)
        lumaRows[r] = (luma[r] = std::vector<unsigned char>(lumaColumns + kSlack)).data();
    for (int r = 0; r < 8; ++r) {
        cbRows[r] = (cb[r] = std::vector<unsigned char>(chromaColumns + kSlack)).data();
        crRows[r] = (cr[r] = std::vector<unsigned char>(chromaColumns + kSlack)).data();
    }
    for (int first = 0; first < height; first += 16) {
        const int count = std::min(16, height - first);
        for (auto* rows : {&luma, &cb, &cr})
            for (auto& row : *rows)
                std::fill(row.begin(), row.end(), kCanary);
        ConvertRowsTo420Planes(source, first, count, lumaRows, cbRows, crRows, lumaColumns, chromaColumns);
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < lumaColumns + kSlack; ++x) {
                const int want = r < count && x < lumaColumns ? yuvAt(x, first + r, 0) : kCanary;
                ASSERT_EQ(luma[r][x], want) << "luma row " << first + r << " column " << x;
            }
        for (int k = 0; k < 8; ++k) {
            const int top = first + 2 * k, bottom = first + std::min(2 * k + 1, count - 1);
            for (int j = 0; j < chromaColumns + kSlack; ++j) {
                for (const int component : {1, 2}) {
                    int want = kCanary;
                    if (2 * k < count && j < chromaColumns)
                        want = (yuvAt(2 * j, top, component) + yuvAt(2 * j + 1, top, component) +
                                yuvAt(2 * j, bottom, component) + yuvAt(2 * j + 1, bottom, component) + 1 +
                                (j & 1)) >>
                               2;
                    const auto& plane = component == 1 ? cb : cr;
                    ASSERT_EQ(plane[k][j], want)
                        << "component " << component << " chroma row " << first / 2 + k << " column " << j;
                }
            }
        }
    }
}

// RGB rows straight to the 4:2:0 planes. Tiny, odd and full HD sizes reach the wide kernel, its tail and the
// padding.
TEST(QZImageConvertTest, RgbRowsToFourTwoZeroPlanesMatchTheYuvConversionAveraged) {
    struct Case {
        int width, height;
    };
    for (const Case c :
         {Case{1, 1}, Case{2, 1}, Case{1, 2}, Case{3, 3}, Case{7, 5}, Case{15, 17}, Case{16, 16},
          Case{17, 15}, Case{31, 33}, Case{33, 31}, Case{250, 9}, Case{1920, 1080}, Case{1919, 1081}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ExpectPlanesOfTheYuvConversionAveraged(*SaturatedRgbNoise(c.width, c.height));
    }
    const auto yuv = CreateImageImpl(kPixelFormatYUV, 16, 2);
    std::vector<unsigned char> row(16);
    unsigned char* rows[2] = {row.data(), row.data()};
    EXPECT_THROW(ConvertRowsTo420Planes(*yuv, 0, 2, rows, rows, rows, 16, 8), CException);
}

// A 4:2:2 picture of widthInPixels x height whose bytes are the saturated noise above, a view into a buffer
// five samples wider.
std::unique_ptr<CQZImageImplBase> SaturatedFourTwoTwoNoise(int format, int widthInPixels, int height) {
    const int samples = widthInPixels / 2 + 5;
    const auto noise = SaturatedRgbNoise(samples, height);
    const auto buffer = CreateImageImpl(format, samples, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(buffer->GetPtrOfSample(0, y), noise->GetPtrOfSample(0, y),
                    static_cast<size_t>(samples) * 4);
    return buffer->CreateSubImage({1, 0, widthInPixels / 2, height});
}

// YUYV and UYVY rows straight to the 4:2:0 planes must give exactly what the existing route gives: the
// image's own expansion to YUV (each layout smooths its chroma its own way), then the averaging. Widths of
// one pair, of fewer pairs than the wide kernel takes, of exactly one wide step (both neighbours clamped), an
// odd number of pairs and full HD reach the kernel's edges, its tail and the padding.
TEST(QZImageConvertTest, FourTwoTwoRowsToFourTwoZeroPlanesMatchTheYuvConversionAveraged) {
    struct Case {
        int width, height;
    };
    for (const int format : {kPixelFormatYUYV, kPixelFormatUYVY}) {
        for (const Case c : {Case{2, 1}, Case{2, 2}, Case{4, 3}, Case{6, 5}, Case{14, 17}, Case{16, 16},
                             Case{18, 15}, Case{30, 33}, Case{32, 2}, Case{34, 31}, Case{62, 9}, Case{250, 9},
                             Case{1920, 1080}, Case{1918, 1081}}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(c.width) + " x " +
                         std::to_string(c.height));
            const auto source = SaturatedFourTwoTwoNoise(format, c.width, c.height);
            ASSERT_EQ(source->GetDxInPixels(), c.width);
            ExpectPlanesOfTheYuvConversionAveraged(*source);
        }
    }
}

// Bytes of saturated noise (often 0 or 255, so every clamp is reached), n of them.
std::vector<unsigned char> SaturatedBytes(size_t n, unsigned seed) {
    std::vector<unsigned char> bytes(n);
    for (unsigned char& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        const unsigned pick = (seed >> 12) & 3;
        b = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<unsigned char>(seed >> 20);
    }
    return bytes;
}

// The vector row kernels to RGB give the scalar reference's bytes, the untouched fourth bytes and the
// pixels beyond `count` included: every (U, V) at the luma extremes and midpoints (so every clamp and every
// product of the 16-bit split occurs), and noise rows of every length around the kernels' steps.
TEST(QZImageConvertTest, RowKernelsToRgbMatchTheScalarReference) {
    std::vector<TYUV8> grid;
    for (const int y : {0, 1, 16, 127, 128, 235, 254, 255})
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v)
                grid.push_back({static_cast<unsigned char>(y), static_cast<unsigned char>(u),
                                static_cast<unsigned char>(v), 0});
    auto expectSameRow = [](auto vectorRow, auto scalarRow, int pixels, unsigned seed) {
        const std::vector<unsigned char> before = SaturatedBytes(4 * static_cast<size_t>(pixels) + 64, seed);
        std::vector<unsigned char> got = before, want = before;
        vectorRow(reinterpret_cast<TRGB8*>(got.data()));
        scalarRow(reinterpret_cast<TRGB8*>(want.data()));
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "byte " << i << " of " << pixels;
        for (size_t i = 3; i < got.size(); i += 4)
            ASSERT_EQ(got[i], before[i]) << "fourth byte " << i;
    };
    const int gridSize = static_cast<int>(grid.size());
    expectSameRow([&](TRGB8* to) { YUVToRGBRow(grid.data(), to, gridSize); },
                  [&](TRGB8* to) { YUVToRGBRowScalar(grid.data(), to, gridSize); }, gridSize, 1);

    std::vector<int> lengths;
    for (int n = 0; n <= 40; ++n)
        lengths.push_back(n);
    for (const int n : {63, 64, 65, 959, 960, 1919, 1920})
        lengths.push_back(n);
    for (const int n : lengths) {
        SCOPED_TRACE("length " + std::to_string(n));
        const std::vector<unsigned char> noise = SaturatedBytes(4 * static_cast<size_t>(n) + 4, 7u * n + 3);
        const auto* yuv = reinterpret_cast<const TYUV8*>(noise.data());
        expectSameRow([&](TRGB8* to) { YUVToRGBRow(yuv, to, n); },
                      [&](TRGB8* to) { YUVToRGBRowScalar(yuv, to, n); }, n, n);
        if (n == 0) continue;
        // n pairs to 2n pixels, and to one pixel fewer (a target cut short).
        const auto* yuyv = reinterpret_cast<const TYUYV8*>(noise.data());
        const auto* uyvy = reinterpret_cast<const TUYVY8*>(noise.data());
        for (const int count : {2 * n, 2 * n - 1}) {
            expectSameRow([&](TRGB8* to) { YUYVToRGBRow(yuyv, n, to, count); },
                          [&](TRGB8* to) { YUYVToRGBRowScalar(yuyv, n, to, count); }, 2 * n, count);
            expectSameRow([&](TRGB8* to) { UYVYToRGBRow(uyvy, n, to, count); },
                          [&](TRGB8* to) { UYVYToRGBRowScalar(uyvy, n, to, count); }, 2 * n, count);
        }
    }
}

// Pictures to RGB through the image: YUV of odd widths and 4:2:2 of odd pair counts, each a view into a wider
// buffer, give per row the scalar YUV formula applied to the picture's own YUV (for 4:2:2 its expansion to
// YUV, as the route through YUV rows gave), and leave the target's fourth bytes alone.
TEST(QZImageConvertTest, PicturesToRgbMatchTheRouteThroughYuvRows) {
    struct Case {
        int format, width, height;
    };
    for (const Case c :
         {Case{kPixelFormatYUV, 1, 1}, Case{kPixelFormatYUV, 7, 3}, Case{kPixelFormatYUV, 17, 5},
          Case{kPixelFormatYUV, 1919, 3}, Case{kPixelFormatYUYV, 2, 1}, Case{kPixelFormatYUYV, 18, 3},
          Case{kPixelFormatYUYV, 34, 2}, Case{kPixelFormatYUYV, 1918, 3}, Case{kPixelFormatUYVY, 2, 1},
          Case{kPixelFormatUYVY, 18, 3}, Case{kPixelFormatUYVY, 34, 2}, Case{kPixelFormatUYVY, 1918, 3}}) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        std::unique_ptr<CQZImageImplBase> source;
        if (c.format == kPixelFormatYUV) {
            const auto noise = SaturatedRgbNoise(c.width, c.height); // the same bytes, read as YUV
            source = CreateImageImpl(kPixelFormatYUV, c.width + 3, c.height)
                         ->CreateSubImage({2, 0, c.width, c.height});
            for (int y = 0; y < c.height; ++y)
                std::memcpy(source->GetPtrOfSample(0, y), noise->GetPtrOfSample(0, y),
                            4 * static_cast<size_t>(c.width));
        } else {
            source = SaturatedFourTwoTwoNoise(c.format, c.width, c.height);
        }
        const auto yuv = source->ConvertTo(kPixelFormatYUV);
        auto target = CreateImageImpl(kPixelFormatRGB, c.width, c.height);
        std::memset(target->GetPtr(), 0xA5, static_cast<size_t>(target->GetScanlineSize()) * c.height);
        ConvertRows(*source, 0, c.height, *target);
        std::vector<TRGB8> want(static_cast<size_t>(c.width));
        for (int y = 0; y < c.height; ++y) {
            for (TRGB8& p : want)
                p.unused = 0xA5;
            YUVToRGBRowScalar(static_cast<const TYUV8*>(yuv->GetPtrOfSample(0, y)), want.data(), c.width);
            ASSERT_EQ(std::memcmp(target->GetPtrOfSample(0, y), want.data(), want.size() * sizeof(TRGB8)), 0)
                << "row " << y;
        }
        const auto fresh = source->ConvertTo(kPixelFormatRGB);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(SampleBytes(*fresh, x, y, 3), SampleBytes(*target, x, y, 3)) << x << ", " << y;
    }
}

TEST(QZImageConvertTest, SameFormatIsACopyWithItsOwnBuffer) {
    CQZImage whole(CreateImageImpl(kPixelFormatRGB, 4, 3));
    for (int i = 0; i < 48; ++i)
        static_cast<unsigned char*>(whole.GetPtr())[i] = static_cast<unsigned char>(i);
    const auto part = whole.Impl().CreateSubImage({1, 1, 2, 2});
    const auto copy = part->ConvertTo(kPixelFormatRGB);
    EXPECT_NE(copy->GetPtr(), part->GetPtr());
    EXPECT_EQ(copy->GetStride(), 2);
    EXPECT_EQ(SampleBytes(*copy, 1, 1), SampleBytes(*part, 1, 1));
    EXPECT_EQ(SampleBytes(*copy, 0, 1), (std::vector<int>{36, 37, 38, 39}));
}

TEST(QZImageConvertTest, UnsupportedPairsFailAndLeaveTheSource) {
    LogCapture log;
    struct Case {
        int from, to;
    };
    const Case refused[] = {{0, 3}, {0, 4}, {0, 5}, {2, 0}, {3, 0}, {4, 0},
                            {5, 0}, {1, 6}, {1, 7}, {2, 6}, {1, 9}, {1, -1}};
    for (const Case& c : refused) {
        const auto source = CreateImageImpl(c.from, 4, 2);
        EXPECT_THROW(source->ConvertTo(c.to), CException) << c.from << " -> " << c.to;
        EXPECT_EQ(source->GetPixelFormat(), c.from);
    }
}

} // namespace
} // namespace qzimage_convert_test

} // namespace kcr
