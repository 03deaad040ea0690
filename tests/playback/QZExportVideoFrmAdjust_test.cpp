// Client adjustment of exported pictures through the main rendering device's image shader, under Xvfb: a
// camera whose client settings sharpen gets its exported picture sharpened at the edges and unchanged in
// flat areas; without the setting the picture is the plain one.
#include "playback/export/QZExportVideoFrm.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <unistd.h>

#include "foundation/QZDebugLog.h"
#include "tests/platform/gl/GLTestApp.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestDevice.h"
#include "testserver/QZTestStreams.h"
#include "video/QZDirectX.h"
#include "video/QZDrawUtils.h"
#include "video/QZImageShader.h"
#include "video/QZVideoCardValidation.h"

namespace QZExportVideoFrmAdjust_test {
using namespace qzgl;

namespace {

namespace fs = std::filesystem;

constexpr TGUID kSite{0x71, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID kCamera{0x72, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};

// Each test gets its own device, temporary folder and installed hooks. The scoped guards are
// optionals filled in SetUp, so they undo their installs only when the fixture is destroyed, after
// TearDown.
class ExportAdjustTest : public ::testing::Test {
  protected:
    std::optional<TQZScopedVideoExporterHooks> m_scopedVideoExporterHooks;
    std::optional<TQZScopedDataFolder> m_scopedDataFolder;
    std::optional<TQZScopedDirectXErrorBoxProc> m_scopedDirectXErrorBoxProc;
    void SetUp() override {
        REQUIRE_GL_APP();
        m_scopedDataFolder.emplace(QZ_BINARY_DIR "/Data");
        m_scopedDirectXErrorBoxProc.emplace([](const std::string&) {});
        // The program's device, its surfaces holding the RGB rows the exporter decodes.
        ASSERT_TRUE(dx.Open("export", 64, 48, {.AdapterSurfaces = true, .Main = true}));
        TQZVideoExporterHooks hooks;
        hooks.DecodePixelFormat = [] { return int32_t(2); };
        m_scopedVideoExporterHooks.emplace(hooks);
        // Mirrors the camera's setting onto the shader chain. A sharpen stage is added only when
        // the chain is empty; otherwise its parameters are updated, so repeated calls for one
        // shader do not stack stages and sharpen twice.
        m_installs.Set(&SetClientCameraSharpenProc,
                       [](TQZImageShader* shader, bool enabled, double power, double threshold) {
                           if (!enabled)
                               shader->RemoveSharpenShader();
                           else if (shader->GetShaderCount() > 0)
                               shader->SetSharpenParams(float(power), float(threshold));
                           else
                               shader->AddSharpenShader(0, float(power), float(threshold));
                       });
        // A global option that outlives the fixture, hence the reset in TearDown. With it on, no
        // label covers part of the pixels compared below.
        QZDebugOptions.Client.DontPaintLabelToExportedImages = true;
        // The process id keeps test processes running at the same time out of each other's folder.
        folder = fs::path(testing::TempDir()) / ("export_adjust_" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        QZDebugOptions.Client.DontPaintLabelToExportedImages = false;
        // Closed here rather than by the destructor, while the error box replacement and the
        // exporter hooks are still installed.
        dx.reset();
        std::error_code error;
        // TearDown also runs when SetUp stopped early, with the folder path still empty; the error
        // code overload reports a failure instead of throwing.
        fs::remove_all(folder, error);
    }

    // Power and threshold are set even when sharpening is off, so the two kinds of camera differ
    // in the Enabled value alone.
    std::shared_ptr<TQZQuorvaneClientCamera> Camera(bool sharpen) {
        IQZDataPtr record = CreateQZData();
        record->SetGUID("CameraID", kCamera);
        record->SetString("Name", "Gate 1");
        auto camera = MakeClientCamera<TQZQuorvaneClientCamera>(record, kSite);
        IQZDataPtr adjustment = CreateQZData();
        IQZDataPtr settings = adjustment->SetNewQZData("ClientSettings");
        IQZDataPtr values = settings->SetNewQZData("Sharpen");
        values->SetBoolean("Enabled", sharpen);
        values->SetDouble("Power", 2.0);
        values->SetDouble("Threshold", 0.0);
        camera->SetVideoAdjustment(adjustment);
        return camera;
    }

    // Exports one key frame and loads the written file back. The exporter is still alive when the
    // file is read, so the picture must be complete once AddFrame returns. PNG names keep the
    // comparison exact, as that format is lossless.
    QImage Export(const TQZBaseClientCameraPtr& camera, bool adjust, const std::string& name) {
        const auto encoded = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, 320, 240);
        IQZVideoFramePtr frame = CreateVideoFrame();
        frame->Assign(true, true, true, (*encoded)[0].Frame, nullptr, nullptr);
        SetVideoFrameImageTime(frame, 13400000000000);
        TQZExportVideoOptions options;
        options.Kind = ekSingleFrame;
        options.ScaleDown = 1;
        options.OutputName = (folder / name).string();
        options.ApplyClientAdjustment = adjust;
        TQZVideoExporter exporter(camera, options, nullptr, false);
        // The frame serves as its own key frame.
        EXPECT_EQ(exporter.AddFrame(frame, frame, true), efrTaken);
        return QImage(QString::fromStdString(options.OutputName)).convertToFormat(QImage::Format_RGB32);
    }

    TQZTestDevice dx;
    fs::path folder;
    TQZTestInstalls m_installs;
};

TEST_F(ExportAdjustTest, SharpeningCameraSharpensTheExportedPicture) {
    // The camera sharpens here too, but the export option is off, so this also shows that the
    // camera's setting alone changes nothing.
    const QImage plain = Export(Camera(true), false, "plain.png");
    const QImage unsharpened = Export(Camera(false), true, "unsharpened.png");
    const QImage sharpened = Export(Camera(true), true, "sharpened.png");
    ASSERT_EQ(plain.size(), QSize(320, 240));
    // The loop below reads both pictures at the same coordinates, so their sizes must match first.
    ASSERT_EQ(sharpened.size(), plain.size());
    EXPECT_EQ(unsharpened, plain) << "no processing set: the plain picture";

    int64_t flat = 0, changed = 0, total = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const int d = std::abs(qGray(sharpened.pixel(x, y)) - qGray(plain.pixel(x, y)));
            ++total;
            // Differences of 4 to 10 grey levels count as neither flat nor changed.
            if (d <= 3) ++flat;
            if (d > 10) ++changed;
        }
    EXPECT_GT(changed, 0) << SaveTestPicture(sharpened, "sharpened");
    // Of 320 x 240 = 76800 pixels, more than 61440 must stay within 3 levels.
    EXPECT_GT(flat, total * 8 / 10) << "flat areas stay; the picture is neither moved nor flipped";
    SaveTestPicture(sharpened, "exported");
}

} // namespace

} // namespace QZExportVideoFrmAdjust_test
