#pragma once
// The wave-out device layer: what the WAVE player expects of a sound output device. A device is opened
// with a format, takes buffers (headers) one after the other, plays them in order and hands every buffer
// back when its samples have played ("buffer done"), on the thread that owns the callback object, as a
// queued call. Reset hands every queued buffer back at once; Close is refused while buffers are queued.
//
// Results are the classic multimedia result codes, so that errors read as "MM System Error: <number>".
// The real device (CreateWaveOut's default) plays PCM through Qt Multimedia and decodes MPEG audio with
// FFmpeg; tests install a device that completes buffers on an injected clock (QZTestWaveOut.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/QZScopedOverride.h"

class QObject;

using TMMResult = uint32_t;

constexpr TMMResult MMSYSERR_NOERROR = 0;
constexpr TMMResult MMSYSERR_ERROR = 1;
constexpr TMMResult MMSYSERR_BADDEVICEID = 2;
constexpr TMMResult MMSYSERR_NODRIVER = 6;
constexpr TMMResult MMSYSERR_NOMEM = 7;
constexpr TMMResult MMSYSERR_INVALPARAM = 11;
constexpr TMMResult WAVERR_BADFORMAT = 32;
constexpr TMMResult WAVERR_STILLPLAYING = 33;
constexpr TMMResult WAVERR_UNPREPARED = 34;

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The 18-byte wave format header; its last field (the extra-byte count) is Extra.size().
struct TWaveFormatEx {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    std::vector<uint8_t> Extra;
};

constexpr uint32_t WHDR_PREPARED = 0x02;

// One buffer handed to the device. The device reads lpData[0 .. dwBufferLength) some time after Write and
// hands the header back through the buffer-done call; until then the caller leaves the data alone.
struct TWaveHdr {
    uint8_t* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    intptr_t dwUser = 0;
    uint32_t dwFlags = 0;
};

class IQZWaveOut {
  public:
    using TDoneProc = std::function<void(TWaveHdr*)>;

    virtual ~IQZWaveOut() = default;

    // Opens the default output for the format. Every buffer done is reported by onDone(header), called on
    // callbackWindow's thread as a queued call (a call left for a destroyed window is dropped).
    virtual TMMResult Open(const TWaveFormatEx& format, QObject* callbackWindow, TDoneProc onDone) = 0;
    // Prepare marks a header usable by Write; Unprepare is refused while the device holds the header.
    TMMResult PrepareHeader(TWaveHdr* header);
    TMMResult UnprepareHeader(TWaveHdr* header);
    // Queues a prepared header behind the others.
    virtual TMMResult Write(TWaveHdr* header) = 0;
    // Stops playing and hands every queued header back; a paused device is no longer paused.
    virtual TMMResult Reset() = 0;
    virtual TMMResult Pause() = 0;
    virtual TMMResult Restart() = 0;
    // WAVERR_STILLPLAYING while headers are queued; after a successful Close the device can be opened again.
    virtual TMMResult Close() = 0;

  protected:
    virtual bool IsQueued(const TWaveHdr* header) = 0;
};

using TQZWaveOutFactory = std::function<std::unique_ptr<IQZWaveOut>()>;

// A new, closed device from the installed factory (the real device by default).
std::unique_ptr<IQZWaveOut> CreateWaveOut();
// A test's devices: every CreateWaveOut while the object lives uses factory (nullptr: the real device),
// then the factory before it again.
class TQZScopedWaveOutFactory : TQZScopedOverride<TQZWaveOutFactory> {
  public:
    explicit TQZScopedWaveOutFactory(TQZWaveOutFactory factory);
    ~TQZScopedWaveOutFactory();
};
// Brings up Qt's media back end on the application's main thread (it lives on the thread that first asks
// for it, and the real devices ask from threads that end). Does nothing on other threads and after the
// first time; players call it when they are made.
void InitWaveOut();
