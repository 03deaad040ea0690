// Export of recorded video through a headless playback manager against its ceilings, measured in turns in
// the same run: two minutes of H.264 CIF (3,000 frames at 25 per second) recorded on an in-process test site,
// replayed over loopback and stepped at the target frame rate into one AVI file.
//   PassThrough: the compressed frames written as frame records, against a plain libavformat remux of the
//   same packets into an AVI file. Goal: rate >= 0.25 x the remux's (counter rate = ceiling / export time).
//   Pictures: decoding, the camera bitmap and the label, MJPG-compressed, against plain libavcodec (one
//   thread) decoding the packets and encoding each picture as MJPEG. Goal: rate >= 0.6 x the transcode's.
// Wall time of each timed stretch; counters ms (export), ceiling_ms, rate and goal.
#include <optional>
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/QZBenchTimes.h"
#include "bench/playback/QZExportBenchCeilings.h"
#include "comm/QZCommunication.h"
#include "comm/QZConnectionManager.h"
#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "playback/QZClientPlaybackMgr.h"
#include "playback/export/QZAviWriter.h"
#include "playback/export/QZPlaybackExport.h"
#include "sitecomponents/QZClientCameraManager.h"
#include "sitecomponents/QZSiteComponents.h"
#include "testserver/QZTestClientSite.h"
#include "testserver/QZTestPlayback.h"
#include "testserver/QZTestStreams.h"
#include "uikit/QZDialogs.h"
#include "video/core/QZVideoDecoder.h"

