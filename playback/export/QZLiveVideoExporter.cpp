/*
 * Puts a queue between the callers that deliver live frames and the exporter that writes them.
 * Settings and file names go straight to the exporter on the calling thread, while frames, flushes
 * and events are posted to its owner thread. Posted calls hold the exporter weakly, so waiting
 * work does not keep it alive. Those that report back share ownership of the state block, which
 * they can therefore still update after this object is gone.
 */
#include "playback/export/QZLiveVideoExporter.h"

#include "foundation/QZDebugLog.h"

TQZLiveVideoExporter::TQZLiveVideoExporter(std::shared_ptr<TQZVideoExporter> exporter)
    : m_exporter(std::move(exporter)) {}

IQZLiveVideoExporterPtr TQZLiveVideoExporter::Create(const TQZBaseClientCameraPtr& camera,
                                                     const TQZExportVideoOptions& options,
                                                     const AVICOMPRESSOPTIONS* compressOptions,
                                                     bool passThrough) {
    return std::make_shared<TQZLiveVideoExporter>(
        std::make_shared<TQZVideoExporter>(camera, options, compressOptions, passThrough));
}

void TQZLiveVideoExporter::EnableImmediateFileCreation() {
    m_exporter->EnableImmediateFileCreation();
}

TUTCTime TQZLiveVideoExporter::GetStartTime() {
    return m_exporter->Options().StartTime;
}

// Takes effect at once, ahead of the frames still waiting in the queue.
void TQZLiveVideoExporter::SetStartTime(TUTCTime time) {
    m_exporter->Options().StartTime = time;
}

int32_t TQZLiveVideoExporter::GetExportKind() {
    return int32_t(m_exporter->Options().Kind);
}

void TQZLiveVideoExporter::InitSplitFileNames(const std::string& fileName) {
    m_exporter->Options().InitSplitFileNames(fileName);
}

std::string TQZLiveVideoExporter::GetNextSplitFileName() {
    TQZExportVideoOptions& options = m_exporter->Options();
    // Without a base the names would come out of nothing ("_01"): they follow the file being written.
    if (options.SplitBaseName.empty()) options.InitSplitFileNames(options.OutputName);
    return options.GetNextSplitFileName();
}

int32_t TQZLiveVideoExporter::AddFrame(const IQZVideoFramePtr& frame, bool first) {
    if (m_state->Finished.load()) return 2;
    if (!frame) return 1;
    // With 100 frames waiting, the next one is dropped and still answered with 1, so the caller
    // keeps sending.
    if (m_state->InFlight.load() >= kMaxInFlight) {
        const int64_t dropped = ++m_state->Dropped;
        DebugPrintFmt("Live export of camera %s: the export lags, frame dropped (%d so far)",
                      {m_exporter->GetCameraName(), dropped});
        return 1;
    }
    const IQZVideoFramePtr keyFrame = frame->IsKeyFrame() ? frame : frame->GetKeyFrame();
    // Counted before posting, because the owner thread may run the call and count it down before
    // PostToOwner returns. A call that was not queued is taken back below.
    ++m_state->InFlight;
    const std::weak_ptr<TQZVideoExporter> weak = m_exporter;
    const bool queued = m_exporter->PostToOwner([weak, state = m_state, frame, keyFrame, first] {
        // Counted down first, so that every way out of the call, an exception included, frees its
        // place.
        --state->InFlight;
        const std::shared_ptr<TQZVideoExporter> exporter = weak.lock();
        // Frames queued behind the one that reached the limit end here: if 30 were waiting, none
        // of them is written.
        if (!exporter || state->Finished.load()) return;
        const int32_t result = exporter->AddFrame(frame, keyFrame, first);
        // Only the limit finishes the export. A failed or pictureless frame is logged, and the
        // next one is tried.
        if (result == efrLimitReached) state->Finished = true;
        if (result == efrFailed || result == efrNoPicture)
            DebugPrintFmt("Live export of camera %s: frame refused (%d)",
                          {exporter->GetCameraName(), int64_t(result)});
        state->LimitReached = exporter->IsFileLimitReached();
    });
    if (!queued) --m_state->InFlight;
    return m_state->Finished.load() ? 2 : 1;
}

void TQZLiveVideoExporter::FlushPendingFrames() {
    const std::weak_ptr<TQZVideoExporter> weak = m_exporter;
    m_exporter->PostToOwner([weak, state = m_state] {
        const std::shared_ptr<TQZVideoExporter> exporter = weak.lock();
        if (!exporter) return;
        // Caught here so that the limit below is still published after a failed flush.
        try {
            exporter->FlushPendingFrames();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        state->LimitReached = exporter->IsFileLimitReached();
    });
}

bool TQZLiveVideoExporter::IsFileLimitReached() {
    return m_state->LimitReached.load();
}

void TQZLiveVideoExporter::AddEventInfo(const IQZEventPtr& event) {
    const std::weak_ptr<TQZVideoExporter> weak = m_exporter;
    m_exporter->PostToOwner([weak, event] {
        if (const std::shared_ptr<TQZVideoExporter> exporter = weak.lock()) exporter->AddEventInfo(event);
    });
}

// The new wrapper starts with a state of its own, neither finished nor counting frames. Calls
// still queued for the old exporter go on reporting to the old state.
IQZLiveVideoExporterPtr TQZLiveVideoExporter::CreateNext(const std::string& fileName) {
    return std::make_shared<TQZLiveVideoExporter>(
        std::shared_ptr<TQZVideoExporter>(m_exporter->CreateNext(fileName)));
}
