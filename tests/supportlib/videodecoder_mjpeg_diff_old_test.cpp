#include "supportlib/videodecoder_mjpeg_diff_old.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_failure.h"
#include "supportlib/codec.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"
#include "tests/supportlib/oldlayout_test_encoder.h"

namespace kcr {
namespace videodecoder_mjpeg_diff_old_test {
namespace {

using oldlayout::Bytes;

constexpr int kKeyLuma = 10, kBlockLuma = -20; // levels 148 and 88

// A key frame of width x height in one grey level.
Bytes KeyFrame(int width = 64, int height = 32, int16_t format = 4) {
    oldlayout::TOldLayoutSource source = oldlayout::FlatSource(width, height, kKeyLuma, 0, 0);
    return oldlayout::MakeOldLayoutFrame({.videoFormat = format, .width = width, .height = height},
                                         oldlayout::EncodeOldLayoutPicture(source));
}

// A difference frame replacing the given 16 x 16 blocks by the other grey level.
Bytes DifferenceFrame(const std::vector<uint16_t>& indices, int width = 64, int height = 32) {
    const int n = static_cast<int>(indices.size());
    const Bytes list = PackBlockIndices(indices, 6);
    const Bytes strip =
        n > 0 ? oldlayout::EncodeOldLayoutPicture(oldlayout::FlatSource(16 * n, 16, kBlockLuma, 0, 0))
              : Bytes{};
    return oldlayout::MakeOldLayoutFrame({.videoFormat = 4,
                                          .frameType = 1,
                                          .width = width,
                                          .height = height,
                                          .blockSize = 16,
                                          .changedBlocks = n},
                                         strip, list);
}

class VideoDecoderMJPEGDiffOld : public ::testing::Test {
  protected:
    ~VideoDecoderMJPEGDiffOld() override { D_DECODER_Destroy(m_decoder); }

    void Decode(const Bytes& frame) {
        D_DECODER_Process(m_decoder, &m_image, frame.data(), static_cast<int>(frame.size()));
    }
    std::string Failure(const Bytes& frame) {
        return LibraryFailure([&] { Decode(frame); });
    }
    void Configure(int pixelFormat, int scaleDown) {
        CQZData options;
        options.AddInt("PixelFormat", pixelFormat);
        options.AddInt("ScaleDown", scaleDown);
        CQZMem block;
        options.WriteToMem(block);
        D_DECODER_Config(m_decoder, &block);
    }
    // Luma of every pixel of the YUV image, row by row, one value per block side of `side` pixels.
    std::vector<int> BlockLumas(int side) const {
        std::vector<int> lumas;
        const CQZImageImplBase& impl = m_image.Impl();
        for (int y = 0; y < impl.GetDyInPixels(); y += side)
            for (int x = 0; x < impl.GetDxInPixels(); x += side)
                lumas.push_back(static_cast<const TYUV8*>(impl.GetPtrOfSample(x, y))->y);
        return lumas;
    }

    CVideoDecoderBase* m_decoder = D_DECODER_Create(4);
    CQZImage m_image;
};

constexpr int K = 148, B = 88;

TEST_F(VideoDecoderMJPEGDiffOld, PastesChangedBlocksOntoTheLastKeyFrame) {
    EXPECT_EQ(m_decoder->GetVideoFormat(), 4);
    Decode(KeyFrame());
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, K, K, K, K, K, K, K}));
    Decode(DifferenceFrame({1, 6}));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, B, K, K, K, K, B, K}));
    // Differences are taken against the key frame, not the previous difference frame.
    Decode(DifferenceFrame({0}));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{B, K, K, K, K, K, K, K}));
    Decode(DifferenceFrame({}));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>(8, K)));
    EXPECT_EQ(BlockLumas(1).size(), 64u * 32u);
}

TEST_F(VideoDecoderMJPEGDiffOld, IndicesBeyondThePictureAreSkipped) {
    Decode(KeyFrame());
    Decode(DifferenceFrame({1, 8, 40}));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, B, K, K, K, K, K, K}));
}

