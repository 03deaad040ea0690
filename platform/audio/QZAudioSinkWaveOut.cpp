/*
 * Plays wave headers through a QAudioSink that lives on a thread of its own, with the calls and
 * result codes of waveOut. Each public call that touches the device is run on that thread by
 * OnDevice while the caller waits, so device state needs no lock; only the list behind IsQueued is
 * shared, under m_lock. Write appends PCM, decoded first if it is MP3, to a pending buffer, and a
 * timer moves it to the sink. Headers go back in the order written, once their last byte has
 * played or can no longer play. Close refuses while headers are queued, so Reset comes first.
 */
#include "platform/audio/QZAudioSinkWaveOut.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <deque>

#include "foundation/QZDebugLog.h"
#include "platform/audio/QZMpegAudioDecoder.h"

namespace {

// How often the device thread feeds the sink and looks for played buffers.
constexpr int kPumpIntervalMs = 10;
// A buffer whose samples should have played this long ago is handed back even when the output reports
// nothing: a stalled output must not keep a waiting player playing forever.
constexpr int64_t kStallGraceUs = 1000000;

// The sample format of a PCM wave format; Unknown when the output cannot take it as it is.
QAudioFormat::SampleFormat SampleFormatOf(const TWaveFormatEx& format) {
    // An extensible format is judged by the tag inside its extension, which needs 22 bytes: 6
    // before the GUID and the GUID's 16. Extra[6] = 3 and Extra[7] = 0 give tag 3, IEEE float.
    uint16_t tag = format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // The sub-format GUID starts at byte 6 of the extension; its first two bytes are the plain tag.
        if (format.Extra.size() < 22) return QAudioFormat::Unknown;
        tag = uint16_t(format.Extra[6] | (format.Extra[7] << 8));
    }
    if (tag == WAVE_FORMAT_PCM) {
        // 24-bit PCM ends in the default branch and is refused, since samples are never converted
        // here.
        switch (format.wBitsPerSample) {
        case 8:
            return QAudioFormat::UInt8;
        case 16:
            return QAudioFormat::Int16;
        case 32:
            return QAudioFormat::Int32;
        default:
            return QAudioFormat::Unknown;
        }
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) return QAudioFormat::Float;
    return QAudioFormat::Unknown;
}

} // namespace

// Everything below runs on the device thread.
class TQZAudioSinkWaveOut::TDevice : public QObject {
  public:
    using TDequeued = std::function<void(const TWaveHdr*)>;

