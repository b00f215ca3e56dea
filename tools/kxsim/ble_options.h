#pragma once
// What `kxsim ble` plays: the bikes in range of the dongle and how their
// firmware loader behaves. The command-line form is described in ble_dongle.h.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/kxsim/ble_bgapi.h"

namespace kxsim::ble {

using Lfid = std::array<std::uint8_t, 22>;
using UnlockValue = std::array<std::uint8_t, 7>;

enum class BleService { A, B, C };

// Any 22 bytes whose first byte is not 0 count as an LFID.
inline constexpr Lfid kDefaultLfid = {'S', 'I', 'M', '-', 'L', 'F',  'I',  'D',  '-',  '0',  '0',
                                      '0', '1', 0,   0,   0,   0x78, 0x56, 0x34, 0x12, 0x02, 0x01};

struct BleBikeOptions {
    BleAddress address{0x10, 0x20, 0x30, 0x40, 0x50, 0x60};  // wire order
    std::uint8_t addressType = 0;
    BleService service = BleService::A;
    int hardwareType = 1;  // 1 and 3: 8-byte records; 2: 3-byte gyro records
    int firmwareVersion = 3;
    double recordRateHz = 50.0;
    double cadenceRpm = 60.0;
    double heartRateBpm = 0.0;                // 0: no beats
    std::optional<Lfid> lfid = kDefaultLfid;  // empty: the bike answers 0x3B with a failure status
};

enum class LoaderMode {
    Accept,             // every step answered with status 0
    RefuseStart,        // the after-start code is answered with a non-zero status
    FailBlock,          // block `block` is refused `times` times, then taken
    StopAcknowledging,  // from the write of block `block` on, no write is acknowledged
    NeverRestart,       // as Accept, but the bike does not restart after the end code
};

struct BleLoaderOptions {
    LoaderMode mode = LoaderMode::Accept;
    int block = 0;
    int times = 1;
    std::optional<UnlockValue> unlock;  // when set, a start message carrying another value is refused
    int newFirmwareVersion = -1;        // version after an update; -1: the old version + 1
    // The write's completion goes out before the bike's response record
    // (both orders happen over the air).
    bool completionFirst = false;
};

struct BleDongleOptions {
    std::vector<BleBikeOptions> bikes;
    BleLoaderOptions loader;
    std::uint32_t seed = 1;  // of the bytes of the model's own "garbage" command
};

// The 16 bytes of a service UUID as advertised: least significant byte first.
std::array<std::uint8_t, 16> advertisedServiceUuid(BleService service);

// Options from the flags of `kxsim ble` (names without "--", see ble_dongle.h).
// With no bike given, one default bike is in range; "cadence" and "heartrate"
// set every bike's, unless a bike sets its own. False, with `error` set,
// for a malformed or unknown flag.
bool bleDongleOptionsFromFlags(const std::map<std::string, std::string>& flags, BleDongleOptions& options,
                               std::string& error);

}  // namespace kxsim::ble
