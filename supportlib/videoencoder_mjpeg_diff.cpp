// MJPEG-difference (video format 7) encoder and decoder.
#include "supportlib/videoencoder_mjpeg_diff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "supportlib/base_exports.h"
#include "supportlib/qzdata.h"

namespace kcr {

namespace {

// Saves space between complete pictures by sending just the 16 x 16 blocks that differ from the
// last key frame. The encoder compares mean brightness per block, puts the changed blocks side by
// side into a strip, and sends their packed indices with the strip's JPEG; when too many changed,
// it sends a key frame. The decoder keeps the last key frame as reference and pastes the strip's
// blocks onto a copy of it. Neither side updates its reference from a difference frame, so each
// one depends on the key frame alone and a lost one spoils no other.
constexpr int kDiffHeaderKindEncoded = 3;
constexpr int kFrameTypeKey = 0;
constexpr int kFrameTypeDifference = 1;
// Block indices travel as 16-bit values inside the encoder.
constexpr int64_t kMaxBlocks = 65536;

void ClearDiffImage(CQZImage& image) {
    kcr::ClearImage(image.Impl());
}

// A black picture of format: luma 0 and neutral chroma where the format has chroma. A reference made before
// its first key frame shows this, never leftover memory. One row of samples is converted and repeated down
// the picture: converting every pixel of a large picture cost seconds.
void MakeBlack(CQZImage& image, int format, int width, int height) {
    CreateBySizeInPixels(image, format, width, height);
    if (format == kPixelFormatRGBBayer || format == kPixelFormatYUVBayerBlock) {
        ClearDiffImage(image);
        return;
    }
    CQZImageImplBase& to = image.Impl();
    CQZImage grey, row;
    // The grey picture is one row of samples high, which can be several pixel rows, so that the
    // conversion yields exactly one sample row to repeat.
    CreateBySizeInPixels(grey, kPixelFormatGray, width, to.GetSampleDy());
    ClearDiffImage(grey);
    ConvertInto(grey, format, row);
    const CQZImageImplBase& from = row.Impl();
    const size_t rowBytes =
        static_cast<size_t>(from.GetDxInSamples()) * static_cast<size_t>(from.GetSampleSize());
    for (int y = 0; y < to.GetDyInSamples(); ++y)
        std::memcpy(to.GetPtrOfSample(0, y), from.GetPtrOfSample(0, 0), rowBytes);
}

bool SameSize(const CQZImage& image, int width, int height) {
    return image.IsAssigned() && image.Impl().GetDxInPixels() == width &&
           image.Impl().GetDyInPixels() == height;
}

} // namespace

// Writes each index as its offset in a window of 2^bits that moves only upwards, and records an
// escape whenever the window has to move. The indices must therefore be ascending, which the scan
// in EncodeDifference provides. With 4 bits, the indices 3, 20, 50 become the values 3, 4, 2 and
// the escapes (position 1, 1 step) and (position 2, 2 steps), as the window starts at 0, then 16,
// then 48. With 0 bits no values are packed and the escapes carry everything.
std::vector<unsigned char> PackBlockIndices(const std::vector<uint16_t>& indices, int bits) {
    if (bits < 0 || bits > kMaxChangedBlockBits) throw CException("Invalid bits per block index");
    const int count = static_cast<int>(indices.size());
    const int64_t step = int64_t{1} << bits;
    const uint32_t mask = static_cast<uint32_t>(step - 1);
    std::vector<ChangedBlockEscape> escapes;
    // flush writes without a bounds check, so ChangedBlockPackedSize has to count the last, partly
    // filled 16-bit word as well.
    std::vector<unsigned char> packed(static_cast<size_t>(ChangedBlockPackedSize(bits, count)));
    size_t written = 0;
    const auto flush = [&](uint32_t word) {
        packed[written++] = static_cast<unsigned char>(word);
        packed[written++] = static_cast<unsigned char>(word >> 8);
    };
    int64_t base = 0, bound = step;
    uint32_t accumulator = 0;
    int pending = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t v = indices[static_cast<size_t>(i)];
        if (v >= bound) {
            int steps = 0;
            while (v >= bound) {
                base += step;
                bound += step;
                ++steps;
            }
            escapes.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(steps)});
        }
        // Fewer than 16 bits are waiting here, so values of up to 16 bits fit the 32-bit
        // accumulator. The values 3, 4, 2 of 4 bits each leave 0x243 with 12 bits pending, which
        // the flush after the loop writes as the bytes 43 02.
        accumulator |= (static_cast<uint32_t>(v - base) & mask) << pending;
        pending += bits;
        while (pending >= 16) {
            flush(accumulator);
            accumulator >>= 16;
            pending -= 16;
        }
    }
    if (pending > 0) flush(accumulator);

    const int escapeCount = static_cast<int>(escapes.size());
    std::vector<unsigned char> list(static_cast<size_t>(ChangedBlockListSize(bits, count, escapeCount)), 0);
    // Layout: number of indices, number of escapes, one byte of bits per index, then from the end
    // of the fixed part the escapes of 4 bytes each and the packed words. The decoder hands this
    // list to ReadChangedBlockList.
    PutInt32LE(list.data(), count);
    PutInt32LE(list.data() + 4, escapeCount);
    list[8] = static_cast<unsigned char>(bits);
    unsigned char* at = list.data() + kChangedBlockListFixedSize;
    for (const ChangedBlockEscape& escape : escapes) {
        PutInt16LE(at, static_cast<int16_t>(escape.position));
        PutInt16LE(at + 2, static_cast<int16_t>(escape.steps));
        at += 4;
    }
    if (!packed.empty()) std::memcpy(at, packed.data(), packed.size());
    return list;
}