    // The timer is a child of this object, so moveToThread takes it along and its timeouts arrive
    // on the device thread.
    explicit TDevice(TDequeued dequeued) : m_dequeued(std::move(dequeued)), m_timer(this) {
        m_timer.setInterval(kPumpIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Pump(); });
    }
    ~TDevice() override { DropSink(); }

    // A failure returns before m_open is set, so the other calls keep refusing. A second Open
    // without Close is an error.
    TMMResult Open(const TWaveFormatEx& format, QObject* window, TDoneProc onDone) {
        if (m_open) return MMSYSERR_ERROR;
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        if (output.isNull()) return MMSYSERR_NODRIVER;
        // An MP3 stream leaves m_format unset here: rate and channels are known only after the
        // first decoded data, and Write fills them in then.
        m_mpeg = format.wFormatTag == WAVE_FORMAT_MPEGLAYER3;
        if (m_mpeg) {
            try {
                m_decoder = std::make_unique<TQZMpegAudioDecoder>();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                return MMSYSERR_NODRIVER;
            }
        } else {
            const QAudioFormat::SampleFormat sampleFormat = SampleFormatOf(format);
            if (sampleFormat == QAudioFormat::Unknown || format.nChannels == 0 || format.nSamplesPerSec == 0)
                return WAVERR_BADFORMAT;
            m_format = QAudioFormat();
            m_format.setSampleFormat(sampleFormat);
            m_format.setChannelCount(format.nChannels);
            m_format.setSampleRate(int(format.nSamplesPerSec));
            if (!output.isFormatSupported(m_format)) return WAVERR_BADFORMAT;
        }
        m_window = window;
        m_onDone = std::move(onDone);
        m_open = true;
        m_paused = false;
        return MMSYSERR_NOERROR;
    }

    // The samples are copied into m_pending before this returns, but the header stays queued until
    // its end has played.
    TMMResult Write(TWaveHdr* header) {
        if (!m_open) return MMSYSERR_INVALPARAM;
        if (m_mpeg) {
            std::vector<int16_t> pcm;
            // Input may decode to no samples. The header then ends where the previous one ended
            // and is handed back right behind it.
            m_decoder->Decode(header->lpData, header->dwBufferLength, pcm);
            if (!pcm.empty() && m_decoder->Channels() > 0) {
                if (m_format.sampleRate() == 0 || !m_format.isValid()) {
                    m_format.setSampleFormat(QAudioFormat::Int16);
                    m_format.setChannelCount(m_decoder->Channels());
                    m_format.setSampleRate(m_decoder->SampleRate());
                }
                m_pending.append(reinterpret_cast<const char*>(pcm.data()), qsizetype(pcm.size() * 2));
            }
        } else {
            m_pending.append(reinterpret_cast<const char*>(header->lpData),
                             qsizetype(header->dwBufferLength));
        }
        m_produced = m_written + m_pending.size();
        // Queued before Pump, which may hand this very header back before Write returns.
        m_queue.push_back({header, m_produced});
        if (!m_timer.isActive()) m_timer.start();
        Pump();
        return MMSYSERR_NOERROR;
    }

    TMMResult Reset() {
        if (!m_open) return MMSYSERR_INVALPARAM;
        // The sink goes together with the byte counts: a new sink counts its played time from
        // zero, and Pump compares that time with positions counted from zero.
        DropSink();
        m_pending.clear();
        m_written = m_produced = 0;
        m_paused = false;
        if (m_mpeg) {
            try {
                // A fresh decoder keeps the state of the old stream out of the next one. If it
                // cannot be made, the old one stays in use.
                m_decoder = std::make_unique<TQZMpegAudioDecoder>();
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
        while (!m_queue.empty())
            HandBack();
        m_timer.stop();
        return MMSYSERR_NOERROR;
    }

    TMMResult Pause() {
        if (!m_open) return MMSYSERR_INVALPARAM;
        if (!m_paused) {
            m_paused = true;
            if (m_sink) m_sink->suspend();
            // Banks the time of this stretch so that pauses do not count: 300 ms played, a pause,
            // then 200 ms more give 500 ms.
            if (m_playClock.isValid()) m_playedUs += m_playClock.nsecsElapsed() / 1000;
            m_playClock.invalidate();
        }
        return MMSYSERR_NOERROR;
    }

    TMMResult Restart() {
        if (!m_open) return MMSYSERR_INVALPARAM;
        if (m_paused) {
            m_paused = false;
            if (m_sink) {
                m_sink->resume();
                m_playClock.start();
            }
            Pump();
        }
        return MMSYSERR_NOERROR;
    }

    TMMResult Close() {
        if (!m_open) return MMSYSERR_INVALPARAM;
        // Queued headers still belong to the output; Reset empties the queue and lets Close
        // succeed.
        if (!m_queue.empty()) return WAVERR_STILLPLAYING;
        m_timer.stop();
        DropSink();
        m_decoder.reset();
        m_pending.clear();
        m_written = m_produced = 0;
        m_format = QAudioFormat();
        m_open = false;
        return MMSYSERR_NOERROR;
    }

  private:
    struct TQueued {
        TWaveHdr* header;
        int64_t endByte; // the header's data ends here in the PCM stream
    };

    // 0 while an MP3 stream has not yet revealed its format; callers test for that before
    // dividing.
    int64_t BytesPerFrame() const { return m_format.isValid() ? m_format.bytesPerFrame() : 0; }

    // Creates the sink on first need, when the format is known. False means that nothing can play
    // now, and Pump then gives the queue up.
    bool EnsureSink() {
        if (m_sink) return true;
        if (!m_format.isValid()) return false;
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        if (output.isNull()) return false;
        m_sink = new QAudioSink(output, m_format, this);
        m_io = m_sink->start();
        if (!m_io || m_sink->error() != QAudio::NoError) {
            DebugPrintProcMsg("Cannot start the audio output");
            DropSink();
            return false;
        }
        m_playedUs = 0;
        m_playClock.invalidate();
        // Data can arrive while paused. The sink is started first, to get its QIODevice, and then
        // held until Restart.
        if (m_paused) m_sink->suspend();
        return true;
    }

    void DropSink() {
        if (m_sink) {
            m_sink->stop();
            delete m_sink;
        }
        m_sink = nullptr;
        // The device returned by start() belongs to the sink and is gone with it, so it is only
        // forgotten here.
        m_io = nullptr;
        m_playClock.invalidate();
        m_playedUs = 0;
    }

    // Play time of a byte count, in whole frames. In 16-bit stereo at 44100 Hz a frame is 4 bytes,
    // so 176400 bytes are 44100 frames, or 1000000 us.
    int64_t UsOf(int64_t bytes) const {
        const int64_t frame = BytesPerFrame();
        if (frame <= 0 || m_format.sampleRate() <= 0) return 0;
        return bytes / frame * 1000000 / m_format.sampleRate();
    }

    void Pump() {
        if (!m_open) return;
        const int64_t frame = BytesPerFrame();
        if (!m_pending.isEmpty() && !EnsureSink()) {
            // Nothing can play: what is queued is handed back as played.
            m_written += m_pending.size();
            // Write may have left the timer running; with buffer and queue both empty, the next
            // tick stops it.
            m_pending.clear();
            while (!m_queue.empty())
                HandBack();
            return;
        }
        if (m_sink && !m_paused && frame > 0) {
            int64_t free = m_sink->bytesFree();
            // Only whole frames are written: with 4098 bytes free, 10000 pending and 4-byte
            // frames, n is 4096.
            int64_t n = std::min<int64_t>(free, m_pending.size()) / frame * frame;
            if (n > 0) {
                // The sink may take less than offered or fail. Only what it took leaves the
                // buffer, and the rest waits for the next tick.
                const int64_t done = m_io->write(m_pending.constData(), n);
                if (done > 0) {
                    m_pending.remove(0, qsizetype(done));
                    m_written += done;
                    if (!m_playClock.isValid()) m_playClock.start();
                }
            }
        }
        // A partial frame at the end can never be written: it counts as played.
        const bool allWritten = frame <= 0 || m_pending.size() < frame;
        // Wall-clock play time, kept beside the sink's own count so that a sink that stops
        // reporting progress is noticed.
        const int64_t elapsedUs =
            m_playedUs + (m_playClock.isValid() ? m_playClock.nsecsElapsed() / 1000 : 0);
        const int64_t processedUs = m_sink ? m_sink->processedUSecs() : 0;
        // Without a sink there is nothing to wait for; an idle sink with no whole frame left to
        // write has played all it was given.
        const bool drained = !m_sink || (allWritten && m_sink->state() == QAudio::IdleState);
        while (!m_queue.empty()) {
            const TQueued& head = m_queue.front();
            // With 4-byte frames a 10-byte header gets 8 bytes written. Its end, 10, is cut to 8,
            // and allWritten lets it go although 2 bytes remain.
            const int64_t endBytes = std::min(head.endByte, m_written);
            const bool written = head.endByte <= m_written || allWritten;
            const int64_t endUs = UsOf(endBytes);
            if (!written) break;
            // Any one of three signs is enough: the sink ran dry, its processed time reached the
            // header's end, or the clock is past that end by the grace time. A header ending at 1
            // s is released by the clock at 2 s.
            if (!(drained || processedUs >= endUs || elapsedUs >= endUs + kStallGraceUs)) break;
            if (m_paused && !drained) break;
            HandBack();
        }
        if (m_queue.empty() && m_pending.isEmpty()) m_timer.stop();
    }

    // The oldest header is done: it leaves the queue and its owner hears of it on the owner's thread.
    void HandBack() {
        TWaveHdr* header = m_queue.front().header;
        m_queue.pop_front();
        // Comes before the callback is posted, so IsQueued no longer counts this entry when the
        // owner hears of it.
        m_dequeued(header);
        if (m_window && m_onDone) {
            // The call carries its own copy of the callback, so a later Open that replaces
            // m_onDone does not affect calls already posted.
            TDoneProc onDone = m_onDone;
            QMetaObject::invokeMethod(
                m_window.data(), [onDone, header] { onDone(header); }, Qt::QueuedConnection);
        }
    }

    TDequeued m_dequeued;
    QTimer m_timer;
    bool m_open = false;
    bool m_mpeg = false;
    bool m_paused = false;
    QAudioFormat m_format;
    std::unique_ptr<TQZMpegAudioDecoder> m_decoder;
    QAudioSink* m_sink = nullptr;
    QIODevice* m_io = nullptr;
    // PCM accepted but not yet taken by the sink; a trailing partial frame stays here and is
    // completed by the next Write.
    QByteArray m_pending;
    // Stream position after the last accepted byte, equal to m_written plus the size of m_pending.
    int64_t m_produced = 0;
    int64_t m_written = 0;
    std::deque<TQueued> m_queue;
    QElapsedTimer m_playClock; // runs while the sink plays
    int64_t m_playedUs = 0;    // play time before the last pause
    // Becomes null when the window is destroyed; headers then still leave the queue, but no
    // callback is posted.
    QPointer<QObject> m_window;
    TDoneProc m_onDone;
};

TQZAudioSinkWaveOut::TQZAudioSinkWaveOut() = default;

TQZAudioSinkWaveOut::~TQZAudioSinkWaveOut() {
    if (!m_thread) return;
    // The sink and timer must be destroyed on the thread they live on, while its event loop still
    // runs, hence before quit(). Headers still queued get no callback.
    QMetaObject::invokeMethod(
        m_device, [device = m_device] { delete device; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

// The first call starts the thread. Blocking keeps the caller's references alive while the call
// runs, but would deadlock if used from the device thread itself.
TMMResult TQZAudioSinkWaveOut::OnDevice(const std::function<TMMResult(TDevice&)>& call) {
    if (!m_thread) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName("TQZAudioSinkWaveOut");
        m_device = new TDevice([this](const TWaveHdr* header) { Dequeued(header); });
        m_device->moveToThread(m_thread.get());
        m_thread->start();
    }
    TMMResult result = MMSYSERR_ERROR;
    QMetaObject::invokeMethod(
        m_device,
        [&] {
            // An exception must not escape into the Qt event loop of the device thread, so it
            // becomes an error code.
            try {
                result = call(*m_device);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
                result = MMSYSERR_ERROR;
            }
        },
        Qt::BlockingQueuedConnection);
    return result;
}

TMMResult TQZAudioSinkWaveOut::Open(const TWaveFormatEx& format, QObject* callbackWindow, TDoneProc onDone) {
    return OnDevice([&](TDevice& device) { return device.Open(format, callbackWindow, std::move(onDone)); });
}

TMMResult TQZAudioSinkWaveOut::Write(TWaveHdr* header) {
    if (!header || !(header->dwFlags & WHDR_PREPARED))
        return header ? WAVERR_UNPREPARED : MMSYSERR_INVALPARAM;
    {
        // Listed before the device sees it: the device may hand it back during the call, and a
        // later insertion would leave it listed for good. The lock is released first because
        // Dequeued takes it on the device thread while this one waits.
        std::lock_guard<std::mutex> guard(m_lock);
        m_queued.push_back(header);
    }
    const TMMResult result = OnDevice([&](TDevice& device) { return device.Write(header); });
    // A refused header never comes back through HandBack, so it is taken off the list here.
    if (result != MMSYSERR_NOERROR) Dequeued(header);
    return result;
}

TMMResult TQZAudioSinkWaveOut::Reset() {
    return OnDevice([](TDevice& device) { return device.Reset(); });
}
TMMResult TQZAudioSinkWaveOut::Pause() {
    return OnDevice([](TDevice& device) { return device.Pause(); });
}
TMMResult TQZAudioSinkWaveOut::Restart() {
    return OnDevice([](TDevice& device) { return device.Restart(); });
}
TMMResult TQZAudioSinkWaveOut::Close() {
    return OnDevice([](TDevice& device) { return device.Close(); });
}

bool TQZAudioSinkWaveOut::IsQueued(const TWaveHdr* header) {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::find(m_queued.begin(), m_queued.end(), header) != m_queued.end();
}

// Runs on the device thread from HandBack and on the caller's thread after a failed Write. One
// entry goes per call, and a header not listed is ignored.
void TQZAudioSinkWaveOut::Dequeued(const TWaveHdr* header) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto at = std::find(m_queued.begin(), m_queued.end(), header);
    if (at != m_queued.end()) m_queued.erase(at);
}
