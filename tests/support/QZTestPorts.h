// A run of free loopback ports for a test that starts a server program on a port it names itself.
#pragma once

#include <fstream>
#include <random>

#include "platform/net/QZTCPServer.h"

namespace qztest {

// A port from which count ports in a row are free now; 0 when none was found. The run lies below the
// kernel's ephemeral range, so that no port handed out meanwhile to another process's bind to port 0 or
// outgoing connection takes it before the program binds it (tests run in parallel, and a port probed free
// there was taken now and then).
inline int FreePortRun(int count) {
    int ephemeralLow = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeralLow;
    const int low = 10000;
    const int high = ephemeralLow - count; // the first port of the last run below the range
    if (high <= low) return 0;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int first = pick(random);
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            TQZTCPServer next;
            next.SetBinding("127.0.0.1", first + i);
            try {
                next.SetActive(true);
            } catch (const std::exception&) {
                free = false;
            }
        }
        if (free) return first;
    }
    return 0;
}

} // namespace qztest
