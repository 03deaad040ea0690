// The decompressor through DriverProc: format checks, begin and end, the flags, short records, the reference
// chain ("FramesForDecode", "KeyFrameData", the previous AVI frame), key-frame-only mode, broken chunks and
// exceptions. What the render step receives is compared with the support library's and libavcodec's own
// decodes of the same frames.
#include "codec/QZCodecInstance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "codec/QZCodecSettings.h"
#include "codec/QZCodecVideoCard.h"
#include "tests/codec/CodecDriverFixture.h"
#include "tests/codec/CodecFrames.h"
#include "tests/support/QZTestInstalls.h"

namespace QZCodecInstance_test {
namespace {

using namespace codec_test;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
// Times count units of 100 ns: the step of 400000 units is 40 ms, so one millisecond is 10000
// units.
constexpr TUTCTime kStart = 133000000000000;
constexpr TUTCTime kStep = 400000; // 40 ms

// One call of the render hook. The parameters are kept by value, and the frame pointer lets a test
// ask for the picture later.
struct TRendered {
    TQZDecompressParams Params;
    IQZVideoFramePtr Shown;
};

// biSizeImage is not set here, because it is the length of a chunk and Decompress fills it in for
// each call.
BITMAPINFOHEADER InputFormat(int32_t width = kWidth, int32_t height = kHeight) {
    BITMAPINFOHEADER input;
    input.biSize = 40;
    input.biWidth = width;
    input.biHeight = height;
    input.biPlanes = 1;
    input.biBitCount = 32;
    input.biCompression = kQRV1;
    return input;
}

BITMAPINFOHEADER OutputFormat(uint16_t bitCount = 32, int32_t height = kHeight,
                              uint32_t compression = BI_RGB) {
    BITMAPINFOHEADER output;
    output.biSize = 40;
    output.biWidth = kWidth;
    output.biHeight = height;
    output.biPlanes = 1;
    output.biBitCount = bitCount;
    output.biCompression = compression;
    // Four bytes a pixel give 64 * 48 * 4 = 12288. A negative height means rows from the top down,
    // hence the absolute value.
    output.biSizeImage = uint32_t(kWidth * std::abs(height) * 4);
    return output;
}

// Index 2 with reference 1 gives the times kStart + 800000 and kStart + 400000. The default of -1
// leaves the reference time at 0, which stands for no reference.
TQZTestExportFrame Export(const IQZMemPtr& frame, int index, bool key, int referenceIndex = -1) {
    TQZTestExportFrame e;
    e.Frame = frame;
    e.ImageTime = kStart + index * kStep;
    e.KeyFrame = key;
    e.ReferenceFrameTime = referenceIndex >= 0 ? kStart + referenceIndex * kStep : 0;
    return e;
}

// The chain's records as the export writes them: each difference frame refers to the one before it.
std::vector<IQZDataPtr> ChainRecords(const std::vector<IQZMemPtr>& frames, const std::vector<bool>& keys) {
    // keys must have at least as many entries as frames, since it is indexed without a check. The
    // position in the list sets the time of each record and also the frame it refers to.
    std::vector<IQZDataPtr> records;
    for (size_t i = 0; i < frames.size(); ++i)
        records.push_back(
            MakeTestExportFrameRecord(Export(frames[i], int(i), keys[i], keys[i] ? -1 : int(i) - 1)));
    return records;
}

// Tests add and remove nodes in the result while they go on using the source record, so the
// changes need a tree of their own.
IQZDataPtr Copy(const IQZDataPtr& record) {
    IQZDataPtr copy = CreateQZData();
    copy->Assign(record);
    return copy;
}

// Gives each test a loaded driver with one open decompress instance, and records what reaches the
// render step. Tests send messages through Begin and Decompress, then compare the recorded calls
// and the instance's state with what they expect.
class DecompressTest : public CodecDriverTest {
  protected:
    void SetUp() override {
        // Must be set before the base class's SetUp, which loads the driver. The lambda reads
        // m_yuy2 when it is called, so a test can change the flag and load again to get the other
        // path.
        m_videoCardCheck = [this] { return m_yuy2; };
        // Each test starts from fixed values, with key-frame-only off and scale 0. The getter and
        // setter are handed over before the value is changed.
        m_installs.Keep(&DecompressKeyFrameOnly, &SetDecompressKeyFrameOnly);
        SetDecompressKeyFrameOnly(false);
        m_installs.Keep(&DecompressScale, &SetDecompressScale);
        SetDecompressScale(0);
        // In place before the driver is loaded, so no render call is missed. The hook shares the
        // list with the test's reading side, hence the lock around the append.
        m_scopedRenderHook.emplace(
            [this](TQZCodecInstance&, const TQZDecompressParams& params, const IQZVideoFramePtr& shown) {
                std::lock_guard guard(m_lock);
                m_rendered.push_back({params, shown});
            });
        CodecDriverTest::SetUp();
        m_id = OpenInstance(ICMODE_DECOMPRESS);
        ASSERT_GT(m_id, 1u);
        m_instance = GetInstanceMgr()->FindInstance(m_id);
    }
    void TearDown() override {
        // A close also answers 1 for an id that is no longer open, so this holds for tests that
        // closed the first instance. Those that open another must store its id in m_id to have it
        // closed here.
        EXPECT_EQ(Send(m_id, DRV_CLOSE), 1);
        // The test's reference is dropped before the base class's TearDown, so the instance does
        // not outlive the driver because of it.
        m_instance.reset();
        CodecDriverTest::TearDown();
    }

