#include "link/byte_path.h"

#include "link/bike_links.h"
#include "link/reader_thread.h"
#include "link/sensor_record.h"
#include "protocols/ble_link.h"

namespace kx {

std::uint32_t handOnBytes(const std::uint8_t* bytes, std::uint32_t count) {
    const auto receive = activeBikeLink().receive;
    std::uint32_t taken = 0;
    bool failed = false;
    while (recordLength.load(std::memory_order_acquire) < expectedLength && taken < count &&
           !suspendRequested) {
        const std::uint8_t b = bytes[taken++];
        if (failed) continue;
        if (!receive(b)) failed = true;
    }
    if (failed) bleRestartLink();
    return taken;
}

}  // namespace kx
