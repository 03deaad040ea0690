/*
 * Folds the system's flat list of interface addresses into one record per interface name, and
 * picks the host's own address from those records. The list is read anew on each call, so nothing
 * is cached or shared between callers.
 */
#include "platform/net/QZNetAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

std::vector<TQZNetAdapter> GetNetAdapters() {
    std::vector<TQZNetAdapter> adapters;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) continue;
        // An interface with two IPv4 addresses comes as two entries: the first makes the adapter,
        // the second finds it by name and only adds its text, so the index and flags are those of
        // the first entry.
        auto it = std::find_if(adapters.begin(), adapters.end(),
                               [&](const TQZNetAdapter& a) { return a.Name == entry->ifa_name; });
        if (it == adapters.end()) {
            TQZNetAdapter adapter;
            adapter.Name = entry->ifa_name;
            adapter.Index = if_nametoindex(entry->ifa_name);
            adapter.Loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            adapter.Multicast = (entry->ifa_flags & IFF_MULTICAST) != 0;
            adapter.Up = (entry->ifa_flags & IFF_UP) != 0;
            adapters.push_back(std::move(adapter));
            it = adapters.end() - 1;
        }
        it->Addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return adapters;
}

std::string GetLocalHostAddress() {
    for (const TQZNetAdapter& adapter : GetNetAdapters())
        if (!adapter.Loopback && !adapter.Addresses.empty()) return adapter.Addresses.front();
    return "127.0.0.1";
}
