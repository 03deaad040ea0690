// The movement-path view against the test site under Xvfb: density maps fetched once per query and kept,
// broken answers taken as empty maps, the still from the view's own playback manager (a stand-in delivering
// a recorded MJPEG frame from its own thread), the strength bars, the footer's states and the export in
// every format. The view and the exported files are written beside the test's output.
#include "search/QZMovementPathImageFrame.h"

#include <optional>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "foundation/QZDebugLog.h"
#include "foundation/QZLib.h"
#include "search/QZThumbnailChannel.h"
#include "search/QZThumbnailServices.h"
#include "testserver/QZTestCameras.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestFrameMaker.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/shell/TestClientServices.h"
#include "tests/support/QZTestInstalls.h"
#include "video/QZDirectX.h"
#include "video/core/QZVideoFrame.h"
#include "tests/QZTestOutput.h"
#include "tests/support/QZTestDevice.h"

namespace QZMovementPathImageFrame_test {
namespace {

const TGUID kSite{0x7E575173, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

// A recorded frame of a camera as the playback manager hands it over.
IQZVideoFramePtr RecordedFrame(TUTCTime time) {
    // Builds a stream record the way a site would store it and has the program's own reader turn
    // it into a frame, so the view gets a genuinely decodable picture. Its 320 x 240 size is what
    // the tests later expect of the rendered bitmap.
    TQZTestFrameMaker maker(TQZTestStreamFormat::OwnMJPEG, 320, 240, TQZTestPictureTint{}, "still");
    IQZDataPtr record = CreateQZData();
    record->SetGUID("SiteID", kSite);
    record->SetGUID("CameraID", TestCameraID(1));
    record->SetString("FrameType", "Image");
    record->SetBoolean("KeyFrame", true);
    record->SetBoolean("ReferenceFrame", true);
    record->SetRawData("Frame", maker.Make(time, 0).Frame);
    // Filled by the reader and not used further, since the caller needs the frame alone.
    TGUID site, camera;
    return ReadVideoFrameFromStream(record, site, camera, nullptr, time, 0, 0);
}

// Delivers its frame (when it has one) from a thread of its own while the camera is added.
class StillPlayback : public IQZThumbnailPlayback {
  public:
    explicit StillPlayback(IQZVideoFramePtr frame) : m_frame(std::move(frame)) {}
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // here in case RemoveCamera was not called.
    ~StillPlayback() override {
        if (m_thread.joinable()) m_thread.join();
    }
    void AddCamera(const TGUID& siteID, const TGUID& cameraID, TQZThumbnailFrameProc onFrame) override {
        Added = true;
        // Without a frame the callback is never called. This is how a test plays a still that does
        // not come.
        if (!m_frame) return;
        // The IDs and the callback are captured by copy, because the references are only good
        // until AddCamera returns. Time is read in the new thread, so GotoTime has to be called
        // before the camera is added.
        m_thread = std::thread([=, this] {
            TQZThumbnailPlaybackFrame frame;
            frame.Frame = m_frame;
            frame.Time = Time;
            onFrame(cameraID, siteID, frame);
        });
    }
    // Joins before returning, so no callback can reach the view once the camera has been removed.
    void RemoveCamera(const TGUID&, const TGUID&) override {
        if (m_thread.joinable()) m_thread.join();
        Removed = true;
    }
    void SetMotionInfo(const TGUID&, const TGUID&, const TGUID&, bool) override {}
    void SetBandwidthLimitKB(int32_t) override {}
    void SetShowConnectionErrors(bool show) override { ShowErrors = show; }
    void GotoTime(TUTCTime time) override { Time = time; }
    void SetCameraEnabled(const TGUID&, bool) override {}
    // ShowErrors starts as true, so finding it false proves that the view switched it off.
    bool Added = false, Removed = false, ShowErrors = true;
    TUTCTime Time = 0;

  private:
    IQZVideoFramePtr m_frame;
    std::thread m_thread;
};

// Another connection object to the same site.
class ForwardingConnection : public IQZSiteConnection {
  public:
    // Passes every call on and reports the same site ID, and differs from the inner connection
    // only in being another object. That lets a test check that the cache distinguishes
    // connections and not just sites.
    explicit ForwardingConnection(IQZSiteConnectionPtr inner) : m_inner(std::move(inner)) {}
    TGUID GetSiteID() override { return m_inner->GetSiteID(); }
    void AddSiteComponent(const IQZClientSiteComponentPtr& component) override {
        m_inner->AddSiteComponent(component);
    }
    IQZDataPtr CallComponentProc(const std::string& componentID, const std::string& procName,
                                 const IQZDataPtr& data, int32_t timeout) override {
        return m_inner->CallComponentProc(componentID, procName, data, timeout);
    }
    IQZDataPtr CallComponentProcCompressed(const std::string& componentID, const std::string& procName,
                                           const IQZDataPtr& data, int32_t timeout) override {
        return m_inner->CallComponentProcCompressed(componentID, procName, data, timeout);
    }
    IQZDataPtr CallServerComponentProc(const TGUID& serverID, const std::string& componentID,
                                       const std::string& procName, const IQZDataPtr& data,
                                       int32_t timeout) override {
        return m_inner->CallServerComponentProc(serverID, componentID, procName, data, timeout);
    }
    void LoadSiteInfo(const IQZDataPtr& data) override { m_inner->LoadSiteInfo(data); }
    bool HasRight(const std::string& rightPath) override { return m_inner->HasRight(rightPath); }
    bool HasAnyRight(std::span<const std::string> rightPaths) override {
        return m_inner->HasAnyRight(rightPaths);
    }

  private:
    IQZSiteConnectionPtr m_inner;
};

// Runs the view against a real test site, which answers and counts the density requests, while the
// still comes from a StillPlayback made on demand. A test sets Frame, makes a view with NewView
// and calls ShowMovementPath, then compares the view's state with what Requests, Waits and
// Playback have recorded.
class MovementPathView : public ::testing::Test {
  protected:
    TQZTestInstalls m_installs;
    // How the views the test makes find cameras and detectors.
    TQZThumbnailLookup m_lookup;
    std::optional<TQZScopedDirectXErrorBoxProc> m_scopedDirectXErrorBoxProc;
    void SetUp() override {
        REQUIRE_GL_APP();
        InitializeQZLibException();
        ASSERT_NO_FATAL_FAILURE(StartProgramOnTestSite(*site, services, connection));
        // Replaces the DirectX error box by nothing, as a box would wait for an answer that no one
        // gives.
        m_scopedDirectXErrorBoxProc.emplace([](const std::string&) {});
        ASSERT_TRUE(dx.Open("movement path", 320, 240));
        TQZThumbnailLookup lookup;
        // Finds every camera, whatever its ID, and places it on kSite. The playback needs no more,
        // since it does not look at the site.
        lookup.FindCamera = [](const TGUID& id, TQZThumbnailCamera& camera) {
            camera = {kSite, id};
            return true;
        };
        m_lookup = lookup;
        // Frame is read when the view asks for a playback manager, so a test has to set it before
        // ShowMovementPath and can change it between queries.
        m_installs.Set(&SetCreateThumbnailPlaybackProc, [this](int32_t keyGroupLimit, int32_t eventListSize) {
            EXPECT_EQ(keyGroupLimit, 3);
            EXPECT_EQ(eventListSize, 100);
            Playback = std::make_shared<StillPlayback>(Frame);
            return Playback;
        });
    }
    // The order matters: the view goes before the device it draws with, and the connection is let
    // go before the program's services end. The debug output is switched off here too, for a test
    // that leaves before doing so itself.
    void TearDown() override {
        View.reset();
        Playback.reset();
        m_installs.Undo();
        QZDebugOptions.OutputDebugString.Enabled = false;
        dx.reset();
        connection.reset();
        EndProgram(services);
    }
    // The still's wait recorded, the save dialog answering SaveAnswer.
    TQZMovementPathImageHost Host() {
        // Wait only notes the time and does not sleep. The still arrives nevertheless, because
        // RemoveCamera joins the delivering thread. SaveAnswer is read at each call, so a test can
        // change it between exports.
        return {.Wait = [this](uint32_t ms) { Waits.push_back(ms); },
                .SaveDialog = [this](QWidget*) { return SaveAnswer; }};
    }
    void NewView() {
        View = std::make_unique<TQZMovementPathImageFrame>(nullptr, dx.get(), Host());
        View->Lookup = m_lookup;
        View->resize(900, 600);
    }
    // Counts what really reached the site, so an unchanged number after a query means that the
    // view answered it without asking.
    size_t Requests() { return site->MovementPath().Requests().size(); }
    // The view is shown and its events are processed first, so that the layout has been applied
    // when the picture is taken.
    QImage Grab() {
        View->show();
        QCoreApplication::processEvents();
        return View->grab().toImage();
    }

    // The division cuts the time down to a full hour: 7,205,000 / 3,600,000 gives 2, and so
    // 7,200,000. It must be declared before start, which is computed from it, because members are
    // initialised in order of declaration.
    const TUTCTime end = (GetUTCNow() / 3600000) * 3600000;
    const TUTCTime start = end - 90 * 60000;
    std::unique_ptr<TQZTestClientSite> site = std::make_unique<TQZTestClientSite>();
    ProgramServices services;
    IQZSiteConnectionPtr connection;
    TQZTestDevice dx;
    std::unique_ptr<TQZMovementPathImageFrame> View;
    std::shared_ptr<StillPlayback> Playback;
    IQZVideoFramePtr Frame;
    std::vector<uint32_t> Waits;
    std::string SaveAnswer;
};

// The length is rounded up to whole hours and each counts 120 seconds: 90 minutes are two started
// hours and give 240, exactly one hour gives 120. An empty or reversed interval still gets the
// time of one hour, so the timeout never becomes zero or negative.
TEST(MovementPathTimeoutTest, TwoMinutesForEveryStartedHour) {
    EXPECT_EQ(MovementPathTimeout(0, 90 * 60000), 240);
    EXPECT_EQ(MovementPathTimeout(0, 3600000), 120);
    EXPECT_EQ(MovementPathTimeout(0, 1), 120);
    EXPECT_EQ(MovementPathTimeout(5, 5), 120);
    EXPECT_EQ(MovementPathTimeout(10, 0), 120);
}

// Takes one view from its disabled start through a query, the cache and the export. The cache key
// has to hold the connection object and the interval: changing either one costs a new request and
// adds an entry, while repeating both costs nothing.
TEST_F(MovementPathView, MapOverTheStillFetchedOnceAndExported) {
    Frame = RecordedFrame(end);
    ASSERT_TRUE(Frame);
    NewView();
    EXPECT_FALSE(View->ExportButton->isEnabled());
    EXPECT_FALSE(View->StrenghtTrackBar->isEnabled());
    EXPECT_FALSE(View->ScaleLabel->isVisibleTo(View.get()));
    View->ShowMovementPath(connection, TestCameraID(1), start, end);
    // The request and the still.
    ASSERT_EQ(Requests(), 1u);
    const IQZDataPtr request = site->MovementPath().Requests().front();
    EXPECT_EQ(request->GetGUID("CameraID", TGUID{}), TestCameraID(1));
    EXPECT_EQ(request->GetUTCTime("StartTime", 0), start);
    EXPECT_EQ(request->GetUTCTime("EndTime", 0), end);
    // One wait of 300 and no second one: the still is given that time once and is not polled for.
    EXPECT_EQ(Waits, std::vector<uint32_t>{300});
    ASSERT_TRUE(Playback);
    EXPECT_TRUE(Playback->Added && Playback->Removed);
    EXPECT_FALSE(Playback->ShowErrors);
    EXPECT_EQ(Playback->Time, end);
    ASSERT_TRUE(View->Background());
    EXPECT_EQ(View->Background()->GetDxInPixels(), 320);
    // Rendered at the still's size; the footer and the scale come alive.
    EXPECT_EQ(View->RenderCount, 1);
    EXPECT_EQ(View->Bitmap().size(), QSize(320, 240));
    EXPECT_TRUE(View->ExportButton->isEnabled());
    EXPECT_TRUE(View->StrenghtTrackBar->isEnabled());
    EXPECT_TRUE(View->ScaleLabel->isVisibleTo(View.get()));
    EXPECT_EQ(View->ScaleMaxLabel->text(), QString::number(View->Renderer()->MaxValue));
    EXPECT_GT(View->Renderer()->MaxValue, 100);
    EXPECT_NE(View->GetDensityTexture(), -1);
    EXPECT_EQ(View->ScalePaintBox->width(), 20);
    // QRect::right() is the last column inside the picture, so 1 is added to get past it, and then
    // a gap of 20. A picture at 0 with a width of 640 puts the scale at 639 + 1 + 20 = 660.
    EXPECT_EQ(View->ScalePaintBox->x(), View->PictureBox->geometry().right() + 1 + 20);
    SaveTestPicture(Grab(), "view");
    SaveTestPicture(View->Bitmap(), "picture");

    // The same query again: from the cache. Another interval, or another connection object: from the server.
    QZDebugOptions.OutputDebugString.Enabled = true;
    ::testing::internal::CaptureStderr();
    // The log line tells where the map came from, and its odd spelling has to match the text the
    // view writes. The request count confirms it from the site's side.
    View->ShowMovementPath(connection, TestCameraID(1), start, end);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Desnsity Image From Cache"), std::string::npos);
    EXPECT_EQ(log.find("Desnsity Image From Server"), std::string::npos);
    EXPECT_EQ(Requests(), 1u);
    EXPECT_EQ(View->CacheCount(), 1u);
    // One minute more at the end makes this a different query, although the camera and the
    // connection are the same.
    View->ShowMovementPath(connection, TestCameraID(1), start, end + 60000);
    EXPECT_EQ(Requests(), 2u);
    EXPECT_EQ(View->CacheCount(), 2u);
    const IQZSiteConnectionPtr other = std::make_shared<ForwardingConnection>(connection);
    ::testing::internal::CaptureStderr();
    // Same camera and interval as the first query, so only the connection object can be the reason
    // for the third request.
    View->ShowMovementPath(other, TestCameraID(1), start, end);
    log = ::testing::internal::GetCapturedStderr();
    QZDebugOptions.OutputDebugString.Enabled = false;
    EXPECT_NE(log.find("Desnsity Image From Server"), std::string::npos);
    EXPECT_EQ(Requests(), 3u);
    EXPECT_EQ(View->CacheCount(), 3u);

    // Export at the still's size, by extension; the save dialog's answer decides.
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "mpath-export";
    std::filesystem::create_directories(folder);
    for (const char* name : {"out.bmp", "out.jpg", "out.png", "out.tga", "out.xyz"}) {
        const std::string file = (folder / name).string();
        // Removes what an earlier run left behind, so that the file's existence proves this click
        // wrote it. The unknown extension .xyz must produce a file as well.
        std::filesystem::remove(file);
        SaveAnswer = file;
        View->ExportButton->click();
        EXPECT_TRUE(std::filesystem::exists(file)) << name;
        // Keeps a copy beside the test's output, where the pictures can be looked at after the
        // run.
        std::filesystem::copy_file(file, TestOutputDir() / ("MovementPathView." + std::string(name)),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    QImage bmp(QString::fromStdString((folder / "out.bmp").string()));
    EXPECT_EQ(bmp.size(), QSize(320, 240));
    EXPECT_EQ(bmp.depth(), 32); // Qt widens 24-bit files on load
    EXPECT_EQ(QImage(QString::fromStdString((folder / "out.png").string())).size(), QSize(320, 240));
    // Cancelled: nothing written.
    const auto filesIn = [&folder] {
        return std::distance(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator());
    };
    const auto written = filesIn();
    SaveAnswer.clear();
    View->ExportButton->click();
    EXPECT_EQ(filesIn(), written);
}

// Frame stays null in this test, so the maps are drawn without a still and at the fallback size.
TEST_F(MovementPathView, StrengthBarsAndTheBlurSwitch) {
    NewView();
    View->StrenghtTrackBar->setValue(80);
    EXPECT_EQ(View->RenderCount, 0); // no renderer yet: nothing drawn
    View->ShowMovementPath(connection, TestCameraID(2), start, end);
    // Moved back to 50 and rendered once; no still: 640 x 480.
    EXPECT_EQ(View->StrenghtTrackBar->value(), 50);
    // Moving the bar from 80 back to 50 changes its value, but must not draw a second time beside
    // the query's own rendering.
    EXPECT_EQ(View->RenderCount, 1);
    EXPECT_EQ(View->Bitmap().size(), QSize(640, 480));
    EXPECT_FALSE(View->Background());
    // Strength 0: black where nothing passed.
    View->StrenghtTrackBar->setValue(0);
    EXPECT_TRUE(PixelIs(View->Bitmap(), 2, 2, 0x000000));
    View->BlurStrenghtTrackBar->setValue(4);
    // One rendering for the query, one for strength 0 and one for blur 4. Each change of a bar
    // draws exactly once.
    EXPECT_EQ(View->RenderCount, 3);
    SaveTestPicture(View->Bitmap(), "blur4");
    // Without shader support the blur controls stay off, with their hint.
    TQZMovementPathImageHost withoutShader = Host();
    withoutShader.ShaderEnabled = false;
    // A second view on the same device, differing only in the host's shader setting. The strength
    // bar must come alive after the query while the blur bar and its label stay off.
    TQZMovementPathImageFrame plain(nullptr, dx.get(), std::move(withoutShader));
    EXPECT_EQ(plain.BlurStrenghtTrackBar->toolTip(), "Shader Model 2 required!");
    plain.ShowMovementPath(connection, TestCameraID(2), start, end);
    EXPECT_TRUE(plain.StrenghtTrackBar->isEnabled());
    EXPECT_FALSE(plain.BlurStrenghtTrackBar->isEnabled());
    EXPECT_FALSE(plain.BlurStrenghtLabel->isEnabled());
}

// Each fault is played through the site, and the view must end in a defined state without raising.
// An answer that cannot be read counts as an empty map, whereas one with negative counts is still
// used and has a maximum above 0.
TEST_F(MovementPathView, BrokenAnswersAreEmptyMapsAndTheStillStays) {
    struct Case {
        const char* name;
        TQZTestDensityFault fault;
        bool empty;
    };
    const Case cases[] = {
        {"error", TQZTestDensityFault::Error, true},
        {"no map", TQZTestDensityFault::NoMap, true},
        {"scan line", TQZTestDensityFault::MismatchedScanLine, true},
        {"oversized", TQZTestDensityFault::OversizedSizes, true},
        {"truncated", TQZTestDensityFault::TruncatedStream, true},
        {"negative counts", TQZTestDensityFault::NegativeCounts, false},
    };
    Frame = RecordedFrame(end);
    NewView();
    TUTCTime at = end;
    for (const Case& c : cases) {
        site->MovementPath().SetFault(c.fault);
        // Each case gets its own interval, one minute longer than the last, from end + 60000 to
        // end + 360000. With a fixed interval the second case would be answered from the cache and
        // never see its fault.
        at += 60000;
        View->ShowMovementPath(connection, TestCameraID(1), start, at);
        EXPECT_EQ(View->Density().Data == nullptr, c.empty) << c.name;
        if (c.empty) {
            EXPECT_EQ(View->ScaleMaxLabel->text(), "0") << c.name;
            EXPECT_EQ(View->GetDensityTexture(), -1) << c.name;
        } else {
            EXPECT_GT(View->Renderer()->MaxValue, 0) << c.name;
        }
        // The empty map is cached like any other.
        const size_t asked = Requests();
        // The fault is still set, so a view that did not cache the empty map would ask again and
        // raise the count.
        View->ShowMovementPath(connection, TestCameraID(1), start, at);
        EXPECT_EQ(Requests(), asked) << c.name;
    }
    // An empty interval asks nothing and counts as an empty map.
    const size_t asked = Requests();
    View->ShowMovementPath(connection, TestCameraID(1), end, end);
    EXPECT_EQ(Requests(), asked);
    EXPECT_FALSE(View->Density().Data);
    // A query whose still does not come keeps the previous one.
    const IQZImagePtr still = View->Background();
    ASSERT_TRUE(still);
    Frame = nullptr;
    // The site answers properly again, so the missing still is the only thing wrong with the next
    // query.
    site->MovementPath().SetFault(TQZTestDensityFault::None);
    View->ShowMovementPath(connection, TestCameraID(3), start, end);
    // Compares the pointers: it must be the very same image, not a new one of equal size. The
    // bitmap therefore keeps 320 x 240 instead of falling back to 640 x 480.
    EXPECT_EQ(View->Background(), still);
    EXPECT_EQ(View->Bitmap().size(), QSize(320, 240));
}

} // namespace

} // namespace QZMovementPathImageFrame_test