// ---- Encoder ----

void CVideoEncoderMJPEGDIFF::Config(const CQZData& options) {
    // m_mutex is taken again in the base Config called below while this lock is held, so it must
    // be one that the same thread may lock twice.
    CMutexLock lock(m_mutex);
    int32_t width = m_width, height = m_height;
    ReadIntOption(options, "Width", width);
    ReadIntOption(options, "Height", height);
    int32_t interval = m_keyFrameInterval, bits = m_bits, threshold = m_pixelThreshold;
    ReadIntOption(options, "IFrameInterval", interval);
    ReadIntOption(options, "Bits", bits);
    ReadIntOption(options, "PixelThreshold", threshold);
    std::printf("pixel threshold: %i\n", threshold);
    std::fflush(stdout);
    // The packer works through a 32-bit accumulator; wider values would lose bits.
    if (bits < 0 || bits > kMaxChangedBlockBits) throw CException("Invalid Bits " + std::to_string(bits));
    // Index 65535 is the last a 16-bit value can hold: 4096 x 4096 has 256 x 256 = 65536 blocks
    // and just passes. A size that isn't positive is left to the base Config to refuse.
    if (width > 0 && height > 0 && int64_t{width / kDiffBlockSize} * (height / kDiffBlockSize) > kMaxBlocks)
        throw CException("Too many blocks for a difference frame: " + std::to_string(width) + " x " +
                         std::to_string(height));

    CVideoEncoderMJPEG::Config(options); // checks the size, sets up the compressor and the work block
    m_keyFrameInterval = interval;
    m_bits = bits;
    m_pixelThreshold = threshold;
    // At 1920 x 1080 this gives 8100 blocks and a limit of 3240 changed ones, 40 percent; beyond
    // it EncodeDifference gives up and a key frame is sent.
    const auto blocks = static_cast<uint32_t>(int64_t{m_width} * m_height / 256);
    m_maxChangedBlocks = static_cast<int32_t>(uint64_t{blocks} * 40 / 100);
    // Process compares the counter as unsigned, where -1 is the largest value and below no
    // interval, so the first frame after a configuration is a key frame and fills
    // m_referenceMeans.
    m_frameCounter = -1;
    m_changedIndices.clear();
    m_changedIndices.reserve(blocks);
    m_packed.assign(blocks + 8, 0);

    CreateBySizeInPixels(m_strip, kPixelFormatUYVY, kDiffBlockSize * m_maxChangedBlocks, kDiffBlockSize);
    CreateBySizeInPixels(m_referenceMeans, kPixelFormatGray, m_width / kDiffBlockSize,
                         m_height / kDiffBlockSize);
    ClearDiffImage(m_referenceMeans);
    CreateBySizeInPixels(m_changedMap, kPixelFormatGray, m_width / kDiffBlockSize, m_height / kDiffBlockSize);
}

