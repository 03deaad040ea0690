// Codec objects: decoder base options, factories, format switching and the exported codec functions.
#include "supportlib/codec.h"

#include <memory>

#include "supportlib/base_exports.h"
#include "supportlib/frameformat.h"
#include "supportlib/lib/base/qzmem.h"
#include "supportlib/qzdata.h"
#include "supportlib/qzimage.h"
#include "supportlib/videodecoder_mjpeg_diff_old.h"
#include "supportlib/videodecoder_mjpeg_old.h"
#include "supportlib/videoencoder_mjpeg.h"
#include "supportlib/videoencoder_mjpeg_diff.h"

namespace kcr {

namespace {

// The JPEG layer scales by 1/1, 1/2, 1/4 and 1/8 only. Any other value is rounded down to one of these, so
// the output image is always sized by the scale that really applies.
int32_t SupportedScaleDown(int32_t value) {
    // Tested from the largest down: 7 fails the first test and gives 4, 3 gives 2. Zero and
    // negative values fall through to 1, so the scale is never below 1.
    if (value >= 8) return 8;
    if (value >= 4) return 4;
    if (value >= 2) return 2;
    return 1;
}

CQZData LoadOptions(const CQZMem* block) {
    // Thrown inside the calling export's TranslateExceptions, so the client receives it as a
    // LibraryError.
    if (block == nullptr) throw CException("Using null-pointer");
    // A block that is not a valid tree is logged by the tree and leaves it empty: no option changes.
    CQZData options;
    options.ReadFromMem(*block);
    return options;
}

} // namespace

bool ReadIntOption(const CQZData& options, const char* key, int32_t& value) {
    const int index = options.FindIndex(key);
    // The index is tested first, so GetType is not asked about an item that was not found.
    if (index < 0 || options.GetType(index) != 'I') return false;
    value = options.GetInt(index);
    return true;
}

bool ReadBoolOption(const CQZData& options, const char* key, bool& value) {
    const int index = options.FindIndex(key);
    if (index < 0 || options.GetType(index) != 'B') return false;
    value = options.GetBool(index);
    return true;
}

bool HasOption(const CQZData& options, const char* key) {
    return options.FindIndex(key) >= 0;
}

void CVideoDecoderBase::Config(const CQZData& options) {
    // Read into a local because the raw value has to be rounded before it is stored. A missing
    // option skips the assignment and keeps the current scale.
    if (int32_t scaleDown = 0; ReadIntOption(options, "ScaleDown", scaleDown))
        m_scaleDown = SupportedScaleDown(scaleDown);
    ReadIntOption(options, "PixelFormat", m_pixelFormat);
}

// The default leaves width and height unwritten, so a caller may use them only after true.
bool CVideoDecoderBase::ProbeInto(const CQZMem&, int&, int&) {
    return false;
}

bool CVideoDecoderBase::ProcessInto(const CQZMem&, unsigned char*, ptrdiff_t, int, int) {
    return false;
}

// The caller owns the new decoder, which starts with default options.
CVideoDecoderBase* CreateDecoder(int videoFormat) {
    switch (videoFormat) {
    case kVideoFormatMJPEGOld:
        return new CVideoDecoderMJPEG_OLD;
    case kVideoFormatMJPEG:
        return new CVideoDecoderMJPEG;
    case kVideoFormatMJPEGDiffOld:
        return new CVideoDecoderMJPEGDIFF_OLD;
    case kVideoFormatMJPEGDiff:
        return new CVideoDecoderMJPEGDIFF;
    default:
        GetLogger()->Print(2, "CreateDecoder: Unknown video format %i", videoFormat);
        return nullptr;
    }
}

// Accepts fewer formats than CreateDecoder: the two old ones can be decoded but not encoded, and
// end in the default branch.
CVideoEncoderBase* CreateEncoder(int videoFormat) {
    switch (videoFormat) {
    case kVideoFormatMJPEG:
        return new CVideoEncoderMJPEG;
    case kVideoFormatMJPEGDiff:
        return new CVideoEncoderMJPEGDIFF;
    default:
        GetLogger()->Print(2, "CreateEncoder: Unknown video format %i", videoFormat);
        return nullptr;
    }
}

bool DecodeFrame(CVideoDecoderBase*& decoder, CQZImage& image, const CQZMem& frame) {
    // The frame itself names its format, so the class is chosen from the data and not from what
    // the caller created.
    const int videoFormat = GetInt16LE(FrameBytes(&frame) + 24);
    if (decoder == nullptr) decoder = CreateDecoder(videoFormat);
    if (decoder == nullptr) return false;
    if (decoder->GetVideoFormat() != videoFormat) {
        // The replacement is made before the old decoder is deleted. If the format is unknown or
        // construction throws, the caller still holds a usable decoder.
        CVideoDecoderBase* replacement = CreateDecoder(videoFormat);
        if (replacement == nullptr) {
            GetLogger()->Print(2, "DecodeFrame: invalid video format: (%i)", videoFormat);
            return false;
        }
        delete decoder;
        // Options set on the old decoder are not carried over: scale-down is 1 and pixel format 3
        // again until the next Config. Other copies of the old pointer now dangle.
        decoder = replacement;
    }
    // The caller's pointer is already up to date here, so it stays valid if Process throws. True
    // means that a decoder ran; its failures arrive as exceptions.
    decoder->Process(image, frame);
    return true;
}

// ---- Exports ----

CVideoDecoderBase* D_DECODER_Create(int videoFormat) {
    return TranslateExceptions([&] { return CreateDecoder(videoFormat); });
}

void D_DECODER_Config(CVideoDecoderBase* decoder, CQZMem* options) {
    TranslateExceptions([&] {
        if (decoder == nullptr) throw CException("Using null-pointer");
        // The option tree is a temporary that dies with this statement, so Config has to copy
        // whatever it keeps.
        decoder->Config(LoadOptions(options));
    });
}

void D_DECODER_Process(CVideoDecoderBase*& decoder, CQZImage* image, const void* data, int size) {
    TranslateExceptions([&] {
        if (image == nullptr) throw CException("Using null-pointer");
        // The cast only satisfies the constructor's parameter type; DecodeFrame takes the frame as
        // const.
        CQZMem frame(const_cast<void*>(data), size);
        // The result is dropped: a format without a decoder returns normally to the client, with
        // the image untouched and only log lines to show for it.
        DecodeFrame(decoder, *image, frame);
    });
}

bool D_DECODER_ProbeInto(CVideoDecoderBase* decoder, const void* data, int size, int& width, int& height) {
    return TranslateExceptions([&] {
        if (decoder == nullptr) throw CException("Using null-pointer");
        const CQZMem frame(const_cast<void*>(data), size);
        return decoder->ProbeInto(frame, width, height);
    });
}

bool D_DECODER_ProcessInto(CVideoDecoderBase* decoder, const void* data, int size, void* firstRow,
                           ptrdiff_t rowDistance, int width, int height) {
    return TranslateExceptions([&] {
        if (decoder == nullptr || firstRow == nullptr) throw CException("Using null-pointer");
        const CQZMem frame(const_cast<void*>(data), size);
        return decoder->ProcessInto(frame, static_cast<unsigned char*>(firstRow), rowDistance, width, height);
    });
}

void D_DECODER_Destroy(CVideoDecoderBase*& decoder) {
    TranslateExceptions([&] {
        // Deleting null does nothing and the caller's variable is cleared afterwards, so a second
        // call with the same variable is harmless.
        delete decoder;
        decoder = nullptr;
    });
}

CVideoEncoderBase* D_ENCODER_Create(int videoFormat) {
    return TranslateExceptions([&] { return CreateEncoder(videoFormat); });
}

void D_ENCODER_Config(CVideoEncoderBase* encoder, CQZMem* options) {
    TranslateExceptions([&] {
        if (encoder == nullptr) throw CException("Using null-pointer");
        encoder->Config(LoadOptions(options));
    });
}

void D_ENCODER_Process(CVideoEncoderBase* encoder, CQZMem* output, CQZImage* image, int keyFlag) {
    TranslateExceptions([&] {
        if (encoder == nullptr || output == nullptr || image == nullptr)
            throw CException("Using null-pointer");
        // The client can set only the key frame flag, where any nonzero value counts. The eight
        // header bytes stay zero and blockMeans stays null.
        EncodeRequest request;
        request.forceKeyFrame = keyFlag != 0;
        encoder->Process(*output, *image, request);
    });
}

void D_ENCODER_Destroy(CVideoEncoderBase*& encoder) {
    TranslateExceptions([&] {
        delete encoder;
        encoder = nullptr;
    });
}

} // namespace kcr
