#include "playback/engine/QZPresentedFrame.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/QZDebugLog.h"
#include "supportlib/qzimage.h"
#include "video/core/QZVideoDecoder.h"

namespace {

class TQZPresentedFrame final : public IQZVideoFrame {
  public:
    TQZPresentedFrame(IQZVideoFramePtr frame, std::vector<IQZVideoFramePtr> after, bool chainEnds, bool still)
        : m_frame(std::move(frame)), m_after(std::move(after)), m_chainEnds(chainEnds), m_still(still) {}

    const IQZVideoFramePtr& Source() const { return m_frame; }
    const std::vector<IQZVideoFramePtr>& After() const { return m_after; }
    bool ChainEnds() const { return m_chainEnds; }
    bool Still() const { return m_still; }

    TQZVideoFrame* GetObject() override { return m_frame->GetObject(); }
    TUTCTime GetImageTime() override { return m_frame->GetImageTime(); }
    TQZVideoFrameType GetFrameType() override { return m_frame->GetFrameType(); }
    TQZVideoFrameLossType GetLossType() override { return m_frame->GetLossType(); }
    TQZVideoFrameFieldType GetFieldType() override { return m_frame->GetFieldType(); }
    IQZVideoFramePtr GetKeyFrame() override { return m_frame->GetKeyFrame(); }
    IQZVideoFramePtr GetReferenceFrame() override { return m_frame->GetReferenceFrame(); }
    TUTCTime GetKeyFrameTime() override { return m_frame->GetKeyFrameTime(); }
    TUTCTime GetReferenceFrameTime() override { return m_frame->GetReferenceFrameTime(); }
    int32_t GetVideoFormat() override { return m_frame->GetVideoFormat(); }
    IQZMemPtr GetFrame() override { return m_frame->GetFrame(); }
    int32_t GetWidth() override { return m_frame->GetWidth(); }
    int32_t GetHeight() override { return m_frame->GetHeight(); }
    int64_t GetPixelCount() override { return m_frame->GetPixelCount(); }
    TQZVideoFrameAlerts GetAlerts() override { return m_frame->GetAlerts(); }
    TQZVideoFrameMotionInfos GetMotionInfos() override { return m_frame->GetMotionInfos(); }
    int32_t GetOriginalSize() override { return m_frame->GetOriginalSize(); }
    int32_t GetReceivedSize() override { return m_frame->GetReceivedSize(); }
    int32_t GetOriginalSpeed() override { return m_frame->GetOriginalSpeed(); }
    int32_t GetReceivedSpeed() override { return m_frame->GetReceivedSpeed(); }
    int32_t GetLayerCount() override { return m_frame->GetLayerCount(); }
    std::vector<int32_t> GetLayerSizes() override { return m_frame->GetLayerSizes(); }
    std::vector<IQZMemPtr> GetLayers() override { return m_frame->GetLayers(); }
    int32_t GetMaxScaleDown() override { return m_frame->GetMaxScaleDown(); }
    void AddMotionInfo(const TGUID& detectorID, const IQZDataPtr& data) override {
        m_frame->AddMotionInfo(detectorID, data);
    }
    void ReleaseDecoded(int32_t scaleDown, int32_t pixelFormat) override {
        {
            std::lock_guard guard(m_lock);
            m_pictures.erase({Slot(scaleDown), pixelFormat});
        }
        // The picture came from a frame after this one (or from a drain at the last of them): their images
        // and decoders go too, or a still kept in a picture cache held a decoded picture it no longer shows.
        for (const IQZVideoFramePtr& later : m_after)
            later->ReleaseDecoded(scaleDown, pixelFormat);
        m_frame->ReleaseDecoded(scaleDown, pixelFormat);
    }
    // Only the pictures it handed out: the frame's own are its deliverer's to let go (the same frame may be
    // delivered again at once, in another presented frame).
    void ReleaseImages() override {
        std::lock_guard guard(m_lock);
        m_pictures.clear();
    }
    bool IsKeyFrame() override { return m_frame->IsKeyFrame(); }
    bool IsReferenceFrame() override { return m_frame->IsReferenceFrame(); }
    bool IsToStoreFrame() override { return m_frame->IsToStoreFrame(); }
    bool IsReducedFps() override { return m_frame->IsReducedFps(); }

