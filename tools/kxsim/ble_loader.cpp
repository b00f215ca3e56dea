#include "tools/kxsim/ble_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace kxsim::ble {
namespace {

constexpr std::uint8_t kStatusTaken = 0;
constexpr std::uint8_t kStatusRefused = 1;
constexpr std::uint8_t kStatusOutOfSequence = 2;
constexpr std::uint8_t kStatusNoBlock = 3;

constexpr std::size_t kStartMessageSize = 11;
constexpr std::size_t kBlockMessageSize = 20;
constexpr int kBlocksPerPage = 128;

std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t hash = 2166136261u;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
    return hash;
}

std::string format(const char* pattern, int a, int b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

FirmwareLoader::FirmwareLoader(const BleLoaderOptions& options, EventLog log)
    : options_(options), log_(std::move(log)) {
    reset();
}

void FirmwareLoader::reset() {
    if (phase_ != Phase::Idle && !finished_) log_("bike: update abandoned");
    phase_ = Phase::Idle;
    unlockMatched_ = false;
    stalled_ = false;
    finished_ = false;
    failuresLeft_ = options_.mode == LoaderMode::FailBlock ? options_.times : 0;
    pendingBlock_ = -1;
    blocksTaken_ = 0;
    coded_.clear();
    taken_.clear();
    image_.clear();
}

bool FirmwareLoader::onData(const std::uint8_t* data, std::size_t size) {
    if (size == kStartMessageSize && data[0] == 0x00 && data[1] == 0x91) {
        reset();
        phase_ = Phase::Started;
        unlockMatched_ =
            !options_.unlock || std::equal(options_.unlock->begin(), options_.unlock->end(), data + 2);
        // The unlock value itself stays out of the log.
        log_(unlockMatched_ ? "bike: update start" : "bike: update start with a wrong unlock value");
        return true;
    }
    if (size == kBlockMessageSize && data[0] == 0x00 && data[1] == 0xAA) {
        const int index = data[2] | data[3] << 8;
        if (phase_ != Phase::Running) log_(format("bike: block %d before the loader runs", index));
        pendingBlock_ = index;
        std::memcpy(pendingData_, data + 4, sizeof pendingData_);
        if (options_.mode == LoaderMode::StopAcknowledging && index >= options_.block && !stalled_) {
            stalled_ = true;
            log_(format("bike: loader stops acknowledging at block %d", index));
        }
        return !stalled_;
    }
    log_(format("bike: bad firmware data (%d bytes)", static_cast<int>(size)));
    return !stalled_;
}

std::optional<std::uint8_t> FirmwareLoader::onCode(std::uint8_t code) {
    switch (code) {
        case kAfterStartCode:
            if (phase_ != Phase::Started) {
                log_("bike: after-start code without a start message");
                return kStatusOutOfSequence;
            }
            if (options_.mode == LoaderMode::RefuseStart || !unlockMatched_) {
                log_("bike: update refused");
                phase_ = Phase::Idle;
                return kStatusRefused;
            }
            phase_ = Phase::Running;
            return kStatusTaken;
        case kBlockCode:
        case kPageCode:
            return onBlockCode(code);
        case kEndCode:
            if (phase_ != Phase::Running) {
                log_("bike: end code without an update");
                return std::nullopt;
            }
            log_(format("bike: update done %d blocks", blocksTaken_));
            {
                char line[32];
                std::snprintf(line, sizeof line, "bike: image fnv1a %08x",
                              static_cast<unsigned>(fnv1a(image_)));
                log_(line);
            }
            finished_ = true;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<std::uint8_t> FirmwareLoader::onBlockCode(std::uint8_t code) {
    if (phase_ != Phase::Running || pendingBlock_ < 0) {
        log_("bike: block code without a block");
        return kStatusNoBlock;
    }
    const int index = pendingBlock_;
    pendingBlock_ = -1;
    const auto slot = static_cast<std::size_t>(index);
    if (slot >= coded_.size()) {
        coded_.resize(slot + 1, false);
        taken_.resize(slot + 1, false);
        image_.resize((slot + 1) * 16, 0xFF);
    }
    // The page code belongs after the first code a page's first block gets.
    const bool pageCodeDue = index % kBlocksPerPage == 0 && !coded_[slot];
    coded_[slot] = true;
    if ((code == kPageCode) != pageCodeDue) {
        log_(format(code == kPageCode ? "bike: unexpected page code after block %d"
                                      : "bike: unexpected block code after block %d",
                    index));
    }
    if (options_.mode == LoaderMode::FailBlock && index == options_.block && failuresLeft_ > 0) {
        --failuresLeft_;
        log_(format("bike: block %d refused", index));
        return kStatusRefused;
    }
    if (!taken_[slot]) {
        taken_[slot] = true;
        ++blocksTaken_;
    }
    std::memcpy(image_.data() + slot * 16, pendingData_, sizeof pendingData_);
    return kStatusTaken;
}

}  // namespace kxsim::ble
