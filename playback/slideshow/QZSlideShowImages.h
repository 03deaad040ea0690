#pragma once
// The bookkeeping of the slide show's picture fetching: the per-camera picture cache that keeps the frames
// of destroyed stills, and the request lists of the image thread (requests queued by time, and the ones sent
// to the private playback manager and not yet answered).
//
// The lists are guarded by their own locks: stills are queued and time-outs checked on the UI thread, the
// image thread takes and answers requests.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/QZGuid.h"
#include "foundation/UTCTime.h"
#include "playback/engine/QZPlaybackCommon.h"

namespace qzslideshow {

// Frames of a camera kept after their stills went, so that a new still at nearly the same time needs no
// locate. A camera keeps at most kMaxFrames.
class TImageCache {
  public:
    static constexpr size_t kMaxFrames = 11;
    // Within this distance (exclusive) a kept frame answers a time.
    static constexpr int64_t kNearMs = 100;

    // The first kept frame of the camera whose time lies less than 100 ms from the time; nil when none.
    IQZVideoFramePtr Lookup(const TGUID& cameraID, TUTCTime time);
    // Keeps the record's frame under its time. Nothing for a record without data or frame, or when that
    // exact time is kept already; a full list gives up its oldest entry first.
    void Add(const TGUID& cameraID, const TQZPlaybackVideoFrame& record);
    // Drops every frame of the camera.
    void Forget(const TGUID& cameraID);
    size_t FrameCount(const TGUID& cameraID);

  private:
    struct TCamera {
        TGUID CameraID;
        std::vector<std::pair<TUTCTime, IQZVideoFramePtr>> Frames; // insertion order
    };
    TCamera* Find(const TGUID& cameraID);

    std::mutex m_lock;
    std::vector<TCamera> m_cameras;
};

// One request: the stills that wait for the pictures at one time, and when it went to the manager.
template <class TStillPtr> struct TGetImageObject {
    TUTCTime Time = 0;
    std::vector<TStillPtr> Stills;
    TUTCTime Stamp = 0; // 0 until sent
};

// The image thread's lists. Requests: one entry per requested time, in the order the times were first
// asked for. InFlight: twins of the requests handed to the thread, until answered, dropped or timed out.
template <class TStillPtr> class TImageRequests {
  public:
    using TObject = TGetImageObject<TStillPtr>;
    static constexpr int64_t kTimeoutMs = 20'000;

    // Queues the still under its time; a still already waiting for that time stays where it is, once.
    void Queue(const TStillPtr& still, TUTCTime time) {
        std::lock_guard guard(m_lock);
        auto entry = std::find_if(m_requests.begin(), m_requests.end(),
                                  [time](const TObject& object) { return object.Time == time; });
        if (entry == m_requests.end()) {
            m_requests.push_back(TObject{time, {still}, 0});
            return;
        }
        if (std::find(entry->Stills.begin(), entry->Stills.end(), still) == entry->Stills.end())
            entry->Stills.push_back(still);
    }
    // Takes every queued entry, oldest first; each one's twin joins InFlight.
    std::vector<TObject> TakeAll() {
        std::vector<TObject> taken;
        {
            std::lock_guard guard(m_lock);
            taken.swap(m_requests);
        }
        std::lock_guard guard(m_inFlightLock);
        for (const TObject& object : taken)
            m_inFlight.push_back(object);
        return taken;
    }
    // The entry first asked for gives way (a bounded queue while nothing takes requests).
    void DropOldestQueued() {
        std::lock_guard guard(m_lock);
        if (!m_requests.empty()) m_requests.erase(m_requests.begin());
    }
    size_t QueuedCount() {
        std::lock_guard guard(m_lock);
        return m_requests.size();
    }
    std::vector<TStillPtr> QueuedStills(TUTCTime time) {
        std::lock_guard guard(m_lock);
        for (const TObject& object : m_requests)
            if (object.Time == time) return object.Stills;
        return {};
    }

    // The request went to the manager now.
    void Stamp(TUTCTime time, TUTCTime now) {
        std::lock_guard guard(m_inFlightLock);
        if (TObject* object = FindInFlight(time)) object->Stamp = now;
    }
    // Drops the InFlight entry of the time (not needed, or no answer within the wait).
    void Drop(TUTCTime time) {
        std::lock_guard guard(m_inFlightLock);
        std::erase_if(m_inFlight, [time](const TObject& object) { return object.Time == time; });
    }
    // A frame of the camera for the time: the last waiting still of that camera leaves the entry and is
    // returned (nil when none); an entry left without stills goes.
    TStillPtr Answer(TUTCTime time, const std::function<bool(const TStillPtr&)>& isCamera) {
        std::lock_guard guard(m_inFlightLock);
        auto entry = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                  [time](const TObject& object) { return object.Time == time; });
        if (entry == m_inFlight.end()) return TStillPtr{};
        TStillPtr answered{};
        for (size_t i = entry->Stills.size(); i-- > 0;) {
            if (isCamera(entry->Stills[i])) {
                answered = entry->Stills[i];
                entry->Stills.erase(entry->Stills.begin() + std::ptrdiff_t(i));
                break;
            }
        }
        if (entry->Stills.empty()) m_inFlight.erase(entry);
        return answered;
    }
    // Entries sent more than 20 s before now leave InFlight, last to first; their stills are returned.
    std::vector<TStillPtr> TakeTimedOut(TUTCTime now, int* entries = nullptr) {
        std::vector<TStillPtr> stills;
        int count = 0;
        std::lock_guard guard(m_inFlightLock);
        for (size_t i = m_inFlight.size(); i-- > 0;) {
            const TObject& object = m_inFlight[i];
            if (object.Stamp != 0 && now - object.Stamp > kTimeoutMs) {
                stills.insert(stills.end(), object.Stills.begin(), object.Stills.end());
                m_inFlight.erase(m_inFlight.begin() + std::ptrdiff_t(i));
                ++count;
            }
        }
        if (entries) *entries = count;
        return stills;
    }
    size_t InFlightCount() {
        std::lock_guard guard(m_inFlightLock);
        return m_inFlight.size();
    }
    void Clear() {
        {
            std::lock_guard guard(m_lock);
            m_requests.clear();
        }
        std::lock_guard guard(m_inFlightLock);
        m_inFlight.clear();
    }

  private:
    TObject* FindInFlight(TUTCTime time) {
        for (TObject& object : m_inFlight)
            if (object.Time == time) return &object;
        return nullptr;
    }

    std::mutex m_lock;
    std::vector<TObject> m_requests;
    std::mutex m_inFlightLock;
    std::vector<TObject> m_inFlight;
};

// Whether a request is still worth a locate: its time lies within two margins of the window (ends
// included) and one of its stills is not leaving its row.
inline bool ImageRequestNeeded(TUTCTime time, TUTCTime windowStart, TUTCTime windowEnd, int64_t margin,
                               bool anyStillStaying) {
    return anyStillStaying && time >= windowStart - 2 * margin && time <= windowEnd + 2 * margin;
}

} // namespace qzslideshow
