/*
 * Writes AVI files with a single stream through functions in the style of the Video for Windows
 * AVIFile interface. Frames pass from a stream, through a compressor if one was chosen, to a
 * shared writer that gathers them as chunks in memory and notes each in an index. The format must
 * be set before the first frame. Index and headers are written when the file is closed or the last
 * reference to the writer goes, because their sizes and counts are known only then. Frames lost to
 * a failed write also leave the index, so that it matches the chunks kept.
 */
#include "platform/codec/QZAviFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/QZDebugLog.h"
#include "platform/codec/QZCodecManager.h"

namespace {

// Atomic because the scoped limit at the end of the file swaps it while another thread may be
// writing frames.
std::atomic<int64_t> g_sizeLimit{AVI_MAX_FILE_SIZE};
// Tests: writes that would reach past this offset stop there and fail as on a full disk (-1: no limit).
std::atomic<int64_t> g_writeLimit{-1};
// Guards g_initCount and stays held while the last AVIFileExit unloads the drivers.
std::mutex g_initMutex;
int g_initCount = 0;

// The headers are written at the end into a fixed space before "movi": its list header sits at 2036, so
// that the first frame chunk starts at 2048.
constexpr int64_t kMoviListOffset = 2036;
// Index offsets count from the "movi" code at 2044, so the first chunk, at 2048, has offset 4.
constexpr int64_t kMoviCodeOffset = kMoviListOffset + 8;
constexpr int64_t kFirstChunkOffset = kMoviListOffset + 12;
// A header with a colour table of 256 entries.
constexpr int32_t kMaxFormatSize = 40 + 256 * 4;
constexpr uint32_t AVIF_HASINDEX = 0x10;
// Frame chunks are gathered up to this size before they are written.
constexpr size_t kWriteBufferSize = size_t(1) << 20;

// The array of five admits only literals of four characters and their terminator.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return mmioFOURCC(code[0], code[1], code[2], code[3]);
}

// Builds little-endian headers in memory. A list's size is not known when its header is written,
// so a zero goes in first and is patched once the list is complete.
class TBytesOut {
  public:
    void U32(uint32_t value) {
        for (int i = 0; i < 4; ++i)
            Bytes.push_back(uint8_t(value >> (8 * i)));
    }
    void U16(uint16_t value) {
        Bytes.push_back(uint8_t(value));
        Bytes.push_back(uint8_t(value >> 8));
    }
    void Code(const char (&code)[5]) { U32(FourCC(code)); }
    void Raw(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        Bytes.insert(Bytes.end(), bytes, bytes + size);
    }
    void Zeros(size_t count) { Bytes.insert(Bytes.end(), count, 0); }
    // Patches a 32-bit value written earlier.
    void PatchU32(size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            Bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
    std::vector<uint8_t> Bytes;
};

// landed, when given, counts the bytes written before a failure.
bool WriteAt(int fd, int64_t offset, const void* data, size_t size, size_t* landed = nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Loaded once, so that one call keeps to one limit even if it is changed meanwhile.
    const int64_t limit = g_writeLimit.load();
    while (size > 0) {
        size_t wanted = size;
        if (limit >= 0) {
            if (offset >= limit) {
                errno = ENOSPC;
                return false;
            }
            // A write that crosses the limit first lands in part and fails on the next round: with
            // a limit of 3000, 500 bytes at 2800 write 200, add 200 to landed and then give
            // ENOSPC.
            wanted = size_t(std::min<int64_t>(int64_t(size), limit - offset));
        }
        const ssize_t written = pwrite(fd, bytes, wanted, off_t(offset));
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same piece is
            // tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // Without this, a write that makes no progress would repeat for ever.
        if (written == 0) return false;
        bytes += written;
        offset += written;
        size -= size_t(written);
        if (landed) *landed += size_t(written);
    }
    return true;
}

// One frame's entry in "idx1"; the four values take 16 bytes there, in this order.
struct TIndexEntry {
    uint32_t ChunkId;
    uint32_t Flags;
    uint32_t Offset;
    uint32_t Size;
};

// The file being written: its one stream's header and format, the frames' index, and the end of "movi".
// Completed when the last reference (the file's or a stream's) goes.
class TAviFileWriter {
  public:
    explicit TAviFileWriter(int fd) : m_fd(fd) {}
    // Completes a file that nobody closed. A destructor has no result to return, so a failure
    // shows only in the log; callers who need to know use AVIFileClose.
    ~TAviFileWriter() {
        if (m_fd >= 0 && Close() != AVIERR_OK) DebugPrint("AVI file: cannot complete the file");
    }
    TAviFileWriter(const TAviFileWriter&) = delete;
    TAviFileWriter& operator=(const TAviFileWriter&) = delete;