    // The formats are passed as addresses. output is this function's own copy and is valid until
    // Send returns, so the driver must not keep the pointer.
    intptr_t Begin(BITMAPINFOHEADER output = OutputFormat()) {
        return Send(m_id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&m_input),
                    reinterpret_cast<intptr_t>(&output));
    }
    // The chunk is taken by value because the record wants a writable pointer and the data has to
    // stay in place during the call. Successive calls share m_output, as a host reusing one
    // picture buffer would.
    intptr_t Decompress(std::vector<uint8_t> chunk, uint32_t flags = 0,
                        BITMAPINFOHEADER output = OutputFormat()) {
        BITMAPINFOHEADER input = m_input;
        // ICDECOMPRESS has no length field of its own, so the driver learns the size of the chunk
        // from the input header.
        input.biSizeImage = uint32_t(chunk.size());
        ICDECOMPRESS params;
        params.dwFlags = flags;
        params.lpbiInput = &input;
        params.lpInput = chunk.data();
        params.lpbiOutput = &output;
        params.lpOutput = m_output.data();
        return Send(m_id, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&params), sizeof(params));
    }
    intptr_t Decompress(const IQZDataPtr& record, uint32_t flags = 0) {
        return Decompress(Stored(record), flags);
    }

    // Returns a copy made under the lock, so a caller can index it without holding the lock. Later
    // render calls do not show up in a copy already taken.
    std::vector<TRendered> Rendered() {
        std::lock_guard guard(m_lock);
        return m_rendered;
    }
    // The YUYV picture the render step showed for request n.
    std::vector<uint8_t> ShownPicture(size_t n) {
        const auto rendered = Rendered();
        // An empty result makes a comparison with an expected picture fail cleanly where the
        // request was not rendered or had no frame.
        if (n >= rendered.size() || !rendered[n].Shown) return {};
        return Pixels(rendered[n].Shown->GetImage(1, kYUYV, true));
    }

    // Off by default, so tests run on the software path unless they set it and load the driver
    // again.
    bool m_yuy2 = false;
    TQZTestInstalls m_installs;
    uintptr_t m_id = 0;
    // Held for the whole test, so the instance's state can still be read after a message has
    // changed or closed it.
    TQZCodecInstancePtr m_instance;
    BITMAPINFOHEADER m_input = InputFormat();
    // Filled with a pattern, not zeros, and sized for one 64 by 48 picture at four bytes a pixel.
    std::vector<uint8_t> m_output = std::vector<uint8_t>(size_t(kWidth * kHeight * 4), 0xEE);
    std::mutex m_lock;
    std::vector<TRendered> m_rendered;
    // Declared after the lock and the list it uses: members are destroyed in reverse order, so the
    // hook goes first and cannot touch a list that no longer exists. It is optional so that SetUp
    // decides when it is installed.
    std::optional<TQZScopedRenderHook> m_scopedRenderHook;
};

