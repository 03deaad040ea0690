#include "codec/QZCodecInstance.h"

#include "codec/QZCodecDebug.h"
#include "codec/QZVfw.h"
#include "foundation/QZCriticalSection.h"

TQZCodecInstance::TQZCodecInstance(uint32_t mode) : m_mode(mode) {
    // The decompression modes' popup root, detector lists, configure form and settings file come with
    // rendering and the forms.
    OutputDebugString("CreateInstance from: " + std::to_string(GetCurrentThreadID()));
}

TQZCodecInstance::~TQZCodecInstance() {
    OutputDebugString("DestroyInstance from: " + std::to_string(GetCurrentThreadID()));
}

void TQZCodecInstance::ReleaseRenderTarget() {}

intptr_t DecompressMessage(TQZCodecInstance*, uint32_t, intptr_t, intptr_t) {
    return ICERR_CUSTOM;
}
