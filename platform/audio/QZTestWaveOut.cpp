/*
 * Plays buffers in simulated time and records what each opened device was given. Write queues a
 * header, the host's Advance moves the clock and ticks the opened devices still alive, and
 * HandBack posts the done call for each buffer whose time is up. Device state is guarded by its
 * own Lock, the plays and counters by the host's m_lock; where both are needed Lock is taken
 * first, so the host must not hold m_lock while calling into a device.
 */
#include "platform/audio/QZTestWaveOut.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <deque>

// The state of one test device; the host reaches it through a weak pointer, so a device may go away on any
// thread while the host moves time.
struct TQZTestWaveOutHost::TDevice {
    std::mutex Lock;
    TQZTestWaveOutHost* Host = nullptr; // outlives its devices: the factory holds it
    bool Open = false;
    bool Paused = false;
    int Play = -1;
    uint32_t BytesPerSec = 0;
    std::deque<TWaveHdr*> Queue;
    int64_t Left = 0;    // clock time the head buffer still needs
    int64_t Started = 0; // when Left was last brought up to date
    QPointer<QObject> Window;
    IQZWaveOut::TDoneProc OnDone;

    // For 17640 bytes at 176400 bytes a second this gives 100 ms. The minimum of 1 ms makes even
    // an empty buffer wait for the clock, and the 64-bit product cannot overflow.
    int64_t Duration(const TWaveHdr* header) const {
        if (BytesPerSec == 0) return 1;
        return std::max<int64_t>(1, int64_t(header->dwBufferLength) * 1000 / BytesPerSec);
    }

    // Takes the clock time since the last look off the head buffer's remaining time.
    void Account(int64_t now) {
        // Must run before Queue or Paused changes, because the whole span since Started is charged
        // to the state found here. While paused or empty the span is simply dropped.
        if (!Paused && !Queue.empty()) Left -= now - Started;
        Started = now;
    }

    // Needs Lock held and a non-empty queue. The queued call runs later from the window's event
    // loop, so onDone can call Write again without meeting the Lock held here.
    void HandBack(bool played) {
        TWaveHdr* header = Queue.front();
        Queue.pop_front();
        const int64_t bytes = played ? int64_t(header->dwBufferLength) : 0;
        Host->Update(
            Play, [bytes](TQZTestWaveOutPlay& play) { play.PlayedBytes += bytes; }, -1);
        if (Window && OnDone) {
            // Copied, since the posted call can run after the device was reopened or destroyed.
            IQZWaveOut::TDoneProc onDone = OnDone;
            QMetaObject::invokeMethod(
                Window.data(), [onDone, header] { onDone(header); }, Qt::QueuedConnection);
        }
    }

    void Tick(int64_t now) {
        std::lock_guard<std::mutex> guard(Lock);
        Account(now);
        while (!Paused && !Queue.empty() && Left <= 0) {
            // Time past the end of one buffer counts against the next. With 30 ms left and 100 ms
            // gone, over is 70; a following 50 ms buffer starts at -20 and ends too, and a 100 ms
            // one after it has 80 left.
            const int64_t over = -Left;
            HandBack(true);
            if (!Queue.empty()) Left = Duration(Queue.front()) - over;
        }
    }

    void SetPaused(bool paused) {
        Paused = paused;
        Host->Update(Play, [paused](TQZTestWaveOutPlay& play) { play.Paused = paused; });
    }
};

namespace {

class TQZTestWaveOut : public IQZWaveOut {
  public:
    using TDevice = TQZTestWaveOutHost::TDevice;

    TQZTestWaveOut(TQZTestWaveOutHostPtr host)
        : m_host(std::move(host)), m_device(std::make_shared<TDevice>()) {
        m_device->Host = m_host.get();
    }

    TMMResult Open(const TWaveFormatEx& format, QObject* callbackWindow, TDoneProc onDone) override {
        std::lock_guard<std::mutex> guard(m_device->Lock);
        if (m_device->Open) return MMSYSERR_ERROR;
        const TMMResult result = m_host->OpenResult();
        if (result != MMSYSERR_NOERROR) return result;
        m_device->Play = m_host->Opened(m_device, format);
        m_device->BytesPerSec = format.nAvgBytesPerSec;
        m_device->Window = callbackWindow;
        m_device->OnDone = std::move(onDone);
        m_device->Open = true;
        m_device->Paused = false;
        return MMSYSERR_NOERROR;
    }

    TMMResult Write(TWaveHdr* header) override {
        if (!header) return MMSYSERR_INVALPARAM;
        if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        std::lock_guard<std::mutex> guard(m_device->Lock);
        if (!m_device->Open) return MMSYSERR_INVALPARAM;
        const std::string bytes(reinterpret_cast<const char*>(header->lpData), header->dwBufferLength);
        const int queued = int(m_device->Queue.size()) + 1;
        m_host->Update(
            m_device->Play,
            [&](TQZTestWaveOutPlay& play) {
                play.Data += bytes;
                ++play.Writes;
                play.MaxQueued = std::max(play.MaxQueued, queued);
            },
            1);
        // Charges elapsed time to the present head before the queue changes; with an empty queue
        // it only moves Started to now, so the new buffer's time begins here.
        m_device->Account(m_host->Clock()->NowMs());
        if (m_device->Queue.empty()) m_device->Left = m_device->Duration(header);
        m_device->Queue.push_back(header);
        return MMSYSERR_NOERROR;
    }

