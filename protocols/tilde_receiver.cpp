#include "protocols/tilde_receiver.h"

#include <cstring>

#include "core/sensor_record.h"

namespace kx {

namespace {

constexpr std::uint8_t kFrameStart = 0x7E;
// The checksum covers bytes 3 up to the one before the checksum itself.
constexpr std::int32_t kFirstChecksummedByte = 3;

}  // namespace

void receiveTildeByte(std::uint8_t b) {
    // The reader thread owns the buffer while it is not complete, so the count
    // may be read relaxed; only the store that completes the frame publishes.
    const std::int32_t length = recordHandOver().recordLength.load(std::memory_order_relaxed);
    const std::int32_t frameLength = recordHandOver().expectedLength.load();

    // The reader never hands on a byte while the frame is complete; a caller
    // that does anyway (or a frame length the buffer cannot hold) must not
    // write past the buffer.
    if (length < 0 || length >= frameLength || length >= kSensorRecordCapacity) return;

    if (length == 0 && b != kFrameStart) return;  // hunting for the start byte

    if (length == frameLength - 1) {
        std::uint8_t sum = 0;
        for (std::int32_t i = kFirstChecksummedByte; i <= frameLength - 2; ++i)
            sum += recordHandOver().sensorRecord[i];
        if (b == static_cast<std::uint8_t>(255 - sum)) {
            recordHandOver().sensorRecord[length] = b;
            completeSensorRecord(frameLength);
        } else {
            // The frame is dropped. Its start byte was a data byte (a byte
            // lost or a stream entered mid-frame) or the frame was damaged;
            // either way the next frame may already have begun among the
            // bytes held, this one included. The next candidate starts at the
            // first start byte after the dropped one, so the receiver finds
            // the framing again within a frame or two whatever the data
            // bytes hold.
            recordHandOver().sensorRecord[length] = b;
            std::int32_t start = 1;
            while (start < frameLength && recordHandOver().sensorRecord[start] != kFrameStart) ++start;
            const std::int32_t kept = frameLength - start;
            std::memmove(recordHandOver().sensorRecord, recordHandOver().sensorRecord + start,
                         static_cast<std::size_t>(kept));
            recordHandOver().recordLength.store(kept, std::memory_order_relaxed);
        }
        return;
    }

    // Any value is data inside a frame: there is no escaping, and a start
    // byte inside a frame is looked at again only if the frame fails.
    recordHandOver().sensorRecord[length] = b;
    recordHandOver().recordLength.store(length + 1, std::memory_order_relaxed);
}

void decodeTildeFrame(BikeState& s, const std::uint8_t* frame) {
    const std::uint8_t buttons = frame[19];
    const std::uint8_t counter = frame[20];
    // Buttons are active low.
    s.button5 = (buttons & 0x08) == 0 ? 1 : 0;
    s.button0 = (buttons & 0x10) == 0 ? 1 : 0;
    // Counter bits 0-4 sit in bits 0-4, bits 5-6 in bits 6-7; bit 5 is not counter.
    s.crankCount = ((counter >> 1) & 0x60) | (counter & 0x1F);
}

}  // namespace kx