// Makes one grey pixel per whole 16 x 16 block. Edge pixels outside whole blocks have no mean:
// 1080 rows give 67 block rows, which cover 1072.
void CVideoEncoderMJPEGDIFF::ComputeBlockMeans(const CQZImage& uyvy, CQZImage& means) {
    const CQZImageImplBase& picture = uyvy.Impl();
    if (picture.GetPixelFormat() != kPixelFormatUYVY) throw CException("Block means need a UYVY picture");
    const int columns = picture.GetDxInPixels() / kDiffBlockSize,
              rows = picture.GetDyInPixels() / kDiffBlockSize;
    CreateBySizeInPixels(means, kPixelFormatGray, columns, rows);
    CQZImageImplBase& target = means.Impl();
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx) {
            int sum = 0;
            for (int y = 0; y < kDiffBlockSize; ++y) {
                const auto* samples = static_cast<const TUYVY8*>(picture.GetPtrOfSample(8 * bx, 16 * by + y));
                for (int i = 0; i < 8; ++i)
                    sum += samples[i].y0 + samples[i].y1;
            }
            // Shifting by 8 divides by the 256 pixels of a block; the largest sum, 256 * 255 =
            // 65280, gives 255.
            static_cast<TGray8*>(target.GetPtrOfSample(bx, by))->y = static_cast<unsigned char>(sum >> 8);
        }
}

// Fills what both frame types share. Width and height are those of the whole picture even when the
// JPEG is a strip, since the decoder compares its reference with them.
CodecFrameHeader CVideoEncoderMJPEGDIFF::HeaderFor(int frameSize, int frameType,
                                                   const EncodeRequest& request) const {
    CodecFrameHeader header;
    header.headerKind = kDiffHeaderKindEncoded;
    header.frameSize = frameSize;
    std::memcpy(header.requestValue, request.value, sizeof header.requestValue);
    header.videoFormat = static_cast<int16_t>(GetVideoFormat());
    header.frameType = static_cast<int16_t>(frameType);
    header.frameTypeCopy = static_cast<int16_t>(frameType);
    header.width = m_width;
    header.height = m_height;
    header.quality = static_cast<int16_t>(m_quality);
    header.blockSize = kDiffBlockSize;
    return header;
}

void CVideoEncoderMJPEGDIFF::Process(CQZMem& output, const CQZImage& image, const EncodeRequest& request) {
    CMutexLock lock(m_mutex);
    if (!m_jpeg) throw CException("Encoder not configured");
    CQZImage current;
    ViewAs(image, current, kPixelFormatUYVY);
    CQZImage computedMeans;
    const CQZImage* means = request.blockMeans;
    if (means == nullptr) {
        ComputeBlockMeans(current, computedMeans);
        means = &computedMeans;
    }

    const CQZImageImplBase& picture = current.Impl();
    const CQZImageImplBase& reference = m_referenceMeans.Impl();
    const bool meansFit = means->IsAssigned() && means->Impl().GetPixelFormat() == kPixelFormatGray &&
                          SameSize(*means, reference.GetDxInPixels(), reference.GetDyInPixels());
    if (picture.GetDxInPixels() != m_width || picture.GetDyInPixels() != m_height || !meansFit) {
        const int meansWidth = means->IsAssigned() ? means->Impl().GetDxInPixels() : 0;
        const int meansHeight = means->IsAssigned() ? means->Impl().GetDyInPixels() : 0;
        GetLogger()->Print(
            2, "Image dimensions differ! encoder setting: (%ix%i, %ix%i), input: (%ix%i, %ix%i)\n", m_width,
            m_height, reference.GetDxInPixels(), reference.GetDyInPixels(), picture.GetDxInPixels(),
            picture.GetDyInPixels(), meansWidth, meansHeight);
        throw CException("Image dimensions differ");
    }

    // The counter is 0 for a key frame and goes up after each frame. With an interval of 10, the
    // key frame is followed by 9 differences at counts 1 to 9, and count 10 brings the next key
    // frame. Intervals 0 and 1 make every frame a key frame; a negative one, read as unsigned, is
    // so large that in practice it isn't reached.
    if (static_cast<uint32_t>(m_frameCounter) < static_cast<uint32_t>(m_keyFrameInterval) &&
        !request.forceKeyFrame) {
        // A refusal leaves output untouched, so the key frame can be written in its place.
        if (!EncodeDifference(output, current, *means, request))
            EncodeKeyFrame(output, current, *means, request);
    } else {
        EncodeKeyFrame(output, current, *means, request);
    }
    ++m_frameCounter;
}

