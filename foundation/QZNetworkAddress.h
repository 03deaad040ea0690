#pragma once
// The address of a server endpoint and the small helpers that build, compare and print it, plus the
// identifier comparisons used as callbacks of identifier lists.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/QZGuid.h"

struct TQZNetworkAddress {
    std::string IP; // an IP address or a host name
    int32_t TCPPort = 0;
};
using TQZNetworkAddressArray = std::vector<TQZNetworkAddress>;

TQZNetworkAddress NetworkAddress(const std::string& host, int32_t port);
// Hosts equal ignoring case (also beyond ASCII) and ports equal.
bool SameNetworkAddress(const TQZNetworkAddress& a, const TQZNetworkAddress& b);
bool DifferentNetworkAddress(const TQZNetworkAddress& a, const TQZNetworkAddress& b);
// "host:port", as log lines and connection texts show an address.
std::string NetworkAddressToString(const TQZNetworkAddress& a);

bool CompareServerIDs(const TGUID& a, const TGUID& b);
bool CompareSiteIDs(const TGUID& a, const TGUID& b);
