#include "protocols/firmware_update.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/capture.h"
#include "core/diagnostics.h"
#include "core/sensor_record.h"
#include "link/connection.h"
#include "platform/file_open.h"
#include "plugin/export_boundary.h"
#include "protocols/ble_link.h"
#include "protocols/connected_bike.h"
#include "protocols/firmware_images.h"

namespace kx {

Shared<std::uint8_t> updatePending;
Shared<const std::uint8_t*> firmwareImage{nullptr};
Shared<std::int32_t> firmwareImageSize;
Shared<float> updateTimer;
Shared<std::uint8_t> reprogramAllowed{1};

Shared<UpdateStep> updateStep{NoUpdate};
Shared<std::uint8_t> updateFailed;
Shared<std::int32_t> blockCount;
Shared<std::int32_t> blockIndex;

namespace {

// The rest of the transfer state. The first run of a transfer is on the
// host's thread, the others on the reader's, so all of it is shared.
Shared<const std::uint8_t*> transferImage{nullptr};
Shared<std::int32_t> transferSize;
Shared<std::int32_t> pageMark{-1};
Shared<std::uint8_t> writeAcked;
Shared<std::uint8_t> statusArrived;
Shared<std::uint16_t> startField;

// A failed update is shown as progress -1 until this host time.
Shared<float> failureShownUntil;
Shared<std::uint8_t> failureShown;

// The update request (updatePending, its image and size, and bikeReady, which
// it keeps at 0) is changed by KXReprogramBike on the host's thread and by the
// link on both threads. Each change is one step under this lock, so none lands
// in the middle of another: a load that meets the bike's identification ends
// either pending with the bike not ready or as the identification chose, its
// image always with its own size. Held for a few stores, never while
// anything is sent or printed.
std::mutex requestMutex;
// The pending update is an image KXReprogramBike loaded, not yet started.
// Under requestMutex.
bool loadedImagePending = false;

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

void sendStartMessage(const BleLink& link) {
    std::uint8_t message[11] = {0x00, 0x91};
    const BuiltInFirmware* firmware = builtInFirmware;
    for (int i = 0; i < 7; ++i) message[2 + i] = firmware->unlockValue[i];
    const std::uint16_t field = startField;
    message[9] = static_cast<std::uint8_t>(field);
    message[10] = static_cast<std::uint8_t>(field >> 8);
    sendToBike(link, kFirmwareDataHandle, message, sizeof message);
}

void sendBlock(const BleLink& link, std::int32_t index) {
    std::uint8_t message[4 + kBlockSize] = {0x00, 0xAA, static_cast<std::uint8_t>(index),
                                            static_cast<std::uint8_t>(index >> 8)};
    const std::uint8_t* image = transferImage.raw().load(std::memory_order_acquire);
    const std::int32_t size = transferSize;
    for (std::int32_t i = 0; i < kBlockSize; ++i) {
        const std::int32_t at = index * kBlockSize + i;
        message[4 + i] = at < size ? image[at] : 0xFF;
    }
    sendToBike(link, kFirmwareDataHandle, message, sizeof message);
}

// The step is stored before its message goes out: the acknowledgement may be
// handled on the reader thread before this thread returns from the send.
void advance(UpdateStep next) {
    writeAcked = 0;
    statusArrived = 0;
    updateStep = next;
}

// The handle whose write completion the step waits for.
std::uint16_t acknowledgedHandle(UpdateStep step) {
    return step == StartSent || step == BlockSent ? kFirmwareDataHandle : kCommandHandle;
}

// A code's step is judged once both its write completion and the bike's
// status have come, in whichever order they arrive.
bool codeAnswered() { return writeAcked && statusArrived; }

// The identity that identifyBike stored goes with it (release): the host
// reads bikeReady with acquire before it copies the identity.
void markBikeReady() { bikeReady.raw().store(1, std::memory_order_release); }

// Under requestMutex: no update pending any more. True when it was a loaded
// image that never started.
bool dropRequestLocked() {
    const bool loaded = loadedImagePending && updatePending;
    loadedImagePending = false;
    updatePending = 0;
    return loaded;
}

void reportDroppedImage(bool dropped) {
    if (dropped) diag("Firmware not sent: the link to the bike ended before the update began\n");
}

// The transfer is over without success (refused, stalled): the link goes back
// to streaming with the bike as it was, and the failure is shown. Unless the
// link has meanwhile left Updating another way (a disconnection, a release,
// a restart), whose own transition stands and reports the end.
void failTransfer(BleLink& link) {
    bool dropped = false;
    {
        std::lock_guard lock(requestMutex);
        if (!link.move(Updating, Streaming)) return;
        dropped = dropRequestLocked();  // an image loaded while this one was sent
        markBikeReady();
    }
    updateStep = Failed;
    updateFailed = 1;
    reportDroppedImage(dropped);
}

// Done, and the bike never restarted: the link starts afresh to find it.
void giveUpWaitingForRestart(BleLink& link) {
    if (!link.move(Updating, Starting)) return;
    updateStep = NoUpdate;
    updateFailed = 1;
    link.restartLink();
}

void startTransfer(BleLink& link) {
    const std::uint8_t* image = nullptr;
    std::int32_t size = 0;
    {
        std::lock_guard lock(requestMutex);
        // The image bytes were written before the pointer was published (release).
        image = firmwareImage.raw().load(std::memory_order_acquire);
        size = firmwareImageSize;
    }
    transferImage.raw().store(image, std::memory_order_release);
    transferSize = size;
    startField = 0;
    blockIndex = 0;
    pageMark = -1;
    const std::int32_t count = (size + (kBlockSize - 1)) / kBlockSize;
    blockCount = count;
    if (count < 1) return;
    {
        std::lock_guard lock(requestMutex);
        // Begin is there before the link is Updating: whatever takes the link
        // out of Updating from then on (a disconnection, a release) finds a
        // transfer under way and ends it as a failed update.
        updateStep = Begin;
        // Only from Streaming: a disconnection handled meanwhile on the reader stands.
        if (!link.move(Streaming, Updating)) {
            UpdateStep begin = Begin;
            updateStep.raw().compare_exchange_strong(begin, NoUpdate);
            return;
        }
        loadedImagePending = false;  // it has begun
    }
    updateRun(link);
}

// Images loaded by KXReprogramBike live as long as the library: a transfer
// may still be sending from an earlier one.
std::vector<std::unique_ptr<std::uint8_t[]>>& loadedImages() {
    static std::vector<std::unique_ptr<std::uint8_t[]>> images;
    return images;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void chooseFirmwareImage(std::int32_t type, std::int32_t version) {
    const int chosen = reprogramAllowed ? builtInImageFor(type, version) : 0;
    const BuiltInFirmware* firmware = builtInFirmware;
    const FirmwareImage image = chosen ? firmware->images[chosen - 1] : FirmwareImage{nullptr, 0};
    bool dropped = false;
    {
        std::lock_guard lock(requestMutex);
        // A bike identified anew drops what was pending for it before.
        dropped = dropRequestLocked();
        if (image.size <= 0) {
            markBikeReady();
        } else {
            firmwareImage = image.bytes;
            firmwareImageSize = image.size;
            updatePending = 1;
            bikeReady = 0;
            updateTimer = 0.0f;
        }
    }
    reportDroppedImage(dropped);
}

void dropUpdateRequest() {
    bool dropped = false;
    {
        std::lock_guard lock(requestMutex);
        dropped = dropRequestLocked();
        bikeReady = 0;
    }
    reportDroppedImage(dropped);
}

void resetUpdateRequest() {
    {
        std::lock_guard lock(requestMutex);
        loadedImagePending = false;
    }
    updatePending = 0;
    firmwareImage = nullptr;
    firmwareImageSize = 0;
    updateTimer = 0.0f;
    reprogramAllowed = 1;
}

void resetTransfer() {
    transferImage = nullptr;
    transferSize = 0;
    blockCount = 0;
    blockIndex = 0;
    pageMark = -1;
    writeAcked = 0;
    statusArrived = 0;
    startField = 0;
    updateFailed = 0;
    failureShown = 0;
    failureShownUntil = 0.0f;
    // What a connection before this one loaded is not this link's to report.
    std::lock_guard lock(requestMutex);
    loadedImagePending = false;
}

void endUpdateCutOff() {
    const UpdateStep step = updateStep.raw().exchange(NoUpdate);
    dropUpdateRequest();
    if (step != NoUpdate && step != Done && step != Failed) updateFailed = 1;
}

namespace {

// A failure reported since the last call is printed once and shown as -1.
void takeFailure(float t) {
    if (updateFailed.raw().exchange(0)) {
        diag("Z3! %f\n", -1.0);
        failureShown = 1;
        failureShownUntil = t + kFailureShownFor;
    }
    if (failureShown && !(t < failureShownUntil)) failureShown = 0;
}

}  // namespace

void updateFrameStep(BikeState& s, float t) {
    // The bike's link: the one a firmware update runs on.
    BleLink& link = bikeBleLink();
    takeFailure(t);

    float p = 0.0f;
    if (failureShown) {
        p = -1.0f;
    } else if (link.bleState.load() == Updating) {
        const UpdateStep step = updateStep;
        if (step == Done)
            p = 1.0f;
        else
            p = static_cast<float>(blockIndex + 1) / static_cast<float>(blockCount + 2);
    }
    if (updatePending && p >= 0.0f) {
        if (p == 0.0f) {
            copyBikeIdentity(connectedBike, s);
            if (updateTimer == 0.0f) {
                updateTimer = t + kStartDelay;
            } else if (t > updateTimer) {
                updateTimer = 0.0f;
                if (link.bleState.load() == Streaming) startTransfer(link);
            }
        } else if (p == 1.0f) {
            if (s.updateProgress != 1.0f) updateTimer = t;  // Done from this call on
            if (t > updateTimer + kRestartLimit)
                giveUpWaitingForRestart(link);
            else
                diag("Z2!\n");
        } else if (p == s.updateProgress) {
            const float since = updateTimer;
            if (since != 0.0f && t > since + kStallLimit) failTransfer(link);
        } else {
            updateTimer = t;
        }
    }
    // A failure of this call's own making is shown at once.
    takeFailure(t);
    if (failureShown) p = -1.0f;
    s.updateProgress = p;
}

void updateRun(BleLink& link) {
    if (link.bleState.load() != Updating) return;
    for (;;) {
        switch (updateStep.load()) {
            case Begin:
                if (blockCount <= 0) {
                    failTransfer(link);
                    return;
                }
                advance(StartSent);
                sendStartMessage(link);
                return;
            case StartSent:
                advance(AfterStartSent);
                sendCode(link, kAfterStartCode);
                return;
            case AfterStartSent:
                if (!codeAnswered()) return;
                if (link.responseStatus.load() != 0) {
                    failTransfer(link);
                    return;
                }
                updateStep = NextBlock;
                continue;
            case NextBlock:
                if (blockIndex < blockCount) {
                    advance(BlockSent);
                    sendBlock(link, blockIndex);
                    return;
                }
                updateStep = Finish;
                continue;
            case BlockSent: {
                advance(BlockCodeSent);
                const std::int32_t index = blockIndex;
                if (index % kBlocksPerPage == 0 && pageMark != index) {
                    pageMark = index;
                    sendCode(link, kPageCode);
                } else {
                    sendCode(link, kBlockCode);
                }
                return;
            }
            case BlockCodeSent:
                if (!codeAnswered()) return;
                if (link.responseStatus.load() != 0) {
                    updateStep = NextBlock;  // the same block again
                    continue;
                }
                blockIndex = blockIndex + 1;
                updateStep = blockIndex < blockCount ? NextBlock : Finish;
                continue;
            case Finish:
                advance(Done);
                sendCode(link, kEndCode);
                return;
            default:  // Done, Failed, NoUpdate
                return;
        }
    }
}

void updateWriteAcknowledged(BleLink& link, std::uint16_t handle) {
    const UpdateStep step = updateStep;
    if (handle != acknowledgedHandle(step)) return;
    switch (step) {
        case StartSent:
        case AfterStartSent:
        case BlockSent:
        case BlockCodeSent:
        case Done:
            writeAcked = 1;
            updateRun(link);
            break;
        default:
            break;
    }
}

void updateStatusReceived(BleLink& link, std::uint8_t status) {
    const UpdateStep step = updateStep;
    if (step != AfterStartSent && step != BlockCodeSent) return;
    link.responseStatus.store(status);
    statusArrived = 1;
    updateRun(link);
}

}  // namespace kx

extern "C" KX_API void KXReprogramBike(const char* path) try {
    using namespace kx;
    captureMarkerText(CaptureMarker::Reprogram, path);
    // Only a wireless bike takes firmware; a wired ride goes on untouched.
    if (expectedLength <= 0 || !wirelessLink()) {
        diag("Firmware not loaded: no wireless bike connected\n");
        return;
    }
    if (path == nullptr) {
        diag("Firmware not loaded: no file given\n");
        return;
    }
    std::unique_ptr<std::FILE, FileCloser> file(openFileForReading(path));
    if (!file) {
        diag("Firmware not loaded: cannot open %s\n", path);
        return;
    }
    long size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        diag("Firmware not loaded: size of %s unknown\n", path);
        return;
    }
    if (size == 0) {
        diag("Firmware not loaded: %s is empty\n", path);
        return;
    }
    if (size > kMaxFirmwareFileSize) {
        diag("Firmware not loaded: %s is larger than %d bytes\n", path,
             static_cast<int>(kMaxFirmwareFileSize));
        return;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
    if (!buffer) {
        diag("Firmware not loaded: no memory for %s\n", path);
        return;
    }
    const std::size_t read = std::fread(buffer.get(), 1, static_cast<std::size_t>(size), file.get());
    if (read != static_cast<std::size_t>(size) || std::ferror(file.get())) {
        diag("Firmware not loaded: %s could not be read in full\n", path);
        return;
    }
    const std::uint8_t* image = buffer.get();
    try {
        loadedImages().push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
        // Nothing is changed yet; the buffer still owns the image and frees it.
        diag("Firmware not loaded: no memory for %s\n", path);
        return;
    }
    std::lock_guard lock(requestMutex);
    firmwareImage.raw().store(image, std::memory_order_release);  // after the bytes
    firmwareImageSize = static_cast<std::int32_t>(size);
    updateTimer = 0.0f;
    bikeReady = 0;
    updatePending = 1;
    loadedImagePending = true;
} catch (...) {
    kx::exportFailed("KXReprogramBike");
}

extern "C" KX_API void KXAllowReprogram(KXBool allow) try { kx::reprogramAllowed = allow; } catch (...) {
    kx::exportFailed("KXAllowReprogram");
}
