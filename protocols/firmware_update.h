#pragma once
// Firmware update of a wireless bike over the BLE link: which image goes to
// which bike, its start and watch on the host's thread, and the transfer's
// step machine driven by the bike's acknowledgements on the reader thread.
#include <cstdint>

#include "KXPlugin.h"
#include "core/shared.h"

namespace kx {

class BleLink;

enum UpdateStep : std::int32_t {
    NoUpdate = 0,
    Begin = 1,           // the next run sends the start message
    StartSent = 3,       // start message written to handle 28
    AfterStartSent = 4,  // after-start code written to handle 17
    NextBlock = 7,       // next block or the end (passed through within one run)
    BlockSent = 8,       // a block written to handle 28
    BlockCodeSent = 10,  // block or page code written to handle 17
    Finish = 11,         // send the end code (passed through within one run)
    Done = 12,           // end code written; transfer complete
    Failed = 13,         // refused or stalled; the link is back to Streaming
};

// The update asked for: by KXReprogramBike or, on the reader thread, by the
// bike's identification; started and watched on the host's thread.
extern Shared<std::uint8_t> updatePending;
extern Shared<const std::uint8_t*> firmwareImage;
extern Shared<std::int32_t> firmwareImageSize;
extern Shared<float> updateTimer;              // the start delay, then the stall limit
extern Shared<std::uint8_t> reprogramAllowed;  // automatic updates allowed

// KXInit: no update pending, no image, automatic updates allowed.
void resetUpdateRequest();

// Written by both threads: the host starts a transfer, the reader drives it.
extern Shared<UpdateStep> updateStep;
// A transfer ended without success (refused, stalled, cut off by a
// disconnection, a link restart, a release or a lost port, or done without
// the bike restarting): set by the thread that ended it, taken by the host's
// frame step, which prints "Z3! -1.000000" once and shows updateProgress -1
// for 3 s.
extern Shared<std::uint8_t> updateFailed;

// Transfer state (cleared by resetTransfer).
extern Shared<std::int32_t> blockCount;
extern Shared<std::int32_t> blockIndex;

// Loaded images are refused past this size: the block index is 16 bits.
inline constexpr std::int32_t kMaxFirmwareFileSize = 65536 * 16;

// Reader thread, from identifyBike: drops what was pending and decides
// whether an update becomes pending.
void chooseFirmwareImage(std::int32_t type, std::int32_t version);
// Either thread, when the link starts or is cut off: no update pending, the
// bike not ready. A loaded image dropped so before it began is reported.
void dropUpdateRequest();
// Host thread, from KXUpdateBike: starts and watches an update, sets updateProgress.
void updateFrameStep(BikeState& s, float time);
// Part of bleReset: the transfer state back to its reset values.
void resetTransfer();
// One run of the transfer's step machine on `link`, the link the update runs
// on; does something only while that link is Updating.
void updateRun(BleLink& link);
// Either thread, when the link has left Updating other than by the
// transfer's own end (a disconnection, a restart, a release, a lost port): a
// transfer under way ends as a failed update.
void endUpdateCutOff();
// Reader thread, `link` Updating: a write to `handle` was acknowledged; taken only
// when it is the write the current step waits for.
void updateWriteAcknowledged(BleLink& link, std::uint16_t handle);
// Reader thread, `link` Updating: the bike's response record carried `status`.
void updateStatusReceived(BleLink& link, std::uint8_t status);

}  // namespace kx