TEST_F(DecompressTest, QueryAndBeginRefuseWhatCannotReceiveThirtyTwoBitRowsOfTheInputSize) {
    // Query and begin have separate expected answers because they do not check the same things.
    // Query tests the planes and accepts a missing output, while begin ignores the planes and
    // needs an output.
    struct Row {
        const char* Name;
        BITMAPINFOHEADER Input;
        bool WithOutput;
        BITMAPINFOHEADER Output;
        intptr_t Query;
        intptr_t Begin;
    };
    // Each variant differs from the accepted pair in a single field, so a wrong answer points at
    // the check for that field.
    BITMAPINFOHEADER twoPlanes = InputFormat();
    twoPlanes.biPlanes = 2;
    BITMAPINFOHEADER rgbInput = InputFormat();
    rgbInput.biCompression = BI_RGB;
    BITMAPINFOHEADER outputTwoPlanes = OutputFormat();
    outputTwoPlanes.biPlanes = 2;
    BITMAPINFOHEADER wider = OutputFormat();
    wider.biWidth = kWidth + 2;
    // Heights are compared without their sign: -48 is accepted as the same size as 48, while 50 is
    // refused.
    const Row rows[] = {
        {"32-bit BI_RGB", InputFormat(), true, OutputFormat(), 0, 0},
        {"32-bit top-down", InputFormat(), true, OutputFormat(32, -kHeight), 0, 0},
        {"input with two planes (not tested at begin)", twoPlanes, true, OutputFormat(), -2, 0},
        {"input not QRV1", rgbInput, true, OutputFormat(), -2, -2},
        {"8-bit output", InputFormat(), true, OutputFormat(8), -2, -2},
        {"16-bit output", InputFormat(), true, OutputFormat(16), -2, -2},
        {"24-bit output", InputFormat(), true, OutputFormat(24), -2, -2},
        {"1-bit output", InputFormat(), true, OutputFormat(1), -2, -2},
        {"4-bit output", InputFormat(), true, OutputFormat(4), -2, -2},
        {"12-bit output", InputFormat(), true, OutputFormat(12), -2, -2},
        {"48-bit output", InputFormat(), true, OutputFormat(48), -2, -2},
        {"compressed output", InputFormat(), true, OutputFormat(32, kHeight, kQRV1), -2, -2},
        {"output with two planes (not tested at begin)", InputFormat(), true, outputTwoPlanes, -2, 0},
        {"wider output", InputFormat(), true, wider, -2, -2},
        {"taller output", InputFormat(), true, OutputFormat(32, kHeight + 2), -2, -2},
        {"no output: query passes, begin refuses", InputFormat(), false, {}, 0, -2},
    };
    for (const Row& row : rows) {
        const auto* output = row.WithOutput ? &row.Output : nullptr;
        EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_QUERY, reinterpret_cast<intptr_t>(&row.Input),
                       reinterpret_cast<intptr_t>(output)),
                  row.Query)
            << row.Name;
        EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&row.Input),
                       reinterpret_cast<intptr_t>(output)),
                  row.Begin)
            << row.Name;
        // Sent after refused begins too. An end at count 0 leaves it at 0, so each row starts from
        // the same state whether or not its begin succeeded.
        Send(m_id, ICM_DECOMPRESS_END);
        EXPECT_EQ(m_instance->BeginCount.load(), 0) << row.Name;
    }
    EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_QUERY, 0, 0), -2) << "no input";
    EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_BEGIN, 0, 0), -2) << "no input";

    // Refused outputs are not drawn into.
    ASSERT_EQ(Begin(), 0);
    // A good key frame, so the output format is the one thing that can make the calls below answer
    // 1.
    const auto record = MakeTestExportFrameRecord(Export(MJPEGDiffFrames(kWidth, kHeight, 1)[0], 0, true));
    // The begin before this succeeded with a proper output. The format is therefore checked again
    // for each decompress, since a host may pass a different header each time.
    for (const BITMAPINFOHEADER& output :
         {OutputFormat(24), OutputFormat(12), OutputFormat(32, kHeight + 2), wider})
        EXPECT_EQ(Decompress(Stored(record), 0, output), 1) << output.biBitCount << " bits";
    EXPECT_TRUE(Rendered().empty());
    EXPECT_EQ(m_instance->LastFrame(), nullptr) << "nothing was read";
}

TEST_F(DecompressTest, GetFormatAnswersThirtyTwoBitRowsOfTheInputSize) {
    // Without an output header the answer is the number of bytes the format needs; with one, the
    // header is filled and the answer is 0.
    EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&m_input), 0), 40);
    // Deliberately not the computed 64 * 48 * 4 = 12288, which shows that the size is taken over
    // from the input header.
    m_input.biSizeImage = 1234;
    BITMAPINFOHEADER output;
    // Preset values show what the driver does with fields that already hold something: the
    // vertical resolution goes from 7 to the horizontal value 2835, and the colour count from 9 to
    // 0.
    output.biXPelsPerMeter = 2835;
    output.biYPelsPerMeter = 7;
    output.biClrUsed = 9;
    ASSERT_EQ(Send(m_id, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&m_input),
                   reinterpret_cast<intptr_t>(&output)),
              0);
    EXPECT_EQ(output.biSize, 40u);
    EXPECT_EQ(output.biWidth, kWidth);
    EXPECT_EQ(output.biHeight, kHeight);
    EXPECT_EQ(output.biPlanes, 1);
    EXPECT_EQ(output.biBitCount, 32);
    EXPECT_EQ(output.biCompression, BI_RGB);
    EXPECT_EQ(output.biSizeImage, 1234u);
    EXPECT_EQ(output.biXPelsPerMeter, 2835);
    EXPECT_EQ(output.biYPelsPerMeter, 2835);
    EXPECT_EQ(output.biClrUsed, 0u);
    EXPECT_EQ(output.biClrImportant, 0u);
}

TEST_F(DecompressTest, DecompressBeforeBeginIsNotDrawnAndASecondBeginMakesNoSecondTarget) {
    const auto record = MakeTestExportFrameRecord(Export(MJPEGDiffFrames(kWidth, kHeight, 1)[0], 0, true));
    // The answer 1 means not drawn, and it is no error. The same record is sent again after the
    // begin and is then drawn.
    EXPECT_EQ(Decompress(record), 1);
    EXPECT_TRUE(Rendered().empty());
    EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_END), 0) << "an end without begin";
    EXPECT_EQ(m_instance->BeginCount.load(), 0);

    // Without the YUY2 conversion: the software path, no render target.
    ASSERT_EQ(Begin(), 0);
    EXPECT_TRUE(m_instance->SoftwareMode());
    EXPECT_EQ(m_debug.Count("SOFTWARE MODE ACTIVATED"), 1);
    EXPECT_EQ(m_instance->RenderTargetsMade(), 0);
    EXPECT_EQ(Decompress(record), 0);
    ASSERT_EQ(Rendered().size(), 1u);
    EXPECT_FALSE(Rendered()[0].Params.UseHardware);
    // The output height is positive, which in a bitmap header means that the bottom row comes
    // first.
    EXPECT_TRUE(Rendered()[0].Params.BottomUp);
    EXPECT_EQ(Rendered()[0].Params.Width, kWidth);
    EXPECT_EQ(Rendered()[0].Params.Height, kHeight);
    // The render step gets the host's own buffer and not one in between.
    EXPECT_EQ(Rendered()[0].Params.Output, m_output.data());
    EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_END), 0);
}

