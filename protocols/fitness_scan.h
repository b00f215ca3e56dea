#pragma once
// The scan's view of standard fitness devices, for one link: what each
// address advertised (its advertisements and scan responses merged), and the
// devices passed over since the link's connect because they lacked what they
// advertised. Reader thread only.
#include <cstddef>
#include <cstdint>

#include "protocols/bgapi.h"
#include "protocols/fitness_advertising.h"

namespace kx {

class FitnessScan {
public:
    struct Choice {
        const AdvertisingTable::Device* device = nullptr;  // null: nothing to connect to
        std::uint32_t service = 0;                         // the one FitnessService bit it is ridden through
    };

    // A gap_scan_response. The device to connect to now and the service it
    // is ridden through, one of `wanted` (bike services: the best one the
    // device offers; a strap: heart rate); `only` (null or all zero: any)
    // names the one address taken. A device is taken on its scan response,
    // or on an advertisement that already holds its name, so that its name
    // is known at connect whenever it sends one.
    Choice consider(BgapiPayload payload, std::uint32_t wanted, const std::uint8_t* only);

    // The device is not taken again until forget().
    void passOver(const std::uint8_t* address);
    bool passedOver(const std::uint8_t* address) const;

    // KXConnectBike: nothing heard, nothing passed over.
    void forget();

private:
    static constexpr std::size_t kPassedOverCapacity = 4;

    AdvertisingTable heard_;
    std::uint8_t passedOver_[kPassedOverCapacity][6] = {};
    std::size_t passedOverCount_ = 0;  // the newest kPassedOverCapacity are kept
};

}  // namespace kx
