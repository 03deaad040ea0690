#include "playback/export/QZLiveVideoExporter.h"

#include "foundation/QZDebugLog.h"

TQZLiveVideoExporter::TQZLiveVideoExporter(std::shared_ptr<TQZVideoExporter> exporter)
    : m_exporter(std::move(exporter)) {}

IQZLiveVideoExporterPtr TQZLiveVideoExporter::Create(const TQZBaseClientCameraPtr& camera,
                                                     const TQZExportVideoOptions& options,
                                                     const AVICOMPRESSOPTIONS* compressOptions, bool passThrough) {
    return std::make_shared<TQZLiveVideoExporter>(
        std::make_unique<TQZVideoExporter>(camera, options, compressOptions, passThrough));
}

void TQZLiveVideoExporter::EnableImmediateFileCreation() { m_exporter->EnableImmediateFileCreation(); }

TUTCTime TQZLiveVideoExporter::GetStartTime() { return m_exporter->Options().StartTime; }

void TQZLiveVideoExporter::SetStartTime(TUTCTime time) { m_exporter->Options().StartTime = time; }

int32_t TQZLiveVideoExporter::GetExportKind() { return int32_t(m_exporter->Options().Kind); }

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
    if (!frame) return 1;
    const IQZVideoFramePtr keyFrame = frame->IsKeyFrame() ? frame : frame->GetKeyFrame();
    const int32_t result = m_exporter->AddFrame(frame, keyFrame, first);
    if (result == efrLimitReached) return 2;
    if (result == efrFailed || result == efrNoPicture)
        DebugPrintFmt("Live export of camera %s: frame refused (%d)",
                      {m_exporter->GetCameraName(), int64_t(result)});
    return 1;
}

void TQZLiveVideoExporter::FlushPendingFrames() {
    try {
        m_exporter->FlushPendingFrames();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

bool TQZLiveVideoExporter::IsFileLimitReached() { return m_exporter->IsFileLimitReached(); }

void TQZLiveVideoExporter::AddEventInfo(const IQZEventPtr& event) { m_exporter->AddEventInfo(event); }

IQZLiveVideoExporterPtr TQZLiveVideoExporter::CreateNext(const std::string& fileName) {
    return std::make_shared<TQZLiveVideoExporter>(m_exporter->CreateNext(fileName));
}