TEST_F(DecompressTest, WithTheYUY2ConversionBeginMakesOneRenderTargetAndEndReleasesIt) {
    // The fixture loaded the driver with the conversion off, and the answer is taken at load.
    // Changing the flag therefore needs a close, a free and a new load, in this order.
    EXPECT_EQ(Send(m_id, DRV_CLOSE), 1);
    EXPECT_EQ(Send(0, DRV_FREE), 1);
    m_yuy2 = true;
    ASSERT_EQ(LoadCodecDriver(m_videoCardCheck), 1);
    // m_id and m_instance are replaced together: the old id names a closed instance, and TearDown
    // closes whatever m_id holds.
    m_id = OpenInstance(ICMODE_DECOMPRESS);
    m_instance = GetInstanceMgr()->FindInstance(m_id);
    ASSERT_TRUE(YUY2Conversion());
    ASSERT_EQ(Begin(), 0);
    ASSERT_EQ(Begin(), 0);
    // Two begins count as one, which is why the single end further down is enough to release the
    // target.
    EXPECT_EQ(m_instance->BeginCount.load(), 1);
    EXPECT_EQ(m_instance->RenderTargetsMade(), 1) << "a second begin makes no second target";
    EXPECT_NE(m_instance->RenderTarget(), 0);
    EXPECT_FALSE(m_instance->SoftwareMode());
    EXPECT_EQ(m_instance->BytesPerPixel(), 4);
    EXPECT_EQ(Decompress(MakeTestExportFrameRecord(Export(MJPEGDiffFrames(kWidth, kHeight, 1)[0], 0, true))),
              0);
    ASSERT_EQ(Rendered().size(), 1u);
    EXPECT_TRUE(Rendered()[0].Params.UseHardware);
    EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_END), 0);
    EXPECT_EQ(m_instance->RenderTarget(), 0);
    EXPECT_EQ(m_instance->BeginCount.load(), 0);
    EXPECT_EQ(m_debug.Count("SOFTWARE MODE ACTIVATED"), 0);
}

TEST_F(DecompressTest, TheRealVideoCardCheckChoosesThePathOfEveryInstance) {
    // Under Xvfb (a GL context on the runner) the hardware path, without GL the software path.
    EXPECT_EQ(Send(m_id, DRV_CLOSE), 1);
    EXPECT_EQ(Send(0, DRV_FREE), 1);
    // A plain DRV_LOAD runs the driver's own check, where the fixture's load used the flag.
    ASSERT_EQ(Send(0, DRV_LOAD), 1);
    m_id = OpenInstance(ICMODE_DECOMPRESS);
    m_instance = GetInstanceMgr()->FindInstance(m_id);
    const bool yuy2 = YUY2Conversion();
    std::string line; // the last load's
    // The fixture's load may have written such a line as well. Each match overwrites the one
    // before, so the newest remains.
    for (const std::string& l : m_debug.Lines())
        if (l.rfind("YUY2 conversion: ", 0) == 0) line = l;
    EXPECT_EQ(line, yuy2 ? "YUY2 conversion: yes" : "YUY2 conversion: no");
    ASSERT_EQ(Begin(), 0);
    EXPECT_EQ(m_instance->SoftwareMode(), !yuy2);
    EXPECT_EQ(m_instance->RenderTargetsMade(), yuy2 ? 1 : 0);
    // A positive answer is demanded just where a display is set and the driver owns the Qt
    // application. Elsewhere both answers are accepted, as long as the instance follows them.
    if (std::getenv("DISPLAY") && CodecOwnsGui()) {
        EXPECT_TRUE(yuy2) << "a display with GL";
    }
}

TEST_F(DecompressTest, DifferenceFramesFollowThePreviousAviFrameAndEqualTheSupportLibrarysDecode) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 6);
    // Decoded without the driver, so the comparison does not depend on the code under test.
    const auto expected = LibraryDecode(frames);
    const auto records = ChainRecords(frames, {true, false, false, false, false, false});
    ASSERT_EQ(Begin(), 0);
    for (const auto& record : records)
        ASSERT_EQ(Decompress(record), 0);
    ASSERT_EQ(Rendered().size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(Rendered()[i].Params.Reuse) << i;
        EXPECT_EQ(ShownPicture(i), expected[i]) << "frame " << i;
        EXPECT_EQ(Rendered()[i].Shown->GetImageTime(), kStart + TUTCTime(i) * kStep) << i;
    }
    // Guards the test itself: if the frames looked alike, a driver that kept showing the first
    // picture would pass the loop above.
    EXPECT_NE(expected[1], expected[5]) << "the bar moves";
    EXPECT_EQ(m_instance->SiteName(), "Test site");
    EXPECT_EQ(m_instance->CameraName(), "Test camera");
    EXPECT_EQ(m_instance->ImageTime(), kStart + 5 * kStep);
    // The previous AVI frame became the reference of the last one; the last one itself is no reference yet.
    EXPECT_EQ(m_instance->Reference()->GetImageTime(), kStart + 4 * kStep);
    // The step from last frame to reference happens when the next record arrives. After frame 5
    // the last frame is therefore 5 and the reference still 4.
    EXPECT_EQ(m_instance->LastFrame()->GetImageTime(), kStart + 5 * kStep);
}

