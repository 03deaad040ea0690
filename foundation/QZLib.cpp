#include "foundation/QZLib.h"

#include <dlfcn.h>

#include <atomic>

#include "foundation/QZFormat.h"

namespace {

std::atomic<bool> g_translatorInstalled{false};

using CounterFunction = int (*)();
int NoCounter() {
    return 0;
}

// Looks the library up among the modules already in the process (it is never loaded from here) and binds
// an export by its mangled name. Bound on every call: the counters are read rarely, and nothing is kept.
CounterFunction BindCounter(const char* mangledName) {
    void* module = dlopen("libQZLib.so", RTLD_NOW | RTLD_NOLOAD);
    void* symbol = module ? dlsym(module, mangledName) : nullptr;
    if (module) dlclose(module);
    return symbol ? reinterpret_cast<CounterFunction>(symbol) : &NoCounter;
}

} // namespace

EQZLibException::EQZLibException(uint32_t code, char* messageBuffer)
    : EOSError(Format("QZLib exception $%x\r\n%s", {code, messageBuffer ? messageBuffer : ""})), m_code(code),
      m_buffer(messageBuffer, [](char* p) { kcr::D_Free(p); }) {}

void InitializeQZLibException() {
    g_translatorInstalled = true;
}
void FinalizeQZLibException() {
    g_translatorInstalled = false;
}
bool IsQZLibExceptionInstalled() {
    return g_translatorInstalled;
}

void RaiseQZLibError(const kcr::LibraryError& error) {
    if (g_translatorInstalled && IsQZLibExceptionCode(error.code))
        throw EQZLibException(error.code, error.message);
    throw error;
}

int QZLibGetUsedBlockCount() {
    return BindCounter("_ZN3kcr17GetUsedBlockCountEv")();
}

int QZLibGetUsedBlockSize() {
    return BindCounter("_ZN3kcr16GetUsedBlockSizeEv")();
}
