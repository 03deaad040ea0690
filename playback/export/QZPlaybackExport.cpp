#include "playback/export/QZPlaybackExport.h"

#include <QCoreApplication>
#include <utility>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>

#include "comm/QZConnectionManager.h"
#include "foundation/QZData.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZServerWait.h"
#include "foundation/QZShellUtils.h"
#include "foundation/QZTickCount.h"
#include "playback/engine/QZDispatcher.h"
#include "playback/engine/QZPlaybackSessions.h"
#include "playback/engine/QZPresentedFrame.h"
#include "shell/window/MainFrm.h"
#include "shell/display/QZDisplayManager.h"
#include "shell/display/QZPaneServices.h"
#include "sitecomponents/QZClientCameraMgr.h"
#include "uikit/QZDialogs.h"
#include "uikit/QZWorkingForm.h"

namespace {

constexpr int32_t kPreloadMs = 60000;
constexpr TUTCTime kMaxSteppedGapMs = 5000;
// The recording read past a picture export's range for the pictures its last frames hold back.
constexpr int32_t kTrailingPreloadMs = 2000;
// How far ahead of the window on its way a picture export waits for it: the frames a B-frame stream's
// picture needs after its own lie within this even at a frame every few seconds.
constexpr TUTCTime kLookaheadMs = 10000;
// The bullet of the refused-channel list.
const char* const kBullet = "\u2022";

std::string BaseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string ElapsedText(std::chrono::steady_clock::duration elapsed) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000 % 24),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

bool Usable(const TQZExportVideoOptions& options) {
    return options.Kind == ekVideo || options.Kind == ekVirtualCamera;
}

} // namespace

// ---- the frame hand-over ----

void TQZPlaybackExport::AddFrame(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame,
                                 TUTCTime endTime) {
    if (!frame || !Exporter) return;
    const TUTCTime f = frame->GetImageTime();
    if (Trailing && !Exporter->WritesPictures()) {
        // A pass-through or virtual-camera file carries them as they are: a player's decoder goes on across
        // a key frame, and lets the range's last pictures out with them.
        if (!Failed && LastFrame && f > (TrailingLast ? TrailingLast : LastFrame)->GetImageTime()) {
            Exporter->AddLookaheadFrame(frame, keyFrame);
            TrailingLast = frame;
            ++TrailingCount;
        }
        return;
    }
    if (Trailing) {
        // A key frame ends them: its group's decoder may start afresh and show its own picture; the
        // pictures still held then come from a drain, which at a group's end holds the range's alone.
        if (frame->IsKeyFrame()) TrailingKeyFrame = true;
        if (!Failed && LastFrame && !TrailingKeyFrame &&
            f > (TrailingLast ? TrailingLast : LastFrame)->GetImageTime()) {
            Exporter->AddTrailingPicture(frame, LastFrame);
            TrailingLast = frame;
            ++TrailingCount;
        }
        return;
    }
    if (f > endTime || (LastFrameTime != 0 && f < LastFrameTime)) return;
    if (DeferredFirst) {
        const IQZVideoFramePtr first = std::exchange(DeferredFirst, nullptr);
        const IQZVideoFramePtr firstKey = std::exchange(DeferredFirstKey, nullptr);
        if (f == first->GetImageTime()) {
            TakeFirst(frame, keyFrame);
            return;
        }
        // The frame after it tells what follows the first frame in its stream: its own picture is that of
        // the frame its reorder depth after it.
        IQZVideoFramePtr presented = CreatePresentedFrameBefore(frame);
        if (presented && presented->GetImageTime() != first->GetImageTime()) presented = nullptr;
        TakeFirst(presented ? presented : first, firstKey);
        if (FirstFramePending || Failed) return;
    } else if (FirstFramePending) {
        if (Exporter->WritesPictures() && frame == PresentedFrameSource(frame)) {
            DeferredFirst = frame;
            DeferredFirstKey = keyFrame;
            LastFrameTime = f;
            return;
        }
        TakeFirst(frame, keyFrame);
        return;
    }
    Preview = StepCount % 10 == 0;
    if (Failed) return;
    // Its own picture needs as many frames after it as the stream's reorder depth; with fewer (none) it would
    // show a picture before its own.
    if (HoldUnpresented && Exporter->WritesPictures() &&
        PresentedFrameAhead(frame) < VideoFrameReorderDepth(PresentedFrameSource(frame))) {
        Held.emplace_back(frame, keyFrame);
        LastFrameTime = f;
        LastFrame = frame;
        return;
    }
    // A frame of another group of pictures (another server's copy of the recording, or its part after the
    // lost one's): the held pictures come out of their own group's decoder first. The same group going on
    // decodes them itself.
    if (!Held.empty()) ReleaseHeld(keyFrame != Held.back().second || frame->IsKeyFrame());
    Exporter->AddNextFrame(frame, keyFrame, Preview);
    LastFrameTime = f;
    LastFrame = frame;
}

