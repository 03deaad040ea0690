// The test server's pictures: every synthetic camera shows a test pattern with its name, the frame's own
// time and its number, over the camera's hue. The texts are read back from decoded frames by comparing each
// character cell with the glyphs drawn the same way; the hue is read where the end-to-end pixel tests read
// it. Decoded pictures are written to test-output/ beside the test for a person to look at.
#include "testserver/QZTestPattern.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

#include "comm/QZClientComponent.h"
#include "comm/QZCommunication.h"
#include "foundation/QZLib.h"
#include "testserver/QZTestCameraTints.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestDevices.h"
#include "testserver/QZTestFrameMaker.h"
#include "testserver/QZTestSecondSite.h"
#include "tests/comm/CommTestUtils.h"
#include "video/core/QZAVCodecVideoDecoder.h"
#include "video/core/QZVideoDecoder.h"
#include "video/core/QZVideoFrame.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestTimeCodeReader.h"

namespace QZTestPattern_test {
namespace {

// 2026-12-14 19:12:34.567 UTC: milliseconds since 1601.
constexpr TUTCTime kSomeTime = 13441749154567LL;
// 2025-12-31 23:59:59.960 in New York (EST, five hours west of UTC).
constexpr TUTCTime kNewYearsEveInNewYork = 13411717199960LL;

void SavePicture(const QImage& picture, const std::string& name) {
    const std::filesystem::path dir = TestOutputDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    picture.save(QString::fromStdString((dir / (name + ".png")).string()));
}

// The bytes a decoder takes of a frame: the payload of a custom frame, else the frame.
IQZMemPtr DecoderData(const IQZMemPtr& frame) {
    int32_t format = 0, width = 0, height = 0;
    IQZMemPtr payload;
    return UnpackCustomFrame(frame, format, width, height, payload) ? payload : frame;
}

// A decoded frame: its luma plane and the picture in RGB.
struct TDecoded {
    int32_t Width = 0, Height = 0;
    std::vector<uint8_t> Y;
    QImage Picture;
    uint8_t Luma(int32_t x, int32_t y) const { return Y[size_t(y) * size_t(Width) + size_t(x)]; }
};

uint8_t Clamp(double value) {
    return uint8_t(std::clamp(std::lround(value), 0L, 255L));
}

// The frames of one stream decoded in order (one decoder keeps the stream's state) to YUYV, and turned into
// RGB here the way TestTintBackgroundRGB expects a decoder to show them (full-range BT.601), whatever byte
// order a decoder's own RGB output has.
class TStreamDecoder {
  public:
    TDecoded Decode(const IQZMemPtr& frame) {
        if (!m_decoder) m_decoder = CreateVideoDecoderForFrame(frame, 1).Decoder;
        return DecodedOf(DecodeFirstImage(m_decoder, DecoderData(frame), 4));
    }

    // A YUYV picture of the stream.
    static TDecoded DecodedOf(const IQZImagePtr& image) {
        TDecoded decoded;
        decoded.Width = image->GetDxInPixels();
        decoded.Height = image->GetDyInPixels();
        decoded.Y.resize(size_t(decoded.Width) * size_t(decoded.Height));
        decoded.Picture = QImage(decoded.Width, decoded.Height, QImage::Format_RGB32);
        for (int32_t y = 0; y < decoded.Height; ++y) {
            const uint8_t* row = image->GetPtrOfPixelRow(y); // Y0 U Y1 V
            for (int32_t x = 0; x < decoded.Width; ++x) {
                const double luma = row[2 * x], u = row[4 * (x / 2) + 1] - 128.0,
                             v = row[4 * (x / 2) + 3] - 128.0;
                decoded.Y[size_t(y) * size_t(decoded.Width) + size_t(x)] = row[2 * x];
                decoded.Picture.setPixel(x, y,
                                         qRgb(Clamp(luma + 1.402 * v),
                                              Clamp(luma - 0.344136 * u - 0.714136 * v),
                                              Clamp(luma + 1.772 * u)));
            }
        }
        return decoded;
    }

