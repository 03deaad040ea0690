/*
 * Turns a host text into an IPv4 text through the system resolver, after a numeric check that lets
 * an address text, IPv6 included, through without a lookup.
 */
#include "platform/net/QZHostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool IsIPAddress(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

std::string ResolveHostIPv4(const std::string& host) {
    if (IsIPAddress(host)) return host;
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (gai != 0 || !list) {
        if (list) ::freeaddrinfo(list);
        throw ESocketError("Host not found: " + host + " (" + (gai != 0 ? gai_strerror(gai) : "no address") +
                           ")");
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    // The address belongs to the list, so its text is written to the local buffer before the list
    // is freed.
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(list);
    if (!ok) throw ESocketError("Host not found: " + host + " (no address)");
    return text;
}