void CVideoEncoderMJPEGDIFF::EncodeKeyFrame(CQZMem& output, const CQZImage& current, const CQZImage& means,
                                            const EncodeRequest& request) {
    // Later frames are compared with this key frame rather than with the frame before them. That
    // matches the decoder, which pastes onto the key frame, and lets slow changes add up until
    // they pass the threshold.
    CopyPixels(means, m_referenceMeans);
    // A difference frame leaves the compressor set up for its strip, so the full size has to be
    // set again.
    m_jpeg->Setup(m_width, m_height, m_quality);
    CQZImage yuv;
    ViewAs(current, yuv, kPixelFormatYUV);
    int compressedSize = 0;
    m_jpeg->Encode(static_cast<const unsigned char*>(yuv.GetPtr()), 0, m_work.GetPtr(), m_work.GetSize(),
                   compressedSize, yuv.GetScanlineSize());
    m_compressedSize = compressedSize;

    const int frameSize = compressedSize + kFrameHeaderSize;
    unsigned char* frame = ResetBlock(output, frameSize);
    HeaderFor(frameSize, kFrameTypeKey, request).Write(frame);
    std::memcpy(frame + kFrameHeaderSize, m_work.GetPtr(), static_cast<size_t>(compressedSize));
    m_frameCounter = 0;
}