  private:
    IQZVideoDecoderPtr m_decoder;
};

// The text of one line of the pattern's box, count characters, each the one of alphabet whose glyph (drawn
// as the pattern draws it, white on the box) lies nearest to the decoded cell.
std::string ReadLine(const TDecoded& decoded, TQZTestPatternLine line, size_t count,
                     const std::string& alphabet) {
    const TQZTestPatternLayout layout = TestPatternLayout(decoded.Width, decoded.Height);
    const int32_t s = layout.Scale;
    const int32_t cellWidth = kQZTestGlyphWidth * s, cellHeight = kQZTestGlyphHeight * s;
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const int32_t left = layout.TextLeft + int32_t(i) * kQZTestGlyphAdvance * s;
        const int32_t top = layout.LineTop(line);
        char best = '?';
        int64_t bestDistance = std::numeric_limits<int64_t>::max();
        for (const char candidate : alphabet) {
            TQZTestPicture cell(cellWidth, cellHeight, false);
            cell.FillLuma(0, 0, cellWidth, cellHeight, kQZTestPatternBoxLuma);
            DrawTestText(cell, 0, 0, s, std::string(1, candidate), kQZTestPatternTextLuma);
            int64_t distance = 0;
            for (int32_t y = 0; y < cellHeight; ++y)
                for (int32_t x = 0; x < cellWidth; ++x)
                    distance += std::abs(decoded.Luma(left + x, top + y) - cell.Y[size_t(y * cellWidth + x)]);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
        text += best;
    }
    return text;
}

const std::string kDigits = "0123456789";

struct TReadTexts {
    std::string Name, Date, Clock, Counter;
};

// The four lines as the expected ones are long.
TReadTexts ReadTexts(const TDecoded& picture, const std::string& name, TUTCTime time, int64_t frameNumber) {
    return {ReadLine(picture, TQZTestPatternLine::Name, name.size(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ "),
            ReadLine(picture, TQZTestPatternLine::Date, TestPatternDateText(time).size(), kDigits + "-"),
            ReadLine(picture, TQZTestPatternLine::Clock, TestPatternClockText(time).size(), kDigits + ":."),
            ReadLine(picture, TQZTestPatternLine::Counter, TestPatternCounterText(frameNumber).size(),
                     kDigits + " AEFMR")};
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The seconds and milliseconds of a time straight from its count of milliseconds ("34.567"): the end of the
// clock in any zone.
std::string SecondsOf(TUTCTime time) {
    const int64_t second = time / 1000 % 60, ms = time % 1000;
    return std::string{char('0' + second / 10), char('0' + second % 10),  '.',
                       char('0' + ms / 100),    char('0' + ms / 10 % 10), char('0' + ms % 10)};
}

// The per-channel median of a horizontal strip of the picture, as the end-to-end pane tests read a pane:
// at height fraction y, from left to right (fractions of the width).
uint32_t StripColor(const QImage& picture, double y, double left, double right) {
    std::vector<int> r, g, b;
    const int row = int(picture.height() * y);
    for (int dy = -3; dy <= 3; ++dy)
        for (int x = int(picture.width() * left); x < int(picture.width() * right); x += 2) {
            const QRgb pixel = picture.pixel(x, row + dy);
            r.push_back(qRed(pixel));
            g.push_back(qGreen(pixel));
            b.push_back(qBlue(pixel));
        }
    auto median = [](std::vector<int>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return uint32_t(v[v.size() / 2]);
    };
    return (median(r) << 16) | (median(g) << 8) | median(b);
}

TQZTestStreamFormat FormatOf(const TQZTestCamera& camera) {
    return TestStreamFormatOfCodec(camera.Codec);
}

// A client of the test site (or of another) that plays one camera on a stream of its own and keeps the video
// records.
class StreamedPatternTest : public ::testing::Test {
  protected:
    StreamedPatternTest() : StreamedPatternTest(std::make_unique<TQZTestClientSite>()) {}
    explicit StreamedPatternTest(std::unique_ptr<TQZTestClientSite> site)
        : m_ownSite(std::move(site)), m_site(*m_ownSite) {}

    void SetUp() override {
        InitializeQZLibException();
        m_site.Start();
        m_connection = m_client.CreateConnection(
            TQZHostInfo{GUID_NULL, NetworkAddress("127.0.0.1", m_site.Site().Server(0).Port())});
        m_connection->Connect();
        m_login =
            m_connection->Login(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
    }
    void TearDown() override {
        m_stream.reset();
        m_calls.reset();
        m_login.reset();
        m_connection.reset();
    }

    // Starts the camera on a new stream; records arrive in Records().
    void Play(const TGUID& cameraID) {
        TQZSessionHandlers handlers;
        handlers.OnDatagram = [this](const IQZDatagramPtr& datagram) {
            const IQZDataPtr data = datagram->GetData();
            if (!data || data->GetString("StreamClass", "") != "Video") return;
            std::lock_guard guard(m_lock);
            m_records.push_back(data->GetQZData("Data"));
            m_arrived.notify_all();
        };
        m_stream = m_login->CreateSession("Stream", "Pattern stream", nullptr, handlers);
        const TGUID streamID = CreateNewGUID();
        IQZDataPtr create = CreateQZData();
        create->SetGUID("StreamID", streamID);
        m_stream->SendRequest("CreateTCPStream", create, 10);
        m_calls = m_login->CreateSession("SiteManager", "Pattern calls", nullptr, {});
        IQZDataPtr start = CreateQZData();
        start->SetGUID("SiteID", m_site.Site().SiteID());
        start->SetGUID("CameraID", cameraID);
        start->SetGUID("StreamID", streamID);
        m_calls->SendRequest(
            "CallRegisteredProc",
            CreateCallRegProcRequestData("VideoMonitoringManager", "StartVideoMonitoringTCP", start, 10), 10);
    }
    std::vector<IQZDataPtr> WaitForRecords(size_t count) {
        std::unique_lock guard(m_lock);
        m_arrived.wait_for(guard, std::chrono::seconds(30), [&] { return m_records.size() >= count; });
        return m_records;
    }

    std::unique_ptr<TQZTestClientSite> m_ownSite;
    TQZTestClientSite& m_site;
    TQZCommunicationSystem m_client;
    TQZConnectionPtr m_connection;
    IQZLoginPtr m_login;
    IQZSessionPtr m_stream, m_calls;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<IQZDataPtr> m_records;
};

TEST_F(StreamedPatternTest, EveryFrameASiteCameraSendsShowsItsNameItsOwnTimeAndItsNumber) {
    struct Case {
        int32_t camera;
        const char* name;
        const char* format;
    };
    // Camera 1: own-format MJPEG 640 x 480; camera 2: H.264 1280 x 720 (a key frame, then reference frames).
    for (const Case& c : {Case{1, "Entrance", "mjpeg"}, Case{2, "Parking", "h264"}}) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(m_lock);
            m_records.clear();
        }
        Play(TestCameraID(c.camera));
        constexpr size_t kFrames = 6;
        const std::vector<IQZDataPtr> records = WaitForRecords(kFrames);
        ASSERT_GE(records.size(), kFrames);
        EXPECT_TRUE(records[0]->GetBoolean("KeyFrame", false)) << "the stream starts with a key frame";
        TStreamDecoder decoder;
        TUTCTime previous = 0;
        for (size_t i = 0; i < kFrames; ++i) {
            SCOPED_TRACE(i);
            const TUTCTime time = records[i]->GetUTCTime("ImageTime", 0);
            EXPECT_GT(time, previous);
            previous = time;
            const TDecoded picture = decoder.Decode(records[i]->GetRawData("Frame"));
            if (i == 0) SavePicture(picture.Picture, std::string("stream-") + c.format);
            const TReadTexts read = ReadTexts(picture, c.name, time, int64_t(i));
            EXPECT_EQ(read.Name, Upper(c.name));
            EXPECT_EQ(read.Date, TestPatternDateText(time));
            EXPECT_EQ(read.Clock, TestPatternClockText(time));
            EXPECT_EQ(read.Clock.substr(6), SecondsOf(time)) << "the clock's seconds and milliseconds";
            EXPECT_EQ(read.Counter, TestPatternCounterText(int64_t(i)));
        }
        m_stream.reset();
    }
}

TEST_F(StreamedPatternTest, EveryDetectorRecordOfALiveFrameCarriesItsDetectorsName) {
    // The detector list of a pane names each detector by its record: none of the first four cameras' records
    // is nameless (but the one of a device the site does not know).
    std::set<std::string> named;
    for (int32_t camera = 1; camera <= 4; ++camera) {
        SCOPED_TRACE(camera);
        {
            std::lock_guard guard(m_lock);
            m_records.clear();
        }
        Play(TestCameraID(camera));
        const std::vector<IQZDataPtr> records = WaitForRecords(2);
        ASSERT_GE(records.size(), 2u);
        for (const IQZDataPtr& record : records) {
            const IQZDataPtr infos = record->GetAsQZData("MotionInfos");
            ASSERT_NE(infos, nullptr);
            ASSERT_GT(infos->GetCount(), 0);
            for (int32_t i = 0; i < infos->GetCount(); ++i) {
                const std::string id = infos->GetName(i);
                if (id == GUIDToName(kQZTestUnknownDeviceID)) continue;
                const std::string name = infos->GetQZDataByIndex(i)->GetString("DisplayName", "");
                EXPECT_FALSE(name.empty()) << "the record of " << id << " has no name";
                named.insert(id);
            }
        }
        m_stream.reset();
    }
    EXPECT_GE(named.size(), 18u) << "the detectors of the four cameras";
}

// The second site with the cameras of real encoder settings (qz-testserver --encoder-cameras).
class EncoderCamerasStreamTest : public StreamedPatternTest {
  protected:
    EncoderCamerasStreamTest()
        : StreamedPatternTest(
              std::make_unique<TQZTestClientSite>(TestSecondSiteOptions(), SecondSiteContent(true))) {}
};

// Live from cameras with x264's default preset (B-frames), Main profile, a resolution change and open groups:
// every record decodes in order on one decoder, the first is a key frame, a resized group comes in its own
// size, and each picture shows exactly the time of its own frame's record (a camera stamps the time it
// captured the picture, however late the server sends it), at most the stream's reorder depth of frames
// before the record just decoded. The open-group camera is joined at its second key frame (an I picture that
// is no IDR, whose leading B-frames refer to the group before), as a client joining mid-stream does: its
// picture shows from there (ahead of the records of the leading B-frames), and no made-up one.
TEST_F(EncoderCamerasStreamTest, EveryFrameDecodesInOrderAndShowsItsTime) {
    struct Case {
        int32_t camera;
        const char* name;
        int32_t width, height;
        size_t frames;
        size_t depth;   // frames a picture may come after its own (B-frames)
        bool joinLater; // decoding starts at the second key frame
    };
    for (const Case& c :
         {Case{8, "Atrium", 1280, 720, 12, 3, false}, Case{9, "Corridor", 640, 480, 12, 0, false},
          Case{10, "Gateway", 640, 360, size_t(kQZTestH264GopLength) + 4, 0, false},
          Case{91, "Wharf", 640, 360, size_t(kQZTestH264GopLength) + 12, 3, true}}) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(m_lock);
            m_records.clear();
        }
        Play(TestCameraID(c.camera));
        const std::vector<IQZDataPtr> records = WaitForRecords(c.frames);
        ASSERT_GE(records.size(), c.frames);
        EXPECT_TRUE(records[0]->GetBoolean("KeyFrame", false)) << "the stream starts with a key frame";
        size_t join = 0;
        if (c.joinLater) {
            join = 1;
            while (join < c.frames && !records[join]->GetBoolean("KeyFrame", false))
                ++join;
            ASSERT_LT(join + 4, c.frames) << "a second key frame";
        }
        TStreamDecoder decoder;
        int64_t shown = -1, joinCode = -1;
        for (size_t i = join; i < c.frames; ++i) {
            SCOPED_TRACE(i);
            const TUTCTime time = records[i]->GetUTCTime("ImageTime", 0);
            TDecoded picture;
            ASSERT_NO_THROW(picture = decoder.Decode(records[i]->GetRawData("Frame")));
            const bool half = c.camera == 10 && i >= size_t(kQZTestH264GopLength) + 1;
            if (half) {
                EXPECT_EQ(picture.Width, c.width / 2);
            }
            if (i == 0) {
                EXPECT_EQ(picture.Width, c.width);
            }
            const std::optional<int64_t> code = ReadTestTimeCode(
                picture.Width, picture.Height, [&](int32_t x, int32_t y) { return picture.Luma(x, y); });
            ASSERT_TRUE(code.has_value());
            // The record whose time the picture shows: this one or one of the reorder depth before it (or,
            // after a join, the join's own picture sent before the leading B-frames).
            size_t own = c.frames;
            for (size_t back = 0; back <= std::min(i - join, c.depth) && own == c.frames; ++back)
                if (TestTimeCodeValue(records[i - back]->GetUTCTime("ImageTime", 0)) == *code) own = i - back;
            if (i == join) joinCode = *code;
            for (size_t ahead = 1;
                 c.joinLater && *code == joinCode && ahead <= c.depth && i + ahead < c.frames; ++ahead)
                if (TestTimeCodeValue(records[i + ahead]->GetUTCTime("ImageTime", 0)) == *code)
                    own = i + ahead;
            EXPECT_LT(own, c.frames) << "the picture shows " << *code << ", the time of no record up to "
                                     << c.depth << " before its own " << TestTimeCodeValue(time);
            EXPECT_GE(*code, shown);
            shown = *code;
            if (i + 1 == c.frames) SavePicture(picture.Picture, std::string("live-") + c.name);
        }
        m_stream.reset();
    }
}

// The local time of New York while a test runs.
class NewYorkTime : public ::testing::Test {
  private:
    const TQZScopedTimeZoneUTCBias m_zone{
        std::make_shared<TTimeZoneUTCBias>(TimeZoneInformationFromPosixRule("EST5EDT,M3.2.0,M11.1.0"))};
};

// A recording makes its frames from the times it was recorded at, starting anywhere: the clock shows those
// times in local time, whatever the clock of the machine says; a restarted group of pictures begins with a
// key frame.
TEST_F(NewYorkTime, FramesMadeFromRecordedTimesShowThoseTimes) {
    struct Case {
        TQZTestStreamFormat format;
        int32_t width, height;
        TUTCTime start;
    };
    const Case cases[] = {
        {TQZTestStreamFormat::OwnMJPEG, 704, 576, kSomeTime},
        {TQZTestStreamFormat::H264, 640, 360, kSomeTime},
        // Just before a new year: the date turns over within the frames.
        {TQZTestStreamFormat::H264, 1280, 720, kNewYearsEveInNewYork},
        {TQZTestStreamFormat::OwnMJPEG, 320, 240, kNewYearsEveInNewYork},
        // The first instant the system holds: before it in local time (shown in UTC then).
        {TQZTestStreamFormat::OwnMJPEG, 352, 288, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.start));
        TQZTestFrameMaker maker(c.format, c.width, c.height, {90, 200}, "Storage");
        TStreamDecoder decoder;
        for (int64_t n = 0; n < 4; ++n) {
            if (n == 2) maker.RestartGroup();
            const TUTCTime time = c.start + n * 40;
            const TQZTestEncodedFrame frame = maker.Make(time, 1000 + n);
            EXPECT_EQ(frame.KeyFrame, c.format == TQZTestStreamFormat::OwnMJPEG || n == 0 || n == 2) << n;
            const TDecoded picture = decoder.Decode(frame.Frame);
            ASSERT_EQ(picture.Width, c.width);
            const TReadTexts read = ReadTexts(picture, "STORAGE", time, 1000 + n);
            EXPECT_EQ(read.Name, "STORAGE");
            if (c.start == kNewYearsEveInNewYork) {
                EXPECT_EQ(read.Date, n == 0 ? "2025-12-31" : "2026-01-01");
            }
            EXPECT_EQ(read.Date, TestPatternDateText(time)) << n;
            EXPECT_EQ(read.Clock, TestPatternClockText(time)) << n;
            EXPECT_EQ(read.Counter, "FRAME " + std::to_string(1000 + n));
        }
    }
}

// The time a decoded picture's code carries, as frames n of a stream made kStep apart from kSomeTime: the
// number of the frame it shows; -1 when the code does not read.
int64_t ShownFrame(const TDecoded& picture, TUTCTime step) {
    const std::optional<int64_t> value = ReadTestTimeCode(
        picture.Width, picture.Height, [&](int32_t x, int32_t y) { return picture.Luma(x, y); });
    if (!value) return -1;
    return (*value - TestTimeCodeValue(kSomeTime) + kQZTestTimeCodeDay) % kQZTestTimeCodeDay / step;
}

// Streams with real cameras' encoder settings: every frame asked for gives a packet (an encoder that holds
// pictures back is fed the following frames ahead), groups start with key frames where the plain stream's
// do, a resized group comes in its own size, and the decoded pictures show frames in order, at most the
// stream's reorder depth behind, read from the time code.
TEST(QZTestFrameMaker, RealEncoderSettingsGiveEveryFrameAPacketAndThePicturesTheirTimes) {
    struct Case {
        TQZTestStreamFormat format;
        const char* name;
        int32_t width, height;
        int64_t maxDelay;
    };
    const Case cases[] = {
        {TQZTestStreamFormat::H264High, "high", 640, 360, 3},
        {TQZTestStreamFormat::H264Main, "main", 640, 480, 0},
        {TQZTestStreamFormat::H264Resize, "resize", 640, 360, 0},
        {TQZTestStreamFormat::H264IntraRefresh, "intra refresh", 640, 360, 2},
        {TQZTestStreamFormat::H264OpenGOP, "open groups", 640, 360, 3},
        {TQZTestStreamFormat::OwnMJPEG, "mjpeg", 320, 240, 0},
    };
    constexpr TUTCTime kStep = 40;
    constexpr int64_t kFrames = kQZTestH264GopLength + 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQZTestFrameMaker maker(c.format, c.width, c.height, {}, "Atrium");
        maker.SetFrameStep(kStep);
        TStreamDecoder decoder;
        int64_t shown = -1;
        for (int64_t n = 0; n < kFrames; ++n) {
            SCOPED_TRACE(n);
            const TQZTestEncodedFrame frame = maker.Make(kSomeTime + n * kStep, n);
            ASSERT_TRUE(frame.Frame);
            // x264 places an intra refresh stream's recovery points itself, one a group, and sends an open
            // group's I picture before the B-frames that precede it.
            if (c.format != TQZTestStreamFormat::OwnMJPEG &&
                c.format != TQZTestStreamFormat::H264IntraRefresh &&
                c.format != TQZTestStreamFormat::H264OpenGOP) {
                EXPECT_EQ(frame.KeyFrame, n % kQZTestH264GopLength == 0);
            }
            const bool half = c.format == TQZTestStreamFormat::H264Resize && n >= kQZTestH264GopLength;
            int32_t format = 0, width = 0, height = 0;
            IQZMemPtr payload;
            if (c.format != TQZTestStreamFormat::OwnMJPEG) {
                ASSERT_TRUE(UnpackCustomFrame(frame.Frame, format, width, height, payload));
                EXPECT_EQ(width, half ? c.width / 2 : c.width);
                EXPECT_EQ(height, half ? c.height / 2 : c.height);
            }
            TDecoded picture;
            ASSERT_NO_THROW(picture = decoder.Decode(frame.Frame));
            if (n == kFrames - 1) SavePicture(picture.Picture, std::string("maker-") + c.name);
            const int64_t number = ShownFrame(picture, kStep);
            EXPECT_GE(number, shown);
            EXPECT_LE(number, n);
            EXPECT_GE(number, n - c.maxDelay);
            shown = number;
        }
    }
}