void TQZPlaybackExport::ReleaseHeld(bool drain) {
    const std::vector<std::pair<IQZVideoFramePtr, IQZVideoFramePtr>> held = std::exchange(Held, {});
    if (held.empty() || Failed) return;
    if (!drain) {
        for (const auto& [frame, key] : held)
            Exporter->AddNextFrame(frame, key, false);
        return;
    }
    // The drain ends on the last frame's own picture, after those of the frames before it in display order:
    // the last ones are the held frames'.
    const IQZVideoFramePtr& last = held.back().first;
    const std::vector<IQZVideoFramePtr> pictures = CreateStreamEndFrames(PresentedFrameStreamEnd(last));
    const size_t count = std::min(held.size(), pictures.size());
    for (size_t i = pictures.size() - count; i < pictures.size(); ++i)
        Exporter->AddTrailingPicture(pictures[i], last);
}

void TQZPlaybackExport::TakeFirst(const IQZVideoFramePtr& frame, const IQZVideoFramePtr& keyFrame) {
    const int32_t answer = Exporter->AddFirstFrame(frame, keyFrame);
    if (answer == efrTaken) {
        FirstFramePending = false;
        Failed = false;
        LastFrameTime = frame->GetImageTime();
        LastFrame = frame;
    } else if (answer == efrFailed) {
        FirstFramePending = false;
        Failed = true;
    }
}

void TQZPlaybackExport::TakeDeferredFirst() {
    if (!DeferredFirst || !Exporter) return;
    const IQZVideoFramePtr first = std::exchange(DeferredFirst, nullptr);
    TakeFirst(first, std::exchange(DeferredFirstKey, nullptr));
}

// ---- free helpers ----

namespace {
std::mutex g_hookLock;
std::function<void(TQZPlaybackExportHost&)> g_hostHook;
} // namespace

TQZScopedPlaybackExportHostHook::TQZScopedPlaybackExportHostHook(
    std::function<void(TQZPlaybackExportHost& host)> hook) {
    std::lock_guard guard(g_hookLock);
    m_previous = std::exchange(g_hostHook, std::move(hook));
}

TQZScopedPlaybackExportHostHook::~TQZScopedPlaybackExportHostHook() {
    std::lock_guard guard(g_hookLock);
    g_hostHook = std::move(m_previous);
}

bool HasPlaybackExportRight(IQZConnectionManager* connections, const TGUID& siteID) {
    IQZSiteConnectionPtr site = connections ? connections->GetSiteConnection(siteID) : nullptr;
    if (!site) return false;
    if (IQZPaneServicesPtr services = PaneServices())
        return services->HasRight(siteID, kQZRightExportPlayback);
    return site->HasRight(kQZRightExportPlayback);
}

std::string ExportRefusedLine(const std::string& channelName) {
    return std::string("  ") + kBullet + " " + channelName + "\n\r";
}

bool ShowExportRefused(const std::vector<std::string>& channelNames) {
    if (channelNames.empty()) return false;
    std::string text = std::string(kQZExportNoRightText) + "\n\r" + "\n\r";
    for (const std::string& name : channelNames)
        text += ExportRefusedLine(name);
    TQZMessageBoxRequest request;
    request.Type = mtError;
    request.Text = text;
    MessageDlg(request);
    return true;
}

void WriteExportDescriptor(const std::string& fileName, TUTCTime start, TUTCTime end,
                           const std::vector<std::string>& files) {
    IQZDataPtr tree = CreateQZData();
    IQZDataPtr interval = tree->SetNewQZData("Interval");
    interval->SetUTCTime("End", end);
    interval->SetUTCTime("Start", start);
    IQZDataPtr list = tree->SetNewQZData("Files");
    for (const std::string& file : files) {
        IQZDataPtr item;
        list->AddNewQZData(item);
        item->SetString("FileName", BaseName(file));
    }
    // Written beside the target and renamed over it, so a failed write leaves no half descriptor.
    const std::string temporary = fileName + ".tmp";
    tree->SaveToFile(temporary);
    std::error_code error;
    std::filesystem::rename(temporary, fileName, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw EQZPlaybackExport("Cannot write " + fileName);
    }
}

// ---- the export run ----

