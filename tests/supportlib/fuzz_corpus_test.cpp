// Replays the support library's fuzz targets (SupportlibFuzzTargets.h) in every build: over seeds made by
// the project's own writers (the encoders of formats 3 and 7, the old-layout test encoder for formats 0 and
// 4, stored images, option trees), over those seeds cut short and bit-flipped, and over the checked-in
// inputs of tests/supportlib/data/fuzz_corpus/<target>/. With QZ_WRITE_FUZZ_SEEDS=<folder> the seeds are
// also written there, one folder per target, as the libFuzzer programs' starting corpora.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "supportlib/videoencoder_mjpeg.h"
#include "supportlib/videoencoder_mjpeg_diff.h"
#include "tests/supportlib/SupportlibFuzzTargets.h"
#include "tests/supportlib/log_capture.h"
#include "tests/supportlib/oldlayout_test_encoder.h"

namespace kcr {
namespace fuzz_corpus_test {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes BytesOf(const CQZMem& block) {
    return Bytes(block.GetPtr(), block.GetPtr() + block.GetSize());
}

// A frame input: the two selector bytes, then the frame.
Bytes FrameInput(int formatIndex, int pixelAndScale, const Bytes& frame) {
    Bytes input{static_cast<uint8_t>(formatIndex), static_cast<uint8_t>(pixelAndScale)};
    input.insert(input.end(), frame.begin(), frame.end());
    return input;
}

// A textured YUV picture; with brightBlock, its top-left 16 x 16 block is brighter.
void Paint(CQZImage& image, int width, int height, int level, bool brightBlock = false) {
    CreateBySizeInPixels(image, kPixelFormatYUV, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int bright = brightBlock && x < 16 && y < 16 ? 80 : 0;
            *static_cast<TYUV8*>(image.Impl().GetPtrOfSample(x, y)) = {
                static_cast<unsigned char>(level + bright + (x * 7 + y * 3) % 50), 128, 128, 0};
        }
}

std::map<std::string, std::vector<Bytes>> Seeds() {
    std::map<std::string, std::vector<Bytes>> seeds;
    std::vector<Bytes>& frames = seeds["frame"];

    // Formats 3 and 7 from their encoders: a key frame and, for 7, a difference frame.
    CQZData size;
    size.AddInt("Width", 64);
    size.AddInt("Height", 32);
    CVideoEncoderMJPEG mjpeg;
    mjpeg.Config(size);
    CQZImage plain, changed;
    Paint(plain, 64, 32, 60);
    Paint(changed, 64, 32, 60, true);
    CQZMem frame;
    mjpeg.Process(frame, plain, EncodeRequest{});
    frames.push_back(FrameInput(1, 1, BytesOf(frame)));
    frames.push_back(FrameInput(1, 0x0D, BytesOf(frame))); // UYVY at half size
    CVideoEncoderMJPEGDIFF diff;
    ::testing::internal::CaptureStdout();
    diff.Config(size);
    ::testing::internal::GetCapturedStdout();
    CQZMem key, difference;
    diff.Process(key, plain, EncodeRequest{});
    diff.Process(difference, changed, EncodeRequest{});
    frames.push_back(FrameInput(3, 1, BytesOf(key)));
    frames.push_back(FrameInput(3, 2, BytesOf(difference)));

    // Formats 0 and 4 from the old-layout test encoder.
    const Bytes picture = oldlayout::EncodeOldLayoutPicture(oldlayout::FlatSource(32, 16, 10, -3, 4));
    frames.push_back(FrameInput(
        0, 0, oldlayout::MakeOldLayoutFrame({.videoFormat = 0, .width = 32, .height = 16}, picture)));
    frames.push_back(FrameInput(
        2, 1, oldlayout::MakeOldLayoutFrame({.videoFormat = 4, .width = 32, .height = 16}, picture)));
    frames.push_back(FrameInput(2, 1,
                                oldlayout::MakeOldLayoutFrame({.videoFormat = 4,
                                                               .frameType = 1,
                                                               .width = 32,
                                                               .height = 16,
                                                               .blockSize = 16,
                                                               .changedBlocks = 1},
                                                              oldlayout::EncodeOldLayoutPicture(
                                                                  oldlayout::FlatSource(16, 16, -8, 0, 0)),
                                                              PackBlockIndices({1}, 6))));

    // Stored images of each plain format and a mask.
    for (int format : {kPixelFormatBool8, kPixelFormatGray, kPixelFormatRGB, kPixelFormatYUYV}) {
        CQZImage image;
        CreateBySizeInPixels(image, format, 6, 3);
        ClearImage(image.Impl());
        CQZMem block;
        SaveToQZMem(image, block);
        seeds["storedimage"].push_back(BytesOf(block));
    }

    // An option tree of every kind the codecs read.
    CQZData options;
    options.AddInt("PixelFormat", 3);
    options.AddBool("SwapRGB", true);
    options.AddString("Name", "camera");
    options.AddDouble("Rate", 12.5);
    options.AddInt64("Position", 1234567890123);
    CQZMem block;
    options.WriteToMem(block);
    seeds["optiontree"].push_back(BytesOf(block));
    return seeds;
}

void RunTarget(const std::string& target, const Bytes& input) {
    if (target == "frame")
        fuzz::FrameFuzzOne(input.data(), input.size());
    else if (target == "storedimage")
        fuzz::StoredImageFuzzOne(input.data(), input.size());
    else if (target == "optiontree")
        fuzz::OptionTreeFuzzOne(input.data(), input.size());
    else
        FAIL() << "unknown fuzz target " << target;
}

TEST(FuzzCorpus, SeedsFromTheWritersAndTheirMutationsRunClean) {
    LogCapture log; // the library logs every refusal
    const auto seeds = Seeds();
    const char* writeTo = std::getenv("QZ_WRITE_FUZZ_SEEDS");
    for (const auto& [target, inputs] : seeds) {
        ASSERT_FALSE(inputs.empty()) << target;
        for (size_t n = 0; n < inputs.size(); ++n) {
            const Bytes& seed = inputs[n];
            SCOPED_TRACE(target + " seed " + std::to_string(n));
            RunTarget(target, seed);
            // Cut short at every eighth of its length, and with single bits flipped across it.
            for (size_t cut = 0; cut < 8; ++cut)
                RunTarget(target, Bytes(seed.begin(), seed.begin() + long(seed.size() * cut / 8)));
            for (size_t at = 0; at < seed.size(); at += 1 + seed.size() / 64) {
                Bytes flipped = seed;
                flipped[at] ^= static_cast<uint8_t>(1u << (at % 8));
                RunTarget(target, flipped);
            }
            if (writeTo) {
                fs::create_directories(fs::path(writeTo) / target);
                std::ofstream(fs::path(writeTo) / target / ("seed" + std::to_string(n)), std::ios::binary)
                    .write(reinterpret_cast<const char*>(seed.data()),
                           static_cast<std::streamsize>(seed.size()));
            }
        }
    }
}

TEST(FuzzCorpus, CheckedInInputsRunClean) {
    LogCapture log;
    const fs::path root = QZ_TEST_DATA_DIR "/fuzz_corpus";
    int inputs = 0;
    for (const char* target : {"frame", "storedimage", "optiontree"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / target, ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            RunTarget(target, bytes);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}

} // namespace
} // namespace fuzz_corpus_test

} // namespace kcr