// The intra refresh camera sends an IDR only first; its later groups start at recovery points. A client that
// joins at one (live, mid-stream) shows every frame from there, and from the next recovery point on each
// frame's own time, as a decoder fed the whole stream shows it. The open-group camera's later groups start
// at an I picture that is no IDR, followed by B-frames of the group before: a client that joins there shows
// the I picture's time at once (ahead of the frames sent before it in display order), and no made-up
// picture of the group before. In both, the times shown never go back. The frames
// are read as the live engine reads them (a key frame with the frame before it).
TEST(QZTestFrameMaker, AStreamJoinedAtALaterGroupsKeyFrameShowsItsTimes) {
    constexpr TUTCTime kStep = 40;
    constexpr int64_t kFrames = 3 * kQZTestH264GopLength + 10;
    struct Case {
        TQZTestStreamFormat format;
        const char* name;
        int64_t maxDelay;
        bool wholeFromTheJoin; // else from the next key frame on
    };
    for (const Case& c : {Case{TQZTestStreamFormat::H264IntraRefresh, "intra refresh", 2, false},
                          Case{TQZTestStreamFormat::H264OpenGOP, "open groups", 3, true}}) {
        SCOPED_TRACE(c.name);
        TQZTestFrameMaker maker(c.format, 640, 360, {}, "Gateway");
        maker.SetFrameStep(kStep);
        std::vector<TQZTestEncodedFrame> frames;
        std::vector<int64_t> keys;
        for (int64_t n = 0; n < kFrames; ++n) {
            frames.push_back(maker.Make(kSomeTime + n * kStep, n));
            int32_t format = 0, width = 0, height = 0;
            IQZMemPtr payload;
            ASSERT_TRUE(UnpackCustomFrame(frames.back().Frame, format, width, height, payload));
            if (frames.back().KeyFrame) {
                EXPECT_EQ(IsH264NonIDRPicture(format, payload), n > 0) << n;
                keys.push_back(n);
            }
        }
        // A later key frame about every group (x264 places them).
        ASSERT_GE(keys.size(), 3u);
        ASSERT_EQ(keys[0], 0);
        std::vector<IQZVideoFramePtr> chain;
        IQZVideoFramePtr key;
        int64_t shown = -1, joinNumber = -1;
        std::string text;
        for (int64_t n = keys[1]; n < kFrames; ++n) {
            SCOPED_TRACE(n);
            const TQZTestEncodedFrame& frame = frames[size_t(n)];
            const IQZVideoFramePtr videoFrame = CreateVideoFrame();
            videoFrame->Assign(frame.KeyFrame, true, false, frame.Frame, frame.KeyFrame ? nullptr : key,
                               chain.empty() ? nullptr : chain.back());
            SetVideoFrameImageTime(videoFrame, kSomeTime + n * kStep);
            if (frame.KeyFrame) key = videoFrame;
            chain.push_back(videoFrame);
            IQZImagePtr image;
            ASSERT_NO_THROW(image = videoFrame->GetImage(1, 4, true));
            ASSERT_NE(image, nullptr);
            if (c.wholeFromTheJoin || n >= keys[2]) {
                const int64_t number = ShownFrame(TStreamDecoder::DecodedOf(image), kStep);
                text += " " + std::to_string(number);
                // The join's own picture shows from the join on, though an open group's I frame is sent
                // before the B-frames that precede it.
                EXPECT_LE(number, shown < 0 && c.wholeFromTheJoin ? n + c.maxDelay : std::max(n, joinNumber))
                    << "shown:" << text;
                if (shown < 0) joinNumber = number;
                EXPECT_GE(number, n - c.maxDelay) << "shown:" << text;
                EXPECT_GE(number, shown) << "shown:" << text;
                shown = number;
            }
        }
    }
}

