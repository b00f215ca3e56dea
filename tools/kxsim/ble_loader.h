#pragma once
// The wireless bike's firmware loader. The host writes a start message and
// 16-byte blocks to the firmware data characteristic and drives the loader
// with one-byte codes on the command characteristic: 0x32 after the start,
// 0xF3 (or 0xF8 at a 2048-byte page) after each block, 0x37 at the end. The
// loader answers the after-start, block and page codes with a status (0 =
// taken) in a response record, and restarts the bike after the end code.
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/kxsim/ble_options.h"
#include "tools/kxsim/device_model.h"

namespace kxsim::ble {

inline constexpr std::uint8_t kAfterStartCode = 0x32;
inline constexpr std::uint8_t kBlockCode = 0xF3;
inline constexpr std::uint8_t kPageCode = 0xF8;
inline constexpr std::uint8_t kEndCode = 0x37;

class FirmwareLoader {
public:
    FirmwareLoader(const BleLoaderOptions& options, EventLog log);

    // Forgets a transfer in progress (the link dropped or the bike restarted).
    void reset();

    // A write to the firmware data characteristic; false: the loader has
    // stopped acknowledging writes.
    bool onData(const std::uint8_t* data, std::size_t size);

    // A loader code; the status to report in a response record, if any.
    std::optional<std::uint8_t> onCode(std::uint8_t code);

    bool acknowledging() const { return !stalled_; }
    // The end code was taken: the bike restarts with its new firmware
    // (unless told never to).
    bool finished() const { return finished_; }
    bool restartsWhenFinished() const { return options_.mode != LoaderMode::NeverRestart; }
    int blocksTaken() const { return blocksTaken_; }

private:
    enum class Phase { Idle, Started, Running };

    std::optional<std::uint8_t> onBlockCode(std::uint8_t code);

    BleLoaderOptions options_;
    EventLog log_;
    Phase phase_ = Phase::Idle;
    bool unlockMatched_ = false;
    bool stalled_ = false;
    bool finished_ = false;
    int failuresLeft_ = 0;
    int pendingBlock_ = -1;
    std::uint8_t pendingData_[16] = {};
    int blocksTaken_ = 0;
    std::vector<bool> coded_;  // blocks that have had a block or page code
    std::vector<bool> taken_;
    std::vector<std::uint8_t> image_;
};

}  // namespace kxsim::ble