bool CVideoEncoderMJPEGDIFF::EncodeDifference(CQZMem& output, const CQZImage& current, const CQZImage& means,
                                              const EncodeRequest& request) {
    // Marks go to a separate map, so a neighbour that was merely marked doesn't mark neighbours of
    // its own: one changed block inside the picture gives 5 marked blocks, one in a corner 3.
    ClearDiffImage(m_changedMap);
    const CQZImageImplBase& reference = m_referenceMeans.Impl();
    const CQZImageImplBase& now = means.Impl();
    CQZImageImplBase& map = m_changedMap.Impl();
    const int columns = reference.GetDxInPixels(), rows = reference.GetDyInPixels();
    const auto valueAt = [](const CQZImageImplBase& grey, int x, int y) {
        return static_cast<int>(static_cast<const TGray8*>(grey.GetPtrOfSample(x, y))->y);
    };
    const auto mark = [&](int x, int y) { static_cast<TGray8*>(map.GetPtrOfSample(x, y))->y = 255; };
    // A changed block takes its four neighbours along: motion that crosses a block edge is often still below
    // the threshold in the block it enters.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            if (std::abs(valueAt(reference, x, y) - valueAt(now, x, y)) <= m_pixelThreshold) continue;
            mark(x, y);
            if (x > 0) mark(x - 1, y);
            if (x < columns - 1) mark(x + 1, y);
            if (y > 0) mark(x, y - 1);
            if (y < rows - 1) mark(x, y + 1);
        }
    m_changedIndices.clear();
    // Scanning row by row gives ascending indices without duplicates, as PackBlockIndices needs.
    // In a grid of 120 columns, block 10 of row 2 is index 250.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            if (valueAt(map, x, y) == 255) m_changedIndices.push_back(static_cast<uint16_t>(y * columns + x));
    const int count = static_cast<int>(m_changedIndices.size());
    if (count > m_maxChangedBlocks) return false;

    int compressedSize = 0;
    if (count > 0) {
        CreateBySizeInPixels(m_strip, kPixelFormatUYVY, kDiffBlockSize * count, kDiffBlockSize);
        const CQZImageImplBase& picture = current.Impl();
        CQZImageImplBase& strip = m_strip.Impl();
        for (int i = 0; i < count; ++i) {
            const int index = m_changedIndices[static_cast<size_t>(i)];
            // Index 250 in 120 columns is taken from sample 80 of rows 32 to 47 and goes to sample
            // 8 * i of the strip. A block's place in the strip is its place in the list.
            const int bx = index % columns, by = index / columns;
            for (int y = 0; y < kDiffBlockSize; ++y)
                std::memcpy(strip.GetPtrOfSample(8 * i, y), picture.GetPtrOfSample(8 * bx, 16 * by + y),
                            8 * sizeof(TUYVY8));
        }
    }
    // With no changed block the list is still written with a count of 0, and the frame ends after
    // it with no picture.
    m_packed = PackBlockIndices(m_changedIndices, m_bits);
    if (count > 0) {
        m_jpeg->Setup(kDiffBlockSize * count, kDiffBlockSize, m_quality);
        CQZImage yuv;
        ViewAs(m_strip, yuv, kPixelFormatYUV);
        m_jpeg->Encode(static_cast<const unsigned char*>(yuv.GetPtr()), 0, m_work.GetPtr(), m_work.GetSize(),
                       compressedSize, yuv.GetScanlineSize());
    }
    m_compressedSize = compressedSize;

    const int listSize = static_cast<int>(m_packed.size());
    const int frameSize = compressedSize + listSize + kFrameHeaderSize;
    unsigned char* frame = ResetBlock(output, frameSize);
    CodecFrameHeader header = HeaderFor(frameSize, kFrameTypeDifference, request);
    header.listSize = listSize;
    header.changedBlocks = count;
    header.pictureSize = compressedSize;
    header.pictureOffset = kFrameHeaderSize + listSize;
    header.Write(frame);
    std::memcpy(frame + kFrameHeaderSize, m_packed.data(), static_cast<size_t>(listSize));
    if (compressedSize > 0)
        std::memcpy(frame + kFrameHeaderSize + listSize, m_work.GetPtr(),
                    static_cast<size_t>(compressedSize));
    return true;
}

// ---- Decoder ----

void CVideoDecoderMJPEGDIFF::Config(const CQZData& options) {
    // The reference was decoded at the scale in use, while the base Config applies a new one at
    // once. Putting the old value back keeps difference frames matching the reference until a key
    // frame takes the new scale.
    const int32_t inUse = m_scaleDownInUse;
    CVideoDecoderMJPEG::Config(options);
    m_scaleDownInUse = inUse;
}

void CVideoDecoderMJPEGDIFF::CheckPicture(const unsigned char* jpeg, int size, int width, int height) {
    int jpegWidth = 0, jpegHeight = 0, components = 0;
    m_jpeg.ReadHeader(jpeg, size, jpegWidth, jpegHeight, components);
    // The picture must be the one the header announces: the reference and the pasting rely on its size.
    if (jpegWidth != width || jpegHeight != height)
        throw CException("Invalid frame: picture of " + std::to_string(jpegWidth) + " x " +
                         std::to_string(jpegHeight) + ", expected " + std::to_string(width) + " x " +
                         std::to_string(height));
}

