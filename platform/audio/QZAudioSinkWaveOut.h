#pragma once
// The real wave-out device: PCM (8, 16 and 32-bit integer, 32-bit float) plays through Qt Multimedia's
// QAudioSink on the default output; MPEG Layer III data is decoded with FFmpeg first. The sink lives on a
// device thread of its own with an event loop, so the callers' threads (the sound thread, the UI thread)
// need none; every call runs there and waits for its result. A buffer is done once the sink reports its
// samples played (or, should the output stall, one second after they were due).
//
// Without an audio output Open answers MMSYSERR_NODRIVER; a format the output cannot play,
// WAVERR_BADFORMAT.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/QZWaveOut.h"

class QThread;

class TQZAudioSinkWaveOut : public IQZWaveOut {
  public:
    TQZAudioSinkWaveOut();
    ~TQZAudioSinkWaveOut() override;

    TMMResult Open(const TWaveFormatEx& format, QObject* callbackWindow, TDoneProc onDone) override;
    TMMResult Write(TWaveHdr* header) override;
    TMMResult Reset() override;
    TMMResult Pause() override;
    TMMResult Restart() override;
    TMMResult Close() override;

    class TDevice;

  protected:
    bool IsQueued(const TWaveHdr* header) override;

  private:
    // Runs call on the device thread and returns its result.
    TMMResult OnDevice(const std::function<TMMResult(TDevice&)>& call);
    void Dequeued(const TWaveHdr* header);

    std::unique_ptr<QThread> m_thread;
    TDevice* m_device = nullptr; // lives on m_thread
    std::mutex m_lock;
    std::vector<const TWaveHdr*> m_queued; // guarded by m_lock
};
