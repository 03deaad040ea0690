#include "video/core/QZVideoFrame.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include "video/core/QZAVCodecVideoDecoder.h"

namespace {

constexpr int32_t kSlotCount = 4;
// Decoders a key frame keeps per scale-down slot: one for each of two pixel formats, so a reader that takes
// each picture in two formats (the codec driver: 32-bit, then YUYV for its render step) has a decoder going
// on through the stream for each, instead of one started again from the key frame whenever the format
// changes.
constexpr int32_t kLanesPerSlot = 2;
constexpr int32_t kLaneCount = kSlotCount * kLanesPerSlot;
constexpr int32_t kFirstPixelFormat = -1;
constexpr int32_t kPixelFormatCount = 10; // -1 to 8
constexpr int32_t kRecompressQuality = 85;
constexpr int32_t kYUYV = 4;
// The longest time between a key frame and the frame before it in which a decoder goes on across the key
// frame (see TakeStreamDecoder).
constexpr TUTCTime kMaxStreamGapMs = 1000;

[[noreturn]] void RaiseUnableToDecode() {
    throw EQZVideoMonitoringException("Unable to decode videoframe");
}

std::mutex g_choiceLock;
TQZVideoDecoderChoiceProc g_choiceProc;

TQZVideoDecoderChoice ChooseDecoder(const IQZMemPtr& frame, int32_t scaleDown) {
    TQZVideoDecoderChoiceProc proc;
    {
        std::lock_guard guard(g_choiceLock);
        proc = g_choiceProc;
    }
    return proc ? proc(frame, scaleDown) : CreateVideoDecoderForFrame(frame, scaleDown);
}

bool HasData(const IQZMemPtr& block) {
    return block && block->GetSize() > 0;
}

// [hh:nn:ss.zzz] of a time in local time; a time that has none (outside the valid range) as its number.
std::string LocalTimeText(TUTCTime time, const char* format) {
    TFileTime local;
    try {
        local = UTCTimeToLocalFileTime(time);
    } catch (const EUTCTimeException&) {
        return std::to_string(time);
    }
    const TFileTimeFields f = DecodeFileTime(local);
    return Format(format, {f.Hour, f.Minute, f.Second, f.Millisecond});
}

} // namespace

// ---- Detector records ----

struct TQZVideoFrameMotionInfos::TShared {
    TRTLCriticalSection Lock; // the frame's lock
    std::vector<TQZVideoFrameMotionInfoItem> Items;
    std::vector<TGUID> DetectorIDs;
    std::weak_ptr<IQZVideoFrame> Frame; // supplies the frame to CreateMotionInfo
};

int32_t TQZVideoFrameMotionInfos::GetCount() const {
    if (!m_shared) return 0;
    std::lock_guard guard(m_shared->Lock);
    return static_cast<int32_t>(m_shared->Items.size());
}

int32_t TQZVideoFrameMotionInfos::IndexOf(const TGUID& detectorID) const {
    if (!m_shared) return -1;
    std::lock_guard guard(m_shared->Lock);
    const auto& ids = m_shared->DetectorIDs;
    const auto it = std::find(ids.begin(), ids.end(), detectorID);
    return it == ids.end() ? -1 : static_cast<int32_t>(it - ids.begin());
}

TGUID TQZVideoFrameMotionInfos::GetDetectorID(int32_t index) const {
    if (!m_shared) return GUID_NULL;
    std::lock_guard guard(m_shared->Lock);
    return index >= 0 && index < static_cast<int32_t>(m_shared->DetectorIDs.size())
               ? m_shared->DetectorIDs[index]
               : GUID_NULL;
}

IQZDataPtr TQZVideoFrameMotionInfos::GetData(int32_t index) const {
    if (!m_shared) return nullptr;
    std::lock_guard guard(m_shared->Lock);
    return index >= 0 && index < static_cast<int32_t>(m_shared->Items.size()) ? m_shared->Items[index].Data
                                                                              : nullptr;
}

IQZDataPtr TQZVideoFrameMotionInfos::GetDataByID(const TGUID& detectorID) const {
    return GetData(IndexOf(detectorID));
}

IQZMotionInfoPtr TQZVideoFrameMotionInfos::GetInfo(int32_t index) const {
    if (!m_shared) return nullptr;
    std::lock_guard guard(m_shared->Lock);
    if (index < 0 || index >= static_cast<int32_t>(m_shared->Items.size())) return nullptr;
    TQZVideoFrameMotionInfoItem& item = m_shared->Items[index];
    if (!item.Info) {
        if (!item.Data) item.Data = CreateQZData();
        item.Info = CreateMotionInfo(item.Data, m_shared->Frame.lock());
    }
    return item.Info;
}

IQZMotionInfoPtr TQZVideoFrameMotionInfos::GetInfoByID(const TGUID& detectorID) const {
    return GetInfo(IndexOf(detectorID));
}

// ---- The frame ----

class TQZVideoFrame final : public IQZVideoFrame, public std::enable_shared_from_this<TQZVideoFrame> {
  public:
    TQZVideoFrame() : m_motion(std::make_shared<TQZVideoFrameMotionInfos::TShared>()) {}

    // A long chain is let go frame by frame here: each frame holds its reference, so a plain release would
    // recurse once per frame.
    ~TQZVideoFrame() override {
        IQZVideoFramePtr next = std::move(m_reference);
        while (next && next.use_count() == 1) {
            IQZVideoFramePtr after = std::move(next->GetObject()->m_reference);
            next = std::move(after);
        }
    }

    TQZVideoFrame* GetObject() override { return this; }
    TUTCTime GetImageTime() override { return m_imageTime; }
    TQZVideoFrameType GetFrameType() override { return m_frameType; }
    TQZVideoFrameLossType GetLossType() override { return m_lossType; }
    TQZVideoFrameFieldType GetFieldType() override { return m_fieldType; }
    IQZVideoFramePtr GetKeyFrame() override { return m_keyFrame; }
    IQZVideoFramePtr GetReferenceFrame() override { return m_reference; }
    TUTCTime GetKeyFrameTime() override {
        if (m_keyFrame) return m_keyFrame->GetImageTime();
        return m_isKeyFrame ? m_imageTime : 0;
    }
    TUTCTime GetReferenceFrameTime() override { return m_reference ? m_reference->GetImageTime() : 0; }

    int32_t GetVideoFormat() override {
        if (m_videoFormat < 0) {
            IQZMemPtr frame = GetFrame();
            if (HasData(frame)) {
                std::lock_guard guard(Lock());
                if (m_videoFormat < 0) m_videoFormat = GetQZVideoFormat(frame);
            }
        }
        return m_videoFormat;
    }

