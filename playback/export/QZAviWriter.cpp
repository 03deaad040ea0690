/*
 * Writes an AVI file from pictures or from data records, and offers the dialog and the codec query
 * that go with choosing a compressor. Initialize opens the file and stacks a compressed stream on
 * a raw one; AddBitmap and both AddRecord forms then write one sample each to the compressed
 * stream, at the position held in the shared frame count. Whichever writes first also fixes the
 * stream's format. Close ends the export and deletes the file if it could not be completed, so it
 * should be called explicitly by whoever needs to know the outcome.
 */
#include "playback/export/QZAviWriter.h"

#include <QPainter>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "foundation/QZMessagesHandler.h"
#include "foundation/QZStreams.h"
#include "foundation/QZSysUtils.h"
#include "platform/codec/QZCodecManager.h"
#include "playback/export/QZAviSaveOptions.h"

namespace {

// The AVIFile layer is started with the unit and stopped with it.
struct TAviFileUnit {
    TAviFileUnit() { AVIFileInit(); }
    ~TAviFileUnit() { AVIFileExit(); }
} g_aviFileUnit;

constexpr uint32_t kOpenMode = OF_CREATE | OF_SHARE_DENY_WRITE | OF_WRITE; // 0x1021

[[noreturn]] void RaiseAviWriter(const char* exportName, const char* text) {
    throw EQZAVIWriter(LoadCatalogueText(exportName, text));
}

[[noreturn]] void RaiseCreateFile() {
    RaiseAviWriter("_rsFailedToCreateAVIFile", "Failed to create video file.");
}
[[noreturn]] void RaiseCreateStream() {
    RaiseAviWriter("_rsFailToCreateAVIVideoStream", "Failed to create video stream.");
}
[[noreturn]] void RaiseSetFormat() {
    RaiseAviWriter("_rsFailToSetAVIStreamInfo", "Failed to set video stream format.");
}
// Also raised by Close when the file cannot be finished, and for a record too long for one sample.
[[noreturn]] void RaiseAddFrame() {
    RaiseAviWriter("_rsFailToAddFrameToAVI", "Failed to add a frame to video.");
}

// A row of pixels with the fourth byte set on the way (a loop the compiler vectorises at this level).
__attribute__((optimize("O3"))) void CopyRow(const uint32_t* __restrict source, uint32_t* __restrict target,
                                             int width, uint32_t fourth) {
    // Keeps the three colour bytes and replaces the top one: 0x12345678 with 0xFF000000 gives
    // 0xFF345678. The rows must not overlap, as __restrict promises.
    for (int x = 0; x < width; ++x)
        target[x] = (source[x] & 0x00FFFFFFu) | fourth;
}

// The picture as a bottom-up 32-bit DIB: its header and its bits.
// The fourth byte of each pixel is opaque (0xFF): players ignore it, but readers that take it for alpha
// (frame extraction to PNG) would see a transparent picture without it. Only the own compressor, which
// reads a picture's first bytes as a chunk's record size, gets it cleared.
bool GetDIB(const QImage& image, BITMAPINFOHEADER& header, std::vector<uint8_t>& bits, bool opaque) {
    if (image.isNull()) return false;
    const QImage picture =
        image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    const int width = picture.width();
    const int height = picture.height();
    header = BITMAPINFOHEADER{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    // A positive height declares the rows bottom-up, which the copying below has to match: at 640
    // x 480 the top row lands at byte 479 * 640 * 4 = 1226240.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so 640 x 480 takes exactly 1228800 bytes.
    header.biSizeImage = uint32_t(width) * uint32_t(height) * 4;
    bits.resize(header.biSizeImage);
    // Bottom-up.
    for (int y = 0; y < height; ++y)
        CopyRow(reinterpret_cast<const uint32_t*>(picture.constScanLine(y)),
                reinterpret_cast<uint32_t*>(bits.data() + size_t(height - 1 - y) * size_t(width) * 4), width,
                opaque ? 0xFF000000u : 0u);
    return true;
}

} // namespace

// A record holding nothing but a time, which AddRecord takes like any other.
IQZDataPtr CreateTimeOnlyRecord(TUTCTime time) {
    IQZDataPtr record = CreateQZData();
    record->AddUTCTime(time);
    return record;
}

TQZAviWriter::TQZAviWriter(int32_t width, int32_t height, int32_t frameRate, bool stretch,
                           std::string fileName, const AVICOMPRESSOPTIONS* compressOptions)
    : m_frameRate(frameRate), m_width(width), m_height(height), m_stretch(stretch),
      m_fileName(std::move(fileName)) {
    // One missing dimension replaces both: 1920 x 0 becomes 640 x 480, not 1920 x 480.
    if (m_width == 0 || m_height == 0) {
        m_width = 640;
        m_height = 480;
    }
    if (compressOptions) std::memcpy(&m_compressOptions, compressOptions, sizeof(AVICOMPRESSOPTIONS));
    DebugPrint("AVIWriter created");
}

// An exception leaving a destructor would end the program, so a failing Close is only logged here.
// The two steps are guarded separately so that trouble with the bitmap does not keep the file from
// being closed.
TQZAviWriter::~TQZAviWriter() {
    DebugPrint("Destroying AVIWriter");
    try {
        m_workBitmap.reset();
    } catch (const std::exception& e) {
        DebugPrintFmt("Error in %s: %s", {"TQZAviWriter.Destroy", ExceptionMsg(e)});
    }
    try {
        Close();
    } catch (const std::exception& e) {
        DebugPrintFmt("Error in %s: %s", {"TQZAviWriter.Destroy", ExceptionMsg(e)});
    }
}

void TQZAviWriter::Close() {
    // Released in the reverse of the order Initialize made them: compressed stream, raw stream,
    // then the file they write into.
    AVIStreamRelease(m_compressedStream);
    AVIStreamRelease(m_rawStream);
    if (!m_aviFile) return;
    if (AVIFileClose(m_aviFile) == AVIERR_OK) return;
    // Frames were lost: no file may pass for the complete export.
    std::error_code error;
    // The error code keeps a failed deletion from throwing in place of the exception raised next.
    std::filesystem::remove(m_fileName, error);
    RaiseAddFrame();
}

// Replaces any file of that name and sets up the streams. m_initialized is set last, so after a
// failure AddRecord and an unforced AddBitmap do nothing; what was already opened is left for
// Close.
void TQZAviWriter::Initialize(const QImage* firstBitmap) {
    DebugPrint("Initialize AVIWriter");
    m_workBitmap = std::make_unique<QImage>(m_width, m_height, QImage::Format_RGB32);
    try {
        std::error_code error;
        // Errors here are ignored on purpose of the flow: a file that is not there or a folder
        // that already exists is normal, and a path that cannot be used shows up when the file is
        // opened.
        std::filesystem::remove(m_fileName, error);
        const std::filesystem::path folder = std::filesystem::path(m_fileName).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, error);

        if (AVIFileOpen(m_aviFile, m_fileName, kOpenMode) != AVIERR_OK) RaiseCreateFile();
        AVISTREAMINFOA info;
        info.fccType = streamtypeVIDEO;
        info.fccHandler = 0;
        info.dwFlags = 0;
        // Rate divided by scale gives the frames per second: 25 over 1 plays at 25.
        info.dwScale = uint32_t(m_scale);
        info.dwRate = uint32_t(m_frameRate);
        info.dwSuggestedBufferSize = uint32_t(m_width) * uint32_t(m_height) * 4;
        info.dwQuality = 0xFFFFFFFF;
        info.rcFrame = TQZAviRect{0, 0, m_width, m_height};
        if (AVIFileCreateStream(m_aviFile, m_rawStream, info) != AVIERR_OK) RaiseCreateStream();
        if (AVIMakeCompressedStream(m_compressedStream, m_rawStream, &m_compressOptions) != AVIERR_OK)
            RaiseAviWriter("_rsFailToCreateCompressedAVIVideoStream",
                           "Failed to create compressed video stream.");
        // Forced, because m_initialized is still false at this point.
        if (firstBitmap) AddBitmap(*firstBitmap, true);
    } catch (...) {
        m_workBitmap.reset();
        throw;
    }
    m_initialized = true;
}