namespace {

using qzexportbench::kQuality;

namespace fs = std::filesystem;

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;
constexpr int32_t kFrames = 3000;
constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
const TUTCTime kT0 = 13400000000000;
const TGUID kFirstSiteID{0x0D0A1001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

fs::path Folder() {
    static const qzexportbench::TFolder folder("qz_playback_export_bench");
    return folder.Path;
}

struct TPackets {
    std::shared_ptr<const std::vector<TQZTestEncodedFrame>> m_encoded =
        TestStreamFrames(TQZTestStreamFormat::H264, kWidth, kHeight);
    std::vector<std::vector<uint8_t>> Packets() const { return qzexportbench::PaddedPackets(*m_encoded); }
};

// The test site recording camera 1 for two minutes, the client's connection to it and a headless manager.
class TBenchSite {
  public:
    std::optional<TQZScopedPlaybackExportHostHook> m_scopedPlaybackExportHostHook;
    TBenchSite() {
        RegisterSiteComponents();
        m_site->Start();
        m_playback = std::make_unique<TQZTestPlayback>(m_site->Site());
        TQZTestRecording recording;
        recording.CameraID = TestCameraID(1);
        recording.Format = TQZTestStreamFormat::H264;
        recording.Width = kWidth;
        recording.Height = kHeight;
        recording.Start = kT0;
        recording.FrameCount = kFrames;
        m_playback->AddRecording(0, recording);
        m_connections =
            m_connectionsOwner.emplace(std::make_shared<TQZConnectionManager>(m_client.get())).Manager();
        m_connections->SetLogin(kQZTestServerAdminLogin, QZPasswordDigest(kQZTestServerDefaultPassword));
        IQZSiteConnectionPtr primary = m_connections->ConnectToAddresses(m_site->Site().Addresses());
        m_connections->AddSiteConnection(primary);
        m_connections->SetPrimarySiteConnection(primary);
        GetCameraManager(primary)->LoadCameras();
        IQZDataPtr record = CreateQZData();
        record->SetGUID("CameraID", TestCameraID(1));
        record->SetString("Name", "Bench camera");
        m_camera = MakeClientCamera<TQZBaseClientCamera>(record, kFirstSiteID);
        m_boxes.emplace([](const TQZMessageBoxRequest&) { return mrNo; });
    }
    ~TBenchSite() {
        m_connectionsOwner.reset();
        m_connections.reset();
        m_playback.reset();
        m_site.reset();
        m_client.reset();
    }

    // One export of the two minutes; passThrough: frame records, else MJPG pictures.
    void Export(bool passThrough) {
        m_scopedPlaybackExportHostHook.emplace([this, passThrough](TQZPlaybackExportHost& host) {
            host.FindCamera = [this](const TGUID& id) { return id == TestCameraID(1) ? m_camera : nullptr; };
            host.FindDetector = [](const TGUID&) { return TQZCameraDetectorPtr(); };
            host.HasRight = [](const TGUID&, const std::string&) { return true; };
            host.StopDelayMs = 0;
            host.ExecuteDialog = [this, passThrough](
                                     const std::vector<TGUID>&, TQZVideoExporterArray& exporters, TUTCTime,
                                     TUTCTime, TQZExportVideoForm::TIntervalChange, std::string& outputName) {
                TQZExportVideoOptions options;
                options.Kind = ekVideo;
                options.FPS = 25;
                options.StartTime = kT0;
                options.EndTime = kT0 + kFrames * 40;
                options.OutputName = (Folder() / (passThrough ? "passthrough.avi" : "pictures.avi")).string();
                AVICOMPRESSOPTIONS compression;
                compression.fccType = ICTYPE_VIDEO;
                compression.fccHandler = passThrough ? QRV1 : kMJPG;
                compression.dwQuality = kQuality;
                exporters.push_back(
                    std::make_shared<TQZVideoExporter>(m_camera, options, &compression, passThrough));
                outputName.clear();
                return 1;
            };
        });
        IQZClientPlaybackManagerPtr manager = CreatePlaybackManager(nullptr, nullptr, false, 100, 3);
        manager->SetBandwidthLimitKB(-1);
        manager->ExportVideo({}, {TestCameraID(1)}, kT0, kT0 + kFrames * 40);
        manager.reset();
        std::error_code error;
        Bytes = int64_t(fs::file_size(Folder() / (passThrough ? "passthrough.avi" : "pictures.avi"), error));
    }
    // The size of the last export's file.
    int64_t Bytes = 0;

  private:
    std::optional<TQZScopedMessageBoxProc> m_boxes;
    std::unique_ptr<TQZCommunicationSystem> m_client = std::make_unique<TQZCommunicationSystem>();
    std::unique_ptr<TQZTestClientSite> m_site = std::make_unique<TQZTestClientSite>();
    std::unique_ptr<TQZTestPlayback> m_playback;
    std::optional<TQZConnectionManagerOwner> m_connectionsOwner;
    std::shared_ptr<TQZConnectionManager> m_connections;
    TQZBaseClientCameraPtr m_camera;
};

void EnsureApplication() {
    if (QApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "playback_QZPlaybackExport_bench";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
}

void Report(benchmark::State& state, const TTimes& mine, const TTimes& ceiling, double goal) {
    const double runs = double(state.iterations());
    state.counters["ms"] = mine.Wall * 1000 / runs;
    state.counters["ceiling_ms"] = ceiling.Wall * 1000 / runs;
    state.counters["rate"] = ceiling.Wall / mine.Wall;
    state.counters["goal"] = goal;
}

void Run(benchmark::State& state, bool passThrough, double goal) {
    EnsureApplication();
    const qzexportbench::TBenchCodecs codecs(Folder());
    TBenchSite site;
    TPackets source;
    const auto packets = source.Packets();
    site.Export(passThrough);
    TTimes mine, ceiling;
    for (auto _ : state) {
        {
            TStretch stretch(mine);
            site.Export(passThrough);
        }
        {
            TStretch stretch(ceiling);
            if (passThrough)
                qzexportbench::PlainRemux(packets, *source.m_encoded, (Folder() / "remux.avi").string(),
                                          kWidth, kHeight, kFrames);
            else
                qzexportbench::PlainTranscode(packets, kWidth, kHeight, kFrames);
        }
    }
    Report(state, mine, ceiling, goal);
    state.counters["file_kb"] = double(site.Bytes) / 1024;
}

void BM_PlaybackExportPassThrough(benchmark::State& state) {
    Run(state, true, 0.25);
}
BENCHMARK(BM_PlaybackExportPassThrough)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlaybackExportPictures(benchmark::State& state) {
    Run(state, false, 0.6);
}
BENCHMARK(BM_PlaybackExportPictures)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
