#include "protocols/firmware_update.h"

#include <new>

#include "core/diagnostics.h"
#include "protocols/ble_link.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_images.h"

namespace kx {

namespace {

constexpr std::uint8_t kAfterStartCode = 0x32;
constexpr std::uint8_t kBlockCode = 0xF3;
constexpr std::uint8_t kPageCode = 0xF8;
constexpr std::uint8_t kEndCode = 0x37;
constexpr std::int32_t kBlockSize = 16;
constexpr std::int32_t kBlocksPerPage = 128;
constexpr float kStartDelay = 1.0f;
constexpr float kStallLimit = 5.0f;
// After the end code the bike restarts with its new firmware, which ends the
// connection. One that has not done so this long after is looked for afresh.
constexpr float kRestartLimit = 10.0f;
// Long enough for a host that looks at updateProgress now and then to see it.
constexpr float kFailureShownFor = 3.0f;

// Every send is skipped while there is no connection; the step advances all the same.
void sendToBike(const BleLink& link, std::uint16_t handle, const std::uint8_t* value, std::uint8_t length) {
    const std::uint8_t connection = link.connectionHandle.load();
    if (connection == kNoConnection) return;
    bleWriteAttribute(connection, handle, value, length);
}

void sendCode(const BleLink& link, std::uint8_t code) { sendToBike(link, kCommandHandle, &code, 1); }

void sendStartMessage(const UpdateState& u, const BleLink& link) {
    std::uint8_t message[11] = {0x00, 0x91};
    const BuiltInFirmware* firmware = u.builtInFirmware.load();
    for (int i = 0; i < 7; ++i) message[2 + i] = firmware->unlockValue[i];
    const std::uint16_t field = u.startField.load();
    message[9] = static_cast<std::uint8_t>(field);
    message[10] = static_cast<std::uint8_t>(field >> 8);
    sendToBike(link, kFirmwareDataHandle, message, sizeof message);
}

void sendBlock(const UpdateState& u, const BleLink& link, std::int32_t index) {
    std::uint8_t message[4 + kBlockSize] = {0x00, 0xAA, static_cast<std::uint8_t>(index),
                                            static_cast<std::uint8_t>(index >> 8)};
    const std::uint8_t* image = u.transferImage.load(std::memory_order_acquire);
    const std::int32_t size = u.transferSize.load();
    for (std::int32_t i = 0; i < kBlockSize; ++i) {
        const std::int32_t at = index * kBlockSize + i;
        message[4 + i] = at < size ? image[at] : 0xFF;
    }
    sendToBike(link, kFirmwareDataHandle, message, sizeof message);
}

// The step is stored before its message goes out: the acknowledgement may be
// handled on the reader thread before this thread returns from the send.
void advance(UpdateState& u, UpdateStep next) {
    u.writeAcked.store(0);
    u.statusArrived.store(0);
    u.updateStep.store(next);
}

// The handle whose write completion the step waits for.
std::uint16_t acknowledgedHandle(UpdateStep step) {
    return step == StartSent || step == BlockSent ? kFirmwareDataHandle : kCommandHandle;
}

// A code's step is judged once both its write completion and the bike's
// status have come, in whichever order they arrive.
bool codeAnswered(const UpdateState& u) { return u.writeAcked.load() && u.statusArrived.load(); }

// The identity that identifyBike stored goes with it (release): the host
// reads bikeReady with acquire before it copies the identity.
void markBikeReady() { connectedBike().bikeReady.store(1, std::memory_order_release); }

// Under requestMutex: no update pending any more. True when it was a loaded
// image that never started.
bool dropRequestLocked(UpdateState& u) {
    const bool loaded = u.loadedImagePending && u.updatePending.load();
    u.loadedImagePending = false;
    u.updatePending.store(0);
    return loaded;
}

void reportDroppedImage(bool dropped) {
    if (dropped) diag("Firmware not sent: the link to the bike ended before the update began\n");
}

// The transfer is over without success (refused, stalled): the link goes back
// to streaming with the bike as it was, and the failure is shown. Unless the
// link has meanwhile left Updating another way (a disconnection, a release,
// a restart), whose own transition stands and reports the end.
void failTransfer(UpdateState& u, BleLink& link) {
    bool dropped = false;
    {
        std::lock_guard lock(u.requestMutex);
        if (!link.move(Updating, Streaming)) return;
        dropped = dropRequestLocked(u);  // an image loaded while this one was sent
        markBikeReady();
    }
    u.updateStep.store(Failed);
    u.updateFailed.store(1);
    reportDroppedImage(dropped);
}

// Done, and the bike never restarted: the link starts afresh to find it.
void giveUpWaitingForRestart(UpdateState& u, BleLink& link) {
    if (!link.move(Updating, Starting)) return;
    u.updateStep.store(NoUpdate);
    u.updateFailed.store(1);
    link.restartLink();
}

void startTransfer(UpdateState& u, BleLink& link) {
    const std::uint8_t* image = nullptr;
    std::int32_t size = 0;
    {
        std::lock_guard lock(u.requestMutex);
        // The image bytes were written before the pointer was published (release).
        image = u.firmwareImage.load(std::memory_order_acquire);
        size = u.firmwareImageSize.load();
    }
    u.transferImage.store(image, std::memory_order_release);
    u.transferSize.store(size);
    u.startField.store(0);
    u.blockIndex.store(0);
    u.pageMark.store(-1);
    const std::int32_t count = (size + (kBlockSize - 1)) / kBlockSize;
    u.blockCount.store(count);
    if (count < 1) return;
    {
        std::lock_guard lock(u.requestMutex);
        // Begin is there before the link is Updating: whatever takes the link
        // out of Updating from then on (a disconnection, a release) finds a
        // transfer under way and ends it as a failed update.
        u.updateStep.store(Begin);
        // Only from Streaming: a disconnection handled meanwhile on the reader stands.
        if (!link.move(Streaming, Updating)) {
            UpdateStep begin = Begin;
            u.updateStep.raw().compare_exchange_strong(begin, NoUpdate);
            return;
        }
        u.loadedImagePending = false;  // it has begun
    }
    updateRun(u, link);
}

// A failure reported since the last call is printed once and shown as -1.
void takeFailure(UpdateState& u, float t) {
    if (u.updateFailed.raw().exchange(0)) {
        diag("Z3! %f\n", -1.0);
        u.failureShown.store(1);
        u.failureShownUntil.store(t + kFailureShownFor);
    }
    if (u.failureShown.load() && !(t < u.failureShownUntil.load())) u.failureShown.store(0);
}

}  // namespace

void resetUpdateRequest(UpdateState& u) {
    {
        std::lock_guard lock(u.requestMutex);
        u.loadedImagePending = false;
    }
    u.updatePending.store(0);
    u.firmwareImage.store(nullptr);
    u.firmwareImageSize.store(0);
    u.updateTimer.store(0.0f);
    u.reprogramAllowed.store(1);
}

void allowReprogram(UpdateState& u, bool allowed) { u.reprogramAllowed.store(allowed ? 1 : 0); }

bool pendLoadedImage(UpdateState& u, std::unique_ptr<std::uint8_t[]>& image, std::int32_t size) {
    const std::uint8_t* bytes = image.get();
    try {
        u.loadedImages.push_back(std::move(image));
    } catch (const std::bad_alloc&) {
        return false;  // push_back changed nothing: `image` still owns the bytes
    }
    std::lock_guard lock(u.requestMutex);
    u.firmwareImage.store(bytes, std::memory_order_release);  // after the bytes
    u.firmwareImageSize.store(size);
    u.updateTimer.store(0.0f);
    connectedBike().bikeReady.store(0);
    u.updatePending.store(1);
    u.loadedImagePending = true;
    return true;
}

void chooseFirmwareImage(UpdateState& u, std::int32_t type, std::int32_t version) {
    const int chosen = u.reprogramAllowed.load() ? builtInImageFor(type, version) : 0;
    const BuiltInFirmware* firmware = u.builtInFirmware.load();
    const FirmwareImage image = chosen ? firmware->images[chosen - 1] : FirmwareImage{nullptr, 0};
    bool dropped = false;
    {
        std::lock_guard lock(u.requestMutex);
        // A bike identified anew drops what was pending for it before.
        dropped = dropRequestLocked(u);
        if (image.size <= 0) {
            markBikeReady();
        } else {
            u.firmwareImage.store(image.bytes);
            u.firmwareImageSize.store(image.size);
            u.updatePending.store(1);
            connectedBike().bikeReady.store(0);
            u.updateTimer.store(0.0f);
        }
    }
    reportDroppedImage(dropped);
}

void dropUpdateRequest(UpdateState& u) {
    bool dropped = false;
    {
        std::lock_guard lock(u.requestMutex);
        dropped = dropRequestLocked(u);
        connectedBike().bikeReady.store(0);
    }
    reportDroppedImage(dropped);
}

void resetTransfer(UpdateState& u) {
    u.transferImage.store(nullptr);
    u.transferSize.store(0);
    u.blockCount.store(0);
    u.blockIndex.store(0);
    u.pageMark.store(-1);
    u.writeAcked.store(0);
    u.statusArrived.store(0);
    u.startField.store(0);
    u.updateFailed.store(0);
    u.failureShown.store(0);
    u.failureShownUntil.store(0.0f);
    // What a connection before this one loaded is not this link's to report.
    std::lock_guard lock(u.requestMutex);
    u.loadedImagePending = false;
}

void endUpdateCutOff(UpdateState& u) {
    const UpdateStep step = u.updateStep.raw().exchange(NoUpdate);
    dropUpdateRequest(u);
    if (step != NoUpdate && step != Done && step != Failed) u.updateFailed.store(1);
}

void updateFrameStep(UpdateState& u, BleLink& link, BikeState& s, float t) {
    takeFailure(u, t);

    float p = 0.0f;
    if (u.failureShown.load()) {
        p = -1.0f;
    } else if (link.bleState.load() == Updating) {
        if (u.updateStep.load() == Done)
            p = 1.0f;
        else
            p = static_cast<float>(u.blockIndex.load() + 1) / static_cast<float>(u.blockCount.load() + 2);
    }
    if (u.updatePending.load() && p >= 0.0f) {
        if (p == 0.0f) {
            copyBikeIdentity(connectedBike(), s);
            if (u.updateTimer.load() == 0.0f) {
                u.updateTimer.store(t + kStartDelay);
            } else if (t > u.updateTimer.load()) {
                u.updateTimer.store(0.0f);
                if (link.bleState.load() == Streaming) startTransfer(u, link);
            }
        } else if (p == 1.0f) {
            if (s.updateProgress != 1.0f) u.updateTimer.store(t);  // Done from this call on
            if (t > u.updateTimer.load() + kRestartLimit)
                giveUpWaitingForRestart(u, link);
            else
                diag("Z2!\n");
        } else if (p == s.updateProgress) {
            const float since = u.updateTimer.load();
            if (since != 0.0f && t > since + kStallLimit) failTransfer(u, link);
        } else {
            u.updateTimer.store(t);
        }
    }
    // A failure of this call's own making is shown at once.
    takeFailure(u, t);
    if (u.failureShown.load()) p = -1.0f;
    s.updateProgress = p;
}

// The bike's link: the one a firmware update runs on.
void updateFrameStep(BikeState& s, float t) { updateFrameStep(bikeUpdate(), bikeBleLink(), s, t); }

void updateRun(UpdateState& u, BleLink& link) {
    if (link.bleState.load() != Updating) return;
    for (;;) {
        switch (u.updateStep.load()) {
            case Begin:
                if (u.blockCount.load() <= 0) {
                    failTransfer(u, link);
                    return;
                }
                advance(u, StartSent);
                sendStartMessage(u, link);
                return;
            case StartSent:
                advance(u, AfterStartSent);
                sendCode(link, kAfterStartCode);
                return;
            case AfterStartSent:
                if (!codeAnswered(u)) return;
                if (link.responseStatus.load() != 0) {
                    failTransfer(u, link);
                    return;
                }
                u.updateStep.store(NextBlock);
                continue;
            case NextBlock:
                if (u.blockIndex.load() < u.blockCount.load()) {
                    advance(u, BlockSent);
                    sendBlock(u, link, u.blockIndex.load());
                    return;
                }
                u.updateStep.store(Finish);
                continue;
            case BlockSent: {
                advance(u, BlockCodeSent);
                const std::int32_t index = u.blockIndex.load();
                if (index % kBlocksPerPage == 0 && u.pageMark.load() != index) {
                    u.pageMark.store(index);
                    sendCode(link, kPageCode);
                } else {
                    sendCode(link, kBlockCode);
                }
                return;
            }
            case BlockCodeSent: {
                if (!codeAnswered(u)) return;
                if (link.responseStatus.load() != 0) {
                    u.updateStep.store(NextBlock);  // the same block again
                    continue;
                }
                const std::int32_t next = u.blockIndex.load() + 1;
                u.blockIndex.store(next);
                u.updateStep.store(next < u.blockCount.load() ? NextBlock : Finish);
                continue;
            }
            case Finish:
                advance(u, Done);
                sendCode(link, kEndCode);
                return;
            default:  // Done, Failed, NoUpdate
                return;
        }
    }
}

void updateWriteAcknowledged(UpdateState& u, BleLink& link, std::uint16_t handle) {
    const UpdateStep step = u.updateStep.load();
    if (handle != acknowledgedHandle(step)) return;
    switch (step) {
        case StartSent:
        case AfterStartSent:
        case BlockSent:
        case BlockCodeSent:
        case Done:
            u.writeAcked.store(1);
            updateRun(u, link);
            break;
        default:
            break;
    }
}

void updateStatusReceived(UpdateState& u, BleLink& link, std::uint8_t status) {
    const UpdateStep step = u.updateStep.load();
    if (step != AfterStartSent && step != BlockCodeSent) return;
    link.responseStatus.store(status);
    u.statusArrived.store(1);
    updateRun(u, link);
}

}  // namespace kx
