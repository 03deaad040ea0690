#include "video/core/QZImage.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/QZLib.h"
#include "supportlib/qzimage.h"

namespace QZImage_test {
namespace {

class QZImageTest : public ::testing::Test {
  protected:
    void SetUp() override { InitializeQZLibException(); }
    void TearDown() override { FinalizeQZLibException(); }
};

TEST_F(QZImageTest, PixelPointerFallsOnWholeSamplesOnly) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(4, 8, 2); // YUYV: two pixels a sample of 4 bytes
    ASSERT_EQ(image->GetSampleDx(), 2);
    ASSERT_EQ(image->GetSampleSize(), 4);
    EXPECT_EQ(image->GetPixelPtr(2, 0), image->GetPtrOfPixelRow(0) + 4);
    EXPECT_EQ(image->GetPixelPtr(6, 1), image->GetPtrOfPixelRow(1) + 12);
    EXPECT_EQ(image->GetPixelPtr(0, 0), image->GetPtr());
    try {
        image->GetPixelPtr(3, 0);
        FAIL() << "odd X accepted";
    } catch (const EQZImageException& e) {
        EXPECT_STREQ(e.what(), "TQZImage.GetPixelPtr: Invalid operand (3)");
    }
}

TEST_F(QZImageTest, ForwardsTheLibraryImagesProperties) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(2, 10, 6);
    EXPECT_EQ(image->GetPixelFormat(), 2);
    EXPECT_EQ(image->GetDxInPixels(), 10);
    EXPECT_EQ(image->GetDyInPixels(), 6);
    EXPECT_EQ(image->GetDxInSamples(), 10);
    EXPECT_EQ(image->GetDyInSamples(), 6);
    EXPECT_EQ(image->GetSampleDy(), 1);
    EXPECT_EQ(image->GetSampleSize(), 4);
    EXPECT_GE(image->GetScanlineSize(), 40);
    EXPECT_EQ(image->GetPtrOfSampleRow(3), image->GetPtr() + 3 * image->GetScanlineSize());
    EXPECT_EQ(CreateQZImage()->GetPixelFormat(), -1);
}

TEST_F(QZImageTest, TheWrappedLibraryImageGoesWithTheLastReference) {
    kcr::CQZImage* owned = kcr::D_QZIMAGE_CreateBySizeInPixels(4, 8, 2);
    kcr::CQZImage* witness = kcr::D_QZIMAGE_Create();
    kcr::D_QZIMAGE_Assign(witness, owned); // shares the pixel buffer, so its count shows the other's life
    ASSERT_EQ(kcr::D_QZIMAGE_GetRefCount(witness), 2);

    IQZImagePtr first = CreateQZImage(owned);
    IQZImagePtr second = first;
    EXPECT_EQ(first->GetHandle(), owned);
    EXPECT_EQ(first->GetRefCount(), 2);
    first.reset();
    EXPECT_EQ(kcr::D_QZIMAGE_GetRefCount(witness), 2);
    second.reset();
    EXPECT_EQ(kcr::D_QZIMAGE_GetRefCount(witness), 1);
    kcr::D_QZIMAGE_Destroy(witness);
}

TEST_F(QZImageTest, SerialisedImagesComeBackWithTheirPixels) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(5, 6, 3);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 12; ++i)
            image->GetPtrOfPixelRow(y)[i] = static_cast<uint8_t>(y * 16 + i);
    IQZMemPtr block = image->SaveToQZMem();
    ASSERT_GT(block->GetSize(), 0);

    IQZImagePtr copy = CreateQZImageFromQZMem(block);
    EXPECT_EQ(copy->GetPixelFormat(), 5);
    EXPECT_EQ(copy->GetDxInPixels(), 6);
    EXPECT_EQ(copy->GetDyInPixels(), 3);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(copy->GetPtrOfPixelRow(y), image->GetPtrOfPixelRow(y), 12), 0) << "row " << y;

    // A block that holds no stored image is the library's failure, raised through the binding.
    IQZMemPtr junk = CreateQZMemSized(40);
    std::memset(junk->GetMemory(), 0xA5, 40);
    EXPECT_THROW(copy->LoadFromQZMem(junk), EQZLibException);
}

} // namespace

} // namespace QZImage_test