void CVideoDecoderMJPEGDIFF::DecodePicture(const unsigned char* jpeg, int size, int width, int height,
                                           int scaleDown, CQZImage& image) {
    CheckPicture(jpeg, size, width, height);
    // Decoding goes into a picture of its own, and image receives it only at the end, so a decode
    // that throws leaves image as it was.
    CQZImage decoded;
    CreateBySizeInPixels(decoded, m_pixelFormat, width / scaleDown, height / scaleDown);
    if (m_pixelFormat >= kPixelFormatGray && m_pixelFormat <= kPixelFormatYUV) {
        m_jpeg.Decode(jpeg, size, static_cast<unsigned char*>(decoded.GetPtr()), decoded.GetScanlineSize(),
                      decoded.GetDyInSamples(), scaleDown, m_pixelFormat);
    } else {
        CQZImage yuv;
        CreateBySizeInPixels(yuv, kPixelFormatYUV, width / scaleDown, height / scaleDown);
        m_jpeg.Decode(jpeg, size, static_cast<unsigned char*>(yuv.GetPtr()), yuv.GetScanlineSize(),
                      yuv.GetDyInSamples(), scaleDown, kPixelFormatYUV);
        ConvertInto(yuv, m_pixelFormat, decoded);
    }
    image.SetImpl(decoded.Impl().CreateShared());
}

void CVideoDecoderMJPEGDIFF::Process(CQZImage& image, const CQZMem& frame) {
    const unsigned char* bytes = FrameBytes(&frame);
    const CodecFrameHeader header = CodecFrameHeader::Read(bytes);
    const int width = header.width, height = header.height;
    if (width <= 0 || height <= 0)
        throw CException("Invalid frame: picture size " + std::to_string(width) + " x " +
                         std::to_string(height));
    CheckPictureSize(width, height);
    int scale = m_scaleDownInUse;
    const int format = m_pixelFormat;

    const bool difference = header.frameType != 0;
    if (m_reference.IsAssigned() && !SameSize(m_reference, width / scale, height / scale)) {
        std::printf("[MJPEGDIFF] the frame and decoder dimensions differ: %ix%i <-> %ix%i\n", width / scale,
                    height / scale, m_reference.Impl().GetDxInPixels(), m_reference.Impl().GetDyInPixels());
        std::fflush(stdout);
    }
    if (header.videoFormat != kVideoFormatMJPEGDiff) {
        std::printf("[MJPEGDIFF] the frame wasn't compressed with the STDMJPEGDIFF-codec!\n");
        std::fflush(stdout);
        throw CException("Invalid video format " + std::to_string(header.videoFormat));
    }
    // A camera sends difference frames only after a key frame of their size: one without such a reference
    // (a stream joined midway, a size change, or a small frame announcing a huge picture) is refused before
    // any picture is made; the stream recovers at the next key frame.
    if (difference && !(m_reference.IsAssigned() && SameSize(m_reference, width / scale, height / scale)))
        throw CException("Invalid frame: a difference frame of " + std::to_string(width) + " x " +
                         std::to_string(height) + " without a reference picture of its size");
    const int listSize = header.listSize;
    if (listSize < 0 || listSize > frame.GetSize() - kFrameHeaderSize)
        throw CException("Invalid frame: list size " + std::to_string(listSize));
    const unsigned char* jpeg = bytes + kFrameHeaderSize + listSize;
    const int jpegSize = frame.GetSize() - kFrameHeaderSize - listSize;

    if (header.frameType == 0) {
        // The picture must be the one the header announces before a reference of that size is made: a few
        // bytes announcing a huge picture are refused with the reference kept as it was.
        CheckPicture(jpeg, jpegSize, width, height);
        // A new scale is taken over only here, on a key frame. When a 1920 x 1080 stream goes from
        // scale 1 to 2, the reference is replaced by one of 960 x 540.
        scale = m_scaleDown;
        if (!SameSize(m_reference, width / scale, height / scale))
            MakeBlack(m_reference, format, width / scale, height / scale);
        DecodePicture(jpeg, jpegSize, width, height, scale, image);
        CopyTo(image, m_reference);
        // The scale in use changes last, once the reference holds a picture decoded at it; if the
        // decode throws, the old value stays.
        m_scaleDownInUse = scale;
        return;
    }

    const int count = header.changedBlocks;
    if (count <= 0) {
        CopyTo(m_reference, image);
        return;
    }
    // Indices beyond the picture are read (and later skipped), as long as they stay in the 16-bit range.
    const int32_t blocks =
        std::max<int32_t>((width / kDiffBlockSize) * (height / kDiffBlockSize), kMaxBlocks);
    const std::vector<int32_t> indices = ReadChangedBlockList(bytes + kFrameHeaderSize, listSize, blocks);
    if (static_cast<int>(indices.size()) != count)
        throw CException("Invalid frame: " + std::to_string(count) + " changed blocks, list of " +
                         std::to_string(indices.size()));
    int stripWidth = 0, stripHeight = 0, components = 0;
    m_jpeg.ReadHeader(jpeg, jpegSize, stripWidth, stripHeight, components);
    // The strip may be larger than needed but not smaller: 5 blocks need at least 80 x 16 pixels.
    if (stripHeight < kDiffBlockSize || stripWidth / kDiffBlockSize < count)
        throw CException("Invalid frame: strip of " + std::to_string(stripWidth) + " x " +
                         std::to_string(stripHeight) + " for " + std::to_string(count) + " blocks");
    CQZImage strip;
    DecodePicture(jpeg, jpegSize, stripWidth, stripHeight, scale, strip);
    ApplyBlocks(m_reference, strip, indices, image, scale);
}