    IQZImagePtr GetAnyImage(int32_t pixelFormat) override {
        {
            std::lock_guard guard(m_lock);
            // The map is ordered by slot: the first of the pixel format is the largest picture.
            for (const auto& [key, image] : m_pictures)
                if (key.second == pixelFormat && image) return image;
        }
        return GetImage(1, pixelFormat, false);
    }

    IQZImagePtr GetImage(int32_t scaleDown, int32_t pixelFormat, bool exact) override {
        const int32_t slot = Slot(scaleDown);
        {
            std::lock_guard guard(m_lock);
            if (const auto found = m_pictures.find({slot, pixelFormat}); found != m_pictures.end())
                return found->second;
            if (!exact)
                for (const auto& [key, image] : m_pictures)
                    if (key.second == pixelFormat && key.first < slot && image) return image;
        }
        const IQZImagePtr image = Present(scaleDown, pixelFormat, exact);
        std::lock_guard guard(m_lock);
        m_pictures[{slot, pixelFormat}] = image;
        return image;
    }

    IQZImagePtr GetImageForSize(int32_t width, int32_t height, int32_t pixelFormat) override {
        return GetImage(GetScaleDownFromImageSizes(GetWidth(), GetHeight(), width, height, false),
                        pixelFormat, false);
    }
    IQZMemPtr GetRecompressedFrame(int32_t scaleDown) override {
        return m_frame->GetRecompressedFrame(scaleDown);
    }
    IQZDataPtr GetLog() override { return m_frame->GetLog(); }
    void Assign(bool keyFrame, bool referenceFrame, bool toStoreFrame, const IQZMemPtr& frame,
                const IQZVideoFramePtr& key, const IQZVideoFramePtr& reference) override {
        m_frame->Assign(keyFrame, referenceFrame, toStoreFrame, frame, key, reference);
    }

  private:
    int32_t Slot(int32_t scaleDown) { return ScaleDownIndex(std::clamp(scaleDown, 1, GetMaxScaleDown())); }

    // The frame's own picture. The stream's reorder depth is known once its decoder was made: a frame of a
    // stream not decoded yet is decoded first (its own picture is the fallback in any case).
    IQZImagePtr Present(int32_t scaleDown, int32_t pixelFormat, bool exact) {
        if (m_after.empty() && !m_chainEnds) return m_frame->GetImage(scaleDown, pixelFormat, exact);
        int32_t depth = StreamDepth();
        IQZImagePtr own;
        if (depth <= 0) {
            own = m_frame->GetImage(scaleDown, pixelFormat, exact);
            depth = StreamDepth();
            if (depth <= 0) return own;
        }
        const int32_t ahead = static_cast<int32_t>(m_after.size());
        const bool drain = ahead < depth && m_chainEnds;
        // A still's stream may have no decoder at this scale yet: the group's own one, brought to this frame,
        // is what a key frame after it goes on with (else the key frame starts afresh and the pictures the
        // group still holds never come out).
        const auto reached = m_after.begin() + (drain ? ahead : std::min(depth, ahead));
        if (m_still && !own && std::any_of(m_after.begin(), reached, [](const IQZVideoFramePtr& later) {
                return later->IsKeyFrame();
            }))
            own = m_frame->GetImage(scaleDown, pixelFormat, true);
        try {
            if (drain) {
                // The decoder stops at the last frame of the chain: the pictures it holds there come out only
                // by a drain, in display order; this frame's is the (depth - ahead)-th of them.
                const IQZVideoFramePtr& last = m_after.empty() ? m_frame : m_after.back();
                const std::vector<IQZVideoFramePtr> held = CreateStreamEndFrames(last);
                const size_t index = static_cast<size_t>(depth - ahead - 1);
                if (index < held.size())
                    if (IQZImagePtr image = held[index]->GetImage(scaleDown, pixelFormat, exact))
                        return image;
            } else if (ahead > 0) {
                const IQZVideoFramePtr& carrier = m_after[size_t(std::min(depth, ahead) - 1)];
                if (IQZImagePtr image = carrier->GetImage(scaleDown, pixelFormat, exact)) return image;
            }
        } catch (const std::exception& e) {
            // A frame after this one that fails to decode shows nothing of this one: its own picture stands.
            DebugPrintProcException(e);
        }
        return own ? own : m_frame->GetImage(scaleDown, pixelFormat, exact);
    }