TQZPlaybackVideoExport::TQZPlaybackVideoExport(TQZClientPlaybackManagerBase& engine,
                                               TQZPlaybackExportHost host)
    : m_engine(engine), m_host(std::move(host)) {
    {
        std::lock_guard guard(g_hookLock);
        if (g_hostHook) g_hostHook(m_host);
    }
    if (!m_host.FindCamera)
        m_host.FindCamera = [](const TGUID& id) -> TQZBaseClientCameraPtr {
            const TQZClientCameraMgrPtr registry = ClientCameraMgr();
            return registry ? registry->GetCamera(id) : nullptr;
        };
    if (!m_host.FindDetector)
        m_host.FindDetector = [](const TGUID& id) -> TQZCameraDetectorPtr {
            const TQZClientCameraMgrPtr registry = ClientCameraMgr();
            return registry ? registry->GetDetector(id) : nullptr;
        };
    if (!m_host.HasRight)
        m_host.HasRight = [this](const TGUID& siteID, const std::string&) {
            return HasPlaybackExportRight(m_engine.GetPlaybackConnectionManager(), siteID);
        };
    if (!m_host.ExecuteDialog)
        m_host.ExecuteDialog = [](const std::vector<TGUID>& ids, TQZVideoExporterArray& exporters,
                                  TUTCTime start, TUTCTime end, TQZExportVideoForm::TIntervalChange onRange,
                                  std::string& name) {
            return ExecuteExportVideoDialog(1, ids, exporters, start, end, std::move(onRange), name);
        };
    if (!m_host.EnableMainWindow)
        m_host.EnableMainWindow = [](bool enabled) {
            if (MainForm) MainForm->setEnabled(enabled);
        };
    if (!m_host.OpenFile)
        m_host.OpenFile = [](const std::string& fileName) {
            ExecuteApp(fileName, "open", "", "", SW_SHOWNORMAL);
        };
}

TQZPlaybackVideoExport::~TQZPlaybackVideoExport() = default;

TQZBaseClientCameraPtr TQZPlaybackVideoExport::Camera(const TGUID& id) const {
    try {
        return m_host.FindCamera(id);
    } catch (const std::exception& e) {
        DebugPrintException(e);
        return nullptr;
    }
}

void TQZPlaybackVideoExport::Cancel() {
    if (m_state) m_state->Cancelled = true;
}

