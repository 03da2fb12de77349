/*
 * Answers whether the machine is online from the first of three that applies: the environment
 * override, a replaceable source function, or a scan of the network interfaces. The source is
 * shared by the whole process and guarded by one mutex.
 */
#include "platform/online.h"

#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>

namespace morvane {
namespace {

bool InterfaceOnline() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool online = false;
    for (const ifaddrs* i = list; i && !online; i = i->ifa_next) {
        // An interface can be listed without an address, and ifa_addr is then null.
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        const bool up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        const int family = i->ifa_addr->sa_family;
        online = up && (family == AF_INET || family == AF_INET6);
    }
    ::freeifaddrs(list);
    return online;
}

std::mutex& SourceMutex() {
    static std::mutex m;
    return m;
}

std::function<bool()>& Source() {
    static std::function<bool()> source;
    return source;
}

} // namespace

bool IsOnline() {
    if (const char* assume = std::getenv("MORVANE_ASSUME_ONLINE"); assume && std::strcmp(assume, "1") == 0)
        return true;
    std::function<bool()> source;
    {
        // The function is copied under the lock and called outside it, so a source may itself call
        // SetOnlineSource without deadlock.
        std::lock_guard lock(SourceMutex());
        source = Source();
    }
    return source ? source() : InterfaceOnline();
}

void SetOnlineSource(std::function<bool()> source) {
    std::lock_guard lock(SourceMutex());
    Source() = std::move(source);
}

} // namespace morvane
