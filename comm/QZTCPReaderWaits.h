#pragma once
// The waits of a connection on its reader thread (for the thread's start, for its notice of the socket's
// end) that ran to their 20 s limit: a reader that is alive never lets them expire, so a count that grows
// names a reader that was lost. Each is written to the debug log.
#include <cstdint>
#include <string>

// what: the awaited event ("the start of <thread>", "the reader's notice of the end").
void ReaderWaitExpired(const std::string& what);
// Since the process started.
uint64_t ExpiredReaderWaitCount();
