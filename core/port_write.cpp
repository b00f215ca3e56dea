#include "core/port_write.h"

#include <algorithm>
#include <mutex>

#include "core/capture.h"
#include "core/diagnostics.h"

namespace kx {

namespace {

// Writes all `length` bytes if it can; the number that went out. A failure
// other than 997 is reported with its code, and nothing more is tried. A
// write that ended with fewer bytes than asked for is reported as timed out,
// and the rest is tried once more.
std::uint32_t writeOrReport(PortHandle port, const std::uint8_t* bytes, std::uint32_t length) {
    std::uint32_t sent = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const IoResult r = ports().writePort(port, bytes + sent, length - sent);
        if (!r.ok) {
            if (r.error != kErrorIoPending) diag("Y4: %d\n", static_cast<int>(r.error));
            return sent;
        }
        sent += std::min(r.count, length - sent);
        if (sent == length) return sent;
        diag("Y4: %d\n", static_cast<int>(kErrorTimeout));
    }
    return sent;
}

}  // namespace

bool portWriteMessage(std::uint8_t headerLength, const std::uint8_t* header, std::uint16_t payloadLength,
                      const std::uint8_t* payload) {
    std::uint32_t sent = 0;
    {
        BikePort& bike = bikePort();
        std::lock_guard lock(bike.portMutex);
        const PortHandle port = bike.portHandle.load();
        if (port == kNoPort) return true;
        captureHostMessage(header, headerLength, payload, payloadLength);
        sent = writeOrReport(port, header, headerLength);
        // The payload goes out after a header that failed as a whole, but
        // not after a part of one.
        if (payloadLength > 0 && (sent == 0 || sent == headerLength))
            sent += writeOrReport(port, payload, payloadLength);
    }
    return sent == 0 || sent == headerLength + std::uint32_t{payloadLength};
}

bool portWriteSerial(const std::uint8_t* bytes, std::uint32_t length) {
    BikePort& bike = bikePort();
    std::lock_guard lock(bike.portMutex);
    const PortHandle port = bike.portHandle.load();
    if (port == kNoPort) return false;
    captureHostMessage(bytes, length);
    writeOrReport(port, bytes, length);
    return true;
}

void forgetBikePort() {
    BikePort& bike = bikePort();
    std::lock_guard lock(bike.portMutex);
    bike.portHandle.store(kNoPort);
}

void adoptBikePort(PortHandle port) {
    BikePort& bike = bikePort();
    std::lock_guard lock(bike.portMutex);
    bike.portHandle.store(port);
}

void closeBikePort() {
    BikePort& bike = bikePort();
    std::lock_guard lock(bike.portMutex);
    const PortHandle port = bike.portHandle.load();
    if (port == kNoPort) return;
    diag("Y1\n");
    ports().closePort(port);
    bike.portHandle.store(kNoPort);
}

}  // namespace kx
