// The own frame format: header, changed-block list reader, layer split and join, and the exports that look at
// frames without decoding them.
#include "supportlib/frameformat.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "supportlib/base_exports.h"
#include "supportlib/jpeg.h"
#include "supportlib/lib/base/qzmem.h"

namespace kcr {

namespace {

// Marks a frame whose header D_Add_Header_to_JPEG_stream put in front of a finished JPEG; a
// default CodecFrameHeader has kind 0.
constexpr int kHeaderKindAdded = 2;
// Frame bytes a layer-0 block carries before the layer's own bytes: the header and the layer table (plus the
// changed-block list of a format-4 difference frame in between).
constexpr int kLayerPrefixSize = kFrameHeaderSize + kLayerTableSize;
constexpr int kLayerBlockKind = 1;
// Spare bytes D_ComposeFromLayers adds to the sum of the layer sizes. Aligning layers 1 to 3 of a
// format-0 frame can insert up to 3 x 7 = 21 bytes that the sum does not count, so this must not
// drop below that.
constexpr int kComposeSlack = 128;

// LayerTable field offsets.
constexpr int kTableStreamOffsets = 16;
// Both arrays hold one int32 per layer, so the offsets fill bytes 64 to 79 and the sizes follow
// directly at 80.
constexpr int kTableLayerOffsets = 64;
constexpr int kTableLayerSizes = 80;

// Adding 7 and clearing the low three bits rounds up: 237 becomes 240, while 240 stays 240.
int64_t AlignUp8(int64_t value) {
    return (value + 7) & ~int64_t{7};
}

[[noreturn]] void RefuseFrame(const std::string& what) {
    throw CException("Invalid frame: " + what);
}

// Decides whether the layer exports do anything: for other formats they return 0 or leave their
// outputs untouched instead of throwing.
bool IsLayered(int videoFormat) {
    return videoFormat == kVideoFormatMJPEGOld || videoFormat == kVideoFormatMJPEGDiffOld;
}

// The layer table of a format-0 or format-4 frame, with every layer that the frame says it carries checked
// to lie inside the frame.
struct LayerLayout {
    int listSize = 0;   // changed-block list ahead of the table (format-4 difference frames)
    int tableStart = 0; // from the frame start
    // Counted from tableStart, not from the frame start. Offset and size stay 0 for a layer that
    // is not present, so callers can use them without looking at present.
    int32_t offset[kLayerCount] = {};
    int32_t size[kLayerCount] = {};
    // A layer dropped by composing has its stream offset cleared; its table entries still hold the old values
    // and point past the composed frame, so it counts as empty.
    bool present[kLayerCount] = {};
};

// Needs at least kFrameHeaderSize readable bytes at frame, which FrameBytes guarantees. Only a
// format-4 frame with a nonzero frame type has a list ahead of the table; in other frames the
// header's listSize is ignored.
LayerLayout ReadLayerLayout(const unsigned char* frame, int frameSize) {
    const CodecFrameHeader header = CodecFrameHeader::Read(frame);
    LayerLayout layout;
    if (header.videoFormat == kVideoFormatMJPEGDiffOld && header.frameType != 0)
        layout.listSize = header.listSize;
    // The list size comes from the frame, so it is checked before the table address is built from
    // it. The sum is 64-bit because a list size near INT_MAX would overflow an int. Without a
    // list, a frame needs at least 112 + 112 = 224 bytes.
    if (layout.listSize < 0 || int64_t{kLayerPrefixSize} + layout.listSize > frameSize)
        RefuseFrame("layer table outside the frame");
    layout.tableStart = kFrameHeaderSize + layout.listSize;
    const unsigned char* table = frame + layout.tableStart;
    // Layer 0 has no presence mark and must always fit. Layers 1, 2 and 3 are looked up through
    // the int32 values at table bytes 28, 32 and 36 (16 + 4 x 3 and so on), the ones
    // D_ComposeFromLayers clears.
    for (int i = 0; i < kLayerCount; ++i) {
        // Layer i >= 1 carries stream i + 2.
        layout.present[i] = i == 0 || GetInt32LE(table + kTableStreamOffsets + 4 * (i + 2)) != 0;
        if (!layout.present[i]) continue;
        layout.offset[i] = GetInt32LE(table + kTableLayerOffsets + 4 * i);
        layout.size[i] = GetInt32LE(table + kTableLayerSizes + 4 * i);
        // Negative values are refused first, since a negative offset could make the sum look small
        // enough. The sum then runs in 64 bits, so large offsets and sizes cannot wrap past the
        // check.
        if (layout.offset[i] < 0 || layout.size[i] < 0 ||
            int64_t{layout.tableStart} + layout.offset[i] + layout.size[i] > frameSize)
            RefuseFrame("layer " + std::to_string(i) + " outside the frame");
    }
    return layout;
}

// The size includes these 32 bytes. The format at byte 24 is stored as 32 bits, unlike the 16-bit
// field of the frame header, and D_ComposeFromLayers reads it back that way. The index is
// informative there: composing goes by the position in the array.
void WriteLayerBlockHeader(unsigned char* block, int size, int index, int videoFormat) {
    std::memset(block, 0, kLayerBlockHeaderSize);
    PutInt32LE(block, kLayerBlockKind);
    PutInt32LE(block + 4, size);
    PutInt32LE(block + 16, kLayerCount);
    PutInt32LE(block + 20, index);
    PutInt32LE(block + 24, videoFormat);
}

// The returned pointer refers to the block's own bytes, so it must not be used after the block is
// resized.
const unsigned char* BlockBytes(const CQZMem* block, int minimumSize, const char* what) {
    if (block == nullptr) throw CException("Using null-pointer");
    if (block->GetSize() < minimumSize || (block->GetSize() > 0 && block->GetPtr() == nullptr))
        throw CException(std::string(what) + " too short: " + std::to_string(block->GetSize()) + " bytes");
    return block->GetPtr();
}

} // namespace

// ---- Header ----

void CodecFrameHeader::Write(unsigned char* frame) const {
    // Bytes 12-15, 40-63, 72-83 and 96-111 have no field and stay zero. Reading a header and
    // writing it back therefore drops whatever those bytes held.
    std::memset(frame, 0, kFrameHeaderSize);
    PutInt32LE(frame, headerKind);
    PutInt32LE(frame + 4, frameSize);
    PutInt32LE(frame + 8, headerSize);
    std::memcpy(frame + 16, requestValue, sizeof requestValue);
    PutInt16LE(frame + 24, videoFormat);
    PutInt16LE(frame + 26, frameType);
    PutInt16LE(frame + 28, frameTypeCopy);
    PutInt16LE(frame + 30, addedHeaderMark);
    PutInt32LE(frame + 32, width);
    PutInt32LE(frame + 36, height);
    PutInt16LE(frame + 64, quality);
    PutInt16LE(frame + 66, blockSize);
    PutInt32LE(frame + 68, pictureOffset);
    PutInt32LE(frame + 84, changedBlocks);
    PutInt32LE(frame + 88, listSize);
    PutInt32LE(frame + 92, pictureSize);
}

// Uses the same offsets as Write, and the two must change together. Nothing is validated here:
// sizes and counts are the frame's own claims until a caller checks them.
CodecFrameHeader CodecFrameHeader::Read(const unsigned char* frame) {
    CodecFrameHeader header;
    header.headerKind = GetInt32LE(frame);
    header.frameSize = GetInt32LE(frame + 4);
    header.headerSize = GetInt32LE(frame + 8);
    std::memcpy(header.requestValue, frame + 16, sizeof header.requestValue);
    header.videoFormat = GetInt16LE(frame + 24);
    header.frameType = GetInt16LE(frame + 26);
    header.frameTypeCopy = GetInt16LE(frame + 28);
    header.addedHeaderMark = GetInt16LE(frame + 30);
    header.width = GetInt32LE(frame + 32);
    header.height = GetInt32LE(frame + 36);
    header.quality = GetInt16LE(frame + 64);
    header.blockSize = GetInt16LE(frame + 66);
    header.pictureOffset = GetInt32LE(frame + 68);
    header.changedBlocks = GetInt32LE(frame + 84);
    header.listSize = GetInt32LE(frame + 88);
    header.pictureSize = GetInt32LE(frame + 92);
    return header;
}

// A smaller minimumSize is raised to the header size, so callers may read every header field
// without a further check.
const unsigned char* FrameBytes(const CQZMem* frame, int minimumSize) {
    return BlockBytes(frame, std::max(minimumSize, kFrameHeaderSize), "Frame");
}

unsigned char* ResetBlock(CQZMem& block, int size) {
    block.SetSize(0);
    block.SetSize(size);
    // A failed allocation shows up here as a null pointer. Callers write to the result at once, so
    // it has to be caught before returning.
    if (size > 0 && block.GetPtr() == nullptr)
        throw CException("Memory block: " + std::to_string(size) + " bytes cannot be allocated");
    return block.GetPtr();
}

// ---- Changed-block list ----

int ChangedBlockPackedSize(int bits, int count) {
    // A list without blocks ends after its fixed part.
    if (count == 0) return 0;
    // Rounds to a multiple of 4 and leaves 4 to 7 bytes beyond the whole bytes of packed bits, so
    // a last partial byte is covered too. With 5 bits and 10 values, 50 / 8 gives 6, plus 7 is 13,
    // rounded down to 12, where 7 bytes hold the bits. Writers and readers of the list must agree
    // on this exact size, padding included.
    return static_cast<int>((int64_t{bits} * count / 8 + 7) & ~int64_t{3});
}

int ChangedBlockListSize(int bits, int count, int escapes) {
    return kChangedBlockListFixedSize + 4 * escapes + ChangedBlockPackedSize(bits, count);
}

// All counts are checked against blockCount and size before anything is reserved or read through
// them. Then each index is rebuilt as base plus a packed value, with escapes raising base on the
// way.
std::vector<int32_t> ReadChangedBlockList(const unsigned char* list, int size, int32_t blockCount) {
    auto refuse = [](const std::string& what) -> void {
        throw CException("Invalid changed-block list: " + what);
    };
    if (list == nullptr || size < kChangedBlockListFixedSize) refuse("too short");
    const int32_t count = GetInt32LE(list);
    const int32_t escapeCount = GetInt32LE(list + 4);
    const int bits = list[8];
    if (count < 0 || count > blockCount) refuse("block count " + std::to_string(count));
    if (escapeCount < 0 || escapeCount > count) refuse("escape count " + std::to_string(escapeCount));
    if (bits > kMaxChangedBlockBits) refuse("bits " + std::to_string(bits));
    // Computed in 64 bits because the counts are still unproven. Once it fits in size, the int
    // arithmetic that places the packed values behind the escapes cannot overflow.
    const int64_t needed =
        int64_t{kChangedBlockListFixedSize} + 4 * int64_t{escapeCount} + ChangedBlockPackedSize(bits, count);
    if (needed > size) refuse("size " + std::to_string(size) + " below " + std::to_string(needed));

    const unsigned char* escapes = list + kChangedBlockListFixedSize;
    const unsigned char* packed = escapes + 4 * escapeCount;
    std::vector<int32_t> indices;
    indices.reserve(static_cast<size_t>(count));
    int64_t base = 0;
    int32_t nextEscape = 0;
    int64_t previous = -1;
    for (int32_t i = 0; i < count; ++i) {
        // Several escapes may share a position and add up. With 4 bits, an escape {1, 2} raises
        // base by 2 x 16 = 32 before value 1, so a packed 5 there means block 37. The raise stays
        // in force for all later values.
        while (nextEscape < escapeCount && static_cast<uint16_t>(GetInt16LE(escapes + 4 * nextEscape)) == i) {
            base += int64_t{static_cast<uint16_t>(GetInt16LE(escapes + 4 * nextEscape + 2))} << bits;
            ++nextEscape;
        }
        // Value i occupies bits i*B .. i*B+B-1, least significant bit first.
        uint32_t value = 0;
        const int64_t firstBit = int64_t{i} * bits;
        // With 0 bits the loop does not run and the value is 0, so the index comes from base alone
        // and each further block needs an escape.
        for (int b = 0; b < bits; ++b) {
            const int64_t bit = firstBit + b;
            value |= uint32_t{(packed[bit / 8] >> (bit % 8)) & 1u} << b;
        }
        const int64_t index = base + value;
        // Starting previous at -1 lets block 0 through. Demanding a strict increase rejects
        // duplicates, and the upper bound makes the narrowing to int32_t below lossless.
        if (index <= previous || index >= blockCount) refuse("block index " + std::to_string(index));
        indices.push_back(static_cast<int32_t>(index));
        previous = index;
    }
    // An escape that never applied was stored out of order or past the last value.
    if (nextEscape != escapeCount) refuse("escapes out of order");
    return indices;
}

// ---- Exports ----

int D_GetVideoFormat(CQZMem* frame) {
    // Only two bytes are read, but a block shorter than the whole header is still refused.
    return TranslateExceptions([&] { return int{GetInt16LE(FrameBytes(frame) + 24)}; });
}

void D_GetFrameInfo(CQZMem* frame, int& width, int& height, int& videoFormat, int& frameType, int& keyFlag,
                    CQZMem* payload) {
    TranslateExceptions([&] {
        if (frame == nullptr) return;
        const CodecFrameHeader header = CodecFrameHeader::Read(FrameBytes(frame));
        width = header.width;
        height = header.height;
        videoFormat = header.videoFormat;
        frameType = header.frameType;
        const bool hasKeyFrames =
            videoFormat == 2 || videoFormat == 4 || videoFormat == 5 || videoFormat == 6 || videoFormat == 7;
        // Formats 0 and 3 report 0 here even when their frame type is 0.
        keyFlag = hasKeyFrames && frameType == 0 ? 1 : 0;
        // FrameBytes has ensured at least 112 bytes, so the view holds at least 112 - 64 = 48
        // bytes.
        if (payload != nullptr)
            payload->Map(*frame, kFramePayloadViewOffset, frame->GetSize() - kFramePayloadViewOffset);
    });
}

void D_GetFrameInfo(const void* data, int size, int& width, int& height, int& videoFormat, int& frameType,
                    int& keyFlag, void*& payload, int& payloadSize) {
    TranslateExceptions([&] {
        CQZMem frame(const_cast<void*>(data), size);
        CQZMem payloadView;
        D_GetFrameInfo(&frame, width, height, videoFormat, frameType, keyFlag, &payloadView);
        // The pointer is handed out after both local blocks are gone, so it must refer to the
        // caller's data, which has to stay alive as long as payload is used.
        payload = payloadView.GetPtr();
        payloadSize = payloadView.GetPtr() ? payloadView.GetSize() : 0;
    });
}

int D_GetLayerCount(CQZMem* frame) {
    return TranslateExceptions(
        [&] { return IsLayered(GetInt16LE(FrameBytes(frame) + 24)) ? kLayerCount : 0; });
}

// Absent layers report 0. For a frame of another format, sizes is left untouched.
void D_GetLayerSizes(CQZMem* frame, int32_t sizes[kLayerCount]) {
    TranslateExceptions([&] {
        const unsigned char* bytes = FrameBytes(frame);
        if (!IsLayered(GetInt16LE(bytes + 24))) return;
        if (sizes == nullptr) throw CException("Using null-pointer");
        const LayerLayout layout = ReadLayerLayout(bytes, frame->GetSize());
        for (int i = 0; i < kLayerCount; ++i)
            sizes[i] = layout.size[i];
        // The changed-block list travels with layer 0.
        sizes[0] += layout.listSize;
    });
}

// Layer 0's block carries a copy of the frame header, the list and the layer table, which is what
// D_ComposeFromLayers rebuilds the frame from. An absent layer still gets a block, made of the
// 32-byte block header alone.
int D_DecomposeToLayers(CQZMem* frame, CQZMem* layers[kLayerCount]) {
    return TranslateExceptions([&] {
        const unsigned char* bytes = FrameBytes(frame);
        const int videoFormat = GetInt16LE(bytes + 24);
        if (!IsLayered(videoFormat)) return 0;
        if (layers == nullptr) throw CException("Using null-pointer");
        const LayerLayout layout = ReadLayerLayout(bytes, frame->GetSize());
        const int prefix = kLayerPrefixSize + layout.listSize;
        // The blocks are held here until all four are complete. An exception midway frees them and
        // leaves the caller's array unchanged.
        std::unique_ptr<CQZMem> made[kLayerCount];
        for (int i = 0; i < kLayerCount; ++i) {
            const int head = kLayerBlockHeaderSize + (i == 0 ? prefix : 0);
            const int64_t blockSize = int64_t{head} + layout.size[i];
            if (blockSize > INT_MAX) RefuseFrame("layer " + std::to_string(i) + " too large");
            made[i] = std::make_unique<CQZMem>();
            unsigned char* out = ResetBlock(*made[i], static_cast<int>(blockSize));
            WriteLayerBlockHeader(out, static_cast<int>(blockSize), i, videoFormat);
            if (i == 0) std::memcpy(out + kLayerBlockHeaderSize, bytes, static_cast<size_t>(prefix));
            if (layout.size[i] > 0)
                std::memcpy(out + head, bytes + layout.tableStart + layout.offset[i],
                            static_cast<size_t>(layout.size[i]));
        }
        for (int i = 0; i < kLayerCount; ++i)
            layers[i] = made[i].release();
        return kLayerCount;
    });
}

void D_ComposeFromLayers(CQZMem* target, CQZMem* const layers[], int count) {
    TranslateExceptions([&] {
        if (target == nullptr || layers == nullptr) throw CException("Using null-pointer");
        if (count < 1 || count > kLayerCount)
            throw CException("Invalid layer count " + std::to_string(count));
        // Checked in three steps, because each minimum depends on bytes the previous one made
        // readable: the format, then the frame header and table, then the list.
        const unsigned char* first = BlockBytes(layers[0], kLayerBlockHeaderSize, "Layer");
        const int videoFormat = GetInt32LE(first + 24);
        if (!IsLayered(videoFormat)) return;
        first = BlockBytes(layers[0], kLayerBlockHeaderSize + kLayerPrefixSize, "Layer");
        const unsigned char* frameHead = first + kLayerBlockHeaderSize;
        int listSize = 0;
        if (videoFormat == kVideoFormatMJPEGDiffOld && GetInt16LE(frameHead + 26) != 0)
            listSize = GetInt32LE(frameHead + 88);
        if (listSize < 0) throw CException("Invalid layer: list size " + std::to_string(listSize));
        const int64_t prefix = int64_t{kLayerPrefixSize} + listSize;
        // The minimum is capped at INT_MAX, since a list size near that limit would turn negative
        // in the cast and pass the check.
        BlockBytes(layers[0], static_cast<int>(std::min<int64_t>(INT_MAX, kLayerBlockHeaderSize + prefix)),
                   "Layer");

        // Layer 0's share already includes the prefix, so the total covers the whole frame. Bytes
        // not filled by layers stay zero, and target keeps this full size, slack included.
        int64_t total = kComposeSlack;
        for (int i = 0; i < count; ++i) {
            BlockBytes(layers[i], kLayerBlockHeaderSize, "Layer");
            total += layers[i]->GetSize() - kLayerBlockHeaderSize;
        }
        if (total > INT_MAX) throw CException("Invalid layers: frame too large");

        // The layers are read after target has been emptied, so target must be a block apart from
        // them.
        unsigned char* out = ResetBlock(*target, static_cast<int>(total));
        std::memset(out, 0, static_cast<size_t>(total));
        // The header and the layer table are copied as they were, and layer offsets are not
        // recalculated. The placement below must therefore reproduce the layout the table
        // describes.
        std::memcpy(out, frameHead, static_cast<size_t>(prefix));
        // Format 0 starts every layer on a multiple of 8; format 4 packs them one after the other.
        const bool align = videoFormat == kVideoFormatMJPEGOld;
        int64_t position = prefix;
        for (int i = 0; i < count; ++i) {
            const int64_t skip = kLayerBlockHeaderSize + (i == 0 ? prefix : 0);
            const int64_t length = layers[i]->GetSize() - skip;
            // In format 0 the prefix is 224, already a multiple of 8. A 13-byte layer 0 ends at
            // 237, so layer 1 starts at 240.
            if (align) position = AlignUp8(position);
            if (length > 0)
                std::memcpy(out + position, layers[i]->GetPtr() + skip, static_cast<size_t>(length));
            position += std::max<int64_t>(length, 0);
        }
        // Streams 3, 4 and 5 belong to layers 1, 2 and 3: the decoder skips a stream whose offset is 0.
        unsigned char* table = out + kFrameHeaderSize + listSize;
        // With count 2, layers 2 and 3 are missing and table bytes 32 to 39 are cleared.
        // ReadLayerLayout then treats them as absent.
        for (int layer = count; layer < kLayerCount; ++layer)
            PutInt32LE(table + kTableStreamOffsets + 4 * (layer + 2), 0);
    });
}

void D_Add_Header_to_JPEG_stream(CQZMem* target, const void* jpeg, int size) {
    TranslateExceptions([&] {
        if (target == nullptr || (jpeg == nullptr && size > 0)) throw CException("Using null-pointer");
        // The upper limit keeps size + kFrameHeaderSize within an int.
        if (size < 0 || size > INT_MAX - kFrameHeaderSize) throw CException("Invalid JPEG size");
        int width = 0;
        int height = 0;
        int components = 0;
        CJPEGDecoder decoder;
        // Runs before target is touched, so a JPEG that is refused here leaves the target's
        // content as it was.
        decoder.ReadHeader(static_cast<const unsigned char*>(jpeg), size, width, height, components);
        // The JPEG may lie in the target's own bytes: keep a copy of it while the target is resized.
        const auto* source = static_cast<const unsigned char*>(jpeg);
        std::vector<unsigned char> copy;
        const unsigned char* own = target->GetPtr();
        // Two ranges overlap when each starts before the other ends. This also catches a JPEG that
        // begins inside the target at any offset, not just at its start.
        if (own != nullptr && source != nullptr && source < own + target->GetSize() && own < source + size) {
            copy.assign(source, source + size);
            source = copy.data();
        }
        unsigned char* out = ResetBlock(*target, size + kFrameHeaderSize);
        CodecFrameHeader header;
        header.headerKind = kHeaderKindAdded;
        header.frameSize = size + kFrameHeaderSize;
        header.videoFormat = kVideoFormatMJPEG;
        header.addedHeaderMark = 1;
        header.width = width;
        header.height = height;
        header.Write(out);
        if (size > 0) std::memcpy(out + kFrameHeaderSize, source, static_cast<size_t>(size));
    });
}

} // namespace kcr