    // The reorder depth of the stream's decoder, wherever it stands now: a key frame after this one that went
    // on with this group's decoder took it over (and this group has none any more).
    int32_t StreamDepth() const {
        int32_t depth = VideoFrameReorderDepth(m_frame);
        for (auto it = m_after.begin(); depth <= 0 && it != m_after.end(); ++it)
            if ((*it)->IsKeyFrame()) depth = VideoFrameReorderDepth(*it);
        return depth;
    }

    const IQZVideoFramePtr m_frame;
    const std::vector<IQZVideoFramePtr> m_after;
    const bool m_chainEnds;
    const bool m_still;
    std::mutex m_lock;
    // The pictures given, by scale-down slot and pixel format, so that a reader that asks again (the pane
    // after the decoder thread) gets the same one.
    std::map<std::pair<int32_t, int32_t>, IQZImagePtr> m_pictures;
};

} // namespace

IQZVideoFramePtr CreatePresentedFrame(const IQZVideoFramePtr& frame, std::vector<IQZVideoFramePtr> after,
                                      bool chainEnds, bool still) {
    if (!frame) return nullptr;
    return std::make_shared<TQZPresentedFrame>(PresentedFrameSource(frame), std::move(after), chainEnds,
                                               still);
}

IQZVideoFramePtr CreatePresentedFrameBefore(const IQZVideoFramePtr& next) {
    const auto* presented = dynamic_cast<const TQZPresentedFrame*>(next.get());
    if (!presented || presented->Source()->IsKeyFrame()) return nullptr;
    IQZVideoFramePtr reference = presented->Source()->GetReferenceFrame();
    if (!reference) return nullptr;
    std::vector<IQZVideoFramePtr> after{presented->Source()};
    after.insert(after.end(), presented->After().begin(), presented->After().end());
    return CreatePresentedFrame(reference, std::move(after), presented->ChainEnds(), presented->Still());
}

int32_t PresentationReorderDepth(const IQZVideoFramePtr& frame, const std::vector<IQZVideoFramePtr>& after) {
    if (!frame || frame->GetFrameType() != vftImage || frame->GetVideoFormat() < kVideoFormatFirstCustom)
        return 0;
    const auto known = [&] {
        int32_t depth = VideoFrameReorderDepth(frame);
        for (const IQZVideoFramePtr& later : after)
            if (later->IsKeyFrame()) depth = std::max(depth, VideoFrameReorderDepth(later));
        return depth;
    };
    if (const int32_t depth = known(); depth > 0) return depth;
    const IQZVideoFramePtr key = frame->IsKeyFrame() ? frame : frame->GetKeyFrame();
    if (!key) return 0;
    try {
        key->GetImage(1, kcr::kPixelFormatRGB, true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return 0;
    }
    return known();
}

IQZVideoFramePtr PresentedFrameSource(const IQZVideoFramePtr& frame) {
    if (const auto* presented = dynamic_cast<const TQZPresentedFrame*>(frame.get()))
        return presented->Source();
    return frame;
}

int32_t PresentedFrameAhead(const IQZVideoFramePtr& frame) {
    if (const auto* presented = dynamic_cast<const TQZPresentedFrame*>(frame.get()))
        return static_cast<int32_t>(presented->After().size());
    return 0;
}

IQZVideoFramePtr PresentedFrameStreamEnd(const IQZVideoFramePtr& frame) {
    if (const auto* presented = dynamic_cast<const TQZPresentedFrame*>(frame.get()))
        return presented->After().empty() ? presented->Source() : presented->After().back();
    return frame;
}
