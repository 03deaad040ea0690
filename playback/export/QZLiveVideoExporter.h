#pragma once
// The live export of the displays (shell/display/QZDisplayManager.h) over a video exporter. The displays hand
// each frame over on their intake thread while they hold their own locks, and the UI thread, where the
// exporter works, may be waiting for those locks: so nothing here waits for the exporter. Frames, flushes and
// events are queued for the exporter's thread in order (at most kMaxInFlight frames; beyond that a frame is
// dropped and logged), each frame with its key frame (itself when it is one). The answers follow the
// processed frames: AddFrame answers 2 once the export has finished (its frame limit reached), else 1;
// failures are logged; IsFileLimitReached tells what the last processed frame left.
#include <atomic>
#include <memory>
#include <string>

#include "playback/export/QZExportVideoFrm.h"
#include "shell/display/QZDisplayManager.h"

class TQZLiveVideoExporter : public IQZLiveVideoExporter {
  public:
    static constexpr int32_t kMaxInFlight = 100;

    explicit TQZLiveVideoExporter(std::shared_ptr<TQZVideoExporter> exporter);
    // Made on the calling thread (the UI thread), which then processes every frame.
    static IQZLiveVideoExporterPtr Create(const TQZBaseClientCameraPtr& camera,
                                          const TQZExportVideoOptions& options,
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
    int64_t DroppedFrames() const { return m_state->Dropped.load(); }

  private:
    // What the queued calls report back.
    struct TState {
        std::atomic<bool> Finished{false};
        std::atomic<bool> LimitReached{false};
        std::atomic<int32_t> InFlight{0};
        std::atomic<int64_t> Dropped{0};
    };
    std::shared_ptr<TQZVideoExporter> m_exporter;
    std::shared_ptr<TState> m_state = std::make_shared<TState>();
};
