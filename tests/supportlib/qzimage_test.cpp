#include "supportlib/qzimage.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzdata.h"
#include "tests/supportlib/library_failure.h"
#include "tests/supportlib/log_capture.h"

namespace kcr {
namespace qzimage_test {
namespace {

// Images made by the exports go back through the matching export, also when an ASSERT leaves the
// test early.
struct ImageDeleter {
    void operator()(CQZImage* image) const { D_QZIMAGE_Destroy(image); }
};
using Image = std::unique_ptr<CQZImage, ImageDeleter>;

// The sizes count samples, not pixels: format 4 at 320 x 480 is a picture of 640 x 480 pixels,
// since each sample covers two.
Image BySamples(int format, int dx, int dy) {
    return Image(D_QZIMAGE_CreateBySizeInSamples(format, dx, dy));
}

// Indexing past the first row must use the scanline size, not the width: a one-byte image 10 wide
// starts row 1 at byte 12.
unsigned char* Ptr(const Image& image) {
    return static_cast<unsigned char*>(D_QZIMAGE_GetPtr(image.get()));
}

// Fills every row of an image with a pattern that differs per row and per byte.
void Fill(CQZImage& image, int seed = 0) {
    for (int y = 0; y < image.GetDyInSamples(); ++y) {
        auto* row = static_cast<unsigned char*>(image.Impl().GetPtrOfSample(0, y));
        // Only the bytes of the row are written, so padding and, in a view, the neighbouring
        // samples stay as they were. Values wrap at 256.
        for (int i = 0; i < image.GetRowSize(); ++i)
            row[i] = static_cast<unsigned char>(seed + 7 * y + 3 * i);
    }
}

// Copies the row without its padding, so images with different strides can be compared row by row.
std::vector<unsigned char> Row(const CQZImage& image, int y) {
    const auto* row = static_cast<const unsigned char*>(image.Impl().GetPtrOfSample(0, y));
    return {row, row + image.GetRowSize()};
}

// A vector makes EXPECT_EQ compare length and content together and print both on failure.
std::vector<unsigned char> Bytes(const CQZMem& block) {
    return {block.GetPtr(), block.GetPtr() + block.GetSize()};
}

// Each test gets a new fixture object, so the log is captured around the whole test body and the
// tests that provoke failures need no capture of their own.
class QZImageTest : public testing::Test {
  protected:
    LogCapture m_log; // failures log their CException text
};

// ---- Sizes and strides ----

TEST_F(QZImageTest, StridesAndSizesPerFormat) {
    struct Case {
        int format, dx, dy;
        int scanline, rowSize, sampleSize, dxInPixels, dyInPixels;
    };
    // Worked sizes: a one-byte row of 5 is padded to 8 and one of 10 to 12. Format 7 covers 2 x 2
    // pixels in 4 bytes, so 3 x 2 samples are 6 x 4 pixels. A format 8 sample holds 16 x 16 + 2 x
    // 8 x 8 = 384 bytes, and three of them make a row of 1152.
    const Case cases[] = {
        {1, 5, 2, 8, 5, 1, 5, 2}, // one-byte rows start on 4-byte boundaries
        {0, 5, 2, 8, 5, 1, 5, 2},
        {6, 4, 1, 4, 4, 1, 4, 1},
        {1, 10, 3, 12, 10, 1, 10, 3},
        {2, 5, 2, 20, 20, 4, 5, 2}, // four-byte samples: stride = width
        {4, 320, 480, 1280, 1280, 4, 640, 480},
        {7, 3, 2, 12, 12, 4, 6, 4},
        {8, 3, 2, 1152, 1152, 384, 48, 32}, // 4:2:0 macroblocks
        {2, 0, 0, 0, 0, 4, 0, 0},           // an empty image is an image
    };
    for (const Case& c : cases) {
        Image image = BySamples(c.format, c.dx, c.dy);
        const std::string row =
            "format " + std::to_string(c.format) + " " + std::to_string(c.dx) + "x" + std::to_string(c.dy);
        EXPECT_EQ(D_QZIMAGE_GetPixelFormat(image.get()), c.format) << row;
        EXPECT_EQ(D_QZIMAGE_GetScanlineSize(image.get()), c.scanline) << row;
        EXPECT_EQ(D_QZIMAGE_GetRowSize(image.get()), c.rowSize) << row;
        EXPECT_EQ(D_QZIMAGE_GetSampleSize(image.get()), c.sampleSize) << row;
        EXPECT_EQ(D_QZIMAGE_GetDxInPixels(image.get()), c.dxInPixels) << row;
        EXPECT_EQ(D_QZIMAGE_GetDyInPixels(image.get()), c.dyInPixels) << row;
        EXPECT_EQ(D_QZIMAGE_GetDxInSamples(image.get()), c.dx) << row;
        EXPECT_EQ(D_QZIMAGE_GetDyInSamples(image.get()), c.dy) << row;
        // A new image is the only holder of its buffer. This goes for the 0 x 0 one too, which is
        // different from an implementation without a buffer, whose count is 0.
        EXPECT_EQ(D_QZIMAGE_GetRefCount(image.get()), 1) << row;
    }
}

TEST_F(QZImageTest, CreationRefusesBadFormatsAndSizes) {
    struct Case {
        const char* what;
        int format, dx, dy;
        bool bySamples;
    };
    // Sizes in samples are refused for a negative side or an unknown format code. Sizes in pixels
    // must also divide into whole samples: 7 / 2, 5 / 2 and 40 / 16 do not.
    const Case refused[] = {
        {"negative width", 2, -1, 4, true},
        {"negative height", 1, 4, -1, true},
        {"code 9", 9, 1, 1, true},
        {"code -1", -1, 1, 1, true},
        {"odd YUYV width", 4, 7, 10, false},
        {"odd Bayer-block height", 7, 6, 5, false},
        {"macroblock width", 8, 40, 48, false},
        {"code 9 in pixels", 9, 4, 4, false},
    };
    for (const Case& c : refused) {
        const std::string text = LibraryFailure([&] {
            // The owner inside the lambda destroys the image should a creation succeed against
            // expectation.
            Image image(c.bySamples ? D_QZIMAGE_CreateBySizeInSamples(c.format, c.dx, c.dy)
                                    : D_QZIMAGE_CreateBySizeInPixels(c.format, c.dx, c.dy));
        });
        EXPECT_TRUE(text.starts_with("Exception [qzimage:")) << c.what << ": " << text;
    }

    // The accepted counterparts: 640 / 2 = 320 samples per row here, and 32 / 16 = 2 by 48 / 16 =
    // 3 for the macroblocks below.
    Image yuyv(D_QZIMAGE_CreateBySizeInPixels(4, 640, 480));
    EXPECT_EQ(D_QZIMAGE_GetDxInSamples(yuyv.get()), 320);
    EXPECT_EQ(D_QZIMAGE_GetDyInSamples(yuyv.get()), 480);
    EXPECT_EQ(D_QZIMAGE_GetSampleDx(yuyv.get()), 2);
    EXPECT_EQ(D_QZIMAGE_GetSampleDy(yuyv.get()), 1);
    Image blocks(D_QZIMAGE_CreateBySizeInPixels(8, 32, 48));
    EXPECT_EQ(D_QZIMAGE_GetDxInSamples(blocks.get()), 2);
    EXPECT_EQ(D_QZIMAGE_GetDyInSamples(blocks.get()), 3);
}

TEST_F(QZImageTest, SizeInSamplesForAnotherFormatDropsPartialSamples) {
    const auto grey = CreateImageImpl(kPixelFormatGray, 100, 50);
    int dx = 0, dy = 0;
    // The 100 x 50 pixels are divided and rounded down: 100 / 16 = 6 and 50 / 16 = 3. Creation by
    // pixels refuses such a remainder, while this query drops it.
    grey->GetSizeInSamplesFor(kPixelFormatYUV420Block, dx, dy);
    EXPECT_EQ(dx, 6);
    EXPECT_EQ(dy, 3);
    grey->GetSizeInSamplesFor(kPixelFormatYUYV, dx, dy);
    EXPECT_EQ(dx, 50);
    EXPECT_EQ(dy, 50);
    EXPECT_THROW(grey->GetSizeInSamplesFor(9, dx, dy), CException);
    EXPECT_THROW(grey->CreateEmpty(-1), CException);
}

// A failed pixel allocation must not hand out an image whose pixels are nowhere. Small allocations (the error
// text) still succeed.
void* NoLargeMemory(size_t size) {
    return size > 1000 ? nullptr : std::malloc(size);
}

TEST_F(QZImageTest, FailedPixelAllocationIsReported) {
    std::string text;
    {
        const TQZScopedLibraryAllocator noLargeMemory(&NoLargeMemory);
        // 64 x 64 samples of 4 bytes need 16384 bytes, well over the 1000 at which the replacement
        // starts to answer null.
        text = LibraryFailure([] { Image image = BySamples(2, 64, 64); });
    }
    // Running out of memory surfaces as the standard exception, not as a CException with a source
    // position.
    EXPECT_EQ(text, "std::bad_alloc");
}

// ---- Sharing ----

TEST_F(QZImageTest, SubImagesViewTheSameBufferWithOffsetsAddingUp) {
    CQZImage image(CreateImageImpl(kPixelFormatRGB, 8, 6));
    Fill(image);
    // The part is given as x, y, width, height, in samples.
    const auto sub = image.Impl().CreateSubImage({2, 1, 4, 3});
    EXPECT_EQ(sub->GetPtr(), image.Impl().GetPtrOfSample(2, 1));
    EXPECT_EQ(sub->GetDxInSamples(), 4);
    EXPECT_EQ(sub->GetDyInSamples(), 3);
    // The stride counts samples, and a view keeps that of the whole image: 8, although it is only
    // 4 wide. Stepping by its own width would land in the wrong column.
    EXPECT_EQ(sub->GetStride(), 8);
    // The count belongs to the buffer, so every view of it reports the same number: here the image
    // and the part.
    EXPECT_EQ(sub->GetRefCount(), 2);

    // Edges are left, top, right, bottom, with right and bottom exclusive. Offsets are kept
    // relative to the buffer rather than the parent view: 2 + 1 = 3 and 1 + 1 = 2.
    const auto subSub = sub->CreateSubImageByEdges({1, 1, 3, 2}); // x 1, y 1, 2 x 1
    EXPECT_EQ(subSub->GetPtr(), image.Impl().GetPtrOfSample(3, 2));
    EXPECT_EQ(subSub->GetSamples().xOffset, 3);
    EXPECT_EQ(subSub->GetSamples().yOffset, 2);
    EXPECT_EQ(subSub->GetDxInSamples(), 2);
    EXPECT_EQ(subSub->GetRefCount(), 3);

    // The furthest move that still fits: from (2, 1) to (4, 3), where 4 + 4 = 8 columns and 3 + 3
    // = 6 rows end exactly at the buffer's edges.
    sub->MoveXY(2, 2);
    EXPECT_EQ(sub->GetPtr(), image.Impl().GetPtrOfSample(4, 3));
    EXPECT_EQ(sub->GetSamples().xOffset, 4);
    sub->MoveX(-4);
    sub->MoveY(-3);
    EXPECT_EQ(sub->GetPtr(), image.Impl().GetPtr());

    // Parts and moves that leave the buffer are refused instead of pointing into foreign memory.
    EXPECT_THROW(image.Impl().CreateSubImage({6, 0, 3, 1}), CException);
    EXPECT_THROW(image.Impl().CreateSubImage({-1, 0, 1, 1}), CException);
    // A bottom edge of 7 lies past the 6 rows, although the top edge is inside.
    EXPECT_THROW(image.Impl().CreateSubImageByEdges({0, 4, 2, 7}), CException);
    // The view is back at (0, 0) and 4 wide, so moving by 5 would end at column 9 of 8, and moving
    // up by 1 would start before the first row.
    EXPECT_THROW(sub->MoveX(5), CException);
    EXPECT_THROW(sub->MoveY(-1), CException);
    EXPECT_EQ(sub->GetPtr(), image.Impl().GetPtr()) << "a refused move leaves the view";

    // An implementation without a buffer cannot be shared.
    TCQZImageGray noBuffer;
    EXPECT_EQ(noBuffer.GetRefCount(), 0);
    EXPECT_THROW(noBuffer.CreateShared(), CException);
    // Even a move by 0 needs a buffer.
    EXPECT_THROW(noBuffer.MoveX(0), CException);
}

TEST_F(QZImageTest, AssignSharesPixelsThatOutliveTheSource) {
    Image a = BySamples(1, 4, 2);
    Image b(D_QZIMAGE_Create());
    D_QZIMAGE_Assign(b.get(), a.get());
    EXPECT_EQ(D_QZIMAGE_GetRefCount(a.get()), 2);
    EXPECT_EQ(Ptr(b), Ptr(a));
    // Byte 5 is the second sample of row 1, as rows of 4 need no padding. A write through one
    // image must show in the other.
    Ptr(b)[5] = 42;
    EXPECT_EQ(Ptr(a)[5], 42);

    // The buffer lives as long as its count, not as long as the image that created it, so b must
    // still read the 42.
    a.reset();
    EXPECT_EQ(D_QZIMAGE_GetRefCount(b.get()), 1);
    EXPECT_EQ(Ptr(b)[5], 42);

    D_QZIMAGE_Assign(b.get(), b.get()); // sharing with itself changes nothing
    EXPECT_EQ(Ptr(b)[5], 42);

    Image unassigned(D_QZIMAGE_Create());
    // Assigning from an unassigned image gives up the pixels b held and leaves b unassigned as
    // well.
    D_QZIMAGE_Assign(b.get(), unassigned.get());
    EXPECT_FALSE(D_QZIMAGE_IsAssigned(b.get()));
}

TEST_F(QZImageTest, CopiesAndViews) {
    CQZImage whole(CreateImageImpl(kPixelFormatGray, 10, 4));
    Fill(whole);
    CQZImage part(whole.Impl().CreateSubImage({3, 1, 5, 3}));

    CQZImage copy;
    CopyTo(part, copy);
    EXPECT_NE(copy.GetPtr(), part.GetPtr());
    EXPECT_EQ(copy.Impl().GetRefCount(), 1);
    // The source's rows of 10 lie 12 bytes apart, while the copy's rows of 5 need only 8.
    EXPECT_EQ(copy.GetScanlineSize(), 8) << "a deep copy gets a buffer of its own size";
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(Row(copy, y), Row(part, y)) << "row " << y;

    CopyTo(copy, copy); // onto itself: still the same picture
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(Row(copy, y), Row(part, y)) << "row " << y;

    CQZImage other(CreateImageImpl(kPixelFormatGray, 5, 3));
    Fill(other, 100);
    // Unlike CopyTo, this fills pixels that already exist, so both images must be assigned and
    // agree in format and size.
    CopyPixels(other, part); // written through the view into the whole image
    // Row 2 of the whole is row 1 of the part. Columns 3 to 7 now hold 100 + 7 * 1 + 3 * i, that
    // is 107 to 119; the columns on either side keep their 14 + 3 * i.
    EXPECT_EQ(Row(whole, 2), (std::vector<unsigned char>{14, 17, 20, 107, 110, 113, 116, 119, 38, 41}));

    // Each of these breaks just one condition: the height, the format, or being assigned at all.
    CQZImage wrongSize(CreateImageImpl(kPixelFormatGray, 5, 2)),
        wrongFormat(CreateImageImpl(kPixelFormatBool8, 5, 3)), none;
    EXPECT_THROW(CopyPixels(wrongSize, part), CException);
    EXPECT_THROW(CopyPixels(wrongFormat, part), CException);
    EXPECT_THROW(CopyPixels(none, part), CException);
    EXPECT_THROW(CopyTo(none, copy), CException);

    CQZImage view;
    ViewAs(whole, view, kPixelFormatGray);
    EXPECT_EQ(view.GetPtr(), whole.GetPtr()) << "the same format is viewed, not copied";
    ViewAs(whole, view, kPixelFormatRGB);
    EXPECT_EQ(view.Impl().GetPixelFormat(), kPixelFormatRGB);
    // The two holders left are whole and part; the first ViewAs had made it three.
    EXPECT_EQ(whole.Impl().GetRefCount(), 2) << "the shared view went when the converted one replaced it";

    CQZImage converted;
    ConvertInto(whole, kPixelFormatGray, converted);
    EXPECT_NE(converted.GetPtr(), whole.GetPtr()) << "the same format converted is a deep copy";
    EXPECT_THROW(ConvertInto(whole, -1, converted), CException);
    EXPECT_THROW(ViewAs(none, view, kPixelFormatRGB), CException);
}

TEST_F(QZImageTest, AttachGraySamplesViewsTheGivenSamples) {
    CQZImage source(CreateImageImpl(kPixelFormatGray, 6, 4));
    const auto part = source.Impl().CreateSubImage({1, 1, 3, 2});

    CQZImage grey(CreateImageImpl(kPixelFormatGray, 2, 2));
    const CQZImageImplBase* kept = grey.GetImpl();
    // The image takes over the size of the given samples, 3 x 2 in place of its own 2 x 2, and
    // becomes the third holder after source and part.
    AttachGraySamples(grey, part->GetSamples());
    EXPECT_EQ(grey.GetImpl(), kept) << "a grey implementation is reused";
    EXPECT_EQ(grey.GetPtr(), part->GetPtr());
    EXPECT_EQ(grey.Impl().GetDxInSamples(), 3);
    EXPECT_EQ(source.Impl().GetRefCount(), 3);

    CQZImage rgb(CreateImageImpl(kPixelFormatRGB, 2, 2));
    // An RGB implementation cannot describe grey samples, so the image gets a grey one instead.
    // This makes four holders.
    AttachGraySamples(rgb, part->GetSamples());
    EXPECT_EQ(rgb.Impl().GetPixelFormat(), kPixelFormatGray);
    EXPECT_EQ(rgb.GetPtr(), part->GetPtr());

    AttachGraySamples(grey, TCImage{}); // no samples: only the reference goes
    EXPECT_TRUE(grey.IsAssigned());
    EXPECT_EQ(grey.Impl().GetRefCount(), 0);
    // The holders are now source, part and rgb; grey has let go but stays assigned.
    EXPECT_EQ(source.Impl().GetRefCount(), 3);
}

TEST_F(QZImageTest, SizingAViewReusesABufferOnlyItHolds) {
    TCImage view;
    SizeView(view, 1, 5, 3);
    unsigned char* first = view.data;
    // The same size with a single holder keeps the buffer, so repeated sizing does not allocate
    // again.
    SizeView(view, 1, 5, 3);
    EXPECT_EQ(view.data, first);

    TCImage other;
    AttachView(other, view);
    SizeView(view, 1, 5, 3);
    EXPECT_NE(view.data, first) << "a shared buffer is left to its other views";
    EXPECT_EQ(other.data, first);
    // Sizing the shared view gave up its reference to the old buffer, leaving other as the only
    // holder.
    EXPECT_EQ(other.buffer->refCount.load(), 1);
    EXPECT_THROW(SizeView(view, 1, -1, 3), CException);
    ClearView(view);
    ClearView(other);
}

// ---- Exports ----

TEST_F(QZImageTest, UnassignedImages) {
    Image image(D_QZIMAGE_Create());
    // Asking an unassigned image for its format answers -1 and does not fail, unlike the calls
    // below.
    EXPECT_EQ(D_QZIMAGE_GetPixelFormat(image.get()), -1);
    EXPECT_FALSE(D_QZIMAGE_IsAssigned(image.get()));
    EXPECT_NE(LibraryFailure([&] { D_QZIMAGE_GetDxInPixels(image.get()); }), "<none>");
    EXPECT_NE(LibraryFailure([&] { D_QZIMAGE_GetPtr(image.get()); }), "<none>");
    EXPECT_NE(LibraryFailure([&] { D_QZIMAGE_SetPixelFormat(image.get(), 1); }), "<none>");
    EXPECT_NE(LibraryFailure([&] { D_GetScaleDown_ByPixel(320, image.get()); }), "<none>");
    D_QZIMAGE_FreeImage(image.get()); // never fails on an unassigned image

    Image sized = BySamples(1, 4, 4);
    EXPECT_TRUE(D_QZIMAGE_IsAssigned(sized.get()));
    // Freeing drops the pixels but not the object, which can still be queried and is destroyed
    // later by its owner.
    D_QZIMAGE_FreeImage(sized.get());
    EXPECT_FALSE(D_QZIMAGE_IsAssigned(sized.get()));
    EXPECT_EQ(D_QZIMAGE_GetPixelFormat(sized.get()), -1);

    // Tested directly because unique_ptr never calls its deleter for a null pointer.
    D_QZIMAGE_Destroy(nullptr);
}

TEST_F(QZImageTest, RowAddresses) {
    Image grey = BySamples(1, 10, 3);
    EXPECT_EQ(D_QZIMAGE_GetPtrOfSampleRow(grey.get(), 2), Ptr(grey) + 24);
    EXPECT_EQ(D_QZIMAGE_GetPtrOfPixelRow(grey.get(), 1), Ptr(grey) + 12);

    Image blocks = BySamples(8, 2, 4);
    // Pixel row 32 is sample row 32 / 16 = 2, and a row of two macroblocks takes 2 * 384 = 768
    // bytes.
    EXPECT_EQ(D_QZIMAGE_GetPtrOfPixelRow(blocks.get(), 32), Ptr(blocks) + 2 * 768);
    // Pixel row 8 lies inside a macroblock, where no sample row begins, so there is no address to
    // return.
    EXPECT_EQ(LibraryFailure([&] { D_QZIMAGE_GetPtrOfPixelRow(blocks.get(), 8); }),
              "Exception [base_exports:104] - Unknown exception");

    Image bayerBlocks = BySamples(7, 3, 3);
    // A sample is 2 pixels high here, so pixel row 4 is sample row 2, at 12 bytes a row; the odd
    // row 3 has no address.
    EXPECT_EQ(D_QZIMAGE_GetPtrOfPixelRow(bayerBlocks.get(), 4), Ptr(bayerBlocks) + 2 * 12);
    EXPECT_NE(LibraryFailure([&] { D_QZIMAGE_GetPtrOfPixelRow(bayerBlocks.get(), 3); }), "<none>");
}

TEST_F(QZImageTest, SetPixelFormat) {
    Image image = BySamples(1, 4, 2);
    // 4 x 2 one-byte samples fill exactly 8 bytes, as rows of 4 have no padding.
    std::memset(Ptr(image), 200, 8);
    unsigned char* before = Ptr(image);
    D_QZIMAGE_SetPixelFormat(image.get(), 1);
    EXPECT_EQ(Ptr(image), before) << "the same format does nothing";

    // 6 and 7 are real formats that an image can be created with but not switched to here; 9 and
    // -1 are no formats. A refusal must leave format and pixels as they were.
    for (const int refused : {6, 7, 9, -1}) {
        EXPECT_NE(LibraryFailure([&] { D_QZIMAGE_SetPixelFormat(image.get(), refused); }), "<none>")
            << refused;
        EXPECT_EQ(D_QZIMAGE_GetPixelFormat(image.get()), 1) << refused;
        EXPECT_EQ(Ptr(image), before) << refused;
    }

    D_QZIMAGE_SetPixelFormat(image.get(), 2);
    EXPECT_EQ(D_QZIMAGE_GetPixelFormat(image.get()), 2);
    EXPECT_EQ(D_QZIMAGE_GetDxInPixels(image.get()), 4);
    // Each sample now takes 4 bytes with red as the third, so the second sample's red is byte 6.
    // It carries over the grey value.
    EXPECT_EQ(Ptr(image)[4 + 2], 200) << "red of the second pixel";
}

// Other programs bind the exports by their mangled names, constness included.
TEST_F(QZImageTest, ExportsAreFoundByName) {
    void* library = dlopen(QZ_BINARY_DIR "/libQZLib.so", RTLD_NOW | RTLD_LOCAL);
    // The test must stop here: on Linux a null handle makes dlsym search the objects already
    // loaded, so the names could be found without this library.
    ASSERT_NE(library, nullptr) << dlerror();
    // PK in a name marks a pointer to const and P a plain one, so changing a parameter's constness
    // changes the name and callers no longer find it. Return types are not part of these names, so
    // a changed one would go unnoticed here.
    for (const char* name :
         {"_ZN3kcr16D_QZIMAGE_CreateEv", "_ZN3kcr24D_QZIMAGE_GetPixelFormatEPKNS_8CQZImageE",
          "_ZN3kcr21D_QZIMAGE_SaveToQZMemEPKNS_8CQZImageEPNS_6CQZMemE",
          "_ZN3kcr19D_QZIMAGE_SaveToBmpEPNS_8CQZImageEPKc", "_ZN3kcr21D_GetPixelXByVirtualXEii",
          "_ZN3kcr22D_GetScaleDown_ByPixelEiii", "_ZN3kcr22D_GetScaleDown_ByPixelEiiii",
          "_ZN3kcr22D_GetScaleDown_ByPixelEiPKNS_8CQZImageE"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

// ---- Stored form ----

TEST_F(QZImageTest, MaskIsStoredOneBitPerSample) {
    CQZImage mask(CreateImageImpl(kPixelFormatBool8, 3, 3));
    const unsigned char rows[3][3] = {{1, 0, 1}, {0, 1, 0}, {1, 1, 1}};
    for (int y = 0; y < 3; ++y)
        std::memcpy(mask.Impl().GetPtrOfSample(0, y), rows[y], 3);
    // The saved size leaves out the header: the whole block is 32 + 17 = 49 bytes.
    EXPECT_EQ(GetSavedSize(mask), 17);

    CQZMem block;
    SaveToQZMem(mask, block);
    ASSERT_EQ(block.GetSize(), 49);
    const std::vector<unsigned char> bytes = Bytes(block);
    // Fields are little-endian: the version at 0, the total size at 4 (0x31 is 49), the format at
    // 16, the width at 20 and the height at 24. The bytes between these ranges are not checked.
    const std::vector<unsigned char> header[] = {
        {0x01, 0x00, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8), header[0]);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 16, bytes.begin() + 28), header[1]);
    // Samples run on from row to row without padding, lowest bit first. The first eight, 1 0 1 0 1
    // 0 1 1, give 1 + 4 + 16 + 64 + 128 = 0xD5, and the ninth is bit 0 of the next byte.
    EXPECT_EQ(bytes[32], 0xD5);
    EXPECT_EQ(bytes[33], 0x01);

    CQZImage loaded;
    LoadFromQZMem(loaded, block);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(Row(loaded, y), std::vector<unsigned char>(rows[y], rows[y] + 3)) << y;
}

TEST_F(QZImageTest, MaskSamplesOtherThanZeroAndOneAreStoredAsSet) {
    CQZImage mask(CreateImageImpl(kPixelFormatBool8, 16, 1));
    // Samples 0, 2 and 3 are non-zero and give 1 + 4 + 8 = 0x0D; sample 15 is the top bit of the
    // second byte, 0x80.
    const unsigned char samples[16] = {2, 0, 255, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128};
    std::memcpy(mask.GetPtr(), samples, 16);
    CQZMem block;
    SaveToQZMem(mask, block);
    ASSERT_EQ(block.GetSize(), 32 + 18);
    // 16 samples fill one word exactly; a zero word follows it.
    EXPECT_EQ(std::vector<unsigned char>(block.GetPtr() + 32, block.GetPtr() + 36),
              (std::vector<unsigned char>{0x0D, 0x80, 0x00, 0x00}));

    CQZImage loaded;
    LoadFromQZMem(loaded, block);
    // The original values 2, 255 and 128 are lost: every set bit loads as 1.
    EXPECT_EQ(Row(loaded, 0), (std::vector<unsigned char>{1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(QZImageTest, EveryFormatSurvivesStoring) {
    // Starts at 1 because format 0 is packed into bits and has its own tests above.
    for (int format = 1; format < kPixelFormatCount; ++format) {
        // A part of a wider image, so a stride that leaked into the stored form would show.
        CQZImage whole(CreateImageImpl(format, 7, 3));
        Fill(whole, format);
        CQZImage part(whole.Impl().CreateSubImage({1, 1, 5, 2}));

        CQZMem block(4000); // an old, larger content is not kept
        SaveToQZMem(part, block);
        const int rowSize = 5 * GetSampleSizeOf(format);
        ASSERT_EQ(block.GetSize(), 32 + 2 * rowSize) << format;
        // The second row follows the first directly. With one-byte samples it is at 32 + 5 = 37 in
        // the block, although the rows are 8 apart in memory.
        EXPECT_EQ(std::memcmp(block.GetPtr() + 32 + rowSize, Row(part, 1).data(), rowSize), 0) << format;

        CQZImage loaded;
        LoadFromQZMem(loaded, block);
        EXPECT_EQ(loaded.Impl().GetPixelFormat(), format);
        EXPECT_EQ(loaded.Impl().GetDxInSamples(), 5);
        EXPECT_EQ(loaded.Impl().GetDyInSamples(), 2);
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(Row(loaded, y), Row(part, y)) << format << " row " << y;
    }
}

TEST_F(QZImageTest, LoadingFromAnEmptyBlockGivesASmallGreyImage) {
    Image image = BySamples(2, 3, 3);
    CQZMem empty;
    // A block of no bytes is not an error: it replaces the 3 x 3 picture with a grey one of 16 x
    // 1. A block that has bytes but is shorter than the header is refused in a later test.
    D_QZIMAGE_LoadFromQZMem(image.get(), &empty);
    EXPECT_EQ(D_QZIMAGE_GetPixelFormat(image.get()), 1);
    EXPECT_EQ(D_QZIMAGE_GetDxInPixels(image.get()), 16);
    EXPECT_EQ(D_QZIMAGE_GetDyInPixels(image.get()), 1);
}

// Stored images arrive from servers: a header that does not match the block is refused, not trusted.
namespace stored {
// Shifting puts the low byte first whatever the byte order of the machine.
void PutLE32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}
} // namespace stored

TEST_F(QZImageTest, LoadingRefusesBlocksThatDoNotHoldTheirImage) {
    CQZImage source(CreateImageImpl(kPixelFormatRGB, 4, 2));
    Fill(source);
    CQZMem good;
    // The block has 32 + 4 * 2 * 4 = 64 bytes, and each case below alters one field or its length.
    SaveToQZMem(source, good);

    struct Case {
        const char* what;
        int offset;
        int32_t value;
        int size; // of the block handed to the loader
    };
    // Three rows need 3 * 16 = 48 bytes where 32 follow the header. The side of 16385 gets a block
    // of 1 MB, far more than its 131080 bytes of pixels, so only the bound on sides can refuse it.
    // The last two cases write the version that is already there and differ in length alone.
    const Case cases[] = {
        {"version 2", 0, 2, 64},
        {"version 0", 0, 0, 64},
        {"format 9", 16, 9, 64},
        {"format -1", 16, -1, 64},
        {"negative width", 20, -4, 64},
        {"negative height", 24, -1, 64},
        {"rows beyond the block", 24, 3, 64},
        {"size past 32 bits", 20, 0x20000000, 64}, // 2^29 x 2 x 4 bytes is 0 in 32 bits
        {"side above the bound", 20, 16385, 1 << 20},
        {"block shorter than its image", 0, 1, 63},
        {"block shorter than the header", 0, 1, 20},
    };
    for (const Case& c : cases) {
        CQZMem block(good.GetSize());
        good.CopyTo(block);
        const uint32_t value = static_cast<uint32_t>(c.value);
        for (int i = 0; i < 4; ++i)
            block.GetPtr()[c.offset + i] = static_cast<unsigned char>(value >> (8 * i));
        // Resized only after patching, while all 64 bytes are still there to write to.
        block.SetSize(c.size);

        // Differs from the stored picture in format and size, so a load that failed halfway would
        // show.
        Image image = BySamples(1, 3, 3);
        unsigned char* before = Ptr(image);
        const std::string text = LibraryFailure([&] { D_QZIMAGE_LoadFromQZMem(image.get(), &block); });
        EXPECT_TRUE(text.starts_with("Exception [qzimage_store:")) << c.what << ": " << text;
        EXPECT_EQ(D_QZIMAGE_GetPixelFormat(image.get()), 1) << c.what << ": the image stays";
        EXPECT_EQ(Ptr(image), before) << c.what;
    }

    // No rows of pixels, but 2^31 - 1 of them to walk through: refused by the size bound.
    {
        CQZMem block(good.GetSize());
        good.CopyTo(block);
        stored::PutLE32(block.GetPtr() + 20, 0);
        stored::PutLE32(block.GetPtr() + 24, 0x7FFFFFFF);
        Image image = BySamples(1, 3, 3);
        EXPECT_EQ(LibraryFailure([&] { D_QZIMAGE_LoadFromQZMem(image.get(), &block); }).substr(0, 25),
                  "Exception [qzimage_store:");
    }

    // The total size field is not what decides: the block does.
    CQZMem block(good.GetSize());
    good.CopyTo(block);
    // The total size now claims 255 bytes where the block has 64, and loading must still succeed.
    block.GetPtr()[4] = 0xFF;
    Image image(D_QZIMAGE_Create());
    D_QZIMAGE_LoadFromQZMem(image.get(), &block);
    EXPECT_EQ(D_QZIMAGE_GetDxInSamples(image.get()), 4);
}

TEST_F(QZImageTest, StoringExports) {
    Image image = BySamples(4, 2, 2);
    Fill(*image);
    std::unique_ptr<CQZMem> block = SaveToNewQZMem(*image);
    EXPECT_EQ(block->GetSize(), 32 + 16);

    CQZMem exported;
    D_QZIMAGE_SaveToQZMem(image.get(), &exported);
    EXPECT_EQ(Bytes(exported), Bytes(*block));

    Image unassigned(D_QZIMAGE_Create());
    EXPECT_NE(LibraryFailure([&] { D_QZIMAGE_SaveToQZMem(unassigned.get(), &exported); }), "<none>");
    // This also relies on the failed save above having left the block's earlier content in place.
    D_QZIMAGE_LoadFromQZMem(unassigned.get(), &exported); // loading works on an unassigned image
    EXPECT_EQ(D_QZIMAGE_GetPixelFormat(unassigned.get()), 4);

    CQZData container;
    AddMotionItem(*image, container);
    ASSERT_EQ(container.GetCount(), 1);
    EXPECT_STREQ(container.GetName(0), "Motion");
    EXPECT_EQ(container.GetType(0), 'X');
    const QZDataRaw raw = container.GetRaw(0);
    // The item holds the complete stored form, header included, so it can be compared with the
    // block directly.
    EXPECT_EQ(std::vector<unsigned char>(raw.bytes, raw.bytes + raw.length), Bytes(*block));
}

// ---- BMP ----

std::vector<unsigned char> ReadFile(const std::string& name) {
    // A file that cannot be opened gives an empty vector, which then fails the caller's
    // comparison.
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class QZImageBmpTest : public QZImageTest {
  protected:
    // The running test's name is part of the file name, so tests of this fixture do not overwrite
    // each other's files.
    std::string m_name = testing::TempDir() + "qzimage_test_" +
                         testing::UnitTest::GetInstance()->current_test_info()->name() + ".bmp";
    // The result of the removal is ignored, since a test may not have created the file.
    ~QZImageBmpTest() override { std::remove(m_name.c_str()); }
};

TEST_F(QZImageBmpTest, RgbRowsAreWrittenBottomUpAndPadded) {
    Image image = BySamples(2, 3, 2);
    for (int i = 0; i < 6; ++i) {
        // A running index reaches both rows because four-byte samples have no row padding: i = 3
        // is the first sample of row 1.
        unsigned char* sample = Ptr(image) + 4 * i;
        sample[0] = static_cast<unsigned char>(0x10 + i); // blue
        sample[1] = static_cast<unsigned char>(0x20 + i); // green
        sample[2] = static_cast<unsigned char>(0x30 + i); // red
        sample[3] = 0xEE;                                 // never written out
    }
    D_QZIMAGE_SaveToBmp(image.get(), m_name.c_str());
    // Three samples of 3 bytes make 9, padded to 12 per row. With 54 bytes of headers the file has
    // 54 + 2 * 12 = 78 bytes, or 0x4E.
    const std::vector<unsigned char> expected = {
        0x42, 0x4D, 0x4E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, // file header
        0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // info header
        0x13, 0x23, 0x33, 0x14, 0x24, 0x34, 0x15, 0x25, 0x35, 0x00, 0x00, 0x00, // bottom row first
        0x10, 0x20, 0x30, 0x11, 0x21, 0x31, 0x12, 0x22, 0x32, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(ReadFile(m_name), expected);
}

TEST_F(QZImageBmpTest, OtherFormatsAreConvertedFirst) {
    Image grey = BySamples(1, 1, 1);
    Ptr(grey)[0] = 0x7F;
    D_QZIMAGE_SaveToBmp(grey.get(), m_name.c_str());
    const std::vector<unsigned char> bytes = ReadFile(m_name);
    ASSERT_EQ(bytes.size(), 58u);
    // The grey value is repeated for blue, green and red, and one byte pads the row to 4, which
    // gives the 58 bytes.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 54, bytes.end()),
              (std::vector<unsigned char>{0x7F, 0x7F, 0x7F, 0x00}));

    // A mosaic goes through the demosaic; a 2 x 2 one has no interior, so its pixels are the cleared ones.
    Image bayer = BySamples(6, 2, 2);
    D_QZIMAGE_SaveToBmp(bayer.get(), m_name.c_str());
    // Two pixels of 3 bytes make 6, padded to 8 per row.
    EXPECT_EQ(ReadFile(m_name).size(), 54u + 2 * 8);
}

// A snapshot that was not written is reported; callers would otherwise believe it exists.
TEST_F(QZImageBmpTest, FilesThatCannotBeWrittenFail) {
    Image image = BySamples(2, 2, 2);
    // The first name fails when the file is opened. On Linux /dev/full opens normally and fails
    // only when data is written, so checking the open alone would not pass.
    for (const char* name : {"/nonexistent-folder/picture.bmp", "/dev/full"}) {
        const std::string text = LibraryFailure([&] { D_QZIMAGE_SaveToBmp(image.get(), name); });
        EXPECT_TRUE(text.starts_with("Exception [qzimage_store:")) << name << ": " << text;
    }
}

} // namespace
} // namespace qzimage_test

} // namespace kcr
