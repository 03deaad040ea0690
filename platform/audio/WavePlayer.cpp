/*
 * Plays a sound by finding its audio data and then cycling a fixed set of buffers between the file
 * and a wave-out device. Play parses the header, opens a device, fills the buffers and queues
 * them; a buffer that the device hands back reaches BufferDone, which refills and requeues it
 * until the data runs out or playing stops. m_lock guards the shared state, and it is recursive
 * because Stop can run BufferDone on its own thread while holding it. m_generation separates calls
 * of the present device from those of one given up, so it is raised before a device is abandoned.
 */
#include "platform/audio/WavePlayer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/QZDebugLog.h"
#include "foundation/QZFormat.h"
#include <algorithm>

namespace {

// A file opened for reading; others may read it as well.
class TQZReadFileStream : public TStream {
  public:
    // A directory can be opened read-only on POSIX systems, so the type is checked afterwards and
    // reported as EISDIR. Once the constructor returns, m_fd is an open descriptor, and the
    // destructor relies on that.
    explicit TQZReadFileStream(const std::string& fileName) {
        m_fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode))) {
            const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(m_fd);
            m_fd = -1;
            // close may change errno, so the saved cause is put back for the message below.
            errno = err;
        }
        if (m_fd < 0)
            throw EFOpenError(
                Format("Cannot open file \"%s\". %s", {fileName, std::string(std::strerror(errno))}));
    }
    ~TQZReadFileStream() override { ::close(m_fd); }

    // Returns fewer bytes than asked both at the end of the file and on a read error; neither
    // raises. pread leaves the descriptor's own offset alone, so m_position is the one that
    // counts.
    int64_t Read(void* buffer, int64_t count) override {
        int64_t total = 0;
        while (count > 0) {
            const ssize_t n = ::pread(m_fd, static_cast<char*>(buffer) + total, size_t(count), m_position);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            total += n;
            count -= n;
            m_position += n;
        }
        return total;
    }
    int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
    // Clamps the result to the file: in a file of 100 bytes, seeking to 120 leaves the position at
    // 100.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? m_position : Size();
        m_position = std::clamp<int64_t>(base + offset, 0, Size());
        return m_position;
    }
    int64_t Size() const override {
        struct stat st {};
        return ::fstat(m_fd, &st) == 0 ? int64_t(st.st_size) : 0;
    }
    void SetSize(int64_t) override { throw EWriteError("Stream write error"); }

  private:
    int m_fd = -1;
    int64_t m_position = 0;
};

// Joins little-endian bytes whatever the host's byte order: 0x44 0xAC gives 0xAC44, which is
// 44100.
uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, uint16_t(v));
    PutU16(out, uint16_t(v >> 16));
}

// Reads exactly count bytes at position; false at the end of the stream.
bool ReadAt(TStream& stream, int64_t position, void* buffer, int64_t count) {
    stream.SetPosition(position);
    // A stream may clamp a position past its end, as TQZReadFileStream::Seek does; without the
    // comparison, bytes from another place could pass as the ones asked for.
    return stream.Position() == position && stream.Read(buffer, count) == count;
}

constexpr uint32_t kMpegSampleRates[4] = {44100, 48000, 32000, 0};
// Kilobits per second by the header's four-bit index: index 9 is 128, which FindMpegStream turns
// into 16000 bytes per second.
constexpr uint32_t kMpegBitRates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};

// A frame sync with a layer; sample-rate index 3 and bit-rate index 15 are reserved values, so bytes that
// carry them are no frame header (they also would give a format with a zero sample rate).
bool IsMpegHeader(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0 || (p[1] & 0x06) == 0) return false;
    return ((p[2] >> 2) & 3) != 3 && (p[2] >> 4) != 15;
}

// Turns a device result code into an exception, so a step stops at its first failure and the
// public methods do the logging.
void MMCheck(TMMResult result) {
    if (result != MMSYSERR_NOERROR) throw EWavePlayer("MM System Error: " + std::to_string(result));
}

constexpr TMMResult MMSYSERR_INVALHANDLE = 5;

} // namespace