    // The first call fixes the format. The same bytes again are accepted and different ones
    // refused, since one "strf" chunk serves all frames. The size cap keeps the headers within the
    // space before kMoviListOffset.
    HRESULT SetFormat(const void* format, int32_t size) {
        if (!format || size <= 0) return AVIERR_BADPARAM;
        if (size > kMaxFormatSize) return AVIERR_BADSIZE;
        const auto* bytes = static_cast<const uint8_t*>(format);
        std::vector<uint8_t> value(bytes, bytes + size);
        if (m_formatSet) return value == m_format ? AVIERR_OK : AVIERR_UNSUPPORTED;
        m_format = std::move(value);
        m_formatSet = true;
        return AVIERR_OK;
    }

    HRESULT WriteChunk(int32_t start, uint16_t twoCC, const void* data, int32_t size, uint32_t flags) {
        if (m_fd < 0) return AVIERR_BADHANDLE;
        if (!m_formatSet) return AVIERR_BADFORMAT;
        if (size < 0 || (size > 0 && !data)) return AVIERR_BADPARAM;
        // Frames are only ever appended: a start of 0 or more must equal the number of frames so
        // far, and a negative one stands for the next frame.
        if (start >= 0 && uint32_t(start) != m_index.size()) return AVIERR_BADPARAM;
        // Chunks take an even number of bytes, while the chunk header and the index keep the true
        // size: 5 bytes of data occupy 6 after the 8-byte header.
        const int64_t padded = int64_t(size) + (size & 1);
        const int64_t end = m_end + 8 + padded;
        // The length the file would have if closed after this frame, index included. A first frame
        // of 5 bytes ends at 2062, and 8 + 16 bytes of index make 2086. Checking this now leaves
        // room for the index later.
        const int64_t completed = end + 8 + int64_t(16) * int64_t(m_index.size() + 1);
        if (completed > g_sizeLimit.load()) return AVIERR_FILEWRITE;
        const uint32_t chunkId = uint32_t('0') | uint32_t('0') << 8 | uint32_t(twoCC) << 16;
        // Chunks gather in memory and go to the file in large writes; a chunk larger than the buffer goes
        // on its own after what was gathered before it.
        const size_t chunkBytes = size_t(8 + padded);
        // On failure FlushPending has already removed the lost frames from the index, and the new
        // frame has not been added yet, so there is nothing more to undo.
        if (!m_pending.empty() && m_pending.size() + chunkBytes > kWriteBufferSize && !FlushPending())
            return AVIERR_FILEWRITE;
        // clear() keeps the capacity, so this normally allocates once for the life of the file.
        if (m_pending.capacity() < kWriteBufferSize) m_pending.reserve(kWriteBufferSize);
        uint8_t head[8];
        PutU32(head, chunkId);
        PutU32(head + 4, uint32_t(size));
        m_pending.insert(m_pending.end(), head, head + 8);
        if (size > 0) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            m_pending.insert(m_pending.end(), bytes, bytes + size);
        }
        if (size & 1) m_pending.push_back(0);
        // The offset must be taken before m_end moves on, as it points to the start of this chunk.
        // Of the flags only the key frame bit is kept.
        m_index.push_back(
            {chunkId, flags & AVIIF_KEYFRAME, uint32_t(m_end - kMoviCodeOffset), uint32_t(size)});
        m_largest = std::max(m_largest, uint32_t(size));
        m_end = end;
        // A frame that fills the buffer goes to the file before the call returns, so its failure
        // is reported at once. Errors of smaller frames show up in a later write or in Close.
        if (m_pending.size() >= kWriteBufferSize && !FlushPending()) return AVIERR_FILEWRITE;
        return AVIERR_OK;
    }

    AVISTREAMINFOA Info() const {
        AVISTREAMINFOA info = StreamInfo;
        // The length always comes from the index, whatever the caller put into StreamInfo.
        info.dwLength = uint32_t(m_index.size());
        return info;
    }

    AVISTREAMINFOA StreamInfo;
    bool HasStream = false;