// The stream takes its format once, before its first sample; later calls return at once, whatever
// header they bring. After a failure the flag stays unset and the next call tries again.
void TQZAviWriter::SetFormatOnce(const BITMAPINFOHEADER& header, int32_t position) {
    if (m_formatSet) return;
    if (AVIStreamSetFormat(m_compressedStream, position, &header, sizeof(header)) != AVIERR_OK)
        RaiseSetFormat();
    m_formatSet = true;
}

// Writes one picture as one sample. Before Initialize has succeeded the call is silently ignored
// unless force is set, which Initialize uses for the first picture.
void TQZAviWriter::AddBitmap(const QImage& bitmap, bool force) {
    if (!m_initialized && !force) return;
    // Without streams (never initialised, or initialisation failed before them) there is nothing to write to.
    if (!m_compressedStream) return;
    if (!m_workBitmap || m_workBitmap->isNull())
        RaiseAviWriter("_rsFailToRetrieveBitmapInfo", "Failed to retrieve bitmap info.");

    // A picture of the writer's size is its own frame; any other is fitted into the work bitmap.
    const bool fits = bitmap.size() == m_workBitmap->size() && bitmap.format() == QImage::Format_RGB32;
    // Also taken by a picture of the right size in another pixel format, which the painter
    // converts.
    if (!fits) {
        QPainter painter(m_workBitmap.get());
        const QRect whole(0, 0, m_width, m_height);
        // Without stretching, the picture keeps its size at the top left: 800 x 600 in a 640 x 480
        // video is cropped, while 320 x 240 is surrounded by the colour of its own first pixel. A
        // null bitmap has no such pixel to read and so goes the other way.
        if (m_stretch || bitmap.isNull()) {
            painter.drawImage(whole, bitmap);
        } else {
            painter.fillRect(whole, bitmap.pixelColor(0, 0));
            painter.drawImage(0, 0, bitmap);
        }
    }

    BITMAPINFOHEADER header;
    // A member, so that the buffer's memory is reused from frame to frame.
    std::vector<uint8_t>& bits = m_bits;
    if (!GetDIB(fits ? bitmap : *m_workBitmap, header, bits, m_compressOptions.fccHandler != QRV1))
        RaiseAviWriter("_rsFailToRetrieveBitmapInfo", "Failed to retrieve bitmap info.");
    SetFormatOnce(header, 0);
    if (AVIStreamWrite(m_compressedStream, m_frameCount, 1, bits.data(), int32_t(header.biSizeImage),
                       AVIIF_KEYFRAME) != AVIERR_OK)
        RaiseAddFrame();
    // Counted only after a successful write, so the next sample's position has no gap. The byte
    // total grows by the uncompressed size, not by what the compressor makes of it.
    ++m_frameCount;
    m_totalBytes += header.biSizeImage;
}