void CVideoDecoderMJPEGDIFF::ApplyBlocks(const CQZImage& reference, const CQZImage& strip,
                                         const std::vector<int32_t>& indices, CQZImage& image,
                                         int scaleDown) {
    const CQZImageImplBase& from = strip.Impl();
    const CQZImageImplBase& base = reference.Impl();
    // Blocks are copied as rows of whole samples of one format; formats whose samples span several pixel rows
    // cannot be cut into blocks that way.
    if (from.GetPixelFormat() != base.GetPixelFormat() || base.GetSampleDy() != 1)
        throw CException("Cannot paste blocks of pixel format " + std::to_string(from.GetPixelFormat()) +
                         " into " + std::to_string(base.GetPixelFormat()));
    // A block shrinks with the scale: at scale 2 a side is 8 pixels, which is 4 UYVY samples of
    // two pixels each. At scale 16 it would be 1 pixel and 0 such samples, which is refused below.
    const int side = kDiffBlockSize / scaleDown;
    const int sampleDx = base.GetSampleDx();
    const int samples = side / sampleDx;
    if (side <= 0 || samples <= 0 || from.GetDyInPixels() < side ||
        int64_t{from.GetDxInPixels()} < int64_t{side} * static_cast<int64_t>(indices.size()))
        throw CException("Invalid strip for " + std::to_string(indices.size()) + " blocks");

    // Pasting goes onto a copy, so the reference stays the pure key frame and blocks not in the
    // list show it.
    CopyTo(reference, image);
    CQZImageImplBase& to = image.Impl();
    const int columns = to.GetDxInPixels() / side, rows = to.GetDyInPixels() / side;
    const size_t rowBytes = static_cast<size_t>(samples) * static_cast<size_t>(to.GetSampleSize());
    // A picture narrower than one block has no columns; the test keeps the division below from
    // dividing by zero.
    for (size_t i = 0; i < indices.size() && columns > 0; ++i) {
        const int v = indices[i];
        const int column = v % columns, row = v / columns;
        // A skipped block keeps its place in the strip, because the source position follows i and
        // not the number of blocks pasted.
        if (row >= rows) continue;
        // Counted in samples, from full-size coordinates: column 10 of a UYVY picture at scale 2
        // is 160 / 2 / 2 = sample 40, which is pixel 80 of the scaled picture.
        const int targetX = (column * kDiffBlockSize / sampleDx) / scaleDown;
        const int targetY = row * kDiffBlockSize / scaleDown;
        const int sourceX = (static_cast<int>(i) * kDiffBlockSize / sampleDx) / scaleDown;
        for (int y = 0; y < side; ++y)
            std::memcpy(to.GetPtrOfSample(targetX, targetY + y), from.GetPtrOfSample(sourceX, y), rowBytes);
    }
}

} // namespace kcr