void TQZPlaybackVideoExport::PumpMessages() {
    if (auto dispatcher = m_engine.GetDispatcher(); dispatcher && dispatcher->IsOwnerThread())
        dispatcher->DispatchAll();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TQZPlaybackVideoExport::AddEventSources(bool add) {
    for (const TGUID& id : m_subDevices) {
        if (Camera(id)) continue;
        TQZCameraDetectorPtr detector;
        try {
            detector = m_host.FindDetector(id);
        } catch (const std::exception& e) {
            DebugPrintException(e);
        }
        if (!detector) continue;
        if (add) {
            m_eventSourcesAdded = true;
            m_engine.AddEventSubDevice(detector->SiteID, id, detector->DisplayName, nullptr);
        } else {
            m_engine.RemoveEventSubDevice(detector->SiteID, id);
        }
    }
}

void TQZPlaybackVideoExport::SetMotionInfo(bool on) {
    for (const TGUID& id : m_subDevices) {
        const TQZBaseClientCameraPtr camera = Camera(id);
        if (!camera) continue;
        try {
            const TGUID siteID = camera->GetSiteID();
            for (int32_t i = 0; i < camera->GetDetectorCount(); ++i)
                if (const TQZCameraDetectorPtr detector = camera->GetDetector(i))
                    m_engine.SetMotionInfo(id, siteID, detector->DetectorID, on, false);
        } catch (const std::exception& e) {
            DumpException(&e);
        }
    }
}

void TQZPlaybackVideoExport::Run(const std::vector<TGUID>& subDevices, TUTCTime start, TUTCTime end) {
    m_subDevices = subDevices;
    m_eventSourcesAdded = false;
    m_files.clear();
    m_jumps = 0;
    m_timeOnly = 0;
    m_missing.clear();

    // The export is reachable without the timeline's check: every camera's own site must be connected and
    // grant the export right.
    std::vector<std::string> refused;
    for (const TGUID& id : subDevices)
        if (const TQZBaseClientCameraPtr camera = Camera(id))
            if (!m_host.HasRight(camera->GetSiteID(), kQZRightExportPlayback))
                refused.push_back(camera->GetName());
    if (ShowExportRefused(refused)) return;

    TQZVideoExporterArray exporters;
    std::string descriptorName;
    auto onRange = [this](TUTCTime begin, TUTCTime finish) {
        if (m_host.SetRange) m_host.SetRange(begin, finish);
    };
    if (m_host.ExecuteDialog(subDevices, exporters, start, end, onRange, descriptorName) != 1) return;
    std::erase(exporters, nullptr);
    m_exporters = std::move(exporters);

    std::vector<std::string> names;
    for (const TQZVideoExporterPtr& exporter : m_exporters)
        names.push_back(exporter->GetCameraName());
    if (m_host.LogStarted) m_host.LogStarted(names, start);

    bool firstCancelled = false;
    bool firstReachedEnd = false;
    std::string fileToView;
    TQZExportKind firstKind = ekVideo;
    size_t ran = 0;
    bool anyFrame = false;
    bool anyCancelled = false;
    // A wait of the export's for a server that the operator cancelled (its sessions' opening, under the
    // "Connecting..." window) cancels the camera's export as the progress page's Cancel does.
    const int64_t cancelsBefore = ServerWaitCancelCount();
    const auto waitCancelled = [&] {
        if (m_state && ServerWaitCancelCount() != cancelsBefore) m_state->Cancelled = true;
    };
    std::exception_ptr failure;
    m_files.assign(m_exporters.size(), std::string());
    for (size_t i = 0; i < m_exporters.size() && !failure; ++i) {
        m_current = i;
        m_reachedEnd = false;
        m_split = false;
        m_watchedServers.clear();
        m_frameTimes.clear();
        m_anyServerLost = false;
        m_loopTime = 0;
        auto runStart = std::chrono::steady_clock::now();
        const TQZVideoExporterPtr& exporter = m_exporters[i];
        const TQZBaseClientCameraPtr camera = exporter->Camera();
        try {
            m_exportStart = exporter->Options().StartTime;
            exporter->Options().InitSplitFileNames(exporter->Options().OutputName);
            m_state = std::make_unique<TQZPlaybackExport>();
            m_state->Exporter = exporter;
            ++ran;
            StartExportProgressDialog(
                [this] {
                    TQZMessageBoxRequest request;
                    request.Type = mtConfirmation;
                    request.Text = kQZExportCancelQuestion;
                    request.Buttons = mbYesNo;
                    request.DefaultButton = mbNo;
                    if (MessageDlg(request) == mrYes) Cancel();
                },
                [this](bool follow) {
                    if (m_host.SetFollow) m_host.SetFollow(follow);
                });
            m_progress = 0;
            SetExportProgressDialogStatus(nullptr, "", true, 0);
            StartWorking("Connecting...", "Connecting...", false);
            try {
                if (camera && Camera(camera->GetCameraID())) {
                    const TGUID cameraID = camera->GetCameraID();
                    m_engine.AddCamera(
                        camera->GetSiteID(), cameraID,
                        [this](const TGUID&, const TGUID&, const TQZPlaybackEvent& event) {
                            // Adding the camera delivers the frame at the manager's old
                            // time; frames count once the file's run has located its start.
                            if (!m_state || !m_frameRun || event.VideoFrame.NoData || !event.VideoFrame.Frame)
                                return;
                            m_frameTimes.push_back(event.VideoFrame.Frame->GetImageTime());
                            if (m_locatedKeyTime == 0) {
                                const IQZVideoFramePtr& frame = event.VideoFrame.Frame;
                                const IQZVideoFramePtr& key =
                                    frame->IsKeyFrame() ? frame : event.VideoFrame.KeyFrame;
                                if (key) m_locatedKeyTime = key->GetImageTime();
                            }
                            // A picture export writes each frame's own picture (B-frames), which the
                            // presented frame gives; the frames after the range only let held pictures out.
                            const bool presented = event.VideoFrame.Presented && !m_state->Trailing &&
                                                   m_state->Exporter->WritesPictures();
                            m_state->AddFrame(presented ? event.VideoFrame.Presented : event.VideoFrame.Frame,
                                              event.VideoFrame.KeyFrame,
                                              m_state->Exporter->Options().EndTime);
                        },
                        false);
                    AddEventSources(true);
                    WatchServers(camera->GetSiteID());
                }
            } catch (...) {
                EndWorking();
                throw;
            }
            EndWorking();
            waitCancelled();
            SetExportProgressDialogFocus();
            runStart = std::chrono::steady_clock::now();
            m_frameRun = false;
            while (RunFile()) {
                m_frameRun = false;
                NewFile(m_engine.GetTime());
                runStart = std::chrono::steady_clock::now();
            }
            // A file that cannot be completed fails the export.
            m_state->Exporter->Close();
        } catch (...) {
            failure = std::current_exception();
        }
        m_frameRun = false;
        // The cleanup runs also after a failure.
        try {
            waitCancelled();
            NoteMissingVideo(exporter->GetCameraName());
            if (m_state && m_state->Cancelled && m_host.LogCancelled)
                m_host.LogCancelled({m_state->Exporter->GetCameraName()}, start);
            DebugPrint("---------- Finish Export [" +
                       ElapsedText(std::chrono::steady_clock::now() - runStart) + "]----------");
            SetExportProgressDialogStatus(nullptr, "", true, 100);
            if (m_host.StopDelayMs > 0) {
                IEventPtr signalled;
                m_engine.GetDispatcher()->Wait({}, m_host.StopDelayMs, signalled);
            }
            for (auto& [siteID, site] : m_engine.Sites())
                site->StopPlay(m_engine.GetTime());
            m_engine.SetState(psStopped);
            m_engine.ClearFrameInterval();
            const TQZVideoExporterPtr& current = m_exporters[i];
            if (current->PassThrough() || current->Options().Kind == ekVirtualCamera) SetMotionInfo(false);
            if (camera) {
                AddEventSources(false);
                m_engine.RemoveCamera(camera->GetSiteID(), camera->GetCameraID(), false);
            }
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        StopExportProgressDialog();
        m_host.EnableMainWindow(true);
        if (m_state && (!m_state->FirstFramePending || m_split)) anyFrame = true;
        if (m_state && m_state->Cancelled) anyCancelled = true;
        if (i == 0) {
            firstCancelled = m_state && m_state->Cancelled;
            firstReachedEnd = m_reachedEnd;
            fileToView = m_exporters[i]->Options().GetFileName();
            firstKind = m_exporters[i]->Options().Kind;
        }
        m_files[i] = m_exporters[i]->Options().OutputName;
        m_state.reset();
    }

    if (!failure && m_exporters.size() > 1) {
        try {
            WriteExportDescriptor(descriptorName, start, end, m_files);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const size_t made = m_exporters.size();
    // The files are completed before anybody looks at them.
    m_exporters.clear();

    // The servers pair every started export with this event; a failed export sends it too, and the
    // failure goes to the debug log.
    if (m_host.LogExported) m_host.LogExported(names, start, end, m_missing);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            DebugPrintException("Video export failed: ", e);
        } catch (...) {
            DebugPrint("Video export failed");
        }
        std::rethrow_exception(failure);
    }
    if (!m_missing.empty()) {
        // Cut off by a lost server: never a success. The part received is kept, and offered like a
        // cancelled export's part when one file of video was written.
        const bool offer = anyFrame && firstKind != ekVirtualCamera && made == 1;
        TQZMessageBoxRequest request;
        request.Type = offer ? mtConfirmation : mtWarning;
        request.Text = ExportIncompleteText(m_missing, offer);
        if (offer) {
            request.Buttons = mbYesNo;
            request.DefaultButton = mbYes;
        }
        if (MessageDlg(request) == mrYes && offer && !fileToView.empty()) m_host.OpenFile(fileToView);
        return;
    }
    if (ran > 0 && !anyFrame) {
        // No frame in the range: no file was written, and none is offered. An export the operator cancelled
        // before its first frame came says nothing of the range either: it has no part to offer.
        if (anyCancelled) return;
        TQZMessageBoxRequest request;
        request.Type = mtInformation;
        request.Text = kQZExportNothingText;
        MessageDlg(request);
        return;
    }
    if (ran > 0 && firstKind != ekVirtualCamera && made == 1 && firstReachedEnd) {
        TQZMessageBoxRequest request;
        request.Type = mtConfirmation;
        request.Text = firstCancelled ? kQZExportViewPartQuestion : kQZExportViewQuestion;
        request.Buttons = mbYesNo;
        request.DefaultButton = mbYes;
        if (MessageDlg(request) == mrYes && !fileToView.empty()) m_host.OpenFile(fileToView);
    }
}

void TQZPlaybackVideoExport::WatchServers(const TGUID& siteID) {
    m_watchedSite = siteID;
    m_watchedServers.clear();
    for (const auto& [id, site] : m_engine.Sites())
        if (id == siteID)
            for (const auto& [serverID, server] : site->Servers)
                if (server->Session) m_watchedServers.push_back({serverID, server->Reached, false});
}

bool TQZPlaybackVideoExport::CheckServers() {
    TQZPlaybackSiteItem* site = nullptr;
    for (const auto& [id, item] : m_engine.Sites())
        if (id == m_watchedSite) site = item.get();
    bool allLost = !m_watchedServers.empty();
    for (TWatchedServer& watched : m_watchedServers) {
        // A server item without its session still tells how far the datagrams it took had come; one that is
        // gone (its site item removed) keeps what it told when last seen.
        if (const TQZPlaybackServerItem* server = site ? site->FindServer(watched.ID) : nullptr) {
            watched.Reached = server->Reached;
            if (!server->Session) watched.Lost = true;
        } else {
            watched.Lost = true;
        }
        if (!watched.Lost) allLost = false;
        if (watched.Lost) m_anyServerLost = true;
    }
    return allLost;
}

void TQZPlaybackVideoExport::NoteMissingVideo(const std::string& cameraName) {
    if (m_watchedServers.empty() || !m_state) return;
    CheckServers();
    const TQZExportVideoOptions& options = m_state->Exporter->Options();
    // Only a cancel ends what the export owes before the range's end: a run that stopped for the lost
    // servers (or failed) still misses the rest.
    const TUTCTime stop = m_state->Cancelled ? std::min(m_loopTime, options.EndTime) : options.EndTime;
    std::vector<TUTCTime> frames = m_frameTimes;
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    std::vector<std::pair<TUTCTime, TUTCTime>> spans;
    for (const TWatchedServer& watched : m_watchedServers) {
        // MaxTime: the server had said it holds nothing more.
        if (!watched.Lost || watched.Reached == MaxTime) continue;
        const TUTCTime from = std::max(watched.Reached, m_exportStart);
        if (from >= stop) continue;
        const auto next = std::upper_bound(frames.begin(), frames.end(), from);
        TUTCTime to = stop;
        if (next != frames.end() && *next < stop) {
            // The frames' own spacing where the server was lost: before it, else after it.
            TUTCTime spacing = 0;
            if (next - frames.begin() >= 2)
                spacing = *(next - 1) - *(next - 2);
            else if (frames.end() - next >= 2)
                spacing = *(next + 1) - *next;
            const TUTCTime before = next != frames.begin() ? *(next - 1) : from;
            if (spacing > 0 && *next - before <= spacing + spacing / 2) continue;
            to = *next;
        }
        spans.emplace_back(from, to);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0 && spans[i].first <= m_missing.back().End && m_missing.back().CameraName == cameraName) {
            m_missing.back().End = std::max(m_missing.back().End, spans[i].second);
            continue;
        }
        m_missing.push_back({cameraName, spans[i].first, spans[i].second});
    }
}

bool TQZPlaybackVideoExport::RunFile() {
    const TQZVideoExporterPtr exporter = m_state->Exporter;
    TQZExportVideoOptions& options = exporter->Options();
    if (exporter->PassThrough() || options.Kind == ekVirtualCamera) SetMotionInfo(true);
    m_frameRun = true;
    m_progressShown = false;
    m_progressPending = false;
    m_locatedKeyTime = 0;
    m_engine.Locate(true, true, options.StartTime);
    if (m_eventSourcesAdded && m_host.ReloadEventList) m_host.ReloadEventList(options.StartTime);
    m_engine.ResetAllCaches();
    if (m_state->Failed) throw EQZPlaybackExport(kQZExportFailedText);
    m_engine.SetPreloadStart(m_engine.GetTime());
    m_host.EnableMainWindow(false);
    m_engine.SetFrameInterval(options.FrameIntervalSec);
    m_engine.SetState(psForward);
    // The caches were emptied after the locate: played from the start time, the frames of the group the
    // start lies in would arrive without their key frame and the frames before them, and could be neither
    // decoded nor written with what they are predicted from. The group is played from its key frame; the
    // frames before the one already taken are not exported again.
    const TUTCTime playFrom = m_locatedKeyTime != 0 && m_locatedKeyTime <= m_engine.GetTime()
                                  ? m_locatedKeyTime - 1
                                  : m_engine.GetTime();
    for (auto& [siteID, site] : m_engine.Sites())
        site->PlayForward(playFrom);
    return RealTimeLoop();
}

void TQZPlaybackVideoExport::StartPreload() {
    const TUTCTime endTime = m_state->Exporter->Options().EndTime;
    const TUTCTime position = m_engine.GetPreloadPosition();
    int64_t length = kPreloadMs;
    // A picture export reads a little past its range: the range's last frames show their own pictures only
    // with the frames after them in the cache (B-frames).
    const TUTCTime readTo = endTime + (m_state->Exporter->WritesPictures() ? kTrailingPreloadMs : 0);
    if (position + length > readTo) length = std::max<int64_t>(readTo - position, 0);
    m_preloadStart = position;
    m_engine.SetPreloadSpan(int32_t(length));
    DebugPrintFmt("Preload = %f min", {double(length) / 60000.0});
}

void TQZPlaybackVideoExport::WaitForPreload() {
    SetExportProgressDialogStatus(nullptr, " (Wait for server)", false, m_progress);
    std::vector<IEventPtr> handles = m_engine.GetServerEventHandles();
    std::erase(handles, nullptr);
    if (!handles.empty()) {
        DebugPrint("---------- Waiting for previous preload ---------- ");
        const TQZDispatcherPtr dispatcher = m_engine.GetDispatcher();
        while (!(m_state && m_state->Cancelled)) {
            std::erase_if(handles, [](const IEventPtr& event) { return event->WaitFor(0) == wrSignaled; });
            if (handles.empty()) break;
            IEventPtr signalled;
            dispatcher->Wait(handles, 20, signalled);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        DebugPrint("---------- Stop waiting ---------- ");
    }
    for (auto& [siteID, site] : m_engine.Sites())
        site->LocateItems(true, m_engine.GetTime());
    SetExportProgressDialogStatus(nullptr, "", false, m_progress);
}

void TQZPlaybackVideoExport::DeliverAt(TUTCTime time) {
    const bool force = m_state->Exporter->Options().TimeSynchronization;
    for (auto& [siteID, site] : m_engine.Sites()) {
        site->LocateItems(true, time);
        site->DeliverFrames(0, true, time, force);
    }
}

bool TQZPlaybackVideoExport::RealTimeLoop() {
    const TQZExportVideoOptions& options = m_state->Exporter->Options();
    const TUTCTime endTime = options.EndTime;
    const int32_t fps = options.FPS > 0 ? options.FPS : 1;
    const TUTCTime step = std::max<TUTCTime>(TUTCTime(std::nearbyint(1000.0 / fps)), 1);
    StartPreload();
    WaitForPreload();
    m_nextWindowWaited = false;
    TUTCTime t = m_engine.GetTime();
    while (t < endTime) {
        m_loopTime = t;
        if (t > m_preloadStart && endTime > m_engine.GetPreloadPosition()) {
            WaitForPreload();
            StartPreload();
            if (endTime <= m_engine.GetPreloadPosition()) WaitForPreload();
            m_nextWindowWaited = false;
        } else if (!m_nextWindowWaited && m_state->Exporter->WritesPictures() &&
                   t + kLookaheadMs > m_preloadStart && m_preloadStart < endTime) {
            // The frames at a window's end show their own pictures only with the next window's first frames
            // in the cache (B-frames): without them the decoder's last picture would be written again for
            // each of them, and theirs never.
            WaitForPreload();
            m_nextWindowWaited = true;
        }
        if (m_state->Failed) throw EQZPlaybackExport(kQZExportFailedText);
        PumpMessages();
        if (m_state->Cancelled) break;
        // With every server lost, what they sent is written to its last frame; nothing comes after it, and
        // the rest of the range is missing rather than stepped through with the last picture.
        const bool allLost = CheckServers();
        if (m_anyServerLost) m_state->HoldUnpresented = true;
        if (allLost) {
            bool endOfData = false;
            if (!TimeValid(m_engine.GetNextFrameTime(endOfData))) break;
        }

        const TUTCTime t0 = t;
        TUTCTime next = std::numeric_limits<TUTCTime>::min();
        bool shown = false;
        bool jumped = false;
        auto afterStep = [&] {
            t = jumped ? next : t0;
            m_engine.StoreTime(t);
            TQZVideoExporter& exporter = *m_state->Exporter;
            if (m_eventSourcesAdded && m_host.KeptEvents) {
                if (m_host.ScrollEventList) m_host.ScrollEventList(t);
                for (const IQZEventPtr& event : m_host.KeptEvents())
                    if (event && event->GetEventTime() >= t && event->GetEventTime() < t + step)
                        exporter.AddEventInfo(event);
            }
            if (Usable(exporter.Options())) {
                if (shown)
                    exporter.FlushPendingFrames();
                else if (exporter.Options().FrameIntervalSec == 0) {
                    exporter.AddTimeOnlyFrame(t);
                    ++m_timeOnly;
                }
            }
        };
        try {
            while (t0 + step > next) {
                const TUTCTime prev = next;
                bool endOfData = false;
                next = m_engine.GetNextFrameTime(endOfData);
                if (next == prev) break;
                if (TimeValid(next) && next < t0 + step) {
                    shown = true;
                    DeliverAt(next);
                } else if (TimeValid(next) && next > t + kMaxSteppedGapMs) {
                    jumped = true;
                    shown = true;
                    ++m_jumps;
                    DeliverAt(next);
                }
            }
        } catch (...) {
            afterStep();
            throw;
        }
        afterStep();
        if (m_state->Exporter->IsFileLimitReached()) {
            ShowPendingProgress();
            WaitForPreload();
            return true;
        }
        Progress(t);
        t += step;
    }
    m_state->TakeDeferredFirst();
    m_loopTime = t;
    if (!m_state->Held.empty())
        m_state->ReleaseHeld(true);
    else if (!m_state->Cancelled)
        WriteHeldPictures();
    ShowPendingProgress();
    m_reachedEnd = true;
    return false;
}

void TQZPlaybackVideoExport::WriteHeldPictures() {
    TQZPlaybackExport& state = *m_state;
    if (state.Failed || !state.LastFrame) return;
    if (!state.Exporter->WritesPictures()) {
        WriteLookaheadFrames();
        return;
    }
    const int32_t depth = VideoFrameReorderDepth(state.LastFrame);
    if (depth <= 0) return;
    if (state.LastFrame != PresentedFrameSource(state.LastFrame)) {
        // The range's frames showed their own pictures, as far as the frames after them reached: where the
        // stream ends (or its decoder starts afresh) sooner, the pictures it still holds at its last frame
        // fed are drained, and those of the range written after the last frame.
        const int32_t missing = depth - PresentedFrameAhead(state.LastFrame);
        if (missing <= 0 || state.Cancelled) return;
        const std::vector<IQZVideoFramePtr> held =
            CreateStreamEndFrames(PresentedFrameStreamEnd(state.LastFrame));
        for (int32_t i = 0; i < missing && i < int32_t(held.size()); ++i)
            state.Exporter->AddTrailingPicture(held[size_t(i)], state.LastFrame);
        return;
    }
    // The frames after the range: as many as the reorder depth, from a short preload past the range.
    BeginTrailing();
    state.TrailingKeyFrame = false;
    DeliverTrailing([&] { return state.TrailingCount < depth; });
    // The stream ends before the pictures are out: the rest comes from draining its decoder.
    if (state.TrailingCount < depth && !state.Cancelled) {
        const std::vector<IQZVideoFramePtr> held =
            CreateStreamEndFrames(state.TrailingLast ? state.TrailingLast : state.LastFrame);
        for (size_t i = 0; i < held.size() && state.TrailingCount < depth; ++i, ++state.TrailingCount)
            state.Exporter->AddTrailingPicture(held[i], state.LastFrame);
    }
    state.Trailing = false;
}

void TQZPlaybackVideoExport::WriteLookaheadFrames() {
    TQZPlaybackExport& state = *m_state;
    if (!Usable(state.Exporter->Options()) || !state.Exporter->WaitsForLookahead()) return;
    // The frames after the range, from a short preload past it, until the range's last steps are written
    // (the rest, where the recording ends sooner, when the file is completed).
    BeginTrailing();
    // From the range's last frame on: the preload puts the items back at the last step's start, which at a
    // frame rate below the recording's lies before frames already written.
    for (auto& [siteID, site] : m_engine.Sites())
        site->LocateItems(true, state.LastFrameTime);
    DeliverTrailing([&] { return state.Exporter->WaitsForLookahead(); });
    state.Trailing = false;
}

void TQZPlaybackVideoExport::BeginTrailing() {
    TQZPlaybackExport& state = *m_state;
    m_preloadStart = m_engine.GetPreloadPosition();
    m_engine.SetPreloadSpan(kTrailingPreloadMs);
    WaitForPreload();
    state.Trailing = true;
    state.TrailingLast = nullptr;
    state.TrailingCount = 0;
}

void TQZPlaybackVideoExport::DeliverTrailing(const std::function<bool()>& wanted) {
    TQZPlaybackExport& state = *m_state;
    while (wanted() && !state.Cancelled) {
        bool endOfData = false;
        const TUTCTime next = m_engine.GetNextFrameTime(endOfData);
        if (!TimeValid(next) || next <= state.LastFrameTime ||
            next > state.Exporter->Options().EndTime + kTrailingPreloadMs)
            break;
        // A frame that lets nothing out ends the reading: the stream has nothing more to give here.
        const int32_t before = state.TrailingCount;
        DeliverAt(next);
        if (state.TrailingCount == before) break;
    }
}

void TQZPlaybackVideoExport::Progress(TUTCTime t) {
    TQZPlaybackExport& state = *m_state;
    ++state.StepCount;
    const TQZExportVideoOptions& options = state.Exporter->Options();
    if (state.StepCount % 10 != 0) {
        const TUTCTime span = options.EndTime - m_exportStart;
        m_progress = span > 0 ? float(double(t - m_exportStart) / double(span) * 100.0) : 100.0f;
        // Painting the page for every step would cost more than the step itself.
        const uint32_t now = Tick();
        if (!m_progressShown || now - m_progressShownAt >= m_host.ProgressIntervalMs) {
            m_progressShownAt = now;
            m_progressPending = true;
            ShowPendingProgress();
        } else {
            m_progressPending = true;
        }
    }
    if (m_host.ProgressMarker) m_host.ProgressMarker(state.Exporter->GetCameraID(), t);
}

void TQZPlaybackVideoExport::ShowPendingProgress() {
    if (!m_progressPending || !m_state) return;
    m_progressPending = false;
    m_progressShown = true;
    const TQZPlaybackExport& state = *m_state;
    const QImage* preview = state.Preview && !state.Exporter->CurrentPicture().isNull()
                                ? &state.Exporter->CurrentPicture()
                                : nullptr;
    SetExportProgressDialogStatus(preview, " " + state.Exporter->GetCameraName(), false, m_progress);
}

uint32_t TQZPlaybackVideoExport::Tick() const {
    return m_host.TickCount ? m_host.TickCount() : GetTickCount();
}

void TQZPlaybackVideoExport::NewFile(TUTCTime t) {
    const TQZVideoExporterPtr old = m_state->Exporter;
    TQZExportVideoOptions& options = old->Options();
    const std::string name = options.GetNextSplitFileName();
    // A file full at t holds the frame at t; a frame refused for its new size is the next file's first (its
    // key frame), else the new size's first frame would be missing from the export.
    const TUTCTime sizeChange = old->SizeChangeTime();
    options.StartTime = sizeChange != 0 ? sizeChange : t + 1;
    for (auto& [siteID, site] : m_engine.Sites())
        site->StopPlay(m_engine.GetTime());
    m_engine.SetState(psStopped);
    m_engine.ClearFrameInterval();
    m_split = true;
    TQZVideoExporterPtr next(old->CreateNext(name).release());
    old->Close();
    next->Options().SplitBaseName = options.SplitBaseName;
    next->Options().SplitCounter = options.SplitCounter;
    auto state = std::make_unique<TQZPlaybackExport>();
    state->Exporter = next;
    state->LastFrameTime = sizeChange != 0 ? sizeChange : m_state->LastFrameTime;
    state->Cancelled = m_state->Cancelled;
    state->HoldUnpresented = m_state->HoldUnpresented;
    m_exporters[m_current] = next;
    m_state = std::move(state);
}