// A difference frame's bytes say nothing of the picture size it announces: without a key frame's picture of
// that size to paste onto it is refused before any picture is made, and the stream shows at its next key
// frame.
TEST_F(VideoDecoderMJPEGDiffOld, DifferenceFramesWithoutAKeyFrameAreRefusedUntilOneComes) {
    ::testing::internal::CaptureStdout();
    for (const Bytes& frame : {DifferenceFrame({}), DifferenceFrame({2}), DifferenceFrame({}, 15840, 4208)}) {
        EXPECT_THAT(Failure(frame), ::testing::HasSubstr("without a reference picture"));
        EXPECT_FALSE(m_image.IsAssigned());
    }
    Decode(KeyFrame());
    Decode(DifferenceFrame({2}));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, K, B, K, K, K, K, K}));

    // A size change drops the reference: the difference frames of the new size wait for its key frame too.
    EXPECT_NE(Failure(DifferenceFrame({1}, 32, 32)), "<none>");
    EXPECT_THAT(Failure(DifferenceFrame({1}, 32, 32)), ::testing::HasSubstr("without a reference picture"));
    EXPECT_THAT(Failure(DifferenceFrame({1})), ::testing::HasSubstr("without a reference picture"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(m_image.Impl().GetDxInPixels(), 64); // the last picture shown stays
    Decode(KeyFrame(32, 32));
    Decode(DifferenceFrame({1}, 32, 32));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, B, K, K}));
}

TEST_F(VideoDecoderMJPEGDiffOld, WhatNoPictureWroteIsClearedNeverLeftoverMemory) {
    // A strip picture narrower than its three changed blocks: the two it lacks paste as cleared pixels.
    Decode(KeyFrame());
    Bytes narrow = oldlayout::MakeOldLayoutFrame(
        {.videoFormat = 4, .frameType = 1, .width = 64, .height = 32, .blockSize = 16, .changedBlocks = 3},
        oldlayout::EncodeOldLayoutPicture(oldlayout::FlatSource(16, 16, kBlockLuma, 0, 0)),
        PackBlockIndices({0, 1, 2}, 6));
    Decode(narrow);
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{B, 0, 0, K, K, K, K, K}));

    // A key frame whose table holds a smaller picture than its header: the rest is cleared, in the reference
    // too.
    const Bytes small = oldlayout::MakeOldLayoutFrame(
        {.videoFormat = 4, .width = 64, .height = 32},
        oldlayout::EncodeOldLayoutPicture(oldlayout::FlatSource(32, 16, kKeyLuma, 0, 0)));
    Decode(small);
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, K, 0, 0, 0, 0, 0, 0}));
    Decode(DifferenceFrame({}));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, K, 0, 0, 0, 0, 0, 0}));
}

TEST_F(VideoDecoderMJPEGDiffOld, NewScaleWaitsForTheNextKeyFrame) {
    Decode(KeyFrame());
    Configure(kPixelFormatYUV, 4);
    Decode(DifferenceFrame({2}));
    EXPECT_EQ(m_image.Impl().GetDxInPixels(), 64);
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, K, B, K, K, K, K, K}));
    Decode(KeyFrame());
    EXPECT_EQ(m_image.Impl().GetDxInPixels(), 16);
    Decode(DifferenceFrame({5, 7}));
    ASSERT_EQ(m_image.Impl().GetDyInPixels(), 8);
    // A quarter-size block averages 4 x 4 pixels rounding toward zero: level -40 becomes -39.
    constexpr int B4 = B + 1;
    EXPECT_EQ(BlockLumas(4), (std::vector<int>{K, K, K, K, K, B4, K, B4}));
}

TEST_F(VideoDecoderMJPEGDiffOld, OtherPixelFormatsAreRefusedWithTheirSourceLines) {
    Configure(kPixelFormatGray, 1);
    EXPECT_EQ(Failure(KeyFrame()), "Exception [.\\videodecoder_mjpeg_diff_old:75] - Invalid pixelformat");
    EXPECT_EQ(m_image.Impl().GetDxInPixels(), 64); // already sized
    EXPECT_EQ(Failure(DifferenceFrame({3})),
              "Exception [.\\videodecoder_mjpeg_diff_old:111] - Invalid pixelformat");
    EXPECT_EQ(Failure(DifferenceFrame({})), "<none>"); // nothing to decode: a copy of the reference
}

