/*
 * Answers the host's messages through DriverProc and owns the runner thread from DRV_LOAD to
 * DRV_FREE. Each message first turns its driver id into an instance, then passes through the
 * handlers until one gives something other than ICERR_CUSTOM. Opening and closing go through the
 * instance manager, which is also what later messages search for the id. Loading and freeing share
 * one lock and wait for the runner's start and stop steps while holding it, so neither step may
 * load, free or ask CodecDriverLoaded: it would wait forever.
 */
#include "codec/QZCodecDriver.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "codec/QZCodecAboutForm.h"
#include "codec/QZCodecDebug.h"
#include "codec/QZCompress.h"
#include "codec/QZFrameCipher.h"
#include "codec/QZInstanceMgr.h"
#include "codec/QZRunnerThread.h"
#include "codec/QZTalvorOSD.h"
#include "codec/QZVfw.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZLib.h"

namespace {

// DRV_LOAD and DRV_FREE, one at a time.
std::mutex g_loadLock;
// Set means loaded. Read and changed only under g_loadLock.
TQZThreadPtr<TQZRunnerThread> g_runner;

constexpr const char* kDriverName = "Quorvane Video Codec";
// The library's own file name; the texts are cut to the widths the information record promises.
constexpr const char* kDriverFile = "libQuorvaneVideoCodec.so";
constexpr size_t kNameChars = 14;
constexpr size_t kTextChars = 126;

// Widens byte by byte, so the text must be plain ASCII: a multi-byte UTF-8 character would become
// several wrong ones. The copy stops at the text's end, at maxChars or at N - 1, whichever comes
// first.
template <size_t N> void CopyText(char16_t (&field)[N], const char* text, size_t maxChars) {
    static_assert(N > 0);
    size_t i = 0;
    for (; text[i] && i < maxChars && i + 1 < N; ++i)
        field[i] = char16_t(uint8_t(text[i]));
    // At most N - 1 characters were copied, so at least one terminating zero is written here.
    for (; i < N; ++i)
        field[i] = 0;
}

} // namespace

// The record lives as long as the process, so Registered outlasts DRV_FREE and a later load does
// not register the kinds again.
TQZDetectorKindRegistration& CodecDetectorKinds() {
    static TQZDetectorKindRegistration kinds{RegisterCodecDetectorKinds};
    return kinds;
}

intptr_t LoadCodecDriver(const TQZVideoCardCheck& videoCardCheck, TQZDetectorKindRegistration& kinds) {
    std::lock_guard guard(g_loadLock);
    // A second DRV_LOAD without DRV_FREE keeps the running driver instead of leaking a second runner.
    if (g_runner) return 1;
    // Comes before the steps that can fail, so that their error lines already follow the current
    // setting.
    ReadCodecDebugSetting();
    // The support library's failures (a picture that does not decode) arrive as the foundation's exceptions,
    // which the handlers catch and which free the library's message, as in the client's start-up.
    InitializeQZLibException();
    try {
        LoadFrameKey();
    } catch (const std::exception& e) {
        // Compression then answers -1 for every frame: nothing is stored under a key nobody can read back.
        OutputDebugString("Error in LoadFrameKey: " + ExceptionMsg(e));
    }
    // The detector kinds the driver draws (the on-screen display), once per registration.
    if (kinds.Register && !kinds.Registered) {
        // Set before the call: a Register that throws is not tried again by a later load.
        kinds.Registered = true;
        try {
            kinds.Register();
        } catch (const std::exception& e) {
            OutputDebugString("Error in RegisterDetectorKinds: " + ExceptionMsg(e));
        }
    }
    g_runner = CreateThread<TQZRunnerThread>(videoCardCheck);
    // DRV_LOAD answers only after the start step has finished, so a host's next message finds the
    // runner started.
    if (g_runner->PostStart()) g_runner->WaitDone();
    OutputDebugString("OK");
    return 1;
}

