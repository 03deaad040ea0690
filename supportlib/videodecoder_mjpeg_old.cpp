// Decoder of video format 0: the LayerTable follows the frame header, the picture is decoded in one go.
#include "supportlib/videodecoder_mjpeg_old.h"

#include "supportlib/base_exports.h"
#include "supportlib/frameformat.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/oldlayout_picture.h"
#include "supportlib/qzimage.h"

namespace kcr {

bool IsOldLayoutOutputFormat(int pixelFormat) {
    return pixelFormat >= kPixelFormatRGB && pixelFormat <= kPixelFormatUYVY;
}

void CVideoDecoderMJPEG_OLD::Config(const CQZData& options) {
    CVideoDecoderBase::Config(options);
    m_scaleDownInUse = m_scaleDown;
}

void CVideoDecoderMJPEG_OLD::Process(CQZImage& image, const CQZMem& frame) {
    // The whole LayerTable must be there before anything of it is read.
    const unsigned char* bytes = FrameBytes(&frame, kFrameHeaderSize + kLayerTableSize);
    const CodecFrameHeader header = CodecFrameHeader::Read(bytes);
    const int s = m_scaleDownInUse;
    CheckPictureSize(header.width, header.height);
    const auto tableSize = static_cast<size_t>(frame.GetSize() - kFrameHeaderSize);
    CheckOldLayoutPictureFits(tableSize, header.width, header.height);
    CreateBySizeInPixels(image, m_pixelFormat, header.width / s, header.height / s);
    // The error keeps the source name and line the logs of this decoder have always shown.
    if (!IsOldLayoutOutputFormat(m_pixelFormat))
        throw CException("Invalid pixelformat", ".\\videodecoder_mjpeg_old", 37);
    DecodeOldLayoutPicture(bytes + kFrameHeaderSize, tableSize, s, image);
}

} // namespace kcr