TEST_F(VideoDecoderMJPEGDiffOld, AnotherPictureSizeFailsThatFrameAndRecoversAtTheNextKeyFrame) {
    Decode(KeyFrame());
    ::testing::internal::CaptureStdout();
    const std::string failure = Failure(DifferenceFrame({0}, 32, 32));
    // The message comes first; the library's log of the failure follows on the same stream.
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind(
                  "[MJPEGDIFF] the frame and decoder dimensions differ: 32x32 <-> 64x32\n", 0),
              0u);
    EXPECT_NE(failure, "<none>");
    Decode(KeyFrame(32, 32));
    Decode(DifferenceFrame({3}, 32, 32));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, K, K, B}));
}

// Frames that claim more picture than their bytes can hold are refused before anything of that size is made:
// the image keeps its size, and the reference keeps the last key frame.
TEST_F(VideoDecoderMJPEGDiffOld, PicturesTooBigForTheirBytesAreRefusedBeforeAnyImageIsMade) {
    Decode(KeyFrame());
    std::vector<uint16_t> many(255);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<uint16_t>(i);
    const struct {
        const char* name;
        Bytes frame;
    } rows[] = {
        {"key frame 2757 x 14340",
         oldlayout::MakeOldLayoutFrame({.videoFormat = 4, .width = 2757, .height = 14340},
                                       oldlayout::BareLayerTable(2757, 14340))},
        {"key frame 4096 x 16384",
         oldlayout::MakeOldLayoutFrame({.videoFormat = 4, .width = 4096, .height = 16384},
                                       oldlayout::BareLayerTable(4096, 16384))},
        {"strip of 255 blocks of 256 pixels",
         oldlayout::MakeOldLayoutFrame({.videoFormat = 4,
                                        .frameType = 1,
                                        .width = 64,
                                        .height = 32,
                                        .blockSize = 256,
                                        .changedBlocks = 255},
                                       oldlayout::BareLayerTable(255 * 256, 256), PackBlockIndices(many, 8))},
    };
    ::testing::internal::CaptureStdout();
    for (const auto& row : rows) {
        EXPECT_THAT(Failure(row.frame), ::testing::HasSubstr("Picture exceeds the frame")) << row.name;
        EXPECT_EQ(m_image.Impl().GetDxInPixels(), 64) << row.name;
        EXPECT_EQ(m_image.Impl().GetDyInPixels(), 32) << row.name;
    }
    ::testing::internal::GetCapturedStdout();
    Decode(DifferenceFrame({1}));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>{K, B, K, K, K, K, K, K}));
}

TEST_F(VideoDecoderMJPEGDiffOld, RefusesFramesOfOtherFormatsAndBadLists) {
    CVideoDecoderMJPEGDIFF_OLD decoder;
    CQZImage image;
    const Bytes format0 = KeyFrame(64, 32, 0);
    CQZMem frame(const_cast<uint8_t*>(format0.data()), static_cast<int>(format0.size()));
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(decoder.Process(image, frame), CException);
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind(
                  "[MJPEGDIFF] the frame wasn't compressed with the STDMJPEGDIFF-codec!\n", 0),
              0u);

    Decode(KeyFrame());
    struct Row {
        const char* name;
        size_t offset;
        uint32_t value;
        int size;
    };
    for (const Row row :
         {Row{"list size beyond the frame", 88, 100000, 4}, Row{"block count above the list", 84, 3, 4},
          Row{"block size 0", 66, 0, 2}, Row{"block size too wide", 66, 30000, 2}}) {
        Bytes bad = DifferenceFrame({1, 2});
        oldlayout::PutLE(bad, row.offset, row.value, row.size);
        EXPECT_NE(Failure(bad), "<none>") << row.name;
    }
    Decode(DifferenceFrame({}));
    EXPECT_EQ(BlockLumas(16), (std::vector<int>(8, K))); // the reference survived
}

} // namespace
} // namespace videodecoder_mjpeg_diff_old_test

} // namespace kcr
