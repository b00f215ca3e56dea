#pragma once
// The update group: the firmware update asked for, the transfer under way and
// the failure shown. Each field says which thread writes it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/shared.h"
#include "protocols/firmware_images.h"

namespace kx {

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

struct UpdateState {
    // The update asked for: by KXReprogramBike on the host's thread or by the
    // bike's identification on the reader's, each change under requestMutex;
    // started and watched on the host's thread.
    Shared<std::uint8_t> updatePending;
    Shared<const std::uint8_t*> firmwareImage{nullptr};  // stored with release after its bytes
    Shared<std::int32_t> firmwareImageSize;
    Shared<float> updateTimer;                 // both: the start delay, then the stall limit
    Shared<std::uint8_t> reprogramAllowed{1};  // host's thread: automatic updates allowed

    // Both threads: the host starts a transfer, the reader drives it.
    Shared<UpdateStep> updateStep{NoUpdate};
    // A transfer ended without success (refused, stalled, cut off by a
    // disconnection, a link restart, a release or a lost port, or done without
    // the bike restarting): set by the thread that ended it, taken by the
    // host's frame step, which prints "Z3! -1.000000" once and shows
    // updateProgress -1 for 3 s.
    Shared<std::uint8_t> updateFailed;

    // The transfer (cleared by resetTransfer). Its first run is on the host's
    // thread, the others on the reader's, so all of it is shared.
    Shared<std::int32_t> blockCount;
    Shared<std::int32_t> blockIndex;
    Shared<const std::uint8_t*> transferImage{nullptr};  // stored with release
    Shared<std::int32_t> transferSize;
    Shared<std::int32_t> pageMark{-1};  // the last page whose code went out
    Shared<std::uint8_t> writeAcked;
    Shared<std::uint8_t> statusArrived;
    Shared<std::uint16_t> startField;

    // Host's thread (and resetTransfer at connect): a failed update is shown
    // as progress -1 until this host time.
    Shared<float> failureShownUntil;
    Shared<std::uint8_t> failureShown;

    // The update request (updatePending, its image and size, and bikeReady,
    // which it keeps at 0) is changed by KXReprogramBike on the host's thread
    // and by the link on both threads. Each change is one step under this
    // lock, so none lands in the middle of another: a load that meets the
    // bike's identification ends either pending with the bike not ready or as
    // the identification chose, its image always with its own size. Held for
    // a few stores, never while anything is sent or printed.
    std::mutex requestMutex;
    // The pending update is an image KXReprogramBike loaded, not yet started.
    // Under requestMutex.
    bool loadedImagePending = false;

    // Host's thread: the images KXReprogramBike loaded, kept as long as the
    // state, since a transfer may still be sending from an earlier one.
    std::vector<std::unique_ptr<std::uint8_t[]>> loadedImages;

    // The built-in set in use: the configured one; tests install their own.
    // Read on both threads.
    Shared<const BuiltInFirmware*> builtInFirmware{&configuredFirmware};
};

}  // namespace kx
