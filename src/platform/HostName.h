// How a host is written and how the name lookup takes it.
#pragma once

#include <string>

// host as the name lookup takes it: an IPv6 address written in brackets, as
// "[::1]" (the way an address with a port is written), without them.
inline std::string BareHost(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}
