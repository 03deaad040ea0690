#pragma once
// What the image thread's tests share: recorded frames of the test server's cameras (own-format MJPEG of
// its recordings, with the built-in tracker's objects as "MotionInfos"), a playback manager that hands them
// out on GotoTime as the real one does (on the caller's thread, before it returns) or on a thread of its
// own, events at given times, and a bounded wait that keeps serving queued calls.
#include <QCoreApplication>

#include <atomic>
#include <cstring>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QZData.h"
#include "foundation/QZList.h"
#include "search/QZThumbnailChannel.h"
#include "search/QZThumbnailServices.h"
#include "search/QZThumbnails.h"
#include "sitecomponents/QZAlarmEvent.h"
#include "tests/support/QZTestInstalls.h"
#include "tests/support/QZTestWait.h"
#include "testserver/QZTestAnalytics.h"
#include "testserver/QZTestEventRecords.h"
#include "testserver/QZTestStreams.h"
#include "video/core/QZVideoFrame.h"

namespace thumbtest {

inline TGUID Guid(uint32_t a, uint8_t b = 0) {
    return TGUID{a, 0x2222, 0x4333, {0x80, 0, 0, 0, 0, 0, 0, b}};
}
inline const TGUID kSite = Guid(0x5173);
inline TGUID Camera(int i) {
    return Guid(0xCA3, uint8_t(i));
}

// A recorded frame of the test recordings at time, 720 x 576; with tracker objects unless plain. junk:
// a frame whose data is no picture.
inline IQZVideoFramePtr RecordedFrame(TUTCTime time, int number = 0, bool tracker = true, bool junk = false) {
    const auto encoded = TestStreamFrames(TQZTestStreamFormat::OwnMJPEG, 720, 576);
    IQZDataPtr record = CreateQZData();
    record->SetUTCTime("TimeStamp", time);
    record->SetString("StreamClass", "Video");
    record->SetString("FrameType", "Image");
    record->SetBoolean("KeyFrame", true);
    record->SetUTCTime("KeyFrameTime", time);
    record->SetBoolean("ReferenceFrame", true);
    if (junk) {
        // Data that is no picture: nothing can be decoded from it.
        IQZMemPtr bad = CreateQZMemSized(4096);
        for (int32_t i = 0; i < bad->GetSize(); ++i)
            bad->GetMemory()[i] = uint8_t(i * 7 + 3);
        IQZVideoFramePtr frame = CreateVideoFrame();
        frame->Assign(true, true, false, bad, nullptr, nullptr);
        SetVideoFrameImageTime(frame, time);
        return frame;
    }
    IQZMemPtr data = (*encoded)[size_t(number) % encoded->size()].Frame;
    record->SetRawData("Frame", data);
    if (tracker)
        record->SetNewQZData("MotionInfos")
            ->SetQZData(GUIDToName(kQZTestTrackerDetectorID), TestTrackerRecord(number));
    return ReadPlaybackVideoFrameFromStream(record, nullptr);
}

// Events of the test cameras (camera i % cameras) at the given times, raised by the built-in tracker.
inline IQZEventSourceListPtr EventsAt(const std::vector<TUTCTime>& times, int cameras = 4) {
    auto list = std::make_shared<TQZInt64InterfaceList<IQZEvent>>();
    for (size_t i = 0; i < times.size(); ++i) {
        TQZTestEventRecord record;
        record.SiteID = kSite;
        record.SourceID = Camera(int(i) % cameras);
        record.DetectorID = kQZTestTrackerDetectorID;
        record.EventTime = times[i];
        IQZEventPtr event;
        ReadEventFromStream(*record.Build(), event);
        list->Add(record.EventTime, event);
    }
    return list;
}

// The browser's playback manager: GotoTime hands each enabled camera's frame for the time to its handler.
class Playback : public IQZThumbnailPlayback {
  public:
    enum class TMode { CallerThread, OtherThread, Nothing };
    void AddCamera(const TGUID&, const TGUID& cameraID, TQZThumbnailFrameProc onFrame) override {
        std::lock_guard guard(Lock);
        Handlers[GUIDToName(cameraID)] = {cameraID, std::move(onFrame)};
        Enabled[GUIDToName(cameraID)] = true;
    }
    void RemoveCamera(const TGUID&, const TGUID& cameraID) override {
        std::lock_guard guard(Lock);
        Handlers.erase(GUIDToName(cameraID));
    }
    void SetMotionInfo(const TGUID&, const TGUID&, const TGUID&, bool) override {}
    void SetBandwidthLimitKB(int32_t) override {}
    void SetShowConnectionErrors(bool) override {}
    void SetCameraEnabled(const TGUID& cameraID, bool enabled) override {
        std::lock_guard guard(Lock);
        Enabled[GUIDToName(cameraID)] = enabled;
        EnableCalls.push_back({cameraID, enabled});
    }
    void GotoTime(TUTCTime time) override {
        std::vector<std::pair<TGUID, TQZThumbnailFrameProc>> targets;
        {
            std::lock_guard guard(Lock);
            Positions.push_back(time);
            for (const auto& [name, handler] : Handlers)
                if (Enabled[name] && (!Deliver || Deliver(handler.first))) targets.push_back(handler);
        }
        auto deliver = [&] {
            for (const auto& [camera, handler] : targets) {
                TQZThumbnailPlaybackFrame frame;
                frame.Time = time;
                frame.Frame = MakeFrame ? MakeFrame(camera, time) : RecordedFrame(time);
                frame.NoFrame = !frame.Frame;
                handler(camera, kSite, frame);
            }
        };
        if (Mode == TMode::CallerThread) deliver();
        if (Mode == TMode::OtherThread) std::thread(deliver).join();
    }
    std::vector<TUTCTime> GetPositions() {
        std::lock_guard guard(Lock);
        return Positions;
    }

    std::atomic<TMode> Mode{TMode::CallerThread};
    std::function<IQZVideoFramePtr(const TGUID& camera, TUTCTime time)> MakeFrame;
    // Cameras whose frames GotoTime hands out (all when empty).
    std::function<bool(const TGUID& camera)> Deliver;
    std::mutex Lock;
    std::map<std::string, std::pair<TGUID, TQZThumbnailFrameProc>> Handlers; // by camera name
    std::map<std::string, bool> Enabled;
    std::vector<std::pair<TGUID, bool>> EnableCalls;
    std::vector<TUTCTime> Positions;
};

// A query page's thumbnails without pictures: a playback manager that hands out nothing and the stand-in
// image source; both go back with installs.
inline void InstallSilentThumbnails(TQZTestInstalls& installs) {
    installs.Set(&SetCreateThumbnailPlaybackProc, [](int32_t, int32_t) {
        auto playback = std::make_shared<Playback>();
        playback->Mode = Playback::TMode::Nothing;
        return playback;
    });
    installs.Set(&TQZThumbnails::SetCreateImageSourceProc,
                 [](TQZThumbnails&) { return std::make_unique<TQZThumbnailImageStandIn>(); });
}

} // namespace thumbtest
