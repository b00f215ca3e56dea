#include "protocols/fitness_scan.h"

#include <cstring>

#include "protocols/ble_event_fields.h"

namespace kx {

namespace {

using namespace ble_event;

bool names(const std::uint8_t* only) {
    if (only == nullptr) return false;
    for (int i = 0; i < 6; ++i)
        if (only[i] != 0) return true;
    return false;
}

std::uint32_t serviceFor(const AdvertisedFitness& fitness, std::uint32_t wanted) {
    if (wanted & kBikeServices) return bestBikeService(offeredBikeServices(fitness), wanted & kBikeServices);
    return fitness.listedServices & wanted & kHeartRateService;
}

}  // namespace

FitnessScan::Choice FitnessScan::consider(BgapiPayload payload, std::uint32_t wanted,
                                          const std::uint8_t* only) {
    if (wanted == 0 || !payload.holds(scan::kSize)) return {};
    const std::uint8_t type = payload.u8(scan::kPacketType);
    // Only what can be connected to: a connectable advertisement, and the
    // scan response that active scanning draws from it.
    if (type != kConnectableUndirected && type != kScanResponse) return {};
    const std::uint8_t* sender = payload.bytes() + scan::kSender;
    if (names(only) && std::memcmp(sender, only, 6) != 0) return {};
    if (passedOver(sender)) return {};
    const BgapiPayload::Array data = payload.array(scan::kData);
    const auto rssi = static_cast<std::int8_t>(payload.u8(scan::kRssi));
    const AdvertisingTable::Device& device =
        heard_.add(sender, payload.u8(scan::kAddressType), rssi, data.data, data.length);
    const std::uint32_t service = serviceFor(device.fitness, wanted);
    if (service == 0) return {};
    if (type != kScanResponse && !device.fitness.hasName) return {};
    return {&device, service};
}

void FitnessScan::passOver(const std::uint8_t* address) {
    std::memcpy(passedOver_[passedOverCount_ % kPassedOverCapacity], address, 6);
    ++passedOverCount_;
}

bool FitnessScan::passedOver(const std::uint8_t* address) const {
    const std::size_t kept = passedOverCount_ < kPassedOverCapacity ? passedOverCount_ : kPassedOverCapacity;
    for (std::size_t i = 0; i < kept; ++i)
        if (std::memcmp(passedOver_[i], address, 6) == 0) return true;
    return false;
}

void FitnessScan::forget() {
    heard_.clear();
    passedOverCount_ = 0;
}

}  // namespace kx