TEST_F(DecompressTest, ALongGroupOfPicturesKeepsOnlyThePicturesItCanStillShow) {
    // Each frame keeps the one it is predicted from alive: without letting pictures go, the whole group's
    // pictures stayed in memory until the next key frame.
    const int count = 12;
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, count);
    std::vector<bool> keys(size_t(count), false);
    keys[0] = true;
    const auto records = ChainRecords(frames, keys);
    ASSERT_EQ(Begin(), 0);
    // Weak pointers watch the pictures without keeping them alive, which shared ones would do.
    std::vector<std::weak_ptr<IQZImage>> pictures;
    for (const auto& record : records) {
        ASSERT_EQ(Decompress(record), 0);
        pictures.push_back(m_instance->LastFrame()->GetImage(1, 2, true)); // the one the decompress made
    }
    int frameCount = 0;
    // Following the references still reaches all 12 frames. The frames themselves stay linked, and
    // what is let go is their decoded pictures.
    for (IQZVideoFramePtr f = m_instance->LastFrame(); f; f = f->GetReferenceFrame())
        ++frameCount;
    EXPECT_EQ(frameCount, count);
    // The recorded render calls hold every frame at this point, so the pictures must be released
    // although their frames are still in use.
    const auto alive =
        std::count_if(pictures.begin(), pictures.end(), [](const auto& p) { return !p.expired(); });
    EXPECT_LE(alive, 3) << "the last, the reference and the key frame at most";
    // A picture let go is decoded again when asked for.
    const auto expected = LibraryDecode(frames);
    // Frame 6 lies in the middle of the group, so showing it again means decoding back along the
    // references that were kept.
    EXPECT_EQ(ShownPicture(size_t(count) / 2), expected[size_t(count) / 2]);
}

TEST_F(DecompressTest, FramesForDecodeRebuildTheChainAndABrokenRecordSkipsOnlyItself) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 5);
    const auto expected = LibraryDecode(frames);
    const auto records = ChainRecords(frames, {true, false, false, false, false});
    ASSERT_EQ(Begin(), 0);
    ASSERT_EQ(Decompress(records[0]), 0);
    // Frames 1 to 3 were skipped by the export: the record of frame 4 carries them, reference frames each.
    IQZDataPtr last = Copy(records[4]);
    // The frames listed under this node are read before the record's own frame, which here depends
    // on the last of them.
    IQZDataPtr dependencies = last->SetNewQZData("FramesForDecode");
    IQZDataPtr broken;
    // AddNewQZData hands the new child back through its argument; the child is then filled with
    // the contents of an existing record.
    dependencies->AddNewQZData(broken);
    broken->Assign(records[1]);
    // A motion entry whose name is no detector id makes reading this item fail. The frame inside
    // is a good one, so the list can go on with the item that carries frame 1 again.
    broken->SetNewQZData("MotionInfos")->SetString("not a detector id", "x");
    for (int i = 1; i <= 3; ++i) {
        IQZDataPtr item;
        dependencies->AddNewQZData(item);
        item->Assign(records[size_t(i)]);
        // Replaces the time of the frame before, which ChainRecords had set: item 2 now names
        // kStart + 800000 instead of kStart + 400000. The time therefore no longer points to the
        // frame it was predicted from.
        item->SetUTCTime("ReferenceFrameTime", kStart + i * kStep); // a reference frame names its own time
    }
    ASSERT_EQ(Decompress(last), 0);
    // Two chunks give two render calls: the frames carried in the list are decoded for the chain
    // but not shown.
    ASSERT_EQ(Rendered().size(), 2u);
    EXPECT_EQ(ShownPicture(1), expected[4]);
    // The comparison yields true or false, which adds 1 or 0, so this counts the lines with that
    // prefix. Exactly one is right, as the three good items must not fail along with the broken
    // one.
    int errors = 0;
    for (const std::string& line : m_debug.Lines())
        errors += line.rfind("Error in FramesForDecode", 0) == 0;
    EXPECT_EQ(errors, 1) << testing::PrintToString(m_debug.Lines());
}

TEST_F(DecompressTest, AnExportsFirstRecordDecodesWholeFromItsKeyFrameAndTheFramesBetween) {
    // The client's export starts a file inside a group: the first record carries the key frame and every
    // frame up to the one before its own, each naming the frame it depends on; then the following frames
    // one record each. Every picture is the library's decoding of its frame.
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 8);
    const auto expected = LibraryDecode(frames);
    const auto records = ChainRecords(frames, {true, false, false, false, false, false, false, false});
    // Record 5 carries frames 0 to 4. Here the items keep their reference times as exported, each
    // naming the frame before it, with the key frame first.
    IQZDataPtr first = Copy(records[5]);
    IQZDataPtr dependencies = first->SetNewQZData("FramesForDecode");
    for (size_t i = 0; i < 5; ++i) {
        IQZDataPtr item;
        dependencies->AddNewQZData(item);
        item->Assign(records[i]);
    }
    ASSERT_EQ(Begin(), 0);
    // This is the first chunk the instance receives, so there is no earlier frame to lean on and
    // everything must come from the record itself.
    ASSERT_EQ(Decompress(first), 0);
    ASSERT_EQ(Decompress(records[6]), 0);
    ASSERT_EQ(Decompress(records[7]), 0);
    // One render call for each chunk, although the first chunk held six frames.
    ASSERT_EQ(Rendered().size(), 3u);
    EXPECT_EQ(ShownPicture(0), expected[5]);
    EXPECT_EQ(ShownPicture(1), expected[6]);
    EXPECT_EQ(ShownPicture(2), expected[7]);
}

