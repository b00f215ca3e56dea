#include "link/byte_path.h"

#include "link/connection.h"
#include "link/reader_thread.h"
#include "link/sensor_record.h"
#include "protocols/bgapi.h"
#include "protocols/ble_link.h"
#include "protocols/command_protocol.h"
#include "protocols/tilde_receiver.h"

namespace kx {

namespace {

// False when the byte ended in a framing error.
bool receiveByte(std::uint8_t b) {
    if (tildeLink) {
        receiveTildeByte(b);
        return true;
    }
    if (commandLink) {
        receiveCommandByte(b);
        return true;
    }
    return bgapiReceiveByte(b);
}

}  // namespace

std::uint32_t handOnBytes(const std::uint8_t* bytes, std::uint32_t count) {
    std::uint32_t taken = 0;
    bool failed = false;
    while (recordLength.load(std::memory_order_acquire) < expectedLength && taken < count &&
           !suspendRequested) {
        const std::uint8_t b = bytes[taken++];
        if (failed) continue;
        if (!receiveByte(b)) failed = true;
    }
    if (failed) bleRestartLink();
    return taken;
}

}  // namespace kx
