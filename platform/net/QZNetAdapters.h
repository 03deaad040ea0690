#pragma once
// The host's network adapters from getifaddrs: an adapter is a network interface, its name the interface
// name, its index if_nametoindex. Only IPv4 addresses are listed.
#include <cstdint>
#include <string>
#include <vector>

struct TQZNetAdapter {
    std::string Name;
    uint32_t Index = 0;
    bool Loopback = false;
    bool Multicast = false; // the interface can send and receive multicast
    bool Up = false;
    std::vector<std::string> Addresses; // dotted IPv4 texts, in the system's order
};

// Every interface with at least one IPv4 address, in the system's order; empty when the list cannot be read.
std::vector<TQZNetAdapter> GetNetAdapters();
// The first IPv4 address of an interface that is not loopback, else "127.0.0.1".
std::string GetLocalHostAddress();
