#pragma once
// One AVI file written through the AVIFile layer (platform/codec/QZAviFile.h). Fed either with pictures
// (AddBitmap: fitted into the writer's size, handed as 32-bit DIBs to the chosen compressor, every frame a
// key frame) or, in pass-through, with frame records (AddRecord: each a QRV1 frame chunk, a 32-bit record
// size, 32-bit flags (16 key frame, else 0) and the record in the data tree's stream form, handed to the
// program's own compressor 'QRV1', which stores the record as the frame). A writer is used for one kind
// only, on one thread. Every failure raises EQZAVIWriter with the catalogue's text and no message code.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "foundation/QZData.h"
#include "foundation/QZExceptions.h"
#include "foundation/QZStreams.h"
#include "platform/codec/QZAviFile.h"

class QWidget;

QZ_EXCEPTION_CLASS(EQZAVIWriter, QZException)

// The program's own compressor.
inline constexpr uint32_t QRV1 = mmioFOURCC('Q', 'R', 'V', '1');

// A record for a slot in which no frame arrived: a tree whose only item is an unnamed UTCTime.
IQZDataPtr CreateTimeOnlyRecord(TUTCTime time);

class TQZAviWriter {
  public:
    // A Width or Height of 0 gives 640 x 480. The options are copied (zero-filled when nil). No file yet.
    TQZAviWriter(int32_t width, int32_t height, int32_t frameRate, bool stretch, std::string fileName,
                 const AVICOMPRESSOPTIONS* compressOptions);
    // Closes (Close) with a failure written to the debug log.
    ~TQZAviWriter();
    TQZAviWriter(const TQZAviWriter&) = delete;
    TQZAviWriter& operator=(const TQZAviWriter&) = delete;

    // Replaces the file (making its folder), creates the stream and the compressed stream; a given bitmap
    // becomes the first frame.
    void Initialize(const QImage* firstBitmap = nullptr);
    // Only when initialised or forced (and the streams exist).
    void AddBitmap(const QImage& bitmap, bool force = false);
    // Only when initialised.
    void AddRecord(const IQZDataPtr& record, bool keyFrame);
    // The same with the record given by what appends its stream form to a buffer, so that a record need not
    // be built as a tree first.
    void AddRecord(const std::function<void(std::vector<uint8_t>& out)>& saveRecord, bool keyFrame);

    // Releases the compressed stream and the raw stream and completes the AVI file. When a frame, the index
    // or the headers did not reach the file (a full disk, the folder removed), the half file is removed and
    // "Failed to add a frame to video." raised. Once; later calls do nothing.
    void Close();

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t FrameRate() const { return m_frameRate; }
    int32_t FrameCount() const { return m_frameCount; }
    int64_t TotalBytes() const { return m_totalBytes; }
    bool Initialized() const { return m_initialized; }
    const std::string& FileName() const { return m_fileName; }
    // The writer's own copy of the options.
    AVICOMPRESSOPTIONS* CompressOptions() { return &m_compressOptions; }

  private:
    void SetFormatOnce(const BITMAPINFOHEADER& header, int32_t position);
    void SetRecordFormat();
    // Writes a record chunk whose first 8 bytes are left for the record size, which is filled in here, and
    // the flags.
    void WriteRecordChunk(uint8_t* chunk, int64_t length, bool keyFrame);

    int32_t m_frameRate;
    PAVIFILE m_aviFile;
    int32_t m_width;
    int32_t m_height;
    bool m_stretch;
    int64_t m_totalBytes = 0;
    std::string m_fileName;
    int32_t m_scale = 1;
    int32_t m_frameCount = 0;
    std::unique_ptr<QImage> m_workBitmap;
    std::vector<uint8_t> m_bits;        // the last frame's DIB bits, kept for the next
    TMemoryStream m_chunk;              // the last record chunk, its memory kept for the next
    std::vector<uint8_t> m_recordChunk; // the same for records given by their stream form
    bool m_initialized = false;
    PAVISTREAM m_rawStream;
    bool m_formatSet = false;
    AVICOMPRESSOPTIONS m_compressOptions;
    PAVISTREAM m_compressedStream;
};

// The compression-options dialog (QZAviSaveOptions.h) over a probe stream of the given size in
// "Temp.avi" in the per-user folder, which is deleted afterwards; options.fccType is 'vidc' afterwards
// whatever the answer. True when the operator confirmed.
bool ChooseVideoCompressor(QWidget* parentWindow, int32_t width, int32_t height, AVICOMPRESSOPTIONS& options);
// True when the compressor the options name accepts input of this compression, planes and bit count.
bool CheckCodecSupport(const AVICOMPRESSOPTIONS* options, uint32_t compression, uint16_t planes,
                       uint16_t bitCount);