// Records are not pixels, but the stream still needs a picture format before its first sample, so
// the writer's own size at 32 bits is declared.
void TQZAviWriter::SetRecordFormat() {
    BITMAPINFOHEADER header;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = m_width;
    header.biHeight = m_height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    SetFormatOnce(header, m_frameCount);
}

// Expects a chunk whose first 8 bytes are reserved and fills them with the record's length and its
// key-frame flag. A 100-byte record arrives as 108 bytes and gets 100 in its first field.
void TQZAviWriter::WriteRecordChunk(uint8_t* chunk, int64_t length, bool keyFrame) {
    // Sample sizes are 32-bit signed, so the length is checked before it is narrowed.
    if (length > 0x7FFFFFFF) RaiseAddFrame();
    const int32_t head[2] = {int32_t(length - 8), keyFrame ? int32_t(AVIIF_KEYFRAME) : 0};
    std::memcpy(chunk, head, sizeof(head));
    if (AVIStreamWrite(m_compressedStream, m_frameCount, 1, chunk, int32_t(length),
                       keyFrame ? AVIIF_KEYFRAME : 0) != AVIERR_OK)
        RaiseAddFrame();
    ++m_frameCount;
    m_totalBytes += length;
}

void TQZAviWriter::AddRecord(const IQZDataPtr& record, bool keyFrame) {
    if (!m_initialized || !record) return;
    SetRecordFormat();
    // Size and flags first, then the record; the size is what the record's saving wrote.
    TMemoryStream& chunk = m_chunk;
    chunk.Clear();
    // Reserves the head, as the record's length is known only once it has been saved.
    const int32_t placeholder[2] = {0, 0};
    chunk.WriteBuffer(placeholder, sizeof(placeholder));
    record->SaveToStream(chunk);
    WriteRecordChunk(static_cast<uint8_t*>(chunk.Memory()), chunk.Size(), keyFrame);
}

