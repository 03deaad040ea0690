/*
 * Counts expired reader waits in one process-wide atomic, so threads can report and read without a
 * lock.
 */
#include "comm/QZTCPReaderWaits.h"

#include <atomic>

#include "foundation/QZDebugLog.h"

namespace {
std::atomic<uint64_t> g_expired{0};
} // namespace

void ReaderWaitExpired(const std::string& what) {
    ++g_expired;
    DebugPrint("The wait for " + what + " ran to its limit of 20000 ms.");
}

uint64_t ExpiredReaderWaitCount() {
    return g_expired.load();
}