// Takes the format from fixed offsets, then walks the chunks until "data". With PCM and a 16-byte
// format the walk starts at 36, and if "data" comes first the audio starts at 44. On false, info
// may be partly filled.
bool ReadWaveHeader(TStream& stream, TWaveDataInfo& info) {
    const int64_t size = stream.Size();
    uint8_t head[38];
    if (!ReadAt(stream, 0, head, sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
    const uint32_t fmtSize = U32(head + 16);
    if (fmtSize < 16 || 20 + int64_t(fmtSize) > size) return false;
    TWaveFormatEx& format = info.Format;
    format = TWaveFormatEx{};
    format.wFormatTag = U16(head + 20);
    format.nChannels = U16(head + 22);
    format.nSamplesPerSec = U32(head + 24);
    format.nAvgBytesPerSec = U32(head + 28);
    format.nBlockAlign = U16(head + 32);
    format.wBitsPerSample = U16(head + 34);
    int64_t position;
    if (format.wFormatTag == WAVE_FORMAT_PCM) {
        // PCM has no extra bytes; a "fmt " chunk of 16 bytes has not even the count.
        position = 20 + int64_t(fmtSize);
    } else {
        // The count of extra bytes sits at 36 and the bytes themselves start at 38, so 12 of them
        // let the chunk walk begin at 50.
        const uint16_t extra = U16(head + 36);
        format.Extra.resize(extra);
        if (extra > 0 && !ReadAt(stream, 38, format.Extra.data(), extra)) return false;
        position = 38 + int64_t(extra);
    }
    for (;;) {
        uint8_t chunk[8];
        if (!ReadAt(stream, position, chunk, 8)) return false;
        // Held in 64 bits so that adding a size near 4 GiB to the position cannot wrap.
        const int64_t chunkSize = U32(chunk + 4);
        position += 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            info.DataStart = position;
            info.DataEnd = std::min(position + chunkSize, size);
            return true;
        }
        if (position + chunkSize > size) return false;
        position += chunkSize;
    }
}

// Tests each byte offset for a header and derives the format from the first match. FF FB 90 00
// gives 128 kbit/s, 44100 Hz, two channels, no padding and a block of 16000 * 1152 / 44100 = 417
// bytes, rounded down.
bool FindMpegStream(TStream& stream, TWaveDataInfo& info) {
    const int64_t size = stream.Size();
    std::vector<uint8_t> block(TWavePlayer::kBufferSize);
    int64_t blockStart = 0;
    for (;;) {
        stream.SetPosition(blockStart);
        const int64_t length = stream.Read(block.data(), int64_t(block.size()));
        // Besides ending the search, this keeps the step at the loop's end at 1 or more, so the
        // scan always advances.
        if (length < 4) return false;
        for (int64_t i = 0; i + 4 <= length; ++i) {
            if (!IsMpegHeader(&block[size_t(i)])) continue;
            const uint8_t* h = &block[size_t(i)];
            const uint32_t sampleRateIndex = (h[2] >> 2) & 3;
            const uint32_t bitRateIndex = h[2] >> 4;
            const uint32_t channelMode = h[3] >> 6;
            const bool padding = (h[2] >> 1) & 1;
            TWaveFormatEx& format = info.Format;
            // ReadWaveHeader may have left values in info before it failed, and the calls below
            // append to Extra, so it has to start empty.
            format = TWaveFormatEx{};
            format.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
            format.nChannels = channelMode == 3 ? 1 : 2;
            format.nSamplesPerSec = kMpegSampleRates[sampleRateIndex];
            format.nAvgBytesPerSec = kMpegBitRates[bitRateIndex] * 1000 / 8;
            format.nBlockAlign = 1;
            format.wBitsPerSample = 0;
            const uint32_t samplesPerFrame = format.nSamplesPerSec >= 32000 ? 1152 : 576;
            PutU16(format.Extra, 1);               // ID: MPEG
            PutU32(format.Extra, padding ? 1 : 2); // flags: padding on / off
            PutU16(format.Extra,
                   uint16_t(uint64_t(format.nAvgBytesPerSec) * samplesPerFrame / format.nSamplesPerSec));
            PutU16(format.Extra, 1);    // frames per block
            PutU16(format.Extra, 1393); // codec delay
            info.DataStart = blockStart + i;
            info.DataEnd = size;
            return true;
        }
        if (blockStart + length >= size) return false;
        // A header cut by the block's end is found in the next block, which starts 3 bytes earlier.
        blockStart += length - 3;
    }
}

TWavePlayer::TWavePlayer() : m_window(new QObject) {
    InitWaveOut();
}

TWavePlayer::TWavePlayer(const std::string& fileName) : TWavePlayer() {
    try {
        m_stream = std::make_unique<TQZReadFileStream>(fileName);
    } catch (...) {
        // The delegated constructor has finished by now, so the destructor still runs after this
        // throw; the null pointer keeps it from deleting the window again.
        delete m_window;
        m_window = nullptr;
        throw;
    }
}

TWavePlayer::~TWavePlayer() {
    Stop();
    // Takes calls that are already posted while their generation is still valid, so the last
    // buffer among them can still lead to OnFinished.
    DispatchOwnDoneCalls();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_generation;
    AbandonDevice();
    ReleaseBuffers();
    if (m_window) {
        // A QObject must be deleted in the thread it lives in; from elsewhere the deletion is left
        // to that thread's event loop.
        if (m_window->thread() == QThread::currentThread())
            delete m_window;
        else
            m_window->deleteLater();
    }
}

TWavePlayerState TWavePlayer::State() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_state;
}