    // Writes the gathered frames, the index and the headers, makes them durable and closes the file.
    // AVIERR_FILEWRITE when any of it failed, when the file is no longer in its folder (removed meanwhile),
    // or when a frame write failed before; later calls answer AVIERR_OK (nothing left to do).
    HRESULT Close() {
        if (m_fd < 0) return AVIERR_OK;
        // An earlier lost write keeps the result a failure, but the file is still completed with
        // the frames that were kept.
        bool written = !m_writeFailed;
        try {
            if (!FlushPending()) {
                DebugPrint("AVI file: cannot write the last frames");
                written = false;
            }
            if (!WriteIndexAndHeaders()) {
                DebugPrint("AVI file: cannot complete the file");
                written = false;
            }
        } catch (const std::exception& e) {
            DebugPrintFmt("Error in %s: %s", {"TAviFileWriter.Close", ExceptionMsg(e)});
            written = false;
        }
        // A full disk may show only when the data reaches it; a removed folder leaves an unlinked file.
        if (fdatasync(m_fd) != 0) written = false;
        struct stat status {};
        if (fstat(m_fd, &status) != 0 || status.st_nlink == 0) written = false;
        if (close(m_fd) != 0) written = false;
        // Set even after a failure, so the destructor does not try again and further frames get
        // AVIERR_BADHANDLE from streams that are still held.
        m_fd = -1;
        return written ? AVIERR_OK : AVIERR_FILEWRITE;
    }

  private:
    // The index goes right behind the last frame, and the headers come last because the RIFF size
    // needs the final length. Three frames give an index of 8 + 48 = 56 bytes.
    bool WriteIndexAndHeaders() {
        TBytesOut index;
        index.Code("idx1");
        index.U32(uint32_t(m_index.size() * 16));
        index.Bytes.resize(8 + m_index.size() * 16);
        uint8_t* at = index.Bytes.data() + 8;
        for (const TIndexEntry& entry : m_index) {
            PutU32(at, entry.ChunkId);
            PutU32(at + 4, entry.Flags);
            PutU32(at + 8, entry.Offset);
            PutU32(at + 12, entry.Size);
            at += 16;
        }
        if (!WriteAt(m_fd, m_end, index.Bytes.data(), index.Bytes.size())) return false;
        const int64_t fileSize = m_end + int64_t(index.Bytes.size());
        // Cuts off bytes beyond the index that an earlier failed write may have left.
        if (ftruncate(m_fd, off_t(fileSize)) != 0) return false;
        const std::vector<uint8_t> headers = Headers(fileSize);
        return WriteAt(m_fd, 0, headers.data(), headers.size());
    }

