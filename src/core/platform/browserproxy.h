#pragma once
// The proxy the desktop names for web browsing, as a proxy list: either one entry
// "host:port" for every scheme, or entries "scheme=host:port" separated by ";".
#include <functional>
#include <string>
#include <string_view>

namespace morvane {

// The desktop's named proxy, "http=host:port;https=host:port" with only the entries
// that are set, or the empty text when no proxy is named. Read afresh on each call:
// 1. the environment variables http_proxy and https_proxy (the lower-case name wins
//    over HTTP_PROXY / HTTPS_PROXY; an empty variable counts as unset). A value such as
//    "http://user:pw@host:3128/" gives "host:3128": scheme, credentials and path are
//    dropped; a value without a port gives "host" alone.
// 2. when neither variable gives an entry: GNOME's proxy settings, where installed, in
//    the manual mode only (the http and https hosts and ports). Automatic configuration
//    and "none" give nothing; nothing is looked up on the network.
std::string GetBrowserProxy();

// Replaces the source GetBrowserProxy reads (tests); an empty function restores the desktop.
void SetBrowserProxySource(std::function<std::string()> source);

struct ProxyAddress {
    std::string Host;
    int Port = 0;
};

// The proxy for one scheme: the entry "scheme=" of the list (first occurrence, exact
// case) up to the next ";", or the whole list when it has no such entry; then split
// at its first ":". No proxy, or no ":", gives an empty host and port 0; a port that is
// not a whole number gives port 0 with the host as found.
ProxyAddress GetBrowserProxyFor(std::string_view scheme);

} // namespace morvane
