/*
 * Keeps a short list of video frames per camera, so that a time close to a kept one can be
 * answered from memory. The public methods take the one lock, and Find relies on its caller
 * holding it.
 */
#include "playback/slideshow/QZSlideShowImages.h"

namespace qzslideshow {

TImageCache::TCamera* TImageCache::Find(const TGUID& cameraID) {
    for (TCamera& camera : m_cameras)
        if (camera.CameraID == cameraID) return &camera;
    return nullptr;
}

IQZVideoFramePtr TImageCache::Lookup(const TGUID& cameraID, TUTCTime time) {
    std::lock_guard guard(m_lock);
    TCamera* camera = Find(cameraID);
    if (!camera) return nullptr;
    // For time 1000, frames at 901 and 1099 match, those at 900 and 1100 do not.
    for (const auto& [key, frame] : camera->Frames)
        if (key - kNearMs < time && time < key + kNearMs) return frame;
    return nullptr;
}

void TImageCache::Add(const TGUID& cameraID, const TQZPlaybackVideoFrame& record) {
    if (record.NoData || !record.Frame) return;
    std::lock_guard guard(m_lock);
    TCamera* camera = Find(cameraID);
    if (!camera) {
        m_cameras.push_back(TCamera{cameraID, {}});
        camera = &m_cameras.back();
    }
    // Checked before the eviction, so a repeated time does not cost a full list its oldest frame.
    for (const auto& entry : camera->Frames)
        if (entry.first == record.Time) return;
    if (camera->Frames.size() >= kMaxFrames) camera->Frames.erase(camera->Frames.begin());
    camera->Frames.emplace_back(record.Time, record.Frame);
}

void TImageCache::Forget(const TGUID& cameraID) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_cameras, [&cameraID](const TCamera& camera) { return camera.CameraID == cameraID; });
}

size_t TImageCache::FrameCount(const TGUID& cameraID) {
    std::lock_guard guard(m_lock);
    TCamera* camera = Find(cameraID);
    return camera ? camera->Frames.size() : 0;
}

} // namespace qzslideshow