    // RIFF, hdrl, JUNK up to "movi" and the movi list header: exactly kFirstChunkOffset bytes.
    std::vector<uint8_t> Headers(int64_t fileSize) const {
        const AVISTREAMINFOA info = Info();
        const uint32_t frames = uint32_t(m_index.size());
        // Raised to the largest frame, so that a reader using it as its buffer size has room for
        // each frame.
        const uint32_t suggested = std::max(info.dwSuggestedBufferSize, m_largest);
        // A rectangle with swapped edges gives 0 here, not a huge unsigned number.
        const uint32_t width = uint32_t(std::max(0, info.rcFrame.right - info.rcFrame.left));
        const uint32_t height = uint32_t(std::max(0, info.rcFrame.bottom - info.rcFrame.top));
        std::vector<uint8_t> format = m_format;
        if (!m_formatSet) {
            // A stream closed before its first frame: a bare header of the frame's size.
            BITMAPINFOHEADER header;
            header.biSize = sizeof(header);
            header.biWidth = int32_t(width);
            header.biHeight = int32_t(height);
            header.biPlanes = 1;
            const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
            format.assign(bytes, bytes + sizeof(header));
        }

        TBytesOut out;
        out.Code("RIFF");
        out.U32(uint32_t(fileSize - 8));
        out.Code("AVI ");
        out.Code("LIST");
        const size_t hdrlSize = out.Bytes.size();
        out.U32(0);
        out.Code("hdrl");
        out.Code("avih");
        out.U32(56);
        // The duration of a frame: a rate of 25 and a scale of 1 give 40000 microseconds. A zero
        // rate gives 0, which avoids the division.
        const uint64_t microSeconds = info.dwRate ? uint64_t(1000000) * info.dwScale / info.dwRate : 0;
        out.U32(uint32_t(std::min<uint64_t>(microSeconds, 0xFFFFFFFFu)));
        // Estimated as if every frame were as large as the largest: 20000 bytes at 25 frames per
        // second give 500000.
        const uint64_t bytesPerSecond = info.dwScale ? uint64_t(m_largest) * info.dwRate / info.dwScale : 0;
        out.U32(uint32_t(std::min<uint64_t>(bytesPerSecond, 0xFFFFFFFFu)));
        out.U32(0);             // padding granularity
        out.U32(AVIF_HASINDEX); // flags
        out.U32(frames);
        out.U32(info.dwInitialFrames);
        out.U32(1); // streams
        out.U32(suggested);
        out.U32(width);
        out.U32(height);
        out.Zeros(16);
        out.Code("LIST");
        const size_t strlSize = out.Bytes.size();
        out.U32(0);
        out.Code("strl");
        out.Code("strh");
        out.U32(56);
        out.U32(info.fccType);
        out.U32(info.fccHandler);
        out.U32(info.dwFlags);
        out.U16(info.wPriority);
        out.U16(info.wLanguage);
        out.U32(info.dwInitialFrames);
        out.U32(info.dwScale);
        out.U32(info.dwRate);
        out.U32(info.dwStart);
        out.U32(frames);
        out.U32(suggested);
        out.U32(info.dwQuality);
        out.U32(info.dwSampleSize);
        out.U16(uint16_t(info.rcFrame.left));
        out.U16(uint16_t(info.rcFrame.top));
        out.U16(uint16_t(info.rcFrame.right));
        out.U16(uint16_t(info.rcFrame.bottom));
        out.Code("strf");
        out.U32(uint32_t(format.size()));
        out.Raw(format.data(), format.size());
        if (format.size() & 1) out.Zeros(1);
        // The bound stops the search inside the array even if the name has no terminator.
        const size_t nameLength = strnlen(info.szName, sizeof(info.szName) - 1);
        if (nameLength > 0) {
            out.Code("strn");
            out.U32(uint32_t(nameLength + 1));
            out.Raw(info.szName, nameLength);
            // Adds the terminator and, where the chunk would be odd, a padding byte: a name of 4
            // characters has a chunk size of 5 and gets two zeros, one of 3 has size 4 and gets
            // one.
            out.Zeros((nameLength + 1) & 1 ? 2 : 1);
        }
        // A list's size leaves out its "LIST" code and the size field. With a 40-byte format and
        // no name the headers end at 212: the "strl" size at 92 becomes 116 and the "hdrl" size at
        // 16 becomes 192. Both must be patched before JUNK is added, which belongs to neither
        // list.
        out.PatchU32(strlSize, uint32_t(out.Bytes.size() - strlSize - 4));
        out.PatchU32(hdrlSize, uint32_t(out.Bytes.size() - hdrlSize - 4));
        // JUNK fills the space up to the movi list (at least its 8-byte header; the format is capped so
        // that there is always room for it).
        out.Code("JUNK");
        // The "JUNK" code is already in the bytes and the size field is not, hence the 4: headers
        // that end at 212 give 2036 - 216 - 4 = 1816 bytes of filling.
        out.U32(uint32_t(kMoviListOffset - int64_t(out.Bytes.size()) - 4));
        out.Zeros(size_t(kMoviListOffset) - out.Bytes.size());
        out.Code("LIST");
        // Counts the "movi" code and the chunks up to m_end: a single frame of 100 bytes ends at
        // 2156, which gives 112.
        out.U32(uint32_t(m_end - kMoviCodeOffset));
        out.Code("movi");
        return out.Bytes;
    }

    // Writes the gathered chunks. On failure (a full disk, the file size limit) the chunks that reached the
    // file whole stay, the file is cut back to their end and the rest leave the index, so the completed
    // file holds only whole frames.
    bool FlushPending() {
        if (m_pending.empty()) return true;
        size_t landed = 0;
        if (WriteAt(m_fd, m_written, m_pending.data(), m_pending.size(), &landed)) {
            m_written += int64_t(m_pending.size());
            m_pending.clear();
            return true;
        }
        m_writeFailed = true;
        // Where the written bytes end. With two frames of 100 bytes pending from 2048 and 150
        // bytes landed, this is 2198: the first chunk ends at 2156 and stays, the second ends at
        // 2264 and is dropped.
        const int64_t reached = m_written + int64_t(landed);
        m_pending.clear();
        while (!m_index.empty()) {
            const TIndexEntry& last = m_index.back();
            const int64_t chunkEnd = int64_t(last.Offset) + kMoviCodeOffset + 8 + last.Size + (last.Size & 1);
            if (chunkEnd <= reached) break;
            m_index.pop_back();
        }
        const TIndexEntry* kept = m_index.empty() ? nullptr : &m_index.back();
        const int64_t keptEnd =
            kept ? int64_t(kept->Offset) + kMoviCodeOffset + 8 + kept->Size + (kept->Size & 1)
                 : kFirstChunkOffset;
        m_written = keptEnd;
        if (ftruncate(m_fd, off_t(m_written)) != 0) DebugPrint("AVI file: cannot cut failed frames off");
        // The largest frame may have been among those dropped, so it is looked for again in what
        // is left.
        m_largest = 0;
        for (const TIndexEntry& entry : m_index)
            m_largest = std::max(m_largest, entry.Size);
        // The next chunk, or the index, continues right after the last frame kept.
        m_end = m_written;
        return false;
    }

