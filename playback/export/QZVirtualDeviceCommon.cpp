#include "playback/export/QZVirtualDeviceCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"

namespace {

// A file opened for writing, as a stream.
class TQZFileWriteStream final : public TStream {
  public:
    // limit: the file offset writes stop at (-1: none), the writer's, read at every write.
    TQZFileWriteStream(const std::string& fileName, const int64_t& limit) : m_limit(limit) {
        m_fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_fd < 0)
            throw EFCreateError(
                Format("Cannot create file \"%s\". %s", {fileName, std::string(std::strerror(errno))}));
    }
    ~TQZFileWriteStream() override { close(m_fd); }
    TQZFileWriteStream(const TQZFileWriteStream&) = delete;
    TQZFileWriteStream& operator=(const TQZFileWriteStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override {
        const ssize_t n = read(m_fd, buffer, size_t(count));
        return n < 0 ? 0 : n;
    }
    int64_t Write(const void* buffer, int64_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        if (const int64_t limit = m_limit; limit >= 0) {
            // A test's full disk: what fits below the limit is written, the rest is refused.
            const off_t at = lseek(m_fd, 0, SEEK_CUR);
            if (at >= 0 && at + count > limit) count = std::max<int64_t>(limit - at, 0);
        }
        int64_t done = 0;
        while (done < count) {
            const ssize_t n = write(m_fd, bytes + done, size_t(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        return done;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
        const off_t position = lseek(m_fd, off_t(offset), whence);
        return position < 0 ? 0 : position;
    }
    int64_t Size() const override {
        struct stat info {};
        return fstat(m_fd, &info) == 0 ? int64_t(info.st_size) : 0;
    }
    void SetSize(int64_t newSize) override {
        if (ftruncate(m_fd, off_t(newSize)) != 0) throw EWriteError("Stream write error");
    }

  private:
    const int64_t& m_limit;
    int m_fd = -1;
};

} // namespace

TQZQVC3FileWriter::TQZQVC3FileWriter(const std::string& fileName, int32_t width, int32_t height,
                                     int32_t playingFPS)
    : m_fileName(fileName), m_width(width), m_height(height), m_playingFPS(playingFPS),
      m_file(std::make_unique<TQZFileWriteStream>(fileName, m_writeLimit)) {
    WriteHeader();
}

TQZQVC3FileWriter::~TQZQVC3FileWriter() {
    try {
        Close();
    } catch (const std::exception& e) {
        DebugPrintFmt("Error in %s: %s", {"TQZQVC3FileWriter.Destroy", ExceptionMsg(e)});
    }
    m_events.clear();
}

void TQZQVC3FileWriter::Close() {
    if (!m_file) return;
    if (!m_failed) {
        try {
            WriteHeader();
        } catch (const std::exception&) {
            // m_failed is set: the file goes below.
        }
    }
    m_file.reset();
    if (!m_failed) return;
    std::error_code error;
    std::filesystem::remove(m_fileName, error);
    throw EWriteError("Stream write error");
}

void TQZQVC3FileWriter::AddEventInfo(const IQZEventPtr& event) {
    if (!event) return;
    m_events.emplace_back(event->GetDetectorClassName(), event);
}

void TQZQVC3FileWriter::WriteFrame(const IQZDataPtr& record) {
    IQZDataPtr eventInfos = record->SetNewQZData("EventInfos");
    for (const auto& [detectorClass, event] : m_events) {
        IQZDataPtr item;
        eventInfos->AddNewQZData(item);
        IQZDataPtr eventRecord;
        event->SaveToQZData(eventRecord);
        item->SetQZData("EventInfo", eventRecord);
        item->SetString("DetectorClass", detectorClass);
    }
    m_events.clear();
    WriteRecord(record);
}

void TQZQVC3FileWriter::WriteHeader() {
    IQZDataPtr header = CreateQZData();
    header->SetInteger("Width", m_width);
    header->SetInteger("Height", m_height);
    header->SetInteger("PlayingFPS", m_playingFPS);
    const int64_t position = m_file->Position();
    m_file->Seek(0, soBeginning);
    WriteRecord(header);
    // Back to where the frames go on (the header keeps its length: its values never change).
    if (position > m_file->Position()) m_file->Seek(position, soBeginning);
}

void TQZQVC3FileWriter::WriteRecord(const IQZDataPtr& tree) {
    if (!m_file || m_failed) throw EWriteError("Stream write error");
    // The whole tree in one write: a tree that fails to save leaves nothing half-written.
    TMemoryStream bytes;
    tree->SaveToStream(bytes);
    try {
        m_file->WriteBuffer(bytes.Memory(), bytes.Size());
    } catch (...) {
        // Part of the tree may be in the file: the trees after it could not be read.
        m_failed = true;
        throw;
    }
}
