#include "platform/host_system.h"

#include <atomic>

namespace kx {

namespace {
std::atomic<HostSystem*> installed{nullptr};
}

HostSystem& host() {
    HostSystem* h = installed.load(std::memory_order_acquire);
    return h ? *h : platformHostSystem();
}

void setHostSystem(HostSystem* system) { installed.store(system, std::memory_order_release); }

}  // namespace kx