    static void PutU32(uint8_t* at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(value >> (8 * i));
    }

    int m_fd;
    int64_t m_end = kFirstChunkOffset;     // the end of "movi", gathered chunks included
    int64_t m_written = kFirstChunkOffset; // the end of what is in the file
    std::vector<uint8_t> m_pending;        // chunks not yet written, from m_written on
    bool m_formatSet = false;
    std::vector<uint8_t> m_format;
    std::vector<TIndexEntry> m_index;
    uint32_t m_largest = 0;
    bool m_writeFailed = false; // frames were lost to a failed write
};

using TAviFileWriterPtr = std::shared_ptr<TAviFileWriter>;

// Passes frames to the writer unchanged. The stream shares ownership of the writer, so the file
// and its streams can be released in any order.
class TAviRawStream final : public IAVIStream {
  public:
    explicit TAviRawStream(TAviFileWriterPtr file) : m_file(std::move(file)) {}

    HRESULT SetFormat(int32_t, const void* format, int32_t size) override {
        return m_file->SetFormat(format, size);
    }

    HRESULT Write(int32_t start, int32_t samples, const void* buffer, int32_t size, uint32_t flags,
                  int32_t* samplesWritten, int32_t* bytesWritten) override {
        return WriteChunk(start, samples, aviTWOCC('d', 'c'), buffer, size, flags, samplesWritten,
                          bytesWritten);
    }

    HRESULT WriteChunk(int32_t start, int32_t samples, uint16_t twoCC, const void* buffer, int32_t size,
                       uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten) {
        // One call carries exactly one frame, which becomes one chunk and one index entry.
        if (samples != 1) return AVIERR_BADPARAM;
        const HRESULT result = m_file->WriteChunk(start, twoCC, buffer, size, flags);
        if (samplesWritten) *samplesWritten = result == AVIERR_OK ? 1 : 0;
        if (bytesWritten) *bytesWritten = result == AVIERR_OK ? size : 0;
        return result;
    }

    HRESULT Info(AVISTREAMINFOA& info) override {
        info = m_file->Info();
        return AVIERR_OK;
    }

    // May be called after the stream was created, because the headers are built only at the close.
    void SetHandler(uint32_t fccHandler) { m_file->StreamInfo.fccHandler = fccHandler; }

  private:
    TAviFileWriterPtr m_file;
};

class TAviFile final : public IAVIFile {
  public:
    explicit TAviFile(TAviFileWriterPtr file) : m_file(std::move(file)) {}

    HRESULT CreateStream(PAVISTREAM& stream, const AVISTREAMINFOA& info) override {
        // The headers describe one stream, so a second is refused, even if the first has been
        // released.
        if (m_file->HasStream) return AVIERR_UNSUPPORTED;
        m_file->StreamInfo = info;
        m_file->HasStream = true;
        stream = std::make_shared<TAviRawStream>(m_file);
        return AVIERR_OK;
    }

    HRESULT Close() override { return m_file->Close(); }

  private:
    TAviFileWriterPtr m_file;
};

// The number of 4-byte colours that follow the header: 8 bits with biClrUsed at 0 give 256, 24
// bits give none. The cap of 256 agrees with kMaxFormatSize.
uint32_t ColourTableEntries(const BITMAPINFOHEADER& format) {
    if (format.biClrUsed) return std::min<uint32_t>(format.biClrUsed, 256);
    return format.biBitCount <= 8 ? 1u << format.biBitCount : 0;
}

// Hands every frame to a compressor; without one, writes the frames as they are.
class TAviCompressedStream final : public IAVIStream {
  public:
    TAviCompressedStream(std::shared_ptr<TAviRawStream> source, HIC compressor,
                         const AVICOMPRESSOPTIONS& options)
        : m_source(std::move(source)), m_compressor(compressor) {
        // An option counts only when its flag is set. Otherwise the default quality applies, and
        // the zeros in the other two fields mean no regular key frames and no size target per
        // frame.
        m_quality = (options.dwFlags & AVICOMPRESSF_VALID) ? options.dwQuality : ICQUALITY_DEFAULT;
        if (options.dwFlags & AVICOMPRESSF_KEYFRAMES) m_keyFrameEvery = options.dwKeyFrameEvery;
        if (options.dwFlags & AVICOMPRESSF_DATARATE) m_bytesPerSecond = options.dwBytesPerSecond;
    }

