// The video exporter against its ceilings, measured in turns in the same run, over 1,000 H.264 CIF frames
// (the test stream's two groups of pictures played again and again with new times).
//   Pictures: a picture AVI export (decode, the camera bitmap, the label, the AVI writer's DIB and the MJPG
//   compressor) against plain libavcodec (one thread) decoding the same packets and encoding each picture
//   as MJPEG at the compressor's quality. Goal: ratio <= 1.25.
//   PassThrough: the compressed frames (made beforehand: nothing is decoded) written as frame records, added
//   and flushed one by one as the live export does, against a plain libavformat remux of the packets into an
//   AVI file. Goal: ratio <= 2.
// Wall time of each timed stretch; counters ms (exporter), ceiling_ms and ratio, and the same from CPU time
// of the whole process (cpu_ratio).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/QZBenchTimes.h"
#include "bench/playback/QZExportBenchCeilings.h"
#include "platform/codec/QZCodecManager.h"
#include "platform/codec/QZQRV1PlainDriver.h"
#include "playback/export/QZAviWriter.h"
#include "playback/export/QZExportVideoFrm.h"
#include "testserver/QZTestStreams.h"
#include "video/core/QZVideoDecoder.h"

namespace {

using qzexportbench::kQuality;

namespace fs = std::filesystem;

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;
constexpr int32_t kFrames = 1000;
constexpr uint32_t kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
constexpr TGUID kSite{0x51, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr TGUID kCamera{0x52, 0x2, 0x3, {1, 2, 3, 4, 5, 6, 7, 8}};

void EnsureApplication() {
    if (QGuiApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "playback_QZVideoExporter_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
}

// The run's output folder, removed when the program ends.
fs::path Folder() {
    static const qzexportbench::TFolder folder("qz_exporter_bench");
    return folder.Path;
}

// The stream's frames as the exporter gets them: made one by one, each referring to the one before it in
// its group, so only the current group is held.
class TFrameSource {
  public:
    TFrameSource() : m_encoded(TestStreamFrames(TQZTestStreamFormat::H264, kWidth, kHeight)) {}
    void Reset() {
        m_index = 0;
        m_key = m_previous = nullptr;
    }
    // The next frame and its key frame.
    std::pair<IQZVideoFramePtr, IQZVideoFramePtr> Next() {
        const TQZTestEncodedFrame& e = (*m_encoded)[m_index % m_encoded->size()];
        IQZVideoFramePtr frame = CreateVideoFrame();
        if (e.KeyFrame) m_key = m_previous = nullptr;
        frame->Assign(e.KeyFrame, e.ReferenceFrame, true, e.Frame, m_key, m_previous);
        SetVideoFrameImageTime(frame, m_time += 40);
        if (e.KeyFrame) m_key = frame;
        m_previous = frame;
        ++m_index;
        return {frame, m_key};
    }
    std::vector<std::vector<uint8_t>> Packets() const { return qzexportbench::PaddedPackets(*m_encoded); }
    const std::vector<TQZTestEncodedFrame>& Encoded() const { return *m_encoded; }

  private:
    std::shared_ptr<const std::vector<TQZTestEncodedFrame>> m_encoded;
    size_t m_index = 0;
    TUTCTime m_time = 13400000000000;
    IQZVideoFramePtr m_key, m_previous;
};

TQZBaseClientCameraPtr Camera() {
    IQZDataPtr record = CreateQZData();
    record->SetGUID("CameraID", kCamera);
    record->SetString("Name", "Bench camera");
    return MakeClientCamera<TQZBaseClientCamera>(record, kSite);
}

void ExportPictures(TFrameSource& source, const TQZBaseClientCameraPtr& camera) {
    TQZExportVideoOptions options;
    options.Kind = ekVideo;
    options.FPS = 25;
    options.OutputName = (Folder() / "pictures.avi").string();
    AVICOMPRESSOPTIONS compression;
    compression.fccType = ICTYPE_VIDEO;
    compression.fccHandler = kMJPG;
    compression.dwQuality = kQuality;
    source.Reset();
    TQZVideoExporter exporter(camera, options, &compression, false);
    for (int32_t i = 0; i < kFrames; ++i) {
        const auto [frame, key] = source.Next();
        if (exporter.AddFrame(frame, key, i == 0) != efrTaken) throw std::runtime_error("picture refused");
    }
}

// Pass-through decodes nothing: the frames are made beforehand, so only the export is timed.
std::vector<std::pair<IQZVideoFramePtr, IQZVideoFramePtr>> MakeFrames(TFrameSource& source) {
    source.Reset();
    std::vector<std::pair<IQZVideoFramePtr, IQZVideoFramePtr>> frames;
    for (int32_t i = 0; i < kFrames; ++i)
        frames.push_back(source.Next());
    return frames;
}

void ExportPassThrough(const std::vector<std::pair<IQZVideoFramePtr, IQZVideoFramePtr>>& frames,
                       const TQZBaseClientCameraPtr& camera) {
    TQZExportVideoOptions options;
    options.Kind = ekVideo;
    options.FPS = 25;
    options.OutputName = (Folder() / "passthrough.avi").string();
    AVICOMPRESSOPTIONS compression;
    compression.fccType = ICTYPE_VIDEO;
    compression.fccHandler = QRV1;
    TQZVideoExporter exporter(camera, options, &compression, true);
    bool first = true;
    for (const auto& [frame, key] : frames) {
        if (exporter.AddFrame(frame, key, first) != efrTaken) throw std::runtime_error("frame refused");
        exporter.FlushPendingFrames();
        first = false;
    }
}

void Report(benchmark::State& state, const TTimes& mine, const TTimes& ceiling, double goal) {
    const double runs = double(state.iterations());
    state.counters["ms"] = mine.Wall * 1000 / runs;
    state.counters["ceiling_ms"] = ceiling.Wall * 1000 / runs;
    state.counters["ratio"] = mine.Wall / ceiling.Wall;
    state.counters["cpu_ratio"] = mine.Cpu / ceiling.Cpu;
    state.counters["goal"] = goal;
}

void BM_PictureAvi(benchmark::State& state) {
    EnsureApplication();
    const qzexportbench::TBenchCodecs codecs(Folder());
    TFrameSource source;
    const auto packets = source.Packets();
    const TQZBaseClientCameraPtr camera = Camera();
    // Warm-up: fonts, codecs and caches.
    ExportPictures(source, camera);
    qzexportbench::PlainTranscode(packets, kWidth, kHeight, kFrames);
    TTimes mine, ceiling;
    for (auto _ : state) {
        {
            TStretch stretch(mine);
            ExportPictures(source, camera);
        }
        {
            TStretch stretch(ceiling);
            qzexportbench::PlainTranscode(packets, kWidth, kHeight, kFrames);
        }
    }
    Report(state, mine, ceiling, 1.25);
}
BENCHMARK(BM_PictureAvi)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PassThroughAvi(benchmark::State& state) {
    EnsureApplication();
    const qzexportbench::TBenchCodecs codecs(Folder());
    TFrameSource source;
    const auto packets = source.Packets();
    const TQZBaseClientCameraPtr camera = Camera();
    const auto frames = MakeFrames(source);
    ExportPassThrough(frames, camera);
    qzexportbench::PlainRemux(packets, source.Encoded(), (Folder() / "remux.avi").string(), kWidth, kHeight,
                              kFrames);
    TTimes mine, ceiling;
    for (auto _ : state) {
        {
            TStretch stretch(mine);
            ExportPassThrough(frames, camera);
        }
        {
            TStretch stretch(ceiling);
            qzexportbench::PlainRemux(packets, source.Encoded(), (Folder() / "remux.avi").string(), kWidth,
                                      kHeight, kFrames);
        }
    }
    Report(state, mine, ceiling, 2.0);
}
BENCHMARK(BM_PassThroughAvi)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

} // namespace