namespace {

intptr_t Free() {
    std::lock_guard guard(g_loadLock);
    if (!g_runner) return 1;
    // The stop step finishes before the thread is ended, and the frame key goes last, when no
    // runner work is left that could need it. Without a load there is nothing to undo and the
    // answer is still 1.
    if (g_runner->PostStop()) g_runner->WaitDone();
    g_runner.reset(); // ends the message loop and waits for the thread
    ReleaseFrameKey();
    return 1;
}

intptr_t Open(intptr_t param2) {
    TQZInstanceMgr* instanceMgr = GetInstanceMgr();
    if (!instanceMgr) return 0;
    auto* open = reinterpret_cast<ICOPEN*>(param2);
    // DriverProc looks up only ids above 1, so later messages with this id run without an
    // instance.
    if (!open) return 1; // an open for configuration only
    if (open->fccType != ICTYPE_VIDEO) return 0;
    const TQZCodecInstancePtr instance = instanceMgr->CreateInstance(open->dwFlags);
    if (!instance) {
        open->dwError = ICERR_MEMORY;
        return 0;
    }
    open->dwError = ICERR_OK;
    // The address serves as an id: DriverProc hands it to FindInstance and does not turn it back
    // into a pointer.
    return reinterpret_cast<intptr_t>(instance.get());
}

intptr_t Close(TQZCodecInstancePtr& instance) {
    TQZInstanceMgr* instanceMgr = GetInstanceMgr();
    if (!instanceMgr || !instance) return 1;
    // Drops a begin the host never ended. A Decompress arriving from here on sees zero and answers
    // ICERR_DONTDRAW. The render target is released next, while the instance is still registered.
    instance->BeginCount.store(0);
    if (instance->IsDecompressor()) instance->ReleaseRenderTarget();
    instanceMgr->RemoveInstance(std::move(instance));
    return 1;
}

} // namespace

// The instance comes by reference because DRV_CLOSE gives the caller's pointer away to the
// manager.
intptr_t DriverMessage(TQZCodecInstancePtr& instance, uint32_t message, intptr_t param1, intptr_t param2) {
    switch (message) {
    case DRV_LOAD:
        return LoadCodecDriver(CheckYUY2Conversion);
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_CONFIGURE:
    case DRV_INSTALL:
    case DRV_REMOVE:
        return 1;
    case DRV_OPEN:
        return Open(param2);
    case DRV_CLOSE:
        return Close(instance);
    case DRV_FREE:
        return Free();
    case DRV_QUERYCONFIGURE:
        return 0;
    default:
        (void)param1;
        return ICERR_CUSTOM;
    }
}

intptr_t InformationMessage(TQZCodecInstance*, uint32_t message, intptr_t param1, intptr_t) {
    switch (message) {
    case ICM_GETSTATE:
    case ICM_SETSTATE:
        return 0;
    case ICM_GETINFO: {
        auto* info = reinterpret_cast<ICINFO*>(param1);
        if (!info) return 0;
        std::memset(static_cast<void*>(info), 0, sizeof(ICINFO));
        info->dwSize = sizeof(ICINFO);
        info->fccType = ICTYPE_VIDEO;
        info->fccHandler = kQRV1;
        info->dwFlags = VIDCF_TEMPORAL | VIDCF_COMPRESSFRAMES | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD;
        info->dwVersion = 1;
        info->dwVersionICM = 0x104;
        // Cut to 14 characters, the name reads "Quorvane Video"; the description below has room
        // for all 20.
        CopyText(info->szName, kDriverName, kNameChars);
        CopyText(info->szDescription, kDriverName, kTextChars);
        CopyText(info->szDriver, kDriverFile, kTextChars);
        return sizeof(ICINFO);
    }
    case ICM_CONFIGURE:
        // Unlike ICERR_CUSTOM, this is a final answer: DriverProc asks no further handler.
        return ICERR_UNSUPPORTED;
    case ICM_ABOUT:
        // The query (-1) shows nothing. The box runs modally on the runner, the driver's GUI thread, while
        // the host's caller waits.
        if (param1 != -1) {
            try {
                // Without an instance manager no box appears. A failure is caught here, so the
                // host gets 0 in either case.
                if (TQZInstanceMgr* instanceMgr = GetInstanceMgr())
                    instanceMgr->Runner().SendTask([] {
                        ShowAbout();
                        return intptr_t(0);
                    });
            } catch (const std::exception& e) {
                OutputDebugString("Error in ShowAbout: " + ExceptionMsg(e));
            }
        }
        return 0;
    case ICM_GETDEFAULTQUALITY:
    case ICM_GETQUALITY:
    case ICM_SETQUALITY:
    case ICM_GETDEFAULTKEYFRAMERATE:
        return ICERR_UNSUPPORTED;
    default:
        return ICERR_CUSTOM;
    }
}