// Runs one locked step; a failure is logged under the operation's name and answers false.
bool TWavePlayer::RunLocked(const char* operation, void (TWavePlayer::*step)()) {
    try {
        (this->*step)();
        return true;
    } catch (const std::exception& e) {
        DebugPrintFmt("WavePlayer.%s error: %s", {operation, e.what()});
        return false;
    }
}

bool TWavePlayer::Play() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_state == wpsPlaying) return false;
    // PauseLocked toggles, so here it resumes the player, and a failure is logged as Pause.
    if (m_state == wpsPaused) return RunLocked("Pause", &TWavePlayer::PauseLocked);
    try {
        PlayLocked();
        return true;
    } catch (const std::exception& e) {
        DebugPrintFmt("WavePlayer.Play error: %s", {e.what()});
        // PlayLocked may fail with the device open and some buffers queued, so all of it is undone
        // and the next Play starts afresh.
        m_state = wpsStopped;
        ++m_generation;
        AbandonDevice();
        ReleaseBuffers();
        return false;
    }
}

void TWavePlayer::PlayLocked() {
    if (!m_stream) throw EWavePlayer("No sound stream.");
    TWaveDataInfo info;
    if (!ReadWaveHeader(*m_stream, info) && !FindMpegStream(*m_stream, info))
        throw EWavePlayer("Unsupported sound file.");
    if (info.DataEnd <= info.DataStart) throw EWavePlayer("No audio data.");
    m_dataStart = info.DataStart;
    m_dataEnd = info.DataEnd;

    // Buffers of a stop whose buffer-done calls have not come yet are given up: the device has them back.
    ++m_generation;
    AbandonDevice();
    ReleaseBuffers();
    // Sized before pointers into it are given out; resizing it while the device holds headers
    // would leave their lpData dangling.
    m_blocks.assign(size_t(kBufferCount) * kBufferSize, 0);
    for (int i = 0; i < kBufferCount; ++i) {
        m_headers[size_t(i)] = TWaveHdr{};
        m_headers[size_t(i)].lpData = &m_blocks[size_t(i) * kBufferSize];
        // BufferDone reads this index to know which buffer to refill.
        m_headers[size_t(i)].dwUser = i;
    }

    m_device = CreateWaveOut();
    // Captured by value below, so raising m_generation later makes the calls of this device stale.
    const uint64_t generation = m_generation;
    MMCheck(m_device->Open(info.Format, m_window,
                           [this, generation](TWaveHdr* header) { BufferDone(generation, header); }));
    m_readPosition = m_dataStart;
    // Short sounds leave some buffers unused: 10000 bytes fill three with 4096, 4096 and 1808
    // bytes, and the other five are not queued.
    bool filled[kBufferCount];
    for (int i = 0; i < kBufferCount; ++i)
        filled[i] = Refill(i);
    m_state = wpsPlaying;
    for (int i = 0; i < kBufferCount; ++i)
        if (filled[i]) Queue(i);
}

// Reads the next piece of the audio data into buffer index; false when none is left.
bool TWavePlayer::Refill(int index) {
    TWaveHdr& header = m_headers[size_t(index)];
    // Bounded by m_dataEnd, so that chunks following the audio data are not played as sound.
    const int64_t count = std::min<int64_t>(kBufferSize, m_dataEnd - m_readPosition);
    int64_t read = 0;
    if (count > 0) {
        m_stream->SetPosition(m_readPosition);
        read = std::max<int64_t>(0, m_stream->Read(header.lpData, count));
    }
    m_readPosition += read;
    header.dwBufferLength = uint32_t(read);
    return read > 0;
}