    ~TAviCompressedStream() override {
        // The stream owns the compressor handle. Compression is ended only if it was begun, and
        // the handle is closed even when ending it raises.
        if (!m_compressor) return;
        try {
            if (m_begun) ICCompressEnd(m_compressor);
        } catch (const std::exception& e) {
            DebugPrintFmt("Error in %s: %s", {"TAviCompressedStream.Destroy", ExceptionMsg(e)});
        }
        ICClose(m_compressor);
    }

    HRESULT SetFormat(int32_t position, const void* format, int32_t size) override {
        if (!m_compressor) return m_source->SetFormat(position, format, size);
        // An exception from the compressor becomes a result code here, as in Write, so that it
        // does not reach the caller of the AVI functions.
        try {
            return SetCompressorFormat(position, format, size);
        } catch (const std::exception& e) {
            DebugPrintFmt("Error in %s: %s", {"TAviCompressedStream.SetFormat", ExceptionMsg(e)});
            return AVIERR_COMPRESSOR;
        }
    }

    HRESULT SetCompressorFormat(int32_t position, const void* format, int32_t size) {
        if (!format || size < int32_t(sizeof(BITMAPINFOHEADER))) return AVIERR_BADPARAM;
        BITMAPINFOHEADER input;
        std::memcpy(&input, format, sizeof(input));
        // Once set, the format cannot change; only the header is compared, not a colour table
        // behind it.
        if (m_formatSet)
            return std::memcmp(&input, &m_input, sizeof(input)) == 0 ? AVIERR_OK : AVIERR_UNSUPPORTED;
        // No ICCompressQuery here: the own compressor is told to expect pictures and is handed chunks, and
        // answers its query only for chunk formats. The format request and the begin decide.
        const intptr_t formatSize = ICCompressGetFormatSize(m_compressor, &input);
        if (formatSize < intptr_t(sizeof(BITMAPINFOHEADER)) || formatSize > kMaxFormatSize)
            return AVIERR_BADFORMAT;
        std::vector<uint8_t> output(size_t(formatSize), 0);
        auto* outputHeader = reinterpret_cast<BITMAPINFOHEADER*>(output.data());
        if (ICCompressGetFormat(m_compressor, &input, outputHeader) != ICERR_OK) return AVIERR_BADFORMAT;
        if (ICCompressBegin(m_compressor, &input, outputHeader) != ICERR_OK) return AVIERR_COMPRESSOR;
        // Noted before the source is asked, so that the destructor ends the compression even if
        // the source refuses the format.
        m_begun = true;
        BITMAPINFOHEADER header;
        std::memcpy(&header, output.data(), sizeof(header));
        // Only the header and its colour table go to the file, and never more than the compressor
        // supplied. An 8-bit format with a full table uses 40 + 1024 = 1064 bytes.
        const size_t used = std::min(output.size(), sizeof(header) + ColourTableEntries(header) * 4);
        const HRESULT result = m_source->SetFormat(position, output.data(), int32_t(used));
        if (result != AVIERR_OK) return result;
        // Stored only after every step succeeded; until then Write answers AVIERR_BADFORMAT.
        m_input = input;
        m_output = header;
        m_formatSet = true;
        return AVIERR_OK;
    }

    HRESULT Write(int32_t start, int32_t samples, const void* buffer, int32_t size, uint32_t flags,
                  int32_t* samplesWritten, int32_t* bytesWritten) override {
        // Zeroed first, so that each early return below reports nothing written.
        if (samplesWritten) *samplesWritten = 0;
        if (bytesWritten) *bytesWritten = 0;
        if (!m_compressor)
            return m_source->WriteChunk(start, samples, aviTWOCC('d', 'c'), buffer, size, flags,
                                        samplesWritten, bytesWritten);
        if (!m_formatSet) return AVIERR_BADFORMAT;
        if (samples != 1 || size < 0 || (size > 0 && !buffer)) return AVIERR_BADPARAM;
        try {
            return WriteCompressed(start, buffer, size, flags, samplesWritten, bytesWritten);
        } catch (const std::exception& e) {
            DebugPrintFmt("Error in %s: %s", {"TAviCompressedStream.Write", ExceptionMsg(e)});
            return AVIERR_COMPRESSOR;
        }
    }