    IQZMemPtr GetFrame() override {
        std::lock_guard guard(Lock());
        if (!m_frame)
            m_frame = m_receivedLayers.empty() ? CreateQZMem() : ComposeFromLayers(m_receivedLayers);
        return m_frame;
    }

    int32_t GetWidth() override {
        WorkOutSize();
        return m_width;
    }
    int32_t GetHeight() override {
        WorkOutSize();
        return m_height;
    }
    int64_t GetPixelCount() override { return int64_t{GetWidth()} * GetHeight(); }

    TQZVideoFrameAlerts GetAlerts() override { return m_alerts; }
    TQZVideoFrameMotionInfos GetMotionInfos() override { return TQZVideoFrameMotionInfos(m_motion); }
    int32_t GetOriginalSize() override { return m_originalSize; }
    int32_t GetReceivedSize() override { return m_receivedSize; }
    int32_t GetOriginalSpeed() override { return m_originalSpeed; }
    int32_t GetReceivedSpeed() override { return m_receivedSpeed; }

    int32_t GetLayerCount() override { return static_cast<int32_t>(GetLayers().size()); }
    std::vector<int32_t> GetLayerSizes() override {
        MakeLayers();
        std::lock_guard guard(Lock());
        return m_layerSizes;
    }
    std::vector<IQZMemPtr> GetLayers() override {
        MakeLayers();
        std::lock_guard guard(Lock());
        return m_layers;
    }
    int32_t GetMaxScaleDown() override {
        WorkOutScale();
        return m_maxScaleDown;
    }

    void AddMotionInfo(const TGUID& detectorID, const IQZDataPtr& data) override {
        std::lock_guard guard(Lock());
        m_motion->Items.push_back({data, nullptr});
        m_motion->DetectorIDs.push_back(detectorID);
    }

    void ReleaseDecoded(int32_t scaleDown, int32_t pixelFormat) override {
        // Along the chain without recursion: the oldest frame first, as a recursive release would.
        std::vector<IQZVideoFramePtr> chain;
        for (IQZVideoFramePtr f = m_reference; f; f = f->GetObject()->m_reference)
            chain.push_back(f);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            (*it)->GetObject()->ReleaseOwn(scaleDown, pixelFormat);
        ReleaseOwn(scaleDown, pixelFormat);
    }

    void ReleaseImages() override {
        std::lock_guard guard(Lock());
        for (auto& images : m_images)
            for (auto& image : images)
                image.store(nullptr);
    }

    bool IsKeyFrame() override { return m_isKeyFrame; }
    bool IsReferenceFrame() override { return m_isReferenceFrame; }
    bool IsToStoreFrame() override { return m_isToStoreFrame; }
    bool IsReducedFps() override { return m_isReducedFps; }

    IQZImagePtr GetAnyImage(int32_t pixelFormat) override {
        if (ValidPixelFormat(pixelFormat))
            for (int32_t slot = 0; slot < kSlotCount; ++slot)
                if (IQZImagePtr image = Cached(pixelFormat, slot)) return image;
        return GetImage(1, pixelFormat, false);
    }

    IQZImagePtr GetImage(int32_t scaleDown, int32_t pixelFormat, bool exact) override {
        if (!ValidPixelFormat(pixelFormat)) RaiseUnableToDecode();
        scaleDown = std::min(std::max(scaleDown, 1), GetMaxScaleDown());
        const int32_t slot = ScaleDownIndex(scaleDown);
        if (IQZImagePtr image = Cached(pixelFormat, slot)) return image;
        if (m_heldOf) {
            IQZImagePtr image = m_heldOf->HeldPicture(m_heldIndex, scaleDown, pixelFormat);
            if (image) m_images[pixelFormat - kFirstPixelFormat][slot].store(image);
            return image;
        }

        std::lock_guard guard(Lock());
        if (IQZImagePtr image = Cached(pixelFormat, slot)) return image;
        if (!exact)
            for (int32_t larger = slot - 1; larger >= 0; --larger)
                if (IQZImagePtr image = Cached(pixelFormat, larger)) return image;
        return Decode(scaleDown, pixelFormat, slot);
    }

    IQZImagePtr GetImageForSize(int32_t width, int32_t height, int32_t pixelFormat) override {
        const int32_t ownWidth = GetWidth();
        const int32_t ownHeight = GetHeight();
        if (!HasData(GetFrame())) RaiseUnableToDecode();
        return GetImage(GetScaleDownFromImageSizes(ownWidth, ownHeight, width, height, false), pixelFormat,
                        false);
    }

    IQZMemPtr GetRecompressedFrame(int32_t scaleDown) override {
        scaleDown = std::min(std::max(scaleDown, 1), MaxRecompressScaleDown());
        if (scaleDown == 1) return GetFrame();
        const int32_t index = ScaleDownIndex(scaleDown) - 1;
        if (IQZMemPtr frame = m_recompressed[index].load()) return frame;
        std::lock_guard guard(Lock());
        if (IQZMemPtr frame = m_recompressed[index].load()) return frame;
        IQZImagePtr image = GetImage(scaleDown, kYUYV, true);
        if (!image) RaiseUnableToDecode();
        IQZMemPtr frame = QuorvaneEncodeImage(image, kRecompressQuality);
        m_recompressed[index].store(frame);
        return frame;
    }

    IQZDataPtr GetLog() override { return m_log; }

    void Assign(bool keyFrame, bool referenceFrame, bool toStoreFrame, const IQZMemPtr& frame,
                const IQZVideoFramePtr& key, const IQZVideoFramePtr& reference) override {
        std::lock_guard guard(Lock());
        m_width = -1;
        m_height = -1;
        m_scaleShift = -1;
        m_fullLayerCount = -1;
        m_videoFormat = -1;
        m_hasOwnDecoders = false;
        m_isKeyFrame = keyFrame;
        m_isReferenceFrame = referenceFrame;
        m_isToStoreFrame = toStoreFrame;
        m_keyFrame = keyFrame ? nullptr : key;
        m_reference = keyFrame ? nullptr : reference;
        m_streamBefore =
            keyFrame && reference ? reference->GetObject()->weak_from_this() : std::weak_ptr<TQZVideoFrame>();
        for (int32_t lane = 0; lane < kLaneCount; ++lane)
            SetDecoderAt(lane, nullptr, nullptr, 0);
        std::fill(std::begin(m_laneUsed), std::end(m_laneUsed), false);
        m_carried.clear();
        for (auto& row : m_images)
            for (auto& image : row)
                image.store(nullptr);
        for (auto& recompressed : m_recompressed)
            recompressed.store(nullptr);
        m_maxRecompressScaleDown = 0;
        m_layerSizes.clear();
        m_layers.clear();
        m_receivedLayers.clear();
        m_layersMade = false;
        m_decodeFailed = false;
        TakeFrame(frame);
    }

