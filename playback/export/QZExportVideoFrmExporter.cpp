// The video exporter (QZExportVideoFrm.h): frames brought onto the exporter's thread, decoded, adjusted,
// given overlays and a label and saved as pictures or AVI frames, or, in pass-through and for virtual-camera
// files, wrapped with the frames their decoding depends on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "foundation/QZDebugLog.h"
#include "playback/engine/QZDispatcher.h"
#include "playback/export/QZAviWriter.h"
#include "playback/export/QZExportVideoFrm.h"
#include "playback/export/QZVirtualDeviceCommon.h"
#include "sitecomponents/QZClientCameraMgr.h"

namespace {

// The frame message of the exporter's window.
constexpr uint32_t kFrameMessage = 0x401; // WM_USER + 1

std::string LocalClockText(TUTCTime time) {
    const TFileTimeFields f = DecodeFileTime(UTCTimeToLocalFileTime(time));
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", f.Hour, f.Minute, f.Second, f.Millisecond);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Creation and the entry points

TQZVideoExporter::TQZVideoExporter(TQZBaseClientCameraPtr camera, const TQZExportVideoOptions& options,
                                   const AVICOMPRESSOPTIONS* compressOptions, bool passThrough)
    : m_fileCounter(options.StartCounter), m_dispatcher(TQZDispatcher::Create()), m_camera(std::move(camera)),
      m_options(options), m_passThrough(passThrough), m_passThroughGiven(passThrough) {
    m_window = m_dispatcher->CreateTarget();
    m_compressOptions = std::make_unique<AVICOMPRESSOPTIONS>();
    if (compressOptions) *m_compressOptions = *compressOptions;
    if (m_camera)
        if (const TQZClientCameraMgrPtr registry = ClientCameraMgr())
            if (const TQZSiteDataPtr site = registry->GetSiteData(m_camera->GetSiteID()))
                m_siteName = site->GetSiteName();
}

TQZVideoExporter::~TQZVideoExporter() {
    // Senders still waiting return (their frame was not taken).
    m_window->Release();
    try {
        WriteDelayedSteps(true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    if (m_options.Kind == ekVirtualCamera) m_qvcWriter.reset(); // rewrites the header
    m_queue.Clear();
    m_queue.ForgetLastKeyFrame();
    try {
        m_aviWriter.reset(); // completes the AVI file
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    m_qvcWriter.reset();
    m_shader.reset();
    m_picture = QImage();
    OutputDebugPrint("TQZVideoExporter Destroyed");
}

void TQZVideoExporter::Close() {
    RunOnOwner([this] { WriteDelayedSteps(true); });
    if (m_aviWriter) m_aviWriter->Close();
    if (m_qvcWriter) m_qvcWriter->Close();
}

bool TQZVideoExporter::RunOnOwner(const std::function<void()>& call) {
    if (m_dispatcher->IsOwnerThread()) {
        call();
        return true;
    }
    std::exception_ptr error;
    const bool ran = m_dispatcher->Send(m_window, kFrameMessage, [&] {
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    return ran;
}

int32_t TQZVideoExporter::AddFirstFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame) {
    return SendFrame(frame, keyFrame, true, true);
}

int32_t TQZVideoExporter::AddNextFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame,
                                       bool preview) {
    return SendFrame(frame, keyFrame, false, preview);
}

int32_t TQZVideoExporter::AddFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame,
                                   bool first) {
    return SendFrame(frame, keyFrame, first, false);
}

int32_t TQZVideoExporter::SendFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame,
                                    bool first, bool preview) {
    // Each message works on its own copy of the request, so a nested message (the first key frame of a
    // pass-through export) leaves the outer one's request alone.
    TRequest request;
    request.First = first;
    request.KeyFrame = keyFrame;
    request.Frame = frame;
    request.Preview = preview;
    int32_t result = efrFailed;
    try {
        RunOnOwner([&] { result = ProcessFrame(request); });
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        result = efrFailed;
    }
    return result;
}

bool TQZVideoExporter::WritesPictures() const {
    return (m_options.Kind == ekVideo && !m_passThrough) || m_options.Kind == ekFrames;
}

void TQZVideoExporter::AddTrailingPicture(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& label) {
    if (!frame || !label) return;
    try {
        RunOnOwner([&] {
            if (!m_initialized || !WritesPictures()) return;
            const int32_t scaleDown = std::max(m_options.ScaleDown, int32_t(1));
            if (m_options.Kind == ekVideo &&
                (!m_aviWriter || frame->GetWidth() / scaleDown != m_aviWriter->Width() ||
                 frame->GetHeight() / scaleDown != m_aviWriter->Height()))
                return;
            TRequest request;
            request.Frame = frame;
            request.Label = label;
            try {
                ProcessPicture(request);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        });
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

bool TQZVideoExporter::PostToOwner(std::function<void()> call) {
    return m_dispatcher->Post(m_window, kFrameMessage, std::move(call));
}

void TQZVideoExporter::FlushPendingFrames() {
    RunOnOwner([this] { DoFlushPendingFrames(); });
}

void TQZVideoExporter::AddTimeOnlyFrame(TUTCTime time) {
    RunOnOwner([this, time] {
        if (!m_initialized) return;
        // Frames still queued (the first one of an export arrives with the locate, before the first slot)
        // are older than the slot: they are its picture. A record of the time alone in front of them would
        // make the file start with no picture at all.
        if (!m_queue.Pending().empty()) {
            DoFlushPendingFrames();
            return;
        }
        // Behind the steps still waiting for their frames (B-frames), in order.
        if (!m_steps.empty()) {
            m_steps.push_back({-1, time});
            return;
        }
        WriteTimeOnlyRecord(time);
    });
}

void TQZVideoExporter::WriteTimeOnlyRecord(TUTCTime time) {
    if (m_passThrough)
        m_aviWriter->AddRecord(CreateTimeOnlyRecord(time), false);
    else if (m_options.Kind == ekVirtualCamera && m_qvcWriter)
        m_qvcWriter->WriteFrame(CreateTimeOnlyRecord(time));
}

void TQZVideoExporter::AddLookaheadFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame) {
    if (!frame) return;
    try {
        RunOnOwner([&] {
            if (!m_initialized || m_steps.empty() || !m_queue.Pending().empty()) return;
            m_queue.Add(frame, keyFrame);
            const auto queued = m_queue.Flush();
            m_queue.Clear();
            if (!queued) return;
            m_delayed.insert(m_delayed.end(), queued->Dependencies.begin(), queued->Dependencies.end());
            m_delayed.push_back(queued->Frame);
            WriteDelayedSteps(false);
        });
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

bool TQZVideoExporter::WaitsForLookahead() {
    bool waits = false;
    RunOnOwner([this, &waits] { waits = m_initialized && !m_steps.empty(); });
    return waits;
}

void TQZVideoExporter::AddEventInfo(const IQZEventPtr& event) {
    RunOnOwner([this, &event] {
        if (m_initialized && m_options.Kind == ekVirtualCamera && m_qvcWriter)
            m_qvcWriter->AddEventInfo(event);
    });
}

bool TQZVideoExporter::IsFileLimitReached() {
    bool reached = false;
    RunOnOwner([this, &reached] {
        reached = ExportFileLimitReached(m_initialized, m_options.SplitLimitMB,
                                         m_aviWriter ? m_aviWriter->TotalBytes() : 0, m_newFileRequired);
    });
    return reached;
}

TUTCTime TQZVideoExporter::SizeChangeTime() {
    TUTCTime time = 0;
    RunOnOwner([this, &time] { time = m_sizeChangeTime; });
    return time;
}

void TQZVideoExporter::EnableImmediateFileCreation() {
    if (m_options.Kind == ekVideo) m_immediateFileCreation = true;
}

AVICOMPRESSOPTIONS* TQZVideoExporter::GetCompressOptions() {
    return m_aviWriter ? m_aviWriter->CompressOptions() : nullptr;
}

std::unique_ptr<TQZVideoExporter> TQZVideoExporter::CreateNext(const std::string& fileName) {
    TQZExportVideoOptions options = m_options;
    options.SetFileName(fileName);
    const AVICOMPRESSOPTIONS* compression = GetCompressOptions();
    return std::make_unique<TQZVideoExporter>(
        m_camera, options, compression ? compression : m_compressOptions.get(), m_passThroughGiven);
}

TGUID TQZVideoExporter::GetCameraID() {
    return m_camera ? m_camera->GetCameraID() : TGUID{};
}

std::string TQZVideoExporter::GetCameraName() {
    return m_camera ? m_camera->GetName() : std::string();
}

// ---------------------------------------------------------------------------------------------------------
// The frame message

int32_t TQZVideoExporter::ProcessFrame(const TRequest& request) {
    if (!request.Frame) return efrFailed;
    const int32_t scaleDown = std::max(m_options.ScaleDown, int32_t(1));
    if (m_options.Kind == ekVideo || m_options.Kind == ekVirtualCamera) {
        if (!m_initialized) {
            bool made = false;
            try {
                // A key frame handed without its own key-frame reference stands for itself.
                made = InitializeAviWriter(request.KeyFrame ? request.KeyFrame : request.Frame);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                m_aviWriter.reset();
                m_qvcWriter.reset();
            }
            if (!made) return efrFailed;
            m_initialized = true;
        }
        const int32_t width = request.Frame->GetWidth() / scaleDown;
        const int32_t height = request.Frame->GetHeight() / scaleDown;
        if (width != m_aviWriter->Width() || height != m_aviWriter->Height() || m_newFileRequired) {
            if (!m_newFileRequired) m_sizeChangeTime = request.Frame->GetImageTime();
            m_newFileRequired = true;
            OutputDebugPrint("Resolution change during export. Start new file.");
            return efrTaken;
        }
        if (m_options.Kind == ekVirtualCamera || m_passThrough)
            return AddCompressedFrame(request.Frame, request.KeyFrame, request.First, request.Preview);
    }
    try {
        return ProcessPicture(request);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return efrNoPicture;
    }
}

int32_t TQZVideoExporter::ProcessPicture(const TRequest& request) {
    const IQZImagePtr image = Decode(request.Frame, std::max(m_options.ScaleDown, int32_t(1)));
    // The shader follows the picture's size even when no picture came.
    QImage previous = std::move(m_picture);
    m_picture = QImage();
    if (!image) {
        if (m_options.ApplyClientAdjustment && (request.First || m_options.Kind != ekVideo)) m_shader.reset();
        return efrNoPicture;
    }
    m_picture = MakePicture(image, request.First, std::move(previous));
    const IQZVideoFramePtr& label = request.Label ? request.Label : request.Frame;

    int32_t result = efrFailed;
    try {
        switch (m_options.Kind) {
        case ekSingleFrame:
            if (!m_picture.isNull()) {
                PaintLabels(m_picture, label);
                SavePicture(m_options.OutputName, request.Preview);
                ++m_frameCount;
                result = efrTaken;
            }
            break;
        case ekFrames:
            if (!m_picture.isNull()) {
                PaintLabels(m_picture, label);
                SavePicture(GetExportFrameFileName(m_options.OutputName, m_fileCounter,
                                                   m_options.IncludeTimeStamp, label->GetImageTime(),
                                                   m_options.FrameExtension),
                            request.Preview);
                ++m_fileCounter;
                ++m_frameCount;
                result = efrTaken;
            }
            break;
        case ekVideo:
            if (m_picture.isNull()) {
                result = efrNoPicture;
                break;
            }
            PaintLabels(m_picture, label);
            // A file made at once already exists: its first picture is an ordinary one.
            if (request.First && !m_aviWriter->Initialized())
                m_aviWriter->Initialize(&m_picture);
            else
                m_aviWriter->AddBitmap(m_picture, false);
            ++m_frameCount;
            result = efrTaken;
            break;
        case ekVirtualCamera:
            break;
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        result = efrFailed;
    }
    if (m_options.FrameLimit > 0 && m_frameCount >= m_options.FrameLimit) result = efrLimitReached;
    return result;
}

bool TQZVideoExporter::InitializeAviWriter(const IQZVideoFramePtr& frame) {
    if (!frame) return false;
    const int32_t scaleDown = std::max(m_options.ScaleDown, int32_t(1));
    const int32_t fullWidth = frame->GetWidth();
    const int32_t fullHeight = frame->GetHeight();
    // A frame whose size cannot be read gives no file of a made-up size.
    if (fullWidth <= 0 || fullHeight <= 0) return false;
    if (m_options.Kind == ekVirtualCamera) {
        m_options.FPS = 15;
        m_options.Width = fullWidth;
        m_options.Height = fullHeight;
        m_qvcWriter = std::make_unique<TQZQVC3FileWriter>(m_options.OutputName, fullWidth, fullHeight, 15);
        m_passThrough = false;
    }
    OutputDebugPrint(std::string(frame->IsKeyFrame() ? "KEY" : "NO KEY") + " [" +
                     LocalClockText(frame->GetImageTime()) + "]");
    m_aviWriter = std::make_unique<TQZAviWriter>(fullWidth / scaleDown, fullHeight / scaleDown, m_options.FPS,
                                                 true, m_options.OutputName, m_compressOptions.get());
    if (m_immediateFileCreation) m_aviWriter->Initialize();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Pass-through and virtual-camera frames

int32_t TQZVideoExporter::AddCompressedFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame,
                                             bool first, bool preview) {
    try {
        if (first) {
            if (m_passThrough && !m_aviWriter->Initialized()) m_aviWriter->Initialize();
            m_queue.ForgetLastKeyFrame();
            if (frame->IsKeyFrame()) {
                // In pass-through the key frame only starts the queue, as a following frame: the nested
                // message counts it and refreshes the preview.
                if (m_passThrough) return SendFrame(frame, nullptr, false, true);
            } else if (!keyFrame) {
                return efrNoPicture;
            }
            // Queued (a frame of a group not written yet with the frames it is decoded from) and written by
            // the step its time falls in: written now, ahead of its step, that step got a record of the time
            // alone and every frame after it landed a record late.
            m_queue.Add(frame, keyFrame);
        } else if (!m_queue.Add(frame, keyFrame)) {
            return efrTaken;
        }
        ++m_frameCount;
        if (preview && PreviewWanted()) RefreshPreview(frame);
        return efrTaken;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return efrFailed;
    }
}

void TQZVideoExporter::DoFlushPendingFrames() {
    if (m_queue.Pending().empty() || !m_initialized) return;
    if (!m_passThrough && m_options.Kind != ekVirtualCamera) return;
    const auto flushed = m_queue.Flush();
    m_queue.Clear();
    if (!flushed) return;
    // A chunk whose frames start with a key frame decodes alone: players that seek by the index need it
    // flagged, also when the key frame travels among the frames for decoding.
    const IQZVideoFramePtr& firstFrame =
        flushed->Dependencies.empty() ? flushed->Frame : flushed->Dependencies.front();
    if (m_reorderDepth < 0 && firstFrame) m_reorderDepth = LearnReorderDepth(firstFrame);
    if (m_reorderDepth <= 0 && m_steps.empty()) {
        WriteFrameRecord(flushed->Frame, &flushed->Dependencies, firstFrame && firstFrame->IsKeyFrame());
        m_delayedBase += int64_t(flushed->Dependencies.size()) + 1;
        return;
    }
    m_delayed.insert(m_delayed.end(), flushed->Dependencies.begin(), flushed->Dependencies.end());
    m_delayed.push_back(flushed->Frame);
    m_steps.push_back({m_delayedBase + int64_t(m_delayed.size()) - 1, flushed->Frame->GetImageTime()});
    WriteDelayedSteps(false);
}

int32_t TQZVideoExporter::LearnReorderDepth(const IQZVideoFramePtr& keyFrame) {
    // Only the MPEG decoders reorder pictures (H.264, MPEG-4 and MPEG-2 in the frames' own header).
    constexpr int32_t kVideoFormatMPEG4 = 0x8001, kVideoFormatH264 = 0x8002, kVideoFormatMPEG2 = 0x8006;
    const int32_t format = keyFrame->GetVideoFormat();
    if (format != kVideoFormatMPEG4 && format != kVideoFormatH264 && format != kVideoFormatMPEG2) return 0;
    int32_t depth = VideoFrameReorderDepth(keyFrame);
    if (depth > 0 || !keyFrame->IsKeyFrame()) return depth;
    // The stream declares its depth in its first packet: the key frame decoded once tells it (its picture,
    // in grey, is let go at once).
    constexpr int32_t kGrey = 1;
    try {
        keyFrame->GetImage(1, kGrey, true);
        depth = VideoFrameReorderDepth(keyFrame);
        keyFrame->ReleaseDecoded(1, kGrey);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    return depth;
}

void TQZVideoExporter::WriteDelayedSteps(bool atEnd) {
    if (!m_initialized || (!m_passThrough && m_options.Kind != ekVirtualCamera)) return;
    const int32_t depth = std::max(m_reorderDepth, int32_t(0));
    while (!m_steps.empty()) {
        const TDelayedStep step = m_steps.front();
        const int64_t lastQueued = m_delayedBase + int64_t(m_delayed.size()) - 1;
        int64_t target = step.Index + depth;
        if (step.Index >= 0 && target > lastQueued) {
            if (!atEnd) return;
            // The stream ends sooner (the recording, or the file at a split): as far as its frames reach.
            target = lastQueued;
        }
        m_steps.erase(m_steps.begin());
        if (step.Index < 0 || target < m_delayedBase) {
            // A step without a frame, or one whose frames are all written (at the stream's end the player's
            // decoder still holds its picture): the picture shown before stays.
            WriteTimeOnlyRecord(step.Time);
            continue;
        }
        const size_t count = size_t(target - m_delayedBase) + 1;
        std::vector<IQZVideoFramePtr> frames(m_delayed.begin(), m_delayed.begin() + ptrdiff_t(count));
        m_delayed.erase(m_delayed.begin(), m_delayed.begin() + ptrdiff_t(count));
        m_delayedBase = target + 1;
        for (const IQZVideoFramePtr& frame : frames)
            m_writtenTimes.push_back(frame->GetImageTime());
        // The picture a player shows after the last of them: the frame's depth before it.
        const int64_t shownBack = int64_t(m_writtenTimes.size()) - 1 - depth;
        const TUTCTime presented = target - step.Index == depth ? step.Time
                                   : shownBack >= 0             ? m_writtenTimes[size_t(shownBack)]
                                                                : 0;
        if (m_writtenTimes.size() > size_t(depth) + 1)
            m_writtenTimes.erase(m_writtenTimes.begin(), m_writtenTimes.end() - ptrdiff_t(size_t(depth) + 1));
        const IQZVideoFramePtr frame = frames.back();
        frames.pop_back();
        const IQZVideoFramePtr& firstFrame = frames.empty() ? frame : frames.front();
        WriteFrameRecord(frame, &frames, firstFrame->IsKeyFrame(),
                         presented != frame->GetImageTime() ? presented : 0);
    }
}

void TQZVideoExporter::WriteFrameRecord(const IQZVideoFramePtr& frame,
                                        const std::vector<IQZVideoFramePtr>* dependencies, bool keyFrame,
                                        TUTCTime presentedTime) {
    const bool firstRecord = (!m_aviWriter || m_aviWriter->FrameCount() == 0) && !m_configsWritten;
    if (!m_passThrough || !m_aviWriter || firstRecord) {
        IQZDataPtr record = BuildFrameRecord(frame, dependencies, m_lastWrittenTime);
        // The time of the picture the record's frames let out of a player's decoder, when it is not the
        // frame's own (B-frames: the frame its reorder depth before it).
        if (presentedTime != 0) record->SetUTCTime("PresentedTime", presentedTime);
        WriteRecord(record, keyFrame);
    } else {
        if (!m_detectorSourceRead) {
            m_detectorSource = GetExportDetectorSource(m_camera);
            m_detectorSourceRead = true;
        }
        const std::string cameraName = GetCameraName();
        m_aviWriter->AddRecord(
            [&](std::vector<uint8_t>& out) {
                AppendLaterExportFrameRecord(out, frame, m_siteName, cameraName, dependencies,
                                             m_detectorSource, m_lastWrittenTime, presentedTime);
            },
            keyFrame);
    }
    // The next frame is predicted from this one (a write that failed raised before).
    m_lastWrittenTime = frame->GetImageTime();
}

void TQZVideoExporter::WriteRecord(const IQZDataPtr& record, bool keyFrame) {
    if (m_passThrough)
        m_aviWriter->AddRecord(record, keyFrame);
    else if (m_qvcWriter)
        m_qvcWriter->WriteFrame(record);
}

IQZDataPtr TQZVideoExporter::BuildFrameRecord(const IQZVideoFramePtr& frame,
                                              const std::vector<IQZVideoFramePtr>* dependencies,
                                              TUTCTime decodedBefore) {
    IQZDataPtr record = BuildExportFrameRecord(frame, m_siteName, GetCameraName(), nullptr, decodedBefore);
    if (dependencies) {
        record->SetUTCTime("ReferenceFrameTime",
                           ExportRecordReferenceTime(frame, dependencies, decodedBefore));
        // The dependencies first: the first record built of a file carries the full detector information.
        IQZDataPtr list = CreateQZData();
        TUTCTime before = decodedBefore;
        for (const IQZVideoFramePtr& dependency : *dependencies) {
            list->AddQZData(BuildFrameRecord(dependency, nullptr, before));
            before = dependency->GetImageTime();
        }
        record->SetQZData("FramesForDecode", list);
    }
    if (!m_detectorSourceRead) {
        m_detectorSource = GetExportDetectorSource(m_camera);
        m_detectorSourceRead = true;
    }
    const bool firstRecord = (!m_aviWriter || m_aviWriter->FrameCount() == 0) && !m_configsWritten;
    AddExportDetectorInfo(record, frame, m_detectorSource, firstRecord);
    if (firstRecord) m_configsWritten = true;
    return record;
}