TEST_F(DecompressTest, KeyFrameDataIsDecodedFirstAndBecomesTheReference) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 2);
    const auto expected = LibraryDecode(frames);
    const auto records = ChainRecords(frames, {true, false});
    IQZDataPtr difference = Copy(records[1]);
    // With the time removed and no earlier chunk sent, the attached key frame is the one way left
    // to find what this difference frame is based on.
    difference->Remove("ReferenceFrameTime");
    difference->SetQZData("KeyFrameData", records[0]);
    ASSERT_EQ(Begin(), 0);
    ASSERT_EQ(Decompress(difference), 0);
    ASSERT_EQ(Rendered().size(), 1u);
    // Reuse would mean that an earlier picture was shown again; false means that this record gave
    // a new one.
    EXPECT_FALSE(Rendered()[0].Params.Reuse);
    EXPECT_EQ(ShownPicture(0), expected[1]);
    // The reference has the key frame's time, kStart, although no chunk of its own was ever sent
    // for that frame.
    EXPECT_EQ(m_instance->Reference()->GetImageTime(), kStart);
}

// The pairs sent here show the order: preroll goes before hurry-up, hurry-up before null frame,
// and null frame before update. In each pair the later flag has no effect and writes no line.
TEST_F(DecompressTest, FlagsCountInOrderAndOnlyTheFirstPresentOne) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 4);
    const auto expected = LibraryDecode(frames);
    const auto records = ChainRecords(frames, {true, false, false, false});
    ASSERT_EQ(Begin(), 0);
    // Preroll (with hurry-up, which then does not count): read, nothing rendered.
    ASSERT_EQ(Decompress(records[0], ICDECOMPRESS_PREROLL | ICDECOMPRESS_HURRYUP), 0);
    EXPECT_TRUE(Rendered().empty());
    EXPECT_TRUE(m_instance->Preroll());
    EXPECT_FALSE(m_instance->Hurry());
    EXPECT_EQ(m_debug.Count("HURRY UP"), 0);
    // The chain advanced: the next difference frame decodes against the prerolled key frame.
    ASSERT_EQ(Decompress(records[1], ICDECOMPRESS_HURRYUP | ICDECOMPRESS_NULLFRAME), 0);
    ASSERT_EQ(Rendered().size(), 1u);
    EXPECT_EQ(ShownPicture(0), expected[1]);
    EXPECT_TRUE(m_instance->Hurry());
    EXPECT_FALSE(m_instance->Preroll()) << "the render step took it";
    EXPECT_EQ(m_debug.Count("HURRY UP"), 1);
    EXPECT_EQ(m_debug.Count("NULLFRAME"), 0);
    // Null frame (with update): nothing read, nothing rendered, the output untouched.
    const TUTCTime before = m_instance->ImageTime();
    // A copy of the buffer, so that any write by the null frame call would show in the comparison
    // below.
    const std::vector<uint8_t> shownBefore = m_output;
    ASSERT_EQ(Decompress(records[2], ICDECOMPRESS_NULLFRAME | ICDECOMPRESS_UPDATE), 0);
    EXPECT_EQ(Rendered().size(), 1u);
    EXPECT_EQ(m_instance->ImageTime(), before);
    EXPECT_EQ(m_debug.Count("NULLFRAME"), 1);
    EXPECT_EQ(m_debug.Count("UPDATE"), 0);
    // The hurry state was set by the call for frame 1 and must not carry over into a call without
    // that flag.
    EXPECT_FALSE(m_instance->Hurry());
    EXPECT_EQ(m_output, shownBefore);
    // Update: read and rendered. Frame 2 was never read, so frame 3 has no matching previous frame.
    ASSERT_EQ(Decompress(records[2], ICDECOMPRESS_UPDATE), 0);
    EXPECT_EQ(m_debug.Count("UPDATE"), 1);
    // The null frame call left frame 1 as the last frame, so frame 2 still finds what it was
    // predicted from and decodes correctly.
    ASSERT_EQ(Rendered().size(), 2u);
    EXPECT_EQ(ShownPicture(1), expected[2]);
}