    // ---- Filling (the readers) ----

    TRTLCriticalSection& Lock() { return m_motion->Lock; }

    void BindSelf() { m_motion->Frame = weak_from_this(); }

    // Stores a compressed block and works out what its header tells at once.
    void TakeFrame(const IQZMemPtr& block) {
        m_frame = block;
        m_payload = nullptr;
        m_videoFormat = -1;
        m_width = -1;
        m_height = -1;
        if (!HasData(block)) return;
        int32_t format = 0, width = 0, height = 0;
        IQZMemPtr payload;
        if (UnpackCustomFrame(block, format, width, height, payload)) {
            m_videoFormat = format;
            m_width = width;
            m_height = height;
            m_payload = payload;
            return;
        }
        try {
            m_videoFormat = GetQZVideoFormat(block);
        } catch (const std::exception& e) {
            // A block the own codec cannot read keeps its format unknown; decoding it fails with the reason.
            DebugPrintProcException(e);
        }
    }

    void SetReceivedLayers(std::vector<IQZMemPtr> layers) {
        m_receivedLayers = std::move(layers);
        m_layers = m_receivedLayers;
        m_layerSizes.clear();
        for (const IQZMemPtr& layer : m_layers)
            m_layerSizes.push_back(layer ? layer->GetSize() : 0);
        m_layersMade = !m_layers.empty();
    }

    void SetChain(bool keyFrame, const IQZVideoFramePtr& reference) {
        m_isKeyFrame = keyFrame;
        if (keyFrame && reference) m_streamBefore = reference->GetObject()->weak_from_this();
        if (keyFrame || !reference) return;
        m_reference = reference;
        m_keyFrame = reference->IsKeyFrame() ? reference : reference->GetKeyFrame();
    }

    void CacheImage(const IQZImagePtr& image) {
        const int32_t format = image->GetPixelFormat();
        if (ValidPixelFormat(format)) m_images[format - kFirstPixelFormat][0].store(image);
    }

    TUTCTime m_imageTime = 0;
    TQZVideoFrameType m_frameType = vftImage;
    TQZVideoFrameLossType m_lossType = vflLossOfCamera;
    TQZVideoFrameFieldType m_fieldType = vffFullFrame;
    bool m_isKeyFrame = false;
    bool m_isReferenceFrame = false;
    bool m_isToStoreFrame = false;
    bool m_isReducedFps = false;
    TQZVideoFrameAlerts m_alerts;
    int32_t m_originalSize = 0;
    int32_t m_receivedSize = 0;
    int32_t m_originalSpeed = 0;
    int32_t m_receivedSpeed = 0;
    IQZDataPtr m_log;

  private:
    static bool ValidPixelFormat(int32_t format) {
        return format >= kFirstPixelFormat && format < kFirstPixelFormat + kPixelFormatCount;
    }
    IQZImagePtr Cached(int32_t pixelFormat, int32_t slot) {
        return m_images[pixelFormat - kFirstPixelFormat][slot].load();
    }

