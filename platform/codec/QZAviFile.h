#pragma once
// AVI files in the shape of the AVIFile interface: a file opened for writing gets one video stream, the
// stream may be wrapped in a compressed stream bound to a compressor of the codec manager, the format is
// set once, and numbered frames are written; the file is completed (index and headers) when the file and
// every stream made from it are released. Results are the AVIERR_* codes.
//
// The file is a RIFF AVI 1.0 file: "hdrl" (avih, strl with strh and strf), "movi" with one chunk per frame
// ("00" + the compressor's two-character code, "dc" when it gives none) and "idx1" (flags and sizes of
// every chunk, offsets from the "movi" code). Completing can fail (a full disk, a folder removed under the
// file): AVIFileClose completes the file at once and says whether every frame and the index reached it.
// Its sizes are 32-bit: a frame that would take the completed
// file past AVI_MAX_FILE_SIZE (2 GiB) is refused with AVIERR_FILEWRITE and the file stays as it was.
// A write that fails part-way is cut off again, so a refused frame never leaves a stray chunk.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/QZScopedOverride.h"
#include "platform/codec/QZVfwTypes.h"

using HRESULT = int32_t;

constexpr HRESULT MAKE_AVIERR(int error) {
    return HRESULT(0x80044000u + uint32_t(error));
}
constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = MAKE_AVIERR(101);
constexpr HRESULT AVIERR_BADFORMAT = MAKE_AVIERR(102);
constexpr HRESULT AVIERR_MEMORY = MAKE_AVIERR(103);
constexpr HRESULT AVIERR_INTERNAL = MAKE_AVIERR(104);
constexpr HRESULT AVIERR_BADFLAGS = MAKE_AVIERR(105);
constexpr HRESULT AVIERR_BADPARAM = MAKE_AVIERR(106);
constexpr HRESULT AVIERR_BADSIZE = MAKE_AVIERR(107);
constexpr HRESULT AVIERR_BADHANDLE = MAKE_AVIERR(108);
constexpr HRESULT AVIERR_FILEWRITE = MAKE_AVIERR(110);
constexpr HRESULT AVIERR_FILEOPEN = MAKE_AVIERR(111);
constexpr HRESULT AVIERR_COMPRESSOR = MAKE_AVIERR(112);
constexpr HRESULT AVIERR_NOCOMPRESSOR = MAKE_AVIERR(113);

// File open modes.
constexpr uint32_t OF_READ = 0x0000;
constexpr uint32_t OF_WRITE = 0x0001;
constexpr uint32_t OF_SHARE_DENY_WRITE = 0x0020;
constexpr uint32_t OF_CREATE = 0x1000;

// AVICOMPRESSOPTIONS.dwFlags.
constexpr uint32_t AVICOMPRESSF_INTERLEAVE = 0x01;
constexpr uint32_t AVICOMPRESSF_DATARATE = 0x02;
constexpr uint32_t AVICOMPRESSF_KEYFRAMES = 0x04;
constexpr uint32_t AVICOMPRESSF_VALID = 0x08;

constexpr int64_t AVI_MAX_FILE_SIZE = int64_t(1) << 31;

// The frame rectangle of the stream headers (a RECT); named apart from the rendering layer's TQZRect so
// both can be used in one unit.
struct TQZAviRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The stream information record (140 bytes).
struct AVISTREAMINFOA {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint32_t dwCaps = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
    TQZAviRect rcFrame;
    uint32_t dwEditCount = 0;
    uint32_t dwFormatChangeCount = 0;
    char szName[64] = {};
};
static_assert(sizeof(AVISTREAMINFOA) == 140);

// The compression options record, kept at 44 bytes: the format and parameter blocks of the original are
// not carried (lpFormat, cbFormat, lpParms, cbParms stay 0).
struct AVICOMPRESSOPTIONS {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwKeyFrameEvery = 0;
    uint32_t dwQuality = 0;
    uint32_t dwBytesPerSecond = 0;
    uint32_t dwFlags = 0;
    uint32_t lpFormat = 0;
    uint32_t cbFormat = 0;
    uint32_t lpParms = 0;
    uint32_t cbParms = 0;
    uint32_t dwInterleaveEvery = 0;
};
static_assert(sizeof(AVICOMPRESSOPTIONS) == 44);

