// Decoder of video format 4. Everything read from the frame (list size, block count and size, the pictures'
// tables) is checked before use, and before any image of the declared size is made; a bad frame is refused
// and the reference stays as it was (a difference frame of another size drops it until the next key frame).
// A difference frame is decoded only onto a key frame's picture of its size: one before any key frame is
// refused, as the format 7 decoder refuses it, so a few bytes announcing a huge picture cost nothing.
#include "supportlib/videodecoder_mjpeg_diff_old.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "supportlib/base_exports.h"
#include "supportlib/frameformat.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/oldlayout_picture.h"
#include "supportlib/qzimage.h"
#include "supportlib/videodecoder_mjpeg_old.h"

namespace kcr {

namespace {

constexpr const char* kSourceName = ".\\videodecoder_mjpeg_diff_old";
constexpr int kMaxBlockSize = 256;
// Block indices are 16-bit values.
constexpr int32_t kMaxBlockIndices = 65536;

bool HasSize(const CQZImage& image, int width, int height) {
    return image.IsAssigned() && image.Impl().GetDxInPixels() == width &&
           image.Impl().GetDyInPixels() == height;
}

// A key frame's reference: cleared first, so what a short picture leaves out never shows leftover memory.
void MakeReference(CQZImage& reference, int format, int width, int height) {
    CreateBySizeInPixels(reference, format, width, height);
    ClearImage(reference.Impl());
}

} // namespace

void CVideoDecoderMJPEGDIFF_OLD::Config(const CQZData& options) {
    const int32_t inUse = m_scaleDownInUse;
    CVideoDecoderBase::Config(options);
    m_scaleDownInUse = inUse;
}

void CVideoDecoderMJPEGDIFF_OLD::Process(CQZImage& image, const CQZMem& frame) {
    const unsigned char* bytes = FrameBytes(&frame);
    const CodecFrameHeader header = CodecFrameHeader::Read(bytes);
    const int width = header.width, height = header.height;
    CheckPictureSize(width, height);
    int s = m_scaleDownInUse;
    const int pf = m_pixelFormat;

    if (m_reference.IsAssigned() && !HasSize(m_reference, width / s, height / s)) {
        std::printf("[MJPEGDIFF] the frame and decoder dimensions differ: %ix%i <-> %ix%i\n", width, height,
                    m_reference.Impl().GetDxInPixels(), m_reference.Impl().GetDyInPixels());
        std::fflush(stdout);
        // A stream that changes picture size would otherwise fail every frame until the decoder is replaced
        // (which happens only on a change of video format): a key frame makes the reference anew at its size
        // once its bytes were found to hold that picture; a difference frame drops the reference, and the
        // frames after it go onto a cleared picture until a key frame brings one. Nothing is made at the new
        // size here, so a frame that merely claims a size costs nothing.
        if (header.frameType != 0) {
            m_reference.FreeImpl();
            throw CException("Invalid frame: picture size changed to " + std::to_string(width) + " x " +
                             std::to_string(height) + " in a difference frame");
        }
    }
    if (header.videoFormat != kVideoFormatMJPEGDiffOld) {
        std::printf("[MJPEGDIFF] the frame wasn't compressed with the STDMJPEGDIFF-codec!\n");
        std::fflush(stdout);
        throw CException("Invalid video format " + std::to_string(header.videoFormat));
    }

    const int listSize = header.listSize;
    if (listSize < 0 || listSize > frame.GetSize() - kFrameHeaderSize)
        throw CException("Invalid frame: list size " + std::to_string(listSize));
    // The picture's table and layers are checked by the picture decoder before it reads them; that they can
    // hold the picture they declare is checked here, before any image of that size is made.
    const unsigned char* table = bytes + kFrameHeaderSize + listSize;
    const auto tableSize = static_cast<size_t>(frame.GetSize() - kFrameHeaderSize - listSize);

    if (header.frameType == 0) {
        CheckOldLayoutPictureFits(tableSize, width, height);
        s = m_scaleDown;
        if (!HasSize(m_reference, width / s, height / s))
            MakeReference(m_reference, pf, width / s, height / s);
        CreateBySizeInPixels(image, pf, width / s, height / s);
        if (!IsOldLayoutOutputFormat(pf)) throw CException("Invalid pixelformat", kSourceName, 75);
        DecodeOldLayoutPicture(table, tableSize, s, image);
        CopyTo(image, m_reference);
        m_scaleDownInUse = s;
        return;
    }

    // Before the first key frame (or after a size change dropped the reference) there is nothing to paste
    // onto: the frame is refused before any picture of its announced size is made (a difference frame's
    // bytes say nothing of that size), and the stream shows again at its next key frame.
    if (!m_reference.IsAssigned())
        throw CException("Invalid frame: a difference frame of " + std::to_string(width) + " x " +
                         std::to_string(height) + " without a reference picture");
    const int count = header.changedBlocks;
    if (count < 1) {
        CopyTo(m_reference, image);
        return;
    }
    const int blockSize = header.blockSize;
    const int64_t stripWidth = int64_t{count} * blockSize;
    // The strip image is sized from these before its picture is read: bound them so a bad header cannot
    // demand gigabytes. The old encoder wrote 16-pixel blocks.
    if (blockSize <= 0 || blockSize > kMaxBlockSize || stripWidth > 65535)
        throw CException("Invalid frame: " + std::to_string(count) + " changed blocks of " +
                         std::to_string(blockSize) + " pixels");
    // Indices beyond the picture are read and skipped when pasting, as long as they stay in the 16-bit range.
    const int32_t blocks =
        std::max<int32_t>((width / kDiffBlockSize) * (height / kDiffBlockSize), kMaxBlockIndices);
    const std::vector<int32_t> indices = ReadChangedBlockList(bytes + kFrameHeaderSize, listSize, blocks);
    if (static_cast<int>(indices.size()) != count)
        throw CException("Invalid frame: " + std::to_string(count) + " changed blocks, list of " +
                         std::to_string(indices.size()));
    CheckOldLayoutPictureFits(tableSize, static_cast<int>(stripWidth), blockSize);
    CreateBySizeInPixels(image, pf, width / s, height / s);
    CQZImage strip;
    CreateBySizeInPixels(strip, pf, static_cast<int>(stripWidth) / s, blockSize / s);
    if (!IsOldLayoutOutputFormat(pf)) throw CException("Invalid pixelformat", kSourceName, 111);
    DecodeOldLayoutPicture(table, tableSize, s, strip);
    ApplyBlocks(m_reference, strip, indices, image, s);
}

} // namespace kcr
