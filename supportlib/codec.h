#pragma once
// Codec objects of the own video formats: the abstract decoder and encoder, the factories that pick a class
// by video format, the options that travel as option trees, the decoding entry that replaces a decoder when
// the stream changes format, and the exported codec functions.
#include <cstddef>
#include <cstdint>

#include "supportlib/lib/base/mutex.h"
#include "supportlib/qzlib_export.h"

namespace kcr {

class CQZData;
class CQZImage;
class CQZMem;

// What an encoder's Process receives with each image.
struct EncodeRequest {
    uint8_t value[8] = {}; // copied into header bytes 16 to 23
    bool forceKeyFrame = false;
    CQZImage* blockMeans = nullptr; // the picture's 16 x 16 block means, or null
};

// The decoder and encoder classes cross the library boundary (the client calls their members through the
// pointers the exports hand out), so their type information is exported with them: a client built with the
// undefined-behaviour sanitizer's vptr check refers to it, and a client may derive its own decoder.
class QZLIB_EXPORT CVideoDecoderBase {
  public:
    virtual ~CVideoDecoderBase() = default;
    // Decodes a frame into image (which receives a new implementation of the output size and format).
    virtual void Process(CQZImage& image, const CQZMem& frame) = 0;
    // Decoding straight into a caller's rows, for decoders that can (the default cannot). ProbeInto reads
    // only as much of the frame as tells whether ProcessInto can decode it and the size of the picture it
    // writes (a frame Process would refuse raises as Process does); false: Process only.
    virtual bool ProbeInto(const CQZMem& frame, int& width, int& height);
    // Decodes frame as Process would, with the same pixels, into height rows of width pixels of the
    // configured pixel format: picture row y at firstRow + y x rowDistance (negative: the rows go up, as in a
    // bottom-up bitmap), nothing else written. False, without writing, when the frame's picture is not of
    // that size or ProbeInto would refuse it.
    virtual bool ProcessInto(const CQZMem& frame, unsigned char* firstRow, ptrdiff_t rowDistance, int width,
                             int height);
    // "ScaleDown" and "PixelFormat".
    virtual void Config(const CQZData& options);
    virtual int GetVideoFormat() const = 0;

    int GetScaleDown() const { return m_scaleDown; }
    int GetScaleDownInUse() const { return m_scaleDownInUse; }
    int GetPixelFormat() const { return m_pixelFormat; }

  protected:
    int32_t m_scaleDown = 1;
    int32_t m_scaleDownInUse = 1;
    int32_t m_pixelFormat = 3;
};

class QZLIB_EXPORT CVideoEncoderBase {
  public:
    virtual ~CVideoEncoderBase() = default;
    // Makes one complete frame in output (its previous content discarded).
    virtual void Process(CQZMem& output, const CQZImage& image, const EncodeRequest& request) = 0;
    virtual void Config(const CQZData& options) = 0;
    virtual int GetVideoFormat() const = 0;

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetLineSize() const { return m_lineSize; }

  protected:
    int32_t m_width = 16;
    int32_t m_height = 16;
    int32_t m_lineSize = 16;
    CMutex m_mutex{"encoder_mutex"}; // held by Config and Process for their whole run
};

// Option lookup: an integer option is taken only from an item of type 'I', a Boolean only from type 'B'.
// Both leave value unchanged and return false when the item is missing or of another type.
bool ReadIntOption(const CQZData& options, const char* key, int32_t& value);
bool ReadBoolOption(const CQZData& options, const char* key, bool& value);
// Whether the tree holds an item of that name, of whatever type.
bool HasOption(const CQZData& options, const char* key);

// Null (and "CreateDecoder: Unknown video format %i" at level 2) for a format without a decoder.
CVideoDecoderBase* CreateDecoder(int videoFormat);
// Null (and "CreateEncoder: Unknown video format %i" at level 2) for a format without an encoder.
CVideoEncoderBase* CreateEncoder(int videoFormat);
// Decodes frame with decoder, first creating one when it is null or replacing it (default options) when the
// frame's format differs. A format without a decoder decodes nothing, keeps the old decoder and returns
// false.
bool DecodeFrame(CVideoDecoderBase*& decoder, CQZImage& image, const CQZMem& frame);

// ---- Exports ----

QZLIB_EXPORT CVideoDecoderBase* D_DECODER_Create(int videoFormat);
QZLIB_EXPORT void D_DECODER_Config(CVideoDecoderBase* decoder, CQZMem* options);
// The decoder may be null on entry and may hold another decoder on return.
QZLIB_EXPORT void D_DECODER_Process(CVideoDecoderBase*& decoder, CQZImage* image, const void* data, int size);
// CVideoDecoderBase::ProbeInto and ProcessInto over a frame's bytes.
QZLIB_EXPORT bool D_DECODER_ProbeInto(CVideoDecoderBase* decoder, const void* data, int size, int& width,
                                      int& height);
QZLIB_EXPORT bool D_DECODER_ProcessInto(CVideoDecoderBase* decoder, const void* data, int size,
                                        void* firstRow, ptrdiff_t rowDistance, int width, int height);
QZLIB_EXPORT void D_DECODER_Destroy(CVideoDecoderBase*& decoder);
QZLIB_EXPORT CVideoEncoderBase* D_ENCODER_Create(int videoFormat);
QZLIB_EXPORT void D_ENCODER_Config(CVideoEncoderBase* encoder, CQZMem* options);
QZLIB_EXPORT void D_ENCODER_Process(CVideoEncoderBase* encoder, CQZMem* output, CQZImage* image, int keyFlag);
QZLIB_EXPORT void D_ENCODER_Destroy(CVideoEncoderBase*& encoder);

} // namespace kcr