    TMMResult Reset() override {
        std::lock_guard<std::mutex> guard(m_device->Lock);
        if (!m_device->Open) return MMSYSERR_INVALPARAM;
        m_device->SetPaused(false);
        while (!m_device->Queue.empty())
            m_device->HandBack(false);
        return MMSYSERR_NOERROR;
    }

    TMMResult Pause() override {
        std::lock_guard<std::mutex> guard(m_device->Lock);
        if (!m_device->Open) return MMSYSERR_INVALPARAM;
        if (!m_device->Paused) {
            // The head pays for the time up to now first, as Account takes nothing off once Paused
            // is set.
            m_device->Account(m_host->Clock()->NowMs());
            m_device->SetPaused(true);
        }
        return MMSYSERR_NOERROR;
    }

    TMMResult Restart() override {
        std::lock_guard<std::mutex> guard(m_device->Lock);
        if (!m_device->Open) return MMSYSERR_INVALPARAM;
        if (m_device->Paused) {
            // Skips the paused time, which the next Account would otherwise take off the head
            // buffer.
            m_device->Started = m_host->Clock()->NowMs();
            m_device->SetPaused(false);
        }
        return MMSYSERR_NOERROR;
    }

    TMMResult Close() override {
        std::lock_guard<std::mutex> guard(m_device->Lock);
        if (!m_device->Open) return MMSYSERR_INVALPARAM;
        // The queue is looked at first, so a Close refused for queued buffers does not use up one
        // of the refusals set by RefuseCloses.
        if (!m_device->Queue.empty() || m_host->TakeCloseRefusal()) return WAVERR_STILLPLAYING;
        m_device->Open = false;
        m_host->Update(m_device->Play, [](TQZTestWaveOutPlay& play) { play.Closed = true; });
        return MMSYSERR_NOERROR;
    }

  protected:
    bool IsQueued(const TWaveHdr* header) override {
        std::lock_guard<std::mutex> guard(m_device->Lock);
        return std::find(m_device->Queue.begin(), m_device->Queue.end(), header) != m_device->Queue.end();
    }

  private:
    TQZTestWaveOutHostPtr m_host;
    std::shared_ptr<TDevice> m_device;
};

} // namespace

TQZTestWaveOutHost::TQZTestWaveOutHost(TQZManualClockPtr clock) : m_clock(std::move(clock)) {}

TQZWaveOutFactory TQZTestWaveOutHost::Factory() {
    // The factory shares ownership of the host, which must itself be held by a shared_ptr for
    // shared_from_this to work.
    TQZTestWaveOutHostPtr self = shared_from_this();
    return [self]() -> std::unique_ptr<IQZWaveOut> { return std::make_unique<TQZTestWaveOut>(self); };
}

void TQZTestWaveOutHost::Advance(int64_t ms) {
    m_clock->Advance(ms);
    // Collected under m_lock and ticked after its release; the shared pointers keep each device
    // alive meanwhile.
    std::vector<std::shared_ptr<TDevice>> devices;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::erase_if(m_devices, [](const std::weak_ptr<TDevice>& device) { return device.expired(); });
        for (const std::weak_ptr<TDevice>& device : m_devices)
            if (auto alive = device.lock()) devices.push_back(alive);
    }
    const int64_t now = m_clock->NowMs();
    for (const auto& device : devices)
        device->Tick(now);
}

void TQZTestWaveOutHost::SetOpenResult(TMMResult result) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_openResult = result;
}

void TQZTestWaveOutHost::RefuseCloses(int count) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refusedCloses = count;
}

std::vector<TQZTestWaveOutPlay> TQZTestWaveOutHost::Plays() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_plays;
}

int TQZTestWaveOutHost::Queued() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queued;
}

int TQZTestWaveOutHost::Opened(const std::shared_ptr<TDevice>& device, const TWaveFormatEx& format) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A device opened twice is listed twice; its second Tick at the same time finds a span of 0.
    m_devices.push_back(device);
    TQZTestWaveOutPlay play;
    play.Format = format;
    m_plays.push_back(std::move(play));
    return int(m_plays.size()) - 1;
}

TMMResult TQZTestWaveOutHost::OpenResult() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_openResult;
}

bool TQZTestWaveOutHost::TakeCloseRefusal() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_refusedCloses <= 0) return false;
    --m_refusedCloses;
    return true;
}

// change runs under m_lock and must not call back into the host. The queued count moves even when
// play is no valid index.
void TQZTestWaveOutHost::Update(int play, const std::function<void(TQZTestWaveOutPlay&)>& change,
                                int queuedDelta) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (play >= 0 && play < int(m_plays.size())) change(m_plays[size_t(play)]);
    m_queued += queuedDelta;
}
