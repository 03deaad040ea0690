#pragma once
// The driver's entry point and its message dispatch.
//
// DriverProc tries five handlers in order, each answering -400 for a message not its own: driver messages
// (DRV_*), information messages, compress messages (QZCompress.h), decompress messages (QZCodecInstance.h),
// draw messages. All five passing gives -1; an exception inside gives -1 and the debugger line "Exception In
// DriverProc". The driver id is what DRV_OPEN answered (an instance's address); 0, 1 and any value that is no
// open instance mean no instance.
#include <cstdint>
#include <functional>

#include "codec/QZCodecDebug.h"
#include "codec/QZCodecInstance.h"
#include "codec/QZCodecVideoCard.h"
#include "codec/QZVfw.h"

extern "C" {
// The one entry point a host looks up by name.
QZ_CODEC_EXPORT intptr_t DriverProc(uintptr_t driverId, void* driver, uint32_t message, intptr_t param1,
                                    intptr_t param2);
}

// The handlers, in dispatch order (the compress and decompress ones live with their units).
intptr_t DriverMessage(TQZCodecInstancePtr& instance, uint32_t message, intptr_t param1, intptr_t param2);
intptr_t InformationMessage(TQZCodecInstance* instance, uint32_t message, intptr_t param1, intptr_t param2);
intptr_t DrawMessage(TQZCodecInstance* instance, uint32_t message, intptr_t param1, intptr_t param2);

// A registration of detector kinds into the motion-information registry, run by a load: Register runs at
// the first load given this record only (Registered then stays set; under the load lock). DriverProc's
// DRV_LOAD gives CodecDetectorKinds (the on-screen display's kinds, RegisterCodecDetectorKinds), so that
// the first load of the process registers them; a test's driver may be given a record of its own.
struct TQZDetectorKindRegistration {
    std::function<void()> Register;
    bool Registered = false;
};
TQZDetectorKindRegistration& CodecDetectorKinds();

// DRV_LOAD with the video-card check its runner's start step runs and the detector-kind registration
// (DriverProc passes CheckYUY2Conversion and CodecDetectorKinds; a test's driver its own). Answers 1; a
// second load without DRV_FREE keeps the running driver.
intptr_t LoadCodecDriver(const TQZVideoCardCheck& videoCardCheck,
                         TQZDetectorKindRegistration& kinds = CodecDetectorKinds());

// Whether a runner thread exists (between DRV_LOAD and DRV_FREE). For tests.
bool CodecDriverLoaded();

// Runs one message's handling as DriverProc does: whatever it raises answers -1 and writes the debugger line
// "Exception In DriverProc", so that no exception ever reaches the host.
template <typename Handle> intptr_t AnswerDriverMessage(Handle&& handle) noexcept {
    try {
        return handle();
    } catch (...) {
        try {
            OutputDebugString("Exception In DriverProc");
        } catch (...) {
        }
        return ICERR_UNSUPPORTED;
    }
}
