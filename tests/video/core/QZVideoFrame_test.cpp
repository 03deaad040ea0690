#include "video/core/QZVideoFrame.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "foundation/QZDebugLog.h"
#include "foundation/QZLib.h"
#include "tests/foundation/DebugLogCapture.h"
#include "tests/support/QZTestInstalls.h"
#include "testserver/QZTestVideoEncoder.h"
#include "video/core/QZAVCodecVideoDecoder.h"

namespace QZVideoFrame_test {
namespace {

const TGUID kSite{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kCamera{0xCAFE0001, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kDetectorA{0xDE7EC70A, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const TGUID kDetectorB{0xDE7EC70B, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

IQZMemPtr MemOf(const void* data, size_t size) {
    IQZMemPtr mem = CreateQZMemSized(static_cast<int32_t>(size));
    std::memcpy(mem->GetMemory(), data, size);
    return mem;
}

IQZMemPtr LoadFixture(const std::string& name) {
    std::ifstream file(std::string(QZ_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    const std::vector<char> bytes(std::istreambuf_iterator<char>(file), {});
    return MemOf(bytes.data(), bytes.size());
}

IQZImagePtr FlatYUYV(int width, int height, uint8_t y) {
    IQZImagePtr image = CreateQZImageBySizeInPixels(4, width, height);
    for (int row = 0; row < height; ++row)
        for (int i = 0; i < width * 2; ++i)
            image->GetPtrOfPixelRow(row)[i] = i % 2 ? 128 : y;
    return image;
}

// A custom frame whose 4-byte payload is the frame's number: the fake decoder reports what it was fed.
IQZMemPtr NumberedFrame(int32_t number) {
    uint8_t bytes[20] = {'F', 'R', 'M', 1, 0x02, 0x80, 0, 0, 64, 0, 32, 0};
    std::memcpy(bytes + 16, &number, 4);
    return MemOf(bytes, sizeof bytes);
}

// Counts and records what it decodes; makes a tiny image of the pixel format asked for.
struct TDecodeLog {
    std::mutex lock;
    std::vector<int32_t> fed;
    std::atomic<int> decoders{0};
    int32_t failAt = -1;
    int32_t emptyAt = -1; // the frame that decodes to a picture without pixels
    std::vector<int32_t> Fed() {
        std::lock_guard guard(lock);
        return fed;
    }
};

class TFakeDecoder : public IQZVideoDecoder {
  public:
    TFakeDecoder(TDecodeLog& log, int32_t scaleDown) : m_log(log), m_scaleDown(scaleDown) { ++log.decoders; }
    int32_t GetVideoFormat() override { return 0x8002; }
    int32_t GetScaleDown() override { return m_scaleDown; }
    void DecodeFrame(const IQZMemPtr& data, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        int32_t number = 0;
        std::memcpy(&number, data->GetPtr(), 4);
        {
            std::lock_guard guard(m_log.lock);
            m_log.fed.push_back(number);
        }
        if (number == m_log.failAt) throw EQZVideoDecoder("broken picture");
        if (number == m_log.emptyAt) {
            images = {TQZDecodedImage{.Image = CreateQZImageBySizeInPixels(pixelFormat, 0, 0)}};
            return;
        }
        images = {TQZDecodedImage{
            .Image = CreateQZImageBySizeInPixels(pixelFormat, 64 / m_scaleDown, 32 / m_scaleDown)}};
    }
    int32_t GetVideoFormatOfSegment(const IQZMemPtr&) override { return 0x8002; }

  private:
    TDecodeLog& m_log;
    int32_t m_scaleDown;
};

IQZDataPtr ImageRecord(bool keyFrame, const IQZMemPtr& frame) {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SiteID", kSite);
    record->SetGUID("CameraID", kCamera);
    record->SetString("FrameType", "Image");
    record->SetBoolean("KeyFrame", keyFrame);
    record->SetBoolean("ReferenceFrame", true);
    if (frame) record->SetRawData("Frame", frame);
    return record;
}

IQZVideoFramePtr ReadLive(const IQZDataPtr& record, const IQZVideoFramePtr& reference = nullptr) {
    TGUID site, camera;
    return ReadVideoFrameFromStream(record, site, camera, reference, 5000, 777, 300000);
}

// A key frame and count - 1 predicted frames, numbered from 0.
std::vector<IQZVideoFramePtr> Chain(int count) {
    std::vector<IQZVideoFramePtr> chain;
    for (int i = 0; i < count; ++i) {
        IQZVideoFramePtr frame = CreateVideoFrame();
        frame->Assign(i == 0, true, false, NumberedFrame(i), i == 0 ? nullptr : chain[0],
                      i == 0 ? nullptr : chain.back());
        chain.push_back(frame);
    }
    return chain;
}

class QZVideoFrameTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedVideoFrameDecoderChoiceProc> m_scopedVideoFrameDecoderChoiceProc;
    void SetUp() override {
        InitializeQZLibException();
        m_scopedVideoFrameDecoderChoiceProc.emplace([this](const IQZMemPtr& frame, int32_t scaleDown) {
            int32_t format = 0, width = 0, height = 0;
            IQZMemPtr payload;
            UnpackCustomFrame(frame, format, width, height, payload);
            return TQZVideoDecoderChoice{std::make_shared<TFakeDecoder>(m_log, scaleDown), payload};
        });
    }
    void TearDown() override { FinalizeQZLibException(); }
    TQZTestInstalls m_installs;
    TDecodeLog m_log;
};

TEST_F(QZVideoFrameTest, LiveRecordKeysDefaultsAndChain) {
    IQZMemPtr own = QuorvaneEncodeImage(FlatYUYV(64, 32, 120), 90);
    IQZDataPtr record = ImageRecord(true, own);
    record->SetUTCTime("ImageTime", 123456);
    record->SetInteger("OriginalSize", 999);
    record->SetInteger("OriginalSpeedInBps", 4242);
    record->SetEnum("FieldType", TypeInfo_TQZVideoFrameFieldType, vffOddField);
    record->SetBoolean("ToStoreFrame", true);
    record->SetBoolean("ReducedFps", true);
    IQZDataPtr alerts = record->SetNewQZData("Alerts");
    alerts->AddGUID(kDetectorA);
    alerts->AddString("not a GUID");
    alerts->AddGUID(kDetectorB);
    record->SetNewQZData("MotionInfos")->SetNewQZData(GUIDToName(kDetectorA))->SetString("Class", "Motion");
    record->SetNewQZData("Log")->SetInteger("Step", 3);

    TGUID site, camera;
    IQZVideoFramePtr key = ReadVideoFrameFromStream(record, site, camera, nullptr, 5000, 777, 300000);
    EXPECT_EQ(site, kSite);
    EXPECT_EQ(camera, kCamera);
    EXPECT_EQ(key->GetImageTime(), 123456);
    EXPECT_EQ(key->GetOriginalSize(), 999);
    EXPECT_EQ(key->GetReceivedSize(), 777);
    EXPECT_EQ(key->GetOriginalSpeed(), 4242);
    EXPECT_EQ(key->GetReceivedSpeed(), 300000);
    EXPECT_EQ(key->GetFrameType(), vftImage);
    EXPECT_EQ(key->GetFieldType(), vffOddField);
    EXPECT_TRUE(key->IsKeyFrame());
    EXPECT_TRUE(key->IsReferenceFrame());
    EXPECT_TRUE(key->IsToStoreFrame());
    EXPECT_TRUE(key->IsReducedFps());
    EXPECT_EQ(key->GetFrame(), own);
    EXPECT_EQ(key->GetVideoFormat(), 3);
    EXPECT_EQ(key->GetWidth(), 64);
    EXPECT_EQ(key->GetHeight(), 32);
    EXPECT_EQ(key->GetKeyFrame(), nullptr);
    EXPECT_EQ(key->GetKeyFrameTime(), 123456);
    EXPECT_EQ(key->GetAlerts(), (TQZVideoFrameAlerts{kDetectorA, kDetectorB}));
    EXPECT_EQ(key->GetMotionInfos().GetCount(), 1);
    EXPECT_EQ(key->GetMotionInfos().GetDataByID(kDetectorA)->GetAsString("Class"), "Motion");
    EXPECT_EQ(key->GetLog()->GetAsInteger("Step"), 3);

    // Predicted frames: the reference's key frame when the reference is not one itself.
    IQZVideoFramePtr first = ReadLive(ImageRecord(false, own), key);
    IQZVideoFramePtr second = ReadLive(ImageRecord(false, own), first);
    EXPECT_EQ(first->GetKeyFrame(), key);
    EXPECT_EQ(first->GetReferenceFrame(), key);
    EXPECT_EQ(second->GetKeyFrame(), key);
    EXPECT_EQ(second->GetReferenceFrame(), first);
    EXPECT_EQ(second->GetKeyFrameTime(), 123456);
    EXPECT_EQ(second->GetReferenceFrameTime(), first->GetImageTime());
    EXPECT_EQ(first->GetImageTime(), 5000) << "default image time";
    EXPECT_EQ(first->GetOriginalSize(), 777) << "default original size";
    EXPECT_EQ(first->GetOriginalSpeed(), 300000) << "default speed";
}

TEST_F(QZVideoFrameTest, OnlyTheExactImageTypeIsAnImage) {
    struct Row {
        const char* frameType; // nullptr: key missing
        TQZVideoFrameType expected;
    };
    for (const Row& row :
         {Row{"Image", vftImage}, Row{"image", vftLossOfSignal}, Row{"IMAGE", vftLossOfSignal},
          Row{"", vftLossOfSignal}, Row{nullptr, vftLossOfSignal}}) {
        SCOPED_TRACE(row.frameType ? row.frameType : "(missing)");
        IQZDataPtr record = ImageRecord(true, NumberedFrame(0));
        record->Remove("FrameType");
        if (row.frameType) record->SetString("FrameType", row.frameType);
        record->SetEnum("LossType", TypeInfo_TQZVideoFrameLossType, vflLossOfServer);
        IQZVideoFramePtr frame = ReadLive(record);
        EXPECT_EQ(frame->GetFrameType(), row.expected);
        if (row.expected == vftLossOfSignal) {
            // A loss reads only its loss type.
            EXPECT_EQ(frame->GetLossType(), vflLossOfServer);
            EXPECT_FALSE(frame->IsKeyFrame());
            EXPECT_FALSE(frame->IsReferenceFrame());
            EXPECT_EQ(frame->GetFrame()->GetSize(), 0);
        }
    }
    IQZDataPtr loss = CreateQZData();
    loss->SetString("FrameType", "Lost");
    EXPECT_EQ(ReadLive(loss)->GetLossType(), vflLossOfCamera) << "default loss type";
}

TEST_F(QZVideoFrameTest, RecordedReaderReadsItsOwnKeysOnly) {
    TQZScopedVideoFrameDecoderChoiceProc realDecoders(nullptr);
    IQZMemPtr own = QuorvaneEncodeImage(FlatYUYV(64, 32, 120), 90);
    IQZDataPtr record = ImageRecord(true, own);
    record->SetUTCTime("TimeStamp", 987654);
    record->SetUTCTime("ImageTime", 1);
    record->SetInteger("OriginalSize", 5);
    record->SetBoolean("ToStoreFrame", true);
    record->SetRawData("Image", FlatYUYV(8, 8, 50)->SaveToQZMem());
    record->SetNewQZData("Alerts")->AddGUID(kDetectorA);
    record->SetNewQZData("Log")->SetInteger("Step", 3);
    record->SetNewQZData("MotionInfos")->SetNewQZData(GUIDToName(kDetectorB));

    IQZVideoFramePtr frame = ReadPlaybackVideoFrameFromStream(record, nullptr);
    EXPECT_EQ(frame->GetImageTime(), 987654);
    EXPECT_EQ(frame->GetOriginalSize(), own->GetSize());
    EXPECT_EQ(frame->GetReceivedSize(), own->GetSize());
    EXPECT_EQ(frame->GetFrame(), own);
    EXPECT_FALSE(frame->IsToStoreFrame());
    EXPECT_TRUE(frame->GetAlerts().empty());
    EXPECT_EQ(frame->GetLog(), nullptr);
    EXPECT_EQ(frame->GetMotionInfos().IndexOf(kDetectorB), 0);
    // "Image" is not read: the own frame is decoded, at its size.
    EXPECT_EQ(frame->GetImage(1, 4, true)->GetDxInPixels(), 64);

    IQZVideoFramePtr predicted = ReadPlaybackVideoFrameFromStream(ImageRecord(false, own), frame);
    EXPECT_EQ(predicted->GetKeyFrame(), frame);
}

TEST_F(QZVideoFrameTest, ARecordCarryingAnImageServesOnlyThatImage) {
    IQZImagePtr picture = FlatYUYV(16, 8, 77);
    IQZDataPtr record = ImageRecord(true, nullptr);
    record->SetRawData("Image", picture->SaveToQZMem());
    IQZVideoFramePtr frame = ReadLive(record);

    IQZImagePtr image = frame->GetImage(1, 4, true);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetDxInPixels(), 16);
    EXPECT_EQ(image->GetPtr()[0], 77);
    EXPECT_EQ(frame->GetImage(1, 4, false), image);
    EXPECT_EQ(frame->GetAnyImage(4), image);
    EXPECT_EQ(m_log.decoders, 0);
    for (auto [scaleDown, pixelFormat] : {std::pair{1, 2}, std::pair{2, 4}, std::pair{1, 5}}) {
        try {
            frame->GetImage(scaleDown, pixelFormat, true);
            ADD_FAILURE() << scaleDown << " / " << pixelFormat << " decoded";
        } catch (const EQZVideoMonitoringException& e) {
            EXPECT_STREQ(e.what(), "Unable to decode videoframe");
        }
    }
}

TEST_F(QZVideoFrameTest, ScaleDownSlots) {
    const std::pair<int, int> slots[] = {{-3, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2},
                                         {5, 2},  {6, 2}, {7, 2}, {8, 3}, {9, 3}, {100, 3}};
    for (auto [scaleDown, slot] : slots)
        EXPECT_EQ(ScaleDownIndex(scaleDown), slot) << scaleDown;

    IQZVideoFramePtr frame = Chain(1)[0];
    IQZImagePtr two = frame->GetImage(2, 4, true);
    EXPECT_EQ(frame->GetImage(3, 4, true), two);
    IQZImagePtr four = frame->GetImage(5, 4, true);
    for (int scaleDown : {4, 6, 7})
        EXPECT_EQ(frame->GetImage(scaleDown, 4, true), four);
    EXPECT_EQ(m_log.Fed().size(), 2u);
}

TEST_F(QZVideoFrameTest, MissingLayersLimitTheScaleDownAndReduceTheSize) {
    const std::vector<IQZMemPtr> layers = DecomposeToLayers(LoadFixture("own_format4_64x32.frm"));
    ASSERT_EQ(layers.size(), 4u);
    TQZScopedVideoFrameDecoderChoiceProc realDecoders(nullptr); // the real own codec
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE("layers " + std::to_string(k));
        IQZDataPtr record = ImageRecord(true, nullptr);
        IQZDataPtr tree = record->SetNewQZData("Layers");
        for (int i = 0; i < k; ++i)
            tree->AddRawData(layers[i]);
        IQZVideoFramePtr frame = ReadLive(record);
        EXPECT_EQ(frame->GetMaxScaleDown(), 1 << (k - 1));
        EXPECT_EQ(frame->GetWidth(), 64 >> (4 - k));
        EXPECT_EQ(frame->GetHeight(), 32 >> (4 - k));
        EXPECT_EQ(frame->GetLayerCount(), k);
        IQZImagePtr largest = frame->GetImage(8, 4, true);
        EXPECT_EQ(frame->GetImage(1 << (k - 1), 4, true), largest) << "8 lowered to the largest scale-down";
        EXPECT_EQ(largest->GetDxInPixels(), frame->GetWidth() / frame->GetMaxScaleDown());
    }
    // Counts from the wire: more layers than the format has.
    IQZDataPtr record = ImageRecord(true, nullptr);
    IQZDataPtr tree = record->SetNewQZData("Layers");
    for (int i = 0; i < 6; ++i)
        tree->AddRawData(layers[i % 4]);
    IQZVideoFramePtr frame = ReadLive(record);
    EXPECT_EQ(frame->GetMaxScaleDown(), 8);
    EXPECT_GE(frame->GetWidth(), 0);
}

TEST_F(QZVideoFrameTest, APredictedFrameDecodesItsChainInOrderOnce) {
    std::vector<IQZVideoFramePtr> chain = Chain(6);
    IQZImagePtr last = chain[5]->GetImage(2, 4, true);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetDxInPixels(), 32);
    EXPECT_EQ(m_log.Fed(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m_log.decoders, 1);
    EXPECT_EQ(chain[3]->GetImage(2, 4, true)->GetDxInPixels(), 32);
    EXPECT_EQ(m_log.Fed().size(), 6u) << "the chain's images are cached";

    // Exact false takes the larger cached image instead of decoding.
    EXPECT_EQ(chain[5]->GetImage(4, 4, false), last);
    EXPECT_EQ(m_log.Fed().size(), 6u);
    EXPECT_EQ(chain[5]->GetImage(4, 4, true)->GetDxInPixels(), 16);

    // Releasing along the chain drops the images, so the chain decodes again.
    chain[5]->ReleaseDecoded(2, 4);
    m_log.fed.clear();
    chain[5]->GetImage(2, 4, true);
    EXPECT_EQ(m_log.Fed(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(QZVideoFrameTest, ReleasingAFramesImagesKeepsItsChainAndTheDecodersPlace) {
    std::vector<IQZVideoFramePtr> chain = Chain(4);
    const IQZImagePtr key = chain[0]->GetImage(1, 4, true);
    const IQZImagePtr second = chain[1]->GetImage(1, 4, true);
    const IQZImagePtr secondSmall = chain[1]->GetImage(2, 4, true);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(secondSmall, nullptr);
    chain[1]->ReleaseImages();

    // The next frame decodes on from where the decoder stands.
    m_log.fed.clear();
    ASSERT_NE(chain[2]->GetImage(1, 4, true), nullptr);
    EXPECT_EQ(m_log.Fed(), (std::vector<int32_t>{2}));
    EXPECT_EQ(chain[0]->GetImage(1, 4, true), key) << "other frames keep their images";

    // Every slot of the released frame decodes anew, from the key frame.
    m_log.fed.clear();
    const IQZImagePtr again = chain[1]->GetImage(1, 4, true);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, second);
    EXPECT_EQ(m_log.Fed(), (std::vector<int32_t>{0, 1}));
    EXPECT_NE(chain[1]->GetImage(2, 4, true), secondSmall);
    chain[3]->ReleaseImages(); // nothing cached: nothing happens
    EXPECT_NE(chain[3]->GetImage(1, 4, true), nullptr);
}

TEST_F(QZVideoFrameTest, ManyThreadsAskingAtOnceCauseOneDecodePerFormatAndSlot) {
    std::vector<IQZVideoFramePtr> chain = Chain(4);
    std::atomic<int> ready{0};
    std::vector<IQZImagePtr> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < 8)
                std::this_thread::yield();
            results[t] = chain[3]->GetImage(1, t % 2 ? 2 : 4, true);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(m_log.Fed().size(), 8u) << "four frames, two pixel formats";
    for (int t = 2; t < 8; ++t)
        EXPECT_EQ(results[t], results[t % 2]) << t;
}

TEST_F(QZVideoFrameTest, AFailedDecodeIsLoggedAndNeverTriedAgain) {
    DebugLogCapture log;
    std::vector<IQZVideoFramePtr> chain = Chain(3);
    m_log.failAt = 1;
    EXPECT_THROW(chain[2]->GetImage(1, 4, true), EQZVideoDecoder);
    const size_t fed = m_log.Fed().size();
    for (int i : {1, 2}) {
        try {
            chain[i]->GetImage(1, 4, true);
            ADD_FAILURE() << "frame " << i << " decoded";
        } catch (const EQZVideoMonitoringException& e) {
            EXPECT_STREQ(e.what(), "Unable to decode videoframe");
        }
    }
    EXPECT_EQ(m_log.Fed().size(), fed);
    DoneDebugLog();
    EXPECT_TRUE(log.Contains("ExFrameTime = [")) << log.Text();
    EXPECT_TRUE(log.Contains(", broken picture")) << log.Text();
}

TEST_F(QZVideoFrameTest, TimesOutsideTheValidRangeAreRefusedOrClampedWhereRead) {
    // The live reader refuses a time it cannot show (the frame takes its arrival time, 5000); the recorded
    // reader clamps it, so that the recording keeps its order.
    const struct {
        TUTCTime wire, live, recorded;
    } rows[] = {
        {36030144133144237LL, 5000, kLastValidUTCTime}, // overflowed the local-time text of a failed decode
        {kLastValidUTCTime + 1, 5000, kLastValidUTCTime},
        {std::numeric_limits<TUTCTime>::max(), 5000, kLastValidUTCTime},
        {-1, 5000, 0},
        {std::numeric_limits<TUTCTime>::min(), 5000, 0},
        {kLastValidUTCTime, kLastValidUTCTime, kLastValidUTCTime},
        {0, 0, 0},
        {13350000000000LL, 13350000000000LL, 13350000000000LL},
    };
    for (const auto& row : rows) {
        IQZDataPtr record = ImageRecord(true, nullptr);
        record->SetUTCTime("ImageTime", row.wire);
        record->SetUTCTime("TimeStamp", row.wire);
        EXPECT_EQ(ReadLive(record)->GetImageTime(), row.live) << row.wire;
        EXPECT_EQ(ReadPlaybackVideoFrameFromStream(record, nullptr)->GetImageTime(), row.recorded)
            << row.wire;
    }

    // A time set on a frame afterwards still gives the failed decode its log line and its own error.
    DebugLogCapture log;
    std::vector<IQZVideoFramePtr> chain = Chain(2);
    SetVideoFrameImageTime(chain[1], 36030144133144237LL);
    m_log.failAt = 1;
    EXPECT_THROW(chain[1]->GetImage(1, 4, true), EQZVideoDecoder);
    DoneDebugLog();
    EXPECT_TRUE(log.Contains("ExFrameTime = 36030144133144237, broken picture")) << log.Text();
}

TEST_F(QZVideoFrameTest, APictureWithoutPixelsIsAFailedDecode) {
    // A frame header giving no pixels (or fewer than the scale-down) made the decoder hand out an empty
    // picture; the panes get the decode failure instead, and the frame is not decoded again.
    DebugLogCapture log;
    for (bool key : {true, false}) {
        std::vector<IQZVideoFramePtr> chain = Chain(2);
        m_log.emptyAt = key ? 0 : 1;
        const IQZVideoFramePtr& frame = chain[key ? 0 : 1];
        try {
            frame->GetImage(1, 4, true);
            ADD_FAILURE() << "decoded, key " << key;
        } catch (const EQZVideoDecoder& e) {
            EXPECT_STREQ(e.what(), "Decoded picture has no pixels");
        }
        EXPECT_THROW(frame->GetImage(1, 4, true), EQZVideoMonitoringException);
        if (!key) {
            EXPECT_EQ(chain[0]->GetImage(1, 4, true)->GetDxInPixels(), 64);
        }
    }
    m_log.emptyAt = -1;
}

// Runs body on a thread with a small stack, so deep recursion fails there instead of passing unseen.
void RunOnSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto call = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(QZVideoFrameTest, ALongChainDecodesAndGoesWithoutDeepRecursion) {
    bool decoded = false;
    RunOnSmallStack([&] {
        std::vector<IQZVideoFramePtr> chain = Chain(10000);
        IQZVideoFramePtr last = chain.back();
        chain.clear(); // only the newest frame holds the chain now
        decoded = last->GetImage(1, 4, true) != nullptr;
        last->ReleaseDecoded(1, 4);
        last.reset();
    });
    EXPECT_TRUE(decoded);
    EXPECT_EQ(m_log.Fed().size(), 10000u);
}

// A decoder that keeps its codec state without making pictures when fed: "F<n>" for a frame fed, "D<n>" for
// a frame decoded into a picture. Feeding fails as decoding does.
class TFeedingDecoder final : public TFakeDecoder {
  public:
    TFeedingDecoder(TDecodeLog& log, std::string& calls, int32_t scaleDown)
        : TFakeDecoder(log, scaleDown), m_failAt(log.failAt), m_calls(calls) {}
    void DecodeFrame(const IQZMemPtr& data, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        m_calls += " D" + std::to_string(NumberOf(data));
        TFakeDecoder::DecodeFrame(data, pixelFormat, images);
    }
    void FeedFrame(const IQZMemPtr& data, int32_t, TQZDecodedImageArray& images) override {
        images.clear();
        m_calls += " F" + std::to_string(NumberOf(data));
        if (NumberOf(data) == m_failAt) throw EQZVideoDecoder("broken picture");
    }

  private:
    static int32_t NumberOf(const IQZMemPtr& data) {
        int32_t number = 0;
        std::memcpy(&number, data->GetPtr(), 4);
        return number;
    }
    const int32_t& m_failAt;
    std::string& m_calls;
};

TEST_F(QZVideoFrameTest, OnlyTheAskedFrameOfAChainIsMadeAPicture) {
    // Frames 0 (key) to 6 in a line, and frame 9 predicted from frame 2 (another branch). The key frame's
    // decoder goes on from where it stands when that is before the frame asked for, else starts again.
    struct TAsk {
        int frame;
        int32_t pixelFormat;
    };
    const struct {
        const char* name;
        std::vector<TAsk> asks;
        std::vector<std::string> calls; // per ask
    } rows[] = {
        {"last of a chain", {{5, 4}}, {" F0 F1 F2 F3 F4 D5"}},
        {"an earlier frame after a later one", {{5, 4}, {3, 4}}, {" F0 F1 F2 F3 F4 D5", " F0 F1 F2 D3"}},
        {"a later frame after an earlier one", {{3, 4}, {5, 4}}, {" F0 F1 F2 D3", " F4 D5"}},
        {"the next frame", {{5, 4}, {6, 4}}, {" F0 F1 F2 F3 F4 D5", " D6"}},
        {"the same frame again", {{5, 4}, {5, 4}}, {" F0 F1 F2 F3 F4 D5", ""}},
        {"after the key frame's own picture", {{0, 4}, {2, 4}}, {" D0", " F1 D2"}},
        {"another pixel format", {{3, 4}, {5, 2}}, {" F0 F1 F2 D3", " F0 F1 F2 F3 F4 D5"}},
        {"another branch",
         {{5, 4}, {9, 4}, {6, 4}},
         {" F0 F1 F2 F3 F4 D5", " F0 F1 F2 D9", " F0 F1 F2 F3 F4 F5 D6"}},
    };
    for (const auto& row : rows) {
        std::string calls;
        TQZScopedVideoFrameDecoderChoiceProc feedingDecoders([&](const IQZMemPtr& frame, int32_t scaleDown) {
            int32_t format = 0, width = 0, height = 0;
            IQZMemPtr payload;
            UnpackCustomFrame(frame, format, width, height, payload);
            return TQZVideoDecoderChoice{std::make_shared<TFeedingDecoder>(m_log, calls, scaleDown), payload};
        });
        std::vector<IQZVideoFramePtr> chain = Chain(7);
        IQZVideoFramePtr branch = CreateVideoFrame();
        branch->Assign(false, true, false, NumberedFrame(9), chain[0], chain[2]);
        for (size_t i = 0; i < row.asks.size(); ++i) {
            calls.clear();
            const TAsk ask = row.asks[i];
            const IQZVideoFramePtr& frame = ask.frame == 9 ? branch : chain[ask.frame];
            IQZImagePtr image = frame->GetImage(1, ask.pixelFormat, true);
            ASSERT_NE(image, nullptr) << row.name << ", ask " << i;
            EXPECT_EQ(image->GetPixelFormat(), ask.pixelFormat) << row.name;
            EXPECT_EQ(calls, row.calls[i]) << row.name << ", ask " << i;
        }
        // Fed frames hold no picture: one asked for later is decoded then.
        if (row.asks.size() == 1) {
            calls.clear();
            ASSERT_NE(chain[4]->GetAnyImage(row.asks[0].pixelFormat), nullptr);
            EXPECT_EQ(calls, " F0 F1 F2 F3 D4") << row.name;
        }
    }
}

TEST_F(QZVideoFrameTest, AFrameThatFailsWhenFedFailsForTheLaterOneToo) {
    DebugLogCapture log;
    std::string calls;
    m_log.failAt = 2;
    TQZScopedVideoFrameDecoderChoiceProc feedingDecoders([&](const IQZMemPtr& frame, int32_t scaleDown) {
        int32_t format = 0, width = 0, height = 0;
        IQZMemPtr payload;
        UnpackCustomFrame(frame, format, width, height, payload);
        return TQZVideoDecoderChoice{std::make_shared<TFeedingDecoder>(m_log, calls, scaleDown), payload};
    });
    std::vector<IQZVideoFramePtr> chain = Chain(4);
    EXPECT_THROW(chain[3]->GetImage(1, 4, true), EQZVideoDecoder);
    EXPECT_EQ(calls, " F0 F1 F2");
    calls.clear();
    for (int i : {2, 3})
        EXPECT_THROW(chain[i]->GetImage(1, 4, true), EQZVideoMonitoringException) << i;
    EXPECT_EQ(calls, "") << "failed frames are not tried again";
    // The decoder that failed a feed is not trusted to stand anywhere: the frame before starts again.
    ASSERT_NE(chain[1]->GetImage(1, 4, true), nullptr);
    EXPECT_EQ(calls, " F0 D1");
    DoneDebugLog();
    EXPECT_TRUE(log.Contains(", broken picture")) << log.Text();
}

// Takes the frames of one chain strictly in order from the key frame (numbered 0) on; any other order is a
// decode on a wrong codec state.
class TInOrderDecoder final : public IQZVideoDecoder {
  public:
    int32_t GetVideoFormat() override { return 0x8002; }
    int32_t GetScaleDown() override { return 1; }
    int32_t GetVideoFormatOfSegment(const IQZMemPtr&) override { return 0x8002; }
    void DecodeFrame(const IQZMemPtr& data, int32_t pixelFormat, TQZDecodedImageArray& images) override {
        Take(data);
        images = {TQZDecodedImage{.Image = CreateQZImageBySizeInPixels(pixelFormat, 64, 32)}};
    }
    void FeedFrame(const IQZMemPtr& data, int32_t, TQZDecodedImageArray& images) override {
        images.clear();
        Take(data);
    }

  private:
    void Take(const IQZMemPtr& data) {
        int32_t number = 0;
        std::memcpy(&number, data->GetPtr(), 4);
        std::lock_guard guard(m_lock);
        if (number != m_next) throw EQZVideoDecoder("out of order");
        ++m_next;
    }
    std::mutex m_lock;
    int32_t m_next = 0;
};

TEST_F(QZVideoFrameTest, PanesDecodingOneChainAtOnceKeepTheCodecInOrder) {
    // Panes ask for different frames of one chain at two pixel formats (one decoder per key frame and slot)
    // at the same time.
    TQZScopedVideoFrameDecoderChoiceProc inOrderDecoders([](const IQZMemPtr& frame, int32_t) {
        int32_t format = 0, width = 0, height = 0;
        IQZMemPtr payload;
        UnpackCustomFrame(frame, format, width, height, payload);
        return TQZVideoDecoderChoice{std::make_shared<TInOrderDecoder>(), payload};
    });
    for (int round = 0; round < 20; ++round) {
        std::vector<IQZVideoFramePtr> chain = Chain(12);
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready < 6)
                    std::this_thread::yield();
                for (int frame : {11 - t, 3 + t, 6})
                    try {
                        if (!chain[frame]->GetImage(1, t % 2 ? 2 : 4, true)) ++failures;
                    } catch (const std::exception&) {
                        ++failures;
                    }
            });
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(failures, 0) << "round " << round;
    }
}

// The bytes of an image's pixel rows, padding left out.
std::vector<uint8_t> PixelsOf(const IQZImagePtr& image) {
    std::vector<uint8_t> pixels;
    const int32_t rowBytes = image->GetDxInPixels() * (image->GetPixelFormat() == 2 ? 4 : 2);
    for (int32_t y = 0; y < image->GetDyInPixels(); ++y)
        pixels.insert(pixels.end(), image->GetPtrOfPixelRow(y), image->GetPtrOfPixelRow(y) + rowBytes);
    return pixels;
}

TEST_F(QZVideoFrameTest, H264FramesAskedInAnyOrderMatchAStraightDecode) {
    TQZScopedVideoFrameDecoderChoiceProc realDecoders(nullptr);
    // One group of 12 pictures with a block moving over a striped background: every predicted frame differs
    // from the one before, so a frame decoded on a wrong codec state shows. Cameras send it without delay,
    // or as x264's default preset with B-frames: then a frame shows the picture the stream lets out by then
    // (in display order, up to its reorder depth behind), the same whichever way playback walked to it.
    constexpr int kCount = 12, kWidth = 96, kHeight = 64;
    qztest::TEncoderOptions lowDelay = qztest::X264Options();
    lowDelay.GopSize = kCount;
    for (const qztest::TEncoderOptions& options : {lowDelay, qztest::X264DefaultOptions(kCount)}) {
        const bool reordered = options.MaxBFrames != 0;
        SCOPED_TRACE(reordered ? "B-frames" : "no delay");
        const auto packets = qztest::EncodeVideoOf(
            "libx264", kCount,
            [](int i) {
                qztest::TTestPicture picture(kWidth, kHeight, qztest::kGrey);
                for (int y = 0; y < kHeight; y += 8)
                    picture.LumaRow(y, static_cast<uint8_t>(40 + 3 * i));
                picture.Fill(4 + 6 * i, 8, 20 + 6 * i, 40, i % 2 ? qztest::kRed : qztest::kBlue);
                return picture;
            },
            options);
        ASSERT_EQ(packets.size(), size_t{kCount});
        std::vector<IQZMemPtr> frames;
        for (const auto& packet : packets)
            frames.push_back(qztest::CustomFrame(0x8002, kWidth, kHeight, packet));

        for (const auto& [scaleDown, pixelFormat] : {std::pair{1, 2}, std::pair{2, 4}}) {
            // The straight decode: every frame in order on one decoder.
            std::vector<std::vector<uint8_t>> straight;
            IQZVideoDecoderPtr decoder = CreateH264VideoDecoder(nullptr, scaleDown);
            for (const IQZMemPtr& frame : frames) {
                IQZMemPtr payload;
                int32_t format = 0, width = 0, height = 0;
                ASSERT_TRUE(UnpackCustomFrame(frame, format, width, height, payload));
                straight.push_back(PixelsOf(DecodeFirstImage(decoder, payload, pixelFormat)));
            }
            // Reordering repeats the key frame's picture while the codec fills its reorder buffer.
            for (int i = reordered ? 4 : 1; i < kCount; ++i)
                ASSERT_NE(straight[i], straight[i - 1])
                    << "frames " << i - 1 << " and " << i << " look alike";

            const std::vector<int> orders[] = {
                {11, 5},              // the middle after the last
                {5, 11},              // the last after the middle
                {11, 10, 1, 0, 6, 7}, // backwards, forwards and the key frame
                {0, 3, 2, 9, 4, 11},
            };
            for (const auto& order : orders) {
                std::vector<IQZVideoFramePtr> chain;
                for (int i = 0; i < kCount; ++i) {
                    chain.push_back(CreateVideoFrame());
                    chain.back()->Assign(i == 0, true, false, frames[i], i == 0 ? nullptr : chain[0],
                                         i == 0 ? nullptr : chain[i - 1]);
                }
                std::string asked;
                for (int i : order) {
                    asked += " " + std::to_string(i);
                    IQZImagePtr image = chain[i]->GetImage(scaleDown, pixelFormat, true);
                    ASSERT_NE(image, nullptr) << asked;
                    EXPECT_EQ(image->GetDxInPixels(), kWidth / scaleDown);
                    EXPECT_TRUE(PixelsOf(image) == straight[i])
                        << "frame " << i << " differs; asked" << asked << ", scale-down " << scaleDown;
                }
            }
        }
    }
}

// A camera with B-frames sends group after group. Each key frame is read with the frame before it in the
// stream, so the codec goes on across it: every frame shows what one decoder fed the whole stream shows, and
// the last pictures of a group (held for reordering when the next key frame comes) are shown too, one a
// frame. A display that skipped the last frames of a group still gets them; a key frame decoded before the
// frame before it, or after a size change, starts on its own and shows its own picture.
TEST_F(QZVideoFrameTest, H264WithBFramesShowsEveryPictureAcrossKeyFrames) {
    TQZScopedVideoFrameDecoderChoiceProc realDecoders(nullptr);
    constexpr int kGroup = 12, kCount = 3 * kGroup, kWidth = 96, kHeight = 64;
    const auto pictureOf = [](int i) {
        qztest::TTestPicture picture(kWidth, kHeight, qztest::kGrey);
        for (int y = 0; y < kHeight; y += 8)
            picture.LumaRow(y, static_cast<uint8_t>(40 + 5 * i));
        picture.Fill(2 * i, 8, 2 * i + 16, 40, i % 2 ? qztest::kRed : qztest::kBlue);
        return picture;
    };
    const auto packets =
        qztest::EncodeVideoOf("libx264", kCount, pictureOf, qztest::X264DefaultOptions(kGroup));
    ASSERT_EQ(packets.size(), size_t{kCount});
    std::vector<IQZMemPtr> frames;
    for (const auto& packet : packets)
        frames.push_back(qztest::CustomFrame(0x8002, kWidth, kHeight, packet));
    // One decoder fed the whole stream, and what each of the pictures looks like in a pixel format.
    const auto decodeStraight = [&](int32_t pixelFormat, std::vector<std::vector<uint8_t>>& pictures) {
        IQZVideoDecoderPtr decoder = CreateH264VideoDecoder(nullptr, 1);
        for (const IQZMemPtr& frame : frames) {
            IQZMemPtr payload;
            int32_t format = 0, width = 0, height = 0;
            ASSERT_TRUE(UnpackCustomFrame(frame, format, width, height, payload));
            pictures.push_back(PixelsOf(DecodeFirstImage(decoder, payload, pixelFormat)));
        }
    };
    std::vector<std::vector<uint8_t>> straight;
    decodeStraight(2, straight);
    ASSERT_FALSE(HasFatalFailure());
    const std::set<std::vector<uint8_t>> straightPictures(straight.begin(), straight.end());
    // x264's default preset holds up to 3 pictures back; the last ones stay in the codec at the stream's end.
    ASSERT_GE(straightPictures.size(), size_t{kCount - 3});

    const auto makeChain = [&](bool linked, TUTCTime gapBeforeSecondGroup = 0) {
        std::vector<IQZVideoFramePtr> chain;
        IQZVideoFramePtr key;
        for (int i = 0; i < kCount; ++i) {
            chain.push_back(CreateVideoFrame());
            const bool isKey = i % kGroup == 0;
            const IQZVideoFramePtr before = i == 0 ? nullptr : chain[i - 1];
            chain.back()->Assign(isKey, true, false, frames[i], isKey ? nullptr : key,
                                 isKey && !linked ? nullptr : before);
            SetVideoFrameImageTime(chain.back(), 1000 + 40 * i + (i >= kGroup ? gapBeforeSecondGroup : 0));
            if (isKey) key = chain.back();
        }
        return chain;
    };
    struct TRow {
        const char* Name;
        std::vector<int> Order; // frames decoded, in that order
    };
    std::vector<int> inOrder, skipping, laterFirst;
    for (int i = 0; i < kCount; ++i) {
        inOrder.push_back(i);
        if (i % kGroup < kGroup - 4 || i % kGroup == kGroup - 1 || i >= kCount - kGroup)
            skipping.push_back(i);
        // The frame after the second key frame asked before the key frame (two panes' threads).
        laterFirst.push_back(i == kGroup ? i + 1 : i == kGroup + 1 ? i - 1 : i);
    }
    for (const TRow& row : {TRow{"every frame in order", inOrder},
                            TRow{"a display that skipped frames before each key frame", skipping},
                            TRow{"the frame after a key frame decoded before the key frame", laterFirst}}) {
        SCOPED_TRACE(row.Name);
        const auto chain = makeChain(true);
        std::set<std::vector<uint8_t>> shown;
        for (int i : row.Order) {
            const IQZImagePtr image = chain[i]->GetImage(1, 2, true);
            ASSERT_NE(image, nullptr) << "frame " << i;
            // A key frame asked after the frame following it shows its own picture.
            if (row.Order != laterFirst || i != kGroup) {
                EXPECT_TRUE(PixelsOf(image) == straight[i]) << "frame " << i << " differs from one decoder's";
            }
            shown.insert(PixelsOf(image));
        }
        if (row.Order == inOrder) {
            EXPECT_EQ(shown, straightPictures) << "a picture never shown";
            // At the stream's end the pictures still held come out: every picture the camera took shows.
            const auto held = DrainVideoFrameStream(*chain.back(), 1, 2);
            EXPECT_FALSE(held.empty());
            for (const IQZImagePtr& picture : held)
                EXPECT_TRUE(shown.insert(PixelsOf(picture)).second) << "a held picture shown before";
            EXPECT_EQ(shown.size(), size_t{kCount});
            EXPECT_TRUE(DrainVideoFrameStream(*chain.back(), 1, 2).empty()) << "drained twice";
        }
    }
    {
        // The frames that stand for the pictures held at the stream's end: each shows one of them, in display
        // order; the last is the last frame's own picture, which the last frame shows from then on; asked
        // again (after its images went) a frame shows the same picture.
        const auto chain = makeChain(true);
        std::set<std::vector<uint8_t>> shown;
        for (const IQZVideoFramePtr& frame : chain)
            shown.insert(PixelsOf(frame->GetImage(1, 2, true)));
        const std::vector<uint8_t> lastShown = PixelsOf(chain.back()->GetImage(1, 2, true));
        const std::vector<IQZVideoFramePtr> held = CreateStreamEndFrames(chain.back());
        ASSERT_FALSE(held.empty());
        EXPECT_LE(held.size(), size_t{3});
        std::vector<std::vector<uint8_t>> heldPictures;
        for (const IQZVideoFramePtr& frame : held) {
            EXPECT_EQ(frame->GetImageTime(), chain.back()->GetImageTime());
            EXPECT_FALSE(frame->IsKeyFrame());
            const IQZImagePtr image = frame->GetImage(1, 2, true);
            ASSERT_NE(image, nullptr);
            heldPictures.push_back(PixelsOf(image));
            EXPECT_TRUE(shown.insert(heldPictures.back()).second) << "a held picture shown before";
        }
        EXPECT_EQ(shown.size(), size_t{kCount}) << "a picture never shown";
        EXPECT_TRUE(PixelsOf(chain.back()->GetImage(1, 2, true)) == heldPictures.back());
        EXPECT_FALSE(lastShown == heldPictures.back());
        held.front()->ReleaseImages();
        EXPECT_TRUE(PixelsOf(held.front()->GetImage(1, 2, true)) == heldPictures.front());
        // A frame without a picture's stream gives none.
        EXPECT_TRUE(CreateStreamEndFrames(CreateLossOfSignalFrame(1000, vflLossOfCamera)).empty());
        EXPECT_TRUE(CreateStreamEndFrames(nullptr).empty());
        EXPECT_TRUE(CreateStreamEndFrames(held.front()).empty()) << "a held frame's own end";
    }
    {
        // The codec driver takes each picture as 32-bit and then as YUYV for its render step, and keeps only
        // the frames it still needs: a key frame's group before it goes once the key frame took its place.
        // Each format's pictures go on through the stream as one decoder's do, none lost at a key frame.
        SCOPED_TRACE("every frame in order, in two pixel formats one after the other, the groups let go");
        std::vector<std::vector<uint8_t>> straightYUYV;
        decodeStraight(4, straightYUYV);
        ASSERT_FALSE(HasFatalFailure());
        std::set<std::vector<uint8_t>> shown, shownYUYV;
        IQZVideoFramePtr last, key;
        for (int i = 0; i < kCount; ++i) {
            const bool isKey = i % kGroup == 0;
            const IQZVideoFramePtr frame = CreateVideoFrame();
            frame->Assign(isKey, true, false, frames[i], isKey ? nullptr : key, last);
            SetVideoFrameImageTime(frame, 1000 + 40 * i);
            if (isKey) key = frame;
            const IQZImagePtr image = frame->GetImage(1, 2, true);
            last = frame;
            const IQZImagePtr yuyv = frame->GetImage(1, 4, true);
            ASSERT_TRUE(image && yuyv) << "frame " << i;
            EXPECT_TRUE(PixelsOf(image) == straight[i]) << "frame " << i << " differs as 32-bit";
            EXPECT_TRUE(PixelsOf(yuyv) == straightYUYV[i]) << "frame " << i << " differs as YUYV";
            shown.insert(PixelsOf(image));
            shownYUYV.insert(PixelsOf(yuyv));
        }
        EXPECT_EQ(shown, straightPictures) << "a 32-bit picture never shown";
        EXPECT_EQ(shownYUYV, std::set<std::vector<uint8_t>>(straightYUYV.begin(), straightYUYV.end()))
            << "a YUYV picture never shown";
    }
    for (const auto& [name, linked, gap] :
         {std::tuple{"each key frame on its own", false, TUTCTime(0)},
          std::tuple{"a key frame long after the frame before", true, TUTCTime(5000)}}) {
        SCOPED_TRACE(name);
        const auto chain = makeChain(linked, gap);
        for (int i = 0; i < kGroup; ++i)
            ASSERT_NE(chain[i]->GetImage(1, 2, true), nullptr);
        const IQZImagePtr image = chain[kGroup]->GetImage(1, 2, true);
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(PixelsOf(image) == straight[kGroup]) << "its own picture, nothing held from before";
    }
    {
        SCOPED_TRACE("the key frame decoded before the frame before it");
        const auto chain = makeChain(true);
        const IQZImagePtr key = chain[kGroup]->GetImage(1, 2, true);
        ASSERT_NE(chain[kGroup - 1]->GetImage(1, 2, true), nullptr);
        EXPECT_TRUE(PixelsOf(chain[kGroup + 5]->GetImage(1, 2, true)) == straight[kGroup + 5]);
        EXPECT_FALSE(PixelsOf(key) == straight[kGroup]) << "its own picture";
    }
}

// A numbered picture: the 32 x 32 block at the top left has luma 16 + 6i; stripes and a moving block make the
// predicted pictures carry real motion.
qztest::TTestPicture NumberedPicture(int width, int height, int i) {
    qztest::TTestPicture picture(width, height, qztest::kGrey);
    for (int y = 0; y < height; y += 8)
        picture.LumaRow(y, static_cast<uint8_t>(40 + 5 * (i % 30)));
    picture.Fill(32 + 2 * (i % 16), 40, 48 + 2 * (i % 16), 56, i % 2 ? qztest::kRed : qztest::kBlue);
    picture.Fill(0, 0, 32, 32, qztest::TYUV{static_cast<uint8_t>(16 + 6 * i), 128, 128});
    return picture;
}

// The number a decoded picture shows, read in the middle of its block in grey, RGB32 or YUYV.
int PictureNumber(const IQZImagePtr& image, int32_t scaleDown) {
    const int at = 16 / scaleDown;
    const uint8_t* row = image->GetPtrOfPixelRow(at);
    int luma = 0;
    switch (image->GetPixelFormat()) {
    case 1:
        luma = row[at];
        break;
    case 2:
        luma = 16 + (row[4 * at + 1] * 219 + 127) / 255; // studio range: grey's G channel
        break;
    default:
        luma = row[2 * at]; // YUYV: the luma of an even pixel
        break;
    }
    return (luma - 16 + 3) / 6;
}

// A camera with B-frames whose picture size is changed between two groups: the last pictures of the old size
// (which the codec still holds when the new size's key frame comes) show one a frame, then the new size's,
// every picture once and in display order, at each scale-down and pixel format.
TEST_F(QZVideoFrameTest, H264WithBFramesShowsEveryPictureAcrossASizeChange) {
    TQZScopedVideoFrameDecoderChoiceProc realDecoders(nullptr);
    constexpr int kGroup = 16;
    auto packets = qztest::EncodeVideoOf(
        "libx264", kGroup, [](int i) { return NumberedPicture(192, 128, i); },
        qztest::X264DefaultOptions(kGroup));
    const auto smaller = qztest::EncodeVideoOf(
        "libx264", kGroup, [](int i) { return NumberedPicture(96, 64, kGroup + i); },
        qztest::X264DefaultOptions(kGroup));
    ASSERT_EQ(packets.size(), size_t{kGroup});
    ASSERT_EQ(smaller.size(), size_t{kGroup});
    packets.insert(packets.end(), smaller.begin(), smaller.end());

    for (const auto& [scaleDown, pixelFormat] : {std::pair{1, 2}, std::pair{2, 4}, std::pair{2, 1}}) {
        SCOPED_TRACE("scale-down " + std::to_string(scaleDown) + ", pixel format " +
                     std::to_string(pixelFormat));
        // The frames stay, as a reader keeps the stream it shows: a key frame knows its frame before weakly.
        std::vector<IQZVideoFramePtr> chain;
        IQZVideoFramePtr key, before;
        std::vector<int> shown;
        for (int i = 0; i < 2 * kGroup; ++i) {
            const bool isKey = i % kGroup == 0;
            const int width = i < kGroup ? 192 : 96, height = i < kGroup ? 128 : 64;
            const IQZVideoFramePtr frame = CreateVideoFrame();
            frame->Assign(isKey, true, false, qztest::CustomFrame(0x8002, width, height, packets[size_t(i)]),
                          isKey ? nullptr : key, before);
            SetVideoFrameImageTime(frame, 1000 + 40 * i);
            if (isKey) key = frame;
            before = frame;
            chain.push_back(frame);
            const IQZImagePtr image = frame->GetImage(scaleDown, pixelFormat, true);
            ASSERT_NE(image, nullptr) << "frame " << i;
            const int number = PictureNumber(image, scaleDown);
            EXPECT_EQ(image->GetDxInPixels(), (number < kGroup ? 192 : 96) / scaleDown)
                << "frame " << i << " shows picture " << number;
            shown.push_back(number);
        }
        for (const IQZImagePtr& picture : DrainVideoFrameStream(*before, scaleDown, pixelFormat))
            shown.push_back(PictureNumber(picture, scaleDown));
        // The key frame's picture repeats while the codec fills its reorder buffer; after that, one new
        // picture a frame.
        std::vector<int> distinct;
        for (int number : shown)
            if (distinct.empty() || distinct.back() != number) distinct.push_back(number);
        std::vector<int> every(2 * kGroup);
        std::iota(every.begin(), every.end(), 0);
        std::string text;
        for (int number : shown)
            text += " " + std::to_string(number);
        EXPECT_EQ(distinct, every) << "shown:" << text;
        const auto first =
            std::find_if(shown.begin(), shown.end(), [&](int n) { return n != shown.front(); });
        for (auto it = first; it != shown.end(); ++it)
            EXPECT_EQ(*it, *(it - 1) + 1) << "shown:" << text;
    }
}

// Whether an H.264 packet carries a sequence parameter set: x264 repeats them at every picture it flags key.
bool CarriesSequenceParameters(const std::vector<uint8_t>& packet) {
    for (size_t i = 0; i + 3 < packet.size(); ++i)
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 && (packet[i + 3] & 0x1F) == 7)
            return true;
    return false;
}

// A camera with intra refresh sends an IDR only first; its later key frames are recovery points (a non-IDR
// picture that refreshes the picture column by column). A client that joins at a recovery point shows a
// picture for every frame from there, and from the next recovery point on exactly what a decoder fed the
// whole stream shows; a client that sees every group goes on across the recovery points the same way.
TEST_F(QZVideoFrameTest, IntraRefreshStreamJoinedAtARecoveryPointShowsAndRecovers) {
    TQZScopedVideoFrameDecoderChoiceProc realDecoders(nullptr);
    constexpr int kCount = 48, kWidth = 192, kHeight = 128;
    for (const auto& [name, bFrames] : {std::pair{"B-frames", -1}, std::pair{"no B-frames", 0}}) {
        SCOPED_TRACE(name);
        qztest::TEncoderOptions options = qztest::X264DefaultOptions();
        options.MaxBFrames = bFrames;
        options.Private.push_back({"x264-params", "intra-refresh=1:keyint=12"});
        const auto packets = qztest::EncodeVideoOf(
            "libx264", kCount, [](int i) { return NumberedPicture(kWidth, kHeight, i); }, options);
        ASSERT_EQ(packets.size(), size_t{kCount});
        std::vector<int> keys;
        for (int i = 0; i < kCount; ++i)
            if (CarriesSequenceParameters(packets[size_t(i)])) keys.push_back(i);
        ASSERT_GE(keys.size(), 4u);
        ASSERT_EQ(keys[0], 0);
        std::vector<IQZMemPtr> frames;
        for (const auto& packet : packets)
            frames.push_back(qztest::CustomFrame(0x8002, kWidth, kHeight, packet));
        ASSERT_TRUE(IsH264NonIDRPicture(
            0x8002, MemOf(packets[size_t(keys[1])].data(), packets[size_t(keys[1])].size())));
        ASSERT_FALSE(IsH264NonIDRPicture(0x8002, MemOf(packets[0].data(), packets[0].size())));

        std::vector<std::vector<uint8_t>> straight;
        IQZVideoDecoderPtr decoder = CreateH264VideoDecoder(nullptr, 1);
        for (const auto& packet : packets)
            straight.push_back(PixelsOf(DecodeFirstImage(decoder, MemOf(packet.data(), packet.size()), 2)));

        for (const int join : {keys[0], keys[1]}) {
            SCOPED_TRACE("joined at frame " + std::to_string(join));
            std::vector<IQZVideoFramePtr> chain;
            IQZVideoFramePtr key, before;
            const int clean = join == 0 ? 0 : keys[2];
            for (int i = join; i < kCount; ++i) {
                const bool isKey = std::find(keys.begin(), keys.end(), i) != keys.end();
                const IQZVideoFramePtr frame = CreateVideoFrame();
                frame->Assign(isKey, true, false, frames[size_t(i)], isKey ? nullptr : key, before);
                SetVideoFrameImageTime(frame, 1000 + 40 * i);
                if (isKey) key = frame;
                before = frame;
                chain.push_back(frame);
                IQZImagePtr image;
                ASSERT_NO_THROW(image = frame->GetImage(1, 2, true)) << "frame " << i;
                ASSERT_NE(image, nullptr) << "frame " << i;
                if (i >= clean) {
                    EXPECT_TRUE(PixelsOf(image) == straight[size_t(i)]) << "frame " << i << " differs";
                }
            }
        }
    }
}

TEST_F(QZVideoFrameTest, RecompressedFrames) {
    TQZScopedVideoFrameDecoderChoiceProc realDecoders(nullptr);
    IQZMemPtr own = QuorvaneEncodeImage(FlatYUYV(64, 32, 120), 90);
    IQZVideoFramePtr frame = ReadLive(ImageRecord(true, own));
    EXPECT_EQ(frame->GetRecompressedFrame(1), own);
    IQZMemPtr half = frame->GetRecompressedFrame(2);
    EXPECT_NE(half, own);
    EXPECT_EQ(frame->GetRecompressedFrame(3), half);
    int32_t width = 0, height = 0;
    GetOriginalVideoImageSizeInPixels(half, width, height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);
    // 64 x 32 is 4 x 2 blocks of 16: one halving keeps both even, so 4 is lowered to 2.
    EXPECT_EQ(frame->GetRecompressedFrame(8), half);
}

TEST_F(QZVideoFrameTest, DetectorInformationIsMadeOncePerEntryOnFirstRequest) {
    std::atomic<int> made{0};
    IQZVideoFrame* seenFrame = nullptr;
    m_installs.Set(&SetCreateMotionInfoProc, [&](const IQZDataPtr& data, const IQZVideoFramePtr& frame) {
        ++made;
        seenFrame = frame.get();
        struct TRecordInfo : IQZMotionInfo {
            IQZDataPtr data;
            IQZDataPtr GetData() override { return data; }
        };
        auto info = std::make_shared<TRecordInfo>();
        info->data = data;
        return IQZMotionInfoPtr(info);
    });
    IQZDataPtr record = ImageRecord(true, NumberedFrame(0));
    IQZDataPtr infos = record->SetNewQZData("MotionInfos");
    infos->SetNewQZData(GUIDToName(kDetectorA))->SetString("Class", "A");
    infos->SetNewQZData(GUIDToName(kDetectorB))->SetString("Class", "B");
    IQZVideoFramePtr frame = ReadLive(record);
    EXPECT_EQ(made, 0);
    TQZVideoFrameMotionInfos copy = frame->GetMotionInfos();
    IQZMotionInfoPtr a = copy.GetInfoByID(kDetectorA);
    EXPECT_EQ(frame->GetMotionInfos().GetInfoByID(kDetectorA), a);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(seenFrame, frame.get());
    EXPECT_EQ(copy.GetInfo(1)->GetData()->GetAsString("Class"), "B");
    EXPECT_EQ(made, 2);
    EXPECT_EQ(copy.GetInfoByID(kSite), nullptr);

    frame->AddMotionInfo(kSite, nullptr);
    EXPECT_EQ(copy.GetInfoByID(kSite)->GetData()->GetCount(), 0)
        << "an entry without data gets an empty tree";

    IQZDataPtr malformed = ImageRecord(true, NumberedFrame(0));
    malformed->SetNewQZData("MotionInfos")->SetNewQZData("{not-a-guid}");
    EXPECT_THROW(ReadLive(malformed), EConvertError);
}

TEST_F(QZVideoFrameTest, ScaleDownFromImageSizes) {
    struct Row {
        int32_t source, target;
        bool oneMoreStep;
        int32_t expected;
    };
    const Row rows[] = {
        {1920, 400, false, 4},  {1920, 400, true, 4},  {1920, 1920, false, 1}, {1920, 3000, true, 1},
        {1920, 100, false, 16}, {1920, 1000, true, 2}, {1920, 1000, false, 1}, {0, 400, true, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(GetScaleDownFromImageSizes(row.source, row.source / 2, row.target, row.target / 2,
                                             row.oneMoreStep),
                  row.expected)
            << row.source << " -> " << row.target << (row.oneMoreStep ? " +1" : "");
}

TEST_F(QZVideoFrameTest, FramesLogKeepsAtMostMaxFileNumberFiles) {
    QZDebugOptions.CameraFramesLog.Enabled = true;
    QZDebugOptions.CameraFramesLog.MaxFileNumber = 3;
    ResetCameraFramesLog();
    static TUTCTime now = 13000000000000;
    const TGetUTCNow saved = GetUTCNow;
    GetUTCNow = [] { return now += 1001; };
    IQZDataPtr last;
    for (int i = 0; i < 5; ++i) {
        last = ImageRecord(true, NumberedFrame(i));
        ReadLive(last);
    }
    GetUTCNow = saved;
    QZDebugOptions = TQZDebugOptions{};

    const std::vector<std::string> files = GetCameraFramesLogFiles();
    ASSERT_EQ(files.size(), 3u);
    const std::filesystem::path folder = std::filesystem::path(files[0]).parent_path();
    EXPECT_EQ(folder.filename().string(), GUIDToName(kCamera));
    EXPECT_EQ(folder.parent_path().filename().string(), "CameraFramesLog");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
    EXPECT_FALSE(last->Exists("Frame")) << "the frame is removed from the logged record";
    IQZDataPtr logged = CreateQZData();
    logged->LoadFromFile(files.back());
    EXPECT_EQ(logged->GetAsString("FrameType"), "Image");
    std::filesystem::remove_all(folder);
    ResetCameraFramesLog();
}

} // namespace

} // namespace QZVideoFrame_test