    // Layer count, scale shift and largest scale-down. The result is the same whoever works it out first.
    void WorkOutScale() {
        if (m_scaleShift >= 0) return;
        int32_t videoFormat = -1;
        try {
            videoFormat = GetVideoFormat();
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
        int32_t fullLayerCount = 1;
        int32_t shift = 0;
        int32_t maxScaleDown = 8;
        if (videoFormat < kVideoFormatFirstCustom) {
            try {
                fullLayerCount = ::GetLayerCount(GetFrame());
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
            // Counts come from the wire: neither a negative shift nor a scale-down above 8.
            const int32_t received = static_cast<int32_t>(m_receivedLayers.size());
            if (received > 0) {
                shift = std::max(0, fullLayerCount - received);
                maxScaleDown = 1 << std::min(received - 1, 3);
            } else if (fullLayerCount >= 2) {
                maxScaleDown = 1 << std::min(fullLayerCount - 1, 3);
            }
        }
        m_fullLayerCount = fullLayerCount;
        m_maxScaleDown = maxScaleDown;
        m_scaleShift = shift;
    }

    void WorkOutSize() {
        if (m_width >= 0 && m_height >= 0) return;
        WorkOutScale();
        int32_t width = 0, height = 0;
        try {
            GetOriginalVideoImageSizeInPixels(GetFrame(), width, height);
        } catch (const std::exception&) {
            width = 0;
            height = 0;
        }
        m_width = std::max(0, width) >> m_scaleShift;
        m_height = std::max(0, height) >> m_scaleShift;
    }

    void MakeLayers() {
        std::lock_guard guard(Lock());
        if (m_layersMade) return;
        if (GetVideoFormat() >= kVideoFormatFirstCustom) {
            m_layers = {m_payload};
            m_layerSizes = {m_payload ? m_payload->GetSize() : 0};
        } else {
            IQZMemPtr frame = GetFrame();
            m_layers = DecomposeToLayers(frame);
            m_layerSizes = ::GetLayerSizes(frame);
        }
        m_layersMade = true;
    }

    int32_t MaxRecompressScaleDown() {
        std::lock_guard guard(Lock());
        if (m_maxRecompressScaleDown == 0) {
            int32_t c = 1, a = GetWidth() / 16, b = GetHeight() / 16;
            const int32_t maxScaleDown = GetMaxScaleDown();
            while (c < maxScaleDown && a % 2 == 0 && b % 2 == 0) {
                c *= 2;
                a /= 2;
                b /= 2;
            }
            m_maxRecompressScaleDown = c;
        }
        return m_maxRecompressScaleDown;
    }

    void ReleaseOwn(int32_t scaleDown, int32_t pixelFormat) {
        std::lock_guard guard(Lock());
        const int32_t slot = ScaleDownIndex(std::min(std::max(scaleDown, 1), GetMaxScaleDown()));
        for (int32_t lane = slot * kLanesPerSlot; lane < (slot + 1) * kLanesPerSlot; ++lane)
            if (m_laneUsed[lane] && m_decoderPixelFormat[lane] == pixelFormat) {
                SetDecoderAt(lane, nullptr, nullptr, 0);
                m_laneUsed[lane] = false;
            }
        if (ValidPixelFormat(pixelFormat)) m_images[pixelFormat - kFirstPixelFormat][slot].store(nullptr);
    }

    // The data a decoder of this frame decodes: the payload of a custom frame, else the frame.
    IQZMemPtr DecoderData() {
        GetVideoFormat();
        return m_payload ? m_payload : GetFrame();
    }

    // Called with the lock held and nothing cached at [pixelFormat, slot].
    IQZImagePtr Decode(int32_t scaleDown, int32_t pixelFormat, int32_t slot) {
        IQZMemPtr frame = GetFrame();
        if (!HasData(frame) || m_decodeFailed) RaiseUnableToDecode();
        try {
            IQZImagePtr image;
            if (m_isKeyFrame) {
                m_hasOwnDecoders = true;
                const int32_t decoderScale = scaleDown << m_scaleShift;
                const int32_t lane = LaneOf(slot, pixelFormat);
                if (IQZVideoDecoderPtr carried = TakeStreamDecoder(slot, pixelFormat, decoderScale)) {
                    // The previous group's pictures still held come out first, one a frame, as before.
                    SetDecoderAt(lane, nullptr, nullptr, pixelFormat);
                    image = DecodeFirstImage(carried, DecoderData(), pixelFormat);
                    SetDecoderAt(lane, carried, this, pixelFormat);
                    m_decoderScale[lane] = decoderScale;
                } else if (m_decoders[lane] && m_decoderPixelFormat[lane] == pixelFormat &&
                           m_decoderScale[lane] == decoderScale && !m_decoderAt[lane].expired()) {
                    // Later frames of the group went on with the slot's decoder already: the key frame's
                    // picture comes from a decoder of its own, and the slot's stays where it stands.
                    const TQZVideoDecoderChoice choice = ChooseDecoder(frame, decoderScale);
                    image = DecodeFirstImage(choice.Decoder, choice.Data, pixelFormat);
                } else {
                    TQZVideoDecoderChoice choice = ChooseDecoder(frame, decoderScale);
                    TQZDecodedImageArray images;
                    SetDecoderAt(lane, nullptr, nullptr, pixelFormat);
                    choice.Decoder->DecodeFrame(choice.Data, pixelFormat, images);
                    SetDecoderAt(lane, choice.Decoder, this, pixelFormat);
                    m_decoderScale[lane] = decoderScale;
                    if (images.empty() || !images.front().Image) return nullptr;
                    image = images.front().Image;
                }
            } else {
                if (!m_reference || !m_keyFrame) RaiseUnableToDecode();
                image = m_keyFrame->GetObject()->DecodeChainTo(*this, scaleDown, pixelFormat);
            }
            CheckPixels(image);
            m_images[pixelFormat - kFirstPixelFormat][slot].store(image);
            return image;
        } catch (const std::exception& e) {
            FailDecode(e);
            throw;
        }
    }

    // A frame whose header gives no pixels (or fewer than the scale-down) decodes to an empty picture: a
    // failed decode, not a picture for the panes.
    static void CheckPixels(const IQZImagePtr& image) {
        if (image && (image->GetDxInPixels() <= 0 || image->GetDyInPixels() <= 0))
            throw EQZVideoDecoder("Decoded picture has no pixels");
    }

    void FailDecode(const std::exception& e) {
        DebugPrint(
            Format("ExFrameTime = %s, %s", {LocalTimeText(m_imageTime, "[%.2d:%.2d:%.2d.%.3d]"), e.what()}));
        m_decodeFailed = true;
    }

    // Where the key frame's decoder of a lane stands: the last frame of the chain it was fed, and the pixel
    // format it was fed at. A decoder whose feeding failed stands nowhere.
    void SetDecoderAt(int32_t lane, const IQZVideoDecoderPtr& decoder, TQZVideoFrame* at,
                      int32_t pixelFormat) {
        m_decoders[lane] = decoder;
        m_decoderAt[lane] = at ? at->weak_from_this() : std::weak_ptr<TQZVideoFrame>();
        m_decoderPixelFormat[lane] = pixelFormat;
    }

    // The lane of a slot whose decoder decodes at that pixel format (called with the lock held): the one that
    // did already, else an unused one (claimed for it), else the slot's first, taken over without its decoder
    // (the own codec's state is kept in the pixel format it was fed at).
    int32_t LaneOf(int32_t slot, int32_t pixelFormat) {
        const int32_t first = slot * kLanesPerSlot;
        if (const int32_t lane = FindLane(slot, pixelFormat); lane >= 0) return lane;
        for (int32_t lane = first; lane < first + kLanesPerSlot; ++lane)
            if (!m_laneUsed[lane]) {
                m_laneUsed[lane] = true;
                m_decoderPixelFormat[lane] = pixelFormat;
                return lane;
            }
        SetDecoderAt(first, nullptr, nullptr, pixelFormat);
        return first;
    }

    // The lane of a slot in use at that pixel format; -1 when there is none.
    int32_t FindLane(int32_t slot, int32_t pixelFormat) const {
        for (int32_t lane = slot * kLanesPerSlot; lane < (slot + 1) * kLanesPerSlot; ++lane)
            if (m_laneUsed[lane] && m_decoderPixelFormat[lane] == pixelFormat) return lane;
        return -1;
    }

    // One earlier frame of a chain, gathered before the key frame's lock is taken (its data and its own
    // slot need its own lock).
    struct TChainLink {
        TQZVideoFrame* Frame;
        IQZMemPtr Data;
        int32_t Slot;
    };

    // Called on the key frame: decodes target, a later frame of its chain, with the key frame's decoder of
    // that scale-down. Only the frames between where the decoder stands and target are fed, and they are
    // fed without making their pictures unless the decoder makes them anyway (then they are kept). A
    // decoder that stands beyond target, on another branch or at another pixel format starts again from the
    // key frame. The chain is walked as a loop, so a whole group of pictures does not recurse once per frame.
    IQZImagePtr DecodeChainTo(TQZVideoFrame& target, int32_t scaleDown, int32_t pixelFormat) {
        if (!m_isKeyFrame) throw EQZVideoMonitoringException("Decoding frames requires Key frame");
        // Oldest first: links[0] is this key frame, links.back() the frame target is predicted from.
        std::vector<TChainLink> links;
        for (TQZVideoFrame* f = target.m_reference ? target.m_reference->GetObject() : nullptr;;) {
            if (!f) RaiseUnableToDecode();
            links.push_back({f, f->DecoderData(), ScaleDownIndex(std::min(scaleDown, f->GetMaxScaleDown()))});
            if (f == this) break;
            f = f->m_reference ? f->m_reference->GetObject() : nullptr;
        }
        std::reverse(links.begin(), links.end());
        const IQZMemPtr targetData = target.DecoderData();
        const int32_t keyScaleDown = std::min(std::max(scaleDown, 1), GetMaxScaleDown());
        const int32_t slot = ScaleDownIndex(keyScaleDown);

        std::lock_guard guard(Lock());
        const int32_t lane = LaneOf(slot, pixelFormat);
        IQZVideoDecoderPtr decoder = m_decoders[lane];
        size_t next = 0; // the first link still to feed
        bool resume = false;
        if (decoder && m_decoderPixelFormat[lane] == pixelFormat)
            if (const std::shared_ptr<TQZVideoFrame> at = m_decoderAt[lane].lock())
                for (size_t i = 0; i < links.size(); ++i)
                    if (links[i].Frame == at.get()) {
                        next = i + 1;
                        resume = true;
                        break;
                    }
        if (!resume) {
            if (m_decodeFailed) RaiseUnableToDecode();
            m_hasOwnDecoders = true;
            SetDecoderAt(lane, nullptr, nullptr, pixelFormat);
            m_decoderScale[lane] = keyScaleDown << m_scaleShift;
            // A later frame of the group decoded before the key frame itself (another pane's thread) goes on
            // with the stream's decoder all the same.
            decoder = TakeStreamDecoder(slot, pixelFormat, m_decoderScale[lane]);
            if (!decoder) {
                TQZVideoDecoderChoice choice = ChooseDecoder(GetFrame(), m_decoderScale[lane]);
                decoder = choice.Decoder;
                links[0].Data = choice.Data;
            }
        }
        // While a frame is being fed the decoder stands nowhere: a failed feed leaves it so.
        for (size_t i = next; i < links.size(); ++i) {
            SetDecoderAt(lane, decoder, nullptr, pixelFormat);
            links[i].Frame->Feed(*decoder, links[i].Data, pixelFormat, links[i].Slot);
            SetDecoderAt(lane, decoder, links[i].Frame, pixelFormat);
        }
        SetDecoderAt(lane, decoder, nullptr, pixelFormat);
        IQZImagePtr image = DecodeFirstImage(decoder, targetData, pixelFormat);
        SetDecoderAt(lane, decoder, &target, pixelFormat);
        return image;
    }

    // Called on a key frame with its lock held. A stream whose codec holds pictures back (B-frames) keeps its
    // decoder across key frames: were this group to start a decoder of its own, the last pictures of the
    // group before would never show. So the previous group's decoder of the slot is taken over when it is of
    // the same pixel format and decoder scale, the stream's format is unchanged, and it stands on the chain
    // of the frame just before this one (a predicted frame): it is fed up to that frame first (as a decode of
    // that frame would). When the picture size changed, the pictures it holds are taken out there and shown
    // first, and the codec starts afresh. A recovery point (an H.264 key frame that is no IDR) takes the
    // decoder over whether or not it holds pictures back. Nil when there is none to take: the key frame
    // starts a decoder of its own.
    IQZVideoDecoderPtr TakeStreamDecoder(int32_t slot, int32_t pixelFormat, int32_t decoderScale) {
        // A key frame after a key frame is a stream of key frames alone (played fast, or reduced): a codec
        // fed only those would show each key frame's picture a reorder depth of key frames late. After a
        // gap (a pause of the recording, a jump) the pictures held would show a time long gone.
        // Taken over already with the decoder of another pixel format (the frame before may be gone by now).
        for (TCarriedDecoder& carried : m_carried)
            if (carried.Decoder && carried.Slot == slot && carried.PixelFormat == pixelFormat &&
                carried.Scale == decoderScale) {
                BoundVideoDecoderPicture(*carried.Decoder, GetWidth(), GetHeight());
                return std::exchange(carried.Decoder, nullptr);
            }
        const std::shared_ptr<TQZVideoFrame> before = m_streamBefore.lock();
        if (!before || before->m_isKeyFrame || before->m_decodeFailed || before->m_imageTime >= m_imageTime ||
            m_imageTime - before->m_imageTime > kMaxStreamGapMs)
            return nullptr;
        TQZVideoFrame* key = before->m_keyFrame ? before->m_keyFrame->GetObject() : nullptr;
        if (!key || key == this || key->GetVideoFormat() != GetVideoFormat()) return nullptr;
        // A camera that changed its picture size starts a stream of its own, but the pictures the codec
        // holds of the old size still come out first (see RestartVideoDecoderStream).
        const bool resized = key->GetWidth() != GetWidth() || key->GetHeight() != GetHeight();
        // A recovery point (intra refresh) is decoded from the pictures before it, whether or not the codec
        // holds any back: a decoder of its own would show the parts not refreshed yet as made up.
        const bool recoveryPoint = !resized && IsH264NonIDRPicture(GetVideoFormat(), DecoderData());
        // The chain up to the frame before, gathered before the previous key frame's lock is taken (each
        // frame's data needs its own lock); oldest first.
        std::vector<TChainLink> links;
        for (TQZVideoFrame* f = before.get();;) {
            if (!f) return nullptr;
            links.push_back({f, f->DecoderData(), ScaleDownIndex(std::min(f->GetMaxScaleDown(), 1 << slot))});
            if (f == key) break;
            f = f->m_reference ? f->m_reference->GetObject() : nullptr;
        }
        std::reverse(links.begin(), links.end());

        std::lock_guard guard(key->Lock());
        const int32_t lane = key->FindLane(slot, pixelFormat);
        if (lane < 0) return nullptr;
        IQZVideoDecoderPtr decoder = key->m_decoders[lane];
        if (!decoder || key->m_decoderScale[lane] != decoderScale ||
            !(recoveryPoint || VideoDecoderHoldsPicturesBack(*decoder)))
            return nullptr;
        const std::shared_ptr<TQZVideoFrame> at = key->m_decoderAt[lane].lock();
        const auto standing = std::find_if(
            links.begin(), links.end(), [&](const TChainLink& link) { return at && link.Frame == at.get(); });
        if (standing == links.end()) return nullptr;
        // The previous group lets its decoder go: a later decode of one of its frames starts again.
        key->SetDecoderAt(lane, nullptr, nullptr, pixelFormat);
        try {
            for (auto link = standing + 1; link != links.end(); ++link)
                link->Frame->Feed(*decoder, link->Data, pixelFormat, link->Slot);
        } catch (const std::exception&) {
            return nullptr; // that frame failed (and says so); this group starts afresh
        }
        if (resized) RestartVideoDecoderStream(*decoder);
        BoundVideoDecoderPicture(*decoder, GetWidth(), GetHeight());
        // The slot's decoders of other pixel formats go on across the key frame too, fed up to the frame
        // before now: a reader that asks this key frame for another format later may have let the previous
        // group (and its decoders) go by then.
        for (int32_t other = slot * kLanesPerSlot; other < (slot + 1) * kLanesPerSlot; ++other) {
            const IQZVideoDecoderPtr otherDecoder = key->m_decoders[other];
            if (other == lane || !key->m_laneUsed[other] || !otherDecoder ||
                key->m_decoderScale[other] != decoderScale)
                continue;
            const std::shared_ptr<TQZVideoFrame> otherAt = key->m_decoderAt[other].lock();
            const auto from = std::find_if(links.begin(), links.end(), [&](const TChainLink& link) {
                return otherAt && link.Frame == otherAt.get();
            });
            if (from == links.end()) continue;
            const int32_t otherFormat = key->m_decoderPixelFormat[other];
            key->SetDecoderAt(other, nullptr, nullptr, otherFormat);
            try {
                for (auto link = from + 1; link != links.end(); ++link)
                    link->Frame->Feed(*otherDecoder, link->Data, otherFormat, link->Slot);
            } catch (const std::exception&) {
                continue; // that format starts afresh at this key frame
            }
            if (resized) RestartVideoDecoderStream(*otherDecoder);
            m_carried.push_back({otherDecoder, slot, otherFormat, decoderScale});
        }
        return decoder;
    }

    friend std::vector<IQZVideoFramePtr> CreateStreamEndFrames(const IQZVideoFramePtr&);
    friend int32_t VideoFrameReorderDepth(const IQZVideoFramePtr&);
    friend bool IsStreamEndFrame(const IQZVideoFramePtr&);

    // The reorder depth of the stream's decoders (the most any of the key frame's lanes declared); 0 when
    // none holds pictures back or none was made yet.
    int32_t StreamReorderDepth() {
        TQZVideoFrame* key = m_isKeyFrame ? this : m_keyFrame ? m_keyFrame->GetObject() : nullptr;
        if (!key) return 0;
        std::lock_guard guard(key->Lock());
        int32_t depth = 0;
        for (const IQZVideoDecoderPtr& decoder : key->m_decoders)
            if (decoder) depth = std::max(depth, VideoDecoderReorderDepth(*decoder));
        return depth;
    }

    // The n-th (from 1) picture this stream's last frame lets out at its end, at that scale-down and pixel
    // format: the frame is decoded there first, then its decoder drained once; the frame's own image becomes
    // the last picture drained (its own picture in display order). Past the pictures drained, and for a
    // stream that held none, the frame's own picture.
    IQZImagePtr HeldPicture(int32_t n, int32_t scaleDown, int32_t pixelFormat) {
        const IQZImagePtr own = GetImage(scaleDown, pixelFormat, true);
        const int32_t slot = ScaleDownIndex(std::min(std::max(scaleDown, 1), GetMaxScaleDown()));
        std::lock_guard guard(m_drainLock);
        const auto key = std::make_pair(slot, pixelFormat);
        auto found = m_drained.find(key);
        if (found == m_drained.end()) {
            std::vector<IQZImagePtr> pictures =
                own ? DrainStream(scaleDown, pixelFormat) : std::vector<IQZImagePtr>();
            if (!pictures.empty()) m_images[pixelFormat - kFirstPixelFormat][slot].store(pictures.back());
            found = m_drained.emplace(key, std::move(pictures)).first;
        }
        const std::vector<IQZImagePtr>& pictures = found->second;
        if (pictures.empty()) return own;
        return pictures[size_t(std::clamp<int32_t>(n, 1, int32_t(pictures.size())) - 1)];
    }

    friend std::vector<IQZImagePtr> DrainVideoFrameStream(IQZVideoFrame&, int32_t, int32_t);
    // See DrainVideoFrameStream.
    std::vector<IQZImagePtr> DrainStream(int32_t scaleDown, int32_t pixelFormat) {
        TQZVideoFrame* key = m_isKeyFrame ? this : m_keyFrame ? m_keyFrame->GetObject() : nullptr;
        if (!key) return {};
        std::lock_guard guard(key->Lock());
        const int32_t slot = ScaleDownIndex(std::min(std::max(scaleDown, 1), key->GetMaxScaleDown()));
        const int32_t lane = key->FindLane(slot, pixelFormat);
        if (lane < 0 || !key->m_decoders[lane] || key->m_decoderAt[lane].lock().get() != this) return {};
        const IQZVideoDecoderPtr decoder = key->m_decoders[lane];
        key->SetDecoderAt(lane, nullptr, nullptr, pixelFormat);
        std::vector<IQZImagePtr> pictures;
        TQZDecodedImageArray images;
        try {
            while (DrainHeldPicture(*decoder, pixelFormat, images)) {
                CheckPixels(images.front().Image);
                pictures.push_back(images.front().Image);
            }
        } catch (const std::exception& e) {
            DebugPrint(std::string("Draining the stream's last pictures: ") + e.what());
        }
        return pictures;
    }

    // This frame fed to its key frame's decoder for a later frame; a picture the decoder made anyway is
    // kept. A failure is this frame's failed decode as well as the later frame's.
    void Feed(IQZVideoDecoder& decoder, const IQZMemPtr& data, int32_t pixelFormat, int32_t slot) {
        if (m_decodeFailed) RaiseUnableToDecode();
        try {
            TQZDecodedImageArray images;
            decoder.FeedFrame(data, pixelFormat, images);
            if (images.empty() || !images.front().Image) return;
            CheckPixels(images.front().Image);
            IQZImagePtr none;
            m_images[pixelFormat - kFirstPixelFormat][slot].compare_exchange_strong(none,
                                                                                    images.front().Image);
        } catch (const std::exception& e) {
            FailDecode(e);
            throw;
        }
    }

    std::shared_ptr<TQZVideoFrameMotionInfos::TShared> m_motion;
    IQZMemPtr m_frame;
    IQZMemPtr m_payload;
    IQZVideoFramePtr m_keyFrame;
    IQZVideoFramePtr m_reference;
    // A key frame's frame before it in the stream (the previous group's last), when its reader knew it.
    std::weak_ptr<TQZVideoFrame> m_streamBefore;
    IQZVideoDecoderPtr m_decoders[kLaneCount];
    // The scale-down each lane's decoder was chosen for (with the frame's layer shift).
    int32_t m_decoderScale[kLaneCount] = {};
    std::weak_ptr<TQZVideoFrame> m_decoderAt[kLaneCount];
    int32_t m_decoderPixelFormat[kLaneCount] = {};
    // Whether a lane was claimed for its pixel format (see LaneOf).
    bool m_laneUsed[kLaneCount] = {};
    // A key frame's decoders of the previous group taken over for pixel formats not asked for yet (see
    // TakeStreamDecoder), fed up to the frame before it.
    struct TCarriedDecoder {
        IQZVideoDecoderPtr Decoder;
        int32_t Slot = 0;
        int32_t PixelFormat = 0;
        int32_t Scale = 0;
    };
    std::vector<TCarriedDecoder> m_carried;
    std::atomic<IQZImagePtr> m_images[kPixelFormatCount][kSlotCount];
    std::atomic<bool> m_decodeFailed{false};
    std::atomic<int32_t> m_videoFormat{-1};
    std::vector<int32_t> m_layerSizes;
    std::vector<IQZMemPtr> m_layers;
    std::vector<IQZMemPtr> m_receivedLayers;
    bool m_layersMade = false;
    std::atomic<int32_t> m_width{-1};
    std::atomic<int32_t> m_height{-1};
    std::atomic<int32_t> m_scaleShift{-1};
    std::atomic<int32_t> m_maxScaleDown{8};
    std::atomic<int32_t> m_fullLayerCount{-1};
    std::atomic<IQZMemPtr> m_recompressed[3];
    int32_t m_maxRecompressScaleDown = 0;
    bool m_hasOwnDecoders = false;
    // A stream-end frame: the stream's last frame and which of the pictures held at its end it shows.
    std::shared_ptr<TQZVideoFrame> m_heldOf;
    int32_t m_heldIndex = 0;
    // The last frame's pictures drained at its stream's end, per scale-down slot and pixel format.
    std::mutex m_drainLock;
    std::map<std::pair<int32_t, int32_t>, std::vector<IQZImagePtr>> m_drained;
};

namespace {

std::shared_ptr<TQZVideoFrame> NewFrame() {
    auto frame = std::make_shared<TQZVideoFrame>();
    frame->BindSelf();
    return frame;
}

std::vector<IQZMemPtr> RawItems(const IQZDataPtr& tree) {
    std::vector<IQZMemPtr> items;
    for (int32_t i = 0; i < tree->GetCount(); ++i)
        if (tree->GetDataTypeByIndex(i) == dtRawData) items.push_back(tree->GetRawDataByIndex(i));
    return items;
}

// A frame's tree item, nil when absent. Unlike the lenient reads of foundation/QZDataRead.h an item of
// another type fails the frame's read, as every mistyped item of a frame record does.
IQZDataPtr StrictTreeOrNil(const IQZDataPtr& record, std::string_view name) {
    return record->Exists(name) ? record->GetAsQZData(name) : nullptr;
}

// "MotionInfos": items named by detector GUIDs holding the detector records. A malformed name fails the read.
void ReadMotionInfos(const IQZDataPtr& record, TQZVideoFrame& frame) {
    IQZDataPtr infos = StrictTreeOrNil(record, "MotionInfos");
    if (!infos) return;
    for (int32_t i = 0; i < infos->GetCount(); ++i)
        frame.AddMotionInfo(NameToGUID(infos->GetName(i)), infos->GetQZDataByIndex(i));
}

// The image part shared by both readers: field type, key frame flag, chain, reference flag.
void ReadImageFlags(const IQZDataPtr& record, TQZVideoFrame& frame, const IQZVideoFramePtr& reference) {
    frame.m_fieldType = static_cast<TQZVideoFrameFieldType>(
        record->GetEnumSafe("FieldType", TypeInfo_TQZVideoFrameFieldType, vffFullFrame));
    frame.SetChain(record->GetBoolean("KeyFrame", false), reference);
    frame.m_isReferenceFrame = record->GetBoolean("ReferenceFrame", false);
}

void ReadLayers(const IQZDataPtr& record, TQZVideoFrame& frame) {
    if (IQZDataPtr layers = StrictTreeOrNil(record, "Layers")) frame.SetReceivedLayers(RawItems(layers));
}

// ---- Frames log ----

std::mutex g_framesLogLock;
std::deque<std::string> g_framesLogFiles;

void LogCameraFrame(const IQZDataPtr& record, const TGUID& cameraID) {
    const auto& options = QZDebugOptions.CameraFramesLog;
    const int32_t maxFileNumber = options.MaxFileNumber;
    if (!options.Enabled || maxFileNumber <= 0) return;
    try {
        if (options.RemoveFrameFromFrame) record->Remove("Frame");
        std::lock_guard guard(g_framesLogLock);
        while (static_cast<int32_t>(g_framesLogFiles.size()) >= maxFileNumber) {
            std::error_code ec;
            const std::string& oldest = g_framesLogFiles.front();
            if (std::filesystem::exists(oldest, ec) && !std::filesystem::remove(oldest, ec)) break;
            g_framesLogFiles.pop_front();
        }
        const std::filesystem::path folder =
            std::filesystem::path(DebugLogDefaultFolder()) / "CameraFramesLog" / GUIDToName(cameraID);
        std::filesystem::create_directories(folder);
        const std::string fileName =
            (folder / (LocalTimeText(GetUTCNow(), "%.2d-%.2d-%.2d_%.3d") + ".qzd")).string();
        g_framesLogFiles.push_back(fileName);
        CopyQZDataWithoutPasswords(record)->SaveToFile(fileName);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

} // namespace

// ---- Free functions ----

IQZVideoFramePtr CreateVideoFrame() {
    return NewFrame();
}

IQZVideoFramePtr CreateLossOfSignalFrame(TUTCTime imageTime, TQZVideoFrameLossType lossType) {
    auto frame = NewFrame();
    frame->m_imageTime = imageTime;
    frame->m_frameType = vftLossOfSignal;
    frame->m_lossType = lossType;
    return frame;
}

IQZVideoFramePtr ReadVideoFrameFromStream(const IQZDataPtr& record, TGUID& siteID, TGUID& cameraID,
                                          const IQZVideoFramePtr& reference, TUTCTime defaultImageTime,
                                          int32_t receivedSize, int32_t defaultSpeed) {
    auto frame = NewFrame();
    siteID = record->GetGUID("SiteID", GUID_NULL);
    cameraID = record->GetGUID("CameraID", GUID_NULL);
    // A time outside the valid range is refused: the frame takes the default (its arrival) instead.
    frame->m_imageTime = ValidUTCTimeOr(record->GetUTCTime("ImageTime", defaultImageTime), defaultImageTime);
    frame->m_originalSize = record->GetInteger("OriginalSize", receivedSize);
    frame->m_receivedSize = receivedSize;
    frame->m_originalSpeed = record->GetInteger("OriginalSpeedInBps", defaultSpeed);
    frame->m_receivedSpeed = defaultSpeed;
    frame->m_frameType = GetVideoFrameType(record->GetString("FrameType", ""));
    if (frame->m_frameType == vftLossOfSignal) {
        frame->m_lossType = static_cast<TQZVideoFrameLossType>(
            record->GetEnumSafe("LossType", TypeInfo_TQZVideoFrameLossType, vflLossOfCamera));
        return frame;
    }
    ReadImageFlags(record, *frame, reference);
    frame->m_isToStoreFrame = record->GetBoolean("ToStoreFrame", false);
    frame->m_isReducedFps = record->GetBoolean("ReducedFps", false);
    if (!record->Exists("Image")) {
        frame->TakeFrame(record->Exists("Frame") ? record->GetAsRawData("Frame") : nullptr);
        ReadLayers(record, *frame);
    } else {
        frame->CacheImage(CreateQZImageFromQZMem(record->GetAsRawData("Image")));
    }
    if (IQZDataPtr alerts = StrictTreeOrNil(record, "Alerts"))
        for (int32_t i = 0; i < alerts->GetCount(); ++i)
            if (alerts->GetDataTypeByIndex(i) == dtGUID) frame->m_alerts.push_back(alerts->GetGUIDByIndex(i));
    ReadMotionInfos(record, *frame);
    frame->m_log = StrictTreeOrNil(record, "Log");
    LogCameraFrame(record, cameraID);
    return frame;
}

IQZVideoFramePtr ReadPlaybackVideoFrameFromStream(const IQZDataPtr& record,
                                                  const IQZVideoFramePtr& reference) {
    auto frame = NewFrame();
    // Clamped into the valid range, so that the recording's order is kept.
    frame->m_imageTime = ClampUTCTime(record->GetAsUTCTime("TimeStamp"));
    frame->m_frameType = GetVideoFrameType(record->GetString("FrameType", ""));
    if (frame->m_frameType == vftLossOfSignal) return frame;
    ReadImageFlags(record, *frame, reference);
    frame->m_isReducedFps = record->GetBoolean("ReducedFps", false);
    if (record->Exists("Frame")) {
        IQZMemPtr block = record->GetAsRawData("Frame");
        if (HasData(block)) frame->TakeFrame(block);
    }
    ReadLayers(record, *frame);
    ReadMotionInfos(record, *frame);
    frame->m_originalSize = frame->m_receivedSize = frame->GetFrame()->GetSize();
    return frame;
}

std::vector<IQZImagePtr> DrainVideoFrameStream(IQZVideoFrame& frame, int32_t scaleDown, int32_t pixelFormat) {
    TQZVideoFrame* object = frame.GetObject();
    return object ? object->DrainStream(scaleDown, pixelFormat) : std::vector<IQZImagePtr>();
}

std::vector<IQZVideoFramePtr> CreateStreamEndFrames(const IQZVideoFramePtr& last) {
    std::vector<IQZVideoFramePtr> frames;
    TQZVideoFrame* object = last ? last->GetObject() : nullptr;
    if (!object || object->m_heldOf || object->m_frameType != vftImage) return frames;
    const int32_t depth = object->StreamReorderDepth();
    const std::shared_ptr<TQZVideoFrame> source = object->shared_from_this();
    for (int32_t n = 1; n <= depth; ++n) {
        auto frame = NewFrame();
        frame->m_heldOf = source;
        frame->m_heldIndex = n;
        frame->m_imageTime = object->m_imageTime;
        frame->m_isToStoreFrame = object->m_isToStoreFrame;
        frame->m_isReducedFps = object->m_isReducedFps;
        frame->m_originalSize = object->m_originalSize;
        frame->m_receivedSize = object->m_receivedSize;
        // The same data as the last frame: its sizes and format, and a pane's byte count, are the frame's.
        frame->m_frame = object->GetFrame();
        frame->m_payload = object->m_payload;
        frame->m_videoFormat = object->GetVideoFormat();
        frame->m_maxScaleDown = object->GetMaxScaleDown();
        frame->m_width = object->GetWidth();
        frame->m_height = object->GetHeight();
        frame->m_fullLayerCount = object->m_fullLayerCount.load();
        frame->m_scaleShift = object->m_scaleShift.load();
        frames.push_back(frame);
    }
    return frames;
}

bool IsStreamEndFrame(const IQZVideoFramePtr& frame) {
    TQZVideoFrame* object = frame ? frame->GetObject() : nullptr;
    return object && object->m_heldOf;
}

int32_t VideoFrameReorderDepth(const IQZVideoFramePtr& frame) {
    TQZVideoFrame* object = frame ? frame->GetObject() : nullptr;
    return object && !object->m_heldOf ? object->StreamReorderDepth() : 0;
}

void SetVideoFrameImageTime(const IQZVideoFramePtr& frame, TUTCTime imageTime) {
    frame->GetObject()->m_imageTime = imageTime;
}

TQZVideoFrameType GetVideoFrameType(std::string_view text) {
    return text == "Image" ? vftImage : vftLossOfSignal;
}

int32_t ScaleDownIndex(int32_t scaleDown) {
    scaleDown = std::min(std::max(scaleDown, 1), 8);
    if (scaleDown == 1) return 0;
    if (scaleDown < 4) return 1;
    if (scaleDown < 8) return 2;
    return 3;
}

int32_t GetScaleDownFromImageSizes(int32_t sourceWidth, int32_t, int32_t targetWidth, int32_t,
                                   bool oneMoreStep) {
    int32_t n = 0;
    int32_t w = sourceWidth;
    if (targetWidth < sourceWidth)
        for (int i = 0; i < 4; ++i) {
            if (w >= targetWidth && w / 2 < targetWidth) break;
            w /= 2;
            ++n;
        }
    if (n < 3 && oneMoreStep) {
        const int32_t d = sourceWidth >> (n + 1);
        // A 0 x 0 source (a failed size work-out) gives d = 0: no further step then.
        if (d != 0 && static_cast<double>(targetWidth - d) / d < 0.5) ++n;
    }
    return 1 << n;
}

TQZScopedVideoFrameDecoderChoiceProc::TQZScopedVideoFrameDecoderChoiceProc(TQZVideoDecoderChoiceProc proc) {
    std::lock_guard guard(g_choiceLock);
    m_previous = std::exchange(g_choiceProc, std::move(proc));
}

TQZScopedVideoFrameDecoderChoiceProc::~TQZScopedVideoFrameDecoderChoiceProc() {
    std::lock_guard guard(g_choiceLock);
    g_choiceProc = std::move(m_previous);
}

std::vector<std::string> GetCameraFramesLogFiles() {
    std::lock_guard guard(g_framesLogLock);
    return {g_framesLogFiles.begin(), g_framesLogFiles.end()};
}

void ResetCameraFramesLog() {
    std::lock_guard guard(g_framesLogLock);
    g_framesLogFiles.clear();
}