TEST(QZTestFrameMaker, AnOddOrEmptySizeIsRefused) {
    for (const auto& [width, height] : {std::pair{641, 480}, {640, 0}, {0, 0}, {-2, 4}})
        EXPECT_THROW(TQZTestFrameMaker(TQZTestStreamFormat::OwnMJPEG, width, height, {}, "A"), Exception)
            << width << "x" << height;
}

// Every camera of both sites: the hue of its own where the pane tests read it (both halves, upper and lower
// strips), at every place of the sweeping bar; the texts stay clear of those strips.
TEST(QZTestPattern, EveryCameraOfBothSitesKeepsItsHueAroundItsTexts) {
    std::vector<TQZTestCamera> cameras = BuildTestCameras({});
    for (const TQZTestCamera& camera : BuildSecondSiteCameras({}))
        cameras.push_back(camera);
    QImage sheet(4 * 330, 2 * 250, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    int n = 0;
    for (const TQZTestCamera& camera : cameras) {
        const int32_t expected = TestCameraOfColor(TestTintBackgroundRGB(TestCameraTint(camera.CameraID)));
        ASSERT_NE(expected, 0) << camera.Name;
        TQZTestFrameMaker maker(FormatOf(camera), camera.Width, camera.Height,
                                TestCameraTint(camera.CameraID), camera.Name);
        TStreamDecoder decoder;
        // Half a second apart over the bar's whole sweep there and back.
        for (int step = 0; step < 8; ++step) {
            const QImage picture = decoder.Decode(maker.Make(kSomeTime + step * 500, step).Frame).Picture;
            for (const double y : {0.25, 0.75})
                for (const auto& [left, right] : {std::pair{0.05, 0.45}, {0.55, 0.95}})
                    EXPECT_EQ(TestCameraOfColor(StripColor(picture, y, left, right)), expected)
                        << camera.Name << " step " << step << " at " << y << " from " << left;
            if (step == 1) {
                const QImage small = picture.scaled(320, 240);
                for (int y = 0; y < 240; ++y)
                    for (int x = 0; x < 320; ++x)
                        sheet.setPixel(330 * (n % 4) + x, 250 * (n / 4) + y, small.pixel(x, y));
            }
        }
        ++n;
    }
    SavePicture(sheet, "cameras");
}

TEST(QZTestPattern, TheSameTimeDrawsTheSamePictureAndTheBarMovesWithTheTime) {
    TQZTestPicture first(640, 480, false), second(640, 480, false), later(640, 480, false);
    DrawTestPattern(first, {70, 70}, "Parking", kSomeTime, 7);
    DrawTestPattern(second, {70, 70}, "Parking", kSomeTime, 7);
    EXPECT_TRUE(first.Y == second.Y && first.U == second.U && first.V == second.V);
    // The bar's column in a row below the texts: where the luma is the bar's.
    auto barColumns = [](const TQZTestPicture& picture) {
        std::vector<int> columns;
        const int row = picture.Height / 2 + picture.Height / 8;
        for (int x = 0; x < picture.Width; ++x)
            if (picture.Y[size_t(row * picture.Width + x)] == 150) columns.push_back(x);
        return columns;
    };
    const std::vector<int> at = barColumns(first);
    ASSERT_EQ(at.size(), 80u) << "an eighth of the width";
    // 40 ms later (the next frame at 25 a second) the bar has moved a little, not jumped.
    DrawTestPattern(later, {70, 70}, "Parking", kSomeTime + 40, 8);
    const std::vector<int> next = barColumns(later);
    ASSERT_EQ(next.size(), 80u);
    EXPECT_NE(next.front(), at.front());
    EXPECT_LE(std::abs(next.front() - at.front()), 16);
}

TEST(QZTestPattern, TextIsClippedAtEveryEdgeOfThePicture) {
    struct Case {
        int32_t x, y, scale;
        const char* text;
        size_t lit; // luma dots expected inside
    };
    // "1" has 10 dots; at scale 2 each dot is 4 pixels; at (30, 8) only its second column's top dot is
    // inside.
    const Case cases[] = {
        {0, 0, 1, "1", 10},        {-6, 0, 1, "11", 10},    {28, 0, 1, "11", 10}, {0, -7, 1, "1", 0},
        {0, 14, 1, "1", 0},        {-100, -100, 3, "1", 0}, {30, 8, 1, "1", 1},   {0, 0, 2, "1", 40},
        {0, 0, 1, "\xc3\xa9", 18}, // two bytes of no glyph: two '?' of 9 dots each
    };
    for (const Case& c : cases) {
        TQZTestPicture picture(32, 14, false);
        picture.FillLuma(0, 0, 32, 14, 0);
        DrawTestText(picture, c.x, c.y, c.scale, c.text, 255);
        EXPECT_EQ(size_t(std::count(picture.Y.begin(), picture.Y.end(), 255)), c.lit)
            << c.text << " at " << c.x << "," << c.y << " scale " << c.scale;
    }
}

// A pane draws the recorded picture scaled to its own rectangle, larger or smaller and in another shape: the
// time code reads there as in the picture, down to a sixteenth of the walk's screen.
TEST(QZTestPattern, TheTimeCodeReadsInAPaneOfAnySize) {
    struct Case {
        int32_t width, height; // the recorded picture
        int paneWidth, paneHeight;
        Qt::TransformationMode mode;
    };
    const Case cases[] = {
        {1280, 720, 390, 219, Qt::SmoothTransformation}, // a small pane of a 4 x 4 layout
        {1280, 720, 240, 135, Qt::FastTransformation},   // smaller still, no filtering
        {320, 240, 1190, 893, Qt::SmoothTransformation}, // one pane over the whole display
        {640, 480, 600, 260, Qt::SmoothTransformation},  // stretched to the pane ("fit images")
    };
    for (const Case& c : cases) {
        TQZTestPicture picture(c.width, c.height, false);
        DrawTestPattern(picture, {70, 70}, "Parking", kSomeTime, 7);
        QImage luma(c.width, c.height, QImage::Format_Grayscale8);
        for (int32_t y = 0; y < c.height; ++y)
            std::copy_n(picture.Y.data() + size_t(y) * size_t(c.width), c.width, luma.scanLine(y));
        const QImage pane = luma.scaled(c.paneWidth, c.paneHeight, Qt::IgnoreAspectRatio, c.mode)
                                .convertToFormat(QImage::Format_RGB32);
        const std::optional<int64_t> code = ReadTestTimeCode(
            pane.width(), pane.height(), [&](int32_t x, int32_t y) { return qGray(pane.pixel(x, y)); });
        ASSERT_TRUE(code.has_value())
            << c.width << "x" << c.height << " in " << c.paneWidth << "x" << c.paneHeight;
        EXPECT_EQ(*code, TestTimeCodeValue(kSomeTime));
    }
}

} // namespace

} // namespace QZTestPattern_test
