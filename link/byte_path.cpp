#include "link/byte_path.h"

#include "core/sensor_record.h"
#include "link/bike_links.h"
#include "link/reader_thread.h"

namespace kx {

namespace {

// A complete record goes on to the host at once, so the receivers can build
// the next; false while the host has left no room for it.
bool passOnCompleteRecord() { return passCompleteRecord(counterMemoryRestarts()); }

}  // namespace

std::uint32_t handOnBytes(const std::uint8_t* bytes, std::uint32_t count) {
    const BikeLink& link = activeBikeLink();
    std::uint32_t taken = 0;
    bool failed = false;
    while (taken < count && readerFlags().suspendRequested.load() == 0 && passOnCompleteRecord()) {
        const std::uint8_t b = bytes[taken++];
        if (failed) continue;
        if (!link.receive(b)) failed = true;
    }
    if (failed) link.framingError();
    passOnCompleteRecord();  // the block's last record does not wait for the next block
    return taken;
}

}  // namespace kx