class IAVIStream {
  public:
    virtual ~IAVIStream() = default;
    // Sets the format once; setting it again is accepted only with the same bytes.
    virtual HRESULT SetFormat(int32_t position, const void* format, int32_t size) = 0;
    // Writes one frame (samples must be 1) at position start (the stream's length, or -1 for the end).
    virtual HRESULT Write(int32_t start, int32_t samples, const void* buffer, int32_t size, uint32_t flags,
                          int32_t* samplesWritten, int32_t* bytesWritten) = 0;
    virtual HRESULT Info(AVISTREAMINFOA& info) = 0;
};
using PAVISTREAM = std::shared_ptr<IAVIStream>;

class IAVIFile {
  public:
    virtual ~IAVIFile() = default;
    // One video stream per file.
    virtual HRESULT CreateStream(PAVISTREAM& stream, const AVISTREAMINFOA& info) = 0;
    // Completes and closes the file now (streams made from it write nothing more); AVIERR_FILEWRITE when a
    // frame, the index or the headers did not reach the file, or the file left its folder.
    virtual HRESULT Close() = 0;
};
using PAVIFILE = std::shared_ptr<IAVIFile>;

// Counted: AVIFileExit after the last AVIFileInit unloads the codec manager's drivers.
void AVIFileInit();
void AVIFileExit();

// Creates (replaces) the file for writing; mode must include OF_CREATE and OF_WRITE. handler is unused.
HRESULT AVIFileOpen(PAVIFILE& file, const std::string& fileName, uint32_t mode,
                    const void* handler = nullptr);
HRESULT AVIFileCreateStream(const PAVIFILE& file, PAVISTREAM& stream, const AVISTREAMINFOA& info);
// A stream that hands every frame to the compressor the options name (type 'vidc', or 0, and the handler)
// with the key-frame request, the quality and the key-frame interval of the options. Options naming no
// compressor (handler 0) or "DIB " without an installed "DIB " give a stream writing the frames as they
// are. AVIERR_NOCOMPRESSOR when the named compressor cannot be opened. handler (a class id) is unused.
HRESULT AVIMakeCompressedStream(PAVISTREAM& compressed, const PAVISTREAM& source,
                                const AVICOMPRESSOPTIONS* options, const void* handler = nullptr);
HRESULT AVIStreamSetFormat(const PAVISTREAM& stream, int32_t position, const void* format, int32_t size);
HRESULT AVIStreamWrite(const PAVISTREAM& stream, int32_t start, int32_t samples, const void* buffer,
                       int32_t size, uint32_t flags, int32_t* samplesWritten = nullptr,
                       int32_t* bytesWritten = nullptr);
// Releasing is dropping the reference; these say so.
void AVIStreamRelease(PAVISTREAM& stream);
void AVIFileRelease(PAVIFILE& file);
// Completes and closes the file (IAVIFile::Close) and releases it; AVIERR_BADHANDLE without a file.
HRESULT AVIFileClose(PAVIFILE& file);

// The largest completed file accepted (AVI_MAX_FILE_SIZE), lowered by a test for the life of the object;
// the previous limit comes back when it goes.
class TQZScopedAviFileSizeLimit : TQZScopedOverride<int64_t> {
  public:
    explicit TQZScopedAviFileSizeLimit(int64_t limit);
    ~TQZScopedAviFileSizeLimit();
};
// A test's full disk for the life of the object: writes reaching past this file offset stop there and fail
// (-1: none, as without the object); the previous offset comes back when it goes.
class TQZScopedAviWriteLimit : TQZScopedOverride<int64_t> {
  public:
    explicit TQZScopedAviWriteLimit(int64_t offset);
    ~TQZScopedAviWriteLimit();
};
