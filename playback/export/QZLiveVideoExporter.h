#pragma once
// The live export of the displays (shell/QZDisplayManager.h) over a video exporter: each pane frame goes to
// the exporter with its key frame (itself when it is one); the display manager hears 2 when the export is
// finished (its frame limit reached), else 1, and failures are logged.
#include <memory>
#include <string>

#include "playback/export/QZExportVideoFrm.h"
#include "shell/QZDisplayManager.h"

class TQZLiveVideoExporter : public IQZLiveVideoExporter {
  public:
    explicit TQZLiveVideoExporter(std::shared_ptr<TQZVideoExporter> exporter);
    // Made on the calling thread (the UI thread), which then processes every frame.
    static IQZLiveVideoExporterPtr Create(const TQZBaseClientCameraPtr& camera, const TQZExportVideoOptions& options,
                                          const AVICOMPRESSOPTIONS* compressOptions, bool passThrough);

    void EnableImmediateFileCreation() override;
    TUTCTime GetStartTime() override;
    void SetStartTime(TUTCTime time) override;
    int32_t GetExportKind() override;
    void InitSplitFileNames(const std::string& fileName) override;
    // Starts from the output name when no base was set.
    std::string GetNextSplitFileName() override;
    int32_t AddFrame(const IQZVideoFramePtr& frame, bool first) override;
    void FlushPendingFrames() override;
    bool IsFileLimitReached() override;
    void AddEventInfo(const IQZEventPtr& event) override;
    IQZLiveVideoExporterPtr CreateNext(const std::string& fileName) override;

    TQZVideoExporter& Exporter() { return *m_exporter; }

  private:
    std::shared_ptr<TQZVideoExporter> m_exporter;
};
