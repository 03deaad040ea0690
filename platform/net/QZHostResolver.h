#pragma once
// Host names to addresses: the client compares server addresses by their IP text, so an address given as
// a host name is turned into the IPv4 address it stands for before it is compared.
#include <string>

#include "platform/net/QZTCPSocket.h"

// True for an IPv4 dotted address or an IPv6 address text.
bool IsIPAddress(const std::string& text);
// The first IPv4 address of the host ("a.b.c.d"); an IP text is returned as it stands. Raises ESocketError
// "Host not found: <host> (<reason>)" when the name cannot be resolved to an IPv4 address.
std::string ResolveHostIPv4(const std::string& host);
