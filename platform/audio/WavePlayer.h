#pragma once
// TWavePlayer plays one sound file through the wave-out device layer, streaming it in eight buffers of
// 4096 bytes so that long files need little memory. It reads RIFF/WAVE files and, when a file is not one,
// an MPEG audio stream from its first frame header to the end, which the device decodes.
//
// Threads: the buffer-done calls of the device, and so OnFinished, run on the thread that created the
// player (through its message window, a QObject of that thread); that thread must run Qt's event loop
// while the player plays. Play, Stop, Reset and Pause may be called from any thread.
//
// Play, Stop, Reset and Pause never raise: a failure goes to the debug log as "WavePlayer.<Op> error: %s"
// and the result is false.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZBaseException.h"
#include "foundation/QZStreams.h"
#include "platform/audio/QZWaveOut.h"

QZ_EXCEPTION_CLASS(EWavePlayer, Exception)

class QObject;

enum TWavePlayerState { wpsStopped, wpsPlaying, wpsPaused };

// Where a sound stream's audio data lies and how to hand it to the device.
struct TWaveDataInfo {
    TWaveFormatEx Format;
    int64_t DataStart = 0;
    int64_t DataEnd = 0; // exclusive
};

// The RIFF/WAVE header from the stream's start; false when it is not a WAVE file (no "WAVE" at byte 8, a
// "fmt " chunk shorter than 16 bytes, a chunk reaching past the end, no "data" chunk). A "data" chunk
// longer than the file is cut to the file.
bool ReadWaveHeader(TStream& stream, TWaveDataInfo& info);
// The first MPEG audio frame header of the stream and the Layer III format made from it; false when the
// stream holds none.
bool FindMpegStream(TStream& stream, TWaveDataInfo& info);

class TWavePlayer {
  public:
    static constexpr int kBufferCount = 8;
    static constexpr uint32_t kBufferSize = 4096;

    using TNotifyEvent = std::function<void(TWavePlayer* sender)>;

    // No stream: Play fails until there is one.
    TWavePlayer();
    // Opens the file for reading (others may read it too); raises EFOpenError when it cannot be opened.
    explicit TWavePlayer(const std::string& fileName);
    virtual ~TWavePlayer();
    TWavePlayer(const TWavePlayer&) = delete;
    TWavePlayer& operator=(const TWavePlayer&) = delete;

    // False when already playing; when paused, resumes. Otherwise starts the file from its beginning.
    virtual bool Play();
    // False when stopped.
    virtual bool Stop();
    virtual bool Reset();
    // Playing -> paused -> playing; fails when stopped.
    virtual bool Pause();

    TWavePlayerState State();
    // Fired once the player has got back and released its buffers at the end of playing (also after Stop).
    // Set before the first Play.
    TNotifyEvent OnFinished;

  private:
    bool RunLocked(const char* operation, void (TWavePlayer::*step)());
    void PlayLocked();
    void PauseLocked();
    void ResetLocked();
    void CloseDevice();
    void AbandonDevice();
    void ReleaseBuffers();
    bool Refill(int index);
    void Queue(int index);
    void BufferDone(uint64_t generation, TWaveHdr* header);
    void DispatchOwnDoneCalls();

    std::recursive_mutex m_lock;
    std::unique_ptr<IQZWaveOut> m_device;
    std::array<TWaveHdr, kBufferCount> m_headers{};
    std::vector<uint8_t> m_blocks; // kBufferCount blocks of kBufferSize while playing
    int m_queued = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataEnd = 0;
    int64_t m_readPosition = 0;
    TWavePlayerState m_state = wpsStopped;
    std::unique_ptr<TStream> m_stream;
    QObject* m_window = nullptr;
    // Every open of the device starts a generation; buffer-done calls of an earlier one are stale.
    uint64_t m_generation = 0;
};
