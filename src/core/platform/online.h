#pragma once
// Whether the machine has a network connection.
#include <functional>

namespace morvane {

// True when MORVANE_ASSUME_ONLINE is "1" (the local demo and tests run without a
// network); otherwise the source's answer, by default: some interface other than
// loopback is up and running and has an IPv4 or IPv6 address.
bool IsOnline();

// Replaces the interface check (tests); an empty function restores it.
void SetOnlineSource(std::function<bool()> source);

} // namespace morvane
