#pragma once
// A wave-out device for tests: it plays nothing, but takes the time its buffers would take on a clock the
// test moves (a buffer of n bytes lasts n x 1000 / nAvgBytesPerSec ms, at least 1 ms), one buffer after the
// other, and hands each back on the callback window's thread as the real device does. Time moves only
// through the host's Advance, which moves the clock (waking whatever waits on it) and then hands back, from
// the calling thread, every buffer whose time has come; so a test knows that once Advance returns, every
// buffer-done call due is posted. Every device made by a host's factory reports to the host what it was
// given, so tests can tell what played.
//
//   auto host = std::make_shared<TQZTestWaveOutHost>(clock);
//   TQZScopedWaveOutFactory devices(host->Factory());
//   ... host->Advance(100); QCoreApplication::processEvents(); ...
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/QZThreads.h"
#include "platform/audio/QZWaveOut.h"

// One Open of a test device: the format and every byte written to it, in order.
struct TQZTestWaveOutPlay {
    TWaveFormatEx Format;
    std::string Data;
    int Writes = 0;
    int MaxQueued = 0;
    int64_t PlayedBytes = 0; // bytes of buffers that played to their end (not handed back by Reset)
    bool Paused = false;
    bool Closed = false;
};

class TQZTestWaveOutHost : public std::enable_shared_from_this<TQZTestWaveOutHost> {
  public:
    struct TDevice;

    explicit TQZTestWaveOutHost(TQZManualClockPtr clock);

    TQZWaveOutFactory Factory();
    const TQZManualClockPtr& Clock() const { return m_clock; }
    // Moves the clock on and hands back the buffers that have played meanwhile.
    void Advance(int64_t ms);

    // What every later Open answers (MMSYSERR_NODRIVER: a machine without audio output).
    void SetOpenResult(TMMResult result);
    // Close is refused (WAVERR_STILLPLAYING) this many times more, whether buffers are queued or not.
    void RefuseCloses(int count);

    std::vector<TQZTestWaveOutPlay> Plays();
    // Buffers queued now over all devices.
    int Queued();

    // Called by the devices.
    int Opened(const std::shared_ptr<TDevice>& device, const TWaveFormatEx& format);
    TMMResult OpenResult();
    bool TakeCloseRefusal();
    void Update(int play, const std::function<void(TQZTestWaveOutPlay&)>& change, int queuedDelta = 0);

  private:
    TQZManualClockPtr m_clock;
    std::mutex m_lock;
    std::vector<std::weak_ptr<TDevice>> m_devices;
    std::vector<TQZTestWaveOutPlay> m_plays;
    int m_queued = 0;
    TMMResult m_openResult = MMSYSERR_NOERROR;
    int m_refusedCloses = 0;
};
using TQZTestWaveOutHostPtr = std::shared_ptr<TQZTestWaveOutHost>;