TEST_F(DecompressTest, AShortRecordShowsThePreviousPictureAndUpdatesOnlyTheImageTime) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 1);
    ASSERT_EQ(Begin(), 0);
    ASSERT_EQ(Decompress(MakeTestExportFrameRecord(Export(frames[0], 0, true))), 0);
    // Kept to compare identity below: the short records must show this same frame object and not a
    // new one with an equal picture.
    const IQZVideoFramePtr last = m_instance->LastFrame();
    IQZDataPtr timeOnly = CreateQZData();
    timeOnly->AddUTCTime(kStart + 7 * kStep);
    // Makes sure the record is still small enough to count as short. If the stored form grew, the
    // test would silently take another path.
    ASSERT_LE(timeOnly->GetStreamSize(), 15);
    ASSERT_EQ(Decompress(timeOnly), 0);
    // Bytes that are no tree at all, short: the image time falls back to the last frame's.
    ASSERT_EQ(Decompress(std::vector<uint8_t>{1, 2, 3}), 0);
    // Saved now, because the second time-only record further down changes the image time again.
    const TUTCTime afterJunk = m_instance->ImageTime();
    ASSERT_EQ(Rendered().size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(Rendered()[i].Params.Reuse) << i;
        EXPECT_EQ(Rendered()[i].Params.Frame, last) << i;
        EXPECT_EQ(Rendered()[i].Shown, last) << i;
    }
    // Short records do not replace the last frame, but the step to the reference still happens, so
    // both now point to the same frame.
    EXPECT_EQ(m_instance->LastFrame(), last);
    EXPECT_EQ(m_instance->Reference(), last);
    EXPECT_EQ(afterJunk, kStart) << "the last frame's time";
    // Just the three junk bytes failed to parse; the time-only record is a valid tree, though a
    // small one.
    EXPECT_EQ(m_debug.Count("Exception in CreateQZDataFromStream()"), 1);
    ASSERT_EQ(Decompress(timeOnly), 0);
    EXPECT_EQ(m_instance->ImageTime(), kStart + 7 * kStep);
}

TEST_F(DecompressTest, KeyFrameOnlyShowsTheLastKeyFrameAndSkipsIntermediateRecordsUndecoded) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 5);
    const auto expected = LibraryDecode(frames);
    // Two chains: key 0, differences 1 and 2, key 3 (a fresh format-7 key frame), difference 4.
    auto second = MJPEGDiffFrames(kWidth, kHeight, 2);
    // Times and references follow the position in this list, so the second key frame gets kStart +
    // 3 * kStep and the last frame refers to it.
    std::vector<IQZMemPtr> all = {frames[0], frames[1], frames[2], second[0], second[1]};
    const auto records = ChainRecords(all, {true, false, false, true, false});
    SetDecompressKeyFrameOnly(true);
    ASSERT_EQ(Begin(), 0);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(Decompress(records[i]), 0);
    ASSERT_EQ(Rendered().size(), 3u);
    EXPECT_FALSE(Rendered()[0].Params.Reuse);
    // The difference records succeed, but they show the key frame again and do not advance the
    // picture.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(Rendered()[i].Params.Reuse) << i;
        EXPECT_EQ(ShownPicture(i), expected[0]) << "the key frame again: " << i;
    }
    EXPECT_TRUE(m_instance->KeyFrameOnly());

    // The next key frame's record carries a broken difference frame after a key frame: skipped undecoded.
    IQZDataPtr key = Copy(records[3]);
    IQZDataPtr dependencies = key->SetNewQZData("FramesForDecode");
    IQZDataPtr item;
    // The same variable serves for both items, as each call puts a new child into it. The key
    // frame comes first and the damaged difference frame after it.
    dependencies->AddNewQZData(item);
    item->Assign(records[0]);
    dependencies->AddNewQZData(item);
    item->Assign(records[1]);
    // These bytes cannot be decoded, so any attempt would write an error line. The absence of that
    // line below is the proof that the item was skipped.
    item->SetRawDataFromBuffer("Frame", "garbage", 7);
    ASSERT_EQ(Decompress(key), 0);
    ASSERT_EQ(Rendered().size(), 4u);
    EXPECT_FALSE(Rendered()[3].Params.Reuse);
    EXPECT_EQ(ShownPicture(3), LibraryDecode(second)[0]);
    EXPECT_FALSE(m_debug.HasPrefix("Error in FramesForDecode")) << "the difference record was not decoded";

    // Switched off: it holds until the next key frame.
    SetDecompressKeyFrameOnly(false);
    // The setting is already off, but the instance keeps its mode through the rest of the group,
    // because difference frames skipped earlier may be needed to decode the later ones.
    ASSERT_EQ(Decompress(records[4]), 0);
    EXPECT_TRUE(Rendered()[4].Params.Reuse);
    // A key frame depends on nothing before it, so the mode can change here. Sending the same
    // record a second time is enough, whatever its time.
    IQZDataPtr again = Copy(records[3]);
    ASSERT_EQ(Decompress(again), 0);
    EXPECT_FALSE(m_instance->KeyFrameOnly());
}

TEST_F(DecompressTest, AnOwnH264FrameNamingTheOtherFormatGivesNoFrameAndTheLastPicture) {
    const auto packets = H264Packets(kWidth, kHeight, 3);
    const auto expected = AVCodecDecode(packets);
    // The first two frames name format 6 and the third names 5, although all three packets come
    // from the same H.264 sequence.
    std::vector<IQZMemPtr> frames = {OwnFrame(6, kWidth, kHeight, true, packets[0]),
                                     OwnFrame(6, kWidth, kHeight, false, packets[1]),
                                     OwnFrame(5, kWidth, kHeight, false, packets[2])};
    const auto records = ChainRecords(frames, {true, false, false});
    ASSERT_EQ(Begin(), 0);
    // The third call answers 0 like the others: a frame that cannot be read is no error to the
    // host.
    for (const auto& record : records)
        ASSERT_EQ(Decompress(record), 0);
    ASSERT_EQ(Rendered().size(), 3u);
    EXPECT_EQ(ShownPicture(0), expected[0]);
    EXPECT_EQ(ShownPicture(1), expected[1]);
    EXPECT_TRUE(Rendered()[2].Params.Reuse);
    // The picture shown again is that of frame 1, the last one that decoded, and not the key
    // frame.
    EXPECT_EQ(ShownPicture(2), expected[1]);
    EXPECT_TRUE(m_debug.HasPrefix(
        "Error in ReadVideoFrameFromStream: EQZVideoMonitoringException: Unknown video format (5)"))
        << testing::PrintToString(m_debug.Lines());
}

