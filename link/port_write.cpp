#include "link/port_write.h"

#include <mutex>

#include "link/capture.h"
#include "link/connection.h"
#include "plugin/diagnostics.h"

namespace kx {

Shared<PortHandle> portHandle{kNoPort};

namespace {

// Held only for writes and for closing: keeps the two writes of one BGAPI
// message together and the handle open while it is written.
std::mutex portMutex;

void writeOrReport(PortHandle port, const std::uint8_t* bytes, std::uint32_t length) {
    const IoResult r = ports().writePort(port, bytes, length);
    if (!r.ok && r.error != kErrorIoPending) diag("Y4: %d\n", static_cast<int>(r.error));
}

}  // namespace

void portWriteMessage(std::uint8_t headerLength, const std::uint8_t* header, std::uint16_t payloadLength,
                      const std::uint8_t* payload) {
    if (!wirelessLink()) return;
    std::lock_guard lock(portMutex);
    const PortHandle port = portHandle;
    if (port == kNoPort) return;
    captureHostMessage(header, headerLength, payload, payloadLength);
    writeOrReport(port, header, headerLength);
    if (payloadLength > 0) writeOrReport(port, payload, payloadLength);
}

bool portWriteSerial(const std::uint8_t* bytes, std::uint32_t length) {
    std::lock_guard lock(portMutex);
    const PortHandle port = portHandle;
    if (port == kNoPort) return false;
    captureHostMessage(bytes, length);
    writeOrReport(port, bytes, length);
    return true;
}

void forgetBikePort() {
    std::lock_guard lock(portMutex);
    portHandle = kNoPort;
}

void adoptBikePort(PortHandle port) {
    std::lock_guard lock(portMutex);
    portHandle = port;
}

void closeBikePort() {
    std::lock_guard lock(portMutex);
    const PortHandle port = portHandle;
    if (port == kNoPort) return;
    diag("Y1\n");
    ports().closePort(port);
    portHandle = kNoPort;
}

}  // namespace kx