intptr_t DrawMessage(TQZCodecInstance* instance, uint32_t message, intptr_t, intptr_t) {
    switch (message) {
    case ICM_DRAW_START:
        // The switch takes effect although the answer is "unsupported". Decompress passes a
        // picture on for rendering only while it is on; when off, frames are still read, so the
        // reference chain goes on, but no output is written.
        if (instance) instance->SetRendering(true);
        return ICERR_UNSUPPORTED;
    case ICM_DRAW_STOP:
        if (instance) instance->SetRendering(false);
        return ICERR_UNSUPPORTED;
    case ICM_DRAW_BEGIN:
    case ICM_DRAW_GET_PALETTE:
    case ICM_DRAW_END:
    case ICM_DRAW_QUERY:
    case ICM_DRAW_GETTIME:
    case ICM_DRAW:
    case ICM_DRAW_WINDOW:
    case ICM_DRAW_SETTIME:
    case ICM_DRAW_REALIZE:
    case ICM_DRAW_FLUSH:
    case ICM_DRAW_RENDERBUFFER:
    case ICM_DRAW_START_PLAY:
    case ICM_DRAW_STOP_PLAY:
    case ICM_GETBUFFERSWANTED:
    case ICM_DRAW_SUGGESTFORMAT:
    case ICM_DRAW_CHANGEPALETTE:
    case ICM_DECOMPRESSEX_BEGIN:
    case ICM_DECOMPRESSEX_QUERY:
    case ICM_DECOMPRESSEX:
    case ICM_DECOMPRESSEX_END:
    case ICM_SET_STATUS_PROC:
        return ICERR_UNSUPPORTED;
    default:
        return ICERR_CUSTOM;
    }
}

extern "C" intptr_t DriverProc(uintptr_t driverId, void*, uint32_t message, intptr_t param1,
                               intptr_t param2) {
    return AnswerDriverMessage([&] {
        TQZCodecInstancePtr instance;
        if (driverId > 1)
            if (TQZInstanceMgr* instanceMgr = GetInstanceMgr())
                instance = instanceMgr->FindInstance(driverId);
        // A handler that has dealt with a message must not return ICERR_CUSTOM, or the next ones
        // would see it too. After DRV_CLOSE the instance is not touched again, since Close answers
        // 1.
        intptr_t result = DriverMessage(instance, message, param1, param2);
        if (result == ICERR_CUSTOM) result = InformationMessage(instance.get(), message, param1, param2);
        if (result == ICERR_CUSTOM) result = CompressMessage(instance.get(), message, param1, param2);
        if (result == ICERR_CUSTOM) result = DecompressMessage(instance.get(), message, param1, param2);
        if (result == ICERR_CUSTOM) result = DrawMessage(instance.get(), message, param1, param2);
        return result == ICERR_CUSTOM ? ICERR_UNSUPPORTED : result;
    });
}

bool CodecDriverLoaded() {
    // Waits for a load or free in progress, so the answer is never taken halfway through one.
    std::lock_guard guard(g_loadLock);
    return static_cast<bool>(g_runner);
}
