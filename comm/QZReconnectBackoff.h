#pragma once
// Spaces the connection attempts to each server: at most one attempt in flight per server, and after a
// failure no new attempt before a back-off has passed. The back-off starts at 1 s and doubles with every
// further failure up to 30 s; each one is shortened by a random part of up to a fifth (the jitter), so that
// many clients of one server do not come back in step. A success forgets the server's failures.
//
// The site connection keeps one per site, keyed by ServerID. Due times are read from an injectable clock and
// the jitter from a seedable generator, so tests follow the schedule exactly.
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "foundation/QZGuid.h"
#include "foundation/QZGuidArray.h"
#include "foundation/QZThreads.h"

struct TQZReconnectBackoffOptions {
    int64_t InitialMs = 1000;
    int64_t MaxMs = 30000;
    // The largest part of a back-off taken off at random (0: none).
    double Jitter = 0.2;
};

class TQZReconnectBackoff {
  public:
    // clock gives the due times (nullptr: the system clock).
    explicit TQZReconnectBackoff(TQZReconnectBackoffOptions options = {}, TQZWaitClockPtr clock = nullptr);

    // True when an attempt to the server may start now: none is in flight and its back-off has passed. The
    // attempt is then in flight until Succeeded or Failed. The peer is the address to be tried: another
    // address than the one that failed (the server moved, or the client switched to external addresses)
    // starts without the back-off.
    bool TryBegin(const TGUID& serverID, const std::string& peer = std::string());
    // Ends the attempt and forgets the server's failures.
    void Succeeded(const TGUID& serverID);
    // Ends the attempt; the next may start after the returned back-off (ms).
    int64_t Failed(const TGUID& serverID);
    // Milliseconds until an attempt may start (0: now; -1 while one is in flight).
    int64_t DueInMs(const TGUID& serverID);
    // Failures since the last success.
    int32_t FailureCount(const TGUID& serverID);
    // The back-off after that many failures before jitter: InitialMs doubled failures - 1 times, at most
    // MaxMs; 0 for no failure.
    int64_t NominalDelayMs(int32_t failures) const;

    void Seed(uint64_t seed);
    void SetClock(TQZWaitClockPtr clock);

  private:
    struct TState {
        bool InFlight = false;
        int32_t Failures = 0;
        int64_t NextAttempt = 0;
        std::string Peer;
    };
    struct TGUIDLess {
        bool operator()(const TGUID& a, const TGUID& b) const { return CompareGUID(a, b) < 0; }
    };

    TQZReconnectBackoffOptions m_options;
    std::mutex m_lock;
    TQZWaitClockPtr m_clock;
    std::mt19937_64 m_random;
    // Only servers with an attempt in flight or failures since their last success.
    std::map<TGUID, TState, TGUIDLess> m_servers;
};