// Same chunk as above, with the record's bytes supplied by a callback. saveRecord must append to
// out and leave the 8 bytes already there in place.
void TQZAviWriter::AddRecord(const std::function<void(std::vector<uint8_t>& out)>& saveRecord,
                             bool keyFrame) {
    if (!m_initialized || !saveRecord) return;
    SetRecordFormat();
    std::vector<uint8_t>& chunk = m_recordChunk;
    chunk.assign(8, 0);
    saveRecord(chunk);
    // The data pointer is taken only now, since appending may have moved the buffer.
    WriteRecordChunk(chunk.data(), int64_t(chunk.size()), keyFrame);
}

// Shows the compressor dialog and returns whether it was confirmed. AVISaveOptions asks for a
// stream, so a small file is made in the user's data folder for the length of the call and removed
// on success, cancel and failure alike.
bool ChooseVideoCompressor(QWidget* parentWindow, int32_t width, int32_t height,
                           AVICOMPRESSOPTIONS& options) {
    std::error_code error;
    const std::filesystem::path folder = GetUserAppDataDir();
    std::filesystem::create_directories(folder, error);
    const std::string probeName = (folder / "Temp.avi").string();

    bool result = false;
    PAVIFILE file;
    PAVISTREAM stream;
    try {
        if (AVIFileOpen(file, probeName, kOpenMode) != AVIERR_OK) RaiseCreateFile();
        AVISTREAMINFOA info;
        info.fccType = streamtypeVIDEO;
        info.dwScale = 1;
        info.dwRate = 5;
        info.dwSuggestedBufferSize = 0;
        info.rcFrame = TQZAviRect{0, 0, width, height};
        if (AVIFileCreateStream(file, stream, info) != AVIERR_OK) RaiseCreateStream();
        AVICOMPRESSOPTIONS* list[1] = {&options};
        result =
            AVISaveOptions(parentWindow, ICMF_CHOOSE_KEYFRAME | ICMF_CHOOSE_DATARATE, 1, &stream, list) != 0;
        // The dialog stores the stream type, whereas opening a codec takes the codec type;
        // CheckCodecSupport hands this field straight to ICOpen. It is set after a cancel and on
        // failure too.
        options.fccType = ICTYPE_VIDEO;
    } catch (...) {
        options.fccType = ICTYPE_VIDEO;
        AVIStreamRelease(stream);
        AVIFileRelease(file);
        std::filesystem::remove(probeName, error);
        throw;
    }
    // The handles go first, so that the file is no longer held open when it is deleted.
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    std::filesystem::remove(probeName, error);
    return result;
}

// Asks the chosen codec whether it takes input of this pixel layout; the picture's size is not
// part of the question. BI_RGB with 1 plane and 32 bits asks about the pictures AddBitmap writes.
// Missing options or a codec that does not open count as unsupported.
bool CheckCodecSupport(const AVICOMPRESSOPTIONS* options, uint32_t compression, uint16_t planes,
                       uint16_t bitCount) {
    if (!options) return false;
    HIC hic = ICOpen(options->fccType, options->fccHandler, ICMODE_QUERY);
    if (!hic) return false;
    bool result = false;
    try {
        BITMAPINFOHEADER input;
        input.biSize = sizeof(BITMAPINFOHEADER);
        input.biPlanes = planes;
        input.biBitCount = bitCount;
        input.biCompression = compression;
        BITMAPINFOHEADER output;
        output.biSize = sizeof(BITMAPINFOHEADER);
        result = ICCompressQuery(hic, &input, &output) == ICERR_OK;
    } catch (...) {
        // The codec handle is closed on this path as well before the exception goes on.
        ICClose(hic);
        throw;
    }
    ICClose(hic);
    return result;
}