// A picture the support library refuses to decode (its JPEG data cut short) is a failed decode like any
// other: the call succeeds and the last picture is shown again (not an error escaping the driver's handlers,
// whose text the library allocated and nobody freed).
TEST_F(DecompressTest, APictureTheSupportLibraryRefusesGivesNoFrameAndTheLastPicture) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 1);
    IQZMemPtr cut = CreateQZMem();
    // Half of the original size. The copy below uses the size of the cut block, so it stays within
    // the source data.
    cut->SetSize(frames[0]->GetSize() / 2);
    std::memcpy(cut->GetMemory(), frames[0]->GetPtr(), size_t(cut->GetSize()));
    ASSERT_EQ(Begin(), 0);
    ASSERT_EQ(Decompress(MakeTestExportFrameRecord(Export(frames[0], 0, true))), 0);
    // Marked as a key frame, so the failure comes from the damaged data and not from a missing
    // reference.
    EXPECT_EQ(Decompress(MakeTestExportFrameRecord(Export(cut, 1, true))), 0);
    ASSERT_EQ(Rendered().size(), 2u);
    EXPECT_TRUE(Rendered()[1].Params.Reuse);
    EXPECT_EQ(Rendered()[1].Shown, m_instance->LastFrame());
    EXPECT_TRUE(m_debug.HasPrefix("Error in ReadVideoFrameFromStream: "))
        << testing::PrintToString(m_debug.Lines());
    // The failure is handled where the frame is read. Had it reached the outermost handler, the
    // answer would have been -1 and this line would have been written.
    EXPECT_EQ(m_debug.Count("Exception In DriverProc"), 0);
}

TEST_F(DecompressTest, UndecipherableChunksAndExceptions) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 1);
    ASSERT_EQ(Begin(), 0);
    ASSERT_EQ(Decompress(MakeTestExportFrameRecord(Export(frames[0], 0, true))), 0);
    // 300 bytes are far too many for a short record, so this goes through the normal parsing. The
    // fill is a fixed formula, which gives the same bytes on each run (7, 38, 69 and so on).
    std::vector<uint8_t> junk(300);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = uint8_t(i * 31 + 7);
    ASSERT_EQ(Decompress(junk), 0);
    EXPECT_EQ(m_debug.Count("Exception in CreateQZDataFromStream()"), 1);
    ASSERT_EQ(Rendered().size(), 2u);
    EXPECT_TRUE(Rendered()[1].Params.Reuse);
    EXPECT_EQ(Rendered()[1].Shown, m_instance->LastFrame());

    // Makes the instance throw when it handles the named message. A failure inside decompress
    // answers -100, one inside begin -2, the same as a refused format.
    m_instance->SetRaiseOnMessage(ICM_DECOMPRESS);
    EXPECT_EQ(Decompress(MakeTestExportFrameRecord(Export(frames[0], 1, true))), -100);
    m_instance->SetRaiseOnMessage(ICM_DECOMPRESS_BEGIN);
    // The end is not the message set to fail, so it works and brings the count to 0 for the begin
    // that follows.
    EXPECT_EQ(Send(m_id, ICM_DECOMPRESS_END), 0);
    EXPECT_EQ(Begin(), -2);
    // A begin that fails must not leave the count raised, or a later decompress would run without
    // a completed begin.
    EXPECT_EQ(m_instance->BeginCount.load(), 0);
    // 0 switches the failures off. The begin after it shows that the earlier exceptions left the
    // instance usable.
    m_instance->SetRaiseOnMessage(0);
    EXPECT_EQ(Begin(), 0);
}

TEST_F(DecompressTest, WhileDrawingIsStoppedFramesAreReadButNotRendered) {
    const auto frames = MJPEGDiffFrames(kWidth, kHeight, 2);
    const auto records = ChainRecords(frames, {true, false});
    ASSERT_EQ(Begin(), 0);
    EXPECT_EQ(Send(m_id, ICM_DRAW_STOP), -1);
    ASSERT_EQ(Decompress(records[0]), 0);
    EXPECT_TRUE(Rendered().empty());
    // The record was read although nothing was drawn, so the chain goes on while drawing is
    // stopped.
    EXPECT_NE(m_instance->LastFrame(), nullptr);
    EXPECT_EQ(Send(m_id, ICM_DRAW_START), -1);
    ASSERT_EQ(Decompress(records[1]), 0);
    ASSERT_EQ(Rendered().size(), 1u);
    // Frame 1 decodes correctly straight after the restart because key frame 0 was read in the
    // meantime.
    EXPECT_EQ(ShownPicture(0), LibraryDecode(frames)[1]);
}

} // namespace

} // namespace QZCodecInstance_test