    HRESULT WriteCompressed(int32_t start, const void* buffer, int32_t size, uint32_t flags,
                            int32_t* samplesWritten, int32_t* bytesWritten) {
        // The compressor gets pointers to these headers, so it works on copies, and what it
        // changes for one frame does not carry over to the next.
        BITMAPINFOHEADER input = m_input;
        input.biSizeImage = uint32_t(size);
        BITMAPINFOHEADER output = m_output;
        // The output buffer holds whatever the compressor announces, and never less than the input: a
        // compressor that stores its input as it is (the frame records) may get more than a picture's size.
        const intptr_t announced = ICCompressGetSize(m_compressor, &input, &output);
        // An announced 1000 bytes for an input of 1500 gives 1500. The lower bound of 1 covers an
        // empty frame, and the upper one keeps the size within the int32_t that WriteChunk takes.
        const uint32_t capacity =
            uint32_t(std::clamp<intptr_t>(std::max<intptr_t>(announced, size), 1, 0x7FFFFFFF));
        // The buffer only grows and is reused, so frames of similar size cause no new allocation.
        if (m_buffer.size() < capacity) m_buffer.resize(capacity);
        // Holds the room available when the compressor is called; afterwards it is read as the
        // size of the compressed frame.
        output.biSizeImage = capacity;
        uint32_t chunkId = 0;
        uint32_t outputFlags = 0;
        ICCOMPRESS params;
        // A key frame is requested by the caller's flag, for the first frame and at the chosen
        // interval: with m_keyFrameEvery at 10, frames 0, 10, 20 and so on.
        const bool keyWanted = (flags & AVIIF_KEYFRAME) || m_frameNum == 0 ||
                               (m_keyFrameEvery > 0 && m_frameNum % int32_t(m_keyFrameEvery) == 0);
        params.dwFlags = keyWanted ? ICCOMPRESS_KEYFRAME : 0;
        params.lpbiOutput = &output;
        params.lpOutput = m_buffer.data();
        params.lpbiInput = &input;
        params.lpInput = buffer;
        params.lpckid = &chunkId;
        params.lpdwFlags = &outputFlags;
        params.lFrameNum = m_frameNum;
        params.dwFrameSize = FrameSize();
        params.dwQuality = m_quality;
        if (ICCompress(m_compressor, params) != ICERR_OK) return AVIERR_COMPRESSOR;
        // A size beyond the buffer cannot be written out, as WriteChunk would read past its end.
        if (output.biSizeImage > capacity) return AVIERR_COMPRESSOR;
        // The compressor may name the chunk type itself; an id left at zero means "dc".
        const uint16_t twoCC = chunkId ? uint16_t(chunkId & 0xFFFF) : aviTWOCC('d', 'c');
        // The index's key frame bit comes from what the compressor reports, not from what was
        // requested.
        const HRESULT result =
            m_source->WriteChunk(start, 1, twoCC, m_buffer.data(), int32_t(output.biSizeImage),
                                 outputFlags & AVIIF_KEYFRAME, samplesWritten, bytesWritten);
        // Counts only frames the file accepted, so after a failure the next frame is compressed
        // under the same number.
        if (result == AVIERR_OK) ++m_frameNum;
        return result;
    }

    HRESULT Info(AVISTREAMINFOA& info) override { return m_source->Info(info); }

  private:
    // The size target for one frame, or 0 for none: 500000 bytes per second at a rate of 25 and a
    // scale of 1 give 20000.
    uint32_t FrameSize() {
        if (m_bytesPerSecond == 0) return 0;
        AVISTREAMINFOA info;
        m_source->Info(info);
        return info.dwRate ? uint32_t(uint64_t(m_bytesPerSecond) * info.dwScale / info.dwRate) : 0;
    }

    std::shared_ptr<TAviRawStream> m_source;
    HIC m_compressor;
    uint32_t m_quality = ICQUALITY_DEFAULT;
    uint32_t m_keyFrameEvery = 0;
    uint32_t m_bytesPerSecond = 0;
    bool m_begun = false;
    bool m_formatSet = false;
    BITMAPINFOHEADER m_input;
    BITMAPINFOHEADER m_output;
    int32_t m_frameNum = 0;
    std::vector<uint8_t> m_buffer;
};

} // namespace

void AVIFileInit() {
    std::lock_guard lock(g_initMutex);
    ++g_initCount;
}