void TWavePlayer::Queue(int index) {
    TWaveHdr* header = &m_headers[size_t(index)];
    MMCheck(m_device->PrepareHeader(header));
    MMCheck(m_device->Write(header));
    // Counted only after both calls succeeded, because BufferDone ends the playing when this count
    // falls to zero.
    ++m_queued;
}

bool TWavePlayer::Stop() {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    if (m_state == wpsStopped) return false;
    try {
        ResetLocked();
        m_state = wpsStopped;
        if (m_device->Close() != MMSYSERR_NOERROR) {
            // The device still holds buffers: let them come back, then close again.
            for (TWaveHdr& header : m_headers)
                header.dwBufferLength = 0;
            // Waits for at most 16 rounds of 100 ms, about 1.6 seconds. On the window's thread the
            // calls must be dispatched here, as the event loop is blocked; otherwise the unlocked
            // sleep lets BufferDone in on the other thread.
            for (int round = 0; round < 16 && m_queued > 0; ++round) {
                if (m_window->thread() == QThread::currentThread()) {
                    DispatchOwnDoneCalls();
                    if (m_queued == 0) break;
                }
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                lock.lock();
            }
            // The buffers may have come back meanwhile, and the device gone with them.
            if (m_device) {
                MMCheck(m_device->Close());
                ++m_generation;
                m_device.reset();
                m_queued = 0;
                ReleaseBuffers();
            }
        }
        return true;
    } catch (const std::exception& e) {
        DebugPrintFmt("WavePlayer.Stop error: %s", {e.what()});
        return false;
    }
}

bool TWavePlayer::Reset() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return RunLocked("Reset", &TWavePlayer::ResetLocked);
}

void TWavePlayer::ResetLocked() {
    // Changed before the device is reset, so that buffers coming back are counted off and not
    // refilled. Without a device the step fails, but the player is stopped all the same.
    m_state = wpsStopped;
    MMCheck(m_device ? m_device->Reset() : MMSYSERR_INVALHANDLE);
}

bool TWavePlayer::Pause() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return RunLocked("Pause", &TWavePlayer::PauseLocked);
}

void TWavePlayer::PauseLocked() {
    if (m_state == wpsPlaying) {
        MMCheck(m_device->Pause());
        m_state = wpsPaused;
    } else if (m_state == wpsPaused) {
        MMCheck(m_device->Restart());
        m_state = wpsPlaying;
    } else {
        throw EWavePlayer("The player is stopped.");
    }
}

void TWavePlayer::BufferDone(uint64_t generation, TWaveHdr* header) {
    bool finished = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // A stale call must leave before it lowers m_queued, which counts the present device's
        // buffers only.
        if (generation != m_generation || !m_device || m_queued <= 0) return;
        m_device->UnprepareHeader(header);
        --m_queued;
        if (m_state != wpsStopped) {
            bool queued = false;
            try {
                if (Refill(int(header->dwUser))) {
                    Queue(int(header->dwUser));
                    queued = true;
                }
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
            // A buffer that could not be refilled does not end the playing by itself; those still
            // queued play out first.
            if (!queued && m_queued == 0) {
                // The end of the data: the device goes, the buffers go.
                m_state = wpsStopped;
                CloseDevice();
                ReleaseBuffers();
                finished = true;
            }
        } else if (m_queued == 0) {
            CloseDevice();
            ReleaseBuffers();
            finished = true;
        }
    }
    if (finished && OnFinished) {
        try {
            OnFinished(this);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// Closes an open device that holds no buffers any more.
void TWavePlayer::CloseDevice() {
    if (!m_device) return;
    // Reset makes the device give its buffers back before Close. The results are ignored, since
    // the device object is dropped either way.
    m_device->Reset();
    m_device->Close();
    m_device.reset();
}

// Gives up the device whatever it still holds: its buffers come back as stale calls and are ignored.
void TWavePlayer::AbandonDevice() {
    // Callers raise m_generation first, so calls that Reset provokes cannot disturb this zero.
    m_queued = 0;
    CloseDevice();
}

void TWavePlayer::ReleaseBuffers() {
    // Headers point into m_blocks, so both are emptied together, and only after the device is
    // gone.
    m_headers = {};
    m_blocks.clear();
    m_blocks.shrink_to_fit();
}

// Takes the buffer-done calls already waiting for the message window, and only those.
void TWavePlayer::DispatchOwnDoneCalls() {
    // Qt allows sendPostedEvents only in the receiver's own thread; elsewhere this does nothing.
    if (m_window && m_window->thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(m_window, QEvent::MetaCall);
}