void AVIFileExit() {
    std::lock_guard lock(g_initMutex);
    // An exit without a matching init is ignored, so the count cannot turn negative.
    if (g_initCount == 0) return;
    if (--g_initCount == 0) ICUnloadDrivers();
}

HRESULT AVIFileOpen(PAVIFILE& file, const std::string& fileName, uint32_t mode, const void*) {
    // Drops the caller's earlier file first. If that was its last reference, the old file is
    // completed before the new one is opened, which matters when both have the same name.
    file.reset();
    // Only creating a file for writing is supported; a mode without OF_CREATE is refused before
    // the disk is touched. An existing file of that name is emptied by O_TRUNC below.
    if (!(mode & OF_CREATE) || !(mode & (OF_WRITE | 0x0002))) return AVIERR_UNSUPPORTED;
    if (fileName.empty()) return AVIERR_FILEOPEN;
    const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return AVIERR_FILEOPEN;
    file = std::make_shared<TAviFile>(std::make_shared<TAviFileWriter>(fd));
    return AVIERR_OK;
}

HRESULT AVIFileCreateStream(const PAVIFILE& file, PAVISTREAM& stream, const AVISTREAMINFOA& info) {
    stream.reset();
    if (!file) return AVIERR_BADHANDLE;
    return file->CreateStream(stream, info);
}

HRESULT AVIMakeCompressedStream(PAVISTREAM& compressed, const PAVISTREAM& source,
                                const AVICOMPRESSOPTIONS* options, const void*) {
    compressed.reset();
    // Only a stream made by AVIFileCreateStream can be wrapped; a null or an already compressed
    // one fails the cast.
    auto raw = std::dynamic_pointer_cast<TAviRawStream>(source);
    if (!raw) return AVIERR_UNSUPPORTED;
    const AVICOMPRESSOPTIONS noOptions;
    const AVICOMPRESSOPTIONS& chosen = options ? *options : noOptions;
    HIC compressor = nullptr;
    if (chosen.fccHandler != 0) {
        compressor = ICOpen(ICTYPE_VIDEO, chosen.fccHandler, ICMODE_COMPRESS);
        // comptypeDIB may go without a compressor, in which case the frames are stored as they
        // are; with other handlers a missing compressor is an error.
        if (!compressor && chosen.fccHandler != comptypeDIB) return AVIERR_NOCOMPRESSOR;
        // Recorded in the stream header, so that a reader can find the matching decompressor.
        if (compressor) raw->SetHandler(chosen.fccHandler);
    }
    compressed = std::make_shared<TAviCompressedStream>(std::move(raw), compressor, chosen);
    return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(const PAVISTREAM& stream, int32_t position, const void* format, int32_t size) {
    return stream ? stream->SetFormat(position, format, size) : AVIERR_BADHANDLE;
}

HRESULT AVIStreamWrite(const PAVISTREAM& stream, int32_t start, int32_t samples, const void* buffer,
                       int32_t size, uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten) {
    return stream ? stream->Write(start, samples, buffer, size, flags, samplesWritten, bytesWritten)
                  : AVIERR_BADHANDLE;
}

void AVIStreamRelease(PAVISTREAM& stream) {
    // Releasing the last reference to the writer completes the file right here, and a failure then
    // shows only in the log.
    stream.reset();
}

void AVIFileRelease(PAVIFILE& file) {
    file.reset();
}

HRESULT AVIFileClose(PAVIFILE& file) {
    if (!file) return AVIERR_BADHANDLE;
    // Completes the file now, even while streams still refer to it, so that the result can be
    // returned. Their later writes are refused.
    const HRESULT result = file->Close();
    file.reset();
    return result;
}

TQZScopedAviFileSizeLimit::TQZScopedAviFileSizeLimit(int64_t limit) {
    // The limit holds for all files in the process until the object goes. Nested objects must end
    // in reverse order for the right value to come back.
    m_previous = g_sizeLimit.exchange(limit);
}

TQZScopedAviFileSizeLimit::~TQZScopedAviFileSizeLimit() {
    g_sizeLimit.store(m_previous);
}

TQZScopedAviWriteLimit::TQZScopedAviWriteLimit(int64_t offset) {
    // Takes effect from the next WriteAt call on. Since frames are gathered first, a failure may
    // appear only when the buffer is flushed or the file is closed.
    m_previous = g_writeLimit.exchange(offset);
}

TQZScopedAviWriteLimit::~TQZScopedAviWriteLimit() {
    g_writeLimit.store(m_previous);
}
